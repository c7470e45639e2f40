// The movie writer: a RIFF AVI file written front to back. The headers go out at Open with the
// counts still zero, every frame is one "00db" chunk, and Close appends the index and fills in the
// sizes and counts; until then the file ends after its last whole frame.
#include "QvVideoCompressor.h"

#include "QvVideoEncoded.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <unistd.h>

#include "LittleEndian.h"

namespace {

constexpr uint32_t kInfoHeaderSize = 40;
constexpr char kStreamName[] = "Video Stream";
constexpr uint32_t kFrameChunk = QvFourCC("00db");

// Uncompressed frames first, then the system's encoders that are installed.
const std::vector<QvCodecInfo>& Codecs() {
  static const std::vector<QvCodecInfo> sCodecs = [] {
    std::vector<QvCodecInfo> lCodecs = {{QvVideoCompressor::kHandlerDIB, "Full Frames (Uncompressed)", 32}};
    for (const QvCodecInfo& lCodec : QvSystemCodecs()) lCodecs.push_back(lCodec);
    return lCodecs;
  }();
  return sCodecs;
}

QvCodecChooser* gChooser = nullptr;

// Little-endian record building with the offsets of the fields Close fills in.
class Bytes {
 public:
  size_t Size() const { return mData.size(); }
  void U16(uint16_t aValue) {
    uint8_t lBytes[2];
    PutLE16(lBytes, aValue);
    mData.insert(mData.end(), lBytes, lBytes + 2);
  }
  void U32(uint32_t aValue) {
    uint8_t lBytes[4];
    PutLE32(lBytes, aValue);
    mData.insert(mData.end(), lBytes, lBytes + 4);
  }
  void Code(const char (&aCode)[5]) { U32(QvFourCC(aCode)); }
  void Text(const char* aText, size_t aSize) { mData.insert(mData.end(), aText, aText + aSize); }
  // A chunk or list header whose size is filled in by End.
  size_t Begin(const char (&aCode)[5]) {
    Code(aCode);
    U32(0);
    return mData.size();
  }
  void End(size_t aStart) {
    if (mData.size() % 2 != 0) mData.push_back(0);
    PutLE32(&mData[aStart - 4], uint32_t(mData.size() - aStart));
  }
  const uint8_t* Data() const { return mData.data(); }

 private:
  std::vector<uint8_t> mData;
};

// Writes all of aSize bytes at aOffset.
bool WriteAt(FILE* aFile, uint64_t aOffset, const void* aData, size_t aSize) {
  return fseeko(aFile, off_t(aOffset), SEEK_SET) == 0 && fwrite(aData, 1, aSize, aFile) == aSize;
}

bool PatchLE32(FILE* aFile, uint64_t aOffset, uint32_t aValue) {
  uint8_t lBytes[4];
  PutLE32(lBytes, aValue);
  return WriteAt(aFile, aOffset, lBytes, sizeof(lBytes));
}

const QvCodecInfo* FindCodec(uint32_t aHandler) {
  for (const QvCodecInfo& lCodec : Codecs())
    if (lCodec.mHandler == aHandler) return &lCodec;
  return nullptr;
}

// Offsets of the fields Close fills in, fixed by the header layout below.
constexpr uint64_t kRiffSizeAt = 4;
constexpr uint64_t kTotalFramesAt = 48;
constexpr uint64_t kStreamLengthAt = 140;

class QtChooser : public QvCodecChooser {
 public:
  bool Choose(QWidget* aParent, const std::vector<QvCodecInfo>& aCodecs, size_t& aIndex,
              int& aQuality) override {
    QDialog lDialog(aParent);
    lDialog.setWindowTitle(QStringLiteral("Video Compression"));
    auto* lForm = new QFormLayout(&lDialog);
    auto* lList = new QComboBox(&lDialog);
    lList->setObjectName(QStringLiteral("codec"));
    for (const QvCodecInfo& lCodec : aCodecs) lList->addItem(QString::fromUtf8(lCodec.mName));
    lList->setCurrentIndex(aIndex < aCodecs.size() ? int(aIndex) : 0);
    auto* lQuality = new QSpinBox(&lDialog);
    lQuality->setObjectName(QStringLiteral("quality"));
    lQuality->setRange(0, 100);
    lQuality->setSuffix(QStringLiteral(" %"));
    // The lowest value stands for the encoder's own quality.
    lQuality->setSpecialValueText(QStringLiteral("Default"));
    lQuality->setValue(std::clamp(aQuality, 0, 100));
    // Uncompressed and lossless frames have no quality to choose.
    auto lEnableQuality = [&aCodecs, lList, lQuality] {
      const int lAt = lList->currentIndex();
      lQuality->setEnabled(lAt >= 0 && size_t(lAt) < aCodecs.size() && aCodecs[size_t(lAt)].mTakesQuality);
    };
    lEnableQuality();
    QObject::connect(lList, &QComboBox::currentIndexChanged, &lDialog, lEnableQuality);
    auto* lButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &lDialog);
    QObject::connect(lButtons, &QDialogButtonBox::accepted, &lDialog, &QDialog::accept);
    QObject::connect(lButtons, &QDialogButtonBox::rejected, &lDialog, &QDialog::reject);
    lForm->addRow(QStringLiteral("Compressor:"), lList);
    lForm->addRow(QStringLiteral("Quality:"), lQuality);
    lForm->addRow(lButtons);
    if (lDialog.exec() != QDialog::Accepted || lList->currentIndex() < 0) return false;
    aIndex = size_t(lList->currentIndex());
    if (lQuality->isEnabled()) aQuality = lQuality->value();
    return aIndex < aCodecs.size();
  }
};

}  // namespace

