// The medium grabber's pages, drawn offscreen: the grabber's own, then a features page for each inner
// grabber that has extensions and for each device.
#include <gtest/gtest.h>

#include <qvp/ui/application.h>

#include <string>

#include "QvGrabberExtension.h"
#include "QvGrabberMedium.h"
#include "QvPropertySheet.h"
#include "grabber/grabber_bench.h"

namespace {

using grabbertest::GrabberBench;
using grabbertest::Identity;

TEST(MediumPages, AFeaturesPageForEachInnerGrabberWithExtensionsAndForEachDevice) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  // Module 1 gives its grabber extensions, module 2 none.
  GrabberBench lFirst("127.46.57.1", Identity{.mModule = 1});
  GrabberBench lSecond("127.46.57.2", Identity{.mModule = 2});
  QvGrabberMedium lGrabber;
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lFirst.Config(), lSecond.Config(), 0))
      << qvtest::LastError(lGrabber);
  ASSERT_NE(0u, lGrabber.GetGrabber(0).GetExtensionCount());
  ASSERT_EQ(0u, lGrabber.GetGrabber(1).GetExtensionCount());
  QvPropertySheet lSheet("Configuration");
  ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lSheet)) << qvtest::LastError(lGrabber);
  std::string lTitles;
  for (int i = 0; i < lSheet.GetPageCount(); ++i) lTitles += lSheet.GetPage(i)->GetTitle() + ";";
  EXPECT_EQ(
      "Grabber Settings;GPIO Control Bits;Port Communication;Grabber #1 Features;Device #1 Features;"
      "Device #2 Features;",
      lTitles);
  while (lSheet.GetPageCount() != 0) delete lSheet.GetPage(0);

  // The first inner grabber's extensions with every parameter hidden: its page takes none of them and
  // is not added.
  const QvGrabber& lInner = lGrabber.GetGrabber(0);
  for (uint32_t k = 0; k < lInner.GetExtensionCount(); ++k) {
    QvGrabberExtension* lExtension = lInner.GetExtensionByIndex(k);
    ASSERT_NE(nullptr, lExtension);
    for (uint32_t i = 0; i < lExtension->GetParameterCount(); ++i) lExtension->SetHiddenByIndex(i, true);
  }
  QvPropertySheet lHidden("Configuration");
  ASSERT_EQ(QV_RESULT_OK, lGrabber.AddPropertyPage(&lHidden)) << qvtest::LastError(lGrabber);
  lTitles.clear();
  for (int i = 0; i < lHidden.GetPageCount(); ++i) lTitles += lHidden.GetPage(i)->GetTitle() + ";";
  EXPECT_EQ("Grabber Settings;GPIO Control Bits;Port Communication;Device #1 Features;Device #2 Features;",
            lTitles);
  while (lHidden.GetPageCount() != 0) delete lHidden.GetPage(0);
  EXPECT_EQ(QV_RESULT_OK, lGrabber.Disconnect());
}

}  // namespace
