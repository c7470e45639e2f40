// DurnexOrvex: the camera family whose settings live in the camera itself, driven through the camera's
// ASCII terminal commands over serial port 0 (device port 1) of the grabber's device; and its seven
// models. The family's defaults, ranges and the values last sent to the camera are one set per
// process (DurnexOrvexFamily), shared by every object of every model.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QvCameraLink.h"
#include "QvMutex.h"

class QvDevice;

// One named parameter of the family: its range and default, and what the camera was last told or
// last reported. Integers and booleans use the integer fields, floating parameters the floating ones.
struct DurnexOrvexValue {
  int64_t mMin = 0, mMax = 0, mDefault = 0, mLastSent = 0;
  double mMinF = 0, mMaxF = 0, mDefaultF = 0, mLastSentF = 0;
};

// The process-wide values of the family. Nothing locks them: construction and the exchanges run on
// the caller's thread.
class QV_EXPORT DurnexOrvexFamily {
 public:
  static DurnexOrvexFamily& Get();
  // Every value back to the family's table (tests start from it).
  void Reset();
  // Null for a name that is not one of the family's parameters.
  DurnexOrvexValue* Find(const char* aName);
  DurnexOrvexValue& operator[](const char* aName);

 private:
  DurnexOrvexFamily();
  std::vector<DurnexOrvexValue> mValues;
};

class QV_EXPORT DurnexOrvex : public QvCameraLink {
 public:
  class IConsoleListener {
   public:
    virtual void OnConsoleText(QvString aText) = 0;

   protected:
    ~IConsoleListener() = default;
  };
  class ITempWarningListener {
   public:
    virtual void OnTemperatureWarningSet(QvString aText) = 0;
    virtual void OnTemperatureWarningCleared(QvString aText) = 0;

   protected:
    ~ITempWarningListener() = default;
  };

  // A collection of serial input ends at this many bytes or after this long of unbroken input, so
  // that a camera that never falls silent cannot hold the serial lock for ever.
  static constexpr size_t COLLECT_MAX_BYTES = 64 * 1024;
  static constexpr uint32_t COLLECT_MAX_MS = 5000;
  // The camera's serial port on the device.
  static constexpr uint32_t SERIAL_PORT = 1;

  // The limits are owned from here on; null gives the camera interface default limits.
  DurnexOrvex(QvGrabber* aGrabber, QvCameraLimits* aLimits);
  ~DurnexOrvex() override;

  using QvCameraLink::GetParameter;
  using QvCameraLink::SetParameter;
  // 19 on a multicast slave. "Last Error String" hands out the last reply once.
  QvResult GetParameter(const QvString& aName, QvString& aValue) const override;
  // 19 on a multicast slave; the five camera texts are not stored (0).
  QvResult SetParameter(const QvString& aName, const QvString& aValue, bool aTestOnly = false) override;

  QvResult LocalUpdate(bool aFlag) const override;
  QvResult ResetCamera() override;

  // New operations, in slot order.
  virtual void SetTempWarningListener(ITempWarningListener* aListener);
  virtual void SetConsoleListener(IConsoleListener* aListener);
  // The command goes out unchanged (the caller adds "\r"); the reply is whatever came.
  virtual QvResult SendTerminalCmd(QvString aCommand, QvString& aReply, int aWaitMs);
  virtual void ShowTemperaturePoll(bool aShow);
  virtual void ShowCamSpeedPoll(bool aShow);
  virtual void ShowCamExpPoll(bool aShow);
  virtual QvResult WriteCommand(const QvString& aCommand);
  virtual QvResult ReadReply(QvString& aReply);
  // Reads every setting back from the camera ("gws"): the parameters and what the camera was last
  // told take the reported values, then the image format follows them. Failures are ignored.
  virtual QvResult ReadAllSettings();
  // Sends each setting whose parameters differ from what the camera was last told; the first
  // failure puts that setting's values back and ends the call. Nothing at all on a multicast slave.
  virtual QvResult SendChangedSettings();

  // Setting spaces: 0 factory, 1 and 2 the user spaces; 18 for another.
  QvResult LoadFrom(uint32_t aSpace);
  QvResult SaveTo(uint32_t aSpace);

