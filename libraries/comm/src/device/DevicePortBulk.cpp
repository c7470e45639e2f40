// DevicePortBulk: configuration through the configuration and factor registers, segmented bulk sends
// continued from the interrupt link's thread, and receive from the queue the interrupts fill.
#include "DevicePortBulk.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "links/CmdLink.h"
#include "DeviceOwner.h"
#include "DeviceParameterIDs.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"

namespace dp = device_parameter;

namespace {

// The configuration word holds the mode in bits 12 to 14 and the clock code in bits 5 to 7, with
// the receive level in bits 16 to 23 and the transmit level in bits 24 to 31. For example
// 0x80401060 has mode 1, code 3, receive level 64 and transmit level 128.
constexpr uint32_t kModeShift = 12;
constexpr uint32_t kModeMask = 7u << kModeShift;
constexpr uint32_t kCodeShift = 5;
constexpr uint32_t kCodeMask = 7u << kCodeShift;
constexpr uint32_t kLevelsMask = 0xFFFF0000;
// Milliseconds per byte and per unit of the USRT clock divider, and per byte in two-wire mode.
constexpr double kUSRTTimePerDivider = 0.03;
constexpr double kTWTimePerByte = 0.09;
// A send waits twice its expected time plus a margin, and never less than twice the floor.
constexpr uint32_t kMinSendTime = 50;
constexpr uint32_t kSendMargin = 200;

uint32_t Mode(uint32_t aConfig) { return (aConfig & kModeMask) >> kModeShift; }
uint32_t Code(uint32_t aConfig) { return (aConfig & kCodeMask) >> kCodeShift; }
// Codes 0 to 7 stand for the dividers 2, 4, 8 and so on to 256; code 3 gives 2 << 3 = 16.
uint32_t Divider(uint32_t aCode) { return 2u << aCode; }

char ParityLetter(uint32_t aConfig) {
  // The odd bit counts only while the parity bit is set.
  if ((aConfig & DevicePortBulk::CONFIG_PARITY) == 0) return 'N';
  return (aConfig & DevicePortBulk::CONFIG_ODD_PARITY) != 0 ? 'O' : 'E';
}

}  // namespace

// The device must be connected: the command link is dereferenced here and kept as a reference for
// the life of the port.
DevicePortBulk::DevicePortBulk(QvDevice& aDevice, uint32_t aPort, IntLink* aIntLink)
    : DevicePort(aDevice, aPort, aIntLink),
      mCmdLink(*mOwner.GetCommandLink()),
      mCapabilities(0),
      mTimePerByte(kUSRTTimePerDivider),
      mTxSizeOnEmpty(TX_SIZE_ON_EMPTY),
      mTxSizeOnLevel(TX_SIZE_ON_LEVEL),
      mTW(false),
      mX(false),
      mY(false),
      mPending(nullptr),
      mPendingSize(0),
      mLastRequestID(0),
      mSendDone(false, false) {
  QV_ASSERT(aPort == QV_DEVICE_PORT_BULK_0 ||
            (aPort >= QV_DEVICE_PORT_BULK_1 && aPort <= QV_DEVICE_PORT_BULK_3));
  // Maps the port number to an interface index, 0 for the first bulk port and 1 to 3 for the
  // others, which then selects the capabilities parameter by its offset from that of interface 0.
  const uint32_t lInterface = aPort == QV_DEVICE_PORT_BULK_0 ? 0 : aPort - QV_DEVICE_PORT_BULK_1 + 1;
  mCapabilities = mDevice.GetParameterInt(dp::BULK_PORT_0_CAPABILITIES + lInterface);
  // Ports without registers stop here, with an empty configuration text.
  if (!HasRegisters()) return;
  uint32_t lConfig = 0;
  uint32_t lFactor = 0;
  ReadRegisters(lConfig, lFactor);
  mConfig = FormatConfig(lConfig, lFactor);
  // A device left in two-wire mode takes two-wire packets from the first send on.
  if (Mode(lConfig) == MODE_TW) {
    mTW = true;
    mTxSizeOnEmpty = TX_SIZE_ON_EMPTY_TW;
    mTxSizeOnLevel = TX_SIZE_ON_LEVEL_TW;
  }
}

