// The local device names: "device_names.xml" in the user's profile folder, read in preference to the one
// in the binaries folder and seeded from it on the first write; names that survive a new finder; MAC
// texts matched as written; unreadable files kept; concurrent writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "discovery/DeviceNames.h"
#include "QvDeviceFinder.h"
#include "temp_folder.h"
#include "qv_test.h"

namespace {

// The MAC text of test device aThread-aNumber, joined by aSeparator.
std::string TestMAC(int aThread, int aNumber, char aSeparator) {
  char lText[24];
  snprintf(lText, sizeof(lText), "02%c00%c00%c00%c%02d%c%02d", aSeparator, aSeparator, aSeparator, aSeparator,
           aThread, aSeparator, aNumber);
  return lText;
}

std::string NameOf(const QvDeviceFinder& aFinder, const char* aMAC, QvResult* aResult = nullptr) {
  QvString lName;
  QvResult lResult = aFinder.GetName(aMAC, lName);
  if (aResult != nullptr) *aResult = lResult;
  return lResult == QV_RESULT_OK ? lName.c_str() : "<" + std::to_string(lResult) + ">";
}

// A user folder and an installation root of the test's own.
class DeviceNamesTest : public ::testing::Test {
 protected:
  DeviceNamesTest()
      : mUser("XDG_CONFIG_HOME", mFolder.File("user").c_str()),
        mRoot("ORVEXGIGE_ROOT", mFolder.File("root").c_str()) {}

  std::string UserFile() const { return mFolder.File("user") + "/Durnex Inc./device_names.xml"; }
  std::string ShippedFile() const { return mFolder.File("root") + "/Binaries/device_names.xml"; }

  void Ship(const std::string& aText) {
    std::filesystem::create_directories(mFolder.File("root") + "/Binaries");
    qvtest::WriteFile(ShippedFile(), aText);
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mUser;
  qvtest::ScopedEnv mRoot;
};

}  // namespace

TEST_F(DeviceNamesTest, NamesSurviveANewFinderAndMACsMatchAsWritten) {
  EXPECT_EQ(UserFile(), DeviceNames::UserFile());
  EXPECT_EQ(ShippedFile(), DeviceNames::BinariesFile());
  {
    QvDeviceFinder lFinder;
    QvResult lResult = 0;
    EXPECT_EQ("<6>", NameOf(lFinder, "00-50-C2-1A-2B-3C", &lResult)) << "no file yet";
    const std::string lMessage = qvtest::LastError(lFinder);
    EXPECT_EQ(0u, lMessage.find("Could not open the file ")) << lMessage;
    EXPECT_NE(std::string::npos, lMessage.find(".xml: No such file or directory")) << lMessage;
    ASSERT_EQ(QV_RESULT_OK, lFinder.SetName("00-50-C2-1A-2B-3C", "Left"));
    ASSERT_EQ(QV_RESULT_OK, lFinder.SetName("00:50:C2:1A:2B:3D", "Right"));
    ASSERT_EQ(QV_RESULT_OK, lFinder.SetName("00-50-C2-1A-2B-3C", "Left & Center"));
  }
  EXPECT_FALSE(std::filesystem::exists(ShippedFile())) << "writes never go to the binaries folder";
  std::string lText = qvtest::ReadFile(UserFile());
  EXPECT_NE(std::string::npos, lText.find("<Devices version=\"1.0\">")) << lText;
  EXPECT_EQ(std::string::npos, lText.find("<Name>Left</Name>")) << "the older entry is replaced";
  EXPECT_NE(std::string::npos, lText.find("<Device MAC=\"00:50:C2:1A:2B:3C\">")) << lText;

  QvDeviceFinder lFinder;
  EXPECT_EQ("Left & Center", NameOf(lFinder, "00-50-C2-1A-2B-3C"));
  EXPECT_EQ("Left & Center", NameOf(lFinder, "00:50:C2:1A:2B:3C"));
  EXPECT_EQ("Right", NameOf(lFinder, "00-50-C2-1A-2B-3D"));
  EXPECT_EQ("<25>", NameOf(lFinder, "00-50-c2-1a-2b-3c")) << "stored upper case, asked lower case";
  EXPECT_EQ("Element \"Device\" does not exists.", qvtest::LastError(lFinder));

  // The flat form copies the name without a terminator and needs room for all of it.
  char lBuffer[16] = {};
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, QvDeviceFinder_GetName(&lFinder, "00-50-C2-1A-2B-3D", lBuffer, 4));
  EXPECT_EQ('\0', lBuffer[0]);
  lBuffer[5] = '#';
  EXPECT_EQ(QV_RESULT_OK, QvDeviceFinder_GetName(&lFinder, "00-50-C2-1A-2B-3D", lBuffer, 5));
  EXPECT_EQ("Right#", std::string(lBuffer));
  EXPECT_EQ(QV_RESULT_OK, QvDeviceFinder_SetName(&lFinder, "00-50-C2-1A-2B-3D", nullptr));

