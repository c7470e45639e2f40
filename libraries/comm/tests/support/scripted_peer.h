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

  explicit ScriptedPeer(Script aScript = nullptr, const char* aAddress = "127.0.0.1", uint16_t aPort = 0)
      : mScript(std::move(aScript)), mAddress(aAddress) {
    mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in lLocal = MakeAddress(aAddress, aPort);
    if (mSocket < 0 || bind(mSocket, reinterpret_cast<sockaddr*>(&lLocal), sizeof(lLocal)) != 0) {
      ADD_FAILURE() << "cannot bind the peer to " << aAddress << ": " << strerror(errno);
      return;
    }
    socklen_t lSize = sizeof(lLocal);
    getsockname(mSocket, reinterpret_cast<sockaddr*>(&lLocal), &lSize);
    mPort = ntohs(lLocal.sin_port);
    mThread = std::thread([this] { Run(); });
  }

  ~ScriptedPeer() {
    Stop();
    if (mSocket >= 0) close(mSocket);
  }

  uint16_t Port() const { return mPort; }
  // The address text the links take: "[a.b.c.d]".
  std::string AddressText() const { return "[" + mAddress + "]"; }
  bool Stopping() const { return mStop.load(); }

  // Sends one datagram to whoever sent the last one.
  void Reply(const Bytes& aDatagram) {
    sendto(mSocket, aDatagram.data(), aDatagram.size(), 0, reinterpret_cast<const sockaddr*>(&mLastSender),
           sizeof(mLastSender));
  }

  // Sends one datagram to aTo; safe from any thread.
  void SendTo(const Bytes& aDatagram, const sockaddr_in& aTo) {
    sendto(mSocket, aDatagram.data(), aDatagram.size(), 0, reinterpret_cast<const sockaddr*>(&aTo),
           sizeof(aTo));
  }

  sockaddr_in LastSender() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mLastSender;
  }

  // Waits until aCount datagrams arrived; false (and a test failure) when they did not within the bound.
  bool WaitForCommands(size_t aCount) {
    std::unique_lock<std::mutex> lLock(mMutex);
    bool lArrived = mChanged.wait_for(lLock, WAIT_BOUND, [&] { return mCommands.size() >= aCount; });
    EXPECT_TRUE(lArrived) << "the peer got " << mCommands.size() << " datagrams, expected " << aCount;
    return lArrived;
  }

  std::vector<Bytes> Commands() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mCommands;
  }

  // Ends the script, takes in what is still queued (loopback sends are queued when the send returns,
  // so this is everything sent before the call) and returns every datagram received.
  std::vector<Bytes> Stop() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
    return Commands();
  }

 private:
  static sockaddr_in MakeAddress(const char* aAddress, uint16_t aPort) {
    sockaddr_in lAddress;
    memset(&lAddress, 0, sizeof(lAddress));
    lAddress.sin_family = AF_INET;
    lAddress.sin_port = htons(aPort);
    inet_pton(AF_INET, aAddress, &lAddress.sin_addr);
    return lAddress;
  }

  // One datagram, waiting at most aTimeoutMs; false when none came.
  bool ReceiveOne(int aTimeoutMs) {
    pollfd lPoll = {mSocket, POLLIN, 0};
    if (poll(&lPoll, 1, aTimeoutMs) <= 0) return false;
    uint8_t lBuffer[2048];
    sockaddr_in lFrom;
    socklen_t lFromSize = sizeof(lFrom);
    ssize_t lLength =
        recvfrom(mSocket, lBuffer, sizeof(lBuffer), 0, reinterpret_cast<sockaddr*>(&lFrom), &lFromSize);
    if (lLength < 0) return false;
    Bytes lDatagram(lBuffer, lBuffer + lLength);
    {
      std::lock_guard<std::mutex> lLock(mMutex);
      mCommands.push_back(lDatagram);
      mLastSender = lFrom;
    }
    mChanged.notify_all();
    if (!mStop && mScript) mScript(*this, lDatagram);
    return true;
  }

  void Run() {
    while (!mStop) ReceiveOne(5);
    while (ReceiveOne(0)) {
    }
  }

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
