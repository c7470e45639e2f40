// Frame saving: the still files byte for byte and read back with libtiff, the save plan of each pixel
// type, and whole saves through the save command, from frames queued by the test and from a simulated
// device through the grabber.
#include <gtest/gtest.h>

#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <tiffio.h>
#include <vector>

#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>

#include "LittleEndian.h"
#include "QvConfig.h"
#include "QvDisplayEx.h"
#include "QvFrameSaving.h"
#include "QvGrabber.h"
#include "QvPatternGenerator.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvSimulatedDevice.h"
#include "QvVideoCompressor.h"
#include "avi_reader.h"
#include "lav_reader.h"
#include "qv_wait.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qvp::ui::ScriptedMessageBoxes;
using Bytes = std::vector<uint8_t>;

// The text is copied byte by byte into unsigned values, so a byte such as 255 compares as 255 and
// not as a negative char.
Bytes ReadBytes(const std::string& aPath) {
  const std::string lText = qvtest::ReadFile(aPath);
  return Bytes(lText.begin(), lText.end());
}

// Directory iteration has no defined order, so the names are sorted before tests compare them with
// fixed lists. Subfolders are listed as well as files, which lets a test notice a folder made by
// mistake. A folder that does not exist makes the iterator throw.
std::vector<std::string> SavedFilesIn(const std::string& aFolder) {
  std::vector<std::string> lNames;
  for (const auto& lEntry : fs::directory_iterator(aFolder))
    lNames.push_back(lEntry.path().filename().string());
  std::sort(lNames.begin(), lNames.end());
  return lNames;
}

// ---------------------------------------------------------------------------------------------------
// Bitmaps, written from images already converted.

// The bitmap layout written out field by field.
Bytes ExpectedBitmap(const Bytes& aImage, uint32_t aWidth, uint32_t aHeight, bool aGrey) {
  // Bytes of one row before padding: one per pixel for grey, four for colour.
  const uint32_t lLine = aGrey ? aWidth : aWidth * 4;
  // Bitmap rows are padded to a multiple of four bytes. A grey width of 641 gives (641 + 3) / 4 *
  // 4 = 644, while 640 stays 640; colour rows are multiples of four already.
  const uint32_t lStride = (lLine + 3) / 4 * 4;
  // The pixels start after the 14-byte file header and the 40-byte information header, 54 bytes
  // together. A grey bitmap also has a palette of 256 entries of four bytes: 54 + 1024 = 1078.
  const uint32_t lOffset = aGrey ? 1078 : 54;
  // Filling with zeros settles the header fields not set below, such as the compression, and the
  // padding at the end of each row. The writer must therefore write zeros there too, or the byte
  // comparison fails.
  Bytes lOut(lOffset + size_t(lStride) * aHeight, 0);
  lOut[0] = 'B';
  lOut[1] = 'M';
  PutLE32(&lOut[2], uint32_t(lOut.size()));
  PutLE32(&lOut[10], lOffset);
  PutLE32(&lOut[14], 40);
  PutLE32(&lOut[18], aWidth);
  PutLE32(&lOut[22], aHeight);
  PutLE16(&lOut[26], 1);
  PutLE16(&lOut[28], aGrey ? 8 : 32);
  PutLE32(&lOut[34], lStride * aHeight);
  PutLE32(&lOut[46], aGrey ? 256 : 0);
  // A grey palette entry has equal blue, green and red. The memset also puts the same value in the
  // entry's fourth, reserved byte, so the comparison expects it there as well.
  for (uint32_t i = 0; aGrey && i < 256; ++i) memset(&lOut[54 + 4 * i], int(i), 4);
  // A positive height means that rows are stored bottom-up, so image row 0 lands in the last
  // stride of the file. With three rows, row 0 goes to stride 2 and row 2 to stride 0. Only lLine
  // bytes are copied, which leaves the padding at zero.
  for (uint32_t lRow = 0; lRow < aHeight; ++lRow)
    memcpy(&lOut[lOffset + size_t(aHeight - 1 - lRow) * lStride], &aImage[size_t(lRow) * lLine], lLine);
  return lOut;
}

// The widths cover a grey row that needs three bytes of padding, a grey row that needs none, and a
// colour row. The expected strides are given as plain numbers, so they also check the arithmetic
// in ExpectedBitmap instead of relying on it.
TEST(StillFilesTest, BitmapsByteForByte) {
  struct Case {
    uint32_t mWidth, mHeight;
    bool mGrey;
    uint32_t mStride;
  };
  const Case kCases[] = {
      {.mWidth = 641, .mHeight = 3, .mGrey = true, .mStride = 644},
      {.mWidth = 640, .mHeight = 2, .mGrey = true, .mStride = 640},
      {.mWidth = 3, .mHeight = 2, .mGrey = false, .mStride = 12},
  };
  qvtest::TempFolder lFolder;
  for (const Case& lCase : kCases) {
    Bytes lImage(size_t(lCase.mWidth) * lCase.mHeight * (lCase.mGrey ? 1 : 4));
    // The added row term and the factor 7 make neighbouring bytes and neighbouring rows differ. At
    // width 641 the second row starts with 641 * 7 + 1 = 4488, which is 136 as a byte, against 0
    // for the first, so rows in the wrong order are noticed.
    for (size_t i = 0; i < lImage.size(); ++i) lImage[i] = uint8_t(i * 7 + i / lCase.mWidth);
    const std::string lPath = lFolder.File("still.bmp");
    WriteBitmapFile(lPath, lImage.data(), lCase.mWidth, lCase.mHeight, lCase.mGrey);
    const Bytes lFile = ReadBytes(lPath);
    EXPECT_EQ(ExpectedBitmap(lImage, lCase.mWidth, lCase.mHeight, lCase.mGrey), lFile) << lCase.mWidth;
    // The header reads below go up to byte 37, so a shorter file has to stop the test here.
    ASSERT_GE(lFile.size(), 54u);
    // The image size field counts the padding: 644 * 3 = 1932 for the first case, not 641 * 3 =
    // 1923.
    EXPECT_EQ(lCase.mStride * lCase.mHeight, GetLE32(&lFile[34])) << lCase.mWidth;
    EXPECT_EQ(lCase.mGrey ? 1078u : 54u, GetLE32(&lFile[10]));
  }
}

// The frame number is padded with zeros to eight digits, which keeps names in numeric order when
// sorted as text. A longer number is not cut: the largest 32-bit value keeps its ten digits.
TEST(StillFilesTest, FramePathsAndRawFiles) {
  EXPECT_EQ("/data/00000042.raw", QvFramePath("/data", 42, "raw"));
  EXPECT_EQ("d/4294967295.tif", QvFramePath("d", 0xFFFFFFFF, "tif"));
  qvtest::TempFolder lFolder;
  // The zero in the middle shows that the writer goes by the length passed and does not stop as at
  // the end of a string.
  const Bytes lFrame = {1, 2, 3, 0, 255};
  const std::string lPath = QvFramePath(lFolder.Path(), 42, "raw");
  WriteRawFile(lPath, lFrame.data(), uint32_t(lFrame.size()));
  EXPECT_EQ(lFrame, ReadBytes(lFolder.File("00000042.raw")));
}

