// CmdLinkUDP: the command link over a UDP socket of the system's network stack.
#pragma once

#include <qvp/visibility.h>

#include "CmdLink.h"
#include "LinkUDP.h"

class QV_INTERNAL CmdLinkUDP : public CmdLink {
 public:
  // The device answers commands on aDevicePort; broadcast commands go to aBroadcastAddress on the same
  // port. The defaults are the device protocol's; a device on another port or a loopback address (the
  // simulated device) takes others.
  explicit CmdLinkUDP(QvParameterRepository& aDevice, uint16_t aDevicePort = DEVICE_PORT_COMMAND,
                      const char* aBroadcastAddress = "255.255.255.255");

  ~CmdLinkUDP() override;
  // The socket reads the answer time-out at each receive: nothing to hand over.
  QvResult SetTimeout() override;
  // The socket is bound to the adapter and the host port "Network Stack UDP Command Port" (0: any) and
  // connected to the device.
  void Connect(const QvAdapterID& aAdapter, const char* aAddress) override;
  void Disconnect() override;
  void Flush() override;
  void ReceiveAnswer(uint8_t* aAnswer, uint32_t& aSize, uint32_t aTimeout) override;
  void SendCommand(const uint8_t* aPacket, uint32_t aSize, bool aBroadcast) override;

 private:
  LinkUDP mLink;
  uint16_t mDevicePort;
  QvString mBroadcastAddress;
};
