// The source filter against a simulated device: pins per channel, media types and their checks,
// samples (time stamps, pixels, row order, 24-bit rows at the sample's stride), the shared host and
// its settings file, a failed grab, the pin's property set and the registration.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <qvp/com/auto.h>
#include <qvp/com/error_info.h>
#include <qvp/com/registry.h>

#include "CorvelDShow.h"
#include "CorvelSource.h"
#include "dshow_bench.h"

using dsbase::MediaType;
using dshowtest::DShowBench;
using dshowtest::DShowBenchOptions;
using dshowtest::FilterRef;
using dshowtest::RecordingSink;
using qvp::com::E_FAIL;
using qvp::com::E_INVALIDARG;
using qvp::com::E_NOTIMPL;
using qvp::com::E_POINTER;
using qvp::com::E_UNEXPECTED;
using qvp::com::S_OK;

// This program holds the camera host twice: its own copy, which the tests drive directly, and the
// one inside the filter module, which the filter uses. Hidden visibility keeps the two apart, so the
// address sanitizer is told to report only copies of a global that differ in size.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_odr_violation=1";
}
#endif
#endif

namespace {

// A type of the given shape as a downstream filter would offer it.
MediaType FilterTestType(int32_t aWidth, int32_t aHeight, uint16_t aBits) {
  // The size fields follow from the shape: 64 x 32 at 24 bits gives 192 bytes a row and 6144 in
  // all. A negative height, meaning rows from the top, counts by its magnitude, so such a type
  // differs from the accepted one in the sign alone. A depth other than 24 gets the RGB32 subtype.
  MediaType lType;
  lType.majortype = dsbase::MEDIATYPE_Video;
  lType.subtype = aBits == 24 ? dsbase::MEDIASUBTYPE_RGB24 : dsbase::MEDIASUBTYPE_RGB32;
  lType.formattype = dsbase::FORMAT_VideoInfo;
  // lInfo points into the type's own format block, so it is good only while that block stays
  // allocated.
  auto* lInfo = reinterpret_cast<dsbase::VideoInfo*>(lType.AllocFormat(sizeof(dsbase::VideoInfo)));
  lInfo->bmiHeader.biSize = 40;
  lInfo->bmiHeader.biWidth = aWidth;
  lInfo->bmiHeader.biHeight = aHeight;
  lInfo->bmiHeader.biPlanes = 1;
  lInfo->bmiHeader.biBitCount = aBits;
  lInfo->bmiHeader.biSizeImage =
      dsbase::BitmapStride(aWidth, aBits) * uint32_t(aHeight < 0 ? -aHeight : aHeight);
  lType.lSampleSize = lInfo->bmiHeader.biSizeImage;
  return lType;
}

// The simulated device's ramp: x + y, except the frame counter and channel in the first 8 bytes.
uint8_t FilterTestRamp(uint32_t aX, uint32_t aY) { return uint8_t(aX + aY); }

}  // namespace

