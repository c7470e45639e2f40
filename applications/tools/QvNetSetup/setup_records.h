// QvNetSetup's records: what the tool finds of the kit's driver engines, the supported adapters and the
// filter's bindings, each a read-only parameter repository that the pages and --list read.
//
// On this system a driver is a service file <root>/Config/Services/<service>.ini: its section Service
// holds Version (recorded by Update), Start (2 automatic, 3 on demand, 4 disabled) and Stopped (0, 1);
// its section Parameters the engine's settings. A kit program loads each engine whose file exists at its
// first device listing or open. The adapters and interfaces come from sysfs.
#pragma once

#include <QvParameterRepository.h>
#include <QvString.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvsetup {

// Where the tool works, fixed when the application starts.
struct SetupContext {
  std::string mRoot;         // the installation root (its bin, Binaries and Config)
  std::string mSysfs;        // the sysfs root, "/sys" outside tests
  std::string mProgramName;  // the tool's own file name in <root>/bin, never given capabilities
  bool mPrivileged = false;  // running as root: changes allowed

  std::string ServiceFile(const char* aService) const {
    return mRoot + "/Config/Services/" + aService + ".ini";
  }
  std::string ModuleFile(const char* aService) const { return mRoot + "/Binaries/" + aService + ".so"; }
};

inline constexpr const char* kNotRootText =
    "QvNetSetup is not running as root: it shows the drivers but cannot change them.";
inline constexpr const char* kCapabilitiesText =
    "Could not give the kit's programs their network capabilities: run QvNetSetup as root.";
inline constexpr const char* kInUseText = "Driver is still in use!";

// The value of a parameter of any repository by name, as text; empty when it has none.
QvString GetParameterText(const QvParameterRepository& aRepository, const QvString& aName);
inline bool HasParameterNamed(const QvParameterRepository& aRepository, const char* aName) {
  return aRepository.HasParameter(QvString(aName));
}
std::string ParameterText(const QvParameterRepository& aRepository, const char* aName);

// -1, 0 or 1 as the installed version is older, the same or newer than the delivered one. "," reads as
// "."; four numbers, each unreadable one 0. With the build rule an installed fourth number above 20000
// (a development build) is always older.
int CompareDriverVersions(const QvString& aInstalled, const QvString& aDelivered, bool aBuildRule);

// Whether the PCI device is an adapter the kit drives (vendor 0x8086 and a device of the table; only the
// low 16 bits of both count), with whether it is a PCI Express controller and its description.
bool IsSupportedAdapter(uint32_t aDeviceId, uint32_t aVendorId, bool& aPciExpress);
const char* SupportedAdapterDescription(uint32_t aDeviceId);

// The names of an interface list: separated by commas, blanks around a name dropped, empty names left out.
std::vector<std::string> SplitInterfaceList(std::string_view aText);
// The comma-separated interface names of a service's Parameters/Interfaces, and whether it has the value.
std::vector<std::string> ServiceInterfaces(const SetupContext& aContext, const char* aService,
                                           bool* aPresent);

// A present supported adapter with a network interface.
class PciAdapter : public QvParameterRepository {
 public:
  // aDevicePath: the PCI device's sysfs folder; aIndex its position among the PCI devices.
  PciAdapter(const SetupContext& aContext, const std::string& aDevicePath, uint32_t aIndex,
             uint32_t aDeviceId, uint32_t aVendorId, const std::vector<std::string>& aFastNicInterfaces);
  // The driver whose adapter count it raises: "FastNic", "e1000", "e1express", or empty without a driver.
  const std::string& CountedDriver() const { return mCountedDriver; }

 private:
  std::string mCountedDriver;
};

// One Ethernet interface the filter may be bound to.
class NetworkBinding : public QvParameterRepository {
 public:
  NetworkBinding(const SetupContext& aContext, const std::string& aInterface, bool aEnabled, int64_t aToken);
};

// The filter's network component: installed while CorvelFilter.ini has Interfaces.
class FilterComponent : public QvParameterRepository {
 public:
  explicit FilterComponent(bool aInstalled);
  uint32_t InstanceCount() const { return mInstanceCount; }