bool DevicePortBulk::HasRegisters() const { return mPort == QV_DEVICE_PORT_BULK_0; }

// Never fails: a register that cannot be read is replaced by its default, so callers always get a
// word they can format or modify.
void DevicePortBulk::ReadRegisters(uint32_t& aConfig, uint32_t& aFactor) {
  if (mDevice.ReadRegisters(REGISTER_CONFIG, &aConfig, 1, 0) != QV_RESULT_OK) aConfig = DEFAULT_CONFIG;
  if (mDevice.ReadRegisters(REGISTER_FACTOR, &aFactor, 1, 0) != QV_RESULT_OK) aFactor = 0;
}

// Writes the text in the form ConfigPort reads, so a stored configuration can be given back.
// Two-wire mode shows its clock as 0 and SPI shows the mode alone, which ConfigPort takes as a
// text without a clock.
QvString DevicePortBulk::FormatConfig(uint32_t aConfig, uint32_t aFactor) {
  const char lParity = ParityLetter(aConfig);
  const int lStop = (aConfig & CONFIG_TWO_STOP_BITS) != 0 ? 2 : 1;
  const uint32_t lCode = Code(aConfig);
  const unsigned lReceive = aConfig >> 16 & 0xFF;
  const unsigned lTransmit = aConfig >> 24 & 0xFF;
  const char* lFlag = (aConfig & CONFIG_FLAG) != 0 ? "-1" : "";
  char lText[kConfigBufferSize];
  switch (Mode(aConfig)) {
    case MODE_UART:
      // Code 7 lies outside the rate table and means the baud-rate factor sets the speed, so it is
      // written as rate 0.
      snprintf(lText, sizeof(lText), "%c%d-%u-%u-%u%s,MODE:UART,BF:%u", lParity, lStop,
               lCode == 7 ? 0u : kBaudRates[lCode], lReceive, lTransmit, lFlag, aFactor & 0xFF);
      break;
    case MODE_TW:
      snprintf(lText, sizeof(lText), "N1-0-%u-%u,MODE:TW", lReceive, lTransmit);
      break;
    case MODE_SPI:
      snprintf(lText, sizeof(lText), "MODE:SPI");
      break;
    default:
      snprintf(lText, sizeof(lText), "%c%d-%u-%u-%u%s", lParity, lStop, Divider(lCode), lReceive, lTransmit,
               lFlag);
      break;
  }
  return QvString(lText);
}

QvResult DevicePortBulk::GetPortConfigFormat(QvString& aFormat) {
  aFormat =
      "[ PS [-C] [-R [-T]] [,] ] [MODE:mode] [,BF:bf], where:\n"
      "P: parity, E, N or O (N for MODE:TW)\n"
      "S: stop bits, 1 or 2 (1 for MODE:TW)\n"
      "C: USRT: clock divider from a 33 MHz clock, 2 to 256; UART: baud rate, 0 for the baud-rate factor, "
      "9600 (default) up to 115200; TW: 0\n"
      "R: receive water level, 1 - 255\n"
      "T: transmit water level, 1 - 255\n"
      "MODE: USRT (default), UART, TW or SPI\n"
      "BF: baud-rate factor, 0 - 255 (default 0)\n"
      "Examples: \"N1-16,MODE:TW,BF:200\", \"N1-2\"";
  return QV_RESULT_OK;
}

