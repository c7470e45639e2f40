// The package's parameters by name on an instance connected to the simulated device: the refusals and
// their error numbers, the staged pulse and GPIO values, the trigger rules, the rows that reach the
// camera, the grabber and the device, and the camera-by-name path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "halcon_bench.h"

namespace {

using halcontest::HalconBench;

TEST(HfgParameters, TheTablesHoldTheirNamesTypesAndDefaults) {
  // The sizes are pinned, so adding or removing a parameter in either table means changing the
  // number here too. For each entry only the value member that fits its type is compared.
  EXPECT_EQ(15u, FGDefaultParameters().size());
  EXPECT_EQ(51u, FGGenericParameters().size());
  const FGParameterInfo& lName = FGDefaultParameters().at(QvString("color_space"));
  EXPECT_EQ(HCPAR_STRING, lName.mType);
  EXPECT_STREQ("gray", lName.mText.c_str());
  EXPECT_EQ(4, FGDefaultParameters().at(QvString("field")).mInteger);
  EXPECT_EQ(HCPAR_DOUBLE, FGGenericParameters().at(QvString("frame_rate")).mType);
  EXPECT_EQ(20000, FGGenericParameters().at(QvString("exposure_time")).mInteger);
  EXPECT_STREQ("programmable", FGGenericParameters().at(QvString("external_trigger_type")).mText.c_str());
}

TEST(HfgParameters, RefusedSetsGiveTheirErrorNumbersAndChangeNothing) {
  HalconBench lBench({.mAddress = 20});
  ASSERT_TRUE(lBench.Opened());
  // The defaults describe the usual refusal, an invalid argument with error 5321, so a row names
  // only what differs. Text for the colour space has its own number, 5315, and a size the camera
  // refuses gives 5308.
  struct Case {
    const char* mName;
    int mType = HCPAR_LONG;  // of the value given
    int32_t mInt = 0;
    const char* mText = "";
    QvResult mResult = QV_RESULT_INVALID_ARGUMENT;
    int32_t mError = 5321;
    bool mAnyRefusal = false;  // the camera's own refusal, whatever its code
  };
  // The rows sit just outside the accepted ranges. A delay of 65536 is one more than 16 bits hold,
  // and the granularity runs from 1 to 256, so 0 and 257 are both refused. Generators are numbered
  // from 0, so with four of them 3 is the last and 4 is refused.
  const Case kCases[] = {
      {.mName = "pulse_gen_delay", .mType = HCPAR_DOUBLE},
      {.mName = "pulse_gen_delay", .mInt = 65536},
      {.mName = "pulse_gen_granularity", .mInt = 0},
      {.mName = "pulse_gen_granularity", .mInt = 257},
      {.mName = "gpio_config_i7", .mInt = 1},
      {.mName = "gpio_config_i5", .mInt = 2},
      {.mName = "gpio_function_select3", .mInt = 2},
      {.mName = "pulse_gen_get", .mInt = 4},  // the device has four generators
      {.mName = "color_space", .mType = HCPAR_STRING, .mText = "Gray", .mError = 5315},
      {.mName = "image_width", .mInt = 5000, .mError = 5308, .mAnyRefusal = true},
      {.mName = "external_trigger_type", .mType = HCPAR_STRING, .mText = "rising"},
      {.mName = "no_such_parameter"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mName) + " " + std::to_string(c.mInt) + " " + c.mText);
    // The staged delay, camera parameter 13 and the record's colour space are compared around each
    // row. They are the places a refused delay, trigger type or colour space would have changed.
    // Parameter 13 is the one the trigger rows write.
    const int32_t lDelay = lBench.GetInt("pulse_gen_delay");
    const int64_t lMode = lBench.CameraInt(13);
    int32_t lError = 0;
    QvResult lResult = QV_RESULT_OK;
    // Exactly one of the three calls runs, chosen by the type of the value given. The double
    // stands for a value of the wrong type, refused for a parameter that takes an integer.
    if (c.mType == HCPAR_DOUBLE) lResult = lBench.SetFloat(c.mName, 1.5, &lError);
    if (c.mType == HCPAR_LONG) lResult = lBench.SetInt(c.mName, c.mInt, &lError);
    if (c.mType == HCPAR_STRING) lResult = lBench.SetText(c.mName, c.mText, &lError);
    // Here the camera decides, so the result code is left open. The error number is still compared
    // exactly, because the instance supplies it whichever code the camera returns.
    if (c.mAnyRefusal) {
      EXPECT_NE(QV_RESULT_OK, lResult);
    } else {
      EXPECT_EQ(c.mResult, lResult);
    }
    EXPECT_EQ(c.mError, lError);
    EXPECT_EQ(lDelay, lBench.GetInt("pulse_gen_delay"));
    EXPECT_EQ(lMode, lBench.CameraInt(13));
    EXPECT_STREQ("gray", lBench.Record()->color_space);
  }
  // The accepted neighbours.
  EXPECT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_config_i7", 0));
  // The limit depends on the input: i7 takes 0 but not 1, while i5 takes 1 but not 2. The accepted
  // values show that the rows above were refused for their value and not for their name.
  EXPECT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_config_i5", 1));
  EXPECT_EQ(1, lBench.GetInt("gpio_config_i5"));
}

