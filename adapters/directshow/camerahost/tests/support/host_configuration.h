// The configuration file a camera host's tests hand to the host: one device, its camera's settings
// saved beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QvCameraInterface;

namespace qvtest {

struct HostConfiguration {
  std::string mAddress;      // the device's, reached over UDP
  std::string mDeviceName;   // the name the configuration gives the device
  std::string mCameraClass;  // a registered camera class
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  // Settings of the camera beyond its size, made before it is saved; none when empty.
  std::function<void(QvCameraInterface&)> mCameraSettings;
};

// Writes aPath: the device of aConfiguration, which shows a lost connection within a few heartbeats
// (every 100 ms, expiring after 300 ms) and answers within 200 ms, its first packet within 1 s; and its
// camera's settings, saved by a camera created on a grabber connected to that configuration. A step
// that fails fails the test.
void WriteHostConfiguration(const std::string& aPath, const HostConfiguration& aConfiguration);

}  // namespace qvtest
