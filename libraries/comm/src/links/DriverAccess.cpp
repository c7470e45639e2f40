// DriverAccess over the driver link: the drivers' own adapter lists and one driver handle per port.
#include "DriverAccess.h"

#include <atomic>

#include "DriverIoctl.h"
#include "LinkDrv.h"
#include "QvErrorInfo.h"

namespace {

// Each port owns one LinkDrv, connected in the constructor to the adapter or to its filter, and
// destroyed with the port.
class LinkDrvPort : public DriverPort {
 public:
  LinkDrvPort(const QvAdapterID& aAdapterID, bool aFilter) {
    if (aFilter) {
      mLink.ConnectFilter(aAdapterID);
    } else {
      mLink.Connect(aAdapterID);
    }
  }
  void DetectFlush() override {
    uint32_t lBytes = 0;
    mLink.IoControl(IoctlDetectFlush, nullptr, 0, nullptr, 0, &lBytes, nullptr, nullptr, true);
  }
  bool Detect(const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize, uint32_t* aBytes) override {
    uint32_t lBytes = 0;
    // A null buffer goes with size 0 whatever the caller gave: aIn null with aInSize 64 passes 0.
    bool lDone = mLink.IoControl(IoctlDetect, aIn, aIn != nullptr ? aInSize : 0, aOut,
                                 aOut != nullptr ? aOutSize : 0, &lBytes, nullptr, nullptr, false);
    // When the call returns false the count is set to 0, so the caller never reads a stale one.
    if (aBytes != nullptr) *aBytes = lDone ? lBytes : 0;
    return lDone;
  }
  void Bootp(const void* aReply, uint32_t aSize) override {
    uint32_t lBytes = 0;
    mLink.IoControl(IoctlBootp, aReply, aSize, nullptr, 0, &lBytes, nullptr, nullptr, true);
  }

 private:
  LinkDrv mLink;
};

class LinkDrvAccess : public DriverAccess {
 public:
  bool GetAdapterID(uint32_t aIndex, bool aFilter, QvAdapterID& aAdapterID) override {
    return LinkDrv::GetAdapterID(aIndex, aFilter, aAdapterID);
  }
  bool GetAdapterAddress(const QvAdapterID& aAdapterID, bool aFilter, uint32_t* aAddress,
                         uint32_t* aMask) override {
    return LinkDrv::GetAdapterAddress(aAdapterID, aFilter, aAddress, aMask);
  }
  std::unique_ptr<DriverPort> Connect(const QvAdapterID& aAdapterID, bool aFilter) override {
    return std::make_unique<LinkDrvPort>(aAdapterID, aFilter);
  }
};

// Not owned: the installed object must outlive every use of a reference that Get returned.
std::atomic<DriverAccess*> sReplacement{nullptr};

}  // namespace

DriverAccess& DriverAccess::Get() {
  static LinkDrvAccess sNone;
  // Loaded once, so that the null test and the dereference see the same pointer even if Set runs
  // in between.
  DriverAccess* lReplacement = sReplacement.load();
  return lReplacement != nullptr ? *lReplacement : sNone;
}

// Null brings back the LinkDrvAccess; references already returned by Get keep pointing to the
// earlier object.
void DriverAccess::Set(DriverAccess* aAccess) { sReplacement.store(aAccess); }
