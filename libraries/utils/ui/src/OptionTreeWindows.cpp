// The property tree's small editing windows.
#include "OptionTreeWindows.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyleHints>
#include <qvp/ui/drawing.h>
#include <qvp/ui/menu.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "OptionTree.h"

using namespace qvp::ui;

// Draws and runs the small widgets in which the property tree edits a value: a check button, a
// radio group, a four-field address and a number spinner. The check button and the spinner report
// through this function, which posts OTM_VALUECHANGED with the control id to the tree's list and
// does nothing without a tree or a list; the address fields call their mOwner callback instead.
// Painting the check button and the radio group also records the rectangles that their mouse
// handlers test later. The spinner keeps its number only as the text of its line edit, so a step
// parses that text, moves it and writes it back.
void SendValueChanged(COptionTree* aTree, uint32_t aId) {
  if (aTree != nullptr && aTree->GetList() != nullptr)
    aTree->GetList()->SendMessage(OTM_VALUECHANGED, aId, 0);
}

namespace {

// Dereferences aTree unchecked: the paint handlers that call it return first when mTree is null. A
// disabled tree gives its editors the button face colour in place of the window colour.
QColor Background(COptionTree* aTree, const QWidget* aWidget) {
  return GetSysColor(aTree->IsWindowEnabled() ? COLOR_WINDOW : COLOR_BTNFACE, aWidget);
}

}  // namespace

// ---- check button

COptionTreeCheckButton::COptionTreeCheckButton(QWidget* aParent) : QWidget(aParent) {
  setFocusPolicy(Qt::StrongFocus);
}

void COptionTreeCheckButton::SetCheckText(std::string aChecked, std::string aUnchecked) {
  mChecked = std::move(aChecked);
  mUnchecked = std::move(aUnchecked);
  update();
}

void COptionTreeCheckButton::SetCheck(bool aCheck) {
  mCheck = aCheck;
  update();
}

// Besides drawing, sets mHit, the area that mouseReleaseEvent accepts. It is the box alone, or
// with CHECKOPT_SHOWTEXT a strip as high as the box that runs to the widget's right edge, so a
// click beside a short text still toggles.
void COptionTreeCheckButton::paintEvent(QPaintEvent*) {
  if (mTree == nullptr) return;
  QPainter lDc(this);
  const QRect lClient = rect();
  lDc.fillRect(lClient, Background(mTree, this));
  lDc.setFont(COptionTree::GetNormalFont());
  lDc.setPen(GetSysColor(COLOR_WINDOWTEXT, this));
  const QRect lBox = FromLtrb(1, 4, 15, 18);
  DrawFrameControl(lDc, this, lBox, DFC_BUTTON, DFCS_BUTTONCHECK | (mCheck ? DFCS_CHECKED : 0));
  mHit = lBox;
  if (HasOption(CHECKOPT_SHOWTEXT)) {
    QRect lText = FromLtrb(Right(lBox) + 5, 0, Right(lClient), Bottom(lClient));
    DrawText(lDc, mCheck ? mChecked : mUnchecked, lText, DT_SINGLELINE | DT_VCENTER);
    mHit = FromLtrb(lBox.x(), lBox.y(), Right(lClient), Bottom(lBox));
  }
}

void COptionTreeCheckButton::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() == Qt::LeftButton && mHit.contains(aEvent->position().toPoint())) {
    // The state flips before the notice goes out, so a receiver that reads the button back finds
    // the new value.
    mCheck = !mCheck;
    SendValueChanged(mTree, mCtrlId);
    update();
  }
  aEvent->accept();
}

// ---- radio group

COptionTreeRadioButton::COptionTreeRadioButton(QWidget* aParent) : QWidget(aParent) {
  setFocusPolicy(Qt::StrongFocus);
}

// The hit rectangle starts empty, so the option cannot be clicked until paintEvent has laid it
// out. A checked option does not uncheck the others here; a caller that wants a single choice
// calls UncheckAll first.
void COptionTreeRadioButton::InsertOption(std::string aText, bool aChecked) {
  mOptions.push_back({.mText = std::move(aText), .mChecked = aChecked, .mHit = QRect()});
}

