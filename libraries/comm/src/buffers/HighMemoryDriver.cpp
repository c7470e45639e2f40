// The high-memory buffer driver's requests, encoded byte by byte.
#include "HighMemoryDriver.h"

#include <cstring>
#include <vector>

#include "LittleEndian.h"

HighMemoryDriver::HighMemoryDriver() : mDevice(qvp::OpenDriver(DEVICE_NAME)) {}

bool HighMemoryDriver::Send(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                            uint32_t* aReturned) {
  // Without a device aReturned is not written, so a caller that reads it must set it beforehand,
  // as Lock does.
  if (mDevice == nullptr) return false;
  uint32_t lReturned = 0;
  bool lDone = mDevice->IoControl(aCode, aIn, aInSize, aOut, aOutSize, &lReturned);
  if (aReturned != nullptr) *aReturned = lDone ? lReturned : 0;
  return lDone;
}

bool HighMemoryDriver::SendId(uint32_t aCode, uint32_t aId) {
  uint8_t lIn[REQUEST_SIZE] = {};
  PutLE32(lIn, aId);
  return Send(aCode, lIn, sizeof(lIn), nullptr, 0);
}

bool HighMemoryDriver::Acquire(uint32_t aId, uint32_t aSize) {
  // The ID goes at offset 0 and the size at 8; the bytes between and after them are sent as zero.
  uint8_t lIn[REQUEST_SIZE] = {};
  PutLE32(lIn, aId);
  PutLE32(lIn + 8, aSize);
  uint8_t lOut[REQUEST_SIZE] = {};  // answered, never read
  return Send(IOCTL_ACQUIRE, lIn, sizeof(lIn), lOut, sizeof(lOut));
}

bool HighMemoryDriver::Release(uint32_t aId) { return SendId(IOCTL_RELEASE, aId); }

bool HighMemoryDriver::Lock(uint32_t aId, bool aWrite, unsigned char** aAddress,
                            DriverSharedMemory* aRecord) {
  uint8_t lIn[REQUEST_SIZE] = {};
  PutLE32(lIn, aId);
  PutLE32(lIn + 4, aWrite ? LOCK_FLAGS_WRITE : LOCK_FLAGS_READ);
  PutLE32(lIn + 8, LOCK_ARGUMENT);
  std::vector<uint8_t> lOut(LOCK_ANSWER_SIZE, 0);
  uint32_t lReturned = 0;
  // A short answer counts as a failure and is not decoded, so aAddress and aRecord stay as they
  // were.
  if (!Send(aWrite ? IOCTL_LOCK_WRITE : IOCTL_LOCK_READ, lIn, sizeof(lIn), lOut.data(), LOCK_ANSWER_SIZE,
            &lReturned) ||
      lReturned < LOCK_ANSWER_SIZE) {
    return false;
  }
  uint64_t lAddress = 0;
  // The address is little-endian, so it is built from the last byte down: 00 00 34 12 00 00 00 00
  // gives 0x12340000.
  for (int i = 7; i >= 0; --i) lAddress = (lAddress << 8) | lOut[LOCK_ADDRESS_OFFSET + i];
  *aAddress = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(lAddress));
  // aAddress is already set if Decode fails, so it counts only when the result is true.
  return aRecord->Decode(lOut.data() + LOCK_RECORD_OFFSET, DriverSharedMemory::SIZE);
}

bool HighMemoryDriver::UnlockRead(uint32_t aId) { return SendId(IOCTL_UNLOCK_READ, aId); }

bool HighMemoryDriver::UnlockWrite(uint32_t aId, const DriverSharedMemory* aRecord) {
  std::vector<uint8_t> lIn(UNLOCK_WRITE_SIZE, 0);
  PutLE32(lIn.data(), aId);
  if (aRecord != nullptr) {
    // One load serves both fields, so the flag at 4 and the size at 12 agree: 640 gives 1 and 640,
    // 0 gives 0 and 0.
    uint32_t lSize = SharedLoad(aRecord->Size);
    PutLE32(lIn.data() + 4, lSize != 0 ? 1 : 0);
    PutLE32(lIn.data() + 8, SharedLoad(aRecord->Status));
    PutLE32(lIn.data() + 12, lSize);
    aRecord->Encode(lIn.data() + 16);
  }
  return Send(IOCTL_UNLOCK_WRITE, lIn.data(), UNLOCK_WRITE_SIZE, nullptr, 0);
}

bool HighMemoryDriver::DeleteAll() { return Send(IOCTL_DELETE_ALL, nullptr, 0, nullptr, 0); }
