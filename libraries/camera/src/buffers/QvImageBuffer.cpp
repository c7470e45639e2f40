// QvImageBuffer: the shape of the frames, and loading and saving one frame through the still files.
#include "QvImageBuffer.h"

#include <memory>
#include <new>
#include <vector>

#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"

namespace {

// Keeps the width, height and pixel type that the frames of one buffer share, and moves single
// frames between the queue and still files. A new shape passes CheckShape before anything changes,
// and the byte size it needs then becomes the capacity of the base QvBuffer. Load and Save lock
// one frame, leave its return to a FrameKeeper and do the file work inside QvGuard. Save hands the
// locked bytes to SaveFrame, which first converts interlaced pixels to their progressive type and
// then calls SaveRaw or SaveBitmap.
constexpr uint32_t kTooLarge = 0xFFFFFFFF;  // what GetBufferSizeFor gives when the size overflows

// Returns back a frame locked for writing or reading on every path out of Load and Save.
template <class End>
class FrameKeeper {
 public:
  // Build it only once the lock has succeeded, because the destructor runs aEnd unconditionally.
  explicit FrameKeeper(End aEnd) : mEnd(aEnd) {}
  ~FrameKeeper() { mEnd(); }
  // A copy would signal the end of the same frame twice.
  FrameKeeper(const FrameKeeper&) = delete;
  FrameKeeper& operator=(const FrameKeeper&) = delete;

 private:
  End mEnd;
};

// Why a shape cannot be, or null when it can: then aType holds its new pixel type.
const char* CheckShape(unsigned int aX, unsigned int aY, const PixelTypeID& aPixelType,
                       std::unique_ptr<QvPixelType>& aType) {
  // Zero sizes are refused before a pixel type is allocated.
  if (aX == 0 || aY == 0) return "Invalid image size";
  aType.reset(QvPixelTypeFactory::CreatePixelType(aPixelType));
  if (!aType) return "Invalid pixel type";
  if (aType->GetBufferSizeFor(aX, aY) == kTooLarge) {
    // Emptied again, so that the callers, who pass in an empty pointer, find a type in it only
    // when the result is null.
    aType.reset();
    return "Image size does not fit in 32 bits";
  }
  return nullptr;
}

}  // namespace

// Owns mPixelType: the destructor deletes it, and SetCapacity deletes it when the shape changes.
// After construction it is never null, which GetFormat relies on.
struct QvImageBufferInternal : public QvObject {
  unsigned int mSizeX = 1;
  unsigned int mSizeY = 1;
  QvPixelType* mPixelType = nullptr;
};

QvImageBuffer::QvImageBuffer(unsigned int aSizeX, unsigned int aSizeY, const PixelTypeID& aPixelType)
    : QvBuffer(1), mInternal(QV_NEW QvImageBufferInternal) {
  if (mInternal == nullptr) throw std::bad_alloc();
  QV_ASSERT(aSizeX > 0);
  QV_ASSERT(aSizeY > 0);
  std::unique_ptr<QvPixelType> lType;
  if (const char* lProblem = CheckShape(aSizeX, aSizeY, aPixelType, lType)) {
    // The buffer is still usable, with the smallest shape; the caller finds why in its error record.
    SetErrorInfo(lProblem, QV_RESULT_INVALID_ARGUMENT, __FILE__, __LINE__, 0);
    // The fallback shape is one GRAYSCALE_8 pixel, whichever of the three checks failed.
    aSizeX = aSizeY = 1;
    lType.reset(QvPixelTypeFactory::CreatePixelType(GRAYSCALE_8));
  }
  // Reached with no type only when the fallback type could not be created either. The destructor
  // does not run for a constructor that throws, so mInternal is deleted here.
  if (!lType) {
    delete mInternal;
    throw std::bad_alloc();
  }
  mInternal->mSizeX = aSizeX;
  mInternal->mSizeY = aSizeY;
  mInternal->mPixelType = lType.release();
  // Calls the base class by name, since this class's own byte-count overload only refuses.
  QvBuffer::SetCapacity(mInternal->mPixelType->GetBufferSizeFor(aSizeX, aSizeY));
}

