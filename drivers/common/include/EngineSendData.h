// The records of one image send of the software device engine: the engine's send settings (76 bytes),
// the send-data input record of the send-data I/O control (92 bytes) that carries them, and the 64-byte
// status block that the sender keeps current while the image goes out. All little-endian.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <bit>
#include <cstdint>

// The part of every image send that the engine keeps from call to call; fields not listed are zero.
struct EngineSendSettings {
  static constexpr uint32_t SIZE = 76;

  uint32_t mDstAddress = 0;    // 4: destination IPv4 address, first octet in the lowest byte
  uint32_t mTrailerWord0 = 0;  // 8: first word of the image trailer
  uint32_t mBlockID = 0;       // 12: image identifier
  uint32_t mTrailerWord1 = 0;  // 20: second trailer word
  uint16_t mDstPort = 0;       // 24: destination UDP port
  uint16_t mPacketSize = 0;    // 26: image bytes per data packet
  uint8_t mTrailerByte = 0;    // 28
  uint8_t mConcurrent = 0;     // 29: send only what the status block reports as written

  // Writes the 76 bytes.
  void Encode(uint8_t* aOut) const;
  void Decode(const uint8_t* aIn);
};

// The input of the send-data I/O control: where the image and the status block are, and a copy of the
// engine's settings. Address fields are the caller's memory handles; the code that takes the record
// resolves them (see SendMemory, SendOperation.h).
struct QV_INTERNAL IoctlEngineSendDataInput {
  static constexpr uint32_t SIZE = 92;
  static constexpr uint32_t SETTINGS_OFFSET = 16;

  uint32_t mImageAddress = 0;    // 0
  uint32_t mImageSize = 0;       // 4: bytes to send
  uint32_t mStatusAddress = 0;   // 8: the 64-byte status block
  EngineSendSettings mSettings;  // 16; byte 12 is reserved (0)

  // Writes 92 bytes; 0 (nothing written) when aOutSize is smaller.
  uint32_t Encode(uint8_t* aOut, uint32_t aOutSize) const;
  // Reads a record of at least 92 bytes (bytes past them are ignored); false when shorter.
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// The 64-byte status block of an image send, as 16 aligned 32-bit words in the engine's memory. The
// sender writes it while the engine reads it (and writes the bytes available) without a lock, so every
// access is an atomic access of one word; a 16-bit field is one half of its word, the lower address in
// the low half.
class SendStatusBlock {
 public:
  static constexpr uint32_t SIZE = 64;
  static constexpr uint32_t WORDS = SIZE / 4;

  // Byte offsets.
  static constexpr uint32_t OFFSET_RESULT = 4;
  static constexpr uint32_t OFFSET_FRAME_ID = 8;
  static constexpr uint32_t OFFSET_PACKETS_SENT = 10;
  static constexpr uint32_t OFFSET_PACKET_COUNT = 12;
  static constexpr uint32_t OFFSET_STATE = 14;
  static constexpr uint32_t OFFSET_BYTES_AVAILABLE = 16;
  static constexpr uint32_t OFFSET_RESEND_REQUESTS = 20;
  static constexpr uint32_t OFFSET_RESEND_REFUSED = 24;

  static_assert(std::endian::native == std::endian::little, "the block's words are little-endian");

  explicit SendStatusBlock(std::atomic<uint32_t>* aWords = nullptr) : mWords(aWords) {}
  bool IsValid() const { return mWords != nullptr; }

  uint32_t Get32(uint32_t aOffset) const { return mWords[aOffset / 4].load(std::memory_order_acquire); }
  void Set32(uint32_t aOffset, uint32_t aValue) {
    mWords[aOffset / 4].store(aValue, std::memory_order_release);
  }
  void Add32(uint32_t aOffset, uint32_t aValue) {
    mWords[aOffset / 4].fetch_add(aValue, std::memory_order_acq_rel);
  }
  uint16_t Get16(uint32_t aOffset) const {
    uint32_t lWord = Get32(aOffset & ~3u);
    return uint16_t((aOffset & 2) != 0 ? lWord >> 16 : lWord);
  }
  void Set16(uint32_t aOffset, uint16_t aValue) {
    uint32_t lShift = (aOffset & 2) != 0 ? 16 : 0;
    uint32_t lMask = 0xFFFFu << lShift;
    std::atomic<uint32_t>& lWord = mWords[aOffset / 4];
    uint32_t lOld = lWord.load(std::memory_order_relaxed);
    while (!lWord.compare_exchange_weak(lOld, (lOld & ~lMask) | (uint32_t(aValue) << lShift),
                                        std::memory_order_acq_rel)) {
    }
  }

  // The start of a send: words 0 to 15 as a new send leaves them (the bytes available stay the
  // engine's): result 17 (internal error) until the end, the packet count, everything else zero.
  void Start(uint16_t aPacketCount) {
    Set32(0, 0);
    Set32(OFFSET_RESULT, 17);
    Set32(OFFSET_FRAME_ID, 0);
    Set32(OFFSET_PACKET_COUNT, aPacketCount);
    for (uint32_t lOffset = OFFSET_RESEND_REQUESTS; lOffset < SIZE; lOffset += 4) Set32(lOffset, 0);
  }

 private:
  std::atomic<uint32_t>* mWords;
};
