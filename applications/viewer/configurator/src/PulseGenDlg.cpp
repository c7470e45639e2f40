// The CC pulse generator panel.
#include "PulseGenDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QWidget>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <qvp/clock.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/timers.h>

#include "CameraLinkGigE.h"
#include "ConfiguratorHost.h"
#include "ConfiguratorPage.h"
#include "ControlKindNames.h"
#include "DurnexOrvex.h"
#include "PulseGenMappings.h"
#include "QvCameraInterface.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvPulseGeneratorSettings.h"
#include "QvResult.h"

using namespace qvp::ui;

namespace {

using P = CPulseGenDlg;
using control_kind::kButton;
using control_kind::kEdit;
using control_kind::kRadio;

// Inside the frame: the values in rows of label, edit, arrows, unit and cycles; the picture at the
// right; the run mode, Start and Stop and the status below; the note at the bottom.
const ControlSpec kPulseGenControls[] = {
    {.mId = P::IDC_FRAME,
     .mKind = ControlKind::kGroup,
     .mText = "CC Pulse Generator Data",
     .mRowSpan = 10,
     .mColumnSpan = 7},
    // Room for the frame's title.
    {.mText = " ", .mRow = 0},
    {.mId = P::IDC_GRANULARITY_LABEL, .mText = "Granularity", .mRow = 1},
    {.mId = P::IDC_GRANULARITY, .mKind = kEdit, .mRow = 1, .mColumn = 1},
    {.mId = P::IDC_TICK_TEXT, .mText = "gran text", .mRow = 1, .mColumn = 3, .mColumnSpan = 2},
    {.mId = P::IDC_WIDTH_LABEL, .mText = "Width", .mRow = 2},
    {.mId = P::IDC_WIDTH, .mKind = kEdit, .mRow = 2, .mColumn = 1},
    {.mId = P::IDC_WIDTH_UNIT, .mText = "ns", .mRow = 2, .mColumn = 3},
    {.mId = P::IDC_WIDTH_CYCLES, .mText = "width val", .mRow = 2, .mColumn = 4},
    {.mId = P::IDC_DELAY_LABEL, .mText = "Delay", .mRow = 3},
    {.mId = P::IDC_DELAY, .mKind = kEdit, .mRow = 3, .mColumn = 1},
    {.mId = P::IDC_DELAY_UNIT, .mText = "ns", .mRow = 3, .mColumn = 3},
    {.mId = P::IDC_DELAY_CYCLES, .mText = "delay val", .mRow = 3, .mColumn = 4},
    {.mId = P::IDC_PERIOD_LABEL, .mText = "Period", .mRow = 4},
    {.mId = P::IDC_PERIOD, .mKind = kEdit, .mRow = 4, .mColumn = 1},
    {.mId = P::IDC_PERIOD_UNIT, .mText = "ns", .mRow = 4, .mColumn = 3},
    {.mId = P::IDC_PERIOD_CYCLES, .mText = "period text", .mRow = 4, .mColumn = 4},
    {.mId = P::IDC_FREQUENCY_LABEL, .mText = "Frequency", .mRow = 5},
    {.mId = P::IDC_FREQUENCY, .mKind = kEdit, .mRow = 5, .mColumn = 1},
    {.mId = P::IDC_FREQUENCY_UNIT, .mText = "Hz", .mRow = 5, .mColumn = 3},
    {.mId = P::IDC_PICTURE, .mRow = 1, .mColumn = 5, .mRowSpan = 5},
    {.mId = P::IDC_CONTINUOUS, .mKind = kRadio, .mText = "Continuous", .mRow = 6},
    {.mId = P::IDC_SEND_ONLY, .mKind = kRadio, .mText = "Send only", .mRow = 7},
    {.mId = P::IDC_PULSES, .mKind = kEdit, .mRow = 7, .mColumn = 1},
    {.mId = P::IDC_PULSES_LABEL, .mText = "Pulses", .mRow = 7, .mColumn = 3},
    {.mId = P::IDC_START, .mKind = kButton, .mText = "Start", .mRow = 6, .mColumn = 4},
    {.mId = P::IDC_STOP, .mKind = kButton, .mText = "Stop", .mRow = 7, .mColumn = 4},
    {.mId = P::IDC_STATUS_LABEL, .mText = "Status", .mRow = 6, .mColumn = 5},
    {.mId = P::IDC_STATUS, .mRow = 7, .mColumn = 5},
    {.mId = P::IDC_NOTE, .mKind = ControlKind::kMultiLineEdit, .mRow = 8, .mColumnSpan = 6},
};

// Every control but the frame, disabled on a multicast slave.
constexpr int kSlaveDisabled[] = {P::IDC_GRANULARITY_LABEL,
                                  P::IDC_GRANULARITY,
                                  P::IDC_GRANULARITY_SPIN,
                                  P::IDC_TICK_TEXT,
                                  P::IDC_WIDTH_LABEL,
                                  P::IDC_WIDTH,
                                  P::IDC_WIDTH_SPIN,
                                  P::IDC_WIDTH_CYCLES,
                                  P::IDC_WIDTH_UNIT,
                                  P::IDC_DELAY_LABEL,
                                  P::IDC_DELAY,
                                  P::IDC_DELAY_SPIN,
                                  P::IDC_DELAY_CYCLES,
                                  P::IDC_DELAY_UNIT,
                                  P::IDC_PERIOD_LABEL,
                                  P::IDC_PERIOD,
                                  P::IDC_PERIOD_CYCLES,
                                  P::IDC_PERIOD_UNIT,
                                  P::IDC_FREQUENCY_LABEL,
                                  P::IDC_FREQUENCY,
                                  P::IDC_FREQUENCY_UNIT,
                                  P::IDC_START,
                                  P::IDC_STOP,
                                  P::IDC_STATUS_LABEL,
                                  P::IDC_STATUS,
                                  P::IDC_PICTURE,
                                  P::IDC_NOTE,
                                  P::IDC_CONTINUOUS,
                                  P::IDC_SEND_ONLY,
                                  P::IDC_PULSES,
                                  P::IDC_PULSES_SPIN,
                                  P::IDC_PULSES_LABEL};

constexpr const char* kProfileSection = "PulseGen";
constexpr uint32_t kCounterExtension = 32;
constexpr uint32_t kCompareValue = 4;
// These are the values of the "Orvex GPIO Program" parameter: run state 1 goes with the first and
// run state 2 with the second, both when ApplyToDevice writes it and when ReadFromDevice works the
// state out again.
constexpr uint32_t kProgramContinuous = 0, kProgramBurst = 4;

// The result may be null; each user checks it and then goes without profile, camera or device.
ConfiguratorHost* PulseHost() { return ConfiguratorHost::Get(); }

// "%I64u", grouped.
std::string Grouped(int64_t aValue) { return GroupDigits(uint64_t(aValue)); }

// The pulse diagram: a high phase marked Width, a low phase marked Delay, both marked Period.
QPixmap DrawPulseDiagram() {
  QPixmap lPicture(160, 64);
  lPicture.fill(Qt::white);
  QPainter lPaint(&lPicture);
  lPaint.setPen(QPen(Qt::black, 2));
  // The signal rises at x 30, falls at 70 and rises again at 130. The labels and the period line
  // below reuse these three positions, so they must move together with the wave.
  const QPoint kWave[] = {{8, 40}, {30, 40}, {30, 12}, {70, 12}, {70, 40}, {130, 40}, {130, 12}, {152, 12}};
  lPaint.drawPolyline(kWave, int(std::size(kWave)));
  lPaint.setPen(QPen(Qt::darkBlue, 1));
  lPaint.drawLine(30, 48, 130, 48);
  QFont lFont = lPaint.font();
  lFont.setPixelSize(9);
  lPaint.setFont(lFont);
  lPaint.drawText(QRect(30, 0, 40, 12), Qt::AlignCenter, "Width");
  lPaint.drawText(QRect(70, 28, 60, 12), Qt::AlignCenter, "Delay");
  lPaint.drawText(QRect(30, 50, 100, 12), Qt::AlignCenter, "Period");
  return lPicture;
}

}  // namespace

