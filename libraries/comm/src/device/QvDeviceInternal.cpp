// The device's connection states: setting and requiring a state, the connecting steps by access mode,
// the tear-down, the interrupt handler and the interrupt link's view of the device.
#include "QvDeviceInternal.h"

#include <qvp/clock.h>
#include <qvp/trace.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "AddressText.h"
#include "links/CmdLinkDrv.h"
#include "links/CmdLinkUDP.h"
#include "links/DataLinkList.h"
#include "DeviceParameterIDs.h"
#include "DevicePort.h"
#include "DevicePortBulk.h"
#include "DevicePortBus.h"
#include "DevicePortI2C.h"
#include "DevicePortInternal.h"
#include "DevicePortSerial.h"
#include "links/IntLinkDrv.h"
#include "links/IntLinkUDP.h"
#include "LittleEndian.h"
#include "QvDeviceCreator.h"
#include "QvDeviceExtension.h"
#include "QvDeviceFinder.h"
#include "QvDeviceRegisters.h"
#include "QvDeviceThread.h"

namespace dp = device_parameter;

namespace {

const char kInvalidNetworkConfiguration[] =
    "Invalid network configuration: invalid IP address, invalid subnet mask and/or invalid network topology";

// Whether a system error of the first command says that the device's address is not reachable from
// this computer (no route, a network or host the system knows unreachable, an address it cannot send
// from): a fault of the network configuration, as opposed to a device that refuses or does not answer.
bool IsNetworkConfigurationFault(uint32_t aOSError) {
  switch (int(aOSError)) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EADDRNOTAVAIL:
      return true;
    default:
      return false;
  }
}

// The device's address as messages name it: a numeric address without the brackets that mark it.
std::string DeviceAddressForMessages(const char* aAddress) {
  std::string lText = aAddress != nullptr ? aAddress : "";
  if (lText.size() >= 2 && lText.front() == '[' && lText.back() == ']')
    lText = lText.substr(1, lText.size() - 2);
  return lText.empty() ? std::string("no address") : lText;
}

// Connect fills these or depends on them: read-only while connected.
const uint32_t kReadOnlyList[] = {dp::DEVICE_ID,
                                  dp::MODULE_ID,
                                  dp::SUB_MODULE_ID,
                                  dp::VENDOR_ID,
                                  dp::VERSION_MAJOR,
                                  dp::VERSION_MINOR,
                                  dp::ADAPTER_ID,
                                  dp::IP_ADDRESS,
                                  dp::MAC_ADDRESS,
                                  dp::DEVICE_MODE,
                                  dp::DEVICE_NAME,
                                  dp::DEVICE_TYPE,
                                  dp::HEARTBEAT_INTERVAL,
                                  dp::HEARTBEAT_EXPIRATION,
                                  dp::DATA_SENDING_MODE,
                                  dp::DATA_SENDING_MODE_MASTER,
                                  dp::DATA_SENDING_MODE_ADDRESS,
                                  dp::CHANNEL_COUNT,
                                  dp::SERIAL_PORT_COUNT,
                                  dp::I2C_PORT_COUNT,
                                  dp::BULK_PORT_COUNT,
                                  dp::BUS_PORT_COUNT,
                                  dp::MULTICAST_MASTER_JOINS_GROUP,
                                  dp::SUPPORTS_MULTITARGET,
                                  dp::SUPPORTS_HEARTBEAT,
                                  dp::BULK_PORT_0_CAPABILITIES,
                                  dp::BULK_PORT_1_CAPABILITIES,
                                  dp::BULK_PORT_2_CAPABILITIES,
                                  dp::BULK_PORT_3_CAPABILITIES,
                                  dp::SUPPORTS_STATIC_CONFIGURATION,
                                  dp::PACKET_SIZE_INCREMENTS};
static_assert(sizeof(kReadOnlyList) / sizeof(kReadOnlyList[0]) == 31);

// The status bits of the ten interrupt types, acknowledged at connection.
constexpr uint32_t ALL_INTERRUPT_STATUS_BITS = 0x00011F0F;
constexpr uint32_t INTERRUPT_TYPE_GPIO = 2;
// The pause before a device that fell back may be reached again.
constexpr uint32_t FALL_BACK_PAUSE_MS = 500;
// The pause that lets a device take the address it was just given.
constexpr uint32_t SET_IP_PAUSE_MS = 100;

}  // namespace

