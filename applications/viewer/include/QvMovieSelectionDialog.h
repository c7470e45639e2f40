// "Save movie to...": the movie file and the codec of the acquisition page's movie saves. OK is
// enabled only while both the file name and the codec's name are there.
#pragma once

#include <memory>
#include <string>

#include <qvp/ui/dialog.h>

#include "QvFileDialogs.h"
#include "QvVideoCompressor.h"

class QvMovieSelectionDialog : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 144;
  static constexpr int IDC_MOVIE_FILE = 1097;
  static constexpr int IDC_CODEC = 1098;
  static constexpr int IDC_BROWSE_FILE = 1099;
  static constexpr int IDC_CHOOSE_CODEC = 1100;
  static constexpr const char* kFilter = "Movie files (*.avi)|*.avi|All Files (*.*)|*.*||";

  // aDialogs: the file dialogs to browse with (null: the Qt ones).
  explicit QvMovieSelectionDialog(QWidget* aParent = nullptr, QvFileDialogs* aDialogs = nullptr);

  bool OnInitDialog() override;

  std::string mFileName;
  std::string mCodecName;
  QvCompressorSettings mCompressorSettings;
  // Why the codec's name could not be read, or empty.
  std::string mCodecError;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnCommand(int aId) override;

 private:
  void RefreshCodec();
  void OnBrowse();
  void OnFileNameChange();
  void EnableOk();

  QvFileDialogs* mDialogs;
};

// "Properties..." of the acquisition page: runs the dialog over the page's writer (made at the first
// OK). True when the user confirmed; the page then selects the movie format.
bool QvRunMovieSelection(std::unique_ptr<QvVideoCompressor>& aCompressor, QWidget* aParent = nullptr,
                         QvFileDialogs* aDialogs = nullptr);
