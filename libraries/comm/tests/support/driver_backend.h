// The performance driver behind the library's driver links, in two forms that the driver tests run
// against alike: the conformance endpoint on loopback (the simulated device on a loopback address of the
// test's own behind it), and the real engine owning the host's end of a veth pair between two network
// namespaces of the test's own (MTU 9000), the simulated device at 192.168.2.20 in the peer namespace. The
// engine needs root: without it Start says why and the test skips. What the endpoint alone can do (losing
// commands on purpose, its records of the handles' time-outs) is reached through Endpoint(), null for the
// engine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QvAdapterID.h"
#include "QvPatternGenerator.h"
#include "QvSimulatedDevice.h"
#include "conformance_driver.h"

class QvDevice;

class DriverBackend {
 public:
  enum class Kind { kEndpoint, kEngine };

  explicit DriverBackend(Kind aKind);
  ~DriverBackend();
  DriverBackend(const DriverBackend&) = delete;
  DriverBackend& operator=(const DriverBackend&) = delete;

  // Publishes the driver with its one adapter. Empty when it serves; otherwise the reason, and *aSkip
  // tells whether the machine cannot make the engine's network (no root) rather than a failure.
  // With aLoadDriver false the engine's network and installation root are made but no driver is loaded
  // in this process: a program started later (AtHost) loads it from the root, which ORVEXGIGE_ROOT names.
  std::string Start(bool* aSkip, bool aLoadDriver = true);

  // The simulated device on the device's address (the settings' address or interface are set here);
  // null when it could not start.
  std::unique_ptr<QvSimulatedDevice> StartDevice(QvSimulatedDevice::Settings aSettings);
  // Runs aBody where the device lives (its namespace for the engine): peers made there answer from it.
  void AtDevice(const std::function<void()>& aBody);
  // Runs aBody where the host lives (the host's namespace for the engine).
  void AtHost(const std::function<void()>& aBody);

  Kind GetKind() const { return mKind; }
  QvAdapterID Adapter() const;
  // The device's hardware address (the engine's veth end).
  static const uint8_t* DeviceMac();
  // The device's address, "a.b.c.d" and the library's "[a.b.c.d]".
  std::string DeviceAddress() const;
  std::string DeviceAddressText() const { return "[" + DeviceAddress() + "]"; }
  // The adapter's host address as the driver reports it.
  std::string HostAddress() const;
  // aDevice set to reach the device in access mode 0 through the driver's adapter.
  void SetModeZero(QvDevice& aDevice) const;
  // The conformance endpoint, null for the engine.
  ConformanceDriver* Endpoint() { return mEndpoint.get(); }

  static const char* Name(Kind aKind) { return aKind == Kind::kEndpoint ? "Endpoint" : "Engine"; }

 private:
  struct Engine;

  Kind mKind;
  // The endpoint's host and device addresses: the test's own, since ctest runs the backends' tests
  // side by side.
  std::string mEndpointHost;
  std::string mEndpointDevice;
  std::shared_ptr<ConformanceDriver> mEndpoint;
  std::unique_ptr<Engine> mEngine;
};

namespace qvtest {

// A simulated device's settings for aWidth×aHeight pattern images, sent as fast as they are asked for.
QvSimulatedDevice::Settings PatternImageSettings(uint32_t aWidth, uint32_t aHeight);

// The frame the simulated device draws with aPattern (8 bits a pixel, aWidth pixels a row) for the
// frame counter aImage carries in its first four bytes: what aImage must equal when it arrived whole.
std::vector<uint8_t> PatternFrameOf(const std::vector<uint8_t>& aImage, uint32_t aWidth,
                                    QvPatternGenerator::Pattern aPattern);

}  // namespace qvtest
