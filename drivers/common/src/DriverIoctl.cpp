// The driver interface's records byte by byte, the codes each driver answers, and the status mappings.
#include "DriverIoctl.h"

#include <algorithm>
#include <cstring>

#include "LittleEndian.h"
#include "QvResult.h"

namespace {

// Translates between the driver interface's byte records and their structs, recognises the control
// codes each driver answers, and maps results to status words and back. Encode methods write to
// fixed offsets, numbers little-endian, in a buffer the caller must have sized for the record.
// Decode methods refuse a null or short input before touching a member and ignore bytes past the
// record. Decoded time-outs go to DriverTimeouts, where Apply and ApplyFilter judge the same words
// by different rules.
constexpr uint32_t kFilterCodes[] = {IoctlResetDriver, IoctlConnect,    IoctlDetect,
                                     IoctlDetectFlush, IoctlSetTimeout, IoctlReadData3,
                                     IoctlPacketData,  IoctlReadData,   IoctlOutputChannel,
                                     IoctlDeviceInfo,  IoctlReadData2,  IoctlReceiverAbort};

}  // namespace

// Splits the code in the Windows layout: device type in the high 16 bits, function in bits 2 to
// 13, transfer method in bits 0 and 1. The access bits 14 and 15 are not looked at. For example,
// 0x222000 gives function 0x800 with method 0, METHOD_BUFFERED, and passes; 0x22203E gives
// function 0x80F with method 2, METHOD_OUT_DIRECT, and passes too.
bool IsPerformanceDriverCode(uint32_t aCode) {
  if ((aCode & 0xFFFF0000u) != 0x220000u) return false;
  uint32_t lFunction = (aCode >> 2) & 0xFFF;
  uint32_t lMethod = aCode & 3;
  if (lFunction < 0x800 || lFunction > 0x825 || lFunction == 0x80E) return false;
  if ((lFunction >= 0x816 && lFunction <= 0x818) || lFunction == 0x823 || lFunction == 0x824) return false;
  return lMethod == (lFunction == 0x80F ? METHOD_OUT_DIRECT : METHOD_BUFFERED);
}

// There is no range test here, so a code is accepted only once it is listed in kFilterCodes.
bool IsFilterDriverCode(uint32_t aCode) {
  return std::find(std::begin(kFilterCodes), std::end(kFilterCodes), aCode) != std::end(kFilterCodes);
}

// Starts from the unexpected error, which is what an unknown status returns. lText is set only
// where the status has a text of its own; otherwise the message of the result is used.
QvResult DriverStatusToResult(uint32_t aStatus, const char** aText) {
  QvResult lResult = QV_RESULT_UNEXPECTED_ERROR;
  const char* lText = nullptr;
  switch (aStatus) {
    case QV_STATUS_SUCCESS:
      lResult = QV_RESULT_OK;
      break;
    case 0xE8010000:
      lResult = QV_RESULT_OVERFLOW;
      break;
    case QV_STATUS_BUFFER_TOO_SMALL:
      lResult = QV_RESULT_BUFFER_TOO_SMALL;
      break;
    // The result stays QV_RESULT_UNEXPECTED_ERROR, so only the text sets this status apart from an
    // unknown one.
    case QV_STATUS_LOST_DATA:
      lText = "Driver reported lost data";
      break;
    case QV_STATUS_DEVICE_RESET:
      lResult = QV_RESULT_DEVICE_RESET;
      break;
    case QV_STATUS_INTERNAL_ERROR:
      lResult = QV_RESULT_INTERNAL_ERROR;
      break;
    case QV_STATUS_INVALID_ARGUMENT:
    case QV_STATUS_INVALID_PARAMETER:
      lResult = QV_RESULT_INVALID_ARGUMENT;
      break;
    case QV_STATUS_NOT_ENOUGH_MEMORY:
      lResult = QV_RESULT_NOT_ENOUGH_MEMORY;
      break;
    case QV_STATUS_TIMEOUT:
      lResult = QV_RESULT_TIMEOUT;
      break;
    case QV_STATUS_ABORTED:
      lResult = QV_RESULT_ABORTED;
      break;
    case QV_STATUS_ALREADY_IN_USE:
      lResult = QV_RESULT_NETWORK_ERROR;
      lText = "Driver reported device already in use";
      break;
    case QV_STATUS_NO_DEVICE_AVAILABLE:
      lResult = QV_RESULT_NO_AVAILABLE_DATA;
      lText = "Driver reported no device is available";
      break;
    case QV_STATUS_NO_MORE_CONTEXT:
      lResult = QV_RESULT_NO_MORE_ITEM;
      lText = "Driver reported no context is available";
      break;
    case QV_STATUS_NO_IP_ADDRESS_AVAILABLE:
      lResult = QV_RESULT_NO_MORE_ITEM;
      lText = "Driver reported no IP address is available";
      break;
    case QV_STATUS_NOT_CONNECTED:
      lResult = QV_RESULT_NOT_CONNECTED;
      break;
    case QV_STATUS_IMAGE_ERROR:
      lResult = QV_RESULT_IMAGE_ERROR;
      break;
    case QV_STATUS_CORRUPTED_IMAGE:
      lResult = QV_RESULT_CORRUPTED_IMAGE;
      break;
    case QV_STATUS_LINK_DOWN:
      lResult = QV_RESULT_NETWORK_LINK_DOWN;
      lText = "No link detected on Ethernet adapter!";
      break;
    default:
      break;
  }
  if (aText != nullptr) *aText = lText != nullptr ? lText : OstrelStatusMessage(lResult);
  return lResult;
}

