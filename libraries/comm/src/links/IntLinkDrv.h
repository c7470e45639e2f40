// IntLinkDrv: the interrupt link through the performance driver, on the driver handle of the device's
// command link. Its requests do not take the command link's gate, so interrupts run beside commands.
#pragma once

#include <qvp/visibility.h>

#include "IntLink.h"

class CmdLinkDrv;

class QV_INTERNAL IntLinkDrv : public IntLink {
 public:
  // aCmdLink is required and outlives the link; the mask is not sent again after a silence.
  IntLinkDrv(IntLinkOwner& aOwner, CmdLinkDrv* aCmdLink);
  ~IntLinkDrv() override;

  // The driver returns 0 bytes when no packet came within the link's time-out.
  void Receive(uint8_t* aBuffer, uint32_t& aSize) override;
  void Send(const uint8_t* aPacket, uint32_t aSize) override;
  // Also sets the driver's interrupt wait (the other time-outs stay).
  void SetTimeout(uint32_t aTimeout) override;

 private:
  CmdLinkDrv& mCmdLinkDrv;
};
