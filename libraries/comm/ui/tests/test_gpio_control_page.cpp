// The GPIO control page against the simulated device: its logic over a headless store of its
// controls, and the page itself in a sheet, offscreen, clicked and ticked on the test clock.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QTest>
#include <string>
#include <vector>

#include <qvp/clock.h>
#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/timers.h>

#include "DeviceParameterIDs.h"
#include "gpio/GPIOControlLogic.h"
#include "QvDeviceSheet.h"
#include "QvGPIOControlPage.h"
#include "QvPropertySheet.h"
#include "gpio_bench.h"
#include "qv_ui_test.h"

using namespace gpiocontrol;
using qvtest::GPIOBench;

namespace {

constexpr uint32_t kBroadcast = CmdLinkFlags::FLAG_BROADCAST;
// One ReadGPIO reads the register twice: for the control bits and for the inputs.
const std::vector<uint8_t> kOneReadGPIO = {OPCODE_READ_REGISTERS, OPCODE_READ_REGISTERS};
const std::vector<uint8_t> kNothing = {};

// The ticked boxes of a row as a string of 0 and 1, bit 0 first.
std::string Row(const qvp::ui::Controls& aControls, int (*aId)(int)) {
  std::string lText;
  for (int n = 0; n < kBits; ++n) lText += aControls.GetCheck(aId(n)) ? '1' : '0';
  return lText;
}
int Input(int n) { return InputId(n); }
int ReadBit(int n) { return ReadBitId(n); }
int WriteBit(int n) { return WriteBitId(n); }

std::string Pages(QvPropertySheet& aSheet) {
  std::string lTitles;
  for (int i = 0; i < aSheet.GetPageCount(); ++i) {
    qvp::ui::PropertyPage* lPage = aSheet.GetPage(i);
    lTitles += lPage->GetTitle() + (aSheet.IsAdvancedPage(lPage) ? " (advanced);" : ";");
  }
  return lTitles;
}

void DeletePages(QvPropertySheet& aSheet) {
  while (aSheet.GetPageCount() != 0) {
    qvp::ui::PropertyPage* lPage = aSheet.GetPage(0);
    aSheet.RemovePage(0);
    delete lPage;
  }
}

QvGPIOControlBits& Bits(QvDevice& aDevice) {
  return *dynamic_cast<QvGPIOControlBits*>(aDevice.GetExtension(QvGPIOControlBits::ID));
}

}  // namespace

TEST(GPIOControlLogic, ReadsWritesAndShowsTheBits) {
  GPIOBench lBench("127.39.1.1");
  ASSERT_TRUE(lBench.mConnected);
  qvtest::FlagRecordingLink& lLink = lBench.RecordFlags();
  qvp::ui::HeadlessControls lControls(Table());
  GPIOControlLogic lLogic(lBench.mDevice);

  // The first read ticks the write row; the display-only boxes and bits 4 to 15 are disabled.
  lBench.SetRegister(0x800B0000);
  lBench.TakeCommands();
  lLogic.Init(lControls);
  EXPECT_EQ(kOneReadGPIO, lBench.TakeCommands());
  EXPECT_EQ("1101000000000001", Row(lControls, WriteBit));
  EXPECT_EQ("0000000000000000", Row(lControls, ReadBit));
  for (int n = 0; n < kBits; ++n) {
    EXPECT_FALSE(lControls.IsEnabled(InputId(n)));
    EXPECT_FALSE(lControls.IsEnabled(ReadBitId(n)));
    EXPECT_EQ(n < 4, lControls.IsEnabled(WriteBitId(n))) << n;
  }
  EXPECT_TRUE(lControls.IsEnabled(IDC_BROADCAST));
  EXPECT_EQ("Broadcast", lControls.GetText(IDC_BROADCAST));

  lBench.SetRegister(0x00050003);
  lLogic.Refresh(lControls);
  EXPECT_EQ("1010000000000000", Row(lControls, ReadBit));
  EXPECT_EQ("1100000000000000", Row(lControls, Input));

  // Ticking bit n sets it, unticking clears it; Broadcast goes with every write.
  struct Click {
    int mBit;
    bool mTicked;
    bool mBroadcast;
    uint32_t mWord;
  };
  const Click kClicks[] = {
      {.mBit = 2, .mTicked = true, .mBroadcast = false, .mWord = 0x00040000},
      {.mBit = 2, .mTicked = false, .mBroadcast = false, .mWord = 0x00000004},
      {.mBit = 0, .mTicked = true, .mBroadcast = true, .mWord = 0x00010000},
      {.mBit = 3, .mTicked = false, .mBroadcast = true, .mWord = 0x00000008},
  };
  lLink.TakeFlags();
  for (const Click& lClick : kClicks) {
    SCOPED_TRACE(lClick.mWord);
    lControls.SetCheck(IDC_BROADCAST, lClick.mBroadcast);
    lControls.SetCheck(WriteBitId(lClick.mBit), lClick.mTicked);
    EXPECT_TRUE(lLogic.OnCommand(lControls, WriteBitId(lClick.mBit)));
    EXPECT_EQ(lClick.mWord, lBench.Register());
    EXPECT_EQ(std::vector<uint32_t>{lClick.mBroadcast ? kBroadcast : 0}, lLink.TakeFlags());
  }
  lBench.TakeCommands();
  EXPECT_FALSE(lLogic.OnCommand(lControls, IDC_BROADCAST));
  EXPECT_FALSE(lLogic.OnCommand(lControls, InputId(0)));
  EXPECT_EQ(kNothing, lBench.TakeCommands());
}

