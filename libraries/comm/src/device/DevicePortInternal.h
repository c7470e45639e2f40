// DevicePortInternal: raw access to the device's command channel as a port.
#pragma once

#include "DevicePort.h"

class CmdLink;

class DevicePortInternal : public DevicePort {
 public:
  // The device must have its command link.
  DevicePortInternal(QvDevice& aDevice, uint32_t aPort);

  QvResult SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aArgument) override;
  // aTimeout in ms; 0 means 100, so that a receive always ends.
  QvResult ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aTimeout, uint8_t aTerminator) override;
  QvResult ResetAnswerQueue() override;

 private:
  template <class Work>
  QvResult Run(Work&& aWork);

  CmdLink& mCmdLink;
};
