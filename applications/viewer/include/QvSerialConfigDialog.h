// QvSerialConfigDialog: "Serial Port Configuration", the line settings of the bridge between the
// device's serial port and a COM port of the computer, and that COM port. Nothing is kept: it opens
// with its defaults every time. QvSerialConfigDialogLogic holds the list indexes and the values they
// stand for; QvSerialConfigDialog is the thin view.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <qvp/ui/controls.h>
#include <qvp/ui/dialog.h>

class QvSerialConfigDialogLogic {
 public:
  static constexpr int IDD = 116;
  enum : int {
    IDC_PORT = 1069,
    IDC_BAUD_RATE = 1103,
    IDC_PARITY = 1104,
    IDC_BITS = 1105,
    IDC_STOP = 1106,
  };

  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  void InitDialog(qvp::ui::Controls& aControls);
  void OnOK(const qvp::ui::Controls& aControls);

  uint32_t GetBaudRate() const;
  uint32_t GetDataBits() const { return m_nDataBits == 0 ? 7 : 8; }
  char GetParity() const { return m_nParity == 1 ? 'O' : m_nParity == 2 ? 'E' : 'N'; }
  uint32_t GetStopBits() const { return uint32_t(m_nStopBits + 1); }
  uint16_t GetPortNumber() const { return uint16_t(m_nPort + 1); }
  // The settings as the bridge takes them: data bits, parity letter, stop bits and speed, "8N1-9600".
  std::string GetConfigText() const;

  // Indexes into the lists.
  int32_t m_nBaudRate = 0;
  int32_t m_nDataBits = 1;
  int32_t m_nParity = 0;
  int32_t m_nStopBits = 0;
  int32_t m_nPort = 0;
};

class QvSerialConfigDialog : public qvp::ui::Dialog {
 public:
  explicit QvSerialConfigDialog(QWidget* aParent = nullptr);

  QvSerialConfigDialogLogic& GetLogic() { return mLogic; }

  bool OnInitDialog() override;
  void OnOK() override;

 private:
  QvSerialConfigDialogLogic mLogic;
};