// Every writer names the file it could not open or fill; a full disk is a short write.
TEST(StillFilesTest, FailuresNameTheFile) {
  qvtest::TempFolder lFolder;
  // The image takes 64 * 64 * 4 = 16384 bytes, well above the 4096-byte limit set below, so each
  // writer runs into the limit whatever header it adds.
  const Bytes lImage(64 * 64 * 4, 9);
  using Writer = void (*)(const std::string&, const Bytes&);
  struct Case {
    const char* mWhat;
    Writer mWrite;
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer of Writer.
  // The sizes they pass must agree with lImage, 64 x 64 pixels of four bytes.
  const Case kCases[] = {
      {.mWhat = "raw",
       .mWrite = [](const std::string& aPath,
                    const Bytes& aImage) { WriteRawFile(aPath, aImage.data(), uint32_t(aImage.size())); }},
      {.mWhat = "bitmap",
       .mWrite = [](const std::string& aPath,
                    const Bytes& aImage) { WriteBitmapFile(aPath, aImage.data(), 64, 64, false); }},
      {.mWhat = "tiff",
       .mWrite = [](const std::string& aPath,
                    const Bytes& aImage) { WriteTiffFile(aPath, aImage.data(), 64, 64, 4, 8); }},
  };
  // Runs one writer that must fail. Returning without an exception is a failure in itself;
  // otherwise the result code and the whole message are compared, so the path in the message has
  // to be exactly the one passed in.
  auto lExpectFailure = [&](const Case& aCase, const std::string& aPath, const std::string& aMessage) {
    try {
      aCase.mWrite(aPath, lImage);
      ADD_FAILURE() << aCase.mWhat << " wrote " << aPath;
    } catch (const QvErrorInfo& lError) {
      EXPECT_EQ(QV_RESULT_FILE_ERROR, lError.mResult) << aCase.mWhat;
      EXPECT_EQ(aMessage, std::string(lError.mMessage)) << aCase.mWhat;
      // A full disk may show as a short write, which sets no system error.
      if (aMessage.starts_with("Cannot open")) {
        EXPECT_NE(0u, lError.mOSError) << aCase.mWhat;
      }
    }
  };
  for (const Case& lCase : kCases) {
    // The parent folder is never created, so the open itself fails, and the system error has to be
    // carried along with the message.
    const std::string lMissing = lFolder.File("missing/x");
    lExpectFailure(lCase, lMissing, "Cannot open output file " + lMissing);
    // A disk that fills up after the first 4 KiB.
    const std::string lFull = lFolder.File(std::string("full.") + lCase.mWhat);
    {
      // The limit is held by an object in a block of its own, so it covers just the failing write
      // and not the check and the cases that follow.
      qvtest::FileSizeLimit lLimit(4096);
      lExpectFailure(lCase, lFull, "Cannot write output file " + lFull);
    }
    // What was written goes: a truncated file named like a frame would pass for a good one.
    EXPECT_FALSE(std::filesystem::exists(lFull)) << lCase.mWhat;
  }
}

// The same on a file system that is really full (ENOSPC): a small tmpfs mounted in a mount namespace
// of a child process of its own, so that nothing outside sees it.
TEST(StillFilesTest, AFullFileSystemLeavesNoTruncatedFrame) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  qvtest::TempFolder lFolder;
  // The mount point is created before the fork, so parent and child know it by the same path. The
  // parent sees just an empty folder there, because the tmpfs exists in the child's namespace.
  const std::string lMount = lFolder.File("disk");
  fs::create_directory(lMount);
  const pid_t lChild = fork();
  ASSERT_GE(lChild, 0);
  // The child makes its mounts private before adding the tmpfs; on a system with shared mounts the
  // new one would otherwise spread to the parent's namespace. It leaves through _exit on each path
  // below, so it does not run the destructors copied by the fork, among them that of the temporary
  // folder the parent still uses.
  if (lChild == 0) {
    // 1: no namespace or mount (the test is skipped); 2 and up: what went wrong.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", lMount.c_str(), "tmpfs", 0, "size=64k") != 0)
      _exit(1);
    // 256 * 1024 bytes is four times the 64 KiB file system, and it is exactly the 256 x 256
    // pixels of four bytes that the bitmap and TIFF calls announce.
    const std::vector<uint8_t> lImage(256 * 1024, 7);
    int lCode = 0;
    // True only when the writer throws the expected message and the partial file is gone by then.
    // The removal matters to the next call too: a file left behind would go on filling the small
    // disk.
    auto lFails = [&](const std::string& aPath, auto aWrite) {
      try {
        aWrite(aPath);
        return false;
      } catch (const QvErrorInfo& lError) {
        return std::string(lError.mMessage) == "Cannot write output file " + aPath && !fs::exists(aPath);
      }
    };
    // The exit status is the only way for the child to report, since failures recorded by the test
    // framework would stay in its own copy of the memory. When several writers go wrong, the last
    // code set is the one the parent sees.
    if (!lFails(lMount + "/00000001.raw", [&](const std::string& aPath) {
          WriteRawFile(aPath, lImage.data(), uint32_t(lImage.size()));
        }))
      lCode = 2;
    if (!lFails(lMount + "/00000002.bmp",
                [&](const std::string& aPath) { WriteBitmapFile(aPath, lImage.data(), 256, 256, false); }))
      lCode = 3;
    if (!lFails(lMount + "/00000003.tif",
                [&](const std::string& aPath) { WriteTiffFile(aPath, lImage.data(), 256, 256, 4, 8); }))
      lCode = 4;
    _exit(lCode);
  }
  int lStatus = 0;
  ASSERT_EQ(lChild, waitpid(lChild, &lStatus, 0));
  // The exit code has a meaning only if the child ended by itself; one killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(lStatus));
  if (WEXITSTATUS(lStatus) == 1) GTEST_SKIP() << "no mount namespace with a small tmpfs here";
  EXPECT_EQ(0, WEXITSTATUS(lStatus)) << "2 raw, 3 bitmap, 4 tiff: a failure not reported or a file left";
}

// The handlers are called directly, without an open TIFF file. The variadic lambda is there to
// build the va_list that libtiff would hand them, and the string passed as user data collects the
// text.
TEST(StillFilesTest, TiffMessagesAreComposedAndKept) {
  std::string lKept;
  auto lCall = [&](auto aHandler, const char* aModule, const char* aFormat, ...) {
    va_list lArgs;
    va_start(lArgs, aFormat);
    // A result of 1 tells libtiff that the message has been dealt with, so it does not go on to
    // its global handler.
    EXPECT_EQ(1, aHandler(nullptr, &lKept, aModule, aFormat, lArgs));
    va_end(lArgs);
  };
  // The two calls write into the same string, so the expected text also proves that a later
  // message is appended and does not replace the earlier one.
  lCall(&TiffErrorHandler, "TIFFWriteScanline", "row %d of %s", 7, "x.tif");
  lCall(&TiffWarningHandler, "Dir", "%u", 3u);
  EXPECT_EQ("TIFF Error:TIFFWriteScanline:row 7 of x.tif\nTIFF Warning:Dir:3\n", lKept);
}

// ---------------------------------------------------------------------------------------------------
// The save plan: how each source type goes into each format.

// A Bayer type and a packed grey type that no converter reaches, registered once for the refusals.
constexpr PixelTypeID kLonelyBayer = 0x2001E;
// The registration below also uses this identifier with the packed flag cleared, for the unpacked
// partner.
constexpr PixelTypeID kLonelyPacked = 0x41000E;
// The initialiser of a function's static runs once per process, so tests that each call this
// function register the types a single time, whichever runs first and whether they share a process
// or not.
void RegisterLonelyTypes() {
  static const bool sDone = [] {
    const QvPixelType lBayer(kLonelyBayer, 8, 1, true);
    const QvPixelType lPacked(kLonelyPacked, 12, 2, false);
    // The unpacked partner is a known type as well, so what the packed type lacks is the converter
    // between the two, not a destination.
    const QvPixelType lUnpacked(kLonelyPacked & ~PIXEL_TYPE_PACKED, 12, 2, false);
    QvPixelTypeFactory::RegisterPixelType(kLonelyBayer, &lBayer, "Lonely Bayer");
    QvPixelTypeFactory::RegisterPixelType(kLonelyPacked, &lPacked, "Lonely packed");
    QvPixelTypeFactory::RegisterPixelType(kLonelyPacked & ~PIXEL_TYPE_PACKED, &lUnpacked, "Lonely unpacked");
    return true;
  }();
  (void)sDone;
}

