// The packet port: socket, ring, filter, sends, interface watch, and the rules that keep the system
// off an owned interface or away from single flows of a watched one.
#include "qvp/nic/packet_port.h"

#include <linux/capability.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "nft_rules.h"
#include "packet_filter.h"

namespace qvp::nic {

namespace {

// Whether the calling thread holds the capability now (capabilities belong to threads).
bool HasCapability(int aCapability) {
  // Version 3 spreads the capabilities over two 32-bit words, hence the two data entries; the pid
  // of 0 in the header means the calling thread.
  __user_cap_header_struct lHeader = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct lData[2] = {};
  if (syscall(SYS_capget, &lHeader, lData) != 0) return false;
  // The number picks word and bit: CAP_NET_ADMIN is 12, so word 0, bit 12; a capability from 32 on
  // lies in the second word.
  return (lData[aCapability / 32].effective & (1u << (aCapability % 32))) != 0;
}

// Reads errno, so call it directly after the failed call, before another one can overwrite the
// reason.
std::string Failure(const std::string& aInterface, const char* aWhat) {
  return aInterface + ": " + aWhat + ": " + strerror(errno);
}

// The smallest power of two not below the value: 12288 gives 16384, 4096 stays 4096, and 0 gives
// 1.
size_t RoundUpToPowerOfTwo(size_t aValue) {
  size_t lResult = 1;
  while (lResult < aValue) lResult <<= 1;
  return lResult;
}

// Twelve digits, five colons and the terminator make the 18 bytes. The text goes into error
// messages and also into the nftables match of DropUDPSource, so its form has to stay one nft can
// parse.
std::string MACText(const uint8_t aMAC[6]) {
  char lText[18];
  snprintf(lText, sizeof(lText), "%02x:%02x:%02x:%02x:%02x:%02x", aMAC[0], aMAC[1], aMAC[2], aMAC[3], aMAC[4],
           aMAC[5]);
  return lText;
}

}  // namespace

// State shared by the user's threads and the port's own thread. Open fills it on the caller's
// thread and starts mThread last; from then on the thread runs the ring, the interface watch and
// the user's callbacks until the destructor joins it.
class PacketPort::Impl {
 public:
  Impl(const PortSettings& aSettings, PacketPortUser& aUser) : mSettings(aSettings), mUser(aUser) {}
  ~Impl();

  std::string Open(std::string* aNotice);
  void Run();
  uint8_t* Slot(size_t aIndex) const;  // owning: a ring slot
  bool PreviousSlotKept() const;       // owning

  PortSettings mSettings;
  // Held by reference and called from mThread, so the user has to outlive the port.
  PacketPortUser& mUser;
  InterfaceWatch mWatch;
  // Locks: mLock guards mInterface and mGroups and is held with no other; mRulesLock guards
  // mRuleHandles and is taken before the rules' own session lock.
  mutable std::mutex mLock;
  InterfaceInfo mInterface;
  int mIndex = 0;  // the interface's, fixed at the open
  // One entry per join, so a group joined twice is listed twice.
  std::vector<std::array<uint8_t, 6>> mGroups;
  // Atomic because the port's thread clears it in LetGo while other threads ask Owning.
  std::atomic<bool> mOwning = false;
  // Once true it stays true. A false mOwning cannot stand in for it, since a watching port has
  // that too.
  std::atomic<bool> mLetGo = false;
  int mOwnerLock = -1;
  std::unique_ptr<NftSession> mOwnTable;
  // Null on an owning port and on a watching port without CAP_NET_ADMIN; AddRule and RemoveRule
  // then answer with an error.
  std::shared_ptr<WatchRules> mRules;
  // The rules this port added and has not removed: RemoveRule accepts no other handles, and the
  // destructor removes what is left.
  std::set<uint64_t> mRuleHandles;
  std::mutex mRulesLock;
  int mSocket = -1;
  uint8_t* mRing = nullptr;
  size_t mRingSize = 0;
  size_t mFrameSize = 0;       // owning: one slot
  size_t mFramesPerBlock = 0;  // owning
  size_t mBlockSize = 0;
  size_t mSlots = 0;  // owning: slots, watching: blocks
  // The slot or block to look at next. Once the thread runs, it alone uses this, so there is no
  // lock.
  size_t mNext = 0;
  // Written by the destructor to end Run.
  int mStop = -1;
  int mKick = -1;  // Wake's
  std::thread mThread;

