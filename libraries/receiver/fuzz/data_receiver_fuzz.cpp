// Fuzz target of the receive engine's packet dispatch: a receiver with a few queued requests is fed
// datagrams, clock steps, new requests and aborts read from the input. Whatever arrives, no buffer is
// overrun, every completion names a queued request in queue order, its record already holds the final
// values and the delivered size fits the buffer.
//
// Input: options (1 byte: setting bits 0-5), resend-list size (1 byte, 0: default), buffer size - 1
// (2 bytes LE), mode (1 byte: bit 0 byte-swapping program, bit 1 record in front of the buffer, bits 2-3
// requests queued at the start - 1); then commands, by their top 3 bits: 0-3 datagram (2-byte LE length,
// then the bytes), 4 clock step of (low 5 bits) x 20 ms, 5 queue a request, 6 abort, 7 queries and a
// resend batch (bit 4 toggles refusing transmit buffers).
#include <qvp/clock.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

// One reception: its buffer (exactly the size given to the engine) and record.
struct Reception {
  std::vector<uint8_t> mBuffer;
  std::vector<uint32_t> mFramed;  // record in front of the image, 4-byte aligned
  DriverSharedMemory mRecord{};
  uint32_t mImageSize = 0;
  bool mFramedForm = false;
  DriverSharedMemory& Record() {
    return mFramedForm ? *reinterpret_cast<DriverSharedMemory*>(mFramed.data()) : mRecord;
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
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  Input lInput{aData, aSize};
  const uint32_t lOptions = lInput.Byte() & 0x3F;
  const uint32_t lListSize = lInput.Byte();
  const uint32_t lImageSize = uint32_t(lInput.Word()) + 1;
  const uint8_t lMode = lInput.Byte();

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
          // An exact-size copy of the datagram, so that any read past it is seen.
          size_t lLength = lInput.Word();
          if (lLength > lInput.mSize) lLength = lInput.mSize;
          std::vector<uint8_t> lDatagram(lInput.mData, lInput.mData + lLength);
          lInput.mData += lLength;
          lInput.mSize -= lLength;
          static const uint8_t kNothing = 0;
          lReceiver.ProcessPacket(lLength != 0 ? lDatagram.data() : &kNothing, uint32_t(lLength));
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
