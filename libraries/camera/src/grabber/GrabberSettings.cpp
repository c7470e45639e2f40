// The transfer of the grabber's image settings to and from the device's registers.
#include <qvp/assert.h>

#include <array>

#include "GrabberRegisters.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvGrabberExtension.h"
#include "QvGrabberInternal.h"
#include "TapReconstructionUtilities.h"

namespace gp = grabber_parameter;
namespace gd = device_parameter;
namespace gr = grabber_register;
namespace gc = grabber_config;

namespace {

// Bits per pixel of each width code.
constexpr std::array<uint16_t, 9> kWidthBits = {8, 10, 12, 14, 16, 20, 24, 30, 32};

// The settings registers, in the order they are written and read: six, and twelve more with hardware
// tap reconstruction.
constexpr uint32_t kSettingsCount = 6;
// Six basic registers, then tap control, three X/Y window pairs, four offsets and the line pitch:
// 6 + 1 + 6 + 4 + 1 = 18.
constexpr uint32_t kTapSettingsCount = 18;
// A register's position here is also the index of its value in lValues when writing and reading,
// so a change of order must be made in kTapControl to kLinePitch and in the fixed indices 0 to 5
// as well.
constexpr std::array<uint32_t, kTapSettingsCount> kSettingsRegisters = {gr::IMAGE_SIZE,  gr::WINDOW_X,
                                                                        gr::WINDOW_Y,    gr::IMAGE_FORMAT,
                                                                        gr::WATER_LEVEL, gr::PIXEL_OPTIONS,
                                                                        gr::TAP_CONTROL, 0x104,
                                                                        0x108,           0x10C,
                                                                        0x110,           0x114,
                                                                        0x118,           0x11C,
                                                                        0x120,           0x124,
                                                                        0x128,           gr::TAP_LINE_PITCH};
// Positions in kSettingsRegisters. The window pair of tap i (1 to 3) starts at kTapWindows + 2 *
// (i - 1), so tap 3 takes 11 and 12, just before the offsets at 13.
enum : uint32_t { kTapControl = 6, kTapWindows = 7, kTapOffsets = 13, kLinePitch = 17 };

// The register images of the tap layout, as ComputeTapReconstruction fills them.
struct TapRegisters {
  uint32_t mControl = 0, mLinePitch = 0;
  // Windowing entry 0 has no register of its own among the tap registers: it travels in WINDOW_X
  // and WINDOW_Y, which is why four entries match only three extra pairs.
  uint32_t mWindowingX[4] = {}, mWindowingY[4] = {}, mOffset[4] = {};
  // Counts per tap, not for the whole sensor, kept without the SENSOR_DEFINED bit. They go through
  // configuration words, not through the settings registers.
  uint16_t mWidth = 0, mHeight = 0;
};

// Tells whether the grabber has the tap parameter at all, not whether reconstruction is switched
// on. Writing also asks for the parameter's value, while reading fetches the tap registers as soon
// as the parameter exists.
bool HasTapRegisters(const QvGrabber& g) {
  return g.HasParameter(uint32_t(gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION));
}

// The sensor parameter is compared as a signed number, because -1 stands for a dimension that was
// not given. A count of 1024 becomes 0x8400 with the dimension given and 0x0400 without it.
uint16_t TapConfigWord(const QvGrabber& g, uint32_t aSensorID, uint16_t aCount) {
  const bool lDefined = int32_t(g.GetParameterInt(aSensorID)) > 0;
  return uint16_t((lDefined ? gc::SENSOR_DEFINED : 0) | (aCount & 0x7FFF));
}

// Takes aBits bits of the word from bit aShift up, moved down to bit 0. aBits must stay below 32,
// since shifting a 32-bit 1 by 32 is undefined; the widest field taken here has 16 bits.
uint32_t Field(uint32_t aWord, uint32_t aShift, uint32_t aBits) {
  return (aWord >> aShift) & ((1u << aBits) - 1);
}

// Samples per pixel: a pixel of several samples (RGN images) spans that many in the device's window.
uint32_t SamplesPerPixel(uint32_t aImageSize, uint32_t aSizeX, uint32_t aSizeY, uint16_t aBits) {
  // An undefined size arrives as 0 and would otherwise be a divisor.
  if (aSizeX == 0 || aSizeY == 0) return 1;
  // Bytes per pixel divided by the bytes one sample fills. An RGN image of 640 x 480 at 8 bits
  // with one tap has 921600 bytes, so 3 / 1 = 3; at 10 bits it is 6 / 2 = 3. A 24-bit pixel is
  // stored in 4 bytes and gives 4 / 3 = 1.
  return aImageSize / aSizeY / aSizeX / ((aBits + 7u) / 8u);
}

// Samples per pixel of an RGN image of that depth and tap count; 1 for every other image.
uint32_t RGNSamples(const QvGrabber& g, uint16_t aBits, uint32_t aTaps) {
  // The same cases in which ComputeImageSize counts extra bytes for RGN. Its 6 or 8 bytes at 10
  // bits are 3 or 4 samples of two bytes each.
  if (!g.IsRGNEnabled() || (aBits != 8 && aBits != 10)) return 1;
  return aTaps <= 1 ? 3 : 4;
}

QvResult Check(QvGrabber& aGrabber) {
  if (!aGrabber.IsConnected()) {
    return aGrabber.SetErrorInfo("Grabber is not connected", QV_RESULT_NOT_CONNECTED, __FILE__, __LINE__, 0);
  }
  return QV_RESULT_OK;
}

// Packs the image parameters into the IMAGE_FORMAT register. Counts are stored less one, so a
// decimation of 1 or a single tap is a zero field, and ReadGrabberSettings adds the one back. Any
// shift or width changed here must be changed there too.
uint32_t BuildImageFormat(const QvGrabber& g) {
  uint32_t lWord = (g.GetDecimationY() - 1u) & 0xF;
  lWord |= ((g.GetDecimationBlockY() - 1u) & 0x3) << 6;
  lWord |= ((g.GetDecimationX() - 1u) & 0xF) << 8;
  lWord |= ((g.GetDecimationBlockX() - 1u) & 0x3) << 14;
  lWord |= ((g.GetTapQuantity() - 1u) & 0x7) << 16;
  // Throws for a depth without a width code. With a fixed IMAGE_SIZE this is the first check of
  // the depth, because ComputeImageSize then returns before looking at it.
  lWord |= uint32_t(GetPixelWidthCode(g.GetPixelDepth()) & 0xF) << 20;
  lWord |= uint32_t(g.GetParameterBool(gp::LINE_SCAN)) << 24;
  lWord |= uint32_t(g.IsNormalized()) << 25;
  lWord |= uint32_t(g.IsInterlaced()) << 26;
  lWord |= uint32_t(g.IsPacked()) << 27;
  lWord |= (g.GetInterlacedFieldMode() & 0x3u) << 28;
  if (g.HasParameter(uint32_t(gp::IMAGE_SEQUENCE_IN_DATA)))
    lWord |= uint32_t(g.GetParameterBool(gp::IMAGE_SEQUENCE_IN_DATA)) << 31;
  return lWord;
}

// Options whose parameter the grabber lacks leave their bits at 0. The pixel shift is stored
// halved in two bits: 4 is written as 2 and read back as 4, while an odd 3 is written as 1 and
// comes back as 2.
uint32_t BuildPixelOptions(const QvGrabber& g) {
  uint32_t lWord = 0;
  if (g.HasParameter(uint32_t(gp::PIXEL_SHIFTING)))
    lWord |= (g.GetParameterInt(gp::PIXEL_SHIFTING) / 2) & 0x3;
  if (g.HasParameter(uint32_t(gp::PIXEL_INVERSION)))
    lWord |= uint32_t(g.GetParameterBool(gp::PIXEL_INVERSION)) << 4;
  if (g.HasParameter(uint32_t(gp::PORT_MAPPING))) lWord |= (g.GetParameterInt(gp::PORT_MAPPING) & 0x7) << 5;
  return lWord;
}

// The parameters the grab-control register of channel c gives.
void SetChannelFromGrabControl(QvGrabber& g, uint32_t c, uint32_t aWord, bool aOldPipes) {
  // The reverse of BuildGrabControlWord for the parameters that word carries; its flush,
  // recording, continuous and image-count bits belong to a single command and are not taken over.
  g.SetParameter(uint32_t(gp::FRAME_SKIP + c), Field(aWord, 16, 12));
  if (g.HasParameter(uint32_t(gp::GPIO_TRIGGER + c)))
    g.SetParameter(uint32_t(gp::GPIO_TRIGGER + c), Field(aWord, 28, 1) != 0);
  if (g.HasParameter(uint32_t(gp::AUTOMATIC_INTERNAL_RETRIGGER + c)))
    g.SetParameter(uint32_t(gp::AUTOMATIC_INTERNAL_RETRIGGER + c), Field(aWord, 14, 1) != 0);
  // Firmware before 4.0 keeps no pipe count in the register.
  g.SetParameter(uint32_t(gp::PIPE_COUNT + c), aOldPipes ? 2u : Field(aWord, 29, 2));
}

// The tap layout the device holds, as the grabber's tap parameters.
void SetTapParameters(QvGrabber& g, const TapRegisters& t, uint16_t aConfigWidth, uint16_t aConfigHeight) {
  // Taps per row and per column are stored less one in three bits each, so both range from 1 to 8
  // and neither product below can be forced to zero by them.
  const uint32_t R = Field(t.mLinePitch, 29, 3) + 1, C = Field(t.mLinePitch, 26, 3) + 1;
  g.SetParameter(uint32_t(gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION), Field(t.mControl, 28, 1) != 0);
  // This bit is inverted: a set bit 26 means the taps are not segmented.
  g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_SEGMENTED), Field(t.mControl, 26, 1) == 0);
  g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_TIME_MULTIPLEXED), Field(t.mControl, 30, 2) != 0);
  g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_TAPS_PER_ROW), R);
  g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_TAPS_PER_COLUMN), C);
  // The flag in the configuration word, not the count, tells whether the sensor dimension was
  // given, so the words are passed in unmasked beside the counts in t.
  const bool lWidth = (aConfigWidth & gc::SENSOR_DEFINED) != 0;
  const bool lHeight = (aConfigHeight & gc::SENSOR_DEFINED) != 0;
  // The device holds the width of one tap: 512 with two taps per row gives a sensor width of 1024.
  // An undefined dimension becomes -1, which TapConfigWord turns back into a word without the
  // flag.
  g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_SENSOR_WIDTH), lWidth ? int32_t(t.mWidth * R) : -1);
  g.SetParameter(uint32_t(gp::TAP_RECONSTRUCTION_SENSOR_HEIGHT), lHeight ? int32_t(t.mHeight * C) : -1);
  for (uint32_t i = 0; i < 4; ++i) {
    // Each tap has one direction bit in either group: bits 8 to 11 for right to left, bits 16 to
    // 19 for bottom to top.
    g.SetParameter(uint32_t(gp::TAP_RIGHT_TO_LEFT + i), Field(t.mControl, 8 + i, 1) != 0);
    g.SetParameter(uint32_t(gp::TAP_BOTTOM_TO_TOP + i), Field(t.mControl, 16 + i, 1) != 0);
  }
}

}  // namespace

