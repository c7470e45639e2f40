// Loading modules into the process, the one way every loader of the kit does it: a module comes from
// an absolute path, and only when no one else can replace it. The installation root and its binaries
// folder, which a program run with raised privileges (secure execution) takes from its own libraries
// rather than from the environment.
#pragma once

#include <qvp/visibility.h>

#include <functional>
#include <optional>
#include <string>

QV_INTERNAL_BEGIN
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

// Why a file (or folder) others could replace or change must not be used, or empty when it may be:
// the path and each folder above it, from "/", and the targets of the symbolic links on the way, must
// belong to root or this user (to root alone with aRootOnly), and neither others nor the group (unless
// it is root's) may write them; a folder of root's with the sticky bit (as /tmp) excepted, in which
// others may add entries but replace none they do not own. The reason names the path at fault.
std::string UntrustedPathReason(const std::string& aPath, bool aRootOnly);
// The same with aRootOnly under secure execution.
std::string UntrustedReason(const std::string& aPath);

// Loads the module at an absolute path, refused (with the reason) unless it is a file trusted as
// above. The file is opened once, component by component, and the loader maps that open file, so
// that nothing renamed on the path between the check and the load can change what is loaded. Returns
// the loader's handle, or null with the reason in aReason (when given).
void* LoadModuleFile(const std::string& aPath, std::string* aReason = nullptr);
// The file of a module LoadModuleFile loaded, from the name the system's loader knows it by (as
// dladdr tells it), or empty for a name of another kind.
std::string LoadedModulePath(const char* aLoaderName);
// Tests: called between the check of a module and its load, with the path checked (null: none).
void SetBeforeModuleLoadHook(std::function<void(const std::string&)> aHook);
// Loads lib<aBaseName><ModuleBuildSuffix()>.so from the binaries folder.
void* LoadKitModule(const std::string& aBaseName, std::string* aReason = nullptr);

}  // namespace qvp
QV_INTERNAL_END
