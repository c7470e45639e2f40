// The configurator's bridge to the current camera: reads, guarded parameters, and the changes inside
// the bracket that stops and restarts display and grabbing around them.
#include "CameraLinkGigE.h"

#include "ConfiguratorHost.h"
#include "DurnexOrvex.h"
#include "QvCameraInterface.h"
#include "QvChannel.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"
#include "QvRGBFilter.h"

namespace {

// These texts are the keys by which the camera looks its parameters up, so they must match its
// declared names to the letter.
constexpr const char* kHorizontalMode = "Horizontal Window Mode";
constexpr const char* kVerticalMode = "Vertical Window Mode";
constexpr const char* kLeft = "Horizontal Window Position Left";
constexpr const char* kRight = "Horizontal Window Position Right";
constexpr const char* kTop = "Vertical Window Top Lines";
constexpr const char* kBottom = "Vertical Window Bottom Lines";
constexpr const char* kFrameTime = "Orvex Frame Time";
constexpr const char* kFlatField = "Flat Field Correction";
// In this mode, for either direction, the size comes from the two edges held by the camera; the
// other modes have sizes worked out from the model's record or fixed.
constexpr uint32_t kWindowMode = 1;
constexpr uint32_t kReducedWidth = 228;  // the fixed width of horizontal mode 3

// Asks the host anew on each call, so a change of camera is followed. Null means either no host or
// no camera.
QvCameraInterface* Camera() {
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  return lHost != nullptr ? lHost->GetCamera() : nullptr;
}

// Needs an existing host. BeginChange and EndChange call it only after Camera() gave a camera,
// which proves that there is one.
ConfiguratorHost& Host() { return *ConfiguratorHost::Get(); }

QvChannel Channel(uint32_t aIndex) { return QvChannel(aIndex, QvString("")); }

// A read that asks only a camera that declared aName. A camera of another kind (a receiver, say) has no
// trigger or window settings, and the kit's typed reads take a name the camera never declared for the
// caller's slip, which a build with debug checks stops at: such a read answers QV_RESULT_NOT_FOUND at
// once and leaves the camera's error record as it was.
template <class T>
QvResult ReadDeclared(const QvCameraInterface& aCamera, const std::string& aName, T& aValue) {
  const QvString lName(aName.c_str());
  if (!aCamera.HasParameter(lName)) return QV_RESULT_NOT_FOUND;
  return aCamera.GetParameter(lName, aValue);
}

// The guarded names are refused only by a camera of the family that lacks the feature.
bool Refused(QvCameraInterface& aCamera, const std::string& aName, const char* aGuarded,
             bool DurnexOrvex::*aFlag) {
  // A name other than the guarded one passes at once, and so does a camera outside the family;
  // that one is then judged by the read or write itself.
  if (aName != aGuarded) return false;
  DurnexOrvex* lOrvex = AsOrvexCamera(&aCamera);
  return lOrvex != nullptr && !(lOrvex->*aFlag);
}

// A width the grabber can take: even for packed pixels, then a multiple of 4.
uint32_t AlignWidth(uint32_t aWidth, bool aPacked) {
  // Both steps round down: 639 gives 636, and a width below 4 gives 0.
  if (aPacked) aWidth = aWidth / 2 * 2;
  return aWidth / 4 * 4;
}

// A Bayer pattern repeats every two lines, so an odd height would cut it in half: 1079 becomes
// 1078. Monochrome heights pass unchanged.
uint32_t EvenFor(uint32_t aHeight, bool aBayer) { return aBayer ? aHeight / 2 * 2 : aHeight; }

struct PixelFormat {
  uint64_t mType;
  int mBits;
  bool mBayer;
  bool mPacked;
};
// GetPixelFormat compares whole type values with these rows, so a type with one more flag set
// matches nothing. The normalized formats count as not packed.
constexpr PixelFormat kFormats[] = {
    {GRAYSCALE_8, 8, false, false},
    {BAYER_RGB_8, 8, true, false},
    {GRAYSCALE_10_NORMALIZED, 10, false, false},
    {GRAYSCALE_12_NORMALIZED, 12, false, false},
    {BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED, 10, true, false},
    {BAYER_RGB_12_NORMALIZED, 12, true, false},
    {GRAYSCALE_10 | PIXEL_TYPE_PACKED, 10, false, true},
    {GRAYSCALE_12 | PIXEL_TYPE_PACKED, 12, false, true},
    {BAYER_RGB_10 | PIXEL_TYPE_PACKED, 10, true, true},
    {BAYER_RGB_12 | PIXEL_TYPE_PACKED, 12, true, true},
};

}  // namespace

