// The start-up object of a library or program: its application name, the maker's registry key and
// the profile they name. Stands in for the application object of the platform's framework; a module
// keeps exactly one, as a static object, and runs its InitInstance once after constructing it.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <string>
#include <vector>

#include <qvp/profile.h>

QV_INTERNAL_BEGIN
namespace qvp {

class ModuleApp {
 public:
  explicit ModuleApp(const char* aAppName);
  virtual ~ModuleApp();
  ModuleApp(const ModuleApp&) = delete;
  ModuleApp& operator=(const ModuleApp&) = delete;

  virtual bool InitInstance();

  // The profile becomes <registry key>/<application name> in the per-user store.
  void SetRegistryKey(const char* aRegistryKey);

  const std::string& AppName() const { return mAppName; }
  const std::string& RegistryKey() const { return mRegistryKey; }
  const std::string& ProfileName() const { return mProfileName; }
  // Full file name of the library or program that holds this object; empty when unknown.
  std::string ModuleFileName() const;

  // The per-user profile, placed by the environment in force now; without a registry key it has no
  // values and refuses writes.
  Profile GetProfile() const;
  uint32_t GetProfileInt(const char* aSection, const char* aEntry, int aDefault) const;
  bool WriteProfileInt(const char* aSection, const char* aEntry, int aValue);
  std::string GetProfileString(const char* aSection, const char* aEntry, const char* aDefault = "") const;
  bool WriteProfileString(const char* aSection, const char* aEntry, const char* aValue);
  bool GetProfileBinary(const char* aSection, const char* aEntry, std::vector<uint8_t>& aData) const;
  bool WriteProfileBinary(const char* aSection, const char* aEntry, const void* aData, size_t aSize);

 private:
  std::string mAppName;
  std::string mRegistryKey;
  std::string mProfileName;
};

}  // namespace qvp
QV_INTERNAL_END
