// The pages of the device's dialog against the simulated device, offscreen: the port communication
// page over a looped-back serial port and its polling thread, the port configuration dialog, and the
// I2C page over the simulated device's I2C register files.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <string>
#include <vector>

#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/property_sheet.h>

#include "DeviceParameterIDs.h"
#include "GenericPortConfigDialog.h"
#include "QvCameraFreeFormPage.h"
#include "QvI2CPage.h"
#include "device_bench.h"
#include "qv_ui_test.h"
#include "qv_wait.h"

namespace {

using qvp::ui::IDCANCEL;
using qvp::ui::IDOK;
using Transfer = QvEnginePorts::I2CTransfer;

void Click(qvp::ui::Window& aWindow, int aId) {
  auto* lButton = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(aWindow.GetWidget(), aId));
  ASSERT_NE(nullptr, lButton) << "no button " << aId;
  lButton->click();
}

// The boxes' texts.
std::vector<std::string> Texts(const qvp::ui::ScriptedMessageBoxes& aBoxes) {
  std::vector<std::string> lTexts;
  for (const qvp::ui::BoxRequest& lBox : aBoxes.mShown) lTexts.push_back(lBox.mText);
  return lTexts;
}

std::string PortConfig(QvDevice& aDevice) {
  QvString lText;
  EXPECT_EQ(QV_RESULT_OK, aDevice.GetPortConfig(QV_DEVICE_PORT_SERIAL_0, lText)) << LastError(aDevice);
  return lText.c_str();
}

}  // namespace

