// Reading an interface from route netlink (the namespace of the calling thread, which sysfs would not
// follow), and the rule that says whether the machine uses it.
#include "qvp/nic/interface_info.h"

// glibc's interface header before the kernel's, which then leave its definitions alone.
#include <net/if.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

namespace qvp::nic {

namespace {

// Runs one dump request and hands every answer message to aEach. Empty on success, else the reason.
std::string Dump(uint16_t aType, const std::function<void(const nlmsghdr*)>& aEach) {
  // A netlink socket belongs to the namespace of the thread that opens it, so a new one per call
  // makes the answer follow the caller's namespace.
  int lSocket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (lSocket < 0) return std::string("netlink socket: ") + strerror(errno);
  struct {
    nlmsghdr mHeader;
    rtgenmsg mBody;
  } lRequest = {};
  lRequest.mHeader.nlmsg_len = sizeof(lRequest);
  lRequest.mHeader.nlmsg_type = aType;
  lRequest.mHeader.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  lRequest.mHeader.nlmsg_seq = 1;
  // AF_UNSPEC leaves the family open: one RTM_GETADDR dump brings both the IPv4 and the IPv6
  // addresses.
  lRequest.mBody.rtgen_family = AF_UNSPEC;
  std::string lError;
  if (send(lSocket, &lRequest, sizeof(lRequest), 0) < 0) lError = std::string("netlink: ") + strerror(errno);
  // A failed send skips the loop, where recv would block for an answer that never comes.
  bool lDone = !lError.empty();
  std::vector<uint8_t> lBuffer(32768);
  // The answer may span several datagrams, so the end of one ends nothing; NLMSG_DONE, NLMSG_ERROR
  // or a failed recv does.
  while (!lDone) {
    ssize_t lSize = recv(lSocket, lBuffer.data(), lBuffer.size(), 0);
    if (lSize < 0) {
      if (errno == EINTR) continue;
      lError = std::string("netlink: ") + strerror(errno);
      break;
    }
    // Each message's length is checked against what is left of the datagram before it is read; the
    // walk ends at the first that does not fit.
    const size_t lReceived = size_t(lSize);
    for (size_t lOffset = 0; lOffset + sizeof(nlmsghdr) <= lReceived;) {
      const nlmsghdr* lMessage = reinterpret_cast<const nlmsghdr*>(lBuffer.data() + lOffset);
      if (lMessage->nlmsg_len < sizeof(nlmsghdr) || lMessage->nlmsg_len > lReceived - lOffset) break;
      // Messages start on four-byte boundaries: one of 37 bytes moves the offset by 40. Behind the
      // last message this can pass lReceived, which the loop condition takes as the end.
      lOffset += NLMSG_ALIGN(lMessage->nlmsg_len);
      if (lMessage->nlmsg_type == NLMSG_DONE) {
        lDone = true;
      } else if (lMessage->nlmsg_type == NLMSG_ERROR) {
        lError = "netlink: the dump failed";
        lDone = true;
      } else {
        // The message lies in lBuffer, which the next recv overwrites, so aEach must copy what it
        // wants to keep.
        aEach(lMessage);
      }
    }
  }
  close(lSocket);
  return lError;
}

// RTA_OK checks that the next attribute fits into aLength, and RTA_NEXT takes each step off
// aLength as it moves on, so the parameter counts the bytes still to be walked.
template <class Body>
void ForEachAttribute(const rtattr* aFirst, int aLength, Body&& aBody) {
  for (const rtattr* lAttribute = aFirst; RTA_OK(lAttribute, aLength);
       lAttribute = RTA_NEXT(lAttribute, aLength)) {
    aBody(lAttribute);
  }
}

// The payload of IFLA_LINKINFO is itself a run of attributes, so the same walk finds the kind
// inside it. Empty when no kind is given.
std::string LinkKind(const rtattr* aLinkInfo) {
  std::string lKind;
  ForEachAttribute(static_cast<const rtattr*>(RTA_DATA(aLinkInfo)), int(RTA_PAYLOAD(aLinkInfo)),
                   [&](const rtattr* aAttribute) {
                     // strnlen stops at the terminator or at the payload's end, so the name needs
                     // no terminator.
                     if (aAttribute->rta_type == IFLA_INFO_KIND)
                       lKind.assign(
                           static_cast<const char*>(RTA_DATA(aAttribute)),
                           strnlen(static_cast<const char*>(RTA_DATA(aAttribute)), RTA_PAYLOAD(aAttribute)));
                   });
  return lKind;
}

// What ReadInterface needs of one link message. It collects these for the whole namespace, since a
// VLAN or macvlan device names its lower device in its own message and the lower device does not
// list it.
struct Link {
  int mIndex = 0;
  std::string mName;
  std::string mKind;
  // 0 without a master; that matches no device, as interface indexes start at 1.
  int mMaster = 0;
  int mLower = 0;  // IFLA_LINK of a device in this namespace
  // When set, mLower counts in another namespace, where the same number can mean a different
  // device.
  bool mLowerElsewhere = false;
  uint32_t mFlags = 0;
  uint16_t mType = 0;
  uint32_t mMTU = 0;
  bool mCarrier = false;
  std::vector<uint8_t> mAddress;
};

// Attributes come in no promised order and may be absent; an absent one leaves the default of its
// Link field.
Link ParseLink(const nlmsghdr* aMessage) {
  const ifinfomsg* lInfo = static_cast<const ifinfomsg*>(NLMSG_DATA(aMessage));
  Link lLink;
  lLink.mIndex = lInfo->ifi_index;
  lLink.mFlags = lInfo->ifi_flags;
  lLink.mType = lInfo->ifi_type;
  ForEachAttribute(IFLA_RTA(lInfo), int(IFLA_PAYLOAD(aMessage)), [&](const rtattr* aAttribute) {
    const void* lData = RTA_DATA(aAttribute);
    switch (aAttribute->rta_type) {
      case IFLA_IFNAME:
        lLink.mName.assign(static_cast<const char*>(lData),
                           strnlen(static_cast<const char*>(lData), RTA_PAYLOAD(aAttribute)));
        break;
      case IFLA_MASTER:
        memcpy(&lLink.mMaster, lData, sizeof(int));
        break;
      case IFLA_LINK:
        memcpy(&lLink.mLower, lData, sizeof(int));
        break;
      // The presence of the attribute is the answer; its value is not needed.
      case IFLA_LINK_NETNSID:
        lLink.mLowerElsewhere = true;
        break;
      case IFLA_MTU:
        memcpy(&lLink.mMTU, lData, sizeof(uint32_t));
        break;
      case IFLA_CARRIER:
        lLink.mCarrier = *static_cast<const uint8_t*>(lData) != 0;
        break;
      case IFLA_ADDRESS: {
        const uint8_t* lBytes = static_cast<const uint8_t*>(lData);
        lLink.mAddress.assign(lBytes, lBytes + RTA_PAYLOAD(aAttribute));
        break;
      }
      case IFLA_LINKINFO:
        lLink.mKind = LinkKind(aAttribute);
        break;
      default:
        break;
    }
  });
  return lLink;
}

// The PCI device ID behind the interface: the driver names its bus address, sysfs the device there.
uint16_t ReadPCIDevice(const std::string& aName) {
  // The socket only carries the ioctl into the thread's namespace; nothing is sent on it.
  int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (lSocket < 0) return 0;
  ethtool_drvinfo lDriver = {};
  lDriver.cmd = ETHTOOL_GDRVINFO;
  ifreq lRequest = {};
  // The request is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays terminated.
  strncpy(lRequest.ifr_name, aName.c_str(), IFNAMSIZ - 1);
  lRequest.ifr_data = reinterpret_cast<char*>(&lDriver);
  int lResult = ioctl(lSocket, SIOCETHTOOL, &lRequest);
  close(lSocket);
  // lDriver was zeroed, so after a failed ioctl this reads an empty string.
  std::string lBus(lDriver.bus_info, strnlen(lDriver.bus_info, sizeof(lDriver.bus_info)));
  // A PCI address reads "0000:03:00.0"; anything else is no PCI device.
  if (lResult != 0 || lBus.size() != 12 || lBus[4] != ':' || lBus[7] != ':' || lBus[10] != '.') return 0;
  // The address becomes one component of the path below; a slash would make it several.
  if (lBus.find('/') != std::string::npos) return 0;
  std::ifstream lFile("/sys/bus/pci/devices/" + lBus + "/device");
  unsigned lDevice = 0;
  // sysfs gives the number as text such as "0x1533"; std::hex accepts the prefix. If opening or
  // parsing fails, the stream tests false and the result is 0.
  lFile >> std::hex >> lDevice;
  return lFile ? uint16_t(lDevice) : 0;
}

// Tests for fe80::/10, ten fixed bits: fe80 and febf match (0xBF & 0xC0 is 0x80), fec0 does not
// (0xC0).
bool IsLinkLocal(const in6_addr& aAddress) {
  return aAddress.s6_addr[0] == 0xFE && (aAddress.s6_addr[1] & 0xC0) == 0x80;
}

}  // namespace

// Works in two dumps: all links first, to find aName and the devices above it, then all addresses,
// filtered by the index the first dump gave. The result is gathered in a local copy, so aInfo is
// unchanged on failure.
std::string ReadInterface(const std::string& aName, InterfaceInfo& aInfo) {
  std::vector<Link> lLinks;
  std::string lError = Dump(RTM_GETLINK, [&](const nlmsghdr* aMessage) {
    if (aMessage->nlmsg_type == RTM_NEWLINK) lLinks.push_back(ParseLink(aMessage));
  });
  if (!lError.empty()) return lError;
  // Points into lLinks, so the vector must not grow while lFound is in use.
  const Link* lFound = nullptr;
  for (const Link& lLink : lLinks) {
    if (lLink.mName == aName) lFound = &lLink;
  }
  if (lFound == nullptr) return aName + ": no such interface";
  InterfaceInfo lInfo;
  lInfo.mName = aName;
  lInfo.mIndex = lFound->mIndex;
  lInfo.mMTU = lFound->mMTU;
  lInfo.mUp = (lFound->mFlags & IFF_UP) != 0;
  lInfo.mCarrier = lFound->mCarrier;
  lInfo.mLoopback = (lFound->mFlags & IFF_LOOPBACK) != 0;
  // The address length is checked along with the type because exactly six bytes are copied into
  // mMAC.
  lInfo.mEthernet = lFound->mType == ARPHRD_ETHER && lFound->mAddress.size() == 6;
  if (lInfo.mEthernet) memcpy(lInfo.mMAC, lFound->mAddress.data(), 6);
  for (const Link& lLink : lLinks) {
    if (lLink.mIndex == lFound->mMaster) lInfo.mUpper.push_back(lLink.mName);
    bool lStacked = lLink.mKind == "vlan" || lLink.mKind == "macvlan" || lLink.mKind == "macvtap" ||
                    lLink.mKind == "ipvlan" || lLink.mKind == "ipvtap";
    // IFLA_LINK alone does not prove stacking: a veth device names its peer there. Hence the test
    // of the kind, and of the namespace the index belongs to.
    if (lStacked && !lLink.mLowerElsewhere && lLink.mLower == lFound->mIndex)
      lInfo.mUpper.push_back(lLink.mName);
  }
  lError = Dump(RTM_GETADDR, [&](const nlmsghdr* aMessage) {
    const ifaddrmsg* lAddress = static_cast<const ifaddrmsg*>(NLMSG_DATA(aMessage));
    // The request names no interface, so the addresses of the others arrive too and are passed
    // over here.
    if (aMessage->nlmsg_type != RTM_NEWADDR || int(lAddress->ifa_index) != lInfo.mIndex) return;
    ForEachAttribute(IFA_RTA(lAddress), int(IFA_PAYLOAD(aMessage)), [&](const rtattr* aAttribute) {
      if (aAttribute->rta_type != IFA_ADDRESS && !(aAttribute->rta_type == IFA_LOCAL)) return;
      // On a point-to-point IPv4 link IFA_ADDRESS is the peer's address and IFA_LOCAL the
      // machine's own. IPv6 addresses ordinarily come in IFA_ADDRESS alone.
      if (lAddress->ifa_family == AF_INET && aAttribute->rta_type == IFA_LOCAL &&
          RTA_PAYLOAD(aAttribute) == sizeof(in_addr)) {
        lInfo.mIPv4.push_back(*static_cast<const in_addr*>(RTA_DATA(aAttribute)));
      } else if (lAddress->ifa_family == AF_INET6 && aAttribute->rta_type == IFA_ADDRESS &&
                 RTA_PAYLOAD(aAttribute) == sizeof(in6_addr)) {
        lInfo.mIPv6.push_back(*static_cast<const in6_addr*>(RTA_DATA(aAttribute)));
      }
    });
  });
  if (!lError.empty()) return lError;
  lInfo.mPCIDevice = ReadPCIDevice(aName);
  aInfo = std::move(lInfo);
  return "";
}

// Judges only the snapshot in aInfo and returns the first reason found. Loopback is tested before
// Ethernet, because its link type would otherwise give it the less telling answer.
std::string OwnershipRefusal(const InterfaceInfo& aInfo) {
  if (aInfo.mLoopback) return aInfo.mName + ": a loopback interface cannot be taken";
  if (!aInfo.mEthernet) return aInfo.mName + ": not an Ethernet interface";
  if (!aInfo.mIPv4.empty()) {
    char lText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &aInfo.mIPv4.front(), lText, sizeof(lText));
    return aInfo.mName + ": the machine uses it (IPv4 address " + lText + ")";
  }
  for (const in6_addr& lAddress : aInfo.mIPv6) {
    // The kernel gives an interface a link-local address by itself, so one is no sign that the
    // machine uses it.
    if (IsLinkLocal(lAddress)) continue;
    char lText[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &lAddress, lText, sizeof(lText));
    return aInfo.mName + ": the machine uses it (IPv6 address " + lText + ")";
  }
  if (!aInfo.mUpper.empty()) return aInfo.mName + ": the machine uses it through " + aInfo.mUpper.front();
  return "";
}

