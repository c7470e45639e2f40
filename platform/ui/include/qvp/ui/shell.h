// File and folder dialogs and the opening of links behind interfaces: the kit asks through
// RunFileDialog, RunFolderDialog and OpenLink, handlers answer. Tests install ScriptedFileDialogs,
// which answers like a user from a script, and RecordingLinkOpener.
#pragma once

#include <qvp/visibility.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

struct FileDialogRequest {
  bool mOpen = true;
  bool mMultiple = false;
  std::string mTitle;
  std::string mDefaultExtension;
  // The path the dialog starts on.
  std::string mFileName;
  // Qt name filters, "description (pattern pattern)".
  std::vector<std::string> mNameFilters;
};

struct FolderDialogRequest {
  std::string mTitle;
  std::string mInitialFolder;
};

class FileDialogHandler {
 public:
  // False when the user cancelled; otherwise the chosen paths (at least one).
  virtual bool ChooseFiles(QWidget* aParent, const FileDialogRequest& aRequest,
                           std::vector<std::string>& aPaths) = 0;
  virtual bool ChooseFolder(QWidget* aParent, const FolderDialogRequest& aRequest, std::string& aFolder) = 0;

 protected:
  ~FileDialogHandler() = default;
};

// Installs a handler (null: Qt's dialogs) and answers the one it replaces.
FileDialogHandler* SetFileDialogHandler(FileDialogHandler* aHandler);
bool RunFileDialog(QWidget* aParent, const FileDialogRequest& aRequest, std::vector<std::string>& aPaths);
bool RunFolderDialog(QWidget* aParent, const FolderDialogRequest& aRequest, std::string& aFolder);

// Installed for its life: records every request and answers with the next entry of the script; an
// empty entry, or a used-up script, is a cancel.
class ScriptedFileDialogs : public FileDialogHandler {
 public:
  explicit ScriptedFileDialogs(std::vector<std::vector<std::string>> aAnswers = {});
  ~ScriptedFileDialogs();
  ScriptedFileDialogs(const ScriptedFileDialogs&) = delete;
  ScriptedFileDialogs& operator=(const ScriptedFileDialogs&) = delete;
  bool ChooseFiles(QWidget* aParent, const FileDialogRequest& aRequest,
                   std::vector<std::string>& aPaths) override;
  bool ChooseFolder(QWidget* aParent, const FolderDialogRequest& aRequest, std::string& aFolder) override;

  std::vector<FileDialogRequest> mFiles;
  std::vector<FolderDialogRequest> mFolders;

 private:
  std::deque<std::vector<std::string>> mAnswers;
  FileDialogHandler* mPrevious;
};

class LinkOpener {
 public:
  // Answers whether the link could be handed on.
  virtual bool Open(std::string_view aLink) = 0;

 protected:
  ~LinkOpener() = default;
};

// Installs an opener (null: the desktop's) and answers the one it replaces.
LinkOpener* SetLinkOpener(LinkOpener* aOpener);
// A text without a scheme is a local path.
bool OpenLink(std::string_view aLink);

// Installed for its life: records every link and answers mAnswer.
class RecordingLinkOpener : public LinkOpener {
 public:
  explicit RecordingLinkOpener(bool aAnswer = true);
  ~RecordingLinkOpener();
  RecordingLinkOpener(const RecordingLinkOpener&) = delete;
  RecordingLinkOpener& operator=(const RecordingLinkOpener&) = delete;
  bool Open(std::string_view aLink) override;

  std::vector<std::string> mOpened;
  bool mAnswer;

 private:
  LinkOpener* mPrevious;
};

}  // namespace qvp::ui
QV_INTERNAL_END
