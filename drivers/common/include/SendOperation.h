// One image send of the software device engine: the image cut into data packets behind a 10-byte
// data header, the last one ending with the 32-byte trailer; the packets read in place from the
// engine's buffer; resend requests answered from a ring of 32 packet identifiers; progress reported in
// the 64-byte status block. Work passes and resend requests arrive one at a time (the caller
// serialises them).
#pragma once

#include <cstdint>

#include "ARPManager.h"
#include "DevicePorts.h"
#include "EngineSendData.h"
#include "HeaderViews.h"
#include "Timeout.h"
#include "TxPacket.h"

// The memory the input record's address fields name, resolved by whoever hands the record in: the
// image (at least the record's image size) and the status block. Both stay valid and in place until
// the send has completed.
struct SendMemory {
  const uint8_t* mImage = nullptr;
  uint32_t mImageSize = 0;
  std::atomic<uint32_t>* mStatusBlock = nullptr;  // 16 words
};

class SendOperation : public ILockable {
 public:
  enum State : uint16_t {
    STATE_SENDING = 0,
    STATE_QUEUED = 1,  // every packet handed to the transmitter
    STATE_DONE = 2,
    STATE_TRANSMITTED = 3,  // every packet gone out: the resend window
    STATE_DESTROYED = 4,
  };
  enum Reason : uint32_t {
    REASON_POLL = 0,
    REASON_RECEIVE = 1,
    REASON_START = 2,
    REASON_TRANSMIT = 3,
  };

  static constexpr uint32_t SEND_TIMEOUT_MS = 5000;
  static constexpr uint32_t WINDOW_TIMEOUT_US = 200;
  static constexpr uint32_t RESEND_RING_SIZE = 32;
  static constexpr uint32_t PACKET_COUNT_MAX = 65535;
  // Ethernet, IPv4 and UDP headers and the data header: the own bytes before the image bytes.
  static constexpr uint32_t FRAME_HEADER_SIZE = 52;

  SendOperation() = default;
  virtual ~SendOperation() = default;
  SendOperation(const SendOperation&) = delete;
  SendOperation& operator=(const SendOperation&) = delete;

  void SetARPManager(ARPManager* aManager) { mARPManager = aManager; }
  void SetRequest(void* aRequest) { mRequest = aRequest; }
  void SetPacketEngine(ITxPacketEngine* aEngine) { mPacketEngine = aEngine; }
  void SetPacketList(TxPacketList* aList) { mPacketList = aList; }
  void SetHostAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp);
  void SetDataPort(uint16_t aPort) { mDataPort = aPort; }
  // The resend window: its length, and whether it lasts until it expires (a transmit pass then does
  // not end it). The driver's window is 200 us, ended by any transmit pass.
  void SetWindow(uint32_t aMicroseconds, bool aKeep);

  // Checks and accepts the input (false: refused): the image, its size and the status block must be
  // there, the packet size at least 32 and a multiple of 32, and the image must fit in 65535 packets.
  bool SetInput(const IoctlEngineSendDataInput& aInput, const SendMemory& aMemory);
  void SetFrameSeqId(uint16_t aFrameID);
  void Work(uint32_t aReason);
  // A resend request of the receiver.
  void SendDataPacket(uint16_t aPacketID);
  // True for an ICMP destination-unreachable from the receiver about this send, which then ends with a
  // network error: the datagram it quotes went from this host's data port to the receiver's address
  // and port, and when the quote holds its data header, that header is one of this send's packets.
  // Anyone may send an ICMP message: one about a datagram this send never sent ends nothing.
  bool ProcessPacket(const ICMP& aPacket);
  void SetState(uint16_t aState, uint32_t aResult);

  void Lock() override;
  void Unlock() override;

  uint16_t GetState() const { return mState; }
  uint32_t GetResult() const { return mResult; }
  void* GetRequest() const { return mRequest; }
  uint32_t GetBlockID() const { return mBlockID; }
  uint16_t GetPacketCount() const { return mPacketCount; }
  uint32_t GetInFlight() const { return mInFlight; }

 private:
  bool InternalSendDataPacket(uint16_t aPacketID, bool aResend);
  void SendResendRing();

  ARPManager* mARPManager = nullptr;
  void* mRequest = nullptr;
  Ethernet::EthAddress mDstEthAddress = {};
  IP::IPAddress mDstIpAddress = {};
  uint32_t mBlockID = 0;
  uint16_t mFrameID = 0;
  IoctlEngineSendDataInput mInput;
  uint32_t mLastReason = 4;
  uint32_t mInFlight = 0;
  ITxPacketEngine* mPacketEngine = nullptr;
  uint16_t mNextPacket = 0;
  TxPacketList* mPacketList = nullptr;
  uint16_t mPacketCount = 0;
  Timeout mSendTimeout;
  uint32_t mResult = 17;  // internal error until the end
  SendStatusBlock mStatus;
  Ethernet::EthAddress mHostEthAddress = {};
  IP::IPAddress mHostIpAddress = {};
  uint16_t mDataPort = 0;
  uint16_t mState = STATE_SENDING;
  Timeout mWindowTimeout;
  uint32_t mWindow_us = WINDOW_TIMEOUT_US;
  bool mKeepWindow = false;
  const uint8_t* mImage = nullptr;
  uint16_t mResendRing[RESEND_RING_SIZE] = {};
  uint16_t mResendWrite = 0;
  uint16_t mResendRead = 0;
};
