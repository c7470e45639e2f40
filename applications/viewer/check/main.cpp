// qv-viewer-check: starts the application as OrvexGigE does, offscreen when there is no display, and
// drives its own command handlers while the main sheet runs; prints what it finds.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLayoutItem>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QScreen>

#include "QvAboutDlg.h"
#include "QvAcquisitionPage.h"
#include "QvAcquisitionSaving.h"
#include "QvApp.h"
#include "QvCameraRegistry.h"
#include "QvErrorInfo.h"
#include "QvListedPage.h"
#include "QvDeviceDlg.h"
#include "QvDiagnosticPage.h"
#include "QvEndOnSignals.h"
#include "QvProgramOptions.h"
#include "QvMovieSelectionDialog.h"
#include "QvPerfMonitor.h"
#include "QvPixelType.h"
#include "QvVideoCompressor.h"
#include "widget_places.h"

namespace {

const char kUsage[] =
    "usage: qv-viewer-check [diag] [FILE] [--test] [--list] [--save PATH] [--about] [--layout]\n"
    "                       [--widgets]\n"
    "                       [--grab N [--channel C] [--png PATH] [--seconds S] [--stay]] [--help]\n"
    "                       [--save-frames N --format tiff|raw|bmp|movie --folder DIR [--movie PATH]]\n"
    "       qv-viewer-check diag --address A.B.C.D --diagnostic SECONDS [--report PATH]\n"
    "  diag         start with the diagnostic page (any form OrvexGigE takes)\n"
    "  FILE         the configuration file to load at start\n"
    "  --test       press \"&Test\" on the device page once the start-up connection is done, before\n"
    "               the other options\n"
    "  --list       print the sheet: caption, pages, note, buttons and menu items, and the device\n"
    "               page's status and device lines\n"
    "  --save PATH  run Save As and answer its file dialog with PATH\n"
    "  --grab N     connect to FILE's current device, grab continuously on the acquisition page until\n"
    "               the channel's display counted N images, print the image, status and counters (the\n"
    "               lost and resent packets among them), stop\n"
    "  --channel C  the channel to grab (0 by default)\n"
    "  --png PATH   write the display window as the screen shows it\n"
    "  --seconds S  wait at most S seconds for the images (10 by default)\n"
    "  --stay       leave the acquisition running and the application to the user until it is closed\n"
    "               (its file dialogs show from then on)\n"
    "  --save-frames N  grab continuously as --grab does (one frame unless --grab says more), then save\n"
    "               N frames with the page's \"Save\" in --format into --folder; a movie asks for\n"
    "               --movie PATH and the uncompressed codec through \"Properties...\". Prints\n"
    "               \"file: PATH\" per file written; waits at most --seconds for the frames\n"
    "  --about      open the about box and print it: \"line: TEXT\" per line, \"row: FILE<TAB>VERSION\"\n"
    "  --layout     leave the application to the user until it is closed, and print where its windows and\n"
    "               the main window's controls are on the screen whenever that changes:\n"
    "               \"window: TITLE<TAB>WxH+X+Y\" (the frame), then one line per control, \"tab: \",\n"
    "               \"button: \", \"list: \", \"edit: \", \"text: \" or \"control: \" with its text (a\n"
    "               control's class), a tab and its place, \"zoom: display<TAB>RATIO\" while the\n"
    "               display window is open, then \"layout: end\"\n"
    "  --widgets    as --layout, for every window and each control and menu item in it: \"window\",\n"
    "               \"control\" and \"item\" lines of tab-separated fields, then \"widgets: end\"\n"
    "  --address A.B.C.D  connect the application's grabber to this device over UDP\n"
    "  --diagnostic SECONDS  run the diagnostic page's test that long on channel 0, print its\n"
    "               counters as \"Good images: ...\" and \"Bad images: ...\" lines\n"
    "  --report PATH  save the diagnostic's report to PATH before the test stops\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "Message boxes are printed as \"message: TEXT\" and answered with their default button.\n"
    "Exit status: 0 after a clean shut-down, 1 when a step failed, 2 for bad arguments.\n";

const qv_program_options::Program kProgram{"qv-viewer-check",
                                           kUsage,
                                           {{"diag", false},
                                            {"test", false},
                                            {"list", false},
                                            {"save", true, 0, 1, "a file name"},
                                            {"about", false},
                                            {"layout", false},
                                            {"widgets", false},
                                            {"grab", true, 0, 1, "a number of frames"},
                                            {"channel", true, 0, 1, "a channel's number"},
                                            {"png", true, 0, 1, "a file name"},
                                            {"seconds", true, 0, 1, "a number of seconds"},
                                            {"stay", false},
                                            {"save-frames", true, 0, 1, "1 to 16777215"},
                                            {"format", true, 0, 1, "tiff, raw, bmp or movie"},
                                            {"folder", true, 0, 1, "a folder"},
                                            {"movie", true, 0, 1, "a file name"},
                                            {"address", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
                                            {"diagnostic", true, 0, 1, "1 to 3600 seconds"},
                                            {"report", true, 0, 1, "a file name"}}};

// Prints every box and answers it with its first button.
class PrintingBoxes : public qvp::ui::MessageBoxHandler {
 public:
  int Show(QWidget*, const qvp::ui::BoxRequest& aBox) override {
    // Out at once: a reader of the pipe sees the box even when the program ends without flushing.
    printf("message: %s\n", aBox.mText.c_str());
    fflush(stdout);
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

struct GrabRequest {
  bool mGrab = false;
  uint32_t mFrames = 0;
  uint32_t mChannel = 0;
  std::string mPng;
  double mSeconds = 10;
  bool mStay = false;
  // Frames to save after the grab, 0 for none; the format's page value; the folder; the movie file.
  uint32_t mSaveFrames = 0;
  int mSaveFormat = -1;
  std::string mFolder;
  std::string mMovie;
};

// The page's format values by their names on the command line.
int SaveFormatByName(const std::string& aName) {
  static const char* const kNames[] = {"tiff", "raw", "bmp", "movie"};
  for (int i = 0; i < 4; ++i)
    if (aName == kNames[i]) return i;
  return -1;
}

// Connects the grabber to the configuration's current device and makes the camera its entry names.
// Stands in for the device page's connection until that page exists.
bool ConnectCurrentDevice(QvApp& aApp) {
  // The device page connects the configuration's current entry, and makes its camera, as the sheet
  // opens; what it did not do is done here.
  uint32_t lEntries = 0;
  aApp.m_Config.GetParameter(QvString("Device Count"), lEntries);
  if (!aApp.m_pGrabber->IsConnected() && lEntries == 0) {
    // A configuration file that could not be read was named by the application already: with no entry
    // there is nothing to connect, and the grabber's "no device selected" would send the user looking
    // for a selection instead of at the file.
    const std::string lWhy = aApp.m_strConfigFile.empty()
                                 ? std::string("no configuration file was given")
                                 : "the configuration " + aApp.m_strConfigFile + " gave no device";
    fprintf(stderr, "qv-viewer-check: nothing to connect: %s\n", lWhy.c_str());
    return false;
  }
  if (!aApp.m_pGrabber->IsConnected() && aApp.m_pGrabber->Connect(aApp.m_Config, 0) != QV_RESULT_OK) {
    QvErrorInfo lInfo;
    aApp.m_pGrabber->GetErrorInfo(&lInfo);
    fprintf(stderr, "qv-viewer-check: cannot connect: %s\n", lInfo.mMessage);
    return false;
  }
  if (aApp.m_pCamera != nullptr) return true;
  QvString lType;
  aApp.m_Config.GetParameter(ENTRY_DEVICE_TYPE, lType);
  QvCameraRegistry lRegistry;
  QvCameraInterface* lCamera = nullptr;
  if (lRegistry.CreateCamera(lType, &lCamera, aApp.m_pGrabber) != QV_RESULT_OK || lCamera == nullptr) {
    QvErrorInfo lInfo;
    lRegistry.GetErrorInfo(&lInfo);
    fprintf(stderr, "qv-viewer-check: no camera \"%s\": %s\n", lType.c_str(), lInfo.mMessage);
    return false;
  }
  aApp.SetCamera(lCamera);
  return true;
}

void Pump(int aMs) {
  QEventLoop lLoop;
  QTimer::singleShot(aMs, &lLoop, &QEventLoop::quit);
  lLoop.exec();
}

bool WritePng(QvDisplayEx& aDisplay, const std::string& aFile) {
  for (int lPass = 0; lPass < 3; ++lPass) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  auto* lWindow = static_cast<QWidget*>(aDisplay.GetWindowHandle());
  if (lWindow == nullptr) return false;
  QPixmap lShown = lWindow->screen()->grabWindow(lWindow->winId());
  return !lShown.isNull() && lShown.save(QString::fromStdString(aFile), "PNG");
}

void Click(QvAcquisitionPage& aPage, int aId) {
  if (auto* lButton = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(aPage.GetWidget(), aId)))
    lButton->click();
}

// The acquisition page's road: start, wait for the images, report, stop (unless the user keeps it).
bool Grab(QvApp& aApp, const GrabRequest& aRequest) {
  QvMainSheet& lSheet = aApp.m_MainSheet;
  QvAcquisitionPage* lPage = aApp.GetAcquisitionPage();
  if (lPage == nullptr || !lSheet.SetActivePage(lPage) || !lPage->HasWindow()) {
    fprintf(stderr, "qv-viewer-check: the acquisition page did not open\n");
    return false;
  }
  qvp::ui::Controls& lControls = lPage->GetControls();
  lControls.SetCurSel(QvAcquisitionPage::IDC_MODE, QvAcquisitionPage::GRAB_CONTINUOUS);
  int lItem = -1;
  for (int i = 0; i < lControls.GetItemCount(QvAcquisitionPage::IDC_CHANNEL); ++i)
    if (lControls.GetItemData(QvAcquisitionPage::IDC_CHANNEL, i) == aRequest.mChannel) lItem = i;
  if (lItem < 0) {
    fprintf(stderr, "qv-viewer-check: the device has no channel %u\n", aRequest.mChannel);
    return false;
  }
  lControls.SetCurSel(QvAcquisitionPage::IDC_CHANNEL, lItem);
  Click(*lPage, QvAcquisitionPage::IDC_START);
  const uint16_t lSub = uint16_t(aRequest.mChannel);
  QvDisplayEx& lDisplay = aApp.m_Display;
  const QvChannel lChannel(aRequest.mChannel, QvString(""));
  QvImageBuffer& lBuffer = aApp.GetImageBuffer(lChannel);
  auto Shown = [&] {
    return lDisplay.IsOpened() && lSub < lDisplay.GetSubDisplayCount()
               ? lDisplay.GetPerformanceMonitor(lSub).GetImageCount()
               : 0u;
  };
  QElapsedTimer lClock;
  lClock.start();
  // A device the page finds stopped (no image for a while, and no answer to its question) ends the grab
  // at once, named as the page names it, rather than when the time is up.
  bool lSilent = false;
  while (Shown() < aRequest.mFrames && lClock.elapsed() < aRequest.mSeconds * 1000) {
    Pump(5);
    if (const std::string lStopped = lPage->StoppedAnswering(); !lStopped.empty()) {
      fprintf(stderr, "qv-viewer-check: %s\n", lStopped.c_str());
      lSilent = true;
      break;
    }
  }
  const double lElapsed = lClock.elapsed() / 1000.0;
  const uint32_t lFrames = Shown();
  const bool lEnough = lFrames >= aRequest.mFrames;
  bool lOk = lEnough && !lSilent;
  if (!aRequest.mPng.empty() && !WritePng(lDisplay, aRequest.mPng)) {
    fprintf(stderr, "qv-viewer-check: %s\n", qv_program_options::CannotWrite(aRequest.mPng).c_str());
    lOk = false;
  }
  printf("image: %ux%u type 0x%llX\n", lBuffer.GetSizeX(), lBuffer.GetSizeY(),
         static_cast<unsigned long long>(lBuffer.GetFormat().GetTypeID()));
  lPage->UpdateStatus();
  printf("Display Rate: %s\n", lControls.GetText(QvAcquisitionPage::IDC_DISPLAY_RATE).c_str());
  printf("Grabbing Rate: %s\n", lControls.GetText(QvAcquisitionPage::IDC_GRABBING_RATE).c_str());
  printf("Status: %s\n", lControls.GetText(QvAcquisitionPage::IDC_STATUS).c_str());
  printf("Last Error: %s\n", lControls.GetText(QvAcquisitionPage::IDC_LAST_ERROR).c_str());
  // The lost and resent packets as the channel's monitor summed them over the grab, frame by frame as
  // each reception ended: the frames themselves belong to the display thread.
  const QvPerfMonitor& lGrabbed = aApp.m_pGrabber->GetPerformanceMonitor(lChannel);
  printf("%u %s shown in %.1f s (%.1f fps), %u lost and %u resent packets\n", lFrames,
         lFrames == 1 ? "frame" : "frames", lElapsed, lElapsed > 0 ? lFrames / lElapsed : 0.0,
         lGrabbed.GetLostPacketCount(), lGrabbed.GetResentPacketCount());
  fflush(stdout);
  // Only a count that fell short is said so; a picture that could not be written was said above.
  if (!lEnough && !lSilent)
    fprintf(stderr, "qv-viewer-check: only %u of %u frames shown within %.0f s\n", lFrames, aRequest.mFrames,
            aRequest.mSeconds);
  // A save takes the frames that keep coming.
  if (!aRequest.mStay && aRequest.mSaveFrames == 0) Click(*lPage, QvAcquisitionPage::IDC_STOP);
  return lOk;
}

// Answers the movie selection with the movie file and the first codec, as a user would.
void AnswerMovieSelection(bool& aAnswered) {
  QTimer::singleShot(0, [&aAnswered] {
    QWidget* lDialog = QApplication::activeModalWidget();
    if (lDialog == nullptr) return;
    for (int lId : {QvMovieSelectionDialog::IDC_BROWSE_FILE, QvMovieSelectionDialog::IDC_CHOOSE_CODEC})
      if (auto* lButton = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, lId)))
        lButton->click();
    auto* lOk = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, qvp::ui::IDOK));
    if (lOk == nullptr || !lOk->isEnabled()) {
      if (auto* lBox = qobject_cast<QDialog*>(lDialog)) lBox->reject();
      return;
    }
    aAnswered = true;
    lOk->click();
  });
}

