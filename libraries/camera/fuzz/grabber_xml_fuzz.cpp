// Fuzz target of the grabber's settings reader: any bytes as a configuration file, read in the layout
// its version names. A failed load must leave every grabber parameter as it was; a good one must
// save and read back. The same document then goes to a camera on a grabber connected to a simulated
// device, whose failed load must leave the camera and the grabber as they were.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "QvCameraInterface.h"
#include "QvConfig.h"
#include "QvGrabber.h"
#include "QvPixelTypeID.h"
#include "QvSimulatedDevice.h"
#include "QvXMLDocument.h"
#include "fuzz_input.h"
#include "fuzz_peer.h"

namespace {

std::map<uint32_t, int64_t> Values(const QvGrabber& g) {
  std::map<uint32_t, int64_t> lValues;
  for (uint32_t i = 0; i < g.GetParameterCount(); ++i) {
    int64_t lValue = 0;
    if (g.GetParameterByIndex(i, lValue) == QV_RESULT_OK) lValues[g.GetIdentifier(i)] = lValue;
  }
  return lValues;
}

std::map<uint32_t, std::string> Texts(const QvParameterRepository& r) {
  std::map<uint32_t, std::string> lValues;
  for (uint32_t i = 0; i < r.GetParameterCount(); ++i) {
    if (r.IsVolatileByIndex(i)) continue;
    const uint32_t lType = r.GetParameterTypeByIndex(i);
    int64_t lNumber = 0;
    double lReal = 0;
    QvString lText;
    if (QvParameterRepository::IsInteger(lType) && r.GetParameterByIndex(i, lNumber) == QV_RESULT_OK)
      lValues[r.GetIdentifier(i)] = std::to_string(lNumber);
    else if (QvParameterRepository::IsFloatingPoint(lType) && r.GetParameterByIndex(i, lReal) == QV_RESULT_OK)
      lValues[r.GetIdentifier(i)] = std::to_string(lReal);
    else if (r.GetParameterByIndex(i, lText) == QV_RESULT_OK)
      lValues[r.GetIdentifier(i)] = lText.c_str();
  }
  return lValues;
}

// A camera needs a connected grabber: one simulated device and grabber serve the whole run (connected
// once, on an address of the run's own), with the library's profile in the run's folder.
struct CameraPeer {
  CameraPeer() {
    std::string lAddress;
    for (unsigned lTry = 0; lTry < 16 && !Started(); ++lTry) {
      lAddress = qvfuzz::ProcessAddress("127.79.", lTry);
      mDevice = std::make_unique<QvSimulatedDevice>(lAddress.c_str());
    }
    if (!Started()) abort();
    mConfig.AddDevice();
    mConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    mConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + lAddress + "]").c_str());
    if (mGrabber.Connect(mConfig, 0) != QV_RESULT_OK) abort();
  }
  bool Started() const { return mDevice != nullptr && mDevice->GetResult() == QV_RESULT_OK; }
  std::unique_ptr<QvSimulatedDevice> mDevice;
  QvConfig mConfig;
  QvGrabber mGrabber{false, 0};
};

// A camera of every kind of parameter, reading "camera_specific" in older documents.
class FuzzCamera : public QvCameraInterface {
 public:
  explicit FuzzCamera(QvGrabber& aGrabber) : QvCameraInterface(aGrabber, Limits()) {
    AddParameter(QvString("Exposure Mode, Fast"), QV_PARAMETER_INTEGER, int64_t(0), int64_t(9), 0x1001,
                 int64_t(0));
    AddParameter(QvString("Lens Name"), QV_PARAMETER_STRING, 0x1002, QvString("none"));
    AddParameter(QvString("Lens Factor"), QV_PARAMETER_FLOATING_POINT, 0.0, 10.0, 0x1003, 1.0);
    SetParameter(camera_parameter::AUTO_PARAMETER_IMPLEMENTATION, true);
  }
  using QvCameraInterface::InternalLoad;

