// The port communication page and its polling thread.
#include "QvCameraFreeFormPage.h"

#include <QObject>
#include <QWidget>
#include <charconv>
#include <vector>

#include <qvp/ui/message_box.h>

#include "GenericPortConfigDialog.h"
#include "QvDevice.h"
#include "QvErrorInfo.h"
#include "port/PortLine.h"

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using P = QvCameraFreeFormPage;

namespace {

// Sends typed lines to a device port and logs them together with the bytes that a polling thread
// receives. Send builds the bytes on the user interface's thread, logs the typed text and passes
// the bytes to the device. Run reads the port named by mPort and hands its bytes to Received,
// which appends them to mLog and queues a call that ends in ShowLog. Both threads change mLog, so
// each access holds mLogGate; mPort and mReceiveHexadecimal are atomics instead. The thread is
// started when the page becomes active and must have ended before the page's members go.
constexpr uint32_t kCapabilityRegister = 252;
constexpr int kPortGroup = 1900;
constexpr int kReceiveGroup = 1901;
constexpr uint32_t kPause_ms = 100;

const ControlSpec kCameraFreeFormPageTable[] = {
    {.mId = kPortGroup, .mKind = ControlKind::kGroup, .mText = "Port Selection", .mColumnSpan = 4},
    {.mId = P::IDC_PORT_LIST, .mKind = ControlKind::kDropDownList, .mGroup = kPortGroup},
    {.mKind = ControlKind::kLabel, .mText = "Send as:", .mRow = 1},
    {.mId = P::IDC_SEND_ASCII, .mKind = ControlKind::kRadio, .mText = "&ASCII", .mRow = 1, .mColumn = 1},
    {.mId = P::IDC_SEND_HEXADECIMAL,
     .mKind = ControlKind::kRadio,
     .mText = "&Hexadecimal",
     .mRow = 1,
     .mColumn = 2},
    {.mId = P::IDC_CONFIGURE,
     .mKind = ControlKind::kButton,
     .mText = "&Configure Serial Port...",
     .mRow = 1,
     .mColumn = 3},
    {.mId = P::IDC_SEND_TEXT, .mKind = ControlKind::kEdit, .mRow = 2, .mColumnSpan = 3},
    {.mId = P::IDC_SEND, .mKind = ControlKind::kButton, .mText = "&Send", .mRow = 2, .mColumn = 3},
    {.mId = P::IDC_APPEND, .mKind = ControlKind::kLabel, .mText = "Append:", .mRow = 3},
    {.mId = P::IDC_CR, .mKind = ControlKind::kCheck, .mText = "CR", .mRow = 3, .mColumn = 1},
    {.mId = P::IDC_LF, .mKind = ControlKind::kCheck, .mText = "LF", .mRow = 3, .mColumn = 2},
    {.mId = P::IDC_NULL, .mKind = ControlKind::kCheck, .mText = "NULL", .mRow = 3, .mColumn = 3},
    {.mId = P::IDC_OTHER, .mKind = ControlKind::kCheck, .mText = "Other", .mRow = 4, .mColumn = 1},
    {.mId = P::IDC_OTHER_BYTE, .mKind = ControlKind::kEdit, .mRow = 4, .mColumn = 2},
    {.mId = P::IDC_HEX_LABEL, .mKind = ControlKind::kLabel, .mText = "hex", .mRow = 4, .mColumn = 3},
    {.mId = P::IDC_EXTRA, .mKind = ControlKind::kEdit, .mRow = 5},
    {.mKind = ControlKind::kLabel,
     .mText = "Port specific extra parameter.\nRefer to User's Manual for more details.",
     .mRow = 5,
     .mColumn = 1,
     .mColumnSpan = 3},
    {.mId = kReceiveGroup, .mKind = ControlKind::kGroup, .mText = "Receive", .mRow = 6, .mColumnSpan = 4},
    {.mKind = ControlKind::kLabel, .mText = "Receive as:", .mGroup = kReceiveGroup},
    {.mId = P::IDC_RECEIVE_ASCII,
     .mKind = ControlKind::kRadio,
     .mText = "ASC&II",
     .mColumn = 1,
     .mGroup = kReceiveGroup},
    {.mId = P::IDC_RECEIVE_HEXADECIMAL,
     .mKind = ControlKind::kRadio,
     .mText = "He&xadecimal",
     .mColumn = 2,
     .mGroup = kReceiveGroup},
    {.mId = P::IDC_CLEAR_LOG,
     .mKind = ControlKind::kButton,
     .mText = "C&lear Log",
     .mColumn = 3,
     .mGroup = kReceiveGroup},
    {.mId = P::IDC_LOG,
     .mKind = ControlKind::kMultiLineEdit,
     .mRow = 1,
     .mColumnSpan = 4,
     .mGroup = kReceiveGroup},
};

// Disabled for a multicast slave, which may only look.
constexpr int kSlaveDisabled[] = {P::IDC_SEND_ASCII,
                                  P::IDC_SEND_HEXADECIMAL,
                                  P::IDC_CONFIGURE,
                                  P::IDC_SEND_TEXT,
                                  P::IDC_SEND,
                                  P::IDC_CR,
                                  P::IDC_LF,
                                  P::IDC_NULL,
                                  P::IDC_OTHER,
                                  P::IDC_OTHER_BYTE,
                                  P::IDC_RECEIVE_ASCII,
                                  P::IDC_RECEIVE_HEXADECIMAL,
                                  P::IDC_CLEAR_LOG,
                                  P::IDC_LOG,
                                  P::IDC_EXTRA};

}  // namespace

