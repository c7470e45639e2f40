// QvCameraLink: the camera class of any camera behind a Camera Link module; its video signal settings
// live in the grabber's Camera Link extension (extension 0), not in the camera.
#pragma once

#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"

class QV_EXPORT QvCameraLink : public QvCameraInterface {
 public:
  ~QvCameraLink() override;

  using QvCameraInterface::GetParameter;
  using QvCameraInterface::SetParameter;
  // By name: the extension's parameter when it has one of that name, else the camera's own.
  QvResult GetParameter(const QvString& aName, uint8_t& aValue) const override;
  QvResult SetParameter(const QvString& aName, bool aValue, bool aTestOnly = false) override;
  QvResult SetParameter(const QvString& aName, uint8_t aValue, bool aTestOnly = false) override;
  virtual QvResult GetParameter(const QvString& aName, bool& aValue) const;

  // The signal settings, through extension 0; 25 without it.
  virtual QvResult SetDataValidEnabled(bool aValue);
  virtual QvResult GetDataValidEnabled(bool& aValue) const;
  virtual QvResult SetSerialSelectFunction(uint32_t aValue);
  virtual QvResult GetSerialSelectFunction(uint32_t& aValue) const;
  virtual QvResult SetDataValidPolarity(bool aValue);
  virtual QvResult GetDataValidPolarity(bool& aValue) const;
  virtual QvResult SetLineValidPolarity(bool aValue);
  virtual QvResult GetLineValidPolarity(bool& aValue) const;
  virtual QvResult SetFrameValidPolarity(bool aValue);
  virtual QvResult GetFrameValidPolarity(bool& aValue) const;
  virtual QvResult SetLineValidEdgeSensitive(bool aValue);
  virtual QvResult GetLineValidEdgeSensitive(bool& aValue) const;
  virtual QvResult SetFrameValidEdgeSensitive(bool aValue);
  virtual QvResult GetFrameValidEdgeSensitive(bool& aValue) const;
  virtual QvResult SetFrameValidFunctionSelect(uint8_t aValue);
  virtual QvResult GetFrameValidFunctionSelect(uint8_t& aValue) const;
  virtual QvResult SetLineValidFunctionSelect(uint8_t aValue);
  virtual QvResult GetLineValidFunctionSelect(uint8_t& aValue) const;
  // The second argument has no effect.
  virtual QvResult GetClockPresence(bool& aPresent, bool aUnused) const;

  // (1,0), (15,0), then (6,s) and (19,s) for every sub-module s.
  static QvResult GetSupportedModules(CameraIDList& aList);
  // The default limits of a grabber: 4-tap types only on a grabber with parameter 512.
  static QvCameraLimits DefaultLimits(const QvGrabber& aGrabber, bool aReceiver);

 protected:
  explicit QvCameraLink(QvGrabber* aGrabber);
  QvCameraLink(QvGrabber* aGrabber, const QvCameraLimits& aLimits);
  // The settings are applied in a fixed order unless the camera already recorded a failure; the
  // unnamed flags have no effect.
  QvCameraLink(QvGrabber* aGrabber, const QvCameraLimits& aLimits, bool aDataValidEnabled, bool,
               const uint32_t& aSerialSelectFunction, bool, bool aDataValidPolarity, bool,
               bool aLineValidPolarity, bool, bool aFrameValidPolarity, bool, bool aLineValidEdgeSensitive,
               bool, bool aFrameValidEdgeSensitive, bool, bool, uint8_t aFrameValidFunctionSelect, bool,
               uint8_t aLineValidFunctionSelect, bool);

  // Extension 0 of the grabber, or null with 25 recorded in the camera.
  QvGrabberExtension* SignalExtension() const;
  QvResult SetSignal(uint32_t aID, uint32_t aValue);
  QvResult GetSignal(uint32_t aID, uint32_t& aValue) const;
  QvResult GetSignalBool(uint32_t aID, bool& aValue) const;
  // The extension's parameter of that name when the grabber has the extension and it takes the call.
  bool ExtensionSet(const QvString& aName, bool aValue, bool aTestOnly);
  bool ExtensionSet(const QvString& aName, uint8_t aValue, bool aTestOnly);
  bool ExtensionGet(const QvString& aName, uint8_t& aValue) const;
  bool ExtensionGet(const QvString& aName, bool& aValue) const;

  friend struct QvCameraLinkCreator;
};

// Builds "Standard CameraLink Camera" or, with the receiver flag, "Brannic Receiver".
struct QV_EXPORT QvCameraLinkCreator : QvCameraCreator {
  explicit QvCameraLinkCreator(bool aReceiver);
  QvCameraInterface* Create(QvGrabber* aGrabber) override;
  bool mReceiver;
};