// Gives null for a null pointer as well as for a camera outside the family, so callers need only
// one test.
DurnexOrvex* AsOrvexCamera(QvCameraInterface* aCamera) { return dynamic_cast<DurnexOrvex*>(aCamera); }

QvResult ReadDeclaredParameter(const QvCameraInterface& aCamera, const std::string& aName, uint32_t& aValue) {
  return ReadDeclared(aCamera, aName, aValue);
}

CameraLinkGigE::CameraLinkGigE() = default;
CameraLinkGigE::~CameraLinkGigE() = default;

// Runs aBody between BeginChange and EndChange. If the start fails, neither the body nor the end
// runs; once started, the end runs even after a failed body, since it is what restarts the
// channels. The body's error takes precedence over the end's. Brackets must not nest: an inner
// BeginChange would find all channels stopped and overwrite the notes with that, and the outer
// EndChange would then restart nothing.
template <class Body>
QvResult CameraLinkGigE::Bracket(Body&& aBody) {
  const QvResult lBegin = BeginChange();
  if (lBegin != QV_RESULT_OK) return lBegin;
  const QvResult lResult = aBody();
  const QvResult lEnd = EndChange();
  return lResult != QV_RESULT_OK ? lResult : lEnd;
}

QvResult CameraLinkGigE::BeginChange() {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  ConfiguratorHost& lHost = Host();
  QvGrabber& lGrabber = lHost.GetHostGrabber();
  QvDevice& lDevice = lGrabber.GetDevice();
  // The notes of the last change go first, or EndChange could restart channels that no longer
  // exist.
  m_DisplayingChannels.clear();
  m_GrabbingChannels.clear();
  for (uint32_t i = 0;; ++i) {
    // Read again each pass: the count is the device's, not ours.
    uint16_t lCount = 0;
    if (lDevice.GetParameter(device_parameter::CHANNEL_COUNT, lCount) != QV_RESULT_OK || i >= lCount) break;
    const QvChannel lChannel = Channel(i);
    const auto lSub = static_cast<unsigned short>(i);
    // Each state is noted before its stop, as it could not be told afterwards. The display stops
    // before the grabbing that feeds it; EndChange starts them in the opposite order.
    const bool lDisplaying = lHost.IsDisplaying(lSub);
    m_DisplayingChannels[i] = lDisplaying;
    if (lDisplaying) lHost.StopDisplaying(lSub);
    const bool lGrabbing = lGrabber.IsGrabbing(lChannel);
    // Idle channels are noted too, because EndChange sets up the buffer of each channel in this
    // map, running or not.
    m_GrabbingChannels[i] = lGrabbing;
    if (lGrabbing) lGrabber.StopGrabbing(lChannel);
  }
  return QV_RESULT_OK;
}

