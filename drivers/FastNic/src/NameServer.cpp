// The devices' name server: parameters, fixed table, allocation.
#include "NameServer.h"

#include <arpa/inet.h>

#include <new>
#include <string>

#include "ParameterList.h"

namespace {
constexpr IP::IPAddress kNoAddress = {};
}  // namespace

NameServer::~NameServer() {
  std::lock_guard<std::mutex> lGuard(mLock);
  Free();
  mFirstIndex = mLastIndex = mNextIndex = NO_INDEX;
  mNetMask = mBaseAddress = kNoAddress;
}

// Reads everything into locals and stores them together under mLock at the end, so other threads
// see the old set or the new one, not a mixture. False means that a value was refused, yet the
// server is still set up.
bool NameServer::LoadParameters(std::string_view aAdapterKey) {
  using namespace FastNicParameters;
  ParameterList lList(kNameServer, kNameServerRows);
  ParameterList lGeneral(kGeneral, kGeneralRows);
  bool lValid = true;
  IP::IPAddress lBase, lMask;
  uint32_t lFirst, lLast;
  bool lDhcp = false;
  // A missing key is no error: the defaults are used and the result stays true.
  if (!lList.Connect(kService, aAdapterKey)) {
    lList.QueryDefault(kAddress, lBase);
    lList.QueryDefault(kDHCPFirst, lFirst);
    lList.QueryDefault(kDHCPLast, lLast);
    lList.QueryDefault(kNetMask, lMask);
    lGeneral.QueryDefault(kDHCPEnabled, lDhcp);
  } else {
    lValid &= lList.Query(kAddress, lBase, true);
    lValid &= lList.Query(kDHCPFirst, lFirst);
    lValid &= lList.Query(kDHCPLast, lLast);
    lValid &= lList.Query(kNetMask, lMask);
    // The switch is reported by the general parameters' own loader.
    lGeneral.Connect(kService, aAdapterKey);
    lGeneral.Query(kDHCPEnabled, lDhcp);
  }
  // The range needs first below last, so 10 to 10 is refused too. Both ends go back to their
  // defaults together; the address and mask are kept.
  if (lFirst >= lLast) {
    lList.QueryDefault(kDHCPFirst, lFirst);
    lList.QueryDefault(kDHCPLast, lLast);
    lValid = false;
  }
  std::lock_guard<std::mutex> lGuard(mLock);
  mBaseAddress = lBase;
  mNetMask = lMask;
  mFirstIndex = lFirst;
  mLastIndex = lLast;
  mNextIndex = lFirst;
  mDhcpEnabled = lDhcp;
  return lValid;
}

// Each value's name is a MAC address and its data the IP address. A missing table counts as valid.
// Entries skip the subnet check, and a later one with the same MAC or IP replaces the earlier.
bool NameServer::LoadTable(std::string_view aAdapterKey) {
  using namespace FastNicParameters;
  ParameterList lTable(nullptr, 0);
  if (!lTable.Connect(kService, std::string(aAdapterKey) + "/Table")) return true;
  bool lValid = true;
  for (const std::string& lName : lTable.ValueNames()) {
    KernelString lMacText;
    std::string lData;
    Ethernet::EthAddress lMac;
    IP::IPAddress lIp;
    // One entry refused leaves the others in the table.
    if (lMacText.Connect(lName) && lMacText.ParseEthernetAddress(lMac) && lTable.Query(lName, lData) &&
        !lTable.RefusedAddress(lName, lData, true, lIp)) {
      AddAddress(lMac, lIp, false);
    } else {
      lValid = false;
    }
  }
  return lValid;
}

IP::IPAddress NameServer::GetAddressFromIndex(uint32_t aIndex) const {
  if (aIndex == NO_INDEX) return kNoAddress;
  const uint32_t lHost = htonl(aIndex);
  if ((lHost & mNetMask.Value()) != 0) return kNoAddress;
  return IP::IPAddress::FromValue((mBaseAddress.Value() & mNetMask.Value()) | lHost);
}

