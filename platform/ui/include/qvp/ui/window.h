// What dialogs and property pages share: controls built from a table, reached by identifier while the
// window exists; data exchange between the controls and the logic's values, with range checks;
// timers; numbered messages.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "qvp/ui/controls.h"
#include "qvp/ui/timers.h"

class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

// One pass between controls and values. Saving, a value that does not fit shows a message, gives the
// focus back to its control and ends the pass: Failed() then answers true and the rest is left.
class DataExchange {
 public:
  DataExchange(Controls& aControls, bool aSave, QWidget* aBoxParent = nullptr)
      : mControls(aControls), mSaveAndValidate(aSave), mBoxParent(aBoxParent) {}
  // aMaxLength > 0: the field takes no longer text.
  void Text(int aId, std::string& aValue, int aMaxLength = 0);
  void Int(int aId, int& aValue, int aMin, int aMax);
  // A decimal number; shown with up to 15 significant digits.
  void Double(int aId, double& aValue, double aMin, double aMax);
  void Check(int aId, bool& aValue);
  bool IsSaving() const { return mSaveAndValidate; }
  bool Failed() const { return mFailed; }
  // A check of the caller's own failed after it showed its message: the focus goes back to the
  // control and the pass ends.
  void Fail(int aId);

 private:
  void Fail(int aId, const std::string& aMessage);
  Controls& mControls;
  bool mSaveAndValidate;
  QWidget* mBoxParent;
  bool mFailed = false;
};

class Window : public TimerTarget {
 public:
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool HasWindow() const { return mWidget != nullptr; }
  QWidget* GetWidget() const { return mWidget; }
  // The controls of the window; only while it exists.
  Controls& GetControls();
  // Controls to values (aSave) or values to controls; false when a value did not fit.
  bool UpdateData(bool aSave = true);
  // Timers die with the window.
  void SetTimer(uint32_t aId, uint32_t aMs);
  void KillTimer(uint32_t aId);
  void OnTimer(uint32_t) override {}
  // Numbered messages reach OnMessage while the window exists; 0 otherwise.
  intptr_t SendMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam);

 protected:
  explicit Window(std::span<const ControlSpec> aTable) : mTable(aTable) {}
  virtual void DoDataExchange(DataExchange&) {}
  // A click on a button, check box or radio button of the table.
  virtual void OnCommand(int) {}
  virtual intptr_t OnMessage(uint32_t, uintptr_t, intptr_t) { return 0; }
  // Takes aWidget as the window and builds the table's controls in it. When aWidget is deleted with
  // its parent, the window is gone as if destroyed here.
  void AttachWindow(QWidget* aWidget);
  // Deletes the window, its controls and timers.
  void DestroyWindowObjects();

 private:
  std::span<const ControlSpec> mTable;
  QWidget* mWidget = nullptr;
  std::unique_ptr<WidgetControls> mControls;
  std::unique_ptr<WindowTimers> mTimers;
};

}  // namespace qvp::ui
QV_INTERNAL_END
