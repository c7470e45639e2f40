// DurnexOrvex: reading every setting back from the camera ("gws"), the image format that follows
// from it, and the writer that sends the settings that changed since the camera was last told.
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "DurnexOrvex.h"
#include "DurnexOrvexTable.h"
#include "QvGrabber.h"

namespace {

// A reply this long or longer is not looked at.
constexpr size_t kWorkCopySize = 2048;
// The camera settles before its settings are read.
constexpr uint32_t kSettleMs = 300;
// A look-up table or flat field correction takes this long in the camera.
constexpr int kTableWaitMs = 500;

using Report = DurnexOrvexReport;
using Kind = DurnexOrvexReport::Kind;

// A plain substring test, so callers must order their tests with care: "off" contains "f", and a
// one-letter test would match inside a longer word.
bool DurnexOrvexSettingsContains(const std::string& aText, const char* aPart) {
  return aText.find(aPart) != std::string::npos;
}

// Names its blanks itself instead of asking isspace, whose answer depends on the locale. Stops at
// aEnd, so the text needs no terminator.
const char* SkipBlanks(const char* aText, const char* aEnd) {
  while (aText < aEnd && (*aText == ' ' || *aText == '\t' || *aText == '\r' || *aText == '\n' ||
                          *aText == '\v' || *aText == '\f'))
    ++aText;
  return aText;
}

// A decimal integer as the camera writes it, read the same whatever the process's locale: leading
// blanks skipped, a sign, digits up to the first that is not; none gives 0. Wraps to 32 bits.
int32_t ParseInt32(const char* aText, const char* aEnd) {
  const char* lAt = SkipBlanks(aText, aEnd);
  bool lNegative = false;
  if (lAt < aEnd && (*lAt == '+' || *lAt == '-')) lNegative = *lAt++ == '-';
  uint32_t lValue = 0;
  // Unsigned arithmetic makes overflow wrap in a defined way. "4294967295" ends as the bit pattern
  // of -1, and Widen turns that back into 4294967295.
  for (; lAt < aEnd && *lAt >= '0' && *lAt <= '9'; ++lAt) lValue = lValue * 10 + uint32_t(*lAt - '0');
  return int32_t(lNegative ? 0u - lValue : lValue);
}

int32_t ParseInt32(const std::string& aText) { return ParseInt32(aText.data(), aText.data() + aText.size()); }

// One number of a "%i" scan: decimal, "0x" hexadecimal or leading-"0" octal. False when there is no
// number at aAt; aAt moves past what was read.
bool ScanNumber(const char*& aAt, const char* aEnd, int32_t& aValue) {
  // Works on a copy of the position, so aAt and aValue stay untouched when there is no number.
  const char* lAt = SkipBlanks(aAt, aEnd);
  bool lNegative = false;
  if (lAt < aEnd && (*lAt == '+' || *lAt == '-')) lNegative = *lAt++ == '-';
  if (lAt >= aEnd || *lAt < '0' || *lAt > '9') return false;
  int lBase = 10;
  if (*lAt == '0') {
    lBase = 8;
    // "0x" counts as a prefix only with a hexadecimal digit behind it; otherwise the 0 alone is
    // the number and scanning stops at the x.
    if (aEnd - lAt > 2 && (lAt[1] == 'x' || lAt[1] == 'X') && isxdigit(uint8_t(lAt[2]))) {
      lBase = 16;
      lAt += 2;
    }
  }
  uint32_t lValue = 0;
  for (; lAt < aEnd; ++lAt) {
    const char c = *lAt;
    int lDigit = -1;
    if (c >= '0' && c <= '9') lDigit = c - '0';
    if (lBase == 16 && c >= 'a' && c <= 'f') lDigit = c - 'a' + 10;
    if (lBase == 16 && c >= 'A' && c <= 'F') lDigit = c - 'A' + 10;
    // Ends at the first character that is no digit of the base. "010" is octal and gives 8,
    // whereas ParseInt32 reads the same text as 10.
    if (lDigit < 0 || lDigit >= lBase) break;
    lValue = lValue * uint32_t(lBase) + uint32_t(lDigit);
  }
  aValue = int32_t(lNegative ? 0u - lValue : lValue);
  aAt = lAt;
  return true;
}

// A decimal floating-point number, read as ParseInt32 reads integers.
double DurnexOrvexSettingsParseDecimal(const std::string& aText) {
  const char* lEnd = aText.data() + aText.size();
  const char* lStart = SkipBlanks(aText.data(), lEnd);
  // std::from_chars accepts a minus but no plus, so a plus is stepped over here.
  if (lStart < lEnd && *lStart == '+') ++lStart;
  double lValue = 0;
  // Text with no number, or one out of range for a double, gives 0. Characters after the number
  // are ignored, so a unit behind it does no harm.
  if (std::from_chars(lStart, lEnd, lValue).ec != std::errc()) return 0;
  return lValue;
}

// Integers of the camera become 64-bit parameter values without their sign.
int64_t Widen(int32_t aValue) { return int64_t(uint32_t(aValue)); }

// Looks up single lines of a settings reply by their tag. Every search starts from the beginning
// of the text, so the order of the lines does not matter, and one line break may end a line and
// begin the next. With a tag that occurs twice, the first one counts.
class Parser {
 public:
  explicit Parser(const std::string& aReply) {
    // An overlong reply leaves mWork empty: no tag is found, the report has no entries and both of
    // its presence flags end up false.
    if (aReply.size() < kWorkCopySize) mWork = aReply;
  }

