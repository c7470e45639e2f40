// Reading the camera's settings back ("gws") and sending the changed ones: the reply's parsing on
// its own, the read-back into the parameters and the image format, and the writer's commands against
// the fake camera, which a sent change reaches and a later read-back reports.
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DurnexOrvex.h"
#include "QvPixelTypeID.h"
#include "QvXMLDocument.h"
#include "orvex_bench.h"
#include "temp_folder.h"

namespace {

using orvextest::ErrorText;
using orvextest::OrvexBench;

using Tags = std::vector<std::pair<std::string, std::string>>;

// A reply as the camera sends it: a heading, one line per tag, the prompt.
std::string Reply(const Tags& aTags) {
  // Every tag line gets a line end before it and after it, as the parser needs: {{"st", "off"}}
  // becomes "gws\r\n\r\nSettings\r\nst off\r\n:". Tests for a line cut short write their reply out
  // by hand instead.
  std::string lReply = "gws\r\n\r\nSettings";
  for (const auto& [lTag, lValue] : aTags) lReply += "\r\n" + lTag + " " + lValue;
  return lReply + "\r\n:";
}

// The last value a report gives a name (a later tag may set it again), or none.
struct Found {
  // Keeps a reported 0 apart from a name that was not reported, since mValue is 0 in both cases.
  bool mPresent = false;
  double mValue = 0;
};
// Walks the entire list without stopping at the first match, so the last entry wins. That matters
// for "Orvex Frame Rate Control Enable", which both the fr and the ft line can decide.
Found Lookup(const DurnexOrvexReport& aReport, const std::string& aName) {
  Found lFound;
  for (const DurnexOrvexReport::Entry& lEntry : aReport.mEntries) {
    // Entries for taps and bit depth carry no name and are told apart by their kind; the tables
    // reach them through the made-up names "<taps>" and "<depth>". The null test has to come
    // first, because comparing a std::string with a null pointer is undefined.
    const bool lMatch = lEntry.mName != nullptr
                            ? aName == lEntry.mName
                            : (aName == "<taps>" && lEntry.mKind == DurnexOrvexReport::Kind::kDualTap) ||
                                  (aName == "<depth>" && lEntry.mKind == DurnexOrvexReport::Kind::kBitDepth);
    if (!lMatch) continue;
    lFound.mPresent = true;
    // Only the member that belongs to the entry's kind is read. Integers are widened to double so
    // that one table column can hold both sorts of value.
    lFound.mValue =
        lEntry.mKind == DurnexOrvexReport::Kind::kFloating ? lEntry.mFloating : double(lEntry.mInteger);
  }
  return lFound;
}

// An expected or a wanted value. Switches are written as 0 and 1, and modes by their number.
struct Value {
  const char* mName;
  double mValue;
};

}  // namespace

