// The device page's dialogs headless: the time-out calculator's computation, inputs and stored values,
// the multicast dialog's address and enabling, the serial dialog's values, and how the page opens them
// and takes their results, with the time-outs filled from a camera model.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "QvMulticastingDialog.h"
#include "QvSerialConfigDialog.h"
#include "QvTimeoutDialog.h"
#include "device_page_fixture.h"
#include "qv_ui_test.h"

namespace {

using namespace device_page;
using devicetest::DevicePageTest;
using qvp::ui::HeadlessControls;
using qvp::ui::ScriptedMessageBoxes;
using T = QvTimeoutDialogLogic;
using M = QvMulticastingDialogLogic;
using S = QvSerialConfigDialogLogic;

// Joins the results in the order first packet, packet, request, so one comparison checks all three
// and a failure prints them together.
std::string Results(const T& aCalculator) {
  return std::to_string(aCalculator.m_nFirstPacketTimeout) + " / " +
         std::to_string(aCalculator.m_nPacketTimeout) + " / " + std::to_string(aCalculator.m_nRequestTimeout);
}

// The first-packet time is the request time less the transfer time, cut to whole milliseconds:
// 307200 bytes at 100 MB/s take 3.072 ms, and 5000 - 3.072 gives 4996. The packet time is the
// request time shared among the packets: 5000 / 38 gives 131.
TEST_F(DevicePageTest, CalculatorComputesTheThreeTimeouts) {
  struct Case {
    const char* mWhat;
    uint32_t mImageSize;
    int32_t mLinkType;
    // The defaults serve the cases that leave these members out, so each case names just the
    // inputs it is about.
    uint32_t mPacketSize = 8128;
    uint32_t mRequestTime = 5000;
    bool mLineScan = false;
    uint32_t mLineCount = 1;
    std::string mResults;
  };
  // On Fast Ethernet the transfer takes 30.72 ms, which leaves 4969, and the packet time is
  // multiplied by ten after it was cut to whole milliseconds: 131 x 10 = 1310, not 1315. Index 2
  // gets the slow transfer time but not the factor of ten. The packet time has a floor of 20 ms,
  // applied after the factor: 700 / 38 is 18 and becomes 20, and in the last case 20 / 38 is 0 and
  // becomes 20, not 200. For line scan 8128 / 640 keeps its fraction: 12.7 x 131 gives 1663, where
  // 12 x 131 would be 1572.
  const Case kCases[] = {
      // 38 packets of 8128 bytes; 3.072 ms on the link.
      {.mWhat = "Gigabit Ethernet", .mImageSize = 640 * 480, .mLinkType = 0, .mResults = "4996 / 131 / 5000"},
      {.mWhat = "Fast Ethernet", .mImageSize = 640 * 480, .mLinkType = 1, .mResults = "4969 / 1310 / 5000"},
      {.mWhat = "a link index the list does not hold counts as the slower link",
       .mImageSize = 640 * 480,
       .mLinkType = 2,
       .mResults = "4969 / 131 / 5000"},
      {.mWhat = "a request time below 20 ms a packet",
       .mImageSize = 640 * 480,
       .mLinkType = 0,
       .mRequestTime = 700,
       .mResults = "696 / 20 / 700"},
      // A line of 640 bytes: 8128 / 640 x 131.
      {.mWhat = "line scan",
       .mImageSize = 640 * 480,
       .mLinkType = 0,
       .mLineScan = true,
       .mLineCount = 480,
       .mResults = "4996 / 1663 / 5000"},
      {.mWhat = "a request time shorter than the transfer gives no first-packet time",
       .mImageSize = 640 * 480,
       .mLinkType = 1,
       .mRequestTime = 20,
       .mResults = "0 / 20 / 20"},
  };
  for (const Case& lCase : kCases) {
    // A new calculator for each case keeps the results of one case from passing for those of the
    // next. The image size is set directly, so the width, height and bit depth play no part here.
    T lCalculator;
    lCalculator.m_nImageSize = lCase.mImageSize;
    lCalculator.m_nLinkType = lCase.mLinkType;
    lCalculator.m_nPacketSize = lCase.mPacketSize;
    lCalculator.m_nMaxRequestTime = lCase.mRequestTime;
    lCalculator.m_bLineScan = lCase.mLineScan;
    lCalculator.m_nLineCount = lCase.mLineCount;
    lCalculator.Compute();
    EXPECT_EQ(lCase.mResults, Results(lCalculator)) << lCase.mWhat;
  }
}

// What the formula cannot divide by keeps the last results.
TEST_F(DevicePageTest, CalculatorKeepsItsResultsForInputsItCannotTake) {
  struct Case {
    const char* mWhat;
    uint32_t mImageSize;
    uint32_t mPacketSize;
    bool mLineScan;
    uint32_t mLineCount;
  };
  // Each case breaks one condition. A packet size of 31 is just under the smallest the control
  // accepts, 32, and 100 bytes in 101 lines leave less than one byte a line.
  const Case kCases[] = {
      {.mWhat = "packet size 0", .mImageSize = 307200, .mPacketSize = 0, .mLineScan = false, .mLineCount = 1},
      {.mWhat = "packet size 31",
       .mImageSize = 307200,
       .mPacketSize = 31,
       .mLineScan = false,
       .mLineCount = 1},
      {.mWhat = "no image", .mImageSize = 0, .mPacketSize = 8128, .mLineScan = false, .mLineCount = 1},
      {.mWhat = "more lines than bytes",
       .mImageSize = 100,
       .mPacketSize = 64,
       .mLineScan = true,
       .mLineCount = 101},
  };
  for (const Case& lCase : kCases) {
    T lCalculator;
    // A valid computation comes first, so that there are known results to keep.
    lCalculator.m_nImageSize = 307200;
    lCalculator.m_nPacketSize = 8128;
    lCalculator.m_nMaxRequestTime = 5000;
    lCalculator.Compute();
    lCalculator.m_nImageSize = lCase.mImageSize;
    lCalculator.m_nPacketSize = lCase.mPacketSize;
    lCalculator.m_bLineScan = lCase.mLineScan;
    lCalculator.m_nLineCount = lCase.mLineCount;
    // The request time changes as well, although it is valid by itself. If Compute() copied it
    // before checking the other inputs, the third result would read 9000 instead of 5000.
    lCalculator.m_nMaxRequestTime = 9000;
    lCalculator.Compute();
    EXPECT_EQ("4996 / 131 / 5000", Results(lCalculator)) << lCase.mWhat;
  }
}

// Each up-down control of the calculator: its range and step once opened, the step starting from
// what the buddy shows and stopping at the range's ends.
TEST_F(DevicePageTest, CalculatorUpDownsStepInsideTheirRanges) {
  struct Case {
    int mSpin;
    int mBuddy;
    int mMin, mMax;
    const char* mStart;  // typed into the buddy before the steps
    const char* mUp;     // after one step up
    const char* mUpUp;   // after a second one
    const char* mDown;   // after one step down from mStart
  };
  // The packet size steps by 32 and the others by 1, including the image size, whose range also
  // begins at 32. The highest request time is the largest 32-bit signed value, so a step up from
  // there must stop before it overflows. A typed 40000 is first brought to the end of the range,
  // 16224: a step up stays there and a step down gives 16192.
  const Case kCases[] = {
      {T::IDC_WIDTH_SPIN, T::IDC_WIDTH, 1, 65535, "65534", "65535", "65535", "65533"},
      {T::IDC_HEIGHT_SPIN, T::IDC_HEIGHT, 1, 65535, "2", "3", "4", "1"},
      {T::IDC_REQUEST_TIME_SPIN, T::IDC_REQUEST_TIME, 1, 2147483647, "2147483646", "2147483647", "2147483647",
       "2147483645"},
      {T::IDC_PACKET_SIZE_SPIN, T::IDC_PACKET_SIZE, 32, 16224, "16160", "16192", "16224", "16128"},
      {T::IDC_PACKET_SIZE_SPIN, T::IDC_PACKET_SIZE, 32, 16224, "16224", "16224", "16224", "16192"},
      {T::IDC_PACKET_SIZE_SPIN, T::IDC_PACKET_SIZE, 32, 16224, "64", "96", "128", "32"},
      {T::IDC_PACKET_SIZE_SPIN, T::IDC_PACKET_SIZE, 32, 16224, "40000", "16224", "16224", "16192"},
      {T::IDC_LINE_COUNT_SPIN, T::IDC_LINE_COUNT, 1, 16383, "16382", "16383", "16383", "16381"},
      {T::IDC_IMAGE_SIZE_SPIN, T::IDC_IMAGE_SIZE, 32, 2147483647, "33", "34", "35", "32"},
  };
  HeadlessControls lControls(T::GetControlTable());
  T lCalculator;
  lCalculator.m_nWidth = 800;
  lCalculator.m_nHeight = 600;
  lCalculator.m_nPacketSize = 8128;
  // InitDialog() sets the ranges and fills the edits from the members, so the members must be set
  // before it. The positions read below show that the up-downs follow those edits.
  lCalculator.InitDialog(lControls);
  EXPECT_EQ(800, lCalculator.GetUpDown(T::IDC_WIDTH_SPIN).GetPos());
  EXPECT_EQ(600, lCalculator.GetUpDown(T::IDC_HEIGHT_SPIN).GetPos());
  EXPECT_EQ("8128", lControls.GetText(T::IDC_PACKET_SIZE)) << "the fields shown after the ranges";
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mSpin);
    qvp::ui::UpDown& lSpin = lCalculator.GetUpDown(lCase.mSpin);
    int lMin = 0, lMax = 0;
    lSpin.GetRange(lMin, lMax);
    EXPECT_EQ(lCase.mMin, lMin);
    EXPECT_EQ(lCase.mMax, lMax);
    // One Press() with its Release() makes one step. The result is read from the buddy's text
    // because that is where a step shows up.
    auto Step = [&](int aDirection) {
      lSpin.Press(aDirection);
      lSpin.Release();
      return lControls.GetText(lCase.mBuddy);
    };
    lControls.SetText(lCase.mBuddy, lCase.mStart);
    EXPECT_EQ(lCase.mUp, Step(1)) << lCase.mStart;
    EXPECT_EQ(lCase.mUpUp, Step(1)) << lCase.mStart;
    // The start value is typed again because the two steps up have moved the edit, and mDown is
    // counted from mStart.
    lControls.SetText(lCase.mBuddy, lCase.mStart);
    EXPECT_EQ(lCase.mDown, Step(-1)) << lCase.mStart;
  }
  // Down at the bottom stays there.
  lControls.SetText(T::IDC_PACKET_SIZE, "32");
  lCalculator.GetUpDown(T::IDC_PACKET_SIZE_SPIN).Press(-1);
  lCalculator.GetUpDown(T::IDC_PACKET_SIZE_SPIN).Release();
  EXPECT_EQ("32", lControls.GetText(T::IDC_PACKET_SIZE));
  // A step only writes the edit: the results wait until the edit is left.
  EXPECT_EQ(8128u, lCalculator.m_nPacketSize);
}

