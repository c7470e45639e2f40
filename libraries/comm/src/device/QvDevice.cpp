// QvDevice: its parameters and hooks, construction and destruction, connecting and disconnecting,
// the identity queries and the extension table.
#include "QvDevice.h"

#include "links/CmdLink.h"
#include "links/DataLinkList.h"
#include "discovery/DeviceInfo.h"
#include "DeviceParameterIDs.h"
#include "links/IntLink.h"
#include "QvDeviceCreator.h"
#include "QvDeviceExtension.h"
#include "QvDeviceInternal.h"
#include "QvDeviceList.h"
#include "QvDeviceRegisters.h"
#include "QvDeviceThread.h"

namespace dp = device_parameter;

namespace {

// Builds a device's parameters from a static table, passes changed values on to the device's links
// and worker thread, and connects and disconnects by moving the internal record's state.
// Connecting with a configuration first copies its entries into the parameters and then takes the
// plain path: reset the state, demand the wanted one, create the extensions, mark parameters
// read-only. The parameter hooks touch the command link only while there is one. The extension
// queries read tables kept in the same internal record, which the device owns from construction to
// destruction.
struct DeviceParameter {
  uint32_t mID;
  const char* mName;
  uint32_t mType;
  // These are 64 bits wide because the maximum of Packet Timeout, 4294967295, does not fit a
  // signed 32-bit number. String rows leave all three numbers at 0, and the constructor ignores
  // them.
  int64_t mMin;
  int64_t mMax;
  int64_t mDefault;
  uint32_t mAttributes;
};

// Attributes are bit flags that a row may combine, as H | P does, while the type is a single value
// that the constructor compares for equality.
constexpr uint32_t H = QV_PARAMETER_ATTRIBUTE_HIDDEN;
constexpr uint32_t V = QV_PARAMETER_ATTRIBUTE_VOLATILE;
constexpr uint32_t P = QV_PARAMETER_ATTRIBUTE_PERSISTENT;
constexpr uint32_t S = QV_PARAMETER_STRING;
constexpr uint32_t I = QV_PARAMETER_INTEGER;
constexpr uint32_t B = QV_PARAMETER_BOOL;
constexpr uint32_t E = QV_PARAMETER_ENUM;

// In declaration order: the order gives the indices.
const DeviceParameter kParameters[] = {
    {dp::DATA_SENDING_MODE, "Data Sending Mode", E, 0, 4, 0, P},
    {dp::DATA_SENDING_MODE_MASTER, "Data Sending Mode Master", B, 0, 1, 1, P},
    {dp::DATA_SENDING_MODE_ADDRESS, "Data Sending Mode Address", S, 0, 0, 0, P},
    {dp::DEVICE_ID, "Device ID", I, 0, 255, 3, V},
    {dp::MODULE_ID, "Module ID", I, 0, 255, 4, V},
    {dp::SUB_MODULE_ID, "Sub Module ID", I, 0, 255, 0, V},
    {dp::VENDOR_ID, "Vendor ID", I, 0, 255, 0, V},
    {dp::VERSION_MAJOR, "Version Major", I, 0, 255, 0, V},
    {dp::VERSION_MINOR, "Version Minor", I, 0, 255, 0, V},
    {dp::ANSWER_TIMEOUT, "Answer Timeout", I, 1, 32767, 1000, P},
    {dp::FIRST_PACKET_TIMEOUT, "First Packet Timeout", I, 0, 600000000, 0, P},
    {dp::PACKET_TIMEOUT, "Packet Timeout", I, 0, 4294967295, 500, P},
    {dp::REQUEST_TIMEOUT, "Request Timeout", I, 1, 600000000, 5000, P},
    {dp::PACKET_SIZE, "Packet Size", I, packet_size::MIN, packet_size::MAX, 8128, P},
    {dp::COMMAND_RETRY_COUNT, "Command Retry Count", I, 0, 255, 3, P},
    {dp::ADAPTER_ID, "Adapter ID", S, 0, 0, 0, P},
    {dp::IP_ADDRESS, "IP Address", S, 0, 0, 0, P},
    {dp::MAC_ADDRESS, "MAC Address", S, 0, 0, 0, P},
    {dp::UDP_COMMAND_PORT, "Network Stack UDP Command Port", I, 0, 65535, 0, P},
    {dp::UDP_INTERRUPT_PORT, "Network Stack UDP Interrupt Port", I, 0, 65535, 0, P},
    {dp::UDP_DATA_PORT, "Network Stack UDP Data Port", I, 0, 65535, 0, P},
    {dp::DEVICE_MODE, "Device Mode", I, 0, 3, 1, P},
    {dp::CHANNEL_COUNT, "Channel Count", I, 0, 16, 0, V},
    {dp::DATA_GENERATOR, "Data Generator", B, 0, 1, 0, P},
    {dp::SERIAL_PORT_COUNT, "Serial Port Count", I, 0, 16, 1, H},
    {dp::I2C_PORT_COUNT, "I2C Port Count", I, 0, 16, 1, H},
    {dp::BULK_PORT_COUNT, "Bulk Port Count", I, 0, 16, 1, H},
    {dp::BUS_PORT_COUNT, "Bus Port Count", I, 0, 16, 1, H},
    {dp::BULK_PORT_0_CAPABILITIES, "Bulk Port 0 Capabilities", I, 0, 255, 0, H},
    {dp::BULK_PORT_1_CAPABILITIES, "Bulk Port 1 Capabilities", I, 0, 255, 0, H},
    {dp::BULK_PORT_2_CAPABILITIES, "Bulk Port 2 Capabilities", I, 0, 255, 0, H},
    {dp::BULK_PORT_3_CAPABILITIES, "Bulk Port 3 Capabilities", I, 0, 255, 0, H},
    {dp::SUPPORTS_STATIC_CONFIGURATION, "Supports Static Configuration", B, 0, 1, 0, 0},
    {dp::PACKET_SIZE_INCREMENTS, "Packet Size increments", I, 32, 64, 32, H},
    {dp::DEVICE_NAME, "Device Name", S, 0, 0, 0, P},
    {dp::DEVICE_TYPE, "Device Type", S, 0, 0, 0, P},
    {dp::ENABLE_HEARTBEAT, "Enable Heartbeat", I, 0, 65535, 0, P},
    {dp::HEARTBEAT_INTERVAL, "Heartbeat Interval", I, 1, 134217727, 1000, P},
    {dp::HEARTBEAT_EXPIRATION, "Heartbeat Expiration", I, 0, 65535, 0, P},
    {dp::MULTICAST_MASTER_JOINS_GROUP, "Multicast Master Joins Group", B, 0, 1, 1, H | P},
    {dp::SUPPORTS_MULTITARGET, "Supports Multitarget configurations", B, 0, 1, 0, H},
    {dp::SUPPORTS_HEARTBEAT, "Supports Hearbeat", B, 0, 1, 0, H},
    {dp::CAMERA_LINK_MEDIUM_DEVICE, "Camera Link Medium Device", B, 0, 1, 0, H},
    {dp::FAST_SERIAL_MODE, "Fast Serial Mode", B, 0, 1, 0, H},
    {dp::RECEIVE_ANSWER_BEHAVIOUR, "ReceiveAnswer Behaviour", E, 0, 1, 0, P},
};
// Adding or removing a row stops compilation until this count is changed with it.
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == 45);