// Returns -1, 0 or 1 as the first version is older, equal or newer. The minor number counts as a
// whole number, so 2.10 (2010) is newer than 2.9 (2009), and being at most 255 it cannot carry
// into the major.
int CompareFirmwareVersion(uint8_t aMajor0, uint8_t aMinor0, uint8_t aMajor1, uint8_t aMinor1) {
  // major + minor / 1000, compared exactly in thousandths.
  const uint32_t lLeft = aMajor0 * 1000u + aMinor0;
  const uint32_t lRight = aMajor1 * 1000u + aMinor1;
  return lLeft < lRight ? -1 : (lLeft > lRight ? 1 : 0);
}

// The code is the depth's index in kWidthBits: 8 gives 0 and 16 gives 4. A depth not in the table
// throws, so a returned code can index the table without a further check.
uint16_t GetPixelWidthCode(uint16_t aPixelDepth) {
  for (uint16_t lCode = 0; lCode < kWidthBits.size(); ++lCode) {
    if (kWidthBits[lCode] == aPixelDepth) return lCode;
  }
  QV_THROW("Invalid pixel width", QV_RESULT_INVALID_ARGUMENT);
}

// Puts the channel number above the low 16 address bits: IMAGE_FORMAT (0x18) of channel 2 is
// 0x20018. Channel 0 leaves the address as it is unless the single-mode id is merged in below.
uint32_t GetChannelRegisterAddress(uint32_t aAddress, const QvGrabber& aGrabber, uint32_t aChannel) {
  uint32_t lAddress = aAddress | (aChannel << gr::CHANNEL_SHIFT);
  if (aGrabber.HasParameter(uint32_t(gp::SUPPORTS_SEPARATE_CHANNEL_WINDOWING)) &&
      aGrabber.GetParameterBool(gp::SUPPORTS_SEPARATE_CHANNEL_WINDOWING)) {
    lAddress |= aGrabber.GetParameterInt(gp::SINGLE_MODE_CHANNEL_ID) << gr::CHANNEL_SHIFT;
  }
  return lAddress;
}

