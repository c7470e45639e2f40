// Small editing windows of the property tree: the owner-drawn check button and radio group, the
// address field edits and the four-field address control, and the spinner (an edit with two arrow
// buttons and auto-repeat).
#pragma once

#include <qvp/visibility.h>

#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qvp/ui/timers.h>

class COptionTree;
class QMenu;

inline constexpr uint32_t CHECKOPT_SHOWCHECK = 0x400;
inline constexpr uint32_t CHECKOPT_SHOWTEXT = 0x40000;
inline constexpr uint32_t SPINOPT_USEREDIT = 0x400;
inline constexpr uint32_t SPINOPT_WRAPAROUND = 0x40000;

// Commands of the spinner edit's menu.
inline constexpr int ID_SPIN_UNDO = 199;
inline constexpr int ID_SPIN_CUT = 768;
inline constexpr int ID_SPIN_COPY = 769;
inline constexpr int ID_SPIN_PASTE = 770;
inline constexpr int ID_SPIN_DELETE = 771;
inline constexpr int ID_SPIN_SELECTALL = 0x7400;

// Sends OTM_VALUECHANGED with aId to aTree's list, the parent of every editing window; nothing
// without a tree or list.
QV_INTERNAL void SendValueChanged(COptionTree* aTree, uint32_t aId);

// A check box with an optional text, painted by itself; a click in the hit rectangle toggles it.
class COptionTreeCheckButton : public QWidget {
 public:
  explicit COptionTreeCheckButton(QWidget* aParent = nullptr);
  void SetCheckText(std::string aChecked, std::string aUnchecked);
  std::string GetCheckedText() const { return mChecked; }
  std::string GetUncheckedText() const { return mUnchecked; }
  void SetCheck(bool aCheck);
  bool GetCheck() const { return mCheck; }
  void SetOwnerTree(COptionTree* aTree) { mTree = aTree; }
  bool HasOption(uint32_t aBit) const { return (mOptions & aBit) != 0; }
  uint32_t mOptions = 0;
  uint32_t mCtrlId = 0;
  // Set by each paint.
  QRect GetHitRect() const { return mHit; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

 private:
  std::string mUnchecked = "FALSE";
  std::string mChecked = "TRUE";
  bool mCheck = false;
  QRect mHit;
  COptionTree* mTree = nullptr;
};

// Radio choices one below the other, 16 pixels apart; a click on a choice checks only that one.
class QV_INTERNAL COptionTreeRadioButton : public QWidget {
 public:
  struct Option {
    std::string mText;
    bool mChecked = false;
    QRect mHit;
  };
  explicit COptionTreeRadioButton(QWidget* aParent = nullptr);
  void InsertOption(std::string aText, bool aChecked);
  Option* GetOption(int aIndex);
  int GetOptionCount() const { return static_cast<int>(mOptions.size()); }
  void UncheckAll();
  int GetCheckedIndex() const;
  void SetOwnerTree(COptionTree* aTree) { mTree = aTree; }
  void DeleteAllOptions() { mOptions.clear(); }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

 private:
  std::vector<Option> mOptions;
  COptionTree* mTree = nullptr;
};

// One field of the address control: tells the control when it loses the focus (with the widget
// that gains it) and when it is full or the Delete key is pressed (move on).
class COptionTreeIPAddressEdit : public QLineEdit {
 public:
  explicit COptionTreeIPAddressEdit(QWidget* aParent = nullptr);
  // Receives (OTM_IPFIELDKILLFOCUS, new focus) and (OTM_IPFIELDNEXT, this field).
  void SetOwnerWindow(std::function<intptr_t(uint32_t, QWidget*)> aOwner) { mOwner = std::move(aOwner); }

