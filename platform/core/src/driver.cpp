// The table of published driver devices and the handles opened on them.
#include "qvp/driver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "qvp/last_error.h"

namespace qvp {
namespace {

// Keeps a process-wide table of named driver endpoints and carries requests to them from opened
// handles. DriverFile::Open looks an endpoint up and gives it a fresh handle number. Reads, writes
// and control calls then all go through Send, which wraps them in a HostRequest, lists that in the
// handle's Pending and dispatches it on the calling thread. Send then waits for the result or,
// when the caller gave a completion record, may return with the request still pending. Completion
// can come from another thread and takes effect once. Closing the handle cancels what is still
// listed.
struct Drivers {
  std::mutex mLock;
  std::map<std::string, std::shared_ptr<DriverEndpoint>> mByName;
  // Interface class to device names, in order of publication. PublishDriver keeps a name in at
  // most one class.
  std::map<std::string, std::vector<std::string>> mInterfaces;
};

// Leaked on purpose: engines may withdraw their devices while statics are destroyed at exit.
Drivers& TheDrivers() {
  static Drivers* lDrivers = new Drivers();
  return *lDrivers;
}

// Incremented before use, so the first handle is 0x40000001. Being atomic, it gives concurrent
// opens different numbers; an open that the endpoint refuses still uses its number up.
std::atomic<Handle> gLastFile{0x40000000};

}  // namespace

// The endpoint's defaults.

bool DriverEndpoint::IoControl(uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t* aBytesReturned) {
  if (aBytesReturned != nullptr) *aBytesReturned = 0;
  SetLastError(ENOSYS);
  return false;
}

uint32_t DriverEndpoint::Open(uintptr_t) { return 0; }

uint32_t DriverEndpoint::InternalIoControl(uint32_t, const void*, uint32_t, void*, uint32_t,
                                           uintptr_t* aInformation) {
  if (aInformation != nullptr) *aInformation = 0;
  return kStatusInvalidDeviceRequest;
}
void DriverEndpoint::Close(uintptr_t) {}

// The default turns a control request into a plain IoControl call and completes it before
// returning, so Send sees it as ended at once. An endpoint that serves reads or writes, or keeps
// requests for later, has to override this.
void DriverEndpoint::Dispatch(const std::shared_ptr<DriverRequest>& aRequest) {
  if (aRequest->Kind() != RequestKind::kControl) {
    aRequest->Complete(kStatusInvalidDeviceRequest, 0);
    return;
  }
  uint32_t lBytes = 0;
  if (IoControl(aRequest->Code(), aRequest->Input(), aRequest->InputSize(), aRequest->Output(),
                aRequest->OutputSize(), &lBytes)) {
    aRequest->Complete(0, lBytes);
  } else {
    // A status of 0 means success, so a failed IoControl that left no error is reported as EIO.
    aRequest->Complete(LastError() != 0 ? LastError() : uint32_t(EIO), 0);
  }
}

// The published names.

void PublishDriver(const std::string& aDeviceName, std::shared_ptr<DriverEndpoint> aEndpoint,
                   const std::string& aInterfaceClass) {
  Drivers& lDrivers = TheDrivers();
  std::lock_guard<std::mutex> lLock(lDrivers.mLock);
  // Taking the name out of every class first covers withdrawal and keeps a republished device from
  // being listed twice: publishing "a" under X and then under Y leaves it under Y alone.
  for (auto& [lClass, lNames] : lDrivers.mInterfaces) std::erase(lNames, aDeviceName);
  if (aEndpoint == nullptr) {
    lDrivers.mByName.erase(aDeviceName);
    return;
  }
  lDrivers.mByName[aDeviceName] = std::move(aEndpoint);
  if (!aInterfaceClass.empty()) lDrivers.mInterfaces[aInterfaceClass].push_back(aDeviceName);
}

void WithdrawDriver(const std::string& aDeviceName) { PublishDriver(aDeviceName, nullptr); }

namespace {

std::shared_ptr<DriverEndpoint> FindDriver(const std::string& aDeviceName) {
  Drivers& lDrivers = TheDrivers();
  std::lock_guard<std::mutex> lLock(lDrivers.mLock);
  auto lFound = lDrivers.mByName.find(aDeviceName);
  if (lFound == lDrivers.mByName.end()) {
    SetLastError(ENOENT);
    return nullptr;
  }
  // The caller gets its own reference, so an endpoint withdrawn in the meantime lives on until the
  // caller is done with it.
  return lFound->second;
}

}  // namespace

std::shared_ptr<DriverEndpoint> OpenDriver(const std::string& aDeviceName) {
  LoadInstalledDrivers();
  return FindDriver(aDeviceName);
}

uint32_t InternalDeviceIoControl(const std::string& aDeviceName, uint32_t aCode, const void* aIn,
                                 uint32_t aInSize, void* aOut, uint32_t aOutSize, uintptr_t* aInformation) {
  if (aInformation != nullptr) *aInformation = 0;
  // Between drivers already there: no loading.
  std::shared_ptr<DriverEndpoint> lEndpoint = FindDriver(aDeviceName);
  if (lEndpoint == nullptr) return kStatusObjectNameNotFound;
  return lEndpoint->InternalIoControl(aCode, aIn, aInSize, aOut, aOutSize, aInformation);
}

std::vector<std::string> DeviceInterfaces(const std::string& aInterfaceClass) {
  // Loading comes before the lock is taken, because PublishDriver needs the same lock and it is
  // not recursive.
  LoadInstalledDrivers();
  Drivers& lDrivers = TheDrivers();
  std::lock_guard<std::mutex> lLock(lDrivers.mLock);
  auto lFound = lDrivers.mInterfaces.find(aInterfaceClass);
  return lFound == lDrivers.mInterfaces.end() ? std::vector<std::string>() : lFound->second;
}

// Handles and their requests.

namespace {

class HostRequest;

}  // namespace

// The requests of one handle that have not completed.
struct DriverFile::Pending {
  std::mutex mLock;
  // Guarded by mLock. Once it is true Send adds nothing more, so the list Close takes afterwards
  // is complete.
  bool mClosed = false;
  std::vector<std::shared_ptr<DriverRequest>> mRequests;