QvCodecChooser& QtCodecChooser() {
  static QtChooser sChooser;
  return sChooser;
}

bool ScriptedCodecChooser::Choose(QWidget*, const std::vector<QvCodecInfo>& aCodecs, size_t& aIndex,
                                  int& aQuality) {
  mShown.push_back(aCodecs);
  mShownQualities.push_back(aQuality);
  const size_t lAt = mNext++;
  if (lAt >= mAnswers.size() || mAnswers[lAt] < 0 || size_t(mAnswers[lAt]) >= aCodecs.size()) return false;
  aIndex = size_t(mAnswers[lAt]);
  if (lAt < mQualities.size()) aQuality = mQualities[lAt];
  return true;
}

QvVideoCompressor::QvVideoCompressor() = default;

QvVideoCompressor::~QvVideoCompressor() {
  if (mOpen) Close();
  Release();
}

QvResult QvVideoCompressor::Fail(const char* aMessage, QvResult aResult, int aOSError) {
  Release();
  return SetErrorInfo(aMessage, aResult, __FILE__, __LINE__, uint32_t(aOSError));
}

void QvVideoCompressor::Release() {
  if (mEncoded != nullptr) {
    // A movie that could not be started is not left behind as a file that looks like one; a file
    // that was never opened for it stays as it was.
    const bool lCreated = mEncoded->mCreated;
    mEncoded.reset();
    if (lCreated) unlink(mFileName.c_str());
  }
  if (mAviFile != nullptr) fclose(mAviFile);
  mAviFile = nullptr;
  mOpen = false;
}

