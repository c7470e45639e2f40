// The driver link and the command link through the driver, against the conformance driver with the
// simulated device behind it: adapters of both drivers in their order, requests at once, pending and
// failed with the status words' codes and texts, a command exchange with lost commands, discovery.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "links/CmdLinkDrv.h"
#include "discovery/DeviceDiscovery.h"
#include "links/DriverAccess.h"
#include "links/LinkDrv.h"
#include "QvConfig.h"
#include "QvSimulatedDevice.h"
#include "conformance_driver.h"
#include "device_parameters.h"
#include "qvp/last_error.h"

namespace dp = device_parameter;

namespace {

// The last MAC byte is what tells one test adapter from another. aDevice goes into the broadcast
// address; the command and discovery tests pass their simulated device's own loopback address
// there.
ConformanceDriver::Adapter MakeAdapter(uint8_t aLast, const char* aHost, const char* aDevice = "127.16.0.2") {
  ConformanceDriver::Adapter lAdapter;
  lAdapter.mMAC = {0x02, 0x16, 0, 0, 0, aLast};
  lAdapter.mHostAddress = aHost;
  lAdapter.mBroadcastAddress = aDevice;
  return lAdapter;
}

// Only the MAC enters the ID, so a test can write AdapterIdOf(MakeAdapter(2, "")) to name an
// adapter without repeating its addresses.
QvAdapterID AdapterIdOf(const ConformanceDriver::Adapter& aAdapter) {
  const auto& m = aAdapter.mMAC;
  return QvAdapterID(m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Completes each request with the status word in its first input word, at once or (code 2) later.
class StatusDriver : public qvp::DriverEndpoint {
 public:
  // The device record comes first because LinkDrv::Connect has to find this driver by its MAC
  // before other requests can run. Code 2 is kept unanswered, and any other code completes inside
  // this call with the caller's own status word. Input shorter than four bytes leaves the status
  // at 0.
  void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override {
    uint32_t lStatus = 0;
    // Copied byte by byte, so the input buffer needs no particular alignment.
    if (aRequest->InputSize() >= 4) memcpy(&lStatus, aRequest->Input(), 4);
    if (aRequest->Code() == IoctlDeviceInfo) {
      IoctlDeviceInfoOutput lInfo;
      lInfo.mAdapterMAC = {0x02, 0x16, 0, 0, 0, 0x77};
      if (aRequest->OutputSize() >= 32) lInfo.Encode(aRequest->Output());
      aRequest->Complete(QV_STATUS_SUCCESS, 32);
      return;
    }
    if (aRequest->Code() == 2) {
      std::lock_guard<std::mutex> lLock(mLock);
      // The shared pointer keeps the request alive after Dispatch returns, so a test can complete
      // it later. A second code 2 request replaces the first.
      mKept = aRequest;
      return;
    }
    aRequest->Complete(lStatus, 0);
  }
  // Returns a copy taken under the lock, because a test thread polls this while another thread may
  // be storing a request in Dispatch. The result is null until the first code 2 request arrives.
  std::shared_ptr<qvp::DriverRequest> Kept() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mKept;
  }

 private:
  std::mutex mLock;
  // Still holds the request after it has completed, so a reader that wants a pending one must
  // check IsCompleted as well as null.
  std::shared_ptr<qvp::DriverRequest> mKept;
};

// The device parameters the connect record reads besides the address text.
class MulticastParameters : public DeviceParameters {
 public:
  // Parameter 23 starts at 0, which keeps the multicast part of the connect record zero until a
  // test sets it to 1. The address ends in 3.4 and the flag is 1, so both are recognizable in the
  // record's bytes.
  MulticastParameters() {
    AddParameter("Data Sending Mode", QV_PARAMETER_INTEGER, int64_t(0), int64_t(3), 23, int64_t(0));
    AddParameter("Data Sending Mode Address", QV_PARAMETER_STRING, 25, QvString("[224.64.3.4]"));
    AddParameter("Multicast Master Joins Group", QV_PARAMETER_BOOL, int64_t(0), int64_t(1), 1024, int64_t(1));
  }
};

// As a std::string the text is compared with a literal by its characters; two char pointers would
// be compared by address.
std::string ErrorText(const QvErrorInfo& aError) { return aError.mMessage; }

}  // namespace

// MAC 2 is published by both drivers on purpose: it is index 1 for the performance driver but
// index 0 for the filter, so a lookup that mixed the two lists would give a wrong answer. MAC 9
// belongs to the filter alone.
TEST(LinkDrv, AdaptersOfEachDriverInTheirOwnOrder) {
  auto lFirst = ConformanceDriver::PublishPerformance("FastNicDevice0", MakeAdapter(1, "127.16.0.1"));
  auto lSecond = ConformanceDriver::PublishPerformance("FastNicDevice1", MakeAdapter(2, "127.16.0.3"));
  // Filter units 0 and 5 only: index 1 is unit 5, and there is no index 2.
  auto lUnit0 = ConformanceDriver::PublishFilter(0, MakeAdapter(2, "127.16.0.3"));
  auto lUnit5 = ConformanceDriver::PublishFilter(5, MakeAdapter(9, "127.16.0.5"));

  QvAdapterID lID;
  // The second argument picks the driver: false asks the performance driver, true the filter.
  ASSERT_TRUE(LinkDrv::GetAdapterID(1, false, lID));
  EXPECT_EQ(0, lID.Compare(QvAdapterID(0x02, 0x16, 0, 0, 0, 2)));
  EXPECT_FALSE(LinkDrv::GetAdapterID(2, false, lID));
  ASSERT_TRUE(LinkDrv::GetAdapterID(1, true, lID));
  EXPECT_EQ(0, lID.Compare(QvAdapterID(0x02, 0x16, 0, 0, 0, 9)));
  EXPECT_FALSE(LinkDrv::GetAdapterID(2, true, lID));
  // Starts at a value that is no valid index here, so the 1 checked below must have been written
  // by the lookup.
  uint32_t lIndex = 7;
  EXPECT_TRUE(LinkDrv::FindAdapterIndex(QvAdapterID(0x02, 0x16, 0, 0, 0, 9), true, &lIndex));
  EXPECT_EQ(1u, lIndex);

  // The adapter lookups of the driver modes.
  ASSERT_TRUE(QvAdapterID::GetIdentifier(QvConfig::MODE_DRV, 0, lID));
  EXPECT_EQ(0, lID.Compare(AdapterIdOf(MakeAdapter(1, ""))));
  QvString lText;
  ASSERT_TRUE(QvAdapterID::GetAdapterIP(QvConfig::MODE_DRV, AdapterIdOf(MakeAdapter(2, "")), lText));
  EXPECT_STREQ("[127.16.0.3]", lText.c_str());
  ASSERT_TRUE(QvAdapterID::GetAdapterSubnetMask(QvConfig::MODE_DRV, 1u, lText));
  EXPECT_STREQ("[255.255.255.0]", lText.c_str());
  // MAC 9 is an adapter of filter unit 5, so a lookup in the performance driver's mode must not
  // find it.
  EXPECT_FALSE(QvAdapterID::GetAdapterIP(QvConfig::MODE_DRV, QvAdapterID(0x02, 0x16, 0, 0, 0, 9), lText));
  ASSERT_TRUE(QvAdapterID::GetIdentifier(QvConfig::MODE_FILTER, 0, lID));
  EXPECT_EQ(0, lID.Compare(AdapterIdOf(MakeAdapter(2, ""))));
  EXPECT_FALSE(QvAdapterID::GetIdentifier(QvConfig::MODE_FILTER, 2, lID));

  // An adapter the driver does not list, and a driver that refuses to open.
  LinkDrv lLink;
  // Caught by hand because both the result code and the text are checked, which EXPECT_THROW alone
  // would not do.
  try {
    lLink.Connect(QvAdapterID(0x02, 0x16, 0, 0, 0, 9));
    FAIL() << "connected to an adapter the performance driver does not list";
  } catch (const QvErrorInfo& aError) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, aError.mResult);
    EXPECT_EQ("Adapter ID does not exist", ErrorText(aError));
  }
  // The same link object and the same MAC succeed through the filter, which also shows that a
  // failed Connect leaves the link usable.
  lLink.ConnectFilter(QvAdapterID(0x02, 0x16, 0, 0, 0, 9));
  EXPECT_TRUE(lLink.IsConnected());
  lLink.Disconnect();
  EXPECT_FALSE(lLink.IsConnected());

  // Published drivers outlive the test's local variables unless withdrawn, and other tests look up
  // adapters by index: the discovery test expects its own adapter at index 0.
  for (auto* lDriver : {&lFirst, &lSecond, &lUnit0, &lUnit5}) (*lDriver)->Withdraw();
  EXPECT_FALSE(QvAdapterID::GetIdentifier(QvConfig::MODE_DRV, 0, lID));
}

