// The network lab's namespaces, netlink requests and interface settings, compiled once for every
// test that uses them.
#include "net_lab.h"

#include <linux/if_addr.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qvtest {

// Builds private networks for tests out of network namespaces, veth pairs and other virtual
// interfaces. The setup functions act on the calling thread's namespace and return an empty string
// or the reason for failure, so a caller picks the place with NetNamespace::Run or
// ThreadInNamespace. Links and IPv6 addresses go to the kernel as netlink requests, while IPv4
// addresses, flags, MTU and the multicast route go through ioctl on a short-lived socket.
// JoinNamespaces ties the steps together: it checks both handles, makes the pair from the host
// side, configures each end and then waits for each link.
NetNamespace::NetNamespace() {
  // unshare moves only the calling thread: a helper thread makes the namespace and hands out a handle.
  std::thread lMaker([this] {
    if (unshare(CLONE_NEWNET) != 0) {
      mError = std::string("cannot make a network namespace: ") + strerror(errno);
      return;
    }
    // The handle must be open before this thread ends, because from then on nothing else holds the
    // new namespace. The path has to be the thread's own: /proc/self would give the namespace of
    // the process's first thread.
    mHandle = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (mHandle < 0) mError = std::string("cannot keep the network namespace: ") + strerror(errno);
  });
  // After the join, mHandle and mError are final and can be read without a lock.
  lMaker.join();
}
NetNamespace::~NetNamespace() {
  if (mHandle >= 0) close(mHandle);
}

namespace netlink {

// One route-netlink request with nested attributes.
class Request {
 public:
  // NLM_F_ACK makes the kernel answer a successful request too, and Send waits for that answer.
  // The length in the header stays 0 until Send fills it in.
  Request(uint16_t aType, uint16_t aFlags) {
    nlmsghdr lHeader = {};
    lHeader.nlmsg_type = aType;
    lHeader.nlmsg_flags = uint16_t(NLM_F_REQUEST | NLM_F_ACK | aFlags);
    lHeader.nlmsg_seq = 1;
    Append(&lHeader, sizeof(lHeader));
  }
  // Pads the buffer to a multiple of 4 bytes, so whatever is appended next starts aligned as
  // netlink requires.
  void Append(const void* aData, size_t aSize) {
    const uint8_t* lData = static_cast<const uint8_t*>(aData);
    mBytes.insert(mBytes.end(), lData, lData + aSize);
    mBytes.resize(NLMSG_ALIGN(mBytes.size()), 0);
  }
  // The stored length counts the 4-byte header and the data but not the padding: the text "h1"
  // with its final zero gives 4 + 3 = 7, while the buffer grows by 8.
  void Attribute(uint16_t aType, const void* aData, size_t aSize) {
    rtattr lAttribute = {uint16_t(RTA_LENGTH(aSize)), aType};
    mBytes.insert(mBytes.end(), reinterpret_cast<uint8_t*>(&lAttribute),
                  reinterpret_cast<uint8_t*>(&lAttribute) + sizeof(lAttribute));
    Append(aData, aSize);
  }
  void Text(uint16_t aType, const char* aText) { Attribute(aType, aText, strlen(aText) + 1); }
  // Starts a nested attribute with an empty header. The result is an offset rather than a pointer,
  // since later appends may move the buffer.
  size_t Open(uint16_t aType) {
    size_t lStart = mBytes.size();
    Attribute(aType, nullptr, 0);
    return lStart;
  }
  // Writes the real length over the first field of the header Open made. It measures up to the end
  // of the buffer, so all nested attributes must be in place by now. With the kind "dummy" inside,
  // that is 4 for the outer header plus 4 + 6 padded to 12, so 16.
  void Close(size_t aStart) {
    uint16_t lLength = uint16_t(mBytes.size() - aStart);
    memcpy(mBytes.data() + aStart, &lLength, sizeof(lLength));
  }

