// The older plain operations of QvDevice, kept for programs written before the device extensions: each
// is an inline member, compiled into the program that calls it, built on the public operations of the
// device, its extensions and the parameter repository only. QvDevice.h declares them and includes this
// header; including this header alone gives the whole device class as well.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "DeviceExtensionParameterIDs.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvErrorInfo.h"

namespace qvdevice_inline {

// The extension aID of the device, or null with 25 recorded in the device (the device's own lookup
// would stop a debug build on a missing extension, and these members are called without one).
inline QvDeviceExtension* Block(const QvDevice& aDevice, uint32_t aID) {
  // Presence is tested first, so GetExtension is asked only for an identifier the device has. The
  // identifier can be a plain one or the sum made by Indexed, and both take this path.
  if (aDevice.HasExtension(aID)) return aDevice.GetExtension(aID);
  // The value of QV_FAIL is dropped here because the caller gets a pointer. Callers of Block turn
  // the null into QV_RESULT_NOT_FOUND themselves, so the code returned and the code recorded
  // agree.
  QV_FAIL(&aDevice, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
  return nullptr;
}

// Writes the parameters in the order given (identifier, value), up to the first failure.
template <class... Values>
QvResult SetInOrder(QvDeviceExtension& aExtension, const std::pair<uint32_t, Values>&... aValues) {
  // Starts as OK so that the first pair is attempted; an empty list of pairs also ends as OK. The
  // fold over the comma operator runs strictly left to right, and once lResult holds a failure the
  // conditional passes it on without another SetParameter call. With three pairs where the second
  // fails, the first is written, the third is never tried and the second's code comes back.
  QvResult lResult = QV_RESULT_OK;
  ((lResult = lResult == QV_RESULT_OK ? aExtension.SetParameter(aValues.first, aValues.second) : lResult),
   ...);
  // Nothing is rolled back on failure: parameters written before the failing one keep their new
  // values in the extension.
  return lResult;
}

// Reads the parameters in the order given (identifier, output), up to the first failure.
template <class... Values>
QvResult GetInOrder(const QvDeviceExtension& aExtension, const std::pair<uint32_t, Values*>&... aValues) {
  // The same left-to-right fold as in SetInOrder, but each second member is a pointer that is
  // dereferenced for GetParameter, so it must point to a live object. On failure, outputs earlier
  // in the list have already been passed to successful reads and later ones are left untouched.
  QvResult lResult = QV_RESULT_OK;
  ((lResult = lResult == QV_RESULT_OK ? aExtension.GetParameter(aValues.first, *aValues.second) : lResult),
   ...);
  return lResult;
}

// Builds one pair for SetInOrder or GetInOrder with the value's type deduced from the argument.
// That type picks the SetParameter or GetParameter overload, which is why some callers cast:
// uint32_t(aDivider) is handed on as 32 bits, while a bare uint16_t stays 16 bits. For reads T is
// itself a pointer type, such as uint16_t*, and GetInOrder deduces uint16_t from it.
template <class T>
std::pair<uint32_t, T> P(uint32_t aID, T aValue) {
  return {aID, aValue};
}

// The common pattern: the extension (25 without it), its load when asked, the work, its save when
// asked; the first failure is copied into the device and returned.
template <class Work>
QvResult Access(QvDevice& aDevice, uint32_t aID, bool aLoad, bool aSave, Work&& aWork) {
  // The lookup comes before everything else, so without the extension aWork is never called and
  // the caller's outputs are not touched by it.
  QvDeviceExtension* lExtension = Block(aDevice, aID);
  // Block has already recorded the error in the device, and there is no extension whose record
  // could be copied, so the code is returned directly.
  if (lExtension == nullptr) return QV_RESULT_NOT_FOUND;
  // Without a load the work starts from whatever the extension object currently holds. The setters
  // that save pass false here, since they write their own list of parameters; the getters that
  // pass true want the device's values rather than values set earlier but not saved.
  QvResult lResult = aLoad ? lExtension->LoadFromDevice() : QV_RESULT_OK;
  // The work runs only after a successful load, so a getter cannot report old values as fresh ones
  // when the load failed.
  if (lResult == QV_RESULT_OK) lResult = aWork(*lExtension);
  // The save depends on the work having succeeded. A list of parameters that failed halfway
  // therefore stays in the extension object and is not sent on by this call.
  if (lResult == QV_RESULT_OK && aSave) lResult = lExtension->SaveToDevice();
  // A failed step stops the ones after it, so no later call on the extension comes between the
  // failure and this copy. Callers can then ask the device for the error without knowing which
  // extension was involved.
  if (lResult != QV_RESULT_OK) return aDevice.SetErrorInfo(*lExtension);
  return QV_RESULT_OK;
}

// One read whose result is the extension's own, its record left where it is.
template <class T>
QvResult ReadOwn(QvDevice& aDevice, uint32_t aID, uint32_t aParameter, T& aValue) {
  // There is no load and no copy of the error into the device. When the extension exists but the
  // read fails, the details have to be fetched from the extension; when it is absent, Block has
  // recorded the failure in the device.
  QvDeviceExtension* lExtension = Block(aDevice, aID);
  if (lExtension == nullptr) return QV_RESULT_NOT_FOUND;
  return lExtension->GetParameter(aParameter, aValue);
}

// The identifier of an indexed block: the index counts 16 bits.
inline uint32_t Indexed(uint32_t aBase, uint16_t aIndex) { return aBase + aIndex; }

}  // namespace qvdevice_inline

// Pulse generators.

inline uint32_t QvDevice::GetPulseGeneratorCount() const {
  // The same constant serves two purposes: here it is the type to count, and in the members below
  // it is the base identifier to which the index is added.
  return GetExtensionCountByType(QV_DEVICE_EXTENSION_PULSE_GENERATOR);
}

// Writes the settings of one generator and then saves them together. Index 0 is the base
// identifier itself and index 2 is the base plus 2; an index with no generator behind it ends in
// QV_RESULT_NOT_FOUND. Nothing is loaded first, because the five parameters written here replace
// the previous ones.
inline QvResult QvDevice::SetPulseGenerator(uint16_t aIndex, uint32_t aDelay, uint32_t aWidth,
                                            uint32_t aGranularity, bool aPeriodic, uint8_t aTriggerMode) {
  return qvdevice_inline::Access(
      *this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_PULSE_GENERATOR, aIndex), false, true,
      [&](QvDeviceExtension& aBlock) {
        // Width is written before delay although the arguments come as delay, width. Each value is
        // tied to its identifier by P, so a change to this list must keep the pairs together and
        // not follow the argument order blindly.
        return qvdevice_inline::SetInOrder(
            aBlock, qvdevice_inline::P(pulse_generator_parameter::WIDTH, aWidth),
            qvdevice_inline::P(pulse_generator_parameter::DELAY, aDelay),
            qvdevice_inline::P(pulse_generator_parameter::GRANULARITY, aGranularity),
            qvdevice_inline::P(pulse_generator_parameter::PERIODIC, aPeriodic),
            qvdevice_inline::P(pulse_generator_parameter::TRIGGER_MODE, aTriggerMode));
      });
}

