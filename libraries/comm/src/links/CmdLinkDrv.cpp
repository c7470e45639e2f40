// The command link through the performance driver: connect record, answer reads with the caller's wait,
// flushing and the pass-through of the device's other driver requests.
#include "CmdLinkDrv.h"

#include <algorithm>
#include <cstring>

#include "AddressText.h"
#include "DeviceParameterIDs.h"
#include "DriverIoctl.h"
#include "QvErrorInfo.h"

namespace dp = device_parameter;

namespace {

// The driver takes answer waits from 1 to 32767 ms.
constexpr uint32_t MAX_ANSWER_TIMEOUT = 32767;

// The terminating NUL counts as blank, so an empty address and one that starts with white space
// are treated alike.
bool IsBlank(char aChar) {
  return aChar == 0 || aChar == ' ' || aChar == '\t' || aChar == '\r' || aChar == '\n';
}

}  // namespace

CmdLinkDrv::CmdLinkDrv(QvParameterRepository& aDevice) : CmdLink(aDevice) {}

// Closes the handle that GetLinkDrv() lends out, so the data links that borrow it must make no
// more requests once this runs.
CmdLinkDrv::~CmdLinkDrv() { mLink.Disconnect(); }

// Turns the address text into one of three state pairs. Blank text gives any Ethernet address and
// an unknown IP; text starting with '{' gives a known MAC address, with the IP known only if one
// follows; other text is parsed as a plain IP address with the Ethernet address unknown. aRecord
// must have room for IoctlConnectInput::SIZE bytes.
void CmdLinkDrv::BuildConnectRecord(const char* aAddress, QvParameterRepository& aDevice, uint8_t* aRecord) {
  QV_ASSERT(aAddress != 0);
  IoctlConnectInput lInput;
  if (aAddress == nullptr || IsBlank(aAddress[0])) {
    lInput.mEthAddressState = IoctlConnectInput::IOCTL_CONNECT_ETH_ANY;
    lInput.mIPAddressState = IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN;
  } else if (aAddress[0] == '{') {
    ParseMACAddress(aAddress, lInput.mEthAddress.data());
    lInput.mEthAddressState = IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN;
    lInput.mIPAddressState = IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN;
    if (strlen(aAddress) > 18 && aAddress[18] == ';') {
      // The IP text runs to the closing brace.
      std::string lIP(aAddress + 19);
      // Without a closing brace find() returns npos, and substr() then keeps the whole rest of the
      // text as the IP.
      lIP = lIP.substr(0, lIP.find('}'));
      ParseIPAddress(lIP.c_str(), lInput.mIPAddress.data());
      lInput.mIPAddressState = IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN;
    }
  } else {
    ParseIPAddress(aAddress, lInput.mIPAddress.data());
    lInput.mEthAddressState = IoctlConnectInput::IOCTL_CONNECT_ETH_UNKNOWN;
    lInput.mIPAddressState = IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN;
  }
  // GetParameterBool is asked only for a parameter the device has; a device without the sending
  // mode connects as non-multicast, and the group and join fields keep their defaults.
  bool lMulticast =
      aDevice.HasParameter(dp::DATA_SENDING_MODE) && aDevice.GetParameterBool(dp::DATA_SENDING_MODE);
  if (lMulticast) {
    uint8_t lGroup[4] = {};
    QvString lGroupText = aDevice.GetParameterString(dp::DATA_SENDING_MODE_ADDRESS);
    ParseIPAddress(lGroupText.c_str(), lGroup);
    // The record carries only the last two of the four parsed group bytes; the first two are
    // dropped here.
    lInput.mMulticastGroup = {lGroup[2], lGroup[3]};
    lInput.mMasterJoinsGroup = aDevice.HasParameter(dp::MULTICAST_MASTER_JOINS_GROUP) &&
                                       aDevice.GetParameterBool(dp::MULTICAST_MASTER_JOINS_GROUP)
                                   ? 1
                                   : 0;
  }
  lInput.Encode(aRecord);
}