// The view: the line count's arrows are usable only with line scan on, the arrows and the edit's Up
// and Down keys step the packet size by 32, and OK takes what the edits show.
TEST_F(DevicePageTest, CalculatorViewStepsThePacketSizeAndTakesItOnOk) {
  QvTimeoutDialog lCalculator;
  lCalculator.GetLogic().m_nPacketSize = 8128;
  lCalculator.GetLogic().m_nMaxRequestTime = 5000;
  // DoModal() does not return until the dialog closes, so the work to do inside it is handed over
  // beforehand. A failing ASSERT in the lambda leaves only the lambda, so the checks after
  // DoModal() still run.
  qvtest::WhileModal([&] {
    QWidget* lWidget = lCalculator.GetWidget();
    auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lWidget, T::IDC_PACKET_SIZE));
    QWidget* lSpin = qvp::ui::FindControl(lWidget, T::IDC_PACKET_SIZE_SPIN);
    ASSERT_NE(nullptr, lEdit);
    ASSERT_NE(nullptr, lSpin);
    for (int lId : {T::IDC_WIDTH_SPIN, T::IDC_HEIGHT_SPIN, T::IDC_REQUEST_TIME_SPIN})
      EXPECT_TRUE(qvp::ui::FindControl(lWidget, lId) != nullptr) << lId;
    // The view makes no widget for this up-down, although the control table has it and the
    // headless test above steps it.
    EXPECT_EQ(nullptr, qvp::ui::FindControl(lWidget, T::IDC_IMAGE_SIZE_SPIN)) << "hidden";
    QWidget* lLineSpin = qvp::ui::FindControl(lWidget, T::IDC_LINE_COUNT_SPIN);
    ASSERT_NE(nullptr, lLineSpin);
    // Line scan starts off, so the arrows must be disabled until the click below.
    EXPECT_FALSE(lLineSpin->isEnabled());
    auto* lLineScan = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lWidget, T::IDC_LINE_SCAN));
    ASSERT_NE(nullptr, lLineScan);
    lLineScan->click();
    EXPECT_TRUE(lLineSpin->isEnabled());
    auto lButtons = lSpin->findChildren<QToolButton*>();
    ASSERT_EQ(2, lButtons.size());
    // The buttons are told apart by their arrows, so the test does not depend on the order in
    // which findChildren() returns them.
    QToolButton* lUp = lButtons[0]->arrowType() == Qt::UpArrow ? lButtons[0] : lButtons[1];
    QToolButton* lDown = lUp == lButtons[0] ? lButtons[1] : lButtons[0];
    // Two steps up and one down: 8128, 8160, 8192, then 8160.
    lUp->click();
    lUp->click();
    EXPECT_EQ("8192", lEdit->text().toStdString());
    lDown->click();
    EXPECT_EQ("8160", lEdit->text().toStdString());
    // The keys go on from the 8160 the arrows left: 8192, 8224, then back to 8192. Both ways of
    // stepping therefore work on the same edit.
    QTest::keyClick(lEdit, Qt::Key_Up);
    QTest::keyClick(lEdit, Qt::Key_Up);
    QTest::keyClick(lEdit, Qt::Key_Down);
    EXPECT_EQ("8192", lEdit->text().toStdString());
    // OK is what moves the edit's 8192 into the logic, and it also ends the modal loop, so it has
    // to come last.
    lCalculator.OnOK();
  });
  EXPECT_EQ(qvp::ui::IDOK, lCalculator.DoModal());
  EXPECT_EQ(8192u, lCalculator.GetLogic().m_nPacketSize);
  EXPECT_TRUE(lCalculator.GetLogic().m_bLineScan);
}

