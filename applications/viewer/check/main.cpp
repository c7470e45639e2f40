// qv-viewer-check: starts the application as OrvexGigE does, offscreen when there is no display, and
// drives its own command handlers while the main sheet runs; prints what it finds.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLayoutItem>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>

#include "QvAboutDlg.h"
#include "QvApp.h"
#include "QvListedPage.h"
#include "QvDeviceDlg.h"

namespace {

void Usage(FILE* aOut) {
  fputs(
      "usage: qv-viewer-check [diag] [FILE] [--list] [--save PATH] [--about] [--help]\n"
      "  diag         start with the diagnostic page (any form OrvexGigE takes)\n"
      "  FILE         the configuration file to load at start\n"
      "  --list       print the sheet: caption, pages, note, buttons and menu items, and the device\n"
      "               page's status and device lines\n"
      "  --save PATH  run Save As and answer its file dialog with PATH\n"
      "  --about      open the about box and print it: \"line: TEXT\" per line, \"row: FILE<TAB>VERSION\"\n"
      "  --help       this text\n"
      "Message boxes are printed as \"message: TEXT\" and answered with their default button.\n"
      "Exit status: 0 after a clean shut-down, 1 when a step failed, 2 for bad arguments.\n",
      aOut);
}

// Prints every box and answers it with its first button.
class PrintingBoxes : public qvp::ui::MessageBoxHandler {
 public:
  int Show(QWidget*, const qvp::ui::BoxRequest& aBox) override {
    printf("message: %s\n", aBox.mText.c_str());
    ++mCount;
    switch (aBox.mButtons) {
      case qvp::ui::BoxButtons::kYesNo:
      case qvp::ui::BoxButtons::kYesNoCancel:
        return qvp::ui::IDYES;
      default:
        return qvp::ui::IDOK;
    }
  }
  int mCount = 0;
};

std::string Flags(const QAction* aAction) {
  std::string lFlags;
  if (aAction->isCheckable() && aAction->isChecked()) lFlags += " (checked)";
  if (!aAction->isEnabled()) lFlags += " (disabled)";
  return lFlags;
}

void ListMenu(const QMenu* aMenu, const std::string& aPath) {
  for (const QAction* lAction : aMenu->actions()) {
    if (lAction->isSeparator()) continue;
    const std::string lText = lAction->text().toStdString();
    if (const QMenu* lSub = lAction->menu()) {
      ListMenu(lSub, aPath.empty() ? lText : aPath + "/" + lText);
      continue;
    }
    printf("menu: %s/%s%s\n", aPath.c_str(), lText.c_str(), Flags(lAction).c_str());
  }
}

void ListSheet(QvMainSheet& aSheet) {
  QDialog* lWindow = aSheet.GetWindow();
  printf("caption: %s\n", lWindow->windowTitle().toStdString().c_str());
  for (int i = 0; i < aSheet.GetPageCount(); ++i) printf("page: %s\n", aSheet.GetPage(i)->GetTitle().c_str());
  if (QLabel* lNote = aSheet.GetNote()) printf("note: %s\n", lNote->text().toStdString().c_str());
  for (int i = 0; i < aSheet.GetPageCount(); ++i) {
    if (const auto* lListed = dynamic_cast<const QvListedPage*>(aSheet.GetPage(i)))
      for (const std::string& lLine : lListed->ListLines()) printf("%s\n", lLine.c_str());
  }
  for (QAbstractButton* lButton : lWindow->findChildren<QAbstractButton*>()) {
    if (lButton->isHidden() || qobject_cast<QPushButton*>(lButton) == nullptr) continue;
    std::string lFlags = lButton->isEnabled() ? "" : " (disabled)";
    printf("button: %s%s\n", lButton->text().toStdString().c_str(), lFlags.c_str());
  }
  if (QMenuBar* lBar = aSheet.GetMenuBar()) {
    for (const QAction* lTop : lBar->actions())
      if (const QMenu* lMenu = lTop->menu()) ListMenu(lMenu, lTop->text().toStdString());
  }
}

// Runs the About command and prints the box while it is open, then closes it.
bool PrintAbout(QvMainSheet& aSheet) {
  bool lShown = false;
  QTimer::singleShot(0, [&] {
    QWidget* lWindow = QApplication::activeModalWidget();
    const QvAboutContent lContent = QvAboutDlg::ReadWindow(lWindow);
    if (lContent.mLines.empty()) return;
    lShown = true;
    for (const std::string& lLine : lContent.mLines) printf("line: %s\n", lLine.c_str());
    for (const QvAboutRow& lRow : lContent.mRows)
      printf("row: %s\t%s\n", lRow.mFile.c_str(), lRow.mVersion.c_str());
    if (auto* lDialog = qobject_cast<QDialog*>(lWindow)) lDialog->accept();
  });
  aSheet.OnCommand(qv_cmd::ID_APP_ABOUT);
  if (!lShown) fprintf(stderr, "qv-viewer-check: the about box did not open\n");
  return lShown;
}

// The device page's status and device information, as the page shows them.
void ListDevicePage(QvApp& aApp) {
  auto* lPage = dynamic_cast<QvDeviceDlg*>(aApp.m_pDevicePage);
  if (lPage == nullptr || !lPage->HasWindow()) return;
  qvp::ui::Controls& lControls = lPage->GetControls();
  printf("status: %s\n", lControls.GetText(device_page::IDC_STATUS).c_str());
  printf("device: %s\n", lControls.GetText(device_page::IDC_DEVICE_INFO).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> lParams;
  bool lList = false;
  std::string lSavePath;
  bool lSave = false;
  bool lAbout = false;
  for (int i = 1; i < argc; ++i) {
    const std::string lArg = argv[i];
    if (lArg == "--help") {
      Usage(stdout);
      return 0;
    } else if (lArg == "--list") {
      lList = true;
    } else if (lArg == "--about") {
      lAbout = true;
    } else if (lArg == "--save") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        Usage(stderr);
        return 2;
      }
      lSave = true;
      lSavePath = argv[++i];
    } else if (lArg.size() > 2 && lArg.compare(0, 2, "--") == 0 && !IsDiagParameter(lArg)) {
      fprintf(stderr, "qv-viewer-check: unknown option %s\n", lArg.c_str());
      Usage(stderr);
      return 2;
    } else {
      lParams.push_back(lArg);
    }
  }

