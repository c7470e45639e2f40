// The up-down control's model and widget.
#include "qvp/ui/updown.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <qvp/clock.h>

#include "qvp/ui/controls.h"

namespace qvp::ui {

// Models a pair of arrows that step a number, shows the number in a buddy control, and builds the
// Qt widgets for it. Press makes the first step and starts a repeat timer whose ticks make further
// steps until Release. Before each step the owner may change the position and delta or refuse, and
// afterwards it is told the result. BuddyUpDowns owns a set of such models and, as their owner,
// starts each step from the text in the buddy.
UpDown::UpDown(int aId, UpDownOwner& aOwner) : mId(aId), mOwner(aOwner) {}
UpDown::~UpDown() = default;

// Holds both ends to the signed 16-bit range, so 100000 becomes 32767; SetRange32 takes them as
// they are.
void UpDown::SetRange(int aMin, int aMax) {
  SetRange32(std::clamp(aMin, -32768, 32767), std::clamp(aMax, -32768, 32767));
}

// aMin may be greater than aMax: with 100 and 0 the up arrow counts down towards 0. The position
// is clamped again and written to the buddy.
void UpDown::SetRange32(int aMin, int aMax) {
  mMin = aMin;
  mMax = aMax;
  SetPos(mPos);
}

void UpDown::GetRange(int& aMin, int& aMax) const {
  aMin = mMin;
  aMax = mMax;
}

void UpDown::SetPos(int aPos) {
  mPos = std::clamp(aPos, std::min(mMin, mMax), std::max(mMin, mMax));
  ShowInBuddy();
}

// Writes nothing to the buddy; its text changes with the next SetPos, range change or step.
void UpDown::SetBuddy(Controls* aControls, int aId) {
  mBuddyControls = aControls;
  mBuddyId = aId;
}

// Step walks the list in order of seconds and reads its first entry without a check, so it is
// sorted here and an empty list becomes a single step of 1.
void UpDown::SetAccel(std::vector<UpDownAccel> aAccel) {
  std::sort(aAccel.begin(), aAccel.end(),
            [](const UpDownAccel& a, const UpDownAccel& b) { return a.mSeconds < b.mSeconds; });
  mAccel = aAccel.empty() ? std::vector<UpDownAccel>{{0, 1}} : std::move(aAccel);
}

void UpDown::ShowInBuddy() {
  // A plain integer: no thousands separators.
  if (mBuddyControls != nullptr) mBuddyControls->SetText(mBuddyId, std::to_string(mPos));
}

// Only the sign of aDirection counts. The press time is set before the first step because the
// acceleration is measured from it.
void UpDown::Press(int aDirection) {
  if (aDirection == 0) return;
  mDirection = aDirection > 0 ? 1 : -1;
  mPressed100ns = Now100ns();
  Step();
  // Made at the first press, so that is when the choice between real and test timers falls.
  if (mTimers == nullptr) mTimers = MakeWindowTimers(*this);
  mTimers->SetTimer(TIMER_REPEAT, REPEAT_MS);
}

// A second release finds no direction and does nothing, so the owner gets UD_ENDSCROLL once per
// press.
void UpDown::Release() {
  if (mDirection == 0) return;
  mDirection = 0;
  if (mTimers != nullptr) mTimers->KillTimer(TIMER_REPEAT);
  mOwner.OnUpDownScroll(mId, UD_ENDSCROLL, mPos);
}

void UpDown::OnTimer(uint32_t aId) {
  // The direction is checked as well, so a tick after Release does not step.
  if (aId == TIMER_REPEAT && mDirection != 0) Step();
}

void UpDown::Step() {
  // The clock counts in units of 100 ns, so this gives whole seconds. With entries {0, 1} and {2,
  // 5}, an arrow held for 3 seconds moves by 5.
  const int64_t lHeld = (Now100ns() - mPressed100ns) / 10000000;
  int lStep = mAccel.front().mStep;
  for (const UpDownAccel& lAccel : mAccel)
    if (lHeld >= int64_t(lAccel.mSeconds)) lStep = lAccel.mStep;
  // A range that runs downwards turns the arrows round.
  int lDelta = mDirection * lStep * (mMax < mMin ? -1 : 1);
  int lPos = mPos;
  // Position and delta are passed by reference and the owner's changes are used below; a refusal
  // leaves position and buddy as they were.
  if (!mOwner.OnDeltaPos(mId, lPos, lDelta)) return;
  // Added in 64 bits, since a position near the end of int plus the delta could overflow before
  // the clamp.
  const int64_t lNew =
      std::clamp(int64_t(lPos) + lDelta, int64_t(std::min(mMin, mMax)), int64_t(std::max(mMin, mMax)));
  mPos = int(lNew);
  ShowInBuddy();
  mOwner.OnUpDownScroll(mId, UD_THUMBPOSITION, mPos);
}

class UpDownWidget::KeyFilter : public QObject {
 public:
  explicit KeyFilter(UpDown& aModel) : mModel(aModel) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() != QEvent::KeyPress && aEvent->type() != QEvent::KeyRelease)
      return QObject::eventFilter(aObject, aEvent);
    auto* lKey = static_cast<QKeyEvent*>(aEvent);
    // Other keys pass on to the edit, so typing works as usual.
    if (lKey->key() != Qt::Key_Up && lKey->key() != Qt::Key_Down) return false;
    // The key's own repeats are the model's timer's business.
    if (lKey->isAutoRepeat()) return true;
    if (aEvent->type() == QEvent::KeyPress) {
      mModel.Press(lKey->key() == Qt::Key_Up ? 1 : -1);
    } else {
      mModel.Release();
    }
    // Handled arrow keys stop here and do not reach the edit.
    return true;
  }

 private:
  UpDown& mModel;
};