// The page's "Save" with the request's values, on the grab that runs; the page is active.
bool SaveFrames(QvApp& aApp, const GrabRequest& aRequest, QvFileDialogs& aDialogs, const int& aBoxes) {
  QvAcquisitionPage& lPage = *aApp.GetAcquisitionPage();
  QvAcquisitionSaving& lSaving = lPage.GetSaving();
  qvp::ui::Controls& lControls = lPage.GetControls();
  static constexpr int kButtons[] = {QvAcquisitionPage::IDC_TIFF, QvAcquisitionPage::IDC_RAW,
                                     QvAcquisitionPage::IDC_BITMAP, QvAcquisitionPage::IDC_MOVIE};
  lControls.SetCheck(QvAcquisitionPage::IDC_INFINITE, false);
  lControls.SetText(QvAcquisitionPage::IDC_FRAMES_TO_SAVE, std::to_string(aRequest.mSaveFrames));
  lPage.mOutputFolder = aRequest.mFolder;
  lControls.SetText(QvAcquisitionPage::IDC_FOLDER, aRequest.mFolder);
  ScriptedCodecChooser lChooser({0});
  QvCodecChooser* lPreviousChooser = QvVideoCompressor::SetCodecChooser(&lChooser);
  bool lAnswered = aRequest.mSaveFormat != SAVE_MOVIE;
  if (aRequest.mSaveFormat == SAVE_MOVIE) {
    if (auto* lScripted = dynamic_cast<ScriptedFileDialogs*>(&aDialogs))
      lScripted->mPaths.push_back(aRequest.mMovie);
    AnswerMovieSelection(lAnswered);
  }
  Click(lPage, kButtons[aRequest.mSaveFormat]);
  QvVideoCompressor::SetCodecChooser(lPreviousChooser);
  if (!lAnswered) {
    fprintf(stderr, "qv-viewer-check: the movie selection was not answered\n");
    return false;
  }
  std::vector<std::string> lFiles;
  std::mutex lFilesLock;
  lSaving.mFileWritten = [&](const std::string& aPath) {
    std::lock_guard<std::mutex> lLock(lFilesLock);
    lFiles.push_back(aPath);
    printf("file: %s\n", aPath.c_str());
    fflush(stdout);
  };
  // The save waits for its frames; a device that sends none is given up after --seconds.
  bool lTimedOut = false;
  QTimer lLimit;
  lLimit.setSingleShot(true);
  QObject::connect(&lLimit, &QTimer::timeout, [&] {
    lTimedOut = true;
    Click(lPage, QvAcquisitionPage::IDC_CANCEL_SAVE);
  });
  lLimit.start(int(aRequest.mSeconds * 1000));
  const int lBoxesBefore = aBoxes;
  Click(lPage, QvAcquisitionPage::IDC_SAVE);
  lLimit.stop();
  lSaving.mFileWritten = nullptr;
  bool lOk = !lTimedOut && aBoxes == lBoxesBefore && lSaving.GetLastResult() == QV_RESULT_OK;
  if (aRequest.mSaveFormat == SAVE_MOVIE) {
    if (lOk) printf("file: %s\n", aRequest.mMovie.c_str());
  } else if (lFiles.size() != aRequest.mSaveFrames) {
    lOk = false;
  }
  printf("saved: %zu file(s)\n", aRequest.mSaveFormat == SAVE_MOVIE ? size_t(lOk) : lFiles.size());
  fflush(stdout);
  if (lTimedOut) fprintf(stderr, "qv-viewer-check: the save did not end within %.0f s\n", aRequest.mSeconds);
  if (!lOk) fprintf(stderr, "qv-viewer-check: the save failed\n");
  Click(lPage, QvAcquisitionPage::IDC_STOP);
  return lOk;
}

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

