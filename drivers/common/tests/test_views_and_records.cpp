// Header views over received frames (checks, options, lengths that would lead past the frame), the
// Internet checksum, and the send records byte by byte.
#include <gtest/gtest.h>

#include <vector>

#include "EngineSendData.h"
#include "HeaderViews.h"

namespace {

// An IPv4/UDP frame of aPayload bytes with aOptions option bytes.
std::vector<uint8_t> UdpFrame(uint32_t aPayload, uint32_t aOptions = 0) {
  // The headers add up to 14 bytes of Ethernet, 20 of IPv4 plus options, and 8 of UDP, so
  // UdpFrame(6) is 48 bytes long and UdpFrame(6, 4) is 52.
  std::vector<uint8_t> lFrame(14 + 20 + aOptions + 8 + aPayload, 0);
  IP lIp(lFrame.data());
  lIp.InitConstFields(aOptions, 64, IP::PROTOCOL_UDP);
  // The IP payload includes the UDP header, hence 8 + aPayload. It has to agree with the UDP
  // length written below, or the frame would not serve as the valid starting point of the tests.
  lIp.SetIpDataSize(8 + aPayload, aOptions);
  uint8_t* lUdp = lFrame.data() + 14 + 20 + aOptions;
  // The UDP length is big-endian at bytes 4 and 5 of its header and counts that header too: 6
  // payload bytes give 14, stored as 0x00 0x0E.
  lUdp[4] = uint8_t((8 + aPayload) >> 8);
  lUdp[5] = uint8_t(8 + aPayload);
  return lFrame;
}

}  // namespace

TEST(HeaderViews, ReceivedFramesAreChecked) {
  std::vector<uint8_t> lFrame = UdpFrame(6);
  UDP lUdp(IP(Ethernet(lFrame.data(), uint32_t(lFrame.size()))));
  ASSERT_TRUE(lUdp.IsValid());
  EXPECT_EQ(6u, lUdp.GetUDPDataSize());
  // 14 + 20 + 8: the size is counted from the start of the Ethernet frame, not from the UDP
  // header. GetIPHeaderSize below counts the same way.
  EXPECT_EQ(42u, lUdp.GetUDPHeaderSize());

  // With options (first byte 0x46) the payload starts 24 bytes after the IP header's start.
  std::vector<uint8_t> lOptions = UdpFrame(6, 4);
  IP lIp(Ethernet(lOptions.data(), uint32_t(lOptions.size())));
  ASSERT_TRUE(lIp.IsValid());
  // The low half of this byte is the IP header's length in 32-bit words: 20 + 4 bytes are 6 words,
  // so 0x45 becomes 0x46.
  EXPECT_EQ(0x46, lOptions[14]);
  EXPECT_EQ(14u + 24, lIp.GetIPHeaderSize());
  EXPECT_TRUE(UDP(lIp).IsValid());

  // One byte to overwrite in a valid frame; mOffset counts from the start of the Ethernet header.
  struct Case {
    const char* mName;
    size_t mOffset;
    uint8_t mValue;
  };
  // Offsets follow from the layout without options: 12 is the EtherType, 14 the first IP byte, 17
  // the low byte of the IP total length, 23 the protocol (14 + 9), and 39 the low byte of the UDP
  // length (34 + 5). A total length of 0xFF claims 255 bytes where 34 follow the Ethernet header.
  // A UDP length of 8 is a header with no payload, which the view refuses as well.
  const Case kBad[] = {
      {"not IPv4", 12, 0x86},
      {"header byte below 0x45", 14, 0x44},
      {"total length past the frame", 17, 0xFF},
      {"not UDP", 23, 6},
      {"UDP length 8", 39, 8},
      {"UDP length past the IP payload", 39, 0xFF},
  };
  for (const Case& lCase : kBad) {
    SCOPED_TRACE(lCase.mName);
    // A fresh frame each round keeps the cases apart, so a refusal comes from this one byte.
    std::vector<uint8_t> lBad = UdpFrame(6);
    lBad[lCase.mOffset] = lCase.mValue;
    EXPECT_FALSE(UDP(IP(Ethernet(lBad.data(), uint32_t(lBad.size())))).IsValid());
  }
  // A frame cut before its IP header, and a view made from an invalid one.
  EXPECT_FALSE(IP(Ethernet(lFrame.data(), 30)).IsValid());
  // The size alone looks sufficient here, so the null pointer has to make the view invalid, and
  // that state must pass through IP to UDP.
  EXPECT_FALSE(UDP(IP(Ethernet(nullptr, 100))).IsValid());
}

TEST(HeaderViews, InternetChecksum) {
  // The classic example header: its checksum is 0xB861.
  uint8_t lHeader[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                         0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};
  // Bytes 10 and 11, the checksum field, are zero in the array, so the result is the value a
  // sender would store there.
  EXPECT_EQ(0xB861, IP::CheckSum(lHeader, 20));
  // An odd byte count sums the last byte with a zero byte after it.
  const uint8_t lOdd[3] = {0x01, 0x02, 0x03};
  // 0x0102 + 0x0300 is 0x0402, whose complement is 0xFBFD. The cast drops the upper bits that ~
  // sets in the promoted int.
  EXPECT_EQ(uint16_t(~(0x0102 + 0x0300)), IP::CheckSum(lOdd, 3));
}

