// The operations of a connected device: registers and configuration words, I/O controls, resets, the
// start-up configuration, ports and the serial bridge, data channels, callbacks and identification.
#include <qvp/trace.h>

#include <qvp/last_error.h>
#include <qvp/serial_port.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AddressText.h"
#include "links/CmdLink.h"
#include "links/CmdLinkDrv.h"
#include "links/DataLinkList.h"
#include "links/DataLinkDrv.h"
#include "DeviceFlash.h"
#include "DeviceParameterIDs.h"
#include "DevicePort.h"
#include "links/IntLink.h"
#include "LittleEndian.h"
#include "QvDevice.h"
#include "QvDeviceInternal.h"
#include "QvDeviceThread.h"

namespace dp = device_parameter;
using State = QvDeviceInternal;

namespace {

// Zero is none of the STATE_ bits, which start at 1, so Operate can take it to mean that a failure
// leaves the state alone.
constexpr uint32_t NO_FALL_BACK = 0;
// Room for the identification answer in GetDeviceInfo. A shorter answer is accepted there as long
// as it holds a whole header, and its missing tail is zeroed.
constexpr uint32_t IDENTIFICATION_SIZE = 62;
// The longest text accepted, not a buffer size: 4095 characters pass and 4096 are refused.
constexpr uint32_t MAX_BRIDGE_CONFIG = 4095;

const char kNoCommand[] = "This mode does not support command operation";
const char kNoData[] = "This mode does not support data operation";
const char kNoPort[] = "Specified port is not available on current device";
const char kPortMissing[] = "Specified port does not exist!";
// Where the library's profile lives: it names the device behind each system serial port.
const char kRegistryKey[] = "Durnex Inc.";
const char kProfileName[] = "Ostrel Communication Library";

// A count that no single command carries is the caller's mistake, not the connection's: refused before
// the state is looked at, so that it never drops the connection.
bool CountFits(const QvDevice& aDevice, uint16_t aCount, uint16_t aMax) {
  // Zero is refused as well as a count above aMax. The failure is recorded in the device here, so
  // callers only return the code.
  if (aCount > 0 && aCount <= aMax) return true;
  QV_FAIL(&aDevice, "Too many values for one command", QV_RESULT_INVALID_ARGUMENT);
  return false;
}

// Where a failed register read leaves the connection: a read with FLAG_KEEP_STATE (a look at who has a
// stream) keeps it, whichever form it takes; any other falls back.
uint32_t ReadFallBack(uint32_t aFlags) {
  // With the flag set this gives 0, which Operate skips; without it, 2 (STATE_ADDRESS_OK).
  return (aFlags & CmdLinkFlags::FLAG_KEEP_STATE) != 0 ? NO_FALL_BACK : uint32_t(State::STATE_ADDRESS_OK);
}

}  // namespace

