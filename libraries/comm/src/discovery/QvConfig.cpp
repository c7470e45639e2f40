// QvConfig: the list of device entries with its current one, the mirrored parameters, navigation,
// copies, and the configuration XML ("camera" elements with their "connectivity" child).
#include "QvConfig.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CameraElement.h"
#include "DeviceInfo.h"
#include "QvXMLDocument.h"
#include "XMLCursorKeeper.h"

struct QvConfigInternal : public QvObject {
  static constexpr size_t kNone = SIZE_MAX;

  std::vector<DeviceInfo*> mDevices;  // owned
  size_t mCurrent = kNone;            // position of the current device
  QvConfig* mConfig = nullptr;        // the owning configuration
  // The configuration writes its own count, index and mirror: its hook passes such writes on.
  bool mPublishing = false;

  ~QvConfigInternal() {
    for (DeviceInfo* lDevice : mDevices) delete lDevice;
  }
};

namespace {

const QvString kConnectivity("connectivity");
const QvString kMACAttribute("mac");

class Publishing {
 public:
  explicit Publishing(QvConfigInternal& aInternal) : mInternal(aInternal), mBefore(aInternal.mPublishing) {
    mInternal.mPublishing = true;
  }
  ~Publishing() { mInternal.mPublishing = mBefore; }
  Publishing(const Publishing&) = delete;
  Publishing& operator=(const Publishing&) = delete;

 private:
  QvConfigInternal& mInternal;
  bool mBefore;
};

std::unique_ptr<DeviceInfo> NewDevice(QvConfig* aConfig) {
  std::unique_ptr<DeviceInfo> lDevice(QV_NEW DeviceInfo(aConfig));
  if (!lDevice) QV_THROW("Not enough memory for a device entry", QV_RESULT_NOT_ENOUGH_MEMORY);
  return lDevice;
}

std::string DeviceName(const DeviceInfo& aDevice) {
  QvString lName = aDevice.GetParameterString(ENTRY_DEVICE_NAME);
  return std::string(lName.c_str(), lName.length());
}

// Whether the current node is a "camera" element; its "name" attribute in aName.
bool IsNamedCamera(QvXMLDocument& aDocument, QvString& aName) {
  QvString lNodeName;
  aDocument.GetName(lNodeName);
  return lNodeName == kCamera && aDocument.GetAttribute(kNameAttribute, aName) == QV_RESULT_OK;
}

// Moves to the "camera" child that is the aOccurrence-th (from 0) to bear the name aName.
bool GotoCamera(QvXMLDocument& aDocument, const QvString& aName, size_t aOccurrence) {
  if (aDocument.GotoFirstChild() != QV_RESULT_OK) return false;
  size_t lSeen = 0;
  do {
    QvString lName;
    if (IsNamedCamera(aDocument, lName) && lName == aName && lSeen++ == aOccurrence) return true;
  } while (aDocument.GotoNextElement() == QV_RESULT_OK);
  aDocument.GotoParentElement();
  return false;
}

}  // namespace

const QvAdapterID QvConfig::DEFAULT_ADAPTER_ID;

QvConfig::QvConfig() : QvPersistentRepository("QvConfig", 0xFFFFFFFFu), mInternal(QV_NEW QvConfigInternal) {
  if (mInternal == nullptr) throw std::bad_alloc();
  mInternal->mConfig = this;
  AddParameter("Device Count", QV_PARAMETER_INTEGER, int64_t(0), int64_t(2147483647), ENTRY_DEVICE_COUNT,
               int64_t(0));
  SetReadOnly(ENTRY_DEVICE_COUNT, true);
  SetVolatile(ENTRY_DEVICE_COUNT, true);
  SetPersistent(ENTRY_DEVICE_COUNT, false);
  AddParameter("Current Index", QV_PARAMETER_INTEGER, int64_t(-1), int64_t(-1), ENTRY_CURRENT_INDEX,
               int64_t(-1));
  SetVolatile(ENTRY_CURRENT_INDEX, true);
  SetPersistent(ENTRY_CURRENT_INDEX, false);
  DeclareDeviceParameters(*this);
}

QvConfig::~QvConfig() { delete mInternal; }

