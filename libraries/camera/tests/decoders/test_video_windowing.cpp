// The analog windowing extension on a simulated SAA7115 module: the gate registers it writes, the
// window it reads back (also one that lies wholly after the stored one), the line limit that follows
// the detected field rate, the refused windows, progressive mode and the source's page keeping the
// window's enable.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "QvGrabber.h"
#include "QvVideoAnalogWindowingExtension.h"
#include "QvVideoSourceExtension.h"
#include "QvVideoStatusExtension.h"
#include "QvXMLDocument.h"
#include "decoder_bench.h"
#include "temp_folder.h"

using namespace decodertest;
using AW = QvVideoAnalogWindowingExtension;
using VS = QvVideoSourceExtension;

namespace {

// Compared character for character with the extension's last error, including the two spaces
// before "and".
const char kLimit[] = "Value should be 312 or less for 50Hz  and 262 or less for 60Hz";
// The simulated decoder's usual 0x1F value with the 0x20 bit added, which makes the status
// extension report 60 Hz and lowers the line limit from 312 to 262.
constexpr uint8_t k60Hz = QvEngineVideoDecoders::STATUS_1F | 0x20;

// Fetches the windowing extension of the connected grabber as its concrete class, so that its
// parameters can be reached through the AW IDs.
AW& Windowing(QvGrabber& aGrabber) {
  auto* lWindowing = dynamic_cast<AW*>(aGrabber.GetExtension(AW::TYPE));
  EXPECT_NE(nullptr, lWindowing);
  return *lWindowing;
}

// A start and end line compared as a pair, so one expectation covers both bounds and a
// half-changed window shows up as a mismatch.
struct Window {
  uint32_t mStart, mEnd;
  bool operator==(const Window&) const = default;
};
// Takes the window from the extension's parameters and not from the decoder's registers, so it
// shows what a set, load or refusal left behind.
Window StoredWindow(const AW& aWindowing) {
  return {aWindowing.GetParameterInt(AW::VERTICAL_START), aWindowing.GetParameterInt(AW::VERTICAL_END)};
}

// Lets a failed comparison print a window as "15-262". It has to stay in the namespace of Window,
// where argument-dependent lookup finds it for the test framework.
std::ostream& operator<<(std::ostream& aOut, const Window& aWindow) {
  return aOut << aWindow.mStart << "-" << aWindow.mEnd;
}

}  // namespace

