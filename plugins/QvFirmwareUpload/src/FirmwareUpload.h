// The upload that a loader view's worker thread runs: the files of the chosen kind, the camera's
// reboot into its boot loader, the boot-loader commands with their markers and the Kermit transfer of
// each file. The view's window sees it only through posted reports; markers reach it through a queue
// that the window fills from the camera's output.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <qvp/waitable.h>

#include "TerminalHost.h"

namespace firmware {

enum UploadType : uint32_t {
  kNoUploadType = 0,
  kUploadSoftware = 1,
  kUploadBootLoader = 2,
  kUploadLookupTable2 = 3,
  kUploadLookupTable1 = 4,
  kUploadFirmwareArchive = 5,
  kUploadDefectMap = 6,
  kUploadFlatField = 7,
};

enum UploadState : uint32_t {
  kStateIdle = 0,
  kStateRunning = 1,
  kStateCancelRequested = 2,
  kStateClosing = 3
};

enum UploadReport : uint32_t {
  kReportStart = 0,
  kReportProgress = 1,
  kReportFinished = 2,
  kReportAborted = 3,
  kReportFailed = 4,
};

// Markers the boot loader embeds in its output.
constexpr uint32_t kMarkerFirst = 0xA1000000, kMarkerPassOver = 0xA1000000, kMarkerDone = 0xA2000000,
                   kMarkerTransfer = 0xA4000000, kMarkerLast = 0xA4000000;
constexpr uint32_t kMarkerWaitMs = 15000;
constexpr uint32_t kRebootPauseMs = 2000;
constexpr uint32_t kFileBlock = 1024;
// Failed programmings that are reported as aborted before the next one is reported as failed for good.
constexpr uint32_t kProgrammingFailuresRetried = 4;

// What the upload tells the view's window. Posted, never waited on: the window thread may be waiting
// for the worker itself.
class UploadWindow {
 public:
  virtual void PostReport(uint32_t aCode, uint32_t aValue) = 0;
  virtual void DisableCancel() = 0;
  virtual void ShowError(const std::string& aText) = 0;

 protected:
  ~UploadWindow() = default;
};

// Markers between the window thread, which finds them in the camera's output, and the worker.
class MarkerQueue {
 public:
  MarkerQueue();
  ~MarkerQueue();
  MarkerQueue(const MarkerQueue&) = delete;
  MarkerQueue& operator=(const MarkerQueue&) = delete;
  void Push(uint32_t aMarker);
  void Clear();
  enum class Taken { kMarker, kTimeout, kStateChange };
  // Waits up to aMilliseconds for a marker; aStateChange (0: none) ends the wait early.
  Taken Take(uint32_t aMilliseconds, qvp::Handle aStateChange, uint32_t* aMarker);
  qvp::Handle Semaphore() const { return mSemaphore; }

 private:
  std::mutex mLock;
  std::deque<uint32_t> mMarkers;
  qvp::Handle mSemaphore;
};

// The escape sequences of the camera's output: ESC "[" and four bytes, most significant first, carry a
// marker; any other escape is dropped. Returns the bytes that are no part of an escape.
class MarkerScanner {
 public:
  explicit MarkerScanner(MarkerQueue& aQueue) : mQueue(aQueue) {}
  std::string Feed(const uint8_t* aBytes, size_t aCount);
  void Reset();

 private:
  MarkerQueue& mQueue;
  int mEscape = 0;  // 0 none, 1 after ESC, 2 to 5 bytes of a marker
  uint32_t mValue = 0;
};

// The view's worker thread and the state it shares with the window: created with the dialog,
// destroyed with it. Lock order: mLock, then the marker queue's lock.
class UploadWorker {
 public:
  explicit UploadWorker(UploadWindow& aWindow);
  ~UploadWorker();  // closing: ends the thread
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;
  bool Started() const { return mThread != 0; }

  // The view's connection (counted; null allowed).
  void SetConnection(terminal::ITerminalConnection* aConnection);
  UploadState State();
  // Starts an upload of aPath as aKind (the view has locked the connection); false unless idle.
  bool Begin(UploadType aKind, const std::string& aPath);
  void Cancel();
  // Ends a running upload and returns once the worker is idle.
  void Stop();
  // The camera's output while an upload runs: markers go to the queue; the rest is returned for the log.
  std::string OnData(const uint8_t* aBytes, size_t aCount);
  MarkerQueue& Markers() { return mMarkers; }
  uint32_t FirmwareFailures() const { return mFirmwareFailures; }
  // As the view keeps it from upload to upload (tests start from a count of their own).
  void SetFirmwareFailures(uint32_t aCount) { mFirmwareFailures = aCount; }

  // Told when the pause after the reboot command has started (tests move their clock then).
  static void SetPauseStarted(void (*aStarted)(uint32_t aMilliseconds));

 private:
  struct Files;
  static uint32_t ThreadEntry(void* aThis);
  void Loop();
  void Run();
  bool Prepare(Files& aFiles);
  bool PrepareArchive(const std::string& aPath, Files& aFiles);
  bool OpenFile(const std::string& aPath, int* aFile);
  bool TemporaryFile(const char* aPrefix, int* aFile);
  bool Dialogue(Files& aFiles, bool* aProgramming);
  bool SendLine(const char* aText);
  bool Command(const char* aText, uint32_t aExpected);
  bool WaitMarker(uint32_t aExpected);
  bool SendFile(int aFile, const char* aCommand);
  bool Transfer(int aFile, uint32_t aSize);
  // Closes the files and sends what a failure asks for; the report the window is to hear.
  uint32_t Fail(Files& aFiles, bool aProgramming);
  void SetIdleUnlessClosing();

  UploadWindow& mWindow;
  std::mutex mLock;  // guards mState, mKind, mPath, mConnection
  UploadState mState = kStateIdle;
  UploadType mKind = kNoUploadType;
  std::string mPath;
  terminal::ITerminalConnection* mConnection = nullptr;
  uint32_t mFirmwareFailures = 0;
  qvp::Handle mStateChange = 0;
  qvp::Handle mIdle = 0;
  qvp::Handle mThread = 0;
  MarkerQueue mMarkers;
  MarkerScanner mScanner{mMarkers};
  terminal::ITerminalConnection* mUploadConnection = nullptr;  // the connection of the running upload
};

}  // namespace firmware
