// QvDevice in configuration documents: the "camera" element named after the device, its "corvel" child
// with the device's persistent parameters and the extensions' elements in "corvel_extensions".
#include <variant>
#include <vector>

#include "CameraElement.h"
#include "DeviceParameterIDs.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvDeviceInternal.h"
#include "QvXMLDocument.h"
#include "XMLCursorKeeper.h"

namespace dp = device_parameter;

namespace {

const QvString kCorvel("corvel");
const QvString kCorvelExtensions("corvel_extensions");
const QvString kInputOutput("input_output");

// The values a load may change in one repository (its persistent, writable parameters), so that a
// failed load can put them back. A value that cannot be read now is not taken.
class ValueSnapshot {
 public:
  explicit ValueSnapshot(QvParameterRepository& aRepository) : mRepository(aRepository) {
    for (uint32_t i = 0; i < aRepository.GetParameterCount(); ++i) {
      if (!aRepository.IsPersistentByIndex(i) || aRepository.IsReadOnlyByIndex(i)) continue;
      const uint32_t lType = aRepository.GetParameterTypeByIndex(i);
      if (QvParameterRepository::IsInteger(lType)) {
        Take<int64_t>(i);
      } else if (QvParameterRepository::IsFloatingPoint(lType)) {
        Take<double>(i);
      } else {
        Take<QvString>(i);
      }
    }
  }

  // Writes the values back through the set hooks, so that a connected device gets them again too.
  void Restore() {
    for (const Entry& lEntry : mEntries) {
      std::visit([&](const auto& aValue) { mRepository.SetParameterByIndex(lEntry.mIndex, aValue, false); },
                 lEntry.mValue);
    }
  }

 private:
  struct Entry {
    uint32_t mIndex;
    std::variant<int64_t, double, QvString> mValue;
  };

  template <class T>
  void Take(uint32_t aIndex) {
    T lValue{};
    if (mRepository.GetParameterByIndex(aIndex, lValue) == QV_RESULT_OK) mEntries.push_back({aIndex, lValue});
  }

  QvParameterRepository& mRepository;
  std::vector<Entry> mEntries;
};

// The device and every extension as they are before a load.
class DeviceSnapshot {
 public:
  explicit DeviceSnapshot(QvDevice& aDevice) : mDevice(aDevice) {
    // A value that cannot be read (Data Generator of a device that is not connected) leaves its failure
    // in the record: the record is kept as it was.
    QvErrorInfo lRecord;
    const bool lHadRecord = aDevice.GetErrorInfo(&lRecord) != QV_RESULT_OK;
    mValues.emplace_back(aDevice);
    for (uint32_t i = 0; i < aDevice.GetExtensionCount(); ++i)
      mValues.emplace_back(*aDevice.GetExtensionByIndex(i));
    if (lHadRecord) {
      aDevice.SetErrorInfo(lRecord);
    } else {
      aDevice.ClearErrorInfo();
    }
  }

  // Puts every value back; the extensions whose settings already went to the device get them again.
  // The device keeps the record of the failure that made the load fail.
  void Restore(uint32_t aWrittenExtensions) {
    QvErrorInfo lFailure;
    mDevice.GetErrorInfo(&lFailure);
    for (ValueSnapshot& lValues : mValues) lValues.Restore();
    for (uint32_t i = 0; i < aWrittenExtensions; ++i) mDevice.GetExtensionByIndex(i)->SaveToDevice();
    mDevice.SetErrorInfo(lFailure);
  }

 private:
  QvDevice& mDevice;
  std::vector<ValueSnapshot> mValues;
};

// Inside a new "corvel": the device's parameters, then "corvel_extensions" with each extension's own
// element in table order.
QvResult WriteCorvel(const QvDevice& aDevice, QvXMLDocument& aDocument) {
  QvResult lResult = aDevice.QvPersistentRepository::SaveToXML(aDocument);
  if (lResult != QV_RESULT_OK) return lResult;
  if (aDocument.CreateElement(kCorvelExtensions) != QV_RESULT_OK) return aDevice.SetErrorInfo(aDocument);
  for (uint32_t i = 0; i < aDevice.GetExtensionCount(); ++i) {
    const QvDeviceExtension& lExtension = *aDevice.GetExtensionByIndex(i);
    if (lExtension.SaveToXML(aDocument) != QV_RESULT_OK) return aDevice.SetErrorInfo(lExtension);
  }
  return QV_RESULT_OK;
}

}  // namespace

QvResult QvDevice::LocateDeviceInXML(QvXMLDocument& aDocument) const {
  if (aDocument.GotoElement(kCamera, kNameAttribute, GetParameterString(dp::DEVICE_NAME)) != QV_RESULT_OK)
    return SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}

QvResult QvDevice::CreateDeviceInXML(QvXMLDocument& aDocument) const {
  const QvString lName = GetParameterString(dp::DEVICE_NAME);
  if (aDocument.GotoElement(kCamera, kNameAttribute, lName) != QV_RESULT_OK &&
      aDocument.CreateElement(kCamera) != QV_RESULT_OK) {
    return SetErrorInfo(aDocument);
  }
  if (aDocument.SetAttribute(kNameAttribute, lName) != QV_RESULT_OK ||
      aDocument.SetAttribute(kTypeAttribute, GetParameterString(dp::DEVICE_TYPE)) != QV_RESULT_OK) {
    return SetErrorInfo(aDocument);
  }
  return QV_RESULT_OK;
}