  // Sends the request from the calling thread's namespace; empty on success, else the reason.
  std::string Send() {
    // The total length is the first field of the message header, hence the copy to the start of
    // the buffer.
    uint32_t lLength = uint32_t(mBytes.size());
    memcpy(mBytes.data(), &lLength, sizeof(lLength));
    int lSocket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (lSocket < 0) return std::string("netlink socket: ") + strerror(errno);
    // The port number left at 0 addresses the kernel.
    sockaddr_nl lKernel = {};
    lKernel.nl_family = AF_NETLINK;
    std::string lError;
    if (sendto(lSocket, mBytes.data(), mBytes.size(), 0, reinterpret_cast<sockaddr*>(&lKernel),
               sizeof(lKernel)) < 0) {
      lError = std::string("netlink send: ") + strerror(errno);
    } else {
      alignas(nlmsghdr) uint8_t lAnswer[4096];
      ssize_t lSize = recv(lSocket, lAnswer, sizeof(lAnswer), 0);
      const nlmsghdr* lHeader = reinterpret_cast<const nlmsghdr*>(lAnswer);
      // An acknowledge has the type NLMSG_ERROR even on success. The signed comparison also
      // catches a recv that returned -1, which would pass as a huge number if compared unsigned.
      if (lSize < ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) || lHeader->nlmsg_type != NLMSG_ERROR) {
        lError = "netlink: no acknowledge";
      } else {
        const nlmsgerr* lAck = static_cast<const nlmsgerr*>(NLMSG_DATA(lHeader));
        // The kernel reports a negative errno value, or 0 for success.
        if (lAck->error != 0) lError = std::string("netlink: ") + strerror(-lAck->error);
      }
    }
    close(lSocket);
    return lError;
  }

 private:
  std::vector<uint8_t> mBytes;
};

}  // namespace netlink

std::string AddVethPair(const char* aName, const uint8_t aMAC[6], const char* aPeerName,
                        const uint8_t aPeerMAC[6], const NetNamespace& aPeerNamespace) {
  // NLM_F_EXCL makes the request fail when the name is already taken, rather than change the
  // existing interface.
  netlink::Request lRequest(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
  ifinfomsg lInfo = {};
  lInfo.ifi_family = AF_UNSPEC;
  lRequest.Append(&lInfo, sizeof(lInfo));
  lRequest.Text(IFLA_IFNAME, aName);
  lRequest.Attribute(IFLA_ADDRESS, aMAC, 6);
  size_t lLinkInfo = lRequest.Open(IFLA_LINKINFO);
  lRequest.Text(IFLA_INFO_KIND, "veth");
  size_t lData = lRequest.Open(IFLA_INFO_DATA);
  size_t lPeer = lRequest.Open(VETH_INFO_PEER);
  // The peer is described like a link of its own: an ifinfomsg first, then its attributes.
  lRequest.Append(&lInfo, sizeof(lInfo));
  lRequest.Text(IFLA_IFNAME, aPeerName);
  lRequest.Attribute(IFLA_ADDRESS, aPeerMAC, 6);
  // The peer is created directly in the other namespace, so its name need not be free in this one.
  // The handle must be valid, which JoinNamespaces checks beforehand.
  uint32_t lNamespace = uint32_t(aPeerNamespace.Handle());
  lRequest.Attribute(IFLA_NET_NS_FD, &lNamespace, sizeof(lNamespace));
  lRequest.Close(lPeer);
  lRequest.Close(lData);
  lRequest.Close(lLinkInfo);
  return lRequest.Send();
}

std::string ConfigureInterface(const char* aName, const char* aAddress, const char* aMask, bool aUp) {
  int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lSocket < 0) return std::string("socket: ") + strerror(errno);
  std::string lError;
  auto Set = [&](unsigned long aRequest, const char* aText) {
    ifreq lRequest = {};
    strncpy(lRequest.ifr_name, aName, IFNAMSIZ - 1);
    sockaddr_in lAddress = {};
    lAddress.sin_family = AF_INET;
    inet_pton(AF_INET, aText, &lAddress.sin_addr);
    memcpy(&lRequest.ifr_addr, &lAddress, sizeof(lAddress));
    // After the first failure later calls do nothing, so the reason returned is the first one.
    if (lError.empty() && ioctl(lSocket, aRequest, &lRequest) != 0)
      lError = std::string(aName) + ": " + strerror(errno);
  };
  // The address goes before the mask, because setting an address also resets the mask to the
  // default of its address class.
  Set(SIOCSIFADDR, aAddress);
  Set(SIOCSIFNETMASK, aMask);
  if (lError.empty() && aUp) {
    ifreq lRequest = {};
    strncpy(lRequest.ifr_name, aName, IFNAMSIZ - 1);
    // Reads the flags first and adds IFF_UP to them, so that the interface keeps its other flags.
    if (ioctl(lSocket, SIOCGIFFLAGS, &lRequest) != 0 ||
        (lRequest.ifr_flags |= IFF_UP, ioctl(lSocket, SIOCSIFFLAGS, &lRequest) != 0)) {
      lError = std::string(aName) + " up: " + strerror(errno);
    }
  }
  close(lSocket);
  return lError;
}

