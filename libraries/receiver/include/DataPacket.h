// The device's image data packets: the 10-byte header in front of every datagram of a data channel, and
// the 32-byte trailer that ends the last packet of an image sent with one. Little-endian on the wire;
// the structs hold host values and Decode/Encode convert them byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LittleEndian.h"

enum : uint8_t {
  DATA_TYPE_PLAIN = 0,    // image data only
  DATA_TYPE_TRAILER = 1,  // the image's last packet ends with the image trailer
};

enum : uint8_t {
  DATA_FLAG_IMAGE_ERROR = 0x01,  // the device reports an error for the image
  DATA_FLAG_LAST = 0x02,         // last packet of the image
  DATA_FLAG_RESEND = 0x04,       // sent again on request
};

#pragma pack(push, 1)
struct Hdr_Data {
  static constexpr uint32_t SIZE = 10;

  uint8_t Type;
  uint8_t Flags;
  uint16_t PacketID;  // 0-based position of the packet in the image
  uint16_t DataSize;  // payload bytes: read on every packet of a trailer image, on the last of a plain one
  uint32_t ImageID;

  static Hdr_Data Decode(const uint8_t* aIn) {
    Hdr_Data lHeader;
    lHeader.Type = aIn[0];
    lHeader.Flags = aIn[1];
    lHeader.PacketID = GetLE16(aIn + 2);
    lHeader.DataSize = GetLE16(aIn + 4);
    lHeader.ImageID = GetLE32(aIn + 6);
    return lHeader;
  }

  void Encode(uint8_t* aOut) const {
    aOut[0] = Type;
    aOut[1] = Flags;
    PutLE16(aOut + 2, PacketID);
    PutLE16(aOut + 4, DataSize);
    PutLE32(aOut + 6, ImageID);
  }
};

struct ImageTrailer {
  static constexpr uint32_t SIZE = 32;
  static constexpr uint32_t CHECK_PATTERN = 0xFFFF0000;
  // Status bits that make an image bad: overruns and missing lines. A dropped image (0x04) alone does not.
  static constexpr uint32_t IMAGE_STATUS_ERRORS = 0x1B;

  uint32_t ImageStatus;
  uint8_t SubChannelID;
  uint8_t Reserved0;
  uint16_t ImageID;
  uint32_t Reserved1;
  uint32_t Timestamp;
  uint32_t Check[4];  // each CHECK_PATTERN

  static ImageTrailer Decode(const uint8_t* aIn) {
    ImageTrailer lTrailer;
    lTrailer.ImageStatus = GetLE32(aIn);
    lTrailer.SubChannelID = aIn[4];
    lTrailer.Reserved0 = aIn[5];
    lTrailer.ImageID = GetLE16(aIn + 6);
    lTrailer.Reserved1 = GetLE32(aIn + 8);
    lTrailer.Timestamp = GetLE32(aIn + 12);
    for (uint32_t i = 0; i < 4; ++i) lTrailer.Check[i] = GetLE32(aIn + 16 + 4 * i);
    return lTrailer;
  }

  void Encode(uint8_t* aOut) const {
    PutLE32(aOut, ImageStatus);
    aOut[4] = SubChannelID;
    aOut[5] = Reserved0;
    PutLE16(aOut + 6, ImageID);
    PutLE32(aOut + 8, Reserved1);
    PutLE32(aOut + 12, Timestamp);
    for (uint32_t i = 0; i < 4; ++i) PutLE32(aOut + 16 + 4 * i, Check[i]);
  }

  bool IsCheckValid() const {
    return Check[0] == CHECK_PATTERN && Check[1] == CHECK_PATTERN && Check[2] == CHECK_PATTERN &&
           Check[3] == CHECK_PATTERN;
  }
};
#pragma pack(pop)

static_assert(sizeof(Hdr_Data) == Hdr_Data::SIZE);
static_assert(offsetof(Hdr_Data, PacketID) == 2);
static_assert(offsetof(Hdr_Data, DataSize) == 4);
static_assert(offsetof(Hdr_Data, ImageID) == 6);
static_assert(sizeof(ImageTrailer) == ImageTrailer::SIZE);
static_assert(offsetof(ImageTrailer, SubChannelID) == 4);
static_assert(offsetof(ImageTrailer, ImageID) == 6);
static_assert(offsetof(ImageTrailer, Timestamp) == 12);
static_assert(offsetof(ImageTrailer, Check) == 16);
