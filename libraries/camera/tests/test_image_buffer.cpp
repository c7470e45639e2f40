// The image buffer: its shape, the refused byte capacity, and loading and saving frames.
#include <gtest/gtest.h>

#include <string>

#include "QvImageBuffer.h"
#include "QvPixelType.h"
#include "image_test.h"
#include "qv_test.h"

using imagetest::Bytes;
using imagetest::Exists;
using imagetest::Golden;

namespace {

// The bytes of the frame that a reader gets next, or the code of the failed lock.
std::string NextFrame(QvImageBuffer& aBuffer, QvResult* aResult = nullptr) {
  void* lData = nullptr;
  uint32_t lSize = 0;
  void* lID = nullptr;
  // With this flag an empty queue fails at once with QV_RESULT_NO_AVAILABLE_DATA. The returned
  // string is empty both then and for a queued frame of zero bytes, so a caller that must tell
  // them apart passes aResult.
  QvResult lResult = aBuffer.LockForRead(&lData, &lSize, &lID, QvBuffer::FLAG_ERROR_IF_EMPTY);
  if (aResult != nullptr) *aResult = lResult;
  if (lResult != QV_RESULT_OK) return "";
  // The bytes are copied while the lock is held, because after SignalReadEnd the frame belongs to
  // the buffer again. lSize is the length of this frame, not the capacity: "abc" loaded into an
  // 8-byte buffer gives 3.
  std::string lBytes(static_cast<const char*>(lData), lSize);
  aBuffer.SignalReadEnd(lID);
  return lBytes;
}

// Loads aBytes through a raw file into a new frame of aBuffer.
QvResult LoadBytes(QvImageBuffer& aBuffer, const qvtest::TempFolder& aFolder, const std::string& aBytes) {
  // Each call writes the same file name again, so a test can load several contents in turn from
  // one folder.
  const std::string lName = aFolder.File("frame.raw");
  qvtest::WriteFile(lName, aBytes);
  return aBuffer.Load(lName.c_str(), 0, 0);
}

}  // namespace

// A constructor cannot return a result, so a refused shape shows as a 1 x 1 GRAYSCALE_8 buffer of
// one byte with the reason in its error record. The accepted case needs 640 * 480 * 4 = 1228800
// bytes; 65536 * 65536 is already 2^32 pixels, one more than 32 bits can count, before the bytes
// of a pixel are multiplied in.
TEST(ImageBuffer, ShapesOfTheConstructor) {
  struct Case {
    const char* mWhat;
    unsigned int mX;
    unsigned int mY;
    PixelTypeID mType;
    unsigned int mSizeX, mSizeY;
    PixelTypeID mFormat;
    uint32_t mCapacity;
    std::string mMessage;
  } lCases[] = {
      {"640 x 480 RGB_24, four bytes a pixel", 640, 480, RGB_24, 640, 480, RGB_24, 1228800, ""},
      {"unregistered type", 640, 480, 0x7777, 1, 1, GRAYSCALE_8, 1, "Invalid pixel type"},
      {"beyond 32 bits", 65536, 65536, RGB_32, 1, 1, GRAYSCALE_8, 1, "Image size does not fit in 32 bits"},
  };
  for (const Case& lCase : lCases) {
    QvImageBuffer lBuffer(lCase.mX, lCase.mY, lCase.mType);
    EXPECT_EQ(lCase.mSizeX, lBuffer.GetSizeX()) << lCase.mWhat;
    EXPECT_EQ(lCase.mSizeY, lBuffer.GetSizeY()) << lCase.mWhat;
    EXPECT_EQ(lCase.mFormat, lBuffer.GetFormat().GetTypeID()) << lCase.mWhat;
    EXPECT_EQ(lCase.mCapacity, lBuffer.GetCapacity()) << lCase.mWhat;
    EXPECT_EQ(lCase.mMessage, qvtest::LastError(lBuffer)) << lCase.mWhat;
  }
  const QvImageBuffer lDefault;
  EXPECT_EQ(1u, lDefault.GetSizeX());
  EXPECT_EQ(1u, lDefault.GetSizeY());
  EXPECT_EQ(GRAYSCALE_8, lDefault.GetFormat().GetTypeID());
  EXPECT_EQ(1u, lDefault.GetCapacity());
}

