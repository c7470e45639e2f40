// The shared part of dialogs and property pages, and data exchange.
#include "qvp/ui/window.h"

#include <QWidget>
#include <charconv>
#include <cstdio>
#include <qvp/assert.h>

#include "qvp/ui/message_box.h"

namespace qvp::ui {

// Moves values between controls and variables, and ties a logic window to the QWidget that shows
// it. UpdateData makes a DataExchange for one direction and passes it to DoDataExchange; the first
// failure sets mFailed, and later field calls of that pass return at once. Fields saved before the
// failure keep their new values. AttachWindow sets the widget, the controls and the cleanup that
// runs if Qt destroys the widget first.
void DataExchange::Fail(int aId, const std::string& aMessage) {
  MessageBox(mBoxParent, aMessage, {}, BoxButtons::kOk, BoxIcon::kWarning);
  mControls.SetFocus(aId);
  mFailed = true;
}

void DataExchange::Fail(int aId) {
  mControls.SetFocus(aId);
  mFailed = true;
}

// On filling, the limit goes in before the text so that it holds for the shown value too; saving
// reads the text without checking its length.
void DataExchange::Text(int aId, std::string& aValue, int aMaxLength) {
  if (mFailed) return;
  if (mSaveAndValidate) {
    aValue = mControls.GetText(aId);
    return;
  }
  if (aMaxLength > 0) mControls.SetMaxLength(aId, aMaxLength);
  mControls.SetText(aId, aValue);
}

void DataExchange::Int(int aId, int& aValue, int aMin, int aMax) {
  if (mFailed) return;
  if (!mSaveAndValidate) {
    mControls.SetText(aId, std::to_string(aValue));
    return;
  }
  std::string lText = mControls.GetText(aId);
  size_t lFirst = lText.find_first_not_of(" \t");
  size_t lLast = lText.find_last_not_of(" \t");
  // Blank text gives npos twice, so both pointers land on the end and the range is empty; " 8192 "
  // gives positions 1 and 4, and thus the four digits.
  const char* lBegin = lText.data() + (lFirst == std::string::npos ? lText.size() : lFirst);
  const char* lEnd = lText.data() + (lLast == std::string::npos ? lText.size() : lLast + 1);
  // from_chars takes a minus sign but no plus sign, so a leading plus is stepped over here.
  if (lBegin < lEnd && *lBegin == '+') ++lBegin;
  int lValue = 0;
  auto [lStop, lError] = std::from_chars(lBegin, lEnd, lValue);
  std::string lRange =
      "Enter a whole number between " + std::to_string(aMin) + " and " + std::to_string(aMax) + ".";
  // "12x" leaves lStop at the x, short of lEnd; 99999999999 is consumed whole and falls to the
  // next test as out of range.
  if (lBegin == lEnd || lError == std::errc::invalid_argument || lStop != lEnd) {
    Fail(aId, lRange);
  } else if (lError == std::errc::result_out_of_range || lValue < aMin || lValue > aMax) {
    Fail(aId, lRange);
  } else {
    aValue = lValue;
  }
}

void DataExchange::Double(int aId, double& aValue, double aMin, double aMax) {
  if (mFailed) return;
  char lText[64];
  if (!mSaveAndValidate) {
    std::snprintf(lText, sizeof(lText), "%.15g", aValue);
    mControls.SetText(aId, lText);
    return;
  }
  std::string lInput = mControls.GetText(aId);
  size_t lFirst = lInput.find_first_not_of(" \t");
  size_t lLast = lInput.find_last_not_of(" \t");
  const char* lBegin = lInput.data() + (lFirst == std::string::npos ? lInput.size() : lFirst);
  const char* lEnd = lInput.data() + (lLast == std::string::npos ? lInput.size() : lLast + 1);
  if (lBegin < lEnd && *lBegin == '+') ++lBegin;
  double lValue = 0;
  auto [lStop, lError] = std::from_chars(lBegin, lEnd, lValue);
  std::snprintf(lText, sizeof(lText), "Enter a number between %g and %g.", aMin, aMax);
  // Comparisons with NaN are false, so the negated range test refuses "nan" as well; "1e" is read
  // as 1 and refused for the e left over.
  if (lBegin == lEnd || lError != std::errc() || lStop != lEnd || !(lValue >= aMin && lValue <= aMax))
    Fail(aId, lText);
  else
    aValue = lValue;
}

void DataExchange::Check(int aId, bool& aValue) {
  if (mFailed) return;
  if (mSaveAndValidate) {
    aValue = mControls.GetCheck(aId);
  } else {
    mControls.SetCheck(aId, aValue);
  }
}

Window::~Window() { DestroyWindowObjects(); }

Controls& Window::GetControls() {
  QV_ASSERT(mControls != nullptr);
  return *mControls;
}

bool Window::UpdateData(bool aSave) {
  if (mControls == nullptr) return false;
  DataExchange lExchange(*mControls, aSave, mWidget);
  DoDataExchange(lExchange);
  return !lExchange.Failed();
}

void Window::SetTimer(uint32_t aId, uint32_t aMs) {
  QV_ASSERT(mWidget != nullptr);
  if (mWidget == nullptr) return;
  // The timers are made on first use, so a window that sets none has no timer object.
  if (mTimers == nullptr) mTimers = MakeWindowTimers(*this);
  mTimers->SetTimer(aId, aMs);
}

void Window::KillTimer(uint32_t aId) {
  if (mTimers != nullptr) mTimers->KillTimer(aId);
}

intptr_t Window::SendMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) {
  return mWidget != nullptr ? OnMessage(aMessage, aWParam, aLParam) : 0;
}

void Window::AttachWindow(QWidget* aWidget) {
  mWidget = aWidget;
  // A child window goes with its parent's: the logic then has no window, and deletes nothing twice.
  QObject::connect(aWidget, &QObject::destroyed, [this, aWidget] {
    // After DestroyWindowObjects mWidget is already null, so the signal sent by its delete changes
    // nothing here.
    if (mWidget != aWidget) return;
    mTimers.reset();
    mControls.reset();
    mWidget = nullptr;
  });
  BuildControls(aWidget, mTable, [this](int aId) { OnCommand(aId); });
  mControls = std::make_unique<WidgetControls>(aWidget);
}

void Window::DestroyWindowObjects() {
  mTimers.reset();
  mControls.reset();
  QWidget* lWidget = mWidget;
  // Cleared before the delete, so that the destroyed handler finds another value and leaves;
  // deleting a null widget does nothing.
  mWidget = nullptr;
  delete lWidget;
}

}  // namespace qvp::ui
