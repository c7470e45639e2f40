// The time-out calculator: its computation, its inputs and its dialog.
#include "QvTimeoutDialog.h"

#include <QLineEdit>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <qvp/ui/message_box.h>

#include "DeviceParameterIDs.h"
#include "QvApp.h"
#include "QvMainSheet.h"

namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using L = QvTimeoutDialogLogic;

constexpr int kApplicationGroup = 2001;
constexpr int kResultGroup = 2002;

// The up-down controls are not entries here. They are placed beside their edits once the dialog's
// widgets exist.
const ControlSpec kTimeoutDialogTable[] = {
    {.mId = kApplicationGroup,
     .mKind = ControlKind::kGroup,
     .mText = "Application settings",
     .mColumnSpan = 2},
    {.mKind = ControlKind::kLabel, .mText = "Width", .mGroup = kApplicationGroup},
    {.mId = L::IDC_WIDTH, .mKind = ControlKind::kEdit, .mColumn = 1, .mGroup = kApplicationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Height", .mRow = 1, .mGroup = kApplicationGroup},
    {.mId = L::IDC_HEIGHT, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1, .mGroup = kApplicationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Bit Depth", .mRow = 2, .mGroup = kApplicationGroup},
    {.mId = L::IDC_BIT_DEPTH,
     .mKind = ControlKind::kDropDownList,
     .mRow = 2,
     .mColumn = 1,
     .mGroup = kApplicationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Image Size (bytes)", .mRow = 3, .mGroup = kApplicationGroup},
    {.mId = L::IDC_IMAGE_SIZE,
     .mKind = ControlKind::kEdit,
     .mRow = 3,
     .mColumn = 1,
     .mGroup = kApplicationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Link Type", .mRow = 4, .mGroup = kApplicationGroup},
    {.mId = L::IDC_LINK_TYPE,
     .mKind = ControlKind::kDropDownList,
     .mRow = 4,
     .mColumn = 1,
     .mGroup = kApplicationGroup},
    {.mKind = ControlKind::kLabel,
     .mText = "Maximum total request time",
     .mRow = 5,
     .mGroup = kApplicationGroup},
    {.mId = L::IDC_REQUEST_TIME,
     .mKind = ControlKind::kEdit,
     .mRow = 5,
     .mColumn = 1,
     .mGroup = kApplicationGroup},
    {.mKind = ControlKind::kLabel, .mText = "ms", .mRow = 5, .mColumn = 2, .mGroup = kApplicationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Packet Size (bytes)", .mRow = 6, .mGroup = kApplicationGroup},
    {.mId = L::IDC_PACKET_SIZE,
     .mKind = ControlKind::kEdit,
     .mRow = 6,
     .mColumn = 1,
     .mGroup = kApplicationGroup},
    {.mId = L::IDC_LINE_SCAN,
     .mKind = ControlKind::kCheck,
     .mText = "Line Scan Mode",
     .mRow = 7,
     .mGroup = kApplicationGroup},
    {.mId = L::IDC_LINE_COUNT,
     .mKind = ControlKind::kEdit,
     .mRow = 7,
     .mColumn = 1,
     .mGroup = kApplicationGroup},
    {.mId = L::IDC_LINES_LABEL,
     .mKind = ControlKind::kLabel,
     .mText = "lines",
     .mRow = 7,
     .mColumn = 2,
     .mGroup = kApplicationGroup},
    {.mId = kResultGroup,
     .mKind = ControlKind::kGroup,
     .mText = "Calculated Timeout Settings",
     .mRow = 1,
     .mColumnSpan = 2},
    {.mKind = ControlKind::kLabel, .mText = "First Packet Timeout", .mGroup = kResultGroup},
    {.mId = L::IDC_FIRST_PACKET, .mKind = ControlKind::kEdit, .mColumn = 1, .mGroup = kResultGroup},
    {.mKind = ControlKind::kLabel, .mText = "ms", .mColumn = 2, .mGroup = kResultGroup},
    {.mKind = ControlKind::kLabel, .mText = "Packet Timeout", .mRow = 1, .mGroup = kResultGroup},
    {.mId = L::IDC_PACKET, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1, .mGroup = kResultGroup},
    {.mKind = ControlKind::kLabel, .mText = "ms", .mRow = 1, .mColumn = 2, .mGroup = kResultGroup},
    {.mKind = ControlKind::kLabel, .mText = "Request Timeout", .mRow = 2, .mGroup = kResultGroup},
    {.mId = L::IDC_REQUEST, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1, .mGroup = kResultGroup},
    {.mKind = ControlKind::kLabel, .mText = "ms", .mRow = 2, .mColumn = 2, .mGroup = kResultGroup},
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 2},
    {.mId = qvp::ui::IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 2, .mColumn = 1},
};

// The position in each list is the value kept in m_nBitDepth and m_nLinkType. ShowFields checks
// against the lengths 3 and 2, and Compute picks its rate by link index, so a new entry needs
// changes there too.
constexpr const char* kBitDepths[] = {"8 bit", "10 bit", "12 bit"};
constexpr const char* kLinkTypes[] = {"Gigabit Ethernet (100 MB/s)", "Fast Ethernet (10 MB/s)"};
constexpr uint32_t kMinPacketSize = packet_size::MIN;

// Reads the leading digits and ignores the rest: "640px" gives 640, and a text without a number
// gives 0. Callers must cope with the zero.
uint32_t NumberIn(const qvp::ui::Controls& aControls, int aId) {
  return uint32_t(std::strtoul(aControls.GetText(aId).c_str(), nullptr, 10));
}

// Each up-down control and its buddy edit; the image size's up-down is never shown.
struct Spin {
  int mId;
  int mBuddy;
};
// The constructor fills mUpDowns in this order and GetUpDown uses the same index for both.
constexpr Spin kSpins[] = {
    {L::IDC_WIDTH_SPIN, L::IDC_WIDTH},
    {L::IDC_HEIGHT_SPIN, L::IDC_HEIGHT},
    {L::IDC_REQUEST_TIME_SPIN, L::IDC_REQUEST_TIME},
    {L::IDC_PACKET_SIZE_SPIN, L::IDC_PACKET_SIZE},
    {L::IDC_LINE_COUNT_SPIN, L::IDC_LINE_COUNT},
    {L::IDC_IMAGE_SIZE_SPIN, L::IDC_IMAGE_SIZE},
};
constexpr int kShownSpins[] = {L::IDC_WIDTH_SPIN, L::IDC_HEIGHT_SPIN, L::IDC_REQUEST_TIME_SPIN,
                               L::IDC_PACKET_SIZE_SPIN, L::IDC_LINE_COUNT_SPIN};
constexpr int kMaxInt = 2147483647;

// Gives the next multiple of aStep, or aValue itself if it already is one: 1500 with step 32
// leaves 28, so 4 is added to reach 1504. aStep must not be zero.
uint32_t RoundUp(uint32_t aValue, uint32_t aStep) {
  return aValue % aStep == 0 ? aValue : aValue + (aStep - aValue % aStep);
}

constexpr uint32_t CalculatorHelpId(int aControl) {
  return qvp::ui::HelpContextId(L::IDD, uint32_t(aControl));
}

// The image size, request time and packet size's up-downs explain nothing of their own: they show
// their edits' entries.
const qvp::ui::HelpIdPair kTimeoutHelpIds[] = {
    {L::IDC_IMAGE_SIZE, CalculatorHelpId(L::IDC_IMAGE_SIZE)},
    {L::IDC_IMAGE_SIZE_SPIN, CalculatorHelpId(L::IDC_IMAGE_SIZE)},
    {L::IDC_LINK_TYPE, CalculatorHelpId(L::IDC_LINK_TYPE)},
    {L::IDC_REQUEST_TIME, CalculatorHelpId(L::IDC_REQUEST_TIME)},
    {L::IDC_REQUEST_TIME_SPIN, CalculatorHelpId(L::IDC_REQUEST_TIME)},
    {L::IDC_PACKET_SIZE, CalculatorHelpId(L::IDC_PACKET_SIZE)},
    {L::IDC_PACKET_SIZE_SPIN, CalculatorHelpId(L::IDC_PACKET_SIZE)},
    {L::IDC_FIRST_PACKET, CalculatorHelpId(L::IDC_FIRST_PACKET)},
    {L::IDC_PACKET, CalculatorHelpId(L::IDC_PACKET)},
    {L::IDC_REQUEST, CalculatorHelpId(L::IDC_REQUEST)},
};

}  // namespace

QvTimeoutDialogLogic::QvTimeoutDialogLogic() {
  for (const Spin& lSpin : kSpins) mUpDowns.push_back(std::make_unique<qvp::ui::UpDown>(lSpin.mId, *this));
  // Without an application object the members keep their initial values, and the destructor saves
  // nothing.
  if (QvApp* lApp = QvApp::Get()) {
    m_nWidth = int32_t(lApp->GetProfileInt(kSection, "m_nWidth", 640));
    m_nHeight = int32_t(lApp->GetProfileInt(kSection, "m_nHeight", 480));
    m_nBitDepth = int32_t(lApp->GetProfileInt(kSection, "m_nBitDepth", 8));
  }
}

// Saves the image format whenever the object goes, whichever way the dialog was closed. The other
// inputs are not kept.
QvTimeoutDialogLogic::~QvTimeoutDialogLogic() {
  if (QvApp* lApp = QvApp::Get()) {
    lApp->WriteProfileInt(kSection, "m_nWidth", m_nWidth);
    lApp->WriteProfileInt(kSection, "m_nHeight", m_nHeight);
    lApp->WriteProfileInt(kSection, "m_nBitDepth", m_nBitDepth);
  }
}

std::span<const ControlSpec> QvTimeoutDialogLogic::GetControlTable() { return kTimeoutDialogTable; }

std::span<const qvp::ui::HelpIdPair> QvTimeoutDialogLogic::GetHelpIds() { return kTimeoutHelpIds; }

// Derives the three time-outs from the inputs. Take 307200 bytes, packets of 1472 bytes, a request
// time of 1000 ms and the gigabit link. The transfer takes 3.072 ms, so the first packet time-out
// is 996 ms. The image needs 209 packets, and 1000 / 209 is cut to 4 ms, which the lower limit
// raises to 20. The request time-out is the request time itself.
void QvTimeoutDialogLogic::Compute() {
  const double lRequest = m_nMaxRequestTime;
  const uint32_t lSize = m_nImageSize;
  const uint32_t lPacket = m_nPacketSize;
  // The packet count and the bytes of a line divide: without them the last results stay.
  if (lPacket < kMinPacketSize || lSize == 0) return;
  // With more lines than bytes, the integer division lSize / m_nLineCount further down would give
  // 0 and then be a divisor.
  if (m_bLineScan && (m_nLineCount == 0 || m_nLineCount > lSize)) return;
  // Bytes per second; the factor 1000 below turns the transfer time into milliseconds.
  const double lRate = m_nLinkType == 0 ? 100000000.0 : 10000000.0;
  // A request time shorter than the transfer cannot give a negative time-out: it gives none.
  const double lFirst = lRequest - double(lSize) / lRate * 1000.0;
  // A partly filled last packet counts as a whole one. As lSize is not zero here, the count is at
  // least 1 and can divide.
  const uint32_t lPackets = lSize / lPacket + (lSize % lPacket != 0 ? 1 : 0);
  uint32_t lPacketTimeout = uint32_t(lRequest / lPackets);
  // Scales the time by how many lines one packet covers. With 307200 bytes in 480 lines a line has
  // 640 bytes, a packet of 1472 covers 2.3 lines, and 4 ms becomes 9.
  if (m_bLineScan) lPacketTimeout = uint32_t(double(lPacket) / double(lSize / m_nLineCount) * lPacketTimeout);
  // The slower link allows ten times as long between packets, applied before the lower limit: 4 ms
  // becomes 40 and is not raised to 20.
  if (m_nLinkType == 1) lPacketTimeout *= 10;
  m_nFirstPacketTimeout = lFirst > 0 ? uint32_t(lFirst) : 0;
  m_nRequestTimeout = m_nMaxRequestTime;
  m_nPacketTimeout = lPacketTimeout < 20 ? 20 : lPacketTimeout;
}

// Rounds the byte count up to a multiple of 4: 641 by 481 at one byte a pixel is 308321, stored as
// 308324. Width, height and bit depth all enter, so Recompute calls this after a change to any of
// them.
void QvTimeoutDialogLogic::TakeImageSize() {
  m_nImageSize = RoundUp(uint32_t(m_nWidth) * BytesPerPixel() * uint32_t(m_nHeight), 4);
}

// Reads back the inputs whose bits are set in the mask, recomputes, then rewrites every field.
// Inputs without a bit keep their member values, whatever their controls show.
void QvTimeoutDialogLogic::Recompute(qvp::ui::Controls& aControls) {
  const uint32_t lMask = m_nChangedMask;
  if (lMask & CHANGED_LINK_TYPE) m_nLinkType = aControls.GetCurSel(IDC_LINK_TYPE);
  if (lMask & CHANGED_WIDTH) {
    m_nWidth = int32_t(NumberIn(aControls, IDC_WIDTH));
    TakeImageSize();
  }
  if (lMask & CHANGED_HEIGHT) {
    m_nHeight = int32_t(NumberIn(aControls, IDC_HEIGHT));
    TakeImageSize();
  }
  if (lMask & CHANGED_BIT_DEPTH) {
    m_nBitDepth = aControls.GetCurSel(IDC_BIT_DEPTH);
    TakeImageSize();
  }
  if (lMask & CHANGED_PACKET_SIZE) {
    m_nPacketSize = NumberIn(aControls, IDC_PACKET_SIZE);
    // The user is told, and the size is rounded up instead of refused: 1500 becomes 1504.
    if (m_nPacketSize % 32 != 0) {
      qvp::ui::MessageBox(mBoxParent, "Packet size must be a multiple of 32!", QvApp::kAppName);
      m_nPacketSize = RoundUp(m_nPacketSize, 32);
    }
  }
  if (lMask & CHANGED_REQUEST_TIME) m_nMaxRequestTime = NumberIn(aControls, IDC_REQUEST_TIME);
  if (lMask & CHANGED_LINE_SCAN) {
    m_bLineScan = aControls.GetCheck(IDC_LINE_SCAN);
    m_nLineCount = NumberIn(aControls, IDC_LINE_COUNT);
    // Compute gives no new results in line scan mode for a count of zero, so an empty or zero
    // entry counts as one line.
    if (m_nLineCount == 0) m_nLineCount = 1;
  }
  // Without this, the next change would read these inputs again along with its own.
  m_nChangedMask = 0;
  Compute();
  aControls.Enable(IDC_LINE_COUNT, m_bLineScan);
  aControls.Enable(IDC_LINES_LABEL, m_bLineScan);
  ShowFields(aControls);
}

// Writes the members over whatever was typed, so the user sees the values actually used, with a
// rounded packet size or a trimmed text.
void QvTimeoutDialogLogic::ShowFields(qvp::ui::Controls& aControls) {
  aControls.SetText(IDC_WIDTH, std::to_string(m_nWidth));
  aControls.SetText(IDC_HEIGHT, std::to_string(m_nHeight));
  // A value with no entry in the list is passed as -1 rather than as an index past the end.
  aControls.SetCurSel(IDC_BIT_DEPTH, m_nBitDepth >= 0 && m_nBitDepth < 3 ? m_nBitDepth : -1);
  aControls.SetText(IDC_IMAGE_SIZE, std::to_string(m_nImageSize));
  aControls.SetCurSel(IDC_LINK_TYPE, m_nLinkType >= 0 && m_nLinkType < 2 ? m_nLinkType : -1);
  aControls.SetText(IDC_REQUEST_TIME, std::to_string(m_nMaxRequestTime));
  aControls.SetText(IDC_PACKET_SIZE, std::to_string(m_nPacketSize));
  aControls.SetCheck(IDC_LINE_SCAN, m_bLineScan);
  aControls.SetText(IDC_LINE_COUNT, std::to_string(m_nLineCount));
  aControls.SetText(IDC_FIRST_PACKET, std::to_string(m_nFirstPacketTimeout));
  aControls.SetText(IDC_PACKET, std::to_string(m_nPacketTimeout));
  aControls.SetText(IDC_REQUEST, std::to_string(m_nRequestTimeout));
}

// Computes once from the stored format, fills the lists, ties the up-downs to their edits and
// shows the result. The lists must be filled before ShowFields selects in them.
void QvTimeoutDialogLogic::InitDialog(qvp::ui::Controls& aControls) {
  const uint32_t lSize = uint32_t(m_nWidth) * uint32_t(m_nHeight) * BytesPerPixel();
  // The first computation needs at least one packet's worth of image.
  m_nImageSize = lSize < 32 ? 32 : lSize;
  Compute();
  aControls.ResetContent(IDC_BIT_DEPTH);
  for (const char* lDepth : kBitDepths) aControls.AddString(IDC_BIT_DEPTH, lDepth);
  aControls.ResetContent(IDC_LINK_TYPE);
  for (const char* lType : kLinkTypes) aControls.AddString(IDC_LINK_TYPE, lType);
  aControls.Enable(IDC_LINE_COUNT, false);
  aControls.Enable(IDC_LINES_LABEL, false);
  // OnDeltaPos reads typed text through this pointer, so aControls must live as long as the
  // up-downs are in use.
  mControls = &aControls;
  for (const Spin& lSpin : kSpins) GetUpDown(lSpin.mId).SetBuddy(&aControls, lSpin.mBuddy);
  GetUpDown(IDC_PACKET_SIZE_SPIN).SetRange32(int(kMinPacketSize), int(packet_size::MAX));
  // Steps of 32 fit the multiple that Recompute demands of the packet size.
  GetUpDown(IDC_PACKET_SIZE_SPIN).SetAccel({{0, 32}});
  GetUpDown(IDC_REQUEST_TIME_SPIN).SetRange32(1, kMaxInt);
  GetUpDown(IDC_IMAGE_SIZE_SPIN).SetRange32(32, kMaxInt);
  GetUpDown(IDC_LINE_COUNT_SPIN).SetRange32(1, 16383);
  GetUpDown(IDC_WIDTH_SPIN).SetRange32(1, 65535);
  GetUpDown(IDC_WIDTH_SPIN).SetPos(m_nWidth);
  GetUpDown(IDC_HEIGHT_SPIN).SetRange32(1, 65535);
  GetUpDown(IDC_HEIGHT_SPIN).SetPos(m_nHeight);
  // The raised size served the computation alone; the real one is shown. A 4 by 4 image at one
  // byte a pixel is computed as 32 bytes but displayed as 16.
  m_nImageSize = lSize;
  ShowFields(aControls);
}

void QvTimeoutDialogLogic::OnInputChanged(qvp::ui::Controls& aControls, int aId) {
  struct Input {
    int mId;
    uint32_t mBit;
  };
  // The line count shares the line scan bit because Recompute reads the check and the count
  // together.
  static constexpr Input kInputs[] = {
      {IDC_WIDTH, CHANGED_WIDTH},
      {IDC_HEIGHT, CHANGED_HEIGHT},
      {IDC_BIT_DEPTH, CHANGED_BIT_DEPTH},
      {IDC_LINK_TYPE, CHANGED_LINK_TYPE},
      {IDC_REQUEST_TIME, CHANGED_REQUEST_TIME},
      {IDC_PACKET_SIZE, CHANGED_PACKET_SIZE},
      {IDC_LINE_SCAN, CHANGED_LINE_SCAN},
      {IDC_LINE_COUNT, CHANGED_LINE_SCAN},
  };
  // Each control stands once in the table, so the first match ends the search. An id that is not
  // listed changes nothing.
  for (const Input& lInput : kInputs) {
    if (lInput.mId != aId) continue;
    m_nChangedMask |= lInput.mBit;
    Recompute(aControls);
    return;
  }
}

// Throws for an unknown id, unlike BuddyOf, which answers 0; callers must pass an id from kSpins.
qvp::ui::UpDown& QvTimeoutDialogLogic::GetUpDown(int aId) {
  for (size_t i = 0; i < std::size(kSpins); ++i)
    if (kSpins[i].mId == aId) return *mUpDowns[i];
  throw std::out_of_range("no up-down control " + std::to_string(aId));
}

int QvTimeoutDialogLogic::BuddyOf(int aSpinId) {
  for (const Spin& lSpin : kSpins)
    if (lSpin.mId == aSpinId) return lSpin.mBuddy;
  return 0;
}

std::span<const int> QvTimeoutDialogLogic::GetShownUpDowns() { return kShownSpins; }

// Replaces the position the up-down is about to step from with the number in its edit. For a width
// with range 1 to 65535, "70000" gives 65535 and "abc" reads as 0 and gives 1. aPos stays as it is
// before InitDialog has set the controls or for an id without a buddy.
bool QvTimeoutDialogLogic::OnDeltaPos(int aId, int& aPos, int& aDelta) {
  (void)aDelta;
  const int lBuddy = BuddyOf(aId);
  if (mControls == nullptr || lBuddy == 0) return true;
  // What the user typed counts, kept inside the range; a text that is no number starts at the bottom.
  int lMin = 0, lMax = 0;
  GetUpDown(aId).GetRange(lMin, lMax);
  const long long lTyped = std::strtoll(mControls->GetText(lBuddy).c_str(), nullptr, 10);
  // Taking the smaller and larger bound first keeps std::clamp valid even if a range is set with
  // its ends reversed.
  aPos = int(std::clamp<long long>(lTyped, std::min(lMin, lMax), std::max(lMin, lMax)));
  return true;
}

// Moves four numbers between members and controls with their ranges, stopping at the first that
// fails. When saving, fields before the failing one are already stored, while it and those after
// it keep their old values.
bool QvTimeoutDialogLogic::Exchange(qvp::ui::DataExchange& aExchange) {
  struct Range {
    int mId;
    uint32_t* mValue;
    int mMin;
    int mMax;
  };
  const Range kRanges[] = {
      {IDC_IMAGE_SIZE, &m_nImageSize, 32, 2147483647},
      {IDC_PACKET_SIZE, &m_nPacketSize, packet_size::MIN, packet_size::MAX},
      {IDC_REQUEST_TIME, &m_nMaxRequestTime, 1, 2147483647},
      {IDC_LINE_COUNT, &m_nLineCount, 1, 16383},
  };
  for (const Range& lRange : kRanges) {
    // The exchange works on int, so the unsigned member goes through a local copy. The largest
    // bound is the largest int, so a value in range converts back unchanged.
    int lValue = int(*lRange.mValue);
    aExchange.Int(lRange.mId, lValue, lRange.mMin, lRange.mMax);
    if (aExchange.Failed()) return false;
    if (aExchange.IsSaving()) *lRange.mValue = uint32_t(lValue);
  }
  return true;
}

QvTimeoutDialog::QvTimeoutDialog(QWidget* aParent)
    : Dialog(QvTimeoutDialogLogic::GetControlTable(), "Timeout Calculator", aParent) {}

bool QvTimeoutDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  QWidget* lWidget = GetWidget();
  // The logic has no widget of its own and needs this as parent for its packet size message.
  mLogic.mBoxParent = lWidget;
  for (int lId : {L::IDC_IMAGE_SIZE, L::IDC_FIRST_PACKET, L::IDC_PACKET, L::IDC_REQUEST})
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lWidget, lId))) lEdit->setReadOnly(true);
  // An edit that loses the focus is an input change.
  for (int lId : {L::IDC_WIDTH, L::IDC_HEIGHT, L::IDC_REQUEST_TIME, L::IDC_PACKET_SIZE, L::IDC_LINE_COUNT}) {
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lWidget, lId)))
      QObject::connect(lEdit, &QLineEdit::editingFinished, lWidget, [this, lId] { OnInputChanged(lId); });
  }
  // Must come before the up-downs are placed, because it gives them their buddies and ranges.
  mLogic.InitDialog(GetControls());
  // Each shown up-down sits at the right of its edit, in the edit's cell.
  mUpDownWidgets.clear();
  for (int lId : QvTimeoutDialogLogic::GetShownUpDowns()) {
    auto lUpDown = qvp::ui::PlaceUpDownBesideBuddy(mLogic.GetUpDown(lId), lWidget, lId,
                                                   QvTimeoutDialogLogic::BuddyOf(lId));
    // Skipping a null result lets SyncUpDowns use every entry without a check.
    if (lUpDown == nullptr) continue;
    mUpDownWidgets.push_back(std::move(lUpDown));
  }
  // InitDialog has disabled the line count edit, so its up-down has to follow before the dialog is
  // used.
  SyncUpDowns();
  qvp::ui::InstallContextHelp(lWidget, QvTimeoutDialogLogic::GetHelpIds(), QvMainSheet::HelpFilePath());
  return true;
}

void QvTimeoutDialog::OnInputChanged(int aId) {
  mLogic.OnInputChanged(GetControls(), aId);
  // Recompute may have switched the line count edit on or off.
  SyncUpDowns();
}

void QvTimeoutDialog::SyncUpDowns() {
  // An up-down is usable exactly when its edit is.
  for (const auto& lUpDown : mUpDownWidgets) {
    // The widget's object name is expected to be the up-down's id in decimal, which leads back to
    // its buddy edit.
    const int lId = lUpDown->GetWidget()->objectName().toInt();
    lUpDown->GetWidget()->setEnabled(GetControls().IsEnabled(QvTimeoutDialogLogic::BuddyOf(lId)));
  }
}

void QvTimeoutDialog::DoDataExchange(qvp::ui::DataExchange& aExchange) { mLogic.Exchange(aExchange); }

void QvTimeoutDialog::OnCommand(int aId) {
  // The two lists and the check report their changes as commands, while the edits arrive through
  // editingFinished; both ways meet in OnInputChanged.
  if (aId == L::IDC_BIT_DEPTH || aId == L::IDC_LINK_TYPE || aId == L::IDC_LINE_SCAN) {
    OnInputChanged(aId);
    return;
  }
  Dialog::OnCommand(aId);
}
