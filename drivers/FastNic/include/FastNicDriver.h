// FastNicDriver: the performance driver's driver object. Its entry reads the service's parameters:
// BreakOnEntry (read, without effect) and Interfaces, the network interfaces bound to the driver,
// names separated by commas in adapter order. Each bound interface that is there becomes a device,
// "\Device\FastNicDevice<n>" with n the count of devices added so far (an interface removed and back
// gets the next number), published in the devices' interface class. An interface that cannot be
// taken (refused, no privilege, gone) gets an event-log entry naming it and the reason, and no
// device.
//
// A device starts its adapter before it is published. A thread of the driver follows the link events
// of route netlink (in the network namespace of the thread that ran the entry): a bound interface that
// appears gets its device, one that goes loses it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "FastNicDevice.h"
#include "InterfaceFollower.h"

class FastNicDriver {
 public:
  FastNicDriver() = default;
  ~FastNicDriver();
  FastNicDriver(const FastNicDriver&) = delete;
  FastNicDriver& operator=(const FastNicDriver&) = delete;

  // The comma-separated names, blanks around them dropped, empty ones skipped.
  static std::vector<std::string> ParseInterfaces(std::string_view aText);

  // Reads the parameters of aService and adds a device for each bound interface; success always.
  uint32_t DriverEntry(std::string_view aService);
  // The device of aInterface, published; false (with the entry) when the interface cannot be taken.
  bool AddDevice(const std::string& aInterface);
  void RemoveDevice(const std::string& aInterface);
  // Every device withdrawn and let go; the link events are no longer followed.
  void Unload();
  // The bound interfaces looked at again (the driver's thread does so on every link event).
  void Rescan();

  uint32_t BreakOnEntry() const { return mBreakOnEntry; }
  uint32_t DeviceCount() const;
  std::vector<std::string> Interfaces() const;

 private:
  mutable std::mutex mLock;
  uint32_t mBreakOnEntry = 0;
  uint32_t mDeviceCount = 0;
  std::vector<std::string> mInterfaces;
  std::map<std::string, std::shared_ptr<FastNicDevice>> mDevices;  // by interface
  std::vector<std::string> mPresent;  // the bound interfaces there at the last look
  std::mutex mScanLock;               // one look at a time
  bool mFirstLook = true;
  InterfaceFollower mFollower;
};
