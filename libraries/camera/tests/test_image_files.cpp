// The still files: raw images, and bitmaps compared byte for byte with golden files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "image_test.h"
#include "qv_test.h"

using imagetest::Bytes;
using imagetest::Exists;
using imagetest::Golden;
using imagetest::Words;

TEST(ImageFiles, RawFilesHoldTheBytesAndNothingElse) {
  qvtest::TempFolder lFolder;
  const std::string lName = lFolder.File("image.raw");
  const std::string lImage = Bytes({1, 2, 3, 4, 5});
  ASSERT_EQ(0u, QvImageBuffer::SaveRaw(lName.c_str(), lImage.data(), uint32_t(lImage.size())));
  EXPECT_EQ(lImage, qvtest::ReadFile(lName));

  struct Case {
    const char* mWhat;
    uint32_t mRoom;
    QvResult mResult;
    uint32_t mCount;  // what the count says afterwards
    std::string mRead;
  } lCases[] = {
      {.mWhat = "room to spare", .mRoom = 8, .mResult = 0, .mCount = 5, .mRead = lImage},
      {.mWhat = "exactly", .mRoom = 5, .mResult = 0, .mCount = 5, .mRead = lImage},
      {.mWhat = "too little room",
       .mRoom = 4,
       .mResult = QV_RESULT_BUFFER_TOO_SMALL,
       .mCount = 5,
       .mRead = ""},
  };
  for (const Case& lCase : lCases) {
    std::string lRead(8, '\0');
    uint32_t lCount = lCase.mRoom;
    EXPECT_EQ(lCase.mResult, QvImageBuffer::LoadRaw(lName.c_str(), lRead.data(), &lCount)) << lCase.mWhat;
    EXPECT_EQ(lCase.mCount, lCount) << lCase.mWhat;
    EXPECT_EQ(lCase.mRead, lRead.substr(0, lCase.mRead.size())) << lCase.mWhat;
    if (lCase.mRead.empty()) {
      EXPECT_EQ(std::string(8, '\0'), lRead) << lCase.mWhat << ": nothing read";
    }
  }
}

TEST(ImageFiles, RawRefusalsCreateNothingAndKeepTheCount) {
  qvtest::TempFolder lFolder;
  const std::string lName = lFolder.File("image.raw");
  char lData[4] = {};
  qvtest::ResetAssertions();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvImageBuffer::SaveRaw(lName.c_str(), lData, 0));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvImageBuffer::SaveRaw(lName.c_str(), nullptr, 4));
  EXPECT_FALSE(Exists(lName));
  if (qvtest::kDebugChecks) {
    EXPECT_EQ(2, qvtest::Assertions().mCount);
  }

  uint32_t lCount = 4;
  EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, QvImageBuffer::LoadRaw(lName.c_str(), lData, &lCount));
  EXPECT_EQ(4u, lCount);
  EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, QvImageBuffer::LoadRaw(lFolder.Path().c_str(), lData, &lCount));
  EXPECT_EQ(4u, lCount);
  // A FIFO nobody writes and a device are refused at once, never waited on or read.
  ASSERT_EQ(0, mkfifo(lFolder.File("fifo.raw").c_str(), 0600));
  for (const std::string& lOther : {lFolder.File("fifo.raw"), std::string("/dev/zero")}) {
    EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, QvImageBuffer::LoadRaw(lOther.c_str(), lData, &lCount)) << lOther;
    EXPECT_EQ(4u, lCount);
  }
  EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE,
            QvImageBuffer::SaveRaw(lFolder.File("no/such/folder").c_str(), lData, sizeof(lData)));
  lCount = 0;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvImageBuffer::LoadRaw(lName.c_str(), lData, &lCount));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvImageBuffer::LoadRaw(lName.c_str(), lData, nullptr));
}

TEST(ImageFiles, ShortRawWriteIsAFileError) {
  qvtest::TempFolder lFolder;
  const std::string lName = lFolder.File("image.raw");
  const std::string lImage(100, 'x');
  QvResult lResult;
  {
    qvtest::FileSizeLimit lLimit(60);
    lResult = QvImageBuffer::SaveRaw(lName.c_str(), lImage.data(), uint32_t(lImage.size()));
  }
  EXPECT_EQ(QV_RESULT_FILE_ERROR, lResult);
  EXPECT_EQ(60u, qvtest::ReadFile(lName).size());
}

// The bitmaps a user gets from the kit's images.
TEST(ImageFiles, BitmapsMatchTheirGoldenFiles) {
  qvtest::TempFolder lFolder;
  struct Case {
    const char* mGolden;
    PixelTypeID mType;
    uint32_t mWidth;
    uint32_t mHeight;
    std::string mImage;
    uint32_t mFlags;
    size_t mFileSize;
  } lCases[] = {
      // 54 header bytes and two rows of 8 bytes, the second line first. Unpacked 24-bit pixels take
      // four bytes each.
      {.mGolden = "rgb24_2x2.bmp",
       .mType = RGB_24,
       .mWidth = 2,
       .mHeight = 2,
       .mImage = Bytes({10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 100, 110, 120, 0}),
       .mFlags = 0,
       .mFileSize = 70},
      // 8 bits with the gray palette, rows filled up to 4 bytes.
      {.mGolden = "gray8_3x2.bmp",
       .mType = GRAYSCALE_8,
       .mWidth = 3,
       .mHeight = 2,
       .mImage = Bytes({1, 2, 3, 4, 5, 6}),
       .mFlags = 0,
       .mFileSize = 1086},
      // Through the converter to GRAYSCALE_8: the high byte of each sample.
      {.mGolden = "gray16_3x2.bmp",
       .mType = GRAYSCALE_16,
       .mWidth = 3,
       .mHeight = 2,
       .mImage = Words({0x0110, 0x0220, 0x0330, 0x0440, 0x0550, 0xFF60}),
       .mFlags = 0,
       .mFileSize = 1086},
  };
  for (const Case& lCase : lCases) {
    const std::string lName = lFolder.File(lCase.mGolden);
    EXPECT_EQ(0u, QvImageBuffer::SaveBitmap(lName.c_str(), lCase.mImage.data(), uint32_t(lCase.mImage.size()),
                                            lCase.mWidth, lCase.mHeight, lCase.mType, lCase.mFlags))
        << lCase.mGolden;
    const std::string lFile = qvtest::ReadFile(lName);
    EXPECT_EQ(lCase.mFileSize, lFile.size()) << lCase.mGolden;
    EXPECT_TRUE(lFile == Golden(lCase.mGolden)) << lCase.mGolden << " differs from its golden file";
  }
}

