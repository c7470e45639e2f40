// The device page's logic headless, on a store of its controls: checks, spin and mode rules, the
// address forms, the MAC helpers, enabling, connect flags and the configuration commands.
#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "device_page_fixture.h"
#include "qv_ui_test.h"

namespace {

using namespace device_page;
using devicetest::DevicePageTest;
using qvp::ui::ScriptedMessageBoxes;

// Each case lays its texts over the same valid page, reads the page with UpdateData(true), and
// compares the return value, the one message shown and the control left with the focus. Where a
// case breaks several rules at once, the expected message tells which check runs first.
TEST_F(DevicePageTest, ChecksRunInOrderAndTheFirstFailureKeepsThePage) {
  AddEntries({"Cam"});
  Init();
  struct Case {
    const char* mWhat;
    std::vector<std::pair<int, const char*>> mTexts;
    std::string mMessage;  // empty: the checks pass
    int mFocus;
  };
  // The packet size has two checks: 33 lies in the range but is no multiple of 32, while 16256 is
  // 508 * 32 and fails on the range alone, the limit being 507 * 32 = 16224. Ranges come first,
  // then the multiple of 32, then the name, then the MAC, so "x" in the request edit is reported
  // ahead of both a packet size of 33 and an empty name. A MAC may be wholly empty, as in the
  // defaults, but not partly: with three parts filled the focus goes to the fourth, the first
  // empty one. One digit and either letter case will do for a part.
  const Case kCases[] = {
      {.mWhat = "defaults", .mTexts = {}, .mMessage = "", .mFocus = 0},
      {.mWhat = "33",
       .mTexts = {{IDC_PACKET_SIZE, "33"}},
       .mMessage = "Packet size must be a multiple of 32",
       .mFocus = IDC_PACKET_SIZE},
      {.mWhat = "16256",
       .mTexts = {{IDC_PACKET_SIZE, "16256"}},
       .mMessage = "Enter a whole number between 32 and 16224.",
       .mFocus = IDC_PACKET_SIZE},
      {.mWhat = "8192", .mTexts = {{IDC_PACKET_SIZE, "8192"}}, .mMessage = "", .mFocus = 0},
      {.mWhat = "packet time-out one above its limit",
       .mTexts = {{IDC_PACKET, "60000001"}},
       .mMessage = "Enter a whole number between 0 and 60000000.",
       .mFocus = IDC_PACKET},
      {.mWhat = "first packet at its limit",
       .mTexts = {{IDC_FIRST_PACKET, "600000000"}},
       .mMessage = "",
       .mFocus = 0},
      {.mWhat = "answer 0",
       .mTexts = {{IDC_ANSWER, "0"}},
       .mMessage = "Enter a whole number between 1 and 32767.",
       .mFocus = IDC_ANSWER},
      {.mWhat = "retries 256",
       .mTexts = {{IDC_RETRIES, "256"}},
       .mMessage = "Enter a whole number between 1 and 255.",
       .mFocus = IDC_RETRIES},
      {.mWhat = "request 0",
       .mTexts = {{IDC_REQUEST, "0"}},
       .mMessage = "Enter a whole number between 1 and 600000000.",
       .mFocus = IDC_REQUEST},
      {.mWhat = "ranges before the packet size, the packet size before the name",
       .mTexts = {{IDC_DEVICE_NAME, ""}, {IDC_PACKET_SIZE, "33"}, {IDC_REQUEST, "x"}},
       .mMessage = "Enter a whole number between 1 and 600000000.",
       .mFocus = IDC_REQUEST},
      {.mWhat = "name before MAC",
       .mTexts = {{IDC_DEVICE_NAME, ""}, {IDC_MAC_0, "zz"}},
       .mMessage = "Invalid Device Name",
       .mFocus = IDC_DEVICE_NAME},
      {.mWhat = "MAC with empty parts",
       .mTexts = {{IDC_MAC_0, "00"}, {IDC_MAC_1, "1A"}, {IDC_MAC_2, "2b"}},
       .mMessage = "Invalid Device MAC address",
       .mFocus = IDC_MAC_3},
      {.mWhat = "six MAC parts",
       .mTexts = {{IDC_MAC_0, "00"},
                  {IDC_MAC_1, "1A"},
                  {IDC_MAC_2, "2b"},
                  {IDC_MAC_3, "3"},
                  {IDC_MAC_4, "ff"},
                  {IDC_MAC_5, "FF"}},
       .mMessage = "",
       .mFocus = 0},
  };
  for (const Case& lCase : kCases) {
    // A check that passes stores the texts in the members, so the 8192 case would otherwise carry
    // its packet size into the cases after it. UpdateData(false) then writes the members back over
    // the texts the last case left in the controls.
    mLogic->m_strDeviceName = "Cam";
    mLogic->m_nPacketSize = 1440;
    mLogic->m_strMAC = {};
    mLogic->UpdateData(false);
    // A failing case leaves the focus on its edit; clearing it keeps that from passing for the
    // result of the next case.
    mControls.SetFocus(0);
    for (const auto& [lId, lText] : lCase.mTexts) mControls.SetText(lId, lText);
    // Made anew in each round, so mShown holds the messages of this case only. No answers are
    // scripted, as these messages only inform.
    ScriptedMessageBoxes lBoxes;
    EXPECT_EQ(lCase.mMessage.empty(), mLogic->UpdateData(true)) << lCase.mWhat;
    // A passing case must also be silent. It ends here, so its mFocus of 0 is never compared.
    if (lCase.mMessage.empty()) {
      EXPECT_TRUE(lBoxes.mShown.empty()) << lCase.mWhat;
      continue;
    }
    // ASSERT and not EXPECT: it leaves the test when no message came, before mShown[0] is read
    // from an empty list.
    ASSERT_EQ(1u, lBoxes.mShown.size()) << lCase.mWhat;
    EXPECT_EQ(lCase.mMessage, lBoxes.mShown[0].mText) << lCase.mWhat;
    EXPECT_EQ(lCase.mFocus, mControls.GetFocus()) << lCase.mWhat;
  }
  // The loop compares only the outcome of the checks; this shows that a passing read also turns
  // the text into the number held by the member.
  mControls.SetText(IDC_PACKET_SIZE, "8192");
  EXPECT_TRUE(mLogic->UpdateData(true));
  EXPECT_EQ(8192u, mLogic->m_nPacketSize);
}

// Each case puts a text in an edit, sends one command and reads the edit back. Spins move the
// packet size by 32 and the retries by 1 and stop at the limits, while the mode change only brings
// a value back into the range.
TEST_F(DevicePageTest, SpinsAndTheModeChangeKeepThePacketSizeInItsRange) {
  AddEntries({"Cam"});
  Init();
  struct Case {
    int mEdit;
    const char* mBefore;
    int mCommand;
    const char* mAfter;
  };
  // The results for 1000 are those of rounding down to a multiple of 32 and then stepping: 992 +
  // 32 = 1024 upwards and 992 - 32 = 960 downwards. An empty edit counts as 0, so one step up
  // gives 32, and 5 stepped down is lifted to the minimum of 32. The mode change limits without
  // rounding: 20000 becomes 16224, but 8100 stays although it is no multiple of 32.
  const Case kCases[] = {
      {.mEdit = IDC_PACKET_SIZE, .mBefore = "1000", .mCommand = IDC_PACKET_SIZE_SPIN, .mAfter = "1024"},
      {.mEdit = IDC_PACKET_SIZE, .mBefore = "1000", .mCommand = IDC_PACKET_SIZE_SPIN_DOWN, .mAfter = "960"},
      {.mEdit = IDC_PACKET_SIZE, .mBefore = "32", .mCommand = IDC_PACKET_SIZE_SPIN_DOWN, .mAfter = "32"},
      {.mEdit = IDC_PACKET_SIZE, .mBefore = "5", .mCommand = IDC_PACKET_SIZE_SPIN_DOWN, .mAfter = "32"},
      {.mEdit = IDC_PACKET_SIZE, .mBefore = "16224", .mCommand = IDC_PACKET_SIZE_SPIN, .mAfter = "16224"},
      {.mEdit = IDC_PACKET_SIZE, .mBefore = "", .mCommand = IDC_PACKET_SIZE_SPIN, .mAfter = "32"},
      {.mEdit = IDC_PACKET_SIZE, .mBefore = "20000", .mCommand = IDC_COMMUNICATION_MODE, .mAfter = "16224"},
      {.mEdit = IDC_PACKET_SIZE, .mBefore = "8100", .mCommand = IDC_COMMUNICATION_MODE, .mAfter = "8100"},
      {.mEdit = IDC_RETRIES, .mBefore = "255", .mCommand = IDC_RETRIES_SPIN, .mAfter = "255"},
      {.mEdit = IDC_RETRIES, .mBefore = "1", .mCommand = IDC_RETRIES_SPIN_DOWN, .mAfter = "1"},
      {.mEdit = IDC_RETRIES, .mBefore = "3", .mCommand = IDC_RETRIES_SPIN, .mAfter = "4"},
  };
  for (const Case& lCase : kCases) {
    mControls.SetText(lCase.mEdit, lCase.mBefore);
    mLogic->OnCommand(lCase.mCommand);
    EXPECT_EQ(lCase.mAfter, Text(lCase.mEdit)) << lCase.mBefore << " " << lCase.mCommand;
  }
}

// The first half sends the command of one control at a time and looks at the modified mark, both
// in the logic and as the page was told of it. The second half walks through the address forms in
// one sequence, each step starting from the texts the step before left.
TEST_F(DevicePageTest, FieldChangesMarkThePageAndFollowTheAddressForms) {
  AddEntries({"Cam"});
  Init();
  mLogic->EnableControls(true);
  struct Case {
    int mId;
    bool mModifies;
  };
  // Both IDC_AUTO_RECONNECT and IDC_SET_IP_ON_CONNECT belong to options kept in the application's
  // profile, yet only the first marks the page as changed.
  const Case kCases[] = {
      {.mId = IDC_DEVICE_NAME, .mModifies = true},    {.mId = IDC_PACKET, .mModifies = true},
      {.mId = IDC_ADAPTER, .mModifies = true},        {.mId = IDC_MAC_2, .mModifies = true},
      {.mId = IDC_AUTO_RECONNECT, .mModifies = true}, {.mId = IDC_SET_IP_ON_CONNECT, .mModifies = false},
  };
  for (const Case& lCase : kCases) {
    // Clears the mark in the logic and in the page alike; the last case expects both to be false
    // right after cases that set them.
    mLogic->SetModified(false);
    mLogic->OnCommand(lCase.mId);
    EXPECT_EQ(lCase.mModifies, mLogic->m_bModified) << lCase.mId;
    EXPECT_EQ(lCase.mModifies, mPageModified) << lCase.mId;
  }
  // The command alone takes the check over into the member; no UpdateData(true) is needed for this
  // option.
  mControls.SetCheck(IDC_SET_IP_ON_CONNECT, true);
  mLogic->OnCommand(IDC_SET_IP_ON_CONNECT);
  EXPECT_TRUE(mLogic->m_bSetIPOnConnect);

  // A name disables the address; an address disables the name; set-IP needs a MAC and a full address.
  mControls.SetText(IDC_IP_NAME, "camera.local");
  mLogic->OnCommand(IDC_IP_NAME);
  EXPECT_FALSE(mControls.IsEnabled(IDC_IP_ADDRESS));
  mControls.SetText(IDC_IP_NAME, "");
  mLogic->OnCommand(IDC_IP_NAME);
  EXPECT_TRUE(mControls.IsEnabled(IDC_IP_ADDRESS));
  mControls.SetText(IDC_IP_ADDRESS, "10.0.0.7");
  mLogic->OnCommand(IDC_IP_ADDRESS);
  EXPECT_FALSE(mControls.IsEnabled(IDC_IP_NAME));
  // The address is complete here, but the MAC parts are still empty, so setting the IP is not yet
  // possible.
  EXPECT_FALSE(mControls.IsEnabled(IDC_SET_IP_ON_CONNECT));
  mLogic->SetMACAddressText("00:11:22:33:44:55");
  // All six parts were written at once, and the command of the first is enough, since the enabling
  // looks at the whole MAC and not at the part that changed.
  mLogic->OnCommand(IDC_MAC_0);
  EXPECT_TRUE(mControls.IsEnabled(IDC_SET_IP_ON_CONNECT));
  // Emptying the address undoes both effects: the name is free again, and set-IP goes off although
  // the MAC is still complete.
  mControls.SetText(IDC_IP_ADDRESS, "");
  mLogic->OnCommand(IDC_IP_ADDRESS);
  EXPECT_TRUE(mControls.IsEnabled(IDC_IP_NAME));
  EXPECT_FALSE(mControls.IsEnabled(IDC_SET_IP_ON_CONNECT));
}

TEST_F(DevicePageTest, AnEntrysAddressShowsAsAddressOrAsName) {
  struct Case {
    const char* mEntry;
    const char* mAddress;
    const char* mName;
  };
  const Case kCases[] = {
      {.mEntry = "[192.168.1.20]", .mAddress = "192.168.1.20", .mName = ""},
      {.mEntry = "[10.1.2.3]]]", .mAddress = "10.1.2.3", .mName = ""},
      {.mEntry = "camera.local", .mAddress = "", .mName = "camera.local"},
      {.mEntry = "", .mAddress = "", .mName = ""},
  };
  AddEntries({"A", "B", "C", "D"});
  for (int i = 0; i < 4; ++i) {
    // The current index chooses the entry that the following SetParameter writes to, so it has to
    // be set before the address in each round.
    mApp->m_Config.SetParameter(ENTRY_CURRENT_INDEX, int64_t(i));
    mApp->m_Config.SetParameter(ENTRY_IP_ADDRESS, QvString(kCases[i].mEntry));
  }
  // Back to the first entry before Init; otherwise the page would start from the fourth, the last
  // one written.
  mApp->m_Config.SetParameter(ENTRY_CURRENT_INDEX, int64_t(0));
  Init();
  for (int i = 0; i < 4; ++i) {
    // OnDeviceEntryChange takes no argument and works from the list's selection, so the selection
    // has to be moved first.
    mControls.SetCurSel(IDC_DEVICE_ID, i);
    mLogic->OnDeviceEntryChange();
    EXPECT_EQ(kCases[i].mAddress, Text(IDC_IP_ADDRESS)) << kCases[i].mEntry;
    EXPECT_EQ(kCases[i].mName, Text(IDC_IP_NAME)) << kCases[i].mEntry;
    // An empty address control reads as "0.0.0.0", which leaves the name free.
    mLogic->EnableControls(true);
    // The name must be enabled exactly when the case expects no address to be shown, which holds
    // for the host name and for the empty entry.
    EXPECT_EQ(*kCases[i].mAddress == '\0', mControls.IsEnabled(IDC_IP_NAME)) << kCases[i].mEntry;
  }
}

// The cases run in sequence on the same six edits, and the order matters: the FF case fills the
// parts that the two texts after it must leave untouched.
TEST_F(DevicePageTest, MacHelpersReadAndWriteTheSixParts) {
  Init();
  struct Case {
    const char* mText;
    std::array<const char*, 6> mParts;
    const char* mBack;
  };
  // Reading takes ':' or '-' between the bytes and either letter case; writing back gives capitals
  // with ':'. Six parts of FF count as no address, so they read back as an empty text although the
  // edits show them.
  const Case kCases[] = {
      {.mText = "00:1a:2B:03:44:05",
       .mParts = {"00", "1A", "2B", "03", "44", "05"},
       .mBack = "00:1A:2B:03:44:05"},
      {.mText = "0A-0B-0C-0D-0E-0F",
       .mParts = {"0A", "0B", "0C", "0D", "0E", "0F"},
       .mBack = "0A:0B:0C:0D:0E:0F"},
      {.mText = "FF:FF:FF:FF:FF:FF", .mParts = {"FF", "FF", "FF", "FF", "FF", "FF"}, .mBack = ""},
      // Not six bytes: the parts stay as they were.
      {.mText = "00:11:22", .mParts = {"FF", "FF", "FF", "FF", "FF", "FF"}, .mBack = ""},
      {.mText = "", .mParts = {"FF", "FF", "FF", "FF", "FF", "FF"}, .mBack = ""},
  };
  for (const Case& lCase : kCases) {
    mLogic->SetMACAddressText(lCase.mText);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lCase.mParts[i], Text(kMacEdits[i])) << lCase.mText << " " << i;
    EXPECT_EQ(lCase.mBack, mLogic->GetMACAddressText()) << lCase.mText;
  }
  mControls.SetText(IDC_MAC_5, "");
  EXPECT_EQ("", mLogic->GetMACAddressText()) << "a part missing";
  mControls.SetText(IDC_MAC_5, "g1");
  EXPECT_EQ("", mLogic->GetMACAddressText()) << "not hexadecimal";

