// ARP resolution for the senders that run at passive level: a request is broadcast and the caller
// waits for the answer; what was learned is kept in one ARPEntry per address, valid 30 s after each
// answer. Entries stay for the manager's life; an expired one is refreshed in place.
#pragma once

#include <qvp/visibility.h>

#include <qvp/waitable.h>

#include <cstdint>
#include <mutex>
#include <string_view>

#include "HeaderViews.h"
#include "LinkedList.h"
#include "PacketEngine.h"
#include "Timeout.h"

class ARPEntry : public LinkedListItem {
 public:
  static constexpr uint32_t LIFETIME_MS = 30000;

  struct GetParameters {
    PacketEngine* mPacketEngine = nullptr;
    uint32_t mRetryMax = 0;
    int64_t mRetryDelay = 0;  // relative, negative 100-ns units
    Ethernet::EthAddress mHostEthAddress = {};
    IP::IPAddress mHostIpAddress = {};
  };

  explicit ARPEntry(const IP::IPAddress& aAddress);
  ~ARPEntry() override;
  ARPEntry(const ARPEntry&) = delete;
  ARPEntry& operator=(const ARPEntry&) = delete;

  // False once the lifetime has run out (or before the first answer); the answer event is then reset.
  bool IsValid();
  // An answer: the MAC is stored, waiters are woken and the lifetime starts.
  void SetEthAddress(const Ethernet::EthAddress& aAddress);
  // 0 when an answer came, QV_STATUS_SUCCESS when the entry was valid, QV_STATUS_TIMEOUT when every
  // request went unanswered. *aAddress gets the entry's MAC in every case.
  uint32_t GetEthAddress(const GetParameters& aParameters, Ethernet::EthAddress* aAddress);

  const IP::IPAddress& GetIpAddress() const { return mIpAddress; }
  // Lets a test know that a resolver really waits.
  qvp::Handle AnswerEvent() const { return mAnswerEvent; }

 private:
  std::mutex mLock;  // the answer against readers on other threads
  Ethernet::EthAddress mEthAddress = {};
  IP::IPAddress mIpAddress;
  qvp::Handle mAnswerEvent;
  Timeout mLifetime;
  bool mAnswered = false;  // the lifetime runs only after an answer
};

class QV_INTERNAL ARPManager {
 public:
  explicit ARPManager(PacketEngine* aPacketEngine);
  virtual ~ARPManager();
  ARPManager(const ARPManager&) = delete;
  ARPManager& operator=(const ARPManager&) = delete;

  // Reads ARPRetryDelay and ARPRetryMax from the adapter's key (the MAC key name): false when a value
  // was out of range and clamped. No key: the defaults, true.
  bool LoadParameters(std::string_view aAdapterKey);
  void SetHostAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp);

  // The MAC of aAddress: a driver status, any non-negative one a success. Blocks while it asks.
  virtual uint32_t GetEthAddress(const IP::IPAddress& aAddress, Ethernet::EthAddress* aEthAddress);
  // An ARP reply from the receive walk: true when an entry waited for its sender.
  bool ProcessPacket(const ARP& aPacket);

  const ARPEntry::GetParameters& Parameters() const { return mParameters; }
  // The entry of aAddress, or null (for tests).
  ARPEntry* FindEntry(const IP::IPAddress& aAddress);

 private:
  LinkedListHead mEntries;
  ARPEntry::GetParameters mParameters;
};

// True for a driver status that counts as success.
inline bool IsDriverSuccess(uint32_t aStatus) { return int32_t(aStatus) >= 0; }