  // Triggering through the device's GPIO block (nothing goes over the serial link). Each answers 19
  // on a multicast slave before anything else, and 25 with the device's record, touching nothing,
  // when the device lacks an extension that the step needs.
  // Routes program 0..4 (18 for another) through the look-up table and its further block.
  QvResult SetupGPIOProgram(uint32_t aProgram);
  // The line that drives Q0 for the current "Orvex GPIO Program"; empty outside 0..4.
  QvString GetGPIOProgramTriggerLine();
  // Inverts every use of I1 when the current program is 1, 2 or 3 with "External Trigger Edge" 1, or
  // when forced.
  QvString ApplyExternalTriggerEdge(const QvString& aProgram, bool aForce);
  // The CC pulse train: widths and delays in ns, ticks of 30 ns x (granularity + 1); a pulse count of
  // NO_PULSE_COUNT leaves counter 0 alone. Start and the started query work for programs 0 and 4.
  static constexpr uint32_t NO_PULSE_COUNT = 0xFFFFFFFF;
  QvResult SetCCPulseGeneratorData(int64_t aWidth, int64_t aDelay, uint32_t aGranularity, uint32_t aCount);
  QvResult GetCCPulseGeneratorData(int64_t& aWidth, int64_t& aDelay, uint32_t& aGranularity,
                                   uint32_t& aCount);
  QvResult StartCCPulseGenerator();
  QvResult StopCCPulseGenerator();
  QvResult IsCCPulseGeneratorStarted(bool& aStarted);
  // The external trigger: counter 0's compare value in encoder ticks, or delayer 0's delay in us.
  QvResult SetExtTriggerEncoderTicks(uint32_t aTicks);
  QvResult GetExtTriggerEncoderTicks(uint32_t& aTicks);
  QvResult SetExtTriggerProgDelay(uint32_t aMicroseconds);
  QvResult GetExtTriggerProgDelay(uint32_t& aMicroseconds);

  bool mHasFrameTime;
  bool mHasFlatFieldCorrection;

  // What a model gives the family (defined with the models).
  struct ModelValues;

 protected:
  QvResult InternalUpdate(bool aFlag) const override;
  QvResult InternalLoad(QvXMLDocument& aDocument) override;
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;

  // A model's part of construction: its values of the family parameters, then StartSerial.
  void StartModel(const ModelValues& aModel);
  // On a master: the serial port set-up and the identification reads, and the settings' read-back
  // and write when the camera answered the first; then the error record is cleared.
  void StartSerial();

 private:
  friend struct DurnexOrvexAccess;

  QvDevice& Device() const;
  bool IsSlave() const;
  void CollectSerialInput();
  void CutTemperatureWarnings();
  QvResult ExecuteCommand(const char* aCommand, int aWaitMs);
  // A single value: drain, write the word, read the reply; aValue gets the value text.
  QvResult ReadValue(const char* aWord, std::string& aValue, bool aMuteAfterDrain);
  QvResult ReadModelName();
  QvResult ReadManufacturerData();
  QvResult ReadSoftwareVersion();
  QvResult ReadFirmwareVersion();
  QvResult ReadDefectivePixelsMap();
  QvResult ReadTemperature();
  QvResult ReadCameraSpeed();
  QvResult ReadCameraExposure();
  QvResult ApplyTapQuantity(int64_t aValue);
  QvResult ApplyPixelType(int64_t aValue);
  QvResult UpdateBayerFlags();
  // Sets a read-only text parameter of the camera interface, leaving it read-only.
  QvResult SetReadOnlyText(uint32_t aID, const std::string& aText);
  QvResult SetText(const char* aName, const std::string& aText);
  // "Orvex GPIO Program" as it stands, 0 when unreadable.
  uint32_t ReadGPIOProgram() const;
  // The camera interface's size, offsets, taps and pixel type, and the GPIO program, derived from
  // the settings last read back.
  QvResult UpdateImageFormat();
  class ChangeWriter;