// Sends the pending settings to the camera, fits the buffers, then restarts what BeginChange noted
// as running. The camera is looked up again, since it may have gone during the change.
QvResult CameraLinkGigE::EndChange() {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  ConfiguratorHost& lHost = Host();
  lHost.SetConfigurationChanged(true);
  // The result is kept until the end so that a failed update still lets the channels restart.
  const QvResult lResult = lCamera->UpdateToCamera(false);
  // Every buffer matches the new geometry before anything restarts, whatever the update gave.
  for (const auto& lEntry : m_GrabbingChannels)
    lCamera->SetupBuffer(lHost.GetImageBuffer(Channel(lEntry.first)));
  QvGrabber& lGrabber = lHost.GetHostGrabber();
  for (const auto& [lIndex, lGrabbing] : m_GrabbingChannels) {
    const QvChannel lChannel = Channel(lIndex);
    QvImageBuffer& lBuffer = lHost.GetImageBuffer(lChannel);
    if (lGrabbing) lGrabber.StartGrabbing(lChannel, lBuffer, 0);
    auto lDisplaying = m_DisplayingChannels.find(lIndex);
    // A channel that was not displaying is done once its grabbing runs again.
    if (lDisplaying == m_DisplayingChannels.end() || !lDisplaying->second) continue;
    const auto lSub = static_cast<unsigned short>(lIndex);
    // Without an acquisition page there is no colour filter: the sub-display keeps its own.
    if (QvRGBFilter* lFilter = lHost.GetRGBFilter()) lHost.SetRGBFilter(lSub, *lFilter);
    lHost.StartDisplaying(lBuffer, lSub, lHost.GetDisplayFlags());
  }
  return lResult;
}

// Reading.

QvResult CameraLinkGigE::GetPixelFormat(int& aBits, bool& aBayer, bool& aPacked) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  int64_t lType = 0;
  const QvResult lResult = lCamera->GetParameter(camera_parameter::PIXEL_TYPE, lType);
  if (lResult != QV_RESULT_OK) return lResult;
  for (const PixelFormat& lFormat : kFormats) {
    if (uint64_t(lType) != lFormat.mType) continue;
    aBits = lFormat.mBits;
    aBayer = lFormat.mBayer;
    aPacked = lFormat.mPacked;
    return QV_RESULT_OK;
  }
  return QV_RESULT_INTERNAL_ERROR;
}

// 0 stands for an unknown count, from a missing camera or a failed read alike; SetTapQuantity does
// not accept it back.
void CameraLinkGigE::GetTapQuantity(int& aTaps) {
  QvCameraInterface* lCamera = Camera();
  uint8_t lTaps = 0;
  if (lCamera == nullptr || lCamera->GetParameter(camera_parameter::TAP_QUANTITY, lTaps) != QV_RESULT_OK)
    lTaps = 0;
  aTaps = lTaps;
}

// Reads the model afresh and stores it for GetCameraDescription. A failed read empties the stored
// text, so that the next description asks the camera again.
std::string CameraLinkGigE::GetCameraModel() {
  QvCameraInterface* lCamera = Camera();
  QvString lModel;
  if (lCamera != nullptr && lCamera->GetParameter(camera_parameter::CAMERA_MODEL, lModel) == QV_RESULT_OK) {
    m_strCameraModel = lModel.c_str();
  } else {
    m_strCameraModel.clear();
  }
  return m_strCameraModel;
}

CameraDescription CameraLinkGigE::GetCameraDescription() {
  // The stored model is used as long as there is one. After a change of camera the description
  // follows only once GetCameraModel has been called.
  if (m_strCameraModel.empty()) GetCameraModel();
  return CameraDescriptionForModel(m_strCameraModel);
}

// With no camera the parameter calls answer QV_RESULT_INTERNAL_ERROR, while the window and format
// calls answer QV_RESULT_NOT_CONNECTED; a caller that tells them apart must know both.
QvResult CameraLinkGigE::GetParameter(const std::string& aName, QvString& aValue) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  return ReadDeclared(*lCamera, aName, aValue);
}

QvResult CameraLinkGigE::GetParameter(const std::string& aName, float& aValue) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  return ReadDeclared(*lCamera, aName, aValue);
}

QvResult CameraLinkGigE::GetParameter(const std::string& aName, uint32_t& aValue) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  if (Refused(*lCamera, aName, kFrameTime, &DurnexOrvex::mHasFrameTime)) return QV_RESULT_NOT_SUPPORTED;
  return ReadDeclared(*lCamera, aName, aValue);
}

