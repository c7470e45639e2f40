// Saving grabbed frames: the still-image files (raw, TIFF, bitmap), the plan that decides how each
// frame is converted and written, the saving thread that takes frames from the channel's image
// buffer, and the save command that the acquisition page runs from its "Save" button, with the local
// event loop that Cancel, Stop, Escape or a quit request end.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <tiffio.h>

#include "QvChannel.h"
#include "QvErrorInfo.h"
#include "QvImageBuffer.h"
#include "QvPixelTypeID.h"
#include "QvThread.h"

class QvDisplayEx;
class QvGrabber;
class QvPixelConverter;
class QvPixelType;
class QvRGBFilter;
class QvVideoCompressor;
class QWidget;

// The page's format choice, in the order of its radio group; any other value saves TIFF.
enum QvSaveFormat : int32_t { SAVE_TIFF = 0, SAVE_RAW = 1, SAVE_BITMAP = 2, SAVE_MOVIE = 3 };

// "<folder>/<image id, eight digits>.<extension>".
std::string QvFramePath(const std::string& aFolder, uint32_t aImageID, const char* aExtension);

// The still files. Each throws an error record naming the file when it cannot be opened or fully
// written (QV_RESULT_FILE_ERROR, with the system's error).
void WriteRawFile(const std::string& aPath, const void* aData, uint32_t aSize);
// A top-down image of GRAYSCALE_8 (aGrey) or BGR_32 pixels, written by the image buffer's bitmap
// writer: 8 bits with a grey palette or 32 bits a pixel, rows bottom-up, each padded to 4 bytes.
void WriteBitmapFile(const std::string& aPath, const void* aImage, uint32_t aWidth, uint32_t aHeight,
                     bool aGrey);
// aSamples samples of aBits bits a pixel; four samples are RGB with an unassociated alpha, one is a
// grey sample (min-is-black). Rows top first, aWidth * aSamples * aBits / 8 bytes each.
void WriteTiffFile(const std::string& aPath, const void* aImage, uint32_t aWidth, uint32_t aHeight,
                   uint16_t aSamples, uint16_t aBits);

// The library's message handlers of one TIFF file: each composes "TIFF Error:" (or "TIFF Warning:"),
// the module, ":" and the message with a line end, and keeps it in the std::string that aUserData
// points to (when there is one) instead of showing anything.
int TiffErrorHandler(TIFF* aTiff, void* aUserData, const char* aModule, const char* aFormat, va_list aArgs);
int TiffWarningHandler(TIFF* aTiff, void* aUserData, const char* aModule, const char* aFormat, va_list aArgs);

// How each frame of a save is written, chosen once before anything changes.
struct QvSavePlan {
  int32_t mFormat = SAVE_TIFF;
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  // Into mDestination for bitmaps, movies and colour TIFFs; null for raw files and grey TIFFs.
  const QvPixelConverter* mConverter = nullptr;
  PixelTypeID mDestination = BGR_32;
  uint32_t mDestinationByteSize = 4;
  // Grey TIFFs of a packed source: the unpacked copy's converter; null when the frame goes as it is.
  const QvPixelConverter* mUnpacker = nullptr;
  PixelTypeID mUnpacked = 0;
  // TIFF layout: four 8-bit samples (colour), or one sample of the source's byte size.
  uint16_t mTiffSamples = 1;
  uint16_t mTiffBits = 8;
};

// Fills aPlan for frames of aSource saved in aFormat; false with the refusal's message when they
// cannot be.
bool QvPlanSave(const QvPixelType& aSource, uint32_t aWidth, uint32_t aHeight, int32_t aFormat,
                QvSavePlan& aPlan, std::string& aRefusal);

// What a save needs of the acquisition page besides its values.
class QvSaveView {
 public:
  // From the saving thread: how many frames are written so far. Post it, never send.
  virtual void PostProgress(uint32_t aFramesWritten) { (void)aFramesWritten; }
  // From the saving thread, after each file is complete.
  virtual void FileWritten(const std::string& aPath) { (void)aPath; }
  // From the saving thread: the page's colour filter brought up to date, or null for none.
  virtual const QvRGBFilter* UpdateRGBFilter() { return nullptr; }
  // The page's controls while saving (the progress bar shown with its range unless infinite,
  // "Cancel" in place of the format choice, and "Normal" display off) and back.
  virtual void BeginSaving(uint32_t aRange, bool aShowProgress) { (void)aRange, (void)aShowProgress; }
  virtual void EndSaving() {}
  // The page's enable rules, once the saving thread exists and once it is gone.
  virtual void UpdateControls() {}
  // The parent of the command's message boxes.
  virtual QWidget* GetBoxParent() { return nullptr; }

