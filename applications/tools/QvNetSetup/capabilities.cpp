// File capabilities of the kit's programs, through libcap.
#include "capabilities.h"

#include <sys/capability.h>
#include <sys/stat.h>

#include <QvVersionRecord.h>
#include <qvp/module_load.h>

#include <algorithm>
#include <filesystem>

namespace qvsetup {
namespace {

constexpr cap_value_t kNetworkCapabilities[] = {CAP_NET_RAW, CAP_NET_ADMIN};

// Why root alone could not have made what is at aPath: the path itself must not be a link, and it and
// every folder above it (link targets on the way included) must belong to root and be writable by no
// one else; a sticky folder of root's, as /tmp, excepted. Whoever could rename a folder above could
// put a program of theirs where the capabilities go.
std::string TrustProblem(const std::string& aPath) {
  struct stat lStat {};
  if (lstat(aPath.c_str(), &lStat) != 0) return aPath + " cannot be read";
  if (S_ISLNK(lStat.st_mode)) return aPath + " is a symbolic link";
  return qvp::UntrustedPathReason(aPath, true);
}

}  // namespace

std::vector<std::string> KitPrograms(const SetupContext& aContext) {
  std::vector<std::string> lPrograms;
  std::error_code lError;
  for (const auto& lEntry : std::filesystem::directory_iterator(aContext.mRoot + "/bin", lError)) {
    if (!lEntry.is_regular_file(lError) || lEntry.is_symlink(lError)) continue;
    if (lEntry.path().filename() == aContext.mProgramName) continue;
    std::string lVersion;
    if (QvReadFileVersion(lEntry.path().string(), lVersion)) lPrograms.push_back(lEntry.path().string());
  }
  std::sort(lPrograms.begin(), lPrograms.end());
  return lPrograms;
}

std::string UntrustedInstallation(const SetupContext& aContext, const std::vector<std::string>& aPrograms) {
  for (const std::string& lPath :
       {aContext.mRoot, aContext.mRoot + "/bin", aContext.mRoot + "/Binaries", aContext.mRoot + "/Config"}) {
    if (std::string lProblem = TrustProblem(lPath); !lProblem.empty()) return lProblem;
  }
  for (const std::string& lPath : aPrograms) {
    if (std::string lProblem = TrustProblem(lPath); !lProblem.empty()) return lProblem;
  }
  return {};
}

bool HasNetworkCapabilities(const std::string& aProgram) {
  cap_t lCaps = cap_get_file(aProgram.c_str());
  if (lCaps == nullptr) return false;
  bool lAll = true;
  for (cap_value_t lValue : kNetworkCapabilities) {
    cap_flag_value_t lPermitted = CAP_CLEAR, lEffective = CAP_CLEAR;
    cap_get_flag(lCaps, lValue, CAP_PERMITTED, &lPermitted);
    cap_get_flag(lCaps, lValue, CAP_EFFECTIVE, &lEffective);
    lAll = lAll && lPermitted == CAP_SET && lEffective == CAP_SET;
  }
  cap_free(lCaps);
  return lAll;
}

bool ProgramsLackCapabilities(const SetupContext& aContext) {
  for (const std::string& lProgram : KitPrograms(aContext)) {
    if (!HasNetworkCapabilities(lProgram)) return true;
  }
  return false;
}

std::string GrantNetworkCapabilities(const SetupContext& aContext) {
  const std::vector<std::string> lPrograms = KitPrograms(aContext);
  if (std::string lProblem = UntrustedInstallation(aContext, lPrograms); !lProblem.empty())
    return lProblem + ": the kit's programs get no network capabilities.";
  cap_t lCaps = cap_init();
  if (lCaps == nullptr) return kCapabilitiesText;
  bool lDone = cap_set_flag(lCaps, CAP_PERMITTED, 2, kNetworkCapabilities, CAP_SET) == 0 &&
               cap_set_flag(lCaps, CAP_EFFECTIVE, 2, kNetworkCapabilities, CAP_SET) == 0;
  for (const std::string& lProgram : lPrograms) {
    if (!lDone) break;
    lDone = cap_set_file(lProgram.c_str(), lCaps) == 0;
  }
  cap_free(lCaps);
  return lDone ? std::string() : std::string(kCapabilitiesText);
}

std::string RevokeNetworkCapabilities(const SetupContext& aContext) {
  for (const std::string& lProgram : KitPrograms(aContext)) {
    cap_t lCaps = cap_get_file(lProgram.c_str());
    if (lCaps == nullptr) continue;  // none to take back
    cap_free(lCaps);
    if (cap_set_file(lProgram.c_str(), nullptr) != 0)
      return "Could not take the network capabilities back from " + lProgram + "!";
  }
  return {};
}

}  // namespace qvsetup
