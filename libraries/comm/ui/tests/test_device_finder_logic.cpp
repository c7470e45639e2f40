// The device finder dialog's decisions that need no window: tree and information texts, choosing a
// connection, proposed addresses, octets, the placement rules and the profile.
#include <gtest/gtest.h>

#include <qvp/profile.h>
#include <qvp/ui/resizer.h>

#include "finder/DeviceFinderTexts.h"
#include "QvDeviceFinderDlg.h"
#include "temp_folder.h"

using Entry = QvDeviceFinder::DeviceEntry;
using namespace qvp::ui;

namespace {

// Shared by the entries of MakeEntry, so the expected connection texts can take the adapter's
// identifier from this one value.
const QvAdapterID kAdapter(0x02, 0x51, 0x00, 0x00, 0x01, 0x01);

// Sets only what the tree texts and the choice of a connection depend on. The version, module,
// vendor and sending mode keep the defaults of DeviceEntry until a test fills them in, as
// InformationLine does.
Entry MakeEntry(uint32_t aMode, const char* aIP, const char* aName) {
  Entry lEntry;
  lEntry.mMode = aMode;
  lEntry.mAdapterID = kAdapter;
  lEntry.mIPAddress = aIP;
  lEntry.mMACAddress = "02-51-00-00-01-02";
  lEntry.mName = aName;
  return lEntry;
}

}  // namespace

// A name takes the place of the MAC address in the device's text, and the address part is added
// only when there is an address. The mode alone picks the connection's wording: 0, 1 and 3 each
// have their own.
TEST(DeviceFinderTexts, DeviceAndConnectionTexts) {
  struct Case {
    uint32_t mMode;
    const char* mIP;
    const char* mName;
    const char* mDevice;
    const char* mConnection;
  };
  const std::string lAdapter = kAdapter.GetIdentifier().c_str();
  const Case kCases[] = {
      {0, "[10.0.0.2]", "Left", "Device Left with IP address [10.0.0.2]", "High-Performance Driver [%s]"},
      {1, "", "Left", "Device Left", "Network Adapter [%s]"},
      {3, "[10.0.0.2]", "", "Device (02-51-00-00-01-02) with IP address [10.0.0.2]", "Filter Driver [%s]"},
      {1, "", "", "Device (02-51-00-00-01-02)", "Network Adapter [%s]"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mDevice);
    const Entry lEntry = MakeEntry(lCase.mMode, lCase.mIP, lCase.mName);
    EXPECT_EQ(lCase.mDevice, finder::DeviceText(lEntry));
    std::string lConnection = lCase.mConnection;
    // Each row's mConnection must contain "%s": without it find returns npos and replace throws
    // std::out_of_range.
    lConnection.replace(lConnection.find("%s"), 2, lAdapter);
    EXPECT_EQ(lConnection, finder::ConnectionText(lEntry));
  }
}

