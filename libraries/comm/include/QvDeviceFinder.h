// QvDeviceFinder: finds the devices that answer on the computer's networks, gives a device an IP
// address by a BOOTP reply and keeps the local file of device names; with the identification answer
// every device sends, the entry and list of found devices, and the flat interface.
#pragma once

#include <cstddef>

#include "QvAdapterID.h"
#include "QvErrorInfo.h"
#include "QvString.h"

// The answer to the identification query (action 0 on the command port): 62 bytes, little-endian where
// wider than a byte. A shorter answer reads as if laid into a zero-filled record.
#pragma pack(push, 1)
struct DeviceIdentification {
  static constexpr uint32_t SIZE = 62;
  static constexpr uint32_t NAME_SIZE = 32;

  uint8_t Opcode;  // 9
  uint8_t Status;
  uint16_t RequestID;
  uint16_t DataSize;
  uint32_t Address;  // low 16 bits: the action code, 0
  uint8_t DeviceID;
  uint8_t ModuleID;
  uint8_t SubModuleID;
  uint8_t VendorID;
  uint8_t VersionMinor;
  uint8_t VersionMajor;
  uint8_t MACAddress[6];
  uint8_t IPAddress[4];     // first octet first; all 0: none
  uint16_t MulticastGroup;  // group 224.64.(byte 26).(byte 27); 0: none
  uint8_t ChannelCount;     // data channels minus 1
  uint8_t DataSendingMode;
  char Name[NAME_SIZE];  // ASCII, NUL-padded; 32 characters have no terminator

  // Reads an answer of aLength bytes; the fields past aLength read as 0, bytes past 62 are not read.
  void Decode(const uint8_t* aIn, uint32_t aLength);
};
#pragma pack(pop)
static_assert(sizeof(DeviceIdentification) == DeviceIdentification::SIZE);
static_assert(offsetof(DeviceIdentification, DeviceID) == 10);
static_assert(offsetof(DeviceIdentification, VersionMajor) == 15);
static_assert(offsetof(DeviceIdentification, MACAddress) == 16);
static_assert(offsetof(DeviceIdentification, IPAddress) == 22);
static_assert(offsetof(DeviceIdentification, MulticastGroup) == 26);
static_assert(offsetof(DeviceIdentification, ChannelCount) == 28);
static_assert(offsetof(DeviceIdentification, DataSendingMode) == 29);
static_assert(offsetof(DeviceIdentification, Name) == 30);

struct DeviceListInternal;

class QV_EXPORT QvDeviceFinder : public QvErrorInterface {
 public:
  // Access modes, the same numbers as a device's access mode.
  static constexpr uint32_t MODE_DRV = 0;     // through the performance driver
  static constexpr uint32_t MODE_UDP = 1;     // through the system's sockets
  static constexpr uint32_t MODE_TCP = 2;     // not supported by discovery
  static constexpr uint32_t MODE_FILTER = 3;  // through the filter driver

  // One discovered device, as one connection reaches it.
  struct QV_EXPORT DeviceEntry {
    uint32_t mMode;
    QvAdapterID mAdapterID;  // the computer's adapter on which the answer came
    QvString mIPAddress;     // "[a.b.c.d]"; empty when the device reports 0.0.0.0
    QvString mMACAddress;    // "%02X-%02X-%02X-%02X-%02X-%02X"
    unsigned char mDeviceID;
    unsigned char mModuleID;
    unsigned char mSubModuleID;
    unsigned char mVendorID;
    unsigned char mVersionMajor;
    unsigned char mVersionMinor;
    QvString mMulticastAddress;  // "[224.64.c.d]"; empty when none
    QvString mName;              // from the answer, else from the local name file
    unsigned char mChannelCount;
    uint32_t mDataSendingMode;  // 0 unicast, 1 multicast, 2 multi-unicast, 3 round robin, 4 trigger queue

    DeviceEntry();
    // All fourteen members equal.
    bool operator==(const DeviceEntry& aEntry) const;
    bool operator!=(const DeviceEntry& aEntry) const { return !(*this == aEntry); }
  };

  // The found devices in the order they were appended. Copies never share their storage.
  class QV_EXPORT DeviceList {
   public:
    // A position in a list. Stepping a const iterator moves it as well: the position is not part of what
    // the iterator gives.
    class QV_EXPORT Iterator {
     public:
      Iterator(const Iterator& aIterator) = default;
      Iterator& operator=(const Iterator& aIterator) = default;

      DeviceEntry& operator*();
      const DeviceEntry& operator*() const;
      Iterator& operator++();
      const Iterator& operator++() const;
      Iterator operator++(int);
      const Iterator operator++(int) const;
      bool operator==(const Iterator& aIterator) const;
      bool operator!=(const Iterator& aIterator) const;
      bool operator<(const Iterator& aIterator) const;

     private:
      friend class DeviceList;
      Iterator(DeviceListInternal* aList, uint32_t aPosition) : mList(aList), mPosition(aPosition) {}

