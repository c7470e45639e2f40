// The command link's transport over LinkUDP; every socket operation runs under the link's gate.
#include "CmdLinkUDP.h"

#include "DeviceParameterIDs.h"

namespace dp = device_parameter;

namespace {

constexpr uint32_t RECEIVE_BUFFER_SIZE = 8192;
constexpr uint32_t CMD_FLUSH_TIMEOUT = 10;

}  // namespace

CmdLinkUDP::CmdLinkUDP(QvParameterRepository& aDevice, uint16_t aDevicePort, const char* aBroadcastAddress)
    : CmdLink(aDevice), mLink(true, true), mDevicePort(aDevicePort), mBroadcastAddress(aBroadcastAddress) {
  // An empty datagram from the device's address is no answer: it must not fail the exchange.
  mLink.SetIgnoreEmptyDatagrams(true);
}

CmdLinkUDP::~CmdLinkUDP() {}

QvResult CmdLinkUDP::SetTimeout() { return QV_RESULT_OK; }

void CmdLinkUDP::Connect(const QvAdapterID& aAdapter, const char* aAddress) {
  QvGateLock lLock(GetLock());
  uint16_t lHostPort = uint16_t(mDevice.GetParameterInt(dp::UDP_COMMAND_PORT));
  mLink.Connect(aAdapter, aAddress, mDevicePort, RECEIVE_BUFFER_SIZE, lHostPort);
  // Reached only when the socket's Connect has returned normally; if it throws, the flag keeps its
  // old value.
  mConnected = true;
}

void CmdLinkUDP::Disconnect() {
  // Cleared before waiting for the gate, so the link already reads as disconnected while another
  // thread finishes its socket operation.
  mConnected = false;
  QvGateLock lLock(GetLock());
  mLink.Disconnect();
}

void CmdLinkUDP::Flush() {
  QvGateLock lLock(GetLock());
  uint8_t lAnswer[sizeof(Hdr_Answer)];
  // Each datagram received starts a new 10 ms wait, and the loop ends at the first wait that
  // brings nothing. The buffer holds just an answer header, since the contents are thrown away.
  while (mLink.Receive(lAnswer, sizeof(lAnswer), CMD_FLUSH_TIMEOUT) != 0) {
  }
}

// aSize goes in as the buffer's capacity and comes back as whatever the socket's Receive returned.
void CmdLinkUDP::ReceiveAnswer(uint8_t* aAnswer, uint32_t& aSize, uint32_t aTimeout) {
  QvGateLock lLock(GetLock());
  aSize = mLink.Receive(aAnswer, aSize, aTimeout);
}

void CmdLinkUDP::SendCommand(const uint8_t* aPacket, uint32_t aSize, bool aBroadcast) {
  QvGateLock lLock(GetLock());
  // The socket is connected to the one device, so a broadcast must name its destination
  // explicitly; both kinds go to the same device port.
  if (aBroadcast) {
    mLink.SendTo(aPacket, aSize, mBroadcastAddress.c_str(), mDevicePort);
  } else {
    mLink.Send(aPacket, aSize);
  }
}