QvResult QvDevice::SaveToXML(QvXMLDocument& aDocument) const {
  return QvGuard(this, [&]() -> QvResult {
    // The caller's element is current again afterwards, whatever happened inside.
    XMLCursorKeeper lKeeper(aDocument);
    const bool lExisted =
        aDocument.GotoElement(kCamera, kNameAttribute, GetParameterString(dp::DEVICE_NAME)) == QV_RESULT_OK;
    // The type an earlier save wrote, given back should this one fail.
    QvString lType;
    const bool lHadType = lExisted && aDocument.GetAttribute(kTypeAttribute, lType) == QV_RESULT_OK;
    if (lExisted && aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
    if (CreateDeviceInXML(aDocument) != QV_RESULT_OK) return GetErrorInfo(nullptr);
    QvResult lResult = InternalSave(aDocument);
    // A failed save adds no element of its own to the document and leaves the one it found as it was.
    if (lResult != QV_RESULT_OK) {
      if (!lExisted) {
        aDocument.DeleteElement();
      } else if (lHadType) {
        aDocument.SetAttribute(kTypeAttribute, lType);
      } else {
        aDocument.RemoveAttribute(kTypeAttribute);
      }
    }
    return lResult;
  });
}

QvResult QvDevice::LoadFromXML(QvXMLDocument& aDocument) {
  return QvGuard(this, [&]() -> QvResult {
    XMLCursorKeeper lKeeper(aDocument);
    if (LocateDeviceInXML(aDocument) != QV_RESULT_OK) return GetErrorInfo(nullptr);
    return InternalLoad(aDocument);
  });
}

QvResult QvDevice::InternalSave(QvXMLDocument& aDocument) const {
  return QvGuard(this, [&]() -> QvResult {
    // The new "corvel" is written in full before the one of an earlier save goes, and the version
    // changes only then: a failed save leaves the saved settings and their layout as they were.
    XMLCursorKeeper lKeeper(aDocument);
    const bool lEarlier = aDocument.GotoElement(kCorvel) == QV_RESULT_OK;
    if (lEarlier && aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
    if (aDocument.CreateElement(kCorvel) != QV_RESULT_OK || aDocument.PushLocation() != QV_RESULT_OK)
      return SetErrorInfo(aDocument);
    QvResult lResult = WriteCorvel(*this, aDocument);
    aDocument.PopLocation();
    if (lResult != QV_RESULT_OK) {
      aDocument.DeleteElement();
      return lResult;
    }
    if (aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
    if (lEarlier &&
        (aDocument.GotoElement(kCorvel) != QV_RESULT_OK || aDocument.DeleteElement() != QV_RESULT_OK))
      return SetErrorInfo(aDocument);
    if (aDocument.SetVersion(2, 2) != QV_RESULT_OK) return SetErrorInfo(aDocument);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::InternalLoad(QvXMLDocument& aDocument) {
  DeviceSnapshot lBefore(*this);
  uint32_t lWritten = 0;
  QvResult lResult = QvGuard(this, [&]() -> QvResult {
    unsigned char lMajor = 0;
    unsigned char lMinor = 0;
    if (aDocument.GetVersion(lMajor, lMinor) != QV_RESULT_OK) return SetErrorInfo(aDocument);
    XMLCursorKeeper lKeeper(aDocument);
    // Version 2.2 (2.002 as one number) brought the device's own parameters.
    if (lMajor > 2 || (lMajor == 2 && lMinor >= 2)) {
      if (aDocument.GotoElement(kCorvel) != QV_RESULT_OK) return SetErrorInfo(aDocument);
      QvResult lLoad = QvPersistentRepository::LoadFromXML(aDocument);
      if (lLoad != QV_RESULT_OK) return lLoad;
      if (aDocument.GotoElement(kCorvelExtensions) != QV_RESULT_OK) return SetErrorInfo(aDocument);
      for (uint32_t i = 0; i < GetExtensionCount(); ++i) {
        QvDeviceExtension& lExtension = *mInternal->mExtensions[i];
        if (lExtension.LoadFromXML(aDocument) != QV_RESULT_OK) return SetErrorInfo(lExtension);
      }
      return QV_RESULT_OK;
    }
    // The older layout: the extensions only, each written to the device as it is read.
    if (aDocument.GotoElement(kInputOutput) != QV_RESULT_OK) return SetErrorInfo(aDocument);
    for (uint32_t i = 0; i < GetExtensionCount(); ++i) {
      QvDeviceExtension& lExtension = *mInternal->mExtensions[i];
      if (lExtension.LoadFromXML(aDocument) != QV_RESULT_OK) return SetErrorInfo(lExtension);
      lWritten = i + 1;
      if (lExtension.SaveToDevice() != QV_RESULT_OK) return SetErrorInfo(lExtension);
    }
    return QV_RESULT_OK;
  });
  if (lResult != QV_RESULT_OK) lBefore.Restore(lWritten);
  return lResult;
}
