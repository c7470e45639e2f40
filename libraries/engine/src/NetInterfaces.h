// The computer's network interfaces as the UDP engine needs them: name, hardware address, link state
// and first IPv4 address, in interface index order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NetInterface {
  std::string mName;
  unsigned int mIndex = 0;
  bool mRunning = false;
  bool mHasMAC = false;
  unsigned char mMAC[6] = {};
  bool mHasAddress = false;
  uint32_t mAddress = 0;  // the bytes a, b, c, d of a.b.c.d in memory order
  uint32_t mMask = 0;
};

std::vector<NetInterface> ListNetInterfaces();

// By name; by hardware address (the first such interface); the interface that holds an address, or
// else whose network contains it. Null when there is none.
const NetInterface* FindByName(const std::vector<NetInterface>& aList, const std::string& aName);
const NetInterface* FindByMAC(const std::vector<NetInterface>& aList, const unsigned char* aMAC);
const NetInterface* FindByAddress(const std::vector<NetInterface>& aList, uint32_t aAddress);
