// The pixel type page.
#include "QvPixelTypePage.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QStandardItemModel>
#include <QWidget>
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <memory>

#include <qvp/ui/message_box.h>
#include <qvp/ui/window.h>

#include "PixelConverterDlg.h"
#include "PixelInformationDialog.h"
#include "QvCameraInterface.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvResult.h"
#include "TapReconstructionPage.h"

using namespace pixel_type_page;
using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using qvp::ui::IDC_STATIC;

namespace {

// Added to a color space to form the page's keys for Bayer formats. It is taken off again before a
// type is looked up in the factory or handed on by PrepareApply.
constexpr int64_t kBayer = QvCameraLimits::BAYER_KEY;

// The Bayer label has an id of its own because it is enabled and disabled together with the Bayer
// controls. The type ID text is only a first value; each refresh overwrites it.
constexpr ControlSpec kPixelTypePageControls[] = {
    {.mId = IDC_STATIC, .mText = "Color space", .mRow = 0},
    {.mId = IDC_COLOR_SPACE, .mKind = ControlKind::kDropDownList, .mRow = 0, .mColumn = 1, .mColumnSpan = 3},
    {.mId = IDC_STATIC, .mText = "Pixel Depth", .mRow = 1},
    {.mId = IDC_DEPTH, .mKind = ControlKind::kDropDownList, .mRow = 1, .mColumn = 1},
    {.mId = IDC_STATIC, .mText = "Tap Quantity", .mRow = 1, .mColumn = 2},
    {.mId = IDC_TAPS, .mKind = ControlKind::kDropDownList, .mRow = 1, .mColumn = 3},
    {.mId = IDC_STATIC, .mText = "Flags", .mRow = 2},
    {.mId = IDC_NORMALIZED, .mKind = ControlKind::kCheck, .mText = "Normalized", .mRow = 2, .mColumn = 1},
    {.mId = IDC_PACKED, .mKind = ControlKind::kCheck, .mText = "Packed", .mRow = 2, .mColumn = 2},
    {.mId = IDC_INTERLACED, .mKind = ControlKind::kCheck, .mText = "Interlaced", .mRow = 2, .mColumn = 3},
    {.mId = IDC_FORMAT_INFO,
     .mKind = ControlKind::kButton,
     .mText = "Format Info...",
     .mRow = 3,
     .mColumn = 3},
    {.mId = IDC_STATIC, .mText = "Dual Output Format", .mRow = 4},
    {.mId = IDC_DUAL_OUTPUT, .mKind = ControlKind::kDropDownList, .mRow = 4, .mColumn = 1, .mColumnSpan = 3},
    {.mId = IDC_STATIC, .mText = "Matching Pixel Types:", .mRow = 5},
    {.mId = IDC_MATCHING, .mKind = ControlKind::kDropDownList, .mRow = 5, .mColumn = 1, .mColumnSpan = 3},
    {.mId = IDC_TYPE_ID, .mText = "Pixel Type ID: 0x0000000000000000", .mRow = 6, .mColumnSpan = 3},
    {.mId = IDC_CONVERTERS,
     .mKind = ControlKind::kButton,
     .mText = "Available converters...",
     .mRow = 6,
     .mColumn = 3},
    {.mId = IDC_BAYER_LABEL, .mText = "Starting Bayer Pattern", .mRow = 7},
    {.mId = IDC_BAYER, .mKind = ControlKind::kDropDownList, .mRow = 7, .mColumn = 1, .mColumnSpan = 3},
    {.mId = IDC_ADJUST_BAYER,
     .mKind = ControlKind::kCheck,
     .mText = "Automatically adjust Bayer pattern based on the window offsets",
     .mRow = 8,
     .mColumnSpan = 4},
    {.mId = IDC_INTERPOLATE,
     .mKind = ControlKind::kCheck,
     .mText = "Use 3 X 3 Bayer Interpolation (more CPU intensive).",
     .mRow = 9,
     .mColumnSpan = 4},
    {.mId = IDC_INVERT_FIELDS,
     .mKind = ControlKind::kCheck,
     .mText = "Invert fields when de-interlacing interlaced image data",
     .mRow = 10,
     .mColumnSpan = 4},
};

struct ColorSpace {
  int64_t mKey;
  const char* mText;
};
// Bayer RGB must stay ahead of plain RGB. InitDialog selects the first entry whose bits are all
// present in the type, and a Bayer type contains the RGB bits too, so the reverse order would show
// it as plain RGB.
constexpr ColorSpace kColorSpaces[] = {{PIXEL_TYPE_GRAYSCALE, "Grayscale"},
                                       {PIXEL_TYPE_RGB | kBayer, "Bayer RGB"},
                                       {PIXEL_TYPE_RGB, "RGB Color"},
                                       {PIXEL_TYPE_YUV, "YUV Color (Luma and chroma)"}};

struct DualOutput {
  const char* mText;
  int64_t mLayout;
};
// The list index is used directly as the index into this table, and DrawDualOutputPicture relies
// on the same order. The interleaved entry has no layout bits, so it must stay first: the search
// in RefreshPixelTypeControls starts at index 1 and falls back to 0.
constexpr DualOutput kDualOutputs[] = {
    {"2-taps, Interleaved", 0},
    {"2-taps, Segmented", PIXEL_TYPE_DUAL_LEFT_RIGHT},
    {"2-taps, Segmented, Right Inverted", PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED},
    {"2-taps, Segmented, Left Inverted", PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT},
    {"2-taps, Segmented, Inverted", PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED},
    {"2-taps, Dual Lines", PIXEL_TYPE_DUAL_LINES},
};

// The order must match the tiles in BayerTile and the indexes given to QvBayerFlagFromIndex, since
// only the position in the list is passed on.
constexpr const char* kBayerTexts[] = {"Bayer Pattern GRBG", "Bayer Pattern GBRG", "Bayer Pattern RGGB",
                                       "Bayer Pattern BGGR"};

// Shown as the only entry of a disabled list and mapped to type 0, which the rest of the page
// reads as no selection.
constexpr char kNoMatch[] = "No pixel type matches the current configuration!";
constexpr char kWarning24[] =
    "When using a 24-bit format with the Corvel, it actually sends the data\nas 32-bits.  In order to have "
    "the "
    "data sent as 24-bits, you must specify\nthe Packed flag.\n\nThis message will not be shown until the "
    "configuration dialog is restarted again.";

// #n turns the number into a string literal, which joins its neighbours at compile time; the
// result is a constant text with no formatting at run time.
#define QV_MOST(n)                                                                                           \
  "Each pixel is stored on the " #n                                                                          \
  " MOST significant bits of each16-bit word of the image buffer.\n\nThe 16-bit word is arranged in memory " \
  "as LITTLE-ENDIAN."
#define QV_LEAST(n)                                                                                    \
  "Each pixel is stored on the " #n                                                                    \
  " LEAST significant bits of each16-bit word of the image buffer.\n\nThe 16-bit word is arranged in " \
  "memory "                                                                                            \
  "as LITTLE-ENDIAN."
// Unlike the two macros above, the arguments here must already be string literals, as they are
// pasted in without #.
#define QV_PAIR(mask, shift)                                                                               \
  "Each pair of pixels is stored on each 24-bits of the image buffer. The data is \"packed\" as shown in " \
  "the "                                                                                                   \
  "diagram.  The two pixels can be extracted with the following algorithm:\n\nPixel 0 is obtained as: ( "  \
  "(unsigned short*> pointer ) & " mask                                                                    \
  ".\nPixel 1 is obtained as: ( (unsigned short*> pointer + 1 ) >> " shift                                 \
  ".\n\nEach resulting 16-bit word in then arranged in memory as LITTLE-ENDIAN."

// Conversion stops at the first character that is not a digit, so the list text "12 bits" gives
// 12. An empty text gives 0.
unsigned ParseUnsigned(const std::string& aText) {
  return unsigned(std::strtoul(aText.c_str(), nullptr, 10));
}

// The pictures: a one-pixel white frame around their content, so that the mask takes out the ground
// and nothing of the content (which never uses pure white).
constexpr int kPictureWidth = 32, kPictureHeight = 16;
const QColor kGround(255, 255, 255);
const QColor kRed(220, 0, 0), kGreen(0, 180, 0), kBlue(0, 0, 220);

QImage BlankPicture(int aWidth, int aHeight) {
  QImage lImage(aWidth, aHeight, QImage::Format_RGB32);
  lImage.fill(kGround);
  return lImage;
}

// Phase i's 2 x 2 tile, top-left, top-right, bottom-left, bottom-right.
const QColor* BayerTile(int aIndex) {
  // The rows follow kBayerTexts: row 0 reads green, red, blue, green for GRBG. The table is static
  // because callers keep a pointer into it after the function returns.
  static const QColor kTiles[4][4] = {{kGreen, kRed, kBlue, kGreen},
                                      {kGreen, kBlue, kRed, kGreen},
                                      {kRed, kGreen, kGreen, kBlue},
                                      {kBlue, kGreen, kGreen, kRed}};
  // Keeps the index inside the table: -1, meaning no selection, gives the first tile and anything
  // above 3 the last.
  return kTiles[std::clamp(aIndex, 0, 3)];
}

}  // namespace

