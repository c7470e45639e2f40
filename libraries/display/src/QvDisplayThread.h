// The display thread of one sub-display: takes each frame of the sub-display's image buffer, shows it
// and gives it back, between a start and a stop; it pauses while the display is focused elsewhere.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <mutex>

#include "QvEvent.h"
#include "QvThread.h"

class QvDisplayEx;
class QvDisplayInfo;

class QV_INTERNAL QvDisplayThread : public QvThread {
 public:
  // Starts the system thread, which waits for the first Start.
  QvDisplayThread(QvDisplayEx& aDisplay, unsigned short aSubDisplay, QvDisplayInfo& aInfo);
  ~QvDisplayThread() override;
  QvDisplayThread(const QvDisplayThread&) = delete;
  QvDisplayThread& operator=(const QvDisplayThread&) = delete;

  // 28 when already started / not started; nothing is recorded.
  QvResult Start();
  QvResult Stop();
  bool IsDisplaying() { return mRunEvent.IsSignaled(); }
  QvResult Run() override;

 private:
  // Waits for the thread to become idle or to end, releasing a read blocked in the buffer every step.
  void WaitReleasingReads(QvSynchro& aAwaited);
  // The thread enters its display loop only for a start that no stop has followed yet.
  bool EnterLoop();
  void LeaveLoop();

  QvDisplayEx& mDisplay;
  uint16_t mSubDisplay;
  QvDisplayInfo& mInfo;
  std::atomic<uint32_t> mFlags;
  QvEvent mRunEvent;
  QvEvent mIdleEvent;
  // Signalled by a stop: ends the pauses of the loop early.
  QvEvent mStopEvent;
  // A start and a stop in quick succession may come before the thread woke for the start: whether it
  // runs its loop is decided under this lock, so that a stop never waits for a loop that will not run.
  std::mutex mLoopMutex;
  bool mStarted = false;
  bool mInLoop = false;
};