// Each row names a source type and a format together with the plan expected from QvPlanSave. Grey
// goes into a TIFF without a converter, colour becomes RGB_32 there. Bitmaps take GRAYSCALE_8 for
// grey and BGR_32 for Bayer, while a movie wants BGR_32 even from grey. Raw needs no converter, so
// even the type without one is accepted.
TEST(SavePlanTest, DestinationsLayoutsAndRefusals) {
  RegisterLonelyTypes();
  constexpr PixelTypeID kGrey12Packed = GRAYSCALE_12 | PIXEL_TYPE_PACKED;
  // Without this converter the packed grey row would be refused just as kLonelyPacked is, and the
  // failure would seem to lie in the plan.
  ASSERT_TRUE(QvPixelTypeFactory::HasConverter(kGrey12Packed, GRAYSCALE_12))
      << "the unpacker of the case below";
  // The defaults let a row leave out what does not apply: a refused row gives no layout, an
  // accepted one no message.
  struct Case {
    PixelTypeID mSource;
    int32_t mFormat;
    bool mAccepted;
    PixelTypeID mDestination = 0;  // of the converter; 0 when there is none
    uint16_t mSamples = 0, mBits = 0;
    bool mUnpacks = false;
    const char* mRefusal = "";
  };
  const char* kNoBitmap = "Grabbed images cannot be converted to bitmap format!";
  const char* kNoTiff = "Grabbed images cannot be converted to TIFF format!";
  const Case kCases[] = {
      {.mSource = GRAYSCALE_8,
       .mFormat = SAVE_TIFF,
       .mAccepted = true,
       .mDestination = 0,
       .mSamples = 1,
       .mBits = 8},
      {.mSource = GRAYSCALE_12,
       .mFormat = SAVE_TIFF,
       .mAccepted = true,
       .mDestination = 0,
       .mSamples = 1,
       .mBits = 16},
      {.mSource = kGrey12Packed,
       .mFormat = SAVE_TIFF,
       .mAccepted = true,
       .mDestination = 0,
       .mSamples = 1,
       .mBits = 16,
       .mUnpacks = true},
      {.mSource = BAYER_RGGB_8,
       .mFormat = SAVE_TIFF,
       .mAccepted = true,
       .mDestination = RGB_32,
       .mSamples = 4,
       .mBits = 8},
      // A colour source that is not Bayer goes as the Bayer ones do.
      {.mSource = RGB_24,
       .mFormat = SAVE_TIFF,
       .mAccepted = true,
       .mDestination = RGB_32,
       .mSamples = 4,
       .mBits = 8},
      // Any format value past the four saves TIFF.
      {.mSource = GRAYSCALE_8, .mFormat = 9, .mAccepted = true, .mDestination = 0, .mSamples = 1, .mBits = 8},
      {.mSource = kLonelyBayer, .mFormat = SAVE_TIFF, .mAccepted = false, .mRefusal = kNoTiff},
      {.mSource = kLonelyPacked, .mFormat = SAVE_TIFF, .mAccepted = false, .mRefusal = kNoTiff},
      {.mSource = GRAYSCALE_8, .mFormat = SAVE_BITMAP, .mAccepted = true, .mDestination = GRAYSCALE_8},
      {.mSource = GRAYSCALE_12, .mFormat = SAVE_BITMAP, .mAccepted = true, .mDestination = GRAYSCALE_8},
      {.mSource = BAYER_RGGB_8, .mFormat = SAVE_BITMAP, .mAccepted = true, .mDestination = BGR_32},
      {.mSource = GRAYSCALE_8, .mFormat = SAVE_MOVIE, .mAccepted = true, .mDestination = BGR_32},
      {.mSource = kLonelyBayer, .mFormat = SAVE_BITMAP, .mAccepted = false, .mRefusal = kNoBitmap},
      {.mSource = kLonelyBayer, .mFormat = SAVE_MOVIE, .mAccepted = false, .mRefusal = kNoBitmap},
      {.mSource = kLonelyBayer, .mFormat = SAVE_RAW, .mAccepted = true, .mDestination = 0},
  };
  for (const Case& lCase : kCases) {
    const PixelTypeID lSource = lCase.mSource;
    const int32_t lFormat = lCase.mFormat;
    const QvPixelType& lType = QvPixelTypeFactory::GetPixelType(lSource);
    QvSavePlan lPlan;
    std::string lRefusal;
    const std::string lWhat = std::to_string(lSource) + " format " + std::to_string(lFormat);
    // This stops the test instead of going on, because after a wrong answer either the plan or the
    // refusal has nothing meaningful to compare.
    ASSERT_EQ(lCase.mAccepted, QvPlanSave(lType, 8, 4, lFormat, lPlan, lRefusal)) << lWhat;
    if (!lCase.mAccepted) {
      EXPECT_EQ(lCase.mRefusal, lRefusal) << lWhat;
      continue;
    }
    // A destination of 0 in the table means that the plan must have no converter at all. The
    // destination type is compared only when there is one.
    EXPECT_EQ(lCase.mDestination != 0, lPlan.mConverter != nullptr) << lWhat;
    if (lCase.mDestination != 0) {
      EXPECT_EQ(lCase.mDestination, lPlan.mDestination) << lWhat;
    }
    // Sample count, bit depth and unpacker are checked for TIFF plans alone. Format 9 is let
    // through because it is planned as TIFF. For packed 12-bit grey they are one sample of 16 bits
    // and an unpacker, though the converter stays null.
    if (lFormat != SAVE_TIFF && lFormat != 9) continue;
    EXPECT_EQ(lCase.mSamples, lPlan.mTiffSamples) << lWhat;
    EXPECT_EQ(lCase.mBits, lPlan.mTiffBits) << lWhat;
    EXPECT_EQ(lCase.mUnpacks, lPlan.mUnpacker != nullptr) << lWhat;
  }
}

// ---------------------------------------------------------------------------------------------------
// Whole saves.

// The page's side of a save, recorded.
class RecordingView : public QvSaveView {
 public:
  void PostProgress(uint32_t aFrames) override {
    // The lock lets frames be recorded on one thread while another reads the list through
    // Progress.
    std::lock_guard<std::mutex> lLock(mLock);
    mProgress.push_back(aFrames);
  }
  void FileWritten(const std::string& aPath) override {
    {
      std::lock_guard<std::mutex> lLock(mLock);
      mFiles.push_back(aPath);
    }
    // The lock has been released by now, so the callback may call Files without blocking itself.
    // The count moves only while a callback is set; a test that reads mFileCount has to set
    // mOnFile.
    if (mOnFile) mOnFile(++mFileCount);
  }
  void BeginSaving(uint32_t aRange, bool aShowProgress) override {
    mRange = aRange;
    mShowProgress = aShowProgress;
    ++mBegun;
    // The callback runs inside BeginSaving, after the range has been recorded. Tests use it to
    // look at the queue and the display in the middle of a save, or to change the folder once the
    // checks are over.
    if (mOnBegin) mOnBegin();
  }
  void EndSaving() override { ++mEnded; }
  // Returns a copy made under the lock, so the caller can go through it while more frames are
  // being recorded.
  std::vector<uint32_t> Progress() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mProgress;
  }
  std::vector<std::string> Files() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mFiles;
  }

  // Guards the two lists below. The range, the flag and the begin and end counts are plain values
  // without a lock, which the tests read once Run has returned.
  std::mutex mLock;
  std::vector<uint32_t> mProgress;
  std::vector<std::string> mFiles;
  std::atomic<int> mFileCount{0};
  std::function<void(int)> mOnFile;  // on the saving thread
  std::function<void()> mOnBegin;
  uint32_t mRange = 0;
  bool mShowProgress = false;
  int mBegun = 0, mEnded = 0;
};

// An image buffer that counts the frames taken for reading and given back.
class CountingBuffer : public QvImageBuffer {
 public:
  using QvImageBuffer::LockForRead;
  using QvImageBuffer::QvImageBuffer;
  using QvImageBuffer::SignalReadEnd;
  // Only a successful take is counted. A wait that ends without a frame has nothing to give back
  // and would upset the comparison with mGivenBack.
  QvResult LockForRead(void** aPtr, uint32_t* aSize, void** aID, uint32_t aFlags) override {
    const QvResult lResult = QvImageBuffer::LockForRead(aPtr, aSize, aID, aFlags);
    if (lResult == QV_RESULT_OK) ++mTaken;
    return lResult;
  }
  // Counted whatever the base class answers, so giving a frame back twice shows as a number higher
  // than mTaken.
  QvResult SignalReadEnd(void* aID) override {
    ++mGivenBack;
    return QvImageBuffer::SignalReadEnd(aID);
  }
  std::atomic<int> mTaken{0}, mGivenBack{0};
};

// Queues a frame the test filled, with its image identifier, as a reception would.
void QueueFrame(QvImageBuffer& aBuffer, const Bytes& aBytes, uint32_t aImageID) {
  // The bytes must fit the capacity of the buffer, as the copy below does not check. A failed
  // assertion leaves only this helper; the calling test goes on.
  void* lData = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lID = nullptr;
  ASSERT_EQ(QV_RESULT_OK, aBuffer.LockForWrite(&lData, &lEvent, &lID, 0, nullptr));
  memcpy(lData, aBytes.data(), aBytes.size());
  // The size and the identifier are set before SignalWriteEnd, which hands the frame to the
  // readers. Set later, they could be missed by a saver already waiting. The identifier becomes
  // the file name: 42 gives 00000042.
  aBuffer.SetWriteSize(lID, uint32_t(aBytes.size()));
  SharedStore(aBuffer.GetSharedMemory(lID)->ImageID, aImageID);
  ASSERT_EQ(QV_RESULT_OK, aBuffer.SignalWriteEnd(lID));
}

// The job borrows the buffer and the view by pointer, so both must outlive the Run call that uses
// it. Grabber, display and movie compressor stay at the job's defaults; tests that need them add
// them afterwards.
QvSaveJob MakeJob(QvImageBuffer& aBuffer, int32_t aFormat, const std::string& aFolder, uint32_t aFrames,
                  QvSaveView* aView) {
  QvSaveJob lJob;
  lJob.mBuffer = &aBuffer;
  lJob.mSaveFormat = aFormat;
  lJob.mOutputFolder = aFolder;
  lJob.mFramesToSave = aFrames;
  lJob.mView = aView;
  return lJob;
}

