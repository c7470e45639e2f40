// File and folder dialogs and link opening: the handlers in force, Qt's backends and the test ones.
#include "qvp/ui/shell.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include "qvp/ui/application.h"

namespace qvp::ui {
namespace {

// Sends requests for file dialogs, folder dialogs and link opening to a replaceable handler,
// falling back to Qt when none is set. RunFileDialog, RunFolderDialog and OpenLink look up the
// process-wide pointer at each call, so a change of handler takes effect at once. The scripted and
// recording classes install themselves on construction and put the previous handler back on
// destruction, so nested ones must be destroyed in reverse order.
class QtDialogs : public FileDialogHandler {
 public:
  bool ChooseFiles(QWidget* aParent, const FileDialogRequest& aRequest,
                   std::vector<std::string>& aPaths) override {
    if (EnsureApplication() != AppStatus::kReady) return false;
    QFileDialog lDialog(aParent, QString::fromStdString(aRequest.mTitle));
    lDialog.setAcceptMode(aRequest.mOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // AnyFile lets a save name a file that does not exist yet; opening accepts only existing ones.
    lDialog.setFileMode(!aRequest.mOpen      ? QFileDialog::AnyFile
                        : aRequest.mMultiple ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
    if (!aRequest.mDefaultExtension.empty())
      lDialog.setDefaultSuffix(QString::fromStdString(aRequest.mDefaultExtension));
    QStringList lFilters;
    for (const std::string& lFilter : aRequest.mNameFilters) lFilters << QString::fromStdString(lFilter);
    if (!lFilters.isEmpty()) lDialog.setNameFilters(lFilters);
    if (!aRequest.mFileName.empty()) lDialog.selectFile(QString::fromStdString(aRequest.mFileName));
    // Cancelling returns before aPaths is touched, so the caller's list survives.
    if (lDialog.exec() != QDialog::Accepted || lDialog.selectedFiles().isEmpty()) return false;
    aPaths.clear();
    for (const QString& lPath : lDialog.selectedFiles()) aPaths.push_back(lPath.toStdString());
    return true;
  }
  bool ChooseFolder(QWidget* aParent, const FolderDialogRequest& aRequest, std::string& aFolder) override {
    if (EnsureApplication() != AppStatus::kReady) return false;
    const QString lFolder = QFileDialog::getExistingDirectory(
        aParent, QString::fromStdString(aRequest.mTitle), QString::fromStdString(aRequest.mInitialFolder));
    // Qt returns an empty string when the user cancels; aFolder then keeps its value.
    if (lFolder.isEmpty()) return false;
    aFolder = lFolder.toStdString();
    return true;
  }
};

class DesktopOpener : public LinkOpener {
 public:
  bool Open(std::string_view aLink) override {
    // The length is passed along because a string_view need not end in a zero.
    const QString lText = QString::fromUtf8(aLink.data(), static_cast<int>(aLink.size()));
    const QUrl lUrl(lText);
    // Text without a scheme, such as docs/help.html, is taken as a local path; anything else goes
    // to the desktop as a URL.
    return QDesktopServices::openUrl(lUrl.scheme().isEmpty() ? QUrl::fromLocalFile(lText) : lUrl);
  }
};

QtDialogs gQtDialogs;
DesktopOpener gDesktopOpener;
// Null means Qt's own backend. The pointers do not own their targets, which must outlive their
// time in force.
FileDialogHandler* gDialogs = nullptr;
LinkOpener* gOpener = nullptr;

}  // namespace

// Returns the handler replaced, possibly null, so that the caller can restore it; passing null
// brings Qt's dialogs back.
FileDialogHandler* SetFileDialogHandler(FileDialogHandler* aHandler) {
  FileDialogHandler* lPrevious = gDialogs;
  gDialogs = aHandler;
  return lPrevious;
}

bool RunFileDialog(QWidget* aParent, const FileDialogRequest& aRequest, std::vector<std::string>& aPaths) {
  return (gDialogs != nullptr ? gDialogs : &gQtDialogs)->ChooseFiles(aParent, aRequest, aPaths);
}

bool RunFolderDialog(QWidget* aParent, const FolderDialogRequest& aRequest, std::string& aFolder) {
  return (gDialogs != nullptr ? gDialogs : &gQtDialogs)->ChooseFolder(aParent, aRequest, aFolder);
}

ScriptedFileDialogs::ScriptedFileDialogs(std::vector<std::vector<std::string>> aAnswers)
    : mAnswers(aAnswers.begin(), aAnswers.end()), mPrevious(SetFileDialogHandler(this)) {}

ScriptedFileDialogs::~ScriptedFileDialogs() { SetFileDialogHandler(mPrevious); }

// The request is recorded even when no answer is left. Each call uses up one answer, and an empty
// one plays a user who cancels.
bool ScriptedFileDialogs::ChooseFiles(QWidget*, const FileDialogRequest& aRequest,
                                      std::vector<std::string>& aPaths) {
  mFiles.push_back(aRequest);
  if (mAnswers.empty()) return false;
  std::vector<std::string> lAnswer = std::move(mAnswers.front());
  mAnswers.pop_front();
  if (lAnswer.empty()) return false;
  aPaths = std::move(lAnswer);
  return true;
}

// Takes its answers from the same queue as ChooseFiles, so the script must list them in the order
// the dialogs come up. Only the first path of an answer is used.
bool ScriptedFileDialogs::ChooseFolder(QWidget*, const FolderDialogRequest& aRequest, std::string& aFolder) {
  mFolders.push_back(aRequest);
  if (mAnswers.empty()) return false;
  std::vector<std::string> lAnswer = std::move(mAnswers.front());
  mAnswers.pop_front();
  if (lAnswer.empty()) return false;
  aFolder = lAnswer.front();
  return true;
}

// Works as SetFileDialogHandler does, with null standing for the desktop's opener.
LinkOpener* SetLinkOpener(LinkOpener* aOpener) {
  LinkOpener* lPrevious = gOpener;
  gOpener = aOpener;
  return lPrevious;
}

bool OpenLink(std::string_view aLink) {
  return (gOpener != nullptr ? gOpener : &gDesktopOpener)->Open(aLink);
}

RecordingLinkOpener::RecordingLinkOpener(bool aAnswer) : mAnswer(aAnswer), mPrevious(SetLinkOpener(this)) {}

RecordingLinkOpener::~RecordingLinkOpener() { SetLinkOpener(mPrevious); }

// Nothing is opened: the link is noted and the answer fixed at construction is returned.
bool RecordingLinkOpener::Open(std::string_view aLink) {
  mOpened.emplace_back(aLink);
  return mAnswer;
}

}  // namespace qvp::ui