// One device with two channels must give two pins. They share the name "Output", so the channel
// number is what tells them apart.
TEST(CorvelSourceFilter, TwoChannelsGiveTwoOutputPinsAndTheirMediaTypes) {
  DShowBench lBench({.mChannels = 2});
  FilterRef lFilter;
  ASSERT_EQ(S_OK, lFilter.mResult) << lFilter->Host()->ErrorText();
  ASSERT_EQ(2, lFilter->GetPinCount());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ("Output", lFilter->GetPin(i)->Name());
    EXPECT_EQ(uint32_t(i), lFilter->Pin(i)->Channel().GetID());
  }
  CorvelSourcePin& lPin = *lFilter->Pin(0);
  MediaType lType;
  // 0x40103 is DirectShow's VFW_S_NO_MORE_ITEMS, a success code: running past the last offer ends
  // an enumeration without an error, while a negative position is a wrong argument.
  EXPECT_EQ(HRESULT(0x40103), lPin.GetMediaType(2, &lType));
  EXPECT_EQ(E_INVALIDARG, lPin.GetMediaType(-1, &lType));
  EXPECT_EQ(E_POINTER, lPin.GetMediaType(0, nullptr));
  // The position sets the order of preference: 32 bits is offered first, 24 bits second.
  struct {
    int mPosition;
    uint16_t mBits;
    dsbase::GUID mSubtype;
  } const lOffers[] = {{0, 32, dsbase::MEDIASUBTYPE_RGB32}, {1, 24, dsbase::MEDIASUBTYPE_RGB24}};
  for (const auto& lOffer : lOffers) {
    ASSERT_EQ(S_OK, lPin.GetMediaType(lOffer.mPosition, &lType));
    EXPECT_TRUE(lType.majortype == dsbase::MEDIATYPE_Video);
    EXPECT_TRUE(lType.subtype == lOffer.mSubtype);
    EXPECT_TRUE(lType.formattype == dsbase::FORMAT_VideoInfo);
    // The block has the same size at both depths, so it does not shrink when the palette or the
    // masks are unused.
    ASSERT_EQ(1128u, lType.format.size());
    const dsbase::VideoInfo& lInfo = *lType.Video();
    // Times count in units of 100 ns, so 400000 is 40 ms a frame, or 25 frames a second. It is a
    // nominal value, as the bench sets the device's own frame rate to 0.
    EXPECT_EQ(400000, lInfo.AvgTimePerFrame);
    EXPECT_EQ(40u, lInfo.bmiHeader.biSize);
    EXPECT_EQ(64, lInfo.bmiHeader.biWidth);
    EXPECT_EQ(32, lInfo.bmiHeader.biHeight);
    EXPECT_EQ(lOffer.mBits, lInfo.bmiHeader.biBitCount);
    // 64 pixels take 256 bytes at 32 bits and 192 at 24. Both are multiples of four, so no padding
    // enters, and 32 rows give 8192 and 6144 bytes.
    EXPECT_EQ(64u * lOffer.mBits / 8 * 32, lInfo.bmiHeader.biSizeImage);
    EXPECT_EQ(lInfo.bmiHeader.biSizeImage, lType.lSampleSize);
    EXPECT_TRUE(lType.bFixedSizeSamples);
    EXPECT_FALSE(lType.bTemporalCompression);
  }
  // The builder's other depths: bit fields for 16 bits, a palette for 8.
  ASSERT_EQ(S_OK, CorvelSourcePin::BuildMediaType(*lFilter->Host(), 16, &lType));
  EXPECT_EQ(dsbase::BI_BITFIELDS, lType.Video()->bmiHeader.biCompression);
  // Red takes the top five bits and blue the lowest five, as in the 5-6-5 layout.
  EXPECT_EQ(0xF800u, lType.Video()->dwBitMasks[0]);
  EXPECT_EQ(0x001Fu, lType.Video()->dwBitMasks[2]);
  ASSERT_EQ(S_OK, CorvelSourcePin::BuildMediaType(*lFilter->Host(), 8, &lType));
  EXPECT_EQ(256u, lType.Video()->bmiHeader.biClrUsed);
}

// Each refused type differs from an accepted one in a single respect, so a failing row names the
// check that broke.
TEST(CorvelSourceFilter, TypesOfAnotherShapeAreRefusedFromTheStart) {
  DShowBench lBench;
  FilterRef lFilter;
  ASSERT_EQ(S_OK, lFilter.mResult) << lFilter->Host()->ErrorText();
  CorvelSourcePin& lPin = *lFilter->Pin(0);
  MediaType lNotVideo = FilterTestType(64, 32, 32);
  lNotVideo.majortype = dsbase::GUID{1, 2, 3, {}};
  MediaType lVariable = FilterTestType(64, 32, 24);
  lVariable.bFixedSizeSamples = false;
  MediaType lNoFormat = FilterTestType(64, 32, 24);
  lNoFormat.format.clear();
  MediaType lMixed = FilterTestType(64, 32, 24);
  // Only the header's depth changes. The subtype still says RGB24, and the two must agree for a
  // type to pass.
  lMixed.Video()->bmiHeader.biBitCount = 32;
  struct {
    const char* mName;
    MediaType mType;
    HRESULT mResult;
  } const lCases[] = {
      // Checked before any type was offered: no type slips through on a fresh filter.
      {"another width, before any offer", FilterTestType(66, 32, 24), E_INVALIDARG},
      {"32-bit", FilterTestType(64, 32, 32), S_OK},
      {"24-bit", FilterTestType(64, 32, 24), S_OK},
      {"24-bit, another height", FilterTestType(64, 30, 24), E_INVALIDARG},
      {"24-bit, rows from the top", FilterTestType(64, -32, 24), E_INVALIDARG},
      {"not video", lNotVideo, E_INVALIDARG},
      {"samples of variable size", lVariable, E_INVALIDARG},
      {"no format block", lNoFormat, E_INVALIDARG},
      {"24-bit subtype with 32 bits", lMixed, E_INVALIDARG},
  };
  // The rows run in order on one pin, so the width case has to stay first to meet a filter that
  // has offered nothing yet.
  for (const auto& lCase : lCases) EXPECT_EQ(lCase.mResult, lPin.CheckMediaType(&lCase.mType)) << lCase.mName;
  EXPECT_EQ(E_POINTER, lPin.CheckMediaType(nullptr));
  // The type set decides the host's bit depth.
  const MediaType l24 = FilterTestType(64, 32, 24);
  // Setting a type on the pin reaches through to the host, which converts the samples. The depth
  // is therefore a property of the host and not of the pin alone.
  ASSERT_EQ(S_OK, lPin.SetMediaType(&l24));
  EXPECT_EQ(24, lFilter->Host()->BitDepth());
}

