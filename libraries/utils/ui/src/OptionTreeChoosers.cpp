// The file, link and image rows, the file dialog object and the image pop-up.
#include "OptionTreeChoosers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <qvp/ui/application.h>
#include <qvp/ui/drawing.h>
#include <qvp/ui/shell.h>
#include <qvp/ui/timers.h>

#include "OptionTree.h"

using namespace qvp::ui;

// ---- path parts

namespace {

// A buffer holding several names is split at its first entry, the directory.
std::string FirstEntry(const std::string& aBuffer) { return aBuffer.substr(0, aBuffer.find('\0')); }

}  // namespace

// "/data/a.txt" gives "a.txt", and a path that ends in a slash gives an empty name.
std::string PathNameWithExt(const std::string& aPath) {
  const size_t lSlash = aPath.rfind('/');
  return lSlash == std::string::npos ? aPath : aPath.substr(lSlash + 1);
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar". Without a dot, rfind answers npos and substr
// keeps the whole name.
std::string PathNameOnly(const std::string& aPath) {
  const std::string lName = PathNameWithExt(aPath);
  return lName.substr(0, lName.rfind('.'));
}

std::string PathExtension(const std::string& aPath) {
  // The dot is looked for in the name alone, so "/v1.2/readme" has no extension.
  const std::string lName = PathNameWithExt(aPath);
  const size_t lDot = lName.rfind('.');
  return lDot == std::string::npos ? std::string() : lName.substr(lDot + 1);
}

// The slash stays at the end: "/data/a.txt" gives "/data/", and a bare name gives an empty string.
std::string PathDirectory(const std::string& aPath) {
  const size_t lSlash = aPath.rfind('/');
  return lSlash == std::string::npos ? std::string() : aPath.substr(0, lSlash + 1);
}

// ---- file dialog object

void COptionTreeFileDlg::Init(bool aOpen, const char* aDefaultExtension, const char* aFileName,
                              uint32_t aFlags, const char* aFilter, QWidget* aParent) {
  // The object is used again for each opening. A null file name, filter or parent keeps the value
  // from before, while a null extension clears it.
  mOpen = aOpen;
  mDefaultExtension = aDefaultExtension != nullptr ? aDefaultExtension : "";
  if (aFileName != nullptr) mFile = aFileName;
  mFlags = aFlags | OFN_EXPLORER;
  if (aFilter != nullptr) mFilter = aFilter;
  if (aParent != nullptr) mParent = aParent;
}

// Turns pairs of label and pattern, separated by bars, into Qt's form, where spaces separate the
// patterns. "Images|*.png;*.jpg|All|*|" gives "Images (*.png *.jpg)" and "All (*)". A last label
// without a pattern is dropped.
std::vector<std::string> COptionTreeFileDlg::ToNameFilters(const std::string& aFilter) {
  std::vector<std::string> lParts;
  size_t lStart = 0;
  for (size_t lBar = aFilter.find('|'); lBar != std::string::npos; lBar = aFilter.find('|', lStart)) {
    lParts.push_back(aFilter.substr(lStart, lBar - lStart));
    lStart = lBar + 1;
  }
  if (lStart < aFilter.size()) lParts.push_back(aFilter.substr(lStart));
  std::vector<std::string> lFilters;
  for (size_t i = 0; i + 1 < lParts.size(); i += 2) {
    std::string lPattern = lParts[i + 1];
    for (char& lChar : lPattern) {
      if (lChar == ';') lChar = ' ';
    }
    lFilters.push_back(lParts[i] + " (" + lPattern + ")");
  }
  return lFilters;
}

// Runs the dialog and stores the answer in mFile: one path as it is, several as a folder and
// names, each ended by a zero character. On cancel the earlier contents stay.
int COptionTreeFileDlg::ShowFileDialog() {
  FileDialogRequest lRequest;
  lRequest.mOpen = mOpen;
  lRequest.mMultiple = (mFlags & OFN_ALLOWMULTISELECT) != 0;
  lRequest.mDefaultExtension = mDefaultExtension;
  // mFile may still hold several names from the last run, and the dialog takes one.
  lRequest.mFileName = FirstEntry(mFile);
  lRequest.mNameFilters = ToNameFilters(mFilter);
  std::vector<std::string> lPaths;
  if (!RunFileDialog(mParent, lRequest, lPaths) || lPaths.empty()) return IDCANCEL;
  if (lPaths.size() == 1) {
    mFile = lPaths.front();
    mFileTitle = PathNameWithExt(mFile);
    return IDOK;
  }
  // Several files come from one folder: the folder first, then each name.
  std::string lFolder = PathDirectory(lPaths.front());
  // The closing slash is dropped except for the root folder, which would otherwise become empty.
  // For /tmp/a and /tmp/b the buffer becomes "/tmp", "a" and "b", with a zero character after
  // each.
  if (lFolder.size() > 1) lFolder.pop_back();
  mFile = lFolder;
  mFile.push_back('\0');
  for (const std::string& lPath : lPaths) {
    mFile += PathNameWithExt(lPath);
    mFile.push_back('\0');
  }
  mFileTitle.clear();
  return IDOK;
}

int COptionTreeFileDlg::BrowseForFolder(const char* aTitle, const char* aInitialFolder, uint32_t,
                                        COptionTree* aOwnerTree) {
  FolderDialogRequest lRequest;
  lRequest.mTitle = aTitle != nullptr ? aTitle : "";
  lRequest.mInitialFolder = aInitialFolder != nullptr ? aInitialFolder : "";
  std::string lFolder;
  if (!RunFolderDialog(aOwnerTree != nullptr ? aOwnerTree->GetWindow() : nullptr, lRequest, lFolder)) {
    return IDCANCEL;
  }
  // Kept apart from mFile, so choosing a folder leaves the last file choice as it was.
  mFolder = lFolder;
  return IDOK;
}

std::string COptionTreeFileDlg::GetNameOnly() const { return PathNameOnly(FirstEntry(mFile)); }
std::string COptionTreeFileDlg::GetExtension() const { return PathExtension(FirstEntry(mFile)); }
std::string COptionTreeFileDlg::GetDirectory() const { return PathDirectory(FirstEntry(mFile)); }

// aPosition is the offset in mFile of the next name: 0 to begin with, kNoSelection when there are
// no more. For "/tmp", "a" and "b" the first call moves from 0 to 5, answers "/tmp/a" and leaves
// 7; the second answers "/tmp/b" and leaves kNoSelection.
std::string COptionTreeFileDlg::GetNextSelection(OptionTreePosition& aPosition) const {
  if (aPosition == kNoSelection) return {};
  if (aPosition == 0) {
    if ((mFlags & OFN_ALLOWMULTISELECT) == 0) {
      aPosition = kNoSelection;
      return mFile;
    }
    const size_t lEnd = mFile.find('\0');
    // No name after the first entry means that a single file was chosen although several were
    // allowed, and the buffer is then the path itself.
    if (lEnd == std::string::npos || lEnd + 1 >= mFile.size() || mFile[lEnd + 1] == '\0') {
      aPosition = kNoSelection;
      return mFile;
    }
    aPosition = lEnd + 1;
  }
  const std::string lPath = FirstEntry(mFile);
  size_t lEnd = mFile.find('\0', aPosition);
  if (lEnd == std::string::npos) lEnd = mFile.size();
  const std::string lName = mFile.substr(aPosition, lEnd - aPosition);
  aPosition = lEnd + 1 < mFile.size() && mFile[lEnd + 1] != '\0' ? lEnd + 1 : kNoSelection;
  // A folder that already ends in a separator, such as the root, gets no second one.
  if (!lPath.empty() && (lPath.back() == '/' || lPath.back() == '\\')) return lPath + lName;
  return lPath + "/" + lName;
}

// ---- image pop-up

namespace {
// The space in pixels between neighbouring cells and around the whole grid.
constexpr int kGap = 10;
}

// The images are not copied: aImages points into the row, which must outlive the pop-up or close
// it first. The texts are the pop-up's own copy. Fewer than one column means 3, and a selection of
// -1 means none.
COptionTreeImagePopUp::COptionTreeImagePopUp(QPoint aAt, QSize aCell, int aColumns,
                                             const std::vector<QPixmap>* aImages, COptionTree* aTree,
                                             std::vector<std::string> aTexts, int aSelection, QWidget* aOwner,
                                             std::function<void(int)> aReport)
    : QWidget(aOwner, Qt::Popup),
      mHover(aAt),
      mTree(aTree),
      mImages(aImages),
      mOwner(aOwner),
      mCell(aCell),
      mColumns(aColumns < 1 ? 3 : aColumns),
      mTexts(std::move(aTexts)),
      mSelection(aSelection),
      mReport(std::move(aReport)) {
  // Closing also deletes the pop-up, so nothing may use it after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Without tracking, Qt sends move events only while a button is held, and the hover frame would
  // not follow the pointer.
  setMouseTracking(true);
  const int lCount = ImageCount();
  // Rounds up: 7 images in 3 columns need (7 + 2) / 3 = 3 rows. Without images there are as many
  // rows as columns, which leaves room for the message.
  mRows = lCount == 0 ? mColumns : (lCount + mColumns - 1) / mColumns;
  setGeometry(aAt.x(), aAt.y(), kGap + mColumns * mCell.width() + (mColumns - 1) * kGap + kGap,
              kGap + mRows * mCell.height() + (mRows - 1) * kGap + kGap);
  // The cells are filled row by row, so a cell has the same index as its image. The last row may
  // hold more cells than there are images, which is why the loops elsewhere stop at the image
  // count.
  for (int lRow = 0, y = kGap; lRow < mRows; ++lRow, y += mCell.height() + kGap) {
    for (int lColumn = 0, x = kGap; lColumn < mColumns; ++lColumn, x += mCell.width() + kGap) {
      mCells.emplace_back(x, y, mCell.width(), mCell.height());
    }
  }
  show();
}

// Reports here too, so one choice can reach the callback twice, from Finish and again from the
// destructor. The receiver must accept the same index again.
COptionTreeImagePopUp::~COptionTreeImagePopUp() { Report(); }

int COptionTreeImagePopUp::ImageCount() const {
  return mImages != nullptr ? static_cast<int>(mImages->size()) : 0;
}

void COptionTreeImagePopUp::Report() {
  if (mReport && mOwner != nullptr) mReport(mSelection);
}

void COptionTreeImagePopUp::Finish(bool aReport) {
  if (mClosing) return;
  // Set before the report and the close, because close() runs closeEvent, which reports by itself
  // when the flag is still clear.
  mClosing = true;
  if (aReport) Report();
  close();
}

void COptionTreeImagePopUp::paintEvent(QPaintEvent*) {
  if (mTree == nullptr) return;
  QPainter lDc(this);
  lDc.setFont(COptionTree::GetNormalFont());
  lDc.setPen(GetSysColor(COLOR_WINDOWTEXT, this));
  lDc.fillRect(rect(), GetSysColor(COLOR_BTNFACE, this));
  const int lCount = ImageCount();
  for (int i = 0; i < lCount && i < static_cast<int>(mCells.size()); ++i) {
    const QRect lCell = mCells[i];
    // The frame reaches 3 pixels out of the cell. Two neighbours take 6 of the 10 pixels between
    // them, so their frames do not touch.
    const QRect lAround = lCell.adjusted(-3, -3, 3, 3);
    // The hover frame is tested first and replaces the pressed look on the selected image.
    if (lCell.contains(mHover)) {
      DrawEdge(lDc, lAround, BDR_RAISEDINNER, BF_RECT, this);
    } else if (i == mSelection) {
      // The pressed look: a dither of highlight and face.
      lDc.fillRect(lAround, GetSysColor(COLOR_BTNFACE, this));
      lDc.fillRect(lAround, QBrush(GetSysColor(COLOR_BTNHIGHLIGHT, this), Qt::Dense4Pattern));
      DrawEdge(lDc, lAround, BDR_SUNKENOUTER, BF_RECT, this);
    }
    lDc.drawPixmap(lCell.topLeft(), (*mImages)[i]);
  }
  if (lCount == 0) {
    QRect lRect = rect();
    DrawText(lDc, "No Images.", lRect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
  DrawEdge(lDc, rect(), EDGE_RAISED, BF_RECT, this);
}

void COptionTreeImagePopUp::mouseMoveEvent(QMouseEvent* aEvent) {
  const QPoint lPoint = aEvent->position().toPoint();
  int lIndex = 0;
  const int lCount = ImageCount();
  while (lIndex < lCount && !mCells[lIndex].contains(lPoint)) ++lIndex;
  // Between the cells lIndex ends at the image count, which also differs from the selection, so
  // the repaint removes the last hover frame. Over the selected image nothing is redrawn.
  if (lIndex != mSelection) {
    mHover = lPoint;
    update();
  }
  QWidget::mouseMoveEvent(aEvent);
}

void COptionTreeImagePopUp::mouseReleaseEvent(QMouseEvent* aEvent) {
  const QPoint lPoint = aEvent->position().toPoint();
  // A release outside closes the pop-up with the selection it has. One in the space between cells
  // falls through the loop and leaves it open.
  if (!rect().contains(lPoint)) {
    Finish(true);
    return;
  }
  const int lCount = ImageCount();
  for (int i = 0; i < lCount; ++i) {
    // The selected image also answers on the 3 pixels of its frame.
    const QRect lCell = i == mSelection ? mCells[i].adjusted(-3, -3, 3, 3) : mCells[i];
    if (lCell.contains(lPoint)) {
      mSelection = i;
      Finish(true);
      return;
    }
  }
  QWidget::mouseReleaseEvent(aEvent);
}

void COptionTreeImagePopUp::keyPressEvent(QKeyEvent* aEvent) {
  if (mSelection == -1) return;
  const int lCount = ImageCount();
  switch (aEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Finish(true);
      return;
    case Qt::Key_Escape:
      Finish(false);
      return;
    // Left and Right run on across the ends of rows, while Up and Down stay in their column. With
    // 7 images in 3 columns, Down goes from 3 to 6 but does nothing from 4, since 7 is past the
    // last image.
    case Qt::Key_Left:
      if (mSelection > 0) --mSelection;
      break;
    case Qt::Key_Up:
      if (mSelection >= mColumns) mSelection -= mColumns;
      break;
    case Qt::Key_Right:
      if (mSelection + 1 < lCount) ++mSelection;
      break;
    case Qt::Key_Down:
      if (mSelection + mColumns < lCount) mSelection += mColumns;
      break;
    default:
      return;
  }
  update();
}

void COptionTreeImagePopUp::closeEvent(QCloseEvent* aEvent) {
  // Closed from outside (a click elsewhere, the application left): the owner hears the selection.
  if (!mClosing) {
    mClosing = true;
    Report();
  }
  QWidget::closeEvent(aEvent);
}

bool COptionTreeImagePopUp::event(QEvent* aEvent) {
  if (aEvent->type() == QEvent::ToolTip) {
    auto* lHelp = static_cast<QHelpEvent*>(aEvent);
    for (int i = 0; i < ImageCount(); ++i) {
      if (mCells[i].contains(lHelp->pos())) {
        // There may be fewer texts than images; an image beyond them gets an empty tip.
        const std::string lText = i < static_cast<int>(mTexts.size()) ? mTexts[i] : std::string();
        // Given the cell's rectangle, Qt hides the tip once the pointer leaves that cell.
        QToolTip::showText(lHelp->globalPos(), QString::fromStdString(lText), this, mCells[i]);
        return true;
      }
    }
    QToolTip::hideText();
    return true;
  }
  return QWidget::event(aEvent);
}

// ---- file row

bool COptionTreeItemFile::CreateFileItem(std::string aFileName, std::string aDefExt, std::string aFilter,
                                         uint32_t aOptions, uint32_t aDialogFlags) {
  // The item must already be in a tree, since InsertItem is what sets the owner.
  if (GetOptionsOwner() == nullptr) return false;
  m_dwOptions = aOptions;
  m_dwDialogFlags = aDialogFlags;
  m_saFiles.push_back(std::move(aFileName));
  m_strDefExt = std::move(aDefExt);
  m_strFilter = std::move(aFilter);
  // Kept so that ShowEditor can return to this height after a longer list of files made the row
  // taller.
  m_lDefaultHeight = GetItemHeight();
  return true;
}

void COptionTreeItemFile::SetOption(uint32_t aMask, bool aSet) {
  m_dwOptions = aSet ? m_dwOptions | aMask : m_dwOptions & ~aMask;
}

void COptionTreeItemFile::SetDialogFlag(uint32_t aMask, bool aSet) {
  m_dwDialogFlags = aSet ? m_dwDialogFlags | aMask : m_dwDialogFlags & ~aMask;
}

// Builds one line per file. The options are tried in a fixed order, full path, name, title,
// extension and folder, and the first one set decides. Name, title and extension appear just for a
// file that exists, while path and folder appear regardless. If no text results, a fixed message
// stands in.
std::string COptionTreeItemFile::GetDisplayText() const {
  std::string lText;
  const size_t lCount = m_saFiles.size();
  for (size_t i = 0; i < lCount; ++i) {
    const std::string& lPath = m_saFiles[i];
    // '*' and '?' are characters of names here: the file found is the path itself when it exists.
    const bool lExists = !lPath.empty() && QFileInfo::exists(QString::fromStdString(lPath));
    const std::string lName = PathNameWithExt(lPath);
    std::string lPart;
    bool lAny = true;
    if ((m_dwOptions & FILEOPT_SHOWFULLPATH) != 0) {
      lPart = lPath;
    } else if ((m_dwOptions & FILEOPT_SHOWFILENAME) != 0) {
      lAny = lExists;
      lPart = lName;
    } else if ((m_dwOptions & FILEOPT_SHOWFILETITLE) != 0) {
      lAny = lExists;
      lPart = PathNameOnly(lPath);
    } else if ((m_dwOptions & FILEOPT_SHOWFILEEXT) != 0) {
      lAny = lExists;
      lPart = PathExtension(lPath);
    } else if ((m_dwOptions & FILEOPT_SHOWFILEDIR) != 0) {
      lPart = PathDirectory(lPath);
    } else {
      // The drive, or nothing at all: paths here have no drive.
      lAny = false;
    }
    if (lAny) {
      lText += lPart;
      if (i + 1 < lCount) lText += "\n";
    }
  }
  return m_saFiles.empty() || lText.empty() ? std::string("No selection made.") : lText;
}

void COptionTreeItemFile::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  COptionTree* lTree = GetOptionsOwner();
  if (lTree == nullptr || aDc == nullptr) return;
  aDc->setFont(COptionTree::GetNormalFont());
  aDc->setPen(GetReadOnly() || !lTree->IsWindowEnabled() ? GetSysColor(COLOR_GRAYTEXT) : GetTextColor());
  aDc->setBackgroundMode(Qt::TransparentMode);
  QRect lRect = aValueRect.translated(1, 1);
  // Without DT_SINGLELINE each line break in the text starts a new line, which gives one line per
  // file.
  DrawText(*aDc, GetDisplayText(), lRect, DT_TOP | DT_LEFT);
}

// Runs the folder or file dialog modally and replaces the row's list with the answer. lInitial is
// a copy, so it outlasts the old list. On cancel lChosen stays 0, and both list and height are
// kept.
void COptionTreeItemFile::ShowEditor() {
  COptionTree* lTree = GetOptionsOwner();
  if (lTree == nullptr) return;
  const std::string lInitial = m_saFiles.empty() ? std::string() : m_saFiles.front();
  int lChosen = 0;
  if ((m_dwOptions & FILEOPT_SELECTFOLDER) != 0) {
    if (m_dlgFile.BrowseForFolder(m_strDialogTitle.c_str(), lInitial.c_str(), m_dwDialogFlags, lTree) ==
        IDOK) {
      m_saFiles = {m_dlgFile.GetFolderPath()};
      lChosen = 1;
    }
  } else {
    m_dlgFile.Init((m_dwOptions & FILEOPT_OPENDIALOG) != 0, m_strDefExt.c_str(), lInitial.c_str(),
                   m_dwDialogFlags, m_strFilter.c_str(), lTree->GetWindow());
    if (m_dlgFile.ShowFileDialog() == IDOK) {
      m_saFiles.clear();
      OptionTreePosition lPosition = m_dlgFile.GetFirstSelection();
      while (lPosition != kNoSelection) m_saFiles.push_back(m_dlgFile.GetNextSelection(lPosition));
      lChosen = static_cast<int>(m_saFiles.size());
    }
  }
  if (lChosen > 0) {
    const int lHeight = QFontInfo(COptionTree::GetNormalFont()).pixelSize();
    // Each file takes the font height plus 3. With a font of 13 pixels and a default height of 22,
    // three files need 48, so the row becomes 53 high with its label at the top. One file needs 16
    // and gets the default height back.
    if ((lHeight + 3) * lChosen > m_lDefaultHeight) {
      SetItemHeight((lHeight + 3) * lChosen + 5);
      SetDrawLabelAtTop(true);
    } else {
      SetItemHeight(m_lDefaultHeight);
      SetDrawLabelAtTop(false);
    }
  }
  lTree->UpdatedItems();
}

// ---- hyperlink row

class COptionTreeItemHyperLink::Ticks final : public TimerTarget {
 public:
  // Passes timer ticks on to the row. The row owns this object, so the reference stays valid for
  // as long as it is used.
  explicit Ticks(COptionTreeItemHyperLink& aItem) : mItem(aItem) {}
  void OnTimer(uint32_t aId) override { mItem.OnTimer(aId); }

 private:
  COptionTreeItemHyperLink& mItem;
};

COptionTreeItemHyperLink::COptionTreeItemHyperLink() : mTicks(std::make_unique<Ticks>(*this)) {}

// The timers hold a reference to mTicks, so they are dropped first and no tick can reach a target
// that is gone.
COptionTreeItemHyperLink::~COptionTreeItemHyperLink() { mTimers.reset(); }

bool COptionTreeItemHyperLink::CreateHyperLinkItem(uint32_t aOptions, std::string aUrl, QColor aLink,
                                                   QColor aHover, QColor aVisited) {
  if (!CanCreate()) return false;
  auto* lWindow = new QWidget(ListWindow());
  // Tells Qt not to clear the background, so Paint must fill the whole window itself.
  lWindow->setAttribute(Qt::WA_OpaquePaintEvent);
  lWindow->setMouseTracking(true);
  lWindow->setFocusPolicy(Qt::StrongFocus);
  m_crLink = aLink;
  m_crHover = aHover;
  m_crVisited = aVisited;
  m_strURL = std::move(aUrl);
  m_dwOptions = aOptions;
  mTimers = MakeWindowTimers(*mTicks);
  // Comes last because the event handler uses mTimers without testing it, so the timers must exist
  // before events arrive.
  Adopt(lWindow);
  return true;
}

// Null brings back the pointing hand.
void COptionTreeItemHyperLink::SetLinkCursor(const QCursor* aCursor) {
  m_hLinkCursor = aCursor != nullptr ? *aCursor : QCursor(Qt::PointingHandCursor);
}

void COptionTreeItemHyperLink::SetOption(uint32_t aMask, bool aSet) {
  m_dwOptions = aSet ? m_dwOptions | aMask : m_dwOptions & ~aMask;
}

// Read-only grey comes before everything else, then the hover colour, then the visited one. A
// visited link under the pointer therefore shows the hover colour, provided that option is set.
QColor COptionTreeItemHyperLink::CurrentColor() const {
  if (GetReadOnly()) return GetSysColor(COLOR_GRAYTEXT);
  if (m_bHover && GetOption(LINKOPT_HOVERCOLOR)) return m_crHover;
  if (m_bVisited && GetOption(LINKOPT_VISITEDCOLOR)) return m_crVisited;
  return m_crLink;
}

// Activating the row follows the link at once; a read-only row just takes the focus.
void COptionTreeItemHyperLink::ShowEditor() {
  Move();
  Focus();
  if (!GetReadOnly()) OpenLink(m_strURL);
}

// The link is a real child window of the list and would stay on screen over other rows if it were
// not hidden when a parent collapses.
void COptionTreeItemHyperLink::ExpandStateChanged(bool aExpanded) {
  if (aExpanded) {
    Show();
  } else {
    Hide();
  }
}

void COptionTreeItemHyperLink::Paint() {
  QPainter lDc(mWindow);
  const QRect lClient = mWindow->rect();
  lDc.fillRect(lClient, GetSysColor(COLOR_WINDOW));
  QFont lFont = COptionTree::GetNormalFont();
  lFont.setUnderline(GetOption(LINKOPT_UNDERLINE) || (GetOption(LINKOPT_UNDERLINEHOVER) && m_bHover));
  lDc.setFont(lFont);
  lDc.setBackgroundMode(Qt::TransparentMode);
  lDc.setPen(CurrentColor());
  QRect lRect = lClient;
  DrawText(lDc, m_strURL, lRect, DT_SINGLELINE | DT_VCENTER);
  lRect = lClient;
  // The second call, with the same flags plus DT_CALCRECT, measures the text instead of drawing
  // it. Hover and clicks are tested against that area, so the empty part of the row to the right
  // of the address does not react.
  DrawText(lDc, m_strURL, lRect, DT_SINGLELINE | DT_VCENTER | DT_CALCRECT);
  m_rcLink = lRect;
}

void COptionTreeItemHyperLink::Open() {
  m_bVisited = true;
  // What the desktop answers changes nothing.
  OpenLink(m_strURL);
}

void COptionTreeItemHyperLink::OnTimer(uint32_t aId) {
  if (aId != kLinkHoverTimer || mWindow == nullptr) return;
  // The pointer can leave without a further move event reaching this window, so its position is
  // polled while the link is hovered. Once it is off the text, the timer stops and the normal
  // colour returns.
  if (!m_rcLink.contains(mWindow->mapFromGlobal(QCursor::pos()))) {
    mTimers->KillTimer(kLinkHoverTimer);
    m_bHover = false;
    mWindow->repaint();
  }
}

// True means the event has been dealt with, false lets it go on to the window. Events from other
// objects are passed over.
bool COptionTreeItemHyperLink::OnWindowEvent(QObject* aObject, QEvent* aEvent) {
  if (aObject != mWindow) return false;
  switch (aEvent->type()) {
    case QEvent::Paint:
      Paint();
      return true;
    case QEvent::FocusIn:
      m_bFocus = true;
      return false;
    case QEvent::FocusOut:
      // Commits when the focus moves to another widget of the tree, and not when it goes
      // elsewhere, such as to another window.
      if (GetOptionsOwner() != nullptr && InsideTree(QApplication::focusWidget())) CommitFromFocus();
      return false;
    case QEvent::MouseMove: {
      if (GetReadOnly()) return true;
      // Each move starts from "not hovering" with the timer stopped, and only a point on the text
      // turns both on again.
      m_bHover = false;
      mTimers->KillTimer(kLinkHoverTimer);
      if (m_rcLink.contains(static_cast<QMouseEvent*>(aEvent)->position().toPoint())) {
        m_bHover = true;
        mWindow->setCursor(m_hLinkCursor);
        mTimers->SetTimer(kLinkHoverTimer, 100);
      } else {
        mWindow->unsetCursor();
      }
      mWindow->repaint();
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // The link's own clicks: the list behind it does not see them.
      return true;
    case QEvent::MouseButtonRelease: {
      if (GetReadOnly()) return true;
      mTimers->KillTimer(kLinkHoverTimer);
      if (m_rcLink.contains(static_cast<QMouseEvent*>(aEvent)->position().toPoint())) {
        Open();
        // Opening the link may take the pointer elsewhere, so the poll starts again to end the
        // hover.
        mTimers->SetTimer(kLinkHoverTimer, 100);
      }
      mWindow->repaint();
      return true;
    }
    default:
      return false;
  }
}

// ---- image row

QImage GreyCopy(const QImage& aImage) {
  // In this format each pixel is one QRgb value, which the loop can change in place.
  QImage lGrey = aImage.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < lGrey.height(); ++y) {
    auto* lLine = reinterpret_cast<QRgb*>(lGrey.scanLine(y));
    for (int x = 0; x < lGrey.width(); ++x) {
      const QRgb lPixel = lLine[x];
      // Black stays black whatever its alpha, so it needs no work, and that includes cleared
      // transparent pixels.
      if ((lPixel & 0xFFFFFF) == 0) continue;
      // The usual luminance weights: pure red, 255, gives 76. Alpha is carried over, so
      // transparent edges keep their shape.
      const int g = static_cast<int>(0.299 * qRed(lPixel) + 0.587 * qGreen(lPixel) + 0.114 * qBlue(lPixel));
      lLine[x] = qRgba(g, g, g, qAlpha(lPixel));
    }
  }
  return lGrey;
}

COptionTreeItemImage::~COptionTreeItemImage() { ClosePopUp(); }

void COptionTreeItemImage::ClosePopUp() {
  if (mPopUp != nullptr) {
    // Detached before the delete, because the pop-up's destructor reports the selection and would
    // otherwise call into a row that is being taken down. The destructor and DestroyEditor both
    // come through here, since the pop-up points at this row's images.
    mPopUp->Detach();
    delete mPopUp.data();
  }
}

void COptionTreeItemImage::DestroyEditor() {
  ClosePopUp();
  COptionTreeWindowItem::DestroyEditor();
}

bool COptionTreeItemImage::CreateImageItem(uint32_t aOptions, QSize aImageSize, long aColumns) {
  if (!CanCreate()) return false;
  auto* lWindow = new QWidget(ListWindow());
  lWindow->setAttribute(Qt::WA_OpaquePaintEvent);
  lWindow->setFocusPolicy(Qt::StrongFocus);
  m_dwOptions = aOptions;
  m_imgList.clear();
  m_saImageText.clear();
  mListSize = aImageSize;
  // DrawImage puts the picture 10 pixels below the top, so the extra 20 leave the same space under
  // it: an image 32 high makes a row of 52.
  SetItemHeight(aImageSize.height() + 20);
  m_lColumns = aColumns;
  m_sizeImage = aImageSize;
  Adopt(lWindow);
  return true;
}

void COptionTreeItemImage::AddIcon(const QPixmap& aIcon, std::string aText) {
  // An image of another size is stretched to the list's size without keeping its proportions. A
  // null one is stored as it is, so that images and texts stay in step by index.
  m_imgList.push_back(aIcon.size() == mListSize || aIcon.isNull() ? aIcon : aIcon.scaled(mListSize));
  m_saImageText.push_back(std::move(aText));
}

namespace {

QImage NamedImage(const std::string& aName) {
  // The name is tried as a resource first and then as a file path.
  QImage lImage = LoadImage(aName);
  return lImage.isNull() ? QImage(QString::fromStdString(aName)) : lImage;
}

}  // namespace

bool COptionTreeItemImage::AddIcon(uint32_t aId, std::string aText) {
  const QImage lIcon = LoadImage(aId);
  // A failed load adds neither image nor text, so the indexes of later images move down by one.
  // The other loaders below behave the same way.
  if (lIcon.isNull()) return false;
  AddIcon(QPixmap::fromImage(lIcon), std::move(aText));
  return true;
}

bool COptionTreeItemImage::AddIcon(const std::string& aName, std::string aText) {
  const QImage lIcon = NamedImage(aName);
  if (lIcon.isNull()) return false;
  AddIcon(QPixmap::fromImage(lIcon), std::move(aText));
  return true;
}

void COptionTreeItemImage::AddBitmap(const QImage& aBitmap, QColor aMask, std::string aText) {
  QImage lImage = aBitmap.convertToFormat(QImage::Format_ARGB32);
  // The comparison leaves alpha out: a pixel with the mask's red, green and blue becomes fully
  // transparent, however opaque it was. The conversion above guarantees an alpha channel to hold
  // that.
  const QRgb lMask = aMask.rgb() & 0xFFFFFF;
  for (int y = 0; y < lImage.height(); ++y) {
    auto* lLine = reinterpret_cast<QRgb*>(lImage.scanLine(y));
    for (int x = 0; x < lImage.width(); ++x) {
      if ((lLine[x] & 0xFFFFFF) == lMask) lLine[x] = 0;
    }
  }
  AddIcon(QPixmap::fromImage(lImage), std::move(aText));
}

bool COptionTreeItemImage::AddBitmap(uint32_t aId, QColor aMask, std::string aText) {
  const QImage lImage = LoadImage(aId);
  if (lImage.isNull()) return false;
  AddBitmap(lImage, aMask, std::move(aText));
  return true;
}

bool COptionTreeItemImage::AddBitmap(const std::string& aName, QColor aMask, std::string aText) {
  const QImage lImage = NamedImage(aName);
  if (lImage.isNull()) return false;
  AddBitmap(lImage, aMask, std::move(aText));
  return true;
}

void COptionTreeItemImage::SetOption(uint32_t aMask, bool aSet) {
  m_dwOptions = aSet ? m_dwOptions | aMask : m_dwOptions & ~aMask;
}

// Shared by the list's painting and the row's own window. The painter's state is saved and
// restored because the caller goes on using it.
void COptionTreeItemImage::DrawImage(QPainter& aDc, const QRect& aValueRect) {
  COptionTree* lTree = GetOptionsOwner();
  aDc.save();
  aDc.setFont(COptionTree::GetNormalFont());
  aDc.setPen(ValueColor());
  aDc.setBackgroundMode(Qt::TransparentMode);
  QRect lText;
  std::string lShown;
  // An index outside the list, -1 included, shows the message instead of a picture.
  if (m_nSelection != -1 && m_nSelection >= 0 && m_nSelection < GetImageCount()) {
    const QPoint lAt(aValueRect.left() + 1, aValueRect.top() + 10);
    const QPixmap& lImage = m_imgList[m_nSelection];
    if (GetReadOnly() || !lTree->IsWindowEnabled()) {
      aDc.drawImage(lAt, GreyCopy(lImage.toImage()));
    } else {
      aDc.drawPixmap(lAt, lImage);
    }
    // The text begins 5 pixels after the picture. With the value area starting at 100 and an image
    // 32 wide, the picture is at 101 and the text at 138.
    lText =
        FromLtrb(lAt.x() + m_sizeImage.width() + 5, aValueRect.top(), Right(aValueRect), Bottom(aValueRect));
    if (GetOption(IMAGEOPT_SHOWTEXT) && m_nSelection < static_cast<int>(m_saImageText.size())) {
      lShown = m_saImageText[m_nSelection];
    }
  } else {
    lText = aValueRect.translated(1, 0);
    lShown = "No selection made.";
  }
  DrawText(aDc, lShown, lText, DT_SINGLELINE | DT_VCENTER);
  aDc.restore();
}

void COptionTreeItemImage::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  // Without the focus the list draws the picture itself, and the row's window would cover it. This
  // comes before the test below, so the window is hidden even when nothing is drawn.
  if (mWindow != nullptr && !m_bFocus) mWindow->hide();
  if (!BeginValue(aDc, aValueRect)) return;
  DrawImage(*aDc, aValueRect);
}

void COptionTreeItemImage::ShowEditor() {
  // Moved before it is shown, so it does not appear at its old place first.
  Move();
  Show();
  Focus();
}

void COptionTreeItemImage::RepositionEditor() {
  // The window follows its row even while hidden, so it is in the right place when it is next
  // shown.
  Move();
  if (!m_bFocus) Hide();
}

void COptionTreeItemImage::OpenPopUp(QPoint aAt) {
  Hide();
  ClosePopUp();
  // The pop-up reads m_imgList through a pointer but makes its cells once, in its constructor, so
  // no image may be added while it is open. ClosePopUp above has removed any earlier one, so a row
  // has at most one.
  mPopUp = new COptionTreeImagePopUp(aAt, m_sizeImage, static_cast<int>(m_lColumns), &m_imgList,
                                     GetOptionsOwner(), m_saImageText, m_nSelection, mWindow,
                                     [this](int aSelection) { OnImageSelected(aSelection); });
  if (GetOptionsOwner() != nullptr) GetOptionsOwner()->UpdatedItems();
}

// The pop-up's callback, which may come twice with the same index. The focus flag is cleared by
// hand so that DrawValue and RepositionEditor treat the row as no longer being edited.
void COptionTreeItemImage::OnImageSelected(int aSelection) {
  SetSelection(aSelection);
  Hide();
  m_bFocus = false;
  if (GetOptionsOwner() != nullptr) GetOptionsOwner()->UpdatedItems();
}

bool COptionTreeItemImage::OnWindowEvent(QObject* aObject, QEvent* aEvent) {
  if (aObject != mWindow) return false;
  switch (aEvent->type()) {
    case QEvent::Paint:
      // The window paints its own copy of the value while it has the focus; otherwise the list's
      // drawing serves.
      if (m_bFocus) {
        QPainter lDc(mWindow);
        lDc.fillRect(mWindow->rect(),
                     GetBackgroundColor().isValid() ? GetBackgroundColor() : GetSysColor(COLOR_WINDOW));
        DrawImage(lDc, mWindow->rect());
      }
      return true;
    case QEvent::FocusIn:
      m_bFocus = true;
      return false;
    case QEvent::FocusOut:
      // Losing the focus while the pop-up is open does not end the edit, since the choice is still
      // to come.
      if (mPopUp == nullptr) CommitFromFocus();
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      return true;
    case QEvent::MouseButtonRelease:
      // The pop-up is a top-level window placed in screen coordinates, hence the global position.
      // Opening waits for the release, and the press is swallowed above so that the list does not
      // act on it.
      OpenPopUp(static_cast<QMouseEvent*>(aEvent)->globalPosition().toPoint());
      return true;
    default:
      return false;
  }
}
