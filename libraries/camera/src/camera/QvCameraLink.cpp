// The Camera Link and LVDS cameras: their signal settings through the grabber's Camera Link extension,
// their default limits, and the creators of the four built-in cameras.
#include "QvCameraLink.h"

#include <mutex>

#include "QvCameraLVDS.h"
#include "QvCameraLinkExtension.h"
#include "QvGrabberExtension.h"
#include "QvPixelTypeID.h"

namespace {

// Passes a camera's signal settings to extension 0 of its grabber: the typed setters and getters
// go through SetSignal and GetSignal, which copy an extension error onto the camera. The by-name
// overloads try the same extension first and fall back to the base class. A creator registers its
// identifiers when constructed and builds cameras on request. For Camera Link, Create publishes
// its variant in sReceiver under a mutex, and the one-argument constructor reads it to choose the
// limits. The LVDS class inherits all of this and adds a GPIO output setting.
typedef QvCameraLinkExtension X;

// The receiver variant is chosen through a file-wide flag that the first constructor reads; the gate
// keeps two creations on different threads from mixing the variants.
std::mutex sCameraLinkGate;
// False except while a receiver creator is inside Create, which resets it on both the normal and
// the exception path.
bool sReceiver = false;

}  // namespace

// The grabber is asked one question only, whether it has the medium mode parameter; everything
// else is a constant or depends on aReceiver.
QvCameraLimits QvCameraLink::DefaultLimits(const QvGrabber& aGrabber, bool aReceiver) {
  QvCameraLimits l;
  l.mSupportsAreaScan = 1;
  l.mSupportsLineScan = 0;
  l.mSizeXMin = l.mSizeYMin = 1;
  l.mSizeXMax = l.mSizeYMax = 16383;
  l.mOffsetXMin = l.mOffsetYMin = 0;
  l.mOffsetXMax = l.mOffsetYMax = 16383;
  // Equal ends leave a single permitted value: binning is fixed at 1, whereas decimation below may
  // run from 1 to 16. Gain, offset, exposure time and frame rate are pinned the same way.
  l.mBinningXMin = l.mBinningXMax = l.mBinningYMin = l.mBinningYMax = 1;
  l.mDecimationXMin = l.mDecimationYMin = 1;
  l.mDecimationXMax = l.mDecimationYMax = 16;
  l.mTapQuantityMin = 1;
  l.mTapQuantityMax = 4;
  l.mGainMin = l.mGainMax = 0;
  l.mOffsetMin = l.mOffsetMax = 0;
  l.mSupportsFreeRunProgrammable = 1;
  l.mSupportsFreeRunEdgeControlled = l.mSupportsExSyncLevelControlled = 0;
  l.mSupportsExSyncProgrammable = l.mSupportsExSyncEdgeControlled = 0;
  l.mExposureTimeMin = l.mExposureTimeMax = 1;
  l.mFrameRateMin = l.mFrameRateMax = 0.1;
  l.mTestPatternCount = 0;
  l.mSupportsImageFlip = 0;
  // Only a medium grabber joins the ports for four taps.
  const bool lMedium = aGrabber.HasParameter(grabber_parameter::MEDIUM_MODE);
  // A grayscale call also adds the matching Bayer combination, so these depths get Bayer entries
  // with 1 and 2 taps as well, and with 4 on a medium grabber.
  for (uint32_t lBits : {8u, 10u, 12u}) {
    l.AddPixelTypeInfo(PIXEL_TYPE_GRAYSCALE, lBits, 1, false);
    l.AddPixelTypeInfo(PIXEL_TYPE_GRAYSCALE, lBits, 2, false);
    if (lMedium) l.AddPixelTypeInfo(PIXEL_TYPE_GRAYSCALE, lBits, 4, false);
  }
  // Two taps of 14 bits take 28 bits, more than the 24 data bits of a base Camera Link connection,
  // while two taps of 12 bits just fit. The second tap therefore depends on medium mode here.
  for (uint32_t lBits : {14u, 16u}) {
    l.AddPixelTypeInfo(PIXEL_TYPE_GRAYSCALE, lBits, 1, false);
    if (lMedium) l.AddPixelTypeInfo(PIXEL_TYPE_GRAYSCALE, lBits, 2, false);
  }
  for (uint32_t lBits : {16u, 20u}) {
    l.AddPixelTypeInfo(PIXEL_TYPE_YUV, lBits, 1, false);
    l.AddPixelTypeInfo(PIXEL_TYPE_YUV, lBits, 2, false);
  }
  l.AddPixelTypeInfo(PIXEL_TYPE_YUV, 24, 1, false);
  // With the Bayer flag false these go under the plain RGB key, apart from the Bayer entries that
  // the grayscale calls made for 8, 10 and 12 bits.
  for (uint32_t lBits : {8u, 10u, 12u, 24u}) {
    l.AddPixelTypeInfo(PIXEL_TYPE_RGB, lBits, 1, false);
    l.AddPixelTypeInfo(PIXEL_TYPE_RGB, lBits, 2, false);
  }
  // The only effect of the receiver variant on the limits.
  if (aReceiver) l.AddPixelTypeInfo(PIXEL_TYPE_RGB, 32, 1, false);
  return l;
}