TEST(CorvelSourceFilter, SamplesCarryTheRampAndTimeGoesOnAcrossRuns) {
  DShowBench lBench;
  FilterRef lFilter;
  ASSERT_EQ(S_OK, lFilter.mResult) << lFilter->Host()->ErrorText();
  CorvelSourcePin& lPin = *lFilter->Pin(0);
  // Connecting without a type settles on the first offer, 32 bits, which is why the buffers below
  // hold 64 * 32 * 4 = 8192 bytes.
  ASSERT_EQ(S_OK, lPin.Connect());
  EXPECT_EQ(2, lPin.Allocator().Properties().cBuffers);
  EXPECT_EQ(64 * 32 * 4, lPin.Allocator().Properties().cbBuffer);
  // The sink answers S_FALSE to the third sample, and that ends the stream.
  RecordingSink lSink(3);
  lSink.RunToEnd(*lFilter.mFilter);
  ASSERT_EQ(3u, lSink.mSamples.size());
  for (size_t i = 0; i < 3; ++i) {
    const dshowtest::SampleRecord& lSample = lSink.mSamples[i];
    // Each sample starts where the one before it stopped: 0 to 400000, 400000 to 800000, 800000 to
    // 1200000.
    EXPECT_EQ(dsbase::REFERENCE_TIME(i) * 400000, lSample.mStart);
    EXPECT_EQ(dsbase::REFERENCE_TIME(i + 1) * 400000, lSample.mStop);
    EXPECT_TRUE(lSample.mSync);
    ASSERT_EQ(64u * 32 * 4, lSample.mData.size());
    // Row 0 is left out because its first 8 bytes hold the frame counter and the channel instead
    // of the ramp.
    for (uint32_t y = 1; y < 32; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        // Four bytes a pixel: x = 10, y = 5 lies at (5 * 64 + 10) * 4 = 1320 and holds 15. The
        // grey value is repeated in the three colour bytes; the fourth is not checked.
        const uint8_t* lPixel = &lSample.mData[(y * 64 + x) * 4];
        ASSERT_EQ(FilterTestRamp(x, y), lPixel[0]) << x << "," << y;
        ASSERT_EQ(lPixel[0], lPixel[1]);
        ASSERT_EQ(lPixel[0], lPixel[2]);
      }
    }
  }
  ASSERT_EQ(1u, lSink.mEnds.size());
  // A sink that has had enough is a normal end, so the pin reports S_OK and not a failure.
  EXPECT_EQ(S_OK, lSink.mEnds[0].second);
  // Stopped and run again: the stamps go on from where they were.
  lSink.RunToEnd(*lFilter.mFilter);
  ASSERT_EQ(3u, lSink.mSamples.size());
  // RunToEnd clears the sink's records, so these three samples are new. The pin's frame count went
  // on from 3, which gives 3 * 400000 for the first start and 5 * 400000 for the last.
  EXPECT_EQ(1200000, lSink.mSamples[0].mStart);
  EXPECT_EQ(2000000, lSink.mSamples[2].mStart);
}

TEST(CorvelSourceFilter, BottomUpRowsFromTheSettingsFile) {
  DShowBench lBench(
      {.mWidth = 64, .mHeight = 16, .mSettings = "[GENERAL]\nCONFIG_FILE=@CONFIG\nTOP_BOTTOM=5\n"});
  FilterRef lFilter;
  ASSERT_EQ(S_OK, lFilter.mResult) << lFilter->Host()->ErrorText();
  // The file says 5, and the host keeps a positive value as 1.
  EXPECT_EQ(1, lFilter->Host()->RowOrder());
  CorvelSourcePin& lPin = *lFilter->Pin(0);
  MediaType l24;
  // Position 1 is the 24-bit offer, so the pixels below are three bytes wide.
  ASSERT_EQ(S_OK, lPin.GetMediaType(1, &l24));
  ASSERT_EQ(S_OK, lPin.Connect(&l24));
  // The page's change takes effect at the next sample.
  for (int32_t lOrder : {1, 0}) {
    SCOPED_TRACE(lOrder);
    // The first pass sets the order the file already gave, the second turns it round. The pin
    // stays connected with the same type in both, so the order must be read while samples are
    // filled and not fixed at the connection.
    lFilter->Host()->ExchangeRowOrder(lOrder);
    RecordingSink lSink(1);
    lSink.RunToEnd(*lFilter.mFilter);
    ASSERT_EQ(1u, lSink.mSamples.size());
    const std::vector<uint8_t>& lData = lSink.mSamples[0].mData;
    ASSERT_EQ(64u * 3 * 16, lData.size());
    for (uint32_t y = 1; y < 16; ++y) {
      // With order 1 the image's last row comes first in the sample: image row 1 is found at row
      // 14, and row 15 at row 0.
      const uint32_t lRow = lOrder == 1 ? 15 - y : y;
      // The middle byte of each pixel is enough here, as this test is about where the rows go.
      for (uint32_t x = 0; x < 64; ++x)
        ASSERT_EQ(FilterTestRamp(x, y), lData[(lRow * 64 + x) * 3 + 1]) << x << "," << y;
    }
  }
}

