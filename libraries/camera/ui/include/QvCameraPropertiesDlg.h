// "Select camera modules to load": the camera modules the loader found, each with its check box; OK
// enables, loads, disables and frees them. QvCameraModuleRow and the two functions below are the
// dialog's work without Qt.
#pragma once

#include <qvp/visibility.h>

#include <span>
#include <string>
#include <vector>

#include <qvp/ui/dialog.h>
#include <qvp/ui/resizer.h>

class QListWidget;

// One row of the list: a module found in the binaries folder, ticked when enabled.
struct QvCameraModuleRow {
  std::string mName;
  bool mEnabled = false;
  bool operator==(const QvCameraModuleRow&) const = default;
};

// The loader's modules in its order, those known only from the profile left out.
QV_INTERNAL std::vector<QvCameraModuleRow> QvListCameraModules();
// Sets each module's flag and loads an enabled module that is not loaded. A disabled module is freed
// unless a camera it made still lives: it then stays loaded until the next start, its flag already
// saying so.
QV_INTERNAL void QvApplyCameraModules(std::span<const QvCameraModuleRow> aRows);

class QV_INTERNAL QvCameraPropertiesDlg : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 146;
  static constexpr int IDC_MODULE_LIST = 1215;
  static constexpr int IDC_RESTART_NOTE = 1217;
  static constexpr int MIN_WIDTH = 250;
  static constexpr int MIN_HEIGHT = 200;
  static constexpr char kPlacement[] = "Camera Properties";

  explicit QvCameraPropertiesDlg(QWidget* aParent = nullptr);
  ~QvCameraPropertiesDlg() override;

  static std::span<const qvp::ui::ResizeEntry> ResizeTable();

  // While the window exists.
  QListWidget* GetList() const { return mList; }
  // The rows as the check boxes stand now.
  std::vector<QvCameraModuleRow> GetRows() const;

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  class EventFilter;
  void OnResize();
  void Finish(int aResult);

  QListWidget* mList = nullptr;
  qvp::ui::WidgetResizer mResizer;
};