 private:
  std::string TakeLock();
  std::string MakeSocket();
  std::string MakeRing();
  size_t DrainSlots(bool& aRefused);
  size_t DrainBlocks();
  FrameUse Deliver(const Frame& aFrame);
  bool Wanted(const Frame& aFrame);
  void Recheck();
  void LetGo(const std::string& aReason);
};

std::string PacketPort::Impl::TakeLock() {
  // An abstract socket of the namespace, named after the interface: the kernel frees the name when
  // the process ends, however it ends.
  mOwnerLock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mOwnerLock < 0) return Failure(mSettings.mInterface, "lock socket");
  sockaddr_un lAddress = {};
  lAddress.sun_family = AF_UNIX;
  std::string lName = "qv-packet-port-owner:" + mSettings.mInterface;
  // The first byte of sun_path stays 0, which is what makes the name abstract, so the text starts
  // at index 1.
  memcpy(lAddress.sun_path + 1, lName.data(), std::min(lName.size(), sizeof(lAddress.sun_path) - 1));
  // Every byte within the length counts in an abstract name, so the length ends right after the
  // text. For eth0 the text has 25 bytes, and the length is 2 for the family, 1 for the zero byte
  // and 25, together 28.
  socklen_t lLength =
      socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::min(lName.size(), sizeof(lAddress.sun_path) - 1));
  if (bind(mOwnerLock, reinterpret_cast<sockaddr*>(&lAddress), lLength) == 0) return "";
  // The message is built before the close, which could change errno.
  std::string lError = errno == EADDRINUSE ? mSettings.mInterface + ": another port owns it"
                                           : Failure(mSettings.mInterface, "lock");
  close(mOwnerLock);
  mOwnerLock = -1;
  return lError;
}

