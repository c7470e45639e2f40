// QvEngineUDP: the engine over the system's UDP sockets, one socket per device port, bound to one
// IPv4 address (127.0.0.0/8 serves loopback tests) or to one interface. Images go out through the data
// port's socket, sent by a sender thread that runs the drivers' image sender, paced to the engine's
// maximum bandwidth. It also carries what tests of the kit need from a device beyond the engine:
// interrupts sent on the device's initiative, a hook that sees every datagram first, write commands of
// every size the protocol allows, and faults injected into the image stream.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "QvEngine.h"
#include "QvPacketFaults.h"

struct QvEngineUDPInternal;
class EngineSender;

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
  // Queues the image for the sender thread, which sends it from the data port as the data stream:
  // to the multicast group of configuration word 6 when one is set, else to aAddress and aPort. 0
  // when queued (the outcome comes on aEvent); a refusal is signalled on aEvent as well.
  QvResult SendData(const void* aBuffer, uint32_t aBufferSize, uint32_t aAddress, unsigned short aPort,
                    QvResultEvent* aEvent, QvEngineSharedMemory* aSharedMemory, bool aConcurrent) override;
  // From the data port of aChannel when AddDataChannel opened it, else as SendData.
  QvResult SendChannelData(uint32_t aChannel, const void* aBuffer, uint32_t aBufferSize, uint32_t aAddress,
                           unsigned short aPort, QvResultEvent* aEvent, QvEngineSharedMemory* aSharedMemory,
                           bool aConcurrent) override;
  // The data port of channel aChannel (1 and up) with an image sender of its own: hosts take a
  // channel's images only from its port. Its actions reach the extensions' OnChannelAction. Before
  // Connect.
  QvResult AddDataChannel(uint32_t aChannel);
  // How long an image that has gone out still answers resend requests (1000 ms by default): long
  // enough for a receiver in user space. An image gives its window up early when a newer one waits.
  void SetResendWindow(uint32_t aMilliseconds);
  uint32_t GetResendWindow() const;
  // Addition for tests: faults in the image stream, from the next packet on.
  void SetPacketFaults(const QvPacketFaults& aFaults);
  // The next image's id: its packets' block id and, once connected, the image id of its trailer (the
  // low 16 bits) on the data port's stream. The images after it count on from there.
  void SetBlockID(uint32_t aBlockID) override;
  // Counts of the image stream since the last Connect.
  struct SendCounters {
    uint64_t mPackets = 0;  // datagrams that left, duplicates included
    uint64_t mBytes = 0;    // their UDP payload bytes
    uint64_t mResent = 0;
    uint64_t mDropped = 0;
    uint64_t mDuplicated = 0;
    uint64_t mReordered = 0;
    uint64_t mDelayed = 0;
  };
  SendCounters GetSendCounters() const;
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
  QvResult StartSender();
  std::unique_ptr<EngineSender> MakeSender(unsigned short aPort, QvResult* aResult);
  void CloseTransport();
  void ObserveInterruptMask(const unsigned char* aData, uint32_t aDataSize, uint32_t aSrcAddr,
                            unsigned short aSrcPort);

  QvEngineUDPInternal* mInternal;
};
