// The configurator page: set-up from the current camera, camera information, console follow-up,
// polls and error reports.
#include "ConfiguratorPage.h"

#include <QMetaObject>
#include <QObject>
#include <QGridLayout>
#include <QWidget>
#include <cstdio>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "CommonCntrl.h"
#include "ConfiguratorHost.h"
#include "DurnexOrvex.h"
#include "QvCameraInterface.h"
#include "QvErrorInfo.h"
#include "QvGrabber.h"
#include "QvResult.h"
#include "TabExposure.h"
#include "TabIris.h"
#include "TabStrobe.h"
#include "TabAOI.h"
#include "TabVidAmpl.h"
#include "Terminal.h"

using namespace qvp::ui;

namespace {

// The tab control at the top left, its hidden progress bar below; the panel goes under the tabs
// and the console to their right as the later controls are made.
const ControlSpec kPageControls[] = {
    {.mId = QvExternalProgramPage::IDC_TAB, .mKind = ControlKind::kTabs, .mRow = 0, .mColumn = 0},
    {.mId = QvExternalProgramPage::IDC_PROGRESS, .mKind = ControlKind::kProgress, .mRow = 1, .mColumn = 0},
    {.mId = QvExternalProgramPage::IDC_NO_CAMERA,
     .mKind = ControlKind::kLabel,
     .mText = QvExternalProgramPage::kNoCameraText,
     .mRow = 3,
     .mColumn = 0},
};

constexpr const char* kCaption = "Orvex Configurator";

// Null both when no host is installed and when the host has no camera. The camera is asked for at
// each use instead of being stored, so the page follows a change of camera.
QvCameraInterface* HostCamera() {
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  return lHost != nullptr ? lHost->GetCamera() : nullptr;
}

bool IsMulticastSlave() {
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  return lHost != nullptr && lHost->GetHostGrabber().IsMulticastSlave();
}

// The period is in milliseconds, as SetPageTimer takes it. With a host, the default is passed on
// to the profile lookup; without one it is returned directly.
uint32_t ProfilePeriod(const char* aEntry, int aDefault) {
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  return lHost != nullptr ? lHost->GetProfileInteger("Communications", aEntry, aDefault) : uint32_t(aDefault);
}

// A failed read and a null string both come back as empty text; the null check is needed because
// std::string must not be built from a null pointer. ReportCameraError relies on the empty result
// to move on to its next source.
std::string TextParameter(CameraLinkGigE& aBridge, const char* aName) {
  QvString lValue;
  if (aBridge.GetParameter(aName, lValue) != QV_RESULT_OK) return {};
  return lValue.c_str() != nullptr ? std::string(lValue.c_str()) : std::string();
}

}  // namespace

QvExternalProgramPage::QvExternalProgramPage() : PropertyPage(kCaption, kPageControls) {}

QvExternalProgramPage::~QvExternalProgramPage() {
  // The camera must not call a console that goes with the page.
  if (DurnexOrvex* lCamera = AsOrvexCamera(HostCamera())) lCamera->SetConsoleListener(nullptr);
  // The parts were constructed with a pointer to this page, so they are released here, while the
  // page's own members still exist, and only after the camera has let go of the console.
  m_pTerminal.reset();
  m_pCommonCntrl.reset();
  m_pTabExposure.reset();
  m_pTabStrobe.reset();
  m_pTabIris.reset();
  m_pTabAOI.reset();
  m_pTabVidAmpl.reset();
}

std::span<const ControlSpec> QvExternalProgramPage::GetControlTable() { return kPageControls; }

// Controls supplied through mOwnControls take precedence over the window's. The result is null
// when there is neither, so callers test it. Elsewhere a set mOwnControls also means that the
// parts are created without a parent widget.
Controls* QvExternalProgramPage::PageControls() {
  if (mOwnControls != nullptr) return mOwnControls;
  return HasWindow() ? &GetControls() : nullptr;
}

