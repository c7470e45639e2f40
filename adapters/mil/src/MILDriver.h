// MILDriver: the engine behind one digitizer: a grabber with its own device, the camera object made for
// that device, a ring of frame buffers, and three threads. The acquisition thread keeps up to four
// grabs queued on the grabber and hands finished images on; the processing thread converts each one
// and copies it into the caller's image buffer; the hook thread can deliver hook calls. A single grab
// runs on the caller's thread without the two worker threads.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "QvCameraInterface.h"
#include "QvChannel.h"
#include "QvConfig.h"
#include "QvEvent.h"
#include "QvGate.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"
#include "QvMILDriver.h"
#include "QvPerfMonitor.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvSemaphore.h"
#include "QvSimpleBuffer.h"
#include "QvThread.h"
#include "QvXMLDocument.h"

class MILDriver;

// Shows a warning of the digitizer library: one line on standard error, only when the imaging package
// wants warning boxes. Returns aCode.
QV_INTERNAL int32_t ShowMilWarning(const char* aText, int32_t aCode = 0);
// The connect flags of a configuration's current entry: the device is given its address only when the
// entry names both its hardware address and its IP address (without the former the assignment could
// not but fail, and every reconnection with it).
QV_INTERNAL uint32_t MilConnectFlags(const QvConfig& aConfig);
// Whether the imaging package wants warning boxes.
QV_INTERNAL bool MilWantsBoxes();

class HookThread : public QvThread {
 public:
  explicit HookThread(MILDriver& aOwner);
  ~HookThread() override;
  QvResult StopThread() override;
  QvResult Run() override;
  void Post(int32_t aType);

 private:
  MILDriver& mOwner;
  QvEvent mStop{false, false};
  QvSemaphore mPosted{0, 32};
  QvGate mGate;
  std::deque<int32_t> mTypes;
};

class AcquisitionThread : public QvThread {
 public:
  // The queue-slot semaphore bounds the grabs in flight.
  static constexpr uint32_t QUEUE_DEPTH = 4;

  AcquisitionThread(MILDriver& aOwner, const QvConfig& aConfig, QvCameraInterface& aCamera,
                    const QvChannel& aChannel, const std::vector<QvSimpleBuffer*>& aBuffers);
  ~AcquisitionThread() override;

  QvResult StartThread() override;
  QvResult StopThread() override;
  QvResult Run() override;
  virtual bool QueueGrab();

  void ClearQueue();
  bool ReclaimJobs();
  void PushJob(QvSimpleBuffer* aBuffer);
  QvResult GetJob(QvSimpleBuffer** aBuffer, uint32_t aTimeout);
  void ReleaseJob(QvSimpleBuffer* aBuffer);
  QvResult ResetDevice();

  // The device's GPIO interrupt wakes the loop.
  static uint32_t OnInterrupt(void* aContext, uint32_t aId);

 private:
  QvGrabber& Grabber() { return mCamera.GetGrabber(); }

  MILDriver& mOwner;
  QvConfig mConfig;
  QvCameraInterface& mCamera;
  QvChannel mChannel;
  bool mBadImage = false;
  bool mFirstImage = true;
  std::vector<QvSimpleBuffer*> mBuffers;
  QvGate mFreeGate;
  std::list<QvSimpleBuffer*> mFree;
  std::list<QvSimpleBuffer*> mQueuedBuffers;
  QvEvent mStopEvent{false, false};
  QvEvent mResetNeeded{false, false};
  QvEvent mInterrupt{false, false};
  QvEvent mNever{true, false};
  QvSemaphore mQueueSlots{QUEUE_DEPTH, QUEUE_DEPTH};
  QvGate mJobGate;
  std::list<QvSimpleBuffer*> mJobQueue;
  QvSemaphore mJobs;
  bool mDropUnprocessed = true;
};

class ProcessingThread : public QvThread {
 public:
  ProcessingThread(AcquisitionThread& aAcquisition, uint16_t aWidth, uint16_t aHeight,
                   PixelTypeID aPixelType);
  ~ProcessingThread() override;

  QvResult Run() override;
  virtual QvResult Start(int32_t aDestination);
  // Converts the frame and copies it into the destination: 0, or why the copy was refused.
  QvResult Process(QvSimpleBuffer& aBuffer, int32_t aDestination);
  QvPerfMonitor& GetPerfMonitor() { return mMonitor; }