// The zeros stand for tags that the file does not have, since a failed TIFFGetField leaves its
// target alone.
struct TiffRead {
  uint32_t mWidth = 0, mLength = 0;
  uint16_t mSamples = 0, mBits = 0, mPhotometric = 0, mCompression = 0, mPlanar = 0;
  std::vector<uint16_t> mExtra;
  Bytes mPixels;
};

// Errors are recorded without stopping the test. A file that cannot be opened gives an empty
// result, so the comparisons in the caller fail as well.
TiffRead ReadTiff(const std::string& aPath) {
  TiffRead lRead;
  TIFF* lTiff = TIFFOpen(aPath.c_str(), "r");
  if (lTiff == nullptr) {
    ADD_FAILURE() << "libtiff cannot read " << aPath;
    return lRead;
  }
  // TIFFGetField writes through untyped variadic pointers, so the width of each field must match
  // its tag: 32 bits for the dimensions, 16 bits for the others.
  TIFFGetField(lTiff, TIFFTAG_IMAGEWIDTH, &lRead.mWidth);
  TIFFGetField(lTiff, TIFFTAG_IMAGELENGTH, &lRead.mLength);
  TIFFGetField(lTiff, TIFFTAG_SAMPLESPERPIXEL, &lRead.mSamples);
  TIFFGetField(lTiff, TIFFTAG_BITSPERSAMPLE, &lRead.mBits);
  TIFFGetField(lTiff, TIFFTAG_PHOTOMETRIC, &lRead.mPhotometric);
  TIFFGetField(lTiff, TIFFTAG_COMPRESSION, &lRead.mCompression);
  TIFFGetField(lTiff, TIFFTAG_PLANARCONFIG, &lRead.mPlanar);
  uint16_t lCount = 0;
  uint16_t* lExtra = nullptr;
  // libtiff owns the array it returns here, so the values are copied before TIFFClose. When the
  // tag is absent the call does not return 1 and the list stays empty, as expected for grey
  // images.
  if (TIFFGetField(lTiff, TIFFTAG_EXTRASAMPLES, &lCount, &lExtra) == 1)
    lRead.mExtra.assign(lExtra, lExtra + lCount);
  // The scanline size takes in samples and bit depth. A row of six pixels is 6 bytes in 8-bit
  // grey, 12 in 16-bit grey and 24 with four samples of 8 bits.
  const tmsize_t lRow = TIFFScanlineSize(lTiff);
  Bytes lLine{Bytes(size_t(lRow))};
  for (uint32_t j = 0; j < lRead.mLength; ++j) {
    if (TIFFReadScanline(lTiff, lLine.data(), j, 0) != 1) ADD_FAILURE() << "row " << j;
    lRead.mPixels.insert(lRead.mPixels.end(), lLine.begin(), lLine.end());
  }
  TIFFClose(lTiff);
  return lRead;
}

class SaveTest : public testing::Test {
 protected:
  // The save command runs an event loop and shows message boxes, so the application object has to
  // exist before a test calls Run.
  void SetUp() override { ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication()); }
  // Saves the frames queued in aBuffer; the messages shown are in mBoxes.
  QvResult Save(QvImageBuffer& aBuffer, int32_t aFormat, uint32_t aFrames,
                QvVideoCompressor* aMovie = nullptr) {
    QvSaveJob lJob = MakeJob(aBuffer, aFormat, mFolder.Path(), aFrames, &mView);
    lJob.mVideoCompressor = aMovie;
    return mCommand.Run(lJob);
  }

  // Members are destroyed in reverse order: the command goes first, while the view, the message
  // boxes and the folder it worked with are still there.
  qvtest::TempFolder mFolder;
  ScriptedMessageBoxes mBoxes;
  RecordingView mView;
  QvSaveCommand mCommand;
};

// Each source type's TIFF read back with libtiff.
TEST_F(SaveTest, TiffLayoutsReadBack) {
  constexpr uint32_t kW = 6, kH = 4;
  // A packed 12-bit grey frame; the kit's unpacker says what it holds.
  const PixelTypeID kPacked = GRAYSCALE_12 | PIXEL_TYPE_PACKED;
  // The size is asked of the pixel type, because the packed layout does not use a whole number of
  // bytes per pixel.
  Bytes lPacked(QvPixelTypeFactory::GetPixelType(kPacked).GetBufferSizeFor(kW, kH));
  for (size_t i = 0; i < lPacked.size(); ++i) lPacked[i] = uint8_t(i * 37 + 5);
  Bytes lGrey12(kW * kH * 2);
  ASSERT_EQ(QV_RESULT_OK, QvPixelTypeFactory::GetConverter(kPacked, GRAYSCALE_12)
                              .Convert(lPacked.data(), kW, kH, lGrey12.data(), kW, kH, kW, kH, 0, 0));
  // A check on the test data: packed and unpacked bytes must differ, or a TIFF holding the packed
  // bytes as they came would pass for an unpacked one.
  ASSERT_NE(Bytes(lPacked.begin(), lPacked.begin() + 8), Bytes(lGrey12.begin(), lGrey12.begin() + 8));
  Bytes lGrey8(kW * kH);
  // The largest value is 23 * 11 = 253, so the 24 pixels all differ and none wraps around. A row
  // or pixel out of place is noticed.
  for (size_t i = 0; i < lGrey8.size(); ++i) lGrey8[i] = uint8_t(i * 11);
  Bytes lRGB(kW * kH * 3);
  for (size_t i = 0; i < kW * kH; ++i) {
    // The three channels never share a value: red is 10, green 20, and blue runs from 30 to 53.
    // Swapped channels therefore show in each pixel.
    lRGB[3 * i] = 10;
    lRGB[3 * i + 1] = 20;
    lRGB[3 * i + 2] = uint8_t(30 + i);
  }
  struct Case {
    const char* mWhat;
    PixelTypeID mType;
    Bytes mFrame;
    uint16_t mSamples, mBits, mPhotometric;
    Bytes mPixels = {};  // empty: checked below by colour
  };
  // A photometric value of 1 is grey with black as zero, 2 is RGB. The Bayer frame is flat at 200,
  // so interpolating the missing colours gives 200 whatever method the converter uses.
  const Case kCases[] = {
      {.mWhat = "grey 8",
       .mType = GRAYSCALE_8,
       .mFrame = lGrey8,
       .mSamples = 1,
       .mBits = 8,
       .mPhotometric = 1,
       .mPixels = lGrey8},
      {.mWhat = "packed grey 12",
       .mType = kPacked,
       .mFrame = lPacked,
       .mSamples = 1,
       .mBits = 16,
       .mPhotometric = 1,
       .mPixels = lGrey12},
      {.mWhat = "Bayer",
       .mType = BAYER_RGGB_8,
       .mFrame = Bytes(kW * kH, 200),
       .mSamples = 4,
       .mBits = 8,
       .mPhotometric = 2},
      {.mWhat = "RGB 3 x 8", .mType = RGB_8_3, .mFrame = lRGB, .mSamples = 4, .mBits = 8, .mPhotometric = 2},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    // The cases share one folder name and one image identifier. Clearing the folder makes the
    // single file found below the one written by this case.
    fs::remove_all(mFolder.File("tiff"));
    QvImageBuffer lBuffer(kW, kH, lCase.mType);
    QueueFrame(lBuffer, lCase.mFrame, 42);
    QvSaveJob lJob = MakeJob(lBuffer, SAVE_TIFF, mFolder.File("tiff"), 1, &mView);
    fs::create_directory(lJob.mOutputFolder);
    ASSERT_EQ(QV_RESULT_OK, mCommand.Run(lJob));
    ASSERT_EQ(std::vector<std::string>{"00000042.tif"}, SavedFilesIn(lJob.mOutputFolder));
    const TiffRead lTiff = ReadTiff(lJob.mOutputFolder + "/00000042.tif");
    EXPECT_EQ(kW, lTiff.mWidth);
    EXPECT_EQ(kH, lTiff.mLength);
    EXPECT_EQ(lCase.mSamples, lTiff.mSamples);
    EXPECT_EQ(lCase.mBits, lTiff.mBits);
    EXPECT_EQ(lCase.mPhotometric, lTiff.mPhotometric);
    EXPECT_EQ(1, lTiff.mCompression);
    EXPECT_EQ(1, lTiff.mPlanar);
    // Four samples in an RGB image mean one extra, and the value 2 marks it as unassociated alpha.
    // Grey images must not carry the tag at all.
    EXPECT_EQ(lCase.mSamples == 4 ? std::vector<uint16_t>{2} : std::vector<uint16_t>{}, lTiff.mExtra);
    if (!lCase.mPixels.empty()) {
      EXPECT_EQ(lCase.mPixels, lTiff.mPixels);
      continue;
    }
    // Without an exact pixel list the size is checked first, 6 * 4 * 4 = 96 bytes, as the loop
    // indexes up to the last pixel. The loop compares red, green and blue and leaves the fourth
    // sample out.
    ASSERT_EQ(size_t(kW * kH * 4), lTiff.mPixels.size());
    for (size_t i = 0; i < kW * kH; ++i) {
      const uint8_t* lPixel = &lTiff.mPixels[4 * i];
      if (lCase.mType == RGB_8_3) {
        EXPECT_EQ((std::vector<int>{10, 20, int(uint8_t(30 + i))}),
                  (std::vector<int>{lPixel[0], lPixel[1], lPixel[2]}))
            << "pixel " << i;
      } else {
        EXPECT_EQ((std::vector<int>{200, 200, 200}), (std::vector<int>{lPixel[0], lPixel[1], lPixel[2]}))
            << "pixel " << i;
      }
    }
  }
  EXPECT_TRUE(mBoxes.mShown.empty());
}