// Gives the bytes of one image, for the IMAGE_SIZE register and for the receive size of a grab
// into an image buffer. It throws when the size must be computed for a depth it does not know, so
// callers need to be ready for an exception.
uint32_t ComputeImageSize(const QvGrabber& g) {
  const uint32_t lFixed = g.GetParameterInt(gp::IMAGE_SIZE);
  // All ones asks for the size to be computed; any other value is returned as it stands, without a
  // look at dimensions or depth.
  if (lFixed != 0xFFFFFFFF) return lFixed;
  // A decimation of 0 counts as 1, which keeps the divisions below defined.
  const uint32_t lDecimationX = g.GetDecimationX() == 0 ? 1 : g.GetDecimationX();
  const uint32_t lDecimationY = g.GetDecimationY() == 0 ? 1 : g.GetDecimationY();
  // Both dimensions round up, so a partial last step still yields a pixel: 641 columns at a
  // decimation of 2 give 321.
  const uint32_t lPixels =
      ((g.GetSizeX() + lDecimationX - 1) / lDecimationX) * ((g.GetSizeY() + lDecimationY - 1) / lDecimationY);
  const bool lRGN = g.IsRGNEnabled();
  const bool lOneTap = g.GetTapQuantity() <= 1;
  uint32_t lBytes = 0;
  switch (g.GetPixelDepth()) {
    case 8:
      lBytes = lRGN ? (lOneTap ? 3 : 4) : 1;
      break;
    case 10:
      lBytes = lRGN ? (lOneTap ? 6 : 8) : 2;
      break;
    case 12:
    case 14:
    case 16:
      lBytes = 2;
      break;
    // These depths fill a whole 32-bit word per pixel, 20 and 24 bits included.
    case 20:
    case 24:
    case 30:
    case 32:
      lBytes = 4;
      break;
    default:
      QV_THROW("Unexpected pixel width", QV_RESULT_INVALID_ARGUMENT);
  }
  return lPixels * lBytes;
}