// Only the run mode and the pulse count come from the profile. Granularity, width and delay are
// read from the hardware later, in OnInitDialog.
CPulseGenDlg::CPulseGenDlg()
    : CConfiguratorTab(PulseHost() != nullptr ? PulseHost()->GetConfiguratorPage() : nullptr,
                       kPulseGenControls, IDD),
      mTimers(MakeWindowTimers(*this)) {
  // Inside the frame, which spans the whole grid: the rows start below its title.
  AddUpDown(IDC_GRANULARITY_SPIN, IDC_GRANULARITY, 1, 2);
  // Each row matches the edit's row in kPulseGenControls, and column 2 is the one the table leaves
  // free between edit and unit.
  AddUpDown(IDC_WIDTH_SPIN, IDC_WIDTH, 2, 2);
  AddUpDown(IDC_DELAY_SPIN, IDC_DELAY, 3, 2);
  AddUpDown(IDC_PULSES_SPIN, IDC_PULSES, 7, 2);
  if (ConfiguratorHost* lHost = PulseHost()) {
    // With nothing saved, the panel starts in "Send only" mode with one pulse.
    m_bContinuous = lHost->GetProfileInteger(kProfileSection, "Continuous", 0) == 1;
    m_nPulseCount = lHost->GetProfileInteger(kProfileSection, "nPulses", 1);
  }
}

