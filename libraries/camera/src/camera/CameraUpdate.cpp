// QvCameraInterface: writing the camera's settings to the grabber and the device, the parameter hooks,
// the supported and effective pixel types, image buffer set-up and the RGB filters.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "grabber/GrabberRegisters.h"
#include "QvCameraInterface.h"
#include "QvCameraInterfaceInternal.h"
#include "QvDevice.h"
#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvPixelTypeID.h"

namespace cp = camera_parameter;
namespace gp = grabber_parameter;
namespace gd = device_parameter;

namespace {

// Bits that GetEffectivePixelType lifts off the camera's type and puts back on the shifted one,
// since the rows of kShiftTable name base types without them.
constexpr int64_t kSetAside = PIXEL_TYPE_NORMALIZED | PIXEL_TYPE_INTERLACED | PIXEL_TYPE_PACKED |
                              PIXEL_TYPE_PLANAR | PIXEL_TYPE_TAP_MASK;
// The part of kSetAside that a row with mDrop takes away; the interlaced and tap bits stay through
// a shift.
constexpr int64_t kDropped = PIXEL_TYPE_NORMALIZED | PIXEL_TYPE_PACKED | PIXEL_TYPE_PLANAR;

// What the grabber's pixel shifting makes of a base type; kDrop rows lose normalized, packed and planar.
struct ShiftRow {
  uint32_t mShift;
  int64_t mFrom;
  int64_t mTo;
  bool mDrop;
};
// A row is found by shift and source type together, so a pair may stand here once: the search does
// not stop at a match, and a later duplicate would win. A pair without a row makes
// GetEffectivePixelType fail, as GRAYSCALE_8 does with a shift of 2.
constexpr ShiftRow kShiftTable[] = {
    {2, GRAYSCALE_10, GRAYSCALE_8, true},
    {2, GRAYSCALE_12, GRAYSCALE_10, false},
    {2, GRAYSCALE_14, GRAYSCALE_12, false},
    {2, GRAYSCALE_16, GRAYSCALE_14, false},
    {2, BAYER_RGB_10, BAYER_RGB_8, true},
    {2, BAYER_RGB_12, BAYER_RGB_10, false},
    {2, BAYER_RGGB_10, BAYER_RGGB_8, true},
    {2, BAYER_RGGB_12, BAYER_RGGB_10, false},
    {2, RGB_48_10BITS, RGB_8_3, true},
    {2, RGB_64_10BITS, RGB_8_4, true},
    {2, RGB_48_12BITS, RGB_48_10BITS, false},
    {2, RGB_64_12BITS, RGB_64_10BITS, false},
    {2, YUV_10, YUV_8, true},
    {4, GRAYSCALE_12, GRAYSCALE_8, true},
    {4, GRAYSCALE_14, GRAYSCALE_10, false},
    {4, GRAYSCALE_16, GRAYSCALE_12, false},
    {4, BAYER_RGB_12, BAYER_RGB_8, true},
    {4, BAYER_RGGB_12, BAYER_RGGB_8, true},
    {4, RGB_48_12BITS, RGB_8_3, true},
    {4, RGB_64_12BITS, RGB_8_4, true},
    {6, GRAYSCALE_14, GRAYSCALE_8, true},
    {6, GRAYSCALE_16, GRAYSCALE_10, false},
};

// Indexed by the mode number, so the order must match the cases of ModeSupported.
const char* const kSynchronizationModes[] = {"Free Run Programmable", "Free Run Edge Controlled",
                                             "Ex Sync Level Controlled", "Ex Sync Programmable",
                                             "Ex Sync Edge Controlled"};

// A factor of 0 counts as 1.
uint32_t Factor(uint32_t aValue) { return aValue == 0 ? 1 : aValue; }
// Rounds up, so that a partly filled last group still counts: 1023 by 2 gives (1023 + 1) / 2 =
// 512. The sum has to fit in 32 bits.
uint32_t CeilDiv(uint32_t aValue, uint32_t aDivisor) {
  return (aValue + Factor(aDivisor) - 1) / Factor(aDivisor);
}

// Maps a mode number to the model's limit flag. Negative and unknown numbers count as unsupported,
// which is how OnParameterSet comes to refuse them.
bool ModeSupported(const QvCameraLimits& l, int64_t aMode) {
  switch (aMode) {
    case 0:
      return l.mSupportsFreeRunProgrammable != 0;
    case 1:
      return l.mSupportsFreeRunEdgeControlled != 0;
    case 2:
      return l.mSupportsExSyncLevelControlled != 0;
    case 3:
      return l.mSupportsExSyncProgrammable != 0;
    case 4:
      return l.mSupportsExSyncEdgeControlled != 0;
    default:
      return false;
  }
}

// The Bayer phase after a window offset: the first phase bit found, moved by the offsets' parity.
uint32_t AdjustedPhase(uint32_t aBayer, bool aOddX, bool aOddY) {
  const uint32_t GRBG = QvPixelConverter::FLAG_BAYER_GRBG, GBRG = QvPixelConverter::FLAG_BAYER_GBRG,
                 RGGB = QvPixelConverter::FLAG_BAYER_RGGB, BGGR = QvPixelConverter::FLAG_BAYER_BGGR;
  // Columns: X odd only, Y odd only, both odd.
  struct Row {
    uint32_t mPhase, mX, mY, mXY;
  };
  // An odd offset swaps the columns or the rows of the two by two pattern. GRBG read from an odd
  // column starts with R G over G B, which is RGGB; from an odd row it starts with B G over G R,
  // which is BGGR.
  const Row lRows[] = {
      {GRBG, RGGB, BGGR, GBRG}, {GBRG, BGGR, RGGB, GRBG}, {RGGB, GRBG, GBRG, BGGR}, {BGGR, GBRG, GRBG, RGGB}};
  for (const Row& lRow : lRows) {
    if ((aBayer & lRow.mPhase) == 0) continue;
    if (aOddX && aOddY) return lRow.mXY;
    if (aOddX) return lRow.mX;
    if (aOddY) return lRow.mY;
    // Zero tells the caller to keep its flags: with both offsets even the pattern has not moved.
    return 0;
  }
  return 0;
}

}  // namespace

