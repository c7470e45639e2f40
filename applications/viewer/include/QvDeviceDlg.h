// The device page: one device entry of the application's configuration shown and edited, the
// configuration commands (Add, Delete, New, Open, a dropped file) and the connection of the
// application's grabber to the shown entry. QvDeviceDlgLogic holds the fields and every rule and runs
// on any store of the page's controls; QvDeviceDlg is the thin page in the main sheet.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/property_sheet.h>
#include <qvp/ui/window.h>

#include "DeviceParameterIDs.h"
#include "QvDeviceFinder.h"

class QvApp;
class QvConfig;
class QvDevice;
class QvMulticastingDialogLogic;
class QvSerialConfigDialogLogic;
class QvTimeoutDialogLogic;

namespace device_page {
inline constexpr int IDD = 107;
inline constexpr int IDC_TEST = 3;
inline constexpr int IDC_DELETE = 4;
inline constexpr int IDC_ADD = 5;
inline constexpr int IDC_RECONNECT = 6;
inline constexpr int IDC_DEVICE_ID = 1001;
inline constexpr int IDC_CAMERA = 1003;
inline constexpr int IDC_SELECT_CAMERA = 1006;
inline constexpr int IDC_PACKET_SIZE_SPIN = 1018;
inline constexpr int IDC_RETRIES_SPIN = 1019;
inline constexpr int IDC_ADAPTER = 1024;
inline constexpr int IDC_MULTICASTING = 1026;
inline constexpr int IDC_CALCULATE_TIMEOUTS = 1043;
inline constexpr int IDC_SERIAL_PORT_LINK = 1068;
inline constexpr int IDC_STATUS = 1107;
inline constexpr int IDC_SET_IP_ON_CONNECT = 1115;
inline constexpr int IDC_AUTO_RECONNECT = 1148;
inline constexpr int IDC_IP_NAME = 1155;
inline constexpr int IDC_MAC_0 = 1156;
inline constexpr int IDC_DEVICE_INFO = 1157;
inline constexpr int IDC_MAC_1 = 1158;
inline constexpr int IDC_MAC_2 = 1159;
inline constexpr int IDC_COMMUNICATION_MODE = 1160;
inline constexpr int IDC_MAC_3 = 1161;
inline constexpr int IDC_MAC_4 = 1162;
inline constexpr int IDC_MAC_5 = 1163;
inline constexpr int IDC_DEVICE_NAME = 1166;
inline constexpr int IDC_IP_ADDRESS = 1168;
inline constexpr int IDC_ANSWER = 1186;
inline constexpr int IDC_FIRST_PACKET = 1187;
inline constexpr int IDC_PACKET = 1188;
inline constexpr int IDC_REQUEST = 1189;
inline constexpr int IDC_PACKET_SIZE = 1190;
inline constexpr int IDC_RETRIES = 1191;
inline constexpr int IDC_DETECT = 1219;
// The spin controls are two buttons each: the identifier above steps up, these step down.
inline constexpr int IDC_PACKET_SIZE_SPIN_DOWN = 2018;
inline constexpr int IDC_RETRIES_SPIN_DOWN = 2019;

inline constexpr std::array<int, 6> kMacEdits = {IDC_MAC_0, IDC_MAC_1, IDC_MAC_2,
                                                 IDC_MAC_3, IDC_MAC_4, IDC_MAC_5};
inline constexpr uint32_t kNoEntry = 0xFFFF;
inline constexpr uint32_t kMinPacketSize = packet_size::MIN;
inline constexpr uint32_t kMaxPacketSize = packet_size::MAX;
}  // namespace device_page

inline constexpr char kConfigChangedQuestion[] =
    "Camera configuration has changed, but not saved.\nContinue without saving?";
inline constexpr char kStatusConnected[] = "Connected to device...";
inline constexpr char kStatusNotConnected[] = "Not connected...";
inline constexpr char kEnableSerialLink[] = "Enable Serial Port Link...";
inline constexpr char kDisableSerialLink[] = "Disable Serial Port Link";

// A camera model the time-outs can be filled for: its name and image.
struct QvCameraModelImage {
  const char* mName;
  int32_t mWidth;
  int32_t mHeight;
  uint32_t mImageSize;
};
// The model of that name, compared without regard to case; null for none.
const QvCameraModelImage* FindCameraModelImage(std::string_view aName);
// The camera name an identification answer gives: the 11 characters from the first "KVR-" on (fewer
// when the answer ends sooner); empty when the answer holds no "KVR-".
std::string CameraNameFromAnswer(std::string_view aAnswer);

// "Device %u, Module %u, Sub-Module %u", or the names the device list gives for the identifiers.
std::string DeviceInformationText(uint8_t aDeviceID, uint8_t aModuleID, uint8_t aSubModuleID);

class QvDeviceDlgLogic {
 public:
  explicit QvDeviceDlgLogic(QvApp& aApp);
  // Writes the two profile values of the page back.
  ~QvDeviceDlgLogic();
  QvDeviceDlgLogic(const QvDeviceDlgLogic&) = delete;
  QvDeviceDlgLogic& operator=(const QvDeviceDlgLogic&) = delete;

  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // The controls the logic works on (null: none, every command then does nothing) and the owner of
  // its message boxes.
  void Attach(qvp::ui::Controls* aControls, QWidget* aBoxParent = nullptr);
  bool HasControls() const { return mControls != nullptr; }
  qvp::ui::Controls& Controls() { return *mControls; }