// Without a grabber the camera records the refusal itself; the limits then do not matter.
QvCameraLink::QvCameraLink(QvGrabber* aGrabber)
    : QvCameraLink(aGrabber, aGrabber != nullptr ? DefaultLimits(*aGrabber, sReceiver) : QvCameraLimits()) {}

// Takes the caller's limits as they are, so neither DefaultLimits nor sReceiver plays a part.
QvCameraLink::QvCameraLink(QvGrabber* aGrabber, const QvCameraLimits& aLimits)
    : QvCameraInterface(aGrabber, aLimits) {}

// The unnamed parameters are accepted and ignored; only the named ones are written to the grabber.
// The object is first built by the two-argument constructor, so the base class is complete before
// a setter runs.
QvCameraLink::QvCameraLink(QvGrabber* aGrabber, const QvCameraLimits& aLimits, bool aDataValidEnabled, bool,
                           const uint32_t& aSerialSelectFunction, bool, bool aDataValidPolarity, bool,
                           bool aLineValidPolarity, bool, bool aFrameValidPolarity, bool,
                           bool aLineValidEdgeSensitive, bool, bool aFrameValidEdgeSensitive, bool, bool,
                           uint8_t aFrameValidFunctionSelect, bool, uint8_t aLineValidFunctionSelect, bool)
    : QvCameraLink(aGrabber, aLimits) {
  // An error from the base constructor, such as a missing grabber, ends the work here, before a
  // setter asks GetGrabber for a reference.
  if (GetErrorInfo(nullptr) != QV_RESULT_OK) return;
  // A setter that fails leaves its error recorded, so the registry does not hand the camera out.
  SetLineValidEdgeSensitive(aLineValidEdgeSensitive);
  // Results are not checked one by one, so a refused setting does not keep the later ones from
  // being written.
  SetFrameValidEdgeSensitive(aFrameValidEdgeSensitive);
  SetDataValidPolarity(aDataValidPolarity);
  SetLineValidPolarity(aLineValidPolarity);
  SetFrameValidPolarity(aFrameValidPolarity);
  SetSerialSelectFunction(aSerialSelectFunction);
  SetDataValidEnabled(aDataValidEnabled);
  SetFrameValidFunctionSelect(aFrameValidFunctionSelect);
  SetLineValidFunctionSelect(aLineValidFunctionSelect);
}

QvCameraLink::~QvCameraLink() = default;

// Looks the extension up anew on every call and keeps no pointer to it. Null means it is absent,
// with the error already recorded on the camera, so callers need only return the code.
QvGrabberExtension* QvCameraLink::SignalExtension() const {
  QvGrabber& lGrabber = GetGrabber();
  if (!lGrabber.HasExtension(0)) {
    QV_FAIL(this, "Required extension does not exist!", QV_RESULT_NOT_FOUND);
    return nullptr;
  }
  // The cast makes the argument plainly an index, since a bare 0 is also a null pointer constant
  // in C++.
  return lGrabber.GetExtension(uint32_t(0));
}