// A read that fails leaves the read rows as the last good one showed them.
TEST(GPIOControlLogic, AFailedReadLeavesTheRows) {
  GPIOBench lBench("127.39.1.2");
  ASSERT_TRUE(lBench.mConnected);
  qvp::ui::HeadlessControls lControls(Table());
  GPIOControlLogic lLogic(lBench.mDevice);
  lLogic.Init(lControls);
  lBench.SetRegister(0x00090006);
  lLogic.Refresh(lControls);
  ASSERT_EQ("1001000000000000", Row(lControls, ReadBit));
  // Bounded waits for the answers that do not come.
  ASSERT_EQ(QV_RESULT_OK, lBench.mDevice.SetParameter(device_parameter::ANSWER_TIMEOUT, uint32_t(20)));
  ASSERT_EQ(QV_RESULT_OK, lBench.mDevice.SetParameter(device_parameter::COMMAND_RETRY_COUNT, uint32_t(1)));
  lBench.StopDevice();
  lLogic.Refresh(lControls);
  EXPECT_EQ("1001000000000000", Row(lControls, ReadBit));
  EXPECT_EQ("0110000000000000", Row(lControls, Input));
}

// The extension adds its page, advanced, after the features and before the port pages; a multicast slave
// gets none.
TEST(GPIOControlPage, TheSheetOfAMasterListsItAdvanced) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  GPIOBench lBench("127.39.1.3");
  ASSERT_TRUE(lBench.mConnected);
  QvPropertySheet lSheet("Configuration");
  ASSERT_EQ(QV_RESULT_OK, lBench.mDevice.AddPropertyPage(&lSheet));
  // Flow control's delay shows in the features page.
  EXPECT_EQ("Device Features;GPIO Control Bits (advanced);Port Communication (advanced);", Pages(lSheet));
  auto* lPage = dynamic_cast<QvGPIOControlPage*>(lSheet.GetPage(1));
  ASSERT_NE(nullptr, lPage);
  EXPECT_EQ(&Bits(lBench.mDevice), lPage->GetExtension());
  DeletePages(lSheet);

  // Added to a plain sheet, the page is not marked.
  qvp::ui::PropertySheet lPlain("Plain");
  ASSERT_EQ(QV_RESULT_OK, Bits(lBench.mDevice).AddPropertyPage(&lPlain));
  ASSERT_EQ(1, lPlain.GetPageCount());
  delete lPlain.GetPage(0);

  QvDevice& lDevice = lBench.mDevice;
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetReadOnly(device_parameter::DATA_SENDING_MODE_MASTER, false));
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
  ASSERT_EQ(QV_RESULT_OK, lDevice.AddPropertyPage(&lSheet));
  EXPECT_EQ(QV_RESULT_OK, Bits(lDevice).AddPropertyPage(&lSheet));
  // Only the features page, which shows the flow control's delay.
  EXPECT_EQ("Device Features;", Pages(lSheet));
  DeletePages(lSheet);
}