// The period is recorded before the frozen check, so a timer requested during a freeze is not
// lost: it starts when FreezeTimers(false) goes through the recorded periods. Setting the same id
// again replaces its period.
void QvExternalProgramPage::SetPageTimer(uint32_t aId, uint32_t aMs) {
  mTimerPeriods[aId] = aMs;
  if (mTimersFrozen) return;
  if (mPageTimers == nullptr) mPageTimers = MakeWindowTimers(*this);
  mPageTimers->SetTimer(aId, aMs);
}

// Freezing stops the timers but keeps their entries in mTimerPeriods, and unfreezing starts every
// entry again with its full period rather than the time that was left. Going through KillPageTimer
// here would erase the entries and leave nothing to restart.
void QvExternalProgramPage::FreezeTimers(bool aFrozen) {
  mTimersFrozen = aFrozen;
  for (const auto& [lId, lPeriod] : mTimerPeriods) {
    if (aFrozen && mPageTimers != nullptr) mPageTimers->KillTimer(lId);
    if (!aFrozen) {
      if (mPageTimers == nullptr) mPageTimers = MakeWindowTimers(*this);
      mPageTimers->SetTimer(lId, lPeriod);
    }
  }
}

// The entry is erased as well as the timer stopped; otherwise the next unfreeze would bring the
// timer back.
void QvExternalProgramPage::KillPageTimer(uint32_t aId) {
  if (mPageTimers != nullptr) mPageTimers->KillTimer(aId);
  mTimerPeriods.erase(aId);
}

void QvExternalProgramPage::UpdateCameraDescription() { m_Description = m_Bridge.GetCameraDescription(); }

bool QvExternalProgramPage::OnInitDialog() {
  // The controls are bound in every case (the window's widgets exist before this runs), so that a
  // later activation never works on an unbound tab control; the slave is refused at activation.
  PropertyPage::OnInitDialog();
  if (Controls* lControls = PageControls()) {
    lControls->Show(IDC_PROGRESS, false);
    lControls->Show(IDC_NO_CAMERA, false);
  }
  return !IsMulticastSlave();
}

// The checks run from hardest refusal to softest: no camera refuses silently, a multicast slave
// refuses with a message box, and a camera of another kind lets the page open with only its
// notice. The full set-up runs just for an Orvex camera.
bool QvExternalProgramPage::OnSetActive() {
  QvCameraInterface* lCamera = HostCamera();
  if (lCamera == nullptr) return false;
  QWidget* lParent = HasWindow() ? GetWidget() : nullptr;
  if (IsMulticastSlave()) {
    MessageBox(lParent, "Orvex Configurator can not work in Multicast Slave mode!", kCaption,
               BoxButtons::kOk);
    return false;
  }
  // A device without a camera of the family (the simulated device, a receiver without a serial camera):
  // the page says so in its one line, once, rather than a box at every attempt.
  DurnexOrvex* lOrvex = AsOrvexCamera(lCamera);
  // Called with false as well, so that the tabs come back when an earlier activation had hidden
  // them for another device.
  ShowNoCamera(lOrvex == nullptr);
  if (lOrvex == nullptr) return PropertyPage::OnSetActive();
  SetupCameraControls();
  // The set-up registers the console only when it creates one. Registering here covers a console
  // kept from an earlier activation, when the camera may be a different object.
  lOrvex->SetConsoleListener(m_pTerminal.get());
  return PropertyPage::OnSetActive();
}

void QvExternalProgramPage::ShowNoCamera(bool aShow) {
  Controls* lControls = PageControls();
  if (lControls == nullptr) return;
  lControls->Show(IDC_NO_CAMERA, aShow);
  lControls->Show(IDC_TAB, !aShow);
  // Only a page with its own window has part widgets to show or hide; in the other cases the work
  // ends with the two controls above.
  if (mOwnControls != nullptr || !HasWindow()) return;
  // The console, the tab shown and the panel go with the controls.
  for (Window* lPart :
       {static_cast<Window*>(m_pTerminal.get()), m_pCurrentTab, static_cast<Window*>(m_pCommonCntrl.get())})
    if (lPart != nullptr && lPart->HasWindow()) lPart->GetWidget()->setVisible(!aShow);
}