CPulseGenDlg::~CPulseGenDlg() {
  // The timers were made for this panel, so they are let go before the rest of it is torn down.
  mTimers.reset();
  if (ConfiguratorHost* lHost = PulseHost()) {
    lHost->WriteProfileInteger(kProfileSection, "Continuous", m_bContinuous ? 1 : 0);
    lHost->WriteProfileInteger(kProfileSection, "nPulses", int(m_nPulseCount));
  }
}

std::span<const ControlSpec> CPulseGenDlg::GetControlTable() { return kPulseGenControls; }

// The camera is looked up at each use, not kept from construction: the application deletes its camera
// object when another camera is chosen, while the Triggering page and its panels live on, so a pointer
// taken once would be left dangling.
QvCameraInterface* CPulseGenDlg::Camera() {
  return PulseHost() != nullptr ? PulseHost()->GetCamera() : nullptr;
}

// The cast gives null both for no camera and for a camera of another class; the callers then fall
// back to Device().
DurnexOrvex* CPulseGenDlg::OrvexCamera() { return dynamic_cast<DurnexOrvex*>(Camera()); }

// Null without a host or a connection. The device belongs to the host's grabber, so the pointer is
// fetched for each use, like the camera.
QvDevice* CPulseGenDlg::Device() {
  ConfiguratorHost* lHost = PulseHost();
  if (lHost == nullptr) return nullptr;
  QvGrabber& lGrabber = lHost->GetHostGrabber();
  return lGrabber.IsConnected() ? &lGrabber.GetDevice() : nullptr;
}

void CPulseGenDlg::OnWidgetsMade(QWidget* aWindow) {
  // The pattern lets through digits and blanks only, so no sign or decimal point can be typed;
  // empty text passes as well.
  for (int lId : {IDC_GRANULARITY, IDC_WIDTH, IDC_DELAY, IDC_PULSES}) {
    if (auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aWindow, lId)))
      lEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9 ]*"), lEdit));
  }
  // Both numbers are worked out from width, delay and granularity, and ReadControls never reads
  // them back.
  for (int lId : {IDC_PERIOD, IDC_FREQUENCY})
    if (auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aWindow, lId))) lEdit->setReadOnly(true);
  if (auto* lNote = qobject_cast<QPlainTextEdit*>(FindControl(aWindow, IDC_NOTE))) {
    lNote->setReadOnly(true);
    lNote->setMinimumHeight(lNote->fontMetrics().lineSpacing() * 10);
  }
  if (auto* lPicture = qobject_cast<QLabel*>(FindControl(aWindow, IDC_PICTURE)))
    lPicture->setPixmap(DrawPulseDiagram());
}