// The vendor appears from 16 upwards: 16 and 200 are shown, while 0, 7 and 15 are left out.
// Sending modes 1 to 4 have their own wording, and both 0 and the unknown 9 read as unicast. The
// minor version is padded to two digits, so 3 and 4 give "3.04", but the module's 5 and 3 give a
// plain "5.3".
TEST(DeviceFinderTexts, InformationLine) {
  struct Case {
    uint32_t mSendingMode;
    unsigned char mVendor;
    const char* mText;
  };
  const Case kCases[] = {
      {1, 16, "Version 3.04, Device 1, Module 5.3, Vendor 16, Multicasting [224.64.1.2]"},
      {1, 15, "Version 3.04, Device 1, Module 5.3, Multicasting [224.64.1.2]"},
      {2, 200, "Version 3.04, Device 1, Module 5.3, Vendor 200, Multi-Unicast mode"},
      {2, 0, "Version 3.04, Device 1, Module 5.3, Multi-Unicast mode"},
      {3, 16, "Version 3.04, Device 1, Module 5.3, Vendor 16, Round-Robin mode"},
      {3, 7, "Version 3.04, Device 1, Module 5.3, Round-Robin mode"},
      {4, 16, "Version 3.04, Device 1, Module 5.3, Vendor 16, Trigger Queue mode"},
      {4, 7, "Version 3.04, Device 1, Module 5.3, Trigger Queue mode"},
      {0, 16, "Version 3.04, Device 1, Module 5.3, Vendor 16, Unicast mode"},
      {9, 7, "Version 3.04, Device 1, Module 5.3, Unicast mode"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mText);
    Entry lEntry = MakeEntry(1, "", "");
    lEntry.mVersionMajor = 3;
    lEntry.mVersionMinor = 4;
    lEntry.mDeviceID = 1;
    lEntry.mModuleID = 5;
    lEntry.mSubModuleID = 3;
    lEntry.mVendorID = lCase.mVendor;
    lEntry.mDataSendingMode = lCase.mSendingMode;
    // Set for every row although only sending mode 1 prints it, so the other rows also prove that
    // a leftover multicast address stays out of the text.
    lEntry.mMulticastAddress = "[224.64.1.2]";
    EXPECT_EQ(lCase.mText, finder::InformationText(lEntry));
  }
}

// An entry with an address ends the dialog whatever its mode. Without one, mode 0 leads to a
// warning, while modes 1 and 3 lead to assigning an address.
TEST(DeviceFinderTexts, ChoosingAConnection) {
  struct Case {
    uint32_t mMode;
    const char* mIP;
    finder::Choice mChoice;
  };
  const Case kCases[] = {
      {0, "", finder::Choice::kAskWarning},    {1, "", finder::Choice::kAssignIP},
      {3, "", finder::Choice::kAssignIP},      {0, "[10.0.0.2]", finder::Choice::kEnd},
      {1, "[10.0.0.2]", finder::Choice::kEnd}, {3, "[10.0.0.2]", finder::Choice::kEnd},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(std::to_string(lCase.mMode) + lCase.mIP);
    EXPECT_EQ(lCase.mChoice, finder::ChooseConnection(MakeEntry(lCase.mMode, lCase.mIP, "")));
  }
}

TEST(DeviceFinderTexts, ProposedAddresses) {
  // The first three octets are kept and the fourth becomes 254; with no address to start from, a
  // fixed one is proposed.
  EXPECT_EQ("[10.18.1.254]", finder::ProposeDeviceAddress("[10.18.1.1]"));
  EXPECT_EQ("[192.168.1.254]", finder::ProposeDeviceAddress(""));
  // A Debian host name resolves to 127.0.1.1: loopback addresses are passed over.
  auto Address = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint32_t lAddress = 0;
    const uint8_t lBytes[4] = {a, b, c, d};
    // Copying the bytes in order puts the first octet at the lowest address, which is network byte
    // order on any host. Building the number with shifts would depend on the host's byte order.
    memcpy(&lAddress, lBytes, 4);
    return lAddress;
  };
  EXPECT_EQ(
      (std::vector<uint8_t>{10, 0, 7, 1}),
      finder::ProposeHostAddress({Address(127, 0, 1, 1), Address(10, 0, 7, 33), Address(192, 168, 1, 4)}));
  // With nothing but loopback addresses, or none at all, the result is empty; there is no fixed
  // fallback as in ProposeDeviceAddress.
  EXPECT_TRUE(finder::ProposeHostAddress({Address(127, 0, 0, 1)}).empty());
  EXPECT_TRUE(finder::ProposeHostAddress({}).empty());
}

