// Whole settings files read from outside: what is read, what is refused at once and why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <qvp/file_read.h>

#include "temp_folder.h"

namespace {

using qvp::FileReadStatus;

TEST(SettingsFileRead, ReadsRegularFilesAndRefusesEverythingElseAtOnce) {
  qvtest::TempFolder lFolder;
  qvtest::WriteFile(lFolder.File("plain.ini"), "[a]\nb=int:1\n");
  qvtest::WriteFile(lFolder.File("limit.ini"), std::string(64, 'x'));
  qvtest::WriteFile(lFolder.File("over.ini"), std::string(65, 'x'));
  // Nobody writes to the FIFO: a blocking open or read would hang the test here.
  ASSERT_EQ(0, mkfifo(lFolder.File("fifo").c_str(), 0600));
  std::filesystem::create_symlink(lFolder.File("plain.ini"), lFolder.File("link.ini"));
  std::filesystem::create_directory(lFolder.File("folder"));
  struct Case {
    std::string mFile;
    bool mNoFollow = false;
    FileReadStatus mStatus;
    std::string mReason;
    size_t mSize = 0;
  };
  const Case kCases[] = {
      {.mFile = lFolder.File("plain.ini"), .mStatus = FileReadStatus::Read, .mReason = "", .mSize = 12},
      {.mFile = lFolder.File("limit.ini"), .mStatus = FileReadStatus::Read, .mReason = "", .mSize = 64},
      {.mFile = lFolder.File("over.ini"),
       .mStatus = FileReadStatus::TooLarge,
       .mReason = "it is larger than 64 bytes"},
      {.mFile = lFolder.File("missing.ini"),
       .mStatus = FileReadStatus::Missing,
       .mReason = "No such file or directory"},
      {.mFile = lFolder.File("fifo"),
       .mStatus = FileReadStatus::NotRegular,
       .mReason = "it is not a regular file"},
      {.mFile = lFolder.File("folder"),
       .mStatus = FileReadStatus::NotRegular,
       .mReason = "it is not a regular file"},
      {.mFile = "/dev/zero", .mStatus = FileReadStatus::NotRegular, .mReason = "it is not a regular file"},
      {.mFile = lFolder.File("link.ini"), .mStatus = FileReadStatus::Read, .mReason = "", .mSize = 12},
      {.mFile = lFolder.File("link.ini"),
       .mNoFollow = true,
       .mStatus = FileReadStatus::Failed,
       .mReason = strerror(ELOOP)},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mFile);
    std::string lText = "left over";
    const qvp::FileReadResult lResult =
        qvp::ReadSettingsFile(lCase.mFile, lText, {.mLimit = 64, .mNoFollow = lCase.mNoFollow});
    EXPECT_EQ(lCase.mStatus, lResult.mStatus);
    EXPECT_EQ(lCase.mStatus == FileReadStatus::Read, bool(lResult));
    EXPECT_EQ(lCase.mReason, lResult.Reason());
    EXPECT_EQ(lCase.mSize, lText.size()) << "nothing is kept of a file that was not read";
  }
}

// A file that grows past the limit while it is read is cut off there, not read on.
TEST(SettingsFileRead, TheLimitHoldsForFilesWhoseSizeSaysNothing) {
  std::string lText;
  // The kernel's files report a size of 0 and hold more.
  const qvp::FileReadResult lResult = qvp::ReadSettingsFile("/proc/self/maps", lText, {.mLimit = 16});
  EXPECT_EQ(FileReadStatus::TooLarge, lResult.mStatus);
  EXPECT_TRUE(lText.empty());
  EXPECT_TRUE(qvp::ReadSettingsFile("/proc/self/maps", lText));
  EXPECT_GT(lText.size(), 16u);
}

}  // namespace