  // Fields to controls, or controls to fields with the checks (the first failure shows its message,
  // takes the focus and ends the pass).
  void Exchange(qvp::ui::DataExchange& aExchange);
  bool UpdateData(bool aSave);

  void InitDialog();
  void EnableControls(bool aEnable);
  void OnDeviceEntryChange();
  void FillAdapterList();
  std::string GetMACAddressText() const;
  bool CanSetIPOnConnect() const;
  void SetMACAddressText(std::string_view aText);

  // A control of the page changed or was clicked.
  void OnCommand(int aId);
  void OnAdd();
  void OnDelete();
  void OnFileNew();
  void OnFileOpen();
  void OnDropFiles(const std::vector<std::string>& aFiles);

  uint32_t GetConnectFlags(const QvConfig& aConfig);
  bool Connect();
  // Multicast enabled without being the master: the device's settings belong to the master.
  bool IsMulticastSlave() const;
  // false: the page stays.
  bool OnKillActive();
  void Reconnect();

  // The device operations of the page.
  void OnDetect();
  void IdentifyCamera(const QvDeviceFinder::DeviceEntry& aEntry);
  void OnSelectCamera();
  // true when the camera name is a known model and its time-outs were filled in.
  bool ComputeTimeoutsForCamera();
  void OnTest();
  void OnSerialPortLink();
  void OnMulticasting();
  void OnCalculateTimeouts();

  // Sets the page's modified flag and the property page's modified state.
  void SetModified(bool aModified);

  // What only the page can do; headless they are recorded or left out.
  std::function<void(bool)> mPageModified;
  std::function<void(bool)> mWaitCursor;
  // A message posted to the page or the sheet: runs once the current command has ended.
  std::function<void(std::function<void()>)> mPost;
  // Told when a pause after a disconnection starts (it runs on the clock in force).
  void (*mPauseStarted)(uint32_t aMilliseconds) = nullptr;
  // The device finder dialog: true with the chosen device. Unset: QvDeviceFinder::SelectDevice.
  std::function<bool(QvDeviceFinder::DeviceEntry&)> mSelectDevice;
  // The camera selection of the registry, for cameras of aID (0: all), starting on aName: true with
  // the chosen name in aName. Unset: QvCameraRegistry::SelectCamera.
  std::function<bool(uint32_t aID, std::string& aName)> mSelectCamera;
  // The page's dialogs: true when they end with OK. Unset: the dialogs are shown.
  std::function<bool(QvMulticastingDialogLogic&)> mRunMulticasting;
  std::function<bool(QvSerialConfigDialogLogic&)> mRunSerialConfig;
  std::function<bool(QvTimeoutDialogLogic&)> mRunTimeouts;
  // Told, with the device asked, as the pause before the identification answer is read starts.
  std::function<void(QvDevice&)> mIdentifying;

  // Fields.
  uint32_t m_nAnswerTimeout;
  uint32_t m_nFirstPacketTimeout;
  int32_t m_nCommunicationMode = 0;
  uint32_t m_nPacketTimeout;
  uint32_t m_nRequestTimeout;
  std::string m_strIPName;
  std::string m_strDeviceName;
  std::string m_strCameraName;
  uint32_t m_nPacketSize;
  std::array<std::string, 6> m_strMAC;
  bool m_bSetIPOnConnect;
  uint32_t m_nCommandRetries;
  bool m_bAutoReconnect;
  uint8_t m_nDeviceID = 1;
  uint8_t m_nModuleID = 0;
  uint8_t m_nSubModuleID = 0;
  bool m_bMulticastEnabled = false;
  bool m_bMulticastMaster = false;
  bool m_bDoNotJoin = false;
  std::string m_strMulticastAddress;
  bool m_bModified = false;
  bool m_bConnectOnSelection = true;
  int32_t m_nLastEntry = int32_t(device_page::kNoEntry);
  // The texts of the IP address control and the device information edit.
  std::string m_strIPAddress;
  std::string m_strDeviceInfo;

 private:
  class WaitCursor;
  int Message(std::string_view aText, int aButtons = 0);
  int AppMessage(std::string_view aText);
  std::string IPAddressText() const;
  void StopChannels(std::vector<bool>* aGrabbing, std::vector<bool>* aDisplaying);
  void DisconnectAndPause();
  void StoreEntry(QvConfig& aConfig, bool aMulticast);
  // The focus to the sheet's Apply and, with ConnectAfterCameraSelection, a press of it posted.
  void PostApply();
  void ClearPage(bool aKeepIdentity);
  void OpenFile(const std::string& aPath, bool aStopChannels);
  void FillEntryList();
  bool AskUnsavedChanges(bool aWithNo);
  void SetStatus(const char* aText);
  void SetCaption();

  QvApp& mApp;
  qvp::ui::Controls* mControls = nullptr;
  QWidget* mBoxParent = nullptr;
  std::string mAdapter;
};

class QvDeviceDlg : public qvp::ui::PropertyPage {
 public:
  explicit QvDeviceDlg(QvApp& aApp);
  ~QvDeviceDlg() override;

  QvDeviceDlgLogic& GetLogic() { return mLogic; }

  bool OnInitDialog() override;
  bool OnKillActive() override;
  // Every help request of the page opens the page's own topic.
  bool WinHelp(uint32_t aData, uint32_t aCommand) override;
  // File/New and File/Open of the menu; nothing without the page's window.
  void OnFileNew();
  void OnFileOpen();

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnCommand(int aId) override;

 private:
  class DropFilter;
  QvDeviceDlgLogic mLogic;
};
