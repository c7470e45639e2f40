// Closing the configurator's pages and dialogs while an edit holds the keyboard focus: the edit is
// destroyed with the window, loses its focus as it goes, and nothing may then read the controls that
// went before it (run under the address sanitizer to see a read of a freed control).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/dialog.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/property_sheet.h>

#include "ConfiguratorDialogs.h"
#include "ConfiguratorPage.h"
#include "PulseGenPage.h"
#include "bridge_bench.h"
#include "qv_ui_test.h"

namespace {

// Every message box is answered at once (a commit may refuse a text with one).
class AnsweredBoxes : public qvp::ui::MessageBoxHandler {
 public:
  AnsweredBoxes() : mPrevious(qvp::ui::SetMessageBoxHandler(this)) {}
  ~AnsweredBoxes() { qvp::ui::SetMessageBoxHandler(mPrevious); }
  int Show(QWidget*, const qvp::ui::BoxRequest& aBox) override {
    mTexts.push_back(aBox.mText);
    return aBox.mButtons == qvp::ui::BoxButtons::kOk ? qvp::ui::IDOK : qvp::ui::IDYES;
  }
  std::vector<std::string> mTexts;

 private:
  qvp::ui::MessageBoxHandler* mPrevious;
};

// An edit of a shown window: the panel (its object name, the template's number) and the edit's id.
struct EditPlace {
  std::string mPanel;
  int mId = 0;
  int mTab = -1;  // the configurator page's tab selected to show it, -1 for none
};

std::string PlaceName(const EditPlace& aPlace) {
  return aPlace.mPanel + ":" + std::to_string(aPlace.mId) + " (tab " + std::to_string(aPlace.mTab) + ")";
}

// The edits shown below aRoot that can take the focus, enabled or not (a click elsewhere enables
// them), with the panel each belongs to.
std::vector<EditPlace> FocusableEdits(QWidget* aRoot, int aTab) {
  std::vector<EditPlace> lEdits;
  for (QLineEdit* lEdit : aRoot->findChildren<QLineEdit*>()) {
    bool lNumber = false;
    const int lId = lEdit->objectName().toInt(&lNumber);
    if (!lNumber || !lEdit->isVisible() || lEdit->focusPolicy() == Qt::NoFocus) continue;
    QWidget* lPanel = lEdit->parentWidget();
    while (lPanel != nullptr && lPanel != aRoot && lPanel->parentWidget() != aRoot)
      lPanel = lPanel->parentWidget();
    lEdits.push_back({lPanel != nullptr ? lPanel->objectName().toStdString() : "", lId, aTab});
  }
  return lEdits;
}

QLineEdit* FindEdit(QWidget* aRoot, const EditPlace& aPlace) {
  for (QLineEdit* lEdit : aRoot->findChildren<QLineEdit*>()) {
    if (lEdit->objectName().toInt() != aPlace.mId || !lEdit->isVisible()) continue;
    QWidget* lPanel = lEdit->parentWidget();
    while (lPanel != nullptr && lPanel != aRoot && lPanel->parentWidget() != aRoot)
      lPanel = lPanel->parentWidget();
    if (lPanel != nullptr && lPanel->objectName().toStdString() == aPlace.mPanel) return lEdit;
  }
  return nullptr;
}

// Records whether the edit still held the keyboard focus as it was destroyed.
class DestroyedWithFocus : public QObject {
 public:
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    // A destroyed edit is no line edit any more by the time its base class lets go of the focus.
    if (aEvent->type() == QEvent::FocusOut && qobject_cast<QLineEdit*>(aObject) == nullptr) mLost = true;
    return false;
  }
  bool mLost = false;
};

// The edit given the keyboard focus in its active window, then its window closed by aClose; false
// when the edit did not get the focus.
bool CloseWithFocusIn(QLineEdit* aEdit, const std::function<void()>& aClose, DestroyedWithFocus& aRecorder) {
  QWidget* lWindow = aEdit->window();
  lWindow->activateWindow();
  if (!QTest::qWaitForWindowActive(lWindow)) {
    ADD_FAILURE() << "the window did not become active";
    return false;
  }
  aEdit->setFocus(Qt::OtherFocusReason);
  const bool lFocused = aEdit->hasFocus();
  // Installed last, the recorder sees the event before the window's own filters.
  aEdit->installEventFilter(&aRecorder);
  aClose();
  return lFocused;
}