QvResult CameraLinkGigE::GetParameter(const std::string& aName, int32_t& aValue) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  return ReadDeclared(*lCamera, aName, aValue);
}

QvResult CameraLinkGigE::GetParameter(const std::string& aName, bool& aValue) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  if (Refused(*lCamera, aName, kFlatField, &DurnexOrvex::mHasFlatFieldCorrection))
    return QV_RESULT_NOT_SUPPORTED;
  // The flag is read as an integer and any value but 0 is true. aValue changes only when the read
  // succeeds.
  int64_t lValue = 0;
  const QvResult lResult = ReadDeclared(*lCamera, aName, lValue);
  if (lResult == QV_RESULT_OK) aValue = lValue != 0;
  return lResult;
}

// Changing.

QvResult CameraLinkGigE::SetParameter(const std::string& aName, uint32_t aValue) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  // The refusal comes before the bracket, so asking for a feature the camera lacks does not
  // interrupt the picture.
  if (Refused(*lCamera, aName, kFrameTime, &DurnexOrvex::mHasFrameTime)) return QV_RESULT_NOT_SUPPORTED;
  return Bracket([&]() -> QvResult { return lCamera->SetParameter(QvString(aName.c_str()), aValue, false); });
}

QvResult CameraLinkGigE::SetParameter(const std::string& aName, int32_t aValue) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  return Bracket([&]() -> QvResult { return lCamera->SetParameter(QvString(aName.c_str()), aValue, false); });
}

QvResult CameraLinkGigE::SetParameter(const std::string& aName, float aValue) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  return Bracket([&]() -> QvResult { return lCamera->SetParameter(QvString(aName.c_str()), aValue, false); });
}

QvResult CameraLinkGigE::SetParameter(const std::string& aName, bool aValue) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  if (Refused(*lCamera, aName, kFlatField, &DurnexOrvex::mHasFlatFieldCorrection))
    return QV_RESULT_NOT_SUPPORTED;
  return Bracket([&]() -> QvResult { return lCamera->SetParameter(QvString(aName.c_str()), aValue, false); });
}

// Saving changes no setting in use, so it runs without the bracket and the picture goes on.
QvResult CameraLinkGigE::SaveTo(uint32_t aSpace) {
  DurnexOrvex* lOrvex = AsOrvexCamera(Camera());
  return lOrvex != nullptr ? lOrvex->SaveTo(aSpace) : QV_RESULT_INTERNAL_ERROR;
}

// Loaded settings can change the image size, so the load needs the bracket, whose end fits the
// buffers. A camera outside the family has nothing to load and answers QV_RESULT_OK, whereas
// SaveTo answers with an error.
QvResult CameraLinkGigE::LoadFrom(uint32_t aSpace) {
  return Bracket([&]() -> QvResult {
    DurnexOrvex* lOrvex = AsOrvexCamera(Camera());
    return lOrvex != nullptr ? lOrvex->LoadFrom(aSpace) : QV_RESULT_OK;
  });
}

bool CameraLinkGigE::IsPacked() {
  int64_t lPacked = 0;
  // An unreadable flag counts as not packed: the grabber always has it.
  if (Host().GetHostGrabber().GetParameter(grabber_parameter::PACKED, lPacked) != QV_RESULT_OK) return false;
  return lPacked != 0;
}

// An unreadable or unlisted format counts as not Bayer, and heights are then not rounded.
bool CameraLinkGigE::IsBayer() {
  int lBits = 0;
  bool lBayer = false, lPacked = false;
  return GetPixelFormat(lBits, lBayer, lPacked) == QV_RESULT_OK && lBayer;
}

