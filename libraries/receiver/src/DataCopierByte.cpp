// The byte-sequence copier: program validation, the position of any input offset in the program, and
// the copy of one packet.
#include "DataCopier.h"

#include <cstring>

#include "QvTypes.h"

namespace {

enum : uint8_t {
  OP_COPY = 0,
  OP_COPY_1 = 1,
  OP_COPY_2 = 2,
  OP_COPY_4 = 3,
  OP_REVERSE = 4,
  OP_BACK = 5,
  OP_SKIP = 6,
  OP_REPEAT = 7,
  OP_END_REPEAT = 8,
};

constexpr int64_t kMax32 = 0xFFFFFFFF;

// Input taken and output position reached so far in one pass, and the highest output position. All
// three must stay within 32 bits for the offsets of the copy to be exact.
struct Pass {
  int64_t mIn = 0;
  int64_t mOut = 0;
  int64_t mMaxOut = 0;
};

// Counts one operation other than a repetition into aPass; false when the program must be refused.
bool Account(uint8_t aOperation, uint32_t aCount, Pass& aPass) {
  switch (aOperation) {
    case OP_COPY:
    case OP_COPY_1:
    case OP_COPY_2:
    case OP_COPY_4: {
      static constexpr uint32_t kCount[] = {0, 1, 2, 4};
      if (aOperation == OP_COPY ? aCount == 0 : aCount != kCount[aOperation]) return false;
      aPass.mIn += aCount;
      aPass.mOut += aCount;
      break;
    }
    case OP_REVERSE:
      if (aCount == 0 || aCount > aPass.mOut) return false;
      aPass.mIn += aCount;
      aPass.mOut -= aCount;
      break;
    case OP_BACK:
      if (aCount == 0 || aCount > aPass.mOut) return false;
      aPass.mOut -= aCount;
      break;
    case OP_SKIP:
      if (aCount == 0) return false;
      aPass.mOut += aCount;
      break;
    default:
      return false;
  }
  if (aPass.mOut > aPass.mMaxOut) aPass.mMaxOut = aPass.mOut;
  return aPass.mIn <= kMax32 && aPass.mMaxOut <= kMax32;
}

// Counts a repetition of aTimes runs of the operations aFirst..aEnd-1 into aPass, without running it
// aTimes over: each run moves the output by the same amount, so the first and the last run are the
// ones closest to the checks (back moves below the pass's start, positions past 32 bits).
bool AccountRepetition(const DataReceiverSetting::Operation* aFirst,
                       const DataReceiverSetting::Operation* aEnd, uint32_t aTimes, Pass& aPass) {
  Pass lFirst = aPass;
  for (const DataReceiverSetting::Operation* lOp = aFirst; lOp != aEnd; ++lOp) {
    if (!Account(uint8_t(lOp->mOperation), lOp->mCount, lFirst)) return false;
  }
  __int128 lRunIn = lFirst.mIn - aPass.mIn;
  __int128 lRunOut = lFirst.mOut - aPass.mOut;
  __int128 lLastStart = aPass.mOut + lRunOut * (aTimes - 1);
  if (lLastStart < 0 || lLastStart > kMax32) return false;
  Pass lLast;
  lLast.mOut = int64_t(lLastStart);
  lLast.mMaxOut = lFirst.mMaxOut;
  for (const DataReceiverSetting::Operation* lOp = aFirst; lOp != aEnd; ++lOp) {
    if (!Account(uint8_t(lOp->mOperation), lOp->mCount, lLast)) return false;
  }
  __int128 lIn = aPass.mIn + lRunIn * aTimes;
  if (lIn > kMax32) return false;
  aPass.mIn = int64_t(lIn);
  aPass.mOut = lLast.mOut;
  aPass.mMaxOut = lLast.mMaxOut;
  return true;
}

inline void CopyBytes(uint8_t* aTo, const uint8_t* aFrom, uint32_t aCount) {
  // The units of operations 1, 2 and 3 are fixed-size moves, with no library call.
  switch (aCount) {
    case 1:
      *aTo = *aFrom;
      break;
    case 2:
      memcpy(aTo, aFrom, 2);
      break;
    case 4:
      memcpy(aTo, aFrom, 4);
      break;
    default:
      memcpy(aTo, aFrom, aCount);
  }
}

template <class T>
T Min(T aA, T aB) {
  return aA < aB ? aA : aB;
}

}  // namespace

