// The digitizer functions without continuous grabbing: allocation from "config.xml" and the table of
// digitizers, the warnings, the channel, control and inquiry items, hooks, and the stand-in's puts.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "QvCameraInterface.h"
#include "QvDevice.h"
#include "MILDriver.h"
#include "mil_bench.h"
#include "mil_calls.h"
#include "qv_wait.h"

namespace {

using miltest::BenchOptions;
using miltest::MilBench;
using miltest::Warning;
using miltest::WarningsOf;
using Lines = std::vector<std::string>;

// The bytes waiting in the receive queue of the digitizer's serial port 1.
uint32_t QueuedBytes(int32_t aDigitizer) {
  // The camera comes back as an untyped pointer, hence the cast. An identifier without a camera
  // counts as 0 bytes, so a wait that polls this fails by timing out and not on a null pointer.
  // The tests wait on this count before they read, because looped-back bytes arrive some time
  // after the write.
  auto* lCamera = static_cast<QvCameraInterface*>(QvMdigGetCamera(aDigitizer));
  return lCamera == nullptr ? 0 : lCamera->GetGrabber().GetDevice().GetAnswerQueueSize(1);
}

TEST(MilHost, PutsOnlyOfTheBuffersSizeAndHeldPutsWait) {
  // The sizes follow from the shape: 4 x 2 x 1 band is 8 bytes, and 2 x 2 x 3 bands is 12 bytes,
  // or 4 per plane. The puts below are judged against these numbers.
  const int32_t lGray = QvMilHost_AllocBuffer(4, 2, 1, 1);
  const int32_t lColor = QvMilHost_AllocBuffer(2, 2, 3, 1);
  ASSERT_GT(lGray, 0);
  ASSERT_GT(lColor, lGray) << "identifiers go up";
  EXPECT_EQ(0, QvMilHost_AllocBuffer(0, 2, 1, 1));
  EXPECT_EQ(0, QvMilHost_AllocBuffer(2, 2, 2, 1)) << "one or three bands";
  const uint8_t lBytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    int32_t mResult;
    int32_t mBuffer;
    uint32_t mSize;
  };
  // One byte too few, one too many, then the right size with an unknown identifier. The accepted
  // put comes last, so the count of 1 checked afterwards can come from that put alone.
  for (const Case& c :
       {Case{.mResult = 0, .mBuffer = lGray, .mSize = 7}, Case{.mResult = 0, .mBuffer = lGray, .mSize = 9},
        Case{.mResult = 0, .mBuffer = 9999, .mSize = 8}, Case{.mResult = 1, .mBuffer = lGray, .mSize = 8}}) {
    EXPECT_EQ(c.mResult, QvMilHost_Put(c.mBuffer, lBytes, c.mSize)) << c.mSize;
  }
  EXPECT_EQ(1u, QvMilHost_PutCount(lGray)) << "refused puts are not counted";
  uint8_t lOut[16] = {};
  EXPECT_EQ(8u, QvMilHost_ReadBuffer(lGray, lOut, sizeof(lOut)));
  EXPECT_EQ(0, memcmp(lBytes, lOut, 8));

