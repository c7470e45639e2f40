// The pixel converter dialog, the pixel organization dialog and its byte diagrams.
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTreeWidget>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include <qvp/ui/drawing.h>

#include "PixelConverterDlg.h"
#include "PixelInformationDialog.h"
#include "QvPixelTypeFactory.h"

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;

namespace {

// Group boxes that hold the two lists.
constexpr int kDestinationsGroup = 3001, kSourcesGroup = 3002;

// The two groups start out empty; OnInitDialog puts a list into each, as the table describes none.
// The order on screen comes from the rows here, not from the order in which the lists are made.
constexpr ControlSpec kConverterControls[] = {
    {.mId = pixel_converter_dialog::IDC_REFERENCE, .mRow = 0},
    {.mId = kDestinationsGroup,
     .mKind = ControlKind::kGroup,
     .mText = "Pixel types that the reference pixel that can be converted to",
     .mRow = 1},
    {.mId = kSourcesGroup,
     .mKind = ControlKind::kGroup,
     .mText = "Pixel types that can be converted to the reference pixel type",
     .mRow = 2},
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 3},
};

// The list columns: width in pixels and title.
struct Column {
  int mWidth;
  const char* mTitle;
};
// MakeList sets two columns and loops to 2, so an entry added here needs both numbers changed.
constexpr Column kColumns[] = {{125, "ID"}, {300, "Name"}};

// Pads to 16 upper-case digits, so ids line up in the list: 0x1080001 becomes 0000000001080001h.
// The cast gives snprintf the 64-bit argument that PRIX64 expects, and the 18 bytes with the end
// mark fit the buffer.
std::string HexId(PixelTypeID aId) {
  char lText[32];
  std::snprintf(lText, sizeof lText, "%016" PRIX64 "h", static_cast<uint64_t>(aId));
  return lText;
}

// Fills a new list and places it in aGroup, which must not be null and must already have a grid
// layout, since the cast is not checked. The group owns the list, and the list owns its items.
QTreeWidget* MakeList(QWidget* aGroup, int aId, const std::vector<PixelConverterRow>& aRows) {
  auto* lList = new QTreeWidget(aGroup);
  lList->setObjectName(QString::number(aId));
  lList->setRootIsDecorated(false);
  lList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lList->setColumnCount(2);
  QStringList lTitles;
  for (const Column& lColumn : kColumns) lTitles << lColumn.mTitle;
  lList->setHeaderLabels(lTitles);
  for (int i = 0; i < 2; ++i) lList->setColumnWidth(i, kColumns[i].mWidth);
  for (const PixelConverterRow& lRow : aRows)
    new QTreeWidgetItem(lList,
                        QStringList{QString::fromStdString(lRow.mId), QString::fromStdString(lRow.mName)});
  // With no conversions the list stays visible but greyed, so the user sees that there are none.
  lList->setEnabled(!aRows.empty());
  static_cast<QGridLayout*>(aGroup->layout())->addWidget(lList, 0, 0);
  return lList;
}

// One box of a diagram: its caption, eight cells from the most significant bit, and a colour.
struct ByteBox {
  std::string mCaption;
  const char* mCells[8];
  // Black stands for "no colour": DrawPixelDiagram draws such cells as black digits on white and
  // fills the cells with any other colour.
  QColor mColour = Qt::black;
};

// Has either boxes or a placeholder text. An entry with neither would give zero rows and a
// division by zero in DrawPixelDiagram.
struct Diagram {
  int mId;
  int mWidth;
  int mHeight;
  int mColumns;  // boxes per row
  std::vector<ByteBox> mBoxes;
  const char* mPlaceholder = nullptr;
};