  // The line of the first "\r\n" + tag + " ": from the tag to the next "\r\n". aPresent tells
  // whether the tag stands in the reply at all, line end or not.
  bool FindLine(const char* aTag, std::string& aLine, bool* aPresent = nullptr) const {
    // The line break before the tag and the blank after it keep a tag from matching inside other
    // text. A tag at the very start of the reply, with no line break before it, is not found.
    const std::string lKey = std::string("\r\n") + aTag + " ";
    const size_t lAt = mWork.find(lKey);
    if (aPresent != nullptr) *aPresent = lAt != std::string::npos;
    if (lAt == std::string::npos) return false;
    const size_t lStart = lAt + 2;
    const size_t lEnd = mWork.find("\r\n", lStart);
    // A line cut off before its end is not used, since its number might be incomplete; aPresent
    // has already been set to true.
    if (lEnd == std::string::npos) return false;
    aLine = mWork.substr(lStart, lEnd - lStart);
    return true;
  }
  bool FindValue(const char* aTag, std::string& aValue, bool* aPresent = nullptr) const {
    std::string lLine;
    if (!FindLine(aTag, lLine, aPresent)) return false;
    // Skips the tag and its blank. For the tag "ao 1" the offset is 5, so the line "ao 1 16" gives
    // "16". A line with nothing behind the blank gives an empty value and still returns true.
    const size_t lOffset = strlen(aTag) + 1;
    aValue = lLine.size() > lOffset ? lLine.substr(lOffset) : std::string();
    return true;
  }

 private:
  std::string mWork;
};

// Reads the shared family, so what the parser reports for a setting that is off depends on the
// model started: 140 for "Shutter Time" after the HT54, 50 from the bare table.
int64_t FamilyDefault(const char* aName) { return DurnexOrvexFamily::Get()[aName].mDefault; }

void AddInteger(Report& aReport, const char* aName, int64_t aValue) {
  // The entry keeps the name pointer, so the name must outlive the report. String literals do.
  aReport.mEntries.push_back({aName, Kind::kInteger, aValue, 0});
}
void AddBool(Report& aReport, const char* aName, bool aValue) {
  aReport.mEntries.push_back({aName, Kind::kBool, aValue ? 1 : 0, 0});
}
void AddFloating(Report& aReport, const char* aName, double aValue) {
  aReport.mEntries.push_back({aName, Kind::kFloating, 0, aValue});
}

// "off", or on with a number: the enable and its value (the family default when off).
void ParseSwitched(const Parser& aParser, Report& aReport, const char* aTag, const char* aEnable,
                   const char* aValue) {
  // "st 200" reports the enable as true and the time as 200; "st off" reports false and the
  // default time. Without the line neither is reported, and both parameters stay as they are.
  std::string lValue;
  if (!aParser.FindValue(aTag, lValue)) return;
  const bool lOff = DurnexOrvexSettingsContains(lValue, "off");
  AddBool(aReport, aEnable, !lOff);
  AddInteger(aReport, aValue, lOff ? FamilyDefault(aValue) : Widen(ParseInt32(lValue)));
}

void ParseOnOff(const Parser& aParser, Report& aReport, const char* aTag, const char* aName) {
  std::string lValue;
  // Anything but a value containing "off" counts as on.
  if (aParser.FindValue(aTag, lValue)) AddBool(aReport, aName, !DurnexOrvexSettingsContains(lValue, "off"));
}

void ParseInteger(const Parser& aParser, Report& aReport, const char* aTag, const char* aName) {
  std::string lValue;
  if (aParser.FindValue(aTag, lValue)) AddInteger(aReport, aName, Widen(ParseInt32(lValue)));
}

void DurnexOrvexSettingsParseDecimal(const Parser& aParser, Report& aReport, const char* aTag,
                                     const char* aName) {
  std::string lValue;
  if (aParser.FindValue(aTag, lValue)) AddFloating(aReport, aName, DurnexOrvexSettingsParseDecimal(lValue));
}

// Two "%i" numbers; a line with fewer changes nothing.
void ParsePair(const Parser& aParser, Report& aReport, const char* aTag, const char* aFirst,
               const char* aSecond) {
  std::string lValue;
  if (!aParser.FindValue(aTag, lValue)) return;
  const char* lAt = lValue.data();
  const char* lEnd = lValue.data() + lValue.size();
  int32_t lFirst = 0, lSecond = 0;
  // The second scan goes on where the first stopped, so "1 640" gives 1 and 640. Both must succeed
  // before either is added, which keeps a half-read window out of the report.
  if (!ScanNumber(lAt, lEnd, lFirst) || !ScanNumber(lAt, lEnd, lSecond)) return;
  AddInteger(aReport, aFirst, Widen(lFirst));
  AddInteger(aReport, aSecond, Widen(lSecond));
}

// The first of the letters the value contains gives its position's code; none leaves the value.
void ParseLetters(const Parser& aParser, Report& aReport, const char* aTag, const char* aName,
                  std::initializer_list<std::pair<const char*, int64_t>> aLetters) {
  std::string lValue;
  if (!aParser.FindValue(aTag, lValue)) return;
  // The order of the list decides when more than one text occurs in the value. Callers put "off"
  // ahead of the digits.
  for (const auto& [lText, lCode] : aLetters) {
    if (DurnexOrvexSettingsContains(lValue, lText)) {
      AddInteger(aReport, aName, lCode);
      return;
    }
  }
}

}  // namespace