// Draws the list picture for a color space key. Keys other than the four in kColorSpaces give a
// null image.
QImage DrawColorSpacePicture(int64_t aKey) {
  QImage lImage = BlankPicture(kPictureWidth, kPictureHeight);
  // Leaves the one-pixel frame free, which makes the drawing area 30 by 14 pixels.
  const QRect lInside(1, 1, kPictureWidth - 2, kPictureHeight - 2);
  QPainter lPainter(&lImage);
  switch (aKey) {
    case PIXEL_TYPE_GRAYSCALE:
      // A ramp from black to light grey.
      for (int x = 0; x < lInside.width(); ++x) {
        // Runs from 0 at x = 0 to 240 at x = 29. Stopping short of 255 keeps the last column from
        // being masked out as ground.
        const int lLevel = x * 240 / (lInside.width() - 1);
        lPainter.fillRect(QRect(lInside.left() + x, lInside.top(), 1, lInside.height()),
                          QColor(lLevel, lLevel, lLevel));
      }
      break;
    case PIXEL_TYPE_RGB | kBayer:
      // The mosaic of red, green and blue cells.
      for (int y = 0; y < lInside.height(); y += 7) {
        // Cells of 5 by 7 pixels fill the 30 by 14 area exactly, with six columns and two rows.
        for (int x = 0; x < lInside.width(); x += 5) {
          const QColor* lTile = BayerTile(2);
          // The row's parity picks the upper or lower half of the tile and the column's parity the
          // left or right cell. At x = 5 and y = 7 the index is 1 * 2 + 1 = 3, the blue cell of
          // RGGB.
          const QColor& lCell = lTile[((y / 7) % 2) * 2 + (x / 5) % 2];
          lPainter.fillRect(QRect(lInside.left() + x, lInside.top() + y, 5, 7).intersected(lInside), lCell);
        }
      }
      break;
    case PIXEL_TYPE_RGB:
      // The hues from red over green and blue back toward red.
      for (int x = 0; x < lInside.width(); ++x) {
        // The hue goes from 0 to 29 * 330 / 30 = 319 degrees. It stays below 360, which is beyond
        // the hues QColor::fromHsv accepts.
        lPainter.fillRect(QRect(lInside.left() + x, lInside.top(), 1, lInside.height()),
                          QColor::fromHsv(x * 330 / lInside.width(), 255, 230));
      }
      break;
    case PIXEL_TYPE_YUV: {
      // Colour bars at three quarters of full level.
      const QColor kBars[] = {QColor(191, 191, 191), QColor(191, 191, 0), QColor(0, 191, 191),
                              QColor(0, 191, 0),     QColor(191, 0, 191), QColor(191, 0, 0),
                              QColor(0, 0, 191)};
      const int lCount = int(std::size(kBars));
      for (int i = 0; i < lCount; ++i) {
        // Both edges come from the same formula, so each bar starts where the previous one ends.
        // The offsets are 0, 4, 8, 12, 17, 21, 25 and 30: the 30 pixels do not divide by seven,
        // and the remainder is spread over the bars without a gap.
        const int lLeft = lInside.left() + i * lInside.width() / lCount;
        const int lRight = lInside.left() + (i + 1) * lInside.width() / lCount;
        lPainter.fillRect(QRect(lLeft, lInside.top(), lRight - lLeft, lInside.height()), kBars[i]);
      }
      break;
    }
    default:
      return QImage();
  }
  return lImage;
}

