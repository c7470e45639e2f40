// The device page's logic: fields, checks, enabling, the configuration commands and the connection.
#include "QvDeviceDlg.h"

#include <QAbstractButton>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <qvp/clock.h>

#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>

#include "DeviceParameterIDs.h"
#include "QvAcquisitionPage.h"
#include "QvMulticastingDialog.h"
#include "QvSerialConfigDialog.h"
#include "QvTimeoutDialog.h"
#include "QvApp.h"
#include "QvConfiguratorPages.h"
#include "QvCameraRegistry.h"
#include "QvDeviceList.h"
#include "QvErrorInfo.h"
#include "QvXMLDocument.h"

using namespace device_page;
using qvp::ui::BoxButtons;
using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using qvp::ui::IDC_STATIC;

namespace {

// Milliseconds that DisconnectAndPause waits after closing a live connection. Nothing is waited
// for when no device was connected.
constexpr uint32_t kPauseAfterDisconnectMs = 500;
// The list position of a communication mode is the index here, in the order InitDialog adds the
// mode strings: position 2 stands for access mode 3. Changing the order of one means changing the
// other, or stored configurations would show and use the wrong mode.
constexpr uint32_t kAccessModes[] = {0, 1, 3};
constexpr char kAppCaption[] = "ORVEX GigE Application";
// The camera's serial link: device port 1, and the model question with its answer's prefix.
constexpr uint32_t kCameraPort = 1;
// The three letters, a carriage return (13) and a zero byte. IdentifyCamera sends sizeof of this
// array, so the zero goes out too and the question is five bytes long.
constexpr uint8_t kModelQuestion[] = {'g', 'm', 'n', 13, 0};
constexpr char kModelPrefix[] = "KVR-";
// Length of a whole model name with its prefix. The names in kCameraModels have this length,
// hyphens filling the short ones, so that a name cut out of an answer can be looked up there as it
// is.
constexpr size_t kModelNameLength = 11;
// Upper bound on the characters IdentifyCamera collects, so that a camera that keeps sending
// cannot hold the loop there for good.
constexpr size_t kMaxAnswer = 100;
constexpr uint32_t kAnswerPauseMs = 10;

// Name, width, height and image size in bytes. The sizes count two bytes for a pixel: 640 x 480 x
// 2 = 614400, and 4000 x 2672 x 2 = 21376000. A new row should keep that relation, because
// ComputeTimeoutsForCamera passes the three numbers on together.
constexpr QvCameraModelImage kCameraModels[] = {
    {"KVR-RQ6600G", 640, 480, 614400},     {"KVR-RQ7700G", 640, 480, 614400},
    {"KVR-HT17--G", 1000, 1000, 2000000},  {"KVR-HT26--G", 1600, 1200, 3840000},
    {"KVR-HT26W-G", 1920, 1080, 4147200},  {"KVR-HT39--G", 2048, 2048, 8388608},
    {"KVR-HT54--G", 4000, 2672, 21376000},
};

// Layout of the page as rows and columns, handed out by GetControlTable. Labels share IDC_STATIC
// and so cannot be addressed one by one; a text that has to change at run time needs an id of its
// own, as IDC_STATUS has. The designators must stay in the order in which the struct declares its
// members, and a member left out takes its default.
constexpr ControlSpec kDeviceDlgControls[] = {
    {.mId = IDC_STATIC, .mText = "Device ID", .mRow = 0},
    {.mId = IDC_DEVICE_ID, .mKind = ControlKind::kDropDownList, .mRow = 0, .mColumn = 1},
    {.mId = IDC_ADD, .mKind = ControlKind::kButton, .mText = "&Add", .mRow = 0, .mColumn = 2},
    {.mId = IDC_DELETE, .mKind = ControlKind::kButton, .mText = "&Delete", .mRow = 0, .mColumn = 3},
    {.mId = IDC_DETECT, .mKind = ControlKind::kButton, .mText = "D&etect...", .mRow = 0, .mColumn = 4},
    {.mId = IDC_STATIC, .mText = "Device name", .mRow = 1},
    {.mId = IDC_DEVICE_NAME, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1, .mColumnSpan = 2},
    {.mId = IDC_STATIC, .mText = "Camera", .mRow = 2},
    {.mId = IDC_CAMERA, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1, .mColumnSpan = 2},
    {.mId = IDC_SELECT_CAMERA,
     .mKind = ControlKind::kButton,
     .mText = "Se&lect camera...",
     .mRow = 2,
     .mColumn = 3},
    {.mId = IDC_STATIC, .mText = "IP address", .mRow = 3},
    {.mId = IDC_IP_ADDRESS, .mKind = ControlKind::kEdit, .mRow = 3, .mColumn = 1},
    {.mId = IDC_STATIC, .mText = "IP name (optional):", .mRow = 3, .mColumn = 2},
    {.mId = IDC_IP_NAME, .mKind = ControlKind::kEdit, .mRow = 3, .mColumn = 3, .mColumnSpan = 2},
    {.mId = IDC_STATIC, .mText = "MAC address", .mRow = 4},
    {.mId = IDC_MAC_0, .mKind = ControlKind::kEdit, .mRow = 4, .mColumn = 1},
    {.mId = IDC_MAC_1, .mKind = ControlKind::kEdit, .mRow = 4, .mColumn = 2},
    {.mId = IDC_MAC_2, .mKind = ControlKind::kEdit, .mRow = 4, .mColumn = 3},
    {.mId = IDC_MAC_3, .mKind = ControlKind::kEdit, .mRow = 4, .mColumn = 4},
    {.mId = IDC_MAC_4, .mKind = ControlKind::kEdit, .mRow = 4, .mColumn = 5},
    {.mId = IDC_MAC_5, .mKind = ControlKind::kEdit, .mRow = 4, .mColumn = 6},
    {.mId = IDC_SET_IP_ON_CONNECT,
     .mKind = ControlKind::kCheck,
     .mText = "Setup device IP address at connect time (*)",
     .mRow = 5,
     .mColumnSpan = 4},
    {.mId = IDC_STATIC, .mText = "Adapter", .mRow = 6},
    {.mId = IDC_ADAPTER, .mKind = ControlKind::kDropDownList, .mRow = 6, .mColumn = 1, .mColumnSpan = 2},
    {.mId = IDC_STATIC, .mText = "Communication mode", .mRow = 7},
    {.mId = IDC_COMMUNICATION_MODE,
     .mKind = ControlKind::kDropDownList,
     .mRow = 7,
     .mColumn = 1,
     .mColumnSpan = 2},
    {.mId = IDC_MULTICASTING,
     .mKind = ControlKind::kButton,
     .mText = "M&ulticasting...",
     .mRow = 7,
     .mColumn = 3},
    {.mId = IDC_STATIC, .mText = "Answer time-out (ms)", .mRow = 8},
    {.mId = IDC_ANSWER, .mKind = ControlKind::kEdit, .mRow = 8, .mColumn = 1},
    {.mId = IDC_STATIC, .mText = "Command retries (*)", .mRow = 8, .mColumn = 2},
    {.mId = IDC_RETRIES, .mKind = ControlKind::kEdit, .mRow = 8, .mColumn = 3},
    {.mId = IDC_RETRIES_SPIN, .mKind = ControlKind::kButton, .mText = "+", .mRow = 8, .mColumn = 4},
    {.mId = IDC_RETRIES_SPIN_DOWN, .mKind = ControlKind::kButton, .mText = "-", .mRow = 8, .mColumn = 5},
    {.mId = IDC_STATIC, .mText = "First packet time-out (ms)", .mRow = 9},
    {.mId = IDC_FIRST_PACKET, .mKind = ControlKind::kEdit, .mRow = 9, .mColumn = 1},
    {.mId = IDC_STATIC, .mText = "Packet time-out (ms)", .mRow = 9, .mColumn = 2},
    {.mId = IDC_PACKET, .mKind = ControlKind::kEdit, .mRow = 9, .mColumn = 3},
    {.mId = IDC_STATIC, .mText = "Request time-out (ms)", .mRow = 10},
    {.mId = IDC_REQUEST, .mKind = ControlKind::kEdit, .mRow = 10, .mColumn = 1},
    {.mId = IDC_CALCULATE_TIMEOUTS,
     .mKind = ControlKind::kButton,
     .mText = "Calculate t&imeouts...",
     .mRow = 10,
     .mColumn = 3},
    {.mId = IDC_STATIC, .mText = "Packet size (bytes)", .mRow = 11},
    {.mId = IDC_PACKET_SIZE, .mKind = ControlKind::kEdit, .mRow = 11, .mColumn = 1},
    {.mId = IDC_PACKET_SIZE_SPIN, .mKind = ControlKind::kButton, .mText = "+", .mRow = 11, .mColumn = 2},
    {.mId = IDC_PACKET_SIZE_SPIN_DOWN, .mKind = ControlKind::kButton, .mText = "-", .mRow = 11, .mColumn = 3},
    {.mId = IDC_AUTO_RECONNECT,
     .mKind = ControlKind::kCheck,
     .mText = "Internal automatic reconnection on connection lost (*)",
     .mRow = 12,
     .mColumnSpan = 4},
    {.mId = IDC_DEVICE_INFO, .mKind = ControlKind::kEdit, .mRow = 13, .mColumnSpan = 4},
    {.mId = IDC_STATUS, .mText = "Not connected...", .mRow = 14, .mColumnSpan = 2},
    {.mId = IDC_TEST, .mKind = ControlKind::kButton, .mText = "&Test", .mRow = 14, .mColumn = 2},
    {.mId = IDC_RECONNECT, .mKind = ControlKind::kButton, .mText = "&Reconnect", .mRow = 14, .mColumn = 3},
    {.mId = IDC_SERIAL_PORT_LINK,
     .mKind = ControlKind::kButton,
     .mText = "Enable Serial Port Link...",
     .mRow = 15,
     .mColumnSpan = 2},
};

// Controls that follow the enable argument alone.
constexpr int kEnabledWithPage[] = {IDC_DEVICE_NAME,
                                    IDC_CAMERA,
                                    IDC_COMMUNICATION_MODE,
                                    IDC_ADAPTER,
                                    IDC_MULTICASTING,
                                    IDC_ANSWER,
                                    IDC_RETRIES,
                                    IDC_RETRIES_SPIN,
                                    IDC_RETRIES_SPIN_DOWN,
                                    IDC_FIRST_PACKET,
                                    IDC_PACKET,
                                    IDC_REQUEST,
                                    IDC_CALCULATE_TIMEOUTS,
                                    IDC_PACKET_SIZE,
                                    IDC_PACKET_SIZE_SPIN,
                                    IDC_PACKET_SIZE_SPIN_DOWN,
                                    IDC_DELETE,
                                    IDC_TEST,
                                    IDC_DEVICE_ID,
                                    IDC_SELECT_CAMERA};
// Edits whose change only marks the page modified.
constexpr int kPlainFields[] = {IDC_DEVICE_NAME,  IDC_CAMERA, IDC_PACKET_SIZE, IDC_ANSWER, IDC_RETRIES,
                                IDC_FIRST_PACKET, IDC_PACKET, IDC_REQUEST,     IDC_ADAPTER};

// Takes the text from the object whose call has just failed, so pass that object: the grabber for
// a connection, the registry for a camera that could not be created, the document for a file that
// could not be loaded.
std::string DeviceDlgErrorMessage(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

// Reads a text parameter of the configuration's current entry. The result code is dropped, so a
// parameter that could not be read is not told apart from an empty one.
std::string EntryText(const QvConfig& aConfig, uint32_t aId) {
  QvString lText;
  aConfig.GetParameter(aId, lText);
  return lText.c_str();
}

// Reads a number through the 64-bit overload and narrows it to 32 bits. The result code is
// dropped; the value starts at 0, which is what callers get when the read sets nothing.
uint32_t EntryNumber(const QvConfig& aConfig, uint32_t aId) {
  int64_t lValue = 0;
  aConfig.GetParameter(aId, lValue);
  return uint32_t(lValue);
}

// The number at the start of an edit's text, as the spin and mode rules read it; 0 without one.
uint32_t LeadingNumber(const std::string& aText) {
  return uint32_t(std::strtoul(aText.c_str(), nullptr, 10));
}

// One MAC part as "%02X" reads it: at most two hexadecimal digits.
bool ReadMacPart(const std::string& aText, unsigned& aByte) {
  return std::sscanf(aText.c_str(), "%02X", &aByte) == 1 && aByte <= 255;
}

// Four decimal numbers separated by points, each 0 to 255.
bool IsFullAddress(const std::string& aText) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char lExtra = 0;
  return std::sscanf(aText.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &lExtra) == 4 && a < 256 && b < 256 &&
         c < 256 && d < 256;
}

// Builds one channel object for each index below the connected device's channel count, with an
// empty name. The count is asked for on each call, so lists made before and after a new connection
// can differ in length.
std::vector<QvChannel> Channels(QvApp& aApp) {
  std::vector<QvChannel> lChannels;
  const uint16_t lCount = aApp.m_pGrabber->GetDevice().GetChannelCount();
  for (uint16_t i = 0; i < lCount; ++i) lChannels.emplace_back(i, QvString(""));
  return lChannels;
}

}  // namespace