  struct SetIPCase {
    const char* mMac;
    const char* mAddress;
    bool mCan;
  };
  // The first row meets every condition, and each other row breaks just one: an address of three
  // numbers, no address, and the all-FF MAC, which GetMACAddressText treats as none.
  const SetIPCase kSetIP[] = {
      {.mMac = "00:11:22:33:44:55", .mAddress = "10.0.0.2", .mCan = true},
      {.mMac = "00:11:22:33:44:55", .mAddress = "10.0.0", .mCan = false},
      {.mMac = "00:11:22:33:44:55", .mAddress = "", .mCan = false},
      {.mMac = "FF:FF:FF:FF:FF:FF", .mAddress = "10.0.0.2", .mCan = false},
  };
  for (const SetIPCase& lCase : kSetIP) {
    mLogic->SetMACAddressText(lCase.mMac);
    mControls.SetText(IDC_IP_ADDRESS, lCase.mAddress);
    EXPECT_EQ(lCase.mCan, mLogic->CanSetIPOnConnect()) << lCase.mMac << " " << lCase.mAddress;
  }
}

// Each case fills the address controls, calls EnableControls and checks one list of controls that
// must be on and one of those that must be off. A control in neither list is left open by that
// case.
TEST_F(DevicePageTest, EnablingFollowsThePageTheAddressFormsAndTheConnection) {
  Init();
  struct Case {
    bool mEnable;
    const char* mName;
    const char* mAddress;
    const char* mMac;
    std::vector<int> mOn;
    std::vector<int> mOff;
  };
  // With the page disabled, detecting and adding stay possible, so an empty page can still gain an
  // entry. A host name switches off more than the address: the MAC parts, auto-reconnect and
  // set-IP go too, even though a full MAC is present. Reconnect stays off in the enabled rows that
  // list it, as no device is connected.
  const Case kCases[] = {
      {.mEnable = false,
       .mName = "",
       .mAddress = "",
       .mMac = "",
       .mOn = {IDC_DETECT, IDC_ADD},
       .mOff = {IDC_DEVICE_NAME, IDC_CAMERA, IDC_DEVICE_ID, IDC_DELETE, IDC_TEST, IDC_IP_ADDRESS, IDC_IP_NAME,
                IDC_MAC_0, IDC_AUTO_RECONNECT, IDC_SET_IP_ON_CONNECT, IDC_RECONNECT, IDC_SERIAL_PORT_LINK,
                IDC_PACKET_SIZE_SPIN}},
      {.mEnable = true,
       .mName = "",
       .mAddress = "",
       .mMac = "",
       .mOn = {IDC_DETECT, IDC_ADD, IDC_DEVICE_NAME, IDC_DEVICE_ID, IDC_DELETE, IDC_MULTICASTING,
               IDC_IP_ADDRESS, IDC_IP_NAME, IDC_MAC_5, IDC_AUTO_RECONNECT},
       .mOff = {IDC_SET_IP_ON_CONNECT, IDC_RECONNECT, IDC_SERIAL_PORT_LINK}},
      {.mEnable = true,
       .mName = "",
       .mAddress = "10.0.0.2",
       .mMac = "00:11:22:33:44:55",
       .mOn = {IDC_IP_ADDRESS, IDC_SET_IP_ON_CONNECT, IDC_MAC_0},
       .mOff = {IDC_IP_NAME, IDC_RECONNECT}},
      {.mEnable = true,
       .mName = "camera.local",
       .mAddress = "",
       .mMac = "00:11:22:33:44:55",
       .mOn = {IDC_IP_NAME, IDC_DEVICE_NAME},
       .mOff = {IDC_IP_ADDRESS, IDC_AUTO_RECONNECT, IDC_MAC_0, IDC_MAC_5, IDC_SET_IP_ON_CONNECT}},
  };
  for (const Case& lCase : kCases) {
    mControls.SetText(IDC_IP_NAME, lCase.mName);
    mControls.SetText(IDC_IP_ADDRESS, lCase.mAddress);
    // The parts are emptied one by one because SetMACAddressText leaves the edits alone when its
    // text is not six bytes; an empty mMac would otherwise keep the MAC of the case before.
    for (int lId : kMacEdits) mControls.SetText(lId, "");
    mLogic->SetMACAddressText(lCase.mMac);
    mLogic->EnableControls(lCase.mEnable);
    for (int lId : lCase.mOn)
      EXPECT_TRUE(mControls.IsEnabled(lId)) << lCase.mEnable << lCase.mName << " " << lId;
    for (int lId : lCase.mOff)
      EXPECT_FALSE(mControls.IsEnabled(lId)) << lCase.mEnable << lCase.mName << " " << lId;
  }
  EXPECT_EQ("Enable Serial Port Link...", Text(IDC_SERIAL_PORT_LINK));
  EXPECT_FALSE(mApp->m_MainSheet.IsCameraInfoEnabled()) << "no camera";
}

