/*
 * Asks for a movie file and a codec and turns the answer into a configured compressor. The
 * function at the end seeds the dialog from a given compressor, runs it modally and stores the
 * result on OK. While it is open, DoDataExchange carries the two names between members and edits,
 * and the handlers read the controls, change one member, write both back and then decide again
 * whether OK is usable.
 */
#include "QvMovieSelectionDialog.h"

#include <QLineEdit>
#include <memory>

namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;

constexpr ControlSpec kMovieSelectionDialogControls[] = {
    {.mText = "Save movie to:", .mRow = 0, .mColumn = 0},
    {.mId = QvMovieSelectionDialog::IDC_MOVIE_FILE, .mKind = ControlKind::kEdit, .mRow = 0, .mColumn = 1},
    {.mId = QvMovieSelectionDialog::IDC_BROWSE_FILE,
     .mKind = ControlKind::kButton,
     .mText = "...",
     .mRow = 0,
     .mColumn = 2},
    {.mText = "Codec:", .mRow = 1, .mColumn = 0},
    {.mId = QvMovieSelectionDialog::IDC_CODEC, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1},
    {.mId = QvMovieSelectionDialog::IDC_CHOOSE_CODEC,
     .mKind = ControlKind::kButton,
     .mText = "...",
     .mRow = 1,
     .mColumn = 2},
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 2, .mColumn = 1},
    {.mId = qvp::ui::IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 2, .mColumn = 2},
};

}  // namespace

// A null aDialogs selects the Qt file dialogs. One that is passed is kept as a plain pointer and
// must outlive this dialog.
QvMovieSelectionDialog::QvMovieSelectionDialog(QWidget* aParent, QvFileDialogs* aDialogs)
    : qvp::ui::Dialog(kMovieSelectionDialogControls, "Save movie to...", aParent),
      mDialogs(aDialogs != nullptr ? aDialogs : &QtFileDialogs()) {}

bool QvMovieSelectionDialog::OnInitDialog() {
  qvp::ui::Dialog::OnInitDialog();
  // The codec text comes from the compressor settings, so typing in it is blocked and the chooser
  // button changes it.
  if (auto* lCodec = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), IDC_CODEC)))
    lCodec->setReadOnly(true);
  // With the edit as context object, the connection goes when the edit does.
  if (auto* lFile = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), IDC_MOVIE_FILE)))
    QObject::connect(lFile, &QLineEdit::textChanged, lFile, [this] { OnFileNameChange(); });
  RefreshCodec();
  // RefreshCodec returns early when the name cannot be read, so OK is decided here for that case
  // too.
  EnableOk();
  return true;
}

void QvMovieSelectionDialog::DoDataExchange(qvp::ui::DataExchange& aExchange) {
  // The codec first: setting the file's text reads the texts back at once.
  aExchange.Text(IDC_CODEC, mCodecName);
  aExchange.Text(IDC_MOVIE_FILE, mFileName);
}

void QvMovieSelectionDialog::OnCommand(int aId) {
  switch (aId) {
    case IDC_BROWSE_FILE:
      OnBrowse();
      return;
    case IDC_CHOOSE_CODEC:
      if (QvVideoCompressor::ChooseCompressor(mCompressorSettings, GetWidget()) == QV_RESULT_OK)
        RefreshCodec();
      return;
    default:
      qvp::ui::Dialog::OnCommand(aId);
  }
}

// A codec whose name cannot be read keeps the text shown; the reason stays for the caller.
void QvMovieSelectionDialog::RefreshCodec() {
  std::string lName;
  try {
    QvVideoCompressor::GetCompressorName(mCompressorSettings, lName);
  } catch (const QvErrorInfo& lError) {
    mCodecError = lError.mMessage;
    return;
  }
  mCodecError.clear();
  // The write back sets both texts, so the typed file name is read into its member first or it
  // would be replaced by an older one.
  UpdateData(true);
  mCodecName = lName;
  UpdateData(false);
  EnableOk();
}

void QvMovieSelectionDialog::OnBrowse() {
  QvFileDialogRequest lRequest;
  lRequest.mOpen = true;
  lRequest.mDefaultExtension = "avi";
  lRequest.mFilter = kFilter;
  lRequest.mConfirmOverwrite = true;
  std::string lPath;
  // Leaving the file dialog without a path keeps the current name.
  if (!mDialogs->Show(GetWidget(), lRequest, lPath)) return;
  UpdateData(true);
  mFileName = lPath;
  UpdateData(false);
  EnableOk();
}

// Runs while the user types and also when UpdateData(false) puts a different file name into the
// edit.
void QvMovieSelectionDialog::OnFileNameChange() {
  UpdateData(true);
  EnableOk();
}

void QvMovieSelectionDialog::EnableOk() {
  if (HasWindow()) GetControls().Enable(qvp::ui::IDOK, !mFileName.empty() && !mCodecName.empty());
}

bool QvRunMovieSelection(std::unique_ptr<QvVideoCompressor>& aCompressor, QWidget* aParent,
                         QvFileDialogs* aDialogs) {
  QvMovieSelectionDialog lDialog(aParent, aDialogs);
  if (aCompressor) {
    lDialog.mFileName = aCompressor->GetFileName();
    lDialog.mCompressorSettings = aCompressor->GetSettings();
  }
  // Any result but OK returns before a compressor is created or either setter is called.
  if (lDialog.DoModal() != qvp::ui::IDOK) return false;
  if (!aCompressor) aCompressor = std::make_unique<QvVideoCompressor>();
  aCompressor->SetSettings(lDialog.mCompressorSettings);
  aCompressor->SetFileName(lDialog.mFileName);
  return true;
}
