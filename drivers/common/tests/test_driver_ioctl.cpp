// The driver interface: codes, which driver answers them, records byte by byte, the time-out rules and
// both status mappings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DriverIoctl.h"
#include "QvResult.h"

namespace {

// Takes ints so that expected bytes can be written as plain numbers; each is cut to its low 8
// bits, so an entry above 255 would wrap without a warning.
std::vector<uint8_t> Bytes(std::initializer_list<int> aBytes) {
  std::vector<uint8_t> lOut;
  for (int lByte : aBytes) lOut.push_back(uint8_t(lByte));
  return lOut;
}

}  // namespace

// The codes follow the Windows control-code layout: device type in the top 16 bits, function
// number in bits 2 to 13, transfer method in the lowest two bits. 0x22203E splits into device type
// 0x22, function 0x80F and method 2. The literals pin the numbers that callers and driver must
// agree on, so renumbering a constant fails here.
TEST(DriverIoctl, CodesAndTheDriversThatAnswerThem) {
  struct Code {
    uint32_t mCode;
    uint32_t mValue;
    // True where the filter driver answers the code too. The performance driver is expected to
    // answer every code in the table and so needs no flag.
    bool mFilter;
  };
  // IoctlReadData is the one entry whose method bits are not zero. That is why 0x22203C, the same
  // function 0x80F with method 0, must be refused further down.
  const Code kCodes[] = {
      {IoctlPacket, 0x222000, false},
      {IoctlResetDriver, 0x222004, true},
      {IoctlResetRing, 0x222008, false},
      {IoctlRead, 0x22200C, false},
      {IoctlResetAck, 0x222010, false},
      {IoctlReadToHighMem, 0x222014, false},
      {IoctlConnect, 0x222018, true},
      {IoctlDetect, 0x22201C, true},
      {IoctlDetectFlush, 0x222020, true},
      {IoctlSetTimeout, 0x222024, true},
      {IoctlReadData3, 0x222028, true},
      {IoctlPacketIrq, 0x22202C, false},
      {IoctlBootp, 0x222030, false},
      {IoctlPacketData, 0x222034, true},
      {IoctlReadData, 0x22203E, true},
      {IoctlOutputChannel, 0x222040, true},
      {IoctlGetICMPPacket, 0x222044, false},
      {IoctlOpenUDPPort, 0x222048, false},
      {IoctlReceiveFrom, 0x22204C, false},
      {IoctlSendTo, 0x222050, false},
      {IoctlDeviceInfo, 0x222054, true},
      {IoctlReadData2, 0x222064, true},
      {IoctlEngineConnect, 0x222068, false},
      {IoctlEnginePacketReceive, 0x22206C, false},
      {IoctlEnginePacketSend, 0x222070, false},
      {IoctlEngineSendData, 0x222074, false},
      {IoctlEngineAbort, 0x222078, false},
      {IoctlReceiverAbort, 0x22207C, true},
      {IoctlFastSerialMode, 0x222080, false},
      {IoctlEngineSetMaxBandwidth, 0x222084, false},
      {IoctlDumpRegisters, 0x222088, false},
      {IoctlPacketBroadcast, 0x222094, false},
  };
  int lFilterCount = 0;
  for (const Code& lCode : kCodes) {
    // The trace shows the code in decimal: a failure at 0x222000 is reported as 2236416.
    SCOPED_TRACE(lCode.mValue);
    EXPECT_EQ(lCode.mValue, lCode.mCode);
    EXPECT_TRUE(IsPerformanceDriverCode(lCode.mCode));
    EXPECT_EQ(lCode.mFilter, IsFilterDriverCode(lCode.mCode));
    lFilterCount += lCode.mFilter ? 1 : 0;
  }
  // The loop only compares each flag with the predicate. The total also catches a filter row that
  // was dropped, or a flag and predicate changed together.
  EXPECT_EQ(12, lFilterCount);
  // The unused functions, the wrong method and foreign device types are nobody's.
  for (uint32_t lCode :
       {0x222058u, 0x222060u, 0x22208Cu, 0x222090u, 0x22203Cu, 0x222038u, 0x122000u, 0x222098u}) {
    SCOPED_TRACE(lCode);
    // Both predicates must refuse. 0x222058 and 0x222060 lie in the gap before IoctlReadData2,
    // 0x222098 is one function past the last code, and 0x122000 differs from IoctlPacket in its
    // device type alone.
    EXPECT_FALSE(IsPerformanceDriverCode(lCode));
    EXPECT_FALSE(IsFilterDriverCode(lCode));
  }
}