// Gives null for an index outside the list. The pointer leads into mOptions itself, so don't hold
// it across a later InsertOption.
COptionTreeRadioButton::Option* COptionTreeRadioButton::GetOption(int aIndex) {
  if (aIndex < 0 || aIndex >= GetOptionCount()) return nullptr;
  return &mOptions[static_cast<size_t>(aIndex)];
}

void COptionTreeRadioButton::UncheckAll() {
  for (Option& lOption : mOptions) lOption.mChecked = false;
}

// The first checked option wins if several are checked; -1 means that none is.
int COptionTreeRadioButton::GetCheckedIndex() const {
  for (size_t i = 0; i < mOptions.size(); ++i) {
    if (mOptions[i].mChecked) return static_cast<int>(i);
  }
  return -1;
}

void COptionTreeRadioButton::paintEvent(QPaintEvent*) {
  if (mTree == nullptr) return;
  QPainter lDc(this);
  const QRect lClient = rect();
  lDc.fillRect(lClient, Background(mTree, this));
  lDc.setFont(COptionTree::GetNormalFont());
  lDc.setPen(GetSysColor(COLOR_WINDOWTEXT, this));
  int lTop = 2;
  // Rows are 14 pixels high and 16 apart: the first spans 2 to 16, the second 18 to 32. Options
  // that do not fit the widget's height are still laid out, below its edge.
  for (Option& lOption : mOptions) {
    const QRect lRadio = FromLtrb(0, lTop, 14, lTop + 14);
    DrawFrameControl(lDc, this, lRadio, DFC_BUTTON, DFCS_BUTTONRADIO | (lOption.mChecked ? DFCS_CHECKED : 0));
    QRect lText = FromLtrb(Right(lRadio) + 5, lTop, Right(lClient), lTop + 14);
    DrawText(lDc, lOption.mText, lText, DT_SINGLELINE | DT_VCENTER);
    // The text is measured a second time with DT_CALCRECT so that the clickable area ends with the
    // text, not at the widget's edge as in the check button.
    QRect lMeasured = lText;
    DrawText(lDc, lOption.mText, lMeasured, DT_SINGLELINE | DT_VCENTER | DT_CALCRECT);
    lOption.mHit = FromLtrb(lRadio.x(), lRadio.y(), Right(lMeasured), Bottom(lRadio));
    lTop += 16;
  }
}

void COptionTreeRadioButton::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() == Qt::LeftButton) {
    for (Option& lOption : mOptions) {
      if (!lOption.mHit.contains(aEvent->position().toPoint())) continue;
      // UncheckAll clears the clicked option too, so it has to run before the new mark is set.
      // Clicking the option that is already checked leaves it checked.
      UncheckAll();
      lOption.mChecked = true;
      update();
      break;
    }
  }
  aEvent->accept();
}

// ---- address fields

COptionTreeIPAddressEdit::COptionTreeIPAddressEdit(QWidget* aParent) : QLineEdit(aParent) {
  setFrame(false);
  setAlignment(Qt::AlignCenter);
  setMaxLength(3);
  // The pattern limits a field to digits but not to 255: 999 can be typed, and GetAddress brings
  // it down.
  setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), this));
  // textEdited fires for the user's typing and not for setText, so filling the fields through
  // SetAddress does not make the owner move from field to field.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& aText) {
    if (aText.size() >= 3 && mOwner) mOwner(OTM_IPFIELDNEXT, this);
  });
}

void COptionTreeIPAddressEdit::focusOutEvent(QFocusEvent* aEvent) {
  // Passes the widget that has the focus now, not this field, which lets the owner tell a move to
  // a sister field from leaving the address.
  if (mOwner) mOwner(OTM_IPFIELDKILLFOCUS, QApplication::focusWidget());
  QLineEdit::focusOutEvent(aEvent);
}

