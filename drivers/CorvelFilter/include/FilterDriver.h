// The filter driver in a process: binds to the interfaces its configuration names (machine-wide
// profile Services/CorvelFilter, section Parameters, value Interfaces: names separated by commas, or
// "*" for every Ethernet interface that is neither loopback nor owned by the performance driver) and
// gives each a watching packet port and an adapter with its control device. Adapters come and go with
// the interfaces, which a thread of the driver follows through route netlink.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "InterfaceFollower.h"

namespace corvel {

class PortBinding;

class FilterDriver {
 public:
  static constexpr const char* SERVICE = "CorvelFilter";

  ~FilterDriver();
  // Reads the configuration of aService and binds; null with the reason when nothing can run.
  static std::unique_ptr<FilterDriver> Start(const std::string& aService, std::string& aError);
  // Binds to exactly these interfaces ("*": all that qualify), without reading a configuration.
  static std::unique_ptr<FilterDriver> StartOn(const std::vector<std::string>& aInterfaces,
                                               std::string& aError);

  // The control device names of the adapters now bound, by interface.
  std::map<std::string, std::string> Devices() const;
  // Looks at the interfaces again at once (the driver's thread does so on every link change).
  void Rescan();

 private:
  FilterDriver() = default;
  bool Wanted(const std::string& aInterface) const;

  std::vector<std::string> mInterfaces;
  bool mAll = false;
  mutable std::mutex mLock;
  std::map<std::string, std::unique_ptr<PortBinding>> mBindings;
  InterfaceFollower mFollower;
};

// The configured interfaces of a service: the Interfaces value split at commas, blanks trimmed.
std::vector<std::string> ConfiguredInterfaces(const std::string& aService);

}  // namespace corvel