// Run uses mWake and mPage, which belong to this class and are gone by the time the base
// destructor runs, so the thread has to end here.
SerialThread::~SerialThread() {
  StopThread();
  WaitUntilSignaled();
}

QvResult SerialThread::StopThread() {
  QvResult lResult = QvThread::StopThread();
  // Signalled after the stop request: a thread woken earlier could still find IsStopping false,
  // poll once more and begin another full pause.
  mWake.Signal();
  return lResult;
}

QvResult SerialThread::Run() {
  SetPriority(LOWEST);
  QvDevice& lDevice = *mPage.mDevice;
  std::vector<uint8_t> lBuffer(P::BUFFER_SIZE);
  while (!IsStopping()) {
    // Loaded anew on each pass, so a port chosen in the list is polled from the next pass on
    // without restarting the thread.
    const uint32_t lPort = mPage.mPort.load();
    uint32_t lSize = P::BUFFER_SIZE;
    // A port that uses interrupts is asked only for what its queue holds, at most one buffer: with
    // 5000 bytes waiting this pass asks for 4096 and leaves the rest to later passes. A size of 0
    // skips the read and leads to the pause.
    if (lDevice.IsPortUsingInterrupts(lPort))
      lSize = std::min(lDevice.GetAnswerQueueSize(lPort), P::BUFFER_SIZE);
    QvResult lResult = QV_RESULT_OK;
    if (lSize != 0) lResult = lDevice.ReceiveAnswer(lPort, lBuffer.data(), lSize, 0, 0);
    // A time-out counts as a normal end of a read, so its result still goes to the log. Other
    // failures pause like an empty queue, which keeps a failing device from being asked in a tight
    // loop.
    if (lSize == 0 || (lResult != QV_RESULT_OK && lResult != QV_RESULT_TIMEOUT)) {
      // A stop request ends the pause at once.
      mWake.WaitUntilSignaled(kPause_ms);
      continue;
    }
    mPage.Received(lBuffer.data(), lSize);
  }
  return QV_RESULT_OK;
}

