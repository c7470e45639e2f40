// DevicePortSerial: configuration through register 72, bytes out through the data register, bytes in
// from the interrupt link or by polling the data register.
#include "DevicePortSerial.h"

#include <qvp/clock.h>
#include <qvp/thread.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceParameterIDs.h"
#include "QvDevice.h"

namespace dp = device_parameter;

namespace {

// Runs a serial port whose settings share one configuration register with the other port, each
// owning a 16-bit half. Sending writes one byte, then waits for the transmitter before the next;
// the wait ends by the event that OnEvent signals or by polling the data register. Receiving takes
// bytes from the queue or polls that same register. UsesInterrupts picks the way anew for each
// wait, and polling needs no interrupt link. Failures are recorded on the port, so the order of
// recording decides which one the caller sees.
const char kSendError[] = "Error while sending data to serial port";
const char kReceiveError[] = "Error while receiving data from the serial port";

// Port 2 owns the upper 16 bits and port 1 the lower; the result is shifted down, so both halves
// decode alike.
uint32_t Half(uint32_t aRegister, uint32_t aPort) {
  return aPort == 2 ? aRegister >> 16 & 0xFFFF : aRegister & 0xFFFF;
}

}  // namespace

DevicePortSerial::DevicePortSerial(QvDevice& aDevice, uint32_t aPort, IntLink* aIntLink)
    : DevicePort(aDevice, aPort, aIntLink),
      mDataRegister(aPort == 2 ? REGISTER_DATA_1 : REGISTER_DATA_0),
      mTransmitDone(false, false) {
  QV_ASSERT(aPort == 1 || aPort == 2);
  uint32_t lValue = 0;
  // An unreadable register counts as 0, which formats as 8N1 at the first speed in the table, so
  // construction goes on.
  if (mDevice.ReadRegisters(REGISTER_CONFIG, &lValue, 1, 0) != QV_RESULT_OK) lValue = 0;
  mConfig = FormatConfig(lValue, aPort);
}

// Bit 0 turns parity on and bit 1 makes it odd; bits 2 and 3 hold the stop code, bits 5 to 7 the
// speed code and bits 8 to 15 the factor. Speed code 7 means the factor applies: a half of 0xC8E1
// has parity bits 1, stop code 0, speed code 7 and factor 200, giving "8E1,BF:200".
QvString DevicePortSerial::FormatConfig(uint32_t aRegister, uint32_t aPort) {
  const uint32_t lHalf = Half(aRegister, aPort);
  const char lParity = (lHalf & 1) == 0 ? 'N' : ((lHalf & 2) != 0 ? 'O' : 'E');
  const int lStop = (lHalf >> 2 & 3) == 2 ? 2 : 1;
  const uint32_t lBaud = lHalf >> 5 & 7;
  char lText[32];
  if (lBaud < 7) {
    snprintf(lText, sizeof(lText), "8%c%d-%u", lParity, lStop, kBaudRates[lBaud]);
  } else {
    snprintf(lText, sizeof(lText), "8%c%d,BF:%u", lParity, lStop, lHalf >> 8 & 0xFF);
  }
  return QvString(lText);
}

QvResult DevicePortSerial::GetPortConfigFormat(QvString& aFormat) {
  aFormat =
      "BPS[-BR][,BF:bf], where:\n"
      "B: bits per word (only 8 is supported, other values are ignored)\n"
      "P: parity, E, N or O\n"
      "S: stop bits, 1 or 2\n"
      "BR: baud rate, 9600, 14400, 19200, 28800, 38400, 57600 or 115200; without it the baud-rate factor "
      "applies\n"
      "BF: baud-rate factor, 0 - 255 (default 0)\n"
      "Examples: \"8E1-9600\", \"8E1,BF:200\"";
  return QV_RESULT_OK;
}

