// Plain private profile files, as programs and plug-ins keep their own settings: "[section]" lines,
// "key=value" lines, ';' comments. Unlike the settings store (profile.h) the values carry no type
// tag, anything that is not a section or a value is skipped, and keys and sections match without
// regard to ASCII case. Reads of a file that cannot be opened give the defaults; a write creates the
// file (not its folder) and replaces it whole.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <string>
#include <string_view>

QV_INTERNAL_BEGIN
namespace qvp {

// The value of aKey in aSection with its surrounding blanks removed; aDefault when the file, section
// or key is missing. Values are cut to aMaxLength - 1 characters when aMaxLength is not 0, as a
// caller's fixed buffer would cut them.
std::string GetPrivateProfileString(std::string_view aSection, std::string_view aKey,
                                    std::string_view aDefault, const std::string& aFileName,
                                    size_t aMaxLength = 0);
// The value's leading decimal digits (an optional '-' first) as a number; 0 when the value does not
// start with one; aDefault when the key is missing.
int32_t GetPrivateProfileInt(std::string_view aSection, std::string_view aKey, int32_t aDefault,
                             const std::string& aFileName);
// Sets aKey in aSection (both created at the end when missing), keeping every other line as it was.
// False when the file cannot be written.
bool WritePrivateProfileString(std::string_view aSection, std::string_view aKey, std::string_view aValue,
                               const std::string& aFileName);

}  // namespace qvp
QV_INTERNAL_END