// Reports aBytes only for the outcomes marked as carrying an image: with 4096 bytes,
// QV_RESULT_IMAGE_ERROR gives an information of 4096, while QV_RESULT_TIMEOUT gives 0. Results
// without a case become QV_STATUS_UNEXPECTED_ERROR with 0 bytes.
uint32_t CompletionStatus(QvResult aResult, uint32_t aBytes, uint32_t* aInformation) {
  uint32_t lStatus = QV_STATUS_UNEXPECTED_ERROR;
  bool lCarriesImage = false;
  switch (aResult) {
    case QV_RESULT_OK:
      lStatus = QV_STATUS_SUCCESS, lCarriesImage = true;
      break;
    case QV_RESULT_IMAGE_ERROR:
      lStatus = QV_STATUS_IMAGE_ERROR, lCarriesImage = true;
      break;
    case QV_RESULT_CORRUPTED_IMAGE:
      lStatus = QV_STATUS_CORRUPTED_IMAGE, lCarriesImage = true;
      break;
    case QV_RESULT_MISSING_PACKETS:
      lStatus = QV_STATUS_LOST_DATA, lCarriesImage = true;
      break;
    case QV_RESULT_ABORTED:
      lStatus = QV_STATUS_ABORTED;
      break;
    case QV_RESULT_DEVICE_ERROR:
      lStatus = QV_STATUS_DEVICE_ERROR;
      break;
    case QV_RESULT_INTERNAL_ERROR:
      lStatus = QV_STATUS_INTERNAL_ERROR;
      break;
    case QV_RESULT_NETWORK_ERROR:
      lStatus = QV_STATUS_NETWORK_ERROR;
      break;
    case QV_RESULT_OVERFLOW:
      lStatus = QV_STATUS_OVERFLOW;
      break;
    case QV_RESULT_TIMEOUT:
      lStatus = QV_STATUS_TIMEOUT;
      break;
    default:
      break;
  }
  if (aInformation != nullptr) *aInformation = lCarriesImage ? aBytes : 0;
  return lStatus;
}

// IoctlConnectInput.

void IoctlConnectInput::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  memcpy(aOut, mEthAddress.data(), 6);
  aOut[6] = mEthAddressState;
  memcpy(aOut + OFFSET_IP_ADDRESS, mIPAddress.data(), 4);
  aOut[11] = mIPAddressState;
  aOut[12] = mMulticastGroup[0];
  aOut[13] = mMulticastGroup[1];
  PutLE32(aOut + OFFSET_MASTER_JOINS_GROUP, mMasterJoinsGroup);
}

bool IoctlConnectInput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < MINIMUM_SIZE) return false;
  // An older caller that stops before the flag wants the group joined: the record starts with the
  // flag at 1, and the caller's bytes go over it as far as they reach.
  uint8_t lRecord[SIZE] = {};
  PutLE32(lRecord + OFFSET_MASTER_JOINS_GROUP, 1);
  // The limit protects lRecord from a longer input. An input that ends inside the flag replaces
  // just its low bytes: the default is stored as 1, 0, 0, 0, so a single further byte of 0 already
  // turns the flag off.
  memcpy(lRecord, aIn, std::min(aLength, SIZE));
  memcpy(mEthAddress.data(), lRecord, 6);
  mEthAddressState = lRecord[6];
  memcpy(mIPAddress.data(), lRecord + OFFSET_IP_ADDRESS, 4);
  mIPAddressState = lRecord[11];
  mMulticastGroup = {lRecord[12], lRecord[13]};
  mMasterJoinsGroup = GetLE32(lRecord + OFFSET_MASTER_JOINS_GROUP);
  return true;
}

