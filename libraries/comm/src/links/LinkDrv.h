// LinkDrv: one open handle to a driver's device for one adapter, the performance driver (found by its
// device interface class, adapters in order) or the filter driver (units "\\.\Ambrel0" to 31). It passes
// I/O controls through, synchronously or completed later into a QvResultEvent, turns driver status words
// into result codes and texts, and lists each driver's adapters.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <memory>

#include "QvAdapterID.h"
#include "QvEvent.h"
#include "QvString.h"

namespace qvp {
class DriverFile;
}

class QV_INTERNAL LinkDrv {
 public:
  // The performance driver's device interface class.
  static constexpr const char* FASTNIC_INTERFACE_CLASS = "{68C401CF-7965-4FC1-A2E8-715443F6D475}";
  static constexpr uint32_t FILTER_UNIT_COUNT = 32;
  // The filter driver's device name of a unit: "\\.\Ambrel" and the number.
  static QvString FilterDeviceName(uint32_t aUnit);

  LinkDrv();
  ~LinkDrv();
  LinkDrv(const LinkDrv&) = delete;
  LinkDrv& operator=(const LinkDrv&) = delete;

  // Opens the performance driver (or the filter driver) for the adapter: 18 "Adapter ID does not exist"
  // when the driver does not list it, 14 "Cannot connect to the driver" when it cannot be opened.
  void Connect(const QvAdapterID& aAdapterID);
  void ConnectFilter(const QvAdapterID& aAdapterID);
  // Closes the handle, which ends its pending requests.
  void Disconnect();
  bool IsConnected() const { return mFile != nullptr; }

  // One request. With aEvent the request may stay pending: the call returns true at once and the event
  // completes it (the result word aResult, when given, carries its result; *aPending, when given, tells
  // such a request from one completed at once, whose byte count is in *aInfo). Without, the call returns
  // when the driver has completed it. A failure builds "DeviceIoControl failed => " and the status's text
  // with the mapped code: thrown with aThrow, else false.
  bool IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                 uint32_t* aInfo, QvResultEvent* aEvent, uint32_t* aResult, bool aThrow,
                 bool* aPending = nullptr);

  // The adapters each driver serves, by the driver's own index; never throw, any failure is no adapter.
  static bool GetAdapterInfo(uint32_t aIndex, bool aFilter, QvAdapterID* aAdapterID, uint32_t* aAddress,
                             uint32_t* aMask);
  static bool GetAdapterID(uint32_t aIndex, bool aFilter, QvAdapterID& aAdapterID);
  static bool FindAdapterIndex(const QvAdapterID& aAdapterID, bool aFilter, uint32_t* aIndex);
  static bool GetAdapterAddress(const QvAdapterID& aAdapterID, bool aFilter, uint32_t* aAddress,
                                uint32_t* aMask);

  // The result code of a status word; its text is appended to aMessage when given.
  static QvResult MapDriverStatus(uint32_t aStatus, QvString* aMessage);

 private:
  // The driver's device for adapter index aIndex, or null with the system's last error.
  static std::unique_ptr<qvp::DriverFile> OpenIndex(uint32_t aIndex, bool aFilter);
  void Open(const QvAdapterID& aAdapterID, bool aFilter);

  std::unique_ptr<qvp::DriverFile> mFile;
};
