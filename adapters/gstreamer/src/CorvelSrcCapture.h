// corvelsrc's capture thread and the queue it fills: the camera's images at the camera's pace, whatever
// downstream does, into a queue of two buffers that the element's streaming thread takes from. The
// element's glue (GstCorvelSrc.cpp) connects the device, negotiates and answers GStreamer; this side
// grabs, checks each image against the negotiated shape, stamps and counts it.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CameraHost.h"
#include "CorvelSrcFormats.h"
#include "QvResult.h"
#include "QvStreamLoop.h"

namespace corvelsrc {

// The images kept for a downstream that is late: a live source is a frame or two late on its camera,
// so two. A new image that finds no room takes the place of the older.
constexpr size_t kQueueDepth = 2;

// The latency of a camera of aFrameRate frames a second behind the queue: a buffer is stamped when its
// image is whole, so it is a frame late on its exposure; it waits at most the queue's frame periods for
// downstream. Without a frame rate: 0, and no bound known (GST_CLOCK_TIME_NONE).
GstClockTime MinLatency(double aFrameRate);
GstClockTime MaxLatency(double aFrameRate);

// What the device's image registers say of the images it sends: their byte count, width, height and
// pixel format. A device that restarts with another image tells it only here; the data stream itself
// carries no shape.
struct DeviceShape {
  uint32_t mBytes = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  uint32_t mFormat = 0;
  bool operator==(const DeviceShape&) const = default;
};

// The image registers, read in one exchange; false when the device does not answer them.
bool ReadDeviceShape(SourceCameraHost& aHost, DeviceShape* aShape);

// What a buffer is made of an image: the negotiated format and layout.
struct OutputShape {
  OutputFormat mFormat;
  uint32_t mStride = 0;
  size_t mSize = 0;
  // The converters' flags: the camera's Bayer phase for a mosaic.
  uint32_t mFlags = 0;
};

// The connected camera as the element started it; fixed until the capture is closed.
struct CaptureSource {
  std::shared_ptr<SourceCameraHost> mHost;
  uint32_t mChannel = 0;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  // Bytes of one whole image of the camera: an image of any other count is no image of it.
  uint32_t mImageBytes = 0;
  double mFrameRate = 0;
  // The registers as they were when the shape was taken; unread when the device has none.
  DeviceShape mDeviceShape;
  bool mHaveDeviceShape = false;
};

struct CaptureCounts {
  uint64_t mFrames = 0;   // buffers handed to downstream
  uint64_t mLost = 0;     // images the device numbered that never came, and grabs that lost theirs
  uint64_t mDropped = 0;  // images downstream was too late for
};

class Capture {
 public:
  // aElement: the element whose bus hears the capture's errors, warnings and QoS messages, and whose
  // clock stamps the buffers.
  explicit Capture(GstElement* aElement) : mElement(aElement) {}
  ~Capture() { Close(); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // At the element's start: the camera to grab from; the counts start again.
  void Open(CaptureSource aSource);
  // At the element's stop: the thread ends (a grab under way is aborted) and the kept buffers go.
  void Close();
  // From set_caps: each image after it is made in this shape.
  void SetShape(const OutputShape& aShape);

  // A pause, a flush or a stop: Take returns at once, the thread ends without being waited for here,
  // and what it kept is stale. Until UnlockStop, Take returns FLUSHING.
  void Unlock();
  void UnlockStop();
  // After PLAYING to PAUSED: the thread ends. The base class does not unlock a live source's create
  // when it pauses: a Take under way still gets its buffer (the sink's preroll) from the thread as it
  // runs, which ends after it. Before PAUSED to PLAYING: the next Take starts the thread again, and it
  // runs on.
  void Pause();
  void Play();
  // The stream has every buffer it asked for: the thread ends, and the next Take, if any, starts it
  // again.
  void Stop();

  enum class Taken {
    BUFFER,    // the oldest kept buffer
    FLUSHING,  // a flush or a pause: return at once
    ERROR,     // the capture ended on an error, which is on the bus
  };
  // The next buffer for downstream, waited for; the thread is started when none runs. A buffer older
  // than the latency reported is dropped rather than delivered.
  Taken Take(GstBuffer** aBuffer);

  CaptureCounts Counts() const;

 private:
  enum class Grabbed { IMAGE, STOPPED, ENDED };
  // What one grab brought.
  struct Attempt {
    QvResult mResult = QV_RESULT_OK;
    // An image of the negotiated byte count, made into the buffer.
    bool mFilled = false;
    // The image's bytes as it came.
    uint32_t mReceived = 0;
    HostImageInfo mInfo;
    // The loop ended the grab: its image would not come (another program's word, a stream let go).
    bool mInterrupted = false;
  };
  void Run();
  Grabbed GrabOne(GstBuffer** aBuffer);
  GstBuffer* NewMappedBuffer(size_t aSize, GstMapInfo* aMap);
  Attempt GrabInto(const OutputShape& aShape, GstMapInfo& aMap);
  Grabbed Captured(GstBuffer* aBuffer, const HostImageInfo& aInfo);
  Grabbed NotTheNegotiatedImage(const Attempt& aAttempt, const OutputShape& aShape);
  std::optional<Grabbed> AfterFailure(QvResult aResult, uint32_t* aAborted);
  std::optional<Grabbed> WaitForTurn();
  bool Told();
  void EndForWantOfImages(const std::string& aWhy);
  bool CountCaptured(GstBuffer* aBuffer, const HostImageInfo& aInfo);
  bool StillTheNegotiatedImage(SourceCameraHost& aHost, std::optional<uint32_t> aReceived);
  void ReportLost(uint64_t aCount, const char* aWhy);
  void PostQos(GstClockTime aRunningTime, const CaptureCounts& aCounts);
  Taken NextBuffer(std::unique_lock<std::mutex>& aLock, GstBuffer** aBuffer, uint64_t* aDropped);
  void StartThread(std::unique_lock<std::mutex>& aLock);
  void Halt();
  void AbortGrab();
  void ClearQueue();

  GstElement* const mElement;
  // Set by Open and Close only, on the element's state changes, while no thread runs.
  CaptureSource mSource;
  // "the device at A.B.C.D", as the end of a stream names it.
  std::string mDevice;

  // The capture thread's own, set as it starts.
  bool mHaveImageID = false;
  uint32_t mLastImageID = 0;
  uint32_t mFailedInARow = 0;
  // The kit's loop of a time without images for this run of the thread, its lines not yet told (under
  // mLinesLock: the loop's look thread may say one), the failed grabs and lost images it counted so far
  // and the last failure.
  std::unique_ptr<qv_stream_rule::StreamLoop> mLoop;
  std::mutex mLinesLock;
  std::vector<std::string> mLines;
  uint32_t mRuleFailed = 0;
  uint32_t mRuleLost = 0;
  QvResult mLastFailure = QV_RESULT_OK;
  std::chrono::steady_clock::time_point mShapeDue;
  // The last image, or the thread's start.
  std::chrono::steady_clock::time_point mLastImage;

  // The thread object is started by the streaming thread and joined by it and by Close only.
  std::thread mThread;
  mutable std::mutex mLock;
  std::condition_variable mChanged;
  // Under mLock.
  OutputShape mShape;
  std::deque<GstBuffer*> mQueue;
  // Running and not told to stop; left its loop; left it on an error (on the bus).
  bool mActive = false;
  bool mDone = true;
  bool mEnded = false;
  bool mFlushing = false;
  // From a pause to Play: the buffer Take gets ends the capture.
  bool mPaused = true;
  // A Take is under way.
  bool mTaking = false;
  CaptureCounts mCounts;
  // Images dropped since the last QoS message about them.
  uint64_t mDroppedUnposted = 0;

  std::atomic<bool> mStop{false};
  // The thread is in a grab, or about to start one: only then is there a grab to abort. An abort waits
  // for the device's other operations, such as a register read that a silent device makes last its
  // whole time-out.
  std::atomic<bool> mInGrab{false};
};

}  // namespace corvelsrc