// A place on the screen as X geometry strings give it.
std::string PlaceText(const QRect& aRect) {
  char lText[64];
  snprintf(lText, sizeof(lText), "%dx%d%+d%+d", aRect.width(), aRect.height(), aRect.x(), aRect.y());
  return lText;
}

// The application's windows, the main window's controls where the screen shows them (one line each,
// named by kind) and the display's zoom.
std::string LayoutLines(QvApp& aApp) {
  std::string lLines;
  auto Add = [&lLines](const char* aKind, const QString& aText, const QString& aPlace) {
    lLines += std::string(aKind) + ": " + QString(aText).remove('&').simplified().toStdString() + "\t" +
              aPlace.toStdString() + "\n";
  };
  auto Place = [](const QRect& aRect) { return QString::fromStdString(PlaceText(aRect)); };
  for (const QWidget* lWindow : QApplication::topLevelWidgets())
    if (lWindow->isVisible()) Add("window", lWindow->windowTitle(), Place(lWindow->frameGeometry()));
  const QWidget* lMain = aApp.m_MainSheet.GetWindow();
  if (lMain != nullptr && lMain->isVisible()) {
    for (const MainWindowControl& lControl : MainWindowControls(*lMain)) {
      const QWidget* lWidget = lControl.mWidget;
      if (qobject_cast<const QTabBar*>(lWidget) != nullptr) {
        Add("tab", lControl.mTab, Place(lControl.mPlace));
      } else if (const auto* lButton = qobject_cast<const QAbstractButton*>(lWidget)) {
        Add("button", lButton->text(), Place(lControl.mPlace));
      } else if (const auto* lList = qobject_cast<const QComboBox*>(lWidget)) {
        Add("list", lList->currentText(), Place(lControl.mPlace));
      } else if (const auto* lEdit = qobject_cast<const QLineEdit*>(lWidget)) {
        Add("edit", lEdit->text(), Place(lControl.mPlace));
      } else if (const auto* lLabel = qobject_cast<const QLabel*>(lWidget)) {
        Add("text", lLabel->text(), Place(lControl.mPlace));
      } else {
        Add("control", lWidget->metaObject()->className(), Place(lControl.mPlace));
      }
    }
  }
  QvDisplayEx& lDisplay = aApp.m_Display;
  double lZoom = 0.0;
  if (lDisplay.IsOpened() && lDisplay.GetSubDisplayCount() > 0 &&
      lDisplay.GetZoomRatio(0, lZoom) == QV_RESULT_OK)
    Add("zoom", "display", QString::number(lZoom, 'g', 6));
  return lLines;
}

