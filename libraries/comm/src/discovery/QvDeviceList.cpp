// QvDeviceList: the registry of the process's devices under its own gate, the "devices.xml" lookups
// under the information file's gate, the version comparison, and the flat functions.
//
// Lock order: the registry's gate and the information file's gate are never held together; a lookup
// holds the file's gate and, inside it, the XML documents' gate.
#include "QvDeviceList.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "QvGate.h"
#include "QvLocation.h"
#include "QvXMLDocument.h"

namespace {

// Made on first use, so that devices built while the process starts find it, and ended after the
// last of them.
struct Registry {
  QvGate mGate;
  std::vector<QvDevice*> mDevices;  // not owned, in order of registration
};

Registry& TheRegistry() {
  static Registry sRegistry;
  return sRegistry;
}

// Serialises the lookups: the file is read again by each one and nothing of it is kept.
QvGate& InformationFileGate() {
  static QvGate sGate;
  return sGate;
}

QvDevice* DeviceAt(uint16_t aIndex) {
  Registry& lRegistry = TheRegistry();
  QvGateLock lLock(lRegistry.mGate);
  return aIndex < lRegistry.mDevices.size() ? lRegistry.mDevices[aIndex] : nullptr;
}

QvString IdText(uint8_t aID) {
  char lText[8];
  snprintf(lText, sizeof(lText), "%u", unsigned(aID));
  return QvString(lText);
}

// The "ram" child of the current element into aRam when there is one.
QvResult ReadRam(const QvXMLDocument& aDocument, uint32_t& aRam) {
  uint32_t lRam = 0;
  QvResult lResult = aDocument.GetValue("ram", lRam);
  if (lResult == QV_RESULT_NOT_FOUND) return QV_RESULT_OK;
  if (lResult == QV_RESULT_OK) aRam = lRam;
  return lResult;
}

// The name and "ram" of the entry at the cursor, in the order aRamFirst gives.
QvResult ReadEntry(const QvXMLDocument& aDocument, bool aRamFirst, QvString& aName, uint32_t& aRam) {
  QvResult lResult = aRamFirst ? ReadRam(aDocument, aRam) : QV_RESULT_OK;
  if (lResult == QV_RESULT_OK) lResult = aDocument.GetValue("name", aName);
  if (lResult == QV_RESULT_OK && !aRamFirst) lResult = ReadRam(aDocument, aRam);
  return lResult;
}

// "device" and "module" are children of the root, "sub" of its module; each failure is the document's.
QvResult Lookup(QvXMLDocument& aDocument, uint8_t aDeviceID, uint8_t aModuleID, uint8_t aSubModuleID,
                QvString& aDeviceName, QvString& aModuleName, QvString& aSubModuleName, uint32_t& aRam) {
  QvResult lResult = aDocument.GotoElement("device", "id", IdText(aDeviceID));
  if (lResult == QV_RESULT_OK) lResult = ReadEntry(aDocument, true, aDeviceName, aRam);
  if (lResult == QV_RESULT_OK) lResult = aDocument.GotoParentElement();
  if (lResult == QV_RESULT_OK) lResult = aDocument.GotoElement("module", "id", IdText(aModuleID));
  if (lResult == QV_RESULT_OK) lResult = ReadEntry(aDocument, false, aModuleName, aRam);
  if (lResult != QV_RESULT_OK) return lResult;
  // A module need not describe its sub-modules.
  if (aDocument.GotoElement("sub", "id", IdText(aSubModuleID)) != QV_RESULT_OK) return QV_RESULT_OK;
  return ReadEntry(aDocument, false, aSubModuleName, aRam);
}

// Copies the text with its terminator when the buffer is larger than the text.
bool CopyName(const QvString& aName, char* aBuffer, uint32_t aSize) {
  if (aSize <= aName.length()) return false;
  memcpy(aBuffer, aName.c_str(), aName.length() + 1);
  return true;
}

}  // namespace