// Runs at each activation with an Orvex camera: it creates whatever is missing and refreshes the
// rest. The order matters. AOI is added first and so becomes tab 0, the other tabs follow, and the
// selection is applied only once all of them exist.
void QvExternalProgramPage::SetupCameraControls() {
  m_strCameraType = m_Bridge.GetCameraModel();
  m_nModelIndex = ModelIndexFromName(m_strCameraType, m_nModelIndex);
  m_Description = m_Bridge.GetCameraDescription();

  // The console, once: to the right of the tab control, over the page's full height. The sheet makes
  // the page's window anew each time it opens: the console's window went with the last one.
  QWidget* lShownPage = mOwnControls == nullptr && HasWindow() ? GetWidget() : nullptr;
  // A console whose window is gone is replaced only when the page has a window to put a new one
  // in. A page without a window keeps its console.
  if (m_pTerminal != nullptr && lShownPage != nullptr && !m_pTerminal->HasWindow()) {
    // The camera has to drop the old console before it is destroyed, or it would go on calling a
    // deleted listener.
    if (DurnexOrvex* lOld = AsOrvexCamera(HostCamera())) lOld->SetConsoleListener(nullptr);
    m_pTerminal.reset();
  }
  if (m_pTerminal == nullptr) {
    m_pTerminal = std::make_unique<CTerminal>(this);
    QWidget* lPageWidget = mOwnControls == nullptr && HasWindow() ? GetWidget() : nullptr;
    m_pTerminal->Create(lPageWidget);
    if (lPageWidget != nullptr) {
      if (auto* lGrid = qobject_cast<QGridLayout*>(lPageWidget->layout()))
        lGrid->addWidget(m_pTerminal->GetWidget(), 0, 1, 2, 1);
      m_pTerminal->GetWidget()->show();
      m_pTerminal->GetWidget()->raise();
    }
    DurnexOrvex* lOrvex = AsOrvexCamera(HostCamera());
    // OnSetActive makes the same test before calling. If it fails here, the set-up stops with the
    // console made, but before the tabs and the panel are touched.
    if (lOrvex == nullptr) {
      ShowNoCamera(true);
      return;
    }
    lOrvex->SetConsoleListener(m_pTerminal.get());
  }

  // The AOI tab, once, as tab 0; refreshed on every set-up.
  if (m_pTabAOI != nullptr && lShownPage != nullptr && !m_pTabAOI->HasWindow()) m_pTabAOI.reset();
  if (m_pTabAOI == nullptr) {
    m_pTabAOI = std::make_unique<CTabAOI>(this);
    m_pTabAOI->Create(lShownPage);
    if (lShownPage != nullptr) {
      if (auto* lGrid = qobject_cast<QGridLayout*>(lShownPage->layout()))
        lGrid->addWidget(m_pTabAOI->GetWidget(), 1, 0);
    }
    // The item data carries a plain, non-owning pointer. It is converted to Window* before
    // becoming an integer because OnSelChangeTab and the selection loop below read it back as
    // Window*; storing the derived pointer directly could give a different address.
    if (Controls* lControls = PageControls())
      lControls->AddItem(IDC_TAB, "AOI", reinterpret_cast<uintptr_t>(static_cast<Window*>(m_pTabAOI.get())));
  }
  m_pTabAOI->RefreshFromCamera();

  // Both start at 0, so a read that leaves them untouched counts as no trigger and the polls are
  // stopped.
  uint32_t lType = 0, lMode = 0;
  m_Bridge.GetParameter("Trigger Type", lType);
  m_Bridge.GetParameter("Trigger Mode", lMode);
  // Speed and exposure are polled only with a non-zero trigger type and a mode of exactly 1. Type
  // 2 with mode 1 starts both timers; type 2 with mode 0 removes them, including their recorded
  // periods, so that an unfreeze does not revive them.
  if (lType != 0 && lMode == 1) {
    SetPageTimer(TIMER_SPEED_POLL, POLL_PERIOD_MS);
    SetPageTimer(TIMER_EXPOSURE_POLL, POLL_PERIOD_MS);
  } else {
    KillPageTimer(TIMER_SPEED_POLL);
    KillPageTimer(TIMER_EXPOSURE_POLL);
  }

  SetUpExposureTabs();

  // The selected tab shows, the others stay hidden.
  if (Controls* lControls = PageControls()) {
    // A negative index means that no tab is selected: the loop then hides every tab and
    // m_pCurrentTab becomes null.
    const int lSelected = lControls->GetCurSel(IDC_TAB);
    for (int i = 0; i < lControls->GetItemCount(IDC_TAB); ++i) {
      auto* lTab = reinterpret_cast<Window*>(lControls->GetItemData(IDC_TAB, i));
      if (lTab != nullptr && lTab->HasWindow()) lTab->GetWidget()->setVisible(i == lSelected);
    }
    // Taken anew at each set-up because the AOI tab object may have been replaced above, which
    // would leave the earlier pointer dangling.
    m_pCurrentTab =
        lSelected >= 0 ? reinterpret_cast<Window*>(lControls->GetItemData(IDC_TAB, lSelected)) : nullptr;
    if (mOwnControls == nullptr && HasWindow()) UpdateData(false);
  }

  // The panel, once, below the tab control; refreshed on every set-up. Like the console's, its window
  // went with the page's last one.
  if (m_pCommonCntrl != nullptr && lShownPage != nullptr && !m_pCommonCntrl->HasWindow())
    m_pCommonCntrl.reset();
  if (m_pCommonCntrl == nullptr) {
    m_pCommonCntrl = std::make_unique<CCommonCntrl>(this);
    m_pCommonCntrl->Create(lShownPage);
    if (lShownPage != nullptr) {
      // The page's grid has the tab control in row 0, the tab windows in row 1, this panel in row
      // 2 and the no-camera line in row 3.
      if (auto* lGrid = qobject_cast<QGridLayout*>(lShownPage->layout()))
        lGrid->addWidget(m_pCommonCntrl->GetWidget(), 2, 0);
      m_pCommonCntrl->GetWidget()->show();
    }
  }
  m_pCommonCntrl->RefreshFromCamera();
}