void COptionTreeIPAddressEdit::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Delete && mOwner) mOwner(OTM_IPFIELDNEXT, this);
  QLineEdit::keyPressEvent(aEvent);
}

// The fields are stored from right to left: mFields[3] is the leftmost. That is why it takes the
// focus for the whole control, and why the address methods index with 3 - i.
COptionTreeIPAddressCtrl::COptionTreeIPAddressCtrl(QWidget* aParent) : QWidget(aParent) {
  for (auto*& lField : mFields) lField = new COptionTreeIPAddressEdit(this);
  setFocusProxy(mFields[3]);
  mTextColor = GetSysColor(COLOR_BTNTEXT);
}

int COptionTreeIPAddressCtrl::GetAddress(uint8_t& a0, uint8_t& a1, uint8_t& a2, uint8_t& a3) const {
  uint8_t* lBytes[4] = {&a0, &a1, &a2, &a3};
  int lFilled = 0;
  for (int i = 0; i < 4; ++i) {
    const std::string lText = mFields[3 - i]->text().toStdString();
    *lBytes[i] = static_cast<uint8_t>(std::min(255, std::atoi(lText.c_str())));
    lFilled += lText.empty() ? 0 : 1;
  }
  return lFilled;
}

// Fills all four fields, so a zero byte shows as "0" and IsBlank turns false. ClearAddress is the
// way to an empty address.
void COptionTreeIPAddressCtrl::SetAddress(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
  const uint8_t lBytes[4] = {a0, a1, a2, a3};
  for (int i = 0; i < 4; ++i) mFields[3 - i]->setText(QString::number(lBytes[i]));
}

void COptionTreeIPAddressCtrl::ClearAddress() {
  for (auto* lField : mFields) lField->clear();
}

bool COptionTreeIPAddressCtrl::IsBlank() const {
  for (auto* lField : mFields) {
    if (!lField->text().isEmpty()) return false;
  }
  return true;
}

// Places the fields from left to right with 5 pixels before each. With a field width of 30 they
// start at 5, 40, 75 and 110. paintEvent puts its dots into these gaps by the same arithmetic, so
// a change to the width or the gap has to be made in both.
void COptionTreeIPAddressCtrl::LayOutFields(int aWidth, int aHeight) {
  const int lW = IPFieldWidth(aWidth);
  int lX = 5;
  for (int i = 3; i >= 0; --i) {
    // A negative width stays as computed; the widget then has no area.
    mFields[i]->setGeometry(lX, 0, std::max(0, lW), aHeight);
    lX += lW + 5;
  }
}

void COptionTreeIPAddressCtrl::paintEvent(QPaintEvent*) {
  QPainter lDc(this);
  lDc.fillRect(rect(), GetSysColor(COLOR_WINDOW, this));
  lDc.setFont(COptionTree::GetBoldFont());
  lDc.setPen(mTextColor);
  const int lW = IPFieldWidth(width());
  // The first gap begins where the leftmost field ends: 35 for a field width of 30, then 70 and
  // 105.
  int lX = 5 + lW;
  for (int i = 0; i < 3; ++i) {
    // Measured from the gap's left edge, then drawn into what the measure gave.
    QRect lDot = FromLtrb(lX, 0, std::max(lX, 100), height());
    DrawText(lDc, ".", lDot, DT_CALCRECT | DT_SINGLELINE);
    DrawText(lDc, ".", lDot, DT_SINGLELINE);
    lX += lW + 5;
  }
}

// ---- spinner

RepeatTiming SpinnerRepeatTiming(const int* aDelaySetting, const int* aSpeedSetting) {
  // A null setting keeps its default of 500 or 200 ms. A delay setting of 0 gives 250 ms and 3
  // gives 1000 ms; a speed setting of 0 gives 400 ms and 31 gives 400 - 372 = 28 ms. Larger speed
  // settings would soon reach zero and below, as nothing is clamped here.
  RepeatTiming lTiming{.mInitialMs = 500, .mIntervalMs = 200};
  if (aDelaySetting != nullptr) lTiming.mInitialMs = (*aDelaySetting + 1) * 250;
  if (aSpeedSetting != nullptr) lTiming.mIntervalMs = 400 - 12 * *aSpeedSetting;
  return lTiming;
}

