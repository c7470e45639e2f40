// The Triggering page's pulse generator and external trigger delay panels: their number texts,
// timing limits, cycle texts and note as tables; the panels over headless stores against the family's
// camera (its pulse-generator and delay operations) and against a scripted camera, where the panels
// program the simulated device's extensions themselves, with what reaches the device's registers
// recorded; the profile; the camera replaced under a panel; the four panels placed in the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <qvp/trace.h>
#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/updown.h>

#include "ConfiguratorPage.h"
#include "DurnexOrvex.h"
#include "ETDelayDlg.h"
#include "LittleEndian.h"
#include "PulseGenDlg.h"
#include "PulseGenMappings.h"
#include "PulseGenPage.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "TabTrigger.h"
#include "bridge_bench.h"

namespace {

using PG = CPulseGenDlg;
// The counter's current value register, and the periodic bit of a pulse generator's mode register.
constexpr uint32_t kCount = 216;
constexpr uint32_t kCompare = 212;
constexpr uint32_t kPeriodic = 1u << 16;

TEST(PulseGenTexts, GroupedNumbersBothWays) {
  const std::pair<uint64_t, const char*> kGrouped[] = {
      {1966050, "1 966 050"}, {65535, "65 535"},  {4294967295ULL, "4 294 967 295"}, {0, "0"}, {999, "999"},
      {1000, "1 000"},        {100000, "100 000"}};
  for (auto [lValue, lText] : kGrouped) EXPECT_EQ(lText, GroupDigits(lValue)) << lValue;
  const std::pair<const char*, int64_t> kRead[] = {
      {"1 000", 1000}, {"", 0}, {"  42", 42}, {"-5x", -5}, {"abc", 0}, {"4 294 967 296", 4294967296LL},
      {"7 7", 77}};
  for (auto [lText, lValue] : kRead) EXPECT_EQ(lValue, ReadGroupedNumber(lText)) << lText;
}

TEST(PulseGenTexts, TimingLimitsStepsAndCycleTexts) {
  const std::pair<int64_t, int64_t> kGranularity[] = {{0, 1}, {-3, 1}, {70000, 65535}, {7, 7}};
  for (auto [lTyped, lHeld] : kGranularity) EXPECT_EQ(lHeld, HoldGranularity(lTyped)) << lTyped;
  struct Held {
    int64_t mTyped, mGranularity, mWidth, mDelay;
  };
  const Held kHeld[] = {
      {.mTyped = 100, .mGranularity = 1, .mWidth = 90, .mDelay = 90},
      {.mTyped = 10, .mGranularity = 1, .mWidth = 30, .mDelay = 60},
      {.mTyped = 2000000, .mGranularity = 1, .mWidth = 1966050, .mDelay = 1966080},
      {.mTyped = 0, .mGranularity = 2, .mWidth = 60, .mDelay = 120},
      {.mTyped = 1000, .mGranularity = 3, .mWidth = 990, .mDelay = 990},
  };
  for (const Held& lCase : kHeld) {
    EXPECT_EQ(lCase.mWidth, HoldWidth(lCase.mTyped, lCase.mGranularity)) << lCase.mTyped;
    EXPECT_EQ(lCase.mDelay, HoldDelay(lCase.mTyped, lCase.mGranularity)) << lCase.mTyped;
  }

  // Width 30 and delay 60 with granularity 1: one cycle each, two for the period.
  const PulseCycleTexts lTexts = MakePulseCycleTexts({.mGranularity = 1, .mWidthNs = 30, .mDelayNs = 60});
  EXPECT_EQ("(1 cycles, Max=65 535)", lTexts.mWidth);
  EXPECT_EQ("(1 cycles, Max=65 535)", lTexts.mDelay);
  EXPECT_EQ("(2 cycles, Max=131 070)", lTexts.mPeriod);
  EXPECT_EQ("30 ns", lTexts.mTick);
  EXPECT_EQ("11111111.111", lTexts.mFrequency);
  EXPECT_EQ("(3 cycles, Max=65 535)", MakePulseCycleTexts({1, 90, 60}).mWidth);
  EXPECT_EQ("1 966 050 ns", MakePulseCycleTexts({65535, 1966050, 3932100}).mTick);

  // The arrows: granularity 1 to 2 with 90/90 gives 60/120; the ends hold.
  EXPECT_EQ((PulseTiming{2, 60, 120}), StepPulseGranularity({1, 90, 90}, 1));
  EXPECT_EQ((PulseTiming{1, 90, 90}), StepPulseGranularity({1, 90, 90}, -1));
  EXPECT_EQ((PulseTiming{1, 30, 60}), StepPulseWidth({1, 30, 60}, -1));
  EXPECT_EQ((PulseTiming{1, 60, 60}), StepPulseWidth({1, 30, 60}, 1));
  EXPECT_EQ((PulseTiming{1, 30, 60}), StepPulseDelay({1, 30, 60}, -1));
  EXPECT_EQ((PulseTiming{1, 30, 1966080}), StepPulseDelay({1, 30, 1966080}, 1));
  EXPECT_EQ((PulseTiming{1, 30, 90}), StepPulseDelay({1, 30, 60}, 1));
  EXPECT_EQ((PulseTiming{1, 30, 60}), StepPulseDelay({1, 30, 60}, 0));
}

TEST(PulseGenTexts, TheNoteByteForByte) {
  const std::string kNote =
      "Important Note:\r\n\r\n"
      "When operating in the CC Trigger - Standard mode:\r\n"
      "   with Exposure Control set to 'Camera', take caution to ensure that:\r\n"
      "   Period > First_frame_exposure_Standard + Readout_time\r\n\r\n"
      "   with Exposure Control set to 'Pulse Width', take caution to ensure that:\r\n"
      "   Period > Width + Readout_time\r\n\r\n"
      "When operating in the CC Trigger - Double mode:\r\n"
      "   take caution to ensure that: \r\n"
      "   Period > First_frame_exposure_Double + Readout_time\r\n\r\n"
      "When operating in the CC Trigger - Fast mode:\r\n"
      "   take caution to ensure that:\r\n"
      "   Period > Readout_time\r\n\r\n"
      "The camera's Readout_time is equal to 1/frame_rate. This time varies depending on the camera's "
      "operating "
      "mode ( i.e. number of taps, vertical window, etc. ). The current frame rate is displayed in the Orvex "
      "Configurator dialog's 'Speed' indicator box.";
  EXPECT_EQ(kNote, PulseGenNoteText());
}

TEST(PulseGenTexts, DelayPanelValues) {
  const std::pair<int64_t, int64_t> kProg[] = {{5, 4950}, {0, 90},         {6000, 5898150},
                                               {-4, 90},  {5957, 5897430}, {INT64_MAX, 5898150}};
  for (auto [lMicroseconds, lUnits] : kProg)
    EXPECT_EQ(lUnits, ProgDelayUnitsFromMicroseconds(lMicroseconds)) << lMicroseconds;
  const std::pair<int64_t, int64_t> kEncoder[] = {{4294967296LL, 4294967295LL}, {-1, 0}, {1234567, 1234567}};
  for (auto [lTyped, lHeld] : kEncoder) EXPECT_EQ(lHeld, HoldEncoderTicks(lTyped)) << lTyped;
}

// The panels on the family's bench: the configurator page headless as the host's page; the camera is
// the family's or a scripted one, and every register write that reaches the device is logged.
class PulseGenBench : public bridgetest::FamilyBridge {
 protected:
  PulseGenBench() {
    mNetwork = "127.75.";
    mPage.UseControls(&mPageControls);
  }
  void SetUp() override {
    // The burst timer is a window timer; the tests tell the panel its ticks.
    ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
    FamilyBridge::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    mSimulated->GetEngine().SetRawDatagramHook(
        [this](const unsigned char* aData, uint32_t aSize, unsigned short aPort, uint32_t, unsigned short) {
          if (aPort != DEVICE_PORT_COMMAND || aSize < HDR_SIZE || aData[0] != OPCODE_WRITE_REGISTERS)
            return false;
          std::lock_guard<std::mutex> lLock(mLogMutex);
          const uint32_t lAddress = GetLE32(aData + 6);
          for (uint32_t i = 0; HDR_SIZE + 4 * i + 4 <= aSize && 4 * i < GetLE16(aData + 4); ++i)
            mWrites.emplace_back(lAddress + 4 * i, GetLE32(aData + HDR_SIZE + 4 * i));
          return false;
        });
    sPulseBench = this;
    // The control bit's pause moves the bench's clock at once.
    CPulseGenDlg::sPauseStarted = [](uint32_t aMs) {
      sPulseBench->mPausesMs.push_back(aMs);
      sPulseBench->mClock.AdvanceMs(aMs);
    };
  }
  void TearDown() override {
    CPulseGenDlg::sPauseStarted = nullptr;
    sPulseBench = nullptr;
    if (mSimulated) mSimulated->GetEngine().SetRawDatagramHook(nullptr);
    mHostCamera = nullptr;
    mScripted.reset();
    FamilyBridge::TearDown();
  }
  QvExternalProgramPage* GetConfiguratorPage() const override { return &mPage; }

