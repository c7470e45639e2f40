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

#include <qvp/file_read.h>
#include <qvp/file_replace.h>
#include <qvp/module_path.h>
#include <qvp/trace.h>

#include "profile_internal.h"

namespace qvp {
namespace {

enum class FileState { Missing, Valid, Corrupt, Unreadable };

FileState ReadProfile(const std::string& aFileName, std::vector<ProfileSection>& aSections) {
  aSections.clear();
  if (aFileName.empty()) return FileState::Missing;
  // Only a regular file of bounded size is read, without blocking: a FIFO or a device put in its
  // place reads as unreadable, and a change then leaves it alone.
  std::string lText;
  const FileReadResult lRead = ReadSettingsFile(aFileName, lText);
  if (lRead.mStatus == FileReadStatus::Missing) return FileState::Missing;
  if (!lRead) {
    Trace("profile %s cannot be read: %s", aFileName.c_str(), lRead.Reason().c_str());
    return FileState::Unreadable;
  }
  std::string lError;
  if (!ParseProfile(lText, aSections, &lError)) {
    // One bad line (a hand-edited escape) costs no other entry: the file reads as what reads of it.
    Trace("profile %s is corrupt (%s); those lines are passed over", aFileName.c_str(), lError.c_str());
    return FileState::Corrupt;
  }
  return FileState::Valid;
}

// How a change leaves what it makes: a user's profiles are private to the user; the machine-wide store
// is written by its administrator and read by every user (class registrations, driver settings), whatever
// the writer's umask.
struct ProfileAccess {
  mode_t mFolder;
  mode_t mFile;
  bool mForEveryone;
};
constexpr ProfileAccess kPrivateProfile{0700, 0600, false};
constexpr ProfileAccess kSharedProfile{0755, 0644, true};

const ProfileAccess& AccessOf(bool aShared) { return aShared ? kSharedProfile : kPrivateProfile; }

bool MakeFolders(const std::string& aFolder, const ProfileAccess& aAccess) {
  if (aFolder.empty()) return true;
  struct stat lInfo;
  if (stat(aFolder.c_str(), &lInfo) == 0) return S_ISDIR(lInfo.st_mode);
  if (!MakeFolders(ParentFolder(aFolder), aAccess)) return false;
  if (mkdir(aFolder.c_str(), aAccess.mFolder) != 0) return errno == EEXIST;
  return !aAccess.mForEveryone || chmod(aFolder.c_str(), aAccess.mFolder) == 0;
}

// A shared profile's file and its folder, made private by an earlier writer (or its umask), are opened
// to readers again; only what this user owns, and no other bit is taken away.
void OpenProfileToReaders(const std::string& aPath, mode_t aBits) {
  struct stat lInfo;
  if (stat(aPath.c_str(), &lInfo) != 0 || lInfo.st_uid != geteuid() || (lInfo.st_mode & aBits) == aBits)
    return;
  if (chmod(aPath.c_str(), (lInfo.st_mode & 07777) | aBits) != 0)
    Trace("profile %s: cannot make it readable for every user (%s)", aPath.c_str(), strerror(errno));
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

// Holds the profile's lock file for a change, and removes it with the change done, so that no lock file
// stays beside the profile. A separate open file per holder, so two store objects exclude each other
// also inside one process. A holder removes the file while it still holds the lock: one that was
// waiting on it meanwhile finds, once it has the lock, that the name leads to another file or none,
// and starts again on the name.
class FileLock {
 public:
  FileLock(const std::string& aFileName, mode_t aMode) : mPath(aFileName + ".lock") {
    for (;;) {
      mFile = open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, aMode);
      if (mFile < 0) return;
      int lLocked;
      while ((lLocked = flock(mFile, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (lLocked != 0) {
        close(mFile);
        mFile = -1;
        return;
      }
      struct stat lHeld, lNamed;
      if (fstat(mFile, &lHeld) == 0 && stat(mPath.c_str(), &lNamed) == 0 && lHeld.st_dev == lNamed.st_dev &&
          lHeld.st_ino == lNamed.st_ino)
        return;
      close(mFile);
    }
  }
  ~FileLock() {
    if (mFile < 0) return;
    unlink(mPath.c_str());
    close(mFile);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return mFile >= 0; }

 private:
  std::string mPath;
  int mFile = -1;
};

// One change of a profile: aEdit returns false when it has nothing to change.
bool Change(const std::string& aFileName, const ProfileAccess& aAccess,
            const std::function<bool(std::vector<ProfileSection>&)>& aEdit) {
  if (aFileName.empty()) return false;
  if (!MakeFolders(ParentFolder(aFileName), aAccess)) {
    Trace("profile %s: cannot make its folder (%s)", aFileName.c_str(), strerror(errno));
    return false;
  }
  if (aAccess.mForEveryone) OpenProfileToReaders(ParentFolder(aFileName), 0555);
  FileLock lLock(aFileName, aAccess.mFile);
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
  if (lState == FileState::Corrupt && !KeepCorrupt(aFileName)) {
    Trace("profile %s is corrupt and cannot be kept aside; left unchanged", aFileName.c_str());
    return false;
  }
  if (!ReplaceFileContent(aFileName, FormatProfile(lSections), aAccess.mFile)) {
    Trace("profile %s: cannot write it (%s)", aFileName.c_str(), strerror(errno));
    return false;
  }
  if (aAccess.mForEveryone) OpenProfileToReaders(aFileName, 0444);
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

Profile::Profile(std::string aFileName, bool aShared) : mFileName(std::move(aFileName)), mShared(aShared) {}

Profile Profile::User(std::string_view aRegistryKey, std::string_view aProfileName) {
  return Profile(ProfilePath(UserConfigFolder(), aRegistryKey, aProfileName));
}

Profile Profile::Machine(std::string_view aRegistryKey, std::string_view aProfileName) {
  std::string lRoot = InstallationRoot();
  return Profile(lRoot.empty() ? std::string() : ProfilePath(lRoot + "/Config", aRegistryKey, aProfileName),
                 true);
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
  return ReadProfile(mFileName, lSections) == FileState::Corrupt;
}

bool Profile::Edit(const std::function<bool(std::vector<ProfileSection>&)>& aEdit) {
  return Change(mFileName, AccessOf(mShared), aEdit);
}

std::vector<ProfileSection> Profile::Read() const {
  std::vector<ProfileSection> lSections;
  ReadProfile(mFileName, lSections);
  return lSections;
}

bool Profile::Set(std::string_view aSection, const ProfileValue& aValue) {
  return Change(mFileName, AccessOf(mShared), [&](std::vector<ProfileSection>& aSections) {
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
  return Change(mFileName, AccessOf(mShared), [&](std::vector<ProfileSection>& aSections) {
    ProfileSection* lSection = FindSection(aSections, aSection);
    if (lSection == nullptr || FindValue(*lSection, aName) == nullptr) return false;
    auto& lValues = lSection->mValues;
    lValues.erase(lValues.begin() + (FindValue(*lSection, aName) - lValues.data()));
    return true;
  });
}

bool Profile::DeleteSection(std::string_view aSection) {
  return Change(mFileName, AccessOf(mShared), [&](std::vector<ProfileSection>& aSections) {
    ProfileSection* lSection = FindSection(aSections, aSection);
    if (lSection == nullptr) return false;
    aSections.erase(aSections.begin() + (lSection - aSections.data()));
    return true;
  });
}

}  // namespace qvp
