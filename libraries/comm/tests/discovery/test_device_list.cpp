// QvDeviceList: the registry (with stand-in objects: it keeps and hands back pointers only), the
// "devices.xml" lookups, the version comparison and the flat functions.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QvDeviceList.h"
#include "QvXMLDocument.h"
#include "qv_test.h"
#include "temp_folder.h"

namespace {

// Stands in for a device: the registry never looks inside.
// Storage aligned as a device object, whose address is all the list keeps.
struct alignas(std::max_align_t) StandIn {
  int mTag = 0;
};

// The result may only be stored and compared as an address. Calling a member or reading a field
// through it would be undefined, as no QvDevice lives there.
QvDevice* AsDevice(StandIn& aStandIn) { return reinterpret_cast<QvDevice*>(&aStandIn); }

// The gaps are deliberate, and the case table depends on them: device 9, module 6 and sub-module 2
// have no name, several elements have no "ram", and module 8 has one that is not a number.
const char kDevices[] = R"(<?xml version="1.0"?>
<devices>
  <device id="3"><name>Camera head</name></device>
  <device id="7"><name>Frame grabber</name><ram>16</ram></device>
  <device id="9"><ram>16</ram></device>
  <module id="4"><name>Link module</name><ram>32</ram>
    <sub id="0"><name>Base</name></sub>
    <sub id="1"><name>Extended</name><ram>64</ram></sub>
    <sub id="2"><ram>64</ram></sub>
  </module>
  <module id="5"><name>Plain module</name></module>
  <module id="6"><ram>8</ram></module>
  <module id="8"><name>Odd</name><ram>lots</ram></module>
</devices>
)";

// A binaries folder of our own for the lookups.
class DeviceListFile : public ::testing::Test {
 protected:
  // Creating the folder first matters because writing a file does not create its parent. A test
  // that skips this call runs without any "devices.xml".
  void WriteDevices(const std::string& aText) {
    std::filesystem::create_directories(mRoot.Path() + "/Binaries");
    qvtest::WriteFile(mRoot.File("Binaries/devices.xml"), aText);
  }

  // Must be declared before mEnvironment, whose initializer reads its path.
  qvtest::TempFolder mRoot;
  qvtest::ScopedEnv mEnvironment{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
};

}  // namespace

TEST(QvDeviceList, RegistersFindsAndRemovesDevices) {
  // The registry is shared by the whole process, so positions and counts are checked relative to
  // what was there at the start.
  uint16_t lBase = QvDeviceList::GetDeviceCount();
  StandIn lDevices[3];
  for (StandIn& lDevice : lDevices) ASSERT_EQ(QV_RESULT_OK, QvDeviceList::AddDevice(AsDevice(lDevice)));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceList::AddDevice(AsDevice(lDevices[1])));
  EXPECT_EQ(lBase + 3, QvDeviceList::GetDeviceCount());
  for (uint16_t i = 0; i < 3; ++i) {
    // 999 is a marker: it must be replaced when the device is found and, further down, survive a
    // search that fails.
    uint16_t lIndex = 999;
    ASSERT_EQ(QV_RESULT_OK, QvDeviceList::FindDevice(*AsDevice(lDevices[i]), lIndex));
    EXPECT_EQ(lBase + i, lIndex);
    EXPECT_EQ(AsDevice(lDevices[i]), &QvDeviceList::GetDevice(lIndex));
  }

  // The devices after a removed one move up.
  ASSERT_EQ(QV_RESULT_OK, QvDeviceList::RemoveDevice(AsDevice(lDevices[1])));
  EXPECT_EQ(lBase + 2, QvDeviceList::GetDeviceCount());
  // The third device was at lBase + 2 and is now at lBase + 1. An index is therefore valid only
  // until the next removal.
  EXPECT_EQ(AsDevice(lDevices[2]), &QvDeviceList::GetDevice(lBase + 1));
  uint16_t lIndex = 999;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvDeviceList::FindDevice(*AsDevice(lDevices[1]), lIndex));
  EXPECT_EQ(999, lIndex);
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvDeviceList::RemoveDevice(AsDevice(lDevices[1])));

  // The flat functions.
  EXPECT_EQ(lBase + 2, QvDeviceList_GetDeviceCount());
  EXPECT_EQ(QV_RESULT_OK, QvDeviceList_FindDevice(&lDevices[2], &lIndex));
  EXPECT_EQ(lBase + 1, lIndex);
  EXPECT_EQ(&lDevices[2], QvDeviceList_GetDevice(lIndex));
  // The flat function answers null past the end, where the class method throws std::out_of_range.
  EXPECT_EQ(nullptr, QvDeviceList_GetDevice(lBase + 2));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceList_FindDevice(&lDevices[2], nullptr));
  qvtest::ResetAssertions();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceList_FindDevice(nullptr, &lIndex));
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aDevice != 0", qvtest::Assertions().mLastExpression);
  }

  // Past the last device there is none, never a read past the list.
  EXPECT_THROW(QvDeviceList::GetDevice(lBase + 2), std::out_of_range);

  // The registry outlives this test, and the objects are on its stack. Leaving them registered
  // would keep dangling pointers and disturb the counts of later tests.
  for (StandIn* lDevice : {&lDevices[0], &lDevices[2]}) {
    ASSERT_EQ(QV_RESULT_OK, QvDeviceList::RemoveDevice(AsDevice(*lDevice)));
  }
  EXPECT_EQ(lBase, QvDeviceList::GetDeviceCount());
}

