// The property tree control of the parameter pages: a tree of rows under an invisible root, shown in
// a scrolling list with a movable divider between labels and values, and an information panel below
// the list that describes the focused row. The item tree, focus, divider, scrolling and the layout
// of the rows run without a window; the windows paint the last layout and turn input into calls.
#pragma once

#include <qvp/visibility.h>

#include <QAbstractScrollArea>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include <qvp/ui/drawing.h>

#include "OptionTreeItem.h"

class QMenu;

// Options of the tree.
inline constexpr uint32_t OTO_SHOWINFO = 0x1;
inline constexpr uint32_t OTO_NOTIFY = 0x2;
inline constexpr uint32_t OTO_DEFAULTINFOTEXT = 0x4;
inline constexpr uint32_t OTO_SHADEMARGIN = 0x8;
inline constexpr uint32_t OTO_SHADEROOTITEMS = 0x10;

// Notifications; a non-zero answer to a cancellable one (expanding, divider dragging, edit starting)
// stops its action.
inline constexpr int OTN_ITEM_INSERTED = -1101;
inline constexpr int OTN_ITEM_DELETED = -1102;
inline constexpr int OTN_ITEM_CHANGED = -1105;
inline constexpr int OTN_SELECTION_CHANGED = -1107;
inline constexpr int OTN_ITEM_EXPANDING = -1108;
inline constexpr int OTN_DIVIDER_DRAGGING = -1109;
inline constexpr int OTN_EDIT_STARTING = -1110;

// Answers of HitTest.
inline constexpr int OTHT_LABEL = 2024;
inline constexpr int OTHT_DIVIDER = 2025;
inline constexpr int OTHT_EXPANDBOX = 2026;
inline constexpr int OTHT_VALUE = 2027;
inline constexpr int OTHT_NOWHERE = 2028;

// Messages of the editing windows to the list (wParam = the item's control id), and of the spinner,
// image and address windows to their items.
inline constexpr uint32_t OTM_VALUECHANGED = 0x69A;
inline constexpr uint32_t OTM_SPINNERCOMMIT = 0x502;
inline constexpr uint32_t OTM_SPINEDITCHANGED = 0x503;
inline constexpr uint32_t OTM_SPINUP = 0x504;
inline constexpr uint32_t OTM_SPINDOWN = 0x505;
inline constexpr uint32_t OTM_IMAGESELECTED = 0x7E9;
inline constexpr uint32_t OTM_IPFIELDKILLFOCUS = 0x7EA;
inline constexpr uint32_t OTM_IPFIELDNEXT = 0x7EB;

// Commands of the list's context menu, to the tree's parent.
inline constexpr int ID_OT_RESETDEFAULT = 40001;
inline constexpr int ID_OT_SHOWHIDEINFO = 40003;

// Control ids of the tree's children.
inline constexpr int OT_LIST_ID = 30000;
inline constexpr int OT_INFO_ID = 0xFFFF;

// Scroll codes of the list's vertical scrolling.
inline constexpr int SB_LINEUP = 0;
inline constexpr int SB_LINEDOWN = 1;
inline constexpr int SB_PAGEUP = 2;
inline constexpr int SB_PAGEDOWN = 3;
inline constexpr int SB_THUMBPOSITION = 4;
inline constexpr int SB_THUMBTRACK = 5;

class COptionTree;
class COptionTreeList;
class COptionTreeInfo;
class OptionTreeWindow;

// The notify target and the tree's parent: notifications with (code, item), and the context menu's
// commands.
class OptionTreeListener {
 public:
  virtual ~OptionTreeListener() = default;
  virtual intptr_t OnTreeNotify(COptionTree* /*aTree*/, int /*aCode*/, COptionTreeItem* /*aItem*/) {
    return 0;
  }
  virtual void OnTreeCommand(COptionTree* /*aTree*/, int /*aId*/) {}
};

// Answers FALSE to stop the walk below the item.
using OptionTreeCallback = bool (*)(COptionTree* aTree, COptionTreeItem* aItem, intptr_t aParam);

class QV_INTERNAL COptionTree {
 public:
  COptionTree();
  ~COptionTree();
  COptionTree(const COptionTree&) = delete;
  COptionTree& operator=(const COptionTree&) = delete;

