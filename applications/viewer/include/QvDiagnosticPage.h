// QvDiagnosticPage: the main sheet's "Diagnostic" page. It runs the diagnostic threads on channel 0
// of the connected device, shows their counters twice a second, lists the error types and the
// missed image identifiers in QvDiagnosticInfoDlg, and saves everything as a text report.
#pragma once

#include <QMetaObject>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <qvp/ui/dialog.h>
#include <qvp/ui/property_sheet.h>

#include "DiagnosticThread.h"

class QTableWidget;
class QvApp;

// One column of the list dialog: its title, width in pixels and the texts of its rows.
struct QvDiagnosticColumn {
  std::string mTitle;
  int mWidth = 0;
  std::vector<std::string> mRows;
};

// "Info": a table of the columns it is given, whole rows selected, grid lines shown.
class QvDiagnosticInfoDlg : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 155;
  static constexpr int IDC_LIST = 1147;

  explicit QvDiagnosticInfoDlg(QWidget* aParent = nullptr);
  // Before DoModal.
  void SetColumns(std::vector<QvDiagnosticColumn> aColumns) { mColumns = std::move(aColumns); }
  bool OnInitDialog() override;
  // While the dialog shows.
  QTableWidget* GetList() const { return mList; }

 private:
  std::vector<QvDiagnosticColumn> mColumns;
  QTableWidget* mList = nullptr;
};

class QvDiagnosticPage : public qvp::ui::PropertyPage {
 public:
  static constexpr int IDD = 154;
  static constexpr int IDC_START = 1136;
  static constexpr int IDC_SAVE = 1137;
  static constexpr int IDC_ERROR_TYPES = 1174;
  static constexpr int IDC_SHOW_ERROR_TYPES = 1346;
  static constexpr int IDC_MISSED_IDS = 1175;
  static constexpr int IDC_SHOW_MISSED_IDS = 1176;
  static constexpr std::array<int, ImageStatistics::FIELD_COUNT> kGoodFields = {
      1140, 1141, 1143, 1144, 1154, 1155, 1156, 1157, 1158, 1159, 1160, 1161};
  static constexpr std::array<int, ImageStatistics::FIELD_COUNT> kBadFields = {
      1162, 1163, 1164, 1165, 1166, 1167, 1168, 1169, 1170, 1171, 1172, 1173};
  static constexpr uint32_t TIMER_ID = 1;
  static constexpr uint32_t TIMER_MS = 500;

  static constexpr const char* kSetUpBuffer = "Please set-up the buffer by testing the acquisition first!";
  static constexpr const char* kStopFirst =
      "You must stop any display or acquisition before using the diagnotic tool!";
  static constexpr const char* kCannotCreate = "Could not create file!";

  QvDiagnosticPage();
  ~QvDiagnosticPage() override;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnCancel() override;
  void OnTimer(uint32_t aId) override;
  // Every help request of the page opens the page's own topic.
  bool WinHelp(uint32_t aData, uint32_t aCommand) override;

  bool IsTesting() const { return mDiagnosticThread != nullptr; }
  DiagnosticThread* GetDiagnosticThread() const { return mDiagnosticThread.get(); }
  // The two lists as their dialogs show them, read under the statistics gate (empty when idle).
  std::vector<QvDiagnosticColumn> ErrorTypeColumns() const;
  std::vector<QvDiagnosticColumn> MissedImageIDColumns() const;
  // A button of the page, as its click would.
  void Command(int aId) { OnCommand(aId); }

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnCommand(int aId) override;

 private:
  void StartTest();
  void StopTest();
  void SaveReport();
  void ShowList(std::vector<QvDiagnosticColumn> aColumns);
  void Refuse();

  std::unique_ptr<DiagnosticThread> mDiagnosticThread;
  std::array<std::string, ImageStatistics::FIELD_COUNT> mGoodTexts;
  std::array<std::string, ImageStatistics::FIELD_COUNT> mBadTexts;
  std::string mErrorTypesText;
  std::string mMissedIDsText;
  QMetaObject::Connection mWindowGone;
};