// The last argument must be exactly bool for this overload to take part. With a plain bool
// parameter, integer arguments could convert to it and compete with the overload that takes a
// trigger mode; the constraint keeps a uint8_t or int mode out of here.
template <std::same_as<bool> Level>
inline QvResult QvDevice::SetPulseGenerator(uint16_t aIndex, uint16_t aDelay, uint16_t aWidth,
                                            uint8_t aGranularity, bool aPeriodic, Level aLevelTriggered) {
  // Forwards to the trigger-mode overload, with true becoming mode 1 and false mode 0. The cast of
  // the last argument to uint8_t matters: it fails the bool constraint, so the call cannot come
  // back to this template and recurse.
  return SetPulseGenerator(aIndex, uint32_t(aDelay), uint32_t(aWidth), uint32_t(aGranularity), aPeriodic,
                           uint8_t(aLevelTriggered ? 1 : 0));
}

// Reads the generator afresh from the device and returns the trigger mode as its number. The
// outputs are handed directly to GetParameter in their narrow types, so a failure partway can
// leave the first ones written and the rest as they were.
inline QvResult QvDevice::GetPulseGenerator(uint16_t aIndex, uint16_t* aDelay, uint16_t* aWidth,
                                            uint8_t* aGranularity, bool* aPeriodic, uint8_t* aTriggerMode) {
  // The pointers are checked before the extension is looked up, because GetInOrder later
  // dereferences each of them without a test of its own.
  QV_ASSERT(aDelay != 0 && aWidth != 0 && aGranularity != 0 && aPeriodic != 0 && aTriggerMode != 0);
  return qvdevice_inline::Access(
      *this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_PULSE_GENERATOR, aIndex), true, false,
      [&](QvDeviceExtension& aBlock) {
        return qvdevice_inline::GetInOrder(
            aBlock, qvdevice_inline::P(pulse_generator_parameter::WIDTH, aWidth),
            qvdevice_inline::P(pulse_generator_parameter::DELAY, aDelay),
            qvdevice_inline::P(pulse_generator_parameter::GRANULARITY, aGranularity),
            qvdevice_inline::P(pulse_generator_parameter::PERIODIC, aPeriodic),
            qvdevice_inline::P(pulse_generator_parameter::TRIGGER_MODE, aTriggerMode));
      });
}

// Chosen by the type of the last pointer: bool* gives a yes or no for the level trigger, uint8_t*
// gives the mode number. This one reads into locals first, so the caller's variables change
// together or not at all.
inline QvResult QvDevice::GetPulseGenerator(uint16_t aIndex, uint16_t* aDelay, uint16_t* aWidth,
                                            uint8_t* aGranularity, bool* aPeriodic, bool* aLevelTriggered) {
  QV_ASSERT(aDelay != 0 && aWidth != 0 && aGranularity != 0 && aPeriodic != 0 && aLevelTriggered != 0);
  // These hold the values at 32 bits, the width used by the setter, and are narrowed only when
  // copied out below.
  uint32_t lWidth = 0, lDelay = 0, lGranularity = 0;
  bool lPeriodic = false;
  uint8_t lMode = 0;
  const QvResult lResult =
      qvdevice_inline::Access(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_PULSE_GENERATOR, aIndex),
                              true, false, [&](QvDeviceExtension& aBlock) {
                                // The addresses of the locals are passed, so the types here are
                                // uint32_t, bool and uint8_t whatever the caller's pointers are.
                                return qvdevice_inline::GetInOrder(
                                    aBlock, qvdevice_inline::P(pulse_generator_parameter::WIDTH, &lWidth),
                                    qvdevice_inline::P(pulse_generator_parameter::DELAY, &lDelay),
                                    qvdevice_inline::P(pulse_generator_parameter::GRANULARITY, &lGranularity),
                                    qvdevice_inline::P(pulse_generator_parameter::PERIODIC, &lPeriodic),
                                    qvdevice_inline::P(pulse_generator_parameter::TRIGGER_MODE, &lMode));
                              });
  // Returning before the copies keeps the five outputs unchanged on failure. The casts after this
  // keep the low bits of a larger value: a width of 70000 becomes 70000 - 65536 = 4464 in 16 bits,
  // and a granularity of 300 becomes 300 - 256 = 44 in 8 bits.
  if (lResult != QV_RESULT_OK) return lResult;
  *aDelay = uint16_t(lDelay);
  *aWidth = uint16_t(lWidth);
  *aGranularity = uint8_t(lGranularity);
  *aPeriodic = lPeriodic;
  *aLevelTriggered = lMode == 1;  // high level; the other modes are edges or the low level
  // lMode == 1 mirrors the bool setter, so a generator set with true reads back as true; one set
  // with false has mode 0 and reads back as false.
  return QV_RESULT_OK;
}

// The GPIO look-up table.

inline QvResult QvDevice::SetGPIOLookUpTable(const QvString& aProgram) {
  // Passes the program text on as it is, with no check here, and saves only if the extension
  // accepted it. A refusal is copied from the extension into the device by Access.
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE, false, true, [&](QvDeviceExtension& aTable) {
        return aTable.SetParameter(gpio_look_up_table_parameter::LUT_PROGRAM, aProgram);
      });
}