// A change of type or size drops the queued frame, while the same shape or a refused one keeps it.
// A refusal must also leave size, type and capacity as they were, so the refused rows expect 4 x 2
// GRAYSCALE_8 and 8 bytes again. With GRAYSCALE_16 the same 4 x 2 takes 16 bytes.
TEST(ImageBuffer, SetCapacityKeepsTheFramesOfTheSameShapeAndRefusesImpossibleOnes) {
  qvtest::TempFolder lFolder;
  struct Case {
    const char* mWhat;
    unsigned int mX, mY;
    PixelTypeID mType;
    QvResult mResult;
    bool mFrameKept;
    unsigned int mSizeX, mSizeY;  // the shape afterwards
    PixelTypeID mFormat;
    uint32_t mCapacity;
    std::string mMessage;
  } lCases[] = {
      {"same shape", 4, 2, GRAYSCALE_8, 0, true, 4, 2, GRAYSCALE_8, 8, ""},
      {"another type only", 4, 2, GRAYSCALE_16, 0, false, 4, 2, GRAYSCALE_16, 16, ""},
      {"another size", 2, 2, GRAYSCALE_8, 0, false, 2, 2, GRAYSCALE_8, 4, ""},
      {"unregistered type", 4, 4, 0x7777, 18, true, 4, 2, GRAYSCALE_8, 8, "Invalid pixel type"},
      {"beyond 32 bits", 65536, 65536, RGB_32, 18, true, 4, 2, GRAYSCALE_8, 8,
       "Image size does not fit in 32 bits"},
  };
  for (const Case& lCase : lCases) {
    // Every case starts from a new buffer with one frame queued, so whether that frame can still
    // be read shows what SetCapacity did to it.
    QvImageBuffer lBuffer(4, 2, GRAYSCALE_8);
    ASSERT_EQ(0u, LoadBytes(lBuffer, lFolder, "abcdefgh"));
    EXPECT_EQ(lCase.mResult, lBuffer.SetCapacity(lCase.mX, lCase.mY, lCase.mType)) << lCase.mWhat;
    EXPECT_EQ(lCase.mMessage, qvtest::LastError(lBuffer)) << lCase.mWhat;
    EXPECT_EQ(lCase.mSizeX, lBuffer.GetSizeX()) << lCase.mWhat;
    EXPECT_EQ(lCase.mSizeY, lBuffer.GetSizeY()) << lCase.mWhat;
    EXPECT_EQ(lCase.mFormat, lBuffer.GetFormat().GetTypeID()) << lCase.mWhat;
    EXPECT_EQ(lCase.mCapacity, lBuffer.GetCapacity()) << lCase.mWhat;
    QvResult lRead;
    // This call takes the frame out of the queue and sets lRead, so it has to come before the
    // check of lRead.
    EXPECT_EQ(lCase.mFrameKept ? "abcdefgh" : "", NextFrame(lBuffer, &lRead)) << lCase.mWhat;
    EXPECT_EQ(lCase.mFrameKept ? QV_RESULT_OK : QV_RESULT_NO_AVAILABLE_DATA, lRead) << lCase.mWhat;
  }
}

TEST(ImageBuffer, ByteCapacityIsRefusedOnTheImageBufferOnly) {
  QvImageBuffer lBuffer(4, 2, GRAYSCALE_8);
  // Clears what earlier tests recorded, so the expression compared below comes from this call.
  qvtest::ResetAssertions();
  // The one-argument call is chosen by the static type: on a QvImageBuffer it is refused and the
  // capacity stays 4 * 2 = 8, while the same object seen as a QvBuffer accepts it further down.
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, lBuffer.SetCapacity(100u));
  EXPECT_EQ(8u, lBuffer.GetCapacity());
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("QvImageBuffer::SetCapacity( unsigned int ) cannot be used",
              qvtest::Assertions().mLastExpression);
  }
  // Through the base class the byte count is set, as for any buffer.
  QvBuffer& lBase = lBuffer;
  EXPECT_EQ(0u, lBase.SetCapacity(100u));
  EXPECT_EQ(100u, lBuffer.GetCapacity());
  // The flat function acts like the base class call, even when it is handed an image buffer.
  EXPECT_EQ(0u, QvBuffer_SetCapacity(&lBuffer, 50));
  EXPECT_EQ(50u, lBuffer.GetCapacity());
  // The shape does not follow a byte count set this way: the width is still 4 with a capacity of
  // 50.
  EXPECT_EQ(4u, lBuffer.GetSizeX());
}

