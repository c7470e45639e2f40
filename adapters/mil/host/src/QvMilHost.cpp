// The stand-in's buffers: a table of byte blocks under one lock, and a hold that makes puts wait.
#include "QvMilHost.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct Buffer {
  // Divides mBytes into equal bands, so it has to stay above 0: Copy and QvMilHost_PutColor divide
  // by it.
  uint32_t mBands = 1;
  std::vector<uint8_t> mBytes;
  uint32_t mPuts = 0;
};

struct Host {
  // Guards every other member. A put in wait gives it up, so buffers can still be read, freed or
  // allocated while puts are held.
  std::mutex mMutex;
  std::condition_variable mReleased;
  std::map<int32_t, Buffer> mBuffers;
  int32_t mNextID = 1;
  bool mMessageBoxes = false;
  bool mHeld = false;
  uint32_t mWaiting = 0;
};

Host& TheHost() {
  static Host sHost;
  return sHost;
}

// Copies aSize bytes at aOffset once puts are no longer held; 1, or 0 when refused.
int32_t Copy(int32_t aBuffer, uint32_t aOffset, const void* aData, uint32_t aSize, bool aWhole) {
  if (aData == nullptr) return 0;
  Host& h = TheHost();
  std::unique_lock<std::mutex> lLock(h.mMutex);
  if (h.mHeld) {
    ++h.mWaiting;
    // The wait lets go of the lock and takes it again before each test, so a put woken after a new
    // hold has begun goes on waiting, and mWaiting changes only under the lock.
    h.mReleased.wait(lLock, [&] { return !h.mHeld; });
    --h.mWaiting;
  }
  // Looked up after the wait, not before: a buffer freed while its put was held is refused here
  // instead of being reached through a stale iterator.
  auto lFound = h.mBuffers.find(aBuffer);
  if (lFound == h.mBuffers.end()) return 0;
  Buffer& b = lFound->second;
  // A 640 x 480 buffer of 3 one-byte bands holds 921600 bytes, so one band takes 307200; another
  // size is refused before a byte is written or the put counted.
  const uint32_t lExpected = aWhole ? uint32_t(b.mBytes.size()) : uint32_t(b.mBytes.size() / b.mBands);
  if (aSize != lExpected) return 0;
  std::memcpy(b.mBytes.data() + aOffset, aData, aSize);
  ++b.mPuts;
  return 1;
}

}  // namespace

extern "C" {

int32_t QvMilHost_Inquire(int32_t aSetting, int32_t* aValue) {
  if (aSetting != QV_MIL_HOST_MESSAGE_BOXES) return 0;
  Host& h = TheHost();
  std::lock_guard<std::mutex> lLock(h.mMutex);
  const int32_t lValue = h.mMessageBoxes ? 0 : 1;
  if (aValue != nullptr) *aValue = lValue;
  return lValue;
}

int32_t QvMilHost_Put(int32_t aBuffer, const void* aData, uint32_t aSize) {
  return Copy(aBuffer, 0, aData, aSize, true);
}

int32_t QvMilHost_PutColor(int32_t aBuffer, int32_t aFormat, int32_t aBand, const void* aData,
                           uint32_t aSize) {
  if (aFormat != QV_MIL_HOST_PLANAR) return 0;
  if (aBand == QV_MIL_HOST_ALL_BANDS) return Copy(aBuffer, 0, aData, aSize, true);
  uint32_t lOffset = 0;
  {
    Host& h = TheHost();
    std::lock_guard<std::mutex> lLock(h.mMutex);
    auto lFound = h.mBuffers.find(aBuffer);
    if (lFound == h.mBuffers.end() || aBand < 0 || uint32_t(aBand) >= lFound->second.mBands) return 0;
    // Bands lie one after another: band 2 of a 921600-byte buffer with 3 bands starts at 307200 *
    // 2 = 614400.
    lOffset = uint32_t(lFound->second.mBytes.size() / lFound->second.mBands) * uint32_t(aBand);
  }
  // The lock was given up once the offset was found, as Copy takes it itself and mMutex is not
  // recursive. The offset still fits, since identifiers are not reused and a buffer keeps its
  // size; a buffer freed meanwhile is refused.
  return Copy(aBuffer, lOffset, aData, aSize, false);
}

int32_t QvMilHost_AllocBuffer(int32_t aWidth, int32_t aHeight, int32_t aBands, int32_t aBytesPerSample) {
  if (aWidth <= 0 || aHeight <= 0 || (aBands != 1 && aBands != 3) ||
      (aBytesPerSample != 1 && aBytesPerSample != 2)) {
    return 0;
  }
  const uint64_t lSize = uint64_t(aWidth) * uint64_t(aHeight) * uint64_t(aBands) * uint64_t(aBytesPerSample);
  if (lSize > (uint64_t(1) << 30)) return 0;
  Host& h = TheHost();
  std::lock_guard<std::mutex> lLock(h.mMutex);
  if (h.mNextID <= 0) return 0;  // every identifier handed out
  const int32_t lID = h.mNextID++;
  Buffer& b = h.mBuffers[lID];
  b.mBands = uint32_t(aBands);
  b.mBytes.assign(size_t(lSize), 0);
  return lID;
}

int32_t QvMilHost_FreeBuffer(int32_t aBuffer) {
  Host& h = TheHost();
  std::lock_guard<std::mutex> lLock(h.mMutex);
  return h.mBuffers.erase(aBuffer) == 1 ? 1 : 0;
}

uint32_t QvMilHost_ReadBuffer(int32_t aBuffer, void* aOut, uint32_t aSize) {
  Host& h = TheHost();
  std::lock_guard<std::mutex> lLock(h.mMutex);
  auto lFound = h.mBuffers.find(aBuffer);
  if (lFound == h.mBuffers.end() || aOut == nullptr) return 0;
  const uint32_t lCount = std::min<uint32_t>(aSize, uint32_t(lFound->second.mBytes.size()));
  std::memcpy(aOut, lFound->second.mBytes.data(), lCount);
  return lCount;
}

uint32_t QvMilHost_PutCount(int32_t aBuffer) {
  Host& h = TheHost();
  std::lock_guard<std::mutex> lLock(h.mMutex);
  auto lFound = h.mBuffers.find(aBuffer);
  return lFound == h.mBuffers.end() ? 0 : lFound->second.mPuts;
}

void QvMilHost_SetMessageBoxes(int32_t aWanted) {
  Host& h = TheHost();
  std::lock_guard<std::mutex> lLock(h.mMutex);
  h.mMessageBoxes = aWanted != 0;
}

void QvMilHost_HoldPuts(int32_t aHold) {
  Host& h = TheHost();
  {
    std::lock_guard<std::mutex> lLock(h.mMutex);
    h.mHeld = aHold != 0;
  }
  // Notified after the lock is released, so waiters can take it at once. A call that starts a hold
  // notifies too, without effect: each waiter tests mHeld again.
  h.mReleased.notify_all();
}

uint32_t QvMilHost_HeldPutCount(void) {
  Host& h = TheHost();
  std::lock_guard<std::mutex> lLock(h.mMutex);
  return h.mWaiting;
}

}  // extern "C"
