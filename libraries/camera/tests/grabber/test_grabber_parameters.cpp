// The grabber's parameters without a device: what the constructor declares, in order, with names,
// ranges, defaults and attributes; the value checks of the set hook; the channel records and the
// extension look-ups of an unconnected grabber.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QvDevice.h"
#include "QvGrabber.h"
#include "grabber/QvGrabberInternal.h"
#include "QvPerfMonitor.h"
#include "grabber_bench.h"

namespace {

constexpr uint32_t kReadOnly = QV_PARAMETER_ATTRIBUTE_READ_ONLY;
constexpr uint32_t kHidden = QV_PARAMETER_ATTRIBUTE_HIDDEN;
constexpr uint32_t kPersistent = QV_PARAMETER_ATTRIBUTE_PERSISTENT;
constexpr uint32_t I = QV_PARAMETER_INTEGER;
constexpr uint32_t B = QV_PARAMETER_BOOL;

// One expected parameter. Limits and default are held as int64_t for booleans as well, since the
// test reads both types through the integer calls.
struct Declared {
  uint32_t mID;
  std::string mName;
  uint32_t mType;
  int64_t mMin;
  int64_t mMax;
  int64_t mDefault;
  // Used by the rows that name no attributes; a row that does name them replaces this value, so
  // kHidden alone means not persistent.
  uint32_t mAttributes = kPersistent;
};

// The declarations of a grabber made with multi channel false and channel 2.
std::vector<Declared> Expected() {
  // Row order is declaration order, not id order, because the test compares row i with parameter
  // index i. Some rows have a range narrowed to a single value: channel 2 gives Single Mode
  // Channel ID the range 2 to 2 and the default 2.
  std::vector<Declared> lRows = {
      {.mID = 34,
       .mName = "Multi Channel",
       .mType = B,
       .mMin = 0,
       .mMax = 0,
       .mDefault = 0,
       .mAttributes = kReadOnly | kHidden},
      {.mID = 35,
       .mName = "Single Mode Channel ID",
       .mType = I,
       .mMin = 2,
       .mMax = 2,
       .mDefault = 2,
       .mAttributes = kReadOnly | kHidden},
      {.mID = 33,
       .mName = "Channel Count",
       .mType = I,
       .mMin = 1,
       .mMax = 4,
       .mDefault = 1,
       .mAttributes = kReadOnly | kHidden},
      {.mID = 0, .mName = "Size X", .mType = I, .mMin = 4, .mMax = 16383, .mDefault = 640},
      {.mID = 1, .mName = "Size Y", .mType = I, .mMin = 1, .mMax = 16383, .mDefault = 480},
      {.mID = 4, .mName = "Offset X", .mType = I, .mMin = 0, .mMax = 16383, .mDefault = 0},
      {.mID = 5, .mName = "Offset Y", .mType = I, .mMin = 0, .mMax = 16383, .mDefault = 0},
      {.mID = 2, .mName = "Undefined Size X", .mType = B, .mMin = 0, .mMax = 1, .mDefault = 0},
      {.mID = 3, .mName = "Undefined Size Y", .mType = B, .mMin = 0, .mMax = 1, .mDefault = 0},
      {.mID = 6, .mName = "Decimation X", .mType = I, .mMin = 1, .mMax = 16, .mDefault = 1},
      {.mID = 7, .mName = "Decimation Y", .mType = I, .mMin = 1, .mMax = 16, .mDefault = 1},
      {.mID = 8, .mName = "Decimation Block X", .mType = I, .mMin = 1, .mMax = 4, .mDefault = 1},
      {.mID = 9, .mName = "Decimation Block Y", .mType = I, .mMin = 1, .mMax = 4, .mDefault = 1},
      {.mID = 10, .mName = "Pixel Depth", .mType = I, .mMin = 8, .mMax = 32, .mDefault = 8},
      {.mID = 11, .mName = "Tap Quantity", .mType = I, .mMin = 1, .mMax = 8, .mDefault = 1},
      {.mID = 13, .mName = "Line Scan", .mType = B, .mMin = 0, .mMax = 1, .mDefault = 0},
      {.mID = 12, .mName = "RGN Enabled", .mType = B, .mMin = 0, .mMax = 1, .mDefault = 0},
      {.mID = 14, .mName = "Interlaced", .mType = B, .mMin = 0, .mMax = 1, .mDefault = 0},
      {.mID = 15, .mName = "Normalized", .mType = B, .mMin = 0, .mMax = 1, .mDefault = 0},
      {.mID = 16, .mName = "Packed", .mType = B, .mMin = 0, .mMax = 1, .mDefault = 0},
      {.mID = 17, .mName = "Interlaced Field Mode", .mType = I, .mMin = 0, .mMax = 3, .mDefault = 0},
      {.mID = 20, .mName = "Bad Image Passthrough", .mType = B, .mMin = 0, .mMax = 1, .mDefault = 0},
      {.mID = 21, .mName = "Ignore Missing Packets", .mType = B, .mMin = 0, .mMax = 1, .mDefault = 0},
      {.mID = 22, .mName = "maximum Pending Requests", .mType = I, .mMin = 0, .mMax = 4096, .mDefault = 512},
      {.mID = 32, .mName = "Image Size", .mType = I, .mMin = 0, .mMax = 0xFFFFFFFF, .mDefault = 0xFFFFFFFF},
  };
  // Each channel gets its three parameters before the next channel starts, at ids 64, 80 and 128
  // plus the channel number. Channel 2 therefore has 66, 82 and 130. All four channels are
  // declared although Channel Count defaults to 1.
  for (uint32_t c = 0; c < 4; ++c) {
    const std::string lChannel = " channel " + std::to_string(c);
    lRows.push_back({.mID = 64 + c,
                     .mName = "Force Single Shot" + lChannel,
                     .mType = B,
                     .mMin = 0,
                     .mMax = 1,
                     .mDefault = 0});
    lRows.push_back({.mID = 80 + c,
                     .mName = "Frame Skip" + lChannel,
                     .mType = I,
                     .mMin = 0,
                     .mMax = 4095,
                     .mDefault = 0});
    lRows.push_back(
        {.mID = 128 + c, .mName = "Pipe Count" + lChannel, .mType = I, .mMin = 0, .mMax = 2, .mDefault = 2});
  }
  // The upper limit is the largest value an int64_t holds. Like the flags after it, this parameter
  // is hidden and not persistent.
  lRows.push_back({.mID = 256,
                   .mName = "Grabbing Buffer",
                   .mType = I,
                   .mMin = 0,
                   .mMax = 0x7FFFFFFFFFFFFFFF,
                   .mDefault = 0,
                   .mAttributes = kHidden});
  lRows.push_back({.mID = 257,
                   .mName = "Grabbing Flags",
                   .mType = I,
                   .mMin = 0,
                   .mMax = 0xFFFFFFFF,
                   .mDefault = 0,
                   .mAttributes = kHidden});
  lRows.push_back({.mID = 1024,
                   .mName = "Supports Separate Channel Windowing",
                   .mType = B,
                   .mMin = 0,
                   .mMax = 0,
                   .mDefault = 0,
                   .mAttributes = kReadOnly | kHidden});
  return lRows;
}

TEST(GrabberParameters, TheConstructorDeclaresEveryParameterInOrder) {
  QvGrabber lGrabber(false, 2);
  EXPECT_EQ("Grabber", std::string(lGrabber.GetName().c_str()));
  EXPECT_EQ(0xFFFFFFFFu, lGrabber.GetID());
  EXPECT_FALSE(lGrabber.ParametersAreGroupedInXML());
  const std::vector<Declared> lRows = Expected();
  // Stops here on a different count, because the loop indexes both lists by the rows. The expected
  // total is 25 common rows, 12 channel rows and 3 at the end, 40 in all.
  ASSERT_EQ(lRows.size(), lGrabber.GetParameterCount());
  for (uint32_t i = 0; i < lRows.size(); ++i) {
    const Declared& lRow = lRows[i];
    SCOPED_TRACE(lRow.mName);
    EXPECT_EQ(lRow.mID, lGrabber.GetIdentifier(i));
    EXPECT_EQ(lRow.mName, lGrabber.GetParameterNameByIndex(i).c_str());
    EXPECT_EQ(lRow.mType, lGrabber.GetParameterTypeByIndex(i));
    // No row contains -7, so an output that the call left unwritten fails the comparison.
    int64_t lMin = -7, lMax = -7, lDefault = -7;
    EXPECT_EQ(QV_RESULT_OK, lGrabber.GetParameterRangeByIndex(i, lMin, lMax));
    EXPECT_EQ(lRow.mMin, lMin);
    EXPECT_EQ(lRow.mMax, lMax);
    EXPECT_EQ(QV_RESULT_OK, lGrabber.GetDefaultByIndex(i, lDefault));
    EXPECT_EQ(lRow.mDefault, lDefault);
    EXPECT_EQ(lRow.mAttributes, lGrabber.GetAttributesByIndex(i));
  }
}

// The constructor's channel applies to single mode only: 2 is passed here but 0 is reported,
// whereas the test above passes false and keeps 2.
TEST(GrabberParameters, MultiChannelTakesChannelZero) {
  QvGrabber lGrabber(true, 2);
  EXPECT_TRUE(lGrabber.GetParameterBool(grabber_parameter::MULTI_CHANNEL));
  EXPECT_EQ(0u, lGrabber.GetParameterInt(grabber_parameter::SINGLE_MODE_CHANNEL_ID));
}

TEST(GrabberParameters, TheSetHookRefusesWhatTheDeviceCannotTake) {
  struct Case {
    uint32_t mID;
    int64_t mValue;
    QvResult mResult;
    const char* mMessage = "";
  };
  // The rows sit next to each limit: 642 leaves a remainder of 2 when divided by 4 while 644
  // divides evenly, and for the sensor sizes -1 is accepted as "not defined" although it lies
  // below the smallest real size.
  const Case kCases[] = {
      {.mID = 0,
       .mValue = 642,
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Value must be a multiple of 4!"},
      {.mID = 0, .mValue = 644, .mResult = QV_RESULT_OK},
      {.mID = 23,
       .mValue = 3,
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Pixel shifting must be a multiple of 2!"},
      {.mID = 23, .mValue = 4, .mResult = QV_RESULT_OK},
      {.mID = 41, .mValue = -1, .mResult = QV_RESULT_OK},
      {.mID = 41, .mValue = 4, .mResult = QV_RESULT_OK},
      {.mID = 41,
       .mValue = 3,
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Sensor width must be -1 (not defined) or at least 4"},
      {.mID = 42, .mValue = -1, .mResult = QV_RESULT_OK},
      {.mID = 42, .mValue = 1, .mResult = QV_RESULT_OK},
      {.mID = 42,
       .mValue = 0,
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Sensor height must be -1 (not defined) or higher than 0"},
  };
  // A grabber with the conditional parameters present, as on a device that has them.
  class Open : public QvGrabber {
   public:
    // The plain constructor does not declare ids 23, 41 and 42, so they are added here. Their
    // ranges include the refused values, such as 3 within 0 to 6 and 0 within -1 to 16383, so a
    // refusal must come from the set hook and not from the range.
    Open() : QvGrabber(false, 0) {
      AddParameter("Pixel Shifting", QV_PARAMETER_INTEGER, int64_t(0), int64_t(6), 23, int64_t(0));
      AddParameter("Tap Reconstruction Sensor Width", QV_PARAMETER_INTEGER, int64_t(-1), int64_t(16383), 41,
                   int64_t(-1));
      AddParameter("Tap Reconstruction Sensor Height", QV_PARAMETER_INTEGER, int64_t(-1), int64_t(16383), 42,
                   int64_t(-1));
    }
  } lGrabber;
  // One grabber runs through all rows, so the value that must survive a refusal depends on the
  // rows before it: id 41 is set to 4, then 3 is refused and 4 must remain. For id 0 the first row
  // is refused, and the default of 640 must remain.
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << lCase.mID << " = " << lCase.mValue);
    int64_t lBefore = 0;
    lGrabber.GetParameter(lCase.mID, lBefore);
    ASSERT_EQ(lCase.mResult, lGrabber.SetParameter(lCase.mID, lCase.mValue));
    int64_t lAfter = 0;
    lGrabber.GetParameter(lCase.mID, lAfter);
    if (lCase.mResult == QV_RESULT_OK) {
      EXPECT_EQ(lCase.mValue, lAfter);
    } else {
      EXPECT_EQ(lCase.mMessage, qvtest::LastError(lGrabber));
      EXPECT_EQ(lBefore, lAfter);
    }
  }
}

TEST(GrabberParameters, ChannelRecordsExistFromTheStartAndLookUpsFailWithoutInserting) {
  QvGrabber lGrabber(true, 0);
  QvGrabberInternal& lInternal = *lGrabber.GetInternal();
  // The records are made for all four possible channels, though Channel Count is 1 at this point.
  ASSERT_EQ(4u, lInternal.mChannels.size());
  // Records are found, never made: the map is the same object before and after.
  const ChannelInfo* lFirst = lInternal.mChannels.at(0).get();
  EXPECT_EQ(&lGrabber.GetPerformanceMonitor(QvChannel(0, "")), lFirst->mPerfMonitor.get());
  EXPECT_EQ(lFirst, lInternal.mChannels.at(0).get());
  // A channel at or above "Channel Count" gets the spare monitor and the failure.
  QvPerfMonitor& lSpare = lGrabber.GetPerformanceMonitor(QvChannel(1, ""));
  EXPECT_EQ("Invalid channel", qvtest::LastError(lGrabber));
  // Invalid channels share one spare monitor, so figures recorded through it belong to no
  // particular channel.
  EXPECT_EQ(&lSpare, &lGrabber.GetPerformanceMonitor(QvChannel(3, "")));
  EXPECT_EQ(4u, lInternal.mChannels.size());
  EXPECT_FALSE(lInternal.mChannels.at(2)->mContinuous.load());

  EXPECT_EQ(0u, lGrabber.GetExtensionCount());
  // Index 0 would be a valid answer, so "not found" is reported as all bits set.
  EXPECT_EQ(0xFFFFFFFFu, lGrabber.GetExtensionIndex(7));
  EXPECT_EQ(0u, lGrabber.GetExtensionCountByType(7));
  EXPECT_EQ(nullptr, lGrabber.GetExtension(uint32_t(7)));
  EXPECT_EQ("Extension with specified ID does not exits!", qvtest::LastError(lGrabber));
  EXPECT_EQ(nullptr, lGrabber.GetExtensionByIndex(0));
  EXPECT_EQ("Invalid extension index!", qvtest::LastError(lGrabber));
  // Without a connection these calls give up with NOT_CONNECTED; the message is checked once,
  // after LoadConfig.
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lGrabber.SaveConfig());
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lGrabber.LoadConfig());
  EXPECT_EQ("Grabber is not connected", qvtest::LastError(lGrabber));
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lGrabber.StartContinuous(QvChannel(0, ""), false, 0));
}

