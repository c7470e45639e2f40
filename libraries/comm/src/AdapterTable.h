// AdapterTable: a snapshot of the computer's network adapters (identity, IPv4 address, subnet mask) in
// the system's interface index order, the adapter list of the socket access mode.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <map>
#include <vector>

#include "QvAdapterID.h"

class QV_INTERNAL AdapterTable {
 public:
  // Addresses and masks hold the bytes a, b, c, d of the dotted text in memory order (network order).
  struct Addresses {
    uint32_t mAddress;
    uint32_t mMask;
    uint32_t mInterfaceIndex;  // the system's interface index; 0 when unknown
  };

  // With aLoad, the system's adapters now; an empty table when the system cannot list them.
  explicit AdapterTable(bool aLoad = true);

  uint32_t GetCount() const { return uint32_t(mOrder.size()); }
  // Adapter number aIndex; false past the last one.
  bool GetAdapterID(uint32_t aIndex, QvAdapterID& aAdapterID) const;
  // False for an identifier the table does not hold.
  bool GetAdapterAddress(const QvAdapterID& aAdapterID, uint32_t* aAddress) const;
  bool GetAdapterSubnetMask(const QvAdapterID& aAdapterID, uint32_t* aMask) const;
  // The interface that carries the adapter, for sockets bound to it; false when unknown.
  bool GetInterfaceIndex(const QvAdapterID& aAdapterID, uint32_t* aIndex) const;

  // Appends one adapter in list order; a later adapter with the same identifier replaces the address and
  // mask of an earlier one.
  void Add(const QvAdapterID& aAdapterID, uint32_t aAddress, uint32_t aMask, uint32_t aInterfaceIndex = 0);

 private:
  void Load();
  const Addresses* Lookup(const QvAdapterID& aAdapterID) const;

  std::vector<QvAdapterID> mOrder;
  std::map<QvAdapterID, Addresses> mAddresses;
};