// IoctlSetTimeoutInput and the driver's reading of it.

uint32_t IoctlSetTimeoutInput::Encode(uint8_t* aOut, bool aWithInterrupt) const {
  PutLE32(aOut + 0, uint32_t(mAnswerTimeout));
  PutLE32(aOut + 4, uint32_t(mFirstPacketTimeout));
  PutLE32(aOut + 8, uint32_t(mPacketTimeout));
  PutLE32(aOut + 12, uint32_t(mRequestTimeout));
  // Returns the length to send: without the interrupt word the record ends after 16 bytes, and
  // Decode then reads the missing word as KEEP.
  if (!aWithInterrupt) return MINIMUM_SIZE;
  PutLE32(aOut + 16, uint32_t(mInterruptTimeout));
  return SIZE;
}

bool IoctlSetTimeoutInput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < MINIMUM_SIZE) return false;
  mAnswerTimeout = int32_t(GetLE32(aIn + 0));
  mFirstPacketTimeout = int32_t(GetLE32(aIn + 4));
  mPacketTimeout = int32_t(GetLE32(aIn + 8));
  mRequestTimeout = int32_t(GetLE32(aIn + 12));
  // A length between MINIMUM_SIZE and SIZE also gives KEEP, so a partly delivered fifth word is
  // not used.
  mInterruptTimeout = aLength >= SIZE ? int32_t(GetLE32(aIn + 16)) : KEEP;
  return true;
}

namespace {

// How one time-out word is judged: the value of a zero (or refused), the default, the maximum (0:
// refused) and the top of the range.
struct TimeoutRule {
  bool mZeroAllowed;
  uint32_t mDefault;
  // Answers only the MAXIMUM word; mTop limits explicit values. The interrupt time-out has 0 here
  // and 5000 there: MAXIMUM is refused, yet 5000 itself is accepted.
  uint32_t mMaximum;
  uint32_t mTop;
};

// Leaves aValue as it was when the word is refused, and does not set aStatus back to success, so
// an earlier refusal is not hidden by a later good word.
void ApplyWord(int32_t aWord, const TimeoutRule& aRule, uint32_t& aValue, uint32_t& aStatus) {
  switch (aWord) {
    case IoctlSetTimeoutInput::KEEP:
      return;
    case IoctlSetTimeoutInput::DEFAULT:
      aValue = aRule.mDefault;
      return;
    case IoctlSetTimeoutInput::MAXIMUM:
      if (aRule.mMaximum == 0) {
        aStatus = QV_STATUS_INVALID_ARGUMENT;
      } else {
        aValue = aRule.mMaximum;
      }
      return;
    // Without this case -3 would reach the range test as a huge number and be refused with
    // QV_STATUS_INTERNAL_ERROR instead.
    case -3:
      aStatus = QV_STATUS_INVALID_ARGUMENT;
      return;
    case 0:
      if (aRule.mZeroAllowed) {
        aValue = 0;
      } else {
        aStatus = QV_STATUS_INVALID_ARGUMENT;
      }
      return;
    default:
      // Other negative values are huge as unsigned numbers: out of range.
      if (uint32_t(aWord) > aRule.mTop) {
        aStatus = QV_STATUS_INTERNAL_ERROR;
      } else {
        aValue = uint32_t(aWord);
      }
  }
}

}  // namespace

// Judges all five words even after a refusal, so the good ones take effect although the call
// fails. An answer time-out of 0 with a packet time-out of 100 returns QV_STATUS_INVALID_ARGUMENT,
// keeps the old answer time-out and sets the packet time-out to 100. With several refusals the
// status of the last one is returned.
uint32_t DriverTimeouts::Apply(const IoctlSetTimeoutInput& aInput) {
  uint32_t lStatus = QV_STATUS_SUCCESS;
  ApplyWord(aInput.mAnswerTimeout, {false, 1000, 32767, 32767}, mAnswerTimeout, lStatus);
  ApplyWord(aInput.mFirstPacketTimeout, {true, 0, 600000000, 600000000}, mFirstPacketTimeout, lStatus);
  ApplyWord(aInput.mPacketTimeout, {true, 500, 60000000, 60000000}, mPacketTimeout, lStatus);
  ApplyWord(aInput.mRequestTimeout, {false, 60000, 600000000, 600000000}, mRequestTimeout, lStatus);
  ApplyWord(aInput.mInterruptTimeout, {false, 1000, 0, 5000}, mInterruptTimeout, lStatus);
  return lStatus;
}