QvResult QvCameraLink::SetSignal(uint32_t aID, uint32_t aValue) {
  QvGrabberExtension* lExtension = SignalExtension();
  if (lExtension == nullptr) return QV_RESULT_NOT_FOUND;
  const QvResult lResult = lExtension->SetParameter(aID, aValue, false);
  // The details of the refusal sit in the extension; copying them lets the caller ask the camera
  // for them.
  if (lResult != QV_RESULT_OK) SetErrorInfo(*lExtension);
  return lResult;
}

// Read counterpart of SetSignal, with the same two failure paths: no extension, or an extension
// that refuses.
QvResult QvCameraLink::GetSignal(uint32_t aID, uint32_t& aValue) const {
  QvGrabberExtension* lExtension = SignalExtension();
  if (lExtension == nullptr) return QV_RESULT_NOT_FOUND;
  const QvResult lResult = lExtension->GetParameter(aID, aValue);
  if (lResult != QV_RESULT_OK) SetErrorInfo(*lExtension);
  return lResult;
}

// Any nonzero reading becomes true, so 2 reads as true. On failure aValue keeps the caller's
// content.
QvResult QvCameraLink::GetSignalBool(uint32_t aID, bool& aValue) const {
  uint32_t lValue = 0;
  const QvResult lResult = GetSignal(aID, lValue);
  if (lResult == QV_RESULT_OK) aValue = lValue != 0;
  return lResult;
}

// The bool widens to 0 or 1 in the 32-bit signal value, and GetSignalBool turns it back. The other
// bool settings below follow the same pair of steps.
QvResult QvCameraLink::SetDataValidEnabled(bool aValue) { return SetSignal(X::DATA_VALID_ENABLED, aValue); }
QvResult QvCameraLink::GetDataValidEnabled(bool& aValue) const {
  return GetSignalBool(X::DATA_VALID_ENABLED, aValue);
}
QvResult QvCameraLink::SetSerialSelectFunction(uint32_t aValue) {
  return SetSignal(X::SERIAL_SELECT, aValue);
}
QvResult QvCameraLink::GetSerialSelectFunction(uint32_t& aValue) const {
  return GetSignal(X::SERIAL_SELECT, aValue);
}
QvResult QvCameraLink::SetDataValidPolarity(bool aValue) { return SetSignal(X::DATA_VALID_POLARITY, aValue); }
QvResult QvCameraLink::GetDataValidPolarity(bool& aValue) const {
  return GetSignalBool(X::DATA_VALID_POLARITY, aValue);
}
QvResult QvCameraLink::SetLineValidPolarity(bool aValue) { return SetSignal(X::LINE_VALID_POLARITY, aValue); }
QvResult QvCameraLink::GetLineValidPolarity(bool& aValue) const {
  return GetSignalBool(X::LINE_VALID_POLARITY, aValue);
}
QvResult QvCameraLink::SetFrameValidPolarity(bool aValue) {
  return SetSignal(X::FRAME_VALID_POLARITY, aValue);
}
QvResult QvCameraLink::GetFrameValidPolarity(bool& aValue) const {
  return GetSignalBool(X::FRAME_VALID_POLARITY, aValue);
}
QvResult QvCameraLink::SetLineValidEdgeSensitive(bool aValue) {
  return SetSignal(X::LINE_VALID_EDGE_SENSITIVE, aValue);
}
QvResult QvCameraLink::GetLineValidEdgeSensitive(bool& aValue) const {
  return GetSignalBool(X::LINE_VALID_EDGE_SENSITIVE, aValue);
}
QvResult QvCameraLink::SetFrameValidEdgeSensitive(bool aValue) {
  return SetSignal(X::FRAME_VALID_EDGE_SENSITIVE, aValue);
}
QvResult QvCameraLink::GetFrameValidEdgeSensitive(bool& aValue) const {
  return GetSignalBool(X::FRAME_VALID_EDGE_SENSITIVE, aValue);
}
QvResult QvCameraLink::SetFrameValidFunctionSelect(uint8_t aValue) {
  return SetSignal(X::FRAME_VALID_FUNCTION_SELECT, aValue);
}
// GetSignal needs a 32-bit target, so the value passes through a local and only its low eight bits
// are kept: 0x101 would come back as 1. aValue is left alone on failure.
QvResult QvCameraLink::GetFrameValidFunctionSelect(uint8_t& aValue) const {
  uint32_t lValue = 0;
  const QvResult lResult = GetSignal(X::FRAME_VALID_FUNCTION_SELECT, lValue);
  if (lResult == QV_RESULT_OK) aValue = uint8_t(lValue);
  return lResult;
}
QvResult QvCameraLink::SetLineValidFunctionSelect(uint8_t aValue) {
  return SetSignal(X::LINE_VALID_FUNCTION_SELECT, aValue);
}
// Narrowed in the same way as the frame valid selection.
QvResult QvCameraLink::GetLineValidFunctionSelect(uint8_t& aValue) const {
  uint32_t lValue = 0;
  const QvResult lResult = GetSignal(X::LINE_VALID_FUNCTION_SELECT, lValue);
  if (lResult == QV_RESULT_OK) aValue = uint8_t(lValue);
  return lResult;
}
// Presence is read from the extension at each call; the second argument has no effect.
QvResult QvCameraLink::GetClockPresence(bool& aPresent, bool) const {
  return GetSignalBool(X::CLOCK_PRESENT, aPresent);
}