// Prefers the names known to QvDeviceList and leaves out an empty sub-module name together with
// its comma. For identifiers the list does not know, the numbers are shown instead: 1, 0, 0 gives
// "Device 1, Module 0, Sub-Module 0".
std::string DeviceInformationText(uint8_t aDeviceID, uint8_t aModuleID, uint8_t aSubModuleID) {
  QvString lDevice, lModule, lSubModule;
  if (QvDeviceList::GetInformation(aDeviceID, aModuleID, aSubModuleID, lDevice, lModule, lSubModule) ==
      QV_RESULT_OK) {
    std::string lText = std::string(lDevice.c_str()) + ", " + lModule.c_str();
    if (!lSubModule.empty()) lText += std::string(", ") + lSubModule.c_str();
    return lText;
  }
  char lText[96];
  std::snprintf(lText, sizeof(lText), "Device %u, Module %u, Sub-Module %u", unsigned(aDeviceID),
                unsigned(aModuleID), unsigned(aSubModuleID));
  return lText;
}

// Shows the wait cursor for its life.
class QvDeviceDlgLogic::WaitCursor {
 public:
  // The callback is optional, so it is tested here and again in the destructor. Tying the cursor
  // to a scope matters because Connect and Reconnect have many early returns, and each of them
  // must put the normal cursor back.
  explicit WaitCursor(QvDeviceDlgLogic& aLogic) : mLogic(aLogic) {
    if (mLogic.mWaitCursor) mLogic.mWaitCursor(true);
  }
  ~WaitCursor() {
    if (mLogic.mWaitCursor) mLogic.mWaitCursor(false);
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  QvDeviceDlgLogic& mLogic;
};

// The timeouts, retries and packet size start from the application's defaults, and the two check
// boxes from the stored profile: setting the address at connect time is off and automatic
// reconnection is on when the profile has no value. The initialisers read the argument aApp rather
// than mApp, so they do not depend on the order in which the members are declared.
QvDeviceDlgLogic::QvDeviceDlgLogic(QvApp& aApp)
    : m_nAnswerTimeout(aApp.m_nDefaultAnswerTimeout),
      m_nFirstPacketTimeout(aApp.m_nDefaultFirstPacketTimeout),
      m_nPacketTimeout(aApp.m_nDefaultPacketTimeout),
      m_nRequestTimeout(aApp.m_nDefaultRequestTimeout),
      m_nPacketSize(aApp.m_nDefaultPacketSize),
      m_bSetIPOnConnect(aApp.GetProfileInt("", "ForceIPOnConnect", 0) != 0),
      m_nCommandRetries(aApp.m_nDefaultCommandRetryCount),
      m_bAutoReconnect(aApp.GetProfileInt("", "Automatic Internal Reconnection", 1) != 0),
      mApp(aApp) {}

// Writes back the two options that the constructor read, under the same profile names. The
// application object is used here, so it must outlive this one.
QvDeviceDlgLogic::~QvDeviceDlgLogic() {
  mApp.WriteProfileInt("", "ForceIPOnConnect", m_bSetIPOnConnect ? 1 : 0);
  mApp.WriteProfileInt("", "Automatic Internal Reconnection", m_bAutoReconnect ? 1 : 0);
}

std::span<const ControlSpec> QvDeviceDlgLogic::GetControlTable() { return kDeviceDlgControls; }

// Keeps both pointers without owning them. The command handlers return early while there are no
// controls, but InitDialog, EnableControls and FillAdapterList use them unchecked, so this call
// has to come first.
void QvDeviceDlgLogic::Attach(qvp::ui::Controls* aControls, QWidget* aBoxParent) {
  mControls = aControls;
  mBoxParent = aBoxParent;
}

// Shows a box over the page's own parent window, under the application's name. The answer is the
// id of the button pressed, which callers compare with IDOK, IDYES, IDNO or IDCANCEL.
int QvDeviceDlgLogic::Message(std::string_view aText, int aButtons) {
  return qvp::ui::MessageBox(mBoxParent, aText, mApp.AppName(), BoxButtons(aButtons));
}

int QvDeviceDlgLogic::AppMessage(std::string_view aText) { return mApp.Message(aText); }

// Moves values between the members and the controls in either direction. On saving, texts, mode
// and check boxes are taken over first and the checks follow, so a refused save can leave some
// members already changed; callers must go by the result of UpdateData. The entry list and the
// adapter list are not handled here: their selection is read directly where it is needed.
void QvDeviceDlgLogic::Exchange(qvp::ui::DataExchange& aExchange) {
  qvp::ui::Controls& c = *mControls;
  if (!aExchange.IsSaving()) {
    c.SetText(IDC_DEVICE_NAME, m_strDeviceName);
    c.SetText(IDC_CAMERA, m_strCameraName);
    c.SetText(IDC_IP_NAME, m_strIPName);
    c.SetText(IDC_IP_ADDRESS, m_strIPAddress);
    c.SetText(IDC_DEVICE_INFO, m_strDeviceInfo);
    for (size_t i = 0; i < kMacEdits.size(); ++i) c.SetText(kMacEdits[i], m_strMAC[i]);
    c.SetCurSel(IDC_COMMUNICATION_MODE, m_nCommunicationMode);
    c.SetText(IDC_ANSWER, std::to_string(m_nAnswerTimeout));
    c.SetText(IDC_FIRST_PACKET, std::to_string(m_nFirstPacketTimeout));
    c.SetText(IDC_PACKET, std::to_string(m_nPacketTimeout));
    c.SetText(IDC_REQUEST, std::to_string(m_nRequestTimeout));
    c.SetText(IDC_RETRIES, std::to_string(m_nCommandRetries));
    c.SetText(IDC_PACKET_SIZE, std::to_string(m_nPacketSize));
    c.SetCheck(IDC_SET_IP_ON_CONNECT, m_bSetIPOnConnect);
    c.SetCheck(IDC_AUTO_RECONNECT, m_bAutoReconnect);
    return;
  }
  m_strDeviceName = c.GetText(IDC_DEVICE_NAME);
  m_strCameraName = c.GetText(IDC_CAMERA);
  m_strIPName = c.GetText(IDC_IP_NAME);
  m_strIPAddress = c.GetText(IDC_IP_ADDRESS);
  m_strDeviceInfo = c.GetText(IDC_DEVICE_INFO);
  for (size_t i = 0; i < kMacEdits.size(); ++i) m_strMAC[i] = c.GetText(kMacEdits[i]);
  // GetCurSel may be negative when nothing is selected; such a result is taken as the first mode,
  // since this number is later used as an index into kAccessModes.
  m_nCommunicationMode = std::max(0, c.GetCurSel(IDC_COMMUNICATION_MODE));
  m_bSetIPOnConnect = c.GetCheck(IDC_SET_IP_ON_CONNECT);
  m_bAutoReconnect = c.GetCheck(IDC_AUTO_RECONNECT);

  struct Range {
    int mId;
    uint32_t* mValue;
    int mMin;
    int mMax;
  };
  // The accepted range of each number edit. The order is also the order of checking, so it decides
  // which field is complained about first when several are wrong. The retries range is repeated by
  // the spin buttons in OnCommand and should be changed in both places.
  const Range kRanges[] = {
      {IDC_ANSWER, &m_nAnswerTimeout, 1, 32767},    {IDC_FIRST_PACKET, &m_nFirstPacketTimeout, 0, 600000000},
      {IDC_PACKET, &m_nPacketTimeout, 0, 60000000}, {IDC_REQUEST, &m_nRequestTimeout, 1, 600000000},
      {IDC_RETRIES, &m_nCommandRetries, 1, 255},
  };
  // Stops at the first refused field, so that the user is told about one problem at a time. A
  // value is stored only after its own check has passed.
  for (const Range& lRange : kRanges) {
    int lValue = 0;
    aExchange.Int(lRange.mId, lValue, lRange.mMin, lRange.mMax);
    if (aExchange.Failed()) return;
    *lRange.mValue = uint32_t(lValue);
  }
  int lPacketSize = 0;
  // Packet size is checked in three steps: first that it is a non-negative number, then that it
  // divides by 32, then that it lies between the two limits. With 1500 the remainder is 28 and the
  // second step refuses it, while 1504 = 47 x 32 goes on to the limits. The member is set only
  // when the three have passed.
  aExchange.Int(IDC_PACKET_SIZE, lPacketSize, 0, INT32_MAX);
  if (aExchange.Failed()) return;
  if (lPacketSize % 32 != 0) {
    Message("Packet size must be a multiple of 32");
    aExchange.Fail(IDC_PACKET_SIZE);
    return;
  }
  aExchange.Int(IDC_PACKET_SIZE, lPacketSize, int(kMinPacketSize), int(kMaxPacketSize));
  if (aExchange.Failed()) return;
  m_nPacketSize = uint32_t(lPacketSize);
  if (m_strDeviceName.empty()) {
    Message("Invalid Device Name");
    aExchange.Fail(IDC_DEVICE_NAME);
    return;
  }
  // The MAC address is optional as a whole but not in parts: six empty edits are accepted, while a
  // single filled one makes the other five required. The first part that does not read as
  // hexadecimal is the one reported.
  bool lAnyPart = false;
  for (const std::string& lPart : m_strMAC) lAnyPart = lAnyPart || !lPart.empty();
  if (!lAnyPart) return;
  for (size_t i = 0; i < kMacEdits.size(); ++i) {
    unsigned lByte = 0;
    if (ReadMacPart(m_strMAC[i], lByte)) continue;
    Message("Invalid Device MAC address");
    aExchange.Fail(kMacEdits[i]);
    return;
  }
}

// Runs one exchange: true reads and checks the controls, false shows the members. It returns false
// when no controls are attached or when a check failed; in the latter case the exchange has
// already dealt with the offending field.
bool QvDeviceDlgLogic::UpdateData(bool aSave) {
  if (mControls == nullptr) return false;
  qvp::ui::DataExchange lExchange(*mControls, aSave, mBoxParent);
  Exchange(lExchange);
  return !lExchange.Failed();
}

std::string QvDeviceDlgLogic::IPAddressText() const {
  const std::string lText = mControls->GetText(IDC_IP_ADDRESS);
  // An empty address control reads as the null address.
  return lText.empty() ? "0.0.0.0" : lText;
}

// Reads the six edits, not m_strMAC, so it reflects what is typed at the moment. A missing or
// unreadable part makes the whole address empty, which callers take as "no MAC address". The text
// is formatted by QvAdapterID.
std::string QvDeviceDlgLogic::GetMACAddressText() const {
  unsigned lBytes[6] = {};
  for (size_t i = 0; i < kMacEdits.size(); ++i) {
    const std::string lPart = mControls->GetText(kMacEdits[i]);
    if (lPart.empty() || !ReadMacPart(lPart, lBytes[i])) return "";
  }
  const QvAdapterID lID{uint8_t(lBytes[0]), uint8_t(lBytes[1]), uint8_t(lBytes[2]),
                        uint8_t(lBytes[3]), uint8_t(lBytes[4]), uint8_t(lBytes[5])};
  // All six bytes 0xFF are a default identity: no address.
  if (lID == QvAdapterID()) return "";
  return lID.GetIdentifier().c_str();
}

// Both halves are required: the MAC address to tell which device is meant, and a complete IP
// address to give it. It looks at the edits, so it has to be asked again after each change of
// either, as OnCommand does.
bool QvDeviceDlgLogic::CanSetIPOnConnect() const {
  return !GetMACAddressText().empty() && IsFullAddress(mControls->GetText(IDC_IP_ADDRESS));
}

// Accepts six hexadecimal parts separated by colons or by hyphens. A text with hyphens stops the
// first scan after one part, and the second scan then reads all six again, so nothing of the
// failed try remains. A text in neither form, an empty one included, returns without changing the
// parts. The controls are written as well when they are attached.
void QvDeviceDlgLogic::SetMACAddressText(std::string_view aText) {
  const std::string lText(aText);
  unsigned b[6] = {};
  if (std::sscanf(lText.c_str(), "%02X:%02X:%02X:%02X:%02X:%02X", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) !=
          6 &&
      std::sscanf(lText.c_str(), "%02X-%02X-%02X-%02X-%02X-%02X", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) !=
          6)
    return;
  for (size_t i = 0; i < 6; ++i) {
    char lPart[8];
    std::snprintf(lPart, sizeof(lPart), "%02X", b[i] & 0xFF);
    m_strMAC[i] = lPart;
    if (mControls != nullptr) mControls->SetText(kMacEdits[i], lPart);
  }
}

// Fills the list again with the adapters that exist for the current mode, since the enumeration
// depends on it; m_nCommunicationMode must therefore be set before the call. The selection is kept
// by text and falls back to the first adapter when the former one is not offered. A caller that
// wants a particular adapter has to select it after this call.
void QvDeviceDlgLogic::FillAdapterList() {
  qvp::ui::Controls& c = *mControls;
  const uint32_t lMode = kAccessModes[std::clamp(m_nCommunicationMode, 0, 2)];
  // Read before the list is emptied, because the selected text goes with the items.
  const std::string lSelected = c.GetText(IDC_ADAPTER);
  c.ResetContent(IDC_ADAPTER);
  int lFound = -1;
  QvAdapterID lID;
  for (uint32_t i = 0; QvAdapterID::GetIdentifier(lMode, i, lID); ++i) {
    const std::string lText = lID.GetIdentifier().c_str();
    const int lIndex = c.AddItem(IDC_ADAPTER, lText, 0);
    if (lText == lSelected && lFound < 0) lFound = lIndex;
  }
  if (c.GetItemCount(IDC_ADAPTER) > 0) c.SetCurSel(IDC_ADAPTER, lFound >= 0 ? lFound : 0);
}

// Sets the state of the controls from the argument, the address edits and the connection. It reads
// the edits' texts, so UpdateData(false) must come before it when members have changed. It ends by
// filling the adapter list again, so a choice of adapter by the caller has to come after it.
void QvDeviceDlgLogic::EnableControls(bool aEnable) {
  qvp::ui::Controls& c = *mControls;
  for (int lId : kEnabledWithPage) c.Enable(lId, aEnable);
  const bool lNoName = c.GetText(IDC_IP_NAME).empty();
  c.Enable(IDC_IP_ADDRESS, aEnable && lNoName);
  c.Enable(IDC_AUTO_RECONNECT, aEnable && lNoName);
  for (int lId : kMacEdits) c.Enable(lId, aEnable && lNoName);
  c.Enable(IDC_SET_IP_ON_CONNECT, aEnable && lNoName && CanSetIPOnConnect());
  c.Enable(IDC_IP_NAME, aEnable && IPAddressText() == "0.0.0.0");
  // The serial link and Reconnect need a live connection besides an enabled page.
  QvDevice& lDevice = mApp.m_pGrabber->GetDevice();
  const bool lConnected = lDevice.IsConnected();
  c.Enable(IDC_SERIAL_PORT_LINK, aEnable && lConnected);
  c.Enable(IDC_RECONNECT, aEnable && lConnected);
  // Detect and Add stay usable on a disabled page, because they are the ways to get a first entry
  // into an empty configuration.
  c.Enable(IDC_DETECT, true);
  c.Enable(IDC_ADD, true);
  c.SetText(IDC_SERIAL_PORT_LINK, lConnected && lDevice.IsSystemSerialPortEnabled()
                                      ? "Disable Serial Port Link"
                                      : "Enable Serial Port Link...");
  mApp.m_MainSheet.EnableCameraInfo(aEnable && mApp.m_pCamera != nullptr);
  FillAdapterList();
}

// Prepares the page once the controls are attached: it fills the mode list, shows the members, and
// then loads the configuration's current entry if there is one. Loading goes through
// OnDeviceEntryChange and may therefore connect to the device. Without entries the page stays
// disabled and the application is left without a camera.
void QvDeviceDlgLogic::InitDialog() {
  qvp::ui::Controls& c = *mControls;
  c.ResetContent(IDC_COMMUNICATION_MODE);
  // Same order as kAccessModes. The list has to be filled before UpdateData(false), which selects
  // a position in it.
  for (const char* lMode : {"UDP over Device Driver", "UDP over Windows Stack", "UDP over Filter Driver"})
    c.AddString(IDC_COMMUNICATION_MODE, lMode);
  UpdateData(false);
  EnableControls(false);
  int64_t lCount = 0;
  mApp.m_Config.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  if (lCount > 0) {
    FillEntryList();
    int64_t lCurrent = 0;
    mApp.m_Config.GetParameter(ENTRY_CURRENT_INDEX, lCurrent);
    c.SetCurSel(IDC_DEVICE_ID, int(lCurrent));
    // A connection made before the sheet opened (by a caller that connected the grabber itself) is
    // kept rather than made again.
    const bool lConnectOnSelection = m_bConnectOnSelection;
    // Connecting on selection is turned off just for this one call when the grabber is already
    // connected; otherwise OnDeviceEntryChange would stop the channels and Connect would drop the
    // link. The former setting is put back afterwards, whatever it was.
    const bool lConnected = mApp.m_pGrabber->IsConnected();
    if (lConnected) m_bConnectOnSelection = false;
    OnDeviceEntryChange();
    m_bConnectOnSelection = lConnectOnSelection;
    if (lConnected) SetStatus(kStatusConnected);
    EnableControls(true);
  } else {
    mApp.SetCamera(nullptr);
  }
  c.SetFocus(IDC_DETECT);
  // Detect runs as soon as the page is shown.
  if (mApp.m_bDetectOnStartup && mPost) mPost([this] { OnCommand(IDC_DETECT); });
}

// Each item is the entry's index in the configuration, counted from 0. Position in the list and
// index in the configuration are therefore the same number, which is why GetCurSel can be stored
// directly as ENTRY_CURRENT_INDEX.
void QvDeviceDlgLogic::FillEntryList() {
  qvp::ui::Controls& c = *mControls;
  c.ResetContent(IDC_DEVICE_ID);
  int64_t lCount = 0;
  mApp.m_Config.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  for (int64_t i = 0; i < lCount; ++i) c.AddString(IDC_DEVICE_ID, std::to_string(i));
}

// Returns true when the caller may go on and false when the user cancelled. No is the answer that
// saves; Yes or OK goes on without saving. Without the No button there is thus no way to save from
// here.
bool QvDeviceDlgLogic::AskUnsavedChanges(bool aWithNo) {
  if (!mApp.m_bConfigModified) return true;
  const int lAnswer =
      Message(kConfigChangedQuestion, int(aWithNo ? BoxButtons::kYesNoCancel : BoxButtons::kOkCancel));
  if (lAnswer == qvp::ui::IDCANCEL) return false;
  if (lAnswer == qvp::ui::IDNO) mApp.OnFileSave();
  // Cleared in either case, or OnDeviceEntryChange, which runs later while a file is being opened,
  // would ask the same question a second time.
  mApp.m_bConfigModified = false;
  return true;
}

// Stops grabbing and displaying on the device's channels. With vectors given, it appends one flag
// per channel in index order, telling which were running, so that Connect and Reconnect can start
// the same ones again; null means the caller will not restart them. It has to run before the
// device is disconnected, since it works through the grabber and the device's channel count.
void QvDeviceDlgLogic::StopChannels(std::vector<bool>* aGrabbing, std::vector<bool>* aDisplaying) {
  for (const QvChannel& lChannel : Channels(mApp)) {
    const uint16_t lIndex = uint16_t(lChannel.GetID());
    const bool lGrabbing = mApp.m_pGrabber->IsGrabbing(lChannel);
    if (lGrabbing) mApp.m_pGrabber->StopGrabbing(lChannel);
    const bool lDisplaying = mApp.m_Display.IsDisplaying(lIndex);
    if (lDisplaying) mApp.m_Display.StopDisplaying(lIndex);
    if (aGrabbing != nullptr) aGrabbing->push_back(lGrabbing);
    if (aDisplaying != nullptr) aDisplaying->push_back(lDisplaying);
  }
}

// Loads the selected entry into the members, shows it, and connects if m_bConnectOnSelection is
// set. Selecting the entry already shown does nothing, so a caller that has replaced the
// configuration must first set m_nLastEntry to kNoEntry, as OpenFile does. The entry parameters
// read below belong to the current entry, which is why the index is stored first.
void QvDeviceDlgLogic::OnDeviceEntryChange() {
  qvp::ui::Controls& c = *mControls;
  const int lSelected = c.GetCurSel(IDC_DEVICE_ID);
  if (lSelected == m_nLastEntry || lSelected < 0) return;
  // The question comes before the entry changes, so that Cancel leaves both where they were.
  if (mApp.m_bConfigModified) {
    const int lAnswer = Message(kConfigChangedQuestion, int(BoxButtons::kYesNoCancel));
    if (lAnswer == qvp::ui::IDCANCEL) {
      // The list already shows the new choice when this runs, so the old position is selected
      // again. With no former entry that is -1, an empty selection.
      c.SetCurSel(IDC_DEVICE_ID, m_nLastEntry == int32_t(kNoEntry) ? -1 : m_nLastEntry);
      return;
    }
    if (lAnswer == qvp::ui::IDNO) mApp.OnFileSave();
    mApp.m_bConfigModified = false;
  }
  QvConfig& lConfig = mApp.m_Config;
  if (lConfig.SetParameter(ENTRY_CURRENT_INDEX, int64_t(lSelected)) != QV_RESULT_OK) return;
  if (m_bConnectOnSelection) {
    if (mApp.m_Display.IsOpened()) mApp.m_Display.Close();
    StopChannels(nullptr, nullptr);
  }
  m_strDeviceName = EntryText(lConfig, ENTRY_DEVICE_NAME);
  m_strCameraName = EntryText(lConfig, ENTRY_DEVICE_TYPE);
  m_strDeviceInfo.clear();
  m_nDeviceID = 1;
  m_nModuleID = 0;
  m_nSubModuleID = 0;
  // One parameter holds two kinds of address. In brackets it is numeric and goes to the address
  // edit without them: "[a.b.c.d]" becomes "a.b.c.d". Anything else is a name and goes to the name
  // edit. The other member is emptied, which keeps the two exclusive, and StoreEntry does the
  // reverse.
  const std::string lAddress = EntryText(lConfig, ENTRY_IP_ADDRESS);
  if (!lAddress.empty() && lAddress[0] == '[') {
    std::string lInner = lAddress.substr(1);
    while (!lInner.empty() && lInner.back() == ']') lInner.pop_back();
    m_strIPAddress = lInner;
    m_strIPName.clear();
  } else {
    m_strIPAddress.clear();
    m_strIPName = lAddress;
  }
  SetMACAddressText(EntryText(lConfig, ENTRY_MAC_ADDRESS));
  m_bMulticastEnabled = EntryNumber(lConfig, ENTRY_DATA_SENDING_MODE) == 1;
  m_bMulticastMaster = EntryNumber(lConfig, ENTRY_DATA_SENDING_MODE_MASTER) != 0;
  // This option is not among the values StoreEntry writes, so it has nothing to be loaded from and
  // starts off for each entry.
  m_bDoNotJoin = false;
  m_strMulticastAddress = EntryText(lConfig, ENTRY_DATA_SENDING_MODE_ADDRESS);
  // Turns the stored access mode back into a list position: 3 is found at index 2. A value that is
  // not in the table leaves the former position.
  const uint32_t lMode = EntryNumber(lConfig, ENTRY_ACCESS_MODE);
  for (int i = 0; i < 3; ++i)
    if (kAccessModes[i] == lMode) m_nCommunicationMode = i;
  m_nAnswerTimeout = EntryNumber(lConfig, ENTRY_ANSWER_TIMEOUT);
  m_nFirstPacketTimeout = EntryNumber(lConfig, ENTRY_FIRST_PACKET_TIMEOUT);
  m_nPacketTimeout = EntryNumber(lConfig, ENTRY_PACKET_TIMEOUT);
  m_nRequestTimeout = EntryNumber(lConfig, ENTRY_REQUEST_TIMEOUT);
  m_nPacketSize = EntryNumber(lConfig, ENTRY_PACKET_SIZE);
  // Passing the stored text through QvAdapterID brings it into the form that FillAdapterList gives
  // the items, because the search below compares texts.
  mAdapter = QvAdapterID(QvString(EntryText(lConfig, ENTRY_ADAPTER_ID).c_str())).GetIdentifier().c_str();

  UpdateData(false);
  // FillAdapterList selects an adapter of its own, so the entry's adapter is looked up afterwards.
  // If it is not in the list, the selection is cleared rather than left on some other adapter.
  FillAdapterList();
  int lAdapter = -1;
  for (int i = 0; i < c.GetItemCount(IDC_ADAPTER); ++i)
    if (c.GetItemText(IDC_ADAPTER, i) == mAdapter) lAdapter = i;
  c.SetCurSel(IDC_ADAPTER, lAdapter);
  if (m_bConnectOnSelection) Connect();
  // Set whether or not the connection succeeded. Choosing the same entry again does not try once
  // more; Reconnect or leaving a modified page does.
  m_nLastEntry = lSelected;
}

// Marks the page, not the configuration: m_bModified makes OnKillActive connect again, while
// mApp.m_bConfigModified decides whether the user is asked about saving. The callback passes the
// state on when one is set.
void QvDeviceDlgLogic::SetModified(bool aModified) {
  m_bModified = aModified;
  if (mPageModified) mPageModified(aModified);
}

// Entry point for the controls' notifications and for commands posted by the page itself. The two
// id tables are tried first because their fields share one reaction; the switch holds the controls
// with a rule of their own. Ids that are not listed are ignored.
void QvDeviceDlgLogic::OnCommand(int aId) {
  if (mControls == nullptr) return;
  qvp::ui::Controls& c = *mControls;
  for (int lId : kPlainFields) {
    if (lId == aId) {
      SetModified(true);
      return;
    }
  }
  for (int lId : kMacEdits) {
    if (lId == aId) {
      SetModified(true);
      c.Enable(IDC_SET_IP_ON_CONNECT, CanSetIPOnConnect());
      return;
    }
  }
  switch (aId) {
    case IDC_DEVICE_ID:
      OnDeviceEntryChange();
      return;
    case IDC_IP_ADDRESS:
      SetModified(true);
      // Each of the two address edits switches the other one on or off as it is typed in,
      // following the same rule as EnableControls.
      c.Enable(IDC_IP_NAME, IPAddressText() == "0.0.0.0");
      c.Enable(IDC_SET_IP_ON_CONNECT, CanSetIPOnConnect());
      return;
    case IDC_IP_NAME:
      SetModified(true);
      c.Enable(IDC_IP_ADDRESS, c.GetText(IDC_IP_NAME).empty());
      c.Enable(IDC_SET_IP_ON_CONNECT, CanSetIPOnConnect());
      return;
    case IDC_SET_IP_ON_CONNECT:
      m_bSetIPOnConnect = c.GetCheck(IDC_SET_IP_ON_CONNECT);
      return;
    case IDC_AUTO_RECONNECT:
      m_bAutoReconnect = c.GetCheck(IDC_AUTO_RECONNECT);
      SetModified(true);
      return;
    case IDC_COMMUNICATION_MODE: {
      SetModified(true);
      // The member is set before FillAdapterList, which lists the adapters for this mode. The
      // packet size is cut down to the upper limit at the same time.
      m_nCommunicationMode = std::max(0, c.GetCurSel(IDC_COMMUNICATION_MODE));
      const uint32_t lSize = LeadingNumber(c.GetText(IDC_PACKET_SIZE));
      c.SetText(IDC_PACKET_SIZE, std::to_string(std::min(lSize, kMaxPacketSize)));
      FillAdapterList();
      return;
    }
    case IDC_PACKET_SIZE_SPIN:
    case IDC_PACKET_SIZE_SPIN_DOWN: {
      // The size is first rounded down to a multiple of 32 and then moved one step, so that the
      // result passes the check in Exchange. From 1500, which rounds to 1472, up gives 1504 and
      // down gives 1440. Signed 64-bit numbers let a step below zero turn negative and be clamped
      // to the lower limit instead of wrapping round.
      const int64_t lSize = LeadingNumber(c.GetText(IDC_PACKET_SIZE)) / 32 * 32;
      const int64_t lNext = lSize + (aId == IDC_PACKET_SIZE_SPIN ? 32 : -32);
      c.SetText(IDC_PACKET_SIZE, std::to_string(std::clamp<int64_t>(lNext, kMinPacketSize, kMaxPacketSize)));
      // The page's own write of the edit is no typing: the step is a change of the page as typing is.
      SetModified(true);
      return;
    }
    case IDC_RETRIES_SPIN:
    case IDC_RETRIES_SPIN_DOWN: {
      // Kept within 1 to 255, as Exchange requires. An empty edit counts as 0, so either button
      // gives 1.
      const int64_t lNext =
          int64_t(LeadingNumber(c.GetText(IDC_RETRIES))) + (aId == IDC_RETRIES_SPIN ? 1 : -1);
      c.SetText(IDC_RETRIES, std::to_string(std::clamp<int64_t>(lNext, 1, 255)));
      SetModified(true);
      return;
    }
    case IDC_ADD:
      OnAdd();
      return;
    case IDC_DELETE:
      OnDelete();
      return;
    case IDC_RECONNECT:
      Reconnect();
      return;
    case IDC_DETECT:
      OnDetect();
      return;
    case IDC_SELECT_CAMERA:
      OnSelectCamera();
      return;
    case IDC_TEST:
      OnTest();
      return;
    case IDC_SERIAL_PORT_LINK:
      OnSerialPortLink();
      return;
    case IDC_MULTICASTING:
      OnMulticasting();
      return;
    case IDC_CALCULATE_TIMEOUTS:
      OnCalculateTimeouts();
      return;
    default:
      return;
  }
}

// Creates an entry at the end of the configuration, makes it current and shows it. The
// confirmation is asked only when entries exist already, so OnDetect can call this on an empty
// configuration without that question. The user can still decline in the other cases, so callers
// should look at the entry count afterwards.
void QvDeviceDlgLogic::OnAdd() {
  qvp::ui::Controls& c = *mControls;
  if (mApp.m_bConfigModified) {
    if (Message(kConfigChangedQuestion, int(BoxButtons::kOkCancel)) == qvp::ui::IDCANCEL) return;
  }
  // OnDeviceEntryChange below tests this flag too and would repeat the question if it were still
  // set.
  mApp.m_bConfigModified = false;
  QvConfig& lConfig = mApp.m_Config;
  int64_t lCount = 0;
  lConfig.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  if (lCount > 0 &&
      Message("Do you want to create a new camera entry?", int(BoxButtons::kYesNo)) != qvp::ui::IDYES)
    return;
  if (lConfig.AddDevice() != QV_RESULT_OK || lConfig.GoLast() != QV_RESULT_OK) {
    AppMessage(DeviceDlgErrorMessage(lConfig));
    return;
  }
  m_strDeviceName = EntryText(lConfig, ENTRY_DEVICE_NAME);
  c.SetText(IDC_DEVICE_NAME, m_strDeviceName);
  // The number of items before adding is both the text and the position of the new item: with
  // entries 0 to 2 listed, the new one is "3" at position 3.
  const int lItems = c.GetItemCount(IDC_DEVICE_ID);
  c.AddString(IDC_DEVICE_ID, std::to_string(lItems));
  c.SetCurSel(IDC_DEVICE_ID, lItems);
  // The new entry has not been given a device yet, so it is only loaded and not connected to.
  // Connecting on selection is switched on again right after.
  m_bConnectOnSelection = false;
  OnDeviceEntryChange();
  m_bConnectOnSelection = true;
  EnableControls(true);
}

// Empties the page and drops the camera. With aKeepIdentity, the device information and its three
// identifiers stay, as OnFileNew wants; without it they go back to the same values
// OnDeviceEntryChange starts from.
void QvDeviceDlgLogic::ClearPage(bool aKeepIdentity) {
  m_strDeviceName.clear();
  m_strIPName.clear();
  m_strCameraName.clear();
  m_strIPAddress.clear();
  for (std::string& lPart : m_strMAC) lPart.clear();
  m_strMulticastAddress.clear();
  m_nCommunicationMode = 0;
  m_bMulticastEnabled = m_bMulticastMaster = m_bDoNotJoin = false;
  if (!aKeepIdentity) {
    m_strDeviceInfo.clear();
    m_nDeviceID = 1;
    m_nModuleID = 0;
    m_nSubModuleID = 0;
  }
  mApp.m_MainSheet.SetCaption(kAppCaption);
  mApp.SetCamera(nullptr);
  UpdateData(false);
  // Forgets the shown entry; otherwise a new entry at the same position would be taken for the one
  // already on the page and would not be loaded.
  m_nLastEntry = int32_t(kNoEntry);
}

// Removes the last entry of the configuration after a confirmation. List and configuration are
// shortened together, so that position and index stay equal. What follows the question runs for
// either answer and leaves the last remaining entry selected, loaded but not connected to.
void QvDeviceDlgLogic::OnDelete() {
  qvp::ui::Controls& c = *mControls;
  const int lItems = c.GetItemCount(IDC_DEVICE_ID);
  if (lItems == 0) return;
  char lText[64];
  std::snprintf(lText, sizeof(lText), "Deleting last camera (number %d)", lItems);
  if (Message(lText, int(BoxButtons::kYesNo)) == qvp::ui::IDYES) {
    QvConfig& lConfig = mApp.m_Config;
    // Always the last entry, whichever is shown. Deleting the last entry leaves none current: the new
    // last one is made current here, as the list shows it below.
    if (lConfig.GoLast() == QV_RESULT_OK && lConfig.DeleteDevice() == QV_RESULT_OK) {
      lConfig.GoLast();
      std::vector<std::string> lKept;
      // Takes over the items but the last: "0", "1", "2" becomes "0", "1". The remaining texts
      // still match their positions, so nothing has to be numbered again.
      for (int i = 0; i + 1 < lItems; ++i) lKept.push_back(c.GetItemText(IDC_DEVICE_ID, i));
      c.ResetContent(IDC_DEVICE_ID);
      for (const std::string& lItem : lKept) c.AddString(IDC_DEVICE_ID, lItem);
      SetModified(true);
    }
  }
  // With no entry left there is nothing to show or to be connected to: the page is emptied and
  // disabled, and the device is disconnected.
  if (c.GetItemCount(IDC_DEVICE_ID) == 0) {
    ClearPage(false);
    EnableControls(false);
    c.SetCurSel(IDC_DEVICE_ID, -1);
    mApp.m_pGrabber->GetDevice().Disconnect();
    return;
  }
  EnableControls(true);
  c.SetCurSel(IDC_DEVICE_ID, c.GetItemCount(IDC_DEVICE_ID) - 1);
  m_bConnectOnSelection = false;
  OnDeviceEntryChange();
  m_bConnectOnSelection = true;
}

// Deletes the entries and forgets the file name, so that a later save does not go to the old file.
// It does nothing when there are no entries. In this question Yes is the answer that saves, unlike
// the one in AskUnsavedChanges.
void QvDeviceDlgLogic::OnFileNew() {
  qvp::ui::Controls& c = *mControls;
  QvConfig& lConfig = mApp.m_Config;
  int64_t lCount = 0;
  lConfig.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  if (lCount == 0) return;
  const int lAnswer =
      Message("All your current settings will be lost!\nSave?", int(BoxButtons::kYesNoCancel));
  if (lAnswer == qvp::ui::IDCANCEL) return;
  if (lAnswer == qvp::ui::IDYES) mApp.OnFileSave();
  // Always the first entry: deleting goes on to the entry that follows, and stops after the last one.
  while (lConfig.GoFirst() == QV_RESULT_OK && lConfig.DeleteDevice() == QV_RESULT_OK) {
  }
  mApp.m_strConfigFile.clear();
  c.ResetContent(IDC_DEVICE_ID);
  ClearPage(true);
  SetStatus(kStatusNotConnected);
  if (mApp.m_pGrabber->GetDevice().IsConnected()) mApp.m_pGrabber->GetDevice().Disconnect();
  EnableControls(false);
  c.SetCurSel(IDC_DEVICE_ID, -1);
}

void QvDeviceDlgLogic::OnFileOpen() {
  // Asked before the file dialog is shown, so that cancelling either leaves the configuration and
  // the page as they are.
  if (!AskUnsavedChanges(true)) return;
  QvFileDialogRequest lRequest;
  lRequest.mOpen = true;
  lRequest.mDefaultExtension = "XML";
  lRequest.mFilter = "Configuration Files (*.xml)|*.xml|All files (*.*)|*.*||";
  std::string lPath;
  if (!mApp.GetFileDialogs().Show(mBoxParent, lRequest, lPath)) return;
  OpenFile(lPath, true);
}

// Takes the first of the dropped files and ignores the rest. Unlike OnFileOpen it does not have
// OpenFile stop the channels itself.
void QvDeviceDlgLogic::OnDropFiles(const std::vector<std::string>& aFiles) {
  if (aFiles.empty()) return;
  if (!AskUnsavedChanges(true)) return;
  OpenFile(aFiles.front(), false);
}

// Loads the document, then the configuration, and only then changes the file name and the page.
// The exception handler keeps a failure in one of these steps from leaving the page's event
// handling; it reports without details.
void QvDeviceDlgLogic::OpenFile(const std::string& aPath, bool aStopChannels) {
  if (aStopChannels && mApp.m_pCamera != nullptr) StopChannels(nullptr, nullptr);
  try {
    QvXMLDocument lDocument(QvString(aPath.c_str()));
    if (lDocument.LoadDocument() != QV_RESULT_OK) {
      AppMessage(DeviceDlgErrorMessage(lDocument));
      return;
    }
    QvConfig& lConfig = mApp.m_Config;
    // All or nothing: entries that cannot be read leave the configuration and its file name alone,
    // so that a later Save does not write the old entries into this file.
    if (lConfig.LoadFromXML(lDocument) != QV_RESULT_OK) {
      AppMessage("Could not read camera information because " + DeviceDlgErrorMessage(lConfig));
      return;
    }
    mApp.m_strConfigFile = aPath;
    // An entry named "Default" is the one to start with; without it the first entry is made
    // current.
    if (lConfig.FindDeviceByName(QvString("Default")) != QV_RESULT_OK)
      lConfig.SetParameter(ENTRY_CURRENT_INDEX, int64_t(0));
    FillEntryList();
    // The loaded entry may have the same index as the one shown before, and OnDeviceEntryChange
    // would then return without loading it.
    m_nLastEntry = int32_t(kNoEntry);
    int64_t lCurrent = -1, lCount = 0;
    lConfig.GetParameter(ENTRY_CURRENT_INDEX, lCurrent);
    lConfig.GetParameter(ENTRY_DEVICE_COUNT, lCount);
    mControls->SetCurSel(IDC_DEVICE_ID, int(lCurrent));
    OnDeviceEntryChange();
    EnableControls(lCount > 0);
  } catch (...) {
    qvp::ui::MessageBox(mBoxParent, "Unexpected exception", "Error");
  }
}

// Builds the flags from the page's options and from the addresses stored in aConfig, so the entry
// has to be stored before this is called. It also sets mApp.m_bMulticastNoData as a side effect,
// clearing it first so that the value of an earlier connection does not remain.
uint32_t QvDeviceDlgLogic::GetConnectFlags(const QvConfig& aConfig) {
  uint32_t lFlags = 0;
  const std::string lAddress = EntryText(aConfig, ENTRY_IP_ADDRESS);
  const std::string lMac = EntryText(aConfig, ENTRY_MAC_ADDRESS);
  int a = 0, b = 0, d = 0, e = 0;
  unsigned m[6] = {};
  // The option alone is not enough: the entry must hold a numeric address in brackets and a MAC
  // address. An IP name gives no conversions and leaves the flag out.
  if (m_bSetIPOnConnect && std::sscanf(lAddress.c_str(), "[%d.%d.%d.%d]", &a, &b, &d, &e) == 4 &&
      std::sscanf(lMac.c_str(), "%02X:%02X:%02X:%02X:%02X:%02X", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) ==
          6)
    lFlags |= QvDevice::FLAG_SET_IP_ON_CONNECT;
  mApp.m_bMulticastNoData = false;
  if (m_bMulticastEnabled && m_bMulticastMaster && m_bDoNotJoin) {
    lFlags |= QvDevice::FLAG_MULTICAST_NO_DATA;
    mApp.m_bMulticastNoData = true;
  }
  // The flag has the opposite sense of the check box: it is set when automatic reconnection is
  // switched off.
  if (!m_bAutoReconnect) lFlags |= QvDevice::FLAG_NO_DATA_LINK_CHECK_ON_ERROR;
  return lFlags;
}

void QvDeviceDlgLogic::SetStatus(const char* aText) { mControls->SetText(IDC_STATUS, aText); }

void QvDeviceDlgLogic::SetCaption() {
  mApp.m_MainSheet.SetCaption(m_strDeviceName.empty() ? std::string(kAppCaption)
                                                      : m_strDeviceName + " - " + kAppCaption);
}

void QvDeviceDlgLogic::DisconnectAndPause() {
  if (!mApp.m_pGrabber->GetDevice().IsConnected()) return;
  mApp.m_pGrabber->Disconnect();
  // The device needs a moment before it takes a new connection.
  qvp::PauseOnClock(kPauseAfterDisconnectMs, mPauseStarted);
}

// Writes the page into the current entry of the given configuration, which may be the
// application's or a temporary one. Names, timeouts and sizes come from the members, so
// UpdateData(true) must have succeeded before; the address, the MAC address and the adapter are
// read from the controls.
void QvDeviceDlgLogic::StoreEntry(QvConfig& lConfig, bool aMulticast) {
  qvp::ui::Controls& c = *mControls;
  const std::string lAddress = IPAddressText();
  lConfig.SetParameter(ENTRY_DEVICE_NAME, m_strDeviceName.c_str());
  lConfig.SetParameter(ENTRY_DEVICE_TYPE, m_strCameraName.c_str());
  // The reverse of the reading in OnDeviceEntryChange: a numeric address is stored in brackets,
  // and the null address means that the IP name is stored as it stands.
  lConfig.SetParameter(ENTRY_IP_ADDRESS,
                       (lAddress == "0.0.0.0" ? m_strIPName : "[" + lAddress + "]").c_str());
  lConfig.SetParameter(ENTRY_MAC_ADDRESS, GetMACAddressText().c_str());
  lConfig.SetParameter(ENTRY_ACCESS_MODE, kAccessModes[std::clamp(m_nCommunicationMode, 0, 2)]);
  lConfig.SetParameter(ENTRY_ANSWER_TIMEOUT, m_nAnswerTimeout);
  lConfig.SetParameter(ENTRY_FIRST_PACKET_TIMEOUT, m_nFirstPacketTimeout);
  lConfig.SetParameter(ENTRY_PACKET_TIMEOUT, m_nPacketTimeout);
  lConfig.SetParameter(ENTRY_REQUEST_TIMEOUT, m_nRequestTimeout);
  lConfig.SetParameter(ENTRY_PACKET_SIZE, m_nPacketSize);
  const int lAdapter = c.GetCurSel(IDC_ADAPTER);
  // Without a selection the entry keeps the adapter it had.
  if (lAdapter >= 0) lConfig.SetParameter(ENTRY_ADAPTER_ID, c.GetItemText(IDC_ADAPTER, lAdapter).c_str());
  // OnTest stops here, so that its temporary entry keeps its own data sending mode.
  if (!aMulticast) return;
  lConfig.SetParameter(ENTRY_DATA_SENDING_MODE, uint32_t(m_bMulticastEnabled ? 1 : 0));
  // The master setting matters only with multicast on. With multicast off, true is stored whatever
  // the member says.
  lConfig.SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, m_bMulticastEnabled ? m_bMulticastMaster : true);
  lConfig.SetParameter(ENTRY_DATA_SENDING_MODE_ADDRESS, m_strMulticastAddress.c_str());
}

