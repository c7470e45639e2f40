// The interrupt link's UDP transport: its socket, the multicast group and the host port derived from it.
#include "IntLinkUDP.h"

#include "AddressText.h"

namespace {
constexpr uint32_t RECEIVE_BUFFER_SIZE = 8192;
}  // namespace

IntLinkUDP::IntLinkUDP(IntLinkOwner& aOwner, CmdLink* aCmdLink, bool aReEnable)
    : IntLink(aOwner, aCmdLink, aReEnable), mLink(false, true) {
  // An empty datagram from the device's address is no interrupt: it must not end the thread.
  mLink.SetIgnoreEmptyDatagrams(true);
}

IntLinkUDP::~IntLinkUDP() {
  // The thread receives on mLink: it ends before the socket goes.
  EndThread();
}

uint16_t IntLinkUDP::GetMulticastHostPort(const QvString& aGroup) {
  uint8_t lGroup[4];
  ParseIPAddress(aGroup.c_str(), lGroup);
  return uint16_t(lGroup[2] + 256u * lGroup[3] - 1u);
}

void IntLinkUDP::Connect(const QvAdapterID& aAdapter, const char* aAddress) {
  uint16_t lHostPort = mOwner.GetInterruptPort();
  const bool lMulticast = mOwner.GetDataSendingMode() != 0;
  const QvString lGroup = mOwner.GetDataSendingModeAddress();
  mLink.SetMulticastGroup(lMulticast ? lGroup : QvString(), true);
  if (lMulticast && lHostPort == 0) lHostPort = GetMulticastHostPort(lGroup);
  mLink.Connect(aAdapter, aAddress, DEVICE_PORT_INTERRUPT, RECEIVE_BUFFER_SIZE, lHostPort);
  IntLink::Connect(aAdapter, aAddress);
}

void IntLinkUDP::Receive(uint8_t* aBuffer, uint32_t& aSize) {
  aSize = mLink.Receive(aBuffer, aSize, GetTimeout());
}

void IntLinkUDP::Send(const uint8_t* aPacket, uint32_t aSize) { mLink.Send(aPacket, aSize); }