UpDownWidget::UpDownWidget(UpDown& aModel, QWidget* aParent, QLineEdit* aBuddy)
    : mModel(aModel), mWidget(new QWidget(aParent)), mUp(new QToolButton()), mDown(new QToolButton()) {
  auto* lColumn = new QVBoxLayout(mWidget);
  lColumn->setContentsMargins(0, 0, 0, 0);
  lColumn->setSpacing(0);
  mUp->setArrowType(Qt::UpArrow);
  mDown->setArrowType(Qt::DownArrow);
  lColumn->addWidget(mUp);
  lColumn->addWidget(mDown);
  // Uses pressed and released rather than clicked, because the model needs to know how long the
  // arrow is held.
  QObject::connect(mUp, &QToolButton::pressed, mWidget, [this] { mModel.Press(1); });
  QObject::connect(mDown, &QToolButton::pressed, mWidget, [this] { mModel.Press(-1); });
  QObject::connect(mUp, &QToolButton::released, mWidget, [this] { mModel.Release(); });
  QObject::connect(mDown, &QToolButton::released, mWidget, [this] { mModel.Release(); });
  if (aBuddy != nullptr) {
    auto* lFilter = new KeyFilter(aModel);
    // The filter belongs to the arrows' widget and goes with it; Qt drops a destroyed filter from
    // the edit by itself.
    lFilter->setParent(mWidget);
    aBuddy->installEventFilter(lFilter);
  }
}

UpDownWidget::~UpDownWidget() = default;

QToolButton* UpDownWidget::GetButton(int aDirection) const { return aDirection > 0 ? mUp : mDown; }

namespace {

// Mirrors the buddy's enabling and explicit showing on the arrows.
class FollowBuddy : public QObject {
 public:
  FollowBuddy(QWidget* aBuddy, QWidget* aArrows, QWidget* aCell)
      : QObject(aArrows), mBuddy(aBuddy), mArrows(aArrows), mCell(aCell) {}
  // HideToParent and ShowToParent come from hiding or showing the edit itself, not from an
  // ancestor such as the window. The cell is hidden rather than the arrows alone, and returning
  // false lets the edit handle its events too.
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aObject == mBuddy) {
      if (aEvent->type() == QEvent::EnabledChange) mArrows->setEnabled(mBuddy->isEnabled());
      if (aEvent->type() == QEvent::HideToParent) mCell->hide();
      if (aEvent->type() == QEvent::ShowToParent) mCell->show();
    }
    return false;
  }

 private:
  QWidget* mBuddy;
  QWidget* mArrows;
  QWidget* mCell;
};

}  // namespace

// Returns null and changes nothing unless the buddy is a QLineEdit lying directly in its parent's
// grid layout.
std::unique_ptr<UpDownWidget> PlaceUpDownBesideBuddy(UpDown& aModel, QWidget* aRoot, int aId, int aBuddy,
                                                     bool aFollowBuddy) {
  auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aRoot, aBuddy));
  if (lEdit == nullptr || lEdit->parentWidget() == nullptr) return nullptr;
  auto* lGrid = qobject_cast<QGridLayout*>(lEdit->parentWidget()->layout());
  const int lIndex = lGrid != nullptr ? lGrid->indexOf(lEdit) : -1;
  if (lIndex < 0) return nullptr;
  int lRow = 0, lColumn = 0, lRowSpan = 1, lColumnSpan = 1;
  // The position has to be read before the edit leaves the grid, since the new cell takes over its
  // row, column and spans.
  lGrid->getItemPosition(lIndex, &lRow, &lColumn, &lRowSpan, &lColumnSpan);
  // The edit and the arrows share the edit's cell.
  auto* lCell = new QWidget(lEdit->parentWidget());
  auto* lLine = new QHBoxLayout(lCell);
  lLine->setContentsMargins(0, 0, 0, 0);
  lLine->setSpacing(0);
  lGrid->removeWidget(lEdit);
  // Adding the edit to this layout also makes lCell its parent.
  lLine->addWidget(lEdit);
  auto lUpDown = std::make_unique<UpDownWidget>(aModel, lCell, lEdit);
  lUpDown->GetWidget()->setObjectName(QString::number(aId));
  lLine->addWidget(lUpDown->GetWidget());
  lGrid->addWidget(lCell, lRow, lColumn, lRowSpan, lColumnSpan);
  // Qt does not show a child by itself when it is created under a visible parent; otherwise the
  // cell appears along with the parent.
  if (lCell->parentWidget()->isVisible()) lCell->show();
  if (aFollowBuddy) {
    // Qt also marks a child as hidden when it moves under a visible parent, so the attribute is
    // needed to recognise an edit the program hid on purpose.
    const bool lHidden = lEdit->testAttribute(Qt::WA_WState_ExplicitShowHide) && lEdit->isHidden();
    // The filter sees only later changes, so the present state is copied first.
    lUpDown->GetWidget()->setEnabled(lEdit->isEnabled());
    if (lHidden) lCell->hide();
    lEdit->installEventFilter(new FollowBuddy(lEdit, lUpDown->GetWidget(), lCell));
  }
  return lUpDown;
}