namespace {

// One word as the filter driver judges it: -2 and -3 the maximum, 0 allowed, above the range refused.
bool ApplyFilterWord(int32_t aWord, uint32_t aDefault, uint32_t aMaximum, uint32_t& aValue) {
  switch (aWord) {
    case IoctlSetTimeoutInput::KEEP:
      return true;
    case IoctlSetTimeoutInput::DEFAULT:
      aValue = aDefault;
      return true;
    case IoctlSetTimeoutInput::MAXIMUM:
    case -3:
      aValue = aMaximum;
      return true;
    default:
      // Zero also arrives here and is stored. A negative word with no case of its own turns into a
      // huge unsigned number and is refused, like 600000001 against a maximum of 600000000.
      if (uint32_t(aWord) > aMaximum) return false;
      aValue = uint32_t(aWord);
      return true;
  }
}

}  // namespace

// Uses only the first packet and request time-outs and ignores the other three words. It stops at
// the first refusal: a bad first packet word leaves the request time-out unjudged, while a bad
// request word is found after the first one has already taken effect. aRefused may be null;
// otherwise it receives the refused word's name, or null on success.
uint32_t DriverTimeouts::ApplyFilter(const IoctlSetTimeoutInput& aInput, const char** aRefused) {
  const char* lRefused = nullptr;
  if (!ApplyFilterWord(aInput.mFirstPacketTimeout, 0, 600000000, mFirstPacketTimeout)) {
    lRefused = "FirstPacketTimeout";
  } else if (!ApplyFilterWord(aInput.mRequestTimeout, 60000, 600000000, mRequestTimeout)) {
    lRefused = "RequestTimeout";
  }
  if (aRefused != nullptr) *aRefused = lRefused;
  return lRefused == nullptr ? QV_STATUS_SUCCESS : QV_STATUS_INVALID_ARGUMENT;
}

// The read requests.

void IoctlReadDataInput::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  PutLE32(aOut, mChannelKey);
}

bool IoctlReadDataInput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mChannelKey = GetLE32(aIn);
  return true;
}

// The five words lie next to each other in bytes 0 to 19, so there is no gap between them to clear
// first.
void IoctlReadData2Input::Encode(uint8_t* aOut) const {
  PutLE32(aOut + 0, mChannelKey);
  PutLE32(aOut + 4, mSharedMemory);
  PutLE32(aOut + 8, mBuffer);
  PutLE32(aOut + 12, mBufferSize);
  PutLE32(aOut + 16, mOption);
}

bool IoctlReadData2Input::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mChannelKey = GetLE32(aIn + 0);
  mSharedMemory = GetLE32(aIn + 4);
  mBuffer = GetLE32(aIn + 8);
  mBufferSize = GetLE32(aIn + 12);
  mOption = GetLE32(aIn + 16);
  return true;
}

void IoctlReadData3Input::Encode(uint8_t* aOut) const {
  PutLE32(aOut + 0, mChannelKey);
  PutLE32(aOut + 4, mSharedMemory);
  PutLE32(aOut + 8, mBuffer);
  PutLE32(aOut + 12, mBufferSize);
  // The settings travel as raw bytes with no change of byte order, so their content must already
  // be in record form; Decode takes them back the same way.
  memcpy(aOut + SETTINGS_OFFSET, mSettings.data(), SETTINGS_SIZE);
}

bool IoctlReadData3Input::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mChannelKey = GetLE32(aIn + 0);
  mSharedMemory = GetLE32(aIn + 4);
  mBuffer = GetLE32(aIn + 8);
  mBufferSize = GetLE32(aIn + 12);
  memcpy(mSettings.data(), aIn + SETTINGS_OFFSET, SETTINGS_SIZE);
  return true;
}

// The buffer size sits at offset 4 here, not at 12 as in the two records above, so the layouts
// cannot be exchanged.
void IoctlReadToHighMemInput::Encode(uint8_t* aOut) const {
  PutLE32(aOut + 0, mChannelKey);
  PutLE32(aOut + 4, mBufferSize);
  PutLE32(aOut + 8, mFirstIndex);
  PutLE32(aOut + 12, mLastIndex);
}

