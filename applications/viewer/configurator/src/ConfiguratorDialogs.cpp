// The camera information, defect map and reboot dialogs.
#include "ConfiguratorDialogs.h"

#include <QDialog>
#include <QWidget>
#include <qvp/ui/controls.h>

#include "ConfiguratorHost.h"
#include "ConfiguratorPage.h"
#include "ConfiguratorTexts.h"
#include "QvResult.h"

using namespace qvp::ui;

namespace {

// Three dialogs built from static control tables: each constructor hands its table to the Dialog
// base, and each OnInitDialog runs the base first and then adjusts or fills the controls. The
// camera information dialog copies ten strings from the page into its own array and shows them;
// the defect map dialog parses the text behind m_pszMap into list rows and a window title. Both
// read their source during OnInitDialog, so it has to be in place before the dialog opens. The
// reboot dialog asks first, then resets the camera through the page found via ConfiguratorHost and
// leaves the outcome in m_nResetResult.
const ControlSpec kCamInfoControls[] = {
    {.mText = "Camera Type:", .mRow = 0},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 0, .mRow = 0, .mColumn = 1},
    {.mText = "Assembly part number:", .mRow = 1},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 1, .mRow = 1, .mColumn = 1},
    {.mText = "Assembly serial number:", .mRow = 2},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 2, .mRow = 2, .mColumn = 1},
    {.mText = "CCD serial number:", .mRow = 3},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 3, .mRow = 3, .mColumn = 1},
    {.mText = "Date of manufacturing:", .mRow = 4},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 4, .mRow = 4, .mColumn = 1},
    {.mText = "Bootloader revision:", .mRow = 5},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 5, .mRow = 5, .mColumn = 1},
    {.mText = "Software revision:", .mRow = 6},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 6, .mRow = 6, .mColumn = 1},
    {.mText = "Firmware revision:", .mRow = 7},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 7, .mRow = 7, .mColumn = 1},
    {.mText = "Custom software:", .mRow = 8},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 8, .mRow = 8, .mColumn = 1},
    {.mText = "Custom firmware:", .mRow = 9},
    {.mId = CCamInfo::IDC_FIRST_TEXT + 9, .mRow = 9, .mColumn = 1},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 10, .mColumn = 1},
};

// Cancel stays hidden: Escape still closes.
const ControlSpec kDefectMapControls[] = {
    {.mId = CDefectMap::IDC_LIST, .mKind = ControlKind::kListView, .mRow = 0, .mColumnSpan = 2},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 1, .mColumn = 0},
    {.mId = IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 1, .mColumn = 1},
};

const ControlSpec kResetControls[] = {
    {.mId = CDlgReset::IDC_QUESTION,
     .mKind = ControlKind::kLabel,
     .mText = "Camera will reboot now.\n Do you want to continue?",
     .mRow = 0,
     .mColumnSpan = 2},
    {.mId = CDlgReset::IDC_PROGRESS, .mKind = ControlKind::kProgress, .mRow = 1, .mColumnSpan = 2},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "Yes", .mRow = 2, .mColumn = 0},
    {.mId = IDCANCEL, .mKind = ControlKind::kButton, .mText = "No", .mRow = 2, .mColumn = 1},
};

// FillList adds three cells per row in this order, so a column added or moved here needs the same
// change there.
const ListColumn kDefectColumns[] = {
    {.mTitle = "Num", .mWidth = 60, .mCentred = true},
    {.mTitle = "Column (X)", .mWidth = 70, .mCentred = true},
    {.mTitle = "Row (Y)", .mWidth = 90, .mCentred = true},
};

}  // namespace

// An explicit parent wins. Without one the page's widget is used, but only if the page exists and
// has a window; otherwise the dialog has no parent.
CCamInfo::CCamInfo(QvExternalProgramPage* aPage, QWidget* aParent)
    : Dialog(kCamInfoControls, "Camera Information",
             aParent != nullptr ? aParent
                                : (aPage != nullptr && aPage->HasWindow() ? aPage->GetWidget() : nullptr)),
      mPage(aPage) {}
CCamInfo::~CCamInfo() = default;

std::span<const ControlSpec> CCamInfo::GetControlTable() { return kCamInfoControls; }

