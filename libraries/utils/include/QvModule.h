// The kit's own modules that a library loads when it first needs them (the user-interface face of a
// kit library, which the library itself must not link): found in the binaries folder only, never in
// the current directory or on the loader's search path.
#pragma once

#include <string>

#include "QvTypes.h"

// Loads lib<aBaseName>.so from the binaries folder, or lib<aBaseName>_Dbg.so when this library is
// itself the debug form, so that both forms can sit side by side. A module already loaded is shared.
// Refused when the file or its folder can be written by others than its owner. Returns the loader's
// handle, or null with the reason in aReason (when given). The module stays loaded for the life of
// the process.
QV_EXPORT void* QvLoadKitModule(const char* aBaseName, std::string* aReason = nullptr) noexcept;
