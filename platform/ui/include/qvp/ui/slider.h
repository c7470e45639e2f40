// A horizontal slider without ticks: a position in a range, moved by dragging its thumb, by the arrow
// keys (the line size), by Page Up/Down and clicks in the channel (the page size) and by Home/End. Its
// owner is told each move with the trackbar's codes: the code of the key or click, then 8; while the
// thumb is dragged 5 with the position, and at the release 4 then 8.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

class QSlider;
class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

inline constexpr int TB_LINEUP = 0;
inline constexpr int TB_LINEDOWN = 1;
inline constexpr int TB_PAGEUP = 2;
inline constexpr int TB_PAGEDOWN = 3;
inline constexpr int TB_THUMBPOSITION = 4;
inline constexpr int TB_THUMBTRACK = 5;
inline constexpr int TB_TOP = 6;
inline constexpr int TB_BOTTOM = 7;
inline constexpr int TB_ENDTRACK = 8;

class SliderOwner {
 public:
  virtual void OnSliderScroll(int aId, int aCode, int aPos) = 0;

 protected:
  ~SliderOwner() = default;
};

class Slider {
 public:
  Slider(int aId, SliderOwner& aOwner) : mId(aId), mOwner(aOwner) {}

  int GetId() const { return mId; }
  // The position is held within the new range.
  void SetRange(int aMin, int aMax);
  int GetRangeMin() const { return mMin; }
  int GetRangeMax() const { return mMax; }
  void SetPos(int aPos);
  int GetPos() const { return mPos; }
  void SetLineSize(int aSize) { mLineSize = aSize; }
  int GetLineSize() const { return mLineSize; }
  void SetPageSize(int aSize) { mPageSize = aSize; }
  int GetPageSize() const { return mPageSize; }
  void Enable(bool aEnabled) { mEnabled = aEnabled; }
  bool IsEnabled() const { return mEnabled; }

  // What the user does; nothing happens while the slider is disabled. Line and page codes move
  // towards the minimum (up codes) or the maximum (down codes), as the trackbar's keys do.
  void Move(int aCode);
  void Drag(int aPos);
  void ReleaseThumb();
  bool IsDragging() const { return mDragging; }

 private:
  void Tell(int aCode);

  int mId;
  SliderOwner& mOwner;
  int mMin = 0, mMax = 100;
  int mPos = 0;
  int mLineSize = 1;
  int mPageSize = 20;
  bool mEnabled = true;
  bool mDragging = false;
};

// The slider's widget, a QSlider that follows the model: the model moves first, the widget shows it.
// Enabled or not, it is drawn as the style draws sliders.
class SliderWidget {
 public:
  SliderWidget(Slider& aModel, QWidget* aParent);
  ~SliderWidget();
  QSlider* GetWidget() const { return mWidget; }
  // Shows the model's range, position, sizes and enabling.
  void Sync();

 private:
  Slider& mModel;
  QSlider* mWidget;
  bool mSyncing = false;
};

}  // namespace qvp::ui
QV_INTERNAL_END