// The inputs taken from the controls, the stored image shape kept across uses.
TEST_F(DevicePageTest, CalculatorInputsAndItsStoredImage) {
  HeadlessControls lControls(T::GetControlTable());
  {
    T lCalculator;
    // Nothing stored yet: 640 x 480 and the bit depth 8, which is no index of the list.
    EXPECT_EQ(640, lCalculator.m_nWidth);
    // The list has three entries, so 8 selects none of them and the list shows -1. The computation
    // still goes on and counts two bytes a pixel: 640 x 480 x 2 = 614400.
    EXPECT_EQ(8, lCalculator.m_nBitDepth);
    lCalculator.m_nPacketSize = 8128;
    lCalculator.m_nMaxRequestTime = 5000;
    lCalculator.InitDialog(lControls);
    EXPECT_EQ("614400", lControls.GetText(T::IDC_IMAGE_SIZE)) << "two bytes a pixel";
    EXPECT_EQ(-1, lControls.GetCurSel(T::IDC_BIT_DEPTH));
    EXPECT_EQ(3, lControls.GetItemCount(T::IDC_BIT_DEPTH));
    EXPECT_EQ("Fast Ethernet (10 MB/s)", lControls.GetItemText(T::IDC_LINK_TYPE, 1));
    EXPECT_FALSE(lControls.IsEnabled(T::IDC_LINE_COUNT));
    // 614400 bytes take 6.144 ms on the Gigabit link, and 5000 - 6.144 is cut to 4993.
    // InitDialog() has thus already computed the results without a separate call.
    EXPECT_EQ("4993", lControls.GetText(T::IDC_FIRST_PACKET));

    // A packet size that is no multiple of 32 is raised to the next one.
    {
      // The recorder lives in its own block, so the one made further down starts empty and can
      // expect exactly one box.
      ScriptedMessageBoxes lBoxes;
      lControls.SetText(T::IDC_PACKET_SIZE, "1000");
      // Setting the text does not tell the logic about it. Each change is followed by
      // OnInputChanged() with the control's id, as when the user leaves the edit.
      lCalculator.OnInputChanged(lControls, T::IDC_PACKET_SIZE);
      ASSERT_EQ(1u, lBoxes.mShown.size());
      EXPECT_EQ("Packet size must be a multiple of 32!", lBoxes.mShown[0].mText);
    }
    EXPECT_EQ("1024", lControls.GetText(T::IDC_PACKET_SIZE));
    // No change may stay marked as pending once the corrected value has been written back.
    EXPECT_EQ(0u, lCalculator.m_nChangedMask);

    // 2 x 641 = 1282 bytes, raised to a multiple of 4.
    lControls.SetText(T::IDC_WIDTH, "641");
    lCalculator.OnInputChanged(lControls, T::IDC_WIDTH);
    lControls.SetText(T::IDC_HEIGHT, "1");
    lCalculator.OnInputChanged(lControls, T::IDC_HEIGHT);
    // Index 1 counts two bytes a pixel. It is also a real index, unlike the initial 8, so the next
    // calculator can show that it was stored.
    lControls.SetCurSel(T::IDC_BIT_DEPTH, 1);
    lCalculator.OnInputChanged(lControls, T::IDC_BIT_DEPTH);
    EXPECT_EQ("1284", lControls.GetText(T::IDC_IMAGE_SIZE));

    // Line scan enables its count; a count of 0 counts as 1.
    lControls.SetCheck(T::IDC_LINE_SCAN, true);
    lControls.SetText(T::IDC_LINE_COUNT, "0");
    // This one call handles both the check box and the count beside it. The image size is divided
    // by the count, so 0 cannot be let through.
    lCalculator.OnInputChanged(lControls, T::IDC_LINE_SCAN);
    EXPECT_TRUE(lControls.IsEnabled(T::IDC_LINE_COUNT));
    EXPECT_EQ("1", lControls.GetText(T::IDC_LINE_COUNT));

    // OK refuses a value out of its range with the range message.
    lControls.SetText(T::IDC_PACKET_SIZE, "16256");
    ScriptedMessageBoxes lBoxes;
    // The true makes the exchange run from the controls into the members, the direction OK uses.
    qvp::ui::DataExchange lExchange(lControls, true);
    EXPECT_FALSE(lCalculator.Exchange(lExchange));
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ("Enter a whole number between 32 and 16224.", lBoxes.mShown[0].mText);
  }
  // The first calculator is gone by now, so these values can come only from the store.
  T lNext;
  EXPECT_EQ(641, lNext.m_nWidth);
  EXPECT_EQ(1, lNext.m_nHeight);
  EXPECT_EQ(1, lNext.m_nBitDepth);
}