// Works on copies of both registers, changes just the fields the text names and writes them back
// at the end. Every check on the text comes before the first write, so a refused text leaves the
// device and the port's pacing as they were.
QvResult DevicePortBulk::ConfigPort(const QvString& aConfig) {
  if (!HasRegisters()) {
    return QV_FAIL(this, "Bulk interface does not support configuration", QV_RESULT_NOT_SUPPORTED);
  }
  char lText[kConfigBufferSize];
  if (!LowerCaseConfig(aConfig, lText)) {
    return QV_FAIL(this, "Invalid port configuration", QV_RESULT_INVALID_ARGUMENT);
  }

  uint32_t lA = 0;
  uint32_t lB = 0;
  ReadRegisters(lA, lB);
  // Parity and stop bits start from the register, so a text that begins with the mode or the
  // factor passes the checks below with the values in force. The letter is lowered because the
  // text is.
  char lParity = char(tolower(ParityLetter(lA)));
  char lStop = (lA & CONFIG_TWO_STOP_BITS) != 0 ? '2' : '1';
  // A text that begins with the mode or the factor keeps the clock code as it is, whatever the mode
  // makes of it: a factor alone must not cost a UART its speed.
  const bool lClockGiven = strncmp(lText, "mode", 4) != 0 && strncmp(lText, "bf", 2) != 0;
  int lClock = 0;
  if (lClockGiven) {
    int lReceive = 128;
    int lTransmit = 128;
    int lFlag = 0;
    // Parity and stop bits are required; numbers left out keep the values set above. "n1-16-64"
    // gives clock 16, receive level 64 and transmit level 128. Scanning ends at the first part
    // that does not match, such as ",mode:tw", which is searched for separately.
    if (sscanf(lText, "%c%c-%d-%d-%d-%d", &lParity, &lStop, &lClock, &lReceive, &lTransmit, &lFlag) < 2) {
      return QV_FAIL(this, "Invalid port configuration", QV_RESULT_INVALID_ARGUMENT);
    }
    if (lReceive < 1 || lReceive > 255) {
      return QV_FAIL(this, "Invalid receive High Water Level Mark", QV_RESULT_INVALID_ARGUMENT);
    }
    if (lTransmit < 1 || lTransmit > 255) {
      return QV_FAIL(this, "Invalid transmit High Water Level Mark", QV_RESULT_INVALID_ARGUMENT);
    }
    // The old levels and flag are cleared first, as OR alone could not lower them. Levels 64 and
    // 128 give 0x40 << 16 | 0x80 << 24 = 0x80400000.
    lA = (lA & ~(kLevelsMask | CONFIG_FLAG)) | uint32_t(lReceive) << 16 | uint32_t(lTransmit) << 24 |
         (lFlag != 0 ? CONFIG_FLAG : 0);
  }
  lA |= CONFIG_ENABLES;

  // A text without "mode:" keeps the mode in the register. A mode is taken only if the
  // capabilities read in the constructor include it.
  if (const char* lMode = strstr(lText, "mode:")) {
    uint32_t lValue = MODE_USRT;
    if (strncmp(lMode, "mode:tw", 7) == 0) {
      if ((mCapabilities & CAPABILITY_TW) == 0)
        return QV_FAIL(this, "Bulk interface does not support I2C!", QV_RESULT_INVALID_ARGUMENT);
      lValue = MODE_TW;
    } else if (strncmp(lMode, "mode:uart", 9) == 0) {
      if ((mCapabilities & CAPABILITY_UART) == 0)
        return QV_FAIL(this, "Bulk interface does not support a UART!", QV_RESULT_INVALID_ARGUMENT);
      lValue = MODE_UART;
    } else if (strncmp(lMode, "mode:spi", 8) == 0) {
      if ((mCapabilities & CAPABILITY_SPI) == 0)
        return QV_FAIL(this, "Bulk interface does not support SPI!", QV_RESULT_INVALID_ARGUMENT);
      lValue = MODE_SPI;
    } else if ((mCapabilities & CAPABILITY_USRT) == 0) {
      return QV_FAIL(this, "Bulk interface does not support a USRT!", QV_RESULT_INVALID_ARGUMENT);
    }
    lA = (lA & ~kModeMask) | lValue << kModeShift;
  }
  const uint32_t lMode = Mode(lA);

  if (const char* lFactor = strstr(lText, "bf:")) {
    // Preset to -1, which the range check refuses, so a missing number cannot pass as a factor.
    int lValue = -1;
    if (sscanf(lFactor, "bf:%d", &lValue) != 1 || lValue < 0 || lValue > 255) {
      return QV_FAIL(this, "Baud Rate Factor must be between 0 and 255.", QV_RESULT_INVALID_ARGUMENT);
    }
    // Only the low 8 bits are the factor; the rest of the register is written back as read.
    lB = (lB & ~0xFFu) | uint32_t(lValue);
  }

  if (lParity == 'e') {
    lA = (lA | CONFIG_PARITY) & ~CONFIG_ODD_PARITY;
  } else if (lParity == 'n') {
    lA &= ~(CONFIG_PARITY | CONFIG_ODD_PARITY);
  } else if (lParity == 'o') {
    lA |= CONFIG_PARITY | CONFIG_ODD_PARITY;
  } else {
    return QV_FAIL(this, "Invalid parity", QV_RESULT_INVALID_ARGUMENT);
  }

  uint32_t lCode = Code(lA);
  if (lClockGiven && lMode == MODE_UART) {
    // The mode decides what the clock number means, so this has to follow the mode's parsing: in a
    // UART it is a baud rate, where 57600 gives code 5 and 0 gives code 7.
    lCode = BaudCode(lClock);
    if (lCode == kNoBaudCode) return QV_FAIL(this, "Invalid baud rate", QV_RESULT_INVALID_ARGUMENT);
  } else if (lClockGiven) {
    // 8 marks a divider not found, since valid codes end at 7. A clock of 16 matches at i = 3; 0
    // is accepted as code 0; 5 matches nothing and is refused.
    lCode = lClock == 0 ? 0 : 8;
    for (uint32_t i = 0; i < 8; ++i) {
      if (lClock == int(Divider(i))) lCode = i;
    }
    if (lCode == 8) return QV_FAIL(this, "Invalid clock speed divider", QV_RESULT_INVALID_ARGUMENT);
  }
  lA = (lA & ~kCodeMask) | lCode << kCodeShift;

  // The time per byte follows the divider as given: a divider of 0 gives none, and a send waits its
  // floor. A text without the clock keeps the divider of the code in force.
  double lTimePerByte = mTimePerByte;
  if (lMode == MODE_USRT) {
    const uint32_t lDivider = lClockGiven ? uint32_t(lClock) : Divider(lCode);
    // The flag doubles the time per byte: divider 16 gives 16 * 0.03 = 0.48 ms, or 0.96 ms with
    // the flag set.
    lTimePerByte = lDivider * kUSRTTimePerDivider * ((lA & CONFIG_FLAG) != 0 ? 2 : 1);
  } else if (lMode == MODE_TW) {
    lTimePerByte = kTWTimePerByte;
  }

  if (lStop == '1') {
    lA &= ~CONFIG_TWO_STOP_BITS;
  } else if (lStop == '2') {
    lA |= CONFIG_TWO_STOP_BITS;
  } else {
    return QV_FAIL(this, "Invalid stop bits", QV_RESULT_INVALID_ARGUMENT);
  }

  // A word read back could carry the apply bit, so it is cleared before the writes that raise and
  // drop it.
  lA &= ~CONFIG_APPLY;
  // The factor is written first, so it is in place when the apply bit goes up.
  if (mDevice.WriteRegister(REGISTER_FACTOR, lB, 0) != QV_RESULT_OK) return SetErrorInfo(mDevice);
  if (mDevice.WriteRegister(REGISTER_CONFIG, lA | CONFIG_APPLY, 0) != QV_RESULT_OK)
    return SetErrorInfo(mDevice);
  // The same word again without the apply bit, which leaves it low for the next configuration.
  if (mDevice.WriteRegister(REGISTER_CONFIG, lA, 0) != QV_RESULT_OK) return SetErrorInfo(mDevice);

  // The port takes the new pacing only once the device has it.
  QvGateLock lLock(mSendGate);
  mTimePerByte = lTimePerByte;
  mTW = lMode == MODE_TW;
  mTxSizeOnEmpty = mTW ? TX_SIZE_ON_EMPTY_TW : TX_SIZE_ON_EMPTY;
  mTxSizeOnLevel = mTW ? TX_SIZE_ON_LEVEL_TW : TX_SIZE_ON_LEVEL;
  mConfig = FormatConfig(lA, lB);
  return QV_RESULT_OK;
}