// Draws one 2 by 2 tile with cells of 7 pixels inside the one-pixel frame, so the picture is 16 by
// 16. Cell 2, for example, is column 0 of row 1 and starts at (1, 8).
QImage DrawBayerPicture(int aIndex) {
  constexpr int kCell = 7;
  QImage lImage = BlankPicture(2 * kCell + 2, 2 * kCell + 2);
  QPainter lPainter(&lImage);
  const QColor* lTile = BayerTile(aIndex);
  for (int i = 0; i < 4; ++i)
    lPainter.fillRect(QRect(1 + (i % 2) * kCell, 1 + (i / 2) * kCell, kCell, kCell), lTile[i]);
  return lImage;
}

// List index 3 becomes tap layout 5. The upper limit of 5 is the last index of kDualOutputs and
// must grow with that table.
QImage DrawDualOutputPicture(int aIndex) {
  // The list's entries are the two-tap entries of the tap layout list, from its third on.
  return DrawTapPicture(std::clamp(aIndex, 0, 5) + 2);
}

std::span<const ControlSpec> QvPixelTypePageLogic::GetControlTable() { return kPixelTypePageControls; }

// Decides both whether the Normalized box is enabled and whether its check counts when matching
// types are searched, so the two cannot disagree. Depths such as 8, 16, 24 and 32 have no
// normalized form here.
bool QvPixelTypePageLogic::IsNormalizedPossible(unsigned aDepth) {
  return aDepth == 10 || aDepth == 12 || aDepth == 14 || aDepth == 20;
}

// A depth of 24 can be packed in any color space; 10, 12 and 20 only for grayscale or Bayer, so
// plain RGB at 12 bits gives false. Bayer is tested by its flag because its key is built on RGB,
// not on grayscale.
bool QvPixelTypePageLogic::IsPackedPossible(int64_t aKey, unsigned aDepth) {
  if (aDepth == 24) return true;
  const bool lGrayOrBayer =
      (aKey & PIXEL_TYPE_COLORSPACE_MASK) == PIXEL_TYPE_GRAYSCALE || (aKey & kBayer) != 0;
  return lGrayOrBayer && (aDepth == 10 || aDepth == 12 || aDepth == 20);
}