// One generic lambda serves four tab classes, taking the class to construct from the unique_ptr it
// is given. A tab gets a window and a tab item only when it is new or its window has gone, but it
// is refreshed from the camera on every call.
void QvExternalProgramPage::SetUpExposureTabs() {
  QWidget* lPageWidget = mOwnControls == nullptr && HasWindow() ? GetWidget() : nullptr;
  auto lSetUp = [&](auto& aTab, const char* aCaption) {
    using Tab = typename std::decay_t<decltype(aTab)>::element_type;
    // The sheet makes the page's window anew each time it opens: the tab's window went with the last.
    if (aTab == nullptr || (lPageWidget != nullptr && !aTab->HasWindow())) {
      // An existing tab object is kept and only its window is created again, so its member values
      // survive the page being reopened. The AOI tab, the console and the panel are rebuilt as new
      // objects instead.
      if (aTab == nullptr) aTab = std::make_unique<Tab>(this);
      aTab->Create(lPageWidget);
      if (lPageWidget != nullptr) {
        if (auto* lGrid = qobject_cast<QGridLayout*>(lPageWidget->layout()))
          lGrid->addWidget(aTab->GetWidget(), 1, 0);
        // All tab windows share one grid cell, so a new one stays hidden until SetupCameraControls
        // shows the selected tab.
        aTab->GetWidget()->hide();
      }
      if (Controls* lControls = PageControls())
        lControls->AddItem(IDC_TAB, aCaption, reinterpret_cast<uintptr_t>(static_cast<Window*>(aTab.get())));
    }
    aTab->RefreshFromCamera();
  };
  // The call order sets the tab order. On an empty tab control that already received AOI as item
  // 0, these become items 1 to 4.
  lSetUp(m_pTabVidAmpl, "Video Amp");
  lSetUp(m_pTabExposure, "Exposure");
  lSetUp(m_pTabStrobe, "Strobe");
  lSetUp(m_pTabIris, "Auto Iris");
}

