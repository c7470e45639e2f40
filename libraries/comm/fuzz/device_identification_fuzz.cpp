// Fuzz target of the identification answers discovery receives: any datagram, of any length, is read
// into an entry or ignored; none may read past the answer or its 62 bytes, and what it gives stays within
// the answer's fields.
#include <cstdint>
#include <cstdlib>

#include "discovery/DeviceDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  uint32_t lLength = aSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(aSize);
  QvDeviceFinder::DeviceEntry lEntry;
  if (!ReadIdentification(aData, lLength, QvDeviceFinder::MODE_UDP, QvAdapterID(), lEntry)) return 0;
  if (lEntry.mName.size() > DeviceIdentification::NAME_SIZE) abort();
  if (lEntry.mMACAddress.size() != 17) abort();
  if (lLength <= 26 && (lEntry.mChannelCount != 1 || !lEntry.mMulticastAddress.empty())) abort();
  if (lLength <= 30 && !lEntry.mName.empty()) abort();
  if (!lEntry.mMulticastAddress.empty() && lEntry.mDataSendingMode == 0) abort();
  return 0;
}