// Sends the grabber's parameters to the device as one batch of registers for channel 0, preceded
// by the two tap configuration words when reconstruction is on, and then lets the extensions save
// theirs. Failures are recorded on the grabber and returned, but an unsupported depth throws.
// Nothing already sent is undone when a later step fails.
QvResult WriteGrabberSettings(QvGrabber& g) {
  QV_ASSERT(g.IsConnected());
  if (Check(g) != QV_RESULT_OK) return QV_RESULT_NOT_CONNECTED;
  if (!IsMaster(g)) {
    return g.SetErrorInfo("Can not update grabber in multicast slave mode!", QV_RESULT_STATE_ERROR, __FILE__,
                          __LINE__, 0);
  }
  // The size first: a depth without a size fails before anything is built or sent.
  const uint32_t lImageSize = ComputeImageSize(g);
  const uint32_t lFormat = BuildImageFormat(g);
  // An undefined size is written as 0, which ReadGrabberSettings takes as undefined again.
  uint32_t lSizeX = g.IsUndefinedSizeX() ? 0 : (g.GetSizeX() & 0xFFFF);
  uint32_t lOffsetX = g.GetOffsetX() & 0xFFFF;
  const uint32_t lSizeY = g.IsUndefinedSizeY() ? 0 : (g.GetSizeY() & 0xFFFF);
  // The index is within the table, because BuildImageFormat has thrown already if the depth had no
  // code.
  const uint32_t lQ = SamplesPerPixel(lImageSize, lSizeX, lSizeY, kWidthBits[Field(lFormat, 20, 4)]);
  // The device's window counts samples, so size and offset grow together: 640 pixels of 3 samples
  // become 1920, and an offset of 10 becomes 30. The mask keeps a large product from spilling into
  // the other half of the register.
  if (lQ > 1) {
    lSizeX = (lSizeX * lQ) & 0xFFFF;
    lOffsetX = (lOffsetX * lQ) & 0xFFFF;
  }
  const uint32_t lWaterLevel =
      g.HasParameter(uint32_t(gp::WATER_LEVEL)) ? (g.GetParameterInt(gp::WATER_LEVEL) & 0x3) : 1;
  // The twelve tap entries start at zero, and lCount keeps them from being sent unless the tap
  // branch fills them.
  std::array<uint32_t, kTapSettingsCount> lValues = {
      lImageSize,  lSizeX | (lOffsetX << 16), lSizeY | ((g.GetOffsetY() & 0xFFFF) << 16), lFormat,
      lWaterLevel, BuildPixelOptions(g)};
  uint32_t lCount = kSettingsCount;
  if (HasTapRegisters(g) && g.GetParameterBool(gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION)) {
    TapRegisters t;
    // Entry 0 carries the plain window into ComputeTapReconstruction, and what it holds afterwards
    // replaces the plain window in lValues. Without the copy back, the device would get the window
    // of the whole image beside a tap layout.
    t.mWindowingX[0] = lValues[1];
    t.mWindowingY[0] = lValues[2];
    if (ComputeTapReconstruction(g, t.mControl, t.mLinePitch, t.mWindowingX, t.mWindowingY, t.mOffset,
                                 t.mWidth, t.mHeight) != QV_RESULT_OK)
      return g.GetErrorInfo(nullptr);
    const uint16_t lWidth = TapConfigWord(g, gp::TAP_RECONSTRUCTION_SENSOR_WIDTH, t.mWidth);
    const uint16_t lHeight = TapConfigWord(g, gp::TAP_RECONSTRUCTION_SENSOR_HEIGHT, t.mHeight);
    // The configuration words go out before the registers, so a failure here leaves the image
    // registers as they were.
    if (g.GetDevice().WriteConfigs(gc::TAP_WIDTH, &lWidth, 1, 0) != QV_RESULT_OK ||
        g.GetDevice().WriteConfigs(gc::TAP_HEIGHT_WRITE, &lHeight, 1, 0) != QV_RESULT_OK)
      return g.SetErrorInfo(g.GetDevice());
    lValues[1] = t.mWindowingX[0];
    lValues[2] = t.mWindowingY[0];
    lValues[kTapControl] = t.mControl;
    for (uint32_t i = 1; i < 4; ++i) {
      lValues[kTapWindows + 2 * (i - 1)] = t.mWindowingX[i];
      lValues[kTapWindows + 2 * (i - 1) + 1] = t.mWindowingY[i];
    }
    for (uint32_t i = 0; i < 4; ++i) lValues[kTapOffsets + i] = t.mOffset[i];
    lValues[kLinePitch] = t.mLinePitch;
    lCount = kTapSettingsCount;
  }
  std::array<uint32_t, kTapSettingsCount> lAddresses;
  // Addresses are made for all 18 registers whatever the count; the write below uses only the
  // first lCount.
  for (size_t i = 0; i < lAddresses.size(); ++i)
    lAddresses[i] = GetChannelRegisterAddress(kSettingsRegisters[i], g, 0);
  if (g.GetDevice().WriteRegisters(lAddresses.data(), lValues.data(), uint16_t(lCount), 0) != QV_RESULT_OK)
    return g.SetErrorInfo(g.GetDevice());
  // The extensions save after the grabber's own registers are written, and the master role is
  // asked for again before each one.
  for (uint32_t i = 0; i < g.GetExtensionCount() && IsMaster(g); ++i) {
    QvGrabberExtension* lExtension = g.GetExtensionByIndex(i);
    if (lExtension->SaveToGrabber() != QV_RESULT_OK) return g.SetErrorInfo(*lExtension);
  }
  return QV_RESULT_OK;
}