// Five texts for the range 0 to 4 in the parameter's row: a new mode needs both a text here and a
// higher maximum there.
const char* const kDataSendingModes[] = {"Unicast", "Multicast", "Multi-unicast", "Round Robin",
                                         "Trigger Queue"};
const char* const kReceiveAnswerBehaviours[] = {"2.1.x behaviour", "2.2.x behaviour"};

// Configuration parameter → device parameter, in the order they are copied.
const std::pair<uint32_t, uint32_t> kConfigCopy[] = {
    {ENTRY_ANSWER_TIMEOUT, dp::ANSWER_TIMEOUT},
    {ENTRY_FIRST_PACKET_TIMEOUT, dp::FIRST_PACKET_TIMEOUT},
    {ENTRY_PACKET_TIMEOUT, dp::PACKET_TIMEOUT},
    {ENTRY_REQUEST_TIMEOUT, dp::REQUEST_TIMEOUT},
    {ENTRY_PACKET_SIZE, dp::PACKET_SIZE},
    {ENTRY_COMMAND_RETRY_COUNT, dp::COMMAND_RETRY_COUNT},
    {ENTRY_ACCESS_MODE, dp::DEVICE_MODE},
    {ENTRY_ADAPTER_ID, dp::ADAPTER_ID},
    {ENTRY_IP_ADDRESS, dp::IP_ADDRESS},
    {ENTRY_MAC_ADDRESS, dp::MAC_ADDRESS},
    {ENTRY_DEVICE_NAME, dp::DEVICE_NAME},
    {ENTRY_DEVICE_TYPE, dp::DEVICE_TYPE},
    {ENTRY_HEARTBEAT_INTERVAL, dp::HEARTBEAT_INTERVAL},
    {ENTRY_HEARTBEAT_EXPIRATION, dp::HEARTBEAT_EXPIRATION},
    {ENTRY_DATA_SENDING_MODE, dp::DATA_SENDING_MODE},
    {ENTRY_DATA_SENDING_MODE_MASTER, dp::DATA_SENDING_MODE_MASTER},
    {ENTRY_DATA_SENDING_MODE_ADDRESS, dp::DATA_SENDING_MODE_ADDRESS},
};

}  // namespace

