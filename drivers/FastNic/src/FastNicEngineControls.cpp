// The controls of the software device engine: its connection (ports, packet queue, data sender), its
// datagrams both ways, its image sends with their abort and the adapter's pacing. The engine's memory
// comes as tokens, resolved for exactly the bytes a record names.
#include <qvp/token.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <thread>

#include "FastNicDevice.h"
#include "LittleEndian.h"

namespace {

constexpr uint64_t kEngineNsPerSecond = 1000000000;
// Ethernet, IPv4 and UDP headers in front of an engine datagram's payload.
constexpr uint32_t kEngineDatagramHeaders = 42;
// The bytes an image's last frame carries behind its data and padding.
constexpr uint32_t kEngineTrailerSize = 32;

}  // namespace

uint32_t FastNicDevice::LargestImageFrame(const IoctlEngineSendDataInput& aInput) {
  const uint32_t lPacketSize = aInput.mSettings.mPacketSize;
  if (lPacketSize == 0) return 0;
  const uint32_t lCount = aInput.mImageSize / lPacketSize + 1;
  const uint32_t lLastData = aInput.mImageSize % lPacketSize;
  const uint32_t lPadding = lLastData % 32 != 0 ? 32 - lLastData % 32 : 0;
  uint32_t lLargest = SendOperation::FRAME_HEADER_SIZE + lLastData + lPadding + kEngineTrailerSize;
  if (lCount > 1) lLargest = std::max(lLargest, SendOperation::FRAME_HEADER_SIZE + lPacketSize);
  return lLargest;
}

FastNicDevice::Reply FastNicDevice::OnEngineConnect(const Request& aRequest) {
  IoctlEngineConnectInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  if (mEngines.FindContext(aRequest->File())) return {.mStatus = QV_STATUS_ALREADY_IN_USE};
  const uint32_t lStatus = mEngines.CreateContext(aRequest->File());
  if (lStatus != QV_STATUS_SUCCESS) return {.mStatus = lStatus};
  EngineConnectionPtr lEngine = mEngines.FindContext(aRequest->File());
  if (!lEngine) return {.mStatus = QV_STATUS_INTERNAL_ERROR};
  lEngine->AddReference();
  lEngine->SetARPManager(&mArp);
  lEngine->SetPacketEngine(&mRing.Tx());
  lEngine->Connect(lInput.mCommandPort, lInput.mDataPort, lInput.mInterruptPort);
  return {};
}

FastNicDevice::Reply FastNicDevice::OnEnginePacketReceive(const Request& aRequest) {
  EngineConnectionPtr lEngine = mEngines.FindContext(aRequest->File());
  if (!lEngine) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  IoctlEnginePacket lRecord;
  if (!lRecord.Decode(aRequest->Input(), aRequest->InputSize()) ||
      aRequest->OutputSize() < IoctlEnginePacket::SIZE)
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  auto* lBuffer = static_cast<uint8_t*>(qvp::ResolveToken(lRecord.mWord0, lRecord.mWord1));
  if (lBuffer == nullptr) return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  uint32_t lSize = 0;
  IP::IPAddress lPeer = {};
  uint16_t lPeerPort = 0, lLocalPort = 0;
  const uint32_t lStatus = lEngine->ReceivePacket(lBuffer, lRecord.mWord1, lRecord.mWord2, &lSize, &lPeer,
                                                  &lPeerPort, &lLocalPort);
  if (lStatus != QV_STATUS_SUCCESS) return {.mStatus = lStatus};
  // The answer's three words; the rest of the record comes back as it went in.
  IoctlEnginePacket lAnswer = lRecord;
  lAnswer.mWord0 = lSize;
  memcpy(&lAnswer.mWord1, lPeer.mBytes, 4);
  lAnswer.mWord2 = uint32_t(lPeerPort) | uint32_t(lLocalPort) << 16;
  uint8_t lWords[IoctlEnginePacket::SIZE];
  lAnswer.Encode(lWords);
  memcpy(aRequest->Output(), lWords, 12);
  memcpy(aRequest->Output() + 12, aRequest->Input() + 12, IoctlEnginePacket::SIZE - 12);
  return {.mInformation = IoctlEnginePacket::SIZE};
}

