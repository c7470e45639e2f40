// Network interfaces from getifaddrs: the AF_PACKET entry gives the index and hardware address, the
// first AF_INET entry the address and mask, the flags the link state.
#include "qvp/net_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstring>

namespace qvp {
namespace {

// Builds a list with one record per network interface and looks records up in it.
// ListNetInterfaces walks what getifaddrs returns, where an interface appears once per address,
// and Entry folds those entries into one record by name. The Find functions return a pointer into
// the caller's list, or null without a match, so the result lasts only while that list stays
// unchanged.
NetInterface& Entry(std::vector<NetInterface>& aList, const char* aName) {
  // Secondary addresses may carry a label ("eth0:1"); they belong to the interface before the colon.
  std::string lName = aName != nullptr ? aName : "";
  lName = lName.substr(0, lName.find(':'));
  for (NetInterface& lInterface : aList) {
    if (lInterface.mName == lName) return lInterface;
  }
  aList.emplace_back();
  aList.back().mName = lName;
  return aList.back();
}

// Gives the address as stored, in network byte order, and 0 for a null or non-IPv4 one, such as a
// missing netmask.
uint32_t InetAddress(const sockaddr* aAddress) {
  if (aAddress == nullptr || aAddress->sa_family != AF_INET) return 0;
  sockaddr_in lInet;
  memcpy(&lInet, aAddress, sizeof(lInet));
  return lInet.sin_addr.s_addr;
}

}  // namespace

std::vector<NetInterface> ListNetInterfaces() {
  std::vector<NetInterface> lList;
  ifaddrs* lAddresses = nullptr;
  if (getifaddrs(&lAddresses) != 0) return lList;
  for (const ifaddrs* p = lAddresses; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr) continue;
    if (p->ifa_addr->sa_family == AF_PACKET) {
      // The reference holds until the next Entry call, which may grow the vector and move its
      // records.
      NetInterface& lInterface = Entry(lList, p->ifa_name);
      sockaddr_ll lLink;
      memcpy(&lLink, p->ifa_addr, sizeof(lLink));
      lInterface.mIndex = unsigned(lLink.sll_ifindex);
      lInterface.mRunning = (p->ifa_flags & IFF_UP) != 0 && (p->ifa_flags & IFF_RUNNING) != 0;
      // Other hardware address lengths leave mHasMAC alone, so FindByMAC passes such an interface
      // by.
      if (lLink.sll_halen == 6) {
        lInterface.mHasMAC = true;
        memcpy(lInterface.mMAC, lLink.sll_addr, 6);
      }
    } else if (p->ifa_addr->sa_family == AF_INET) {
      NetInterface& lInterface = Entry(lList, p->ifa_name);
      if (lInterface.mHasAddress) continue;
      lInterface.mHasAddress = true;
      lInterface.mAddress = InetAddress(p->ifa_addr);
      lInterface.mMask = InetAddress(p->ifa_netmask);
    }
  }
  freeifaddrs(lAddresses);
  std::stable_sort(lList.begin(), lList.end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.mIndex < b.mIndex; });
  return lList;
}

const NetInterface* FindByName(const std::vector<NetInterface>& aList, const std::string& aName) {
  for (const NetInterface& lInterface : aList) {
    if (lInterface.mName == aName) return &lInterface;
  }
  return nullptr;
}

const NetInterface* FindByMAC(const std::vector<NetInterface>& aList, const unsigned char* aMAC) {
  for (const NetInterface& lInterface : aList) {
    if (lInterface.mHasMAC && memcmp(lInterface.mMAC, aMAC, 6) == 0) return &lInterface;
  }
  return nullptr;
}

// An exact address wins over a shared subnet, hence two passes: in one pass an earlier interface
// on the same subnet could hide the real owner. The XOR keeps the differing bits and the mask
// drops the host part, so with a 24-bit mask hosts 7 and 20 of one network match.
const NetInterface* FindByAddress(const std::vector<NetInterface>& aList, uint32_t aAddress) {
  for (const NetInterface& lInterface : aList) {
    if (lInterface.mHasAddress && lInterface.mAddress == aAddress) return &lInterface;
  }
  for (const NetInterface& lInterface : aList) {
    if (lInterface.mHasAddress && ((lInterface.mAddress ^ aAddress) & lInterface.mMask) == 0)
      return &lInterface;
  }
  return nullptr;
}

}  // namespace qvp
