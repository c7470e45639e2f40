// Kit modules come from the binaries folder only, and only when no one else can replace them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QvModule.h"
#include "qv_test.h"
#include "temp_folder.h"

// Checks the refusals of the module loader and the listing of module files in a folder. A
// temporary root with its own Binaries folder stands in for the installation, and file modes are
// changed between loads so that each one is refused for a different reason, found in the returned
// text.
TEST(KitModule, LoadsOnlyAnOwnedFileOfTheBinariesFolder) {
  qvtest::TempFolder lRoot;
  const std::string lBinaries = lRoot.File("Binaries");
  std::filesystem::create_directory(lBinaries);
  // Sets the mode explicitly, because the one given at creation depends on the umask of the
  // process.
  chmod(lBinaries.c_str(), 0755);
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", lRoot.Path().c_str());
  // Not a shared library: the loader says why and nothing is loaded.
  const std::string lJunk = lBinaries + "/libQvJunkUi.so";
  std::ofstream(lJunk) << "not a module";
  chmod(lJunk.c_str(), 0644);

  struct Case {
    const char* mName;
    mode_t mMode;
    const char* mReason;
  };
  const Case kCases[] = {
      {.mName = "QvMissingUi", .mMode = 0644, .mReason = "does not exist"},
      {.mName = "../Binaries/libQvJunkUi", .mMode = 0644, .mReason = "Invalid module name"},
      {.mName = "QvJunkUi", .mMode = 0646, .mReason = "can be written by others"},
      {.mName = "QvJunkUi", .mMode = 0644, .mReason = "libQvJunkUi.so"},
  };
  // 0646 lets others write and is refused for that; the same file with 0644 passes that check and
  // fails only in the loader, whose message names the file.
  for (const Case& lCase : kCases) {
    chmod(lJunk.c_str(), lCase.mMode);
    std::string lReason;
    EXPECT_EQ(nullptr, QvLoadKitModule(lCase.mName, &lReason)) << lCase.mName;
    EXPECT_NE(std::string::npos, lReason.find(lCase.mReason)) << lCase.mName << ": " << lReason;
  }
  // A folder others may write into is refused as well.
  chmod(lJunk.c_str(), 0644);
  // The file is back at 0644, so this refusal can only come from the folder's write bit for
  // others.
  chmod(lBinaries.c_str(), 0757);
  std::string lReason;
  EXPECT_EQ(nullptr, QvLoadKitModule("QvJunkUi", &lReason));
  EXPECT_NE(std::string::npos, lReason.find("can be written by others")) << lReason;
  chmod(lBinaries.c_str(), 0755);
}

TEST(KitModule, ListsTheModuleFilesOfAFolder) {
  qvtest::TempFolder lFolder;
  for (const char* lName : {"QvCamB.so", "QvCamA.so", "QvCamA.so.txt", "libQvCamC.so", "QvCam.so"})
    std::ofstream(lFolder.File(lName)) << "x";
  // A folder is left out of the list even though its name matches prefix and suffix.
  std::filesystem::create_directory(lFolder.File("QvCamDir.so"));
  // The list is sorted: "QvCam.so" comes first because '.' is ordered before 'A'.
  EXPECT_EQ((std::vector<std::string>{"QvCam.so", "QvCamA.so", "QvCamB.so"}),
            QvListModuleFiles(lFolder.Path(), "QvCam", ".so"));
  EXPECT_TRUE(QvListModuleFiles(lFolder.File("missing"), "QvCam", ".so").empty());
  // Loading takes absolute paths only.
  std::string lReason;
  EXPECT_EQ(nullptr, QvLoadModuleFile("QvCamA.so", &lReason));
  EXPECT_NE(std::string::npos, lReason.find("Invalid module path")) << lReason;
}
