// The device creator interface with its defaults, the pointer to the creator in force, and the
// library's own creator that checks a device's compatibility and fills its capability parameters.
#include "QvDeviceCreator.h"

#include <qvp/trace.h>

#include "DeviceParameterIDs.h"
#include "ExtensionPlan.h"
#include "QvCounter.h"
#include "QvDebouncing.h"
#include "QvDelayer.h"
#include "QvFlowControl.h"
#include "QvGPIOFunctionSelect.h"
#include "QvGPIOInterrupts.h"
#include "QvGPIOLookUpTable.h"
#include "QvObject.h"
#include "QvPulseGenerator.h"
#include "QvRescaler.h"
#include "QvStreamingInterfaceExtension.h"
#include "QvTimestamp.h"
#include "QvTimestampTriggers.h"
#include "QvDevice.h"
#include "device/QvDeviceInternal.h"
#include "QvDeviceRegisters.h"
#include "QvGPIOControlBits.h"

namespace dp = device_parameter;

// Decides whether a device is accepted, how its capabilities are described and which extensions it
// gets, through one global pointer to the creator in force. The base class accepts every device
// and adds nothing; the library's creator puts itself in its place while it exists. Its
// compatibility check turns capability registers into device parameters and can refuse the device,
// while its extension step asks PlanExtensions what to build and adds the results in a fixed
// order. Both steps read identity parameters, which must be filled in the device beforehand.
QvDeviceCreator::QvDeviceCreator() {}
QvDeviceCreator::~QvDeviceCreator() {}
bool QvDeviceCreator::AcceptDevice(QvDevice&, QvDeviceInternal&) { return true; }
QvResult QvDeviceCreator::CheckCompatibility(QvDevice&, QvDeviceInternal&) { return QV_RESULT_OK; }
QvResult QvDeviceCreator::CreateExtensions(QvDevice&, QvDeviceInternal&, uint32_t) { return QV_RESULT_OK; }

namespace {

// The creator of the communication library.
class QvOstrelCreator : public QvDeviceCreator {
 public:
  // Building the object is what puts it in force; there is no separate registration call.
  QvOstrelCreator() { gDeviceCreator = this; }
  ~QvOstrelCreator() override;

  bool AcceptDevice(QvDevice& aDevice, QvDeviceInternal& aInternal) override;
  QvResult CheckCompatibility(QvDevice& aDevice, QvDeviceInternal& aInternal) override;
  QvResult CreateExtensions(QvDevice& aDevice, QvDeviceInternal& aInternal, uint32_t aFlags) override;
};

bool CapabilityBit(uint32_t aValue, uint32_t aBit) { return (aValue >> aBit & 1) != 0; }

// Made and unmade with the library; the library's own creator is built after it and replaces it.
QvDeviceCreator gDefaultCreator;

}  // namespace

// Initialised with a constant address, so the pointer is set before any constructor runs and
// cannot overwrite what QvOstrelCreator stores in it.
QvDeviceCreator* gDeviceCreator = &gDefaultCreator;