// GetConnectFlags joins two sources: the address and MAC of the configuration passed in, and the
// options held in the logic's members. The test sets the members directly, so the controls play no
// part.
TEST_F(DevicePageTest, ConnectFlagsFollowTheEntryAndThePageOptions) {
  struct Case {
    const char* mAddress;
    const char* mMac;
    bool mSetIP;
    bool mMulticast;
    bool mMaster;
    bool mDoNotJoin;
    bool mAutoReconnect;
    uint32_t mFlags;
  };
  // The set-IP flag needs the option, a bracketed address and a MAC written with ':'. The no-data
  // flag needs multicast, master and do-not-join together: the fifth row has all three, and the
  // sixth, without master, gives 0. Auto-reconnect works the other way round, as switching it off
  // is what adds FLAG_NO_DATA_LINK_CHECK_ON_ERROR.
  const Case kCases[] = {
      {.mAddress = "[10.0.0.2]",
       .mMac = "00:11:22:33:44:55",
       .mSetIP = true,
       .mMulticast = false,
       .mMaster = false,
       .mDoNotJoin = false,
       .mAutoReconnect = true,
       .mFlags = QvDevice::FLAG_SET_IP_ON_CONNECT},
      {.mAddress = "[10.0.0.2]",
       .mMac = "00:11:22:33:44:55",
       .mSetIP = false,
       .mMulticast = false,
       .mMaster = false,
       .mDoNotJoin = false,
       .mAutoReconnect = true,
       .mFlags = 0},
      {.mAddress = "camera.local",
       .mMac = "00:11:22:33:44:55",
       .mSetIP = true,
       .mMulticast = false,
       .mMaster = false,
       .mDoNotJoin = false,
       .mAutoReconnect = true,
       .mFlags = 0},
      // The MAC as a connection stores it, with '-'.
      {.mAddress = "[10.0.0.2]",
       .mMac = "00-11-22-33-44-55",
       .mSetIP = true,
       .mMulticast = false,
       .mMaster = false,
       .mDoNotJoin = false,
       .mAutoReconnect = true,
       .mFlags = 0},
      {.mAddress = "",
       .mMac = "",
       .mSetIP = false,
       .mMulticast = true,
       .mMaster = true,
       .mDoNotJoin = true,
       .mAutoReconnect = true,
       .mFlags = QvDevice::FLAG_MULTICAST_NO_DATA},
      {.mAddress = "",
       .mMac = "",
       .mSetIP = false,
       .mMulticast = true,
       .mMaster = false,
       .mDoNotJoin = true,
       .mAutoReconnect = true,
       .mFlags = 0},
      {.mAddress = "",
       .mMac = "",
       .mSetIP = false,
       .mMulticast = true,
       .mMaster = true,
       .mDoNotJoin = false,
       .mAutoReconnect = false,
       .mFlags = QvDevice::FLAG_NO_DATA_LINK_CHECK_ON_ERROR},
  };
  for (const Case& lCase : kCases) {
    // A configuration of its own for each case, with one added entry that the two SetParameter
    // calls then fill; nothing carries over from the case before.
    QvConfig lConfig;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_IP_ADDRESS, QvString(lCase.mAddress));
    lConfig.SetParameter(ENTRY_MAC_ADDRESS, QvString(lCase.mMac));
    mLogic->m_bSetIPOnConnect = lCase.mSetIP;
    mLogic->m_bMulticastEnabled = lCase.mMulticast;
    mLogic->m_bMulticastMaster = lCase.mMaster;
    mLogic->m_bDoNotJoin = lCase.mDoNotJoin;
    mLogic->m_bAutoReconnect = lCase.mAutoReconnect;
    EXPECT_EQ(lCase.mFlags, mLogic->GetConnectFlags(lConfig)) << lCase.mAddress << " " << lCase.mMac;
    // The call also leaves its multicast decision in the application, and it has to clear it as
    // well as set it: the sixth case expects false right after the fifth expected true.
    EXPECT_EQ((lCase.mFlags & QvDevice::FLAG_MULTICAST_NO_DATA) != 0, mApp->m_bMulticastNoData);
    // A slave is a page with multicast on and master off; of these cases only the sixth is one.
    EXPECT_EQ(lCase.mMulticast && !lCase.mMaster, mLogic->IsMulticastSlave());
  }
}

