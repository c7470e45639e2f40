// QvGrabber: acquisition from the data channels of one device: the image settings as parameters, the
// transfer of those settings to and from the device's registers, the device's grabber extensions, the
// per-channel records and the linked camera.
#pragma once

#include "QvPersistentRepository.h"

#ifdef __cplusplus
#include "GrabberParameterIDs.h"
#include "QvChannel.h"

class QvCameraInterface;
class QvConfig;
class QvDevice;
class QvGrabberExtension;
class QvGrabberInternal;
class QvImageBuffer;
class QvPerfMonitor;
class QvResultEvent;
class QvSimpleBuffer;
class QvXMLDocument;
struct DataReceiverSetting;
struct DriverSharedMemory;

class QV_EXPORT QvGrabber : public QvPersistentRepository {
 public:
  static constexpr uint32_t OFFSET_X_MIN = 0, OFFSET_X_MAX = 16383, OFFSET_Y_MIN = 0, OFFSET_Y_MAX = 16383;
  static constexpr uint32_t SIZE_X_MIN = 4, SIZE_X_MAX = 16383, SIZE_Y_MIN = 1, SIZE_Y_MAX = 16383;
  static constexpr uint16_t DECIMATION_X_MIN = 1, DECIMATION_X_MAX = 16, DECIMATION_Y_MIN = 1,
                            DECIMATION_Y_MAX = 16;
  static constexpr uint16_t DECIMATION_BLOCK_X_MIN = 1, DECIMATION_BLOCK_X_MAX = 4,
                            DECIMATION_BLOCK_Y_MIN = 1, DECIMATION_BLOCK_Y_MAX = 4;
  static constexpr uint16_t PIXEL_WIDTH_MIN = 8, PIXEL_WIDTH_MAX = 32;
  static constexpr uint16_t TAP_QTY_MIN = 1, TAP_QTY_MAX = 8;
  static constexpr uint16_t FRAME_SKIP_MIN = 0, FRAME_SKIP_MAX = 4095;
  static constexpr uint32_t FLAG_NO_WAIT = 0x10000;
  static constexpr uint32_t FLAG_NO_FLUSH = 0x20000;
  static constexpr uint32_t FLAG_REUSE_SETTINGS = 0x40000;
  static constexpr uint32_t FLAG_GRAB_RECORDING = 0x80000;

  QvGrabber(bool aMultiChannel, uint32_t aSingleModeChannelID);
  // The device stays the caller's; when it is connected the grabber reads its settings at once.
  QvGrabber(QvDevice& aDevice, bool aMultiChannel, uint32_t aSingleModeChannelID);
  // Withdraws the device callback, so that a borrowed device never calls a destroyed grabber.
  ~QvGrabber() override;
  QvGrabber(const QvGrabber&) = delete;
  QvGrabber& operator=(const QvGrabber&) = delete;

  QvResult SaveToXML(QvXMLDocument& aDocument) const override;
  QvResult LoadFromXML(QvXMLDocument& aDocument) override;

