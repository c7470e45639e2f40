// The plug-in object, its Camera Link transports, the class factory and the module's registration.
#include <dlfcn.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include <qvp/clock.h>
#include <qvp/com/property_bag.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/module_path.h>
#include <qvp/waitable.h>

#include "ClSerial.h"
#include "SerialDllObjects.h"
#include "TerminalPluginModule.h"

namespace serialdll {

using namespace qvp::com;
using namespace terminal;

// Hands the host its transports and settings pages in pairs and carries bytes through a Camera
// Link serial library loaded at run time. Open takes path and port from the plug-in's settings
// block, loads the library, binds its four functions and opens the port. Write and Read then call
// these in chunks until the count, the deadline, an abort or a failure ends them, and Close undoes
// Open. The property-bag rows load and save the same blocks, so a changed path counts at the next
// Open, not on a port already open.
std::atomic<int32_t> gModuleLocks{0};  // live objects and server locks

namespace {

// As a time-out this value switches the deadline off; Passed then stays false.
constexpr uint32_t kNoTimeout = 0xFFFFFFFF;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;

// A time limit on the tick counter of the clock in force.
class TickDeadline {
 public:
  explicit TickDeadline(uint32_t aTimeoutMs) : mStart(qvp::TickCountMs()), mTimeout(aTimeoutMs) {}
  // The comparison is strict, so a limit of 0 still lets a call through as long as the tick has
  // not moved on.
  bool Passed() const { return mTimeout != kNoTimeout && qvp::TickCountMs() - mStart > mTimeout; }

 private:
  uint32_t mStart;
  uint32_t mTimeout;
};

bool Signalled(qvp::Handle aEvent) {
  // A wait of 0 only polls the event, so the transfer loops can ask before each chunk without
  // blocking.
  return qvp::WaitForObject(aEvent, 0).mStatus == qvp::WaitStatus::kSignaled;
}

class CameraLinkTransport final : public PluginPart<CameraLinkTransport, ITransport, TerminalPlugin> {
 public:
  CameraLinkTransport(TerminalPlugin* aPlugin, int aKind)
      : PluginPart(aPlugin, {kTransportIds[aKind], kKindNames[aKind], &gModuleLocks}), mKind(aKind) {}
  ~CameraLinkTransport() { Close(); }
  virtual int GetTransportKind() const { return mKind; }

