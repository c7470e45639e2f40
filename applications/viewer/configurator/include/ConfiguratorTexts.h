// The configurator's readings of texts that come from the camera: the model code in its name, the
// identification and revision texts, the value in a console reply, the follow-up of a typed console
// line, and the defect map listing. Plain functions over text, so that the page and the dialogs stay
// thin and the parsing can be fed arbitrary input.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QvTypes.h"

// The model index of a camera name: the first known model code it contains, or aPrevious when it
// contains none.
QV_EXPORT int ModelIndexFromName(std::string_view aName, int aPrevious);

// The ten identification texts, in the order the information dialog shows them.
struct CameraInfoTexts {
  std::string mCameraType = {};
  std::string mAssemblyPartNumber = {};
  std::string mAssemblySerialNumber = {};
  std::string mCcdSerialNumber = {};
  std::string mManufactureDate = {};
  std::string mBootloaderRevision = {};
  std::string mSoftwareRevision = {};
  std::string mFirmwareRevision = {};
  std::string mCustomSoftware = {};
  std::string mCustomFirmware = {};
};

// The four assembly texts cut from the manufacturer data. Data without "ASSY" and the three
// colon-separated fields after it leaves all four empty; a cut stops at the end of the text.
QV_EXPORT void CutManufacturerData(std::string_view aData, CameraInfoTexts& aTexts);
// The firmware revision and custom firmware from the firmware version text.
QV_EXPORT void CutFirmwareVersion(std::string_view aText, CameraInfoTexts& aTexts);
// The software and bootloader revisions and the custom software from the software version text.
QV_EXPORT void CutSoftwareVersion(std::string_view aText, CameraInfoTexts& aTexts);

// The longest value taken from a reply.
inline constexpr size_t kReplyValueMax = 2047;

// The value a reply holds for a command word: after the echoed word and its line end; else, in a
// warning, after the blank line and colon that follow it; else from the third character. No value
// when a warning lacks that sequence or the value would start beyond the reply's end.
QV_EXPORT std::optional<std::string> ExtractReplyValue(std::string_view aReply, std::string_view aWord);

// Who takes the value of a console line.
enum class ConsoleReceiver {
  kLoadUserSpace1,
  kLoadUserSpace2,
  kLoadFactory,
  kHorizontalMode,
  kHorizontalWindow,
  kVerticalMode,
  kVerticalWindow,
  kShutter,
  kLongIntegration,
  kFrameRate,
  kFrameTime,
  kStrobe,
  kOffset1,
  kOffset2,
  kGain1,
  kGain2,
  kTaps,
  kBitDepth,
  kLut,
  kNoiseCorrection,
  kDefectCorrection,
  kNegativeImage,
  kTestMode,
  kImageReversal,
  kTemperatureAlarm,
  kTemperatureLimits,
  kTemperature,
  kBootMode,
  kExposure,
  kSpeed,
  kRefreshTabs,
  kIris
};

struct ConsoleCall {
  ConsoleReceiver mReceiver;
  std::string mText;
  bool operator==(const ConsoleCall&) const = default;
};

// What a typed line and the camera's reply lead to: the receivers to call, in order, and the
// read-backs to start. mIgnored: the line leads to nothing at all (an error reply, help, reboot).
struct ConsoleFollowUp {
  bool mIgnored = false;
  std::string mWord;
  std::vector<ConsoleCall> mCalls;
  bool mSpeedReadback = false;
  bool mExposureReadback = false;
};

// The longest console line taken, carriage return included.
inline constexpr size_t kConsoleLineMax = 259;

// aLine: the typed line with its carriage return; aFromScript: false for the console, where a reply
// containing "Error" ends the follow-up.
QV_EXPORT ConsoleFollowUp DecideConsoleFollowUp(std::string_view aLine, std::string_view aReply,
                                                bool aFromScript);

// The defect map listing: a caption line, then one line per defect: number, ":", text, "=", column,
// tab, text, "=", row, CR LF.
inline constexpr size_t kDefectMapTextMax = 20479;
inline constexpr size_t kDefectMapCellMax = 99;

struct DefectMapListing {
  std::string mCaption;
  std::vector<std::array<std::string, 3>> mRows;
};

// Without a line end after the caption, the caption is the rest of the text and there are no rows.
// The text is read up to kDefectMapTextMax characters, the caption and the cells up to
// kDefectMapCellMax.
QV_EXPORT DefectMapListing ParseDefectMap(std::string_view aText);
