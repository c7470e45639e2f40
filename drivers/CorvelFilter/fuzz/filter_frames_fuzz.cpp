// Every frame the filter sees comes from the wire: each input goes through the adapter as a received
// frame (whole, and as a header with a lookahead and a transfer), as a sent frame, and through the
// prefilter, with a handle owning discovery so that answers are queued and read back.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "DriverIoctl.h"
#include "FilterAdapter.h"
#include "FilterDevice.h"
#include "FilterEngine.h"

namespace {

class FuzzLower : public corvel::LowerBinding {
 public:
  uint32_t Medium() const override { return corvel::NDIS_MEDIUM_802_3; }
  bool QueryCurrentAddress(uint8_t aMAC[6]) override {
    static const uint8_t kMac[6] = {0x02, 0x85, 0, 0, 0, 1};
    memcpy(aMAC, kMac, 6);
    return true;
  }
  uint32_t QueryIPv4Address() override { return 0x0103A8C0; }  // 192.168.3.1
  bool SendDown(const corvel::Packet&) override { return false; }
  void IndicateUp(const corvel::Packet& aPacket) override { mAdapter->OnReturnPacket(aPacket); }
  corvel::Adapter* mAdapter = nullptr;
};

struct FuzzFilter {
  FuzzFilter() : mAdapter(mLower) {
    mLower.mAdapter = &mAdapter;
    mAdapter.OnInitialize();
    corvel::Engine& lEngine = mAdapter.Wrapper()->GetDevice()->GetEngine();
    lEngine.Create(1);
    const uint8_t kCommand[8] = {0x42, 0x11};
    lEngine.SendDetectPacket(1, kCommand, sizeof(kCommand));
  }
  FuzzLower mLower;
  corvel::Adapter mAdapter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static FuzzFilter* sFilter = new FuzzFilter();
  if (aSize > 9000) return 0;
  std::vector<uint8_t> lFrame(aData, aData + aSize);
  const uint32_t lSize = uint32_t(aSize);
  corvel::Adapter& lAdapter = sFilter->mAdapter;
  corvel::Engine& lEngine = lAdapter.Wrapper()->GetDevice()->GetEngine();
  if (lAdapter.OnReceive({{lFrame.data(), lSize}}) == corvel::NDIS_STATUS_FAILURE) {
    uint8_t lAnswer[2048];
    uint32_t lRead = 0;
    lEngine.ReceiveDetectPacket(1, lAnswer, sizeof(lAnswer), &lRead);
  }
  lAdapter.OnSend({{lFrame.data(), lSize}});
  lEngine.ParsePacket(lFrame.data(), lSize);
  if (lSize > 14) {
    const uint32_t lPacketSize = lSize - 14;
    const uint32_t lLookahead = lPacketSize > 40 ? 40 : lPacketSize;
    corvel::PartialTransfer lTransfer;
    if (lAdapter.OnReceive(lTransfer, lFrame.data(), 14, lFrame.data() + 14, lLookahead, lPacketSize) ==
            corvel::NDIS_STATUS_NOT_ACCEPTED &&
        lTransfer.mPacket.IsValid()) {
      memcpy(lTransfer.mPacket.Record()->mFirst->mData, lFrame.data() + 14 + lLookahead, lTransfer.mCount);
      lAdapter.OnTransferComplete(lTransfer.mPacket, corvel::NDIS_STATUS_SUCCESS, lTransfer.mCount);
    }
  }
  // A joined answer stays queued; the next input starts with an empty queue.
  lEngine.FlushDetectQueue();
  return 0;
}