// Turns a whole reply into a list of entries without touching the camera; ReadAllSettings applies
// them in the order they are added. A missing or unreadable line in general adds nothing, so the
// parameter keeps its value. Apart from the reply, the result depends on the family defaults used
// for settings that are off.
DurnexOrvexReport ParseDurnexOrvexSettings(const std::string& aReply) {
  const Parser p(aReply);
  Report r;
  std::string v;
  ParsePair(p, r, "hw", "Horizontal Window Position Left", "Horizontal Window Position Right");
  ParsePair(p, r, "vw", "Vertical Window Top Lines", "Vertical Window Bottom Lines");
  ParseLetters(p, r, "hm", "Horizontal Window Mode", {{"w", 1}, {"n", 0}, {"b", 2}, {"c", 3}});
  ParseLetters(p, r, "vm", "Vertical Window Mode", {{"w", 1}, {"n", 0}, {"b", 2}});
  ParseSwitched(p, r, "st", "Shutter Enable", "Shutter Time");
  ParseSwitched(p, r, "li", "Long Integration Enable", "Long Integration Time");
  ParseSwitched(p, r, "sp", "Strobe Position Enable", "Strobe Position");
  ParseInteger(p, r, "td", "Trigger Duration");
  ParseInteger(p, r, "pe", "Pre Exposure Standard Time");
  ParseInteger(p, r, "de", "Pre Exposure Double Time");
  ParseLetters(p, r, "lt", "User LUT", {{"off", 0}, {"1", 1}, {"2", 2}});
  ParseInteger(p, r, "ao 1", "Channel 1 Offset");
  ParseInteger(p, r, "ao 2", "Channel 2 Offset");
  DurnexOrvexSettingsParseDecimal(p, r, "ag 1", "Channel 1 Gain");
  DurnexOrvexSettingsParseDecimal(p, r, "ag 2", "Channel 2 Gain");
  // Tap mode and bit depth belong to no family parameter, so their entries carry a null name and
  // must be handled by kind, before any lookup by name.
  if (p.FindValue("dm", v))
    r.mEntries.push_back({nullptr, Kind::kDualTap, DurnexOrvexSettingsContains(v, "off") ? 0 : 1, 0});
  if (p.FindValue("bd", v)) {
    const int64_t lDepth = DurnexOrvexSettingsContains(v, "8")    ? 8
                           : DurnexOrvexSettingsContains(v, "10") ? 10
                           : DurnexOrvexSettingsContains(v, "12") ? 12
                                                                  : 0;
    // 0 marks a depth that was not recognized; the camera's earlier depth then stays.
    if (lDepth != 0) r.mEntries.push_back({nullptr, Kind::kBitDepth, lDepth, 0});
  }
  ParseOnOff(p, r, "nc", "Noise Correction Enable");
  ParseOnOff(p, r, "dc", "Defective Pixels Correction Enable");
  ParseLetters(p, r, "tm", "Test Mode", {{"off", 0}, {"1", 1}, {"2", 2}, {"3", 3}});
  ParseOnOff(p, r, "ir", "Image Reversal Enable");
  if (p.FindValue("tr", v)) {
    // "off" has to be tested first: its "f" would otherwise pass for a mode letter. "et f" gives
    // type 1 and mode 1, "cc d" type 2 and mode 2. A type without a known letter leaves the mode
    // alone.
    if (DurnexOrvexSettingsContains(v, "off")) {
      AddInteger(r, "Trigger Type", 0);
      AddInteger(r, "Trigger Mode", 0);
    } else if (DurnexOrvexSettingsContains(v, "et") || DurnexOrvexSettingsContains(v, "cc")) {
      AddInteger(r, "Trigger Type", DurnexOrvexSettingsContains(v, "et") ? 1 : 2);
      if (DurnexOrvexSettingsContains(v, "s"))
        AddInteger(r, "Trigger Mode", 0);
      else if (DurnexOrvexSettingsContains(v, "f"))
        AddInteger(r, "Trigger Mode", 1);
      else if (DurnexOrvexSettingsContains(v, "d"))
        AddInteger(r, "Trigger Mode", 2);
    }
  }
  ParseOnOff(p, r, "ni", "Negative Image Enable");
  ParseSwitched(p, r, "ai", "Auto Iris Enable", "Auto Iris Level");
  ParseSwitched(p, r, "fr", "Orvex Frame Rate Control Enable", "Orvex Frame Rate");
  // The presence flag is set when the tag is there, even if its line is cut off. The writer later
  // uses it to decide whether "sft" may be sent.
  if (p.FindValue("ft", v, &r.mHasFrameTime)) {
    const bool lOff = DurnexOrvexSettingsContains(v, "off");
    // The same enable may already have been added from the "fr" line. Entries are applied in
    // order, so with both lines present this one has the last word.
    AddBool(r, "Orvex Frame Rate Control Enable", !lOff);
    AddInteger(r, "Orvex Frame Time", lOff ? FamilyDefault("Orvex Frame Time") : Widen(ParseInt32(v)));
  }
  DurnexOrvexSettingsParseDecimal(p, r, "cs", "Camera Speed");
  ParseInteger(p, r, "ce", "Camera Exposure");
  ParseOnOff(p, r, "ci", "Exposure Pulse Width Control Enable");
  std::string lLine;
  // Uses the whole line because the tag itself contains an "f": the test for " f" needs the blank
  // in front to tell the value in "bf f" from the tag.
  if (p.FindLine("bf", lLine)) {
    if (DurnexOrvexSettingsContains(lLine, "u1"))
      AddInteger(r, "Boot Mode", 1);
    else if (DurnexOrvexSettingsContains(lLine, "u2"))
      AddInteger(r, "Boot Mode", 2);
    else if (DurnexOrvexSettingsContains(lLine, " f"))
      AddInteger(r, "Boot Mode", 0);
  }
  ParseOnOff(p, r, "ta", "Temperature Alarm Enable");
  if (p.FindValue("tt", v)) {
    // Both thresholds keep their sign.
    const int32_t lSet = ParseInt32(v);
    // The second number starts behind the first 'C': "-5C -10C" gives -5 and -10. Without a 'C',
    // both thresholds take the one number. Widen is left out on purpose, as it would turn -5 into
    // 4294967291.
    const size_t lUnit = v.find('C');
    const int32_t lClear = lUnit == std::string::npos ? lSet : ParseInt32(v.substr(lUnit + 1));
    AddInteger(r, "Temperature Alarm Set", lSet);
    AddInteger(r, "Temperature Alarm Clear", lClear);
  }
  DurnexOrvexSettingsParseDecimal(p, r, "ct", "Current Temperature");
  if (p.FindValue("fc", v, &r.mHasFlatFieldCorrection))
    AddBool(r, "Flat Field Correction", !DurnexOrvexSettingsContains(v, "off"));
  return r;
}

