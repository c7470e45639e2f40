// The file, link and image rows: the dialog object's path parts and selection walk, the image
// pop-up's grid and closing, the rows' texts, heights and pixels, and the link's hover and opening,
// with dialogs and the opener answered by test handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <qvp/clock.h>
#include <qvp/ui/drawing.h>
#include <qvp/ui/shell.h>
#include <qvp/ui/timers.h>
#include <fstream>
#include <string>
#include <vector>

#include "OptionTreeChoosers.h"
#include "option_tree_fixture.h"

using namespace qvp::ui;
using option_tree_test::Items;

namespace {

// GetNextSelection takes the position by reference and moves it on, setting it to kNoSelection
// after the last path. That change is what ends the loop, so lPosition cannot be const, and a
// dialog without a selection gives an empty list.
std::vector<std::string> Walk(const COptionTreeFileDlg& aDialog) {
  std::vector<std::string> lPaths;
  OptionTreePosition lPosition = aDialog.GetFirstSelection();
  while (lPosition != kNoSelection) lPaths.push_back(aDialog.GetNextSelection(lPosition));
  return lPaths;
}

// Flushes the deferred deletion of closed pop-ups.
void Flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

// Only the last dot splits name from extension, so "/dir/a.b.c" gives "a.b" and "c". The directory
// keeps its closing slash, the extension comes without its dot, and a path without a dot has an
// empty extension.
TEST(OptionTreeFileDlg, PathPartsOfPosixPaths) {
  struct Case {
    const char* mPath;
    const char* mExtension;
    const char* mDirectory;
    const char* mNameOnly;
  } const kCases[] = {
      {.mPath = "/dir/a.txt", .mExtension = "txt", .mDirectory = "/dir/", .mNameOnly = "a"},
      {.mPath = "/dir/noext", .mExtension = "", .mDirectory = "/dir/", .mNameOnly = "noext"},
      {.mPath = "/dir/a.b.c", .mExtension = "c", .mDirectory = "/dir/", .mNameOnly = "a.b"},
      {.mPath = "", .mExtension = "", .mDirectory = "", .mNameOnly = ""},
  };
  for (const Case& lCase : kCases) {
    COptionTreeFileDlg lDialog;
    lDialog.Init(true, nullptr, lCase.mPath, 0, nullptr, nullptr);
    EXPECT_EQ(lCase.mPath, lDialog.GetFullPath());
    EXPECT_EQ(lCase.mExtension, lDialog.GetExtension()) << lCase.mPath;
    EXPECT_EQ(lCase.mDirectory, lDialog.GetDirectory()) << lCase.mPath;
    EXPECT_EQ(lCase.mNameOnly, lDialog.GetNameOnly()) << lCase.mPath;
    // None of these paths has a drive part, so the drive is empty for every case.
    EXPECT_EQ("", lDialog.GetDrive());
  }
}

TEST(OptionTreeFileDlg, FiltersBecomeNameFilters) {
  // The string alternates label and patterns between bars. "Text" and "*.txt;*.log" become "Text
  // (*.txt *.log)", with the semicolon turned into a space, and the closing bar adds no empty
  // third filter.
  EXPECT_EQ((std::vector<std::string>{"Text (*.txt *.log)", "All (*)"}),
            COptionTreeFileDlg::ToNameFilters("Text|*.txt;*.log|All|*|"));
  // The closing bar may be left out: the last pair still counts.
  EXPECT_EQ((std::vector<std::string>{"Images (*.png)"}), COptionTreeFileDlg::ToNameFilters("Images|*.png"));
  EXPECT_TRUE(COptionTreeFileDlg::ToNameFilters("").empty());
}

// With several files the buffer holds the folder first and then the bare names, each ended by a
// null character. A buffer with one full path and no nulls is a single selection even when the
// multiple-selection flag is set.
TEST(OptionTreeFileDlg, SelectionWalks) {
  using namespace std::string_literals;
  struct Case {
    uint32_t mFlags;
    // This must be a std::string built from literals with the s suffix. A plain C string would end
    // at the first null, and "/dir\0a.txt\0b.txt\0" would shrink to "/dir". For the root folder
    // the join adds no second slash: "/" and "a" give "/a".
    std::string mBuffer;
    std::vector<std::string> mPaths;
  } const kCases[] = {
      {.mFlags = 0, .mBuffer = "/dir/a.txt", .mPaths = {"/dir/a.txt"}},
      {.mFlags = OFN_ALLOWMULTISELECT, .mBuffer = "/dir/a.txt", .mPaths = {"/dir/a.txt"}},
      {.mFlags = OFN_ALLOWMULTISELECT,
       .mBuffer = "/dir\0a.txt\0b.txt\0"s,
       .mPaths = {"/dir/a.txt", "/dir/b.txt"}},
      {.mFlags = OFN_ALLOWMULTISELECT, .mBuffer = "/\0a\0b\0"s, .mPaths = {"/a", "/b"}},
  };
  for (const Case& lCase : kCases) {
    COptionTreeFileDlg lDialog;
    lDialog.Init(true, nullptr, nullptr, lCase.mFlags, nullptr, nullptr);
    lDialog.SetFileBuffer(lCase.mBuffer);
    EXPECT_EQ(lCase.mPaths, Walk(lDialog)) << lCase.mBuffer;
  }
}

TEST(OptionTreeFileDlg, DialogsAnswerThroughTheHandler) {
  // The answers are used up in call order, by file and folder dialogs alike: two files, then an
  // empty answer that counts as a cancel, then the folder "/data". The fourth dialog below finds
  // no answer left and is cancelled too.
  ScriptedFileDialogs lDialogs({{"/dir/a.txt", "/dir/b.txt"}, {}, {"/data"}});
  COptionTreeFileDlg lDialog;
  // The first argument chooses between opening and saving: false here is what the handler sees as
  // mOpen being false.
  lDialog.Init(false, "txt", "/dir/start.txt", OFN_ALLOWMULTISELECT, "Text|*.txt|", nullptr);
  ASSERT_EQ(IDOK, lDialog.ShowFileDialog());
  EXPECT_EQ((std::vector<std::string>{"/dir/a.txt", "/dir/b.txt"}), Walk(lDialog));
  ASSERT_EQ(1u, lDialogs.mFiles.size());
  EXPECT_FALSE(lDialogs.mFiles[0].mOpen);
  EXPECT_TRUE(lDialogs.mFiles[0].mMultiple);
  EXPECT_EQ("/dir/start.txt", lDialogs.mFiles[0].mFileName);
  EXPECT_EQ((std::vector<std::string>{"Text (*.txt)"}), lDialogs.mFiles[0].mNameFilters);
  // A cancel keeps what was chosen.
  EXPECT_EQ(IDCANCEL, lDialog.ShowFileDialog());
  EXPECT_EQ(2u, Walk(lDialog).size());
  EXPECT_EQ(IDOK, lDialog.BrowseForFolder("Pick", "/start", 0, nullptr));
  EXPECT_EQ("/data", lDialog.GetFolderPath());
  EXPECT_EQ("/start", lDialogs.mFolders.at(0).mInitialFolder);
  EXPECT_EQ(IDCANCEL, lDialog.BrowseForFolder("Pick", "/start", 0, nullptr));
  // The cancelled folder dialog leaves the earlier folder in place, as a cancelled file dialog
  // does with the files.
  EXPECT_EQ("/data", lDialog.GetFolderPath());
}

// ---- pop-up

class PopUp : public Items {
 protected:
  // The pop-up gets the address of mImages, so the vector is filled before and stays a member of
  // the fixture. A pop-up also reports when it is destroyed. mReports goes before the base class's
  // mParent, so a test has to get rid of its pop-up before it ends, by delete or by closing it and
  // calling Flush.
  COptionTreeImagePopUp* Open(int aImages, int aSelection) {
    mImages.assign(aImages, QPixmap(32, 32));
    for (QPixmap& lImage : mImages) lImage.fill(Qt::red);
    return new COptionTreeImagePopUp(QPoint(50, 50), QSize(32, 32), 3, &mImages, &mTree, {"one"}, aSelection,
                                     mParent.get(),
                                     [this](int aSelection) { mReports.push_back(aSelection); });
  }
  std::vector<QPixmap> mImages;
  std::vector<int> mReports;
};

// Seven images in three columns need three rows, the last one partly filled. Each side is 3 * 32
// for the cells, 2 * 10 for the gaps and 2 * 10 for the margins, which makes 136.
TEST_F(PopUp, GridSizeFromImagesAndColumns) {
  QPointer<COptionTreeImagePopUp> lPopUp = Open(7, 0);
  EXPECT_EQ(3, lPopUp->GetRows());
  EXPECT_EQ(QSize(136, 136), lPopUp->size());
  EXPECT_EQ(QRect(10, 10, 32, 32), lPopUp->GetCells()[0]);
  // Cells lie 42 pixels apart (32 plus a gap of 10). Cell 7 is in column 1 of row 2, so it starts
  // at x = 10 + 42 = 52 and y = 10 + 84 = 94. It exists although the images end at index 6: the
  // cells cover the whole grid.
  EXPECT_EQ(QRect(52, 94, 32, 32), lPopUp->GetCells()[7]);
  delete lPopUp.data();
  // Without images the pop-up still has the size of three rows, which leaves room for its message.
  lPopUp = Open(0, -1);
  EXPECT_EQ(3, lPopUp->GetRows());
  EXPECT_EQ(QSize(136, 136), lPopUp->size());
  // "No Images." in the middle, in the window-text colour.
  const QImage lShown = lPopUp->grab().toImage();
  int lText = 0;
  // Row 68 is the middle of the 136 pixel height, so it crosses the text. One pixel in the exact
  // text colour is enough, since glyph edges may be blended.
  for (int x = 0; x < lShown.width(); ++x)
    lText += lShown.pixelColor(x, 68).rgb() == GetSysColor(COLOR_WINDOWTEXT).rgb();
  EXPECT_GT(lText, 0);
  delete lPopUp.data();
}

// Seven images in three columns stand as 0 1 2, 3 4 5 and 6. Up and Down move by 3 and are ignored
// when no image is there: from 3 Down reaches 6, but from 4 it would reach 7 and stays. Right runs
// on across the row's end, from 2 to 3, and stops at the last image.
TEST_F(PopUp, ArrowsStopAtTheEdges) {
  struct Case {
    int mStart;
    Qt::Key mKey;
    int mAfter;
  } const kCases[] = {
      {.mStart = 0, .mKey = Qt::Key_Left, .mAfter = 0},  {.mStart = 6, .mKey = Qt::Key_Down, .mAfter = 6},
      {.mStart = 4, .mKey = Qt::Key_Down, .mAfter = 4},  {.mStart = 3, .mKey = Qt::Key_Down, .mAfter = 6},
      {.mStart = 1, .mKey = Qt::Key_Up, .mAfter = 1},    {.mStart = 4, .mKey = Qt::Key_Up, .mAfter = 1},
      {.mStart = 6, .mKey = Qt::Key_Right, .mAfter = 6}, {.mStart = 2, .mKey = Qt::Key_Right, .mAfter = 3},
  };
  for (const Case& lCase : kCases) {
    COptionTreeImagePopUp* lPopUp = Open(7, lCase.mStart);
    QTest::keyClick(lPopUp, lCase.mKey);
    EXPECT_EQ(lCase.mAfter, lPopUp->GetSelection()) << lCase.mStart << " " << lCase.mKey;
    EXPECT_TRUE(mReports.empty());
    delete lPopUp;
    // Moving the selection reports nothing, but the delete above does, so the list is emptied
    // before the next case checks it.
    mReports.clear();
  }
}

// A choice is reported twice: at once when the pop-up closes, and again from its destruction,
// which waits for the deferred delete. A receiver must therefore accept the same index twice.
TEST_F(PopUp, ClosingReportsAndDestructionReportsAgain) {
  QPointer<COptionTreeImagePopUp> lPopUp = Open(7, 1);
  // The gap between the first two cells.
  QTest::mouseClick(lPopUp, Qt::LeftButton, {}, QPoint(47, 20));
  EXPECT_TRUE(lPopUp->isVisible());
  EXPECT_TRUE(mReports.empty());
  QTest::mouseClick(lPopUp, Qt::LeftButton, {}, lPopUp->GetCells()[4].center());
  EXPECT_EQ(std::vector<int>{4}, mReports);
  Flush();
  EXPECT_TRUE(lPopUp.isNull());
  EXPECT_EQ((std::vector<int>{4, 4}), mReports);

  mReports.clear();
  lPopUp = Open(7, 2);
  QTest::keyClick(lPopUp, Qt::Key_Right);
  QTest::keyClick(lPopUp, Qt::Key_Return);
  Flush();
  EXPECT_EQ((std::vector<int>{3, 3}), mReports);

  mReports.clear();
  lPopUp = Open(7, 2);
  QTest::keyClick(lPopUp, Qt::Key_Left);
  QTest::keyClick(lPopUp, Qt::Key_Escape);
  // Escape closes without a report of its own. The destruction still reports the current
  // selection, which is 1 after the Left key and not the 2 it was opened with.
  EXPECT_TRUE(mReports.empty());
  Flush();
  EXPECT_TRUE(lPopUp.isNull());
  EXPECT_EQ(std::vector<int>{1}, mReports);

  mReports.clear();
  lPopUp = Open(7, 5);
  // The point lies outside the pop-up. Such a click closes it like a choice and reports the
  // unchanged selection, 5.
  QTest::mouseClick(lPopUp, Qt::LeftButton, {}, QPoint(-20, -20));
  Flush();
  EXPECT_TRUE(lPopUp.isNull());
  EXPECT_EQ((std::vector<int>{5, 5}), mReports);
}

// ---- file row

class FileRows : public Items {
 protected:
  void SetUp() override {
    Items::SetUp();
    ASSERT_TRUE(mDir.isValid());
    mA = Write("a.txt");
    mB = Write("b.txt");
    mPlain = Write("plain");
  }
  // The stream is a temporary, so the file is written and closed before the path is returned. The
  // rows need real files, as a missing one shows no text.
  std::string Write(const char* aName) {
    const std::string lPath = mDir.filePath(aName).toStdString();
    std::ofstream(lPath) << "x";
    return lPath;
  }
  COptionTreeItemFile* Row(const std::string& aFile, uint32_t aOptions, uint32_t aFlags = 0) {
    auto* lRow = Add<COptionTreeItemFile>("File");
    EXPECT_TRUE(lRow->CreateFileItem(aFile, "", "", aOptions, aFlags));
    return lRow;
  }
  QTemporaryDir mDir;
  std::string mA, mB, mPlain;
};

// Entries are joined by line breaks, and an entry without the wanted part keeps an empty line:
// "plain" and "a.txt" shown by extension give "\ntxt". Only when nothing at all is left, as for
// one missing file, an empty drive or no show option, does the row say "No selection made."
TEST_F(FileRows, TextsOfTheShowOptions) {
  const std::string lMissing = mDir.filePath("gone.txt").toStdString();
  const std::string lFolder = mDir.path().toStdString() + "/";
  struct Case {
    std::vector<std::string> mFiles;
    uint32_t mOptions;
    std::string mText;
  } const kCases[] = {
      {.mFiles = {""}, .mOptions = FILEOPT_SHOWFULLPATH, .mText = "No selection made."},
      {.mFiles = {mA, mB}, .mOptions = FILEOPT_SHOWFULLPATH, .mText = mA + "\n" + mB},
      {.mFiles = {mA, mB}, .mOptions = FILEOPT_SHOWFILENAME, .mText = "a.txt\nb.txt"},
      {.mFiles = {mA, mB}, .mOptions = FILEOPT_SHOWFILETITLE, .mText = "a\nb"},
      {.mFiles = {mPlain, mA}, .mOptions = FILEOPT_SHOWFILEEXT, .mText = "\ntxt"},
      {.mFiles = {mA, lMissing}, .mOptions = FILEOPT_SHOWFILEEXT, .mText = "txt\n"},
      {.mFiles = {lMissing}, .mOptions = FILEOPT_SHOWFILENAME, .mText = "No selection made."},
      {.mFiles = {mA}, .mOptions = FILEOPT_SHOWFILEDIR, .mText = lFolder},
      {.mFiles = {mA}, .mOptions = FILEOPT_SHOWFILEDRIVE, .mText = "No selection made."},
      {.mFiles = {mA}, .mOptions = 0, .mText = "No selection made."},
  };
  for (const Case& lCase : kCases) {
    COptionTreeItemFile* lRow = Row(lCase.mFiles[0], lCase.mOptions);
    // The first file came in with the row's creation; the others are added to it.
    for (size_t i = 1; i < lCase.mFiles.size(); ++i) lRow->AddSelectedFile(lCase.mFiles[i]);
    EXPECT_EQ(lCase.mText, lRow->GetDisplayText()) << lCase.mOptions;
  }
  // Drawn one line per entry from the top left.
  COptionTreeItemFile* lTwo = Row(mA, FILEOPT_SHOWFILENAME);
  lTwo->AddSelectedFile(mB);
  // DrawnValue makes its image as high as the row, so the height has to match the 40 pixels of
  // lExpected for the images to compare equal.
  lTwo->SetItemHeight(40);
  QImage lExpected(200, 40, QImage::Format_RGB32);
  lExpected.fill(Qt::white);
  {
    QPainter lDc(&lExpected);
    lDc.setFont(COptionTree::GetNormalFont());
    lDc.setPen(lTwo->GetTextColor());
    QRect lRect(1, 1, 200, 40);
    DrawText(lDc, "a.txt\nb.txt", lRect, DT_TOP);
  }
  EXPECT_EQ(lExpected, DrawnValue(lTwo));
}

TEST_F(FileRows, TheDialogsChoiceSetsFilesAndHeight) {
  // One answer for each ShowEditor call below: two files, a cancel, one file, and last the folder.
  ScriptedFileDialogs lDialogs({{mA, mB}, {}, {mA}, {mDir.path().toStdString()}});
  COptionTreeItemFile* lRow = Row("", FILEOPT_SHOWFILENAME | FILEOPT_OPENDIALOG, OFN_ALLOWMULTISELECT);
  const int lDefault = lRow->GetItemHeight();
  const int h = QFontInfo(COptionTree::GetNormalFont()).pixelSize();
  lRow->ShowEditor();
  ASSERT_EQ(1u, lDialogs.mFiles.size());
  EXPECT_TRUE(lDialogs.mFiles[0].mOpen);
  EXPECT_EQ((std::vector<std::string>{mA, mB}), lRow->GetFiles());
  // Each line takes h + 3 pixels, and 5 more are added only when the lines outgrow the default
  // height. With h = 13 two lines need 32: a default below that gives a row of 37, otherwise the
  // default stays. The label moves to the top under the same condition.
  const int lTwoLines = (h + 3) * 2 > lDefault ? (h + 3) * 2 + 5 : lDefault;
  EXPECT_EQ(lTwoLines, lRow->GetItemHeight());
  EXPECT_EQ((h + 3) * 2 > lDefault, lRow->GetDrawLabelAtTop());
  // Cancelled: nothing changes.
  lRow->ShowEditor();
  EXPECT_EQ((std::vector<std::string>{mA, mB}), lRow->GetFiles());
  EXPECT_EQ(lTwoLines, lRow->GetItemHeight());
  lRow->ShowEditor();
  EXPECT_EQ(std::vector<std::string>{mA}, lRow->GetFiles());
  EXPECT_EQ(lDefault, lRow->GetItemHeight());
  EXPECT_FALSE(lRow->GetDrawLabelAtTop());
  // The folder dialog starts on the first entry and keeps the one folder.
  lRow->SetOption(FILEOPT_SELECTFOLDER, true);
  lRow->ShowEditor();
  ASSERT_EQ(1u, lDialogs.mFolders.size());
  EXPECT_EQ(mA, lDialogs.mFolders[0].mInitialFolder);
  EXPECT_EQ("Select Folder", lDialogs.mFolders[0].mTitle);
  EXPECT_EQ(std::vector<std::string>{mDir.path().toStdString()}, lRow->GetFiles());
}

// ---- hyperlink row

class Links : public Items {
 protected:
  // The layout is brought up to date before the row hears that it is expanded. The repaint draws
  // the window at once instead of on a later event, so the tests start from a drawn link.
  COptionTreeItemHyperLink* Link(uint32_t aOptions) {
    auto* lRow = Add<COptionTreeItemHyperLink>("Link");
    EXPECT_TRUE(lRow->CreateHyperLinkItem(aOptions, "https://example.org/x", kLink, kHover, kVisited));
    mTree.UpdatedItems();
    mTree.EnsureLayout();
    lRow->ExpandStateChanged(true);
    lRow->GetEditorWindow()->repaint();
    return lRow;
  }
  QPoint OnLink(COptionTreeItemHyperLink* aRow) { return aRow->GetLinkRect().center(); }
  // The pointer to aPoint of the window, with the move message the window gets.
  static void MoveTo(QWidget* aWindow, QPoint aPoint) {
    // Both the real pointer and the event are needed: the event starts the hover look, while its
    // end is decided later from where the pointer is, without another message.
    QCursor::setPos(aWindow->mapToGlobal(aPoint));
    QMouseEvent lMove(QEvent::MouseMove, aPoint, aWindow->mapToGlobal(aPoint), Qt::NoButton, Qt::NoButton,
                      {});
    QCoreApplication::sendEvent(aWindow, &lMove);
  }
  static constexpr QColor kLink{0, 0, 255};
  static constexpr QColor kHover{255, 0, 0};
  static constexpr QColor kVisited{0, 128, 0};
  // Records each address and answers false, so every opening in these tests counts as failed.
  RecordingLinkOpener mOpener{false};
};

TEST_F(Links, AClickOpensOnceAndMarksVisitedEvenWhenTheOpenerFails) {
  COptionTreeItemHyperLink* lRow = Link(LINKOPT_VISITEDCOLOR);
  EXPECT_EQ(kLink, lRow->CurrentColor());
  ASSERT_FALSE(lRow->GetLinkRect().isEmpty());
  QTest::mouseClick(lRow->GetEditorWindow(), Qt::LeftButton, {}, OnLink(lRow));
  EXPECT_EQ(std::vector<std::string>{"https://example.org/x"}, mOpener.mOpened);
  EXPECT_TRUE(lRow->IsVisited());
  EXPECT_EQ(kVisited, lRow->CurrentColor());
  int lVisited = 0;
  const QImage lShown = lRow->GetEditorWindow()->grab().toImage();
  for (int y = 0; y < lShown.height(); ++y) {
    for (int x = 0; x < lShown.width(); ++x) lVisited += lShown.pixelColor(x, y).rgb() == kVisited.rgb();
  }
  EXPECT_GT(lVisited, 0);
}

TEST_F(Links, AReadOnlyLinkNeitherHoversNorOpens) {
  COptionTreeItemHyperLink* lRow = Link(LINKOPT_HOVERCOLOR);
  lRow->ReadOnly();
  MoveTo(lRow->GetEditorWindow(), OnLink(lRow));
  EXPECT_FALSE(lRow->IsHover());
  QTest::mouseClick(lRow->GetEditorWindow(), Qt::LeftButton, {}, OnLink(lRow));
  lRow->ShowEditor();
  EXPECT_TRUE(mOpener.mOpened.empty());
  EXPECT_FALSE(lRow->IsVisited());
  EXPECT_EQ(GetSysColor(COLOR_GRAYTEXT), lRow->CurrentColor());
  lRow->ReadOnly(false);
  lRow->ShowEditor();
  // ShowEditor alone opens the link, without a click. The count of one also shows that the
  // read-only attempts before it left nothing behind to open later.
  EXPECT_EQ(1u, mOpener.mOpened.size());
}

TEST_F(Links, TheHoverLookEndsOnTheNextTick) {
  // The clock and the timers are replaced before the row exists, so that a timer started by the
  // hover follows the test clock. The order of these three lines matters for the same reason.
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  ScopedClockTimers lOnClock;
  COptionTreeItemHyperLink* lRow = Link(LINKOPT_HOVERCOLOR);
  QWidget* lWindow = lRow->GetEditorWindow();
  MoveTo(lWindow, OnLink(lRow));
  ASSERT_TRUE(lRow->IsHover());
  EXPECT_EQ(kHover, lRow->CurrentColor());
  EXPECT_EQ(Qt::PointingHandCursor, lWindow->cursor().shape());
  // The pointer leaves without another mouse message.
  QCursor::setPos(lWindow->mapToGlobal(QPoint(-50, -50)));
  // The tick comes 100 ms after the hover began: at 99 the look is still there although the
  // pointer has left, and one more millisecond ends it.
  lClock.AdvanceMs(99);
  EXPECT_TRUE(lRow->IsHover());
  lClock.AdvanceMs(1);
  EXPECT_FALSE(lRow->IsHover());
  EXPECT_EQ(kLink, lRow->CurrentColor());
}

// ---- image row

class ImageRows : public Items {
 protected:
  // Each image has one plain colour, so a single pixel tells which is drawn. The valid selections
  // are 0 to 2; other values are passed on unchecked for the test of a missing selection.
  COptionTreeItemImage* Row(int aSelection) {
    auto* lRow = Add<COptionTreeItemImage>("Image");
    EXPECT_TRUE(lRow->CreateImageItem(0, QSize(16, 16), 3));
    for (QColor lColour : {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200)}) {
      QPixmap lImage(16, 16);
      lImage.fill(lColour);
      lRow->AddIcon(lImage, "");
    }
    lRow->SetSelection(aSelection);
    return lRow;
  }
};