TEST(SendRecords, SendDataInputBytes) {
  IoctlEngineSendDataInput lInput;
  // The fields get distinct byte patterns so that a swapped byte order or two exchanged fields
  // show up in the comparison.
  lInput.mImageAddress = 0x11121314;
  lInput.mImageSize = 3000;
  lInput.mStatusAddress = 0x21222324;
  lInput.mSettings.mDstAddress = IP::IPAddress{{224, 64, 2, 1}}.Value();
  lInput.mSettings.mTrailerWord0 = 0x31323334;
  lInput.mSettings.mBlockID = 0x41424344;
  lInput.mSettings.mTrailerWord1 = 0x51525354;
  lInput.mSettings.mDstPort = 0x0102;
  lInput.mSettings.mPacketSize = 1440;
  lInput.mSettings.mTrailerByte = 0x61;
  lInput.mSettings.mConcurrent = 1;
  uint8_t lBytes[IoctlEngineSendDataInput::SIZE];
  // The filler makes a byte that Encode skips differ from the expected zero, for instance in the
  // gap at 12 to 19.
  memset(lBytes, 0xEE, sizeof(lBytes));
  // A buffer one byte short yields 0, the count that stands for failure.
  EXPECT_EQ(0u, lInput.Encode(lBytes, IoctlEngineSendDataInput::SIZE - 1));
  ASSERT_EQ(92u, lInput.Encode(lBytes, sizeof(lBytes)));

  std::vector<uint8_t> lExpected(92, 0);
  // Offset and bytes of each field that is not zero. Numbers are little-endian: 3000 is 0x0BB8,
  // stored as B8 0B, and 1440 is 0x05A0, stored as A0 05. The IP address keeps its written order.
  const std::pair<size_t, std::vector<uint8_t>> kFields[] = {
      {0, {0x14, 0x13, 0x12, 0x11}},
      {4, {0xB8, 0x0B, 0, 0}},
      {8, {0x24, 0x23, 0x22, 0x21}},
      {20, {224, 64, 2, 1}},
      {24, {0x34, 0x33, 0x32, 0x31}},
      {28, {0x44, 0x43, 0x42, 0x41}},
      {36, {0x54, 0x53, 0x52, 0x51}},
      {40, {0x02, 0x01}},
      {42, {0xA0, 0x05}},
      {44, {0x61, 0x01}},
  };
  for (const auto& lField : kFields)
    std::copy(lField.second.begin(), lField.second.end(), lExpected.begin() + long(lField.first));
  EXPECT_EQ(lExpected, std::vector<uint8_t>(lBytes, lBytes + 92));

  IoctlEngineSendDataInput lBack;
  EXPECT_FALSE(lBack.Decode(lBytes, 91));
  ASSERT_TRUE(lBack.Decode(lBytes, 92));
  EXPECT_EQ(lInput.mImageSize, lBack.mImageSize);
  EXPECT_EQ(lInput.mSettings.mDstAddress, lBack.mSettings.mDstAddress);
  EXPECT_EQ(lInput.mSettings.mBlockID, lBack.mSettings.mBlockID);
  EXPECT_EQ(lInput.mSettings.mPacketSize, lBack.mSettings.mPacketSize);
  EXPECT_EQ(1, lBack.mSettings.mConcurrent);
}

TEST(SendRecords, StatusBlockFieldsAreHalvesOfTheirWords) {
  std::atomic<uint32_t> lWords[16];
  // Starting from all ones tells a word that Start clears from one it leaves alone.
  for (auto& lWord : lWords) lWord = 0xFFFFFFFF;
  SendStatusBlock lBlock(lWords);
  lBlock.Start(3);
  EXPECT_EQ(0u, lWords[0].load());
  EXPECT_EQ(17u, lWords[1].load());
  EXPECT_EQ(0u, lWords[2].load());
  EXPECT_EQ(3u, lWords[3].load());
  EXPECT_EQ(0xFFFFFFFFu, lWords[4].load());  // the engine's bytes available stay
  for (int i = 5; i < 16; ++i) EXPECT_EQ(0u, lWords[i].load()) << i;
  lBlock.Set16(SendStatusBlock::OFFSET_FRAME_ID, 0x1234);
  lBlock.Set16(SendStatusBlock::OFFSET_PACKETS_SENT, 0x5678);
  lBlock.Set16(SendStatusBlock::OFFSET_STATE, 3);
  // The frame ID is the low half and the packets sent the high half of word 2, so the second Set16
  // must keep what the first wrote.
  EXPECT_EQ(0x56781234u, lWords[2].load());
  // The low 3 is still the one from Start(3); setting the state changed the high half only.
  EXPECT_EQ(0x00030003u, lWords[3].load());
  EXPECT_EQ(0x5678u, lBlock.Get16(SendStatusBlock::OFFSET_PACKETS_SENT));
}