  if (!qvp::ui::DisplayAvailable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const qvp::ui::AppStatus lStatus = qvp::ui::EnsureApplication();
  if (lStatus != qvp::ui::AppStatus::kReady) {
    fprintf(stderr, "qv-viewer-check: %s\n", qvp::ui::Describe(lStatus));
    return 1;
  }
  PrintingBoxes lBoxes;
  qvp::ui::MessageBoxHandler* lPrevious = qvp::ui::SetMessageBoxHandler(&lBoxes);
  ScriptedFileDialogs lDialogs;
  if (lSave) lDialogs.mPaths.push_back(lSavePath);

  bool lFailed = false;
  {
    QvApp lApp;
    lApp.SetFileDialogs(&lDialogs);
    lApp.SetCommandLine(lParams);
    lApp.StartUp();
    bool lRan = false;
    QTimer::singleShot(0, [&] {
      lRan = true;
      if (lList) ListSheet(lApp.m_MainSheet);
      if (lList) ListDevicePage(lApp);
      if (lSave) {
        const int lBefore = lBoxes.mCount;
        lApp.m_MainSheet.OnCommand(qv_cmd::ID_FILE_SAVE_AS);
        struct stat lStat;
        if (lBoxes.mCount != lBefore || stat(lSavePath.c_str(), &lStat) != 0) {
          fprintf(stderr, "qv-viewer-check: Save As did not write %s\n", lSavePath.c_str());
          lFailed = true;
        } else {
          printf("saved: %s\n", lApp.m_strConfigFile.c_str());
        }
      }
      if (lAbout && !PrintAbout(lApp.m_MainSheet)) lFailed = true;
      lApp.m_MainSheet.OnCommand(qv_cmd::ID_APP_EXIT);
    });
    if (lApp.m_MainSheet.DoModal() < 0 || !lRan) {
      fprintf(stderr, "qv-viewer-check: the main sheet did not run\n");
      lFailed = true;
    }
    lApp.AfterSheet();
  }
  qvp::ui::SetMessageBoxHandler(lPrevious);
  return lFailed ? 1 : 0;
}