// A file shorter than the image is no error for a raw load. Even an empty file queues a frame, of
// length zero, which is why the lock result is checked beside the bytes.
TEST(ImageBuffer, LoadQueuesTheFileAsAFrameOfItsLength) {
  qvtest::TempFolder lFolder;
  struct Case {
    const char* mWhat;
    std::string mFile;
    QvResult mResult;
    std::string mFrame;
  } lCases[] = {
      {"whole image", "abcdefgh", 0, "abcdefgh"},
      {"short file", "abc", 0, "abc"},
      {"empty file", "", 0, ""},
  };
  for (const Case& lCase : lCases) {
    QvImageBuffer lBuffer(4, 2, GRAYSCALE_8);
    EXPECT_EQ(lCase.mResult, LoadBytes(lBuffer, lFolder, lCase.mFile)) << lCase.mWhat;
    QvResult lRead;
    EXPECT_EQ(lCase.mFrame, NextFrame(lBuffer, &lRead)) << lCase.mWhat;
    EXPECT_EQ(0u, lRead) << lCase.mWhat;
  }
}

TEST(ImageBuffer, FailedLoadsGiveTheFrameBackOrLockNone) {
  qvtest::TempFolder lFolder;
  QvImageBuffer lBuffer(4, 2, GRAYSCALE_8);
  const std::string lName = lFolder.File("frame.raw");
  qvtest::WriteFile(lName, "abcdefgh");

  // The bitmap flag is refused before a frame is locked, so the read that follows finds the queue
  // empty.
  EXPECT_EQ(QV_RESULT_UNSUPPORTED_CONVERSION, lBuffer.Load(lName.c_str(), 0, QvImageBuffer::FLAG_BITMAP));
  EXPECT_EQ("Required save format is not compatible with buffer format", qvtest::LastError(lBuffer));
  QvResult lRead;
  NextFrame(lBuffer, &lRead);
  EXPECT_EQ(QV_RESULT_NO_AVAILABLE_DATA, lRead) << "no frame was locked";

  // A file longer than the frame, or none: the frame still goes back (to the readers), and the next
  // load works.
  EXPECT_EQ(QV_RESULT_BUFFER_TOO_SMALL, LoadBytes(lBuffer, lFolder, "abcdefghi"));
  // Nine bytes do not fit the 8-byte frame. Only the lock result is checked, since the content
  // after a failed load is not promised here; reading also empties the queue for the next step.
  NextFrame(lBuffer, &lRead);
  EXPECT_EQ(0u, lRead);
  EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, lBuffer.Load(lFolder.File("missing.raw").c_str(), 0, 0));
  NextFrame(lBuffer, &lRead);
  EXPECT_EQ(0u, lRead);
  EXPECT_EQ(0u, LoadBytes(lBuffer, lFolder, "ABCDEFGH"));
  EXPECT_EQ("ABCDEFGH", NextFrame(lBuffer));
}

TEST(ImageBuffer, RawRoundTrip) {
  qvtest::TempFolder lFolder;
  QvImageBuffer lBuffer(3, 2, RGB_24);
  std::string lImage;
  // The 18 values run from 0 to 221 without repeating, so a lost or moved byte shows. They fill
  // part of the 3 * 2 * 4 = 24 byte frame, and the raw save writes just the frame's length.
  for (int i = 0; i < 18; ++i) lImage.push_back(char(i * 13));
  ASSERT_EQ(0u, LoadBytes(lBuffer, lFolder, lImage));
  const std::string lName = lFolder.File("saved.raw");
  EXPECT_EQ(0u, lBuffer.Save(lName.c_str(), 0, 0));
  EXPECT_EQ(lImage, qvtest::ReadFile(lName));
  // The frame went back: nothing is left to save.
  EXPECT_EQ(QV_RESULT_NO_AVAILABLE_DATA, lBuffer.Save(lName.c_str(), 0, QvBuffer::FLAG_ERROR_IF_EMPTY));
}