// Writes the grabber's offset and width first, then the camera's edges, and stops at the first
// refusal; what was written before it stays. aEdge selects the edges to write, but aLeft and
// aWidth must both be right in each case, because the grabber's width and the right edge are
// worked out from them.
QvResult CameraLinkGigE::HorizontalWindow(uint32_t aLeft, uint32_t aWidth, Edge aEdge) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  return Bracket([&]() -> QvResult {
    uint32_t lMode = 0;
    QvResult lResult = GetParameter(kHorizontalMode, lMode);
    // A camera that does not declare the mode ends here, before anything is written.
    if (lResult != QV_RESULT_OK) return lResult;
    // Only in this mode does the grabber's width follow the edges. In the others just the camera's
    // edges change, ready for a later switch to mode 1.
    if (lMode == kWindowMode) {
      const bool lPacked = IsPacked();
      // The right edge alone keeps the window where it starts.
      if (aEdge != Edge::kSecond &&
          (lResult = lCamera->SetParameter(camera_parameter::OFFSET_X, uint32_t(0))) != QV_RESULT_OK)
        return lResult;
      if ((lResult = lCamera->SetParameter(camera_parameter::SIZE_X, AlignWidth(aWidth, lPacked))) !=
          QV_RESULT_OK)
        return lResult;
    }
    if (aEdge != Edge::kSecond && (lResult = lCamera->SetParameter(QvString(kLeft), aLeft)) != QV_RESULT_OK)
      return lResult;
    // The right edge is inclusive: left 101 and width 640 give 740. It uses the width as asked,
    // not the aligned one the grabber got.
    if (aEdge != Edge::kFirst) lResult = lCamera->SetParameter(QvString(kRight), aLeft + aWidth - 1);
    return lResult;
  });
}

QvResult CameraLinkGigE::SetHorizontalWindow(uint32_t aLeft, uint32_t aWidth) {
  return HorizontalWindow(aLeft, aWidth, Edge::kBoth);
}
QvResult CameraLinkGigE::SetHorizontalWindowLeft(uint32_t aLeft, uint32_t aWidth) {
  return HorizontalWindow(aLeft, aWidth, Edge::kFirst);
}
QvResult CameraLinkGigE::SetHorizontalWindowRight(uint32_t aLeft, uint32_t aWidth) {
  return HorizontalWindow(aLeft, aWidth, Edge::kSecond);
}

// Goes on after a refused edge with the one the camera still has, so that the grabber's height
// fits the window really in force, and returns the first failure. With top 101 and height 200 the
// bottom is 300; if the top is refused and the camera stands at 51, the bottom tried is 250; if
// that is refused too and stands at 400, the height becomes 350.
QvResult CameraLinkGigE::SetVerticalWindow(uint32_t aTop, uint32_t aHeight) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  return Bracket([&]() -> QvResult {
    uint32_t lMode = 0, lCurrentTop = 0, lCurrentBottom = 0;
    // Without the mode the grabber's height cannot follow the window: nothing is written then.
    QvResult lResult = GetParameter(kVerticalMode, lMode);
    if (lResult != QV_RESULT_OK) return lResult;
    // Both edges are read before any write, as they are the values to fall back on.
    const bool lHaveTop = GetParameter(kTop, lCurrentTop) == QV_RESULT_OK;
    const bool lHaveBottom = GetParameter(kBottom, lCurrentBottom) == QV_RESULT_OK;
    QvResult lFirst = QV_RESULT_OK;
    // Keeps the first failure for the return value and hands each result through, so that a call
    // can be noted and tested in one expression.
    auto Note = [&](QvResult aResult) {
      if (lFirst == QV_RESULT_OK) lFirst = aResult;
      return aResult;
    };
    uint32_t lTop = aTop, lHeight = aHeight;
    // A refused edge falls back to the camera's current one, but only when that one was read.
    if (Note(lCamera->SetParameter(QvString(kTop), lTop)) != QV_RESULT_OK) {
      if (!lHaveTop) return lFirst;
      lTop = lCurrentTop;
    }
    if (Note(lCamera->SetParameter(QvString(kBottom), lTop + lHeight - 1)) != QV_RESULT_OK) {
      if (!lHaveBottom) return lFirst;
      lHeight = lCurrentBottom - lTop + 1;
    }
    const bool lBayer = IsBayer();
    uint32_t lPrevious = 0;
    bool lHavePrevious = false;
    if (lMode == kWindowMode) {
      lHavePrevious = lCamera->GetParameter(camera_parameter::SIZE_Y, lPrevious) == QV_RESULT_OK;
      if (Note(lCamera->SetParameter(camera_parameter::OFFSET_Y, uint32_t(0))) == QV_RESULT_OK)
        Note(lCamera->SetParameter(camera_parameter::SIZE_Y, EvenFor(lHeight, lBayer)));
    }
    // If the camera does not take the update, its old window stays in force, so the grabber gets
    // its earlier height back.
    if (Note(lCamera->UpdateToCamera(false)) != QV_RESULT_OK && lMode == kWindowMode && lHavePrevious)
      lCamera->SetParameter(camera_parameter::SIZE_Y, EvenFor(lPrevious, lBayer));
    return lFirst;
  });
}

