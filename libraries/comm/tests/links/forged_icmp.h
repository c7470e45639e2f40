// An ICMP port-unreachable as anyone on a device's address may send it to the host, through a raw
// socket (root only): for the tests of what the links do with one about a datagram they sent and with
// one about a datagram they never sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline uint16_t InternetChecksum(const uint8_t* aData, size_t aSize) {
  uint32_t lSum = 0;
  for (size_t i = 0; i + 1 < aSize; i += 2) lSum += uint32_t(aData[i] << 8 | aData[i + 1]);
  if (aSize % 2 != 0) lSum += uint32_t(aData[aSize - 1] << 8);
  while (lSum >> 16) lSum = (lSum & 0xFFFF) + (lSum >> 16);
  return uint16_t(~lSum);
}

// An ICMP port-unreachable that aDevice sends to the host 127.0.0.1 about a datagram from the host's
// port aHostPort to the device's port aDevicePort that held aPayload. An empty text when it went; the
// reason otherwise (a raw socket needs root).
inline std::string SendPortUnreachable(const std::string& aDevice, uint16_t aDevicePort, uint16_t aHostPort,
                                       const std::vector<uint8_t>& aPayload) {
  const uint32_t lDevice = inet_addr(aDevice.c_str()), lHost = inet_addr("127.0.0.1");
  std::vector<uint8_t> lPacket(20 + 8 + 20 + 8 + aPayload.size());
  auto Header = [&](uint8_t* aAt, uint16_t aSize, uint8_t aProtocol, uint32_t aFrom, uint32_t aTo) {
    aAt[0] = 0x45;
    aAt[2] = uint8_t(aSize >> 8);
    aAt[3] = uint8_t(aSize);
    aAt[8] = 64;
    aAt[9] = aProtocol;
    memcpy(aAt + 12, &aFrom, 4);
    memcpy(aAt + 16, &aTo, 4);
    const uint16_t lSum = InternetChecksum(aAt, 20);
    aAt[10] = uint8_t(lSum >> 8);
    aAt[11] = uint8_t(lSum);
  };
  Header(lPacket.data(), uint16_t(lPacket.size()), IPPROTO_ICMP, lDevice, lHost);
  uint8_t* lIcmp = lPacket.data() + 20;
  lIcmp[0] = 3;  // destination unreachable
  lIcmp[1] = 3;  // port unreachable
  uint8_t* lQuote = lIcmp + 8;
  Header(lQuote, uint16_t(28 + aPayload.size()), IPPROTO_UDP, lHost, lDevice);
  uint8_t* lUdp = lQuote + 20;
  lUdp[0] = uint8_t(aHostPort >> 8);
  lUdp[1] = uint8_t(aHostPort);
  lUdp[2] = uint8_t(aDevicePort >> 8);
  lUdp[3] = uint8_t(aDevicePort);
  lUdp[4] = uint8_t((8 + aPayload.size()) >> 8);
  lUdp[5] = uint8_t(8 + aPayload.size());
  if (!aPayload.empty()) memcpy(lUdp + 8, aPayload.data(), aPayload.size());
  const uint16_t lSum = InternetChecksum(lIcmp, lPacket.size() - 20);
  lIcmp[2] = uint8_t(lSum >> 8);
  lIcmp[3] = uint8_t(lSum);
  const int lSocket = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (lSocket < 0) return std::string("no raw socket: ") + strerror(errno);
  sockaddr_in lTo = {};
  lTo.sin_family = AF_INET;
  lTo.sin_addr.s_addr = lHost;
  const ssize_t lSent = sendto(lSocket, lPacket.data(), lPacket.size(), 0,
                               reinterpret_cast<const sockaddr*>(&lTo), sizeof(lTo));
  const std::string lError =
      lSent == ssize_t(lPacket.size()) ? "" : std::string("not sent: ") + strerror(errno);
  close(lSocket);
  return lError;
}
