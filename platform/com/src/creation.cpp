// Creation of objects through the class registry and the modules that serve them.
#include <qvp/com/creation.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <qvp/com/registry.h>
#include <qvp/module_load.h>
#include <qvp/module_path.h>
#include <qvp/trace.h>

namespace qvp::com {
namespace {

// Loaded server modules by path. Lock order: this lock only; a module's own calls run outside it
// except DllCanUnloadNow, which takes no lock of ours.
std::mutex gModulesLock;
// Turns a class id into an object. The registry names the module that serves the class,
// LoadServerModule loads it or finds it already loaded, and the module's DllGetClassObject
// supplies the factory that makes the object; CoCreateInstance and CoCreateInstanceEx both take
// this path through CoGetClassObject. Handles stay in a map guarded by gModulesLock until
// CoFreeUnusedLibraries is called and a module agrees to go. A module is loaded only if it lies
// directly in the binaries folder.
std::map<std::string, void*>& Modules() {
  static auto* lModules = new std::map<std::string, void*>();  // outlives every static object
  return *lModules;
}

std::string RealPath(const std::string& aPath) {
  char lResolved[PATH_MAX];
  // Follows links and removes dot segments. An empty result means the path could not be resolved,
  // for instance because nothing exists there.
  return realpath(aPath.c_str(), lResolved) != nullptr ? lResolved : std::string();
}

void Tell(std::string* aReason, std::string aText) {
  if (aReason != nullptr) *aReason = std::move(aText);
}

HRESULT ClassObject(const CLSID& aClsid, const IID& aIid, void** aObject) {
  const std::string lClass = "CLSID\\" + GuidText(aClsid);
  std::optional<std::string> lModule = KeyValue(lClass + "\\InprocServer32");
  // A class without this key counts as unregistered, whatever else the registry holds for it.
  if (!lModule) return REGDB_E_CLASSNOTREG;
  std::string lReason;
  void* lHandle = LoadServerModule(*lModule, &lReason);
  if (lHandle == nullptr) {
    // The detailed reason goes to the trace alone; the caller sees just CO_E_DLLNOTFOUND.
    Trace("class %s: %s", GuidText(aClsid).c_str(), lReason.c_str());
    return CO_E_DLLNOTFOUND;
  }
  auto lGet = reinterpret_cast<DllGetClassObjectFunction>(dlsym(lHandle, "DllGetClassObject"));
  if (lGet == nullptr) return CO_E_ERRORINDLL;
  // Runs after LoadServerModule has let go of gModulesLock, so a module may create objects of
  // other classes while it answers.
  return lGet(aClsid, aIid, aObject);
}

}  // namespace

HRESULT CoInitialize(void*) noexcept { return S_OK; }
HRESULT CoInitializeEx(void*, uint32_t) noexcept { return S_OK; }
void CoUninitialize() noexcept {}

std::string BinariesFolder() {
  std::string lRoot = InstallationRoot();
  // An unknown root must stay empty; appending to it would give "/Binaries" at the top of the file
  // system.
  return lRoot.empty() ? std::string() : lRoot + "/Binaries";
}

std::string ServerModulePath(const std::string& aName) {
  // A name with a slash is already a path and is returned unchanged; a bare name is placed in the
  // binaries folder.
  if (aName.find('/') != std::string::npos) return aName;
  const std::string lFolder = BinariesFolder();
  return lFolder.empty() ? std::string() : lFolder + "/" + aName;
}

void* LoadServerModule(const std::string& aPath, std::string* aReason) noexcept {
  try {
    // Folder and module are both resolved before they are compared, so an installation reached
    // through a link still matches.
    const std::string lFolder = RealPath(BinariesFolder());
    if (lFolder.empty()) {
      Tell(aReason, "The binaries folder is unknown");
      return nullptr;
    }
    const std::string lPath = RealPath(aPath);
    if (lPath.empty()) {
      Tell(aReason, aPath + " does not exist");
      return nullptr;
    }
    // The parent must be the folder itself: a module in a subfolder is refused, and so is a link
    // in the folder that leads to a file elsewhere.
    if (ParentFolder(lPath) != lFolder) {
      Tell(aReason, aPath + " is not in the binaries folder " + lFolder);
      return nullptr;
    }
    struct stat lStat {};
    if (stat(lPath.c_str(), &lStat) != 0 || !S_ISREG(lStat.st_mode)) {
      Tell(aReason, aPath + " is not a file");
      return nullptr;
    }
    // Held over the look-up, the load and the insertion, so two threads cannot load the same path
    // twice. The mutex is not recursive, so code that runs during the load must not come back here
    // on the same thread.
    std::lock_guard<std::mutex> lLock(gModulesLock);
    auto lFound = Modules().find(lPath);
    if (lFound != Modules().end()) return lFound->second;
    void* lHandle = LoadModuleFile(lPath, aReason);
    if (lHandle == nullptr) return nullptr;
    // The key is the resolved path, so different spellings of one file share a handle.
    Modules()[lPath] = lHandle;
    return lHandle;
  } catch (...) {
    Tell(aReason, "Not enough memory");
    return nullptr;
  }
}

void CoFreeUnusedLibraries() noexcept {
  std::lock_guard<std::mutex> lLock(gModulesLock);
  auto& lModules = Modules();
  for (auto lAt = lModules.begin(); lAt != lModules.end();) {
    auto lCanUnload = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(lAt->second, "DllCanUnloadNow"));
    // A module that does not export the function stays loaded.
    if (lCanUnload != nullptr && lCanUnload() == S_OK) {
      dlclose(lAt->second);
      // erase returns the next entry, which is why the loop header has no increment.
      lAt = lModules.erase(lAt);
    } else {
      ++lAt;
    }
  }
}

