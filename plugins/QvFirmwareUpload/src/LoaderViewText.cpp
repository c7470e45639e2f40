// The loader view's log text and progress texts.
#include "LoaderViewText.h"

#include <cstdio>

namespace firmware {

// Turns raw camera output into log text, and byte counts and ticks into progress texts. Bytes pass
// through the marker scanner one at a time before line ends are unified and backspaces applied.
// The scanner and the pending line end live on between calls, so an escape or a CR LF pair may be
// split over two; this reset drops both for a new upload but leaves the text. Progress needs a
// start call before bytes are counted.
void TerminalLog::Reset() {
  mScanner.Reset();
  mLineEnd = 0;
}

void TerminalLog::Add(const uint8_t* aBytes, size_t aCount, bool aReplace) {
  std::string lNew;
  for (size_t i = 0; i < aCount; ++i) {
    const std::string lShown = mScanner.Feed(aBytes + i, 1);  // empty while an escape runs
    if (lShown.empty()) continue;
    const char lChar = lShown[0];
    if (lChar == '\r' || lChar == '\n') {
      // Only a differing second character closes a pair: CR LF is one line end, CR CR is two.
      if (mLineEnd != 0 && mLineEnd != lChar) {
        mLineEnd = 0;  // the second character of a pair
        continue;
      }
      mLineEnd = lChar;
      lNew += "\r\n";
      continue;
    }
    mLineEnd = 0;
    const auto lByte = static_cast<unsigned char>(lChar);
    if ((lByte >= 0x20 && lByte <= 0x7E) || lChar == '\t' || lChar == '\b') lNew += lChar;
  }
  if (aReplace) mText.clear();
  for (char lChar : lNew) {
    if (lChar != '\b') {
      mText += lChar;
    } else if (!mText.empty()) {
      mText.pop_back();
    }
  }
}

std::string ByteText(uint32_t aBytes) {
  char lText[32];
  if (aBytes < 1024) {
    snprintf(lText, sizeof(lText), "%u b", aBytes);
  } else {
    snprintf(lText, sizeof(lText), "%u.%u kb", aBytes / 1024, aBytes % 1024);
  }
  return lText;
}

std::string ClockText(uint32_t aSeconds) {
  char lText[32];
  snprintf(lText, sizeof(lText), "%02u:%02u:%02u", aSeconds / 3600, aSeconds / 60 % 60, aSeconds % 60);
  return lText;
}

void UploadProgress::Start(uint32_t aTotal, uint32_t aTickMs) {
  *this = UploadProgress();
  mTotal = aTotal;
  mStart = aTickMs;
  mLastShown = aTickMs;
  Update(aTickMs);
}

bool UploadProgress::Advance(uint32_t aBytes, uint32_t aTickMs) {
  mSent += aBytes;
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x300 is 1024 ms.
  if (aTickMs - mLastShown < 1000) return false;
  mLastShown = aTickMs;
  Update(aTickMs);
  return true;
}

void UploadProgress::Update(uint32_t aTickMs) {
  const uint32_t lSeconds = (aTickMs - mStart) / 1000;
  mElapsed = ClockText(lSeconds);
  mBytes = ByteText(mSent) + " of " + ByteText(mTotal);
  // Guards the division; rate and remaining time stay empty during the first second.
  if (lSeconds == 0) return;
  const uint32_t lRate = mSent / lSeconds;
  char lText[32];
  if (lRate < 1024) {
    snprintf(lText, sizeof(lText), "%u bps", lRate);
  } else {
    snprintf(lText, sizeof(lText), "%u.%u kbps", lRate / 1024, lRate % 1024);
  }
  mThroughput = lText;
  // With 3000 of 9000 bytes sent after 3 s, the rate is 1000 and 00:00:06 remains.
  mRemaining = lRate == 0 ? "?" : ClockText((mTotal > mSent ? mTotal - mSent : 0) / lRate);
}

}  // namespace firmware