TEST(LinkDrv, FilterRefusesHandlesUntilItKnowsTheHostAddress) {
  auto lUnit = ConformanceDriver::PublishFilter(0, MakeAdapter(4, ""));
  QvAdapterID lID;
  EXPECT_FALSE(LinkDrv::GetAdapterID(0, true, lID));
  EXPECT_EQ(nullptr, qvp::DriverFile::Open(LinkDrv::FilterDeviceName(0).c_str()));
  // Must be read directly after the failed Open, before another driver call can replace the last
  // error.
  EXPECT_EQ(QV_STATUS_NO_DEVICE_AVAILABLE, qvp::LastError());
  lUnit->Withdraw();
}

// Code 1 goes out with a status word as input, StatusDriver completes with that word, and the link
// has to turn it into a result, a text and the raw OS error. Code 2 then covers requests that stay
// pending: with an event, without one, and cut off by a disconnect.
TEST(LinkDrv, StatusWordsBecomeResultCodesAndTexts) {
  auto lDriver = std::make_shared<StatusDriver>();
  qvp::PublishDriver("FastNicDeviceStatus", lDriver, LinkDrv::FASTNIC_INTERFACE_CLASS);
  LinkDrv lLink;
  lLink.Connect(QvAdapterID(0x02, 0x16, 0, 0, 0, 0x77));

  struct Case {
    uint32_t mStatus;
    QvResult mResult;
    const char* mMessage;
  };
  // Two rows expect the result code's name after the prefix, the other two a sentence specific to
  // that status.
  const Case kCases[] = {
      {0xE8010009, QV_RESULT_UNEXPECTED_ERROR, "DeviceIoControl failed => QV_RESULT_UNEXPECTED_ERROR"},
      {0xE8010016, QV_RESULT_NETWORK_LINK_DOWN,
       "DeviceIoControl failed => No link detected on Ethernet adapter!"},
      {0xE8010008, QV_RESULT_TIMEOUT, "DeviceIoControl failed => QV_RESULT_TIMEOUT"},
      {0xE801000E, QV_RESULT_NO_MORE_ITEM,
       "DeviceIoControl failed => Driver reported no context is available"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mMessage);
    // Starts nonzero, so the 0 expected after the failure proves that the link resets the count
    // even when it throws.
    uint32_t lBytes = 5;
    try {
      lLink.IoControl(1, &lCase.mStatus, 4, nullptr, 0, &lBytes, nullptr, nullptr, true);
      ADD_FAILURE() << "no throw";
    } catch (const QvErrorInfo& aError) {
      EXPECT_EQ(lCase.mResult, aError.mResult);
      EXPECT_EQ(lCase.mMessage, ErrorText(aError));
      EXPECT_EQ(lCase.mStatus, aError.mOSError);
    }
    EXPECT_EQ(0u, lBytes);
    // The last argument chooses how a failure is reported: true throws QvErrorInfo, false returns
    // false for the very same status.
    EXPECT_FALSE(lLink.IoControl(1, &lCase.mStatus, 4, nullptr, 0, &lBytes, nullptr, nullptr, false));
  }
  uint32_t lSuccess = QV_STATUS_SUCCESS;
  uint32_t lBytes = 0;
  EXPECT_TRUE(lLink.IoControl(1, &lSuccess, 4, nullptr, 0, &lBytes, nullptr, nullptr, true));

  // Left pending: true at once with an event; the completion reaches the event.
  QvResultEvent lEvent(true, false);
  uint32_t lResult = QV_RESULT_INTERNAL_ERROR;
  EXPECT_TRUE(lLink.IoControl(2, nullptr, 0, nullptr, 0, &lBytes, &lEvent, &lResult, true));
  // True was returned although nothing has completed yet, so with an event the return value means
  // only that the request was accepted.
  EXPECT_FALSE(lEvent.IsSignaled());
  ASSERT_NE(nullptr, lDriver->Kept());
  lResult = QV_RESULT_OK;  // what the driver writes into the caller's result word
  lDriver->Kept()->Complete(QV_STATUS_SUCCESS, 0);
  EXPECT_EQ(QV_RESULT_OK, lEvent.WaitUntilSignaled(1000u));

  // The same without an event waits for the completion.
  std::thread lCompleter([&] {
    for (;;) {
      auto lKept = lDriver->Kept();
      // Kept still returns the first, already completed request until the new one is dispatched.
      // Without the IsCompleted check this thread could finish the old request again and exit, and
      // the waiting IoControl would never return.
      if (lKept != nullptr && !lKept->IsCompleted()) {
        lKept->Complete(QV_STATUS_ABORTED, 0);
        return;
      }
      std::this_thread::yield();
    }
  });
  try {
    // Blocks this thread until the request completes, which is why the completion has to come from
    // lCompleter, started beforehand.
    lLink.IoControl(2, nullptr, 0, nullptr, 0, &lBytes, nullptr, nullptr, true);
    ADD_FAILURE() << "no throw";
  } catch (const QvErrorInfo& aError) {
    EXPECT_EQ(QV_RESULT_ABORTED, aError.mResult);
  }
  lCompleter.join();

  // Closing the handle ends a pending request: the event is signalled.
  QvResultEvent lClosed(true, false);
  // lClosed and lResult belong to the caller and must stay alive until the request ends, here at
  // the Disconnect.
  EXPECT_TRUE(lLink.IoControl(2, nullptr, 0, nullptr, 0, &lBytes, &lClosed, &lResult, true));
  lLink.Disconnect();
  // Checked without waiting: the event has to be signalled by the time Disconnect returns.
  EXPECT_TRUE(lClosed.IsSignaled());
  qvp::WithdrawDriver("FastNicDeviceStatus");
}

