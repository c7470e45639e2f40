// The send records byte by byte.
#include "EngineSendData.h"

#include <cstring>

#include "LittleEndian.h"

// Converts a send request and the settings nested in it to and from little-endian bytes;
// IoctlEngineSendDataInput checks the lengths for both, since the EngineSendSettings methods take
// none.
void EngineSendSettings::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  PutLE32(aOut + 4, mDstAddress);
  PutLE32(aOut + 8, mTrailerWord0);
  PutLE32(aOut + 12, mBlockID);
  PutLE32(aOut + 20, mTrailerWord1);
  PutLE16(aOut + 24, mDstPort);
  PutLE16(aOut + 26, mPacketSize);
  aOut[28] = mTrailerByte;
  aOut[29] = mConcurrent;
}

void EngineSendSettings::Decode(const uint8_t* aIn) {
  // Bytes 0 to 3 and 16 to 19 are skipped here; Encode leaves them zero.
  mDstAddress = GetLE32(aIn + 4);
  mTrailerWord0 = GetLE32(aIn + 8);
  mBlockID = GetLE32(aIn + 12);
  mTrailerWord1 = GetLE32(aIn + 20);
  mDstPort = GetLE16(aIn + 24);
  mPacketSize = GetLE16(aIn + 26);
  mTrailerByte = aIn[28];
  mConcurrent = aIn[29];
}

uint32_t IoctlEngineSendDataInput::Encode(uint8_t* aOut, uint32_t aOutSize) const {
  // A return of 0 means nothing was written.
  if (aOut == nullptr || aOutSize < SIZE) return 0;
  // Only the part before the settings is cleared, because EngineSendSettings::Encode clears its
  // own SIZE bytes.
  memset(aOut, 0, SETTINGS_OFFSET);
  PutLE32(aOut + 0, mImageAddress);
  PutLE32(aOut + 4, mImageSize);
  PutLE32(aOut + 8, mStatusAddress);
  mSettings.Encode(aOut + SETTINGS_OFFSET);
  return SIZE;
}

bool IoctlEngineSendDataInput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mImageAddress = GetLE32(aIn + 0);
  mImageSize = GetLE32(aIn + 4);
  mStatusAddress = GetLE32(aIn + 8);
  mSettings.Decode(aIn + SETTINGS_OFFSET);
  return true;
}
