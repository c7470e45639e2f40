// The device library reaches its dialogs through the user-interface library it loads from the
// binaries folder at the first dialog call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "QvDevice.h"
#include "QvDeviceDialogs.h"
#include "QvErrorInfo.h"
#include "temp_folder.h"

namespace {

void* Handle(QvDevice& aDevice) { return static_cast<QvParameterRepository*>(&aDevice); }

std::string LastError(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo{};
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

}  // namespace

TEST(DeviceDialogLoader, NullHandleIsAnInvalidArgument) {
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDevice_ShowDialog(nullptr, nullptr));
}

// A fresh process, so that no earlier test has loaded the library.
TEST(DeviceDialogLoader, WithoutTheLibraryTheDialogIsNotSupported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        qvtest::TempFolder lRoot;
        std::filesystem::create_directory(lRoot.File("Binaries"));
        setenv("ORVEXGIGE_ROOT", lRoot.Path().c_str(), 1);
        QvDevice lDevice;
        const bool lRefused = QvDevice_ShowDialog(Handle(lDevice), nullptr) == QV_RESULT_NOT_SUPPORTED &&
                              LastError(lDevice).starts_with("User interface library is not available");
        std::_Exit(lRefused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The library registers its dialogs as it loads. A build that leaves the user interface out (the
// thread-sanitizer build) has no library to load.
TEST(DeviceDialogLoader, LoadingTheLibraryRegistersItsDialogs) {
  const std::string lFile = std::string(QV_BINARIES_DIR) + "/libQvComLibUi.so";
  if (!std::filesystem::exists(lFile)) GTEST_SKIP() << lFile << " is not built";
  EXPECT_NE(nullptr, QvGetDeviceDialogProvider(nullptr));
}