// Hides the tab remembered in m_pCurrentTab before replacing that pointer, since it is the only
// record of which window is showing. Tabs without a window are still tracked but not shown or
// hidden.
void QvExternalProgramPage::OnSelChangeTab() {
  Controls* lControls = PageControls();
  if (lControls == nullptr) return;
  if (m_pCurrentTab != nullptr && m_pCurrentTab->HasWindow()) m_pCurrentTab->GetWidget()->hide();
  const int lSelected = lControls->GetCurSel(IDC_TAB);
  m_pCurrentTab = reinterpret_cast<Window*>(lControls->GetItemData(IDC_TAB, lSelected));
  if (m_pCurrentTab != nullptr && m_pCurrentTab->HasWindow()) m_pCurrentTab->GetWidget()->show();
}

// Reads three texts from the camera and lets the Cut functions split them into the fields of one
// local struct. All the page's strings are then overwritten from it, so a text that could not be
// read does not leave values from an earlier camera behind. The result is 0 even when a read
// fails. CCamInfo later copies these same members.
QvResult QvExternalProgramPage::ReadCameraInfo(uint32_t) {
  CameraInfoTexts lTexts;
  CutManufacturerData(TextParameter(m_Bridge, "Manufacturer data"), lTexts);
  CutFirmwareVersion(TextParameter(m_Bridge, "Camera Firmware Version"), lTexts);
  CutSoftwareVersion(TextParameter(m_Bridge, "Camera Software Version"), lTexts);
  m_strAssemblyPartNumber = lTexts.mAssemblyPartNumber;
  m_strAssemblySerialNumber = lTexts.mAssemblySerialNumber;
  m_strCcdSerialNumber = lTexts.mCcdSerialNumber;
  m_strManufactureDate = lTexts.mManufactureDate;
  m_strFirmwareRevision = lTexts.mFirmwareRevision;
  m_strCustomFirmware = lTexts.mCustomFirmware;
  m_strSoftwareRevision = lTexts.mSoftwareRevision;
  m_strBootloaderRevision = lTexts.mBootloaderRevision;
  m_strCustomSoftware = lTexts.mCustomSoftware;
  m_strCameraType = m_Bridge.GetCameraModel();
  return 0;
}

// Parts that have not been made yet are skipped, so this may be called before the first set-up. It
// creates nothing and leaves the page's timers alone.
void QvExternalProgramPage::RefreshTabs() {
  // Panel, AOI, exposure, video amplitude, iris and strobe re-read the camera as they are made.
  if (m_pCommonCntrl != nullptr) m_pCommonCntrl->RefreshFromCamera();
  if (m_pTabAOI != nullptr) m_pTabAOI->RefreshFromCamera();
  if (m_pTabExposure != nullptr) m_pTabExposure->RefreshFromCamera();
  if (m_pTabVidAmpl != nullptr) m_pTabVidAmpl->RefreshFromCamera();
  if (m_pTabIris != nullptr) m_pTabIris->RefreshFromCamera();
  if (m_pTabStrobe != nullptr) m_pTabStrobe->RefreshFromCamera();
}