 protected:
  void focusOutEvent(QFocusEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  std::function<intptr_t(uint32_t, QWidget*)> mOwner;
};

// An IPv4 address in four fields; children in the order field 1 to 4, shown right to left (the
// leftmost field, the fourth child, holds the first byte).
class QV_INTERNAL COptionTreeIPAddressCtrl : public QWidget {
 public:
  explicit COptionTreeIPAddressCtrl(QWidget* aParent = nullptr);
  COptionTreeIPAddressEdit* Field(int aIndex) { return mFields[aIndex]; }  // 0 = first child
  // Number of non-blank fields; each byte 0 when its field is blank.
  int GetAddress(uint8_t& a0, uint8_t& a1, uint8_t& a2, uint8_t& a3) const;
  void SetAddress(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3);
  void ClearAddress();
  bool IsBlank() const;
  // The fields at their places for a control aWidth wide and aHeight high.
  void LayOutFields(int aWidth, int aHeight);
  void SetTextColor(const QColor& aColor) { mTextColor = aColor; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  COptionTreeIPAddressEdit* mFields[4] = {};
  QColor mTextColor;
};

// Field width of the address control for a value area aWidth wide: (aWidth - 25) / 4, truncated.
inline int IPFieldWidth(int aWidth) { return (aWidth - 5 * 5) / 4; }

// Auto-repeat timing from the keyboard delay (0 to 3) and speed (0 to 31) settings; without a
// setting, 500 ms and 200 ms.
struct RepeatTiming {
  int mInitialMs;
  int mIntervalMs;
};
QV_INTERNAL RepeatTiming SpinnerRepeatTiming(const int* aDelaySetting, const int* aSpeedSetting);
// Auto-repeat timing from the desktop's key repeat rate as Qt's platform gives it (repetitions a
// second; 0 or less where it cannot say): the interval of that rate, else 200 ms. Qt gives no delay
// before the first repetition: 500 ms. The spinner takes its timing so.
QV_INTERNAL RepeatTiming DesktopRepeatTiming(int aRepeatsPerSecond);

class COptionTreeSpinnerButton;

// The spinner's edit: Up and Down step, typing is reported to the list (or dropped without
// SPINOPT_USEREDIT), and a menu of edit commands.
class QV_INTERNAL COptionTreeSpinnerEdit : public QLineEdit {
 public:
  explicit COptionTreeSpinnerEdit(COptionTreeSpinnerButton* aOwner);
  uint32_t mCtrlId = 0;
  // Builds the edit menu with its entries enabled by the rules, lets the runner (or the menu itself)
  // choose, and carries the command out.
  void ShowMenu(const QPoint& aGlobal);
  void SetMenuRunner(std::function<int(QMenu&)> aRunner) { mMenuRunner = std::move(aRunner); }
  void RunCommand(int aId);

 protected:
  void focusOutEvent(QFocusEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  void contextMenuEvent(QContextMenuEvent* aEvent) override;
  // Text dropped on the edit, and the selection pasted with the middle button, are pastes.
  void dropEvent(QDropEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

 private:
  // The typing rule: where the user may edit, the list is told of the change first (true); elsewhere
  // the change is dropped (false).
  bool TellsTheList();
  COptionTreeSpinnerButton* mOwner;
  std::function<int(QMenu&)> mMenuRunner;
};

// A number in an edit with up and down arrows that step it by 1 within a range; holding an arrow
// repeats. The floating form keeps range and value as doubles, the 64-bit form as 64-bit integers.
class QV_INTERNAL COptionTreeSpinnerButton : public QWidget, public qvp::ui::TimerTarget {
 public:
  explicit COptionTreeSpinnerButton(QWidget* aParent = nullptr);
  ~COptionTreeSpinnerButton() override;
  void SetRange(double aMinimum, double aMaximum);
  void SetRange(int64_t aMinimum, int64_t aMaximum);
  void SetValue(double aValue, const char* aFormat);
  void SetValue(int64_t aValue);
  bool GetValue(double& aValue) const;
  bool GetValue(int64_t& aValue) const;
  double GetCurrentValue() const;
  COptionTreeSpinnerEdit* GetEdit() const { return mEdit; }
  std::string GetEditText() const;
  void SetOwnerTree(COptionTree* aTree) { mTree = aTree; }
  COptionTree* GetOwnerTree() const { return mTree; }
  bool HasOption(uint32_t aBit) const { return (mOptions & aBit) != 0; }
  bool IsInteger() const { return mInteger; }
  void SetOptions(uint32_t aOptions);
  uint32_t GetOptions() const { return mOptions; }
  uint32_t mCtrlId = 0;

  // Steps by one (wrap-around as the options say) and repaints.
  void StepUp();
  void StepDown();
  bool UpInactive() const;
  bool DownInactive() const;
  QRect GetUpButton() const;
  QRect GetDownButton() const;
  RepeatTiming GetTiming() const { return mTiming; }
  void OnTimer(uint32_t aId) override;
  // The edit's focus went elsewhere: called later, from the event loop.
  std::function<void()> mOnEditLeft;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  void StepAt(const QPoint& aPoint);
  void UpdateValidator();

  COptionTree* mTree = nullptr;
  double mMaximum = 100.0;
  double mMinimum = 0.0;
  int64_t mMaximum64 = 100;
  int64_t mMinimum64 = 0;
  bool mInteger = false;
  bool mDownPressed = false;
  bool mUpPressed = false;
  QPoint mPressPoint;
  bool mFirstRepeat = false;
  bool mRepeating = false;
  COptionTreeSpinnerEdit* mEdit = nullptr;
  RepeatTiming mTiming;
  // A key is on its way to the edit.
  bool mForwarding = false;
  uint32_t mOptions = 0;
  std::unique_ptr<qvp::ui::WindowTimers> mTimers;
};
