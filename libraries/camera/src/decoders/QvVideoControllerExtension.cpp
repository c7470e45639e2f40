// QvVideoControllerExtension: the controller register image and its one-word load and save.
#include "QvVideoControllerExtension.h"

#include <qvp/assert.h>

#include "QvDevice.h"
#include "QvGrabber.h"

namespace {
constexpr const char* kName = "Video Controller Extension";
// These three flags sit apart from the data byte (bits 0-7) and the sub-address (bits 8-9). The
// shifts use 1u because bit 31 does not fit a signed int.
constexpr uint32_t kReset = 1u << 28, kRead = 1u << 30, kWrite = 1u << 31;
}  // namespace

// This form passes no grabber to the base class. Save and Load take theirs as an argument, so they
// do not depend on which constructor ran.
QvVideoControllerExtension::QvVideoControllerExtension() : QvGrabberExtension(nullptr, kName, ID, ID) {}

QvVideoControllerExtension::QvVideoControllerExtension(QvGrabber& aGrabber)
    : QvGrabberExtension(aGrabber, kName, ID, ID) {}

QvVideoControllerExtension::~QvVideoControllerExtension() = default;

// Like the other setters, this changes only the held image; the device sees nothing until Save
// sends the word.
QvResult QvVideoControllerExtension::SetData(uint8_t aData) {
  mData = aData;
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::GetData(uint8_t& aData) const {
  aData = mData;
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::SetAddress(uint8_t aAddress) {
  // Two bits of the register: a larger sub-address would spill into the reserved bits.
  if (aAddress >= 4) return QV_RESULT_INVALID_ARGUMENT;
  // Reached only for 0 to 3; a refused address leaves the previous one in place.
  mAddress = aAddress;
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::GetAddress(uint8_t& aAddress) const {
  aAddress = mAddress;
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::SetVideoReset(bool aOn) {
  mVideoReset = aOn;
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::GetVideoReset(bool& aOn) const {
  aOn = mVideoReset;
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::SetRead(bool aOn) {
  mRead = aOn;
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::GetRead(bool& aOn) const {
  aOn = mRead;
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::SetWrite(bool aOn) {
  mWrite = aOn;
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::GetWrite(bool& aOn) const {
  aOn = mWrite;
  return QV_RESULT_OK;
}

// Packs the fields into one word: data 0x5A, sub-address 2 and write on give 0x5A | 0x200 |
// 0x80000000 = 0x8000025A. Load takes the word apart with the same shifts and masks, so the two
// must change together.
uint32_t QvVideoControllerExtension::GetWord() const {
  uint32_t lWord = mData | uint32_t(mAddress & 0x3) << 8;
  if (mVideoReset) lWord |= kReset;
  if (mRead) lWord |= kRead;
  if (mWrite) lWord |= kWrite;
  return lWord;
}

// Sends the whole image in one register write, so data, sub-address and flags reach the device
// together.
QvResult QvVideoControllerExtension::Save(QvGrabber& aGrabber) const {
  QvDevice& lDevice = aGrabber.GetDevice();
  if (lDevice.WriteRegister(REGISTER, GetWord(), 0) != QV_RESULT_OK) return SetErrorInfo(lDevice);
  return QV_RESULT_OK;
}

QvResult QvVideoControllerExtension::Load(QvGrabber& aGrabber) {
  QvDevice& lDevice = aGrabber.GetDevice();
  uint32_t lWord = 0;
  if (lDevice.ReadRegisters(REGISTER, &lWord, 1, 0) != QV_RESULT_OK) return SetErrorInfo(lDevice);
  // The fields are replaced only after the read succeeded, so a failed Load keeps the old image.
  // Bits outside the five fields are dropped here, and a later Save writes them as zero.
  mData = uint8_t(lWord);
  mAddress = uint8_t(lWord >> 8 & 0x3);
  mVideoReset = (lWord & kReset) != 0;
  mRead = (lWord & kRead) != 0;
  mWrite = (lWord & kWrite) != 0;
  return QV_RESULT_OK;
}
