// IntLinkUDP: the interrupt link over a UDP socket of its own, connected to the device's interrupt port.
#pragma once

#include <qvp/visibility.h>

#include "IntLink.h"
#include "LinkUDP.h"

class QV_INTERNAL IntLinkUDP : public IntLink {
 public:
  IntLinkUDP(IntLinkOwner& aOwner, CmdLink* aCmdLink, bool aReEnable);
  ~IntLinkUDP() override;

  // Binds to the adapter and the host port "Network Stack UDP Interrupt Port", joins the multicast
  // group when the device sends to one (deriving the host port from the group when none is set),
  // connects to the device's interrupt port (DEVICE_PORT_INTERRUPT) and starts the thread.
  void Connect(const QvAdapterID& aAdapter, const char* aAddress) override;
  void Receive(uint8_t* aBuffer, uint32_t& aSize) override;
  void Send(const uint8_t* aPacket, uint32_t aSize) override;

  uint16_t GetHostPort() const { return mLink.GetHostPort(); }
  // The host port for a multicast group a.b.c.d: c + 256 d - 1, as a 16-bit number. A malformed group
  // text fails as an address text does.
  static uint16_t GetMulticastHostPort(const QvString& aGroup);

 private:
  LinkUDP mLink;
};
