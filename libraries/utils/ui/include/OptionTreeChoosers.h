// The property tree's rows that choose something outside the row: files and folders through the
// platform's dialogs (COptionTreeFileDlg, COptionTreeItemFile), links opened through the desktop
// (COptionTreeItemHyperLink), and one image of a list picked in a pop-up grid
// (COptionTreeImagePopUp, COptionTreeItemImage).
#pragma once

#include <qvp/visibility.h>

#include <QCursor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OptionTreeItems.h"

class COptionTree;
namespace qvp::ui {
class WindowTimers;
}

// Dialog flags kept from the platform's open-file flags; only these two change what happens here.
inline constexpr uint32_t OFN_ALLOWMULTISELECT = 0x200;
inline constexpr uint32_t OFN_EXPLORER = 0x80000;

// A walk over a multiple selection: an offset into the chosen names; kNoSelection ends it.
using OptionTreePosition = size_t;
inline constexpr OptionTreePosition kNoSelection = static_cast<OptionTreePosition>(-1);

// Runs the open, save and folder dialogs and splits the chosen path. Several chosen files are kept
// as "directory, NUL, name, NUL, name ..." and walked with GetFirstSelection / GetNextSelection.
class QV_INTERNAL COptionTreeFileDlg {
 public:
  COptionTreeFileDlg() = default;
  virtual ~COptionTreeFileDlg() = default;

  void Init(bool aOpen, const char* aDefaultExtension, const char* aFileName, uint32_t aFlags,
            const char* aFilter, QWidget* aParent);
  // IDOK when the dialog returned a file, IDCANCEL otherwise (the buffers then stay as they were).
  virtual int ShowFileDialog();
  int BrowseForFolder(const char* aTitle, const char* aInitialFolder, uint32_t aFlags,
                      COptionTree* aOwnerTree);

  std::string GetFullPath() const { return mFile; }
  std::string GetNameWithExt() const { return mFileTitle; }
  std::string GetNameOnly() const;
  std::string GetExtension() const;
  // The folder with its trailing '/'.
  std::string GetDirectory() const;
  // Paths on this system have no drive: always empty.
  std::string GetDrive() const { return {}; }
  std::string GetFolderPath() const { return mFolder; }
  OptionTreePosition GetFirstSelection() const { return 0; }
  std::string GetNextSelection(OptionTreePosition& aPosition) const;

  uint32_t GetFlags() const { return mFlags; }
  // What the dialog was given last and the state a user's answer leaves (for tests of the walk).
  void SetFileBuffer(std::string aBuffer) { mFile = std::move(aBuffer); }
  // "description|pattern;pattern|..." as the dialog's name filters "description (pattern pattern)".
  static std::vector<std::string> ToNameFilters(const std::string& aFilter);

 private:
  bool mOpen = false;
  uint32_t mFlags = 0;
  std::string mDefaultExtension;
  std::string mFile;
  std::string mFileTitle;
  std::string mFolder;
  std::string mFilter;
  QPointer<QWidget> mParent;
};

// Parts of a path on this system: name after the last '/', extension after the name's last '.'.
QV_INTERNAL std::string PathNameWithExt(const std::string& aPath);
QV_INTERNAL std::string PathNameOnly(const std::string& aPath);
QV_INTERNAL std::string PathExtension(const std::string& aPath);
QV_INTERNAL std::string PathDirectory(const std::string& aPath);

// The pop-up grid of images; a top-level Qt::Popup that deletes itself when closed. aReport gets
// every OTM_IMAGESELECTED the owner is told (the selection), also once more when the pop-up goes.
class QV_INTERNAL COptionTreeImagePopUp : public QWidget {
 public:
  COptionTreeImagePopUp(QPoint aAt, QSize aCell, int aColumns, const std::vector<QPixmap>* aImages,
                        COptionTree* aTree, std::vector<std::string> aTexts, int aSelection, QWidget* aOwner,
                        std::function<void(int)> aReport);
  ~COptionTreeImagePopUp() override;