std::string PacketPort::Impl::MakeSocket() {
  const std::string& lName = mSettings.mInterface;
  bool lOwning = mSettings.mForm == PortForm::Owning;
  // Protocol 0 until the filter and the ring are in place: nothing arrives before them.
  mSocket = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (mSocket < 0) return Failure(lName, "packet socket");
  // A watching port starts out learning; SetLearning swaps the filter later.
  std::vector<sock_filter> lCode = lOwning ? OwningFilter() : WatchingFilter(true);
  // The program only points into lCode, which therefore has to live until setsockopt has returned
  // and the kernel has its own copy.
  sock_fprog lProgram = {uint16_t(lCode.size()), lCode.data()};
  if (setsockopt(mSocket, SOL_SOCKET, SO_ATTACH_FILTER, &lProgram, sizeof(lProgram)) != 0)
    return Failure(lName, "socket filter");
  int lOn = 1;
  if (lOwning && setsockopt(mSocket, SOL_PACKET, PACKET_IGNORE_OUTGOING, &lOn, sizeof(lOn)) != 0)
    return Failure(lName, "ignoring sent frames");
  // Without CAP_NET_ADMIN a watching port goes on with unmarked sends instead of failing. An
  // owning port has been turned away in Open by then, and TakeInterface is given the same mark.
  if (HasCapability(CAP_NET_ADMIN) &&
      setsockopt(mSocket, SOL_SOCKET, SO_MARK, &mSettings.mMark, sizeof(mSettings.mMark)) != 0)
    return Failure(lName, "send mark");
  std::string lError = MakeRing();
  if (!lError.empty()) return lError;
  // Binding with a protocol is what starts reception, so it follows the filter and the ring.
  // ETH_P_ALL is needed to see sent frames as well, which a learning port wants.
  sockaddr_ll lAddress = {};
  lAddress.sll_family = AF_PACKET;
  lAddress.sll_protocol = htons(ETH_P_ALL);
  lAddress.sll_ifindex = mIndex;
  if (bind(mSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0)
    return Failure(lName, "binding the packet socket");
  return "";
}

// The two forms use different rings. Owning has version 2 with separate slots, so that a single
// frame can be kept and given back by its number; watching has version 3, where frames come and go
// by the block. The version must be set before the ring is requested.
std::string PacketPort::Impl::MakeRing() {
  const std::string& lName = mSettings.mInterface;
  size_t lPage = size_t(sysconf(_SC_PAGESIZE));
  if (mSettings.mForm == PortForm::Owning) {
    int lVersion = TPACKET_V2;
    if (setsockopt(mSocket, SOL_PACKET, PACKET_VERSION, &lVersion, sizeof(lVersion)) != 0)
      return Failure(lName, "ring version");
    // A slot holds the ring's header, room to align the network header, and the frame: the kernel
    // puts the frame 16 bytes past the aligned header, less the Ethernet header.
    size_t lFrameOffset = TPACKET_ALIGN(TPACKET2_HDRLEN + 16) - ETH_HLEN;
    // The offset is 66: 52 bytes of headers plus 16 are aligned to 80, less 14. A slot size of
    // 1514 then needs 1580 bytes, aligned to 1584.
    mFrameSize = TPACKET_ALIGN(lFrameOffset + std::max(mSettings.mSlotSize, 64u));
    // The kernel takes only blocks that are whole pages, which a power of two no smaller than a
    // page is. Slots of 1584 bytes ask for 12672, so the block gets 16384 and holds 10 of them.
    mBlockSize = RoundUpToPowerOfTwo(std::max(mFrameSize * 8, lPage));
    mFramesPerBlock = mBlockSize / mFrameSize;
    // Rounds up to whole blocks, because the kernel insists that the frame count equals blocks
    // times frames per block. With 10 per block, 256 wanted slots become 26 blocks and 260 slots.
    size_t lBlocks = (std::max(mSettings.mSlotCount, 1u) + mFramesPerBlock - 1) / mFramesPerBlock;
    mSlots = lBlocks * mFramesPerBlock;
    tpacket_req lRequest = {unsigned(mBlockSize), unsigned(lBlocks), unsigned(mFrameSize), unsigned(mSlots)};
    if (setsockopt(mSocket, SOL_PACKET, PACKET_RX_RING, &lRequest, sizeof(lRequest)) != 0)
      return Failure(lName, "receive ring");
    mRingSize = mBlockSize * lBlocks;
  } else {
    int lVersion = TPACKET_V3;
    if (setsockopt(mSocket, SOL_PACKET, PACKET_VERSION, &lVersion, sizeof(lVersion)) != 0)
      return Failure(lName, "ring version");
    // Every block holds at least a few frames of the largest MTU, jumbo frames included.
    mBlockSize =
        RoundUpToPowerOfTwo(std::max<size_t>({mSettings.mBlockSize, lPage, 4 * (mInterface.mMTU + 128)}));
    // At least two blocks, so the kernel can fill one while the port reads the other.
    mSlots = std::max(mSettings.mBlockCount, 2u);
    tpacket_req3 lRequest = {};
    lRequest.tp_block_size = unsigned(mBlockSize);
    lRequest.tp_block_nr = unsigned(mSlots);
    // Version 3 packs frames of varying length into a block, so 2048 does not limit a frame; it
    // only has to agree with the frame count below. Blocks of 65536 bytes count 32 frames each.
    lRequest.tp_frame_size = 2048;
    lRequest.tp_frame_nr = unsigned(mBlockSize / 2048 * mSlots);
    // A block that is not full is handed over after this time, which bounds the delay on a quiet
    // link. Zero would leave the choice to the kernel, hence the minimum of 1.
    lRequest.tp_retire_blk_tov = std::max(mSettings.mBlockTimeoutMs, 1u);
    if (setsockopt(mSocket, SOL_PACKET, PACKET_RX_RING, &lRequest, sizeof(lRequest)) != 0)
      return Failure(lName, "receive ring");
    mRingSize = mBlockSize * mSlots;
  }
  void* lRing = mmap(nullptr, mRingSize, PROT_READ | PROT_WRITE, MAP_SHARED, mSocket, 0);
  if (lRing == MAP_FAILED) return Failure(lName, "mapping the ring");
  mRing = static_cast<uint8_t*>(lRing);
  return "";
}

// Returns an empty string on success. On an error it simply returns: what was opened so far stays
// in the members, and the destructor gives it back.
std::string PacketPort::Impl::Open(std::string* aNotice) {
  const std::string& lName = mSettings.mInterface;
  bool lOwning = mSettings.mForm == PortForm::Owning;
  if (!HasCapability(CAP_NET_RAW)) return lName + ": no packet port without CAP_NET_RAW";
  // The system would see the devices' traffic and could answer or forward it.
  if (lOwning && !HasCapability(CAP_NET_ADMIN))
    return lName + ": cannot be taken from the system without CAP_NET_ADMIN";
  if (!mWatch.Error().empty()) return lName + ": " + mWatch.Error();
  std::string lError = ReadInterface(lName, mInterface);
  // The name is put in front only if the message does not already begin with it.
  if (!lError.empty()) return lError.rfind(lName + ":", 0) == 0 ? lError : lName + ": " + lError;
  mIndex = mInterface.mIndex;
  if (lOwning) {
    // The lock comes before the socket and the table, so a second port on the interface fails
    // without having touched either.
    lError = OwnershipRefusal(mInterface);
    if (lError.empty()) lError = TakeLock();
    if (!lError.empty()) return lError;
  } else if (!mInterface.mEthernet) {
    return lName + ": not an Ethernet interface";
  }
  lError = MakeSocket();
  if (!lError.empty()) return lError;
  if (lOwning) {
    // The packet socket is already bound here, so a failure to set it up cannot come after the
    // system has lost the interface.
    mOwnTable = std::make_unique<NftSession>();
    lError = TakeInterface(*mOwnTable, mInterface, mSettings.mMark);
    if (!lError.empty()) return lError;
    mOwning = true;
  } else if (HasCapability(CAP_NET_ADMIN)) {
    mRules = WatchRules::ForThisNamespace(lError);
    if (mRules) lError = mRules->AddChain(mInterface);
    if (!lError.empty()) return lName + ": drop rules: " + lError;
  } else if (aNotice != nullptr) {
    *aNotice = lName +
               ": without CAP_NET_ADMIN there are no drop rules: the system also sees the frames "
               "this port takes";
  }
  mStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mStop < 0) return Failure(lName, "stop event");
  mKick = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mKick < 0) return Failure(lName, "wake event");
  // Started last, since Run uses the ring, the watch and both events without checking them, and no
  // error return may follow it.
  mThread = std::thread([this] { Run(); });
  // A change between the first read and the watch's start is not lost: the watch was open before.
  return "";
}