bool CPulseGenDlg::OnInitDialog() {
  if (!IsCreated()) return false;
  ConfiguratorHost* lHost = PulseHost();
  // Set before ShowValues runs, because UpdatePulseCountEnabling uses it to keep the count
  // disabled on a slave.
  mSlave = lHost != nullptr && lHost->GetHostGrabber().IsMulticastSlave();
  if (mSlave)
    for (int lId : kSlaveDisabled) EnableControls({lId}, false);
  Controls().SetText(IDC_NOTE, PulseGenNoteText());
  // The members are filled first, since ShowValues and ShowCycleTexts display only what the
  // members hold.
  ReadFromDevice();
  GetUpDown(IDC_PULSES_SPIN).SetRange32(1, 2147483647);
  ShowValues();
  ShowCycleTexts();
  return true;
}

// Takes the edits into the members and writes a corrected number back into its edit. The result
// tells whether a value was pushed to a limit, as opposed to merely cut to whole ticks.
bool CPulseGenDlg::ReadControls() {
  qvp::ui::Controls& lControls = Controls();
  bool lLimited = false;
  const int64_t lGranularity = ReadGroupedNumber(lControls.GetText(IDC_GRANULARITY));
  // Granularity is settled first, because the holding of width and delay below depends on it.
  m_nGranularity = HoldGranularity(lGranularity);
  if (m_nGranularity != lGranularity) {
    lLimited = true;
    lControls.SetText(IDC_GRANULARITY, std::to_string(m_nGranularity));
  }
  auto lTimed = [&](int aEdit, int64_t& aValue, bool aDelay) {
    const int64_t lTyped = ReadGroupedNumber(lControls.GetText(aEdit));
    // Grouped casts to unsigned, so a negative number has to become 0 before it is shown.
    lControls.SetText(aEdit, Grouped(lTyped < 0 ? 0 : lTyped));
    aValue = aDelay ? HoldDelay(lTyped, m_nGranularity) : HoldWidth(lTyped, m_nGranularity);
    if (aValue != lTyped) {
      lControls.SetText(aEdit, Grouped(aValue));
      // Cutting to whole ticks is no limit; only the ends are.
      const int64_t lTick = 30 * m_nGranularity;
      // With granularity 10 a tick is 300 ns. A typed 1000 cuts to 900: if the held value is 900
      // as well, this was rounding only, while any other held value means that a limit took
      // effect.
      if (lTyped / lTick * lTick != aValue) lLimited = true;
    }
  };
  lTimed(IDC_WIDTH, m_nWidthNs, false);
  lTimed(IDC_DELAY, m_nDelayNs, true);
  // Continuous is the fallback: it holds whenever "Send only" is not checked.
  m_bContinuous = !lControls.GetCheck(IDC_SEND_ONLY);
  // In continuous mode the count edit is not read, so the last burst length survives a change of
  // mode.
  if (!m_bContinuous)
    m_nPulseCount = uint32_t(std::strtoul(lControls.GetText(IDC_PULSES).c_str(), nullptr, 10));
  return lLimited;
}