// Looks for a message in three places and takes the first that is not empty: the camera's error
// info, the "Last Error String" parameter, and finally the number itself. With the first two
// empty, a code of 5 gives "Error code=5".
void QvExternalProgramPage::ReportCameraError(unsigned long aCode) {
  std::string lText;
  if (QvCameraInterface* lCamera = HostCamera()) {
    QvErrorInfo lInfo;
    lCamera->GetErrorInfo(&lInfo);
    lText = lInfo.mMessage;
  }
  if (lText.empty()) lText = TextParameter(m_Bridge, "Last Error String");
  if (lText.empty()) {
    // Large enough for the longest case: 11 characters of text, 10 digits for a 32-bit value and
    // the terminator make 22.
    char lCode[64];
    std::snprintf(lCode, sizeof(lCode), "Error code=%u", static_cast<unsigned>(aCode));
    lText = lCode;
  }
  // Stored in a member because the box is shown later, from the event loop. A further report
  // before then replaces the text.
  m_strError = lText;
  PostShowError();
}

void QvExternalProgramPage::PostShowError() {
  // Posted: the box shows once the failing operation has returned to the event loop.
  if (mPoster == nullptr) mPoster = std::make_unique<QObject>();
  QMetaObject::invokeMethod(
      mPoster.get(), [this] { OnCommand(IDC_SHOW_ERROR); }, Qt::QueuedConnection);
}

void QvExternalProgramPage::OnShowError() {
  MessageBox(HasWindow() ? GetWidget() : nullptr, m_strError, kCaption, BoxButtons::kOk);
}

// Takes both the tab control's selection change and the id posted by PostShowError; other ids are
// ignored.
void QvExternalProgramPage::OnCommand(int aId) {
  if (aId == IDC_SHOW_ERROR) OnShowError();
  if (aId == IDC_TAB) OnSelChangeTab();
}

