// QvSimpleBuffer: one caller-owned area for a single reception, with its completion event and its
// shared-memory record. QvMonitoredBuffer adds a thread that signals a data-available event each time
// the reception's delivered size grows, so that an image can be processed while it arrives.
#pragma once

#include "QvEvent.h"
#include "QvSharedMemory.h"

struct QvSimpleBufferInternal;
struct QvMonitoredBufferInternal;

class QV_EXPORT QvSimpleBuffer : public QvObject {
 public:
  // The area is the caller's: never freed here.
  QvSimpleBuffer(unsigned char* aBuffer, uint32_t aBufferSize, uint32_t aID);
  virtual ~QvSimpleBuffer();
  QvSimpleBuffer(const QvSimpleBuffer&) = delete;
  QvSimpleBuffer& operator=(const QvSimpleBuffer&) = delete;

  virtual uint32_t GetID() const;
  virtual unsigned char* GetBuffer() const;
  virtual uint32_t GetBufferSize() const;
  // Both non-zero, else 18 and nothing changes.
  virtual QvResult SetBuffer(unsigned char* aBuffer, uint32_t aBufferSize);
  // Automatic reset; signalled with the reception's result.
  virtual QvResultEvent& GetCompletionEvent();
  virtual QvSharedMemory& GetSharedMemory();

 private:
  QvSimpleBufferInternal* mInternal;
};

class QV_EXPORT QvMonitoredBuffer : public QvSimpleBuffer {
 public:
  // Starts the monitoring thread, idle until StartMonitoring.
  QvMonitoredBuffer(unsigned char* aBuffer, uint32_t aBufferSize, uint32_t aID);
  // Returns once the monitoring thread has ended.
  ~QvMonitoredBuffer() override;

  // Automatic reset; signalled with result 0 after each change of the record's Size that the thread
  // sees (it looks every 10 ms at most).
  virtual QvResultEvent& GetDataAvailableEvent();
  // Clears the record first, so that the first change reported is the new reception's.
  virtual void StartMonitoring();
  virtual void StopMonitoring();

 private:
  QvMonitoredBufferInternal* mInternal;
};

QV_FLAT QvSimpleBuffer* QvSimpleBuffer_Init(unsigned char* aBuffer, uint32_t aBufferSize,
                                            uint32_t aID) noexcept;
QV_FLAT QvMonitoredBuffer* QvMonitoredBuffer_Init(unsigned char* aBuffer, uint32_t aBufferSize,
                                                  uint32_t aID) noexcept;
QV_FLAT void QvSimpleBuffer_Destroy(QvSimpleBuffer* aHandle) noexcept;
QV_FLAT uint32_t QvSimpleBuffer_GetID(QvSimpleBuffer* aHandle) noexcept;
QV_FLAT unsigned char* QvSimpleBuffer_GetBuffer(QvSimpleBuffer* aHandle) noexcept;
QV_FLAT uint32_t QvSimpleBuffer_GetBufferSize(QvSimpleBuffer* aHandle) noexcept;
QV_FLAT QvResult QvSimpleBuffer_SetBuffer(QvSimpleBuffer* aHandle, unsigned char* aBuffer,
                                          uint32_t aBufferSize) noexcept;
QV_FLAT QvResultEvent* QvSimpleBuffer_GetCompletionEvent(QvSimpleBuffer* aHandle) noexcept;
QV_FLAT QvSharedMemory* QvSimpleBuffer_GetSharedMemory(QvSimpleBuffer* aHandle) noexcept;
QV_FLAT QvResultEvent* QvMonitoredBuffer_GetDataAvailableEvent(QvMonitoredBuffer* aHandle) noexcept;
QV_FLAT void QvMonitoredBuffer_StartMonitoring(QvMonitoredBuffer* aHandle) noexcept;
QV_FLAT void QvMonitoredBuffer_StopMonitoring(QvMonitoredBuffer* aHandle) noexcept;