// Several status words share one result, so the text is what keeps them apart: lost data and an
// unknown word both give QV_RESULT_UNEXPECTED_ERROR, but only the first has a text of its own.
TEST(DriverIoctl, StatusWordsMapToResultsAndTexts) {
  struct Case {
    uint32_t mStatus;
    QvResult mResult;
    const char* mText;
  };
  // Similar names do not imply a match: 0xE8010000 gives QV_RESULT_OVERFLOW, while
  // QV_STATUS_OVERFLOW gives QV_RESULT_UNEXPECTED_ERROR. A word outside the driver's own range,
  // such as 2, ends at the unexpected error too.
  const Case kCases[] = {
      {QV_STATUS_SUCCESS, QV_RESULT_OK, "QV_RESULT_OK"},
      {0xE8010000, QV_RESULT_OVERFLOW, "QV_RESULT_OVERFLOW"},
      {QV_STATUS_BUFFER_TOO_SMALL, QV_RESULT_BUFFER_TOO_SMALL, "QV_RESULT_BUFFER_TOO_SMALL"},
      {QV_STATUS_LOST_DATA, QV_RESULT_UNEXPECTED_ERROR, "Driver reported lost data"},
      {QV_STATUS_DEVICE_RESET, QV_RESULT_DEVICE_RESET, "QV_RESULT_DEVICE_RESET"},
      {QV_STATUS_INTERNAL_ERROR, QV_RESULT_INTERNAL_ERROR, "QV_RESULT_INTERNAL_ERROR"},
      {QV_STATUS_INVALID_ARGUMENT, QV_RESULT_INVALID_ARGUMENT, "QV_RESULT_INVALID_ARGUMENT"},
      {QV_STATUS_NOT_ENOUGH_MEMORY, QV_RESULT_NOT_ENOUGH_MEMORY, "QV_RESULT_NOT_ENOUGH_MEMORY"},
      {QV_STATUS_NOT_IMPLEMENTED, QV_RESULT_UNEXPECTED_ERROR, "QV_RESULT_UNEXPECTED_ERROR"},
      {QV_STATUS_TIMEOUT, QV_RESULT_TIMEOUT, "QV_RESULT_TIMEOUT"},
      {QV_STATUS_UNEXPECTED_ERROR, QV_RESULT_UNEXPECTED_ERROR, "QV_RESULT_UNEXPECTED_ERROR"},
      {QV_STATUS_ABORTED, QV_RESULT_ABORTED, "QV_RESULT_ABORTED"},
      {QV_STATUS_DEVICE_IN_USE, QV_RESULT_NETWORK_ERROR, "Driver reported device already in use"},
      {QV_STATUS_INVALID_PARAMETER, QV_RESULT_INVALID_ARGUMENT, "QV_RESULT_INVALID_ARGUMENT"},
      {QV_STATUS_NO_DEVICE_AVAILABLE, QV_RESULT_NO_AVAILABLE_DATA, "Driver reported no device is available"},
      {QV_STATUS_NO_CONTEXT_AVAILABLE, QV_RESULT_NO_MORE_ITEM, "Driver reported no context is available"},
      {QV_STATUS_NO_IP_ADDRESS_AVAILABLE, QV_RESULT_NO_MORE_ITEM,
       "Driver reported no IP address is available"},
      {QV_STATUS_NOT_CONNECTED, QV_RESULT_NOT_CONNECTED, "QV_RESULT_NOT_CONNECTED"},
      {QV_STATUS_DEVICE_ERROR, QV_RESULT_UNEXPECTED_ERROR, "QV_RESULT_UNEXPECTED_ERROR"},
      {QV_STATUS_NETWORK_ERROR, QV_RESULT_UNEXPECTED_ERROR, "QV_RESULT_UNEXPECTED_ERROR"},
      {QV_STATUS_OVERFLOW, QV_RESULT_UNEXPECTED_ERROR, "QV_RESULT_UNEXPECTED_ERROR"},
      {QV_STATUS_IMAGE_ERROR, QV_RESULT_IMAGE_ERROR, "QV_RESULT_IMAGE_ERROR"},
      {QV_STATUS_CORRUPTED_IMAGE, QV_RESULT_CORRUPTED_IMAGE, "QV_RESULT_CORRUPTED_IMAGE"},
      {QV_STATUS_LINK_DOWN, QV_RESULT_NETWORK_LINK_DOWN, "No link detected on Ethernet adapter!"},
      {2, QV_RESULT_UNEXPECTED_ERROR, "QV_RESULT_UNEXPECTED_ERROR"},  // a system error code
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mStatus);
    // Starts as null so that a mapping which forgets to set the text fails the string comparison.
    const char* lText = nullptr;
    EXPECT_EQ(lCase.mResult, DriverStatusToResult(lCase.mStatus, &lText));
    EXPECT_STREQ(lCase.mText, lText);
  }
  // The aliases name the same words.
  EXPECT_EQ(0xE801000Bu, QV_STATUS_ALREADY_IN_USE);
  EXPECT_EQ(0xE801000Eu, QV_STATUS_NO_MORE_CONTEXT);
  EXPECT_EQ(0xE8010007u, QV_STATUS_NOT_SUPPORTED);
}

