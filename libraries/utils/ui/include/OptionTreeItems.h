// The item types of the property tree: edit, combo box, check box, radio group, static text,
// spinner, date and IPv4 address rows. Each owns its editing window, a child of the list's client
// area made by the type's create operation (which needs the item inserted in a tree first) and
// deleted by DestroyEditor; the row draws the value while the window is hidden.
#pragma once

#include <qvp/visibility.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

#include "OptionTreeItem.h"
#include "OptionTreeWindows.h"

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;

inline constexpr uint32_t EDITOPT_NUMERIC = 0x200;
inline constexpr uint32_t EDITOPT_PASSWORD = 0x400;
inline constexpr uint32_t EDITOPT_MULTILINE = 0x40000;

// Added styles of the edit item's window.
inline constexpr uint32_t ES_AUTOVSCROLL = 0x40;
inline constexpr uint32_t ES_WANTRETURN = 0x1000;
// Added style of the combo box item: the list keeps its texts sorted.
inline constexpr uint32_t CBS_SORT = 0x100;

// Watches events of the editing windows for the item.
class OptionTreeEventHook : public QObject {
 public:
  explicit OptionTreeEventHook(std::function<bool(QObject*, QEvent*)> aHook) : mHook(std::move(aHook)) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override { return mHook(aObject, aEvent); }

 private:
  std::function<bool(QObject*, QEvent*)> mHook;
};

// What the item types with a window share: the window, the focus flag, the value drawing steps.
class QV_INTERNAL COptionTreeWindowItem : public COptionTreeItem {
 public:
  ~COptionTreeWindowItem() override;
  QWidget* GetEditorWindow() const { return mWindow; }
  bool HasFocusFlag() const { return m_bFocus; }
  void DestroyEditor() override;
  void CommitEditor() override { Hide(); }

 protected:
  // The list's client area the windows live on; null without a tree or its window.
  QWidget* ListWindow() const;
  // False without a tree (or its window) or when the window exists.
  bool CanCreate() const;
  void Adopt(QWidget* aWindow);
  void Move();
  void Show();
  void Hide();
  void Focus();
  // The focus went to aNew (may be null): whether it stays inside the tree's window.
  bool InsideTree(QWidget* aNew) const;
  // Steps before a value is drawn; false when nothing is to be drawn.
  bool BeginValue(QPainter* aDc, const QRect& aValueRect);
  QColor ValueColor() const;
  void DrawValueText(QPainter* aDc, const QRect& aValueRect, const std::string& aText, unsigned aFormat);
  // The window's focus handling; answers whether the event is consumed.
  virtual bool OnWindowEvent(QObject* aObject, QEvent* aEvent);
  void CommitFromFocus();

  QPointer<QWidget> mWindow;
  bool m_bFocus = false;
  // Set while the window goes: what it sends then is no user's doing.
  bool mClosing = false;
  OptionTreeEventHook mHook{
      [this](QObject* aObject, QEvent* aEvent) { return !mClosing && OnWindowEvent(aObject, aEvent); }};
};

class QV_INTERNAL COptionTreeItemStatic : public COptionTreeItem {
 public:
  bool CreateStaticItem(uint32_t aOptions);
  void SetStaticText(std::string aText) { m_strStaticText = std::move(aText); }
  std::string GetStaticText() const { return m_strStaticText; }
  bool GetOption(uint32_t aMask) const { return (m_dwOptions & aMask) != 0; }
  void SetOption(uint32_t aMask, bool aSet);
  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;

 private:
  std::string m_strStaticText;
  uint32_t m_dwOptions = 0;
};

class QV_INTERNAL COptionTreeItemEdit : public COptionTreeWindowItem {
 public:
  bool CreateEditItem(uint32_t aOptions, uint32_t aAddStyle);
  bool GetOption(uint32_t aMask) const { return (m_dwOptions & aMask) != 0; }
  void SetOption(uint32_t aMask, bool aSet);
  std::string GetWindowText() const;
  void SetWindowText(const std::string& aText);
  bool GetEditFloat(float& aValue) const;
  bool GetEditDouble(double& aValue) const;
  bool GetEditLong(long& aValue) const;
  bool GetEditInt(int& aValue) const;
  bool GetEditDword(uint32_t& aValue) const;
  void SetEditDouble(double aValue);
  void SetEditFloat(float aValue);
  void SetEditInt(int aValue);
  void SetEditLong(long aValue);
  void SetEditDword(uint32_t aValue);
  static bool IsStringNumeric(const std::string& aText);
  // The single-line or multi-line window.
  QLineEdit* GetLineEdit() const;
  QPlainTextEdit* GetTextEdit() const;

  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;
  void ShowEditor() override;
  void RepositionEditor() override;
  void RefreshEditor() override { Move(); }
  void HandleDeselected() override { Hide(); }

 protected:
  bool OnWindowEvent(QObject* aObject, QEvent* aEvent) override;

 private:
  void MakeWindow(const std::string& aText);
  void ApplyOptions();
  bool Numeric() const;

  uint32_t m_dwOptions = 0;
  uint32_t mAddStyle = 0;
};