// The state of the list: count, range and value of "Current Index", the mirror; with access to the
// configuration's own declarations.
struct QvConfigAccess {
  static void SetDeviceCount(QvConfig& aConfig) {
    Publishing lPublishing(*aConfig.mInternal);
    // Read-only to callers, writable for this one write.
    aConfig.SetReadOnly(ENTRY_DEVICE_COUNT, false);
    aConfig.SetParameter(ENTRY_DEVICE_COUNT, int64_t(aConfig.mInternal->mDevices.size()));
    aConfig.SetReadOnly(ENTRY_DEVICE_COUNT, true);
  }

  // The count and the range of "Current Index" after the list changed.
  static void SetCount(QvConfig& aConfig) {
    SetDeviceCount(aConfig);
    aConfig.SetParameterRange(ENTRY_CURRENT_INDEX, int64_t(0), int64_t(aConfig.mInternal->mDevices.size()));
  }

  // The mirror showing what a new entry holds, as no entry is current.
  static void ShowDefaults(QvConfig& aConfig) {
    Publishing lPublishing(*aConfig.mInternal);
    DeviceInfo lDefaults(&aConfig);
    QvPersistentRepository::Copy(aConfig, lDefaults);
  }

  // No device current: "Current Index" -1, the mirror showing what a new entry holds.
  static void ShowNoDevice(QvConfig& aConfig) {
    QvConfigInternal& lInternal = *aConfig.mInternal;
    lInternal.mCurrent = QvConfigInternal::kNone;
    SetDeviceCount(aConfig);
    {
      Publishing lPublishing(lInternal);
      aConfig.SetParameterRange(ENTRY_CURRENT_INDEX, int64_t(-1), int64_t(-1));
      aConfig.SetParameter(ENTRY_CURRENT_INDEX, int64_t(-1));
    }
    ShowDefaults(aConfig);
    if (!lInternal.mDevices.empty())
      aConfig.SetParameterRange(ENTRY_CURRENT_INDEX, int64_t(0), int64_t(lInternal.mDevices.size()));
  }

  // Takes the devices of aDevices and frees those the configuration had; none is current then.
  static void ReplaceDevices(QvConfig& aConfig, std::vector<DeviceInfo*>& aDevices) {
    aConfig.mInternal->mDevices.swap(aDevices);
    for (DeviceInfo* lDevice : aDevices) delete lDevice;
    aDevices.clear();
    ShowNoDevice(aConfig);
  }

  static QvResult Step(QvConfig& aConfig, int64_t aStep) {
    size_t lCount = aConfig.mInternal->mDevices.size();
    if (lCount == 0)
      return QV_FAIL(&aConfig, "The configuration does not contain any device", QV_RESULT_EMPTY_SEQUENCE);
    int64_t lIndex = -1;
    aConfig.GetParameter(ENTRY_CURRENT_INDEX, lIndex);
    lIndex += aStep;
    if (lIndex < 0 || lIndex >= int64_t(lCount))
      return QV_FAIL(&aConfig, "No more devices", QV_RESULT_NO_MORE_ITEM);
    return aConfig.SetParameter(ENTRY_CURRENT_INDEX, lIndex);
  }

  static const std::vector<DeviceInfo*>& Devices(const QvConfig& aConfig) {
    return aConfig.mInternal->mDevices;
  }
};

// Devices and navigation.

QvResult QvConfig::AddDevice() {
  return QvGuard(this, [&]() -> QvResult {
    std::vector<DeviceInfo*>& lDevices = mInternal->mDevices;
    // The smallest "New Device %u" that no device bears yet.
    QvString lName;
    for (unsigned int n = 1;; ++n) {
      char lText[32];
      snprintf(lText, sizeof(lText), "New Device %u", n);
      lName = lText;
      if (std::none_of(lDevices.begin(), lDevices.end(), [&](DeviceInfo* aDevice) {
            return aDevice->GetParameterString(ENTRY_DEVICE_NAME) == lName;
          }))
        break;
    }
    std::unique_ptr<DeviceInfo> lDevice = NewDevice(this);
    lDevice->SetParameter(ENTRY_DEVICE_NAME, lName);
    lDevices.push_back(lDevice.get());
    lDevice.release();
    QvConfigAccess::SetCount(*this);
    return GoLast();
  });
}