// Prints the layout whenever it changes, until the application ends.
void WatchLayout(QvApp& aApp) {
  auto* lTimer = new QTimer(aApp.m_MainSheet.GetWindow());
  auto lLast = std::make_shared<std::string>();
  QObject::connect(lTimer, &QTimer::timeout, [&aApp, lLast] {
    std::string lLines = LayoutLines(aApp);
    if (lLines == *lLast) return;
    *lLast = lLines;
    printf("%slayout: end\n", lLines.c_str());
    fflush(stdout);
  });
  lTimer->start(100);
}

// Presses "&Test" on the device page as a click would.
bool PressTest(QvApp& aApp) {
  auto* lPage = dynamic_cast<QvDeviceDlg*>(aApp.m_pDevicePage);
  auto* lButton =
      lPage != nullptr && lPage->HasWindow()
          ? qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lPage->GetWidget(), device_page::IDC_TEST))
          : nullptr;
  if (lButton == nullptr || !lButton->isEnabled()) {
    fprintf(stderr, "qv-viewer-check: the device page's \"&Test\" cannot be pressed\n");
    return false;
  }
  lButton->click();
  return true;
}

// The device page's status and device information, as the page shows them.
void ListDevicePage(QvApp& aApp) {
  auto* lPage = dynamic_cast<QvDeviceDlg*>(aApp.m_pDevicePage);
  if (lPage == nullptr || !lPage->HasWindow()) return;
  qvp::ui::Controls& lControls = lPage->GetControls();
  printf("status: %s\n", lControls.GetText(device_page::IDC_STATUS).c_str());
  printf("device: %s\n", lControls.GetText(device_page::IDC_DEVICE_INFO).c_str());
}