std::string WaitUntilRunning(const char* aName) {
  int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lSocket < 0) return std::string("socket: ") + strerror(errno);
  ifreq lRequest = {};
  strncpy(lRequest.ifr_name, aName, IFNAMSIZ - 1);
  bool lRunning = Eventually([&] {
    // IFF_UP says only that the interface was turned on, whereas IFF_RUNNING says that its link
    // works. A veth end gets there only once its peer is up too. The flags of the last read stay
    // in lRequest for the call that sets them again.
    return ioctl(lSocket, SIOCGIFFLAGS, &lRequest) == 0 && (lRequest.ifr_flags & IFF_RUNNING) != 0;
  });
  // Setting the same flags waits for the system's link work that reported the link running to finish,
  // which makes the interface pass traffic.
  std::string lError;
  if (!lRunning) {
    lError = std::string(aName) + " never came up";
  } else if (ioctl(lSocket, SIOCSIFFLAGS, &lRequest) != 0) {
    lError = std::string(aName) + ": " + strerror(errno);
  }
  close(lSocket);
  return lError;
}

std::string RouteMulticastOverLoopback() {
  int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lSocket < 0) return std::string("socket: ") + strerror(errno);
  std::string lError;
  ifreq lRequest = {};
  strncpy(lRequest.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(lSocket, SIOCGIFFLAGS, &lRequest) != 0 ||
      (lRequest.ifr_flags |= IFF_UP | IFF_MULTICAST, ioctl(lSocket, SIOCSIFFLAGS, &lRequest) != 0)) {
    lError = std::string("lo up: ") + strerror(errno);
  }
  rtentry lRoute = {};
  auto Set = [](sockaddr* aTarget, const char* aText) {
    sockaddr_in lAddress = {};
    lAddress.sin_family = AF_INET;
    inet_pton(AF_INET, aText, &lAddress.sin_addr);
    memcpy(aTarget, &lAddress, sizeof(lAddress));
  };
  Set(&lRoute.rt_dst, "224.0.0.0");
  Set(&lRoute.rt_genmask, "240.0.0.0");
  lRoute.rt_flags = RTF_UP;
  char lDevice[] = "lo";
  lRoute.rt_dev = lDevice;
  // A route that is already there counts as success, so the function can be called again in the
  // same namespace.
  if (lError.empty() && ioctl(lSocket, SIOCADDRT, &lRoute) != 0 && errno != EEXIST)
    lError = std::string("no multicast route over loopback: ") + strerror(errno);
  close(lSocket);
  return lError;
}