  // The window with its list and panel, as a child of aParent (commands of the context menu go to
  // aCommands). False when the window exists already.
  bool Create(QWidget* aParent, const QRect& aRect, uint32_t aOptions, int aId,
              OptionTreeListener* aCommands = nullptr);
  bool HasWindow() const { return mWindow != nullptr; }
  QWidget* GetWindow() const;
  int GetCtrlId() const { return mId; }
  bool IsWindowEnabled() const;

  // The fonts every tree paints with (shared by all trees).
  static const QFont& GetNormalFont() { return qvp::ui::GetNormalFont(); }
  static const QFont& GetBoldFont() { return qvp::ui::GetBoldFont(); }

  void ShowInfoWindow(bool aShow);
  void SetNotify(bool aNotify, OptionTreeListener* aTarget);
  void SetDefaultInfoText(bool aOn);
  void SetShadeMargin(bool aOn);
  void SetShadeRootItems(bool aOn);
  bool IsInfoWindowVisible() const { return (mOptions & OTO_SHOWINFO) != 0; }
  bool IsNotify() const { return (mOptions & OTO_NOTIFY) != 0; }
  bool IsDefaultInfoText() const { return (mOptions & OTO_DEFAULTINFOTEXT) != 0; }
  bool IsShadeMargin() const { return (mOptions & OTO_SHADEMARGIN) != 0; }
  bool IsShadeRootItems() const { return (mOptions & OTO_SHADEROOTITEMS) != 0; }
  uint32_t GetTreeOptions() const { return mOptions; }
  // Sets the options without the window (before Create, or in logic tests).
  void SetTreeOptions(uint32_t aOptions) { mOptions = aOptions; }

  // Places the list and the panel for that client size (both positive).
  void ResizeAllWindows(int aWidth, int aHeight);
  QRect GetListRect() const { return mListRect; }
  QRect GetInfoRect() const { return mInfoRect; }
  int GetInfoHeight() const { return mInfoHeight; }
  // The list's client area; the window sets it from its viewport, logic from ResizeAllWindows.
  void SetListClient(const QRect& aClient);
  QRect GetListClient() const { return mListClient; }

  COptionTreeList* GetList() const { return mList; }
  COptionTreeInfo* GetInfo() const { return mInfo; }
  // x = divider, y = vertical scroll offset.
  const QPoint& GetOrigin() const { return mOrigin; }
  int GetDivider() const { return mOrigin.x(); }
  void SetDivider(int aX);
  void SetScrollOffset(int aY);
  // The list's vertical scrolling (line, page, thumb codes), clamped to the rows' height.
  void ScrollTo(int aCode, int aPosition);
  // Keeps the offset within the rows' height less the page.
  void ClampScrollOffset();
  // Sum of the top-level rows' heights.
  int GetScrollRange() const;

  COptionTreeItem* GetRootItem() { return &mRoot; }
  COptionTreeItem* InsertItem(COptionTreeItem* aItem, COptionTreeItem* aParent = nullptr,
                              bool aRepaint = true);
  void DeleteItem(COptionTreeItem* aItem, bool aDestroy = true, bool aRepaint = true);
  void DeleteAllItems(bool aDestroy = true, bool aRepaint = true);
  bool EnumItems(COptionTreeItem* aStart, OptionTreeCallback aCallback, intptr_t aParam);
  COptionTreeItem* FindItem(uint32_t aCtrlId);
  void GetLargestVisibleLabel(QRect& aRect);
  void ResetLabelRects();
  void RepositionAllEditors();
  void RefreshItems(COptionTreeItem* aStart = nullptr);
  void ExpandAllItems();
  void NotifyExpandState(COptionTreeItem* aItem, bool aExpanded);
  void UpdatedItems();

  COptionTreeItem* GetFocusedItem() const { return mFocused; }
  void SetFocusedItem(COptionTreeItem* aItem);
  void SelectItems(COptionTreeItem* aStart, bool aSelect);
  COptionTreeItem* FocusFirst();
  COptionTreeItem* FocusLast();
  COptionTreeItem* FocusPrev();
  COptionTreeItem* FocusNext();
  void EnsureVisible(COptionTreeItem* aItem);
  void ClearVisibleList();
  void AddToVisibleList(COptionTreeItem* aItem);
  bool IsItemVisible(COptionTreeItem* aItem);
  COptionTreeItem* GetVisibleList();
  // Points in the list's client coordinates.
  COptionTreeItem* FindItemAt(const QPoint& aPoint);
  int HitTest(const QPoint& aPoint);
  intptr_t SendNotify(int aCode, COptionTreeItem* aItem);

