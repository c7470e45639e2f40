/*
 * Builds a device entry in memory and saves it to an XML document, then connects with that entry
 * so that a real camera object can add its own settings to the same document. The document is
 * written out last. The device must therefore already be answering when this is called.
 */
#include "host_configuration.h"

#include <gtest/gtest.h>

#include <memory>

#include "CameraParameterIDs.h"
#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"
#include "QvConfig.h"
#include "QvGrabber.h"
#include "QvXMLDocument.h"
#include "qv_test.h"

namespace qvtest {

// A failed ASSERT returns from this function only, so the calling test runs on unless it checks
// for a fatal failure.
void WriteHostConfiguration(const std::string& aPath, const HostConfiguration& aConfiguration) {
  QvXMLDocument lDocument(QvString(aPath.c_str()));
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 2, 2));
  QvConfig lConfig;
  lConfig.AddDevice();
  lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  lConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + aConfiguration.mAddress + "]").c_str());
  lConfig.SetParameter(ENTRY_DEVICE_NAME, aConfiguration.mDeviceName.c_str());
  lConfig.SetParameter(ENTRY_DEVICE_TYPE, aConfiguration.mCameraClass.c_str());
  lConfig.SetParameter(ENTRY_HEARTBEAT_INTERVAL, uint32_t(100));
  lConfig.SetParameter(ENTRY_HEARTBEAT_EXPIRATION, uint32_t(300));
  lConfig.SetParameter(QvString("Answer Timeout"), aConfiguration.mAnswerTimeout);
  lConfig.SetParameter(QvString("First Packet Timeout"), aConfiguration.mFirstPacketTimeout);
  if (aConfiguration.mRequestTimeout != 0)
    lConfig.SetParameter(QvString("Request Timeout"), aConfiguration.mRequestTimeout);
  lConfig.GoFirst();
  ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument)) << LastError(lConfig);
  QvGrabber lGrabber(true, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lConfig, 0)) << LastError(lGrabber);
  QvCameraRegistry lRegistry;
  QvCameraInterface* lCamera = nullptr;
  ASSERT_EQ(QV_RESULT_OK,
            lRegistry.CreateCamera(QvString(aConfiguration.mCameraClass.c_str()), &lCamera, &lGrabber));
  // Declared after the grabber, so an early return destroys the camera before the grabber it was
  // created on.
  std::unique_ptr<QvCameraInterface> lOwner(lCamera);
  EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(camera_parameter::SIZE_X, aConfiguration.mWidth)) << LastError(*lCamera);
  EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(camera_parameter::SIZE_Y, aConfiguration.mHeight)) << LastError(*lCamera);
  // Runs after the size is set and before the save, so its changes reach the file.
  if (aConfiguration.mCameraSettings) aConfiguration.mCameraSettings(*lCamera);
  ASSERT_EQ(QV_RESULT_OK, lCamera->SaveToXML(lDocument)) << LastError(*lCamera);
  // The camera goes before its link is closed.
  lOwner.reset();
  lGrabber.Disconnect();
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile()) << LastError(lDocument);
}

}  // namespace qvtest
