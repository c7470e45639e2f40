// The GPIO control bits extension: its parameters, and the hooks that turn sets and reads of some of
// them into accesses of register 100.
#include "QvGPIOControlBits.h"

#include <cstdio>

#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvDeviceDialogs.h"

namespace {

constexpr uint32_t kHiddenAdvanced = QV_PARAMETER_ATTRIBUTE_HIDDEN | QV_PARAMETER_ATTRIBUTE_ADVANCED;
// The current values and inputs: refreshed from the device, never set from outside.
constexpr uint32_t kReading =
    kHiddenAdvanced | QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE;

bool Bit(uint32_t aValue, uint32_t aBit) { return (aValue >> aBit & 1) != 0; }

}  // namespace

QvGPIOControlBits::QvGPIOControlBits(QvDevice& aDevice)
    : QvDeviceExtension(aDevice, "GPIO Control Bits", ID, ID) {
  struct Declaration {
    const char* mName;
    uint32_t mID;
    bool mMask;  // a 16-bit integer, else a boolean
    uint32_t mAttributes;
  };
  static const Declaration kParameters[] = {
      {"Set Bits", SET_BITS, true, kHiddenAdvanced},
      {"Clear Bits", CLEAR_BITS, true, kHiddenAdvanced},
      {"Broadcast", BROADCAST, false, kHiddenAdvanced},
      {"Write current values", WRITE_CURRENT_VALUES, false, kHiddenAdvanced},
      {"Current Control Bits Value", CURRENT_CONTROL_BITS, true, kReading},
      {"Current GPIO Inputs Value", CURRENT_INPUTS, true, kReading},
  };
  for (const Declaration& lParameter : kParameters) {
    AddParameter(lParameter.mName, lParameter.mMask ? QV_PARAMETER_INTEGER : QV_PARAMETER_BOOL, int64_t(0),
                 int64_t(lParameter.mMask ? 0xFFFF : 1), lParameter.mID, int64_t(0));
    SetAttributes(lParameter.mID, lParameter.mAttributes);
  }
  const struct {
    const char* mFormat;
    uint32_t mFirstID;
    uint32_t mAttributes;
  } kBits[] = {
      {"Control Bit %u", CONTROL_BIT_0, kHiddenAdvanced},
      {"Current Control Bit %u Value", CURRENT_CONTROL_BIT_0, kReading},
      {"Input %u Value", INPUT_0, kReading},
  };
  for (const auto& lGroup : kBits) {
    for (uint32_t n = 0; n < BIT_PARAMETERS; ++n) {
      char lName[64];
      snprintf(lName, sizeof(lName), lGroup.mFormat, n);
      AddParameter(lName, QV_PARAMETER_BOOL, int64_t(0), int64_t(1), lGroup.mFirstID + n, int64_t(0));
      SetAttributes(lGroup.mFirstID + n, lGroup.mAttributes);
    }
  }
  // One read fills every current value and input; a device that does not answer leaves them 0.
  uint32_t lIgnored = 0;
  GetParameter(uint32_t(CURRENT_CONTROL_BITS), lIgnored);
  PostContruct();
}

QvGPIOControlBits::~QvGPIOControlBits() {}

QvResult QvGPIOControlBits::LoadFromDevice() { return QV_RESULT_OK; }

QvResult QvGPIOControlBits::SaveToDevice() { return QV_RESULT_OK; }

QvResult QvGPIOControlBits::AddPropertyPage(void* aSheet) {
  if (GetDevice().IsMulticastSlave()) return QV_RESULT_OK;
  if (aSheet == nullptr) return QV_FAIL(this, "No property sheet", QV_RESULT_INVALID_ARGUMENT);
  QvDeviceDialogProvider* lProvider = QvGetDeviceDialogProvider(&GetDevice());
  if (lProvider == nullptr) return SetErrorInfo(GetDevice());
  return lProvider->AddGPIOControlPage(*this, aSheet);
}

QvResult QvGPIOControlBits::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  if (aID != CURRENT_CONTROL_BITS && aID != CURRENT_INPUTS && aID != CURRENT_CONTROL_BIT_0) {
    return QvDeviceExtension::OnParameterGet(aIndex, aID, aName);
  }
  uint32_t lValue = 0;
  if (GetDevice().ReadRegisters(REGISTER_GPIO_CONTROL, &lValue, 1, 0) != QV_RESULT_OK) {
    return SetErrorInfo(GetDevice());
  }
  // The other bit values keep this reading until the next read of these three.
  StoreReading(CURRENT_CONTROL_BITS, lValue >> 16);
  for (uint32_t n = 0; n < BIT_PARAMETERS; ++n) StoreReading(CURRENT_CONTROL_BIT_0 + n, Bit(lValue, 16 + n));
  StoreReading(CURRENT_INPUTS, lValue & 0xFFFF);
  for (uint32_t n = 0; n < BIT_PARAMETERS; ++n) StoreReading(INPUT_0 + n, Bit(lValue, n));
  return QV_RESULT_OK;
}

QvResult QvGPIOControlBits::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName,
                                           bool aTestOnly, const QvString& aValueS, int64_t aValueI,
                                           double aValueD) {
  const bool lWrites = aID == WRITE_CURRENT_VALUES || aID == CONTROL_BIT_0 + 3;
  // A multicast slave only keeps the values: the master owns the device's outputs.
  if (!lWrites || GetDevice().IsMulticastSlave()) {
    return QvDeviceExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  }
  // Stored from inside the hook: the repository runs no hook for these.
  uint32_t lSet = GetParameterInt(SET_BITS) & 0xFFFF;
  uint32_t lClear = GetParameterInt(CLEAR_BITS) & 0xFFFF;
  const bool lBroadcast = GetParameterBool(BROADCAST);
  if (aID == WRITE_CURRENT_VALUES) {
    // A bit in both masks ends cleared, as the device clears after it sets.
    for (uint32_t n = 0; n < BIT_PARAMETERS; ++n) {
      if (Bit(lSet, n)) SetParameter(CONTROL_BIT_0 + n, true);
      if (Bit(lClear, n)) SetParameter(CONTROL_BIT_0 + n, false);
    }
  } else {
    // Control bit 3 writes all four: callers set bits 0 to 2 first.
    for (uint32_t n = 0; n < BIT_PARAMETERS; ++n) {
      const bool lOn = n == 3 ? aValueI != 0 : GetParameterBool(CONTROL_BIT_0 + n);
      if (lOn) {
        lSet |= 1u << n;
        lClear &= ~(1u << n);
      } else {
        lSet &= ~(1u << n);
        lClear |= 1u << n;
      }
    }
    SetParameter(uint32_t(SET_BITS), lSet);
    SetParameter(uint32_t(CLEAR_BITS), lClear);
  }
  if (aTestOnly) {
    return QvDeviceExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  }
  return WriteMasks(lSet, lClear, lBroadcast);
}

QvResult QvGPIOControlBits::WriteMasks(uint32_t aSet, uint32_t aClear, bool aBroadcast) {
  const uint32_t lFlags = aBroadcast ? CmdLinkFlags::FLAG_BROADCAST : 0;
  if (GetDevice().WriteRegister(REGISTER_GPIO_CONTROL, aSet << 16 | aClear, lFlags) != QV_RESULT_OK) {
    return SetErrorInfo(GetDevice());
  }
  return QV_RESULT_OK;
}

void QvGPIOControlBits::StoreReading(uint32_t aID, uint32_t aValue) {
  SetReadOnly(aID, false);
  SetParameter(aID, aValue);
  SetReadOnly(aID, true);
}
