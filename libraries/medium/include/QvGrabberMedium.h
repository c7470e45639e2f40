// QvGrabberMedium: a grabber over two inner grabbers, one per device, for a camera whose image arrives
// in two halves over two devices. It connects and pairs both devices, splits its own image settings
// into settings for the halves and merges them back, and joins every grab of the two halves.
#pragma once

#include "QvTypes.h"

#ifdef __cplusplus
#include "QvGrabber.h"

class QvMediumInternal;

class QV_EXPORT QvGrabberMedium : public QvGrabber {
 public:
  // Connects the devices as two independent Base devices: not paired, image identifiers not compared.
  static constexpr uint32_t FLAG_CONNECT_AS_TWO_BASE = 0x1000000;
  enum MediumMode : uint32_t { HALF_FRAME = 0, HALF_LINE = 1, INTERLACED = 2 };
  static constexpr uint32_t MEDIUM_MODE = grabber_parameter::MEDIUM_MODE;
  static constexpr uint32_t SYNCHRONIZATION_GROUP = grabber_parameter::SYNCHRONIZATION_GROUP;
  static constexpr uint32_t SECOND_GRABBER_PORT_MAPPING = grabber_parameter::SECOND_GRABBER_PORT_MAPPING;
  // The synchronisation groups the receive engines hold (0 is none). A new medium grabber takes the
  // group that the fewest medium grabbers of the process hold, so that two of them share one only when
  // asked to: the halves of their grabs would otherwise take each other's images.
  static constexpr uint32_t SYNCHRONIZATION_GROUP_MIN = 1;
  static constexpr uint32_t SYNCHRONIZATION_GROUP_MAX = 15;
  // Device register that pairs the two devices.
  static constexpr uint32_t REGISTER_MEDIUM_PAIRING = 52;

  QvGrabberMedium();
  // Disconnects a connected grabber, then stops the worker thread and waits for its end.
  ~QvGrabberMedium() override;

  using QvGrabber::Connect;
  using QvGrabber::GetDevice;
  using QvGrabber::Grab;

  QvResult SetExtension(const QvGrabberExtension& aExtension) override;
  QvResult SaveConfig() override;
  QvResult LoadConfig() override;
  // The first device.
  QvDevice& GetDevice() const override;
  QvPerfMonitor& GetPerformanceMonitor(const QvChannel& aChannel) const override;
  // The first device is the configuration's selected entry, the second the entry after it.
  QvResult Connect(const QvConfig& aConfig, uint32_t aFlags) override;
  QvResult Disconnect() override;
  // Two inner grabs into aBuffer joined by the worker thread; aSetting is not used: the halves get
  // receive settings of their own.
  QvResult Grab(const QvChannel& aChannel, uint8_t* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                DriverSharedMemory* aSharedMemory, uint32_t aFlags,
                const DataReceiverSetting* aSetting) override;
  // The grabbing thread's form: its joined grabs are the only ones taken while the channel grabs.
  QvResult Grab(const QvChannel& aChannel, QvImageBuffer& aBuffer, uint32_t aFlags) override;
  QvResult AbortGrab(const QvChannel& aChannel) override;
  QvResult StartContinuous(const QvChannel& aChannel, bool aStartNow, uint32_t aFlags) override;
  QvResult StopContinuous(const QvChannel& aChannel) override;
  QvResult Trigger(const QvChannel& aChannel, uint32_t aFlags, uint8_t aQuantity) override;
  QvResult StartRecording(const QvChannel& aChannel, uint32_t aFlags) override;
  QvResult StopRecording(const QvChannel& aChannel) override;
  bool IsRecording(const QvChannel& aChannel) const override;
  QvResult AddPropertyPage(void* aPropertySheet) override;
  QvResult InternalSave(QvXMLDocument& aDocument) const override;
  QvResult InternalLoad(QvXMLDocument& aDocument) override;

  // Each configuration's selected entry names one device: aConfig1 the first, aConfig2 the second.
  virtual QvResult Connect(const QvConfig& aConfig1, const QvConfig& aConfig2, uint32_t aFlags);
  virtual QvDevice& GetDevice(unsigned int aIndex) const;
  virtual QvGrabber& GetGrabber(unsigned int aIndex) const;

  // Whether the last connection made the devices two Base devices.
  bool IsConnectedAsTwoBase() const;
  // The library's own record, for its parts and tests.
  QvMediumInternal* GetMediumInternal() const { return mInternal; }

 protected:
  // Over inner grabbers of a derived kind, which the medium grabber owns from then on (multi-channel
  // grabbers with devices of their own).
  QvGrabberMedium(QvGrabber* aFirst, QvGrabber* aSecond);
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
  QvResult OnParameterChanged(uint32_t aIndex, uint32_t aID, const QvString& aName, const QvString& aValueS,
                              int64_t aValueI, double aValueD) override;

 private:
  QvMediumInternal* mInternal;
};
#endif  // __cplusplus

// Flat interface: a grabber handle that the grabber's flat functions take as well.
QV_FLAT void* QvGrabberMedium_Init(void) QV_NOEXCEPT;
QV_FLAT QvResult QvGrabberMedium_Connect(void* aHandle, void* aConfig1, void* aConfig2,
                                         uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT void QvGrabberMedium_Destroy(void* aHandle) QV_NOEXCEPT;