// The blocks build on each other: a first entry without any question, a refusal, a cancelled
// unsaved-changes question, then a second entry after both questions.
TEST_F(DevicePageTest, AddAsksOnlyWhenEntriesExistAndNeverConnects) {
  Init();
  {
    ScriptedMessageBoxes lBoxes;
    mLogic->OnCommand(IDC_ADD);
    EXPECT_TRUE(lBoxes.mShown.empty());
  }
  EXPECT_EQ(1, EntryCount());
  // The name counts from 1 while the list and the current index count from 0, so the first entry
  // is "New Device 1" with the number 0.
  EXPECT_EQ("New Device 1", Text(IDC_DEVICE_NAME));
  EXPECT_EQ(1, mControls.GetItemCount(IDC_DEVICE_ID));
  EXPECT_EQ("0", Text(IDC_DEVICE_ID));
  EXPECT_TRUE(mControls.IsEnabled(IDC_DELETE));
  EXPECT_FALSE(mApp->m_pGrabber->GetDevice().IsConnected());
  // Adding selects the new entry without connecting; the switch must be on once it is done, so
  // that later selections by the user connect again.
  EXPECT_TRUE(mLogic->m_bConnectOnSelection);
  {
    // The constructor takes the answers in the order the questions will come. The creation
    // question being the only one here also shows that the first Add left no unsaved-changes mark
    // behind.
    ScriptedMessageBoxes lBoxes({qvp::ui::IDNO});
    mLogic->OnAdd();
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ("Do you want to create a new camera entry?", lBoxes.mShown[0].mText);
    EXPECT_EQ(QvApp::kAppName, lBoxes.mShown[0].mCaption);
    EXPECT_EQ(1, EntryCount());
  }
  {
    // With unsaved changes their question comes first, and Cancel ends the whole command: a single
    // box appears, the creation question is never reached and the mark stays.
    mApp->m_bConfigModified = true;
    ScriptedMessageBoxes lBoxes({qvp::ui::IDCANCEL});
    mLogic->OnAdd();
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ(kConfigChangedQuestion, lBoxes.mShown[0].mText);
    EXPECT_EQ(qvp::ui::BoxButtons::kOkCancel, lBoxes.mShown[0].mButtons);
    EXPECT_TRUE(mApp->m_bConfigModified);
  }
  {
    // OK passes the unsaved-changes question and Yes the creation question. Afterwards the mark is
    // down, although an entry has just been added.
    ScriptedMessageBoxes lBoxes({qvp::ui::IDOK, qvp::ui::IDYES});
    mLogic->OnAdd();
    EXPECT_EQ(2u, lBoxes.mShown.size());
    EXPECT_FALSE(mApp->m_bConfigModified);
  }
  EXPECT_EQ(2, EntryCount());
  EXPECT_EQ("New Device 2", Text(IDC_DEVICE_NAME));
  EXPECT_EQ("1", Text(IDC_DEVICE_ID));
  EXPECT_EQ(1, CurrentIndex());
}

