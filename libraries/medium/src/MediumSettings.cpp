// The transfer of the image settings between the medium grabber and its two inner grabbers: merged
// after the devices' settings were read, split before they are written. Per-channel settings are those
// of channel 0.
#include <algorithm>
#include <initializer_list>

#include <qvp/assert.h>

#include "DeviceParameterIDs.h"
#include "GrabberParameterIDs.h"
#include "QvDevice.h"
#include "QvGrabberMedium.h"
#include "QvMediumInternal.h"

namespace {

// The grabber parameters that the transfer moves, by name.
using namespace grabber_parameter;
// The sensor sizes' unset value.
constexpr int64_t UNSET = -1;
// "Image Size" that the grabber computes from the window: it stays so in both directions.
constexpr int64_t COMPUTED_IMAGE_SIZE = 0xFFFFFFFF;

// The read's result is dropped, so a failed read is not reported here. The value starts at 0 for a
// read that leaves it alone.
int64_t Get(const QvParameterRepository& aRepository, uint32_t aID) {
  int64_t lValue = 0;
  aRepository.GetParameter(aID, lValue);
  return lValue;
}

// One unset half makes the whole unset. Without this test a sum of -1 and 1024 would give 1023,
// which looks like a real size.
int64_t Unset(int64_t a, int64_t b, int64_t aOtherwise) {
  return a == UNSET || b == UNSET ? UNSET : aOtherwise;
}

// Writes that end the transfer at the first failure (Set) and writes whose result does not count
// (Try). The failure's record is kept aside, as later reads of missing parameters record their own,
// and goes to the medium grabber at the end.
class Writes {
 public:
  explicit Writes(QvGrabberMedium& aMedium) : mMedium(aMedium) {}
  // After the first failure later writes are skipped, but their values are still read by the
  // caller. The record is copied at once, before another call on the same target can replace it.
  void Set(QvParameterRepository& aTarget, uint32_t aID, int64_t aValue) {
    if (mResult != QV_RESULT_OK) return;
    if (aTarget.SetParameter(aID, aValue) == QV_RESULT_OK) return;
    aTarget.GetErrorInfo(&mError);
    // A refused write whose record still says OK must count as a failure too, or the next writes
    // would go on and Finish would report success.
    mResult = mError.mResult != QV_RESULT_OK ? mError.mResult : QV_RESULT_INVALID_ARGUMENT;
  }
  // Its own failure is ignored, but it writes nothing once a Set has failed.
  void Try(QvParameterRepository& aTarget, uint32_t aID, int64_t aValue) {
    if (mResult == QV_RESULT_OK) aTarget.SetParameter(aID, aValue);
  }
  // Belongs after the last write: it hands the kept record to the medium grabber, which takes
  // nothing when all Set calls succeeded.
  QvResult Finish() {
    if (mResult != QV_RESULT_OK) mMedium.SetErrorInfo(mError);
    return mResult;
  }

 private:
  QvGrabberMedium& mMedium;
  QvResult mResult = QV_RESULT_OK;
  QvErrorInfo mError;
};

}  // namespace

