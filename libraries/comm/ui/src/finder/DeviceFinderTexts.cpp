// The device finder dialog's decisions that need no window.
#include "DeviceFinderTexts.h"

#include <cstdio>

namespace finder {
namespace {

// Turns finder entries into the dialog's texts and handles IPv4 addresses as text and as octets,
// without touching a window. The text functions share Format, while the proposals for a device go
// through ReadAddress, which reports unusable text as an empty vector. The results depend only on
// the arguments, so the dialog can call them at any point.
std::string Format(const char* aFormat, auto... aValues) {
  // Longer results are cut to 511 characters. Strings must be passed as c_str(), since the values
  // go through C varargs.
  char lText[512];
  std::snprintf(lText, sizeof(lText), aFormat, aValues...);
  return lText;
}

}  // namespace

const char kNoAddressWarning[] =
    "You are selecting a connection through the High-Performance Driver\n"
    "without an assigned IP address!\n\n"
    "This mode is recommended only for direct NIC to Corvel connections\n\n"
    "If you are connected through a network it is HIGHLY recommended that\n"
    "you assign an IP address here.\n\n"
    "Assign an address now?";

const char kOctetMessage[] = "Only values 1 to 254 are allowed in the IP address fields";

// A name takes precedence over the MAC address. The dialog groups connections by this text, so
// entries that yield the same text land under one device.
std::string DeviceText(const QvDeviceFinder::DeviceEntry& aEntry) {
  const bool lHasIP = !aEntry.mIPAddress.empty();
  if (!aEntry.mName.empty()) {
    return lHasIP ? Format("Device %s with IP address %s", aEntry.mName.c_str(), aEntry.mIPAddress.c_str())
                  : Format("Device %s", aEntry.mName.c_str());
  }
  return lHasIP
             ? Format("Device (%s) with IP address %s", aEntry.mMACAddress.c_str(), aEntry.mIPAddress.c_str())
             : Format("Device (%s)", aEntry.mMACAddress.c_str());
}

std::string ConnectionText(const QvDeviceFinder::DeviceEntry& aEntry) {
  const char* lAdapter = aEntry.mAdapterID.GetIdentifier().c_str();
  switch (aEntry.mMode) {
    case QvDeviceFinder::MODE_DRV:
      return Format("High-Performance Driver [%s]", lAdapter);
    case QvDeviceFinder::MODE_FILTER:
      return Format("Filter Driver [%s]", lAdapter);
    // Plain UDP access ends up here, as does any mode without a case of its own.
    default:
      return Format("Network Adapter [%s]", lAdapter);
  }
}

std::string InformationText(const QvDeviceFinder::DeviceEntry& aEntry) {
  const unsigned lMajor = aEntry.mVersionMajor;
  const unsigned lMinor = aEntry.mVersionMinor;
  const unsigned lDevice = aEntry.mDeviceID;
  const unsigned lModule = aEntry.mModuleID;
  const unsigned lSub = aEntry.mSubModuleID;
  // The minor version is padded to two digits: major 2 and minor 5 read "2.05".
  std::string lText =
      Format("Version %u.%02u, Device %u, Module %u.%u, ", lMajor, lMinor, lDevice, lModule, lSub);
  // Vendor numbers up to 15 are left out of the line.
  if (aEntry.mVendorID > 15) lText += Format("Vendor %u, ", unsigned(aEntry.mVendorID));
  switch (aEntry.mDataSendingMode) {
    case 1:
      return lText + Format("Multicasting %s", aEntry.mMulticastAddress.c_str());
    case 2:
      return lText + "Multi-Unicast mode";
    case 3:
      return lText + "Round-Robin mode";
    case 4:
      return lText + "Trigger Queue mode";
    default:
      return lText + "Unicast mode";
  }
}

// An address settles the matter whatever the mode; only without one does the performance driver
// differ from the others.
Choice ChooseConnection(const QvDeviceFinder::DeviceEntry& aEntry) {
  if (!aEntry.mIPAddress.empty()) return Choice::kEnd;
  return aEntry.mMode == QvDeviceFinder::MODE_DRV ? Choice::kAskWarning : Choice::kAssignIP;
}

std::vector<uint8_t> ReadAddress(std::string aText) {
  size_t lFirst = aText.find_first_not_of('[');
  aText.erase(0, lFirst == std::string::npos ? aText.size() : lFirst);
  while (!aText.empty() && aText.back() == ']') aText.pop_back();
  unsigned lOctets[4];
  char lRest = 0;
  if (std::sscanf(aText.c_str(), "%u.%u.%u.%u%c", &lOctets[0], &lOctets[1], &lOctets[2], &lOctets[3],
                  &lRest) != 4)
    return {};
  std::vector<uint8_t> lOut;
  for (unsigned lOctet : lOctets) {
    if (lOctet > 255) return {};
    lOut.push_back(static_cast<uint8_t>(lOctet));
  }
  return lOut;
}

std::string ProposeDeviceAddress(const std::string& aAdapterAddress) {
  std::vector<uint8_t> lOctets = ReadAddress(aAdapterAddress);
  // Text without the opening bracket gets the default too, even if it reads as an address.
  if (lOctets.empty() || aAdapterAddress.empty() || aAdapterAddress.front() != '[') return "[192.168.1.254]";
  return Format("[%u.%u.%u.254]", unsigned(lOctets[0]), unsigned(lOctets[1]), unsigned(lOctets[2]));
}

std::vector<uint8_t> ProposeHostAddress(const std::vector<uint32_t>& aAddresses) {
  for (uint32_t lAddress : aAddresses) {
    // Reads the octets in memory order, so the host's byte order does not matter.
    const auto* lBytes = reinterpret_cast<const uint8_t*>(&lAddress);
    if (lAddress == 0 || lBytes[0] == 127) continue;
    return {lBytes[0], lBytes[1], lBytes[2], 1};
  }
  return {};
}

bool OctetsAllowed(const uint8_t aOctets[4]) {
  return aOctets[0] != 0 && aOctets[0] != 255 && aOctets[3] != 0 && aOctets[3] != 255 && aOctets[1] != 255 &&
         aOctets[2] != 255;
}

}  // namespace finder
