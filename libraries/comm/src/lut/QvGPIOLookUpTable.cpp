// QvGPIOLookUpTable: the input selections and the compiled program, their register words both ways,
// and the enumerations named from "gpio.xml".
#include "QvGPIOLookUpTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DeviceParameterIDs.h"
#include "GPIOSignalNames.h"
#include "QvDevice.h"
#include "QvPulseGeneratorParser.h"
#include "QvXMLDocument.h"

namespace dp = device_parameter;

namespace {

uint8_t DeviceByte(QvDevice& aDevice, uint32_t aID) { return uint8_t(aDevice.GetParameterInt(aID) & 0xFF); }

QvString InputName(const char* aFormat, uint32_t aInput) {
  char lName[32];
  std::snprintf(lName, sizeof(lName), aFormat, aInput);
  return QvString(lName);
}

}  // namespace

QvGPIOLookUpTable::QvGPIOLookUpTable(QvDevice& aDevice)
    : QvDeviceExtension(aDevice, "GPIO Look-Up Table", ID, ID), mLookUpTable{}, mLocked(false) {
  const GPIOIdentity lIdentity{.mModuleID = DeviceByte(aDevice, dp::MODULE_ID),
                               .mSubModuleID = DeviceByte(aDevice, dp::SUB_MODULE_ID),
                               .mVersionMajor = DeviceByte(aDevice, dp::VERSION_MAJOR),
                               .mVersionMinor = DeviceByte(aDevice, dp::VERSION_MINOR)};
  // Read afresh for every table: the file may differ between devices of one process. A file that cannot
  // be read, or whose labels have no "default", names no source at all: the names an earlier table read
  // may be another device's, so none are kept between tables.
  const GPIOLabels lLabels = LoadSignalNames(GPIOSignalNamesPath(), lIdentity);
  for (uint32_t i = 0; i < INPUT_COUNT; ++i) {
    AddParameter(InputName("Input %u Configuration", i), QV_PARAMETER_ENUM, int64_t(0), int64_t(0),
                 INPUT_0 + i, int64_t(0));
    // The k-th label that is not empty gets the value k: the repository refuses empty texts.
    for (const QvString& lLabel : lLabels[i])
      if (!lLabel.empty()) AddEnumParameterValue(INPUT_0 + i, lLabel);
  }
  AddParameter("LUT Program", QV_PARAMETER_STRING, LUT_PROGRAM, QvString(""));
  SetAttributes(LUT_PROGRAM, QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_MULTILINE);
  PostContruct();
}

QvGPIOLookUpTable::~QvGPIOLookUpTable() {}

QvResult QvGPIOLookUpTable::LoadFromDevice() {
  QvDevice& lDevice = GetDevice();
  uint32_t lWord = 0;
  // An unreadable word, or a source beyond an input's enumeration, leaves that input as it is.
  if (lDevice.ReadRegisters(REGISTER_INPUT_CONFIGURATION, &lWord, 1, 0) == QV_RESULT_OK) {
    for (uint32_t i = 0; i < INPUT_COUNT; ++i) SetParameter(INPUT_0 + i, GpioInputSource(lWord, i));
  }
  const bool lReadable = DeviceByte(lDevice, dp::VERSION_MAJOR) >= READABLE_TABLE_MAJOR;
  if (lReadable) {
    for (uint32_t lIndex = 0; lIndex < ENTRY_COUNT; ++lIndex) {
      uint32_t lEntry = LUT_ACCESS_LAST | LutAccessWord(lIndex, 0);
      if (lDevice.WriteRegisters(REGISTER_TABLE_ACCESS, &lEntry, 1, 0) != QV_RESULT_OK ||
          lDevice.ReadRegisters(REGISTER_TABLE_ACCESS, &lEntry, 1, 0) != QV_RESULT_OK) {
        return DeviceFailure();
      }
      mLookUpTable[lIndex] = LutAccessEntry(lEntry);
    }
  }
  // Only an empty table can be told as a program; any other stays the device's own. Setting the text
  // compiles it, which replaces the entries just read.
  const bool lEmpty = lReadable && std::all_of(mLookUpTable, mLookUpTable + ENTRY_COUNT,
                                               [](uint32_t aEntry) { return aEntry == 0; });
  SetParameter(LUT_PROGRAM, lEmpty ? QvString("") : QvPulseGeneratorParser::LOCKED);
  return QV_RESULT_OK;
}

QvResult QvGPIOLookUpTable::SaveToDevice() {
  if (IsSlave()) {
    return QV_FAIL(this, "Cannot set GPIO Look Up table in multicast slave mode!", QV_RESULT_STATE_ERROR);
  }
  uint32_t lInputs = 0;
  for (uint32_t i = 0; i < INPUT_COUNT; ++i) {
    uint8_t lSource = 0;
    GetParameter(INPUT_0 + i, lSource);
    lInputs |= GpioInputField(i, lSource);
  }
  std::vector<uint32_t> lAddresses = {REGISTER_INPUT_CONFIGURATION};
  std::vector<uint32_t> lValues = {lInputs};
  // A locked table is the device's own: only the inputs are written.
  for (uint32_t lIndex = 0; !mLocked && lIndex < ENTRY_COUNT; ++lIndex) {
    lAddresses.push_back(REGISTER_TABLE_ACCESS);
    lValues.push_back(LUT_ACCESS_WRITE | (lIndex + 1 == ENTRY_COUNT ? LUT_ACCESS_LAST : 0) |
                      LutAccessWord(lIndex, mLookUpTable[lIndex]));
  }
  if (GetDevice().WriteRegisters(lAddresses.data(), lValues.data(), uint16_t(lAddresses.size()), 0) !=
      QV_RESULT_OK) {
    return DeviceFailure();
  }
  return QV_RESULT_OK;
}

QvResult QvGPIOLookUpTable::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName,
                                           bool aTestOnly, const QvString& aValueS, int64_t aValueI,
                                           double aValueD) {
  // While disconnected any text is kept as it is; the next set while connected compiles.
  if (aID == LUT_PROGRAM && GetDevice().IsConnected()) {
    QvPulseGeneratorParser lParser;
    if (lParser.Parse(aValueS.c_str()) != QV_RESULT_OK) {
      return QV_FAIL(this, "Error parsing GPIO Look-up table program", QV_RESULT_INVALID_ARGUMENT);
    }
    if (!aTestOnly) {
      std::memcpy(mLookUpTable, lParser.GetSignalMap(), sizeof(mLookUpTable));
      mLocked = lParser.IsLocked();
    }
  }
  return QvDeviceExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

QvResult QvGPIOLookUpTable::LoadFromXML_214(QvXMLDocument& aDocument) {
  if (aDocument.GotoElement("GPIO") != QV_RESULT_OK) return SetErrorInfo(aDocument);
  QvString lProgram;
  unsigned char lInputs[INPUT_COUNT] = {};
  QvResult lResult = aDocument.GetValue(QvString("look_up_table"), lProgram);
  for (uint32_t i = 0; i < INPUT_COUNT && lResult == QV_RESULT_OK; ++i)
    lResult = aDocument.GetValue(InputName("input%u", i), lInputs[i]);
  // Nothing is set unless every value is there.
  if (lResult != QV_RESULT_OK) {
    SetErrorInfo(aDocument);
    aDocument.GotoParentElement();
    return lResult;
  }
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
  for (uint32_t i = 0; i < INPUT_COUNT; ++i)
    if (SetParameter(INPUT_0 + i, uint32_t(lInputs[i])) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  if (SetParameter(LUT_PROGRAM, lProgram) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  return QV_RESULT_OK;
}
