// The movie writer's files parsed back chunk by chunk, its codec record and names, and the movie
// selection dialog offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QLineEdit>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "LittleEndian.h"
#include "QvMovieSelectionDialog.h"
#include "QvVideoCompressor.h"
#include "avi_reader.h"
#include "qv_ui_test.h"
#include "temp_folder.h"

#include "lav_reader.h"

namespace {

using qvtest::AviFile;
using qvtest::Decode;
using qvtest::DecodedMovie;
using qvtest::ReadAvi;

// A top-down frame whose row i holds bytes of value i + 1 (and the row's first pixel its x).
std::vector<uint8_t> RowFrame(uint16_t aWidth, uint16_t aHeight) {
  std::vector<uint8_t> lFrame(size_t(aWidth) * aHeight * 4);
  for (uint32_t i = 0; i < aHeight; ++i)
    memset(&lFrame[size_t(i) * aWidth * 4], int(i + 1), size_t(aWidth) * 4);
  return lFrame;
}

QvCompressorSettings Uncompressed() {
  QvCompressorSettings lSettings;
  lSettings.mSize = 64;
  lSettings.mType = QvVideoCompressor::kTypeVideoCodec;
  lSettings.mHandler = QvVideoCompressor::kHandlerDIB;
  lSettings.mCompressor = 1;
  lSettings.mQuality = 7500;
  return lSettings;
}

std::string Message(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

TEST(QvVideoCompressorTest, HeadersTellRateSizeAndFormat) {
  struct Case {
    double mRate;
    uint16_t mWidth, mHeight;
    uint32_t mStreamRate;
    uint32_t mFrameSize;
  };
  const Case kCases[] = {
      {.mRate = 25.0, .mWidth = 640, .mHeight = 480, .mStreamRate = 2500, .mFrameSize = 1228800},
      {.mRate = 12.5, .mWidth = 3, .mHeight = 2, .mStreamRate = 1250, .mFrameSize = 24},
      {.mRate = 29.997, .mWidth = 5, .mHeight = 1, .mStreamRate = 2999, .mFrameSize = 20},
  };
  qvtest::TempFolder lFolder;
  for (const Case& lCase : kCases) {
    const std::string lPath = lFolder.File("rate.avi");
    QvVideoCompressor lWriter;
    lWriter.SetSettings(Uncompressed());
    lWriter.SetFileName(lPath);
    ASSERT_EQ(QV_RESULT_OK, lWriter.Open(lCase.mWidth, lCase.mHeight, 4, lCase.mRate)) << Message(lWriter);
    EXPECT_EQ(lCase.mFrameSize, lWriter.GetFrameSize());
    ASSERT_EQ(QV_RESULT_OK, lWriter.AddFrame(RowFrame(lCase.mWidth, lCase.mHeight).data()));
    ASSERT_EQ(QV_RESULT_OK, lWriter.Close());
    AviFile lAvi;
    ASSERT_TRUE(ReadAvi(lPath, lAvi)) << lAvi.mError;
    EXPECT_EQ("vids", lAvi.mStreamType);
    EXPECT_EQ("DIB ", lAvi.mHandler);
    EXPECT_EQ(100u, lAvi.mScale);
    EXPECT_EQ(lCase.mStreamRate, lAvi.mRate) << lCase.mRate;
    EXPECT_EQ(lCase.mFrameSize, lAvi.mSuggestedBufferSize);
    EXPECT_EQ(lCase.mFrameSize, lAvi.mSampleSize);
    EXPECT_EQ(7500u, lAvi.mQuality);
    EXPECT_EQ((std::array<uint16_t, 4>{0, lCase.mHeight, lCase.mWidth, 0}), lAvi.mFrameRect);
    EXPECT_EQ(40u, lAvi.mFormatSize);
    EXPECT_EQ(lCase.mWidth, lAvi.mWidth);
    EXPECT_EQ(lCase.mHeight, lAvi.mHeight);
    EXPECT_EQ(1u, lAvi.mPlanes);
    EXPECT_EQ(32u, lAvi.mBitCount);
    EXPECT_EQ(0u, lAvi.mCompression);
    EXPECT_EQ(lCase.mFrameSize, lAvi.mImageSize);
    EXPECT_EQ(10000u, lAvi.mXPelsPerMeter);
    EXPECT_EQ(10000u, lAvi.mYPelsPerMeter);
    EXPECT_EQ("Video Stream", lAvi.mStreamName);
  }
}

// Frames are stored bottom-up, one "00db" chunk each, every one indexed as a key frame.
// A compressed movie's stream header gives the rate as an uncompressed one's does: in hundredths of a
// frame a second over a scale of 100, never as the container library's reduced pair; the system's
// reader takes the same rate from it.
TEST(QvVideoCompressorTest, CompressedMoviesTellTheRateInHundredths) {
  const struct {
    double mRate;
    uint32_t mStreamRate;
  } kCases[] = {{.mRate = 12.5, .mStreamRate = 1250},
                {.mRate = 25.0, .mStreamRate = 2500},
                {.mRate = 29.997, .mStreamRate = 2999}};
  qvtest::TempFolder lFolder;
  constexpr uint16_t kWidth = 32, kHeight = 16;
  const std::vector<QvCodecInfo>& lCodecs = QvVideoCompressor::GetCodecs();
  int lCompressed = 0;
  for (size_t i = 0; i < lCodecs.size(); ++i) {
    if (lCodecs[i].mCodecId == 0) continue;
    ++lCompressed;
    for (const auto& lCase : kCases) {
      SCOPED_TRACE(testing::Message() << lCodecs[i].mName << " at " << lCase.mRate << " frames a second");
      QvCompressorSettings lSettings = Uncompressed();
      lSettings.mHandler = lCodecs[i].mHandler;
      lSettings.mCompressor = uint32_t(i + 1);
      const std::string lPath = lFolder.File("rate-" + std::to_string(i) + ".avi");
      QvVideoCompressor lWriter;
      lWriter.SetSettings(lSettings);
      lWriter.SetFileName(lPath);
      ASSERT_EQ(QV_RESULT_OK, lWriter.Open(kWidth, kHeight, 4, lCase.mRate)) << Message(lWriter);
      for (int f = 0; f < 3; ++f)
        ASSERT_EQ(QV_RESULT_OK, lWriter.AddFrame(RowFrame(kWidth, kHeight).data())) << Message(lWriter);
      ASSERT_EQ(QV_RESULT_OK, lWriter.Close()) << Message(lWriter);
      AviFile lAvi;
      ASSERT_TRUE(ReadAvi(lPath, lAvi)) << lAvi.mError;
      EXPECT_EQ(100u, lAvi.mScale);
      EXPECT_EQ(lCase.mStreamRate, lAvi.mRate);
      EXPECT_EQ(7500u, lAvi.mQuality);
      EXPECT_EQ(3u, lAvi.mLength);
      const DecodedMovie lMovie = Decode(lPath);
      EXPECT_EQ(3, lMovie.mPackets);
      EXPECT_EQ(0, av_cmp_q(lMovie.mTimeBase, AVRational{100, int(lCase.mStreamRate)}))
          << lMovie.mTimeBase.num << "/" << lMovie.mTimeBase.den;
    }
  }
  EXPECT_GT(lCompressed, 0) << "Motion JPEG at least";
}

TEST(QvVideoCompressorTest, FramesGoBottomUpAndAreIndexed) {
  qvtest::TempFolder lFolder;
  const std::string lPath = lFolder.File("three.avi");
  QvVideoCompressor lWriter;
  lWriter.SetSettings(Uncompressed());
  lWriter.SetFileName(lPath);
  ASSERT_EQ(QV_RESULT_OK, lWriter.Open(4, 3, 4, 25.0));
  const std::vector<uint8_t> lFrame = RowFrame(4, 3);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(QV_RESULT_OK, lWriter.AddFrame(lFrame.data()));
  EXPECT_EQ(3u, lWriter.GetFrameCount());
  ASSERT_EQ(QV_RESULT_OK, lWriter.Close());
  EXPECT_FALSE(lWriter.IsOpen());

  AviFile lAvi;
  ASSERT_TRUE(ReadAvi(lPath, lAvi)) << lAvi.mError;
  EXPECT_EQ(3u, lAvi.mTotalFrames);
  EXPECT_EQ(3u, lAvi.mLength);
  ASSERT_EQ(3u, lAvi.mFrames.size());
  std::vector<uint8_t> lBottomUp;
  for (int i = 2; i >= 0; --i)
    lBottomUp.insert(lBottomUp.end(), lFrame.begin() + i * 16, lFrame.begin() + (i + 1) * 16);
  for (const std::vector<uint8_t>& lStored : lAvi.mFrames) EXPECT_EQ(lBottomUp, lStored);
  EXPECT_EQ(3, lAvi.mFrames[0][0]) << "the first stored row is the frame's last";
  ASSERT_EQ(3u, lAvi.mIndex.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ("00db", lAvi.mIndex[i].mChunk);
    EXPECT_EQ(QvVideoCompressor::AVIIF_KEYFRAME, lAvi.mIndex[i].mFlags);
    EXPECT_EQ(48u, lAvi.mIndex[i].mSize);
    EXPECT_EQ(lAvi.mFrameOffsets[i], lAvi.mIndex[i].mOffset) << "index entry " << i;
  }
}

// 32-bit RIFF sizes must not wrap: a frame that would take the file past the limit is refused, and
// the frames before it still make a whole movie.
TEST(QvVideoCompressorTest, AFrameBeyondTheSizeLimitIsRefusedAndTheMovieStaysWhole) {
  qvtest::TempFolder lFolder;
  const std::string lPath = lFolder.File("limit.avi");
  QvVideoCompressor lWriter;
  lWriter.SetSettings(Uncompressed());
  lWriter.SetFileName(lPath);
  ASSERT_EQ(QV_RESULT_OK, lWriter.Open(4, 2, 4, 25.0));
  // Headers, two frame chunks of 8 + 32 bytes, the index header and two entries.
  lWriter.SetMaxFileSize(246 + 2 * 40 + 8 + 2 * 16);
  const std::vector<uint8_t> lFrame = RowFrame(4, 2);
  EXPECT_EQ(QV_RESULT_OK, lWriter.AddFrame(lFrame.data()));
  EXPECT_EQ(QV_RESULT_OK, lWriter.AddFrame(lFrame.data()));
  EXPECT_EQ(QV_RESULT_UNEXPECTED_EXCEPTION, lWriter.AddFrame(lFrame.data()));
  EXPECT_EQ(QvVideoCompressor::kSizeLimitMessage, Message(lWriter));
  EXPECT_EQ(2u, lWriter.GetFrameCount());
  ASSERT_EQ(QV_RESULT_OK, lWriter.Close());
  AviFile lAvi;
  ASSERT_TRUE(ReadAvi(lPath, lAvi)) << lAvi.mError;
  EXPECT_EQ(2u, lAvi.mFrames.size());
  EXPECT_EQ(2u, lAvi.mIndex.size());
  EXPECT_EQ(uint64_t(246 + 2 * 40 + 8 + 2 * 16), lAvi.mFileSize);
  EXPECT_EQ(QvVideoCompressor::kMaxFileSize, uint64_t(0x7FFFFFFF));
}

// A disk that fills up during a movie: the frames that fitted stay, and the headers count them even
// when the index no longer fits.
TEST(QvVideoCompressorTest, AMovieCutShortByAFullDiskTellsTheFramesItHolds) {
  qvtest::TempFolder lFolder;
  const std::string lPath = lFolder.File("full.avi");
  QvVideoCompressor lWriter;
  lWriter.SetSettings(Uncompressed());
  lWriter.SetFileName(lPath);
  ASSERT_EQ(QV_RESULT_OK, lWriter.Open(4, 2, 4, 25.0));
  const std::vector<uint8_t> lFrame = RowFrame(4, 2);
  {
    // Room for the headers, two frame chunks and a little more, but neither a third frame nor the index.
    qvtest::FileSizeLimit lLimit(246 + 2 * 40 + 10);
    EXPECT_EQ(QV_RESULT_OK, lWriter.AddFrame(lFrame.data()));
    EXPECT_EQ(QV_RESULT_OK, lWriter.AddFrame(lFrame.data()));
    EXPECT_EQ(QV_RESULT_UNEXPECTED_EXCEPTION, lWriter.AddFrame(lFrame.data()));
    EXPECT_EQ(QV_RESULT_FILE_ERROR, lWriter.Close());
  }
  EXPECT_EQ("Cannot write movie file!", Message(lWriter));
  AviFile lAvi;
  ASSERT_TRUE(ReadAvi(lPath, lAvi)) << lAvi.mError;
  EXPECT_EQ(2u, lAvi.mTotalFrames);
  EXPECT_EQ(2u, lAvi.mFrames.size());
  EXPECT_TRUE(lAvi.mIndex.empty());
  EXPECT_EQ(uint64_t(246 + 2 * 40), lAvi.mFileSize);
}

TEST(QvVideoCompressorTest, OpenFailuresAreRecordedWithTheirCodes) {
  qvtest::TempFolder lFolder;
  QvCompressorSettings lOther = Uncompressed();
  lOther.mHandler = QvFourCC("XVID");
  lOther.mCompressor = 0;
  struct Case {
    const char* mWhat;
    QvCompressorSettings mSettings;
    std::string mPath;
    uint16_t mBytesPerPixel;
    QvResult mResult;
    const char* mMessage;
  };
  const Case kCases[] = {
      {.mWhat = "missing folder",
       .mSettings = Uncompressed(),
       .mPath = lFolder.File("none/movie.avi"),
       .mBytesPerPixel = 4,
       .mResult = QV_RESULT_CANNOT_OPEN_FILE,
       .mMessage = "Cannot open movie file for writing!"},
      {.mWhat = "24-bit frames",
       .mSettings = Uncompressed(),
       .mPath = lFolder.File("movie.avi"),
       .mBytesPerPixel = 3,
       .mResult = QV_RESULT_UNEXPECTED_EXCEPTION,
       .mMessage = "Image format not accepted by compressor!"},
      {.mWhat = "a codec we do not have",
       .mSettings = lOther,
       .mPath = lFolder.File("movie.avi"),
       .mBytesPerPixel = 4,
       .mResult = QV_RESULT_UNEXPECTED_EXCEPTION,
       .mMessage = "Cannot find a suitable compressor!"},
  };
  for (const Case& lCase : kCases) {
    QvVideoCompressor lWriter;
    lWriter.SetSettings(lCase.mSettings);
    lWriter.SetFileName(lCase.mPath);
    EXPECT_EQ(lCase.mResult, lWriter.Open(8, 8, lCase.mBytesPerPixel, 25.0)) << lCase.mWhat;
    EXPECT_EQ(lCase.mMessage, Message(lWriter)) << lCase.mWhat;
    EXPECT_FALSE(lWriter.IsOpen()) << lCase.mWhat;
  }
}

TEST(QvVideoCompressorTest, CodecNamesAndTheChoice) {
  struct Case {
    uint32_t mType;
    uint32_t mHandler;
    const char* mName;
  };
  const Case kCases[] = {
      {.mType = QvVideoCompressor::kTypeVideoCodec,
       .mHandler = QvFourCC("DIB "),
       .mName = "Full Frames (Uncompressed)"},
      {.mType = QvVideoCompressor::kTypeVideoCodec, .mHandler = 0, .mName = ""},
      {.mType = 0, .mHandler = QvFourCC("DIB "), .mName = ""},
  };
  EXPECT_EQ(0x20424944u, QvFourCC("DIB "));
  for (const Case& lCase : kCases) {
    QvCompressorSettings lSettings;
    lSettings.mType = lCase.mType;
    lSettings.mHandler = lCase.mHandler;
    std::string lName = "stale";
    EXPECT_EQ(QV_RESULT_OK, QvVideoCompressor::GetCompressorName(lSettings, lName));
    EXPECT_EQ(lCase.mName, lName);
  }
  QvCompressorSettings lUnknown;
  lUnknown.mType = QvVideoCompressor::kTypeVideoCodec;
  lUnknown.mHandler = QvFourCC("XVID");
  std::string lName;
  EXPECT_THROW(QvVideoCompressor::GetCompressorName(lUnknown, lName), QvErrorInfo);

  ScriptedCodecChooser lChooser({-1, 0});
  QvCodecChooser* lPrevious = QvVideoCompressor::SetCodecChooser(&lChooser);
  QvCompressorSettings lSettings;
  lSettings.mQuality = 5;
  EXPECT_EQ(1u, QvVideoCompressor::ChooseCompressor(lSettings, nullptr)) << "cancelled";
  EXPECT_EQ(QvCompressorSettings{.mQuality = 5}, lSettings);
  EXPECT_EQ(QV_RESULT_OK, QvVideoCompressor::ChooseCompressor(lSettings, nullptr));
  EXPECT_EQ(64u, lSettings.mSize);
  EXPECT_EQ(QvVideoCompressor::kHandlerDIB, lSettings.mHandler);
  EXPECT_NE(0u, lSettings.mCompressor);
  EXPECT_EQ(5, lSettings.mQuality);
  ASSERT_EQ(2u, lChooser.mShown.size());
  ASSERT_LE(3u, lChooser.mShown[1].size()) << "uncompressed, Motion JPEG and FFV1 at least";
  EXPECT_STREQ("Full Frames (Uncompressed)", lChooser.mShown[1][0].mName);
  EXPECT_STREQ("Motion JPEG", lChooser.mShown[1][1].mName);
  EXPECT_STREQ("FFV1 (lossless)", lChooser.mShown[1][2].mName);
  QvVideoCompressor::SetCodecChooser(lPrevious);
}

// The dialog's OK needs both the movie file and a codec; "Properties..." keeps what it chose.
class MovieSelectionTest : public testing::Test {
 protected:
  void SetUp() override { mPrevious = QvVideoCompressor::SetCodecChooser(&mChooser); }
  void TearDown() override { QvVideoCompressor::SetCodecChooser(mPrevious); }
  static void Click(QvMovieSelectionDialog& aDialog, int aId) {
    auto* lButton = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(aDialog.GetWidget(), aId));
    ASSERT_NE(nullptr, lButton);
    lButton->click();
  }
  static bool OkEnabled(QvMovieSelectionDialog& aDialog) {
    return aDialog.GetControls().IsEnabled(qvp::ui::IDOK);
  }

  ScriptedCodecChooser mChooser;
  QvCodecChooser* mPrevious = nullptr;
  ScriptedFileDialogs mFiles;
};

TEST_F(MovieSelectionTest, OkOnlyWithBothTexts) {
  mFiles.mPaths = {"/tmp/movie.avi"};
  mChooser.mAnswers = {0};
  QvMovieSelectionDialog lDialog(nullptr, &mFiles);
  qvtest::WhileModal([&] {
    EXPECT_EQ("Save movie to...", lDialog.GetDialog()->windowTitle().toStdString());
    EXPECT_FALSE(OkEnabled(lDialog));
    Click(lDialog, QvMovieSelectionDialog::IDC_BROWSE_FILE);
    EXPECT_EQ("/tmp/movie.avi", lDialog.GetControls().GetText(QvMovieSelectionDialog::IDC_MOVIE_FILE));
    EXPECT_FALSE(OkEnabled(lDialog)) << "no codec yet";
    Click(lDialog, QvMovieSelectionDialog::IDC_CHOOSE_CODEC);
    EXPECT_EQ("Full Frames (Uncompressed)", lDialog.GetControls().GetText(QvMovieSelectionDialog::IDC_CODEC));
    EXPECT_TRUE(OkEnabled(lDialog));
    // Typing the file name away disables OK again; typing one enables it.
    auto* lEdit = qobject_cast<QLineEdit*>(
        qvp::ui::FindControl(lDialog.GetWidget(), QvMovieSelectionDialog::IDC_MOVIE_FILE));
    lEdit->clear();
    EXPECT_FALSE(OkEnabled(lDialog));
    lEdit->setText("/tmp/typed.avi");
    EXPECT_TRUE(OkEnabled(lDialog));
    Click(lDialog, qvp::ui::IDOK);
  });
  EXPECT_EQ(qvp::ui::IDOK, lDialog.DoModal());
  EXPECT_EQ("/tmp/typed.avi", lDialog.mFileName);
  EXPECT_EQ(QvVideoCompressor::kHandlerDIB, lDialog.mCompressorSettings.mHandler);
  ASSERT_EQ(1u, mFiles.mShown.size());
  EXPECT_EQ("avi", mFiles.mShown[0].mDefaultExtension);
  EXPECT_EQ(QvMovieSelectionDialog::kFilter, mFiles.mShown[0].mFilter);
  EXPECT_TRUE(mFiles.mShown[0].mConfirmOverwrite);
}

TEST_F(MovieSelectionTest, PropertiesKeepsTheChoiceAndCancelChangesNothing) {
  std::unique_ptr<QvVideoCompressor> lCompressor;
  mFiles.mPaths = {"/tmp/first.avi"};
  mChooser.mAnswers = {0};
  qvtest::WhileModal([&] {
    auto* lDialog = QApplication::activeModalWidget();
    ASSERT_NE(nullptr, lDialog);
    qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, QvMovieSelectionDialog::IDC_BROWSE_FILE))
        ->click();
    qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, QvMovieSelectionDialog::IDC_CHOOSE_CODEC))
        ->click();
    qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, qvp::ui::IDOK))->click();
  });
  ASSERT_TRUE(QvRunMovieSelection(lCompressor, nullptr, &mFiles));
  ASSERT_TRUE(lCompressor);
  EXPECT_EQ("/tmp/first.avi", lCompressor->GetFileName());
  EXPECT_EQ(QvVideoCompressor::kHandlerDIB, lCompressor->GetSettings().mHandler);
  QvVideoCompressor* lSame = lCompressor.get();

  // The next run starts with both; cancelling the codec choice and the dialog keeps them.
  qvtest::WhileModal([&] {
    auto* lDialog = QApplication::activeModalWidget();
    ASSERT_NE(nullptr, lDialog);
    EXPECT_EQ("/tmp/first.avi",
              qobject_cast<QLineEdit*>(qvp::ui::FindControl(lDialog, QvMovieSelectionDialog::IDC_MOVIE_FILE))
                  ->text()
                  .toStdString());
    EXPECT_EQ("Full Frames (Uncompressed)",
              qobject_cast<QLineEdit*>(qvp::ui::FindControl(lDialog, QvMovieSelectionDialog::IDC_CODEC))
                  ->text()
                  .toStdString());
    qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, QvMovieSelectionDialog::IDC_CHOOSE_CODEC))
        ->click();
    qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, qvp::ui::IDCANCEL))->click();
  });
  EXPECT_FALSE(QvRunMovieSelection(lCompressor, nullptr, &mFiles));
  EXPECT_EQ(lSame, lCompressor.get());
  EXPECT_EQ("/tmp/first.avi", lCompressor->GetFileName());
  EXPECT_EQ(QvVideoCompressor::kHandlerDIB, lCompressor->GetSettings().mHandler);
}