// Quiet counterpart of SetSignal: false means that the extension is missing or refused, and
// nothing is recorded on the camera, so the caller can still try elsewhere. The && keeps
// GetExtension from being called when HasExtension says no.
bool QvCameraLink::ExtensionSet(const QvString& aName, bool aValue, bool aTestOnly) {
  QvGrabber& lGrabber = GetGrabber();
  return lGrabber.HasExtension(0) &&
         lGrabber.GetExtension(uint32_t(0))->SetParameter(aName, aValue, aTestOnly) == QV_RESULT_OK;
}
bool QvCameraLink::ExtensionSet(const QvString& aName, uint8_t aValue, bool aTestOnly) {
  QvGrabber& lGrabber = GetGrabber();
  return lGrabber.HasExtension(0) &&
         lGrabber.GetExtension(uint32_t(0))->SetParameter(aName, aValue, aTestOnly) == QV_RESULT_OK;
}
bool QvCameraLink::ExtensionGet(const QvString& aName, uint8_t& aValue) const {
  QvGrabber& lGrabber = GetGrabber();
  return lGrabber.HasExtension(0) &&
         lGrabber.GetExtension(uint32_t(0))->GetParameter(aName, aValue) == QV_RESULT_OK;
}
// The extension is read as a 32-bit number and converted here. On failure the caller's aValue is
// not touched, which matters because a second source may be asked next.
bool QvCameraLink::ExtensionGet(const QvString& aName, bool& aValue) const {
  QvGrabber& lGrabber = GetGrabber();
  uint32_t lValue = 0;
  if (!lGrabber.HasExtension(0) ||
      lGrabber.GetExtension(uint32_t(0))->GetParameter(aName, lValue) != QV_RESULT_OK)
    return false;
  aValue = lValue != 0;
  return true;
}

// The by-name operations: the extension's refusal is not reported, the camera's own repository answers.
QvResult QvCameraLink::SetParameter(const QvString& aName, bool aValue, bool aTestOnly) {
  // A name the extension accepts ends here and does not reach the base class as well; the base
  // class, and its error reporting, come into play only after a refusal.
  if (ExtensionSet(aName, aValue, aTestOnly)) return QV_RESULT_OK;
  return QvCameraInterface::SetParameter(aName, aValue, aTestOnly);
}
QvResult QvCameraLink::SetParameter(const QvString& aName, uint8_t aValue, bool aTestOnly) {
  if (ExtensionSet(aName, aValue, aTestOnly)) return QV_RESULT_OK;
  return QvCameraInterface::SetParameter(aName, aValue, aTestOnly);
}
QvResult QvCameraLink::GetParameter(const QvString& aName, uint8_t& aValue) const {
  if (ExtensionGet(aName, aValue)) return QV_RESULT_OK;
  return QvCameraInterface::GetParameter(aName, aValue);
}
QvResult QvCameraLink::GetParameter(const QvString& aName, bool& aValue) const {
  if (ExtensionGet(aName, aValue)) return QV_RESULT_OK;
  uint32_t lValue = 0;
  // The fallback also reads a number and applies the nonzero rule, so both sources give a bool the
  // same meaning.
  const QvResult lResult = QvCameraInterface::GetParameter(aName, lValue);
  if (lResult == QV_RESULT_OK) aValue = lValue != 0;
  return lResult;
}

