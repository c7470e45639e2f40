// Register access to one video decoder: over the device's I2C port or through the video controller's
// mailbox; the controller byte transfers; the pause the decoders need after a reset.
#pragma once

#include <cstdint>
#include <mutex>

#include "QvTypes.h"

class QvGrabber;
class QvDevice;

class QV_EXPORT VideoDecoderInterface {
 public:
  virtual ~VideoDecoderInterface();
  virtual QvResult Write(QvGrabber& aGrabber, uint8_t aAddress, uint8_t aRegister, uint8_t aValue) = 0;
  virtual QvResult Read(QvGrabber& aGrabber, uint8_t aAddress, uint8_t aRegister, uint8_t& aValue) = 0;
  // Pulses the controller's decoder reset line, then gives the decoders 25 ms.
  virtual QvResult Reset(QvGrabber& aGrabber);
  virtual QvResult Initialize(QvGrabber& aGrabber, uint8_t aAddress) = 0;

  // The decoders' 7-bit I2C addresses by model (0: SAA7113, 1: SAA7115) and channel identifier.
  static const uint8_t sAddresses[2][4];

 protected:
  QvResult InitializeWith(QvGrabber& aGrabber, uint8_t aAddress, uint8_t aOutputControl);
};

class QV_EXPORT VideoDecoderI2C : public VideoDecoderInterface {
 public:
  static constexpr uint32_t PORT = 3;
  QvResult Write(QvGrabber& aGrabber, uint8_t aAddress, uint8_t aRegister, uint8_t aValue) override;
  QvResult Read(QvGrabber& aGrabber, uint8_t aAddress, uint8_t aRegister, uint8_t& aValue) override;
  QvResult Initialize(QvGrabber& aGrabber, uint8_t aAddress) override;
};

// The controller reaches the one decoder wired to it: the decoder address is not used.
class QV_EXPORT VideoDecoderRegister : public VideoDecoderInterface {
 public:
  static constexpr uint32_t MAX_POLLS = 100;
  QvResult Write(QvGrabber& aGrabber, uint8_t aAddress, uint8_t aRegister, uint8_t aValue) override;
  QvResult Read(QvGrabber& aGrabber, uint8_t aAddress, uint8_t aRegister, uint8_t& aValue) override;
  QvResult Initialize(QvGrabber& aGrabber, uint8_t aAddress) override;
};

QV_EXPORT QvResult WriteControllerByte(QvGrabber& aGrabber, uint8_t aSubAddress, uint8_t aData);
QV_EXPORT QvResult ReadControllerByte(QvGrabber& aGrabber, uint8_t aSubAddress, uint8_t& aData);
// Polls the controller's status until done (aMaxPolls 0: one check), then acknowledges.
QV_EXPORT QvResult WaitControllerDone(QvGrabber& aGrabber, uint32_t aMaxPolls);

// A mailbox transfer is several register transactions: whoever runs one holds its device's lock, so
// that two threads programming decoders of one device never interleave their sub-address writes.
QV_EXPORT std::recursive_mutex& DecoderDeviceLock(QvDevice& aDevice);

// Waits aMilliseconds on the clock in force. A test that runs on a test clock sets an observer, which
// is told of each pause on the pausing thread before the wait (and moves the clock).
QV_EXPORT void DecoderPause(uint32_t aMilliseconds);
using DecoderPauseObserver = void (*)(uint32_t aMilliseconds);
QV_EXPORT void SetDecoderPauseObserver(DecoderPauseObserver aObserver);