// As the cases show, bytes 0 to 5 hold the MAC, byte 6 is 1 for a MAC, 2 for an IP address alone
// and 0 for neither, bytes 7 to 10 hold the IP address, and byte 11 is 1 when no IP address was
// given. A leading blank makes the text count as no address at all.
TEST(CmdLinkDrv, ConnectRecordFromTheAddressText) {
  MulticastParameters lDevice;
  struct Case {
    const char* mText;
    std::vector<uint8_t> mBytes;
  };
  const Case kCases[] = {
      {"", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {" [127.16.0.9]", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"{00-11-22-33-44-55;[127.16.0.9]}", {0, 0x11, 0x22, 0x33, 0x44, 0x55, 1, 127, 16, 0, 9, 0}},
      {"{00-11-22-33-44-55}", {0, 0x11, 0x22, 0x33, 0x44, 0x55, 1, 0, 0, 0, 0, 1}},
      {"[127.16.0.9]", {0, 0, 0, 0, 0, 0, 2, 127, 16, 0, 9, 0}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mText);
    uint8_t lRecord[20];
    // The fill makes any byte that BuildConnectRecord leaves unwritten show up as 0xEE in the
    // comparisons.
    memset(lRecord, 0xEE, sizeof(lRecord));
    CmdLinkDrv::BuildConnectRecord(lCase.mText, lDevice, lRecord);
    EXPECT_EQ(lCase.mBytes, std::vector<uint8_t>(lRecord, lRecord + 12));
    EXPECT_EQ(std::vector<uint8_t>(8, 0), std::vector<uint8_t>(lRecord + 12, lRecord + 20));
  }
  // Multicast: the group's last two octets and the joins-group flag.
  lDevice.Set(23, 1);
  uint8_t lRecord[20];
  CmdLinkDrv::BuildConnectRecord("[127.16.0.9]", lDevice, lRecord);
  EXPECT_EQ((std::vector<uint8_t>{3, 4, 0, 0, 1, 0, 0, 0}), std::vector<uint8_t>(lRecord + 12, lRecord + 20));
}

TEST(CmdLinkDrv, CommandsThroughTheDriverWithLostCommands) {
  QvSimulatedDevice lDevice("127.16.0.12");
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lDriver = ConformanceDriver::PublishPerformance("FastNicDeviceCmd",
                                                       MakeAdapter(0x12, "127.16.0.11", "127.16.0.12"));
  DeviceParameters lParameters;
  lParameters.Set(dp::ANSWER_TIMEOUT, 200);
  CmdLinkDrv lLink(lParameters);
  lLink.Connect(AdapterIdOf(MakeAdapter(0x12, "")), "[127.16.0.12]");
  EXPECT_TRUE(lLink.IsConnected());
  EXPECT_EQ(QV_RESULT_OK, lLink.SetTimeout());

  lLink.WriteRegister(0x1000, 0xA5A5A5A5, 0);
  uint32_t lValue = 0;
  lLink.ReadRegisters(0x1000, &lValue, 1, 0);
  EXPECT_EQ(0xA5A5A5A5u, lValue);

  // Two sends lost: the third try answers.
  uint32_t lBefore = lDriver->CommandsSent();
  lDriver->LoseCommands(2);
  lLink.ReadRegisters(0x1000, &lValue, 1, 0);
  EXPECT_EQ(0xA5A5A5A5u, lValue);
  // Lost sends are counted too: two lost and one answered make three.
  EXPECT_EQ(lBefore + 3, lDriver->CommandsSent());

  // Every try lost: the device does not respond.
  lParameters.Set(dp::COMMAND_RETRY_COUNT, 2);
  // The short wait keeps the failing tries quick. SetTimeout is not called again, yet the driver
  // is expected to hold 20 further down, so the link passes on the changed value by itself.
  lParameters.Set(dp::ANSWER_TIMEOUT, 20);
  // The retry count is the total number of tries, not extra ones after the first: with a count of
  // 2, losing two commands must already end in the timeout.
  lDriver->LoseCommands(2);
  try {
    lLink.ReadRegisters(0x1000, &lValue, 1, 0);
    ADD_FAILURE() << "no throw";
  } catch (const QvErrorInfo& aError) {
    EXPECT_EQ(QV_RESULT_TIMEOUT, aError.mResult);
    EXPECT_EQ("The device does not respond", ErrorText(aError));
  }

  // An empty answer queue: size 0, nothing thrown; flushing leaves the driver's wait as it was.
  uint8_t lAnswer[64];
  // Passes the buffer's capacity in and takes the received size out.
  uint32_t lSize = sizeof(lAnswer);
  lLink.ReceiveAnswer(lAnswer, lSize, 5);
  EXPECT_EQ(0u, lSize);
  lLink.Flush();
  EXPECT_EQ(20u, lDriver->SoleTimeouts().mAnswerTimeout) << "the flush puts the answer wait back";
  lLink.SetFastSerialMode(true);
  EXPECT_TRUE(lDriver->SoleFastSerialMode());
  lLink.ResetAck();
  lLink.Disconnect();
  EXPECT_FALSE(lLink.IsConnected());
  lDriver->Withdraw();
}

// No simulated device runs in this test; it looks only at what the driver recorded and how it
// refused requests.
TEST(CmdLinkDrv, TimeoutsAndRefusalsReachTheDriver) {
  auto lDriver = ConformanceDriver::PublishPerformance("FastNicDeviceTimeouts",
                                                       MakeAdapter(0x13, "127.16.0.13", "127.16.0.14"));
  DeviceParameters lParameters;
  CmdLinkDrv lLink(lParameters);
  lLink.Connect(AdapterIdOf(MakeAdapter(0x13, "")), "[127.16.0.14]");
  lParameters.Set(dp::ANSWER_TIMEOUT, 5000);
  EXPECT_EQ(QV_RESULT_OK, lLink.SetTimeout());
  EXPECT_EQ(5000u, lDriver->SoleTimeouts().mAnswerTimeout);
  // The driver's answer wait is 1 to 32767 ms: a longer one is sent as the longest.
  lParameters.Set(dp::ANSWER_TIMEOUT, 40000);
  EXPECT_EQ(QV_RESULT_OK, lLink.SetTimeout());
  EXPECT_EQ(32767u, lDriver->SoleTimeouts().mAnswerTimeout);
  // A request the performance driver does not know: invalid argument; a record too short as well.
  uint32_t lBytes = 0;
  try {
    lLink.IoControl(0x222058, nullptr, 0, nullptr, 0, &lBytes, true);
    ADD_FAILURE() << "no throw";
  } catch (const QvErrorInfo& aError) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, aError.mResult);
  }
  uint8_t lShort[15] = {};
  // Fifteen bytes is one short of the record's minimum. With the throw flag off the refusal
  // arrives as a return value.
  EXPECT_FALSE(lLink.IoControl(IoctlSetTimeout, lShort, sizeof(lShort), nullptr, 0, &lBytes, false));
  uint8_t lInfo[64];
  memset(lInfo, 0xEE, sizeof(lInfo));
  ASSERT_TRUE(lLink.IoControl(IoctlDeviceInfo, nullptr, 0, lInfo, sizeof(lInfo), &lBytes, true));
  // The record has 32 bytes although the buffer offers 64, so byte 40 lies past it and must keep
  // its 0xEE fill.
  EXPECT_EQ(32u, lBytes);
  // Buffered output: only the bytes the driver vouches for come back.
  EXPECT_EQ(0xEE, lInfo[40]);
  // The performance driver cuts its record to a short buffer, down to the six bytes of the MAC;
  // five bytes are refused.
  ASSERT_TRUE(lLink.IoControl(IoctlDeviceInfo, nullptr, 0, lInfo, 6, &lBytes, true));
  EXPECT_EQ(6u, lBytes);
  EXPECT_FALSE(lLink.IoControl(IoctlDeviceInfo, nullptr, 0, lInfo, 5, &lBytes, false));
  lLink.Disconnect();
  lDriver->Withdraw();
}

