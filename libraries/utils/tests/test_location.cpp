// The installation root, the binaries folder with its fall-back to the library's own folder, and the
// utilities library's start-up object with its profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CUtilsLibApp.h"
#include "QvLocation.h"
#include "QvResult.h"
#include "qv_test.h"
#include "temp_folder.h"

namespace {

// Checks where the kit looks for its root and binaries, and the profile of the library's start-up
// object. With ORVEXGIGE_ROOT set, the binaries folder is that root plus "/Binaries"; if it is
// unset or does not fit the buffer, the folder of the library itself is used. The tests compare
// that folder in canonical form, so symbolic links in the build path do not matter. The
// environment belongs to the whole process, so each test sets the variables it depends on through
// scoped objects.
std::string LibraryFolder() { return std::filesystem::canonical(QV_BINARIES_DIR).string(); }

}  // namespace

TEST(Location, RootSetAndBuffersLargeEnough) {
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", "/opt/kit");
  char lBuffer[64];
  EXPECT_EQ(QV_RESULT_OK, OstrelSoftwareLocation(lBuffer, sizeof(lBuffer)));
  EXPECT_STREQ("/opt/kit", lBuffer);
  EXPECT_EQ(QV_RESULT_OK, OstrelBinariesLocation(lBuffer, sizeof(lBuffer)));
  EXPECT_STREQ("/opt/kit/Binaries", lBuffer);
  // Exactly the room for the text and its terminator.
  EXPECT_EQ(QV_RESULT_OK, OstrelBinariesLocation(lBuffer, 18));
  EXPECT_STREQ("/opt/kit/Binaries", lBuffer);
}

TEST(Location, BufferTooSmallForTheBinariesFolderHoldsTheRoot) {
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", "/opt/kit");
  // Nine bytes hold "/opt/kit" with its terminator, but "/opt/kit/Binaries" needs 18. The buffer
  // then holds a valid-looking path, so callers must go by the result code.
  char lBuffer[9];
  EXPECT_EQ(QV_RESULT_OK, OstrelSoftwareLocation(lBuffer, sizeof(lBuffer)));
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, OstrelBinariesLocation(lBuffer, sizeof(lBuffer)));
  EXPECT_STREQ("/opt/kit", lBuffer);
}

TEST(Location, RootThatDoesNotFitFallsBackToTheLibraryFolder) {
  // The root has 301 characters and the buffer 260 bytes, so the root lookup fails without
  // writing, while the binaries lookup moves on to the library folder.
  std::string lLongRoot = "/" + std::string(300, 'r');
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", lLongRoot.c_str());
  char lBuffer[260] = "untouched";
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, OstrelSoftwareLocation(lBuffer, sizeof(lBuffer)));
  EXPECT_STREQ("untouched", lBuffer);
  EXPECT_EQ(QV_RESULT_OK, OstrelBinariesLocation(lBuffer, sizeof(lBuffer)));
  EXPECT_EQ(LibraryFolder(), lBuffer);
  // Too small for the library's folder as well.
  char lSmall[6];
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, OstrelBinariesLocation(lSmall, sizeof(lSmall)));
}

TEST(Location, WithoutTheVariableTheLibraryFolderIsTheBinariesFolder) {
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", nullptr);
  char lBuffer[1024] = "untouched";
  EXPECT_EQ(QV_RESULT_NOT_FOUND, OstrelSoftwareLocation(lBuffer, sizeof(lBuffer)));
  EXPECT_STREQ("untouched", lBuffer);
  EXPECT_EQ(QV_RESULT_OK, OstrelBinariesLocation(lBuffer, sizeof(lBuffer)));
  EXPECT_EQ(LibraryFolder(), lBuffer);
  // size() leaves out the terminator, so this buffer is one byte short and the next one fits
  // exactly.
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, OstrelBinariesLocation(lBuffer, LibraryFolder().size()));
  EXPECT_EQ(QV_RESULT_OK, OstrelBinariesLocation(lBuffer, LibraryFolder().size() + 1));
}

TEST(Location, NullBufferAndZeroSizeAreRefused) {
  qvtest::ResetAssertions();
  qvtest::ScopedEnv lRoot("ORVEXGIGE_ROOT", "/opt/kit");
  char lBuffer[4] = "abc";
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, OstrelSoftwareLocation(nullptr, 64));
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, OstrelSoftwareLocation(lBuffer, 0));
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, OstrelBinariesLocation(lBuffer, 0));
  // With size 0 not even a terminator may be written.
  EXPECT_STREQ("abc", lBuffer);
  if (qvtest::kDebugChecks) {
    EXPECT_EQ(3, qvtest::Assertions().mCount);
  }
}

TEST(UtilsLibApp, NamesItsProfileAndKnowsItsLibrary) {
  CUtilsLibApp* lApp = UtilsLibApp();
  ASSERT_NE(nullptr, lApp);
  EXPECT_EQ("Ostrel Utilities Library", lApp->AppName());
  EXPECT_EQ("Durnex Inc.", lApp->RegistryKey());
  EXPECT_EQ("Ostrel Utilities Library", lApp->ProfileName());
  std::filesystem::path lModule = lApp->ModuleFileName();
  EXPECT_EQ(LibraryFolder(), lModule.parent_path().string());
  // A position of 0 means the name starts with this text; whatever follows it is left open.
  EXPECT_EQ(0u, lModule.filename().string().find("libQvUtilsLib"));

  qvtest::TempFolder lFolder;
  // Sends the profile to a temporary folder, so the writes below do not touch the user's own
  // settings.
  qvtest::ScopedEnv lConfig("XDG_CONFIG_HOME", lFolder.Path().c_str());
  EXPECT_EQ(lFolder.Path() + "/Durnex Inc./Ostrel Utilities Library.ini", lApp->GetProfile().FileName());
  EXPECT_TRUE(lApp->WriteProfileInt("Settings", "Count", -1));
  // Values come back unsigned: the -1 written above reads as 0xFFFFFFFF, not as the default 5.
  EXPECT_EQ(0xFFFFFFFFu, lApp->GetProfileInt("Settings", "Count", 5));
  EXPECT_EQ(7u, lApp->GetProfileInt("Settings", "Missing", 7));
  EXPECT_TRUE(lApp->WriteProfileString("Settings", "Folder", "/data/images"));
  EXPECT_EQ("/data/images", lApp->GetProfileString("Settings", "Folder"));
  // A null value removes the entry, so the next read returns its default.
  EXPECT_TRUE(lApp->WriteProfileString("Settings", "Folder", nullptr));
  EXPECT_EQ("none", lApp->GetProfileString("Settings", "Folder", "none"));
  // The leading zero byte shows that binary data is not cut like a text.
  const uint8_t lBytes[] = {0, 1, 0xfe};
  EXPECT_TRUE(lApp->WriteProfileBinary("Window", "Placement", lBytes, sizeof(lBytes)));
  std::vector<uint8_t> lRead;
  EXPECT_TRUE(lApp->GetProfileBinary("Window", "Placement", lRead));
  EXPECT_EQ(std::vector<uint8_t>(lBytes, lBytes + 3), lRead);
  // A null entry name removes the whole section, and Placement goes with it.
  EXPECT_TRUE(lApp->WriteProfileString("Window", nullptr, nullptr));
  EXPECT_FALSE(lApp->GetProfileBinary("Window", "Placement", lRead));
}