QvResult DevicePortSerial::ConfigPort(const QvString& aConfig) {
  char lText[kConfigBufferSize];
  if (!LowerCaseConfig(aConfig, lText)) {
    return QV_FAIL(this, "Invalid serial port configuration", QV_RESULT_INVALID_ARGUMENT);
  }

  uint32_t lRegister = 0;
  if (mDevice.ReadRegisters(REGISTER_CONFIG, &lRegister, 1, 0) != QV_RESULT_OK) return SetErrorInfo(mDevice);
  const uint32_t lShift = mPort == 2 ? 16 : 0;
  uint32_t lHalf = Half(lRegister, mPort);

  // Start from the current settings, since a text that begins with "bf" changes only the factor
  // and keeps parity, stop bits and speed code.
  char lParity = (lHalf & 1) == 0 ? 'n' : ((lHalf & 2) != 0 ? 'o' : 'e');
  char lStop = (lHalf >> 2 & 3) == 2 ? '2' : '1';
  uint32_t lBaudCode = lHalf >> 5 & 7;
  // A refused speed is reported only once the factor, the stop bits and the parity have passed.
  const bool lSpeedGiven = strncmp(lText, "bf", 2) != 0;
  int lBaud = 0;
  if (lSpeedGiven) {
    char lBits = 0;
    lParity = 'n';
    lStop = '1';
    // Three matches are enough because the speed is optional: "8e1,bf:200" stops matching at the
    // comma and leaves lBaud at 0 for BaudCode. The bits-per-word character is read but not
    // checked.
    if (sscanf(lText, "%c%c%c-%d", &lBits, &lParity, &lStop, &lBaud) < 3) {
      return QV_FAIL(this, "Invalid serial port configuration", QV_RESULT_INVALID_ARGUMENT);
    }
  }
  if (const char* lFactor = strstr(lText, "bf:")) {
    int lValue = -1;
    if (sscanf(lFactor, "bf:%d", &lValue) != 1 || lValue < 0 || lValue > 255) {
      return QV_FAIL(this, "Invalid baud rate factor value, must be between 0 and 255!",
                     QV_RESULT_INVALID_ARGUMENT);
    }
    lHalf = (lHalf & ~0xFF00u) | uint32_t(lValue) << 8;
  }
  uint32_t lStopCode = 0;
  if (lStop == '1') {
    lStopCode = 0;
  } else if (lStop == '2') {
    lStopCode = 2;
  } else {
    return QV_FAIL(this, "Invalid number of stop bits!", QV_RESULT_INVALID_ARGUMENT);
  }
  uint32_t lParityBits = 0;
  if (lParity == 'e') {
    lParityBits = 1;
  } else if (lParity == 'n') {
    lParityBits = 0;
  } else if (lParity == 'o') {
    lParityBits = 3;
  } else {
    return QV_FAIL(this, "Invalid parity!", QV_RESULT_INVALID_ARGUMENT);
  }
  if (lSpeedGiven) {
    lBaudCode = BaudCode(lBaud);
    if (lBaudCode == kNoBaudCode)
      return QV_FAIL(this, "Invalid serial port speed", QV_RESULT_INVALID_ARGUMENT);
  }
  if (mPort != 1 && mPort != 2) {
    return QV_FAIL(this, "Invalid port, should be QV_DEVICE_PORT_SERIAL_0 or QV_DEVICE_PORT_SERIAL_1",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  // The mask keeps the factor and bit 4 and clears the fields set here. Even parity, one stop bit,
  // speed code 7 and factor 200 give 0xC8E1 when bit 4 is clear.
  lHalf = (lHalf & 0xFF10u) | lParityBits | lStopCode << 2 | lBaudCode << 5;
  // The other port's half is written back as it was read.
  const uint32_t lValue = (lRegister & ~(0xFFFFu << lShift)) | lHalf << lShift;
  if (mDevice.WriteRegister(REGISTER_CONFIG, lValue, 0) != QV_RESULT_OK) return SetErrorInfo(mDevice);
  // Updated only after the write succeeded, so a refused or failed configuration leaves the old
  // text in place.
  mConfig = FormatConfig(lValue, mPort);
  return QV_RESULT_OK;
}

bool DevicePortSerial::UsesInterrupts() {
  return mIntLink != nullptr && mDevice.IsPortUsingInterrupts(mPort);
}

QvResult DevicePortSerial::SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aDelay) {
  // Clears a signal left from an earlier send, which would otherwise end the first byte's wait too
  // early.
  mTransmitDone.Reset();
  QvResult lResult = QV_RESULT_OK;
  for (uint32_t i = 0; i < aSize && lResult == QV_RESULT_OK; ++i) {
    if (mDevice.WriteRegister(mDataRegister, aData[i], COMMAND_FLAG) != QV_RESULT_OK) {
      lResult = SetErrorInfo(mDevice);
      break;
    }
    if (aDelay != 0) qvp::Sleep(aDelay);
    lResult = WaitTransmitDone(true);
  }
  if (lResult != QV_RESULT_OK) {
    // The port is left idle before the failure goes back; the first failure is the one reported.
    QvErrorInfo lError;
    // The error is copied first because the wait below can record one of its own. That wait polls
    // even on an interrupt-driven port, so it does not depend on an event that may not come.
    GetErrorInfo(&lError);
    WaitTransmitDone(false);
    return SetErrorInfo(lError);
  }
  return QV_RESULT_OK;
}

QvResult DevicePortSerial::WaitTransmitDone(bool aInterruptsAllowed) {
  if (aInterruptsAllowed && UsesInterrupts()) {
    QvResult lResult = mTransmitDone.WaitUntilSignaled(TRANSMIT_TIMEOUT);
    if (lResult != QV_RESULT_OK) return QV_FAIL(this, kSendError, lResult);
    return QV_RESULT_OK;
  }
  // The clock counts units of 100 ns, so a millisecond is 10000 of them. The loop tests the
  // deadline after reading, which guarantees at least one look at the register.
  const int64_t lDeadline = qvp::Now100ns() + int64_t(TRANSMIT_TIMEOUT) * 10000;
  do {
    uint32_t lValue = 0;
    if (mDevice.ReadRegisters(mDataRegister, &lValue, 1, COMMAND_FLAG) != QV_RESULT_OK) {
      return SetErrorInfo(mDevice);
    }
    if ((lValue & DATA_TRANSMIT_IDLE) != 0) return QV_RESULT_OK;
  } while (qvp::Now100ns() < lDeadline);
  return QV_FAIL(this, kSendError, QV_RESULT_TIMEOUT);
}

QvResult DevicePortSerial::ReceiveByte(uint32_t aTimeout, uint8_t& aByte) {
  if (UsesInterrupts()) {
    QvResult lResult = mQueue.Pop(aByte, aTimeout);
    if (lResult != QV_RESULT_OK) return QV_FAIL(this, kReceiveError, lResult);
    return QV_RESULT_OK;
  }
  const int64_t lDeadline = qvp::Now100ns() + int64_t(aTimeout) * 10000;
  do {
    uint32_t lValue = 0;
    if (mDevice.ReadRegisters(mDataRegister, &lValue, 1, COMMAND_FLAG) != QV_RESULT_OK) {
      return SetErrorInfo(mDevice);
    }
    // A valid byte wins over error bits in the same word; those are looked at only when no byte is
    // there. Line errors return the timeout code too, so only the text tells them apart.
    if ((lValue & DATA_VALID) != 0) {
      aByte = uint8_t(lValue & 0xFF);
      return QV_RESULT_OK;
    }
    if ((lValue & DATA_FRAME_ERROR) != 0) return QV_FAIL(this, "Serial Port Frame Error", QV_RESULT_TIMEOUT);
    if ((lValue & DATA_OVERRUN) != 0) return QV_FAIL(this, "Serial Port Overrun", QV_RESULT_TIMEOUT);
    if ((lValue & DATA_PARITY_ERROR) != 0)
      return QV_FAIL(this, "Serial Port Parity Error", QV_RESULT_TIMEOUT);
  } while (qvp::Now100ns() < lDeadline);
  return QV_FAIL(this, kReceiveError, QV_RESULT_TIMEOUT);
}

QvResult DevicePortSerial::ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aTimeout,
                                         uint8_t aTerminator) {
  const bool lStrict = mDevice.GetParameterInt(dp::RECEIVE_ANSWER_BEHAVIOUR) == 0;
  // The timeout applies to each byte, not to the whole answer: ten bytes at 100 ms each may take
  // almost a second.
  const uint32_t lTimeout = aTimeout == 0 ? 100 : aTimeout;
  uint32_t lCount = 0;
  bool lByteFailed = false;
  while (lCount < aSize) {
    uint8_t lByte = 0;
    if (ReceiveByte(lTimeout, lByte) != QV_RESULT_OK) {
      // With nothing received the call fails in either mode, and this message replaces the one
      // from ReceiveByte.
      if (lCount == 0) {
        aSize = 0;
        return QV_FAIL(this, "Timeout while waiting for data on serial port", QV_RESULT_TIMEOUT);
      }
      lByteFailed = true;
      break;
    }
    aBuffer[lCount++] = lByte;
    // The terminator is stored and counted before the loop ends; 0 means there is none, so zero
    // bytes pass as data.
    if (aTerminator != 0 && lByte == aTerminator) break;
  }
  const uint32_t lAsked = aSize;
  aSize = lCount;
  // If 10 bytes were asked for and 4 came, aSize is 4 in both modes: the lenient one returns OK,
  // the strict one a timeout with the bytes still in the buffer. Asking for 0 bytes succeeds
  // without reading.
  if (!lStrict || lCount >= lAsked) return QV_RESULT_OK;
  // A short answer adds no message of its own: what ended it (a frame error, say) stays recorded;
  // an answer ended by its terminator records the bare code so that the device reports it.
  if (lByteFailed) return QV_RESULT_TIMEOUT;
  return QV_FAIL(this, "", QV_RESULT_TIMEOUT);
}

bool DevicePortSerial::OnData(const uint8_t* aData, uint32_t aCount) {
  // Data is delivered only to a port built with an interrupt link.
  QV_ASSERT(mIntLink != nullptr);
  Receive(aData, aCount, 4);
  return true;
}

bool DevicePortSerial::OnEvent(uint32_t aEvent) {
  (void)aEvent;
  // Whatever its number, an event counts as the end of a transmission and releases the wait in
  // WaitTransmitDone.
  mTransmitDone.Signal();
  return true;
}
