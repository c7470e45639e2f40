// The conformance driver's controls at the record level, through driver handles: the codes that only
// the performance driver answers, each driver's reading of a time-out record, handles sharing one
// device connection, ICMP messages, the register dump, the engine connection with its datagrams and
// limits, and the bandwidth arithmetic.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "links/CmdLinkDrv.h"
#include "DriverIoctl.h"
#include "EngineSendData.h"
#include "links/LinkDrv.h"
#include "LittleEndian.h"
#include "QvSimulatedDevice.h"
#include "conformance_driver.h"
#include "device_parameters.h"
#include "qvp/driver.h"
#include "qvp/last_error.h"
#include "qvp/token.h"

namespace dp = device_parameter;

namespace {

// One request's outcome: the status (success or the failure's word) and the bytes returned.
struct ControlOutcome {
  uint32_t mStatus;
  uint32_t mBytes;
};

ControlOutcome CallControl(qvp::DriverFile& aFile, uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut = nullptr,
             uint32_t aOutSize = 0) {
  uint32_t lBytes = 0;
  bool lDone = aFile.IoControl(aCode, aIn, aInSize, aOut, aOutSize, &lBytes);
  return {lDone ? QV_STATUS_SUCCESS : qvp::LastError(), lBytes};
}

// A performance driver in front of nothing: these controls need no device.
class PerformanceDriver {
 public:
  PerformanceDriver(const char* aName, const char* aHost) : mName(aName) {
    ConformanceDriver::Adapter lAdapter;
    lAdapter.mHostAddress = aHost;
    mDriver = ConformanceDriver::PublishPerformance(aName, lAdapter);
  }
  ~PerformanceDriver() { mDriver->Withdraw(); }
  std::unique_ptr<qvp::DriverFile> Open() { return qvp::DriverFile::Open(mName); }
  ConformanceDriver* operator->() { return mDriver.get(); }

 private:
  std::string mName;
  std::shared_ptr<ConformanceDriver> mDriver;
};

// A UDP socket on a loopback address; -1 when it cannot be had.
int BoundSocket(const char* aAddress) {
  int lSocket = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in lHost = {};
  lHost.sin_family = AF_INET;
  inet_pton(AF_INET, aAddress, &lHost.sin_addr);
  if (lSocket < 0 || bind(lSocket, reinterpret_cast<sockaddr*>(&lHost), sizeof(lHost)) != 0) return -1;
  return lSocket;
}

uint16_t PortOf(int aSocket) {
  sockaddr_in lHost = {};
  socklen_t lLength = sizeof(lHost);
  getsockname(aSocket, reinterpret_cast<sockaddr*>(&lHost), &lLength);
  return ntohs(lHost.sin_port);
}

std::vector<uint8_t> EngineConnectRecord(uint16_t aCommand, uint16_t aData, uint16_t aInterrupt) {
  std::vector<uint8_t> lRecord(IoctlEngineConnectInput::SIZE);
  IoctlEngineConnectInput{aCommand, aData, aInterrupt}.Encode(lRecord.data());
  return lRecord;
}

}  // namespace

TEST(DriverControls, CodesOfThePerformanceDriverAloneAndUnknownCodes) {
  ConformanceDriver::Adapter lAdapter;
  lAdapter.mHostAddress = "127.16.3.1";
  auto lFilter = ConformanceDriver::PublishFilter(3, lAdapter);
  PerformanceDriver lPerformance("FastNicDeviceControls0", "127.16.3.1");
  std::unique_ptr<qvp::DriverFile> lFilterFile = qvp::DriverFile::Open(LinkDrv::FilterDeviceName(3).c_str());
  std::unique_ptr<qvp::DriverFile> lFile = lPerformance.Open();
  ASSERT_NE(nullptr, lFilterFile);
  ASSERT_NE(nullptr, lFile);
  uint8_t lIn[128] = {};
  uint8_t lOut[128] = {};

  // Each with a record long enough for the performance driver: the filter answers none of them.
  const uint32_t lOwn[] = {IoctlReadToHighMem,  IoctlGetICMPPacket,         IoctlDumpRegisters,
                           IoctlEngineConnect,  IoctlEnginePacketReceive,   IoctlEnginePacketSend,
                           IoctlEngineSendData, IoctlEngineSetMaxBandwidth, IoctlEngineAbort};
  for (uint32_t lCode : lOwn) {
    ControlOutcome lOutcome = CallControl(*lFilterFile, lCode, lIn, sizeof(lIn), lOut, sizeof(lOut));
    EXPECT_EQ(QV_STATUS_NOT_IMPLEMENTED, lOutcome.mStatus) << std::hex << lCode;
    EXPECT_EQ(0u, lOutcome.mBytes);
  }
  // An unused function number, and a known function with another transfer method.
  for (uint32_t lCode : {DriverIoctlCode(0x816), IoctlDeviceInfo | METHOD_OUT_DIRECT}) {
    EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, CallControl(*lFile, lCode, lIn, sizeof(lIn), lOut, sizeof(lOut)).mStatus)
        << std::hex << lCode;
    EXPECT_EQ(QV_STATUS_NOT_IMPLEMENTED,
              CallControl(*lFilterFile, lCode, lIn, sizeof(lIn), lOut, sizeof(lOut)).mStatus)
        << std::hex << lCode;
  }
  lFilterFile->Close();
  lFilter->Withdraw();
}