// Open in a sheet: clicks write, the timer shows the read rows while the page is the active one.
TEST(GPIOControlPage, ClicksWriteAndTheTimerReadsWhileActive) {
  // The device's link threads may still hold the clock once the test's own is out of force: it
  // outlives them.
  qvp::TestClock lClock;
  GPIOBench lBench("127.39.1.4");
  ASSERT_TRUE(lBench.mConnected);
  qvtest::FlagRecordingLink& lLink = lBench.RecordFlags();
  lBench.SetRegister(0x00020000);
  qvp::ScopedClock lUse(lClock);
  qvp::ui::ScopedClockTimers lOnClock;
  QvGPIOControlPage lPage(&Bits(lBench.mDevice));
  qvp::ui::PropertyPage lOther("Other");
  QvPropertySheet lSheet("Configuration");
  lSheet.AddPage(&lPage);
  lSheet.AddPage(&lOther);
  lBench.TakeCommands();
  qvtest::WhileModal([&] {
    qvp::ui::Controls& lControls = lPage.GetControls();
    EXPECT_EQ(kOneReadGPIO, lBench.TakeCommands());
    EXPECT_EQ("0100000000000000", Row(lControls, WriteBit));
    auto lBox = [&](int aId) {
      return qobject_cast<QCheckBox*>(qvp::ui::FindControl(lPage.GetWidget(), aId));
    };
    ASSERT_NE(nullptr, lBox(WriteBitId(2)));
    EXPECT_FALSE(lBox(WriteBitId(4))->isEnabled());
    EXPECT_FALSE(lBox(InputId(0))->isEnabled());

    // Clicks on the write row.
    lLink.TakeFlags();
    QTest::mouseClick(lBox(WriteBitId(2)), Qt::LeftButton);
    EXPECT_EQ(0x00040000u, lBench.Register());
    QTest::mouseClick(lBox(WriteBitId(2)), Qt::LeftButton);
    EXPECT_EQ(0x00000004u, lBench.Register());
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), lLink.TakeFlags());
    QTest::mouseClick(lBox(IDC_BROADCAST), Qt::LeftButton);
    EXPECT_EQ(std::vector<uint32_t>{}, lLink.TakeFlags());
    QTest::mouseClick(lBox(WriteBitId(0)), Qt::LeftButton);
    QTest::mouseClick(lBox(WriteBitId(1)), Qt::LeftButton);
    EXPECT_EQ(0x00000002u, lBench.Register());
    EXPECT_EQ((std::vector<uint32_t>{kBroadcast, kBroadcast}), lLink.TakeFlags());

    // The timer: nothing before its period, then one read that shows both rows.
    lBench.SetRegister(0x00050003);
    lBench.TakeCommands();
    const QImage lUnticked = lBox(InputId(0))->grab().toImage();
    lClock.AdvanceMs(kReadPeriodMs - 1);
    EXPECT_EQ(kNothing, lBench.TakeCommands());
    lClock.AdvanceMs(1);
    EXPECT_EQ(kOneReadGPIO, lBench.TakeCommands());
    EXPECT_EQ("1010000000000000", Row(lControls, ReadBit));
    EXPECT_EQ("1100000000000000", Row(lControls, Input));
    // A ticked box draws otherwise than it did unticked.
    EXPECT_NE(lUnticked, lBox(InputId(0))->grab().toImage());
    EXPECT_EQ(lUnticked, lBox(InputId(2))->grab().toImage());

    // Another page active: no reads; back again: reads.
    ASSERT_TRUE(lSheet.SetActivePage(&lOther));
    lClock.AdvanceMs(5 * kReadPeriodMs);
    EXPECT_EQ(kNothing, lBench.TakeCommands());
    ASSERT_TRUE(lSheet.SetActivePage(&lPage));
    lClock.AdvanceMs(kReadPeriodMs);
    EXPECT_EQ(kOneReadGPIO, lBench.TakeCommands());
    lSheet.PressButton(qvp::ui::IDCANCEL);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
}