// A codec that cannot be named leaves the text as it was and says why.
TEST_F(MovieSelectionTest, AnUnknownCodecKeepsTheTextAndTheReason) {
  QvMovieSelectionDialog lDialog(nullptr, &mFiles);
  lDialog.mFileName = "/tmp/m.avi";
  lDialog.mCodecName = "Earlier";
  lDialog.mCompressorSettings.mType = QvVideoCompressor::kTypeVideoCodec;
  lDialog.mCompressorSettings.mHandler = QvFourCC("XVID");
  qvtest::WhileModal([&] {
    EXPECT_EQ("Earlier", lDialog.GetControls().GetText(QvMovieSelectionDialog::IDC_CODEC));
    EXPECT_TRUE(OkEnabled(lDialog));
    Click(lDialog, qvp::ui::IDCANCEL);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lDialog.DoModal());
  EXPECT_EQ("Cannot open the video compressor!", lDialog.mCodecError);
}

// The place of a codec in the list offered; the list's size when it is not there.
size_t CodecIndex(uint32_t aHandler) {
  const std::vector<QvCodecInfo>& lCodecs = QvVideoCompressor::GetCodecs();
  size_t i = 0;
  while (i < lCodecs.size() && lCodecs[i].mHandler != aHandler) ++i;
  return i;
}

// The chooser shows the record's quality as a percentage and sets the quality of a codec that takes
// one; uncompressed and lossless frames leave the record's quality as it was.
TEST(QvVideoCompressorTest, TheChoiceSetsTheQualityOfTheCodecsThatTakeOne) {
  struct Case {
    const char* mWhat;
    int32_t mBefore;
    uint32_t mHandler;
    std::vector<int> mAnswer;  // the percentage answered, none: left as shown
    int mShown;
    int32_t mAfter;
  };
  const Case kCases[] = {
      {.mWhat = "Motion JPEG at 40 %",
       .mBefore = 0,
       .mHandler = QvFourCC("MJPG"),
       .mAnswer = {40},
       .mShown = 0,
       .mAfter = 4000},
      {.mWhat = "a quality left as shown keeps the record's own",
       .mBefore = 7550,
       .mHandler = QvFourCC("MJPG"),
       .mAnswer = {},
       .mShown = 76,
       .mAfter = 7550},
      {.mWhat = "Default leaves the encoder its own",
       .mBefore = 5000,
       .mHandler = QvFourCC("MJPG"),
       .mAnswer = {0},
       .mShown = 50,
       .mAfter = 0},
      {.mWhat = "the lowest quality is one percent",
       .mBefore = 1,
       .mHandler = QvFourCC("MJPG"),
       .mAnswer = {1},
       .mShown = 1,
       .mAfter = 1},
      {.mWhat = "uncompressed frames have no quality",
       .mBefore = 4000,
       .mHandler = QvVideoCompressor::kHandlerDIB,
       .mAnswer = {90},
       .mShown = 40,
       .mAfter = 4000},
      {.mWhat = "lossless frames have no quality",
       .mBefore = 4000,
       .mHandler = QvFourCC("FFV1"),
       .mAnswer = {90},
       .mShown = 40,
       .mAfter = 4000},
  };
  for (const Case& lCase : kCases) {
    const size_t lIndex = CodecIndex(lCase.mHandler);
    ASSERT_LT(lIndex, QvVideoCompressor::GetCodecs().size()) << lCase.mWhat;
    ScriptedCodecChooser lChooser({int(lIndex)});
    lChooser.mQualities = lCase.mAnswer;
    QvCodecChooser* lPrevious = QvVideoCompressor::SetCodecChooser(&lChooser);
    QvCompressorSettings lSettings;
    lSettings.mQuality = lCase.mBefore;
    EXPECT_EQ(QV_RESULT_OK, QvVideoCompressor::ChooseCompressor(lSettings, nullptr)) << lCase.mWhat;
    QvVideoCompressor::SetCodecChooser(lPrevious);
    EXPECT_EQ(lCase.mHandler, lSettings.mHandler) << lCase.mWhat;
    EXPECT_EQ(std::vector<int>{lCase.mShown}, lChooser.mShownQualities) << lCase.mWhat;
    EXPECT_EQ(lCase.mAfter, lSettings.mQuality) << lCase.mWhat;
  }
}

// The Qt chooser starts on the codec and quality chosen so far; the quality is usable only for the
// codecs that take one, and its lowest value is the encoder's default.
TEST_F(MovieSelectionTest, TheQtChooserOffersAQualityForLossyCodecsOnly) {
  const std::vector<QvCodecInfo>& lCodecs = QvVideoCompressor::GetCodecs();
  const size_t lJpeg = CodecIndex(QvFourCC("MJPG"));
  ASSERT_LT(lJpeg, lCodecs.size());
  auto Answer = [](bool aOk, std::function<void(QComboBox*, QSpinBox*)> aUser) {
    qvtest::WhileModal([aOk, aUser] {
      QWidget* lDialog = QApplication::activeModalWidget();
      ASSERT_NE(nullptr, lDialog);
      auto* lList = lDialog->findChild<QComboBox*>("codec");
      auto* lQuality = lDialog->findChild<QSpinBox*>("quality");
      auto* lButtons = lDialog->findChild<QDialogButtonBox*>();
      ASSERT_TRUE(lList != nullptr && lQuality != nullptr && lButtons != nullptr);
      aUser(lList, lQuality);
      lButtons->button(aOk ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
  };
  size_t lIndex = lJpeg;
  int lQuality = 30;
  Answer(true, [&](QComboBox* aList, QSpinBox* aQuality) {
    EXPECT_EQ(int(lJpeg), aList->currentIndex());
    EXPECT_EQ(30, aQuality->value());
    EXPECT_TRUE(aQuality->isEnabled());
    aList->setCurrentIndex(0);
    EXPECT_FALSE(aQuality->isEnabled()) << "uncompressed frames";
    aList->setCurrentIndex(int(lJpeg));
    aQuality->setValue(0);
    EXPECT_EQ("Default", aQuality->text().toStdString());
    aQuality->setValue(55);
  });
  EXPECT_TRUE(QtCodecChooser().Choose(nullptr, lCodecs, lIndex, lQuality));
  EXPECT_EQ(lJpeg, lIndex);
  EXPECT_EQ(55, lQuality);

  Answer(true, [](QComboBox* aList, QSpinBox* aQuality) {
    aQuality->setValue(90);
    aList->setCurrentIndex(0);
  });
  EXPECT_TRUE(QtCodecChooser().Choose(nullptr, lCodecs, lIndex, lQuality));
  EXPECT_EQ(0u, lIndex);
  EXPECT_EQ(55, lQuality) << "a codec without a quality answers none";

  Answer(false, [](QComboBox* aList, QSpinBox*) { aList->setCurrentIndex(1); });
  EXPECT_FALSE(QtCodecChooser().Choose(nullptr, lCodecs, lIndex, lQuality));
  EXPECT_EQ(0u, lIndex);
}

// The dialog's codec choice carries its quality to the page's movie writer.
TEST_F(MovieSelectionTest, TheDialogSetsTheCodecsQuality) {
  std::unique_ptr<QvVideoCompressor> lCompressor;
  mFiles.mPaths = {"/tmp/quality.avi"};
  mChooser.mAnswers = {int(CodecIndex(QvFourCC("MJPG")))};
  mChooser.mQualities = {40};
  qvtest::WhileModal([&] {
    auto* lDialog = QApplication::activeModalWidget();
    ASSERT_NE(nullptr, lDialog);
    for (int lId : {QvMovieSelectionDialog::IDC_BROWSE_FILE, QvMovieSelectionDialog::IDC_CHOOSE_CODEC})
      qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, lId))->click();
    EXPECT_EQ("Motion JPEG",
              qobject_cast<QLineEdit*>(qvp::ui::FindControl(lDialog, QvMovieSelectionDialog::IDC_CODEC))
                  ->text()
                  .toStdString());
    qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, qvp::ui::IDOK))->click();
  });
  ASSERT_TRUE(QvRunMovieSelection(lCompressor, nullptr, &mFiles));
  ASSERT_TRUE(lCompressor);
  EXPECT_EQ(QvFourCC("MJPG"), lCompressor->GetSettings().mHandler);
  EXPECT_EQ(4000, lCompressor->GetSettings().mQuality);
}

