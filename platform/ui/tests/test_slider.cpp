// The slider offscreen: a dragged thumb reports 5 with the position and, at its release, 4 then 8;
// keys report their code then 8, moving by the line size the owner may change on the way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <utility>
#include <vector>

#include <qvp/ui/application.h>
#include <qvp/ui/slider.h>

#include "qv_ui_test.h"

namespace {

using namespace qvp::ui;

// Records each notification; optionally changes the line size as a decade slider's owner does.
struct SliderLog : SliderOwner {
  void OnSliderScroll(int aId, int aCode, int aPos) override {
    mCodes.emplace_back(aCode, aPos);
    // The size changes inside the notification, after the step it reports, so it first counts at
    // the next key. With mStepBelow at 99, a report of 99 keeps the size at 1 and a report of 98
    // sets it to 10.
    if (mSlider != nullptr && mStepBelow > 0) mSlider->SetLineSize(aPos < mStepBelow ? 10 : 1);
    EXPECT_EQ(1103, aId);
  }
  // Empties the log as it hands it over, so each check sees just what came since the one before.
  std::vector<std::pair<int, int>> Take() { return std::exchange(mCodes, {}); }
  std::vector<std::pair<int, int>> mCodes;
  // While this is null the owner records and leaves the line size alone.
  Slider* mSlider = nullptr;
  int mStepBelow = 0;
};

void Mouse(QSlider& aSlider, QEvent::Type aType, QPoint aAt) {
  // A mouse event lists the buttons held after it, so at the release the left button is the one
  // that changed but is no longer held.
  const Qt::MouseButtons lHeld = aType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent lEvent(aType, QPointF(aAt), QPointF(aSlider.mapToGlobal(aAt)), Qt::LeftButton, lHeld,
                     Qt::NoModifier);
  QApplication::sendEvent(&aSlider, &lEvent);
}

// Sends a whole key stroke; sendEvent delivers at once, so the log can be read as soon as this
// returns.
void Key(QSlider& aSlider, int aKey) {
  QKeyEvent lPress(QEvent::KeyPress, aKey, Qt::NoModifier);
  QApplication::sendEvent(&aSlider, &lPress);
  QKeyEvent lRelease(QEvent::KeyRelease, aKey, Qt::NoModifier);
  QApplication::sendEvent(&aSlider, &lRelease);
}

// Asks the style where the thumb is drawn. Range, position and orientation are copied from the
// slider because the style works the rectangle out from them; with stale values the press would
// miss the thumb.
QPoint HandleCentre(QSlider& aSlider) {
  QStyleOptionSlider lOption;
  lOption.initFrom(&aSlider);
  lOption.orientation = aSlider.orientation();
  lOption.minimum = aSlider.minimum();
  lOption.maximum = aSlider.maximum();
  lOption.sliderPosition = aSlider.sliderPosition();
  lOption.sliderValue = aSlider.value();
  lOption.upsideDown = false;
  lOption.subControls = QStyle::SC_SliderHandle;
  return aSlider.style()
      ->subControlRect(QStyle::CC_Slider, &lOption, QStyle::SC_SliderHandle, &aSlider)
      .center();
}

TEST(UiSlider, ModelMovesByLineAndPageSizeWithinItsRangeAndReportsTheCodes) {
  SliderLog lLog;
  Slider lSlider(1103, lLog);
  lSlider.SetRange(200, 570);
  EXPECT_EQ(200, lSlider.GetPos()) << "held within the range";
  lSlider.SetLineSize(1);
  lSlider.SetPageSize(10);
  struct Case {
    int mCode, mPos;
  };
  // Each case starts where the one before left the thumb, so their order matters: 200, 201, 211,
  // 210, 200. The next line up is held at 200 but still reports its code and the end.
  const Case kCases[] = {{.mCode = TB_LINEDOWN, .mPos = 201}, {.mCode = TB_PAGEDOWN, .mPos = 211},
                         {.mCode = TB_LINEUP, .mPos = 210},   {.mCode = TB_PAGEUP, .mPos = 200},
                         {.mCode = TB_LINEUP, .mPos = 200},   {.mCode = TB_BOTTOM, .mPos = 570},
                         {.mCode = TB_PAGEDOWN, .mPos = 570}, {.mCode = TB_TOP, .mPos = 200}};
  for (const Case& lCase : kCases) {
    lSlider.Move(lCase.mCode);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{lCase.mCode, lCase.mPos}, {TB_ENDTRACK, lCase.mPos}}),
              lLog.Take())
        << lCase.mCode;
  }
  lSlider.Drag(300);
  // 900 is cut to the maximum before it is reported, and the release repeats the held 570 under
  // both of its codes.
  lSlider.Drag(900);
  lSlider.ReleaseThumb();
  EXPECT_EQ((std::vector<std::pair<int, int>>{
                {TB_THUMBTRACK, 300}, {TB_THUMBTRACK, 570}, {TB_THUMBPOSITION, 570}, {TB_ENDTRACK, 570}}),
            lLog.Take());
  lSlider.ReleaseThumb();
  EXPECT_TRUE(lLog.Take().empty()) << "no release without a drag";
  lSlider.Enable(false);
  lSlider.Move(TB_LINEDOWN);
  lSlider.Drag(300);
  EXPECT_TRUE(lLog.Take().empty()) << "a disabled slider does not move";
  EXPECT_EQ(570, lSlider.GetPos());
}

