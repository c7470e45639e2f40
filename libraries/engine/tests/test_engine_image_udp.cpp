// The UDP engine's image path over loopback: the data packets of the two cutting examples as they
// arrive, resend requests answered with the resend flag (also for an image whose send has ended), injected
// faults, the multicast group of configuration word 6 (in a network namespace of its own), refused sends, the
// waiting list's limit, concurrent sends, and the simulated device's frames per grab control and its image
// size from the first answer. Every test has an address of its own (127.12.0.x).
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "EngineSendData.h"
#include "QvCommandPackets.h"
#include "QvDeviceRegisters.h"
#include "QvEngineSharedMemory.h"
#include "QvEngineUDP.h"
#include "QvEvent.h"
#include "QvSimulatedDevice.h"
#include "qv_test.h"
#include "qv_wait.h"
#include "qvp/clock.h"
#include "udp_client.h"

using qvtest::Bytes;
using qvtest::Command;
using qvtest::LE16;
using qvtest::LE32;
using qvtest::UdpClient;

namespace {

using qvtest::LastError;

// An engine serving on one address, images in packets of aPacketSize bytes.
struct ImageEngine {
  QvEngineUDP mEngine;
  ImageEngine(const char* aAddress, uint32_t aWindowMs, uint32_t aPacketSize = 1024) {
    mEngine.SetResendWindow(aWindowMs);
    mEngine.WriteRegister(REGISTER_PACKET_SIZE, aPacketSize);
    EXPECT_EQ(QV_RESULT_OK, mEngine.ConnectAddress(aAddress)) << LastError(mEngine);
  }
  ~ImageEngine() {
    if (mEngine.IsConnected()) {
      EXPECT_EQ(QV_RESULT_OK, mEngine.Disconnect());
    }
  }
};

// Byte i holds i * 7.
Bytes Image(uint32_t aSize) {
  Bytes lImage(aSize);
  for (uint32_t i = 0; i < aSize; ++i) lImage[i] = uint8_t(i * 7);
  return lImage;
}

// A data packet: the data header, image bytes aFrom..aTo of aImage, then aPadding zeros and, for the
// last packet, the trailer with the frame identifier.
Bytes DataPacket(uint8_t aFlags, uint16_t aPacketID, uint16_t aSize, uint32_t aBlockID, const Bytes& aImage,
                 uint32_t aFrom, uint32_t aTo, uint32_t aPadding = 0, int aFrameID = -1) {
  Bytes lOut = {1, aFlags};
  for (const Bytes& lField : {LE16(aPacketID), LE16(aSize), LE32(aBlockID)}) {
    lOut.insert(lOut.end(), lField.begin(), lField.end());
  }
  lOut.insert(lOut.end(), aImage.begin() + aFrom, aImage.begin() + aTo);
  lOut.insert(lOut.end(), aPadding, 0);
  if (aFrameID >= 0) {
    Bytes lTrailer = {0, 0, 0, 0, 0, 0, uint8_t(aFrameID), uint8_t(aFrameID >> 8), 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) lTrailer.insert(lTrailer.end(), {0x00, 0x00, 0xFF, 0xFF});
    lOut.insert(lOut.end(), lTrailer.begin(), lTrailer.end());
  }
  return lOut;
}

// The next datagram, which must come from the data port within the client's bound.
Bytes NextPacket(UdpClient& aClient) {
  Bytes lPacket;
  unsigned short lFrom = 0;
  if (!aClient.Receive(lPacket, &lFrom)) {
    ADD_FAILURE() << "no data packet within " << UdpClient::kWaitMs << " ms";
    return {};
  }
  EXPECT_EQ(DEVICE_PORT_DATA, lFrom);
  return lPacket;
}

uint16_t PacketID(const Bytes& aPacket) {
  return aPacket.size() >= 10 ? uint16_t(aPacket[2] | (aPacket[3] << 8)) : 0xFFFF;
}

Bytes ResendRequest(uint32_t aBlockID, uint16_t aPacketID, uint32_t aPacketSize, uint16_t aRequestID = 1) {
  Bytes lData = LE32(aBlockID);
  Bytes lCheck = LE32(aPacketID * aPacketSize + aBlockID);
  lData.insert(lData.end(), lCheck.begin(), lCheck.end());
  return Command(OPCODE_ACTION, aRequestID, 0, ACTION_RESEND_REQUEST | (uint32_t(aPacketID) << 16), lData);
}

// The event's result once it is signalled; 0xFFFFFFFF when it is not within 10 s.
QvResult Outcome(QvResultEvent& aEvent) {
  if (aEvent.QvSynchro::WaitUntilSignaled(10000) != QV_RESULT_OK) return 0xFFFFFFFF;
  return aEvent.GetResult();
}

// The same under a test clock, which moves on while the engine has not ended the image.
QvResult Outcome(QvResultEvent& aEvent, qvp::TestClock& aClock) {
  if (!qvtest::Eventually([&] {
        aClock.AdvanceMs(20);
        return aEvent.QvSynchro::WaitUntilSignaled(0u) == QV_RESULT_OK;
      })) {
    return 0xFFFFFFFF;
  }
  return aEvent.GetResult();
}

// A simulated device on aAddress that sends 64×32 images (2048 bytes) as fast as a host asks for them,
// and keeps an image for resends 20 ms only.
QvSimulatedDevice::Settings SmallImagesAt(const char* aAddress) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = aAddress;
  lSettings.mImages = true;
  lSettings.mImage.mWidth = 64;
  lSettings.mImage.mHeight = 32;
  lSettings.mImage.mFramesPerSecond = 0;
  lSettings.mResendWindowMs = 20;
  return lSettings;
}

}  // namespace