// A frame of fine detail, whose compressed size depends on the quality.
std::vector<uint8_t> DetailFrame(uint16_t aWidth, uint16_t aHeight, int aIndex) {
  std::mt19937 lRandom(uint32_t(aIndex) + 1);
  std::vector<uint8_t> lFrame(size_t(aWidth) * aHeight * 4);
  for (size_t i = 0; i < lFrame.size(); ++i) lFrame[i] = i % 4 == 3 ? 0 : uint8_t(lRandom() & 0xFF);
  return lFrame;
}

// One movie written at a high and a low quality with each lossy codec: the stream header tells the
// quality of the choice, the lower quality gives the smaller file, and both read back whole. The
// uncompressed choice stores the same frames at any quality, its header telling the record's.
TEST(QvVideoCompressorTest, TheQualityReachesTheStreamHeaderAndTheEncoder) {
  qvtest::TempFolder lFolder;
  constexpr uint16_t kWidth = 64, kHeight = 48;
  constexpr int kFrames = 8;
  auto Write = [&](const QvCompressorSettings& aSettings, const std::string& aName, AviFile& aAvi) {
    const std::string lPath = lFolder.File(aName);
    QvVideoCompressor lWriter;
    lWriter.SetSettings(aSettings);
    lWriter.SetFileName(lPath);
    ASSERT_EQ(QV_RESULT_OK, lWriter.Open(kWidth, kHeight, 4, 25.0)) << Message(lWriter);
    for (int f = 0; f < kFrames; ++f)
      ASSERT_EQ(QV_RESULT_OK, lWriter.AddFrame(DetailFrame(kWidth, kHeight, f).data())) << Message(lWriter);
    ASSERT_EQ(QV_RESULT_OK, lWriter.Close()) << Message(lWriter);
    ASSERT_TRUE(ReadAvi(lPath, aAvi)) << aName << ": " << aAvi.mError;
    EXPECT_EQ(kFrames, Decode(lPath).mPackets) << aName;
  };
  const std::vector<QvCodecInfo>& lCodecs = QvVideoCompressor::GetCodecs();
  bool lLossy = false;
  for (size_t i = 0; i < lCodecs.size(); ++i) {
    if (!lCodecs[i].mTakesQuality) continue;
    lLossy = true;
    SCOPED_TRACE(lCodecs[i].mName);
    QvCompressorSettings lSettings = Uncompressed();
    lSettings.mHandler = lCodecs[i].mHandler;
    lSettings.mCompressor = uint32_t(i + 1);
    AviFile lHigh, lLow;
    lSettings.mQuality = 9000;
    Write(lSettings, "high-" + std::to_string(i) + ".avi", lHigh);
    lSettings.mQuality = 1000;
    Write(lSettings, "low-" + std::to_string(i) + ".avi", lLow);
    EXPECT_EQ(9000u, lHigh.mQuality);
    EXPECT_EQ(1000u, lLow.mQuality);
    EXPECT_LT(lLow.mFileSize, lHigh.mFileSize);
  }
  EXPECT_TRUE(lLossy) << "Motion JPEG at least";

  AviFile lDefault, lFine;
  QvCompressorSettings lUncompressed = Uncompressed();
  lUncompressed.mQuality = 0;
  Write(lUncompressed, "uncompressed-default.avi", lDefault);
  lUncompressed.mQuality = 9000;
  Write(lUncompressed, "uncompressed-fine.avi", lFine);
  EXPECT_EQ(0u, lDefault.mQuality);
  EXPECT_EQ(9000u, lFine.mQuality);
  EXPECT_EQ(lDefault.mFileSize, lFine.mFileSize);
  EXPECT_EQ(lDefault.mFrames, lFine.mFrames);
  EXPECT_EQ(size_t(kFrames), lFine.mFrames.size());
}