// InitDialog() corrects the address as it shows it: the first number is fixed at 224 and the
// second is raised from 1 to 64, while 20 and 30 are already in range.
TEST_F(DevicePageTest, MulticastDialogKeepsTheGroupInItsRange) {
  HeadlessControls lControls(M::GetControlTable());
  M lDialog;
  lDialog.m_Address = {239, 1, 20, 30};
  lDialog.m_bMaster = false;
  lDialog.InitDialog(lControls);
  std::string lShown;
  for (int lId : M::kAddressFields) lShown += lControls.GetText(lId) + ".";
  EXPECT_EQ("224.64.20.30.", lShown);
  EXPECT_FALSE(lControls.IsEnabled(M::IDC_MASTER)) << "multicast off";
  EXPECT_FALSE(lControls.IsEnabled(M::IDC_ADDRESS_2));
  EXPECT_FALSE(lControls.IsEnabled(M::IDC_DO_NOT_JOIN)) << "not the master";

  lControls.SetCheck(M::IDC_ENABLED, true);
  // Checking a box alone does not update the other controls; OnCommand() does, as after a click.
  // The address and the master box depend on multicast being on, and the do-not-join box also
  // needs the master box checked.
  lDialog.OnCommand(lControls, M::IDC_ENABLED);
  EXPECT_TRUE(lControls.IsEnabled(M::IDC_MASTER));
  EXPECT_TRUE(lControls.IsEnabled(M::IDC_ADDRESS_3));
  lControls.SetCheck(M::IDC_MASTER, true);
  lDialog.OnCommand(lControls, M::IDC_MASTER);
  EXPECT_TRUE(lControls.IsEnabled(M::IDC_DO_NOT_JOIN));

  struct Field {
    size_t mIndex;
    const char* mText;
    unsigned mRead;
  };
  // The indexes count from 0. The third number is held between 16 and 254 and the fourth between 1
  // and 254, with an empty field read as the lowest value.
  const Field kFields[] = {
      {.mIndex = 0, .mText = "239", .mRead = 224}, {.mIndex = 1, .mText = "1", .mRead = 64},
      {.mIndex = 2, .mText = "255", .mRead = 254}, {.mIndex = 2, .mText = "15", .mRead = 16},
      {.mIndex = 3, .mText = "0", .mRead = 1},     {.mIndex = 3, .mText = "", .mRead = 1},
      {.mIndex = 3, .mText = "254", .mRead = 254},
  };
  for (const Field& lField : kFields)
    EXPECT_EQ(lField.mRead, unsigned(M::ReadField(lField.mIndex, lField.mText)))
        << lField.mIndex << " " << lField.mText;

  // 300 does not fit in a byte. It must be limited to 254 before it is narrowed, because narrowing
  // first would leave 44, which is in range and would pass unnoticed.
  lControls.SetText(M::IDC_ADDRESS_2, "300");
  lControls.SetCheck(M::IDC_DO_NOT_JOIN, true);
  lDialog.OnOK(lControls);
  EXPECT_TRUE(lDialog.m_bEnabled);
  EXPECT_TRUE(lDialog.m_bMaster);
  EXPECT_TRUE(lDialog.m_bDoNotJoin);
  EXPECT_EQ((std::array<uint8_t, 4>{224, 64, 254, 30}), lDialog.m_Address);
}

