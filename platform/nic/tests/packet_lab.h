// What the packet port's tests share: a veth pair between two network namespaces of the test's own
// (the port's side "qv0", the far end "peer0"), frames built by hand, a raw socket for either end, and
// a recording user of the port.
#pragma once

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net_lab.h"
#include "qv_wait.h"
#include "qvp/nic/packet_port.h"

namespace nictest {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t HOST_MAC[6] = {0x02, 0x78, 0x00, 0x00, 0x00, 0x01};
inline constexpr uint8_t PEER_MAC[6] = {0x02, 0x78, 0x00, 0x00, 0x00, 0x02};
inline constexpr uint8_t OTHER_MAC[6] = {0x02, 0x78, 0x00, 0x00, 0x00, 0x09};
inline constexpr uint8_t GROUP_MAC[6] = {0x01, 0x00, 0x5E, 0x4E, 0x00, 0x01};
inline constexpr uint8_t BROADCAST_MAC[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr const char* HOST_IP = "10.78.0.1";
inline constexpr const char* PEER_IP = "10.78.0.2";

// An Ethernet frame of aSize bytes whose payload is a pattern drawn from aSeed.
Bytes EthernetFrame(const uint8_t aTo[6], const uint8_t aFrom[6], uint16_t aType, size_t aSize,
                    uint32_t aSeed);
// An IPv4 frame of aSize bytes from the peer to the host carrying aProtocol (UDP with the ports given).
Bytes IPv4Frame(uint8_t aProtocol, uint16_t aSourcePort, uint16_t aDestinationPort, size_t aSize,
                uint32_t aSeed, const uint8_t aTo[6] = HOST_MAC, const uint8_t aFrom[6] = PEER_MAC);
// A broadcast ARP request of the peer for aTarget.
Bytes ARPRequest(const char* aTarget);
bool IsARPReply(const Bytes& aFrame);

// A packet socket on an interface of the calling thread's namespace: the far end of the wire, or a
// sender of the system's (it carries no mark).
class RawLink {
 public:
  explicit RawLink(const char* aInterface);
  ~RawLink();
  bool Valid() const { return mSocket >= 0; }
  // With aMustPass false the send may fail (a frame the owned interface drops fails with ENOBUFS).
  void Send(const Bytes& aFrame, bool aMustPass = true);
  // The next frame received (never one sent here, no IPv6 chatter), waiting at most 10 s when aWait;
  // empty when none.
  Bytes Receive(bool aWait = true);

 private:
  int mSocket = -1;
};

// The user of a port under test: keeps every frame handed over and what the port said.
class Recorder : public qvp::nic::PacketPortUser {
 public:
  struct Seen {
    Bytes mBytes;
    uint32_t mLength = 0;
    bool mOutgoing = false;
  };
  qvp::nic::FrameUse OnFrame(const qvp::nic::Frame& aFrame) override;
  void OnLetGo(const std::string& aReason) override;
  void OnInterfaceChange(const qvp::nic::InterfaceInfo& aInfo) override;
  std::vector<Seen> Frames() const;
  // IPv4 addresses of the interface as the last change reported them.
  std::vector<std::string> Addresses() const;
  std::string LetGo() const;
  // Waits (bounded) until aFrame was handed over.
  bool WaitFor(const Bytes& aFrame) const;
  bool Saw(const Bytes& aFrame) const;

 private:
  mutable std::mutex mLock;
  std::vector<Seen> mFrames;
  std::string mLetGo;
  std::vector<std::string> mAddresses;
};

// The two namespaces and the veth pair between them (MTU 9000), both ends up and running. Skip() says
// why the machine cannot run the tests (not root, no nftables hooks for interfaces).
class PacketLab {
 public:
  PacketLab();
  const std::string& Skip() const { return mSkip; }
  const std::string& Error() const { return mError; }
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mPeer;
  // Runs aBody in the host's (or peer's) namespace on a thread pinned to one CPU: frames it sends one
  // after the other are then received in that order, which lets a later frame prove that an earlier
  // one's effects are over.
  void InHost(const std::function<void()>& aBody) { Pinned(mHost, aBody); }
  void InPeer(const std::function<void()>& aBody) { Pinned(mPeer, aBody); }
  std::unique_ptr<qvp::nic::PacketPort> Open(const qvp::nic::PortSettings& aSettings, Recorder& aUser,
                                             std::string& aError, std::string* aNotice = nullptr);
  // The nftables tables of the host's namespace, as listed.
  std::string Tables();

 private:
  static void Pinned(qvtest::NetNamespace& aNamespace, const std::function<void()>& aBody);
  std::string mSkip;
  std::string mError;
};

}  // namespace nictest
