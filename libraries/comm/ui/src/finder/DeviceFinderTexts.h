// What the device finder dialog decides without a window: the texts of its tree and information line,
// what choosing a connection does, the addresses it proposes, and the octets the set-IP dialog takes.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QvDeviceFinder.h"

namespace finder {

// "Device <name> with IP address <ip>", "Device (<mac>)" and the two others.
QV_INTERNAL std::string DeviceText(const QvDeviceFinder::DeviceEntry& aEntry);
// "Network Adapter [<adapter>]" and the driver forms, by access mode.
QV_INTERNAL std::string ConnectionText(const QvDeviceFinder::DeviceEntry& aEntry);
// The line under the tree for the entry under the mouse.
QV_INTERNAL std::string InformationText(const QvDeviceFinder::DeviceEntry& aEntry);

enum class Choice {
  kEnd,         // the dialog ends with OK
  kAskWarning,  // the performance driver without an address: ask, Yes assigns one, No ends
  kAssignIP,    // the set-IP dialog runs and the dialog stays open
};
QV_INTERNAL Choice ChooseConnection(const QvDeviceFinder::DeviceEntry& aEntry);
extern const char kNoAddressWarning[];

// "[a.b.c.254]" from the adapter's own address "[a.b.c.d]"; "[192.168.1.254]" when there is none.
QV_INTERNAL std::string ProposeDeviceAddress(const std::string& aAdapterAddress);
// The set-IP dialog's proposal: the first address that is not a loopback one (127.x.x.x) with 1 as the
// fourth octet, as four octets; empty when there is none. Addresses as a.b.c.d in memory order.
QV_INTERNAL std::vector<uint8_t> ProposeHostAddress(const std::vector<uint32_t>& aAddresses);
// "[192.168.1.254]" and "192.168.1.254" as four octets; empty when the text is no address.
QV_INTERNAL std::vector<uint8_t> ReadAddress(std::string aText);
// 1 to 254 in the first and last octets, up to 254 in the others.
QV_INTERNAL bool OctetsAllowed(const uint8_t aOctets[4]);
extern const char kOctetMessage[];

}  // namespace finder