QvResult QvConfig::DeleteDevice() {
  return QvGuard(this, [&]() -> QvResult {
    std::vector<DeviceInfo*>& lDevices = mInternal->mDevices;
    size_t lPosition = mInternal->mCurrent;
    if (lPosition == QvConfigInternal::kNone) {
      return QV_FAIL(this, "You have to choose a device before accessing it", QV_RESULT_NO_SELECTED_ITEM);
    }
    delete lDevices[lPosition];
    lDevices.erase(lDevices.begin() + ptrdiff_t(lPosition));
    mInternal->mCurrent = QvConfigInternal::kNone;
    QvConfigAccess::SetCount(*this);
    // "Current Index" keeps its value: the entry that followed the deleted one takes its place and
    // becomes current. After the last entry none is current, so that deleting stops there, and the
    // mirror no longer shows the deleted entry's values.
    if (lPosition < lDevices.size()) return SetParameter(ENTRY_CURRENT_INDEX, int64_t(lPosition));
    QvConfigAccess::ShowDefaults(*this);
    return QV_RESULT_OK;
  });
}

QvResult QvConfig::FindDeviceByName(const QvString& aName) {
  return QvGuard(this, [&]() -> QvResult {
    const std::vector<DeviceInfo*>& lDevices = mInternal->mDevices;
    for (size_t i = 0; i < lDevices.size(); ++i) {
      if (lDevices[i]->GetParameterString(ENTRY_DEVICE_NAME) == aName)
        return SetParameter(ENTRY_CURRENT_INDEX, int64_t(i));
    }
    return QV_FAIL(this, "Device not found", QV_RESULT_NOT_FOUND);
  });
}

QvResult QvConfig::GoFirst() {
  if (mInternal->mDevices.empty())
    return QV_FAIL(this, "The configuration does not contain any device", QV_RESULT_EMPTY_SEQUENCE);
  return SetParameter(ENTRY_CURRENT_INDEX, int64_t(0));
}

QvResult QvConfig::GoLast() {
  if (mInternal->mDevices.empty())
    return QV_FAIL(this, "The configuration does not contain any device", QV_RESULT_EMPTY_SEQUENCE);
  return SetParameter(ENTRY_CURRENT_INDEX, int64_t(mInternal->mDevices.size() - 1));
}

QvResult QvConfig::GoNext() { return QvConfigAccess::Step(*this, 1); }

QvResult QvConfig::GoPrevious() { return QvConfigAccess::Step(*this, -1); }

// Copies.

QvResult QvConfig::Copy(const QvConfig& aSrc, QvConfig& aDest) {
  if (&aSrc == &aDest) return QV_RESULT_OK;
  return QvGuard(&aDest, [&]() -> QvResult {
    std::vector<DeviceInfo*> lNone;
    QvConfigAccess::ReplaceDevices(aDest, lNone);
    for (DeviceInfo* lSource : aSrc.mInternal->mDevices) {
      QvResult lResult = aDest.AddDevice();
      if (lResult != QV_RESULT_OK) return lResult;
      QvPersistentRepository::Copy(*aDest.mInternal->mDevices.back(), *lSource);
    }
    // The same entry current as in the source, or none; the mirror follows either way.
    int64_t lIndex = -1;
    aSrc.GetParameter(ENTRY_CURRENT_INDEX, lIndex);
    if (lIndex >= 0 && lIndex < int64_t(aDest.mInternal->mDevices.size())) {
      aDest.SetParameter(ENTRY_CURRENT_INDEX, lIndex);
    } else {
      QvConfigAccess::ShowNoDevice(aDest);
    }
    return QV_RESULT_OK;
  });
}

QvResult QvConfig::CopyConfig(const QvConfig& aSrc, QvConfig* aDest) {
  QV_ASSERT(aDest != 0);
  if (aDest == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return Copy(aSrc, *aDest);
}

// Parameter hooks.

QvResult QvConfig::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  return QvPersistentRepository::OnParameterGet(aIndex, aID, aName);
}