// The frame around nearly every operation that needs a state. It checks the record, then the slave
// rule, then the state, and only then runs aWork. How aWork fails decides what happens to the
// connection: a thrown QvErrorInfo is recorded and may cause a fall-back to aFallBack, while a
// returned failure goes straight to the caller with the state unchanged. Refusals that must not
// cost the connection therefore have to be returned, not thrown.
template <class Work>
QvResult QvDevice::Operate(bool aMasterCheck, uint32_t aMask, bool aAdvance, uint32_t aFallBack,
                           Work&& aWork) {
  if (mInternal == nullptr) return QV_FAIL(this, "Device is not connected!", QV_RESULT_STATE_ERROR);
  if (aMasterCheck && IsMulticastSlave()) return QV_FAIL(this, kNoCommand, QV_RESULT_STATE_ERROR);
  QvResult lResult = mInternal->RequireState(aMask, aAdvance);
  if (lResult != QV_RESULT_OK) return lResult;
  try {
    return aWork();
  } catch (const QvErrorInfo& lError) {
    // Only a timeout is forgiven by this connection flag. Any other error still falls back.
    const bool lKeep =
        lError.mResult == QV_RESULT_TIMEOUT && (mInternal->mFlags & FLAG_NO_DATA_LINK_CHECK_ON_ERROR) != 0;
    // FallBack is used rather than SetState because this may run inside a port operation, through
    // a port's own register access. The fall-back is then held until EndPortOperation instead of
    // deleting the port and the command link in use.
    if (!lKeep && aFallBack != NO_FALL_BACK) mInternal->FallBack(aFallBack);
    return SetErrorInfo(lError);
  } catch (...) {
    // An exception of unknown type makes the state fatal whatever aFallBack says, even with
    // NO_FALL_BACK.
    mInternal->SetState(State::STATE_FATAL_ERROR, true);
    return QV_FAIL(this, "FATAL ERROR: Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION);
  }
}

// Registers and configuration words.

QvResult QvDevice::ReadRegisters(uint32_t aAddress, uint32_t* aValues, uint16_t aCount, uint32_t aFlags) {
  QV_ASSERT(aValues != 0);
  QV_ASSERT(aCount > 0);
  // Checked ahead of Operate, so a bad count is reported as an invalid argument even when the
  // device is not connected.
  if (!CountFits(*this, aCount, CmdLink::MAX_READ_REGISTERS)) return QV_RESULT_INVALID_ARGUMENT;
  // MASK_CONNECTED is 4 + 8 + 16 + 32 = 60, so any state from STATE_CONNECTED to STATE_DEVICE_OK
  // will do. The false after it asks RequireState not to advance the connection for the sake of a
  // read.
  return Operate(false, State::MASK_CONNECTED, false, ReadFallBack(aFlags), [&] {
    // FLAG_KEEP_STATE has done its work in ReadFallBack and is taken out, so the command link does
    // not see it.
    mInternal->mCmdLink->ReadRegisters(aAddress, aValues, aCount, aFlags & ~CmdLinkFlags::FLAG_KEEP_STATE);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::ReadRegisters(const uint32_t* aAddresses, uint32_t* aValues, uint16_t aCount,
                                 uint32_t aFlags) {
  QV_ASSERT(aAddresses != 0);
  QV_ASSERT(aValues != 0);
  QV_ASSERT(aCount > 0);
  return Operate(false, State::MASK_CONNECTED, false, ReadFallBack(aFlags), [&] {
    mInternal->mCmdLink->ReadRegisters(aAddresses, aValues, aCount, aFlags & ~CmdLinkFlags::FLAG_KEEP_STATE);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::WriteRegister(uint32_t aAddress, uint32_t aValue, uint32_t aFlags) {
  // A multicast slave may write only when the caller passes the flag that allows it; without the
  // flag Operate refuses before the state is looked at. The other register and configuration
  // writers make the same choice.
  const bool lMaster = (aFlags & CmdLink::FLAG_MULTICAST_SLAVE_ALLOWED) == 0;
  return Operate(lMaster, State::MASK_CONNECTED, false, State::STATE_ADDRESS_OK, [&] {
    mInternal->mCmdLink->WriteRegister(aAddress, aValue, aFlags);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::WriteRegisters(uint32_t aAddress, const uint32_t* aValues, uint16_t aCount,
                                  uint32_t aFlags) {
  if (!CountFits(*this, aCount, CmdLink::MAX_WRITE_REGISTERS)) return QV_RESULT_INVALID_ARGUMENT;
  const bool lMaster = (aFlags & CmdLink::FLAG_MULTICAST_SLAVE_ALLOWED) == 0;
  return Operate(lMaster, State::MASK_CONNECTED, false, State::STATE_ADDRESS_OK, [&] {
    mInternal->mCmdLink->WriteRegisters(aAddress, aValues, aCount, aFlags);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::WriteRegisters(const uint32_t* aAddresses, const uint32_t* aValues, uint16_t aCount,
                                  uint32_t aFlags) {
  const bool lMaster = (aFlags & CmdLink::FLAG_MULTICAST_SLAVE_ALLOWED) == 0;
  return Operate(lMaster, State::MASK_CONNECTED, false, State::STATE_ADDRESS_OK, [&] {
    mInternal->mCmdLink->WriteRegisters(aAddresses, aValues, aCount, aFlags);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::ReadConfigs(uint16_t aAddress, uint16_t* aValues, uint16_t aCount, uint32_t aFlags) {
  QV_ASSERT(aValues != 0);
  QV_ASSERT(aCount > 0);
  if (!CountFits(*this, aCount, CmdLink::MAX_READ_CONFIGS)) return QV_RESULT_INVALID_ARGUMENT;
  // Unlike the register reads, this one does not look at FLAG_KEEP_STATE: a failure falls back to
  // STATE_ADDRESS_OK, subject only to Operate's timeout exception.
  return Operate(false, State::MASK_CONNECTED, false, State::STATE_ADDRESS_OK, [&] {
    mInternal->mCmdLink->ReadConfigs(aAddress, aValues, aCount, aFlags);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::WriteConfig(uint16_t aAddress, uint16_t aValue, uint32_t aFlags) {
  const bool lMaster = (aFlags & CmdLink::FLAG_MULTICAST_SLAVE_ALLOWED) == 0;
  return Operate(lMaster, State::MASK_CONNECTED, false, State::STATE_ADDRESS_OK, [&] {
    mInternal->mCmdLink->WriteConfig(aAddress, aValue, aFlags);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::WriteConfigs(uint16_t aAddress, const uint16_t* aValues, uint16_t aCount,
                                uint32_t aFlags) {
  if (!CountFits(*this, aCount, CmdLink::MAX_WRITE_CONFIGS)) return QV_RESULT_INVALID_ARGUMENT;
  const bool lMaster = (aFlags & CmdLink::FLAG_MULTICAST_SLAVE_ALLOWED) == 0;
  return Operate(lMaster, State::MASK_CONNECTED, false, State::STATE_ADDRESS_OK, [&] {
    mInternal->mCmdLink->WriteConfigs(aAddress, aValues, aCount, aFlags);
    return QV_RESULT_OK;
  });
}

// I/O controls and resets.

// Only the performance driver's command link carries I/O controls.
static CmdLinkDrv& DriverCommandLink(CmdLink* aCmdLink) {
  // The cast gives null for another kind of link and for a null pointer alike, so both end in the
  // same refusal. It must run inside Operate, which catches the throw.
  CmdLinkDrv* lDriver = dynamic_cast<CmdLinkDrv*>(aCmdLink);
  if (lDriver == nullptr)
    QV_THROW("This connection type does not support this function", QV_RESULT_NOT_SUPPORTED);
  return *lDriver;
}

// A driver that fills less than the caller's output buffer answered another request than the caller
// meant.
static void RequireWholeIoControlOutput(uint32_t aBytes, uint32_t aOutSize) {
  // The sizes must match exactly: 32 bytes returned for a buffer of 64 fail, and a request without
  // output must report 0.
  if (aBytes != aOutSize) QV_THROW("Bad output buffer size", QV_RESULT_INVALID_ARGUMENT);
}

QvResult QvDevice::DeviceIoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut,
                                   uint32_t aOutSize) {
  // A failure here asks for STATE_CONNECTED, one step later than the STATE_ADDRESS_OK that a
  // failed register access asks for.
  return Operate(true, State::MASK_CONNECTED, false, State::STATE_CONNECTED, [&]() -> QvResult {
    uint32_t lInfo = 0;
    DriverCommandLink(mInternal->mCmdLink).IoControl(aCode, aIn, aInSize, aOut, aOutSize, &lInfo, true);
    RequireWholeIoControlOutput(lInfo, aOutSize);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::DeviceIoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut,
                                   uint32_t aOutSize, QvResultEvent* aEvent, uint32_t* aResult) {
  QV_ASSERT(aEvent != 0);
  QV_ASSERT(aResult != 0);
  // Repeats the asserts as a real check, for builds in which they do nothing.
  if (aEvent == nullptr || aResult == nullptr)
    return QV_FAIL(this, "Invalid argument", QV_RESULT_INVALID_ARGUMENT);
  // QV_RESULT_OK from this form may only mean that the request was accepted. While it is pending,
  // its outcome comes later through aEvent and aResult.
  return Operate(true, State::MASK_CONNECTED, false, State::STATE_CONNECTED, [&]() -> QvResult {
    uint32_t lInfo = 0;
    bool lPending = false;
    DriverCommandLink(mInternal->mCmdLink)
        .IoControl(aCode, aIn, aInSize, aOut, aOutSize, &lInfo, aEvent, aResult, true, &lPending);
    // A request still pending has no byte count yet: the event tells its end.
    if (!lPending) RequireWholeIoControlOutput(lInfo, aOutSize);
    return QV_RESULT_OK;
  });
}

// Resets the device and then disconnects, since the connection does not outlive a successful
// reset. The inner try only notes whether the exception was of an unknown type and rethrows it,
// because Operate has to do its usual handling and its result alone does not show which catch ran.
QvResult QvDevice::Reset() {
  bool lUnexpected = false;
  QvResult lResult = Operate(true, State::MASK_PORTS, false, State::STATE_ADDRESS_OK, [&] {
    try {
      mInternal->mCmdLink->Reset();
    } catch (const QvErrorInfo&) {
      throw;
    } catch (...) {
      lUnexpected = true;
      throw;
    }
    return QV_RESULT_OK;
  });
  // Done after Operate has returned, so the work is no longer using the link. A refusal (no
  // record, slave, wrong state) or an ordinary QvErrorInfo does not disconnect; in the latter case
  // Operate has already dealt with the state.
  if (lResult == QV_RESULT_OK || lUnexpected) Disconnect();
  return lResult;
}

// In contrast to Reset, success keeps the connection and its state.
QvResult QvDevice::ResetLink() {
  return Operate(true, State::MASK_CONNECTED, false, State::STATE_ADDRESS_OK, [&] {
    mInternal->mCmdLink->ResetLink();
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::ResetModule() {
  // The true asks RequireState to advance a connection that has not reached MASK_PORTS yet, so the
  // reset starts from a device whose ports are made.
  return Operate(true, State::MASK_PORTS, true, State::STATE_ADDRESS_OK, [&]() -> QvResult {
    bool lDataGenerator = false;
    // Read before the reset and written back after it, so that the setting survives the reset.
    GetParameter(uint32_t(dp::DATA_GENERATOR), lDataGenerator);
    mInternal->mCmdLink->ResetModule();
    // Steps the state back to STATE_DATA_PORT_SET (16), which is outside MASK_DEVICE_OK (32). The
    // RequireState below then has to go through the last connecting step again; without this line
    // it would find the device already complete.
    mInternal->SetState(State::STATE_DATA_PORT_SET, true);
    SetParameter(dp::DATA_GENERATOR, lDataGenerator);
    // The failure is returned rather than thrown, so Operate adds no fall-back of its own.
    if (mInternal->RequireState(State::MASK_DEVICE_OK, true) != QV_RESULT_OK) return GetErrorInfo(nullptr);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::SaveConfiguration(bool aS0, bool aS1, bool aS2, bool aS3) {
  // Trouble with the flash says nothing about the links, so the errors thrown below are reported
  // without dropping the connection.
  return Operate(true, State::MASK_PORTS, false, NO_FALL_BACK, [&] {
    if (!SupportsStaticConfiguration()) {
      QV_THROW("Device does not support access to flash memory.", QV_RESULT_STATE_ERROR);
    }
    uint8_t lIP[4];
    ParseNumericIPAddress(GetParameterString(dp::IP_ADDRESS).c_str(), lIP);
    const QvString lName = GetParameterString(dp::DEVICE_NAME);
    DeviceFlash lFlash(*this);
    const QvResult lResult =
        lFlash.SaveStaticConfiguration(true, aS0, true, aS1, true, aS2, true, aS3, lIP, lName.c_str());
    // The error keeps the flash's own result code, so the caller can still tell the causes apart.
    if (lResult != QV_RESULT_OK) QV_THROW("Could not save information to flash", lResult);
    return QV_RESULT_OK;
  });
}

// Ports.

bool QvDevice::IsPortAvailable(uint32_t aPort) {
  QV_ASSERT(aPort < QvDevice::PORT_QTY);
  // Availability comes from the port counts in the device's parameters, not from the port objects:
  // a port can be available and still have no object, which OperatePort checks separately. Ports
  // of a kind are numbered from 0, so with a bulk count of 2, BULK_0 and BULK_1 are available and
  // BULK_2 is not.
  const uint32_t lSerial = GetParameterInt(dp::SERIAL_PORT_COUNT);
  const uint32_t lBulk = GetParameterInt(dp::BULK_PORT_COUNT);
  switch (aPort) {
    case QV_DEVICE_PORT_INTERNAL:
      return true;
    case QV_DEVICE_PORT_SERIAL_0:
      return lSerial >= 1;
    case QV_DEVICE_PORT_SERIAL_1:
      return lSerial >= 2;
    case QV_DEVICE_PORT_I2C:
      return GetParameterInt(dp::I2C_PORT_COUNT) >= 1;
    case QV_DEVICE_PORT_BULK_0:
      return lBulk >= 1;
    case QV_DEVICE_PORT_BUS_0:
      return GetParameterInt(dp::BUS_PORT_COUNT) >= 1;
    case QV_DEVICE_PORT_BULK_1:
      return lBulk >= 2;
    case QV_DEVICE_PORT_BULK_2:
      return lBulk >= 3;
    case QV_DEVICE_PORT_BULK_3:
      return lBulk >= 4;
  }
  // Reached by port numbers that have no case above.
  return false;
}

bool QvDevice::IsPortUsingInterrupts(uint32_t aPort) {
  // The range test has to come first, because IsPortAvailable asserts it.
  if (aPort >= PORT_QTY || !IsPortAvailable(aPort)) return false;
  if (aPort == QV_DEVICE_PORT_INTERNAL || aPort == QV_DEVICE_PORT_I2C || aPort == QV_DEVICE_PORT_BUS_0)
    return false;
  // The remaining ports, serial and bulk, use interrupts whenever the connection has an interrupt
  // link.
  return mInternal != nullptr && mInternal->mIntLink != nullptr;
}

// The frame around a port's operations: it checks the port number, brings the connection up if
// asked, then finds the port and runs aWork on it under the gate. Failures are recorded in the
// port object and copied to the device, so callers read them in one place. aWork receives the port
// by reference and must not keep it, since a later fall-back or SetPort may delete it.
template <class Work>
QvResult QvDevice::OperatePort(uint32_t aPort, bool aRequireState, Work&& aWork) {
  if (mInternal == nullptr) return QV_FAIL(this, "Device is not connected!", QV_RESULT_STATE_ERROR);
  // The order matters here too: IsPortAvailable must not see a number outside the range.
  if (aPort >= PORT_QTY || !IsPortAvailable(aPort)) return QV_FAIL(this, kNoPort, QV_RESULT_INVALID_ARGUMENT);
  if (aRequireState) {
    // Advances the connection if needed until its ports are made (MASK_PORTS is 16 + 32 = 48).
    // Operations that pass false for aRequireState use whatever port object exists now.
    QvResult lResult = mInternal->RequireState(State::MASK_PORTS, true);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  // Held from the lookup to the end, so that a tear-down on another thread, which needs the gate,
  // cannot delete the port in between. The gate is recursive, so aWork may call device methods
  // that take it again.
  QvGateLock lLock(mInternal->mGate);
  DevicePort* lPort = mInternal->FindPort(aPort);
  // The parameters list the port but no object has been made for it, as can happen when
  // aRequireState is false.
  if (lPort == nullptr) return QV_FAIL(this, kPortMissing, QV_RESULT_NOT_SUPPORTED);
  // From here a failed register access inside the port only notes its fall-back. There must be no
  // return between this line and EndPortOperation, or the noted fall-back would stay held back.
  mInternal->BeginPortOperation();
  // A port that throws fails its operation like one that returns its failure: the operation still ends.
  QvResult lResult = QvGuard(lPort, [&]() -> QvResult { return aWork(*lPort); });
  // The port's record is taken before a fall-back held back during the operation deletes the port.
  if (lResult != QV_RESULT_OK) lResult = SetErrorInfo(*lPort);
  // Carries out a held-back fall-back, if there is one; lPort must not be used after it.
  mInternal->EndPortOperation();
  return lResult;
}

QvResult QvDevice::ConfigPort(uint32_t aPort, const QvString& aConfig) {
  return OperatePort(aPort, true, [&](DevicePort& aObject) {
    // A caller's empty text is refused in every build, after the connection checks (as a send of no bytes).
    if (aConfig.empty())
      return QV_FAIL(&aObject, "The port configuration must not be empty", QV_RESULT_INVALID_ARGUMENT);
    return aObject.ConfigPort(aConfig);
  });
}

QvResult QvDevice::GetPortConfig(uint32_t aPort, QvString& aConfig) {
  // Reading the configuration does not bring the connection up; without a port object it fails
  // with kPortMissing.
  return OperatePort(aPort, false, [&](DevicePort& aObject) { return aObject.GetPortConfig(aConfig); });
}

QvResult QvDevice::GetPortConfigFormat(uint32_t aPort, QvString& aFormat) {
  return OperatePort(aPort, false, [&](DevicePort& aObject) { return aObject.GetPortConfigFormat(aFormat); });
}

QvResult QvDevice::ReceiveAnswer(uint32_t aPort, uint8_t* aDst, uint32_t& aSize, uint32_t aTimeout,
                                 uint8_t aFlag) {
  return OperatePort(aPort, true, [&](DevicePort& aObject) {
    // No room for an answer is refused in every build before the port reads: a read of nothing would
    // take the answer off the queue and report success.
    if (aDst == nullptr || aSize == 0)
      return QV_FAIL(&aObject, "There is no room for the answer", QV_RESULT_INVALID_ARGUMENT);
    return aObject.ReceiveAnswer(aDst, aSize, aTimeout, aFlag);
  });
}

QvResult QvDevice::ResetAnswerQueue(uint32_t aPort) {
  // Needs the ports state, like a reception, so calling it on an incomplete connection advances
  // that connection first.
  return OperatePort(aPort, true, [](DevicePort& aObject) { return aObject.ResetAnswerQueue(); });
}

// A master may always send. A slave may send only when its DEVICE_ID is 0: with 0 it passes, with
// 1 it is refused. This is wider than Operate's master check, which refuses every slave.
bool QvDevice::CanSendCommand() const { return !IsMulticastSlave() || GetParameterInt(dp::DEVICE_ID) == 0; }

QvResult QvDevice::SendCommand(uint32_t aPort, const uint8_t* aSrc, uint32_t aSize, uint32_t aArgument) {
  // A send without bytes needs no source: it is refused below.
  QV_ASSERT(aSrc != 0 || aSize == 0);
  // These two checks are made again in OperatePort. They stand here so that a missing connection
  // or port is reported ahead of the slave refusal, and so that the refusal comes before
  // OperatePort advances the connection.
  if (mInternal == nullptr) return QV_FAIL(this, "Device is not connected!", QV_RESULT_STATE_ERROR);
  if (aPort >= PORT_QTY || !IsPortAvailable(aPort)) return QV_FAIL(this, kNoPort, QV_RESULT_INVALID_ARGUMENT);
  if (!CanSendCommand()) return QV_FAIL(this, kNoCommand, QV_RESULT_STATE_ERROR);
  return OperatePort(aPort, true, [&](DevicePort& aObject) {
    // A send without bytes is refused in every build, not only asserted: a user's line can have none
    // (the port page's hexadecimal line whose first token is not two digits), and a device gone still
    // says so first.
    if (aSize == 0) return QV_FAIL(&aObject, "There are no bytes to send", QV_RESULT_INVALID_ARGUMENT);
    // Fast serial mode is on only around this one send. The command link stays in place
    // throughout, because the port operation holds back any fall-back that would delete it.
    mInternal->mCmdLink->SetFastSerialMode(true);
    QvResult lResult = aObject.SendCommand(aSrc, aSize, aArgument);
    mInternal->mCmdLink->SetFastSerialMode(false);
    return lResult;
  });
}

// A result of 0 means an empty queue or a failure; the device's error record tells them apart,
// except without a connection record, where nothing is recorded.
uint32_t QvDevice::GetAnswerQueueSize(uint32_t aPort) {
  if (mInternal == nullptr) return 0;
  // A device connected without an interrupt link (its creator did not accept one) is a case callers
  // meet, not a mistake: it answers 0 with its refusal in every build rather than asserting.
  if (mInternal->mIntLink == nullptr || !mInternal->mIntLink->IsSupported()) {
    QV_FAIL(this, "PORT_USRT_0 is not supported!", QV_RESULT_NOT_SUPPORTED);
    return 0;
  }
  uint32_t lSize = 0;
  // The result is dropped on purpose: if the operation fails, lSize keeps its 0 and the failure is
  // in the device's record.
  OperatePort(aPort, false, [&](DevicePort& aObject) {
    lSize = aObject.GetAnswerQueueSize();
    return QV_RESULT_OK;
  });
  return lSize;
}

// The bridge between a device port and a system serial port.

namespace {

// "%c%c%c-%d": data bits, parity, stop bits, speed.
bool ParseSerialSettings(const std::string& aText, qvp::SerialSettings& aSettings) {
  char lBits, lParity, lStop;
  int lBaud;
  // All four fields must be read: "8N1-9600" gives '8', 'N', '1' and 9600. %c does not skip
  // blanks, so " 8N1-9600" fails, its characters being shifted by one.
  if (sscanf(aText.c_str(), "%c%c%c-%d", &lBits, &lParity, &lStop, &lBaud) != 4) return false;
  if (lBits != '7' && lBits != '8') return false;
  if (lStop != '1' && lStop != '2') return false;
  // Either case is accepted and the capital is stored. This writes to aSettings before the speed
  // is checked, so after a false return the caller must not use the settings.
  switch (lParity) {
    case 'E':
    case 'e':
      aSettings.mParity = 'E';
      break;
    case 'O':
    case 'o':
      aSettings.mParity = 'O';
      break;
    case 'N':
    case 'n':
      aSettings.mParity = 'N';
      break;
    default:
      return false;
  }
  const int kBauds[] = {9600, 14400, 19200, 38400, 57600, 115200};
  // The speed must be one of the list exactly. This also keeps out negative numbers, so the
  // conversion to uint32_t below cannot wrap.
  if (std::find(std::begin(kBauds), std::end(kBauds), lBaud) == std::end(kBauds)) return false;
  // Turns the digit into its number: '8' - '0' is 8.
  aSettings.mByteSize = uint8_t(lBits - '0');
  aSettings.mStopBits = uint8_t(lStop - '0');
  aSettings.mBaudRate = uint32_t(lBaud);
  return true;
}

}  // namespace

// Sets up the device port, then opens and configures the system port, and last hands that port to
// the worker thread, which runs the bridge. Nothing is handed over unless every earlier step has
// succeeded.
QvResult QvDevice::EnableSystemSerialPort(uint32_t aPort, uint16_t aSystemPort, const char* aConfig) {
  if (mInternal == nullptr) return QV_FAIL(this, "Device is not connected!", QV_RESULT_STATE_ERROR);
  // Held to the end, so that the test for an enabled bridge and the enabling are one step for
  // other threads. ConfigPort and ResetAnswerQueue take the same recursive gate again.
  QvGateLock lLock(mInternal->mGate);
  if (aPort != QV_DEVICE_PORT_SERIAL_0 && aPort != QV_DEVICE_PORT_SERIAL_1 &&
      aPort != QV_DEVICE_PORT_BULK_0) {
    return QV_FAIL(
        this,
        "Invalid serial port value, must be between QV_DEVICE_PORT_SERIAL_0, QV_DEVICE_PORT_SERIAL_1 or "
        "QV_DEVICE_PORT_BULK_0.",
        QV_RESULT_INVALID_ARGUMENT);
  }
  if (aSystemPort < 1 || aSystemPort > 16) {
    return QV_FAIL(this, "Invalid system communication port value, must be between 1 and 16",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  if (!IsConnected()) return QV_FAIL(this, "QvDevice is not connected", QV_RESULT_STATE_ERROR);
  if (IsSystemSerialPortEnabled())
    return QV_FAIL(this, "System serial port is already enabled", QV_RESULT_STATE_ERROR);
  const std::string lText = aConfig != nullptr ? aConfig : "8N1-9600";
  // A text longer than the configuration buffer is refused rather than cut.
  if (lText.size() > MAX_BRIDGE_CONFIG)
    return QV_FAIL(this, "Invalid serial port configuration", QV_RESULT_INVALID_ARGUMENT);
  // The text may hold two configurations: in "8N1-9600\n8E1-19200" the first is for the device
  // port and the second for the system port. Without a newline lNewLine is npos, so substr takes
  // the whole text and both sides share it.
  const size_t lNewLine = lText.find('\n');
  const std::string lDevicePart = lText.substr(0, lNewLine);
  std::string lSystemPart = lNewLine == std::string::npos ? lText : lText.substr(lNewLine + 1);
  // A text that ends with its newline gives no system part; the device's part then serves both
  // sides.
  if (lSystemPart.empty()) lSystemPart = lDevicePart;

  QvResult lResult = ConfigPort(aPort, lDevicePart.c_str());
  // Empties the queue once the port is configured, so that answers from before the bridge are not
  // passed on to the system port.
  if (lResult == QV_RESULT_OK) lResult = ResetAnswerQueue(aPort);
  if (lResult != QV_RESULT_OK) return lResult;

  // Owned here until the hand-over below, so each early return destroys it.
  auto lCom = std::make_unique<qvp::SerialPort>();
  const std::string lPath = qvp::SerialPort::DevicePath(kRegistryKey, kProfileName, aSystemPort);
  if (!lCom->Open(lPath)) {
    // LastError is read right after the failing call, before another system call can replace the
    // code.
    return SetErrorInfo("Could not create system communication port", QV_RESULT_INTERNAL_ERROR, __FILE__,
                        __LINE__, qvp::LastError());
  }
  qvp::SerialSettings lSettings;
  // Without aConfig nothing is parsed and the port is configured with the settings as
  // SerialSettings constructs them.
  if (aConfig != nullptr && !ParseSerialSettings(lSystemPart, lSettings)) {
    return QV_FAIL(this, "Invalid serial port configuration", QV_RESULT_INVALID_ARGUMENT);
  }
  if (!lCom->Configure(lSettings)) {
    return SetErrorInfo("Could not create system communication port", QV_RESULT_INTERNAL_ERROR, __FILE__,
                        __LINE__, qvp::LastError());
  }
  // Ownership of the opened port passes to the device's thread; lCom is empty afterwards.
  mInternal->mDeviceThread->EnableSerialBridge(aPort, std::move(lCom));
  return QV_RESULT_OK;
}

QvResult QvDevice::DisableSystemSerialPort() {
  if (mInternal == nullptr) return QV_FAIL(this, "Device is not connected!", QV_RESULT_STATE_ERROR);
  QvGateLock lLock(mInternal->mGate);
  QV_ASSERT(IsSystemSerialPortEnabled());
  if (!IsSystemSerialPortEnabled())
    return QV_FAIL(this, "System serial port is not enabled", QV_RESULT_STATE_ERROR);
  mInternal->mDeviceThread->DisableSerialBridge();
  return QV_RESULT_OK;
}

bool QvDevice::IsSystemSerialPortEnabled() {
  if (mInternal == nullptr) return false;
  // Callers in this class may already hold the gate; it is recursive, so taking it again does not
  // block.
  QvGateLock lLock(mInternal->mGate);
  return mInternal->mDeviceThread->IsSerialBridgeEnabled();
}

// Data channels.

template <class Work>
QvResult QvDevice::OperateChannel(const QvChannel& aChannel, uint32_t aMask, Work&& aWork) {
  // Identifiers start at 0, so with two channels 0 and 1 are valid. The check comes before
  // Operate, so a bad channel does not start a connection.
  if (aChannel.GetID() >= GetChannelCount())
    return QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  // No master check: a multicast slave may use the data channels too. A data link's error, when
  // thrown, falls back to STATE_ADDRESS_OK.
  return Operate(false, aMask, true, State::STATE_ADDRESS_OK, [&]() -> QvResult {
    // A refusal, not a failure of the connection: the state stays.
    if ((mInternal->mFlags & FLAG_COMMAND_ONLY) != 0) return QV_FAIL(this, kNoData, QV_RESULT_STATE_ERROR);
    DataLink* lLink = mInternal->mDataLinkList->GetDataLink(aChannel.GetID(), false, false);
    return aWork(*lLink);
  });
}

QvResult QvDevice::FlushData(const QvChannel& aChannel) {
  // MASK_PORTS also accepts STATE_DATA_PORT_SET, whereas receptions insist on STATE_DEVICE_OK.
  return OperateChannel(aChannel, State::MASK_PORTS, [](DataLink& aLink) {
    aLink.Flush();
    return QV_RESULT_OK;
  });
}

// What follows a queued reception: the grab control when the device takes it from this host (master, or
// a slave whose Data Sending Mode is 2, 3 or 4), then the event's unlock.
static void AfterReceive(QvDevice& aDevice, DataLink& aLink, QvResultEvent* aEvent,
                         const uint32_t* aGrabControl) {
  // Called only once the reception is queued, so that a buffer is already waiting for the data
  // that the grab control asks the device for. A slave with mode 1 sends nothing, and one with
  // mode 3 sends the command.
  const uint32_t lMode = aDevice.GetParameterInt(dp::DATA_SENDING_MODE);
  if (aGrabControl != nullptr && (!aDevice.IsMulticastSlave() || (lMode >= 2 && lMode <= 4))) {
    const GrabControlCommand lCommand = GrabControlCommand::Make(aDevice.GetNextRequestID(), *aGrabControl);
    aLink.SendData(&lCommand, GrabControlCommand::SIZE);
  }
  if (aEvent != nullptr) aEvent->Unlock();
}

// Whoever waits on a reception's event (a buffer's frame, a grab) wakes with any failure: one inside the
// link, and a refusal that never reached it, as when the device was found silent. An event nobody signals
// would hold the buffer's frame for ever.
static QvResult CompleteOnFailure(QvResultEvent* aEvent, QvResult aResult) {
  // On success the event is left alone, as the reception is then only queued.
  if (aResult != QV_RESULT_OK && aEvent != nullptr) aEvent->Signal(aResult);
  return aResult;
}

QvResult QvDevice::ReceiveData(const QvChannel& aChannel, void* aDst, uint32_t aSize, QvResultEvent* aEvent,
                               DriverSharedMemory* aSharedMemory, const uint32_t* aGrabControl,
                               uint32_t aFlags, const DataReceiverSetting* aSetting) {
  QV_ASSERT(aDst != 0);
  QV_ASSERT(aSize > 0);
  QV_ASSERT(aEvent != 0);
  QV_ASSERT(aChannel.GetID() < GetChannelCount());
  // OperateChannel finishes first, with any fall-back done, and only then is the event signalled.
  // Whoever wakes therefore finds the connection in its new state.
  return CompleteOnFailure(aEvent, OperateChannel(aChannel, State::MASK_DEVICE_OK, [&](DataLink& aLink) {
                             aLink.ReceiveData(aDst, aSize, aEvent, aSharedMemory,
                                               (aFlags & FLAG_BAD_IMAGE_PASSTHROUGH) != 0,
                                               (aFlags & FLAG_NO_RESEND_PACKETS) != 0, aSetting);
                             AfterReceive(*this, aLink, aEvent, aGrabControl);
                             return QV_RESULT_OK;
                           }));
}

QvResult QvDevice::ReceiveDataToHighMemory(const QvChannel& aChannel, uint32_t aBufferSize,
                                           uint32_t aFirstIndex, uint32_t aLastIndex, QvResultEvent* aEvent,
                                           uint32_t* aResult, const uint32_t* aGrabControl) {
  // Every refusal goes through CompleteOnFailure, which accepts a null event. That lets the event
  // itself be checked last, where there is nothing left to signal.
  if (aChannel.GetID() >= GetChannelCount())
    return CompleteOnFailure(aEvent, QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT));
  if (aBufferSize == 0)
    return CompleteOnFailure(aEvent, QV_FAIL(this, "Invalid buffer size", QV_RESULT_INVALID_ARGUMENT));
  // Equal indexes are accepted: first 3 and last 3 pass, first 3 and last 2 are refused.
  if (aLastIndex < aFirstIndex)
    return CompleteOnFailure(aEvent, QV_FAIL(this, "Invalid buffer index", QV_RESULT_INVALID_ARGUMENT));
  if (aEvent == nullptr) return QV_FAIL(this, "No event", QV_RESULT_INVALID_ARGUMENT);
  return CompleteOnFailure(
      aEvent, OperateChannel(aChannel, State::MASK_DEVICE_OK, [&](DataLink& aLink) -> QvResult {
        // Only the performance driver's data link receives into high memory. Any other link is a refusal,
        // not a failure of the connection: the state stays.
        DataLinkDrv* lLink = dynamic_cast<DataLinkDrv*>(&aLink);
        if (lLink == nullptr)
          return QV_FAIL(this, "You need to connect using the driver", QV_RESULT_NOT_SUPPORTED);
        lLink->ReceiveDataToHighMemory(aBufferSize, aFirstIndex, aLastIndex, aEvent, aResult);
        AfterReceive(*this, aLink, aEvent, aGrabControl);
        return QV_RESULT_OK;
      }));
}

QvResult QvDevice::SendData(const QvChannel& aChannel, const void* aSrc, uint32_t aSize) {
  if (mInternal == nullptr) return QV_FAIL(this, "Device is not connected!", QV_RESULT_STATE_ERROR);
  // Taken before the state is checked and kept until the bytes are handed over, so that a
  // tear-down on another thread, which also needs the gate, cannot remove the data link during the
  // send.
  QvGateLock lLock(mInternal->mGate);
  return OperateChannel(aChannel, State::MASK_PORTS, [&](DataLink& aLink) {
    aLink.SendData(aSrc, aSize);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice::AbortReceiveData(const QvChannel& aChannel) {
  // An abort also advances the connection when its ports are not made yet, like the other channel
  // operations.
  return OperateChannel(aChannel, State::MASK_PORTS, [](DataLink& aLink) {
    aLink.Abort();
    return QV_RESULT_OK;
  });
}

// Callbacks.

namespace {

// The devices whose callback the calling thread is running, innermost last: a change of callback made
// from inside one must not wait for itself.
thread_local std::vector<const QvDeviceInternal*> tRunningCallbacksOf;

bool RunningCallbackOf(const QvDeviceInternal* aInternal) {
  // The whole list is searched, not just its last entry: a callback of one device may lead to a
  // callback of another on the same thread, and the outer one is still running.
  return std::find(tRunningCallbacksOf.begin(), tRunningCallbacksOf.end(), aInternal) !=
         tRunningCallbacksOf.end();
}

// Waits, with the callback lock held, until no other thread runs a callback of the device.
void WaitForCallbacks(QvDeviceInternal& aInternal, std::unique_lock<std::mutex>& aLock) {
  // This thread's own call is part of the count, so waiting for 0 would never end.
  if (RunningCallbackOf(&aInternal)) return;
  // The wait releases the lock while it sleeps, which lets the finishing calls take it to count
  // themselves out.
  aInternal.mCallbacksIdle.wait(aLock, [&] { return aInternal.mCallbacksRunning == 0; });
}

}  // namespace

// A null function withdraws the callback. Because this waits for running callbacks, the caller
// must not hold a lock that one of them needs.
void QvDevice::RegisterCallback(uint32_t aId, Callback aFunction, void* aContext) {
  QV_ASSERT(aId < CB_QTY);
  if (aId >= CB_QTY || mInternal == nullptr) return;
  std::unique_lock<std::mutex> lLock(mInternal->mCallbackMutex);
  // The GPIO interrupt has two forms of callback. Setting either clears the other, so only the one
  // registered last is called.
  if (aId == CB_ON_INTERRUPT_GPIO) mInternal->mGPIOCallback = {};
  // Written before the wait, so a call that starts meanwhile already uses the new entry and only
  // earlier calls can still hold the old one.
  mInternal->mCallbacks[aId] = {aFunction, aContext};
  WaitForCallbacks(*mInternal, lLock);
}

void QvDevice::RegisterCallback2(uint32_t aId, CallbackGPIO aFunction, void* aContext) {
  QV_ASSERT(aId == CB_ON_INTERRUPT_GPIO);
  if (aId != CB_ON_INTERRUPT_GPIO || mInternal == nullptr) return;
  std::unique_lock<std::mutex> lLock(mInternal->mCallbackMutex);
  // Clears the plain form of the same interrupt, the counterpart of what RegisterCallback does.
  mInternal->mCallbacks[aId] = {};
  mInternal->mGPIOCallback = {aFunction, aContext};
  WaitForCallbacks(*mInternal, lLock);
}

// Runs the callback registered for aId and returns its value, or 0 when there is none. The
// callback runs without the lock, on copies of its entry, so it may itself register or withdraw
// callbacks.
uint32_t QvDevice::Call(uint32_t aId, uint32_t aValue, QvInterruptStatus aStatus) {
  QV_ASSERT(aId < QvDevice::CB_QTY);
  if (aId >= CB_QTY || mInternal == nullptr) return 0;
  qvp::Trace("QvDevice::Call()\n");
  QvDeviceInternal& lInternal = *mInternal;
  QvDeviceInternal::CallbackEntry lPlain;
  QvDeviceInternal::GPIOCallbackEntry lGPIO;
  {
    // The copy and the count are made under one lock. A change of callback thus either comes first
    // and is seen here, or finds this call counted and waits for it.
    std::lock_guard<std::mutex> lLock(lInternal.mCallbackMutex);
    lPlain = lInternal.mCallbacks[aId];
    lGPIO = lInternal.mGPIOCallback;
    if (lPlain.mFunction == nullptr && (aId != CB_ON_INTERRUPT_GPIO || lGPIO.mFunction == nullptr)) return 0;
    ++lInternal.mCallbacksRunning;
  }
  // Counted out again however the callback ends.
  struct Running {
    QvDeviceInternal& mInternal;
    explicit Running(QvDeviceInternal& aInternal) : mInternal(aInternal) {
      tRunningCallbacksOf.push_back(&aInternal);
    }
    ~Running() {
      // Taken off the thread's list before the count drops. Calls nest, so the last entry is this
      // one.
      tRunningCallbacksOf.pop_back();
      std::lock_guard<std::mutex> lLock(mInternal.mCallbackMutex);
      // Only the step to 0 wakes the waiters, as that is what they wait for.
      if (--mInternal.mCallbacksRunning == 0) mInternal.mCallbacksIdle.notify_all();
    }
  } lRunning(lInternal);
  // Only the GPIO form receives the value and the status.
  if (aId == CB_ON_INTERRUPT_GPIO && lGPIO.mFunction != nullptr) {
    return lGPIO.mFunction(lGPIO.mContext, aId, aValue, aStatus);
  }
  qvp::Trace("QvDevice::Call - Calling function...\n");
  // lPlain.mFunction cannot be null here: the check under the lock lets a null one through only
  // for a GPIO callback, which has returned above.
  return lPlain.mFunction(lPlain.mContext, aId);
}

// Queries.

uint16_t QvDevice::GetNextRequestID() {
  // Without a connection record or a command link the answer is a fixed 1; otherwise the command
  // link's own counter gives it.
  if (mInternal == nullptr) return 1;
  QvGateLock lLock(mInternal->mGate);
  return mInternal->mCmdLink != nullptr ? mInternal->mCmdLink->GetNextRequestID() : 1;
}

// Asks the device to identify itself and spreads the answer over the outputs, any of which may be
// null. It does not go through Operate: it needs only a command link, and a failure is recorded
// without a fall-back.
QvResult QvDevice::GetDeviceInfo(uint8_t* aDeviceID, uint8_t* aModuleID, uint8_t* aSubModuleID,
                                 uint8_t* aVendorID, uint8_t* aMac0, uint8_t* aMac1, uint8_t* aMac2,
                                 uint8_t* aMac3, uint8_t* aMac4, uint8_t* aMac5, uint8_t* aIp0, uint8_t* aIp1,
                                 uint8_t* aIp2, uint8_t* aIp3, uint8_t* aVersionMajor, uint8_t* aVersionMinor,
                                 uint8_t* aChannelCount) {
  QV_ASSERT(mInternal->mCmdLink != 0);
  if (mInternal == nullptr || mInternal->mCmdLink == nullptr) {
    return QV_FAIL(this, "Device is not connected!", QV_RESULT_STATE_ERROR);
  }
  try {
    // Covers both the request number and the exchange, so the link stays in place until the answer
    // is in.
    QvGateLock lLock(mInternal->mGate);
    CmdLink& lLink = *mInternal->mCmdLink;
    const uint16_t lRequestID = lLink.GetNextRequestID();
    uint8_t lCommand[HDR_SIZE];
    MakeCommand(OPCODE_ACTION, lRequestID, 0, ACTION_IDENTIFY).Encode(0, lCommand, sizeof(lCommand));
    // Bytes of the answer that did not arrive read as zero.
    uint8_t lAnswer[IDENTIFICATION_SIZE] = {};
    const uint32_t lLength = lLink.SendCommandAndWaitAnswer(lCommand, HDR_SIZE, lAnswer, sizeof(lAnswer),
                                                            CmdLink::FLAG_ANY_ANSWER_SIZE);
    if (lLength < sizeof(lAnswer)) memset(lAnswer + lLength, 0, sizeof(lAnswer) - lLength);
    // The length is tested first, so the header fields compared after it really arrived. The
    // answer must repeat the opcode and the request number, its word at byte 4 must be at least
    // 16, and its word at byte 6 must be 0.
    if (lLength < HDR_SIZE || lAnswer[0] != OPCODE_ACTION || GetLE16(lAnswer + 2) != lRequestID ||
        GetLE16(lAnswer + 4) < 16 || GetLE16(lAnswer + 6) != 0) {
      QV_THROW("Invalid response from device", QV_RESULT_NETWORK_ERROR);
    }
    // Built only after the answer has passed its checks, so a failed call leaves the outputs
    // untouched. The major version is byte 15 and the minor byte 14. The channel count is read
    // only from major version 3 on, where byte 28 holds the count less one: a 1 there gives 2
    // channels, while version 2 always gives 1.
    const std::pair<uint8_t*, uint8_t> lOutputs[] = {
        {aDeviceID, lAnswer[10]},
        {aModuleID, lAnswer[11]},
        {aSubModuleID, lAnswer[12]},
        {aVendorID, lAnswer[13]},
        {aMac0, lAnswer[16]},
        {aMac1, lAnswer[17]},
        {aMac2, lAnswer[18]},
        {aMac3, lAnswer[19]},
        {aMac4, lAnswer[20]},
        {aMac5, lAnswer[21]},
        {aIp0, lAnswer[22]},
        {aIp1, lAnswer[23]},
        {aIp2, lAnswer[24]},
        {aIp3, lAnswer[25]},
        {aVersionMajor, lAnswer[15]},
        {aVersionMinor, lAnswer[14]},
        {aChannelCount, uint8_t(lAnswer[15] >= 3 ? lAnswer[28] + 1 : 1)}};
    for (const auto& [lOut, lValue] : lOutputs) {
      if (lOut != nullptr) *lOut = lValue;
    }
    return QV_RESULT_OK;
  } catch (const QvErrorInfo& lError) {
    return SetErrorInfo(lError);
  } catch (...) {
    return QV_RESULT_UNEXPECTED_EXCEPTION;
  }
}
