// The property tree's item types and their editing windows.
#include "OptionTreeItems.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <qvp/ui/drawing.h>

#include <cstdio>
#include <cstdlib>

#include "OptionTree.h"

using namespace qvp::ui;

// ---- shared

COptionTreeWindowItem::~COptionTreeWindowItem() {
  // Raised before the delete because a focused widget can still send events, such as a focus loss,
  // while it goes away. It stays raised, as the item itself is ending. Without a window the delete
  // does nothing.
  mClosing = true;
  delete mWindow.data();
}

// Unlike the destructor this lowers mClosing again, since the item lives on. m_bFocus is cleared
// as well, because BeginValue refuses to paint the value while it is set.
void COptionTreeWindowItem::DestroyEditor() {
  mClosing = true;
  delete mWindow.data();
  mClosing = false;
  m_bFocus = false;
}

// Editors are children of the list's viewport, so the value rectangle can be used directly as
// their geometry.
QWidget* COptionTreeWindowItem::ListWindow() const {
  COptionTree* lTree = GetOptionsOwner();
  if (lTree == nullptr || lTree->GetList() == nullptr) return nullptr;
  return lTree->GetList()->viewport();
}

// The item must already belong to a tree that has a list, and a second create call fails while the
// first window exists.
bool COptionTreeWindowItem::CanCreate() const { return ListWindow() != nullptr && mWindow == nullptr; }

// Last common step of creating an editor. It uses the owner without a check, so callers must have
// passed CanCreate or already have had a window. The window stays hidden until ShowEditor.
void COptionTreeWindowItem::Adopt(QWidget* aWindow) {
  mWindow = aWindow;
  aWindow->setObjectName(QString::number(GetCtrlId()));
  aWindow->setFont(COptionTree::GetNormalFont());
  aWindow->installEventFilter(&mHook);
  // Brings the value rectangle up to date before Move reads it.
  GetOptionsOwner()->EnsureLayout();
  Move();
  aWindow->hide();
}

void COptionTreeWindowItem::Move() {
  if (mWindow != nullptr) mWindow->setGeometry(GetAttribRect());
}

void COptionTreeWindowItem::Show() {
  if (mWindow != nullptr) mWindow->show();
}

void COptionTreeWindowItem::Hide() {
  if (mWindow != nullptr) mWindow->hide();
}

void COptionTreeWindowItem::Focus() {
  if (mWindow != nullptr) mWindow->setFocus(Qt::OtherFocusReason);
}

// False for null, which is what the application reports when none of its widgets has the focus,
// and for widgets in a separate window, such as a pop-up.
bool COptionTreeWindowItem::InsideTree(QWidget* aNew) const {
  COptionTree* lTree = GetOptionsOwner();
  return aNew != nullptr && lTree != nullptr && lTree->GetWindow() != nullptr &&
         lTree->GetWindow()->isAncestorOf(aNew);
}

void COptionTreeWindowItem::CommitFromFocus() {
  // Cleared before Commit, whose refresh of the items would otherwise still find the editor
  // focused and skip painting the value.
  m_bFocus = false;
  Commit();
}

// Returning false lets the widget handle the event as well. A focus loss to a pop-up, such as a
// context menu or an opened list, is ignored, because the user is still editing; every other loss
// commits, wherever the focus goes.
bool COptionTreeWindowItem::OnWindowEvent(QObject* aObject, QEvent* aEvent) {
  if (aObject != mWindow) return false;
  if (aEvent->type() == QEvent::FocusIn) {
    m_bFocus = true;
  } else if (aEvent->type() == QEvent::FocusOut && GetOptionsOwner() != nullptr &&
             static_cast<QFocusEvent*>(aEvent)->reason() != Qt::PopupFocusReason) {
    CommitFromFocus();
  }
  return false;
}

// Common start of the DrawValue methods. It returns false while the editor has the focus, because
// the live widget then covers the row. True guarantees an owner, a window and a painter, which
// callers rely on without checking again. Moving the window here keeps it aligned with its row
// even when only a repaint happens.
bool COptionTreeWindowItem::BeginValue(QPainter* aDc, const QRect&) {
  if (m_bFocus || GetOptionsOwner() == nullptr || mWindow == nullptr || aDc == nullptr) return false;
  Move();
  aDc->setFont(COptionTree::GetNormalFont());
  aDc->setPen(ValueColor());
  aDc->setBackgroundMode(Qt::TransparentMode);
  return true;
}

QColor COptionTreeWindowItem::ValueColor() const {
  // Uses the owner unchecked: call it only after BeginValue has found one.
  if (GetReadOnly() || !GetOptionsOwner()->IsWindowEnabled()) return GetSysColor(COLOR_GRAYTEXT);
  return GetTextColor();
}

void COptionTreeWindowItem::DrawValueText(QPainter* aDc, const QRect& aValueRect, const std::string& aText,
                                          unsigned aFormat) {
  // A local copy, because DrawText takes a rectangle it may change.
  QRect lRect = aValueRect;
  DrawText(*aDc, aText, lRect, aFormat);
}

// ---- static

bool COptionTreeItemStatic::CreateStaticItem(uint32_t aOptions) {
  // A static item has no window, so it needs only an owner and can be set up repeatedly.
  if (GetOptionsOwner() == nullptr) return false;
  m_dwOptions = aOptions;
  return true;
}

void COptionTreeItemStatic::SetOption(uint32_t aMask, bool aSet) {
  // Touches only the bits in aMask: clearing mask 2 from options 6 leaves 4.
  m_dwOptions = aSet ? m_dwOptions | aMask : m_dwOptions & ~aMask;
}