// The read-back.

QvResult DurnexOrvex::ReadAllSettings() {
  QvString lReply;
  // Read before the command goes out, so that text already waiting is not taken for the answer to
  // "gws".
  ReadReply(lReply);
  WriteCommand(QvString("gws\r"));
  ReadReply(lReply);
  orvex::Pause(kSettleMs);
  const DurnexOrvexReport lReport = ParseDurnexOrvexSettings(lReply.c_str());
  // Both flags are replaced on each read-back, so they describe the latest reply and not an
  // earlier one.
  mHasFrameTime = lReport.mHasFrameTime;
  mHasFlatFieldCorrection = lReport.mHasFlatFieldCorrection;
  DurnexOrvexFamily& lFamily = DurnexOrvexFamily::Get();
  for (const DurnexOrvexReport::Entry& lEntry : lReport.mEntries) {
    switch (lEntry.mKind) {
      case Kind::kDualTap: {
        mDualTap = lEntry.mInteger != 0;
        QvGrabber& lGrabber = GetGrabber();
        // The grabber has to expect as many taps as the camera sends, so its setting follows the
        // reported mode at once and is saved.
        lGrabber.SetParameter(grabber_parameter::TAP_QUANTITY, uint32_t(mDualTap ? 2 : 1));
        lGrabber.SaveConfig();
        break;
      }
      case Kind::kBitDepth:
        mBitDepth = int32_t(lEntry.mInteger);
        break;
      case Kind::kFloating:
        // Last-sent is updated together with the parameter here and below. If only the parameter
        // changed, the next SendChangedSettings would send the camera its own value back.
        lFamily[lEntry.mName].mLastSentF = lEntry.mFloating;
        SetParameter(QvString(lEntry.mName), lEntry.mFloating, false);
        break;
      case Kind::kBool:
      case Kind::kInteger: {
        lFamily[lEntry.mName].mLastSent = lEntry.mInteger;
        // The camera reports its look-up table and flat field correction as they are: storing one
        // must not switch the other off and send the change, as a user's change does.
        const bool lQuiet =
            strcmp(lEntry.mName, "User LUT") == 0 || strcmp(lEntry.mName, "Flat Field Correction") == 0;
        if (lQuiet) mInternalSet = true;
        if (lEntry.mKind == Kind::kBool)
          SetParameter(QvString(lEntry.mName), lEntry.mInteger != 0, false);
        else
          SetParameter(QvString(lEntry.mName), lEntry.mInteger, false);
        if (lQuiet) mInternalSet = false;
        break;
      }
    }
  }
  // Has to follow the loop: it works from the window, tap mode and bit depth that the entries have
  // just stored.
  UpdateImageFormat();
  return QV_RESULT_OK;
}

