// The base of every row of the property tree: texts, flags, colours and links of a row, its painting
// (label column, value column, grid lines, expand box, selection), and the operations through which
// each item type manages its own editing window.
#pragma once

#include <qvp/visibility.h>

#include <QColor>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QPainter;
class COptionTree;

// Widths and heights of label texts; the tree's windows measure with the font in use, logic tests
// with a fixed pitch.
class OptionTreeTextMetrics {
 public:
  virtual ~OptionTreeTextMetrics() = default;
  virtual int TextWidth(std::string_view aText, bool aBold) const = 0;
  virtual int TextHeight(bool aBold) const = 0;
};

class QV_INTERNAL COptionTreeItem {
 public:
  COptionTreeItem();
  virtual ~COptionTreeItem();
  COptionTreeItem(const COptionTreeItem&) = delete;
  COptionTreeItem& operator=(const COptionTreeItem&) = delete;

  // What a derived type does with its editing window; all empty here.
  virtual void DrawValue(QPainter* aDc, const QRect& aValueRect);
  virtual void ShowEditor() {}
  virtual void RepositionEditor() {}
  virtual void RefreshEditor() {}
  virtual void CommitEditor() {}
  virtual void DestroyEditor() {}
  virtual void HandleDeselected() {}
  virtual void HandleSelected() {}
  virtual void ExpandStateChanged(bool) {}

  // Lays the row out and, with a painter, paints it; then its children when expanded. aClient is the
  // list's client rectangle, aX the indent, aY the row's top in content coordinates. Answers the
  // height laid out. Without owner nothing happens and the answer is 0.
  int DrawItem(QPainter* aDc, const QRect& aClient, int aX, int aY);
  int GetTotalHeight() const;
  void Select(bool aSelect);
  void Expand(bool aExpand);
  void Activate();
  void Commit();
  bool IsRootLevel() const;
  // aPoint in content coordinates.
  bool HitExpandBox(const QPoint& aPoint) const;
  bool IsBlankLabel() const;

  const std::string& GetLabelText() const { return mLabel; }
  void SetLabelText(std::string aText) { mLabel = std::move(aText); }
  const std::string& GetInfoText() const { return mInfoText; }
  void SetInfoText(std::string aText) { mInfoText = std::move(aText); }
  uint32_t GetCtrlId() const { return mCtrlId; }
  // The first id sticks.
  void SetCtrlId(uint32_t aId) {
    if (mCtrlId == 0) mCtrlId = aId;
  }
  COptionTreeItem* GetParent() const { return mParent; }
  void SetParent(COptionTreeItem* aParent) { mParent = aParent; }
  COptionTreeItem* GetSibling() const { return mSibling; }
  void SetSibling(COptionTreeItem* aItem) { mSibling = aItem; }
  COptionTreeItem* GetChild() const { return mChild; }
  void SetChild(COptionTreeItem* aItem) { mChild = aItem; }
  COptionTreeItem* GetNextVisible() const { return mNextVisible; }
  void SetNextVisible(COptionTreeItem* aItem) { mNextVisible = aItem; }
  COptionTree* GetOptionsOwner() const { return mOwner; }
  void SetOptionsOwner(COptionTree* aOwner) { mOwner = aOwner; }
  QPoint GetLocation() const { return mLocation; }
  // Content coordinates; empty without children.
  QRect GetExpandBox() const { return mExpandBox; }
  // Client coordinates of the list.
  QRect GetAttribRect() const { return mAttribRect; }
  QRect GetLabelRect() const { return mLabelRect; }
  void SetLabelRect(const QRect& aRect) { mLabelRect = aRect; }
  int GetItemHeight() const { return mItemHeight; }
  void SetItemHeight(int aHeight) { mItemHeight = aHeight; }
  bool IsSelected() const { return mSelected; }
  bool IsExpanded() const { return mExpanded; }
  bool IsActivated() const { return mActivated; }
  bool IsCommitted() const { return mCommitted; }
  bool GetReadOnly() const { return mReadOnly; }
  void ReadOnly(bool aReadOnly = true) { mReadOnly = aReadOnly; }
  bool GetHighlighted() const { return mHighlighted; }
  void SetHighlighted(bool aHighlighted) { mHighlighted = aHighlighted; }
  bool GetAdvanced() const { return mAdvanced; }
  void SetAdvanced(bool aAdvanced) { mAdvanced = aAdvanced; }
  bool GetDrawLabelAtTop() const { return mLabelAtTop; }
  void SetDrawLabelAtTop(bool aTop) { mLabelAtTop = aTop; }
  QColor GetBackgroundColor() const { return mBackground; }
  void SetBackgroundColor(const QColor& aColor) { mBackground = aColor; }
  QColor GetTextColor() const { return mTextColor; }
  void SetTextColor(const QColor& aColor) { mTextColor = aColor; }
  QColor GetRootBackgroundColor() const { return mRootBackground; }
  void SetRootBackgroundColor(const QColor& aColor) { mRootBackground = aColor; }
  QColor GetLabelTextColor() const { return mLabelTextColor; }
  void SetLabelTextColor(const QColor& aColor) { mLabelTextColor = aColor; }
  QColor GetLabelBackgroundColor() const { return mLabelBackground; }
  void SetLabelBackgroundColor(const QColor& aColor) { mLabelBackground = aColor; }

 private:
  void PaintRow(QPainter& aDc, const QRect& aClient, const QRect& aLabel, const QRect& aText,
                const std::string& aShown, unsigned aFormat);

  std::string mLabel;
  std::string mInfoText;
  uint32_t mCtrlId = 0;
  COptionTreeItem* mParent = nullptr;
  COptionTreeItem* mSibling = nullptr;
  COptionTreeItem* mChild = nullptr;
  COptionTreeItem* mNextVisible = nullptr;
  QRect mExpandBox;
  COptionTree* mOwner = nullptr;
  QPoint mLocation;
  QRect mAttribRect;
  bool mCommitted = false;
  int mItemHeight = 21;
  QRect mLabelRect;
  bool mSelected = false;
  bool mExpanded = false;
  bool mActivated = false;
  bool mReadOnly = false;
  bool mHighlighted = false;
  bool mAdvanced = false;
  bool mLabelAtTop = false;
  QColor mBackground;
  QColor mTextColor;
  QColor mRootBackground;
  QColor mLabelTextColor;
  QColor mLabelBackground;
};

// Lines and the expand box in the button-shadow colour.
QV_INTERNAL void DrawHorizontalLine(QPainter& aDc, int aX, int aY, int aWidth);
QV_INTERNAL void DrawVerticalLine(QPainter& aDc, int aX, int aY, int aHeight);
QV_INTERNAL void DrawExpandBox(QPainter& aDc, int aLeft, int aTop, bool aExpanded, bool aFilled);
// The text itself when its width plus aMargin fits aAvailableWidth; otherwise the longest start of
// it (at least one character) followed by "..." that fits, measured by aWidth at any length.
QV_INTERNAL std::string FitLabelText(const std::function<int(std::string_view)>& aWidth,
                                     const std::string& aText, int aAvailableWidth, int aMargin);