QvResult QvVideoCompressor::Open(uint16_t aWidth, uint16_t aHeight, uint16_t aBytesPerPixel,
                                 double aFrameRate) {
  if (mOpen) Close();
  mFrameRate = aFrameRate;
  const uint64_t lFrameSize = uint64_t(aBytesPerPixel) * aHeight * aWidth;
  const QvCodecInfo* lCodec = FindCodec(mCompressorSettings.mHandler);
  if (lCodec != nullptr && lCodec->mCodecId != 0) {
    // Frames of 8-bit images (1 byte a pixel) or of 4 bytes a pixel, to the system's encoder.
    if (aBytesPerPixel != 1 && aBytesPerPixel != 4)
      return Fail("Image format not accepted by compressor!", QV_RESULT_UNEXPECTED_EXCEPTION, 0);
    if (lFrameSize == 0 || lFrameSize > 0xFFFFFFFFu)
      return Fail("Cannot allocate memory for a temporary buffer!", QV_RESULT_CANNOT_OPEN_FILE, ENOMEM);
    mWidth = aWidth;
    mHeight = aHeight;
    mBytesPerPixel = aBytesPerPixel;
    mFrameSize = uint32_t(lFrameSize);
    mFrameCount = 0;
    if (const QvResult lResult = OpenEncoded(*lCodec); lResult != QV_RESULT_OK) return lResult;
    mOpen = true;
    return QV_RESULT_OK;
  }
  if (mCompressorSettings.mCompressor != 0 &&
      (lCodec == nullptr || lCodec->mBitsPerPixel != aBytesPerPixel * 8))
    return Fail("Image format not accepted by compressor!", QV_RESULT_UNEXPECTED_EXCEPTION, 0);
  mTempBuffer.reset();
  if (lFrameSize == 0 || lFrameSize > 0xFFFFFFFFu ||
      !(mTempBuffer = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[lFrameSize])))
    return Fail("Cannot allocate memory for a temporary buffer!", QV_RESULT_CANNOT_OPEN_FILE, ENOMEM);
  mAviFile = fopen(mFileName.c_str(), "w+be");
  if (mAviFile == nullptr)
    return Fail("Cannot open movie file for writing!", QV_RESULT_CANNOT_OPEN_FILE, errno);
  mWidth = aWidth;
  mHeight = aHeight;
  mBytesPerPixel = aBytesPerPixel;
  mFrameSize = uint32_t(lFrameSize);
  if (!WriteHeaders()) return Fail("Cannot create video stream!", QV_RESULT_UNEXPECTED_EXCEPTION, errno);
  // Only uncompressed frames are written: a handler of another codec has no compressor here.
  if (mCompressorSettings.mHandler != 0 && lCodec == nullptr)
    return Fail("Cannot find a suitable compressor!", QV_RESULT_UNEXPECTED_EXCEPTION, 0);
  mFrameCount = 0;
  mIndexOffsets.clear();
  mOpen = true;
  return QV_RESULT_OK;
}

bool QvVideoCompressor::WriteHeaders() {
  // The rate in hundredths of a frame a second; a rate that is not a number or below zero gives 0.
  const double lHundredths = mFrameRate * 100.0;
  const uint32_t lRate = lHundredths > 0.0 ? uint32_t(std::min(lHundredths, double(0xFFFFFFFFu))) : 0;
  Bytes lOut;
  const size_t lRiff = lOut.Begin("RIFF");
  lOut.Code("AVI ");
  const size_t lHeaders = lOut.Begin("LIST");
  lOut.Code("hdrl");
  const size_t lMain = lOut.Begin("avih");
  lOut.U32(lRate != 0 ? uint32_t(100000000.0 / lRate) : 0);  // microseconds a frame
  lOut.U32(uint32_t(std::min(double(0xFFFFFFFFu), double(mFrameSize) * lRate / 100.0)));
  lOut.U32(0);     // padding granularity
  lOut.U32(0x10);  // AVIF_HASINDEX
  lOut.U32(0);     // total frames, at Close
  lOut.U32(0);     // initial frames
  lOut.U32(1);     // streams
  lOut.U32(mFrameSize);
  lOut.U32(mWidth);
  lOut.U32(mHeight);
  for (int i = 0; i < 4; ++i) lOut.U32(0);
  lOut.End(lMain);
  const size_t lStreamList = lOut.Begin("LIST");
  lOut.Code("strl");
  const size_t lStream = lOut.Begin("strh");
  lOut.Code("vids");
  lOut.U32(mCompressorSettings.mHandler);
  lOut.U32(0);  // flags
  lOut.U16(0);  // priority
  lOut.U16(0);  // language
  lOut.U32(0);  // initial frames
  lOut.U32(100);
  lOut.U32(lRate);
  lOut.U32(0);  // start
  lOut.U32(0);  // length, at Close
  lOut.U32(mFrameSize);
  lOut.U32(uint32_t(mCompressorSettings.mQuality));
  lOut.U32(mFrameSize);
  lOut.U16(0);        // left
  lOut.U16(mHeight);  // top
  lOut.U16(mWidth);   // right
  lOut.U16(0);        // bottom
  lOut.End(lStream);
  const size_t lFormat = lOut.Begin("strf");
  lOut.U32(kInfoHeaderSize);
  lOut.U32(mWidth);
  lOut.U32(mHeight);
  lOut.U16(1);
  lOut.U16(uint16_t(mBytesPerPixel * 8));
  lOut.U32(0);  // uncompressed
  lOut.U32(mFrameSize);
  lOut.U32(10000);
  lOut.U32(10000);
  lOut.U32(0);
  lOut.U32(0);
  lOut.End(lFormat);
  const size_t lName = lOut.Begin("strn");
  lOut.Text(kStreamName, sizeof(kStreamName));
  lOut.End(lName);
  lOut.End(lStreamList);
  lOut.End(lHeaders);
  const size_t lMovi = lOut.Begin("LIST");
  mMoviStart = lOut.Size();
  lOut.Code("movi");
  lOut.End(lMovi);
  lOut.End(lRiff);
  mFileEnd = lOut.Size();
  return WriteAt(mAviFile, 0, lOut.Data(), lOut.Size()) && fflush(mAviFile) == 0;
}

