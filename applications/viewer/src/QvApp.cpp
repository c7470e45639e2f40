/*
 * Holds the viewer's central state and runs its main window from start to exit. InitInstance loads
 * settings and any configuration file, builds the pages, blocks in the modal sheet and then takes
 * the optional pages out again. Menu commands enter through OnCommand, and most handlers work
 * inside Guarded, which turns an exception into a message box. Check marks and enabled states live
 * in two maps, and each change to them refreshes the menu. Interrupt data takes a separate path,
 * from the device's callback into global atomics. Destruction runs in a fixed order, because
 * displays, grabber and buffers use one another.
 */
#include "QvApp.h"

#include <QDialog>
#include <QPainter>
#include <QWidget>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <qvp/ui/application.h>
#include <qvp/ui/drawing.h>
#include <qvp/ui/message_box.h>

#include "CameraParameterIDs.h"
#include "QvAboutDlg.h"
#include "QvDeviceDlg.h"
#include "QvDiagnosticPage.h"
#include "QvAcquisitionPage.h"
#include "QvErrorInfo.h"
#include "QvPixelConverter.h"
#include "QvXMLDocument.h"

// InterruptCallback writes these four while the reset command may clear them, so each is atomic.
// They are not updated as a group: a reader can see a new count beside the previous time.
std::atomic<uint32_t> g_nHostInterruptCount{0};
std::atomic<uint32_t> g_nHostInterruptBits{0};
std::atomic<uint32_t> g_nHostInterruptMask{0};
std::atomic<uint32_t> g_nHostInterruptTime{0};

