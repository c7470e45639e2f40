// QvEngineUDP: the engine over the system's UDP sockets, one socket per device port, bound to one
// IPv4 address (127.0.0.0/8 serves loopback tests) or to one interface. It also carries what tests of
// the kit need from a device beyond the engine: interrupts sent on the device's initiative, a hook that
// sees every datagram first, and write commands of every size the protocol allows.
#pragma once

#include <functional>

#include "QvEngine.h"

struct QvEngineUDPInternal;

class QV_EXPORT QvEngineUDP : public QvEngine {
 public:
  // Sees every datagram before the engine, on the receive thread; true when it has served the datagram,
  // which the engine then never sees. aSrcAddr as in a socket address, ports in host order.
  using RawDatagramHook =
      std::function<bool(const unsigned char* aData, uint32_t aDataSize, unsigned short aDstPort,
                         uint32_t aSrcAddr, unsigned short aSrcPort)>;

  QvEngineUDP();
  ~QvEngineUDP() override;

  // Adapter number aIndex of the socket access mode, and the adapter with that identity: the sockets
  // are bound to its interface.
  QvResult Connect(uint32_t aIndex) override;
  QvResult Connect(const QvAdapterID& aAdapterID) override;
  // The sockets bound to one address ("127.0.0.2"), or to one interface ("eth1") for every address,
  // broadcasts included.
  QvResult ConnectAddress(const char* aAddress);
  QvResult ConnectInterface(const char* aInterface);
  // Stops the receive thread, then closes the sockets.
  QvResult Disconnect() override;
  // Images are not sent over this transport: 26.
  QvResult SendData(const void* aBuffer, uint32_t aBufferSize, uint32_t aAddress, unsigned short aPort,
                    QvResultEvent* aEvent, QvEngineSharedMemory* aSharedMemory, bool aConcurrent) override;
  // Also wakes the receive thread, so that it ends at once.
  QvResult StopThread() override;

  // Addition for tests: a UDP port served besides the device's three (such as 68 for BOOTP replies);
  // its datagrams reach the hook only. Before Connect.
  QvResult AddPort(unsigned short aPort);
  // Addition for tests: the hook may be set, replaced or removed (empty) at any time, but not from
  // inside the hook.
  void SetRawDatagramHook(RawDatagramHook aHook);
  // One datagram from the socket of local port aSrcPort, for hooks and extensions that answer.
  QvResult SendDatagram(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                        unsigned short aDstPort, unsigned short aSrcPort);
  // Addition for tests: an interrupt packet (opcode 10) with a fresh request identifier, the status
  // mask and the payload, sent from the interrupt port to the sender of the last interrupt-mask command.
  // 28 before any such command, 18 for a payload over 508 bytes.
  QvResult SendInterrupt(uint32_t aStatusMask, const unsigned char* aPayload = nullptr,
                         uint32_t aPayloadSize = 0);
  // The mask of the last interrupt-mask command; false before any.
  bool GetInterruptMask(uint32_t* aMask) const;

  // Addition for tests: full command sizes, off by default (see QvEngine).
  using QvEngine::GetFullCommandSizes;
  using QvEngine::SetFullCommandSizes;

  // The MAC and IPv4 address the engine announces: the bound address and the hardware address of its
  // interface, or the interface's own addresses; 23 for an interface without link or IPv4 address.
  QvResult GetAddresses(unsigned char* aEth, unsigned char* aIp) override;

 protected:
  QvResult ReceivePacket(unsigned char* aData, uint32_t* aDataSize, unsigned short* aDstPort,
                         uint32_t* aSrcAddr, unsigned short* aSrcPort) override;
  QvResult SendPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                      unsigned short aDstPort, unsigned short aSrcPort) override;

 private:
  QvResult Open(uint32_t aAddress, const char* aInterface);
  void CloseTransport();
  void ObserveInterruptMask(const unsigned char* aData, uint32_t aDataSize, uint32_t aSrcAddr,
                            unsigned short aSrcPort);

  QvEngineUDPInternal* mInternal;
};