// Grey frames as the acquisition page saves them (blue, green and red equal), changing with each frame.
std::vector<uint8_t> GreyFrame(uint16_t aWidth, uint16_t aHeight, int aIndex, uint16_t aBytesPerPixel) {
  std::vector<uint8_t> lFrame(size_t(aWidth) * aHeight * aBytesPerPixel);
  for (uint32_t y = 0; y < aHeight; ++y)
    for (uint32_t x = 0; x < aWidth; ++x)
      for (uint32_t c = 0; c < aBytesPerPixel; ++c)
        lFrame[(size_t(y) * aWidth + x) * aBytesPerPixel + c] =
            uint8_t(c == 3 ? 0 : (x * 3 + y * 2 + uint32_t(aIndex) * 4) & 0xFF);
  return lFrame;
}

// Sixty frames with each codec offered, read back by the system's demuxer: all frames, the size,
// the codec's code, and for the lossless codecs the pixels as saved (the lossy ones close to them).
TEST(QvVideoCompressorTest, EachOfferedCodecWritesAMovieTheSystemReadsBack) {
  qvtest::TempFolder lFolder;
  constexpr uint16_t kWidth = 64, kHeight = 48;
  constexpr int kFrames = 60;
  const std::vector<QvCodecInfo>& lCodecs = QvVideoCompressor::GetCodecs();
  for (size_t i = 0; i < lCodecs.size(); ++i) {
    for (uint16_t lBytes : {uint16_t(4), uint16_t(1)}) {
      const QvCodecInfo& lCodec = lCodecs[i];
      if (lBytes == 1 && lCodec.mCodecId == 0) continue;  // uncompressed frames are 4 bytes a pixel
      const std::string lWhat =
          std::string(lCodec.mName) + ", " + std::to_string(lBytes) + " byte(s) a pixel";
      QvCompressorSettings lSettings = Uncompressed();
      lSettings.mHandler = lCodec.mHandler;
      lSettings.mCompressor = uint32_t(i + 1);
      lSettings.mQuality = 9000;
      QvVideoCompressor lWriter;
      lWriter.SetSettings(lSettings);
      const std::string lPath =
          lFolder.File("movie-" + std::to_string(i) + "-" + std::to_string(lBytes) + ".avi");
      lWriter.SetFileName(lPath);
      ASSERT_EQ(QV_RESULT_OK, lWriter.Open(kWidth, kHeight, lBytes, 25.0))
          << lWhat << ": " << Message(lWriter);
      for (int f = 0; f < kFrames; ++f) {
        const std::vector<uint8_t> lFrame = GreyFrame(kWidth, kHeight, f, lBytes);
        ASSERT_EQ(QV_RESULT_OK, lWriter.AddFrame(lFrame.data())) << lWhat << ": " << Message(lWriter);
      }
      ASSERT_EQ(QV_RESULT_OK, lWriter.Close()) << lWhat << ": " << Message(lWriter);
      const DecodedMovie lMovie = Decode(lPath);
      EXPECT_EQ(kFrames, lMovie.mPackets) << lWhat;
      ASSERT_EQ(size_t(kFrames), lMovie.mFrames.size()) << lWhat;
      EXPECT_EQ(kWidth, lMovie.mWidth) << lWhat;
      EXPECT_EQ(kHeight, lMovie.mHeight) << lWhat;
      if (lCodec.mCodecId != 0) {
        EXPECT_EQ(lCodec.mHandler, lMovie.mTag) << lWhat;
      }
      if (lCodec.mHandler == QvFourCC("FFV1")) {
        // The smallest format that keeps the frames: grey stays grey, the fourth byte is dropped.
        EXPECT_EQ(lBytes == 1, lMovie.mFormat == AV_PIX_FMT_GRAY8) << lWhat << ": " << lMovie.mFormat;
        EXPECT_NE(AV_PIX_FMT_BGRA, lMovie.mFormat) << lWhat;
      }
      const bool lLossless = lCodec.mCodecId == 0 || lCodec.mHandler == QvFourCC("FFV1");
      for (int f = 0; f < kFrames; ++f) {
        const std::vector<uint8_t> lSaved = GreyFrame(kWidth, kHeight, f, 4);
        // The uncompressed frames are stored bottom-up; the demuxer hands them over as stored.
        int lWorst = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
          for (uint32_t x = 0; x < kWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
              const size_t lAt = (size_t(y) * kWidth + x) * 4 + c;
              lWorst = std::max(lWorst, std::abs(int(lSaved[lAt]) - int(lMovie.mFrames[size_t(f)][lAt])));
            }
        if (lLossless) {
          EXPECT_EQ(0, lWorst) << lWhat << ", frame " << f;
        } else {
          EXPECT_GT(48, lWorst) << lWhat << ", frame " << f;
        }
      }
    }
  }
}

