// The addresses handed to the devices: a table of MAC-IP pairs, filled from the adapter's fixed
// table and by allocation from a range of host indexes on the base address's network. Used at once
// by the receive walk (BOOTP answers) and by connection requests, so the table has a lock of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "HeaderViews.h"

class NameServer {
 public:
  static constexpr uint32_t NO_INDEX = 0xFFFFFFFF;

  NameServer() = default;
  virtual ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  // Address, NetMask, DHCPFirst and DHCPLast (and the DHCPEnabled switch) from the adapter's key:
  // false when a value was corrected or the index range was inverted (it then falls back to 16-31).
  bool LoadParameters(std::string_view aAdapterKey);
  // The fixed pairs of the adapter's "Table" key (MAC text = IP text): false when a value was
  // skipped. No table: true, nothing loaded.
  bool LoadTable(std::string_view aAdapterKey);

  IP::IPAddress GetFirstAddress() const;
  // The address of aMac, or 0.0.0.0.
  IP::IPAddress GetAddressFromPhyAddress(const Ethernet::EthAddress& aMac) const;
  // Gives aMac aAddress, dropping the pairs of either; 0.0.0.0 when refused (another network with
  // aCheckSubnet, no memory).
  IP::IPAddress AddAddress(const Ethernet::EthAddress& aMac, const IP::IPAddress& aAddress,
                           bool aCheckSubnet);
  // aMac's address, or the next free one of the range; 0.0.0.0 once the range is used up.
  IP::IPAddress AllocateAddress(const Ethernet::EthAddress& aMac);

  bool IsDhcpEnabled() const { return mDhcpEnabled; }
  IP::IPAddress GetNetMask() const { return mNetMask; }
  IP::IPAddress GetBaseAddress() const { return mBaseAddress; }
  uint32_t GetFirstIndex() const { return mFirstIndex; }
  uint32_t GetLastIndex() const { return mLastIndex; }

 private:
  struct Entry {
    Entry* mNext;
    IP::IPAddress mAddress;
    Ethernet::EthAddress mMac;
  };

  // The callers below hold mLock.
  IP::IPAddress GetAddressFromIndex(uint32_t aIndex) const;
  bool IsAddressReserved(const IP::IPAddress& aAddress) const;
  IP::IPAddress AddAddressLocked(const Ethernet::EthAddress& aMac, const IP::IPAddress& aAddress,
                                 bool aCheckSubnet);
  void RemoveAddress(const IP::IPAddress& aAddress);
  void RemoveAddress(const Ethernet::EthAddress& aMac);
  void Free();

  mutable std::mutex mLock;
  IP::IPAddress mNetMask = {};
  IP::IPAddress mBaseAddress = {};
  uint32_t mFirstIndex = 16;
  uint32_t mLastIndex = 31;
  uint32_t mNextIndex = 16;
  Entry* mTable = nullptr;
  bool mDhcpEnabled = false;
};