// A sheet whose window the test can destroy.
class ClosableSheet : public qvp::ui::PropertySheet {
 public:
  using qvp::ui::PropertySheet::DestroyWindow;
  using qvp::ui::PropertySheet::PropertySheet;
};

class ClosingBench : public bridgetest::FamilyBridge {
 protected:
  ClosingBench() { mNetwork = "127.76."; }
  void SetUp() override {
    ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
    FamilyBridge::SetUp();
  }
  QvExternalProgramPage* GetConfiguratorPage() const override { return mShownPage; }

  // The sheet of the two pages opened on aPage; aScript runs inside with the sheet shown and closes it.
  void WithSheet(const std::string& aPage,
                 const std::function<void(ClosableSheet&, QvExternalProgramPage&)>& aScript) {
    QvExternalProgramPage lPage;
    CPulseGenPage lTriggering;
    mShownPage = &lPage;
    {
      ClosableSheet lSheet("OrvexGigE");
      lSheet.AddPage(&lTriggering);
      lSheet.AddPage(&lPage);
      lSheet.SetActivePage(aPage == "Triggering" ? static_cast<qvp::ui::PropertyPage*>(&lTriggering)
                                                 : &lPage);
      qvtest::WhileModal([&] {
        aScript(lSheet, lPage);
        if (lSheet.GetWindow() != nullptr && lSheet.GetWindow()->isVisible()) lSheet.GetWindow()->reject();
      });
      lSheet.DoModal();
    }
    mShownPage = nullptr;
  }

  // The configurator page's tab row.
  static QTabBar* Tabs(QvExternalProgramPage& aPage) {
    return aPage.HasWindow() ? qobject_cast<QTabBar*>(
                                   qvp::ui::FindControl(aPage.GetWidget(), QvExternalProgramPage::IDC_TAB))
                             : nullptr;
  }
  static QWidget* PageWidget(qvp::ui::PropertySheet& aSheet) {
    qvp::ui::PropertyPage* lPage = aSheet.GetActivePage();
    return lPage != nullptr && lPage->HasWindow() ? lPage->GetWidget() : nullptr;
  }

  // Every edit of the page that can take the focus (on the configurator page with each tab shown).
  std::vector<EditPlace> EditsOf(const std::string& aPage) {
    std::vector<EditPlace> lEdits;
    WithSheet(aPage, [&](ClosableSheet& aSheet, QvExternalProgramPage& aConfigurator) {
      QWidget* lRoot = PageWidget(aSheet);
      ASSERT_NE(nullptr, lRoot) << aPage;
      QTabBar* lTabs = aPage == "Triggering" ? nullptr : Tabs(aConfigurator);
      for (int lTab = lTabs != nullptr ? 0 : -1; lTab < (lTabs != nullptr ? lTabs->count() : 0); ++lTab) {
        if (lTab >= 0) lTabs->setCurrentIndex(lTab);
        QApplication::processEvents();
        for (const EditPlace& lPlace : FocusableEdits(lRoot, lTab)) {
          bool lKnown = false;
          for (const EditPlace& lOld : lEdits)
            lKnown = lKnown || (lOld.mPanel == lPlace.mPanel && lOld.mId == lPlace.mId);
          if (!lKnown) lEdits.push_back(lPlace);
        }
      }
    });
    return lEdits;
  }

  QvExternalProgramPage* mShownPage = nullptr;
};

struct PageCase {
  const char* mCamera;
  const char* mPage;
  size_t mLeastEdits;  // the edits there are at least
};