const std::vector<Diagram>& Diagrams() {
  const QColor lRed(200, 0, 0), lGreen(0, 150, 0), lBlue(0, 0, 200);
#define LOW "7", "6", "5", "4", "3", "2", "1", "0"
  // Built on the first call and kept. Cells are hexadecimal bit numbers of the pixel value, A
  // being bit 10, and X is an unused bit. Diagram 144, for example, has bits 1 and 0 at the top of
  // byte 0 and bits 9 to 2 in byte 1, so the value 0x2A5 gives 01 followed by six unused bits,
  // then 0xA9.
  static const std::vector<Diagram> kDiagrams = {
      {142, 211, 69, 1, {{"Byte 0", {LOW}}}},
      {143, 215, 116, 1, {{"Byte 0", {LOW}}, {"Byte 1", {"X", "X", "X", "X", "X", "X", "9", "8"}}}},
      {144,
       215,
       116,
       1,
       {{"Byte 0", {"1", "0", "X", "X", "X", "X", "X", "X"}},
        {"Byte 1", {"9", "8", "7", "6", "5", "4", "3", "2"}}}},
      {145,
       215,
       184,
       1,
       {{"Byte 0", {LOW}},
        {"Byte 1", {"3", "2", "1", "0", "X", "X", "9", "8"}},
        {"Byte 2", {"X", "X", "9", "8", "7", "6", "5", "4"}}}},
      {146, 215, 116, 1, {{"Byte 0", {LOW}}, {"Byte 1", {"X", "X", "X", "X", "B", "A", "9", "8"}}}},
      {147,
       215,
       116,
       1,
       {{"Byte 0", {"3", "2", "1", "0", "X", "X", "X", "X"}},
        {"Byte 1", {"B", "A", "9", "8", "7", "6", "5", "4"}}}},
      {148,
       215,
       184,
       1,
       {{"Byte 0", {LOW}},
        {"Byte 1", {"3", "2", "1", "0", "B", "A", "9", "8"}},
        {"Byte 2", {"B", "A", "9", "8", "7", "6", "5", "4"}}}},
      {149, 215, 116, 1, {{"Byte 0", {LOW}}, {"Byte 1", {"X", "X", "D", "C", "B", "A", "9", "8"}}}},
      {150,
       215,
       116,
       1,
       {{"Byte 0", {"5", "4", "3", "2", "1", "0", "X", "X"}},
        {"Byte 1", {"D", "C", "B", "A", "9", "8", "7", "6"}}}},
      {151, 215, 116, 1, {{"Byte 0", {LOW}}, {"Byte 1", {"F", "E", "D", "C", "B", "A", "9", "8"}}}},
      {152, 48, 48, 1, {}, "20"},
      {155, 48, 48, 1, {}, "20-nrm"},
      {156, 48, 48, 1, {}, "20-pkd"},
      {171, 215, 184, 1, {{"Byte 0", {LOW}, lRed}, {"Byte 1", {LOW}, lGreen}, {"Byte 2", {LOW}, lBlue}}},
      {153,
       431,
       98,
       2,
       {{"Byte 0", {LOW}, lRed},
        {"Byte 1", {LOW}, lGreen},
        {"Byte 2", {LOW}, lBlue},
        {"Byte 3 (not used)", {"B", "A", "9", "8", "7", "6", "5", "4"}}}},
      {154,
       431,
       99,
       2,
       {{"Byte 0", {LOW}, lRed},
        {"Byte 1", {LOW}, lGreen},
        {"Byte 2", {LOW}, lBlue},
        {"Byte 3", {"B", "A", "9", "8", "7", "6", "5", "4"}}}},
  };
#undef LOW
  return kDiagrams;
}

// In pixels: the side of a cell, the height of the caption above the cells and the left margin.
// Eight cells and the margin take 8 * 24 + 8 = 200, which fits the 215 that DrawPixelDiagram
// allows for a box.
constexpr int kCell = 24, kCaption = 14, kMargin = 8;

}  // namespace

// The id 0 is not looked up in the factory; its name stays empty and the id is shown as sixteen
// zeros.
std::string PixelConverterReferenceText(PixelTypeID aReference) {
  const std::string lName = aReference == 0 ? "" : QvPixelTypeFactory::GetPixelTypeName(aReference);
  return "Reference Pixel Type: " + lName + " ( ID = " + HexId(aReference) + " )";
}

// Asks the factory for index 0, 1, 2 and so on until it answers false. Converters from the
// reference lead to its destinations, and converters to it come from its sources, which is why
// aDestinations picks EnumConverterFrom.
std::vector<PixelConverterRow> PixelConverterRows(PixelTypeID aReference, bool aDestinations) {
  std::vector<PixelConverterRow> lRows;
  PixelTypeID lOther = 0;
  for (uint32_t i = 0; aDestinations ? QvPixelTypeFactory::EnumConverterFrom(i, aReference, lOther)
                                     : QvPixelTypeFactory::EnumConverterTo(i, aReference, lOther);
       ++i) {
    lRows.push_back({HexId(lOther), QvPixelTypeFactory::GetPixelTypeName(lOther)});
  }
  return lRows;
}

CPixelConverterDlg::CPixelConverterDlg(QWidget* aParent, PixelTypeID aReference)
    : qvp::ui::Dialog(kConverterControls, "Pixel Type Converters", aParent), mReference(aReference) {}

// The base call comes first because the text and the lists go into controls that must already
// exist.
bool CPixelConverterDlg::OnInitDialog() {
  qvp::ui::Dialog::OnInitDialog();
  GetControls().SetText(pixel_converter_dialog::IDC_REFERENCE, PixelConverterReferenceText(mReference));
  QWidget* lRoot = GetWidget();
  MakeList(qvp::ui::FindControl(lRoot, kSourcesGroup), pixel_converter_dialog::IDC_SOURCES,
           PixelConverterRows(mReference, false));
  MakeList(qvp::ui::FindControl(lRoot, kDestinationsGroup), pixel_converter_dialog::IDC_DESTINATIONS,
           PixelConverterRows(mReference, true));
  return true;
}