DataCopierByte::DataCopierByte(const DataReceiverSetting* aSetting)
    : DataCopier(aSetting),
      mOpCur{0, 0},
      mOpEnd(0),
      mOpPtr(0),
      mSeqInputLen(0),
      mSeqOutputLen(0),
      mSubCnt(0),
      mSubPtr(0) {}

bool DataCopierByte::Reset() {
  mSeqInputLen = 0;
  mSeqOutputLen = 0;
  mOpCur = {0, 0};
  mOpEnd = 0;
  mOpPtr = 0;
  mSubCnt = 0;
  mSubPtr = 0;
  if (mSetting == nullptr) return false;
  uint32_t lLength = mSetting->mSequenceLength;
  if (lLength == 0 || lLength > DataReceiverSetting::SEQUENCE_MAX) return false;

  const DataReceiverSetting::Operation* lProgram = mSetting->mSequence;
  Pass lPass;
  for (uint32_t i = 0; i < lLength; ++i) {
    uint8_t lOperation = uint8_t(lProgram[i].mOperation);
    uint32_t lCount = lProgram[i].mCount;
    if (lOperation != OP_REPEAT) {
      if (!Account(lOperation, lCount, lPass)) return false;  // also an end of repetition outside one
      continue;
    }
    if (lCount == 0) return false;
    uint32_t lEnd = i + 1;
    while (lEnd < lLength && uint8_t(lProgram[lEnd].mOperation) != OP_END_REPEAT) {
      if (uint8_t(lProgram[lEnd].mOperation) == OP_REPEAT) return false;  // no nesting
      ++lEnd;
    }
    if (lEnd == lLength || lProgram[lEnd].mCount != 0) return false;
    if (!AccountRepetition(lProgram + i + 1, lProgram + lEnd, lCount, lPass)) return false;
    i = lEnd;
  }
  // A pass must take input and give output: the sizes and offsets are ratios of the two.
  if (lPass.mIn == 0 || lPass.mOut == 0) return false;
  mSeqInputLen = uint32_t(lPass.mIn);
  mSeqOutputLen = uint32_t(lPass.mOut);
  mOpEnd = lLength;
  return true;
}

uint32_t DataCopierByte::ComputeOutputSize(uint32_t aInputSize) const {
  if (mSeqInputLen == 0) return 0;
  uint64_t lSize = uint64_t(aInputSize) * mSeqOutputLen / mSeqInputLen;
  return lSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(lSize);
}

uint32_t DataCopierByte::ComputeInputSize(uint32_t aOutputSize) const {
  if (mSeqOutputLen == 0) return 0;
  uint64_t lSize = uint64_t(aOutputSize) * mSeqInputLen / mSeqOutputLen;
  return lSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(lSize);
}

void DataCopierByte::SetInputSize(uint32_t aInputSize) {
  mOutSize = ComputeOutputSize(aInputSize);
  UpdateLastPacketId();
}

void DataCopierByte::LoadNextOp() {
  if (mOpPtr >= mOpEnd) mOpPtr = 0;
  const DataReceiverSetting::Operation& lOp = mSetting->mSequence[mOpPtr++];
  mOpCur.mOperation = uint8_t(lOp.mOperation);
  mOpCur.mCount = lOp.mCount;
}