// The encoders make a key frame every 15 frames, whatever key frame rate the record carries.
TEST(QvVideoCompressorTest, EncodedMoviesHaveAKeyFrameEveryFifteenFrames) {
  const size_t lFfv1 = CodecIndex(QvFourCC("FFV1"));
  ASSERT_LT(lFfv1, QvVideoCompressor::GetCodecs().size());
  qvtest::TempFolder lFolder;
  QvCompressorSettings lSettings = Uncompressed();
  lSettings.mHandler = QvFourCC("FFV1");
  lSettings.mCompressor = uint32_t(lFfv1 + 1);
  lSettings.mKeyFrameRate = 4;
  QvVideoCompressor lWriter;
  lWriter.SetSettings(lSettings);
  const std::string lPath = lFolder.File("keys.avi");
  lWriter.SetFileName(lPath);
  ASSERT_EQ(QV_RESULT_OK, lWriter.Open(16, 8, 4, 25.0)) << Message(lWriter);
  for (int f = 0; f < 31; ++f) ASSERT_EQ(QV_RESULT_OK, lWriter.AddFrame(GreyFrame(16, 8, f, 4).data()));
  ASSERT_EQ(QV_RESULT_OK, lWriter.Close()) << Message(lWriter);
  EXPECT_EQ((std::vector<int>{0, 15, 30}), Decode(lPath).mKeyPackets);
}

