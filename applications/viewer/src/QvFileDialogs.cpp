/*
 * Asks for a file path in two interchangeable ways: a modal Qt dialog behind one shared static
 * object, or a queue of prepared answers that opens no window.
 */
#include "QvFileDialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace {

class QtDialogs : public QvFileDialogs {
 public:
  bool Show(QWidget* aParent, const QvFileDialogRequest& aRequest, std::string& aPath) override {
    // "Description|pattern|..." becomes Qt's "Description (pattern);;..." list.
    QStringList lParts = QString::fromStdString(aRequest.mFilter).split('|', Qt::SkipEmptyParts);
    QStringList lFilters;
    // Only the description of each pair is kept, and Qt reads the patterns from its parentheses:
    // "Bitmap (*.bmp)|*.bmp" gives "Bitmap (*.bmp)". A last part without a partner is dropped.
    for (qsizetype i = 0; i + 1 < lParts.size(); i += 2) lFilters << lParts[i];
    QFileDialog lDialog(aParent);
    lDialog.setAcceptMode(aRequest.mOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    lDialog.setDefaultSuffix(QString::fromStdString(aRequest.mDefaultExtension));
    lDialog.setNameFilters(lFilters);
    lDialog.setOption(QFileDialog::DontConfirmOverwrite, !aRequest.mConfirmOverwrite);
    lDialog.selectFile(QString::fromStdString(aRequest.mInitialName));
    if (lDialog.exec() != QDialog::Accepted || lDialog.selectedFiles().isEmpty()) return false;
    aPath = lDialog.selectedFiles().front().toStdString();
    return true;
  }
};

}  // namespace

QvFileDialogs& QtFileDialogs() {
  static QtDialogs sDialogs;
  return sDialogs;
}

bool ScriptedFileDialogs::Show(QWidget*, const QvFileDialogRequest& aRequest, std::string& aPath) {
  mShown.push_back(aRequest);
  if (mPaths.empty()) return false;
  // An empty entry acts as a cancelled dialog: it is used up and empties aPath, whereas an empty
  // queue leaves aPath untouched.
  aPath = mPaths.front();
  mPaths.pop_front();
  return !aPath.empty();
}
