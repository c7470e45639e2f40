// The timing blocks' shared checks and helpers.
#include "TimingBlock.h"

#include <cstdio>

#include "QvDevice.h"
#include "QvXMLDocument.h"

namespace timing {

// Gives the timing blocks one way to refuse a call and to update their read-only parameters. The
// index and slave checks report through Fail, which takes the module name from the block's Kind,
// while device and document failures are copied from the object that recorded them.
QvResult Fail(const QvDeviceExtension& aBlock, const Kind& aKind, const char* aText, QvResult aResult,
              int aLine) {
  return aBlock.SetErrorInfo(aText, aResult, aKind.mModule, aLine, 0);
}

QvResult CheckIndex(const QvDeviceExtension& aBlock, const Kind& aKind, uint16_t aIndex,
                    uint32_t aTableSize) {
  // Both limits must hold: with a table of 4 entries and 2 blocks on the device, index 2 is
  // refused although the table has an entry for it.
  if (aIndex < aTableSize && aIndex < aBlock.GetDevice().GetExtensionCountByType(aKind.mType))
    return QV_RESULT_OK;
  return Fail(aBlock, aKind, aKind.mIndexText, QV_RESULT_INVALID_ARGUMENT, __LINE__);
}

QvResult CheckWritable(const QvDeviceExtension& aBlock, const Kind& aKind, uint16_t aIndex,
                       uint32_t aTableSize) {
  // The index is checked first, so a bad index on a slave is reported as an invalid argument, not
  // as a state error.
  const QvResult lResult = CheckIndex(aBlock, aKind, aIndex, aTableSize);
  if (lResult != QV_RESULT_OK) return lResult;
  if (aBlock.GetDevice().IsMulticastSlave())
    return Fail(aBlock, aKind, aKind.mSlaveText, QV_RESULT_STATE_ERROR, __LINE__);
  return QV_RESULT_OK;
}

QvResult DeviceFailure(const QvDeviceExtension& aBlock) { return aBlock.SetErrorInfo(aBlock.GetDevice()); }

namespace {
template <class T>
QvResult Mirror(QvDeviceExtension& aBlock, uint32_t aID, T aValue) {
  // The attribute is remembered and put back even when the set fails, so a parameter that was
  // writable before stays writable.
  const bool lReadOnly = aBlock.IsReadOnlyByIndex(aBlock.GetIndex(aID));
  aBlock.SetReadOnly(aID, false);
  const QvResult lResult = aBlock.SetParameter(aID, aValue);
  aBlock.SetReadOnly(aID, lReadOnly);
  return lResult;
}
}  // namespace

QvResult SetMirror(QvDeviceExtension& aBlock, uint32_t aID, int64_t aValue) {
  return Mirror(aBlock, aID, aValue);
}
QvResult SetMirror(QvDeviceExtension& aBlock, uint32_t aID, double aValue) {
  return Mirror(aBlock, aID, aValue);
}

QvResult EnterOlderElement(QvXMLDocument& aDocument, const Kind& aKind, uint16_t aIndex, bool& aFound) {
  char lID[16];
  std::snprintf(lID, sizeof(lID), "%d", int(aIndex));
  // Any result other than OK counts as not found, so a failed search is not reported as an error.
  aFound = aDocument.GotoElement(QvString(aKind.mElement), QvString("id"), QvString(lID)) == QV_RESULT_OK;
  return QV_RESULT_OK;
}

QvResult DocumentFailure(const QvDeviceExtension& aBlock, const QvXMLDocument& aDocument) {
  return aBlock.SetErrorInfo(aDocument);
}

}  // namespace timing
