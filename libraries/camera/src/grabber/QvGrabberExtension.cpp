// QvGrabberExtension: the common part of the grabber extensions: owner, type, reset, the reader choice
// by document version and the descriptions from "grabber_extensions.xml".
#include "QvGrabberExtension.h"

#include <qvp/assert.h>

#include <string>

#include "GrabberRegisters.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvLocation.h"
#include "QvXMLDocument.h"

// The type is fixed at construction, while the grabber pointer can be exchanged later and may be
// null.
struct QvGrabberExtensionInternal {
  QvGrabber* mGrabber;
  uint32_t mType;
};

QvGrabberExtension::QvGrabberExtension(QvGrabber& aGrabber, const QvString& aName, uint32_t aID,
                                       uint32_t aType)
    : QvPersistentRepository(aName, aID), mInternal(new QvGrabberExtensionInternal{&aGrabber, aType}) {
  QV_ASSERT(!aName.empty());
}

// A null grabber is accepted here, so an extension can exist before it has an owner; GetGrabber
// must not be called until one is set.
QvGrabberExtension::QvGrabberExtension(QvGrabber* aGrabber, const QvString& aName, uint32_t aID,
                                       uint32_t aType)
    : QvPersistentRepository(aName, aID), mInternal(new QvGrabberExtensionInternal{aGrabber, aType}) {
  QV_ASSERT(!aName.empty());
}

QvGrabberExtension::~QvGrabberExtension() { delete mInternal; }

uint32_t QvGrabberExtension::GetType() const { return mInternal->mType; }

QvGrabber& QvGrabberExtension::GetGrabber() const {
  QV_ASSERT(mInternal->mGrabber != 0);
  return *mInternal->mGrabber;
}

QvGrabber* QvGrabberExtension::GetGrabberPointer() const { return mInternal->mGrabber; }

// A null is refused before the assignment, so a failed call leaves the previous grabber in place.
QvResult QvGrabberExtension::SetGrabber(QvGrabber* aGrabber) {
  if (aGrabber == nullptr)
    return QV_FAIL(this, "Grabber pointer must not be NULL!", QV_RESULT_INVALID_ARGUMENT);
  mInternal->mGrabber = aGrabber;
  return QV_RESULT_OK;
}

// Unlike SetGrabber this takes null as well, so a saved pointer can be put back even when it was
// null.
void QvGrabberExtension::RestoreGrabber(QvGrabber* aGrabber) { mInternal->mGrabber = aGrabber; }

// Needs a grabber, because GetGrabber dereferences the pointer. While the device parameter is
// false nothing is changed.
QvResult QvGrabberExtension::Reset() {
  if (!GetGrabber().GetDevice().GetParameterBool(device_parameter::DATA_SENDING_MODE_MASTER)) {
    return QV_FAIL(this, "Cannot reset the extension parameters", QV_RESULT_STATE_ERROR);
  }
  for (uint32_t i = 0; i < GetParameterCount(); ++i) {
    if (IsReadOnlyByIndex(i)) continue;
    const uint32_t lType = GetParameterTypeByIndex(i);
    // Each default is fetched into a local of the parameter's own kind, so strings and fractions
    // are not forced through an integer. A type outside the three groups keeps its current value.
    if (lType == QV_PARAMETER_STRING) {
      QvString lValue;
      GetDefaultByIndex(i, lValue);
      SetParameterByIndex(i, lValue, false);
    } else if (lType == QV_PARAMETER_FLOATING_POINT || lType == QV_PARAMETER_FLOAT) {
      double lValue = 0;
      GetDefaultByIndex(i, lValue);
      SetParameterByIndex(i, lValue, false);
    } else if (lType >= QV_PARAMETER_INTEGER && lType <= QV_PARAMETER_INTEGER_11) {
      int64_t lValue = 0;
      GetDefaultByIndex(i, lValue);
      SetParameterByIndex(i, lValue, false);
    }
  }
  return SaveToGrabber();
}

QvResult QvGrabberExtension::LoadFromGrabber() { return QV_RESULT_OK; }

QvResult QvGrabberExtension::SaveToGrabber() const { return QV_RESULT_OK; }

QvResult QvGrabberExtension::ApplyChanges() { return SaveToGrabber(); }

QvResult QvGrabberExtension::LoadFromXML(QvXMLDocument& aDocument) {
  double lVersion = 0;
  // The margin absorbs rounding in major + minor / 1000. "2.1" reads as 2.001 and takes the older
  // reader, 2.002 the repository's.
  if (aDocument.GetVersion(lVersion) != QV_RESULT_OK) return SetErrorInfo(aDocument);
  // Versions are major + minor / 1000: "2.2" reads as 2.002.
  if (lVersion >= 2.002 - 1e-9) return QvPersistentRepository::LoadFromXML(aDocument);
  return LoadFromXML_214(aDocument);
}

// An older document is accepted without being read, so the parameters keep their values and the
// load still succeeds.
QvResult QvGrabberExtension::LoadFromXML_214(QvXMLDocument&) { return QV_RESULT_OK; }

QvResult QvGrabberExtension::OnApply(void*) { return QV_RESULT_OK; }

QvResult QvGrabberExtension::PostContruct() {
  // The buffer starts zeroed and the call is told one byte less than its size, so the last byte
  // stays zero and ends the string.
  char lFolder[4096] = {};
  OstrelBinariesLocation(lFolder, 4095);
  const std::string lPath = std::string(lFolder) + "/grabber_extensions.xml";
  // Descriptions are keyed by the kind of extension, not by the instance.
  return LoadParameterDescription(lPath.c_str(), GetType());
}
