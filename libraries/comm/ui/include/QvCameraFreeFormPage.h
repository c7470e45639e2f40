// The "Port Communication" page of the device's dialog: free-form bytes to and from one of the
// device's serial ports or bulk interfaces, typed as text or hexadecimal and logged as either.
// SerialThread polls the selected port while the page is active; it never touches a widget: it
// appends to the log under the log gate and asks the page, by a queued call on the user interface's
// thread, to show the log.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <qvp/ui/property_sheet.h>

#include "QvEvent.h"
#include "QvGate.h"
#include "QvThread.h"

class QObject;
class QvDevice;
class QvCameraFreeFormPage;

class SerialThread : public QvThread {
 public:
  explicit SerialThread(QvCameraFreeFormPage& aPage) : QvThread(NORMAL), mPage(aPage) {}
  ~SerialThread() override;
  // Asks the thread to stop and cuts its pause short.
  QvResult StopThread() override;
  QvResult Run() override;

 private:
  QvCameraFreeFormPage& mPage;
  QvEvent mWake{false, false};
};

class QV_INTERNAL QvCameraFreeFormPage : public qvp::ui::PropertyPage {
 public:
  static constexpr int IDD = 154;
  enum : int {
    IDC_PORT_LIST = 1207,
    IDC_SEND_ASCII = 1081,
    IDC_SEND_HEXADECIMAL = 1082,
    IDC_CONFIGURE = 1015,
    IDC_SEND_TEXT = 1083,
    IDC_SEND = 1022,
    IDC_APPEND = 1020,
    IDC_CR = 1173,
    IDC_LF = 1174,
    IDC_NULL = 1175,
    IDC_OTHER = 1177,
    IDC_OTHER_BYTE = 1176,
    IDC_HEX_LABEL = 1019,
    IDC_EXTRA = 1085,
    IDC_RECEIVE_ASCII = 1077,
    IDC_RECEIVE_HEXADECIMAL = 1078,
    IDC_CLEAR_LOG = 1079,
    IDC_LOG = 1016,
  };
  // The thread's message: the log changed.
  static constexpr uint32_t MSG_LOG_CHANGED = qvp::ui::WM_USER;
  // The send and receive buffers.
  static constexpr uint32_t BUFFER_SIZE = 4096;

  explicit QvCameraFreeFormPage(QvDevice* aDevice);
  ~QvCameraFreeFormPage() override;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnApply() override;
  void OnOK() override;
  void OnCancel() override;

  uint32_t GetPort() const { return mPort.load(); }
  std::string GetLog();
  bool IsSerialThreadRunning() const { return mThread->IsRunning(); }

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnCommand(int aId) override;
  intptr_t OnMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) override;

 private:
  friend class SerialThread;
  void ApplyControlRules();
  void Send();
  void ConfigurePort();
  void ShowLog();
  void StartSerialThread();
  void StopSerialThread();
  // From the thread: the bytes go into the log, the page is told on its own thread.
  void Received(const uint8_t* aBytes, uint32_t aCount);
  void ShowFailure(const std::string& aMessage, QvResult aResult);

  QvDevice* mDevice;
  std::atomic<uint32_t> mPort{1};
  bool mCR = true;
  bool mLF = false;
  bool mNull = false;
  bool mOther = false;
  std::string mSendText;
  std::string mOtherText;
  std::string mExtraText = "0";
  QvGate mLogGate;
  std::string mLog;
  // Read by the thread without the gate: it changes only as the user sends.
  std::atomic<bool> mReceiveHexadecimal{false};
  // Lives on the user interface's thread; queued calls to the page go through it and die with it.
  std::unique_ptr<QObject> mReceiver;
  std::unique_ptr<SerialThread> mThread;
};
