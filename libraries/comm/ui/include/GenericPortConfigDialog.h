// "Port Configuration": the configuration text of one device port. OK tries the text on the port and
// puts the port's configuration back at once, so that only a text the port accepts closes the
// dialog; the caller applies it for good.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <string>

#include <qvp/ui/dialog.h>

#include "QvString.h"

class QvDevice;

class QV_INTERNAL GenericPortConfigDialog : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 111;
  enum : int { IDC_CONFIG = 1019, IDC_FORMAT = 1020 };

  GenericPortConfigDialog(QvDevice* aDevice, uint32_t aPort, QWidget* aParent = nullptr);

  void OnOK() override;

  // Filled by the caller before DoModal; the text is the confirmed one after IDOK.
  std::string mConfig;
  QvString mFormat;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnCommand(int aId) override;

 private:
  QvDevice* mDevice;
  uint32_t mPort;
};