  // Colour: all bands at once, or one band's plane.
  EXPECT_EQ(0, QvMilHost_PutColor(lColor, 0, -1, lBytes, 12)) << "only planar data";
  // Band -1 means all bands, so one plane's 4 bytes are refused here, though the same size is
  // accepted for a single band.
  EXPECT_EQ(0, QvMilHost_PutColor(lColor, QV_MIL_HOST_PLANAR, -1, lBytes, 4));
  EXPECT_EQ(1, QvMilHost_PutColor(lColor, QV_MIL_HOST_PLANAR, -1, lBytes, 12));
  // Band 2 is the last plane and starts at byte 2 * 4 = 8. It replaces 9, 10, 11, 12 with 1, 2, 3,
  // 4 and leaves the first eight bytes of the put before it. Bands count from 0, so 3 is refused.
  EXPECT_EQ(1, QvMilHost_PutColor(lColor, QV_MIL_HOST_PLANAR, 2, lBytes, 4));
  EXPECT_EQ(0, QvMilHost_PutColor(lColor, QV_MIL_HOST_PLANAR, 3, lBytes, 4));
  EXPECT_EQ(12u, QvMilHost_ReadBuffer(lColor, lOut, sizeof(lOut)));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}),
            std::vector<uint8_t>(lOut, lOut + 12));

  // 7 is neither of the answers 0 and 1, so it shows whether the inquiry wrote through the
  // pointer: the known item replaces it, the unknown item 123 must leave it.
  int32_t lValue = 7;
  EXPECT_EQ(1, QvMilHost_Inquire(QV_MIL_HOST_MESSAGE_BOXES, &lValue)) << "no boxes by default";
  EXPECT_EQ(1, lValue);
  QvMilHost_SetMessageBoxes(1);
  EXPECT_EQ(0, QvMilHost_Inquire(QV_MIL_HOST_MESSAGE_BOXES, nullptr));
  QvMilHost_SetMessageBoxes(0);
  lValue = 7;
  EXPECT_EQ(0, QvMilHost_Inquire(123, &lValue));
  EXPECT_EQ(7, lValue);

  QvMilHost_HoldPuts(1);
  // A held put blocks its caller, so it needs a thread of its own while this one checks the counts
  // and lets it go. Bytes 4 to 11 are exactly the rest of the 12-byte array.
  std::thread lPutter([&] { EXPECT_EQ(1, QvMilHost_Put(lGray, lBytes + 4, 8)); });
  ASSERT_TRUE(qvtest::Eventually([] { return QvMilHost_HeldPutCount() == 1; }));
  EXPECT_EQ(1u, QvMilHost_PutCount(lGray)) << "a held put has not happened";
  // The release must come before the join: the putter cannot finish while puts are held, and the
  // join would wait for it forever.
  QvMilHost_HoldPuts(0);
  lPutter.join();
  EXPECT_EQ(2u, QvMilHost_PutCount(lGray));
  EXPECT_EQ(1, QvMilHost_FreeBuffer(lGray));
  // A second free reports 0, and a freed buffer's put count reads 0 again and not its last value
  // of 2.
  EXPECT_EQ(0, QvMilHost_FreeBuffer(lGray));
  EXPECT_EQ(0u, QvMilHost_PutCount(lGray));
}

TEST(MilAlloc, DefaultDeviceIdentifiersCountUpAndAreNeverReused) {
  MilBench lBench(BenchOptions{.mDevices = 2});
  // Identifiers are process-wide: count from the first one this test gets.
  int32_t lFirst = 0;
  // WarningsOf runs the calls and returns the lines they produced. The identifier is declared
  // outside because the checks after it still need it.
  Lines lWarnings = WarningsOf([&] {
    lFirst = MilAlloc(QV_MDIG_DEFAULT);
    EXPECT_LT(0, lFirst) << "0x10000000 is device 0";
    EXPECT_EQ(lFirst + 1, MilAlloc(1));
    QvMdigFree(lFirst);
    QvMdigFree(lFirst);
    QvMdigFree(lFirst + 77);
    // Three allocations give lFirst, lFirst + 1 and lFirst + 2. The first has been freed by now,
    // so a table that filled its gaps would return lFirst here.
    EXPECT_EQ(lFirst + 2, MilAlloc(0)) << "a freed identifier is not handed out again";
  });
  EXPECT_EQ(Lines{}, lWarnings) << "freeing an unknown identifier is silent";
  EXPECT_EQ(nullptr, QvMdigGetCamera(lFirst));
  auto* lCamera = static_cast<QvCameraInterface*>(QvMdigGetCamera(lFirst + 1));
  ASSERT_NE(nullptr, lCamera);
  uint32_t lWidth = 0;
  EXPECT_EQ(QV_RESULT_OK, lCamera->GetParameter(camera_parameter::SIZE_X, lWidth));
  EXPECT_EQ(64u, lWidth) << "the camera's settings come from the file";
  QvMdigFree(lFirst + 1);
  QvMdigFree(lFirst + 2);
}

TEST(MilAlloc, TheBufferCountIsAtLeastFour) {
  EXPECT_EQ(32u, QvMdigGetBufferCount());
  // 2 and 0 are raised to the minimum; 4 is the minimum itself and stays as it is.
  for (uint32_t lCount : {2u, 0u, 4u}) {
    QvMdigSetBufferCount(lCount);
    EXPECT_EQ(4u, QvMdigGetBufferCount()) << lCount;
  }
  QvMdigSetBufferCount(100);
  EXPECT_EQ(100u, QvMdigGetBufferCount());
  // The count is process-wide and outlives the test, so the default goes back for the tests that
  // run later in the same process.
  QvMdigSetBufferCount(32);
}