// Sets the eight input selections of the look-up table and saves once at the end, so the device is
// not sent a partly changed set after a failed write. The program set by SetGPIOLookUpTable
// belongs to the same extension but is not written here.
inline QvResult QvDevice::SetGPIOConfiguration(uint8_t aLI0, uint8_t aLI1, uint8_t aLI2, uint8_t aLI3,
                                               uint8_t aLI4, uint8_t aLI5, uint8_t aLI6, uint8_t aLI7) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE, false, true, [&](QvDeviceExtension& aTable) {
        // The identifiers are computed as INPUT_0 plus 0 to 7, which relies on the eight inputs
        // being numbered consecutively; argument aLI5, for example, goes to INPUT_0 + 5.
        return qvdevice_inline::SetInOrder(
            aTable, qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0, aLI0),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 1, aLI1),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 2, aLI2),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 3, aLI3),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 4, aLI4),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 5, aLI5),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 6, aLI6),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 7, aLI7));
      });
}

// Loads the extension and reads back the eight selections in the order SetGPIOConfiguration writes
// them. The eight pointers are required, since each is written through. Because of the load,
// selections set in the extension but never saved are not what this call is meant to report.
inline QvResult QvDevice::GetGPIOConfiguration(uint8_t* aLI0, uint8_t* aLI1, uint8_t* aLI2, uint8_t* aLI3,
                                               uint8_t* aLI4, uint8_t* aLI5, uint8_t* aLI6, uint8_t* aLI7) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE, true, false, [&](QvDeviceExtension& aTable) {
        // The offsets must stay the same as in SetGPIOConfiguration, or a value written as one
        // input would come back as another.
        return qvdevice_inline::GetInOrder(
            aTable, qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0, aLI0),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 1, aLI1),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 2, aLI2),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 3, aLI3),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 4, aLI4),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 5, aLI5),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 6, aLI6),
            qvdevice_inline::P(gpio_look_up_table_parameter::INPUT_0 + 7, aLI7));
      });
}

// Debouncing.

inline bool QvDevice::SupportsDebouncing() const { return HasExtension(QV_DEVICE_EXTENSION_DEBOUNCING); }

// Writes the four debouncing values in input order and then saves them together. All four are
// replaced on success; to change a single input, read the others with GetDebouncing and pass them
// back.
inline QvResult QvDevice::SetDebouncing(uint16_t aInput0, uint16_t aInput1, uint16_t aInput2,
                                        uint16_t aInput3) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_DEBOUNCING, false, true, [&](QvDeviceExtension& aInputs) {
        // INPUT_0 plus 0 to 3 are the four inputs, so their identifiers have to stay consecutive.
        return qvdevice_inline::SetInOrder(aInputs,
                                           qvdevice_inline::P(debouncing_parameter::INPUT_0, aInput0),
                                           qvdevice_inline::P(debouncing_parameter::INPUT_0 + 1, aInput1),
                                           qvdevice_inline::P(debouncing_parameter::INPUT_0 + 2, aInput2),
                                           qvdevice_inline::P(debouncing_parameter::INPUT_0 + 3, aInput3));
      });
}

// Reads the four values after a load, through pointers that must be valid. If the load fails no
// output is written; if a read fails, the ones before it may already have been.
inline QvResult QvDevice::GetDebouncing(uint16_t* aInput0, uint16_t* aInput1, uint16_t* aInput2,
                                        uint16_t* aInput3) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_DEBOUNCING, true, false, [&](QvDeviceExtension& aInputs) {
        return qvdevice_inline::GetInOrder(aInputs,
                                           qvdevice_inline::P(debouncing_parameter::INPUT_0, aInput0),
                                           qvdevice_inline::P(debouncing_parameter::INPUT_0 + 1, aInput1),
                                           qvdevice_inline::P(debouncing_parameter::INPUT_0 + 2, aInput2),
                                           qvdevice_inline::P(debouncing_parameter::INPUT_0 + 3, aInput3));
      });
}

// The short form for callers interested in inputs 0 and 1. It is told apart from the full form by
// its number of arguments.
inline QvResult QvDevice::GetDebouncing(uint16_t* aInput0, uint16_t* aInput1) {
  // The full form writes through four pointers, so the two unwanted values need somewhere to go.
  // They are still read, which means a failure on input 2 or 3 also fails this call.
  uint16_t lInput2 = 0, lInput3 = 0;
  return GetDebouncing(aInput0, aInput1, &lInput2, &lInput3);
}

// The function select: parameters 0 to 7 are GPIO 0 to 7, 9 to 12 are CC1 to CC4.

inline bool QvDevice::SupportsGPIOFunctionSelect() const {
  return HasExtension(QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT);
}

// Takes sixteen values but writes twelve: the arguments for GPIO 8 to 11 are unnamed and ignored,
// since the extension has no parameters for them in this list. They stay in the signature so that
// the CC values keep their places as arguments 13 to 16.
inline QvResult QvDevice::SetGPIOFunction(uint8_t aGPIO0, uint8_t aGPIO1, uint8_t aGPIO2, uint8_t aGPIO3,
                                          uint8_t aGPIO4, uint8_t aGPIO5, uint8_t aGPIO6, uint8_t aGPIO7,
                                          uint8_t /*aGPIO8*/, uint8_t /*aGPIO9*/, uint8_t /*aGPIO10*/,
                                          uint8_t /*aGPIO11*/, uint8_t aCC1, uint8_t aCC2, uint8_t aCC3,
                                          uint8_t aCC4) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT, false, true, [&](QvDeviceExtension& aSelect) {
        // Two consecutive runs of identifiers are used: eight from GPIO_0 and four from CC_1. With
        // CC_1 at 9, aCC3 goes to 9 + 2 = 11. The CC values cannot simply continue from GPIO_0 +
        // 8, because 8 is not part of either run.
        return qvdevice_inline::SetInOrder(
            aSelect, qvdevice_inline::P(gpio_function_select_parameter::GPIO_0, aGPIO0),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 1, aGPIO1),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 2, aGPIO2),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 3, aGPIO3),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 4, aGPIO4),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 5, aGPIO5),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 6, aGPIO6),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 7, aGPIO7),
            qvdevice_inline::P(gpio_function_select_parameter::CC_1, aCC1),
            qvdevice_inline::P(gpio_function_select_parameter::CC_1 + 1, aCC2),
            qvdevice_inline::P(gpio_function_select_parameter::CC_1 + 2, aCC3),
            qvdevice_inline::P(gpio_function_select_parameter::CC_1 + 3, aCC4));
      });
}