  // The grabber's own virtual operations, in their slot order.
  virtual QvResult LinkTo(QvCameraInterface& aCamera);
  virtual QvResult UnlinkFrom(const QvCameraInterface& aCamera);
  virtual bool IsLinkedTo(const QvCameraInterface& aCamera) const;
  virtual QvResult GetExtension(QvGrabberExtension& aExtension);
  virtual QvResult SetExtension(const QvGrabberExtension& aExtension);
  // Resets the device's module; the device callback then writes the settings on this thread.
  virtual QvResult SaveConfig();
  virtual QvResult LoadConfig();
  virtual QvDevice& GetDevice() const;
  virtual QvPerfMonitor& GetPerformanceMonitor(const QvChannel& aChannel) const;
  virtual QvResult Connect(const QvConfig& aConfig, uint32_t aFlags);
  virtual QvResult Disconnect();
  virtual QvResult Grab(const QvChannel& aChannel, uint8_t* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                        DriverSharedMemory* aSharedMemory, uint32_t aFlags,
                        const DataReceiverSetting* aSetting);
  virtual QvResult Grab(const QvChannel& aChannel, QvSimpleBuffer& aBuffer, uint32_t aFlags);
  virtual QvResult Grab(const QvChannel& aChannel, QvImageBuffer& aBuffer, uint32_t aFlags);
  virtual QvResult AbortGrab(const QvChannel& aChannel);
  virtual QvResult StartGrabbing(const QvChannel& aChannel, QvImageBuffer& aBuffer, uint32_t aFlags);
  virtual QvResult StopGrabbing(const QvChannel& aChannel);
  virtual bool IsGrabbing(const QvChannel& aChannel) const;
  // Arms the channel: its next grab starts the device's stream. With aStartNow the stream starts at
  // once (a master only) and the next grab still sends the continuous word once more.
  virtual QvResult StartContinuous(const QvChannel& aChannel, bool aStartNow, uint32_t aFlags);
  virtual QvResult StopContinuous(const QvChannel& aChannel);
  // Asks for aQuantity images (1 to 255); the following grabs only receive them.
  virtual QvResult Trigger(const QvChannel& aChannel, uint32_t aFlags, uint8_t aQuantity);
  // The device keeps the channel's images in its memory; a multicast slave is refused (28).
  virtual QvResult StartRecording(const QvChannel& aChannel, uint32_t aFlags);
  virtual QvResult StopRecording(const QvChannel& aChannel);
  virtual bool IsRecording(const QvChannel& aChannel) const;
  virtual QvResult ShowDialog(void* aParentWindow);
  virtual QvResult OnApply(void* aPropertyPage);
  virtual QvResult AddPropertyPage(void* aPropertySheet);
  virtual QvResult InternalSave(QvXMLDocument& aDocument) const;
  virtual QvResult InternalLoad(QvXMLDocument& aDocument);

  // Extensions: index, identifier and type. The look-ups give null, with the failure recorded, when
  // there is no such extension.
  uint32_t GetExtensionCount() const;
  QvGrabberExtension* GetExtensionByIndex(uint32_t aIndex) const;
  QvGrabberExtension* GetExtension(uint32_t aExtensionID) const;
  bool HasExtension(uint32_t aExtensionID) const;
  bool HasExtensionByIndex(uint32_t aIndex) const;
  uint32_t GetExtensionIndex(uint32_t aExtensionID) const;
  uint32_t GetExtensionCountByType(uint32_t aExtensionID) const;

  // The device sends but does not steer the data: "Data Sending Mode" 1 and not the master.
  bool IsMulticastSlave() const;

  // The buffer that the channel's grabbing thread fills; null while the channel does not grab. The
  // "Grabbing Buffer" parameter holds only a token of it.
  QvImageBuffer* GetGrabbingBuffer(const QvChannel& aChannel) const;

  // The private record, for the library's own parts and tests.
  QvGrabberInternal* GetInternal() const { return mInternal; }

