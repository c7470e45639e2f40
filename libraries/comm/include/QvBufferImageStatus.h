// The device's status bits for one image, as the image trailer and the shared-memory record carry
// them. The buffer queue names it QvBuffer::ImageStatus.
#pragma once

#include <cstdint>

union QvBufferImageStatus {
  uint32_t Value;
  struct {
    uint32_t FrameOverrun : 1;
    uint32_t GrabberFIFOOverrun : 1;
    uint32_t ImageDropped : 1;  // alone never makes an image bad
    uint32_t PartialLineMissing : 1;
    uint32_t FullLineMissing : 1;
    uint32_t : 27;
  };
};
static_assert(sizeof(QvBufferImageStatus) == 4);
