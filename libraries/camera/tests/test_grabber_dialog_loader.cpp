// The grabber reaches its pages through the user-interface library it loads from the binaries folder
// at the first dialog call; the pages' values are stored without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "QvErrorInfo.h"
#include "QvGrabber.h"
#include "QvGrabberDialogs.h"
#include "temp_folder.h"
#include "qv_test.h"

// A fresh process, so that no earlier test has loaded the library.
TEST(GrabberDialogLoader, WithoutTheLibraryTheDialogIsNotSupported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        qvtest::TempFolder lRoot;
        std::filesystem::create_directory(lRoot.File("Binaries"));
        setenv("ORVEXGIGE_ROOT", lRoot.Path().c_str(), 1);
        QvGrabber lGrabber(false, 0);
        int lSheet = 0;
        const bool lRefused =
            lGrabber.ShowDialog(nullptr) == QV_RESULT_NOT_SUPPORTED &&
            qvtest::LastError(lGrabber).starts_with("User interface library is not available") &&
            lGrabber.AddPropertyPage(&lSheet) == QV_RESULT_NOT_SUPPORTED;
        std::_Exit(lRefused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The library registers its pages as it loads. A build that leaves the user interface out (the
// thread-sanitizer build) has no library to load.
TEST(GrabberDialogLoader, LoadingTheLibraryRegistersItsPages) {
  const std::string lFile = std::string(QV_BINARIES_DIR) + "/libQvCamLibUi.so";
  if (!std::filesystem::exists(lFile)) GTEST_SKIP() << lFile << " is not built";
  EXPECT_NE(nullptr, QvGetGrabberDialogProvider(nullptr));
}

// A page that is not one of the grabber's own leaves the grabber's parameters alone.
TEST(GrabberDialogLoader, ForeignPagesStoreNothing) {
  QvGrabber lGrabber(false, 0);
  int lPage = 0;
  const uint32_t lBefore = lGrabber.GetParameterInt(grabber_parameter::FRAME_SKIP);
  EXPECT_EQ(QV_RESULT_OK, lGrabber.OnApply(&lPage));
  EXPECT_EQ(lBefore, lGrabber.GetParameterInt(grabber_parameter::FRAME_SKIP));
}