TEST(QvDeviceList, DevicesComeAndGoFromManyThreads) {
  uint16_t lBase = QvDeviceList::GetDeviceCount();
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // Sized once before the threads start, so that no element moves while its address is registered.
  // Thread t uses only elements 2t and 2t + 1; only the registry itself is contended.
  std::vector<StandIn> lDevices(kThreads * 2);
  std::vector<std::thread> lThreads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads are starting. The rest is
    // captured by reference, which holds because all threads are joined before the locals go.
    lThreads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        for (int d = 0; d < 2; ++d)
          EXPECT_EQ(QV_RESULT_OK, QvDeviceList::AddDevice(AsDevice(lDevices[t * 2 + d])));
        uint16_t lIndex = 0;
        // The index itself is not compared: removals by other threads may shift positions at any
        // moment. What is certain is that this thread's two devices are registered, hence a count
        // of at least 2.
        EXPECT_EQ(QV_RESULT_OK, QvDeviceList::FindDevice(*AsDevice(lDevices[t * 2 + 1]), lIndex));
        EXPECT_GE(QvDeviceList::GetDeviceCount(), 2);
        for (int d = 0; d < 2; ++d) {
          EXPECT_EQ(QV_RESULT_OK, QvDeviceList::RemoveDevice(AsDevice(lDevices[t * 2 + d])));
        }
      }
    });
  }
  for (std::thread& lThread : lThreads) lThread.join();
  EXPECT_EQ(lBase, QvDeviceList::GetDeviceCount());
}

TEST_F(DeviceListFile, NamesDevicesModulesAndSubModules) {
  WriteDevices(kDevices);
  struct Case {
    uint8_t mDevice, mModule, mSub;
    QvResult mResult;
    const char* mDeviceName;
    const char* mModuleName;
    const char* mSubName;
    uint32_t mRam;
  };
  // The most specific "ram" wins: 3.4.1 takes 64 from the sub-module, 3.4.0 falls back to the
  // module's 32 and 7.5.0 to the device's 16. A failure stops the descent and leaves later names
  // empty. An unnamed device still reports its "ram" (16 for device 9), but an unnamed module or
  // sub-module does not contribute its own: 3.6.0 gives 0 and 3.4.2 keeps 32.
  const Case lCases[] = {
      {3, 4, 0, QV_RESULT_OK, "Camera head", "Link module", "Base", 32},
      {3, 4, 1, QV_RESULT_OK, "Camera head", "Link module", "Extended", 64},
      {7, 5, 0, QV_RESULT_OK, "Frame grabber", "Plain module", "", 16},      // no sub-module element
      {3, 5, 9, QV_RESULT_OK, "Camera head", "Plain module", "", 0},         // no "ram" anywhere
      {3, 99, 0, QV_RESULT_NOT_FOUND, "Camera head", "", "", 0},             // unknown module
      {4, 4, 0, QV_RESULT_NOT_FOUND, "", "", "", 0},                         // unknown device
      {9, 4, 0, QV_RESULT_NOT_FOUND, "", "", "", 16},                        // device without name
      {3, 6, 0, QV_RESULT_NOT_FOUND, "Camera head", "", "", 0},              // module without name
      {3, 4, 2, QV_RESULT_NOT_FOUND, "Camera head", "Link module", "", 32},  // sub-module without name
      {3, 8, 0, QV_RESULT_INVALID_ARGUMENT, "Camera head", "Odd", "", 0},    // unreadable "ram"
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(std::to_string(lCase.mDevice) + "." + std::to_string(lCase.mModule) + "." +
                 std::to_string(lCase.mSub));
    // The old contents show that each output is overwritten on failure too, and that a caller
    // never sees leftovers of an earlier lookup.
    QvString lDevice("old");
    QvString lModule("old");
    QvString lSub("old");
    uint32_t lRam = 12345;
    EXPECT_EQ(lCase.mResult, QvDeviceList::GetInformation(lCase.mDevice, lCase.mModule, lCase.mSub, lDevice,
                                                          lModule, lSub, &lRam));
    EXPECT_EQ(QvString(lCase.mDeviceName), lDevice);
    EXPECT_EQ(QvString(lCase.mModuleName), lModule);
    EXPECT_EQ(QvString(lCase.mSubName), lSub);
    EXPECT_EQ(lCase.mRam, lRam);
    // Without a "ram" output the same names come back.
    EXPECT_EQ(lCase.mResult,
              QvDeviceList::GetInformation(lCase.mDevice, lCase.mModule, lCase.mSub, lDevice, lModule, lSub));
    EXPECT_EQ(QvString(lCase.mDeviceName), lDevice);
  }
}

