// The configurator's small modal dialogs: the camera's identification texts, the defect map list and
// the reboot question. Each reaches its controls through the layer's interface, so that its logic
// also runs over a headless store.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <qvp/ui/dialog.h>

#include "QvTypes.h"

class QvExternalProgramPage;

// "Camera Information": the ten texts the configurator page read, in the order of its labels.
class QV_EXPORT CCamInfo : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 166;
  static constexpr int IDC_FIRST_TEXT = 1176;
  static constexpr int TEXT_COUNT = 10;
  // aPage: the configurator page whose texts are shown; its window is the dialog's parent.
  explicit CCamInfo(QvExternalProgramPage* aPage, QWidget* aParent = nullptr);
  ~CCamInfo() override;
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  bool OnInitDialog() override;
  // The page's texts into the members.
  void CopyFromPage();
  void DoDataExchange(qvp::ui::DataExchange& aDX) override;

  std::string m_strTexts[TEXT_COUNT];

 private:
  QvExternalProgramPage* mPage;
};

// The camera's defective pixels as number, column and row, from the map text the panel fetched.
class QV_EXPORT CDefectMap : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 218;
  static constexpr int IDC_LIST = 1218;
  explicit CDefectMap(QWidget* aParent = nullptr);
  ~CDefectMap() override;
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  bool OnInitDialog() override;
  // The caption and the list from m_pszMap; the caption also kept in GetCaption.
  void FillList(qvp::ui::Controls& aControls);
  const std::string& GetCaption() const { return mCaption; }

  // Set by the caller before DoModal; kept alive by the caller until the dialog has closed.
  const char* m_pszMap = nullptr;

 private:
  std::string mCaption;
};

// The reboot question. "Yes" reboots the camera through the configurator page's bridge; the user
// interface waits for the reboot to end.
class QV_EXPORT CDlgReset : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 167;
  static constexpr int IDC_PROGRESS = 1201;
  static constexpr int IDC_QUESTION = 1202;
  explicit CDlgReset(QWidget* aParent = nullptr);
  ~CDlgReset() override;
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  bool OnInitDialog() override;
  void OnOK() override;
  // The reboot over aControls; the result in m_nResetResult.
  void Reboot(qvp::ui::Controls& aControls);

  // Set only when "Yes" was chosen.
  uint32_t m_nResetResult = 0;
};