// This mapping is not the inverse of DriverStatusToResult. QV_RESULT_MISSING_PACKETS becomes
// QV_STATUS_LOST_DATA, which maps back to QV_RESULT_UNEXPECTED_ERROR; QV_RESULT_IMAGE_ERROR
// survives the round trip.
TEST(DriverIoctl, CompletionOfDeferredRequests) {
  struct Case {
    QvResult mResult;
    uint32_t mStatus;
    uint32_t mInformation;
  };
  // The byte count passes through for success and for the three results that describe a damaged or
  // incomplete image; the other results report 0 bytes. A result without a status of its own, here
  // QV_RESULT_NOT_FOUND, becomes the unexpected error.
  const Case kCases[] = {
      {QV_RESULT_OK, QV_STATUS_SUCCESS, 500},
      {QV_RESULT_IMAGE_ERROR, QV_STATUS_IMAGE_ERROR, 500},
      {QV_RESULT_CORRUPTED_IMAGE, QV_STATUS_CORRUPTED_IMAGE, 500},
      {QV_RESULT_MISSING_PACKETS, QV_STATUS_LOST_DATA, 500},
      {QV_RESULT_ABORTED, QV_STATUS_ABORTED, 0},
      {QV_RESULT_DEVICE_ERROR, QV_STATUS_DEVICE_ERROR, 0},
      {QV_RESULT_INTERNAL_ERROR, QV_STATUS_INTERNAL_ERROR, 0},
      {QV_RESULT_NETWORK_ERROR, QV_STATUS_NETWORK_ERROR, 0},
      {QV_RESULT_OVERFLOW, QV_STATUS_OVERFLOW, 0},
      {QV_RESULT_TIMEOUT, QV_STATUS_TIMEOUT, 0},
      {QV_RESULT_NOT_FOUND, QV_STATUS_UNEXPECTED_ERROR, 0},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mResult);
    // 99 is neither 500 nor 0, so a case in which CompletionStatus leaves the count unwritten is
    // caught.
    uint32_t lInformation = 99;
    EXPECT_EQ(lCase.mStatus, CompletionStatus(lCase.mResult, 500, &lInformation));
    EXPECT_EQ(lCase.mInformation, lInformation);
  }
}