// Appends to aList without clearing it: 2 single identifiers and two runs of 256, 514 in all.
QvResult QvCameraLink::GetSupportedModules(CameraIDList& aList) {
  aList.push_back(QvCameraRegistry::GetCameraID(1, 0));
  aList.push_back(QvCameraRegistry::GetCameraID(15, 0));
  // The counter is wider than the identifier byte on purpose: a uint8_t would wrap from 255 to 0
  // and the loop would not end.
  for (uint32_t s = 0; s < 256; ++s) aList.push_back(QvCameraRegistry::GetCameraID(6, uint8_t(s)));
  for (uint32_t s = 0; s < 256; ++s) aList.push_back(QvCameraRegistry::GetCameraID(19, uint8_t(s)));
  return QV_RESULT_OK;
}

// LVDS.

QvCameraLVDS::QvCameraLVDS(QvGrabber* aGrabber) : QvCameraLink(aGrabber) {}
QvCameraLVDS::QvCameraLVDS(QvGrabber* aGrabber, const QvCameraLimits& aLimits)
    : QvCameraLink(aGrabber, aLimits) {}
// The numbered parameters land on unnamed ones of the QvCameraLink constructor and have no effect.
// Both function selections are fixed at 0, and the true after each fills another ignored position.
QvCameraLVDS::QvCameraLVDS(QvGrabber* aGrabber, const QvCameraLimits& aLimits, bool aDataValidEnabled,
                           bool a4, const uint32_t& aSerialSelectFunction, bool a6, bool aDataValidPolarity,
                           bool a8, bool aLineValidPolarity, bool a10, bool aFrameValidPolarity, bool a12,
                           bool aLineValidEdgeSensitive, bool a14, bool aFrameValidEdgeSensitive, bool a16,
                           bool a17)
    : QvCameraLink(aGrabber, aLimits, aDataValidEnabled, a4, aSerialSelectFunction, a6, aDataValidPolarity,
                   a8, aLineValidPolarity, a10, aFrameValidPolarity, a12, aLineValidEdgeSensitive, a14,
                   aFrameValidEdgeSensitive, a16, a17, 0, true, 0, true) {}
QvCameraLVDS::~QvCameraLVDS() = default;

QvResult QvCameraLVDS::SetGPIOOutputEnabled(bool aValue) { return SetSignal(X::GPIO_OUTPUT_ENABLED, aValue); }
QvResult QvCameraLVDS::GetGPIOOutputEnabled(bool& aValue) const {
  return GetSignalBool(X::GPIO_OUTPUT_ENABLED, aValue);
}

// A name refused here goes to QvCameraLink, which offers it to the extension once more before the
// base class gets it. The three overloads below take the same route.
QvResult QvCameraLVDS::SetParameter(const QvString& aName, bool aValue, bool aTestOnly) {
  if (ExtensionSet(aName, aValue, aTestOnly)) return QV_RESULT_OK;
  return QvCameraLink::SetParameter(aName, aValue, aTestOnly);
}
QvResult QvCameraLVDS::SetParameter(const QvString& aName, uint8_t aValue, bool aTestOnly) {
  if (ExtensionSet(aName, aValue, aTestOnly)) return QV_RESULT_OK;
  return QvCameraLink::SetParameter(aName, aValue, aTestOnly);
}
QvResult QvCameraLVDS::GetParameter(const QvString& aName, uint8_t& aValue) const {
  if (ExtensionGet(aName, aValue)) return QV_RESULT_OK;
  return QvCameraLink::GetParameter(aName, aValue);
}
QvResult QvCameraLVDS::GetParameter(const QvString& aName, bool& aValue) const {
  if (ExtensionGet(aName, aValue)) return QV_RESULT_OK;
  return QvCameraLink::GetParameter(aName, aValue);
}

