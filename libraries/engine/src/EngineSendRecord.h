// The image-send record both transports build from the engine's state: the destination (the
// multicast group of configuration word 6 when one is set, else the caller's), the next image
// identifier (taken also by a send that fails later), the packet size of register 8 and the concurrent
// flag.
#pragma once

#include <cstdint>

#include "EngineSendData.h"

namespace qv_engine {

struct SendTarget {
  uint32_t mAddress;  // as in a socket address
  unsigned short mPort;
  unsigned short mMulticastGroup;  // configuration word 6
  uint32_t mPacketSizeRegister;    // register 8
  uint32_t mBlockID;
};

IoctlEngineSendDataInput MakeSendRecord(const SendTarget& aTarget, uint32_t aImageSize, bool aConcurrent);

}  // namespace qv_engine