// Picks the help text and the number of the diagram that DrawPixelDiagram is asked for. It does
// not check whether the flags suit the depth: a flag without a branch of its own is ignored, so 14
// bits with Packed gets the plain 14-bit text. Depths without a case get the 8-bit description.
QvPixelTypePageLogic::FormatDescription QvPixelTypePageLogic::DescribeFormat(unsigned aDepth,
                                                                             bool aNormalized, bool aPacked) {
  switch (aDepth) {
    case 10:
      // Normalized is tested before Packed, here and for the other depths, so it wins if both are
      // given.
      if (aNormalized) return {144, QV_MOST(10)};
      if (aPacked) return {145, QV_PAIR("0x3FF", "6")};
      return {143, QV_LEAST(10)};
    case 12:
      if (aNormalized) return {147, QV_MOST(12)};
      if (aPacked) return {148, QV_PAIR("0xFFF", "4")};
      return {146, QV_LEAST(12)};
    case 14:
      if (aNormalized) return {150, QV_MOST(14)};
      return {149, QV_LEAST(14)};
    case 16:
      return {
          151,
          "Each pixel is stored on each 16-bit word of the image buffer.\n\nThe 16-bit word is arranged in "
          "memory as LITTLE-ENDIAN."};
    case 20:
      if (aNormalized) return {155, "TODO"};
      if (aPacked) return {156, "TODO"};
      return {152, "TODO"};
    case 24:
      if (aPacked)
        return {171,
                "Each pixel in stored on each triplet of 8-bits bytes of the image buffer:\n\n\tByte 0: Red "
                "Channel\n\tByte 1: Green Channel\n\tByte 2: Blue Channel"};
      return {
          153,
          "Each pixel in stored on each quartet of 8-bits bytes of the image buffer:\n\n\tByte 0: Red "
          "Channel\n\tByte 1: Green Channel\n\tByte 2: Blue Channel\n\tByte 3: Unused Channel\n\nIn order "
          "to avoid having an unused fourth per pixel, it is strongly recommended that the PACKED flag be "
          "used."};
    case 32:
      return {154,
              "Each pixel in stored on each quartet of 8-bits bytes of the image buffer:\n\n\tByte 0: Red "
              "Channel\n\tByte 1: Green Channel\n\tByte 2: Blue Channel\n\tByte 3: Extra Channel"};
    default:
      return {142, "Each pixel is stored on each 8-bit byte of the image buffer."};
  }
}

// Null means that the arrangements hold no entry for this color space. The pointer leads into
// mFields and is valid only as long as that map entry exists.
const QvCameraLimits::PixelTypeArrangement* QvPixelTypePageLogic::Arrangement(int64_t aKey) const {
  const auto lFound = mFields.mArrangements.find(aKey);
  return lFound == mFields.mArrangements.end() ? nullptr : &lFound->second;
}

// Goes through mColorKeys because the list leaves out color spaces without an arrangement, so its
// index is not an index into kColorSpaces. No selection gives 0.
int64_t QvPixelTypePageLogic::SelectedKey(const qvp::ui::Controls& aControls) const {
  const int lSelection = aControls.GetCurSel(IDC_COLOR_SPACE);
  if (lSelection < 0 || size_t(lSelection) >= mColorKeys.size()) return 0;
  return mColorKeys[size_t(lSelection)];
}

// Gives 0 both when nothing is selected and when the "no match" entry is, so callers need only one
// test.
int64_t QvPixelTypePageLogic::GetSelectedMatch(const qvp::ui::Controls& aControls) const {
  const auto lFound = mMatchingPixelTypeIDs.find(aControls.GetCurSel(IDC_MATCHING));
  return lFound == mMatchingPixelTypeIDs.end() ? 0 : lFound->second;
}

// Loads the stored settings, fills the fixed lists, derives color space and depth from the stored
// type, and leaves the dependent lists and boxes to RefreshPixelTypeControls.
void QvPixelTypePageLogic::InitDialog(qvp::ui::Controls& aControls) {
  Exchange(aControls, false);
  for (const DualOutput& lDual : kDualOutputs) aControls.AddString(IDC_DUAL_OUTPUT, lDual.mText);
  for (const char* lText : kBayerTexts) aControls.AddString(IDC_BAYER, lText);
  // Exchange made this selection before the entries above were added, so it is made again now that
  // they exist.
  aControls.SetCurSel(IDC_BAYER, mFields.mBayerIndex);
  // A reference on purpose: adding the Bayer flag below changes the stored type itself, which the
  // later refreshes test to enable the Bayer controls.
  int64_t& lType = mFields.mPixelTypeID;
  // An unregistered type has no parts to show: the matching list says so (no assertion).
  if (QvPixelTypeFactory::HasPixelType(lType & ~kBayer)) {
    const QvPixelType& lPixel = QvPixelTypeFactory::GetPixelType(lType & ~kBayer);
    if (lPixel.IsBayerPattern()) lType |= kBayer;
    mBitDepth = lPixel.GetPixelBitSize();
  }
  aControls.ResetContent(IDC_COLOR_SPACE);
  mColorKeys.clear();
  int lSelect = -1;
  for (const ColorSpace& lSpace : kColorSpaces) {
    // Color spaces without an arrangement are left out. The key is pushed right after its item is
    // added, which keeps mColorKeys in step with the list.
    if (Arrangement(lSpace.mKey) == nullptr) continue;
    const int lIndex = aControls.AddItem(IDC_COLOR_SPACE, lSpace.mText, 0), lSelect0 = lSelect;
    mColorKeys.push_back(lSpace.mKey);
    // Keeps the first match only, which is what lets Bayer RGB win over RGB for a Bayer type.
    if (lSelect0 < 0 && (lType & lSpace.mKey) == lSpace.mKey) lSelect = lIndex;
  }
  aControls.SetCurSel(IDC_COLOR_SPACE, lSelect);
  // Until this point OnPixelTypeSettingChanged returns at once, so notifications raised while the
  // lists are being filled cannot overwrite the stored type.
  mInitialized = true;
  // The flags and the depth come from the stored type this time; after a user's change they are
  // taken from the controls.
  RefreshPixelTypeControls(aControls, lType, mFields.mTapQuantity, true, true);
}