// The thread object is only created here; polling begins with OnSetActive.
QvCameraFreeFormPage::QvCameraFreeFormPage(QvDevice* aDevice)
    : PropertyPage("Port Communication", kCameraFreeFormPageTable),
      mDevice(aDevice),
      mReceiver(new QObject()),
      mThread(std::make_unique<SerialThread>(*this)) {}

QvCameraFreeFormPage::~QvCameraFreeFormPage() {
  // The thread works on the log, the gate and mReceiver, so it is ended and destroyed before the
  // members are.
  StopSerialThread();
  mThread.reset();
}

std::string QvCameraFreeFormPage::GetLog() {
  // The caller gets a copy made under the gate, because the thread may append to mLog at any
  // moment.
  QvGateLock lLock(mLogGate);
  return mLog;
}

void QvCameraFreeFormPage::DoDataExchange(qvp::ui::DataExchange& aExchange) {
  aExchange.Check(IDC_CR, mCR);
  aExchange.Check(IDC_LF, mLF);
  aExchange.Check(IDC_NULL, mNull);
  aExchange.Check(IDC_OTHER, mOther);
  aExchange.Text(IDC_SEND_TEXT, mSendText);
  aExchange.Text(IDC_OTHER_BYTE, mOtherText);
  aExchange.Text(IDC_EXTRA, mExtraText);
}

bool QvCameraFreeFormPage::OnInitDialog() {
  PropertyPage::OnInitDialog();
  qvp::ui::Controls& lControls = GetControls();
  uint32_t lCapabilities = 0;
  // A failed read does not stop the page: OfferedPorts is told of it through lRead and still
  // supplies the list.
  const bool lRead = mDevice->ReadRegisters(kCapabilityRegister, &lCapabilities, 1, 0) == QV_RESULT_OK;
  lControls.ResetContent(IDC_PORT_LIST);
  for (const portline::PortEntry& lEntry : portline::OfferedPorts(lRead, lCapabilities))
    lControls.AddItem(IDC_PORT_LIST, lEntry.mName, lEntry.mPort);
  lControls.SetCurSel(IDC_PORT_LIST, 0);
  // The port number travels as item data, so a port's place in the list need not match its number.
  mPort = static_cast<uint32_t>(lControls.GetItemData(IDC_PORT_LIST, 0));
  lControls.SetCheck(IDC_SEND_ASCII, true);
  lControls.SetCheck(IDC_RECEIVE_ASCII, true);
  ApplyControlRules();
  mDevice->ResetAnswerQueue(mPort);
  // mLog belongs to the page and not to its window, so text logged earlier is put into the new
  // field.
  ShowLog();
  lControls.SetFocus(IDC_SEND_TEXT);
  return false;
}

void QvCameraFreeFormPage::ApplyControlRules() {
  qvp::ui::Controls& lControls = GetControls();
  const bool lAscii = lControls.GetCheck(IDC_SEND_ASCII);
  for (int lId : {IDC_CR, IDC_LF, IDC_NULL, IDC_OTHER, IDC_HEX_LABEL, IDC_OTHER_BYTE})
    lControls.Enable(lId, lAscii);
  // Comes after the ASCII rule because the last call wins: on a slave, the fields just enabled for
  // ASCII are disabled again. The port list is not in the table and stays usable.
  if (mDevice->IsMulticastSlave()) {
    for (int lId : kSlaveDisabled) lControls.Enable(lId, false);
  }
}

bool QvCameraFreeFormPage::OnSetActive() {
  StartSerialThread();
  return PropertyPage::OnSetActive();
}

bool QvCameraFreeFormPage::OnKillActive() {
  // Waits until the thread has ended, so nothing is received for a page that is not active. A call
  // queued before that may still arrive, which ShowLog allows for.
  StopSerialThread();
  return PropertyPage::OnKillActive();
}

