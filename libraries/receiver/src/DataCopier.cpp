// The packet copiers' common part and the direct copier.
#include "DataCopier.h"

#include "CFastMem.h"

DataCopier::DataCopier(const DataReceiverSetting* aSetting)
    : mBuffer(nullptr), mOutSize(0), mBufferSize(0), mLastPacketId(0), mPacketSize(0), mSetting(aSetting) {}

void DataCopier::SetBuffer(uint8_t* aBuffer, uint32_t aSize) {
  mBuffer = aBuffer;
  mOutSize = aSize;
  mBufferSize = aSize;
  UpdateLastPacketId();
}

void DataCopier::SetPacketSize(uint32_t aPacketSize) {
  mPacketSize = aPacketSize;
  UpdateLastPacketId();
}

void DataCopier::UpdateLastPacketId() {
  // Dividing by a zero packet size would fail, so the old id stays until SetPacketSize supplies
  // one.
  if (mPacketSize == 0) return;
  // The 32 leaves room for the image trailer of the last packet.
  uint64_t lInput = uint64_t(GetInputSize()) + 32;
  // Rounds up to whole packets, less one: 4000 input bytes at packet size 1000 make 4032, so five
  // packets and last id 4.
  uint64_t lLast = (lInput + mPacketSize - 1) / mPacketSize - 1;
  mLastPacketId = lLast > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(lLast);
}

// Takes only an empty sequence, which DataCopierByte::Reset refuses.
bool DataCopierDirect::Reset() { return mSetting != nullptr && mSetting->mSequenceLength == 0; }

void DataCopierDirect::SetInputSize(uint32_t aInputSize) {
  mOutSize = aInputSize;
  UpdateLastPacketId();
}

bool DataCopierDirect::CopyPacket(const uint8_t* aData, uint32_t aSize, uint32_t aInputOffset) {
  uint32_t lEnd = GetEnd();
  // Past the end, the bare unsigned subtraction would wrap to a huge room.
  uint32_t lRoom = aInputOffset < lEnd ? lEnd - aInputOffset : 0;
  uint32_t lCount = aSize < lRoom ? aSize : lRoom;
  if (lCount > 0) CFastMem::memcpy(mBuffer + aInputOffset, aData, lCount);
  // Also true when the offset lay past the end and nothing was copied.
  return aSize >= lRoom;
}
