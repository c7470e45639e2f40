// IntLinkOwner: what the interrupt link reads of the device that owns it. The device object implements
// it; the link asks at each use, also from its own thread (the mask it sends again after a silence), so
// an owner whose values change while the link runs guards them.
#pragma once

#include <cstdint>

#include "QvString.h"

class IntLinkOwner {
 public:
  // A multicast slave receives interrupts but neither sets the mask nor acknowledges.
  virtual bool IsMulticastSlave() = 0;
  // "Answer Timeout" (6), in ms, and "Command Retry Count" (10): the mask exchange's wait and tries.
  virtual uint32_t GetAnswerTimeout() = 0;
  virtual uint32_t GetCommandRetryCount() = 0;
  // "Data Sending Mode" (23; 0 unicast) and "Data Sending Mode Address" (25, the multicast group).
  virtual uint32_t GetDataSendingMode() = 0;
  virtual QvString GetDataSendingModeAddress() = 0;
  // "Network Stack UDP Interrupt Port" (33; 0: chosen by the system, or derived for multicast).
  virtual uint16_t GetInterruptPort() = 0;

 protected:
  ~IntLinkOwner() = default;
};
