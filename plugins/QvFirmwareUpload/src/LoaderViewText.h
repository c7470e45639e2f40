// What the loader view shows as text: the log of the camera's output, with the boot loader's markers
// taken out, and the progress texts of a transfer.
#pragma once

#include <cstdint>
#include <string>

#include "FirmwareUpload.h"

namespace firmware {

// The log box's text. Line ends become CR LF (the second character of a CR LF or LF CR pair is
// dropped), printable characters, TAB and BS stay, everything else goes; markers go to the queue.
class TerminalLog {
 public:
  explicit TerminalLog(MarkerQueue& aQueue) : mScanner(aQueue) {}
  // aReplace: the new text replaces the whole log; otherwise it is added at the end, each BS taking
  // away the character before it (never before the log's start).
  void Add(const uint8_t* aBytes, size_t aCount, bool aReplace);
  const std::string& Text() const { return mText; }
  void Clear() { mText.clear(); }
  // A new upload: no escape and no line end carried over.
  void Reset();

 private:
  MarkerScanner mScanner;
  char mLineEnd = 0;
  std::string mText;
};

// "%u b" below 1024 bytes, else "%u.%u kb" with the remainder in bytes after the point.
std::string ByteText(uint32_t aBytes);
// "%02u:%02u:%02u" of a time in seconds.
std::string ClockText(uint32_t aSeconds);

// The progress record of a transfer and its four texts, updated at most once a second.
class UploadProgress {
 public:
  void Start(uint32_t aTotal, uint32_t aTickMs);
  // Adds sent bytes; true when the texts changed (a second or more since they last did).
  bool Advance(uint32_t aBytes, uint32_t aTickMs);
  void Reset() { *this = UploadProgress(); }
  uint32_t Sent() const { return mSent; }
  const std::string& Bytes() const { return mBytes; }
  const std::string& Elapsed() const { return mElapsed; }
  const std::string& Remaining() const { return mRemaining; }
  const std::string& Throughput() const { return mThroughput; }

 private:
  void Update(uint32_t aTickMs);
  uint32_t mStart = 0, mLastShown = 0, mSent = 0, mTotal = 0;
  std::string mBytes, mElapsed, mRemaining, mThroughput;
};

}  // namespace firmware