// A refused save changes nothing: no thread, the queue as it was, and its message.
TEST_F(SaveTest, RefusalsChangeNothing) {
  RegisterLonelyTypes();
  struct Case {
    const char* mWhat;
    PixelTypeID mType;
    int32_t mFormat;
    std::string mFolder;
    bool mMovie = false;
    std::string mMovieFile = "";
    const char* mText;
    const char* mCaption;
  };
  const std::string lMissing = mFolder.File("missing");
  // A folder that cannot be made: its parent is a file (in a folder of its own, beside the saves').
  fs::create_directory(mFolder.File("blocked"));
  const std::string lFile = mFolder.File("blocked/a-file");
  // A regular file as the parent makes the creation of the folder fail with "Not a directory" even
  // for root, which a folder without write permission would not do.
  std::ofstream(lFile) << "x";
  const std::string lUnmakable = lFile + "/frames";
  // The table below keeps pointers into this string, so it must stay alive and unchanged as long
  // as the cases are used.
  const std::string kNoFolder =
      "Output folder does not exist: cannot make the folder " + lUnmakable + ": Not a directory";
  const char* kNoLocation = "You must select a valid location for the sequence!";
  const char* kNoTiff = "Grabbed images cannot be converted to TIFF format!";
  const Case kCases[] = {
      {.mWhat = "TIFF, a folder that cannot be made",
       .mType = GRAYSCALE_8,
       .mFormat = SAVE_TIFF,
       .mFolder = lUnmakable,
       .mText = kNoFolder.c_str(),
       .mCaption = "Error!"},
      {.mWhat = "raw, a folder that cannot be made",
       .mType = GRAYSCALE_8,
       .mFormat = SAVE_RAW,
       .mFolder = lUnmakable,
       .mText = kNoFolder.c_str(),
       .mCaption = "Error!"},
      {.mWhat = "bitmap, a folder that cannot be made",
       .mType = GRAYSCALE_8,
       .mFormat = SAVE_BITMAP,
       .mFolder = lUnmakable,
       .mText = kNoFolder.c_str(),
       .mCaption = "Error!"},
      // A movie does not need the folder: what stops this one is that it has no movie file set.
      {.mWhat = "movie, missing folder",
       .mType = GRAYSCALE_8,
       .mFormat = SAVE_MOVIE,
       .mFolder = lMissing,
       .mText = "You must set movie properties!",
       .mCaption = "Invalid movie properties!"},
      {.mWhat = "raw, no folder",
       .mType = GRAYSCALE_8,
       .mFormat = SAVE_RAW,
       .mFolder = "",
       .mText = kNoLocation,
       .mCaption = "Invalid sequence location!"},
      {.mWhat = "movie without a file",
       .mType = GRAYSCALE_8,
       .mFormat = SAVE_MOVIE,
       .mFolder = "",
       .mMovie = true,
       .mText = kNoLocation,
       .mCaption = "Invalid sequence location!"},
      {.mWhat = "movie that cannot be opened",
       .mType = GRAYSCALE_8,
       .mFormat = SAVE_MOVIE,
       .mFolder = "",
       .mMovie = true,
       .mMovieFile = lMissing + "/m.avi",
       .mText = "Cannot open movie file for writing!",
       .mCaption = "Cannot start Video Compressor!"},
      {.mWhat = "Bayer without converters, bitmap",
       .mType = kLonelyBayer,
       .mFormat = SAVE_BITMAP,
       .mFolder = mFolder.Path(),
       .mText = "Grabbed images cannot be converted to bitmap format!",
       .mCaption = "Error!"},
      {.mWhat = "Bayer without converters, TIFF",
       .mType = kLonelyBayer,
       .mFormat = SAVE_TIFF,
       .mFolder = mFolder.Path(),
       .mText = kNoTiff,
       .mCaption = "Error!"},
      {.mWhat = "packed without unpacker, TIFF",
       .mType = kLonelyPacked,
       .mFormat = SAVE_TIFF,
       .mFolder = mFolder.Path(),
       .mText = kNoTiff,
       .mCaption = "Error!"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    QvImageBuffer lBuffer(4, 2, lCase.mType);
    // The size of 3 is a marker. The job asks for 1000 frames, so a queue enlarged before the
    // refusal and not put back would show in the check below.
    ASSERT_EQ(QV_RESULT_OK, lBuffer.SetQueueSize(3));
    QvVideoCompressor lMovie;
    QvSaveJob lJob = MakeJob(lBuffer, lCase.mFormat, lCase.mFolder, 1000, &mView);
    lMovie.SetFileName(lCase.mMovieFile);
    // Two movie cases look alike but differ here: one job has no compressor at all and is told to
    // set the movie properties, the other has a compressor without a file name and is told to
    // select a location.
    if (lCase.mMovie) lJob.mVideoCompressor = &lMovie;
    mBoxes.mShown.clear();
    EXPECT_NE(QV_RESULT_OK, mCommand.Run(lJob));
    // Exactly one message per refusal; this also has to hold before element 0 is read.
    ASSERT_EQ(1u, mBoxes.mShown.size());
    EXPECT_EQ(lCase.mText, mBoxes.mShown[0].mText);
    EXPECT_EQ(lCase.mCaption, mBoxes.mShown[0].mCaption);
    EXPECT_EQ(qvp::ui::BoxIcon::kWarning, mBoxes.mShown[0].mIcon);
    EXPECT_EQ(3u, lBuffer.GetQueueSize());
    // The view belongs to the whole test, so this count would stay raised after the first case
    // that began to save.
    EXPECT_EQ(0, mView.mBegun);
  }
  // Nothing saved, and no folder made: only the blocked folder is there.
  EXPECT_EQ(std::vector<std::string>{"blocked"}, SavedFilesIn(mFolder.Path()));
}

// A folder that is not there is made, with the folders above it, and the frames go into it; a file
// where the folder should be is named so.
TEST_F(SaveTest, AMissingFolderIsMadeAndAFileInItsPlaceIsNamed) {
  for (int32_t lFormat : {SAVE_TIFF, SAVE_RAW, SAVE_BITMAP}) {
    SCOPED_TRACE(lFormat);
    QvImageBuffer lBuffer(4, 2, GRAYSCALE_8);
    ASSERT_EQ(QV_RESULT_OK, lBuffer.SetQueueSize(3));
    // The frame is queued before Run, so a save of one frame finds it waiting and ends by itself.
    QueueFrame(lBuffer, Bytes(8, 7), 1);
    // Two levels are missing, the folder named after the format and "frames" within it, so making
    // the last one alone would not be enough.
    const std::string lFolder = mFolder.File("new-" + std::to_string(lFormat)) + "/frames";
    mBoxes.mShown.clear();
    EXPECT_EQ(QV_RESULT_OK, mCommand.Run(MakeJob(lBuffer, lFormat, lFolder, 1, &mView)));
    EXPECT_TRUE(mBoxes.mShown.empty()) << mBoxes.mShown[0].mText;
    EXPECT_EQ(1u, SavedFilesIn(lFolder).size());
  }
  const std::string lFile = mFolder.File("frames-file");
  std::ofstream(lFile) << "x";
  QvImageBuffer lBuffer(4, 2, GRAYSCALE_8);
  mBoxes.mShown.clear();
  // No frame is queued in this buffer. The refusal has to come from the checks, before the save
  // waits for anything.
  EXPECT_NE(QV_RESULT_OK, mCommand.Run(MakeJob(lBuffer, SAVE_RAW, lFile, 1, &mView)));
  ASSERT_EQ(1u, mBoxes.mShown.size());
  EXPECT_EQ("Output folder does not exist: " + lFile + " is not a folder", mBoxes.mShown[0].mText);
}

// A file that cannot be opened ends the save with a message naming it, and the frame taken goes
// back to the queue.
TEST_F(SaveTest, AFailedFileEndsTheSaveAndGivesTheFrameBack) {
  CountingBuffer lBuffer(4, 2, GRAYSCALE_8);
  ASSERT_EQ(QV_RESULT_OK, lBuffer.SetQueueSize(4));
  const std::string lFolder = mFolder.File("gone");
  fs::create_directory(lFolder);
  QvSaveJob lJob = MakeJob(lBuffer, SAVE_RAW, lFolder, 3, &mView);
  // The folder goes once the checks passed; then two frames arrive.
  mView.mOnBegin = [&] {
    fs::remove_all(lFolder);
    QueueFrame(lBuffer, Bytes(8, 1), 1);
    QueueFrame(lBuffer, Bytes(8, 2), 2);
  };
  EXPECT_EQ(QV_RESULT_FILE_ERROR, mCommand.Run(lJob));
  // Two frames were queued but only one was taken: the saver stops at the first failed file, and
  // that one frame is given back.
  EXPECT_EQ(1, lBuffer.mTaken.load());
  EXPECT_EQ(1, lBuffer.mGivenBack.load());
  EXPECT_TRUE(mView.Progress().empty()) << "no frame was written";
  ASSERT_EQ(1u, mBoxes.mShown.size());
  EXPECT_EQ("Saving stopped after 0 frame(s) because Cannot open output file " + lFolder +
                "/00000001.raw (No such file or directory)",
            mBoxes.mShown[0].mText);
  EXPECT_EQ(QvSaveCommand::End::kThreadEnded, mCommand.GetEnd());
  // The save put the queue back to the size it had before, on the failing path too.
  EXPECT_EQ(4u, lBuffer.GetQueueSize());
  EXPECT_EQ(1, mView.mEnded);
}

// A movie frame the writer refuses ends the save; the frames before it stay a whole movie, and the
// progress counts what was written.
TEST_F(SaveTest, ARefusedMovieFrameEndsTheSave) {
  QvImageBuffer lBuffer(4, 2, GRAYSCALE_8);
  // All four frames are queued before the save starts, so it is the size limit and not a lack of
  // frames that ends it after two.
  for (uint32_t i = 1; i <= 4; ++i) QueueFrame(lBuffer, Bytes(8, uint8_t(i * 10)), i);
  QvVideoCompressor lMovie;
  QvCompressorSettings lSettings;
  lSettings.mType = QvVideoCompressor::kTypeVideoCodec;
  lSettings.mHandler = QvVideoCompressor::kHandlerDIB;
  lMovie.SetSettings(lSettings);
  lMovie.SetFileName(mFolder.File("cut.avi"));
  // The limit is 246 + 80 + 8 + 32 = 366 bytes, just enough for two frames. A frame is 4 * 2 * 4 =
  // 32 bytes plus an 8-byte chunk header, and the index takes 8 bytes plus 16 per frame. A third
  // frame would need 246 + 120 + 8 + 48 = 422.
  lMovie.SetMaxFileSize(246 + 2 * 40 + 8 + 2 * 16);
  EXPECT_EQ(QV_RESULT_UNEXPECTED_EXCEPTION, Save(lBuffer, SAVE_MOVIE, 4, &lMovie));
  ASSERT_EQ(1u, mBoxes.mShown.size());
  EXPECT_EQ(std::string("Saving stopped after 2 frame(s) because ") + QvVideoCompressor::kSizeLimitMessage +
                " (File too large) The movie file holds the frames saved.",
            mBoxes.mShown[0].mText);
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), mView.Progress());
  // The command has closed the movie by the time Run returns, although the save failed, so the
  // file can be read back as a finished one below.
  EXPECT_FALSE(lMovie.IsOpen());
  qvtest::AviFile lAvi;
  ASSERT_TRUE(qvtest::ReadAvi(mFolder.File("cut.avi"), lAvi)) << lAvi.mError;
  ASSERT_EQ(2u, lAvi.mFrames.size());
  EXPECT_EQ(2500u, lAvi.mRate) << "no grabber: 25 frames a second";
  // Grey 10 and 20 as BGR_32 pixels.
  EXPECT_EQ(10, lAvi.mFrames[0][0]);
  // Grey gives equal blue, green and red, so byte 0 of one frame and byte 2 of the other are
  // enough to tell the frames apart. Each frame is flat, so the order of its rows does not matter
  // here.
  EXPECT_EQ(20, lAvi.mFrames[1][2]);
}

