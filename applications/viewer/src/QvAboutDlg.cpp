// The about box and the listing of the installed files' versions.
#include "QvAboutDlg.h"

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QTreeWidget>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>

#include "QvApp.h"
#include "QvLocation.h"
#include "QvResult.h"
#include "QvVersionRecord.h"

using qvp::ui::AddImage;
using qvp::ui::ControlKind;
using qvp::ui::Controls;
using qvp::ui::ControlSpec;
using qvp::ui::FindControl;
using qvp::ui::IDOK;
using qvp::ui::LoadImage;

namespace {

using About = QvAboutDlg;

const ControlSpec kAboutControls[] = {
    {.mId = About::IDC_ICON,
     .mKind = ControlKind::kLabel,
     .mText = "",
     .mRow = 0,
     .mColumn = 0,
     .mRowSpan = 4},
    {.mId = About::IDC_NAME,
     .mKind = ControlKind::kLabel,
     .mText = "ORVEX GigE Application",
     .mRow = 0,
     .mColumn = 1},
    {.mId = About::IDC_VERSION, .mKind = ControlKind::kLabel, .mText = "", .mRow = 1, .mColumn = 1},
    {.mId = About::IDC_MAKER, .mKind = ControlKind::kLabel, .mText = "", .mRow = 2, .mColumn = 1},
    {.mId = About::IDC_ROOT, .mKind = ControlKind::kLabel, .mText = "", .mRow = 3, .mColumn = 1},
    // Stands in for the report list, which takes its place when the window opens.
    {.mId = About::IDC_LIST, .mKind = ControlKind::kLabel, .mText = "List1", .mRow = 4, .mColumnSpan = 2},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 5, .mColumn = 1},
};
// The lines in the order the box shows them.
constexpr int kLineIds[] = {About::IDC_NAME, About::IDC_VERSION, About::IDC_MAKER, About::IDC_ROOT};

// The search buffer the root is asked for with.
constexpr uint32_t kRootBufferSize = 4096;

bool EndsWith(const std::string& aText, const char* aEnd) {
  const size_t lLength = strlen(aEnd);
  return aText.size() >= lLength && aText.compare(aText.size() - lLength, lLength, aEnd) == 0;
}

// A library's versioned file ("libQvUtilsLib.so.0", "libQvUtilsLib.so.0.1"): its "*.so" link names it.
bool IsVersionedLibrary(const std::string& aName) {
  const size_t lAt = aName.rfind(".so.");
  return lAt != std::string::npos && aName.find_first_not_of("0123456789.", lAt + 4) == std::string::npos;
}

// A folder as given ("" for the current one), without its closing '/'.
std::string FolderPath(const std::string& aFolder) {
  std::string lFolder = aFolder.empty() ? "." : aFolder;
  if (lFolder.size() > 1 && lFolder.back() == '/') lFolder.pop_back();
  return lFolder;
}

