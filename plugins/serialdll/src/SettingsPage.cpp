// The settings page of a transport kind: a folder box with its browse button, the serial libraries
// of that folder in a list, and the port index with its up-down control, laid out from a control
// table in dialog units whose anchors say how each control follows the page's growth.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <qvp/module_path.h>
#include <qvp/ui/shell.h>

#include "ClSerial.h"
#include "SerialDllObjects.h"

namespace serialdll {

using namespace qvp::com;
using namespace terminal;

namespace {

// Lets the user pick a serial library and a port, and writes the choice to the plug-in's settings
// block only on Apply. Create builds the window from the control table and puts the stored path in
// the folder box. Each change of that box runs ListFolder, which fills the list and selects an
// entry; the selection runs Probe, which tries the library's ports and enables or disables the
// port controls. The controls are found again by object names made from these ids, and mListing
// keeps changes made during a listing from starting this chain anew.
enum ControlId {
  kFolderBox = 201,
  kPortBox = 202,
  kPortUpDown = 203,
  kLibraryList = 204,
  kPortLabel = 205,
  kBrowse = 206
};
enum class Kind { kLabel, kEdit, kButton, kList, kUpDown };

// One control of the dialog: its place in dialog units and its anchors (left, top, right, bottom;
// 0 stays, 2 follows the growth fully).
struct PageControl {
  // 0 marks a control that is never looked up again; it gets no object name.
  int mId;
  Kind mKind;
  const char* mText;
  int mX, mY, mWidth, mHeight;
  int mAnchors[4];
};
constexpr int kDialogWidth = 239;
constexpr int kDialogHeight = 143;
// The port box has to stand before the up-down control, because Make looks the buddy up among the
// controls already made. Anchors 0, 0, 2, 2 stretch the list both ways, while 2, 0, 2, 0 move the
// browse button right without widening it.
constexpr PageControl kPageControls[] = {
    {0, Kind::kLabel, "Parent &Folder:", 7, 7, 100, 8, {0, 0, 0, 0}},
    {kFolderBox, Kind::kEdit, "", 7, 17, 204, 13, {0, 0, 2, 0}},
    {kBrowse, Kind::kButton, "...", 214, 16, 18, 14, {2, 0, 2, 0}},
    {kLibraryList, Kind::kList, "", 7, 35, 225, 81, {0, 0, 2, 2}},
    {kPortLabel, Kind::kLabel, "&Port Number:", 7, 124, 50, 8, {0, 2, 0, 2}},
    {kPortBox, Kind::kEdit, "", 60, 122, 24, 13, {0, 2, 0, 2}},
    {kPortUpDown, Kind::kUpDown, "", 84, 122, 11, 13, {0, 2, 0, 2}},
};
constexpr const char kDriverColumn[] = "Driver";
constexpr const char kDescriptionColumn[] = "Description";
constexpr const char kBrowseTitle[] = "Select parent drivers folder:";
// The probe includes this index, so it tries 11 ports.
constexpr int kProbeLast = 10;

bool EqualNoCase(const std::string& aLeft, const std::string& aRight) {
  // The sizes are compared first because std::equal reads as many characters from the right string
  // as the left one has. The casts matter too: tolower is undefined for negative char values.
  return aLeft.size() == aRight.size() &&
         std::equal(aLeft.begin(), aLeft.end(), aRight.begin(),
                    [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); });
}

// "clser*.so", in any case.
bool IsSerialLibraryName(const std::string& aName) {
  // 8 is the length of prefix and ending together, so they cannot overlap; "clser.so" is the
  // shortest name that passes.
  return aName.size() >= 8 && EqualNoCase(aName.substr(0, 5), "clser") &&
         EqualNoCase(aName.substr(aName.size() - 3), ".so");
}

// "/opt/cl" and "clsera.so" give "/opt/cl/clsera.so"; a folder ending in a slash gets no second
// one, and an empty folder gives the bare name.
std::string JoinPath(const std::string& aFolder, const std::string& aName) {
  if (aFolder.empty() || aFolder.back() == '/') return aFolder + aName;
  return aFolder + "/" + aName;
}

// The up-down control: two arrows that step the number in its buddy box through a range, wrapping.
class UpDown final : public QWidget {
 public:
  // The buddy must exist already, as its key events are filtered from here on. The buttons'
  // connections have this control as context, so they outlive the page object if the window does.
  UpDown(QWidget* aParent, QLineEdit* aBuddy) : QWidget(aParent), mBuddy(aBuddy) {
    auto* lLayout = new QVBoxLayout(this);
    lLayout->setContentsMargins(0, 0, 0, 0);
    lLayout->setSpacing(0);
    auto* lUp = new QToolButton(this);
    lUp->setArrowType(Qt::UpArrow);
    lUp->setObjectName("up");
    auto* lDown = new QToolButton(this);
    lDown->setArrowType(Qt::DownArrow);
    lDown->setObjectName("down");
    for (QToolButton* lButton : {lUp, lDown}) {
      lButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      lLayout->addWidget(lButton);
    }
    QObject::connect(lUp, &QToolButton::clicked, this, [this] { Step(1); });
    QObject::connect(lDown, &QToolButton::clicked, this, [this] { Step(-1); });
    // The arrow keys in the box step too.
    aBuddy->installEventFilter(this);
  }
  // Limits the stepping only: the text stays as it is, and a typed number may lie outside the
  // range.
  void SetRange(int aLow, int aHigh) {
    mLow = aLow;
    mHigh = aHigh;
  }
  void Step(int aDelta) {
    if (!isEnabled()) return;
    bool lNumber = false;
    int lValue = mBuddy->text().toInt(&lNumber);
    // Text that is no number counts as the low end before the step: with a range of 0 to 3, an
    // empty box goes to 1 on up and to 3 on down.
    if (!lNumber) lValue = mLow;
    lValue += aDelta;
    // In a range of 2 to 5, up from 5 gives 2 and down from 2 gives 5. A typed 99 also lands on 2,
    // whichever way it is stepped.
    if (lValue > mHigh) lValue = mLow;
    if (lValue < mLow) lValue = mHigh;
    mBuddy->setText(QString::number(lValue));
  }