// Moves one edge. Unlike SetVerticalWindow it ends at the first failure, with no fallback to the
// camera's current edge. The grabber is set first, then the edge, then the camera is updated; a
// failure in any of these restores the grabber's height but does not rewrite the edge.
QvResult CameraLinkGigE::VerticalWindowEdge(uint32_t aTop, uint32_t aHeight, Edge aEdge) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  return Bracket([&]() -> QvResult {
    uint32_t lMode = 0;
    QvResult lResult = GetParameter(kVerticalMode, lMode);
    if (lResult != QV_RESULT_OK) return lResult;
    const bool lWindow = lMode == kWindowMode;
    const bool lBayer = IsBayer();
    uint32_t lPrevious = 0;
    bool lHavePrevious = false;
    // At the first failure the grabber's height goes back to what it was, when that was read.
    auto Fail = [&](QvResult aResult) {
      if (lWindow && lHavePrevious)
        lCamera->SetParameter(camera_parameter::SIZE_Y, EvenFor(lPrevious, lBayer));
      return aResult;
    };
    uint32_t lHeight = aHeight;
    if (lWindow) {
      // The old height must be read before the new one is written, or Fail would have nothing to
      // restore.
      lHavePrevious = lCamera->GetParameter(camera_parameter::SIZE_Y, lPrevious) == QV_RESULT_OK;
      // The rounded height also goes into the bottom edge: on a Bayer camera in window mode, top 1
      // and height 481 give 480 for both the height and the bottom.
      lHeight = EvenFor(aHeight, lBayer);
      if ((lResult = lCamera->SetParameter(camera_parameter::OFFSET_Y, uint32_t(0))) != QV_RESULT_OK)
        return Fail(lResult);
      if ((lResult = lCamera->SetParameter(camera_parameter::SIZE_Y, lHeight)) != QV_RESULT_OK)
        return Fail(lResult);
    }
    lResult = aEdge == Edge::kFirst ? lCamera->SetParameter(QvString(kTop), aTop)
                                    : lCamera->SetParameter(QvString(kBottom), aTop + lHeight - 1);
    if (lResult != QV_RESULT_OK) return Fail(lResult);
    if ((lResult = lCamera->UpdateToCamera(false)) != QV_RESULT_OK) return Fail(lResult);
    return QV_RESULT_OK;
  });
}

QvResult CameraLinkGigE::SetVerticalWindowTop(uint32_t aTop, uint32_t aHeight) {
  return VerticalWindowEdge(aTop, aHeight, Edge::kFirst);
}
QvResult CameraLinkGigE::SetVerticalWindowBottom(uint32_t aTop, uint32_t aHeight) {
  return VerticalWindowEdge(aTop, aHeight, Edge::kSecond);
}