// One time-out record read by each driver: the filter takes only the first-packet and request words,
// with -3 as the maximum and a request time-out of 0; the performance driver refuses both.
TEST(DriverControls, TimeoutRecordReadByEachDriver) {
  ConformanceDriver::Adapter lAdapter;
  lAdapter.mHostAddress = "127.16.3.1";
  auto lFilter = ConformanceDriver::PublishFilter(4, lAdapter);
  PerformanceDriver lPerformance("FastNicDeviceControls4", "127.16.3.1");
  std::unique_ptr<qvp::DriverFile> lFilterFile = qvp::DriverFile::Open(LinkDrv::FilterDeviceName(4).c_str());
  std::unique_ptr<qvp::DriverFile> lFile = lPerformance.Open();
  ASSERT_NE(nullptr, lFilterFile);
  ASSERT_NE(nullptr, lFile);
  IoctlSetTimeoutInput lInput;
  lInput.mAnswerTimeout = 5000;
  lInput.mFirstPacketTimeout = -3;
  lInput.mPacketTimeout = 0;
  lInput.mRequestTimeout = 0;
  uint8_t lRecord[IoctlSetTimeoutInput::SIZE];
  const uint32_t lSize = lInput.Encode(lRecord, false);

  EXPECT_EQ(QV_STATUS_SUCCESS, CallControl(*lFilterFile, IoctlSetTimeout, lRecord, lSize).mStatus);
  DriverTimeouts lFiltered = lFilter->SoleTimeouts();
  EXPECT_EQ(1000u, lFiltered.mAnswerTimeout);
  EXPECT_EQ(600000000u, lFiltered.mFirstPacketTimeout);
  EXPECT_EQ(500u, lFiltered.mPacketTimeout);
  EXPECT_EQ(0u, lFiltered.mRequestTimeout);

  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, CallControl(*lFile, IoctlSetTimeout, lRecord, lSize).mStatus);
  DriverTimeouts lPerformed = lPerformance->SoleTimeouts();
  EXPECT_EQ(5000u, lPerformed.mAnswerTimeout);
  EXPECT_EQ(0u, lPerformed.mFirstPacketTimeout);
  EXPECT_EQ(0u, lPerformed.mPacketTimeout);
  EXPECT_EQ(60000u, lPerformed.mRequestTimeout);
  lFilterFile->Close();
  lFilter->Withdraw();
}