TEST(HfgParameters, TheStagedPulseGeneratorRoundTripsThroughTheDevice) {
  HalconBench lBench({.mAddress = 21});
  ASSERT_TRUE(lBench.Opened());
  // These are the staged values of a fresh instance; nothing has been read from a generator yet.
  // The count is the exception, since it comes from the device.
  EXPECT_EQ(1, lBench.GetInt("pulse_gen_granularity"));
  EXPECT_EQ(4096, lBench.GetInt("pulse_gen_delay"));
  EXPECT_EQ(4, lBench.GetInt("pulse_gen_count"));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("pulse_gen_granularity", 256));
  EXPECT_EQ(256, lBench.GetInt("pulse_gen_granularity"));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("pulse_gen_delay", 300));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("pulse_gen_width", 40));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("pulse_gen_periodic", 1));
  // The sets so far only staged values. This one writes them together to generator 1, the number
  // being the generator and not a flag, so whatever belongs to a generator has to be staged before
  // it.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("pulse_gen_set", 1));
  // Other values staged, then generator 1 read back over them.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("pulse_gen_delay", 7));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("pulse_gen_granularity", 1));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("pulse_gen_periodic", 0));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("pulse_gen_get", 1));
  // The delay was staged as 7 in the meantime, so 300 can only have come back from the device. The
  // same holds for the granularity of 256 and the periodic 1, staged as 1 and 0 before the read.
  EXPECT_EQ(300, lBench.GetInt("pulse_gen_delay"));
  EXPECT_EQ(40, lBench.GetInt("pulse_gen_width"));
  EXPECT_EQ(256, lBench.GetInt("pulse_gen_granularity"));
  EXPECT_EQ(1, lBench.GetInt("pulse_gen_periodic"));
  // Pulse generator values go to the device directly and need no new buffers, so they leave the
  // mark clear. It is clear after opening as well, or this would fail.
  EXPECT_FALSE(lBench.Instance().SettingsChanged());
}

TEST(HfgParameters, TheGPIORowsReachTheDevice) {
  HalconBench lBench({.mAddress = 22});
  ASSERT_TRUE(lBench.Opened());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_config_i2", 1));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_configuration_set", 0));
  // The staged value is put back to 0 between the write and the read. A 1 afterwards therefore
  // comes from the device. The function selection below is tested in the same way.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_config_i2", 0));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_configuration_get", 0));
  EXPECT_EQ(1, lBench.GetInt("gpio_config_i2"));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_function_select1", 1));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_function_select_set", 0));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_function_select1", 0));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("gpio_function_select_get", 0));
  EXPECT_EQ(1, lBench.GetInt("gpio_function_select1"));
}

TEST(HfgParameters, ADeviceWithoutExtensionsRefusesTheDeviceRows) {
  HalconBench lBench({.mExtensions = false, .mAddress = 23});
  ASSERT_TRUE(lBench.Opened());
  EXPECT_EQ(0, lBench.GetInt("pulse_gen_count"));
  // The two kinds of row fail differently. With a count of 0 even generator 0 is out of range,
  // which makes it an invalid argument, while the GPIO rows report that what they need was not
  // found.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lBench.SetInt("pulse_gen_set", 0));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lBench.SetInt("gpio_configuration_set", 0));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lBench.SetInt("gpio_function_select_get", 0));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lBench.SetText("gpio_look_up_table", "O0 = I0"));
}

