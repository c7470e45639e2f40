// The about box offscreen: its lines with and without an installation root, and its list of the
// binaries folder's programs and libraries, read from the version records the build put into them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTreeWidget>
#include <unistd.h>

#include <filesystem>

#include <qvp/ui/message_box.h>

#include "QvAboutDlg.h"
#include "QvApp.h"
#include "qv_ui_test.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Files this build made, so they carry the project's version record.
const std::string kLibrary = std::string(QV_BINARIES_DIR) + "/" + QV_UTILS_LIBRARY_FILE;
std::string ThisProgram() { return fs::read_symlink("/proc/self/exe").string(); }

// Two programs with records in aPrograms and three libraries with records in aLibraries, and what
// must stay out of the list: a script and a ".so" without a record, a data file, a folder (execute
// bits of its own), and the versioned files of a library, which its "*.so" link stands for.
void FillBinaries(const std::string& aPrograms, const std::string& aLibraries) {
  fs::create_directories(aPrograms + "/tools");
  fs::create_directories(aLibraries);
  for (const char* lName : {"zeta-tool", "OrvexGigE"})
    fs::create_symlink(ThisProgram(), aPrograms + "/" + lName);
  for (const char* lName : {"libQvB.so", "libQvA.so", "QvCamC.so", "libQvA.so.0", "libQvA.so.0.1"})
    fs::create_symlink(kLibrary, aLibraries + "/" + lName);
  qvtest::WriteFile(aPrograms + "/run.sh", "#!/bin/sh\n");
  fs::permissions(aPrograms + "/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  qvtest::WriteFile(aLibraries + "/libText.so", "not a library");
  qvtest::WriteFile(aLibraries + "/devices.xml", "<devices/>");
}
void FillBinaries(const std::string& aFolder) { FillBinaries(aFolder, aFolder); }

const std::vector<QvAboutRow> kExpectedRows = {
    {"OrvexGigE", QV_PROJECT_VERSION}, {"zeta-tool", QV_PROJECT_VERSION}, {"QvCamC.so", QV_PROJECT_VERSION},
    {"libQvA.so", QV_PROJECT_VERSION}, {"libQvB.so", QV_PROJECT_VERSION},
};

// Opens the box through the application's About command and reads it while it is open.
QvAboutContent ShowAbout() {
  QvApp lApp;
  QvAboutContent lContent;
  std::string lCaption;
  qvtest::WhileModal([&] {
    QWidget* lWindow = QApplication::activeModalWidget();
    lCaption = lWindow->windowTitle().toStdString();
    lContent = QvAboutDlg::ReadWindow(lWindow);
    auto* lList = lWindow->findChild<QTreeWidget*>();
    EXPECT_EQ("Library", lList->headerItem()->text(0).toStdString());
    EXPECT_EQ("Version", lList->headerItem()->text(1).toStdString());
    EXPECT_EQ(230, lList->columnWidth(0));
    EXPECT_EQ(120, lList->columnWidth(1));
    qobject_cast<QDialog*>(lWindow)->accept();
  });
  lApp.OnCommand(qv_cmd::ID_APP_ABOUT);
  EXPECT_EQ(QvAboutDlg::kCaption, lCaption);
  return lContent;
}

class AboutTest : public testing::Test {
 protected:
  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str()};
  qvp::ui::ScriptedMessageBoxes mBoxes;
};

}  // namespace

// The installation's programs stand in its "bin" folder (the application's own row among them), its
// libraries in "Binaries".
TEST_F(AboutTest, WithARootListsItsProgramsThenItsLibraries) {
  FillBinaries(mFolder.Path() + "/bin", mFolder.Path() + "/Binaries");
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", mFolder.Path().c_str());
  const QvAboutContent lContent = ShowAbout();
  const std::vector<std::string> lLines = {"ORVEX GigE Application", "Version 2.2.46 build 172",
                                           "Durnex Inc.", "ORVEXGIGE_ROOT = " + mFolder.Path()};
  EXPECT_EQ(lLines, lContent.mLines);
  EXPECT_EQ(kExpectedRows, lContent.mRows);
  EXPECT_TRUE(mBoxes.mShown.empty());
}

TEST_F(AboutTest, WithoutARootListsTheCurrentFolder) {
  FillBinaries(mFolder.Path() + "/here");
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", nullptr);
  const fs::path lBefore = fs::current_path();
  fs::current_path(mFolder.Path() + "/here");
  const QvAboutContent lContent = ShowAbout();
  fs::current_path(lBefore);
  ASSERT_EQ(4u, lContent.mLines.size());
  EXPECT_EQ("ORVEXGIGE_ROOT = not defined", lContent.mLines[3]);
  EXPECT_EQ(kExpectedRows, lContent.mRows);
}

TEST_F(AboutTest, AnEmptyOrMissingFolderListsNothing) {
  EXPECT_TRUE(QvListFileVersions(mFolder.Path()).empty());
  EXPECT_TRUE(QvListFileVersions(mFolder.File("missing")).empty());
  FillBinaries(mFolder.File("b"));
  // The folder given with or without its closing '/'.
  EXPECT_EQ(kExpectedRows, QvListFileVersions(mFolder.File("b/")));
}