 private:
  static QvCameraLimits Limits() {
    QvCameraLimits l;
    l.mSizeXMin = 4;
    l.mSizeXMax = 1024;
    l.mSizeYMax = 1024;
    l.mOffsetXMax = 1024;
    l.mOffsetYMax = 1024;
    l.mBinningXMax = l.mBinningYMax = l.mDecimationXMax = l.mDecimationYMax = 4;
    l.mTapQuantityMax = 4;
    l.mGainOffsetTapCount = 4;
    l.mGainMin = l.mOffsetMin = -100;
    l.mGainMax = l.mOffsetMax = 100;
    l.mBlackLevelMax = l.mDigitalShiftMax = l.mTestPatternCount = 8;
    l.mSupportsFreeRunProgrammable = l.mSupportsExSyncEdgeControlled = l.mSupportsImageFlip = 1;
    l.mExposureTimeMax = 100000;
    l.mFrameRateMax = 100;
    l.AddPixelTypeInfo(QvString(), GRAYSCALE_8, 1);
    return l;
  }
};

void LoadIntoCamera(QvXMLDocument& aDocument, CameraPeer& aPeer) {
  FuzzCamera lCamera(aPeer.mGrabber);
  if (lCamera.GetErrorInfo(nullptr) != QV_RESULT_OK) abort();
  const auto lCameraBefore = Texts(lCamera);
  const auto lGrabberBefore = Texts(aPeer.mGrabber);
  const QvResult lResult = lCamera.InternalLoad(aDocument);
  if (lResult == QV_RESULT_OK) return;
  if (lCamera.GetErrorInfo(nullptr) != lResult) abort();
  if (Texts(lCamera) != lCameraBefore || Texts(aPeer.mGrabber) != lGrabberBefore) abort();
}

// The camera's part of an input, on the run's peer, which the first input that reaches it makes and
// returns, to be kept to the end once that input is done.
std::unique_ptr<CameraPeer> CameraPart(const std::string& aInput) {
  static CameraPeer* sPeer = nullptr;
  QvXMLDocument lDocument(aInput.c_str());
  if (lDocument.LoadDocument() != QV_RESULT_OK || lDocument.GotoElement(QvString("camera")) != QV_RESULT_OK)
    return nullptr;
  std::unique_ptr<CameraPeer> lMade;
  if (sPeer == nullptr) {
    static const bool sProfile = setenv("XDG_CONFIG_HOME", qvfuzz::Folder().c_str(), 1) == 0;
    (void)sProfile;
    lMade = std::make_unique<CameraPeer>();
    sPeer = lMade.get();
  }
  LoadIntoCamera(lDocument, *sPeer);
  return lMade;
}

// The grabber's own reader, on a grabber without a device.
void GrabberPart(const std::string& aInput) {
  QvXMLDocument lDocument(aInput.c_str());
  if (lDocument.LoadDocument() != QV_RESULT_OK) return;
  QvGrabber lGrabber(false, 0);
  // The device element of any name.
  if (lDocument.GotoElement(QvString("camera")) != QV_RESULT_OK) return;
  const auto lBefore = Values(lGrabber);
  const QvResult lResult = lGrabber.InternalLoad(lDocument);
  if (lResult != QV_RESULT_OK) {
    if (lGrabber.GetErrorInfo(nullptr) != lResult) abort();
    if (Values(lGrabber) != lBefore) abort();
    return;
  }
  const std::string lOutput = qvfuzz::Folder() + "/output.xml";
  QvXMLDocument lSaved(lOutput.c_str());
  if (lSaved.CreateDocument("configuration", 1, 0) != QV_RESULT_OK) abort();
  if (lSaved.CreateElement(QvString("camera")) != QV_RESULT_OK) abort();
  if (lGrabber.InternalSave(lSaved) != QV_RESULT_OK) return;
  QvGrabber lSecond(false, 0);
  if (lSecond.InternalLoad(lSaved) != QV_RESULT_OK) abort();
  if (Values(lSecond) != Values(lGrabber)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string lInput = qvfuzz::WriteInput("input.xml", aData, aSize);
  std::unique_ptr<CameraPeer> lMade = CameraPart(lInput);
  GrabberPart(lInput);
  if (lMade != nullptr) qvfuzz::KeepUntilThreadEnds(std::move(lMade));
  return 0;
}