TEST(HfgParameters, TheTriggerRulesWalkTheSynchronizationModes) {
  HalconBench lBench({.mAddress = 24});
  ASSERT_TRUE(lBench.Opened());
  Hcpar lValue;
  // Each step starts from the mode the step before left, so the order cannot be changed. Switching
  // the trigger moves within a pair: 0 and 3, or 1 and 4. The type moves between modes only while
  // the trigger is on.
  ASSERT_EQ(0, lBench.CameraInt(13));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("external_trigger", 1));
  EXPECT_EQ(3, lBench.CameraInt(13));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("external_trigger", 0));
  EXPECT_EQ(0, lBench.CameraInt(13));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("external_trigger", 1));
  // From mode 3 the edge type leads to 4. Switching the trigger off then gives 1 and not the 0 the
  // walk began with, so the way back depends on the mode in force.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetText("external_trigger_type", "edge_controlled"));
  EXPECT_EQ(4, lBench.CameraInt(13));
  ASSERT_EQ(QV_RESULT_OK, lBench.Get("external_trigger_type", &lValue));
  EXPECT_STREQ("edge_controlled", lValue.par.s);
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("external_trigger", 0));
  EXPECT_EQ(1, lBench.CameraInt(13));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetText("external_trigger_type", "level_controlled"));
  // With the trigger off the type is accepted but the mode stays 1. It is not remembered either:
  // switching on again gives 4, the edge mode, and only a second set of the level type reaches 2.
  EXPECT_EQ(1, lBench.CameraInt(13));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("external_trigger", 1));
  EXPECT_EQ(4, lBench.CameraInt(13));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetText("external_trigger_type", "level_controlled"));
  EXPECT_EQ(2, lBench.CameraInt(13));
  ASSERT_EQ(QV_RESULT_OK, lBench.Get("external_trigger_type", &lValue));
  EXPECT_STREQ("level_controlled", lValue.par.s);
}

TEST(HfgParameters, EachCameraAndGrabberRowReadsBack) {
  HalconBench lBench({.mAddress = 25});
  ASSERT_TRUE(lBench.Opened());
  struct Case {
    const char* mName;
    int32_t mValue;
    // 0xFFFF marks a row with no camera parameter to compare; such a row is checked only through
    // its own get.
    uint32_t mCamera = 0xFFFF;  // the camera parameter it writes, or none
  };
  // The rows run on one instance, and camera_gain_index has to stay behind the gain and offset
  // rows. At the first index these write parameters 65 and 97; with the index already at 3 the
  // gain would go elsewhere and the comparison would fail.
  const Case kCases[] = {
      {.mName = "horizontal_binning", .mValue = 2, .mCamera = 8},
      {.mName = "vertical_binning", .mValue = 3, .mCamera = 9},
      {.mName = "tap_quantity", .mValue = 2, .mCamera = 11},
      {.mName = "black_level", .mValue = 17, .mCamera = 19},
      {.mName = "exposure_time", .mValue = 1234, .mCamera = 14},
      {.mName = "digital_shift", .mValue = 3, .mCamera = 16},
      {.mName = "camera_pattern", .mValue = 2, .mCamera = 17},
      {.mName = "image_flip", .mValue = 1, .mCamera = 18},
      {.mName = "camera_gain", .mValue = -5, .mCamera = 65},
      {.mName = "camera_offset", .mValue = 9, .mCamera = 97},
      {.mName = "line_scan", .mValue = 1},
      {.mName = "normalized", .mValue = 1},
      {.mName = "interlaced", .mValue = 1},
      {.mName = "force_single_shot", .mValue = 1},
      {.mName = "frame_skip", .mValue = 4},
      {.mName = "grabber_test_pattern", .mValue = 1},
      {.mName = "continuous", .mValue = 1},
      {.mName = "camera_gain_index", .mValue = 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    int32_t lError = 0;
    ASSERT_EQ(QV_RESULT_OK, lBench.SetInt(c.mName, c.mValue, &lError));
    EXPECT_EQ(c.mValue, lBench.GetInt(c.mName));
    if (c.mCamera != 0xFFFF) {
      EXPECT_EQ(c.mValue, lBench.CameraInt(c.mCamera));
    }
  }
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("continuous", 0));
  // 12.5 has an exact binary form, so it survives a pass through single precision and can be
  // compared without a tolerance.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetFloat("frame_rate", 12.5));
  Hcpar lValue;
  ASSERT_EQ(QV_RESULT_OK, lBench.Get("frame_rate", &lValue));
  EXPECT_EQ(HCPAR_DOUBLE, lValue.type);
  EXPECT_DOUBLE_EQ(12.5, lValue.par.f);
  // Sizes and resolutions have no get row of their own: the camera answers by name or not at all.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_height", 6));
  EXPECT_EQ(6, lBench.CameraInt(1));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("horizontal_resolution", 2));
  EXPECT_EQ(2, lBench.CameraInt(4));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("bits_per_channel", 12));
  // The depth is asked of the grabber and not of the camera, since that is where bits_per_channel
  // is written.
  uint16_t lDepth = 0;
  ASSERT_EQ(QV_RESULT_OK,
            lBench.Instance().GetGrabber().GetParameter(grabber_parameter::PIXEL_DEPTH, lDepth));
  EXPECT_EQ(12, lDepth);
  for (const char* lName : {"name", "image_width", "color_space"})
    EXPECT_EQ(QV_RESULT_NOT_FOUND, lBench.Get(lName, &lValue)) << lName;
}