FastNicDevice::Reply FastNicDevice::OnEnginePacketSend(const Request& aRequest) {
  EngineConnectionPtr lEngine = mEngines.FindContext(aRequest->File());
  if (!lEngine) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  IoctlEnginePacket lRecord;
  if (!lRecord.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  if (uint64_t(lRecord.mWord1) + kEngineDatagramHeaders > mRing.TxBufferSize())
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  IP::IPAddress lPeer;
  memcpy(lPeer.mBytes, aRequest->Input() + 8, 4);
  Ethernet::EthAddress lPeerMac = {};
  const uint32_t lResolved = mArp.GetEthAddress(lPeer, &lPeerMac);
  if (!IsDriverSuccess(lResolved)) return {.mStatus = lResolved};
  const auto* lPayload = static_cast<const uint8_t*>(qvp::ResolveToken(lRecord.mWord0, lRecord.mWord1));
  if (lPayload == nullptr && lRecord.mWord1 != 0) return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  // The engine's own traffic does not count as the device's activity: the idle timer runs on.
  uint32_t lStatus =
      SendUdp(&lPeerMac, &lPeer, lRecord.mPort14, lRecord.mPort12, lPayload, lRecord.mWord1, false);
  if (lStatus == QV_STATUS_LINK_DOWN) lStatus = QV_STATUS_NOT_CONNECTED;
  return {.mStatus = lStatus};
}

FastNicDevice::Reply FastNicDevice::OnEngineSendData(const Request& aRequest) {
  IoctlEngineSendDataInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  EngineConnectionPtr lEngine = mEngines.FindContext(aRequest->File());
  if (!lEngine) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  if (!Started()) return {.mStatus = QV_STATUS_LINK_DOWN};
  // The addresses are tokens: unknown, released or too short for the record leaves the memory empty,
  // which the data sender refuses as a bad record.
  SendMemory lMemory;
  lMemory.mImage = static_cast<const uint8_t*>(qvp::ResolveToken(lInput.mImageAddress, lInput.mImageSize));
  lMemory.mImageSize = lMemory.mImage != nullptr ? lInput.mImageSize : 0;
  lMemory.mStatusBlock =
      static_cast<std::atomic<uint32_t>*>(qvp::ResolveToken(lInput.mStatusAddress, SendStatusBlock::SIZE));
  // A frame longer than the interface carries could never go out: the record is refused as a bad one.
  if (LargestImageFrame(lInput) > mWindow->Mtu() + 14) lMemory = SendMemory{};
  auto* lSend = new EngineRequest(aRequest);
  if (lEngine->PushSend(lInput, lMemory, lSend) != 0) return {.mPending = true};
  auto* lStep = new EngineRequest;
  lStep->mStep = EngineRequest::kStartSends;
  lStep->mEngine = std::move(lEngine);
  mAdapter->CallFromPassive(DeviceWork::kStartIo, lStep);
  return {.mPending = true};
}

FastNicDevice::Reply FastNicDevice::OnEngineAbort(const Request& aRequest) {
  EngineConnectionPtr lEngine = mEngines.FindContext(aRequest->File());
  if (!lEngine) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  if (!Started()) {
    // No pass runs: the running sends end here.
    lEngine->AbortSends();
    return {};
  }
  auto* lStep = new EngineRequest(aRequest);
  lStep->mStep = EngineRequest::kAbortSends;
  lStep->mEngine = std::move(lEngine);
  mAdapter->CallFromPassive(DeviceWork::kStartIo, lStep);
  return {.mPending = true};
}

uint32_t FastNicDevice::InterPacketDelay(uint32_t aMaxBandwidth, uint32_t aPacketSize, uint32_t* aDelay) {
  if (aPacketSize == 0) return QV_STATUS_INVALID_ARGUMENT;
  // In 64 bits: the products of large rates and packet sizes do not fit 32.
  const uint64_t lRate = aMaxBandwidth / aPacketSize;
  if (lRate == 0) return QV_STATUS_INVALID_ARGUMENT;
  const uint64_t lWire = (uint64_t(aPacketSize) + 52) * 828 / 100;
  if (lWire == 0 || lWire >= kEngineNsPerSecond) return QV_STATUS_INVALID_ARGUMENT;
  const uint64_t lBusy = lRate * lWire;
  *aDelay = lBusy >= kEngineNsPerSecond ? 0 : uint32_t((kEngineNsPerSecond - lBusy) / lRate);
  return QV_STATUS_SUCCESS;
}

FastNicDevice::Reply FastNicDevice::OnEngineSetMaxBandwidth(const Request& aRequest) {
  IoctlEngineSetMaxBandwidthInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  uint32_t lDelay = 0;
  const uint32_t lStatus = InterPacketDelay(lInput.mMaxBandwidth, lInput.mPacketSize, &lDelay);
  if (lStatus != QV_STATUS_SUCCESS) return {.mStatus = lStatus};
  mCard.SetInterPacketDelay(lDelay);
  return {};
}

void FastNicDevice::EngineStep(EngineRequest* aStep) {
  std::unique_ptr<EngineRequest> lStep(aStep);
  switch (lStep->mStep) {
    case EngineRequest::kStartSends:
      lStep->mEngine->StartSends();
      break;
    case EngineRequest::kAbortSends:
      lStep->mEngine->AbortSends();
      break;
    case EngineRequest::kCloseSends:
      lStep->mEngine->EndSends();
      if (lStep->mSendsLeft != nullptr) *lStep->mSendsLeft = lStep->mEngine->HasSends();
      break;
    default:
      break;
  }
  // The entry is let go before the step is reported: a close waiting on it removes the entry next.
  lStep->mEngine.Release();
  if (lStep->mDone != nullptr) lStep->mDone->set_value();
  if (lStep->mRequest != nullptr) lStep->mRequest->Complete(QV_STATUS_SUCCESS, 0);
}

void FastNicDevice::EndEngineSends(EngineConnectionPtr aEngine) {
  if (!Started()) {
    aEngine->EndSends();
    return;
  }
  // Within the passes and behind the start steps already queued; the close waits for it. A send ended
  // while its frames are still in the transmitter completes only once they went out, since they read
  // the engine's image: the step comes again until no send is left, for at most as long as a send may
  // last.
  const auto lGiveUp =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(SendOperation::SEND_TIMEOUT_MS);
  for (;;) {
    bool lSendsLeft = false;
    auto lDone = std::make_shared<std::promise<void>>();
    std::future<void> lEnded = lDone->get_future();
    auto* lStep = new EngineRequest;
    lStep->mStep = EngineRequest::kCloseSends;
    lStep->mEngine = aEngine.Share();
    lStep->mDone = lDone;
    lStep->mSendsLeft = &lSendsLeft;
    mAdapter->CallFromPassive(DeviceWork::kStartIo, lStep);
    lEnded.wait();
    if (!lSendsLeft || std::chrono::steady_clock::now() >= lGiveUp) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

uint32_t FastNicDevice::InternalIoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void*, uint32_t,
                                          uintptr_t* aInformation) {
  if (aInformation != nullptr) *aInformation = 0;
  if (aCode != InternalEngineTransmitFaults) return qvp::kStatusInvalidDeviceRequest;
  const uint8_t* lIn = static_cast<const uint8_t*>(aIn);
  QvPacketFaults lFaults;
  if (lIn == nullptr || aInSize < 6 || !lFaults.Decode(lIn + 6, aInSize - 6))
    return QV_STATUS_INVALID_ARGUMENT;
  const uint16_t lDataPort = GetLE16(lIn);
  const uint32_t lWindow_ms = GetLE32(lIn + 2);
  DataSender::Settings lSettings;
  if (lWindow_ms != 0) {
    lSettings.mWindow_us = uint32_t(std::min<uint64_t>(uint64_t(lWindow_ms) * 1000, UINT32_MAX));
    lSettings.mKeepWindow = true;
  }
  for (uint32_t i = 0;; ++i) {
    EngineConnectionPtr lEntry = mEngines.GetContext(i);
    if (!lEntry) break;
    if (lEntry->DataPort() == lDataPort) lEntry->SetSenderSettings(lSettings);
  }
  mFaults->Set(lFaults);
  if (!lFaults.Any()) {
    mWindow->SetTransmitFilter({});
    return QV_STATUS_SUCCESS;
  }
  // The image packets: UDP over IPv4 from the data port, the data header's flags at 1 (4: sent again
  // on request), its packet identifier at 2 and block identifier at 6.
  mWindow->SetTransmitFilter([lFaults = mFaults, lDataPort](const uint8_t* aHead, uint32_t aSize) {
    RegisterWindow::TransmitVerdict lVerdict;
    if (aSize < 14 + 20 + 8 + 10 || GetBE16(aHead + 12) != 0x0800 || aHead[14 + 9] != 17) return lVerdict;
    const uint32_t lIpHeader = uint32_t(aHead[14] & 0x0F) * 4;
    if (lIpHeader < 20 || 14 + lIpHeader + 8 + 10 > aSize) return lVerdict;
    const uint8_t* lUdp = aHead + 14 + lIpHeader;
    if (GetBE16(lUdp) != lDataPort) return lVerdict;
    const uint8_t* lData = lUdp + 8;
    uint32_t lDelay_ms = 0;
    switch (lFaults->Choose(GetLE32(lData + 6), GetLE16(lData + 2), (lData[1] & 4) != 0, &lDelay_ms)) {
      case QvPacketFaults::DROP:
        lVerdict.mKind = RegisterWindow::TransmitVerdict::kDrop;
        break;
      case QvPacketFaults::DUPLICATE:
        lVerdict.mKind = RegisterWindow::TransmitVerdict::kDuplicate;
        break;
      case QvPacketFaults::REORDER:
        lVerdict.mKind = RegisterWindow::TransmitVerdict::kHold;
        lVerdict.mAfterNext = true;
        break;
      case QvPacketFaults::DELAY:
        lVerdict.mKind = RegisterWindow::TransmitVerdict::kHold;
        lVerdict.mHold = std::chrono::milliseconds(lDelay_ms);
        break;
      case QvPacketFaults::NONE:
        break;
    }
    return lVerdict;
  });
  return QV_STATUS_SUCCESS;
}
