// The slider's model and widget.
#include "qvp/ui/slider.h"

#include <QSlider>
#include <algorithm>

namespace qvp::ui {

// Keeps a slider's position in a model and drives a QSlider from it. User actions on the widget go
// to the model, which clamps the position and tells its owner, and Sync then copies the model's
// state back to the widget. Calling SetRange or SetPos directly tells the owner nothing and does
// not update the widget, so Sync must follow.
void Slider::SetRange(int aMin, int aMax) {
  mMin = aMin;
  // An inverted range shrinks to its minimum, 10 to 5 becoming 10 to 10, because std::clamp needs
  // its bounds in order.
  mMax = std::max(aMin, aMax);
  SetPos(mPos);
}

void Slider::SetPos(int aPos) { mPos = std::clamp(aPos, mMin, mMax); }

void Slider::Tell(int aCode) { mOwner.OnSliderScroll(mId, aCode, mPos); }

// Each known code is reported with the new position and followed by TB_ENDTRACK, even when the
// slider was already at its limit.
void Slider::Move(int aCode) {
  if (!mEnabled) return;
  switch (aCode) {
    case TB_LINEUP:
      SetPos(mPos - mLineSize);
      break;
    case TB_LINEDOWN:
      SetPos(mPos + mLineSize);
      break;
    case TB_PAGEUP:
      SetPos(mPos - mPageSize);
      break;
    case TB_PAGEDOWN:
      SetPos(mPos + mPageSize);
      break;
    case TB_TOP:
      SetPos(mMin);
      break;
    case TB_BOTTOM:
      SetPos(mMax);
      break;
    default:
      return;
  }
  Tell(aCode);
  Tell(TB_ENDTRACK);
}

void Slider::Drag(int aPos) {
  if (!mEnabled) return;
  mDragging = true;
  SetPos(aPos);
  Tell(TB_THUMBTRACK);
}

// Does not ask whether the slider is enabled, so a drag begun before it was disabled still gets
// its end codes.
void Slider::ReleaseThumb() {
  if (!mDragging) return;
  mDragging = false;
  Tell(TB_THUMBPOSITION);
  Tell(TB_ENDTRACK);
}

SliderWidget::SliderWidget(Slider& aModel, QWidget* aParent)
    : mModel(aModel), mWidget(new QSlider(Qt::Horizontal, aParent)) {
  mWidget->setObjectName(QString::number(aModel.GetId()));
  mWidget->setTickPosition(QSlider::NoTicks);
  mWidget->setFocusPolicy(Qt::StrongFocus);
  Sync();
  QObject::connect(mWidget, &QSlider::actionTriggered, mWidget, [this](int aAction) {
    if (mSyncing) return;
    // The widget's own move is replaced by the model's, whose line size may change at each step.
    int lCode = -1;
    switch (aAction) {
      case QAbstractSlider::SliderSingleStepSub:
        lCode = TB_LINEUP;
        break;
      case QAbstractSlider::SliderSingleStepAdd:
        lCode = TB_LINEDOWN;
        break;
      case QAbstractSlider::SliderPageStepSub:
        lCode = TB_PAGEUP;
        break;
      case QAbstractSlider::SliderPageStepAdd:
        lCode = TB_PAGEDOWN;
        break;
      case QAbstractSlider::SliderToMinimum:
        lCode = TB_TOP;
        break;
      case QAbstractSlider::SliderToMaximum:
        lCode = TB_BOTTOM;
        break;
      default:
        break;
    }
    if (lCode >= 0) {
      mModel.Move(lCode);
      Sync();
    }
  });
  QObject::connect(mWidget, &QSlider::sliderMoved, mWidget, [this](int aPos) {
    if (!mSyncing) mModel.Drag(aPos);
  });
  QObject::connect(mWidget, &QSlider::sliderReleased, mWidget, [this] {
    mModel.ReleaseThumb();
    Sync();
  });
}

SliderWidget::~SliderWidget() = default;

void SliderWidget::Sync() {
  // The setters below can make QSlider emit its signals; the flag keeps them from coming back as
  // user input.
  mSyncing = true;
  // The range goes first, since QSlider clamps a value to the range it has at that moment.
  mWidget->setRange(mModel.GetRangeMin(), mModel.GetRangeMax());
  mWidget->setSingleStep(mModel.GetLineSize());
  mWidget->setPageStep(mModel.GetPageSize());
  mWidget->setValue(mModel.GetPos());
  mWidget->setSliderPosition(mModel.GetPos());
  mWidget->setEnabled(mModel.IsEnabled());
  mSyncing = false;
}

}  // namespace qvp::ui