// Reads the twelve parameters that exist and reports 0 for GPIO 8 to 11. The sixteen pointers must
// be valid, including the four for which there is nothing to read.
inline QvResult QvDevice::GetGPIOFunction(uint8_t* aGPIO0, uint8_t* aGPIO1, uint8_t* aGPIO2, uint8_t* aGPIO3,
                                          uint8_t* aGPIO4, uint8_t* aGPIO5, uint8_t* aGPIO6, uint8_t* aGPIO7,
                                          uint8_t* aGPIO8, uint8_t* aGPIO9, uint8_t* aGPIO10,
                                          uint8_t* aGPIO11, uint8_t* aCC1, uint8_t* aCC2, uint8_t* aCC3,
                                          uint8_t* aCC4) {
  // Tested here, ahead of the test in Access, so that a missing extension leaves the caller's
  // outputs untouched, the four zeroed ones included. Once past this point those four are 0 even
  // if the load or a read then fails.
  if (qvdevice_inline::Block(*this, QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT) == nullptr)
    return QV_RESULT_NOT_FOUND;
  *aGPIO8 = *aGPIO9 = *aGPIO10 = *aGPIO11 = 0;
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT, true, false, [&](QvDeviceExtension& aSelect) {
        // Uses the same two runs as SetGPIOFunction, so the values of one can be passed back to
        // the other.
        return qvdevice_inline::GetInOrder(
            aSelect, qvdevice_inline::P(gpio_function_select_parameter::GPIO_0, aGPIO0),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 1, aGPIO1),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 2, aGPIO2),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 3, aGPIO3),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 4, aGPIO4),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 5, aGPIO5),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 6, aGPIO6),
            qvdevice_inline::P(gpio_function_select_parameter::GPIO_0 + 7, aGPIO7),
            qvdevice_inline::P(gpio_function_select_parameter::CC_1, aCC1),
            qvdevice_inline::P(gpio_function_select_parameter::CC_1 + 1, aCC2),
            qvdevice_inline::P(gpio_function_select_parameter::CC_1 + 2, aCC3),
            qvdevice_inline::P(gpio_function_select_parameter::CC_1 + 3, aCC4));
      });
}

// The short form for GPIO 0 to 3, selected by its four arguments.
inline QvResult QvDevice::GetGPIOFunction(uint8_t* aGPIO0, uint8_t* aGPIO1, uint8_t* aGPIO2,
                                          uint8_t* aGPIO3) {
  // The full form needs sixteen pointers and four come from the caller, leaving 16 - 4 = 12 to
  // discard: entries 0 to 3 take GPIO 4 to 7, entries 4 to 7 take GPIO 8 to 11 and entries 8 to 11
  // take CC1 to CC4.
  uint8_t lRest[12] = {};
  return GetGPIOFunction(aGPIO0, aGPIO1, aGPIO2, aGPIO3, &lRest[0], &lRest[1], &lRest[2], &lRest[3],
                         &lRest[4], &lRest[5], &lRest[6], &lRest[7], &lRest[8], &lRest[9], &lRest[10],
                         &lRest[11]);
}

// Rescalers.

inline uint32_t QvDevice::GetRescalerCount() const {
  // Counts by type, so an answer of 3, say, covers extensions of the rescaler type and not one
  // particular block.
  return GetExtensionCountByType(QV_DEVICE_EXTENSION_RESCALER);
}

// The size is the largest divider that the rescaler at the base identifier accepts, taken from the
// range of its DIVIDER parameter. Other rescalers are not looked at.
inline uint32_t QvDevice::GetRescalerSize() const {
  // Uses HasExtension and not Block, so a device without a rescaler answers 0 without an error
  // being recorded. A range that cannot be read also gives 0.
  if (!HasExtension(QV_DEVICE_EXTENSION_RESCALER)) return 0;
  // GetParameterRange fills both ends; the lower one is read because the call requires it and is
  // then ignored.
  int64_t lMin = 0, lMax = 0;
  if (GetExtension(QV_DEVICE_EXTENSION_RESCALER)
          ->GetParameterRange(rescaler_parameter::DIVIDER, lMin, lMax) != QV_RESULT_OK)
    return 0;
  // The range comes as a signed 64-bit number and is narrowed to the 32 bits of the return type.
  return uint32_t(lMax);
}

// Writes the seven settings of one rescaler and saves them together. The divider argument has 16
// bits, whereas GetBestRescalerSettings returns 32, so a recommended divider above 65535 cannot be
// passed through here whole.
inline QvResult QvDevice::SetRescaler(uint16_t aIndex, uint8_t aGranularity, uint8_t aMultiplier,
                                      uint16_t aDivider, uint8_t aInput, bool aBackupEnabled,
                                      uint8_t aBackupInput, uint16_t aBackupWindow) {
  return qvdevice_inline::Access(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_RESCALER, aIndex), false,
                                 true, [&](QvDeviceExtension& aBlock) {
                                   // The divider is widened so that the 32-bit form of
                                   // SetParameter is chosen for it, matching the 32-bit local in
                                   // GetRescaler. The other values go in the types they arrive in.
                                   return qvdevice_inline::SetInOrder(
                                       aBlock,
                                       qvdevice_inline::P(rescaler_parameter::GRANULARITY, aGranularity),
                                       qvdevice_inline::P(rescaler_parameter::MULTIPLIER, aMultiplier),
                                       qvdevice_inline::P(rescaler_parameter::DIVIDER, uint32_t(aDivider)),
                                       qvdevice_inline::P(rescaler_parameter::INPUT_SELECTION, aInput),
                                       qvdevice_inline::P(rescaler_parameter::BACKUP_ENABLED, aBackupEnabled),
                                       qvdevice_inline::P(rescaler_parameter::BACKUP_INPUT, aBackupInput),
                                       qvdevice_inline::P(rescaler_parameter::BACKUP_WINDOW, aBackupWindow));
                                 });
}