// The internal record is created before the first parameter is added, because the hooks below look
// at it. Each row then becomes one parameter, and the two enumerations receive their texts
// directly after they exist, in array order.
QvDevice::QvDevice() : QvPersistentRepository("Corvel", 0xFFFFFFFF), mInternal(nullptr) {
  mInternal = QV_NEW QvDeviceInternal(*this);
  for (const DeviceParameter& lParameter : kParameters) {
    if (lParameter.mType == S) {
      AddParameter(lParameter.mName, S, lParameter.mID, QvString(""));
    } else {
      AddParameter(lParameter.mName, lParameter.mType, lParameter.mMin, lParameter.mMax, lParameter.mID,
                   lParameter.mDefault);
    }
    if (lParameter.mID == dp::DATA_SENDING_MODE) {
      for (const char* lText : kDataSendingModes) AddEnumParameterValue(lParameter.mID, lText);
    } else if (lParameter.mID == dp::RECEIVE_ANSWER_BEHAVIOUR) {
      for (const char* lText : kReceiveAnswerBehaviours) AddEnumParameterValue(lParameter.mID, lText);
    }
    SetAttributes(lParameter.mID, lParameter.mAttributes);
  }
  GroupParametersInXML(false);
  // Registration comes last, so that a device found through the list already has its complete
  // parameter set.
  QvDeviceList::AddDevice(this);
}

QvDevice::~QvDevice() {
  // The device leaves the list first, so it can no longer be found there while it is taken apart.
  QvDeviceList::RemoveDevice(this);
  if (mInternal == nullptr) return;
  mInternal->SetState(QvDeviceInternal::STATE_DELETED, true);
  // A device left in the fatal state may still hold links whose threads call back into it.
  mInternal->ReleaseAfterFatalError();
  // The extension tables live in the internal record, so the extensions must go before the record
  // does.
  mInternal->DeleteExtensions();
  delete mInternal;
}

DeviceOwner* QvDevice::GetOwner() const { return mInternal; }

QvResult QvDevice::GetId(uint8_t* aDeviceID, uint8_t* aModuleID, uint8_t* aSubModuleID,
                         uint8_t* aVendorID) const {
  uint8_t* const lOut[] = {aDeviceID, aModuleID, aSubModuleID, aVendorID};
  // This relies on the four identifiers being consecutive in the order device, module, sub module,
  // vendor: i = 2 reads DEVICE_ID + 2, the sub module. The table limits all four to 0-255, so the
  // cast to a byte loses nothing. Callers pass null for what they don't need.
  for (uint32_t i = 0; i < 4; ++i) {
    if (lOut[i] != nullptr) *lOut[i] = uint8_t(GetParameterInt(dp::DEVICE_ID + i));
  }
  return QV_RESULT_OK;
}

bool QvDevice::IsMulticastSlave() const { return !GetParameterBool(dp::DATA_SENDING_MODE_MASTER); }