  void Remove(const DriverRequest* aRequest) {
    std::lock_guard<std::mutex> lLock(mLock);
    // Finding nothing is normal: Close may already have taken the list away.
    std::erase_if(mRequests,
                  [&](const std::shared_ptr<DriverRequest>& aItem) { return aItem.get() == aRequest; });
  }
};

namespace {

class HostRequest : public DriverRequest {
 public:
  // The input is copied, so the caller's input buffer need not outlast the call; a null input
  // counts as empty. The output buffer and the completion record are kept as pointers and must
  // stay valid until completion. For control requests the low two bits of the code choose the
  // output: code 7 gives 7 & 3 = 3, direct, while code 8 gives 0, buffered through the zero-filled
  // mOut.
  HostRequest(Handle aFile, RequestKind aKind, uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut,
              uint32_t aOutSize, Completion* aOverlapped, std::weak_ptr<DriverFile::Pending> aPending)
      : mFile(aFile),
        mKind(aKind),
        mCode(aCode),
        mIn(static_cast<const uint8_t*>(aIn),
            static_cast<const uint8_t*>(aIn) + (aIn != nullptr ? aInSize : 0)),
        // Direct output: the endpoint writes into the caller's buffer itself, as into locked pages.
        mDirect(aKind == RequestKind::kRead || (aKind == RequestKind::kControl && (aCode & 3) != 0)),
        mOut(aOut != nullptr && !mDirect ? aOutSize : 0, 0),
        mCallerOut(aOut),
        mOutSize(aOut != nullptr ? aOutSize : 0),
        mOverlapped(aOverlapped),
        mPending(std::move(aPending)) {}

