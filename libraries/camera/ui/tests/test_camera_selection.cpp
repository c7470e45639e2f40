// The camera selection dialog and the camera module dialog: the tree over the registry, the choice
// handed back to SelectCamera, the module check boxes over the loader, and the placement values;
// offscreen, with a binaries folder and a profile of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSizeGrip>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qvp/profile.h>
#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/menu.h>

#include "QvCamLoader.h"
#include "QvCameraInterface.h"
#include "QvCameraPropertiesDlg.h"
#include "QvCameraRegistry.h"
#include "QvCameraSelectionDlg.h"
#include "QvModule.h"
#include "camera/camera_bench.h"
#include "temp_folder.h"
#include "qv_test.h"

namespace {

using qvp::ui::IDCANCEL;
using qvp::ui::IDOK;
using Tree = std::vector<QvCameraTreeCompany>;

// Identifiers no built-in camera holds.
const uint32_t kTestID = QvCameraRegistry::GetCameraID(201, 7);
const uint32_t kOtherID = QvCameraRegistry::GetCameraID(201, 8);

// Registers cameras for the test's life; its destructor takes them out again.
struct TestCreator : QvCameraCreator {
  struct Camera {
    const char* mName;
    const char* mCompany;
    uint32_t mID = kTestID;
  };
  explicit TestCreator(std::initializer_list<Camera> aCameras) {
    for (const Camera& lCamera : aCameras)
      QvCameraRegistry::AddCamera(lCamera.mID, QvString(lCamera.mName), QvString(lCamera.mCompany), this);
  }
  QvCameraInterface* Create(QvGrabber* aGrabber) override {
    return new QvCameraInterface(aGrabber, cameratest::SmallLimits());
  }
};

std::string Name(const QvCameraRegistry& aRegistry) {
  QvString lName;
  aRegistry.GetName(lName);
  return lName.c_str();
}

// The tree as the dialog shows it, and whether its company items are bold and its cameras not.
Tree Shown(QTreeWidget& aTree, bool* aBoldCompanies = nullptr) {
  Tree lTree;
  bool lBold = true;
  for (int i = 0; i < aTree.topLevelItemCount(); ++i) {
    QTreeWidgetItem* lCompany = aTree.topLevelItem(i);
    lBold = lBold && lCompany->font(0).bold();
    lTree.push_back({lCompany->text(0).toStdString(), {}});
    for (int j = 0; j < lCompany->childCount(); ++j) {
      lTree.back().mCameras.push_back(lCompany->child(j)->text(0).toStdString());
      lBold = lBold && !lCompany->child(j)->font(0).bold();
    }
  }
  if (aBoldCompanies != nullptr) *aBoldCompanies = lBold;
  return lTree;
}

std::string Selected(QTreeWidget& aTree) {
  const QList<QTreeWidgetItem*> lItems = aTree.selectedItems();
  return lItems.isEmpty() ? std::string() : lItems.front()->text(0).toStdString();
}

QTreeWidgetItem* Item(QTreeWidget& aTree, const char* aText) {
  const QList<QTreeWidgetItem*> lFound = aTree.findItems(aText, Qt::MatchExactly | Qt::MatchRecursive);
  return lFound.isEmpty() ? nullptr : lFound.front();
}

QPushButton* Button(QWidget* aDialog, int aId) {
  return qobject_cast<QPushButton*>(qvp::ui::FindControl(aDialog, aId));
}

// Runs aScript on the modal dialog once it shows; a script that leaves it open fails the test and
// cancels it, so that no test waits.
void OnceShown(std::function<void(QDialog&)> aScript) {
  QTimer::singleShot(0, [aScript] {
    auto* lDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (lDialog == nullptr) {
      ADD_FAILURE() << "no modal dialog is open";
      return;
    }
    aScript(*lDialog);
    if (QApplication::activeModalWidget() == lDialog) {
      ADD_FAILURE() << "the dialog stayed open";
      lDialog->reject();
    }
  });
}

class CameraSelection : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
    QvCamLoader::DestroyInstance();
    std::filesystem::create_directory(mBinaries);
    chmod(mBinaries.c_str(), 0755);
  }
  void TearDown() override { QvCamLoader::DestroyInstance(); }
  qvp::Profile Profile() const { return qvp::Profile::User("Durnex Inc.", "Ostrel Camera Library"); }
  // The loader tests' module under a file name of this build's form, in the test's binaries folder.
  std::string Module(const std::string& aBase) {
    const std::string lName = aBase + QvModuleBuildSuffix() + ".so";
    std::filesystem::copy_file(QV_TEST_CAMERA_MODULE, mBinaries + "/" + lName);
    chmod((mBinaries + "/" + lName).c_str(), 0644);
    return lName;
  }
  static bool Loaded(const std::string& aName) {
    QvString lPath;
    bool lEnabled = false, lLoaded = false;
    QvCamLoader::GetInstance().GetModuleInfo(QvString(aName.c_str()), lPath, lEnabled, lLoaded);
    return lLoaded;
  }
  static bool Enabled(const std::string& aName) {
    QvString lPath;
    bool lEnabled = false, lLoaded = false;
    QvCamLoader::GetInstance().GetModuleInfo(QvString(aName.c_str()), lPath, lEnabled, lLoaded);
    return lEnabled;
  }

  // A loader an earlier test made goes first, while the profile is still the one it read: freed
  // later, it would write its flags into this test's profile.
  bool mEarlierLoaderGone = (QvCamLoader::DestroyInstance(), true);
  qvtest::TempFolder mRoot;
  std::string mBinaries = mRoot.File("Binaries");
  qvtest::ScopedEnv mRootEnv{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
  qvtest::ScopedEnv mConfigEnv{"XDG_CONFIG_HOME", mRoot.File("config").c_str()};
};

}  // namespace