TEST(EngineImageUDP, GoldenPacketsOfTheCuttingExamples) {
  ImageEngine lServed("127.12.0.1", 20);
  UdpClient lClient("127.12.0.1");
  Bytes lImage = Image(3000);
  QvResultEvent lEvent(true, false);
  ASSERT_EQ(QV_RESULT_OK, lServed.mEngine.SendData(lImage.data(), 3000, qvtest::AddressOf("127.0.0.1"),
                                                   lClient.LocalPort(), &lEvent, nullptr, false))
      << LastError(lServed.mEngine);
  EXPECT_EQ(DataPacket(0, 0, 1024, 0, lImage, 0, 1024), NextPacket(lClient));
  EXPECT_EQ(DataPacket(0, 1, 1024, 0, lImage, 1024, 2048), NextPacket(lClient));
  // 952 image bytes, 8 padding bytes, the trailer; the size field counts image and trailer.
  EXPECT_EQ(DataPacket(2, 2, 952 + 32, 0, lImage, 2048, 3000, 8, 0), NextPacket(lClient));
  EXPECT_EQ(QV_RESULT_OK, Outcome(lEvent));

  // 2048 bytes: the last packet carries the trailer alone. The next image, the next frame.
  ASSERT_EQ(QV_RESULT_OK, lServed.mEngine.SendData(lImage.data(), 2048, qvtest::AddressOf("127.0.0.1"),
                                                   lClient.LocalPort(), &lEvent, nullptr, false));
  EXPECT_EQ(DataPacket(0, 0, 1024, 1, lImage, 0, 1024), NextPacket(lClient));
  EXPECT_EQ(DataPacket(0, 1, 1024, 1, lImage, 1024, 2048), NextPacket(lClient));
  EXPECT_EQ(DataPacket(2, 2, 32, 1, lImage, 0, 0, 0, 1), NextPacket(lClient));
  EXPECT_EQ(QV_RESULT_OK, Outcome(lEvent));
  QvEngineUDP::SendCounters lCounters = lServed.mEngine.GetSendCounters();
  EXPECT_EQ(6u, lCounters.mPackets);
  EXPECT_EQ(2u * (10 + 1024) * 2 + (10 + 952 + 8 + 32) + (10 + 32), lCounters.mBytes);
}

// The next image's id, set while serving: its packets carry it, its trailer its low 16 bits, and the
// images after it count on from there.
TEST(EngineImageUDP, TheNextImageIdNamesItsPacketsAndItsTrailer) {
  ImageEngine lServed("127.12.0.11", 20);
  UdpClient lClient("127.12.0.11");
  Bytes lImage = Image(2048);
  lServed.mEngine.SetBlockID(0x12345);
  for (uint32_t lId : {0x12345u, 0x12346u}) {
    QvResultEvent lEvent(true, false);
    ASSERT_EQ(QV_RESULT_OK, lServed.mEngine.SendData(lImage.data(), 2048, qvtest::AddressOf("127.0.0.1"),
                                                     lClient.LocalPort(), &lEvent, nullptr, false));
    EXPECT_EQ(DataPacket(0, 0, 1024, lId, lImage, 0, 1024), NextPacket(lClient));
    EXPECT_EQ(DataPacket(0, 1, 1024, lId, lImage, 1024, 2048), NextPacket(lClient));
    EXPECT_EQ(DataPacket(2, 2, 32, lId, lImage, 0, 0, 0, int(lId & 0xFFFF)), NextPacket(lClient));
    EXPECT_EQ(QV_RESULT_OK, Outcome(lEvent));
  }
}