QvResult QvVideoCompressor::AddFrame(const void* aFrame) {
  if (!mOpen || aFrame == nullptr)
    return SetErrorInfo("Cannot compress image!", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__, 0);
  if (mEncoded != nullptr) return AddEncoded(aFrame);
  const uint32_t lRow = uint32_t(mWidth) * mBytesPerPixel;
  const uint8_t* lFrame = static_cast<const uint8_t*>(aFrame);
  for (uint32_t i = 0; i < mHeight; ++i)
    memcpy(mTempBuffer.get() + size_t(mHeight - 1 - i) * lRow, lFrame + size_t(i) * lRow, lRow);
  // What the file holds once this frame and its index entry are in, with the index's own header.
  const uint64_t lChunk = 8 + uint64_t(mFrameSize) + (mFrameSize & 1);
  const uint64_t lAfter = mFileEnd + lChunk + 8 + 16 * (uint64_t(mFrameCount) + 1);
  if (lAfter > mMaxFileSize)
    return SetErrorInfo(kSizeLimitMessage, QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__, EFBIG);
  uint8_t lHeader[8];
  PutLE32(lHeader, kFrameChunk);
  PutLE32(lHeader + 4, mFrameSize);
  const uint8_t lPad = 0;
  const bool lWritten = WriteAt(mAviFile, mFileEnd, lHeader, sizeof(lHeader)) &&
                        fwrite(mTempBuffer.get(), 1, mFrameSize, mAviFile) == mFrameSize &&
                        ((mFrameSize & 1) == 0 || fwrite(&lPad, 1, 1, mAviFile) == 1) &&
                        fflush(mAviFile) == 0;
  if (!lWritten) {
    const int lError = errno;
    // Cut the partial chunk off: the movie keeps its whole frames.
    const bool lCut = ftruncate(fileno(mAviFile), off_t(mFileEnd)) == 0;
    (void)lCut;  // left longer, the index still names only the whole frames
    return SetErrorInfo("Cannot compress image!", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__,
                        uint32_t(lError));
  }
  mIndexOffsets.push_back(uint32_t(mFileEnd - mMoviStart));
  mFileEnd += lChunk;
  ++mFrameCount;
  return QV_RESULT_OK;
}

bool QvVideoCompressor::WriteFinish() {
  const uint64_t lMoviSize = mFileEnd - mMoviStart;
  Bytes lIndex;
  const size_t lStart = lIndex.Begin("idx1");
  for (uint32_t lOffset : mIndexOffsets) {
    lIndex.U32(kFrameChunk);
    lIndex.U32(AVIIF_KEYFRAME);
    lIndex.U32(lOffset);
    lIndex.U32(mFrameSize);
  }
  lIndex.End(lStart);
  // The sizes and counts first, in bytes the file already has: a disk too full for the index still
  // leaves a movie whose headers tell the frames it holds.
  if (!PatchLE32(mAviFile, kRiffSizeAt, uint32_t(mFileEnd - 8)) ||
      !PatchLE32(mAviFile, mMoviStart - 4, uint32_t(lMoviSize)) ||
      !PatchLE32(mAviFile, kTotalFramesAt, mFrameCount) ||
      !PatchLE32(mAviFile, kStreamLengthAt, mFrameCount) || fflush(mAviFile) != 0)
    return false;
  const uint64_t lEnd = mFileEnd + lIndex.Size();
  if (!WriteAt(mAviFile, mFileEnd, lIndex.Data(), lIndex.Size()) || fflush(mAviFile) != 0) {
    const int lError = errno;
    // Without the part of the index that fitted, the file is a whole movie the frames can be read from.
    (void)!ftruncate(fileno(mAviFile), off_t(mFileEnd));
    errno = lError;
    return false;
  }
  return PatchLE32(mAviFile, kRiffSizeAt, uint32_t(lEnd - 8)) && fflush(mAviFile) == 0;
}