// The members hold list indexes, not the values themselves. The port number is the index plus one,
// so index 15 is COM 16 and the default index 0 is port 1.
TEST_F(DevicePageTest, SerialDialogValues) {
  HeadlessControls lControls(S::GetControlTable());
  S lDialog;
  lDialog.InitDialog(lControls);
  EXPECT_EQ(16, lControls.GetItemCount(S::IDC_PORT));
  EXPECT_EQ("COM 16", lControls.GetItemText(S::IDC_PORT, 15));
  lDialog.OnOK(lControls);
  EXPECT_EQ("8N1-9600", lDialog.GetConfigText()) << "the defaults";
  EXPECT_EQ(1u, lDialog.GetPortNumber());

  struct Case {
    int32_t mBaudRate, mDataBits, mParity, mStopBits, mPort;
    std::string mText;
    uint16_t mPortNumber;
  };
  // The text reads data bits, parity letter, stop bits, then the baud rate. In the first case data
  // index 0 gives 7, parity 1 gives O, stop index 1 gives 2 and baud index 6 gives 115200. In the
  // last, baud index 7 and parity -1 match no entry and fall back to 9600 and N.
  const Case kCases[] = {
      {.mBaudRate = 6,
       .mDataBits = 0,
       .mParity = 1,
       .mStopBits = 1,
       .mPort = 15,
       .mText = "7O2-115200",
       .mPortNumber = 16},
      {.mBaudRate = 3,
       .mDataBits = 1,
       .mParity = 2,
       .mStopBits = 0,
       .mPort = 4,
       .mText = "8E1-28800",
       .mPortNumber = 5},
      {.mBaudRate = 7,
       .mDataBits = 1,
       .mParity = -1,
       .mStopBits = 0,
       .mPort = 0,
       .mText = "8N1-9600",
       .mPortNumber = 1},
  };
  for (const Case& lCase : kCases) {
    S lValues;
    lValues.m_nBaudRate = lCase.mBaudRate;
    lValues.m_nDataBits = lCase.mDataBits;
    lValues.m_nParity = lCase.mParity;
    lValues.m_nStopBits = lCase.mStopBits;
    lValues.m_nPort = lCase.mPort;
    EXPECT_EQ(lCase.mText, lValues.GetConfigText());
    EXPECT_EQ(lCase.mPortNumber, lValues.GetPortNumber());
  }
}