TEST(EngineImageUDP, AResendRequestIsAnsweredWithTheResendFlag) {
  ImageEngine lServed("127.12.0.3", 60000);
  QvPacketFaults lFaults;
  lFaults.mRules.push_back({0, 1, QvPacketFaults::DROP, false});
  lServed.mEngine.SetPacketFaults(lFaults);
  UdpClient lClient("127.12.0.3");
  Bytes lImage = Image(3000);
  QvResultEvent lEvent(true, false);
  ASSERT_EQ(QV_RESULT_OK, lServed.mEngine.SendData(lImage.data(), 3000, qvtest::AddressOf("127.0.0.1"),
                                                   lClient.LocalPort(), &lEvent, nullptr, false));
  EXPECT_EQ(0, PacketID(NextPacket(lClient)));
  EXPECT_EQ(2, PacketID(NextPacket(lClient)));

  // The lost packet, asked for on the data port, comes again with the resend flag; so does the last.
  lClient.Send(DEVICE_PORT_DATA, ResendRequest(0, 1, 1024));
  EXPECT_EQ(DataPacket(4, 1, 1024, 0, lImage, 1024, 2048), NextPacket(lClient));
  lClient.Send(DEVICE_PORT_DATA, ResendRequest(0, 2, 1024, 2));
  EXPECT_EQ(DataPacket(4 | 2, 2, 952 + 32, 0, lImage, 2048, 3000, 8, 0), NextPacket(lClient));
  // The engine itself still serves the data port: a module reset there is answered.
  Bytes lAnswer = lClient.Exchange(DEVICE_PORT_DATA, Command(OPCODE_ACTION, 3, 0, ACTION_MODULE_RESET));
  EXPECT_EQ(10u, lAnswer.size());
  // The sender counts a packet after handing it to the socket, so the count may trail its arrival.
  EXPECT_TRUE(qvtest::Eventually([&] {
    QvEngineUDP::SendCounters lCounters = lServed.mEngine.GetSendCounters();
    return lCounters.mResent == 2 && lCounters.mDropped == 1;
  })) << "resent "
      << lServed.mEngine.GetSendCounters().mResent << ", dropped "
      << lServed.mEngine.GetSendCounters().mDropped;

  // The image is still in its window: disconnecting ends it as aborted.
  EXPECT_EQ(QV_RESULT_OK, lServed.mEngine.Disconnect());
  EXPECT_EQ(QV_RESULT_ABORTED, Outcome(lEvent));
}

// A receiver that asks late, once newer images have taken the running places, still gets its packet
// within the window, as it was sent, although the image's send has ended and its buffer changed.
TEST(EngineImageUDP, AnImageThatGaveWayStillAnswersWithinTheWindow) {
  ImageEngine lServed("127.12.0.10", 60000);
  QvPacketFaults lFaults;
  lFaults.mRules.push_back({0, 1, QvPacketFaults::DROP, false});
  lServed.mEngine.SetPacketFaults(lFaults);
  UdpClient lClient("127.12.0.10");
  const Bytes lSent = Image(3000);
  Bytes lImages[4] = {lSent, lSent, lSent, lSent};
  QvResultEvent lEvents[4] = {{true, false}, {true, false}, {true, false}, {true, false}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(QV_RESULT_OK, lServed.mEngine.SendData(lImages[i].data(), 3000, qvtest::AddressOf("127.0.0.1"),
                                                     lClient.LocalPort(), &lEvents[i], nullptr, false))
        << LastError(lServed.mEngine);
  }
  // Three run at most: the first, all its packets out, gives its place to the fourth and ends.
  EXPECT_EQ(QV_RESULT_OK, Outcome(lEvents[0]));
  for (int i = 0; i < 2 + 3 * 3; ++i) NextPacket(lClient);
  std::fill(lImages[0].begin(), lImages[0].end(), 0);

  lClient.Send(DEVICE_PORT_DATA, ResendRequest(0, 1, 1024));
  EXPECT_EQ(DataPacket(4, 1, 1024, 0, lSent, 1024, 2048), NextPacket(lClient));
  EXPECT_TRUE(qvtest::Eventually([&] { return lServed.mEngine.GetSendCounters().mResent == 1; }))
      << "resent " << lServed.mEngine.GetSendCounters().mResent;
  EXPECT_EQ(QV_RESULT_OK, lServed.mEngine.Disconnect());
}