TEST_F(ImageRows, HeightPlaceAndGreyCopy) {
  COptionTreeItemImage* lRow = Row(0);
  // 16 pixels of image with 10 above and 10 below. The image covers x from 1 to 16 and y from 10
  // to 25, and the pixels below test two of its corners and the white just outside.
  EXPECT_EQ(36, lRow->GetItemHeight());
  const QImage lDrawn = DrawnValue(lRow);
  EXPECT_EQ(QColor(200, 40, 40).rgb(), lDrawn.pixelColor(1, 10).rgb());
  EXPECT_EQ(QColor(200, 40, 40).rgb(), lDrawn.pixelColor(16, 25).rgb());
  EXPECT_EQ(QColor(Qt::white).rgb(), lDrawn.pixelColor(1, 9).rgb());
  EXPECT_EQ(QColor(Qt::white).rgb(), lDrawn.pixelColor(17, 10).rgb());
  lRow->ReadOnly();
  // The weighted sum is 59.8 + 23.48 + 4.56 = 87.84, cut to 87 and not rounded.
  const int g = static_cast<int>(0.299 * 200 + 0.587 * 40 + 0.114 * 40);
  EXPECT_EQ(QColor(g, g, g).rgb(), DrawnValue(lRow).pixelColor(8, 18).rgb());
  // Black stays black, transparency stays.
  QImage lSource(2, 1, QImage::Format_ARGB32);
  lSource.setPixel(0, 0, qRgba(0, 0, 0, 255));
  lSource.setPixel(1, 0, qRgba(10, 20, 30, 0));
  const QImage lGrey = GreyCopy(lSource);
  EXPECT_EQ(qRgba(0, 0, 0, 255), lGrey.pixel(0, 0));
  EXPECT_EQ(0, qAlpha(lGrey.pixel(1, 0)));
}

