// The family's module as the camera registry's loader sees it: loaded from a binaries folder of the
// test's own, it registers its seven cameras with their maker and identifiers; unloaded, they go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QvCamLoader.h"
#include "QvCameraRegistry.h"
#include "QvModule.h"
#include "temp_folder.h"

namespace {

const char* const kNames[] = {"KVR-HT54--G", "KVR-HT17--G", "KVR-HT26--G", "KVR-HT26W-G",
                              "KVR-HT39--G", "KVR-RQ6600G", "KVR-RQ7700G"};

uint32_t Listed() {
  QvCameraRegistry lRegistry;
  uint32_t lCount = 0;
  for (const char* lName : kNames) lCount += lRegistry.CountCameras(QvString(lName));
  return lCount;
}

}  // namespace

TEST(OrvexRegistration, TheLoaderRegistersTheSevenModelsUntilItUnloads) {
  qvtest::TempFolder lRoot;
  const std::string lBinaries = lRoot.File("Binaries");
  std::filesystem::create_directory(lBinaries);
  chmod(lBinaries.c_str(), 0755);
  // The loader looks for "QvCam*.so": the module goes in under its link name, without the version.
  const std::string lFile = std::filesystem::path(QV_ORVEX_MODULE).filename().string();
  const std::string lModule = lBinaries + "/" + lFile.substr(0, lFile.find(".so") + 3);
  std::filesystem::copy_file(QV_ORVEX_MODULE, lModule);
  qvtest::ScopedEnv lRootEnv("ORVEXGIGE_ROOT", lRoot.Path().c_str());
  qvtest::ScopedEnv lConfigEnv("XDG_CONFIG_HOME", lRoot.File("config").c_str());
  QvCamLoader::DestroyInstance();

  EXPECT_EQ(7u, Listed());
  QvCameraRegistry lRegistry;
  std::set<uint32_t> lExpected = {QvCameraRegistry::GetCameraID(1, 0), QvCameraRegistry::GetCameraID(15, 0)};
  for (uint32_t s = 0; s < 256; ++s) {
    lExpected.insert(QvCameraRegistry::GetCameraID(6, uint8_t(s)));
    lExpected.insert(QvCameraRegistry::GetCameraID(19, uint8_t(s)));
  }
  for (const char* lName : kNames) {
    SCOPED_TRACE(lName);
    ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(QvString(lName)));
    QvString lCompany;
    EXPECT_EQ(QV_RESULT_OK, lRegistry.GetCompanyName(lCompany));
    EXPECT_STREQ("Durnex Inc.", lCompany.c_str());
    uint32_t lID = 0;
    EXPECT_EQ(QV_RESULT_OK, lRegistry.GetID(lID));
    EXPECT_EQ(QvCameraRegistry::GetCameraID(1, 0), lID);
  }
  std::map<uint32_t, uint32_t> lLoaded;
  for (uint32_t lID : lExpected) lLoaded[lID] = lRegistry.CountCameras(lID);
  const uint32_t lOther = lRegistry.CountCameras(QvCameraRegistry::GetCameraID(7, 0));

  EXPECT_TRUE(QvCamLoader::GetInstance().UnloadModule(QvString(lModule.c_str())));
  EXPECT_EQ(0u, Listed());
  // Each identifier once for each model.
  for (uint32_t lID : lExpected) EXPECT_EQ(lLoaded[lID] - 7, lRegistry.CountCameras(lID)) << lID;
  EXPECT_EQ(lOther, lRegistry.CountCameras(QvCameraRegistry::GetCameraID(7, 0)));
  QvCamLoader::DestroyInstance();
}
