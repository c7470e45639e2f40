// QvCameraInterface: the base class of every camera model: the camera's settings as parameters, bound
// for its whole life to one grabber, written to the grabber and the device, sized into image buffers
// and kept in configuration documents.
#pragma once

#include "QvGrabber.h"
#include "QvPersistentRepository.h"

#ifdef __cplusplus
#include "CameraParameterIDs.h"
#include "QvCameraLimits.h"
#include "QvChannel.h"

class QvCameraInterfaceInternal;
class QvImageBuffer;
class QvRGBFilter;
class QvXMLDocument;

class QV_EXPORT QvCameraInterface : public QvPersistentRepository {
 public:
  // The camera links itself to the grabber; a failure stays recorded in the camera (GetErrorInfo).
  QvCameraInterface(QvGrabber& aGrabber, const QvCameraLimits& aLimits);
  QvCameraInterface(QvGrabber* aGrabber, const QvCameraLimits& aLimits);
  ~QvCameraInterface() override;
  QvCameraInterface(const QvCameraInterface&) = delete;
  QvCameraInterface& operator=(const QvCameraInterface&) = delete;

  QvResult SaveToXML(QvXMLDocument& aDocument) const override;
  QvResult LoadFromXML(QvXMLDocument& aDocument) override;

  // The camera's own virtual operations, in their slot order.
  virtual QvGrabber& GetGrabber() const;
  virtual const QvCameraLimits& GetLimits() const;
  // InternalUpdate, then on a master device the grabber's SaveConfig.
  virtual QvResult UpdateToCamera(bool aFlag) const;
  virtual QvResult LocalUpdate(bool aFlag) const;
  virtual QvResult ShowDialog(void* aParentWindow);
  virtual bool SupportsPixelType(const int64_t& aPixelTypeID, unsigned char aTaps) const;
  // The type the grabber delivers after its pixel shifting and hardware tap reconstruction.
  virtual QvResult GetEffectivePixelType(int64_t& aPixelTypeID) const;
  virtual QvResult SetupBuffer(QvImageBuffer& aBuffer) const;
  virtual QvRGBFilter& GetRGBFilter() const;
  virtual QvResult ResetCamera();

 protected:
  virtual QvResult InternalUpdate(bool aFlag) const;
  virtual QvResult InternalSave(QvXMLDocument& aDocument) const;
  virtual QvResult InternalLoad(QvXMLDocument& aDocument);
  virtual QvResult AddPropertyPage(void* aPropertySheet);

 public:
  virtual QvResult OnApply(void* aPropertyPage);

