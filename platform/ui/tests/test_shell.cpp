// Dialog and link handlers: the test handlers answer while installed and put back what they replaced.
#include <gtest/gtest.h>

#include <qvp/ui/shell.h>

using namespace qvp::ui;

// Nested link openers show that the newest handler answers and records, and that leaving its scope
// hands later links back to the outer one. The scripted dialogs then use up one list of answers in
// order, whether files or a folder are asked for, and an empty answer counts as cancelled.
TEST(Shell, TestHandlersAnswerAndRestoreOnExit) {
  RecordingLinkOpener lOuter(true);
  {
    RecordingLinkOpener lInner(false);
    EXPECT_FALSE(OpenLink("/tmp/a file.txt"));
    EXPECT_EQ(std::vector<std::string>{"/tmp/a file.txt"}, lInner.mOpened);
  }
  EXPECT_TRUE(OpenLink("https://example.org"));
  EXPECT_EQ(std::vector<std::string>{"https://example.org"}, lOuter.mOpened);

  ScriptedFileDialogs lDialogs({{"/a", "/b"}, {}, {"/folder"}});
  std::vector<std::string> lPaths{"kept"};
  FileDialogRequest lMany;
  lMany.mMultiple = true;
  EXPECT_TRUE(RunFileDialog(nullptr, lMany, lPaths));
  EXPECT_EQ((std::vector<std::string>{"/a", "/b"}), lPaths);
  lPaths = {"kept"};
  EXPECT_FALSE(RunFileDialog(nullptr, {}, lPaths));
  EXPECT_EQ(std::vector<std::string>{"kept"}, lPaths);
  std::string lFolder;
  EXPECT_TRUE(RunFolderDialog(nullptr, {}, lFolder));
  EXPECT_EQ("/folder", lFolder);
  // The three scripted answers are used up, so this call fails, yet it still counts among the
  // folder requests below.
  EXPECT_FALSE(RunFolderDialog(nullptr, {}, lFolder));
  EXPECT_EQ(2u, lDialogs.mFiles.size());
  EXPECT_EQ(2u, lDialogs.mFolders.size());
}