// Handles that connect to one device share the first one's connection, up to four, while sharing is on;
// the connection outlives the handle that made it.
TEST(DriverControls, HandlesShareOneDeviceConnection) {
  QvSimulatedDevice lDevice("127.16.3.12");
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  ConformanceDriver::Adapter lAdapter;
  lAdapter.mMAC = {0x02, 0x16, 0, 0, 0, 0x31};
  lAdapter.mHostAddress = "127.16.3.11";
  lAdapter.mBroadcastAddress = "127.16.3.12";
  auto lDriver = ConformanceDriver::PublishPerformance("FastNicDeviceShared", lAdapter);
  const QvAdapterID lID(0x02, 0x16, 0, 0, 0, 0x31);
  DeviceParameters lParameters;
  lParameters.Set(dp::ANSWER_TIMEOUT, 200);
  uint8_t lConnect[IoctlConnectInput::SIZE];
  CmdLinkDrv::BuildConnectRecord("[127.16.3.12]", lParameters, lConnect);

  CmdLinkDrv lFirst(lParameters);
  CmdLinkDrv lSecond(lParameters);
  lFirst.Connect(lID, "[127.16.3.12]");
  lSecond.Connect(lID, "[127.16.3.12]");
  lFirst.WriteRegister(0x1000, 0x5A5A5A5A, 0);
  uint32_t lValue = 0;
  lSecond.ReadRegisters(0x1000, &lValue, 1, 0);
  EXPECT_EQ(0x5A5A5A5Au, lValue);

  // The output record says so; a fifth handle finds no place.
  std::vector<std::unique_ptr<qvp::DriverFile>> lMore;
  for (uint32_t lHandle = 3; lHandle <= 5; ++lHandle) {
    lMore.push_back(qvp::DriverFile::Open("FastNicDeviceShared"));
    uint8_t lShared[IoctlConnectOutput::SIZE] = {};
    ControlOutcome lOutcome =
        CallControl(*lMore.back(), IoctlConnect, lConnect, sizeof(lConnect), lShared, sizeof(lShared));
    if (lHandle <= ConformanceDriver::CONNECTION_USERS) {
      EXPECT_EQ(QV_STATUS_SUCCESS, lOutcome.mStatus) << lHandle;
      EXPECT_EQ(4u, lOutcome.mBytes);
      EXPECT_EQ(1u, GetLE32(lShared)) << "shared";
    } else {
      EXPECT_EQ(QV_STATUS_NO_MORE_CONTEXT, lOutcome.mStatus);
    }
  }
  // A handle that shares checks the address it is given against the connection's.
  uint8_t lOther[IoctlConnectInput::SIZE];
  CmdLinkDrv::BuildConnectRecord("[127.16.3.13]", lParameters, lOther);
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, CallControl(*lMore[0], IoctlConnect, lOther, sizeof(lOther)).mStatus);

  // The first handle goes; the connection stays with the others.
  lFirst.Disconnect();
  lValue = 0;
  lSecond.ReadRegisters(0x1000, &lValue, 1, 0);
  EXPECT_EQ(0x5A5A5A5Au, lValue);

  // Without sharing, a handle for a device that is connected already is refused.
  lDriver->EnableDeviceSharing(false);
  std::unique_ptr<qvp::DriverFile> lRefused = qvp::DriverFile::Open("FastNicDeviceShared");
  EXPECT_EQ(QV_STATUS_ALREADY_IN_USE, CallControl(*lRefused, IoctlConnect, lConnect, sizeof(lConnect)).mStatus);
  lSecond.Disconnect();
  lMore.clear();
  lRefused.reset();
  lDriver->Withdraw();
}