TEST_F(ImageRows, ASelectionOutsideTheListShowsNoSelection) {
  COptionTreeItemImage* lRow = Row(5);
  // The row draws its text one pixel further right than DrawnText does. Columns 0 to 198 of the
  // expected image are therefore compared with columns 1 to 199 of the drawn one.
  EXPECT_EQ(DrawnText("No selection made.", 36, lRow->GetTextColor(), DT_SINGLELINE | DT_VCENTER)
                .copy(0, 0, 199, 36),
            DrawnValue(lRow).copy(1, 0, 199, 36));
}

TEST_F(ImageRows, TheRowOpensThePopUpAndTakesItsChoice) {
  COptionTreeItemImage* lRow = Row(0);
  // It takes two clicks: this one shows the row's window, and the next, on that window, opens the
  // pop-up and hides the window again.
  Click(lRow);
  QWidget* lWindow = lRow->GetEditorWindow();
  ASSERT_TRUE(lWindow->isVisible());
  QTest::mouseClick(lWindow, Qt::LeftButton, {}, QPoint(5, 5));
  COptionTreeImagePopUp* lPopUp = lRow->GetPopUp();
  ASSERT_NE(nullptr, lPopUp);
  EXPECT_FALSE(lWindow->isVisible());
  QTest::mouseClick(lPopUp, Qt::LeftButton, {}, lPopUp->GetCells()[2].center());
  // The closed pop-up is destroyed here, so lPopUp must not be used afterwards; the row's own
  // pointer to it is null from then on.
  Flush();
  EXPECT_EQ(2, lRow->GetSelection());
  EXPECT_EQ(nullptr, lRow->GetPopUp());
  EXPECT_FALSE(lRow->HasFocusFlag());
}

