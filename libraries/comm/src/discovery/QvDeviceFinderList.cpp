// The identification answer's decoding, the found-device entry and the list of found devices.
#include <cstring>
#include <new>
#include <vector>

#include "QvDeviceFinder.h"

// Turns the bytes of an identification answer into fields and keeps found devices in a copyable
// list. Decode reads numbers at fixed offsets from a local copy, so a short answer needs no check
// for each field. A DeviceList owns one heap-allocated DeviceListInternal for its whole life and
// reaches its entries through it. Iterators hold that same pointer and a position, so they must
// not outlive their list.
void DeviceIdentification::Decode(const uint8_t* aIn, uint32_t aLength) {
  QV_ASSERT(aIn != 0 || aLength == 0);
  // Laid into a zero-filled record: fields past the answer read as 0, and nothing past 62 bytes is read.
  uint8_t lBytes[SIZE] = {};
  if (aIn != nullptr) memcpy(lBytes, aIn, aLength < SIZE ? aLength : SIZE);
  // Low byte first, whatever the host's byte order: bytes 0x34, 0x12 give 0x1234.
  auto Get16 = [&](size_t aOffset) { return uint16_t(lBytes[aOffset] | (lBytes[aOffset + 1] << 8)); };
  Opcode = lBytes[0];
  Status = lBytes[1];
  RequestID = Get16(2);
  DataSize = Get16(4);
  // The low half comes first as well: bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678.
  Address = uint32_t(Get16(6)) | (uint32_t(Get16(8)) << 16);
  DeviceID = lBytes[10];
  ModuleID = lBytes[11];
  SubModuleID = lBytes[12];
  VendorID = lBytes[13];
  VersionMinor = lBytes[14];
  VersionMajor = lBytes[15];
  memcpy(MACAddress, lBytes + 16, sizeof(MACAddress));
  memcpy(IPAddress, lBytes + 22, sizeof(IPAddress));
  MulticastGroup = Get16(26);
  ChannelCount = lBytes[28];
  DataSendingMode = lBytes[29];
  memcpy(Name, lBytes + 30, sizeof(Name));
}

// The channel count starts at 1, unlike the other numbers set to 0 here.
QvDeviceFinder::DeviceEntry::DeviceEntry()
    : mMode(MODE_UDP),
      mDeviceID(0),
      mModuleID(0),
      mSubModuleID(0),
      mVendorID(0),
      mVersionMajor(0),
      mVersionMinor(0),
      mChannelCount(1),
      mDataSendingMode(0) {}

// Every field listed here takes part, so the same device with a changed name or IP address
// compares as different.
bool QvDeviceFinder::DeviceEntry::operator==(const DeviceEntry& aEntry) const {
  return mMode == aEntry.mMode && mAdapterID == aEntry.mAdapterID && mIPAddress == aEntry.mIPAddress &&
         mMACAddress == aEntry.mMACAddress && mDeviceID == aEntry.mDeviceID &&
         mModuleID == aEntry.mModuleID && mSubModuleID == aEntry.mSubModuleID &&
         mVendorID == aEntry.mVendorID && mVersionMajor == aEntry.mVersionMajor &&
         mVersionMinor == aEntry.mVersionMinor && mMulticastAddress == aEntry.mMulticastAddress &&
         mName == aEntry.mName && mChannelCount == aEntry.mChannelCount &&
         mDataSendingMode == aEntry.mDataSendingMode;
}

struct DeviceListInternal : public QvObject {
  std::vector<QvDeviceFinder::DeviceEntry> mEntries;
};

namespace {
// QV_NEW can yield null; throwing instead means a constructed list has its storage, which the
// other methods use without a check.
DeviceListInternal* NewList() {
  DeviceListInternal* lList = QV_NEW DeviceListInternal();
  if (lList == nullptr) throw std::bad_alloc();
  return lList;
}
}  // namespace

QvDeviceFinder::DeviceList::DeviceList() : mInternal(NewList()) {}