// Also cleans up after an Open that failed halfway, hence the checks. The thread is joined before
// anything it uses goes away. The destructor must not run inside one of the user's callbacks,
// because the thread cannot join itself.
PacketPort::Impl::~Impl() {
  if (mThread.joinable()) {
    uint64_t lOne = 1;
    if (write(mStop, &lOne, sizeof(lOne)) < 0) {
    }
    mThread.join();
  }
  if (mRules) {
    std::lock_guard<std::mutex> lGuard(mRulesLock);
    for (uint64_t lHandle : mRuleHandles) mRules->RemoveRule(mIndex, lHandle);
    mRules->RemoveChain(mIndex);
  }
  // The table goes before the owner lock, so the next port to get the lock does not meet this
  // one's table. After LetGo both are already gone and these steps do nothing.
  mOwnTable.reset();
  if (mRing != nullptr) munmap(mRing, mRingSize);
  if (mSocket >= 0) close(mSocket);
  if (mOwnerLock >= 0) close(mOwnerLock);
  if (mStop >= 0) close(mStop);
  if (mKick >= 0) close(mKick);
}

// Each round drains the ring, tells the user the pass is over, works out how long to wait, and
// waits. The first drain precedes any waiting and picks up what arrived since the bind.
void PacketPort::Impl::Run() {
  pollfd lWaits[4] = {
      {mSocket, POLLIN, 0}, {mWatch.Handle(), POLLIN, 0}, {mStop, POLLIN, 0}, {mKick, POLLIN, 0}};
  std::chrono::nanoseconds lHold{0};
  bool lKicked = false;
  bool lRefused = false;
  for (;;) {
    size_t lCount = mSettings.mForm == PortForm::Owning ? DrainSlots(lRefused) : DrainBlocks();
    // The user is also called after a hold or a Wake that brought no frame, so it can finish what
    // it held back. Its answer is the next hold; zero means none.
    if (lCount > 0 || lHold.count() > 0 || lKicked) lHold = mUser.OnPassDone();
    // The socket reads as ready while the slot before the kernel's next one is not the kernel's: with
    // that frame kept, the thread looks again after the user's pause instead of spinning on the socket
    // (the frames carry their age).
    if (lHold.count() == 0 && !lRefused && mSettings.mForm == PortForm::Owning && PreviousSlotKept())
      lHold = mUser.KeptPause();
    // Only an empty ring makes the thread wait, unless the user holds the frames or has no room for
    // the next: then the socket is left out of the wait, which ends with the hold or at Wake.
    lWaits[0].fd = lHold.count() > 0 || lRefused ? -1 : mSocket;
    // A hold of 1.5 ms becomes 0 s and 1500000 ns. Without a hold the wait has no time limit;
    // ppoll skips an entry whose descriptor is -1.
    const timespec lTimeout = {time_t(lHold.count() / 1000000000), long(lHold.count() % 1000000000)};
    if (ppoll(lWaits, 4, lHold.count() > 0 ? &lTimeout : nullptr, nullptr) < 0 && errno != EINTR) break;
    if (lWaits[2].revents != 0) break;
    if (lWaits[1].revents != 0 && mWatch.Drain()) Recheck();
    uint64_t lValue;
    // The read resets the counter, so several Wakes before it make one extra pass.
    lKicked = lWaits[3].revents != 0 && read(mKick, &lValue, sizeof(lValue)) == sizeof(lValue);
  }
}