bool IoctlReadToHighMemInput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mChannelKey = GetLE32(aIn + 0);
  mBufferSize = GetLE32(aIn + 4);
  // The order of the two indexes is not checked: a first index above the last one is decoded as it
  // is.
  mFirstIndex = GetLE32(aIn + 8);
  mLastIndex = GetLE32(aIn + 12);
  return true;
}

void IoctlReceiverAbortInput::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  PutLE32(aOut, mChannelKey);
}

bool IoctlReceiverAbortInput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mChannelKey = GetLE32(aIn);
  return true;
}

void IoctlFastSerialModeInput::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  aOut[0] = mEnable;
}

bool IoctlFastSerialModeInput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  // Kept as the byte that came, not reduced to 0 or 1.
  mEnable = aIn[0];
  return true;
}

// The smaller records.

void IoctlOutputChannelRecord::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  PutLE32(aOut + 0, mValue);
  PutLE32(aOut + 4, mSetFlag);
}

bool IoctlOutputChannelRecord::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mValue = GetLE32(aIn + 0);
  mSetFlag = GetLE32(aIn + 4);
  return true;
}

void IoctlOpenUDPPortRecord::Encode(uint8_t* aOut) const {
  PutLE16(aOut + 0, mPort);
  PutLE16(aOut + 2, mFlag);
}

bool IoctlOpenUDPPortRecord::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mPort = GetLE16(aIn + 0);
  mFlag = GetLE16(aIn + 2);
  return true;
}

void IoctlDatagramHeader::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  // Written as a number, lowest byte first, unlike the address in IoctlConnectInput, which is
  // copied in memory order.
  PutLE32(aOut + 0, mPeerAddress);
  PutLE16(aOut + 4, mPeerPort);
  PutLE16(aOut + 6, mLocalPort);
}

bool IoctlDatagramHeader::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mPeerAddress = GetLE32(aIn + 0);
  mPeerPort = GetLE16(aIn + 4);
  mLocalPort = GetLE16(aIn + 6);
  return true;
}

void IoctlDeviceInfoOutput::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  // MAC_SIZE must not exceed 6, or the link byte written next would overwrite part of the address.
  memcpy(aOut, mAdapterMAC.data(), MAC_SIZE);
  aOut[6] = mLink;
  PutLE32(aOut + OFFSET_HOST_ADDRESS, mHostAddress);
  PutLE32(aOut + OFFSET_SUBNET_MASK, mSubnetMask);
}

bool IoctlDeviceInfoOutput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  memcpy(mAdapterMAC.data(), aIn, MAC_SIZE);
  mLink = aIn[6];
  mHostAddress = GetLE32(aIn + OFFSET_HOST_ADDRESS);
  mSubnetMask = GetLE32(aIn + OFFSET_SUBNET_MASK);
  return true;
}

void IoctlEngineConnectInput::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  PutLE16(aOut + 0, mCommandPort);
  PutLE16(aOut + 2, mDataPort);
  PutLE16(aOut + 4, mInterruptPort);
}

bool IoctlEngineConnectInput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mCommandPort = GetLE16(aIn + 0);
  mDataPort = GetLE16(aIn + 2);
  mInterruptPort = GetLE16(aIn + 4);
  return true;
}

void IoctlEnginePacket::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  PutLE32(aOut + 0, mWord0);
  PutLE32(aOut + 4, mWord1);
  PutLE32(aOut + 8, mWord2);
  // The names of these two fields give their byte offsets in the record.
  PutLE16(aOut + 12, mPort12);
  PutLE16(aOut + 14, mPort14);
}

bool IoctlEnginePacket::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mWord0 = GetLE32(aIn + 0);
  mWord1 = GetLE32(aIn + 4);
  mWord2 = GetLE32(aIn + 8);
  mPort12 = GetLE16(aIn + 12);
  mPort14 = GetLE16(aIn + 14);
  return true;
}

void IoctlEngineSetMaxBandwidthInput::Encode(uint8_t* aOut) const {
  memset(aOut, 0, SIZE);
  PutLE32(aOut + 0, mMaxBandwidth);
  PutLE32(aOut + 4, mPacketSize);
}

// Both values are handed on as sent, zero included, so limits are up to the caller.
bool IoctlEngineSetMaxBandwidthInput::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < SIZE) return false;
  mMaxBandwidth = GetLE32(aIn + 0);
  mPacketSize = GetLE32(aIn + 4);
  return true;
}