TEST(CameraTree, OrderRules) {
  struct Case {
    const char* mLeft;
    const char* mRight;
    bool mCompanyBefore;
    bool mCameraBefore;
  };
  const Case kCases[] = {
      {.mLeft = "Durnex Inc.", .mRight = "Acme", .mCompanyBefore = true, .mCameraBefore = false},
      {.mLeft = "Acme", .mRight = "Durnex Inc.", .mCompanyBefore = false, .mCameraBefore = true},
      {.mLeft = "Durnex Inc.", .mRight = "Durnex Inc.", .mCompanyBefore = false, .mCameraBefore = false},
      // Byte order: upper case before lower case.
      {.mLeft = "Zeta", .mRight = "alpha", .mCompanyBefore = true, .mCameraBefore = true},
      {.mLeft = "Standard CameraLink Camera", .mRight = "A", .mCompanyBefore = false, .mCameraBefore = true},
      {.mLeft = "A", .mRight = "Standard CameraLink Camera", .mCompanyBefore = true, .mCameraBefore = false},
      {.mLeft = "Brannic Receiver", .mRight = "Z", .mCompanyBefore = true, .mCameraBefore = false},
      {.mLeft = "Z", .mRight = "Brannic Receiver", .mCompanyBefore = false, .mCameraBefore = true},
      {.mLeft = "Standard CameraLink Camera",
       .mRight = "Brannic Receiver",
       .mCompanyBefore = false,
       .mCameraBefore = true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.mCompanyBefore, QvCompanyBefore(c.mLeft, c.mRight)) << c.mLeft << " / " << c.mRight;
    EXPECT_EQ(c.mCameraBefore, QvCameraBefore(c.mLeft, c.mRight)) << c.mLeft << " / " << c.mRight;
  }
}

// Both dialogs show the library's icon: a dark camera body with a blue lens on a clear ground.
TEST(CameraLibraryIcon, CameraBodyWithALens) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  const QImage lIcon = QvCameraLibraryIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(QSize(32, 32), lIcon.size());
  EXPECT_EQ(0, qAlpha(lIcon.pixel(0, 0)));
  EXPECT_EQ(qRgb(0, 90, 200), lIcon.pixel(13, 17));
  EXPECT_EQ(qRgb(60, 60, 60), lIcon.pixel(5, 12));
  EXPECT_EQ(qRgb(60, 60, 60), lIcon.pixel(28, 17));
}

