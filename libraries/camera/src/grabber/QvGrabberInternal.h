// The grabber's private record and its per-channel records.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "QvChannel.h"
#include "QvResult.h"
#include "QvPerfMonitor.h"
#include "QvStreamRule.h"

class QvCameraInterface;
class QvDevice;
class QvGrabber;
class QvGrabberExtension;
class QvGrabbingThread;

// The device channel that a receive, flush, abort or send of a grabber channel addresses.
QV_INTERNAL QvChannel DeviceChannel(const QvGrabber& g, const QvChannel& aChannel);
// Whether the grabber's device sends the data itself (master) rather than on another's command.
QV_INTERNAL bool IsMaster(const QvGrabber& g);

// One data channel of the grabber. Grabbing threads and the device's worker use a record at the same
// time, so the flags are atomic and the records all exist from construction on.
class QV_INTERNAL ChannelInfo : public QvChannel {
 public:
  ChannelInfo(QvGrabber& aGrabber, uint32_t aID);
  ~ChannelInfo() override;

  QvGrabber* mGrabber;
  std::atomic<bool> mContinuous{false};
  std::atomic<bool> mContinuousRequested{false};
  std::unique_ptr<QvPerfMonitor> mPerfMonitor;
  // Made by the first StartGrabbing; read by grabs on any thread to tell whether the thread grabs.
  std::atomic<QvGrabbingThread*> mGrabbingThread{nullptr};
  std::atomic<uint32_t> mGrabbingFlags{0};
  std::atomic<bool> mRecording{false};
  // The last grab-control word this grabber sent on the channel: the word in force tells by it whether
  // the stream is still this grabber's (LookAtStream).
  std::atomic<uint32_t> mLastWord{0};
};

class QV_INTERNAL QvGrabberInternal {
 public:
  QvGrabberInternal(QvGrabber& aGrabber, QvDevice* aDevice, bool aOwnsDevice, bool aMultiChannel,
                    uint32_t aSingleModeChannelID);
  ~QvGrabberInternal();

  // The record of a grabber channel (0 to 3); never made here.
  ChannelInfo& GetChannelInfo(const QvChannel& aChannel) const;
  void ClearExtensions();
  // Appends an extension that it then owns; refuses (18) a second one with the same identifier.
  QvResult AddExtension(std::unique_ptr<QvGrabberExtension> aExtension);
  // The extensions of the device's module: the camera link's, or the video decoders' (decoders/).
  void CreateExtensions();
  // Sets or clears the bit of grabber channel aChannel's device channel in the device's heartbeat
  // channel mask (device parameter 19): the device sends its heartbeats on the channels of its own
  // numbering, so a single-mode grabber on channel 2 keeps device channel 2's stream alive.
  void SetHeartbeatChannel(uint32_t aChannel, bool aOn);
  // Run by the device at the end of every connection and automatic reconnection.
  QvResult OnDeviceReady();
  // mCameraMutex for a read of the settings that a camera being made writes; nothing on a grabbing
  // thread of this grabber, which reads them while no camera can be made (a camera is refused while a
  // channel grabs) and which StopGrabbing waits for while it holds the lock.
  std::unique_lock<std::recursive_mutex> LockSettings();

  QvGrabber& mGrabber;
  bool mOwnsDevice;
  QvDevice* mDevice;
  std::map<uint32_t, std::unique_ptr<ChannelInfo>> mChannels;
  QvCameraInterface* mCamera = nullptr;
  // Every camera built on this grabber, linked or not: a grabber that goes first tells them, so that
  // their own destruction no longer reaches it.
  std::vector<QvCameraInterface*> mBoundCameras;
  // Held by a camera's set-up and end on this grabber, by the grabber's own end, by StartGrabbing and
  // StopGrabbing (with their writes of the grabbing parameters, which dispatch the change callback) and,
  // through LockSettings, by the settings reads of grabs made beside the grabbing threads: mCamera,
  // mBoundCameras, the change callback and the settings a camera writes change one camera at a time,
  // never while a channel starts or stops grabbing or a grab builds its word, and a camera's withdrawal
  // of its callback waits for a dispatch under way. Recursive: a camera's end stops the grabbing and
  // its set-up writes the settings through the grabber's own operations. A thread that holds it may
  // wait for a grabbing thread to leave its loop, so a grabbing thread never takes it (LockSettings).
  // Taken before the device's own locks and before mHeartbeatMutex.
  std::recursive_mutex mCameraMutex;
  std::atomic<bool> mSaving{false};
  // What the callback's write gave while saving: SaveConfig reports it.
  QvResult mSaveResult = QV_RESULT_OK;
  std::vector<QvGrabberExtension*> mExtensions;
  std::map<uint32_t, uint32_t> mExtensionIndex;
  std::map<uint32_t, uint32_t> mExtensionTypeCount;
  std::atomic<bool> mConnecting{false};
  // Guards the read, change and write back of the device's heartbeat channel mask: two channels may
  // change their bits at once. Taken last: nothing else is locked while it is held.
  std::mutex mHeartbeatMutex;
  void* mGrabberPage = nullptr;
  void* mTapReconstructionPage = nullptr;

 private:
  void RegisterParameters(bool aMultiChannel, uint32_t aSingleModeChannelID);
};

// Deletes a channel's grabbing thread (made by the first StartGrabbing of the channel).
QV_INTERNAL void DestroyGrabbingThread(QvGrabbingThread* aThread);
// The channel's grabbing thread grabs and the caller is another thread: grabs and triggers of the
// caller would race the thread's own on the channel's data link.
QV_INTERNAL bool IsGrabbingElsewhere(const ChannelInfo& aInfo);
// The calling thread is a grabbing thread of aGrabber.
QV_INTERNAL bool IsGrabbingThreadOf(const QvGrabber& aGrabber);

// The register transfer of the image settings.
QV_INTERNAL QvResult WriteGrabberSettings(QvGrabber& aGrabber);
QV_INTERNAL QvResult ReadGrabberSettings(QvGrabber& aGrabber);
// Bytes per image; throws "Unexpected pixel width" (18) for a depth without a size.
QV_INTERNAL uint32_t ComputeImageSize(const QvGrabber& aGrabber);
// The width code of a pixel depth; throws "Invalid pixel width" (18).
QV_INTERNAL uint16_t GetPixelWidthCode(uint16_t aPixelDepth);
// The channel's grab-control word with image count 0 and bit 31 clear.
QV_INTERNAL uint32_t BuildGrabControlWord(const QvGrabber& aGrabber, uint32_t aChannel, bool aFlush);
// Sends the word that stops the channel (count 0, bit 31 clear) and drops its heartbeat bit. With aLook
// the word in force is looked at first, and a stream another program took is left to it.
QV_INTERNAL QvResult StopChannelStream(QvGrabber& aGrabber, uint32_t aChannel,
                                       const QvChannel& aDeviceChannel, bool aLook = true);
// Who has the channel's stream (QvGrabberStream.h): one register read.
QV_INTERNAL qv_stream_rule::Look LookAtStream(QvGrabber& aGrabber, const ChannelInfo& aInfo);
QV_INTERNAL uint32_t GetChannelRegisterAddress(uint32_t aAddress, const QvGrabber& aGrabber,
                                               uint32_t aChannel);
// -1, 0 or 1 as major + minor / 1000 compares.
QV_INTERNAL int CompareFirmwareVersion(uint8_t aMajor0, uint8_t aMinor0, uint8_t aMajor1, uint8_t aMinor1);
