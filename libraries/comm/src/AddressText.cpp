// Address texts: numeric IPv4 and MAC forms read with the formats of their text, host names through
// getaddrinfo.
#include "AddressText.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "QvErrorInfo.h"

void ParseNumericIPAddress(const char* aAddress, uint8_t* aIP) {
  QV_ASSERT(aAddress != NULL);
  QV_ASSERT(aIP != NULL);
  unsigned int n[4];
  // An empty text has no first character to skip: reading after it would leave the text.
  if (aAddress[0] == '\0' || sscanf(aAddress + 1, "%u.%u.%u.%u]", &n[0], &n[1], &n[2], &n[3]) != 4) {
    QV_THROW("Invalid numerical IP address", QV_RESULT_BAD_ADDRESS);
  }
  // Reached only when all four numbers were read, so a failed text never leaves aIP half written.
  for (int i = 0; i < 4; ++i) aIP[i] = uint8_t(n[i]);
}

void ResolveHostName(const char* aName, uint8_t* aIP) {
  QV_ASSERT(aName != NULL);
  QV_ASSERT(aIP != NULL);
  addrinfo lHints;
  memset(&lHints, 0, sizeof(lHints));
  // Restricts the answers to IPv4, which the copy into a sockaddr_in below relies on.
  lHints.ai_family = AF_INET;
  lHints.ai_socktype = SOCK_DGRAM;
  addrinfo* lList = nullptr;
  if (getaddrinfo(aName, nullptr, &lHints, &lList) != 0 || lList == nullptr) {
    QV_THROW("Cannot resolve name to address", QV_RESULT_BAD_ADDRESS);
  }
  // The list owns the address, so it is copied out before freeaddrinfo releases it.
  sockaddr_in lFirst;
  memcpy(&lFirst, lList->ai_addr, sizeof(lFirst));
  freeaddrinfo(lList);
  // s_addr is already in network order: a plain copy yields the bytes in dotted-text order on any
  // host.
  memcpy(aIP, &lFirst.sin_addr.s_addr, 4);
}

void ParseIPAddress(const char* aAddress, uint8_t* aIP) {
  QV_ASSERT(aAddress != NULL);
  QV_ASSERT(aIP != NULL);
  if (aAddress[0] == '[') {
    ParseNumericIPAddress(aAddress, aIP);
  } else {
    ResolveHostName(aAddress, aIP);
  }
}

void MakeSocketAddress(const char* aAddress, uint16_t aPort, sockaddr_in* aOut) {
  QV_ASSERT(aAddress != NULL);
  QV_ASSERT(aOut != NULL);
  uint8_t lIP[4];
  // Parsed into a local first, because this call may throw and aOut must then stay as it was.
  ParseIPAddress(aAddress, lIP);
  aOut->sin_family = AF_INET;
  // Only the port needs converting; the address bytes already stand in network order.
  aOut->sin_port = htons(aPort);
  memcpy(&aOut->sin_addr.s_addr, lIP, 4);
}

void ParseMACAddress(const char* aAddress, uint8_t* aEth) {
  QV_ASSERT(aAddress != NULL);
  QV_ASSERT(aEth != NULL);
  unsigned int n[6];
  if (aAddress[0] == '\0' ||
      sscanf(aAddress + 1, "%x-%x-%x-%x-%x-%x", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) {
    QV_THROW("Invalid numerical IP address", QV_RESULT_BAD_ADDRESS);
  }
  // "{00-11-22-33-44-55" fills aEth with 0x00, 0x11, 0x22, 0x33, 0x44, 0x55.
  for (int i = 0; i < 6; ++i) aEth[i] = uint8_t(n[i]);
}
