// Tap reconstruction: the grabber's tap parameters and window to the device's tap register set and
// back.
#include "TapReconstructionUtilities.h"

#include <qvp/assert.h>

#include <algorithm>

#include "GrabberRegisters.h"
#include "QvGrabber.h"

namespace gp = grabber_parameter;

namespace {

// The register set has room for four taps.
constexpr uint32_t kTapMax = 4;
// Bit t enables tap t. The same mask shifted by 8 marks it as right to left, and by 16 as bottom
// to top: for tap 2 that is 0x4, 0x400 and 0x40000.
constexpr uint32_t kTapMask[kTapMax] = {1, 2, 4, 8};

// Right and bottom are exclusive, so 0 to 640 is 640 pixels wide.
struct TapRect {
  int32_t mLeft = 0, mTop = 0, mRight = 0, mBottom = 0;
  int32_t Width() const { return mRight - mLeft; }
  int32_t Height() const { return mBottom - mTop; }
  // Tests for zero only; Intersect keeps this valid by turning negative sizes into the all-zero
  // rectangle.
  bool IsEmpty() const { return Width() == 0 || Height() == 0; }
};

// Rectangles that do not meet give a negative size: 0 to 100 against 200 to 300 has left 200 and
// right 100, a width of -100, and returns empty.
TapRect Intersect(const TapRect& a, const TapRect& b) {
  TapRect r{std::max(a.mLeft, b.mLeft), std::max(a.mTop, b.mTop), std::min(a.mRight, b.mRight),
            std::min(a.mBottom, b.mBottom)};
  if (r.Width() <= 0 || r.Height() <= 0) return TapRect{};
  return r;
}

// A sensor dimension: negative stands for the window's far edge.
int32_t SensorDimension(const QvGrabber& g, uint32_t aID, uint32_t aOffset, uint32_t aSize) {
  // With the window at offset 16 and 640 pixels wide, a negative setting gives 656.
  const int32_t lValue = int32_t(g.GetParameterInt(aID));
  return lValue < 0 ? int32_t(aOffset + aSize) : lValue;
}

// The start goes in the upper half and the size in the lower: start 8 and size 640 give
// 0x00080280. Anything beyond 16 bits is cut off.
uint32_t Word16(int64_t aStart, int64_t aSize) {
  return (uint32_t(aStart & 0xFFFF) << 16) | uint32_t(aSize & 0xFFFF);
}

// Running positions of the rebuilt image; each tap takes its first pixel from one of them.
struct Positions {
  int64_t mFront, mLineEnd, mLast, mLastLine;
};

// Changes the positions, so taps must be placed in ascending order. Two left-to-right taps 320
// wide start at 0 and 320; if the second runs right to left it starts at 639, the last pixel of
// its block.
int64_t PlaceTap(Positions& p, bool aInterleaved, bool aBottomToTop, bool aRightToLeft, int64_t aWidth) {
  int64_t lOffset = 0;
  if (aInterleaved) {
    lOffset = aBottomToTop ? (aRightToLeft ? p.mLast : p.mLastLine) : (aRightToLeft ? p.mLineEnd : p.mFront);
    if (aBottomToTop) {
      --p.mLast;
      ++p.mLastLine;
    } else {
      ++p.mFront;
      --p.mLineEnd;
    }
    return lOffset;
  }
  if (aBottomToTop) {
    lOffset = aRightToLeft ? p.mLast : p.mLast - (aWidth - 1);
    p.mLast -= aWidth;
  } else {
    lOffset = aRightToLeft ? p.mFront + aWidth - 1 : p.mFront;
    p.mFront += aWidth;
  }
  return lOffset;
}

// The rectangles are taken by value because they are rescaled here. The direction bits, bit 26 and
// the line pitch must already be set on entry.
void FillTapReconstructionRegisters(const QvGrabber& g, TapRect W, TapRect S, uint32_t& aTapControl,
                                    uint32_t& aTapLinePitch, uint32_t (&aWindowingX)[4],
                                    uint32_t (&aWindowingY)[4], uint32_t (&aTapOffset)[4],
                                    uint16_t& aTapWidth, uint16_t& aTapHeight) {
  const uint32_t Q = g.GetTapQuantity();
  const uint32_t R = g.GetParameterInt(gp::TAP_RECONSTRUCTION_TAPS_PER_ROW);
  const uint32_t C = g.GetParameterInt(gp::TAP_RECONSTRUCTION_TAPS_PER_COLUMN);
  // The caller has refused R * C > Q, so m is at least 1. Two taps with R = C = 1 give m = 2: a
  // 640 x 480 sensor is treated as 1280 x 240, made of two areas of 640 x 240.
  const uint32_t m = Q / (R * C);
  // m taps share each tap area and carry successive sensor lines side by side in one device line.
  S.mRight *= int32_t(m);
  S.mBottom /= int32_t(m);
  W.mRight *= int32_t(m);
  W.mBottom /= int32_t(m);
  // Only the low 20 bits are the pitch; the tap counts above them must survive the multiplication.
  aTapLinePitch = (aTapLinePitch & ~0xFFFFFu) | (((aTapLinePitch & 0xFFFFF) * m) & 0xFFFFF);
  const uint32_t lRow = R * m;
  const uint32_t lColumn = std::max(C / m, 1u);
  const int32_t lTapWidth = uint16_t(S.Width() / int32_t(lRow));
  const int32_t lTapHeight = uint16_t(S.Height() / int32_t(lColumn));
  aTapWidth = uint16_t(lTapWidth);
  aTapHeight = uint16_t(lTapHeight);

  const bool lInterleaved = (aTapControl & (1u << 26)) != 0;
  const int64_t w = W.Width(), h = W.Height();
  // For a 640 x 480 window these start at 0, 639, 307199 and 306560.
  Positions p{0, w - 1, w * h - 1, w * (h - 1)};
  for (uint32_t t = 0; t < Q; ++t) {
    // The layout is one row or one column, so the tap number is the place along the long axis and
    // the other index is held at 0. With four in a row, tap 2 gets x = 2, y = 0.
    const int32_t x = int32_t(std::min(t, lRow - 1)), y = int32_t(std::min(t, lColumn - 1));
    const int32_t x0 = x * lTapWidth, y0 = y * lTapHeight;
    const TapRect P = Intersect(W, TapRect{x0, y0, x0 + lTapWidth, y0 + lTapHeight});
    // A tap outside the window takes no position, so the next one closes up to it.
    if (P.IsEmpty()) continue;
    const bool rl = (aTapControl & (kTapMask[t] << 8)) != 0;
    const bool bt = (aTapControl & (kTapMask[t] << 16)) != 0;
    aTapControl |= kTapMask[t];
    // The start counts from the edge where the tap begins reading. In a 320-pixel area whose
    // window covers pixels 16 to 319, it is 16 from the left but 320 - 304 - 16 = 0 from the
    // right.
    const int32_t lStartX = rl ? lTapWidth - P.Width() - (P.mLeft - x0) : P.mLeft - x0;
    const int32_t lStartY = bt ? lTapHeight - P.Height() - (P.mTop - y0) : P.mTop - y0;
    aWindowingX[t] = Word16(lStartX, P.Width());
    aWindowingY[t] = Word16(lStartY, P.Height());
    const int64_t lPixel = PlaceTap(p, lInterleaved, bt, rl, P.Width());
    aTapOffset[t] = (aTapOffset[t] & ~0x3FFFFFu) | (PixelsToBytes(g, uint32_t(lPixel)) & 0x3FFFFF);
  }
}

}  // namespace