// Deleting always removes the entry at the end of the list, here shown by removing "Two" while
// "Zero" is on the page, and then goes on until no entry is left.
TEST_F(DevicePageTest, DeleteTakesTheLastEntryWhicheverIsShown) {
  AddEntries({"Zero", "One", "Two"});
  Init();
  EXPECT_EQ("Zero", Text(IDC_DEVICE_NAME));
  {
    ScriptedMessageBoxes lBoxes({qvp::ui::IDYES});
    mLogic->OnCommand(IDC_DELETE);
    ASSERT_EQ(1u, lBoxes.mShown.size());
    // The number in the message counts from 1, so number 3 is the entry with the index 2.
    EXPECT_EQ("Deleting last camera (number 3)", lBoxes.mShown[0].mText);
  }
  EXPECT_EQ(2, EntryCount());
  EXPECT_EQ(2, mControls.GetItemCount(IDC_DEVICE_ID));
  // The page does not stay on "Zero" here: it turns to the new last entry, and the texts, the list
  // and the configuration's index must agree on 1.
  EXPECT_EQ("One", Text(IDC_DEVICE_NAME));
  EXPECT_EQ("1", Text(IDC_DEVICE_ID));
  EXPECT_EQ(1, CurrentIndex());
  EXPECT_TRUE(mLogic->m_bModified);
  EXPECT_EQ(QV_RESULT_OK, mApp->m_Config.FindDeviceByName(QvString("Zero")));
  EXPECT_NE(QV_RESULT_OK, mApp->m_Config.FindDeviceByName(QvString("Two")));
  {
    ScriptedMessageBoxes lBoxes({qvp::ui::IDNO});
    mLogic->OnDelete();
    EXPECT_EQ(2, EntryCount());
  }
  // One Yes for each of the two calls, which take the count from 2 to 0.
  ScriptedMessageBoxes lBoxes({qvp::ui::IDYES, qvp::ui::IDYES});
  mLogic->OnDelete();
  mLogic->OnDelete();
  EXPECT_EQ(0, EntryCount());
  EXPECT_EQ("", Text(IDC_DEVICE_NAME));
  // Without entries the list has no selection, the fields are off, Add stays on, and the logic
  // remembers no last entry. The caption and the camera command must fall back as well, since both
  // depend on an entry being there.
  EXPECT_EQ(-1, mControls.GetCurSel(IDC_DEVICE_ID));
  EXPECT_FALSE(mControls.IsEnabled(IDC_DEVICE_NAME));
  EXPECT_TRUE(mControls.IsEnabled(IDC_ADD));
  EXPECT_EQ(int32_t(kNoEntry), mLogic->m_nLastEntry);
  EXPECT_EQ("ORVEX GigE Application", mApp->m_MainSheet.GetCaption());
  EXPECT_FALSE(mApp->IsEnabled(qv_cmd::ID_CAMERA_RESET));
}

