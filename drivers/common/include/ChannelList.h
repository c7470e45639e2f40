// The data channels of one device connection: one receive engine per channel number that has ever
// had a request, created on the first request and kept as long as the connection. Walks take the
// list's shared lock, creations the exclusive one, so several walkers run at once. The list keeps no
// counter block of its calls: nothing would read it, and the receive engines count what a caller sees.
#pragma once

#include <cstdint>
#include <functional>
#include <shared_mutex>

#include "DataReceiver.h"
#include "DataReceiverSetting.h"
#include "DriverSharedMemory.h"
#include "RequestManager.h"
#include "RetryEngine.h"

class ChannelContext {
 public:
  ChannelContext(uint32_t aChannel, RequestManager* aManager, RetryEngine* aRetry);
  virtual ~ChannelContext() = default;
  ChannelContext(const ChannelContext&) = delete;
  ChannelContext& operator=(const ChannelContext&) = delete;

  DataReceiver& Receiver() { return mReceiver; }
  uint32_t Channel() const { return mChannel; }

 private:
  friend class ChannelList;
  ChannelContext* mNext = nullptr;
  DataReceiver mReceiver;
  uint32_t mChannel;
};

class ChannelList {
 public:
  // What PushRequest gives: queued (the receiver owns the request, which it may already have
  // completed), or no channel could be made (the request is neither queued nor completed).
  static constexpr uint32_t QUEUED = 0;
  static constexpr uint32_t NO_MEMORY = 10;

  ChannelList(RequestManager* aManager, RetryEngine* aRetry);
  virtual ~ChannelList();
  ChannelList(const ChannelList&) = delete;
  ChannelList& operator=(const ChannelList&) = delete;

  // aBuffer starts with the 128-byte status record.
  uint32_t PushRequest(uint32_t aChannel, uint8_t* aBuffer, uint32_t aSize, void* aRequest);
  uint32_t PushRequest(uint32_t aChannel, DriverSharedMemory* aStatus, uint8_t* aBuffer, uint32_t aSize,
                       void* aRequest, bool aOption);
  uint32_t PushRequest(uint32_t aChannel, DriverSharedMemory* aStatus, uint8_t* aBuffer, uint32_t aSize,
                       void* aRequest, const DataReceiverSetting& aSetting);

  // The channel, or null when it never had a request.
  ChannelContext* Find(uint32_t aChannel);
  // The channel, made when it has none yet; null when it cannot be made.
  ChannelContext* Make(uint32_t aChannel) { return FindOrCreate(aChannel); }
  bool IsRequestPending();
  void VerifyTimeout();
  void SendResendRequests();
  void AbordPendingRequest();
  // Ends, aborted and reported at once, the requests aMatch accepts on every channel; the others go on
  // (DataReceiver::AbortRequests).
  void AbortRequests(const std::function<bool(void* aRequest)>& aMatch);

  // Remembered for channels made later and applied to every existing one.
  void SetFirstPacketTimeout(uint32_t aMs);
  void SetPacketTimeout(uint32_t aMs);
  void SetRequestTimeout(uint32_t aMs);

  // Stands in for exhausted memory: at most aCount channels are ever made.
  void LimitChannels(uint32_t aCount);

 private:
  enum : uint32_t { FIRST_PACKET_SET = 1, PACKET_SET = 2, REQUEST_SET = 4 };
  ChannelContext* FindOrCreate(uint32_t aChannel);
  ChannelContext* FindLocked(uint32_t aChannel) const;
  template <class Action>
  void ForEach(Action&& aAction);

  ChannelContext* mHead = nullptr;
  uint32_t mFlags = 0;
  uint32_t mFirstPacketTimeout = 0;
  uint32_t mPacketTimeout = 0;
  uint32_t mRequestTimeout = 0;
  RequestManager* mManager;
  RetryEngine* mRetry;
  uint32_t mCount = 0;
  uint32_t mLimit = UINT32_MAX;
  std::shared_mutex mLock;
};

// The caller's memory of one receive request that has its status record apart from the image buffer.
// The records name memory by token; the tokens are resolved once, in the caller's thread, for the
// 128-byte record and the buffer size, and stand in for locked pages: an unknown, released or short
// token is memory that cannot be locked, and the record is then unusable.
class UserBufferInfo {
 public:
  static constexpr uint32_t STATUS_SIZE = 128;

  // aStatusToken 0: no status record.
  UserBufferInfo(void* aRequest, uint32_t aStatusToken, uint32_t aBufferToken, uint32_t aBufferSize);
  virtual ~UserBufferInfo();
  UserBufferInfo(const UserBufferInfo&) = delete;
  UserBufferInfo& operator=(const UserBufferInfo&) = delete;

  // Makes the record of a request: QV_STATUS_SUCCESS, or QV_STATUS_INVALID_ARGUMENT (no record kept)
  // when the memory cannot be had.
  static uint32_t Create(void* aRequest, uint32_t aStatusToken, uint32_t aBufferToken, uint32_t aBufferSize);
  static UserBufferInfo* FindUserBufferInfo(void* aRequest);
  // False, changing nothing, when the request has no record.
  static bool DeleteUserBufferInfo(void* aRequest);
  static uint32_t LiveCount();

  bool IsUsable() const { return mRequest != nullptr; }
  DriverSharedMemory* GetSharedMemory() const { return mStatus; }
  uint8_t* GetBuffer() const { return mBuffer; }
  uint32_t GetBufferSize() const { return mBufferSize; }

 private:
  UserBufferInfo* mNext = nullptr;
  void* mRequest = nullptr;
  DriverSharedMemory* mStatus = nullptr;
  uint8_t* mBuffer = nullptr;
  uint32_t mBufferSize = 0;
};
