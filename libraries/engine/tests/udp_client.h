// A raw UDP client for tests against a device: one socket on a loopback address, datagrams sent to a
// device port, and datagrams received with a bounded real-time wait that fails with a message.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// A command header (flags 1) followed by aData.
inline Bytes Command(uint8_t aOpcode, uint16_t aRequestID, uint16_t aDataSize, uint32_t aAddress,
                     const Bytes& aData = {}) {
  Bytes lOut(aData);
  const uint8_t lHeader[10] = {aOpcode,
                               1,
                               uint8_t(aRequestID),
                               uint8_t(aRequestID >> 8),
                               uint8_t(aDataSize),
                               uint8_t(aDataSize >> 8),
                               uint8_t(aAddress),
                               uint8_t(aAddress >> 8),
                               uint8_t(aAddress >> 16),
                               uint8_t(aAddress >> 24)};
  lOut.insert(lOut.begin(), lHeader, lHeader + 10);
  return lOut;
}

inline Bytes LE32(uint32_t aValue) {
  return {uint8_t(aValue), uint8_t(aValue >> 8), uint8_t(aValue >> 16), uint8_t(aValue >> 24)};
}

inline Bytes LE16(uint16_t aValue) { return {uint8_t(aValue), uint8_t(aValue >> 8)}; }

inline uint32_t AddressOf(const char* aText) {
  in_addr lAddress = {};
  inet_pton(AF_INET, aText, &lAddress);
  return lAddress.s_addr;
}

class UdpClient {
 public:
  // The real time a receive waits before the test fails.
  static constexpr int kWaitMs = 5000;

  explicit UdpClient(const char* aDeviceAddress, const char* aLocalAddress = "127.0.0.1")
      : mDevice(AddressOf(aDeviceAddress)) {
    mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in lLocal = {};
    lLocal.sin_family = AF_INET;
    lLocal.sin_addr.s_addr = AddressOf(aLocalAddress);
    if (mSocket < 0 || bind(mSocket, reinterpret_cast<sockaddr*>(&lLocal), sizeof(lLocal)) != 0) {
      ADD_FAILURE() << "cannot open the test's UDP socket on " << aLocalAddress;
    }
  }
  ~UdpClient() {
    if (mSocket >= 0) close(mSocket);
  }
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  // A receive buffer for image streams; root may go past the system's limit.
  void SetReceiveBuffer(int aBytes) {
    if (setsockopt(mSocket, SOL_SOCKET, SO_RCVBUFFORCE, &aBytes, sizeof(aBytes)) != 0) {
      setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &aBytes, sizeof(aBytes));
    }
  }

  unsigned short LocalPort() const {
    sockaddr_in lLocal = {};
    socklen_t lSize = sizeof(lLocal);
    getsockname(mSocket, reinterpret_cast<sockaddr*>(&lLocal), &lSize);
    return ntohs(lLocal.sin_port);
  }

  void Send(unsigned short aPort, const Bytes& aData) {
    sockaddr_in lTo = {};
    lTo.sin_family = AF_INET;
    lTo.sin_port = htons(aPort);
    lTo.sin_addr.s_addr = mDevice;
    if (sendto(mSocket, aData.data(), aData.size(), 0, reinterpret_cast<sockaddr*>(&lTo), sizeof(lTo)) !=
        ssize_t(aData.size())) {
      ADD_FAILURE() << "cannot send to port " << aPort;
    }
  }

  // The next datagram, with the port it came from; false when none came within the wait.
  bool Receive(Bytes& aData, unsigned short* aFromPort = nullptr, int aWaitMs = kWaitMs) {
    pollfd lPoll = {mSocket, POLLIN, 0};
    if (poll(&lPoll, 1, aWaitMs) != 1) return false;
    aData.resize(65536);
    sockaddr_in lFrom = {};
    socklen_t lSize = sizeof(lFrom);
    ssize_t lLength =
        recvfrom(mSocket, aData.data(), aData.size(), 0, reinterpret_cast<sockaddr*>(&lFrom), &lSize);
    if (lLength < 0) return false;
    aData.resize(size_t(lLength));
    if (aFromPort != nullptr) *aFromPort = ntohs(lFrom.sin_port);
    return true;
  }

  // Sends and returns the answer; an empty answer and a test failure when none came.
  Bytes Exchange(unsigned short aPort, const Bytes& aData, unsigned short* aFromPort = nullptr) {
    Send(aPort, aData);
    Bytes lAnswer;
    if (!Receive(lAnswer, aFromPort)) {
      ADD_FAILURE() << "no answer within " << kWaitMs << " ms on port " << aPort;
      lAnswer.clear();
    }
    return lAnswer;
  }

 private:
  int mSocket = -1;
  uint32_t mDevice;
};

}  // namespace qvtest
