// qv-terminal-host: a small stand-in of the serial-terminal host, to load and exercise its plug-ins.
// It finds the plug-ins by category in the class registry, creates their plug-in objects, keeps their
// property bags in a profile file (one section per plug-in, named by the ProgID given to "use") and
// runs its arguments as commands, one output line each.
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <qvp/com/creation.h>
#include <qvp/com/property_bag.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>
#include <qvp/waitable.h>

#include "QvProgramOptions.h"
#include "host_commands.h"
#include "TerminalHost.h"

using namespace qvp::com;
using namespace terminal;
using namespace terminal_host;

namespace {

constexpr const char kUsage[] =
    "usage: qv-terminal-host [--bag FILE] COMMAND...\n"
    "  plugins                      the registered plug-ins: plugin <ProgID> \"<name>\"\n"
    "  use PROGID                   creates the plug-in object\n"
    "  load | save                  its settings from or to the bag\n"
    "  transports                   transport I \"<name>\"\n"
    "  open I | close I | isclosed I\n"
    "  write I DATA [TIMEOUT]       DATA as text or hex:0A0D...; write <result> <count>\n"
    "  read I SIZE [TIMEOUT] [full] read <result> <count> <hex>\n"
    "  pages                        page I \"<name>\" kind <k>\n"
    "  page I apply [LIST=INDEX...] creates the page offscreen, selects list items, applies\n"
    "I is the index of a transport or page as listed; one used before any was listed lists them first.\n"
    "Every command runs, whatever the earlier ones gave.\n"
    "  --bag FILE                   the property bag the settings are loaded from and saved to\n"
    "  --help, --version            this text; the program's and the kit's version\n"
    "Exit status: 0, 1 when a command failed (an upload that did not finish), 2 for bad arguments.\n";

// Options end at the first command: a command's data may look like an option.
const qv_program_options::Program kProgram{"qv-terminal-host", kUsage, {{"bag", true}}, true};

std::string Name(ITerminalObject* aObject) {
  BSTR lName = nullptr;
  if (FAILED(aObject->GetName(&lName))) return {};
  std::string lText = BstrToUtf8(lName);
  SysFreeString(lName);
  return lText;
}

// The objects of an array, as terminal objects; the array is freed.
std::vector<ComPtr<ITerminalObject>> TakeObjects(ObjectArray& aArray) {
  std::vector<ComPtr<ITerminalObject>> lObjects;
  for (uint32_t i = 0; i < aArray.Count; ++i) {
    ComPtr<ITerminalObject> lObject;
    ComPtr<IUnknown>(aArray.Objects[i]).As(IID_ITerminalObject, lObject);
    lObjects.push_back(lObject);
  }
  FreeObjectArray(aArray);
  return lObjects;
}

// The host's connection of a view over a transport: a reader thread takes the transport's bytes into
// one queue; the window thread hands them to the view's OnData, except between BeginTransfer and
// EndTransfer, when Read takes them. Whoever does not own the queue leaves it alone, so no byte is
// lost or seen twice when a transfer begins or ends.
class TransportConnection final : public ITerminalConnection {
 public:
  explicit TransportConnection(ITransport* aTransport) : mTransport(aTransport) {
    mAbort = qvp::CreateEvent(true, false);
    mReader = std::thread([this] { ReadLoop(); });
  }
  ~TransportConnection() { Shut(); }
  // Ends the reader; the transport stays open.
  void Shut() {
    if (!mReader.joinable()) return;
    qvp::SetEvent(mAbort);
    mReader.join();
    qvp::CloseHandle(mAbort);
  }
  // On the window thread: the bytes that wait for the view, unless a transfer owns them.
  std::string TakeForView() {
    std::lock_guard lGuard(mLock);
    if (mInTransfer) return {};
    std::string lBytes(mIncoming.begin(), mIncoming.end());
    mIncoming.clear();
    return lBytes;
  }
  // Called on the reader thread when bytes came (the window thread is woken through it).
  std::function<void()> mOnBytes;

  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aIid != IID_IUnknown) return E_NOINTERFACE;
    *aObject = static_cast<IUnknown*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }  // owned by the host
  uint32_t Release() override { return 1; }
  HRESULT HostSlot3() override { return S_OK; }
  HRESULT HostSlot4() override { return S_OK; }
  HRESULT HostSlot5() override { return S_OK; }
  HRESULT HostSlot6() override { return S_OK; }
  HRESULT WriteChar(uint8_t aChar) override {
    uint32_t lCount = 1;
    return Write(&aChar, &lCount, 0, qvp::kInfinite);
  }
  HRESULT WriteString(const char* aText) override {
    if (aText == nullptr) return E_POINTER;
    uint32_t lCount = uint32_t(strlen(aText));
    return Write(reinterpret_cast<const uint8_t*>(aText), &lCount, 0, qvp::kInfinite);
  }
  HRESULT HostSlot9() override { return S_OK; }
  HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs) override {
    return mTransport->Write(aData, aCount, aAbort, aTimeoutMs);
  }
  HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
               int16_t aWaitForFull) override {
    if (aCount == nullptr || (aBuffer == nullptr && *aCount != 0)) return E_POINTER;
    const uint32_t lWanted = *aCount;
    const auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    std::unique_lock lGuard(mLock);
    const auto lReady = [&] { return aWaitForFull != 0 ? mIncoming.size() >= lWanted : !mIncoming.empty(); };
    while (!lReady()) {
      if (aAbort != 0 && qvp::WaitForObject(aAbort, 0).mStatus == qvp::WaitStatus::kSignaled) break;
      const auto lSlice = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      if (aTimeoutMs != qvp::kInfinite && lSlice > lEnd) {
        if (mArrived.wait_until(lGuard, lEnd) == std::cv_status::timeout && !lReady()) break;
      } else {
        mArrived.wait_until(lGuard, lSlice);
      }
    }
    const uint32_t lCount = uint32_t(std::min<size_t>(lWanted, mIncoming.size()));
    std::copy_n(mIncoming.begin(), lCount, aBuffer);
    mIncoming.erase(mIncoming.begin(), mIncoming.begin() + lCount);
    *aCount = lCount;
    return S_OK;
  }
  HRESULT Lock() override {
    std::lock_guard lGuard(mLock);
    if (mLocked) return E_ACCESSDENIED;
    mLocked = true;
    return S_OK;
  }
  HRESULT Unlock() override {
    std::lock_guard lGuard(mLock);
    mLocked = false;
    ++mUnlocks;
    return S_OK;
  }
  HRESULT EndTransfer() override {
    {
      std::lock_guard lGuard(mLock);
      mInTransfer = false;
    }
    if (mOnBytes) mOnBytes();  // what the transfer left goes to the view
    return S_OK;
  }
  HRESULT BeginTransfer() override {
    std::lock_guard lGuard(mLock);
    mInTransfer = true;
    return S_OK;
  }
  int Unlocks() {
    std::lock_guard lGuard(mLock);
    return mUnlocks;
  }

 private:
  void ReadLoop() {
    uint8_t lBuffer[4096];
    for (;;) {
      uint32_t lCount = sizeof(lBuffer);
      const HRESULT lResult = mTransport->Read(lBuffer, &lCount, mAbort, qvp::kInfinite, 0);
      if (qvp::WaitForObject(mAbort, 0).mStatus == qvp::WaitStatus::kSignaled) return;
      if (FAILED(lResult)) {
        // A line that failed is not read again at once: the abort ends the pause.
        qvp::WaitForObject(mAbort, 100, qvp::WaitClock::kSystem);
        continue;
      }
      if (lCount == 0) continue;
      {
        std::lock_guard lGuard(mLock);
        mIncoming.insert(mIncoming.end(), lBuffer, lBuffer + lCount);
      }
      mArrived.notify_all();
      if (mOnBytes) mOnBytes();
    }
  }

  ITransport* mTransport;
  qvp::Handle mAbort = 0;
  std::thread mReader;
  std::mutex mLock;
  std::condition_variable mArrived;
  std::deque<uint8_t> mIncoming;
  bool mInTransfer = false;
  bool mLocked = false;
  int mUnlocks = 0;
};