TEST_F(CameraSelection, TreeGroupsTheCamerasOfTheFilterUnderTheirCompanies) {
  TestCreator lCreator({{.mName = "Zulu Camera", .mCompany = "Durnex Inc."},
                        {.mName = "Aardvark Camera", .mCompany = "Durnex Inc."},
                        {.mName = "Tiny", .mCompany = "Acme Optics"},
                        {.mName = "Big", .mCompany = "Acme Optics"},
                        {.mName = "Other Camera", .mCompany = "Acme Optics", .mID = kOtherID}});
  EXPECT_EQ((Tree{{"Durnex Inc.", {"Aardvark Camera", "Zulu Camera"}}, {"Acme Optics", {"Big", "Tiny"}}}),
            QvBuildCameraTree(kTestID));
  EXPECT_EQ((Tree{{"Acme Optics", {"Other Camera"}}}), QvBuildCameraTree(kOtherID));

  // Every camera: the kit's company first, its Camera Link camera first and its receiver last.
  const Tree lAll = QvBuildCameraTree(0);
  ASSERT_GE(lAll.size(), 2u);
  EXPECT_EQ("Durnex Inc.", lAll.front().mName);
  const std::vector<std::string>& lKit = lAll.front().mCameras;
  EXPECT_EQ("Standard CameraLink Camera", lKit.front());
  EXPECT_EQ("Brannic Receiver", lKit.back());
  EXPECT_NE(lKit.end(), std::find(lKit.begin(), lKit.end(), "Zulu Camera"));
  size_t lAcme = 0;
  for (const QvCameraTreeCompany& lCompany : lAll) lAcme += lCompany.mName == "Acme Optics" ? 1 : 0;
  EXPECT_EQ(1u, lAcme);
}

TEST_F(CameraSelection, SelectCameraMovesTheCursorToTheChoice) {
  TestCreator lCreator({{.mName = "Tiny", .mCompany = "Acme Optics"},
                        {.mName = "Big", .mCompany = "Acme Optics"},
                        {.mName = "Zulu Camera", .mCompany = "Durnex Inc."}});
  QvCameraRegistry lRegistry;
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(QvString("Tiny")));
  OnceShown([](QDialog& aDialog) {
    QTreeWidget* lTree =
        aDialog.findChild<QTreeWidget*>(QString::number(QvCameraSelectionDlg::IDC_CAMERA_TREE));
    ASSERT_NE(nullptr, lTree);
    bool lBold = false;
    EXPECT_EQ((Tree{{"Durnex Inc.", {"Zulu Camera"}}, {"Acme Optics", {"Big", "Tiny"}}}),
              Shown(*lTree, &lBold));
    EXPECT_TRUE(lBold);
    EXPECT_EQ("Select Camera", aDialog.windowTitle().toStdString());
    // It opens on the cursor's camera, its company expanded.
    EXPECT_EQ("Tiny", Selected(*lTree));
    EXPECT_TRUE(Item(*lTree, "Acme Optics")->isExpanded());
    EXPECT_TRUE(Button(&aDialog, IDOK)->isEnabled());
    lTree->setCurrentItem(Item(*lTree, "Zulu Camera"));
    Button(&aDialog, IDOK)->click();
  });
  EXPECT_EQ(QV_RESULT_OK, lRegistry.SelectCamera(nullptr, kTestID)) << qvtest::LastError(lRegistry);
  EXPECT_EQ("Zulu Camera", Name(lRegistry));

  // Cancel leaves the cursor where it was.
  OnceShown([](QDialog& aDialog) { Button(&aDialog, IDCANCEL)->click(); });
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lRegistry.SelectCamera(nullptr, kTestID));
  EXPECT_EQ("User cancelled camera selection", qvtest::LastError(lRegistry));
  EXPECT_EQ("Zulu Camera", Name(lRegistry));

  // A double click on a camera chooses it; without a cursor the first company's first camera shows.
  QvCameraRegistry lFresh;
  OnceShown([](QDialog& aDialog) {
    QTreeWidget* lTree =
        aDialog.findChild<QTreeWidget*>(QString::number(QvCameraSelectionDlg::IDC_CAMERA_TREE));
    EXPECT_EQ("Zulu Camera", Selected(*lTree));
    lTree->setCurrentItem(Item(*lTree, "Big"));
    emit lTree->itemDoubleClicked(Item(*lTree, "Big"), 0);
  });
  EXPECT_EQ(QV_RESULT_OK, lFresh.SelectCamera(nullptr, kTestID)) << qvtest::LastError(lFresh);
  EXPECT_EQ("Big", Name(lFresh));
}