// A failed save tells the system's reason where there is one, and for a movie whether a file stays.
TEST(SaveCommandTest, FailureTextsTellTheReasonAndWhatIsKept) {
  struct Case {
    const char* mMessage;
    uint32_t mOSError;
    bool mMovie, mKept;
    std::string mExpected;
  };
  // The reason in brackets appears when the system error is not 0. The sentence about the movie
  // file is added for movies alone, and there mKept chooses between its two forms.
  const Case kCases[] = {
      {"Cannot write output file /x/00000003.raw", ENOSPC, false, false,
       "Saving stopped after 2 frame(s) because Cannot write output file /x/00000003.raw (No space left on "
       "device)"},
      {"Cannot compress image!", ENOSPC, true, false,
       "Saving stopped after 2 frame(s) because Cannot compress image! (No space left on device) No movie "
       "file was kept."},
      {"Cannot compress image!", 0, true, true,
       "Saving stopped after 2 frame(s) because Cannot compress image! The movie file holds the frames "
       "saved."},
  };
  for (const Case& c : kCases) {
    // The structure starts as zeros and the copy stops one byte short of the array, so the message
    // is terminated even when it fills the space.
    QvErrorInfo lInfo{};
    strncpy(lInfo.mMessage, c.mMessage, sizeof(lInfo.mMessage) - 1);
    lInfo.mOSError = c.mOSError;
    EXPECT_EQ(c.mExpected, QvSaveCommand::FailureText(2, lInfo, c.mMovie, c.mKept));
  }
}

// The first rate wins when it is known, even if the second is known too. A rate of 0 means unknown
// and passes on to the next, and 25 is used when both are 0.
TEST(SaveCommandTest, MovieRateFallsBackToTheChannelThenTwentyFive) {
  EXPECT_EQ(30.0, QvSaveCommand::MovieFrameRate(30.0, 12.5));
  EXPECT_EQ(12.5, QvSaveCommand::MovieFrameRate(0.0, 12.5));
  EXPECT_EQ(25.0, QvSaveCommand::MovieFrameRate(0.0, 0.0));
}

// A quit request during the save ends its loop, and the loops around it still end.
TEST_F(SaveTest, AQuitRequestEndsTheSaveAndStillQuits) {
  QvImageBuffer lBuffer(4, 2, GRAYSCALE_8);
  QvSaveJob lJob = MakeJob(lBuffer, SAVE_RAW, mFolder.Path(), 5, &mView);
  // Starts as an error so that a Run that never happened cannot pass for a good one.
  QvResult lResult = QV_RESULT_STATE_ERROR;
  bool lSaved = false;
  QTimer::singleShot(0, [&] {
    // Queued before Run, which blocks: the inner timer can then fire only in the save's own loop.
    // No frame is ever queued in this buffer, so the quit request is what ends the save.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    lResult = mCommand.Run(lJob);
    lSaved = true;
  });
  // The application's own loop stands for the sheet's; it ends only when the quit reaches it.
  QCoreApplication::exec();
  EXPECT_TRUE(lSaved);
  EXPECT_EQ(QV_RESULT_OK, lResult);
  EXPECT_EQ(QvSaveCommand::End::kQuit, mCommand.GetEnd());
  EXPECT_FALSE(mCommand.IsSaving());
  EXPECT_TRUE(SavedFilesIn(mFolder.Path()).empty());
}