bool QvDevice::SupportsStaticConfiguration() const {
  // The presence check comes first, so a device without this parameter answers false and the value
  // is not asked for.
  return HasParameter(dp::SUPPORTS_STATIC_CONFIGURATION) &&
         GetParameterBool(dp::SUPPORTS_STATIC_CONFIGURATION);
}

// Parameter hooks.

QvResult QvDevice::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  // The device's control register holds the real state of this switch, so each get reads it and
  // updates the parameter before the base class's hook runs. If the read fails, the get fails too
  // and no old value passes for the current one.
  if (aID == dp::DATA_GENERATOR) {
    uint32_t lValue = 0;
    QvResult lResult = ReadRegisters(REGISTER_CONTROL, &lValue, 1, 0);
    if (lResult != QV_RESULT_OK) return lResult;
    SetParameterByIndex(aIndex, (lValue & CONTROL_DATA_GENERATOR) != 0);
  }
  return QvPersistentRepository::OnParameterGet(aIndex, aID, aName);
}

// A case that breaks out of the switch continues to the base class's hook. Refused values and
// failed device accesses return at once, and so does the data generator's register write, whose
// result is the result of the set.
QvResult QvDevice::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                  const QvString& aValueS, int64_t aValueI, double aValueD) {
  switch (aID) {
    case dp::PACKET_SIZE: {
      uint32_t lIncrement = GetParameterInt(dp::PACKET_SIZE_INCREMENTS);
      // With an increment of 32, 8128 passes (254 * 32) and 8130 is refused with remainder 2. The
      // test for 0 keeps the remainder from dividing by zero.
      if (lIncrement != 0 && aValueI % lIncrement != 0) {
        char lMessage[64];
        snprintf(lMessage, sizeof(lMessage), "Packet size must be a multiple of %d!", int(lIncrement));
        return QV_FAIL(this, lMessage, QV_RESULT_INVALID_ARGUMENT);
      }
      break;
    }
    case dp::ENABLE_HEARTBEAT:
      if (mInternal != nullptr && mInternal->mCmdLink != nullptr) {
        QvGateLock lLock(mInternal->mGate);
        const uint16_t lMask = uint16_t(aValueI);
        const uint16_t lExpiration = uint16_t(GetParameterInt(dp::HEARTBEAT_EXPIRATION));
        const bool lMaster = GetParameterBool(dp::DATA_SENDING_MODE_MASTER);
        if (GetParameterBool(dp::SUPPORTS_HEARTBEAT)) {
          if (lMaster) {
            // The device is given half the expiration: 3000 with at least one channel in the mask
            // writes 1500. An expiration of 0 or an empty mask writes 0. Only the master writes
            // this word; a slave just hands the mask to its worker thread.
            uint16_t lWord = (lExpiration != 0 && lMask != 0) ? uint16_t(lExpiration / 2) : 0;
            QvResult lResult = WriteConfig(CONFIG_HEARTBEAT_EXPIRATION, lWord, 0);
            if (lResult != QV_RESULT_OK) return lResult;
          }
          mInternal->mDeviceThread->SetHeartbeatChannels(lMask);
        }
      }
      break;
    case dp::HEARTBEAT_INTERVAL:
      // The worker thread keeps its interval in 16 bits: a longer one is refused rather than cut.
      if (aValueI > 65535) return QV_FAIL(this, "Value must be 1-65535!", QV_RESULT_INVALID_ARGUMENT);
      // A trial set must not alter the running thread, and without a command link the value simply
      // stays in the parameter.
      if (!aTestOnly && mInternal != nullptr && mInternal->mCmdLink != nullptr) {
        mInternal->mDeviceThread->SetHeartbeatInterval(uint16_t(aValueI));
      }
      break;
    case dp::HEARTBEAT_EXPIRATION:
      // Halved as in the heartbeat case above, 1 would become 0, the same word as for no
      // expiration at all. The smallest accepted value, 2, still gives 1.
      if (aValueI == 1) return QV_FAIL(this, "Value must be 0 or 2-65535!", QV_RESULT_INVALID_ARGUMENT);
      break;
    case dp::DATA_GENERATOR:
      // A trial set, a multicast slave or an unconnected device leaves the register alone and only
      // passes through the base class's hook.
      if (!aTestOnly && !IsMulticastSlave() && IsConnected()) {
        uint32_t lValue = 0;
        QvResult lResult = ReadRegisters(REGISTER_CONTROL, &lValue, 1, 0);
        if (lResult != QV_RESULT_OK) return lResult;
        // Only this one bit changes; the register's other bits are written back as they were just
        // read.
        lValue = aValueI != 0 ? (lValue | CONTROL_DATA_GENERATOR) : (lValue & ~CONTROL_DATA_GENERATOR);
        return WriteRegister(REGISTER_CONTROL, lValue, 0);
      }
      break;
    case dp::UDP_COMMAND_PORT:
    case dp::UDP_INTERRUPT_PORT:
    case dp::UDP_DATA_PORT:
      // 0, the default, is accepted, and so is everything from 1024 up to the table's maximum of
      // 65535.
      if (aValueI >= 1 && aValueI <= 1023) {
        return QV_FAIL(this, "Cannot use ports number between 1 and 1023.", QV_RESULT_INVALID_ARGUMENT);
      }
      break;
    default:
      break;
  }
  return QvPersistentRepository::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

QvResult QvDevice::OnParameterChanged(uint32_t aIndex, uint32_t aID, const QvString& aName,
                                      const QvString& aValueS, int64_t aValueI, double aValueD) {
  // Passes the new value to the parts of the internal record that work with it. Timeouts reach the
  // data links whether or not there is a command link, while packet size and serial mode need one.
  if (mInternal != nullptr) {
    switch (aID) {
      case dp::ANSWER_TIMEOUT:
      case dp::COMMAND_RETRY_COUNT:
        // The owner's values are refreshed even without a command link, and before the link is
        // told to set its timeout.
        mInternal->RefreshOwnerValues();
        if (mInternal->mCmdLink != nullptr)
          return QvGuard(this, [&] { return mInternal->mCmdLink->SetTimeout(); });
        break;
      case dp::FIRST_PACKET_TIMEOUT:
      case dp::PACKET_TIMEOUT:
      case dp::REQUEST_TIMEOUT:
        return QvGuard(this, [&] {
          mInternal->mDataLinkList->UpdateTimeouts();
          return QV_RESULT_OK;
        });
      case dp::PACKET_SIZE:
        if (mInternal->mCmdLink != nullptr) {
          QvResult lResult = QvGuard(this, [&] {
            mInternal->mCmdLink->WritePacketSize(uint32_t(aValueI));
            return QV_RESULT_OK;
          });
          // A packet size that could not be written makes the change fail here, before the base
          // class's hook.
          if (lResult != QV_RESULT_OK) return lResult;
        }
        break;
      case dp::FAST_SERIAL_MODE:
        if (mInternal->mCmdLink != nullptr) mInternal->mCmdLink->SetFastSerialMode(aValueI != 0);
        break;
      case dp::CHANNEL_COUNT:
        mInternal->RefreshChannelCount();
        break;
      default:
        break;
    }
  }
  return QvPersistentRepository::OnParameterChanged(aIndex, aID, aName, aValueS, aValueI, aValueD);
}

// Connecting.

QvResult QvDevice::Connect(uint32_t aFlags) {
  if (mInternal == nullptr) return QV_FAIL(this, "Device is not connected!", QV_RESULT_STATE_ERROR);
  QvDeviceInternal& lInternal = *mInternal;
  // A device that met an unexpected failure may still hold links: they go before it connects again.
  if (lInternal.ReleaseAfterFatalError()) lInternal.mState = QvDeviceInternal::STATE_INIT;
  // This stays off while the old state is torn down and the new one built up; it is set again only
  // once the required state has been reached.
  lInternal.mReconnect = false;
  // A connection asked for asks the device with all the tries, whatever an earlier one found.
  lInternal.mSilence.Forget();
  lInternal.SetState(QvDeviceInternal::STATE_INIT, false);
  // Assigned directly rather than through SetState: this is the starting point from which
  // RequireState below has to reach the device state.
  lInternal.mState = QvDeviceInternal::STATE_ADDRESS_OK;
  lInternal.mFlags = aFlags;
  // A device connected before still has its read-only marks: the settings below must take.
  lInternal.SetReadOnlyList(false);
  // Both parameters are set on every connect, so that nothing from an earlier connection carries
  // over.
  SetParameter(dp::MULTICAST_MASTER_JOINS_GROUP, (aFlags & FLAG_MULTICAST_NO_DATA) == 0);
  SetParameter(dp::CAMERA_LINK_MEDIUM_DEVICE, false);
  // Extensions of an earlier connection must be gone before the creator below adds new ones.
  lInternal.DeleteExtensions();
  // A data-only connection works with exactly one channel. Setting the parameter, rather than a
  // field, lets the changed hook refresh the internal count too.
  if ((aFlags & FLAG_DATA_ONLY) != 0) SetParameter(dp::CHANNEL_COUNT, uint32_t(1));
  QvResult lResult = lInternal.RequireState(QvDeviceInternal::MASK_DEVICE_OK, true);
  if (lResult != QV_RESULT_OK) {
    // The failure is already held in lResult, because Disconnect returns its own result, which is
    // OK.
    Disconnect();
    return lResult;
  }
  lInternal.mReconnect = true;
  // A data-only connection is complete here: it gets no extensions and no read-only marks.
  if ((aFlags & FLAG_DATA_ONLY) != 0) return QV_RESULT_OK;
  QV_ASSERT(gDeviceCreator != 0);
  if (gDeviceCreator->CreateExtensions(*this, lInternal, aFlags) != QV_RESULT_OK)
    return GetErrorInfo(nullptr);
  lInternal.SetReadOnlyList(true);
  // This comes after the read-only marks, so the parameter has to stay off that list for the reset
  // to take effect.
  SetParameter(dp::RECEIVE_ANSWER_BEHAVIOUR, uint32_t(0));
  return QV_RESULT_OK;
}

QvResult QvDevice::Connect(const QvConfig& aConfig, uint32_t aFlags) {
  if (mInternal == nullptr) return QV_FAIL(this, "Device is not connected!", QV_RESULT_STATE_ERROR);
  // The start values stand for "nothing selected": an index of -1, or a count of 0, is refused
  // below. So is an index equal to the count, such as 2 with two entries, since indices start at
  // 0.
  int64_t lCurrent = -1, lCount = 0;
  aConfig.GetParameter(ENTRY_CURRENT_INDEX, lCurrent);
  aConfig.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  // After its last entry was deleted a configuration keeps the index but has no current entry.
  if (lCurrent < 0 || lCurrent >= lCount)
    return QV_FAIL(this, "No selected device", QV_RESULT_INVALID_ARGUMENT);
  {
    // The gate covers the copying only; the block ends before Connect is called.
    QvGateLock lLock(mInternal->mGate);
    QvConfig::Copy(aConfig, mInternal->mConfig);
    for (const auto& [lFrom, lTo] : kConfigCopy) {
      // The entry's type in the configuration, not the parameter's, picks the variable used for
      // the transfer. Whatever is neither integer nor floating point travels as text.
      const uint32_t lType = aConfig.GetParameterType(lFrom);
      QvResult lRead, lWrite;
      if (IsInteger(lType)) {
        int64_t lValue = 0;
        lRead = aConfig.GetParameter(lFrom, lValue);
        lWrite = lRead == QV_RESULT_OK ? SetParameter(lTo, lValue) : lRead;
      } else if (IsFloatingPoint(lType)) {
        double lValue = 0;
        lRead = aConfig.GetParameter(lFrom, lValue);
        lWrite = lRead == QV_RESULT_OK ? SetParameter(lTo, lValue) : lRead;
      } else {
        QvString lValue;
        lRead = aConfig.GetParameter(lFrom, lValue);
        lWrite = lRead == QV_RESULT_OK ? SetParameter(lTo, lValue) : lRead;
      }
      // A failed read is recorded in the configuration and a failed write in this device, so each
      // is reported from its own object. The first failure ends the copy without connecting;
      // parameters already copied keep their new values.
      if (lRead != QV_RESULT_OK) return SetErrorInfo(aConfig);
      if (lWrite != QV_RESULT_OK) return GetErrorInfo(nullptr);
    }
  }
  return Connect(aFlags);
}

// Also the way out of a failed Connect. The state goes back first, then the extensions are
// deleted, and the read-only marks are lifted so that the settings can be changed for the next
// connection. Without an internal record there is nothing to undo and the result is still OK.
QvResult QvDevice::Disconnect() {
  if (mInternal == nullptr) return QV_RESULT_OK;
  mInternal->SetState(QvDeviceInternal::STATE_INIT, true);
  mInternal->mReconnect = false;
  mInternal->DeleteExtensions();
  mInternal->SetReadOnlyList(false);
  return QV_RESULT_OK;
}

// Goes through RequireState instead of comparing the stored state, which is why this query is not
// const and GetConfig must cast to call it.
bool QvDevice::IsConnected() {
  return mInternal != nullptr && mInternal->RequireState(QvDeviceInternal::MASK_PORTS, true) == QV_RESULT_OK;
}

bool QvDevice::GetChangedStatus() {
  if (mInternal == nullptr) return false;
  QvGateLock lLock(mInternal->mGate);
  // Reading clears the flag, and both happen under the gate so that no change is lost in between.
  // Of two callers, only the first sees a given change.
  bool lChanged = mInternal->mChangedStatus;
  mInternal->mChangedStatus = false;
  return lChanged;
}

const QvConfig& QvDevice::GetConfig() const {
  QV_ASSERT(const_cast<QvDevice*>(this)->IsConnected());
  // The reference points into the internal record: a later Connect with another configuration
  // overwrites what it shows, and it ends with the device.
  return mInternal->mConfig;
}

// Extensions.

uint32_t QvDevice::GetExtensionCount() const {
  return mInternal != nullptr ? uint32_t(mInternal->mExtensions.size()) : 0;
}

bool QvDevice::HasExtensionByIndex(uint32_t aIndex) const { return aIndex < GetExtensionCount(); }

bool QvDevice::HasExtension(uint32_t aExtensionID) const {
  return mInternal != nullptr && mInternal->mExtensionIndex.count(aExtensionID) != 0;
}

uint32_t QvDevice::GetExtensionIndex(uint32_t aExtensionID) const {
  // 0xFFFFFFFF means not found. It can't be mistaken for a position, since HasExtensionByIndex
  // rejects it for any count.
  if (!HasExtension(aExtensionID)) return 0xFFFFFFFF;
  return mInternal->mExtensionIndex.at(aExtensionID);
}

QvDeviceExtension* QvDevice::GetExtensionByIndex(uint32_t aIndex) const {
  QV_ASSERT(aIndex < GetExtensionCount());
  // The lookup checks the index again and answers a bad one with null and a recorded error, so the
  // assertion is not the only guard.
  return QvDeviceInternal::FindExtensionByIndex(*this, aIndex);
}

QvDeviceExtension* QvDevice::GetExtension(uint32_t aExtensionID) const {
  QV_ASSERT(HasExtension(aExtensionID));
  return QvDeviceInternal::FindExtension(*this, aExtensionID);
}

QvDeviceExtension* QvDeviceInternal::FindExtensionByIndex(const QvDevice& aDevice, uint32_t aIndex) {
  if (aIndex >= aDevice.GetExtensionCount()) {
    QV_FAIL(&aDevice, "Invalid extension index!", QV_RESULT_NOT_FOUND);
    return nullptr;
  }
  return aDevice.mInternal->mExtensions[aIndex];
}

QvDeviceExtension* QvDeviceInternal::FindExtension(const QvDevice& aDevice, uint32_t aExtensionID) {
  if (!aDevice.HasExtension(aExtensionID)) {
    QV_FAIL(&aDevice, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
    return nullptr;
  }
  // The index map turns an identifier into a position in mExtensions, so the two must be changed
  // together.
  return aDevice.mInternal->mExtensions[aDevice.mInternal->mExtensionIndex.at(aExtensionID)];
}

uint32_t QvDevice::GetExtensionCountByType(uint32_t aType) const {
  // The argument is looked up as an extension's identifier, and that extension's type then selects
  // the count. An identifier without an extension gives 0.
  if (!HasExtension(aType)) return 0;
  const uint32_t lType = GetExtension(aType)->GetType();
  auto lFound = mInternal->mExtensionTypeCount.find(lType);
  return lFound != mInternal->mExtensionTypeCount.end() ? lFound->second : 0;
}
