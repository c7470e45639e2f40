// InterfaceFollower: the drivers' thread that follows the machine's interfaces. It listens to the
// link events of route netlink (in the network namespace of the thread that starts it) and calls its
// owner's look-again after each batch of events, until it is stopped. Header-only, so that only the
// drivers, which link the packet port's library, pull in the netlink watch.
#pragma once

#include <net/if.h>
#include <poll.h>
#include <qvp/nic/interface_info.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class InterfaceFollower {
 public:
  InterfaceFollower() = default;
  ~InterfaceFollower() { Stop(); }
  InterfaceFollower(const InterfaceFollower&) = delete;
  InterfaceFollower& operator=(const InterfaceFollower&) = delete;

  // The names of the interfaces there now.
  static std::vector<std::string> InterfaceNames() {
    std::vector<std::string> lNames;
    if (struct if_nameindex* lList = if_nameindex()) {
      for (struct if_nameindex* lEntry = lList; lEntry->if_index != 0; ++lEntry)
        lNames.push_back(lEntry->if_name);
      if_freenameindex(lList);
    }
    return lNames;
  }

  // Starts the thread, which calls aOnChange after link events; false when its stop event cannot be
  // made. Started already: true, the first call's aOnChange kept.
  bool Start(std::function<void()> aOnChange) {
    if (mThread.joinable()) return true;
    mStop = eventfd(0, EFD_CLOEXEC);
    if (mStop < 0) return false;
    mOnChange = std::move(aOnChange);
    mThread = std::thread([this] { Run(); });
    return true;
  }

  // Ends the thread (after the look it may be running).
  void Stop() {
    if (mThread.joinable()) {
      const uint64_t lOne = 1;
      // An eventfd below its limit always takes the write.
      if (write(mStop, &lOne, sizeof(lOne)) < 0) {
      }
      mThread.join();
    }
    if (mStop >= 0) close(mStop);
    mStop = -1;
  }

  bool Running() const { return mThread.joinable(); }

 private:
  void Run() {
    qvp::nic::InterfaceWatch lWatch;
    pollfd lWaits[2] = {{mStop, POLLIN, 0}, {lWatch.Handle(), POLLIN, 0}};
    for (;;) {
      if (poll(lWaits, lWatch.Handle() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
      if (lWaits[0].revents != 0) break;
      if (lWaits[1].revents != 0 && lWatch.Drain()) mOnChange();
    }
  }

  int mStop = -1;
  std::function<void()> mOnChange;
  std::thread mThread;
};
