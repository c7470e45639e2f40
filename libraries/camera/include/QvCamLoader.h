// QvCamLoader: finds the camera modules in the binaries folder, loads those the user has not disabled
// and keeps their enable flags in the library's profile. One per process, made by the first registry
// object; exported for the module dialog of the user-interface library and for the tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "QvString.h"
#include "QvTypes.h"

struct QvCameraCreator;

class QV_EXPORT QvCamLoader {
 public:
  // The loader, made (and the modules loaded) on first use.
  static QvCamLoader& GetInstance();
  // Frees the modules, writes every flag back and forgets the loader; the next GetInstance makes a new
  // one. Runs when this library unloads.
  static void DestroyInstance();

  // Records the module under its file name with this path and loads it when enabled. False when the
  // module is disabled, true otherwise (also when it could not be loaded).
  bool LoadModule(const QvString& aFullPath);
  // Frees the module when it is loaded and no camera made by its creators lives; returns whether it
  // was freed. A module kept for its cameras stays loaded until the loader goes.
  bool UnloadModule(const QvString& aFullPath);
  // Changes the flag only; loads and frees nothing.
  void SetModuleEnabled(const QvString& aShortName, bool aEnabled);
  // In file-name order; false past the end.
  bool GetModuleInfo(uint32_t aIndex, QvString& aShortName, QvString& aFullPath, bool& aEnabled,
                     bool& aLoaded) const;
  bool GetModuleInfo(const QvString& aShortName, QvString& aFullPath, bool& aEnabled, bool& aLoaded) const;

 private:
  struct ModuleInfo {
    std::string mPath;  // empty while known from the profile only
    void* mHandle = nullptr;
    bool mEnabled = true;
    std::vector<const QvCameraCreator*> mCreators;  // those it registered while loading
  };

  QvCamLoader();
  ~QvCamLoader();
  void ReadFlags();
  void FindModules();
  void WriteFlags() const;

  std::map<std::string, ModuleInfo> mModules;
};