QvDeviceInternal::QvDeviceInternal(QvDevice& aDevice)
    : mDevice(aDevice),
      mState(STATE_INIT),
      mChangedStatus(false),
      mCmdLink(nullptr),
      mDataLinkList(QV_NEW DataLinkList(aDevice)),
      mIntLink(nullptr),
      mFlags(0),
      mReconnect(false),
      mDeviceThread(nullptr),
      mHandlersRegistered(false),
      mPortOperations(0),
      mDeferredFallBack(0),
      mChannelCount(0),
      mOwnerSlave(false),
      mOwnerAnswerTimeout(1000),
      mOwnerRetryCount(3),
      mOwnerDataSendingMode(0),
      mOwnerInterruptPort(0) {
  mDeviceThread = QV_NEW QvDeviceThread(aDevice, *this);
}

QvDeviceInternal::~QvDeviceInternal() {
  delete mDeviceThread;
  QV_ASSERT(mPorts.empty());
  delete mDataLinkList;
}

const char* QvDeviceInternal::StateName(uint32_t aState) {
  switch (aState) {
    case STATE_INIT:
      return "STATE_INIT";
    case STATE_ADDRESS_OK:
      return "STATE_ADDRESS_OK";
    case STATE_CONNECTED:
      return "STATE_CONNECTED";
    case STATE_CONFIG_SET:
      return "STATE_CONFIG_SET";
    case STATE_DATA_PORT_SET:
      return "STATE_DATA_PORT_SET";
    case STATE_DEVICE_OK:
      return "STATE_DEVICE_OK";
    case STATE_FATAL_ERROR:
      return "STATE_FATAL_ERROR";
    case STATE_DELETED:
      return "STATE_DELETED";
  }
  return "STATE_UNKNOWN";
}

void QvDeviceInternal::Trace(uint32_t aState) const { qvp::Trace("%s\n", StateName(aState)); }

void QvDeviceInternal::AssertInvariant() const {
  switch (mState) {
    case STATE_INIT:
    case STATE_ADDRESS_OK:
      QV_ASSERT(mCmdLink == 0);
      break;
    case STATE_CONNECTED:
    case STATE_CONFIG_SET:
    case STATE_DATA_PORT_SET:
    case STATE_DEVICE_OK:
      QV_ASSERT(mCmdLink != 0);
      break;
    case STATE_FATAL_ERROR:
    case STATE_DELETED:
      break;
    default:
      QV_ASSERT(false);
      break;
  }
}

void QvDeviceInternal::SetState(uint32_t aState, bool aLock) {
  QvGateLock lLock(aLock ? &mGate : nullptr);
  QV_ASSERT(mDataLinkList != 0);
  AssertInvariant();
  if (mState == STATE_FATAL_ERROR) return;
  qvp::Trace("-> %s\n", StateName(aState));
  try {
    switch (aState) {
      case STATE_INIT:
        if (mState >= STATE_CONNECTED) {
          mChangedStatus = true;
          TearDown();
        }
        ForgetQuiet();
        break;
      case STATE_ADDRESS_OK:
        QV_ASSERT(mState != STATE_INIT);
        if (mState >= STATE_CONNECTED) {
          TearDown(QUIET_FOUND_BY_OPERATION);
          QvThread::Sleep(FALL_BACK_PAUSE_MS);
        }
        break;
      case STATE_CONNECTED:
        QV_ASSERT(mState >= STATE_CONNECTED);
        break;
      case STATE_DATA_PORT_SET:
        QV_ASSERT(mState == STATE_DATA_PORT_SET || mState == STATE_DEVICE_OK);
        break;
      case STATE_FATAL_ERROR:
        break;
      case STATE_DELETED:
        TearDown();
        ForgetQuiet();
        break;
      default:
        // The steps write the other states themselves.
        QV_ASSERT(false);
        break;
    }
  } catch (const QvErrorInfo&) {
    return;
  }
  mState = aState;
}