// mModels[i] belongs to mSpins[i], and the other methods rely on that pairing.
BuddyUpDowns::BuddyUpDowns(std::span<const BuddySpin> aSpins) : mSpins(aSpins) {
  for (const BuddySpin& lSpin : mSpins) mModels.push_back(std::make_unique<UpDown>(lSpin.mId, *this));
}

BuddyUpDowns::~BuddyUpDowns() = default;

void BuddyUpDowns::Attach(Controls& aControls) {
  mControls = &aControls;
  for (size_t i = 0; i < mSpins.size(); ++i) {
    UpDown& lModel = *mModels[i];
    // Detached while the range is set, so that the clamped position does not overwrite text
    // already in the buddy.
    lModel.SetBuddy(nullptr, 0);
    lModel.SetRange32(mSpins[i].mMin, mSpins[i].mMax);
    lModel.SetAccel({{0, mSpins[i].mStep}});
    lModel.SetBuddy(&aControls, mSpins[i].mBuddy);
  }
}

// Spins whose buddy cannot take arrows are skipped, so mWidgets may be shorter than mSpins and
// must not be indexed with it.
void BuddyUpDowns::PlaceWidgets(QWidget* aRoot, bool aFollowBuddies) {
  mWidgets.clear();
  for (size_t i = 0; i < mSpins.size(); ++i)
    if (auto lWidget =
            PlaceUpDownBesideBuddy(*mModels[i], aRoot, mSpins[i].mId, mSpins[i].mBuddy, aFollowBuddies))
      mWidgets.push_back(std::move(lWidget));
}

void BuddyUpDowns::SetRange(int aId, int aMin, int aMax) {
  for (size_t i = 0; i < mSpins.size(); ++i) {
    if (mSpins[i].mId != aId) continue;
    // Without its buddy for a moment: the position the new range clamps is not shown.
    UpDown& lModel = *mModels[i];
    lModel.SetBuddy(nullptr, 0);
    lModel.SetRange32(aMin, aMax);
    // Before Attach there are no controls, and the model stays without a buddy.
    lModel.SetBuddy(mControls, mControls != nullptr ? mSpins[i].mBuddy : 0);
    return;
  }
  throw std::out_of_range("no up-down control " + std::to_string(aId));
}

UpDown& BuddyUpDowns::Get(int aId) {
  for (size_t i = 0; i < mSpins.size(); ++i)
    if (mSpins[i].mId == aId) return *mModels[i];
  throw std::out_of_range("no up-down control " + std::to_string(aId));
}

// The user may have typed in the buddy since the last step, so the step starts from its text. With
// a range of 1 to 100, "250" starts at 100, while text without a number reads as 0 and starts at
// 1.
bool BuddyUpDowns::OnDeltaPos(int aId, int& aPos, int&) {
  if (mControls == nullptr) return true;
  for (size_t i = 0; i < mSpins.size(); ++i) {
    if (mSpins[i].mId != aId) continue;
    int lMin = 0, lMax = 0;
    mModels[i]->GetRange(lMin, lMax);
    const long long lTyped = std::strtoll(mControls->GetText(mSpins[i].mBuddy).c_str(), nullptr, 10);
    aPos = int(std::clamp<long long>(lTyped, std::min(lMin, lMax), std::max(lMin, lMax)));
  }
  return true;
}

// Passes on completed steps only, not the end of a press, and reports the buddy's identifier
// instead of the arrows'.
void BuddyUpDowns::OnUpDownScroll(int aId, int aCode, int) {
  if (aCode != UD_THUMBPOSITION || !mOnScroll) return;
  for (const BuddySpin& lSpin : mSpins)
    if (lSpin.mId == aId) mOnScroll(lSpin.mBuddy);
}

}  // namespace qvp::ui
