#include "QvFrameSaving.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QObject>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <qvp/ui/application.h>
#include <qvp/waitable.h>
#include <qvp/ui/message_box.h>

#include "QvDisplayEx.h"
#include "QvGrabber.h"
#include "QvPerfMonitor.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvProgramOptions.h"
#include "QvRGBFilter.h"
#include "QvVideoCompressor.h"

namespace {

constexpr uint32_t kMaxQueue = 256;
constexpr double kDefaultMovieRate = 25.0;

std::string Named(const char* aText, const std::string& aPath) { return std::string(aText) + " " + aPath; }

[[noreturn]] void ThrowFile(const char* aText, const std::string& aPath, int aOSError) {
  QV_THROW_OS(Named(aText, aPath).c_str(), QV_RESULT_FILE_ERROR, uint32_t(aOSError));
}

void ComposeTiffMessage(void* aUserData, const char* aKind, const char* aModule, const char* aFormat,
                        va_list aArgs) {
  char lMessage[1024];
  vsnprintf(lMessage, sizeof(lMessage), aFormat, aArgs);
  std::string lText = std::string(aKind) + (aModule != nullptr ? aModule : "") + ":" + lMessage + "\n";
  if (aUserData != nullptr) *static_cast<std::string*>(aUserData) += lText;
}

// Gives the frame taken back on every path: a frame kept locked would stall the queue.
class ReadFrame {
 public:
  ReadFrame(QvBuffer& aBuffer, void* aID) : mBuffer(aBuffer), mID(aID) {}
  ~ReadFrame() { mBuffer.SignalReadEnd(mID); }
  ReadFrame(const ReadFrame&) = delete;
  ReadFrame& operator=(const ReadFrame&) = delete;

 private:
  QvBuffer& mBuffer;
  void* mID;
};

// An image of the destination type; missing memory ends the save.
std::unique_ptr<uint8_t[]> NewImage(uint32_t aSize) {
  std::unique_ptr<uint8_t[]> lImage(aSize == 0xFFFFFFFF ? nullptr : new (std::nothrow) uint8_t[aSize]());
  if (!lImage) QV_THROW("Not enough memory for a converted image", QV_RESULT_NOT_ENOUGH_MEMORY);
  return lImage;
}

// A frame file that could not be written whole goes: truncated, it would pass for a good frame.
void RemoveFailedFile(const std::string& aPath) {
  const int lError = errno;
  unlink(aPath.c_str());
  errno = lError;
}

bool FolderExists(const std::string& aFolder) {
  struct stat lStat;
  return stat(aFolder.c_str(), &lStat) == 0 && S_ISDIR(lStat.st_mode);
}

const char* Extension(int32_t aFormat) {
  switch (aFormat) {
    case SAVE_RAW:
      return "raw";
    case SAVE_BITMAP:
      return "bmp";
    default:
      return "tif";
  }
}

// Takes Escape from every window while a save runs: dispatched, it would close the sheet.
class EscapeFilter : public QObject {
 public:
  explicit EscapeFilter(std::function<void()> aOnEscape) : mOnEscape(std::move(aOnEscape)) {}
  bool eventFilter(QObject*, QEvent* aEvent) override {
    if (aEvent->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(aEvent)->key() != Qt::Key_Escape)
      return false;
    mOnEscape();
    return true;
  }

 private:
  std::function<void()> mOnEscape;
};

}  // namespace

std::string QvFramePath(const std::string& aFolder, uint32_t aImageID, const char* aExtension) {
  char lName[32];
  snprintf(lName, sizeof(lName), "/%08lu.%s", static_cast<unsigned long>(aImageID), aExtension);
  return aFolder + lName;
}

void WriteRawFile(const std::string& aPath, const void* aData, uint32_t aSize) {
  FILE* lFile = fopen(aPath.c_str(), "wbe");
  if (lFile == nullptr) ThrowFile("Cannot open output file", aPath, errno);
  const bool lWritten = fwrite(aData, 1, aSize, lFile) == aSize;
  const int lError = errno;
  if (fclose(lFile) != 0 || !lWritten) {
    const int lCause = lWritten ? errno : lError;
    RemoveFailedFile(aPath);
    ThrowFile("Cannot write output file", aPath, lCause);
  }
}

