// The values of the camera's own pages, filled from the camera and stored back without any
// user-interface toolkit, and the white-balance analysis of the colour filter page.
#pragma once

#include <cstdint>
#include <string>

#include "QvCameraLimits.h"
#include "QvGrabberDialogs.h"
#include "QvTypes.h"

class QvCameraInterface;
class QvGrabber;
class QvImageBuffer;

// The four Bayer phases in list order (GRBG, GBRG, RGGB, BGGR). A flag without a phase, or an index
// above 3, is a caller error: the debug check fails and the first entry is answered.
QV_EXPORT int QvBayerIndexFromFlag(uint32_t aFlag);
QV_EXPORT uint32_t QvBayerFlagFromIndex(int aIndex);

// The pixel type page's values.
struct QvPixelTypePageFields {
  int mBayerIndex = 0;
  int mAdjustBayer = 0;
  int mInterpolate = 0;
  int mInvertFields = 0;
  int64_t mPixelTypeID = 0;
  uint8_t mTapQuantity = 1;
  // A copy of the camera limits' table: colour-space key, then bit depth, then the tap counts.
  QvCameraLimits::PixelTypeMap mArrangements;
};

QV_EXPORT void QvFillPixelTypePageFields(const QvCameraInterface& aCamera, QvPixelTypePageFields& aFields);
// The Bayer flag with its adjust flag and the field inversion (results not examined), then the pixel
// type without the Bayer marker and, when that was taken, the tap quantity: the first refusal is
// answered, its message in the camera.
QV_EXPORT QvResult QvStorePixelTypePageFields(QvCameraInterface& aCamera,
                                              const QvPixelTypePageFields& aFields);

// "Configuration", naming a multicast slave device.
QV_EXPORT std::string QvCameraDialogCaption(const QvGrabber& aGrabber);

// The image settings page as the camera fills it: the grabber's values, then the camera's window,
// binning, decimation and image type with the limits' ranges.
QV_EXPORT void QvFillImagePageFields(const QvCameraInterface& aCamera, QvImagePageFields& aFields);
// In the page's order: the grabber's undefined width and height, the camera's sizes, offsets, binning,
// decimation and blocks, the grabber's field mode, the image type. The first refusal ends it and is
// answered, its message in the camera.
QV_EXPORT QvResult QvStoreImagePageFields(QvCameraInterface& aCamera, const QvImagePageFields& aFields);

// The colour filter page's gains and offsets.
struct QvColorAdjustmentFields {
  double mRedGain = 0.0, mGreenGain = 0.0, mBlueGain = 0.0;
  uint32_t mRedOffset = 0, mGreenOffset = 0, mBlueOffset = 0;
};

QV_EXPORT void QvFillColorAdjustmentFields(const QvCameraInterface& aCamera,
                                           QvColorAdjustmentFields& aFields);
// The camera's six filter parameters; refused values stay as they were.
QV_EXPORT void QvStoreColorAdjustmentFields(QvCameraInterface& aCamera,
                                            const QvColorAdjustmentFields& aFields);

// Suggests the gains that make the channel means of a frame equal.
struct QvWhiteBalance {
  double mRed = 1.0, mGreen = 1.0, mBlue = 1.0;
  // What the results text shows after the last analysis.
  std::string mText;
};

// From the pixels of an RGB_24 image (3 bytes a pixel): the suggestions and the text, or, when a
// channel's mean is 0, the previous suggestions and a text saying why there is none (false).
QV_EXPORT bool QvBalanceRGB24(const uint8_t* aPixels, uint32_t aPixelCount, QvWhiteBalance& aBalance);

// Takes the oldest ready frame of the buffer without waiting (its queue raised to 2 while the frame is
// held, and restored), converts it to RGB_24 without a filter and balances it. aConfirmFrame: a second
// frame must be available afterwards, as the application's modeless form asks. A failure leaves the
// suggestions and gives the message to show; answers whether suggestions were made.
QV_EXPORT bool QvAnalyzeWhiteBalance(QvImageBuffer& aBuffer, uint32_t aFlags, bool aConfirmFrame,
                                     QvWhiteBalance& aBalance, std::string& aMessage);
