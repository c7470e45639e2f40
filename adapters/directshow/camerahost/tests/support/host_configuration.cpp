#include "host_configuration.h"

#include <gtest/gtest.h>

#include <memory>

#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"
#include "QvConfig.h"
#include "QvGrabber.h"
#include "QvXMLDocument.h"
#include "qv_test.h"

namespace qvtest {

void WriteHostConfiguration(const std::string& aPath, const HostConfiguration& aConfiguration) {
  QvXMLDocument lDocument(QvString(aPath.c_str()));
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 2, 2));
  QvConfig lConfig;
  lConfig.AddDevice();
  lConfig.SetParameter(uint32_t(8), uint32_t(QvConfig::MODE_UDP));
  lConfig.SetParameter(uint32_t(10), ("[" + aConfiguration.mAddress + "]").c_str());
  lConfig.SetParameter(uint32_t(12), aConfiguration.mDeviceName.c_str());
  lConfig.SetParameter(uint32_t(13), aConfiguration.mCameraClass.c_str());
  lConfig.SetParameter(uint32_t(14), uint32_t(100));
  lConfig.SetParameter(uint32_t(15), uint32_t(300));
  lConfig.SetParameter(QvString("Answer Timeout"), uint32_t(200));
  lConfig.SetParameter(QvString("First Packet Timeout"), uint32_t(1000));
  lConfig.GoFirst();
  ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument)) << LastError(lConfig);
  QvGrabber lGrabber(true, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lConfig, 0)) << LastError(lGrabber);
  QvCameraRegistry lRegistry;
  QvCameraInterface* lCamera = nullptr;
  ASSERT_EQ(QV_RESULT_OK,
            lRegistry.CreateCamera(QvString(aConfiguration.mCameraClass.c_str()), &lCamera, &lGrabber));
  std::unique_ptr<QvCameraInterface> lOwner(lCamera);
  EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(uint32_t(0), aConfiguration.mWidth)) << LastError(*lCamera);
  EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(uint32_t(1), aConfiguration.mHeight)) << LastError(*lCamera);
  if (aConfiguration.mCameraSettings) aConfiguration.mCameraSettings(*lCamera);
  ASSERT_EQ(QV_RESULT_OK, lCamera->SaveToXML(lDocument)) << LastError(*lCamera);
  lOwner.reset();
  lGrabber.Disconnect();
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile()) << LastError(lDocument);
}

}  // namespace qvtest