void WriteBitmapFile(const std::string& aPath, const void* aImage, uint32_t aWidth, uint32_t aHeight,
                     bool aGrey) {
  const PixelTypeID lType = aGrey ? GRAYSCALE_8 : BGR_32;
  const uint32_t lSize = aWidth * aHeight * (aGrey ? 1 : 4);
  errno = 0;
  const QvResult lResult =
      QvImageBuffer::SaveBitmap(QvString(aPath.c_str()), aImage, lSize, aWidth, aHeight, lType, 0, nullptr);
  if (lResult == QV_RESULT_CANNOT_OPEN_FILE) ThrowFile("Cannot open output file", aPath, errno);
  if (lResult == QV_RESULT_NOT_ENOUGH_MEMORY)
    QV_THROW("Not enough memory for a converted image", QV_RESULT_NOT_ENOUGH_MEMORY);
  if (lResult != QV_RESULT_OK) {
    const int lCause = errno;
    RemoveFailedFile(aPath);
    ThrowFile("Cannot write output file", aPath, lCause);
  }
}

int TiffErrorHandler(TIFF*, void* aUserData, const char* aModule, const char* aFormat, va_list aArgs) {
  ComposeTiffMessage(aUserData, "TIFF Error:", aModule, aFormat, aArgs);
  return 1;  // handled: the library's process-wide handlers stay silent
}

int TiffWarningHandler(TIFF*, void* aUserData, const char* aModule, const char* aFormat, va_list aArgs) {
  ComposeTiffMessage(aUserData, "TIFF Warning:", aModule, aFormat, aArgs);
  return 1;
}

