// The configurator's pages and dialogs in their least form.
#include "QvConfiguratorPages.h"

#include "QvResult.h"

using namespace qvp::ui;

namespace {

const ControlSpec kCamInfoControls[] = {
    {.mId = CCamInfo::IDC_FIRST_TEXT + 0, .mRow = 0},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 1, .mRow = 1},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 2, .mRow = 2},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 3, .mRow = 3},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 4, .mRow = 4},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 5, .mRow = 5},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 6, .mRow = 6},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 7, .mRow = 7},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 8, .mRow = 8},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 9, .mRow = 9},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 10},
};

const ControlSpec kResetControls[] = {
    {.mId = CDlgReset::IDC_QUESTION,
     .mKind = ControlKind::kLabel,
     .mText = "Camera will reboot now.\n Do you want to continue?",
     .mRow = 0,
     .mColumnSpan = 2},
    {.mId = CDlgReset::IDC_PROGRESS, .mKind = ControlKind::kLabel, .mText = "", .mRow = 1, .mColumnSpan = 2},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "Yes", .mRow = 2, .mColumn = 0},
    {.mId = IDCANCEL, .mKind = ControlKind::kButton, .mText = "No", .mRow = 2, .mColumn = 1},
};

}  // namespace

CPulseGenPage::CPulseGenPage() : PropertyPage("Triggering") {}
CPulseGenPage::~CPulseGenPage() = default;

QvExternalProgramPage::QvExternalProgramPage() : PropertyPage("Orvex Configurator") {}
QvExternalProgramPage::~QvExternalProgramPage() = default;

CCamInfo::CCamInfo(QWidget* aParent) : Dialog(kCamInfoControls, "Camera Information", aParent) {}
CCamInfo::~CCamInfo() = default;

CDlgReset::CDlgReset(QWidget* aParent)
    : Dialog(kResetControls, "OrvexGigE", aParent), m_nResetResult(QV_RESULT_NOT_SUPPORTED) {}
CDlgReset::~CDlgReset() = default;

bool CDlgReset::OnInitDialog() {
  Dialog::OnInitDialog();
  GetControls().Show(IDC_PROGRESS, false);
  return true;
}

void CDlgReset::OnOK() { EndDialog(IDCANCEL); }
