// FastNicDriver: the performance driver's driver object. Its entry reads the service's parameters:
// BreakOnEntry (read, without effect) and Interfaces, the network interfaces bound to the driver,
// names separated by commas in adapter order. Each bound interface that is there becomes a device,
// "\Device\FastNicDevice<n>" with n the count of devices added so far (an interface removed and back
// gets the next number), published in the devices' interface class. An interface that cannot be
// taken (refused, no privilege, gone) gets an event-log entry naming it and the reason, and no
// device.
//
// Not here yet: the adapter's start (its engine thread), the link events that add and remove
// interfaces as they come and go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "FastNicDevice.h"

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
  // Every device withdrawn and let go.
  void Unload();

  uint32_t BreakOnEntry() const { return mBreakOnEntry; }
  uint32_t DeviceCount() const;
  std::vector<std::string> Interfaces() const;

 private:
  mutable std::mutex mLock;
  uint32_t mBreakOnEntry = 0;
  uint32_t mDeviceCount = 0;
  std::vector<std::string> mInterfaces;
  std::map<std::string, std::shared_ptr<FastNicDevice>> mDevices;  // by interface
};
