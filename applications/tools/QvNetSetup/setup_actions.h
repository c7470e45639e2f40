// What the pages' commands do to the service files: binding adapters to FastNic, the filter's
// installation and bindings, and the high-memory pool's service. None of them touches an interface's
// addresses, link state or IPv6 settings, nor a kernel driver: the engines read the files when a kit
// program next starts them.
#pragma once

#include <QvErrorInfo.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup_app.h"

namespace qvsetup {

inline constexpr const char* kInstallFailedText = "Could not install the driver on your system!";
inline constexpr const char* kUnregisterFailedText = "Cannot unregister the driver from the system!";
inline constexpr const char* kKeepsKernelDriverText =
    "QvNetSetup does not remove kernel drivers: this adapter stays with the system's network stack.";

// Why the system's network stack holds an interface the engine would refuse, as the text shown; empty
// when it may be taken. The default reads the interface from route netlink in this namespace.
using InterfaceCheck = std::function<std::string(const std::string& aInterface)>;
std::string SystemInterfaceRefusal(const std::string& aInterface);

class SetupActions : public QvErrorInterface {
 public:
  explicit SetupActions(SetupApp& aApp, InterfaceCheck aCheck = SystemInterfaceRefusal)
      : mApp(aApp), mCheck(std::move(aCheck)) {}

  // Each returns 0, or the code with its message recorded (GetErrorInfo). The lists are not rescanned.
  // FastNic takes the adapter's interface: its module must be delivered, the interface free of the
  // system's use; FastNic's Update first when nothing is recorded.
  QvResult InstallFastNic(const PciAdapter& aAdapter);
  // The adapter's interface leaves FastNic's list (the system's driver then has it again). *aChanged
  // tells whether FastNic had it.
  QvResult ReleaseAdapter(const PciAdapter& aAdapter, bool* aChanged = nullptr);
  // The filter's Update when nothing is recorded, then every eligible interface ("*").
  QvResult InstallFilter();
  QvResult UninstallFilter();
  // Adds or removes one interface; "*" becomes the list of the other eligible interfaces.
  QvResult EnableFilterBinding(const std::string& aInterface, bool aEnable);

 private:
  QvResult RequirePrivilege();
  QvResult WriteInterfaces(const char* aService, const std::vector<std::string>& aNames);
  SetupApp& mApp;
  InterfaceCheck mCheck;
};

// The high-memory pool's service as the page controls it.
enum class ServiceState { kStopped, kStartPending, kRunning };
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual bool Installed() = 0;
  virtual ServiceState State() = 0;
  // 2 automatic, 3 on demand, 4 disabled.
  virtual int StartType() = 0;
  // Each returns empty, or what went wrong.
  virtual std::string Install() = 0;
  virtual std::string Uninstall() = 0;
  virtual std::string Start() = 0;
  virtual std::string Stop() = 0;
  virtual std::string SetStartType(int aStart) = 0;
};

// Over AmbrelHighMem.ini: installed while the file exists; running while a kit program starting now loads
// the engine (PoolServiceRunning); never pending. Installed stopped, as a new service is: Start starts it.
class PoolServiceControl : public ServiceControl {
 public:
  // The pool's size written by Install when the file has none: 64 MiB.
  static constexpr int64_t kDefaultPoolSize = 64 * 1024 * 1024;
  explicit PoolServiceControl(const SetupContext& aContext) : mContext(aContext) {}
  bool Installed() override;
  ServiceState State() override;
  int StartType() override;
  std::string Install() override;
  std::string Uninstall() override;
  std::string Start() override;
  std::string Stop() override;
  std::string SetStartType(int aStart) override;

 private:
  std::string File() const { return mContext.ServiceFile("AmbrelHighMem"); }
  SetupContext mContext;
};

}  // namespace qvsetup