  // The layout pass: the chain of painted rows and every row's rectangles for the list's client
  // area; with a painter it paints them too. Marks the layout current.
  void LayOutRows(QPainter* aDc);
  // Runs the layout pass when the tree changed since the last one.
  void EnsureLayout();
  void InvalidateLayout() { mLayoutDirty = true; }
  // Measures label texts; the window's font metrics unless set.
  void SetTextMetrics(const OptionTreeTextMetrics* aMetrics) { mMetrics = aMetrics; }
  const OptionTreeTextMetrics& GetTextMetrics() const;
  // Repaints the windows, when they exist.
  void Repaint();

  // The information-panel bar (tree client coordinates).
  void BeginBarDrag(const QPoint& aPoint);
  void DragBar(const QPoint& aPoint);
  void EndBarDrag();
  bool IsDraggingBar() const { return mDragging; }

  OptionTreeListener* GetCommandTarget() const { return mCommands; }

 private:
  void SelectFocusedAlone(COptionTreeItem* aOld);
  friend class OptionTreeWindow;
  void WindowDestroyed();
  void ApplyOption(uint32_t aBit, bool aOn);
  void DeleteSubtree(COptionTreeItem* aItem, bool aDestroy, bool aRepaint);

  uint32_t mOptions = 0;
  COptionTreeInfo* mInfo = nullptr;
  COptionTreeItem mRoot;
  COptionTreeItem* mVisibleList = nullptr;
  COptionTreeItem* mVisibleLast = nullptr;
  COptionTreeItem* mFocused = nullptr;
  QPoint mOrigin{150, 0};
  COptionTreeList* mList = nullptr;
  int mLastCtrlId = 0;
  OptionTreeListener* mNotify = nullptr;
  OptionTreeListener* mCommands = nullptr;
  bool mDragging = false;
  int mInfoHeight = 100;
  QPoint mLastMouse;
  OptionTreeWindow* mWindow = nullptr;
  int mId = 0;
  QSize mClientSize;
  QRect mListRect;
  QRect mInfoRect;
  QRect mListClient;
  bool mLayoutDirty = true;
  const OptionTreeTextMetrics* mMetrics = nullptr;
  std::unique_ptr<OptionTreeTextMetrics> mFontMetrics;
};

// The scrolling list of rows. Its viewport is the client area.
class QV_INTERNAL COptionTreeList : public QAbstractScrollArea {
 public:
  explicit COptionTreeList(COptionTree* aTree, QWidget* aParent);
  ~COptionTreeList() override;

  COptionTree* GetTree() const { return m_otOption; }
  void RecalcScrollBar();
  void EnsureFocusVisible();
  // Numbered messages (OTM_VALUECHANGED) from the editing windows.
  intptr_t SendMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam);
  bool IsDraggingDivider() const { return mDragging; }
  // Shows the context menu and answers the chosen command (0 for none); tests put a script here.
  void SetMenuRunner(std::function<int(QMenu&, const QPoint&)> aRunner) { mMenuRunner = std::move(aRunner); }
  // Mirrors the tree's scroll offset on the scroll bar.
  void SyncScrollBar();

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  void contextMenuEvent(QContextMenuEvent* aEvent) override;
  void scrollContentsBy(int aDx, int aDy) override;
  bool focusNextPrevChild(bool) override { return false; }
  void focusInEvent(QFocusEvent* aEvent) override;

 private:
  void LeftButtonDown(const QPoint& aPoint);
  bool ToggleExpand(COptionTreeItem* aItem);
  void SelectRow(COptionTreeItem* aItem);
  void FitDivider();
  void Open();
  void UpdateCursor(const QPoint& aPoint);

  COptionTree* m_otOption;
  bool mDragging = false;
  int mDragPosition = -1;
  int mWheelDelta = 0;
  bool mSyncing = false;
  std::function<int(QMenu&, const QPoint&)> mMenuRunner;
};

// The panel below the list: the focused row's label as a title and its information text.
class QV_INTERNAL COptionTreeInfo : public QWidget {
 public:
  COptionTreeInfo(COptionTree* aTree, QWidget* aParent);
  // The texts the panel shows now.
  std::string GetTitle() const;
  std::string GetBody() const;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  COptionTree* mTree;
};