// The entry shown stays the configuration's current one when the last entry, not shown, is deleted:
// the page's edits go on reaching it.
TEST_F(DevicePageTest, DeleteKeepsTheShownEntryCurrent) {
  // With two entries, the one left after the deletion is also the one shown, so both the page and
  // the configuration must stand at index 0.
  AddEntries({"Zero", "One"});
  Init();
  ASSERT_EQ("Zero", Text(IDC_DEVICE_NAME));
  ScriptedMessageBoxes lBoxes({qvp::ui::IDYES});
  mLogic->OnDelete();
  EXPECT_EQ(1, EntryCount());
  EXPECT_EQ("Zero", Text(IDC_DEVICE_NAME));
  EXPECT_EQ(0, CurrentIndex());
  EXPECT_EQ(QvString("Zero"), mApp->m_Config.GetParameterString(ENTRY_DEVICE_NAME));
}

// The same command is given three answers to deal with: Cancel keeps everything, No empties the
// configuration without saving, and on a configuration already empty there is no question at all.
TEST_F(DevicePageTest, NewEmptiesTheConfigurationAfterItsQuestion) {
  // Only the path is set and no file is written, so a file found there later could only come from
  // a save.
  mApp->m_strConfigFile = mFolder.File("before.xml");
  AddEntries({"Zero", "One", "Two"});
  Init();
  // The middle entry shown: every entry goes, those before it too.
  mControls.SetCurSel(IDC_DEVICE_ID, 1);
  mLogic->OnCommand(IDC_DEVICE_ID);
  ASSERT_EQ(1, CurrentIndex());
  {
    ScriptedMessageBoxes lBoxes({qvp::ui::IDCANCEL});
    mLogic->OnFileNew();
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ("All your current settings will be lost!\nSave?", lBoxes.mShown[0].mText);
    EXPECT_EQ(3, EntryCount());
  }
  // The text is put into the member and written to the control, so that the check after New finds
  // something that could have been lost.
  mLogic->m_strDeviceInfo = "kept";
  mLogic->UpdateData(false);
  {
    ScriptedMessageBoxes lBoxes({qvp::ui::IDNO});
    mLogic->OnFileNew();
  }
  EXPECT_EQ(0, EntryCount());
  EXPECT_EQ("", mApp->m_strConfigFile);
  EXPECT_EQ(0, mControls.GetItemCount(IDC_DEVICE_ID));
  EXPECT_EQ("", Text(IDC_DEVICE_NAME));
  EXPECT_EQ("kept", Text(IDC_DEVICE_INFO)) << "New keeps the device information";
  EXPECT_EQ(kStatusNotConnected, Text(IDC_STATUS));
  EXPECT_FALSE(mControls.IsEnabled(IDC_DEVICE_ID));
  EXPECT_FALSE(std::ifstream(mFolder.File("before.xml")).good()) << "No: nothing saved";
  {
    ScriptedMessageBoxes lBoxes;
    mLogic->OnFileNew();
    EXPECT_TRUE(lBoxes.mShown.empty()) << "nothing to lose";
  }
}

// The Cancel of the unsaved-changes question leaves the configuration's entry and the list alone.
TEST_F(DevicePageTest, CancellingTheUnsavedChangesQuestionKeepsTheEntry) {
  AddEntries({"Zero", "One"});
  Init();
  mApp->m_bConfigModified = true;
  // The list already stands on the new entry when the command arrives, as after a user's choice.
  // Cancel therefore has to move the selection back to 0, besides leaving the configuration where
  // it is.
  mControls.SetCurSel(IDC_DEVICE_ID, 1);
  {
    ScriptedMessageBoxes lBoxes({qvp::ui::IDCANCEL});
    mLogic->OnCommand(IDC_DEVICE_ID);
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ(kConfigChangedQuestion, lBoxes.mShown[0].mText);
    EXPECT_EQ(qvp::ui::BoxButtons::kYesNoCancel, lBoxes.mShown[0].mButtons);
  }
  EXPECT_EQ(0, mControls.GetCurSel(IDC_DEVICE_ID));
  EXPECT_EQ(0, CurrentIndex());
  EXPECT_EQ("Zero", Text(IDC_DEVICE_NAME));
  EXPECT_TRUE(mApp->m_bConfigModified);
  mControls.SetCurSel(IDC_DEVICE_ID, 1);
  {
    // Yes lets the same selection go through: the index, the name and the cleared mark all follow.
    ScriptedMessageBoxes lBoxes({qvp::ui::IDYES});
    mLogic->OnCommand(IDC_DEVICE_ID);
  }
  EXPECT_EQ(1, CurrentIndex());
  EXPECT_EQ("One", Text(IDC_DEVICE_NAME));
  EXPECT_FALSE(mApp->m_bConfigModified);
}