  uintptr_t File() const override { return mFile; }
  RequestKind Kind() const override { return mKind; }
  uint32_t Code() const override { return mCode; }
  const uint8_t* Input() const override { return mIn.empty() ? nullptr : mIn.data(); }
  uint32_t InputSize() const override { return uint32_t(mIn.size()); }
  uint8_t* Output() override {
    if (mOutSize == 0) return nullptr;
    return mDirect ? static_cast<uint8_t*>(mCallerOut) : mOut.data();
  }
  uint32_t OutputSize() const override { return mOutSize; }

  bool Complete(uint32_t aStatus, uint32_t aInformation) override {
    {
      std::lock_guard<std::mutex> lLock(mLock);
      // The first completion wins. A later one, such as a cancellation from Close racing with the
      // driver, changes nothing.
      if (mCompleted) return false;
      mCompleted = true;
      mCompletedInDispatch = std::this_thread::get_id() == mDispatcher;
      mStatus = aStatus;
      // Buffered output: only the bytes the driver vouches for go back to the caller, never more than
      // the buffer holds. A request without output reports its count as given (the data went to memory
      // its record names). A direct output is in place already.
      mInformation = mOutSize == 0 ? aInformation : std::min<uint32_t>(aInformation, mOutSize);
      // With a 16-byte buffer, a reported count of 100 is cut to 16, and a count of 4 copies 4
      // bytes. The copy must precede CompleteIo, which signals the event that lets the waiter read
      // the buffer.
      if (!mOut.empty() && mInformation != 0) memcpy(mCallerOut, mOut.data(), mInformation);
      if (mOverlapped != nullptr)
        CompleteIo(*mOverlapped, IsSuccessStatus(aStatus) ? 0 : aStatus, mInformation);
    }
    mDone.notify_all();
    // Done after mLock is released, so a request's lock and the list's lock are never held
    // together. The weak pointer yields nothing once the handle is gone.
    if (auto lPending = mPending.lock()) lPending->Remove(this);
    return true;
  }

  bool IsCompleted() const override {
    std::lock_guard<std::mutex> lLock(mLock);
    return mCompleted;
  }

  // The endpoint is given the request on this thread. A request it completes here before it returns
  // ended at once; one it kept is pending, even when another thread completes it before the
  // dispatch returns: that completion reaches the caller through the record alone, and the call must
  // not report it a second time as its own failure.
  void BeginDispatch() {
    std::lock_guard<std::mutex> lLock(mLock);
    mDispatcher = std::this_thread::get_id();
  }
  bool EndDispatch() {
    std::lock_guard<std::mutex> lLock(mLock);
    mDispatcher = std::thread::id();  // no thread's: a later completion is no dispatch's
    return mCompletedInDispatch;
  }

  void Wait(uint32_t* aStatus, uint32_t* aInformation) {
    std::unique_lock<std::mutex> lLock(mLock);
    mDone.wait(lLock, [&] { return mCompleted; });
    *aStatus = mStatus;
    *aInformation = mInformation;
  }

 private:
  Handle mFile;
  RequestKind mKind;
  uint32_t mCode;
  std::vector<uint8_t> mIn;
  bool mDirect;
  std::vector<uint8_t> mOut;
  void* mCallerOut;
  uint32_t mOutSize;
  Completion* mOverlapped;
  std::weak_ptr<DriverFile::Pending> mPending;

