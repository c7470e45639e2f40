// QvAboutDlg: the about box. It names the application, its version and maker, the installation root
// and lists the programs and libraries of the installation's binaries folder with the file version
// that each carries in its version record, so that a user can report exactly which builds are
// installed. QvAboutContent and QvListFileVersions are its work without a window.
#pragma once

#include <string>
#include <vector>

#include <qvp/ui/dialog.h>

class QImage;
class QTreeWidget;

// One row of the list: a file's name and its version text.
struct QvAboutRow {
  std::string mFile;
  std::string mVersion;
  bool operator==(const QvAboutRow&) const = default;
};

// What the box shows, from the top: the lines, then the rows.
struct QvAboutContent {
  std::vector<std::string> mLines;
  std::vector<QvAboutRow> mRows;
};

// The files that carry a file version: first the programs of aProgramFolder (regular files with an
// execute bit and without the ".so" suffix), then the libraries of aLibraryFolder ("*.so"; their
// versioned files, "*.so.0.1", are not listed again), each group in name order; "" is the current
// folder. A file without a version in the US English block has no row.
std::vector<QvAboutRow> QvListFileVersions(const std::string& aProgramFolder,
                                           const std::string& aLibraryFolder);
// The programs, then the libraries, of one folder.
std::vector<QvAboutRow> QvListFileVersions(const std::string& aFolder);

// The application's icon (resource 128), drawn in code and registered under its number.
QImage QvAppIcon();

class QvAboutDlg : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 100;
  static constexpr int IDR_MAINFRAME = 128;
  static constexpr int IDC_ICON = 1090;
  static constexpr int IDC_NAME = 1091;
  static constexpr int IDC_MAKER = 1082;
  static constexpr int IDC_ROOT = 1083;
  static constexpr int IDC_LIST = 1088;
  static constexpr int IDC_VERSION = 1089;
  static constexpr const char* kCaption = "About Camera Interface Application";
  static constexpr const char* kVersionText = "Version 2.2.46 build 172";
  static constexpr const char* kRootVariable = "ORVEXGIGE_ROOT";

  explicit QvAboutDlg(QWidget* aParent = nullptr);
  ~QvAboutDlg() override;

  bool OnInitDialog() override;

  // While the window exists.
  QTreeWidget* GetList() const { return mList; }
  // What a window of this dialog shows (the headless driver and the tests read it so).
  static QvAboutContent ReadWindow(QWidget* aWindow);

 private:
  QTreeWidget* mList = nullptr;
};