  // Typed accessors.
  QvResult SetSizeX(uint32_t aValue) { return SetParameter(camera_parameter::SIZE_X, aValue); }
  QvResult GetSizeX(uint32_t& aValue) const { return GetParameter(camera_parameter::SIZE_X, aValue); }
  QvResult SetSizeY(uint32_t aValue) { return SetParameter(camera_parameter::SIZE_Y, aValue); }
  QvResult GetSizeY(uint32_t& aValue) const { return GetParameter(camera_parameter::SIZE_Y, aValue); }
  QvResult SetOffsetX(uint32_t aValue) { return SetParameter(camera_parameter::OFFSET_X, aValue); }
  QvResult GetOffsetX(uint32_t& aValue) const { return GetParameter(camera_parameter::OFFSET_X, aValue); }
  QvResult SetOffsetY(uint32_t aValue) { return SetParameter(camera_parameter::OFFSET_Y, aValue); }
  QvResult GetOffsetY(uint32_t& aValue) const { return GetParameter(camera_parameter::OFFSET_Y, aValue); }
  QvResult SetDecimationX(uint16_t aValue) { return SetParameter(camera_parameter::DECIMATION_X, aValue); }
  QvResult GetDecimationX(uint16_t& aValue) const {
    return GetParameter(camera_parameter::DECIMATION_X, aValue);
  }
  QvResult SetDecimationY(uint16_t aValue) { return SetParameter(camera_parameter::DECIMATION_Y, aValue); }
  QvResult GetDecimationY(uint16_t& aValue) const {
    return GetParameter(camera_parameter::DECIMATION_Y, aValue);
  }
  QvResult SetDecimationBlockX(uint16_t aValue) {
    return SetParameter(camera_parameter::DECIMATION_BLOCK_X, aValue);
  }
  QvResult GetDecimationBlockX(uint16_t& aValue) const {
    return GetParameter(camera_parameter::DECIMATION_BLOCK_X, aValue);
  }
  QvResult SetDecimationBlockY(uint16_t aValue) {
    return SetParameter(camera_parameter::DECIMATION_BLOCK_Y, aValue);
  }
  QvResult GetDecimationBlockY(uint16_t& aValue) const {
    return GetParameter(camera_parameter::DECIMATION_BLOCK_Y, aValue);
  }
  QvResult SetBinningX(uint16_t aValue) { return SetParameter(camera_parameter::BINNING_X, aValue); }
  QvResult GetBinningX(uint16_t& aValue) const { return GetParameter(camera_parameter::BINNING_X, aValue); }
  QvResult SetBinningY(uint16_t aValue) { return SetParameter(camera_parameter::BINNING_Y, aValue); }
  QvResult GetBinningY(uint16_t& aValue) const { return GetParameter(camera_parameter::BINNING_Y, aValue); }
  QvResult SetPixelType(int64_t aValue) { return SetParameter(camera_parameter::PIXEL_TYPE, aValue); }
  QvResult GetPixelType(int64_t& aValue) const { return GetParameter(camera_parameter::PIXEL_TYPE, aValue); }
  QvResult SetTapQuantity(uint8_t aValue) { return SetParameter(camera_parameter::TAP_QUANTITY, aValue); }
  QvResult GetTapQuantity(uint8_t& aValue) const {
    return GetParameter(camera_parameter::TAP_QUANTITY, aValue);
  }
  QvResult SetImageType(uint32_t aValue) { return SetParameter(camera_parameter::IMAGE_TYPE, aValue); }
  QvResult GetImageType(uint32_t& aValue) const { return GetParameter(camera_parameter::IMAGE_TYPE, aValue); }
  QvResult SetSynchronizationMode(uint32_t aValue) {
    return SetParameter(camera_parameter::SYNCHRONIZATION_MODE, aValue);
  }
  QvResult SetExposureTime(uint32_t aValue) { return SetParameter(camera_parameter::EXPOSURE_TIME, aValue); }
  QvResult SetDigitalShift(uint16_t aValue) { return SetParameter(camera_parameter::DIGITAL_SHIFT, aValue); }
  QvResult SetTestPattern(uint16_t aValue) { return SetParameter(camera_parameter::TEST_PATTERN, aValue); }
  QvResult SetImageFlip(bool aValue) { return SetParameter(camera_parameter::IMAGE_FLIP, aValue); }
  QvResult SetBlackLevel(uint16_t aValue) { return SetParameter(camera_parameter::BLACK_LEVEL, aValue); }
  QvResult SetInterlacedInversion(bool aValue) {
    return SetParameter(camera_parameter::INTERLACED_INVERSION, aValue);
  }
  QvResult GetInterlacedInversion(bool& aValue) const {
    return GetParameter(camera_parameter::INTERLACED_INVERSION, aValue);
  }
  QvResult GetAutoParameterImplementation(bool& aValue) const {
    return GetParameter(camera_parameter::AUTO_PARAMETER_IMPLEMENTATION, aValue);
  }
  // aTap counted from 1.
  QvResult SetTapGain(uint16_t aTap, int32_t aValue) { return SetParameter(uint32_t(64 + aTap), aValue); }
  QvResult SetTapOffset(uint16_t aTap, int32_t aValue) { return SetParameter(uint32_t(96 + aTap), aValue); }
  uint32_t GetBayerFlag() const { return GetParameterInt(camera_parameter::STARTING_BAYER_FLAG); }
  bool GetAdjustBayerFlag() const {
    return GetParameterBool(camera_parameter::ADJUST_BAYER_FLAG_WITH_OFFSETS);
  }
  // Kept for older callers: the flag must hold one of the four phase bits.
  QvResult SetBayerFlag(uint32_t aFlag, bool aAdjust) {
    QV_ASSERT((aFlag & 0xF0) != 0);
    if (SetParameter(camera_parameter::STARTING_BAYER_FLAG, aFlag) != QV_RESULT_OK)
      return GetErrorInfo(nullptr);
    if (SetParameter(camera_parameter::ADJUST_BAYER_FLAG_WITH_OFFSETS, aAdjust) != QV_RESULT_OK)
      return GetErrorInfo(nullptr);
    return QV_RESULT_OK;
  }
  QvResult StopGrabbing(const QvChannel& aChannel) { return GetGrabber().StopGrabbing(aChannel); }
  bool IsStarted(const QvChannel& aChannel) const { return GetGrabber().IsStarted(aChannel); }

  // The private record, for the library's own parts.
  QvCameraInterfaceInternal* GetInternal() const { return mInternal; }

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
  QvResult OnParameterChanged(uint32_t aIndex, uint32_t aID, const QvString& aName, const QvString& aValueS,
                              int64_t aValueI, double aValueD) override;
  QvResult Initialize();
  // A camera whose windows can start without a Bayer phase to name lets "Starting Bayer Flag" take 0.
  void AllowNoBayerPhase(bool aAllow);

 private:
  friend class QvCameraInterfaceInternal;
  QvCameraInterfaceInternal* mInternal;
};
#else
typedef struct QvCameraLimits QvCameraLimits;
#endif  // __cplusplus

/* Flat interface. The handle is the camera's parameter-repository address, as
   QvCameraRegistry_CreateCamera gives it, so the QvParameterRepository_ and QvErrorInterface_
   functions take it too; grabbers come back as their repository addresses, documents are untyped
   pointers. Booleans in are 32-bit integers (non-zero: true). A null handle gives
   QV_RESULT_INVALID_ARGUMENT from the functions returning a result, false or null from the others. */
QV_FLAT void QvCameraInterface_Destroy(void* aHandle) QV_NOEXCEPT;
QV_FLAT void* QvCameraInterface_GetGrabber(void* aHandle) QV_NOEXCEPT;
/* Copies the limits into a record of the caller's (C++ callers); a null record gives 18. */
QV_FLAT QvResult QvCameraInterface_GetLimits(void* aHandle, QvCameraLimits* aLimits) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraInterface_UpdateToCamera(void* aHandle, int32_t aFlag) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraInterface_LocalUpdate(void* aHandle, int32_t aFlag) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraInterface_SaveToXML(void* aHandle, void* aDocument) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraInterface_LoadFromXML(void* aHandle, void* aDocument) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraInterface_ShowDialog(void* aHandle, void* aParentWindow) QV_NOEXCEPT;
QV_FLAT bool QvCameraInterface_SupportsPixelType(void* aHandle, PixelTypeID aPixelType,
                                                 uint8_t aTaps) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraInterface_GetEffectivePixelType(void* aHandle, PixelTypeID* aPixelType) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraInterface_SetupBuffer(void* aHandle, QvImageBuffer* aBuffer) QV_NOEXCEPT;
QV_FLAT QvRGBFilter* QvCameraInterface_GetRGBFilter(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvCameraInterface_ResetCamera(void* aHandle) QV_NOEXCEPT;
