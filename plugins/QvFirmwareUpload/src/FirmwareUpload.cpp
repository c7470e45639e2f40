// The upload engine on the view's worker thread, its marker queue and the scanner that finds markers
// in the camera's output.
#include "FirmwareUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <qvp/clock.h>
#include <qvp/thread.h>
#include <qvp/trace.h>

#include "FileConversions.h"
#include "KermitTransfer.h"
#include <qvp/private_profile.h>

namespace firmware {

namespace {

std::atomic<void (*)(uint32_t)> gPauseStarted{nullptr};

// The system's text for an error code, or the upload's own when the system has none.
std::string ErrorText(int aError) {
  if (const char* lText = strerrordesc_np(aError)) return lText;
  char lUndefined[48];
  snprintf(lUndefined, sizeof(lUndefined), "Undefined error: %lX", static_cast<unsigned long>(aError));
  return lUndefined;
}

void CloseFile(int& aFile) {
  if (aFile >= 0) close(aFile);
  aFile = -1;
}

}  // namespace

// ---- marker queue ----

MarkerQueue::MarkerQueue() : mSemaphore(qvp::CreateSemaphore(0, 0x7FFFFFFF)) {}

MarkerQueue::~MarkerQueue() { qvp::CloseHandle(mSemaphore); }

void MarkerQueue::Push(uint32_t aMarker) {
  // The count goes up with the queue, under its lock: a Clear in between would otherwise leave a count
  // without a marker, and the next Take would give up at once.
  std::lock_guard lGuard(mLock);
  mMarkers.push_back(aMarker);
  qvp::ReleaseSemaphore(mSemaphore, 1);
}

void MarkerQueue::Clear() {
  std::lock_guard lGuard(mLock);
  // Every marker left holds one count of the semaphore: take them together.
  while (!mMarkers.empty()) {
    qvp::WaitForObject(mSemaphore, 0);
    mMarkers.pop_front();
  }
}

MarkerQueue::Taken MarkerQueue::Take(uint32_t aMilliseconds, qvp::Handle aStateChange, uint32_t* aMarker) {
  // The state change comes first, so that Cancel and Stop are seen even while markers keep coming.
  const qvp::Handle lObjects[2] = {aStateChange, mSemaphore};
  const uint32_t lFirst = aStateChange != 0 ? 0 : 1;
  const qvp::WaitResult lResult = qvp::WaitForObjects(lObjects + lFirst, 2 - lFirst, false, aMilliseconds);
  if (lResult.mStatus != qvp::WaitStatus::kSignaled) return Taken::kTimeout;
  if (lFirst == 0 && lResult.mIndex == 0) return Taken::kStateChange;
  std::lock_guard lGuard(mLock);
  if (mMarkers.empty()) return Taken::kTimeout;
  *aMarker = mMarkers.front();
  mMarkers.pop_front();
  return Taken::kMarker;
}

// ---- marker scanner ----

std::string MarkerScanner::Feed(const uint8_t* aBytes, size_t aCount) {
  std::string lShown;
  for (size_t i = 0; i < aCount; ++i) {
    const uint8_t lByte = aBytes[i];
    if (mEscape == 0) {
      if (lByte == kEsc) {
        mEscape = 1;
      } else {
        lShown.push_back(char(lByte));
      }
    } else if (mEscape == 1) {
      mEscape = lByte == '[' ? 2 : 0;
      mValue = 0;
    } else {
      mValue = (mValue << 8) | lByte;
      if (++mEscape == 6) {
        if (mValue >= kMarkerFirst && mValue <= kMarkerLast) mQueue.Push(mValue);
        mEscape = 0;
      }
    }
  }
  return lShown;
}

void MarkerScanner::Reset() {
  mEscape = 0;
  mValue = 0;
}

// ---- worker ----

struct UploadWorker::Files {
  int mSoftware = -1;
  int mTable = -1;
  int mBootLoader = -1;
  int mFirmware = -1;
  UploadType mKind = kNoUploadType;
  std::string mUnpacked;  // the archive's folder, removed at the end
  void CloseAll() {
    CloseFile(mSoftware);
    CloseFile(mTable);
    CloseFile(mBootLoader);
    CloseFile(mFirmware);
  }
};

void UploadWorker::SetPauseStarted(void (*aStarted)(uint32_t)) { gPauseStarted = aStarted; }

UploadWorker::UploadWorker(UploadWindow& aWindow) : mWindow(aWindow) {
  mStateChange = qvp::CreateEvent(false, false);
  mIdle = qvp::CreateEvent(true, true);
  if (mStateChange != 0 && mIdle != 0 && !qvp::StartThread(&UploadWorker::ThreadEntry, this, &mThread))
    mThread = 0;
}

UploadWorker::~UploadWorker() {
  {
    std::lock_guard lGuard(mLock);
    mState = kStateClosing;
  }
  qvp::SetEvent(mStateChange);
  if (mThread != 0) qvp::WaitForObject(mThread, qvp::kInfinite, qvp::WaitClock::kSystem);
  qvp::CloseHandle(mThread);
  qvp::CloseHandle(mStateChange);
  qvp::CloseHandle(mIdle);
  SetConnection(nullptr);
}

void UploadWorker::SetConnection(terminal::ITerminalConnection* aConnection) {
  if (aConnection != nullptr) aConnection->AddRef();
  terminal::ITerminalConnection* lOld;
  {
    std::lock_guard lGuard(mLock);
    lOld = mConnection;
    mConnection = aConnection;
  }
  if (lOld != nullptr) lOld->Release();
}

UploadState UploadWorker::State() {
  std::lock_guard lGuard(mLock);
  return mState;
}

bool UploadWorker::Begin(UploadType aKind, const std::string& aPath) {
  {
    std::lock_guard lGuard(mLock);
    if (mState != kStateIdle) return false;
    mMarkers.Clear();
    mScanner.Reset();
    mKind = aKind;
    mPath = aPath;
    mState = kStateRunning;
    // Both under the lock: a worker that sees the new state finds the signal already given (and
    // clears it before its first wait), and a Stop from now on waits for this upload to end.
    qvp::ResetEvent(mIdle);
    qvp::SetEvent(mStateChange);
  }
  return true;
}

void UploadWorker::Cancel() {
  {
    std::lock_guard lGuard(mLock);
    if (mState != kStateRunning) return;
    mState = kStateCancelRequested;
  }
  qvp::SetEvent(mStateChange);
}

void UploadWorker::Stop() {
  bool lSignal = false;
  {
    std::lock_guard lGuard(mLock);
    if (mState == kStateRunning || mState == kStateCancelRequested) {
      mState = kStateIdle;
      lSignal = true;
    }
  }
  if (lSignal) qvp::SetEvent(mStateChange);
  qvp::WaitForObject(mIdle, qvp::kInfinite);
}

std::string UploadWorker::OnData(const uint8_t* aBytes, size_t aCount) {
  const UploadState lState = State();
  if (lState != kStateRunning && lState != kStateCancelRequested) return {};
  return mScanner.Feed(aBytes, aCount);
}

uint32_t UploadWorker::ThreadEntry(void* aThis) {
  static_cast<UploadWorker*>(aThis)->Loop();
  return 0;
}

void UploadWorker::Loop() {
  for (;;) {
    UploadState lState;
    {
      // Decided under the lock, so that a Begin just made is never overwritten by the idle state
      // nor announced as idle.
      std::lock_guard lGuard(mLock);
      // A Cancel that came before the upload began ends it here.
      if (mState == kStateCancelRequested) mState = kStateIdle;
      lState = mState;
      if (lState == kStateIdle) qvp::SetEvent(mIdle);
    }
    if (lState == kStateRunning) {
      Run();
      continue;
    }
    if (lState == kStateClosing) return;
    qvp::WaitForObject(mStateChange, qvp::kInfinite);
  }
}

void UploadWorker::SetIdleUnlessClosing() {
  std::lock_guard lGuard(mLock);
  if (mState != kStateClosing) mState = kStateIdle;
}

void UploadWorker::Run() {
  // The signal that started this upload is still set when the worker found the state without
  // waiting; a later Cancel or Stop shows in the state, which every wait looks at first.
  qvp::ResetEvent(mStateChange);
  mMarkers.Clear();
  {
    std::lock_guard lGuard(mLock);
    mUploadConnection = mConnection;
    if (mUploadConnection != nullptr) mUploadConnection->AddRef();
  }
  SetCurrentConnection(mUploadConnection);
  Files lFiles;
  bool lProgramming = false;
  uint32_t lReport = kReportFinished;
  if (Prepare(lFiles) && Dialogue(lFiles, &lProgramming)) {
    const bool lFirmware = lFiles.mFirmware >= 0;
    lFiles.CloseAll();
    mFirmwareFailures = 0;
    if (!lFirmware) {
      qvp::Trace("Everything was OK, calling run to back into camera\n");
      SendLine("run");
    }
  } else {
    lReport = Fail(lFiles, lProgramming);
  }
  // The connection is let go before the end is reported: whoever hears of the end may take the
  // connection away at once.
  SetCurrentConnection(nullptr);
  if (mUploadConnection != nullptr) mUploadConnection->Release();
  mUploadConnection = nullptr;
  if (!lFiles.mUnpacked.empty()) {
    std::error_code lError;
    std::filesystem::remove_all(lFiles.mUnpacked, lError);
  }
  mWindow.PostReport(lReport, 0);
  SetIdleUnlessClosing();
}

bool UploadWorker::Prepare(Files& aFiles) {
  UploadType lKind;
  std::string lPath;
  {
    std::lock_guard lGuard(mLock);
    lKind = mKind;
    lPath = mPath;
  }
  aFiles.mKind = lKind;
  switch (lKind) {
    case kUploadSoftware:
      return OpenFile(lPath, &aFiles.mSoftware);
    case kUploadBootLoader:
      return OpenFile(lPath, &aFiles.mBootLoader);
    case kUploadLookupTable2:
    case kUploadLookupTable1:
    case kUploadFlatField:
    case kUploadDefectMap: {
      int lText = -1;
      const char* lPrefix = lKind == kUploadFlatField ? "FFC" : lKind == kUploadDefectMap ? "MAP" : "LUT";
      if (!OpenFile(lPath, &lText) || !TemporaryFile(lPrefix, &aFiles.mTable)) {
        CloseFile(lText);
        return false;
      }
      const bool lConverted = lKind == kUploadDefectMap
                                  ? ConvertDefectMap(lText, aFiles.mTable)
                                  : ConvertTable(lText, aFiles.mTable,
                                                 lKind == kUploadFlatField ? kFlatFieldTag : kLookupTableTag);
      CloseFile(lText);
      return lConverted;
    }
    case kUploadFirmwareArchive:
      return PrepareArchive(lPath, aFiles);
    default:
      return false;
  }
}

bool UploadWorker::OpenFile(const std::string& aPath, int* aFile) {
  *aFile = open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (*aFile >= 0) return true;
  mWindow.ShowError(ErrorText(errno));
  return false;
}

bool UploadWorker::TemporaryFile(const char* aPrefix, int* aFile) {
  *aFile = CreateTemporaryFile(aPrefix);
  if (*aFile >= 0) return true;
  mWindow.ShowError(ErrorText(errno));
  return false;
}

bool UploadWorker::PrepareArchive(const std::string& aPath, Files& aFiles) {
  aFiles.mUnpacked = MakeUnpackFolder();
  if (aFiles.mUnpacked.empty()) {
    mWindow.ShowError(ErrorText(errno));
    return false;
  }
  if (!UnpackArchive(aPath, aFiles.mUnpacked)) {
    mWindow.ShowError("Invalid ZIP archive");
    return false;
  }
  const std::string lDirections = aFiles.mUnpacked + "/Directions.ini";
  if (access(lDirections.c_str(), F_OK) != 0) return false;
  const auto lPart = [&](const char* aKey) {
    const std::string lValue = qvp::GetPrivateProfileString("Files", aKey, "", lDirections);
    return lValue.empty() ? std::string() : aFiles.mUnpacked + "/" + FileNamePart(lValue);
  };
  const std::string lFirmware = lPart("Firmware"), lBootLoader = lPart("BootLoader"),
                    lSoftware = lPart("Software");
  if (!lFirmware.empty()) {
    int lSource = -1;
    if (!OpenFile(lFirmware, &lSource) || !TemporaryFile("POF", &aFiles.mFirmware)) {
      CloseFile(lSource);
      return false;
    }
    const bool lConverted = ConvertFirmware(lSource, aFiles.mFirmware);
    CloseFile(lSource);
    if (!lConverted) return false;
  }
  if (!lBootLoader.empty()) {
    if (aFiles.mFirmware >= 0) {
      int lRecords = -1;
      if (!OpenFile(lBootLoader, &lRecords)) return false;
      const bool lAppended = AppendSRecordImage(lRecords, aFiles.mFirmware);
      CloseFile(lRecords);
      if (!lAppended) return false;
    } else if (!OpenFile(lBootLoader, &aFiles.mBootLoader)) {
      return false;
    }
  }
  return lSoftware.empty() || OpenFile(lSoftware, &aFiles.mSoftware);
}

bool UploadWorker::Dialogue(Files& aFiles, bool* aProgramming) {
  qvp::Trace("Rebooting camera into boot loader\n");
  if (mFirmwareFailures == 0) {
    // A camera whose programming failed is still in its boot loader.
    if (!SendLine("rc x")) return false;
    qvp::PauseOnClock(kRebootPauseMs, gPauseStarted.load());
  }
  qvp::Trace("Sending prepare command to boot loader\n");
  if (!Command("setenv markers, on", kMarkerDone) || !Command("setenv echo, on", kMarkerDone)) return false;
  qvp::Trace("Sending data file to boot loader\n");
  if (aFiles.mSoftware >= 0 && !SendFile(aFiles.mSoftware, "loadb store")) return false;
  if (aFiles.mTable >= 0) {
    const char* lCommand = aFiles.mKind == kUploadLookupTable1 ? "fillb 0x1000:0x60000, range"
                           : aFiles.mKind == kUploadDefectMap  ? "fillb 0x1000:0x50000, range"
                                                               : "fillb 0x1000:0x70000, range";
    if (!SendFile(aFiles.mTable, lCommand)) return false;
  }
  if (aFiles.mBootLoader >= 0 && !SendFile(aFiles.mBootLoader, "updateb")) return false;
  if (aFiles.mFirmware >= 0) {
    // From here on the flash is being written: the user may no longer cancel.
    mWindow.DisableCancel();
    *aProgramming = true;
    if (!SendFile(aFiles.mFirmware, "fillb epcs:0, unpack, direct, range")) return false;
    qvp::Trace("Sending boot loader reset command\n");
    if (!SendLine("reset")) return false;
  }
  qvp::Trace("Setting bCompleted variable to true\n");
  return true;
}

uint32_t UploadWorker::Fail(Files& aFiles, bool aProgramming) {
  aFiles.CloseAll();
  qvp::Trace("Problem sending file... bCompleted not true\n");
  if (aProgramming) {
    // Each failure is counted until the count reaches its limit; from then on the upload gives up for
    // good and keeps the count: the camera stays in its loader.
    if (mFirmwareFailures < kProgrammingFailuresRetried) {
      ++mFirmwareFailures;
      return kReportAborted;
    }
    return kReportFailed;
  }
  qvp::Trace("Problem with download, but calling run command\n");
  SendLine("run");
  return kReportAborted;
}

bool UploadWorker::SendLine(const char* aText) {
  if (mUploadConnection == nullptr) return false;
  return qvp::com::SUCCEEDED(mUploadConnection->WriteString(aText)) &&
         qvp::com::SUCCEEDED(mUploadConnection->WriteChar('\n'));
}

bool UploadWorker::WaitMarker(uint32_t aExpected) {
  if (State() != kStateRunning) return false;
  uint32_t lMarker = 0;
  if (mMarkers.Take(kMarkerWaitMs, mStateChange, &lMarker) != MarkerQueue::Taken::kMarker) return false;
  if (lMarker == kMarkerPassOver &&
      mMarkers.Take(kMarkerWaitMs, mStateChange, &lMarker) != MarkerQueue::Taken::kMarker)
    return false;
  return lMarker == aExpected;
}

bool UploadWorker::Command(const char* aText, uint32_t aExpected) {
  return SendLine(aText) && WaitMarker(aExpected);
}

bool UploadWorker::SendFile(int aFile, const char* aCommand) {
  if (State() != kStateRunning) return false;
  struct stat lStat {};
  if (fstat(aFile, &lStat) != 0) return false;
  // The size measured here goes into the attribute packet too: the window's copy may not be stored yet.
  const uint32_t lSize = uint32_t(lStat.st_size);
  mWindow.PostReport(kReportStart, lSize);
  if (!Command(aCommand, kMarkerTransfer)) return false;
  mUploadConnection->BeginTransfer();
  const bool lSent = Transfer(aFile, lSize);
  mUploadConnection->EndTransfer();
  if (lSent) return WaitMarker(kMarkerDone);
  const UploadState lState = State();
  if (lState != kStateIdle && lState != kStateClosing) {
    uint32_t lDropped = 0;
    mMarkers.Take(kMarkerWaitMs, 0, &lDropped);
  }
  return false;
}

bool UploadWorker::Transfer(int aFile, uint32_t aSize) {
  KermitTransfer lKermit;
  if (!lKermit.Valid()) return false;
  lKermit.SetOptions(kOptionSendAtOnce | kOptionUseRept);
  lKermit.SetParameter(kParameterPacketLength, "1024");
  std::string lName;
  {
    std::lock_guard lGuard(mLock);
    lName = FileNamePart(mPath);
  }
  if (lKermit.SendInit() < 0 || lKermit.SendFileHeader(lName.c_str()) < 0 ||
      lKermit.SendAttributes(aSize) < 0)
    return false;
  uint8_t lBlock[kFileBlock];
  uint64_t lSent = 0, lReported = 0;
  for (off_t lOffset = 0;;) {
    if (qvp::WaitForObject(mStateChange, 0).mStatus == qvp::WaitStatus::kSignaled) {
      qvp::Trace("Operation aborted\n");
      lKermit.Cancel();
      return false;
    }
    const ssize_t lRead = pread(aFile, lBlock, sizeof(lBlock), lOffset);
    if (lRead < 0) return false;
    if (lRead == 0) break;
    uint32_t lCount = uint32_t(lRead);
    if (lKermit.SendData(lBlock, &lCount) < 0 || lCount != uint32_t(lRead)) return false;
    lOffset += lRead;
    lSent += uint64_t(lRead);
    if (lSent - lReported > 99) {
      mWindow.PostReport(kReportProgress, uint32_t(lRead));
      lReported = lSent;
    }
  }
  return lKermit.SendEndOfFile() >= 0 && lKermit.SendEndOfTransmission() >= 0;
}

}  // namespace firmware
