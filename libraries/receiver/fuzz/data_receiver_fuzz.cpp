// Fuzz target of the receive engine's packet dispatch: a receiver with a few queued requests is fed
// datagrams, clock steps, new requests and aborts read from the input. Whatever arrives, no buffer is
// overrun, every completion names a queued request in queue order, its record already holds the final
// values and the delivered size fits the buffer. Content oracle: every image byte the device sends is
// a function of its image id and its offset in the image, so a frame completed OK must be exactly one
// image, each byte at its place (unless missing packets were let through).
//
// Input: options (1 byte: setting bits 0-5), resend-list size (1 byte, 0: default), buffer size - 1
// (2 bytes LE), mode (1 byte: bit 0 byte-swapping program, bit 1 record in front of the buffer, bits 2-3
// requests queued at the start - 1), the device's packet size (2 bytes LE, 0 taken as 1); then commands,
// by their top 3 bits: 0 raw datagram (2-byte LE length, then the bytes; its payload is not the device's,
// so from then on the oracle is off), 1-3 device datagram (below), 4 clock step of (low 5 bits) x 20 ms,
// 5 queue a request, 6 abort, 7 queries and a resend batch (bit 4 toggles refusing transmit buffers).
// A device datagram: its 10-byte header as given (type, flags, packet id, data size, image id), then a
// 2-byte LE length, which only a packet flagged last uses (the others carry one packet size); its
// payload holds the image bytes from packet id x packet size on. Command bit 0: the last packet of a
// trailer image ends with a valid trailer; bit 1: the header's data size is the payload's length.
#include <qvp/clock.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <vector>

#include "DataReceiver.h"
#include "QvResult.h"

namespace {

void Check(bool aCondition, const char* aWhat) {
  if (!aCondition) {
    fprintf(stderr, "data receiver fuzz: %s\n", aWhat);
    abort();
  }
}

// The device's image byte at aOffset of image aImageId: a hash, so that a byte of another image or
// from another offset differs from it but by chance.
uint8_t ImageByte(uint32_t aImageId, uint32_t aOffset) {
  uint32_t lValue = aImageId * 0x9E3779B1u ^ aOffset * 0x85EBCA77u;
  lValue ^= lValue >> 15;
  lValue *= 0x2C1B3C6Du;
  lValue ^= lValue >> 12;
  return uint8_t(lValue ^ (lValue >> 24));
}

struct Input {
  const uint8_t* mData;
  size_t mSize;
  bool Empty() const { return mSize == 0; }
  uint8_t Byte() {
    if (mSize == 0) return 0;
    --mSize;
    return *mData++;
  }
  uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
};

// One reception: its buffer (exactly the size given to the engine) and record.
struct Reception {
  std::vector<uint8_t> mBuffer;
  std::vector<uint32_t> mFramed;  // record in front of the image, 4-byte aligned
  DriverSharedMemory mRecord{};
  uint32_t mImageSize = 0;
  bool mFramedForm = false;
  bool mSwapped = false;       // the byte-swapping program runs
  bool mHolesAllowed = false;  // missing packets may be let through
  DriverSharedMemory& Record() {
    return mFramedForm ? *reinterpret_cast<DriverSharedMemory*>(mFramed.data()) : mRecord;
  }
  const uint8_t* Image() const {
    return mFramedForm ? reinterpret_cast<const uint8_t*>(mFramed.data()) + DriverSharedMemory::SIZE
                       : mBuffer.data();
  }
  // Whether the first aSize bytes are those of image aImageId, each at its place.
  bool Holds(uint32_t aImageId, uint32_t aSize) const {
    const uint8_t* lImage = Image();
    for (uint32_t i = 0; i < aSize; ++i) {
      const uint32_t lInput = mSwapped ? i ^ 1 : i;
      if (lInput >= aSize) continue;  // an odd last byte has no partner to swap with
      if (lImage[i] != ImageByte(aImageId, lInput)) return false;
    }
    return true;
  }
};

class Host : public RequestManager, public RetryEngine {
 public:
  void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) override {
    Reception* lReception = static_cast<Reception*>(aContext);
    if (aStatus == QV_RESULT_OVERFLOW || aStatus == QV_RESULT_INVALID_ARGUMENT) {
      Check(aSize == 0, "refused request with a size");
      return;
    }
    Check(!mQueued.empty() && mQueued.front() == lReception, "completion out of queue order");
    mQueued.pop_front();
    Check(aSize <= lReception->mImageSize, "delivered size beyond the buffer");
    Check(SharedLoad(lReception->Record().Status) == aStatus, "record status differs from the result");
    Check(SharedLoad(lReception->Record().Size) == aSize, "record size differs from the result");
    if (aStatus != QV_RESULT_OK || !mOracle) return;
    const DriverSharedMemory& lRecord = lReception->Record();
    if (lReception->mHolesAllowed &&
        SharedLoad(lRecord.LostPacketCount) != SharedLoad(lRecord.ExpectedResendCount))
      return;
    bool lWhole = false;
    for (uint32_t lImageId : mImageIds) lWhole = lWhole || lReception->Holds(lImageId, aSize);
    Check(lWhole, "a frame completed OK is not one image");
  }