// Frames the chosen encoder cannot take are refused with the writer's messages, and no file remains.
TEST(QvVideoCompressorTest, AnEncoderRefusesWhatItCannotTake) {
  qvtest::TempFolder lFolder;
  QvCompressorSettings lMotionJpeg = Uncompressed();
  lMotionJpeg.mHandler = QvFourCC("MJPG");
  QvVideoCompressor lWriter;
  lWriter.SetSettings(lMotionJpeg);
  lWriter.SetFileName(lFolder.File("three.avi"));
  EXPECT_EQ(QV_RESULT_UNEXPECTED_EXCEPTION, lWriter.Open(64, 48, 3, 25.0));
  EXPECT_EQ("Image format not accepted by compressor!", Message(lWriter));
  EXPECT_FALSE(lWriter.IsOpen());
  lWriter.SetFileName(lFolder.File("none/movie.avi"));
  EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, lWriter.Open(64, 48, 4, 25.0));
  EXPECT_EQ("Cannot open movie file for writing!", Message(lWriter));
  EXPECT_FALSE(lWriter.IsOpen());
  EXPECT_NE(0, access(lFolder.File("three.avi").c_str(), F_OK));
}

// The bytes of a file.
std::string FileBytes(const std::string& aPath) {
  std::ifstream lFile(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(lFile), std::istreambuf_iterator<char>());
}