// Derives image size, pixel type and trigger routing from the last-sent values, that is, from what
// the camera has been told or has reported, not from edits still waiting to be sent.
QvResult DurnexOrvex::UpdateImageFormat() {
  DurnexOrvexFamily& lFamily = DurnexOrvexFamily::Get();
  const QvCameraLimits& lLimits = GetLimits();
  const int64_t lLeft = lFamily["Horizontal Window Position Left"].mLastSent;
  const int64_t lRight = lFamily["Horizontal Window Position Right"].mLastSent;
  const int64_t lTop = lFamily["Vertical Window Top Lines"].mLastSent;
  const int64_t lBottom = lFamily["Vertical Window Bottom Lines"].mLastSent;
  uint32_t lWidth = 0, lHeight = 0;
  switch (lFamily["Horizontal Window Mode"].mLastSent) {
    case 0:
      lWidth = lLimits.mSizeXMax;
      break;
    case 1:
      // Both edges belong to the window, hence the 1: left 101 and right 500 give 400 columns.
      lWidth = uint16_t(lRight - lLeft + 1);
      break;
    case 2:
      // Half of the model's full width: 2000 for 4000.
      lWidth = lLimits.mSizeXMax / 2;
      break;
    case 3:
      lWidth = 228;
      break;
    default:
      break;
  }
  switch (lFamily["Vertical Window Mode"].mLastSent) {
    case 0:
      lHeight = lLimits.mSizeYMax;
      break;
    case 1:
      lHeight = uint16_t(lBottom - lTop + 1);
      break;
    case 2:
      lHeight = lLimits.mSizeYMax / 2;
      break;
    default:
      break;
  }
  SetParameter(camera_parameter::TAP_QUANTITY, uint32_t(mDualTap ? 2 : 1));
  bool lPacked = false;
  // If the grabber cannot tell whether it packs, the normalized form is used.
  if (GetGrabber().GetParameter(grabber_parameter::PACKED, lPacked) != QV_RESULT_OK) lPacked = false;
  int64_t lType = mPixelType;
  if (mBitDepth == 8) lType = mColorCamera ? BAYER_RGB_8 : GRAYSCALE_8;
  if (mBitDepth == 10) lType = mColorCamera ? BAYER_RGB_10 : GRAYSCALE_10;
  if (mBitDepth == 12) lType = mColorCamera ? BAYER_RGB_12 : GRAYSCALE_12;
  // 8-bit types carry neither flag; deeper ones need one of the two to say how their samples are
  // stored.
  if (mBitDepth != 8) lType |= lPacked ? PIXEL_TYPE_PACKED : PIXEL_TYPE_NORMALIZED;
  mPixelType = lType;
  // The window is already applied in the sizes computed above, so the image is described as
  // starting at 0, 0.
  SetParameter(camera_parameter::OFFSET_X, uint32_t(0));
  SetParameter(camera_parameter::OFFSET_Y, uint32_t(0));
  // Widths are rounded down to a multiple of 4: columns 1 to 639 give 639, which becomes 636.
  lWidth &= ~uint32_t(3);
  // A colour image needs an even number of lines, since a Bayer pattern repeats every two: 479
  // becomes 478.
  if (mColorCamera) lHeight &= ~uint32_t(1);
  SetParameter(camera_parameter::SIZE_X, lWidth);
  SetParameter(camera_parameter::SIZE_Y, lHeight);
  mColorPixelType = (mPixelType & PIXEL_TYPE_RGB) != 0;
  UpdateBayerFlags();
  SetParameter(camera_parameter::PIXEL_TYPE, mPixelType);
  int64_t lTriggerType = 0;
  GetParameter(QvString("Trigger Type"), lTriggerType);
  // Type 1, the "et" trigger, takes program 3; the other types take program 0. This replaces a
  // program chosen earlier.
  const int64_t lProgram = lTriggerType == 1 ? 3 : 0;
  // Recorded as sent because it is applied right below; the writer then finds no change and does
  // not set it up again.
  lFamily["Orvex GPIO Program"].mLastSent = lProgram;
  const QvResult lResult = SetParameter(QvString("Orvex GPIO Program"), lProgram, false);
  SetupGPIOProgram(uint32_t(lProgram));
  return lResult;
}

// The writer.

class DurnexOrvex::ChangeWriter {
 public:
  // Every setting follows the same steps. Compare moves last-sent to the parameter's current value
  // and notes the old one, Sent reads the new value for the command, and Restore puts the old one
  // back if the camera refuses. The state lives in the family, so a writer can be made anew for
  // each run.
  explicit ChangeWriter(DurnexOrvex& aCamera) : mCamera(aCamera), mFamily(DurnexOrvexFamily::Get()) {}

  // One parameter compared with what the camera was last told.
  struct Compared {
    const char* mName;
    bool mFloating;
    bool mChanged;
    // What Restore writes back; the double below serves floating parameters instead.
    int64_t mOld;
    double mOldF;
  };

  // A parameter that cannot be read counts as changed and goes out with its family default.
  Compared Compare(const char* aName, bool aFloating = false) {
    DurnexOrvexValue& lValue = mFamily[aName];
    Compared c{aName, aFloating, false, 0, 0};
    const QvString lName(aName);
    if (aFloating) {
      double lCurrent = lValue.mDefaultF;
      if (mCamera.GetParameter(lName, lCurrent) != QV_RESULT_OK) {
        c.mChanged = true;
        lValue.mLastSentF = lCurrent = lValue.mDefaultF;
      }
      c.mOldF = lValue.mLastSentF;
      // An exact comparison: any difference counts, even one too small to show in the six decimals
      // that are sent.
      if (lCurrent != lValue.mLastSentF) {
        c.mChanged = true;
        lValue.mLastSentF = lCurrent;
      }
      return c;
    }
    int64_t lCurrent = lValue.mDefault;
    if (mCamera.GetParameter(lName, lCurrent) != QV_RESULT_OK) {
      c.mChanged = true;
      lValue.mLastSent = lCurrent = lValue.mDefault;
    }
    // Booleans are brought to 0 or 1 before comparing. A stored 5 against a last-sent 1 is then no
    // change, and last-sent never takes the 5.
    if (IsBool(aName)) lCurrent = lCurrent != 0 ? 1 : 0;
    // Must be noted before last-sent is overwritten below, because Restore has no other source for
    // it.
    c.mOld = lValue.mLastSent;
    if (lCurrent != lValue.mLastSent) {
      c.mChanged = true;
      lValue.mLastSent = lCurrent;
    }
    return c;
  }

  int64_t Sent(const char* aName) { return mFamily[aName].mLastSent; }
  double SentF(const char* aName) { return mFamily[aName].mLastSentF; }