// Writes the held values and run state to the hardware by one of two ways: an Orvex camera object
// takes nanoseconds and its own start call, otherwise the device's generators are set in ticks.
// With neither, nothing is written. The returned result is the bridge's alone, and OK without a
// bridge.
QvResult CPulseGenDlg::ApplyToDevice() {
  // A tick lasts 30 ns times the granularity, which must not be 0 here. With granularity 10, delay
  // 3000 and width 600, the tick is 300 ns, the delay 10 ticks and the width 2.
  const int64_t lTick = 30 * m_nGranularity;
  const uint32_t lDelayTicks = uint32_t(m_nDelayNs / lTick), lWidthTicks = uint32_t(m_nWidthNs / lTick);
  // The hardware keeps granularity one lower than the panel does, so 10 is sent as 9;
  // ReadFromDevice adds the one again.
  const uint32_t lGranularity = uint32_t(m_nGranularity - 1);
  CameraLinkGigE* lBridge = m_pPage != nullptr ? &m_pPage->m_Bridge : nullptr;
  // EndChange at the bottom closes this bracket, so no return may be added between the two.
  if (lBridge != nullptr) lBridge->BeginChange();
  QvCameraInterface* lCamera = Camera();
  if (DurnexOrvex* lOrvex = OrvexCamera()) {
    // Continuous running is asked for with the largest 32-bit count in place of the burst length.
    lOrvex->SetCCPulseGeneratorData(m_nWidthNs, m_nDelayNs, lGranularity,
                                    m_bContinuous ? 0xFFFFFFFFu : m_nPulseCount);
    // With run state 0 the data call above is all that is sent; the program is left alone and no
    // start follows.
    if (m_nRunState == 1 || m_nRunState == 2) {
      lOrvex->SetParameter(QvString("Orvex GPIO Program"),
                           m_nRunState == 1 ? kProgramContinuous : kProgramBurst, false);
      // The program is passed on before the start call, so that the generator does not start under
      // the previous one.
      lOrvex->UpdateToCamera(false);
      lOrvex->StartCCPulseGenerator();
    }
  } else if (QvDevice* lDevice = Device()) {
    // All three generators are first written with the periodic flag off. For run state 0 that is
    // the stop; for the others it ends the opposite mode's generator before generator 0 or 2 is
    // switched on below. The delay goes out one tick lower than it is, so 10 ticks are sent as 9.
    for (uint16_t lIndex : {0, 2, 3})
      lDevice->SetPulseGenerator(lIndex, lDelayTicks - 1, lWidthTicks, lGranularity, false, uint8_t(0));
    if (m_nRunState == 1) {
      // Without a camera object there is no routing to set.
      if (lCamera != nullptr)
        lCamera->SetParameter(QvString("Orvex GPIO Program"), kProgramContinuous, false);
      lDevice->SetPulseGenerator(0, lDelayTicks - 1, lWidthTicks, lGranularity, true, uint8_t(0));
    } else if (m_nRunState == 2) {
      if (lCamera != nullptr) {
        lCamera->SetParameter(QvString("Orvex GPIO Program"), kProgramBurst, false);
        lCamera->UpdateToCamera(false);
      }
      // Bursts run on generator 2 and continuous pulses on generator 0; ReadFromDevice relies on
      // the same split.
      lDevice->SetPulseGenerator(2, lDelayTicks - 1, lWidthTicks, lGranularity, true, uint8_t(0));
      lDevice->WriteGPIO(1, 0, false);
      // The pause separates the two GPIO writes, so their order around it has to stay.
      qvp::PauseOnClock(10, sPauseStarted);
      lDevice->WriteGPIO(0, 1, false);
      lDevice->SetCounter(0, 1, 0, 1, 5);
      // The compare value is the burst length. OnTimer and ReadFromDevice measure counter 0
      // against it to learn whether the burst is over.
      lDevice->SetCounterCompareValue(0, m_nPulseCount);
    }
  }
  return lBridge != nullptr ? lBridge->EndChange() : QV_RESULT_OK;
}