TEST(AnalogWindowing, SaveWritesTheGateAndTheEnable) {
  struct Case {
    const char* mWhat;
    bool mProgressive = false;
    bool mEnabled = false;
    Window mWindow;
    // The save changes 0x13 by reading it and writing it back, so its old content matters: outside
    // progressive mode bit 0 follows the enable and the other bits stay. 0x07 with the window off
    // becomes 0x06, and 0x40 with it on becomes 0x41.
    uint8_t m13;  // held before the save
    // The whole access sequence, including the read of 0x13. 0x15 and 0x16 take the low bytes of
    // start and end; 0x17 is 0xD8 plus bit 0 for a start of 256 or more and bit 1 for such an end.
    // For 256-300 that gives 0x00, 0x2C (300 is 0x12C) and 0xDB. 0x1B gets 0x52 whether the window
    // is enabled or not.
    std::vector<Access> mWrites;
  } const kCases[] = {
      {.mWhat = "the defaults",
       .mWindow = {15, 262},
       .m13 = 0x07,
       .mWrites = {W(0x17, 0xDA), W(0x15, 0x0F), W(0x16, 0x06), R(0x13, 0x07), W(0x13, 0x06), W(0x1B, 0x52)}},
      {.mWhat = "start 256",
       .mEnabled = true,
       .mWindow = {256, 300},
       .m13 = 0x00,
       .mWrites = {W(0x17, 0xDB), W(0x15, 0x00), W(0x16, 0x2C), R(0x13, 0x00), W(0x13, 0x01), W(0x1B, 0x52)}},
      {.mWhat = "below 256",
       .mEnabled = true,
       .mWindow = {20, 200},
       .m13 = 0x40,
       .mWrites = {W(0x17, 0xD8), W(0x15, 0x14), W(0x16, 0xC8), R(0x13, 0x40), W(0x13, 0x41), W(0x1B, 0x52)}},
      {.mWhat = "progressive mode leaves 0x13 as read",
       .mProgressive = true,
       .mEnabled = true,
       .mWindow = {15, 262},
       .m13 = 0x06,
       .mWrites = {W(0x17, 0xDA), W(0x15, 0x0F), W(0x16, 0x06), R(0x13, 0x06), W(0x13, 0x06), W(0x1B, 0x52)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // The module supports progressive mode in all cases; whether it is used is set per case
    // through the source extension below.
    DecoderBench lBench("127.56.2.1", {.mModule = 8, .mSubModule = 2, .mProgressive = true});
    QvGrabber& lGrabber = lBench.Connect();
    AW& lWindowing = Windowing(lGrabber);
    ASSERT_EQ(QV_RESULT_OK,
              lGrabber.GetExtension(VS::TYPE)->SetParameter(VS::PROGRESSIVE_MODE, c.mProgressive));
    ASSERT_EQ(QV_RESULT_OK, lWindowing.SetParameter(AW::WINDOWING_ENABLED, c.mEnabled));
    // The end goes first: each case's end lies above the start held after connecting, 15, and each
    // start lies below its own new end, so both steps are valid. An end of 300 is accepted just
    // because the decoder does not report 60 Hz here.
    ASSERT_EQ(QV_RESULT_OK, lWindowing.SetParameter(AW::VERTICAL_END, c.mWindow.mEnd))
        << qvtest::LastError(lWindowing);
    ASSERT_EQ(QV_RESULT_OK, lWindowing.SetParameter(AW::VERTICAL_START, c.mWindow.mStart))
        << qvtest::LastError(lWindowing);
    // Set after the parameters and right before the log is emptied, so the save is sure to find
    // this byte when it reads 0x13.
    lBench.Decoders().SetDecoderRegister(0, 0x13, c.m13);
    lBench.Forget();
    ASSERT_EQ(QV_RESULT_OK, lWindowing.SaveToGrabber()) << qvtest::LastError(lWindowing);
    EXPECT_EQ(c.mWrites, lBench.Decoders().Accesses());
  }
}

TEST(AnalogWindowing, LoadTakesAnyValidWindowTheDecoderHolds) {
  struct Case {
    const char* mWhat;
    // The bytes the decoder holds before the load. The window counts as enabled when the low two
    // bits of 0x13 equal 1 and 0x1B has bit 0x10: 0x41 with 0x10 is on, while 0x03 or a 0x1B of
    // 0x42 is off. The start is 0x15 plus 256 if bit 0 of 0x17 is set, and the end is 0x16 plus
    // 256 if bit 1 is set, so 0x0E, 0x2C and 0xDB give 270-300.
    uint8_t m13, m1B, m15, m16, m17;
    bool mEnabled;
    Window mWindow;
  } const kCases[] = {
      {.mWhat = "start 256",
       .m13 = 0x01,
       .m1B = 0x52,
       .m15 = 0x00,
       .m16 = 0x2C,
       .m17 = 0xDB,
       .mEnabled = true,
       .mWindow = {256, 300}},
      {.mWhat = "0x13 reading 0x03 is disabled",
       .m13 = 0x03,
       .m1B = 0x52,
       .m15 = 0x14,
       .m16 = 0xC8,
       .m17 = 0xD8,
       .mEnabled = false,
       .mWindow = {20, 200}},
      {.mWhat = "the gate off in 0x1B is disabled",
       .m13 = 0x01,
       .m1B = 0x42,
       .m15 = 0x05,
       .m16 = 0x0A,
       .m17 = 0xD8,
       .mEnabled = false,
       .mWindow = {5, 10}},
      {.mWhat = "a window wholly after the stored one",
       .m13 = 0x41,
       .m1B = 0x10,
       .m15 = 0x0E,
       .m16 = 0x2C,
       .m17 = 0xDB,
       .mEnabled = true,
       .mWindow = {270, 300}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    DecoderBench lBench("127.56.2.2", {.mModule = 8, .mSubModule = 2});
    AW& lWindowing = Windowing(lBench.Connect());
    // The last case depends on this window: its start of 270 lies above the held end of 262, so a
    // load that checked the new start against the old end would refuse it.
    ASSERT_EQ((Window{15, 262}), StoredWindow(lWindowing));
    for (const auto& [lRegister, lValue] : std::vector<std::pair<uint8_t, uint8_t>>{
             {0x13, c.m13}, {0x1B, c.m1B}, {0x15, c.m15}, {0x16, c.m16}, {0x17, c.m17}})
      lBench.Decoders().SetDecoderRegister(0, lRegister, lValue);
    lBench.Forget();
    ASSERT_EQ(QV_RESULT_OK, lWindowing.LoadFromGrabber()) << qvtest::LastError(lWindowing);
    EXPECT_EQ(c.mEnabled, lWindowing.GetParameterBool(AW::WINDOWING_ENABLED));
    EXPECT_EQ(c.mWindow, StoredWindow(lWindowing));
    // The expected order of reads, with 0x17 ahead of 0x16; it is independent of the order in
    // which the registers were filled above.
    const std::vector<Access> kReads = {R(0x13, c.m13), R(0x1B, c.m1B), R(0x15, c.m15), R(0x17, c.m17),
                                        R(0x16, c.m16)};
    EXPECT_EQ(kReads, lBench.Decoders().Accesses()) << "reads only";
  }
}

// A window the kit saved loads over any window held, also one wholly after or before it: the saved
// start is checked against the saved end, not the held one. Documents of both versions; a saved window
// that is turned round is refused whole and the held one stays.
TEST(AnalogWindowing, ASavedWindowLoadsWhereverItLies) {
  qvtest::TempFolder lFolder;
  struct Case {
    const char* mWhat;
    Window mSaved, mHeld;
    bool mOlder;  // a version 2.1 document
    // For INVALID_ARGUMENT both the held window and the held enable must come through unchanged.
    QvResult mResult;
  } const kCases[] = {
      {"after the held one", {270, 300}, {15, 262}, false, QV_RESULT_OK},
      {"before the held one", {5, 10}, {270, 300}, false, QV_RESULT_OK},
      {"overlapping it", {20, 200}, {15, 262}, false, QV_RESULT_OK},
      {"the held one", {15, 262}, {15, 262}, false, QV_RESULT_OK},
      {"older document, after the held one", {270, 300}, {15, 262}, true, QV_RESULT_OK},
      {"older document, before the held one", {5, 10}, {270, 300}, true, QV_RESULT_OK},
      {"older document, turned round", {300, 270}, {15, 262}, true, QV_RESULT_INVALID_ARGUMENT},
      {"older document, start equal to the end", {100, 100}, {270, 300}, true, QV_RESULT_INVALID_ARGUMENT},
  };
  // Moves the held window to aWindow in the order that keeps every step valid.
  auto lHold = [](AW& aWindowing, Window aWindow) {
    // A new start at or above the held end would be refused, so the end has to rise first: 15-262
    // to 270-300 sets 300, then 270. Otherwise the start goes first: 270-300 to 5-10 sets 5, then
    // 10, as an end of 10 under a start of 270 would be refused.
    const bool lUp = aWindow.mStart >= aWindowing.GetParameterInt(AW::VERTICAL_END);
    ASSERT_EQ(QV_RESULT_OK, aWindowing.SetParameter(lUp ? AW::VERTICAL_END : AW::VERTICAL_START,
                                                    lUp ? aWindow.mEnd : aWindow.mStart));
    ASSERT_EQ(QV_RESULT_OK, aWindowing.SetParameter(lUp ? AW::VERTICAL_START : AW::VERTICAL_END,
                                                    lUp ? aWindow.mStart : aWindow.mEnd));
    ASSERT_EQ(aWindow, StoredWindow(aWindowing));
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    DecoderBench lBench("127.56.2.4", {.mModule = 8, .mSubModule = 2});
    AW& lWindowing = Windowing(lBench.Connect());
    const std::string lPath = lFolder.File("settings.xml");
    if (c.mOlder) {
      // Written as text because the extension refuses to hold a window such as 300-270 or 100-100
      // and so could not save one. The window sits in the channel element of video_decoder,
      // outside the grabber element, and a Vsync of 1 is expected to load as enabled.
      qvtest::WriteFile(lPath,
                        "<?xml version=\"1.0\"?>\n<settings version=\"2.1\"><grabber><grabber_extensions/>"
                        "</grabber><video_decoder><channel id=\"0\"><Vsync>1</Vsync><vsync_start>" +
                            std::to_string(c.mSaved.mStart) + "</vsync_start><vsync_stop>" +
                            std::to_string(c.mSaved.mEnd) +
                            "</vsync_stop></channel></video_decoder></settings>\n");
    } else {
      lHold(lWindowing, c.mSaved);
      // Saved as enabled and switched off again after the file is written, so that finding it
      // enabled after the load proves the value came from the document.
      ASSERT_EQ(QV_RESULT_OK, lWindowing.SetParameter(AW::WINDOWING_ENABLED, true));
      QvXMLDocument lDocument(lPath.c_str());
      ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("settings", 2, 2));
      ASSERT_EQ(QV_RESULT_OK, lWindowing.SaveToXML(lDocument)) << qvtest::LastError(lWindowing);
      ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
      ASSERT_EQ(QV_RESULT_OK, lWindowing.SetParameter(AW::WINDOWING_ENABLED, false));
    }
    lHold(lWindowing, c.mHeld);
    // A second document object, filled from the file on disk, so the load sees what was really
    // written and not what is left in memory.
    QvXMLDocument lDocument(lPath.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    // For the older version the load starts with the document positioned on grabber_extensions, an
    // element that is empty here; the extension has to reach the window in video_decoder from
    // there.
    if (c.mOlder) {
      ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement("grabber"));
      ASSERT_EQ(QV_RESULT_OK, lDocument.GotoElement("grabber_extensions"));
    }
    EXPECT_EQ(c.mResult, lWindowing.LoadFromXML(lDocument)) << qvtest::LastError(lWindowing);
    if (c.mResult == QV_RESULT_OK) {
      EXPECT_EQ(c.mSaved, StoredWindow(lWindowing));
      EXPECT_TRUE(lWindowing.GetParameterBool(AW::WINDOWING_ENABLED));
    } else {
      EXPECT_EQ(c.mHeld, StoredWindow(lWindowing)) << "the held window stays whole";
      EXPECT_FALSE(lWindowing.GetParameterBool(AW::WINDOWING_ENABLED));
    }
    // The rule of single changes is as before: a start above the held end alone is refused.
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
              lWindowing.SetParameter(AW::VERTICAL_START, StoredWindow(lWindowing).mEnd));
  }
}

TEST(AnalogWindowing, AWindowBeyondTheLimitOrTurnedRoundIsRefused) {
  DecoderBench lBench("127.56.2.3", {.mModule = 8, .mSubModule = 2});
  QvGrabber& lGrabber = lBench.Connect();
  AW& lWindowing = Windowing(lGrabber);
  // Without a status extension of its channel the limit is 312, whatever the decoder detects.
  AW lAlone(lGrabber, 1, 0);
  lBench.Decoders().SetDecoderRegister(0, 0x1F, k60Hz);
  lBench.AdvanceMs(1001);  // the status the connection read is too old by then
  // The cases run in order on the same two extensions, so they build on each other: the last one
  // is refused because an earlier case moved the end of lAlone to 300. Start 263 is also above the
  // held end of 262 but expects the limit message, which means the limit is checked before the
  // order of the two bounds.
  struct Case {
    const char* mWhat;
    AW* mExtension;
    uint32_t mID;
    uint32_t mValue;
    bool mAccepted;
    // Null for accepted values and for 313, which fails the parameter's own range; for that one
    // just the failure and the unchanged window are checked, not a result code or text.
    const char* mMessage;  // of a refusal by the extension itself
  } const kCases[] = {
      {"end 300 at 60 Hz", &lWindowing, AW::VERTICAL_END, 300, false, kLimit},
      {"start 263 at 60 Hz", &lWindowing, AW::VERTICAL_START, 263, false, kLimit},
      {"end 262 at 60 Hz", &lWindowing, AW::VERTICAL_END, 262, true, nullptr},
      {"start equal to the end", &lWindowing, AW::VERTICAL_START, 262, false,
       "Vertical Start value should higher than end!"},
      {"end equal to the start", &lWindowing, AW::VERTICAL_END, 15, false,
       "Vertical End value should higher than start!"},
      {"end before the start", &lWindowing, AW::VERTICAL_END, 10, false,
       "Vertical End value should higher than start!"},
      {"end 300 without a status extension", &lAlone, AW::VERTICAL_END, 300, true, nullptr},
      {"end 313 without a status extension: the range", &lAlone, AW::VERTICAL_END, 313, false, nullptr},
      {"start equal to the end without a status extension", &lAlone, AW::VERTICAL_START, 300, false,
       "Vertical Start value should higher than end!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // Taken anew for each case, since accepted values change the window that later refusals must
    // leave alone.
    const Window lBefore = StoredWindow(*c.mExtension);
    const QvResult lResult = c.mExtension->SetParameter(c.mID, c.mValue);
    if (c.mAccepted) {
      EXPECT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(*c.mExtension);
      continue;
    }
    EXPECT_NE(QV_RESULT_OK, lResult);
    if (c.mMessage != nullptr) {
      EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lResult);
      EXPECT_EQ(c.mMessage, qvtest::LastError(*c.mExtension));
    }
    EXPECT_EQ(lBefore, StoredWindow(*c.mExtension)) << "a refused value is not stored";
  }
}

TEST(AnalogWindowing, TheSourcePageKeepsTheWindowOn) {
  // Both states are tested, because a source page that simply set bit 0 of 0x13 each time would
  // pass the enabled case alone.
  struct Case {
    bool mEnabled;
    uint8_t m13;
  } const kCases[] = {{.mEnabled = true, .m13 = 0x01}, {.mEnabled = false, .m13 = 0x00}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mEnabled);
    DecoderBench lBench("127.56.2.4", {.mModule = 8, .mSubModule = 2});
    QvGrabber& lGrabber = lBench.Connect();
    AW& lWindowing = Windowing(lGrabber);
    ASSERT_EQ(QV_RESULT_OK, lWindowing.SetParameter(AW::WINDOWING_ENABLED, c.mEnabled));
    ASSERT_EQ(QV_RESULT_OK, lWindowing.ApplyChanges()) << qvtest::LastError(lWindowing);
    // Applied after the window on purpose: the source page has the last word on the decoder here,
    // and the check of 0x13 below shows that the window's enable bit survived it.
    ASSERT_EQ(QV_RESULT_OK, lGrabber.GetExtension(VS::TYPE)->ApplyChanges());
    EXPECT_EQ(c.m13, lBench.Decoders().GetDecoderRegister(0, 0x13));
    // Replaces the held enable with what the registers say. As a load also looks at the gate bit
    // in 0x1B, the enabled case further shows that the source page left that bit set.
    ASSERT_EQ(QV_RESULT_OK, lWindowing.LoadFromGrabber());
    EXPECT_EQ(c.mEnabled, lWindowing.GetParameterBool(AW::WINDOWING_ENABLED));
  }
}