TEST(EngineImageUDP, ChosenAndRandomFaults) {
  // The delayed packet leaves when the test clock has moved on, however busy the machine.
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  ImageEngine lServed("127.12.0.4", 20);
  QvPacketFaults lFaults;
  lFaults.mDelay_ms = 300;
  lFaults.mRules = {{0, 3, QvPacketFaults::DUPLICATE, false},
                    {0, 5, QvPacketFaults::REORDER, false},
                    {0, 8, QvPacketFaults::DELAY, false}};
  lServed.mEngine.SetPacketFaults(lFaults);
  UdpClient lClient("127.12.0.4");
  lClient.SetReceiveBuffer(1 << 20);
  Bytes lImage = Image(9 * 1024 + 512);
  QvResultEvent lEvent(true, false);
  ASSERT_EQ(QV_RESULT_OK,
            lServed.mEngine.SendData(lImage.data(), uint32_t(lImage.size()), qvtest::AddressOf("127.0.0.1"),
                                     lClient.LocalPort(), &lEvent, nullptr, false));
  std::vector<uint16_t> lOrder;
  for (int i = 0; i < 10; ++i) lOrder.push_back(PacketID(NextPacket(lClient)));
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 3, 3, 4, 6, 5, 7, 9}), lOrder);
  lClock.AdvanceMs(300);
  EXPECT_EQ(8, PacketID(NextPacket(lClient)));
  EXPECT_EQ(QV_RESULT_OK, Outcome(lEvent, lClock));

  // Half the packets dropped at random: what arrives and what was dropped make up the image.
  lFaults = QvPacketFaults();
  lFaults.mDropFraction = 0.5;
  lFaults.mSeed = 7;
  lServed.mEngine.SetPacketFaults(lFaults);
  QvEngineUDP::SendCounters lBefore = lServed.mEngine.GetSendCounters();
  ASSERT_EQ(QV_RESULT_OK,
            lServed.mEngine.SendData(lImage.data(), uint32_t(lImage.size()), qvtest::AddressOf("127.0.0.1"),
                                     lClient.LocalPort(), &lEvent, nullptr, false));
  ASSERT_EQ(QV_RESULT_OK, Outcome(lEvent, lClock));
  QvEngineUDP::SendCounters lAfter = lServed.mEngine.GetSendCounters();
  uint64_t lDropped = lAfter.mDropped - lBefore.mDropped;
  EXPECT_GT(lDropped, 0u);
  EXPECT_LT(lDropped, 10u);
  EXPECT_EQ(10u, lAfter.mPackets - lBefore.mPackets + lDropped);
  for (uint64_t i = 0; i < 10 - lDropped; ++i) NextPacket(lClient);
}

