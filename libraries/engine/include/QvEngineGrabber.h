// QvEngineGrabber: the extension that makes an engine a camera data channel. It keeps the image
// registers (size, width, height, pixel format), takes the host's grab-control action and sends one
// image per trigger through the engine, to the host that asked for it. One grabber serves one channel:
// channel 0 takes the actions of the command and first data port, channel c those of data port
// DEVICE_PORT_DATA + c.
#pragma once

#include <functional>
#include <vector>

#include "QvDeviceRegisters.h"
#include "QvEngineExtension.h"

class QvEngineSharedMemory;
class QvResultEvent;
struct QvEngineGrabberInternal;

class QV_EXPORT QvEngineGrabber : public QvEngineExtension {
 public:
  static constexpr uint32_t GRAB_CONTINUOUS = GRAB_CONTROL_CONTINUOUS;

  QvEngineGrabber();
  ~QvEngineGrabber() override;

  bool IsValid() const override;
  // 18 "aEngine parameter is not valid!" for a null engine, else Connect by reference.
  QvResult Connect(QvEngine* aEngine) override;
  // Registers back to 640 x 480, one byte per pixel. The image buffer size kept from SetImageSize
  // stays: a reset can come from any peer.
  void OnModuleReset() override;
  // Action 28 (grab control): the sender becomes the destination, the word the trigger state and the
  // content of register 28; a word with count 0 and bit 31 clear stops the channel and drops the
  // triggers still pending, as a device stops on it: a trigger left over (the one a continuous stream
  // had armed) would send an image after the host asked for none. Every word is logged.
  void OnUnknownAction(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                       unsigned short aPort) override;
  // The same for a further channel's data port, when it is this grabber's channel.
  void OnChannelAction(uint32_t aChannel, const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                       unsigned short aPort) override;

  // The channel served (0 by default); set before Connect.
  void SetChannel(uint32_t aChannel);
  uint32_t GetChannel() const;
  // Register 0x1C | channel << 16: the last grab-control word (0 before any), which the engine also
  // answers at that address (channel 0's is register 28 itself).
  uint32_t GetGrabControlRegister() const;

  // Writes the image registers and keeps width x height x bytes per pixel as the size of the
  // buffers that SendData will be given: a send never reads more than that.
  virtual QvResult SetImageSize(uint32_t aWidth, uint32_t aHeight, uint32_t aBytesPerPixel);
  // The base Connect, then the module reset's registers.
  virtual QvResult Connect(QvEngine& aEngine);
  // Takes every trigger count and ends continuous mode.
  virtual void ClearTrigger();
  // Waits up to aTimeout ms for a trigger, then sends register 12's byte count of aBuffer through the
  // engine. A failure is also signalled on aEvent; 18 when register 12 exceeds the buffer size.
  // Recording mode 1 in the grab-control word keeps the image in the device's memory (a few, the
  // oldest dropped) instead of sending it; mode 2 sends the kept images in order, then stops.
  // While sending is off, SendData waits up to aTimeout ms for it to resume, then fails with a time-out
  // and keeps the triggers; commands are still answered: a device that stalls.
  virtual QvResult SendData(const void* aBuffer, uint32_t aTimeout, QvResultEvent* aEvent,
                            QvEngineSharedMemory* aSharedMemory, bool aConcurrent);

  // An image source that makes its images on demand: once a send's trigger was taken, SendData calls
  // the hook on the sending thread with register 12's byte count, before the image is kept or sent, so
  // that the image shows the registers as they are when its trigger comes. Set only while no send runs;
  // an empty hook (the default) leaves the buffers as they were given.
  void SetBeforeSend(std::function<void(uint32_t aSize)> aHook);
  // An image source whose buffers follow the image size the host writes, as a frame grabber takes the
  // window it is told: once a send's trigger was taken and register 12 asks for more than the buffer
  // given, SendData asks the hook, on the sending thread, for a buffer of that many bytes and sends
  // that one; a null answer refuses the size as without a hook. Set only while no send runs.
  void SetGrowBuffer(std::function<const void*(uint32_t aSize)> aHook);

  // The send switch (on from the start).
  void SetSending(bool aSending);
  bool IsSending() const;
  // The grab-control words received, oldest first.
  std::vector<uint32_t> GetGrabControlLog() const;
  void ClearGrabControlLog();

 private:
  void TakeGrabControl(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                       unsigned short aPort);
  QvResult WriteImageRegisters(uint32_t aWidth, uint32_t aHeight, uint32_t aBytesPerPixel);

  QvEngineGrabberInternal* mInternal;
};

QV_FLAT QvEngineGrabber* QvEngineGrabber_Init() noexcept;
QV_FLAT QvResult QvEngineGrabber_SetImageSize(QvEngineGrabber* aHandle, uint32_t aWidth, uint32_t aHeight,
                                              uint32_t aBytesPerPixel) noexcept;
QV_FLAT QvResult QvEngineGrabber_Connect(QvEngineGrabber* aHandle, QvEngine* aEngine) noexcept;
QV_FLAT void QvEngineGrabber_ClearTrigger(QvEngineGrabber* aHandle) noexcept;
QV_FLAT QvResult QvEngineGrabber_SendData(QvEngineGrabber* aHandle, const void* aBuffer, uint32_t aTimeout,
                                          QvResultEvent* aEvent, QvEngineSharedMemory* aSharedMemory,
                                          bool aConcurrent) noexcept;