 protected:
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aObject == mBuddy && aEvent->type() == QEvent::KeyPress) {
      const int lKey = static_cast<QKeyEvent*>(aEvent)->key();
      if (lKey == Qt::Key_Up || lKey == Qt::Key_Down) {
        Step(lKey == Qt::Key_Up ? 1 : -1);
        // Consumed, so the box does not handle the key as well.
        return true;
      }
    }
    return QWidget::eventFilter(aObject, aEvent);
  }

 private:
  QLineEdit* mBuddy;
  int mLow = 0;
  int mHigh = 0;
};

// The dialog's client area: controls at their dialog-unit places, moved by their anchors on resizing.
class PageDialog final : public QWidget {
 public:
  explicit PageDialog(QWidget* aParent) : QWidget(aParent) {
    // Dialog units from the font: a quarter of the average character width, an eighth of its height.
    const QFontMetrics lMetrics = fontMetrics();
    // With an average character width of 6 a unit is 1.5 pixels, and the 239 units of the dialog
    // become 358.5, rounded to 359. The floor of 1 keeps tiny fonts from collapsing the layout.
    mUnitX = std::max(1.0, lMetrics.averageCharWidth() / 4.0);
    mUnitY = std::max(1.0, lMetrics.height() / 8.0);
    mInitial = QSize(Px(kDialogWidth, mUnitX), Px(kDialogHeight, mUnitY));
    // PageScroller reads this minimum back as the size below which it scrolls instead of shrinking
    // the dialog.
    setMinimumSize(mInitial);
    resize(mInitial);
  }
  int Px(int aUnits, double aUnit) const { return int(aUnits * aUnit + 0.5); }
  QRect Place(const PageControl& aControl) const {
    return QRect(Px(aControl.mX, mUnitX), Px(aControl.mY, mUnitY), Px(aControl.mWidth, mUnitX),
                 Px(aControl.mHeight, mUnitY));
  }
  void Anchor(QWidget* aWidget, const PageControl& aControl) {
    aWidget->setGeometry(Place(aControl));
    // Only a pointer to the anchors is kept, so aControl must outlive the dialog; the rows of the
    // static table do.
    mAnchored.push_back({aWidget, Place(aControl), aControl.mAnchors});
  }
  QSize Initial() const { return mInitial; }