TEST(DriverAccess, DiscoveryThroughThePerformanceDriver) {
  QvSimulatedDevice lDevice("127.16.0.22");
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lDriver = ConformanceDriver::PublishPerformance("FastNicDeviceDetect",
                                                       MakeAdapter(0x22, "127.16.0.21", "127.16.0.22"));
  DriverAccess& lAccess = DriverAccess::Get();
  QvAdapterID lID;
  ASSERT_TRUE(lAccess.GetAdapterID(0, false, lID));
  uint32_t lAddress = 0;
  uint32_t lMask = 0;
  ASSERT_TRUE(lAccess.GetAdapterAddress(lID, false, &lAddress, &lMask));
  EXPECT_EQ(127u | (16u << 8) | (0u << 16) | (21u << 24), lAddress);

  std::unique_ptr<DriverPort> lPort = lAccess.Connect(lID, false);
  // Drops answers left from before, so that the frame read below belongs to this query.
  lPort->DetectFlush();
  uint32_t lBytes = 0;
  // Detect works in two directions: with input and no output it sends the query, with output and
  // no input it fetches one answer.
  ASSERT_TRUE(lPort->Detect(IDENTIFY_QUERY, IDENTIFY_QUERY_SIZE, nullptr, 0, &lBytes));
  uint8_t lFrame[IOCTL_DETECT_OUTPUT_SIZE] = {};
  ASSERT_TRUE(lPort->Detect(nullptr, 0, lFrame, sizeof(lFrame), &lBytes));
  // Stops the test before the subtraction below, which is unsigned and would wrap to a huge length
  // for a shorter frame.
  ASSERT_GT(lBytes, IOCTL_DETECT_ANSWER_OFFSET);
  QvDeviceFinder::DeviceEntry lEntry;
  ASSERT_TRUE(ReadIdentification(lFrame + IOCTL_DETECT_ANSWER_OFFSET, lBytes - IOCTL_DETECT_ANSWER_OFFSET,
                                 QvDeviceFinder::MODE_DRV, lID, lEntry));
  // The frame starts with the 14-byte Ethernet header, and the IPv4 source address lies 12 bytes
  // into the IP header. Bytes 26 and 29 are therefore the first and last octets of the device's
  // address, 127.16.0.22.
  EXPECT_EQ(127, lFrame[14 + 12]);
  EXPECT_EQ(22, lFrame[14 + 15]);
  // No more answers: the read fails, which ends the listening.
  EXPECT_FALSE(lPort->Detect(nullptr, 0, lFrame, sizeof(lFrame), &lBytes));

  uint8_t lReply[BOOTP_REPLY_SIZE] = {};
  lPort->Bootp(lReply, sizeof(lReply));
  EXPECT_THROW(lPort->Bootp(lReply, 0), QvErrorInfo);
  // Releases the port before its driver is withdrawn.
  lPort.reset();
  lDriver->Withdraw();
}