void CmdLinkDrv::Connect(const QvAdapterID& aAdapter, const char* aAddress) {
  QV_ASSERT(aAddress != 0);
  QvGateLock lLock(GetLock());
  // A new connection starts with an unknown answer wait. Zero can stand for that because
  // SetAnswerTimeout never stores less than 1 on success, so its next call is certain to reach the
  // driver.
  mDriverAnswerTimeout = 0;
  mLink.Connect(aAdapter);
  uint8_t lRecord[IoctlConnectInput::SIZE];
  BuildConnectRecord(aAddress != nullptr ? aAddress : "", mDevice, lRecord);
  uint8_t lShared[IoctlConnectOutput::SIZE] = {};
  uint32_t lBytes = 0;
  // The driver is given a zeroed buffer for its connect output, but nothing is read from it here.
  // A refusal is thrown, so mConnected is set only after the driver has accepted the record.
  mLink.IoControl(IoctlConnect, lRecord, sizeof(lRecord), lShared, sizeof(lShared), &lBytes, nullptr, nullptr,
                  true);
  mConnected = true;
}

void CmdLinkDrv::Disconnect() {
  QvGateLock lLock(GetLock());
  mLink.Disconnect();
  mConnected = false;
  // The remembered wait belonged to the closed handle and must not suppress the first request on
  // the next one.
  mDriverAnswerTimeout = 0;
}

// Callers hold the link's gate, which guards both the handle and the remembered wait.
bool CmdLinkDrv::SetAnswerTimeout(uint32_t aTimeout) {
  // A wait of 0 becomes 1 and one of 40000 becomes 32767. Clamping before the comparison lets two
  // out-of-range values with the same effect count as equal.
  aTimeout = std::clamp<uint32_t>(aTimeout, 1, MAX_ANSWER_TIMEOUT);
  if (aTimeout == mDriverAnswerTimeout) return true;
  IoctlSetTimeoutInput lInput;
  // Only the answer wait is filled in; the record's other time-outs keep their defaults, and the
  // data links set those with requests of their own.
  lInput.mAnswerTimeout = int32_t(aTimeout);
  uint8_t lRecord[IoctlSetTimeoutInput::SIZE];
  uint32_t lSize = lInput.Encode(lRecord, false);
  uint32_t lBytes = 0;
  if (!mLink.IoControl(IoctlSetTimeout, lRecord, lSize, nullptr, 0, &lBytes, nullptr, nullptr, false)) {
    // After a refusal the wait in force is taken as unknown, so the next call asks the driver
    // again, even for the same value.
    mDriverAnswerTimeout = 0;
    return false;
  }
  mDriverAnswerTimeout = aTimeout;
  return true;
}

QvResult CmdLinkDrv::SetTimeout() {
  QV_ASSERT(mConnected);
  QvGateLock lLock(GetLock());
  // Forgetting the remembered wait forces a request to the driver even when the parameter equals
  // the last value sent.
  mDriverAnswerTimeout = 0;
  return SetAnswerTimeout(mDevice.GetParameterInt(dp::ANSWER_TIMEOUT)) ? QV_RESULT_OK
                                                                       : QV_RESULT_DEVICE_ERROR;
}

void CmdLinkDrv::ResetAck() {
  QvGateLock lLock(GetLock());
  uint32_t lBytes = 0;
  mLink.IoControl(IoctlResetAck, nullptr, 0, nullptr, 0, &lBytes, nullptr, nullptr, true);
}

void CmdLinkDrv::Flush() {
  QvGateLock lLock(GetLock());
  uint8_t lAnswer[FLUSH_BUFFER_SIZE];
  // The driver waits its answer time-out for each read: shortened while the queue is drained.
  SetAnswerTimeout(FLUSH_TIMEOUT);
  // Reads until a request fails or brings no bytes. Each answer overwrites the previous one in
  // lAnswer and is dropped. With the 10 ms wait in force, an empty queue ends the loop after about
  // that time, but a device that keeps answering keeps it running.
  for (;;) {
    uint32_t lBytes = 0;
    if (!mLink.IoControl(IoctlPacket, nullptr, 0, lAnswer, sizeof(lAnswer), &lBytes, nullptr, nullptr,
                         false) ||
        lBytes == 0) {
      break;
    }
  }
  // Puts the device's normal wait back in place of the short one, whichever way the loop ended.
  SetAnswerTimeout(mDevice.GetParameterInt(dp::ANSWER_TIMEOUT));
}