TEST_F(CameraSelection, ACompanyIsNoChoice) {
  TestCreator lCreator(
      {{.mName = "Tiny", .mCompany = "Acme Optics"}, {.mName = "Big", .mCompany = "Acme Optics"}});
  QvCameraSelectionDlg lDialog;
  lDialog.mCameraName = "Tiny";
  lDialog.mCameraID = kTestID;
  OnceShown([&lDialog](QDialog& aDialog) {
    QTreeWidget* lTree = lDialog.GetTree();
    lTree->setCurrentItem(Item(*lTree, "Acme Optics"));
    EXPECT_FALSE(Button(&aDialog, IDOK)->isEnabled());
    // A double click on a company does nothing.
    emit lTree->itemDoubleClicked(Item(*lTree, "Acme Optics"), 0);
    EXPECT_EQ(&aDialog, QApplication::activeModalWidget());
    lTree->setCurrentItem(Item(*lTree, "Big"));
    EXPECT_TRUE(Button(&aDialog, IDOK)->isEnabled());
    // OK reached while a company is selected (the keyboard's default button) keeps the name.
    lTree->setCurrentItem(Item(*lTree, "Acme Optics"));
    lDialog.OnOK();
  });
  EXPECT_EQ(IDOK, lDialog.DoModal());
  EXPECT_EQ("Tiny", lDialog.mCameraName);
}

TEST_F(CameraSelection, ContextMenuExpandsAndCollapsesEveryCompany) {
  TestCreator lCreator(
      {{.mName = "Tiny", .mCompany = "Acme Optics"}, {.mName = "Zulu Camera", .mCompany = "Durnex Inc."}});
  QvCameraSelectionDlg lDialog;
  lDialog.mCameraID = kTestID;
  OnceShown([&lDialog](QDialog& aDialog) {
    QTreeWidget* lTree = lDialog.GetTree();
    QMenu* lMenu = lDialog.ContextMenu();
    ASSERT_NE(nullptr, lMenu);
    QAction* lExpand = qvp::ui::FindMenuItem(lMenu, QvCameraSelectionDlg::ID_EXPAND_ALL);
    QAction* lCollapse = qvp::ui::FindMenuItem(lMenu, QvCameraSelectionDlg::ID_COLLAPSE_ALL);
    ASSERT_NE(nullptr, lExpand);
    ASSERT_NE(nullptr, lCollapse);
    EXPECT_EQ("E&xpand all", lExpand->text().toStdString());
    EXPECT_EQ("&Collapse all", lCollapse->text().toStdString());
    EXPECT_EQ(Qt::CustomContextMenu, lTree->contextMenuPolicy());
    const auto lExpanded = [lTree] {
      std::vector<bool> lStates;
      for (int i = 0; i < lTree->topLevelItemCount(); ++i)
        lStates.push_back(lTree->topLevelItem(i)->isExpanded());
      return lStates;
    };
    EXPECT_EQ((std::vector<bool>{true, false}), lExpanded());
    // Single expand: selecting a company opens it and closes the company selected before.
    lTree->setCurrentItem(lTree->topLevelItem(0));
    lTree->setCurrentItem(lTree->topLevelItem(1));
    EXPECT_EQ((std::vector<bool>{false, true}), lExpanded());
    lTree->setCurrentItem(lTree->topLevelItem(1)->child(0));
    EXPECT_EQ((std::vector<bool>{false, true}), lExpanded());
    lExpand->trigger();
    EXPECT_EQ((std::vector<bool>{true, true}), lExpanded());
    lCollapse->trigger();
    EXPECT_EQ((std::vector<bool>{false, false}), lExpanded());
    aDialog.reject();
  });
  EXPECT_EQ(IDCANCEL, lDialog.DoModal());
}

TEST_F(CameraSelection, NoCameraLeavesOKDisabled) {
  QvCameraSelectionDlg lDialog;
  lDialog.mCameraID = kTestID;
  OnceShown([&lDialog](QDialog& aDialog) {
    EXPECT_EQ(0, lDialog.GetTree()->topLevelItemCount());
    EXPECT_FALSE(Button(&aDialog, IDOK)->isEnabled());
    aDialog.reject();
  });
  EXPECT_EQ(IDCANCEL, lDialog.DoModal());
}