QvResult QvConfig::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                  const QvString& aValueS, int64_t aValueI, double aValueD) {
  if (mInternal->mPublishing)
    return QvPersistentRepository::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  QvResult lResult = CheckDeviceParameter(*this, aID, aValueS, aValueI);
  if (lResult != QV_RESULT_OK) return lResult;
  const std::vector<DeviceInfo*>& lDevices = mInternal->mDevices;
  if (aID == ENTRY_CURRENT_INDEX) {
    if (aValueI < 0 || aValueI >= int64_t(lDevices.size()))
      return QV_FAIL(this, "Invalid device index!", QV_RESULT_INVALID_ARGUMENT);
    if (!aTestOnly) {
      mInternal->mCurrent = size_t(aValueI);
      // This hook is running, so the copy writes the mirror without coming back here.
      QvPersistentRepository::Copy(*this, *lDevices[mInternal->mCurrent]);
    }
  } else if (aID >= ENTRY_ANSWER_TIMEOUT && aID <= ENTRY_DATA_SENDING_MODE_ADDRESS) {
    if (mInternal->mCurrent == QvConfigInternal::kNone) {
      // Recorded only: the configuration's own parameter still takes the value.
      QV_FAIL(this, "You have to choose a device before accessing it", QV_RESULT_NO_SELECTED_ITEM);
    } else if (!aTestOnly) {
      DeviceInfo& lDevice = *lDevices[mInternal->mCurrent];
      uint32_t lType = GetParameterTypeByIndex(aIndex);
      if (IsInteger(lType)) {
        lResult = lDevice.SetParameter(aID, aValueI);
      } else if (IsFloatingPoint(lType)) {
        lResult = lDevice.SetParameter(aID, aValueD);
      } else {
        lResult = lDevice.SetParameter(aID, aValueS);
      }
      // The mirror must not show a value that the entry refused.
      if (lResult != QV_RESULT_OK) return SetErrorInfo(lDevice);
    }
  }
  return QvPersistentRepository::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

// The configuration XML.

namespace {

// A "camera" element is stale when no device of this configuration bears its name (or fewer devices
// than such elements do). Other children are data of others and stay, whatever attributes they carry.
QvResult RemoveStaleCameras(const QvConfig& aConfig, QvXMLDocument& aDocument) {
  std::map<std::string, size_t> lCount;
  for (const DeviceInfo* lDevice : QvConfigAccess::Devices(aConfig)) ++lCount[DeviceName(*lDevice)];
  for (bool lDeleted = true; lDeleted;) {
    lDeleted = false;
    if (aDocument.GotoFirstChild() != QV_RESULT_OK) break;
    std::map<std::string, size_t> lSeen;
    do {
      QvString lName;
      if (!IsNamedCamera(aDocument, lName)) continue;
      std::string lKey(lName.c_str(), lName.length());
      if (lSeen[lKey]++ < lCount[lKey]) continue;
      // Deleting makes the parent current: start again from its first child.
      if (aDocument.DeleteElement() != QV_RESULT_OK) return aConfig.SetErrorInfo(aDocument);
      lDeleted = true;
      break;
    } while (aDocument.GotoNextElement() == QV_RESULT_OK);
    if (!lDeleted && aDocument.GotoParentElement() != QV_RESULT_OK) return aConfig.SetErrorInfo(aDocument);
  }
  return QV_RESULT_OK;
}

QvResult WriteCamera(const QvConfig& aConfig, QvXMLDocument& aDocument, const DeviceInfo& aDevice,
                     size_t aOccurrence) {
  QvString lName = aDevice.GetParameterString(ENTRY_DEVICE_NAME);
  if (!GotoCamera(aDocument, lName, aOccurrence) && aDocument.CreateElement(kCamera) != QV_RESULT_OK)
    return aConfig.SetErrorInfo(aDocument);
  if (aDocument.SetAttribute(kNameAttribute, lName) != QV_RESULT_OK ||
      aDocument.SetAttribute(kTypeAttribute, aDevice.GetParameterString(ENTRY_DEVICE_TYPE)) != QV_RESULT_OK ||
      aDocument.SetAttribute(kMACAttribute, aDevice.GetParameterString(ENTRY_MAC_ADDRESS)) != QV_RESULT_OK) {
    return aConfig.SetErrorInfo(aDocument);
  }
  // Every earlier "connectivity" goes: a reader takes the first one.
  while (aDocument.GotoElement(kConnectivity) == QV_RESULT_OK) {
    if (aDocument.DeleteElement() != QV_RESULT_OK) return aConfig.SetErrorInfo(aDocument);
  }
  if (aDocument.CreateElement(kConnectivity) != QV_RESULT_OK) return aConfig.SetErrorInfo(aDocument);
  if (aDevice.SaveToXML(aDocument) != QV_RESULT_OK) return aConfig.SetErrorInfo(aDevice);
  if (aDocument.GotoParentElement() != QV_RESULT_OK || aDocument.GotoParentElement() != QV_RESULT_OK)
    return aConfig.SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}

// Reads the devices described below the current element into aDevices; the configuration is not
// touched, so that a file that fails half-way changes nothing.
QvResult ReadCameras(QvConfig& aConfig, QvXMLDocument& aDocument,
                     std::vector<std::unique_ptr<DeviceInfo>>& aDevices) {
  XMLCursorKeeper lKeeper(aDocument);
  QvResult lResult = aDocument.GotoFirstChild();
  if (lResult == QV_RESULT_NOT_FOUND) return QV_RESULT_OK;
  if (lResult != QV_RESULT_OK) return aConfig.SetErrorInfo(aDocument);
  do {
    QvString lNodeName;
    QvString lName;
    QvString lType;
    QvString lMAC;
    aDocument.GetName(lNodeName);
    if (lNodeName != kCamera || aDocument.GetAttribute(kNameAttribute, lName) != QV_RESULT_OK ||
        aDocument.GetAttribute(kTypeAttribute, lType) != QV_RESULT_OK ||
        aDocument.GetAttribute(kMACAttribute, lMAC) != QV_RESULT_OK) {
      continue;
    }
    if (aDocument.GotoElement(kConnectivity) != QV_RESULT_OK) return aConfig.SetErrorInfo(aDocument);
    std::unique_ptr<DeviceInfo> lDevice = NewDevice(&aConfig);
    // The "connectivity" values replace these; a refused one is left to it.
    lDevice->SetParameter(ENTRY_DEVICE_NAME, lName);
    lDevice->SetParameter(ENTRY_DEVICE_TYPE, lType);
    lDevice->SetParameter(ENTRY_MAC_ADDRESS, lMAC);
    if (lDevice->LoadFromXML(aDocument) != QV_RESULT_OK) return aConfig.SetErrorInfo(*lDevice);
    if (aDocument.GotoParentElement() != QV_RESULT_OK) return aConfig.SetErrorInfo(aDocument);
    aDevices.push_back(std::move(lDevice));
  } while (aDocument.GotoNextElement() == QV_RESULT_OK);
  if (aDocument.GotoParentElement() != QV_RESULT_OK) {
    QvErrorInfo lError;
    aDocument.GetErrorInfo(&lError);
    return QV_FAIL(&aConfig, "XML document error", lError.mResult);
  }
  return QV_RESULT_OK;
}

}  // namespace

QvResult QvConfig::SaveToXML(QvXMLDocument& aDocument) const { return SaveToXML(aDocument, false); }

QvResult QvConfig::SaveToXML(QvXMLDocument& aDocument, bool) const {
  return QvGuard(this, [&]() -> QvResult {
    if (aDocument.SetVersion(2, 2) != QV_RESULT_OK) return SetErrorInfo(aDocument);
    XMLCursorKeeper lKeeper(aDocument);
    QvResult lResult = RemoveStaleCameras(*this, aDocument);
    // Devices that share a name are written to that name's "camera" elements in order.
    std::map<std::string, size_t> lSeen;
    for (const DeviceInfo* lDevice : mInternal->mDevices) {
      if (lResult != QV_RESULT_OK) break;
      lResult = WriteCamera(*this, aDocument, *lDevice, lSeen[DeviceName(*lDevice)]++);
    }
    return lResult;
  });
}

QvResult QvConfig::LoadFromXML(QvXMLDocument& aDocument) {
  return QvGuard(this, [&]() -> QvResult {
    std::vector<std::unique_ptr<DeviceInfo>> lLoaded;
    QvResult lResult = ReadCameras(*this, aDocument, lLoaded);
    if (lResult != QV_RESULT_OK) return lResult;
    std::vector<DeviceInfo*> lDevices;
    lDevices.reserve(lLoaded.size());
    for (std::unique_ptr<DeviceInfo>& lDevice : lLoaded) lDevices.push_back(lDevice.release());
    QvConfigAccess::ReplaceDevices(*this, lDevices);
    return QV_RESULT_OK;
  });
}