TEST_F(ImageRows, ImagesFromTheTableAtTheRowsSizeWithTheMaskTransparent) {
  QImage lBitmap(32, 32, QImage::Format_RGB32);
  lBitmap.fill(QColor(255, 0, 255));
  lBitmap.setPixelColor(0, 0, QColor(10, 20, 30));
  // One image is entered under both a number and a name, and the row finds it by either. 7002 and
  // "no such image" are not entered, so those calls fail and add nothing to the count.
  AddImage(7001, "marker", lBitmap);
  auto* lRow = Add<COptionTreeItemImage>("Image");
  ASSERT_TRUE(lRow->CreateImageItem(0, QSize(16, 16), 3));
  EXPECT_TRUE(lRow->AddBitmap(7001, QColor(255, 0, 255), "by number"));
  EXPECT_TRUE(lRow->AddIcon("marker", "by name"));
  EXPECT_FALSE(lRow->AddIcon(7002, "unknown"));
  EXPECT_FALSE(lRow->AddBitmap("no such image", QColor(), "unknown"));
  EXPECT_EQ(2, lRow->GetImageCount());
  lRow->SetSelection(0);
  // The mask colour is transparent: the row's background shows through.
  const QImage lDrawn = DrawnValue(lRow);
  EXPECT_EQ(QColor(Qt::white).rgb(), lDrawn.pixelColor(10, 20).rgb());
  lRow->SetSelection(1);
  // The same image added as an icon was given no mask colour, so its fill stays visible at the
  // point where the bitmap let the white background through.
  EXPECT_EQ(QColor(255, 0, 255).rgb(), DrawnValue(lRow).pixelColor(10, 20).rgb());
}
