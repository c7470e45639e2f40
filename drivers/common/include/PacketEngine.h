// The transmit side of an adapter as the host network services see it: one frame buffer at a time,
// filled in place and handed back either to be sent or unsent.
#pragma once

#include <cstdint>

class PacketEngine {
 public:
  virtual ~PacketEngine() = default;

  // A transmit buffer large enough for a whole frame, or null when none is free (no link, ring full).
  // With aWait the call may wait for one to become free.
  virtual uint8_t* LockTxBuffer(bool aWait) = 0;
  // Sends the first aSize bytes of a buffer from LockTxBuffer; aSize 0 gives the buffer back unsent.
  // aFlag asks the adapter to signal the frame's completion.
  virtual void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize, bool aFlag) = 0;
};