QvResult QvVideoCompressor::Close() {
  if (!mOpen) return QV_RESULT_OK;
  mOpen = false;
  if (mEncoded != nullptr) return CloseEncoded();
  mTempBuffer.reset();
  const bool lDone = WriteFinish();
  const int lError = errno;
  const bool lClosed = fclose(mAviFile) == 0;
  mAviFile = nullptr;
  if (!lDone || !lClosed)
    return SetErrorInfo("Cannot write movie file!", QV_RESULT_FILE_ERROR, __FILE__, __LINE__,
                        uint32_t(lError));
  return QV_RESULT_OK;
}

const std::vector<QvCodecInfo>& QvVideoCompressor::GetCodecs() { return Codecs(); }

bool QvVideoCompressor::TakesGreyFrames(const QvCompressorSettings& aSettings) {
  const QvCodecInfo* lCodec = FindCodec(aSettings.mHandler);
  return lCodec != nullptr && lCodec->mCodecId != 0;
}

QvCodecChooser* QvVideoCompressor::SetCodecChooser(QvCodecChooser* aChooser) {
  QvCodecChooser* lPrevious = gChooser;
  gChooser = aChooser;
  return lPrevious;
}

int QvVideoCompressor::QualityPercent(const QvCompressorSettings& aSettings) {
  if (aSettings.mQuality <= 0) return 0;
  return std::clamp((aSettings.mQuality + kQualityStepsPerPercent / 2) / kQualityStepsPerPercent, 1, 100);
}

QvResult QvVideoCompressor::ChooseCompressor(QvCompressorSettings& aSettings, QWidget* aParent) {
  QvCompressorSettings lSettings = aSettings;
  lSettings.mSize = sizeof(QvCompressorSettings);
  QvCodecChooser& lChooser = gChooser != nullptr ? *gChooser : QtCodecChooser();
  const std::vector<QvCodecInfo>& lCodecs = Codecs();
  const QvCodecInfo* lCurrent = FindCodec(aSettings.mHandler);
  size_t lIndex = lCurrent != nullptr ? size_t(lCurrent - lCodecs.data()) : 0;
  const int lShownQuality = QualityPercent(aSettings);
  int lQuality = lShownQuality;
  if (!lChooser.Choose(aParent, lCodecs, lIndex, lQuality) || lIndex >= lCodecs.size()) return 1;
  lSettings.mType = kTypeVideoCodec;
  lSettings.mHandler = lCodecs[lIndex].mHandler;
  // The handle names the codec by its place in our list; nothing is opened for it.
  lSettings.mCompressor = uint32_t(lIndex + 1);
  // A quality left as shown keeps the record's own, finer than a percent; a codec without a quality
  // keeps it for the next codec that has one.
  if (lCodecs[lIndex].mTakesQuality && lQuality != lShownQuality)
    lSettings.mQuality = std::clamp(lQuality, 0, 100) * kQualityStepsPerPercent;
  aSettings = lSettings;
  return QV_RESULT_OK;
}

QvResult QvVideoCompressor::GetCompressorName(const QvCompressorSettings& aSettings, std::string& aName) {
  if (aSettings.mType == 0 || aSettings.mHandler == 0) {
    aName.clear();
    return QV_RESULT_OK;
  }
  const QvCodecInfo* lCodec = FindCodec(aSettings.mHandler);
  if (lCodec == nullptr) QV_THROW("Cannot open the video compressor!", QV_RESULT_UNEXPECTED_EXCEPTION);
  aName = lCodec->mName;
  return QV_RESULT_OK;
}