      DeviceListInternal* mList;
      mutable uint32_t mPosition;
    };

    DeviceList();
    DeviceList(const DeviceList& aList);
    ~DeviceList();
    DeviceList& operator=(const DeviceList& aList);

    void clear();
    bool empty() const;
    uint32_t size() const;
    void push_back(const DeviceEntry& aEntry);
    // aPosition below size() (debug assertion).
    const DeviceEntry& operator[](uint32_t aPosition) const;
    Iterator begin();
    Iterator begin() const;
    Iterator end();
    Iterator end() const;

   private:
    DeviceListInternal* mInternal;
  };

  // Called once for every new entry before it is appended: true keeps listening on the current adapter,
  // false goes on with the next one.
  typedef bool (*FindCallback)(const DeviceEntry& aEntry, void* aContext);

  QvDeviceFinder();
  QvDeviceFinder(const QvDeviceFinder&) = delete;
  QvDeviceFinder& operator=(const QvDeviceFinder&) = delete;

  // After the five operations of the error interface, in this order.
  virtual ~QvDeviceFinder();
  // Runs the device finder dialog modally (aParentWindow a QWidget or null; aText, when not empty, its
  // caption). 0 with the chosen entry; "No device was found!" (25) for any other end; 26 without the
  // user-interface library or a display; 28 on a thread other than the user interface's.
  virtual QvResult SelectDevice(DeviceEntry& aEntry, void* aParentWindow, const char* aText);
  // Broadcasts one identification query per adapter of the access mode and appends an entry for every
  // new valid answer. 0 when the list is not empty at the end, 20 when it is, 26 for modes other than
  // 0, 1 and 3 (nothing sent), or the error that ended the search (recorded; entries found stay).
  virtual QvResult Find(uint32_t aMode, DeviceList& aList, unsigned int aTimeOut, bool aFlushList,
                        FindCallback aCallback, void* aContext) const;
  // Broadcasts a BOOTP reply that gives the device with that MAC address ("AA-BB-CC-DD-EE-FF" or
  // "AA:BB:CC:DD:EE:FF") the IP address "[a.b.c.d]", and optionally a subnet mask and a gateway in the
  // same form (empty: none). Waits for nothing.
  virtual QvResult SetIP(uint32_t aMode, const QvAdapterID& aAdapterID, const QvString& aMACAddress,
                         const QvString& aIPAddress, const QvString& aSubnetMask,
                         const QvString& aGateway) const;
  // The local name of a device: an empty name removes the device's entry.
  virtual QvResult SetName(const QvString& aMACAddress, const QvString& aName) const;
  virtual QvResult GetName(const QvString& aMACAddress, QvString& aName) const;
};

// The flat copy of a DeviceEntry; texts are NUL-terminated.
typedef struct QvDeviceFinderEntry {
  uint32_t mMode;
  char mAdapterID[256];
  char mIPAddress[256];
  char mMACAddress[256];
  unsigned char mDeviceID;
  unsigned char mModuleID;
  unsigned char mSubModuleID;
  unsigned char mVendorID;
  unsigned char mVersionMajor;
  unsigned char mVersionMinor;
  char mMulticastAddress[256];
  char mName[256];  // at most 255 characters
  unsigned char mChannelCount;
  uint32_t mDataSendingMode;
} QvDeviceFinderEntry;

// Non-zero: go on listening on the current adapter.
typedef uint32_t (*QvDeviceFinderCallback)(QvDeviceFinderEntry* aEntry, void* aContext);

QV_FLAT QvDeviceFinder* QvDeviceFinder_Init() noexcept;
QV_FLAT void QvDeviceFinder_Destroy(QvDeviceFinder* aHandle) noexcept;
QV_FLAT QvResult QvDeviceFinder_SelectDevice(QvDeviceFinder* aHandle, QvDeviceFinderEntry* aEntry,
                                             void* aParentWindow) noexcept;
// A fresh list each time: the callback sees every entry found by this call.
QV_FLAT QvResult QvDeviceFinder_Find(QvDeviceFinder* aHandle, uint32_t aMode, uint32_t aTimeOut,
                                     QvDeviceFinderCallback aCallback, void* aContext) noexcept;
// Null texts count as empty.
QV_FLAT QvResult QvDeviceFinder_SetIP(QvDeviceFinder* aHandle, uint32_t aMode, const QvAdapterID* aAdapterID,
                                      const char* aMACAddress, const char* aIPAddress,
                                      const char* aSubnetMask, const char* aGateway) noexcept;
QV_FLAT QvResult QvDeviceFinder_SetName(QvDeviceFinder* aHandle, const char* aMACAddress,
                                        const char* aName) noexcept;
// Copies the name without a terminator (the caller passes a zeroed buffer); 4 when it is longer than
// aSize.
QV_FLAT QvResult QvDeviceFinder_GetName(QvDeviceFinder* aHandle, const char* aMACAddress, char* aBuffer,
                                        uint32_t aSize) noexcept;