// Each page of each camera closed with the focus in each of its edits, a text typed into it.
TEST_F(ClosingBench, EveryPageClosesWithTheFocusInAnyOfItsEdits) {
  const PageCase kCases[] = {
      {"KVR-HT26--G", "Triggering", 11},
      {"KVR-HT26W-G", "Triggering", 11},
      {"KVR-HT26--G", "Orvex Configurator", 18},
      {"KVR-HT17--G", "Orvex Configurator", 18},
  };
  AnsweredBoxes lBoxes;
  for (const PageCase& lCase : kCases) {
    SCOPED_TRACE(std::string(lCase.mCamera) + " " + lCase.mPage);
    CreateCamera(lCase.mCamera);
    const std::vector<EditPlace> lEdits = EditsOf(lCase.mPage);
    EXPECT_GE(lEdits.size(), lCase.mLeastEdits);
    for (const EditPlace& lPlace : lEdits) {
      SCOPED_TRACE(PlaceName(lPlace));
      bool lFocused = false;
      DestroyedWithFocus lRecorder;
      WithSheet(lCase.mPage, [&](ClosableSheet& aSheet, QvExternalProgramPage& aConfigurator) {
        // No events handled here: the window system's activation of the sheet is still to come.
        if (lPlace.mTab >= 0) Tabs(aConfigurator)->setCurrentIndex(lPlace.mTab);
        QLineEdit* lEdit = FindEdit(PageWidget(aSheet), lPlace);
        ASSERT_NE(nullptr, lEdit);
        // Enabled, a text typed in, which a commit would check against the other controls.
        lEdit->setEnabled(true);
        if (!lEdit->isReadOnly()) lEdit->setText("100");
        // The sheet's window destroyed as it is when the sheet closes, while the window is still active:
        // the pages' windows go first, the edit with them.
        lFocused = CloseWithFocusIn(
            lEdit, [&] { aSheet.DestroyWindow(); }, lRecorder);
      });
      EXPECT_TRUE(lFocused) << "the edit did not take the focus";
      EXPECT_TRUE(lRecorder.mLost) << "the edit did not hold the focus as the page closed";
      mCamera.TakeCommands();
    }
  }
}

// The configurator's dialogs closed with the focus in each of their edits.
TEST_F(ClosingBench, EveryDialogClosesWithTheFocusInAnyOfItsEdits) {
  struct DialogCase {
    const char* mName;
    std::function<std::unique_ptr<qvp::ui::Dialog>(QvExternalProgramPage&)> mMake;
  };
  static const char kMap[] = "1 10 20\r\n2 30 40\r\n";
  const DialogCase kDialogs[] = {
      {"CCamInfo", [](QvExternalProgramPage& aPage) { return std::make_unique<CCamInfo>(&aPage); }},
      {"CDefectMap",
       [](QvExternalProgramPage&) {
         auto lMap = std::make_unique<CDefectMap>();
         lMap->m_pszMap = kMap;
         return lMap;
       }},
      {"CDlgReset", [](QvExternalProgramPage&) { return std::make_unique<CDlgReset>(); }},
  };
  CreateCamera("KVR-HT26--G");
  AnsweredBoxes lBoxes;
  QvExternalProgramPage lPage;
  for (const DialogCase& lCase : kDialogs) {
    SCOPED_TRACE(lCase.mName);
    // The dialog's edits, then the dialog opened anew for each and closed with the focus in it.
    std::vector<int> lIds;
    {
      std::unique_ptr<qvp::ui::Dialog> lDialog = lCase.mMake(lPage);
      qvtest::WhileModal([&] {
        for (const EditPlace& lPlace : FocusableEdits(lDialog->GetDialog(), -1)) lIds.push_back(lPlace.mId);
        lDialog->GetDialog()->reject();
      });
      lDialog->DoModal();
    }
    for (int lId : lIds) {
      SCOPED_TRACE(lId);
      std::unique_ptr<qvp::ui::Dialog> lDialog = lCase.mMake(lPage);
      bool lFocused = false;
      DestroyedWithFocus lRecorder;
      qvtest::WhileModal([&] {
        auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lDialog->GetDialog(), lId));
        ASSERT_NE(nullptr, lEdit);
        lFocused = CloseWithFocusIn(
            lEdit, [&] { lDialog->GetDialog()->reject(); }, lRecorder);
      });
      lDialog->DoModal();
      EXPECT_TRUE(lFocused) << "the edit did not take the focus";
    }
  }
}

}  // namespace
