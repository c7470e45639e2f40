// QvMainSheet: the application's one top-level window, a property sheet with the application menu,
// a "&Camera Info" button in place of OK and Cancel, and the note about the "(*)" marks. Commands
// reach the sheet first; those it does not take go to the application object.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <qvp/ui/menu.h>
#include <qvp/ui/property_sheet.h>

class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

// Command numbers of the application menu.
namespace qv_cmd {
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_FILE_SAVE_AS = 32778;
inline constexpr int ID_FILE_SAVE_ADAPTER_AS_INDEX = 32782;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_CAMERA_RESET = 32779;
inline constexpr int ID_TOOLS_COLOR_ADJUSTMENT = 32783;
inline constexpr int ID_QUEUE_SIZE_1 = 32785;
inline constexpr int ID_QUEUE_SIZE_2 = 32786;
inline constexpr int ID_QUEUE_SIZE_4 = 32787;
inline constexpr int ID_QUEUE_SIZE_8 = 32793;
inline constexpr int ID_QUEUE_SIZE_16 = 32788;
inline constexpr int ID_QUEUE_SIZE_32 = 32789;
inline constexpr int ID_QUEUE_SIZE_64 = 32790;
inline constexpr int ID_QUEUE_SIZE_128 = 32791;
inline constexpr int ID_QUEUE_SIZE_256 = 32792;
inline constexpr int ID_QUEUE_MODE_REMOVE_FIRST = 32802;
inline constexpr int ID_QUEUE_MODE_DROP_NEW = 32803;
inline constexpr int ID_RESET_INTERRUPT_COUNT = 32800;
inline constexpr int ID_DISPLAY_VIDEO_MEMORY = 32806;
inline constexpr int ID_DISPLAY_SYSTEM_MEMORY = 32808;
inline constexpr int ID_DISPLAY_BAYER_INTERPOLATION = 32804;
inline constexpr int ID_APP_ABOUT = 57664;
// Opens the application's manual.
inline constexpr int ID_HELP_FINDER = 57667;
inline constexpr int IDC_CAMERA_INFO = 1175;

// The nine queue sizes and their commands, in menu order.
struct QueueSizeItem {
  int mId;
  uint32_t mSize;
};
inline constexpr QueueSizeItem kQueueSizes[] = {
    {ID_QUEUE_SIZE_1, 1},   {ID_QUEUE_SIZE_2, 2},     {ID_QUEUE_SIZE_4, 4},
    {ID_QUEUE_SIZE_8, 8},   {ID_QUEUE_SIZE_16, 16},   {ID_QUEUE_SIZE_32, 32},
    {ID_QUEUE_SIZE_64, 64}, {ID_QUEUE_SIZE_128, 128}, {ID_QUEUE_SIZE_256, 256},
};
}  // namespace qv_cmd

// Menu 128 of the main window.
std::span<const qvp::ui::MenuSpec> QvMainMenuTable();

// A page whose content later work fills in; it has its caption only.
class QvPlaceholderPage : public qvp::ui::PropertyPage {
 public:
  explicit QvPlaceholderPage(std::string aTitle);
};

class QvMainSheet : public qvp::ui::PropertySheet {
 public:
  static constexpr const char* kNote = "(*) Not saved in XML configuration files";

  QvMainSheet(std::string aCaption, QWidget* aParent, unsigned aSelectPage);
  ~QvMainSheet() override;

  static constexpr uint32_t HELP_CONTEXT = 1;

  void EnableCameraInfo(bool aEnable);
  // A help request (F1 anywhere in the sheet): handed to the active page, which opens its own topic;
  // a page without one leaves the manual opening at its top.
  void WinHelp(uint32_t aData, uint32_t aCommand);
  // The manual shipped beside the program's libraries ("OrvexGigE.html" in the binaries folder).
  static std::string HelpFilePath();
  static constexpr const char* kHelpFileName = "OrvexGigE.html";
  // The manual's section of a help topic (a page's or a panel's help context number); empty for a
  // number without one.
  static std::string HelpTopicAnchor(uint32_t aContext);
  // Opens the manual at the topic's section (at its top for a number without one).
  static void OpenHelpTopic(uint32_t aContext);
  // The window's caption, now and whenever the sheet opens.
  void SetCaption(const std::string& aCaption);
  const std::string& GetCaption() const { return mCaptionText; }
  bool IsCameraInfoEnabled() const { return mCameraInfoEnabled; }

  // A menu command or accelerator: the sheet's own, else the application object's.
  void OnCommand(int aId);
  // Shows the application's menu states in the menu bar.
  void UpdateMenu();

  // While the sheet is open.
  QMenuBar* GetMenuBar() const { return mMenuBar; }
  QPushButton* GetCameraInfoButton() const { return mCameraInfo; }
  QLabel* GetNote() const { return mNote; }

 protected:
  bool OnInitDialog() override;
  bool DestroyWindow() override;

 private:
  void SelectDevicePage();
  void ShowCameraInfo();
  bool mCameraInfoEnabled = false;
  std::string mCaptionText;
  bool mControlsCreated = false;
  QMenuBar* mMenuBar = nullptr;
  QMenu* mMenu = nullptr;
  QLabel* mNote = nullptr;
  QPushButton* mCameraInfo = nullptr;
};