// Loads one rescaler and reads its seven settings in two groups, with the divider narrowed between
// them.
inline QvResult QvDevice::GetRescaler(uint16_t aIndex, uint8_t* aGranularity, uint8_t* aMultiplier,
                                      uint16_t* aDivider, uint8_t* aInput, bool* aBackupEnabled,
                                      uint8_t* aBackupInput, uint16_t* aBackupWindow) {
  return qvdevice_inline::Access(
      *this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_RESCALER, aIndex), true, false,
      [&](QvDeviceExtension& aBlock) {
        // Read at full width first, because the caller's pointer is 16 bits wide.
        uint32_t lDivider = 0;
        QvResult lResult = qvdevice_inline::GetInOrder(
            aBlock, qvdevice_inline::P(rescaler_parameter::GRANULARITY, aGranularity),
            qvdevice_inline::P(rescaler_parameter::MULTIPLIER, aMultiplier),
            qvdevice_inline::P(rescaler_parameter::DIVIDER, &lDivider));
        // Stops before *aDivider is assigned, so a failed first group never stores the initial 0
        // there. Granularity and multiplier may have been written by then.
        if (lResult != QV_RESULT_OK) return lResult;
        *aDivider = uint16_t(lDivider);
        // The second group's code is the result of the whole work. If it fails, the first three
        // outputs are already set, so callers should use the outputs only when the call returns
        // OK.
        return qvdevice_inline::GetInOrder(
            aBlock, qvdevice_inline::P(rescaler_parameter::INPUT_SELECTION, aInput),
            qvdevice_inline::P(rescaler_parameter::BACKUP_ENABLED, aBackupEnabled),
            qvdevice_inline::P(rescaler_parameter::BACKUP_INPUT, aBackupInput),
            qvdevice_inline::P(rescaler_parameter::BACKUP_WINDOW, aBackupWindow));
      });
}

// Goes through ReadOwn, so nothing is loaded beforehand, and the details of a failed read stay in
// the rescaler extension and are not copied into the device.
inline QvResult QvDevice::GetRescalerInputFrequency(uint16_t aIndex, double* aFrequency) {
  QV_ASSERT(aFrequency != 0);
  return qvdevice_inline::ReadOwn(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_RESCALER, aIndex),
                                  rescaler_parameter::INPUT_FREQUENCY, *aFrequency);
}

// Asks the rescaler for settings that suit a target frequency. It neither loads nor saves: the
// target is written to the extension and the recommended values are read back from it. The
// rescaler's own settings are not changed here; the caller applies a recommendation with
// SetRescaler. The target itself stays in the extension after the call.
inline QvResult QvDevice::GetBestRescalerSettings(uint16_t aIndex, double aTargetFrequency,
                                                  uint8_t* aGranularity, uint8_t* aMultiplier,
                                                  uint32_t* aDivider) {
  return qvdevice_inline::Access(
      *this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_RESCALER, aIndex), false, false,
      [&](QvDeviceExtension& aBlock) {
        // The rescaler keeps its target in whole hertz: the nearest is written then.
        QvResult lResult = QvParameterRepository::IsFloatingPoint(
                               aBlock.GetParameterType(rescaler_parameter::TARGET_FREQUENCY))
                               ? aBlock.SetParameter(rescaler_parameter::TARGET_FREQUENCY, aTargetFrequency)
                               : aBlock.SetParameter(rescaler_parameter::TARGET_FREQUENCY,
                                                     int64_t(std::llround(aTargetFrequency)));
        // Without this return, a refused target would be followed by reading recommendations that
        // do not belong to it. When the parameter is an integer, std::llround has rounded halves
        // away from zero, so 1499.5 is written as 1500.
        if (lResult != QV_RESULT_OK) return lResult;
        // Must come after the target is written, since these values are the answer to it.
        return qvdevice_inline::GetInOrder(
            aBlock, qvdevice_inline::P(rescaler_parameter::RECOMMENDED_GRANULARITY, aGranularity),
            qvdevice_inline::P(rescaler_parameter::RECOMMENDED_MULTIPLIER, aMultiplier),
            qvdevice_inline::P(rescaler_parameter::RECOMMENDED_DIVIDER, aDivider));
      });
}

// Delayers.

inline uint32_t QvDevice::GetDelayerCount() const {
  return GetExtensionCountByType(QV_DEVICE_EXTENSION_DELAYER);
}

// Writes the three settings of one delayer and saves them if the three were accepted. As with the
// other indexed blocks, aIndex is added to the base identifier, and an absent block gives
// QV_RESULT_NOT_FOUND.
inline QvResult QvDevice::SetDelayer(uint16_t aIndex, uint16_t aDelay, uint8_t aReference, uint8_t aInput) {
  return qvdevice_inline::Access(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_DELAYER, aIndex), false,
                                 true, [&](QvDeviceExtension& aBlock) {
                                   return qvdevice_inline::SetInOrder(
                                       aBlock, qvdevice_inline::P(delayer_parameter::DELAY, aDelay),
                                       qvdevice_inline::P(delayer_parameter::REFERENCE, aReference),
                                       qvdevice_inline::P(delayer_parameter::INPUT, aInput));
                                 });
}

// The counterpart of SetDelayer: it loads first and reads the same three parameters in the same
// order.
inline QvResult QvDevice::GetDelayer(uint16_t aIndex, uint16_t* aDelay, uint8_t* aReference,
                                     uint8_t* aInput) {
  // Checked up front because the reads write straight to the caller's variables, with no locals in
  // between.
  QV_ASSERT(aDelay != 0 && aReference != 0 && aInput != 0);
  return qvdevice_inline::Access(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_DELAYER, aIndex), true,
                                 false, [&](QvDeviceExtension& aBlock) {
                                   return qvdevice_inline::GetInOrder(
                                       aBlock, qvdevice_inline::P(delayer_parameter::DELAY, aDelay),
                                       qvdevice_inline::P(delayer_parameter::REFERENCE, aReference),
                                       qvdevice_inline::P(delayer_parameter::INPUT, aInput));
                                 });
}

// Counters.

inline uint32_t QvDevice::GetCounterCount() const {
  return GetExtensionCountByType(QV_DEVICE_EXTENSION_COUNTER);
}

// Sets which events drive one counter, then saves. The compare value is not part of this list; it
// is set separately by SetCounterCompareValue and is not among the values written here.
inline QvResult QvDevice::SetCounter(uint16_t aIndex, uint8_t aUpEvent, uint8_t aDownEvent,
                                     uint8_t aClearEvent, uint8_t aInput) {
  return qvdevice_inline::Access(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_COUNTER, aIndex), false,
                                 true, [&](QvDeviceExtension& aBlock) {
                                   return qvdevice_inline::SetInOrder(
                                       aBlock, qvdevice_inline::P(counter_parameter::UP_EVENT, aUpEvent),
                                       qvdevice_inline::P(counter_parameter::DOWN_EVENT, aDownEvent),
                                       qvdevice_inline::P(counter_parameter::CLEAR_EVENT, aClearEvent),
                                       qvdevice_inline::P(counter_parameter::INPUT, aInput));
                                 });
}

