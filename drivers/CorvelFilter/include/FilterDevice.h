// The control device of a filter adapter, "\\.\Ambrel<n>": opens and closes handles, answers reads,
// writes and the filter's twelve control codes through its engine, completes deferred receive requests
// and runs the one-second timer (on the clock in force) that ends receive requests whose time ran out.
// The published endpoint finds its Device in the driver's list of devices; a request that comes when
// there is none ends with QV_STATUS_NO_DEVICE_AVAILABLE.
#pragma once

#include <qvp/driver.h>
#include <qvp/waitable.h>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "FilterEngine.h"

namespace corvel {

class Adapter;

// The device object: what the system publishes under the device name.
class ControlDeviceObject : public qvp::DriverEndpoint {
 public:
  uint32_t Open(uintptr_t aFile) override;
  void Close(uintptr_t aFile) override;
  void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override;
  // Requests without a control code.
  uint32_t Read(uintptr_t aFile, uint32_t aLength, const std::shared_ptr<qvp::DriverRequest>& aRequest);
  uint32_t Write(uintptr_t aFile, uint32_t aLength);
  void CleanUp(uintptr_t aFile);
};

class Device : public RequestManager {
 public:
  Device(ControlDeviceObject* aDeviceObject, uint32_t aUnit);
  ~Device() override;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  uint32_t ConstructionStatus() const { return mStatus; }
  Engine& GetEngine() { return mEngine; }
  ControlDeviceObject* DeviceObject() const { return mDeviceObject; }

  uint32_t Create(uintptr_t aFile);
  uint32_t Close(uintptr_t aFile);
  uint32_t CleanUp(uintptr_t aFile);
  uint32_t Read(uintptr_t aFile, uint32_t aLength, const std::shared_ptr<qvp::DriverRequest>& aRequest);
  uint32_t Write(uintptr_t aFile, uint32_t aLength);
  // One control request: completed here, or later through CompleteRequest.
  void DeviceControl(const std::shared_ptr<qvp::DriverRequest>& aRequest);
  void CompleteRequest(const std::shared_ptr<qvp::DriverRequest>& aRequest, uint32_t aResult,
                       uint32_t aInformation) override;
  void VerifyTimeout() { mEngine.VerifyTimeout(); }

  // Runs aWork with the Device of the device object under the list's lock (so that it cannot go
  // meanwhile); false when there is none.
  template <class Work>
  static bool WithDevice(const ControlDeviceObject* aObject, Work&& aWork);

 private:
  static Device* FindByDeviceObject(const ControlDeviceObject* aObject);
  static std::shared_mutex& ListLock();
  void TimerLoop();

  ControlDeviceObject* mDeviceObject;
  Engine mEngine;
  uint32_t mStatus;
  Device* mNext = nullptr;
  qvp::Handle mTimerStop = 0;
  std::thread mTimer;
};

template <class Work>
bool Device::WithDevice(const ControlDeviceObject* aObject, Work&& aWork) {
  std::shared_lock<std::shared_mutex> lGuard(ListLock());
  Device* lDevice = FindByDeviceObject(aObject);
  if (lDevice == nullptr) return false;
  aWork(*lDevice);
  return true;
}

class DeviceWrapper {
 public:
  DeviceWrapper(ControlDeviceObject* aDeviceObject, uint32_t aUnit);
  ~DeviceWrapper();
  Device* GetDevice() const { return mDevice.get(); }
  void SetPacketEngine(Adapter* aAdapter);

 private:
  std::unique_ptr<Device> mDevice;
};

}  // namespace corvel