HRESULT CoGetClassObject(const CLSID& aClsid, uint32_t aContext, void*, const IID& aIid,
                         void** aObject) noexcept {
  if (aObject == nullptr) return E_POINTER;
  *aObject = nullptr;
  // Classes are served in the process alone, so a context with neither in-process flag finds
  // nothing.
  if ((aContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) return REGDB_E_CLASSNOTREG;
  try {
    return ClassObject(aClsid, aIid, aObject);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstance(const CLSID& aClsid, IUnknown* aOuter, uint32_t aContext, const IID& aIid,
                         void** aObject) noexcept {
  if (aObject == nullptr) return E_POINTER;
  *aObject = nullptr;
  // The factory is released on return; the created object carries its own reference.
  ComPtr<IClassFactory> lFactory;
  HRESULT lResult = CoGetClassObject(aClsid, aContext, nullptr, IID_IClassFactory, lFactory.ReceiveVoid());
  if (FAILED(lResult)) return lResult;
  return lFactory->CreateInstance(aOuter, aIid, aObject);
}

HRESULT CoCreateInstanceEx(const CLSID& aClsid, IUnknown* aOuter, uint32_t aContext, void*, uint32_t aCount,
                           MULTI_QI* aResults) noexcept {
  if (aCount == 0 || aResults == nullptr) return E_INVALIDARG;
  // Every entry is filled before the first attempt, so the caller can read them all whatever
  // happens later.
  for (uint32_t i = 0; i < aCount; ++i) {
    aResults[i].pItf = nullptr;
    aResults[i].hr = E_NOINTERFACE;
  }
  ComPtr<IUnknown> lObject;
  // One object is created and then asked for each interface in turn. The local reference keeps it
  // alive meanwhile and is dropped at the end.
  HRESULT lResult = CoCreateInstance(aClsid, aOuter, aContext, IID_IUnknown, lObject.ReceiveVoid());
  if (FAILED(lResult)) {
    for (uint32_t i = 0; i < aCount; ++i) aResults[i].hr = lResult;
    return lResult;
  }
  uint32_t lAnswered = 0;
  for (uint32_t i = 0; i < aCount; ++i) {
    // A missing IID fails its own entry and the rest are still asked.
    aResults[i].hr =
        aResults[i].pIID == nullptr
            ? E_INVALIDARG
            : lObject->QueryInterface(*aResults[i].pIID, reinterpret_cast<void**>(&aResults[i].pItf));
    if (SUCCEEDED(aResults[i].hr)) ++lAnswered;
  }
  // With two of three interfaces answered the result is CO_S_NOTALLINTERFACES, which is a success
  // code, so callers have to look at the hr of each entry.
  return lAnswered == aCount ? S_OK
         : lAnswered == 0    ? E_NOINTERFACE
                             : Code(0x00040012);  // CO_S_NOTALLINTERFACES
}

HRESULT OleRun(IUnknown*) noexcept { return S_OK; }

}  // namespace qvp::com