TEST(DriverControls, ICMPMessagesInOrderAndTheRegisterDump) {
  PerformanceDriver lDriver("FastNicDeviceControls1", "127.16.3.1");
  std::unique_ptr<qvp::DriverFile> lFile = lDriver.Open();
  ASSERT_NE(nullptr, lFile);

  uint8_t lOut[64] = {};
  EXPECT_EQ(QV_STATUS_TIMEOUT, CallControl(*lFile, IoctlGetICMPPacket, nullptr, 0, lOut, sizeof(lOut)).mStatus);
  std::vector<uint8_t> lUnreachable(36);
  for (size_t i = 0; i < lUnreachable.size(); ++i) lUnreachable[i] = uint8_t(i);
  lUnreachable[0] = 3;  // destination unreachable
  lDriver->ReceiveICMP(lUnreachable);
  lDriver->ReceiveICMP({0, 0, 0x12, 0x34});  // an echo reply
  ControlOutcome lFirst = CallControl(*lFile, IoctlGetICMPPacket, nullptr, 0, lOut, 16);
  EXPECT_EQ(QV_STATUS_SUCCESS, lFirst.mStatus);
  EXPECT_EQ(16u, lFirst.mBytes) << "cut to the output";
  EXPECT_EQ(0, memcmp(lOut, lUnreachable.data(), 16));
  ControlOutcome lSecond = CallControl(*lFile, IoctlGetICMPPacket, nullptr, 0, lOut, sizeof(lOut));
  EXPECT_EQ(QV_STATUS_SUCCESS, lSecond.mStatus);
  EXPECT_EQ(4u, lSecond.mBytes);
  EXPECT_EQ(0x34, lOut[3]);
  EXPECT_EQ(QV_STATUS_TIMEOUT, CallControl(*lFile, IoctlGetICMPPacket, nullptr, 0, lOut, sizeof(lOut)).mStatus);

  lDriver->SetRegister(0x2000, 0x11223344);
  lDriver->SetRegister(0x2004, 0x55667788);
  lDriver->SetRegister(0x2008, 0x99AABBCC);
  ControlOutcome lTooShort = CallControl(*lFile, IoctlDumpRegisters, nullptr, 0, lOut, 3);
  EXPECT_EQ(QV_STATUS_SUCCESS, lTooShort.mStatus);
  EXPECT_EQ(0u, lTooShort.mBytes);
  memset(lOut, 0xEE, sizeof(lOut));
  ControlOutcome lTwo = CallControl(*lFile, IoctlDumpRegisters, nullptr, 0, lOut, 10);
  EXPECT_EQ(QV_STATUS_SUCCESS, lTwo.mStatus);
  EXPECT_EQ(8u, lTwo.mBytes) << "whole registers only";
  EXPECT_EQ(0x11223344u, GetLE32(lOut));
  EXPECT_EQ(0x55667788u, GetLE32(lOut + 4));
  EXPECT_EQ(0xEE, lOut[8]) << "the odd bytes are not returned";
  // A buffer longer than the register window: the window's registers, the length reported.
  std::vector<uint8_t> lLarge(ConformanceDriver::REGISTER_WINDOW_SIZE + 7, 0xEE);
  ControlOutcome lAll = CallControl(*lFile, IoctlDumpRegisters, nullptr, 0, lLarge.data(), uint32_t(lLarge.size()));
  EXPECT_EQ(QV_STATUS_SUCCESS, lAll.mStatus);
  EXPECT_EQ(ConformanceDriver::REGISTER_WINDOW_SIZE + 4, lAll.mBytes);
  EXPECT_EQ(0x99AABBCCu, GetLE32(lLarge.data() + 8));
  const uint32_t lLastRegister =
      ConformanceDriver::REGISTER_WINDOW_SIZE - ConformanceDriver::REGISTER_DUMP_START - 4;
  EXPECT_EQ(0u, GetLE32(lLarge.data() + lLastRegister));
}