class QV_INTERNAL COptionTreeItemComboBox : public COptionTreeWindowItem {
 public:
  bool CreateComboItem(uint32_t aAddStyle);
  void SetDropDownHeight(long aHeight) { m_lDropDownHeight = aHeight; }
  long GetDropDownHeight() const { return m_lDropDownHeight; }
  QComboBox* GetComboBox() const;
  int AddString(const std::string& aText);
  void SetItemData(int aIndex, intptr_t aData);
  intptr_t GetItemData(int aIndex) const;
  void SetCurSel(int aIndex);
  int GetCurSel() const;
  int GetCount() const;
  // Where the open window goes: the value area made the drop-down height taller.
  QRect GetOpenRect() const;

  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;
  void ShowEditor() override;
  void RepositionEditor() override;
  void RefreshEditor() override { Move(); }
  void HandleDeselected() override;

 private:
  long m_lDropDownHeight = 100;
  bool mSorted = false;
};

class QV_INTERNAL COptionTreeItemCheckBox : public COptionTreeWindowItem {
 public:
  bool CreateCheckBoxItem(bool aChecked, uint32_t aCheckOptions);
  COptionTreeCheckButton* GetButton() const;
  bool GetCheck() const;
  void SetCheck(bool aCheck);
  void SetCheckText(std::string aChecked, std::string aUnchecked);

  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;
  void ShowEditor() override;
  void RepositionEditor() override;
  void RefreshEditor() override { Move(); }
  void HandleDeselected() override;
  void HandleSelected() override { Commit(); }
};

class QV_INTERNAL COptionTreeItemRadio : public COptionTreeWindowItem {
 public:
  bool CreateRadioItem();
  COptionTreeRadioButton* GetButton() const;
  void InsertNewRadio(std::string aText, bool aChecked);
  int GetCheckedRadio() const;
  void UpdateItemHeight();

  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;
  void ShowEditor() override;
  void RepositionEditor() override;
  void RefreshEditor() override { Move(); }
  void HandleDeselected() override;
  void HandleSelected() override { Commit(); }

 protected:
  bool OnWindowEvent(QObject* aObject, QEvent* aEvent) override;

 private:
  // The choices until the window exists.
  COptionTreeRadioButton* Button() const;
};

class QV_INTERNAL COptionTreeItemSpinner : public COptionTreeWindowItem {
 public:
  bool CreateSpinnerItem(uint32_t aOptions, double aValue, double aRangeBottom, double aRangeTop);
  bool CreateSpinnerItem(uint32_t aOptions, int64_t aValue, int64_t aRangeBottom, int64_t aRangeTop);
  COptionTreeSpinnerButton* GetSpinner() const;

  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;
  void ShowEditor() override;
  void RepositionEditor() override;
  void RefreshEditor() override { Move(); }
  void HandleDeselected() override;

 protected:
  bool OnWindowEvent(QObject* aObject, QEvent* aEvent) override;

 private:
  COptionTreeSpinnerButton* MakeSpinner(uint32_t aOptions);
};

// The platform's date format letters (d, dd, ddd, dddd, M to MMMM, y, yy, yyyy, h, hh, H, HH, m, mm,
// s, ss, t, tt, quoted text) in the date-time edit's own syntax.
QV_INTERNAL std::string TranslateDateFormat(const std::string& aFormat);

class QV_INTERNAL COptionTreeItemDate : public COptionTreeWindowItem {
 public:
  bool CreateDateItem(const std::string& aFormat, uint32_t aAddStyle);
  QDateTimeEdit* GetDateTimeEdit() const;
  bool GetTime(QDateTime& aTime) const;
  void SetTime(const QDateTime& aTime);
  void SetRange(const QDateTime& aMinimum, const QDateTime& aMaximum);
  std::string GetWindowText() const;

  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;
  void ShowEditor() override;
  void RepositionEditor() override;
  void RefreshEditor() override { Move(); }
  void HandleDeselected() override { Hide(); }

 protected:
  bool OnWindowEvent(QObject* aObject, QEvent* aEvent) override;
};

class QV_INTERNAL COptionTreeItemIPAddress : public COptionTreeWindowItem {
 public:
  bool CreateIPAddressItem(uint32_t aAddStyle);
  COptionTreeIPAddressCtrl* GetControl() const;
  int GetAddress(uint8_t& a0, uint8_t& a1, uint8_t& a2, uint8_t& a3) const;
  void SetAddress(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3);
  void ClearAddress();
  bool IsBlank() const;
  // The four fields, in the control's child order (m_editField4 is shown leftmost).
  COptionTreeIPAddressEdit* m_editField1 = nullptr;
  COptionTreeIPAddressEdit* m_editField2 = nullptr;
  COptionTreeIPAddressEdit* m_editField3 = nullptr;
  COptionTreeIPAddressEdit* m_editField4 = nullptr;

  void DrawValue(QPainter* aDc, const QRect& aValueRect) override;
  void ShowEditor() override;
  void RepositionEditor() override;
  void RefreshEditor() override;
  void HandleDeselected() override { Hide(); }
  void DestroyEditor() override;

 protected:
  bool OnWindowEvent(QObject* aObject, QEvent* aEvent) override;

 private:
  intptr_t OnFieldMessage(uint32_t aMessage, QWidget* aWindow);
  bool IsField(const QWidget* aWindow) const;
  void Place();
};