// What the page sends comes back on the looped-back port; the thread logs it and the page shows it
// through its queued call. Leaving the page stops the thread; coming back starts it again.
TEST(PortCommunicationPage, ALineSentComesBackIntoTheLogAndLeavingThePageStopsTheThread) {
  Bench lBench("127.38.0.11");
  ASSERT_TRUE(lBench.mConnected);
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  using P = QvCameraFreeFormPage;
  P lPage(&lBench.mDevice);
  qvp::ui::PropertyPage lOther("Other");
  qvp::ui::PropertySheet lSheet("Configuration");
  lSheet.AddPage(&lPage);
  lSheet.AddPage(&lOther);
  struct Case {
    bool mSendHexadecimal;
    bool mCR;
    bool mReceiveHexadecimal;
    const char* mText;
    const char* mLog;
  };
  const Case kCases[] = {
      {.mSendHexadecimal = false,
       .mCR = false,
       .mReceiveHexadecimal = false,
       .mText = "AB",
       .mLog = "> AB\r\nAB"},
      {.mSendHexadecimal = false,
       .mCR = true,
       .mReceiveHexadecimal = true,
       .mText = "AB",
       .mLog = "> AB\r\n41 42 0D "},
      {.mSendHexadecimal = true,
       .mCR = true,
       .mReceiveHexadecimal = true,
       .mText = "30 31",
       .mLog = "> 30 31\r\n30 31 "},
  };
  qvtest::WhileModal([&] {
    qvp::ui::Controls& lControls = lPage.GetControls();
    EXPECT_EQ("Serial Port 0", lControls.GetText(P::IDC_PORT_LIST));
    EXPECT_EQ(1u, lPage.GetPort());
    EXPECT_TRUE(lPage.IsSerialThreadRunning());
    for (const Case& lCase : kCases) {
      SCOPED_TRACE(lCase.mText);
      lControls.SetCheck(P::IDC_SEND_ASCII, !lCase.mSendHexadecimal);
      lControls.SetCheck(P::IDC_SEND_HEXADECIMAL, lCase.mSendHexadecimal);
      lControls.SetCheck(P::IDC_CR, lCase.mCR);
      lControls.SetCheck(P::IDC_RECEIVE_ASCII, !lCase.mReceiveHexadecimal);
      lControls.SetCheck(P::IDC_RECEIVE_HEXADECIMAL, lCase.mReceiveHexadecimal);
      lControls.SetText(P::IDC_SEND_TEXT, lCase.mText);
      Click(lPage, P::IDC_SEND);
      EXPECT_TRUE(qvtest::Eventually([&] {
        QApplication::processEvents();
        return lControls.GetText(P::IDC_LOG) == lCase.mLog;
      })) << "the log shows \""
          << lControls.GetText(P::IDC_LOG) << "\"";
      Click(lPage, P::IDC_CLEAR_LOG);
      EXPECT_EQ("", lControls.GetText(P::IDC_LOG));
    }
    ASSERT_TRUE(lSheet.SetActivePage(&lOther));
    EXPECT_FALSE(lPage.IsSerialThreadRunning());
    ASSERT_TRUE(lSheet.SetActivePage(&lPage));
    EXPECT_TRUE(lPage.IsSerialThreadRunning());
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
}

// A page the sheet created before it was shown focuses its send text while hidden; OK pressed on
// another page is no Enter in that text: the sheet closes, and nothing is sent or shown.
TEST(PortCommunicationPage, OkOnAnotherPageSendsNothingFromAHiddenPage) {
  Bench lBench("127.38.0.16");
  ASSERT_TRUE(lBench.mConnected);
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  using P = QvCameraFreeFormPage;
  qvp::ui::PropertyPage lOther("Other");
  P lPage(&lBench.mDevice);
  lPage.SetFlags(lPage.GetFlags() | qvp::ui::PSP_PREMATURE);
  qvp::ui::PropertySheet lSheet("Configuration");
  lSheet.AddPage(&lOther);
  lSheet.AddPage(&lPage);
  qvp::ui::ScriptedMessageBoxes lBoxes;
  std::string lLog = "not read";
  qvtest::WhileModal([&] {
    ASSERT_TRUE(lPage.HasWindow());
    EXPECT_FALSE(lPage.GetWidget()->isVisible());
    lPage.GetControls().SetText(P::IDC_SEND_TEXT, "AB");
    lSheet.PressButton(IDOK);
    lLog = lPage.HasWindow() ? lPage.GetControls().GetText(P::IDC_LOG) : "";
  });
  EXPECT_EQ(IDOK, lSheet.DoModal());
  EXPECT_EQ("", lLog);
  EXPECT_TRUE(lBoxes.mShown.empty()) << (lBoxes.mShown.empty() ? "" : lBoxes.mShown[0].mText);
}

// Enter in the send text (the sheet's OK) sends the line and keeps the sheet open; a line that the page
// cannot make into bytes shows "<message> because <code>" and neither logs nor sends anything.
TEST(PortCommunicationPage, EnterSendsAndRefusedLinesLeaveNoTrace) {
  Bench lBench("127.38.0.15");
  ASSERT_TRUE(lBench.mConnected);
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  using P = QvCameraFreeFormPage;
  P lPage(&lBench.mDevice);
  qvp::ui::PropertySheet lSheet("Configuration");
  lSheet.AddPage(&lPage);
  qvp::ui::ScriptedMessageBoxes lBoxes;
  qvtest::WhileModal([&] {
    qvp::ui::Controls& lControls = lPage.GetControls();
    lControls.SetText(P::IDC_SEND_TEXT, "AB");
    lControls.SetCheck(P::IDC_CR, false);
    lControls.SetFocus(P::IDC_SEND_TEXT);
    lSheet.PressButton(IDOK);
    EXPECT_TRUE(lSheet.GetWindow()->isVisible());
    EXPECT_TRUE(qvtest::Eventually([&] {
      QApplication::processEvents();
      return lControls.GetText(P::IDC_LOG) == "> AB\r\nAB";
    })) << "the log shows \""
        << lControls.GetText(P::IDC_LOG) << "\"";
    Click(lPage, P::IDC_CLEAR_LOG);

    // Lines without bytes: an ASCII one is no line at all, a hexadecimal one is logged and goes to the
    // device without bytes, which refuses it and sends nothing.
    struct Case {
      std::string mText;
      bool mHexadecimal;
      bool mCR;
      const char* mOther;
      std::vector<std::string> mBoxes;
      const char* mLog;
    };
    const Case kCases[] = {
        {.mText = "AB",
         .mHexadecimal = false,
         .mCR = true,
         .mOther = "G1",
         .mBoxes = {"Invalid other character! because QV_RESULT_INVALID_ARGUMENT"},
         .mLog = ""},
        {.mText = std::string(4096, 'x'),
         .mHexadecimal = false,
         .mCR = true,
         .mOther = "",
         .mBoxes =
             {"The line does not fit in the send buffer of 4096 bytes because QV_RESULT_INVALID_ARGUMENT"},
         .mLog = ""},
        {.mText = "", .mHexadecimal = false, .mCR = false, .mOther = "", .mBoxes = {}, .mLog = ""},
        {.mText = "414243",
         .mHexadecimal = true,
         .mCR = true,
         .mOther = "",
         .mBoxes = {"There are no bytes to send because QV_RESULT_INVALID_ARGUMENT"},
         .mLog = "> 414243\r\n"},
    };
    for (const Case& lCase : kCases) {
      SCOPED_TRACE(lCase.mText.substr(0, 8));
      lControls.SetText(P::IDC_SEND_TEXT, lCase.mText);
      lControls.SetCheck(P::IDC_SEND_ASCII, !lCase.mHexadecimal);
      lControls.SetCheck(P::IDC_SEND_HEXADECIMAL, lCase.mHexadecimal);
      lControls.SetCheck(P::IDC_CR, lCase.mCR);
      lControls.SetCheck(P::IDC_OTHER, lCase.mOther[0] != 0);
      lControls.SetText(P::IDC_OTHER_BYTE, lCase.mOther);
      Click(lPage, P::IDC_SEND);
      EXPECT_EQ(lCase.mBoxes, Texts(lBoxes));
      EXPECT_EQ(lCase.mLog, lPage.GetLog());
      lBoxes.mShown.clear();
      Click(lPage, P::IDC_CLEAR_LOG);
    }
    // The hexadecimal line without bytes reaches the device as any line does: one that went away says so.
    ASSERT_EQ(QV_RESULT_OK, lBench.mDevice.Disconnect());
    lControls.SetText(P::IDC_SEND_TEXT, "414243");
    Click(lPage, P::IDC_SEND);
    EXPECT_EQ(std::vector<std::string>{"Not connected because QV_RESULT_NOT_CONNECTED"}, Texts(lBoxes));
    EXPECT_EQ("> 414243\r\n", lPage.GetLog());
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
}

// The terminators go with the ASCII format only; a multicast slave may only look.
TEST(PortCommunicationPage, ControlRules) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  using P = QvCameraFreeFormPage;
  const std::vector<int> kTerminators = {P::IDC_CR,    P::IDC_LF,        P::IDC_NULL,
                                         P::IDC_OTHER, P::IDC_HEX_LABEL, P::IDC_OTHER_BYTE};
  const std::vector<int> kSlaveDisabled = {P::IDC_SEND_ASCII,
                                           P::IDC_SEND_HEXADECIMAL,
                                           P::IDC_CONFIGURE,
                                           P::IDC_SEND_TEXT,
                                           P::IDC_SEND,
                                           P::IDC_CR,
                                           P::IDC_LF,
                                           P::IDC_NULL,
                                           P::IDC_OTHER,
                                           P::IDC_OTHER_BYTE,
                                           P::IDC_RECEIVE_ASCII,
                                           P::IDC_RECEIVE_HEXADECIMAL,
                                           P::IDC_CLEAR_LOG,
                                           P::IDC_LOG,
                                           P::IDC_EXTRA};
  for (bool lSlave : {false, true}) {
    SCOPED_TRACE(lSlave ? "slave" : "master");
    // Not connected: the capability register cannot be read, so the first serial port alone is offered.
    QvDevice lDevice;
    ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, !lSlave));
    P lPage(&lDevice);
    qvp::ui::PropertySheet lSheet("Configuration");
    lSheet.AddPage(&lPage);
    qvtest::WhileModal([&] {
      qvp::ui::Controls& lControls = lPage.GetControls();
      EXPECT_EQ(1, lControls.GetItemCount(P::IDC_PORT_LIST));
      EXPECT_EQ("Serial Port 0", lControls.GetText(P::IDC_PORT_LIST));
      EXPECT_TRUE(lControls.GetCheck(P::IDC_SEND_ASCII));
      EXPECT_TRUE(lControls.GetCheck(P::IDC_RECEIVE_ASCII));
      EXPECT_TRUE(lControls.GetCheck(P::IDC_CR));
      if (lSlave) {
        for (int lId : kSlaveDisabled) EXPECT_FALSE(lControls.IsEnabled(lId)) << lId;
        EXPECT_TRUE(lControls.IsEnabled(P::IDC_PORT_LIST));
      } else {
        for (int lId : kTerminators) EXPECT_TRUE(lControls.IsEnabled(lId)) << lId;
        Click(lPage, P::IDC_SEND_HEXADECIMAL);
        for (int lId : kTerminators) EXPECT_FALSE(lControls.IsEnabled(lId)) << lId;
        Click(lPage, P::IDC_SEND_ASCII);
        for (int lId : kTerminators) EXPECT_TRUE(lControls.IsEnabled(lId)) << lId;
      }
      lSheet.PressButton(IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, lSheet.DoModal());
  }
}

// Only a text the port takes closes the dialog, and the port keeps its configuration either way:
// the caller applies the text.
TEST(PortConfigurationDialog, OnlyATextThePortTakesClosesItAndThePortKeepsItsConfiguration) {
  Bench lBench("127.38.0.12");
  ASSERT_TRUE(lBench.mConnected);
  const std::string lBefore = PortConfig(lBench.mDevice);
  struct Case {
    const char* mText;
    std::vector<std::string> mBoxes;
    int mResult;
  };
  for (const Case& lCase :
       {Case{.mText = "8X1-9600", .mBoxes = {"Invalid parity!"}, .mResult = IDCANCEL},
        Case{.mText = "", .mBoxes = {"The port configuration must not be empty"}, .mResult = IDCANCEL},
        Case{.mText = "8E1-19200", .mBoxes = {}, .mResult = IDOK}}) {
    SCOPED_TRACE(lCase.mText);
    qvp::ui::ScriptedMessageBoxes lBoxes;
    GenericPortConfigDialog lDialog(&lBench.mDevice, QV_DEVICE_PORT_SERIAL_0);
    lDialog.mConfig = lBefore;
    qvtest::WhileModal([&] {
      EXPECT_EQ(lBefore, lDialog.GetControls().GetText(GenericPortConfigDialog::IDC_CONFIG));
      lDialog.GetControls().SetText(GenericPortConfigDialog::IDC_CONFIG, lCase.mText);
      Click(lDialog, IDOK);
      if (lDialog.GetDialog()->isVisible()) {
        EXPECT_EQ(GenericPortConfigDialog::IDC_CONFIG, lDialog.GetControls().GetFocus());
        Click(lDialog, IDCANCEL);
      }
    });
    EXPECT_EQ(lCase.mResult, lDialog.DoModal());
    EXPECT_EQ(lCase.mBoxes, Texts(lBoxes));
    EXPECT_EQ(lBefore, PortConfig(lBench.mDevice));
    if (lCase.mResult == IDOK) {
      EXPECT_EQ(lCase.mText, lDialog.mConfig);
    }
  }
}

TEST(PortConfigurationDialog, FormatShowsThePortsDescription) {
  Bench lBench("127.38.0.13");
  ASSERT_TRUE(lBench.mConnected);
  QvString lFormat;
  ASSERT_EQ(QV_RESULT_OK, lBench.mDevice.GetPortConfigFormat(QV_DEVICE_PORT_SERIAL_0, lFormat));
  for (const std::string& lDescription : {std::string(lFormat.c_str()), std::string()}) {
    qvp::ui::ScriptedMessageBoxes lBoxes;
    GenericPortConfigDialog lDialog(&lBench.mDevice, QV_DEVICE_PORT_SERIAL_0);
    lDialog.mFormat = lDescription.c_str();
    qvtest::WhileModal([&] {
      Click(lDialog, GenericPortConfigDialog::IDC_FORMAT);
      Click(lDialog, IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, lDialog.DoModal());
    EXPECT_EQ(std::vector<std::string>{lDescription}, Texts(lBoxes));
  }
}

// A read of register 0x10 at 0x50 is a one-byte write of the register, then a one-byte read from
// the same address; a write is one two-byte transfer. Fields that are not one or two hexadecimal
// digits send nothing.
TEST(I2CPage, ReadsAndWritesOneRegisterThroughTheI2CPort) {
  Bench lBench("127.38.0.14");
  ASSERT_TRUE(lBench.mConnected);
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  ASSERT_EQ(QV_RESULT_OK, lBench.mPorts.SetI2CRegister(0x50, 0x10, 0xA5));
  using P = QvI2CPage;
  P lPage(&lBench.mDevice);
  lPage.mAddress = 0x50;
  qvp::ui::PropertySheet lSheet("Configuration");
  lSheet.AddPage(&lPage);
  qvp::ui::ScriptedMessageBoxes lBoxes;
  qvtest::WhileModal([&] {
    qvp::ui::Controls& lControls = lPage.GetControls();
    EXPECT_EQ("50", lControls.GetText(P::IDC_ADDRESS));
    EXPECT_EQ("00", lControls.GetText(P::IDC_REGISTER));
    EXPECT_EQ("00", lControls.GetText(P::IDC_VALUE));

    lControls.SetText(P::IDC_REGISTER, "10");
    Click(lPage, P::IDC_READ);
    EXPECT_EQ("A5", lControls.GetText(P::IDC_VALUE));
    EXPECT_EQ((std::vector<Transfer>{{.mAddress = 0x50, .mRead = false, .mBytes = {0x10}},
                                     {.mAddress = 0x50, .mRead = true, .mBytes = {0xA5}}}),
              lBench.mPorts.TakeI2CTransfers());

    lControls.SetText(P::IDC_REGISTER, "20");
    lControls.SetText(P::IDC_VALUE, "7");
    Click(lPage, P::IDC_WRITE);
    EXPECT_EQ((std::vector<Transfer>{{.mAddress = 0x50, .mRead = false, .mBytes = {0x20, 0x07}}}),
              lBench.mPorts.TakeI2CTransfers());
    uint8_t lValue = 0;
    EXPECT_EQ(QV_RESULT_OK, lBench.mPorts.GetI2CRegister(0x50, 0x20, &lValue));
    EXPECT_EQ(0x07, lValue);
    EXPECT_TRUE(lBoxes.mShown.empty());

    struct Field {
      int mId;
      const char* mText;
    };
    for (const Field& lField :
         {Field{.mId = P::IDC_ADDRESS, .mText = "123"}, Field{.mId = P::IDC_REGISTER, .mText = "G1"},
          Field{.mId = P::IDC_VALUE, .mText = ""}}) {
      SCOPED_TRACE(lField.mText);
      const std::string lKept = lControls.GetText(lField.mId);
      lControls.SetText(lField.mId, lField.mText);
      Click(lPage, P::IDC_WRITE);
      ASSERT_EQ(1u, lBoxes.mShown.size());
      EXPECT_EQ("Values must be in a 2 character hexadecimal format!", lBoxes.mShown[0].mText);
      EXPECT_EQ(lField.mId, lControls.GetFocus());
      EXPECT_TRUE(lBench.mPorts.TakeI2CTransfers().empty());
      lBoxes.mShown.clear();
      lControls.SetText(lField.mId, lKept);
    }

    // No device answers at 0x51: the port's failure is shown.
    lControls.SetText(P::IDC_ADDRESS, "51");
    Click(lPage, P::IDC_READ);
    EXPECT_EQ(std::vector<std::string>{"Unexpected error from device"}, Texts(lBoxes));
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
  // The page never keeps the address typed.
  EXPECT_EQ(0x50, lPage.mAddress);
}
