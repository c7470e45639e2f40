// CameraLinkGigE: the configurator's one way to the current camera. Changes of image-affecting
// settings run inside a change bracket that stops display and grabbing on every channel, sends the
// settings, re-sizes the channels' buffers and restarts exactly what ran before. CameraDescription:
// the control ranges of one camera model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "QvString.h"
#include "QvTypes.h"

class ConfiguratorHost;
class DurnexOrvex;
class QvCameraInterface;

// The ranges of a model's controls: a title, then 50 signed 32-bit fields, four of them (the gain
// limits in dB) 32-bit floats. Each group is minimum, maximum, default unless named otherwise.
struct CameraDescription {
  char title[256];
  int32_t hLeftMin, hLeftMax, hLeftDefault;
  int32_t hRightMin, hRightMax, hRightDefault;
  int32_t vLineMin, vLineMax, vTopDefault, vBottomDefault;
  int32_t triggerDurationMin, triggerDurationMax, triggerDurationDefault;
  int32_t preExposureStdMin, preExposureStdMax, preExposureStdDefault;
  int32_t preExposureDblMin, preExposureDblMax, preExposureDblDefault;
  int32_t shutterTimeMin, shutterTimeMax, shutterTimeDefault;
  int32_t longIntegrationMin, longIntegrationMax, longIntegrationDefault;
  int32_t strobePositionMin, strobePositionMax, strobePositionDefault;
  float gain1MinDb, gain1MaxDb;
  int32_t gain1SliderMin, gain1SliderMax, gain1SliderDefault;
  float gain2MinDb, gain2MaxDb;
  int32_t gain2SliderMin, gain2SliderMax, gain2SliderDefault;
  int32_t offset1Min, offset1Max, offset1Default;
  int32_t offset2Min, offset2Max, offset2Default;
  int32_t autoIrisLevelMin, autoIrisLevelMax, autoIrisLevelDefault;
  int32_t frameRateMin, frameRateMax, frameRateDefault;
};
static_assert(sizeof(CameraDescription) == 456, "title and 50 fields of 4 bytes");
static_assert(offsetof(CameraDescription, hLeftMin) == 256, "field 1");
static_assert(offsetof(CameraDescription, gain1MinDb) == 256 + 28 * 4, "field 29");
static_assert(offsetof(CameraDescription, frameRateDefault) == 256 + 49 * 4, "field 50");

// The records of the six described models, in this order.
enum class CameraDescriptionModel { HT17, HT26, RQ7700, HT26W, HT39, HT54 };
inline constexpr int CAMERA_DESCRIPTION_COUNT = 6;
QV_EXPORT const CameraDescription& GetCameraDescriptionRecord(CameraDescriptionModel aModel);
// The record for a model text: the last of "HT17", "HT26" ("HT26W" within it), "HT39", "HT54", "RQ"
// that it holds; all zero when it holds none.
QV_EXPORT CameraDescription CameraDescriptionForModel(const std::string& aModel);

// The fields of a record by number (1 to 50): name, and whether it holds a float.
struct CameraDescriptionField {
  const char* mName;
  bool mFloat;
};
inline constexpr int CAMERA_DESCRIPTION_FIELDS = 50;
QV_EXPORT const CameraDescriptionField& GetCameraDescriptionField(int aNumber);
// Field aNumber's value; a float field's value converted.
QV_EXPORT double GetCameraDescriptionValue(const CameraDescription& aRecord, int aNumber);

class QV_EXPORT CameraLinkGigE {
 public:
  CameraLinkGigE();
  virtual ~CameraLinkGigE();
  CameraLinkGigE(const CameraLinkGigE&) = delete;
  CameraLinkGigE& operator=(const CameraLinkGigE&) = delete;

  // Reading.
  QvResult GetPixelFormat(int& aBits, bool& aBayer, bool& aPacked);
  void GetTapQuantity(int& aTaps);
  std::string GetCameraModel();
  CameraDescription GetCameraDescription();
  QvResult GetParameter(const std::string& aName, QvString& aValue);
  QvResult GetParameter(const std::string& aName, float& aValue);
  QvResult GetParameter(const std::string& aName, uint32_t& aValue);
  QvResult GetParameter(const std::string& aName, int32_t& aValue);
  QvResult GetParameter(const std::string& aName, bool& aValue);

  // Changing, inside the change bracket unless said.
  QvResult SetParameter(const std::string& aName, uint32_t aValue);
  QvResult SetParameter(const std::string& aName, int32_t aValue);
  QvResult SetParameter(const std::string& aName, float aValue);
  QvResult SetParameter(const std::string& aName, bool aValue);
  // No bracket: storing settings changes nothing that runs.
  QvResult SaveTo(uint32_t aSpace);
  QvResult LoadFrom(uint32_t aSpace);
  QvResult SetHorizontalWindow(uint32_t aLeft, uint32_t aWidth);
  QvResult SetHorizontalWindowLeft(uint32_t aLeft, uint32_t aWidth);
  QvResult SetHorizontalWindowRight(uint32_t aLeft, uint32_t aWidth);
  QvResult SetVerticalWindow(uint32_t aTop, uint32_t aHeight);
  QvResult SetVerticalWindowTop(uint32_t aTop, uint32_t aHeight);
  QvResult SetVerticalWindowBottom(uint32_t aTop, uint32_t aHeight);
  QvResult ApplyHorizontalWindowSize(uint32_t aMode, bool aBracket);
  QvResult ApplyVerticalWindowSize(uint32_t aMode, bool aBracket);
  QvResult SetHorizontalWindowMode(uint32_t aMode);
  QvResult SetVerticalWindowMode(uint32_t aMode);
  QvResult SetChannelGains(float aGain1, float aGain2);
  QvResult ResetCamera();
  QvResult SetPixelType(int aBits, bool aBayer, bool aPacked);
  QvResult SetTapQuantity(int aTaps);

  QvResult BeginChange();
  QvResult EndChange();

  std::map<uint32_t, bool> m_DisplayingChannels;
  std::map<uint32_t, bool> m_GrabbingChannels;
  std::string m_strCameraModel;

 private:
  enum class Edge { kBoth, kFirst, kSecond };
  template <class Body>
  QvResult Bracket(Body&& aBody);
  QvResult HorizontalWindow(uint32_t aLeft, uint32_t aWidth, Edge aEdge);
  QvResult VerticalWindowEdge(uint32_t aTop, uint32_t aHeight, Edge aEdge);
  QvResult HorizontalSize(uint32_t aMode);
  QvResult VerticalSize(uint32_t aMode);
  bool IsBayer();
  bool IsPacked();
};

// aName read from aCamera when the camera declared it; QV_RESULT_NOT_FOUND, nothing asked of the camera
// and its error record left alone, when it did not (the bridge's reads follow the same rule).
QV_EXPORT QvResult ReadDeclaredParameter(const QvCameraInterface& aCamera, const std::string& aName,
                                         uint32_t& aValue);

// The camera as a camera of the Orvex family, or null: the type test of the family's module.
QV_EXPORT DurnexOrvex* AsOrvexCamera(QvCameraInterface* aCamera);