  // The old last-sent value back, in the family and in the parameter.
  void Restore(const Compared& c) {
    DurnexOrvexValue& lValue = mFamily[c.mName];
    const QvString lName(c.mName);
    // As in the read-back, putting one of these two back must not switch the other off, so the
    // internal flag stands around the call.
    const bool lQuiet = strcmp(c.mName, "User LUT") == 0 || strcmp(c.mName, "Flat Field Correction") == 0;
    if (lQuiet) mCamera.mInternalSet = true;
    if (c.mFloating) {
      lValue.mLastSentF = c.mOldF;
      mCamera.SetParameter(lName, c.mOldF, false);
    } else if (IsBool(c.mName)) {
      lValue.mLastSent = c.mOld;
      mCamera.SetParameter(lName, c.mOld != 0, false);
    } else {
      lValue.mLastSent = c.mOld;
      mCamera.SetParameter(lName, c.mOld, false);
    }
    if (lQuiet) mCamera.mInternalSet = false;
  }

  QvResult Send(const std::string& aCommand, int aWaitMs = 0) {
    return mCamera.ExecuteCommand(aCommand.c_str(), aWaitMs);
  }

  // A setting of one parameter: sent when it changed; the old value comes back on failure.
  QvResult Single(const char* aName, const std::function<std::string(int64_t)>& aCommand, int aWaitMs = 0) {
    const Compared c = Compare(aName);
    if (!c.mChanged) return QV_RESULT_OK;
    const std::string lCommand = aCommand(Sent(aName));
    // An empty command means that the value has none, such as a boot mode of 3. That counts as
    // success, and last-sent keeps the new value, so it is not tried again on the next run.
    if (lCommand.empty()) return QV_RESULT_OK;
    const QvResult lResult = Send(lCommand, aWaitMs);
    if (lResult != QV_RESULT_OK) Restore(c);
    return lResult;
  }

  // An enable with its value: "off" goes out at once; switching on waits for the value, whose
  // command also switches the setting on. A value is not looked at while its setting is off.
  QvResult Pair(const char* aEnable, const char* aValue, const char* aWord, bool& aPending,
                Compared& aEnableCompared) {
    aEnableCompared = Compare(aEnable);
    aPending = false;
    const bool lOn = Sent(aEnable) != 0;
    // With "off" sent, the value is not compared, so a change to it stays pending. Shutter off and
    // time moved from 100 to 200 sends nothing for the time; switching on later sends "sst 200".
    if (aEnableCompared.mChanged && !lOn) {
      const QvResult lResult = Send(std::string(aWord) + " off\r");
      if (lResult != QV_RESULT_OK) {
        Restore(aEnableCompared);
        return lResult;
      }
    }
    if (aEnableCompared.mChanged && lOn) aPending = true;
    if (!lOn) return QV_RESULT_OK;
    const Compared v = Compare(aValue);
    // Without a pending switch-on, the command goes out only for a changed value. With one, it
    // goes out even if the value is the same, because it is what switches the setting on.
    if (!aPending && !v.mChanged) return QV_RESULT_OK;
    const QvResult lResult = Send(std::string(aWord) + " " + Number(Sent(aValue)) + "\r");
    if (lResult != QV_RESULT_OK) {
      Restore(v);
      // One command carried both, so a failure takes both back; an enable that had been on before
      // stays on.
      if (aPending) Restore(aEnableCompared);
    }
    return lResult;
  }
  QvResult Pair(const char* aEnable, const char* aValue, const char* aWord) {
    bool lPending = false;
    Compared lEnable{};
    return Pair(aEnable, aValue, aWord, lPending, lEnable);
  }

  static std::string Number(int64_t aValue) {
    // Room enough: the longest 64-bit number takes 20 characters with its sign.
    char lText[32];
    snprintf(lText, sizeof(lText), "%" PRId64, aValue);
    return lText;
  }
  // Six decimals and a point, whatever the process's locale.
  static std::string Decimal(double aValue) {
    // The largest double has 309 digits before the point. With sign, point and six decimals that
    // makes 317 characters, so the conversion cannot run out of room.
    char lText[400];
    const auto lEnd = std::to_chars(lText, lText + sizeof(lText), aValue, std::chars_format::fixed, 6);
    return std::string(lText, lEnd.ptr);
  }
  static std::string OnOff(const char* aWord, int64_t aValue) {
    return std::string(aWord) + (aValue != 0 ? " on\r" : " off\r");
  }

  QvResult Run();

 private:
  // The command of a setting word with its number, or on or off.
  static std::function<std::string(int64_t)> Word(const char* aWord) {
    // The lambda keeps the pointer, not a copy of the text, so aWord must outlive it; callers pass
    // literals. Word("sao 1") turns 16 into "sao 1 16\r".
    return [aWord](int64_t aValue) { return std::string(aWord) + " " + Number(aValue) + "\r"; };
  }
  static std::function<std::string(int64_t)> Switch(const char* aWord) {
    return [aWord](int64_t aValue) { return OnOff(aWord, aValue); };
  }

  // Looks the kind up in the table, so that Restore picks the bool form of SetParameter. An
  // unknown name counts as not boolean.
  static bool IsBool(const char* aName) {
    for (const orvex::ParameterInfo& lInfo : orvex::kParameters) {
      if (strcmp(lInfo.mName, aName) == 0) return lInfo.mKind == orvex::Kind::kBool;
    }
    return false;
  }

  DurnexOrvex& mCamera;
  DurnexOrvexFamily& mFamily;
};