  HRESULT Open() override {
    const CameraLinkSettings* lSettings = mPlugin->Settings(GetTransportKind());
    if (lSettings == nullptr) return E_FAIL;
    // Read at every Open, also one that then fails, so that an edited file counts at the next try.
    mParameters = ReadTransferParameters(TransferParametersFile());
    // The open port stays as it is, but the parameters just read already apply to its next calls.
    if (mOpen) return HRESULT_FROM_WIN32(ERROR_CONNECTION_ACTIVE);
    const std::string lPath = DriverPathUtf8(*lSettings);
    // The check comes before dlopen because loading alone already runs the library's initialisers
    // in this process.
    if (!IsLoadableLibrary(lPath)) {
      Close();
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    // A library that does not load or lacks a function leaves no system error: E_FAIL below.
    int lError = 0;
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a transfer. RTLD_LOCAL
    // keeps the names to this handle, as serial libraries export the same ones.
    mLibrary = dlopen(lPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mLibrary != nullptr) {
      mInit = reinterpret_cast<ClSerialInitFunction>(dlsym(mLibrary, "clSerialInit"));
      mRead = reinterpret_cast<ClSerialReadFunction>(dlsym(mLibrary, "clSerialRead"));
      mWrite = reinterpret_cast<ClSerialWriteFunction>(dlsym(mLibrary, "clSerialWrite"));
      mClose = reinterpret_cast<ClSerialCloseFunction>(dlsym(mLibrary, "clSerialClose"));
      // All four are required up front: without clSerialClose, for instance, an opened port could
      // not be given back.
      if (mInit != nullptr && mRead != nullptr && mWrite != nullptr && mClose != nullptr) {
        // Loading may have left a value in errno; cleared, it can only tell of clSerialInit.
        errno = 0;
        if (mInit(lSettings->PortNumber, &mRef) >= 0) {
          mOpen = true;
          return S_OK;
        }
        // Saved now because the dlclose inside Close may change errno.
        lError = errno;
      }
    }
    mOpen = false;
    // With mOpen false this skips clSerialClose, as there is no port to close, and only unloads
    // the library and clears the pointers.
    Close();
    // Success with a closed transport would tell the host it may write.
    return lError != 0 ? HresultFromErrno(lError) : E_FAIL;
  }

  HRESULT Close() override {
    // The port goes first, since mClose points into the library that dlclose may unmap. A second
    // Close finds everything null and does nothing.
    if (mOpen && mClose != nullptr) mClose(mRef);
    mOpen = false;
    mRef = nullptr;
    if (mLibrary != nullptr) dlclose(mLibrary);
    mLibrary = nullptr;
    mInit = nullptr;
    mRead = nullptr;
    mWrite = nullptr;
    mClose = nullptr;
    return S_OK;
  }

  int32_t IsClosed() override { return mOpen ? 0 : 1; }

  HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs) override {
    if (!mOpen) return HRESULT_FROM_WIN32(ERROR_CONNECTION_INVALID);
    if (aCount == nullptr || (aData == nullptr && *aCount != 0)) return E_POINTER;
    const TickDeadline lDeadline(aTimeoutMs);
    const uint32_t lCount = *aCount;
    if (lCount == 0) return S_OK;
    const TransferDirection& lParameters = mParameters.Write;
    uint32_t lSent = 0;
    while (aAbort == 0 || !Signalled(aAbort)) {
      if (lDeadline.Passed()) {
        // The host learns how far it got: the bytes sent so far, and the time-out as a failure.
        *aCount = lSent;
        return HRESULT_FROM_WIN32(ERROR_IO_PENDING);
      }
      // With the default BuffSize of 1024, 2500 bytes go out as 1024, 1024 and 452.
      // ReadTransferParameters turns a BuffSize of 0 into 1, so a chunk is never empty.
      const uint32_t lChunk = std::min(lParameters.BuffSize, lCount - lSent);
      uint32_t lDone = lChunk;
      const int32_t lResult = mWrite(mRef, reinterpret_cast<char*>(const_cast<uint8_t*>(aData + lSent)),
                                     &lDone, CallTimeout(lParameters, lChunk));
      // With the count dropped, the same bytes are offered again in the next round.
      if (lResult < 0 && lParameters.ZeroBufferOnError != 0) lDone = 0;
      // A count above the chunk would push lSent past lCount, and the unsigned lCount - lSent
      // would wrap.
      lDone = std::min(lDone, lChunk);
      // Only a failure that moved no byte ends the transfer. A time-out is retried, and a nonzero
      // CL11TimeoutAsError has every other failure retried like one.
      if (lResult < 0 && lDone == 0 && lResult != kClErrTimeout && lParameters.CL11TimeoutAsError == 0)
        return E_FAIL;
      lSent += lDone;
      // The host's count still holds lCount here, so it needs no update.
      if (lSent == lCount) return S_OK;
    }
    // An abort likewise: the bytes sent so far, and the abort as a failure, as Read answers it.
    *aCount = lSent;
    return E_ABORT;
  }

  HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
               int16_t aWaitForFull) override {
    if (!mOpen) return HRESULT_FROM_WIN32(ERROR_CONNECTION_INVALID);
    if (aCount == nullptr || (aBuffer == nullptr && *aCount != 0)) return E_POINTER;
    const TickDeadline lDeadline(aTimeoutMs);
    const uint32_t lWanted = *aCount;
    // An empty read succeeds without touching the library.
    if (lWanted == 0) {
      *aCount = 0;
      return S_OK;
    }
    const TransferDirection& lParameters = mParameters.Read;
    uint32_t lRead = 0;
    while (!lDeadline.Passed()) {
      if (aAbort != 0) {
        if (Signalled(aAbort)) return E_ABORT;
      } else {
        // Without an abort event to poll, a library that returns at once would otherwise keep this
        // loop spinning at the cost of other threads.
        sched_yield();
      }
      // By default BuffSize is 1, so each call asks for one byte; its time-out of 1 + 10 = 11 ms
      // is lowered to the MaxTimeout of 10.
      const uint32_t lChunk = std::min(lParameters.BuffSize, lWanted - lRead);
      uint32_t lDone = lChunk;
      const int32_t lResult =
          mRead(mRef, reinterpret_cast<char*>(aBuffer + lRead), &lDone, CallTimeout(lParameters, lChunk));
      lDone = std::min(lDone, lChunk);
      // lRead does not move here, so the next call overwrites whatever a failed one left in the
      // buffer. Calls that bring nothing repeat until the deadline, unless the host takes a
      // partial result and some bytes are already there.
      if ((lResult < 0 && lParameters.ZeroBufferOnError != 0) || lDone == 0) {
        if (aWaitForFull == 0 && lRead > 0) break;
        continue;
      }
      // Reached only with bytes in hand, and for a failed call only when ZeroBufferOnError is 0.
      if (lResult < 0 && lResult != kClErrTimeout && lParameters.CL11TimeoutAsError == 0) return E_FAIL;
      lRead += lDone;
      if (lRead == lWanted) break;
    }
    *aCount = lRead;
    // A passed deadline ends here too: success with a short count, possibly 0, where Write reports
    // a failure.
    return S_OK;
  }