struct DiagnosticRun {
  std::string mAddress;
  std::string mReport;
  uint32_t mSeconds = 0;
  bool mFailed = false;
};

bool ParseSeconds(const std::string& aText, uint32_t& aSeconds) {
  char* lEnd = nullptr;
  const unsigned long lValue = strtoul(aText.c_str(), &lEnd, 10);
  if (aText.empty() || *lEnd != '\0' || aText[0] == '-' || lValue < 1 || lValue > 3600) return false;
  aSeconds = uint32_t(lValue);
  return true;
}

// Stands in for the acquisition page until the driver can run its test: channel 0's buffer takes the
// grabber's window as 8-bit pixels, as that page shapes it before it grabs.
bool SetUpBuffersAsTheAcquisitionPage(QvApp& aApp) {
  QvGrabber& lGrabber = *aApp.m_pGrabber;
  QvImageBuffer& lBuffer = aApp.GetImageBuffer(QvChannel(0, QvString("0")));
  return lBuffer.SetCapacity(lGrabber.GetSizeX(), lGrabber.GetSizeY(), GRAYSCALE_8) == QV_RESULT_OK;
}

void PrintCounters(QvDiagnosticPage& aPage, const char* aTitle, const std::array<int, 12>& aIds) {
  static const char* const kLabels[] = {"FrameOverrun",       "GrabberFIFOOverrun",   "ImageDropped",
                                        "PartialLineMissing", "FullLineMissing",      "ExpectedResendCount",
                                        "IgnoredPacketCount", "LostPacketCount",      "ResendRequestCount",
                                        "StartPacketCount",   "UnexpectedResendCount"};
  qvp::ui::Controls& lControls = aPage.GetControls();
  std::string lLine = std::string(aTitle) + ": " + lControls.GetText(aIds[0]);
  for (size_t i = 1; i < aIds.size(); ++i)
    lLine += std::string(", ") + kLabels[i - 1] + " " + lControls.GetText(aIds[i]);
  printf("%s\n", lLine.c_str());
}

