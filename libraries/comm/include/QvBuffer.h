// QvBuffer: the queue of image frames between the receiving side, which locks frames for writing and
// hands them to a reception, and the consumers, which lock completed frames for reading. The queue
// has no thread: completed receptions are collected by whichever thread next reads, writes or waits.
#pragma once

#include "DriverSharedMemory.h"
#include "QvBufferImageStatus.h"
#include "QvErrorInfo.h"
#include "QvEvent.h"

class QvMemoryManager;
class QvPerfMonitor;
struct QvBufferInternal;

// The owner stops its readers and writers and aborts every reception still running into the buffer
// (the data link completes each one) before destroying it. The destructor waits a bounded time for
// receptions still in flight; a frame whose reception never ends is left allocated, as its receiver
// may still write into it.
class QV_EXPORT QvBuffer : public QvErrorInterface {
 public:
  typedef QvBufferImageStatus ImageStatus;

  static constexpr uint32_t FLAG_ERROR_IF_EMPTY = 0x1;
  static constexpr uint32_t FLAG_NO_WAIT = 0x2;
  static constexpr uint32_t FLAG_NO_DOUBLE_BUFFER = 0x4;
  static constexpr uint32_t FLAG_OLDEST_OR_NEXT = 0x8;
  static constexpr uint32_t FLAG_MASK = 0xFF;

  // aCapacity: data bytes of every frame (> 0).
  explicit QvBuffer(uint32_t aCapacity);
  ~QvBuffer() override;
  QvBuffer(const QvBuffer&) = delete;
  QvBuffer& operator=(const QvBuffer&) = delete;

  virtual uint32_t GetCapacity() const;
  // Deletes every frame (waiting for receptions in flight); new ones are made on demand.
  virtual QvResult SetCapacity(uint32_t aCapacity);

  // The record of a frame locked for reading: the one given, or the one locked last.
  virtual uint32_t GetReadImageStatus(void* aID) const;
  virtual uint32_t GetReadImageStatus() const;
  virtual uint8_t GetReadSubChannelID(void* aID) const;
  virtual uint8_t GetReadSubChannelID() const;
  virtual uint32_t GetReadTimestamp(void* aID) const;
  virtual uint32_t GetReadTimestamp() const;
  virtual uint32_t GetReadSize(void* aID) const;
  virtual uint32_t GetReadSize() const;
  virtual uint32_t GetReadImageID(void* aID) const;
  virtual uint32_t GetReadImageID() const;
  virtual uint32_t GetReadExpectedResendCount(void* aID) const;
  virtual uint32_t GetReadExpectedResendCount() const;
  virtual uint32_t GetReadIgnoredPacketCount(void* aID) const;
  virtual uint32_t GetReadIgnoredPacketCount() const;
  virtual uint32_t GetReadLostPacketCount(void* aID) const;
  virtual uint32_t GetReadLostPacketCount() const;
  virtual uint32_t GetReadResendRequestCount(void* aID) const;
  virtual uint32_t GetReadResendRequestCount() const;
  virtual uint32_t GetReadStartPacketCount(void* aID) const;
  virtual uint32_t GetReadStartPacketCount() const;
  virtual uint32_t GetReadUnexpectedResendCount(void* aID) const;
  virtual uint32_t GetReadUnexpectedResendCount() const;

  // The record of a frame locked for writing.
  virtual uint32_t GetWriteSize(void* aID) const;
  virtual void SetWriteSize(void* aID, uint32_t aSize);
  virtual uint32_t GetWriteImageID(void* aID) const;

  // Frames made from then on take their memory from aManager, which must outlive the buffer or
  // be replaced before it goes.
  virtual QvResult SetMemoryManager(QvMemoryManager& aManager);
  virtual QvResult ResetMemoryManager();
  virtual const QvMemoryManager& GetMemoryManager() const;

  // Most completed frames kept ready for readers (at least 1).
  virtual QvResult SetQueueSize(uint32_t aSize);
  virtual uint32_t GetQueueSize() const;
  virtual uint32_t GetQueueItemCount() const;
  virtual void ClearQueue();
  // false: a full ready queue drops its oldest frame for a new one; true: it drops the new one.
  virtual void SetQueueMode(bool aQueueMode);
  virtual bool GetQueueMode() const;

