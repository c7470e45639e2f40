// An up-down control: a position in a range (16- or 32-bit), moved one step per arrow press and
// repeatedly while the arrow is held, the step growing with the time held (an acceleration table on
// the window timers and the clock in force). Each step first asks the owner (it may change the
// position and the step, or refuse), then writes the buddy edit as a plain integer and reports code 4
// with the new position; the release reports code 8.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "qvp/ui/timers.h"

class QLineEdit;
class QToolButton;
class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

class Controls;

// Scroll codes the owner is told.
inline constexpr int UD_THUMBPOSITION = 4;
inline constexpr int UD_ENDSCROLL = 8;

struct UpDownAccel {
  uint32_t mSeconds;  // held at least this long
  int mStep;
};

class UpDownOwner {
 public:
  // Before a step: the owner may change both; false refuses the step (nothing moves).
  virtual bool OnDeltaPos(int aId, int& aPos, int& aDelta) = 0;
  virtual void OnUpDownScroll(int aId, int aCode, int aPos) = 0;

 protected:
  ~UpDownOwner() = default;
};

class UpDown : public TimerTarget {
 public:
  // The period of the held arrow's repeats.
  static constexpr uint32_t REPEAT_MS = 100;
  static constexpr uint32_t TIMER_REPEAT = 1;

  UpDown(int aId, UpDownOwner& aOwner);
  virtual ~UpDown();

  // 16-bit ranges are cut to -32768..32767; a range may run downwards.
  void SetRange(int aMin, int aMax);
  void SetRange32(int aMin, int aMax);
  void GetRange(int& aMin, int& aMax) const;
  // Clamped into the range; the buddy shows it.
  void SetPos(int aPos);
  int GetPos() const { return mPos; }
  // The buddy edit: a control of a window's store.
  void SetBuddy(Controls* aControls, int aId);
  // Sorted by seconds; the default is one step at once.
  void SetAccel(std::vector<UpDownAccel> aAccel);

  // An arrow pressed (+1 up, -1 down): one step at once, then repeats while held.
  void Press(int aDirection);
  void Release();
  bool IsHeld() const { return mDirection != 0; }
  void OnTimer(uint32_t aId) override;

 private:
  void Step();
  void ShowInBuddy();

  int mId;
  UpDownOwner& mOwner;
  int mMin = 0, mMax = 100;
  int mPos = 0;
  Controls* mBuddyControls = nullptr;
  int mBuddyId = 0;
  std::vector<UpDownAccel> mAccel = {{0, 1}};
  int mDirection = 0;
  int64_t mPressed100ns = 0;
  std::unique_ptr<WindowTimers> mTimers;
};

// The control's widget: two arrow buttons; the buddy's Up and Down keys press them too.
class UpDownWidget {
 public:
  UpDownWidget(UpDown& aModel, QWidget* aParent, QLineEdit* aBuddy = nullptr);
  ~UpDownWidget();
  QWidget* GetWidget() const { return mWidget; }
  QToolButton* GetButton(int aDirection) const;

 private:
  class KeyFilter;
  UpDown& mModel;
  QWidget* mWidget;
  QToolButton* mUp;
  QToolButton* mDown;
};

// Puts a new widget for aModel at the right of the buddy edit aBuddy inside aRoot, in the edit's own
// cell of its grid, named aId; null when the edit is not found or sits in no grid. With aFollowBuddy
// the arrows are enabled, shown and hidden with the edit.
std::unique_ptr<UpDownWidget> PlaceUpDownBesideBuddy(UpDown& aModel, QWidget* aRoot, int aId, int aBuddy,
                                                     bool aFollowBuddy = false);

// An up-down control of a page, its buddy edit, its range and its step.
struct BuddySpin {
  int mId;
  int mBuddy;
  int mMin;
  int mMax;
  int mStep = 1;
};

// The up-down controls of a page's table: each steps from the number its buddy shows (kept inside
// its range), writes the buddy and tells mOnScroll, which stands for the buddy's text change. The
// table gives the ranges Attach sets; SetRange changes one afterwards.
class BuddyUpDowns : public UpDownOwner {
 public:
  explicit BuddyUpDowns(std::span<const BuddySpin> aSpins);
  ~BuddyUpDowns();
  // The buddies in aControls and the ranges and steps set, the buddies' texts kept.
  void Attach(Controls& aControls);
  // The arrows beside their buddies in aRoot; with aFollowBuddies enabled and shown with them.
  void PlaceWidgets(QWidget* aRoot, bool aFollowBuddies = true);
  // A new range for up-down aId; its buddy's text stays as it is.
  void SetRange(int aId, int aMin, int aMax);
  UpDown& Get(int aId);
  std::span<const BuddySpin> GetSpins() const { return mSpins; }
  // The store Attach was given; null before.
  Controls* GetControls() const { return mControls; }

  bool OnDeltaPos(int aId, int& aPos, int& aDelta) override;
  void OnUpDownScroll(int aId, int aCode, int aPos) override;

  // A step's new text: the buddy's identifier.
  std::function<void(int aBuddy)> mOnScroll;

 private:
  std::span<const BuddySpin> mSpins;
  std::vector<std::unique_ptr<UpDown>> mModels;
  std::vector<std::unique_ptr<UpDownWidget>> mWidgets;
  Controls* mControls = nullptr;
};

}  // namespace qvp::ui
QV_INTERNAL_END
