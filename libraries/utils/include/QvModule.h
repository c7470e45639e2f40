// Modules loaded at run time: the kit's own modules that a library loads when it first needs them (the
// user-interface face of a kit library, which the library itself must not link) and the camera
// modules. Found in the binaries folder only, never in the current directory or on the loader's
// search path, and loaded by absolute path through the platform's one module loader (qvp/module_load.h),
// whose rules every loader of the kit follows.
#pragma once

#include <string>
#include <vector>

#include "QvTypes.h"

// Loads lib<aBaseName>.so from the binaries folder, or lib<aBaseName>_Dbg.so when this library is
// itself the debug form, so that both forms can sit side by side. A module already loaded is shared.
// Refused when the file or its folder can be written by others than its owner (under secure execution:
// unless root owns them and no one else can write them). Returns the loader's
// handle, or null with the reason in aReason (when given). The module stays loaded for the life of
// the process.
QV_EXPORT void* QvLoadKitModule(const char* aBaseName, std::string* aReason = nullptr) noexcept;

// "_Dbg" when this library is the debug form, else empty: the suffix of the modules it may load.
QV_EXPORT const char* QvModuleBuildSuffix() noexcept;
// The binaries folder, without a trailing "/"; empty, with the reason, when it is unknown.
QV_EXPORT std::string QvModuleFolder(std::string* aReason = nullptr) noexcept;
// The names (without folder) of the regular files of aFolder that start with aPrefix and end with
// aEnd, in byte order; empty for a folder that cannot be read.
QV_EXPORT std::vector<std::string> QvListModuleFiles(const std::string& aFolder, const char* aPrefix,
                                                     const char* aEnd) noexcept;
// Loads the module at an absolute path. Refused when the file or its folder can be written by others
// or belongs to neither this user nor root (under secure execution: to anyone but root). Returns the loader's
// handle, or null with the reason.
QV_EXPORT void* QvLoadModuleFile(const std::string& aPath, std::string* aReason = nullptr) noexcept;
// Frees a handle of QvLoadModuleFile.
QV_EXPORT void QvUnloadModuleFile(void* aHandle) noexcept;