// Both dialogs: their place and size come back from the profile only when all four values exist, are
// written when they close, and the resizer keeps the controls anchored above the size grip.
TEST_F(CameraSelection, PlacementAndResizing) {
  struct Case {
    const char* mPrefix;
    std::function<int()> mRun;
    int mAnchored;  // the control that follows every edge
    int mMinWidth, mMinHeight;
  };
  const Case kCases[] = {
      {.mPrefix = "Select Camera",
       .mRun = [] { return QvCameraSelectionDlg().DoModal(); },
       .mAnchored = QvCameraSelectionDlg::IDC_CAMERA_TREE,
       .mMinWidth = 218,
       .mMinHeight = 150},
      {.mPrefix = "Camera Properties",
       .mRun = [] { return QvCameraPropertiesDlg().DoModal(); },
       .mAnchored = QvCameraPropertiesDlg::IDC_MODULE_LIST,
       .mMinWidth = 250,
       .mMinHeight = 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mPrefix);
    const std::string lPrefix = c.mPrefix;
    qvp::Profile lProfile = Profile();
    // Three of the four values: ignored.
    ASSERT_TRUE(lProfile.SetInteger("", lPrefix + " Pos X", 40));
    ASSERT_TRUE(lProfile.SetInteger("", lPrefix + " Pos Y", 30));
    ASSERT_TRUE(lProfile.SetInteger("", lPrefix + " Size X", 500));
    EXPECT_FALSE(QvReadPlacement(c.mPrefix).IsComplete());
    QRect lDefault;
    OnceShown([&](QDialog& aDialog) {
      lDefault = aDialog.geometry();
      EXPECT_NE(500, lDefault.width());
      EXPECT_EQ(QSize(c.mMinWidth, c.mMinHeight), aDialog.minimumSize());
      EXPECT_TRUE(aDialog.isSizeGripEnabled());
      EXPECT_NE(nullptr, aDialog.findChild<QSizeGrip*>());
      aDialog.reject();
    });
    EXPECT_EQ(IDCANCEL, c.mRun());
    // Closing wrote all four.
    EXPECT_EQ(lDefault.width(), lProfile.GetInteger("", lPrefix + " Size X", -1));
    EXPECT_EQ(lDefault.height(), lProfile.GetInteger("", lPrefix + " Size Y", -1));

    ASSERT_TRUE(lProfile.SetInteger("", lPrefix + " Size X", lDefault.width() + 100));
    ASSERT_TRUE(lProfile.SetInteger("", lPrefix + " Size Y", lDefault.height() + 60));
    OnceShown([&](QDialog& aDialog) {
      EXPECT_EQ(QSize(lDefault.width() + 100, lDefault.height() + 60), aDialog.size());
      QWidget* lAnchored = qvp::ui::FindControl(&aDialog, c.mAnchored);
      QWidget* lOK = qvp::ui::FindControl(&aDialog, IDOK);
      const QRect lList = lAnchored->geometry(), lButton = lOK->geometry();
      aDialog.resize(aDialog.width() + 40, aDialog.height() + 20);
      // The list takes the growth, the button keeps its size and its distance from the bottom.
      EXPECT_EQ(lList.size() + QSize(40, 20), lAnchored->size());
      EXPECT_EQ(lButton.size(), lOK->size());
      EXPECT_EQ(lButton.top() + 20, lOK->geometry().top());
      EXPECT_EQ(lButton.left() + 20, lOK->geometry().left());
      aDialog.resize(10, 10);
      EXPECT_EQ(QSize(c.mMinWidth, c.mMinHeight), aDialog.size());
      aDialog.resize(lDefault.width() + 140, lDefault.height() + 80);
      aDialog.reject();
    });
    EXPECT_EQ(IDCANCEL, c.mRun());
    EXPECT_EQ(lDefault.width() + 140, lProfile.GetInteger("", lPrefix + " Size X", -1));
    EXPECT_EQ(lDefault.height() + 80, lProfile.GetInteger("", lPrefix + " Size Y", -1));
  }
}