 private:
  int mKind;
  // Set by clSerialInit and meaningful only while mOpen is true.
  void* mRef = nullptr;
  bool mOpen = false;
  // The four function pointers below point into this library and must be cleared along with it.
  void* mLibrary = nullptr;
  ClSerialInitFunction mInit = nullptr;
  ClSerialReadFunction mRead = nullptr;
  ClSerialWriteFunction mWrite = nullptr;
  ClSerialCloseFunction mClose = nullptr;
  TransferParameters mParameters;
};

// A new array of one new object for each kind; E_OUTOFMEMORY and no array when one cannot be made.
template <class Make>
HRESULT PairArray(ObjectArray* aArray, Make aMake) {
  if (aArray == nullptr) return E_POINTER;
  *aArray = {0, nullptr};
  // Both objects are made before any check, so one clean-up covers each combination of failures.
  IUnknown* lObjects[2] = {aMake(0), aMake(1)};
  auto** lBlock = static_cast<IUnknown**>(CoTaskMemAlloc(2 * sizeof(IUnknown*)));
  if (lBlock == nullptr || lObjects[0] == nullptr || lObjects[1] == nullptr) {
    for (IUnknown* lObject : lObjects)
      if (lObject != nullptr) lObject->Release();
    CoTaskMemFree(lBlock);
    return E_OUTOFMEMORY;
  }
  // The array takes over the one reference each object was made with; whoever receives it releases
  // the objects.
  lBlock[0] = lObjects[0];
  lBlock[1] = lObjects[1];
  *aArray = {2, lBlock};
  return S_OK;
}

// The property-bag keys in the order read and written; a row's field is its transport kind.
constexpr PersistRow kPersistence[] = {
    {u"CameraLink.PortNumber", VT_UI4, 0},
    {u"CameraLink.DriverPath", VT_BSTR, 0},
    {u"GigE.PortNumber", VT_UI4, 1},
    {u"GigE.DriverPath", VT_BSTR, 1},
};

}  // namespace

TerminalPlugin::TerminalPlugin(IUnknown* aOuter)
    : PluginObject(aOuter, {kPluginId, kPluginName, &gModuleLocks}, CLSID_TerminalPlugin) {}

std::span<const PersistRow> TerminalPlugin::Rows() const { return kPersistence; }
HRESULT TerminalPlugin::LoadRow(const PersistRow& aRow, const VARIANT& aValue) {
  // A path row finds its block by the key's prefix, a port row by mField; in the table both name
  // the same kind.
  if (aRow.mType == VT_BSTR) return LoadDriverPath(mSettings, aRow.mKey, aValue);
  mSettings[aRow.mField].PortNumber = static_cast<uint32_t>(IntegerOf(aValue));
  return S_OK;
}
HRESULT TerminalPlugin::SaveRow(const PersistRow& aRow, VARIANT* aValue) {
  if (aRow.mType == VT_BSTR) return SaveDriverPath(mSettings, aRow.mKey, aValue);
  return IntegerValue(VT_UI4, mSettings[aRow.mField].PortNumber, aValue);
}

HRESULT TerminalPlugin::GetTransports(ObjectArray* aTransports) {
  // Each call makes new transports, each with its own library handle and port. They look up the
  // settings at Open, so edits made after this call still count.
  return PairArray(aTransports,
                   [this](int aKind) -> IUnknown* { return NewObject<CameraLinkTransport>(this, aKind); });
}

HRESULT TerminalPlugin::GetSettingsPages(ObjectArray* aPages) {
  return PairArray(aPages, [this](int aKind) -> IUnknown* { return CreateSettingsPage(this, aKind); });
}

namespace {

// What the module registers, its file being aModulePath.
PluginRegistration Registration(std::string aModulePath) {
  // The class id is the one the plug-in's constructor passes on and the module macro below
  // receives; the three must stay the same.
  return {.mClsid = CLSID_TerminalPlugin,
          .mAppId = APPID_SerialDllBridge,
          .mTypeLib = LIBID_SerialDllBridge,
          .mDescription = kPluginName,
          .mAppDescription = kPluginName,
          .mTypeLibDescription = "QvSerialDllBridge 1.0 Type Library",
          .mProgId = kProgId,
          .mVersionIndependentProgId = kVersionIndependentProgId,
          .mModulePath = std::move(aModulePath)};
}

}  // namespace

}  // namespace serialdll

QV_TERMINAL_PLUGIN_MODULE(serialdll::TerminalPlugin, serialdll::CLSID_TerminalPlugin, serialdll::gModuleLocks,
                          serialdll::Registration)