// Covers the Bayer choice and the three options at the bottom of the page. The pixel type itself
// is not stored here; PrepareApply does that.
bool QvPixelTypePageLogic::Exchange(qvp::ui::Controls& aControls, bool aSave) {
  qvp::ui::DataExchange lExchange(aControls, aSave);
  if (aSave) {
    mFields.mBayerIndex = aControls.GetCurSel(IDC_BAYER);
  } else {
    aControls.SetCurSel(IDC_BAYER, mFields.mBayerIndex);
  }
  bool lAdjust = mFields.mAdjustBayer != 0, lInterpolate = mFields.mInterpolate != 0,
       lInvert = mFields.mInvertFields != 0;
  lExchange.Check(IDC_ADJUST_BAYER, lAdjust);
  lExchange.Check(IDC_INTERPOLATE, lInterpolate);
  lExchange.Check(IDC_INVERT_FIELDS, lInvert);
  mFields.mAdjustBayer = lAdjust ? 1 : 0;
  mFields.mInterpolate = lInterpolate ? 1 : 0;
  mFields.mInvertFields = lInvert ? 1 : 0;
  // A matching type is demanded only while PrepareApply has mValidating set; any other save passes
  // without one.
  if (aSave && mValidating && (aControls.GetCurSel(IDC_MATCHING) < 0 || GetSelectedMatch(aControls) == 0)) {
    qvp::ui::MessageBox(nullptr, "You must select an existing pixel type!", "Error", qvp::ui::BoxButtons::kOk,
                        qvp::ui::BoxIcon::kWarning);
    aControls.SetFocus(IDC_MATCHING);
    return false;
  }
  return !lExchange.Failed();
}

// The validation flag is on only for this one Exchange and is reset on success and failure alike.
bool QvPixelTypePageLogic::PrepareApply(qvp::ui::Controls& aControls) {
  mValidating = true;
  const bool lOk = Exchange(aControls, true);
  // Read only after Exchange has made sure that a real match is selected. The Bayer flag is taken
  // off because the factory's type IDs are looked up without it.
  if (lOk) mFields.mPixelTypeID = GetSelectedMatch(aControls) & ~kBayer;
  mValidating = false;
  return lOk;
}

// Rebuilds the matching list from the current depth, color space, flags and layout, and selects
// the stored type if it is among the results. Returns the selected type, with the Bayer flag when
// a Bayer color space is chosen, or 0 if nothing matches.
int64_t QvPixelTypePageLogic::FindMatchingPixelTypes(qvp::ui::Controls& aControls) {
  // The layout counts only with two taps; with any other number the choice left in the disabled
  // list is ignored.
  const int64_t lLayout =
      mFields.mTapQuantity == 2 && aControls.GetCurSel(IDC_DUAL_OUTPUT) >= 0
          ? kDualOutputs[size_t(aControls.GetCurSel(IDC_DUAL_OUTPUT)) % std::size(kDualOutputs)].mLayout
          : 0;
  const int64_t lKey = SelectedKey(aControls);
  const bool lBayer = (lKey & kBayer) != 0;
  const int64_t lSpace = lKey & ~kBayer;
  // The check alone is not enough: after a change from 12 to 8 bits the box may still be checked,
  // and the search would then ask for a normalized 8-bit type.
  const bool lNormalized = aControls.GetCheck(IDC_NORMALIZED) && IsNormalizedPossible(mBitDepth);
  const bool lPacked = aControls.GetCheck(IDC_PACKED) && IsPackedPossible(lKey, mBitDepth);
  const bool lInterlaced = aControls.GetCheck(IDC_INTERLACED);
  aControls.ResetContent(IDC_MATCHING);
  // The map is keyed by list index, so it must be emptied together with the list.
  mMatchingPixelTypeIDs.clear();
  int lSelect = -1;
  // Must get the same criteria as CreatePixelType below, because i counts through the types that
  // fit exactly these criteria.
  const uint32_t lCount = QvPixelTypeFactory::CountPixelTypes(mBitDepth, lSpace, lNormalized, lPacked,
                                                              lInterlaced, false, lLayout, lBayer);
  for (uint32_t i = 0; i < lCount; ++i) {
    // Each candidate is created only to read its ID; the unique_ptr deletes it at the end of the
    // pass, also when the loop continues early.
    const std::unique_ptr<QvPixelType> lType(QvPixelTypeFactory::CreatePixelType(
        mBitDepth, lSpace, lNormalized, lPacked, lInterlaced, false, lLayout, lBayer, i));
    if (lType == nullptr) continue;
    const int64_t lID = lType->GetTypeID();
    // Without a camera there is no such filter, and every type found is listed.
    if (mCamera != nullptr && !mCamera->SupportsPixelType(lID, mFields.mTapQuantity)) continue;
    const int lIndex = aControls.AddItem(IDC_MATCHING, QvPixelTypeFactory::GetPixelTypeName(lID), 0);
    mMatchingPixelTypeIDs[lIndex] = lID;
    // The stored type may carry the Bayer flag, which the IDs from the factory are compared
    // without.
    if (lID == (mFields.mPixelTypeID & ~kBayer)) lSelect = lIndex;
  }
  if (mMatchingPixelTypeIDs.empty()) {
    // The text goes in as an ordinary entry with type 0. GetSelectedMatch then returns 0, and
    // Exchange refuses to apply the page.
    mMatchingPixelTypeIDs[aControls.AddItem(IDC_MATCHING, kNoMatch, 0)] = 0;
    aControls.SetCurSel(IDC_MATCHING, 0);
    aControls.Enable(IDC_MATCHING, false);
    return 0;
  }
  // If the stored type is no longer among the matches, the first one is taken.
  aControls.SetCurSel(IDC_MATCHING, lSelect < 0 ? 0 : lSelect);
  aControls.Enable(IDC_MATCHING, true);
  const int64_t lSelected = GetSelectedMatch(aControls);
  // The flag is put back so that mPixelTypeID still tells Bayer from RGB once the caller stores
  // it.
  return lBayer ? lSelected | kBayer : lSelected;
}