 private:
  uint32_t mInstanceCount = 0;
};

// Whether the high-memory pool's engine runs: whether a kit program starting now loads it, as the driver
// host decides (its service file there, neither disabled nor stopped) and as the engine's entry does (its
// module delivered, a pool size above 0).
bool PoolServiceRunning(const SetupContext& aContext);

// The window a record's command runs from: where it tells its user something (OK button).
class SetupParent {
 public:
  virtual ~SetupParent() = default;
  virtual void Tell(const std::string& aText) = 0;
};

// What the user does about Intel's driver, which comes with the kernel: the tool never updates or
// removes it (its records offer neither "Update..." nor "Remove..."), so the text names only what the
// tool does offer, the adapters page's two installs.
inline constexpr const char* kIntelUpdateText =
    "The Intel network driver (e1000, e1000e) comes with the Linux kernel: this tool neither updates "
    "nor removes it.\n\n     1) To update it, install a newer kernel with the system's package manager."
    "\n\n     2) Reboot the system.\n\nTo move an adapter between the Intel driver and the High "
    "Performance IP Device Driver, right click the adapter on the \"FastNic Adapters\" tab and select "
    "\"Install High Performance IP Device Driver...\" or \"Install Intel Network Driver...\".";

// A driver the tool may install, update or remove.
class InstallableDriver : public QvParameterRepository {
 public:
  // Each returns 0, or a code with the failure recorded (GetErrorInfo). aParent (may be null) is told
  // what the command has to say.
  virtual QvResult Remove(SetupParent* aParent) = 0;
  virtual QvResult Update(SetupParent* aParent) = 0;

 protected:
  InstallableDriver(const SetupContext& aContext, const char* aName, const char* aClassGuid,
                    uint32_t aInstanceCount);
  void AddText(const char* aName, const std::string& aValue);
  void AddFlag(const char* aName);  // the empty hidden marks "Update Recommended", "Remove Permitted"
  // Installed Version from the service file, New Version the stamp of the engine's module.
  void AddVersions(const char* aService);
  // Status, and "Update Recommended" when the delivered module is newer or (aProgramsLackCapabilities)
  // a kit program lost its network capabilities.
  void ApplyStatusRule(bool aBuildRule, bool aProgramsLackCapabilities = false);
  void MakeReadOnly();
  // Fails (recorded) unless the tool runs as root.
  QvResult RequirePrivilege() const;
  // Records the delivered version in the service file (made when missing).
  QvResult RecordVersion(const char* aService);

  const SetupContext mContext;
};

// The engines that need the kit's programs to hold cap_net_raw and cap_net_admin.
class CapabilityDriver : public InstallableDriver {
 public:
  QvResult Remove(SetupParent* aParent) override;
  QvResult Update(SetupParent* aParent) override;

 protected:
  CapabilityDriver(const SetupContext& aContext, const char* aName, const char* aClassGuid,
                   const char* aService, uint32_t aInstanceCount);
  const char* mService;
};

class FastNicDriver : public CapabilityDriver {
 public:
  FastNicDriver(const SetupContext& aContext, uint32_t aAdapterCount);
};

// Filter record: the filter component's instance count is its use.
class FilterDriver : public CapabilityDriver {
 public:
  FilterDriver(const SetupContext& aContext, const FilterComponent& aComponent);
};

// The kernel's own drivers e1000 and e1000e: shown, never changed.
class E1000Driver : public InstallableDriver {
 public:
  E1000Driver(const SetupContext& aContext, uint32_t aAdapterCount, bool aExpress);
  QvResult Remove(SetupParent* aParent) override;
  QvResult Update(SetupParent* aParent) override;
};

// The high-memory pool's service: in use while its engine runs; its file (the service file) may be removed
// while it does not.
class HimemDriver : public InstallableDriver {
 public:
  explicit HimemDriver(const SetupContext& aContext);
  QvResult Remove(SetupParent* aParent) override;
  QvResult Update(SetupParent* aParent) override;
};

}  // namespace qvsetup