// Configuration word 6 = 0x0102 sends to the group 224.64.2.1, port 258, whatever the caller gives.
// Runs in a network namespace of its own whose loopback interface carries multicast (root only).
TEST(EngineImageUDP, MulticastGroupOfConfigurationWord6) {
  std::string lSkip;
  std::thread lThread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      lSkip = std::string("no network namespace: ") + strerror(errno);
      return;
    }
    int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lRequest = {};
    strcpy(lRequest.ifr_name, "lo");
    bool lUp = ioctl(lSocket, SIOCGIFFLAGS, &lRequest) == 0;
    lRequest.ifr_flags |= IFF_UP | IFF_MULTICAST;
    lUp = lUp && ioctl(lSocket, SIOCSIFFLAGS, &lRequest) == 0;
    rtentry lRoute = {};
    auto lSet = [](sockaddr* aTarget, const char* aAddress) {
      sockaddr_in lAddress = {};
      lAddress.sin_family = AF_INET;
      lAddress.sin_addr.s_addr = qvtest::AddressOf(aAddress);
      memcpy(aTarget, &lAddress, sizeof(lAddress));
    };
    lSet(&lRoute.rt_dst, "224.0.0.0");
    lSet(&lRoute.rt_genmask, "240.0.0.0");
    lRoute.rt_flags = RTF_UP;
    char lDevice[] = "lo";
    lRoute.rt_dev = lDevice;
    bool lRouted = lUp && ioctl(lSocket, SIOCADDRT, &lRoute) == 0;
    int lError = errno;
    close(lSocket);
    if (!lRouted) {
      lSkip = std::string("no multicast route in the namespace: ") + strerror(lError);
      return;
    }

    // A member of the group on port 258 that learns each datagram's destination address.
    int lMember = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in lLocal = {};
    lLocal.sin_family = AF_INET;
    lLocal.sin_port = htons(258);
    ASSERT_EQ(0, bind(lMember, reinterpret_cast<sockaddr*>(&lLocal), sizeof(lLocal)));
    ip_mreq lMembership = {};
    lMembership.imr_multiaddr.s_addr = qvtest::AddressOf("224.64.2.1");
    lMembership.imr_interface.s_addr = qvtest::AddressOf("127.0.0.1");
    ASSERT_EQ(0, setsockopt(lMember, IPPROTO_IP, IP_ADD_MEMBERSHIP, &lMembership, sizeof(lMembership)));
    int lOn = 1;
    setsockopt(lMember, IPPROTO_IP, IP_PKTINFO, &lOn, sizeof(lOn));

    ImageEngine lServed("127.0.0.1", 20);
    lServed.mEngine.WriteConfig(CONFIG_MULTICAST_GROUP, (unsigned short)0x0102);
    Bytes lImage = Image(64);
    QvResultEvent lEvent(true, false);
    ASSERT_EQ(QV_RESULT_OK, lServed.mEngine.SendData(lImage.data(), 64, qvtest::AddressOf("127.0.0.1"), 9999,
                                                     &lEvent, nullptr, false));
    pollfd lPoll = {lMember, POLLIN, 0};
    ASSERT_EQ(1, poll(&lPoll, 1, UdpClient::kWaitMs)) << "nothing arrived at the group within 5 s";
    uint8_t lData[2048];
    char lControl[256];
    iovec lPart = {lData, sizeof(lData)};
    msghdr lMessage = {};
    lMessage.msg_iov = &lPart;
    lMessage.msg_iovlen = 1;
    lMessage.msg_control = lControl;
    lMessage.msg_controllen = sizeof(lControl);
    ssize_t lSize = recvmsg(lMember, &lMessage, 0);
    ASSERT_GT(lSize, 0);
    uint32_t lDestination = 0;
    for (cmsghdr* lHeader = CMSG_FIRSTHDR(&lMessage); lHeader != nullptr;
         lHeader = CMSG_NXTHDR(&lMessage, lHeader)) {
      if (lHeader->cmsg_level == IPPROTO_IP && lHeader->cmsg_type == IP_PKTINFO) {
        lDestination = reinterpret_cast<in_pktinfo*>(CMSG_DATA(lHeader))->ipi_addr.s_addr;
      }
    }
    EXPECT_EQ(qvtest::AddressOf("224.64.2.1"), lDestination);
    EXPECT_EQ(DataPacket(2, 0, 64 + 32, 0, lImage, 0, 64, 0, 0), Bytes(lData, lData + lSize));
    EXPECT_EQ(QV_RESULT_OK, Outcome(lEvent));
    close(lMember);
  });
  lThread.join();
  if (!lSkip.empty()) GTEST_SKIP() << lSkip;
}

TEST(EngineImageUDP, RefusedSendsAreSignalledToo) {
  QvEngineUDP lEngine;
  Bytes lImage = Image(4096);
  QvResultEvent lEvent(true, false);
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lEngine.SendData(lImage.data(), 4096, 0, 1, &lEvent, nullptr, false));
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, Outcome(lEvent));

  ImageEngine lServed("127.12.0.6", 20, 1000);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            lServed.mEngine.SendData(lImage.data(), 4096, qvtest::AddressOf("127.0.0.1"), 1, &lEvent, nullptr,
                                     false));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, Outcome(lEvent));
  // 65536 packets of 32 bytes: refused, never cut short.
  lServed.mEngine.WriteRegister(REGISTER_PACKET_SIZE, 32u);
  Bytes lLarge(65536u * 32);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            lServed.mEngine.SendData(lLarge.data(), uint32_t(lLarge.size()), qvtest::AddressOf("127.0.0.1"),
                                     1, &lEvent, nullptr, false));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, Outcome(lEvent));
  EXPECT_EQ(0u, lServed.mEngine.GetSendCounters().mPackets);
}

