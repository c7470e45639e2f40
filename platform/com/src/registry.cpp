// The class registry over the machine-wide store.
#include <qvp/com/registry.h>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvp::com {
namespace {

using Sections = std::vector<ProfileSection>;

// Sizes are compared first because string views need not end in a zero, and strncasecmp must not
// read past either of them.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Finds the key or appends an empty one, so calling it for its effect alone creates a key without
// values. The reference points into the vector: the next key added may move it, so use it before
// calling Key or SetValue again.
ProfileSection& Key(Sections& aSections, const std::string& aPath) {
  for (ProfileSection& lSection : aSections)
    if (SameText(lSection.mName, aPath)) return lSection;
  aSections.push_back(ProfileSection{aPath, {}});
  return aSections.back();
}

// Creates the key if needed, then replaces the value or appends it. A value found under another
// spelling keeps its old name, and one of another type becomes text. The name "@" is used
// throughout for a key's default value.
void SetValue(Sections& aSections, const std::string& aPath, const std::string& aName,
              const std::string& aText) {
  ProfileSection& lKey = Key(aSections, aPath);
  for (ProfileValue& lValue : lKey.mValues) {
    if (SameText(lValue.mName, aName)) {
      lValue.mType = ProfileType::Text;
      lValue.mText = aText;
      return;
    }
  }
  ProfileValue lValue;
  lValue.mName = aName;
  lValue.mText = aText;
  lKey.mValues.push_back(std::move(lValue));
}

// The key and every key below it.
bool DeleteTree(Sections& aSections, const std::string& aPath) {
  const size_t lBefore = aSections.size();
  // Keys are a flat list of full paths, so a subtree is found by prefix. The backslash right after
  // the prefix matters: deleting "Lib" takes "Lib" and "Lib\CLSID" but leaves "Library" alone.
  std::erase_if(aSections, [&](const ProfileSection& aSection) {
    return SameText(aSection.mName, aPath) ||
           (aSection.mName.size() > aPath.size() && aSection.mName[aPath.size()] == '\\' &&
            SameText(std::string_view(aSection.mName).substr(0, aPath.size()), aPath));
  });
  // True only if something was removed; callers pass this on as the result of their edit.
  return aSections.size() != lBefore;
}

// The result points into aSections and is good only while that list lives unchanged.
const ProfileSection* FindKey(const Sections& aSections, std::string_view aPath) {
  for (const ProfileSection& lSection : aSections)
    if (SameText(lSection.mName, aPath)) return &lSection;
  return nullptr;
}

// Returns a copy, so the answer outlives a temporary list such as the one KeyValue passes. A value
// that is not text counts as missing.
std::optional<std::string> FindValue(const Sections& aSections, std::string_view aPath,
                                     std::string_view aName) {
  const ProfileSection* lKey = FindKey(aSections, aPath);
  if (lKey == nullptr) return std::nullopt;
  for (const ProfileValue& lValue : lKey->mValues)
    if (SameText(lValue.mName, aName) && lValue.mType == ProfileType::Text) return lValue.mText;
  return std::nullopt;
}

// The one way this code changes the registry. Callers make all their changes on the section list
// inside a single callback, so a registration of many keys is one edit.
HRESULT Edit(const std::function<bool(Sections&)>& aEdit) {
  return ClassesRoot().Edit(aEdit) ? S_OK : REGDB_E_WRITEREGDB;
}

std::string ClassKey(const CLSID& aClsid) { return "CLSID\\" + GuidText(aClsid); }

// aCurrent is empty for a versioned ProgID. For a version-independent one it names the current
// version, which CLSIDFromProgID follows through CurVer.
void WriteProgId(Sections& aSections, const ClassRegistration& aClass, const std::string& aProgId,
                 const std::string& aCurrent) {
  SetValue(aSections, aProgId, "@", aClass.mDescription);
  SetValue(aSections, aProgId + "\\CLSID", "@", GuidText(aClass.mClsid));
  if (!aCurrent.empty()) SetValue(aSections, aProgId + "\\CurVer", "@", aCurrent);
}

}  // namespace

// Each call makes a new Profile, and no section list is cached here, so every lookup reads anew.
Profile ClassesRoot() { return Profile::Machine("Classes", "Registry"); }