// The page opens the multicast dialog with its values and takes them after OK.
TEST_F(DevicePageTest, MulticastingFromThePage) {
  AddEntries({"Cam"});
  Init();
  int lRuns = 0;
  M lSeen;
  // The hook stands in for running the dialog, and its return value says whether OK ended it. The
  // copy is taken before the changes, so lSeen holds what the page passed in.
  mLogic->mRunMulticasting = [&](M& aDialog) {
    ++lRuns;
    lSeen = aDialog;
    aDialog.m_bEnabled = true;
    aDialog.m_bMaster = true;
    aDialog.m_bDoNotJoin = true;
    aDialog.m_Address = {224, 64, 20, 30};
    return true;
  };
  mLogic->m_bMulticastEnabled = true;
  // Text that is no address must stop the page before the hook runs, with nothing marked as
  // modified.
  mLogic->m_strMulticastAddress = "a group";
  {
    ScriptedMessageBoxes lBoxes;
    mLogic->OnMulticasting();
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ("Invalid multicasting address in QvConfig", lBoxes.mShown[0].mText);
  }
  EXPECT_EQ(0, lRuns);
  EXPECT_FALSE(mLogic->m_bModified);

  // 257 becomes 1, as 257 - 256. The page hands over 239 and 1 as they are; bringing them into the
  // group's range is left to the dialog, whose InitDialog() is not run here.
  mLogic->m_strMulticastAddress = "[239.257.20.30]";
  mLogic->OnMulticasting();
  EXPECT_EQ(1, lRuns);
  EXPECT_EQ((std::array<uint8_t, 4>{239, 1, 20, 30}), lSeen.m_Address) << "each number modulo 256";
  EXPECT_EQ("[224.64.20.30]", mLogic->m_strMulticastAddress);
  EXPECT_TRUE(mLogic->m_bDoNotJoin);
  EXPECT_TRUE(mLogic->m_bModified);
  EXPECT_TRUE(mPageModified);

  // Cancel changes nothing.
  mLogic->SetModified(false);
  mLogic->mRunMulticasting = [](M& aDialog) {
    // The hook changes its dialog and then cancels, so the page must not take values from a dialog
    // that returned false.
    aDialog.m_bEnabled = false;
    return false;
  };
  mLogic->OnMulticasting();
  EXPECT_TRUE(mLogic->m_bMulticastEnabled);
  EXPECT_FALSE(mLogic->m_bModified);
}