// Refreshes timing and run state from the hardware. The mode and the pulse count are not touched:
// they remain the user's choice, and the count an Orvex camera reports is dropped.
void CPulseGenDlg::ReadFromDevice() {
  // A camera without the routing (one outside the family) reads as a failed read: program 0.
  uint32_t lProgram = 0;
  if (QvCameraInterface* lCamera = Camera())
    if (ReadDeclaredParameter(*lCamera, "Orvex GPIO Program", lProgram) != QV_RESULT_OK) lProgram = 0;
  if (DurnexOrvex* lOrvex = OrvexCamera()) {
    int64_t lWidth = 0, lDelay = 0;
    uint32_t lGranularity = 0, lCount = 0;
    // A failed read leaves what the panel held.
    if (lOrvex->GetCCPulseGeneratorData(lWidth, lDelay, lGranularity, lCount) == QV_RESULT_OK) {
      m_nWidthNs = lWidth;
      m_nDelayNs = lDelay;
      m_nGranularity = int64_t(lGranularity) + 1;
    }
    bool lStarted = false;
    if (lOrvex->IsCCPulseGeneratorStarted(lStarted) != QV_RESULT_OK) lStarted = false;
    // Running needs both a started generator and a program this panel knows; under any other
    // program a started generator shows as stopped.
    m_nRunState = lStarted && lProgram == kProgramContinuous ? 1
                  : lStarted && lProgram == kProgramBurst    ? 2
                                                             : 0;
    return;
  }
  QvDevice* lDevice = Device();
  // Without a device the members, run state included, stay as the caller left them.
  if (lDevice == nullptr) return;
  // Read whole: firmware from 3.63 on keeps a granularity above 255, which the 8-bit read would cut.
  QvPulseGeneratorSettings lPulse;
  // Stays false when the read below fails, so a generator that cannot be read does not count as
  // running.
  bool lPeriodic = false;
  if (QvReadPulseGenerator(*lDevice, 0, lPulse) == QV_RESULT_OK) {
    const int64_t lTick = 30 * (int64_t(lPulse.mGranularity) + 1);
    m_nGranularity = int64_t(lPulse.mGranularity) + 1;
    // This reverses ApplyToDevice: a stored granularity of 9 gives a tick of 300 ns, a stored
    // delay of 9 becomes 10 ticks or 3000 ns, and a stored width of 2 becomes 600 ns with no one
    // added.
    m_nDelayNs = (int64_t(lPulse.mDelay) + 1) * lTick;
    m_nWidthNs = int64_t(lPulse.mWidth) * lTick;
    lPeriodic = lPulse.mPeriodic;
  }
  m_nRunState = 0;
  if (lProgram == kProgramContinuous && lPeriodic) {
    m_nRunState = 1;
  } else if (lProgram == kProgramBurst) {
    QvPulseGeneratorSettings lBurst;
    const bool lBurstPeriodic = QvReadPulseGenerator(*lDevice, 2, lBurst) == QV_RESULT_OK && lBurst.mPeriodic;
    uint32_t lCurrent = 0, lCompare = 0;
    // Failed reads count as 0. If both fail, 0 is not below 0 and the burst shows as stopped.
    if (lDevice->GetCurrentCounterValue(0, &lCurrent) != QV_RESULT_OK) lCurrent = 0;
    if (lDevice->GetCounterCompareValue(0, &lCompare) != QV_RESULT_OK) lCompare = 0;
    // A burst of 10 is running while the counter stands at 4 and is over at 10, even though
    // generator 2 may still be marked periodic.
    if (lBurstPeriodic && lCurrent < lCompare) m_nRunState = 2;
  }
}

void CPulseGenDlg::ShowValues() {
  qvp::ui::Controls& lControls = Controls();
  // Positions 0 to 2 leave these arrows one step either way from the middle, where OnDeltaPos puts
  // them back; the real values are kept in the members.
  for (int lId : {IDC_WIDTH_SPIN, IDC_DELAY_SPIN, IDC_GRANULARITY_SPIN}) GetUpDown(lId).SetRange32(0, 2);
  lControls.SetText(IDC_WIDTH, Grouped(m_nWidthNs));
  lControls.SetText(IDC_DELAY, Grouped(m_nDelayNs));
  lControls.SetText(IDC_PERIOD, Grouped(m_nWidthNs + m_nDelayNs));
  lControls.SetText(IDC_GRANULARITY, std::to_string(m_nGranularity));
  lControls.SetText(IDC_STATUS, m_nRunState != 0 ? " RUNNING" : " STOPPED");
  lControls.SetCheck(IDC_CONTINUOUS, m_bContinuous);
  lControls.SetCheck(IDC_SEND_ONLY, !m_bContinuous);
  // This must follow the two SetCheck calls, because it looks at the radio and not at
  // m_bContinuous.
  UpdatePulseCountEnabling();
  lControls.SetText(IDC_PULSES, std::to_string(m_nPulseCount));
}