TEST(GrabberParameters, AMulticastSlaveSendsInMulticastModeWithoutBeingTheMaster) {
  struct Case {
    uint32_t mMode;
    bool mMaster;
    bool mSlave;
  };
  // Mode 1 without the master role is the one combination here that counts as a slave. The rows
  // for modes 0 and 2 lack the role too, so its absence alone must not be enough.
  const Case kCases[] = {{.mMode = 1, .mMaster = false, .mSlave = true},
                         {.mMode = 1, .mMaster = true, .mSlave = false},
                         {.mMode = 0, .mMaster = false, .mSlave = false},
                         {.mMode = 2, .mMaster = false, .mSlave = false}};
  QvGrabber lGrabber(false, 0);
  for (const Case& lCase : kCases) {
    // Both parameters are set for each row, so nothing carries over from the row before on the
    // shared grabber. No connection is needed, because the answer follows these two settings.
    ASSERT_EQ(QV_RESULT_OK,
              lGrabber.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE, lCase.mMode));
    ASSERT_EQ(QV_RESULT_OK,
              lGrabber.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, lCase.mMaster));
    EXPECT_EQ(lCase.mSlave, lGrabber.IsMulticastSlave()) << lCase.mMode << ", master " << lCase.mMaster;
  }
}

}  // namespace