// Answers Yes to every question and OK to every other box, and keeps the texts.
class UploadBoxes final : public qvp::ui::MessageBoxHandler {
 public:
  UploadBoxes() : mPrevious(qvp::ui::SetMessageBoxHandler(this)) {}
  ~UploadBoxes() { qvp::ui::SetMessageBoxHandler(mPrevious); }
  int Show(QWidget*, const qvp::ui::BoxRequest& aBox) override {
    mTexts.push_back(aBox.mText);
    return aBox.mButtons == qvp::ui::BoxButtons::kYesNo || aBox.mButtons == qvp::ui::BoxButtons::kYesNoCancel
               ? qvp::ui::IDYES
               : qvp::ui::IDOK;
  }
  std::vector<std::string> mTexts;

 private:
  qvp::ui::MessageBoxHandler* mPrevious;
};

class Host {
 public:
  explicit Host(std::string aBag) : mBagFile(std::move(aBag)) {}
  ~Host() {
    for (QWidget* lWindow : mWindows) delete lWindow;
  }
  bool Run(const Command& aCommand);

 private:
  template <class T>
  T* Item(const std::vector<ComPtr<ITerminalObject>>& aList, const std::string& aIndex, const IID& aIid,
          ComPtr<T>& aOut) {
    // A transport or page used before it was listed: the plug-in's list is asked for first.
    if (aList.empty()) Fetch(&aList == &mTransports);
    const uint32_t lIndex = Number(aIndex);
    if (lIndex >= aList.size() || FAILED(aList[lIndex].As(aIid, aOut))) return nullptr;
    return aOut.Get();
  }
  ComPtr<IPropertyBag> Bag() {
    if (mBagFile.empty()) {
      if (!mMemoryBag) mMemoryBag = ComPtr<IPropertyBag>::Adopt(CreateMemoryPropertyBag());
      return mMemoryBag;
    }
    return ComPtr<IPropertyBag>::Adopt(CreateProfilePropertyBag(qvp::Profile(mBagFile), mProgId));
  }
  HRESULT Page(const Command& aCommand);
  uint32_t Upload(const Command& aCommand);
  // Asks the plug-in for its transports or pages and adds them to the list.
  HRESULT Fetch(bool aTransports) {
    ObjectArray lArray{0, nullptr};
    HRESULT lResult = E_FAIL;
    if (!mPlugin) return lResult;
    if (aTransports) {
      ComPtr<ITransportProvider> lProvider;
      lResult = ComPtr<IUnknown>(mPlugin.Get()).As(IID_ITransportProvider, lProvider);
      if (SUCCEEDED(lResult)) lResult = lProvider->GetTransports(&lArray);
    } else {
      ComPtr<ISettingsPageProvider> lProvider;
      lResult = ComPtr<IUnknown>(mPlugin.Get()).As(IID_ISettingsPageProvider, lProvider);
      if (SUCCEEDED(lResult)) lResult = lProvider->GetSettingsPages(&lArray);
    }
    if (FAILED(lResult)) return lResult;
    auto& lList = aTransports ? mTransports : mPages;
    for (auto& lObject : TakeObjects(lArray)) lList.push_back(lObject);
    return S_OK;
  }