  // An empty name removes the entry.
  EXPECT_EQ(QV_RESULT_OK, lFinder.SetName("00-50-C2-1A-2B-3C", ""));
  EXPECT_EQ("<25>", NameOf(lFinder, "00-50-C2-1A-2B-3C"));
  EXPECT_EQ("<25>", NameOf(lFinder, "00-50-C2-1A-2B-3D"));
}

TEST_F(DeviceNamesTest, RemovingFromNoFileWritesAnEmptyOne) {
  QvDeviceFinder lFinder;
  EXPECT_EQ(QV_RESULT_OK, lFinder.SetName("00-50-C2-1A-2B-3C", ""));
  std::string lText = qvtest::ReadFile(UserFile());
  EXPECT_NE(std::string::npos, lText.find("<Devices version=\"1.0\"/>")) << lText;
}

TEST_F(DeviceNamesTest, UserCopyIsReadFirstAndTheFirstWriteSeedsIt) {
  const std::string kShipped =
      "<?xml version=\"1.0\"?>\n<Devices version=\"1.0\">"
      "<Device MAC=\"00:50:C2:00:00:01\"><Name>One</Name></Device>"
      "<Other/>"
      "<Device MAC=\"00:50:C2:00:00:02\"><Name>Two</Name></Device>"
      "</Devices>\n";
  Ship(kShipped);
  QvDeviceFinder lFinder;
  EXPECT_EQ("One", NameOf(lFinder, "00-50-C2-00-00-01")) << "no user copy: the binaries folder's file";

  ASSERT_EQ(QV_RESULT_OK, lFinder.SetName("00-50-C2-00-00-03", "Three"));
  EXPECT_EQ(kShipped, qvtest::ReadFile(ShippedFile()));
  EXPECT_EQ("One", NameOf(lFinder, "00-50-C2-00-00-01"));
  EXPECT_EQ("Two", NameOf(lFinder, "00-50-C2-00-00-02"));
  EXPECT_EQ("Three", NameOf(lFinder, "00-50-C2-00-00-03"));

  // From now on the user's copy decides, also where it lost an entry the binaries folder still has.
  ASSERT_EQ(QV_RESULT_OK, lFinder.SetName("00-50-C2-00-00-01", ""));
  EXPECT_EQ("<25>", NameOf(lFinder, "00-50-C2-00-00-01"));
  EXPECT_EQ(kShipped, qvtest::ReadFile(ShippedFile()));
}

TEST_F(DeviceNamesTest, AnUnreadableFileIsKeptWhenANewOneReplacesIt) {
  std::filesystem::create_directories(mFolder.File("user") + "/Durnex Inc.");
  qvtest::WriteFile(UserFile(), "<Devices><Device MAC=");
  QvDeviceFinder lFinder;
  EXPECT_EQ("<6>", NameOf(lFinder, "00-50-C2-00-00-01"));
  ASSERT_EQ(QV_RESULT_OK, lFinder.SetName("00-50-C2-00-00-01", "One"));
  EXPECT_EQ("One", NameOf(lFinder, "00-50-C2-00-00-01"));
  EXPECT_EQ("<Devices><Device MAC=", qvtest::ReadFile(UserFile() + ".corrupt"));
  qvtest::WriteFile(UserFile(), "broken again");
  ASSERT_EQ(QV_RESULT_OK, lFinder.SetName("00-50-C2-00-00-02", "Two"));
  EXPECT_EQ("broken again", qvtest::ReadFile(UserFile() + ".corrupt.1"));
  EXPECT_EQ("<Devices><Device MAC=", qvtest::ReadFile(UserFile() + ".corrupt"));
}

// Each access holds the process-wide gate from reading the file to writing it, so no writer loses
// another's entry.
TEST_F(DeviceNamesTest, ConcurrentWritersLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kNames = 5;
  std::vector<std::thread> lThreads;
  for (int t = 0; t < kThreads; ++t) {
    lThreads.emplace_back([t] {
      QvDeviceFinder lFinder;
      for (int n = 0; n < kNames; ++n) {
        std::string lName = std::to_string(t * 10 + n);
        EXPECT_EQ(QV_RESULT_OK, lFinder.SetName(TestMAC(t, n, '-').c_str(), lName.c_str()));
      }
    });
  }
  for (std::thread& lThread : lThreads) lThread.join();
  QvDeviceFinder lFinder;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kNames; ++n) {
      EXPECT_EQ(std::to_string(t * 10 + n), NameOf(lFinder, TestMAC(t, n, ':').c_str()));
    }
  }
}
