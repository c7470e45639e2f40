// Profiles: the per-user and machine-wide settings stores that stand in for registry profiles. One
// INI-style file per profile; every change replaces the file atomically under a file lock, so readers
// see either the old or the new file and concurrent writers never lose each other's values.
#pragma once

#include <qvp/visibility.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvp/module_load.h"

QV_INTERNAL_BEGIN
namespace qvp {

enum class ProfileType { Integer, Text, Binary };

struct ProfileValue {
  std::string mName;
  ProfileType mType = ProfileType::Text;
  int64_t mInteger = 0;          // Integer
  std::string mText;             // Text
  std::vector<uint8_t> mBinary;  // Binary
};

struct ProfileSection {
  std::string mName;
  std::vector<ProfileValue> mValues;
};

// The file format, for the store and its tests:
//   [section name]
//   value name=int:-12
//   value name=text:any text, with \\ \n \r \t and \xHH escapes
//   value name=hex:0a1bff
// Lines starting with ';' or '#' are comments; a UTF-8 byte-order mark at the start of the text is
// skipped (editors add one), and the writer never adds it. Names and sections match without regard to ASCII
// case, as registry keys do. Any other line makes the file corrupt (false, with each such line's number and
// reason in aError), but costs nothing else: aSections holds every entry that reads.
bool ParseProfile(std::string_view aText, std::vector<ProfileSection>& aSections,
                  std::string* aError = nullptr);
std::string FormatProfile(const std::vector<ProfileSection>& aSections);

// ${XDG_CONFIG_HOME:-~/.config}; empty when no home folder is known.
std::string UserConfigFolder();
// InstallationRoot() (qvp/module_load.h) is where machine-wide profiles live.

class Profile {
 public:
  // A profile kept in the given file. An empty name gives a profile without values that refuses writes.
  explicit Profile(std::string aFileName = {});
  // The per-user profile <UserConfigFolder>/<registry key>/<profile name>.ini.
  static Profile User(std::string_view aRegistryKey, std::string_view aProfileName);
  // The machine-wide profile <InstallationRoot>/Config/<registry key>/<profile name>.ini. Its file and
  // the folders a change makes are readable by every user (0644, 0755); a user's profile stays private
  // (0600, 0700).
  static Profile Machine(std::string_view aRegistryKey, std::string_view aProfileName);

  const std::string& FileName() const { return mFileName; }

  // Reads see the file as it is on disk now. A missing or unreadable file has no values; a corrupt one
  // has every entry that reads (the lines that do not are traced); a value of another type than the one
  // asked for counts as absent.
  std::optional<ProfileValue> Get(std::string_view aSection, std::string_view aName) const;
  int64_t GetInteger(std::string_view aSection, std::string_view aName, int64_t aDefault) const;
  std::string GetText(std::string_view aSection, std::string_view aName, std::string_view aDefault) const;
  std::optional<std::vector<uint8_t>> GetBinary(std::string_view aSection, std::string_view aName) const;
  std::vector<std::string> Sections() const;
  std::vector<ProfileValue> Values(std::string_view aSection) const;
  // The file exists but is not a valid profile.
  bool IsCorrupt() const;

  // Each change rereads the file under its lock, applies itself and replaces the file. A corrupt file
  // is first kept beside it as "<file>.corrupt" (".corrupt.1", ... when taken), never just overwritten,
  // and its entries that read are written back with the change: its bad lines stay in the copy alone;
  // an unreadable one, or one the user may not write, is left alone and the change fails. A profile
  // that is a symbolic link is changed in the file the link leads to. False on failure, with a trace
  // line.
  bool SetInteger(std::string_view aSection, std::string_view aName, int64_t aValue);
  bool SetText(std::string_view aSection, std::string_view aName, std::string_view aValue);
  bool SetBinary(std::string_view aSection, std::string_view aName, const void* aData, size_t aSize);
  bool Set(std::string_view aSection, const ProfileValue& aValue);
  // False when there was nothing to delete.
  bool DeleteValue(std::string_view aSection, std::string_view aName);
  bool DeleteSection(std::string_view aSection);
  // Several changes as one: aEdit works on the whole content read under the lock and returns false
  // when it has nothing to change. Stores that keep keys as sections (the class registry) need it.
  bool Edit(const std::function<bool(std::vector<ProfileSection>&)>& aEdit);
  // The whole content as it is on disk now (empty for a missing file; the entries that read of a
  // corrupt one).
  std::vector<ProfileSection> Read() const;

 private:
  Profile(std::string aFileName, bool aShared);

  std::string mFileName;
  bool mShared = false;
};

}  // namespace qvp
QV_INTERNAL_END
