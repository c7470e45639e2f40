// QvMulticastingDialog: "Multicasting", the multicast settings of a device entry: whether the device
// sends to a group, the group's address, and whether this application is the group's master (and then
// whether it joins the group itself). QvMulticastingDialogLogic holds the fields and rules on any store
// of the dialog's controls; QvMulticastingDialog is the thin view.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include <qvp/ui/context_help.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/dialog.h>

class QvMulticastingDialogLogic {
 public:
  static constexpr int IDD = 139;
  enum : int {
    IDC_ADDRESS = 1027,
    IDC_ENABLED = 1028,
    IDC_MASTER = 1029,
    IDC_DO_NOT_JOIN = 1128,
    // The address control is four fields: the one above holds the first, these the others.
    IDC_ADDRESS_1 = 2027,
    IDC_ADDRESS_2 = 3027,
    IDC_ADDRESS_3 = 4027,
  };
  static constexpr std::array<int, 4> kAddressFields = {IDC_ADDRESS, IDC_ADDRESS_1, IDC_ADDRESS_2,
                                                        IDC_ADDRESS_3};
  // The range of each field: the group is always 224.64.x.y.
  static constexpr std::array<uint8_t, 4> kFieldMin = {224, 64, 16, 1};
  static constexpr std::array<uint8_t, 4> kFieldMax = {224, 64, 254, 254};

  static std::span<const qvp::ui::ControlSpec> GetControlTable();
  // The context numbers of the controls' help entries; the address's four fields share one.
  static std::span<const qvp::ui::HelpIdPair> GetHelpIds();

  // Opening: the group's first two bytes forced, the fields shown, the enabling.
  void InitDialog(qvp::ui::Controls& aControls);
  // A click on "Enabled" or "This application is master".
  void OnCommand(qvp::ui::Controls& aControls, int aId);
  // OK: the check boxes and the four fields into the fields.
  void OnOK(const qvp::ui::Controls& aControls);
  // A field's text as the address control reads it: a number limited to the field's range, the
  // lowest for an empty or unreadable text.
  static uint8_t ReadField(size_t aIndex, const std::string& aText);

  bool m_bEnabled = false;
  bool m_bMaster = true;
  bool m_bDoNotJoin = false;
  std::array<uint8_t, 4> m_Address = {224, 64, 16, 1};

 private:
  void Enable(qvp::ui::Controls& aControls);
};

class QvMulticastingDialog : public qvp::ui::Dialog {
 public:
  explicit QvMulticastingDialog(QWidget* aParent = nullptr);

  QvMulticastingDialogLogic& GetLogic() { return mLogic; }

  bool OnInitDialog() override;
  void OnOK() override;

 protected:
  void OnCommand(int aId) override;

 private:
  QvMulticastingDialogLogic mLogic;
};
