// What the register-mirroring timing blocks share: their index check, the refusal on a multicast
// slave, failures recorded under the block's module name, read-only mirrors, the older document's
// per-block element, and the signal selection their inputs choose from.
#pragma once

#include <cstdint>

#include "QvDeviceExtension.h"

class QvXMLDocument;

namespace timing {

// One kind of block: its type, its texts and the module name its error records carry.
struct Kind {
  uint32_t mType;
  const char* mModule;     // "pulsegeneratorextension"
  const char* mIndexText;  // "Invalid Pulse Generator index"
  const char* mSlaveText;  // "Cannot set pulse generators in multicast slave mode!"
  const char* mElement;    // "pulse_generator", the element of an older document
};

// The eight look-up-table outputs that a 3-bit input selection chooses, in value order.
inline constexpr const char* kSignalNames[8] = {"Q3", "Q7", "Q8", "Q9", "Q10", "Q11", "Q16", "Q17"};

// Records aText with aResult under the kind's module name.
QvResult Fail(const QvDeviceExtension& aBlock, const Kind& aKind, const char* aText, QvResult aResult,
              int aLine);
// The index must be below the device's current number of blocks of the kind, and within the kind's
// register table (aTableSize entries): 18 otherwise.
QvResult CheckIndex(const QvDeviceExtension& aBlock, const Kind& aKind, uint16_t aIndex, uint32_t aTableSize);
// CheckIndex, then 28 on a multicast slave: nothing may be written.
QvResult CheckWritable(const QvDeviceExtension& aBlock, const Kind& aKind, uint16_t aIndex,
                       uint32_t aTableSize);
// Copies the device's record into the block and returns its code.
QvResult DeviceFailure(const QvDeviceExtension& aBlock);
// Stores a value in a read-only parameter, its attribute lifted for the set.
QvResult SetMirror(QvDeviceExtension& aBlock, uint32_t aID, int64_t aValue);
QvResult SetMirror(QvDeviceExtension& aBlock, uint32_t aID, double aValue);

// Moves the document to the kind's element whose "id" is aIndex; aFound false (and OK) when the
// document has none, so that the block keeps its values.
QvResult EnterOlderElement(QvXMLDocument& aDocument, const Kind& aKind, uint16_t aIndex, bool& aFound);
// The document's failure, copied into the block.
QvResult DocumentFailure(const QvDeviceExtension& aBlock, const QvXMLDocument& aDocument);

}  // namespace timing
