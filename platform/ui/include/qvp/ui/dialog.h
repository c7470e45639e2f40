// A modal dialog with the kit's life cycle: OnInitDialog when its controls exist, OnOK (values saved
// and checked, then closed) and OnCancel; DoModal answers IDOK or IDCANCEL.
#pragma once

#include <qvp/visibility.h>

#include <span>
#include <string>

#include "qvp/ui/window.h"

class QDialog;

QV_INTERNAL_BEGIN
namespace qvp::ui {

class Dialog : public Window {
 public:
  // The table holds the buttons too: IDOK and IDCANCEL run OnOK and OnCancel.
  Dialog(std::span<const ControlSpec> aTable, std::string aCaption, QWidget* aParent = nullptr);
  ~Dialog() override;

  // IDOK or IDCANCEL, or what EndDialog was given; -1 when no window can be shown.
  int DoModal();
  void EndDialog(int aResult);
  QDialog* GetDialog() const;

  virtual bool OnInitDialog();
  // Saves and checks the values; closes with IDOK when they fit.
  virtual void OnOK();
  virtual void OnCancel();

 protected:
  void OnCommand(int aId) override;

 private:
  class View;
  std::string mCaption;
  QWidget* mParent;
};

}  // namespace qvp::ui
QV_INTERNAL_END
