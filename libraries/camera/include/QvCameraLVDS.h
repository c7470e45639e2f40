// QvCameraLVDS: the camera class of LVDS modules: the Camera Link signal settings and the GPIO output
// enable.
#pragma once

#include "QvCameraLink.h"

class QV_EXPORT QvCameraLVDS : public QvCameraLink {
 public:
  ~QvCameraLVDS() override;

  using QvCameraLink::GetParameter;
  using QvCameraLink::SetParameter;
  QvResult GetParameter(const QvString& aName, uint8_t& aValue) const override;
  QvResult SetParameter(const QvString& aName, bool aValue, bool aTestOnly = false) override;
  QvResult SetParameter(const QvString& aName, uint8_t aValue, bool aTestOnly = false) override;
  QvResult GetParameter(const QvString& aName, bool& aValue) const override;

  virtual QvResult SetGPIOOutputEnabled(bool aValue);
  virtual QvResult GetGPIOOutputEnabled(bool& aValue) const;

  // (9,0), (9,64), (14,0).
  static QvResult GetSupportedModules(CameraIDList& aList);
  // (9,1).
  static QvResult GetSupportedModulesRS422(CameraIDList& aList);

 protected:
  explicit QvCameraLVDS(QvGrabber* aGrabber);
  QvCameraLVDS(QvGrabber* aGrabber, const QvCameraLimits& aLimits);
  // The settings constructor of QvCameraLink with the last four arguments 0, true, 0, true.
  QvCameraLVDS(QvGrabber* aGrabber, const QvCameraLimits& aLimits, bool aDataValidEnabled, bool,
               const uint32_t& aSerialSelectFunction, bool, bool aDataValidPolarity, bool,
               bool aLineValidPolarity, bool, bool aFrameValidPolarity, bool, bool aLineValidEdgeSensitive,
               bool, bool aFrameValidEdgeSensitive, bool, bool);

  friend struct QvCameraLVDSCreator;
};

// Builds "LVDS Camera" and "LVDS Camera (RS422)".
struct QV_EXPORT QvCameraLVDSCreator : QvCameraCreator {
  QvCameraLVDSCreator();
  QvCameraInterface* Create(QvGrabber* aGrabber) override;
};