// A stop whose abort comes while the saver is on its way into the wait for a frame (it looked at the
// stop just before, and the abort reaches no waiting reader) still ends the save.
TEST_F(SaveTest, AStopJustBeforeTheSaverWaitsStillEndsTheSave) {
  // The saver's first take hands over to the test's Cancel and goes on into the wait only after it.
  class StoppedOnTheWay : public QvImageBuffer {
   public:
    using QvImageBuffer::LockForRead;
    using QvImageBuffer::QvImageBuffer;
    // The first take announces itself through mOnTheWay and holds the saver until mCancelled is
    // set. Later takes find the flag already true and go straight to the base class.
    QvResult LockForRead(void** aPtr, uint32_t* aSize, void** aID, uint32_t aFlags) override {
      if (!mOnTheWay.exchange(true)) {
        EXPECT_TRUE(qvtest::Eventually([&] { return mCancelled.load(); })) << "no Cancel came";
      }
      return QvImageBuffer::LockForRead(aPtr, aSize, aID, aFlags);
    }
    // The flags go in opposite directions between the two threads: the saver sets mOnTheWay for
    // the test, and the test sets mCancelled for the saver.
    std::atomic<bool> mOnTheWay{false}, mCancelled{false};
  };
  StoppedOnTheWay lBuffer(4, 2, GRAYSCALE_8);  // nothing is ever received into it
  QvSaveJob lJob = MakeJob(lBuffer, SAVE_RAW, mFolder.Path(), 5, &mView);
  QTimer::singleShot(0, [&] {
    // This runs on the test's thread, inside the loop of Run. It waits for the saver to reach its
    // first take, cancels, and then releases it, so the abort is over before the saver enters the
    // wait.
    EXPECT_TRUE(qvtest::Eventually([&] { return lBuffer.mOnTheWay.load(); })) << "the saver took no frame";
    mCommand.Cancel();
    // Set after Cancel has returned. Set earlier, the saver could already be waiting when the
    // abort comes, which is the ordinary case and not the one tested.
    lBuffer.mCancelled = true;
  });
  // No frame ever arrives, so a lost stop would show as a test that does not return from here.
  EXPECT_EQ(QV_RESULT_OK, mCommand.Run(lJob));
  EXPECT_EQ(QvSaveCommand::End::kThreadEnded, mCommand.GetEnd());
  EXPECT_TRUE(SavedFilesIn(mFolder.Path()).empty());
}

// ---------------------------------------------------------------------------------------------------
// Saves from the simulated device through the grabber.

class DeviceSaveTest : public SaveTest {
 protected:
  static constexpr uint32_t kW = 64, kH = 48;

  // Each test its own device address: CTest runs them side by side.
  void Connect(const char* aAddress) {
    // The assertions below leave only this helper when they fail, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. The device is created first, since the grabber connects to its
    // address.
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mImages = true;
    lSettings.mImage.mWidth = kW;
    lSettings.mImage.mHeight = kH;
    lSettings.mImage.mFramesPerSecond = 0;
    mDevice = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult());
    QvConfig lConfig;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, QvString(("[" + std::string(aAddress) + "]").c_str()));
    mGrabber = std::make_unique<QvGrabber>(true, 0);
    ASSERT_EQ(QV_RESULT_OK, mGrabber->Connect(lConfig, 0));
    // Sized for one grey frame of 64 * 48 = 3072 bytes, the size ExpectRamp insists on.
    ASSERT_EQ(QV_RESULT_OK, mBuffer.SetCapacity(kW, kH, GRAYSCALE_8));
  }
  // The display is closed first because it reads from the buffer, and grabbing stops before the
  // connection goes. The grabber is tested for null since Connect may have failed before making
  // it.
  void TearDown() override {
    mDisplay.Close();
    if (mGrabber && mGrabber->IsGrabbing(mChannel)) mGrabber->StopGrabbing(mChannel);
    if (mGrabber) mGrabber->Disconnect();
  }
  void StartGrabbing() { ASSERT_EQ(QV_RESULT_OK, mGrabber->StartGrabbing(mChannel, mBuffer, 0)); }
  // Adds to the plain job what a save from a device needs: the grabber, its channel, and the
  // display to be stopped and started again.
  QvSaveJob Job(int32_t aFormat, uint32_t aFrames) {
    QvSaveJob lJob = MakeJob(mBuffer, aFormat, mFolder.Path(), aFrames, &mView);
    lJob.mGrabber = mGrabber.get();
    lJob.mChannel = mChannel;
    lJob.mDisplay = &mDisplay;
    return lJob;
  }
  // A frame as the device made it: its counter in the first four bytes, the ramp after.
  static void ExpectRamp(const Bytes& aFrame, const std::string& aWhat) {
    // The size is checked before the counter is read from the first four bytes, so a short or
    // empty frame ends the helper here.
    ASSERT_EQ(size_t(kW * kH), aFrame.size()) << aWhat;
    Bytes lExpected(aFrame.size());
    // The expected frame is generated again from the counter found in the frame itself. A test
    // therefore need not know which frames were saved, and frames skipped between two saves do not
    // matter.
    QvPatternGenerator::FillFrame(lExpected.data(), uint32_t(lExpected.size()), kW, 1,
                                  QvPatternGenerator::RAMP, GetLE32(aFrame.data()));
    EXPECT_EQ(lExpected, aFrame) << aWhat;
  }

  std::unique_ptr<QvSimulatedDevice> mDevice;
  std::unique_ptr<QvGrabber> mGrabber;
  QvImageBuffer mBuffer;
  QvDisplayEx mDisplay;
  const QvChannel mChannel{0, QvString("0")};
};

// 1000 frames: a queue of 256 while saving, the old one afterwards, the progress up to 1000, and the
// display back on at the end.
TEST_F(DeviceSaveTest, AThousandRawFramesWithTheQueueEnlargedAndTheDisplayRestarted) {
  ASSERT_NO_FATAL_FAILURE(Connect("127.65.1.2"));
  // A queue of 2 is far from the 256 expected during the save, so both the enlarging and the
  // return to the old size can be seen.
  ASSERT_EQ(QV_RESULT_OK, mBuffer.SetQueueSize(2));
  StartGrabbing();
  ASSERT_EQ(QV_RESULT_OK, mDisplay.Open(nullptr, 0, 0, kW, kH, 1, 1, false));
  ASSERT_EQ(QV_RESULT_OK, mDisplay.StartDisplaying(mBuffer, 0, 0));
  // Both variables start with the value that would fail, so the checks also prove that the
  // callback ran.
  uint32_t lQueueWhileSaving = 0;
  bool lDisplayingWhileSaving = true;
  mView.mOnBegin = [&] {
    lQueueWhileSaving = mBuffer.GetQueueSize();
    lDisplayingWhileSaving = mDisplay.IsDisplaying(0);
  };
  ASSERT_EQ(QV_RESULT_OK, mCommand.Run(Job(SAVE_RAW, 1000)));
  EXPECT_TRUE(mBoxes.mShown.empty());
  EXPECT_EQ(256u, lQueueWhileSaving);
  EXPECT_FALSE(lDisplayingWhileSaving);
  EXPECT_EQ(2u, mBuffer.GetQueueSize());
  EXPECT_TRUE(mDisplay.IsDisplaying(0));
  EXPECT_EQ(1000u, mView.mRange);
  EXPECT_TRUE(mView.mShowProgress);
  const std::vector<uint32_t> lProgress = mView.Progress();
  // One progress call per frame. The count is checked before the last element is read.
  ASSERT_EQ(1000u, lProgress.size());
  EXPECT_EQ(1000u, lProgress.back());
  const std::vector<std::string> lFiles = SavedFilesIn(mFolder.Path());
  // A thousand names in the folder also means that no identifier came twice, as a second file of
  // the same name would have replaced the first. To save time only each 97th file is read and
  // compared, eleven of them from index 0 to 970.
  ASSERT_EQ(1000u, lFiles.size());
  // Each file is named after its frame's identifier and holds the frame the device sent.
  for (size_t i = 0; i < lFiles.size(); i += 97) ExpectRamp(ReadBytes(mFolder.File(lFiles[i])), lFiles[i]);
}