bool QvCameraFreeFormPage::OnApply() {
  // Enter in the send text sends the line and keeps the sheet open. Only while the page is shown: the
  // sheet creates its pages before they are shown, and the send text that this page focuses then
  // stays its window's focus child, although hidden, until another control really takes the focus
  // (a sheet shown without the keyboard, an OK clicked by a program).
  if (HasWindow() && GetWidget()->isVisible() && GetControls().GetFocus() == IDC_SEND_TEXT) {
    Send();
    StartSerialThread();
    return false;
  }
  return PropertyPage::OnApply();
}

// OK and Cancel end alike, since this page holds nothing back for OK: lines and port
// configurations have gone to the device as the user sent or confirmed them.
void QvCameraFreeFormPage::OnOK() { mDevice->OnApply(static_cast<qvp::ui::PropertyPage*>(this)); }

void QvCameraFreeFormPage::OnCancel() { mDevice->OnApply(static_cast<qvp::ui::PropertyPage*>(this)); }

void QvCameraFreeFormPage::OnCommand(int aId) {
  switch (aId) {
    case IDC_PORT_LIST: {
      const int lSelection = GetControls().GetCurSel(IDC_PORT_LIST);
      // A negative index means that nothing is selected; the port then stays as it was.
      if (lSelection >= 0)
        mPort = static_cast<uint32_t>(GetControls().GetItemData(IDC_PORT_LIST, lSelection));
      break;
    }
    case IDC_SEND_ASCII:
    case IDC_SEND_HEXADECIMAL:
      ApplyControlRules();
      break;
    case IDC_CONFIGURE:
      ConfigurePort();
      break;
    case IDC_SEND:
      Send();
      break;
    case IDC_CLEAR_LOG: {
      // Held across both steps, so that the thread cannot append between clearing the log and
      // clearing the field.
      QvGateLock lLock(mLogGate);
      mLog.clear();
      GetControls().SetText(IDC_LOG, mLog);
      break;
    }
    default:
      break;
  }
}

intptr_t QvCameraFreeFormPage::OnMessage(uint32_t aMessage, uintptr_t, intptr_t) {
  if (aMessage == MSG_LOG_CHANGED) ShowLog();
  return 0;
}

void QvCameraFreeFormPage::ShowLog() {
  // A queued call can arrive when the window is already gone; the text stays in mLog.
  if (!HasWindow()) return;
  QvGateLock lLock(mLogGate);
  GetControls().SetText(IDC_LOG, mLog);
}

void QvCameraFreeFormPage::ShowFailure(const std::string& aMessage, QvResult aResult) {
  const std::string lText = aMessage + " because " + OstrelStatusMessage(aResult);
  qvp::ui::MessageBox(GetWidget(), lText);
}