// "Calculate timeouts..." opens the calculator on the page's values, its link from the mode.
TEST_F(DevicePageTest, CalculatorFromThePage) {
  AddEntries({"Cam"});
  Init();
  for (int lMode : {0, 1, 2}) {
    mControls.SetCurSel(IDC_COMMUNICATION_MODE, lMode);
    mLogic->OnCommand(IDC_COMMUNICATION_MODE);
    // The 1 is a marker: a calculator that was accepted overwrites it, and a cancelled one leaves
    // it.
    mControls.SetText(IDC_FIRST_PACKET, "1");
    // -2 means the hook did not run. -1 would not do, since it is the expected selection for mode
    // 2.
    int lShownLink = -2;
    int32_t lLink = -2;
    uint32_t lPacketSize = 0;
    mLogic->mRunTimeouts = [&](T& aCalculator) {
      HeadlessControls lControls(T::GetControlTable());
      // The calculator gets controls of its own, apart from the page's. InitDialog() also computes
      // the results, so there is something to take over when the hook returns true.
      aCalculator.InitDialog(lControls);
      lShownLink = lControls.GetCurSel(T::IDC_LINK_TYPE);
      lLink = aCalculator.m_nLinkType;
      lPacketSize = aCalculator.m_nPacketSize;
      return lMode != 2;
    };
    mLogic->OnCalculateTimeouts();
    EXPECT_EQ(lMode, lLink);
    EXPECT_EQ(lMode == 2 ? -1 : lMode, lShownLink) << "the list holds two link types";
    EXPECT_EQ(mLogic->m_nPacketSize, lPacketSize);
    // Cancel leaves the edits.
    EXPECT_EQ(lMode == 2, Text(IDC_FIRST_PACKET) == "1") << lMode;
  }
  EXPECT_NE("1", Text(IDC_PACKET));
}

