#include "CorvelSrcCapture.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QvChannel.h"
#include "QvConfig.h"
#include "QvGrabberStream.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvResult.h"
#include "QvStreamFailures.h"

GST_DEBUG_CATEGORY_EXTERN(gst_corvel_src_debug);
#define GST_CAT_DEFAULT gst_corvel_src_debug

namespace corvelsrc {

namespace {

// Grabs aborted in a row (an abort meant for a grab of before a pause) that are made again.
constexpr uint32_t kAbortedInARow = qv_stream_failures::IN_A_ROW;
// How often the capture thread asks the rule whether it may grab while it may not.
constexpr auto kTurnSlice = std::chrono::milliseconds(20);
// A jump of the device's image number larger than this is a restart of its count, not lost frames.
constexpr uint32_t kLargestGap = 1u << 20;
// While the device streams, its image registers are read again this often: a change that comes
// without a lost image or a restart of its image numbers shows there only.
constexpr auto kShapeInterval = std::chrono::seconds(1);
// The slice of the wait for the capture thread to leave: a grab it was about to start when it was
// told to stop is aborted again after each.
constexpr auto kStopSlice = std::chrono::milliseconds(10);

// One image into a mapped buffer, in the negotiated format and the host's row order.
bool FillBuffer(const OutputShape& aShape, uint32_t aWidth, uint32_t aHeight, SourceCameraHost& aHost,
                const void* aImage, uint32_t aImageSize, uint8_t* aOut, size_t aOutSize) {
  const OutputFormat& lFormat = aShape.mFormat;
  const uint32_t lRowBytes = aWidth * lFormat.mBytesPerPixel;
  const uint32_t lStride = aShape.mStride;
  if (size_t(lStride) * aHeight > aOutSize) return false;
  // The bytes past each row's pixels are no image's: zeros rather than whatever the memory held.
  if (lStride != lRowBytes) memset(aOut, 0, aOutSize);
  const bool lBottomUp = aHost.RowOrder() == 1;
  if (lFormat.mCopy) {
    if (size_t(lRowBytes) * aHeight > aImageSize) return false;
    const uint8_t* lIn = static_cast<const uint8_t*>(aImage);
    for (uint32_t y = 0; y < aHeight; ++y) {
      const uint32_t lTo = lBottomUp ? aHeight - 1 - y : y;
      memcpy(aOut + size_t(lTo) * lStride, lIn + size_t(y) * lRowBytes, lRowBytes);
    }
    return true;
  }
  if (!aHost.ConvertImage(aImage, lFormat.mTarget, aShape.mFlags, aOut, lStride - lRowBytes)) return false;
  if (lBottomUp) {
    std::vector<uint8_t> lRow(lRowBytes);
    for (uint32_t y = 0; y < aHeight / 2; ++y) {
      uint8_t* lTop = aOut + size_t(y) * lStride;
      uint8_t* lBottom = aOut + size_t(aHeight - 1 - y) * lStride;
      memcpy(lRow.data(), lTop, lRowBytes);
      memcpy(lTop, lBottom, lRowBytes);
      memcpy(lBottom, lRow.data(), lRowBytes);
    }
  }
  return true;
}

// The device's request time-out in force, in seconds.
double RequestTimeout(SourceCameraHost& aHost) {
  uint32_t lMs = QvConfig::DEFAULT_REQUEST_TIMEOUT;
  aHost.Grabber().GetDevice().GetParameter(QvString("Request Timeout"), lMs);
  return lMs / 1000.0;
}

void EndForChange(GstElement* aElement, const std::string& aWhat, const std::string& aDetail) {
  GST_ELEMENT_ERROR(aElement, STREAM, FORMAT, ("%s", aWhat.c_str()), ("%s", aDetail.c_str()));
}

std::string ShapeText(const DeviceShape& aShape) {
  char lText[96];
  snprintf(lText, sizeof(lText), "%ux%u, pixel format 0x%08x, %u bytes", aShape.mWidth, aShape.mHeight,
           aShape.mFormat, aShape.mBytes);
  return lText;
}

// "the device at A.B.C.D", as the kit's programs name the device a stream came from.
std::string DeviceName(SourceCameraHost& aHost) {
  QvString lAddress;
  aHost.Grabber().GetDevice().GetParameter(uint32_t(device_parameter::IP_ADDRESS), lAddress);
  std::string lText = lAddress.c_str();
  if (lText.size() > 2 && lText.front() == '[' && lText.back() == ']')
    lText = lText.substr(1, lText.size() - 2);
  return lText.empty() ? std::string("the device") : "the device at " + lText;
}

// The pipeline's running time now; GST_CLOCK_TIME_NONE without a clock.
GstClockTime RunningTime(GstElement* aElement) {
  GstClock* lClock = gst_element_get_clock(aElement);
  if (lClock == nullptr) return GST_CLOCK_TIME_NONE;
  const GstClockTime lNow = gst_clock_get_time(lClock);
  gst_object_unref(lClock);
  const GstClockTime lBase = gst_element_get_base_time(aElement);
  return lNow > lBase ? lNow - lBase : 0;
}

}  // namespace

GstClockTime MinLatency(double aFrameRate) {
  return aFrameRate > 0 ? GstClockTime(double(GST_SECOND) / aFrameRate) : 0;
}

GstClockTime MaxLatency(double aFrameRate) {
  return aFrameRate > 0 ? MinLatency(aFrameRate) * kQueueDepth : GST_CLOCK_TIME_NONE;
}

bool ReadDeviceShape(SourceCameraHost& aHost, DeviceShape* aShape) {
  uint32_t lValues[4] = {};
  if (aHost.Grabber().GetDevice().ReadRegisters(uint32_t(REGISTER_IMAGE_SIZE), lValues, 4, 0) != QV_RESULT_OK)
    return false;
  *aShape = {lValues[0], lValues[1] & 0xFFFF, lValues[2] & 0xFFFF, lValues[3]};
  return true;
}

void Capture::Open(CaptureSource aSource) {
  Close();
  mSource = std::move(aSource);
  mDevice = DeviceName(*mSource.mHost);
  std::lock_guard<std::mutex> lLock(mLock);
  mCounts = {};
  mDroppedUnposted = 0;
  mEnded = false;
  mPaused = true;
}

void Capture::Close() {
  if (mThread.joinable()) {
    std::unique_lock<std::mutex> lLock(mLock);
    mActive = false;
    mStop = true;
    while (!mDone) {
      lLock.unlock();
      AbortGrab();
      lLock.lock();
      if (!mDone) mChanged.wait_for(lLock, kStopSlice);
    }
    lLock.unlock();
    mThread.join();
  }
  std::shared_ptr<SourceCameraHost> lHost;
  {
    std::lock_guard<std::mutex> lLock(mLock);
    ClearQueue();
    mEnded = false;
    lHost.swap(mSource.mHost);
  }
  // The last holder's release disconnects the device and writes the settings file.
  lHost.reset();
}

void Capture::SetShape(const OutputShape& aShape) {
  std::lock_guard<std::mutex> lLock(mLock);
  mShape = aShape;
}

// Under mLock: the thread is told to end, and what it kept goes.
void Capture::Halt() {
  mActive = false;
  mStop = true;
  ClearQueue();
}

void Capture::Unlock() {
  {
    std::lock_guard<std::mutex> lLock(mLock);
    mFlushing = true;
    Halt();
  }
  mChanged.notify_all();
  AbortGrab();
}

void Capture::UnlockStop() {
  std::lock_guard<std::mutex> lLock(mLock);
  mFlushing = false;
}

void Capture::Pause() {
  {
    std::lock_guard<std::mutex> lLock(mLock);
    mPaused = true;
    // A Take under way ends the capture itself once it has its buffer.
    if (mTaking) return;
    Halt();
  }
  mChanged.notify_all();
  AbortGrab();
}

void Capture::Play() {
  std::lock_guard<std::mutex> lLock(mLock);
  mPaused = false;
}

void Capture::Stop() {
  {
    std::lock_guard<std::mutex> lLock(mLock);
    Halt();
  }
  mChanged.notify_all();
  AbortGrab();
}

CaptureCounts Capture::Counts() const {
  std::lock_guard<std::mutex> lLock(mLock);
  return mCounts;
}

// Under mLock.
void Capture::ClearQueue() {
  for (GstBuffer* lBuffer : mQueue) gst_buffer_unref(lBuffer);
  mQueue.clear();
}

// Ends a grab of the capture thread under way (or about to start).
void Capture::AbortGrab() {
  if (!mInGrab) return;
  std::shared_ptr<SourceCameraHost> lHost;
  {
    std::lock_guard<std::mutex> lLock(mLock);
    lHost = mSource.mHost;
  }
  if (lHost != nullptr) lHost->AbortGrab(QvChannel(mSource.mChannel, QvString("")));
}

// Starts the capture thread; the one a pause or an unlock stopped has ended. Marked running in the same
// hold of aLock (mLock) in which Take found no flush: an unlock after it finds the thread to stop, one
// before it is seen by Take, so none leaves the capture running (nor does a pause, which Take looks at
// when it has its buffer).
void Capture::StartThread(std::unique_lock<std::mutex>& aLock) {
  mStop = false;
  mActive = true;
  mDone = false;
  mEnded = false;
  mDroppedUnposted = 0;
  std::thread lEnded = std::move(mThread);
  aLock.unlock();
  if (lEnded.joinable()) lEnded.join();
  // The images the device sent while no thread grabbed are nobody's loss: its numbers count from the
  // first image, whose shape is looked at at once (the device may have restarted meanwhile).
  mHaveImageID = false;
  mFailedInARow = 0;
  mLastImage = std::chrono::steady_clock::now();
  mShapeDue = mLastImage;
  mLines.clear();
  mRuleFailed = mRuleLost = 0;
  mLastFailure = QV_RESULT_OK;
  {
    // Each grab asks for one image with a word of its own: the loop looks beside the grabs, ends a grab
    // whose image will not come (another program took the stream, or it was let go), and lets the
    // stream go as the capture ends when the word in force is the element's.
    const QvChannel lChannel(mSource.mChannel, QvString(""));
    SourceCameraHost* lHost = mSource.mHost.get();
    qv_stream_rule::StreamLoop::Hooks lHooks;
    lHooks.mLook = [lHost, lChannel] { return LookAtStream(lHost->Grabber(), lChannel); };
    lHooks.mLetGo = [lHost, lChannel] { LetStreamGo(lHost->Grabber(), lChannel, false); };
    lHooks.mInterrupt = [lHost, lChannel] { lHost->AbortGrab(lChannel); };
    mLoop = std::make_unique<qv_stream_rule::StreamLoop>(
        mDevice, std::move(lHooks),
        [this](const std::string& aLine) {
          std::lock_guard<std::mutex> lLock(mLinesLock);
          mLines.push_back(aLine);
        },
        RequestTimeout(*lHost), "grabs", true);
  }
  mThread = std::thread([this] { Run(); });
  aLock.lock();
}

// Under aLock (mLock), which it may leave and take again: the oldest kept buffer that is not older than
// the latency reported into *aBuffer, the thread started when none runs; the buffers dropped as too
// old are counted into *aDropped.
Capture::Taken Capture::NextBuffer(std::unique_lock<std::mutex>& aLock, GstBuffer** aBuffer,
                                   uint64_t* aDropped) {
  const GstClockTime lOldest = MaxLatency(mSource.mFrameRate);
  for (;;) {
    if (mFlushing) return Taken::FLUSHING;
    if (mQueue.empty()) {
      if (mEnded) return Taken::ERROR;
      if (!mActive && mDone) {
        StartThread(aLock);
      } else if (!mActive) {
        // The capture a pause stopped is still leaving a grab or a question to the device: waited for
        // here, where a flush or an end of stream still reaches this thread at once.
        aLock.unlock();
        AbortGrab();
        aLock.lock();
        if (!mDone) mChanged.wait_for(aLock, kStopSlice);
      } else {
        mChanged.wait(aLock);
      }
      continue;
    }
    GstBuffer* lBuffer = mQueue.front();
    mQueue.pop_front();
    // Older than the latency reported (a camera slower than its frame rate fills the queue over more
    // than that time): dropped for the next.
    const GstClockTime lNow = GST_CLOCK_TIME_IS_VALID(lOldest) && GST_BUFFER_PTS_IS_VALID(lBuffer)
                                  ? RunningTime(mElement)
                                  : GST_CLOCK_TIME_NONE;
    if (!GST_CLOCK_TIME_IS_VALID(lNow) || lNow <= GST_BUFFER_PTS(lBuffer) + lOldest) {
      *aBuffer = lBuffer;
      return Taken::BUFFER;
    }
    gst_buffer_unref(lBuffer);
    ++mCounts.mDropped;
    ++*aDropped;
  }
}

Capture::Taken Capture::Take(GstBuffer** aBuffer) {
  GstBuffer* lBuffer = nullptr;
  uint64_t lDropped = 0;
  std::unique_lock<std::mutex> lLock(mLock);
  mTaking = true;
  const Taken lTaken = NextBuffer(lLock, &lBuffer, &lDropped);
  mTaking = false;
  if (lTaken != Taken::BUFFER) return lTaken;
  lDropped += std::exchange(mDroppedUnposted, 0);
  ++mCounts.mFrames;
  const CaptureCounts lCounts = mCounts;
  // The buffer a pause left this Take to get (the sink's preroll): the capture ends after it.
  const bool lPaused = mPaused;
  if (lPaused) Halt();
  lLock.unlock();
  if (lPaused) {
    mChanged.notify_all();
    AbortGrab();
  }
  if (lDropped != 0) PostQos(GST_BUFFER_PTS(lBuffer), lCounts);
  *aBuffer = lBuffer;
  return Taken::BUFFER;
}

// A QoS message with the counts so far: buffers delivered, and images lost or dropped.
void Capture::PostQos(GstClockTime aRunningTime, const CaptureCounts& aCounts) {
  GstMessage* lMessage = gst_message_new_qos(GST_OBJECT(mElement), TRUE, aRunningTime, GST_CLOCK_TIME_NONE,
                                             GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE);
  gst_message_set_qos_stats(lMessage, GST_FORMAT_BUFFERS, aCounts.mFrames, aCounts.mLost + aCounts.mDropped);
  gst_element_post_message(mElement, lMessage);
}

// Lost frames: counted, and told downstream's observers as a QoS message and a warning.
void Capture::ReportLost(uint64_t aCount, const char* aWhy) {
  CaptureCounts lCounts;
  {
    std::lock_guard<std::mutex> lLock(mLock);
    mCounts.mLost += aCount;
    lCounts = mCounts;
  }
  PostQos(GST_CLOCK_TIME_NONE, lCounts);
  GST_ELEMENT_WARNING(mElement, RESOURCE, READ, ("%" G_GUINT64_FORMAT " frame(s) lost.", aCount),
                      ("%s", aWhy));
}

// Whether the device still sends the image the stream was negotiated for, as its registers tell (a
// restart with another size or pixel type shows only there): when it does not, the stream ends with an
// error that names the change, since no buffer may carry what is not the image. Start the pipeline
// again to take the new image. aReceived: the bytes of an image that came with another count than the
// negotiated shape's (0 for an empty one); none after a lost image, a restart or for the periodic look.
bool Capture::StillTheNegotiatedImage(SourceCameraHost& aHost, std::optional<uint32_t> aReceived) {
  DeviceShape lNow;
  const bool lRead = ReadDeviceShape(aHost, &lNow);
  const char* const kRestart = "set the pipeline to NULL and start it again to take the new image";
  if (lRead && mSource.mHaveDeviceShape && !(lNow == mSource.mDeviceShape)) {
    EndForChange(mElement,
                 "The camera's image changed from " + ShapeText(mSource.mDeviceShape) + ", to " +
                     ShapeText(lNow) + ".",
                 kRestart);
    return false;
  }
  if (!aReceived) return true;
  char lText[160];
  if (*aReceived == 0) {
    snprintf(lText, sizeof(lText), "The camera sent an empty image (0 bytes) where the %ux%u image has %u.",
             mSource.mWidth, mSource.mHeight, mSource.mImageBytes);
  } else {
    snprintf(lText, sizeof(lText), "The camera's image changed: %u bytes came where the %ux%u image has %u.",
             *aReceived, mSource.mWidth, mSource.mHeight, mSource.mImageBytes);
  }
  EndForChange(mElement, lText, kRestart);
  return false;
}

// A captured image: its numbers on the buffer, and the images the device numbered that no grab
// brought, beyond those whose grabs failed (counted already). Numbers that start again (or stand
// still) are a device that restarted: true, for a look at its image registers before the image goes
// on.
bool Capture::CountCaptured(GstBuffer* aBuffer, const HostImageInfo& aInfo) {
  GST_BUFFER_OFFSET(aBuffer) = aInfo.mImageID;
  GST_BUFFER_OFFSET_END(aBuffer) = aInfo.mTimestamp;
  uint64_t lGap = 0;
  bool lRestarted = false;
  if (mHaveImageID) {
    const uint32_t lStep = aInfo.mImageID - mLastImageID;
    lRestarted = lStep == 0 || lStep >= kLargestGap;
    if (lStep > 1 + mFailedInARow && !lRestarted) lGap = lStep - 1 - mFailedInARow;
  }
  mHaveImageID = true;
  mLastImageID = aInfo.mImageID;
  mFailedInARow = 0;
  if (lGap != 0) ReportLost(lGap, "the device's image numbers skipped");
  return lRestarted;
}

// A new buffer of aSize bytes, mapped for writing; null, with the error on the bus, without memory.
GstBuffer* Capture::NewMappedBuffer(size_t aSize, GstMapInfo* aMap) {
  GstBuffer* lBuffer = gst_buffer_new_allocate(nullptr, aSize, nullptr);
  if (lBuffer != nullptr && gst_buffer_map(lBuffer, aMap, GST_MAP_WRITE)) return lBuffer;
  if (lBuffer != nullptr) gst_buffer_unref(lBuffer);
  GST_ELEMENT_ERROR(mElement, RESOURCE, NO_SPACE_LEFT, ("No memory for a buffer of %zu bytes.", aSize),
                    (nullptr));
  return nullptr;
}

// One grab of the device's image into aMap, made in aShape when it has the negotiated byte count. The
// grab is over when this returns: mInGrab is cleared.
Capture::Attempt Capture::GrabInto(const OutputShape& aShape, GstMapInfo& aMap) {
  SourceCameraHost& lHost = *mSource.mHost;
  Attempt lAttempt;
  mLoop->Grabbing(true);
  lAttempt.mResult = lHost.GrabImage(QvChannel(mSource.mChannel, QvString("")),
                                     [&](const void* aData, uint32_t aDataSize, const HostImageInfo& aInfo) {
                                       lAttempt.mInfo = aInfo;
                                       lAttempt.mReceived = aDataSize;
                                       if (aDataSize == mSource.mImageBytes)
                                         lAttempt.mFilled =
                                             FillBuffer(aShape, mSource.mWidth, mSource.mHeight, lHost, aData,
                                                        aDataSize, aMap.data, aMap.size);
                                     });
  lAttempt.mInterrupted = mLoop->Grabbing(false);
  mInGrab = false;
  return lAttempt;
}

// An image of the negotiated shape in aBuffer: counted, and stamped with the pipeline's running time of
// its capture, whatever downstream does meanwhile. A restart of the device's image numbers is looked at
// at once, any other change within the interval; the image that finds a change is not delivered.
Capture::Grabbed Capture::Captured(GstBuffer* aBuffer, const HostImageInfo& aInfo) {
  const auto lNow = std::chrono::steady_clock::now();
  mLastImage = lNow;
  mLoop->Image();
  Told();
  const bool lRestarted = CountCaptured(aBuffer, aInfo);
  if (lRestarted || lNow >= mShapeDue) {
    mShapeDue = lNow + kShapeInterval;
    if (!StillTheNegotiatedImage(*mSource.mHost, std::nullopt)) return Grabbed::ENDED;
  }
  if (mSource.mFrameRate > 0) GST_BUFFER_DURATION(aBuffer) = MinLatency(mSource.mFrameRate);
  GST_BUFFER_PTS(aBuffer) = RunningTime(mElement);
  return Grabbed::IMAGE;
}

// A grab that succeeded without an image of the negotiated shape: one of another byte count (the
// device's image changed), or one the converter refused. The stream ends.
Capture::Grabbed Capture::NotTheNegotiatedImage(const Attempt& aAttempt, const OutputShape& aShape) {
  if (aAttempt.mReceived != mSource.mImageBytes) {
    StillTheNegotiatedImage(*mSource.mHost, aAttempt.mReceived);
  } else {
    GST_ELEMENT_ERROR(mElement, STREAM, FORMAT, ("The camera's image could not be converted."),
                      ("format %s", aShape.mFormat.mName.c_str()));
  }
  return Grabbed::ENDED;
}

// The rule's lines said since the last call, on the bus: the last one is the stream's end when the rule
// ended it, the others are warnings. Grabs that the rule counted as failed lost their images, and the
// device answered: its image registers tell whether it sends another image now. True when the stream
// ended (its error on the bus).
bool Capture::Told() {
  std::vector<std::string> lLines;
  {
    std::lock_guard<std::mutex> lLock(mLinesLock);
    lLines.swap(mLines);
  }
  const bool lOver = mLoop->IsOver();
  for (size_t i = 0; i < lLines.size(); ++i) {
    if (lOver && i + 1 == lLines.size()) {
      EndForWantOfImages(lLines[i]);
    } else {
      GST_ELEMENT_WARNING(mElement, RESOURCE, READ, ("%s", lLines[i].c_str()), (nullptr));
    }
  }
  // Images lost on the way, and failed grabs the rule counted: images this element lost.
  const uint32_t lLost = mLoop->LostCount();
  if (lLost > mRuleLost) {
    mFailedInARow += lLost - mRuleLost;
    ReportLost(lLost - mRuleLost, OstrelStatusMessage(mLastFailure));
    mRuleLost = lLost;
  }
  const uint32_t lFailed = mLoop->FailedCount();
  if (lFailed > mRuleFailed) {
    mFailedInARow += lFailed - mRuleFailed;
    ReportLost(lFailed - mRuleFailed, OstrelStatusMessage(mLastFailure));
    mRuleFailed = lFailed;
    if (!lOver && !mStop && !qv_stream_failures::CostsOneImage(mLastFailure)) {
      if (!StillTheNegotiatedImage(*mSource.mHost, std::nullopt)) return true;
      mShapeDue = std::chrono::steady_clock::now() + kShapeInterval;
    }
  }
  return lOver;
}

// Waits until the rule lets the thread grab: not while a look is to tell what failed grabs were, nor
// while another program has the stream (a grab would take it back). The capture's end otherwise.
std::optional<Capture::Grabbed> Capture::WaitForTurn() {
  for (;;) {
    if (mStop) return Grabbed::STOPPED;
    const qv_stream_rule::Next lNext = mLoop->Poll();
    if (Told() || lNext == qv_stream_rule::Next::kOver) return Grabbed::ENDED;
    if (mLoop->MayAsk()) return std::nullopt;
    // Images numbered while another program had the stream are not this element's losses.
    mHaveImageID = false;
    std::this_thread::sleep_for(kTurnSlice);
  }
}

// A grab that failed with aResult: none when the grab is made again (an abort meant for a grab of before
// a pause, an image lost, or a failure the rule looks at), else how the capture ends.
std::optional<Capture::Grabbed> Capture::AfterFailure(QvResult aResult, uint32_t* aAborted) {
  GST_DEBUG_OBJECT(mElement, "grab on channel %u: %s", mSource.mChannel, OstrelStatusMessage(aResult));
  if (aResult == QV_RESULT_ABORTED && ++*aAborted < kAbortedInARow) return std::nullopt;
  if (mStop) return Grabbed::STOPPED;
  mLastFailure = aResult;
  const std::string lGrab = "grab on channel " + std::to_string(mSource.mChannel) + ": " +
                            OstrelStatusMessage(aResult) + " (" + std::to_string(unsigned(aResult)) + ")";
  mLoop->Failed(aResult, lGrab);
  // A grab that failed at once is not made again at once: the rule counts one a request time-out.
  if (!qv_stream_failures::CostsOneImage(aResult)) std::this_thread::sleep_for(kTurnSlice);
  if (Told()) return Grabbed::ENDED;
  // A failure that cost one image: a device that restarted may send another image now, which its
  // registers tell.
  if (qv_stream_failures::CostsOneImage(aResult)) {
    if (!StillTheNegotiatedImage(*mSource.mHost, std::nullopt)) return Grabbed::ENDED;
    mShapeDue = std::chrono::steady_clock::now() + kShapeInterval;
  }
  return std::nullopt;
}

// The stream's end by the rule of a time without images, aWhy in its words: the device stopped
// answering, grab after grab failed while it answers, or images too large for the buffer grab after grab
// while the registers name no change.
void Capture::EndForWantOfImages(const std::string& aWhy) {
  if (mLastFailure == QV_RESULT_BUFFER_TOO_SMALL && aWhy.find(" in a row failed") != std::string::npos) {
    EndForChange(mElement, "The camera's images are larger than the negotiated shape.", aWhy);
    return;
  }
  GST_ELEMENT_ERROR(mElement, RESOURCE, READ, ("The camera stopped sending images: %s.", aWhy.c_str()),
                    ("grab on channel %u: %s", mSource.mChannel, OstrelStatusMessage(mLastFailure)));
}

// One image of the device into a new buffer. ENDED: the stream ends, with its error on the bus.
Capture::Grabbed Capture::GrabOne(GstBuffer** aBuffer) {
  OutputShape lShape;
  {
    std::lock_guard<std::mutex> lLock(mLock);
    lShape = mShape;
  }
  uint32_t lAborted = 0;
  for (;;) {
    if (const std::optional<Grabbed> lEnd = WaitForTurn()) return *lEnd;
    // Marked before the stop is looked at: a stop either is seen here or finds the grab to abort.
    mInGrab = true;
    if (mStop) {
      mInGrab = false;
      return Grabbed::STOPPED;
    }
    GstMapInfo lMap;
    GstBuffer* lBuffer = NewMappedBuffer(lShape.mSize, &lMap);
    if (lBuffer == nullptr) {
      mInGrab = false;
      return Grabbed::ENDED;
    }
    const Attempt lAttempt = GrabInto(lShape, lMap);
    gst_buffer_unmap(lBuffer, &lMap);
    if (lAttempt.mResult == QV_RESULT_OK && lAttempt.mFilled) {
      const Grabbed lGrabbed = Captured(lBuffer, lAttempt.mInfo);
      if (lGrabbed == Grabbed::IMAGE)
        *aBuffer = lBuffer;
      else
        gst_buffer_unref(lBuffer);
      return lGrabbed;
    }
    gst_buffer_unref(lBuffer);
    if (mStop) return Grabbed::STOPPED;
    if (lAttempt.mResult == QV_RESULT_OK) return NotTheNegotiatedImage(lAttempt, lShape);
    // A grab the loop ended is made again once the rule allows it: no failure.
    if (lAttempt.mInterrupted && lAttempt.mResult == QV_RESULT_ABORTED) continue;
    if (const std::optional<Grabbed> lEnd = AfterFailure(lAttempt.mResult, &lAborted)) return *lEnd;
  }
}

// The capture thread: images at the camera's pace into the queue, until it is told to stop or the
// stream ends. A full queue drops its older image and counts it: a late downstream costs frames, never
// time.
void Capture::Run() {
  // Named for whoever lists the process's threads.
  pthread_setname_np(pthread_self(), "corvelsrc-grab");
  // Just before the first grab's word: the loop looks who has the stream.
  mLoop->Starting();
  Grabbed lGrabbed = Grabbed::IMAGE;
  while (lGrabbed == Grabbed::IMAGE) {
    GstBuffer* lBuffer = nullptr;
    lGrabbed = GrabOne(&lBuffer);
    if (lGrabbed != Grabbed::IMAGE) break;
    GstBuffer* lStale = nullptr;
    {
      std::lock_guard<std::mutex> lLock(mLock);
      if (mStop) {
        lStale = lBuffer;
      } else {
        if (mQueue.size() >= kQueueDepth) {
          lStale = mQueue.front();
          mQueue.pop_front();
          ++mCounts.mDropped;
          ++mDroppedUnposted;
        }
        mQueue.push_back(lBuffer);
      }
    }
    if (lStale != nullptr) gst_buffer_unref(lStale);
    mChanged.notify_all();
  }
  // The stream is let go when the word in force is this element's (its last grab's), so that a program
  // it took the stream from gets it back; not for a device found silent, which would hold the stop for
  // the link's tries.
  mLoop->End();
  Told();
  {
    std::lock_guard<std::mutex> lLock(mLock);
    mDone = true;
    mEnded = lGrabbed == Grabbed::ENDED;
  }
  mChanged.notify_all();
}

}  // namespace corvelsrc
