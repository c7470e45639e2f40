// The process's configurator host.
#include "ConfiguratorHost.h"

#include <atomic>

namespace {
std::atomic<ConfiguratorHost*> sHost{nullptr};
}

ConfiguratorHost::~ConfiguratorHost() {
  // A host that goes away stops being the host.
  ConfiguratorHost* lSelf = this;
  sHost.compare_exchange_strong(lSelf, nullptr);
}

ConfiguratorHost* ConfiguratorHost::Get() { return sHost.load(); }

void ConfiguratorHost::Install(ConfiguratorHost* aHost) { sHost.store(aHost); }