// The programs (aLibraries false) or the libraries of a folder, in name order.
std::vector<std::string> FilesOfKind(const std::string& aFolder, bool aLibraries) {
  std::vector<std::string> lNames;
  if (DIR* lDir = opendir(aFolder.c_str())) {
    while (const dirent* lEntry = readdir(lDir)) {
      const std::string lName = lEntry->d_name;
      struct stat lStat;
      // Folders carry execute bits too: only regular files (through links) count.
      if (stat((aFolder + "/" + lName).c_str(), &lStat) != 0 || !S_ISREG(lStat.st_mode)) continue;
      if (IsVersionedLibrary(lName)) continue;
      const bool lLibrary = EndsWith(lName, ".so");
      if (lLibrary ? aLibraries : !aLibraries && (lStat.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        lNames.push_back(lName);
    }
    closedir(lDir);
  }
  std::sort(lNames.begin(), lNames.end());
  return lNames;
}

// The rows of the files of a folder that carry a version, in the order given.
void AddVersionRows(const std::string& aFolder, const std::vector<std::string>& aNames,
                    std::vector<QvAboutRow>& aRows) {
  for (const std::string& lName : aNames) {
    // Read by full path: the file is never loaded, so the loader's search order plays no part.
    std::string lVersion;
    if (QvReadFileVersion(aFolder + "/" + lName, lVersion)) aRows.push_back({lName, lVersion});
  }
}

}  // namespace

std::vector<QvAboutRow> QvListFileVersions(const std::string& aProgramFolder,
                                           const std::string& aLibraryFolder) {
  const std::string lPrograms = FolderPath(aProgramFolder), lLibraries = FolderPath(aLibraryFolder);
  std::vector<QvAboutRow> lRows;
  AddVersionRows(lPrograms, FilesOfKind(lPrograms, false), lRows);
  AddVersionRows(lLibraries, FilesOfKind(lLibraries, true), lRows);
  return lRows;
}

std::vector<QvAboutRow> QvListFileVersions(const std::string& aFolder) {
  return QvListFileVersions(aFolder, aFolder);
}

QImage QvAppIcon() {
  QImage lIcon = LoadImage(QvAboutDlg::IDR_MAINFRAME);
  if (!lIcon.isNull()) return lIcon;
  // A camera body with its lens over a network line: 32 by 32 pixels.
  lIcon = QImage(32, 32, QImage::Format_ARGB32);
  lIcon.fill(Qt::transparent);
  QPainter lPainter(&lIcon);
  lPainter.setRenderHint(QPainter::Antialiasing);
  lPainter.setPen(QPen(Qt::black, 1));
  lPainter.setBrush(QColor(200, 40, 30));
  lPainter.drawRoundedRect(QRectF(3, 6, 26, 17), 3, 3);
  lPainter.setBrush(QColor(30, 30, 30));
  lPainter.drawEllipse(QPointF(16, 14.5), 6, 6);
  lPainter.setBrush(QColor(90, 160, 230));
  lPainter.drawEllipse(QPointF(16, 14.5), 3, 3);
  lPainter.setPen(QPen(QColor(40, 120, 40), 3));
  lPainter.drawLine(QPointF(16, 23), QPointF(16, 30));
  lPainter.drawLine(QPointF(4, 30), QPointF(28, 30));
  lPainter.end();
  AddImage(QvAboutDlg::IDR_MAINFRAME, "IDR_MAINFRAME", lIcon);
  return lIcon;
}

QvAboutDlg::QvAboutDlg(QWidget* aParent) : Dialog(kAboutControls, kCaption, aParent) {}

QvAboutDlg::~QvAboutDlg() = default;

bool QvAboutDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  QDialog* lView = GetDialog();
  const QImage lIcon = QvAppIcon();
  lView->setWindowIcon(QIcon(QPixmap::fromImage(lIcon)));
  if (auto* lIconLabel = qobject_cast<QLabel*>(FindControl(lView, IDC_ICON)))
    lIconLabel->setPixmap(QPixmap::fromImage(lIcon));

  Controls& lControls = GetControls();
  lControls.SetText(IDC_VERSION, kVersionText);
  lControls.SetText(IDC_MAKER, QvApp::kRegistryKey);

  QWidget* lPlaceholder = FindControl(lView, IDC_LIST);
  mList = new QTreeWidget;
  mList->setObjectName(lPlaceholder->objectName());
  mList->setRootIsDecorated(false);
  mList->setColumnCount(2);
  mList->setHeaderLabels({QStringLiteral("Library"), QStringLiteral("Version")});
  mList->header()->setStretchLastSection(false);
  mList->setColumnWidth(0, 230);
  mList->setColumnWidth(1, 120);
  mList->headerItem()->setTextAlignment(0, Qt::AlignLeft);
  mList->headerItem()->setTextAlignment(1, Qt::AlignLeft);
  mList->setMinimumWidth(230 + 120 + 8);
  delete lView->layout()->replaceWidget(lPlaceholder, mList);
  delete lPlaceholder;

  // The installation's programs stand in its "bin" folder, its libraries in "Binaries"; without a
  // root the search stays in the current folder.
  std::string lPrograms, lLibraries;
  char lRoot[kRootBufferSize];
  if (OstrelSoftwareLocation(lRoot, sizeof(lRoot)) == QV_RESULT_OK) {
    lPrograms = std::string(lRoot) + "/bin/";
    lLibraries = std::string(lRoot) + "/Binaries/";
    lControls.SetText(IDC_ROOT, std::string(kRootVariable) + " = " + lRoot);
  } else {
    lControls.SetText(IDC_ROOT, std::string(kRootVariable) + " = not defined");
  }
  for (const QvAboutRow& lRow : QvListFileVersions(lPrograms, lLibraries)) {
    auto* lItem = new QTreeWidgetItem(mList);
    lItem->setText(0, QString::fromStdString(lRow.mFile));
    lItem->setText(1, QString::fromStdString(lRow.mVersion));
  }
  return true;
}

QvAboutContent QvAboutDlg::ReadWindow(QWidget* aWindow) {
  QvAboutContent lContent;
  if (aWindow == nullptr) return lContent;
  for (int lId : kLineIds) {
    if (auto* lLabel = qobject_cast<QLabel*>(FindControl(aWindow, lId)))
      lContent.mLines.push_back(lLabel->text().toStdString());
  }
  if (auto* lList = qobject_cast<QTreeWidget*>(FindControl(aWindow, IDC_LIST))) {
    for (int i = 0; i < lList->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* lItem = lList->topLevelItem(i);
      lContent.mRows.push_back({lItem->text(0).toStdString(), lItem->text(1).toStdString()});
    }
  }
  return lContent;
}