// Opening through the dialog and dropping must behave alike. A file that fails gives one message
// and leaves the file name, the entries and the page as they were; a good one replaces all three.
TEST_F(DevicePageTest, OpenAndDropLoadAFileAndTakeItsNameOnlyOnceItLoaded) {
  const std::string lGood = WriteConfigFile("good.xml", {"First", "Default"});
  const std::string lBroken = mFolder.File("broken.xml");
  std::ofstream(lBroken) << "<not xml";
  const std::string lBadList = mFolder.File("badlist.xml");
  // Well-formed XML with a version, unlike broken.xml, so the failure comes from the camera list
  // and brings its own message.
  std::ofstream(lBadList) << "<?xml version=\"1.0\"?>\n<Camera_Interface_Application version=\"2.2\">"
                             "<camera name=\"A\" type=\"T\" mac=\"00:00:00:00:00:01\"/>"
                             "</Camera_Interface_Application>\n";
  AddEntries({"Old"});
  Init();
  mApp->m_strConfigFile = "old.xml";
  struct Case {
    std::string mPath;
    bool mDrop;
    std::string mMessageStart;  // empty: loads
  };
  const Case kCases[] = {
      {.mPath = lBroken, .mDrop = false, .mMessageStart = "?"},
      {.mPath = lBadList, .mDrop = false, .mMessageStart = "Could not read camera information because "},
      {.mPath = lBroken, .mDrop = true, .mMessageStart = "?"},
      {.mPath = lBadList, .mDrop = true, .mMessageStart = "Could not read camera information because "},
  };
  for (const Case& lCase : kCases) {
    ScriptedMessageBoxes lBoxes;
    if (lCase.mDrop) {
      // The good file behind the bad one must not serve as a substitute: one message and the old
      // entry are expected even so.
      mLogic->OnDropFiles({lCase.mPath, lGood});
    } else {
      mDialogs.mPaths = {lCase.mPath};
      mLogic->OnFileOpen();
    }
    ASSERT_EQ(1u, lBoxes.mShown.size()) << lCase.mPath;
    // "?" stands for a message whose wording is not compared. For the others the text must go on
    // after the given start, so that a reason is really named.
    if (lCase.mMessageStart != "?") {
      EXPECT_EQ(0u, lBoxes.mShown[0].mText.find(lCase.mMessageStart)) << lBoxes.mShown[0].mText;
      EXPECT_GT(lBoxes.mShown[0].mText.size(), lCase.mMessageStart.size());
    }
    EXPECT_EQ("old.xml", mApp->m_strConfigFile) << lCase.mPath;
    EXPECT_EQ(1, EntryCount()) << lCase.mPath;
    EXPECT_EQ("Old", Text(IDC_DEVICE_NAME));
  }
  // ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(mDialogs.mShown.empty());
  EXPECT_TRUE(mDialogs.mShown.back().mOpen);
  EXPECT_EQ("XML", mDialogs.mShown.back().mDefaultExtension);

  // A cancelled dialog changes nothing; a good file takes over with "Default" current.
  mDialogs.mPaths = {""};
  mLogic->OnFileOpen();
  EXPECT_EQ("old.xml", mApp->m_strConfigFile);
  mDialogs.mPaths = {lGood};
  mLogic->OnFileOpen();
  EXPECT_EQ(lGood, mApp->m_strConfigFile);
  EXPECT_EQ(2, EntryCount());
  // "Default" is the second entry of the file, hence index 1. The file other.xml, dropped further
  // down, has no entry of that name, and there the page shows the first, "Alpha".
  EXPECT_EQ(1, CurrentIndex());
  EXPECT_EQ("Default", Text(IDC_DEVICE_NAME));
  EXPECT_EQ(2, mControls.GetItemCount(IDC_DEVICE_ID));
  EXPECT_TRUE(mControls.IsEnabled(IDC_DEVICE_NAME));

  // A drop takes the first file; the unsaved-changes question comes first.
  const std::string lOther = WriteConfigFile("other.xml", {"Alpha", "Beta", "Gamma"});
  mApp->m_bConfigModified = true;
  {
    ScriptedMessageBoxes lBoxes({qvp::ui::IDCANCEL});
    mLogic->OnDropFiles({lOther});
    EXPECT_EQ(lGood, mApp->m_strConfigFile);
  }
  ScriptedMessageBoxes lBoxes({qvp::ui::IDYES});
  mLogic->OnDropFiles({lOther, lGood});
  EXPECT_EQ(lOther, mApp->m_strConfigFile);
  EXPECT_EQ(3, EntryCount());
  EXPECT_EQ("Alpha", Text(IDC_DEVICE_NAME));
}

// The values are changed from their defaults, the application is destroyed and SetUp builds
// another one, so the values seen at the end must have come through the stored profile. The logic
// is detached first, while the application still exists.
TEST_F(DevicePageTest, TheTwoOptionsLiveInTheApplicationsProfile) {
  EXPECT_FALSE(mLogic->m_bSetIPOnConnect);
  EXPECT_TRUE(mLogic->m_bAutoReconnect);
  mLogic->m_bSetIPOnConnect = true;
  mLogic->m_bAutoReconnect = false;
  mLogic->Attach(nullptr);
  mApp.reset();
  SetUp();
  EXPECT_TRUE(mLogic->m_bSetIPOnConnect);
  EXPECT_FALSE(mLogic->m_bAutoReconnect);
}

}  // namespace

