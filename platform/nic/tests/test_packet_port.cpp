// The packet port over a veth pair between namespaces of the test's own: what reaches its ring, what
// the system still sees and sends while a port owns or watches the interface, and when it lets go.
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "packet_lab.h"

namespace nictest {
namespace {

using qvp::nic::PacketPort;
using qvp::nic::PortForm;
using qvp::nic::PortSettings;

// Checks a packet port over a real veth pair. The peer's raw socket injects frames, the Recorder
// shows what the port handed over, and ARP replies, UDP sockets and the nftables listing show what
// the system did. The fixture opens the peer's end, and each test opens its own port. Checks that
// a frame did not arrive rest on order: a marker frame is sent after it, and once the marker is
// in, the earlier frame's fate is settled. Keep that order when adding frames.
constexpr const char* DUMMY_IP = "10.78.9.1";  // held by another interface of the port's namespace

class PacketPortTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests use mPeer
  // without checking it. A socket stays in the namespace it was created in, so only its creation
  // has to run inside mPeer.Run.
  void SetUp() override {
    if (!mLab.Skip().empty()) GTEST_SKIP() << mLab.Skip();
    ASSERT_EQ(mLab.Error(), "");
    mLab.mPeer.Run([&] { mPeer = std::make_unique<RawLink>("peer0"); });
    ASSERT_TRUE(mPeer->Valid()) << strerror(errno);
  }

  // Frames the peer sent, in the order the port handed them over.
  std::vector<Bytes> FromPeer() const {
    std::vector<Bytes> lFrames;
    for (const Recorder::Seen& lSeen : mUser.Frames()) {
      // Bytes 6 to 11 of an Ethernet frame are the source MAC, so this leaves out both the host's
      // own sends and stray frames from other senders.
      if (!lSeen.mOutgoing && memcmp(lSeen.mBytes.data() + 6, PEER_MAC, 6) == 0)
        lFrames.push_back(lSeen.mBytes);
    }
    return lFrames;
  }

  // Gives another interface of the port's namespace an address, which the system answers ARP for on
  // every interface.
  void AddAddressElsewhere() {
    std::string lError;
    mLab.mHost.Run([&] {
      lError = qvtest::AddLink("qv9", "bridge");
      if (lError.empty()) lError = qvtest::ConfigureInterface("qv9", DUMMY_IP, "255.255.255.0", true);
    });
    // Asserted out here because a fatal assertion inside the lambda would leave only the lambda,
    // not this method.
    ASSERT_EQ(lError, "");
  }

  // Whether the system answers the peer's ARP request for the other interface's address.
  bool SystemAnswersARP() {
    mPeer->Send(ARPRequest(DUMMY_IP));
    // Frames other than ARP replies are passed over. An empty frame means that nothing came within
    // Receive's 10 s, so an answer of false costs at least that wait.
    for (Bytes lFrame = mPeer->Receive(); !lFrame.empty(); lFrame = mPeer->Receive()) {
      if (IsARPReply(lFrame)) return true;
    }
    return false;
  }

