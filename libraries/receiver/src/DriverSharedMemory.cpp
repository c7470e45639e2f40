// The shared-memory record: clearing in place and its little-endian byte form.
#include "DriverSharedMemory.h"

#include <cstring>

#include "LittleEndian.h"

namespace {

// The 32-bit fields in the order of the record, for the loops below.
uint32_t DriverSharedMemory::*const kWords[] = {
    &DriverSharedMemory::Size,
    &DriverSharedMemory::ImageID,
    &DriverSharedMemory::Status,
    &DriverSharedMemory::ImageStatus,
    &DriverSharedMemory::Timestamp,
    &DriverSharedMemory::ExpectedResendCount,
    &DriverSharedMemory::IgnoredPacketCount,
    &DriverSharedMemory::LostPacketCount,
    &DriverSharedMemory::ResendRequestCount,
    &DriverSharedMemory::StartPacketCount,
    &DriverSharedMemory::UnexpectedResendCount,
};
// The count of 32-bit fields, 11, taken from the table so that clearing, Encode and Decode run
// over the same fields.
constexpr uint32_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
// Ties the table to the layout: 11 words of 4 bytes end at offset 44, where SubChannelID begins. A
// 32-bit field added to the record before it but not to the table stops the build here.
static_assert(kWordCount * 4 == offsetof(DriverSharedMemory, SubChannelID));

}  // namespace

void SharedClear(DriverSharedMemory& aRecord) {
  for (uint32_t i = 0; i < kWordCount; ++i) SharedStore(aRecord.*kWords[i], 0);
  SharedStore(aRecord.SubChannelID, 0);
  memset(aRecord.Reserved, 0, sizeof(aRecord.Reserved));
}

// Each field is loaded on its own, so a store made meanwhile can leave the bytes a mix of older
// and newer values.
void DriverSharedMemory::Encode(uint8_t* aOut) const {
  for (uint32_t i = 0; i < kWordCount; ++i) PutLE32(aOut + 4 * i, SharedLoad(this->*kWords[i]));
  aOut[44] = SharedLoad(SubChannelID);
  memcpy(aOut + 45, Reserved, sizeof(Reserved));
}

bool DriverSharedMemory::Decode(const uint8_t* aIn, uint32_t aLength) {
  // Refused input leaves the record as it was, because the check comes before the first store.
  if (aIn == nullptr || aLength != SIZE) return false;
  for (uint32_t i = 0; i < kWordCount; ++i) SharedStore(this->*kWords[i], GetLE32(aIn + 4 * i));
  SharedStore(SubChannelID, aIn[44]);
  memcpy(Reserved, aIn + 45, sizeof(Reserved));
  return true;
}
