// The device finder dialog and its set-IP and set-name dialogs, offscreen. The finder dialog searches
// from a network namespace of the test's own, joined by a veth pair to a namespace where a simulated
// device answers; without root the tests that search skip.
//
//   finder's namespace                 device namespace
//   h1  10.19.1.1/24  ---------------  d1  10.19.1.2/24 (simulated device, no name)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <qvp/profile.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/menu.h>
#include <qvp/ui/message_box.h>

#include "OptionTreeWindows.h"
#include "QvDeviceFinderDlg.h"
#include "QvSetIPDialog.h"
#include "QvSimulatedDevice.h"
#include "net_lab.h"
#include "qv_test.h"
#include "qv_ui_test.h"
#include "qv_wait.h"
#include "temp_folder.h"

using namespace qvp::ui;
using D = QvDeviceFinderDlg;

namespace {

const uint8_t kHost1[6] = {0x02, 0x52, 0, 0, 1, 1};
const uint8_t kDevice1[6] = {0x02, 0x52, 0, 0, 1, 2};
const char kDeviceMAC[] = "02-52-00-00-01-02";

// Records the addresses it is asked to assign instead of broadcasting them on the computer's network.
class RecordingFinder : public QvDeviceFinder {
 public:
  QvResult SetIP(uint32_t, const QvAdapterID&, const QvString& aMAC, const QvString& aIP, const QvString&,
                 const QvString&) const override {
    mAssigned.push_back(std::string(aMAC.c_str()) + " " + aIP.c_str());
    return mResult;
  }
  mutable std::vector<std::string> mAssigned;
  QvResult mResult = QV_RESULT_OK;
};

void Click(QWidget* aRoot, int aId) {
  auto* lButton = qobject_cast<QAbstractButton*>(FindControl(aRoot, aId));
  ASSERT_NE(nullptr, lButton) << aId;
  lButton->click();
}

// Runs aScript on the next modal window that opens (a dialog that a command of the running one opens).
void OnNextModal(std::function<void(QWidget*)> aScript) {
  QTimer::singleShot(0, [aScript] { aScript(QApplication::activeModalWidget()); });
}

std::string Octets(COptionTreeIPAddressCtrl* aControl) {
  uint8_t a = 0, b = 0, c = 0, d = 0;
  if (aControl->GetAddress(a, b, c, d) == 0) return "";
  return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

void TypeAddress(COptionTreeIPAddressCtrl* aControl, const std::vector<uint8_t>& aOctets) {
  aControl->SetAddress(aOctets[0], aOctets[1], aOctets[2], aOctets[3]);
}

}  // namespace

// Accepted and refused octets, and the address shown for a bracketed text.
TEST(SetIPDialog, RefusesOctetsOutsideOneTo254AndAssignsTheRest) {
  struct Case {
    std::vector<uint8_t> mOctets;
    bool mAccepted;
  };
  const Case kCases[] = {
      {{0, 1, 2, 3}, false}, {{10, 1, 2, 255}, false}, {{10, 255, 2, 3}, false}, {{10, 0, 0, 5}, true}};
  RecordingFinder lFinder;
  QvSetIPDialog lDialog(nullptr, &lFinder);
  lDialog.mMACAddress = "02.52.00.00.01.02";
  lDialog.mIPAddress = "[192.168.1.254]";
  ScriptedMessageBoxes lBoxes;
  qvtest::WhileModal([&] {
    QWidget* lWindow = lDialog.GetWidget();
    EXPECT_EQ("192.168.1.254", Octets(lDialog.GetAddressControl()));
    EXPECT_EQ("02-52-00-00-01-02", lDialog.GetControls().GetText(QvSetIPDialog::IDC_MAC_ADDRESS));
    // The fourth octet's field has the focus.
    EXPECT_EQ(lDialog.GetAddressControl()->Field(0), lWindow->focusWidget());
    for (const Case& lCase : kCases) {
      SCOPED_TRACE(std::to_string(lCase.mOctets[0]) + "." + std::to_string(lCase.mOctets[3]));
      lBoxes.mShown.clear();
      TypeAddress(lDialog.GetAddressControl(), lCase.mOctets);
      Click(lWindow, IDOK);
      ASSERT_EQ(lCase.mAccepted ? 0u : 1u, lBoxes.mShown.size());
      if (!lCase.mAccepted) {
        EXPECT_EQ("Only values 1 to 254 are allowed in the IP address fields", lBoxes.mShown[0].mText);
      }
    }
  });
  EXPECT_EQ(IDOK, lDialog.DoModal());
  EXPECT_EQ((std::vector<std::string>{"02.52.00.00.01.02 [10.0.0.5]"}), lFinder.mAssigned);
  EXPECT_EQ("[10.0.0.5]", lDialog.mIPAddress);
}

TEST(SetIPDialog, AFailedAssignmentKeepsTheDialogOpen) {
  RecordingFinder lFinder;
  lFinder.mResult = QV_RESULT_NETWORK_ERROR;
  QvSetIPDialog lDialog(nullptr, &lFinder);
  lDialog.mMACAddress = kDeviceMAC;
  lDialog.mIPAddress = "[10.0.0.5]";
  ScriptedMessageBoxes lBoxes;
  qvtest::WhileModal([&] {
    Click(lDialog.GetWidget(), IDOK);
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ("Cannot set IP on device", lBoxes.mShown[0].mText);
    EXPECT_TRUE(lDialog.GetWidget()->isVisible());
    Click(lDialog.GetWidget(), IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lDialog.DoModal());
  EXPECT_EQ("[10.0.0.5]", lDialog.mIPAddress);
}

// The name takes at most 32 characters, typed; OK stores it in the local name file.
TEST(SetNameDialog, TakesThirtyTwoCharactersAndStoresTheName) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lHome("XDG_CONFIG_HOME", lFolder.Path().c_str());
  QvSetNameDialog lDialog;
  lDialog.mMACAddress = kDeviceMAC;
  qvtest::WhileModal([&] {
    auto* lEdit = qobject_cast<QLineEdit*>(FindControl(lDialog.GetWidget(), QvSetNameDialog::IDC_NAME));
    ASSERT_NE(nullptr, lEdit);
    QTest::keyClicks(lEdit, QString(33, 'n'));
    EXPECT_EQ(32, lEdit->text().size());
    lEdit->setText("Left camera");
    Click(lDialog.GetWidget(), IDOK);
  });
  EXPECT_EQ(IDOK, lDialog.DoModal());
  EXPECT_EQ("Left camera", lDialog.mName);
  QvDeviceFinder lFinder;
  QvString lName;
  EXPECT_EQ(QV_RESULT_OK, lFinder.GetName(kDeviceMAC, lName));
  EXPECT_STREQ("Left camera", lName.c_str());
}

class FinderDialogNetwork : public ::testing::Test {
 protected:
  FinderDialogNetwork()
      : mNames("XDG_CONFIG_HOME", mFolder.File("user").c_str()),
        mRoot("ORVEXGIGE_ROOT", mFolder.File("root").c_str()) {}

  void SetUp() override {
    const std::string lError = qvtest::JoinNamespaces(mHost, mDevices,
                                                      {.mHostMAC = kHost1,
                                                       .mHostAddress = "10.19.1.1",
                                                       .mDeviceMAC = kDevice1,
                                                       .mDeviceAddress = "10.19.1.2"});
    if (qvtest::MachineCannotJoin(lError)) GTEST_SKIP() << lError;
    ASSERT_EQ("", lError);
    QvSimulatedDevice::Settings lSettings;
    lSettings.mInterface = "d1";
    mDevices.Run([&] { mDevice = std::make_unique<QvSimulatedDevice>(lSettings); });
    ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult()) << "the simulated device does not serve";
    // The dialog's search thread starts from this thread and so searches the finder's namespace.
    mInHost.emplace(mHost);
    ASSERT_EQ("", mInHost->Error());
    ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  }

  void TearDown() override { mInHost.reset(); }

  // Lets the dialog's thread serve the search until it has ended.
  static void WaitIdle(D& aDialog) {
    ASSERT_TRUE(qvtest::Eventually([&] {
      QApplication::processEvents();
      return !aDialog.IsSearching();
    })) << "the search did not end";
  }

  // A new search long enough for the answers of the sanitizer builds.
  static void SearchAgain(D& aDialog) {
    aDialog.GetControls().SetText(D::IDC_TIMEOUT, "500");
    Click(aDialog.GetWidget(), D::IDC_FIND);
    WaitIdle(aDialog);
  }

  static std::vector<std::string> Listed(D& aDialog) {
    std::vector<std::string> lOut;
    QTreeWidget* lTree = aDialog.GetTree();
    for (int i = 0; i < lTree->topLevelItemCount(); ++i) {
      lOut.push_back(lTree->topLevelItem(i)->text(0).toStdString());
      for (int j = 0; j < lTree->topLevelItem(i)->childCount(); ++j)
        lOut.push_back("  " + lTree->topLevelItem(i)->child(j)->text(0).toStdString());
    }
    return lOut;
  }

  static QAction* MenuItem(D& aDialog, int aId) {
    QMenu* lMenu = aDialog.ContextMenu();
    if (lMenu == nullptr) return nullptr;
    for (QAction* lItem : lMenu->actions()) {
      if (MenuItemId(lItem) == aId) return lItem;
    }
    return nullptr;
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mNames;
  qvtest::ScopedEnv mRoot;
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mDevices;
  std::unique_ptr<QvSimulatedDevice> mDevice;
  std::optional<qvtest::ThreadInNamespace> mInHost;
};

TEST_F(FinderDialogNetwork, ListsHidesNamesAndChoosesTheDevice) {
  const std::string lConnection =
      "  Network Adapter [" + std::string(QvAdapterID(0x02, 0x52, 0, 0, 1, 1).GetIdentifier().c_str()) + "]";
  D lDialog;
  qvtest::WhileModal([&] {
    // OK and Find wait for the first search to end.
    EXPECT_TRUE(lDialog.IsSearching());
    EXPECT_FALSE(lDialog.GetControls().IsEnabled(IDOK));
    EXPECT_FALSE(lDialog.GetControls().IsEnabled(D::IDC_FIND));
    WaitIdle(lDialog);
    SearchAgain(lDialog);
    EXPECT_EQ(
        (std::vector<std::string>{"Device (02-52-00-00-01-02) with IP address [10.19.1.2]", lConnection}),
        Listed(lDialog));
    // The first connection is selected once the search ends.
    EXPECT_TRUE(lDialog.GetControls().IsEnabled(IDOK));
    QTreeWidget* lTree = lDialog.GetTree();
    EXPECT_TRUE(lTree->topLevelItem(0)->font(0).bold());
    // Both rows are drawn with their image in front of the text.
    const QImage lPixels = lTree->viewport()->grab().toImage();
    for (QTreeWidgetItem* lItem : {lTree->topLevelItem(0), lTree->topLevelItem(0)->child(0)}) {
      const QRect lRow = lTree->visualItemRect(lItem);
      int lInk = 0;
      for (int x = lRow.left(); x < lRow.left() + 40 && x < lPixels.width(); ++x) {
        for (int y = lRow.top(); y <= lRow.bottom(); ++y) lInk += qGray(lPixels.pixel(x, y)) < 128 ? 1 : 0;
      }
      EXPECT_GT(lInk, 10) << lItem->text(0).toStdString();
    }
    // The pointer over the connection shows the device's information; off the items, nothing.
    auto MoveTo = [&](QPoint aAt) {
      QMouseEvent lMove(QEvent::MouseMove, aAt, lTree->viewport()->mapToGlobal(aAt), Qt::NoButton,
                        Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(lTree->viewport(), &lMove);
    };
    MoveTo(lTree->visualItemRect(lTree->topLevelItem(0)->child(0)).center());
    EXPECT_EQ("Version 2.01, Device 255, Module 255.0, Unicast mode",
              lDialog.GetControls().GetText(D::IDC_INFORMATION));
    MoveTo(QPoint(5, lTree->viewport()->height() - 2));
    EXPECT_EQ("", lDialog.GetControls().GetText(D::IDC_INFORMATION));

    // Set Name stores the name and the new search shows it.
    QAction* lSetName = MenuItem(lDialog, D::ID_SET_NAME);
    ASSERT_NE(nullptr, lSetName);
    OnNextModal([](QWidget* aWindow) {
      ASSERT_NE(nullptr, aWindow);
      auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aWindow, QvSetNameDialog::IDC_NAME));
      ASSERT_NE(nullptr, lEdit);
      lEdit->setText("Left");
      Click(aWindow, IDOK);
    });
    lSetName->trigger();
    WaitIdle(lDialog);
    SearchAgain(lDialog);
    EXPECT_EQ((std::vector<std::string>{"Device Left with IP address [10.19.1.2]", lConnection}),
              Listed(lDialog));

    // Hidden, the device stays listed while "Show all devices" is ticked and goes when it is not.
    lDialog.GetTree()->setCurrentItem(lDialog.GetTree()->topLevelItem(0));
    QAction* lHide = MenuItem(lDialog, D::ID_HIDE_DEVICE);
    ASSERT_NE(nullptr, lHide);
    EXPECT_TRUE(lHide->isEnabled());
    lHide->trigger();
    WaitIdle(lDialog);
    EXPECT_EQ(1u, Listed(lDialog).size() / 2);
    Click(lDialog.GetWidget(), D::IDC_SHOW_ALL);
    WaitIdle(lDialog);
    SearchAgain(lDialog);
    EXPECT_TRUE(Listed(lDialog).empty());
    EXPECT_FALSE(lDialog.GetControls().IsEnabled(IDOK));
    Click(lDialog.GetWidget(), D::IDC_SHOW_ALL);
    WaitIdle(lDialog);
    SearchAgain(lDialog);
    ASSERT_EQ(2u, Listed(lDialog).size());
    lDialog.GetTree()->setCurrentItem(lDialog.GetTree()->topLevelItem(0));
    EXPECT_EQ(nullptr, MenuItem(lDialog, D::ID_HIDE_DEVICE));
    EXPECT_NE(nullptr, MenuItem(lDialog, D::ID_SHOW_DEVICE));

    // A double click on a connection with an address ends the dialog.
    QTreeWidgetItem* lConnectionItem = lTree->topLevelItem(0)->child(0);
    const QPoint lAt = lTree->visualItemRect(lConnectionItem).center();
    QTest::mouseClick(lTree->viewport(), Qt::LeftButton, Qt::NoModifier, lAt);
    QMouseEvent lDouble(QEvent::MouseButtonDblClick, lAt, lTree->viewport()->mapToGlobal(lAt), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(lTree->viewport(), &lDouble);
  });
  EXPECT_EQ(IDOK, lDialog.DoModal());
  EXPECT_STREQ("[10.19.1.2]", lDialog.GetSelectedEntry().mIPAddress.c_str());
  EXPECT_STREQ(kDeviceMAC, lDialog.GetSelectedEntry().mMACAddress.c_str());
}

// Every device listed while the dialog was open gets a value in "Device Status" (0: shown).
TEST_F(FinderDialogNetwork, DeviceStatusIsWrittenForEveryListedDevice) {
  {
    D lDialog;
    qvtest::WhileModal([&] {
      WaitIdle(lDialog);
      SearchAgain(lDialog);
      EXPECT_EQ(2u, Listed(lDialog).size());
      Click(lDialog.GetWidget(), IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, lDialog.DoModal());
  }
  qvp::Profile lProfile = qvp::Profile::User(D::kProfileKey, D::kProfileName);
  EXPECT_EQ(0, lProfile.GetInteger("Device Status", kDeviceMAC, -1));
  EXPECT_EQ(1, lProfile.GetInteger("", "Detect Show All", -1));
}

// Without an address given, the set-IP dialog proposes the computer's first address that is not a
// loopback one with 1 as the fourth octet (focus on the fourth field); with none, the fields stay empty
// and the first has the focus.
TEST_F(FinderDialogNetwork, SetIPProposesTheComputersNetwork) {
  qvtest::NetNamespace lBare;
  struct Case {
    int mNamespace;
    const char* mShown;
    int mFocusField;
  };
  const Case kCases[] = {{mHost.Handle(), "10.19.1.1", 0}, {lBare.Handle(), "", 3}};
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mShown);
    ASSERT_EQ(0, setns(lCase.mNamespace, CLONE_NEWNET));
    RecordingFinder lFinder;
    QvSetIPDialog lDialog(nullptr, &lFinder);
    lDialog.mMACAddress = kDeviceMAC;
    qvtest::WhileModal([&] {
      EXPECT_EQ(lCase.mShown, Octets(lDialog.GetAddressControl()));
      EXPECT_EQ(lDialog.GetAddressControl()->Field(lCase.mFocusField), lDialog.GetWidget()->focusWidget());
      Click(lDialog.GetWidget(), IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, lDialog.DoModal());
    EXPECT_TRUE(lFinder.mAssigned.empty());
  }
}

// Escape during a search is carried out once the search has ended.
TEST_F(FinderDialogNetwork, EscapeDuringASearchClosesAfterIt) {
  D lDialog;
  qvtest::WhileModal([&] {
    ASSERT_TRUE(lDialog.IsSearching());
    QTest::keyClick(lDialog.GetWidget(), Qt::Key_Escape);
    EXPECT_TRUE(lDialog.GetWidget()->isVisible());
    WaitIdle(lDialog);
  });
  EXPECT_EQ(IDCANCEL, lDialog.DoModal());
}

// A time-out above 60000 stops the search before it starts; the saved place and size are used only
// when all four values are there.
TEST_F(FinderDialogNetwork, TimeOutAndPlacement) {
  qvp::Profile lProfile = qvp::Profile::User(D::kProfileKey, D::kProfileName);
  ASSERT_TRUE(lProfile.SetInteger("", "Detect Pos X", 40));
  ASSERT_TRUE(lProfile.SetInteger("", "Detect Pos Y", -1));
  ASSERT_TRUE(lProfile.SetInteger("", "Detect Size X", 700));
  ASSERT_TRUE(lProfile.SetInteger("", "Detect Size Y", 500));
  ScriptedMessageBoxes lBoxes;
  {
    D lDialog;
    qvtest::WhileModal([&] {
      EXPECT_NE(700, lDialog.GetWidget()->width());
      WaitIdle(lDialog);
      lDialog.GetControls().SetText(D::IDC_TIMEOUT, "70000");
      EXPECT_FALSE(lDialog.Search());
      EXPECT_FALSE(lDialog.IsSearching());
      ASSERT_EQ(1u, lBoxes.mShown.size());
      EXPECT_EQ("Enter a whole number between 0 and 60000.", lBoxes.mShown[0].mText);
      lDialog.GetControls().SetText(D::IDC_TIMEOUT, "100");
      lDialog.GetWidget()->setGeometry(30, 20, 600, 400);
      QApplication::processEvents();
      Click(lDialog.GetWidget(), IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, lDialog.DoModal());
  }
  EXPECT_EQ(600, lProfile.GetInteger("", "Detect Size X", -1));
  EXPECT_EQ(400, lProfile.GetInteger("", "Detect Size Y", -1));
  {
    D lDialog;
    qvtest::WhileModal([&] {
      EXPECT_EQ(QSize(600, 400), lDialog.GetWidget()->size());
      // The tree fills the window but for the rows of controls below it.
      QWidget* lTree = lDialog.GetTree();
      EXPECT_GT(lTree->width(), 550);
      WaitIdle(lDialog);
      Click(lDialog.GetWidget(), IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, lDialog.DoModal());
  }
}

// The dialog runs only on the user interface's thread: from another one SelectDevice refuses with 28
// (the application exists on the test's main thread).
TEST(FinderDialogSelect, AnotherThreadIsRefused) {
  ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  QvDeviceFinder lFinder;
  QvDeviceFinder::DeviceEntry lEntry;
  QvResult lResult = QV_RESULT_OK;
  std::thread([&] { lResult = lFinder.SelectDevice(lEntry, nullptr, "Choose"); }).join();
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lResult);
  EXPECT_EQ("The user interface runs on another thread", qvtest::LastError(lFinder));
}
