// Start-up object of a module and its profile.
#include <qvp/module_app.h>

#include <qvp/module_path.h>

namespace qvp {
namespace {
// Null names read as empty ones rather than crash.
std::string_view Name(const char* aText) { return aText != nullptr ? aText : ""; }
}  // namespace

ModuleApp::ModuleApp(const char* aAppName) : mAppName(aAppName != nullptr ? aAppName : "") {}

ModuleApp::~ModuleApp() = default;

bool ModuleApp::InitInstance() { return true; }

void ModuleApp::SetRegistryKey(const char* aRegistryKey) {
  mRegistryKey = aRegistryKey != nullptr ? aRegistryKey : "";
  mProfileName = mAppName;
}

Profile ModuleApp::GetProfile() const {
  return mRegistryKey.empty() ? Profile() : Profile::User(mRegistryKey, mProfileName);
}

// The object is a static of its module, so its own address lies in that module's image.
std::string ModuleApp::ModuleFileName() const { return qvp::ModuleFileName(this); }

uint32_t ModuleApp::GetProfileInt(const char* aSection, const char* aEntry, int aDefault) const {
  return static_cast<uint32_t>(GetProfile().GetInteger(Name(aSection), Name(aEntry), aDefault));
}

bool ModuleApp::WriteProfileInt(const char* aSection, const char* aEntry, int aValue) {
  return GetProfile().SetInteger(Name(aSection), Name(aEntry), aValue);
}

std::string ModuleApp::GetProfileString(const char* aSection, const char* aEntry,
                                        const char* aDefault) const {
  return GetProfile().GetText(Name(aSection), Name(aEntry), Name(aDefault));
}

// A null value deletes the entry, a null entry the whole section, as with the framework's profiles.
bool ModuleApp::WriteProfileString(const char* aSection, const char* aEntry, const char* aValue) {
  if (aEntry == nullptr) return GetProfile().DeleteSection(Name(aSection));
  if (aValue == nullptr) return GetProfile().DeleteValue(Name(aSection), Name(aEntry));
  return GetProfile().SetText(Name(aSection), Name(aEntry), aValue);
}

bool ModuleApp::GetProfileBinary(const char* aSection, const char* aEntry,
                                 std::vector<uint8_t>& aData) const {
  auto lData = GetProfile().GetBinary(Name(aSection), Name(aEntry));
  if (!lData) return false;
  aData = std::move(*lData);
  return true;
}

bool ModuleApp::WriteProfileBinary(const char* aSection, const char* aEntry, const void* aData,
                                   size_t aSize) {
  return GetProfile().SetBinary(Name(aSection), Name(aEntry), aData, aSize);
}

}  // namespace qvp
