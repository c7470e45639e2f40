// The filter's property page offscreen: what it shows, the file dialog and the order list, and what
// Apply changes at once (row order) and at the next creation (configuration file).
#include <gtest/gtest.h>

#include <QWidget>

#include <filesystem>

#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/shell.h>

#include "CorvelSourcePropertyPage.h"
#include "dshow_bench.h"

using dshowtest::DShowBench;
using dshowtest::FilterRef;
using qvp::com::E_POINTER;
using qvp::com::S_FALSE;
using qvp::com::S_OK;

namespace {

using Page = CorvelSourcePropertyPage;

class CorvelSourcePage : public testing::Test {
 protected:
  // Qt needs its application object before the first widget is made. If that fails, the fatal
  // check keeps the test body from running.
  void SetUp() override { ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication()); }
};

// A page made by the class's creation function, released with the holder.
struct PageRef {
  Page* mPage = nullptr;
  PageRef() {
    HRESULT lResult = S_OK;
    mPage = static_cast<Page*>(Page::CreateInstance(&lResult));
    // The creation function hands out an object without a reference for the caller, so the holder
    // takes one and gives it back in its destructor.
    if (mPage != nullptr) mPage->AddRef();
  }
  ~PageRef() {
    if (mPage != nullptr) mPage->Release();
  }
  // A copy would release the same reference twice.
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  Page* operator->() const { return mPage; }
};

}  // namespace

TEST_F(CorvelSourcePage, ShowsTheHostAndWarnsWhileGrabbing) {
  DShowBench lBench;
  FilterRef lFilter;
  ASSERT_EQ(S_OK, lFilter.mResult) << lFilter->Host()->ErrorText();
  PageRef lPage;
  EXPECT_EQ(E_POINTER, lPage->OnConnect(nullptr));
  ASSERT_EQ(S_OK, lPage->OnConnect(static_cast<dsbase::SourceFilter*>(lFilter.mFilter)));
  // No parent window is given; the page's window is made on its own and read through its control
  // numbers.
  ASSERT_EQ(S_OK, lPage->Activate(nullptr));
  qvp::ui::WidgetControls lControls(lPage->Window());
  EXPECT_EQ(lBench.ConfigPath(), lControls.GetText(Page::IDC_CONFIG_PATH));
  EXPECT_EQ("64 x 32 ", lControls.GetText(Page::IDC_IMAGE_SIZE));
  EXPECT_EQ(dshowtest::kDShowCamera, lControls.GetText(Page::IDC_CAMERA_CLASS));
  EXPECT_EQ(SourceCameraHost::ClassVersionText(), lControls.GetText(Page::IDC_HELP_LINE));
  ASSERT_EQ(2, lControls.GetItemCount(Page::IDC_ROW_ORDER));
  EXPECT_EQ("Top Down", lControls.GetItemText(Page::IDC_ROW_ORDER, 0));
  EXPECT_EQ("Bottom Up", lControls.GetItemText(Page::IDC_ROW_ORDER, 1));
  // The list index is the host's row order itself: 0 for top down, 1 for bottom up.
  EXPECT_EQ(0, lControls.GetCurSel(Page::IDC_ROW_ORDER));
  // Filling the controls on opening must not count as a change by the user.
  EXPECT_EQ(S_FALSE, lPage->IsPageDirty());
  const std::string lPng = lBench.Folder() + "/page.png";
  EXPECT_TRUE(qvp::ui::RenderToPng(lPage->Window(), lPng));
  EXPECT_GT(std::filesystem::file_size(lPng), 0u);
  lPage->Deactivate();

  // Opened while the host grabs on channel 0.
  ASSERT_TRUE(lFilter->Host()->StartGrabbing(0));
  ASSERT_EQ(S_OK, lPage->Activate(nullptr));
  // The window is asked for again after the second activation, instead of using lControls from the
  // first. The help line now shows the warning in place of the class version.
  EXPECT_EQ("WARNING: Currently acquiring...",
            qvp::ui::WidgetControls(lPage->Window()).GetText(Page::IDC_HELP_LINE));
  // Stopped before the pin is connected below, so that channel 0 is free for the sink's run.
  EXPECT_TRUE(lFilter->Host()->StopGrabbing(0));
  lPage->Deactivate();
  lPage->OnDisconnect();
  // Samples are grabbed as before once the preview's grabbing stopped.
  ASSERT_EQ(S_OK, lFilter->Pin(0)->Connect());
  dshowtest::RecordingSink lSink(1);
  lSink.RunToEnd(*lFilter.mFilter);
  EXPECT_EQ(1u, lSink.mSamples.size());
}