// DecideConsoleFollowUp turns the typed line and its reply into a list of calls, and each call is
// handed to the part that shows the value. The reply's text is passed on, so the controls follow
// the console without another read. A call whose part does not exist is dropped without an error.
void QvExternalProgramPage::OnConsoleCommand(const std::string& aLine, const std::string& aReply,
                                             bool aFromScript) {
  const ConsoleFollowUp lFollowUp = DecideConsoleFollowUp(aLine, aReply, aFromScript);
  if (lFollowUp.mIgnored) return;
  for (const ConsoleCall& lCall : lFollowUp.mCalls) {
    // Every receiver but the whole refresh belongs to the panel or a tab, made as they come.
    if (lCall.mReceiver == ConsoleReceiver::kRefreshTabs) RefreshTabs();
    if (CTabAOI* lAoi = m_pTabAOI.get()) {
      if (lCall.mReceiver == ConsoleReceiver::kHorizontalMode) lAoi->SetHorizontalModeFromText(lCall.mText);
      if (lCall.mReceiver == ConsoleReceiver::kHorizontalWindow)
        lAoi->SetHorizontalWindowFromText(lCall.mText);
      if (lCall.mReceiver == ConsoleReceiver::kVerticalMode) lAoi->SetVerticalModeFromText(lCall.mText);
      if (lCall.mReceiver == ConsoleReceiver::kVerticalWindow) lAoi->SetVerticalWindowFromText(lCall.mText);
    }
    if (CCommonCntrl* lPanel = m_pCommonCntrl.get()) {
      switch (lCall.mReceiver) {
        case ConsoleReceiver::kLoadUserSpace1:
          lPanel->OnLoadUserSpace1();
          break;
        case ConsoleReceiver::kLoadUserSpace2:
          lPanel->OnLoadUserSpace2();
          break;
        case ConsoleReceiver::kLoadFactory:
          lPanel->OnLoadFactory();
          break;
        case ConsoleReceiver::kTaps:
          lPanel->SetTapsFromText(lCall.mText);
          break;
        case ConsoleReceiver::kBitDepth:
          lPanel->SetBitDepthFromText(lCall.mText);
          break;
        case ConsoleReceiver::kLut:
          lPanel->SetLutFromText(lCall.mText);
          break;
        case ConsoleReceiver::kNoiseCorrection:
          lPanel->SetNoiseCorrectionFromText(lCall.mText);
          break;
        case ConsoleReceiver::kDefectCorrection:
          lPanel->SetDefectCorrectionFromText(lCall.mText);
          break;
        case ConsoleReceiver::kNegativeImage:
          lPanel->SetNegativeImageFromText(lCall.mText);
          break;
        case ConsoleReceiver::kTestMode:
          lPanel->SetTestModeFromText(lCall.mText);
          break;
        case ConsoleReceiver::kImageReversal:
          lPanel->SetImageReversalFromText(lCall.mText);
          break;
        case ConsoleReceiver::kTemperatureAlarm:
          lPanel->SetTemperatureAlarmFromText(lCall.mText);
          break;
        case ConsoleReceiver::kTemperatureLimits:
          lPanel->SetTemperatureLimitsFromText(lCall.mText);
          break;
        case ConsoleReceiver::kTemperature:
          lPanel->SetTemperatureFromText(lCall.mText);
          break;
        case ConsoleReceiver::kBootMode:
          lPanel->SetBootModeFromText(lCall.mText);
          break;
        case ConsoleReceiver::kExposure:
          lPanel->SetExposureFromText(lCall.mText);
          break;
        case ConsoleReceiver::kSpeed:
          lPanel->SetSpeedFromText(lCall.mText);
          break;
        // Receivers that belong to the tabs or to the whole refresh also pass through this switch
        // and end here; they are handled by the tests around it.
        default:
          break;
      }
    }
    if (m_pTabExposure != nullptr) {
      if (lCall.mReceiver == ConsoleReceiver::kShutter) m_pTabExposure->SetShutterFromText(lCall.mText);
      if (lCall.mReceiver == ConsoleReceiver::kLongIntegration)
        m_pTabExposure->SetLongIntegrationFromText(lCall.mText);
      if (lCall.mReceiver == ConsoleReceiver::kFrameRate) m_pTabExposure->SetFrameRateFromText(lCall.mText);
      if (lCall.mReceiver == ConsoleReceiver::kFrameTime) m_pTabExposure->SetFrameTimeFromText(lCall.mText);
    }
    if (lCall.mReceiver == ConsoleReceiver::kStrobe && m_pTabStrobe != nullptr)
      m_pTabStrobe->SetStrobeFromText(lCall.mText);
    if (lCall.mReceiver == ConsoleReceiver::kIris && m_pTabIris != nullptr)
      m_pTabIris->SetIrisFromText(lCall.mText);
    if (m_pTabVidAmpl != nullptr) {
      if (lCall.mReceiver == ConsoleReceiver::kOffset1) m_pTabVidAmpl->SetOffset1FromText(lCall.mText);
      if (lCall.mReceiver == ConsoleReceiver::kOffset2) m_pTabVidAmpl->SetOffset2FromText(lCall.mText);
      if (lCall.mReceiver == ConsoleReceiver::kGain1) m_pTabVidAmpl->SetGain1FromText(lCall.mText);
      if (lCall.mReceiver == ConsoleReceiver::kGain2) m_pTabVidAmpl->SetGain2FromText(lCall.mText);
    }
  }
  // The readbacks are scheduled after all calls are done, with defaults of 1500 ms for speed and
  // 1000 ms for exposure. Each uses one timer id, so a second command before the timer fires sets
  // the same timer again instead of adding another.
  if (lFollowUp.mSpeedReadback) SetPageTimer(TIMER_SPEED_READBACK, ProfilePeriod("gcsWr", 1500));
  if (lFollowUp.mExposureReadback) SetPageTimer(TIMER_EXPOSURE_READBACK, ProfilePeriod("gceWr", 1000));
}