  // Typed accessors.
  QvResult SetSizeX(uint32_t aValue) { return SetParameter(grabber_parameter::SIZE_X, aValue); }
  uint32_t GetSizeX() const { return GetParameterInt(grabber_parameter::SIZE_X); }
  QvResult SetSizeY(uint32_t aValue) { return SetParameter(grabber_parameter::SIZE_Y, aValue); }
  uint32_t GetSizeY() const { return GetParameterInt(grabber_parameter::SIZE_Y); }
  QvResult SetUndefinedSizeX(bool aValue) {
    return SetParameter(grabber_parameter::UNDEFINED_SIZE_X, aValue);
  }
  bool IsUndefinedSizeX() const { return GetParameterBool(grabber_parameter::UNDEFINED_SIZE_X); }
  QvResult SetUndefinedSizeY(bool aValue) {
    return SetParameter(grabber_parameter::UNDEFINED_SIZE_Y, aValue);
  }
  bool IsUndefinedSizeY() const { return GetParameterBool(grabber_parameter::UNDEFINED_SIZE_Y); }
  QvResult SetOffsetX(uint32_t aValue) { return SetParameter(grabber_parameter::OFFSET_X, aValue); }
  uint32_t GetOffsetX() const { return GetParameterInt(grabber_parameter::OFFSET_X); }
  QvResult SetOffsetY(uint32_t aValue) { return SetParameter(grabber_parameter::OFFSET_Y, aValue); }
  uint32_t GetOffsetY() const { return GetParameterInt(grabber_parameter::OFFSET_Y); }
  QvResult SetDecimationX(uint16_t aValue) { return SetParameter(grabber_parameter::DECIMATION_X, aValue); }
  uint16_t GetDecimationX() const { return uint16_t(GetParameterInt(grabber_parameter::DECIMATION_X)); }
  QvResult SetDecimationY(uint16_t aValue) { return SetParameter(grabber_parameter::DECIMATION_Y, aValue); }
  uint16_t GetDecimationY() const { return uint16_t(GetParameterInt(grabber_parameter::DECIMATION_Y)); }
  QvResult SetDecimationBlockX(uint16_t aValue) {
    return SetParameter(grabber_parameter::DECIMATION_BLOCK_X, aValue);
  }
  uint16_t GetDecimationBlockX() const {
    return uint16_t(GetParameterInt(grabber_parameter::DECIMATION_BLOCK_X));
  }
  QvResult SetDecimationBlockY(uint16_t aValue) {
    return SetParameter(grabber_parameter::DECIMATION_BLOCK_Y, aValue);
  }
  uint16_t GetDecimationBlockY() const {
    return uint16_t(GetParameterInt(grabber_parameter::DECIMATION_BLOCK_Y));
  }
  QvResult SetPixelDepth(uint16_t aValue) { return SetParameter(grabber_parameter::PIXEL_DEPTH, aValue); }
  uint16_t GetPixelDepth() const { return uint16_t(GetParameterInt(grabber_parameter::PIXEL_DEPTH)); }
  QvResult SetTapQuantity(uint16_t aValue) { return SetParameter(grabber_parameter::TAP_QUANTITY, aValue); }
  uint16_t GetTapQuantity() const { return uint16_t(GetParameterInt(grabber_parameter::TAP_QUANTITY)); }
  QvResult SetRGNEnabled(bool aValue) { return SetParameter(grabber_parameter::RGN_ENABLED, aValue); }
  bool IsRGNEnabled() const { return GetParameterBool(grabber_parameter::RGN_ENABLED); }
  QvResult SetLineScan(bool aValue, const QvChannel& aChannel) {
    return SetParameter(uint32_t(13 + aChannel.GetID()), aValue);
  }
  bool IsLineScan(const QvChannel& aChannel) const { return GetParameterBool(13 + aChannel.GetID()); }
  QvResult SetInterlaced(bool aValue) { return SetParameter(grabber_parameter::INTERLACED, aValue); }
  bool IsInterlaced() const { return GetParameterBool(grabber_parameter::INTERLACED); }
  QvResult SetNormalized(bool aValue) { return SetParameter(grabber_parameter::NORMALIZED, aValue); }
  bool IsNormalized() const { return GetParameterBool(grabber_parameter::NORMALIZED); }
  QvResult SetPacked(bool aValue) { return SetParameter(grabber_parameter::PACKED, aValue); }
  bool IsPacked() const { return GetParameterBool(grabber_parameter::PACKED); }
  QvResult SetInterlacedFieldMode(uint8_t aValue) {
    return SetParameter(grabber_parameter::INTERLACED_FIELD_MODE, aValue);
  }
  uint8_t GetInterlacedFieldMode() const {
    return uint8_t(GetParameterInt(grabber_parameter::INTERLACED_FIELD_MODE));
  }
  QvResult SetImageSize(uint32_t aValue) { return SetParameter(grabber_parameter::IMAGE_SIZE, aValue); }
  uint32_t GetPixelShifting() const { return GetParameterInt(grabber_parameter::PIXEL_SHIFTING); }
  bool IsConnected() const;
  bool IsStarted(const QvChannel& aChannel) const { return IsGrabbing(aChannel); }

 protected:
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
  virtual QvResult RegisterConditionalParameters();

 private:
  friend class QvGrabberInternal;
  QvGrabberInternal* mInternal;
};
#endif  // __cplusplus

#include "QvImageBuffer.h"

struct DataReceiverSetting;
struct DriverSharedMemory;
#ifndef __cplusplus
typedef struct QvResultEvent QvResultEvent;
#endif

