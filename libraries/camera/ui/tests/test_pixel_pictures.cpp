// The pictures of the pixel type page's lists, drawn in code, and the lists that draw them beside
// their texts; pixels checked offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QComboBox>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <memory>
#include <tuple>

#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/property_sheet.h>

#include "QvPixelTypeID.h"
#include "QvPixelTypePage.h"
#include "TapReconstructionPage.h"

namespace {

using namespace pixel_type_page;

constexpr int64_t kBayerKey = QvCameraLimits::BAYER_KEY;
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kR = qRgb(220, 0, 0), kG = qRgb(0, 180, 0), kB = qRgb(0, 0, 220);

// Every pixel of the frame is the white ground, and no pixel inside is: the mask takes out exactly the
// ground.
void ExpectGroundOnlyOnTheFrame(const QImage& aPicture) {
  for (int y = 0; y < aPicture.height(); ++y) {
    for (int x = 0; x < aPicture.width(); ++x) {
      const bool lFrame = x == 0 || y == 0 || x == aPicture.width() - 1 || y == aPicture.height() - 1;
      ASSERT_EQ(lFrame, aPicture.pixel(x, y) == kWhite) << x << "," << y;
    }
  }
  const QImage lMasked = CreateBitmapMask(aPicture);
  EXPECT_EQ(0, qAlpha(lMasked.pixel(0, 0)));
  EXPECT_EQ(255, qAlpha(lMasked.pixel(aPicture.width() / 2, aPicture.height() / 2)));
}

}  // namespace

TEST(PixelTypePictures, BayerTilesInPatternOrder) {
  struct Case {
    int mIndex;
    QRgb mTopLeft, mTopRight, mBottomLeft, mBottomRight;
  };
  const Case kCases[] = {
      {.mIndex = 0, .mTopLeft = kG, .mTopRight = kR, .mBottomLeft = kB, .mBottomRight = kG},  // GRBG
      {.mIndex = 1, .mTopLeft = kG, .mTopRight = kB, .mBottomLeft = kR, .mBottomRight = kG},  // GBRG
      {.mIndex = 2, .mTopLeft = kR, .mTopRight = kG, .mBottomLeft = kG, .mBottomRight = kB},  // RGGB
      {.mIndex = 3, .mTopLeft = kB, .mTopRight = kG, .mBottomLeft = kG, .mBottomRight = kR},  // BGGR
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mIndex);
    const QImage lPicture = DrawBayerPicture(c.mIndex);
    ASSERT_EQ(QSize(16, 16), lPicture.size());
    EXPECT_EQ(c.mTopLeft, lPicture.pixel(4, 4));
    EXPECT_EQ(c.mTopRight, lPicture.pixel(11, 4));
    EXPECT_EQ(c.mBottomLeft, lPicture.pixel(4, 11));
    EXPECT_EQ(c.mBottomRight, lPicture.pixel(11, 11));
    ExpectGroundOnlyOnTheFrame(lPicture);
  }
}

TEST(PixelTypePictures, ColourSpaces) {
  const QImage lGrey = DrawColorSpacePicture(PIXEL_TYPE_GRAYSCALE);
  const QImage lBayer = DrawColorSpacePicture(PIXEL_TYPE_RGB | kBayerKey);
  const QImage lRGB = DrawColorSpacePicture(PIXEL_TYPE_RGB);
  const QImage lYUV = DrawColorSpacePicture(PIXEL_TYPE_YUV);
  for (const QImage* lPicture : {&lGrey, &lBayer, &lRGB, &lYUV}) {
    ASSERT_EQ(QSize(32, 16), lPicture->size());
    ExpectGroundOnlyOnTheFrame(*lPicture);
  }
  EXPECT_TRUE(DrawColorSpacePicture(0x30000).isNull());

  // The ramp: grey, from black to light grey, never darker to the right.
  const int lMiddle = 8;
  int lPrevious = -1;
  for (int x = 1; x < 31; ++x) {
    const QRgb lPixel = lGrey.pixel(x, lMiddle);
    ASSERT_TRUE(qRed(lPixel) == qGreen(lPixel) && qGreen(lPixel) == qBlue(lPixel)) << x;
    EXPECT_GE(qRed(lPixel), lPrevious) << x;
    lPrevious = qRed(lPixel);
  }
  EXPECT_EQ(0, qRed(lGrey.pixel(1, lMiddle)));
  EXPECT_EQ(240, qRed(lGrey.pixel(30, lMiddle)));

  // The mosaic: the three filter colours, green twice as often as the others in each 2 x 2 block.
  EXPECT_EQ(kR, lBayer.pixel(2, 2));
  EXPECT_EQ(kG, lBayer.pixel(7, 2));
  EXPECT_EQ(kG, lBayer.pixel(2, 9));
  EXPECT_EQ(kB, lBayer.pixel(7, 9));

  // The spectrum: red at the left, the hue growing to the right.
  EXPECT_EQ(0, QColor(lRGB.pixel(1, lMiddle)).hsvHue());
  int lHue = -1;
  for (int x = 1; x < 31; ++x) {
    const QColor lPixel(lRGB.pixel(x, lMiddle));
    EXPECT_GT(lPixel.hsvHue(), lHue) << x;
    EXPECT_EQ(255, lPixel.hsvSaturation()) << x;
    lHue = lPixel.hsvHue();
  }

  // The bars: seven of them, each of one colour.
  std::vector<QRgb> lBars;
  for (int x = 1; x < 31; ++x) {
    if (lBars.empty() || lBars.back() != lYUV.pixel(x, lMiddle)) lBars.push_back(lYUV.pixel(x, lMiddle));
  }
  EXPECT_EQ((std::vector<QRgb>{qRgb(191, 191, 191), qRgb(191, 191, 0), qRgb(0, 191, 191), qRgb(0, 191, 0),
                               qRgb(191, 0, 191), qRgb(191, 0, 0), qRgb(0, 0, 191)}),
            lBars);
}