// Brings the whole page in line with a type and tap quantity: first the depth and tap lists, then
// the flags, then what is enabled, and last the matching list and the ID text. aLoadFlags sets the
// boxes from the type instead of leaving the user's choice, and aDepthFromID uses mBitDepth and
// the type's color space instead of the controls.
void QvPixelTypePageLogic::RefreshPixelTypeControls(qvp::ui::Controls& aControls, int64_t aPixelTypeID,
                                                    unsigned aTaps, bool aLoadFlags, bool aDepthFromID) {
  int64_t lKey = aPixelTypeID & PIXEL_TYPE_COLORSPACE_MASK;
  if ((aPixelTypeID & kBayer) != 0) lKey |= kBayer;
  // After a user's change the selected color space goes before the type's. The stored type can lag
  // behind it, since it is kept when the new choice has no match.
  if (SelectedKey(aControls) != 0 && !aDepthFromID) lKey = SelectedKey(aControls);
  const QvCameraLimits::PixelTypeArrangement* lEntry = Arrangement(lKey);
  unsigned lDepth = aDepthFromID ? mBitDepth : ParseUnsigned(aControls.GetText(IDC_DEPTH));
  // Off while a change of the depth list itself is handled, so that the list the user is working
  // with is not emptied and refilled.
  if (mArrangeDepths) {
    aControls.ResetContent(IDC_DEPTH);
    int lSelect = 0;
    if (lEntry != nullptr) {
      for (const auto& [lEntryDepth, lTaps] : lEntry->mTaps) {
        const int lIndex = aControls.AddItem(IDC_DEPTH, std::to_string(lEntryDepth) + " bits", lEntryDepth);
        if (lEntryDepth == lDepth) lSelect = lIndex;
      }
    }
    // Falls back to the first entry when the wanted depth is not offered, and to no selection when
    // the list is empty.
    aControls.SetCurSel(IDC_DEPTH, aControls.GetItemCount(IDC_DEPTH) > 0 ? lSelect : -1);
  }
  if (mArrangeTaps) {
    aControls.ResetContent(IDC_TAPS);
    int lSelect = 0;
    if (lEntry != nullptr) {
      // The tap quantities depend on the depth as well as on the color space; a depth that is not
      // offered leaves the list empty.
      const auto lFound = lEntry->mTaps.find(static_cast<unsigned short>(lDepth));
      if (lFound != lEntry->mTaps.end()) {
        for (const unsigned char lTap : lFound->second) {
          const int lIndex = aControls.AddItem(IDC_TAPS, std::to_string(lTap), lTap);
          if (lTap == aTaps) lSelect = lIndex;
        }
      }
    }
    aControls.SetCurSel(IDC_TAPS, aControls.GetItemCount(IDC_TAPS) > 0 ? lSelect : -1);
  }
  if (aLoadFlags) {
    aControls.SetCheck(IDC_INTERLACED, (aPixelTypeID & PIXEL_TYPE_INTERLACED) != 0);
    const bool lNormalized = (aPixelTypeID & PIXEL_TYPE_NORMALIZED) != 0;
    aControls.SetCheck(IDC_NORMALIZED, lNormalized);
    // The two flags exclude each other, and Normalized wins if the type carries both.
    aControls.SetCheck(IDC_PACKED, (aPixelTypeID & PIXEL_TYPE_PACKED) != 0 && !lNormalized);
    int lDual = 0;
    for (size_t i = 1; i < std::size(kDualOutputs); ++i)
      if ((aPixelTypeID & kDualOutputs[i].mLayout) != 0) lDual = int(i);
    aControls.SetCurSel(IDC_DUAL_OUTPUT, lDual);
  }
  const int64_t lTypeKey = mFields.mPixelTypeID;
  // Each of the two boxes is enabled only while the other is unchecked, so the user has to clear
  // one before choosing the other.
  aControls.Enable(IDC_PACKED, !aControls.GetCheck(IDC_NORMALIZED) && IsPackedPossible(lTypeKey, mBitDepth));
  aControls.Enable(IDC_NORMALIZED, !aControls.GetCheck(IDC_PACKED) && IsNormalizedPossible(mBitDepth));
  const bool lBayer = (mFields.mPixelTypeID & kBayer) != 0;
  for (const int lId : {IDC_BAYER, IDC_ADJUST_BAYER, IDC_BAYER_LABEL, IDC_INTERPOLATE})
    aControls.Enable(lId, lBayer);
  // Inverting the fields has a meaning only for interlaced data, so the box follows the Interlaced
  // check.
  aControls.Enable(IDC_INVERT_FIELDS,
                   aControls.GetCheck(IDC_INTERLACED) && aControls.IsEnabled(IDC_INTERLACED));
  aControls.Enable(IDC_DUAL_OUTPUT, mFields.mTapQuantity == 2);
  // Must follow the steps above, because it reads the flag boxes and the dual output list that
  // they may have set.
  FindMatchingPixelTypes(aControls);
  char lText[64];
  // Writes 16 uppercase hexadecimal digits with leading zeros, so 0x1A2 appears as
  // 00000000000001A2h. The text takes 41 characters with its terminator, which fits the buffer.
  std::snprintf(lText, sizeof(lText), "Current Pixel Type ID: %016" PRIX64 "h",
                uint64_t(GetSelectedMatch(aControls)));
  aControls.SetText(IDC_TYPE_ID, lText);
}