// The pointer order is the contract with kCamInfoControls: entry i lands in control IDC_FIRST_TEXT
// + i. Entry 4, for example, is the manufacture date and shows on row 4 beside "Date of
// manufacturing:". Without a page the strings stay as they are.
void CCamInfo::CopyFromPage() {
  if (mPage == nullptr) return;
  const QvExternalProgramPage& p = *mPage;
  const std::string* lTexts[TEXT_COUNT] = {&p.m_strCameraType,           &p.m_strAssemblyPartNumber,
                                           &p.m_strAssemblySerialNumber, &p.m_strCcdSerialNumber,
                                           &p.m_strManufactureDate,      &p.m_strBootloaderRevision,
                                           &p.m_strSoftwareRevision,     &p.m_strFirmwareRevision,
                                           &p.m_strCustomSoftware,       &p.m_strCustomFirmware};
  for (int i = 0; i < TEXT_COUNT; ++i) m_strTexts[i] = *lTexts[i];
}

// Relies on the ten text controls having consecutive ids starting at IDC_FIRST_TEXT.
void CCamInfo::DoDataExchange(DataExchange& aDX) {
  for (int i = 0; i < TEXT_COUNT; ++i) aDX.Text(IDC_FIRST_TEXT + i, m_strTexts[i]);
}

bool CCamInfo::OnInitDialog() {
  Dialog::OnInitDialog();
  CopyFromPage();
  // Must follow CopyFromPage, because it moves m_strTexts into the controls through
  // DoDataExchange.
  UpdateData(false);
  return true;
}

CDefectMap::CDefectMap(QWidget* aParent) : Dialog(kDefectMapControls, "Dialog", aParent) {}
CDefectMap::~CDefectMap() = default;

std::span<const ControlSpec> CDefectMap::GetControlTable() { return kDefectMapControls; }

// A null map is parsed as empty text. The list is emptied before the columns and rows go in, so
// filling it again does not pile up rows.
void CDefectMap::FillList(Controls& aControls) {
  const DefectMapListing lListing = ParseDefectMap(m_pszMap != nullptr ? m_pszMap : "");
  // Kept in a member because the title is set by OnInitDialog after this returns.
  mCaption = lListing.mCaption;
  aControls.ResetContent(IDC_LIST);
  aControls.SetColumns(IDC_LIST, kDefectColumns);
  for (const auto& lRow : lListing.mRows) aControls.AddRow(IDC_LIST, {lRow[0], lRow[1], lRow[2]});
}

bool CDefectMap::OnInitDialog() {
  Dialog::OnInitDialog();
  GetControls().Show(IDCANCEL, false);
  FillList(GetControls());
  if (GetDialog() != nullptr) GetDialog()->setWindowTitle(QString::fromStdString(mCaption));
  return true;
}

CDlgReset::CDlgReset(QWidget* aParent) : Dialog(kResetControls, "OrvexGigE", aParent) {}
CDlgReset::~CDlgReset() = default;

std::span<const ControlSpec> CDlgReset::GetControlTable() { return kResetControls; }

bool CDlgReset::OnInitDialog() {
  Dialog::OnInitDialog();
  GetControls().Show(IDC_PROGRESS, false);
  return true;
}

// Both buttons are hidden before the reset call, which blocks, so the question cannot be answered
// a second time. With no host or no page nothing is sent and the result becomes
// QV_RESULT_NOT_CONNECTED.
void CDlgReset::Reboot(Controls& aControls) {
  aControls.Show(IDOK, false);
  aControls.Show(IDCANCEL, false);
  aControls.SetText(IDC_QUESTION, "Rebooting.\nPlease wait...");
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  QvExternalProgramPage* lPage = lHost != nullptr ? lHost->GetConfiguratorPage() : nullptr;
  // The reboot holds the user interface until the camera is back (about ten seconds).
  m_nResetResult = lPage != nullptr ? lPage->m_Bridge.ResetCamera() : uint32_t(QV_RESULT_NOT_CONNECTED);
}

// The dialog ends with IDOK whether or not the reset succeeded; a caller has to look at
// m_nResetResult to tell the two apart.
void CDlgReset::OnOK() {
  Reboot(GetControls());
  EndDialog(IDOK);
}
