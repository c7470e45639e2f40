// The settings file that the driver of access mode 0 (the performance driver, FastNic.ini) or 3 (the
// filter driver, CorvelFilter.ini) binds its interfaces from, for the programs' message when that
// driver lists no adapter: the user is told which file was looked for, with its full path.
#pragma once

#include <qvp/profile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace driver_settings {

// The full path of the settings file the driver of aMode (0 or 3) reads, in the kit's machine-wide
// profile.
inline std::string File(uint32_t aMode) {
  return qvp::Profile::Machine("Services", aMode == 0 ? "FastNic" : "CorvelFilter").FileName();
}

// Why the driver of aMode lists no adapter, as far as its settings file tells, ending with where to
// read on.
inline std::string NoAdapter(uint32_t aMode) {
  const std::string lFile = File(aMode);
  std::error_code lError;
  const bool lThere = std::filesystem::exists(lFile, lError);
  return std::string("the ") + (aMode == 0 ? "performance" : "filter") + " driver lists no adapter: " +
         (lThere ? "no interface that " + lFile + " binds could be taken" : lFile + " is missing") +
         " (see the README: the driver configuration that binds an interface, and the privileges)";
}

}  // namespace driver_settings
