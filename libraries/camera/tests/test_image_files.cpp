// The still files: raw images, and bitmaps compared byte for byte with golden files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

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

namespace imagefilestest {

// A raw or a bitmap save of a 2 x 2 RGB image (a 70-byte bitmap) as aName.
QvResult SaveStill(bool aBitmap, const std::string& aName) {
  static const std::string kImage(16, '\x40');
  return aBitmap ? QvImageBuffer::SaveBitmap(aName.c_str(), kImage.data(), 16, 2, 2, RGB_24, 0)
                 : QvImageBuffer::SaveRaw(aName.c_str(), kImage.data(), 16);
}

// The names in a folder: a temporary file left behind shows.
std::vector<std::string> Names(const std::string& aFolder) {
  std::vector<std::string> lNames;
  for (const auto& lEntry : std::filesystem::directory_iterator(aFolder))
    lNames.push_back(lEntry.path().filename().string());
  std::sort(lNames.begin(), lNames.end());
  return lNames;
}

}  // namespace imagefilestest

// A full disk (here the file size limit) cuts the write short: the save fails with the system's reason
// in errno, and neither a part of the new still nor a temporary file is left, while an older still of
// that name stays whole.
TEST(ImageFiles, AFailedWriteLeavesNoPartOfTheStill) {
  using imagefilestest::Names;
  using imagefilestest::SaveStill;
  qvtest::TempFolder lFolder;
  for (const bool lBitmap : {false, true}) {
    const std::string lNew = lFolder.File(lBitmap ? "new.bmp" : "new.raw");
    const std::string lOld = lFolder.File(lBitmap ? "old.bmp" : "old.raw");
    qvtest::WriteFile(lOld, "the older still");
    QvResult lNewResult, lOldResult;
    int lError;
    {
      qvtest::FileSizeLimit lLimit(8);
      errno = 0;
      lNewResult = SaveStill(lBitmap, lNew);
      lError = errno;
      lOldResult = SaveStill(lBitmap, lOld);
    }
    EXPECT_EQ(QV_RESULT_FILE_ERROR, lNewResult) << lBitmap;
    EXPECT_EQ(EFBIG, lError) << lBitmap;
    EXPECT_EQ(QV_RESULT_FILE_ERROR, lOldResult) << lBitmap;
    EXPECT_FALSE(Exists(lNew)) << lBitmap;
    EXPECT_EQ("the older still", qvtest::ReadFile(lOld)) << lBitmap;
  }
  EXPECT_EQ((std::vector<std::string>{"old.bmp", "old.raw"}), Names(lFolder.Path()));
}

// A still never goes through a link by its name or into a FIFO, a device or a folder: each is refused
// with the system's reason and left as it was, and the file a link leads to is untouched.
TEST(ImageFiles, LinksAndFilesThatAreNoRegularFilesAreRefused) {
  using imagefilestest::SaveStill;
  qvtest::TempFolder lFolder;
  qvtest::WriteFile(lFolder.File("outside"), "not a frame");
  ASSERT_EQ(0, symlink(lFolder.File("outside").c_str(), lFolder.File("link").c_str()));
  ASSERT_EQ(0, symlink(lFolder.File("nowhere").c_str(), lFolder.File("dangling").c_str()));
  ASSERT_EQ(0, mkfifo(lFolder.File("fifo").c_str(), 0600));
  ASSERT_EQ(0, mkdir(lFolder.File("folder").c_str(), 0700));
  const struct {
    std::string mName;
    int mError;
  } kCases[] = {
      {.mName = lFolder.File("link"), .mError = ELOOP},  {.mName = lFolder.File("dangling"), .mError = ELOOP},
      {.mName = lFolder.File("fifo"), .mError = EINVAL}, {.mName = lFolder.File("folder"), .mError = EISDIR},
      {.mName = "/dev/null", .mError = EINVAL},
  };
  for (const bool lBitmap : {false, true}) {
    for (const auto& lCase : kCases) {
      errno = 0;
      EXPECT_EQ(QV_RESULT_CANNOT_OPEN_FILE, SaveStill(lBitmap, lCase.mName)) << lCase.mName;
      EXPECT_EQ(lCase.mError, errno) << lCase.mName;
    }
  }
  EXPECT_EQ("not a frame", qvtest::ReadFile(lFolder.File("outside")));
  EXPECT_FALSE(Exists(lFolder.File("nowhere")));
  struct stat lStatus {};
  ASSERT_EQ(0, lstat(lFolder.File("fifo").c_str(), &lStatus));
  EXPECT_TRUE(S_ISFIFO(lStatus.st_mode));
  ASSERT_EQ(0, lstat(lFolder.File("link").c_str(), &lStatus));
  EXPECT_TRUE(S_ISLNK(lStatus.st_mode));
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
