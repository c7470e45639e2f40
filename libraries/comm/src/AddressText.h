// Address texts of the communication library: "[a.b.c.d]", host names, MAC texts after one leading
// character ("{00-11-22-33-44-55"), and the IPv4 socket address the UDP links bind and connect to.
// Each throws QvErrorInfo with QV_RESULT_BAD_ADDRESS and leaves its output untouched on failure.
#pragma once

#include <qvp/visibility.h>

#include <netinet/in.h>

#include <cstdint>

// Skips the first character, then reads "%u.%u.%u.%u]"; keeps the low 8 bits of each number.
QV_INTERNAL void ParseNumericIPAddress(const char* aAddress, uint8_t* aIP);
// The first IPv4 address the system's resolver gives for the name.
QV_INTERNAL void ResolveHostName(const char* aName, uint8_t* aIP);
// "[" first: the numeric form; anything else: a host name.
QV_INTERNAL void ParseIPAddress(const char* aAddress, uint8_t* aIP);
// IPv4 family, the port in network order, the address of ParseIPAddress; sin_zero is left as given.
QV_INTERNAL void MakeSocketAddress(const char* aAddress, uint16_t aPort, sockaddr_in* aOut);
// Skips the first character, then reads "%x-%x-%x-%x-%x-%x"; keeps the low 8 bits of each number.
QV_INTERNAL void ParseMACAddress(const char* aAddress, uint8_t* aEth);