void DataCopierByte::StepRepetition() {
  if (mOpCur.mOperation == OP_REPEAT) {
    mSubCnt = mOpCur.mCount;
    mSubPtr = mOpPtr;
  } else if (mSubCnt > 1) {  // the end of one run: back to the first repeated operation
    --mSubCnt;
    mOpPtr = mSubPtr;
  } else {
    mSubCnt = 0;
  }
  mOpCur.mCount = 0;
}

uint64_t DataCopierByte::ComputeOutputOffset(uint32_t aInputOffset) {
  uint64_t lOut = uint64_t(aInputOffset / mSeqInputLen) * mSeqOutputLen;
  uint32_t lRest = aInputOffset % mSeqInputLen;
  mOpPtr = 0;
  mSubCnt = 0;
  mSubPtr = 0;
  // Walk to the first operation that still has input to take; moves that take none are applied.
  for (;;) {
    LoadNextOp();
    uint32_t& lCount = mOpCur.mCount;
    uint32_t lTaken;
    switch (mOpCur.mOperation) {
      case OP_COPY:
      case OP_COPY_1:
      case OP_COPY_2:
      case OP_COPY_4:
        lTaken = Min(lCount, lRest);
        lRest -= lTaken;
        lCount -= lTaken;
        lOut += lTaken;
        break;
      case OP_REVERSE:
        lTaken = Min(lCount, lRest);
        lRest -= lTaken;
        lCount -= lTaken;
        lOut -= lTaken;
        break;
      case OP_BACK:
        lOut -= lCount;
        lCount = 0;
        break;
      case OP_SKIP:
        lOut += lCount;
        lCount = 0;
        break;
      default:
        StepRepetition();
        break;
    }
    if (lCount != 0) return lOut;
  }
}

bool DataCopierByte::CopyPacket(const uint8_t* aData, uint32_t aSize, uint32_t aInputOffset) {
  QV_ASSERT(mSeqInputLen != 0 && mSeqOutputLen != 0);
  if (mSeqInputLen == 0 || mSeqOutputLen == 0 || mBuffer == nullptr) return true;

  uint64_t lPos = ComputeOutputOffset(aInputOffset);
  const uint64_t lEnd = GetEnd();
  for (;;) {
    if (mOpCur.mCount == 0) LoadNextOp();
    uint32_t& lCount = mOpCur.mCount;
    // An offset past the end (a packet id from the network) leaves no room, never a negative one.
    uint64_t lRoom = lPos < lEnd ? lEnd - lPos : 0;
    switch (mOpCur.mOperation) {
      case OP_COPY:
      case OP_COPY_1:
      case OP_COPY_2:
      case OP_COPY_4: {
        if (lRoom == 0) return true;
        if (aSize == 0) return false;
        uint32_t lTaken = uint32_t(Min<uint64_t>(Min(lCount, aSize), lRoom));
        CopyBytes(mBuffer + lPos, aData, lTaken);
        aData += lTaken;
        aSize -= lTaken;
        lCount -= lTaken;
        lPos += lTaken;
        break;
      }
      case OP_REVERSE: {
        if (lPos == 0) return true;
        if (aSize == 0) return false;
        uint32_t lTaken = uint32_t(Min<uint64_t>(Min(lCount, aSize), lPos));
        // Bytes that would land past the end are dropped; the position still moves.
        for (uint32_t i = 0; i < lTaken; ++i) {
          --lPos;
          if (lPos < lEnd) mBuffer[lPos] = aData[i];
        }
        aData += lTaken;
        aSize -= lTaken;
        lCount -= lTaken;
        break;
      }
      case OP_BACK:
        if (lPos == 0) return true;
        lPos -= Min<uint64_t>(lCount, lPos);
        lCount = 0;
        break;
      case OP_SKIP:
        if (lCount > lRoom) return true;
        lPos += lCount;
        lCount = 0;
        break;
      default:
        StepRepetition();
        break;
    }
    if (lCount != 0 && aSize == 0) return false;
  }
}