// Sets the grabber's width for a mode without writing the mode itself. It does no bracketing and
// does not test the camera pointer; its callers do the test first.
QvResult CameraLinkGigE::HorizontalSize(uint32_t aMode) {
  QvCameraInterface* lCamera = Camera();
  if (aMode > 3) return QV_RESULT_INVALID_ARGUMENT;
  // With the left edge at 1, the width formula at the end gives lRight itself for the modes
  // without edges.
  uint32_t lLeft = 1, lRight = 0;
  if (aMode == kWindowMode) {
    QvResult lResult = lCamera->SetParameter(camera_parameter::OFFSET_X, uint32_t(0));
    if (lResult != QV_RESULT_OK) return lResult;
    // An edge that cannot be read gives no width: the grabber keeps the one it has.
    if ((lResult = GetParameter(kLeft, lLeft)) != QV_RESULT_OK) return lResult;
    if ((lResult = GetParameter(kRight, lRight)) != QV_RESULT_OK) return lResult;
  } else {
    const uint32_t lFull = uint32_t(GetCameraDescription().hRightMax);
    // On a 1920-pixel sensor mode 0 gives 1920, mode 2 gives 960 and mode 3 the fixed 228.
    lRight = aMode == 0 ? lFull : aMode == 2 ? lFull / 2 : kReducedWidth;
  }
  return lCamera->SetParameter(camera_parameter::SIZE_X, AlignWidth(lRight - lLeft + 1, IsPacked()));
}

// The vertical counterpart of HorizontalSize, with the same demands on its callers but no fourth
// mode.
QvResult CameraLinkGigE::VerticalSize(uint32_t aMode) {
  QvCameraInterface* lCamera = Camera();
  if (aMode > 2) return QV_RESULT_INVALID_ARGUMENT;
  uint32_t lTop = 1, lBottom = 0;
  QvResult lResult = QV_RESULT_OK;
  if (aMode == kWindowMode) {
    // Both edges are read before the offset is written, so an unreadable one leaves the grabber
    // untouched.
    if ((lResult = GetParameter(kTop, lTop)) != QV_RESULT_OK) return lResult;
    if ((lResult = GetParameter(kBottom, lBottom)) != QV_RESULT_OK) return lResult;
    if ((lResult = lCamera->SetParameter(camera_parameter::OFFSET_Y, uint32_t(0))) != QV_RESULT_OK)
      return lResult;
  } else {
    const uint32_t lFull = uint32_t(GetCameraDescription().vLineMax);
    lBottom = aMode == 0 ? lFull : lFull / 2;
  }
  // The camera is updated before the grabber's height changes; if it fails, the height stays.
  // Edges 11 and 490 then give 480, and mode 2 on a 1080-line sensor gives 540.
  if ((lResult = lCamera->UpdateToCamera(false)) != QV_RESULT_OK) return lResult;
  return lCamera->SetParameter(camera_parameter::SIZE_Y, EvenFor(lBottom - lTop + 1, IsBayer()));
}

// aBracket is false for a caller that has already opened a bracket, since a second one inside it
// would lose the notes on what to restart.
QvResult CameraLinkGigE::ApplyHorizontalWindowSize(uint32_t aMode, bool aBracket) {
  if (Camera() == nullptr) return QV_RESULT_NOT_CONNECTED;
  return aBracket ? Bracket([&]() -> QvResult { return HorizontalSize(aMode); }) : HorizontalSize(aMode);
}

QvResult CameraLinkGigE::ApplyVerticalWindowSize(uint32_t aMode, bool aBracket) {
  if (Camera() == nullptr) return QV_RESULT_NOT_CONNECTED;
  return aBracket ? Bracket([&]() -> QvResult { return VerticalSize(aMode); }) : VerticalSize(aMode);
}

