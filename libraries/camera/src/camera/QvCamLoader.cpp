// The camera-module loader: the search of the binaries folder, the enable flags in the profile, and
// loading and freeing the modules, which register and withdraw their cameras themselves.
#include "QvCamLoader.h"

#include <mutex>

#include <qvp/profile.h>
#include <qvp/trace.h>

#include "QvCameraRegistryInternal.h"
#include "QvModule.h"

namespace {

const char* const kSection = "Camera Modules";

qvp::Profile LibraryProfile() { return qvp::Profile::User("Durnex Inc.", "Ostrel Camera Library"); }

// Guards making and destroying the loader; recursive, as loading a module may make a registry object.
std::recursive_mutex& LoaderGate() {
  static auto* lGate = new std::recursive_mutex;
  return *lGate;
}
QvCamLoader* sInstance = nullptr;

// Frees the loader when this library unloads.
struct Cleanup {
  ~Cleanup() { QvCamLoader::DestroyInstance(); }
} sCleanup;

bool Contains(const std::string& aText, const char* aPart) { return aText.find(aPart) != std::string::npos; }

bool IsDebugForm() { return *QvModuleBuildSuffix() != '\0'; }

// Flags of the other build form and of 64-bit names are not this loader's.
bool PassesNameFilter(const std::string& aName) {
  return Contains(aName, "_Dbg") == IsDebugForm() && !Contains(aName, "64");
}

// The kit's own libraries under the module pattern, and the names no module of this form carries.
bool Excluded(const std::string& aName) {
  static const char* const kOwn[] = {"QvCamLib64.so",      "QvCamLib64_Dbg.so", "QvCamComp64.so",
                                     "QvCamComp64_Dbg.so", "QvCamLib.so",       "QvCamLib_Dbg.so",
                                     "QvCamComp.so",       "QvCamComp_Dbg.so"};
  for (const char* lOwn : kOwn) {
    if (aName == lOwn) return true;
  }
  return Contains(aName, "64") || Contains(aName, "_Prf") || (!IsDebugForm() && Contains(aName, "_Dbg"));
}

std::string ShortName(const std::string& aPath) {
  const size_t lPos = aPath.find_last_of("\\/");
  return lPos == std::string::npos ? aPath : aPath.substr(lPos + 1);
}

}  // namespace

QvCamLoader& QvCamLoader::GetInstance() {
  std::lock_guard<std::recursive_mutex> lLock(LoaderGate());
  if (sInstance == nullptr) {
    sInstance = new QvCamLoader;
    sInstance->ReadFlags();
    sInstance->FindModules();
  }
  return *sInstance;
}

void QvCamLoader::DestroyInstance() {
  std::lock_guard<std::recursive_mutex> lLock(LoaderGate());
  delete sInstance;
  sInstance = nullptr;
}

QvCamLoader::QvCamLoader() = default;

QvCamLoader::~QvCamLoader() {
  for (const auto& [lName, lInfo] : mModules) {
    if (!lInfo.mPath.empty()) UnloadModule(lInfo.mPath.c_str());
  }
  WriteFlags();
}

void QvCamLoader::ReadFlags() {
  for (const qvp::ProfileValue& lValue : LibraryProfile().Values(kSection)) {
    if (lValue.mType != qvp::ProfileType::Integer || !PassesNameFilter(lValue.mName)) continue;
    mModules[lValue.mName].mEnabled = lValue.mInteger != 0;
  }
}

void QvCamLoader::FindModules() {
  std::string lReason;
  // Never the current directory: a program started in another folder would load whatever QvCam*
  // libraries happen to lie there. Without the binaries folder there are no modules.
  const std::string lFolder = QvModuleFolder(&lReason);
  if (lFolder.empty()) {
    qvp::Trace("QvCamLoader: no camera modules: %s", lReason.c_str());
    return;
  }
  const std::string lEnd = std::string(QvModuleBuildSuffix()) + ".so";
  for (const std::string& lName : QvListModuleFiles(lFolder, "QvCam", lEnd.c_str())) {
    if (!Excluded(lName)) LoadModule((lFolder + "/" + lName).c_str());
  }
}

void QvCamLoader::WriteFlags() const {
  if (mModules.empty()) return;
  qvp::Profile lProfile = LibraryProfile();
  for (const auto& [lName, lInfo] : mModules) lProfile.SetInteger(kSection, lName, lInfo.mEnabled ? 1 : 0);
}

bool QvCamLoader::LoadModule(const QvString& aFullPath) {
  const std::string lPath = aFullPath.c_str();
  ModuleInfo& lInfo = mModules[ShortName(lPath)];
  lInfo.mPath = lPath;
  if (!lInfo.mEnabled) return false;
  if (lInfo.mHandle != nullptr) return true;
  std::string lReason;
  std::vector<const QvCameraCreator*> lCreators;
  QvCameraRegistryInternal::RecordCreators(&lCreators);
  lInfo.mHandle = QvLoadModuleFile(lPath, &lReason);
  QvCameraRegistryInternal::RecordCreators(nullptr);
  if (lInfo.mHandle == nullptr) {
    qvp::Trace("QvCamLoader: %s skipped: %s", lPath.c_str(), lReason.c_str());
  } else {
    lInfo.mCreators = std::move(lCreators);
  }
  return true;
}

bool QvCamLoader::UnloadModule(const QvString& aFullPath) {
  auto lFound = mModules.find(ShortName(aFullPath.c_str()));
  if (lFound == mModules.end() || lFound->second.mHandle == nullptr) return false;
  ModuleInfo& lInfo = lFound->second;
  // Freeing it would leave the camera calling into unmapped code.
  if (QvCameraRegistryInternal::HasLiveCameras(lInfo.mCreators)) {
    qvp::Trace("QvCamLoader: %s stays loaded: a camera it made still lives", lInfo.mPath.c_str());
    return false;
  }
  QvUnloadModuleFile(lInfo.mHandle);
  lInfo.mHandle = nullptr;
  lInfo.mCreators.clear();
  return true;
}

void QvCamLoader::SetModuleEnabled(const QvString& aShortName, bool aEnabled) {
  const std::string lName = aShortName.c_str();
  QV_ASSERT(lName.find_last_of("\\/") == std::string::npos);
  mModules[lName].mEnabled = aEnabled;
}

bool QvCamLoader::GetModuleInfo(uint32_t aIndex, QvString& aShortName, QvString& aFullPath, bool& aEnabled,
                                bool& aLoaded) const {
  if (aIndex >= mModules.size()) return false;
  auto lEntry = std::next(mModules.begin(), aIndex);
  aShortName = lEntry->first.c_str();
  return GetModuleInfo(aShortName, aFullPath, aEnabled, aLoaded);
}

bool QvCamLoader::GetModuleInfo(const QvString& aShortName, QvString& aFullPath, bool& aEnabled,
                                bool& aLoaded) const {
  auto lFound = mModules.find(aShortName.c_str());
  if (lFound == mModules.end()) return false;
  aFullPath = lFound->second.mPath.c_str();
  aEnabled = lFound->second.mEnabled;
  aLoaded = lFound->second.mHandle != nullptr;
  return true;
}