// Takes tap quantity and depth from the lists, moves them to values that the chosen color space
// offers, searches for a match and then refreshes the page from the result.
void QvPixelTypePageLogic::OnPixelTypeSettingChanged(qvp::ui::Controls& aControls) {
  if (!mInitialized) return;
  mModified = true;
  const int lTaps = aControls.GetCurSel(IDC_TAPS), lDepths = aControls.GetCurSel(IDC_DEPTH);
  // The number comes from the item's data, not from its text or index. An empty selection leaves
  // the previous value in place.
  if (lTaps >= 0) mFields.mTapQuantity = uint8_t(aControls.GetItemData(IDC_TAPS, lTaps));
  if (lDepths >= 0) mBitDepth = unsigned(aControls.GetItemData(IDC_DEPTH, lDepths));
  if (const QvCameraLimits::PixelTypeArrangement* lEntry = Arrangement(SelectedKey(aControls));
      lEntry != nullptr && !lEntry->mTaps.empty()) {
    auto lDepth = lEntry->mTaps.find(static_cast<unsigned short>(mBitDepth));
    // A new color space may not offer the current depth. If it lists only 24 and 32 bits and the
    // depth was 8, the first listed depth is taken. The tap quantity is then checked against that
    // depth, so the depth must be settled first.
    if (lDepth == lEntry->mTaps.end()) {
      lDepth = lEntry->mTaps.begin();
      mBitDepth = lDepth->first;
    }
    const auto& lTapList = lDepth->second;
    if (!lTapList.empty() &&
        std::find(lTapList.begin(), lTapList.end(), mFields.mTapQuantity) == lTapList.end())
      mFields.mTapQuantity = lTapList.front();
  }
  const int64_t lFound = FindMatchingPixelTypes(aControls);
  // Without a match the last valid type stays stored, while the list shows that nothing fits.
  if (lFound != 0) mFields.mPixelTypeID = lFound;
  // The flag boxes are left as the user set them. The refresh runs the search a second time, now
  // with the lists rebuilt.
  RefreshPixelTypeControls(aControls, mFields.mPixelTypeID, mFields.mTapQuantity, false, false);
  const int64_t lPlain = mFields.mPixelTypeID & ~kBayer;
  // HasPixelType is asked first because GetPixelType is meant for registered types only, as in
  // InitDialog.
  if (mWarning24Pending && QvPixelTypeFactory::HasPixelType(lPlain)) {
    const QvPixelType& lType = QvPixelTypeFactory::GetPixelType(lPlain);
    if (lType.GetPixelBitSize() == 24 && (lPlain & PIXEL_TYPE_PACKED) == 0 &&
        IsPackedPossible(mFields.mPixelTypeID, 24)) {
      // Cleared before the box opens, so that a change handled while it is up does not show it a
      // second time.
      mWarning24Pending = false;
      qvp::ui::MessageBox(nullptr, kWarning24);
    }
  }
}

// Sends the Bayer settings to the camera at once, without waiting for Apply, and then handles the
// command like any other change.
void QvPixelTypePageLogic::OnBayerSettingChanged(qvp::ui::Controls& aControls) {
  uint32_t lFlag =
      QvBayerFlagFromIndex(aControls.GetCurSel(IDC_BAYER) < 0 ? 0 : aControls.GetCurSel(IDC_BAYER));
  // The interpolation choice travels in the same flag word as the pattern, so both are always sent
  // together.
  if (aControls.GetCheck(IDC_INTERPOLATE)) lFlag |= QvPixelConverter::FLAG_BAYER_INTERPOLATE;
  if (mCamera != nullptr) mCamera->SetBayerFlag(lFlag, aControls.GetCheck(IDC_ADJUST_BAYER));
  OnPixelTypeSettingChanged(aControls);
}