size_t PacketPort::Impl::DrainSlots(bool& aRefused) {
  size_t lCount = 0;
  aRefused = false;
  // The kernel stamps each frame with the system's time as it takes it.
  timespec lNow = {};
  // Read once per pass, so a frame that arrives during the pass can carry a later stamp than this;
  // its negative age is passed on as 0.
  clock_gettime(CLOCK_REALTIME, &lNow);
  const int64_t lNowNs = int64_t(lNow.tv_sec) * 1000000000 + lNow.tv_nsec;
  for (;;) {
    uint8_t* lSlot = Slot(mNext);
    tpacket2_hdr* lHeader = reinterpret_cast<tpacket2_hdr*>(lSlot);
    // The acquire load keeps the reads of header and frame behind the status. On return mNext
    // stays put, and the next pass resumes at this slot.
    if ((__atomic_load_n(&lHeader->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0) return lCount;
    const sockaddr_ll* lLink =
        reinterpret_cast<const sockaddr_ll*>(lSlot + TPACKET_ALIGN(sizeof(tpacket2_hdr)));
    const int64_t lAge = lNowNs - (int64_t(lHeader->tp_sec) * 1000000000 + lHeader->tp_nsec);
    // The frame points into the ring and is not a copy. The captured length falls short of the
    // length on the wire when the frame did not fit its slot. The slot number is what the user
    // hands to Release for a kept frame.
    const FrameUse lUse = Deliver({lSlot + lHeader->tp_mac, lHeader->tp_snaplen, lHeader->tp_len,
                                   lLink->sll_pkttype == PACKET_OUTGOING, uint32_t(mNext),
                                   uint64_t(std::max<int64_t>(lAge, 0))});
    // mNext does not advance, so the same frame is offered again on the next pass.
    if (lUse == FrameUse::NoRoom) {
      aRefused = true;  // the slot stays the port's until the user has room
      return lCount;
    }
    // Each slot goes back on its own, so the kernel never waits for a pass to end; a kept one when
    // the user is done with it.
    if (lUse == FrameUse::Taken) __atomic_store_n(&lHeader->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    mNext = (mNext + 1) % mSlots;
    ++lCount;
  }
}

// A block returns to the kernel whole, once its last frame has been delivered. What the user
// answers plays no part here, so a frame's bytes are valid only during OnFrame.
size_t PacketPort::Impl::DrainBlocks() {
  size_t lCount = 0;
  for (;;) {
    uint8_t* lBlock = mRing + mNext * mBlockSize;
    tpacket_block_desc* lDescriptor = reinterpret_cast<tpacket_block_desc*>(lBlock);
    if ((__atomic_load_n(&lDescriptor->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0)
      return lCount;
    uint8_t* lAt = lBlock + lDescriptor->hdr.bh1.offset_to_first_pkt;
    // The packet count ends the walk, not the offset: the last frame's next offset is 0.
    for (uint32_t i = 0; i < lDescriptor->hdr.bh1.num_pkts; ++i) {
      tpacket3_hdr* lHeader = reinterpret_cast<tpacket3_hdr*>(lAt);
      const sockaddr_ll* lLink =
          reinterpret_cast<const sockaddr_ll*>(lAt + TPACKET_ALIGN(sizeof(tpacket3_hdr)));
      Deliver({lAt + lHeader->tp_mac, lHeader->tp_snaplen, lHeader->tp_len,
               lLink->sll_pkttype == PACKET_OUTGOING});
      lAt += lHeader->tp_next_offset;
      ++lCount;
    }
    __atomic_store_n(&lDescriptor->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    mNext = (mNext + 1) % mSlots;
  }
}

// The lowest bit of the first destination byte marks a group address: 01:00:5e:00:00:01 is looked
// up in mGroups, 02:00:00:00:00:01 passes at once. After LetGo the socket still receives, and
// those frames are turned away here.
bool PacketPort::Impl::Wanted(const Frame& aFrame) {
  if (mSettings.mForm != PortForm::Owning) return true;
  if (mLetGo) return false;
  // The adapter's multicast filter: only groups the user joined (broadcasts are no group).
  if (aFrame.mCaptured < 6 || (aFrame.mData[0] & 1) == 0) return true;
  static const uint8_t BROADCAST[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (memcmp(aFrame.mData, BROADCAST, 6) == 0) return true;
  std::lock_guard<std::mutex> lGuard(mLock);
  for (const auto& lGroup : mGroups) {
    if (memcmp(lGroup.data(), aFrame.mData, 6) == 0) return true;
  }
  return false;
}

// An unwanted frame counts as Taken, so its slot goes straight back. Wanted has released mLock by
// the time OnFrame runs, so the user may join or leave groups from there.
FrameUse PacketPort::Impl::Deliver(const Frame& aFrame) {
  return Wanted(aFrame) ? mUser.OnFrame(aFrame) : FrameUse::Taken;
}

bool PacketPort::Impl::PreviousSlotKept() const {
  // Adding mSlots before subtracting keeps the unsigned index from wrapping: at mNext 0 of 260
  // slots this looks at 259.
  const tpacket2_hdr* lHeader = reinterpret_cast<const tpacket2_hdr*>(Slot((mNext + mSlots - 1) % mSlots));
  return __atomic_load_n(&lHeader->tp_status, __ATOMIC_ACQUIRE) != TP_STATUS_KERNEL;
}

// Slots do not cross blocks, and the end of a block can be unused, so the index alone times the
// slot size would be wrong. With 10 slots of 1584 bytes in 16384, slot 23 is block 2, place 3:
// 32768 + 4752 = 37520.
uint8_t* PacketPort::Impl::Slot(size_t aIndex) const {
  return mRing + (aIndex / mFramesPerBlock) * mBlockSize + (aIndex % mFramesPerBlock) * mFrameSize;
}

void PacketPort::Impl::Recheck() {
  InterfaceInfo lInfo;
  std::string lError = ReadInterface(mSettings.mInterface, lInfo);
  // An interface that cannot be read ends ownership; a watching port keeps the last known state
  // and carries on.
  if (!lError.empty()) {
    if (mOwning) LetGo(lError);
    return;
  }
  {
    // Released before the callback, so the user can call Interface from OnInterfaceChange without
    // a deadlock.
    std::lock_guard<std::mutex> lGuard(mLock);
    mInterface = lInfo;
  }
  mUser.OnInterfaceChange(lInfo);
  if (mOwning) {
    // The conditions checked at the open have to hold for as long as the port owns the interface.
    std::string lRefusal = OwnershipRefusal(lInfo);
    if (!lRefusal.empty()) LetGo(lRefusal);
  }
}

// Runs on the port's thread, at most once, as mOwning is cleared here. The flag is set first, so
// sends begun from then on are refused. Socket and ring stay until the destructor, so slots the
// user still keeps remain readable. The user hears of it last, when table and lock are gone.
void PacketPort::Impl::LetGo(const std::string& aReason) {
  mLetGo = true;
  mOwning = false;
  // Freeing the context closes its netlink socket, and the kernel deletes the owned table with it.
  mOwnTable.reset();
  close(mOwnerLock);
  mOwnerLock = -1;
  mUser.OnLetGo(aReason);
}

PacketPort::PacketPort(std::unique_ptr<Impl> aImpl) : mImpl(std::move(aImpl)) {}
PacketPort::~PacketPort() = default;

std::unique_ptr<PacketPort> PacketPort::Open(const PortSettings& aSettings, PacketPortUser& aUser,
                                             std::string& aError, std::string* aNotice) {
  auto lImpl = std::make_unique<Impl>(aSettings, aUser);
  // If this fails, lImpl is destroyed on return and gives back whatever had been opened.
  aError = lImpl->Open(aNotice);
  if (!aError.empty()) return nullptr;
  return std::unique_ptr<PacketPort>(new PacketPort(std::move(lImpl)));
}

// Returns a copy taken under the lock, since the port's thread can replace the original at any
// moment.
InterfaceInfo PacketPort::Interface() const {
  std::lock_guard<std::mutex> lGuard(mImpl->mLock);
  return mImpl->mInterface;
}

bool PacketPort::Owning() const { return mImpl->mOwning; }

// For frames the user answered as kept, once it has finished reading them: the release store puts
// those reads before the kernel's reuse of the slot. On a watching port, or with a number past the
// ring, nothing happens.
void PacketPort::Release(uint32_t aSlot) {
  if (mImpl->mSettings.mForm != PortForm::Owning || aSlot >= mImpl->mSlots) return;
  tpacket2_hdr* lHeader = reinterpret_cast<tpacket2_hdr*>(mImpl->Slot(aSlot));
  __atomic_store_n(&lHeader->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
}

// Makes Run do another pass even while the socket is left out of its wait, for example when the
// user has room again after refusing a frame.
void PacketPort::Wake() {
  uint64_t lOne = 1;
  if (write(mImpl->mKick, &lOne, sizeof(lOne)) < 0) {
    // Already pending: the counter cannot overflow in practice.
  }
}

std::string PacketPort::Send(const void* aHeader, size_t aHeaderSize, const void* aExternal,
                             size_t aExternalSize, const void* aTrailer, size_t aTrailerSize) {
  if (mImpl->mLetGo) return mImpl->mSettings.mInterface + ": the port let go of the interface";
  // The kernel gathers the three parts into one frame, so the caller need not copy them together;
  // a part may have size 0. The first bytes must be the Ethernet header, as the socket is a raw
  // one. iovec has no const pointer, but sending only reads.
  iovec lParts[3] = {{const_cast<void*>(aHeader), aHeaderSize},
                     {const_cast<void*>(aExternal), aExternalSize},
                     {const_cast<void*>(aTrailer), aTrailerSize}};
  msghdr lMessage = {};
  lMessage.msg_iov = lParts;
  lMessage.msg_iovlen = 3;
  if (sendmsg(mImpl->mSocket, &lMessage, 0) >= 0) return "";
  return Failure(mImpl->mSettings.mInterface, "send");
}

namespace {

// The kernel drops a socket's memberships when it closes, which is why the destructor leaves no
// groups.
std::string Membership(int aSocket, int aIndex, const uint8_t aMAC[6], int aOption) {
  packet_mreq lRequest = {};
  lRequest.mr_ifindex = aIndex;
  lRequest.mr_type = PACKET_MR_MULTICAST;
  lRequest.mr_alen = 6;
  memcpy(lRequest.mr_address, aMAC, 6);
  if (setsockopt(aSocket, SOL_PACKET, aOption, &lRequest, sizeof(lRequest)) == 0) return "";
  return std::string("multicast group ") + MACText(aMAC) + ": " + strerror(errno);
}

}  // namespace

std::string PacketPort::JoinGroup(const uint8_t aMAC[6]) {
  // The kernel comes first: if it refuses, the list is unchanged and there is nothing to undo.
  std::string lError = Membership(mImpl->mSocket, mImpl->mIndex, aMAC, PACKET_ADD_MEMBERSHIP);
  if (!lError.empty()) return mImpl->mSettings.mInterface + ": " + lError;
  std::array<uint8_t, 6> lGroup;
  memcpy(lGroup.data(), aMAC, 6);
  std::lock_guard<std::mutex> lGuard(mImpl->mLock);
  mImpl->mGroups.push_back(lGroup);
  return "";
}

std::string PacketPort::LeaveGroup(const uint8_t aMAC[6]) {
  {
    std::lock_guard<std::mutex> lGuard(mImpl->mLock);
    auto& lGroups = mImpl->mGroups;
    for (auto lAt = lGroups.begin(); lAt != lGroups.end(); ++lAt) {
      if (memcmp(lAt->data(), aMAC, 6) == 0) {
        // Only one entry goes, so a group joined twice still passes until it is left twice; the
        // kernel counts memberships the same way.
        lGroups.erase(lAt);
        break;
      }
    }
  }
  std::string lError = Membership(mImpl->mSocket, mImpl->mIndex, aMAC, PACKET_DROP_MEMBERSHIP);
  return lError.empty() ? "" : mImpl->mSettings.mInterface + ": " + lError;
}

std::string PacketPort::SetLearning(bool aLearning) {
  if (mImpl->mSettings.mForm != PortForm::Watching)
    return mImpl->mSettings.mInterface + ": not a watching port";
  std::vector<sock_filter> lCode = WatchingFilter(aLearning);
  sock_fprog lProgram = {uint16_t(lCode.size()), lCode.data()};
  // Attaching replaces the previous filter in one step, with no unfiltered moment between. Frames
  // already in the ring passed the old one and can still be delivered afterwards.
  if (setsockopt(mImpl->mSocket, SOL_SOCKET, SO_ATTACH_FILTER, &lProgram, sizeof(lProgram)) == 0) return "";
  return Failure(mImpl->mSettings.mInterface, "socket filter");
}

namespace {

// Returns 0 on failure. The lock spans both the adding and the recording, so RemoveRule cannot
// meet a handle that is not yet in the set.
uint64_t AddRule(PacketPort::Impl& aImpl, const std::string& aMatch, std::string& aError) {
  if (!aImpl.mRules) {
    aError = aImpl.mSettings.mInterface + ": no drop rules on this port";
    return 0;
  }
  std::lock_guard<std::mutex> lGuard(aImpl.mRulesLock);
  uint64_t lHandle = aImpl.mRules->AddRule(aImpl.mIndex, aMatch, aError);
  if (lHandle != 0) aImpl.mRuleHandles.insert(lHandle);
  if (!aError.empty()) aError = aImpl.mSettings.mInterface + ": " + aError;
  return lHandle;
}

}  // namespace

uint64_t PacketPort::DropUDPDestination(uint16_t aPort, std::string& aError) {
  return AddRule(*mImpl, "udp dport " + std::to_string(aPort), aError);
}

// Narrower than DropUDPDestination, as one sender's MAC and source port must both match: "ether
// saddr 02:00:00:00:00:01 udp sport 5000".
uint64_t PacketPort::DropUDPSource(const uint8_t aMAC[6], uint16_t aPort, std::string& aError) {
  return AddRule(*mImpl, "ether saddr " + MACText(aMAC) + " udp sport " + std::to_string(aPort), aError);
}

std::string PacketPort::RemoveRule(uint64_t aHandle) {
  std::lock_guard<std::mutex> lGuard(mImpl->mRulesLock);
  // The handle is forgotten before the rule is removed, so a second call with it gets this error
  // even if the removal failed.
  if (!mImpl->mRules || mImpl->mRuleHandles.erase(aHandle) == 0)
    return mImpl->mSettings.mInterface + ": no such rule";
  std::string lError = mImpl->mRules->RemoveRule(mImpl->mIndex, aHandle);
  return lError.empty() ? "" : mImpl->mSettings.mInterface + ": " + lError;
}

}  // namespace qvp::nic
