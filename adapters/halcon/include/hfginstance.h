// One device opened by the imaging package: a grabber with its own device, the camera object of the
// camera type the package names, a ring of image buffers, the settings the package's parameters stage,
// and the work memory that turns a received frame into the package's image objects.
#pragma once

#include <cstdint>
#include <map>

#include "HFgInterface.h"
#include "QvCameraInterface.h"
#include "QvConfig.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvString.h"
#include "qvp/assert.h"

// A time with milliseconds, as the grab start is stamped; it comes from the injectable clock.
struct FGTimeStamp {
  int32_t mSeconds = 0;
  uint16_t mMilliseconds = 0;
  int16_t mTimeZone = 0;
  int16_t mDaylight = 0;
};

// One parameter of the package's tables: only the member of its type is meaningful.
struct FGParameterInfo {
  float mFloat = 0;
  QvString mText;
  int32_t mInteger = 0;
  int32_t mType = HCPAR_LONG;
};

using FGParameterTable = std::map<QvString, FGParameterInfo>;
// The parameters of the package's open call, and the further ones its info query lists.
const FGParameterTable& FGDefaultParameters();
const FGParameterTable& FGGenericParameters();
// The planar RGB24 target of every colour conversion.
const QvPixelType& FGPlanarRGB24();

class FGInstance {
 public:
  FGInstance(QvConfig* aConfig, const QvString& aDeviceName, uint16_t aNumBuffers);
  virtual ~FGInstance();
  FGInstance(const FGInstance&) = delete;
  FGInstance& operator=(const FGInstance&) = delete;

  QvResult Open(FGInstanceRecord* aFGInstance);
  QvResult SetParam(FGInstanceRecord* aFGInstance, const char* aParamName, const Hcpar* aValue, int32_t aNum,
                    int32_t* aErrorNumber);
  QvResult GetParam(FGInstanceRecord* aFGInstance, const char* aParamName, Hcpar* aValue, int32_t* aNum);
  QvResult SetParamText(FGInstanceRecord* aFGInstance, const char* aParamName, const char* aValue,
                        int32_t* aErrorNumber);
  QvResult SetParamInt(FGInstanceRecord* aFGInstance, const char* aParamName, int32_t aValue,
                       int32_t* aErrorNumber);
  QvResult SetParamFloat(FGInstanceRecord* aFGInstance, const char* aParamName, double aValue,
                         int32_t* aErrorNumber);
  QvResult ApplySettings(FGInstanceRecord* aFGInstance);
  PixelTypeID SelectPixelType(FGInstanceRecord* aFGInstance);
  QvResult Grab(FGInstanceRecord* aFGInstance, uint32_t aFlags);
  uint16_t NextBufferIndex();
  QvResult CopyToHalcon(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, Himage* aImage,
                        int32_t* aNumImage, uint16_t aBufferIndex);
  // Ends the grab queued without waiting and drops whatever frames it and earlier grabs left, so that
  // the next copy takes the image of the next grab and never waits for a reception nobody wants.
  void DropPendingGrab();
  uint32_t GetCameraParameterCount() const;
  void GetCameraParameterName(uint32_t aPosition, QvString& aName) const;

  // For the package's callbacks and the tests.
  QvGrabber& GetGrabber() { return mGrabber; }
  QvCameraInterface* GetCamera() const { return mCamera; }
  QvImageBuffer& GetBuffer(uint16_t aIndex) { return *mBuffers[aIndex]; }
  bool SettingsChanged() const { return mSettingsChanged; }
  int32_t ImageKind() const { return mImageKind; }

 private:
  QvResult SetTableParam(FGInstanceRecord* aFGInstance, const QvString& aName, const Hcpar& aValue,
                         int32_t* aErrorNumber, bool* aHandled);
  QvResult GetTableParam(const QvString& aName, Hcpar* aValue, bool* aHandled);
  QvResult SetCameraByName(const QvString& aName, const Hcpar& aValue);
  QvResult GetCameraByName(const QvString& aName, Hcpar* aValue);
  QvResult SetTrigger(const Hcpar& aValue, bool aType);
  QvResult Mark(QvResult aResult);

 public:
  FGTimeStamp mGrabStart;
  int32_t mMaxDelay = 0;
  bool mGrabPending = false;
  // What the grab queued without waiting gave: one that failed has no frame to wait for.
  QvResult mPendingResult = QV_RESULT_OK;

 private:
  QvConfig* mConfig;
  QvString mDeviceName;
  QvImageBuffer** mBuffers = nullptr;
  uint16_t mNumBuffers;
  uint16_t mCurrentBuffer = 0;
  QvGrabber mGrabber;
  int32_t mImageKind = 1;
  QvCameraInterface* mCamera = nullptr;
  bool mContinuous = false;
  bool mSettingsChanged = false;
  uint8_t* mWorkBuffer = nullptr;
  uint32_t mWorkBufferSize = 0;
  uint16_t mPulseIndex = 0;
  uint16_t mPulseDelay = 4096;
  uint16_t mPulseWidth = 1024;
  uint8_t mPulseGranularity = 0;
  bool mPulsePeriodic = false;
  bool mPulseLevelTriggered = false;
  uint8_t mGPIOInputs[8] = {};
  uint8_t mGPIOFunctions[4] = {};
  uint16_t mGainIndex = 1;
  uint16_t mOffsetIndex = 1;
  QvString mVendor;
  QvString mModel;
  QvString mProductID;
  QvString mSerialNumber;
  // The last text read from the camera by name, per name: the package's value points into it.
  std::map<QvString, QvString> mTexts;
  const QvPixelConverter* mConverter = nullptr;
};