uint32_t DevicePortBulk::GetSendTimeout(uint32_t aSize, uint32_t aFlags) const {
  // Bounded below the infinite wait however large the send.
  const double lMax = double((0xFFFFFFFEu - kSendMargin) / 2);
  // 1000 bytes at 0.48 ms take 480 ms and give a wait of 2 * 480 + 200 = 1160 ms. A short send is
  // raised to 50 ms and waits 300 ms.
  const uint32_t lTime = uint32_t(std::max(double(kMinSendTime), std::min(lMax, aSize * mTimePerByte)));
  uint32_t lWait = 2 * lTime + kSendMargin;
  // Applied after the floor, so this wait can be shorter than the usual least: 300 ms becomes 75
  // ms.
  if (mTW && (aFlags & FLAG_X) != 0) lWait /= 4;
  return lWait;
}

// Sends the first packet on the caller's thread, leaves the rest to OnEvent and waits until the
// transmitter has run empty. The data is not copied: mPending points into aData, which must stay
// valid until the return. Only one send can be under way, since the pending state and the event
// are single members.
QvResult DevicePortBulk::SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aFlags) {
  if (!HasRegisters())
    return QV_FAIL(this, "Bulk interface does not support sending", QV_RESULT_NOT_SUPPORTED);
  const uint32_t lWait = GetSendTimeout(aSize, aFlags);
  {
    // Held over the first packet: an interrupt that comes back before its answer waits for it.
    QvGateLock lLock(mSendGate);
    mX = (aFlags & FLAG_X) != 0;
    mY = (aFlags & FLAG_Y) != 0;
    const uint32_t lFirst = std::min(aSize, mTxSizeOnEmpty);
    mPending = aData + lFirst;
    mPendingSize = aSize - lFirst;
    mLastRequestID = 0;
    // Reset before the first packet goes out, so that an empty event from an earlier send does not
    // end this wait.
    mSendDone.Reset();
    // A send that fits in one packet is first and last at once; so is a send of 0 bytes, which
    // goes out as an empty packet.
    const bool lLast = mPendingSize == 0;
    const QvResult lResult = SendPacket(aData, lFirst, true, lLast, lLast && mY, (aFlags & FLAG_Z) != 0);
    if (lResult != QV_RESULT_OK) {
      mPending = nullptr;
      mPendingSize = 0;
      return lResult;
    }
  }
  // The wait's own outcome first: the event's result may be a time-out of the command link.
  const QvResult lWaitResult = mSendDone.QvEvent::WaitUntilSignaled(lWait, nullptr);
  // Taken again so that a packet OnEvent is sending finishes before the outcome is judged and the
  // pending data is cleared.
  QvGateLock lLock(mSendGate);
  QvResult lResult = QV_RESULT_OK;
  if (lWaitResult == QV_RESULT_OK) {
    lResult = mSendDone.GetResult();
  } else if (lWaitResult == QV_RESULT_TIMEOUT) {
    uint32_t lStatus = 0;
    if (mDevice.ReadRegisters(REGISTER_STATUS, &lStatus, 1, 0) != QV_RESULT_OK) {
      // After a time-out the status register decides. If the transmitter is empty and nothing is
      // pending, all bytes went out and the send counts as done even though no event reported it.
      lResult = SetErrorInfo(mDevice);
    } else if ((lStatus & STATUS_TRANSMITTER_EMPTY) == 0 || mPendingSize != 0) {
      lResult = QV_FAIL(this, "USRT did not send byte in the expected time", QV_RESULT_TIMEOUT);
    }
  } else {
    lResult = SetErrorInfo(mSendDone);
  }
  // Cleared on every outcome under the gate, so a later interrupt cannot read from the caller's
  // buffer after the return.
  mPending = nullptr;
  mPendingSize = 0;
  return lResult;
}

