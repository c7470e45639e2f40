// The 128-byte record in which the receiving side reports one image: delivered bytes, image id, result,
// the device's status bits, time stamp and resend counters. The drivers write it in place while a
// reception runs and readers may poll it, so every field is read and written as one aligned atomic.
#pragma once

#include <qvp/visibility.h>

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
// Flat clients written in C hand their own record to a reception.
#include <stdint.h>
#endif

#ifdef __cplusplus
struct QV_INTERNAL DriverSharedMemory {
  static constexpr uint32_t SIZE = 128;
#else
struct DriverSharedMemory {
#endif

  uint32_t Size;
  uint32_t ImageID;
  uint32_t Status;
  uint32_t ImageStatus;
  uint32_t Timestamp;
  uint32_t ExpectedResendCount;
  uint32_t IgnoredPacketCount;
  uint32_t LostPacketCount;
  uint32_t ResendRequestCount;
  uint32_t StartPacketCount;
  uint32_t UnexpectedResendCount;
  uint8_t SubChannelID;
  uint8_t Reserved[83];

#ifdef __cplusplus
  // The 128 little-endian bytes of the record (a snapshot, field by field).
  void Encode(uint8_t* aOut) const;
  // Refuses (false, record untouched) any length other than 128.
  bool Decode(const uint8_t* aIn, uint32_t aLength);
#endif
};

#ifndef __cplusplus
typedef struct DriverSharedMemory DriverSharedMemory;
_Static_assert(sizeof(DriverSharedMemory) == 128, "the record is 128 bytes");
#else

static_assert(sizeof(DriverSharedMemory) == DriverSharedMemory::SIZE);
static_assert(alignof(DriverSharedMemory) == 4);
static_assert(offsetof(DriverSharedMemory, Size) == 0);
static_assert(offsetof(DriverSharedMemory, ImageID) == 4);
static_assert(offsetof(DriverSharedMemory, Status) == 8);
static_assert(offsetof(DriverSharedMemory, ImageStatus) == 12);
static_assert(offsetof(DriverSharedMemory, Timestamp) == 16);
static_assert(offsetof(DriverSharedMemory, ExpectedResendCount) == 20);
static_assert(offsetof(DriverSharedMemory, IgnoredPacketCount) == 24);
static_assert(offsetof(DriverSharedMemory, LostPacketCount) == 28);
static_assert(offsetof(DriverSharedMemory, ResendRequestCount) == 32);
static_assert(offsetof(DriverSharedMemory, StartPacketCount) == 36);
static_assert(offsetof(DriverSharedMemory, UnexpectedResendCount) == 40);
static_assert(offsetof(DriverSharedMemory, SubChannelID) == 44);
static_assert(offsetof(DriverSharedMemory, Reserved) == 45);

// Access to the record's fields while a reception may run: one writer, any number of readers, and a
// reader sees either the old or the new value of a field, never a mix.
inline uint32_t SharedLoad(const uint32_t& aField) { return __atomic_load_n(&aField, __ATOMIC_ACQUIRE); }
inline uint8_t SharedLoad(const uint8_t& aField) { return __atomic_load_n(&aField, __ATOMIC_ACQUIRE); }
inline void SharedStore(uint32_t& aField, uint32_t aValue) {
  __atomic_store_n(&aField, aValue, __ATOMIC_RELEASE);
}
inline void SharedStore(uint8_t& aField, uint8_t aValue) {
  __atomic_store_n(&aField, aValue, __ATOMIC_RELEASE);
}
inline void SharedIncrement(uint32_t& aField) { __atomic_fetch_add(&aField, 1u, __ATOMIC_RELEASE); }
inline void SharedAdd(uint32_t& aField, uint32_t aValue) {
  __atomic_fetch_add(&aField, aValue, __ATOMIC_RELEASE);
}

// Sets all 128 bytes to zero, each used field with one atomic store.
QV_INTERNAL void SharedClear(DriverSharedMemory& aRecord);

#endif  // __cplusplus