// Sets the grabber through InternalUpdate and then has it save its configuration, but the save
// takes place only if the device is the data sending master; otherwise a good update is the end of
// it. Exceptions stop here and become a recorded error with a result code.
QvResult QvCameraInterface::UpdateToCamera(bool aFlag) const {
  try {
    const QvResult lResult = InternalUpdate(aFlag);
    if (lResult != QV_RESULT_OK) return lResult;
    QvGrabber& g = GetGrabber();
    if (!g.GetDevice().GetParameterBool(gd::DATA_SENDING_MODE_MASTER)) return QV_RESULT_OK;
    return g.SaveConfig();
  } catch (const QvErrorInfo& lError) {
    return SetErrorInfo(lError);
  } catch (...) {
    return SetErrorInfo("Unexpected Exception", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__,
                        uint32_t(errno));
  }
}

// Reads the camera's parameters and sets the grabber from them. The getters' results are not
// looked at, so the factors start at 1, which leaves the sizes as they are if a getter does not
// write its argument.
QvResult QvCameraInterface::InternalUpdate(bool) const {
  QvGrabber& g = GetGrabber();
  int64_t lTypeID = 0;
  GetPixelType(lTypeID);
  // The factory is asked for a type's details only after such a check; with an unknown identifier
  // the grabber's pixel depth is not set.
  const bool lKnown = QvPixelTypeFactory::HasPixelType(lTypeID);
  uint32_t lImageType = 1;
  GetImageType(lImageType);
  g.SetLineScan(lImageType == 0, QvChannel(0, QvString()));
  uint32_t lOffsetX = 0, lOffsetY = 0, lSizeX = 0, lSizeY = 0;
  GetOffsetX(lOffsetX);
  GetOffsetY(lOffsetY);
  g.SetOffsetX(lOffsetX);
  g.SetOffsetY(lOffsetY);
  uint16_t lDecX = 1, lDecY = 1, lBlockX = 1, lBlockY = 1, lBinX = 1, lBinY = 1;
  GetDecimationX(lDecX);
  GetDecimationY(lDecY);
  GetDecimationBlockX(lBlockX);
  GetDecimationBlockY(lBlockY);
  GetBinningX(lBinX);
  GetBinningY(lBinY);
  g.SetDecimationX(lDecX);
  g.SetDecimationY(lDecY);
  g.SetDecimationBlockX(lBlockX);
  g.SetDecimationBlockY(lBlockY);
  uint8_t lTaps = 1;
  GetTapQuantity(lTaps);
  g.SetTapQuantity(lTaps);
  g.SetNormalized((lTypeID & PIXEL_TYPE_NORMALIZED) != 0);
  g.SetInterlaced((lTypeID & PIXEL_TYPE_INTERLACED) != 0);
  g.SetPacked((lTypeID & PIXEL_TYPE_PACKED) != 0);
  g.SetRGNEnabled((lTypeID & PIXEL_TYPE_RGB) != 0);
  if (lKnown) g.SetPixelDepth(QvPixelTypeFactory::GetPixelType(lTypeID).GetPixelBitSize());
  GetSizeX(lSizeX);
  GetSizeY(lSizeY);
  // The grabber's window takes the binned size: 1024 pixels with a binning of 2 make 512.
  uint32_t lWidth = CeilDiv(lSizeX, lBinX), lHeight = CeilDiv(lSizeY, lBinY);
  if (!g.IsUndefinedSizeX()) g.SetSizeX(lWidth);
  if (!g.IsUndefinedSizeY()) g.SetSizeY(lHeight);
  // Decimation is applied after the window has been set, because it counts for the image size
  // alone: a window of 512 with a decimation of 4 needs room for 128 pixels.
  lWidth = CeilDiv(lWidth, lDecX);
  lHeight = CeilDiv(lHeight, lDecY);
  // The effective type's failure is no failure here: the grabber then sizes for the camera's type.
  QvErrorInfo lRecord;
  const bool lHadRecord = GetErrorInfo(&lRecord) != QV_RESULT_OK;
  int64_t lEffective = lTypeID;
  // A failed call may already have written its argument, for instance without the tap bits, so the
  // camera's own type is put back.
  if (GetEffectivePixelType(lEffective) != QV_RESULT_OK) lEffective = lTypeID;
  if (lHadRecord) SetErrorInfo(lRecord);
  if (QvPixelTypeFactory::HasPixelType(lEffective))
    g.SetImageSize(QvPixelTypeFactory::GetPixelType(lEffective).GetBufferSizeFor(lWidth, lHeight));
  return QV_RESULT_OK;
}