uint32_t PixelsToBytes(const QvGrabber& g, uint32_t aPixelCount) {
  const uint32_t lShift = g.HasParameter(uint32_t(gp::PIXEL_SHIFTING)) ? g.GetPixelShifting() : 0;
  // Signed, so a shift larger than the depth falls into the one-byte case and does not wrap. A
  // depth of 12 shifted by 4 also takes one byte.
  const int32_t d = int32_t(g.GetPixelDepth()) - int32_t(lShift);
  if (d <= 8) return aPixelCount;
  // Packed pixels take one and a half bytes, rounded down: 640 give 960, against 1280 unpacked.
  // The 64-bit product keeps large counts from overflowing.
  return g.IsPacked() ? uint32_t(uint64_t(aPixelCount) * 3 / 2) : aPixelCount * 2;
}

QvResult ComputeTapReconstruction(QvGrabber& g, uint32_t& aTapControl, uint32_t& aTapLinePitch,
                                  uint32_t (&aWindowingX)[4], uint32_t (&aWindowingY)[4],
                                  uint32_t (&aTapOffset)[4], uint16_t& aTapWidth, uint16_t& aTapHeight) {
  QV_ASSERT(g.HasParameter(0x00000024) && g.GetParameterBool(0x00000024));
  const uint32_t Q = g.GetTapQuantity();
  // Checked before anything is written: the register set has four taps.
  if (Q > kTapMax) {
    return QV_FAIL(&g, "Hardware tap reconstruction supports at most 4 taps", QV_RESULT_INVALID_ARGUMENT);
  }
  const uint32_t R = g.GetParameterInt(gp::TAP_RECONSTRUCTION_TAPS_PER_ROW);
  const uint32_t C = g.GetParameterInt(gp::TAP_RECONSTRUCTION_TAPS_PER_COLUMN);
  if (R >= 1 && C >= 1 && R <= Q && C <= Q && R * C <= Q) {
    // The placement knows single rows and single columns only: a grid would put several taps on one
    // area, so it is refused before any word changes.
    const uint32_t m = Q / (R * C);
    // Four taps with two per row and two per column give m = 1 and are refused; four with one of
    // each give m = 4 and pass as a single row.
    if (R * m > 1 && C / m > 1) {
      return QV_FAIL(&g, "Tap layouts with several taps per row and per column are not supported",
                     QV_RESULT_NOT_SUPPORTED);
    }
    // The parameters may come from a device's read-back: a layout whose areas do not take every tap
    // exactly (three taps, two per row) has no placement.
    if (R * m * std::max(C / m, 1u) != Q) {
      return QV_FAIL(&g, "Number of taps per column/row does not divide the tap quantity",
                     QV_RESULT_INVALID_ARGUMENT);
    }
  }
  const uint32_t lOffsetX = g.GetOffsetX(), lOffsetY = g.GetOffsetY();
  const uint32_t lSizeX = g.GetSizeX(), lSizeY = g.GetSizeY();
  const int32_t SW = SensorDimension(g, gp::TAP_RECONSTRUCTION_SENSOR_WIDTH, lOffsetX, lSizeX);
  const int32_t SH = SensorDimension(g, gp::TAP_RECONSTRUCTION_SENSOR_HEIGHT, lOffsetY, lSizeY);
  const TapRect W{int32_t(lOffsetX), int32_t(lOffsetY), int32_t(lOffsetX + lSizeX),
                  int32_t(lOffsetY + lSizeY)};
  const TapRect S{0, 0, SW, SH};

  // The words are changed in place, so bits not named here keep the caller's values.
  aTapControl |= 1u << 28;
  if (g.GetParameterBool(gp::TAP_RECONSTRUCTION_SEGMENTED))
    aTapControl &= ~(1u << 26);
  else
    aTapControl |= 1u << 26;
  // Both bits are cleared first so that no earlier setting remains; time multiplexing then sets
  // bit 31 alone.
  aTapControl &= ~(3u << 30);
  if (g.GetParameterInt(gp::TAP_RECONSTRUCTION_TIME_MULTIPLEXED) != 0) aTapControl |= 2u << 30;
  for (uint32_t t = 0; t < kTapMax; ++t) {
    const uint32_t lRightToLeft = kTapMask[t] << 8, lBottomToTop = kTapMask[t] << 16;
    aTapControl = g.GetParameterBool(gp::TAP_RIGHT_TO_LEFT + t) ? (aTapControl | lRightToLeft)
                                                                : (aTapControl & ~lRightToLeft);
    aTapControl = g.GetParameterBool(gp::TAP_BOTTOM_TO_TOP + t) ? (aTapControl | lBottomToTop)
                                                                : (aTapControl & ~lBottomToTop);
  }
  // The pitch of one window line, to be multiplied later by the number of taps sharing an area.
  aTapLinePitch = (aTapLinePitch & ~0xFFFFFu) | (PixelsToBytes(g, lSizeX) & 0xFFFFF);

  if (R > Q) {
    return QV_FAIL(&g, "Number of taps per row cannot be larger than tap quantity",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  if (C > Q) {
    return QV_FAIL(&g, "Number of taps per column cannot be larger than tap quantity",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  if (R * C > Q) return QV_FAIL(&g, "Number of taps per column/row is invalid!", QV_RESULT_INVALID_ARGUMENT);

  // Both counts are stored less one in three bits each: two per row and one per column put 1 in
  // bits 29 to 31 and 0 in bits 26 to 28.
  aTapLinePitch = (aTapLinePitch & ~(0x3Fu << 26)) | ((R - 1) & 7) << 29 | ((C - 1) & 7) << 26;
  FillTapReconstructionRegisters(g, W, S, aTapControl, aTapLinePitch, aWindowingX, aWindowingY, aTapOffset,
                                 aTapWidth, aTapHeight);
  return QV_RESULT_OK;
}

QvResult ComputeWindowFromTapReconstruction(QvGrabber& g, uint32_t& aTapControl, uint32_t& aTapLinePitch,
                                            uint32_t (&aWindowingX)[4], uint32_t (&aWindowingY)[4],
                                            uint16_t aTapQuantity, uint16_t& aTapWidth,
                                            uint16_t& aTapHeight) {
  QV_ASSERT(g.HasParameter(0x00000024));
  // The fields hold the counts less one, so R and C lie between 1 and 8 and the division by R * C
  // is never by zero.
  const uint32_t R = ((aTapLinePitch >> 29) & 7) + 1;
  const uint32_t C = ((aTapLinePitch >> 26) & 7) + 1;
  const uint32_t Q = aTapQuantity;
  // Everything below comes from the device: checked before any division or index.
  if (R * C > Q) {
    return QV_FAIL(&g, "Tap layout read from the device names more taps than the tap quantity",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  // Taps sharing an area are counted as rows, since they carry successive lines. Two taps of 640 x
  // 240 with R = C = 1 give one per row and two per column, and so 640 x 480 again.
  const uint32_t m = Q / (R * C);
  const uint32_t lRow = std::max(R / m, 1u);
  const uint32_t lColumn = C * m;
  // Three taps read back as two per row would leave a tap without a place.
  if (lRow * lColumn != Q) {
    return QV_FAIL(&g, "Tap layout read from the device does not divide the tap quantity",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  // The column is walked in steps of lRow, so its highest tap index is lRow * (lColumn - 1), which
  // must stay below the array size of 4.
  if (lRow > kTapMax || lRow * (lColumn - 1) >= kTapMax) {
    return QV_FAIL(&g, "Tap layout read from the device names taps beyond the fourth",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  auto lAxis = [&](const uint32_t(&aWindowing)[4], uint32_t aCount, uint32_t aStep, uint32_t aReverseShift,
                   uint32_t aTapSize) {
    uint32_t lSize = 0, lOffset = 0;
    for (uint32_t i = 0; i < aCount; ++i) {
      const uint32_t t = i * aStep;
      if ((aTapControl & kTapMask[t]) == 0) {
        lOffset += aTapSize;
        continue;
      }
      const uint32_t lTapSize = aWindowing[t] & 0xFFFF, lStart = aWindowing[t] >> 16;
      lSize += lTapSize;
      // Undoes the mirrored start: with a 320-pixel tap, size 304 and start 0 from the right, the
      // offset is again 16.
      lOffset += (aTapControl & (kTapMask[t] << aReverseShift)) != 0 ? aTapSize - lTapSize - lStart : lStart;
    }
    return Word16(lOffset, lSize);
  };
  const uint32_t lX = lAxis(aWindowingX, lRow, 1, 8, aTapWidth);
  const uint32_t lY = lAxis(aWindowingY, lColumn, lRow, 16, aTapHeight);
  // Element 0 now describes the whole image and no longer tap 0; the other elements keep their tap
  // values.
  aWindowingX[0] = lX;
  aWindowingY[0] = lY;
  return QV_RESULT_OK;
}
