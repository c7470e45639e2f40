// QvVideoControllerExtension: the image of the device's video controller register (0x68), the
// byte-wide mailbox through which the host reaches the video decoder wired to the controller.
#pragma once

#include "QvGrabberExtension.h"

class QV_EXPORT QvVideoControllerExtension : public QvGrabberExtension {
 public:
  static constexpr uint32_t REGISTER = 0x68;
  static constexpr uint32_t ID = 666;

  // Without a grabber: a scratch image for one transfer.
  QvVideoControllerExtension();
  explicit QvVideoControllerExtension(QvGrabber& aGrabber);
  ~QvVideoControllerExtension() override;

  virtual QvResult SetData(uint8_t aData);
  virtual QvResult GetData(uint8_t& aData) const;
  // Sub-addresses 0 to 3; 4 and up give 18 and keep the old one.
  virtual QvResult SetAddress(uint8_t aAddress);
  virtual QvResult GetAddress(uint8_t& aAddress) const;
  virtual QvResult SetVideoReset(bool aOn);
  virtual QvResult GetVideoReset(bool& aOn) const;
  virtual QvResult SetRead(bool aOn);
  virtual QvResult GetRead(bool& aOn) const;
  virtual QvResult SetWrite(bool aOn);
  virtual QvResult GetWrite(bool& aOn) const;
  // Register 0x68 of aGrabber's device into the fields; a failed read leaves them.
  virtual QvResult Load(QvGrabber& aGrabber);
  // The fields as one word into register 0x68.
  virtual QvResult Save(QvGrabber& aGrabber) const;

  // The register word the fields make.
  uint32_t GetWord() const;

 private:
  uint8_t mData = 0;
  uint8_t mAddress = 0;
  bool mVideoReset = false;
  bool mRead = false;
  bool mWrite = false;
};
