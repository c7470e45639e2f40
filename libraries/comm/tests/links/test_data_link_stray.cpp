// The user-mode data link over loopback with one stray datagram amid the device's stream: a device that
// keeps its images answers every resend request at once, and the stray datagram names the image after
// the one under way, in a packet size of its own. Every image still comes whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "links/DataLinkUDP.h"
#include "data_link_support.h"
#include "receiver_test_stream.h"
#include "scripted_peer.h"

namespace {

constexpr uint32_t kStrayImageSize = 307200;
constexpr uint32_t kStrayPacketSize = 8128;

bool AsksForAResend(const Bytes& aDatagram) {
  return aDatagram.size() == ResendRequestCommand::SIZE && aDatagram[0] == OPCODE_ACTION &&
         GetLE16(&aDatagram[6]) == ACTION_RESEND_REQUEST;
}

Bytes StrayDatagram(uint8_t aType, uint16_t aPacketId, uint16_t aDataSize, uint32_t aImageId) {
  Bytes lBytes(Hdr_Data::SIZE + aDataSize, 0x3C);
  Hdr_Data{aType, 0, aPacketId, aDataSize, aImageId}.Encode(lBytes.data());
  return lBytes;
}

}  // namespace

TEST(DataLinkStrayTest, ADatagramNamingTheNextImageCostsNoImage) {
  struct Inserted {
    uint32_t mImage;
    uint32_t mBefore;
    Bytes mDatagram;
  };
  struct Case {
    const char* mName;
    const char* mAddress;
    std::vector<Inserted> mInserted;
  };
  const Bytes lNext = StrayDatagram(DATA_TYPE_TRAILER, 26, 4233, 3);
  const Case lCases[] = {
      {"a trailer packet of the next image", "127.15.26.1", {{2, 5, lNext}}},
      {"with a plain packet past the image under way later",
       "127.15.26.2",
       {{2, 5, lNext}, {2, 17, StrayDatagram(DATA_TYPE_PLAIN, 54, 8128, 2)}}},
  };
  const std::vector<TestStream> lImages = {
      TestStream(1, kStrayImageSize, kStrayPacketSize, DATA_TYPE_TRAILER),
      TestStream(2, kStrayImageSize, kStrayPacketSize, DATA_TYPE_TRAILER),
      TestStream(3, kStrayImageSize, kStrayPacketSize, DATA_TYPE_TRAILER)};
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mName);
    // The device's data port: it answers each resend request with the packet asked for, flagged as
    // sent again, from whichever of its images the request names.
    ScriptedPeer lPort(
        [&](ScriptedPeer& aPeer, const Bytes& aDatagram) {
          if (!AsksForAResend(aDatagram)) return;
          const uint32_t lImageId = GetLE32(&aDatagram[10]);
          const uint16_t lPacketId = GetLE16(&aDatagram[8]);
          if (lImageId < 1 || lImageId > lImages.size()) return;
          const TestStream& lImage = lImages[lImageId - 1];
          if (lPacketId < lImage.GetPacketCount()) aPeer.Reply(lImage.Packet(lPacketId, DATA_FLAG_RESEND));
        },
        lCase.mAddress, DEVICE_PORT_DATA);
    DataLinkDevice lDevice(lCase.mAddress);
    DataLinkUDP lLink(lDevice, 0, nullptr, false);
    lLink.Connect(QvAdapterID(), (std::string("[") + lCase.mAddress + "]").c_str());
    lLink.UpdateTimeouts();
    lLink.ClearResetFlag();
    // Grab control tells the device where the link receives.
    Bytes lCommand = GrabControl(1);
    lLink.SendData(lCommand.data(), uint32_t(lCommand.size()));
    ASSERT_TRUE(lPort.WaitForCommands(1));
    const sockaddr_in lHost = lPort.LastSender();

    std::vector<std::unique_ptr<Reception>> lReceptions;
    for (size_t i = 0; i < lImages.size(); ++i) {
      lReceptions.push_back(std::make_unique<Reception>(kStrayImageSize));
      lReceptions.back()->Start(lLink);
    }
    for (const TestStream& lImage : lImages) {
      for (uint32_t i = 0; i < lImage.GetPacketCount(); ++i) {
        for (const Inserted& lInserted : lCase.mInserted) {
          if (lInserted.mImage == lImage.mImageId && lInserted.mBefore == i)
            lPort.SendTo(lInserted.mDatagram, lHost);
        }
        lPort.SendTo(lImage.Packet(i), lHost);
      }
    }
    for (size_t i = 0; i < lImages.size(); ++i) {
      SCOPED_TRACE("image " + std::to_string(lImages[i].mImageId));
      Reception& lReception = *lReceptions[i];
      ASSERT_EQ(QV_RESULT_OK, lReception.Result());
      EXPECT_EQ(kStrayImageSize, lReception.mRecord.Size);
      EXPECT_EQ(lImages[i].mImageId, lReception.mRecord.ImageID);
      EXPECT_TRUE(lImages[i].mImage == lReception.mBuffer);
    }
    // Nothing was asked in the stray datagram's packet size (a request's check word is the packet's
    // offset in that size plus the image id).
    for (const Bytes& lDatagram : lPort.Stop()) {
      if (!AsksForAResend(lDatagram) || GetLE32(&lDatagram[10]) != 3) continue;
      EXPECT_NE(GetLE16(&lDatagram[8]) * 4233u + 3, GetLE32(&lDatagram[14]))
          << "packet " << GetLE16(&lDatagram[8]) << " of image 3 asked for in the stray's packet size";
    }
  }
}