QvResult CameraLinkGigE::SetHorizontalWindowMode(uint32_t aMode) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  return Bracket([&]() -> QvResult {
    // The check is needed here as well: the result of HorizontalSize is dropped, so its own check
    // would not keep a bad mode from being written.
    if (aMode > 3) return QV_RESULT_INVALID_ARGUMENT;
    // The width is set before the mode. Whatever it gives, the mode is still written, and the
    // caller learns only the mode's result.
    HorizontalSize(aMode);
    return lCamera->SetParameter(QvString(kHorizontalMode), aMode);
  });
}

QvResult CameraLinkGigE::SetVerticalWindowMode(uint32_t aMode) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  return Bracket([&]() -> QvResult {
    // Vertical modes end at 2, one fewer than the horizontal ones.
    if (aMode > 2) return QV_RESULT_INVALID_ARGUMENT;
    VerticalSize(aMode);
    return lCamera->SetParameter(QvString(kVerticalMode), aMode);
  });
}

// Both gains share one bracket, so display and grabbing stop and restart once instead of twice. If
// channel 1 is refused, channel 2 is not tried.
QvResult CameraLinkGigE::SetChannelGains(float aGain1, float aGain2) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_INTERNAL_ERROR;
  return Bracket([&]() -> QvResult {
    const QvResult lResult = lCamera->SetParameter(QvString("Channel 1 Gain"), aGain1, false);
    if (lResult != QV_RESULT_OK) return lResult;
    return lCamera->SetParameter(QvString("Channel 2 Gain"), aGain2, false);
  });
}

QvResult CameraLinkGigE::ResetCamera() {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  // A reset can bring back another image size, so the buffers have to be fitted afterwards, which
  // the bracket's end does.
  return Bracket([&]() -> QvResult { return lCamera->ResetCamera(); });
}

QvResult CameraLinkGigE::SetPixelType(int aBits, bool aBayer, bool aPacked) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  return Bracket([&]() -> QvResult {
    bool lPacked = aPacked;
    QvResult lResult = QV_RESULT_OK;
    // Another bit depth leaves the pixel type as it is, but the width is still aligned below.
    if (aBits == 8 || aBits == 10 || aBits == 12) {
      uint64_t lType = aBits == 8 ? GRAYSCALE_8 : aBits == 10 ? GRAYSCALE_10 : GRAYSCALE_12;
      // The distance between the two 8-bit types is added to the monochrome type of any depth.
      // This relies on Bayer and monochrome types lying equally far apart at 8, 10 and 12 bits.
      if (aBayer) lType += BAYER_RGB_8 - GRAYSCALE_8;
      if (aBits == 8) {
        lPacked = false;
      } else {
        // Above 8 bits a type is always marked either packed or normalized, the same forms that
        // kFormats lists for reading back.
        lType |= aPacked ? PIXEL_TYPE_PACKED : PIXEL_TYPE_NORMALIZED;
      }
      // A refused type leaves the width alone.
      if ((lResult = lCamera->SetParameter(camera_parameter::PIXEL_TYPE, uint32_t(lType))) != QV_RESULT_OK)
        return lResult;
    }
    // The width in use is read back and aligned for the new format. It can only shrink: 1002
    // becomes 1000, and a multiple of 4 stays.
    uint32_t lSizeX = 0;
    if ((lResult = lCamera->GetParameter(camera_parameter::SIZE_X, lSizeX)) != QV_RESULT_OK) return lResult;
    return lCamera->SetParameter(camera_parameter::SIZE_X, AlignWidth(lSizeX, lPacked));
  });
}

QvResult CameraLinkGigE::SetTapQuantity(int aTaps) {
  QvCameraInterface* lCamera = Camera();
  if (lCamera == nullptr) return QV_RESULT_NOT_CONNECTED;
  return Bracket([&]() -> QvResult {
    // Only one or two taps can be set; the 0 that GetTapQuantity gives for an unknown count is
    // refused here.
    if (aTaps != 1 && aTaps != 2) return QV_RESULT_INVALID_ARGUMENT;
    return lCamera->SetParameter(camera_parameter::TAP_QUANTITY, int32_t(aTaps));
  });
}