TEST(MilAlloc, FailuresWarnWithThePathAndAdvanceNothing) {
  MilBench lBench;
  const std::string lPath = lBench.ConfigPath();
  // This allocation is made just to learn where the identifiers stand. With it freed, the next
  // successful one must be exactly one higher, however many failures lie between.
  const int32_t lBefore = MilAlloc(0);
  ASSERT_LT(0, lBefore);
  QvMdigFree(lBefore);
  // The default bench has one device, so index 1 is the first one out of range.
  Lines lWarnings = WarningsOf([&] { EXPECT_EQ(0, MilAlloc(1)); });
  EXPECT_EQ(Lines{Warning("Required device number is invalid, only 1available!")}, lWarnings);
  const int32_t lAfter = MilAlloc(0);
  EXPECT_EQ(lBefore + 1, lAfter) << "the failure did not advance the identifier";
  QvMdigFree(lAfter);

  // A broken file, then none.
  {
    // The file is cut off inside a tag, so it cannot be parsed. Each allocation reads the file
    // afresh, which is why rewriting it between calls changes the outcome.
    FILE* lFile = fopen(lPath.c_str(), "w");
    ASSERT_NE(nullptr, lFile);
    fputs("<configuration><camera", lFile);
    fclose(lFile);
  }
  lWarnings = WarningsOf([&] { EXPECT_EQ(0, MilAlloc(0)); });
  EXPECT_EQ(Lines{Warning("Could not load " + lPath + " configuration file!")}, lWarnings);
  {
    // This file is well-formed XML, so loading succeeds and the later check of its content has to
    // refuse it, with a different warning from the one for an unreadable file.
    FILE* lFile = fopen(lPath.c_str(), "w");
    // A device without its connection settings.
    fputs(
        "<?xml version=\"1.0\"?>\n<configuration version=\"2.2\"><camera name=\"x\" type=\"y\" mac=\"\"/>"
        "</configuration>\n",
        lFile);
    fclose(lFile);
  }
  lWarnings = WarningsOf([&] { EXPECT_EQ(0, MilAlloc(0)); });
  EXPECT_EQ(Lines{Warning("Configuration file " + lPath + " is not valid!")}, lWarnings);
  // A missing file gives the same warning as a broken one.
  remove(lPath.c_str());
  lWarnings = WarningsOf([&] { EXPECT_EQ(0, MilAlloc(0)); });
  EXPECT_EQ(Lines{Warning("Could not load " + lPath + " configuration file!")}, lWarnings);
}