// Returns an empty string when there is no problem.
std::string ClassesRootProblem() {
  const std::string lFile = ClassesRoot().FileName();
  if (lFile.empty()) return "the class registry has no place: the installation root is not known";
  // Opened without blocking, as every settings file: a FIFO in its place must not hold the caller.
  const int lDescriptor = open(lFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (lDescriptor >= 0) {
    // Opening was the whole test; nothing is read.
    close(lDescriptor);
    return {};
  }
  // A missing file is no problem: nothing has been registered yet.
  if (errno == ENOENT) return {};
  return "cannot read the class registry " + lFile + ": " + strerror(errno);
}

bool KeyExists(std::string_view aKey) { return FindKey(ClassesRoot().Read(), aKey) != nullptr; }

std::optional<std::string> KeyValue(std::string_view aKey, std::string_view aName) {
  return FindValue(ClassesRoot().Read(), aKey, aName);
}

HRESULT SetKeyValue(std::string_view aKey, std::string_view aName, std::string_view aText) {
  return Edit([&](Sections& aSections) {
    SetValue(aSections, std::string(aKey), std::string(aName), std::string(aText));
    return true;
  });
}

HRESULT DeleteKeyTree(std::string_view aKey) {
  // The result of the edit is dropped and the key looked up afresh, so a key that was never there
  // gives S_OK and one that survived gives an error.
  Edit([&](Sections& aSections) { return DeleteTree(aSections, std::string(aKey)); });
  return KeyExists(aKey) ? REGDB_E_WRITEREGDB : S_OK;
}

// Writes the class key with its subkeys and, for each ProgID given, a key that leads back to the
// class. Existing values are overwritten, but the old tree is not deleted first, so keys this call
// does not write stay as they were.
HRESULT RegisterClassKeys(const ClassRegistration& aClass) {
  return Edit([&](Sections& aSections) {
    const std::string lClass = ClassKey(aClass.mClsid);
    // Makes sure the parent key exists in its own right, as SetValue below creates only the full
    // path it is given.
    Key(aSections, "CLSID");
    SetValue(aSections, lClass, "@", aClass.mDescription);
    if (!aClass.mProgId.empty()) {
      WriteProgId(aSections, aClass, aClass.mProgId, {});
      SetValue(aSections, lClass + "\\ProgID", "@", aClass.mProgId);
    }
    if (!aClass.mVersionIndependentProgId.empty()) {
      // If mProgId is empty no CurVer is written, and the name resolves through its own CLSID key.
      WriteProgId(aSections, aClass, aClass.mVersionIndependentProgId, aClass.mProgId);
      SetValue(aSections, lClass + "\\VersionIndependentProgID", "@", aClass.mVersionIndependentProgId);
    }
    // Programmable and Control are marks: the key's presence is the information, so it has no
    // values.
    if (aClass.mProgrammable) Key(aSections, lClass + "\\Programmable");
    if (aClass.mControl) Key(aSections, lClass + "\\Control");
    SetValue(aSections, lClass + "\\InprocServer32", "@", aClass.mModulePath);
    SetValue(aSections, lClass + "\\InprocServer32", "ThreadingModel", aClass.mThreadingModel);
    if (aClass.mTypeLib) SetValue(aSections, lClass + "\\TypeLib", "@", GuidText(*aClass.mTypeLib));
    // The category is recorded in the path of an empty key; ClassesOfCategory matches exactly this
    // shape.
    for (const GUID& lCategory : aClass.mCategories)
      Key(aSections, lClass + "\\Implemented Categories\\" + GuidText(lCategory));
    // Written last, so an entry here wins over a default value set above: a path of
    // "InprocServer32" would replace the module path.
    for (const auto& [lPath, lValue] : aClass.mValues)
      SetValue(aSections, lClass + "\\" + lPath, "@", lValue);
    return true;
  });
}

HRESULT UnregisterClassKeys(const ClassRegistration& aClass) {
  return Edit([&](Sections& aSections) {
    // Takes the subkeys too, so ProgID, InprocServer32 and the categories need no deletion of
    // their own.
    bool lChanged = DeleteTree(aSections, ClassKey(aClass.mClsid));
    for (const std::string& lProgId : {aClass.mProgId, aClass.mVersionIndependentProgId}) {
      if (lProgId.empty()) continue;
      // Another class's ProgID of the same name is not ours to remove.
      std::optional<std::string> lOwner = FindValue(aSections, lProgId + "\\CLSID", "@");
      // A ProgID without a CLSID value has no known owner and is left alone as well.
      if (lOwner && SameText(*lOwner, GuidText(aClass.mClsid))) lChanged |= DeleteTree(aSections, lProgId);
    }
    return lChanged;
  });
  // Nothing to remove is no failure; a key left behind is.
  return KeyExists(ClassKey(aClass.mClsid)) ? REGDB_E_WRITEREGDB : S_OK;
}

// The version is a level of its own below the library, so several versions can be registered side
// by side and removed one by one.
HRESULT RegisterTypeLibKeys(const GUID& aLibId, std::string_view aVersion, std::string_view aHelp,
                            std::string_view aModulePath) {
  return Edit([&](Sections& aSections) {
    const std::string lKey = "TypeLib\\" + GuidText(aLibId) + "\\" + std::string(aVersion);
    SetValue(aSections, lKey, "@", std::string(aHelp));
    SetValue(aSections, lKey + "\\0\\win32", "@", std::string(aModulePath));
    SetValue(aSections, lKey + "\\FLAGS", "@", "0");
    return true;
  });
}

HRESULT UnregisterTypeLibKeys(const GUID& aLibId, std::string_view aVersion) {
  Edit([&](Sections& aSections) {
    const std::string lLibrary = "TypeLib\\" + GuidText(aLibId);
    bool lChanged = DeleteTree(aSections, lLibrary + "\\" + std::string(aVersion));
    // The library key goes with its last version.
    const bool lOthers = std::any_of(aSections.begin(), aSections.end(), [&](const ProfileSection& aSection) {
      return aSection.mName.size() > lLibrary.size() &&
             SameText(aSection.mName.substr(0, lLibrary.size()), lLibrary);
    });
    if (!lOthers) lChanged |= DeleteTree(aSections, lLibrary);
    return lChanged;
  });
  return S_OK;
}

HRESULT RegisterInterfaceKeys(const IID& aIid, std::string_view aName, const GUID& aLibId) {
  return Edit([&](Sections& aSections) {
    const std::string lKey = "Interface\\" + GuidText(aIid);
    SetValue(aSections, lKey, "@", std::string(aName));
    SetValue(aSections, lKey + "\\TypeLib", "@", GuidText(aLibId));
    // Together with the library id this names the key that RegisterTypeLibKeys writes for version
    // 1.0.
    SetValue(aSections, lKey + "\\TypeLib", "Version", "1.0");
    return true;
  });
}

HRESULT UnregisterInterfaceKeys(const IID& aIid) {
  Edit([&](Sections& aSections) { return DeleteTree(aSections, "Interface\\" + GuidText(aIid)); });
  return S_OK;
}

HRESULT RegisterCategoryKeys(const GUID& aCatId, std::string_view aDescription) {
  return Edit([&](Sections& aSections) {
    SetValue(aSections, "Component Categories\\" + GuidText(aCatId), "409", std::string(aDescription));
    return true;
  });
}

// Sets the result to GUID_NULL before the lookup, so a ProgID that is unknown or has a malformed
// CLSID leaves no stale id behind.
HRESULT CLSIDFromProgID(std::string_view aProgId, CLSID* aClsid) {
  if (aClsid == nullptr) return E_POINTER;
  *aClsid = GUID_NULL;
  // One snapshot serves every step, so a change made meanwhile cannot mix two states of the
  // registry.
  const Sections lSections = ClassesRoot().Read();
  std::string lProgId(aProgId);
  // A version-independent ProgID leads to its current version; a few steps at most, never a loop.
  for (int i = 0; i < 4; ++i) {
    std::optional<std::string> lCurrent = FindValue(lSections, lProgId + "\\CurVer", "@");
    // A CurVer that is absent, names itself or leads to no existing key ends the walk, and the
    // last good ProgID is used. With "Foo" pointing to "Foo.2", the first step moves to "Foo.2",
    // the second finds no CurVer, and the class is read from "Foo.2\CLSID".
    if (!lCurrent || SameText(*lCurrent, lProgId) || FindKey(lSections, *lCurrent) == nullptr) break;
    lProgId = *lCurrent;
  }
  std::optional<std::string> lText = FindValue(lSections, lProgId + "\\CLSID", "@");
  if (!lText) return CO_E_CLASSSTRING;
  std::optional<GUID> lClsid = ParseGuid(*lText);
  if (!lClsid) return CO_E_CLASSSTRING;
  *aClsid = *lClsid;
  return S_OK;
}

HRESULT CLSIDFromString(std::string_view aText, CLSID* aClsid) {
  if (aClsid == nullptr) return E_POINTER;
  // The opening brace decides: such text must parse as a GUID and is not tried as a ProgID.
  if (!aText.empty() && aText[0] == '{') {
    std::optional<GUID> lClsid = ParseGuid(aText);
    *aClsid = lClsid.value_or(GUID_NULL);
    return lClsid ? S_OK : CO_E_CLASSSTRING;
  }
  return CLSIDFromProgID(aText, aClsid);
}

// Gives an empty string when the class is not registered or has no ProgID.
std::string ProgIDFromCLSID(const CLSID& aClsid) {
  return KeyValue(ClassKey(aClsid) + "\\ProgID").value_or(std::string());
}

std::vector<CLSID> ClassesOfCategory(const GUID& aCatId) {
  std::vector<CLSID> lClasses;
  const std::string lTail = "\\Implemented Categories\\" + GuidText(aCatId);
  for (const ProfileSection& lSection : ClassesRoot().Read()) {
    const std::string& lName = lSection.mName;
    // The name must be "CLSID\" (6 characters), a GUID in braces (38) and the category tail, which
    // therefore starts at 44. Testing the exact length first keeps both substr calls in range and
    // excludes keys further down.
    if (lName.size() == 6 + 38 + lTail.size() && SameText(lName.substr(0, 6), "CLSID\\") &&
        SameText(lName.substr(44), lTail))
      if (std::optional<GUID> lClsid = ParseGuid(lName.substr(6, 38))) lClasses.push_back(*lClsid);
  }
  return lClasses;
}

}  // namespace qvp::com
