// The high-memory buffer pool as drivers see it: the interface its internal request 0x220000 hands
// out. Each operation returns a status, negative on failure.
#pragma once

#include <cstdint>

class HighMemoryInterface {
 public:
  virtual void Release() = 0;
  // 16-byte request: index at 0, flags at 4, size at 8; 16-byte reply.
  virtual int32_t AllocateBuffer(const uint8_t* aRequest, uint8_t* aReply) = 0;
  // 16-byte request: index at 0; 2064-byte reply: the buffer's address at 0, its status area from 16.
  // The address takes 8 bytes, as a process address is 64 bits wide here; bytes 4-15 carry nothing
  // else, so the record keeps its layout.
  virtual int32_t LockBuffer(const uint8_t* aRequest, uint8_t* aReply) = 0;
  // 8208-byte request: index at 0, flags at 4, result at 8, bytes at 12, status area from 16.
  virtual int32_t UnlockBuffer(const uint8_t* aRequest) = 0;

 protected:
  ~HighMemoryInterface() = default;
};