// The system's encoders write their movies with the container's large-file extension from the first
// frame on: the extended header list (and room for a super index, filler while the movie has one
// part), so that past the first gigabyte the movie goes on in further parts instead of overflowing
// its 32-bit sizes.
TEST(QvVideoCompressorTest, EncodedMoviesCarryTheLargeFileIndex) {
  qvtest::TempFolder lFolder;
  const std::vector<QvCodecInfo>& lCodecs = QvVideoCompressor::GetCodecs();
  for (size_t i = 0; i < lCodecs.size(); ++i) {
    SCOPED_TRACE(lCodecs[i].mName);
    QvCompressorSettings lSettings = Uncompressed();
    lSettings.mHandler = lCodecs[i].mHandler;
    lSettings.mCompressor = uint32_t(i + 1);
    QvVideoCompressor lWriter;
    lWriter.SetSettings(lSettings);
    const std::string lPath = lFolder.File("index-" + std::to_string(i) + ".avi");
    lWriter.SetFileName(lPath);
    ASSERT_EQ(QV_RESULT_OK, lWriter.Open(64, 48, 4, 25.0)) << Message(lWriter);
    const std::vector<uint8_t> lFrame = RowFrame(64, 48);
    for (int f = 0; f < 3; ++f) ASSERT_EQ(QV_RESULT_OK, lWriter.AddFrame(lFrame.data())) << Message(lWriter);
    ASSERT_EQ(QV_RESULT_OK, lWriter.Close()) << Message(lWriter);
    const std::string lBytes = FileBytes(lPath);
    const bool lEncoded = lCodecs[i].mCodecId != 0;
    EXPECT_EQ(lEncoded, lBytes.find("odml") != std::string::npos);
    EXPECT_EQ(lEncoded, lBytes.find("dmlh") != std::string::npos);
    EXPECT_NE(std::string::npos, lBytes.find("idx1")) << "older readers still find the frames";
  }
}

// A disk that is really full (ENOSPC), a small tmpfs mounted in a mount namespace of a child process:
// an uncompressed movie stops with the system's reason and keeps its whole frames, an encoded one
// (whose container cannot be finished) stops with the reason and leaves no file.
TEST(QvVideoCompressorTest, AFullFileSystemStopsTheMovieWithItsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
#if defined(__SANITIZE_THREAD__)
  // The child of a threaded process (the test's watchdog) starts the encoders' threads, which the
  // thread sanitizer does not support after a fork: the plain and address-sanitizer builds run it.
  GTEST_SKIP() << "the thread sanitizer stops a forked child that starts threads";
#endif
  qvtest::TempFolder lFolder;
  const std::string lMount = lFolder.File("disk");
  ASSERT_EQ(0, mkdir(lMount.c_str(), 0700));
  const std::vector<QvCodecInfo>& lCodecs = QvVideoCompressor::GetCodecs();
  const pid_t lChild = fork();
  ASSERT_GE(lChild, 0);
  if (lChild == 0) {
    // 1: no namespace or mount (the test is skipped); 10 + codec * 10 + step: what went wrong.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", lMount.c_str(), "tmpfs", 0, "size=256k") != 0)
      _exit(1);
    // Noise, new in every frame, which no encoder makes much smaller than it is.
    std::mt19937 lRandom(7);
    std::vector<uint8_t> lFrame(size_t(128) * 96 * 4);
    for (size_t i = 0; i < lCodecs.size(); ++i) {
      const int lCode = 10 + int(i) * 10;
      const std::string lPath = lMount + "/movie.avi";
      QvCompressorSettings lSettings = Uncompressed();
      lSettings.mHandler = lCodecs[i].mHandler;
      lSettings.mCompressor = uint32_t(i + 1);
      lSettings.mQuality = 10000;
      QvVideoCompressor lWriter;
      lWriter.SetSettings(lSettings);
      lWriter.SetFileName(lPath);
      if (lWriter.Open(128, 96, 4, 25.0) != QV_RESULT_OK) _exit(lCode + 1);
      // 256 KiB hold at most 6 frames of 48 KiB; an encoder may keep a few before it writes them.
      int lAdded = 0;
      auto lNext = [&] {
        for (uint8_t& lByte : lFrame) lByte = uint8_t(lRandom());
        return lFrame.data();
      };
      while (lAdded < 64 && lWriter.AddFrame(lNext()) == QV_RESULT_OK) ++lAdded;
      QvErrorInfo lInfo{};
      lWriter.GetErrorInfo(&lInfo);
      const bool lStopped = lAdded < 64;
      const QvResult lClosed = lWriter.Close();
      if (lClosed == QV_RESULT_OK && !lStopped) _exit(lCode + 2);  // nothing failed
      if (!lStopped) lWriter.GetErrorInfo(&lInfo);
      if (lInfo.mOSError != ENOSPC) _exit(lCode + 3);  // the reason is not the full disk
      const bool lKept = access(lPath.c_str(), F_OK) == 0;
      if (lCodecs[i].mCodecId != 0) {
        if (lKept) _exit(lCode + 4);  // an unfinished container left behind
      } else {
        qvtest::AviFile lAvi;
        if (!lKept || !qvtest::ReadAvi(lPath, lAvi)) _exit(lCode + 5);
        if (lAvi.mFrames.size() != size_t(lAdded) || lAvi.mTotalFrames != uint32_t(lAdded)) _exit(lCode + 6);
      }
      unlink(lPath.c_str());
    }
    _exit(0);
  }
  int lStatus = 0;
  ASSERT_EQ(lChild, waitpid(lChild, &lStatus, 0));
  ASSERT_TRUE(WIFEXITED(lStatus));
  if (WEXITSTATUS(lStatus) == 1) GTEST_SKIP() << "no mount namespace with a small tmpfs here";
  EXPECT_EQ(0, WEXITSTATUS(lStatus))
      << "codec " << (WEXITSTATUS(lStatus) / 10 - 1) << " failed step " << WEXITSTATUS(lStatus) % 10
      << ": 1 open, 2 no failure, 3 not ENOSPC, 4 file left, 5 unreadable, 6 frames not counted";
}

