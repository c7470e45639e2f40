#include "EngineSendRecord.h"

#include <cstring>

#include "QvDeviceRegisters.h"

namespace qv_engine {

IoctlEngineSendDataInput MakeSendRecord(const SendTarget& aTarget, uint32_t aImageSize, bool aConcurrent) {
  uint32_t lAddress = aTarget.mAddress;
  unsigned short lPort = aTarget.mPort;
  // A multicast group G takes the images to 224.64.(G & 0xFF).(G >> 8), port G.
  const unsigned short lGroup = aTarget.mMulticastGroup;
  if (lGroup != 0) {
    const uint8_t lBytes[4] = {224, 64, uint8_t(lGroup & 0xFF), uint8_t(lGroup >> 8)};
    memcpy(&lAddress, lBytes, 4);
    lPort = lGroup;
  }
  IoctlEngineSendDataInput lInput;
  lInput.mImageSize = aImageSize;
  lInput.mSettings.mDstAddress = lAddress;
  lInput.mSettings.mDstPort = lPort;
  lInput.mSettings.mBlockID = aTarget.mBlockID;
  // The two high bits of register 8 are flags, not size.
  lInput.mSettings.mPacketSize = uint16_t(aTarget.mPacketSizeRegister & PACKET_SIZE_MASK);
  lInput.mSettings.mConcurrent = aConcurrent ? 1 : 0;
  return lInput;
}

}  // namespace qv_engine