TEST(CorvelSourceFilter, TwentyFourBitRowsKeepTheSampleStride) {
  // 34 pixels of 3 bytes (a binned or decimated image): 102 bytes a row, 104 in the sample.
  qvtest::TempFolder lFolder;
  // The host reads its settings file when it is made and writes it when it goes. The folder has to
  // be redirected before the host exists and until it is gone, which the order of these
  // declarations ensures.
  dshowtest::ScopedConfigHome lHome(lFolder.Path());
  SourceCameraHost lHost;
  // The shape is given by hand, so the conversion can be tested without a device or a camera.
  ASSERT_TRUE(lHost.SetImageShape(34, 3, GRAYSCALE_8));
  lHost.SetBitDepth(24);
  std::vector<uint8_t> lImage(34 * 3);
  // The 102 pixels get the values 0 to 101, all different, so a pixel that lands in the wrong
  // place shows.
  for (uint32_t i = 0; i < lImage.size(); ++i) lImage[i] = uint8_t(i);
  constexpr uint32_t kStride = 104;
  for (int32_t lOrder : {0, 1}) {
    SCOPED_TRACE(lOrder);
    lHost.ExchangeRowOrder(lOrder);
    std::vector<uint8_t> lSample(kStride * 3, 0xEE);
    lHost.FillSample(lImage.data(), lSample.data(), uint32_t(lSample.size()));
    for (uint32_t y = 0; y < 3; ++y) {
      const uint32_t lRow = lOrder == 1 ? 2 - y : y;
      // The pixel x = 1, y = 2 is image byte 69. It fills sample bytes 211 to 213 in order 0 and
      // bytes 3 to 5 in order 1. Rows packed at 102 bytes would drift by two bytes with each row.
      for (uint32_t x = 0; x < 34; ++x)
        for (uint32_t c = 0; c < 3; ++c)
          ASSERT_EQ(lImage[y * 34 + x], lSample[lRow * kStride + x * 3 + c]) << x << "," << y;
    }
  }
  // A sample too small for the image is left as it was.
  std::vector<uint8_t> lSmall(kStride * 3 - 1, 0xEE);
  // The buffer has 311 bytes where 312 are needed. Nothing may be written at all, not even the
  // rows that would fit, so the size has to be checked before the first row is copied.
  lHost.FillSample(lImage.data(), lSmall.data(), uint32_t(lSmall.size()));
  EXPECT_EQ(std::vector<uint8_t>(kStride * 3 - 1, 0xEE), lSmall);
}

