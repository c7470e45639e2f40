// Fuzz target of the video decoder extensions' reader of older documents: any bytes as a settings
// file, read by every decoder extension of a grabber connected to a simulated two-channel decoder
// module of each chip. A load that fails must say why with the code it returns; every value stays
// within its parameter's range, and the document's cursor comes back where it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QvConfig.h"
#include "QvGrabber.h"
#include "QvGrabberExtension.h"
#include "QvSimulatedDevice.h"
#include "QvXMLDocument.h"
#include "fuzz_input.h"

namespace {

// Each input gets devices and grabbers of its own: the repositories' per-thread state is gone before
// static objects would be destroyed.
struct DecoderPeer {
  DecoderPeer(const char* aAddress, unsigned char aModule) : mDevice(Settings(aAddress, aModule)) {
    mConfig.AddDevice();
    mConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    mConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + std::string(aAddress) + "]").c_str());
    if (mDevice.GetResult() != QV_RESULT_OK || mGrabber.Connect(mConfig, 0) != QV_RESULT_OK) abort();
  }
  static QvSimulatedDevice::Settings Settings(const char* aAddress, unsigned char aModule) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mIdentity.mModuleID = aModule;
    lSettings.mIdentity.mVersionMajor = 4;
    lSettings.mIdentity.mChannelCount = 2;
    lSettings.mIdentity.mSubModuleID = 2;  // the decoders on the I2C port
    return lSettings;
  }
  QvSimulatedDevice mDevice;
  QvConfig mConfig;
  QvGrabber mGrabber{true, 0};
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
  const std::string lInput = qvfuzz::WriteInput("input.xml", aData, aSize);
  {
    DecoderPeer lSAA7115("127.81.0.1", 8);
    LoadInto(lSAA7115, lInput);
  }
  DecoderPeer lSAA7113("127.81.0.2", 10);
  LoadInto(lSAA7113, lInput);
  return 0;
}
