// Translation between the grabber's tap-reconstruction parameters and window on one side and the
// device's tap register set (tap control, line pitch, per-tap windowing and offsets) on the other.
// The tap page uses the same functions to show what a layout would give.
#pragma once

#include <cstdint>

#include "QvResult.h"
#include "QvTypes.h"

class QvGrabber;

// Fills the register images and the tap width and height from the grabber's parameters. The caller
// hands aWindowingX[0] and aWindowingY[0] holding the grabber's window words and every other word at 0.
// Refuses (18) a tap quantity above four and a layout whose taps per row or column exceed it, and
// (26) a grid with more than one tap both across and down; the failure is recorded in the grabber.
QV_EXPORT QvResult ComputeTapReconstruction(QvGrabber& aGrabber, uint32_t& aTapControl,
                                            uint32_t& aTapLinePitch, uint32_t (&aWindowingX)[4],
                                            uint32_t (&aWindowingY)[4], uint32_t (&aTapOffset)[4],
                                            uint16_t& aTapWidth, uint16_t& aTapHeight);

// Recovers the grabber window from register values read from the device into aWindowingX[0] and
// aWindowingY[0]. The values are the device's: a layout that names more taps than there are, or
// taps beyond the register set, is refused (18) and the window words stay as they were.
QV_EXPORT QvResult ComputeWindowFromTapReconstruction(QvGrabber& aGrabber, uint32_t& aTapControl,
                                                      uint32_t& aTapLinePitch, uint32_t (&aWindowingX)[4],
                                                      uint32_t (&aWindowingY)[4], uint16_t aTapQuantity,
                                                      uint16_t& aTapWidth, uint16_t& aTapHeight);

// Bytes that aPixelCount pixels take in a device line.
QV_EXPORT uint32_t PixelsToBytes(const QvGrabber& aGrabber, uint32_t aPixelCount);
