// Reads a movie file back for the tests: walks the RIFF tree with bounds checks and collects the
// header fields, the frames in file order and the index.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LittleEndian.h"

namespace qvtest {

// Loads a whole movie file into memory and flattens its nested chunks into one AviFile. ReadAvi
// checks the outer RIFF header, then ReadAviList walks the chunks, calling itself for every nested
// list, and all levels fill the same AviFile. A failure stops the walk with a reason in mError,
// and what was collected before it stays. Nothing compares the index with the frames found; both
// are kept so that a caller can.
struct AviIndexEntry {
  std::string mChunk;
  uint32_t mFlags = 0;
  uint32_t mOffset = 0;
  uint32_t mSize = 0;
};

struct AviFile {
  std::string mError;
  uint64_t mFileSize = 0;
  // "avih"
  uint32_t mMicroSecPerFrame = 0, mAviFlags = 0, mTotalFrames = 0, mStreams = 0;
  // "strh"
  std::string mStreamType, mHandler;
  uint32_t mScale = 0, mRate = 0, mLength = 0, mSuggestedBufferSize = 0, mQuality = 0, mSampleSize = 0;
  std::array<uint16_t, 4> mFrameRect{};
  // "strf"
  uint32_t mFormatSize = 0, mWidth = 0, mHeight = 0, mCompression = 0, mImageSize = 0;
  uint32_t mXPelsPerMeter = 0, mYPelsPerMeter = 0, mPlanes = 0, mBitCount = 0;
  std::string mStreamName;
  std::vector<std::vector<uint8_t>> mFrames;
  // Offsets of the frame chunks from the "movi" code, as the index gives them.
  std::vector<uint32_t> mFrameOffsets;
  std::vector<AviIndexEntry> mIndex;
};

inline std::string Code(const uint8_t* aBytes) {
  return std::string(reinterpret_cast<const char*>(aBytes), 4);
}

// The chunks of one list body [aBegin, aEnd).
inline bool ReadAviList(const std::vector<uint8_t>& aFile, size_t aBegin, size_t aEnd, AviFile& aAvi,
                        size_t aMovi) {
  size_t lAt = aBegin;
  while (lAt < aEnd) {
    // The loop condition keeps lAt below aEnd, so this unsigned subtraction cannot wrap. The comma
    // expression stores the reason and returns false.
    if (aEnd - lAt < 8) return aAvi.mError = "a chunk header is cut off", false;
    const std::string lId = Code(&aFile[lAt]);
    const uint32_t lSize = GetLE32(&aFile[lAt + 4]);
    const size_t lBody = lAt + 8;
    // Compared with the room left instead of adding lSize to lBody, so a huge size cannot overflow
    // the sum.
    if (lSize > aEnd - lBody) return aAvi.mError = "chunk " + lId + " runs past its list", false;
    const uint8_t* lData = &aFile[lBody];
    if (lId == "LIST") {
      if (lSize < 4) return aAvi.mError = "an empty list", false;
      // The position of the "movi" code is handed down, so lists nested inside it still measure
      // their frames from there.
      const size_t lMovi = Code(lData) == "movi" ? lBody : aMovi;
      if (!ReadAviList(aFile, lBody + 4, lBody + lSize, aAvi, lMovi)) return false;
    } else if (lId == "avih" && lSize >= 56) {
      aAvi.mMicroSecPerFrame = GetLE32(lData);
      aAvi.mAviFlags = GetLE32(lData + 12);
      aAvi.mTotalFrames = GetLE32(lData + 16);
      aAvi.mStreams = GetLE32(lData + 24);
    } else if (lId == "strh" && lSize >= 56) {
      aAvi.mStreamType = Code(lData);
      aAvi.mHandler = Code(lData + 4);
      aAvi.mScale = GetLE32(lData + 20);
      aAvi.mRate = GetLE32(lData + 24);
      aAvi.mLength = GetLE32(lData + 32);
      aAvi.mSuggestedBufferSize = GetLE32(lData + 36);
      aAvi.mQuality = GetLE32(lData + 40);
      aAvi.mSampleSize = GetLE32(lData + 44);
      // The last pass reads bytes 54 and 55, the end of the 56 required above.
      for (int i = 0; i < 4; ++i) aAvi.mFrameRect[i] = GetLE16(lData + 48 + 2 * i);
    } else if (lId == "strf" && lSize >= 40) {
      aAvi.mFormatSize = GetLE32(lData);
      aAvi.mWidth = GetLE32(lData + 4);
      aAvi.mHeight = GetLE32(lData + 8);
      aAvi.mPlanes = GetLE16(lData + 12);
      aAvi.mBitCount = GetLE16(lData + 14);
      aAvi.mCompression = GetLE32(lData + 16);
      aAvi.mImageSize = GetLE32(lData + 20);
      aAvi.mXPelsPerMeter = GetLE32(lData + 24);
      aAvi.mYPelsPerMeter = GetLE32(lData + 28);
    } else if (lId == "strn") {
      aAvi.mStreamName.assign(reinterpret_cast<const char*>(lData),
                              strnlen(reinterpret_cast<const char*>(lData), lSize));
    } else if (lId == "00db") {
      aAvi.mFrames.emplace_back(lData, lData + lSize);
      // Measured to the chunk's header, not its data: with the code at 220, a first frame chunk at
      // 224 gives 4.
      aAvi.mFrameOffsets.push_back(uint32_t(lAt - aMovi));
    } else if (lId == "idx1") {
      // A trailing partial entry is ignored: 40 bytes give two entries.
      for (size_t i = 0; i + 16 <= lSize; i += 16)
        aAvi.mIndex.push_back(
            {Code(lData + i), GetLE32(lData + i + 4), GetLE32(lData + i + 8), GetLE32(lData + i + 12)});
    }
    // Chunks start on even offsets, so a 5-byte body advances 6. A missing pad byte at the list's
    // end just ends the loop.
    lAt = lBody + lSize + (lSize & 1);
  }
  return true;
}

inline bool ReadAvi(const std::string& aPath, AviFile& aAvi) {
  std::ifstream lIn(aPath, std::ios::binary);
  std::vector<uint8_t> lFile((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
  aAvi.mFileSize = lFile.size();
  // An unreadable file arrives here empty; the length test comes first so that the codes can be
  // indexed.
  if (lFile.size() < 12 || Code(&lFile[0]) != "RIFF" || Code(&lFile[8]) != "AVI ")
    return aAvi.mError = "not a RIFF AVI file", false;
  // The size field leaves out its own 8-byte header: a 1000-byte file must say 992.
  if (GetLE32(&lFile[4]) != lFile.size() - 8) return aAvi.mError = "the RIFF size is not the file's", false;
  return ReadAviList(lFile, 12, lFile.size(), aAvi, 0);
}

}  // namespace qvtest