RepeatTiming DesktopRepeatTiming(int aRepeatsPerSecond) {
  RepeatTiming lTiming = SpinnerRepeatTiming(nullptr, nullptr);
  // Turns a rate into a rounded interval: 30 repeats a second give (1000 + 15) / 30 = 33 ms. The
  // lower limit of 1 ms covers very high rates, which would round to 0. A rate of 0 or less keeps
  // the default interval, and the initial delay stays at 500 ms in either case.
  if (aRepeatsPerSecond > 0)
    lTiming.mIntervalMs = std::max(1, (1000 + aRepeatsPerSecond / 2) / aRepeatsPerSecond);
  return lTiming;
}

namespace {

// Keys that change the edit's text as typing does: paste, cut, undo and redo.
bool IsTextChangingKey(const QKeyEvent* aKey) {
  for (QKeySequence::StandardKey lKey :
       {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo})
    if (aKey->matches(lKey)) return true;
  return false;
}

}  // namespace

COptionTreeSpinnerEdit::COptionTreeSpinnerEdit(COptionTreeSpinnerButton* aOwner)
    : QLineEdit(aOwner), mOwner(aOwner) {
  // textChanged also fires for setText, so typing and stepping both repaint the spinner, whose
  // arrows turn inactive according to the number in this edit.
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (mOwner != nullptr) mOwner->update();
  });
}

// Reports that the user has left the editor, unless the focus went to the spinner itself or a
// popup such as the context menu took it. The call is queued, so it runs after the focus change is
// complete; by then the spinner may be gone or its callback unset, hence the QPointer and the
// second test.
void COptionTreeSpinnerEdit::focusOutEvent(QFocusEvent* aEvent) {
  if (mOwner != nullptr && QApplication::focusWidget() != mOwner &&
      aEvent->reason() != Qt::PopupFocusReason) {
    QPointer<COptionTreeSpinnerButton> lOwner(mOwner);
    QMetaObject::invokeMethod(
        mOwner,
        [lOwner] {
          if (lOwner && lOwner->mOnEditLeft) lOwner->mOnEditLeft();
        },
        Qt::QueuedConnection);
  }
  QLineEdit::focusOutEvent(aEvent);
}