// A movie past 2 GiB through the system's encoders: written with the container's large-file parts and
// read back whole, the last frames found through its index. It writes more than 2 GiB, so it runs
// only when asked for (--gtest_also_run_disabled_tests).
TEST(QvVideoCompressorTest, DISABLED_AnEncodedMoviePastTwoGibibytesReadsBack) {
  qvtest::TempFolder lFolder;
  const std::string lPath = lFolder.File("large.avi");
  const std::vector<QvCodecInfo>& lCodecs = QvVideoCompressor::GetCodecs();
  size_t lFfv1 = lCodecs.size();
  for (size_t i = 0; i < lCodecs.size(); ++i)
    if (lCodecs[i].mHandler == QvFourCC("FFV1")) lFfv1 = i;
  if (lFfv1 == lCodecs.size()) GTEST_SKIP() << "no FFV1 encoder installed";
  QvCompressorSettings lSettings = Uncompressed();
  lSettings.mHandler = lCodecs[lFfv1].mHandler;
  lSettings.mCompressor = uint32_t(lFfv1 + 1);
  QvVideoCompressor lWriter;
  lWriter.SetSettings(lSettings);
  lWriter.SetFileName(lPath);
  constexpr uint16_t kSide = 2048;
  ASSERT_EQ(QV_RESULT_OK, lWriter.Open(kSide, kSide, 1, 25.0)) << Message(lWriter);
  // Grey noise (a lossless encoder keeps it at about its size), a frame number in its first bytes.
  std::mt19937 lRandom(11);
  std::vector<uint8_t> lFrame(size_t(kSide) * kSide);
  for (uint8_t& lByte : lFrame) lByte = uint8_t(lRandom());
  int lFrames = 0;
  while (access(lPath.c_str(), F_OK) == 0 && lFrames < 1000) {
    lFrame[0] = uint8_t(lFrames);
    lFrame[1] = uint8_t(lFrames >> 8);
    ASSERT_EQ(QV_RESULT_OK, lWriter.AddFrame(lFrame.data()))
        << "frame " << lFrames << ": " << Message(lWriter);
    ++lFrames;
    struct stat lStat {};
    if (stat(lPath.c_str(), &lStat) == 0 && uint64_t(lStat.st_size) > (uint64_t(1) << 31) + (64u << 20))
      break;
  }
  ASSERT_EQ(QV_RESULT_OK, lWriter.Close()) << Message(lWriter);
  struct stat lStat {};
  ASSERT_EQ(0, stat(lPath.c_str(), &lStat));
  ASSERT_GT(uint64_t(lStat.st_size), uint64_t(1) << 31);
  // Every frame is there, and the last one is found through the index and decodes as written.
  AVFormatContext* lFormat = nullptr;
  ASSERT_EQ(0, avformat_open_input(&lFormat, lPath.c_str(), nullptr, nullptr));
  ASSERT_GE(avformat_find_stream_info(lFormat, nullptr), 0);
  AVPacket* lPacket = av_packet_alloc();
  int lPackets = 0;
  while (av_read_frame(lFormat, lPacket) >= 0) {
    lPackets += lPacket->stream_index == 0 ? 1 : 0;
    av_packet_unref(lPacket);
  }
  EXPECT_EQ(lFrames, lPackets);
  ASSERT_GE(av_seek_frame(lFormat, 0, lFrames - 1, AVSEEK_FLAG_BACKWARD), 0);
  const AVCodecParameters* lPar = lFormat->streams[0]->codecpar;
  const AVCodec* lCodec = avcodec_find_decoder(lPar->codec_id);
  AVCodecContext* lCtx = avcodec_alloc_context3(lCodec);
  avcodec_parameters_to_context(lCtx, lPar);
  ASSERT_EQ(0, avcodec_open2(lCtx, lCodec, nullptr));
  AVFrame* lDecoded = av_frame_alloc();
  int lLast = -1;
  std::vector<uint8_t> lLastRow;
  while (av_read_frame(lFormat, lPacket) >= 0) {
    if (lPacket->stream_index == 0 && avcodec_send_packet(lCtx, lPacket) >= 0)
      while (avcodec_receive_frame(lCtx, lDecoded) == 0) {
        lLast = lDecoded->data[0][0] | lDecoded->data[0][1] << 8;
        lLastRow.assign(lDecoded->data[0] + 2, lDecoded->data[0] + kSide);
      }
    av_packet_unref(lPacket);
  }
  avcodec_send_packet(lCtx, nullptr);
  while (avcodec_receive_frame(lCtx, lDecoded) == 0) {
    lLast = lDecoded->data[0][0] | lDecoded->data[0][1] << 8;
    lLastRow.assign(lDecoded->data[0] + 2, lDecoded->data[0] + kSide);
  }
  EXPECT_EQ(lFrames - 1, lLast);
  EXPECT_TRUE(std::equal(lLastRow.begin(), lLastRow.end(), lFrame.begin() + 2));
  av_frame_free(&lDecoded);
  avcodec_free_context(&lCtx);
  av_packet_free(&lPacket);
  avformat_close_input(&lFormat);
  // Read in pieces: the file is larger than is worth holding at once.
  bool lFurtherPart = false;
  std::ifstream lFile(lPath, std::ios::binary);
  std::string lPiece(1 << 20, '\0');
  std::string lCarry;
  while (!lFurtherPart && lFile.read(lPiece.data(), std::streamsize(lPiece.size())).gcount() > 0) {
    const std::string lWindow = lCarry + lPiece.substr(0, size_t(lFile.gcount()));
    lFurtherPart = lWindow.find("AVIX") != std::string::npos;
    lCarry = lWindow.substr(lWindow.size() - 3);
  }
  EXPECT_TRUE(lFurtherPart) << "the movie goes on in further parts";
}

}  // namespace