 private:
  AcquisitionThread& mAcquisition;
  QvPerfMonitor mMonitor;
  std::atomic<int32_t> mDestination{0};
  bool mGrayscale = true;
  const QvPixelConverter* mConverter = nullptr;
  std::vector<uint8_t> mConversion;
  uint16_t mWidth;
  uint16_t mHeight;
};

class MILDriver {
 public:
  MILDriver(int32_t aSystem, int32_t aID);
  // Halts a continuous grab that still runs, then stops the threads, deletes the camera and
  // disconnects the device.
  ~MILDriver();
  MILDriver(const MILDriver&) = delete;
  MILDriver& operator=(const MILDriver&) = delete;

  QvResult Connect(const QvConfig& aConfig, QvXMLDocument& aDocument, uint32_t aBufferCount);
  void SetChannel(uint32_t aChannel);
  uint32_t GetChannelNumber() const { return mChannelNumber.load(); }
  QvChannel GetChannel() const { return QvChannel(mChannelNumber.load(), QvString("")); }

  void SetHook(int32_t aType, QvMdigHookPtr aFunction, void* aUser);
  void ClearHook(int32_t aType);
  void TriggerHook(int32_t aType, bool aAsynchronously);
  void CallHook(int32_t aType);

  QvResult Grab(int32_t aDestination);
  QvResult GrabContinuous(int32_t aDestination);
  void GrabWait();
  // aReport: the counters' line when the imaging package wants boxes.
  QvResult Halt(bool aReport = true);

  // Serial port 1 of the device and the settings of the control items.
  void WriteByte(uint8_t aByte);
  void ReadByte(uint8_t* aByte);
  void WriteString(const uint8_t* aData);
  void ReadString(uint8_t* aData);
  void SetWriteLength(uint32_t aValue) { mWriteLength = aValue; }
  void SetReadLength(uint32_t aValue) { mReadLength = aValue; }
  void SetReadMaximum(uint32_t aValue) { mReadMaximum = aValue; }
  void SetDelimiter(uint8_t aValue) { mDelimiter = aValue; }
  uint32_t GetWriteLength() const { return mWriteLength; }
  uint32_t GetReadLength() const { return mReadLength; }
  uint32_t GetReadMaximum() const { return mReadMaximum; }
  uint8_t GetDelimiter() const { return mDelimiter; }
  bool HasSerialBytes();

  QvGrabber& GetGrabber() { return mGrabber; }
  QvCameraInterface* GetCamera() { return mCamera; }
  const QvImageBuffer& GetImageBuffer() const { return mBuffer; }
  int32_t GetPendingCount() const { return mPending.load(); }
  void RaisePending() { ++mPending; }
  void LowerPending() { --mPending; }
  ProcessingThread* GetProcessingThread() { return mProcThread.get(); }

 private:
  void Disconnect();

  // The system and the number the driver was opened with, kept for the lifetime of the driver object.
  [[maybe_unused]] int32_t mSystem;
  [[maybe_unused]] int32_t mID;
  std::atomic<uint32_t> mChannelNumber{0};
  std::atomic<int32_t> mPending{0};
  QvGrabber mGrabber{true, 0};
  QvCameraInterface* mCamera = nullptr;
  QvImageBuffer mBuffer{1, 1, GRAYSCALE_8};
  std::vector<std::unique_ptr<uint8_t[]>> mBlocks;
  std::vector<std::unique_ptr<QvSimpleBuffer>> mBuffers;
  std::unique_ptr<AcquisitionThread> mAcqThread;
  std::unique_ptr<ProcessingThread> mProcThread;
  QvGate mHookGate;
  struct Hook {
    QvMdigHookPtr mFunction = nullptr;
    void* mUser = nullptr;
  };
  std::map<int32_t, Hook> mHooks;
  std::unique_ptr<HookThread> mHookThread;
  QvEvent mGrabEnd{false, false};
  // Calls that start or stop a run do so one at a time.
  QvGate mRunGate;
  uint32_t mReadLength = 0;
  uint32_t mReadMaximum = 0;
  uint32_t mWriteLength = 0;
  uint8_t mDelimiter = 0;
};