// Sends one packet and waits for its answer. The caller must hold mSendGate, which covers the mode
// flags and the last request id used here. Exceptions from the link become results, so none
// reaches the interrupt link's thread.
QvResult DevicePortBulk::SendPacket(const uint8_t* aData, uint32_t aSize, bool aFirst, bool aLast, bool aY,
                                    bool aZ) {
  QV_ASSERT(aSize <= mTxSizeOnEmpty);
  try {
    // From the command link, not through the device: the interrupt link's thread sends too, while the
    // caller that started the send holds the device.
    const uint16_t lRequestID = mCmdLink.GetNextRequestID();
    uint32_t lAddress = (mX ? SEND_X : 0) | (aY ? SEND_Y : 0) | (aZ ? SEND_Z : 0) | (mTW ? SEND_TW : 0) |
                        (aLast ? SEND_LAST : 0) | (aFirst ? SEND_FIRST : 0);
    // Request ids come from a counter shared with the link's other commands. After id 7 a packet
    // with id 8 continues the send, but if another command took 8 and this one gets 9, the restart
    // bit is set. The cast makes 0 the successor of 65535.
    if (aFirst || uint16_t(mLastRequestID + 1) != lRequestID) lAddress |= SEND_RESTART;
    Hdr_Cmd lCmd = MakeCommand(OPCODE_BULK_SEND, lRequestID, uint16_t(aSize), lAddress);
    memcpy(lCmd.Data, aData, aSize);
    uint8_t lPacket[sizeof(Hdr_Cmd)];
    const uint32_t lSize = lCmd.Encode(aSize, lPacket, sizeof(lPacket));
    uint8_t lAnswer[HDR_SIZE];
    mCmdLink.SendCommandAndWaitAnswer(lPacket, lSize, lAnswer, HDR_SIZE, 0);
    // Recorded only once the exchange has succeeded, so a failed packet does not count as the
    // predecessor of the next.
    mLastRequestID = lRequestID;
    return QV_RESULT_OK;
  } catch (const QvErrorInfo& lError) {
    return SetErrorInfo(lError);
  } catch (...) {
    return QV_FAIL(this, "FATAL ERROR: Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION);
  }
}

// Continues a send on the interrupt link's thread, one packet per event. After the last packet
// nothing is pending, and it takes one more transmitter-empty event to release the waiting caller,
// so success means the bytes have left and not just reached the device.
bool DevicePortBulk::OnEvent(uint32_t aEvent) {
  QV_ASSERT(mIntLink != nullptr);
  QvGateLock lLock(mSendGate);
  if (mPendingSize != 0) {
    const uint32_t lPart =
        std::min(aEvent == EVENT_TRANSMITTER_EMPTY ? mTxSizeOnEmpty : mTxSizeOnLevel, mPendingSize);
    const bool lLast = lPart == mPendingSize;
    // The Y bit goes with the last packet only and the Z bit with the first only, so Z is false
    // here; X is added to each packet from mX.
    const QvResult lResult = SendPacket(mPending, lPart, false, lLast, lLast && mY, false);
    if (lResult != QV_RESULT_OK) {
      // Nothing more goes out of a send that has failed.
      mPending = nullptr;
      mPendingSize = 0;
      // Wakes the caller at once with the failure instead of leaving it to run into its time-out.
      mSendDone.Signal(lResult);
    } else {
      mPending += lPart;
      mPendingSize -= lPart;
    }
  } else if (aEvent == EVENT_TRANSMITTER_EMPTY) {
    mSendDone.Signal(QV_RESULT_OK);
  }
  return true;
}

// aSize is the buffer's capacity on entry and the number of bytes stored on return. The time-out
// applies to each byte, not to the whole call, so a slow sender can hold it for up to aSize times
// that long.
QvResult DevicePortBulk::ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aTimeout,
                                       uint8_t aTerminator) {
  // A time-out of 0 means the default of 100 ms, not a poll.
  const uint32_t lTimeout = aTimeout == 0 ? 100 : aTimeout;
  uint32_t lCount = 0;
  while (lCount < aSize) {
    uint8_t lByte = 0;
    if (mQueue.Pop(lByte, lTimeout) != QV_RESULT_OK) {
      if (lCount == 0) {
        aSize = 0;
        return QV_FAIL(this, "Timeout while waiting for data on bulk interface", QV_RESULT_TIMEOUT);
      }
      // Silence after at least one byte ends the answer without an error: 4 bytes into a buffer of
      // 10 give QV_RESULT_OK and aSize 4.
      break;
    }
    aBuffer[lCount++] = lByte;
    // The terminator is stored and counted before the loop ends. 0 means no terminator, so a zero
    // byte cannot serve as one.
    if (aTerminator != 0 && lByte == aTerminator) break;
  }
  aSize = lCount;
  return QV_RESULT_OK;
}

bool DevicePortBulk::OnData(const uint8_t* aData, uint32_t aCount) {
  // A stride of 1, because bulk data arrives as packed bytes and not as one byte per 32-bit word.
  Receive(aData, aCount, 1);
  return true;
}
