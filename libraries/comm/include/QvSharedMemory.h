// QvSharedMemory: owns one DriverSharedMemory record on the heap, hands its address to the receiving
// side and reads its fields; and the flat interface over it.
#pragma once

#include "DriverSharedMemory.h"
#include "QvBufferImageStatus.h"
#include "QvTypes.h"

// Wraps a single heap record behind one raw pointer, which the accessors and inline getters
// dereference without a null check, so it has to stay valid from constructor to destructor. Each
// getter is a separate load: two calls made during a reception can describe different moments, and
// the values do not form a snapshot.
class QV_EXPORT QvSharedMemory {
 public:
  QvSharedMemory();
  ~QvSharedMemory();
  // The record is freed by its owner alone: no copies.
  QvSharedMemory(const QvSharedMemory&) = delete;
  // Declaring the copy operations also suppresses the implicit moves, so the object cannot hand
  // its record to another one.
  QvSharedMemory& operator=(const QvSharedMemory&) = delete;

  DriverSharedMemory& GetSharedMemory() { return *mSharedMemory; }
  // Implicit, so the object itself can be passed where a record pointer is expected. Ownership
  // stays here: the pointer must not be deleted or used after this object is gone.
  operator DriverSharedMemory*() { return mSharedMemory; }

  void Reset();

  // Each reads the field's current value; no lock, a running reception may be changing it.
  uint32_t GetStatus() const { return SharedLoad(mSharedMemory->Status); }
  QvBufferImageStatus GetImageStatus() const;
  uint32_t GetTimestamp() const { return SharedLoad(mSharedMemory->Timestamp); }
  uint32_t GetImageID() const { return SharedLoad(mSharedMemory->ImageID); }
  uint8_t GetSubChannelID() const { return SharedLoad(mSharedMemory->SubChannelID); }
  // QvMonitoredBuffer signals on changes of this field, so a non-zero value can be a partly
  // delivered image.
  uint32_t GetSize() const { return SharedLoad(mSharedMemory->Size); }
  uint32_t GetExpectedResendCount() const { return SharedLoad(mSharedMemory->ExpectedResendCount); }
  uint32_t GetIgnoredPacketCount() const { return SharedLoad(mSharedMemory->IgnoredPacketCount); }
  uint32_t GetLostPacketCount() const { return SharedLoad(mSharedMemory->LostPacketCount); }
  uint32_t GetResendRequestCount() const { return SharedLoad(mSharedMemory->ResendRequestCount); }
  uint32_t GetStartPacketCount() const { return SharedLoad(mSharedMemory->StartPacketCount); }
  uint32_t GetUnexpectedResendCount() const { return SharedLoad(mSharedMemory->UnexpectedResendCount); }

 private:
  DriverSharedMemory* mSharedMemory;
};

// Being noexcept, the flat functions cannot pass an exception to the caller: one that escaped
// would end the process.
QV_FLAT QvSharedMemory* QvSharedMemory_Init() noexcept;
QV_FLAT void QvSharedMemory_Destroy(QvSharedMemory* aHandle) noexcept;
QV_FLAT void QvSharedMemory_Reset(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetStatus(QvSharedMemory* aHandle) noexcept;
// The status as a plain integer instead of the QvBufferImageStatus that the method returns.
QV_FLAT uint32_t QvSharedMemory_GetImageStatus(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetTimestamp(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetImageID(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint8_t QvSharedMemory_GetSubChannelID(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetSize(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetExpectedResendCount(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetIgnoredPacketCount(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetLostPacketCount(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetResendRequestCount(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetStartPacketCount(QvSharedMemory* aHandle) noexcept;
QV_FLAT uint32_t QvSharedMemory_GetUnexpectedResendCount(QvSharedMemory* aHandle) noexcept;