// The record is packed: the IP address starts at offset 7, unaligned, the multicast group takes
// bytes 12 and 13, and the group flag is a little-endian word at offset 16. The shortest accepted
// length, 14, ends right after the group.
TEST(DriverIoctl, ConnectRecordBytes) {
  IoctlConnectInput lInput;
  lInput.mEthAddress = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  lInput.mEthAddressState = IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN;
  lInput.mIPAddress = {127, 16, 0, 7};
  lInput.mIPAddressState = IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN;
  lInput.mMulticastGroup = {3, 4};
  lInput.mMasterJoinsGroup = 1;
  uint8_t lOut[20];
  lInput.Encode(lOut);
  EXPECT_EQ(Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 1, 127, 16, 0, 7, 0, 3, 4, 0, 0, 1, 0, 0, 0}),
            std::vector<uint8_t>(lOut, lOut + 20));

  // 14 bytes: the group flag counts as 1; 13 are refused.
  IoctlConnectInput lRead;
  // The buffer now holds a zero flag, yet decoding 14 bytes must still give 1: the length decides,
  // not what lies beyond it. The same buffer read with 20 bytes gives 0.
  lOut[16] = 0;
  ASSERT_TRUE(lRead.Decode(lOut, 14));
  EXPECT_EQ(1u, lRead.mMasterJoinsGroup);
  EXPECT_EQ(lInput.mIPAddress, lRead.mIPAddress);
  ASSERT_TRUE(lRead.Decode(lOut, 20));
  EXPECT_EQ(0u, lRead.mMasterJoinsGroup);
  EXPECT_FALSE(lRead.Decode(lOut, 13));
  // A record that stops inside the flag: its bytes go over the 1 the missing flag counts as.
  struct Case {
    uint32_t mLength;
    uint8_t mFirstFlagByte;
    uint32_t mFlag;
  };
  // With 17 bytes and a first byte of 2, the 1 held as bytes 1, 0, 0, 0 becomes 2, 0, 0, 0. The
  // 16-byte case comes last on purpose: lRead still holds 0 from the case before, so Decode has to
  // set the 1 afresh.
  for (const Case& lCase : {Case{17, 0, 0}, Case{17, 2, 2}, Case{19, 0, 0}, Case{16, 0, 1}}) {
    SCOPED_TRACE(lCase.mLength);
    lOut[16] = lCase.mFirstFlagByte;
    ASSERT_TRUE(lRead.Decode(lOut, lCase.mLength));
    EXPECT_EQ(lCase.mFlag, lRead.mMasterJoinsGroup);
  }
}