TEST(CorvelSourceFilter, SecondFilterSharesTheHostAndTheLastWritesTheSettings) {
  DShowBench lBench({.mSettings = "[GENERAL]\nCONFIG_FILE=@CONFIG\nTOP_BOTTOM=1\n"});
  {
    FilterRef lFirst;
    ASSERT_EQ(S_OK, lFirst.mResult) << lFirst->Host()->ErrorText();
    // Without the configuration file only the connected host can make the second filter.
    std::filesystem::rename(lBench.ConfigPath(), lBench.ConfigPath() + ".away");
    // Held by pointer so that the test can release it at a chosen moment, before the block ends.
    auto lSecond = std::make_unique<FilterRef>();
    ASSERT_EQ(S_OK, lSecond->mResult);
    EXPECT_EQ(lFirst->Host(), (*lSecond)->Host());
    EXPECT_EQ(1, (*lSecond)->GetPinCount());
    // The first one released while the second streams on the shared host.
    lFirst.mFilter->Release();
    // The reference was given back by hand above. Without the null the holder's destructor would
    // release the filter a second time.
    lFirst.mFilter = nullptr;
    // The second filter still holds the host, so releasing the first must not close it.
    ASSERT_NE(nullptr, CurrentHost());
    ASSERT_EQ(S_OK, (*lSecond)->Pin(0)->Connect());
    RecordingSink lSink(1);
    lSink.RunToEnd(*lSecond->mFilter);
    EXPECT_EQ(1u, lSink.mSamples.size());
    // The file is still byte for byte what the bench wrote: a release that leaves another filter
    // on the host does not write the settings.
    EXPECT_EQ(lBench.ReadSettings(), "[GENERAL]\nCONFIG_FILE=" + lBench.ConfigPath() + "\nTOP_BOTTOM=1\n");
    // The last filter goes here, and the host with it, which writes the settings.
    lSecond.reset();
  }
  EXPECT_EQ(nullptr, CurrentHost());
  // Values already in the file keep their place and the new sections are added behind them, so
  // [GENERAL] stays in front.
  EXPECT_EQ("[GENERAL]\nCONFIG_FILE=" + lBench.ConfigPath() +
                "\nTOP_BOTTOM=1\n[DRIVER]\nVERSION=" + SourceCameraHost::DriverVersionText() +
                "\n[CLASS]\nVERSION=" + SourceCameraHost::ClassVersionText() + "\n",
            lBench.ReadSettings());
  // A new file is written in the order the values are written.
  std::filesystem::remove(lBench.SettingsPath());
  { SourceCameraHost lHost; }
  // With no file to keep to, [GENERAL] comes last. No file named a configuration either, so the
  // default path and row order 0 are written.
  EXPECT_EQ("[DRIVER]\nVERSION=" + SourceCameraHost::DriverVersionText() +
                "\n[CLASS]\nVERSION=" + SourceCameraHost::ClassVersionText() +
                "\n[GENERAL]\nCONFIG_FILE=" + SourceCameraHost::DefaultConfigPath() + "\nTOP_BOTTOM=0\n",
            lBench.ReadSettings());
}

TEST(CorvelSourceFilter, SettingsFileRowOrderAndPath) {
  qvtest::TempFolder lFolder;
  dshowtest::ScopedConfigHome lHome(lFolder.Path());
  // Opening a file for writing does not make its folder, so the test has to make it first.
  std::filesystem::create_directories(lFolder.File("Durnex Inc."));
  // A positive TOP_BOTTOM gives 1; zero, a negative number, an empty value and a missing key give
  // 0. An empty CONFIG_FILE counts as missing and leaves the default path.
  struct {
    const char* mText;
    int32_t mRowOrder;
    const char* mConfig;  // null: the default
  } const lCases[] = {
      {"[GENERAL]\nCONFIG_FILE=/x/a.xml\n", 0, "/x/a.xml"},
      {"[GENERAL]\nTOP_BOTTOM=5\n", 1, nullptr},
      {"[GENERAL]\nTOP_BOTTOM=1\n", 1, nullptr},
      {"[GENERAL]\nTOP_BOTTOM=0\n", 0, nullptr},
      {"[GENERAL]\nTOP_BOTTOM=-3\n", 0, nullptr},
      {"[GENERAL]\nTOP_BOTTOM=\nCONFIG_FILE=\n", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const auto& lCase : lCases) {
    SCOPED_TRACE(lCase.mText);
    {
      // The inner block closes the file, so its text is on disk before the host reads it.
      // Truncating also drops what the host of the previous case wrote.
      std::ofstream lFile(lFolder.File("Durnex Inc./CorvelDShowSource.ini"), std::ios::trunc);
      lFile << lCase.mText;
    }
    SourceCameraHost lHost;
    EXPECT_EQ(lCase.mRowOrder, lHost.RowOrder());
    EXPECT_EQ(lCase.mConfig != nullptr ? lCase.mConfig : SourceCameraHost::DefaultConfigPath(),
              lHost.ConfigPath());
  }
  // Without a settings folder the host keeps its defaults and makes the folder as it writes.
  std::filesystem::remove_all(lFolder.File("Durnex Inc."));
  { SourceCameraHost lHost; }
  EXPECT_TRUE(std::filesystem::exists(lFolder.File("Durnex Inc./CorvelDShowSource.ini")));
}

TEST(CorvelSourceFilter, FailedGrabEndsTheStreamAndKeepsTheCamera) {
  DShowBench lBench;
  FilterRef lFilter;
  ASSERT_EQ(S_OK, lFilter.mResult) << lFilter->Host()->ErrorText();
  CorvelSourcePin& lPin = *lFilter->Pin(0);
  ASSERT_EQ(S_OK, lPin.Connect());
  RecordingSink lSink(2);
  lSink.RunToEnd(*lFilter.mFilter);
  ASSERT_EQ(2u, lSink.mSamples.size());
  // The device goes while the pin stays connected, so the next run meets the loss in its first
  // grab.
  lBench.StopDevice();
  // Run itself still succeeds. The loss is reported through the end of the stream, with E_FAIL as
  // its result.
  lSink.RunToEnd(*lFilter.mFilter);
  EXPECT_TRUE(lSink.mSamples.empty());
  ASSERT_EQ(1u, lSink.mEnds.size());
  EXPECT_EQ(E_FAIL, lSink.mEnds[0].second);
  EXPECT_TRUE(lFilter->Host()->HasCamera());
  // The failed grab is not counted. The time stamps come from this count, so a loss leaves no gap
  // in them.
  EXPECT_EQ(2u, lPin.FrameCount());
  // The device back: the next run grabs again, its time going on.
  lBench.StartDevice();
  // The device serves on the same address again, and the pin is neither reconnected nor made anew.
  // The first new stamp is 2 * 400000 = 800000.
  lSink.RunToEnd(*lFilter.mFilter);
  ASSERT_EQ(2u, lSink.mSamples.size()) << (lSink.mEnds.empty() ? 0 : lSink.mEnds[0].second);
  EXPECT_EQ(800000, lSink.mSamples[0].mStart);
}

TEST(CorvelSourceFilter, PaintPreviewCopiesTheBitmapUnlessItIsBusy) {
  qvtest::TempFolder lFolder;
  dshowtest::ScopedConfigHome lHome(lFolder.Path());
  SourceCameraHost lHost;
  // The shape comes first, since the preview bitmap takes its size from it.
  ASSERT_TRUE(lHost.SetImageShape(4, 2, GRAYSCALE_8));
  ASSERT_TRUE(lHost.CreatePreview());
  PreviewBitmap& lBitmap = *lHost.Preview();
  EXPECT_EQ(2, lBitmap.Height());  // rows from the bottom, at the host's depth
  EXPECT_EQ(32, lBitmap.BitCount());
  // The values run from 1 to 32 and leave out 0, so each copied byte differs from the cleared
  // target.
  for (uint32_t i = 0; i < lBitmap.ImageSize(); ++i) lBitmap.Pixels()[i] = uint8_t(i + 1);
  std::vector<uint8_t> lImage(2 * 20, 0);
  // The target's rows are 20 bytes apart while the bitmap's have 16, which shows whether each side
  // is stepped by its own stride.
  PreviewImage lTarget{.mData = lImage.data(), .mWidth = 4, .mHeight = 2, .mStride = 20, .mBitCount = 32};
  // While the bitmap is claimed, painting gives up at once and leaves the target alone; it does
  // not wait.
  ASSERT_TRUE(lBitmap.TryBeginUse());
  lHost.PaintPreview(lTarget);
  EXPECT_EQ(std::vector<uint8_t>(40, 0), lImage);
  lBitmap.EndUse();
  lHost.PaintPreview(lTarget);
  // Rows are copied in memory order without a flip: byte 0 of row 1 holds 17 and lands at target
  // byte 20. The four bytes behind each row stay 0.
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t i = 0; i < 20; ++i)
      EXPECT_EQ(i < 16 ? uint8_t(y * 16 + i + 1) : 0, lImage[y * 20 + i]) << y << "," << i;
}