TEST(PixelTypePictures, DualOutputsAreTheTwoTapLayouts) {
  for (int i = 0; i < 6; ++i) EXPECT_EQ(DrawTapPicture(i + 2), DrawDualOutputPicture(i)) << i;
}

// The page's three picture lists offscreen: each item holds its masked picture, drawn at (2, 2) of the
// item with the text to its right; the closed box shows no picture.
TEST(PixelTypePagePictures, ListsDrawTheirPicturesBesideTheText) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  QvCameraLimits lLimits;
  lLimits.ClearPixelTypes();
  for (const auto& [lSpace, lBits, lTaps, lBayer] :
       std::initializer_list<std::tuple<int64_t, uint32_t, unsigned char, bool>>{
           {PIXEL_TYPE_GRAYSCALE, 8, 1, false},
           {PIXEL_TYPE_RGB, 8, 1, true},
           {PIXEL_TYPE_RGB, 24, 1, false},
           {PIXEL_TYPE_YUV, 16, 1, false}})
    lLimits.AddPixelTypeInfo(lSpace, lBits, lTaps, lBayer);
  auto lPage = std::make_unique<QvPixelTypePage>(nullptr, nullptr);
  lPage->GetLogic().mFields.mPixelTypeID = BAYER_RGB_8;
  lPage->GetLogic().mFields.mArrangements = *lLimits.mPixelTypes;
  qvp::ui::PropertySheet lSheet("Pixel");
  lSheet.AddPage(lPage.get());

  struct List {
    int mId;
    std::vector<QImage> mPictures;
  };
  const List kLists[] = {
      {.mId = IDC_COLOR_SPACE,
       .mPictures = {DrawColorSpacePicture(PIXEL_TYPE_GRAYSCALE),
                     DrawColorSpacePicture(PIXEL_TYPE_RGB | kBayerKey), DrawColorSpacePicture(PIXEL_TYPE_RGB),
                     DrawColorSpacePicture(PIXEL_TYPE_YUV)}},
      {.mId = IDC_BAYER,
       .mPictures = {DrawBayerPicture(0), DrawBayerPicture(1), DrawBayerPicture(2), DrawBayerPicture(3)}},
      {.mId = IDC_DUAL_OUTPUT,
       .mPictures = {DrawDualOutputPicture(0), DrawDualOutputPicture(1), DrawDualOutputPicture(2),
                     DrawDualOutputPicture(3), DrawDualOutputPicture(4), DrawDualOutputPicture(5)}},
  };
  QTimer::singleShot(0, [&] {
    for (const List& lList : kLists) {
      SCOPED_TRACE(lList.mId);
      auto* lBox = qobject_cast<QComboBox*>(qvp::ui::FindControl(lPage->GetWidget(), lList.mId));
      ASSERT_NE(nullptr, lBox);
      ASSERT_EQ(int(lList.mPictures.size()), lBox->count());
      QAbstractItemDelegate* lDelegate = lBox->itemDelegate();
      for (int i = 0; i < lBox->count(); ++i) {
        SCOPED_TRACE(i);
        const QImage& lPicture = lList.mPictures[size_t(i)];
        EXPECT_EQ(CreateBitmapMask(lPicture), lBox->itemData(i, kPictureRole).value<QImage>());
        EXPECT_TRUE(lBox->itemIcon(i).isNull());
        QStyleOptionViewItem lOption;
        lOption.rect = QRect(0, 0, 240, lPicture.height() + 8);
        lOption.palette = lBox->palette();
        lOption.state = QStyle::State_Enabled;
        const QModelIndex lIndex = lBox->model()->index(i, 0);
        EXPECT_EQ(lPicture.height() + 8, lDelegate->sizeHint(lOption, lIndex).height());
        QImage lCanvas(lOption.rect.size(), QImage::Format_RGB32);
        lCanvas.fill(Qt::black);
        {
          QPainter lPainter(&lCanvas);
          lDelegate->paint(&lPainter, lOption, lIndex);
        }
        const QRgb lBase = lOption.palette.base().color().rgb();
        // The picture's content at (2, 2) on, its ground replaced by the list's own.
        QPoint lInside;
        for (int y = 0; y < lPicture.height() && lInside.isNull(); ++y)
          for (int x = 0; x < lPicture.width() && lInside.isNull(); ++x)
            if (lPicture.pixel(x, y) != kWhite) lInside = QPoint(x, y);
        EXPECT_EQ(lPicture.pixel(lInside), lCanvas.pixel(lInside + QPoint(2, 2)));
        EXPECT_EQ(lBase, lCanvas.pixel(2, 2));
        EXPECT_EQ(lBase, lCanvas.pixel(0, 0));
        // Some text lies to the right of the picture, and none right beside it.
        bool lText = false;
        for (int x = 2 + lPicture.width() + 6; x < lCanvas.width() && !lText; ++x)
          for (int y = 0; y < lCanvas.height() && !lText; ++y) lText = lCanvas.pixel(x, y) != lBase;
        EXPECT_TRUE(lText);
        for (int y = 0; y < lCanvas.height(); ++y)
          EXPECT_EQ(lBase, lCanvas.pixel(2 + lPicture.width() + 2, y)) << y;
      }
    }
    lSheet.PressButton(qvp::ui::IDCANCEL);
  });
  lSheet.DoModal();
}
