// The process's configurator host.
#include "ConfiguratorHost.h"

#include <atomic>

#include <qvp/trace.h>

namespace {
// Keeps one process-wide pointer to the current configurator host, set by Install, read by Get and
// used by ShowHelp to route help requests. The pointer does not own the host, so whoever installs
// one keeps it alive.
std::atomic<ConfiguratorHost*> sHost{nullptr};
}

ConfiguratorHost::~ConfiguratorHost() {
  // A host that goes away stops being the host.
  ConfiguratorHost* lSelf = this;
  // Clears the pointer only if it still names this object: destroying host A after B was installed
  // leaves B in place.
  sHost.compare_exchange_strong(lSelf, nullptr);
}

ConfiguratorHost* ConfiguratorHost::Get() { return sHost.load(); }

void ConfiguratorHost::Install(ConfiguratorHost* aHost) { sHost.store(aHost); }

void ConfiguratorHost::ShowHelpTopic(uint32_t aContext) {
  qvp::Trace("OrvexGigE: help request %u; no manual is installed", unsigned(aContext));
}

void ConfiguratorHost::ShowHelp(uint32_t aContext) {
  if (ConfiguratorHost* lHost = Get()) {
    lHost->ShowHelpTopic(aContext);
  } else {
    qvp::Trace("OrvexGigE: help request %u; no application to open its manual", unsigned(aContext));
  }
}
