// Video decoder access: the I2C path, the controller mailbox path, the shared reset and the seven-write
// initialisation.
#include "VideoDecoderAccess.h"

#include <qvp/clock.h>

#include <atomic>
#include <condition_variable>
#include <map>

#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvThread.h"
#include "QvVideoControllerExtension.h"

// Carries register reads and writes to a decoder chip in one of two ways behind a common
// interface: as transfers on the device's I2C port, or as a handshake of controller bytes that
// selects a register, moves its value and waits for a completion status. Initialisation is shared
// and goes through the virtual Write, so it runs over either way and differs only in one
// output-control value. Mailbox transfers hold a recursive lock kept per device object, and the
// first failing step ends a sequence.
const uint8_t VideoDecoderInterface::sAddresses[2][4] = {{0x25, 0x24, 0x26, 0x27}, {0x20, 0x21, 0x22, 0x23}};

namespace {
constexpr uint8_t SUB_REGISTER = 0, SUB_DATA = 1, SUB_STATUS = 3;
constexpr uint8_t STATUS_FAILED = 0x10, STATUS_DONE = 0x20;
// Registers from 0x90 up report no completion worth waiting for: one check, then the acknowledgement.
constexpr uint8_t FIRST_UNPOLLED = 0x90;

// Register 0x8F still gets 100 polls, while 0x90 gets 0, which WaitControllerDone takes as a
// single check that need not show completion.
uint32_t PollsFor(uint8_t aRegister) {
  return aRegister < FIRST_UNPOLLED ? VideoDecoderRegister::MAX_POLLS : 0;
}

std::atomic<DecoderPauseObserver> gPauseObserver{nullptr};

}  // namespace

VideoDecoderInterface::~VideoDecoderInterface() = default;