namespace {

// The list of names is written to a temporary root that the environment variable points to. The
// variable is declared after the folder and so is restored before the folder goes, as C++ destroys
// locals in reverse order.
TEST(DeviceInformationTest, NamesFromTheDeviceListElseTheNumbers) {
  qvtest::TempFolder lRoot;
  qvtest::ScopedEnv lEnvironment{"ORVEXGIGE_ROOT", lRoot.Path().c_str()};
  std::filesystem::create_directories(lRoot.Path() + "/Binaries");
  qvtest::WriteFile(lRoot.File("Binaries/devices.xml"), R"(<?xml version="1.0"?>
<devices>
  <device id="3"><name>Camera head</name></device>
  <module id="4"><name>Link module</name>
    <sub id="1"><name>Extended</name></sub>
    <sub id="2"><ram>64</ram></sub>
  </module>
</devices>
)");
  struct Case {
    uint8_t mDevice, mModule, mSubModule;
    const char* mText;
  };
  // An unknown sub-module is merely left out, but an unknown module turns the whole text into
  // numbers: 3, 5, 0 gives "Device 3, ..." although device 3 has a name.
  const Case kCases[] = {
      {.mDevice = 3, .mModule = 4, .mSubModule = 1, .mText = "Camera head, Link module, Extended"},
      {.mDevice = 3, .mModule = 4, .mSubModule = 9, .mText = "Camera head, Link module"},
      {.mDevice = 3, .mModule = 5, .mSubModule = 0, .mText = "Device 3, Module 5, Sub-Module 0"},
      {.mDevice = 255, .mModule = 255, .mSubModule = 0, .mText = "Device 255, Module 255, Sub-Module 0"},
  };
  // The int casts keep the failure text readable, since a uint8_t would be streamed as a
  // character.
  for (const Case& lCase : kCases)
    EXPECT_EQ(lCase.mText, DeviceInformationText(lCase.mDevice, lCase.mModule, lCase.mSubModule))
        << int(lCase.mModule) << " " << int(lCase.mSubModule);
}

// The page in the sheet, offscreen: typing marks it changed (Apply enabled), a file dropped on it
// loads, and a page without entries cannot be left.
TEST_F(DevicePageTest, ThePageInTheSheetTakesTypingAndDroppedFiles) {
  // Takes the logic off the fixture's store of controls; in the sheet it works with the page's
  // real widgets, reached through lPage->GetControls().
  mLogic->Attach(nullptr);
  // Lives for the whole test, so the count of one checked near the end covers everything from
  // opening the sheet to typing.
  ScriptedMessageBoxes lBoxes;
  const std::string lFile = WriteConfigFile("dropped.xml", {"Dropped", "Second"});
  QvMainSheet& lSheet = mApp->m_MainSheet;
  auto* lPage = static_cast<QvDeviceDlg*>(mApp->m_pDevicePage);
  // Handed over before DoModal, because that call blocks: the steps run while the sheet is open,
  // and the exit command at their end is what lets DoModal return.
  qvtest::WhileModal([&] {
    QWidget* lWidget = lPage->GetWidget();
    ASSERT_NE(nullptr, lWidget);
    EXPECT_FALSE(lSheet.SetActivePage(1)) << "no entry: the page stays";
    EXPECT_TRUE(lWidget->acceptDrops());
    // Qt's drag events keep only a pointer to this data, so it has to outlive both of them.
    // sendEvent delivers at once, which makes a local variable enough.
    QMimeData lData;
    lData.setUrls({QUrl::fromLocalFile(QString::fromStdString(lFile))});
    QDropEvent lDrop(QPointF(5, 5), Qt::CopyAction, &lData, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent lEnter(QPoint(5, 5), Qt::CopyAction, &lData, Qt::LeftButton, Qt::NoModifier);
    // The enter event goes first although it was built second: as in a real drag, the widget
    // accepts the data before it gets the drop.
    QCoreApplication::sendEvent(lWidget, &lEnter);
    EXPECT_TRUE(lEnter.isAccepted());
    QCoreApplication::sendEvent(lWidget, &lDrop);
    qvp::ui::Controls& lControls = lPage->GetControls();
    EXPECT_EQ("Dropped", lControls.GetText(IDC_DEVICE_NAME));
    EXPECT_EQ(2, lControls.GetItemCount(IDC_DEVICE_ID));
    EXPECT_EQ(lFile, mApp->m_strConfigFile);
    EXPECT_TRUE(qobject_cast<QLineEdit*>(qvp::ui::FindControl(lWidget, IDC_CAMERA))->isReadOnly());
    QAbstractButton* lApply = lSheet.GetButton(qvp::ui::ID_APPLY_NOW);
    // Loading a file must not count as an edit. This also makes the check after the key press
    // meaningful, as Apply can then only have been enabled by the typing.
    EXPECT_FALSE(lApply->isEnabled());
    auto* lName = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lWidget, IDC_DEVICE_NAME));
    lName->setFocus();
    // A real key event rather than a text set by code, so the change takes the way through the
    // widget's own signals. It lands at the end of the text, giving "Droppedx".
    QTest::keyClick(lName, Qt::Key_X);
    EXPECT_EQ("Droppedx", lControls.GetText(IDC_DEVICE_NAME));
    EXPECT_TRUE(lPage->GetLogic().m_bModified);
    EXPECT_TRUE(lApply->isEnabled());
    // No override cursor may remain once the load and the failed connection are over.
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
    // The dropped entries name no device: the connection at loading fails with its message.
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ(0u, lBoxes.mShown[0].mText.find("Could not connect to device because "));
    lSheet.OnCommand(qv_cmd::ID_APP_EXIT);
  });
  // Leaving through the exit command ends the sheet with the result of a cancel.
  EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
  mApp->AfterSheet();
}

}  // namespace