// Stores the page in its entry, connects the grabber, creates the camera, sends it its settings
// and starts again the channels that were running. The order matters: the channels are stopped
// before the link is closed, and the entry is stored before the grabber reads it. It returns true
// only when the camera is updated too. A failure after the grabber has connected leaves the device
// connected, the channels stopped and the modified mark as it was.
bool QvDeviceDlgLogic::Connect() {
  if (mControls == nullptr) return false;
  qvp::ui::Controls& c = *mControls;
  mApp.SetCamera(nullptr);
  if (!UpdateData(true)) return false;
  WaitCursor lWait(*this);
  std::vector<bool> lGrabbing, lDisplaying;
  StopChannels(&lGrabbing, &lDisplaying);
  DisconnectAndPause();
  QvConfig& lConfig = mApp.m_Config;
  int64_t lCount = 0;
  lConfig.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  if (lCount == 0) return false;
  // The current entry is set from the list just before storing, so that StoreEntry writes into the
  // entry the user sees.
  if (lConfig.SetParameter(ENTRY_CURRENT_INDEX, int64_t(c.GetCurSel(IDC_DEVICE_ID))) != QV_RESULT_OK)
    return false;
  StoreEntry(lConfig, true);
  SetStatus(kStatusNotConnected);
  QvDevice& lDevice = mApp.m_pGrabber->GetDevice();
  // The retry count is a setting of the device object and not of the entry, so it is set
  // separately, before the connection that is to use it.
  lDevice.SetParameter(device_parameter::COMMAND_RETRY_COUNT, m_nCommandRetries);
  if (mApp.m_pGrabber->Connect(lConfig, GetConnectFlags(lConfig)) != QV_RESULT_OK) {
    AppMessage("Could not connect to device because " + DeviceDlgErrorMessage(*mApp.m_pGrabber));
    return false;
  }
  SetStatus(kStatusConnected);
  uint8_t lVendor = 0, m[6] = {}, lIp[4] = {}, lMajor = 0, lMinor = 0, lChannels = 0;
  // The connected device's own identity replaces what the page assumed. Its MAC address goes to
  // the edits and to the entry, so an entry that was stored with only an IP address gains it here.
  if (lDevice.GetDeviceInfo(&m_nDeviceID, &m_nModuleID, &m_nSubModuleID, &lVendor, &m[0], &m[1], &m[2], &m[3],
                            &m[4], &m[5], &lIp[0], &lIp[1], &lIp[2], &lIp[3], &lMajor, &lMinor,
                            &lChannels) == QV_RESULT_OK) {
    m_strDeviceInfo = DeviceInformationText(m_nDeviceID, m_nModuleID, m_nSubModuleID);
    c.SetText(IDC_DEVICE_INFO, m_strDeviceInfo);
    char lMac[32];
    std::snprintf(lMac, sizeof(lMac), "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    SetMACAddressText(lMac);
    lConfig.SetParameter(ENTRY_MAC_ADDRESS, lMac);
  }
  QvCameraRegistry lRegistry;
  if (m_strCameraName.empty()) {
    const uint32_t lID = QvCameraRegistry::GetCameraID(m_nModuleID, m_nSubModuleID);
    QvString lName;
    // A camera is filled in only when exactly one is registered for this hardware. With none or
    // several there is no clear choice, and the user has to name one.
    if (lRegistry.CountCameras(lID) == 1 && lRegistry.FindCamera(lID) == QV_RESULT_OK &&
        lRegistry.GetName(lName) == QV_RESULT_OK && !lName.empty()) {
      m_strCameraName = lName.c_str();
      c.SetText(IDC_CAMERA, m_strCameraName);
      // The entry was stored with the empty name; it names the camera made for it, so that a saved
      // configuration brings back this camera, also in the programs that take the name as it stands.
      lConfig.SetParameter(ENTRY_DEVICE_TYPE, m_strCameraName.c_str());
    } else {
      Message("Invalid Camera Name");
      return false;
    }
  }
  QvCameraInterface* lCamera = nullptr;
  if (lRegistry.CreateCamera(QvString(m_strCameraName.c_str()), &lCamera, mApp.m_pGrabber) != QV_RESULT_OK ||
      lCamera == nullptr) {
    AppMessage("Could not create camera because " + DeviceDlgErrorMessage(lRegistry));
    return false;
  }
  // Handed to the application at once, so a failure in the steps below leaves this camera as the
  // current one.
  mApp.SetCamera(lCamera);
  QvXMLDocument lDocument(QvString(mApp.m_strConfigFile.c_str()));
  if (!mApp.m_strConfigFile.empty() && lDocument.LoadDocument() == QV_RESULT_OK) {
    // The settings saved for the camera are loaded before UpdateToCamera sends them to the device.
    // A file that holds none for this camera answers QV_RESULT_NOT_FOUND, which is normal; other
    // failures are reported, but the connection goes on.
    const QvResult lResult = lCamera->LoadFromXML(lDocument);
    if (lResult != QV_RESULT_OK && lResult != QV_RESULT_NOT_FOUND)
      AppMessage("Could not read camera information because " + DeviceDlgErrorMessage(*lCamera));
  }
  if (lCamera->UpdateToCamera(false) != QV_RESULT_OK) {
    AppMessage("Could not update camera because " + DeviceDlgErrorMessage(*lCamera));
    return false;
  }
  // A multicast slave skips these steps and so leaves the device's configuration as it is. For the
  // others, the settings made here are kept by SaveConfig.
  if (!IsMulticastSlave()) {
    mApp.m_pGrabber->SetLineScan(false, QvChannel(0, QvString("")));
    lDevice.SetParameter(device_parameter::DATA_GENERATOR, uint32_t(0));
    mApp.m_pGrabber->SaveConfig();
    if (mApp.m_pConfiguratorPage != nullptr) mApp.m_pConfiguratorPage->UpdateCameraDescription();
  }
  // The acquisition page builds its channel list and buffers for the new camera when next shown.
  if (QvAcquisitionPage* lAcquisition = mApp.GetAcquisitionPage()) lAcquisition->mInitialised = false;
  // The list is built anew because the device now connected may have another number of channels
  // than the one whose flags were recorded; the comparisons with the vector sizes cover a longer
  // new list.
  const std::vector<QvChannel> lChannelList = Channels(mApp);
  for (size_t i = 0; i < lChannelList.size(); ++i) {
    QvImageBuffer& lBuffer = mApp.GetImageBuffer(lChannelList[i]);
    // Display starts before grabbing on each channel, with the colour filter set ahead of both.
    // Channels that were idle before stay idle.
    if (i < lDisplaying.size() && lDisplaying[i]) {
      if (QvRGBFilter* lFilter = mApp.GetRGBFilter()) mApp.m_Display.SetRGBFilter(uint16_t(i), *lFilter);
      mApp.m_Display.StartDisplaying(lBuffer, uint16_t(i), mApp.GetDisplayFlags());
    }
    if (i < lGrabbing.size() && lGrabbing[i]) mApp.m_pGrabber->StartGrabbing(lChannelList[i], lBuffer, 0);
  }
  SetCaption();
  EnableControls(true);
  // Page, entry and device now agree, so leaving the page does not connect once more.
  SetModified(false);
  if (mApp.m_bAcquisitionAfterConnect && mPost) mPost([this] { mApp.m_MainSheet.SetActivePage(1); });
  return true;
}

// False while multicast is off, whatever the master setting says.
bool QvDeviceDlgLogic::IsMulticastSlave() const { return m_bMulticastEnabled && !m_bMulticastMaster; }

// Decides whether the user may leave the page. With no entry the answer is no. A modified page is
// connected first, and a failed connection keeps the user here; an unmodified one only has its
// fields checked.
bool QvDeviceDlgLogic::OnKillActive() {
  int64_t lCount = 0;
  mApp.m_Config.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  if (lCount == 0) return false;
  if (m_bModified && !Connect()) return false;
  return UpdateData(true);
}

// Makes the connection again with the entry as it is stored, without reading the page's edits
// first. The camera object is kept, unlike in Connect: it is unlinked from the grabber while the
// link is down, gets its settings sent once the device answers, and is linked again.
void QvDeviceDlgLogic::Reconnect() {
  if (mControls == nullptr) return;
  WaitCursor lWait(*this);
  std::vector<bool> lGrabbing, lDisplaying;
  StopChannels(&lGrabbing, &lDisplaying);
  DisconnectAndPause();
  QvGrabber& lGrabber = *mApp.m_pGrabber;
  if (mApp.m_pCamera != nullptr) lGrabber.UnlinkFrom(*mApp.m_pCamera);
  SetStatus(kStatusNotConnected);
  QvDevice& lDevice = lGrabber.GetDevice();
  lDevice.SetParameter(device_parameter::COMMAND_RETRY_COUNT, m_nCommandRetries);
  if (lGrabber.Connect(mApp.m_Config, GetConnectFlags(mApp.m_Config)) != QV_RESULT_OK) {
    AppMessage("Could not connect to device because " + DeviceDlgErrorMessage(lGrabber));
    return;
  }
  SetStatus(kStatusConnected);
  if (mApp.m_pCamera != nullptr) {
    if (mApp.m_pCamera->UpdateToCamera(false) != QV_RESULT_OK) {
      AppMessage("Could not update camera because " + DeviceDlgErrorMessage(*mApp.m_pCamera));
      return;
    }
    lGrabber.LinkTo(*mApp.m_pCamera);
  }
  uint8_t lVendor = 0;
  if (lDevice.GetId(&m_nDeviceID, &m_nModuleID, &m_nSubModuleID, &lVendor) == QV_RESULT_OK) {
    m_strDeviceInfo = DeviceInformationText(m_nDeviceID, m_nModuleID, m_nSubModuleID);
    mControls->SetText(IDC_DEVICE_INFO, m_strDeviceInfo);
  }
  const std::vector<QvChannel> lChannelList = Channels(mApp);
  // Same precaution as in Connect: the channel count is asked for again after connecting, so both
  // lengths bound the loop.
  for (size_t i = 0; i < lChannelList.size() && i < lGrabbing.size(); ++i)
    if (lGrabbing[i]) lGrabber.StartGrabbing(lChannelList[i], mApp.GetImageBuffer(lChannelList[i]), 0);
  for (size_t i = 0; i < lChannelList.size() && i < lDisplaying.size(); ++i)
    if (lDisplaying[i])
      mApp.m_Display.StartDisplaying(mApp.GetImageBuffer(lChannelList[i]), uint16_t(i),
                                     mApp.GetDisplayFlags());
}

// Compares the whole name without regard to case: "kvr-ht26--g" finds "KVR-HT26--G", while a name
// with one character more or less finds nothing. The result points into a constant table, so it
// stays valid and must not be deleted; it is null for an unknown name.
const QvCameraModelImage* FindCameraModelImage(std::string_view aName) {
  for (const QvCameraModelImage& lModel : kCameraModels) {
    const std::string_view lName = lModel.mName;
    if (lName.size() == aName.size() &&
        std::equal(lName.begin(), lName.end(), aName.begin(), [](char a, char b) {
          // The casts are required: toupper is undefined for negative values, which a plain char
          // can have.
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      return &lModel;
  }
  return nullptr;
}

// Cuts the model name out of whatever surrounds it. In "gmn KVR-HT26--G ok" the prefix is found at
// 4, and the 11 characters from there are "KVR-HT26--G". An answer that ends early gives a shorter
// text, and one without the prefix gives an empty one. The test for npos is needed because substr
// throws on a position past the end.
std::string CameraNameFromAnswer(std::string_view aAnswer) {
  const size_t lAt = aAnswer.find(kModelPrefix);
  if (lAt == std::string_view::npos) return "";
  return std::string(aAnswer.substr(lAt, kModelNameLength));
}

// Moves the focus to the Apply button and, if the application is set to connect after a camera was
// chosen, applies the page. Callers must have called SetModified(true) before, since OnKillActive
// connects only for a modified page.
void QvDeviceDlgLogic::PostApply() {
  if (QAbstractButton* lApply = mApp.m_MainSheet.GetButton(qvp::ui::ID_APPLY_NOW)) lApply->setFocus();
  if (!mApp.m_bConnectAfterCameraSelection || !mPost) return;
  // Apply of the sheet connects through the page's kill-active; without the sheet's window the page
  // does the same itself.
  mPost([this] {
    if (mApp.m_MainSheet.GetWindow() != nullptr)
      mApp.m_MainSheet.PressButton(qvp::ui::ID_APPLY_NOW);
    else if (mControls != nullptr)
      OnKillActive();
  });
}

// Lets the user pick a device found on the network and fills the page from it. An entry is added
// first if there is none. The result stays on the page, marked as modified; the entry itself is
// written when Connect runs.
void QvDeviceDlgLogic::OnDetect() {
  if (mControls == nullptr) return;
  qvp::ui::Controls& c = *mControls;
  QvDeviceFinder::DeviceEntry lEntry;
  bool lChosen = false;
  if (mSelectDevice) {
    lChosen = mSelectDevice(lEntry);
  } else {
    QvDeviceFinder lFinder;
    lChosen = lFinder.SelectDevice(lEntry, mBoxParent, "") == QV_RESULT_OK;
  }
  if (!lChosen) return;
  int64_t lCount = 0;
  mApp.m_Config.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  // OnAdd can fail or be declined, so the count is read again before going on.
  if (lCount == 0) {
    OnAdd();
    mApp.m_Config.GetParameter(ENTRY_DEVICE_COUNT, lCount);
    if (lCount == 0) return;
  }
  if (!lEntry.mName.empty()) m_strDeviceName = lEntry.mName.c_str();
  SetMACAddressText(lEntry.mMACAddress.c_str());
  for (int i = 0; i < 3; ++i)
    if (kAccessModes[i] == lEntry.mMode) m_nCommunicationMode = i;
  const std::string lAddress = lEntry.mIPAddress.c_str();
  m_strIPName.clear();
  // The address comes with brackets around it, and the first and last characters are cut off:
  // "[a.b.c.d]" of 9 characters gives the 7 between them. A text too short to hold both gives an
  // empty address.
  m_strIPAddress = lAddress.size() >= 2 ? lAddress.substr(1, lAddress.size() - 2) : std::string();
  // Multicast came with version 1.4.
  const bool lMulticast =
      (lEntry.mVersionMajor > 1 || lEntry.mVersionMinor > 3) && !lEntry.mMulticastAddress.empty();
  m_bMulticastEnabled = lMulticast;
  // The page takes the slave's part: a multicast address reported by the device means that its
  // data is already being sent to a group.
  m_bMulticastMaster = false;
  m_bDoNotJoin = false;
  m_strMulticastAddress = lMulticast ? lEntry.mMulticastAddress.c_str() : "";
  m_nDeviceID = lEntry.mDeviceID;
  m_nModuleID = lEntry.mModuleID;
  m_nSubModuleID = lEntry.mSubModuleID;
  m_strDeviceInfo = DeviceInformationText(m_nDeviceID, m_nModuleID, m_nSubModuleID);
  QvCameraRegistry lRegistry;
  const uint32_t lID = QvCameraRegistry::GetCameraID(m_nModuleID, m_nSubModuleID);
  QvString lName;
  // As in Connect, only a single registered camera is taken over. Otherwise the name on the page
  // stays until IdentifyCamera or the user gives another.
  if (lRegistry.CountCameras(lID) == 1 && lRegistry.FindCamera(lID) == QV_RESULT_OK &&
      lRegistry.GetName(lName) == QV_RESULT_OK)
    m_strCameraName = lName.c_str();
  m_nAnswerTimeout = mApp.m_nDefaultAnswerTimeout;
  m_nFirstPacketTimeout = mApp.m_nDefaultFirstPacketTimeout;
  m_nPacketTimeout = mApp.m_nDefaultPacketTimeout;
  m_nRequestTimeout = mApp.m_nDefaultRequestTimeout;
  m_nCommandRetries = mApp.m_nDefaultCommandRetryCount;
  m_nPacketSize = mApp.m_nDefaultPacketSize;
  // These two modes are held to the configuration's UDP default size; the application's default is
  // used as it is in the other mode.
  if (lEntry.mMode == QvDeviceFinder::MODE_UDP || lEntry.mMode == QvDeviceFinder::MODE_FILTER)
    m_nPacketSize = std::min(m_nPacketSize, uint32_t(QvConfig::DEFAULT_PACKET_SIZE_UDP));
  // The controls are written first because EnableControls reads the address edits to decide what
  // to switch on. The adapter is chosen last, since EnableControls fills that list again.
  UpdateData(false);
  SetModified(true);
  EnableControls(true);
  const std::string lAdapter = lEntry.mAdapterID.GetIdentifier().c_str();
  int lAdapterIndex = -1;
  for (int i = 0; i < c.GetItemCount(IDC_ADAPTER); ++i)
    if (c.GetItemText(IDC_ADAPTER, i) == lAdapter) lAdapterIndex = i;
  c.SetCurSel(IDC_ADAPTER, lAdapterIndex);
  c.SetFocus(IDC_SELECT_CAMERA);
  if (mApp.m_bSelectCameraAfterDetect && mPost) mPost([this] { OnCommand(IDC_SELECT_CAMERA); });
  IdentifyCamera(lEntry);
  // Comes after IdentifyCamera, which may have put the camera name into the edit that this looks
  // up.
  ComputeTimeoutsForCamera();
}

// Asks the camera for its model over the serial port, on a temporary connection with its own
// configuration and grabber. Each failure returns without a message and without changing the page,
// because the user can still select the camera by hand.
void QvDeviceDlgLogic::IdentifyCamera(const QvDeviceFinder::DeviceEntry& aEntry) {
  if (mControls == nullptr) return;
  // An entry of its own: the configuration's entries, shown or not, stay as they are.
  QvConfig lConfig;
  if (lConfig.AddDevice() != QV_RESULT_OK || lConfig.GoLast() != QV_RESULT_OK) return;
  lConfig.SetParameter(ENTRY_ACCESS_MODE, aEntry.mMode);
  lConfig.SetParameter(ENTRY_IP_ADDRESS, aEntry.mIPAddress);
  lConfig.SetParameter(ENTRY_MAC_ADDRESS, aEntry.mMACAddress);
  lConfig.SetParameter(ENTRY_ADAPTER_ID, aEntry.mAdapterID.GetIdentifier());
  lConfig.SetParameter(ENTRY_DEVICE_NAME, aEntry.mName);
  lConfig.SetParameter(ENTRY_DATA_SENDING_MODE_ADDRESS, aEntry.mMulticastAddress);
  std::string lAnswer;
  {
    // The inner block ends the life of this grabber before PostApply, so that the device is free
    // again when the page connects to it.
    QvGrabber lGrabber(true, 0);
    if (lGrabber.Connect(lConfig, 0) != QV_RESULT_OK) return;
    QvDevice& lDevice = lGrabber.GetDevice();
    if (lDevice.ConfigPort(kCameraPort, QvString("8N1-9600")) == QV_RESULT_OK &&
        lDevice.ResetAnswerQueue(kCameraPort) == QV_RESULT_OK &&
        lDevice.SendCommand(kCameraPort, kModelQuestion, sizeof(kModelQuestion), 0) == QV_RESULT_OK) {
      if (mIdentifying) mIdentifying(lDevice);
      qvp::PauseOnClock(kAnswerPauseMs, mPauseStarted);
      // Only what has come by now: a late answer is not waited for. A read with no time-out still
      // waits a while for its byte, so a queue that holds none ends the answer first.
      const bool lQueued = lDevice.IsPortUsingInterrupts(kCameraPort);
      while (lAnswer.size() < kMaxAnswer) {
        if (lQueued && lDevice.GetAnswerQueueSize(kCameraPort) == 0) break;
        uint8_t lByte = 0;
        uint32_t lSize = 1;
        if (lDevice.ReceiveAnswer(kCameraPort, &lByte, lSize, 0, 0) != QV_RESULT_OK || lSize == 0) break;
        // Zero bytes are left out: the answer is searched as text, and they do not count towards
        // kMaxAnswer.
        if (lByte != 0) lAnswer.push_back(char(lByte));
      }
    }
    lGrabber.Disconnect();
  }
  const std::string lName = CameraNameFromAnswer(lAnswer);
  if (lName.empty()) return;
  m_strCameraName = lName;
  mControls->SetText(IDC_CAMERA, m_strCameraName);
  EnableControls(true);
  SetModified(true);
  PostApply();
}

// Lets the user choose a camera, starting from the name in the edit, through the callback if one
// is set and otherwise through the registry's dialog. A cancelled choice changes nothing. A chosen
// one marks the page as modified before PostApply, which relies on that.
void QvDeviceDlgLogic::OnSelectCamera() {
  if (mControls == nullptr) return;
  const uint32_t lID = m_nModuleID == 4 ? 0 : QvCameraRegistry::GetCameraID(m_nModuleID, m_nSubModuleID);
  std::string lName = mControls->GetText(IDC_CAMERA);
  bool lChosen = false;
  if (mSelectCamera) {
    lChosen = mSelectCamera(lID, lName);
  } else {
    QvCameraRegistry lRegistry;
    if (!lName.empty()) lRegistry.FindCamera(QvString(lName.c_str()));
    QvString lChoice;
    lChosen =
        lRegistry.SelectCamera(mBoxParent, lID) == QV_RESULT_OK && lRegistry.GetName(lChoice) == QV_RESULT_OK;
    lName = lChoice.c_str();
  }
  if (!lChosen) return;
  m_strCameraName = lName;
  mControls->SetText(IDC_CAMERA, m_strCameraName);
  EnableControls(true);
  SetModified(true);
  PostApply();
  ComputeTimeoutsForCamera();
}

// Fills in the three timeouts for a known camera model at the packet size now in the edit. It
// writes the edits and not the members; the next UpdateData(true) takes them over. It returns
// false and changes nothing for a model that is not in kCameraModels or a packet size below the
// minimum.
bool QvDeviceDlgLogic::ComputeTimeoutsForCamera() {
  if (mControls == nullptr) return false;
  qvp::ui::Controls& c = *mControls;
  const QvCameraModelImage* lModel = FindCameraModelImage(c.GetText(IDC_CAMERA));
  if (lModel == nullptr) return false;
  // The packet count divides by the packet size: an edit that gives none changes nothing.
  const std::string lPacketText = c.GetText(IDC_PACKET_SIZE);
  const uint32_t lPacketSize = LeadingNumber(lPacketText);
  if (lPacketText.empty() || lPacketSize < kMinPacketSize) return false;
  QvTimeoutDialogLogic lCalculator;
  lCalculator.m_nImageSize = lModel->mImageSize;
  lCalculator.m_nWidth = lModel->mWidth;
  lCalculator.m_nHeight = lModel->mHeight;
  lCalculator.m_nPacketSize = lPacketSize;
  lCalculator.m_nLinkType = 0;
  lCalculator.m_nMaxRequestTime = LeadingNumber(c.GetText(IDC_REQUEST));
  lCalculator.Compute();
  c.SetText(IDC_FIRST_PACKET, std::to_string(lCalculator.m_nFirstPacketTimeout));
  c.SetText(IDC_PACKET, std::to_string(lCalculator.m_nPacketTimeout));
  c.SetText(IDC_REQUEST, std::to_string(lCalculator.m_nRequestTimeout));
  return true;
}

// Tries the connection with the values on the page without touching the stored entry: they go into
// a temporary configuration. The application's own grabber is used, so a live connection is closed
// first and the camera is unlinked for the time of the test.
void QvDeviceDlgLogic::OnTest() {
  if (mControls == nullptr) return;
  if (!UpdateData(true)) return;
  DisconnectAndPause();
  QvConfig lConfig;
  if (lConfig.AddDevice() != QV_RESULT_OK || lConfig.GoLast() != QV_RESULT_OK) return;
  StoreEntry(lConfig, false);
  QvGrabber& lGrabber = *mApp.m_pGrabber;
  if (mApp.m_pCamera != nullptr) lGrabber.UnlinkFrom(*mApp.m_pCamera);
  SetStatus(kStatusNotConnected);
  lGrabber.GetDevice().SetParameter(device_parameter::COMMAND_RETRY_COUNT, m_nCommandRetries);
  if (lGrabber.Connect(lConfig, GetConnectFlags(lConfig)) != QV_RESULT_OK) {
    AppMessage("Could not connect to device because " + DeviceDlgErrorMessage(lGrabber));
    return;
  }
  Message("Connected to the device...");
  SetStatus(kStatusConnected);
  lGrabber.Disconnect();
  if (mApp.m_pCamera != nullptr) lGrabber.LinkTo(*mApp.m_pCamera);
  // Leaving the page connects for real.
  SetModified(true);
}

// Switches the link between the camera's port and a system serial port on or off; the device's own
// state decides which. The button text is changed only after the call succeeded, so it goes on
// naming the action that is possible next.
void QvDeviceDlgLogic::OnSerialPortLink() {
  if (mControls == nullptr) return;
  QvDevice& lDevice = mApp.m_pGrabber->GetDevice();
  if (lDevice.IsSystemSerialPortEnabled()) {
    if (lDevice.DisableSystemSerialPort() != QV_RESULT_OK) {
      AppMessage("Could not stop system serial port because " + DeviceDlgErrorMessage(lDevice));
      return;
    }
    mControls->SetText(IDC_SERIAL_PORT_LINK, kEnableSerialLink);
    return;
  }
  QvSerialConfigDialogLogic lSettings;
  bool lOk = false;
  if (mRunSerialConfig) {
    lOk = mRunSerialConfig(lSettings);
  } else {
    QvSerialConfigDialog lDialog(mBoxParent);
    lOk = lDialog.DoModal() == qvp::ui::IDOK;
    lSettings = lDialog.GetLogic();
  }
  if (!lOk) return;
  if (lDevice.EnableSystemSerialPort(kCameraPort, lSettings.GetPortNumber(),
                                     lSettings.GetConfigText().c_str()) != QV_RESULT_OK) {
    AppMessage("Could not start system serial port because " + DeviceDlgErrorMessage(lDevice));
    return;
  }
  mControls->SetText(IDC_SERIAL_PORT_LINK, kDisableSerialLink);
}

// Edits a copy of the multicast settings, so that Cancel leaves the page's values alone. The
// stored address is parsed only while multicast is on; when it is off, the dialog starts from its
// own default address.
void QvDeviceDlgLogic::OnMulticasting() {
  if (mControls == nullptr) return;
  QvMulticastingDialogLogic lSettings;
  lSettings.m_bEnabled = m_bMulticastEnabled;
  lSettings.m_bMaster = m_bMulticastMaster;
  lSettings.m_bDoNotJoin = m_bDoNotJoin;
  if (m_bMulticastEnabled) {
    unsigned a[4] = {};
    if (std::sscanf(m_strMulticastAddress.c_str(), "[%u.%u.%u.%u]", &a[0], &a[1], &a[2], &a[3]) != 4) {
      Message("Invalid multicasting address in QvConfig");
      return;
    }
    for (size_t i = 0; i < 4; ++i) lSettings.m_Address[i] = uint8_t(a[i] % 256);
  }
  bool lOk = false;
  if (mRunMulticasting) {
    lOk = mRunMulticasting(lSettings);
  } else {
    QvMulticastingDialog lDialog(mBoxParent);
    lDialog.GetLogic() = lSettings;
    lOk = lDialog.DoModal() == qvp::ui::IDOK;
    lSettings = lDialog.GetLogic();
  }
  if (!lOk) return;
  m_bMulticastEnabled = lSettings.m_bEnabled;
  m_bMulticastMaster = lSettings.m_bMaster;
  m_bDoNotJoin = lSettings.m_bDoNotJoin;
  char lText[32];
  // Written in the bracketed form that the scan above expects when the dialog is opened again.
  std::snprintf(lText, sizeof(lText), "[%u.%u.%u.%u]", unsigned(lSettings.m_Address[0]),
                unsigned(lSettings.m_Address[1]), unsigned(lSettings.m_Address[2]),
                unsigned(lSettings.m_Address[3]));
  m_strMulticastAddress = lText;
  SetModified(true);
}

// Opens the calculator with the page's packet size, mode and request timeout, and puts its three
// results into the edits if the user accepts. The members follow with the next UpdateData(true).
void QvDeviceDlgLogic::OnCalculateTimeouts() {
  if (mControls == nullptr) return;
  bool lOk = false;
  uint32_t lFirst = 0, lPacket = 0, lRequest = 0;
  // Shared by both ways of running the calculator, so that the callback and the dialog start from
  // the same values. The image size starts at 0, since no camera model is looked up here.
  auto Prepare = [&](QvTimeoutDialogLogic& aCalculator) {
    aCalculator.m_nImageSize = 0;
    aCalculator.m_nPacketSize = m_nPacketSize;
    aCalculator.m_nLinkType = m_nCommunicationMode;
    aCalculator.m_nMaxRequestTime = m_nRequestTimeout;
  };
  // Copies the results out, because the calculator lives only inside its branch. It runs after
  // Cancel as well, where the return below leaves the copies unused.
  auto Take = [&](const QvTimeoutDialogLogic& aCalculator) {
    lFirst = aCalculator.m_nFirstPacketTimeout;
    lPacket = aCalculator.m_nPacketTimeout;
    lRequest = aCalculator.m_nRequestTimeout;
  };
  if (mRunTimeouts) {
    QvTimeoutDialogLogic lCalculator;
    Prepare(lCalculator);
    lOk = mRunTimeouts(lCalculator);
    Take(lCalculator);
  } else {
    QvTimeoutDialog lDialog(mBoxParent);
    Prepare(lDialog.GetLogic());
    lOk = lDialog.DoModal() == qvp::ui::IDOK;
    Take(lDialog.GetLogic());
  }
  if (!lOk) return;
  mControls->SetText(IDC_FIRST_PACKET, std::to_string(lFirst));
  mControls->SetText(IDC_PACKET, std::to_string(lPacket));
  mControls->SetText(IDC_REQUEST, std::to_string(lRequest));
  // The edits changed as if typed.
  SetModified(true);
}
