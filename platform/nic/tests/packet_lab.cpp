// The packet port tests' lab: namespaces, frames, raw sockets and the recording user.
#include "packet_lab.h"

#include <nftables/libnftables.h>
#include <sched.h>

#include <algorithm>

namespace nictest {

// The payload follows from the seed alone, so equal arguments give equal bytes and a test can
// recognise its frame by comparing it whole. Sizes below 14 become a bare Ethernet header.
Bytes EthernetFrame(const uint8_t aTo[6], const uint8_t aFrom[6], uint16_t aType, size_t aSize,
                    uint32_t aSeed) {
  Bytes lFrame(std::max<size_t>(aSize, ETH_HLEN));
  memcpy(lFrame.data(), aTo, 6);
  memcpy(lFrame.data() + 6, aFrom, 6);
  lFrame[12] = uint8_t(aType >> 8);
  lFrame[13] = uint8_t(aType);
  uint32_t lValue = aSeed * 2654435761u + 1;
  for (size_t i = ETH_HLEN; i < lFrame.size(); ++i) {
    lValue = lValue * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after a short period.
    lFrame[i] = uint8_t(lValue >> 16);
  }
  return lFrame;
}

namespace {

// Network byte order: 0x0800 is stored as 08 00.
void Put16(Bytes& aFrame, size_t aAt, uint16_t aValue) {
  aFrame[aAt] = uint8_t(aValue >> 8);
  aFrame[aAt + 1] = uint8_t(aValue);
}

void PutAddress(Bytes& aFrame, size_t aAt, const char* aText) {
  // inet_pton already delivers network byte order, so the four bytes are copied unswapped.
  in_addr lAddress = {};
  inet_pton(AF_INET, aText, &lAddress);
  memcpy(aFrame.data() + aAt, &lAddress, 4);
}

}  // namespace

// The headers are written over seeded bytes, so fields that should be zero must be set too. The
// minimum of 42 is 14 + 20 + 8, room for the UDP header. For other protocols the ports are ignored
// and the bytes after the IP header stay seeded.
Bytes IPv4Frame(uint8_t aProtocol, uint16_t aSourcePort, uint16_t aDestinationPort, size_t aSize,
                uint32_t aSeed, const uint8_t aTo[6], const uint8_t aFrom[6]) {
  Bytes lFrame = EthernetFrame(aTo, aFrom, ETH_P_IP, std::max<size_t>(aSize, 42), aSeed);
  size_t lIP = ETH_HLEN;
  // The IP length leaves out the Ethernet header: a 60-byte frame has 46.
  size_t lTotal = lFrame.size() - lIP;
  lFrame[lIP] = 0x45;
  lFrame[lIP + 1] = 0;
  Put16(lFrame, lIP + 2, uint16_t(lTotal));
  Put16(lFrame, lIP + 4, uint16_t(aSeed));
  Put16(lFrame, lIP + 6, 0x4000);  // don't fragment
  lFrame[lIP + 8] = 64;
  lFrame[lIP + 9] = aProtocol;
  // The checksum field has to be zero while the header is summed.
  Put16(lFrame, lIP + 10, 0);
  PutAddress(lFrame, lIP + 12, PEER_IP);
  PutAddress(lFrame, lIP + 16, HOST_IP);
  // Adds ten 16-bit words and folds the carries back in until none is left: 0x2FFFE becomes
  // 0x10000, then 1, and the complement 0xFFFE is stored.
  uint32_t lSum = 0;
  for (size_t i = 0; i < 20; i += 2) lSum += uint32_t(lFrame[lIP + i] << 8 | lFrame[lIP + i + 1]);
  while (lSum >> 16) lSum = (lSum & 0xFFFF) + (lSum >> 16);
  Put16(lFrame, lIP + 10, uint16_t(~lSum));
  if (aProtocol == IPPROTO_UDP) {
    size_t lUDP = lIP + 20;
    Put16(lFrame, lUDP, aSourcePort);
    Put16(lFrame, lUDP + 2, aDestinationPort);
    // The UDP length includes its own 8-byte header: 26 in a 60-byte frame.
    Put16(lFrame, lUDP + 4, uint16_t(lTotal - 20));
    Put16(lFrame, lUDP + 6, 0);  // no checksum
  }
  return lFrame;
}

Bytes ARPRequest(const char* aTarget) {
  Bytes lFrame = EthernetFrame(BROADCAST_MAC, PEER_MAC, ETH_P_ARP, 60, 0);
  // Clears the seeded payload, which leaves the target's hardware address zero, as it is not yet
  // known, and the padding after the 28 ARP bytes as well.
  std::fill(lFrame.begin() + ETH_HLEN, lFrame.end(), 0);
  size_t lAt = ETH_HLEN;
  Put16(lFrame, lAt, 1);  // Ethernet
  Put16(lFrame, lAt + 2, ETH_P_IP);
  lFrame[lAt + 4] = 6;
  lFrame[lAt + 5] = 4;
  Put16(lFrame, lAt + 6, 1);  // request
  memcpy(lFrame.data() + lAt + 8, PEER_MAC, 6);
  PutAddress(lFrame, lAt + 14, PEER_IP);
  PutAddress(lFrame, lAt + 24, aTarget);
  return lFrame;
}

// 42 bytes are the Ethernet header and a whole ARP packet; the operation sits at 14 + 6, and 2
// means reply.
bool IsARPReply(const Bytes& aFrame) {
  return aFrame.size() >= 42 && aFrame[12] == 0x08 && aFrame[13] == 0x06 && aFrame[20] == 0 &&
         aFrame[21] == 2;
}

// The name is looked up in the calling thread's network namespace, so build this inside the
// namespace that has the interface. After a failure mSocket is -1.
RawLink::RawLink(const char* aInterface) {
  mSocket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (mSocket < 0) return;
  sockaddr_ll lAddress = {};
  lAddress.sll_family = AF_PACKET;
  lAddress.sll_protocol = htons(ETH_P_ALL);
  lAddress.sll_ifindex = int(if_nametoindex(aInterface));
  if (bind(mSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0) {
    close(mSocket);
    mSocket = -1;
  }
}

RawLink::~RawLink() {
  if (mSocket >= 0) close(mSocket);
}

// Without aMustPass the result is ignored, for frames the kernel may refuse.
void RawLink::Send(const Bytes& aFrame, bool aMustPass) {
  ssize_t lSent = send(mSocket, aFrame.data(), aFrame.size(), 0);
  if (aMustPass) {
    EXPECT_EQ(lSent, ssize_t(aFrame.size())) << strerror(errno);
  }
}

// Returns an empty frame when nothing comes. The 10 seconds start anew after each skipped frame.
Bytes RawLink::Receive(bool aWait) {
  Bytes lFrame(16384);
  for (;;) {
    pollfd lWait = {mSocket, POLLIN, 0};
    if (poll(&lWait, 1, aWait ? 10000 : 0) <= 0) return {};
    sockaddr_ll lFrom = {};
    socklen_t lSize = sizeof(lFrom);
    ssize_t lLength =
        recvfrom(mSocket, lFrame.data(), lFrame.size(), 0, reinterpret_cast<sockaddr*>(&lFrom), &lSize);
    if (lLength < ETH_HLEN) return {};
    bool lIPv6 = lFrame[12] == 0x86 && lFrame[13] == 0xDD;
    // Skips the frames sent from this side, which a packet socket also sees, and the IPv6 traffic
    // the system produces by itself.
    if (lFrom.sll_pkttype == PACKET_OUTGOING || lIPv6) continue;
    lFrame.resize(size_t(lLength));
    return lFrame;
  }
}

qvp::nic::FrameUse Recorder::OnFrame(const qvp::nic::Frame& aFrame) {
  std::lock_guard<std::mutex> lGuard(mLock);
  // Copies the bytes, because answering Taken hands the frame's memory back to the port. The lock
  // is needed as the port's thread calls this while the test reads.
  mFrames.push_back({Bytes(aFrame.mData, aFrame.mData + aFrame.mCaptured), aFrame.mLength, aFrame.mOutgoing});
  return qvp::nic::FrameUse::Taken;
}

void Recorder::OnLetGo(const std::string& aReason) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mLetGo = aReason;
}

void Recorder::OnInterfaceChange(const qvp::nic::InterfaceInfo& aInfo) {
  std::lock_guard<std::mutex> lGuard(mLock);
  // Each report replaces the previous list, so a removed address disappears.
  mAddresses.clear();
  for (const in_addr& lAddress : aInfo.mIPv4) {
    char lText[INET_ADDRSTRLEN] = {};
    mAddresses.push_back(inet_ntop(AF_INET, &lAddress, lText, sizeof(lText)));
  }
}

std::vector<std::string> Recorder::Addresses() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mAddresses;
}

