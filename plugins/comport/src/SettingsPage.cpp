// The settings page: six drop-down lists with their labels in a scrolling child window of the
// host's window, filled from the settings record when created and copied back by Apply.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <qvp/profile.h>

#include "ComPortObjects.h"
#include "SerialLine.h"

namespace comport {

using namespace qvp::com;
using namespace terminal;

namespace {

enum ListId {
  kPortList = 201,
  kSpeedList = 202,
  kParityList = 203,
  kStopList = 204,
  kFlowList = 205,
  kDataList = 206
};

// An entry of a list: its text, and the record's code for it where the list is not read by number.
struct ListItem {
  ListItem(const char* aText, int aCode = -1)
      : mText(aText), mCode(aCode) {}  // NOLINT: a bare text is an item
  const char* mText;
  int mCode;
};
struct ListRow {
  int mId;
  const char* mLabel;
  std::vector<ListItem> mItems;
};
const ListRow kListRows[] = {
    {kPortList, "&Serial Port:", {}},
    {kSpeedList,
     "&Bits per second:",
     {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
      "115200", "128000", "256000"}},
    // Only what the port takes here (MakeLineSettings): termios has neither 4 data bits nor one and a
    // half stop bits, so offering them would only lead to a refused Open. The stop bits keep the
    // record's codes (1 is one and a half).
    {kDataList, "&Data Bits:", {"5", "6", "7", "8"}},
    {kParityList, "&Parity:", {"None", "Odd", "Even", "Mark", "Space"}},
    {kStopList, "S&top Bits:", {{"1", 0}, {"2", 2}}},
    {kFlowList, "&Flow Control:", {"None", "Xon/Xoff", "Hardware"}},
};

struct PortEntry {
  std::string mName;
  int mNumber;
};

// Every "COMn" of the serial port table (any case, digits only after the three letters) whose device
// exists as a character device, in the order in which the table lists them.
std::vector<PortEntry> FindPorts() {
  std::vector<PortEntry> lPorts;
  const qvp::Profile lProfile = qvp::Profile::User(kPortRegistryKey, kPortProfileName);
  for (const qvp::ProfileValue& lValue : lProfile.Values("Serial Ports")) {
    const std::string& lName = lValue.mName;
    if (lName.size() <= 3 || (lName[0] | 0x20) != 'c' || (lName[1] | 0x20) != 'o' || (lName[2] | 0x20) != 'm')
      continue;
    bool lDigits = lName.size() <= 8;
    for (size_t i = 3; i < lName.size(); ++i) lDigits = lDigits && std::isdigit(uint8_t(lName[i])) != 0;
    if (!lDigits) continue;
    const int lNumber = std::stoi(lName.substr(3));
    struct stat lState;
    if (lNumber > 32767 || stat(PortDevicePath(lNumber).c_str(), &lState) != 0 || !S_ISCHR(lState.st_mode))
      continue;
    lPorts.push_back({lName, lNumber});
  }
  return lPorts;
}

void SelectNumber(QComboBox* aList, long aValue) {
  for (int i = 0; i < aList->count(); ++i) {
    if (aList->itemText(i).toLong() == aValue) {
      aList->setCurrentIndex(i);
      return;
    }
  }
  aList->setCurrentIndex(-1);
}

class SerialSettingsPage final : public PluginPart<SerialSettingsPage, ISettingsPage, TerminalPlugin> {
 public:
  explicit SerialSettingsPage(TerminalPlugin* aPlugin)
      : PluginPart(aPlugin, {kSettingsPageId, kTransportName, &gModuleLocks}) {}
  HRESULT GetIcon(void** aIcon) override {
    if (aIcon != nullptr) *aIcon = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetKind(int32_t* aKind) override {
    if (aKind == nullptr) return E_POINTER;
    *aKind = 2;
    return S_OK;
  }

  HRESULT Create(QWidget* aParent, QWidget** aWindow) override {
    if (aWindow == nullptr) return E_POINTER;
    *aWindow = nullptr;
    auto* lScroll = new (std::nothrow) QScrollArea(aParent);
    if (lScroll == nullptr) return E_OUTOFMEMORY;
    // Finding the ports may take a moment.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lScroll->setObjectName("SerialSettingsPage");
    lScroll->setFrameShape(QFrame::StyledPanel);
    lScroll->setFrameShadow(QFrame::Sunken);
    lScroll->setWidgetResizable(true);
    auto* lContent = new QWidget;
    auto* lGrid = new QGridLayout(lContent);
    int lRow = 0;
    for (const ListRow& lListRow : kListRows) {
      auto* lList = new QComboBox(lContent);
      lList->setObjectName(QString::number(lListRow.mId));
      for (const ListItem& lItem : lListRow.mItems) {
        if (lItem.mCode >= 0)
          lList->addItem(QString::fromLatin1(lItem.mText), lItem.mCode);
        else
          lList->addItem(QString::fromLatin1(lItem.mText));
      }
      auto* lLabel = new QLabel(QString::fromLatin1(lListRow.mLabel), lContent);
      lLabel->setBuddy(lList);
      lGrid->addWidget(lLabel, lRow, 0);
      lGrid->addWidget(lList, lRow, 1);
      ++lRow;
    }
    lGrid->setRowStretch(lRow, 1);
    lScroll->setWidget(lContent);
    // One line of scrolling is the height of the dialog's font, in both directions.
    const int lLine = lContent->fontMetrics().height();
    lScroll->horizontalScrollBar()->setSingleStep(lLine);
    lScroll->verticalScrollBar()->setSingleStep(lLine);
    mWindow = lScroll;
    Fill();
    QApplication::restoreOverrideCursor();
    *aWindow = lScroll;
    return S_OK;
  }

  HRESULT Apply() override {
    if (mWindow.isNull()) return S_OK;
    SerialPortSettings& lSettings = mPlugin->Settings();
    QComboBox* lPort = List(kPortList);
    lSettings.PortNumber = lPort->currentIndex() >= 0 ? int16_t(lPort->currentData().toInt()) : int16_t(-1);
    QComboBox* lSpeed = List(kSpeedList);
    lSettings.BaudRate = lSpeed->currentIndex() >= 0 ? uint32_t(lSpeed->currentText().toULong()) : 9600;
    QComboBox* lData = List(kDataList);
    lSettings.DataBits = lData->currentIndex() >= 0 ? uint8_t(lData->currentText().toUInt()) : 8;
    lSettings.Parity = uint8_t(std::max(0, List(kParityList)->currentIndex()));
    QComboBox* lStop = List(kStopList);
    lSettings.StopBits = lStop->currentIndex() >= 0 ? uint8_t(lStop->currentData().toUInt()) : 0;
    lSettings.FlowControl = uint8_t(std::max(0, List(kFlowList)->currentIndex()));
    return S_OK;
  }

 private:
  QComboBox* List(int aId) const { return mWindow->findChild<QComboBox*>(QString::number(aId)); }

  void Fill() {
    const SerialPortSettings& lSettings = mPlugin->Settings();
    QComboBox* lPort = List(kPortList);
    int lSelected = -1;
    for (const PortEntry& lEntry : FindPorts()) {
      if (lEntry.mNumber == lSettings.PortNumber) lSelected = lPort->count();
      lPort->addItem(QString::fromStdString(lEntry.mName), lEntry.mNumber);
    }
    lPort->setCurrentIndex(lSelected);
    SelectNumber(List(kSpeedList), long(lSettings.BaudRate));
    SelectNumber(List(kDataList), long(lSettings.DataBits));
    List(kParityList)->setCurrentIndex(lSettings.Parity < 5 ? lSettings.Parity : -1);
    // A code the list does not offer (one and a half stop bits from an older bag) selects nothing.
    List(kStopList)->setCurrentIndex(List(kStopList)->findData(int(lSettings.StopBits)));
    List(kFlowList)->setCurrentIndex(lSettings.FlowControl < 3 ? lSettings.FlowControl : -1);
  }

  QPointer<QScrollArea> mWindow;
};

}  // namespace

ISettingsPage* CreateSettingsPage(TerminalPlugin* aPlugin) { return NewObject<SerialSettingsPage>(aPlugin); }

}  // namespace comport