TEST(ImageFiles, BayerBitmapTakesThePhaseFromTheFlags) {
  qvtest::TempFolder lFolder;
  // One colour in RGGB order: red 200 on the even samples of even lines, blue 40 on the odd samples of
  // odd lines, green 100 elsewhere. Taken as RGGB it is that colour everywhere; taken as BGGR, red and
  // blue trade places.
  std::string lMosaic;
  for (int lY = 0; lY < 4; ++lY) {
    for (int lX = 0; lX < 4; ++lX)
      lMosaic.push_back(char(lY % 2 == 0 ? (lX % 2 == 0 ? 200 : 100) : (lX % 2 == 0 ? 100 : 40)));
  }
  struct Case {
    const char* mGolden;
    uint32_t mFlags;
  } lCases[] = {{.mGolden = "bayer_4x4_rggb.bmp", .mFlags = QvPixelConverter::FLAG_BAYER_RGGB},
                {.mGolden = "bayer_4x4_bggr.bmp", .mFlags = QvPixelConverter::FLAG_BAYER_BGGR}};
  for (const Case& lCase : lCases) {
    const std::string lName = lFolder.File(lCase.mGolden);
    EXPECT_EQ(0u, QvImageBuffer::SaveBitmap(lName.c_str(), lMosaic.data(), uint32_t(lMosaic.size()), 4, 4,
                                            BAYER_RGB_8, lCase.mFlags));
    const std::string lFile = qvtest::ReadFile(lName);
    EXPECT_EQ(54u + 4 * 4 * 4, lFile.size()) << lCase.mGolden;
    EXPECT_TRUE(lFile == Golden(lCase.mGolden)) << lCase.mGolden << " differs from its golden file";
  }
}

TEST(ImageFiles, RefusedBitmapsLeaveNoFile) {
  imagetest::RegisterLonelyType();
  qvtest::TempFolder lFolder;
  const std::string lName = lFolder.File("refused.bmp");
  const std::string lImage(64, '\x11');
  struct Case {
    const char* mWhat;
    const void* mData;
    uint32_t mSize;
    uint32_t mWidth;
    uint32_t mHeight;
    PixelTypeID mType;
    QvResult mResult;
  } lCases[] = {
      {"no converter to BGR_32", lImage.data(), 16, 2, 2, imagetest::kLonelyType, QV_RESULT_NOT_FOUND},
      {"fewer bytes than the image", lImage.data(), 15, 2, 2, RGB_24, QV_RESULT_INVALID_ARGUMENT},
      {"unregistered type", lImage.data(), 64, 2, 2, 0x7777, QV_RESULT_INVALID_ARGUMENT},
      {"zero width", lImage.data(), 64, 0, 2, RGB_24, QV_RESULT_INVALID_ARGUMENT},
      {"zero height", lImage.data(), 64, 2, 0, RGB_24, QV_RESULT_INVALID_ARGUMENT},
      {"no data", nullptr, 64, 2, 2, RGB_24, QV_RESULT_INVALID_ARGUMENT},
      {"zero bytes", lImage.data(), 0, 2, 2, RGB_24, QV_RESULT_INVALID_ARGUMENT},
  };
  for (const Case& lCase : lCases) {
    EXPECT_EQ(lCase.mResult, QvImageBuffer::SaveBitmap(lName.c_str(), lCase.mData, lCase.mSize, lCase.mWidth,
                                                       lCase.mHeight, lCase.mType, 0))
        << lCase.mWhat;
    EXPECT_FALSE(Exists(lName)) << lCase.mWhat;
  }
  EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, QvImageBuffer::SaveBitmap(lFolder.File("no/such.bmp").c_str(),
                                                                  lImage.data(), 16, 2, 2, RGB_24, 0));
}

TEST(ImageFiles, BitmapWriteFailureKeepsWhatWasWritten) {
  qvtest::TempFolder lFolder;
  const std::string lName = lFolder.File("cut.bmp");
  const std::string lImage(16, '\x40');
  QvResult lResult;
  {
    // Room for the headers and the first row: the second row's write is cut short.
    qvtest::FileSizeLimit lLimit(54 + 8 + 3);
    lResult = QvImageBuffer::SaveBitmap(lName.c_str(), lImage.data(), 16, 2, 2, RGB_24, 0);
  }
  EXPECT_EQ(QV_RESULT_FILE_ERROR, lResult);
  EXPECT_EQ(54u + 8 + 3, qvtest::ReadFile(lName).size());
}
