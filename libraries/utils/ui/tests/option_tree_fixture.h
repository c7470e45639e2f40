// The offscreen fixture of the item tests: a shown, active tree with one expanded category, and
// helpers that click rows at their value and draw a row's value into an image.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <qvp/ui/application.h>
#include <qvp/ui/drawing.h>
#include <memory>
#include <string>
#include <vector>

#include "OptionTree.h"
#include "OptionTreeItem.h"

namespace option_tree_test {

using namespace qvp::ui;

class Recorder : public OptionTreeListener {
 public:
  intptr_t OnTreeNotify(COptionTree*, int aCode, COptionTreeItem* aItem) override {
    if (aCode == OTN_ITEM_CHANGED) mChanged.push_back(aItem);
    return 0;
  }
  std::vector<COptionTreeItem*> mChanged;
};

// Counts how often a row closes its editing window through Commit.
template <class T>
class Counted : public T {
 public:
  void CommitEditor() override {
    ++mCommits;
    T::CommitEditor();
  }
  int mCommits = 0;
};

// A shown, active tree 420 x 500 with one expanded category the tests add rows to.
class Items : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AppStatus::kReady, EnsureApplication());
    mParent = std::make_unique<QWidget>();
    mParent->resize(420, 500);
    ASSERT_TRUE(mTree.Create(mParent.get(), QRect(0, 0, 420, 500), OTO_SHOWINFO, 99, &mRecorder));
    mTree.SetNotify(true, &mRecorder);
    mCategory = new COptionTreeItem();
    mCategory->SetLabelText("Items");
    mTree.InsertItem(mCategory);
    mCategory->Expand(true);
    mParent->show();
    mParent->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mParent.get())) << "the tree's window never became active";
  }
  template <class T>
  T* Add(const char* aLabel) {
    auto* lItem = new T();
    lItem->SetLabelText(aLabel);
    mTree.InsertItem(lItem, mCategory);
    return lItem;
  }
  QWidget* Viewport() { return mTree.GetList()->viewport(); }
  QPoint Value(COptionTreeItem* aItem) {
    mTree.UpdatedItems();
    mTree.EnsureLayout();
    return {mTree.GetDivider() + 60,
            aItem->GetLocation().y() - mTree.GetOrigin().y() + aItem->GetItemHeight() / 2};
  }
  void Click(COptionTreeItem* aItem) {
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Value(aItem));
    QApplication::processEvents();
  }
  // The row's value as drawn, and aText drawn the way a value is, side by side.
  QImage DrawnValue(COptionTreeItem* aItem) {
    QImage lImage(200, aItem->GetItemHeight(), QImage::Format_RGB32);
    lImage.fill(Qt::white);
    QPainter lDc(&lImage);
    aItem->DrawValue(&lDc, QRect(0, 0, 200, aItem->GetItemHeight()));
    return lImage;
  }
  QImage DrawnText(const std::string& aText, int aHeight, QColor aColour, unsigned aFormat) {
    QImage lImage(200, aHeight, QImage::Format_RGB32);
    lImage.fill(Qt::white);
    QPainter lDc(&lImage);
    lDc.setFont(COptionTree::GetNormalFont());
    lDc.setPen(aColour);
    QRect lRect(0, 0, 200, aHeight);
    DrawText(lDc, aText, lRect, aFormat);
    return lImage;
  }
  static int CountColour(const QImage& aImage, QColor aColour) {
    int lCount = 0;
    for (int y = 0; y < aImage.height(); ++y) {
      for (int x = 0; x < aImage.width(); ++x) lCount += aImage.pixelColor(x, y).rgb() == aColour.rgb();
    }
    return lCount;
  }

  Recorder mRecorder;
  std::unique_ptr<QWidget> mParent;
  COptionTree mTree;
  COptionTreeItem* mCategory = nullptr;
};

}  // namespace option_tree_test