TEST(CorvelSourceFilter, PreviewBitmapWritesAGreyPaletteBmp) {
  qvtest::TempFolder lFolder;
  PreviewBitmap lBitmap(5, 3, 24);
  // Five pixels of 3 bytes make 15, rounded up to 16, and three rows make 48. At 8 bits a row goes
  // from 5 to 8 bytes, so 24 in all; a negative height counts by its magnitude.
  EXPECT_EQ(16u, lBitmap.Stride());
  EXPECT_EQ(48u, lBitmap.ImageSize());
  EXPECT_EQ(PreviewBitmap(5, -3, 8).ImageSize(), 24u);
  for (uint32_t i = 0; i < lBitmap.ImageSize(); ++i) lBitmap.Pixels()[i] = uint8_t(i);
  ASSERT_TRUE(lBitmap.TryBeginUse());
  // The claim is exclusive: a second one fails until EndUse, even from the same thread.
  EXPECT_FALSE(lBitmap.TryBeginUse());
  lBitmap.EndUse();
  const std::string lPath = lFolder.File("preview.bmp");
  ASSERT_TRUE(lBitmap.WriteBmp(lPath));
  std::ifstream lFile(lPath, std::ios::binary);
  const std::vector<uint8_t> lBytes((std::istreambuf_iterator<char>(lFile)),
                                    std::istreambuf_iterator<char>());
  // The pixels start after 14 bytes of file header, 40 of bitmap header and 256 * 4 of palette,
  // 1078 in all. The palette is written although this bitmap has 24 bits.
  ASSERT_EQ(1078u + 48, lBytes.size());
  EXPECT_EQ('B', lBytes[0]);
  EXPECT_EQ('M', lBytes[1]);
  uint32_t lOffset = 0, lColours = 0;
  // Copied out byte by byte because the fields at offsets 10 and 46 are not aligned for a 32-bit
  // read.
  memcpy(&lOffset, &lBytes[10], 4);
  memcpy(&lColours, &lBytes[14 + 32], 4);
  EXPECT_EQ(1078u, lOffset);
  EXPECT_EQ(256u, lColours);
  // Palette entry 200 is grey 200; the pixels follow the palette.
  EXPECT_EQ((std::vector<uint8_t>{200, 200, 200, 0}),
            std::vector<uint8_t>(&lBytes[54 + 800], &lBytes[54 + 804]));
  EXPECT_EQ(47, lBytes[1078 + 47]);
}

