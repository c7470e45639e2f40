// Whole-file replacement: the content, the file's mode, symbolic links, refusals, and a write that fails
// part-way, which must leave the old file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <qvp/file_replace.h>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The names in a folder: the test sees any temporary file left behind.
std::set<std::string> Names(const std::string& aFolder) {
  std::set<std::string> lNames;
  for (const auto& lEntry : fs::directory_iterator(aFolder)) lNames.insert(lEntry.path().filename().string());
  return lNames;
}

mode_t Mode(const std::string& aPath) {
  struct stat lInfo {};
  EXPECT_EQ(0, stat(aPath.c_str(), &lInfo)) << aPath;
  return lInfo.st_mode & 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t aMask) : mOld(umask(aMask)) {}
  ~ScopedUmask() { umask(mOld); }

 private:
  mode_t mOld;
};

}  // namespace

TEST(FileReplace, ReplacesTheContentAndKeepsTheFilesMode) {
  qvtest::TempFolder lFolder;
  ScopedUmask lMask(022);
  // A new file gets the mode asked for, less the umask.
  ASSERT_TRUE(qvp::ReplaceFileContent(lFolder.File("plain"), "one"));
  EXPECT_EQ(0644u, Mode(lFolder.File("plain")));
  ASSERT_TRUE(qvp::ReplaceFileContent(lFolder.File("private"), "one", 0600));
  EXPECT_EQ(0600u, Mode(lFolder.File("private")));

  // An existing file keeps its own mode, whatever a new one would get.
  ASSERT_EQ(0, chmod(lFolder.File("plain").c_str(), 0640));
  ASSERT_TRUE(qvp::ReplaceFileContent(lFolder.File("plain"), "two, longer", 0600));
  EXPECT_EQ("two, longer", qvtest::ReadFile(lFolder.File("plain")));
  EXPECT_EQ(0640u, Mode(lFolder.File("plain")));
  ASSERT_TRUE(qvp::ReplaceFileContent(lFolder.File("plain"), ""));
  EXPECT_EQ("", qvtest::ReadFile(lFolder.File("plain")));
  EXPECT_EQ((std::set<std::string>{"plain", "private"}), Names(lFolder.Path()));
}

TEST(FileReplace, WritesThroughSymbolicLinksAndKeepsThem) {
  qvtest::TempFolder lFolder;
  fs::create_directory(lFolder.File("real"));
  qvtest::WriteFile(lFolder.File("real/target"), "old");
  ASSERT_EQ(0, chmod(lFolder.File("real/target").c_str(), 0640));
  struct Case {
    const char* mLink;
    std::string mLeadsTo;
  } lCases[] = {
      {.mLink = "absolute", .mLeadsTo = lFolder.File("real/target")},
      {.mLink = "relative", .mLeadsTo = "real/target"},
      {.mLink = "chained", .mLeadsTo = "relative"},
  };
  for (const Case& lCase : lCases) {
    fs::create_symlink(lCase.mLeadsTo, lFolder.File(lCase.mLink));
    std::string lContent = std::string("written through ") + lCase.mLink;
    ASSERT_TRUE(qvp::ReplaceFileContent(lFolder.File(lCase.mLink), lContent)) << lCase.mLink;
    EXPECT_TRUE(fs::is_symlink(lFolder.File(lCase.mLink))) << lCase.mLink;
    EXPECT_EQ(lContent, qvtest::ReadFile(lFolder.File("real/target"))) << lCase.mLink;
  }
  EXPECT_EQ(0640u, Mode(lFolder.File("real/target")));
  EXPECT_EQ((std::set<std::string>{"target"}), Names(lFolder.File("real")));

  // A link to a file not there yet makes that file.
  fs::create_symlink("real/later", lFolder.File("dangling"));
  ASSERT_TRUE(qvp::ReplaceFileContent(lFolder.File("dangling"), "made"));
  EXPECT_TRUE(fs::is_symlink(lFolder.File("dangling")));
  EXPECT_EQ("made", qvtest::ReadFile(lFolder.File("real/later")));

  // Links that lead round in a circle are refused.
  fs::create_symlink("loop2", lFolder.File("loop1"));
  fs::create_symlink("loop1", lFolder.File("loop2"));
  EXPECT_FALSE(qvp::ReplaceFileContent(lFolder.File("loop1"), "x"));
  EXPECT_EQ(ELOOP, errno);
}

TEST(FileReplace, AFailedWriteLeavesTheOldFileByteForByte) {
  qvtest::TempFolder lFolder;
  std::string lFile = lFolder.File("settings");
  const std::string lOld(5000, 'o');
  qvtest::WriteFile(lFile, lOld);
  const std::string lNew(64 * 1024, 'n');
  {
    qvtest::FileSizeLimit lDiskFull(8192);  // part of the new content fits, the rest does not
    EXPECT_FALSE(qvp::ReplaceFileContent(lFile, lNew));
    EXPECT_EQ(EFBIG, errno);
  }
  EXPECT_EQ(lOld, qvtest::ReadFile(lFile));
  EXPECT_EQ((std::set<std::string>{"settings"}), Names(lFolder.Path())) << "no temporary file is left";
  ASSERT_TRUE(qvp::ReplaceFileContent(lFile, lNew));
  EXPECT_EQ(lNew, qvtest::ReadFile(lFile));
}