std::vector<Recorder::Seen> Recorder::Frames() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mFrames;
}

std::string Recorder::LetGo() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mLetGo;
}

bool Recorder::Saw(const Bytes& aFrame) const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return std::any_of(mFrames.begin(), mFrames.end(),
                     [&](const Seen& aSeen) { return aSeen.mBytes == aFrame; });
}

bool Recorder::WaitFor(const Bytes& aFrame) const {
  // Saw takes the lock anew for each try, so the port's thread can record frames in between.
  return qvtest::Eventually([&] { return Saw(aFrame); });
}

// Two outcomes are kept apart: mSkip says that the environment cannot run these tests, mError that
// building the lab failed.
PacketLab::PacketLab() {
  if (geteuid() != 0) {
    mSkip = "needs root for network namespaces, packet sockets and nftables";
    return;
  }
  if (!mHost.Valid() || !mPeer.Valid()) {
    mSkip = mHost.Valid() ? mPeer.Error() : mHost.Error();
    return;
  }
  mHost.Run([&] {
    mError = qvtest::AddVethPair("qv0", HOST_MAC, "peer0", PEER_MAC, mPeer);
    if (mError.empty()) mError = qvtest::BringUp("qv0", 9000);
  });
  if (mError.empty())
    mPeer.Run([&] {
      mError = qvtest::BringUp("peer0", 9000);
      if (mError.empty()) mError = qvtest::WaitUntilRunning("peer0");
    });
  // A veth end has a carrier only when its peer is up too, so qv0 can be checked only after peer0
  // was brought up.
  if (mError.empty()) mHost.Run([&] { mError = qvtest::WaitUntilRunning("qv0"); });
  if (!mError.empty()) return;
  // The port needs tables of the interface family with hooks on both directions (Linux 5.16 on).
  mHost.Run([&] {
    nft_ctx* lContext = nft_ctx_new(NFT_CTX_DEFAULT);
    nft_ctx_buffer_error(lContext);
    // The table is an owned one, so freeing the context removes the probe again.
    if (nft_run_cmd_from_buffer(lContext,
                                "add table netdev qv_probe { flags owner; }\n"
                                "add chain netdev qv_probe out { type filter hook egress device "
                                "\"qv0\" priority 0; }\n") != 0) {
      // The text belongs to the context, so it is copied before the context is freed.
      mSkip =
          std::string("no nftables egress hook for interfaces here: ") + nft_ctx_get_error_buffer(lContext);
    }
    nft_ctx_free(lContext);
  });
}

