// DriverAccess without installed drivers: no adapters, and every open fails as the driver link's does for
// an adapter the driver does not list.
#include "DriverAccess.h"

#include <atomic>

#include "QvErrorInfo.h"

namespace {

class NoDrivers : public DriverAccess {
 public:
  bool GetAdapterID(uint32_t, bool, QvAdapterID&) override { return false; }
  bool GetAdapterAddress(const QvAdapterID&, bool, uint32_t*, uint32_t*) override { return false; }
  std::unique_ptr<DriverPort> Connect(const QvAdapterID&, bool) override {
    QV_THROW("Adapter ID does not exist", QV_RESULT_INVALID_ARGUMENT);
  }
};

std::atomic<DriverAccess*> sReplacement{nullptr};

}  // namespace

DriverAccess& DriverAccess::Get() {
  static NoDrivers sNone;
  DriverAccess* lReplacement = sReplacement.load();
  return lReplacement != nullptr ? *lReplacement : sNone;
}

void DriverAccess::Set(DriverAccess* aAccess) { sReplacement.store(aAccess); }
