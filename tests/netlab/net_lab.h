// Networks for tests that need real broadcasts: network namespaces of the test's own, joined by veth
// pairs. A namespace here has no name; it lives as long as its handle and whatever runs or is open in it,
// and the kernel removes it with its interfaces when the last of these goes, also when a test fails or
// the program dies. Interface names live inside the fresh namespaces, so parallel tests cannot collide.
// Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN); elsewhere a namespace reports why it could not be made.
#pragma once

#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv_wait.h"

namespace qvtest {

class NetNamespace {
 public:
  NetNamespace();
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool Valid() const { return mHandle >= 0; }
  const std::string& Error() const { return mError; }
  int Handle() const { return mHandle; }

  // Runs aBody on a thread inside the namespace and waits for it. Sockets made there stay in the
  // namespace, and so do threads started there, wherever they are used later.
  template <class Body>
  void Run(Body&& aBody) {
    std::thread lThread([&] {
      if (setns(mHandle, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot enter the network namespace: " << strerror(errno);
        return;
      }
      aBody();
    });
    lThread.join();
  }

 private:
  int mHandle = -1;
  std::string mError;
};

// Makes the veth pair aName (here, in the calling thread's namespace) and aPeerName (in aPeerNamespace),
// with the given hardware addresses. Empty on success, else the reason.
std::string AddVethPair(const char* aName, const uint8_t aMAC[6], const char* aPeerName,
                        const uint8_t aPeerMAC[6], const NetNamespace& aPeerNamespace);

// Gives the interface (in the calling thread's namespace) the IPv4 address and mask and, with aUp, brings
// it up; a second call replaces the address. Empty on success, else the reason.
std::string ConfigureInterface(const char* aName, const char* aAddress, const char* aMask, bool aUp);

// Waits (at most 10 s) until the interface (in the calling thread's namespace) is up with its link
// running. The system turns a link on in the background, and until then the interface drops what is
// sent through it. Empty on success, else the reason.
std::string WaitUntilRunning(const char* aName);

// One veth pair between two namespaces: each end with its hardware address and an IPv4 address of
// mask 255.255.255.0.
struct VethLink {
  const char* mHostName = "h1";
  const uint8_t* mHostMAC = nullptr;
  const char* mHostAddress = nullptr;
  const char* mDeviceName = "d1";
  const uint8_t* mDeviceMAC = nullptr;
  const char* mDeviceAddress = nullptr;
};

// Joins aHost and aDevices by the pair of aLink, configures both ends and waits until both links
// run. Empty on success, else the reason.
std::string JoinNamespaces(NetNamespace& aHost, NetNamespace& aDevices, const VethLink& aLink);

// Whether a reason of JoinNamespaces is the machine's, which lets no test make namespaces or veth
// pairs (without root, say): a test skips then rather than fails.
bool MachineCannotJoin(const std::string& aReason);

// Moves the calling thread into aNamespace while the object exists: sockets and threads it makes
// meanwhile belong there. Back in its own namespace when the object goes.
class ThreadInNamespace {
 public:
  explicit ThreadInNamespace(const NetNamespace& aNamespace);
  ~ThreadInNamespace();
  ThreadInNamespace(const ThreadInNamespace&) = delete;
  ThreadInNamespace& operator=(const ThreadInNamespace&) = delete;

  // Empty when the thread is in the namespace, else the reason.
  const std::string& Error() const { return mError; }

 private:
  int mOriginal = -1;
  bool mEntered = false;
  std::string mError;
};

// Brings loopback up (in the calling thread's namespace) with multicast on and routes the multicast
// addresses through it, so that members of a group on this host get what is sent to the group. Empty on
// success, else the reason.
std::string RouteMulticastOverLoopback();

// Brings the interface (in the calling thread's namespace) up without an address, with the MTU when
// aMTU is not 0. Empty on success, else the reason.
std::string BringUp(const char* aName, int aMTU = 0);

// Makes an interface of the given kind ("bridge", "dummy"; "macvlan" on the lower interface aLower) in
// the calling thread's namespace and brings it up. Empty on success, else the reason.
std::string AddLink(const char* aName, const char* aKind, const char* aLower = nullptr);

// Makes aName a port of the bridge or bond aMaster (both in the calling thread's namespace). Empty on
// success, else the reason.
std::string SetMaster(const char* aName, const char* aMaster);

// Gives the interface an IPv6 address of the given prefix length, usable at once (no duplicate
// detection). Empty on success, else the reason.
std::string AddIPv6Address(const char* aName, const char* aAddress, int aPrefix);

// What a shell command printed on its standard output (its errors too with "2>&1") and its exit status
// as pclose gives it, -1 when it could not be started.
struct CommandRun {
  int mStatus = -1;
  std::string mOutput;
};
// Runs the shell command aCommand from the calling thread and waits for it: the program, and whatever
// it starts, lives in the calling thread's namespace.
CommandRun RunCommand(const std::string& aCommand);

// Frames the interface (in the calling thread's namespace) has sent and received so far, from the
// namespace's own interface statistics; -1 when the interface is not listed.
struct FrameCounts {
  int64_t mReceived = -1;
  int64_t mSent = -1;
};
FrameCounts CountFrames(const char* aName);

}  // namespace qvtest