QvResult QvCameraInterface::LocalUpdate(bool) const { return QV_RESULT_OK; }

QvResult QvCameraInterface::ResetCamera() { return QV_RESULT_OK; }

// One arrangement is enough: it must share a bit with the identifier, know the type's bit depth
// and list the tap count for that depth. An identifier unknown to the factory is unsupported.
bool QvCameraInterface::SupportsPixelType(const int64_t& aPixelTypeID, unsigned char aTaps) const {
  if (!QvPixelTypeFactory::HasPixelType(aPixelTypeID)) return false;
  const unsigned short lBits = QvPixelTypeFactory::GetPixelType(aPixelTypeID).GetPixelBitSize();
  for (const auto& lEntry : *GetLimits().mPixelTypes) {
    const QvCameraLimits::PixelTypeArrangement& lArrangement = lEntry.second;
    // Colour-space bits only: the RGB and the Bayer arrangement both take RGB and Bayer identifiers.
    if ((aPixelTypeID & lArrangement.mKey) == 0) continue;
    auto lDepth = lArrangement.mTaps.find(lBits);
    if (lDepth == lArrangement.mTaps.end()) continue;
    for (unsigned char lTaps : lDepth->second)
      if (lTaps == aTaps) return true;
  }
  return false;
}

// Works out the type as it leaves the grabber, first by the shift table and then by tap
// reconstruction. Packed GRAYSCALE_12 shifted by 4 becomes GRAYSCALE_8 without the packed bit;
// shifted by 2 it becomes GRAYSCALE_10 and stays packed. If no row fits, the result is a failure,
// but the argument still holds the camera's type.
QvResult QvCameraInterface::GetEffectivePixelType(int64_t& aPixelTypeID) const {
  int64_t lOwn = 0;
  if (GetPixelType(lOwn) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  aPixelTypeID = lOwn;
  const QvGrabber& g = GetGrabber();
  const int64_t lBits = lOwn & kSetAside;
  const int64_t lBase = lOwn & 0x7FFFF;
  // A grabber without the parameter is not asked for it and counts as not shifting; shifts other
  // than 2, 4 and 6 leave the type alone.
  const uint32_t lShift = g.HasParameter(gp::PIXEL_SHIFTING) ? g.GetPixelShifting() : 0;
  QvResult lResult = QV_RESULT_OK;
  if (lShift == 2 || lShift == 4 || lShift == 6) {
    const ShiftRow* lRow = nullptr;
    for (const ShiftRow& lCandidate : kShiftTable)
      if (lCandidate.mShift == lShift && lCandidate.mFrom == lBase) lRow = &lCandidate;
    if (lRow == nullptr) {
      lResult = QV_FAIL(this, "Could not compute an effective pixel type with this pixel shifting option",
                        QV_RESULT_NOT_FOUND);
    } else {
      aPixelTypeID = lRow->mTo | (lRow->mDrop ? (lBits & ~kDropped) : lBits);
    }
  }
  // Runs after a failed table search too. The grabber has then put the taps in order itself, so
  // the type handed on must not ask for it again.
  if (g.HasParameter(gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION) &&
      g.GetParameterBool(gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION))
    aPixelTypeID &= ~PIXEL_TYPE_TAP_MASK;
  return lResult;
}

// Sizes the buffer for what the grabber delivers: binning first, then decimation by blocks. A
// width of 200 with binning 2 is 100; blocks of 8 give 12 whole blocks, decimation 5 keeps 3 of
// them, and 3 * 8 = 24 pixels remain.
QvResult QvCameraInterface::SetupBuffer(QvImageBuffer& aBuffer) const {
  uint32_t lWidth = 0, lHeight = 0;
  uint16_t lDecX = 1, lDecY = 1, lBlockX = 1, lBlockY = 1, lBinX = 1, lBinY = 1;
  GetSizeX(lWidth);
  GetSizeY(lHeight);
  GetDecimationX(lDecX);
  GetDecimationY(lDecY);
  GetDecimationBlockX(lBlockX);
  GetDecimationBlockY(lBlockY);
  GetBinningX(lBinX);
  GetBinningY(lBinY);
  int64_t lType = 0;
  GetEffectivePixelType(lType);
  lWidth = CeilDiv(lWidth, lBinX);
  lHeight = CeilDiv(lHeight, lBinY);
  // The grabber decimates whole blocks of pixels.
  lWidth = CeilDiv(lWidth / Factor(lBlockX), lDecX) * Factor(lBlockX);
  lHeight = CeilDiv(lHeight / Factor(lBlockY), lDecY) * Factor(lBlockY);
  aBuffer.SetCapacity(lWidth, lHeight, lType);
  return QV_RESULT_OK;
}

// Chooses the filter by the bit size of the camera's current type, so the answer can change with
// PIXEL_TYPE. An unknown type counts as 0 bits and gets the last filter, like any size without a
// case.
QvRGBFilter& QvCameraInterface::GetRGBFilter() const {
  int64_t lType = 0;
  GetPixelType(lType);
  const uint32_t lBits =
      QvPixelTypeFactory::HasPixelType(lType) ? QvPixelTypeFactory::GetPixelType(lType).GetPixelBitSize() : 0;
  switch (lBits) {
    case 8:
      return *mInternal->mRGBFilters[0];
    case 10:
      return *mInternal->mRGBFilters[1];
    case 12:
      return *mInternal->mRGBFilters[2];
    case 14:
      return *mInternal->mRGBFilters[3];
    default:
      return *mInternal->mRGBFilters[4];
  }
}

// Hooks.

QvResult QvCameraInterface::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName,
                                           bool aTestOnly, const QvString& aValueS, int64_t aValueI,
                                           double aValueD) {
  const QvCameraLimits& l = mInternal->mLimits;
  switch (aID) {
    case cp::SIZE_X:
      // 1024 passes and 1022 is refused; zero passes as well.
      if (aValueI % 4 != 0)
        return QV_FAIL(this, "Value must be a multiple of 4!", QV_RESULT_INVALID_ARGUMENT);
      break;
    case cp::PIXEL_TYPE:
      if (!QvPixelTypeFactory::HasPixelType(aValueI))
        return QV_FAIL(this, "Invalid pixel type", QV_RESULT_INVALID_ARGUMENT);
      break;
    case cp::STARTING_BAYER_FLAG:
      if (aValueI == 0 && mInternal->mAllowNoBayerPhase) break;
      // One phase bit is enough, and other flags may come with it; the interpolation flag alone is
      // refused.
      if ((aValueI & (QvPixelConverter::FLAG_BAYER_GRBG | QvPixelConverter::FLAG_BAYER_GBRG |
                      QvPixelConverter::FLAG_BAYER_RGGB | QvPixelConverter::FLAG_BAYER_BGGR)) == 0)
        return QV_FAIL(this, "", QV_RESULT_INVALID_ARGUMENT);
      break;
    case cp::SYNCHRONIZATION_MODE:
      if (!ModeSupported(l, aValueI)) {
        // The range check guards the array index, because unsupported values may lie outside 0 to
        // 4.
        const char* lText =
            aValueI >= 0 && aValueI <= 4 ? kSynchronizationModes[aValueI] : "Undetermined value";
        char lMessage[160];
        snprintf(lMessage, sizeof(lMessage),
                 "Synchronization mode value \"%s\" ( %" PRId64 " ) is not supported!", lText, aValueI);
        return QV_FAIL(this, lMessage, QV_RESULT_INVALID_ARGUMENT);
      }
      break;
    // Tap t has the identifier of the common parameter plus t, so the tap identifiers must follow
    // GAIN and OFFSET without a gap. A test call must leave the taps unchanged.
    case cp::GAIN:
    case cp::OFFSET:
      // The common value goes to every tap first.
      if (!aTestOnly)
        for (uint32_t t = 1; t <= l.mGainOffsetTapCount; ++t) SetParameter(aID + t, aValueI);
      break;
    default:
      break;
  }
  return QvPersistentRepository::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

// Affects later settings of STARTING_BAYER_FLAG; a zero already stored is not checked again.
void QvCameraInterface::AllowNoBayerPhase(bool aAllow) { mInternal->mAllowNoBayerPhase = aAllow; }

// CONVERSION_FLAGS is worked out anew at each read from the Bayer flag, the offsets and the
// inversion setting, and stored before the base hook runs.
QvResult QvCameraInterface::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  if (aID == cp::CONVERSION_FLAGS) {
    const uint32_t lBayer = GetBayerFlag();
    uint32_t lFlags = lBayer;
    if (GetAdjustBayerFlag()) {
      uint32_t lOffsetX = 0, lOffsetY = 0;
      GetOffsetX(lOffsetX);
      GetOffsetY(lOffsetY);
      const uint32_t lPhase = AdjustedPhase(lBayer, (lOffsetX & 1) != 0, (lOffsetY & 1) != 0);
      if (lPhase != 0) lFlags = lPhase;
    }
    // The moved phase replaced the whole flag word, so interpolation has to be added again.
    if ((lBayer & QvPixelConverter::FLAG_BAYER_INTERPOLATE) != 0)
      lFlags |= QvPixelConverter::FLAG_BAYER_INTERPOLATE;
    bool lInversion = false;
    GetInterlacedInversion(lInversion);
    if (lInversion) lFlags |= QvPixelConverter::FLAG_INVERT_DEINTERLACER;
    // The parameter is read-only to callers; the lock is lifted just for this write.
    SetReadOnlyByIndex(aIndex, false);
    SetParameterByIndex(aIndex, lFlags);
    SetReadOnlyByIndex(aIndex, true);
  }
  return QvPersistentRepository::OnParameterGet(aIndex, aID, aName);
}

