// The "I2C" page of the device's dialog: one byte read or written at one register of an I2C device
// behind the device's I2C port, every value as two hexadecimal digits. The page shows the address its
// creator gives it; the transfers use the address field, which the page never keeps. A page that goes
// tells its device, so that the device never refers to a page that is gone.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

#include <qvp/ui/property_sheet.h>

class QvDevice;

class QV_INTERNAL QvI2CPage : public qvp::ui::PropertyPage {
 public:
  static constexpr int IDD = 178;
  enum : int { IDC_ADDRESS = 1012, IDC_WRITE = 1013, IDC_READ = 1014, IDC_REGISTER = 1015, IDC_VALUE = 1016 };

  explicit QvI2CPage(QvDevice* aDevice);
  ~QvI2CPage() override;

  bool OnInitDialog() override;

  uint8_t mAddress = 0;

 protected:
  void OnCommand(int aId) override;

 private:
  // False, with the message shown and the focus on the field, for a field that is not one or two
  // hexadecimal digits.
  bool ReadField(int aId, uint8_t& aByte);
  void Read();
  void Write();
  void ShowDeviceError();

  QvDevice* mDevice;
};
