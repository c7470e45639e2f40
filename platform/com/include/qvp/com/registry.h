// The class registry: the classes root kept in the machine-wide store, one section per key path
// ("CLSID\{...}\InprocServer32"), a key's default value named "@". Registration is machine-wide only.
#pragma once

#include <qvp/visibility.h>

#include <optional>
#include <string>
#include <vector>

#include <qvp/com/base.h>
#include <qvp/profile.h>

QV_INTERNAL_BEGIN
namespace qvp::com {

// <root>/Config/Classes/Registry.ini.
Profile ClassesRoot();
// Why the registry cannot be read ("cannot read the class registry <file>: <reason>"), or empty when it
// can or does not exist: reads of an unreadable registry find no class, which alone says nothing.
std::string ClassesRootProblem();

// Reads of single keys and values; matching ignores case, as the store does.
bool KeyExists(std::string_view aKey);
// Text values only; nullopt when the key or the value is absent.
std::optional<std::string> KeyValue(std::string_view aKey, std::string_view aName = "@");

// Keys outside the class key (an AppID, a filter category): a text value, created with its key
// ("@" the default value), and the removal of a key with everything below it.
HRESULT SetKeyValue(std::string_view aKey, std::string_view aName, std::string_view aText);
HRESULT DeleteKeyTree(std::string_view aKey);

// A class as its module registers it.
struct ClassRegistration {
  CLSID mClsid{};
  std::string mDescription;               // the default value of the class and ProgID keys
  std::string mProgId;                    // "Component.Class.1"; empty for none
  std::string mVersionIndependentProgId;  // "Component.Class"; empty for none
  std::string mModulePath;                // InprocServer32
  std::string mThreadingModel = "Free";   // "Free", "Apartment", "Both"
  std::optional<GUID> mTypeLib;
  std::vector<GUID> mCategories;  // Implemented Categories
  bool mProgrammable = true;
  bool mControl = false;  // an empty "Control" key
  std::vector<std::pair<std::string, std::string>>
      mValues;  // further key paths (below the class key) and defaults
};

// All keys in one change of the store. REGDB_E_WRITEREGDB when the store cannot be written.
HRESULT RegisterClassKeys(const ClassRegistration& aClass);
// Removes the class key whole and the ProgID keys that name this class; "CLSID" itself stays.
HRESULT UnregisterClassKeys(const ClassRegistration& aClass);
// "TypeLib\{LIBID}\<version>" with its help string, "0\win32" = the module, "FLAGS" = 0.
HRESULT RegisterTypeLibKeys(const GUID& aLibId, std::string_view aVersion, std::string_view aHelp,
                            std::string_view aModulePath);
HRESULT UnregisterTypeLibKeys(const GUID& aLibId, std::string_view aVersion);
// "Interface\{IID}" with its name and "TypeLib".
HRESULT RegisterInterfaceKeys(const IID& aIid, std::string_view aName, const GUID& aLibId);
HRESULT UnregisterInterfaceKeys(const IID& aIid);
// "Component Categories\{CATID}" with the description under "409".
HRESULT RegisterCategoryKeys(const GUID& aCatId, std::string_view aDescription);

// A ProgID (following CurVer) or a class identifier in braces.
HRESULT CLSIDFromString(std::string_view aText, CLSID* aClsid);
HRESULT CLSIDFromProgID(std::string_view aProgId, CLSID* aClsid);
// The ProgID registered for the class; empty when it has none.
std::string ProgIDFromCLSID(const CLSID& aClsid);
// The classes registered as implementing aCatId.
std::vector<CLSID> ClassesOfCategory(const GUID& aCatId);

}  // namespace qvp::com
QV_INTERNAL_END