TEST(FileReplace, RefusesWhatItMayNotReplace) {
  qvtest::TempFolder lFolder;
  fs::create_directory(lFolder.File("folder"));
  EXPECT_FALSE(qvp::ReplaceFileContent(lFolder.File("folder"), "x"));
  EXPECT_EQ(EISDIR, errno);
  EXPECT_TRUE(fs::is_directory(lFolder.File("folder")));

  ASSERT_EQ(0, mkfifo(lFolder.File("pipe").c_str(), 0600));
  EXPECT_FALSE(qvp::ReplaceFileContent(lFolder.File("pipe"), "x"));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_TRUE(fs::is_fifo(lFolder.File("pipe")));

  EXPECT_FALSE(qvp::ReplaceFileContent(lFolder.File("missing/file"), "x"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_FALSE(qvp::ReplaceFileContent("", "x"));

  // A file the caller could not write over in place is not replaced either (root may write anything).
  qvtest::WriteFile(lFolder.File("locked"), "kept");
  ASSERT_EQ(0, chmod(lFolder.File("locked").c_str(), 0444));
  if (geteuid() != 0) {
    EXPECT_FALSE(qvp::ReplaceFileContent(lFolder.File("locked"), "x"));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ("kept", qvtest::ReadFile(lFolder.File("locked")));
  }
  EXPECT_EQ((std::set<std::string>{"folder", "locked", "pipe"}), Names(lFolder.Path()));
}

namespace filereplacetest {

// A process that makes aPath as a save would (locked, written part-way) and then waits to be killed.
pid_t WriterThatHangs(const std::string& aPath) {
  int lReady[2];
  if (pipe(lReady) != 0) return -1;
  const pid_t lChild = fork();
  if (lChild == 0) {
    const int lFile = open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lFile < 0 || flock(lFile, LOCK_EX) != 0 || write(lFile, "part", 4) != 4) _exit(1);
    (void)!write(lReady[1], "r", 1);
    for (;;) pause();
  }
  close(lReady[1]);
  char lByte = 0;
  const bool lStarted = lChild > 0 && read(lReady[0], &lByte, 1) == 1;
  close(lReady[0]);
  if (!lStarted && lChild > 0) {
    kill(lChild, SIGKILL);
    waitpid(lChild, nullptr, 0);
    return -1;
  }
  return lChild;
}

void Kill(pid_t aChild) {
  kill(aChild, SIGKILL);
  waitpid(aChild, nullptr, 0);
}

}  // namespace filereplacetest

using filereplacetest::Kill;
using filereplacetest::WriterThatHangs;

TEST(FileReplace, TheNextSaveRemovesTheTemporariesOfKilledSavesOnly) {
  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("settings");
  ASSERT_TRUE(qvp::ReplaceFileContent(lFile, "old"));
  const pid_t lDead = WriterThatHangs(lFile + ".qvsave.Dead01");
  const pid_t lLive = WriterThatHangs(lFile + ".qvsave.Live01");
  ASSERT_GT(lDead, 0);
  ASSERT_GT(lLive, 0);
  Kill(lDead);
  // Files that only look alike, and another file's temporary, are no business of this save.
  const std::set<std::string> kOthers = {"settings.backup", "settings.qvsave.Abc1234",
                                         "settings.qvsave.Ab-123", "other.qvsave.Abc123",
                                         "settings.qvsave.Old123/"};
  for (const std::string& lName : kOthers) {
    if (lName.back() == '/') {
      fs::create_directory(lFolder.File(lName));
    } else {
      qvtest::WriteFile(lFolder.File(lName), "keep");
    }
  }
  ASSERT_TRUE(qvp::ReplaceFileContent(lFile, "new"));
  EXPECT_EQ("new", qvtest::ReadFile(lFile));
  std::set<std::string> lExpected = {"settings",
                                     "settings.qvsave.Live01",
                                     "settings.backup",
                                     "settings.qvsave.Abc1234",
                                     "settings.qvsave.Ab-123",
                                     "other.qvsave.Abc123",
                                     "settings.qvsave.Old123"};
  EXPECT_EQ(lExpected, Names(lFolder.Path())) << "the killed save's temporary goes, the live one's stays";
  // Once its writer is killed too, the next save removes it.
  Kill(lLive);
  ASSERT_TRUE(qvp::ReplaceFileContent(lFile, "newer"));
  lExpected.erase("settings.qvsave.Live01");
  EXPECT_EQ(lExpected, Names(lFolder.Path()));
}