// The camera name is matched without regard to case but must be complete: without its -G it is
// unknown. The 4147200 bytes take 41.472 ms, so 50000 leaves 49958 for the first packet, and 50000
// / 511 gives 97 for each packet.
TEST_F(DevicePageTest, TimeoutsFromTheCameraModel) {
  AddEntries({"Cam"});
  Init();
  struct Case {
    const char* mCamera;
    const char* mPacketSize;
    bool mFilled;
    const char* mResults;  // first packet, packet, request
  };
  // 1920 x 1080 x 2 bytes in 511 packets of 8128 bytes.
  const Case kCases[] = {
      {.mCamera = "kvr-ht26w-g", .mPacketSize = "8128", .mFilled = true, .mResults = "49958 97 50000"},
      {.mCamera = "KVR-HT26W-G", .mPacketSize = "8128", .mFilled = true, .mResults = "49958 97 50000"},
      {.mCamera = "KVR-HT26W", .mPacketSize = "8128", .mFilled = false, .mResults = "7 8 50000"},
      {.mCamera = "KVR-HT26W-G", .mPacketSize = "", .mFilled = false, .mResults = "7 8 50000"},
      {.mCamera = "KVR-HT26W-G", .mPacketSize = "31", .mFilled = false, .mResults = "7 8 50000"},
  };
  for (const Case& lCase : kCases) {
    mControls.SetText(IDC_CAMERA, lCase.mCamera);
    mControls.SetText(IDC_PACKET_SIZE, lCase.mPacketSize);
    // The 7 and 8 are typed again for every case, so a refused computation shows as these values
    // left standing. The request time is an input and stays at 50000 in all cases.
    mControls.SetText(IDC_FIRST_PACKET, "7");
    mControls.SetText(IDC_PACKET, "8");
    mControls.SetText(IDC_REQUEST, "50000");
    EXPECT_EQ(lCase.mFilled, mLogic->ComputeTimeoutsForCamera()) << lCase.mCamera << " " << lCase.mPacketSize;
    EXPECT_EQ(lCase.mResults, Text(IDC_FIRST_PACKET) + " " + Text(IDC_PACKET) + " " + Text(IDC_REQUEST))
        << lCase.mCamera << " " << lCase.mPacketSize;
  }
  // The model's image becomes the calculator's stored one.
  T lCalculator;
  // The last three cases were refused, so this also shows that a refusal does not disturb the
  // stored image.
  EXPECT_EQ(1920, lCalculator.m_nWidth);
  EXPECT_EQ(1080, lCalculator.m_nHeight);
}

// The name is searched for inside the answer, so what stands before and after it is dropped, and
// an answer that ends early yields the shorter name. Case matters here, unlike in the model lookup
// above: a lower-case kvr gives an empty name.
TEST(DevicePageNames, CameraNameFromTheIdentificationAnswer) {
  struct Case {
    const char* mAnswer;
    const char* mName;
  };
  const Case kCases[] = {
      {.mAnswer = "gmn\r\nxxKVR-HT17--Gyyy", .mName = "KVR-HT17--G"},
      {.mAnswer = "KVR-HT1", .mName = "KVR-HT1"},
      {.mAnswer = "kvr-HT17--G", .mName = ""},
      {.mAnswer = "", .mName = ""},
  };
  for (const Case& lCase : kCases)
    EXPECT_EQ(lCase.mName, CameraNameFromAnswer(lCase.mAnswer)) << lCase.mAnswer;
}

// The dialogs' views: the address fields take three digits, and OK carries the fields out.
TEST_F(DevicePageTest, DialogViewsCarryTheirFields) {
  QvMulticastingDialog lDialog;
  lDialog.GetLogic().m_Address = {239, 1, 20, 30};
  qvtest::WhileModal([&] {
    auto* lField = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lDialog.GetWidget(), M::IDC_ADDRESS_3));
    ASSERT_NE(nullptr, lField);
    EXPECT_EQ(3, lField->maxLength());
    EXPECT_EQ("30", lField->text().toStdString());
    lDialog.GetControls().SetCheck(M::IDC_ENABLED, true);
    lDialog.OnOK();
  });
  EXPECT_EQ(qvp::ui::IDOK, lDialog.DoModal());
  EXPECT_TRUE(lDialog.GetLogic().m_bEnabled);
  // The logic started with 1 here, so 64 shows that OK took the corrected field and did not keep
  // the old member.
  EXPECT_EQ(64, lDialog.GetLogic().m_Address[1]);

  QvTimeoutDialog lCalculator;
  lCalculator.GetLogic().m_nPacketSize = 8128;
  lCalculator.GetLogic().m_nMaxRequestTime = 5000;
  qvtest::WhileModal([&] {
    qvp::ui::Controls& c = lCalculator.GetControls();
    // Index 0 counts one byte a pixel, which halves the default image to 307200 bytes and raises
    // the first-packet time from 4993 to 4996. This relies on the test starting with no stored
    // image.
    c.SetCurSel(T::IDC_BIT_DEPTH, 0);
    lCalculator.GetLogic().OnInputChanged(c, T::IDC_BIT_DEPTH);
    EXPECT_EQ("4996", c.GetText(T::IDC_FIRST_PACKET));
    lCalculator.OnOK();
  });
  EXPECT_EQ(qvp::ui::IDOK, lCalculator.DoModal());
  EXPECT_EQ(131u, lCalculator.GetLogic().m_nPacketTimeout);
}

}  // namespace
