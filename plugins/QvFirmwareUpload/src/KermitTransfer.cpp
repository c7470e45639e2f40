// The Kermit sender: packets, prefixing, the Send-Init exchange and the stop-and-wait loop, over the
// current host connection.
#include "KermitTransfer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <qvp/trace.h>

namespace firmware {

namespace {

// The protocol's values for the Send-Init fields a peer leaves out.
constexpr int kDefaultPeerMaxl = 80;
constexpr uint8_t kDefaultEol = 13;
constexpr uint8_t kDefaultQctl = '#';

// Guards only the pointer gConnection. Reads and writes run outside it on a reference of their
// own, so a long wait for the camera does not hold up SetCurrentConnection.
std::mutex gConnectionLock;
terminal::ITerminalConnection* gConnection = nullptr;

// Looks up the connection anew for each byte and gives its reference back before judging the
// result, so no return path leaks one. A successful read that delivers nothing yields kNoByte,
// which ReceivePacket treats like a failure.
ByteRead ReadOneByte(uint32_t aTimeoutMs) {
  terminal::ITerminalConnection* lConnection = CurrentConnection();
  if (lConnection == nullptr) return {ByteStatus::kFailed, 0};
  uint8_t lByte = 0;
  uint32_t lCount = 1;
  const auto lResult = lConnection->Read(&lByte, &lCount, 0, aTimeoutMs, 0);
  lConnection->Release();
  if (qvp::com::FAILED(lResult)) return {ByteStatus::kFailed, 0};
  return lCount == 1 ? ByteRead{ByteStatus::kByte, lByte} : ByteRead{ByteStatus::kNoByte, 0};
}

// Returns how many bytes arrived, capped at aCount, or -1 on failure. ReceivePacket compares the
// result as a signed number with the length it asked for, so a short read and a failed one are
// rejected alike.
int32_t ReadBytes(uint8_t* aBuffer, uint32_t aCount, uint32_t aTimeoutMs) {
  terminal::ITerminalConnection* lConnection = CurrentConnection();
  if (lConnection == nullptr) return -1;
  uint32_t lCount = aCount;
  const auto lResult = lConnection->Read(aBuffer, &lCount, 0, aTimeoutMs, 1);
  lConnection->Release();
  if (qvp::com::FAILED(lResult)) return -1;
  return int32_t(lCount > aCount ? aCount : lCount);
}

// A failed write is not looked at: the missing acknowledgement counts as a failed reception.
void SendBytes(const uint8_t* aData, uint32_t aCount) {
  terminal::ITerminalConnection* lConnection = CurrentConnection();
  if (lConnection == nullptr) return;
  uint32_t lCount = aCount;
  lConnection->Write(aData, &lCount, 0, qvp::kInfinite);
  lConnection->Release();
}

uint8_t Sum8(const uint8_t* aBytes, size_t aCount) {
  uint8_t lSum = 0;
  for (size_t i = 0; i < aCount; ++i) lSum = uint8_t(lSum + aBytes[i]);
  return lSum;
}

// Adds the top two bits of the sum back into the low six, so that all eight count in one
// character. A sum of 197 has 3 in its top bits: 197 + 3 = 200, the low six bits are 8, and ToChar
// gives "(".
uint8_t Fold6(uint8_t aSum) { return ToChar((aSum + ((aSum >> 6) & 3)) & 63); }

// The pieces of one source byte, in their order: locking-shift prefix, repeat, 8th bit, control.
size_t EncodeOne(const EncodingRules& aRules, uint8_t aByte, size_t aRun, uint8_t* aOut) {
  size_t lLength = 0;
  if (aRules.mLockingShifts && (aByte == 14 || aByte == 15 || aByte == 16)) {
    aOut[lLength++] = aRules.mQctl;
    aOut[lLength++] = 'P';
  }
  // A repeat costs two extra characters, so EncodeData passes shorter runs as 1. It also stops at
  // 94, the largest count that ToChar turns into a printable character (126).
  if (aRun >= 5) {
    aOut[lLength++] = aRules.mRept;
    aOut[lLength++] = ToChar(uint32_t(aRun));
  }
  uint8_t lValue = aByte;
  // The control test below must see the value without its 8th bit. With "&" and "#" as prefixes,
  // 0x8D becomes 0x0D and goes out as "&#M"; without 8th-bit prefixing it goes out as "#" and
  // 0xCD.
  if (aRules.mUseQbin && lValue >= 128) {
    aOut[lLength++] = aRules.mQbin;
    lValue &= 0x7F;
  }
  if (lValue < 32 || lValue == 127 || (lValue >= 128 && lValue <= 159) || lValue == 255) {
    aOut[lLength++] = aRules.mQctl;
    lValue = Ctl(lValue);
  } else if (lValue == aRules.mQctl || (aRules.mUseQbin && lValue == aRules.mQbin) ||
             (aRules.mUseRept && lValue == aRules.mRept)) {
    // A prefix character that occurs as data is quoted but not changed by Ctl: "#" goes out as
    // "##". The test uses the stripped value, so 0xA3 with 8th-bit prefixing becomes "&##".
    aOut[lLength++] = aRules.mQctl;
  }
  aOut[lLength++] = lValue;
  return lLength;
}

// The accepted setting of a QBIN or REPT field of the peer: false when the field is not acceptable.
bool PeerPrefix(uint8_t aField, uint8_t aDefault, bool* aUse, uint8_t* aChar) {
  // "Y" agrees to the default character, and a prefix character asks for itself. "N" and a blank
  // leave both outputs as the caller set them, so the caller must have initialised them to "not
  // used".
  if (aField == 'Y') {
    *aUse = true;
    *aChar = aDefault;
  } else if (IsPrefixCharacter(aField)) {
    *aUse = true;
    *aChar = aField;
  } else if (aField != 'N' && aField != ' ') {
    // Makes ReadPeerParameters fail, upon which SendInit answers with an error packet instead of
    // starting the file.
    return false;
  }
  return true;
}

}  // namespace

// The gap from 63 to 95 is where Ctl puts the control characters (0 to 31 become 64 to 95, 127
// becomes 63). A quoted prefix can therefore not be mistaken for a quoted control character. "Y"
// and "N" lie in the gap too, which keeps them free as answers in PeerPrefix.
bool IsPrefixCharacter(uint8_t aChar) {
  return (aChar >= 33 && aChar <= 62) || (aChar >= 96 && aChar <= 126);
}

// Writes one to three printable characters and returns their number, so aOut needs room for three.
// A type other than "2" or "3" gets the single-character check.
uint32_t BlockCheck(uint8_t aType, const uint8_t* aBytes, size_t aCount, uint8_t* aOut) {
  if (aType == '2') {
    // The sign shows in the first character only. A single byte 0xFF sums to -1 and gives 63 and
    // 63; added unsigned it would give 3 and 63. Data below 128 gives the same check either way.
    int32_t lSum = 0;
    for (size_t i = 0; i < aCount; ++i) lSum += int8_t(aBytes[i]);  // signed, as the boot loader adds
    aOut[0] = ToChar((lSum >> 6) & 63);
    aOut[1] = ToChar(lSum & 63);
    return 2;
  }
  if (aType == '3') {
    // Works through each byte a nibble at a time, low nibble first. The value stays within 16
    // bits, so the first of the three characters carries four bits and the others six each.
    uint32_t lCrc = 0;
    for (size_t i = 0; i < aCount; ++i) {
      const uint32_t lByte = aBytes[i];
      lCrc = (lCrc >> 4) ^ (((lCrc ^ lByte) & 15) * 4225);
      lCrc = (lCrc >> 4) ^ (((lCrc ^ (lByte >> 4)) & 15) * 4225);
    }
    aOut[0] = ToChar((lCrc >> 12) & 63);
    aOut[1] = ToChar((lCrc >> 6) & 63);
    aOut[2] = ToChar(lCrc & 63);
    return 3;
  }
  aOut[0] = Fold6(Sum8(aBytes, aCount));
  return 1;
}

uint8_t HeaderCheck(const uint8_t* aBytes, size_t aCount) { return Fold6(Sum8(aBytes, aCount)); }

// Returns the source bytes consumed and sets *aEncoded to the characters written; the two differ
// through prefixes and repeats. With "~" as repeat prefix, 100 times "A" becomes a run of 94 and
// one of 6, "~~A~&A": six characters for 100 bytes.
size_t EncodeData(const EncodingRules& aRules, const uint8_t* aSource, size_t aCount, uint8_t* aOut,
                  size_t aRoom, size_t* aEncoded) {
  size_t lTaken = 0, lLength = 0;
  while (lTaken < aCount) {
    const uint8_t lByte = aSource[lTaken];
    size_t lRun = 1;
    if (aRules.mUseRept) {
      while (lRun < 94 && lTaken + lRun < aCount && aSource[lTaken + lRun] == lByte) ++lRun;
      if (lRun < 5) lRun = 1;
    }
    uint8_t lPieces[8];
    const size_t lPieceLength = EncodeOne(aRules, lByte, lRun, lPieces);
    // A sequence is written whole or not at all, so a prefix is never parted from its character by
    // a packet boundary. A return of 0 for a non-empty source means that not even the first
    // sequence fits.
    if (lLength + lPieceLength > aRoom) break;
    memcpy(aOut + lLength, lPieces, lPieceLength);
    lLength += lPieceLength;
    lTaken += lRun;
  }
  *aEncoded = lLength;
  return lTaken;
}

// The global holds a reference of its own; null clears it. The new reference is taken before the
// old one is dropped, so setting the same connection again cannot destroy it, and Release runs
// outside the lock because it may be the last one.
void SetCurrentConnection(terminal::ITerminalConnection* aConnection) {
  if (aConnection != nullptr) aConnection->AddRef();
  terminal::ITerminalConnection* lOld;
  {
    std::lock_guard lGuard(gConnectionLock);
    lOld = gConnection;
    gConnection = aConnection;
  }
  if (lOld != nullptr) lOld->Release();
}

// The reference is added under the lock; otherwise a concurrent SetCurrentConnection could release
// the object between reading the pointer and counting it. The caller must release a non-null
// result.
terminal::ITerminalConnection* CurrentConnection() {
  std::lock_guard lGuard(gConnectionLock);
  if (gConnection != nullptr) gConnection->AddRef();
  return gConnection;
}

// A constructor cannot return the allocation's failure, so UploadWorker::Transfer asks Valid()
// before it uses the object.
KermitTransfer::KermitTransfer() { EnsureBuffers(); }

KermitTransfer::~KermitTransfer() { free(mBuffer); }

// One allocation serves both directions: the first half receives, the second holds the packet to
// send. The longest packet built takes mNpad + mMaxl + 5 bytes with a three-character check, which
// the 16 spare bytes cover. Call it after every change of mMaxl or mNpad.
bool KermitTransfer::EnsureBuffers() {
  const size_t lHalf = mMaxl + mNpad + 16;
  if (mBuffer != nullptr && lHalf <= mHalf) return true;
  // Allocated before the old buffer is freed, so that a failure leaves the old packets and
  // pointers usable.
  auto* lBuffer = static_cast<uint8_t*>(calloc(2, lHalf));
  if (lBuffer == nullptr) return false;
  free(mBuffer);
  mBuffer = lBuffer;
  mHalf = lHalf;
  // Both packet records point into the new allocation; the sequence numbers carry on.
  mReceived.mData = mBuffer;
  mReceived.mLength = 0;
  mSend.mData = mBuffer + mHalf;
  mSend.mLength = 0;
  // The packet built before is gone with the old buffer. A total of 0 keeps Resend silent until
  // BuildPacket has run again.
  mSendTotal = 0;
  return true;
}

EncodingRules KermitTransfer::Rules() const {
  return {.mQctl = mQctl,
          .mQbin = mQbin,
          .mUseQbin = (mOptions & kOptionUseQbin) != 0,
          .mRept = mRept,
          .mUseRept = (mOptions & kOptionUseRept) != 0,
          .mLockingShifts = (mCapas & kCapasLockingShifts) != 0};
}

// Accepted only while no transfer is under way, and replaces all options at once, including any
// that SetParameter switched on earlier.
int KermitTransfer::SetOptions(uint32_t aBits) {
  if (mState != 0) return kKermitFailed;
  mOptions = aBits & 7;
  return kKermitDone;
}

int KermitTransfer::SetParameter(uint32_t aCode, const char* aValue) {
  if (mState != 0 || aValue == nullptr) return kKermitFailed;
  const uint8_t lFirst = uint8_t(aValue[0]);
  switch (aCode) {
    case kParameterSendAtOnce:
      mOptions = lFirst != 0 ? (mOptions | kOptionSendAtOnce) : (mOptions & ~kOptionSendAtOnce);
      break;
    // A valid prefix character sets the character and switches the prefixing on. Any other value
    // only switches it off and keeps the old character; the repeat prefix below works the same
    // way.
    case kParameterQbin:
      if (IsPrefixCharacter(lFirst)) mQbin = lFirst;
      mOptions = IsPrefixCharacter(lFirst) ? (mOptions | kOptionUseQbin) : (mOptions & ~kOptionUseQbin);
      break;
    case kParameterRept:
      if (IsPrefixCharacter(lFirst)) mRept = lFirst;
      mOptions = IsPrefixCharacter(lFirst) ? (mOptions | kOptionUseRept) : (mOptions & ~kOptionUseRept);
      break;
    case kParameterCheckType:
      if (lFirst >= '1' && lFirst <= '3') mChkt = lFirst;
      break;
    case kParameterTime:
      mTime = atoi(aValue);
      break;
    case kParameterPacketLength: {
      const long lLength = strtol(aValue, nullptr, 10);
      if (lLength < long(kMinimumPacketLength) || lLength > long(kMaximumPacketLength)) return kKermitFailed;
      mMaxl = uint32_t(lLength);
      // 94 is the most that a one-character length can express, since ToChar(94) is 126. A length
      // of "1024" therefore needs the long layout.
      mCapas = lLength > 94 ? (mCapas | kCapasLongPackets) : (mCapas & ~kCapasLongPackets);
      if (!EnsureBuffers()) return kKermitFailed;
      break;
    }
    case kParameterRetryLimit:
      mRetryLimit = atoi(aValue);
      break;
    default:
      return kKermitFailed;
  }
  return kKermitDone;
}

uint32_t KermitTransfer::WaitMs() const { return mTime <= 0 ? qvp::kInfinite : uint32_t(mTime) * 1000; }

// The Send-Init packet keeps the normal layout because the peer has not yet agreed to long
// packets.
bool KermitTransfer::UseLong(uint8_t aType) const {
  return aType != 'S' && (mCapas & kCapasLongPackets) != 0;
}

// Skips the padding and the header that BuildPacket fills in later: SOH, LEN, SEQ and TYPE, plus
// two length characters and the header check in a long packet. Callers write their data here
// first, and must pass the same aLong to BuildPacket.
uint8_t* KermitTransfer::SendField(bool aLong) const { return mBuffer + mHalf + mNpad + (aLong ? 7 : 4); }

// The most data a packet of mMaxl may carry: 1018 bytes in a long packet at 1024, 77 in a normal
// one at 80.
size_t KermitTransfer::Room(bool aLong) const {
  const uint32_t lHeader = aLong ? 6 : 3;
  return mMaxl > lHeader ? mMaxl - lHeader : 0;
}

// The data field is already in place at SendField(aLong); Resend() puts the packet on the line.
void KermitTransfer::BuildPacket(uint8_t aType, uint32_t aLength, bool aLong) {
  uint8_t* lStart = mBuffer + mHalf;
  uint8_t* lAt = lStart;
  for (uint32_t i = 0; i < mNpad; ++i) *lAt++ = mPadc;
  *lAt++ = kSoh;
  uint8_t* lLen = lAt;
  mSend.mType = aType;
  mSend.mLength = aLength;
  mSend.mData = SendField(aLong);
  if (aLong) {
    // The length is split to base 127, and LEN 0 announces the long layout. For 1018 data bytes
    // the extended length is 1024 = 8 * 127 + 8, so both characters are "(". ReceivePacket undoes
    // exactly this split.
    const uint32_t lExtended = aLength + 6;
    mSend.mLen = 0;
    *lAt++ = ToChar(0);
    *lAt++ = ToChar(mSend.mSeq);
    *lAt++ = aType;
    *lAt++ = ToChar(lExtended / 127);
    *lAt++ = ToChar(lExtended % 127);
    *lAt = HeaderCheck(lStart, size_t(lAt - lStart));
    ++lAt;
  } else {
    mSend.mLen = int32_t(aLength + 3);
    *lAt++ = ToChar(aLength + 3);
    *lAt++ = ToChar(mSend.mSeq);
    *lAt++ = aType;
  }
  lAt += aLength;
  lAt += BlockCheck(mChkt, lLen, size_t(lAt - lLen), lAt);
  *lAt++ = mEol;
  mSendTotal = size_t(lAt - lStart);
}

// The packet stays in the send half until the next BuildPacket, so it can go out any number of
// times without being rebuilt.
void KermitTransfer::Resend() {
  if (mSendTotal != 0) SendBytes(mBuffer + mHalf, uint32_t(mSendTotal));
}

// Reads one packet into the receive half, checking each part as it arrives. A timeout or mismatch
// gives kFailed, which Exchange answers by sending again; ESC or Ctrl-C in the padding or in place
// of the start mark gives kAborted, which ends the transfer.
KermitTransfer::Reception KermitTransfer::ReceivePacket() {
  uint8_t* lStart = mBuffer;
  size_t lAt = 0;
  const uint32_t lWait = WaitMs();
  const auto lFail = [](const char* aText) {
    qvp::Trace("%s", aText);
    return Reception::kFailed;
  };
  for (uint32_t i = 0; i < mNpad; ++i) {
    const ByteRead lPad = ReadOneByte(lWait);
    if (lPad.mStatus == ByteStatus::kByte && lPad.mByte == mPadc) {
      lStart[lAt++] = lPad.mByte;
      continue;
    }
    if (lPad.mStatus == ByteStatus::kByte && (lPad.mByte == kEsc || lPad.mByte == kCtrlC))
      return Reception::kAborted;
    return lFail("Invalid packet padding\n");
  }
  const ByteRead lMark = ReadOneByte(lWait);
  if (lMark.mStatus == ByteStatus::kByte && (lMark.mByte == kEsc || lMark.mByte == kCtrlC))
    return Reception::kAborted;
  if (lMark.mStatus != ByteStatus::kByte || lMark.mByte != kSoh) return lFail("Invalid packet start\n");
  lStart[lAt++] = kSoh;
  const size_t lLenAt = lAt;
  const ByteRead lLen = ReadOneByte(lWait);
  // A normal packet counts at least its sequence, type and check, so 1 and 2 are impossible. 0 may
  // announce a long packet and passes for now; negative values are caught by the length test
  // further down.
  if (lLen.mStatus != ByteStatus::kByte || UnChar(lLen.mByte) == 1 || UnChar(lLen.mByte) == 2)
    return lFail("Invalid packet length\n");
  lStart[lAt++] = lLen.mByte;
  const ByteRead lSeq = ReadOneByte(lWait);
  if (lSeq.mStatus != ByteStatus::kByte) return lFail("Invalid packet sequence\n");
  lStart[lAt++] = lSeq.mByte;
  const ByteRead lType = ReadOneByte(lWait);
  if (lType.mStatus != ByteStatus::kByte) return lFail("Invalid packet type\n");
  lStart[lAt++] = lType.mByte;
  int32_t lLength = UnChar(lLen.mByte);
  bool lLong = false;
  if (lLength == 0 && (mCapas & kCapasLongPackets) != 0) {
    const ByteRead lX1 = ReadOneByte(lWait);
    if (lX1.mStatus != ByteStatus::kByte) return lFail("Invalid packet length\n");
    lStart[lAt++] = lX1.mByte;
    const ByteRead lX2 = ReadOneByte(lWait);
    if (lX2.mStatus != ByteStatus::kByte) return lFail("Invalid packet length\n");
    lStart[lAt++] = lX2.mByte;
    // Both characters carry the offset 32 of ToChar, and 32 * 127 + 32 = 4096 takes it out again.
    // Two "(" (40) give 40 * 127 + 40 - 4096 = 1024.
    lLength = int32_t(lX1.mByte) * 127 + int32_t(lX2.mByte) - 4096;
    const ByteRead lCheck = ReadOneByte(lWait);
    // This sum runs from the start of the buffer, padding and SOH included, just as BuildPacket
    // computes it. The block check further down starts at LEN instead.
    if (lCheck.mStatus != ByteStatus::kByte || lCheck.mByte != HeaderCheck(lStart, lAt))
      return lFail("Invalid header check sum\n");
    lStart[lAt++] = lCheck.mByte;
    lLong = true;
  }
  const int32_t lDataLength = lLength - (lLong ? 6 : 3);
  // Must come before the data is read: it bounds the peer's length by mMaxl, for which the receive
  // half was sized. It also rejects LEN 0 when long packets are not in force, as the data length
  // is then -3.
  if (lLength < 0 || lLength > int32_t(mMaxl) || lDataLength < 0) return lFail("Invalid packet length\n");
  if (lDataLength > 0 && ReadBytes(lStart + lAt, uint32_t(lDataLength), lWait) < lDataLength)
    return lFail("Invalid packet data\n");
  mReceived.mData = lStart + lAt;
  mReceived.mLength = uint32_t(lDataLength);
  mReceived.mLen = UnChar(lLen.mByte);
  mReceived.mType = lType.mByte;
  mReceived.mSeq = uint8_t(UnChar(lSeq.mByte));
  lAt += size_t(lDataLength);
  uint8_t lExpected[3];
  // Computed before the check characters are read; those are compared as they come and not stored.
  const uint32_t lCheckLength = BlockCheck(mChkt, lStart + lLenAt, lAt - lLenAt, lExpected);
  for (uint32_t i = 0; i < lCheckLength; ++i) {
    const ByteRead lCheck = ReadOneByte(lWait);
    if (lCheck.mStatus != ByteStatus::kByte || lCheck.mByte != lExpected[i])
      return lFail("Invalid check sum\n");
  }
  const ByteRead lEnd = ReadOneByte(lWait);
  if (lEnd.mStatus != ByteStatus::kByte || lEnd.mByte != mEol) return lFail("Invalid packet terminator\n");
  return Reception::kPacket;
}

bool KermitTransfer::Exchange(bool aHeldBack) {
  if (aHeldBack) {
    // A held-back packet has not been sent yet. Starting at -1 lets the first failed reception
    // send it without using up a retry, so with a limit of 5 the packet goes out at most five
    // times in either mode.
    mRetries = -1;
  } else {
    mRetries = 0;
    Resend();
  }
  for (;;) {
    const Reception lReception = ReceivePacket();
    if (lReception == Reception::kAborted) {
      qvp::Trace("Operation aborted\n");
      return false;
    }
    if (lReception == Reception::kFailed) {
      if (++mRetries >= mRetryLimit) {
        qvp::Trace("There are no more retries available\n");
        return false;
      }
      Resend();
      continue;
    }
    if (mReceived.mType == 'E') {
      qvp::Trace("Operation aborted\n");
      return false;
    }
    // Only an acknowledgement of the packet just sent moves on, and it sets the number for the
    // next BuildPacket. Numbers wrap from 63 to 0 because they travel in one character.
    if (mReceived.mSeq == mExpectedSeq && mReceived.mType == 'Y') {
      mExpectedSeq = uint8_t((mReceived.mSeq + 1) % 64);
      mSend.mSeq = mExpectedSeq;
      ++mAcknowledged;
      return true;
    }
    // The peer asks for the packet again; this does not touch mRetries, which counts failed
    // receptions only.
    if (mReceived.mSeq == mExpectedSeq && mReceived.mType == 'N') {
      Resend();
      continue;
    }
    qvp::Trace("Unexpected packet type or invalid sequence number\n");
    return false;
  }
}

bool KermitTransfer::ReadPeerParameters(const uint8_t* aField, uint32_t aLength) {
  // The fields are copied first: the buffers they lie in may be allocated anew on the way.
  uint8_t lData[13] = {};
  // Holds the 13 fields in the order in which SendInit writes them. Further fields are ignored.
  memcpy(lData, aField, std::min<uint32_t>(aLength, sizeof(lData)));
  // Many peers answer with fewer fields: those left out take the protocol's defaults (packets of 80, no
  // padding, CR, "#"). The protocol gives the time-out none; the transfer keeps its own, so that a
  // missing field never makes it wait without limit.
  if (aLength >= 2) mTime = UnChar(lData[1]);
  const int lNpad = aLength >= 3 ? UnChar(lData[2]) : 0;
  mNpad = lNpad > 0 ? uint32_t(lNpad) : 0;
  mPadc = aLength >= 4 ? Ctl(lData[3]) : 0;
  mEol = aLength >= 5 ? uint8_t(UnChar(lData[4])) : kDefaultEol;
  mQctl = aLength >= 6 ? lData[5] : kDefaultQctl;
  // The padding counts in both halves at once: an error packet may have to go out with it.
  if (!EnsureBuffers()) {
    mNpad = 0;
    return false;
  }
  bool lUseQbin = false, lUseRept = false;
  // What holds when the peer's answer ends before these fields: the one-character check, no
  // prefixing beyond the control prefix, and no capabilities. Settings made before the exchange
  // are thus replaced by the peer's answer.
  mChkt = '1';
  mQbin = '&';
  mRept = '~';
  mCapas = 0;
  mWindo = 0;
  if (aLength >= 7 && !PeerPrefix(lData[6], '&', &lUseQbin, &mQbin)) return false;
  if (aLength >= 8) {
    if (lData[7] < '1' || lData[7] > '3') return false;
    mChkt = lData[7];
  }
  if (aLength >= 9 && !PeerPrefix(lData[8], '~', &lUseRept, &mRept)) return false;
  // Sending at once is this side's own choice and survives; both prefix bits come from the peer's
  // answer alone.
  mOptions =
      (mOptions & kOptionSendAtOnce) | (lUseQbin ? kOptionUseQbin : 0) | (lUseRept ? kOptionUseRept : 0);
  if (aLength >= 10) mCapas = uint8_t(UnChar(lData[9]) & 42);
  int lExtended = 0;
  // Base 95 here, unlike the packet length: 10 and 74 give 10 * 95 + 74 = 1024. The larger of this
  // and the normal length is taken, and a value out of range leaves mMaxl as it was.
  if (aLength >= 13) lExtended = UnChar(lData[11]) * 95 + UnChar(lData[12]);
  const int lCandidate = std::max(aLength >= 1 ? UnChar(lData[0]) : kDefaultPeerMaxl, lExtended);
  if (lCandidate >= int(kMinimumPacketLength) && lCandidate <= int(kMaximumPacketLength))
    mMaxl = uint32_t(lCandidate);
  // Long packets follow the length in force, so that a normal packet's LEN always fits its character.
  mCapas = mMaxl >= 95 ? (mCapas | kCapasLongPackets) : (mCapas & ~kCapasLongPackets);
  return EnsureBuffers();
}

// Opens a transfer and is the only way out of state 0. State 1 waits for a file header or the end
// of transmission, 2 for attributes or data, 3 for more data. A failure leaves the state at 0.
int KermitTransfer::SendInit() {
  if (mState != 0) return kKermitFailed;
  mAcknowledged = 0;
  mExpectedSeq = 0;
  mSend.mSeq = 0;
  mCapas = kCapasLongPackets | kCapasAttributes;
  const bool lExtended = mMaxl >= 95 && (mCapas & kCapasLongPackets) != 0;
  uint8_t* lData = SendField(false);
  // The normal field cannot hold more than 94, so a longer length goes into the last two fields
  // and this one states the maximum for a normal packet.
  lData[0] = lExtended ? ToChar(94) : ToChar(mMaxl);
  lData[1] = ToChar(uint32_t(mTime));
  lData[2] = ToChar(mNpad);
  lData[3] = Ctl(mPadc);
  lData[4] = ToChar(mEol);
  lData[5] = mQctl;
  lData[6] = (mOptions & kOptionUseQbin) != 0 ? mQbin : 'N';
  lData[7] = mChkt;
  lData[8] = (mOptions & kOptionUseRept) != 0 ? mRept : 'N';
  lData[9] = ToChar(mCapas);
  lData[10] = ToChar(mWindo);
  lData[11] = lExtended ? ToChar(mMaxl / 95) : ' ';
  lData[12] = lExtended ? ToChar(mMaxl % 95) : ' ';
  BuildPacket('S', 13, false);
  // Without the send-at-once option, Exchange listens first and sends the packet only after a
  // failed reception.
  const bool lHeldBack = (mOptions & kOptionSendAtOnce) == 0;
  if (!Exchange(lHeldBack)) return kKermitFailed;
  if (!ReadPeerParameters(mReceived.mData, mReceived.mLength)) {
    qvp::Trace("Can't initialize Kermit\n");
    const bool lWasLong = (mCapas & kCapasLongPackets) != 0;
    mCapas &= ~kCapasLongPackets;  // the abort goes out in the normal layout
    BuildPacket('E', 0, false);
    Resend();
    if (lWasLong) mCapas |= kCapasLongPackets;
    return kKermitFailed;
  }
  mState = 1;
  return kKermitInitSent;
}

int KermitTransfer::SendFileHeader(const char* aName) {
  // Needs a finished SendInit or SendEndOfFile. A name longer than the packet's room is cut off,
  // not refused.
  if (mState != 1 || aName == nullptr) return kKermitFailed;
  const bool lLong = UseLong('F');
  const size_t lLength = std::min(strlen(aName), Room(lLong));
  memcpy(SendField(lLong), aName, lLength);
  BuildPacket('F', uint32_t(lLength), lLong);
  if (!Exchange(false)) return kKermitFailed;
  mState = (mCapas & kCapasAttributes) != 0 ? 2 : 3;
  return kKermitHeaderSent;
}

// Without attribute packets there is nothing to send: the file header already led to the data state.
int KermitTransfer::SendAttributes(uint32_t aSize) {
  if (mState == 3 && (mCapas & kCapasAttributes) == 0) return kKermitAttributesSent;
  if (mState != 2) return kKermitFailed;
  char lSize[16], lKilobytes[16], lText[48];
  snprintf(lSize, sizeof(lSize), "%u", aSize);
  // Kilobytes rounded to the nearest, in 64 bits so that adding 512 cannot overflow. For 16644
  // bytes this is 16, and the packet text becomes !"161%16644, each value preceded by its tag and
  // its length as a character.
  snprintf(lKilobytes, sizeof(lKilobytes), "%u", uint32_t((uint64_t(aSize) + 512) / 1024));
  snprintf(lText, sizeof(lText), "!%c%s1%c%s", ToChar(uint32_t(strlen(lKilobytes))), lKilobytes,
           ToChar(uint32_t(strlen(lSize))), lSize);
  const bool lLong = UseLong('A');
  const size_t lLength = std::min(strlen(lText), Room(lLong));
  memcpy(SendField(lLong), lText, lLength);
  BuildPacket('A', uint32_t(lLength), lLong);
  if (!Exchange(false)) return kKermitFailed;
  return kKermitAttributesSent;
}

// Sends data packets from the front of the pending data: every packet that fills up, and with aFlush
// the rest too. *aSent counts the pending bytes sent.
bool KermitTransfer::SendDataPackets(bool aFlush, size_t* aSent) {
  *aSent = 0;
  const bool lLong = UseLong('D');
  size_t lFront = 0;
  bool lDone = true;
  while (lFront < mPending.size()) {
    size_t lEncoded = 0;
    const size_t lTaken = EncodeData(Rules(), mPending.data() + lFront, mPending.size() - lFront,
                                     SendField(lLong), Room(lLong), &lEncoded);
    // Without this stop the loop would run forever, because lFront could not advance.
    if (lTaken == 0) {  // not even one byte fits a packet of this length
      lDone = false;
      break;
    }
    // What is left may not fill a packet yet, so it waits for the next SendData and is encoded
    // afresh then. SendEndOfFile passes aFlush to get it out.
    if (lFront + lTaken == mPending.size() && !aFlush) break;
    BuildPacket('D', uint32_t(lEncoded), lLong);
    if (!Exchange(false)) {
      lDone = false;
      break;
    }
    lFront += lTaken;
  }
  // Drops only acknowledged bytes; those of a failed packet stay pending.
  mPending.erase(mPending.begin(), mPending.begin() + ptrdiff_t(lFront));
  *aSent = lFront;
  return lDone;
}

// On success *aCount is unchanged, since every byte was either sent or kept as pending. On failure
// it tells how many of this call's bytes went out: with 300 pending before and 1018 sent, that is
// 718.
int KermitTransfer::SendData(const uint8_t* aBytes, uint32_t* aCount) {
  if ((mState != 2 && mState != 3) || aCount == nullptr || (aBytes == nullptr && *aCount != 0))
    return kKermitFailed;
  mState = 3;
  const size_t lBefore = mPending.size();
  mPending.insert(mPending.end(), aBytes, aBytes + *aCount);
  size_t lSent = 0;
  if (!SendDataPackets(false, &lSent)) {
    *aCount = uint32_t(lSent > lBefore ? lSent - lBefore : 0);
    return kKermitFailed;
  }
  return kKermitDataSent;
}

int KermitTransfer::SendEndOfFile() {
  // State 2 is allowed because an empty file gets here without any SendData.
  if (mState != 2 && mState != 3) return kKermitFailed;
  size_t lSent = 0;
  if (!SendDataPackets(true, &lSent)) return kKermitFailed;
  const bool lLong = UseLong('Z');
  BuildPacket('Z', 0, lLong);
  if (!Exchange(false)) return kKermitFailed;
  mState = 1;
  return kKermitEndOfFileSent;
}

int KermitTransfer::SendEndOfTransmission() {
  if (mState != 1) return kKermitFailed;
  const bool lLong = UseLong('B');
  BuildPacket('B', 0, lLong);
  if (!Exchange(false)) return kKermitFailed;
  // Back to the start: options and parameters may be changed again, and another SendInit is
  // possible.
  mState = 0;
  return kKermitEndOfTransmissionSent;
}

// Sends an error packet and does not wait for an answer, so that a cancelled upload is not held up
// by retries. mState stays as it was.
void KermitTransfer::Cancel() {
  BuildPacket('E', 0, UseLong('E'));
  Resend();
}

}  // namespace firmware
