// The camera-module loader against a binaries folder and a profile of the test's own: which modules
// load, which flags are read and written back, and when a module may be freed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <qvp/profile.h>
#include <qvp/trace.h>

#include "QvCamLoader.h"
#include "QvCameraRegistry.h"
#include "QvModule.h"
#include "camera_bench.h"
#include "temp_folder.h"

namespace {

const char* const kSection = "Camera Modules";

// A fresh loader over <root>/Binaries and the profile of <root>/config; the trace lines are kept.
class CameraLoader : public testing::Test {
 protected:
  void SetUp() override {
    // A loader of an earlier test writes its flags as it goes, into this test's profile: it starts
    // empty again.
    QvCamLoader::DestroyInstance();
    std::filesystem::remove_all(mRoot.File("config"));
    std::filesystem::create_directory(mBinaries);
    chmod(mBinaries.c_str(), 0755);
    qvp::SetTraceSink([this](const std::string& aLine) { mTrace += aLine + "\n"; });
  }
  void TearDown() override {
    QvCamLoader::DestroyInstance();
    qvp::SetTraceSink({});
  }
  // The test module under a file name of this build's form.
  std::string Module(const std::string& aBase, mode_t aMode = 0644) {
    const std::string lPath = mBinaries + "/" + aBase;
    std::filesystem::copy_file(QV_TEST_CAMERA_MODULE, lPath);
    chmod(lPath.c_str(), aMode);
    return lPath;
  }
  static std::string Form(const std::string& aBase) { return aBase + QvModuleBuildSuffix() + ".so"; }
  qvp::Profile Profile() const { return qvp::Profile::User("Durnex Inc.", "Ostrel Camera Library"); }

  struct Info {
    bool mKnown = false;
    std::string mPath;
    bool mEnabled = false;
    bool mLoaded = false;
  };
  static Info ModuleInfo(const std::string& aName) {
    QvString lPath;
    Info lInfo;
    lInfo.mKnown = QvCamLoader::GetInstance().GetModuleInfo(QvString(aName.c_str()), lPath, lInfo.mEnabled,
                                                            lInfo.mLoaded);
    lInfo.mPath = lPath.c_str();
    return lInfo;
  }
  static uint32_t Listed() { return QvCameraRegistry().CountCameras(QvString("Test Module Camera")); }