QvDeviceFinder::DeviceList::DeviceList(const DeviceList& aList) : mInternal(NewList()) {
  mInternal->mEntries = aList.mInternal->mEntries;
}

QvDeviceFinder::DeviceList::~DeviceList() { delete mInternal; }

QvDeviceFinder::DeviceList& QvDeviceFinder::DeviceList::operator=(const DeviceList& aList) {
  // Only the entries are copied. mInternal stays the same object, so the two lists never share
  // storage.
  if (this != &aList) mInternal->mEntries = aList.mInternal->mEntries;
  return *this;
}

void QvDeviceFinder::DeviceList::clear() { mInternal->mEntries.clear(); }

bool QvDeviceFinder::DeviceList::empty() const { return mInternal->mEntries.empty(); }

uint32_t QvDeviceFinder::DeviceList::size() const { return uint32_t(mInternal->mEntries.size()); }

void QvDeviceFinder::DeviceList::push_back(const DeviceEntry& aEntry) {
  mInternal->mEntries.push_back(aEntry);
}

const QvDeviceFinder::DeviceEntry& QvDeviceFinder::DeviceList::operator[](uint32_t aPosition) const {
  QV_ASSERT(aPosition < size());
  // at() still checks where the assert is inactive: a position past the end throws
  // std::out_of_range.
  return mInternal->mEntries.at(aPosition);
}

QvDeviceFinder::DeviceList::Iterator QvDeviceFinder::DeviceList::begin() { return Iterator(mInternal, 0); }

// A const list hands out the same Iterator type, whose non-const operator* allows changes to the
// entries.
QvDeviceFinder::DeviceList::Iterator QvDeviceFinder::DeviceList::begin() const {
  return Iterator(mInternal, 0);
}

// The end is the size at this moment. After a push_back, an end taken earlier stops before the new
// entry.
QvDeviceFinder::DeviceList::Iterator QvDeviceFinder::DeviceList::end() { return Iterator(mInternal, size()); }

QvDeviceFinder::DeviceList::Iterator QvDeviceFinder::DeviceList::end() const {
  return Iterator(mInternal, size());
}

// Looked up by position each time, so an iterator survives the vector's reallocation;
// dereferencing end() throws std::out_of_range.
QvDeviceFinder::DeviceEntry& QvDeviceFinder::DeviceList::Iterator::operator*() {
  return mList->mEntries.at(mPosition);
}

const QvDeviceFinder::DeviceEntry& QvDeviceFinder::DeviceList::Iterator::operator*() const {
  return mList->mEntries.at(mPosition);
}

QvDeviceFinder::DeviceList::Iterator& QvDeviceFinder::DeviceList::Iterator::operator++() {
  ++mPosition;
  return *this;
}

// Moves even a const iterator, which requires mPosition to be mutable.
const QvDeviceFinder::DeviceList::Iterator& QvDeviceFinder::DeviceList::Iterator::operator++() const {
  ++mPosition;
  return *this;
}

QvDeviceFinder::DeviceList::Iterator QvDeviceFinder::DeviceList::Iterator::operator++(int) {
  Iterator lBefore(*this);
  ++mPosition;
  return lBefore;
}

const QvDeviceFinder::DeviceList::Iterator QvDeviceFinder::DeviceList::Iterator::operator++(int) const {
  Iterator lBefore(*this);
  ++mPosition;
  return lBefore;
}

bool QvDeviceFinder::DeviceList::Iterator::operator==(const Iterator& aIterator) const {
  return mList == aIterator.mList && mPosition == aIterator.mPosition;
}

bool QvDeviceFinder::DeviceList::Iterator::operator!=(const Iterator& aIterator) const {
  return !(*this == aIterator);
}

// Compares positions only, so it has meaning just for two iterators of the same list.
bool QvDeviceFinder::DeviceList::Iterator::operator<(const Iterator& aIterator) const {
  return mPosition < aIterator.mPosition;
}