TEST(MilAlloc, AFailingConnectionStepLeavesNoDigitizer) {
  struct Case {
    const char* mWhat;
    BenchOptions mOptions;
  };
  const Case kCases[] = {
      {.mWhat = "no camera class of that name", .mOptions = {.mDeviceType = "No Such Camera"}},
      {.mWhat = "no camera settings in the file", .mOptions = {.mCameraSettings = false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // The bench is built inside the loop because its options decide what the configuration holds;
    // both failures end in the same single warning.
    MilBench lBench(c.mOptions);
    Lines lWarnings = WarningsOf([&] { EXPECT_EQ(0, MilAlloc(0)); });
    EXPECT_EQ(Lines{Warning("Could not initialize grabber and camera!")}, lWarnings);
    EXPECT_EQ(nullptr, QvMdigGetCamera(1));
  }
}

TEST(MilAlloc, TheDeviceIsGivenItsAddressOnlyWhenTheEntryNamesBoth) {
  // Asked for, the assignment would reach the network: the flags are checked, not used.
  struct Case {
    const char* mMAC;
    const char* mIP;
    uint32_t mFlags;
  };
  const Case kCases[] = {
      {.mMAC = "02-51-00-00-01-02", .mIP = "[127.100.0.1]", .mFlags = QvDevice::FLAG_SET_IP_ON_CONNECT},
      {.mMAC = "", .mIP = "[127.100.0.1]", .mFlags = 0},
      {.mMAC = "02-51-00-00-01-02", .mIP = "[]", .mFlags = 0},
      {.mMAC = "02-51-00-00-01-02", .mIP = "", .mFlags = 0},
  };
  for (const Case& c : kCases) {
    // The flags are worked out from the configuration alone, so no bench or device is needed. The
    // flag is set in the first row; an empty MAC, an empty address and empty brackets each clear
    // it, so "[]" counts as no address.
    QvConfig lConfig;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_MAC_ADDRESS, c.mMAC);
    lConfig.SetParameter(ENTRY_IP_ADDRESS, c.mIP);
    EXPECT_EQ(c.mFlags, MilConnectFlags(lConfig)) << c.mMAC << " " << c.mIP;
  }
}

TEST(MilWarnings, OnlyWhenThePackageWantsBoxes) {
  MilBench lBench;
  QvMilHost_SetMessageBoxes(0);
  EXPECT_EQ(Lines{}, WarningsOf([] {
              QvMdigLut(1, 2);
              EXPECT_EQ(QV_MDIG_DEFAULT, QvMdigInquire(5, 1002, nullptr));
            }));
  QvMilHost_SetMessageBoxes(1);
  int32_t lValue = 5;
  // Four unsupported functions give one line each, and the two calls on unknown digitizer 5 give
  // two lines each: eight in all, compared in call order. The unsupported ones warn without a
  // complaint about digitizer 1, which this bench has not allocated.
  Lines lWarnings = WarningsOf([&] {
    QvMdigAverage(1, 2, 3, 4, 5);
    QvMdigFocus(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    QvMdigLut(1, 2);
    QvMdigReference(1, 2, 3);
    EXPECT_EQ(QV_MDIG_DEFAULT, QvMdigInquire(5, 1002, &lValue));
    QvMdigHalt(5);
  });
  EXPECT_EQ(5, lValue) << "an unknown digitizer's inquiry writes nothing";
  EXPECT_EQ((Lines{Warning("QvMdigAverage is not supported"), Warning("QvMdigFocus is not supported"),
                   Warning("QvMdigLut is not supported"), Warning("QvMdigReference is not supported"),
                   Warning("Invalid device ID!"), Warning("Digiter ID is Invalid!"),
                   Warning("Invalid device ID!"), Warning("Digiter ID is Invalid!")}),
            lWarnings);
}

TEST(MilChannel, ValuesOfChannelZeroAndOthers) {
  MilBench lBench;
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  int32_t lValue = 0;
  // Of the four channel calls just the third warns, and the answer for item 4000 is the same after
  // it as before. The null pointers show that an inquiry returns its value even with nowhere to
  // write it.
  Lines lWarnings = WarningsOf([&] {
    QvMdigChannel(lID, 0x20000000);
    EXPECT_EQ(QV_MDIG_DEFAULT, QvMdigInquire(lID, 4000, &lValue));
    QvMdigChannel(lID, 0x10000000);
    EXPECT_EQ(QV_MDIG_DEFAULT, QvMdigInquire(lID, 4000, nullptr));
    QvMdigChannel(lID, 0x40000000);  // channel 1: the device has one
    EXPECT_EQ(QV_MDIG_DEFAULT, QvMdigInquire(lID, 4000, nullptr));
    QvMdigChannel(lID, 3);
  });
  EXPECT_EQ(QV_MDIG_DEFAULT, lValue);
  EXPECT_EQ(Lines{Warning("Invalid channel!")}, lWarnings);
  EXPECT_EQ(1, QvMdigInquire(lID, 4001, nullptr));
  QvMdigFree(lID);
}

TEST(MilInquire, TheImageAndTheDigitizersSettings) {
  MilBench lBench;
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  int32_t lShape[4] = {};
  MilShape(lID, lShape);
  EXPECT_EQ((std::vector<int32_t>{64, 32, 1, 8}), std::vector<int32_t>(lShape, lShape + 4));
  struct Case {
    int32_t mItem;
    int32_t mValue;
  };
  const Case kCases[] = {
      {.mItem = 4022, .mValue = 64}, {.mItem = 4023, .mValue = 32}, {.mItem = 1014, .mValue = 0},
      {.mItem = 4018, .mValue = 1},  {.mItem = 4020, .mValue = 0},  {.mItem = 4021, .mValue = 1},
      {.mItem = 4024, .mValue = 0},  {.mItem = 4025, .mValue = 0},  {.mItem = 4128, .mValue = 0},
      {.mItem = 5007, .mValue = 0},  {.mItem = 5009, .mValue = 0},  {.mItem = 5011, .mValue = 0},
      {.mItem = 5012, .mValue = 0},  {.mItem = 5013, .mValue = 0},  {.mItem = 5315, .mValue = 0}};
  Lines lWarnings = WarningsOf([&] {
    for (const Case& c : kCases) {
      // Many of the expected values are 0, so the variable starts at -5: an item that returned its
      // value but did not write it would be caught.
      int32_t lValue = -5;
      EXPECT_EQ(c.mValue, QvMdigInquire(lID, c.mItem, &lValue)) << c.mItem;
      EXPECT_EQ(c.mValue, lValue) << c.mItem;
    }
  });
  EXPECT_EQ(Lines{}, lWarnings);

  // Items it does not answer: a grey camera's 1018 writes 0 and still warns; 1010 writes nothing.
  int32_t lValue = -5;
  lWarnings = WarningsOf([&] {
    EXPECT_EQ(0, QvMdigInquire(lID, 1018, &lValue));
    EXPECT_EQ(0, lValue);
    lValue = -5;
    // For item 1010 the return value is what the caller's variable already held, here -5, or the
    // default when there is no variable. The unknown item 9999 differs: it writes the default
    // through the pointer too.
    EXPECT_EQ(-5, QvMdigInquire(lID, 1010, &lValue));
    EXPECT_EQ(QV_MDIG_DEFAULT, QvMdigInquire(lID, 1010, nullptr));
    EXPECT_EQ(QV_MDIG_DEFAULT, QvMdigInquire(lID, 9999, &lValue));
    EXPECT_EQ(QV_MDIG_DEFAULT, lValue);
    QvMdigControl(lID, 9999, 1);
  });
  const std::string lInquire = Warning("QvMdigInquire: Parameter 2 is not supported");
  EXPECT_EQ(
      (Lines{lInquire, lInquire, lInquire, lInquire, Warning("QvMdigControl: Parameter 2 is not supported")}),
      lWarnings);
  QvMdigFree(lID);
}

TEST(MilInquire, BinningAndDecimationShapeTheFramesUnlessADivisorIsZero) {
  struct Case {
    uint32_t mSensorWidth;
    uint32_t mSensorHeight;
    uint16_t mBinning;
    uint16_t mDecimation;
    int32_t mWidth;
    int32_t mHeight;
  };
  const Case kCases[] = {
      {.mSensorWidth = 1000,
       .mSensorHeight = 1000,
       .mBinning = 2,
       .mDecimation = 2,
       .mWidth = 250,
       .mHeight = 250},
      // Ceilings at the second division: 1004 / 2 = 502, / 3 = 168; 502 / 2 = 251, / 3 = 84.
      {.mSensorWidth = 1004,
       .mSensorHeight = 502,
       .mBinning = 2,
       .mDecimation = 3,
       .mWidth = 168,
       .mHeight = 84},
      {.mSensorWidth = 100, .mSensorHeight = 10, .mBinning = 1, .mDecimation = 3, .mWidth = 34, .mHeight = 4},
      {.mSensorWidth = 100,
       .mSensorHeight = 10,
       .mBinning = 0,
       .mDecimation = 2,
       .mWidth = 100,
       .mHeight = 10},
      {.mSensorWidth = 100,
       .mSensorHeight = 10,
       .mBinning = 2,
       .mDecimation = 0,
       .mWidth = 100,
       .mHeight = 10},
  };
  // The sensor size is divided by binning, then by decimation, rounding up: 100 / 1 / 3 gives 34
  // and 10 / 1 / 3 gives 4. If either divisor is 0, neither is applied: binning 2 with decimation
  // 0 leaves 100 x 10, not 50 x 5.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mSensorWidth) + " " + std::to_string(c.mBinning) + " " +
                 std::to_string(c.mDecimation));
    MilBench lBench(BenchOptions{.mCameraWidth = c.mSensorWidth,
                                 .mCameraHeight = c.mSensorHeight,
                                 .mBinning = c.mBinning,
                                 .mDecimation = c.mDecimation,
                                 .mDeviceType = miltest::kTestCamera,
                                 .mSavedCamera = miltest::kTestCamera});
    const int32_t lID = MilAlloc(0);
    ASSERT_GT(lID, 0);
    EXPECT_EQ(c.mWidth, QvMdigInquire(lID, 1002, nullptr));
    EXPECT_EQ(c.mHeight, QvMdigInquire(lID, 1003, nullptr));
    QvMdigFree(lID);
  }
}