TEST(EngineImageUDP, AtMostThreeSendsWait) {
  ImageEngine lServed("127.12.0.7", 20);
  // Slow enough that no image is done while the test queues them.
  ASSERT_EQ(QV_RESULT_OK, lServed.mEngine.SetMaximumBandwidth(100000));
  UdpClient lClient("127.12.0.7");
  Bytes lImage = Image(1 << 20);
  QvResultEvent lEvents[7] = {{true, false}, {true, false}, {true, false}, {true, false},
                              {true, false}, {true, false}, {true, false}};
  // Three run and three wait: the seventh is refused at once.
  for (int i = 0; i < 7; ++i) {
    QvResult lResult =
        lServed.mEngine.SendData(lImage.data(), uint32_t(lImage.size()), qvtest::AddressOf("127.0.0.1"),
                                 lClient.LocalPort(), &lEvents[i], nullptr, false);
    EXPECT_EQ(i < 6 ? QV_RESULT_OK : QV_RESULT_OVERFLOW, lResult) << i;
  }
  EXPECT_EQ(QV_RESULT_OVERFLOW, Outcome(lEvents[6]));
  EXPECT_EQ("Three images are already waiting to be sent", LastError(lServed.mEngine));
  EXPECT_EQ(QV_RESULT_OK, lServed.mEngine.Disconnect());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(QV_RESULT_ABORTED, Outcome(lEvents[i])) << i;
}

TEST(EngineImageUDP, AConcurrentSendFollowsTheWrittenBytes) {
  ImageEngine lServed("127.12.0.8", 20);
  UdpClient lClient("127.12.0.8");
  Bytes lImage = Image(3000);
  QvEngineSharedMemory lMemory;
  QvResultEvent lEvent(true, false);
  lMemory.SetConcurrentSize(1024);
  ASSERT_EQ(QV_RESULT_OK, lServed.mEngine.SendData(lImage.data(), 3000, qvtest::AddressOf("127.0.0.1"),
                                                   lClient.LocalPort(), &lEvent, &lMemory, true));
  EXPECT_EQ(0, PacketID(NextPacket(lClient)));
  lMemory.SetConcurrentSize(3000);
  EXPECT_EQ(1, PacketID(NextPacket(lClient)));
  EXPECT_EQ(2, PacketID(NextPacket(lClient)));
  EXPECT_EQ(QV_RESULT_OK, Outcome(lEvent));
  SendStatusBlock lStatus(static_cast<std::atomic<uint32_t>*>(lMemory.GetInternal()));
  EXPECT_EQ(3u, lStatus.Get16(SendStatusBlock::OFFSET_PACKET_COUNT));
  EXPECT_EQ(3u, lStatus.Get16(SendStatusBlock::OFFSET_PACKETS_SENT));
  EXPECT_EQ(0u, lStatus.Get32(SendStatusBlock::OFFSET_RESULT));
  EXPECT_EQ(2u, lStatus.Get16(SendStatusBlock::OFFSET_STATE));
}

TEST(EngineImageUDP, TheSimulatedDeviceSendsWhatGrabControlAsksFor) {
  QvSimulatedDevice lDevice(SmallImagesAt("127.12.0.5"));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult()) << LastError(lDevice.GetEngine());
  UdpClient lClient("127.12.0.5");

  // Two frames of 2048 bytes: packets of 1440 and 608 bytes (with the trailer's 32).
  lClient.Send(DEVICE_PORT_DATA, Command(OPCODE_ACTION, 1, 4, ACTION_GRAB_CONTROL, LE32(2)));
  for (uint32_t lFrame = 0; lFrame < 2; ++lFrame) {
    Bytes lFirst = NextPacket(lClient);
    ASSERT_EQ(1450u, lFirst.size());
    EXPECT_EQ(LE32(lFrame), Bytes(lFirst.begin() + 6, lFirst.begin() + 10));
    EXPECT_EQ(LE32(lFrame), Bytes(lFirst.begin() + 10, lFirst.begin() + 14)) << "the frame counter";
    Bytes lLast = NextPacket(lClient);
    ASSERT_EQ(10u + 608 + 32, lLast.size());
    EXPECT_EQ(2, lLast[1]);
  }
  // One more: had a third been sent meanwhile, its counter would show it.
  lClient.Send(DEVICE_PORT_DATA, Command(OPCODE_ACTION, 2, 4, ACTION_GRAB_CONTROL, LE32(1)));
  Bytes lThird = NextPacket(lClient);
  ASSERT_GE(lThird.size(), 14u);
  EXPECT_EQ(LE32(2), Bytes(lThird.begin() + 10, lThird.begin() + 14));
  EXPECT_EQ(QV_RESULT_OK, lDevice.Stop());
}