  int GetSelection() const { return mSelection; }
  int GetRows() const { return mRows; }
  int GetColumns() const { return mColumns; }
  const std::vector<QRect>& GetCells() const { return mCells; }
  // The owner goes first: nothing more is reported.
  void Detach() { mReport = nullptr; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  bool event(QEvent* aEvent) override;

 private:
  void Report();
  void Finish(bool aReport);
  int ImageCount() const;

  QPoint mHover;
  COptionTree* mTree;
  const std::vector<QPixmap>* mImages;
  QPointer<QWidget> mOwner;
  QSize mCell;
  int mColumns;
  int mRows = 0;
  std::vector<std::string> mTexts;
  std::vector<QRect> mCells;
  int mSelection;
  std::function<void(int)> mReport;
  bool mClosing = false;
};

inline constexpr uint32_t FILEOPT_SELECTFOLDER = 0x8000;
inline constexpr uint32_t FILEOPT_OPENDIALOG = 0x20000;
inline constexpr uint32_t FILEOPT_SHOWFULLPATH = 0x40000;
inline constexpr uint32_t FILEOPT_SHOWFILENAME = 0x400;
inline constexpr uint32_t FILEOPT_SHOWFILETITLE = 0x200;
inline constexpr uint32_t FILEOPT_SHOWFILEEXT = 0x100;
inline constexpr uint32_t FILEOPT_SHOWFILEDIR = 0x800;
inline constexpr uint32_t FILEOPT_SHOWFILEDRIVE = 0x1000;

class QV_INTERNAL COptionTreeItemFile : public COptionTreeItem {
 public:
  bool CreateFileItem(std::string aFileName, std::string aDefExt, std::string aFilter, uint32_t aOptions,
                      uint32_t aDialogFlags);
  void AddSelectedFile(std::string aPath) { m_saFiles.push_back(std::move(aPath)); }
  const std::vector<std::string>& GetFiles() const { return m_saFiles; }
  bool GetOption(uint32_t aMask) const { return (m_dwOptions & aMask) != 0; }
  void SetOption(uint32_t aMask, bool aSet);
  bool GetDialogFlag(uint32_t aMask) const { return (m_dwDialogFlags & aMask) != 0; }
  void SetDialogFlag(uint32_t aMask, bool aSet);
  uint32_t GetDialogFlags() const { return m_dwDialogFlags; }
  void SetDialogFlags(uint32_t aFlags) { m_dwDialogFlags = aFlags; }
  std::string GetDefExt() const { return m_strDefExt; }
  void SetDefExt(std::string aText) { m_strDefExt = std::move(aText); }
  std::string GetFilter() const { return m_strFilter; }
  void SetFilter(std::string aText) { m_strFilter = std::move(aText); }
  std::string GetDialogTitle() const { return m_strDialogTitle; }
  void SetDialogTitle(std::string aText) { m_strDialogTitle = std::move(aText); }
  OptionTreePosition GetFirstSelection() const { return m_dlgFile.GetFirstSelection(); }
  std::string GetNextSelection(OptionTreePosition& aPosition) const {
    return m_dlgFile.GetNextSelection(aPosition);
  }
  std::string GetFullPath() const { return m_dlgFile.GetFullPath(); }
  std::string GetNameWithExt() const { return m_dlgFile.GetNameWithExt(); }
  std::string GetNameOnly() const { return m_dlgFile.GetNameOnly(); }
  std::string GetExtension() const { return m_dlgFile.GetExtension(); }
  std::string GetDirectory() const { return m_dlgFile.GetDirectory(); }
  std::string GetDrive() const { return m_dlgFile.GetDrive(); }
  std::string GetFolderPath() const { return m_dlgFile.GetFolderPath(); }
  // The text the row shows.
  std::string GetDisplayText() const;

  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;
  void ShowEditor() override;

 private:
  uint32_t m_dwOptions = 0;
  uint32_t m_dwDialogFlags = 0;
  int m_lDefaultHeight = 0;
  COptionTreeFileDlg m_dlgFile;
  std::vector<std::string> m_saFiles;
  std::string m_strDefExt;
  std::string m_strFilter;
  std::string m_strDialogTitle = "Select Folder";
};

inline constexpr uint32_t LINKOPT_UNDERLINE = 0x100;
inline constexpr uint32_t LINKOPT_UNDERLINEHOVER = 0x200;
inline constexpr uint32_t LINKOPT_HOVERCOLOR = 0x40000;
inline constexpr uint32_t LINKOPT_VISITEDCOLOR = 0x400;
inline constexpr uint32_t kLinkHoverTimer = 1000;

class QV_INTERNAL COptionTreeItemHyperLink : public COptionTreeWindowItem {
 public:
  COptionTreeItemHyperLink();
  ~COptionTreeItemHyperLink() override;
  bool CreateHyperLinkItem(uint32_t aOptions, std::string aUrl, QColor aLink, QColor aHover, QColor aVisited);
  std::string GetURL() const { return m_strURL; }
  void SetURL(std::string aUrl) { m_strURL = std::move(aUrl); }
  QColor GetLinkColor() const { return m_crLink; }
  void SetLinkColor(QColor aColor) { m_crLink = aColor; }
  QColor GetHoverColor() const { return m_crHover; }
  void SetHoverColor(QColor aColor) { m_crHover = aColor; }
  QColor GetVisitedColor() const { return m_crVisited; }
  void SetVisitedColor(QColor aColor) { m_crVisited = aColor; }
  bool IsVisited() const { return m_bVisited; }
  void SetVisited(bool aVisited) { m_bVisited = aVisited; }
  bool IsHover() const { return m_bHover; }
  // The pointer over the link; the pointing hand unless set.
  QCursor GetLinkCursor() const { return m_hLinkCursor; }
  void SetLinkCursor(const QCursor* aCursor = nullptr);
  bool GetOption(uint32_t aMask) const { return (m_dwOptions & aMask) != 0; }
  void SetOption(uint32_t aMask, bool aSet);
  // Where the link text was drawn last, in the window's coordinates.
  QRect GetLinkRect() const { return m_rcLink; }
  QColor CurrentColor() const;