  std::string mBagFile;
  ComPtr<IPropertyBag> mMemoryBag;
  std::string mProgId;
  ComPtr<ITerminalPlugin> mPlugin;
  std::vector<ComPtr<ITerminalObject>> mTransports;
  std::vector<ComPtr<ITerminalObject>> mPages;
  std::vector<QWidget*> mWindows;
  ComPtr<ITransport> mOpened;  // the transport opened last
};

bool Host::Run(const Command& aCommand) {
  const std::string& lName = aCommand.mName;
  const auto& lArgs = aCommand.mArgs;
  HRESULT lResult = E_FAIL;
  if (lName == "plugins") {
    for (const CLSID& lClsid : ClassesOfCategory(CATID_TerminalPlugins)) {
      ComPtr<ITerminalPlugin> lPlugin;
      const HRESULT lCreated =
          CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITerminalPlugin, lPlugin.ReceiveVoid());
      printf("plugin %s \"%s\"\n", ProgIDFromCLSID(lClsid).c_str(),
             SUCCEEDED(lCreated) ? Name(lPlugin.Get()).c_str() : "");
    }
    return true;
  }
  if (lName == "use") {
    CLSID lClsid{};
    lResult = CLSIDFromProgID(lArgs[0], &lClsid);
    if (SUCCEEDED(lResult))
      lResult =
          CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITerminalPlugin, mPlugin.ReceiveVoid());
    if (SUCCEEDED(lResult)) mProgId = lArgs[0];
    printf("use 0x%08X\n", uint32_t(lResult));
    return SUCCEEDED(lResult);
  }
  if (lName == "load" || lName == "save") {
    ComPtr<IPersistPropertyBag> lPersist;
    if (mPlugin) lResult = ComPtr<IUnknown>(mPlugin.Get()).As(IID_IPersistPropertyBag, lPersist);
    if (lPersist) {
      ComPtr<IPropertyBag> lBag = Bag();
      lResult = !lBag             ? E_OUTOFMEMORY
                : lName == "load" ? lPersist->Load(lBag.Get(), nullptr)
                                  : lPersist->Save(lBag.Get(), 1, 1);
    }
    printf("%s 0x%08X\n", lName.c_str(), uint32_t(lResult));
    return SUCCEEDED(lResult);
  }
  if (lName == "transports" || lName == "pages") {
    const bool lTransports = lName == "transports";
    auto& lList = lTransports ? mTransports : mPages;
    const size_t lFirst = lList.size();
    lResult = Fetch(lTransports);
    if (FAILED(lResult)) {
      printf("%s 0x%08X\n", lName.c_str(), uint32_t(lResult));
      return false;
    }
    for (size_t i = lFirst; i < lList.size(); ++i) {
      if (lTransports) {
        printf("transport %zu \"%s\"\n", i, Name(lList[i].Get()).c_str());
        continue;
      }
      ComPtr<ISettingsPage> lPage;
      int32_t lKind = -1;
      if (SUCCEEDED(lList[i].As(IID_ISettingsPage, lPage))) lPage->GetKind(&lKind);
      printf("page %zu \"%s\" kind %d\n", i, Name(lList[i].Get()).c_str(), lKind);
    }
    return true;
  }
  if (lName == "views") {
    ComPtr<IViewProvider> lProvider;
    ObjectArray lArray{0, nullptr};
    if (mPlugin) lResult = ComPtr<IUnknown>(mPlugin.Get()).As(IID_IViewProvider, lProvider);
    if (lProvider) lResult = lProvider->GetViews(&lArray);
    if (FAILED(lResult)) {
      printf("views 0x%08X\n", uint32_t(lResult));
      return false;
    }
    size_t lIndex = 0;
    for (auto& lView : TakeObjects(lArray))
      printf("view %zu \"%s\"\n", lIndex++, lView ? Name(lView.Get()).c_str() : "");
    return true;
  }
  if (lName == "upload") {
    const uint32_t lReport = Upload(aCommand);
    printf("upload %u\n", lReport);
    return lReport == 2;
  }
  if (lName == "page") {
    lResult = Page(aCommand);
    printf("apply 0x%08X\n", uint32_t(lResult));
    return SUCCEEDED(lResult);
  }
  ComPtr<ITransport> lTransportPtr;
  ITransport* lTransport = Item(mTransports, lArgs[0], IID_ITransport, lTransportPtr);
  if (lName == "isclosed") {
    printf("isclosed %d\n", lTransport != nullptr ? lTransport->IsClosed() : -1);
    return lTransport != nullptr;
  }
  if (lName == "open" || lName == "close") {
    if (lTransport != nullptr) lResult = lName == "open" ? lTransport->Open() : lTransport->Close();
    if (lName == "open" && SUCCEEDED(lResult)) mOpened = lTransport;
    printf("%s 0x%08X\n", lName.c_str(), uint32_t(lResult));
    return SUCCEEDED(lResult);
  }
  if (lName == "write") {
    std::vector<uint8_t> lData;
    uint32_t lCount = 0;
    if (!DecodeData(lArgs[1], lData))
      lResult = E_INVALIDARG;
    else if (lTransport != nullptr) {
      lCount = uint32_t(lData.size());
      lResult =
          lTransport->Write(lData.data(), &lCount, 0, lArgs.size() > 2 ? Number(lArgs[2]) : qvp::kInfinite);
    }
    printf("write 0x%08X %u\n", uint32_t(lResult), lCount);
    return SUCCEEDED(lResult);
  }
  // read
  std::vector<uint8_t> lBuffer(Number(lArgs[1]));
  uint32_t lCount = uint32_t(lBuffer.size());
  uint32_t lTimeout = qvp::kInfinite;
  bool lFull = false;
  for (size_t i = 2; i < lArgs.size(); ++i) {
    if (lArgs[i] == "full")
      lFull = true;
    else
      lTimeout = Number(lArgs[i]);
  }
  if (lTransport != nullptr) lResult = lTransport->Read(lBuffer.data(), &lCount, 0, lTimeout, lFull ? -1 : 0);
  if (FAILED(lResult)) lCount = 0;
  std::string lHex;
  char lDigits[3];
  for (uint32_t i = 0; i < lCount && i < lBuffer.size(); ++i) {
    snprintf(lDigits, sizeof(lDigits), "%02X", lBuffer[i]);
    lHex += lDigits;
  }
  printf("read 0x%08X %u %s\n", uint32_t(lResult), lCount, lHex.c_str());
  return SUCCEEDED(lResult);
}

