// Runs the C half of the flat device tests (device_flat.c) against the simulated device, and checks
// what only C++ can see: the handle's error record and the debug checks of a null handle.
#include <gtest/gtest.h>

#include <string>

#include "QvErrorInfo.h"
#include "QvSimulatedDevice.h"
#include "QvXMLDocument.h"
#include "device_flat.h"
#include "qv_test.h"

TEST(DeviceFlat, NullHandlesGiveTheirValues) {
  qvtest::ResetAssertions();
  DeviceFlatReport lReport = {};
  DeviceFlatTest_NullHandles(&lReport);
  EXPECT_EQ(0, lReport.mFailures) << lReport.mText;
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aHandle != 0", qvtest::Assertions().mLastExpression);
  }
}

TEST(DeviceFlat, CClientConnectsUsesRegistersPortsAndReceivesAFrame) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.21.0.10";
  lSettings.mImages = true;
  lSettings.mImage.mWidth = 64;
  lSettings.mImage.mHeight = 32;
  lSettings.mImage.mFramesPerSecond = 0;
  QvSimulatedDevice lSimulated(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lSimulated.GetResult()) << "the simulated device does not serve";
  // Two serial ports, an I2C port and the bus, as the capability register announces them.
  lSimulated.GetEngine().WriteRegister(252, uint32_t(0x80000142));

  QvXMLDocument lDocument("unused.xml");
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 2, 2));
  DeviceFlatReport lReport = {};
  DeviceFlatTest_Session(&lReport, "127.21.0.10", &lDocument);
  EXPECT_EQ(0, lReport.mFailures) << lReport.mText;
}

// A flat client reads a failure's text through the error-record functions on the same handle.
TEST(DeviceFlat, FailuresAreReadThroughTheSameHandle) {
  void* lHandle = QvDevice_Init();
  ASSERT_NE(nullptr, lHandle);
  auto* lErrors = static_cast<QvErrorInterface*>(static_cast<QvParameterRepository*>(lHandle));
  ASSERT_EQ(lHandle, static_cast<void*>(lErrors));
  uint8_t lData[4] = {};
  QvResultEvent lEvent(true, false);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvDevice_ReceiveData(lHandle, 1, lData, sizeof(lData), &lEvent, nullptr, nullptr, 0));
  QvErrorInfo lInfo;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvErrorInterface_GetErrorInfo(lErrors, &lInfo));
  EXPECT_STREQ("Invalid channel", lInfo.mMessage);
  EXPECT_EQ(QV_RESULT_STATE_ERROR, QvDevice_WriteRegister(lHandle, 0x2100, 1, 0));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, QvErrorInterface_GetErrorInfo(lErrors, &lInfo));

  // A handle of another kind of repository is no device.
  void* lOther = QvParameterRepository_Init("Other", 1);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDevice_Disconnect(lOther));
  EXPECT_FALSE(QvDevice_IsConnected(lOther));
  QvParameterRepository_Destroy(lOther);
  QvDevice_Destroy(lHandle);
}