TEST_F(CameraSelection, ModuleRowsFollowTheLoader) {
  const std::string lOn = Module("QvCamTest");
  const std::string lOff = Module("QvCamOff");
  const std::string lGone = std::string("QvCamGone") + QvModuleBuildSuffix() + ".so";
  qvp::Profile lProfile = Profile();
  ASSERT_TRUE(lProfile.SetInteger("Camera Modules", lOff, 0));
  ASSERT_TRUE(lProfile.SetInteger("Camera Modules", lGone, 1));
  // Only the modules found on disk, in the loader's order, ticked when enabled.
  const std::vector<QvCameraModuleRow> lRows = {{lOff, false}, {lOn, true}};
  EXPECT_EQ(lRows, QvListCameraModules());
  OnceShown([&lRows](QDialog& aDialog) {
    EXPECT_EQ("Select camera modules to load", aDialog.windowTitle().toStdString());
    EXPECT_EQ("Changes require a restart of the application",
              qvp::ui::WidgetControls(&aDialog).GetText(QvCameraPropertiesDlg::IDC_RESTART_NOTE));
    auto* lList = aDialog.findChild<QListWidget*>(QString::number(QvCameraPropertiesDlg::IDC_MODULE_LIST));
    ASSERT_NE(nullptr, lList);
    ASSERT_EQ(2, lList->count());
    std::vector<QvCameraModuleRow> lShown;
    for (int i = 0; i < lList->count(); ++i)
      lShown.push_back({lList->item(i)->text().toStdString(), lList->item(i)->checkState() == Qt::Checked});
    EXPECT_EQ(lRows, lShown);
    // Cancel changes nothing.
    lList->item(0)->setCheckState(Qt::Checked);
    lList->item(1)->setCheckState(Qt::Unchecked);
    Button(&aDialog, IDCANCEL)->click();
  });
  EXPECT_EQ(IDCANCEL, QvCameraPropertiesDlg().DoModal());
  EXPECT_EQ(lRows, QvListCameraModules());
  EXPECT_TRUE(Loaded(lOn));
  EXPECT_FALSE(Loaded(lOff));
}

// "O&ptions..." over a tree that shows the module's camera: unticking the module frees it and the tree
// loses the camera; ticking it again brings it back.
TEST_F(CameraSelection, OptionsLoadAndFreeModules) {
  const std::string lModule = Module("QvCamTest");
  const auto lToggle = [](bool aTicked) {
    OnceShown([aTicked](QDialog& aDialog) {
      auto* lList = aDialog.findChild<QListWidget*>(QString::number(QvCameraPropertiesDlg::IDC_MODULE_LIST));
      ASSERT_EQ(1, lList->count());
      lList->item(0)->setCheckState(aTicked ? Qt::Checked : Qt::Unchecked);
      Button(&aDialog, IDOK)->click();
    });
  };
  const Tree lWith = {{"Test Module Company", {"Test Module Camera"}}};
  const uint32_t lModuleID = QvCameraRegistry::GetCameraID(200, 1);
  QvCameraSelectionDlg lDialog;
  lDialog.mCameraID = lModuleID;
  OnceShown([&](QDialog& aDialog) {
    EXPECT_EQ(lWith, Shown(*lDialog.GetTree()));
    lToggle(false);
    Button(&aDialog, QvCameraSelectionDlg::IDC_OPTIONS)->click();
    EXPECT_EQ(Tree{}, Shown(*lDialog.GetTree()));
    EXPECT_FALSE(Loaded(lModule));
    EXPECT_FALSE(Enabled(lModule));
    lToggle(true);
    Button(&aDialog, QvCameraSelectionDlg::IDC_OPTIONS)->click();
    EXPECT_EQ(lWith, Shown(*lDialog.GetTree()));
    EXPECT_TRUE(Loaded(lModule));
    aDialog.reject();
  });
  EXPECT_EQ(IDCANCEL, lDialog.DoModal());
  // The flags reach the profile with the loader.
  QvApplyCameraModules(std::vector<QvCameraModuleRow>{{lModule, false}});
  QvCamLoader::DestroyInstance();
  EXPECT_EQ(0, Profile().GetInteger("Camera Modules", lModule, -1));
}

// A module whose camera lives is not freed under it: unticked, it stays loaded with its flag off, and
// the next start leaves it out.
TEST_F(CameraSelection, AModuleWithALiveCameraStaysLoaded) {
  const std::string lModule = Module("QvCamTest");
  grabbertest::GrabberBench lBench("127.47.1.1");
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  QvCameraRegistry lRegistry;
  QvCameraInterface* lMade = nullptr;
  ASSERT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString("Test Module Camera"), &lMade, &lGrabber))
      << qvtest::LastError(lRegistry);
  std::unique_ptr<QvCameraInterface> lCamera(lMade);

  QvApplyCameraModules(std::vector<QvCameraModuleRow>{{lModule, false}});
  EXPECT_TRUE(Loaded(lModule));
  EXPECT_FALSE(Enabled(lModule));
  EXPECT_EQ(1u, lRegistry.CountCameras(QvString("Test Module Camera")));

  lCamera.reset();
  lGrabber.Disconnect();
  QvCamLoader::DestroyInstance();
  EXPECT_FALSE(Loaded(lModule));
  EXPECT_EQ(0u, QvCameraRegistry().CountCameras(QvString("Test Module Camera")));
}