// Fills in what derives from the timing, the frequency included, while ShowValues writes the
// period. The two are therefore called together whenever the timing may have changed.
void CPulseGenDlg::ShowCycleTexts() {
  const PulseCycleTexts lTexts = MakePulseCycleTexts({m_nGranularity, m_nWidthNs, m_nDelayNs});
  qvp::ui::Controls& lControls = Controls();
  lControls.SetText(IDC_WIDTH_CYCLES, lTexts.mWidth);
  lControls.SetText(IDC_DELAY_CYCLES, lTexts.mDelay);
  lControls.SetText(IDC_PERIOD_CYCLES, lTexts.mPeriod);
  lControls.SetText(IDC_TICK_TEXT, lTexts.mTick);
  lControls.SetText(IDC_FREQUENCY, lTexts.mFrequency);
}

void CPulseGenDlg::UpdatePulseCountEnabling() {
  // On a multicast slave the count stays disabled with everything else.
  const bool lOn = Controls().GetCheck(IDC_SEND_ONLY) && !mSlave;
  EnableControls({IDC_PULSES, IDC_PULSES_SPIN, IDC_PULSES_LABEL}, lOn);
}

// One full round: edits to members, members to hardware, hardware back to members, members to
// controls. The panel thus ends up showing what the hardware reports where it can be read. Pass
// false when the members already hold the wanted values, since reading the edits would overwrite
// them.
void CPulseGenDlg::ApplyCycle(bool aReadControls) {
  if (aReadControls) ReadControls();
  ApplyToDevice();
  ReadFromDevice();
  ShowValues();
  ShowCycleTexts();
}

void CPulseGenDlg::OnEditKillFocus(int aId) {
  // OnOK runs the cycle for Enter itself, so the focus change it causes must not start another.
  if (Entering()) return;
  if (aId == IDC_WIDTH || aId == IDC_DELAY || aId == IDC_GRANULARITY) ApplyCycle();
}

void CPulseGenDlg::OnOK() {
  // The pulse count has no commit of its own when it loses the focus: Enter is what sends a typed
  // burst length. The edit the focus leaves has been applied with the rest, so its leaving adds no
  // second cycle.
  ApplyCycle();
  FocusPageAfterEnter();
}

void CPulseGenDlg::OnCommand(int aId) {
  switch (aId) {
    case IDC_START:
      // The controls are read before the run state is chosen, as the choice depends on the mode
      // just read; the cycle then need not read them again.
      ReadControls();
      m_nRunState = m_bContinuous ? 1 : 2;
      ApplyCycle(false);
      // ApplyCycle has read the run state back by now. A burst short enough to be finished already
      // shows as 0 and needs no polling.
      if (m_nRunState == 2) {
        mTimers->SetTimer(TIMER_BURST, BURST_POLL_MS);
        m_bBurstTimerSet = true;
      }
      return;
    case IDC_STOP:
      // The burst timer stays: it acts only while a burst runs.
      ReadControls();
      // With state 0 the cycle writes the data without starting anything.
      m_nRunState = 0;
      ApplyCycle(false);
      return;
    case IDC_CONTINUOUS:
    case IDC_SEND_ONLY:
      // Only the panel changes here; the new mode reaches the hardware with the next apply.
      m_bContinuous = aId == IDC_CONTINUOUS;
      UpdatePulseCountEnabling();
      return;
    default:
      return;
  }
}

