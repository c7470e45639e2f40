// "Select Camera": the cameras of the camera registry as a tree of companies and cameras, from which
// QvCameraRegistry::SelectCamera takes the user's choice; its "O&ptions..." button opens the camera
// module dialog. QvBuildCameraTree gives the tree's content, read and ordered without Qt; the dialog
// shows it.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <qvp/ui/dialog.h>
#include <qvp/ui/resizer.h>

#include "QvTypes.h"

class QIcon;
class QMenu;
class QvErrorInterface;
class QTreeWidget;
class QTreeWidgetItem;

// One company of the tree with its cameras, both in the order the tree shows them.
struct QvCameraTreeCompany {
  std::string mName;
  std::vector<std::string> mCameras;
  bool operator==(const QvCameraTreeCompany&) const = default;
};

// The tree of the registry's cameras that hold aID (0: every camera), read through a registry object
// of its own: "Durnex Inc." first, then the companies in byte order; in each, "Standard CameraLink
// Camera" first, "Brannic Receiver" last, the others in byte order between them.
QV_INTERNAL std::vector<QvCameraTreeCompany> QvBuildCameraTree(uint32_t aID);
QV_INTERNAL bool QvCompanyBefore(const std::string& aLeft, const std::string& aRight);
QV_INTERNAL bool QvCameraBefore(const std::string& aLeft, const std::string& aRight);

// Where the dialogs of the camera library keep their place: left, top, width and height of the window
// in the library's profile, each -1 while absent. Taken only when all four are there.
struct QvWindowPlacement {
  int64_t mX = -1, mY = -1, mWidth = -1, mHeight = -1;
  bool IsComplete() const { return mX != -1 && mY != -1 && mWidth != -1 && mHeight != -1; }
};
// aPrefix "Select Camera" or "Camera Properties": the values "<prefix> Pos X", "Pos Y", "Size X" and
// "Size Y" in the root of the profile.
QV_INTERNAL QvWindowPlacement QvReadPlacement(const char* aPrefix);
QV_INTERNAL void QvWritePlacement(const char* aPrefix, const QvWindowPlacement& aPlacement);

class QV_INTERNAL QvCameraSelectionDlg : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 112;
  static constexpr int IDC_CAMERA_TREE = 1014;
  static constexpr int IDC_OPTIONS = 1214;
  static constexpr int ID_EXPAND_ALL = 40002;
  static constexpr int ID_COLLAPSE_ALL = 40003;
  static constexpr int IDI_LIBRARY = 122;
  static constexpr int MIN_WIDTH = 218;
  static constexpr int MIN_HEIGHT = 150;
  static constexpr char kPlacement[] = "Select Camera";

  explicit QvCameraSelectionDlg(QWidget* aParent = nullptr);
  ~QvCameraSelectionDlg() override;

  // Before DoModal: the camera to show selected; after IDOK: the camera chosen.
  std::string mCameraName;
  // Only the cameras that hold this identifier; 0 for every camera.
  uint32_t mCameraID = 0;

  static std::span<const qvp::ui::ResizeEntry> ResizeTable();

  // While the window exists.
  QTreeWidget* GetTree() const { return mTree; }
  // Rebuilds the tree from the registry as it is now and selects the camera named mCameraName.
  void FillTree();
  // "E&xpand all" and "&Collapse all", the tree's context menu.
  QMenu* ContextMenu() const { return mMenu; }
  void OnMenuCommand(int aId);
  // Runs the camera module dialog; a confirmed change fills the tree again.
  void OnOptions();

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 protected:
  void OnCommand(int aId) override;

 private:
  class EventFilter;
  void OnSelectionChanged();
  void Finish(int aResult);

  QTreeWidget* mTree = nullptr;
  QMenu* mMenu = nullptr;
  qvp::ui::WidgetResizer mResizer;
};

// The library's icon (122): a camera body.
QV_INTERNAL QIcon QvCameraLibraryIcon();

// What SelectCamera runs: the dialog, modal. 0 with aName the choice after OK, QV_RESULT_ABORTED after
// Cancel, 26 without a display and 28 on another thread than the user interface's (recorded in aOwner).
QV_INTERNAL QvResult QvRunCameraSelection(QvErrorInterface& aOwner, QWidget* aParent, uint32_t aID,
                                          std::string& aName);