// Looks the id up in the table and paints that entry; an id that is not there gives a null image,
// which the caller can test with isNull.
QImage DrawPixelDiagram(int aDiagram) {
  for (const Diagram& lDiagram : Diagrams()) {
    if (lDiagram.mId != aDiagram) continue;
    QImage lImage(lDiagram.mWidth, lDiagram.mHeight, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the background must be painted before anything else.
    lImage.fill(Qt::white);
    QPainter lPainter(&lImage);
    QFont lFont = lPainter.font();
    lFont.setPixelSize(11);
    lPainter.setFont(lFont);
    // Returns before the row calculation, which would divide by zero for these entries without
    // boxes.
    if (lDiagram.mPlaceholder != nullptr) {
      lPainter.setPen(Qt::black);
      // An outline drawn with a one-pixel pen is one pixel wider and higher than its rectangle, so
      // the size less 1 keeps it inside the image.
      lPainter.drawRect(0, 0, lDiagram.mWidth - 1, lDiagram.mHeight - 1);
      lPainter.drawText(QRect(0, 0, lDiagram.mWidth, lDiagram.mHeight), Qt::AlignCenter,
                        lDiagram.mPlaceholder);
      return lImage;
    }
    // Rounds up so that a partly filled last row counts. Diagram 153 has 4 boxes in 2 columns: (4
    // + 2 - 1) / 2 = 2 rows, each 98 / 2 = 49 pixels high.
    const int lRows = static_cast<int>((lDiagram.mBoxes.size() + lDiagram.mColumns - 1) / lDiagram.mColumns);
    const int lRowHeight = lDiagram.mHeight / lRows;
    for (size_t b = 0; b < lDiagram.mBoxes.size(); ++b) {
      const ByteBox& lBox = lDiagram.mBoxes[b];
      // Boxes run left to right, then down. Box 3 of diagram 153 is in column 1 and row 1, so it
      // starts at x = 8 + 215 = 223 and y = 49 + 2 = 51.
      const int lLeft = kMargin + static_cast<int>(b % lDiagram.mColumns) * 215;
      const int lTop = static_cast<int>(b / lDiagram.mColumns) * lRowHeight + 2;
      lPainter.setPen(Qt::black);
      lPainter.drawText(QRect(lLeft, lTop, 8 * kCell, kCaption), Qt::AlignLeft | Qt::AlignVCenter,
                        QString::fromStdString(lBox.mCaption));
      for (int c = 0; c < 8; ++c) {
        const QRect lCell(lLeft + c * kCell, lTop + kCaption, kCell, kCell);
        // Compares the text; comparing the two char pointers would compare addresses.
        const bool lEmpty = std::string(lBox.mCells[c]) == "X";
        lPainter.fillRect(lCell, lEmpty ? QColor(210, 210, 210) : lBox.mColour);
        lPainter.setPen(Qt::black);
        lPainter.drawRect(lCell.adjusted(0, 0, -1, -1));
        // White digits are used on the coloured cells alone; grey cells and those without a colour
        // get black.
        lPainter.setPen(lEmpty || lBox.mColour == Qt::black ? Qt::black : Qt::white);
        // The fill above has made the whole cell black; whitening all but the outermost pixel
        // leaves the border. This must come before the digit is drawn, or it would cover it.
        if (!lEmpty && lBox.mColour == Qt::black) {
          lPainter.fillRect(lCell.adjusted(1, 1, -1, -1), Qt::white);
        }
        lPainter.drawText(lCell, Qt::AlignCenter, lBox.mCells[c]);
      }
    }
    return lImage;
  }
  return {};
}

// Puts the dialog to the right of the anchor with their tops level, and switches each direction by
// itself when it would pass the screen's right or bottom edge. With an anchor from x 800 to 900, a
// dialog 300 wide and a screen ending at 1024, 900 + 300 is too far, so x becomes 800 - 300 = 500.
// An exact fit is not moved.
QPoint PixelInformationPlacement(const QRect& aAnchor, const QSize& aDialog, const QRect& aScreen) {
  const int lAnchorLeft = aAnchor.x(), lAnchorTop = aAnchor.y();
  const int lAnchorRight = qvp::ui::Right(aAnchor), lAnchorBottom = qvp::ui::Bottom(aAnchor);
  QPoint lCorner(lAnchorRight, lAnchorTop);
  if (qvp::ui::Right(aScreen) < aDialog.width() + lAnchorRight) lCorner.setX(lAnchorLeft - aDialog.width());
  if (qvp::ui::Bottom(aScreen) < aDialog.height() + lAnchorTop)
    lCorner.setY(lAnchorBottom - aDialog.height());
  return lCorner;
}

// A left click or double-click anywhere ends the dialog; the dialog holds the mouse meanwhile.
class PixelInformationDialog::ClickFilter : public QObject {
 public:
  explicit ClickFilter(PixelInformationDialog& aOwner) : mOwner(aOwner) {}
  bool eventFilter(QObject*, QEvent* aEvent) override {
    // Qt reports the second press of a double-click as its own event type, so both types are
    // needed. Other events return false and go on to the dialog.
    if (aEvent->type() != QEvent::MouseButtonPress && aEvent->type() != QEvent::MouseButtonDblClick)
      return false;
    if (static_cast<QMouseEvent*>(aEvent)->button() != Qt::LeftButton) return false;
    mOwner.EndDialog(qvp::ui::IDOK);
    // True stops the click here, so no widget of the closing dialog also acts on it.
    return true;
  }

 private:
  PixelInformationDialog& mOwner;
};

namespace {

// The label inside the diagram group that OnInitDialog gives the picture.
constexpr int kDiagramLabel = 3003;
constexpr ControlSpec kInformationControls[] = {
    {.mId = pixel_information_dialog::IDC_DIAGRAM,
     .mKind = ControlKind::kGroup,
     .mText = "Diagram",
     .mRow = 0},
    {.mId = kDiagramLabel, .mRow = 0, .mGroup = pixel_information_dialog::IDC_DIAGRAM},
    {.mId = 3004, .mKind = ControlKind::kGroup, .mText = "Description", .mRow = 1},
    {.mId = pixel_information_dialog::IDC_DESCRIPTION, .mRow = 0, .mGroup = 3004},
};

}  // namespace

// The picture is kept as a pointer, not copied, so it must live until the dialog has been
// initialised; null leaves the picture out. mRect starts as the anchor and is given another
// meaning by OnInitDialog.
PixelInformationDialog::PixelInformationDialog(std::string aDescription, const QImage* aDiagram,
                                               const QRect& aAnchor, QWidget* aParent)
    : qvp::ui::Dialog(kInformationControls, "Pixel Organization", aParent),
      mRect(aAnchor),
      mDiagram(aDiagram),
      mDescription(std::move(aDescription)) {}

// The filter has no parent object, so nothing else deletes it. Qt drops a destroyed filter from
// the object it watched.
PixelInformationDialog::~PixelInformationDialog() { delete mFilter; }

bool PixelInformationDialog::OnInitDialog() {
  qvp::ui::Dialog::OnInitDialog();
  QDialog* lDialog = GetDialog();
  GetControls().SetText(pixel_information_dialog::IDC_DESCRIPTION, mDescription);
  auto* lDescription =
      qobject_cast<QLabel*>(qvp::ui::FindControl(lDialog, pixel_information_dialog::IDC_DESCRIPTION));
  if (lDescription != nullptr) lDescription->setWordWrap(true);
  auto* lLabel = qobject_cast<QLabel*>(qvp::ui::FindControl(lDialog, kDiagramLabel));
  if (lLabel != nullptr && mDiagram != nullptr) {
    lLabel->setPixmap(QPixmap::fromImage(*mDiagram));
    lLabel->setAlignment(Qt::AlignCenter);
  }
  // The size must be settled after the text, wrapping and picture are in and before the placement,
  // which needs the final size.
  lDialog->adjustSize();
  QScreen* lScreen = lDialog->screen() != nullptr ? lDialog->screen() : QGuiApplication::primaryScreen();
  // Uses the area free of taskbars and the like; the fixed size is a fallback for when Qt reports
  // no screen.
  const QRect lAvailable = lScreen != nullptr ? lScreen->availableGeometry() : QRect(0, 0, 1024, 768);
  lDialog->move(PixelInformationPlacement(mRect, lDialog->frameSize(), lAvailable));
  QWidget* lGroup = qvp::ui::FindControl(lDialog, pixel_information_dialog::IDC_DIAGRAM);
  const QSize lSize = mDiagram != nullptr ? mDiagram->size() : QSize();
  if (lGroup != nullptr) {
    const QRect lClient = lGroup->geometry();
    // From here mRect is the picture's area centred in the group, so the placement above must
    // already have used the anchor. A 215 by 116 picture in a 231 by 132 group at (10, 20) lands
    // at (18, 28).
    mRect = QRect(lClient.x() + (lClient.width() - lSize.width()) / 2,
                  lClient.y() + (lClient.height() - lSize.height()) / 2, lSize.width(), lSize.height());
  }
  // A repeated initialisation replaces the old filter, so one click is not handled twice.
  delete mFilter;
  mFilter = new ClickFilter(*this);
  lDialog->installEventFilter(mFilter);
  // With the mouse grabbed, clicks outside the dialog are sent to it as well, and so reach the
  // filter.
  lDialog->grabMouse();
  return true;
}