  // Plain: waits for the frame being received (or the next one) and drops older ready frames.
  // FLAG_NO_WAIT never waits: the oldest ready frame, or when none is ready the frame whose reception
  // has already ended; else it fails with 20 "No available data" (also while another reader waits in
  // the queue). FLAG_OLDEST_OR_NEXT: the oldest ready frame, and when none is ready the wait of a plain
  // read, for a reader that must see every frame kept. FLAG_ERROR_IF_EMPTY: fails with 20 when nothing
  // is being received.
  virtual QvResult LockForRead(void** aPtr, uint32_t* aSize, void** aID, uint32_t aFlags);
  virtual QvResult LockForRead(void** aPtr, uint32_t* aSize, uint32_t aFlags);
  // *aPtr: the frame's data (GetCapacity bytes, 16-byte aligned); *aEvent: its completion event, to be
  // signalled with the reception's result; *aID: the frame. aPerfMonitor, if any, counts the frame.
  virtual QvResult LockForWrite(void** aPtr, QvResultEvent** aEvent, void** aID, uint32_t aFlags,
                                QvPerfMonitor* aPerfMonitor);
  // Gives back the frame given, or the one locked for reading first.
  virtual QvResult SignalReadEnd(void* aID);
  virtual QvResult SignalReadEnd();
  // Completes a frame that the caller filled itself, with success.
  virtual QvResult SignalWriteEnd(void* aID);
  // Release a thread blocked in the queue; it fails with QV_RESULT_ABORTED.
  virtual void AbortRead();
  virtual void AbortWrite();
  // Collects every frame locked for writing, waiting for their receptions.
  virtual void Wait();
  // The record the reception of a frame fills.
  virtual DriverSharedMemory* GetSharedMemory(void* aID);

 private:
  QvBufferInternal* mInternal;
};

QV_FLAT QvBuffer* QvBuffer_Init(uint32_t aCapacity) noexcept;
QV_FLAT void QvBuffer_Destroy(QvBuffer* aHandle) noexcept;
QV_FLAT uint32_t QvBuffer_GetCapacity(QvBuffer* aHandle) noexcept;
QV_FLAT QvResult QvBuffer_SetCapacity(QvBuffer* aHandle, uint32_t aCapacity) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadImageStatus(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint8_t QvBuffer_GetReadSubChannelID(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadTimestamp(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadSize(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadImageID(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadExpectedResendCount(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadIgnoredPacketCount(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadLostPacketCount(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadResendRequestCount(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadStartPacketCount(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT uint32_t QvBuffer_GetReadUnexpectedResendCount(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT void QvBuffer_SetWriteSize(QvBuffer* aHandle, void* aID, uint32_t aSize) noexcept;
QV_FLAT uint32_t QvBuffer_GetWriteImageID(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT QvResult QvBuffer_SetMemoryManager(QvBuffer* aHandle, QvMemoryManager* aManager) noexcept;
QV_FLAT QvResult QvBuffer_ResetMemoryManager(QvBuffer* aHandle) noexcept;
QV_FLAT const QvMemoryManager* QvBuffer_GetMemoryManager(QvBuffer* aHandle) noexcept;
QV_FLAT QvResult QvBuffer_SetQueueSize(QvBuffer* aHandle, uint32_t aSize) noexcept;
QV_FLAT uint32_t QvBuffer_GetQueueSize(QvBuffer* aHandle) noexcept;
QV_FLAT uint32_t QvBuffer_GetQueueItemCount(QvBuffer* aHandle) noexcept;
QV_FLAT void QvBuffer_ClearQueue(QvBuffer* aHandle) noexcept;
QV_FLAT void QvBuffer_SetQueueMode(QvBuffer* aHandle, bool aQueueMode) noexcept;
QV_FLAT bool QvBuffer_GetQueueMode(QvBuffer* aHandle) noexcept;
QV_FLAT QvResult QvBuffer_LockForRead(QvBuffer* aHandle, void** aPtr, uint32_t* aSize, void** aID,
                                      uint32_t aFlags) noexcept;
QV_FLAT QvResult QvBuffer_SignalReadEnd(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT void QvBuffer_AbortRead(QvBuffer* aHandle) noexcept;
QV_FLAT QvResult QvBuffer_LockForWrite(QvBuffer* aHandle, void** aPtr, QvResultEvent** aEvent, void** aID,
                                       uint32_t aFlags, QvPerfMonitor* aPerfMonitor) noexcept;
QV_FLAT QvResult QvBuffer_SignalWriteEnd(QvBuffer* aHandle, void* aID) noexcept;
QV_FLAT void QvBuffer_AbortWrite(QvBuffer* aHandle) noexcept;