std::string BringUp(const char* aName, int aMTU) {
  int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lSocket < 0) return std::string("socket: ") + strerror(errno);
  std::string lError;
  ifreq lRequest = {};
  strncpy(lRequest.ifr_name, aName, IFNAMSIZ - 1);
  if (aMTU != 0) {
    lRequest.ifr_mtu = aMTU;
    if (ioctl(lSocket, SIOCSIFMTU, &lRequest) != 0) lError = std::string(aName) + " MTU: " + strerror(errno);
  }
  // The flags and the MTU share storage in ifreq, so reading the flags replaces the MTU, which has
  // been applied by then.
  if (lError.empty() && (ioctl(lSocket, SIOCGIFFLAGS, &lRequest) != 0 ||
                         (lRequest.ifr_flags |= IFF_UP, ioctl(lSocket, SIOCSIFFLAGS, &lRequest) != 0))) {
    lError = std::string(aName) + " up: " + strerror(errno);
  }
  close(lSocket);
  return lError;
}

std::string AddLink(const char* aName, const char* aKind, const char* aLower) {
  netlink::Request lRequest(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
  ifinfomsg lInfo = {};
  lInfo.ifi_family = AF_UNSPEC;
  lInfo.ifi_flags = IFF_UP;
  // ifi_change names the flags the request may alter, here IFF_UP alone.
  lInfo.ifi_change = IFF_UP;
  lRequest.Append(&lInfo, sizeof(lInfo));
  lRequest.Text(IFLA_IFNAME, aName);
  if (aLower != nullptr) {
    uint32_t lLower = if_nametoindex(aLower);
    if (lLower == 0) return std::string(aLower) + ": no such interface";
    lRequest.Attribute(IFLA_LINK, &lLower, sizeof(lLower));
  }
  size_t lLinkInfo = lRequest.Open(IFLA_LINKINFO);
  lRequest.Text(IFLA_INFO_KIND, aKind);
  lRequest.Close(lLinkInfo);
  return lRequest.Send();
}

std::string SetMaster(const char* aName, const char* aMaster) {
  uint32_t lMaster = if_nametoindex(aMaster);
  if (lMaster == 0) return std::string(aMaster) + ": no such interface";
  // Without NLM_F_CREATE the request can only change an existing link.
  netlink::Request lRequest(RTM_NEWLINK, 0);
  ifinfomsg lInfo = {};
  lInfo.ifi_family = AF_UNSPEC;
  lInfo.ifi_index = int(if_nametoindex(aName));
  lRequest.Append(&lInfo, sizeof(lInfo));
  lRequest.Attribute(IFLA_MASTER, &lMaster, sizeof(lMaster));
  return lRequest.Send();
}

std::string AddIPv6Address(const char* aName, const char* aAddress, int aPrefix) {
  netlink::Request lRequest(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
  ifaddrmsg lInfo = {};
  lInfo.ifa_family = AF_INET6;
  lInfo.ifa_prefixlen = uint8_t(aPrefix);
  lInfo.ifa_flags = IFA_F_NODAD;
  lInfo.ifa_index = if_nametoindex(aName);
  if (lInfo.ifa_index == 0) return std::string(aName) + ": no such interface";
  lRequest.Append(&lInfo, sizeof(lInfo));
  in6_addr lAddress = {};
  if (inet_pton(AF_INET6, aAddress, &lAddress) != 1) return std::string(aAddress) + ": not an IPv6 address";
  // On an interface that is not point-to-point the local address and the interface address are the
  // same, so both attributes carry it.
  lRequest.Attribute(IFA_LOCAL, &lAddress, sizeof(lAddress));
  lRequest.Attribute(IFA_ADDRESS, &lAddress, sizeof(lAddress));
  return lRequest.Send();
}

FrameCounts CountFrames(const char* aName) {
  // The thread's own view: /proc/net follows the process's first thread, not this one.
  std::ifstream lFile("/proc/thread-self/net/dev");
  std::string lLine;
  FrameCounts lCounts;
  while (std::getline(lFile, lLine)) {
    // "  name: bytes packets ...", where a long first count may touch the colon.
    size_t lColon = lLine.find(':');
    // The two heading lines of the table have no colon and are skipped here.
    if (lColon == std::string::npos) continue;
    std::istringstream lName(lLine.substr(0, lColon));
    std::string lText;
    lName >> lText;
    if (lText != aName) continue;
    std::istringstream lFields(lLine.substr(lColon + 1));
    // Eight receive columns come before the transmit columns, and each group starts with bytes and
    // then packets. Index 1 is therefore the packets received and index 9 the packets sent.
    int64_t lValues[10] = {};
    for (int64_t& lValue : lValues) lFields >> lValue;
    lCounts.mReceived = lValues[1];
    lCounts.mSent = lValues[9];
  }
  return lCounts;
}

CommandRun RunCommand(const std::string& aCommand) {
  CommandRun lRun;
  FILE* lPipe = popen(aCommand.c_str(), "r");
  if (lPipe == nullptr) return lRun;
  char lLine[512];
  while (fgets(lLine, sizeof(lLine), lPipe) != nullptr) lRun.mOutput += lLine;
  // The output has been read to its end before this waits for the command. The value is a wait
  // status rather than the plain exit code: a command that exits with 1 gives 256.
  lRun.mStatus = pclose(lPipe);
  return lRun;
}

namespace {
// JoinNamespaces puts these texts at the very start of its reasons, and MachineCannotJoin
// recognises them there. A reason from a later step has neither, so a test does not take it for a
// limit of the machine.
constexpr char kNeedsRoot[] = "needs root";
constexpr char kCannotMakeVeth[] = "cannot make veth pairs";
}  // namespace

std::string JoinNamespaces(NetNamespace& aHost, NetNamespace& aDevices, const VethLink& aLink) {
  if (!aHost.Valid()) return std::string(kNeedsRoot) + ": " + aHost.Error();
  if (!aDevices.Valid()) return std::string(kNeedsRoot) + ": " + aDevices.Error();
  std::string lError;
  aHost.Run([&] {
    lError = AddVethPair(aLink.mHostName, aLink.mHostMAC, aLink.mDeviceName, aLink.mDeviceMAC, aDevices);
    if (!lError.empty()) {
      lError = std::string(kCannotMakeVeth) + ": " + lError;
      return;
    }
    lError = ConfigureInterface(aLink.mHostName, aLink.mHostAddress, "255.255.255.0", true);
  });
  if (!lError.empty()) return lError;
  aDevices.Run([&] {
    lError = ConfigureInterface(aLink.mDeviceName, aLink.mDeviceAddress, "255.255.255.0", true);
    if (lError.empty()) lError = WaitUntilRunning(aLink.mDeviceName);
  });
  if (!lError.empty()) return lError;
  // The host end is waited for last, since its link can run only after the device end has been
  // brought up.
  aHost.Run([&] { lError = WaitUntilRunning(aLink.mHostName); });
  return lError;
}

bool MachineCannotJoin(const std::string& aReason) {
  // rfind with position 0 matches at the start of the text only.
  return aReason.rfind(kNeedsRoot, 0) == 0 || aReason.rfind(kCannotMakeVeth, 0) == 0;
}

ThreadInNamespace::ThreadInNamespace(const NetNamespace& aNamespace) {
  // Opened before the switch, because afterwards the same path would lead to the namespace just
  // entered.
  mOriginal = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (mOriginal < 0) {
    mError = std::string("cannot open the thread's network namespace: ") + strerror(errno);
    return;
  }
  if (setns(aNamespace.Handle(), CLONE_NEWNET) != 0) {
    mError = std::string("cannot enter the network namespace: ") + strerror(errno);
    return;
  }
  mEntered = true;
}

// Must run on the thread that made the object, since setns moves only the thread that calls it. A
// thread that never entered is not moved, but its handle is still closed.
ThreadInNamespace::~ThreadInNamespace() {
  if (mEntered) {
    EXPECT_EQ(0, setns(mOriginal, CLONE_NEWNET)) << "cannot go back to the thread's network namespace";
  }
  if (mOriginal >= 0) close(mOriginal);
}

}  // namespace qvtest
