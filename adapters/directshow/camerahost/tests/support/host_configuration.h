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
  // How long the host waits for each answer of the device (ms): a test whose device restarts gives it
  // the tries of one question to come back, which a loaded machine may need more than 200 ms for.
  uint32_t mAnswerTimeout = 200;
  // How long a grab waits for an image's first packet (ms): a device killed and started again refuses
  // every command until it is back, so a test whose device restarts gives the grab the time the start
  // takes on a loaded machine, and the question after it finds the device back.
  uint32_t mFirstPacketTimeout = 1000;
  // How long a reception may bring nothing before the link ends it (ms; 0: the device's default, 5 s): a
  // grab that waits longer than that for its first packet needs a longer one, or the link ends the
  // reception first.
  uint32_t mRequestTimeout = 0;
};

// Writes aPath: the device of aConfiguration, which shows a lost connection within a few heartbeats
// (every 100 ms, expiring after 300 ms) and answers within mAnswerTimeout, its first packet within mFirstPacketTimeout; and
// its camera's settings, saved by a camera created on a grabber connected to that configuration. A step that
// fails fails the test.
void WriteHostConfiguration(const std::string& aPath, const HostConfiguration& aConfiguration);

}  // namespace qvtest
