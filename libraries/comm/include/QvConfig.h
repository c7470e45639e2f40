// QvConfig: the list of device settings an application keeps and hands to a device when it connects,
// one entry per device with one of them current, saved in and loaded from configuration files; the
// backward-compatibility members (defined in QvConfigBackwardCompatibility.h); and its flat functions.
#pragma once

#include "QvPersistentRepository.h"

#ifdef __cplusplus

#include "DeviceParameterIDs.h"
#include "QvAdapterID.h"

class QvXMLDocument;
struct QvConfigInternal;

// The configuration's own parameters 2 to 18 mirror the current device entry: moving "Current Index"
// copies the entry into them, writing them writes through to the entry. "Device Count" (0) is the
// number of entries and read-only to callers; "Current Index" (1) is -1 while no entry is current,
// and keeps its value when the last entry is deleted, which leaves no entry current (the value is then
// the number of entries).
class QV_EXPORT QvConfig : public QvPersistentRepository {
 public:
  // Access modes of the "Access Mode" parameter.
  static constexpr uint32_t MODE_DRV = 0;
  static constexpr uint32_t MODE_UDP = 1;
  static constexpr uint32_t MODE_TCP = 2;  // declared, refused
  static constexpr uint32_t MODE_FILTER = 3;

  // Limits for callers' own checks and defaults; they are not the parameter ranges.
  static constexpr uint32_t DEFAULT_ANSWER_TIMEOUT = 1000;
  static constexpr uint32_t MIN_ANSWER_TIMEOUT = 1;
  static constexpr uint32_t MAX_ANSWER_TIMEOUT = 32767;
  static constexpr uint32_t DEFAULT_FIRST_PACKET_TIMEOUT = 0;
  static constexpr uint32_t MIN_FIRST_PACKET_TIMEOUT = 0;
  static constexpr uint32_t MAX_FIRST_PACKET_TIMEOUT = 600000000;
  static constexpr uint32_t DEFAULT_PACKET_TIMEOUT = 500;
  static constexpr uint32_t MIN_PACKET_TIMEOUT = 0;
  static constexpr uint32_t MAX_PACKET_TIMEOUT = 4294967295u;
  static constexpr uint32_t DEFAULT_REQUEST_TIMEOUT = 5000;
  static constexpr uint32_t MIN_REQUEST_TIMEOUT = 1;
  static constexpr uint32_t MAX_REQUEST_TIMEOUT = 600000000;
  static constexpr uint32_t TIMEOUT_AUTO = 0;
  static constexpr uint32_t MIN_PACKET_SIZE = packet_size::MIN;
  static constexpr uint32_t DEFAULT_PACKET_SIZE_DRV = 8128;
  static constexpr uint32_t MAX_PACKET_SIZE_DRV = packet_size::MAX;
  static constexpr uint32_t DEFAULT_PACKET_SIZE_UDP = 1440;
  static constexpr uint32_t MAX_PACKET_SIZE_UDP = packet_size::MAX;
  static constexpr uint32_t DEFAULT_COMMAND_RETRY_COUNT = 3;
  static constexpr uint32_t MIN_COMMAND_RETRY_COUNT = 0;
  static constexpr uint32_t MAX_COMMAND_RETRY_COUNT = 255;
  // The default (invalid) adapter identity.
  static const QvAdapterID DEFAULT_ADAPTER_ID;

  QvConfig();
  ~QvConfig() override;

  QvResult AddDevice();
  // Deletes the current entry; the one that followed it becomes current, none after the last one.
  QvResult DeleteDevice();
  QvResult FindDeviceByName(const QvString& aName);
  QvResult GoFirst();
  QvResult GoLast();
  QvResult GoNext();
  QvResult GoPrevious();

  // Replaces the devices of aDest by copies of those of aSrc, with the same one current.
  static QvResult Copy(const QvConfig& aSrc, QvConfig& aDest);
  static QvResult CopyConfig(const QvConfig& aSrc, QvConfig* aDest);

  // One "camera" element per device below the document's current element, each with its "connectivity"
  // child; the other children of that element are kept.
  QvResult SaveToXML(QvXMLDocument& aDocument) const override;
  // All or nothing: a failed load leaves the devices and the current one as they were.
  QvResult LoadFromXML(QvXMLDocument& aDocument) override;
  // The flag is not used.
  virtual QvResult SaveToXML(QvXMLDocument& aDocument, bool aFlag) const;

  // Backward-compatibility members: the current device entry's settings one by one, defined inline
  // in QvConfigBackwardCompatibility.h and compiled into each client. Getters and setters hand back the
  // parameter's result (a setter's range failure among them); a text getter's capacity counts the
  // characters without the terminating zero (the buffer holds capacity + 1 bytes), and a longer text
  // gives "Buffer size is too small" (4) with the buffer untouched.
  QvResult GetAnswerTimeOut(uint32_t* aValue) const;
  QvResult GetFirstPacketTimeOut(uint32_t* aValue) const;
  QvResult GetPacketTimeOut(uint32_t* aValue) const;
  QvResult GetRequestTimeOut(uint32_t* aValue) const;
  QvResult GetPacketSize(uint32_t* aValue) const;
  QvResult GetAccessMode(uint32_t* aValue) const;
  QvResult GetAddress(char* aValue, uint32_t aValueSize) const;
  using QvPersistentRepository::GetName;
  QvResult GetName(char* aValue, uint32_t aValueSize) const;
  QvResult GetDeviceType(char* aValue, uint32_t aValueSize) const;
  QvResult GetMulticastAddress(char* aValue, uint32_t aValueSize) const;
  QvResult GetAdapterID(QvAdapterID* aID) const;
  // Enabled when the data sending mode is multicast; always 0.
  QvResult GetMulticast(bool* aEnabled, bool* aMaster) const;
  QvResult SetAnswerTimeOut(uint32_t aValue);
  QvResult SetFirstPacketTimeOut(uint32_t aValue);
  QvResult SetPacketTimeOut(uint32_t aValue);
  QvResult SetRequestTimeOut(uint32_t aValue);
  QvResult SetPacketSize(uint32_t aValue);
  QvResult SetAccessMode(uint32_t aValue);
  QvResult SetAddress(const char* aValue);
  QvResult SetName(const char* aValue);
  QvResult SetDeviceType(const char* aValue);
  QvResult SetMulticastAddress(const char* aValue);
  QvResult SetAdapterID(const QvAdapterID& aID);
  // Multicast or unicast; a unicast entry is always its own master.
  QvResult SetMulticast(bool aEnabled, bool aMaster);

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;

 private:
  template <class Repository>
  friend void DeclareDeviceParameters(Repository& aRepository);
  friend struct QvConfigAccess;

  QvConfigInternal* mInternal;
};

#include "QvConfigBackwardCompatibility.h"

#endif  // __cplusplus

// Flat interface. The handle is also a parameter-repository handle (QvParameterRepository_ functions
// read and write the mirrored parameters through it); the document is a QvXMLDocument handle. A null
// handle, document or name gives QV_RESULT_INVALID_ARGUMENT.
QV_FLAT void* QvConfig_Init(void) QV_NOEXCEPT;
QV_FLAT void QvConfig_Destroy(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_Copy(void* aSrc, void* aDest) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_AddDevice(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_DeleteDevice(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_FindDeviceByName(void* aHandle, const char* aName) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_GoFirst(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_GoLast(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_GoNext(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_GoPrevious(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_LoadFromXML(void* aHandle, void* aDocument) QV_NOEXCEPT;
QV_FLAT QvResult QvConfig_SaveToXML(void* aHandle, void* aDocument, int aFlag) QV_NOEXCEPT;
