// The network capabilities the engines need in the processes that load them: cap_net_raw and
// cap_net_admin, permitted and effective, as file capabilities of the kit's programs in <root>/bin.
#pragma once

#include <string>
#include <vector>

#include "setup_records.h"

namespace qvsetup {

// The regular files of <root>/bin that carry the kit's version stamp, the tool itself excepted, by name.
std::vector<std::string> KitPrograms(const SetupContext& aContext);
// Why the capabilities must not be given (the path named), or empty: the root, every folder above it,
// its bin, Binaries and Config folders and every program must belong to root, and no one else may
// write them (root's group may; a sticky folder of root's, as /tmp, may be above).
std::string UntrustedInstallation(const SetupContext& aContext, const std::vector<std::string>& aPrograms);
bool HasNetworkCapabilities(const std::string& aProgram);
// Whether a kit program lacks them (one replaced by a new build, for one).
bool ProgramsLackCapabilities(const SetupContext& aContext);
// Each returns empty, or the failure's message.
std::string GrantNetworkCapabilities(const SetupContext& aContext);
std::string RevokeNetworkCapabilities(const SetupContext& aContext);

}  // namespace qvsetup
