// The two small dialogs the device finder dialog opens for one connection: QvSetIPDialog gives the
// device an address at once, QvSetNameDialog keeps a name for it in the local device-name file. Each
// works through a device finder, its own unless the caller lends one.
#pragma once

#include <qvp/visibility.h>

#include <string>

#include <qvp/ui/dialog.h>

#include "QvAdapterID.h"
#include "QvDeviceFinder.h"

class COptionTreeIPAddressCtrl;

class QV_INTERNAL QvSetIPDialog : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 174;
  static constexpr int IDC_MAC_ADDRESS = 1228;
  static constexpr int IDC_IP_ADDRESS = 1227;

  explicit QvSetIPDialog(QWidget* aParent = nullptr, const QvDeviceFinder* aFinder = nullptr);
  ~QvSetIPDialog() override;

  uint32_t mMode = QvDeviceFinder::MODE_UDP;
  QvAdapterID mAdapterID;
  std::string mMACAddress;
  std::string mIPAddress;  // "[a.b.c.d]" or empty; after OK what was assigned

  // The address control, while the window exists; its field i (0 = the fourth octet's, 3 = the first's).
  COptionTreeIPAddressCtrl* GetAddressControl() const { return mAddress; }

  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const QvDeviceFinder* mFinder;
  COptionTreeIPAddressCtrl* mAddress = nullptr;
};

class QV_INTERNAL QvSetNameDialog : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 175;
  static constexpr int IDC_MAC_ADDRESS = 1228;
  static constexpr int IDC_NAME = 1000;
  static constexpr int NAME_LENGTH = 32;

  explicit QvSetNameDialog(QWidget* aParent = nullptr, const QvDeviceFinder* aFinder = nullptr);

  uint32_t mMode = QvDeviceFinder::MODE_UDP;
  QvAdapterID mAdapterID;
  std::string mIPAddress;
  std::string mMACAddress;
  std::string mName;  // after OK the stored name

  bool OnInitDialog() override;
  void OnOK() override;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;

 private:
  const QvDeviceFinder* mFinder;
};