// Sorts keys into three groups: those that change text, which need SPINOPT_USEREDIT; the up and
// down arrows, which step the value and stop here; and the rest, which go to QLineEdit. The notice
// to the list is sent before QLineEdit handles the key, so at that moment the edit still holds the
// old text.
void COptionTreeSpinnerEdit::keyPressEvent(QKeyEvent* aEvent) {
  COptionTree* lTree = mOwner != nullptr ? mOwner->GetOwnerTree() : nullptr;
  // Paste, cut, undo and redo change the text as typing does, and follow its rule.
  if (IsTextChangingKey(aEvent)) {
    if (TellsTheList()) QLineEdit::keyPressEvent(aEvent);
    return;
  }
  switch (aEvent->key()) {
    case Qt::Key_Up:
      if (mOwner != nullptr) mOwner->StepUp();
      return;
    case Qt::Key_Down:
      if (mOwner != nullptr) mOwner->StepDown();
      return;
    case Qt::Key_Delete:
      SendValueChanged(lTree, mCtrlId);
      break;
    default:
      // Ctrl and Alt combinations are not typing: they skip this branch and reach QLineEdit
      // without a notice.
      if (!aEvent->text().isEmpty() && aEvent->text().at(0).isPrint() &&
          (aEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
        if (mOwner != nullptr && !mOwner->HasOption(SPINOPT_USEREDIT)) return;
        SendValueChanged(lTree, mCtrlId);
      } else if (aEvent->key() == Qt::Key_Backspace) {
        if (mOwner != nullptr && !mOwner->HasOption(SPINOPT_USEREDIT)) return;
        SendValueChanged(lTree, mCtrlId);
      }
      break;
  }
  QLineEdit::keyPressEvent(aEvent);
}

void COptionTreeSpinnerEdit::contextMenuEvent(QContextMenuEvent* aEvent) { ShowMenu(aEvent->globalPos()); }

// Both a test and an action: true means that the user may change the text and that the notice has
// been sent. Call it once for each change, just before making it.
bool COptionTreeSpinnerEdit::TellsTheList() {
  if (mOwner != nullptr && !mOwner->HasOption(SPINOPT_USEREDIT)) return false;
  SendValueChanged(mOwner != nullptr ? mOwner->GetOwnerTree() : nullptr, mCtrlId);
  return true;
}

void COptionTreeSpinnerEdit::dropEvent(QDropEvent* aEvent) {
  if (TellsTheList()) {
    QLineEdit::dropEvent(aEvent);
  } else {
    aEvent->ignore();
  }
}

void COptionTreeSpinnerEdit::mouseReleaseEvent(QMouseEvent* aEvent) {
  // On platforms with a selection clipboard, a middle click pastes into a line edit. TellsTheList
  // stands last so that the notice goes out only when such a paste can follow; if it refuses, the
  // click is swallowed.
  if (aEvent->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection() &&
      !isReadOnly() && !TellsTheList())
    return;
  QLineEdit::mouseReleaseEvent(aEvent);
}

// Builds the menu afresh each time, since its enabled entries depend on the selection, the
// clipboard and the undo state at that moment. mMenuRunner, when set, picks the entry in place of
// the menu's own exec. An id of 0 means that nothing was chosen.
void COptionTreeSpinnerEdit::ShowMenu(const QPoint& aGlobal) {
  if (mOwner == nullptr) return;
  const bool lUser = mOwner->HasOption(SPINOPT_USEREDIT);
  const bool lWritable = lUser && !isReadOnly();
  const bool lSelection = hasSelectedText();
  const QMimeData* lClip = QApplication::clipboard()->mimeData();
  const bool lClipText = lClip != nullptr && lClip->hasText();
  const MenuSpec kTable[] = {
      {.mId = ID_SPIN_UNDO, .mText = "&Undo"},   {.mKind = MenuKind::kSeparator},
      {.mId = ID_SPIN_CUT, .mText = "Cu&t"},     {.mId = ID_SPIN_COPY, .mText = "&Copy"},
      {.mId = ID_SPIN_PASTE, .mText = "&Paste"}, {.mId = ID_SPIN_DELETE, .mText = "&Delete"},
      {.mKind = MenuKind::kSeparator},           {.mId = ID_SPIN_SELECTALL, .mText = "Select &All"},
  };
  std::unique_ptr<QMenu> lMenu(BuildMenu(kTable));
  FindMenuItem(lMenu.get(), ID_SPIN_UNDO)->setEnabled(lWritable && isUndoAvailable());
  FindMenuItem(lMenu.get(), ID_SPIN_CUT)->setEnabled(lWritable && lSelection);
  FindMenuItem(lMenu.get(), ID_SPIN_COPY)->setEnabled(lSelection);
  FindMenuItem(lMenu.get(), ID_SPIN_PASTE)->setEnabled(lWritable && lClipText);
  FindMenuItem(lMenu.get(), ID_SPIN_DELETE)->setEnabled(lWritable && lSelection);
  FindMenuItem(lMenu.get(), ID_SPIN_SELECTALL)->setEnabled(!text().isEmpty());
  const int lChosen = mMenuRunner ? mMenuRunner(*lMenu) : MenuItemId(lMenu->exec(aGlobal));
  if (lChosen != 0) RunCommand(lChosen);
}

void COptionTreeSpinnerEdit::RunCommand(int aId) {
  if (mOwner == nullptr || !mOwner->HasOption(SPINOPT_USEREDIT)) return;
  if (aId == ID_SPIN_SELECTALL) {
    selectAll();
    return;
  }
  // Lets through undo and the ids from cut to delete, which must stay consecutive. Because of this
  // test, the default case below can only be delete, and an unknown id sends no notice.
  if (aId != ID_SPIN_UNDO && (aId < ID_SPIN_CUT || aId > ID_SPIN_DELETE)) return;
  SendValueChanged(mOwner->GetOwnerTree(), mCtrlId);
  switch (aId) {
    case ID_SPIN_UNDO:
      undo();
      break;
    case ID_SPIN_CUT:
      cut();
      break;
    case ID_SPIN_COPY:
      copy();
      break;
    case ID_SPIN_PASTE:
      paste();
      break;
    default:
      del();
      break;
  }
}

COptionTreeSpinnerButton::COptionTreeSpinnerButton(QWidget* aParent)
    : QWidget(aParent),
      mTiming(DesktopRepeatTiming(QGuiApplication::styleHints()->keyboardAutoRepeatRate())) {
  setFocusPolicy(Qt::StrongFocus);
  // The edit has to exist before UpdateValidator, which installs the validator on it.
  mEdit = new COptionTreeSpinnerEdit(this);
  mEdit->setFont(COptionTree::GetNormalFont());
  mEdit->setCursorPosition(0);
  mTimers = qvp::ui::MakeWindowTimers(*this);
  UpdateValidator();
}

// The timers were made with a reference to this widget, so they go first, while the widget is
// still whole.
COptionTreeSpinnerButton::~COptionTreeSpinnerButton() { mTimers.reset(); }

void COptionTreeSpinnerButton::UpdateValidator() {
  // What the value needs: digits, a minus when the range reaches below 0, a point in the floating
  // form.
  const bool lNegative = mInteger ? mMinimum64 < 0 : mMinimum < 0;
  // An integer range of -5 to 5 gives -?[0-9]*, and a floating range of 0 to 1.5 gives
  // [0-9]*(\.[0-9]*)?. The pattern knows the sign but not the limits, so 99 can be typed into
  // either.
  std::string lPattern = lNegative ? "-?[0-9]*" : "[0-9]*";
  if (!mInteger) lPattern += "(\\.[0-9]*)?";
  mEdit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QString::fromStdString(lPattern)), mEdit));
}