// Serves both the one-time readback after a console command and the repeated poll. The readback
// timer is killed in either case: it should fire once, and a poll that comes first has already
// fetched the value. The poll timer keeps running. Any id that is not a speed timer is treated as
// exposure, so OnTimer passes only the four ids meant for it.
void QvExternalProgramPage::Readback(uint32_t aTimer) {
  DurnexOrvex* lOrvex = AsOrvexCamera(HostCamera());
  char lText[96];
  if (aTimer == TIMER_SPEED_READBACK || aTimer == TIMER_SPEED_POLL) {
    KillPageTimer(TIMER_SPEED_READBACK);
    // Switched off around the read and on again straight after it. An early return added in
    // between would leave it off.
    if (lOrvex != nullptr) lOrvex->ShowCamSpeedPoll(false);
    float lSpeed = 0;
    m_Bridge.GetParameter("Camera Speed", lSpeed);
    if (lOrvex != nullptr) lOrvex->ShowCamSpeedPoll(true);
    // The number is padded on the left to nine characters with two decimals, so 30.5 shows as
    // 30.50 after four spaces of padding. If the read leaves the value untouched, 0.00 is shown.
    std::snprintf(lText, sizeof(lText), "Speed: %9.2f fps", static_cast<double>(lSpeed));
    m_strSpeed = lText;
    // The panel holds its own copy of the text, which has to be set before ShowValues at the end
    // of this method.
    if (m_pCommonCntrl != nullptr) m_pCommonCntrl->m_strSpeed = m_strSpeed;
  } else {
    KillPageTimer(TIMER_EXPOSURE_READBACK);
    if (lOrvex != nullptr) lOrvex->ShowCamExpPoll(false);
    uint32_t lExposure = 0;
    m_Bridge.GetParameter("Camera Exposure", lExposure);
    if (lOrvex != nullptr) lOrvex->ShowCamExpPoll(true);
    std::snprintf(lText, sizeof(lText), "Exposure: %d uSec", static_cast<int>(lExposure));
    m_strExposure = lText;
    if (m_pCommonCntrl != nullptr) m_pCommonCntrl->m_strExposure = m_strExposure;
  }
  if (m_pCommonCntrl != nullptr) m_pCommonCntrl->ShowValues();
}

void QvExternalProgramPage::OnTimer(uint32_t aId) {
  switch (aId) {
    case TIMER_TEMPERATURE_POLL:
      // The poll's exchange is kept out of the console.
      if (DurnexOrvex* lOrvex = AsOrvexCamera(HostCamera())) lOrvex->ShowTemperaturePoll(false);
      if (m_pCommonCntrl != nullptr) m_pCommonCntrl->OnReadTemperature();
      // The camera is looked up again instead of keeping the first pointer across the temperature
      // read.
      if (DurnexOrvex* lOrvex = AsOrvexCamera(HostCamera())) lOrvex->ShowTemperaturePoll(true);
      break;
    case TIMER_SPEED_READBACK:
    case TIMER_SPEED_POLL:
    case TIMER_EXPOSURE_READBACK:
    case TIMER_EXPOSURE_POLL:
      Readback(aId);
      break;
    default:
      break;
  }
}

// Both arguments are ignored: the page always asks for its own topic, IDD, and reports the request
// as handled even if there is no host to open it.
bool QvExternalProgramPage::WinHelp(uint32_t, uint32_t) {
  ConfiguratorHost::ShowHelp(IDD);
  return true;
}

void QvExternalProgramPage::OnRelinkGains() {
  // The video amplitude tab relinks its gains when it exists and its link is on.
  if (m_pTabVidAmpl != nullptr && m_pTabVidAmpl->m_bLinkGain != 0) m_pTabVidAmpl->OnLinkGain();
}

void QvExternalProgramPage::OnAlignAoiToTaps() {
  // The AOI tab aligns its horizontal window to tap pairs when it exists.
  if (m_pTabAOI != nullptr) m_pTabAOI->AlignToTaps(true);
}

// Unknown messages do nothing and return 0 just as handled ones do, so a sender cannot tell from
// the result whether anything happened.
intptr_t QvExternalProgramPage::OnMessage(uint32_t aMessage, uintptr_t, intptr_t) {
  // 1032 goes to the AOI tab, made by its own work; without it nothing happens.
  if (aMessage == WM_RELINK_GAINS) OnRelinkGains();
  if (aMessage == WM_ALIGN_AOI_TO_TAPS) OnAlignAoiToTaps();
  return 0;
}
