// The high-memory buffer driver as the driver host loads it: its entry makes the pool the service's
// profile configures and publishes it; its unload withdraws it again.
#include <qvp/driver.h>
#include <qvp/trace.h>

#include <mutex>
#include <string>

#include "HighMemPool.h"

namespace {

std::mutex gPoolLock;
std::shared_ptr<HighMemPool> gPool;

constexpr uint32_t kStatusNoPool = 0xC0000001;

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t QvDriverEntry(const char* aServiceName) {
  std::lock_guard<std::mutex> lLock(gPoolLock);
  if (gPool != nullptr) return 0;
  std::string lReason;
  gPool = HighMemPool::FromProfile(lReason);
  if (gPool == nullptr) {
    qvp::Trace("%s: no pool: %s", aServiceName != nullptr ? aServiceName : HighMemPool::SERVICE,
               lReason.c_str());
    return kStatusNoPool;
  }
  HighMemPool::Publish(gPool);
  return 0;
}

extern "C" __attribute__((visibility("default"))) void QvDriverUnload() {
  std::lock_guard<std::mutex> lLock(gPoolLock);
  if (gPool == nullptr) return;
  HighMemPool::Withdraw();
  // Programs that still hold the pool keep its memory until they let go.
  gPool.reset();
}