TEST(DeviceFinderTexts, OctetsOfTheSetIPDialog) {
  struct Case {
    const char* mText;
    bool mAllowed;
  };
  const Case kCases[] = {
      {"10.0.0.5", true},   {"0.1.2.3", false},    {"10.1.2.255", false}, {"10.255.2.3", false},
      {"255.1.2.3", false}, {"10.1.255.3", false}, {"10.1.2.0", false},   {"[192.168.1.254]", true},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mText);
    std::vector<uint8_t> lOctets = finder::ReadAddress(lCase.mText);
    // OctetsAllowed receives a bare pointer without a length, so a text that failed to parse has
    // to stop the test here.
    ASSERT_EQ(4u, lOctets.size());
    EXPECT_EQ(lCase.mAllowed, finder::OctetsAllowed(lOctets.data()));
  }
  EXPECT_EQ((std::vector<uint8_t>{192, 168, 1, 254}), finder::ReadAddress("[192.168.1.254]"));
  // No text, too few octets, an octet above 255 and trailing characters all give an empty vector,
  // never a partial address.
  for (const char* lBad : {"", "[1.2.3]", "1.2.3.256", "1.2.3.4x"}) {
    SCOPED_TRACE(lBad);
    EXPECT_TRUE(finder::ReadAddress(lBad).empty());
  }
}

// The dialog's own rules, laid out at 480 x 360 as the layout places the controls.
TEST(DeviceFinderTexts, PlacementRulesOfTheDialog) {
  ASSERT_EQ("", CheckResizeTable(QvDeviceFinderDlg::ResizeTable()));
  using D = QvDeviceFinderDlg;
  // Rectangles are left, top, right, bottom. Each id in the resize table needs an entry here,
  // because the at() below throws for a missing one.
  const std::map<int, LayoutRect> kInitial = {
      {D::IDC_DEVICE_LIST, {10, 10, 470, 270}},   {D::IDC_INFORMATION_LABEL, {10, 280, 120, 296}},
      {D::IDC_INFORMATION, {130, 280, 470, 296}}, {D::IDC_TIMEOUT_LABEL, {10, 304, 90, 324}},
      {D::IDC_TIMEOUT, {96, 304, 160, 324}},      {D::IDC_SET_IP, {170, 304, 250, 324}},
      {D::IDC_SET_NAME, {256, 304, 336, 324}},    {D::IDC_SHOW_ALL, {350, 304, 470, 324}},
      {D::IDC_FIND, {110, 332, 190, 352}},        {qvp::ui::IDOK, {200, 332, 280, 352}},
      {qvp::ui::IDCANCEL, {290, 332, 370, 352}},
  };
  std::vector<ResizeControl> lControls;
  for (const ResizeEntry& lEntry : QvDeviceFinderDlg::ResizeTable()) {
    // Set IP and Set Name stay out of the overlap check. Otherwise, at a width of 400, the check
    // box would start at 350 - 80 = 270, within the span 256 to 336 given to Set Name above.
    const bool lShown = lEntry.mId != D::IDC_SET_IP && lEntry.mId != D::IDC_SET_NAME;
    lControls.push_back({.mEntry = lEntry, .mInitial = kInitial.at(lEntry.mId), .mChecksOverlap = lShown});
  }
  const LayoutRect kClient{0, 0, 480, 360};
  // Each call lays out from the same initial rectangles, so a result does not depend on the sizes
  // tried before it.
  auto Place = [&](int aWidth, int aHeight) {
    std::map<int, ResizePlacement> lOut;
    for (const ResizePlacement& lPlacement : ComputeLayout(kClient, {0, 0, aWidth, aHeight}, lControls))
      lOut[lPlacement.mId] = lPlacement;
    return lOut;
  };
  // The tree follows every side; the buttons stay centred with their size.
  std::map<int, ResizePlacement> lLarge = Place(681, 500);
  // The window grows by 201 and 140, so the right edge moves from 470 to 671 and the bottom from
  // 270 to 410.
  EXPECT_EQ((LayoutRect{10, 10, 671, 410}), lLarge[D::IDC_DEVICE_LIST].mRect);
  // A centred button moves by half the extra width, and the odd 201 rounds down to 100: left goes
  // from 200 to 300.
  EXPECT_EQ((LayoutRect{300, 472, 380, 492}), lLarge[qvp::ui::IDOK].mRect);
  EXPECT_EQ((LayoutRect{130, 420, 671, 436}), lLarge[D::IDC_INFORMATION].mRect);
  std::map<int, ResizePlacement> lSmall = Place(400, 300);
  EXPECT_EQ((LayoutRect{10, 10, 390, 210}), lSmall[D::IDC_DEVICE_LIST].mRect);
  // Shrinking by 80 and 60 moves the button left by 40 and up by 60.
  EXPECT_EQ((LayoutRect{160, 272, 240, 292}), lSmall[qvp::ui::IDOK].mRect);
  EXPECT_FALSE(lSmall[D::IDC_SHOW_ALL].mHidden);
  // Narrow enough, the check box (anchored right) meets the time-out edit (anchored left) and vanishes;
  // wider again, it comes back.
  std::map<int, ResizePlacement> lNarrow = Place(250, 300);
  // At 250 the check box would span 120 to 240 and cross the edit's 96 to 160. At 320 it starts at
  // 190, clear of the edit.
  EXPECT_TRUE(lNarrow[D::IDC_SHOW_ALL].mHidden);
  EXPECT_FALSE(lNarrow[D::IDC_TIMEOUT].mHidden);
  EXPECT_FALSE(Place(320, 300)[D::IDC_SHOW_ALL].mHidden);
}

