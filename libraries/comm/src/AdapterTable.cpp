// The adapter table over getifaddrs: the hardware address and interface index come from each
// interface's AF_PACKET entry, the address and mask from its first AF_INET entry.
#include "AdapterTable.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct Interface {
  std::string mName;
  int mIndex = 0;
  bool mHasIdentity = false;
  unsigned char mMAC[6] = {};
  bool mHasAddress = false;
  uint32_t mAddress = 0;
  uint32_t mMask = 0;
};

// Secondary addresses may carry a label ("eth0:1"); they belong to the interface before the colon.
std::string InterfaceName(const char* aName) {
  std::string lName = aName != nullptr ? aName : "";
  return lName.substr(0, lName.find(':'));
}

Interface& Find(std::vector<Interface>& aInterfaces, const std::string& aName) {
  for (Interface& lInterface : aInterfaces) {
    if (lInterface.mName == aName) return lInterface;
  }
  aInterfaces.push_back(Interface());
  aInterfaces.back().mName = aName;
  return aInterfaces.back();
}

uint32_t InetAddress(const sockaddr* aAddress) {
  if (aAddress == nullptr || aAddress->sa_family != AF_INET) return 0;
  sockaddr_in lInet;
  memcpy(&lInet, aAddress, sizeof(lInet));
  return lInet.sin_addr.s_addr;
}

}  // namespace

AdapterTable::AdapterTable(bool aLoad) {
  if (aLoad) Load();
}

void AdapterTable::Load() {
  ifaddrs* lList = nullptr;
  if (getifaddrs(&lList) != 0) return;
  std::vector<Interface> lInterfaces;
  for (const ifaddrs* p = lList; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr) continue;
    if (p->ifa_addr->sa_family == AF_PACKET) {
      sockaddr_ll lLink;
      memcpy(&lLink, p->ifa_addr, sizeof(lLink));
      // Only an interface with an Ethernet-sized hardware address can be named by an identifier.
      if (lLink.sll_halen != 6) continue;
      Interface& lInterface = Find(lInterfaces, InterfaceName(p->ifa_name));
      lInterface.mHasIdentity = true;
      lInterface.mIndex = lLink.sll_ifindex;
      memcpy(lInterface.mMAC, lLink.sll_addr, 6);
    } else if (p->ifa_addr->sa_family == AF_INET) {
      Interface& lInterface = Find(lInterfaces, InterfaceName(p->ifa_name));
      if (lInterface.mHasAddress) continue;
      lInterface.mHasAddress = true;
      lInterface.mAddress = InetAddress(p->ifa_addr);
      lInterface.mMask = InetAddress(p->ifa_netmask);
    }
  }
  freeifaddrs(lList);

  std::stable_sort(lInterfaces.begin(), lInterfaces.end(),
                   [](const Interface& a, const Interface& b) { return a.mIndex < b.mIndex; });
  for (const Interface& lInterface : lInterfaces) {
    if (!lInterface.mHasIdentity) continue;
    const unsigned char* m = lInterface.mMAC;
    Add(QvAdapterID(m[0], m[1], m[2], m[3], m[4], m[5]), lInterface.mAddress, lInterface.mMask,
        uint32_t(lInterface.mIndex));
  }
}

void AdapterTable::Add(const QvAdapterID& aAdapterID, uint32_t aAddress, uint32_t aMask,
                       uint32_t aInterfaceIndex) {
  mOrder.push_back(aAdapterID);
  mAddresses[aAdapterID] = Addresses{aAddress, aMask, aInterfaceIndex};
}

bool AdapterTable::GetAdapterID(uint32_t aIndex, QvAdapterID& aAdapterID) const {
  if (aIndex >= mOrder.size()) return false;
  aAdapterID = mOrder[aIndex];
  return true;
}

const AdapterTable::Addresses* AdapterTable::Lookup(const QvAdapterID& aAdapterID) const {
  auto lFound = mAddresses.find(aAdapterID);
  return lFound == mAddresses.end() ? nullptr : &lFound->second;
}

bool AdapterTable::GetAdapterAddress(const QvAdapterID& aAdapterID, uint32_t* aAddress) const {
  const Addresses* lAddresses = Lookup(aAdapterID);
  if (lAddresses != nullptr) *aAddress = lAddresses->mAddress;
  return lAddresses != nullptr;
}

bool AdapterTable::GetAdapterSubnetMask(const QvAdapterID& aAdapterID, uint32_t* aMask) const {
  const Addresses* lAddresses = Lookup(aAdapterID);
  if (lAddresses != nullptr) *aMask = lAddresses->mMask;
  return lAddresses != nullptr;
}

bool AdapterTable::GetInterfaceIndex(const QvAdapterID& aAdapterID, uint32_t* aIndex) const {
  const Addresses* lAddresses = Lookup(aAdapterID);
  if (lAddresses == nullptr || lAddresses->mInterfaceIndex == 0) return false;
  *aIndex = lAddresses->mInterfaceIndex;
  return true;
}
