// The application object of QvNetSetup: its place (root, sysfs), the configuration lock, and the scans
// that build the records the pages and --list show.
#pragma once

#include <QvResult.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "setup_records.h"

namespace qvsetup {

inline constexpr const char* kLockedText = "The network configuration is locked by another application!";
inline constexpr const char* kCloseText = "\nThis application will now close.";

class SetupApp {
 public:
  struct Options {
    std::string mRoot;   // empty: the installation root in force
    std::string mSysfs;  // empty: the sysfs root in force
    std::string mProgramName = "QvNetSetup";
    std::optional<bool> mPrivileged;  // unset: whether the process runs as root
  };
  explicit SetupApp(const Options& aOptions);
  explicit SetupApp();
  ~SetupApp();
  SetupApp(const SetupApp&) = delete;
  SetupApp& operator=(const SetupApp&) = delete;

  // Takes the configuration's write lock (flock on <root>/Config/Services, made when missing and
  // allowed). False when another instance holds it.
  bool Lock();
  // The text shown once when the tool may only look, or empty.
  std::string ReadOnlyNotice() const;

  // No restart is ever needed here: the question takes its "No" path unasked (a rescan) and gives 0;
  // a declined earlier one has nothing to repeat.
  int AskForReboot(const std::string& aPrefix);
  void AskForPendingReboot() {}

  // Rebuilds every list; 0, or the first failing step's code.
  QvResult Rescan();
  QvResult ScanPciAdapters();
  QvResult ScanBindings();
  QvResult ScanFilterComponent();
  QvResult BuildDriverList();

  const SetupContext& Context() const { return mContext; }
  const std::vector<std::unique_ptr<PciAdapter>>& Adapters() const { return mAdapters; }
  const std::vector<std::unique_ptr<NetworkBinding>>& Bindings() const { return mBindings; }
  const std::vector<std::unique_ptr<InstallableDriver>>& Drivers() const { return mDrivers; }
  InstallableDriver* FilterRecord() const { return mFilterRecord; }
  const FilterComponent* FilterComponentRecord() const { return mFilterComponent.get(); }
  // The driver record of that repository name, or null.
  InstallableDriver* FindDriver(const std::string& aName) const;
  // The Ethernet interfaces (type 1, loopback and FastNic's excepted) the filter may bind, by name.
  std::vector<std::string> FilterEligibleInterfaces() const;

  // Adapter counts of the last adapter scan, by driver: "FastNic", "e1000", "e1express".
  uint32_t AdapterCount(const std::string& aDriver) const;

  static constexpr int kAdaptersPage = 0, kFilterPage = 1, kHimemPage = 2, kDriversPage = 3;

  // The --list lines of the last scan.
  std::string ListText() const;

 private:
  SetupContext mContext;
  int mLockFile = -1;
  std::vector<std::unique_ptr<PciAdapter>> mAdapters;
  std::vector<std::unique_ptr<NetworkBinding>> mBindings;
  std::vector<std::unique_ptr<InstallableDriver>> mDrivers;
  InstallableDriver* mFilterRecord = nullptr;
  std::unique_ptr<FilterComponent> mFilterComponent;
  uint32_t mFastNicCount = 0, mE1000Count = 0, mE1ExpressCount = 0;
};

}  // namespace qvsetup