// The dialog reads "Detect Show All" and the hidden devices when it is made and writes them when it is
// destroyed: every device looked up gets a value.
TEST(DeviceFinderProfile, ShowAllAndDeviceStatus) {
  qvtest::TempFolder lFolder;
  // Has to come before Profile::User, so that the test works on a profile in the temporary folder.
  qvtest::ScopedEnv lHome("XDG_CONFIG_HOME", lFolder.Path().c_str());
  qvp::Profile lProfile = qvp::Profile::User(QvDeviceFinderDlg::kProfileKey, QvDeviceFinderDlg::kProfileName);
  ASSERT_TRUE(lProfile.SetInteger("", "Detect Show All", 0));
  ASSERT_TRUE(lProfile.SetInteger("Device Status", "02-51-00-00-01-02", 1));
  ASSERT_TRUE(lProfile.SetText("Device Status", "02-51-00-00-09-09", "not a number"));
  {
    // Making and destroying the dialog is enough, it is never run; the block closes before the
    // profile is read back.
    QvDeviceFinderDlg lDialog;
    EXPECT_TRUE(lDialog.IsHidden("02-51-00-00-01-02"));
    // This device has no stored value. Looking it up is what makes the dialog write a 0 for it,
    // checked below.
    EXPECT_FALSE(lDialog.IsHidden("02-51-00-00-02-02"));
    EXPECT_FALSE(lDialog.IsHidden("02-51-00-00-09-09"));
  }
  EXPECT_EQ(0, lProfile.GetInteger("", "Detect Show All", -1));
  EXPECT_EQ(1, lProfile.GetInteger("Device Status", "02-51-00-00-01-02", -1));
  EXPECT_EQ(0, lProfile.GetInteger("Device Status", "02-51-00-00-02-02", -1));
  // A value that is not a number counts as shown and is replaced by 0. The default of -1 would
  // reveal a value that is missing or still unreadable.
  EXPECT_EQ(0, lProfile.GetInteger("Device Status", "02-51-00-00-09-09", -1));
  // A profile without values: everything shown.
  qvtest::TempFolder lEmpty;
  qvtest::ScopedEnv lOtherHome("XDG_CONFIG_HOME", lEmpty.Path().c_str());
  { QvDeviceFinderDlg lDialog; }
  // Opened anew because lProfile was made for the first folder.
  EXPECT_EQ(1, qvp::Profile::User(QvDeviceFinderDlg::kProfileKey, QvDeviceFinderDlg::kProfileName)
                   .GetInteger("", "Detect Show All", -1));
}
