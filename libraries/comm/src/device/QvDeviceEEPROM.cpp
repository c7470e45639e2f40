// QvDeviceEEPROM: EEPROM reads and writes as single command exchanges under the command link's gate,
// so that they never interleave with the device's other commands.
#include "QvDeviceEEPROM.h"

#include <cstring>
#include <new>
#include <vector>

#include "links/CmdLink.h"
#include "DeviceOwner.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvGate.h"

struct QvDeviceEEPROMInternal {
  QvDevice& mDevice;
};

namespace {

constexpr uint32_t kMaxWrite = 128;
constexpr uint32_t kAnswerBufferSize = 74;

void PutHeader(uint8_t* aCmd, uint8_t aOpcode, uint16_t aRequestID, uint16_t aDataSize, uint32_t aAddress) {
  aCmd[0] = aOpcode;
  aCmd[1] = CMD_FLAGS;
  aCmd[2] = uint8_t(aRequestID);
  aCmd[3] = uint8_t(aRequestID >> 8);
  aCmd[4] = uint8_t(aDataSize);
  aCmd[5] = uint8_t(aDataSize >> 8);
  for (int i = 0; i < 4; ++i) aCmd[6 + i] = uint8_t(aAddress >> (8 * i));
}

// The command link of a connected device, else null.
CmdLink* ConnectedLink(QvDevice& aDevice) {
  if (!aDevice.IsConnected()) return nullptr;
  DeviceOwner* lOwner = aDevice.GetOwner();
  return lOwner != nullptr ? lOwner->GetCommandLink() : nullptr;
}

// The exchange with the command link; what it throws is recorded in aObject.
template <class Work>
QvResult Exchange(const QvDeviceEEPROM* aObject, Work&& aWork) {
  try {
    aWork();
    return QV_RESULT_OK;
  } catch (const QvErrorInfo& lError) {
    return aObject->SetErrorInfo(lError);
  } catch (const std::bad_alloc&) {
    return QV_FAIL(aObject, "Could not create buffer for command!", QV_RESULT_NOT_ENOUGH_MEMORY);
  } catch (...) {
    return QV_FAIL(aObject, "Unexcepted exception", QV_RESULT_UNEXPECTED_EXCEPTION);
  }
}

}  // namespace

QvDeviceEEPROM::QvDeviceEEPROM(QvDevice& aDevice) : mInternal(new QvDeviceEEPROMInternal{aDevice}) {}

QvDeviceEEPROM::~QvDeviceEEPROM() { delete mInternal; }

QvResult QvDeviceEEPROM::Write(uint32_t aAddress, const uint8_t* aData, uint32_t aSize) {
  CmdLink* lConnected = ConnectedLink(mInternal->mDevice);
  if (lConnected == nullptr) {
    return QV_FAIL(this, "Cannot write to EEPROM on an unconnected device!", QV_RESULT_STATE_ERROR);
  }
  if (aAddress % 2 != 0) return QV_FAIL(this, "Address must be a multiple of 2!", QV_RESULT_INVALID_ARGUMENT);
  if (aData == nullptr) return QV_FAIL(this, "Data must not be null!", QV_RESULT_INVALID_ARGUMENT);
  if (aSize < 2 || aSize > kMaxWrite || aSize % 2 != 0) {
    return QV_FAIL(this, "Data size must be between 2 and 128 and a multiple of 2",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  CmdLink& lLink = *lConnected;
  // Lock order: the device's gate before the command link's. The identifier comes from the link itself,
  // which needs no gate, so the device's gate is never taken while the link's is held.
  return Exchange(this, [&] {
    QvGateLock lLock(lLink.GetLock());
    std::vector<uint8_t> lCmd(aSize + HDR_SIZE);
    PutHeader(lCmd.data(), OPCODE_WRITE_EEPROM, lLink.GetNextRequestID(), uint16_t(aSize), aAddress);
    memcpy(lCmd.data() + HDR_SIZE, aData, aSize);
    uint8_t lAnswer[kAnswerBufferSize] = {};
    lLink.SendCommandAndWaitAnswer(lCmd.data(), uint32_t(lCmd.size()), lAnswer, HDR_SIZE, 0);
  });
}

QvResult QvDeviceEEPROM::Read(uint32_t aAddress, uint16_t& aValue) {
  CmdLink* lConnected = ConnectedLink(mInternal->mDevice);
  if (lConnected == nullptr) {
    return QV_FAIL(this, "Cannot read from EEPROM on an unconnected device!", QV_RESULT_STATE_ERROR);
  }
  CmdLink& lLink = *lConnected;
  return Exchange(this, [&] {
    QvGateLock lLock(lLink.GetLock());
    uint8_t lCmd[HDR_SIZE];
    PutHeader(lCmd, OPCODE_READ_EEPROM, lLink.GetNextRequestID(), 2, aAddress);
    uint8_t lAnswer[kAnswerBufferSize] = {};
    lLink.SendCommandAndWaitAnswer(lCmd, HDR_SIZE, lAnswer, HDR_SIZE + 2, 0);
    aValue = uint16_t(lAnswer[10] | lAnswer[11] << 8);
  });
}