  // A loader an earlier test made goes first, while the profile is still the one it read: freed
  // later, it would write its flags into this test's profile.
  bool mEarlierLoaderGone = (QvCamLoader::DestroyInstance(), true);
  qvtest::TempFolder mRoot;
  std::string mBinaries = mRoot.File("Binaries");
  qvtest::ScopedEnv mRootEnv{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
  qvtest::ScopedEnv mConfigEnv{"XDG_CONFIG_HOME", mRoot.File("config").c_str()};
  std::string mTrace;
};

}  // namespace

TEST_F(CameraLoader, LoadsTheModulesOfTheFolderAsTheProfileSays) {
  const std::string lLoaded = Form("QvCamTest");
  const std::string lDisabled = Form("QvCamOff");
  const std::string lOther = std::string("QvCamGone") + QvModuleBuildSuffix() + ".so";
  Module(lLoaded);
  Module(lDisabled);
  for (const std::string& lName :
       {Form("QvCamLib"), Form("QvCamComp"), Form("QvCamTest64"), Form("QvCamTest_Prf")})
    Module(lName);
  qvp::Profile lProfile = Profile();
  ASSERT_TRUE(lProfile.SetInteger(kSection, lDisabled, 0));
  ASSERT_TRUE(lProfile.SetInteger(kSection, lOther, 1));
  ASSERT_TRUE(lProfile.SetInteger(kSection, Form("QvCamOld64"), 1));  // not of this loader
  ASSERT_TRUE(lProfile.SetText(kSection, Form("QvCamText"), "1"));    // not an integer

  struct Case {
    std::string mName;
    Info mWant;
  };
  const Case kCases[] = {
      {.mName = lLoaded,
       .mWant = {.mKnown = true, .mPath = mBinaries + "/" + lLoaded, .mEnabled = true, .mLoaded = true}},
      {.mName = lDisabled,
       .mWant = {.mKnown = true, .mPath = mBinaries + "/" + lDisabled, .mEnabled = false, .mLoaded = false}},
      {.mName = lOther, .mWant = {.mKnown = true, .mPath = "", .mEnabled = true, .mLoaded = false}},
      {.mName = Form("QvCamLib"), .mWant = {}},
      {.mName = Form("QvCamComp"), .mWant = {}},
      {.mName = Form("QvCamTest64"), .mWant = {}},
      {.mName = Form("QvCamTest_Prf"), .mWant = {}},
      {.mName = Form("QvCamOld64"), .mWant = {}},
      {.mName = Form("QvCamText"), .mWant = {}},
  };
  for (const Case& lCase : kCases) {
    const Info lGot = ModuleInfo(lCase.mName);
    EXPECT_EQ(lCase.mWant.mKnown, lGot.mKnown) << lCase.mName;
    EXPECT_EQ(lCase.mWant.mPath, lGot.mPath) << lCase.mName;
    EXPECT_EQ(lCase.mWant.mEnabled, lGot.mEnabled) << lCase.mName;
    EXPECT_EQ(lCase.mWant.mLoaded, lGot.mLoaded) << lCase.mName;
  }
  // By index, in file-name order: the three modules this loader knows.
  std::vector<std::string> lNames;
  QvString lName, lPath;
  bool lEnabled = false, lIsLoaded = false;
  for (uint32_t i = 0; QvCamLoader::GetInstance().GetModuleInfo(i, lName, lPath, lEnabled, lIsLoaded); ++i)
    lNames.push_back(lName.c_str());
  EXPECT_EQ((std::vector<std::string>{lOther, lDisabled, lLoaded}), lNames);
  EXPECT_EQ(1u, Listed());

  // Unloading takes the module's cameras with it; the flags go back to the profile.
  EXPECT_TRUE(QvCamLoader::GetInstance().UnloadModule(QvString((mBinaries + "/" + lLoaded).c_str())));
  EXPECT_EQ(0u, Listed());
  QvCamLoader::DestroyInstance();
  EXPECT_EQ(1, Profile().GetInteger(kSection, lLoaded, -1));
  EXPECT_EQ(0, Profile().GetInteger(kSection, lDisabled, -1));
  EXPECT_EQ(1, Profile().GetInteger(kSection, lOther, -1));
}

TEST_F(CameraLoader, SetModuleEnabledChangesTheFlagOnly) {
  const std::string lName = Form("QvCamTest");
  Module(lName);
  QvCamLoader& lLoader = QvCamLoader::GetInstance();
  lLoader.SetModuleEnabled(QvString(lName.c_str()), false);
  EXPECT_TRUE(ModuleInfo(lName).mLoaded);
  EXPECT_EQ(1u, Listed());
  EXPECT_FALSE(lLoader.LoadModule(QvString((mBinaries + "/" + lName).c_str())));
  QvCamLoader::DestroyInstance();
  EXPECT_EQ(0, Profile().GetInteger(kSection, lName, -1));
  EXPECT_EQ(0u, Listed());
  EXPECT_FALSE(ModuleInfo(lName).mLoaded);
}

TEST_F(CameraLoader, ModulesOthersMayReplaceAreSkipped) {
  const std::string lOpen = Form("QvCamOpen");
  Module(lOpen, 0646);
  EXPECT_FALSE(ModuleInfo(lOpen).mLoaded);
  EXPECT_EQ(0u, Listed());
  EXPECT_NE(std::string::npos, mTrace.find("can be written by others")) << mTrace;

  // The folder itself writable by others: nothing in it loads.
  QvCamLoader::DestroyInstance();
  mTrace.clear();
  Module(Form("QvCamTest"));
  chmod(mBinaries.c_str(), 0757);
  EXPECT_FALSE(ModuleInfo(Form("QvCamTest")).mLoaded);
  EXPECT_EQ(0u, Listed());
  EXPECT_NE(std::string::npos, mTrace.find("can be written by others")) << mTrace;
  chmod(mBinaries.c_str(), 0755);
}

class CameraLoaderCamera : public cameratest::CameraBench {
 protected:
  void SetUp() override {
    // A loader of an earlier test writes its flags as it goes, into this test's profile: it starts
    // empty again.
    QvCamLoader::DestroyInstance();
    std::filesystem::remove_all(mRoot.File("config"));
    CameraBench::SetUp();
  }
  void TearDown() override { QvCamLoader::DestroyInstance(); }
  qvtest::TempFolder mRoot;
  qvtest::ScopedEnv mRootEnv{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
};

// A module is not freed under a camera it made: the camera's code would be gone.
TEST_F(CameraLoaderCamera, ModuleStaysWhileItsCameraLives) {
  const std::string lBinaries = mRoot.File("Binaries");
  std::filesystem::create_directory(lBinaries);
  chmod(lBinaries.c_str(), 0755);
  const std::string lName = std::string("QvCamTest") + QvModuleBuildSuffix() + ".so";
  const std::string lPath = lBinaries + "/" + lName;
  std::filesystem::copy_file(QV_TEST_CAMERA_MODULE, lPath);
  chmod(lPath.c_str(), 0644);

  QvCameraRegistry lRegistry;
  QvCameraInterface* lCamera = nullptr;
  ASSERT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString("Test Module Camera"), &lCamera, &mGrabber))
      << qvtest::LastError(lRegistry);
  std::unique_ptr<QvCameraInterface> lOwned(lCamera);
  QvCamLoader& lLoader = QvCamLoader::GetInstance();
  lLoader.SetModuleEnabled(QvString(lName.c_str()), false);
  EXPECT_FALSE(lLoader.UnloadModule(QvString(lPath.c_str())));
  EXPECT_EQ(1u, lRegistry.CountCameras(QvString("Test Module Camera")));
  uint32_t lSizeX = 0;
  EXPECT_EQ(QV_RESULT_OK, lOwned->GetSizeX(lSizeX));  // its code is still there

  lOwned.reset();
  EXPECT_TRUE(lLoader.UnloadModule(QvString(lPath.c_str())));
  EXPECT_EQ(0u, lRegistry.CountCameras(QvString("Test Module Camera")));
  QvCamLoader::DestroyInstance();
  EXPECT_EQ(
      0, qvp::Profile::User("Durnex Inc.", "Ostrel Camera Library").GetInteger("Camera Modules", lName, -1));
}
