// Runs the C half of the flat camera-library tests (camera_flat.c) against the simulated device, and
// checks what only C++ can see.
#include <gtest/gtest.h>

#include <string>

#include "QvCameraDialogs.h"
#include "QvGrabberDialogs.h"
#include "camera/camera_bench.h"
#include "camera_flat.h"
#include "temp_folder.h"

namespace {

void Expect(const CameraFlatReport& aReport) { EXPECT_EQ(aReport.mFailures, 0) << aReport.mText; }

// The selection dialog's part, scripted: it answers mAnswer and, for OK, chooses mChoice. Nothing else
// of the user interface is asked for.
class ScriptedSelection : public QvGrabberDialogProvider {
 public:
  QvResult SelectCamera(QvErrorInterface&, void*, uint32_t aID, std::string& aName) override {
    mAskedID = aID;
    if (mAnswer == QV_RESULT_OK) aName = mChoice;
    return mAnswer;
  }
  QvResult ShowDialog(QvGrabber&, void*) override { return QV_RESULT_NOT_SUPPORTED; }
  void* AddGrabberPage(QvGrabber&, void*, const QvGrabberPageFields&) override { return nullptr; }
  void* AddFeaturesPage(QvGrabber&, void*) override { return nullptr; }
  void* AddTapReconstructionPage(QvGrabber&, void*, const QvTapReconstructionFields&) override {
    return nullptr;
  }
  const QvGrabberPageFields& GetGrabberPageFields(void*) override { return mGrabberFields; }
  const QvTapReconstructionFields& GetTapReconstructionFields(void*) override { return mTapFields; }
  void* CreateCameraSheet(QvCameraInterface&, const char*, void*, bool) override { return nullptr; }
  bool HasModulePages(void*) override { return false; }
  void AddParameterPage(void*, QvParameterRepository&, const char*) override {}
  QvResult RunCameraSheet(QvCameraInterface&, void*, std::string&, bool&) override {
    return QV_RESULT_NOT_SUPPORTED;
  }
  void* AddImagePage(QvCameraInterface&, void*, const QvImagePageFields&) override { return nullptr; }
  void* AddPixelTypePage(QvCameraInterface&, void*, const QvPixelTypePageFields&) override { return nullptr; }
  void* AddColorAdjustmentPage(QvCameraInterface&, void*, QvImageBuffer*, uint32_t,
                               const QvColorAdjustmentFields&) override {
    return nullptr;
  }
  const QvImagePageFields& GetImagePageFields(void*) override { return mImageFields; }
  const QvPixelTypePageFields& GetPixelTypePageFields(void*) override { return mPixelTypeFields; }
  const QvColorAdjustmentFields& GetColorAdjustmentFields(void*) override { return mColorFields; }

  QvResult mAnswer = QV_RESULT_OK;
  std::string mChoice;
  uint32_t mAskedID = 0;

 private:
  QvGrabberPageFields mGrabberFields{};
  QvTapReconstructionFields mTapFields{};
  QvImagePageFields mImageFields{};
  QvPixelTypePageFields mPixelTypeFields{};
  QvColorAdjustmentFields mColorFields{};
};

// Puts a provider in place of the user-interface library's (loaded first, if there is one, so that
// it is the one put back).
class ScopedProvider {
 public:
  explicit ScopedProvider(QvGrabberDialogProvider& aProvider)
      : mPrevious(QvGetGrabberDialogProvider(nullptr)) {
    QvSetGrabberDialogProvider(&aProvider);
  }
  ~ScopedProvider() { QvSetGrabberDialogProvider(mPrevious); }
  ScopedProvider(const ScopedProvider&) = delete;
  ScopedProvider& operator=(const ScopedProvider&) = delete;

 private:
  QvGrabberDialogProvider* mPrevious;
};

}  // namespace

TEST(CameraFlat, NullHandlesGiveTheirValues) {
  CameraFlatReport lReport = {};
  CameraFlat_NullHandles(&lReport);
  Expect(lReport);
}

TEST(CameraFlat, RegistryFromC) {
  CameraFlatReport lReport = {};
  CameraFlat_Registry(&lReport);
  Expect(lReport);
}

// The flat selection hands on the dialog's outcome: the camera chosen becomes the registry's cursor, a
// cancel finds nothing, and a dialog that cannot be shown says why.
TEST(CameraFlat, SelectCameraHandsOnTheDialogsOutcome) {
  struct Case {
    const char* mWhat;
    QvResult mAnswer;
    QvResult mResult;
  };
  const Case kCases[] = {
      {.mWhat = "chosen", .mAnswer = QV_RESULT_OK, .mResult = QV_RESULT_OK},
      {.mWhat = "cancelled", .mAnswer = QV_RESULT_ABORTED, .mResult = QV_RESULT_NOT_FOUND},
      {.mWhat = "no display", .mAnswer = QV_RESULT_NOT_SUPPORTED, .mResult = QV_RESULT_NOT_SUPPORTED},
  };
  ScriptedSelection lDialog;
  lDialog.mChoice = "LVDS Camera (RS422)";
  ScopedProvider lInPlace(lDialog);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    void* lRegistry = QvCameraRegistry_Init();
    ASSERT_NE(nullptr, lRegistry);
    const uint32_t lLVDS = QvCameraRegistry_GetCameraID(lRegistry, 9, 1);
    lDialog.mAnswer = c.mAnswer;
    EXPECT_EQ(c.mResult, QvCameraRegistry_SelectCamera(lRegistry, nullptr, lLVDS));
    EXPECT_EQ(lLVDS, lDialog.mAskedID);
    uint32_t lID = 0;
    EXPECT_EQ(c.mResult == QV_RESULT_OK ? QV_RESULT_OK : QV_RESULT_NOT_FOUND,
              QvCameraRegistry_GetID(lRegistry, &lID));
    if (c.mResult == QV_RESULT_OK) {
      EXPECT_EQ(lLVDS, lID);
    }
    QvCameraRegistry_Destroy(lRegistry);
  }
}

TEST(CameraFlat, CClientGrabsAFrameThroughTheStandardCamera) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lProfile("XDG_CONFIG_HOME", lFolder.Path().c_str());
  grabbertest::Identity lIdentity;
  lIdentity.mModule = 11;
  lIdentity.mImages = true;
  grabbertest::GrabberBench lBench(qvtest::OwnAddress("127.44."), lIdentity);
  const std::string lBitmap = lFolder.File("frame.bmp");
  CameraFlatReport lReport = {};
  CameraFlat_Session(&lReport, qvtest::OwnAddress("127.44.").c_str(), lBitmap.c_str());
  Expect(lReport);
  // An 8-bit bitmap of 64 x 32 with its palette: header 54, palette 1024, rows of 64 bytes.
  EXPECT_EQ(54u + 1024u + 64u * 32u, qvtest::ReadFile(lBitmap).size());
}

TEST(CameraFlat, HandlesAreRepositoryAddresses) {
  void* lGrabber = QvGrabber_Init(0, 0);
  ASSERT_NE(nullptr, lGrabber);
  auto* lRepository = static_cast<QvParameterRepository*>(lGrabber);
  EXPECT_NE(nullptr, dynamic_cast<QvGrabber*>(lRepository));
  // The error-record functions take the same address.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvGrabber_Connect(lGrabber, nullptr, 0));
  QvErrorInfo lInfo;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvErrorInterface_GetErrorInfo(static_cast<QvErrorInterface*>(lRepository), &lInfo));
  EXPECT_STREQ("No configuration", lInfo.mMessage);
  QvGrabber_Destroy(lGrabber);
}
