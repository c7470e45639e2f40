// Creating objects of registered classes. Every server is in process: its module (the class key's
// InprocServer32) is loaded from the binaries folder only, never when others may write it, and stays
// loaded while its DllCanUnloadNow says S_FALSE. There are no apartments: an apartment-threaded
// object is simply used on the thread that created it, which nothing checks.
#pragma once

#include <qvp/visibility.h>

#include <string>

#include <qvp/com/interfaces.h>

QV_INTERNAL_BEGIN
namespace qvp::com {

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_SERVER = 0x15;
constexpr uint32_t CLSCTX_ALL = 0x17;

// Nothing to set up per thread; kept so that callers read as they were written.
HRESULT CoInitialize(void* aReserved) noexcept;
HRESULT CoInitializeEx(void* aReserved, uint32_t aModel) noexcept;
void CoUninitialize() noexcept;

HRESULT CoGetClassObject(const CLSID& aClsid, uint32_t aContext, void* aServerInfo, const IID& aIid,
                         void** aObject) noexcept;
HRESULT CoCreateInstance(const CLSID& aClsid, IUnknown* aOuter, uint32_t aContext, const IID& aIid,
                         void** aObject) noexcept;
struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};
HRESULT CoCreateInstanceEx(const CLSID& aClsid, IUnknown* aOuter, uint32_t aContext, void* aServerInfo,
                           uint32_t aCount, MULTI_QI* aResults) noexcept;
// Objects run as soon as they exist.
HRESULT OleRun(IUnknown* aObject) noexcept;
// Unloads the modules whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries() noexcept;

// The binaries folder (<root>/Binaries) and the loading rules of server modules; null with the reason
// when the module may not or cannot be loaded.
std::string BinariesFolder();
void* LoadServerModule(const std::string& aPath, std::string* aReason) noexcept;
// aName without '/' is looked for in the binaries folder; otherwise it must lie there.
std::string ServerModulePath(const std::string& aName);

using DllGetClassObjectFunction = HRESULT (*)(const CLSID&, const IID&, void**);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();

}  // namespace qvp::com
QV_INTERNAL_END