TEST_F(CorvelSourcePage, ApplyStoresTheOrderAtOnceAndThePathForTheNextCreation) {
  DShowBench lBench;
  const std::string lOther = lBench.Folder() + "/other.xml";
  // The copy is a complete configuration for the same device, so a filter can really connect with
  // it later.
  std::filesystem::copy_file(lBench.ConfigPath(), lOther);
  {
    FilterRef lFilter;
    ASSERT_EQ(S_OK, lFilter.mResult) << lFilter->Host()->ErrorText();
    PageRef lPage;
    int lDirtyCalls = 0;
    // The site is told of each change; the counter shows how often.
    lPage->SetPageSite([&lDirtyCalls] { ++lDirtyCalls; });
    ASSERT_EQ(S_OK, lPage->OnConnect(static_cast<dsbase::SourceFilter*>(lFilter.mFilter)));
    ASSERT_EQ(S_OK, lPage->Activate(nullptr));
    qvp::ui::WidgetControls lControls(lPage->Window());
    {
      // Cancelled: nothing changes.
      qvp::ui::ScriptedFileDialogs lDialogs(
          std::vector<std::vector<std::string>>{std::vector<std::string>{}});
      // An empty answer stands for a cancelled dialog. The help line says so, but the path stays,
      // the page stays clean and the site is not called.
      lPage->OnReceiveMessage(Page::IDC_BROWSE);
      ASSERT_EQ(1u, lDialogs.mFiles.size());
      EXPECT_EQ("config:Open File", lDialogs.mFiles[0].mTitle);
      EXPECT_TRUE(lDialogs.mFiles[0].mOpen);
      EXPECT_EQ("Images(*.xml) (*.xml)", lDialogs.mFiles[0].mNameFilters.at(0));
      EXPECT_EQ("Could not open configuration file.", lControls.GetText(Page::IDC_HELP_LINE));
      EXPECT_EQ(lBench.ConfigPath(), lControls.GetText(Page::IDC_CONFIG_PATH));
      EXPECT_EQ(S_FALSE, lPage->IsPageDirty());
    }
    {
      qvp::ui::ScriptedFileDialogs lDialogs({{lOther}});
      lPage->OnReceiveMessage(Page::IDC_BROWSE);
      EXPECT_EQ("Change will be applied at the next restart.", lControls.GetText(Page::IDC_HELP_LINE));
      EXPECT_EQ(lOther, lControls.GetText(Page::IDC_CONFIG_PATH));
      EXPECT_EQ(S_OK, lPage->IsPageDirty());
    }
    lControls.SetCurSel(Page::IDC_ROW_ORDER, 1);
    // The message is sent by hand after the selection, as the page takes up a new order when it
    // receives this message.
    lPage->OnReceiveMessage(Page::IDC_ROW_ORDER);
    EXPECT_EQ("Modifies the image presentation (Top-Down or Bottom-Up)",
              lControls.GetText(Page::IDC_HELP_LINE));
    // One call for the file chosen and one for the order; the cancelled dialog added none.
    EXPECT_EQ(2, lDirtyCalls);
    ASSERT_EQ(S_OK, lPage->Apply());
    EXPECT_EQ(S_FALSE, lPage->IsPageDirty());
    // The order at once; the path is the host's for the next creation; the file is written later.
    EXPECT_EQ(1, lFilter->Host()->RowOrder());
    EXPECT_EQ(lOther, lFilter->Host()->ConfigPath());
    // Apply changes the host in memory. The file is written when the last filter is released, at
    // the end of this block.
    EXPECT_EQ(std::string::npos, lBench.ReadSettings().find(lOther));
    lPage->Deactivate();
    lPage->OnDisconnect();
  }
  // Released: the settings carry the new file, and the next filter connects with it.
  EXPECT_NE(std::string::npos, lBench.ReadSettings().find("CONFIG_FILE=" + lOther + "\n"));
  EXPECT_NE(std::string::npos, lBench.ReadSettings().find("TOP_BOTTOM=1\n"));
  // With the first configuration gone, the next filter can connect only if it really reads the
  // path stored by Apply.
  std::filesystem::remove(lBench.ConfigPath());
  FilterRef lNext;
  EXPECT_EQ(S_OK, lNext.mResult) << lNext->Host()->ErrorText();
  EXPECT_EQ(lOther, lNext->Host()->ConfigPath());
  EXPECT_EQ(1, lNext->Host()->RowOrder());
}
