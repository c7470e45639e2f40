// QvDeviceList: the process-wide registry of device objects, the names of device identities read from
// "devices.xml" in the binaries folder, and the version comparison; and its flat functions.
#pragma once

#include "QvResult.h"
#include "QvTypes.h"

#ifdef __cplusplus

#include "QvString.h"

class QvDevice;

// Every device registers itself when it is made and leaves when it is destroyed; the registry only
// keeps the pointers. Its operations may be called from any thread: the registry has its own gate.
// A reference from GetDevice stays valid only while its device lives.
class QV_EXPORT QvDeviceList {
 public:
  QvDeviceList() = delete;

  // 18 when the device is registered already.
  static QvResult AddDevice(QvDevice* aDevice);
  // 25 when it is not registered; the devices after it move up one position.
  static QvResult RemoveDevice(QvDevice* aDevice);
  // 25 when it is not registered, aIndex then untouched.
  static QvResult FindDevice(const QvDevice& aDevice, uint16_t& aIndex);
  static uint16_t GetDeviceCount();
  // aIndex must be below GetDeviceCount().
  static QvDevice& GetDevice(uint16_t aIndex);

  // The names of a Device ID, Module ID and Sub Module ID, and the "ram" value of the deepest of the
  // three that gives one (0 when none does). Names found before a failure are kept; a missing sub-module
  // is no failure. 25 when the file or an entry is missing.
  static QvResult GetInformation(uint8_t aDeviceID, uint8_t aModuleID, uint8_t aSubModuleID,
                                 QvString& aDeviceName, QvString& aModuleName, QvString& aSubModuleName,
                                 uint32_t* aRam = nullptr);

  // -1, 0 or 1 as the first version (major.minor, minor counted in thousandths) is below, equal to or
  // above the second.
  static int CompareVersions(uint8_t aMajor1, uint8_t aMinor1, uint8_t aMajor2, uint8_t aMinor2);
};

#endif  // __cplusplus

// Flat interface; a device is the address of its object. A null index or buffer pointer gives
// QV_RESULT_INVALID_ARGUMENT. QvDeviceList_GetDevice gives null for an index past the last device.
// QvDeviceList_GetInformation copies each name with its terminator when the buffer is larger than the
// name, else returns QV_RESULT_BUFFER_TOO_SMALL without copying it or the names after it.
QV_FLAT QvResult QvDeviceList_FindDevice(void* aDevice, uint16_t* aIndex) QV_NOEXCEPT;
QV_FLAT uint16_t QvDeviceList_GetDeviceCount(void) QV_NOEXCEPT;
QV_FLAT void* QvDeviceList_GetDevice(uint16_t aIndex) QV_NOEXCEPT;
QV_FLAT QvResult QvDeviceList_GetInformation(uint8_t aDeviceID, uint8_t aModuleID, uint8_t aSubModuleID,
                                             char* aDeviceName, uint32_t aDeviceNameSize, char* aModuleName,
                                             uint32_t aModuleNameSize, char* aSubModuleName,
                                             uint32_t aSubModuleNameSize, uint32_t* aRam) QV_NOEXCEPT;