// Ends the test: the page's fields are brought up to date, the report saved, the fields printed.
void EndDiagnostic(QvApp& aApp, QvDiagnosticPage& aPage, DiagnosticRun& aRun, const int& aBoxes) {
  aPage.OnTimer(QvDiagnosticPage::TIMER_ID);
  if (!aRun.mReport.empty()) {
    const int lBefore = aBoxes;
    aPage.Command(QvDiagnosticPage::IDC_SAVE);
    struct stat lStat;
    if (aBoxes != lBefore || stat(aRun.mReport.c_str(), &lStat) != 0) {
      fprintf(stderr, "qv-viewer-check: the report was not saved to %s\n", aRun.mReport.c_str());
      aRun.mFailed = true;
    } else {
      printf("report: %s\n", aRun.mReport.c_str());
    }
  }
  PrintCounters(aPage, "Good images", QvDiagnosticPage::kGoodFields);
  PrintCounters(aPage, "Bad images", QvDiagnosticPage::kBadFields);
  printf("Error types: %s\n", aPage.GetControls().GetText(QvDiagnosticPage::IDC_ERROR_TYPES).c_str());
  printf("Missed image IDs: %s\n", aPage.GetControls().GetText(QvDiagnosticPage::IDC_MISSED_IDS).c_str());
  aPage.Command(QvDiagnosticPage::IDC_START);
  aApp.m_MainSheet.OnCommand(qv_cmd::ID_APP_EXIT);
}

// Connects, sets the buffers up, shows the diagnostic page and starts its test; false when a step
// failed (printed).
// What happened to a connection to aAddress that failed with aResult, in the program's words: no network
// reaches the address, the connection failed at once (aWaitedMs), or the device gave no answer in the
// time the entry gives it (each try of "Command Retry Count" waiting "Answer Timeout"); any other
// failure as such. The words go before the kit's text aKitText, which names the address where it can:
// then they leave it out.
std::string ConnectProblem(const QvConfig& aConfig, const std::string& aAddress, QvResult aResult,
                           unsigned aWaitedMs, const std::string& aKitText) {
  if (aResult != QV_RESULT_NETWORK_ERROR && aResult != QV_RESULT_TIMEOUT)
    return qv_program_options::CannotConnectBefore(aKitText, aAddress);
  uint32_t lTimeout = QvConfig::DEFAULT_ANSWER_TIMEOUT, lTries = QvConfig::DEFAULT_COMMAND_RETRY_COUNT;
  aConfig.GetParameter(QvString("Answer Timeout"), lTimeout);
  aConfig.GetParameter(QvString("Command Retry Count"), lTries);
  return qv_program_options::ConnectionProblemBefore(aKitText, aAddress, lTimeout, lTries, aWaitedMs);
}

bool StartDiagnostic(QvApp& aApp, DiagnosticRun& aRun, const int& aBoxes) {
  QvMainSheet& lSheet = aApp.m_MainSheet;
  QvDiagnosticPage* lPage = nullptr;
  int lIndex = -1;
  for (int i = 0; i < lSheet.GetPageCount() && lPage == nullptr; ++i) {
    lPage = dynamic_cast<QvDiagnosticPage*>(lSheet.GetPage(i));
    lIndex = i;
  }
  if (lPage == nullptr) {
    fprintf(stderr, "qv-viewer-check: --diagnostic needs the diagnostic page: give diag\n");
    return false;
  }
  // The device page connects the entry as the sheet opens; connect here only when it did not.
  if (!aApp.m_pGrabber->IsConnected()) {
    const qv_program_options::Stopwatch lConnecting;
    const QvResult lResult = aApp.m_pGrabber->Connect(aApp.m_Config, 0);
    if (lResult != QV_RESULT_OK) {
      QvErrorInfo lError;
      aApp.m_pGrabber->GetErrorInfo(&lError);
      fprintf(stderr, "qv-viewer-check: %s: %s\n",
              ConnectProblem(aApp.m_Config, aRun.mAddress, lResult, lConnecting.ElapsedMs(), lError.mMessage)
                  .c_str(),
              lError.mMessage);
      return false;
    }
  }
  if (!SetUpBuffersAsTheAcquisitionPage(aApp)) {
    fprintf(stderr, "qv-viewer-check: the image buffer could not be set up\n");
    return false;
  }
  if (!lSheet.SetActivePage(lIndex) || lSheet.GetActiveIndex() != lIndex) {
    fprintf(stderr, "qv-viewer-check: the diagnostic page refused to show\n");
    return false;
  }
  const int lBefore = aBoxes;
  lPage->Command(QvDiagnosticPage::IDC_START);
  if (!lPage->IsTesting() || aBoxes != lBefore) {
    fprintf(stderr, "qv-viewer-check: the diagnostic did not start\n");
    return false;
  }
  printf("diagnostic: %u s on %s\n", aRun.mSeconds, aRun.mAddress.c_str());
  QTimer::singleShot(int(aRun.mSeconds) * 1000,
                     [&aApp, lPage, &aRun, &aBoxes] { EndDiagnostic(aApp, *lPage, aRun, aBoxes); });
  return true;
}