void COptionTreeSpinnerButton::SetOptions(uint32_t aOptions) { mOptions = aOptions; }

// This overload switches the spinner to floating point, the other to 64-bit integers; mInteger
// then decides which limits the steps and the arrows use.
void COptionTreeSpinnerButton::SetRange(double aMinimum, double aMaximum) {
  mInteger = false;
  mMinimum = aMinimum;
  mMaximum = aMaximum;
  UpdateValidator();
  update();
}

void COptionTreeSpinnerButton::SetRange(int64_t aMinimum, int64_t aMaximum) {
  mInteger = true;
  // Kept as integers as well because a double holds whole numbers exactly only up to 2^53, and
  // limits beyond that would shift.
  mMinimum64 = aMinimum;
  mMaximum64 = aMaximum;
  mMinimum = static_cast<double>(aMinimum);
  mMaximum = static_cast<double>(aMaximum);
  UpdateValidator();
  update();
}

void COptionTreeSpinnerButton::SetValue(double aValue, const char* aFormat) {
  char lText[512];
  // aFormat must consume exactly one double. Without one no decimals are shown, so 2.7 appears as
  // 3. The buffer has room for the largest double in "%f", which takes 309 digits before the
  // point.
  std::snprintf(lText, sizeof lText, aFormat != nullptr ? aFormat : "%.0f", aValue);
  mEdit->setText(lText);
}

void COptionTreeSpinnerButton::SetValue(int64_t aValue) {
  char lText[32];
  std::snprintf(lText, sizeof lText, "%" PRId64, aValue);
  mEdit->setText(lText);
}