QvResult DurnexOrvex::ChangeWriter::Run() {
// The first failure ends Run. Settings already accepted keep their new last-sent values, and those
// not reached have not been compared yet, so the next run goes on with what is still different.
#define QV_ORVEX_TRY(aStep)                              \
  do {                                                   \
    const QvResult lStepResult = (aStep);                \
    if (lStepResult != QV_RESULT_OK) return lStepResult; \
  } while (false)
  // Indexed by the mode's code, and it must match the codes ParseLetters gives the same letters: n
  // 0, w 1, b 2, c 3. The vertical mode uses the first three.
  static const char* const kModeLetters = "nwbc";
  bool lWindowChanged = false;

  // Window modes and positions.
  {
    const Compared c = Compare("Horizontal Window Mode");
    lWindowChanged |= c.mChanged;
    const int64_t lMode = Sent(c.mName);
    // The bound protects the index into kModeLetters; a mode outside it sends nothing.
    if (c.mChanged && lMode >= 0 && lMode <= 3) {
      const QvResult lResult = Send(std::string("shm ") + kModeLetters[lMode] + "\r");
      if (lResult != QV_RESULT_OK) {
        Restore(c);
        return lResult;
      }
    }
  }
  auto Positions = [&](const char* aWord, const char* aFirst, const char* aSecond) -> QvResult {
    // Both are compared before the test, so that both last-sent values are current when the
    // command is built. The camera takes the edges together: moving left from 1 to 101 with right
    // at 640 sends "shw 101 640".
    const Compared a = Compare(aFirst), b = Compare(aSecond);
    if (!a.mChanged && !b.mChanged) return QV_RESULT_OK;
    lWindowChanged = true;
    const QvResult lResult =
        Send(std::string(aWord) + " " + Number(Sent(aFirst)) + " " + Number(Sent(aSecond)) + "\r");
    if (lResult != QV_RESULT_OK) {
      Restore(a);
      Restore(b);
    }
    return lResult;
  };
  QV_ORVEX_TRY(Positions("shw", "Horizontal Window Position Left", "Horizontal Window Position Right"));
  {
    const Compared c = Compare("Vertical Window Mode");
    lWindowChanged |= c.mChanged;
    const int64_t lMode = Sent(c.mName);
    if (c.mChanged && lMode >= 0 && lMode <= 2) {
      const QvResult lResult = Send(std::string("svm ") + kModeLetters[lMode] + "\r");
      if (lResult != QV_RESULT_OK) {
        Restore(c);
        return lResult;
      }
    }
  }
  QV_ORVEX_TRY(Positions("svw", "Vertical Window Top Lines", "Vertical Window Bottom Lines"));

  // Exposure.
  QV_ORVEX_TRY(Pair("Shutter Enable", "Shutter Time", "sst"));
  QV_ORVEX_TRY(Pair("Long Integration Enable", "Long Integration Time", "sli"));
  QV_ORVEX_TRY(Pair("Strobe Position Enable", "Strobe Position", "ssp"));
  QV_ORVEX_TRY(Single("Trigger Duration", Word("std")));
  QV_ORVEX_TRY(Single("Pre Exposure Standard Time", Word("spe")));
  QV_ORVEX_TRY(Single("Pre Exposure Double Time", Word("sde")));
  // 0 has its own word here, "slt off"; 1 and 2 go out as numbers. The wait applies to each of
  // them.
  QV_ORVEX_TRY(Single(
      "User LUT", [](int64_t aValue) { return aValue == 0 ? std::string("slt off\r") : Word("slt")(aValue); },
      kTableWaitMs));
  {
    // Sent only to a camera that has it; the last-sent value follows the parameter either way.
    const Compared c = Compare("Flat Field Correction");
    if (c.mChanged && mCamera.mHasFlatFieldCorrection) {
      const bool lOn = Sent(c.mName) != 0;
      // Only switching on waits for the table; switching off goes on at once.
      const QvResult lResult = Send(lOn ? "sfc on\r" : "sfc off\r", lOn ? kTableWaitMs : 0);
      if (lResult != QV_RESULT_OK) {
        Restore(c);
        return lResult;
      }
    }
  }

  // Channels.
  auto Gain = [&](const char* aName, const char* aWord) -> QvResult {
    // The true is needed: gains live in the floating half of the value, and the integer half would
    // show no change. A gain of 6 on channel 1 goes out as "sag 1 6.000000".
    const Compared c = Compare(aName, true);
    if (!c.mChanged) return QV_RESULT_OK;
    const QvResult lResult = Send(std::string(aWord) + " " + Decimal(SentF(aName)) + "\r");
    if (lResult != QV_RESULT_OK) Restore(c);
    return lResult;
  };
  QV_ORVEX_TRY(Single("Channel 1 Offset", Word("sao 1")));
  QV_ORVEX_TRY(Gain("Channel 1 Gain", "sag 1"));
  QV_ORVEX_TRY(Single("Channel 2 Offset", Word("sao 2")));
  QV_ORVEX_TRY(Gain("Channel 2 Gain", "sag 2"));

  // Image corrections.
  QV_ORVEX_TRY(Single("Noise Correction Enable", Switch("snc")));
  QV_ORVEX_TRY(Single("Defective Pixels Correction Enable", Switch("sdc")));
  QV_ORVEX_TRY(Single("Test Mode", [](int64_t aValue) {
    return aValue == 0 ? std::string("stm off\r") : Word("stm")(aValue);
  }));
  // Written out instead of using Single, because the Bayer step below needs to know whether the
  // reversal changed.
  const Compared lReversal = Compare("Image Reversal Enable");
  const bool lReversalSent = lReversal.mChanged;
  if (lReversalSent) {
    const QvResult lResult = Send(OnOff("sir", Sent(lReversal.mName)));
    if (lResult != QV_RESULT_OK) {
      Restore(lReversal);
      return lResult;
    }
  }
  // The Bayer phase follows the window and the reversal.
  if (lWindowChanged || lReversalSent) mCamera.UpdateBayerFlags();

  // Trigger.
  {
    const Compared lType = Compare("Trigger Type"), lMode = Compare("Trigger Mode");
    // Type and mode share one command, so a change of either sends both: type 2 with mode 1 gives
    // "str cc f". With type 0 the mode has no place in it, and "str off" is sent.
    if (lType.mChanged || lMode.mChanged) {
      const int64_t t = Sent("Trigger Type"), m = Sent("Trigger Mode");
      static const char* const kModes[] = {"s", "f", "d"};
      std::string lCommand;
      if (t == 0) lCommand = "str off\r";
      if ((t == 1 || t == 2) && m >= 0 && m <= 2)
        lCommand = std::string("str ") + (t == 1 ? "et " : "cc ") + kModes[m] + "\r";
      // A type or mode outside the known codes leaves the command empty, and nothing is sent.
      if (!lCommand.empty()) {
        const QvResult lResult = Send(lCommand);
        if (lResult != QV_RESULT_OK) {
          Restore(lType);
          Restore(lMode);
          return lResult;
        }
      }
    }
  }
  QV_ORVEX_TRY(Single("Exposure Pulse Width Control Enable", Switch("sci")));
  QV_ORVEX_TRY(Single("Negative Image Enable", Switch("sni")));
  QV_ORVEX_TRY(Pair("Auto Iris Enable", "Auto Iris Level", "sai"));
  {
    bool lPending = false;
    Compared lEnable{};
    // The rate goes first, since its command is also what switches the control on; the time
    // follows only while the control is on.
    QV_ORVEX_TRY(Pair("Orvex Frame Rate Control Enable", "Orvex Frame Rate", "sfr", lPending, lEnable));
    if (Sent("Orvex Frame Rate Control Enable") != 0) {
      // A camera without frame time gets no "sft"; the last-sent value follows all the same.
      const Compared c = Compare("Orvex Frame Time");
      if (c.mChanged && mCamera.mHasFrameTime) {
        const QvResult lResult = Send("sft " + Number(Sent(c.mName)) + "\r");
        if (lResult != QV_RESULT_OK) {
          Restore(c);
          if (lPending) Restore(lEnable);
          return lResult;
        }
      }
    }
  }
  QV_ORVEX_TRY(Single("Boot Mode", [](int64_t aValue) {
    static const char* const kModes[] = {"sbf f\r", "sbf u1\r", "sbf u2\r"};
    // The bound keeps the index inside the three commands; the empty string tells Single to send
    // nothing.
    return aValue >= 0 && aValue <= 2 ? std::string(kModes[aValue]) : std::string();
  }));

  // Temperature alarm: the thresholds change while the alarm is off.
  {
    const Compared lAlarm = Compare("Temperature Alarm Enable");
    if (lAlarm.mChanged) {
      const QvResult lResult = Send(OnOff("sta", Sent(lAlarm.mName)));
      if (lResult != QV_RESULT_OK) {
        Restore(lAlarm);
        return lResult;
      }
    }
    const Compared lSet = Compare("Temperature Alarm Set"), lClear = Compare("Temperature Alarm Clear");
    if (lSet.mChanged || lClear.mChanged) {
      // Worked case: the alarm is switched on and its set point goes from 80 to 85 in the same
      // run. The camera gets "sta on", then "sta off", "stt 85 75" and "sta on" again. With the
      // alarm off, only "stt" is sent.
      const bool lOn = Sent(lAlarm.mName) != 0;
      QvResult lResult = lOn ? Send("sta off\r") : QV_RESULT_OK;
      if (lResult != QV_RESULT_OK) {
        Restore(lAlarm);
        return lResult;
      }
      lResult = Send("stt " + Number(Sent(lSet.mName)) + " " + Number(Sent(lClear.mName)) + "\r");
      if (lResult != QV_RESULT_OK) {
        Restore(lSet);
        Restore(lClear);
        return lResult;
      }
      lResult = lOn ? Send("sta on\r") : QV_RESULT_OK;
      if (lResult != QV_RESULT_OK) {
        Restore(lAlarm);
        return lResult;
      }
    }
  }

  // The device's trigger routing.
  {
    const Compared lProgram = Compare("Orvex GPIO Program"), lEdge = Compare("External Trigger Edge");
    // No serial command of this writer is involved. A new edge alone also sets the program up
    // again, even though the program number is the same.
    if (lProgram.mChanged || lEdge.mChanged) {
      const QvResult lResult = mCamera.SetupGPIOProgram(uint32_t(Sent(lProgram.mName)));
      if (lResult != QV_RESULT_OK) {
        Restore(lProgram);
        return lResult;
      }
    }
  }
#undef QV_ORVEX_TRY
  return QV_RESULT_OK;
}

QvResult DurnexOrvex::SendChangedSettings() {
  // A slave sends nothing and compares nothing, so the last-sent values stay as they are and the
  // call still succeeds.
  if (IsSlave()) return QV_RESULT_OK;
  ChangeWriter lWriter(*this);
  return lWriter.Run();
}
