// Fuzz target of the engine's packet dispatch. Input: byte 0 picks the local port (0 command, 1
// interrupt, 2 data, else another port), byte 1 the options (bit 0 full command sizes, bit 1 adapter
// without link, bit 2 an extension that takes every action); the rest is the datagram. Every answer
// must fit an answer packet and leave from a device port; any datagram may be dropped, none may crash.
#include <cstdint>
#include <cstdlib>

#include "QvCommandPackets.h"
#include "QvEngine.h"
#include "QvEngineExtension.h"

namespace {

class FuzzEngine : public QvEngine {
 public:
  using QvEngine::ProcessPacket;
  using QvEngine::SetFullCommandSizes;

  bool mLink = true;

  QvResult Connect(const QvAdapterID&) override { return QV_RESULT_NOT_SUPPORTED; }
  QvResult SendData(const void*, uint32_t, uint32_t, unsigned short, QvResultEvent*, QvEngineSharedMemory*,
                    bool) override {
    return QV_RESULT_NOT_SUPPORTED;
  }

 protected:
  QvResult GetAddresses(unsigned char* aEth, unsigned char* aIp) override {
    if (!mLink) return QV_RESULT_NOT_CONNECTED;
    for (int i = 0; i < 6; ++i) aEth[i] = uint8_t(0x10 + i);
    for (int i = 0; i < 4; ++i) aIp[i] = uint8_t(127 * (i == 0) + (i == 3));
    return QV_RESULT_OK;
  }
  QvResult ReceivePacket(unsigned char*, uint32_t*, unsigned short*, uint32_t*, unsigned short*) override {
    return QV_RESULT_DRIVER_ERROR;
  }
  QvResult SendPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t, unsigned short,
                      unsigned short aSrcPort) override {
    if (aDataSize < HDR_SIZE || aDataSize > sizeof(Hdr_Answer)) abort();
    if (aSrcPort != DEVICE_PORT_COMMAND && aSrcPort != DEVICE_PORT_INTERRUPT) abort();
    // Every byte is read, so that the sanitizer sees an answer built past its buffer.
    volatile unsigned lSum = 0;
    for (uint32_t i = 0; i < aDataSize; ++i) lSum = lSum + aData[i];
    return QV_RESULT_OK;
  }
};

class TakeAll : public QvEngineExtension {
 public:
  ~TakeAll() override { Disconnect(); }
  bool OnAction(const unsigned char* aData, uint32_t aDataSize, uint32_t, unsigned short) override {
    return aData[aDataSize - 1] != 0 || aDataSize >= HDR_SIZE;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static FuzzEngine* sEngine = new FuzzEngine();
  if (aSize < 3 || aSize > 4096 + 2) return 0;
  static const unsigned short kPorts[] = {DEVICE_PORT_COMMAND, DEVICE_PORT_INTERRUPT, DEVICE_PORT_DATA, 68};
  unsigned short lPort = kPorts[aData[0] < 3 ? aData[0] : 3];
  sEngine->SetFullCommandSizes((aData[1] & 1) != 0);
  sEngine->mLink = (aData[1] & 2) == 0;
  TakeAll lTakeAll;
  if ((aData[1] & 4) != 0) lTakeAll.Connect(sEngine);
  sEngine->ProcessPacket(aData + 2, uint32_t(aSize - 2), lPort, 0x0100007F, 50000);
  return 0;
}