// The first view of the plug-in aCommand names, attached to a connection over the transport opened
// last, in a window offscreen: the kind chosen, the file put in the path box, Load pressed; runs until
// the view's controls are given back. 2 finished, 3 aborted, 4 failed for good; 0 when it could not
// start.
uint32_t Host::Upload(const Command& aCommand) {
  CLSID lClsid{};
  ComPtr<IViewProvider> lProvider;
  if (FAILED(CLSIDFromProgID(aCommand.mArgs[0], &lClsid)) ||
      FAILED(CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IViewProvider,
                              lProvider.ReceiveVoid())))
    return 0;
  ObjectArray lArray{0, nullptr};
  if (FAILED(lProvider->GetViews(&lArray))) return 0;
  std::vector<ComPtr<ITerminalObject>> lViews = TakeObjects(lArray);
  ComPtr<ITerminalView> lView;
  if (lViews.empty() || !lViews[0] || FAILED(lViews[0].As(IID_ITerminalView, lView)) || !mOpened) return 0;
  // The kinds' radio buttons, as the view's dialog numbers them.
  static const int kKindButtons[] = {0, 202, 203, 207, 208, 211, 209, 210};
  const uint32_t lKind = Number(aCommand.mArgs[1]);
  if (lKind < 1 || lKind > 7) return 0;

  UploadBoxes lBoxes;
  TransportConnection lConnection(mOpened.Get());
  auto* lParent = new QWidget;
  mWindows.push_back(lParent);
  QWidget* lWindow = nullptr;
  if (FAILED(lView->Create(lParent, &lWindow)) || lWindow == nullptr) return 0;
  const auto lDeliver = [&] {
    const std::string lBytes = lConnection.TakeForView();
    if (lBytes.empty()) return;
    const DataRecord lRecord{uint32_t(lBytes.size()), reinterpret_cast<const uint8_t*>(lBytes.data()), 0, 0};
    lView->OnData(&lRecord);
  };
  QObject lWaker;
  lConnection.mOnBytes = [&] { QMetaObject::invokeMethod(&lWaker, lDeliver, Qt::QueuedConnection); };
  lView->Attach(&lConnection);
  // However the upload ends, the view lets go of the connection and the reader ends before the
  // connection and the waker go.
  struct Detach {
    ITerminalView* mView;
    TransportConnection& mConnection;
    ~Detach() {
      mView->Attach(nullptr);
      mConnection.Shut();
    }
  } lDetach{lView.Get(), lConnection};
  auto* lButton = lWindow->findChild<QAbstractButton*>(QString::number(kKindButtons[lKind]));
  auto* lPath = lWindow->findChild<QLineEdit*>(QStringLiteral("213"));
  auto* lLoad = lWindow->findChild<QAbstractButton*>(QStringLiteral("212"));
  if (lButton == nullptr || lPath == nullptr || lLoad == nullptr) return 0;
  lButton->click();
  lPath->setText(QString::fromStdString(aCommand.mArgs[2]));
  if (!lLoad->isEnabled()) return 0;
  lLoad->click();
  const size_t lBoxesBefore = lBoxes.mTexts.size();
  // The view gives its controls back (Load enabled again) when it reported the end; the timer only
  // makes the loop look again.
  QTimer lTick;
  lTick.start(50);
  while (!lLoad->isEnabled()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  lTick.stop();
  uint32_t lReport = 2;
  for (size_t i = lBoxesBefore; i < lBoxes.mTexts.size(); ++i) {
    if (lBoxes.mTexts[i] == "File transfer aborted!")
      lReport = 3;
    else if (lBoxes.mTexts[i].rfind("The firmware could not be programmed", 0) == 0)
      lReport = 4;
  }
  for (const std::string& lText : lBoxes.mTexts) printf("message: %s\n", lText.c_str());
  auto* lLog = lWindow->findChild<QPlainTextEdit*>(QStringLiteral("221"));
  const QStringList lLines = lLog != nullptr ? lLog->toPlainText().split(QLatin1Char('\n')) : QStringList();
  for (const QString& lLine : lLines)
    if (!lLine.isEmpty()) printf("log: %s\n", lLine.toStdString().c_str());
  return lReport;
}