void WriteTiffFile(const std::string& aPath, const void* aImage, uint32_t aWidth, uint32_t aHeight,
                   uint16_t aSamples, uint16_t aBits) {
  // Handlers of this file alone: other threads may write TIFFs with handlers of their own.
  std::string lMessages;
  TIFFOpenOptions* lOptions = TIFFOpenOptionsAlloc();
  if (lOptions == nullptr) QV_THROW("Not enough memory for a TIFF file", QV_RESULT_NOT_ENOUGH_MEMORY);
  TIFFOpenOptionsSetErrorHandlerExtR(lOptions, &TiffErrorHandler, &lMessages);
  TIFFOpenOptionsSetWarningHandlerExtR(lOptions, &TiffWarningHandler, &lMessages);
  errno = 0;
  TIFF* lTiff = TIFFOpenExt(aPath.c_str(), "w", lOptions);
  const int lOpenError = errno;
  TIFFOpenOptionsFree(lOptions);
  if (lTiff == nullptr) ThrowFile("Cannot open output file", aPath, lOpenError);
  const bool lColour = aSamples == 4;
  bool lGood = true;
  if (lColour) {
    const uint16_t lExtra = EXTRASAMPLE_UNASSALPHA;
    lGood = TIFFSetField(lTiff, TIFFTAG_EXTRASAMPLES, 1, &lExtra) == 1;
  }
  lGood = lGood && TIFFSetField(lTiff, TIFFTAG_SAMPLESPERPIXEL, aSamples) == 1 &&
          TIFFSetField(lTiff, TIFFTAG_BITSPERSAMPLE, aBits) == 1 &&
          TIFFSetField(lTiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
          TIFFSetField(lTiff, TIFFTAG_PHOTOMETRIC, lColour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) == 1 &&
          TIFFSetField(lTiff, TIFFTAG_IMAGEWIDTH, aWidth) == 1 &&
          TIFFSetField(lTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
  const size_t lRow = size_t(aWidth) * aSamples * aBits / 8;
  const uint8_t* lImage = static_cast<const uint8_t*>(aImage);
  for (uint32_t j = 0; lGood && j < aHeight; ++j)
    lGood = TIFFWriteScanline(lTiff, const_cast<uint8_t*>(lImage + j * lRow), j, 0) == 1;
  const int lError = errno;
  // Closing writes the directory: a full disk may show only here, and the handlers say so.
  TIFFClose(lTiff);
  if (!lGood || lMessages.find("TIFF Error:") != std::string::npos) {
    RemoveFailedFile(aPath);
    ThrowFile("Cannot write output file", aPath, lError);
  }
}

bool QvPlanSave(const QvPixelType& aSource, uint32_t aWidth, uint32_t aHeight, int32_t aFormat,
                QvSavePlan& aPlan, std::string& aRefusal) {
  QvSavePlan lPlan;
  lPlan.mFormat = aFormat;
  lPlan.mWidth = aWidth;
  lPlan.mHeight = aHeight;
  const PixelTypeID lSourceID = aSource.GetTypeID();
  const bool lGrey = (lSourceID & PIXEL_TYPE_GRAYSCALE) != 0;
  const bool lBayer = aSource.IsBayerPattern();
  if (aFormat == SAVE_RAW) {
    aPlan = lPlan;
    return true;
  }
  if (aFormat == SAVE_BITMAP || aFormat == SAVE_MOVIE) {
    lPlan.mDestination = lGrey && aFormat != SAVE_MOVIE ? GRAYSCALE_8 : BGR_32;
    const QvPixelType& lDestination = QvPixelTypeFactory::GetPixelType(lPlan.mDestination);
    lPlan.mConverter = QvPixelTypeFactory::FindConverter(lSourceID, lDestination.GetTypeID());
    if (lPlan.mConverter == nullptr) {
      aRefusal = "Grabbed images cannot be converted to bitmap format!";
      return false;
    }
    lPlan.mDestinationByteSize = lDestination.GetPixelByteSize();
    aPlan = lPlan;
    return true;
  }
  // TIFF: grey frames go as they are (a packed one through its unpacked copy), every colour source,
  // Bayer or not, as four 8-bit samples of RGB_32: a colour pixel written whole as one grey sample of
  // 24 or 32 bits would be a file no reader shows as the picture.
  aRefusal = "Grabbed images cannot be converted to TIFF format!";
  if (lGrey && !lBayer) {
    lPlan.mTiffSamples = 1;
    lPlan.mTiffBits = uint16_t(aSource.GetPixelByteSize() * 8);
    if ((lSourceID & PIXEL_TYPE_PACKED) != 0) {
      lPlan.mUnpacked = lSourceID & ~PIXEL_TYPE_PACKED;
      if (!QvPixelTypeFactory::HasPixelType(lPlan.mUnpacked)) return false;
      const QvPixelType& lUnpacked = QvPixelTypeFactory::GetPixelType(lPlan.mUnpacked);
      if (lUnpacked.IsBayerPattern() || lUnpacked.GetPixelByteSize() != aSource.GetPixelByteSize() ||
          lUnpacked.GetPixelBitSize() != aSource.GetPixelBitSize())
        return false;
      lPlan.mUnpacker = QvPixelTypeFactory::FindConverter(lSourceID, lUnpacked.GetTypeID());
      if (lPlan.mUnpacker == nullptr) return false;
    }
  } else {
    lPlan.mDestination = RGB_32;
    const QvPixelType& lDestination = QvPixelTypeFactory::GetPixelType(RGB_32);
    lPlan.mConverter = QvPixelTypeFactory::FindConverter(lSourceID, lDestination.GetTypeID());
    if (lPlan.mConverter == nullptr) return false;
    lPlan.mDestinationByteSize = lDestination.GetPixelByteSize();
    lPlan.mTiffSamples = 4;
    lPlan.mTiffBits = uint16_t(lPlan.mDestinationByteSize / 4 * 8);
  }
  aRefusal.clear();
  aPlan = lPlan;
  return true;
}

// ---------------------------------------------------------------------------------------------------

SavingThread::SavingThread(const QvSaveJob& aJob, const QvSavePlan& aPlan, std::function<void()> aOnEnd)
    : QvThread(NORMAL), mJob(aJob), mPlan(aPlan), mOnEnd(std::move(aOnEnd)) {
  StartThread();
}

SavingThread::~SavingThread() {
  StopThread();
  // Real time: the repeat only catches a saver that was about to wait, and a test clock must not hold it.
  while (Wait(kStopRepeatMs, qvp::WaitClock::kSystem) == QV_RESULT_TIMEOUT) mJob.mBuffer->AbortRead();
}

QvResult SavingThread::StopThread() {
  const QvResult lResult = QvThread::StopThread();
  mJob.mBuffer->AbortRead();
  return lResult;
}

bool SavingThread::GetFailure(QvErrorInfo& aInfo) const {
  std::lock_guard<std::mutex> lLock(mFailureLock);
  if (mFailed) aInfo = mFailure;
  return mFailed;
}

QvResult SavingThread::Run() {
  SetPriority(HIGHEST);
  QvResult lResult = QV_RESULT_OK;
  try {
    // Infinite: one frame to go for ever; the count of written frames is the only progress.
    while (!IsStopping() && (mJob.mInfinite || mFramesWritten < mJob.mFramesToSave)) {
      void* lData = nullptr;
      uint32_t lSize = 0;
      void* lID = nullptr;
      // Every frame kept, oldest first, waiting for the next when none is ready. A failed take (a stop
      // aborts the wait) writes nothing this turn.
      if (mJob.mBuffer->LockForRead(&lData, &lSize, &lID, QvBuffer::FLAG_OLDEST_OR_NEXT) != QV_RESULT_OK)
        continue;
      ReadFrame lFrame(*mJob.mBuffer, lID);
      SaveFrame(static_cast<const uint8_t*>(lData), lSize, lID);
      const uint32_t lWritten = ++mFramesWritten;
      if (mJob.mView != nullptr) {
        if (!mFilePath.empty()) mJob.mView->FileWritten(mFilePath);
        if (!mJob.mInfinite) mJob.mView->PostProgress(lWritten);
      }
    }
  } catch (const QvErrorInfo& lError) {
    std::lock_guard<std::mutex> lLock(mFailureLock);
    mFailed = true;
    mFailure = lError;
    lResult = lError.mResult;
  } catch (...) {
    std::lock_guard<std::mutex> lLock(mFailureLock);
    mFailed = true;
    mFailure = QvErrorInfo("Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__, 0);
    lResult = QV_RESULT_UNEXPECTED_EXCEPTION;
  }
  if (mOnEnd) mOnEnd();
  return lResult;
}

void SavingThread::Convert(const QvPixelConverter& aConverter, const uint8_t* aFrame, uint8_t* aImage,
                           uint32_t aFlags, const QvRGBFilter* aFilter) {
  const uint32_t lW = mPlan.mWidth, lH = mPlan.mHeight;
  const QvResult lResult =
      aFilter != nullptr ? aConverter.Convert(*aFilter, aFrame, lW, lH, aImage, lW, lH, lW, lH, aFlags, 0)
                         : aConverter.Convert(aFrame, lW, lH, aImage, lW, lH, lW, lH, aFlags, 0);
  if (lResult != QV_RESULT_OK) QV_THROW("Cannot convert the grabbed image", lResult);
}

void SavingThread::SaveFrame(const uint8_t* aData, uint32_t aSize, void* aID) {
  const uint32_t lImageID = mJob.mBuffer->GetReadImageID(aID);
  const uint32_t lW = mPlan.mWidth, lH = mPlan.mHeight;
  const uint32_t lImageSize =
      mPlan.mConverter != nullptr
          ? QvPixelTypeFactory::GetPixelType(mPlan.mDestination).GetBufferSizeFor(lW, lH)
          : 0;
  const QvRGBFilter* lFilter = nullptr;
  auto lConverted = [&] {
    std::unique_ptr<uint8_t[]> lImage = NewImage(lImageSize);
    lFilter = mJob.mView != nullptr ? mJob.mView->UpdateRGBFilter() : nullptr;
    Convert(*mPlan.mConverter, aData, lImage.get(), mJob.mConversionFlags, lFilter);
    return lImage;
  };
  mFilePath.clear();
  switch (mPlan.mFormat) {
    case SAVE_RAW:
      mFilePath = QvFramePath(mJob.mOutputFolder, lImageID, "raw");
      WriteRawFile(mFilePath, aData, aSize);
      return;
    case SAVE_BITMAP: {
      std::unique_ptr<uint8_t[]> lImage = lConverted();
      mFilePath = QvFramePath(mJob.mOutputFolder, lImageID, "bmp");
      WriteBitmapFile(mFilePath, lImage.get(), lW, lH, (mPlan.mDestination & PIXEL_TYPE_GRAYSCALE) != 0);
      return;
    }
    case SAVE_MOVIE: {
      const uint32_t lTimestamp = mJob.mBuffer->GetReadTimestamp(aID);
      std::unique_ptr<uint8_t[]> lImage = lConverted();
      if (mJob.mVideoCompressor->AddFrame(lImage.get()) != QV_RESULT_OK) {
        QvErrorInfo lInfo;
        mJob.mVideoCompressor->GetErrorInfo(&lInfo);
        throw lInfo;
      }
      mLastTimestamp = lTimestamp;
      return;
    }
    default:
      break;
  }
  const std::string lPath = QvFramePath(mJob.mOutputFolder, lImageID, Extension(mPlan.mFormat));
  if (mPlan.mConverter != nullptr) {
    std::unique_ptr<uint8_t[]> lImage = lConverted();
    WriteTiffFile(lPath, lImage.get(), lW, lH, mPlan.mTiffSamples, mPlan.mTiffBits);
  } else if (mPlan.mUnpacker != nullptr) {
    const uint32_t lSize = QvPixelTypeFactory::GetPixelType(mPlan.mUnpacked).GetBufferSizeFor(lW, lH);
    std::unique_ptr<uint8_t[]> lImage = NewImage(lSize);
    Convert(*mPlan.mUnpacker, aData, lImage.get(), 0, nullptr);
    WriteTiffFile(lPath, lImage.get(), lW, lH, 1, mPlan.mTiffBits);
  } else {
    WriteTiffFile(lPath, aData, lW, lH, 1, mPlan.mTiffBits);
  }
  mFilePath = lPath;
}

// ---------------------------------------------------------------------------------------------------

std::string QvSaveCommand::FailureText(uint32_t aWritten, const QvErrorInfo& aFailure, bool aMovie,
                                       bool aMovieKept) {
  std::string lText = "Saving stopped after " + std::to_string(aWritten) + " frame(s) because " +
                      std::string(aFailure.mMessage);
  // The system's reason tells a full disk from a refused frame.
  if (aFailure.mOSError != 0) lText += std::string(" (") + strerror(int(aFailure.mOSError)) + ")";
  if (aMovie) lText += aMovieKept ? " The movie file holds the frames saved." : " No movie file was kept.";
  return lText;
}

double QvSaveCommand::MovieFrameRate(double aChannel0Rate, double aChannelRate) {
  if (aChannel0Rate > 0.0) return aChannel0Rate;
  if (aChannelRate > 0.0) return aChannelRate;
  return kDefaultMovieRate;
}

void QvSaveCommand::Refuse(const QvSaveJob& aJob, const std::string& aText, const char* aCaption) {
  qvp::ui::MessageBox(aJob.mView != nullptr ? aJob.mView->GetBoxParent() : nullptr, aText, aCaption,
                      qvp::ui::BoxButtons::kOk, qvp::ui::BoxIcon::kWarning);
}

bool QvSaveCommand::Check(const QvSaveJob& aJob, QvSavePlan& aPlan) {
  const QvPixelType& lSource = aJob.mBuffer->GetFormat();
  std::string lRefusal;
  if (!QvPlanSave(lSource, aJob.mBuffer->GetSizeX(), aJob.mBuffer->GetSizeY(), aJob.mSaveFormat, aPlan,
                  lRefusal)) {
    Refuse(aJob, lRefusal, "Error!");
    return false;
  }
  // An empty folder name gets the message below that asks for one. A folder that is not there is made,
  // as the command-line grabbers make theirs; one that cannot be made is named with the reason.
  if (aJob.mSaveFormat != SAVE_MOVIE && !aJob.mOutputFolder.empty() && !FolderExists(aJob.mOutputFolder)) {
    if (const std::string lWhy = qv_program_options::MakeFolder(aJob.mOutputFolder); !lWhy.empty()) {
      Refuse(aJob, "Output folder does not exist: " + lWhy, "Error!");
      return false;
    }
  }
  if (aJob.mSaveFormat != SAVE_MOVIE) {
    if (aJob.mOutputFolder.empty()) {
      Refuse(aJob, "You must select a valid location for the sequence!", "Invalid sequence location!");
      return false;
    }
    return true;
  }
  if (aJob.mVideoCompressor == nullptr) {
    Refuse(aJob, "You must set movie properties!", "Invalid movie properties!");
    return false;
  }
  if (aJob.mVideoCompressor->GetFileName().empty()) {
    Refuse(aJob, "You must select a valid location for the sequence!", "Invalid sequence location!");
    return false;
  }
  // The movie's headers keep the frame's sides in 16 bits.
  if (aJob.mBuffer->GetSizeX() > 0xFFFF || aJob.mBuffer->GetSizeY() > 0xFFFF) {
    Refuse(aJob, "The image is too large for a movie", "Cannot start Video Compressor!");
    return false;
  }
  double lRate0 = 0.0, lRate = 0.0;
  if (aJob.mGrabber != nullptr) {
    lRate0 = aJob.mGrabber->GetPerformanceMonitor(QvChannel(0, QvString(""))).GetFrameRate();
    lRate = aJob.mGrabber->GetPerformanceMonitor(aJob.mChannel).GetFrameRate();
  }
  // Grey frames go to a system encoder at one byte a pixel, the smallest it may take; uncompressed
  // movies keep four.
  const QvPixelType& lGrey8 = QvPixelTypeFactory::GetPixelType(GRAYSCALE_8);
  const QvPixelConverter* lToGrey8 =
      QvPixelTypeFactory::FindConverter(lSource.GetTypeID(), lGrey8.GetTypeID());
  if ((lSource.GetTypeID() & PIXEL_TYPE_GRAYSCALE) != 0 && !lSource.IsBayerPattern() &&
      QvVideoCompressor::TakesGreyFrames(aJob.mVideoCompressor->GetSettings()) && lToGrey8 != nullptr) {
    aPlan.mDestination = GRAYSCALE_8;
    aPlan.mConverter = lToGrey8;
    aPlan.mDestinationByteSize = lGrey8.GetPixelByteSize();
  }
  if (aJob.mVideoCompressor->Open(uint16_t(aJob.mBuffer->GetSizeX()), uint16_t(aJob.mBuffer->GetSizeY()),
                                  uint16_t(aPlan.mDestinationByteSize),
                                  MovieFrameRate(lRate0, lRate)) != QV_RESULT_OK) {
    QvErrorInfo lInfo;
    aJob.mVideoCompressor->GetErrorInfo(&lInfo);
    Refuse(aJob, lInfo.mMessage, "Cannot start Video Compressor!");
    return false;
  }
  return true;
}

void QvSaveCommand::Cancel() {
  if (mThread != nullptr) mThread->StopThread();
}

QvResult QvSaveCommand::Run(const QvSaveJob& aJob) {
  if (mThread != nullptr || aJob.mBuffer == nullptr) return QV_RESULT_STATE_ERROR;
  QvSavePlan lPlan;
  if (!Check(aJob, lPlan)) return QV_RESULT_INVALID_ARGUMENT;
  QvImageBuffer& lBuffer = *aJob.mBuffer;
  const uint16_t lSub = uint16_t(aJob.mChannel.GetID());

  // Preparation: the display of the channel stops, so that the saver is the queue's only reader.
  mSavedQueueSize = lBuffer.GetQueueSize();
  const bool lWasDisplaying = aJob.mDisplay != nullptr && aJob.mDisplay->IsDisplaying(lSub);
  if (lWasDisplaying) aJob.mDisplay->StopDisplaying(lSub);
  lBuffer.SetQueueSize(aJob.mFramesToSave < kMaxQueue ? aJob.mFramesToSave : kMaxQueue);
  lBuffer.ClearQueue();
  if (aJob.mView != nullptr) aJob.mView->BeginSaving(aJob.mFramesToSave, !aJob.mInfinite);

  // The local loop ends when the thread ends, on Escape, or when the application is asked to quit
  // (Qt then ends every loop, the sheet's too). Without an application the command waits for the
  // thread alone.
  const bool lLoopRuns = qvp::ui::EnsureApplication() == qvp::ui::AppStatus::kReady;
  std::optional<QEventLoop> lLoop;
  if (lLoopRuns) lLoop.emplace();
  QObject lContext;
  mEnd = End::kNone;
  auto lFinish = [this, &lLoop](End aEnd) {
    if (mEnd == End::kNone) mEnd = aEnd;
    if (lLoop) lLoop->exit(0);
  };
  QObject* lContextPtr = &lContext;
  mThread = new SavingThread(aJob, lPlan, [lContextPtr, lFinish] {
    QMetaObject::invokeMethod(
        lContextPtr, [lFinish] { lFinish(End::kThreadEnded); }, Qt::QueuedConnection);
  });
  if (aJob.mView != nullptr) aJob.mView->UpdateControls();
  // A stop aborts the saver's wait for a frame, but a saver that looked at the stop just before and is
  // about to wait misses that abort: once stopping, the abort is repeated until the thread has ended.
  SavingThread* lThread = mThread;
  QvImageBuffer* lBufferPtr = &lBuffer;
  const auto lRepeatStop = [lThread, lBufferPtr] {
    if (lThread->IsStopping()) lBufferPtr->AbortRead();
  };
  if (lLoopRuns) {
    QTimer lStopRepeat;
    QObject::connect(&lStopRepeat, &QTimer::timeout, lRepeatStop);
    lStopRepeat.start(int(SavingThread::kStopRepeatMs));
    EscapeFilter lEscape([lFinish] { lFinish(End::kEscape); });
    QCoreApplication::instance()->installEventFilter(&lEscape);
    // A thread already ended has its queued call waiting: exec runs it.
    try {
      lLoop->exec();
    } catch (const QvErrorInfo& lError) {
      Refuse(aJob, lError.mMessage, "Error!");
    } catch (...) {
      Refuse(aJob, "Unexpected exception!", "Error!");
    }
    QCoreApplication::instance()->removeEventFilter(&lEscape);
    if (mEnd == End::kNone) mEnd = End::kQuit;
  } else {
    while (qvp::WaitForObject(mThread->GetHandle(), SavingThread::kStopRepeatMs, qvp::WaitClock::kSystem)
               .mStatus == qvp::WaitStatus::kTimeout)
      lRepeatStop();
    mEnd = End::kThreadEnded;
  }

  // Finish.
  QvErrorInfo lFailure;
  const bool lFailed = mThread->GetFailure(lFailure);
  const uint32_t lWritten = mThread->GetFramesWritten();
  delete mThread;
  mThread = nullptr;
  if (aJob.mView != nullptr) aJob.mView->UpdateControls();
  QvResult lResult = lFailed ? lFailure.mResult : QV_RESULT_OK;
  if (aJob.mSaveFormat == SAVE_MOVIE && aJob.mVideoCompressor->Close() != QV_RESULT_OK && !lFailed) {
    aJob.mVideoCompressor->GetErrorInfo(&lFailure);
    lResult = lFailure.mResult;
  }
  if (lWasDisplaying) {
    if (aJob.mDisplayFilter) {
      if (const QvRGBFilter* lFilter = aJob.mDisplayFilter()) aJob.mDisplay->SetRGBFilter(lSub, *lFilter);
    }
    aJob.mDisplay->StartDisplaying(lBuffer, lSub, aJob.mDisplayFlags ? aJob.mDisplayFlags() : 0);
  }
  lBuffer.SetQueueSize(mSavedQueueSize);
  if (aJob.mView != nullptr) aJob.mView->EndSaving();
  // A save that stopped short says so: a silent end would let the files written so far pass for the
  // whole save.
  if (lResult != QV_RESULT_OK) {
    const bool lMovie = aJob.mSaveFormat == SAVE_MOVIE;
    Refuse(aJob,
           FailureText(lWritten, lFailure, lMovie,
                       lMovie && access(aJob.mVideoCompressor->GetFileName().c_str(), F_OK) == 0),
           "Error!");
  }
  // The quit request ended this loop only: ask again, so that the application still ends.
  if (mEnd == End::kQuit && QCoreApplication::instance() != nullptr) QCoreApplication::exit(0);
  return lResult;
}