QvResult QvCameraInterface::OnParameterChanged(uint32_t aIndex, uint32_t aID, const QvString& aName,
                                               const QvString& aValueS, int64_t aValueI, double aValueD) {
  // Relies on the filter identifiers being consecutive from red gain to blue offset.
  if (aID < cp::RGB_FILTER_RED_GAIN || aID > cp::RGB_FILTER_BLUE_OFFSET)
    return QvPersistentRepository::OnParameterChanged(aIndex, aID, aName, aValueS, aValueI, aValueD);
  // One value changed, but SetMultipliers takes the full set, so the others are read back from the
  // parameters.
  const double lRed = GetParameterDouble(cp::RGB_FILTER_RED_GAIN),
               lGreen = GetParameterDouble(cp::RGB_FILTER_GREEN_GAIN),
               lBlue = GetParameterDouble(cp::RGB_FILTER_BLUE_GAIN);
  const auto lRedOffset = static_cast<unsigned short>(GetParameterInt(cp::RGB_FILTER_RED_OFFSET));
  const auto lGreenOffset = static_cast<unsigned short>(GetParameterInt(cp::RGB_FILTER_GREEN_OFFSET));
  const auto lBlueOffset = static_cast<unsigned short>(GetParameterInt(cp::RGB_FILTER_BLUE_OFFSET));
  // Each depth's filter gets the same values, so GetRGBFilter needs no update when the pixel type
  // changes.
  for (auto& lFilter : mInternal->mRGBFilters)
    lFilter->SetMultipliers(lRed, lGreen, lBlue, lRedOffset, lGreenOffset, lBlueOffset);
  return QV_RESULT_OK;
}