/* Flat interface. The handle is the grabber's parameter-repository address, so the
   QvParameterRepository_, QvPersistentRepository_ and QvErrorInterface_ functions take it too;
   devices, configurations, documents, simple buffers and performance monitors are passed as untyped
   pointers, extensions and cameras as their repository addresses. Booleans in are 32-bit integers
   (non-zero: true). A null handle gives QV_RESULT_INVALID_ARGUMENT from the functions returning a
   result, false, 0 or null from the others. */
QV_FLAT void* QvGrabber_Init(int32_t aMultiChannel, uint32_t aSingleModeChannelID) QV_NOEXCEPT;
QV_FLAT void* QvGrabber_Init2(void* aDevice, int32_t aMultiChannel,
                              uint32_t aSingleModeChannelID) QV_NOEXCEPT;
QV_FLAT void QvGrabber_Destroy(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_LinkTo(void* aHandle, void* aCamera) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_UnlinkFrom(void* aHandle, void* aCamera) QV_NOEXCEPT;
QV_FLAT bool QvGrabber_IsLinkedTo(void* aHandle, void* aCamera) QV_NOEXCEPT;
QV_FLAT uint32_t QvGrabber_GetExtensionCount(void* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvGrabber_GetExtensionCountByType(void* aHandle, uint32_t aType) QV_NOEXCEPT;
QV_FLAT uint32_t QvGrabber_GetExtensionIndex(void* aHandle, uint32_t aExtensionID) QV_NOEXCEPT;
QV_FLAT bool QvGrabber_HasExtensionByIndex(void* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT bool QvGrabber_HasExtension(void* aHandle, uint32_t aExtensionID) QV_NOEXCEPT;
/* These two give null for a null handle without asserting. */
QV_FLAT void* QvGrabber_GetExtensionByIndex(void* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT void* QvGrabber_GetExtension(void* aHandle, uint32_t aExtensionID) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_SaveConfig(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_LoadConfig(void* aHandle) QV_NOEXCEPT;
QV_FLAT bool QvGrabber_IsConnected(void* aHandle) QV_NOEXCEPT;
QV_FLAT void* QvGrabber_GetPerformanceMonitor(void* aHandle, uint32_t aChannel) QV_NOEXCEPT;
/* The device's parameter-repository address: a handle of the QvDevice_ functions. */
QV_FLAT void* QvGrabber_GetDevice(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_Connect(void* aHandle, void* aConfig, uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_Disconnect(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_Grab(void* aHandle, uint32_t aChannel, QvImageBuffer* aBuffer,
                                uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_GrabSimple(void* aHandle, uint32_t aChannel, void* aBuffer,
                                      uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_GrabUser(void* aHandle, uint32_t aChannel, uint8_t* aBuffer, uint32_t aSize,
                                    QvResultEvent* aEvent, struct DriverSharedMemory* aSharedMemory,
                                    uint32_t aFlags, struct DataReceiverSetting* aSetting) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_AbortGrab(void* aHandle, uint32_t aChannel) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_StartGrabbing(void* aHandle, uint32_t aChannel, QvImageBuffer* aBuffer,
                                         uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_StopGrabbing(void* aHandle, uint32_t aChannel) QV_NOEXCEPT;
QV_FLAT bool QvGrabber_IsGrabbing(void* aHandle, uint32_t aChannel) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_StartContinuous(void* aHandle, uint32_t aChannel, int32_t aStartNow,
                                           uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_StopContinuous(void* aHandle, uint32_t aChannel) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_Trigger(void* aHandle, uint32_t aChannel, uint32_t aFlags,
                                   uint8_t aQuantity) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_StartRecording(void* aHandle, uint32_t aChannel, uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_StopRecording(void* aHandle, uint32_t aChannel) QV_NOEXCEPT;
QV_FLAT bool QvGrabber_IsRecording(void* aHandle, uint32_t aChannel) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_SaveToXML(void* aHandle, void* aDocument) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_LoadFromXML(void* aHandle, void* aDocument) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabber_ShowDialog(void* aHandle, void* aParentWindow) QV_NOEXCEPT;
