// Outside input of the Kermit sender: whatever the boot loader answers to the Send-Init and to the
// packets after it. The first byte picks the packet length and options, the rest is what the peer
// sends, read as the transfer asks for it; a file of 3000 bytes goes out until the answers run out.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "KermitTransfer.h"

namespace {

class FuzzConnection final : public terminal::ITerminalConnection {
 public:
  std::deque<uint8_t> mAnswers;
  qvp::com::HRESULT QueryInterface(const qvp::com::IID&, void** aObject) override {
    *aObject = nullptr;
    return qvp::com::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  qvp::com::HRESULT HostSlot3() override { return qvp::com::S_OK; }
  qvp::com::HRESULT HostSlot4() override { return qvp::com::S_OK; }
  qvp::com::HRESULT HostSlot5() override { return qvp::com::S_OK; }
  qvp::com::HRESULT HostSlot6() override { return qvp::com::S_OK; }
  qvp::com::HRESULT WriteChar(uint8_t) override { return qvp::com::S_OK; }
  qvp::com::HRESULT WriteString(const char*) override { return qvp::com::S_OK; }
  qvp::com::HRESULT HostSlot9() override { return qvp::com::S_OK; }
  qvp::com::HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle, uint32_t) override {
    // Every byte written is read here, so that a packet built past its buffer shows.
    volatile uint8_t lSum = 0;
    for (uint32_t i = 0; i < *aCount; ++i) lSum = uint8_t(lSum + aData[i]);
    return qvp::com::S_OK;
  }
  qvp::com::HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle, uint32_t, int16_t) override {
    uint32_t lCount = 0;
    while (lCount < *aCount && !mAnswers.empty()) {
      aBuffer[lCount++] = mAnswers.front();
      mAnswers.pop_front();
    }
    *aCount = lCount;
    return mAnswers.empty() && lCount == 0 ? qvp::com::E_FAIL : qvp::com::S_OK;
  }
  qvp::com::HRESULT Lock() override { return qvp::com::S_OK; }
  qvp::com::HRESULT Unlock() override { return qvp::com::S_OK; }
  qvp::com::HRESULT EndTransfer() override { return qvp::com::S_OK; }
  qvp::com::HRESULT BeginTransfer() override { return qvp::com::S_OK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  FuzzConnection lConnection;
  lConnection.mAnswers.assign(aData + 1, aData + aSize);
  firmware::SetCurrentConnection(&lConnection);
  {
    firmware::KermitTransfer lKermit;
    lKermit.SetOptions(aData[0] & 7);
    lKermit.SetParameter(firmware::kParameterPacketLength, (aData[0] & 0x80) != 0 ? "80" : "1024");
    if ((aData[0] & 0x40) != 0) lKermit.SetParameter(firmware::kParameterCheckType, "3");
    std::vector<uint8_t> lFile(3000);
    for (size_t i = 0; i < lFile.size(); ++i) lFile[i] = uint8_t((i / 7) * 31);
    if (lKermit.SendInit() > 0 && lKermit.SendFileHeader("camera.srec") > 0 &&
        lKermit.SendAttributes(uint32_t(lFile.size())) > 0) {
      bool lGood = true;
      for (size_t lAt = 0; lGood && lAt < lFile.size(); lAt += 1024) {
        uint32_t lCount = uint32_t(std::min<size_t>(1024, lFile.size() - lAt));
        lGood = lKermit.SendData(lFile.data() + lAt, &lCount) > 0;
      }
      if (lGood && lKermit.SendEndOfFile() > 0) lKermit.SendEndOfTransmission();
    }
    lKermit.Cancel();
  }
  firmware::SetCurrentConnection(nullptr);
  return 0;
}
