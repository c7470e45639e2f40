// "Pixel Type": the camera's pixel type chosen by its parts (colour space, depth, taps, flags and the
// dual-output layout) among the registered types the camera supports, with the Bayer and
// de-interlacing options. QvPixelTypePageLogic holds the values and rules over any store of the
// controls; QvPixelTypePage is the page in the sheet, which hands itself to its owner's apply.
#pragma once

#include <qvp/visibility.h>

#include <QImage>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/property_sheet.h>

#include "QvCameraDialogs.h"
#include "TapReconstructionPage.h"

class QvCameraInterface;

namespace pixel_type_page {
inline constexpr int IDC_ADJUST_BAYER = 1075;
inline constexpr int IDC_INTERPOLATE = 1076;
inline constexpr int IDC_BAYER = 1155;
inline constexpr int IDC_MATCHING = 1156;
inline constexpr int IDC_COLOR_SPACE = 1166;
inline constexpr int IDC_NORMALIZED = 1167;
inline constexpr int IDC_PACKED = 1168;
inline constexpr int IDC_INTERLACED = 1169;
inline constexpr int IDC_DUAL_OUTPUT = 1170;
inline constexpr int IDC_TAPS = 1173;
inline constexpr int IDC_DEPTH = 1175;
inline constexpr int IDC_BAYER_LABEL = 1177;
inline constexpr int IDC_TYPE_ID = 1188;
inline constexpr int IDC_CONVERTERS = 1194;
inline constexpr int IDC_INVERT_FIELDS = 1218;
inline constexpr int IDC_FORMAT_INFO = 1285;
}  // namespace pixel_type_page

class QV_INTERNAL QvPixelTypePageLogic {
 public:
  static std::span<const qvp::ui::ControlSpec> GetControlTable();
  static bool IsNormalizedPossible(unsigned aDepth);
  static bool IsPackedPossible(int64_t aKey, unsigned aDepth);
  // The diagram and the text that explain how a pixel of the depth and flags lies in memory.
  struct FormatDescription {
    int mBitmap = 0;
    const char* mText = "";
  };
  static FormatDescription DescribeFormat(unsigned aDepth, bool aNormalized, bool aPacked);

  // aCamera may be null: every type is then supported and the immediate stores are skipped.
  explicit QvPixelTypePageLogic(QvCameraInterface* aCamera = nullptr) : mCamera(aCamera) {}

  void InitDialog(qvp::ui::Controls& aControls);
  // Saving while validating refuses a list without an existing type.
  bool Exchange(qvp::ui::Controls& aControls, bool aSave);
  // Validates and takes the selected type (without the Bayer marker) into the fields.
  bool PrepareApply(qvp::ui::Controls& aControls);
  void OnCommand(qvp::ui::Controls& aControls, int aId);
  void OnPixelTypeSettingChanged(qvp::ui::Controls& aControls);
  void OnBayerSettingChanged(qvp::ui::Controls& aControls);
  int64_t FindMatchingPixelTypes(qvp::ui::Controls& aControls);
  void RefreshPixelTypeControls(qvp::ui::Controls& aControls, int64_t aPixelTypeID, unsigned aTaps,
                                bool aLoadFlags, bool aDepthFromID);
  // The selected match's identifier; 0 when there is none.
  int64_t GetSelectedMatch(const qvp::ui::Controls& aControls) const;

  QvPixelTypePageFields mFields;
  unsigned mBitDepth = 0;
  std::vector<int64_t> mColorKeys;
  std::map<int, int64_t> mMatchingPixelTypeIDs;
  bool mArrangeDepths = true;
  bool mArrangeTaps = true;
  bool mValidating = false;
  bool mWarning24Pending = true;
  bool mModified = false;
  bool mInitialized = false;

 private:
  int64_t SelectedKey(const qvp::ui::Controls& aControls) const;
  const QvCameraLimits::PixelTypeArrangement* Arrangement(int64_t aKey) const;
  QvCameraInterface* mCamera;
};

// The pictures of the owner-drawn lists, each on a white ground that CreateBitmapMask takes out: a
// colour space by its key (a grey ramp, Bayer tiles, a colour spectrum, colour bars; a null image for a
// key the page does not know), a Bayer pattern by its list index (its 2 x 2 tile), a dual-output layout
// by its list index (the tap layout pictures of the tap reconstruction page).
QV_INTERNAL QImage DrawColorSpacePicture(int64_t aKey);
QV_INTERNAL QImage DrawBayerPicture(int aIndex);
QV_INTERNAL QImage DrawDualOutputPicture(int aIndex);

class QV_INTERNAL QvPixelTypePage : public qvp::ui::PropertyPage {
 public:
  QvPixelTypePage(QvCameraInterface* aCamera, std::function<QvResult(qvp::ui::PropertyPage*)> aApply);
  QvPixelTypePageLogic& GetLogic() { return mLogic; }

  bool OnInitDialog() override;
  bool OnApply() override;

 protected:
  void OnCommand(int aId) override;

 private:
  // Gives lists 1166, 1155 and 1170 their pictures.
  void DecorateLists();
  std::function<QvResult(qvp::ui::PropertyPage*)> mApply;
  QvPixelTypePageLogic mLogic;
};