TEST(DriverControls, EngineConnectionDatagramsAndItsLimits) {
  PerformanceDriver lDriver("FastNicDeviceControls2", "127.16.3.1");
  std::unique_ptr<qvp::DriverFile> lFile = lDriver.Open();
  ASSERT_NE(nullptr, lFile);
  int lPeer = BoundSocket("127.16.3.2");
  ASSERT_GE(lPeer, 0);

  uint8_t lBuffer[64] = {};
  qvp::ScopedToken lBufferToken(lBuffer, sizeof(lBuffer));
  uint8_t lPacket[IoctlEnginePacket::SIZE];
  uint8_t lAnswer[IoctlEnginePacket::SIZE];
  IoctlEnginePacket lReceive;
  lReceive.mWord0 = lBufferToken.Get();
  lReceive.mWord1 = sizeof(lBuffer);
  lReceive.mWord2 = 1000;
  lReceive.Encode(lPacket);

  // Nothing of the engine works before its connection.
  EXPECT_EQ(
      QV_STATUS_NOT_CONNECTED,
      CallControl(*lFile, IoctlEnginePacketReceive, lPacket, sizeof(lPacket), lAnswer, sizeof(lAnswer)).mStatus);
  EXPECT_EQ(QV_STATUS_NOT_CONNECTED, CallControl(*lFile, IoctlEnginePacketSend, lPacket, sizeof(lPacket)).mStatus);
  EXPECT_EQ(QV_STATUS_NOT_CONNECTED, CallControl(*lFile, IoctlEngineAbort, nullptr, 0).mStatus);
  uint8_t lSendData[IoctlEngineSendDataInput::SIZE] = {};
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT,
            CallControl(*lFile, IoctlEngineSendData, lSendData, sizeof(lSendData) - 1).mStatus);
  EXPECT_EQ(QV_STATUS_NOT_CONNECTED, CallControl(*lFile, IoctlEngineSendData, lSendData, sizeof(lSendData)).mStatus);

  std::vector<uint8_t> lConnect = EngineConnectRecord(20200, 20202, 20201);
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, CallControl(*lFile, IoctlEngineConnect, lConnect.data(), 31).mStatus);
  ASSERT_EQ(QV_STATUS_SUCCESS, CallControl(*lFile, IoctlEngineConnect, lConnect.data(), 32).mStatus);
  EXPECT_EQ(QV_STATUS_ALREADY_IN_USE, CallControl(*lFile, IoctlEngineConnect, lConnect.data(), 32).mStatus);
  EXPECT_EQ(QV_STATUS_SUCCESS, CallControl(*lFile, IoctlEngineAbort, nullptr, 0).mStatus);

  // A datagram to the engine's command port: its size, sender and local port in the record, the rest of
  // the record as it went in.
  sockaddr_in lEngine = {};
  lEngine.sin_family = AF_INET;
  lEngine.sin_port = htons(20200);
  inet_pton(AF_INET, "127.16.3.1", &lEngine.sin_addr);
  const char kHello[] = "hello";
  ASSERT_EQ(5, sendto(lPeer, kHello, 5, 0, reinterpret_cast<sockaddr*>(&lEngine), sizeof(lEngine)));
  lPacket[20] = 0xA5;
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT,
            CallControl(*lFile, IoctlEnginePacketReceive, lPacket, sizeof(lPacket), lAnswer, 31).mStatus);
  ControlOutcome lReceived =
      CallControl(*lFile, IoctlEnginePacketReceive, lPacket, sizeof(lPacket), lAnswer, sizeof(lAnswer));
  ASSERT_EQ(QV_STATUS_SUCCESS, lReceived.mStatus);
  EXPECT_EQ(32u, lReceived.mBytes);
  EXPECT_EQ(5u, GetLE32(lAnswer));
  EXPECT_EQ(0, memcmp(lAnswer + 4, "\x7F\x10\x03\x02", 4)) << "the sender 127.16.3.2";
  EXPECT_EQ(PortOf(lPeer), GetLE16(lAnswer + 8));
  EXPECT_EQ(20200u, GetLE16(lAnswer + 10));
  EXPECT_EQ(0xA5, lAnswer[20]);
  EXPECT_EQ(0, memcmp(lBuffer, kHello, 5));
  lReceive.mWord2 = 0;
  lReceive.Encode(lPacket);
  EXPECT_EQ(
      QV_STATUS_TIMEOUT,
      CallControl(*lFile, IoctlEnginePacketReceive, lPacket, sizeof(lPacket), lAnswer, sizeof(lAnswer)).mStatus);

  // A datagram from the engine's interrupt port back to the peer; an unknown token or a payload longer
  // than a transmit buffer is refused.
  uint8_t lPayload[ConformanceDriver::TX_BUFFER_SIZE] = {'i', 'r', 'q'};
  qvp::ScopedToken lPayloadToken(lPayload, sizeof(lPayload));
  IoctlEnginePacket lSend;
  lSend.mWord0 = lPayloadToken.Get();
  lSend.mWord1 = 3;
  memcpy(&lSend.mWord2, "\x7F\x10\x03\x02", 4);
  lSend.mPort12 = PortOf(lPeer);
  lSend.mPort14 = 20201;
  lSend.Encode(lPacket);
  ASSERT_EQ(QV_STATUS_SUCCESS, CallControl(*lFile, IoctlEnginePacketSend, lPacket, sizeof(lPacket)).mStatus);
  pollfd lPoll = {lPeer, POLLIN, 0};
  ASSERT_EQ(1, poll(&lPoll, 1, 5000)) << "the datagram did not arrive";
  char lGot[8] = {};
  sockaddr_in lFrom = {};
  socklen_t lLength = sizeof(lFrom);
  EXPECT_EQ(3, recvfrom(lPeer, lGot, sizeof(lGot), 0, reinterpret_cast<sockaddr*>(&lFrom), &lLength));
  EXPECT_STREQ("irq", lGot);
  EXPECT_EQ(20201, ntohs(lFrom.sin_port));
  lSend.mWord1 = ConformanceDriver::TX_BUFFER_SIZE - IOCTL_DETECT_ANSWER_OFFSET + 1;
  lSend.Encode(lPacket);
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT,
            CallControl(*lFile, IoctlEnginePacketSend, lPacket, sizeof(lPacket)).mStatus);
  lSend.mWord1 = 3;
  lSend.mWord0 = 0xFFFFFFF0;
  lSend.Encode(lPacket);
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT,
            CallControl(*lFile, IoctlEnginePacketSend, lPacket, sizeof(lPacket)).mStatus);

  // Sixteen engine connections per adapter; a closed handle gives its place back.
  std::vector<std::unique_ptr<qvp::DriverFile>> lOthers;
  std::vector<uint8_t> lAnyPorts = EngineConnectRecord(0, 0, 0);
  for (uint32_t i = 1; i < ConformanceDriver::ENGINE_CONNECTIONS; ++i) {
    lOthers.push_back(lDriver.Open());
    ASSERT_EQ(QV_STATUS_SUCCESS, CallControl(*lOthers.back(), IoctlEngineConnect, lAnyPorts.data(), 32).mStatus)
        << i;
  }
  std::unique_ptr<qvp::DriverFile> lSeventeenth = lDriver.Open();
  EXPECT_EQ(QV_STATUS_NO_MORE_CONTEXT, CallControl(*lSeventeenth, IoctlEngineConnect, lAnyPorts.data(), 32).mStatus);
  lOthers.back()->Close();
  EXPECT_EQ(QV_STATUS_SUCCESS, CallControl(*lSeventeenth, IoctlEngineConnect, lAnyPorts.data(), 32).mStatus);
  close(lPeer);
}