// The image size is in place before the device answers anyone: a host that reads register 12 from
// before the sockets open gets the configured size in the very first answer, and so does a read right
// after the start.
TEST(EngineImageUDP, TheSimulatedDeviceAnswersWithItsImageSizeFromTheFirstRead) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.12.0.9";
  lSettings.mImages = true;
  lSettings.mImage.mWidth = 320;
  lSettings.mImage.mHeight = 240;
  lSettings.mImage.mBytesPerPixel = 2;
  const Bytes kRead = Command(OPCODE_READ_REGISTERS, 1, 4, 12);
  const Bytes kConfigured = LE32(320 * 240 * 2);

  UdpClient lEarly("127.12.0.9");
  Bytes lFirst;
  bool lAnswered = false;
  std::thread lReader([&] {
    lAnswered = qvtest::Eventually([&] {
      lEarly.Send(DEVICE_PORT_COMMAND, kRead);
      return lEarly.Receive(lFirst, nullptr, 0);
    });
  });
  QvSimulatedDevice lDevice(lSettings);
  lReader.join();
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult()) << LastError(lDevice.GetEngine());
  ASSERT_TRUE(lAnswered) << "the device never answered";
  ASSERT_EQ(14u, lFirst.size());
  EXPECT_EQ(kConfigured, Bytes(lFirst.begin() + 10, lFirst.end())) << "the first answer";

  UdpClient lAfter("127.12.0.9");
  Bytes lAnswer = lAfter.Exchange(DEVICE_PORT_COMMAND, kRead);
  ASSERT_EQ(14u, lAnswer.size());
  EXPECT_EQ(kConfigured, Bytes(lAnswer.begin() + 10, lAnswer.end())) << "right after the start";
  EXPECT_EQ(QV_RESULT_OK, lDevice.Stop());
}

// The device sends the image size a host writes, as a frame grabber takes the window it is told: a
// camera that sets a larger window than the device started with gets its frames whole, not refused.
TEST(EngineImageUDP, TheSimulatedDeviceSendsTheLargerImageAHostWrites) {
  QvSimulatedDevice lDevice(SmallImagesAt("127.12.0.12"));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult()) << LastError(lDevice.GetEngine());
  UdpClient lClient("127.12.0.12");
  // 128 x 32: twice the bytes the device started with.
  ASSERT_EQ(10u, lClient
                     .Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_WRITE_REGISTERS, 1, 8, 12,
                                                            {0x00, 0x10, 0x00, 0x00, 128, 0, 0, 0}))
                     .size());
  lClient.Send(DEVICE_PORT_DATA, Command(OPCODE_ACTION, 2, 4, ACTION_GRAB_CONTROL, LE32(2)));
  // Two frames of 4096 bytes each: packets of 1440, 1440 and 1216 bytes (the last with the trailer's 32).
  for (uint32_t lFrame = 0; lFrame < 2; ++lFrame) {
    Bytes lFirst = NextPacket(lClient);
    ASSERT_EQ(1450u, lFirst.size());
    EXPECT_EQ(LE32(lFrame), Bytes(lFirst.begin() + 10, lFirst.begin() + 14)) << "the frame counter";
    ASSERT_EQ(1450u, NextPacket(lClient).size());
    Bytes lLast = NextPacket(lClient);
    ASSERT_EQ(10u + 1216 + 32, lLast.size());
    EXPECT_EQ(2, lLast[1]);
  }
  EXPECT_EQ(QV_RESULT_OK, lDevice.Stop());
}