QvImageBuffer::~QvImageBuffer() {
  delete mInternal->mPixelType;
  delete mInternal;
}

unsigned int QvImageBuffer::GetSizeX() const { return mInternal->mSizeX; }

unsigned int QvImageBuffer::GetSizeY() const { return mInternal->mSizeY; }

// The reference is good only until SetCapacity installs another shape, which deletes the old pixel
// type.
const QvPixelType& QvImageBuffer::GetFormat() const { return *mInternal->mPixelType; }

QvResult QvImageBuffer::SetCapacity(unsigned int aX, unsigned int aY, const PixelTypeID& aPixelType) {
  QV_ASSERT(aX > 0);
  QV_ASSERT(aY > 0);
  return QvGuard(this, [&]() -> QvResult {
    // An unchanged shape returns early, leaving the frames and the pixel type object as they are.
    if (aX == mInternal->mSizeX && aY == mInternal->mSizeY &&
        aPixelType == mInternal->mPixelType->GetTypeID())
      return QV_RESULT_OK;
    std::unique_ptr<QvPixelType> lType;
    if (const char* lProblem = CheckShape(aX, aY, aPixelType, lType))
      return QV_FAIL(this, lProblem, QV_RESULT_INVALID_ARGUMENT);
    // The frames first: should they fail, the buffer keeps its old shape.
    QvResult lResult = QvBuffer::SetCapacity(lType->GetBufferSizeFor(aX, aY));
    if (lResult != QV_RESULT_OK) return lResult;
    // Past this point no step can refuse, so the type and both sizes change together with the
    // frames.
    delete mInternal->mPixelType;
    mInternal->mPixelType = lType.release();
    mInternal->mSizeX = aX;
    mInternal->mSizeY = aY;
    return QV_RESULT_OK;
  });
}

// The byte size of a frame follows from its shape, so a bare byte count is refused and changes
// nothing.
QvResult QvImageBuffer::SetCapacity(unsigned int aCapacity, ByteCapacity) {
  (void)aCapacity;
#ifndef NDEBUG
  qvp::AssertFailed("QvImageBuffer::SetCapacity( unsigned int ) cannot be used", __FILE__, __LINE__);
#endif
  return QV_RESULT_NOT_SUPPORTED;
}

// Reads raw bytes only. The pixel type argument is ignored: the bytes are taken to be in the
// buffer's current format.
QvResult QvImageBuffer::Load(const char* aName, const PixelTypeID& aPixelType, uint32_t aFlags) {
  (void)aPixelType;
  QV_ASSERT(aName != 0);
  if (aName == nullptr) return QV_FAIL(this, "No file name", QV_RESULT_INVALID_ARGUMENT);
  if ((aFlags & FLAG_BITMAP) != 0) {
    return QV_FAIL(this, "Required save format is not compatible with buffer format",
                   QV_RESULT_UNSUPPORTED_CONVERSION);
  }
  void* lData = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lID = nullptr;
  QvResult lResult = LockForWrite(&lData, &lEvent, &lID, aFlags, nullptr);
  if (lResult != QV_RESULT_OK) return lResult;
  // Queued also after a failed read: a locked frame always goes back.
  auto lEnd = [this, lID] { SignalWriteEnd(lID); };
  FrameKeeper<decltype(lEnd)> lKeeper(lEnd);
  return QvGuard(this, [&]() -> QvResult {
    // Goes in as the room in the frame and comes back as the file's length. With a capacity of
    // 1000 bytes, a file of 600 sets the write size to 600, while one of 1200 fails with
    // QV_RESULT_BUFFER_TOO_SMALL.
    uint32_t lSize = GetCapacity();
    QvResult lRead = LoadRaw(QvString(aName), lData, &lSize);
    if (lRead == QV_RESULT_OK) SetWriteSize(lID, lSize);
    return lRead;
  });
}