// Checks everything before it logs or sends: a bad extra parameter, a line that cannot be built or
// an empty line returns early and leaves both the log and the device untouched.
void QvCameraFreeFormPage::Send() {
  if (!HasWindow()) return;
  qvp::ui::Controls& lControls = GetControls();
  // The receive buttons have no case in OnCommand, so a new choice takes effect here, even if a
  // check below then refuses the line. Text already in the log keeps its form.
  mReceiveHexadecimal = !lControls.GetCheck(IDC_RECEIVE_ASCII);
  const bool lAscii = lControls.GetCheck(IDC_SEND_ASCII);
  if (!UpdateData(true)) return;
  uint32_t lExtra = 0;
  const char* lEnd = mExtraText.data() + mExtraText.size();
  auto [lStop, lError] = std::from_chars(mExtraText.data(), lEnd, lExtra);
  // The whole text must be one number. "12x" stops at the x, an empty text or "-1" gives no
  // number, and 4294967296 is out of range; each is refused.
  if (lError != std::errc() || lStop != lEnd) {
    qvp::ui::MessageBox(GetWidget(), "Enter a whole number between 0 and 4294967295.");
    lControls.SetFocus(IDC_EXTRA);
    return;
  }
  // An empty ASCII text goes on, because terminators alone can make a line: with only CR checked
  // it is a single byte.
  if (!lAscii && mSendText.empty()) return;
  portline::LineBytes lLine;
  if (lAscii) {
    lLine = portline::AsciiLine(
        mSendText, {.mCR = mCR, .mLF = mLF, .mNull = mNull, .mOther = mOther, .mOtherText = mOtherText});
  } else {
    lLine = portline::HexadecimalLine(mSendText);
  }
  if (!lLine.mError.empty()) {
    ShowFailure(lLine.mError, QV_RESULT_INVALID_ARGUMENT);
    return;
  }
  // An ASCII line without bytes (no text, no terminator) is no line, as an empty hexadecimal one.
  if (lAscii && lLine.mBytes.empty()) return;
  {
    QvGateLock lLock(mLogGate);
    // Logged before sending, so that a quick answer cannot appear above its line; the entry
    // therefore stays even if the send fails. It shows the text as typed, without the appended
    // terminators. The gate is released before SendCommand, so the thread can log meanwhile.
    mLog += portline::SentLinePrefix(mLog) + mSendText + "\r\n";
    lControls.SetText(IDC_LOG, mLog);
  }
  // A hexadecimal line whose first token is not two digits has no bytes: it goes to the device all the
  // same, which answers for itself (a device gone says so, a connected one refuses the empty send).
  static const uint8_t kNoBytes = 0;
  // data() of an empty vector may be null, so the device gets the address of a real byte together
  // with the size 0.
  const uint8_t* lBytes = lLine.mBytes.empty() ? &kNoBytes : lLine.mBytes.data();
  if (mDevice->SendCommand(mPort, lBytes, static_cast<uint32_t>(lLine.mBytes.size()), lExtra) !=
      QV_RESULT_OK) {
    QvErrorInfo lInfo{};
    mDevice->GetErrorInfo(&lInfo);
    ShowFailure(lInfo.mMessage, lInfo.mResult);
  }
}

void QvCameraFreeFormPage::ConfigurePort() {
  GenericPortConfigDialog lDialog(mDevice, mPort, GetWidget());
  QvString lConfig;
  mDevice->GetPortConfig(mPort, lConfig);
  lDialog.mConfig = lConfig.c_str();
  mDevice->GetPortConfigFormat(mPort, lDialog.mFormat);
  if (lDialog.DoModal() == qvp::ui::IDOK) {
    // The dialog has put the old configuration back after its trial, so the confirmed text has to
    // be set again here.
    mDevice->ConfigPort(mPort, QvString(lDialog.mConfig.c_str()));
    // Answers queued under the old configuration are dropped, so that they do not mix with those
    // received under the new one.
    mDevice->ResetAnswerQueue(mPort);
    if (HasWindow()) GetControls().SetFocus(IDC_SEND_TEXT);
  }
}

void QvCameraFreeFormPage::StartSerialThread() {
  // OnSetActive and OnApply both come here; while the thread runs, a further call does nothing.
  if (!mThread->IsRunning()) mThread->StartThread();
}

void QvCameraFreeFormPage::StopSerialThread() {
  if (!mThread || !mThread->IsRunning()) return;
  mThread->StopThread();
  // The user interface's thread blocks here until Run returns. This cannot deadlock with Received,
  // which only queues its call to this thread; a blocking call there would leave each waiting for
  // the other.
  mThread->WaitUntilSignaled();
}

void QvCameraFreeFormPage::Received(const uint8_t* aBytes, uint32_t aCount) {
  {
    QvGateLock lLock(mLogGate);
    mLog += portline::ReceivedText(aBytes, aCount, mReceiveHexadecimal.load());
  }
  // With mReceiver as the context, the call runs on that object's thread and is discarded if the
  // object is destroyed first, so the captured page is not used after its end. The gate is already
  // released, and ShowLog takes it again.
  QMetaObject::invokeMethod(
      mReceiver.get(), [this] { SendMessage(MSG_LOG_CHANGED, 0, 0); }, Qt::QueuedConnection);
}