// Succeeds whatever the text is: an empty edit reads as 0, and a number outside the range comes
// back as typed, since the limits are not applied here.
bool COptionTreeSpinnerButton::GetValue(double& aValue) const {
  aValue = std::atof(mEdit->text().toStdString().c_str());
  return true;
}

bool COptionTreeSpinnerButton::GetValue(int64_t& aValue) const {
  // Parsing stops at the first character that is not part of an integer, and a number too large
  // for 64 bits becomes the nearest limit.
  aValue = std::strtoll(mEdit->text().toStdString().c_str(), nullptr, 10);
  return true;
}

double COptionTreeSpinnerButton::GetCurrentValue() const {
  double lValue = 0;
  GetValue(lValue);
  return lValue;
}

std::string COptionTreeSpinnerButton::GetEditText() const { return mEdit->text().toStdString(); }

// With wrap-around an arrow is usable at any value. Otherwise it goes inactive at the limit and
// also past it, which typing can reach.
bool COptionTreeSpinnerButton::UpInactive() const {
  if (HasOption(SPINOPT_WRAPAROUND)) return false;
  if (mInteger) {
    int64_t lValue = 0;
    GetValue(lValue);
    return lValue >= mMaximum64;
  }
  return GetCurrentValue() >= mMaximum;
}

bool COptionTreeSpinnerButton::DownInactive() const {
  if (HasOption(SPINOPT_WRAPAROUND)) return false;
  if (mInteger) {
    int64_t lValue = 0;
    GetValue(lValue);
    return lValue <= mMinimum64;
  }
  return GetCurrentValue() <= mMinimum;
}

// In a range of 0 to 10, a step from 10 goes to 0 with wrap-around and stays at 10 without. The
// integer branch compares before it adds, so it cannot overflow at the largest 64-bit value. The
// floating branch adds first: from 2 in a range up to 2.5, the next value 3 is too large, so it
// wraps or stays.
void COptionTreeSpinnerButton::StepUp() {
  const bool lWrap = HasOption(SPINOPT_WRAPAROUND);
  if (mInteger) {
    int64_t lValue = 0;
    GetValue(lValue);
    if (lValue < mMaximum64) {
      SetValue(lValue + 1);
    } else if (lWrap) {
      SetValue(mMinimum64);
    }
  } else {
    const double lNext = GetCurrentValue() + 1;
    if (lNext <= mMaximum) {
      SetValue(lNext, nullptr);
    } else if (lWrap) {
      SetValue(mMinimum, nullptr);
    }
  }
  update();
}

void COptionTreeSpinnerButton::StepDown() {
  const bool lWrap = HasOption(SPINOPT_WRAPAROUND);
  if (mInteger) {
    int64_t lValue = 0;
    GetValue(lValue);
    if (lValue > mMinimum64) {
      SetValue(lValue - 1);
    } else if (lWrap) {
      SetValue(mMaximum64);
    }
  } else {
    const double lNext = GetCurrentValue() - 1;
    if (lNext >= mMinimum) {
      SetValue(lNext, nullptr);
    } else if (lWrap) {
      SetValue(mMaximum, nullptr);
    }
  }
  update();
}

QRect COptionTreeSpinnerButton::GetUpButton() const {
  // The two arrows share a strip at the right edge, split at half the height: a height of 21 gives
  // 0 to 10 for up and 10 to 21 for down. resizeEvent keeps the edit out of the same 17 pixels.
  return FromLtrb(width() - 17, 0, width() - 2, height() / 2);
}

QRect COptionTreeSpinnerButton::GetDownButton() const {
  return FromLtrb(width() - 17, height() / 2, width() - 2, height());
}

void COptionTreeSpinnerButton::resizeEvent(QResizeEvent* aEvent) {
  mEdit->setGeometry(0, 0, std::max(0, width() - 17), height());
  QWidget::resizeEvent(aEvent);
}