namespace {

// The instance constructed last. A destructor clears it only if it still names that instance, so
// destroying an older one leaves the newer reachable.
QvApp* gApp = nullptr;

// Used as a bit mask in GetDisplayFlags: a pixel type sharing no bit with it gets no conversion
// flags.
constexpr uint64_t kBayerColourSpace = PIXEL_TYPE_RGB;

// Comparing the sizes first keeps the index within both texts. The casts matter because tolower is
// undefined for negative char values, which bytes above 127 can be.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Anything stat can reach counts, a directory included.
bool FileExists(const std::string& aPath) {
  struct stat lStat;
  return stat(aPath.c_str(), &lStat) == 0;
}

std::string ErrorMessage(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

// A configuration file that could not be written: the file and the system's reason (aError, errno
// right after the write; none when 0), then the document's own text.
std::string SaveFailure(const std::string& aPath, int aError, const std::string& aDocumentText) {
  std::string lText = "Could not save the configuration to " + aPath;
  if (aError != 0) lText += std::string(" (") + strerror(aError) + ")";
  return lText + ": " + aDocumentText;
}

// A message alone is enough to count as an error, even beside an OK result.
bool HoldsError(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mResult != QV_RESULT_OK || lInfo.mMessage[0] != '\0';
}

}  // namespace

// One leading '/' or '-' is removed, then "diag" may still carry up to two hyphens. So "/diag"
// becomes "diag" and "--diag" becomes "-diag", and both match. The bare word matches too, so it
// can't serve as a file name on the command line.
bool IsDiagParameter(std::string_view aParam) {
  std::string_view lText = aParam;
  if (!lText.empty() && (lText[0] == '/' || lText[0] == '-')) lText.remove_prefix(1);
  return EqualsNoCase(lText, "diag") || EqualsNoCase(lText, "-diag") || EqualsNoCase(lText, "--diag");
}

void QvCommandLine::ParseParam(std::string_view aParam) {
  if (IsDiagParameter(aParam)) {
    m_bDiag = true;
    return;
  }
  // Absolute paths begin with '/' here, so for everything but "diag" only '-' marks a switch.
  const bool lSwitch = !aParam.empty() && aParam[0] == '-';
  // The first argument that is no switch becomes the file and later ones are ignored. An empty
  // argument leaves the name empty, so the next one can still fill it.
  if (!lSwitch && m_strFileName.empty()) m_strFileName = std::string(aParam);
}

void QvCommandLine::Parse(const std::vector<std::string>& aParams) {
  for (const std::string& lParam : aParams) ParseParam(lParam);
}

// For a disabled slider the drawing takes two rounds. The pre-paint answer asks for a notification
// per item; without it the channel's own stage would never arrive. Then the channel alone is
// painted here and its default drawing skipped, while other items keep theirs. An enabled slider
// is left wholly to the default.
SliderDrawStep SliderDrawStage(bool aEnabled, uint32_t aStage, uint32_t aItem) {
  if (aEnabled) return {CDRF_DODEFAULT, false};
  if (aStage == CDDS_PREPAINT) return {CDRF_NOTIFYITEMDRAW, false};
  if (aStage == CDDS_ITEMPREPAINT && aItem == TBCD_CHANNEL) return {CDRF_SKIPDEFAULT, true};
  return {CDRF_DODEFAULT, false};
}

void DrawDisabledSliderChannel(const SliderCustomDraw& aDraw, uint32_t* aResult) {
  const SliderDrawStep lStep = SliderDrawStage(aDraw.mEnabled, aDraw.mStage, aDraw.mItem);
  if (lStep.mPaintChannel && aDraw.mPainter != nullptr) {
    namespace ui = qvp::ui;
    const QRect lRect = ui::FromLtrb(aDraw.mLeft, aDraw.mTop, aDraw.mRight, aDraw.mBottom);
    // The face colour goes down first, because the fill would cover an edge drawn before it.
    aDraw.mPainter->fillRect(lRect, ui::GetSysColor(ui::COLOR_BTNFACE, aDraw.mWidget));
    ui::DrawEdge(*aDraw.mPainter, lRect, ui::BDR_SUNKENOUTER | ui::BDR_SUNKENINNER, ui::BF_RECT,
                 aDraw.mWidget);
  }
  *aResult = lStep.mResult;
}

QvApp::QvApp() : qvp::ModuleApp(kAppName), m_MainSheet(kAppName, nullptr, 0) {
  gApp = this;
  ConfiguratorHost::Install(this);
  // The grabber makes and owns its device, whose worker thread runs from here on.
  m_pGrabber = new QvGrabber(true, 0);
  m_pGrabber->GetDevice().RegisterCallback2(1, &QvApp::InterruptCallback, this);
  SetChecked(qv_cmd::ID_QUEUE_SIZE_1, true);
  SetChecked(qv_cmd::ID_QUEUE_MODE_REMOVE_FIRST, true);
  // Stays disabled until SetCamera receives a camera.
  SetEnabled(qv_cmd::ID_CAMERA_RESET, false);
  SetEnabled(qv_cmd::ID_TOOLS_COLOR_ADJUSTMENT, false);
}

QvApp::~QvApp() {
  // Shut down from the consumers inwards: the display's threads stop first, then grabbing on every
  // channel, then camera and grabber, and only then the buffers they were filling. A diagnostic test
  // still running grabs with the application's grabber: its page goes first.
  mDiagnosticPage.reset();
  // The acquisition page may be asking the grabber's device whether it still answers.
  if (QvAcquisitionPage* lPage = GetAcquisitionPage()) lPage->EndQuestion();
  m_Display.Close();
  m_Display.StopDisplaying();
  if (m_pGrabber != nullptr) {
    const uint16_t lChannels = m_pGrabber->GetDevice().GetChannelCount();
    // Stopping goes by channel number alone, so the channels are built with an empty name.
    for (uint16_t i = 0; i < lChannels; ++i) {
      const QvChannel lChannel(i, QvString(""));
      if (m_pGrabber->IsGrabbing(lChannel)) m_pGrabber->StopGrabbing(lChannel);
    }
  }
  delete m_pCamera;
  m_pCamera = nullptr;
  delete m_pGrabber;
  m_pGrabber = nullptr;
  delete m_pAcquisitionPage;
  delete m_pDevicePage;
  delete m_pConfiguratorPage;
  m_pAcquisitionPage = m_pDevicePage = m_pConfiguratorPage = nullptr;
  for (auto& [lId, lBuffer] : m_ImageBuffers) delete lBuffer;
  m_ImageBuffers.clear();
  // StartUp reads the same two keys. They must match letter for letter, or the stored setting is
  // not found at the next start.
  WriteProfileInt("", "Display Memory Type", int(m_Display.GetMemoryType()));
  WriteProfileInt("", "Bayer Interploation", int(m_bBayerInterpolation));
  if (gApp == this) gApp = nullptr;
}

QvApp* QvApp::Get() { return gApp; }

// Null before StartUp has made the page and after the destructor has cleared the pointer, since a
// dynamic_cast of null gives null. GetRGBFilter passes that null on.
QvAcquisitionPage* QvApp::GetAcquisitionPage() const {
  return dynamic_cast<QvAcquisitionPage*>(m_pAcquisitionPage);
}

QvRGBFilter* QvApp::GetRGBFilter() const {
  QvAcquisitionPage* lPage = GetAcquisitionPage();
  return lPage != nullptr ? lPage->GetRGBFilter() : nullptr;
}

bool QvApp::InitInstance() {
  StartUp();
  m_MainSheet.DoModal();
  AfterSheet();
  return false;
}

void QvApp::StartUp() {
  SetRegistryKey(kRegistryKey);
  m_bDetectOnStartup = GetProfileInt("", "DetectOnStartup", 0) != 0;
  m_bSelectCameraAfterDetect = GetProfileInt("", "SelectCameraAfterDetect", 0) != 0;
  m_bConnectAfterCameraSelection = GetProfileInt("", "ConnectAfterCameraSelection", 0) != 0;
  m_bAcquisitionAfterConnect = GetProfileInt("", "AcquisitionAfterConnect", 0) != 0;
  // The last argument applies when the profile holds no entry, so a first start uses 3 retries.
  m_nDefaultCommandRetryCount = GetProfileInt("", "DefaultCommandRetryCount", 3);
  m_nDefaultAnswerTimeout = GetProfileInt("", "DefaultAnswerTimeout", QvConfig::DEFAULT_ANSWER_TIMEOUT);
  m_nDefaultFirstPacketTimeout =
      GetProfileInt("", "DefaultFirstPacketTimeout", QvConfig::DEFAULT_FIRST_PACKET_TIMEOUT);
  m_nDefaultPacketTimeout = GetProfileInt("", "DefaultPacketTimeout", QvConfig::DEFAULT_PACKET_TIMEOUT);
  m_nDefaultRequestTimeout = GetProfileInt("", "DefaultRequestTimeout", QvConfig::DEFAULT_REQUEST_TIMEOUT);
  m_nDefaultPacketSize = GetProfileInt("", "DefaultPacketSize", QvConfig::DEFAULT_PACKET_SIZE_DRV);

  // Parse adds to what is already there and keeps the first file name, so it needs a fresh object.
  mCommandLine = QvCommandLine();
  mCommandLine.Parse(mParams);
  if (!mCommandLine.m_strFileName.empty()) LoadStartupFile();
  // Set even when loading failed. A later Save then aims at this file, and OnFileSave refuses to
  // replace one that exists but can't be read.
  m_strConfigFile = mCommandLine.m_strFileName;

  m_pDevicePage = new QvDeviceDlg(*this);
  m_MainSheet.AddPage(m_pDevicePage);
  m_pAcquisitionPage = new QvAcquisitionPage(*this);
  m_MainSheet.AddPage(m_pAcquisitionPage);
  mDiagnosticPage = std::make_unique<QvDiagnosticPage>();
  // The page is always made but joins the sheet only with the diag switch, which is why AfterSheet
  // looks up its index before removing it.
  if (mCommandLine.m_bDiag) m_MainSheet.AddPage(mDiagnosticPage.get());
  mTriggeringPage = std::make_unique<CPulseGenPage>();
  m_MainSheet.AddPage(mTriggeringPage.get());
  m_pConfiguratorPage = new QvExternalProgramPage();
  m_MainSheet.AddPage(m_pConfiguratorPage);

  m_Display.SetRGBMode(0);
  m_Display.SetMemoryType(GetProfileInt("", "Display Memory Type", 0));
  m_bBayerInterpolation = GetProfileInt("", "Bayer Interploation", 0);
  // Any type other than 0 counts as system memory, so exactly one of the two menu entries is
  // checked.
  const bool lSystem = m_Display.GetMemoryType() != 0;
  SetChecked(qv_cmd::ID_DISPLAY_SYSTEM_MEMORY, lSystem);
  SetChecked(qv_cmd::ID_DISPLAY_VIDEO_MEMORY, !lSystem);
  SetChecked(qv_cmd::ID_DISPLAY_BAYER_INTERPOLATION, m_bBayerInterpolation != 0);
}

// The sheet holds plain pointers to these pages. They must leave it before the resets destroy
// them, or it would keep pointers to dead pages.
void QvApp::AfterSheet() {
  if (mTriggeringPage) m_MainSheet.RemovePage(mTriggeringPage.get());
  if (mDiagnosticPage && m_MainSheet.GetPageIndex(mDiagnosticPage.get()) >= 0)
    m_MainSheet.RemovePage(mDiagnosticPage.get());
  mTriggeringPage.reset();
  mDiagnosticPage.reset();
}

void QvApp::LoadStartupFile() {
  // A file that cannot be read, or stops making sense part-way, is named with the line and the reason,
  // in a box and on stderr, so that the user can mend it; the application then starts with an empty
  // configuration and leaves the file as it is until Save.
  const std::string& lPath = mCommandLine.m_strFileName;
  QvXMLDocument lDocument(QvString(lPath.c_str()));
  if (lDocument.LoadDocument() != QV_RESULT_OK) {
    const std::string lWhy = ErrorMessage(lDocument);
    if (mStartupFailuresOnStderr) fprintf(stderr, "%s: %s\n", AppName().c_str(), lWhy.c_str());
    Message(lWhy);
    return;
  }
  const QvResult lResult = m_Config.LoadFromXML(lDocument);
  if (lResult == QV_RESULT_OK) {
    // When no device is found under this name, the current index is set to 0.
    if (m_Config.FindDeviceByName(QvString("Default")) != QV_RESULT_OK)
      m_Config.SetParameter(ENTRY_CURRENT_INDEX, uint32_t(0));
  } else if (lResult != QV_RESULT_CANNOT_OPEN_FILE) {
    // A result of QV_RESULT_CANNOT_OPEN_FILE gets no box here; other failures are reported with
    // the configuration's own text.
    Message("Could not read camera information because " + ErrorMessage(m_Config));
  }
}

// A channel's first request creates a one-pixel grey buffer, so callers always get an object. The
// map stores pointers, so adding channels doesn't move buffers already handed out by reference.
// The map owns them and the destructor deletes them.
QvImageBuffer& QvApp::GetImageBuffer(const QvChannel& aChannel) {
  auto lFound = m_ImageBuffers.find(aChannel.GetID());
  if (lFound != m_ImageBuffers.end()) return *lFound->second;
  auto* lBuffer = new QvImageBuffer(1, 1, GRAYSCALE_8);
  m_ImageBuffers[aChannel.GetID()] = lBuffer;
  return *lBuffer;
}

uint32_t QvApp::GetDisplayFlags() const {
  // Without a camera there is no pixel type to show: plain conversion.
  if (m_pCamera == nullptr) return 0;
  // The results of both reads are not checked, so the variables start at 0: a read that leaves its
  // variable untouched then contributes no flags.
  int64_t lPixelType = 0;
  m_pCamera->GetParameter(camera_parameter::PIXEL_TYPE, lPixelType);
  if ((uint64_t(lPixelType) & kBayerColourSpace) == 0) return 0;
  int64_t lFlags = 0;
  m_pCamera->GetParameter(camera_parameter::CONVERSION_FLAGS, lFlags);
  uint32_t lResult = uint32_t(lFlags);
  // The user's interpolation choice is added to the camera's flags and removes none of them. With
  // camera flags of 0 the result is just this one bit.
  if (m_bBayerInterpolation != 0) lResult |= QvPixelConverter::FLAG_BAYER_INTERPOLATE;
  return lResult;
}

// Takes ownership of aCamera and deletes the camera held before. Don't pass the camera already
// held, as it would be deleted and then stored again. Null just drops the current one and disables
// the reset command.
void QvApp::SetCamera(QvCameraInterface* aCamera) {
  delete m_pCamera;
  m_pCamera = aCamera;
  SetEnabled(qv_cmd::ID_CAMERA_RESET, aCamera != nullptr);
}

// Splits the status word by position: 0x05120000 gives bits 0x5 and mask 0x12. The four bits above
// the first group are cut off. Relaxed ordering is enough because the values guard no other data.
// The context pointer given at registration is unused.
uint32_t QvApp::InterruptCallback(void*, uint32_t, uint32_t aValue, QvInterruptStatus aStatus) {
  g_nHostInterruptCount.fetch_add(1, std::memory_order_relaxed);
  g_nHostInterruptBits.store((aStatus.mValue >> 24) & 0xF, std::memory_order_relaxed);
  g_nHostInterruptMask.store((aStatus.mValue >> 16) & 0xFF, std::memory_order_relaxed);
  g_nHostInterruptTime.store(aValue, std::memory_order_relaxed);
  return 0;
}

// Runs a command's body and reports whatever it throws. The rest of the body is skipped, but
// changes made before the throw stay, so bodies should update their state after the calls that can
// fail.
template <class Body>
void QvApp::Guarded(Body&& aBody) {
  try {
    aBody();
  } catch (const QvErrorInfo& lError) {
    Message(lError.mMessage);
  } catch (...) {
    Message("Unexpected exception");
  }
}

int QvApp::Message(std::string_view aText) {
  return qvp::ui::MessageBox(m_MainSheet.GetWindow(), aText, AppName());
}

bool QvApp::OnCommand(int aId) {
  using namespace qv_cmd;
  // The table serves both this lookup and the check marks in SetBufferQueueSize, so a further size
  // needs no case in the switch.
  for (const QueueSizeItem& lItem : kQueueSizes) {
    if (lItem.mId == aId) {
      SetBufferQueueSize(lItem.mSize);
      return true;
    }
  }
  switch (aId) {
    case ID_FILE_SAVE:
      OnFileSave();
      return true;
    case ID_FILE_SAVE_AS:
      OnFileSaveAs();
      return true;
    case ID_FILE_SAVE_ADAPTER_AS_INDEX:
      OnSaveAdapterAsIndex();
      return true;
    case ID_CAMERA_RESET:
      OnCameraReset();
      return true;
    case ID_QUEUE_MODE_REMOVE_FIRST:
      SetBufferQueueMode(false);
      return true;
    case ID_QUEUE_MODE_DROP_NEW:
      SetBufferQueueMode(true);
      return true;
    case ID_RESET_INTERRUPT_COUNT:
      OnResetInterruptCount();
      return true;
    case ID_DISPLAY_VIDEO_MEMORY:
      SetDisplayMemory(0);
      return true;
    case ID_DISPLAY_SYSTEM_MEMORY:
      SetDisplayMemory(1);
      return true;
    case ID_APP_ABOUT:
      OnAppAbout();
      return true;
    // False tells the caller that the command is not one handled here.
    default:
      return false;
  }
}

void QvApp::OnFileSave() {
  if (m_strConfigFile.empty()) {
    OnFileSaveAs();
    return;
  }
  Guarded([&] {
    // An existing file is loaded first and the current settings are then saved into that document,
    // so it is the starting point for what gets written.
    QvXMLDocument lDocument(QvString(m_strConfigFile.c_str()));
    if (lDocument.LoadDocument() != QV_RESULT_OK) {
      // Only a file that is not there gets a new document: one that exists but cannot be read keeps
      // its bytes.
      if (FileExists(m_strConfigFile)) {
        Message(ErrorMessage(lDocument));
        return;
      }
      if (lDocument.CreateDocument(QvString(kConfigRoot), 1, 0) != QV_RESULT_OK) {
        Message(ErrorMessage(lDocument));
        return;
      }
    }
    // A result other than OK stops the save only when the document or the writer holds an error.
    // The document is asked first, so its text wins if both have one.
    auto lStep = [&](QvResult aResult, const QvErrorInterface& aWriter) {
      if (aResult == QV_RESULT_OK) return true;
      if (HoldsError(lDocument)) {
        Message(ErrorMessage(lDocument));
        return false;
      }
      if (HoldsError(aWriter)) {
        Message(ErrorMessage(aWriter));
        return false;
      }
      return true;
    };
    // Loading a file that isn't there can leave an error in the document. Without this, lStep
    // could report that old error for a later step.
    lDocument.ClearErrorInfo();
    if (!lStep(m_Config.SaveToXML(lDocument, m_bSaveAdapterAsIndex), m_Config)) return;
    if (m_pCamera != nullptr && !lStep(m_pCamera->SaveToXML(lDocument), *m_pCamera)) return;
    // Successful library calls don't reset errno, so a value from earlier work could be named as
    // the cause of a failed write.
    errno = 0;
    const QvResult lWritten = lDocument.WriteToFile();
    // Copied at once, because building the message makes further calls that may change errno.
    const int lCause = errno;
    if (lWritten != QV_RESULT_OK) {
      Message(SaveFailure(m_strConfigFile, lCause, ErrorMessage(lDocument)));
      return;
    }
    // Reached only after a successful write; each earlier return leaves the configuration marked
    // as modified.
    m_bConfigModified = false;
  });
}

void QvApp::OnFileSaveAs() {
  Guarded([&] {
    QvFileDialogRequest lRequest;
    lRequest.mDefaultExtension = "XML";
    lRequest.mFilter = "Configuration Files (*.xml)|*.xml|All files (*.*)|*.*||";
    lRequest.mConfirmOverwrite = true;
    // Dialogs supplied to the application take precedence, and the Qt ones are the fallback.
    QvFileDialogs& lDialogs = mFileDialogs != nullptr ? *mFileDialogs : QtFileDialogs();
    std::string lPath;
    // Cancelling returns before the path changes, so Save keeps its earlier target.
    if (!lDialogs.Show(m_MainSheet.GetWindow(), lRequest, lPath)) return;
    // OnFileSave reads its target from this member, so it must be set first. The new path stays
    // even if the write then fails.
    m_strConfigFile = lPath;
    OnFileSave();
  });
}

void QvApp::OnSaveAdapterAsIndex() {
  m_bSaveAdapterAsIndex = !m_bSaveAdapterAsIndex;
  SetChecked(qv_cmd::ID_FILE_SAVE_ADAPTER_AS_INDEX, m_bSaveAdapterAsIndex);
}

void QvApp::OnCameraReset() {
  if (m_pCamera == nullptr) return;
  Guarded([&] {
    CDlgReset lReset(m_MainSheet.GetWindow());
    // Accepting the dialog is not enough: the reset itself must also have succeeded before the
    // controls are refreshed.
    if (lReset.DoModal() != qvp::ui::IDOK || lReset.m_nResetResult != QV_RESULT_OK) return;
    // The configurator's camera controls follow the reset camera only while they are shown.
    if (m_pConfiguratorPage != nullptr &&
        m_MainSheet.GetPageIndex(m_pConfiguratorPage) == m_MainSheet.GetActiveIndex())
      m_pConfiguratorPage->SetupCameraControls();
  });
}

// Applies to the buffers that exist at this moment. Each table entry is compared with aSize, so
// choosing one size clears the mark of the previous one.
void QvApp::SetBufferQueueSize(uint32_t aSize) {
  Guarded([&] {
    for (auto& [lId, lBuffer] : m_ImageBuffers) lBuffer->SetQueueSize(aSize);
    for (const qv_cmd::QueueSizeItem& lItem : qv_cmd::kQueueSizes)
      SetChecked(lItem.mId, lItem.mSize == aSize);
  });
}

void QvApp::SetBufferQueueMode(bool aDropNew) {
  Guarded([&] {
    // The marks follow the buffers: if a buffer throws, the menu still shows the earlier mode,
    // although buffers visited before it have already changed.
    for (auto& [lId, lBuffer] : m_ImageBuffers) lBuffer->SetQueueMode(aDropNew);
    SetChecked(qv_cmd::ID_QUEUE_MODE_DROP_NEW, aDropNew);
    SetChecked(qv_cmd::ID_QUEUE_MODE_REMOVE_FIRST, !aDropNew);
  });
}

void QvApp::OnResetInterruptCount() {
  g_nHostInterruptCount = 0;
  g_nHostInterruptMask = 0;
  g_nHostInterruptTime = 0;
}

void QvApp::SetDisplayMemory(uint32_t aType) {
  Guarded([&] {
    // Set before the marks, so an exception from the display leaves the menu showing the previous
    // type.
    m_Display.SetMemoryType(aType);
    SetChecked(qv_cmd::ID_DISPLAY_SYSTEM_MEMORY, aType != 0);
    SetChecked(qv_cmd::ID_DISPLAY_VIDEO_MEMORY, aType == 0);
  });
}

void QvApp::OnAppAbout() {
  Guarded([&] {
    QvAboutDlg lAbout(m_MainSheet.GetWindow());
    lAbout.DoModal();
  });
}

bool QvApp::IsChecked(int aId) const {
  auto lFound = mChecked.find(aId);
  return lFound != mChecked.end() && lFound->second;
}

// A command without an entry is enabled, whereas IsChecked treats one as unchecked. Only commands
// that start disabled therefore need an entry up front.
bool QvApp::IsEnabled(int aId) const {
  auto lFound = mEnabled.find(aId);
  return lFound == mEnabled.end() || lFound->second;
}

void QvApp::SetChecked(int aId, bool aChecked) {
  mChecked[aId] = aChecked;
  m_MainSheet.UpdateMenu();
}

void QvApp::SetEnabled(int aId, bool aEnabled) {
  mEnabled[aId] = aEnabled;
  m_MainSheet.UpdateMenu();
}