// The page offscreen in a window of ours: LIST=INDEX selects item INDEX (-1: none) of list LIST.
HRESULT Host::Page(const Command& aCommand) {
  ComPtr<ISettingsPage> lPage;
  if (Item(mPages, aCommand.mArgs[0], IID_ISettingsPage, lPage) == nullptr) return E_INVALIDARG;
  auto* lParent = new QWidget;
  mWindows.push_back(lParent);
  QWidget* lWindow = nullptr;
  if (HRESULT lResult = lPage->Create(lParent, &lWindow); FAILED(lResult)) return lResult;
  for (size_t i = 2; i < aCommand.mArgs.size(); ++i) {
    const std::string& lSelect = aCommand.mArgs[i];
    const size_t lAt = lSelect.find('=');
    auto* lList = lWindow->findChild<QComboBox*>(QString::fromStdString(lSelect.substr(0, lAt)));
    if (lList == nullptr) return E_INVALIDARG;
    const int lIndex = std::atoi(lSelect.c_str() + lAt + 1);
    if (lIndex >= lList->count()) return E_INVALIDARG;
    lList->setCurrentIndex(lIndex);
  }
  return lPage->Apply();
}

}  // namespace

int main(int argc, char** argv) {
  std::string lBag;
  std::vector<Command> lCommands;
  qv_program_options::Arguments lGiven;
  if (const int lParsed = qv_program_options::Parse(argc, argv, kProgram, lGiven); lParsed >= 0)
    return lParsed;
  for (const qv_program_options::Given& lOption : lGiven.mOptions) lBag = lOption.mValue;
  // The commands as a line of their own, after the program's name.
  std::vector<char*> lLine{argv[0]};
  for (std::string& lOperand : lGiven.mOperands) lLine.push_back(lOperand.data());
  lLine.push_back(nullptr);
  if (!Parse(int(lLine.size()) - 1, lLine.data(), lBag, lCommands))
    return qv_program_options::UsageError(kProgram.mName, "a command is incomplete or unknown");
  // Pages are drawn offscreen: the host shows nothing.
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int lArgc = 1;
  QApplication lApplication(lArgc, argv);
  CoInitialize(nullptr);
  bool lAllGood = true;
  {
    Host lHost(lBag);
    for (const Command& lCommand : lCommands) {
      lAllGood = lHost.Run(lCommand) && lAllGood;
      fflush(stdout);
    }
  }
  CoUninitialize();
  return lAllGood ? 0 : 1;
}
