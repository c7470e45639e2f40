// Modal dialogs.
#include "qvp/ui/dialog.h"

#include <QDialog>

#include "qvp/ui/application.h"

namespace qvp::ui {

// Escape and the window's close box cancel through the dialog's OnCancel, as its Cancel button does.
class Dialog::View : public QDialog {
 public:
  View(Dialog& aOwner, QWidget* aParent) : QDialog(aParent), mOwner(aOwner) {}
  void reject() override { mOwner.OnCancel(); }

 private:
  Dialog& mOwner;
};

Dialog::Dialog(std::span<const ControlSpec> aTable, std::string aCaption, QWidget* aParent)
    : Window(aTable), mCaption(std::move(aCaption)), mParent(aParent) {}

Dialog::~Dialog() = default;

int Dialog::DoModal() {
  // -1 tells the caller that no dialog ran.
  if (EnsureApplication() != AppStatus::kReady) return -1;
  auto* lView = new View(*this, mParent);
  lView->setWindowTitle(QString::fromStdString(mCaption));
  AttachWindow(lView);
  // Runs after the window is attached, so an override can already reach it through GetDialog.
  OnInitDialog();
  int lResult = lView->exec();
  DestroyWindowObjects();
  return lResult;
}

// Calls done rather than reject, because View::reject leads to OnCancel, which ends up here again.
// Without a window this does nothing.
void Dialog::EndDialog(int aResult) {
  if (QDialog* lDialog = GetDialog()) lDialog->done(aResult);
}

// The cast relies on DoModal attaching a View, which is a QDialog. A null widget stays null.
QDialog* Dialog::GetDialog() const { return static_cast<QDialog*>(GetWidget()); }

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  // When UpdateData(true) reports failure, the dialog stays open for the user to correct the
  // input.
  if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::OnCommand(int aId) {
  if (aId == IDOK) OnOK();
  if (aId == IDCANCEL) OnCancel();
}

}  // namespace qvp::ui