void QvPixelTypePageLogic::OnCommand(qvp::ui::Controls& aControls, int aId) {
  switch (aId) {
    case IDC_COLOR_SPACE:
    case IDC_DUAL_OUTPUT:
    case IDC_NORMALIZED:
    case IDC_PACKED:
    case IDC_INTERLACED:
      OnPixelTypeSettingChanged(aControls);
      break;
    case IDC_DEPTH:
      // Keeps the refresh from rebuilding the depth list during its own change; the flag is set
      // again for later changes. The tap list below is handled the same way.
      mArrangeDepths = false;
      OnPixelTypeSettingChanged(aControls);
      mArrangeDepths = true;
      break;
    case IDC_TAPS:
      mArrangeTaps = false;
      OnPixelTypeSettingChanged(aControls);
      mArrangeTaps = true;
      break;
    // Only the shown ID is updated. A full refresh would rebuild this list and select the stored
    // type again, losing the user's choice, which PrepareApply reads from the list later.
    case IDC_MATCHING: {
      char lText[64];
      std::snprintf(lText, sizeof(lText), "Current Pixel Type ID: %016" PRIX64 "h",
                    uint64_t(GetSelectedMatch(aControls)));
      aControls.SetText(IDC_TYPE_ID, lText);
      mModified = true;
      break;
    }
    case IDC_BAYER:
    case IDC_ADJUST_BAYER:
    case IDC_INTERPOLATE:
      OnBayerSettingChanged(aControls);
      break;
    case IDC_INVERT_FIELDS:
      // Takes effect on the camera immediately, like the Bayer settings.
      if (mCamera != nullptr) mCamera->SetInterlacedInversion(aControls.GetCheck(IDC_INVERT_FIELDS));
      OnPixelTypeSettingChanged(aControls);
      break;
    default:
      break;
  }
}

QvPixelTypePage::QvPixelTypePage(QvCameraInterface* aCamera,
                                 std::function<QvResult(qvp::ui::PropertyPage*)> aApply)
    : qvp::ui::PropertyPage("Pixel Type", QvPixelTypePageLogic::GetControlTable()),
      mApply(std::move(aApply)),
      mLogic(aCamera) {}

bool QvPixelTypePage::OnInitDialog() {
  qvp::ui::PropertyPage::OnInitDialog();
  // Must run before DecorateLists, which attaches its pictures to entries that already exist.
  mLogic.InitDialog(GetControls());
  DecorateLists();
  return true;
}

// Pictures are set once per entry. That is enough because these three lists are not refilled after
// InitDialog, unlike the depth, tap and matching lists.
void QvPixelTypePage::DecorateLists() {
  const auto lDecorate = [this](int aId, const std::function<QImage(int)>& aPicture) {
    auto* lList = qobject_cast<QComboBox*>(qvp::ui::FindControl(GetWidget(), aId));
    if (lList == nullptr) return;
    lList->setItemDelegate(new PictureListDelegate(lList));
    for (int i = 0; i < lList->count(); ++i)
      lList->setItemData(i, CreateBitmapMask(aPicture(i)), kPictureRole);
  };
  // Looks the picture up by key, since the list may leave out color spaces and its index alone
  // does not tell which one is meant.
  lDecorate(IDC_COLOR_SPACE, [this](int aIndex) {
    const auto& lKeys = mLogic.mColorKeys;
    return size_t(aIndex) < lKeys.size() ? DrawColorSpacePicture(lKeys[size_t(aIndex)]) : QImage();
  });
  lDecorate(IDC_BAYER, DrawBayerPicture);
  lDecorate(IDC_DUAL_OUTPUT, DrawDualOutputPicture);
}

// Follows the same order as the image page: validate and save, run the callback, then clear both
// modified marks. A failure in either of the first two steps leaves the marks set.
bool QvPixelTypePage::OnApply() {
  if (!HasWindow()) return true;
  if (!mLogic.PrepareApply(GetControls())) return false;
  if (mApply && mApply(this) != QV_RESULT_OK) return false;
  SetModified(false);
  mLogic.mModified = false;
  return true;
}

// The two buttons open dialogs and return without marking the page as modified; other ids go to
// the logic.
void QvPixelTypePage::OnCommand(int aId) {
  if (!HasWindow()) return;
  qvp::ui::Controls& lControls = GetControls();
  if (aId == IDC_CONVERTERS) {
    // This is 0 when no pixel type matches the current choices.
    const int64_t lID = mLogic.GetSelectedMatch(lControls);
    CPixelConverterDlg lDialog(GetWidget(), lID);
    lDialog.DoModal();
    return;
  }
  if (aId == IDC_FORMAT_INFO) {
    // Describes the current choice of depth and boxes rather than the selected type, so it also
    // works when nothing matches.
    const auto lDescription = QvPixelTypePageLogic::DescribeFormat(
        mLogic.mBitDepth, lControls.GetCheck(IDC_NORMALIZED), lControls.GetCheck(IDC_PACKED));
    const QImage lDiagram = DrawPixelDiagram(lDescription.mBitmap);
    // Stays empty if the button is not found. Otherwise it holds the button's rectangle in screen
    // coordinates, so the dialog can be placed relative to it.
    QRect lAnchor;
    if (QWidget* lButton = qvp::ui::FindControl(GetWidget(), IDC_FORMAT_INFO))
      lAnchor = QRect(lButton->mapToGlobal(QPoint(0, 0)), lButton->size());
    // The dialog gets a pointer to the local diagram, which must live until DoModal returns.
    PixelInformationDialog lDialog(lDescription.mText, &lDiagram, lAnchor, GetWidget());
    lDialog.DoModal();
    return;
  }
  mLogic.OnCommand(lControls, aId);
  // The logic decides what counts as a change. Its flag stays set until OnApply clears it.
  if (mLogic.mModified) SetModified(true);
}
