// QvTimeoutDialog: "Timeout Calculator". From an image size, a link type, a packet size and the longest
// time a request may take it computes the three receive time-outs of a device entry. The device page
// also uses it unshown to fill the time-outs from a camera model. QvTimeoutDialogLogic holds the fields
// and every rule and runs on any store of the dialog's controls; QvTimeoutDialog is the thin view.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <qvp/ui/context_help.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/dialog.h>
#include <qvp/ui/updown.h>

class QWidget;

class QvTimeoutDialogLogic : public qvp::ui::UpDownOwner {
 public:
  static constexpr int IDD = 141;
  enum : int {
    IDC_IMAGE_SIZE = 1045,
    IDC_IMAGE_SIZE_SPIN = 1046,
    IDC_LINK_TYPE = 1044,
    IDC_REQUEST_TIME = 1047,
    IDC_REQUEST_TIME_SPIN = 1048,
    IDC_FIRST_PACKET = 1049,
    IDC_REQUEST = 1050,
    IDC_PACKET = 1051,
    IDC_PACKET_SIZE = 1052,
    IDC_PACKET_SIZE_SPIN = 1053,
    IDC_LINE_SCAN = 1054,
    IDC_LINE_COUNT = 1055,
    IDC_LINE_COUNT_SPIN = 1056,
    IDC_LINES_LABEL = 1057,
    IDC_WIDTH = 1058,
    IDC_WIDTH_SPIN = 1059,
    IDC_HEIGHT = 1060,
    IDC_HEIGHT_SPIN = 1061,
    IDC_BIT_DEPTH = 1126,
  };
  // Bits of the changed-inputs mask.
  enum : uint32_t {
    CHANGED_WIDTH = 0x1,
    CHANGED_HEIGHT = 0x2,
    CHANGED_BIT_DEPTH = 0x4,
    CHANGED_LINK_TYPE = 0x8,
    CHANGED_REQUEST_TIME = 0x10,
    CHANGED_PACKET_SIZE = 0x20,
    CHANGED_LINE_SCAN = 0x40,
  };
  static constexpr const char* kSection = "QvTimeoutDialog";

  // Reads the stored width, height and bit depth from the application's profile.
  QvTimeoutDialogLogic();
  // Writes them back, whether the dialog was shown, confirmed or cancelled.
  ~QvTimeoutDialogLogic();
  QvTimeoutDialogLogic(const QvTimeoutDialogLogic&) = delete;
  QvTimeoutDialogLogic& operator=(const QvTimeoutDialogLogic&) = delete;

  static std::span<const qvp::ui::ControlSpec> GetControlTable();
  // The context numbers of the controls' help entries; an up-down control has its edit's.
  static std::span<const qvp::ui::HelpIdPair> GetHelpIds();

  // The three results from the inputs. An input the formula cannot take (a packet size below 32, no
  // image, more lines than bytes) keeps the previous results.
  void Compute();
  // Takes the inputs of the changed-inputs mask from the controls, clears it, computes and shows.
  void Recompute(qvp::ui::Controls& aControls);
  // Opening: the image size from width, height and bit depth, the lists and the first results shown.
  void InitDialog(qvp::ui::Controls& aControls);
  // An input left or changed: marks its bit and recomputes. Other identifiers do nothing.
  void OnInputChanged(qvp::ui::Controls& aControls, int aId);
  // The fields to the controls (or back, checked); false when a value is out of its range.
  bool Exchange(qvp::ui::DataExchange& aExchange);
  // Bytes a pixel for the bit depth index: 1 for "8 bit", 2 for anything else (also no selection).
  uint32_t BytesPerPixel() const { return m_nBitDepth == 0 ? 1 : 2; }

  // The up-down controls of width, height, request time, packet size, line count and the hidden one
  // of the image size; each writes its buddy edit, which is taken when the edit loses the focus.
  qvp::ui::UpDown& GetUpDown(int aId);
  // The buddy of an up-down control; 0 for none.
  static int BuddyOf(int aSpinId);
  // The identifiers of the up-down controls that are shown.
  static std::span<const int> GetShownUpDowns();
  // A step starts from the number the buddy edit shows.
  bool OnDeltaPos(int aId, int& aPos, int& aDelta) override;
  void OnUpDownScroll(int, int, int) override {}

  // The owner of its message boxes.
  QWidget* mBoxParent = nullptr;

  uint32_t m_nFirstPacketTimeout = 0;
  uint32_t m_nPacketTimeout = 0;
  uint32_t m_nRequestTimeout = 0;
  uint32_t m_nImageSize = 0;
  int32_t m_nLinkType = 0;
  uint32_t m_nPacketSize = 0;
  uint32_t m_nMaxRequestTime = 0;
  bool m_bLineScan = false;
  uint32_t m_nLineCount = 1;
  uint32_t m_nChangedMask = 0;
  int32_t m_nBitDepth = 8;
  int32_t m_nHeight = 480;
  int32_t m_nWidth = 640;

 private:
  void ShowFields(qvp::ui::Controls& aControls);
  void TakeImageSize();

  qvp::ui::Controls* mControls = nullptr;
  std::vector<std::unique_ptr<qvp::ui::UpDown>> mUpDowns;
};

class QvTimeoutDialog : public qvp::ui::Dialog {
 public:
  explicit QvTimeoutDialog(QWidget* aParent = nullptr);

  QvTimeoutDialogLogic& GetLogic() { return mLogic; }

  bool OnInitDialog() override;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnCommand(int aId) override;

 private:
  void OnInputChanged(int aId);
  void SyncUpDowns();

  QvTimeoutDialogLogic mLogic;
  std::vector<std::unique_ptr<qvp::ui::UpDownWidget>> mUpDownWidgets;
};