  // The window paints the link; a row that is drawn shows it, also when its category was open before
  // the link was made.
  void DrawValue(QPainter*, const QRect&) override {
    Move();
    Show();
  }
  void ShowEditor() override;
  void RepositionEditor() override { Move(); }
  void RefreshEditor() override { Move(); }
  void CommitEditor() override {}
  void ExpandStateChanged(bool aExpanded) override;

 protected:
  bool OnWindowEvent(QObject* aObject, QEvent* aEvent) override;

 private:
  class Ticks;
  void OnTimer(uint32_t aId);
  void Paint();
  void Open();

  QColor m_crLink{0, 0, 255};
  QColor m_crHover{0, 0, 255};
  QColor m_crVisited{0, 0, 255};
  bool m_bVisited = false;
  uint32_t m_dwOptions = 0;
  std::string m_strURL;
  QCursor m_hLinkCursor{Qt::PointingHandCursor};
  QRect m_rcLink;
  bool m_bHover = false;
  std::unique_ptr<Ticks> mTicks;
  std::unique_ptr<qvp::ui::WindowTimers> mTimers;
};

inline constexpr uint32_t IMAGEOPT_SHOWTEXT = 0x40000;

// The grey copy of an image: every pixel that is not pure black becomes
// g = truncate(0.299 red + 0.587 green + 0.114 blue) in all three channels; alpha stays.
QV_INTERNAL QImage GreyCopy(const QImage& aImage);

class QV_INTERNAL COptionTreeItemImage : public COptionTreeWindowItem {
 public:
  ~COptionTreeItemImage() override;
  bool CreateImageItem(uint32_t aOptions, QSize aImageSize, long aColumns);
  void AddIcon(const QPixmap& aIcon, std::string aText);
  // From the layer's image table by number or name (a name not in it may be a file or a Qt resource),
  // at the row's image size; an image that does not load adds nothing and answers false.
  bool AddIcon(uint32_t aId, std::string aText);
  bool AddIcon(const std::string& aName, std::string aText);
  // Pixels of aMask become transparent.
  void AddBitmap(const QImage& aBitmap, QColor aMask, std::string aText);
  bool AddBitmap(uint32_t aId, QColor aMask, std::string aText);
  bool AddBitmap(const std::string& aName, QColor aMask, std::string aText);
  int GetSelection() const { return m_nSelection; }
  void SetSelection(int aSelection) { m_nSelection = aSelection; }
  QSize GetImageSize() const { return m_sizeImage; }
  void SetImageSize(QSize aSize) { m_sizeImage = aSize; }
  void SetNumberColumns(long aColumns) { m_lColumns = aColumns; }
  bool GetOption(uint32_t aMask) const { return (m_dwOptions & aMask) != 0; }
  void SetOption(uint32_t aMask, bool aSet);
  int GetImageCount() const { return static_cast<int>(m_imgList.size()); }
  COptionTreeImagePopUp* GetPopUp() const { return mPopUp; }

  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;
  void ShowEditor() override;
  void RepositionEditor() override;
  void RefreshEditor() override { Move(); }
  void HandleDeselected() override { Hide(); }
  void DestroyEditor() override;

 protected:
  bool OnWindowEvent(QObject* aObject, QEvent* aEvent) override;

 private:
  void DrawImage(QPainter& aDc, const QRect& aValueRect);
  void OpenPopUp(QPoint aAt);
  void OnImageSelected(int aSelection);
  void ClosePopUp();

  long m_lColumns = 0;
  QSize m_sizeImage{0, 0};
  int m_nSelection = -1;
  std::vector<QPixmap> m_imgList;
  QSize mListSize;
  uint32_t m_dwOptions = 0;
  std::vector<std::string> m_saImageText;
  QPointer<COptionTreeImagePopUp> mPopUp;
};