// Works on the parameters the inner grabbers hold, so LoadConfig loads both of them first. A
// common merge runs for all modes, then the switch on the mode overwrites the values that depend
// on how the image is divided; that order must stay.
QvResult QvMediumInternal::Merge() {
  QvGrabberMedium& M = mGrabber;
  QvGrabber& g0 = *mGrabbers[0];
  QvGrabber& g1 = *mGrabbers[1];
  Writes w(M);
  auto First = [&](uint32_t aID) { w.Set(M, aID, Get(g0, aID)); };
  auto Either = [&](uint32_t aID) { w.Set(M, aID, Get(g0, aID) != 0 || Get(g1, aID) != 0); };
  auto Larger = [&](uint32_t aID) { w.Set(M, aID, std::max(Get(g0, aID), Get(g1, aID))); };
  // Reads without writing, so that each use can set its own upper limit.
  auto Sum = [&](uint32_t aID) { return Get(g0, aID) + Get(g1, aID); };

  First(OFFSET_X);
  First(OFFSET_Y);
  Either(UNDEFINED_SIZE_X);
  Either(UNDEFINED_SIZE_Y);
  // Widths and heights are both added here, although a mode divides just one of them. The switch
  // below puts the other back to the larger half: in half-line mode two devices of 1024 x 1080
  // give 2048 x 2160 here and 2048 x 1080 in the end.
  if (!M.IsUndefinedSizeX()) w.Set(M, SIZE_X, std::min<int64_t>(Sum(SIZE_X), QvGrabber::SIZE_X_MAX));
  if (!M.IsUndefinedSizeY()) w.Set(M, SIZE_Y, std::min<int64_t>(Sum(SIZE_Y), QvGrabber::SIZE_Y_MAX));
  // Runs over consecutive IDs: a parameter numbered between these two is merged as the larger
  // value without being named here, and Split copies the same range.
  for (uint32_t lID = DECIMATION_X; lID <= PIXEL_DEPTH; ++lID) Larger(lID);
  // Has to come before the tap directions below, which read the sum back to choose their layout.
  w.Set(M, TAP_QUANTITY, Sum(TAP_QUANTITY));
  for (uint32_t lID : {RGN_ENABLED, INTERLACED, NORMALIZED, PACKED}) Either(lID);
  Larger(INTERLACED_FIELD_MODE);
  // The medium grabber's own device is device 0, so the joint value is kept there.
  w.Set(M.GetDevice(0), device_parameter::DATA_GENERATOR,
        Get(M.GetDevice(0), device_parameter::DATA_GENERATOR) != 0 ||
            Get(M.GetDevice(1), device_parameter::DATA_GENERATOR) != 0);
  Either(LINE_SCAN);
  if (M.HasParameter(GPIO_TRIGGER)) First(GPIO_TRIGGER);
  Larger(FRAME_SKIP);
  const bool lComputed =
      Get(g0, IMAGE_SIZE) == COMPUTED_IMAGE_SIZE || Get(g1, IMAGE_SIZE) == COMPUTED_IMAGE_SIZE;
  // The limit is one below the computed mark, so that a real sum cannot be read as that mark:
  // 0x80000000 twice adds up to 0x100000000 and is stored as 0xFFFFFFFE.
  w.Set(M, IMAGE_SIZE, lComputed ? COMPUTED_IMAGE_SIZE : std::min(Sum(IMAGE_SIZE), COMPUTED_IMAGE_SIZE - 1));
  if (M.HasParameter(AUTOMATIC_INTERNAL_RETRIGGER)) Either(AUTOMATIC_INTERNAL_RETRIGGER);
  Larger(PIPE_COUNT);
  if (M.HasParameter(WATER_LEVEL)) Larger(WATER_LEVEL);
  Larger(MAXIMUM_PENDING_REQUESTS);
  if (M.HasParameter(PIXEL_SHIFTING)) Larger(PIXEL_SHIFTING);
  if (M.HasParameter(PIXEL_INVERSION)) Either(PIXEL_INVERSION);
  if (M.HasParameter(PORT_MAPPING) && g0.HasParameter(PORT_MAPPING))
    w.Try(M, PORT_MAPPING, Get(g0, PORT_MAPPING));
  if (M.HasParameter(QvGrabberMedium::SECOND_GRABBER_PORT_MAPPING) && g1.HasParameter(PORT_MAPPING))
    w.Try(M, QvGrabberMedium::SECOND_GRABBER_PORT_MAPPING, Get(g1, PORT_MAPPING));
  for (uint32_t lID : {BAD_IMAGE_PASSTHROUGH, IGNORE_MISSING_PACKETS})
    w.Try(M, lID, Get(g0, lID) != 0 || Get(g1, lID) != 0);
  const bool lTaps = M.HasParameter(ENABLE_HARDWARE_TAP_RECONSTRUCTION);
  if (lTaps) {
    QV_ASSERT(mGrabbers[0]->HasParameter(ENABLE_HARDWARE_TAP_RECONSTRUCTION) &&
              mGrabbers[1]->HasParameter(ENABLE_HARDWARE_TAP_RECONSTRUCTION));
    for (uint32_t lID : {ENABLE_HARDWARE_TAP_RECONSTRUCTION, TAP_RECONSTRUCTION_SEGMENTED,
                         TAP_RECONSTRUCTION_TIME_MULTIPLEXED})
      w.Try(M, lID, Get(g0, lID) != 0 || Get(g1, lID) != 0);
    for (uint32_t lBase : {TAP_RIGHT_TO_LEFT, TAP_BOTTOM_TO_TOP}) {
      // The directions of the taps have consecutive IDs from lBase. With two taps in all each
      // device has one, so the second device's first tap becomes tap 2; otherwise each device
      // gives two, and the second device's become taps 3 and 4.
      if (Get(M, TAP_QUANTITY) == 2) {
        w.Try(M, lBase, Get(g0, lBase));
        w.Try(M, lBase + 1, Get(g1, lBase));
      } else {
        w.Try(M, lBase, Get(g0, lBase));
        w.Try(M, lBase + 1, Get(g0, lBase + 1));
        w.Try(M, lBase + 2, Get(g1, lBase));
        w.Try(M, lBase + 3, Get(g1, lBase + 1));
      }
    }
  }

  const int64_t lRow0 = Get(g0, TAP_RECONSTRUCTION_TAPS_PER_ROW),
                lRow1 = Get(g1, TAP_RECONSTRUCTION_TAPS_PER_ROW);
  const int64_t lCol0 = Get(g0, TAP_RECONSTRUCTION_TAPS_PER_COLUMN),
                lCol1 = Get(g1, TAP_RECONSTRUCTION_TAPS_PER_COLUMN);
  const int64_t lW0 = Get(g0, TAP_RECONSTRUCTION_SENSOR_WIDTH),
                lW1 = Get(g1, TAP_RECONSTRUCTION_SENSOR_WIDTH);
  const int64_t lH0 = Get(g0, TAP_RECONSTRUCTION_SENSOR_HEIGHT),
                lH1 = Get(g1, TAP_RECONSTRUCTION_SENSOR_HEIGHT);
  switch (Get(M, QvGrabberMedium::MEDIUM_MODE)) {
    case QvGrabberMedium::HALF_FRAME:
      // "Size Y" stays the sum of the common merge: the split gave each device half of it.
      Larger(SIZE_X);
      Larger(OFFSET_X);
      First(OFFSET_Y);
      if (lTaps) {
        // The halves lie one above the other, so taps per column and sensor heights add up while
        // the row values stay those of one device: two devices of 1 x 1 taps give 1 per row and 2
        // per column.
        w.Try(M, TAP_RECONSTRUCTION_TAPS_PER_ROW, std::min(lRow0, lRow1));
        w.Try(M, TAP_RECONSTRUCTION_TAPS_PER_COLUMN, lCol0 + lCol1);
        w.Try(M, TAP_RECONSTRUCTION_SENSOR_WIDTH, Unset(lW0, lW1, std::min(lW0, lW1)));
        w.Try(M, TAP_RECONSTRUCTION_SENSOR_HEIGHT, Unset(lH0, lH1, lH0 + lH1));
      }
      break;
    case QvGrabberMedium::HALF_LINE:
      w.Set(M, SIZE_X, std::min<int64_t>(Sum(SIZE_X), QvGrabber::SIZE_X_MAX));
      First(OFFSET_X);
      // Replaces the summed height, as both devices see the same lines and each sends half of
      // every line.
      Larger(SIZE_Y);
      Larger(OFFSET_Y);
      if (lTaps) {
        w.Try(M, TAP_RECONSTRUCTION_TAPS_PER_ROW, lRow0 + lRow1);
        w.Try(M, TAP_RECONSTRUCTION_TAPS_PER_COLUMN, std::max(lCol0, lCol1));
        w.Try(M, TAP_RECONSTRUCTION_SENSOR_WIDTH, Unset(lW0, lW1, lW0 + lW1));
        w.Try(M, TAP_RECONSTRUCTION_SENSOR_HEIGHT, Unset(lH0, lH1, std::max(lH0, lH1)));
      }
      break;
    case QvGrabberMedium::INTERLACED:
      // The split gave each device half of "Offset Y": the sum gives it back.
      Larger(SIZE_X);
      Larger(OFFSET_X);
      w.Set(M, OFFSET_Y, std::min<int64_t>(Sum(OFFSET_Y), QvGrabber::OFFSET_Y_MAX));
      break;
    default:
      break;
  }
  return w.Finish();
}