// Bitmaps, TIFFs and a movie of the device's ramp.
TEST_F(DeviceSaveTest, EveryFormatHoldsTheRamp) {
  ASSERT_NO_FATAL_FAILURE(Connect("127.65.2.2"));
  // Grabbing goes on across the three saves, so each save takes frames from the running stream.
  // The files share one folder and are told apart by their extensions.
  StartGrabbing();
  ASSERT_EQ(QV_RESULT_OK, mCommand.Run(Job(SAVE_BITMAP, 3)));
  ASSERT_EQ(QV_RESULT_OK, mCommand.Run(Job(SAVE_TIFF, 3)));
  QvVideoCompressor lMovie;
  QvCompressorSettings lSettings;
  lSettings.mType = QvVideoCompressor::kTypeVideoCodec;
  lSettings.mHandler = QvVideoCompressor::kHandlerDIB;
  lMovie.SetSettings(lSettings);
  lMovie.SetFileName(mFolder.File("ramp.avi"));
  QvSaveJob lMovieJob = Job(SAVE_MOVIE, 3);
  lMovieJob.mVideoCompressor = &lMovie;
  ASSERT_EQ(QV_RESULT_OK, mCommand.Run(lMovieJob));
  EXPECT_TRUE(mBoxes.mShown.empty());
  int lBitmaps = 0, lTiffs = 0;
  for (const std::string& lName : SavedFilesIn(mFolder.Path())) {
    const std::string lPath = mFolder.File(lName);
    if (lName.ends_with(".bmp")) {
      ++lBitmaps;
      const Bytes lFile = ReadBytes(lPath);
      // The width of 64 is a multiple of four, so rows have no padding and the file is 1078 + 3072
      // = 4150 bytes.
      ASSERT_EQ(1078u + kW * kH, lFile.size());
      Bytes lTopDown;
      // The rows are read from the last stored one to the first, which undoes the bottom-up order.
      // The index is signed so that it can go below zero and end the loop.
      for (int lRow = kH - 1; lRow >= 0; --lRow)
        lTopDown.insert(lTopDown.end(), lFile.begin() + 1078 + lRow * kW,
                        lFile.begin() + 1078 + (lRow + 1) * kW);
      ExpectRamp(lTopDown, lName);
    } else if (lName.ends_with(".tif")) {
      ++lTiffs;
      const TiffRead lTiff = ReadTiff(lPath);
      EXPECT_EQ(8, lTiff.mBits);
      ExpectRamp(lTiff.mPixels, lName);
    }
  }
  EXPECT_EQ(3, lBitmaps);
  EXPECT_EQ(3, lTiffs);
  qvtest::AviFile lAvi;
  ASSERT_TRUE(qvtest::ReadAvi(mFolder.File("ramp.avi"), lAvi)) << lAvi.mError;
  ASSERT_EQ(3u, lAvi.mFrames.size());
  EXPECT_NE(0u, lAvi.mRate);
  for (const Bytes& lStored : lAvi.mFrames) {
    // Grey to BGR_32, stored bottom-up: the blue byte of each pixel is the grey value.
    Bytes lTopDown;
    // The stored pixels are four bytes wide. The top row of the image is stored row 47, whose
    // first blue byte lies at 47 * 64 * 4 = 12032.
    for (int lRow = kH - 1; lRow >= 0; --lRow)
      for (uint32_t x = 0; x < kW; ++x) lTopDown.push_back(lStored[(size_t(lRow) * kW + x) * 4]);
    ExpectRamp(lTopDown, "movie frame");
  }
}

// Sixty frames of the device's ramp in a movie of each offered codec, read back by the system's
// demuxer: every frame at its size, and the ramp itself where the codec keeps pixels as they are.
TEST_F(DeviceSaveTest, SixtyFramesInAMovieOfEachCodec) {
  ASSERT_NO_FATAL_FAILURE(Connect("127.65.2.3"));
  StartGrabbing();
  const std::vector<QvCodecInfo>& lCodecs = QvVideoCompressor::GetCodecs();
  for (size_t i = 0; i < lCodecs.size(); ++i) {
    // A new compressor for each codec, so that no settings or open file are carried over from the
    // one before.
    QvVideoCompressor lMovie;
    QvCompressorSettings lSettings;
    lSettings.mSize = sizeof(lSettings);
    lSettings.mType = QvVideoCompressor::kTypeVideoCodec;
    lSettings.mHandler = lCodecs[i].mHandler;
    // The compressor number counts from one, so the first codec of the list is 1.
    lSettings.mCompressor = uint32_t(i + 1);
    lSettings.mQuality = 8000;
    lMovie.SetSettings(lSettings);
    const std::string lPath = mFolder.File("ramp-" + std::to_string(i) + ".avi");
    lMovie.SetFileName(lPath);
    QvSaveJob lJob = Job(SAVE_MOVIE, 60);
    lJob.mVideoCompressor = &lMovie;
    ASSERT_EQ(QV_RESULT_OK, mCommand.Run(lJob)) << lCodecs[i].mName;
    EXPECT_TRUE(mBoxes.mShown.empty()) << lCodecs[i].mName;
    const qvtest::DecodedMovie lRead = qvtest::Decode(lPath);
    // Packets and decoded frames are counted apart: a frame may be stored in the file and still
    // not decode.
    EXPECT_EQ(60, lRead.mPackets) << lCodecs[i].mName;
    ASSERT_EQ(60u, lRead.mFrames.size()) << lCodecs[i].mName;
    EXPECT_EQ(int(kW), lRead.mWidth) << lCodecs[i].mName;
    EXPECT_EQ(int(kH), lRead.mHeight) << lCodecs[i].mName;
    const bool lLossless = lCodecs[i].mCodecId == 0 || lCodecs[i].mHandler == QvFourCC("FFV1");
    // A lossy codec changes pixel values, so for those the checks end with the frame count and the
    // size.
    if (!lLossless) continue;
    if (lCodecs[i].mCodecId != 0) {
      EXPECT_EQ(AV_PIX_FMT_GRAY8, lRead.mFormat) << "grey frames stay grey";
    }
    for (const std::vector<uint8_t>& lFrame : lRead.mFrames) {
      Bytes lGrey;
      // The decoded frames have four bytes per pixel, of which the first is taken as the grey
      // value. The rows are already in top-down order here, so they are not turned round as in the
      // uncompressed movie test above.
      for (size_t p = 0; p < size_t(kW) * kH; ++p) lGrey.push_back(lFrame[p * 4]);
      ExpectRamp(lGrey, std::string("movie frame, ") + lCodecs[i].mName);
    }
  }
}

// "Infinite" runs until Cancel or Escape, with the progress hidden.
TEST_F(DeviceSaveTest, InfiniteSavesUntilCancelOrEscape) {
  ASSERT_NO_FATAL_FAILURE(Connect("127.65.3.2"));
  StartGrabbing();
  // The window only serves as a receiver on the test's thread: the saver queues calls to it and
  // the key press is posted to it.
  QWidget lWindow;
  enum class How { kCancel, kEscape };
  for (How lHow : {How::kCancel, How::kEscape}) {
    QvSaveJob lJob = Job(SAVE_RAW, 1);
    // The infinite flag overrules the frame count of 1; otherwise the save would end before the
    // fifth file that triggers the stop.
    lJob.mInfinite = true;
    mView.mOnFile = [&, lHow](int aCount) {
      // Exactly the fifth file and not "five or more", so the stop is requested once though the
      // saver may write more files before it takes effect.
      if (aCount != 5) return;
      // The user's part happens on the window's thread.
      QMetaObject::invokeMethod(
          &lWindow,
          [&, lHow] {
            if (lHow == How::kCancel) {
              mCommand.Cancel();
            } else {
              // The event is allocated with new because postEvent takes ownership of it and
              // deletes it after delivery.
              QCoreApplication::postEvent(&lWindow,
                                          new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
            }
          },
          Qt::QueuedConnection);
    };
    // The count must start again for the second round. Left at five or more, it would never equal
    // 5 again, and the infinite save would have nothing to stop it.
    mView.mFileCount = 0;
    EXPECT_EQ(QV_RESULT_OK, mCommand.Run(lJob));
    EXPECT_EQ(lHow == How::kCancel ? QvSaveCommand::End::kThreadEnded : QvSaveCommand::End::kEscape,
              mCommand.GetEnd());
    EXPECT_GE(mView.mFileCount.load(), 5);
    EXPECT_FALSE(mView.mShowProgress);
    EXPECT_TRUE(mView.Progress().empty());
  }
  EXPECT_TRUE(mBoxes.mShown.empty());
}

// Nothing grabbed: the save waits for frames until Cancel, and writes nothing.
TEST_F(DeviceSaveTest, NothingGrabbedWaitsUntilCancel) {
  // The device is connected but StartGrabbing is not called, so no frame reaches the buffer.
  ASSERT_NO_FATAL_FAILURE(Connect("127.65.4.2"));
  bool lWaiting = false;
  // The timer can fire only once an event loop runs, and the only one here is that of Run. Finding
  // IsSaving true therefore shows that the save was under way and waiting when it was cancelled.
  QTimer::singleShot(0, [&] {
    lWaiting = mCommand.IsSaving();
    mCommand.Cancel();
  });
  EXPECT_EQ(QV_RESULT_OK, mCommand.Run(Job(SAVE_TIFF, 10)));
  EXPECT_TRUE(lWaiting);
  EXPECT_EQ(QvSaveCommand::End::kThreadEnded, mCommand.GetEnd());
  EXPECT_TRUE(SavedFilesIn(mFolder.Path()).empty());
  EXPECT_TRUE(mBoxes.mShown.empty());
}

}  // namespace