 protected:
  ~QvSaveView() = default;
};

// What one save works with. The values are the page's at the time of "Save".
struct QvSaveJob {
  QvImageBuffer* mBuffer = nullptr;
  QvGrabber* mGrabber = nullptr;
  QvDisplayEx* mDisplay = nullptr;  // null: no display to stop and restart
  QvChannel mChannel{0, QvString("")};
  uint32_t mConversionFlags = 0;
  int32_t mSaveFormat = SAVE_TIFF;
  std::string mOutputFolder;
  uint32_t mFramesToSave = 1;
  bool mInfinite = false;
  QvVideoCompressor* mVideoCompressor = nullptr;
  QvSaveView* mView = nullptr;
  // Read when the display restarts after the save: the display flags and filter then in force.
  std::function<uint32_t()> mDisplayFlags;
  std::function<const QvRGBFilter*()> mDisplayFilter;
};

// Takes the frames of the job's buffer one by one and writes them by the plan. It starts at once
// and ends when every frame is written, when asked to stop, or at the first failure, which it keeps.
class SavingThread : public QvThread {
 public:
  // How often a stop's abort of the saver's wait is repeated until the thread has ended.
  static constexpr uint32_t kStopRepeatMs = 10;

  // aOnEnd runs on the thread as it ends.
  SavingThread(const QvSaveJob& aJob, const QvSavePlan& aPlan, std::function<void()> aOnEnd = {});
  ~SavingThread() override;

  QvResult StopThread() override;
  QvResult Run() override;

  uint32_t GetFramesWritten() const { return mFramesWritten; }
  // After the end: the failure that ended the thread, when one did.
  bool GetFailure(QvErrorInfo& aInfo) const;

 private:
  void SaveFrame(const uint8_t* aData, uint32_t aSize, void* aID);
  void Convert(const QvPixelConverter& aConverter, const uint8_t* aFrame, uint8_t* aImage, uint32_t aFlags,
               const QvRGBFilter* aFilter);

  QvSaveJob mJob;
  QvSavePlan mPlan;
  std::function<void()> mOnEnd;
  std::string mFilePath;
  uint32_t mLastTimestamp = 0;
  std::atomic<uint32_t> mFramesWritten{0};
  mutable std::mutex mFailureLock;
  bool mFailed = false;
  QvErrorInfo mFailure;
};

// The "Save" command of the acquisition page: checks (each refusal a message box, nothing changed),
// preparation, the saving thread with a local event loop, and the finish that puts everything back.
class QvSaveCommand {
 public:
  // How the local loop ended.
  enum class End { kNone, kThreadEnded, kEscape, kQuit };

  // Runs the whole command; answers 0 when frames were saved as asked (or until cancelled), else the
  // code of the refusal or failure, whose message has been shown.
  QvResult Run(const QvSaveJob& aJob);
  // "Cancel" and the acquisition's "Stop": the saving thread stops; the loop then ends.
  void Cancel();
  bool IsSaving() const { return mThread != nullptr; }
  SavingThread* GetSavingThread() const { return mThread; }
  End GetEnd() const { return mEnd; }
  // The queue size the buffer had before the save began.
  uint32_t GetSavedQueueSize() const { return mSavedQueueSize; }

  // The movie's frame rate: channel 0's grabbing rate, else the saved channel's, else 25.
  static double MovieFrameRate(double aChannel0Rate, double aChannelRate);
  // The message of a save that failed after aWritten frames: the failure, the system's reason when
  // it has one, and for a movie whether its file was kept.
  static std::string FailureText(uint32_t aWritten, const QvErrorInfo& aFailure, bool aMovie,
                                 bool aMovieKept);

 private:
  bool Check(const QvSaveJob& aJob, QvSavePlan& aPlan);
  void Refuse(const QvSaveJob& aJob, const std::string& aText, const char* aCaption);

  SavingThread* mThread = nullptr;
  End mEnd = End::kNone;
  uint32_t mSavedQueueSize = 0;
};