// In these records -1 leaves a time-out as it is, -2 asks for the maximum and -4 for the default.
// Apply goes through the words one by one, so a refused word does not keep later ones from taking
// effect.
TEST(DriverIoctl, TimeoutRecordsAndTheirRules) {
  IoctlSetTimeoutInput lCommand;
  lCommand.mAnswerTimeout = 200;
  uint8_t lOut[20] = {};
  // The second argument decides whether the interrupt word is written: 16 bytes without it, 20
  // with it. Words not set go out as -1, four 0xFF bytes.
  ASSERT_EQ(16u, lCommand.Encode(lOut, false));
  EXPECT_EQ(Bytes({200, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
            std::vector<uint8_t>(lOut, lOut + 16));
  IoctlSetTimeoutInput lInterrupt;
  lInterrupt.mInterruptTimeout = 1000;
  ASSERT_EQ(20u, lInterrupt.Encode(lOut, true));
  EXPECT_EQ(Bytes({0xE8, 0x03, 0, 0}), std::vector<uint8_t>(lOut + 16, lOut + 20));

  struct Case {
    const char* mName;
    std::vector<int32_t> mWords;
    uint32_t mStatus;
    DriverTimeouts mAfter;
  };
  // In the "-3 refused" row the answer time-out stays at 1000 while the four words after it are
  // stored. In the last row -5 alone would give the internal error, but the zero request time-out
  // refused later replaces it with the invalid argument.
  const Case kCases[] = {
      {"answer set, request zero refused",
       {5000, -1, -1, 0},
       QV_STATUS_INVALID_ARGUMENT,
       {5000, 0, 500, 60000, 1000}},
      {"above the range changes nothing",
       {40000, -1, -1, -1},
       QV_STATUS_INTERNAL_ERROR,
       {1000, 0, 500, 60000, 1000}},
      {"defaults and maxima",
       {-4, -2, -2, -4, -4},
       QV_STATUS_SUCCESS,
       {1000, 600000000, 60000000, 60000, 1000}},
      {"-3 refused, zeros allowed", {-3, 0, 0, 7, 5000}, QV_STATUS_INVALID_ARGUMENT, {1000, 0, 0, 7, 5000}},
      {"interrupt maximum refused",
       {-1, -1, -1, -1, -2},
       QV_STATUS_INVALID_ARGUMENT,
       {1000, 0, 500, 60000, 1000}},
      {"negative is out of range; last refusal wins",
       {-5, -1, -1, 0, -1},
       QV_STATUS_INVALID_ARGUMENT,
       {1000, 0, 500, 60000, 1000}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    uint8_t lRecord[20];
    for (size_t lIndex = 0; lIndex < lCase.mWords.size(); ++lIndex) {
      // Copies in host byte order, so the test presumes a little-endian host. A row of four words
      // makes a 16-byte record, and the interrupt time-out then stays unchanged.
      memcpy(lRecord + 4 * lIndex, &lCase.mWords[lIndex], 4);
    }
    IoctlSetTimeoutInput lInput;
    ASSERT_TRUE(lInput.Decode(lRecord, uint32_t(4 * lCase.mWords.size())));
    DriverTimeouts lTimeouts;
    // The other four fields keep their initial values 0, 500, 60000 and 1000, which the rows
    // expect wherever a word changes nothing.
    lTimeouts.mAnswerTimeout = 1000;
    EXPECT_EQ(lCase.mStatus, lTimeouts.Apply(lInput));
    EXPECT_EQ(lCase.mAfter.mAnswerTimeout, lTimeouts.mAnswerTimeout);
    EXPECT_EQ(lCase.mAfter.mFirstPacketTimeout, lTimeouts.mFirstPacketTimeout);
    EXPECT_EQ(lCase.mAfter.mPacketTimeout, lTimeouts.mPacketTimeout);
    EXPECT_EQ(lCase.mAfter.mRequestTimeout, lTimeouts.mRequestTimeout);
    EXPECT_EQ(lCase.mAfter.mInterruptTimeout, lTimeouts.mInterruptTimeout);
  }
  IoctlSetTimeoutInput lShort;
  EXPECT_FALSE(lShort.Decode(lOut, 15));
}

// ApplyFilter uses only the first-packet and request words, and its rules differ from those of
// Apply: -3 means the maximum instead of being refused, and a request time-out of zero is
// accepted.
TEST(DriverIoctl, TimeoutRulesOfTheFilterDriver) {
  struct Case {
    const char* mName;
    std::vector<int32_t> mWords;
    uint32_t mStatus;
    uint32_t mFirstPacket;
    uint32_t mRequest;
    const char* mRefused;  // the word named as refused
  };
  // Order matters: the first-packet word is handled before the request word. 250 is stored
  // although the request 600000001 is then refused, but a refused first packet leaves the request
  // at 7 and the 9 is never taken.
  const Case kCases[] = {
      {"other words ignored, zeros allowed", {0, 0, 0, 0, 0}, QV_STATUS_SUCCESS, 0, 0, ""},
      {"-3 is the maximum", {-1, -3, -1, -3}, QV_STATUS_SUCCESS, 600000000, 600000000, ""},
      {"defaults", {-1, -4, -1, -4}, QV_STATUS_SUCCESS, 0, 60000, ""},
      {"a request above the range after a first packet that was taken",
       {-1, 250, -1, 600000001},
       QV_STATUS_INVALID_ARGUMENT,
       250,
       7,
       "RequestTimeout"},
      {"a first packet above the range stops the reading",
       {-1, -5, -1, 9},
       QV_STATUS_INVALID_ARGUMENT,
       5,
       7,
       "FirstPacketTimeout"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    uint8_t lRecord[20];
    for (size_t lIndex = 0; lIndex < lCase.mWords.size(); ++lIndex) {
      memcpy(lRecord + 4 * lIndex, &lCase.mWords[lIndex], 4);
    }
    IoctlSetTimeoutInput lInput;
    ASSERT_TRUE(lInput.Decode(lRecord, uint32_t(4 * lCase.mWords.size())));
    // 5 and 7 differ from the defaults 0 and 60000, so a word that restores a default can be told
    // from one that was ignored.
    DriverTimeouts lTimeouts{1234, 5, 500, 7, 1000};
    // ApplyFilter must overwrite this on success too; null and an empty string both count as
    // nothing refused.
    const char* lRefused = "unset";
    EXPECT_EQ(lCase.mStatus, lTimeouts.ApplyFilter(lInput, &lRefused));
    EXPECT_STREQ(lCase.mRefused, lRefused == nullptr ? "" : lRefused);
    EXPECT_EQ(lCase.mFirstPacket, lTimeouts.mFirstPacketTimeout);
    EXPECT_EQ(lCase.mRequest, lTimeouts.mRequestTimeout);
    // The three words the filter driver ignores must leave their fields alone, even in the first
    // row, where they are zero.
    EXPECT_EQ(1234u, lTimeouts.mAnswerTimeout);
    EXPECT_EQ(500u, lTimeouts.mPacketTimeout);
    EXPECT_EQ(1000u, lTimeouts.mInterruptTimeout);
  }
}

// The record is four little-endian words followed by 272 bytes of settings, 288 in all; one byte
// less is refused.
TEST(DriverIoctl, ReadRequestBytes) {
  IoctlReadData3Input lRead;
  lRead.mChannelKey = 1;
  lRead.mSharedMemory = 0x01020304;
  lRead.mBuffer = 0x0A0B0C0D;
  lRead.mBufferSize = 0x100000;
  for (uint32_t lIndex = 0; lIndex < lRead.mSettings.size(); ++lIndex)
    lRead.mSettings[lIndex] = uint8_t(lIndex);
  std::vector<uint8_t> lOut(288);
  lRead.Encode(lOut.data());
  EXPECT_EQ(Bytes({1, 0, 0, 0, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0x10, 0, 0, 1, 2, 3}),
            std::vector<uint8_t>(lOut.begin(), lOut.begin() + 20));
  // The last settings byte has index 271, and 271 - 256 = 15 is what remains of it in 8 bits.
  EXPECT_EQ(uint8_t(271), lOut[287]);
  IoctlReadData3Input lBack;
  EXPECT_FALSE(lBack.Decode(lOut.data(), 287));
  ASSERT_TRUE(lBack.Decode(lOut.data(), 288));
  EXPECT_EQ(lRead.mSettings, lBack.mSettings);
  EXPECT_EQ(lRead.mBuffer, lBack.mBuffer);

  IoctlReadToHighMemInput lHigh{2, 4096, 3, 9};
  uint8_t lHighOut[16];
  lHigh.Encode(lHighOut);
  EXPECT_EQ(Bytes({2, 0, 0, 0, 0, 0x10, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0}),
            std::vector<uint8_t>(lHighOut, lHighOut + 16));

  // Abort, plain read and fast serial mode: the key or the flag, then zeros.
  uint8_t lAbort[16];
  // The 0xEE fill makes sure that the zeros after the key are written by Encode and were not in
  // the buffer by chance.
  memset(lAbort, 0xEE, sizeof(lAbort));
  IoctlReceiverAbortInput{3}.Encode(lAbort);
  EXPECT_EQ(Bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            std::vector<uint8_t>(lAbort, lAbort + 16));
  IoctlReceiverAbortInput lAbortBack;
  EXPECT_FALSE(lAbortBack.Decode(lAbort, 15));
  uint8_t lPlain[20];
  memset(lPlain, 0xEE, sizeof(lPlain));
  IoctlReadDataInput{5}.Encode(lPlain);
  EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(lPlain + 4, lPlain + 20));
  uint8_t lFast[16];
  IoctlFastSerialModeInput{1}.Encode(lFast);
  EXPECT_EQ(Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), std::vector<uint8_t>(lFast, lFast + 16));
}

TEST(DriverIoctl, AdapterAndDatagramRecordBytes) {
  IoctlDeviceInfoOutput lInfo;
  lInfo.mAdapterMAC = {2, 0, 0, 0, 0, 1};
  lInfo.mLink = 1;
  // The first octet sits in the lowest byte, so writing the word in little-endian order puts 127,
  // 16, 0, 1 into the record in reading order. The mask 0x00FFFFFF comes out as 255, 255, 255, 0
  // in the same way.
  lInfo.mHostAddress = 127 | (16 << 8) | (0 << 16) | (1u << 24);
  lInfo.mSubnetMask = 0x00FFFFFF;
  uint8_t lOut[32];
  lInfo.Encode(lOut);
  EXPECT_EQ(Bytes({2, 0, 0, 0, 0, 1, 1, 127, 16, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0}),
            std::vector<uint8_t>(lOut, lOut + 16));
  EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(lOut + 16, lOut + 32));

  // The 16-bit values are little-endian, not in network order: 20200 is 0x4EE8 and goes out as E8
  // 4E, 4000 is 0x0FA0 and goes out as A0 0F.
  IoctlDatagramHeader lHeader{127 | (16 << 8) | (0 << 16) | (9u << 24), 20200, 4000};
  uint8_t lHead[16];
  lHeader.Encode(lHead);
  EXPECT_EQ(Bytes({127, 16, 0, 9, 0xE8, 0x4E, 0xA0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0}),
            std::vector<uint8_t>(lHead, lHead + 16));

  IoctlEnginePacket lPacket{0x11, 0x22, 0x33, 20200, 20201};
  uint8_t lEngine[32];
  lPacket.Encode(lEngine);
  EXPECT_EQ(Bytes({0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0xE8, 0x4E, 0xE9, 0x4E}),
            std::vector<uint8_t>(lEngine, lEngine + 16));

  IoctlOpenUDPPortRecord lPort{4000, 1};
  uint8_t lPortOut[4];
  lPort.Encode(lPortOut);
  EXPECT_EQ(Bytes({0xA0, 0x0F, 1, 0}), std::vector<uint8_t>(lPortOut, lPortOut + 4));

  // Three neighbouring numbers out of ascending order show up a swap of fields: 0x4EE8, 0x4EEA and
  // 0x4EE9 must appear in just that order.
  IoctlEngineConnectInput lConnect{20200, 20202, 20201};
  uint8_t lConnectOut[32];
  lConnect.Encode(lConnectOut);
  EXPECT_EQ(Bytes({0xE8, 0x4E, 0xEA, 0x4E, 0xE9, 0x4E, 0, 0}),
            std::vector<uint8_t>(lConnectOut, lConnectOut + 8));
  IoctlEngineConnectInput lBack;
  EXPECT_FALSE(lBack.Decode(lConnectOut, 31));
}