// The reverse of WriteGrabberSettings: reads the registers, decodes them into the grabber's
// parameters, then has the extensions load theirs. A failed read or an invalid pixel width leaves
// before the first SetParameter, so the parameters are not left half replaced by it.
QvResult ReadGrabberSettings(QvGrabber& g) {
  QV_ASSERT(g.IsConnected());
  if (Check(g) != QV_RESULT_OK) return QV_RESULT_NOT_CONNECTED;
  std::array<uint32_t, kTapSettingsCount> lAddresses;
  // Zeroed so that the tap entries, which are not read without tap registers, decode as
  // reconstruction switched off.
  std::array<uint32_t, kTapSettingsCount> lValues{};
  for (size_t i = 0; i < lAddresses.size(); ++i)
    lAddresses[i] = GetChannelRegisterAddress(kSettingsRegisters[i], g, 0);
  const bool lTapRegisters = HasTapRegisters(g);
  // All 18 are read even if reconstruction is off in the parameters, since the device's own enable
  // bit is in one of the tap registers.
  const uint32_t lCount = lTapRegisters ? kTapSettingsCount : kSettingsCount;
  if (g.GetDevice().ReadRegisters(lAddresses.data(), lValues.data(), uint16_t(lCount), 0) != QV_RESULT_OK)
    return g.SetErrorInfo(g.GetDevice());
  // The count must not exceed CHANNEL_MAX, the length of the two arrays filled below. Unlike the
  // image settings, which are read for channel 0 alone, grab control is read for each channel.
  const uint32_t lChannels = g.GetParameterInt(gp::CHANNEL_COUNT);
  std::array<uint32_t, gp::CHANNEL_MAX> lControlAddresses{};
  std::array<uint32_t, gp::CHANNEL_MAX> lControls{};
  for (uint32_t c = 0; c < lChannels; ++c)
    lControlAddresses[c] = GetChannelRegisterAddress(gr::GRAB_CONTROL, g, c);
  if (g.GetDevice().ReadRegisters(lControlAddresses.data(), lControls.data(), uint16_t(lChannels), 0) !=
      QV_RESULT_OK)
    return g.SetErrorInfo(g.GetDevice());

  // Everything read is decoded and checked before any parameter changes.
  uint32_t lWindowX = lValues[1], lWindowY = lValues[2];
  const uint32_t lFormat = lValues[3], lWaterLevel = lValues[4], lOptions = lValues[5];
  const uint32_t lCode = Field(lFormat, 20, 4);
  // The field has four bits but the table nine entries, so codes 9 to 15 must be stopped before
  // they are used as an index.
  if (lCode >= kWidthBits.size()) QV_THROW("Invalid pixel width", QV_RESULT_INVALID_ARGUMENT);
  const uint16_t lBits = kWidthBits[lCode];
  TapRegisters t;
  t.mControl = lValues[kTapControl];
  t.mLinePitch = lValues[kLinePitch];
  const bool lTaps = lTapRegisters && (t.mControl & gr::TAP_CONTROL_ENABLED) != 0;
  uint16_t lConfigWidth = 0, lConfigHeight = 0;
  if (lTaps) {
    if (g.GetDevice().ReadConfigs(gc::TAP_WIDTH, &lConfigWidth, 1, 0) != QV_RESULT_OK ||
        g.GetDevice().ReadConfigs(gc::TAP_HEIGHT_READ, &lConfigHeight, 1, 0) != QV_RESULT_OK)
      return g.SetErrorInfo(g.GetDevice());
    // Only the counts go into t; the full words stay in lConfigWidth and lConfigHeight, whose top
    // bit SetTapParameters still needs.
    t.mWidth = lConfigWidth & 0x7FFF;
    t.mHeight = lConfigHeight & 0x7FFF;
    t.mWindowingX[0] = lWindowX;
    t.mWindowingY[0] = lWindowY;
    for (uint32_t i = 1; i < 4; ++i) {
      t.mWindowingX[i] = lValues[kTapWindows + 2 * (i - 1)];
      t.mWindowingY[i] = lValues[kTapWindows + 2 * (i - 1) + 1];
    }
    // Turns the tap windows back into the window of the whole image in entry 0. The tap count is
    // taken from the register just read, because the TAP_QUANTITY parameter still has its old
    // value here.
    if (ComputeWindowFromTapReconstruction(g, t.mControl, t.mLinePitch, t.mWindowingX, t.mWindowingY,
                                           uint16_t(Field(lFormat, 16, 3) + 1), t.mWidth,
                                           t.mHeight) != QV_RESULT_OK)
      return g.GetErrorInfo(nullptr);
    lWindowX = t.mWindowingX[0];
    lWindowY = t.mWindowingY[0];
  }
  uint32_t lSizeX = Field(lWindowX, 0, 16);
  uint32_t lOffsetX = Field(lWindowX, 16, 16);
  const uint32_t lSizeY = Field(lWindowY, 0, 16);
  // The image size cannot tell how many samples a pixel had (they cancel out of it): a pixel of an RGN
  // image spans as many samples as it has bytes per sample unit, as ComputeImageSize counts them.
  const uint32_t lQ =
      (!lTaps && lSizeX != 0 && lSizeY != 0) ? RGNSamples(g, lBits, Field(lFormat, 16, 3) + 1) : 1;
  // Undoes the widening done on writing: 1920 samples of 3 per pixel are 640 pixels again. Depth
  // and tap count come from the registers, but whether the image is RGN comes from the grabber.
  if (lQ > 1) {
    lSizeX /= lQ;
    lOffsetX /= lQ;
  }
  const uint8_t lMajor = uint8_t(g.GetDevice().GetParameterInt(gd::VERSION_MAJOR));
  const uint8_t lMinor = uint8_t(g.GetDevice().GetParameterInt(gd::VERSION_MINOR));
  // Firmware 3.x, for example 3.9 as 3009 against 4000, counts as old, and each channel's pipe
  // count is then set to 2.
  const bool lOldPipes = CompareFirmwareVersion(lMajor, lMinor, 4, 0) < 0;

  // Normal sets whose results are not examined: a value a parameter refuses leaves it as it was.
  if (lTaps) SetTapParameters(g, t, lConfigWidth, lConfigHeight);
  g.SetParameter(uint32_t(gp::DECIMATION_X), Field(lFormat, 8, 4) + 1);
  g.SetParameter(uint32_t(gp::DECIMATION_Y), Field(lFormat, 0, 4) + 1);
  g.SetParameter(uint32_t(gp::DECIMATION_BLOCK_X), Field(lFormat, 14, 2) + 1);
  g.SetParameter(uint32_t(gp::DECIMATION_BLOCK_Y), Field(lFormat, 6, 2) + 1);
  g.SetParameter(uint32_t(gp::LINE_SCAN), Field(lFormat, 24, 1) != 0);
  if (g.HasParameter(uint32_t(gp::IMAGE_SEQUENCE_IN_DATA)))
    g.SetParameter(uint32_t(gp::IMAGE_SEQUENCE_IN_DATA), Field(lFormat, 31, 1) != 0);
  g.SetParameter(uint32_t(gp::OFFSET_X), lOffsetX);
  g.SetParameter(uint32_t(gp::OFFSET_Y), Field(lWindowY, 16, 16));
  g.SetParameter(uint32_t(gp::PIXEL_DEPTH), uint32_t(lBits));
  // A size of 0 only sets the undefined flag; the size parameter keeps its former value.
  g.SetParameter(uint32_t(gp::UNDEFINED_SIZE_X), lSizeX == 0);
  if (lSizeX != 0) g.SetParameter(uint32_t(gp::SIZE_X), lSizeX);
  g.SetParameter(uint32_t(gp::UNDEFINED_SIZE_Y), lSizeY == 0);
  if (lSizeY != 0) g.SetParameter(uint32_t(gp::SIZE_Y), lSizeY);
  g.SetParameter(uint32_t(gp::TAP_QUANTITY), Field(lFormat, 16, 3) + 1);
  g.SetParameter(uint32_t(gp::NORMALIZED), Field(lFormat, 25, 1) != 0);
  g.SetParameter(uint32_t(gp::INTERLACED), Field(lFormat, 26, 1) != 0);
  g.SetParameter(uint32_t(gp::INTERLACED_FIELD_MODE), Field(lFormat, 28, 2));
  g.SetParameter(uint32_t(gp::PACKED), Field(lFormat, 27, 1) != 0);
  if (g.HasParameter(uint32_t(gp::WATER_LEVEL)))
    g.SetParameter(uint32_t(gp::WATER_LEVEL), Field(lWaterLevel, 0, 2));
  if (g.HasParameter(uint32_t(gp::PIXEL_SHIFTING)))
    g.SetParameter(uint32_t(gp::PIXEL_SHIFTING), Field(lOptions, 0, 2) * 2);
  if (g.HasParameter(uint32_t(gp::PIXEL_INVERSION)))
    g.SetParameter(uint32_t(gp::PIXEL_INVERSION), Field(lOptions, 4, 1) != 0);
  if (g.HasParameter(uint32_t(gp::PORT_MAPPING)))
    g.SetParameter(uint32_t(gp::PORT_MAPPING), Field(lOptions, 5, 3));
  for (uint32_t c = 0; c < lChannels; ++c) SetChannelFromGrabControl(g, c, lControls[c], lOldPipes);

  // The extensions load last, when the grabber's own parameters are already set. If one fails,
  // those parameters keep their new values and the remaining extensions are not loaded.
  for (uint32_t i = 0; i < g.GetExtensionCount() && IsMaster(g); ++i) {
    QvGrabberExtension* lExtension = g.GetExtensionByIndex(i);
    if (lExtension->LoadFromGrabber() != QV_RESULT_OK) return g.SetErrorInfo(*lExtension);
  }
  return QV_RESULT_OK;
}