 protected:
  void resizeEvent(QResizeEvent* aEvent) override {
    QWidget::resizeEvent(aEvent);
    // Each edge moves by the growth since creation times its anchor / 2, never before its first place.
    const int lGrowX = std::max(0, width() - mInitial.width());
    const int lGrowY = std::max(0, height() - mInitial.height());
    // Painting is held back until all controls have moved.
    setUpdatesEnabled(false);
    for (const Anchored& lEntry : mAnchored) {
      const QRect& r = lEntry.mInitial;
      // Places are worked out from the first rectangle, not the present one, so rounding does not
      // add up over many resizes. With a growth of 100, an anchor of 2 moves an edge by 100 and an
      // anchor of 0 leaves it.
      const int lLeft = r.left() + lGrowX * lEntry.mAnchors[0] / 2;
      const int lTop = r.top() + lGrowY * lEntry.mAnchors[1] / 2;
      // Left plus width is used because QRect::right() is by definition one pixel less.
      const int lRight = r.left() + r.width() + lGrowX * lEntry.mAnchors[2] / 2;
      const int lBottom = r.top() + r.height() + lGrowY * lEntry.mAnchors[3] / 2;
      lEntry.mWidget->setGeometry(lLeft, lTop, lRight - lLeft, lBottom - lTop);
    }
    setUpdatesEnabled(true);
  }

 private:
  struct Anchored {
    QPointer<QWidget> mWidget;
    QRect mInitial;
    const int* mAnchors;
  };
  double mUnitX = 1;
  double mUnitY = 1;
  QSize mInitial;
  std::vector<Anchored> mAnchored;
};

// The page's window: the dialog in a scrolling area that grows it with the visible area but never
// below its size at creation.
class PageScroller final : public QScrollArea {
 public:
  explicit PageScroller(QWidget* aParent) : QScrollArea(aParent) {}

 protected:
  void resizeEvent(QResizeEvent* aEvent) override {
    QScrollArea::resizeEvent(aEvent);
    // There is no widget before Create calls setWidget.
    if (QWidget* lDialog = widget()) {
      const QSize lView = viewport()->size();
      // For a dialog of at least 359 by 286, a view of 500 by 200 gives 500 by 286: the width
      // follows the view and the height is scrolled.
      lDialog->resize(std::max(lView.width(), lDialog->minimumWidth()),
                      std::max(lView.height(), lDialog->minimumHeight()));
    }
  }
};