QvResult QvImageBuffer::Save(const char* aName, const PixelTypeID& aPixelType, uint32_t aFlags) {
  (void)aPixelType;
  QV_ASSERT(aName != 0);
  if (aName == nullptr) return QV_FAIL(this, "No file name", QV_RESULT_INVALID_ARGUMENT);
  const bool lBitmap = (aFlags & FLAG_BITMAP) != 0;
  void* lData = nullptr;
  uint32_t lSize = 0;
  void* lID = nullptr;
  // FLAG_BITMAP only picks the file format here, so it is taken out before the flags reach the
  // lock.
  QvResult lResult = LockForRead(&lData, &lSize, &lID, aFlags & ~FLAG_BITMAP);
  if (lResult != QV_RESULT_OK) return lResult;
  auto lEnd = [this, lID] { SignalReadEnd(lID); };
  FrameKeeper<decltype(lEnd)> lKeeper(lEnd);
  return QvGuard(this, [&] { return SaveFrame(aName, static_cast<const uint8_t*>(lData), lSize, lBitmap); });
}

QvResult QvImageBuffer::SaveFrame(const char* aName, const uint8_t* aData, uint32_t aSize, bool aBitmap) {
  const unsigned int lX = mInternal->mSizeX;
  const unsigned int lY = mInternal->mSizeY;
  PixelTypeID lType = mInternal->mPixelType->GetTypeID();
  const bool lInterlaced = (lType & PIXEL_TYPE_INTERLACED) != 0;
  // A short raw file loaded into a frame can be saved back as it is, never converted.
  if ((aBitmap || lInterlaced) && aSize < mInternal->mPixelType->GetBufferSizeFor(lX, lY))
    return QV_FAIL(this, "Frame holds less than one image", QV_RESULT_INVALID_ARGUMENT);
  // Declared outside the branch because aData may point into it until the file is written.
  std::vector<uint8_t> lProgressive;
  if (lInterlaced) {
    const PixelTypeID lTarget = lType & ~PIXEL_TYPE_INTERLACED;
    const QvPixelConverter* lFound = QvPixelTypeFactory::FindConverter(lType, lTarget);
    if (lFound == nullptr) {
      return QV_FAIL(this, "Cannot save interlaced data, no de-interlacer available", QV_RESULT_NOT_FOUND);
    }
    const QvPixelConverter& lConverter = *lFound;
    // The block holds the image in the target type, whatever the frame's byte count.
    const uint64_t lBlock = QvPixelTypeFactory::HasPixelType(lTarget)
                                ? QvPixelTypeFactory::GetPixelType(lTarget).GetBufferSizeFor(lX, lY)
                                : uint64_t(lConverter.GetDestinationByteSize(lX)) * lY;
    // Catches both the overflow mark of GetBufferSizeFor and a 64-bit product too large for aSize.
    if (lBlock >= kTooLarge)
      return QV_FAIL(this, "Image size does not fit in 32 bits", QV_RESULT_INVALID_ARGUMENT);
    lProgressive.resize(size_t(lBlock));
    QvResult lResult = lConverter.Convert(aData, lX, lY, lProgressive.data(), lX, lY, lX, lY, 0, 0);
    if (lResult != QV_RESULT_OK) return QV_FAIL(this, "Could not convert interlaced data", lResult);
    aData = lProgressive.data();
    // From here the size is that of the converted image, so extra bytes at the end of the frame
    // are not saved.
    aSize = uint32_t(lProgressive.size());
    lType = lTarget;
  }
  if (aBitmap) return SaveBitmap(QvString(aName), aData, aSize, lX, lY, lType, 0, nullptr);
  return SaveRaw(QvString(aName), aData, aSize);
}
