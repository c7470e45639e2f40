// Whether /sys/class/net shows the interfaces of the test's own network namespace. sysfs shows those of
// the namespace it was mounted in: a process moved into a namespace of its own without a sysfs mounted
// there (unshare -n, some container runtimes) finds the host's interfaces in /sys/class/net, while the
// kernel's answers (netlink, ioctl, /proc/self/net) are its namespace's. A test that compares the two
// has nothing to compare with there.
#pragma once

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

namespace qvtest {

// Empty when /sys/class/net lists the interfaces of this process's network namespace, else why not.
inline std::string SysfsNetMismatch() {
  std::set<std::string> lSysfs, lOwn;
  if (DIR* lDir = opendir("/sys/class/net")) {
    while (dirent* lEntry = readdir(lDir)) {
      const std::string lName = lEntry->d_name;
      if (lName != "." && lName != "..") lSysfs.insert(lName);
    }
    closedir(lDir);
  } else {
    return "no /sys/class/net to compare with";
  }
  // /proc/self/net/dev: two heading lines, then "  name: counters..." per interface.
  std::ifstream lDev("/proc/self/net/dev");
  if (!lDev) return "no /proc/self/net/dev to compare with";
  std::string lLine;
  for (int lSkip = 0; lSkip < 2 && std::getline(lDev, lLine); ++lSkip) {
  }
  while (std::getline(lDev, lLine)) {
    const size_t lColon = lLine.find(':');
    if (lColon == std::string::npos) continue;
    const size_t lFirst = lLine.find_first_not_of(' ');
    if (lFirst < lColon) lOwn.insert(lLine.substr(lFirst, lColon - lFirst));
  }
  if (lSysfs == lOwn) return {};
  std::string lListed;
  for (const std::string& lName : lSysfs) lListed += (lListed.empty() ? "" : " ") + lName;
  std::string lHere;
  for (const std::string& lName : lOwn) lHere += (lHere.empty() ? "" : " ") + lName;
  return "/sys/class/net belongs to another network namespace (it lists " + lListed +
         ", this namespace has " + lHere + "): mount a sysfs of this namespace (ip netns exec does)";
}

}  // namespace qvtest
