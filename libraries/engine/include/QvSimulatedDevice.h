// QvSimulatedDevice: the project's simulated device in one object, a UDP engine with an identity,
// started by the constructor on one address or interface and stopped by the destructor. Tests of every
// library use it as the device they talk to; qv-simdevice runs one as a program.
#pragma once

#include <string>
#include <vector>

#include "QvEngineIdentity.h"
#include "QvEngineUDP.h"

class QV_EXPORT QvSimulatedDevice {
 public:
  struct Settings {
    std::string mAddress;    // an IPv4 address ("127.0.0.2"), or
    std::string mInterface;  // an interface name, when no address is given
    QvEngineIdentity::Fields mIdentity;
    bool mFullCommandSizes = true;
    std::vector<unsigned short> mExtraPorts;  // served through the raw-datagram hook only
  };

  // With the default identity and full command sizes.
  explicit QvSimulatedDevice(const char* aAddress);
  explicit QvSimulatedDevice(const Settings& aSettings);
  ~QvSimulatedDevice();
  QvSimulatedDevice(const QvSimulatedDevice&) = delete;
  QvSimulatedDevice& operator=(const QvSimulatedDevice&) = delete;

  // 0 when the device serves; otherwise the failure, whose record the engine or the identity holds.
  QvResult GetResult() const { return mResult; }
  QvEngineUDP& GetEngine() { return mEngine; }
  QvEngineIdentity& GetIdentity() { return mIdentity; }

 private:
  QvResult Start(const Settings& aSettings);

  QvEngineUDP mEngine;
  QvEngineIdentity mIdentity;
  QvResult mResult;
};
