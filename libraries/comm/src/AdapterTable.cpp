// The adapter table over the system's interface list: every interface with an Ethernet-sized hardware
// address is an adapter, with its first IPv4 address and mask.
#include "AdapterTable.h"

#include <qvp/net_interfaces.h>

AdapterTable::AdapterTable(bool aLoad) {
  if (aLoad) Load();
}

void AdapterTable::Load() {
  // Only an interface with an Ethernet-sized hardware address can be named by an identifier.
  for (const qvp::NetInterface& lInterface : qvp::ListNetInterfaces()) {
    if (!lInterface.mHasMAC) continue;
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
