// DevicePort: the receive queue every port shares and the hand-over of received bytes.
#include "DevicePort.h"

#include <cctype>
#include <cstring>

#include "DeviceOwner.h"
#include "QvDevice.h"

// Holds what the ports share: a byte queue between the interrupt link's thread and callers, and
// helpers for configuration texts. Receive pushes the bytes and then signals the data event, while
// callers wait in Pop. The queue pairs a deque with a semaphore that counts its bytes.
DevicePort::DevicePort(QvDevice& aDevice, uint32_t aPort, IntLink* aIntLink)
    : mDevice(aDevice), mOwner(*aDevice.GetOwner()), mPort(aPort), mIntLink(aIntLink), mDataEvent(nullptr) {
  QV_ASSERT(aPort < QvDevice::PORT_QTY && aDevice.IsPortAvailable(aPort));
}

void DevicePortQueue::Push(uint8_t aByte) {
  {
    QvGateLock lLock(mGate);
    mBytes.push_back(aByte);
  }
  // Released after the byte is stored, so a wait that succeeds finds one, and outside the gate, so
  // the woken thread need not wait for it.
  mCount.Release(1);
}

QvResult DevicePortQueue::Pop(uint8_t& aByte, uint32_t aTimeout) {
  QvResult lResult = mCount.WaitUntilSignaled(aTimeout);
  if (lResult != QV_RESULT_OK) return lResult;
  QvGateLock lLock(mGate);
  QV_ASSERT(!mBytes.empty());
  if (mBytes.empty()) return QV_RESULT_TIMEOUT;
  aByte = mBytes.front();
  mBytes.pop_front();
  return QV_RESULT_OK;
}

void DevicePortQueue::Flush() {
  uint8_t lByte = 0;
  // Drains through Pop to keep the semaphore's count in step with the deque.
  while (Pop(lByte, 0) == QV_RESULT_OK) {
  }
}

uint32_t DevicePortQueue::Count() {
  QvGateLock lLock(mGate);
  return uint32_t(mBytes.size());
}

bool DevicePort::LowerCaseConfig(const QvString& aConfig, char (&aText)[kConfigBufferSize]) {
  const char* lSource = aConfig.c_str();
  const size_t lLength = strlen(lSource);
  // 63 characters fit with the closing zero; 64 are refused.
  if (lLength >= kConfigBufferSize) return false;
  for (size_t i = 0; i < lLength; ++i) aText[i] = char(tolower(static_cast<unsigned char>(lSource[i])));
  aText[lLength] = 0;
  return true;
}

uint32_t DevicePort::BaudCode(int aBaudRate) {
  if (aBaudRate == 0) return 7;
  for (uint32_t i = 0; i < 7; ++i) {
    if (aBaudRate == int(kBaudRates[i])) return i;
  }
  return kNoBaudCode;
}

void DevicePort::Receive(const uint8_t* aData, uint32_t aCount, uint32_t aStride) {
  // Serial interrupts carry one byte in the low 8 bits of each little-endian 32-bit word.
  for (uint32_t i = 0; i < aCount; ++i) mQueue.Push(aData[size_t(i) * aStride]);
  // Loaded once, so the pointer tested is the pointer used even if SetDataEvent changes it
  // meanwhile.
  if (QvEvent* lEvent = mDataEvent) lEvent->Signal();
}