void COptionTreeSpinnerButton::paintEvent(QPaintEvent*) {
  if (mTree == nullptr) return;
  QPainter lDc(this);
  lDc.fillRect(rect(), GetSysColor(COLOR_BTNFACE, this));
  unsigned lUp = DFCS_SCROLLUP;
  unsigned lDown = DFCS_SCROLLDOWN;
  // Inactive takes precedence over pressed, so an arrow held down until the limit is reached turns
  // grey.
  if (UpInactive()) {
    lUp |= DFCS_INACTIVE;
  } else if (mUpPressed) {
    lUp |= DFCS_PUSHED;
  }
  if (DownInactive()) {
    lDown |= DFCS_INACTIVE;
  } else if (mDownPressed) {
    lDown |= DFCS_PUSHED;
  }
  DrawFrameControl(lDc, this, GetUpButton(), DFC_SCROLL, lUp);
  DrawFrameControl(lDc, this, GetDownButton(), DFC_SCROLL, lDown);
}

// Shared by the press and its repeats. A point outside both arrows only clears the pressed marks.
void COptionTreeSpinnerButton::StepAt(const QPoint& aPoint) {
  mUpPressed = false;
  mDownPressed = false;
  if (GetUpButton().contains(aPoint)) {
    mUpPressed = true;
    StepUp();
  } else if (GetDownButton().contains(aPoint)) {
    mDownPressed = true;
    StepDown();
  }
  update();
}

void COptionTreeSpinnerButton::mousePressEvent(QMouseEvent* aEvent) {
  if (aEvent->button() == Qt::LeftButton) {
    mPressPoint = aEvent->position().toPoint();
    StepAt(mPressPoint);
    // Any earlier repeat is stopped before the new one starts with the longer initial delay;
    // mFirstRepeat tells OnTimer to change to the shorter interval at its first tick.
    mTimers->KillTimer(1000);
    mFirstRepeat = true;
    mRepeating = true;
    mTimers->SetTimer(1000, static_cast<uint32_t>(mTiming.mInitialMs));
    SendValueChanged(mTree, mCtrlId);
  }
  aEvent->accept();
}

void COptionTreeSpinnerButton::OnTimer(uint32_t aId) {
  // mRepeating guards against a tick that arrives after the button was released.
  if (aId != 1000 || !mRepeating) return;
  if (mFirstRepeat) {
    mTimers->SetTimer(1000, static_cast<uint32_t>(mTiming.mIntervalMs));
    mFirstRepeat = false;
  }
  // Steps at the place of the press, not where the mouse is now, so dragging off the arrow does
  // not stop the repeat. These steps send no notice; the release sends one for the final value.
  StepAt(mPressPoint);
}

void COptionTreeSpinnerButton::mouseReleaseEvent(QMouseEvent* aEvent) {
  // The press holds the mouse, so the release comes here wherever it happens.
  if (aEvent->button() == Qt::LeftButton) {
    mTimers->KillTimer(1000);
    mRepeating = false;
    mUpPressed = false;
    mDownPressed = false;
    update();
    SendValueChanged(mTree, mCtrlId);
  }
  aEvent->accept();
}

void COptionTreeSpinnerButton::keyPressEvent(QKeyEvent* aEvent) {
  // A key that the edit leaves comes up here, its parent: it goes on up, not back to the edit.
  if (mForwarding || mEdit->hasFocus()) {
    aEvent->ignore();
    return;
  }
  // Opened rows hold the focus on the spinner itself: keys go on to the edit, which takes the focus.
  mEdit->setFocus(Qt::OtherFocusReason);
  QKeyEvent lCopy(aEvent->type(), aEvent->key(), aEvent->modifiers(), aEvent->text());
  // The edit is a child of this widget, so a key it ignores comes straight back into this handler
  // during sendEvent. The flag marks that case, which would otherwise be forwarded again without
  // end.
  mForwarding = true;
  QApplication::sendEvent(mEdit, &lCopy);
  mForwarding = false;
  // What the edit left has gone on up from it already.
}
