// What a failed connection leaves in the device's error record: the configuration text every caller
// knows, then the device's address and what really happened, so that a program showing only the kit's
// text (a message box, a script) still says where and why.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "DeviceParameterIDs.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "qv_test.h"
#include "scripted_peer.h"

namespace {

namespace dpc = device_parameter;

// A socket on the device's command port that takes every command and never answers.
class SilentCommandPort {
 public:
  explicit SilentCommandPort(const char* aAddress) : mSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in lAddress{};
    lAddress.sin_family = AF_INET;
    lAddress.sin_port = htons(DEVICE_PORT_COMMAND);
    inet_pton(AF_INET, aAddress, &lAddress.sin_addr);
    mBound =
        mSocket >= 0 && bind(mSocket, reinterpret_cast<const sockaddr*>(&lAddress), sizeof(lAddress)) == 0;
  }
  ~SilentCommandPort() {
    if (mSocket >= 0) close(mSocket);
  }
  bool Bound() const { return mBound; }

 private:
  int mSocket;
  bool mBound = false;
};

// The record leads with what happened, with the address: not the network configuration's text, which
// names a fault the address being unreachable from this computer would be.
TEST(DeviceConnectFailure, TheRecordNamesTheAddressAndTheCause) {
  struct Case {
    const char* mWhat;
    const char* mAddress;
    bool mSilentPort;    // something takes the commands but never answers
    const char* mCause;  // what the record says
  };
  const Case kCases[] = {
      {.mWhat = "nothing on the command port",
       .mAddress = "127.19.0.60",
       .mSilentPort = false,
       .mCause = "The command to 127.19.0.60 failed: Connection refused"},
      {.mWhat = "a port that never answers",
       .mAddress = "127.19.0.61",
       .mSilentPort = true,
       .mCause = "No answer from 127.19.0.61 within 100 ms: 2 tries of 50 ms"},
  };
  for (const Case& lCase : kCases) {
    std::optional<SilentCommandPort> lPort;
    if (lCase.mSilentPort) {
      lPort.emplace(lCase.mAddress);
      ASSERT_TRUE(lPort->Bound()) << lCase.mWhat;
    }
    QvDevice lDevice;
    lDevice.SetParameter(dpc::IP_ADDRESS, ("[" + std::string(lCase.mAddress) + "]").c_str());
    lDevice.SetParameter(dpc::DEVICE_MODE, uint32_t(1));
    lDevice.SetParameter(dpc::ANSWER_TIMEOUT, uint32_t(50));
    lDevice.SetParameter(dpc::COMMAND_RETRY_COUNT, uint32_t(2));
    EXPECT_EQ(QV_RESULT_NETWORK_ERROR, lDevice.Connect(0)) << lCase.mWhat;
    EXPECT_EQ(lCase.mCause, qvtest::LastError(lDevice)) << lCase.mWhat;
    EXPECT_FALSE(lDevice.IsConnected()) << lCase.mWhat;
  }
}

// A device that answers every command, but with another request identifier, is not a silent one: the
// record says so, with the identifier it gave and the one awaited.
TEST(DeviceConnectFailure, AnswersToAnotherRequestAreSaidToBeSo) {
  ScriptedPeer lPeer(
      [](ScriptedPeer& aPeer, const Bytes& aCommand) {
        aPeer.Reply(WithRequestID(AnswerTo(aCommand, 0, {0, 0, 0, 0}), uint16_t(Field16(aCommand, 2) + 7)));
      },
      "127.19.0.62", DEVICE_PORT_COMMAND);
  QvDevice lDevice;
  lDevice.SetParameter(dpc::IP_ADDRESS, "[127.19.0.62]");
  lDevice.SetParameter(dpc::DEVICE_MODE, uint32_t(1));
  lDevice.SetParameter(dpc::ANSWER_TIMEOUT, uint32_t(50));
  lDevice.SetParameter(dpc::COMMAND_RETRY_COUNT, uint32_t(2));
  EXPECT_EQ(QV_RESULT_NETWORK_ERROR, lDevice.Connect(0));
  const std::vector<Bytes> lCommands = lPeer.Stop();
  ASSERT_FALSE(lCommands.empty());
  const uint16_t lAwaited = Field16(lCommands.front(), 2);
  EXPECT_EQ(
      "No answer from 127.19.0.62 within 100 ms: 2 tries of 50 ms; it answers with another request "
      "identifier (" +
          std::to_string(uint16_t(lAwaited + 7)) + " for " + std::to_string(lAwaited) + ")",
      qvtest::LastError(lDevice));
}

}  // namespace