  void UseScripted(std::map<std::string, int64_t> aValues = {{"Orvex GPIO Program", 0}}) {
    mScripted = std::make_unique<bridgetest::ScriptedCamera>(mGrabber.get());
    mScripted->mValues = std::move(aValues);
    mHostCamera = mScripted.get();
  }
  // The register writes since the last call.
  std::vector<std::pair<uint32_t, uint32_t>> TakeWrites() {
    std::lock_guard<std::mutex> lLock(mLogMutex);
    return std::exchange(mWrites, {});
  }
  QvDevice& Device() { return mGrabber->GetDevice(); }
  // The panel's edits typed in.
  static void Type(CConfiguratorTab& aPanel, std::initializer_list<std::pair<int, const char*>> aTexts) {
    for (auto [lId, lText] : aTexts) aPanel.Controls().SetText(lId, lText);
  }
  // A panel built and initialised as its page does it.
  template <class Panel>
  [[nodiscard]] static bool Open(Panel& aPanel) {
    aPanel.Create(nullptr);
    return aPanel.OnInitDialog();
  }
  static void SendOnly(CPulseGenDlg& aPanel, bool aSendOnly) {
    aPanel.Controls().SetCheck(PG::IDC_SEND_ONLY, aSendOnly);
    aPanel.Controls().SetCheck(PG::IDC_CONTINUOUS, !aSendOnly);
    aPanel.OnCommand(aSendOnly ? PG::IDC_SEND_ONLY : PG::IDC_CONTINUOUS);
  }
  static std::string Text(CConfiguratorTab& aPanel, int aId) { return aPanel.Controls().GetText(aId); }
  // aText typed in the panel's window's edit aId and Enter pressed there, as a person does: the focus in
  // the edit first, the writes until then dropped. False when the window has no such edit.
  [[nodiscard]] bool TypeAndPressEnter(CConfiguratorTab& aPanel, int aId, const char* aText) {
    QWidget* lEdit = qvp::ui::FindControl(aPanel.GetWidget(), aId);
    if (lEdit == nullptr) return false;
    Type(aPanel, {{aId, aText}});
    lEdit->setFocus();
    QApplication::processEvents();
    TakeWrites();
    QKeyEvent lPress(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(lEdit, &lPress);
    QApplication::processEvents();
    return true;
  }
  // The generators started to run continuously at the typed timing; the writes before the start dropped.
  void StartContinuous(CPulseGenDlg& aPanel, std::initializer_list<std::pair<int, const char*>> aTexts) {
    Type(aPanel, aTexts);
    SendOnly(aPanel, false);
    TakeWrites();
    aPanel.OnCommand(PG::IDC_START);
  }

  static inline PulseGenBench* sPulseBench = nullptr;
  qvp::ui::HeadlessControls mPageControls{QvExternalProgramPage::GetControlTable()};
  mutable QvExternalProgramPage mPage;
  std::unique_ptr<bridgetest::ScriptedCamera> mScripted;
  std::mutex mLogMutex;
  std::vector<std::pair<uint32_t, uint32_t>> mWrites;
  std::vector<uint32_t> mPausesMs;
};

TEST_F(PulseGenBench, TheDevicePathRunsABurstThroughTheGeneratorsTheControlBitAndTheCounter) {
  UseScripted();
  CPulseGenDlg lPanel;
  ASSERT_TRUE(Open(lPanel));
  EXPECT_EQ(PulseGenNoteText(), Text(lPanel, PG::IDC_NOTE));
  EXPECT_EQ(" STOPPED", Text(lPanel, PG::IDC_STATUS));

  Type(lPanel,
       {{PG::IDC_GRANULARITY, "1"}, {PG::IDC_WIDTH, "100"}, {PG::IDC_DELAY, "90"}, {PG::IDC_PULSES, "5"}});
  SendOnly(lPanel, true);
  EXPECT_TRUE(lPanel.IsControlEnabled(PG::IDC_PULSES));
  TakeWrites();
  mScripted->mLog.clear();
  lPanel.OnCommand(PG::IDC_START);
  // The routing set and sent at once, and the camera's settings again as the change ends.
  EXPECT_EQ((std::vector<std::string>{"Orvex GPIO Program=4", "update", "update"}), mScripted->mLog);
  EXPECT_EQ(std::vector<uint32_t>{10}, mPausesMs) << "the control bit's pulse";
  // Generators 0, 2 and 3 stopped (width 3 ticks, delay register 2, granularity register 0), generator
  // 2 periodic, control bit 0 set and cleared, counter 0 counting input 5 up to the compare value.
  const std::vector<std::pair<uint32_t, uint32_t>> kBurst = {
      {32, 0x00030002},  {36, 0},          {128, 0x00030002}, {132, 0},          {136, 0x00030002}, {140, 0},
      {128, 0x00030002}, {132, kPeriodic}, {100, 0x00010000}, {100, 0x00000001}, {208, 0x00050101}, {212, 5}};
  EXPECT_EQ(kBurst, TakeWrites());
  EXPECT_EQ(" RUNNING", Text(lPanel, PG::IDC_STATUS));
  EXPECT_EQ(2, lPanel.m_nRunState);
  EXPECT_TRUE(lPanel.m_bBurstTimerSet);
  EXPECT_EQ("90", Text(lPanel, PG::IDC_WIDTH));
  EXPECT_EQ("(3 cycles, Max=65 535)", Text(lPanel, PG::IDC_WIDTH_CYCLES));

  // The burst runs while the counter is below its compare value; the first tick after it got there
  // stops the generators.
  lPanel.OnTimer(PG::TIMER_BURST);
  EXPECT_EQ(" RUNNING", Text(lPanel, PG::IDC_STATUS));
  EXPECT_TRUE(TakeWrites().empty());
  ASSERT_EQ(QV_RESULT_OK, mSimulated->GetEngine().WriteRegister(kCount, uint32_t(5)));
  lPanel.OnTimer(PG::TIMER_BURST);
  EXPECT_EQ(" STOPPED", Text(lPanel, PG::IDC_STATUS));
  EXPECT_EQ(0, lPanel.m_nRunState);
  const std::vector<std::pair<uint32_t, uint32_t>> kStopped = {
      {32, 0x00030002}, {36, 0}, {128, 0x00030002}, {132, 0}, {136, 0x00030002}, {140, 0}};
  EXPECT_EQ(kStopped, TakeWrites());

  // Continuous: the routing 0 without a send of its own, generator 0 periodic.
  SendOnly(lPanel, false);
  EXPECT_FALSE(lPanel.IsControlEnabled(PG::IDC_PULSES));
  EXPECT_FALSE(lPanel.IsControlEnabled(PG::IDC_PULSES_SPIN));
  mScripted->mLog.clear();
  lPanel.OnCommand(PG::IDC_START);
  EXPECT_EQ((std::vector<std::string>{"Orvex GPIO Program=0", "update"}), mScripted->mLog);
  const std::vector<std::pair<uint32_t, uint32_t>> kContinuous = {
      {32, 0x00030002},  {36, 0},  {128, 0x00030002}, {132, 0},
      {136, 0x00030002}, {140, 0}, {32, 0x00030002},  {36, kPeriodic}};
  EXPECT_EQ(kContinuous, TakeWrites());
  EXPECT_EQ(" RUNNING", Text(lPanel, PG::IDC_STATUS));
  // Stop leaves the burst timer alone; its ticks do nothing outside a burst.
  lPanel.OnCommand(PG::IDC_STOP);
  EXPECT_EQ(" STOPPED", Text(lPanel, PG::IDC_STATUS));
  EXPECT_TRUE(lPanel.m_bBurstTimerSet);
  TakeWrites();
  lPanel.OnTimer(PG::TIMER_BURST);
  EXPECT_TRUE(TakeWrites().empty());

  // A count of 0 is passed on; the counter then stands at its compare value, so the read-back
  // finds no burst running.
  ASSERT_EQ(QV_RESULT_OK, mSimulated->GetEngine().WriteRegister(kCount, uint32_t(0)));
  Type(lPanel, {{PG::IDC_PULSES, "0"}});
  SendOnly(lPanel, true);
  lPanel.OnCommand(PG::IDC_START);
  const std::vector<std::pair<uint32_t, uint32_t>> lZero = TakeWrites();
  ASSERT_FALSE(lZero.empty());
  EXPECT_EQ((std::pair<uint32_t, uint32_t>{kCompare, 0}), lZero.back());
  EXPECT_EQ(" STOPPED", Text(lPanel, PG::IDC_STATUS));
}

// Firmware from 3.63 on keeps 16 bits of granularity: without a camera of the family the panel reads
// the generator back at the tick it was given, shows it, and writes it back whole.
class PulseGenWideBench : public PulseGenBench {
 protected:
  PulseGenWideBench() { mVersionMinor = 63; }
};

TEST_F(PulseGenWideBench, AWideGranularityIsReadBackAndWrittenWhole) {
  UseScripted();
  CPulseGenDlg lPanel;
  ASSERT_TRUE(Open(lPanel));
  // 301 x 30 ns a tick: 10 ticks wide, 3 ticks of delay (register 2).
  StartContinuous(lPanel,
                  {{PG::IDC_GRANULARITY, "301"}, {PG::IDC_WIDTH, "90 300"}, {PG::IDC_DELAY, "27 090"}});
  constexpr uint32_t kTiming = 10u << 16 | 2, kGranularity = 300;
  const std::vector<std::pair<uint32_t, uint32_t>> kStarted = {
      {32, kTiming},  {36, kGranularity},  {128, kTiming}, {132, kGranularity},
      {136, kTiming}, {140, kGranularity}, {32, kTiming},  {36, kPeriodic | kGranularity}};
  EXPECT_EQ(kStarted, TakeWrites());
  EXPECT_EQ("301", Text(lPanel, PG::IDC_GRANULARITY));
  EXPECT_EQ("9 030 ns", Text(lPanel, PG::IDC_TICK_TEXT));
  EXPECT_EQ("90 300", Text(lPanel, PG::IDC_WIDTH));
  EXPECT_EQ("27 090", Text(lPanel, PG::IDC_DELAY));
  EXPECT_EQ(" RUNNING", Text(lPanel, PG::IDC_STATUS));
  // What was read back is what the next write sends.
  lPanel.OnCommand(PG::IDC_STOP);
  const std::vector<std::pair<uint32_t, uint32_t>> kStopped(kStarted.begin(), kStarted.begin() + 6);
  EXPECT_EQ(kStopped, TakeWrites());
  EXPECT_EQ(" STOPPED", Text(lPanel, PG::IDC_STATUS));
}

TEST_F(PulseGenBench, EditsAreHeldToWholeTicksAndTheArrowsStep) {
  UseScripted();
  CPulseGenDlg lPanel;
  ASSERT_TRUE(Open(lPanel));
  struct Typed {
    const char *mGranularity, *mWidth, *mDelay;
    const char *mShownGranularity, *mShownWidth, *mShownDelay, *mPeriod, *mFrequency;
  };
  const Typed kTyped[] = {
      {.mGranularity = "0",
       .mWidth = "30",
       .mDelay = "60",
       .mShownGranularity = "1",
       .mShownWidth = "30",
       .mShownDelay = "60",
       .mPeriod = "90",
       .mFrequency = "11111111.111"},
      {.mGranularity = "",
       .mWidth = "100",
       .mDelay = "90",
       .mShownGranularity = "1",
       .mShownWidth = "90",
       .mShownDelay = "90",
       .mPeriod = "180",
       .mFrequency = "5555555.556"},
      {.mGranularity = "1",
       .mWidth = "2000000",
       .mDelay = "2 000 000",
       .mShownGranularity = "1",
       .mShownWidth = "1 966 050",
       .mShownDelay = "1 966 080",
       .mPeriod = "3 932 130",
       .mFrequency = "254.315"},
      {.mGranularity = "1",
       .mWidth = "10",
       .mDelay = "0",
       .mShownGranularity = "1",
       .mShownWidth = "30",
       .mShownDelay = "60",
       .mPeriod = "90",
       .mFrequency = "11111111.111"},
  };
  for (const Typed& lCase : kTyped) {
    Type(lPanel, {{PG::IDC_GRANULARITY, lCase.mGranularity},
                  {PG::IDC_WIDTH, lCase.mWidth},
                  {PG::IDC_DELAY, lCase.mDelay}});
    lPanel.OnEditKillFocus(PG::IDC_WIDTH);
    EXPECT_EQ(lCase.mShownGranularity, Text(lPanel, PG::IDC_GRANULARITY)) << lCase.mWidth;
    EXPECT_EQ(lCase.mShownWidth, Text(lPanel, PG::IDC_WIDTH)) << lCase.mWidth;
    EXPECT_EQ(lCase.mShownDelay, Text(lPanel, PG::IDC_DELAY)) << lCase.mWidth;
    EXPECT_EQ(lCase.mPeriod, Text(lPanel, PG::IDC_PERIOD)) << lCase.mWidth;
    EXPECT_EQ(lCase.mFrequency, Text(lPanel, PG::IDC_FREQUENCY)) << lCase.mWidth;
  }
  // The last case: one cycle each, two for the period.
  EXPECT_EQ("(1 cycles, Max=65 535)", Text(lPanel, PG::IDC_DELAY_CYCLES));
  EXPECT_EQ("(2 cycles, Max=131 070)", Text(lPanel, PG::IDC_PERIOD_CYCLES));
  EXPECT_EQ("30 ns", Text(lPanel, PG::IDC_TICK_TEXT));
  // Read from the edits (the apply cycle then shows what the device took).
  Type(lPanel, {{PG::IDC_GRANULARITY, "70000"}});
  lPanel.ReadControls();
  EXPECT_EQ("65535", Text(lPanel, PG::IDC_GRANULARITY));
  EXPECT_EQ(65535, lPanel.m_nGranularity);

  // Granularity 1 to 2 with 90/90: 60/120. The width and granularity arrows read the edits first; the
  // delay arrow steps from what the panel holds.
  Type(lPanel, {{PG::IDC_GRANULARITY, "1"}, {PG::IDC_WIDTH, "90"}, {PG::IDC_DELAY, "90"}});
  lPanel.OnEditKillFocus(PG::IDC_DELAY);
  qvp::ui::UpDown& lGranularity = lPanel.GetUpDown(PG::IDC_GRANULARITY_SPIN);
  lGranularity.Press(1);
  lGranularity.Release();
  EXPECT_EQ("2", Text(lPanel, PG::IDC_GRANULARITY));
  EXPECT_EQ("60", Text(lPanel, PG::IDC_WIDTH));
  EXPECT_EQ("120", Text(lPanel, PG::IDC_DELAY));
  Type(lPanel, {{PG::IDC_DELAY, "6000"}, {PG::IDC_WIDTH, "600"}});
  qvp::ui::UpDown& lDelay = lPanel.GetUpDown(PG::IDC_DELAY_SPIN);
  lDelay.Press(1);
  lDelay.Release();
  EXPECT_EQ("180", Text(lPanel, PG::IDC_DELAY)) << "the typed delay is not read";
  EXPECT_EQ("60", Text(lPanel, PG::IDC_WIDTH)) << "nor the typed width";
  Type(lPanel, {{PG::IDC_WIDTH, "600"}});
  qvp::ui::UpDown& lWidth = lPanel.GetUpDown(PG::IDC_WIDTH_SPIN);
  lWidth.Press(-1);
  lWidth.Release();
  EXPECT_EQ("540", Text(lPanel, PG::IDC_WIDTH)) << "the width arrow reads the edits first";
}

TEST_F(PulseGenBench, TheFamilysCameraRunsThePulsesThroughItsOwnOperations) {
  CreateCamera("KVR-HT26W-G");
  auto& lOrvex = dynamic_cast<DurnexOrvex&>(*mMade);
  CPulseGenDlg lPanel;
  ASSERT_TRUE(Open(lPanel));
  StartContinuous(lPanel, {{PG::IDC_GRANULARITY, "2"}, {PG::IDC_WIDTH, "300"}, {PG::IDC_DELAY, "600"}});
  // Continuous: the count passed on has every bit set, so the family's operation sets no compare value.
  for (const auto& [lAddress, lValue] : TakeWrites()) EXPECT_NE(kCompare, lAddress) << lValue;
  int64_t lWidth = 0, lDelay = 0;
  uint32_t lGranularity = 0, lCount = 0;
  ASSERT_EQ(QV_RESULT_OK, lOrvex.GetCCPulseGeneratorData(lWidth, lDelay, lGranularity, lCount));
  EXPECT_EQ(300, lWidth);
  EXPECT_EQ(600, lDelay);
  EXPECT_EQ(1u, lGranularity);
  bool lStarted = false;
  ASSERT_EQ(QV_RESULT_OK, lOrvex.IsCCPulseGeneratorStarted(lStarted));
  EXPECT_TRUE(lStarted);
  EXPECT_EQ(" RUNNING", Text(lPanel, PG::IDC_STATUS));
  EXPECT_EQ(1, lPanel.m_nRunState);
  int64_t lProgram = -1;
  ASSERT_EQ(QV_RESULT_OK, lOrvex.GetParameter(QvString("Orvex GPIO Program"), lProgram));
  EXPECT_EQ(0, lProgram);
  EXPECT_EQ("(5 cycles, Max=65 535)", Text(lPanel, PG::IDC_WIDTH_CYCLES));
  EXPECT_EQ("60 ns", Text(lPanel, PG::IDC_TICK_TEXT));

  lPanel.OnCommand(PG::IDC_STOP);
  ASSERT_EQ(QV_RESULT_OK, lOrvex.IsCCPulseGeneratorStarted(lStarted));
  EXPECT_FALSE(lStarted);
  EXPECT_EQ(" STOPPED", Text(lPanel, PG::IDC_STATUS));

  // A burst of 5: the routing 4, the counter's compare value 5; over when the camera says so.
  Type(lPanel, {{PG::IDC_PULSES, "5"}});
  SendOnly(lPanel, true);
  lPanel.OnCommand(PG::IDC_START);
  ASSERT_EQ(QV_RESULT_OK, lOrvex.GetParameter(QvString("Orvex GPIO Program"), lProgram));
  EXPECT_EQ(4, lProgram);
  EXPECT_EQ(" RUNNING", Text(lPanel, PG::IDC_STATUS));
  uint32_t lCompare = 0;
  ASSERT_EQ(QV_RESULT_OK, mGrabber->GetDevice().GetCounterCompareValue(0, &lCompare));
  EXPECT_EQ(5u, lCompare);
  ASSERT_EQ(QV_RESULT_OK, mSimulated->GetEngine().WriteRegister(kCount, uint32_t(5)));
  lPanel.OnTimer(PG::TIMER_BURST);
  EXPECT_EQ(" STOPPED", Text(lPanel, PG::IDC_STATUS));
}

// Enter in an edit of the panel's window, a key pressed there: the apply cycle, then the focus to the
// page. The pulse count, which no focus change sends, reaches the device's counter with it, and a
// timing edit is applied once.
TEST_F(PulseGenBench, EnterInAnyEditAppliesItAndFocusesThePage) {
  CreateCamera("KVR-HT26W-G");
  QWidget lPage;
  CPulseGenDlg lPanel;
  lPanel.Create(&lPage);
  ASSERT_TRUE(lPanel.OnInitDialog());
  lPage.show();
  lPage.activateWindow();
  QApplication::processEvents();
  SendOnly(lPanel, true);
  ASSERT_TRUE(TypeAndPressEnter(lPanel, PG::IDC_PULSES, "7"));
  uint32_t lCompare = 0;
  ASSERT_EQ(QV_RESULT_OK, Device().GetCounterCompareValue(0, &lCompare));
  EXPECT_EQ(7u, lCompare) << "the typed burst length is on the device";
  EXPECT_EQ(7u, lPanel.m_nPulseCount);
  EXPECT_EQ(&lPage, QApplication::focusWidget()) << "the focus went to the page";

  ASSERT_TRUE(TypeAndPressEnter(lPanel, PG::IDC_WIDTH, "95"));
  EXPECT_EQ("90", Text(lPanel, PG::IDC_WIDTH)) << "held to whole ticks";
  int64_t lWidth = 0, lDelay = 0;
  uint32_t lGranularity = 0, lCount = 0;
  auto& lOrvex = dynamic_cast<DurnexOrvex&>(*mMade);
  ASSERT_EQ(QV_RESULT_OK, lOrvex.GetCCPulseGeneratorData(lWidth, lDelay, lGranularity, lCount));
  EXPECT_EQ(90, lWidth);
  // One cycle: each of the three generators written once, then the counter and its compare value.
  size_t lCompareWrites = 0;
  for (const auto& lWrite : TakeWrites()) lCompareWrites += lWrite.first == kCompare;
  EXPECT_EQ(1u, lCompareWrites) << "applied once, not again when the edit lost the focus";
  EXPECT_EQ(&lPage, QApplication::focusWidget());
}

TEST_F(PulseGenBench, DelayPanelsWriteOnEveryCommitOnBothPaths) {
  UseScripted();
  CETProgDelayDlg lProg;
  CETEncDelayDlg lEnc;
  for (CETDelayPanel* lPanel : std::initializer_list<CETDelayPanel*>{&lProg, &lEnc})
    ASSERT_TRUE(Open(*lPanel));
  struct Commit {
    CETDelayPanel* mPanel;
    int mEdit;
    const char *mTyped, *mShown;
    int64_t mValue;
    uint32_t mDevice;  // delayer ticks, or the counter's compare value
  };
  constexpr int kProgDelay = CETProgDelayDlg::IDC_DELAY, kEncDelay = CETEncDelayDlg::IDC_DELAY;
  const Commit kCommits[] = {
      {&lProg, kProgDelay, "5", "5", 4950, 55},
      {&lProg, kProgDelay, "0", "0", 90, 1},
      {&lProg, kProgDelay, "6000", "5 957", 5898150, 65535},
      // Beyond the limit again: the value stays, the text is corrected all the same.
      {&lProg, kProgDelay, "7000", "5 957", 5898150, 65535},
      {&lEnc, kEncDelay, "4294967296", "4 294 967 295", 4294967295LL, 4294967295u},
      {&lEnc, kEncDelay, "5000000000", "4 294 967 295", 4294967295LL, 4294967295u},
      {&lEnc, kEncDelay, "1 000", "1 000", 1000, 1000},
  };
  for (const Commit& lCase : kCommits) {
    Type(*lCase.mPanel, {{lCase.mEdit, lCase.mTyped}});
    lCase.mPanel->OnEditKillFocus(lCase.mEdit);
    EXPECT_EQ(lCase.mShown, Text(*lCase.mPanel, lCase.mEdit)) << lCase.mTyped;
    EXPECT_EQ(lCase.mValue, lCase.mPanel->m_nValue) << lCase.mTyped;
    uint32_t lDevice = 0;
    if (lCase.mPanel == &lProg) {
      uint16_t lTicks = 0;
      uint8_t lReference = 0, lInput = 0;
      ASSERT_EQ(QV_RESULT_OK, Device().GetDelayer(0, &lTicks, &lReference, &lInput));
      EXPECT_EQ(2, lReference);
      EXPECT_EQ(4, lInput);
      lDevice = lTicks;
    } else {
      ASSERT_EQ(QV_RESULT_OK, Device().GetCounterCompareValue(0, &lDevice));
    }
    EXPECT_EQ(lCase.mDevice, lDevice) << lCase.mTyped;
  }
  // An unchanged commit writes again.
  TakeWrites();
  lEnc.OnEditKillFocus(CETEncDelayDlg::IDC_DELAY);
  EXPECT_FALSE(TakeWrites().empty());

  // The arrows: one microsecond or one pulse, held at the ends, the edit not read.
  struct Arrow {
    CETDelayPanel* mPanel;
    int mSpin, mEdit;
    const char* mFrom;
    int mDirection;
    const char* mShown;
  };
  constexpr int kProgSpin = CETProgDelayDlg::IDC_DELAY_SPIN, kEncSpin = CETEncDelayDlg::IDC_DELAY_SPIN;
  const Arrow kArrows[] = {
      {&lProg, kProgSpin, kProgDelay, "6000", 1, "5 957"},
      {&lProg, kProgSpin, kProgDelay, "6000", -1, "5 956"},
      {&lProg, kProgSpin, kProgDelay, "0", -1, "0"},
      {&lProg, kProgSpin, kProgDelay, "0", 1, "1"},
      {&lEnc, kEncSpin, kEncDelay, "0", -1, "0"},
      {&lEnc, kEncSpin, kEncDelay, "0", 1, "1"},
  };
  for (const Arrow& lCase : kArrows) {
    Type(*lCase.mPanel, {{lCase.mEdit, lCase.mFrom}});
    lCase.mPanel->OnEditKillFocus(lCase.mEdit);
    Type(*lCase.mPanel, {{lCase.mEdit, "77"}});
    qvp::ui::UpDown& lSpin = lCase.mPanel->GetUpDown(lCase.mSpin);
    lSpin.Press(lCase.mDirection);
    lSpin.Release();
    EXPECT_EQ(lCase.mShown, Text(*lCase.mPanel, lCase.mEdit)) << lCase.mFrom << " " << lCase.mDirection;
  }
}

// Enter in a delay panel's edit, a key pressed there: the typed value is written once and shown
// corrected, and the focus goes to the page.
TEST_F(PulseGenBench, EnterInADelayPanelWritesItOnceAndFocusesThePage) {
  UseScripted();
  QWidget lPage;
  CETProgDelayDlg lProg;
  CETEncDelayDlg lEnc;
  for (CETDelayPanel* lPanel : std::initializer_list<CETDelayPanel*>{&lProg, &lEnc}) {
    lPanel->Create(&lPage);
    ASSERT_TRUE(lPanel->OnInitDialog());
  }
  lPage.show();
  lPage.activateWindow();
  QApplication::processEvents();
  struct Case {
    CETDelayPanel* mPanel;
    int mEdit;
    const char *mCommitted, *mTyped, *mShown;
    int64_t mValue;
  };
  const Case kCases[] = {
      {&lProg, CETProgDelayDlg::IDC_DELAY, "4", "6000", "5 957", 5898150},
      {&lEnc, CETEncDelayDlg::IDC_DELAY, "4", "1234567", "1 234 567", 1234567},
  };
  for (const Case& lCase : kCases) {
    // What one commit writes to the device.
    Type(*lCase.mPanel, {{lCase.mEdit, lCase.mCommitted}});
    lCase.mPanel->OnEditKillFocus(lCase.mEdit);
    const size_t lOneCommit = TakeWrites().size();
    ASSERT_GT(lOneCommit, 0u);

    ASSERT_TRUE(TypeAndPressEnter(*lCase.mPanel, lCase.mEdit, lCase.mTyped));
    EXPECT_EQ(lCase.mValue, lCase.mPanel->m_nValue) << lCase.mTyped;
    EXPECT_EQ(lCase.mShown, Text(*lCase.mPanel, lCase.mEdit));
    EXPECT_EQ(lOneCommit, TakeWrites().size()) << "written once, not again when the edit lost the focus";
    EXPECT_EQ(&lPage, QApplication::focusWidget()) << "the focus went to the page";
  }
  uint16_t lTicks = 0;
  uint8_t lReference = 0, lInput = 0;
  ASSERT_EQ(QV_RESULT_OK, Device().GetDelayer(0, &lTicks, &lReference, &lInput));
  EXPECT_EQ(65535, lTicks);
  uint32_t lCompare = 0;
  ASSERT_EQ(QV_RESULT_OK, Device().GetCounterCompareValue(0, &lCompare));
  EXPECT_EQ(1234567u, lCompare);
}

TEST_F(PulseGenBench, DelayPanelsOfTheFamilysCameraUseItsOperations) {
  CreateCamera("KVR-HT26W-G");
  auto& lOrvex = dynamic_cast<DurnexOrvex&>(*mMade);
  CETProgDelayDlg lProg;
  CETEncDelayDlg lEnc;
  for (CETDelayPanel* lPanel : std::initializer_list<CETDelayPanel*>{&lProg, &lEnc})
    ASSERT_TRUE(Open(*lPanel));
  Type(lProg, {{CETProgDelayDlg::IDC_DELAY, "5"}});
  lProg.OnEditKillFocus(CETProgDelayDlg::IDC_DELAY);
  Type(lEnc, {{CETEncDelayDlg::IDC_DELAY, "1234567"}});
  lEnc.OnEditKillFocus(CETEncDelayDlg::IDC_DELAY);
  uint32_t lMicroseconds = 0, lTicks = 0;
  ASSERT_EQ(QV_RESULT_OK, lOrvex.GetExtTriggerProgDelay(lMicroseconds));
  ASSERT_EQ(QV_RESULT_OK, lOrvex.GetExtTriggerEncoderTicks(lTicks));
  EXPECT_EQ(5u, lMicroseconds);
  EXPECT_EQ(1234567u, lTicks);
  EXPECT_EQ("1 234 567", Text(lEnc, CETEncDelayDlg::IDC_DELAY));
  // New panels read what is in the device.
  CETProgDelayDlg lProgAgain;
  lProgAgain.Create(nullptr);
  lProgAgain.OnInitDialog();
  EXPECT_EQ("5", Text(lProgAgain, CETProgDelayDlg::IDC_DELAY));
}

TEST_F(PulseGenBench, TheRunModeAndCountLiveInTheProfileAndThePanelsFollowANewCamera) {
  UseScripted();
  RecordingHost::mProfile["PulseGen/Continuous"] = 2;
  RecordingHost::mProfile["PulseGen/nPulses"] = 7;
  {
    CPulseGenDlg lPanel;
    EXPECT_FALSE(lPanel.m_bContinuous) << "only 1 is true";
    EXPECT_EQ(7u, lPanel.m_nPulseCount);
    ASSERT_TRUE(Open(lPanel));
    EXPECT_EQ("7", Text(lPanel, PG::IDC_PULSES));
    EXPECT_TRUE(lPanel.Controls().GetCheck(PG::IDC_SEND_ONLY));
    Type(lPanel, {{PG::IDC_PULSES, "9"}});
    lPanel.ReadControls();
    SendOnly(lPanel, false);

    // The camera the panels were built with goes, a new one comes: the panels use the new one.
    auto lNew = std::make_unique<bridgetest::ScriptedCamera>(mGrabber.get());
    lNew->mValues = {{"Orvex GPIO Program", 0}};
    mHostCamera = lNew.get();
    mScripted = std::move(lNew);
    lPanel.OnCommand(PG::IDC_START);
    EXPECT_EQ((std::vector<std::string>{"Orvex GPIO Program=0", "update"}), mScripted->mLog);
    EXPECT_EQ(" RUNNING", Text(lPanel, PG::IDC_STATUS));
    CETEncDelayDlg lEnc;
    lEnc.Create(nullptr);
    lEnc.OnInitDialog();
    EXPECT_EQ(RecordingHost::mProfile["PulseGen/nPulses"], 7) << "written only at destruction";
  }
  EXPECT_EQ(1, RecordingHost::mProfile["PulseGen/Continuous"]);
  EXPECT_EQ(9, RecordingHost::mProfile["PulseGen/nPulses"]);
}

TEST_F(PulseGenBench, AMulticastSlaveDisablesEveryControlButTheFrameAndNoCameraRoutesNothing) {
  // Without a camera object the device path runs alone: the routing reads as 0 and is not set.
  CPulseGenDlg lPanel;
  ASSERT_TRUE(Open(lPanel));
  StartContinuous(lPanel, {});
  const std::vector<std::pair<uint32_t, uint32_t>> lWrites = TakeWrites();
  ASSERT_FALSE(lWrites.empty());
  EXPECT_EQ((std::pair<uint32_t, uint32_t>{36, kPeriodic}), lWrites.back()) << "generator 0 periodic";
  EXPECT_EQ(" RUNNING", Text(lPanel, PG::IDC_STATUS));
  lPanel.OnCommand(PG::IDC_STOP);

  // A slave of a multicast device: its grabber's device set so, never connected.
  QvGrabber lSlave(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lSlave.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE, uint32_t(1)));
  ASSERT_EQ(QV_RESULT_OK, lSlave.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
  ASSERT_TRUE(lSlave.IsMulticastSlave());
  mHostGrabber = &lSlave;
  CPulseGenDlg lSlavePanel;
  ASSERT_TRUE(Open(lSlavePanel));
  const int kDisabled[] = {1188, 1147, 1157, 1162, 1164, 1146, 1156, 1161, 1163, 1389, 1248,
                           1155, 1166, 1169, 1189, 1449, 1365, 1368, 1289, 1348, 1349, 1174,
                           1175, 1190, 1286, 1208, 1204, 1210, 1211, 1148, 1158, 1350};
  for (int lId : kDisabled) EXPECT_FALSE(lSlavePanel.IsControlEnabled(lId)) << lId;
  EXPECT_TRUE(lSlavePanel.IsControlEnabled(PG::IDC_FRAME));
  // The delay panels stay enabled; on a slave nothing reaches a device.
  CETProgDelayDlg lProg;
  lProg.Create(nullptr);
  lProg.OnInitDialog();
  EXPECT_TRUE(lProg.IsControlEnabled(CETProgDelayDlg::IDC_DELAY));
  // Nothing read: the values the panels were built with (60 units show as 0 microseconds).
  EXPECT_EQ("0", Text(lProg, CETProgDelayDlg::IDC_DELAY));
  CETEncDelayDlg lEnc;
  lEnc.Create(nullptr);
  lEnc.OnInitDialog();
  EXPECT_EQ("1", Text(lEnc, CETEncDelayDlg::IDC_DELAY));
  EXPECT_EQ(" STOPPED", Text(lSlavePanel, PG::IDC_STATUS));
  mHostGrabber = mGrabber.get();
}

// The page's window with its four panels: the trigger panel at the top left, the programmable delay
// below it, the encoder delay to its right at the same top, the pulse generator below the programmable
// delay; the note shown.
class PulseGenWindowedPage : public CPulseGenPage {
 public:
  void MakeWindow() { AttachWindow(new QWidget); }
};

TEST(PulseGenPagePanels, FourPanelsKeepTheirEdgesTogether) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  PulseGenWindowedPage lPage;
  lPage.MakeWindow();
  ASSERT_TRUE(lPage.OnInitDialog());
  ASSERT_NE(nullptr, lPage.m_pPulseGenDlg);
  ASSERT_NE(nullptr, lPage.m_pProgDelayDlg);
  ASSERT_NE(nullptr, lPage.m_pEncDelayDlg);
  for (int lPointSize : {9, 14}) {
    QFont lFont = lPage.GetWidget()->font();
    lFont.setPointSize(lPointSize);
    lPage.GetWidget()->setFont(lFont);
    lPage.GetWidget()->resize(1400, 1400);
    lPage.GetWidget()->show();
    QApplication::processEvents();
    const QRect lTrigger = lPage.m_pTriggerTab->GetWidget()->geometry();
    const QRect lProg = lPage.m_pProgDelayDlg->GetWidget()->geometry();
    const QRect lEnc = lPage.m_pEncDelayDlg->GetWidget()->geometry();
    const QRect lPulse = lPage.m_pPulseGenDlg->GetWidget()->geometry();
    EXPECT_EQ(QPoint(0, 0), lTrigger.topLeft()) << lPointSize;
    EXPECT_EQ(QPoint(lTrigger.left(), lTrigger.bottom() + 1), lProg.topLeft()) << lPointSize;
    EXPECT_EQ(QPoint(lProg.right() + 1, lProg.top()), lEnc.topLeft()) << lPointSize;
    EXPECT_EQ(QPoint(lProg.left(), lProg.bottom() + 1), lPulse.topLeft()) << lPointSize;
  }
  EXPECT_EQ(PulseGenNoteText(), lPage.m_pPulseGenDlg->Controls().GetText(PG::IDC_NOTE));
  // Help asked on the page: the page's context, or the panel's when the focus is in the panel.
  std::vector<std::string> lTrace;
  qvp::SetTraceSink([&](const std::string& aLine) { lTrace.push_back(aLine); });
  lPage.GetWidget()->activateWindow();
  lPage.WinHelp(0, 1);
  qvp::ui::FindControl(lPage.m_pPulseGenDlg->GetWidget(), PG::IDC_WIDTH)->setFocus();
  QApplication::processEvents();
  const bool lPanelFocused = QApplication::focusWidget() != nullptr &&
                             lPage.m_pPulseGenDlg->GetWidget()->isAncestorOf(QApplication::focusWidget());
  lPage.WinHelp(5, 1);
  qvp::SetTraceSink({});
  ASSERT_GE(lTrace.size(), 2u);
  EXPECT_NE(std::string::npos, lTrace[0].find("help request 158")) << lTrace[0];
  ASSERT_TRUE(lPanelFocused);
  EXPECT_NE(std::string::npos, lTrace[1].find("help request 168")) << lTrace[1];
  EXPECT_TRUE(qvp::ui::FindControl(lPage.m_pPulseGenDlg->GetWidget(), PG::IDC_NOTE)->isVisible());
}

}  // namespace