// The inter-packet delay for a bandwidth and a packet size: (10^9 - rate x wire time) / rate in ns, with
// rate = bandwidth / packet size and wire time = (packet size + 52) x 828 / 100.
TEST(DriverControls, BandwidthSetsTheInterPacketDelay) {
  PerformanceDriver lDriver("FastNicDeviceControls3", "127.16.3.1");
  std::unique_ptr<qvp::DriverFile> lFile = lDriver.Open();
  ASSERT_NE(nullptr, lFile);
  struct Case {
    uint32_t mBandwidth;
    uint32_t mPacketSize;
    uint32_t mStatus;
    uint32_t mDelay;
  } const lCases[] = {
      {12500000, 1000, QV_STATUS_SUCCESS, 71290},  // 12500 packets of 8710 ns a second
      {125000000, 1000, QV_STATUS_SUCCESS, 0},     // above the wire's speed: no delay
      {999, 1000, QV_STATUS_INVALID_ARGUMENT, 0},  // less than a packet a second
      {1000, 0, QV_STATUS_INVALID_ARGUMENT, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, QV_STATUS_INVALID_ARGUMENT, 0},  // a packet longer than a second
      // Products that do not fit 32 bits: still above the wire's speed.
      {4000000000u, 100000000, QV_STATUS_SUCCESS, 0},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(std::to_string(c.mBandwidth) + " / " + std::to_string(c.mPacketSize));
    uint8_t lRecord[IoctlEngineSetMaxBandwidthInput::SIZE];
    IoctlEngineSetMaxBandwidthInput{c.mBandwidth, c.mPacketSize}.Encode(lRecord);
    // A delay left from before, so that a refused setting shows it changed nothing.
    uint8_t lBefore[IoctlEngineSetMaxBandwidthInput::SIZE];
    IoctlEngineSetMaxBandwidthInput{1000000, 1000}.Encode(lBefore);
    ASSERT_EQ(QV_STATUS_SUCCESS, CallControl(*lFile, IoctlEngineSetMaxBandwidth, lBefore, sizeof(lBefore)).mStatus);
    const uint32_t lOld = lDriver->InterPacketDelay();
    EXPECT_EQ(c.mStatus, CallControl(*lFile, IoctlEngineSetMaxBandwidth, lRecord, sizeof(lRecord)).mStatus);
    EXPECT_EQ(c.mStatus == QV_STATUS_SUCCESS ? c.mDelay : lOld, lDriver->InterPacketDelay());
    EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT,
              CallControl(*lFile, IoctlEngineSetMaxBandwidth, lRecord, sizeof(lRecord) - 1).mStatus);
  }
}