TEST_F(DeviceListFile, NoFileGivesNotFoundAndEmptyNames) {
  QvString lDevice("old");
  QvString lModule("old");
  QvString lSub("old");
  uint32_t lRam = 5;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvDeviceList::GetInformation(3, 4, 0, lDevice, lModule, lSub, &lRam));
  EXPECT_TRUE(lDevice.empty() && lModule.empty() && lSub.empty());
  EXPECT_EQ(0u, lRam);

  // The text ends with elements still open, so it is not well-formed XML. The caller gets the same
  // result as without a file.
  WriteDevices("<devices><device id=\"3\">");
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvDeviceList::GetInformation(3, 4, 0, lDevice, lModule, lSub, &lRam));
}

TEST_F(DeviceListFile, FlatLookupCopiesNamesThatFit) {
  WriteDevices(kDevices);
  // "Camera head" 11, "Link module" 11, "Extended" 8 characters.
  struct Case {
    uint32_t mDeviceSize, mModuleSize, mSubSize;
    QvResult mResult;
    const char* mDevice;
    const char* mModule;
    const char* mSub;
  };
  // Sizes include the terminator, so 11 characters need 12 bytes. Names are copied in the order
  // device, module, sub-module, and the first that does not fit ends the copying: those before it
  // are already delivered, and it and those after it stay untouched.
  const Case lCases[] = {
      {12, 12, 9, QV_RESULT_OK, "Camera head", "Link module", "Extended"},
      {11, 12, 9, QV_RESULT_BUFFER_TOO_SMALL, "?", "?", "?"},
      {12, 11, 9, QV_RESULT_BUFFER_TOO_SMALL, "Camera head", "?", "?"},
      {12, 12, 8, QV_RESULT_BUFFER_TOO_SMALL, "Camera head", "Link module", "?"},
      {0, 12, 9, QV_RESULT_BUFFER_TOO_SMALL, "?", "?", "?"},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(std::to_string(lCase.mDeviceSize) + " " + std::to_string(lCase.mModuleSize) + " " +
                 std::to_string(lCase.mSubSize));
    char lDevice[32] = "?";
    char lModule[32] = "?";
    char lSub[32] = "?";
    uint32_t lRam = 0;
    EXPECT_EQ(lCase.mResult, QvDeviceList_GetInformation(3, 4, 1, lDevice, lCase.mDeviceSize, lModule,
                                                         lCase.mModuleSize, lSub, lCase.mSubSize, &lRam));
    EXPECT_STREQ(lCase.mDevice, lDevice);
    EXPECT_STREQ(lCase.mModule, lModule);
    EXPECT_STREQ(lCase.mSub, lSub);
    // The size of the memory is delivered even when a name does not fit.
    EXPECT_EQ(64u, lRam);
  }
  char lBuffer[32];
  // A null name buffer is refused whatever size goes with it. The null "ram" pointer is allowed:
  // the last call here passes one too and gets as far as the lookup's own result.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvDeviceList_GetInformation(3, 4, 1, nullptr, 32, lBuffer, 32, lBuffer, 32, nullptr));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvDeviceList_GetInformation(3, 4, 1, lBuffer, 32, lBuffer, 32, nullptr, 32, nullptr));
  EXPECT_EQ(QV_RESULT_NOT_FOUND,
            QvDeviceList_GetInformation(3, 99, 1, lBuffer, 32, lBuffer, 32, lBuffer, 32, nullptr));
}

TEST(QvDeviceList, ShipsAnInformationFile) {
  // The build puts the file next to the libraries; it names no identity yet.
  QvXMLDocument lDocument(QV_BINARIES_DIR "/devices.xml");
  // An assertion, because the root name can only be read from a loaded document.
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  QvString lRoot;
  lDocument.GetName(lRoot);
  EXPECT_EQ(QvString("devices"), lRoot);
  QvString lDevice, lModule, lSub;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvDeviceList::GetInformation(3, 4, 0, lDevice, lModule, lSub));
}

TEST(QvDeviceList, ComparesVersionsWithMinorsInThousandths) {
  struct Case {
    uint8_t mMajor1, mMinor1, mMajor2, mMinor2;
    int mResult;
  };
  // The minor counts as thousandths: 2.10 is 2.010 and 2.9 is 2.009, so 2.10 is the newer one,
  // unlike in decimal reading. The largest minor, 255, adds only 0.255 and cannot reach the next
  // major version, so 3.0 is above 2.255.
  const Case lCases[] = {
      {1, 200, 2, 0, -1}, {2, 1, 2, 1, 0}, {3, 0, 2, 255, 1},       {2, 10, 2, 9, 1},
      {2, 9, 2, 10, -1},  {0, 0, 0, 0, 0}, {255, 255, 255, 254, 1},
  };
  for (const Case& lCase : lCases) {
    // The numbers are converted to int for the message because a uint8_t would be printed as a
    // character.
    EXPECT_EQ(lCase.mResult,
              QvDeviceList::CompareVersions(lCase.mMajor1, lCase.mMinor1, lCase.mMajor2, lCase.mMinor2))
        << int(lCase.mMajor1) << "." << int(lCase.mMinor1) << " against " << int(lCase.mMajor2) << "."
        << int(lCase.mMinor2);
  }
}
