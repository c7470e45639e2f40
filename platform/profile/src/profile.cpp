// The profile store: reads take the file as it is, changes run read-modify-replace under a lock file.
#include <qvp/profile.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <qvp/file_replace.h>
#include <qvp/module_path.h>
#include <qvp/trace.h>

#include "profile_internal.h"

namespace qvp {
namespace {

// Damaged: values that did not parse were left out (and traced); the rest reads as it is.
enum class FileState { Missing, Valid, Damaged, Corrupt, Unreadable };

FileState ReadProfile(const std::string& aFileName, std::vector<ProfileSection>& aSections) {
  aSections.clear();
  if (aFileName.empty()) return FileState::Missing;
  int lFile = open(aFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (lFile < 0) return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
  std::string lText;
  char lChunk[4096];
  ssize_t lRead;
  while ((lRead = read(lFile, lChunk, sizeof(lChunk))) != 0) {
    if (lRead < 0) {
      if (errno == EINTR) continue;
      close(lFile);
      return FileState::Unreadable;
    }
    lText.append(lChunk, size_t(lRead));
  }
  close(lFile);
  std::string lError;
  std::vector<std::string> lSkipped;
  if (!ParseProfile(lText, aSections, &lError, &lSkipped)) {
    aSections.clear();
    Trace("profile %s is corrupt (%s); it reads as empty", aFileName.c_str(), lError.c_str());
    return FileState::Corrupt;
  }
  for (const std::string& lLine : lSkipped)
    Trace("profile %s: %s; that value is ignored", aFileName.c_str(), lLine.c_str());
  return lSkipped.empty() ? FileState::Valid : FileState::Damaged;
}

bool MakeFolders(const std::string& aFolder) {
  if (aFolder.empty()) return true;
  struct stat lInfo;
  if (stat(aFolder.c_str(), &lInfo) == 0) return S_ISDIR(lInfo.st_mode);
  if (!MakeFolders(ParentFolder(aFolder))) return false;
  return mkdir(aFolder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Keeps a corrupt file under a name not yet taken (link fails rather than replace anything).
bool KeepCorrupt(const std::string& aFileName) {
  for (int i = 0; i < 1000; ++i) {
    std::string lKept = aFileName + ".corrupt";
    if (i > 0) lKept += '.' + std::to_string(i);
    // A profile reached through a symbolic link keeps the content of the file the link leads to.
    if (linkat(AT_FDCWD, aFileName.c_str(), AT_FDCWD, lKept.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      Trace("profile %s was corrupt; kept as %s", aFileName.c_str(), lKept.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

// Holds the profile's lock file for a change. A separate open file per holder, so two store objects
// exclude each other also inside one process.
class FileLock {
 public:
  explicit FileLock(const std::string& aFileName) {
    mFile = open((aFileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (mFile < 0) return;
    while (flock(mFile, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(mFile);
        mFile = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (mFile >= 0) close(mFile);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return mFile >= 0; }

 private:
  int mFile = -1;
};

// One change of a profile: aEdit returns false when it has nothing to change.
bool Change(const std::string& aFileName, const std::function<bool(std::vector<ProfileSection>&)>& aEdit) {
  if (aFileName.empty()) return false;
  if (!MakeFolders(ParentFolder(aFileName))) {
    Trace("profile %s: cannot make its folder (%s)", aFileName.c_str(), strerror(errno));
    return false;
  }
  FileLock lLock(aFileName);
  if (!lLock.Held()) {
    Trace("profile %s: cannot lock it (%s)", aFileName.c_str(), strerror(errno));
    return false;
  }
  std::vector<ProfileSection> lSections;
  FileState lState = ReadProfile(aFileName, lSections);
  if (lState == FileState::Unreadable) {
    Trace("profile %s cannot be read; left unchanged", aFileName.c_str());
    return false;
  }
  if (!aEdit(lSections)) return false;
  // A rewrite drops what did not parse: the file as it was is kept aside first.
  if ((lState == FileState::Corrupt || lState == FileState::Damaged) && !KeepCorrupt(aFileName)) {
    Trace("profile %s is corrupt and cannot be kept aside; left unchanged", aFileName.c_str());
    return false;
  }
  // A new profile is private to its user, as its folder is.
  if (!ReplaceFileContent(aFileName, FormatProfile(lSections), 0600)) {
    Trace("profile %s: cannot write it (%s)", aFileName.c_str(), strerror(errno));
    return false;
  }
  return true;
}

std::string ProfilePath(const std::string& aFolder, std::string_view aKey, std::string_view aProfile) {
  if (aFolder.empty()) return {};
  return aFolder + "/" + std::string(aKey) + "/" + std::string(aProfile) + ".ini";
}

}  // namespace

std::string UserConfigFolder() {
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  const char* lConfig = getenv("XDG_CONFIG_HOME");
  if (lConfig != nullptr && lConfig[0] == '/') return lConfig;
  const char* lHome = getenv("HOME");
  if (lHome != nullptr && lHome[0] != '\0') return std::string(lHome) + "/.config";
  struct passwd lEntry;
  struct passwd* lFound = nullptr;
  char lBuffer[4096];
  if (getpwuid_r(getuid(), &lEntry, lBuffer, sizeof(lBuffer), &lFound) == 0 && lFound != nullptr &&
      lFound->pw_dir != nullptr && lFound->pw_dir[0] != '\0') {
    return std::string(lFound->pw_dir) + "/.config";
  }
  return {};
}

Profile::Profile(std::string aFileName) : mFileName(std::move(aFileName)) {}

Profile Profile::User(std::string_view aRegistryKey, std::string_view aProfileName) {
  return Profile(ProfilePath(UserConfigFolder(), aRegistryKey, aProfileName));
}

Profile Profile::Machine(std::string_view aRegistryKey, std::string_view aProfileName) {
  std::string lRoot = InstallationRoot();
  return Profile(lRoot.empty() ? std::string() : ProfilePath(lRoot + "/Config", aRegistryKey, aProfileName));
}

std::optional<ProfileValue> Profile::Get(std::string_view aSection, std::string_view aName) const {
  std::vector<ProfileSection> lSections;
  ReadProfile(mFileName, lSections);
  ProfileSection* lSection = FindSection(lSections, aSection);
  if (lSection == nullptr) return std::nullopt;
  ProfileValue* lValue = FindValue(*lSection, aName);
  if (lValue == nullptr) return std::nullopt;
  return std::move(*lValue);
}

int64_t Profile::GetInteger(std::string_view aSection, std::string_view aName, int64_t aDefault) const {
  auto lValue = Get(aSection, aName);
  return lValue && lValue->mType == ProfileType::Integer ? lValue->mInteger : aDefault;
}

std::string Profile::GetText(std::string_view aSection, std::string_view aName,
                             std::string_view aDefault) const {
  auto lValue = Get(aSection, aName);
  return lValue && lValue->mType == ProfileType::Text ? std::move(lValue->mText) : std::string(aDefault);
}

std::optional<std::vector<uint8_t>> Profile::GetBinary(std::string_view aSection,
                                                       std::string_view aName) const {
  auto lValue = Get(aSection, aName);
  if (!lValue || lValue->mType != ProfileType::Binary) return std::nullopt;
  return std::move(lValue->mBinary);
}

std::vector<std::string> Profile::Sections() const {
  std::vector<ProfileSection> lSections;
  ReadProfile(mFileName, lSections);
  std::vector<std::string> lNames;
  for (auto& lSection : lSections) lNames.push_back(std::move(lSection.mName));
  return lNames;
}

std::vector<ProfileValue> Profile::Values(std::string_view aSection) const {
  std::vector<ProfileSection> lSections;
  ReadProfile(mFileName, lSections);
  ProfileSection* lSection = FindSection(lSections, aSection);
  return lSection != nullptr ? std::move(lSection->mValues) : std::vector<ProfileValue>();
}

bool Profile::IsCorrupt() const {
  std::vector<ProfileSection> lSections;
  const FileState lState = ReadProfile(mFileName, lSections);
  return lState == FileState::Corrupt || lState == FileState::Damaged;
}

bool Profile::Edit(const std::function<bool(std::vector<ProfileSection>&)>& aEdit) {
  return Change(mFileName, aEdit);
}

std::vector<ProfileSection> Profile::Read() const {
  std::vector<ProfileSection> lSections;
  if (ReadProfile(mFileName, lSections) != FileState::Valid) lSections.clear();
  return lSections;
}

bool Profile::Set(std::string_view aSection, const ProfileValue& aValue) {
  return Change(mFileName, [&](std::vector<ProfileSection>& aSections) {
    ProfileSection* lSection = FindSection(aSections, aSection);
    if (lSection == nullptr) {
      aSections.push_back(ProfileSection{std::string(aSection), {}});
      lSection = &aSections.back();
    }
    PutValue(*lSection, aValue);
    return true;
  });
}

bool Profile::SetInteger(std::string_view aSection, std::string_view aName, int64_t aValue) {
  ProfileValue lValue;
  lValue.mName = aName;
  lValue.mType = ProfileType::Integer;
  lValue.mInteger = aValue;
  return Set(aSection, lValue);
}

bool Profile::SetText(std::string_view aSection, std::string_view aName, std::string_view aValue) {
  ProfileValue lValue;
  lValue.mName = aName;
  lValue.mType = ProfileType::Text;
  lValue.mText = aValue;
  return Set(aSection, lValue);
}

bool Profile::SetBinary(std::string_view aSection, std::string_view aName, const void* aData, size_t aSize) {
  ProfileValue lValue;
  lValue.mName = aName;
  lValue.mType = ProfileType::Binary;
  const uint8_t* lBytes = static_cast<const uint8_t*>(aData);
  if (aSize > 0) lValue.mBinary.assign(lBytes, lBytes + aSize);
  return Set(aSection, lValue);
}

bool Profile::DeleteValue(std::string_view aSection, std::string_view aName) {
  return Change(mFileName, [&](std::vector<ProfileSection>& aSections) {
    ProfileSection* lSection = FindSection(aSections, aSection);
    if (lSection == nullptr || FindValue(*lSection, aName) == nullptr) return false;
    auto& lValues = lSection->mValues;
    lValues.erase(lValues.begin() + (FindValue(*lSection, aName) - lValues.data()));
    return true;
  });
}

bool Profile::DeleteSection(std::string_view aSection) {
  return Change(mFileName, [&](std::vector<ProfileSection>& aSections) {
    ProfileSection* lSection = FindSection(aSections, aSection);
    if (lSection == nullptr) return false;
    aSections.erase(aSections.begin() + (lSection - aSections.data()));
    return true;
  });
}

}  // namespace qvp