  bool mConsoleMuted;
  bool mShowTemperaturePoll;
  bool mShowCamSpeedPoll;
  bool mShowCamExpPoll;
  mutable QvMutex mSerialMutex;
  mutable QvMutex mCommandMutex;
  std::string mSerialInput;
  mutable std::string mLastReply;
  std::string mModelName;
  std::string mManufacturerData;
  std::string mSoftwareVersion;
  std::string mFirmwareVersion;
  std::string mSerialNumber;
  std::string mDefectivePixelsMap;
  bool mDualTap;
  int32_t mBitDepth;
  bool mColorPixelType;
  int64_t mPixelType;
  bool mColorCamera;
  bool mInternalSet;
  ITempWarningListener* mTempWarningListener;
  IConsoleListener* mConsoleListener;
  QvCameraLimits* mLimits;
};

// The seven models: each brings its limits and its values of nine family parameters.
#define QV_DURNEX_ORVEX_MODEL(aClass)           \
  class QV_EXPORT aClass : public DurnexOrvex { \
   public:                                      \
    explicit aClass(QvGrabber* aGrabber);       \
    ~aClass() override;                         \
  };
QV_DURNEX_ORVEX_MODEL(DurnexOrvexHT54)
QV_DURNEX_ORVEX_MODEL(DurnexOrvexHT17)
QV_DURNEX_ORVEX_MODEL(DurnexOrvexHT26)
QV_DURNEX_ORVEX_MODEL(DurnexOrvexHT26WD)
QV_DURNEX_ORVEX_MODEL(DurnexOrvexHT39)
QV_DURNEX_ORVEX_MODEL(DurnexOrvexRQ6600)
QV_DURNEX_ORVEX_MODEL(DurnexOrvexRQ7700)
#undef QV_DURNEX_ORVEX_MODEL

// For tests: called before each pause of the camera objects and around each byte they wait for, so
// that a test clock can be moved instead of waiting. Null hooks are not called.
struct DurnexOrvexTestHooks {
  void (*mPause)(uint32_t aMilliseconds) = nullptr;
  void (*mBeforeRead)(QvDevice& aDevice, uint32_t aSize) = nullptr;
  void (*mAfterRead)(QvDevice& aDevice) = nullptr;
};
QV_EXPORT void SetDurnexOrvexTestHooks(const DurnexOrvexTestHooks& aHooks);

// The serial input as a collection keeps it: terminal control sequences (ESC, "[" and four bytes)
// dropped, ended when aRead brings nothing (the camera fell silent), after COLLECT_MAX_MS or where
// aHeld bytes already held and the new ones reach COLLECT_MAX_BYTES. aRead fills up to aSize bytes
// and returns how many it read.
QV_EXPORT std::string DurnexOrvexCollect(
    const std::function<uint32_t(uint8_t* aBuffer, uint32_t aSize)>& aRead, size_t aHeld);
// Removes the camera's high-temperature warning texts from aInput, telling aFound of each (true:
// the warning was set, false: cleared).
QV_EXPORT void DurnexOrvexCutWarnings(std::string& aInput, const std::function<void(bool aSet)>& aFound);

// What a "gws" reply reports: the values in the order the read-back applies them, and whether the
// camera knows frame time and flat field correction. Only the first line of each tag counts; a
// reply of 2048 characters or more reports nothing.
struct DurnexOrvexReport {
  enum class Kind {
    kInteger,   // a family parameter, mInteger
    kBool,      // a family parameter, mInteger 0 or 1
    kFloating,  // a family parameter, mFloating
    kDualTap,   // the camera's tap mode (no parameter): mInteger 0 or 1
    kBitDepth,  // the camera's bit depth (no parameter): mInteger 8, 10 or 12
  };
  struct Entry {
    const char* mName;  // null for the tap mode and the bit depth
    Kind mKind;
    int64_t mInteger;
    double mFloating;
  };
  std::vector<Entry> mEntries;
  bool mHasFrameTime = false;
  bool mHasFlatFieldCorrection = false;
};
// Parses a reply without a camera; a setting reported "off" takes the family's current default.
QV_EXPORT DurnexOrvexReport ParseDurnexOrvexSettings(const std::string& aReply);

// The name the module keeps for itself: its file name without the first "_Dbg".
QV_EXPORT std::string DurnexOrvexModuleName();
QV_EXPORT std::string DurnexOrvexStripDebug(const std::string& aName);
