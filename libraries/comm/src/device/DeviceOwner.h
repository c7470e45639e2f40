// DeviceOwner: what a device's ports, EEPROM and flash use of the device beyond its public operations:
// its command link and the bracket of a port operation. The device's private record implements it; the
// others reach it through QvDevice::GetOwner and never see the record itself.
#pragma once

class CmdLink;

class DeviceOwner {
 public:
  // The command link of a connected device; null while there is none. It outlives the ports, which the
  // device deletes before it.
  virtual CmdLink* GetCommandLink() = 0;
  // Work on the device's registers that a failure must not cut short: while one is under way, the
  // fall-back to an earlier state (which deletes the ports and the command link) waits for its end.
  // Nested brackets are counted.
  virtual void BeginPortOperation() = 0;
  virtual void EndPortOperation() = 0;

 protected:
  ~DeviceOwner() = default;
};