TEST(MilControl, SerialPortOneLoopsBack) {
  MilBench lBench;
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  // Up to the delimiter 13, without it; the loop-back brings the bytes back.
  MilWriteUntil(lID, "ab\rcd", 13);
  // Writing up to a delimiter leaves the length item 5009 at the default and the delimiter 13 in
  // 5013. Further down, setting 5009 to a number switches to sends of a fixed length.
  EXPECT_EQ(QV_MDIG_DEFAULT, QvMdigInquire(lID, 5009, nullptr));
  EXPECT_EQ(13, QvMdigInquire(lID, 5013, nullptr));
  ASSERT_TRUE(qvtest::Eventually([&] { return QvMdigInquire(lID, 5007, nullptr) == 1; }));
  // One byte written with 5005, then read byte by byte up to a maximum of 2 bytes.
  QvMdigControl(lID, 5005, 0x17A);  // the low byte: 'z'
  uint8_t lOut[8];
  memset(lOut, '-', sizeof(lOut));
  // The three bytes are 'a', 'b' and 'z': the delimiter and the "cd" after it were not sent.
  // Without this wait the read could run before the loop-back has delivered them.
  ASSERT_TRUE(qvtest::Eventually([&] { return QueuedBytes(lID) == 3; }));
  // No delimiter is in the queue, so the maximum ends this read after "ab". That leaves 'z' for
  // the single-byte read below.
  MilReadUntil(lID, lOut, 2);
  EXPECT_EQ("ab------", std::string(reinterpret_cast<char*>(lOut), 8)) << "at most the maximum";
  memset(lOut, '-', sizeof(lOut));
  uint8_t lByte = 0;
  // Control items take a double, so a pointer travels as a number. A double holds whole numbers
  // exactly up to 2^53, so an address below that comes through unchanged.
  QvMdigControl(lID, 5006, double(uintptr_t(&lByte)));
  EXPECT_EQ('z', lByte);

  // A fixed length: one send, one read of the smaller of length and maximum.
  const char kText[] = "0123456789";
  QvMdigControl(lID, 5009, 6);
  QvMdigControl(lID, 5008, double(uintptr_t(kText)));
  // The queue was empty after 'z', so the count of 6 is this send alone: "012345", cut from the
  // ten characters by the length.
  ASSERT_TRUE(qvtest::Eventually([&] { return QueuedBytes(lID) == 6; }));
  QvMdigControl(lID, 5011, 10);
  QvMdigControl(lID, 5012, 4);
  EXPECT_EQ(10, QvMdigInquire(lID, 5011, nullptr));
  EXPECT_EQ(4, QvMdigInquire(lID, 5012, nullptr));
  // The length is 10 and the maximum 4, so 4 bytes are read. The dashes set before the single-byte
  // read are still in place and show that nothing went past them; "45" stays in the queue.
  QvMdigControl(lID, 5010, double(uintptr_t(lOut)));
  EXPECT_EQ("0123----", std::string(reinterpret_cast<char*>(lOut), 8));
  // Lengths of 0 send and read nothing.
  QvMdigControl(lID, 5009, 0);
  QvMdigControl(lID, 5008, double(uintptr_t(kText)));
  // Two bytes are still waiting from the send before, so untouched dashes prove that a length of 0
  // reads nothing, and not merely that nothing was there to read.
  QvMdigControl(lID, 5011, 0);
  memset(lOut, '-', sizeof(lOut));
  QvMdigControl(lID, 5010, double(uintptr_t(lOut)));
  EXPECT_EQ("--------", std::string(reinterpret_cast<char*>(lOut), 8));
  QvMdigFree(lID);
}

TEST(MilHooks, SetReplacedAndRemoved) {
  MilBench lBench;
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  const int32_t lBuffer = QvMilHost_AllocBuffer(64, 32, 1, 1);
  MilHookLog lLog;
  // The hooks keep writing to this local log until they are removed, so it has to live at least
  // until MilUnhookAll.
  MilHookAll(lID, &lLog);
  QvMdigGrab(lID, lBuffer);
  // The log is read right after the call without a wait: a single grab has run all its hooks, each
  // once and in this order, by the time it returns.
  EXPECT_EQ((std::vector<int32_t>{4, 13, 5, 3}),
            std::vector<int32_t>(lLog.mOrder, lLog.mOrder + lLog.mOrderCount));
  MilUnhookAll(lID);
  QvMdigGrab(lID, lBuffer);
  EXPECT_EQ(4, lLog.mOrderCount) << "removed hooks are not called";
  // The second put proves that the second grab took place, so the unchanged log means that the
  // hooks were gone and not that the grab had failed.
  EXPECT_EQ(2u, QvMilHost_PutCount(lBuffer));
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lBuffer);
}

}  // namespace