// One page of a transport kind. It reaches the settings through mPlugin and its controls through
// mWindow, which the host may destroy before the page or keep after it.
class CameraLinkSettingsPage final
    : public PluginPart<CameraLinkSettingsPage, ISettingsPage, TerminalPlugin> {
 public:
  CameraLinkSettingsPage(TerminalPlugin* aPlugin, int aKind)
      : PluginPart(aPlugin, {kSettingsPageIds[aKind], kKindNames[aKind], &gModuleLocks}), mKind(aKind) {}
  ~CameraLinkSettingsPage() {
    // The host may keep the window after letting the page go: nothing in it may call the page then.
    if (!mWindow.isNull()) {
      // The handlers that capture the page were connected with the window as context, so cutting
      // each child's connections to the window removes them all.
      for (QObject* lSender : mWindow->findChildren<QObject*>())
        QObject::disconnect(lSender, nullptr, mWindow, nullptr);
      // The F2 filter also holds a pointer to the page; deleting it takes it off the folder box.
      delete mKeys;
    }
  }
  virtual int GetTransportKind() const { return mKind; }
  HRESULT GetIcon(void** aIcon) override {
    // There is no icon, and the caller's pointer is cleared so that it holds no stale value.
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
    const CameraLinkSettings* lSettings = mPlugin->Settings(GetTransportKind());
    if (lSettings == nullptr) return E_FAIL;  // the dialog ends at once
    auto* lScroll = new (std::nothrow) PageScroller(aParent);
    if (lScroll == nullptr) return E_OUTOFMEMORY;
    lScroll->setObjectName("CameraLinkSettingsPage");
    lScroll->setFrameShape(QFrame::StyledPanel);
    lScroll->setFrameShadow(QFrame::Sunken);
    // Made without a parent, as setWidget below hands it to the scroll area, which then owns it.
    auto* lDialog = new PageDialog(nullptr);
    for (const PageControl& lControl : kPageControls) lDialog->Anchor(Make(lDialog, lControl), lControl);
    lScroll->setWidget(lDialog);
    const int lLine = lDialog->fontMetrics().height();
    lScroll->horizontalScrollBar()->setSingleStep(lLine);
    lScroll->verticalScrollBar()->setSingleStep(lLine);
    // The frame takes its width on both sides; with it added, the view is exactly the dialog's
    // first size and needs no scroll bars.
    lScroll->resize(lDialog->Initial() + QSize(2 * lScroll->frameWidth(), 2 * lScroll->frameWidth()));
    // Has to be set before the lines below, because Box, List and Arrows search in mWindow.
    mWindow = lScroll;

    QTreeWidget* lList = List();
    lList->setHeaderLabels({kDriverColumn, kDescriptionColumn});
    lList->setRootIsDecorated(false);
    lList->setSelectionMode(QAbstractItemView::SingleSelection);
    lList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lList->setSortingEnabled(false);
    lList->header()->setSectionsClickable(false);
    lList->header()->setDefaultAlignment(Qt::AlignLeft);
    Box(kFolderBox)->setMaxLength(int(kMaxPath));
    Box(kPortBox)->setMaxLength(2);
    // The validator and the two-character limit agree: 0 to 99.
    Box(kPortBox)->setValidator(new QIntValidator(0, 99, Box(kPortBox)));
    // No port can be chosen until Probe has found one that opens.
    EnablePort(false);

    // The window is the context of these connections, so they end with it and the destructor can
    // find them.
    QObject::connect(Box(kFolderBox), &QLineEdit::textChanged, lScroll, [this] { ListFolder(); });
    QObject::connect(lList, &QTreeWidget::itemSelectionChanged, lScroll, [this] { Probe(); });
    QObject::connect(mWindow->findChild<QPushButton*>(QString::number(kBrowse)), &QPushButton::clicked,
                     lScroll, [this] { Browse(); });
    mKeys = new F2Filter(this);
    // The window owns the filter; if the host destroys the window first, mKeys turns null by
    // itself.
    mKeys->setParent(lScroll);
    Box(kFolderBox)->installEventFilter(mKeys);

    const QString lPath = QString::fromStdString(DriverPathUtf8(*lSettings));
    // setText with the text already there sends no textChanged, as with an empty path in the new
    // box, so the listing is started by hand.
    if (Box(kFolderBox)->text() == lPath)
      ListFolder();
    else
      Box(kFolderBox)->setText(lPath);
    *aWindow = lScroll;
    return S_OK;
  }

  HRESULT Apply() override {
    // Without a window, never created or already destroyed, there are no edits to take over.
    if (mWindow.isNull()) return S_OK;
    CameraLinkSettings* lSettings = mPlugin->Settings(GetTransportKind());
    if (lSettings == nullptr) return E_FAIL;
    std::string lPath = Box(kFolderBox)->text().toStdString();
    const QList<QTreeWidgetItem*> lSelected = List()->selectedItems();
    // The stored path is the library file, such as "/opt/cl/clsera.so"; with nothing selected it
    // is the folder alone. ListFolder takes both forms when the page is next created.
    if (!lSelected.isEmpty()) lPath = JoinPath(lPath, lSelected.front()->text(0).toStdString());
    SetDriverPath(*lSettings, lPath);
    const QString lPort = Box(kPortBox)->text();
    // An empty box, which is also what EnablePort(false) leaves, is stored as the value for no
    // port chosen.
    lSettings->PortNumber = lPort.isEmpty() ? 0xFFFFFFFF : lPort.toUInt();
    return S_OK;
  }

 private:
  // Makes F2 in the folder box do the same as the browse button. It is a separate object because
  // the page itself takes no events.
  class F2Filter final : public QObject {
   public:
    explicit F2Filter(CameraLinkSettingsPage* aPage) : mPage(aPage) {}
    bool eventFilter(QObject* aObject, QEvent* aEvent) override {
      if (aEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_F2) {
        mPage->Browse();
        return true;
      }
      return QObject::eventFilter(aObject, aEvent);
    }

   private:
    CameraLinkSettingsPage* mPage;
  };

  QWidget* Make(QWidget* aDialog, const PageControl& aControl) {
    QWidget* lWidget = nullptr;
    switch (aControl.mKind) {
      case Kind::kLabel:
        lWidget = new QLabel(QString::fromUtf8(aControl.mText), aDialog);
        break;
      case Kind::kEdit:
        lWidget = new QLineEdit(aDialog);
        break;
      case Kind::kButton:
        lWidget = new QPushButton(QString::fromUtf8(aControl.mText), aDialog);
        break;
      case Kind::kList:
        lWidget = new QTreeWidget(aDialog);
        break;
      case Kind::kUpDown:
        lWidget = new UpDown(aDialog, aDialog->findChild<QLineEdit*>(QString::number(kPortBox)));
        break;
    }
    // These names are what Box, List and Arrows search for.
    if (aControl.mId != 0) lWidget->setObjectName(QString::number(aControl.mId));
    if (aControl.mId == kPortLabel)
      static_cast<QLabel*>(lWidget)->setBuddy(aDialog->findChild<QLineEdit*>(QString::number(kPortBox)));
    return lWidget;
  }

  // mWindow must not be null here; Apply checks it first, and the other callers run from Create or
  // from the window's own signals and keys.
  QLineEdit* Box(int aId) const { return mWindow->findChild<QLineEdit*>(QString::number(aId)); }
  QTreeWidget* List() const { return mWindow->findChild<QTreeWidget*>(QString::number(kLibraryList)); }
  UpDown* Arrows() const {
    // UpDown has no Q_OBJECT, so it cannot be searched for by its type; the cast relies on the
    // table giving this id to a kUpDown row.
    return static_cast<UpDown*>(mWindow->findChild<QWidget*>(QString::number(kPortUpDown)));
  }

  void EnablePort(bool aEnabled) {
    Box(kPortBox)->setEnabled(aEnabled);
    Arrows()->setEnabled(aEnabled);
    // Clearing keeps a number that belonged to another library from being stored by Apply.
    if (!aEnabled) Box(kPortBox)->clear();
  }

  void ListFolder() {
    if (mListing) return;  // the box's own changes while listing
    // Clearing the list and rewriting the folder box below send signals that would otherwise start
    // ListFolder or Probe again on a half-built list.
    mListing = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QTreeWidget* lList = List();
    lList->clear();
    std::string lFolder = Box(kFolderBox)->text().toStdString();
    std::string lRemembered;
    struct stat lState {};
    // A path to a file is split: "/opt/cl/clsera.so" lists "/opt/cl" and remembers "clsera.so",
    // and for a file right under the root the folder stays "/". A path that does not exist is left
    // in the box and gives an empty list.
    if (!lFolder.empty() && stat(lFolder.c_str(), &lState) == 0 && !S_ISDIR(lState.st_mode)) {
      const size_t lSlash = lFolder.rfind('/');
      lRemembered = lSlash == std::string::npos ? lFolder : lFolder.substr(lSlash + 1);
      lFolder = lSlash == std::string::npos ? std::string() : lFolder.substr(0, lSlash == 0 ? 1 : lSlash);
      Box(kFolderBox)->setText(QString::fromStdString(lFolder));
    }
    // Also reached when the user empties the box, which then fills with the default folder.
    if (lFolder.empty()) {
      // The libraries' counterpart of a system folder: the binaries folder this module lives in.
      lFolder = qvp::ParentFolder(qvp::ModuleFileName(reinterpret_cast<const void*>(&JoinPath)));
      Box(kFolderBox)->setText(QString::fromStdString(lFolder));
    }
    std::vector<std::string> lNames;
    if (DIR* lDir = opendir(lFolder.c_str())) {
      while (dirent* lEntry = readdir(lDir)) {
        const std::string lName = lEntry->d_name;
        if (lName.empty() || lName[0] == '.' || !IsSerialLibraryName(lName)) continue;
        struct stat lFile {};
        // stat follows links, so a link to a library is listed, while a dangling link or a folder
        // with a matching name is not.
        if (stat(JoinPath(lFolder, lName).c_str(), &lFile) != 0 || S_ISDIR(lFile.st_mode)) continue;
        // Keeps the name only if both sides agree: the GigE page lists clsertvk.so alone, the
        // Camera Link page everything but that.
        if (EqualNoCase(lName, kGigELibrary) != (GetTransportKind() == 1)) continue;
        lNames.push_back(lName);
      }
      closedir(lDir);
    }
    // In name order: a directory's own order is whatever its file system keeps.
    std::sort(lNames.begin(), lNames.end());
    QTreeWidgetItem* lChosen = nullptr;
    for (const std::string& lName : lNames) {
      auto* lItem = new QTreeWidgetItem(lList);
      lItem->setText(0, QString::fromStdString(lName));
      // Libraries of this system carry no version block to describe them; the GigE one is known.
      lItem->setText(1, GetTransportKind() == 1 ? QString(kGigEDescription) : QString());
      // The first name is the fallback, and a later match with the remembered file replaces it:
      // with "clserb.so" remembered among clsera, clserb and clserc, the second is chosen.
      if (lChosen == nullptr || lName == lRemembered) lChosen = lItem;
    }
    // Released before the selection below, whose signal has to reach Probe.
    mListing = false;
    if (lChosen != nullptr) {
      lList->setCurrentItem(lChosen);
      lChosen->setSelected(true);
      lList->scrollToItem(lChosen);
    } else {
      // An empty list sends no selection signal, so Probe will not run to do this.
      EnablePort(false);
    }
    lList->resizeColumnToContents(0);
    lList->resizeColumnToContents(1);
    // Override cursors stack, so each listing must take back the one it set; there is no return
    // between the two calls. The probe of the chosen library still runs under the wait cursor.
    QApplication::restoreOverrideCursor();
  }

  // Which of the indexes 0 to 10 the selected library opens; the port box offers that range.
  void Probe() {
    if (mListing) return;
    const QList<QTreeWidgetItem*> lSelected = List()->selectedItems();
    if (lSelected.isEmpty()) {
      EnablePort(false);
      return;
    }
    const std::string lPath =
        JoinPath(Box(kFolderBox)->text().toStdString(), lSelected.front()->text(0).toStdString());
    int lFirst = -1;
    int lLast = -1;
    // A file that fails the check is treated like one that does not load: no port is found and the
    // port controls are disabled.
    void* lLibrary = IsLoadableLibrary(lPath) ? dlopen(lPath.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (lLibrary != nullptr) {
      auto lInit = reinterpret_cast<ClSerialInitFunction>(dlsym(lLibrary, "clSerialInit"));
      auto lClose = reinterpret_cast<ClSerialCloseFunction>(dlsym(lLibrary, "clSerialClose"));
      for (int lIndex = 0; lInit != nullptr && lClose != nullptr && lIndex <= kProbeLast; ++lIndex) {
        void* lRef = nullptr;
        if (lInit(uint32_t(lIndex), &lRef) < 0) continue;
        // Closed at once, so the probe holds no port while it tries the next one or after it ends.
        lClose(lRef);
        if (lFirst < 0) lFirst = lIndex;
        // Only the ends are kept: if ports 0 and 2 open, the range is 0 to 2 and stepping also
        // offers 1.
        lLast = lIndex;
      }
      // Every port opened above is closed by now, and the two function pointers must not be used
      // past this call.
      dlclose(lLibrary);
    }
    if (lFirst < 0) {
      EnablePort(false);
      return;
    }
    EnablePort(true);
    Arrows()->SetRange(lFirst, lLast);
    // SetRange leaves the text alone, so the box is put on an index inside the new range here.
    Box(kPortBox)->setText(QString::number(lFirst));
  }

  void Browse() {
    qvp::ui::FolderDialogRequest lRequest;
    lRequest.mTitle = kBrowseTitle;
    lRequest.mInitialFolder = Box(kFolderBox)->text().toStdString();
    std::string lFolder;
    // A new folder goes through the box, whose textChanged starts the listing. A cancelled dialog,
    // or the same folder again, changes nothing.
    if (qvp::ui::RunFolderDialog(mWindow, lRequest, lFolder))
      Box(kFolderBox)->setText(QString::fromStdString(lFolder));
  }

  int mKind;
  // Turns null when the host destroys the window, which is how Apply and the destructor notice.
  QPointer<QScrollArea> mWindow;
  QPointer<QObject> mKeys;
  bool mListing = false;
};

}  // namespace

ISettingsPage* CreateSettingsPage(TerminalPlugin* aPlugin, int aKind) {
  // The page class stays private to this unit; the plug-in sees only the interface.
  return NewObject<CameraLinkSettingsPage>(aPlugin, aKind);
}

}  // namespace serialdll