// On failure mSocket stays or becomes -1 and mError holds the reason; nothing is thrown.
InterfaceWatch::InterfaceWatch() {
  mSocket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (mSocket < 0) {
    mError = std::string("netlink socket: ") + strerror(errno);
    return;
  }
  sockaddr_nl lAddress = {};
  lAddress.nl_family = AF_NETLINK;
  // These groups make the kernel send link and address changes unasked; without them the socket
  // would stay silent.
  lAddress.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(mSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof(lAddress)) != 0) {
    mError = std::string("netlink: ") + strerror(errno);
    close(mSocket);
    mSocket = -1;
  }
}

InterfaceWatch::~InterfaceWatch() {
  if (mSocket >= 0) close(mSocket);
}

// Reads until the socket is empty and discards the contents: the result says only that something
// changed, not what. A message longer than lBuffer is cut short, which loses nothing needed here.
bool InterfaceWatch::Drain() {
  bool lAny = false;
  uint8_t lBuffer[8192];
  for (;;) {
    ssize_t lSize = recv(mSocket, lBuffer, sizeof(lBuffer), 0);
    // An overrun (ENOBUFS) lost messages: a change may be among them.
    if (lSize < 0 && errno == ENOBUFS) {
      lAny = true;
      continue;
    }
    // The socket does not block, so an empty queue makes recv fail, and that ends the loop.
    if (lSize <= 0) return lAny;
    lAny = true;
  }
}

}  // namespace qvp::nic