// Loads the counter's settings and reads the four that SetCounter writes. The compare value and
// the current count have their own readers below, which do not load.
inline QvResult QvDevice::GetCounter(uint16_t aIndex, uint8_t* aUpEvent, uint8_t* aDownEvent,
                                     uint8_t* aClearEvent, uint8_t* aInput) {
  return qvdevice_inline::Access(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_COUNTER, aIndex), true,
                                 false, [&](QvDeviceExtension& aBlock) {
                                   return qvdevice_inline::GetInOrder(
                                       aBlock, qvdevice_inline::P(counter_parameter::UP_EVENT, aUpEvent),
                                       qvdevice_inline::P(counter_parameter::DOWN_EVENT, aDownEvent),
                                       qvdevice_inline::P(counter_parameter::CLEAR_EVENT, aClearEvent),
                                       qvdevice_inline::P(counter_parameter::INPUT, aInput));
                                 });
}

// Writes the one parameter without going through Access. There is no explicit save, and if
// SetParameter refuses the value the details remain in the counter extension, in the same way as
// for the reads made by ReadOwn.
inline QvResult QvDevice::SetCounterCompareValue(uint16_t aIndex, uint32_t aValue) {
  QvDeviceExtension* lBlock =
      qvdevice_inline::Block(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_COUNTER, aIndex));
  if (lBlock == nullptr) return QV_RESULT_NOT_FOUND;
  return lBlock->SetParameter(counter_parameter::COMPARE_VALUE, aValue);
}

// The pointer is turned into a reference for ReadOwn, so it has to be checked before that call.
inline QvResult QvDevice::GetCounterCompareValue(uint16_t aIndex, uint32_t* aValue) {
  QV_ASSERT(aValue != 0);
  return qvdevice_inline::ReadOwn(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_COUNTER, aIndex),
                                  counter_parameter::COMPARE_VALUE, *aValue);
}

// Reads the count by its own parameter, without loading the counter's settings first, so polling
// it does not refresh or overwrite the settings held in the extension.
inline QvResult QvDevice::GetCurrentCounterValue(uint16_t aIndex, uint32_t* aValue) {
  QV_ASSERT(aValue != 0);
  return qvdevice_inline::ReadOwn(*this, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_COUNTER, aIndex),
                                  counter_parameter::CURRENT_VALUE, *aValue);
}

// The time-stamp counter: 0 to 5 its settings, 7 the one-shot broadcast request, 8 the set value, 9 the
// current count.

inline bool QvDevice::SupportsTimestampCounter() const { return HasExtension(QV_DEVICE_EXTENSION_TIMESTAMP); }

// Writes the six settings and then the broadcast request, and saves after the last of them. The
// request comes last so that it is not made when one of the settings was refused.
inline QvResult QvDevice::SetTimestampCounter(uint8_t aGranularity, uint8_t aSetMode, uint8_t aSetInput,
                                              uint8_t aClearMode, uint8_t aClearInput, uint8_t aCounterSelect,
                                              bool aBroadcast) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_TIMESTAMP, false, true, [&](QvDeviceExtension& aStamp) {
        return qvdevice_inline::SetInOrder(
            aStamp, qvdevice_inline::P(timestamp_parameter::GRANULARITY, aGranularity),
            qvdevice_inline::P(timestamp_parameter::SET_MODE, aSetMode),
            qvdevice_inline::P(timestamp_parameter::SET_INPUT, aSetInput),
            qvdevice_inline::P(timestamp_parameter::CLEAR_MODE, aClearMode),
            qvdevice_inline::P(timestamp_parameter::CLEAR_INPUT, aClearInput),
            qvdevice_inline::P(timestamp_parameter::COUNTER_SELECT, aCounterSelect),
            qvdevice_inline::P(timestamp_parameter::BROADCAST, aBroadcast));
      });
}

// Reads back six values where the setter takes seven: the broadcast is a request and not a
// setting, so there is no state of it to report.
inline QvResult QvDevice::GetTimestampCounter(uint8_t* aGranularity, uint8_t* aSetMode, uint8_t* aSetInput,
                                              uint8_t* aClearMode, uint8_t* aClearInput,
                                              uint8_t* aCounterSelect) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_TIMESTAMP, true, false, [&](QvDeviceExtension& aStamp) {
        return qvdevice_inline::GetInOrder(
            aStamp, qvdevice_inline::P(timestamp_parameter::GRANULARITY, aGranularity),
            qvdevice_inline::P(timestamp_parameter::SET_MODE, aSetMode),
            qvdevice_inline::P(timestamp_parameter::SET_INPUT, aSetInput),
            qvdevice_inline::P(timestamp_parameter::CLEAR_MODE, aClearMode),
            qvdevice_inline::P(timestamp_parameter::CLEAR_INPUT, aClearInput),
            qvdevice_inline::P(timestamp_parameter::COUNTER_SELECT, aCounterSelect));
      });
}

// Passes false for both load and save: the two writes are the whole operation. Access is still
// used, so that a failure is copied into the device, unlike in the two readers below.
inline QvResult QvDevice::SetTimestampCounterSetValue(uint32_t aValue, bool aBroadcast) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_TIMESTAMP, false, false, [&](QvDeviceExtension& aStamp) {
        // Broadcast goes first so that the choice is already in place when the value is written.
        // In the opposite order the value would be written under whatever choice was made before.
        return qvdevice_inline::SetInOrder(aStamp,
                                           qvdevice_inline::P(timestamp_parameter::BROADCAST, aBroadcast),
                                           qvdevice_inline::P(timestamp_parameter::SET_VALUE, aValue));
      });
}

// Reports the set value, not the running count, which is read by GetTimestampCounterCurrentValue.
// The two differ only in the parameter they ask for.
inline QvResult QvDevice::GetTimestampCounterSetValue(uint32_t* aValue) {
  QV_ASSERT(aValue != 0);
  return qvdevice_inline::ReadOwn(*this, QV_DEVICE_EXTENSION_TIMESTAMP, timestamp_parameter::SET_VALUE,
                                  *aValue);
}

// No load is made, so the six settings held by the extension stay as they are while the count is
// read.
inline QvResult QvDevice::GetTimestampCounterCurrentValue(uint32_t* aValue) {
  QV_ASSERT(aValue != 0);
  return qvdevice_inline::ReadOwn(*this, QV_DEVICE_EXTENSION_TIMESTAMP, timestamp_parameter::CURRENT_VALUE,
                                  *aValue);
}

