// What the application shell uses of the camera configurator, in the least form that lets the shell
// run: the triggering and configurator pages with their captions, the camera information dialog and
// the camera reset dialog. The configurator's own work replaces these.
#pragma once

#include <qvp/ui/dialog.h>
#include <qvp/ui/property_sheet.h>

#include "QvTypes.h"

// The "Triggering" page.
class CPulseGenPage : public qvp::ui::PropertyPage {
 public:
  CPulseGenPage();
  ~CPulseGenPage() override;
};

// The "Orvex Configurator" page, the last page of the main sheet.
class QvExternalProgramPage : public qvp::ui::PropertyPage {
 public:
  QvExternalProgramPage();
  ~QvExternalProgramPage() override;

  // After a camera reset: sets the camera's tabs up again. Nothing to set up yet.
  void SetupCameraControls() {}
  // After a connection: refreshes the camera description. Nothing to refresh yet.
  void UpdateCameraDescription() {}
  // Before the camera information dialog: reads the camera's information. Nothing is read yet.
  QvResult ReadCameraInfo(uint32_t) { return 0; }
};

// "Camera Information": the ten texts of the camera's identification, empty until the configurator
// reads them; closes with OK.
class CCamInfo : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 166;
  static constexpr int IDC_FIRST_TEXT = 1176;
  static constexpr int TEXT_COUNT = 10;
  explicit CCamInfo(QWidget* aParent = nullptr);
  ~CCamInfo() override;
};

// The camera reset question. Without the configurator's reboot, "Yes" cannot reset the camera:
// the dialog then ends as cancelled and m_nResetResult keeps its failure.
class CDlgReset : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 167;
  static constexpr int IDC_PROGRESS = 1201;
  static constexpr int IDC_QUESTION = 1202;
  explicit CDlgReset(QWidget* aParent = nullptr);
  ~CDlgReset() override;
  bool OnInitDialog() override;
  void OnOK() override;

  QvResult m_nResetResult;
};