QvResult QvDeviceList::AddDevice(QvDevice* aDevice) {
  QV_ASSERT(aDevice != 0);
  if (aDevice == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  Registry& lRegistry = TheRegistry();
  QvGateLock lLock(lRegistry.mGate);
  std::vector<QvDevice*>& lDevices = lRegistry.mDevices;
  if (std::find(lDevices.begin(), lDevices.end(), aDevice) != lDevices.end())
    return QV_RESULT_INVALID_ARGUMENT;
  // Positions are 16-bit: one more device could not be counted.
  if (lDevices.size() >= UINT16_MAX) return QV_RESULT_OVERFLOW;
  lDevices.push_back(aDevice);
  return QV_RESULT_OK;
}

QvResult QvDeviceList::RemoveDevice(QvDevice* aDevice) {
  Registry& lRegistry = TheRegistry();
  QvGateLock lLock(lRegistry.mGate);
  std::vector<QvDevice*>& lDevices = lRegistry.mDevices;
  auto lFound = std::find(lDevices.begin(), lDevices.end(), aDevice);
  if (lFound == lDevices.end()) return QV_RESULT_NOT_FOUND;
  lDevices.erase(lFound);
  return QV_RESULT_OK;
}

QvResult QvDeviceList::FindDevice(const QvDevice& aDevice, uint16_t& aIndex) {
  Registry& lRegistry = TheRegistry();
  QvGateLock lLock(lRegistry.mGate);
  const std::vector<QvDevice*>& lDevices = lRegistry.mDevices;
  auto lFound = std::find(lDevices.begin(), lDevices.end(), &aDevice);
  if (lFound == lDevices.end()) return QV_RESULT_NOT_FOUND;
  aIndex = uint16_t(lFound - lDevices.begin());
  return QV_RESULT_OK;
}

uint16_t QvDeviceList::GetDeviceCount() {
  Registry& lRegistry = TheRegistry();
  QvGateLock lLock(lRegistry.mGate);
  return uint16_t(lRegistry.mDevices.size());
}

QvDevice& QvDeviceList::GetDevice(uint16_t aIndex) {
  QV_ASSERT(aIndex < GetDeviceCount());
  QvDevice* lDevice = DeviceAt(aIndex);
  // A reference cannot say "none": past the last device is a caller's fault, never a read past the list.
  if (lDevice == nullptr) throw std::out_of_range("QvDeviceList::GetDevice: no device at this index");
  return *lDevice;
}

QvResult QvDeviceList::GetInformation(uint8_t aDeviceID, uint8_t aModuleID, uint8_t aSubModuleID,
                                      QvString& aDeviceName, QvString& aModuleName, QvString& aSubModuleName,
                                      uint32_t* aRam) {
  aDeviceName = "";
  aModuleName = "";
  aSubModuleName = "";
  uint32_t lRam = 0;
  uint32_t& lRamOut = aRam != nullptr ? *aRam : lRam;
  lRamOut = 0;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&]() -> QvResult {
    QvGateLock lLock(InformationFileGate());
    char lFolder[PATH_MAX];
    if (OstrelBinariesLocation(lFolder, sizeof(lFolder)) != QV_RESULT_OK) return QV_RESULT_NOT_FOUND;
    QvXMLDocument lDocument((std::string(lFolder) + "/devices.xml").c_str());
    if (lDocument.LoadDocument() != QV_RESULT_OK) return QV_RESULT_NOT_FOUND;
    return Lookup(lDocument, aDeviceID, aModuleID, aSubModuleID, aDeviceName, aModuleName, aSubModuleName,
                  lRamOut);
  });
}

int QvDeviceList::CompareVersions(uint8_t aMajor1, uint8_t aMinor1, uint8_t aMajor2, uint8_t aMinor2) {
  double lFirst = aMajor1 + aMinor1 / 1000.0;
  double lSecond = aMajor2 + aMinor2 / 1000.0;
  return lFirst < lSecond ? -1 : (lFirst > lSecond ? 1 : 0);
}

// Flat functions.

QvResult QvDeviceList_FindDevice(void* aDevice, uint16_t* aIndex) noexcept {
  QV_ASSERT(aDevice != 0);
  if (aDevice == nullptr || aIndex == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] {
    return QvDeviceList::FindDevice(*static_cast<QvDevice*>(aDevice), *aIndex);
  });
}

uint16_t QvDeviceList_GetDeviceCount(void) noexcept {
  return QvFlatGuard<uint16_t>(0, [] { return QvDeviceList::GetDeviceCount(); });
}

void* QvDeviceList_GetDevice(uint16_t aIndex) noexcept {
  return QvFlatGuard<void*>(nullptr, [&]() -> void* { return DeviceAt(aIndex); });
}

QvResult QvDeviceList_GetInformation(uint8_t aDeviceID, uint8_t aModuleID, uint8_t aSubModuleID,
                                     char* aDeviceName, uint32_t aDeviceNameSize, char* aModuleName,
                                     uint32_t aModuleNameSize, char* aSubModuleName,
                                     uint32_t aSubModuleNameSize, uint32_t* aRam) noexcept {
  if (aDeviceName == nullptr || aModuleName == nullptr || aSubModuleName == nullptr)
    return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&]() -> QvResult {
    QvString lDeviceName;
    QvString lModuleName;
    QvString lSubModuleName;
    QvResult lResult = QvDeviceList::GetInformation(aDeviceID, aModuleID, aSubModuleID, lDeviceName,
                                                    lModuleName, lSubModuleName, aRam);
    if (lResult != QV_RESULT_OK) return lResult;
    if (!CopyName(lDeviceName, aDeviceName, aDeviceNameSize) ||
        !CopyName(lModuleName, aModuleName, aModuleNameSize) ||
        !CopyName(lSubModuleName, aSubModuleName, aSubModuleNameSize)) {
      return QV_RESULT_BUFFER_TOO_SMALL;
    }
    return QV_RESULT_OK;
  });
}