// Talks to both drivers through DriverFile, without a link in between, so the status codes are
// seen before they are translated. The minimum can differ per driver: a connect record needs 14
// bytes for the performance driver but 20 for the filter.
TEST(ConformanceDriver, ShortRecordsAndUnknownCodesPerDriver) {
  auto lPerformance =
      ConformanceDriver::PublishPerformance("FastNicDeviceShort", MakeAdapter(0x51, "127.16.0.51"));
  auto lFilter = ConformanceDriver::PublishFilter(7, MakeAdapter(0x52, "127.16.0.52"));
  struct Case {
    uint32_t mCode;
    uint32_t mShort;  // one byte below the minimum
    bool mFilter;
  };
  const Case kCases[] = {
      {IoctlConnect, 13, false},
      {IoctlConnect, 19, true},
      {IoctlSetTimeout, 15, false},
      {IoctlSetTimeout, 15, true},
      {IoctlReadData3, 287, false},
      {IoctlReadData3, 287, true},
      {IoctlReceiverAbort, 15, false},
      {IoctlReceiverAbort, 15, true},
      {IoctlFastSerialMode, 15, false},
      {IoctlOutputChannel, 15, false},
      {IoctlOutputChannel, 15, true},
      {IoctlOpenUDPPort, 3, false},
      {IoctlSendTo, 16, false},
      {IoctlReceiveFrom, 1, false},
      {IoctlReadData, 19, false},
      {IoctlReadData, 19, true},
      {IoctlReadData2, 19, false},
      {IoctlReadData2, 19, true},
      {IoctlReadToHighMem, 15, false},
      {IoctlEngineConnect, 31, false},
      {IoctlEngineSetMaxBandwidth, 15, false},
  };
  // Larger than the longest case, 287 bytes, so each length passed stays inside the buffer.
  uint8_t lIn[300] = {};
  uint8_t lOut[16] = {};
  uint32_t lBytes = 0;
  std::unique_ptr<qvp::DriverFile> lFastNic = qvp::DriverFile::Open("FastNicDeviceShort");
  std::unique_ptr<qvp::DriverFile> lAmbrel = qvp::DriverFile::Open(LinkDrv::FilterDeviceName(7).c_str());
  ASSERT_NE(nullptr, lFastNic);
  ASSERT_NE(nullptr, lAmbrel);
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << lCase.mCode
                                    << (lCase.mFilter ? " filter" : " performance"));
    qvp::DriverFile& lFile = lCase.mFilter ? *lAmbrel : *lFastNic;
    EXPECT_FALSE(lFile.IoControl(lCase.mCode, lIn, lCase.mShort, lOut, sizeof(lOut), &lBytes));
    EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, qvp::LastError());
    EXPECT_EQ(0u, lBytes);
  }
  // A code the driver does not answer.
  EXPECT_FALSE(lFastNic->IoControl(0x222058, nullptr, 0, nullptr, 0, &lBytes));
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, qvp::LastError());
  EXPECT_FALSE(lAmbrel->IoControl(IoctlPacket, nullptr, 0, nullptr, 0, &lBytes));
  // The filter refuses this request with a different status than the performance driver gives for
  // its unknown code.
  EXPECT_EQ(QV_STATUS_NOT_IMPLEMENTED, qvp::LastError());
  // The filter's device record: 32 bytes needed, the MAC alone written.
  uint8_t lInfo[32];
  // Unlike the performance driver, the filter does not shorten the record: 31 bytes fail outright.
  EXPECT_FALSE(lAmbrel->IoControl(IoctlDeviceInfo, nullptr, 0, lInfo, 31, &lBytes));
  ASSERT_TRUE(lAmbrel->IoControl(IoctlDeviceInfo, nullptr, 0, lInfo, 32, &lBytes));
  EXPECT_EQ(32u, lBytes);
  EXPECT_EQ(0x52, lInfo[5]);
  EXPECT_EQ(0, lInfo[7]);
  lFastNic.reset();
  lAmbrel.reset();
  lPerformance->Withdraw();
  lFilter->Withdraw();
}
