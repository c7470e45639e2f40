// The image data stream of a device for the receive engine's tests: the datagrams of one image, plain or
// with the image trailer, built as the device sends them.
#pragma once

#include <cstdint>
#include <vector>

#include "DataPacket.h"

class TestStream {
 public:
  // An image of aSize bytes (a pattern that depends on the image id) cut into aPacketSize payloads. A
  // trailer image ends with the trailer: in the last data packet when it fits, else in a packet of its own.
  TestStream(uint32_t aImageId, uint32_t aSize, uint32_t aPacketSize, uint8_t aType = DATA_TYPE_PLAIN)
      : mImageId(aImageId), mPacketSize(aPacketSize), mType(aType), mImage(aSize), mTrailer{} {
    for (uint32_t i = 0; i < aSize; ++i) mImage[i] = uint8_t(i * 7 + aImageId * 13 + i / 251);
    mTrailer.ImageID = uint16_t(aImageId);
    for (uint32_t& lWord : mTrailer.Check) lWord = ImageTrailer::CHECK_PATTERN;
  }

  uint32_t GetDataPacketCount() const { return (uint32_t(mImage.size()) + mPacketSize - 1) / mPacketSize; }
  uint32_t GetPacketCount() const {
    uint32_t lCount = GetDataPacketCount();
    return mType == DATA_TYPE_TRAILER && !TrailerFits() ? lCount + 1 : lCount;
  }

  // The datagram of packet aId with aFlags added to its own.
  std::vector<uint8_t> Packet(uint32_t aId, uint8_t aFlags = 0) const {
    const uint32_t lOffset = aId * mPacketSize;
    const uint32_t lSize = uint32_t(mImage.size());
    uint32_t lData = lOffset < lSize ? (lSize - lOffset < mPacketSize ? lSize - lOffset : mPacketSize) : 0;
    bool lLast = aId + 1 == GetPacketCount();
    bool lTrailer = mType == DATA_TYPE_TRAILER && lLast;
    const uint32_t lPadding = lTrailer && mPadTrailer ? (32 - lData % 32) % 32 : 0;
    std::vector<uint8_t> lBytes(Hdr_Data::SIZE + lData + lPadding + (lTrailer ? ImageTrailer::SIZE : 0));
    Hdr_Data lHeader{mType, uint8_t((lLast ? DATA_FLAG_LAST : 0) | aFlags), uint16_t(aId),
                     uint16_t(lBytes.size() - Hdr_Data::SIZE - lPadding), mImageId};
    lHeader.Encode(lBytes.data());
    for (uint32_t i = 0; i < lData; ++i) lBytes[Hdr_Data::SIZE + i] = mImage[lOffset + i];
    for (uint32_t i = 0; i < lPadding; ++i) lBytes[Hdr_Data::SIZE + lData + i] = 0xEE;
    if (lTrailer) mTrailer.Encode(&lBytes[Hdr_Data::SIZE + lData + lPadding]);
    return lBytes;
  }

  // Every datagram of the image in order.
  std::vector<std::vector<uint8_t>> Packets() const {
    std::vector<std::vector<uint8_t>> lPackets;
    for (uint32_t i = 0; i < GetPacketCount(); ++i) lPackets.push_back(Packet(i));
    return lPackets;
  }

  uint32_t mImageId;
  uint32_t mPacketSize;
  uint8_t mType;
  std::vector<uint8_t> mImage;
  ImageTrailer mTrailer;
  // The trailer behind padding that rounds the last packet's image bytes up to a multiple of 32, the
  // padding not counted in the data size (as a host acting as a device sends it).
  bool mPadTrailer = false;

 private:
  bool TrailerFits() const {
    uint32_t lLastData = uint32_t(mImage.size()) - (GetDataPacketCount() - 1) * mPacketSize;
    return lLastData + ImageTrailer::SIZE <= mPacketSize;
  }
};