// The reply's lines one by one: their parsings, the family default for "off", the first line of a
// tag, and what a line that cannot be read leaves alone.
TEST(OrvexSettingsReply, EachTagIsParsedAsTheCameraWritesIt) {
  // "st off" is answered with the family's default, and constructing a model changes that default:
  // 50 after Reset, but 140 on an HT54. Without the reset the first case would depend on which
  // tests ran earlier.
  DurnexOrvexFamily::Get().Reset();
  // The member defaults let a case leave out either list. A name in mAbsent must not be reported
  // at all, which is stricter than being reported as 0.
  struct Case {
    const char* mWhat;
    std::string mReply;
    std::vector<Value> mValues = {};
    std::vector<const char*> mAbsent = {};
  };
  // Positions follow C's number prefixes, so "010" is 8 and "0x10" is 16. A line may report
  // several names, and "off" can still carry a value: "ft off" gives enable 0 and time 500000.
  // With "fr 30" before it the enable still ends at 0, because ft is handled after fr.
  const Case kCases[] = {
      {.mWhat = "shutter off: the family default",
       .mReply = Reply({{"st", "off"}}),
       .mValues = {{"Shutter Enable", 0}, {"Shutter Time", 50}}},
      {.mWhat = "shutter on",
       .mReply = Reply({{"st", "1200"}}),
       .mValues = {{"Shutter Enable", 1}, {"Shutter Time", 1200}}},
      {.mWhat = "only the first line of a tag counts",
       .mReply = Reply({{"td", "5"}, {"td", "7"}}),
       .mValues = {{"Trigger Duration", 5}}},
      {.mWhat = "a tag counts at a line start only",
       .mReply = Reply({{"x", "td 9"}, {"ttd", "8"}}),
       .mAbsent = {"Trigger Duration"}},
      {.mWhat = "external trigger, double",
       .mReply = Reply({{"tr", "et d"}}),
       .mValues = {{"Trigger Type", 1}, {"Trigger Mode", 2}}},
      {.mWhat = "external trigger alone keeps the mode",
       .mReply = Reply({{"tr", "et"}}),
       .mValues = {{"Trigger Type", 1}},
       .mAbsent = {"Trigger Mode"}},
      {.mWhat = "camera control, standard",
       .mReply = Reply({{"tr", "cc s"}}),
       .mValues = {{"Trigger Type", 2}, {"Trigger Mode", 0}}},
      {.mWhat = "trigger off",
       .mReply = Reply({{"tr", "off"}}),
       .mValues = {{"Trigger Type", 0}, {"Trigger Mode", 0}}},
      {.mWhat = "thresholds with their unit",
       .mReply = Reply({{"tt", "70C 65C"}}),
       .mValues = {{"Temperature Alarm Set", 70}, {"Temperature Alarm Clear", 65}}},
      {.mWhat = "one negative threshold",
       .mReply = Reply({{"tt", "-5"}}),
       .mValues = {{"Temperature Alarm Set", -5}, {"Temperature Alarm Clear", -5}}},
      {.mWhat = "octal and hexadecimal positions",
       .mReply = Reply({{"hw", "010 640"}, {"vw", "0x10 20"}}),
       .mValues = {{"Horizontal Window Position Left", 8},
                   {"Horizontal Window Position Right", 640},
                   {"Vertical Window Top Lines", 16},
                   {"Vertical Window Bottom Lines", 20}}},
      {.mWhat = "a window line with one number changes nothing",
       .mReply = Reply({{"hw", "5"}, {"vw", ""}}),
       .mAbsent = {"Horizontal Window Position Left", "Horizontal Window Position Right",
                   "Vertical Window Top Lines", "Vertical Window Bottom Lines"}},
      {.mWhat = "window modes",
       .mReply = Reply({{"hm", "c"}, {"vm", "b"}}),
       .mValues = {{"Horizontal Window Mode", 3}, {"Vertical Window Mode", 2}}},
      {.mWhat = "an unknown window mode",
       .mReply = Reply({{"hm", "x"}, {"vm", "c"}}),
       .mAbsent = {"Horizontal Window Mode", "Vertical Window Mode"}},
      {.mWhat = "frame rate, then frame time decides the enable",
       .mReply = Reply({{"fr", "30"}, {"ft", "off"}}),
       .mValues = {{"Orvex Frame Rate", 30},
                   {"Orvex Frame Rate Control Enable", 0},
                   {"Orvex Frame Time", 500000}}},
      {.mWhat = "frame time on",
       .mReply = Reply({{"fr", "off"}, {"ft", "2000"}}),
       .mValues = {{"Orvex Frame Rate", 2},
                   {"Orvex Frame Rate Control Enable", 1},
                   {"Orvex Frame Time", 2000}}},
      {.mWhat = "boot mode in the whole line", .mReply = Reply({{"bf", "f"}}), .mValues = {{"Boot Mode", 0}}},
      {.mWhat = "boot mode u2", .mReply = Reply({{"bf", "u2"}}), .mValues = {{"Boot Mode", 2}}},
      {.mWhat = "boot mode unknown", .mReply = Reply({{"bf", "x"}}), .mAbsent = {"Boot Mode"}},
      {.mWhat = "look-up table and test mode",
       .mReply = Reply({{"lt", "1"}, {"tm", "2"}}),
       .mValues = {{"User LUT", 1}, {"Test Mode", 2}}},
      {.mWhat = "look-up table off, test mode off",
       .mReply = Reply({{"lt", "off"}, {"tm", "off"}}),
       .mValues = {{"User LUT", 0}, {"Test Mode", 0}}},
      {.mWhat = "look-up table and test mode unknown",
       .mReply = Reply({{"lt", "x"}, {"tm", "x"}}),
       .mAbsent = {"User LUT", "Test Mode"}},
      {.mWhat = "taps and bit depth",
       .mReply = Reply({{"dm", "on"}, {"bd", "10"}}),
       .mValues = {{"<taps>", 1}, {"<depth>", 10}}},
      {.mWhat = "one tap, bit depth unknown",
       .mReply = Reply({{"dm", "off"}, {"bd", "x"}}),
       .mValues = {{"<taps>", 0}},
       .mAbsent = {"<depth>"}},
      {.mWhat = "channels",
       .mReply = Reply({{"ao 1", "20"}, {"ao 2", "30"}, {"ag 1", "6.5"}, {"ag 2", " 12.25"}}),
       .mValues = {{"Channel 1 Offset", 20},
                   {"Channel 2 Offset", 30},
                   {"Channel 1 Gain", 6.5},
                   {"Channel 2 Gain", 12.25}}},
      {.mWhat = "switches",
       .mReply =
           Reply({{"nc", "on"}, {"dc", "off"}, {"ir", "on"}, {"ni", "on"}, {"ci", "off"}, {"ta", "on"}}),
       .mValues = {{"Noise Correction Enable", 1},
                   {"Defective Pixels Correction Enable", 0},
                   {"Image Reversal Enable", 1},
                   {"Negative Image Enable", 1},
                   {"Exposure Pulse Width Control Enable", 0},
                   {"Temperature Alarm Enable", 1}}},
      {.mWhat = "live values",
       .mReply = Reply({{"cs", "29.97"}, {"ce", "20000"}, {"ct", "-3.5"}}),
       .mValues = {{"Camera Speed", 29.97}, {"Camera Exposure", 20000}, {"Current Temperature", -3.5}}},
      {.mWhat = "a long line is taken whole",
       .mReply = Reply({{"nc", std::string(300, 'x') + " off"}}),
       .mValues = {{"Noise Correction Enable", 0}}},
      {.mWhat = "integers stop at the first character that does not fit",
       .mReply = Reply({{"td", "  12ms"}, {"pe", "x"}}),
       .mValues = {{"Trigger Duration", 12}, {"Pre Exposure Standard Time", 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // The parser gets nothing but the text, so this test needs no camera object and no connection.
    const DurnexOrvexReport lReport = ParseDurnexOrvexSettings(c.mReply);
    for (const Value& lValue : c.mValues) {
      const Found lFound = Lookup(lReport, lValue.mName);
      // Presence is checked on its own, because a missing name looks up as 0 and would otherwise
      // satisfy each case that expects 0.
      EXPECT_TRUE(lFound.mPresent) << lValue.mName;
      // The comparison is exact, without a tolerance: text such as "29.97" has to give the same
      // double as the literal in the table.
      EXPECT_EQ(lValue.mValue, lFound.mValue) << lValue.mName;
    }
    for (const char* lName : c.mAbsent) EXPECT_FALSE(Lookup(lReport, lName).mPresent) << lName;
  }
}

// The two features are known by their tags alone; a reply of 2048 characters or more reports nothing.
TEST(OrvexSettingsReply, FeaturesAndTheReplysLength) {
  DurnexOrvexFamily::Get().Reset();
  struct Case {
    const char* mWhat;
    std::string mReply;
    bool mFrameTime, mFlatField;
    // Counts entries, not lines: "st off" and "ft off" give two each, "fc on" gives one.
    size_t mEntries;
  };
  const std::string lBoth = Reply({{"ft", "off"}, {"fc", "on"}});
  // Starts as a normal reply of 41 characters whose three tags would give five entries, so that an
  // empty report can only come from the length.
  std::string lLong = Reply({{"st", "200"}, {"ft", "off"}, {"fc", "on"}});
  // The filler line goes in before the closing "\r\n:", which is 3 characters long. Its "\r\nzz "
  // takes 5, so 2048 - 5 - 41 = 2002 times 'x' bring the total to exactly 2048.
  lLong.insert(lLong.size() - 3, "\r\nzz " + std::string(2048 - 5 - lLong.size(), 'x'));
  std::string lJustShort = lLong;
  // Removes the last 'x', which sits just before the three closing characters. The tags and the
  // line structure stay whole, and only the length drops to 2047.
  lJustShort.erase(lJustShort.size() - 4, 1);
  // In the two cases without a line end the feature is recognised although its line yields no
  // entry. At 2047 characters the five entries are st and ft with two each and fc with one; the
  // filler tag adds none.
  const Case kCases[] = {
      {"both", lBoth, true, true, 3},
      {"neither", Reply({{"st", "off"}}), false, false, 2},
      {"frame time without a line end", "gws\r\n\r\nSettings\r\nft 1000", true, false, 0},
      {"flat field without a line end", "gws\r\n\r\nSettings\r\nfc on", false, true, 0},
      {"2048 characters", lLong, false, false, 0},
      {"2047 characters", lJustShort, true, true, 5},
      {"empty", "", false, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    const DurnexOrvexReport lReport = ParseDurnexOrvexSettings(c.mReply);
    EXPECT_EQ(c.mFrameTime, lReport.mHasFrameTime);
    EXPECT_EQ(c.mFlatField, lReport.mHasFlatFieldCorrection);
    // The count also catches additional entries, which looking up single names would not show.
    EXPECT_EQ(c.mEntries, lReport.mEntries.size());
  }
  // Guards the arithmetic above: if the text of the reply were edited wrongly, the two boundary
  // cases would no longer sit on either side of the limit.
  EXPECT_EQ(2048u, lLong.size());
}

namespace {

// Fixture for tests that need a connected fake camera. A test changes the camera's settings with
// Report, lets a model read them by constructing it or by ReadAllSettings, looks at the result
// with Get, and ends with Restore so that the next case starts from the camera's own settings.
class OrvexReadBack : public OrvexBench {
 protected:
  // Connects but makes no camera object: constructing one already reads the settings, so each test
  // must first be able to prepare the fake camera.
  void SetUp() override {
    mNetwork = "127.53.";
    OrvexBench::SetUp();
    Connect();
  }
  // Settings of the fake camera for one case; Restore puts the camera's own back.
  void Report(const Tags& aTags) {
    for (const auto& [lTag, lValue] : aTags) {
      // Only the first value seen for a tag is kept. A tag given twice, or a second Report before
      // Restore, therefore cannot replace the camera's own value with one from a case.
      if (mSaved.count(lTag) == 0) mSaved[lTag] = mCamera.GetSetting(lTag);
      mCamera.SetSetting(lTag, lValue);
    }
  }
  void Restore() {
    for (const auto& [lTag, lValue] : mSaved) mCamera.SetSetting(lTag, lValue);
    // Without this a later Report would find the tag already saved and skip it, and Restore could
    // put back a stale value.
    mSaved.clear();
  }
  // A value of the family's or the camera interface's parameter, as the camera object holds it.
  static double Get(DurnexOrvex& aCamera, const char* aName) {
    // The parameter's type picks the overload, through the type of the local variable passed in.
    // Both start at -1, so a failed read is not mistaken for a legitimate 0.
    const QvString lName(aName);
    if (aCamera.GetParameterType(lName) == QV_PARAMETER_FLOATING_POINT) {
      double lValue = -1;
      EXPECT_EQ(QV_RESULT_OK, aCamera.GetParameter(lName, lValue)) << aName;
      return lValue;
    }
    int64_t lValue = -1;
    EXPECT_EQ(QV_RESULT_OK, aCamera.GetParameter(lName, lValue)) << aName;
    return double(lValue);
  }
  static void Set(DurnexOrvex& aCamera, const char* aName, double aValue) {
    const QvString lName(aName);
    // The type decides which overload is called, so the tables can write plain numbers: any value
    // but 0 switches a boolean on, and integers lose their fraction, which is why the tables give
    // whole numbers for them.
    const uint32_t lType = aCamera.GetParameterType(lName);
    if (lType == QV_PARAMETER_FLOATING_POINT)
      aCamera.SetParameter(lName, aValue);
    else if (lType == QV_PARAMETER_BOOL)
      aCamera.SetParameter(lName, aValue != 0);
    else
      aCamera.SetParameter(lName, int64_t(aValue));
  }

  // The camera's own values by tag, for the tags changed since the last Restore; empty between
  // cases.
  std::map<std::string, std::string> mSaved;
};

}  // namespace

// Constructing a model reads its camera back: the parameters and what the camera was last told take
// the reported values, and the image format follows them.
TEST_F(OrvexReadBack, ConstructionTakesTheReportedSettings) {
  ASSERT_FALSE(HasFatalFailure());
  // Picks the class to construct, and with it the defaults and the sensor size: the full image is
  // 4000 by 2672 on the HT54, while the HT17 cases start from 1000 by 1000.
  enum class Model { kHT17, kHT54 };
  struct Case {
    const char* mWhat;
    Model mModel = Model::kHT17;
    Tags mTags = {};
    bool mColor = false;
    bool mPacked = false;
    std::vector<Value> mValues = {};  // parameters, and for the family's also what was last sent
    uint32_t mGrabberTaps = 0;        // 0: not looked at
  };
  // Both window ends count: 101..740 is 740 - 101 + 1 = 640 columns. Widths are rounded down to a
  // multiple of 4, so 1..639 gives 636, and "010 640" is 8..640, 633 columns, giving 632. Lines
  // are rounded down to an even number for colour only: 1..481 is 480 in colour and 481 in grey.
  const Case kCases[] = {
      {.mWhat = "shutter off on HT54: the model's default",
       .mModel = Model::kHT54,
       .mTags = {{"st", "off"}},
       .mValues = {{"Shutter Enable", 0}, {"Shutter Time", 140}}},
      {.mWhat = "shutter 1200",
       .mTags = {{"st", "1200"}},
       .mValues = {{"Shutter Enable", 1}, {"Shutter Time", 1200}}},
      {.mWhat = "full size",
       .mModel = Model::kHT54,
       .mValues = {{"Size X", 4000}, {"Size Y", 2672}, {"Offset X", 0}}},
      {.mWhat = "window 101..740",
       .mTags = {{"hm", "w"}, {"hw", "101 740"}},
       .mValues = {{"Size X", 640}, {"Horizontal Window Mode", 1}, {"Horizontal Window Position Left", 101}}},
      {.mWhat = "window width to a multiple of 4",
       .mTags = {{"hm", "w"}, {"hw", "1 639"}},
       .mValues = {{"Size X", 636}}},
      {.mWhat = "octal left position",
       .mTags = {{"hm", "w"}, {"hw", "010 640"}},
       .mValues = {{"Size X", 632}, {"Horizontal Window Position Left", 8}}},
      {.mWhat = "centre mode", .mTags = {{"hm", "c"}}, .mValues = {{"Size X", 228}}},
      {.mWhat = "half modes",
       .mTags = {{"hm", "b"}, {"vm", "b"}},
       .mValues = {{"Size X", 500}, {"Size Y", 500}}},
      {.mWhat = "colour lines 1..481",
       .mTags = {{"vm", "w"}, {"vw", "1 481"}},
       .mColor = true,
       .mValues = {{"Size Y", 480}}},
      {.mWhat = "grey lines 1..481", .mTags = {{"vm", "w"}, {"vw", "1 481"}}, .mValues = {{"Size Y", 481}}},
      {.mWhat = "10 bits, not packed",
       .mTags = {{"bd", "10"}},
       .mValues = {{"Pixel Type", GRAYSCALE_10_NORMALIZED}}},
      {.mWhat = "10 bits, packed",
       .mTags = {{"bd", "10"}},
       .mPacked = true,
       .mValues = {{"Pixel Type", GRAYSCALE_10 | PIXEL_TYPE_PACKED}}},
      {.mWhat = "8 bits, packed",
       .mTags = {{"bd", "8"}},
       .mPacked = true,
       .mValues = {{"Pixel Type", GRAYSCALE_8}}},
      {.mWhat = "8 bits", .mTags = {{"bd", "8"}}, .mValues = {{"Pixel Type", GRAYSCALE_8}}},
      {.mWhat = "colour 12 bits",
       .mTags = {{"bd", "12"}},
       .mColor = true,
       .mValues = {{"Pixel Type", BAYER_RGB_12_NORMALIZED}}},
      {.mWhat = "colour 8 bits",
       .mTags = {{"bd", "8"}},
       .mColor = true,
       .mValues = {{"Pixel Type", BAYER_RGB_8}}},
      {.mWhat = "two taps", .mTags = {{"dm", "on"}}, .mValues = {{"Tap Quantity", 2}}, .mGrabberTaps = 2},
      {.mWhat = "one tap", .mTags = {{"dm", "off"}}, .mValues = {{"Tap Quantity", 1}}, .mGrabberTaps = 1},
      {.mWhat = "external trigger: GPIO program 3",
       .mTags = {{"tr", "et s"}},
       .mValues = {{"Trigger Type", 1}, {"Orvex GPIO Program", 3}}},
      {.mWhat = "camera control: GPIO program 0",
       .mTags = {{"tr", "cc f"}},
       .mValues = {{"Trigger Type", 2}, {"Trigger Mode", 1}, {"Orvex GPIO Program", 0}}},
      {.mWhat = "look-up table, test mode, thresholds",
       .mTags = {{"lt", "2"}, {"tm", "3"}, {"tt", "70C 65C"}, {"ag 1", "7.25"}},
       .mValues = {{"User LUT", 2},
                   {"Test Mode", 3},
                   {"Temperature Alarm Set", 70},
                   {"Temperature Alarm Clear", 65},
                   {"Channel 1 Gain", 7.25}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // The family outlives the camera objects, so values read in the case before would otherwise
    // still be there for settings this case does not mention.
    DurnexOrvexFamily::Get().Reset();
    // The settings and the model name must be in place before Make, because the constructor itself
    // reads them.
    Report(c.mTags);
    // The names differ only in the final C, which is what makes the model a colour one with Bayer
    // pixel types.
    mCamera.SetText("gmn", c.mColor ? "KVR-HT17--GC" : "KVR-HT17--G");
    // Make returns a different class in each branch; the cast to the base gives the conditional
    // operator one common type to refer to.
    DurnexOrvex& lCamera = c.mModel == Model::kHT54 ? static_cast<DurnexOrvex&>(Make<DurnexOrvexHT54>())
                                                    : Make<DurnexOrvexHT17>();
    if (c.mPacked) {
      // The grabber's packing follows the camera's pixel type at each update: set it just before.
      ASSERT_EQ(QV_RESULT_OK, mGrabber->SetParameter(grabber_parameter::PACKED, true));
      // The constructor derived the pixel type before PACKED was set, so it is derived once more.
      // Now 10 bits give the packed type, while 8 bits stay GRAYSCALE_8.
      lCamera.ReadAllSettings();
    }
    for (const Value& lValue : c.mValues) {
      SCOPED_TRACE(lValue.mName);
      EXPECT_EQ(lValue.mValue, Get(lCamera, lValue.mName));
      // A name the family does not know belongs to the camera interface, which has no last sent
      // value to compare.
      const DurnexOrvexValue* lFamily = DurnexOrvexFamily::Get().Find(lValue.mName);
      if (lFamily == nullptr) continue;
      // Floating point parameters keep their last sent value in mLastSentF, the others in
      // mLastSent, so the type says which of the two is meaningful.
      if (lCamera.GetParameterType(QvString(lValue.mName)) == QV_PARAMETER_FLOATING_POINT)
        EXPECT_EQ(lValue.mValue, lFamily->mLastSentF);
      else
        EXPECT_EQ(lValue.mValue, double(lFamily->mLastSent));
    }
    if (c.mGrabberTaps != 0) {
      EXPECT_EQ(c.mGrabberTaps, uint32_t(mGrabber->GetParameterInt(grabber_parameter::TAP_QUANTITY)));
    }
    // No case takes ft or fc away from the fake camera, so both features must be found each time.
    EXPECT_TRUE(lCamera.mHasFrameTime);
    EXPECT_TRUE(lCamera.mHasFlatFieldCorrection);
    // What was read is what the camera was last told: the construction's writer had nothing to send.
    for (const std::string& lCommand : mCamera.TakeCommands()) {
      // Commands that read begin with 'g'. The tap mode is the one setting the construction may
      // send although it was just read; any other command means that a reported value was not
      // recorded as last sent.
      const bool lExpected = lCommand[0] == 'g' || lCommand == "sdm on" || lCommand == "sdm off";
      EXPECT_TRUE(lExpected) << lCommand;
    }
    Restore();
    mCameras.clear();
  }
}

// An error for a reply: nothing changes but the two features, which are then unknown; the image
// format is derived again from what the camera was last told. (A reply of 2048 characters or more
// reads the same, see FeaturesAndTheReplysLength: the simulated port is not made for a burst that
// long.)
TEST_F(OrvexReadBack, AnErrorReplyChangesNothing) {
  ASSERT_FALSE(HasFatalFailure());
  // Constructed while the camera still answers, so that both features are known and there is
  // something to lose when the reply fails.
  DurnexOrvex& lCamera = Make<DurnexOrvexHT17>();
  ASSERT_TRUE(lCamera.mHasFrameTime);
  ASSERT_TRUE(lCamera.mHasFlatFieldCorrection);
  // Makes the camera's state differ from the object's: had any of the reply been taken, the
  // shutter would now be on with 1200 instead of off with 100.
  Report({{"st", "1200"}});
  mCamera.Refuse("gws");
  lCamera.ReadAllSettings();
  EXPECT_FALSE(lCamera.mHasFrameTime);
  EXPECT_FALSE(lCamera.mHasFlatFieldCorrection);
  EXPECT_EQ(0, Get(lCamera, "Shutter Enable"));
  EXPECT_EQ(100, Get(lCamera, "Shutter Time"));
  // The last sent value has to stay as well, otherwise the next call of the writer would compare
  // against something the camera never reported.
  EXPECT_EQ(100, DurnexOrvexFamily::Get()["Shutter Time"].mLastSent);
  EXPECT_EQ(1000, Get(lCamera, "Size X"));
  Restore();
}

namespace {

// The writer on an HT17 whose camera was just read back, under a German locale: each case's stages
// set parameters and expect the exact commands, in order, and the long waits.
class OrvexWriter : public OrvexReadBack {
 protected:
  void SetUp() override {
    OrvexReadBack::SetUp();
    // A fatal assertion inside the base SetUp returns from that function only, so the failure is
    // checked here before a camera is constructed on a missing connection.
    ASSERT_FALSE(HasFatalFailure());
    mOrvex = &Make<DurnexOrvexHT17>();
    // Throws away what the construction sent and waited for, so that the tests count only their
    // own commands.
    mCamera.TakeCommands();
    TakePauses();
  }
  void TearDown() override {
    // The locale belongs to the whole process. It is put back here rather than in the test body,
    // so that a skipped or failed test does not leave decimal commas to the tests after it.
    setlocale(LC_ALL, "C");
    OrvexReadBack::TearDown();
  }
  // The commands and long waits of one call of the writer.
  QvResult Send(std::vector<std::string>& aCommands, std::vector<uint32_t>& aWaits) {
    // Both lists hold everything since they were last taken, so the caller empties them before the
    // call if anything else has talked to the camera in between.
    const QvResult lResult = mOrvex->SendChangedSettings();
    aCommands = mCamera.TakeCommands();
    aWaits.clear();
    for (uint32_t lPause : TakePauses()) {
      // Pauses of 1 or less are left out, so that the tables need to list only the long waits,
      // such as the 500 after "slt 2".
      if (lPause > 1) aWaits.push_back(lPause);
    }
    return lResult;
  }
  // Set by SetUp for each test; this class does not delete it.
  DurnexOrvex* mOrvex = nullptr;
};

}  // namespace

// Each case reads the camera back, runs its stages one after the other on the same object, and
// then reads back again to show that the camera holds what was sent. One camera object serves all
// cases, so a case relies on its own read-back to replace the values of the one before.
TEST_F(OrvexWriter, SendsWhatChangedAndTheCameraReportsItBack) {
  ASSERT_FALSE(HasFatalFailure());
  // Declared at test scope rather than inside the check, so that the folder is still there while
  // the locale is in use.
  qvtest::TempFolder lLocales;
  // German writes a decimal comma. Under it a gain formatted by the locale would go out as
  // "6,500000", and a reply of "6.5" could be read as 6; the expected "sag 1 6.500000" rules that
  // out.
  if (!orvextest::UseGermanLocale(lLocales)) GTEST_SKIP() << "no German locale can be had on this machine";
  // All of mSets is applied before a single call of the writer. The expected commands stand in the
  // order the writer sends them, and an empty list means that nothing may go out.
  struct Stage {
    std::vector<Value> mSets;
    std::vector<std::string> mCommands;
    std::vector<uint32_t> mWaits = {};
  };
  // The stages build on each other: a value set in one stage and not sent is still pending in the
  // next.
  struct Case {
    const char* mWhat;
    Tags mTags;  // the camera's settings before the read-back
    std::vector<Stage> mStages;
  };
  // Parameters sharing a command go out together: the right position alone gives "shw 1 900". A
  // value whose switch is off waits: shutter time 200 sends nothing until the enable gives "sst
  // 200". Thresholds are sent with the alarm off, hence "sta off", "stt -10 75", "sta on". An
  // empty fc or ft value stands for a camera without that feature, for which no such command may
  // be sent.
  const Case kCases[] = {
      {"nothing right after a read-back", {}, {{{}, {}}}},
      {"right position alone", {}, {{{{"Horizontal Window Position Right", 900}}, {"shw 1 900"}}}},
      {"windows",
       {},
       {{{{"Horizontal Window Mode", 1}, {"Vertical Window Top Lines", 2}}, {"shm w", "svw 2 1000"}}}},
      {"shutter",
       {{"st", "off"}},
       {{{{"Shutter Time", 200}}, {}},
        {{{"Shutter Enable", 1}}, {"sst 200"}},
        {{{"Shutter Enable", 0}}, {"sst off"}}}},
      {"shutter time while on", {{"st", "300"}}, {{{{"Shutter Time", 400}}, {"sst 400"}}}},
      {"long integration on with its default", {}, {{{{"Long Integration Enable", 1}}, {"sli 30"}}}},
      {"gains with six decimals",
       {},
       {{{{"Channel 1 Gain", 6.5}, {"Channel 2 Offset", 20}}, {"sag 1 6.500000", "sao 2 20"}}}},
      {"trigger",
       {},
       {{{{"Trigger Type", 2}, {"Trigger Mode", 1}}, {"str cc f"}}, {{{"Trigger Type", 0}}, {"str off"}}}},
      {"alarm thresholds while the alarm is on",
       {{"ta", "on"}},
       {{{{"Temperature Alarm Set", -10}}, {"sta off", "stt -10 75", "sta on"}}}},
      {"alarm thresholds while it is off",
       {},
       {{{{"Temperature Alarm Set", 85}, {"Temperature Alarm Clear", 60}}, {"stt 85 60"}}}},
      {"user look-up table",
       {{"lt", "1"}},
       {{{{"User LUT", 0}}, {"slt off"}, {500}}, {{{"User LUT", 2}}, {"slt 2"}, {500}}}},
      {"flat field correction",
       {},
       {{{{"Flat Field Correction", 1}}, {"sfc on"}, {500}}, {{{"Flat Field Correction", 0}}, {"sfc off"}}}},
      {"no flat field correction", {{"fc", ""}}, {{{{"Flat Field Correction", 1}}, {}}}},
      {"frame time while enabled",
       {},
       {{{{"Orvex Frame Time", 1000}}, {}},
        {{{"Orvex Frame Rate Control Enable", 1}}, {"sfr 2", "sft 1000"}},
        {{{"Orvex Frame Time", 2000}}, {"sft 2000"}}}},
      {"no frame time",
       {{"ft", ""}},
       {{{{"Orvex Frame Rate Control Enable", 1}, {"Orvex Frame Rate", 25}}, {"sfr 25"}}}},
      {"switches, test mode and boot mode",
       {},
       {{{{"Noise Correction Enable", 1}, {"Test Mode", 2}, {"Negative Image Enable", 1}, {"Boot Mode", 1}},
         {"snc on", "stm 2", "sni on", "sbf u1"}},
        {{{"Test Mode", 0}, {"Auto Iris Enable", 1}, {"Auto Iris Level", 5}}, {"stm off", "sai 5"}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    Report(c.mTags);
    mOrvex->ReadAllSettings();
    // The read-back sends commands of its own, which must not be counted for the first stage.
    mCamera.TakeCommands();
    TakePauses();
    for (size_t i = 0; i < c.mStages.size(); ++i) {
      SCOPED_TRACE("stage " + std::to_string(i));
      const Stage& lStage = c.mStages[i];
      for (const Value& lValue : lStage.mSets) Set(*mOrvex, lValue.mName, lValue.mValue);
      // Emptied after the parameters are set, so that the lists compared below hold only what the
      // writer itself did.
      mCamera.TakeCommands();
      TakePauses();
      std::vector<std::string> lCommands;
      std::vector<uint32_t> lWaits;
      EXPECT_EQ(QV_RESULT_OK, Send(lCommands, lWaits)) << ErrorText(*mOrvex);
      EXPECT_EQ(lStage.mCommands, lCommands);
      EXPECT_EQ(lStage.mWaits, lWaits);
    }
    // The camera took every change: read back, nothing differs.
    mOrvex->ReadAllSettings();
    // Drops the read-back's own commands; the call below must then find every parameter equal to
    // its last sent value.
    mCamera.TakeCommands();
    std::vector<std::string> lCommands;
    std::vector<uint32_t> lWaits;
    EXPECT_EQ(QV_RESULT_OK, Send(lCommands, lWaits));
    EXPECT_EQ(std::vector<std::string>{}, lCommands);
    // Comes after the second read-back, which needs the camera still holding what the stages sent.
    Restore();
  }
}

// A refused command ends the writer: its parameters go back to what the camera was last told and
// later settings stay pending until the next call.
TEST_F(OrvexWriter, TheFirstFailureEndsTheCall) {
  ASSERT_FALSE(HasFatalFailure());
  DurnexOrvexFamily& lFamily = DurnexOrvexFamily::Get();
  // A pending enable goes back with its value.
  mCamera.Refuse("sst");
  // Switching the shutter on sends the time it already has, so the refused command is "sst 100".
  // The trigger duration set next comes later in the writer's order and is not reached.
  Set(*mOrvex, "Shutter Enable", 1);
  Set(*mOrvex, "Trigger Duration", 20);
  std::vector<std::string> lCommands;
  std::vector<uint32_t> lWaits;
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, Send(lCommands, lWaits));
  EXPECT_EQ(std::vector<std::string>{"sst 100"}, lCommands);
  EXPECT_EQ(0, Get(*mOrvex, "Shutter Enable"));
  EXPECT_EQ(0, lFamily["Shutter Enable"].mLastSent);
  // Still 1, the value from before, while the parameter itself holds 20. That difference is what
  // makes the next call send it.
  EXPECT_EQ(1, lFamily["Trigger Duration"].mLastSent);
  // Step 8 refused: nothing after it goes out.
  mCamera.Refuse("std");
  // The trigger duration is still pending from the first call, so this call starts with "std 20"
  // and, when that is refused, reaches neither of the two settings made here.
  Set(*mOrvex, "Pre Exposure Standard Time", 20);
  Set(*mOrvex, "Negative Image Enable", 1);
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, Send(lCommands, lWaits));
  EXPECT_EQ(std::vector<std::string>{"std 20"}, lCommands);
  EXPECT_EQ(1, Get(*mOrvex, "Trigger Duration"));
  EXPECT_EQ(1, lFamily["Trigger Duration"].mLastSent);
  // The refused parameter went back to 1, but this one was never tried: it keeps the wanted 20
  // against a last sent 10 and stays pending.
  EXPECT_EQ(20, Get(*mOrvex, "Pre Exposure Standard Time"));
  EXPECT_EQ(10, lFamily["Pre Exposure Standard Time"].mLastSent);
  EXPECT_EQ(0, lFamily["Negative Image Enable"].mLastSent);
}

// A changed window moves the Bayer phase of a colour camera.
TEST_F(OrvexReadBack, ChangingTheWindowMovesTheBayerPhase) {
  ASSERT_FALSE(HasFatalFailure());
  mCamera.SetText("gmn", "KVR-HT17--GC");
  // Window mode has to be on before the construction, so that the left position takes part in the
  // image format.
  Report({{"hm", "w"}});
  DurnexOrvex& lCamera = Make<DurnexOrvexHT17>();
  EXPECT_EQ(BAYER_RGB_8, int64_t(Get(lCamera, "Pixel Type")));
  // The window starts at column 1, the sensor's first, so the phase is the unshifted one.
  EXPECT_EQ(0u, uint32_t(lCamera.GetParameterInt(camera_parameter::STARTING_BAYER_FLAG)));
  mCamera.TakeCommands();
  // Moving the start by one column makes each line begin with the other colour of its pair. The
  // flag must follow once the writer has sent the window, going from 0 to 0x40.
  Set(lCamera, "Horizontal Window Position Left", 2);
  EXPECT_EQ(QV_RESULT_OK, lCamera.SendChangedSettings());
  EXPECT_EQ(std::vector<std::string>{"shw 2 1000"}, mCamera.TakeCommands());
  EXPECT_EQ(0x40u, uint32_t(lCamera.GetParameterInt(camera_parameter::STARTING_BAYER_FLAG)));
  Restore();
}

// A grey camera, and a colour one whose window starts on the sensor's first phase, hold the Bayer flag
// 0: the configuration the application saves with it is read back by the camera of the next
// connection, as the application and the capture programs read it, instead of being refused.
TEST_F(OrvexReadBack, ASavedConfigurationWithoutABayerPhaseLoadsAgain) {
  ASSERT_FALSE(HasFatalFailure());
  for (const char* lModel : {"KVR-HT17--G", "KVR-HT17--GC"}) {
    SCOPED_TRACE(lModel);
    mCamera.SetText("gmn", lModel);
    DurnexOrvex& lSaved = Make<DurnexOrvexHT17>();
    // The test is about flag 0, so it stops here if the camera holds anything else.
    ASSERT_EQ(0u, uint32_t(lSaved.GetParameterInt(camera_parameter::STARTING_BAYER_FLAG)));
    // One file per model, so that the second round cannot load the configuration of the first.
    const std::string lPath = mFolder.File(std::string(lModel) + ".xml");
    {
      // The block ends the writing document before the file is opened again, so that the loading
      // below works from the file alone.
      QvXMLDocument lDocument{QvString(lPath.c_str())};
      ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument(QvString("Camera_Interface_Application"), 1, 0));
      ASSERT_EQ(QV_RESULT_OK, mConfig.SaveToXML(lDocument, false));
      ASSERT_EQ(QV_RESULT_OK, lSaved.SaveToXML(lDocument)) << ErrorText(lSaved);
      ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
    }
    // A new object stands for the next connection: it must accept the file without having seen the
    // document that wrote it.
    DurnexOrvex& lLoaded = Make<DurnexOrvexHT17>();
    QvXMLDocument lDocument{QvString(lPath.c_str())};
    ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    EXPECT_EQ(QV_RESULT_OK, lLoaded.LoadFromXML(lDocument)) << "\"" << ErrorText(lLoaded) << "\"";
    EXPECT_EQ(0u, uint32_t(lLoaded.GetParameterInt(camera_parameter::STARTING_BAYER_FLAG)));
  }
  // A flag without a phase set by hand is still refused.
  DurnexOrvex& lCamera = Make<DurnexOrvexHT17>();
  // Accepting 0 must not open the way for any other value: 0x100 is not 0, so it cannot pass as
  // "no phase".
  EXPECT_NE(QV_RESULT_OK, lCamera.SetParameter(camera_parameter::STARTING_BAYER_FLAG, uint32_t(0x100)));
}

// A multicast slave: the writer answers 0, sends nothing and changes nothing of what the camera was
// last told; the read-back finds no reply.
TEST_F(OrvexBench, ASlaveWriterSendsNothing) {
  // This test uses the base fixture directly, because OrvexReadBack already connects in its SetUp,
  // and not as a slave.
  mNetwork = "127.53.";
  Connect(true);
  // Connect runs in the test body here, and a fatal failure inside it would return from Connect
  // only.
  ASSERT_FALSE(HasFatalFailure());
  DurnexOrvex& lCamera = Make<DurnexOrvexHT17>();
  for (const char* lName : {"Trigger Duration", "Horizontal Window Position Right", "User LUT"})
    ASSERT_EQ(QV_RESULT_OK, lCamera.SetParameter(QvString(lName), int64_t(2))) << lName;
  ASSERT_EQ(QV_RESULT_OK, lCamera.SetParameter(QvString("Channel 1 Gain"), 9.5));
  // A copy of the whole family, not a reference, so that it keeps the state from before the writer
  // ran. The parameters set above are pending in it, so the writer has something it could send.
  const DurnexOrvexFamily lBefore = DurnexOrvexFamily::Get();
  EXPECT_EQ(QV_RESULT_OK, lCamera.SendChangedSettings());
  // Counts raw bytes rather than commands, so even an incomplete command would be noticed.
  EXPECT_EQ(0u, mCamera.GetReceivedBytes());
  for (const char* lName :
       {"Trigger Duration", "Horizontal Window Position Right", "User LUT", "Channel 1 Gain"}) {
    // lBefore is const, so the lookup by name goes through a copy that may be modified.
    DurnexOrvexFamily lCopy = lBefore;
    EXPECT_EQ(lCopy[lName].mLastSent, DurnexOrvexFamily::Get()[lName].mLastSent) << lName;
    EXPECT_EQ(lCopy[lName].mLastSentF, DurnexOrvexFamily::Get()[lName].mLastSentF) << lName;
  }
  // Both are set by hand first, so that finding them false afterwards shows the read-back cleared
  // them, not that they had never been set.
  lCamera.mHasFrameTime = lCamera.mHasFlatFieldCorrection = true;
  lCamera.ReadAllSettings();
  EXPECT_FALSE(lCamera.mHasFrameTime);
  EXPECT_FALSE(lCamera.mHasFlatFieldCorrection);
  // The read-back, too, must not have sent its request: a slave only listens.
  EXPECT_EQ(0u, mCamera.GetReceivedBytes());
}