TEST(HfgParameters, GainAndOffsetFollowTheirTapIndex) {
  HalconBench lBench({.mAddress = 26});
  ASSERT_TRUE(lBench.Opened());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("camera_gain", 7));
  EXPECT_EQ(7, lBench.CameraInt(65));
  // The index picks the parameter that later gain calls use: 64 plus the index, so 1 gives 65 and
  // 2 gives 66. Changing it moves no value, and the get follows it too: it returns the -8 of the
  // second tap while the first keeps its 7.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("camera_gain_index", 2));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("camera_gain", -8));
  EXPECT_EQ(-8, lBench.CameraInt(66));
  EXPECT_EQ(7, lBench.CameraInt(65));
  EXPECT_EQ(-8, lBench.GetInt("camera_gain"));
}

TEST(HfgParameters, StartRowMovesAlongYAndStartColumnAlongX) {
  HalconBench lBench({.mAddress = 27});
  ASSERT_TRUE(lBench.Opened());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("start_row", 7));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("start_column", 5));
  // Parameter 3 is the offset along y and parameter 2 the one along x, the reverse of the order in
  // which they are set here. The two values differ so that a swap is noticed.
  EXPECT_EQ(7, lBench.CameraInt(3));
  EXPECT_EQ(5, lBench.CameraInt(2));
}

TEST(HfgParameters, ARefusedWriteKeepsTheMarkOfAnAcceptedOne) {
  HalconBench lBench({.mAddress = 28});
  ASSERT_TRUE(lBench.Opened());
  // Applying first clears the mark, so the one seen later belongs to the accepted height. If the
  // refused width cleared it, the next grab would go on with buffers of the old height.
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().ApplySettings(lBench.Record()));
  ASSERT_FALSE(lBench.Instance().SettingsChanged());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_height", 6));
  int32_t lError = 0;
  EXPECT_NE(QV_RESULT_OK, lBench.SetInt("image_width", 5000, &lError));
  EXPECT_EQ(5308, lError);
  EXPECT_TRUE(lBench.Instance().SettingsChanged());
  // A trigger type none of the three writes nothing and leaves the mark as it was.
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().ApplySettings(lBench.Record()));
  // The height of 6 reaches the buffer even though a refused width came after it, and applying
  // clears the mark again for the last check.
  EXPECT_EQ(6u, lBench.Instance().GetBuffer(0).GetSizeY());
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lBench.SetText("external_trigger_type", "rising", &lError));
  EXPECT_EQ(5321, lError);
  EXPECT_FALSE(lBench.Instance().SettingsChanged());
}

TEST(HfgParameters, TheCameraByNamePathTakesTypedValuesAndEnumerationNumbers) {
  HalconBench lBench({.mAddress = 29});
  ASSERT_TRUE(lBench.Opened());
  Hcpar lValue;
  // An enumeration: its number, both ways.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("Synchronization Mode", 2));
  EXPECT_EQ(2, lBench.CameraInt(13));
  EXPECT_EQ(2, lBench.GetInt("Synchronization Mode"));
  // The camera has no entry numbered 9 in this enumeration, so the write is refused. A number is
  // checked against the entries and not simply stored.
  EXPECT_NE(QV_RESULT_OK, lBench.SetInt("Synchronization Mode", 9));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("Exposure Time", 4321));
  EXPECT_EQ(4321, lBench.GetInt("Exposure Time"));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetFloat("RGB Filter Red Gain", 2.5));
  ASSERT_EQ(QV_RESULT_OK, lBench.Get("RGB Filter Red Gain", &lValue));
  EXPECT_EQ(HCPAR_DOUBLE, lValue.type);
  EXPECT_DOUBLE_EQ(2.5, lValue.par.f);
  // A pairing with no write: a text for an integer.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lBench.SetText("Exposure Time", "fast"));
  EXPECT_EQ(4321, lBench.GetInt("Exposure Time"));
  // Texts stay valid until the next read of the same name.
  ASSERT_EQ(QV_RESULT_OK, lBench.Get("Vendor Name", &lValue));
  ASSERT_EQ(HCPAR_STRING, lValue.type);
  const char* lByName = lValue.par.s;
  ASSERT_EQ(QV_RESULT_OK, lBench.Get("camera_vendor", &lValue));
  const char* lVendor = lValue.par.s;
  ASSERT_EQ(QV_RESULT_OK, lBench.Get("Camera Model", &lValue));
  ASSERT_EQ(QV_RESULT_OK, lBench.Get("camera_model", &lValue));
  // This compares addresses, not texts: each name has storage of its own, so reading the model
  // does not overwrite the vendor. The earlier pointers are then read once more, after the later
  // gets, which one shared buffer would not allow.
  EXPECT_NE(lVendor, lValue.par.s);
  EXPECT_STREQ("", lByName);
  EXPECT_STREQ("", lVendor);
}

}  // namespace
