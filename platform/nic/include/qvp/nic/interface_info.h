// One Ethernet interface as the packet port sees it: its addresses, link state and the devices stacked
// on it, read from route netlink in the calling thread's network namespace.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvp::nic {

struct InterfaceInfo {
  std::string mName;
  int mIndex = 0;
  uint8_t mMAC[6] = {};
  uint32_t mMTU = 0;
  bool mUp = false;
  bool mCarrier = false;
  bool mLoopback = false;
  bool mEthernet = false;
  std::vector<in_addr> mIPv4;
  std::vector<in6_addr> mIPv6;
  // Devices above it: its master (bridge, bond, team) and the VLAN, macvlan and ipvlan devices built
  // on it. Whoever uses those uses this interface.
  std::vector<std::string> mUpper;
  // The PCI device ID of the controller behind it; 0 when there is none (virtual interfaces).
  uint16_t mPCIDevice = 0;
};

// Reads the interface aName; empty on success, else the reason.
std::string ReadInterface(const std::string& aName, InterfaceInfo& aInfo);

// Why the interface cannot be taken from the system, or empty when it can: the machine must not be
// using it, since taking it would cut its users off.
std::string OwnershipRefusal(const InterfaceInfo& aInfo);

// A route-netlink socket that reports link and address changes; the port's thread waits on it beside
// its ring. Drain() reads what is pending and tells whether anything arrived.
class InterfaceWatch {
 public:
  InterfaceWatch();
  ~InterfaceWatch();
  InterfaceWatch(const InterfaceWatch&) = delete;
  InterfaceWatch& operator=(const InterfaceWatch&) = delete;

  int Handle() const { return mSocket; }
  const std::string& Error() const { return mError; }
  bool Drain();

 private:
  int mSocket = -1;
  std::string mError;
};

}  // namespace qvp::nic
