// The set-IP and set-name dialogs.
#include "QvSetIPDialog.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QResizeEvent>
#include <algorithm>
#include <cstdio>
#include <memory>

#include <qvp/net_interfaces.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "DeviceFinderTexts.h"
#include "OptionTreeWindows.h"

using namespace qvp::ui;

namespace {

// The fields and the two buttons share columns 1 and 2: a field spans both, and OK and Cancel take
// one each beneath it.
const ControlSpec kSetIP[] = {
    {.mId = IDC_STATIC, .mKind = ControlKind::kLabel, .mText = "MAC Address", .mRow = 0},
    {.mId = QvSetIPDialog::IDC_MAC_ADDRESS,
     .mKind = ControlKind::kEdit,
     .mRow = 0,
     .mColumn = 1,
     .mColumnSpan = 2},
    {.mId = IDC_STATIC, .mKind = ControlKind::kLabel, .mText = "IP Address", .mRow = 1},
    // Stands in for the address control, which takes its place when the window opens.
    {.mId = QvSetIPDialog::IDC_IP_ADDRESS,
     .mKind = ControlKind::kLabel,
     .mRow = 1,
     .mColumn = 1,
     .mColumnSpan = 2},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 2, .mColumn = 1},
    {.mId = IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 2, .mColumn = 2},
};

const ControlSpec kSetName[] = {
    {.mId = IDC_STATIC, .mKind = ControlKind::kLabel, .mText = "MAC Address", .mRow = 0},
    {.mId = QvSetNameDialog::IDC_MAC_ADDRESS,
     .mKind = ControlKind::kEdit,
     .mRow = 0,
     .mColumn = 1,
     .mColumnSpan = 2},
    {.mId = IDC_STATIC, .mKind = ControlKind::kLabel, .mText = "Device Name", .mRow = 1},
    {.mId = QvSetNameDialog::IDC_NAME,
     .mKind = ControlKind::kEdit,
     .mRow = 1,
     .mColumn = 1,
     .mColumnSpan = 2},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 2, .mColumn = 1},
    {.mId = IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 2, .mColumn = 2},
};

// The four-field control of the option tree, laying its fields out whenever it is resized.
class AddressControl : public COptionTreeIPAddressCtrl {
 public:
  // The container refuses focus so that it goes to one of the four fields, which OnInitDialog and
  // OnOK focus directly.
  AddressControl() {
    setMinimumSize(160, 22);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void resizeEvent(QResizeEvent* aEvent) override {
    LayOutFields(aEvent->size().width(), aEvent->size().height());
    COptionTreeIPAddressCtrl::resizeEvent(aEvent);
  }
};

// The cast gives null for a missing control or one that is not a line edit, and the call then does
// nothing.
void MakeReadOnly(QWidget* aRoot, int aId) {
  if (auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aRoot, aId))) lEdit->setReadOnly(true);
}

// Interfaces without an address are skipped, so the list can be empty.
std::vector<uint32_t> HostAddresses() {
  std::vector<uint32_t> lOut;
  for (const qvp::NetInterface& lInterface : qvp::ListNetInterfaces()) {
    if (lInterface.mHasAddress) lOut.push_back(lInterface.mAddress);
  }
  return lOut;
}

// A finder of the dialog's own when the caller lends none.
const QvDeviceFinder& FinderOf(const QvDeviceFinder* aFinder, std::unique_ptr<QvDeviceFinder>& aOwn) {
  // The returned reference is either the caller's finder or the one now held by aOwn, so aOwn has
  // to outlive every use of it.
  if (aFinder != nullptr) return *aFinder;
  aOwn = std::make_unique<QvDeviceFinder>();
  return *aOwn;
}

}  // namespace

// The finder is only lent and is first used in OnOK, so it must stay alive as long as the dialog
// can be confirmed.
QvSetIPDialog::QvSetIPDialog(QWidget* aParent, const QvDeviceFinder* aFinder)
    : Dialog(kSetIP, "Set IP Address", aParent), mFinder(aFinder) {}

QvSetIPDialog::~QvSetIPDialog() = default;