TEST(CorvelSourceFilter, FailedConnectionGivesNoPins) {
  DShowBench lBench({.mSettings = "[GENERAL]\nCONFIG_FILE=/nowhere/config.xml\n"});
  FilterRef lFilter;
  // Creation reports the failure but still hands out an object, so the holder can be asked for its
  // pins and for the host's error text.
  EXPECT_EQ(E_FAIL, lFilter.mResult);
  EXPECT_EQ(0, lFilter->GetPinCount());
  // The file is named with the reason, and the caller finds it in the thread's error record.
  EXPECT_EQ(lFilter->Host()->ErrorText(),
            "Could not open the file /nowhere/config.xml: No such file or directory");
  // The error record belongs to the calling thread, so it has to be fetched on the thread that
  // made the filter. The text and the record are the caller's to free.
  qvp::com::IErrorInfo* lInfo = nullptr;
  ASSERT_EQ(S_OK, qvp::com::GetErrorInfo(0, &lInfo));
  ASSERT_NE(nullptr, lInfo);
  qvp::com::BSTR lText = nullptr;
  ASSERT_EQ(S_OK, lInfo->GetDescription(&lText));
  char lDescription[256] = {};
  QvAuto_StringToUtf8(lText, lDescription, sizeof(lDescription));
  QvAuto_FreeString(lText);
  lInfo->Release();
  EXPECT_EQ(lFilter->Host()->ErrorText(), lDescription);
}

TEST(CorvelSourceFilter, PinPropertySetAndStreamConfiguration) {
  DShowBench lBench;
  FilterRef lFilter;
  ASSERT_EQ(S_OK, lFilter.mResult) << lFilter->Host()->ErrorText();
  CorvelSourcePin& lPin = *lFilter->Pin(0);
  uint8_t lData[32] = {};
  // The category is a GUID of 16 bytes: a larger buffer is accepted, one byte less is refused. An
  // unknown set and an unknown property have separate codes, so a caller can tell which of the two
  // was wrong.
  struct {
    const char* mName;
    dsbase::GUID mSet;
    uint32_t mProperty;
    uint32_t mSize;
    HRESULT mResult;
  } const lCases[] = {
      {"the pin category", dsbase::AMPROPSETID_Pin, 0, 16, S_OK},
      {"a larger buffer", dsbase::AMPROPSETID_Pin, 0, 32, S_OK},
      {"a smaller buffer", dsbase::AMPROPSETID_Pin, 0, 15, E_UNEXPECTED},
      {"another set", dsbase::PIN_CATEGORY_CAPTURE, 0, 16, HRESULT(0x80070492)},
      {"another property", dsbase::AMPROPSETID_Pin, 1, 16, HRESULT(0x80070490)},
  };
  for (const auto& lCase : lCases) {
    // Cleared for each case, so the category found below was written by this call and not left by
    // an earlier one.
    memset(lData, 0, sizeof(lData));
    uint32_t lReturned = 0;
    EXPECT_EQ(lCase.mResult,
              lPin.Get(lCase.mSet, lCase.mProperty, nullptr, 0, lData, lCase.mSize, &lReturned))
        << lCase.mName;
    if (lCase.mResult == S_OK) {
      // The returned size is what was written, 16, even when the buffer has 32 bytes.
      EXPECT_EQ(16u, lReturned);
      EXPECT_EQ(0, memcmp(lData, &dsbase::PIN_CATEGORY_CAPTURE, 16));
    }
  }
  uint32_t lSupport = 0;
  EXPECT_EQ(S_OK, lPin.QuerySupported(dsbase::AMPROPSETID_Pin, 0, &lSupport));
  EXPECT_EQ(1u, lSupport);
  EXPECT_EQ(E_NOTIMPL, lPin.Set(dsbase::AMPROPSETID_Pin, 0, nullptr, 0, lData, 16));
  int32_t lCount = -1, lSize = -1;
  EXPECT_EQ(S_OK, lPin.GetNumberOfCapabilities(&lCount, &lSize));
  EXPECT_EQ(0, lCount);
  EXPECT_EQ(0, lSize);
  EXPECT_EQ(E_POINTER, lPin.GetNumberOfCapabilities(nullptr, &lSize));
  // Starts as a pointer that is not null, so the check below proves that GetFormat clears it on
  // failure. It is not read through.
  MediaType* lFormat = reinterpret_cast<MediaType*>(&lData);
  EXPECT_EQ(E_UNEXPECTED, lPin.GetFormat(&lFormat));
  EXPECT_EQ(nullptr, lFormat);
  EXPECT_EQ(E_POINTER, lPin.GetFormat(nullptr));
  EXPECT_EQ(E_NOTIMPL, lPin.SetFormat(nullptr));
  EXPECT_EQ(E_NOTIMPL, lPin.GetStreamCaps(0, nullptr, nullptr));
  // The filter offers its page.
  dsbase::ISpecifyPropertyPages* lPages = nullptr;
  ASSERT_EQ(S_OK,
            lFilter->QueryInterface(dsbase::IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&lPages)));
  dsbase::CAUUID lList;
  ASSERT_EQ(S_OK, lPages->GetPages(&lList));
  ASSERT_EQ(1u, lList.cElems);
  EXPECT_TRUE(lList.pElems[0] == CLSID_CorvelSourcePropertyPage);
  // The page list is allocated for the caller, who frees it with the COM task allocator; the
  // interface pointer needs its own release.
  qvp::com::CoTaskMemFree(lList.pElems);
  lPages->Release();
}

