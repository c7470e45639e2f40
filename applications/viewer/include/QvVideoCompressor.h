// QvVideoCompressor: the movie writer of the acquisition page, a RIFF AVI file with one video stream
// of uncompressed frames and its index, or of frames compressed by one of the system's encoders; the codec
// choice as a fixed-size settings record; and the codec chooser behind an interface, so that tests and the
// headless driver answer it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QvErrorInfo.h"

class QWidget;

// Four-character codes as the file stores them: the first character in the lowest byte.
constexpr uint32_t QvFourCC(const char (&aCode)[5]) {
  return uint32_t(uint8_t(aCode[0])) | uint32_t(uint8_t(aCode[1])) << 8 | uint32_t(uint8_t(aCode[2])) << 16 |
         uint32_t(uint8_t(aCode[3])) << 24;
}

// The user's codec choice. Of its fields the writer uses the codec handle, the type and handler
// codes and the quality; the others keep the record's size and are carried along as they are. The
// quality runs from 1 to 10000 (a hundred steps a percent); 0 leaves the encoder its own.
struct QvCompressorSettings {
  uint32_t mSize = 0;  // 64 once a chooser filled it
  uint32_t mFlags = 0;
  uint32_t mCompressor = 0;  // handle of the chosen codec: 0 for none
  uint32_t mType = 0;        // "vidc" once chosen
  uint32_t mHandler = 0;     // the codec's handler code, "DIB " for uncompressed frames
  int32_t mKeyFrameRate = 0;
  int32_t mDataRate = 0;
  int32_t mQuality = 0;
  uint32_t mReserved[8] = {};
  bool operator==(const QvCompressorSettings&) const = default;
};
static_assert(sizeof(QvCompressorSettings) == 64);
static_assert(offsetof(QvCompressorSettings, mHandler) == 16);
static_assert(offsetof(QvCompressorSettings, mQuality) == 28);

// A codec this writer knows.
struct QvCodecInfo {
  uint32_t mHandler;
  const char* mName;
  uint16_t mBitsPerPixel;      // the only input depth it accepts (32), or 0 for 8 or 32 bits
  int mCodecId = 0;            // the system's encoder that writes it; 0 for the writer's own frames
  bool mTakesQuality = false;  // a lossy encoder, whose quality can be chosen
};

// The system's encoders the writer offers besides uncompressed frames: those installed of Motion
// JPEG, FFV1 and H.264.
std::vector<QvCodecInfo> QvSystemCodecs();

// Asks the user for one of the codecs and, for a codec that takes one, its quality; true with the
// index chosen, false when cancelled. aIndex comes in as the codec chosen so far; aQuality comes in
// as the quality so far and goes out as chosen, a percentage, 0 for the encoder's default.
class QvCodecChooser {
 public:
  virtual bool Choose(QWidget* aParent, const std::vector<QvCodecInfo>& aCodecs, size_t& aIndex,
                      int& aQuality) = 0;

 protected:
  ~QvCodecChooser() = default;
};

// A Qt dialog: the list of the codecs and a quality that is enabled for the codecs that take one.
QvCodecChooser& QtCodecChooser();

// Answers each choice with the next index of its script (-1 cancels), then cancels; the quality
// answered with it is the entry of mQualities at the same place, and where there is none the quality
// stays as it came in.
class ScriptedCodecChooser : public QvCodecChooser {
 public:
  explicit ScriptedCodecChooser(std::vector<int> aAnswers = {}) : mAnswers(std::move(aAnswers)) {}
  bool Choose(QWidget* aParent, const std::vector<QvCodecInfo>& aCodecs, size_t& aIndex,
              int& aQuality) override;
  std::vector<int> mAnswers;
  std::vector<int> mQualities;
  size_t mNext = 0;
  std::vector<std::vector<QvCodecInfo>> mShown;
  // The quality each choice came in with.
  std::vector<int> mShownQualities;
};