namespace {

QvOstrelCreator gOstrelCreator;

QvOstrelCreator::~QvOstrelCreator() {
  // A creator installed later stays in force. The default one still exists at this point, since
  // objects of one file are destroyed in the reverse order of their construction.
  if (gDeviceCreator == this) gDeviceCreator = &gDefaultCreator;
}

bool QvOstrelCreator::AcceptDevice(QvDevice&, QvDeviceInternal&) { return true; }

QvResult QvOstrelCreator::CheckCompatibility(QvDevice& aDevice, QvDeviceInternal&) {
  const uint32_t lModule = aDevice.GetParameterInt(dp::MODULE_ID);
  const uint32_t lVendor = aDevice.GetParameterInt(dp::VENDOR_ID);
  // Refusal needs all three tests to hold: module 4 passes with any vendor, and vendors 30 and 0
  // pass with any module. Module 7 with vendor 5 is refused.
  if (lModule != 4 && lVendor != 30 && lVendor != 0) {
    return QV_FAIL(&aDevice, "Device is not compatible with software version", QV_RESULT_NOT_SUPPORTED);
  }
  uint32_t lCapabilities = 0;
  const bool lRead = aDevice.ReadRegisters(REGISTER_CAPABILITIES, &lCapabilities, 1, 0) == QV_RESULT_OK;
  // The word describes the device only if the read worked and the word is marked valid; otherwise
  // the fixed values of the else branch apply.
  if (lRead && (lCapabilities & CAPABILITIES_VALID) != 0) {
    // Any one of the three bits is enough here, but each sending mode from 2 to 4 is checked below
    // against its own bit.
    aDevice.SetParameter(dp::SUPPORTS_MULTITARGET, CapabilityBit(lCapabilities, 14) ||
                                                       CapabilityBit(lCapabilities, 15) ||
                                                       CapabilityBit(lCapabilities, 16));
    aDevice.SetParameter(dp::SUPPORTS_HEARTBEAT, CapabilityBit(lCapabilities, 9));
    aDevice.SetParameter(dp::SUPPORTS_STATIC_CONFIGURATION, CapabilityBit(lCapabilities, 20));
    aDevice.SetParameter(dp::SERIAL_PORT_COUNT, uint32_t(lCapabilities & 0x7));
    aDevice.SetParameter(dp::I2C_PORT_COUNT, uint32_t(lCapabilities >> 6 & 0x3));
    // The count is split over two fields: bits 4 and 5 give 0 to 3, and bit 3 adds 4. A word of
    // 0x28 gives 2 + 4 = 6 ports.
    aDevice.SetParameter(dp::BULK_PORT_COUNT,
                         uint32_t((lCapabilities >> 4 & 0x3) + 4 * (lCapabilities >> 3 & 1)));
    aDevice.SetParameter(dp::BUS_PORT_COUNT, uint32_t(lCapabilities >> 8 & 1));
  } else {
    aDevice.SetParameter(dp::SUPPORTS_MULTITARGET, false);
    aDevice.SetParameter(dp::SUPPORTS_HEARTBEAT, false);
    aDevice.SetParameter(dp::SUPPORTS_STATIC_CONFIGURATION, false);
    // Without a valid word, module 255 gets no ports at all, and any other module gets two serial
    // ports and one of each other kind.
    const bool lNone = lModule == 255;
    aDevice.SetParameter(dp::SERIAL_PORT_COUNT, uint32_t(lNone ? 0 : 2));
    aDevice.SetParameter(dp::I2C_PORT_COUNT, uint32_t(lNone ? 0 : 1));
    aDevice.SetParameter(dp::BULK_PORT_COUNT, uint32_t(lNone ? 0 : 1));
    aDevice.SetParameter(dp::BUS_PORT_COUNT, uint32_t(lNone ? 0 : 1));
  }
  if (lRead && CapabilityBit(lCapabilities, 21)) {
    aDevice.SetParameter(dp::PACKET_SIZE_INCREMENTS, uint32_t(64));
    // Whole-number division rounds the size down to a multiple of 64: 1476 becomes 23 * 64 = 1472.
    // A size under 64 would round to 0, so the next line raises it to 64.
    uint32_t lPacketSize = aDevice.GetParameterInt(dp::PACKET_SIZE) / 64 * 64;
    aDevice.SetParameter(dp::PACKET_SIZE, lPacketSize < 64 ? uint32_t(64) : lPacketSize);
  } else {
    aDevice.SetParameter(dp::PACKET_SIZE_INCREMENTS, uint32_t(32));
  }
  uint32_t lBulk = 0;
  const bool lBulkRead = aDevice.ReadRegisters(REGISTER_BULK_CAPABILITIES, &lBulk, 1, 0) == QV_RESULT_OK;
  for (uint32_t i = 0; i < 4; ++i) {
    // Port i has its own byte, starting at bit 8 * i. A failed read or a word of 0 gives 1 to all
    // four ports, but a zero byte in a non-zero word stays 0: 0x00000302 gives 2, 3, 0 and 0.
    uint32_t lValue = (!lBulkRead || lBulk == 0) ? 1 : (lBulk >> (8 * i) & 0xFF);
    aDevice.SetParameter(dp::BULK_PORT_0_CAPABILITIES + i, lValue);
  }
  // The data sending mode must be one the device offers.
  const uint32_t lMode = aDevice.GetParameterInt(dp::DATA_SENDING_MODE);
  const bool lValid = lRead && (lCapabilities & CAPABILITIES_VALID) != 0;
  // Modes 0 and 1 need no capability, while 2 to 4 need a valid word with their bit set. The
  // parameters above are already stored by now, so a refusal here does not undo them.
  switch (lMode) {
    case 0:
    case 1:
      return QV_RESULT_OK;
    case 2:
      if (lValid && CapabilityBit(lCapabilities, 14)) return QV_RESULT_OK;
      return QV_FAIL(&aDevice, "Multi-unicast mode is not supported", QV_RESULT_NOT_SUPPORTED);
    case 3:
      if (lValid && CapabilityBit(lCapabilities, 15)) return QV_RESULT_OK;
      return QV_FAIL(&aDevice, "Round Robin mode is not supported", QV_RESULT_NOT_SUPPORTED);
    case 4:
      if (lValid && CapabilityBit(lCapabilities, 16)) return QV_RESULT_OK;
      return QV_FAIL(&aDevice, "Trigger Queue mode is not supported", QV_RESULT_NOT_SUPPORTED);
    // Any mode number above 4 ends here and is reported as multicast.
    default:
      return QV_FAIL(&aDevice, "Multicast mode is not supported", QV_RESULT_NOT_SUPPORTED);
  }
}

// Hands a new extension to the device and loads it, unless the connect flags say not to; a failed load
// leaves the extension at its defaults.
QvResult Add(QvDeviceInternal& aInternal, QvDeviceExtension* aExtension, uint32_t aFlags) {
  // Add takes charge of the extension: if the device refuses it, it is deleted here, and the
  // caller must not use the pointer again.
  QvResult lResult = aInternal.AddExtension(*aExtension);
  if (lResult != QV_RESULT_OK) {
    delete aExtension;
    return lResult;
  }
  if ((aFlags & QvDevice::FLAG_NO_LOAD_EXTENSION_ON_CONNECT) == 0) aExtension->LoadFromDevice();
  return QV_RESULT_OK;
}

// Stops at the first extension that cannot be added and returns that result; those added earlier
// are not removed here.
QvResult QvOstrelCreator::CreateExtensions(QvDevice& aDevice, QvDeviceInternal& aInternal, uint32_t aFlags) {
  ExtensionPlanInput lInput;
  // The plan takes the identity as single bytes, so higher bits are dropped: 0x104 counts as 4.
  auto lByte = [&](uint32_t aID) { return uint8_t(aDevice.GetParameterInt(aID) & 0xFF); };
  lInput.mDeviceID = lByte(dp::DEVICE_ID);
  lInput.mModuleID = lByte(dp::MODULE_ID);
  lInput.mVendorID = lByte(dp::VENDOR_ID);
  lInput.mVersionMajor = lByte(dp::VERSION_MAJOR);
  lInput.mVersionMinor = lByte(dp::VERSION_MINOR);
  lInput.mMaster = aDevice.GetParameterBool(dp::DATA_SENDING_MODE_MASTER);
  // A failed read does not end the work; the plan is told of it through this flag.
  lInput.mCapabilitiesRead =
      aDevice.ReadRegisters(REGISTER_EXTENSION_CAPABILITIES, &lInput.mCapabilities, 1, 0) == QV_RESULT_OK;
  const ExtensionPlan lPlan = PlanExtensions(lInput);
  if (lPlan.mCut)
    qvp::Trace("register 240 0x%08X: block counts cut to the register tables\n", lInput.mCapabilities);
  // An empty plan also skips flow control and the later read of register 344.
  if (!lPlan.mAny) return QV_RESULT_OK;

  // The creation order is the extension order of the device and of its documents.
  auto lAdd = [&](QvDeviceExtension* aExtension) { return Add(aInternal, aExtension, aFlags); };
  // Flow control has no flag of its own in the plan: it is added whenever the plan holds anything.
  QvResult lResult = lAdd(QV_NEW QvFlowControl(aDevice));
  if (lResult != QV_RESULT_OK) return lResult;
  // The timing blocks, each kind index 0 upward.
  for (uint16_t i = 0; i < lPlan.mPulseGenerators; ++i)
    if ((lResult = lAdd(QV_NEW QvPulseGenerator(aDevice, i))) != QV_RESULT_OK) return lResult;
  for (uint16_t i = 0; i < lPlan.mRescalers; ++i)
    if ((lResult = lAdd(QV_NEW QvRescaler(aDevice, lPlan.mRescalerMaximum, i))) != QV_RESULT_OK)
      return lResult;
  for (uint16_t i = 0; i < lPlan.mDelayers; ++i)
    if ((lResult = lAdd(QV_NEW QvDelayer(aDevice, i))) != QV_RESULT_OK) return lResult;
  for (uint16_t i = 0; i < lPlan.mCounters; ++i)
    if ((lResult = lAdd(QV_NEW QvCounter(aDevice, i))) != QV_RESULT_OK) return lResult;
  // The && keeps the extension from being built unless the plan asks for it; the same form serves
  // the other single extensions below.
  if (lPlan.mLookUpTable && (lResult = lAdd(QV_NEW QvGPIOLookUpTable(aDevice))) != QV_RESULT_OK)
    return lResult;
  if (lPlan.mControlBits && (lResult = lAdd(QV_NEW QvGPIOControlBits(aDevice))) != QV_RESULT_OK)
    return lResult;
  if (lPlan.mDebouncing && (lResult = lAdd(QV_NEW QvDebouncing(aDevice))) != QV_RESULT_OK) return lResult;
  if (lPlan.mFunctionSelect && (lResult = lAdd(QV_NEW QvGPIOFunctionSelect(aDevice))) != QV_RESULT_OK)
    return lResult;
  if (lPlan.mTimestamp && (lResult = lAdd(QV_NEW QvTimestamp(aDevice))) != QV_RESULT_OK) return lResult;
  if (lPlan.mTimestampTriggers && (lResult = lAdd(QV_NEW QvTimestampTriggers(aDevice))) != QV_RESULT_OK)
    return lResult;
  if (lPlan.mInterrupts && (lResult = lAdd(QV_NEW QvGPIOInterrupts(aDevice))) != QV_RESULT_OK) return lResult;
  // Register 344 is asked last, when its extension's turn comes.
  lInput.mStreamingRead =
      aDevice.ReadRegisters(REGISTER_STREAMING_INTERFACE, &lInput.mStreaming, 1, 0) == QV_RESULT_OK;
  // The plan is worked out again because the streaming word was not in the first input. Only this
  // one flag is taken from the second result, so the counts used above stay as they were.
  if (PlanExtensions(lInput).mStreamingInterface &&
      (lResult = lAdd(QV_NEW QvStreamingInterfaceExtension(aDevice))) != QV_RESULT_OK)
    return lResult;
  return QV_RESULT_OK;
}

}  // namespace