// The driver's steps are done and the application is the user's: the file dialogs show from here on
// (the driver answered only those of its own steps).
void UserTakesOver(QvApp& aApp) { aApp.SetFileDialogs(nullptr); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> lParams;
  DiagnosticRun lDiagnostic;
  ScriptedFileDialogs lDialogs;
  bool lList = false;
  bool lTest = false;
  std::string lSavePath;
  bool lSave = false;
  GrabRequest lGrab;
  auto Number = [&](const std::string& aText, double& aValue) {
    char* lEnd = nullptr;
    aValue = strtod(aText.c_str(), &lEnd);
    return !aText.empty() && *lEnd == '\0' && aValue >= 0;
  };
  bool lAbout = false;
  bool lLayout = false;
  bool lWidgets = false;
  qv_program_options::Arguments lGiven;
  // "diag" in every form the application takes ("/diag", "-diag", ...) is the option --diag.
  std::vector<std::string> lLine(argv, argv + argc);
  for (size_t i = 1; i < lLine.size(); ++i) {
    if (lLine[i] == "--") break;
    if (!IsDiagParameter(lLine[i])) continue;
    // Not the value of the option before it ("--folder diag").
    bool lValue = false;
    for (const qv_program_options::Option& lOption : kProgram.mOptions)
      lValue = lValue || (lOption.mTakesValue && lLine[i - 1] == std::string("--") + lOption.mName);
    if (!lValue) lLine[i] = "--diag";
  }
  std::vector<char*> lLineArgv;
  for (std::string& lArgument : lLine) lLineArgv.push_back(lArgument.data());
  lLineArgv.push_back(nullptr);
  if (const int lStatus = qv_program_options::Parse(argc, lLineArgv.data(), kProgram, lGiven); lStatus >= 0)
    return lStatus;
  auto BadValue = [](const qv_program_options::Given& aOption) {
    return qv_program_options::InvalidValue(kProgram, aOption);
  };
  for (const qv_program_options::Given& lOption : lGiven.mOptions) {
    const std::string& lArg = lOption.mName;
    if (lArg == "--diag") {
      lParams.push_back("diag");
    } else if (lArg == "--list") {
      lList = true;
    } else if (lArg == "--test") {
      lTest = true;
    } else if (lArg == "--about") {
      lAbout = true;
    } else if (lArg == "--layout") {
      lLayout = true;
    } else if (lArg == "--widgets") {
      lWidgets = true;
    } else if (lArg == "--save") {
      if (lOption.mValue.empty()) return BadValue(lOption);
      lSave = true;
      lSavePath = lOption.mValue;
    } else if (lArg == "--grab" || lArg == "--channel" || lArg == "--seconds") {
      double lValue = 0;
      if (!Number(lOption.mValue, lValue) || (lArg != "--seconds" && lValue != double(uint32_t(lValue))))
        return BadValue(lOption);
      if (lArg == "--grab") {
        lGrab.mGrab = true;
        lGrab.mFrames = uint32_t(lValue);
      } else if (lArg == "--channel") {
        lGrab.mChannel = uint32_t(lValue);
      } else {
        lGrab.mSeconds = lValue;
      }
    } else if (lArg == "--png") {
      if (lOption.mValue.empty()) return BadValue(lOption);
      lGrab.mPng = lOption.mValue;
    } else if (lArg == "--stay") {
      lGrab.mStay = true;
    } else if (lArg == "--save-frames") {
      double lValue = 0;
      if (!Number(lOption.mValue, lValue) || lValue < 1 || lValue > 16777215 ||
          lValue != double(uint32_t(lValue)))
        return BadValue(lOption);
      lGrab.mSaveFrames = uint32_t(lValue);
    } else if (lArg == "--format" || lArg == "--folder" || lArg == "--movie") {
      if (lOption.mValue.empty()) return BadValue(lOption);
      const std::string& lValue = lOption.mValue;
      if (lArg == "--folder") {
        lGrab.mFolder = lValue;
      } else if (lArg == "--movie") {
        lGrab.mMovie = lValue;
      } else if ((lGrab.mSaveFormat = SaveFormatByName(lValue)) < 0) {
        return BadValue(lOption);
      }
    } else if (lArg == "--address" || lArg == "--diagnostic" || lArg == "--report") {
      if (lOption.mValue.empty()) return BadValue(lOption);
      const std::string& lValue = lOption.mValue;
      if (lArg == "--address") {
        if (!qv_program_options::IsDeviceAddress(lValue)) return BadValue(lOption);
        lDiagnostic.mAddress = lValue;
      } else if (lArg == "--report") {
        lDiagnostic.mReport = lValue;
      } else if (!ParseSeconds(lValue, lDiagnostic.mSeconds)) {
        return BadValue(lOption);
      }
    }
  }
  // The configuration file goes to the application, which says in a message box (printed here) when it
  // cannot read it.
  for (const std::string& lOperand : lGiven.mOperands) lParams.push_back(lOperand);

  if (lDiagnostic.mSeconds != 0 && lDiagnostic.mAddress.empty()) {
    fprintf(stderr, "qv-viewer-check: --diagnostic needs --address\n");
    return 2;
  }
  if (lDiagnostic.mSeconds == 0 && !lDiagnostic.mReport.empty()) {
    fprintf(stderr, "qv-viewer-check: --report goes with --diagnostic\n");
    return 2;
  }
  if (!lDiagnostic.mReport.empty()) lDialogs.mPaths.push_back(lDiagnostic.mReport);
  if (lGrab.mSaveFrames != 0) {
    if (lGrab.mSaveFormat < 0 || lGrab.mFolder.empty() || lGrab.mStay ||
        (lGrab.mSaveFormat == SAVE_MOVIE) != !lGrab.mMovie.empty()) {
      fprintf(stderr,
              "qv-viewer-check: --save-frames needs --format and --folder, --movie PATH exactly with "
              "the movie format, and no --stay\n");
      return 2;
    }
    if (!lGrab.mGrab) {
      lGrab.mGrab = true;
      lGrab.mFrames = 1;
    }
  } else if (lGrab.mSaveFormat >= 0 || !lGrab.mFolder.empty() || !lGrab.mMovie.empty()) {
    fprintf(stderr, "qv-viewer-check: --format, --folder and --movie go with --save-frames\n");
    return 2;
  }

  if (!qvp::ui::DisplayAvailable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A display named but not there is told, rather than passed over for the offscreen one.
  if (!qvp::ui::RequireDisplay("qv-viewer-check", "unset DISPLAY to run offscreen")) return 1;
  const qvp::ui::AppStatus lStatus = qvp::ui::EnsureApplication();
  if (lStatus != qvp::ui::AppStatus::kReady) {
    fprintf(stderr, "qv-viewer-check: %s\n", qvp::ui::Describe(lStatus));
    return 1;
  }
  PrintingBoxes lBoxes;
  // With --stay or --layout the user answers the boxes.
  const bool lUserAnswers = lGrab.mStay || lLayout || lWidgets;
  qvp::ui::MessageBoxHandler* lPrevious = lUserAnswers ? nullptr : qvp::ui::SetMessageBoxHandler(&lBoxes);
  if (lSave) lDialogs.mPaths.push_front(lSavePath);

  bool lFailed = false;
  int lSignal = 0;
  {
    QvApp lApp;
    // Ctrl-C in the terminal ends the application (`make run` leaves it to the user) with the others.
    QvEndOnSignals lSignals(lApp.m_MainSheet);
    lApp.SetFileDialogs(&lDialogs);
    // A printed box is on the terminal already.
    lApp.SetStartupFailuresOnStderr(lUserAnswers);
    lApp.SetCommandLine(lParams);
    lApp.StartUp();
    if (lDiagnostic.mSeconds != 0) {
      // The device as the configuration's entry: the device page lets the sheet go to another page
      // only with one.
      lApp.m_Config.AddDevice();
      lApp.m_Config.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
      lApp.m_Config.SetParameter(ENTRY_IP_ADDRESS, ("[" + lDiagnostic.mAddress + "]").c_str());
    }
    bool lRan = false;
    QTimer::singleShot(0, [&] {
      lRan = true;
      if (lTest && !PressTest(lApp)) lFailed = true;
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
      if (lLayout) WatchLayout(lApp);
      if (lWidgets) WatchWidgetPlaces(lApp.m_MainSheet.GetWindow());
      if (lDiagnostic.mSeconds != 0 && !lFailed) {
        // The diagnostic ends the sheet itself once its time is up.
        if (StartDiagnostic(lApp, lDiagnostic, lBoxes.mCount)) return;
        lFailed = true;
      }
      if (lGrab.mGrab) {
        if (!ConnectCurrentDevice(lApp) || !Grab(lApp, lGrab)) {
          lFailed = true;
        } else if (lGrab.mSaveFrames != 0 && !SaveFrames(lApp, lGrab, lDialogs, lBoxes.mCount)) {
          lFailed = true;
        }
        if (lGrab.mStay && !lFailed) return UserTakesOver(lApp);
      }
      if ((lLayout || lWidgets) && !lFailed) return UserTakesOver(lApp);
      lApp.m_MainSheet.OnCommand(qv_cmd::ID_APP_EXIT);
    });
    if (lApp.m_MainSheet.DoModal() < 0 || !lRan || lDiagnostic.mFailed) {
      fprintf(stderr, "qv-viewer-check: the main sheet did not run\n");
      lFailed = true;
    }
    lApp.AfterSheet();
    lSignal = lSignals.Received();
  }
  if (!lUserAnswers) qvp::ui::SetMessageBoxHandler(lPrevious);
  if (lSignal != 0) return 128 + lSignal;
  return lFailed ? 1 : 0;
}