class QvVideoCompressor : public QvErrorInterface {
 public:
  static constexpr uint32_t kHandlerDIB = QvFourCC("DIB ");
  static constexpr uint32_t kTypeVideoCodec = QvFourCC("vidc");
  static constexpr uint32_t AVIIF_KEYFRAME = 0x10;
  // The record's quality steps in one percent.
  static constexpr int32_t kQualityStepsPerPercent = 100;
  // RIFF sizes are 32 bits: no uncompressed movie grows past this (the system's encoders write
  // their movies with the container's large-file extension, with no such limit).
  static constexpr uint64_t kMaxFileSize = 0x7FFFFFFF;
  // What a frame that would take an uncompressed movie past kMaxFileSize gets.
  static constexpr char kSizeLimitMessage[] =
      "Cannot compress image! An uncompressed movie ends at 2 GiB: choose a compressor for a longer one.";

  QvVideoCompressor();
  ~QvVideoCompressor() override;
  QvVideoCompressor(const QvVideoCompressor&) = delete;
  QvVideoCompressor& operator=(const QvVideoCompressor&) = delete;

  // Frames of aBytesPerPixel bytes (4: blue, green, red and a fourth byte), aFrameRate a second.
  QvResult Open(uint16_t aWidth, uint16_t aHeight, uint16_t aBytesPerPixel, double aFrameRate);
  // One top-down frame of the geometry given to Open.
  QvResult AddFrame(const void* aFrame);
  // Writes the index and the final sizes. 0, or the failure of that last write (also recorded).
  QvResult Close();

  // 0 when the user chose a codec (the record then holds it, and the quality chosen for a codec that
  // takes one), 1 when cancelled (record unchanged).
  static QvResult ChooseCompressor(QvCompressorSettings& aSettings, QWidget* aParent);
  // The record's quality as a percentage, 0 when it leaves the encoder's default.
  static int QualityPercent(const QvCompressorSettings& aSettings);
  // 0 with the codec's name ("" when none is chosen); throws an error record for an unknown codec.
  static QvResult GetCompressorName(const QvCompressorSettings& aSettings, std::string& aName);
  // The codecs offered by ChooseCompressor.
  static const std::vector<QvCodecInfo>& GetCodecs();
  // Whether the chosen codec takes frames of one byte a pixel (the system's encoders do).
  static bool TakesGreyFrames(const QvCompressorSettings& aSettings);
  // The chooser ChooseCompressor shows (null: the Qt one); answers the one it replaces.
  static QvCodecChooser* SetCodecChooser(QvCodecChooser* aChooser);

  const QvCompressorSettings& GetSettings() const { return mCompressorSettings; }
  void SetSettings(const QvCompressorSettings& aSettings) { mCompressorSettings = aSettings; }
  const std::string& GetFileName() const { return mFileName; }
  void SetFileName(std::string aName) { mFileName = std::move(aName); }
  bool IsOpen() const { return mOpen; }
  uint32_t GetFrameCount() const { return mFrameCount; }
  uint32_t GetFrameSize() const { return mFrameSize; }
  double GetFrameRate() const { return mFrameRate; }
  // Tests make the size limit small to reach it with a few frames.
  void SetMaxFileSize(uint64_t aBytes) { mMaxFileSize = aBytes; }

 private:
  QvResult Fail(const char* aMessage, QvResult aResult, int aOSError);
  bool WriteHeaders();
  bool WriteFinish();
  void Release();
  // Movies of the system's encoders, written through its container library.
  QvResult OpenEncoded(const QvCodecInfo& aCodec);
  QvResult AddEncoded(const void* aFrame);
  QvResult CloseEncoded();
  struct Encoded;
  std::unique_ptr<Encoded> mEncoded;

  QvCompressorSettings mCompressorSettings;
  std::string mFileName;
  double mFrameRate = 0.0;
  FILE* mAviFile = nullptr;
  std::unique_ptr<uint8_t[]> mTempBuffer;
  bool mOpen = false;
  uint16_t mWidth = 0, mHeight = 0, mBytesPerPixel = 0;
  uint32_t mFrameSize = 0;
  uint32_t mFrameCount = 0;
  // Where the frames go: the end of the file written so far, and the offset of the "movi" code.
  uint64_t mFileEnd = 0;
  uint64_t mMoviStart = 0;
  std::vector<uint32_t> mIndexOffsets;
  uint64_t mMaxFileSize = kMaxFileSize;
};
