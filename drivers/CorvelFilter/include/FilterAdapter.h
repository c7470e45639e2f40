// The filter's adapter: it stands between an Ethernet interface and the system, shows every frame to
// its packet engine (received frames before the system sees them, sent frames for address learning),
// sends the engine's own frames, and owns the control device "\\.\Ambrel<n>" of the interface. What it
// stands on is a LowerBinding: a packet port on Linux, a scripted one in tests, which also hands
// frames over in parts (a header with a lookahead, the rest transferred later) the way a framework of
// another system does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FilterPackets.h"
#include "PacketEngine.h"

namespace corvel {

class DeviceWrapper;
class PacketReceiver;

constexpr uint32_t NDIS_STATUS_SUCCESS = 0;
constexpr uint32_t NDIS_STATUS_NOT_ACCEPTED = 0x00010003;
constexpr uint32_t NDIS_STATUS_FAILURE = 0xC0000001;
constexpr uint32_t NDIS_MEDIUM_802_3 = 0;
constexpr uint32_t NDIS_MEDIUM_NONE = 0xFFFFFFFF;

class LowerBinding {
 public:
  virtual ~LowerBinding() = default;
  // The medium of the interface: 802.3 (0) or another.
  virtual uint32_t Medium() const = 0;
  virtual bool QueryCurrentAddress(uint8_t aMAC[6]) = 0;
  // The interface's IPv4 address (first octet in the lowest byte), 0 when it has none.
  virtual uint32_t QueryIPv4Address() { return 0; }
  // Sends a whole frame down. True when the send pends (OnSendComplete then releases the packet).
  virtual bool SendDown(const Packet& aPacket) = 0;
  // A whole frame the adapter indicates itself; it comes back through OnReturnPacket.
  virtual void IndicateUp(const Packet& aPacket) { (void)aPacket; }
  // While aTake, frames to the host's discovery port never reach the system.
  virtual void KeepDiscoveryFromSystem(bool aTake) { (void)aTake; }
  // Keeps UDP frames from aSource with source port aPort from the system: a rule's handle, 0 when none
  // was made. LetDataToSystem removes it.
  virtual uint64_t KeepDataFromSystem(const uint8_t aSource[6], uint16_t aPort) {
    (void)aSource;
    (void)aPort;
    return 0;
  }
  virtual void LetDataToSystem(uint64_t aRule) { (void)aRule; }
};

// A frame offered in parts that the adapter wants whole: the rest (aCount bytes from aOffset of the
// frame's data) goes into the packet, then OnTransferComplete.
struct PartialTransfer {
  Packet mPacket;
  uint32_t mOffset = 0;
  uint32_t mCount = 0;
};

class Adapter : public PacketEngine {
 public:
  static constexpr uint32_t MAX_UNITS = 32;
  static constexpr uint32_t TX_BUFFER_SIZE = 1500;
  static constexpr uint32_t SEND_COPY_SIZE = 1536;

  explicit Adapter(LowerBinding& aLower);
  ~Adapter() override;
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  // The interface came: makes the control device and its engine. QV_STATUS_SUCCESS or the failure.
  uint32_t OnInitialize();
  // The interface goes: the engine sees no more frames, the control device goes.
  void OnHalt();
  // A frame the system sends, as its buffers: NDIS_STATUS_NOT_ACCEPTED when the engine took it.
  uint32_t OnSend(const std::vector<std::pair<const uint8_t*, uint32_t>>& aBuffers);
  // A received frame as its buffers: NDIS_STATUS_FAILURE when the engine took it, else success.
  uint32_t OnReceive(const std::vector<std::pair<const uint8_t*, uint32_t>>& aBuffers);
  // A received frame offered as its header and a lookahead of aPacketSize bytes after the header.
  uint32_t OnReceive(PartialTransfer& aTransfer, const uint8_t* aHeader, uint32_t aHeaderSize,
                     const uint8_t* aLookahead, uint32_t aLookaheadSize, uint32_t aPacketSize);
  uint32_t OnTransferComplete(Packet aPacket, uint32_t aStatus, uint32_t aBytesTransferred);
  void OnSendComplete(Packet aPacket, uint32_t aStatus);
  // Requests of the system pass by unchanged: the lower adapter's status of a query, success for a
  // set (it goes down), the indicated status. On Linux the system drives the interface itself and
  // none of them is called.
  uint32_t OnQuery(uint32_t aLowerStatus) { return Traced(Hook::Query, aLowerStatus); }
  uint32_t OnSet() { return Traced(Hook::Set, NDIS_STATUS_SUCCESS); }
  uint32_t OnStatusIndication(uint32_t aStatus) { return Traced(Hook::StatusIndication, aStatus); }
  uint32_t OnReset() { return Traced(Hook::Reset, NDIS_STATUS_SUCCESS); }
  uint32_t OnReconfiguration() { return Traced(Hook::Reconfiguration, NDIS_STATUS_SUCCESS); }
  void OnReturnPacket(Packet aPacket);

  uint8_t* LockTxBuffer(bool aWait) override;
  void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize, bool aFlag) override;

  bool GetMACAddress(uint8_t aMAC[6]);
  uint32_t GetIPv4Address() { return mLower.QueryIPv4Address(); }
  void KeepDiscoveryFromSystem(bool aTake) { mLower.KeepDiscoveryFromSystem(aTake); }
  uint64_t KeepDataFromSystem(const uint8_t aSource[6], uint16_t aPort) {
    return mLower.KeepDataFromSystem(aSource, aPort);
  }
  void LetDataToSystem(uint64_t aRule) { mLower.LetDataToSystem(aRule); }

  // The engine attaches itself (null detaches).
  void SetReceiver(PacketReceiver* aReceiver);
  PacketReceiver* Receiver() const;
  bool ReceiverKnowsHostAddresses() const;
  // The control device's name ("\\.\Ambrel<n>"), empty without one.
  const std::string& DeviceName() const { return mDeviceName; }
  DeviceWrapper* Wrapper() const { return mWrapper.get(); }

  static uint32_t Count();
  static uint32_t NextUnit();

 private:
  // The traced hooks. Their entries in the trace ring are written out once: a frame hook traces its
  // entry and exit per frame, which may cost no measuring or joining of texts.
  enum class Hook {
    Query,
    Set,
    StatusIndication,
    Reset,
    Reconfiguration,
    Send,
    Receive,
    TransferComplete,
    SendComplete,
    ReturnPacket
  };
  // The hook's entry; its exit with the result's name (aResult passes through) or with "Completed".
  static void Enter(Hook aHook);
  static uint32_t Exit(Hook aHook, uint32_t aResult);
  static void Completed(Hook aHook);
  // Entry and exit at once, for the hooks that only pass a status on.
  static uint32_t Traced(Hook aHook, uint32_t aResult);
  // The partial form of OnReceive, inside its trace entries.
  uint32_t ReceivePartial(PartialTransfer& aTransfer, const uint8_t* aHeader, uint32_t aHeaderSize,
                          const uint8_t* aLookahead, uint32_t aLookaheadSize, uint32_t aPacketSize);

  LowerBinding& mLower;
  mutable std::mutex mReceiverLock;
  PacketReceiver* mReceiver = nullptr;
  std::unique_ptr<DeviceWrapper> mWrapper;
  std::string mDeviceName;
  std::mutex mTxLock;
  std::mutex mSendCopyLock;
  uint8_t mSendCopy[SEND_COPY_SIZE];
};

}  // namespace corvel