IP::IPAddress NameServer::GetFirstAddress() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return GetAddressFromIndex(mFirstIndex);
}

// Walks the list without locking, so the caller must hold mLock.
bool NameServer::IsAddressReserved(const IP::IPAddress& aAddress) const {
  for (Entry* lEntry = mTable; lEntry != nullptr; lEntry = lEntry->mNext) {
    if (lEntry->mAddress == aAddress) return true;
  }
  return false;
}

IP::IPAddress NameServer::GetAddressFromPhyAddress(const Ethernet::EthAddress& aMac) const {
  std::lock_guard<std::mutex> lGuard(mLock);
  for (Entry* lEntry = mTable; lEntry != nullptr; lEntry = lEntry->mNext) {
    if (lEntry->mMac == aMac) return lEntry->mAddress;
  }
  return kNoAddress;
}

IP::IPAddress NameServer::AddAddress(const Ethernet::EthAddress& aMac, const IP::IPAddress& aAddress,
                                     bool aCheckSubnet) {
  std::lock_guard<std::mutex> lGuard(mLock);
  return AddAddressLocked(aMac, aAddress, aCheckSubnet);
}

// Needs mLock held. The subnet check comes before the removals, so a refused address leaves the
// table as it was. Removing by MAC and by address keeps each of them in the table at most once.
IP::IPAddress NameServer::AddAddressLocked(const Ethernet::EthAddress& aMac, const IP::IPAddress& aAddress,
                                           bool aCheckSubnet) {
  const uint32_t lMask = mNetMask.Value();
  if (aCheckSubnet && (aAddress.Value() & lMask) != (mBaseAddress.Value() & lMask)) return kNoAddress;
  RemoveAddress(aMac);
  RemoveAddress(aAddress);
  Entry* lEntry = new (std::nothrow) Entry{mTable, aAddress, aMac};
  if (lEntry == nullptr) return kNoAddress;
  mTable = lEntry;
  return aAddress;
}

// A known MAC gets its existing address again. Otherwise the first unreserved index from
// mNextIndex on is used: a range of 10 to 11 serves two new MACs and gives the third kNoAddress.
IP::IPAddress NameServer::AllocateAddress(const Ethernet::EthAddress& aMac) {
  std::lock_guard<std::mutex> lGuard(mLock);
  for (Entry* lEntry = mTable; lEntry != nullptr; lEntry = lEntry->mNext) {
    if (lEntry->mMac == aMac) return lEntry->mAddress;
  }
  while (mNextIndex <= mLastIndex) {
    IP::IPAddress lAddress = GetAddressFromIndex(mNextIndex);
    // mNextIndex is not advanced here; the next new MAC finds this address reserved and steps past
    // it.
    if (!IsAddressReserved(lAddress)) return AddAddressLocked(aMac, lAddress, true);
    ++mNextIndex;
  }
  return kNoAddress;
}

// Walking the links rather than the entries lets the head be unlinked like any other entry. The
// first match ends the search, as addresses are unique in the table. The caller holds mLock.
void NameServer::RemoveAddress(const IP::IPAddress& aAddress) {
  for (Entry** lLink = &mTable; *lLink != nullptr; lLink = &(*lLink)->mNext) {
    if ((*lLink)->mAddress == aAddress) {
      Entry* lEntry = *lLink;
      *lLink = lEntry->mNext;
      delete lEntry;
      return;
    }
  }
}

void NameServer::RemoveAddress(const Ethernet::EthAddress& aMac) {
  for (Entry** lLink = &mTable; *lLink != nullptr; lLink = &(*lLink)->mNext) {
    if ((*lLink)->mMac == aMac) {
      Entry* lEntry = *lLink;
      *lLink = lEntry->mNext;
      delete lEntry;
      return;
    }
  }
}

void NameServer::Free() {
  while (Entry* lEntry = mTable) {
    // The head moves on before the delete, because the next link lies in the entry being freed.
    mTable = lEntry->mNext;
    delete lEntry;
  }
}
