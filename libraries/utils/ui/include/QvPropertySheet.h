// The kit's property sheet for the settings dialogs of the device, camera and grabber libraries:
// "Close" and "A&pply" buttons, and a check box that switches between a basic view (pages marked
// advanced left out) and an advanced view. It keeps its own list of every page it was given, so the
// caller can delete them all after the dialog, those the basic view left out included.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <memory>
#include <string>

#include <qvp/ui/property_sheet.h>

class QCheckBox;
class QWidget;

// The check box's control identifier, and the message that tells each page the new mode (wParam 1
// advanced, 0 basic; lParam 0). A page may call SetAdvancedPage during the message.
inline constexpr int IDC_SHOW_ADVANCED = 2000;
inline constexpr uint32_t PAGE_MSG_ADVANCED_MODE = qvp::ui::WM_USER + 100;

struct PropertySheetPageInfo;

class QV_INTERNAL QvPropertySheet : public qvp::ui::PropertySheet {
 public:
  // The caption from the string table, or given.
  QvPropertySheet(uint32_t aCaptionId, QWidget* aParent = nullptr, uint32_t aSelectPage = 0);
  QvPropertySheet(const char* aCaption, QWidget* aParent = nullptr, uint32_t aSelectPage = 0);
  ~QvPropertySheet() override;

  // Takes effect at the next switch of mode (or opening).
  void SetAdvancedPage(qvp::ui::PropertyPage* aPage, bool aAdvanced);
  bool IsAdvancedPage(const qvp::ui::PropertyPage* aPage) const;
  int GetInternalPageCount() const;
  // Null at or above the count.
  qvp::ui::PropertyPage* GetInternalPage(int aIndex) const;

  // The title of the page to open on; when the sheet closes, the title of the page shown then.
  std::string mLastActivePageTitle;
  // The view: advanced when true. Read back after the dialog.
  bool mAdvanced = false;
  // Shows the check box, and ends the caption with " - Advanced" or " - Basic".
  bool mAdvancedSwitch = false;

 protected:
  void BuildPropPageArray() override;
  bool OnInitDialog() override;
  bool DestroyWindow() override;
  void OnShowAdvancedTabs();

 private:
  QCheckBox* mShowAdvanced = nullptr;
  std::unique_ptr<PropertySheetPageInfo> mInfo;
};
