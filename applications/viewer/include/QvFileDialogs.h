// File dialogs behind an interface, as the message boxes are: the application asks, a handler shows
// them. Tests and the headless driver answer from a script.
#pragma once

#include <deque>
#include <string>

class QWidget;

struct QvFileDialogRequest {
  bool mOpen = false;
  std::string mDefaultExtension;
  std::string mInitialName;
  // Pairs of description and pattern, separated by '|'.
  std::string mFilter;
  bool mConfirmOverwrite = false;
};

class QvFileDialogs {
 public:
  // true with the chosen path; false when the user cancels.
  virtual bool Show(QWidget* aParent, const QvFileDialogRequest& aRequest, std::string& aPath) = 0;

 protected:
  ~QvFileDialogs() = default;
};

// The Qt file dialogs.
QvFileDialogs& QtFileDialogs();

// Answers each dialog with the next path of its script (an empty one cancels), then cancels.
class ScriptedFileDialogs : public QvFileDialogs {
 public:
  explicit ScriptedFileDialogs(std::deque<std::string> aPaths = {}) : mPaths(std::move(aPaths)) {}
  bool Show(QWidget* aParent, const QvFileDialogRequest& aRequest, std::string& aPath) override;
  std::deque<std::string> mPaths;
  std::deque<QvFileDialogRequest> mShown;
};