TEST(CorvelSourceFilter, RegistrationAddsAndRemovesTheClassesAndTheCategoryEntry) {
  qvtest::TempFolder lRoot;
  dshowtest::ScopedConfigHome lHome(lRoot.Path());
  const char* lOld = getenv("ORVEXGIGE_ROOT");
  // Copied before setenv, which may invalidate the text getenv returned. Afterwards lOld serves
  // only to tell whether the variable was set.
  const std::string lKept = lOld != nullptr ? lOld : "";
  // The registry is kept under this folder, so registering leaves the user's own entries alone. It
  // has to be set before the first registry call.
  setenv("ORVEXGIGE_ROOT", lRoot.Path().c_str(), 1);
  const std::string lInstance =
      "CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\{66202209-714B-4F7E-9DD0-8A08016704D7}";
  ASSERT_EQ(S_OK, DllRegisterServer());
  EXPECT_EQ("Corvel Source Filter", qvp::com::KeyValue(lInstance, "FriendlyName").value_or(""));
  EXPECT_EQ("{66202209-714B-4F7E-9DD0-8A08016704D7}", qvp::com::KeyValue(lInstance, "CLSID").value_or(""));
  // This is DirectShow's MERIT_DO_NOT_USE: automatic graph building passes the filter over, and an
  // application has to pick it from the category.
  EXPECT_EQ("0x00200000", qvp::com::KeyValue(lInstance, "Merit").value_or(""));
  for (const char* lClass :
       {"{66202209-714B-4F7E-9DD0-8A08016704D7}", "{77A7001D-8C7D-470B-BE3D-1F8CEC5269E1}"}) {
    EXPECT_EQ("Corvel Source Filter", qvp::com::KeyValue(std::string("CLSID\\") + lClass).value_or(""))
        << lClass;
    EXPECT_NE("", qvp::com::KeyValue(std::string("CLSID\\") + lClass + "\\InprocServer32").value_or(""));
  }
  // The same entry read back as an application would find it, through the category listing, with
  // the merit turned into a number.
  const std::vector<dsbase::CategoryFilter> lFilters =
      dsbase::FiltersInCategory(dsbase::CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(1u, lFilters.size());
  EXPECT_TRUE(lFilters[0].mClsid == CLSID_CorvelSourceFilter);
  EXPECT_EQ(0x200000u, lFilters[0].mMerit);
  ASSERT_EQ(S_OK, DllUnregisterServer());
  // Removal has to take the category entry as well as the classes, or the listing would still
  // offer a filter that cannot be made.
  EXPECT_FALSE(qvp::com::KeyExists(lInstance));
  EXPECT_FALSE(qvp::com::KeyExists("CLSID\\{66202209-714B-4F7E-9DD0-8A08016704D7}"));
  EXPECT_TRUE(dsbase::FiltersInCategory(dsbase::CLSID_VideoInputDeviceCategory).empty());
  if (lOld != nullptr) {
    setenv("ORVEXGIGE_ROOT", lKept.c_str(), 1);
  } else {
    // A variable that was not set is removed again, as an empty value is not the same as none.
    unsetenv("ORVEXGIGE_ROOT");
  }
}