TEST(ImageBuffer, SaveOfAnInterlacedBufferWritesTheLinesInDisplayOrder) {
  qvtest::TempFolder lFolder;
  // Lines 0 and 2 (the first field), then lines 1 and 3; line k holds 10k+1, 10k+2.
  const std::string lFields = Bytes({1, 2, 21, 22, 11, 12, 31, 32});
  QvImageBuffer lBuffer(2, 4, GRAYSCALE_8_INTERLACED);
  const std::string lRaw = lFolder.File("progressive.raw");
  const std::string lBitmap = lFolder.File("progressive.bmp");
  ASSERT_EQ(0u, LoadBytes(lBuffer, lFolder, lFields));
  EXPECT_EQ(0u, lBuffer.Save(lRaw.c_str(), 0, 0));
  // The first save used up its frame, so the same fields are loaded again for the bitmap.
  ASSERT_EQ(0u, LoadBytes(lBuffer, lFolder, lFields));
  EXPECT_EQ(0u, lBuffer.Save(lBitmap.c_str(), 0, QvImageBuffer::FLAG_BITMAP));
  EXPECT_EQ(Bytes({1, 2, 11, 12, 21, 22, 31, 32}), qvtest::ReadFile(lRaw));
  EXPECT_TRUE(qvtest::ReadFile(lBitmap) == Golden("interlaced_2x4.bmp"));
}

// Three bytes stand against an image of 4 * 2 = 8. A plain raw save copies them as they are, but a
// bitmap or the reordering of interlaced lines needs the whole image, so both are refused and
// leave no file.
TEST(ImageBuffer, FrameShorterThanTheImageIsNotConverted) {
  qvtest::TempFolder lFolder;
  struct Case {
    const char* mWhat;
    PixelTypeID mType;
    uint32_t mFlags;
    QvResult mResult;
    std::string mFile;  // what the file holds afterwards; "-" for no file
  } lCases[] = {
      {"raw, as it is", GRAYSCALE_8, 0, 0, "abc"},
      {"bitmap", GRAYSCALE_8, QvImageBuffer::FLAG_BITMAP, 18, "-"},
      {"raw of an interlaced type", GRAYSCALE_8_INTERLACED, 0, 18, "-"},
  };
  for (const Case& lCase : lCases) {
    QvImageBuffer lBuffer(4, 2, lCase.mType);
    ASSERT_EQ(0u, LoadBytes(lBuffer, lFolder, "abc"));
    const std::string lName = lFolder.File("short.out");
    EXPECT_EQ(lCase.mResult, lBuffer.Save(lName.c_str(), 0, lCase.mFlags)) << lCase.mWhat;
    if (lCase.mFile == "-") {
      EXPECT_FALSE(Exists(lName)) << lCase.mWhat;
      EXPECT_EQ("Frame holds less than one image", qvtest::LastError(lBuffer)) << lCase.mWhat;
    } else {
      EXPECT_EQ(lCase.mFile, qvtest::ReadFile(lName)) << lCase.mWhat;
    }
    // The cases share one file name. Without this, the file of the first case would still exist
    // when the next one expects none.
    std::remove(lName.c_str());
  }
}

TEST(ImageBuffer, SaveBitmapOfATypeWithoutConverterSaysNotFound) {
  // The type has to be registered before the buffer is built, or the constructor would fall back
  // to 1 x 1 GRAYSCALE_8.
  imagetest::RegisterLonelyType();
  qvtest::TempFolder lFolder;
  QvImageBuffer lBuffer(2, 1, imagetest::kLonelyType);
  // Eight bytes are the full 2 * 1 * 4 image, so the save gets past the check for short frames and
  // fails on the converter.
  ASSERT_EQ(0u, LoadBytes(lBuffer, lFolder, "abcdefgh"));
  const std::string lName = lFolder.File("lonely.bmp");
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lBuffer.Save(lName.c_str(), 0, QvImageBuffer::FLAG_BITMAP));
  EXPECT_FALSE(Exists(lName));
}