TEST(UiSlider, DraggedAndKeyedOffscreen) {
  // Qt widgets need the application object first, so a failure here ends the test.
  ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  SliderLog lLog;
  Slider lModel(1103, lLog);
  lModel.SetRange(0, 100);
  lModel.SetPageSize(10);
  QWidget lWindow;
  // Declared after the model and the window it is given, so it is destroyed before them.
  SliderWidget lWidget(lModel, &lWindow);
  lWidget.GetWidget()->setGeometry(0, 0, 300, 30);
  lWindow.resize(300, 30);
  lWindow.show();
  QApplication::processEvents();
  QSlider& lSlider = *lWidget.GetWidget();
  EXPECT_EQ(QSlider::NoTicks, lSlider.tickPosition());

  const QPoint lFrom = HandleCentre(lSlider);
  Mouse(lSlider, QEvent::MouseButtonPress, lFrom);
  Mouse(lSlider, QEvent::MouseMove, lFrom + QPoint(75, 0));
  Mouse(lSlider, QEvent::MouseMove, lFrom + QPoint(150, 0));
  Mouse(lSlider, QEvent::MouseButtonRelease, lFrom + QPoint(150, 0));
  const auto lCodes = lLog.Take();
  // One track at least, then the position and the end. The check also guards the index size() - 2
  // below, which would wrap round for a shorter log.
  ASSERT_GE(lCodes.size(), 3u);
  for (size_t i = 0; i + 2 < lCodes.size(); ++i) EXPECT_EQ(TB_THUMBTRACK, lCodes[i].first);
  EXPECT_EQ(TB_THUMBPOSITION, lCodes[lCodes.size() - 2].first);
  EXPECT_EQ(TB_ENDTRACK, lCodes.back().first);
  // The distance in pixels gives a position that depends on the style, so the test asks just that
  // the thumb moved and that model and widget agree.
  EXPECT_GT(lModel.GetPos(), 0);
  EXPECT_EQ(lModel.GetPos(), lSlider.value());

  // Keys: their code then 8; the owner's line size holds at the next key.
  lModel.SetPos(100);
  // The position was set on the model, so the widget is brought to 100 before the keys start from
  // there.
  lWidget.Sync();
  lLog.mSlider = &lModel;
  lLog.mStepBelow = 99;
  lSlider.setFocus();
  Key(lSlider, Qt::Key_Left);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{TB_LINEUP, 99}, {TB_ENDTRACK, 99}}), lLog.Take());
  Key(lSlider, Qt::Key_Left);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{TB_LINEUP, 98}, {TB_ENDTRACK, 98}}), lLog.Take());
  // The next key then moves by ten, from 98 to 88.
  lModel.SetLineSize(10);
  Key(lSlider, Qt::Key_Left);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{TB_LINEUP, 88}, {TB_ENDTRACK, 88}}), lLog.Take());
  Key(lSlider, Qt::Key_PageDown);
  EXPECT_EQ(TB_PAGEUP, lLog.Take().front().first)
      << "Page Down moves towards the minimum, as a slider's key does";
  Key(lSlider, Qt::Key_Home);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{TB_TOP, 0}, {TB_ENDTRACK, 0}}), lLog.Take());
  EXPECT_EQ(0, lSlider.value());
}

}  // namespace