// Fills its controls by hand instead of through the base class, because the address control does
// not exist until this method has put it in place of the label.
bool QvSetIPDialog::OnInitDialog() {
  QWidget* lWindow = GetWidget();
  QWidget* lPlaceholder = FindControl(lWindow, IDC_IP_ADDRESS);
  auto* lAddress = new AddressControl();
  lAddress->setObjectName(lPlaceholder->objectName());
  // replaceWidget hands back the layout item of the old widget, which the caller must delete. The
  // old widget itself is not deleted by this, hence the separate delete below; its name is copied
  // before that.
  delete lWindow->layout()->replaceWidget(lPlaceholder, lAddress);
  delete lPlaceholder;
  mAddress = lAddress;
  MakeReadOnly(lWindow, IDC_MAC_ADDRESS);

  // Only a copy is rewritten for display, "00.11.22.33.44.55" becoming "00-11-22-33-44-55"; OnOK
  // passes the member to the finder in its original form.
  std::string lMAC = mMACAddress;
  std::replace(lMAC.begin(), lMAC.end(), '.', '-');
  GetControls().SetText(IDC_MAC_ADDRESS, lMAC);
  // A preset address wins; without one, a proposal is worked out from this host's own addresses.
  // Any result that is not exactly four octets leaves the fields blank.
  std::vector<uint8_t> lOctets =
      mIPAddress.empty() ? finder::ProposeHostAddress(HostAddresses()) : finder::ReadAddress(mIPAddress);
  if (lOctets.size() == 4) {
    mAddress->SetAddress(lOctets[0], lOctets[1], lOctets[2], lOctets[3]);
    mAddress->Field(0)->setFocus(Qt::OtherFocusReason);
  } else {
    mAddress->ClearAddress();
    mAddress->Field(3)->setFocus(Qt::OtherFocusReason);
  }
  return false;
}

void QvSetIPDialog::OnOK() {
  uint8_t lOctets[4] = {};
  mAddress->GetAddress(lOctets[0], lOctets[1], lOctets[2], lOctets[3]);
  // Checked before the finder is touched; returning without EndDialog keeps the window open for a
  // correction.
  if (!finder::OctetsAllowed(lOctets)) {
    MessageBox(GetWidget(), finder::kOctetMessage, {}, BoxButtons::kOk, BoxIcon::kWarning);
    return;
  }
  char lIP[24];
  std::snprintf(lIP, sizeof lIP, "[%u.%u.%u.%u]", lOctets[0], lOctets[1], lOctets[2], lOctets[3]);
  std::unique_ptr<QvDeviceFinder> lOwn;
  const QvDeviceFinder& lFinder = FinderOf(mFinder, lOwn);
  if (lFinder.SetIP(mMode, mAdapterID, mMACAddress.c_str(), lIP, "", "") != QV_RESULT_OK) {
    MessageBox(GetWidget(), "Cannot set IP on device", {}, BoxButtons::kOk, BoxIcon::kError);
    mAddress->Field(3)->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Stored only after the device accepted it, brackets included; a refused or cancelled change
  // leaves the earlier value.
  mIPAddress = lIP;
  EndDialog(IDOK);
}

QvSetNameDialog::QvSetNameDialog(QWidget* aParent, const QvDeviceFinder* aFinder)
    : Dialog(kSetName, "Set Name", aParent), mFinder(aFinder) {}

bool QvSetNameDialog::OnInitDialog() {
  MakeReadOnly(GetWidget(), IDC_MAC_ADDRESS);
  return Dialog::OnInitDialog();
}

// The MAC address goes to the window only and is not read back, so the key that OnOK uses to reach
// the device cannot change here. The name travels both ways, with NAME_LENGTH as its limit.
void QvSetNameDialog::DoDataExchange(DataExchange& aExchange) {
  if (!aExchange.IsSaving()) aExchange.Text(IDC_MAC_ADDRESS, mMACAddress);
  aExchange.Text(IDC_NAME, mName, NAME_LENGTH);
}

void QvSetNameDialog::OnOK() {
  // Brings the typed name into mName; if that fails, the device is not contacted.
  if (!UpdateData(true)) return;
  std::unique_ptr<QvDeviceFinder> lOwn;
  const QvDeviceFinder& lFinder = FinderOf(mFinder, lOwn);
  if (lFinder.SetName(mMACAddress.c_str(), mName.c_str()) != QV_RESULT_OK) {
    // The set-IP dialog's text: the two dialogs share it.
    MessageBox(GetWidget(), "Cannot set IP on device", {}, BoxButtons::kOk, BoxIcon::kError);
    GetControls().SetFocus(IDC_NAME);
    return;
  }
  EndDialog(IDOK);
}