std::unique_ptr<qvp::nic::PacketPort> PacketLab::Open(const qvp::nic::PortSettings& aSettings,
                                                      Recorder& aUser, std::string& aError,
                                                      std::string* aNotice) {
  std::unique_ptr<qvp::nic::PacketPort> lPort;
  // Sockets belong to the namespace they are created in, so the port keeps working on the host
  // side when used from outside Run.
  mHost.Run([&] { lPort = qvp::nic::PacketPort::Open(aSettings, aUser, aError, aNotice); });
  return lPort;
}

std::string PacketLab::Tables() {
  std::string lTables;
  mHost.Run([&] {
    nft_ctx* lContext = nft_ctx_new(NFT_CTX_DEFAULT);
    nft_ctx_buffer_output(lContext);
    nft_run_cmd_from_buffer(lContext, "list tables\n");
    // Copied into the string before the context, which owns the buffer, is freed.
    lTables = nft_ctx_get_output_buffer(lContext);
    nft_ctx_free(lContext);
  });
  return lTables;
}

// Fixes the thread to the CPU it is on; threads started in aBody inherit that.
void PacketLab::Pinned(qvtest::NetNamespace& aNamespace, const std::function<void()>& aBody) {
  aNamespace.Run([&] {
    cpu_set_t lSet;
    CPU_ZERO(&lSet);
    CPU_SET(sched_getcpu(), &lSet);
    EXPECT_EQ(sched_setaffinity(0, sizeof(lSet), &lSet), 0) << strerror(errno);
    aBody();
  });
}

}  // namespace nictest