  mutable std::mutex mLock;
  std::condition_variable mDone;
  bool mCompleted = false;
  std::thread::id mDispatcher;  // the thread dispatching the request, while it does
  bool mCompletedInDispatch = false;
  uint32_t mStatus = 0;
  uint32_t mInformation = 0;
};

}  // namespace

DriverFile::DriverFile(std::shared_ptr<DriverEndpoint> aEndpoint, Handle aFile)
    : mEndpoint(std::move(aEndpoint)), mFile(aFile), mPending(std::make_shared<Pending>()) {}

std::unique_ptr<DriverFile> DriverFile::Open(const std::string& aDeviceName) {
  std::shared_ptr<DriverEndpoint> lEndpoint = OpenDriver(aDeviceName);
  if (lEndpoint == nullptr) return nullptr;
  Handle lFile = ++gLastFile;
  uint32_t lStatus = lEndpoint->Open(lFile);
  // No DriverFile exists after a refusal, so the endpoint gets no Close for this handle.
  if (!IsSuccessStatus(lStatus)) {
    SetLastError(lStatus);
    return nullptr;
  }
  return std::unique_ptr<DriverFile>(new DriverFile(std::move(lEndpoint), lFile));
}

DriverFile::~DriverFile() { Close(); }

bool DriverFile::IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                           uint32_t* aBytes, Completion* aOverlapped) {
  return Send(RequestKind::kControl, aCode, aIn, aInSize, aOut, aOutSize, aBytes, aOverlapped);
}

bool DriverFile::Read(void* aBuffer, uint32_t aSize, uint32_t* aBytes, Completion* aOverlapped) {
  return Send(RequestKind::kRead, 0, nullptr, 0, aBuffer, aSize, aBytes, aOverlapped);
}

bool DriverFile::Write(const void* aData, uint32_t aSize, uint32_t* aBytes, Completion* aOverlapped) {
  return Send(RequestKind::kWrite, 0, aData, aSize, nullptr, 0, aBytes, aOverlapped);
}

bool DriverFile::Send(RequestKind aKind, uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut,
                      uint32_t aOutSize, uint32_t* aBytes, Completion* aOverlapped) {
  if (aBytes != nullptr) *aBytes = 0;
  auto lRequest =
      std::make_shared<HostRequest>(mFile, aKind, aCode, aIn, aInSize, aOut, aOutSize, aOverlapped, mPending);
  {
    std::lock_guard<std::mutex> lLock(mPending->mLock);
    if (mPending->mClosed) {
      SetLastError(EBADF);
      return false;
    }
    // Listed before the dispatch: a request completed during it must already be there to be
    // removed, or it would stay listed until Close.
    mPending->mRequests.push_back(lRequest);
  }
  lRequest->BeginDispatch();
  mEndpoint->Dispatch(lRequest);
  const bool lAtOnce = lRequest->EndDispatch();
  // Only a request with a record that did not complete on this thread during the dispatch is
  // reported as pending. Without a record the call blocks below until some thread completes the
  // request.
  if (aOverlapped != nullptr && !lAtOnce) {
    SetLastError(kErrorIoPending);
    return false;
  }
  uint32_t lStatus = 0;
  uint32_t lInformation = 0;
  lRequest->Wait(&lStatus, &lInformation);
  // On failure *aBytes stays 0, whatever count the driver reported.
  if (!IsSuccessStatus(lStatus)) {
    SetLastError(lStatus);
    return false;
  }
  if (aBytes != nullptr) *aBytes = lInformation;
  return true;
}

void DriverFile::Close() {
  {
    std::lock_guard<std::mutex> lLock(mPending->mLock);
    // Makes a repeated Close harmless, including the destructor's after an explicit one.
    if (mPending->mClosed) return;
    mPending->mClosed = true;
  }
  // The endpoint hears of the close first, so it can still complete its requests with a status of
  // its own.
  mEndpoint->Close(mFile);
  std::vector<std::shared_ptr<DriverRequest>> lLeft;
  {
    std::lock_guard<std::mutex> lLock(mPending->mLock);
    // The list is moved out and completed without the lock, because Complete calls Remove, which
    // takes this same lock and would deadlock.
    lLeft.swap(mPending->mRequests);
  }
  for (auto& lRequest : lLeft) lRequest->Complete(kStatusCancelled, 0);
}

}  // namespace qvp
