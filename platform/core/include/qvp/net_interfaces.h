// The computer's network interfaces, walked once for every part that needs them (the adapter table of
// the socket access mode, the engines bound to an interface): name, index, link state, hardware
// address and first IPv4 address, in interface index order.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <string>
#include <vector>

QV_INTERNAL_BEGIN
namespace qvp {

struct NetInterface {
  std::string mName;  // secondary addresses ("eth0:1") belong to the interface before the colon
  unsigned int mIndex = 0;
  bool mRunning = false;  // up, with its link running
  bool mHasMAC = false;   // an Ethernet-sized hardware address (loopback's is all zeros)
  unsigned char mMAC[6] = {};
  bool mHasAddress = false;
  uint32_t mAddress = 0;  // the bytes a, b, c, d of a.b.c.d in memory order
  uint32_t mMask = 0;
};

// Empty when the system cannot list them.
std::vector<NetInterface> ListNetInterfaces();

// By name; by hardware address (the first such interface); the interface that holds an address, or
// else whose network contains it. Null when there is none.
const NetInterface* FindByName(const std::vector<NetInterface>& aList, const std::string& aName);
const NetInterface* FindByMAC(const std::vector<NetInterface>& aList, const unsigned char* aMAC);
const NetInterface* FindByAddress(const std::vector<NetInterface>& aList, uint32_t aAddress);

}  // namespace qvp
QV_INTERNAL_END