  // Members go in reverse order, the lab last. Ports are locals of the test bodies, so they are
  // gone before the recorder they report to.
  PacketLab mLab;
  Recorder mUser;
  std::unique_ptr<RawLink> mPeer;
};

// The longest burst below is 1000 wanted frames, 16 unwanted ones and a closing broadcast, 1017 in
// all, which stays below 1024 slots even if none is emptied meanwhile.
const PortSettings OWNING = {.mInterface = "qv0", .mForm = PortForm::Owning, .mSlotCount = 1024};
const PortSettings WATCHING = {.mInterface = "qv0", .mForm = PortForm::Watching};

TEST_F(PacketPortTest, OwningPortHandsOverThePeersFramesInOrderAndKeepsOutWhatItNeverWants) {
  std::string lError;
  auto lPort = mLab.Open(OWNING, mUser, lError);
  ASSERT_TRUE(lPort) << lError;
  qvp::nic::InterfaceInfo lInterface = lPort->Interface();
  EXPECT_EQ(Bytes(lInterface.mMAC, lInterface.mMAC + 6), Bytes(HOST_MAC, HOST_MAC + 6));
  EXPECT_EQ(lInterface.mMTU, 9000u);
  EXPECT_TRUE(lInterface.mCarrier);
  EXPECT_EQ(lInterface.mPCIDevice, 0) << "a veth has no PCI device";
  std::vector<Bytes> lWanted;
  for (uint32_t i = 0; i < 1000; ++i) {
    // Sizes run from 60 to at most 60 + 1454 = 1514 bytes, a full frame at MTU 1500. As 37 and
    // 1455 share no factor, the 1000 sizes all differ; i = 40 gives 60 + 1480 % 1455 = 85.
    lWanted.push_back(EthernetFrame(HOST_MAC, PEER_MAC, ETH_P_IP, 60 + (i * 37) % 1455, i));
    mPeer->Send(lWanted.back());
    // True for i = 100, 350, 600 and 850, so the unwanted frames sit in the middle of the wanted
    // stream, four at a time.
    if (i % 250 != 100) continue;
    // Never for the port: another host's, VLAN-tagged, IPv6, a group nobody joined.
    mPeer->Send(EthernetFrame(OTHER_MAC, PEER_MAC, ETH_P_IP, 100, i));
    Bytes lTagged = EthernetFrame(HOST_MAC, PEER_MAC, ETH_P_8021Q, 100, i);
    // Completes the VLAN tag: bytes 14 and 15 hold VLAN 78 (0x4E), bytes 16 and 17 the inner type
    // 0x0800, IPv4. Only the tag sets this frame apart from a wanted one.
    lTagged[14] = 0x00, lTagged[15] = 0x4E, lTagged[16] = 0x08, lTagged[17] = 0x00;
    mPeer->Send(lTagged);
    mPeer->Send(EthernetFrame(HOST_MAC, PEER_MAC, ETH_P_IPV6, 100, i));
    mPeer->Send(EthernetFrame(GROUP_MAC, PEER_MAC, ETH_P_IP, 100, i));
  }
  lWanted.push_back(EthernetFrame(BROADCAST_MAC, PEER_MAC, ETH_P_ARP, 60, 1000));
  mPeer->Send(lWanted.back());
  ASSERT_TRUE(mUser.WaitFor(lWanted.back())) << "the peer's broadcast never arrived";
  // Comparing whole vectors catches loss, reordering, duplicates and unwanted frames at once. The
  // broadcast was sent last, so anything let through by mistake would already be recorded.
  EXPECT_EQ(FromPeer(), lWanted);

  // The group once joined.
  const uint8_t lGroup[6] = {GROUP_MAC[0], GROUP_MAC[1], GROUP_MAC[2],
                             GROUP_MAC[3], GROUP_MAC[4], GROUP_MAC[5]};
  ASSERT_EQ(lPort->JoinGroup(lGroup), "");
  Bytes lMulticast = EthernetFrame(GROUP_MAC, PEER_MAC, ETH_P_IP, 100, 2000);
  mPeer->Send(lMulticast);
  EXPECT_TRUE(mUser.WaitFor(lMulticast)) << "a joined group's frame never arrived";

  // A frame larger than a slot arrives cut short, as an errored frame.
  Bytes lLarge = EthernetFrame(HOST_MAC, PEER_MAC, ETH_P_IP, 3000, 3000);
  Bytes lMarker = EthernetFrame(HOST_MAC, PEER_MAC, ETH_P_IP, 60, 3001);
  mPeer->Send(lLarge);
  mPeer->Send(lMarker);
  ASSERT_TRUE(mUser.WaitFor(lMarker));
  std::vector<Recorder::Seen> lSeen = mUser.Frames();
  ASSERT_GE(lSeen.size(), 2u);
  // The marker is the last frame recorded, so the cut one is next to last. Its mLength still tells
  // the 3000 bytes sent, while mBytes holds only the part that was kept, which must be an exact
  // prefix.
  const Recorder::Seen& lCut = lSeen[lSeen.size() - 2];
  EXPECT_EQ(lCut.mLength, 3000u);
  EXPECT_LT(lCut.mBytes.size(), 3000u);
  EXPECT_TRUE(std::equal(lCut.mBytes.begin(), lCut.mBytes.end(), lLarge.begin()));
}

TEST_F(PacketPortTest, SendsCarryTheExternalPartReadInPlace) {
  // Each port closes at the end of its round, before the next one opens on the same interface.
  for (PortSettings lSettings : {OWNING, WATCHING}) {
    std::string lError;
    auto lPort = mLab.Open(lSettings, mUser, lError);
    ASSERT_TRUE(lPort) << lError;
    // The form serves as the seed, 1 for owning and 0 for watching, so the two rounds send
    // different bytes and cannot be mistaken for each other in the shared recorder.
    Bytes lFrame = EthernetFrame(PEER_MAC, HOST_MAC, ETH_P_IP, 8014, lSettings.mForm == PortForm::Owning);
    // The three parts cover the frame without gap or overlap: bytes 0 to 41, 42 to 8005 and 8006
    // to 8013, so 42 + 7964 + 8 = 8014. The peer must get them joined in that order.
    ASSERT_EQ(lPort->Send(lFrame.data(), 42, lFrame.data() + 42, 7964, lFrame.data() + 8006, 8), "");
    EXPECT_EQ(mPeer->Receive(), lFrame);
    // A frame the port sent would have entered its ring while it was sent, before the peer's marker.
    Bytes lMarker = EthernetFrame(BROADCAST_MAC, PEER_MAC, ETH_P_ARP, 60, 7);
    mPeer->Send(lMarker);
    ASSERT_TRUE(mUser.WaitFor(lMarker));
    EXPECT_FALSE(mUser.Saw(lFrame)) << "the port's own send came back to it";
  }
}

TEST_F(PacketPortTest, TheSystemNeitherHearsNorSpeaksOnAnOwnedInterface) {
  AddAddressElsewhere();
  // Without this check, the silence tested below could just as well come from a system that never
  // answered at all.
  ASSERT_TRUE(SystemAnswersARP()) << "the system should answer before the port owns the interface";
  std::string lError;
  auto lPort = mLab.Open(OWNING, mUser, lError);
  ASSERT_TRUE(lPort) << lError;

  // The system would answer in the same pass over the frame, before the next frame from the peer.
  Bytes lRequest = ARPRequest(DUMMY_IP);
  Bytes lMarker = EthernetFrame(HOST_MAC, PEER_MAC, ETH_P_IP, 60, 1);
  mLab.InPeer([&] {
    mPeer->Send(lRequest);
    mPeer->Send(lMarker);
  });
  ASSERT_TRUE(mUser.WaitFor(lMarker));
  EXPECT_TRUE(mUser.Saw(lRequest)) << "the ARP request should reach the port";
  // Takes what is already queued without waiting for more, which is enough because the marker has
  // passed the system by now.
  for (Bytes lFrame = mPeer->Receive(false); !lFrame.empty(); lFrame = mPeer->Receive(false)) {
    EXPECT_FALSE(IsARPReply(lFrame)) << "the system answered ARP on an owned interface";
  }

  // A frame the system sends goes nowhere; the port's next one is the first the peer gets.
  Bytes lSystems = EthernetFrame(PEER_MAC, HOST_MAC, ETH_P_IP, 60, 2);
  Bytes lPorts = EthernetFrame(PEER_MAC, HOST_MAC, ETH_P_IP, 60, 3);
  mLab.InHost([&] {
    RawLink lSystem("qv0");
    lSystem.Send(lSystems, false);
    EXPECT_EQ(lPort->Send(lPorts.data(), lPorts.size()), "");
  });
  EXPECT_EQ(mPeer->Receive(), lPorts);
}

// One way of putting an interface to use. mSetUp returns an error text, empty on success, and may
// park a port in its second argument to keep it open while the refusal is tested.
struct Refusal {
  const char* mCase;
  std::function<std::string(PacketLab&, std::unique_ptr<PacketPort>&, Recorder&)> mSetUp;
  const char* mInterface = "qv0";
  const char* mReason;
};

TEST(PacketPortOwnership, InterfacesTheMachineUsesAreRefusedWithTheReason) {
  const Refusal lCases[] = {
      {.mCase = "a second owner",
       .mSetUp =
           [](PacketLab& aLab, std::unique_ptr<PacketPort>& aFirst, Recorder& aUser) {
             std::string lError;
             aFirst = aLab.Open(OWNING, aUser, lError);
             return lError;
           },
       .mReason = "qv0: another port owns it"},
      {.mCase = "an IPv4 address",
       .mSetUp =
           [](PacketLab& aLab, std::unique_ptr<PacketPort>&, Recorder&) {
             std::string lError;
             aLab.mHost.Run(
                 [&] { lError = qvtest::ConfigureInterface("qv0", "10.78.1.1", "255.255.255.0", true); });
             return lError;
           },
       .mReason = "qv0: the machine uses it (IPv4 address 10.78.1.1)"},
      {.mCase = "a global IPv6 address",
       .mSetUp =
           [](PacketLab& aLab, std::unique_ptr<PacketPort>&, Recorder&) {
             std::string lError;
             aLab.mHost.Run([&] { lError = qvtest::AddIPv6Address("qv0", "2001:db8:78::1", 64); });
             return lError;
           },
       .mReason = "qv0: the machine uses it (IPv6 address 2001:db8:78::1)"},
      {.mCase = "a bridge port",
       .mSetUp =
           [](PacketLab& aLab, std::unique_ptr<PacketPort>&, Recorder&) {
             std::string lError;
             aLab.mHost.Run([&] {
               lError = qvtest::AddLink("br78", "bridge");
               if (lError.empty()) lError = qvtest::SetMaster("qv0", "br78");
             });
             return lError;
           },
       .mReason = "qv0: the machine uses it through br78"},
      {.mCase = "the lower device of a macvlan",
       .mSetUp =
           [](PacketLab& aLab, std::unique_ptr<PacketPort>&, Recorder&) {
             std::string lError;
             aLab.mHost.Run([&] { lError = qvtest::AddLink("mv78", "macvlan", "qv0"); });
             return lError;
           },
       .mReason = "qv0: the machine uses it through mv78"},
      {.mCase = "loopback",
       .mSetUp = [](PacketLab&, std::unique_ptr<PacketPort>&, Recorder&) { return std::string(); },
       .mInterface = "lo",
       .mReason = "lo: a loopback interface cannot be taken"},
  };
  for (const Refusal& lCase : lCases) {
    SCOPED_TRACE(lCase.mCase);
    // Each case gets its own lab, since a set-up leaves addresses, bridges or rules behind that
    // would change the reason given in the next case.
    PacketLab lLab;
    if (!lLab.Skip().empty()) GTEST_SKIP() << lLab.Skip();
    ASSERT_EQ(lLab.Error(), "");
    Recorder lUser;
    // Declared after lUser so that a parked port is destroyed before the user it reports to.
    std::unique_ptr<PacketPort> lFirst;
    ASSERT_EQ(lCase.mSetUp(lLab, lFirst, lUser), "");
    PortSettings lSettings = OWNING;
    lSettings.mInterface = lCase.mInterface;
    std::string lError;
    EXPECT_FALSE(lLab.Open(lSettings, lUser, lError));
    EXPECT_EQ(lError, lCase.mReason);
  }
}

TEST_F(PacketPortTest, AnAddressArrivingOnAnOwnedInterfaceMakesThePortLetGo) {
  std::string lError;
  auto lPort = mLab.Open(OWNING, mUser, lError);
  ASSERT_TRUE(lPort) << lError;
  EXPECT_NE(mLab.Tables().find("qv_own_"), std::string::npos) << mLab.Tables();
  mLab.mHost.Run([&] { lError = qvtest::ConfigureInterface("qv0", "10.78.1.1", "255.255.255.0", true); });
  ASSERT_EQ(lError, "");
  // The new address is noticed asynchronously, so this waits. The checks that follow do not: they
  // need the address to be reported and the rules to be gone by the time the let-go is visible.
  ASSERT_TRUE(qvtest::Eventually([&] { return !mUser.LetGo().empty(); })) << "the port kept the interface";
  EXPECT_EQ(mUser.LetGo(), "qv0: the machine uses it (IPv4 address 10.78.1.1)");
  EXPECT_EQ(mUser.Addresses(), std::vector<std::string>{"10.78.1.1"}) << "the change should reach the user";
  EXPECT_FALSE(lPort->Owning());
  EXPECT_EQ(mLab.Tables().find("qv_own_"), std::string::npos) << mLab.Tables();
  Bytes lFrame = EthernetFrame(PEER_MAC, HOST_MAC, ETH_P_IP, 60, 1);
  // The port object outlives its hold on the interface; a send then returns the reason as text
  // instead of reaching the peer.
  EXPECT_EQ(lPort->Send(lFrame.data(), lFrame.size()), "qv0: the port let go of the interface");
}

// Run as a child process by the test below, in its namespace: owns qv0 until killed.
TEST(PacketPortChild, OwnsTheInterfaceUntilKilled) {
  // The variable both marks the child and carries the number of the pipe's write end. In an
  // ordinary run it is unset, and the skip keeps the test from pausing forever.
  const char* lReport = getenv("QV_NIC_CHILD_REPORT");
  if (lReport == nullptr) GTEST_SKIP() << "run by PacketPortTest.AKilledOwnerLeavesNothingBehind";
  Recorder lUser;
  std::string lError;
  auto lPort = PacketPort::Open(OWNING, lUser, lError);
  char lResult = lPort ? '1' : '0';
  int lPipe = atoi(lReport);
  if (write(lPipe, &lResult, 1) != 1) _exit(2);
  // Never returns, so lPort's destructor does not run and only the process's death can end the
  // ownership. A child that failed to open waits here too, for the parent to kill it.
  for (;;) pause();
}

TEST_F(PacketPortTest, AKilledOwnerLeavesNothingBehind) {
  AddAddressElsewhere();
  int lPipe[2];
  // Close-on-exec on both ends; the child lifts it from the write end alone, so the read end does
  // not pass into the new program.
  ASSERT_EQ(pipe2(lPipe, O_CLOEXEC), 0);
  pid_t lChild = -1;
  mLab.mHost.Run([&] {
    // The child starts as a fresh copy of this program in the port's namespace, so that no thread of
    // this one is copied into it.
    // Everything the child needs is made before the fork: between fork and exec it may not allocate.
    std::string lReport = "QV_NIC_CHILD_REPORT=" + std::to_string(lPipe[1]);
    std::vector<char*> lEnvironment;
    for (char** lEntry = environ; *lEntry != nullptr; ++lEntry) lEnvironment.push_back(*lEntry);
    lEnvironment.push_back(lReport.data());
    lEnvironment.push_back(nullptr);
    char lProgram[] = "/proc/self/exe";
    char lFilter[] = "--gtest_filter=PacketPortChild.OwnsTheInterfaceUntilKilled";
    char* lArguments[] = {lProgram, lFilter, nullptr};
    // The child inherits the namespace of the thread that forks, which is why this happens inside
    // mHost.Run.
    lChild = fork();
    if (lChild == 0) {
      fcntl(lPipe[1], F_SETFD, 0);
      int lQuiet = open("/dev/null", O_WRONLY);
      dup2(lQuiet, 1);
      execve(lProgram, lArguments, lEnvironment.data());
      // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied
      // from the parent.
      _exit(3);
    }
  });
  // With the parent's copy closed, a child that dies early leaves the pipe without a writer: the
  // poll wakes at once and read returns 0 instead of using up the 10 s.
  close(lPipe[1]);
  // Has to stop the test when fork failed, because kill with a pid of -1 would signal every
  // process it may reach.
  ASSERT_GT(lChild, 0);
  char lResult = 0;
  pollfd lWait = {lPipe[0], POLLIN, 0};
  ssize_t lRead = poll(&lWait, 1, 10000) == 1 ? read(lPipe[0], &lResult, 1) : -1;
  close(lPipe[0]);
  EXPECT_EQ(lRead, 1);
  EXPECT_EQ(lResult, '1') << "the child could not own qv0";
  EXPECT_NE(mLab.Tables().find("qv_own_"), std::string::npos) << mLab.Tables();
  kill(lChild, SIGKILL);
  int lStatus = 0;
  // kill only posts the signal. Until the child has been reaped it may still hold the interface,
  // so the checks for leftovers must come after this.
  ASSERT_EQ(waitpid(lChild, &lStatus, 0), lChild);
  EXPECT_TRUE(WIFSIGNALED(lStatus));
  EXPECT_EQ(mLab.Tables().find("qv_own_"), std::string::npos) << mLab.Tables();
  EXPECT_TRUE(SystemAnswersARP()) << "the system should answer again";
  std::string lError;
  EXPECT_TRUE(mLab.Open(OWNING, mUser, lError)) << lError;
}

// Takes a capability from the calling thread (capabilities belong to threads).
bool DropCapability(int aCapability) {
  // Version 3 splits the capabilities into two 32-bit words, hence two data entries; pid 0 means
  // the calling thread. Reading the sets first keeps the other capabilities as they were.
  __user_cap_header_struct lHeader = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct lData[2] = {};
  if (syscall(SYS_capget, &lHeader, lData) != 0) return false;
  // CAP_NET_ADMIN is 12, so it is bit 12 (0x1000) of word 0. Clearing it from the permitted set as
  // well keeps the thread from simply raising it again.
  uint32_t lBit = 1u << (aCapability % 32);
  lData[aCapability / 32].effective &= ~lBit;
  lData[aCapability / 32].permitted &= ~lBit;
  lData[aCapability / 32].inheritable &= ~lBit;
  return syscall(SYS_capset, &lHeader, lData) == 0;
}

TEST_F(PacketPortTest, WithoutTheRightToSetRulesOnlyAWatchingPortRuns) {
  std::unique_ptr<PacketPort> lOwning, lWatching;
  std::string lOwningError, lWatchingError, lNotice;
  mLab.mHost.Run([&] {
    // The drop holds only for the thread that makes it, so both opens follow in the same body and
    // call PacketPort::Open directly.
    ASSERT_TRUE(DropCapability(CAP_NET_ADMIN)) << strerror(errno);
    lOwning = PacketPort::Open(OWNING, mUser, lOwningError);
    lWatching = PacketPort::Open(WATCHING, mUser, lWatchingError, &lNotice);
  });
  EXPECT_FALSE(lOwning);
  EXPECT_EQ(lOwningError, "qv0: cannot be taken from the system without CAP_NET_ADMIN");
  ASSERT_TRUE(lWatching) << lWatchingError;
  EXPECT_EQ(lNotice,
            "qv0: without CAP_NET_ADMIN there are no drop rules: the system also sees the frames this "
            "port takes");
  std::string lError;
  // A rule number of 0 means that no rule was set, and the error text says why.
  EXPECT_EQ(lWatching->DropUDPDestination(5000, lError), 0u);
  EXPECT_EQ(lError, "qv0: no drop rules on this port");
  Bytes lFrame = IPv4Frame(IPPROTO_UDP, 20202, 5000, 100, 1);
  mPeer->Send(lFrame);
  EXPECT_TRUE(mUser.WaitFor(lFrame));

  // Without the right to raw sockets there is no port at all.
  mLab.mHost.Run([&] {
    ASSERT_TRUE(DropCapability(CAP_NET_RAW)) << strerror(errno);
    // The earlier watching port is still open during this call; the assignment closes it
    // afterwards.
    lWatching = PacketPort::Open(WATCHING, mUser, lWatchingError);
  });
  EXPECT_FALSE(lWatching);
  EXPECT_EQ(lWatchingError, "qv0: no packet port without CAP_NET_RAW");
}

TEST_F(PacketPortTest, WatchingPortSeesFramesUpToTheJumboMTUAndTheSystemsOnlyWhileLearning) {
  std::string lError;
  auto lPort = mLab.Open(WATCHING, mUser, lError);
  ASSERT_TRUE(lPort) << lError;
  std::vector<Bytes> lSent;
  // 60 is the shortest frame without its checksum, 1514 and 1515 lie on either side of a full
  // frame at MTU 1500, and 9014 is the veth's MTU of 9000 plus the 14-byte header.
  for (size_t lSize : {60, 61, 1514, 1515, 4000, 9014}) {
    lSent.push_back(IPv4Frame(IPPROTO_UDP, 20202, 7000, lSize, uint32_t(lSize)));
    mPeer->Send(lSent.back());
  }
  ASSERT_TRUE(mUser.WaitFor(lSent.back())) << "the jumbo frame never arrived";
  EXPECT_EQ(FromPeer(), lSent);
  for (const Recorder::Seen& lSeen : mUser.Frames()) EXPECT_EQ(lSeen.mLength, lSeen.mBytes.size());

  // While learning: the system's sends and IPv4 beyond UDP; afterwards neither. The system's frame
  // enters the ring as it is sent, before the peer's marker.
  for (bool lLearning : {true, false}) {
    SCOPED_TRACE(lLearning ? "learning" : "settled");
    ASSERT_EQ(lPort->SetLearning(lLearning), "");
    // lLearning adds 1 to each seed, so the system's frame has seed 11 while learning and 10
    // afterwards. A frame recorded in the first round therefore cannot pass for one of the second.
    Bytes lSystems = EthernetFrame(PEER_MAC, HOST_MAC, ETH_P_IP, 60, 10 + lLearning);
    Bytes lTCP = IPv4Frame(IPPROTO_TCP, 0, 0, 80, 20 + lLearning);
    Bytes lMarker = IPv4Frame(IPPROTO_UDP, 20202, 7000, 60, 30 + lLearning);
    mLab.InHost([&] { RawLink("qv0").Send(lSystems); });
    mLab.InPeer([&] {
      mPeer->Send(lTCP);
      mPeer->Send(lMarker);
    });
    ASSERT_TRUE(mUser.WaitFor(lMarker));
    EXPECT_EQ(mUser.Saw(lSystems), lLearning);
    EXPECT_EQ(mUser.Saw(lTCP), lLearning);
  }
}

// A rule and a pair of frames that tell whether it works: one it must keep from the system and one
// it must let by. mAdd returns the rule's number, or 0 with the error text set.
struct DropRule {
  const char* mCase;
  std::function<uint64_t(PacketPort&, std::string&)> mAdd;
  Bytes mDropped;  // to UDP port 5000
  Bytes mPassed;   // to UDP port 5001
};

TEST_F(PacketPortTest, DropRulesKeepSingleFlowsFromTheSystemButNotFromTheWatchingPort) {
  std::string lError;
  // The system needs the address to deliver UDP to the sockets below. An owning port would refuse
  // the interface for it; a watching one does not.
  mLab.mHost.Run([&] { lError = qvtest::ConfigureInterface("qv0", HOST_IP, "255.255.255.0", true); });
  ASSERT_EQ(lError, "");
  auto lPort = mLab.Open(WATCHING, mUser, lError);
  ASSERT_TRUE(lPort) << lError;
  ASSERT_EQ(lPort->SetLearning(false), "");
  int lSockets[2] = {-1, -1};
  mLab.mHost.Run([&] {
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, because ArrivedAlready calls recv on a socket that should be empty and would
      // otherwise hang there. Index 0 is bound to port 5000, index 1 to port 5001.
      lSockets[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in lAddress = {};
      lAddress.sin_family = AF_INET;
      lAddress.sin_port = htons(uint16_t(5000 + i));
      inet_pton(AF_INET, HOST_IP, &lAddress.sin_addr);
      EXPECT_EQ(bind(lSockets[i], reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)), 0)
          << strerror(errno);
    }
  });
  // Waits up to 10 s and takes the datagram out, so that the next check of the same socket does
  // not see it again.
  auto Arrived = [&](int aSocket) {
    pollfd lWait = {aSocket, POLLIN, 0};
    if (poll(&lWait, 1, 10000) <= 0) return false;
    uint8_t lData[16384];
    return recv(aSocket, lData, sizeof(lData), 0) > 0;
  };
  auto ArrivedAlready = [&](int aSocket) {
    uint8_t lData[16384];
    return recv(aSocket, lData, sizeof(lData), 0) > 0;
  };
  const DropRule lCases[] = {
      {.mCase = "UDP destination port",
       .mAdd = [](PacketPort& aPort, std::string& aError) { return aPort.DropUDPDestination(5000, aError); },
       .mDropped = IPv4Frame(IPPROTO_UDP, 20202, 5000, 100, 1),
       .mPassed = IPv4Frame(IPPROTO_UDP, 20202, 5001, 100, 2)},
      {.mCase = "source MAC and UDP source port",
       .mAdd =
           [](PacketPort& aPort, std::string& aError) {
             const uint8_t lPeer[6] = {PEER_MAC[0], PEER_MAC[1], PEER_MAC[2],
                                       PEER_MAC[3], PEER_MAC[4], PEER_MAC[5]};
             return aPort.DropUDPSource(lPeer, 20202, aError);
           },
       .mDropped = IPv4Frame(IPPROTO_UDP, 20202, 5000, 100, 3),
       .mPassed = IPv4Frame(IPPROTO_UDP, 20203, 5001, 100, 4)},
  };
  for (const DropRule& lCase : lCases) {
    SCOPED_TRACE(lCase.mCase);
    uint64_t lRule = lCase.mAdd(*lPort, lError);
    ASSERT_NE(lRule, 0u) << lError;
    // Both frames pass the system in order: once the second is in its socket, the first's fate is known.
    mLab.InPeer([&] {
      mPeer->Send(lCase.mDropped);
      mPeer->Send(lCase.mPassed);
    });
    EXPECT_TRUE(Arrived(lSockets[1]));
    EXPECT_FALSE(ArrivedAlready(lSockets[0])) << "the system saw a dropped flow";
    // Has to come before the frame is sent again below, since the recorder compares bytes and the
    // second copy would satisfy it too.
    EXPECT_TRUE(mUser.WaitFor(lCase.mDropped)) << "the port should see what the system does not";
    ASSERT_EQ(lPort->RemoveRule(lRule), "");
    mPeer->Send(lCase.mDropped);
    // Also empties the first socket, which the next case expects to find without a datagram.
    EXPECT_TRUE(Arrived(lSockets[0])) << "the flow should reach the system once the rule is gone";
  }
  EXPECT_EQ(lPort->RemoveRule(12345), "qv0: no such rule");
  for (int lSocket : lSockets) close(lSocket);
}

}  // namespace
}  // namespace nictest