// The reverse of Merge, run before the inner grabbers save their settings. Both first get the
// medium grabber's full values, then the switch replaces those that the mode divides.
QvResult QvMediumInternal::Split() {
  QvGrabberMedium& M = mGrabber;
  QvGrabber& g0 = *mGrabbers[0];
  QvGrabber& g1 = *mGrabbers[1];
  Writes w(M);
  auto Both = [&](uint32_t aID, int64_t aValue) {
    w.Set(g0, aID, aValue);
    w.Set(g1, aID, aValue);
  };
  auto TryBoth = [&](uint32_t aID, int64_t aValue) {
    w.Try(g0, aID, aValue);
    w.Try(g1, aID, aValue);
  };
  auto Same = [&](uint32_t aID) { Both(aID, Get(M, aID)); };

  for (uint32_t lID : {OFFSET_X, OFFSET_Y, UNDEFINED_SIZE_X, UNDEFINED_SIZE_Y}) Same(lID);
  if (!M.IsUndefinedSizeX()) Same(SIZE_X);
  if (!M.IsUndefinedSizeY()) Same(SIZE_Y);
  for (uint32_t lID = DECIMATION_X; lID <= PIXEL_DEPTH; ++lID) Same(lID);
  // Each device carries half of the taps.
  int64_t lTapQuantity = Get(M, TAP_QUANTITY);
  // An odd count cannot be shared equally: 3 becomes 4, two for each device. The medium grabber's
  // own value is raised as well, since the tap directions below are chosen by it.
  if (lTapQuantity % 2 != 0) {
    ++lTapQuantity;
    w.Try(M, TAP_QUANTITY, lTapQuantity);
  }
  Both(TAP_QUANTITY, lTapQuantity / 2);
  for (uint32_t lID : {RGN_ENABLED, INTERLACED, NORMALIZED, PACKED, INTERLACED_FIELD_MODE}) Same(lID);
  // Device 0 already holds the medium grabber's value, so it is copied to the other device alone.
  w.Set(M.GetDevice(1), device_parameter::DATA_GENERATOR,
        Get(M.GetDevice(0), device_parameter::DATA_GENERATOR));
  Same(LINE_SCAN);
  // The first device alone gets the trigger setting and the second gets 0, which is why Merge
  // takes it from the first.
  if (M.HasParameter(GPIO_TRIGGER)) {
    w.Set(g0, GPIO_TRIGGER, Get(M, GPIO_TRIGGER));
    w.Set(g1, GPIO_TRIGGER, 0);
  }
  Same(FRAME_SKIP);
  if (M.HasParameter(PIXEL_SHIFTING)) Same(PIXEL_SHIFTING);
  Same(MAXIMUM_PENDING_REQUESTS);
  if (M.HasParameter(PIXEL_INVERSION)) Same(PIXEL_INVERSION);
  if (M.HasParameter(AUTOMATIC_INTERNAL_RETRIGGER)) Same(AUTOMATIC_INTERNAL_RETRIGGER);
  Same(PIPE_COUNT);
  if (M.HasParameter(WATER_LEVEL)) Same(WATER_LEVEL);
  if (M.HasParameter(PORT_MAPPING) && g0.HasParameter(PORT_MAPPING))
    w.Try(g0, PORT_MAPPING, Get(M, PORT_MAPPING));
  if (M.HasParameter(QvGrabberMedium::SECOND_GRABBER_PORT_MAPPING) && g1.HasParameter(PORT_MAPPING))
    w.Try(g1, PORT_MAPPING, Get(M, QvGrabberMedium::SECOND_GRABBER_PORT_MAPPING));
  // The full size for now; the three modes below replace it with the half.
  Same(IMAGE_SIZE);
  TryBoth(BAD_IMAGE_PASSTHROUGH, Get(M, BAD_IMAGE_PASSTHROUGH));
  TryBoth(IGNORE_MISSING_PACKETS, Get(M, IGNORE_MISSING_PACKETS));
  const bool lTaps = M.HasParameter(ENABLE_HARDWARE_TAP_RECONSTRUCTION);
  if (lTaps) {
    QV_ASSERT(mGrabbers[0]->HasParameter(ENABLE_HARDWARE_TAP_RECONSTRUCTION) &&
              mGrabbers[1]->HasParameter(ENABLE_HARDWARE_TAP_RECONSTRUCTION));
    for (uint32_t lID : {ENABLE_HARDWARE_TAP_RECONSTRUCTION, TAP_RECONSTRUCTION_SEGMENTED,
                         TAP_RECONSTRUCTION_TIME_MULTIPLEXED})
      TryBoth(lID, Get(M, lID));
    // Mirrors the layout in Merge: taps 3 and 4 of the medium grabber are the second device's taps
    // 1 and 2. A change to one side needs the same change to the other.
    for (uint32_t lBase : {TAP_RIGHT_TO_LEFT, TAP_BOTTOM_TO_TOP}) {
      if (Get(M, TAP_QUANTITY) == 2) {
        w.Try(g0, lBase, Get(M, lBase));
        w.Try(g1, lBase, Get(M, lBase + 1));
      } else {
        w.Try(g0, lBase, Get(M, lBase));
        w.Try(g0, lBase + 1, Get(M, lBase + 1));
        w.Try(g1, lBase, Get(M, lBase + 2));
        w.Try(g1, lBase + 1, Get(M, lBase + 3));
      }
    }
  }

  const int64_t lImageSize = Get(M, IMAGE_SIZE);
  // The computed mark is passed on whole. Halved it would be 0x7FFFFFFF, an ordinary size, and the
  // inner grabbers would no longer compute theirs.
  const int64_t lHalfImageSize = lImageSize == COMPUTED_IMAGE_SIZE ? lImageSize : lImageSize / 2;
  const int64_t lRow = Get(M, TAP_RECONSTRUCTION_TAPS_PER_ROW),
                lColumn = Get(M, TAP_RECONSTRUCTION_TAPS_PER_COLUMN);
  const int64_t lWidth = Get(M, TAP_RECONSTRUCTION_SENSOR_WIDTH),
                lHeight = Get(M, TAP_RECONSTRUCTION_SENSOR_HEIGHT);
  switch (Get(M, QvGrabberMedium::MEDIUM_MODE)) {
    case QvGrabberMedium::HALF_FRAME:
      Both(SIZE_Y, Get(M, SIZE_Y) / 2);
      // The offset goes to the first device alone, and Merge reads it back from there; the second
      // device's part starts at 0.
      w.Set(g0, OFFSET_Y, Get(M, OFFSET_Y));
      w.Set(g1, OFFSET_Y, 0);
      Both(IMAGE_SIZE, lHalfImageSize);
      if (lTaps) {
        TryBoth(TAP_RECONSTRUCTION_TAPS_PER_ROW, lRow);
        TryBoth(TAP_RECONSTRUCTION_TAPS_PER_COLUMN, lColumn / 2);
        TryBoth(TAP_RECONSTRUCTION_SENSOR_WIDTH, lWidth);
        // Integer division would turn the unset -1 into 0, so it is passed on as it is. A height
        // of 1024 becomes 512 for each device.
        TryBoth(TAP_RECONSTRUCTION_SENSOR_HEIGHT, lHeight == UNSET ? UNSET : lHeight / 2);
      }
      break;
    case QvGrabberMedium::HALF_LINE:
      // Each device sends half of every line, 1024 of 2048 pixels, which Grab then lays side by
      // side by copying and skipping half a line in turn.
      Both(SIZE_X, Get(M, SIZE_X) / 2);
      w.Set(g0, OFFSET_X, Get(M, OFFSET_X));
      w.Set(g1, OFFSET_X, 0);
      Both(IMAGE_SIZE, lHalfImageSize);
      if (lTaps) {
        TryBoth(TAP_RECONSTRUCTION_TAPS_PER_ROW, lRow / 2);
        TryBoth(TAP_RECONSTRUCTION_TAPS_PER_COLUMN, lColumn);
        TryBoth(TAP_RECONSTRUCTION_SENSOR_WIDTH, lWidth == UNSET ? UNSET : lWidth / 2);
        TryBoth(TAP_RECONSTRUCTION_SENSOR_HEIGHT, lHeight);
      }
      break;
    case QvGrabberMedium::INTERLACED:
      // Here both devices get half of the offset, unlike the other modes: 10 becomes 5 and 5,
      // which Merge adds up to 10 again.
      Both(OFFSET_Y, Get(M, OFFSET_Y) / 2);
      Both(SIZE_Y, Get(M, SIZE_Y) / 2);
      Both(IMAGE_SIZE, lHalfImageSize);
      break;
    default:
      break;
  }
  return w.Finish();
}