  uint8_t* LockTxBuffer(uint32_t aSize, uint32_t /*aChannel*/) override {
    Check(aSize == ResendRequestCommand::SIZE, "resend command of another size");
    if (mRefuse) return nullptr;
    mTx.assign(aSize, 0);
    return mTx.data();
  }
  void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize) override {
    Check(aBuffer == mTx.data() && aSize == ResendRequestCommand::SIZE && aBuffer[0] == 9,
          "bad resend command");
  }

  std::deque<Reception*> mQueued;
  std::vector<uint8_t> mTx;
  bool mRefuse = false;
  bool mOracle = true;           // every datagram so far came from the device
  std::set<uint32_t> mImageIds;  // the images it sent
};

// A datagram as the device sends it, read from the input: see the top of the file.
std::vector<uint8_t> DeviceDatagram(Input& aInput, uint8_t aCommand, uint32_t aPacketSize) {
  uint8_t lBytes[Hdr_Data::SIZE];
  for (uint8_t& lByte : lBytes) lByte = aInput.Byte();
  Hdr_Data lHeader = Hdr_Data::Decode(lBytes);
  const uint32_t lLength = aInput.Word();
  const bool lLast = (lHeader.Flags & DATA_FLAG_LAST) != 0;
  const uint32_t lPayload = lLast ? lLength : aPacketSize;
  std::vector<uint8_t> lDatagram(Hdr_Data::SIZE + lPayload);
  const uint32_t lOffset = uint32_t(lHeader.PacketID) * aPacketSize;
  for (uint32_t i = 0; i < lPayload; ++i)
    lDatagram[Hdr_Data::SIZE + i] = ImageByte(lHeader.ImageID, lOffset + i);
  // Only the last packet of a trailer image ends with one: elsewhere it would be taken for image bytes.
  if ((aCommand & 1) != 0 && lLast && lHeader.Type == DATA_TYPE_TRAILER && lPayload >= ImageTrailer::SIZE) {
    ImageTrailer lTrailer{};
    lTrailer.ImageID = uint16_t(lHeader.ImageID);
    for (uint32_t& lWord : lTrailer.Check) lWord = ImageTrailer::CHECK_PATTERN;
    lTrailer.Encode(&lDatagram[lDatagram.size() - ImageTrailer::SIZE]);
  }
  if ((aCommand & 2) != 0) lHeader.DataSize = uint16_t(lPayload);
  lHeader.Encode(lDatagram.data());
  return lDatagram;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  Input lInput{aData, aSize};
  const uint32_t lOptions = lInput.Byte() & 0x3F;
  const uint32_t lListSize = lInput.Byte();
  const uint32_t lImageSize = uint32_t(lInput.Word()) + 1;
  const uint8_t lMode = lInput.Byte();
  uint32_t lPacketSize = lInput.Word();
  if (lPacketSize == 0) lPacketSize = 1;

  DataReceiverSetting lSetting;
  lSetting.SetWord0((lSetting.GetWord0() & ~0x3Fu) | lOptions);
  if (lListSize != 0) lSetting.mRetryListSize = lListSize;
  if (lMode & 1) {
    lSetting.mSequenceLength = 3;
    lSetting.mSequence[0] = {6, 2};
    lSetting.mSequence[1] = {4, 2};
    lSetting.mSequence[2] = {6, 2};
  }

  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  Host lHost;
  std::deque<Reception> lReceptions;  // outlive the receiver's use of them
  {
    DataReceiver lReceiver(1);
    lReceiver.SetRequestManager(&lHost);
    lReceiver.SetRetryEngine(&lHost);
    lReceiver.SetFirstPacketTimeout(200);
    lReceiver.SetPacketTimeout(40);
    lReceiver.SetRequestTimeout(2000);

    auto lPush = [&] {
      Reception& lReception = lReceptions.emplace_back();
      lReception.mImageSize = lImageSize;
      lReception.mFramedForm = (lMode & 2) != 0;
      // The framed form keeps the slot's setting: the default one, without program or holes.
      lReception.mSwapped = !lReception.mFramedForm && lSetting.mSequenceLength != 0;
      lReception.mHolesAllowed = !lReception.mFramedForm && lSetting.mIgnoreMissingPackets;
      bool lQueued = !lReceiver.IsRequestQueueFull();
      if (lQueued) lHost.mQueued.push_back(&lReception);
      if (lReception.mFramedForm) {
        lReception.mFramed.assign((DriverSharedMemory::SIZE + lImageSize + 3) / 4, 0);
        lReceiver.PushRequest(reinterpret_cast<uint8_t*>(lReception.mFramed.data()),
                              DriverSharedMemory::SIZE + lImageSize, &lReception);
      } else {
        lReception.mBuffer.assign(lImageSize, 0);
        lReceiver.PushRequest(&lReception.mRecord, lReception.mBuffer.data(), lImageSize, &lReception,
                              lSetting);
      }
    };
    for (uint32_t i = 0; i <= uint32_t((lMode >> 2) & 3); ++i) lPush();

    while (!lInput.Empty()) {
      const uint8_t lCommand = lInput.Byte();
      switch (lCommand >> 5) {
        case 4:
          lClock.AdvanceMs((lCommand & 31) * 20);
          lReceiver.VerifyTimeout();
          lReceiver.SendResendRequests();
          break;
        case 5:
          lPush();
          break;
        case 6:
          lReceiver.AbordPendingRequest();
          break;
        case 7:
          if (lCommand & 0x10) lHost.mRefuse = !lHost.mRefuse;
          Check(lReceiver.GetNextTimeout(lCommand & 3) <= 2000, "deadline beyond the request time-out");
          Check(lReceiver.GetReceived() <= lImageSize, "progress beyond the buffer");
          lReceiver.ComputeRemainingTransferTime();
          lReceiver.SendResendRequests();
          break;
        default: {
          // An exact-size datagram, so that any read past it is seen.
          std::vector<uint8_t> lDatagram;
          if ((lCommand >> 5) == 0) {
            size_t lLength = lInput.Word();
            if (lLength > lInput.mSize) lLength = lInput.mSize;
            lDatagram.assign(lInput.mData, lInput.mData + lLength);
            lInput.mData += lLength;
            lInput.mSize -= lLength;
            if (lLength > Hdr_Data::SIZE) lHost.mOracle = false;
          } else {
            lDatagram = DeviceDatagram(lInput, lCommand, lPacketSize);
            lHost.mImageIds.insert(GetLE32(&lDatagram[6]));
          }
          static const uint8_t kNothing = 0;
          lReceiver.ProcessPacket(lDatagram.empty() ? &kNothing : lDatagram.data(),
                                  uint32_t(lDatagram.size()));
          lReceiver.VerifyTimeout();
          lReceiver.SendResendRequests();
        }
      }
    }
    lReceiver.AbordPendingRequest();
    Check(lHost.mQueued.empty(), "a queued request was never reported");
  }
  return 0;
}
