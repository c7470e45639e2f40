// Loading modules into the process, the one way every loader of the kit does it: a module comes from
// an absolute path, and only when no one else can replace it. The installation root and its binaries
// folder, which a program run with raised privileges (secure execution) takes from its own libraries
// rather than from the environment.
#pragma once

#include <optional>
#include <string>

namespace qvp {

// True when the process runs with raised privileges (set-user-id, set-group-id or file capabilities:
// the loader's AT_SECURE). Tests set the answer with SetSecureExecution (nullopt: the system's again).
bool SecureExecution();
void SetSecureExecution(std::optional<bool> aSecure);

// The value of ORVEXGIGE_ROOT, or null when it is unset, empty or ignored under secure execution.
const char* RootVariable();
// The root of the kernel's sysfs tree: QV_SYSFS_ROOT when given (tests lay out fake trees), else
// "/sys". Under secure execution the variable is ignored, as the root variable is.
std::string SysfsRoot();
// The installation root: RootVariable() when given, else the parent of the folder that holds the
// library with this code (its Binaries folder).
std::string InstallationRoot();
// The binaries folder, without a trailing "/": <root>/Binaries with a root variable, else the folder
// of the library with this code. Empty when unknown.
std::string BinariesFolder();
// "_Dbg" when the library with this code is the debug form, else empty: the suffix of the modules it
// may load, so that both forms can sit side by side.
const char* ModuleBuildSuffix();

// Why a file (or folder) others could replace must not be used, or empty when it may be: one that
// others may write (a folder with the sticky bit excepted), or that belongs to neither
// this user nor root. Under secure execution it must belong to root, and neither its group (unless
// root's) nor others may write it.
std::string UntrustedReason(const std::string& aPath);

// Loads the module at an absolute path, refused (with the reason) unless the file and its folder are
// trusted as above. Returns the loader's handle, or null with the reason in aReason (when given).
void* LoadModuleFile(const std::string& aPath, std::string* aReason = nullptr);
// Loads lib<aBaseName><ModuleBuildSuffix()>.so from the binaries folder.
void* LoadKitModule(const std::string& aBaseName, std::string* aReason = nullptr);

}  // namespace qvp
