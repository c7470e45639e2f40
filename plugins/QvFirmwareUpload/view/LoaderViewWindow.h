// The loader view's window: the dialog's controls placed at their places and moved by their anchors
// when it grows, over the headless logic; a pane smaller than the dialog scrolls it.
#pragma once

#include <memory>

#include <QScrollArea>

#include <qvp/ui/resizer.h>

#include "LoaderView.h"

namespace firmware {

class LoaderViewWindow final : public QScrollArea {
 public:
  explicit LoaderViewWindow(QWidget* aParent);
  ~LoaderViewWindow() override;
  LoaderViewLogic& Logic() { return *mLogic; }
  qvp::ui::Controls& Controls() { return *mControls; }

  // The focused control's edit state, and the edit commands sent to it.
  static EditState FocusedEdit();
  static void RunEditCommand(uint32_t aCommand);

 protected:
  bool eventFilter(QObject* aObject, QEvent* aEvent) override;

 private:
  // The dialog: never smaller than it was made, so that a small pane scrolls it rather than pushing
  // its controls over one another.
  QWidget* mDialog;
  std::unique_ptr<qvp::ui::WidgetControls> mControls;
  std::unique_ptr<LoaderViewLogic> mLogic;
  qvp::ui::WidgetResizer mResizer;
};

// The anchors of the dialog's controls, for the resizer.
std::span<const qvp::ui::ResizeEntry> LoaderAnchors();

}  // namespace firmware