// Time-stamp triggers: 0 and 1 the queue's full and empty flags, 2 to 4 the next trigger, 5 its arming.

inline bool QvDevice::SupportsTimestampTriggers() const {
  return HasExtension(QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS);
}

// The result code has no way out through a bool, so a missing extension or a failed read normally
// shows as false. An answer of false therefore means that the queue was not reported full, and
// SetTimestampTrigger's own result is what tells whether a trigger was accepted.
inline bool QvDevice::IsTimestampTriggerFIFOFull() {
  bool lFull = false;
  qvdevice_inline::ReadOwn(*this, QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS,
                           timestamp_triggers_parameter::FIFO_FULL, lFull);
  return lFull;
}

// Follows the same rule as the full flag: lEmpty starts as false, so a device without the
// extension is not reported as having an empty queue. A loop that waits for true should also check
// SupportsTimestampTriggers, or it would not end on such a device.
inline bool QvDevice::IsTimestampTriggerFIFOEmpty() {
  bool lEmpty = false;
  qvdevice_inline::ReadOwn(*this, QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS,
                           timestamp_triggers_parameter::FIFO_EMPTY, lEmpty);
  return lEmpty;
}

// Describes the next trigger and then arms it. There is no separate save, because the arming write
// is what completes the operation.
inline QvResult QvDevice::SetTimestampTrigger(uint16_t aMask, uint8_t aCounter, uint32_t aTime) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS, false, false, [&](QvDeviceExtension& aTriggers) {
        // TRIGGER_ARM has to stay last. SetInOrder stops at the first failure, so a refused mask,
        // counter or time leaves the trigger unarmed; armed earlier, it would go out with values
        // from a previous call.
        return qvdevice_inline::SetInOrder(
            aTriggers, qvdevice_inline::P(timestamp_triggers_parameter::TRIGGER_MASK, aMask),
            qvdevice_inline::P(timestamp_triggers_parameter::COUNTER_SELECT, aCounter),
            qvdevice_inline::P(timestamp_triggers_parameter::TRIGGER_TIME, aTime),
            qvdevice_inline::P(timestamp_triggers_parameter::TRIGGER_ARM, true));
      });
}

// Uses the ordinary path with mask 0, counter 0 and time 0, and so it also ends with the arming
// write. Errors come back as they do from SetTimestampTrigger.
inline QvResult QvDevice::ClearTimestampTriggers() { return SetTimestampTrigger(0, 0, 0); }

// GPIO control bits: 0 and 1 the set and clear masks, 2 broadcast, 3 the write itself, 4 and 5 the
// control bits and inputs read back (each read asks the device).

inline QvResult QvDevice::ReadGPIO(uint16_t* aControlBits, uint16_t* aInputs) {
  // Checked before the reads, which write directly through both pointers.
  QV_ASSERT(aControlBits != 0);
  QV_ASSERT(aInputs != 0);
  // No load is asked for, since the parameters fetch current values themselves. They are two
  // separate reads, so the control bits and the inputs can stem from slightly different moments,
  // and the first may be written even if the second fails.
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_GPIO_CONTROL_BITS, false, false, [&](QvDeviceExtension& aBits) {
        return qvdevice_inline::GetInOrder(
            aBits, qvdevice_inline::P(gpio_control_bits_parameter::CURRENT_CONTROL_BITS, aControlBits),
            qvdevice_inline::P(gpio_control_bits_parameter::CURRENT_INPUTS, aInputs));
      });
}

// Stores both masks and the broadcast choice, then triggers the write. Bits in neither mask are
// not named in the request: with aSetBits 0x0001 and aClearBits 0x0004, bit 0 is asked to be set
// and bit 2 to be cleared.
inline QvResult QvDevice::WriteGPIO(uint16_t aSetBits, uint16_t aClearBits, bool aBroadcast) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_GPIO_CONTROL_BITS, false, false, [&](QvDeviceExtension& aBits) {
        // WRITE_CURRENT_VALUES must stay last, as it acts on the values stored by the three writes
        // before it. A failure in any of those three ends the list, so no write is made with a mix
        // of new and old masks.
        return qvdevice_inline::SetInOrder(
            aBits, qvdevice_inline::P(gpio_control_bits_parameter::SET_BITS, uint32_t(aSetBits)),
            qvdevice_inline::P(gpio_control_bits_parameter::CLEAR_BITS, uint32_t(aClearBits)),
            qvdevice_inline::P(gpio_control_bits_parameter::BROADCAST, aBroadcast),
            qvdevice_inline::P(gpio_control_bits_parameter::WRITE_CURRENT_VALUES, int32_t(0)));
      });
}

// GPIO interrupts: parameter k is bit k of the mask.

inline bool QvDevice::CanEnableGPIOInterrupts() const {
  return HasExtension(QV_DEVICE_EXTENSION_GPIO_INTERRUPTS);
}

// The mask describes the complete state and not a change: a 0 bit switches its interrupt off. Bits
// above bit 3 have no parameter here and are ignored.
inline QvResult QvDevice::SetGPIOInterrupts(uint16_t aMask) {
  // Tested before Access so that a device without this extension reports QV_RESULT_NOT_SUPPORTED;
  // the lookup inside Access would report QV_RESULT_NOT_FOUND.
  if (!HasExtension(QV_DEVICE_EXTENSION_GPIO_INTERRUPTS))
    return QV_FAIL(this, "Not supported", QV_RESULT_NOT_SUPPORTED);
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_GPIO_INTERRUPTS, false, true, [&](QvDeviceExtension& aInterrupts) {
        // Each bit is tested and written as a bool. A mask of 5 has bits 0 and 2 set, since 1 + 4
        // = 5, so Q15 and Q7 are enabled while Q3 and Q10 are disabled.
        return qvdevice_inline::SetInOrder(
            aInterrupts, qvdevice_inline::P(gpio_interrupts_parameter::Q15_ENABLED, (aMask & 1) != 0),
            qvdevice_inline::P(gpio_interrupts_parameter::Q3_ENABLED, (aMask & 2) != 0),
            qvdevice_inline::P(gpio_interrupts_parameter::Q7_ENABLED, (aMask & 4) != 0),
            qvdevice_inline::P(gpio_interrupts_parameter::Q10_ENABLED, (aMask & 8) != 0));
      });
}

