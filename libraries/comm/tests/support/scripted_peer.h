// A UDP peer for the link tests: bound to a loopback address, it records every datagram it receives and
// answers through a script that runs on the peer's own thread; helpers to build answers and catch failures.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QvErrorInfo.h"

using Bytes = std::vector<uint8_t>;

class ScriptedPeer {
 public:
  // Called for every datagram received before Stop; may Reply any number of times.
  using Script = std::function<void(ScriptedPeer& aPeer, const Bytes& aCommand)>;

  // Every wait of the tests on the peer ends after this long with a failure.
  static constexpr std::chrono::seconds WAIT_BOUND{10};

  explicit ScriptedPeer(Script aScript = nullptr, const char* aAddress = "127.0.0.1", uint16_t aPort = 0);

  ~ScriptedPeer();

  uint16_t Port() const;
  // The address text the links take: "[a.b.c.d]".
  std::string AddressText() const;
  bool Stopping() const;

  // Sends one datagram to whoever sent the last one.
  void Reply(const Bytes& aDatagram);

  // Sends one datagram to aTo; safe from any thread.
  void SendTo(const Bytes& aDatagram, const sockaddr_in& aTo);

  sockaddr_in LastSender();

  // Waits until aCount datagrams arrived; false (and a test failure) when they did not within the bound.
  bool WaitForCommands(size_t aCount);

  std::vector<Bytes> Commands();

  // Ends the script, takes in what is still queued (loopback sends are queued when the send returns,
  // so this is everything sent before the call) and returns every datagram received.
  std::vector<Bytes> Stop();

 private:
  static sockaddr_in MakeAddress(const char* aAddress, uint16_t aPort);

  // One datagram, waiting at most aTimeoutMs; false when none came.
  bool ReceiveOne(int aTimeoutMs);

  void Run();

  Script mScript;
  std::string mAddress;
  int mSocket = -1;
  uint16_t mPort = 0;
  std::atomic<bool> mStop{false};
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Bytes> mCommands;
  sockaddr_in mLastSender = {};
  std::thread mThread;
};

// The 16-bit little-endian field at aOffset.
inline uint16_t Field16(const Bytes& aPacket, size_t aOffset) {
  return uint16_t(aPacket[aOffset] | (aPacket[aOffset + 1] << 8));
}

// An answer to aCommand: its opcode, request identifier and address, aStatus, and aData with its size.
inline Bytes AnswerTo(const Bytes& aCommand, uint8_t aStatus, const Bytes& aData = {}) {
  Bytes lAnswer(10 + aData.size());
  std::copy(aCommand.begin(), aCommand.begin() + 10, lAnswer.begin());
  std::copy(aData.begin(), aData.end(), lAnswer.begin() + 10);
  lAnswer[1] = aStatus;
  lAnswer[4] = uint8_t(aData.size());
  lAnswer[5] = uint8_t(aData.size() >> 8);
  return lAnswer;
}

// The same answer carrying another request identifier.
inline Bytes WithRequestID(Bytes aAnswer, uint16_t aRequestID) {
  aAnswer[2] = uint8_t(aRequestID);
  aAnswer[3] = uint8_t(aRequestID >> 8);
  return aAnswer;
}

// The failure thrown by aBody; a test failure (and an empty record) when it throws nothing.
template <class Body>
QvErrorInfo FailureOf(Body aBody) {
  try {
    aBody();
  } catch (const QvErrorInfo& lError) {
    return lError;
  }
  ADD_FAILURE() << "no failure";
  return QvErrorInfo();
}

inline void ExpectFailure(const QvErrorInfo& aError, QvResult aCode, const std::string& aMessage) {
  EXPECT_EQ(aCode, aError.mResult) << aError.mMessage;
  EXPECT_EQ(aMessage, aError.mMessage);
}