// aSize is the buffer's capacity on entry and the number of bytes received on return, 0 when no
// answer came in time. On any other error the exception passes through and aSize keeps its old
// value.
void CmdLinkDrv::ReceiveAnswer(uint8_t* aAnswer, uint32_t& aSize, uint32_t aTimeout) {
  QvGateLock lLock(GetLock());
  uint32_t lBytes = 0;
  // The driver applies its own wait to the read, so the caller's must be set first. Repeated calls
  // with the same wait cost no extra request, because SetAnswerTimeout skips a value already in
  // force.
  SetAnswerTimeout(aTimeout);
  try {
    // The same request code serves both directions: with only an output buffer it fetches an
    // answer, while SendCommand passes only an input buffer.
    mLink.IoControl(IoctlPacket, nullptr, 0, aAnswer, aSize, &lBytes, nullptr, nullptr, true);
  } catch (const QvErrorInfo& aError) {
    // No answer in time is the retry loop's business.
    if (aError.mResult != QV_RESULT_TIMEOUT) throw;
    lBytes = 0;
  }
  aSize = lBytes;
}

// A time-out while sending is swallowed, so the caller notices it only through the missing answer;
// other failures are thrown on. The gate is held for this one request, not until the answer is
// read.
void CmdLinkDrv::SendCommand(const uint8_t* aPacket, uint32_t aSize, bool aBroadcast) {
  QvGateLock lLock(GetLock());
  uint32_t lBytes = 0;
  try {
    mLink.IoControl(aBroadcast ? IoctlPacketBroadcast : IoctlPacket, aPacket, aSize, nullptr, 0, &lBytes,
                    nullptr, nullptr, true);
  } catch (const QvErrorInfo& aError) {
    if (aError.mResult != QV_RESULT_TIMEOUT) throw;
  }
}

void CmdLinkDrv::SetFastSerialMode(bool aOn) {
  QvGateLock lLock(GetLock());
  uint8_t lRecord[IoctlFastSerialModeInput::SIZE];
  IoctlFastSerialModeInput{uint8_t(aOn ? 1 : 0)}.Encode(lRecord);
  uint32_t lBytes = 0;
  // The request is made without throwing and its result is dropped, so the caller isn't told when
  // the driver refuses the mode.
  mLink.IoControl(IoctlFastSerialMode, lRecord, sizeof(lRecord), nullptr, 0, &lBytes, nullptr, nullptr,
                  false);
}

// A null buffer is allowed only with size 0, and aInfo is required. The null event and result
// passed on make this the form that waits for completion.
bool CmdLinkDrv::IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                           uint32_t* aInfo, bool aThrow) {
  QV_ASSERT((aIn != 0) || (aInSize == 0));
  QV_ASSERT((aOut != 0) || (aOutSize == 0));
  QV_ASSERT(aInfo != 0);
  QvGateLock lLock(GetLock());
  return mLink.IoControl(aCode, aIn, aInSize, aOut, aOutSize, aInfo, nullptr, nullptr, aThrow);
}

// The gate covers the start of the request, not its completion. When it is left pending, the
// buffers, aEvent and aResult must stay valid until the event is signalled.
bool CmdLinkDrv::IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                           uint32_t* aInfo, QvResultEvent* aEvent, uint32_t* aResult, bool aThrow,
                           bool* aPending) {
  QV_ASSERT((aIn != 0) || (aInSize == 0));
  QV_ASSERT((aOut != 0) || (aOutSize == 0));
  QV_ASSERT(aInfo != 0);
  QV_ASSERT(aEvent != 0);
  QV_ASSERT(aResult != 0);
  QvGateLock lLock(GetLock());
  return mLink.IoControl(aCode, aIn, aInSize, aOut, aOutSize, aInfo, aEvent, aResult, aThrow, aPending);
}