// Loads the four flags and packs them into a mask with the same bit order as SetGPIOInterrupts, so
// a mask read here can be changed and written back.
inline QvResult QvDevice::GetGPIOInterrupts(uint16_t* aMask) {
  QV_ASSERT(aMask != 0);
  if (!HasExtension(QV_DEVICE_EXTENSION_GPIO_INTERRUPTS))
    return QV_FAIL(this, "Not supported", QV_RESULT_NOT_SUPPORTED);
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_GPIO_INTERRUPTS, true, false, [&](QvDeviceExtension& aInterrupts) {
        // Collected in a local and stored once after the loop, so the caller's mask stays as it
        // was if the load fails.
        uint16_t lMask = 0;
        // Counts identifiers up from Q15_ENABLED, which requires the four to be consecutive in the
        // order Q15, Q3, Q7, Q10. The shift binds tighter than the or: with Q3 and Q10 enabled the
        // mask grows from 0 to 2 at k = 1 and to 2 | 8 = 10 at k = 3.
        for (uint32_t k = 0; k < 4; ++k)
          if (aInterrupts.GetParameterBool(gpio_interrupts_parameter::Q15_ENABLED + k))
            lMask = uint16_t(lMask | 1u << k);
        *aMask = lMask;
        return QV_RESULT_OK;
      });
}

// Flow control.

inline QvResult QvDevice::GetInterPacketDelay(uint16_t* aDelay) {
  QV_ASSERT(aDelay != 0);
  // Returns before the reference to *aDelay is formed and before the extension is looked up, so on
  // this path nothing is recorded in the device.
  if (aDelay == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // Access is used without load or save, for its lookup and for copying a failure into the device.
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_FLOW_CONTROL, false, false, [&](QvDeviceExtension& aFlow) {
        return aFlow.GetParameter(flow_control_parameter::INTER_PACKET_DELAY, *aDelay);
      });
}

// As in the getter, the single parameter access is the whole operation and no separate save
// follows it.
inline QvResult QvDevice::SetInterPacketDelay(uint16_t aDelay) {
  return qvdevice_inline::Access(
      *this, QV_DEVICE_EXTENSION_FLOW_CONTROL, false, false, [&](QvDeviceExtension& aFlow) {
        return aFlow.SetParameter(flow_control_parameter::INTER_PACKET_DELAY, aDelay);
      });
}

// The device's own parameters: 6 Answer Timeout, 7 First Packet Timeout, 8 Packet Timeout, 9 Request
// Timeout, 10 Command Retry Count, 11 Packet Size, 26 Channel Count, 27 Data Generator.

inline QvResult QvDevice::GetPacketSize(uint32_t* aVal) const {
  // A null pointer is recorded in the device as well as returned, so the message can be fetched
  // afterwards.
  if (aVal == nullptr) return QV_FAIL(this, "aVal can not be NULL!", QV_RESULT_INVALID_ARGUMENT);
  *aVal = GetPacketSize();
  // The plain form called above returns a bare value without a code, so once the pointer is
  // accepted the result is OK.
  return QV_RESULT_OK;
}

// This and the next getters read the device's own parameters, so no extension is needed and Access
// plays no part. They return the value alone, converted to unsigned 32 bits; a caller who needs a
// result code has to use GetParameter.
inline uint32_t QvDevice::GetPacketSize() const { return GetParameterInt(device_parameter::PACKET_SIZE); }
inline uint32_t QvDevice::GetAnswerTimeOut() const {
  return GetParameterInt(device_parameter::ANSWER_TIMEOUT);
}
inline uint32_t QvDevice::GetFirstPacketTimeOut() const {
  return GetParameterInt(device_parameter::FIRST_PACKET_TIMEOUT);
}
inline uint32_t QvDevice::GetPacketTimeOut() const {
  return GetParameterInt(device_parameter::PACKET_TIMEOUT);
}
inline uint32_t QvDevice::GetRequestTimeOut() const {
  return GetParameterInt(device_parameter::REQUEST_TIMEOUT);
}
inline uint32_t QvDevice::GetCommandRetryCount() const {
  return GetParameterInt(device_parameter::COMMAND_RETRY_COUNT);
}

// The setters in this group pass the value on unchanged and return the result of SetParameter, so
// refusing a value is left to the parameter itself. Since the parameters belong to the device,
// there is no extension to save and no error to copy across.
inline QvResult QvDevice::SetPacketSize(uint32_t aValue) {
  return SetParameter(device_parameter::PACKET_SIZE, aValue);
}
inline QvResult QvDevice::SetAnswerTimeOut(uint32_t aValue) {
  return SetParameter(device_parameter::ANSWER_TIMEOUT, aValue);
}
inline QvResult QvDevice::SetFirstPacketTimeOut(uint32_t aValue) {
  return SetParameter(device_parameter::FIRST_PACKET_TIMEOUT, aValue);
}
inline QvResult QvDevice::SetPacketTimeOut(uint32_t aValue) {
  return SetParameter(device_parameter::PACKET_TIMEOUT, aValue);
}
inline QvResult QvDevice::SetCommandRetryCount(uint32_t aValue) {
  return SetParameter(device_parameter::COMMAND_RETRY_COUNT, aValue);
}

// Reads the flag straight into the caller's variable and, unlike the number getters above, reports
// whether the read succeeded.
inline QvResult QvDevice::GetDataGenEnable(bool* aVal) const {
  if (aVal == nullptr) return QV_FAIL(this, "aVal can not be NULL!", QV_RESULT_INVALID_ARGUMENT);
  // On failure the result is taken from the device's own error record; the null argument means
  // that no further details are asked for.
  if (GetParameter(device_parameter::DATA_GENERATOR, *aVal) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  return QV_RESULT_OK;
}

// Writes the same parameter that GetDataGenEnable reads, and hands back SetParameter's result
// directly.
inline QvResult QvDevice::SetDataGenEnable(bool aValue) {
  return SetParameter(device_parameter::DATA_GENERATOR, aValue);
}

// The parameter is read as an integer and narrowed to the 16 bits this member returns. As with the
// other plain getters, no result code is returned.
inline uint16_t QvDevice::GetChannelCount() const {
  return uint16_t(GetParameterInt(device_parameter::CHANNEL_COUNT));
}