QvResult QvCameraLVDS::GetSupportedModules(CameraIDList& aList) {
  aList.push_back(QvCameraRegistry::GetCameraID(9, 0));
  aList.push_back(QvCameraRegistry::GetCameraID(9, 64));
  aList.push_back(QvCameraRegistry::GetCameraID(14, 0));
  return QV_RESULT_OK;
}

// Kept apart from GetSupportedModules so that the creator can list this identifier under a name of
// its own.
QvResult QvCameraLVDS::GetSupportedModulesRS422(CameraIDList& aList) {
  aList.push_back(QvCameraRegistry::GetCameraID(9, 1));
  return QV_RESULT_OK;
}

// Creators.

QvCameraLinkCreator::QvCameraLinkCreator(bool aReceiver) : mReceiver(aReceiver) {
  const QvString lCompany("Durnex Inc.");
  // The receiver has one identifier and one name. The registry stores the bare pointer to this
  // creator, so the creator must live as long as its entry; the base destructor withdraws it.
  if (aReceiver) {
    QvCameraRegistry::AddCamera(QvCameraRegistry::GetCameraID(255, 0), QvString("Brannic Receiver"), lCompany,
                                this);
    return;
  }
  CameraIDList lList;
  QvCameraLink::GetSupportedModules(lList);
  // Three single identifiers and two more runs of 256 join the 514 from GetSupportedModules, so
  // 1029 identifiers lead to one catalogue name.
  lList.push_back(QvCameraRegistry::GetCameraID(4, 0));
  lList.push_back(QvCameraRegistry::GetCameraID(17, 0));
  lList.push_back(QvCameraRegistry::GetCameraID(17, 1));
  for (uint32_t s = 0; s < 256; ++s) lList.push_back(QvCameraRegistry::GetCameraID(11, uint8_t(s)));
  for (uint32_t s = 0; s < 256; ++s) lList.push_back(QvCameraRegistry::GetCameraID(21, uint8_t(s)));
  QvCameraRegistry::AddCamera(lList, QvString("Standard CameraLink Camera"), lCompany, this);
}

QvCameraInterface* QvCameraLinkCreator::Create(QvGrabber* aGrabber) {
  std::lock_guard<std::mutex> lLock(sCameraLinkGate);
  // Written under the lock and read by the constructor on this same thread before the lock is
  // released, so the variant seen is this creator's.
  sReceiver = mReceiver;
  QvCameraInterface* lCamera = nullptr;
  try {
    lCamera = QV_NEW QvCameraLink(aGrabber);
  } catch (...) {
    // Without this reset a failed receiver creation would leave its limits to the next camera
    // built outside this method.
    sReceiver = false;
    throw;
  }
  sReceiver = false;
  return lCamera;
}

QvCameraLVDSCreator::QvCameraLVDSCreator() {
  const QvString lCompany("Durnex Inc.");
  CameraIDList lList;
  QvCameraLVDS::GetSupportedModules(lList);
  QvCameraRegistry::AddCamera(lList, QvString("LVDS Camera"), lCompany, this);
  // The list functions only append; without clearing, the RS422 name would also claim the three
  // identifiers registered above.
  lList.clear();
  QvCameraLVDS::GetSupportedModulesRS422(lList);
  QvCameraRegistry::AddCamera(lList, QvString("LVDS Camera (RS422)"), lCompany, this);
}

// Both registered names end here, and Create is not told which was chosen, so they produce the
// same kind of camera.
QvCameraInterface* QvCameraLVDSCreator::Create(QvGrabber* aGrabber) { return QV_NEW QvCameraLVDS(aGrabber); }

namespace {
// The built-in cameras, registered while this library loads and withdrawn when it unloads.
QvCameraLinkCreator sStandardCreator(false);
// Differs from the standard creator in its catalogue entry and in setting sReceiver to true while
// it builds a camera.
QvCameraLinkCreator sReceiverCreator(true);
QvCameraLVDSCreator sLVDSCreator;
}  // namespace