QvResult VideoDecoderInterface::Reset(QvGrabber& aGrabber) {
  QvDevice& lDevice = aGrabber.GetDevice();
  {
    std::lock_guard<std::recursive_mutex> lLock(DecoderDeviceLock(lDevice));
    QvResult lResult = lDevice.WriteRegister(QvVideoControllerExtension::REGISTER, 0x10000000, 0);
    if (lResult != QV_RESULT_OK) return lResult;
    lResult = lDevice.WriteRegister(QvVideoControllerExtension::REGISTER, 0, 0);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  // The lock's scope has ended here, so the wait does not keep other threads off the device.
  DecoderPause(25);
  return QV_RESULT_OK;
}

QvResult VideoDecoderInterface::InitializeWith(QvGrabber& aGrabber, uint8_t aAddress,
                                               uint8_t aOutputControl) {
  const uint8_t lPairs[][2] = {{0xC2, 0x05}, {0xC0, 0xFF}, {0x0D, aOutputControl}, {0x03, 0x9B}, {0x01, 0x15},
                               {0x1A, 0x08}, {0x25, 0x01}};
  // The pairs are register and value, written in the listed order; a failure leaves the earlier
  // ones programmed and skips the rest.
  for (const auto& lPair : lPairs) {
    const QvResult lResult = Write(aGrabber, aAddress, lPair[0], lPair[1]);
    if (lResult != QV_RESULT_OK) return lResult;
  }
  return QV_RESULT_OK;
}

QvResult VideoDecoderI2C::Write(QvGrabber& aGrabber, uint8_t aAddress, uint8_t aRegister, uint8_t aValue) {
  // Register number and value travel in one transfer, the register first.
  const uint8_t lBytes[2] = {aRegister, aValue};
  return aGrabber.GetDevice().SendCommand(PORT, lBytes, 2, aAddress);
}

QvResult VideoDecoderI2C::Read(QvGrabber& aGrabber, uint8_t aAddress, uint8_t aRegister, uint8_t& aValue) {
  QvDevice& lDevice = aGrabber.GetDevice();
  // The register pointer and the read are two transfers: nobody may move the pointer between them.
  std::lock_guard<std::recursive_mutex> lLock(DecoderDeviceLock(lDevice));
  QvResult lResult = lDevice.SendCommand(PORT, &aRegister, 1, aAddress);
  if (lResult != QV_RESULT_OK) return lResult;
  uint8_t lValue = 0;
  uint32_t lSize = 1;
  lResult = lDevice.ReceiveAnswer(PORT, &lValue, lSize, aAddress, 0);
  // The caller's variable changes only on success; a failed read leaves it as it was.
  if (lResult == QV_RESULT_OK) aValue = lValue;
  return lResult;
}

QvResult VideoDecoderI2C::Initialize(QvGrabber& aGrabber, uint8_t aAddress) {
  return InitializeWith(aGrabber, aAddress, 0x84);
}

QvResult VideoDecoderRegister::Write(QvGrabber& aGrabber, uint8_t, uint8_t aRegister, uint8_t aValue) {
  std::lock_guard<std::recursive_mutex> lLock(DecoderDeviceLock(aGrabber.GetDevice()));
  // The register is selected before its data byte is written, and only then is completion awaited.
  // The lock spans all three steps because they share the controller's sub-addresses.
  QvResult lResult = WriteControllerByte(aGrabber, SUB_REGISTER, aRegister);
  if (lResult == QV_RESULT_OK) lResult = WriteControllerByte(aGrabber, SUB_DATA, aValue);
  if (lResult == QV_RESULT_OK) lResult = WaitControllerDone(aGrabber, PollsFor(aRegister));
  return lResult;
}

QvResult VideoDecoderRegister::Read(QvGrabber& aGrabber, uint8_t, uint8_t aRegister, uint8_t& aValue) {
  std::lock_guard<std::recursive_mutex> lLock(DecoderDeviceLock(aGrabber.GetDevice()));
  QvResult lResult = WriteControllerByte(aGrabber, SUB_REGISTER, aRegister);
  // The data byte is fetched only after the controller has reported on the selected register,
  // since the selection is what starts the read.
  if (lResult == QV_RESULT_OK) lResult = WaitControllerDone(aGrabber, PollsFor(aRegister));
  if (lResult == QV_RESULT_OK) lResult = ReadControllerByte(aGrabber, SUB_DATA, aValue);
  return lResult;
}

QvResult VideoDecoderRegister::Initialize(QvGrabber& aGrabber, uint8_t aAddress) {
  return InitializeWith(aGrabber, aAddress, 0x80);
}

// Each call starts from a fresh extension object, and a refused sub-address returns before
// anything is sent.
QvResult WriteControllerByte(QvGrabber& aGrabber, uint8_t aSubAddress, uint8_t aData) {
  QvVideoControllerExtension lController;
  const QvResult lResult = lController.SetAddress(aSubAddress);
  if (lResult != QV_RESULT_OK) return lResult;
  lController.SetData(aData);
  lController.SetWrite(true);
  return lController.Save(aGrabber);
}

QvResult ReadControllerByte(QvGrabber& aGrabber, uint8_t aSubAddress, uint8_t& aData) {
  QvVideoControllerExtension lController;
  lController.SetRead(true);
  QvResult lResult = lController.SetAddress(aSubAddress);
  // Save sends the read request with its sub-address and Load then fetches the answer, so the two
  // cannot be swapped.
  if (lResult == QV_RESULT_OK) lResult = lController.Save(aGrabber);
  if (lResult == QV_RESULT_OK) lResult = lController.Load(aGrabber);
  if (lResult == QV_RESULT_OK) lResult = lController.GetData(aData);
  return lResult;
}

QvResult WaitControllerDone(QvGrabber& aGrabber, uint32_t aMaxPolls) {
  for (uint32_t lPoll = 1;; ++lPoll) {
    // With a limit of 100 the status is read 100 times, and the 101st round gives up without
    // acknowledging.
    if (aMaxPolls != 0 && lPoll > aMaxPolls) return QV_RESULT_DEVICE_ERROR;
    uint8_t lStatus = 0;
    const QvResult lResult = ReadControllerByte(aGrabber, SUB_STATUS, lStatus);
    if (lResult != QV_RESULT_OK) return lResult;
    // Failure is tested before completion, so a status of 0x30 counts as failed. This also holds
    // for the single check made when the limit is 0.
    if ((lStatus & STATUS_FAILED) != 0) return QV_RESULT_DEVICE_ERROR;
    if ((lStatus & STATUS_DONE) != 0 || aMaxPolls == 0) break;
  }
  return WriteControllerByte(aGrabber, SUB_STATUS, STATUS_DONE);
}

std::recursive_mutex& DecoderDeviceLock(QvDevice& aDevice) {
  // One lock per device object for the life of the process: devices are few.
  static std::mutex sMutex;
  static std::map<const QvDevice*, std::recursive_mutex> sLocks;
  std::lock_guard<std::mutex> lLock(sMutex);
  // Map nodes do not move when others are inserted, so the reference stays valid after sMutex is
  // released. sMutex protects only the map; the caller must lock the returned mutex itself.
  return sLocks[&aDevice];
}

void DecoderPause(uint32_t aMilliseconds) { qvp::PauseOnClock(aMilliseconds, gPauseObserver.load()); }

void SetDecoderPauseObserver(DecoderPauseObserver aObserver) { gPauseObserver = aObserver; }
