// The interface walk: the system's interfaces as sysfs shows them, in index order, with loopback's
// addresses; the look-ups; and, in a network namespace of its own (root only), an interface that is
// down, then up with a labelled secondary address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <qvp/net_interfaces.h>

#include "qv_sysfs_net.h"

namespace {

std::string ReadLine(const std::string& aPath) {
  std::ifstream lFile(aPath);
  std::string lLine;
  std::getline(lFile, lLine);
  return lLine;
}

std::string MACText(const unsigned char* aMAC) {
  char lText[18];
  snprintf(lText, sizeof(lText), "%02x:%02x:%02x:%02x:%02x:%02x", aMAC[0], aMAC[1], aMAC[2], aMAC[3], aMAC[4],
           aMAC[5]);
  return lText;
}

uint32_t Address(const char* aText) {
  in_addr lAddress = {};
  inet_pton(AF_INET, aText, &lAddress);
  return lAddress.s_addr;
}

// Sets an address or mask (aRequest) on an interface name, which may carry a label ("lo:1").
bool SetInet(int aSocket, const char* aName, unsigned long aRequest, const char* aAddress) {
  ifreq lRequest = {};
  strncpy(lRequest.ifr_name, aName, IFNAMSIZ - 1);
  sockaddr_in lInet = {};
  lInet.sin_family = AF_INET;
  lInet.sin_addr.s_addr = Address(aAddress);
  memcpy(&lRequest.ifr_addr, &lInet, sizeof(lInet));
  return ioctl(aSocket, aRequest, &lRequest) == 0;
}

}  // namespace

TEST(NetInterfaces, TheSystemsInterfacesInIndexOrder) {
  std::vector<qvp::NetInterface> lList = qvp::ListNetInterfaces();
  if (const std::string lMismatch = qvtest::SysfsNetMismatch(); !lMismatch.empty()) GTEST_SKIP() << lMismatch;
  DIR* lDir = opendir("/sys/class/net");
  if (lDir == nullptr) GTEST_SKIP() << "no /sys/class/net to compare with";
  size_t lCount = 0;
  while (dirent* lEntry = readdir(lDir)) {
    std::string lName = lEntry->d_name;
    if (lName == "." || lName == "..") continue;
    ++lCount;
    std::string lBase = "/sys/class/net/" + lName + "/";
    const qvp::NetInterface* lInterface = qvp::FindByName(lList, lName);
    ASSERT_NE(nullptr, lInterface) << lName;
    EXPECT_EQ(unsigned(std::stoul(ReadLine(lBase + "ifindex"))), lInterface->mIndex) << lName;
    EXPECT_EQ(ReadLine(lBase + "addr_len") == "6", lInterface->mHasMAC) << lName;
    if (lInterface->mHasMAC) {
      EXPECT_EQ(ReadLine(lBase + "address"), MACText(lInterface->mMAC)) << lName;
    }
  }
  closedir(lDir);
  EXPECT_EQ(lCount, lList.size());
  EXPECT_TRUE(std::is_sorted(
      lList.begin(), lList.end(),
      [](const qvp::NetInterface& a, const qvp::NetInterface& b) { return a.mIndex < b.mIndex; }));

  const qvp::NetInterface* lLoopback = qvp::FindByName(lList, "lo");
  if (lLoopback == nullptr || !lLoopback->mHasAddress) GTEST_SKIP() << "no loopback address";
  // Running while it is up (a namespace's loopback starts down).
  EXPECT_EQ(ReadLine("/sys/class/net/lo/operstate") != "down", lLoopback->mRunning);
  EXPECT_EQ(Address("127.0.0.1"), lLoopback->mAddress);
  EXPECT_EQ(Address("255.0.0.0"), lLoopback->mMask);

  // Its own address, an address of its network; none of the look-ups finds what is not there.
  EXPECT_EQ(lLoopback, qvp::FindByAddress(lList, Address("127.0.0.1")));
  EXPECT_EQ(lLoopback, qvp::FindByAddress(lList, Address("127.22.0.9")));
  const unsigned char kZeros[6] = {};
  const qvp::NetInterface* lByMAC = qvp::FindByMAC(lList, kZeros);
  ASSERT_NE(nullptr, lByMAC);
  EXPECT_EQ(0, memcmp(kZeros, lByMAC->mMAC, 6));
  EXPECT_EQ(nullptr, qvp::FindByName(lList, "qvnosuch0"));
  const unsigned char kNoSuch[6] = {0x02, 0x51, 0x56, 0, 0, 0x7F};
  EXPECT_EQ(nullptr, qvp::FindByMAC(lList, kNoSuch));
  EXPECT_EQ(nullptr, qvp::FindByAddress({}, Address("127.0.0.1")));
}

TEST(NetInterfaces, DownThenUpWithALabelledSecondAddressInANamespace) {
  std::string lSkip;
  // unshare moves only the calling thread: the namespace lives and ends with this one.
  std::thread lThread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      lSkip = std::string("no network namespace: ") + strerror(errno);
      return;
    }
    std::vector<qvp::NetInterface> lDown = qvp::ListNetInterfaces();
    ASSERT_EQ(1u, lDown.size());
    EXPECT_EQ("lo", lDown[0].mName);
    EXPECT_EQ(unsigned(if_nametoindex("lo")), lDown[0].mIndex);
    EXPECT_FALSE(lDown[0].mRunning);
    EXPECT_FALSE(lDown[0].mHasAddress);

    int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lRequest = {};
    strcpy(lRequest.ifr_name, "lo");
    bool lDone = ioctl(lSocket, SIOCGIFFLAGS, &lRequest) == 0;
    lRequest.ifr_flags |= IFF_UP;
    lDone = lDone && ioctl(lSocket, SIOCSIFFLAGS, &lRequest) == 0;
    lDone = lDone && SetInet(lSocket, "lo:1", SIOCSIFADDR, "10.77.0.1");
    lDone = lDone && SetInet(lSocket, "lo:1", SIOCSIFNETMASK, "255.255.0.0");
    close(lSocket);
    ASSERT_TRUE(lDone) << "cannot bring up the namespace's loopback interface: " << strerror(errno);

    // The labelled address belongs to lo, whose first address stays the one listed.
    std::vector<qvp::NetInterface> lUp = qvp::ListNetInterfaces();
    ASSERT_EQ(1u, lUp.size());
    EXPECT_EQ("lo", lUp[0].mName);
    EXPECT_TRUE(lUp[0].mRunning);
    ASSERT_TRUE(lUp[0].mHasAddress);
    EXPECT_EQ(Address("127.0.0.1"), lUp[0].mAddress);
    EXPECT_EQ(Address("255.0.0.0"), lUp[0].mMask);
  });
  lThread.join();
  if (!lSkip.empty()) GTEST_SKIP() << lSkip;
}