void COptionTreeItemStatic::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  COptionTree* lTree = GetOptionsOwner();
  // Checks for itself what BeginValue checks for the other items, since there is no window to
  // test.
  if (lTree == nullptr || aDc == nullptr) return;
  aDc->setFont(COptionTree::GetNormalFont());
  aDc->setPen(GetReadOnly() || !lTree->IsWindowEnabled() ? GetSysColor(COLOR_GRAYTEXT) : GetTextColor());
  QRect lRect = aValueRect;
  DrawText(*aDc, m_strStaticText, lRect, DT_SINGLELINE | DT_VCENTER);
}

// ---- edit

bool COptionTreeItemEdit::IsStringNumeric(const std::string& aText) {
  // Text counts as numeric when it has at least one digit and none of these characters. "1.5"
  // passes because the dot is not listed; "1e3" and "-5" do not.
  static const char kExcluded[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ`~[]{}-_=+\\|'/?>,<";
  return aText.find_first_of("1234567890") != std::string::npos &&
         aText.find_first_of(kExcluded) == std::string::npos;
}

// The cast also tells the two window kinds apart: at most one of GetLineEdit and GetTextEdit
// returns non-null, and both return null without a window.
QLineEdit* COptionTreeItemEdit::GetLineEdit() const { return qobject_cast<QLineEdit*>(mWindow.data()); }

QPlainTextEdit* COptionTreeItemEdit::GetTextEdit() const {
  return qobject_cast<QPlainTextEdit*>(mWindow.data());
}

std::string COptionTreeItemEdit::GetWindowText() const {
  if (QLineEdit* lLine = GetLineEdit()) return lLine->text().toStdString();
  if (QPlainTextEdit* lText = GetTextEdit()) return lText->toPlainText().toStdString();
  return {};
}

// Signals are not blocked here, so a changed text sends the value-changed notice just as typing
// does.
void COptionTreeItemEdit::SetWindowText(const std::string& aText) {
  if (QLineEdit* lLine = GetLineEdit()) lLine->setText(QString::fromStdString(aText));
  if (QPlainTextEdit* lText = GetTextEdit()) lText->setPlainText(QString::fromStdString(aText));
}

// The text is set before the signal is connected, so the initial text sends no notice. Passing the
// window as context ends the connection when the window is deleted.
void COptionTreeItemEdit::MakeWindow(const std::string& aText) {
  QWidget* lWindow = nullptr;
  auto lChanged = [this] { SendValueChanged(GetOptionsOwner(), GetCtrlId()); };
  if ((m_dwOptions & EDITOPT_MULTILINE) != 0) {
    // A multi-line window cannot hide its characters: the row still shows asterisks.
    auto* lText = new QPlainTextEdit(ListWindow());
    lText->setPlainText(QString::fromStdString(aText));
    lText->setLineWrapMode(QPlainTextEdit::NoWrap);
    QObject::connect(lText, &QPlainTextEdit::textChanged, lText, lChanged);
    lWindow = lText;
  } else {
    auto* lLine = new QLineEdit(ListWindow());
    lLine->setText(QString::fromStdString(aText));
    // Puts the caret at the start, so that a long text shows its beginning.
    lLine->setCursorPosition(0);
    QObject::connect(lLine, &QLineEdit::textChanged, lLine, lChanged);
    lWindow = lLine;
  }
  // Must come before ApplyOptions, which finds the line edit through mWindow.
  Adopt(lWindow);
  ApplyOptions();
}

bool COptionTreeItemEdit::CreateEditItem(uint32_t aOptions, uint32_t aAddStyle) {
  if (!CanCreate()) return false;
  // Stored before MakeWindow, which reads the options to choose between a single-line and a
  // multi-line window.
  m_dwOptions = aOptions;
  mAddStyle = aAddStyle;
  if ((aOptions & EDITOPT_MULTILINE) != 0) SetItemHeight(75);
  MakeWindow({});
  return true;
}

void COptionTreeItemEdit::SetOption(uint32_t aMask, bool aSet) {
  const bool lWasMulti = (m_dwOptions & EDITOPT_MULTILINE) != 0;
  m_dwOptions = aSet ? m_dwOptions | aMask : m_dwOptions & ~aMask;
  const bool lMulti = (m_dwOptions & EDITOPT_MULTILINE) != 0;
  SetDrawLabelAtTop(lMulti);
  // Runs on every option change, so a height set elsewhere is replaced by 75 or 21 even if the
  // multi-line bit stays the same.
  SetItemHeight(lMulti ? 75 : 21);
  if (mWindow != nullptr && lWasMulti != lMulti) {
    // The window kind follows the option: a new one with the same text.
    const std::string lText = GetWindowText();
    // Guards the delete as in DestroyEditor. The text has to be read before this point, as it
    // lives only in the window.
    mClosing = true;
    delete mWindow.data();
    mClosing = false;
    MakeWindow(lText);
  }
  // MakeWindow has already done this for a new window; this call serves the case where the old one
  // is kept.
  ApplyOptions();
  if (GetOptionsOwner() != nullptr) GetOptionsOwner()->UpdatedItems();
}

// Affects the single-line window only; with a multi-line window, or none, it does nothing.
void COptionTreeItemEdit::ApplyOptions() {
  if (QLineEdit* lLine = GetLineEdit()) {
    lLine->setEchoMode((m_dwOptions & EDITOPT_PASSWORD) != 0 ? QLineEdit::Password : QLineEdit::Normal);
    if ((m_dwOptions & EDITOPT_NUMERIC) != 0) {
      // The pattern also accepts an empty text. It restricts what the user types, while text set
      // by code is not filtered. The line edit owns the validator.
      lLine->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), lLine));
    } else {
      lLine->setValidator(nullptr);
    }
  }
}

// Gate for the GetEdit methods: without the numeric option even the text "12" is refused, and they
// then return false with the value set to 0.
bool COptionTreeItemEdit::Numeric() const {
  return mWindow != nullptr && (m_dwOptions & EDITOPT_NUMERIC) != 0 && IsStringNumeric(GetWindowText());
}

bool COptionTreeItemEdit::GetEditFloat(float& aValue) const {
  aValue = 0;
  if (!Numeric()) return false;
  aValue = static_cast<float>(std::atof(GetWindowText().c_str()));
  return true;
}

bool COptionTreeItemEdit::GetEditDouble(double& aValue) const {
  aValue = 0;
  if (!Numeric()) return false;
  aValue = std::atof(GetWindowText().c_str());
  return true;
}

bool COptionTreeItemEdit::GetEditLong(long& aValue) const {
  aValue = 0;
  if (!Numeric()) return false;
  aValue = std::atol(GetWindowText().c_str());
  return true;
}

bool COptionTreeItemEdit::GetEditInt(int& aValue) const {
  aValue = 0;
  if (!Numeric()) return false;
  aValue = std::atoi(GetWindowText().c_str());
  return true;
}

bool COptionTreeItemEdit::GetEditDword(uint32_t& aValue) const {
  aValue = 0;
  if (!Numeric()) return false;
  aValue = static_cast<uint32_t>(std::atoi(GetWindowText().c_str()));
  return true;
}

namespace {

// The format must match the argument's type, as nothing converts it. The buffer is ample: the
// largest double printed with "%.0f" has 309 digits.
std::string Format(const char* aFormat, auto aValue) {
  char lText[512];
  std::snprintf(lText, sizeof lText, aFormat, aValue);
  return lText;
}

}  // namespace

// No decimals are kept: 2.7 is shown as "3", and reading it back gives 3.
void COptionTreeItemEdit::SetEditDouble(double aValue) { SetWindowText(Format("%.0f", aValue)); }
void COptionTreeItemEdit::SetEditFloat(float aValue) {
  SetWindowText(Format("%.0f", static_cast<double>(aValue)));
}
void COptionTreeItemEdit::SetEditInt(int aValue) { SetWindowText(Format("%d", aValue)); }
void COptionTreeItemEdit::SetEditLong(long aValue) { SetWindowText(Format("%ld", aValue)); }
void COptionTreeItemEdit::SetEditDword(uint32_t aValue) { SetWindowText(Format("%u", aValue)); }

void COptionTreeItemEdit::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  if (!BeginValue(aDc, aValueRect)) return;
  std::string lText = GetWindowText();
  // Counts UTF-16 units instead of UTF-8 bytes, so an accented letter that takes two bytes shows
  // one asterisk.
  if ((m_dwOptions & EDITOPT_PASSWORD) != 0) lText.assign(QString::fromStdString(lText).size(), '*');
  DrawValueText(aDc, aValueRect, lText,
                (m_dwOptions & EDITOPT_MULTILINE) != 0 ? 0u : DT_SINGLELINE | DT_VCENTER);
}

void COptionTreeItemEdit::ShowEditor() {
  if (mWindow == nullptr) return;
  Show();
  // An empty selection at 0 clears any old selection and puts the caret at the start.
  if (QLineEdit* lLine = GetLineEdit()) lLine->setSelection(0, 0);
  if (QPlainTextEdit* lText = GetTextEdit()) lText->moveCursor(QTextCursor::Start);
  // The layout may have changed since the last pass, so it is refreshed before Move reads the
  // row's rectangle. Focus comes last, once the window is visible and in place; the resulting
  // focus event sets m_bFocus.
  GetOptionsOwner()->EnsureLayout();
  Move();
  Focus();
}

// Lets the window follow its row, for instance after scrolling, and hides it unless it is being
// edited.
void COptionTreeItemEdit::RepositionEditor() {
  Move();
  if (!m_bFocus) Hide();
}

bool COptionTreeItemEdit::OnWindowEvent(QObject* aObject, QEvent* aEvent) {
  if (aObject == mWindow && aEvent->type() == QEvent::KeyPress) {
    const int lKey = static_cast<QKeyEvent*>(aEvent)->key();
    if (lKey == Qt::Key_Return || lKey == Qt::Key_Enter) {
      if ((mAddStyle & ES_WANTRETURN) == 0) {
        // Return and the keypad's Enter both end editing. When the focus leaves later, Commit is
        // called again but does nothing until the next Activate.
        Commit();
        return true;
      }
      // A window that wants Return keeps its editor open: a multi-line one breaks the line, a
      // single-line one has no use for the key.
      if (GetTextEdit() == nullptr) return true;
    }
  }
  return COptionTreeWindowItem::OnWindowEvent(aObject, aEvent);
}

// ---- combo box

QComboBox* COptionTreeItemComboBox::GetComboBox() const { return qobject_cast<QComboBox*>(mWindow.data()); }

bool COptionTreeItemComboBox::CreateComboItem(uint32_t aAddStyle) {
  if (!CanCreate()) return false;
  // Sorting is done by AddString, so the flag only has to be remembered here.
  mSorted = (aAddStyle & CBS_SORT) != 0;
  auto* lCombo = new QComboBox(ListWindow());
  // AddString and SetCurSel block this signal, so selections made through them send no notice.
  QObject::connect(lCombo, &QComboBox::currentIndexChanged, lCombo,
                   [this] { SendValueChanged(GetOptionsOwner(), GetCtrlId()); });
  Adopt(lCombo);
  return true;
}

// Returns the position of the new text, or -1 without a window. In a sorted list that position can
// shift with the next insertion, so use it at once, for example for SetItemData.
int COptionTreeItemComboBox::AddString(const std::string& aText) {
  QComboBox* lCombo = GetComboBox();
  if (lCombo == nullptr) return -1;
  const QSignalBlocker lQuiet(lCombo);
  const QString lText = QString::fromStdString(aText);
  int lAt = lCombo->count();
  if (mSorted) {
    // Before the first text that sorts after it, ignoring case.
    lAt = 0;
    // Equal texts go after the existing ones because of the <=. Adding "banana" to "apple",
    // "Cherry" stops at 1.
    while (lAt < lCombo->count() && QString::compare(lCombo->itemText(lAt), lText, Qt::CaseInsensitive) <= 0)
      ++lAt;
  }
  // Read before inserting, because Qt selects the first entry put into an empty combo box. With
  // entry 2 selected, an insertion at 1 makes it 3, while one at 3 leaves it at 2.
  const int lSelected = lCombo->currentIndex();
  lCombo->insertItem(lAt, lText);
  // A drop-down list starts without a selection, and an insertion keeps the one it has.
  lCombo->setCurrentIndex(lSelected < 0 ? -1 : (lSelected >= lAt ? lSelected + 1 : lSelected));
  return lAt;
}

void COptionTreeItemComboBox::SetItemData(int aIndex, intptr_t aData) {
  // Stored as a 64-bit integer, which also holds a pointer-sized value.
  if (QComboBox* lCombo = GetComboBox()) lCombo->setItemData(aIndex, QVariant::fromValue<qlonglong>(aData));
}

intptr_t COptionTreeItemComboBox::GetItemData(int aIndex) const {
  QComboBox* lCombo = GetComboBox();
  // An entry without data reads as 0, the same as a stored 0 or a missing window.
  return lCombo != nullptr ? static_cast<intptr_t>(lCombo->itemData(aIndex).toLongLong()) : 0;
}

void COptionTreeItemComboBox::SetCurSel(int aIndex) {
  if (QComboBox* lCombo = GetComboBox()) {
    const QSignalBlocker lQuiet(lCombo);
    // An index of -1 clears the selection.
    lCombo->setCurrentIndex(aIndex);
  }
}

int COptionTreeItemComboBox::GetCurSel() const {
  QComboBox* lCombo = GetComboBox();
  return lCombo != nullptr ? lCombo->currentIndex() : -1;
}

int COptionTreeItemComboBox::GetCount() const {
  QComboBox* lCombo = GetComboBox();
  return lCombo != nullptr ? lCombo->count() : 0;
}

QRect COptionTreeItemComboBox::GetOpenRect() const {
  QRect lRect = GetAttribRect();
  // The row's own rectangle extended downwards: a height of 20 with a drop-down height of 100
  // gives 120.
  lRect.setHeight(lRect.height() + static_cast<int>(m_lDropDownHeight));
  return lRect;
}

void COptionTreeItemComboBox::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  if (!BeginValue(aDc, aValueRect)) return;
  DrawValueText(aDc, aValueRect, GetComboBox()->currentText().toStdString(), DT_SINGLELINE | DT_VCENTER);
}

void COptionTreeItemComboBox::ShowEditor() {
  QComboBox* lCombo = GetComboBox();
  if (lCombo == nullptr) return;
  Show();
  GetOptionsOwner()->EnsureLayout();
  // The field covers the row; the drop-down height bounds the list that opens below it.
  Move();
  // Qt reports -1 for the row height of an empty list, and the lower bound of 1 keeps the division
  // below valid. With 100 pixels and rows of 17, five entries are shown.
  const int lRow = std::max(1, lCombo->view()->sizeHintForRow(0));
  lCombo->setMaxVisibleItems(std::max(1, static_cast<int>(m_lDropDownHeight) / lRow));
  Focus();
}

void COptionTreeItemComboBox::RepositionEditor() {
  Move();
  if (!m_bFocus) Hide();
}

void COptionTreeItemComboBox::HandleDeselected() {
  // Hiding a focused combo box makes it lose the focus, which can commit through OnWindowEvent.
  // The flag is cleared afterwards for the case where no such event arrives.
  Hide();
  m_bFocus = false;
}

// ---- check box

COptionTreeCheckButton* COptionTreeItemCheckBox::GetButton() const {
  // A plain static cast is enough because CreateCheckBoxItem is what puts the window there; a null
  // window stays null, so callers test for it first.
  return static_cast<COptionTreeCheckButton*>(mWindow.data());
}

bool COptionTreeItemCheckBox::CreateCheckBoxItem(bool aChecked, uint32_t aCheckOptions) {
  if (!CanCreate()) return false;
  auto* lButton = new COptionTreeCheckButton(ListWindow());
  lButton->mCtrlId = GetCtrlId();
  lButton->mOptions = aCheckOptions;
  lButton->SetCheck(aChecked);
  lButton->SetOwnerTree(GetOptionsOwner());
  Adopt(lButton);
  return true;
}

bool COptionTreeItemCheckBox::GetCheck() const { return mWindow != nullptr && GetButton()->GetCheck(); }

void COptionTreeItemCheckBox::SetCheck(bool aCheck) {
  if (mWindow != nullptr) GetButton()->SetCheck(aCheck);
}

void COptionTreeItemCheckBox::SetCheckText(std::string aChecked, std::string aUnchecked) {
  // The texts are kept in the button, so a call made before CreateCheckBoxItem is lost.
  if (mWindow != nullptr) GetButton()->SetCheckText(std::move(aChecked), std::move(aUnchecked));
}

void COptionTreeItemCheckBox::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  if (!BeginValue(aDc, aValueRect)) return;
  COptionTreeCheckButton* lButton = GetButton();
  QRect lText = aValueRect;
  // The box and the text are independent options. Without the box the text uses the full width;
  // with it, the text begins 5 pixels after the box.
  if (lButton->HasOption(CHECKOPT_SHOWCHECK)) {
    const QRect lBox(aValueRect.x(), aValueRect.y() + 3, 14, 14);
    DrawFrameControl(*aDc, lButton, lBox, DFC_BUTTON,
                     DFCS_BUTTONCHECK | DFCS_FLAT | (lButton->GetCheck() ? DFCS_CHECKED : 0));
    lText.setLeft(Right(lBox) + 5);
  }
  if (lButton->HasOption(CHECKOPT_SHOWTEXT)) {
    DrawValueText(aDc, lText, lButton->GetCheck() ? lButton->GetCheckedText() : lButton->GetUncheckedText(),
                  DT_SINGLELINE | DT_VCENTER);
  }
}

void COptionTreeItemCheckBox::ShowEditor() {
  if (mWindow == nullptr) return;
  Show();
  GetOptionsOwner()->EnsureLayout();
  Move();
  Focus();
}

void COptionTreeItemCheckBox::RepositionEditor() {
  Move();
  if (!m_bFocus) Hide();
}

void COptionTreeItemCheckBox::HandleDeselected() {
  // Commits directly instead of waiting for a focus loss. If one has already committed, this call
  // changes nothing.
  Commit();
  m_bFocus = false;
}

// ---- radio

COptionTreeRadioButton* COptionTreeItemRadio::GetButton() const {
  return static_cast<COptionTreeRadioButton*>(mWindow.data());
}

COptionTreeRadioButton* COptionTreeItemRadio::Button() const { return GetButton(); }

bool COptionTreeItemRadio::CreateRadioItem() {
  if (!CanCreate()) return false;
  auto* lButton = new COptionTreeRadioButton(ListWindow());
  // The row grows with its options, so the label stays level with the first one instead of being
  // centred.
  SetDrawLabelAtTop(true);
  lButton->SetOwnerTree(GetOptionsOwner());
  Adopt(lButton);
  return true;
}

void COptionTreeItemRadio::InsertNewRadio(std::string aText, bool aChecked) {
  COptionTreeRadioButton* lButton = Button();
  if (lButton == nullptr) return;
  // The others are cleared first, so that the new option ends up as the only checked one.
  if (aChecked) lButton->UncheckAll();
  lButton->InsertOption(std::move(aText), aChecked);
  UpdateItemHeight();
}

int COptionTreeItemRadio::GetCheckedRadio() const {
  return mWindow != nullptr ? GetButton()->GetCheckedIndex() : -1;
}

void COptionTreeItemRadio::UpdateItemHeight() {
  const int lCount = mWindow != nullptr ? GetButton()->GetOptionCount() : 0;
  // Each option takes 16 pixels, plus 2 at the top: three options give 50, none gives 2. The
  // layout is then invalidated because the rows below have to shift.
  SetItemHeight(16 * lCount + 2);
  if (GetOptionsOwner() != nullptr) GetOptionsOwner()->InvalidateLayout();
  if (mWindow != nullptr) mWindow->update();
}

void COptionTreeItemRadio::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  if (!BeginValue(aDc, aValueRect)) return;
  COptionTreeRadioButton* lButton = GetButton();
  for (int i = 0; i < lButton->GetOptionCount(); ++i) {
    const COptionTreeRadioButton::Option* lOption = lButton->GetOption(i);
    // Must match the spacing in UpdateItemHeight: the third option starts 34 pixels down and ends
    // at 48, inside a row of 50.
    const int lTop = aValueRect.y() + 2 + 16 * i;
    const QRect lRadio(aValueRect.x(), lTop, 14, 14);
    DrawFrameControl(*aDc, lButton, lRadio, DFC_BUTTON,
                     DFCS_BUTTONRADIO | DFCS_FLAT | (lOption->mChecked ? DFCS_CHECKED : 0));
    DrawValueText(aDc, FromLtrb(Right(lRadio) + 5, lTop, Right(aValueRect), lTop + 14), lOption->mText,
                  DT_SINGLELINE | DT_VCENTER);
  }
}

void COptionTreeItemRadio::ShowEditor() {
  if (mWindow == nullptr) return;
  Show();
  GetOptionsOwner()->EnsureLayout();
  Move();
  Focus();
}

void COptionTreeItemRadio::RepositionEditor() {
  Move();
  if (!m_bFocus) Hide();
  UpdateItemHeight();
}

void COptionTreeItemRadio::HandleDeselected() { Commit(); }

// Replaces the shared handling: the value is committed only when the focus moves to another widget
// of the tree. Switching to another window or application leaves the editor as it is.
bool COptionTreeItemRadio::OnWindowEvent(QObject* aObject, QEvent* aEvent) {
  if (aObject != mWindow) return false;
  if (aEvent->type() == QEvent::FocusIn) {
    m_bFocus = true;
  } else if (aEvent->type() == QEvent::FocusOut && GetOptionsOwner() != nullptr &&
             InsideTree(QApplication::focusWidget())) {
    CommitFromFocus();
  }
  return false;
}

// ---- spinner

COptionTreeSpinnerButton* COptionTreeItemSpinner::GetSpinner() const {
  return static_cast<COptionTreeSpinnerButton*>(mWindow.data());
}

COptionTreeSpinnerButton* COptionTreeItemSpinner::MakeSpinner(uint32_t aOptions) {
  auto* lSpinner = new COptionTreeSpinnerButton(ListWindow());
  lSpinner->mCtrlId = GetCtrlId();
  lSpinner->GetEdit()->mCtrlId = GetCtrlId();
  lSpinner->SetOptions(aOptions);
  // The hook watches only the spinner, not the edit field inside it, so the field reports its own
  // focus loss this way. The lambda holds the item, whose destructor deletes the spinner.
  lSpinner->mOnEditLeft = [this] { CommitFromFocus(); };
  return lSpinner;
}

bool COptionTreeItemSpinner::CreateSpinnerItem(uint32_t aOptions, double aValue, double aRangeBottom,
                                               double aRangeTop) {
  if (!CanCreate()) return false;
  COptionTreeSpinnerButton* lSpinner = MakeSpinner(aOptions);
  lSpinner->SetRange(aRangeBottom, aRangeTop);
  // The format applies to the text in the edit field, which is also what DrawValue paints.
  lSpinner->SetValue(aValue, "%f");
  lSpinner->SetOwnerTree(GetOptionsOwner());
  Adopt(lSpinner);
  return true;
}

bool COptionTreeItemSpinner::CreateSpinnerItem(uint32_t aOptions, int64_t aValue, int64_t aRangeBottom,
                                               int64_t aRangeTop) {
  if (!CanCreate()) return false;
  COptionTreeSpinnerButton* lSpinner = MakeSpinner(aOptions);
  lSpinner->SetRange(aRangeBottom, aRangeTop);
  // The value and range are handed on as 64-bit integers, since a double cannot hold every whole
  // number above 2^53.
  lSpinner->SetValue(aValue);
  lSpinner->SetOwnerTree(GetOptionsOwner());
  Adopt(lSpinner);
  return true;
}

void COptionTreeItemSpinner::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  if (!BeginValue(aDc, aValueRect)) return;
  // Paints the text of the edit field as it stands, not a newly formatted number.
  DrawValueText(aDc, aValueRect, GetSpinner()->GetEditText(), DT_SINGLELINE | DT_VCENTER);
}

void COptionTreeItemSpinner::ShowEditor() {
  if (mWindow == nullptr) return;
  Show();
  GetOptionsOwner()->EnsureLayout();
  Move();
  Focus();
}

void COptionTreeItemSpinner::RepositionEditor() {
  Move();
  if (!m_bFocus) Hide();
}

void COptionTreeItemSpinner::HandleDeselected() {
  // As with the combo box, hiding may itself cause the focus loss that commits, so the flag is
  // cleared last.
  Hide();
  m_bFocus = false;
}

bool COptionTreeItemSpinner::OnWindowEvent(QObject* aObject, QEvent* aEvent) {
  if (aObject != mWindow) return false;
  if (aEvent->type() == QEvent::FocusIn) {
    m_bFocus = true;
  } else if (aEvent->type() == QEvent::FocusOut && GetOptionsOwner() != nullptr) {
    QWidget* lNew = QApplication::focusWidget();
    // The spinner's own edit field also lies inside the tree, so it must be excluded, or moving
    // from the spinner into its field would end the editing.
    if (InsideTree(lNew) && lNew != GetSpinner()->GetEdit()) CommitFromFocus();
  }
  return false;
}

// ---- date

std::string TranslateDateFormat(const std::string& aFormat) {
  // Rewrites a Windows-style date picture for Qt, field by field, with everything else quoted:
  // "dd/MM/yyyy hh:mm tt" becomes "dd'/'MM'/'yyyy' 'hh':'mm' 'AP".
  std::string lOut;
  std::string lLiteral;
  // Literal text is collected and written as one quoted run just before the next field. Writing
  // each piece separately would put two quotes side by side, which Qt reads as a quote character:
  // "'a'-" must become "'a-'", not "'a''-'".
  auto lFlush = [&] {
    if (lLiteral.empty()) return;
    lOut += '\'';
    for (char c : lLiteral) lOut += c == '\'' ? std::string("''") : std::string(1, c);
    lOut += '\'';
    lLiteral.clear();
  };
  size_t i = 0;
  while (i < aFormat.size()) {
    const char c = aFormat[i];
    if (c == '\'') {
      // Quoted text up to the next quote; two quotes stand for one.
      size_t j = i + 1;
      while (j < aFormat.size()) {
        if (aFormat[j] == '\'' && j + 1 < aFormat.size() && aFormat[j + 1] == '\'') {
          lLiteral += '\'';
          j += 2;
        } else if (aFormat[j] == '\'') {
          break;
        } else {
          lLiteral += aFormat[j++];
        }
      }
      // Skips the closing quote. If it is missing, j is already at the end, the limit keeps i in
      // range, and the rest of the text counts as literal.
      i = std::min(aFormat.size(), j + 1);
      continue;
    }
    size_t lRun = 1;
    while (i + lRun < aFormat.size() && aFormat[i + lRun] == c) ++lRun;
    std::string lField;
    switch (c) {
      case 'd':
      case 'M':
        // Qt knows at most four letters for day and month, so "ddddd" is cut to "dddd".
        lField.assign(std::min<size_t>(lRun, 4), c);
        break;
      case 'y':
        // One or two letters give a two-digit year; three or more give four digits.
        lField = lRun >= 3 ? "yyyy" : "yy";
        break;
      case 'h':
      case 'H':
      case 'm':
      case 's':
        lField.assign(std::min<size_t>(lRun, 2), c);
        break;
      case 't':
        // A run of any length gives a single AM/PM marker, so "t" and "tt" look the same.
        lField = "AP";
        break;
      default:
        // Letters land here too. Quoting them keeps Qt from taking one, such as "z", as a field of
        // its own.
        lLiteral.append(lRun, c);
        i += lRun;
        continue;
    }
    lFlush();
    lOut += lField;
    i += lRun;
  }
  // Writes literal text that follows the last field.
  lFlush();
  return lOut;
}

QDateTimeEdit* COptionTreeItemDate::GetDateTimeEdit() const {
  return qobject_cast<QDateTimeEdit*>(mWindow.data());
}

bool COptionTreeItemDate::CreateDateItem(const std::string& aFormat, uint32_t) {
  if (!CanCreate()) return false;
  auto* lEdit = new QDateTimeEdit(ListWindow());
  // The drop-down calendar is a separate window, which the focus handling below has to allow for.
  lEdit->setCalendarPopup(true);
  lEdit->setDisplayFormat(QString::fromStdString(TranslateDateFormat(aFormat)));
  Adopt(lEdit);
  return true;
}

bool COptionTreeItemDate::GetTime(QDateTime& aTime) const {
  // aTime is left untouched when there is no window, so test the result before using it.
  if (mWindow == nullptr) return false;
  aTime = GetDateTimeEdit()->dateTime();
  return true;
}

void COptionTreeItemDate::SetTime(const QDateTime& aTime) {
  if (mWindow != nullptr) GetDateTimeEdit()->setDateTime(aTime);
}

void COptionTreeItemDate::SetRange(const QDateTime& aMinimum, const QDateTime& aMaximum) {
  // Qt moves a current value outside the new range to the nearest limit, so this can change the
  // date shown.
  if (mWindow != nullptr) GetDateTimeEdit()->setDateTimeRange(aMinimum, aMaximum);
}

std::string COptionTreeItemDate::GetWindowText() const {
  return mWindow != nullptr ? GetDateTimeEdit()->text().toStdString() : std::string();
}

void COptionTreeItemDate::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  if (!BeginValue(aDc, aValueRect)) return;
  DrawValueText(aDc, aValueRect, GetWindowText(), DT_SINGLELINE | DT_VCENTER);
}

void COptionTreeItemDate::ShowEditor() {
  if (mWindow == nullptr) return;
  Show();
  GetOptionsOwner()->EnsureLayout();
  Move();
  Focus();
}

void COptionTreeItemDate::RepositionEditor() {
  Move();
  if (!m_bFocus) Hide();
}

// Two conditions guard the commit: the focus must not have gone to a pop-up, and its new holder
// must be in the tree. Switching to another application therefore leaves the edit open.
bool COptionTreeItemDate::OnWindowEvent(QObject* aObject, QEvent* aEvent) {
  if (aObject != mWindow) return false;
  if (aEvent->type() == QEvent::FocusIn) {
    m_bFocus = true;
  } else if (aEvent->type() == QEvent::FocusOut && GetOptionsOwner() != nullptr &&
             static_cast<QFocusEvent*>(aEvent)->reason() != Qt::PopupFocusReason &&
             InsideTree(QApplication::focusWidget())) {
    // The calendar is a pop-up window of its own, never inside the tree.
    CommitFromFocus();
  }
  return false;
}

// ---- address

COptionTreeIPAddressCtrl* COptionTreeItemIPAddress::GetControl() const {
  return static_cast<COptionTreeIPAddressCtrl*>(mWindow.data());
}

bool COptionTreeItemIPAddress::CreateIPAddressItem(uint32_t) {
  if (!CanCreate()) return false;
  auto* lControl = new COptionTreeIPAddressCtrl(ListWindow());
  lControl->SetTextColor(GetTextColor());
  Adopt(lControl);
  // Fills the four members in the order of the control's children, which Qt changes when a child
  // is raised or lowered. Tab runs from m_editField4 down to m_editField1, so the first child
  // found is the last one reached.
  COptionTreeIPAddressEdit** lMembers[4] = {&m_editField1, &m_editField2, &m_editField3, &m_editField4};
  int lIndex = 0;
  for (QObject* lChild : lControl->children()) {
    auto* lField = dynamic_cast<COptionTreeIPAddressEdit*>(lChild);
    // Skips children that are not fields, and any beyond the fourth, which would run past the
    // array.
    if (lField == nullptr || lIndex == 4) continue;
    *lMembers[lIndex++] = lField;
    lField->setFont(COptionTree::GetNormalFont());
    // Adopt puts the hook on the control alone, and a filter there does not see the events of its
    // children, so each field needs its own.
    lField->installEventFilter(&mHook);
    lField->SetOwnerWindow(
        [this](uint32_t aMessage, QWidget* aWindow) { return OnFieldMessage(aMessage, aWindow); });
  }
  // Adopt has only moved the control; this also lays out the fields within it.
  Place();
  return true;
}

void COptionTreeItemIPAddress::DestroyEditor() {
  // Cleared before the fields are deleted along with the control, so that IsField cannot match an
  // old pointer during or after that.
  m_editField1 = m_editField2 = m_editField3 = m_editField4 = nullptr;
  COptionTreeWindowItem::DestroyEditor();
}

bool COptionTreeItemIPAddress::IsField(const QWidget* aWindow) const {
  return aWindow != nullptr && (aWindow == m_editField1 || aWindow == m_editField2 ||
                                aWindow == m_editField3 || aWindow == m_editField4);
}

// Used in place of Move for this item, because the four fields must be fitted again whenever the
// row's size changes.
void COptionTreeItemIPAddress::Place() {
  Move();
  if (mWindow != nullptr) GetControl()->LayOutFields(GetAttribRect().width(), GetAttribRect().height());
}

// The meaning of aWindow depends on the message: for a focus loss it is the window receiving the
// focus, for the next-field message it is the field being left.
intptr_t COptionTreeItemIPAddress::OnFieldMessage(uint32_t aMessage, QWidget* aWindow) {
  if (GetOptionsOwner() == nullptr || aWindow == nullptr) return 0;
  if (aMessage == OTM_IPFIELDKILLFOCUS) {
    // Moving between the four fields is not the end of editing. The result 0 tells this apart from
    // a real departure, which returns 1 whether or not it commits.
    if (IsField(aWindow)) return 0;
    if (InsideTree(aWindow)) CommitFromFocus();
    return 1;
  }
  if (aMessage == OTM_IPFIELDNEXT) {
    QWidget* lNext = nullptr;
    // Each test compares aWindow, not lNext, so one step is taken at most. m_editField1 has no
    // successor: the focus stays, yet 1 is returned.
    if (aWindow == m_editField4) lNext = m_editField3;
    if (aWindow == m_editField3) lNext = m_editField2;
    if (aWindow == m_editField2) lNext = m_editField1;
    if (lNext != nullptr) lNext->setFocus(Qt::TabFocusReason);
    return 1;
  }
  return 0;
}

bool COptionTreeItemIPAddress::OnWindowEvent(QObject* aObject, QEvent* aEvent) {
  if (aEvent->type() == QEvent::FocusIn && (aObject == mWindow || IsField(qobject_cast<QWidget*>(aObject)))) {
    m_bFocus = true;
    return false;
  }
  if (aEvent->type() == QEvent::KeyPress && IsField(qobject_cast<QWidget*>(aObject))) {
    auto* lKey = static_cast<QKeyEvent*>(aEvent);
    if (lKey->key() == Qt::Key_Tab || lKey->key() == Qt::Key_Backtab) {
      // Only a plain Tab outside m_editField1 steps to the next field. Tab in m_editField1, and
      // Backtab in any field, go on to the list below.
      if (aObject != m_editField1 && lKey->key() == Qt::Key_Tab) {
        OnFieldMessage(OTM_IPFIELDNEXT, static_cast<QWidget*>(aObject));
        return true;
      }
      // Out of the last field: the list moves to the next row.
      COptionTreeList* lList = GetOptionsOwner()->GetList();
      lList->setFocus(Qt::TabFocusReason);
      // The list gets the focus first and then a fresh copy of the key with its modifiers, so it
      // can tell Tab from Backtab. Returning true stops the field from acting on the original key.
      QKeyEvent lCopy(QEvent::KeyPress, lKey->key(), lKey->modifiers());
      QApplication::sendEvent(lList, &lCopy);
      return true;
    }
  }
  // Covers the control itself losing the focus; losses from its fields arrive through
  // OnFieldMessage.
  if (aObject == mWindow && aEvent->type() == QEvent::FocusOut && GetOptionsOwner() != nullptr) {
    QWidget* lNew = QApplication::focusWidget();
    if (!IsField(lNew) && InsideTree(lNew)) CommitFromFocus();
  }
  return false;
}

int COptionTreeItemIPAddress::GetAddress(uint8_t& a0, uint8_t& a1, uint8_t& a2, uint8_t& a3) const {
  // Zeroed first, so without a window the caller gets four zeros and a result of 0.
  a0 = a1 = a2 = a3 = 0;
  return mWindow != nullptr ? GetControl()->GetAddress(a0, a1, a2, a3) : 0;
}

void COptionTreeItemIPAddress::SetAddress(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
  if (mWindow != nullptr) GetControl()->SetAddress(a0, a1, a2, a3);
}

void COptionTreeItemIPAddress::ClearAddress() {
  if (mWindow != nullptr) GetControl()->ClearAddress();
}

// An item without a window counts as blank.
bool COptionTreeItemIPAddress::IsBlank() const { return mWindow == nullptr || GetControl()->IsBlank(); }

void COptionTreeItemIPAddress::DrawValue(QPainter* aDc, const QRect& aValueRect) {
  if (!BeginValue(aDc, aValueRect)) return;
  // BeginValue has only moved the control, so the fields are laid out again here.
  Place();
  const bool lGrey = GetReadOnly() || !GetOptionsOwner()->IsWindowEnabled();
  // Replaces the pen set by BeginValue: an enabled address uses the system's window text colour,
  // not the item's own.
  aDc->setPen(GetSysColor(lGrey ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
  uint8_t lBytes[4];
  GetAddress(lBytes[0], lBytes[1], lBytes[2], lBytes[3]);
  char lText[32];
  std::snprintf(lText, sizeof lText, "%d.%d.%d.%d", lBytes[0], lBytes[1], lBytes[2], lBytes[3]);
  DrawValueText(aDc, aValueRect, lText, DT_SINGLELINE | DT_VCENTER);
}

void COptionTreeItemIPAddress::ShowEditor() {
  if (mWindow == nullptr) return;
  Show();
  GetOptionsOwner()->EnsureLayout();
  Place();
  Focus();
}

void COptionTreeItemIPAddress::RepositionEditor() {
  Place();
  if (!m_bFocus) Hide();
}

void COptionTreeItemIPAddress::RefreshEditor() { Place(); }