QvResult QvDeviceInternal::RequireState(uint32_t aMask, bool aAdvance) {
  if (mDataLinkList == nullptr) return QV_FAIL(&mDevice, "Device is not connected!", QV_RESULT_STATE_ERROR);
  QvGateLock lLock(mGate);
  AssertInvariant();
  if ((mState & aMask) != 0) return QV_RESULT_OK;
  if (!aAdvance) return QV_FAIL(&mDevice, "Invalid State", QV_RESULT_STATE_ERROR);
  if (mState == STATE_ADDRESS_OK && mReconnect && StaysQuiet())
    return QV_FAIL(&mDevice, "The device does not respond", QV_RESULT_TIMEOUT);
  try {
    QvResult lResult = QV_RESULT_OK;
    while (lResult == QV_RESULT_OK) {
      switch (mState) {
        case STATE_INIT:
          lResult = QV_FAIL(&mDevice, "Not connected", QV_RESULT_NOT_CONNECTED);
          break;
        case STATE_ADDRESS_OK:
          ConnectLinks();
          break;
        case STATE_CONNECTED:
          ConfigureDevice();
          break;
        case STATE_CONFIG_SET:
          CreatePorts();
          break;
        case STATE_DATA_PORT_SET:
          CompleteConnection();
          break;
        default:
          lResult = QV_FAIL(&mDevice, "Invalid State", QV_RESULT_STATE_ERROR);
          break;
      }
      if ((mState & aMask) != 0) break;
    }
    return lResult;
  } catch (const QvErrorInfo& lError) {
    if (mState != STATE_ADDRESS_OK) SetState(mReconnect ? STATE_ADDRESS_OK : STATE_INIT, false);
    return mDevice.SetErrorInfo(lError);
  } catch (...) {
    lLock.Release();
    SetState(STATE_FATAL_ERROR, true);
    return QV_FAIL(&mDevice, "FATAL ERROR: Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION);
  }
}

void QvDeviceInternal::FallBack(uint32_t aState) {
  QvGateLock lLock(mGate);
  if (mPortOperations == 0) {
    SetState(aState, false);
  } else if (mDeferredFallBack == 0 || aState < mDeferredFallBack) {
    mDeferredFallBack = aState;
  }
}

void QvDeviceInternal::BeginPortOperation() {
  QvGateLock lLock(mGate);
  ++mPortOperations;
}

void QvDeviceInternal::EndPortOperation() {
  QvGateLock lLock(mGate);
  QV_ASSERT(mPortOperations > 0);
  if (--mPortOperations != 0 || mDeferredFallBack == 0) return;
  const uint32_t lState = mDeferredFallBack;
  mDeferredFallBack = 0;
  SetState(lState, false);
}

bool QvDeviceInternal::EndPortsPass() {
  QvGateLock lLock(mGate);
  QV_ASSERT(mPortOperations > 0);
  if (--mPortOperations != 0 || mDeferredFallBack == 0) return false;
  mDeferredFallBack = 0;
  return true;
}

bool QvDeviceInternal::StaysQuiet() {
  if (mQuietBy == QUIET_NONE) return false;
  if (mQuietLink != nullptr) {
    // An answer come late to the command that found the device silent, or to a reconnection's: the
    // device is back.
    uint8_t lDatagram[sizeof(Hdr_Answer)];
    uint32_t lLength = sizeof(lDatagram);
    try {
      mQuietLink->ReceiveAnswer(lDatagram, lLength, 0);
    } catch (const QvErrorInfo&) {
      lLength = 0;
    }
    if (lLength != 0) mSilence.Heard();
  }
  // Found silent moments ago by a reconnection, or by more than one command, and nothing came from it
  // since: it is not asked again yet.
  if ((mQuietBy == QUIET_FOUND_BY_RECONNECTION || mSilence.FindingsInARow() > 1) && mSilence.IsRecent())
    return true;
  // Heard, past the finding's time, or found by one command of the connection (which the device may
  // only have ignored or lost): the reconnection asks the device, once while the finding is recent.
  ForgetQuiet();
  return false;
}

void QvDeviceInternal::ForgetQuiet() {
  mQuietLink.reset();
  mQuietBy = QUIET_NONE;
}

void QvDeviceInternal::TearDown(Quiet aQuiet) {
  if (mDevice.IsSystemSerialPortEnabled()) mDevice.DisableSystemSerialPort();
  // The interrupt link's thread hands bytes to the ports: it ends before they go.
  if (mIntLink != nullptr) {
    IntLink* lIntLink = mIntLink;
    mIntLink = nullptr;
    mHandlersRegistered = false;
    try {
      lIntLink->Disconnect();
    } catch (...) {
      delete lIntLink;
      throw;
    }
    delete lIntLink;
  }
  DeletePorts();
  mDeviceThread->SetHeartbeatChannels(0);
  // The command link of a device found silent stays open, unused, so that an answer it gets late says
  // that the device is back (StaysQuiet). Through the performance driver a second connection to the
  // device would be refused while the first stays: that link goes.
  const bool lSilent = aQuiet != QUIET_NONE && mCmdLink != nullptr && mCmdLink->IsSilent();
  ForgetQuiet();
  if (lSilent) mQuietBy = aQuiet;
  const bool lKeep = lSilent && dynamic_cast<CmdLinkUDP*>(mCmdLink) != nullptr;
  if (mCmdLink != nullptr && !lKeep) mCmdLink->Disconnect();
  mDataLinkList->Clear();
  if (lKeep)
    mQuietLink.reset(mCmdLink);
  else
    delete mCmdLink;
  mCmdLink = nullptr;
}

bool QvDeviceInternal::ReleaseAfterFatalError() {
  QvGateLock lLock(mGate);
  if (mState != STATE_FATAL_ERROR) return false;
  try {
    TearDown();
  } catch (...) {
  }
  return true;
}

void QvDeviceInternal::DeleteExtensions() {
  for (QvDeviceExtension* lExtension : mExtensions) delete lExtension;
  mExtensions.clear();
  mExtensionIndex.clear();
  mExtensionTypeCount.clear();
}

QvResult QvDeviceInternal::AddExtension(QvDeviceExtension& aExtension) {
  QV_ASSERT(!mDevice.HasExtension(aExtension.GetID()));
  if (mExtensionIndex.count(aExtension.GetID()) != 0) {
    return QV_FAIL(&mDevice, "Extension already exists!", QV_RESULT_INVALID_ARGUMENT);
  }
  mExtensions.push_back(&aExtension);
  ++mExtensionTypeCount[aExtension.GetType()];
  mExtensionIndex[aExtension.GetID()] = uint32_t(mExtensions.size() - 1);
  return QV_RESULT_OK;
}

void QvDeviceInternal::SetReadOnlyList(bool aOn) {
  for (uint32_t lID : kReadOnlyList) mDevice.SetReadOnly(lID, aOn);
}

// Connecting steps.

void QvDeviceInternal::ConnectLinks() {
  QV_ASSERT(mState == STATE_ADDRESS_OK);
  const uint32_t lMode = mDevice.GetParameterInt(dp::DEVICE_MODE);
  const QvString lAddress = mDevice.GetParameterString(dp::IP_ADDRESS);
  const QvAdapterID lAdapter(mDevice.GetParameterString(dp::ADAPTER_ID));

  if ((mFlags & QvDevice::FLAG_SET_IP_ON_CONNECT) != 0 && !lAddress.empty()) {
    AssignAddress(lMode, lAdapter, lAddress);
  }
  CreateLinks(lMode);
  try {
    OpenCommandLink(lAdapter, lAddress);
    ReadIdentity();
    OpenInterruptAndDataLinks(lAdapter, lAddress);
  } catch (...) {
    mState = STATE_ADDRESS_OK;
    TearDown(QUIET_FOUND_BY_RECONNECTION);
    throw;
  }
  mState = STATE_CONNECTED;
  Trace(mState);
}

void QvDeviceInternal::AssignAddress(uint32_t aMode, const QvAdapterID& aAdapter, const QvString& aAddress) {
  unsigned lIP[4];
  if (sscanf(aAddress.c_str(), "[%u.%u.%u.%u]", &lIP[0], &lIP[1], &lIP[2], &lIP[3]) != 4) {
    QV_THROW("Invalid IP address format for QV_DEVICE_FLAG_SET_IP_ON_CONNECT", QV_RESULT_INVALID_ARGUMENT);
  }
  // The MAC text is read as everywhere else ('-' or ':' between the bytes); the empty text, which the
  // adapter identifier takes for "any", names no device here.
  const QvString lMAC = mDevice.GetParameterString(dp::MAC_ADDRESS);
  if (lMAC.empty() || !QvAdapterID(lMAC).IsValid()) {
    QV_THROW("Invalid MAC address format for QV_DEVICE_FLAG_SET_IP_ON_CONNECT", QV_RESULT_INVALID_ARGUMENT);
  }
  QvDeviceFinder lFinder;
  if (lFinder.SetIP(aMode, aAdapter, lMAC, aAddress, QvString(""), QvString("")) != QV_RESULT_OK) {
    QvErrorInfo lError;
    lFinder.GetErrorInfo(&lError);
    throw lError;
  }
  QvThread::Sleep(SET_IP_PAUSE_MS);
}

void QvDeviceInternal::CreateLinks(uint32_t aMode) {
  // Modes 1 and 3 send commands over the sockets, mode 0 through the performance driver; mode 2 was
  // never given a command link.
  if (aMode == QvConfig::MODE_TCP) QV_THROW("Access mode 2 is not supported", QV_RESULT_NOT_SUPPORTED);
  if (aMode == QvConfig::MODE_UDP || aMode == QvConfig::MODE_FILTER) mCmdLink = QV_NEW CmdLinkUDP(mDevice);
  if (aMode == QvConfig::MODE_DRV) mCmdLink = QV_NEW CmdLinkDrv(mDevice);
  if (mCmdLink == nullptr) {
    SetState(STATE_FATAL_ERROR, false);
    QV_THROW("FATAL ERROR: Not enough memory", QV_RESULT_NOT_ENOUGH_MEMORY);
  }
  mCmdLink->UseSilenceRecord(mSilence);

  QV_ASSERT(gDeviceCreator != 0);
  RefreshOwnerValues();
  if (!gDeviceCreator->AcceptDevice(mDevice, *this)) return;
  // Through the performance driver the interrupts share the command link's handle.
  if (aMode == QvConfig::MODE_DRV) {
    mIntLink = QV_NEW IntLinkDrv(*this, static_cast<CmdLinkDrv*>(mCmdLink));
  } else {
    mIntLink = QV_NEW IntLinkUDP(*this, mCmdLink, (mFlags & QvDevice::FLAG_NO_INTERRUPT_REENABLE) == 0);
  }
  if (mIntLink == nullptr) {
    SetState(STATE_FATAL_ERROR, false);
    QV_THROW("FATAL ERROR: Not enough memory", QV_RESULT_NOT_ENOUGH_MEMORY);
  }
}

void QvDeviceInternal::OpenCommandLink(const QvAdapterID& aAdapter, const QvString& aAddress) {
  const std::string lAddress = DeviceAddressForMessages(aAddress.c_str());
  try {
    mCmdLink->Connect(aAdapter, aAddress.c_str());
  } catch (const QvErrorInfo& lError) {
    // The link's own text says what step failed; the address and the system's reason say where and why.
    throw QvErrorInfo(
        (std::string(lError.mMessage) + " (" + lAddress +
         (lError.mOSError != 0 ? std::string(": ") + std::strerror(int(lError.mOSError)) : "") + ")")
            .c_str(),
        lError.mResult, lError.mSourceFile, lError.mLine, lError.mOSError);
  }
  mCmdLink->SetTimeout();
  // A first read shows that the device answers at all. Its failure says what really happened, with the
  // address, so that a message box or a script that shows only the kit's text tells a silent device
  // from a refused command; the configuration text comes first only where the address is not reachable
  // from this computer, which is what it names. The result stays the one every caller knows.
  try {
    uint32_t lValue = 0;
    mCmdLink->ReadRegisters(uint32_t(0), &lValue, 1, CmdLink::FLAG_IGNORE_RESET);
  } catch (const QvErrorInfo& lError) {
    if (lError.mResult == QV_RESULT_NETWORK_LINK_DOWN) throw;
    std::string lCause = FirstReadFailure(lAddress, lError);
    if (IsNetworkConfigurationFault(lError.mOSError)) {
      lCause = std::string(kInvalidNetworkConfiguration) + " (" + lCause + ")";
    } else {
      lCause[0] = char(std::toupper(static_cast<unsigned char>(lCause[0])));
    }
    throw QvErrorInfo(lCause.c_str(), QV_RESULT_NETWORK_ERROR, __FILE__, __LINE__, lError.mOSError);
  } catch (...) {
    QV_THROW(
        (std::string(kInvalidNetworkConfiguration) + " (the command to " + lAddress + " failed)").c_str(),
        QV_RESULT_NETWORK_ERROR);
  }
}

std::string QvDeviceInternal::FirstReadFailure(const std::string& aAddress, const QvErrorInfo& aError) const {
  if (aError.mResult == QV_RESULT_TIMEOUT) {
    // Every try waits the whole answer time-out; a reconnection moments after the device was found
    // silent makes one.
    const uint32_t lTimeout = mDevice.GetParameterInt(dp::ANSWER_TIMEOUT);
    const uint32_t lTries = std::max<uint32_t>(1, mCmdLink->GetTriesOfLastTimeOut());
    std::string lText = "no answer from " + aAddress + " within " +
                        std::to_string(uint64_t(lTimeout) * lTries) + " ms: " + std::to_string(lTries) +
                        (lTries == 1 ? " try" : " tries") + " of " + std::to_string(lTimeout) + " ms";
    // What the link saw besides, such as answers that named another request.
    if (const char* lDetail = strstr(aError.mMessage, ": "); lDetail != nullptr)
      lText += "; " + std::string(lDetail + 2);
    return lText;
  }
  if (aError.mOSError != 0)
    return "the command to " + aAddress + " failed: " + std::strerror(int(aError.mOSError));
  return "the command to " + aAddress + " failed: " + aError.mMessage;
}

void QvDeviceInternal::ReadIdentity() {
  uint8_t lID[4], lEth[6], lVersion[2], lChannels;
  if (mDevice.GetDeviceInfo(&lID[0], &lID[1], &lID[2], &lID[3], &lEth[0], &lEth[1], &lEth[2], &lEth[3],
                            &lEth[4], &lEth[5], nullptr, nullptr, nullptr, nullptr, &lVersion[0],
                            &lVersion[1], &lChannels) != QV_RESULT_OK) {
    QvErrorInfo lError;
    mDevice.GetErrorInfo(&lError);
    throw lError;
  }

  char lMACText[18];
  snprintf(lMACText, sizeof(lMACText), "%02X-%02X-%02X-%02X-%02X-%02X", lEth[0], lEth[1], lEth[2], lEth[3],
           lEth[4], lEth[5]);
  const QvString lMAC = mDevice.GetParameterString(dp::MAC_ADDRESS);
  if (lMAC.empty()) {
    mDevice.SetParameter(dp::MAC_ADDRESS, QvString(lMACText));
  } else if (QvAdapterID(lMAC) != QvAdapterID(lEth[0], lEth[1], lEth[2], lEth[3], lEth[4], lEth[5])) {
    QV_THROW(
        "Connected to device with specified IP address, but the MAC address does not match!Possibly two "
        "devices with the same IP address on the network...",
        QV_RESULT_NETWORK_ERROR);
  }

  const std::pair<uint32_t, uint8_t> lIdentity[] = {
      {dp::DEVICE_ID, lID[0]},       {dp::MODULE_ID, lID[1]},          {dp::SUB_MODULE_ID, lID[2]},
      {dp::VENDOR_ID, lID[3]},       {dp::VERSION_MAJOR, lVersion[0]}, {dp::VERSION_MINOR, lVersion[1]},
      {dp::CHANNEL_COUNT, lChannels}};
  for (const auto& [lParameter, lValue] : lIdentity) {
    mDevice.SetReadOnly(lParameter, false);
    mDevice.SetParameter(lParameter, lValue);
    mDevice.SetReadOnly(lParameter, true);
  }
  RefreshChannelCount();
}

void QvDeviceInternal::OpenInterruptAndDataLinks(const QvAdapterID& aAdapter, const QvString& aAddress) {
  if (mIntLink != nullptr) mIntLink->Connect(aAdapter, aAddress.c_str());

  mDataLinkList->SetCommandLink(mCmdLink);
  if ((mFlags & QvDevice::FLAG_COMMAND_ONLY) == 0) {
    for (uint32_t i = 0; i < mDevice.GetParameterInt(dp::CHANNEL_COUNT); ++i) {
      mDataLinkList->AddDataLink(i, (mFlags & QvDevice::FLAG_NO_DATA_LINK_CHECK_ON_ERROR) == 0);
    }
  }
  mDataLinkList->UpdateTimeouts();
}

void QvDeviceInternal::ConfigureDevice() {
  QV_ASSERT(mState == STATE_CONNECTED);
  const bool lMaster = mDevice.GetParameterBool(dp::DATA_SENDING_MODE_MASTER);
  if (lMaster) {
    mCmdLink->ApplyPacketSize();
    mCmdLink->WriteRegister(REGISTER_INTERRUPT_ACKNOWLEDGE, ALL_INTERRUPT_STATUS_BITS, 0);
  }
  // A device that fell back only as far as this state still has its handlers.
  if (mIntLink != nullptr && mIntLink->IsSupported() && !mHandlersRegistered) {
    for (uint32_t lType = 0; lType < IntLink::TYPE_COUNT; ++lType) {
      if (lType != INTERRUPT_TYPE_GPIO) mIntLink->RegisterISR(lType, &OnDeviceInterrupt, this, false);
    }
    mIntLink->RegisterISR(INTERRUPT_TYPE_GPIO, &OnDeviceInterrupt, this, lMaster);
    mHandlersRegistered = true;
  }
  mState = STATE_CONFIG_SET;
  Trace(mState);
}

void QvDeviceInternal::CreatePorts() {
  QV_ASSERT(mState == STATE_CONFIG_SET);
  SetReadOnlyList(false);
  QV_ASSERT(gDeviceCreator != 0);
  if (gDeviceCreator->CheckCompatibility(mDevice, *this) != QV_RESULT_OK) {
    QvErrorInfo lError;
    mDevice.GetErrorInfo(&lError);
    throw lError;
  }
  SetReadOnlyList(true);

  // Ports of an earlier pass (a device that fell back to an earlier state) go first.
  DeletePorts();
  // Ports read their registers through the device as they are made. A read that fails must not tear
  // the connection down under this pass: its fall-back is held back and ends the pass instead.
  BeginPortOperation();
  try {
    if (mCmdLink != nullptr) {
      SetPort(QV_DEVICE_PORT_INTERNAL, QV_NEW DevicePortInternal(mDevice, QV_DEVICE_PORT_INTERNAL));
    }
    for (uint32_t lPort : {uint32_t(QV_DEVICE_PORT_SERIAL_0), uint32_t(QV_DEVICE_PORT_SERIAL_1)}) {
      if (mDevice.IsPortAvailable(lPort)) SetPort(lPort, QV_NEW DevicePortSerial(mDevice, lPort, mIntLink));
    }
    if (mDevice.IsPortAvailable(QV_DEVICE_PORT_I2C))
      SetPort(QV_DEVICE_PORT_I2C, QV_NEW DevicePortI2C(mDevice, QV_DEVICE_PORT_I2C));
    if (mDevice.IsPortAvailable(QV_DEVICE_PORT_BUS_0))
      SetPort(QV_DEVICE_PORT_BUS_0, QV_NEW DevicePortBus(mDevice, QV_DEVICE_PORT_BUS_0));
    if (mCmdLink != nullptr) {
      for (uint32_t lPort : {uint32_t(QV_DEVICE_PORT_BULK_0), uint32_t(QV_DEVICE_PORT_BULK_1),
                             uint32_t(QV_DEVICE_PORT_BULK_2), uint32_t(QV_DEVICE_PORT_BULK_3)}) {
        if (mDevice.IsPortAvailable(lPort)) SetPort(lPort, QV_NEW DevicePortBulk(mDevice, lPort, mIntLink));
      }
    }
  } catch (...) {
    EndPortsPass();
    throw;
  }
  if (EndPortsPass()) {
    QvErrorInfo lError;
    mDevice.GetErrorInfo(&lError);
    throw lError;
  }

  const bool lMaster = mDevice.GetParameterBool(dp::DATA_SENDING_MODE_MASTER);
  if ((mFlags & QvDevice::FLAG_COMMAND_ONLY) == 0 && lMaster) {
    uint16_t lGroup = 0;
    uint16_t lTarget = 0;
    switch (mDevice.GetParameterInt(dp::DATA_SENDING_MODE)) {
      case 0:
        break;
      case 1: {
        uint8_t lBytes[4];
        ParseIPAddress(mDevice.GetParameterString(dp::DATA_SENDING_MODE_ADDRESS).c_str(), lBytes);
        lGroup = uint16_t(lBytes[2] + 256u * lBytes[3]);
        break;
      }
      case 2:
        lTarget = 1;
        break;
      case 3:
        lTarget = 2;
        break;
      case 4:
        lTarget = 4;
        break;
      default:
        QV_ASSERT(false);
        break;
    }
    mCmdLink->WriteConfig(CONFIG_MULTICAST_GROUP, lGroup, 0);
    if (mDevice.GetParameterBool(dp::SUPPORTS_MULTITARGET))
      mCmdLink->WriteConfig(CONFIG_MULTITARGET, lTarget, 0);
  }
  mDevice.SetParameter(dp::ENABLE_HEARTBEAT, uint32_t(0));
  if (mDevice.GetParameterBool(dp::SUPPORTS_HEARTBEAT)) {
    if (lMaster) mCmdLink->WriteConfig(CONFIG_HEARTBEAT_EXPIRATION, 0, 0);
    mDeviceThread->SetHeartbeatInterval(uint16_t(mDevice.GetParameterInt(dp::HEARTBEAT_INTERVAL)));
  }
  mState = STATE_DATA_PORT_SET;
  Trace(mState);
}

void QvDeviceInternal::CompleteConnection() {
  QV_ASSERT(mState == STATE_DATA_PORT_SET);
  if (mDevice.Call(QvDevice::CB_ON_CONNECT) == 0) {
    mCmdLink->ResetAck();
    if ((mFlags & QvDevice::FLAG_COMMAND_ONLY) == 0) mDataLinkList->ClearResetFlags();
  }
  if (mDevice.GetParameterBool(dp::DATA_SENDING_MODE_MASTER) && mReconnect) {
    for (QvDeviceExtension* lExtension : mExtensions) {
      if (lExtension->SaveToDevice() != QV_RESULT_OK) {
        QvErrorInfo lError;
        lExtension->GetErrorInfo(&lError);
        throw lError;
      }
    }
  }
  mChangedStatus = true;
  mState = STATE_DEVICE_OK;
  Trace(mState);
}

// Interrupts.

bool QvDeviceInternal::OnDeviceInterrupt(void* aContext, uint32_t aType, const uint8_t* aData,
                                         uint32_t aCount) {
  auto* lThis = static_cast<QvDeviceInternal*>(aContext);
  switch (aType) {
    case 0:
      lThis->OnPortData(QV_DEVICE_PORT_SERIAL_0, aData, aCount);
      break;
    case 1:
      lThis->OnPortEvent(QV_DEVICE_PORT_SERIAL_0, 1);
      break;
    case 2:
      if (aCount >= 2) {
        lThis->mDeviceThread->QueueGPIOInterrupt(GetLE32(aData), GetLE32(aData + 4));
      } else {
        lThis->mDeviceThread->QueueGPIOInterrupt(uint32_t(qvp::WallNow100ns() / 10'000'000), 0);
      }
      break;
    case 3:
      lThis->OnPortData(QV_DEVICE_PORT_SERIAL_1, aData, aCount);
      break;
    case 4:
      lThis->OnPortEvent(QV_DEVICE_PORT_SERIAL_1, 1);
      break;
    case 5:
    case 6:
    case 7:
      lThis->OnPortData(QV_DEVICE_PORT_BULK_0, aData, aCount);
      break;
    case 8:
      lThis->OnPortEvent(QV_DEVICE_PORT_BULK_0, 2);
      break;
    case 9:
      lThis->OnPortEvent(QV_DEVICE_PORT_BULK_0, 1);
      break;
    default:
      QV_ASSERT(false);
      return false;
  }
  return true;
}

void QvDeviceInternal::OnPortData(uint32_t aPort, const uint8_t* aData, uint32_t aCount) {
  QV_ASSERT(aData != 0);
  std::lock_guard<std::mutex> lLock(mPortsMutex);
  auto lFound = mPorts.find(aPort);
  if (lFound != mPorts.end()) lFound->second->OnData(aData, aCount);
}

void QvDeviceInternal::OnPortEvent(uint32_t aPort, uint32_t aEvent) {
  std::lock_guard<std::mutex> lLock(mPortsMutex);
  auto lFound = mPorts.find(aPort);
  if (lFound != mPorts.end()) lFound->second->OnEvent(aEvent);
}

DevicePort* QvDeviceInternal::FindPort(uint32_t aPort) {
  std::lock_guard<std::mutex> lLock(mPortsMutex);
  auto lFound = mPorts.find(aPort);
  return lFound != mPorts.end() ? lFound->second : nullptr;
}

void QvDeviceInternal::SetPort(uint32_t aPort, DevicePort* aObject) {
  std::lock_guard<std::mutex> lLock(mPortsMutex);
  DevicePort*& lSlot = mPorts[aPort];
  delete lSlot;
  lSlot = aObject;
}

void QvDeviceInternal::DeletePorts() {
  std::lock_guard<std::mutex> lLock(mPortsMutex);
  for (auto& [lPort, lObject] : mPorts) delete lObject;
  mPorts.clear();
}

// The interrupt link's view of the device.

void QvDeviceInternal::RefreshOwnerValues() {
  mOwnerSlave = !mDevice.GetParameterBool(dp::DATA_SENDING_MODE_MASTER);
  mOwnerAnswerTimeout = mDevice.GetParameterInt(dp::ANSWER_TIMEOUT);
  mOwnerRetryCount = mDevice.GetParameterInt(dp::COMMAND_RETRY_COUNT);
  mOwnerDataSendingMode = mDevice.GetParameterInt(dp::DATA_SENDING_MODE);
  mOwnerInterruptPort = uint16_t(mDevice.GetParameterInt(dp::UDP_INTERRUPT_PORT));
  std::lock_guard<std::mutex> lLock(mOwnerMutex);
  mOwnerDataSendingModeAddress = mDevice.GetParameterString(dp::DATA_SENDING_MODE_ADDRESS);
}

void QvDeviceInternal::RefreshChannelCount() { mChannelCount = mDevice.GetParameterInt(dp::CHANNEL_COUNT); }

bool QvDeviceInternal::IsMulticastSlave() { return mOwnerSlave; }
uint32_t QvDeviceInternal::GetAnswerTimeout() { return mOwnerAnswerTimeout; }
uint32_t QvDeviceInternal::GetCommandRetryCount() { return mOwnerRetryCount; }
uint32_t QvDeviceInternal::GetDataSendingMode() { return mOwnerDataSendingMode; }
uint16_t QvDeviceInternal::GetInterruptPort() { return mOwnerInterruptPort; }

QvString QvDeviceInternal::GetDataSendingModeAddress() {
  std::lock_guard<std::mutex> lLock(mOwnerMutex);
  return mOwnerDataSendingModeAddress;
}
