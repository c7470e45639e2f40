// DriverAccess: what discovery, IP assignment and the UDP socket use of the performance driver (access
// mode 0) and the filter driver (mode 3): their adapters and, per adapter, an open driver handle with the
// detection and BOOTP requests, over the driver link. Tests may put in drivers of their own.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <memory>

#include "QvAdapterID.h"

// One open driver handle for one adapter.
class DriverPort {
 public:
  virtual ~DriverPort() = default;

  // Empties the driver's queue of identification answers; throws QvErrorInfo on failure.
  virtual void DetectFlush() = 0;
  // With aIn, the driver broadcasts that query to the command port; without, it moves one queued answer
  // (an Ethernet frame) into aOut and sets *aBytes. False on failure (for reads: the queue is empty).
  virtual bool Detect(const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize, uint32_t* aBytes) = 0;
  // Broadcasts a BOOTP reply from port 67 to port 68; throws QvErrorInfo on failure.
  virtual void Bootp(const void* aReply, uint32_t aSize) = 0;
};

class QV_INTERNAL DriverAccess {
 public:
  virtual ~DriverAccess() = default;

  // Adapter number aIndex of the performance driver, or of the filter driver with aFilter; false past the
  // last one. Never throws.
  virtual bool GetAdapterID(uint32_t aIndex, bool aFilter, QvAdapterID& aAdapterID) = 0;
  // The adapter's IPv4 address and mask as the driver reports them (bytes a, b, c, d in memory order).
  virtual bool GetAdapterAddress(const QvAdapterID& aAdapterID, bool aFilter, uint32_t* aAddress,
                                 uint32_t* aMask) = 0;
  // Opens the driver for the adapter. Throws 18 "Adapter ID does not exist" for an adapter the driver does
  // not list and 14 "Cannot connect to the driver" when it cannot be opened.
  virtual std::unique_ptr<DriverPort> Connect(const QvAdapterID& aAdapterID, bool aFilter) = 0;

  // The drivers of this computer.
  static DriverAccess& Get();
  // For tests: replaces the drivers (null: back to the computer's). Not while another thread uses them.
  static void Set(DriverAccess* aAccess);
};
