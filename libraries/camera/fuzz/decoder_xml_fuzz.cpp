// Fuzz target of the video decoder extensions' reader of older documents: any bytes as a settings
// file, read by every decoder extension of a grabber connected to a simulated two-channel decoder
// module of each chip (connected once per run, on addresses of the run's own). A load that fails must
// say why with the code it returns; every value stays within its parameter's range, and the
// document's cursor comes back where it was.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "QvConfig.h"
#include "QvGrabber.h"
#include "QvGrabberExtension.h"
#include "QvSimulatedDevice.h"
#include "QvXMLDocument.h"
#include "fuzz_input.h"
#include "fuzz_peer.h"

namespace {

// A grabber connected to a simulated decoder module, on an address of the run's own.
struct DecoderPeer {
  DecoderPeer(unsigned char aModule, unsigned aFirstTry) {
    for (unsigned lTry = aFirstTry; lTry < aFirstTry + 16 && !Started(); ++lTry)
      mDevice =
          std::make_unique<QvSimulatedDevice>(Settings(qvfuzz::ProcessAddress("127.81.", lTry), aModule));
    if (!Started()) abort();
    mConfig.AddDevice();
    mConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    mConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + mAddress + "]").c_str());
    if (mGrabber.Connect(mConfig, 0) != QV_RESULT_OK) abort();
  }
  bool Started() const { return mDevice != nullptr && mDevice->GetResult() == QV_RESULT_OK; }
  QvSimulatedDevice::Settings Settings(const std::string& aAddress, unsigned char aModule) {
    mAddress = aAddress;
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mIdentity.mModuleID = aModule;
    lSettings.mIdentity.mVersionMajor = 4;
    lSettings.mIdentity.mChannelCount = 2;
    lSettings.mIdentity.mSubModuleID = 2;  // the decoders on the I2C port
    return lSettings;
  }
  std::string mAddress;
  std::unique_ptr<QvSimulatedDevice> mDevice;
  QvConfig mConfig;
  QvGrabber mGrabber{true, 0};
};

// One module of each chip, connected once for the whole run.
struct DecoderPeers {
  DecoderPeer mSAA7115{8, 0};
  DecoderPeer mSAA7113{10, 100};
};

bool InRange(const QvGrabberExtension& aExtension) {
  for (uint32_t i = 0; i < aExtension.GetParameterCount(); ++i) {
    int64_t lMin = 0, lMax = 0, lValue = 0;
    if (aExtension.IsVolatileByIndex(i) && aExtension.IsReadOnlyByIndex(i)) continue;
    if (aExtension.GetParameterRangeByIndex(i, lMin, lMax) != QV_RESULT_OK ||
        aExtension.GetParameterByIndex(i, lValue) != QV_RESULT_OK)
      continue;
    if (lValue < lMin || lValue > lMax) return false;
  }
  return true;
}

void LoadInto(DecoderPeer& aPeer, const std::string& aInput) {
  QvXMLDocument lDocument(aInput.c_str());
  if (lDocument.LoadDocument() != QV_RESULT_OK) return;
  // The extensions are asked at the grabber's element of their own, as the grabber's reader does.
  if (lDocument.GotoElement(QvString("grabber")) != QV_RESULT_OK ||
      lDocument.GotoElement(QvString("grabber_extensions")) != QV_RESULT_OK)
    return;
  for (uint32_t i = 0; i < aPeer.mGrabber.GetExtensionCount(); ++i) {
    QvGrabberExtension& lExtension = *aPeer.mGrabber.GetExtensionByIndex(i);
    const QvResult lResult = lExtension.LoadFromXML(lDocument);
    if (lResult != QV_RESULT_OK && lExtension.GetErrorInfo(nullptr) != lResult) abort();
    if (!InRange(lExtension)) abort();
    QvString lHere;
    if (lDocument.GetName(lHere) != QV_RESULT_OK || std::string(lHere.c_str()) != "grabber_extensions")
      abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static const bool sProfile = setenv("XDG_CONFIG_HOME", qvfuzz::Folder().c_str(), 1) == 0;
  (void)sProfile;
  static DecoderPeers* sPeers = nullptr;
  std::unique_ptr<DecoderPeers> lMade;
  if (sPeers == nullptr) {
    lMade = std::make_unique<DecoderPeers>();
    sPeers = lMade.get();
  }
  const std::string lInput = qvfuzz::WriteInput("input.xml", aData, aSize);
  LoadInto(sPeers->mSAA7115, lInput);
  LoadInto(sPeers->mSAA7113, lInput);
  if (lMade != nullptr) qvfuzz::KeepUntilThreadEnds(std::move(lMade));
  return 0;
}