bool CPulseGenDlg::OnDeltaPos(int aId, int& aPos, int& aDelta) {
  if (aId != IDC_WIDTH_SPIN && aId != IDC_DELAY_SPIN && aId != IDC_GRANULARITY_SPIN)
    return CConfiguratorTab::OnDeltaPos(aId, aPos, aDelta);
  // The arrows never reach an end of their 0..2 range: only the step's sign counts. The step is taken
  // here, before the control writes its position into its edit.
  aPos = 1;
  // A delta of 5 and a delta of 1 both make a single step up; the step functions decide how far
  // that goes.
  const int lSign = aDelta > 0 ? 1 : aDelta < 0 ? -1 : 0;
  if (lSign == 0) return true;
  PulseTiming lTiming{m_nGranularity, m_nWidthNs, m_nDelayNs};
  if (aId == IDC_DELAY_SPIN) {
    // The delay steps from what the panel holds, without reading the edits.
    lTiming = StepPulseDelay(lTiming, lSign);
  } else {
    // The edit may hold a typed number that has not been applied yet, so the step starts from that
    // number and not from the older member.
    ReadControls();
    const PulseTiming lRead{m_nGranularity, m_nWidthNs, m_nDelayNs};
    lTiming = aId == IDC_WIDTH_SPIN ? StepPulseWidth(lRead, lSign) : StepPulseGranularity(lRead, lSign);
  }
  // A step function returns all three values, so all three are taken over, whichever arrow was
  // pressed.
  m_nGranularity = lTiming.mGranularity;
  m_nWidthNs = lTiming.mWidthNs;
  m_nDelayNs = lTiming.mDelayNs;
  // The edits still show the numbers from before the step; reading them again would undo it.
  ApplyCycle(false);
  return true;
}

void CPulseGenDlg::OnUpDownScroll(int aId, int aCode, int) {
  // The control has just written its position into its edit: the values go back there.
  if (aCode != UD_THUMBPOSITION) return;
  // Without this the edit would be left showing a position from 0 to 2. The pulse count is not
  // listed because its position is the count itself.
  if (aId == IDC_WIDTH_SPIN || aId == IDC_DELAY_SPIN || aId == IDC_GRANULARITY_SPIN) {
    ShowValues();
    ShowCycleTexts();
  }
}

// Polls a running burst and, once it is over, switches the generator off and shows the panel as
// stopped. Ticks that arrive in any other state are ignored, which is why Stop can leave the timer
// set.
void CPulseGenDlg::OnTimer(uint32_t aId) {
  if (aId != TIMER_BURST || !m_bBurstTimerSet || m_nRunState != 2) return;
  if (DurnexOrvex* lOrvex = OrvexCamera()) {
    // Starts as true, so a failed query that leaves it alone lets the burst go on until the next
    // tick.
    bool lStarted = true;
    lOrvex->IsCCPulseGeneratorStarted(lStarted);
    if (lStarted) return;
  } else if (QvDevice* lDevice = Device()) {
    uint32_t lCurrent = 0, lCompare = 0;
    if (lDevice->GetCurrentCounterValue(0, &lCurrent) != QV_RESULT_OK) lCurrent = 0;
    if (lDevice->GetCounterCompareValue(0, &lCompare) != QV_RESULT_OK) lCompare = 0;
    // At 7 of 10 pulses the poll waits; at 10 of 10 it goes on to the stop below.
    if (lCurrent != lCompare) return;
  }
  // The state is cleared before ApplyToDevice, which would otherwise start the same burst again.
  m_nRunState = 0;
  mTimers->KillTimer(TIMER_BURST);
  // ApplyToDevice is called directly, not through ApplyCycle, so the end of a burst does not send
  // a number that is only half typed.
  ApplyToDevice();
  ShowValues();
  ShowCycleTexts();
}

void CPulseGenDlg::WinHelp(uint32_t, uint32_t) { ConfiguratorHost::ShowHelp(HELP_CONTEXT); }
