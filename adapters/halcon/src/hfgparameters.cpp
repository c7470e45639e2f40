// The package's parameters by name: the two tables, and the set and get dispatch onto the camera, the
// grabber, the device and the staged values.
#include <cstring>
#include <string>

#include "QvChannel.h"
#include "QvDeviceBackwardCompatibility.h"
#include "QvParameterRepository.h"
#include "QvPerfMonitor.h"
#include "hfginstance.h"

namespace {

// Sets one value field and the matching mType. SetParam compares that type with the caller's Hcpar
// type, so the choice among these three helpers decides what a set accepts.
FGParameterInfo Int(int32_t aValue) {
  FGParameterInfo lInfo;
  lInfo.mInteger = aValue;
  lInfo.mType = HCPAR_LONG;
  return lInfo;
}
FGParameterInfo Text(const char* aValue) {
  FGParameterInfo lInfo;
  lInfo.mText = QvString(aValue);
  lInfo.mType = HCPAR_STRING;
  return lInfo;
}
// A parameter built here accepts HCPAR_DOUBLE only; an integer sent to it is refused, not
// converted.
FGParameterInfo Float(float aValue) {
  FGParameterInfo lInfo;
  lInfo.mFloat = aValue;
  lInfo.mType = HCPAR_DOUBLE;
  return lInfo;
}

// Error numbers the package shows for a refused setting.
constexpr int32_t kErrorDepth = 5301;
// Shown for a refused decimation or binning write, that is, for the two resolution and the two
// binning parameters.
constexpr int32_t kErrorResolution = 5307;
// Covers the image width and height and also the two start offsets, so the number alone does not
// tell which of the four was refused.
constexpr int32_t kErrorSize = 5308;
constexpr int32_t kErrorColorSpace = 5315;
// The number SetParam starts from. It stays in place for a refusal that has no more specific
// number, such as an unknown name or a wrong value type.
constexpr int32_t kHfgparametersErrorParameter = 5321;

// Synchronization modes of the camera.
enum : uint32_t {
  // SetTrigger treats modes 0 and 1 as trigger off and modes 2 to 4 as trigger on. The
  // programmable and edge modes exist on both sides, while the level mode exists only on the on
  // side.
  kFreeRunProgrammable = 0,
  kFreeRunEdge = 1,
  kExSyncLevel = 2,
  kExSyncProgrammable = 3,
  kExSyncEdge = 4,
};

// The trigger names are also handed out by GetTableParam as plain pointers, so they need to live
// as long as the program does.
const QvString sGray("gray"), sYUV("yuv"), sRGB("rgb"), sLevelControlled("level_controlled"),
    sProgrammable("programmable"), sEdgeControlled("edge_controlled");

// Continuous grabbing and the frame rate reading share this one channel object, number 0, which is
// built on the first call.
const QvChannel& FirstChannel() {
  static const QvChannel sChannel(0, QvString(""));
  return sChannel;
}

void PutInt(Hcpar* aValue, int32_t aInteger) {
  aValue->type = HCPAR_LONG;
  aValue->par.l = aInteger;
}
void PutFloat(Hcpar* aValue, double aFloat) {
  aValue->type = HCPAR_DOUBLE;
  aValue->par.f = aFloat;
}
// Stores only the pointer, so the text must outlive the use of aValue. Getters therefore pass
// members or constants, never a local string.
void PutText(Hcpar* aValue, const QvString& aText) {
  aValue->type = HCPAR_STRING;
  aValue->par.s = const_cast<char*>(aText.c_str());
}

}  // namespace

// Set and get use the tables to learn whether a name exists, and set also to check its type. The
// numbers and texts stored here are not what a get returns; those come from the staged values, the
// grabber, the device or the camera.
const FGParameterTable& FGDefaultParameters() {
  static const FGParameterTable sTable = {
      {QvString("name"), Text("Halvik Technologies Inc. RW2200-CL(tm) Grabber")},
      {QvString("camera_type"), Text("Standard CameraLink Camera")},
      {QvString("device"), Text("Default")},
      {QvString("port"), Int(0)},
      {QvString("line_in"), Int(0)},
      {QvString("field"), Int(4)},
      {QvString("image_width"), Int(640)},
      {QvString("image_height"), Int(480)},
      {QvString("start_row"), Int(1)},
      {QvString("start_column"), Int(1)},
      {QvString("horizontal_resolution"), Int(1)},
      {QvString("vertical_resolution"), Int(1)},
      {QvString("bits_per_channel"), Int(8)},
      {QvString("color_space"), Text("gray")},
      {QvString("external_trigger"), Int(0)},
  };
  return sTable;
}

const FGParameterTable& FGGenericParameters() {
  // The lambda runs once, on the first call, because part of the names is generated in loops and
  // cannot be written as a plain initializer list.
  static const FGParameterTable sTable = [] {
    FGParameterTable lTable;
    // Several of these names act as commands: setting pulse_gen_get or gpio_configuration_get
    // triggers a read from the device. They are listed as integers so that the type check in
    // SetParam lets them through.
    for (const char* lName : {"pulse_gen_get",
                              "pulse_gen_set",
                              "pulse_gen_periodic",
                              "pulse_gen_level_triggered",
                              "gpio_configuration_get",
                              "gpio_configuration_set",
                              "gpio_function_select_get",
                              "gpio_function_select_set",
                              "line_scan",
                              "black_level",
                              "camera_gain_index",
                              "camera_offset_index",
                              "camera_offset",
                              "digital_shift",
                              "camera_pattern",
                              "image_flip",
                              "normalized",
                              "interlaced",
                              "force_single_shot",
                              "grabber_test_pattern",
                              "frame_skip",
                              "continuous"})
      lTable[QvString(lName)] = Int(0);
    // Makes gpio_config_i0 to gpio_config_i7. The count of 8 must agree with the Indexed call in
    // SetTableParam, the digit range in GetTableParam and the use of mGPIOInputs.
    for (int i = 0; i < 8; ++i) lTable[QvString(("gpio_config_i" + std::to_string(i)).c_str())] = Int(0);
    // Makes gpio_function_select0 to gpio_function_select3; the same 4 appears in SetTableParam
    // and GetTableParam.
    for (int i = 0; i < 4; ++i)
      lTable[QvString(("gpio_function_select" + std::to_string(i)).c_str())] = Int(0);
    lTable[QvString("pulse_gen_count")] = Int(2);
    lTable[QvString("pulse_gen_delay")] = Int(4096);
    lTable[QvString("pulse_gen_width")] = Int(1024);
    lTable[QvString("pulse_gen_granularity")] = Int(1);
    lTable[QvString("horizontal_binning")] = Int(1);
    lTable[QvString("vertical_binning")] = Int(1);
    lTable[QvString("tap_quantity")] = Int(1);
    lTable[QvString("exposure_time")] = Int(20000);
    lTable[QvString("camera_gain")] = Int(1);
    lTable[QvString("gpio_look_up_table")] = Text("");
    lTable[QvString("external_trigger_type")] = Text("programmable");
    for (const char* lName : {"camera_vendor", "camera_model", "camera_product_id", "camera_serial_number"})
      lTable[QvString(lName)] = Text("");
    // Being a float entry, frame_rate is set through SetParamFloat; SetParamInt would fail the
    // type check.
    lTable[QvString("frame_rate")] = Float(1.0f);
    lTable[QvString("grab_frame_rate")] = Float(0.0f);
    return lTable;
  }();
  return sTable;
}

QvResult FGInstance::SetParamText(FGInstanceRecord* aFGInstance, const char* aParamName, const char* aValue,
                                  int32_t* aErrorNumber) {
  Hcpar lValue{};
  PutText(&lValue, QvString(""));
  // The caller's text is passed on without a copy. The const_cast only satisfies the field type,
  // since the set path reads the text and does not write to it.
  lValue.par.s = const_cast<char*>(aValue);
  return SetParam(aFGInstance, aParamName, &lValue, 1, aErrorNumber);
}

// Wraps the number as HCPAR_LONG. Flags are set this way too, because the tables list them as
// integers.
QvResult FGInstance::SetParamInt(FGInstanceRecord* aFGInstance, const char* aParamName, int32_t aValue,
                                 int32_t* aErrorNumber) {
  Hcpar lValue{};
  PutInt(&lValue, aValue);
  return SetParam(aFGInstance, aParamName, &lValue, 1, aErrorNumber);
}

QvResult FGInstance::SetParamFloat(FGInstanceRecord* aFGInstance, const char* aParamName, double aValue,
                                   int32_t* aErrorNumber) {
  Hcpar lValue{};
  PutFloat(&lValue, aValue);
  return SetParam(aFGInstance, aParamName, &lValue, 1, aErrorNumber);
}

// A refused camera or grabber write keeps the mark of an earlier accepted one, so that setting is
// still applied at the next grab.
QvResult FGInstance::Mark(QvResult aResult) {
  if (aResult == QV_RESULT_OK) mSettingsChanged = true;
  return aResult;
}

// Looks the name up, checks the value type, then tries SetTableParam and, if that has no write for
// the name, SetCameraByName. Only the first value is used, whatever aNum says.
QvResult FGInstance::SetParam(FGInstanceRecord* aFGInstance, const char* aParamName, const Hcpar* aValue,
                              int32_t aNum, int32_t* aErrorNumber) {
  QV_ASSERT(aFGInstance != 0);
  QV_ASSERT(aParamName != 0);
  QV_ASSERT(aValue != 0);
  QV_ASSERT(aNum != 0);
  (void)aNum;
  // Lets the code below write the error number without testing the pointer each time. The number
  // is filled in before any check and is not cleared on success, so callers must judge by the
  // result and read the number only after a refusal.
  int32_t lIgnored = 0;
  if (aErrorNumber == nullptr) aErrorNumber = &lIgnored;
  *aErrorNumber = kHfgparametersErrorParameter;
  const QvString lName(aParamName);
  const FGParameterInfo* lInfo = nullptr;
  auto lDefault = FGDefaultParameters().find(lName);
  if (lDefault != FGDefaultParameters().end()) {
    lInfo = &lDefault->second;
  } else {
    // The generic table is searched only when the default table lacks the name, so a name present
    // in both would take its type from the default table.
    auto lGeneric = FGGenericParameters().find(lName);
    if (lGeneric != FGGenericParameters().end()) lInfo = &lGeneric->second;
  }
  if (lInfo == nullptr) {
    // A name outside both tables is still accepted if the camera knows it, which lets
    // camera-specific parameters through without a table entry. Its value type is checked later,
    // in SetCameraByName.
    if (mCamera == nullptr || mCamera->GetParameterType(lName) == QV_PARAMETER_INVALID)
      return QV_RESULT_INVALID_ARGUMENT;
  } else if (aValue->type != lInfo->mType) {
    return QV_RESULT_INVALID_ARGUMENT;
  }
  if (lInfo != nullptr) {
    // Separates a refused write from a name that has no write in SetTableParam. Without the flag,
    // a refused value would be tried a second time by name on the camera.
    bool lHandled = false;
    const QvResult lResult = SetTableParam(aFGInstance, lName, *aValue, aErrorNumber, &lHandled);
    if (lHandled) return lResult;
  }
  return SetCameraByName(lName, *aValue);
}

// Finds the branch for the name and returns from it. Some branches write to the hardware at once,
// others only change staged members that a later command parameter sends, and aHandled is false
// only when no branch took the name.
QvResult FGInstance::SetTableParam(FGInstanceRecord* aFGInstance, const QvString& aName, const Hcpar& aValue,
                                   int32_t* aErrorNumber, bool* aHandled) {
  *aHandled = true;
  // Text and float values give 0 here, so branches for those types must read aValue.par.s or
  // aValue.par.f instead of v.
  const int32_t v = aValue.type == HCPAR_LONG ? aValue.par.l : 0;
  QvDevice& lDevice = mGrabber.GetDevice();
  const std::string lName = aName.c_str();
  auto Is = [&](const char* aText) { return lName == aText; };
  // Gives the index from a name made of the prefix and exactly one digit below aCount, or -1. With
  // gpio_config_i and 8, gpio_config_i5 gives 5; gpio_function_select_get gives -1 because it is
  // longer than the prefix plus one character.
  auto Indexed = [&](const char* aPrefix, int aCount) {
    const size_t lLength = strlen(aPrefix);
    if (lName.size() != lLength + 1 || lName.compare(0, lLength, aPrefix) != 0) return -1;
    const int lIndex = lName[lLength] - '0';
    return lIndex >= 0 && lIndex < aCount ? lIndex : -1;
  };
  // The value is the generator's index. A get fills the staged delay, width, granularity and flags
  // from the device, and a set sends all of them. To change only the width of generator 1, set
  // pulse_gen_get to 1, then pulse_gen_width, then pulse_gen_set to 1; skipping the first step
  // would send whatever was staged before.
  if (Is("pulse_gen_get") || Is("pulse_gen_set")) {
    if (v < 0 || uint32_t(v) >= lDevice.GetPulseGeneratorCount()) return QV_RESULT_INVALID_ARGUMENT;
    mPulseIndex = uint16_t(v);
    if (Is("pulse_gen_get"))
      return lDevice.GetPulseGenerator(mPulseIndex, &mPulseDelay, &mPulseWidth, &mPulseGranularity,
                                       &mPulsePeriodic, &mPulseLevelTriggered);
    return lDevice.SetPulseGenerator(mPulseIndex, mPulseDelay, mPulseWidth, mPulseGranularity, mPulsePeriodic,
                                     mPulseLevelTriggered);
  }
  if (Is("pulse_gen_delay") || Is("pulse_gen_width")) {
    // Both members are staged as 16-bit values, so the range is checked before the cast. Nothing
    // reaches the device until pulse_gen_set.
    if (v < 0 || v > 65535) return QV_RESULT_INVALID_ARGUMENT;
    (Is("pulse_gen_delay") ? mPulseDelay : mPulseWidth) = uint16_t(v);
    return QV_RESULT_OK;
  }
  if (Is("pulse_gen_granularity")) {
    // The user's range 1 to 256 is stored as 0 to 255 so that it fits a byte: 1 becomes 0 and 256
    // becomes 255. GetTableParam adds the 1 back.
    if (v < 1 || v > 256) return QV_RESULT_INVALID_ARGUMENT;
    mPulseGranularity = uint8_t(v - 1);
    return QV_RESULT_OK;
  }
  if (Is("pulse_gen_periodic") || Is("pulse_gen_level_triggered")) {
    if (v != 0 && v != 1) return QV_RESULT_INVALID_ARGUMENT;
    (Is("pulse_gen_periodic") ? mPulsePeriodic : mPulseLevelTriggered) = v != 0;
    return QV_RESULT_OK;
  }
  // Overwrites all eight staged inputs with the device's state, so edits made through
  // gpio_config_i0 to i7 and not yet sent are replaced.
  if (Is("gpio_configuration_get")) {
    uint8_t* i = mGPIOInputs;
    return lDevice.GetGPIOConfiguration(&i[0], &i[1], &i[2], &i[3], &i[4], &i[5], &i[6], &i[7]);
  }
  // Sends all eight staged inputs together; setting a single gpio_config_i value has no effect on
  // the device before this.
  if (Is("gpio_configuration_set")) {
    const uint8_t* i = mGPIOInputs;
    return lDevice.SetGPIOConfiguration(i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7]);
  }
  if (const int lInput = Indexed("gpio_config_i", 8); lInput >= 0) {
    // The last two inputs take only 0.
    if (v != 0 && (v != 1 || lInput >= 6)) return QV_RESULT_INVALID_ARGUMENT;
    mGPIOInputs[lInput] = uint8_t(v);
    return QV_RESULT_OK;
  }
  if (Is("gpio_function_select_get")) {
    uint8_t* f = mGPIOFunctions;
    return lDevice.GetGPIOFunction(&f[0], &f[1], &f[2], &f[3]);
  }
  if (Is("gpio_function_select_set")) {
    // The device call takes sixteen functions, but only the first four can be staged; the other
    // twelve are passed as 0.
    const uint8_t* f = mGPIOFunctions;
    return lDevice.SetGPIOFunction(f[0], f[1], f[2], f[3], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  if (const int lOutput = Indexed("gpio_function_select", 4); lOutput >= 0) {
    if (v != 0 && v != 1) return QV_RESULT_INVALID_ARGUMENT;
    mGPIOFunctions[lOutput] = uint8_t(v);
    return QV_RESULT_OK;
  }
  // Not staged: the text goes straight to the device.
  if (Is("gpio_look_up_table")) return lDevice.SetGPIOLookUpTable(QvString(aValue.par.s));
  if (Is("color_space")) {
    const QvString lSpace(aValue.par.s);
    if (!(lSpace == sGray || lSpace == sYUV || lSpace == sRGB)) {
      *aErrorNumber = kErrorColorSpace;
      return QV_RESULT_INVALID_ARGUMENT;
    }
    // strncpy adds no terminator when the source fills the given length, hence the explicit zero
    // in the last place. The colour space is kept in the instance record and nothing is written to
    // the camera here.
    strncpy(aFGInstance->color_space, aValue.par.s, FG_TEXT_SIZE - 1);
    aFGInstance->color_space[FG_TEXT_SIZE - 1] = 0;
    // Set by hand because there is no camera or grabber write whose result could go through Mark.
    mSettingsChanged = true;
    return QV_RESULT_OK;
  }
  // Selects which gain or offset the next camera_gain or camera_offset set or get refers to;
  // nothing is written to the camera yet.
  if (Is("camera_gain_index") || Is("camera_offset_index")) {
    (Is("camera_gain_index") ? mGainIndex : mOffsetIndex) = uint16_t(v);
    return QV_RESULT_OK;
  }
  if (Is("continuous")) {
    if (v != 0)
      mGrabber.StartContinuous(FirstChannel(), false, 0);
    else
      mGrabber.StopContinuous(FirstChannel());
    // Remembers the last request; a get of continuous returns this flag and does not ask the
    // grabber.
    mContinuous = v != 0;
    return QV_RESULT_OK;
  }
  // Both names change the same camera mode, so they share one method; the flag tells whether the
  // value is the on/off switch or the type name.
  if (Is("external_trigger") || Is("external_trigger_type"))
    return SetTrigger(aValue, Is("external_trigger_type"));
  if (Is("line_scan")) return Mark(mGrabber.SetParameter(grabber_parameter::LINE_SCAN, v != 0, false));
  if (Is("bits_per_channel")) {
    const QvResult lResult = Mark(mGrabber.SetParameter(grabber_parameter::PIXEL_DEPTH, uint16_t(v), false));
    if (lResult != QV_RESULT_OK) *aErrorNumber = kErrorDepth;
    return lResult;
  }
  if (Is("normalized")) return Mark(mGrabber.SetParameter(grabber_parameter::NORMALIZED, v != 0, false));
  if (Is("interlaced")) return Mark(mGrabber.SetParameter(grabber_parameter::INTERLACED, v != 0, false));
  if (Is("force_single_shot"))
    return Mark(mGrabber.SetParameter(grabber_parameter::FORCE_SINGLE_SHOT, v != 0, false));
  if (Is("frame_skip")) return Mark(mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint16_t(v), false));
  if (Is("grabber_test_pattern"))
    return Mark(lDevice.SetParameter(device_parameter::DATA_GENERATOR, v != 0, false));
  // The branches below write to the camera. Without one the name is left unhandled, and
  // SetCameraByName then answers QV_RESULT_NOT_FOUND.
  if (mCamera == nullptr) {
    *aHandled = false;
    return QV_RESULT_INVALID_ARGUMENT;
  }
  QvCameraInterface& c = *mCamera;
  // Passes the result through Mark and, on a refusal, replaces the general error number with one
  // that fits the setting.
  auto Refused = [&](QvResult aResult, int32_t aNumber) {
    if (aResult != QV_RESULT_OK) *aErrorNumber = aNumber;
    return Mark(aResult);
  };
  // Rows are vertical: start_row moves the image along Y, start_column along X.
  if (Is("image_width"))
    return Refused(c.SetParameter(camera_parameter::SIZE_X, uint32_t(v), false), kErrorSize);
  if (Is("image_height"))
    return Refused(c.SetParameter(camera_parameter::SIZE_Y, uint16_t(v), false), kErrorSize);
  if (Is("start_row"))
    return Refused(c.SetParameter(camera_parameter::OFFSET_Y, uint32_t(v), false), kErrorSize);
  if (Is("start_column"))
    return Refused(c.SetParameter(camera_parameter::OFFSET_X, uint32_t(v), false), kErrorSize);
  if (Is("horizontal_resolution"))
    return Refused(c.SetParameter(camera_parameter::DECIMATION_X, uint16_t(v), false), kErrorResolution);
  if (Is("vertical_resolution"))
    return Refused(c.SetParameter(camera_parameter::DECIMATION_Y, uint16_t(v), false), kErrorResolution);
  if (Is("horizontal_binning"))
    return Refused(c.SetParameter(camera_parameter::BINNING_X, uint16_t(v), false), kErrorResolution);
  if (Is("vertical_binning"))
    return Refused(c.SetParameter(camera_parameter::BINNING_Y, uint16_t(v), false), kErrorResolution);
  if (Is("tap_quantity")) return Mark(c.SetParameter(camera_parameter::TAP_QUANTITY, uint8_t(v), false));
  if (Is("black_level")) return Mark(c.SetParameter(camera_parameter::BLACK_LEVEL, uint16_t(v), false));
  if (Is("exposure_time")) return Mark(c.SetParameter(camera_parameter::EXPOSURE_TIME, uint32_t(v), false));
  // Takes the double from par.f, since v is 0 for a value of this type.
  if (Is("frame_rate")) return Mark(c.SetParameter(camera_parameter::FRAME_RATE, aValue.par.f, false));
  // The parameter ID is 64 plus the staged index, so index 2 writes ID 66. The value is cut to 16
  // bits with its sign kept, so -5 stays -5, matching how GetTableParam reads it back.
  if (Is("camera_gain")) return Mark(c.SetParameter(uint32_t(64 + mGainIndex), int32_t(int16_t(v)), false));
  // Same scheme as the gain with a base of 96: offset index 2 writes ID 98.
  if (Is("camera_offset"))
    return Mark(c.SetParameter(uint32_t(96 + mOffsetIndex), int32_t(int16_t(v)), false));
  if (Is("digital_shift")) return Mark(c.SetParameter(camera_parameter::DIGITAL_SHIFT, uint16_t(v), false));
  if (Is("camera_pattern")) return Mark(c.SetParameter(camera_parameter::TEST_PATTERN, uint16_t(v), false));
  if (Is("image_flip")) return Mark(c.SetParameter(camera_parameter::IMAGE_FLIP, v != 0, false));
  *aHandled = false;
  // Reached by table names that have no write above, such as port or camera_vendor. SetParam drops
  // this result and tries the name on the camera.
  return QV_RESULT_INVALID_ARGUMENT;
}

// One camera mode holds both whether the trigger is on and which type it has. The method reads the
// mode, changes the half that aType names, keeps the other half where a matching mode exists, and
// writes the result back.
QvResult FGInstance::SetTrigger(const Hcpar& aValue, bool aType) {
  uint32_t lMode = 0;
  const QvResult lRead = mCamera->GetParameter(camera_parameter::SYNCHRONIZATION_MODE, lMode);
  if (lRead != QV_RESULT_OK) return lRead;
  uint32_t lNew = 0;
  if (!aType) {
    const bool lOn = aValue.par.l != 0;
    // Switching keeps the edge type: mode 4 turned off becomes 1, and mode 1 turned on becomes 4.
    // Modes 0 and 3 pair up the same way in the last branch, which also takes any mode not listed
    // in the enum.
    if (lMode == kFreeRunEdge || lMode == kExSyncEdge)
      lNew = lOn ? kExSyncEdge : kFreeRunEdge;
    else if (lMode == kExSyncLevel)
      lNew = lOn ? kExSyncLevel : kFreeRunEdge;
    else
      lNew = lOn ? kExSyncProgrammable : kFreeRunProgrammable;
  } else {
    // With the trigger off, a new type must not switch it on, so the choice stays within modes 0
    // and 1. For example, programmable turns mode 1 into 0 but mode 4 into 3.
    const bool lOff = lMode == kFreeRunProgrammable || lMode == kFreeRunEdge;
    const QvString lType(aValue.par.s);
    // There is no level mode with the trigger off, so in that state the edge mode is written
    // instead.
    if (lType == sLevelControlled)
      lNew = lOff ? kFreeRunEdge : kExSyncLevel;
    else if (lType == sProgrammable)
      lNew = lOff ? kFreeRunProgrammable : kExSyncProgrammable;
    else if (lType == sEdgeControlled)
      lNew = lOff ? kFreeRunEdge : kExSyncEdge;
    else
      // No such trigger type: nothing is written, and the set is refused as the other values outside a
      // parameter's range are, so that the caller learns its setting had no effect.
      return QV_RESULT_INVALID_ARGUMENT;
  }
  // Written even when the new mode equals the old one, and an accepted write then still marks the
  // settings as changed.
  return Mark(mCamera->SetParameter(camera_parameter::SYNCHRONIZATION_MODE, lNew, false));
}

QvResult FGInstance::SetCameraByName(const QvString& aName, const Hcpar& aValue) {
  // SetParam also comes here with table names that had no write, so the camera and the parameter
  // type have to be checked again.
  if (mCamera == nullptr) return QV_RESULT_NOT_FOUND;
  const uint32_t lType = mCamera->GetParameterType(aName);
  if (lType == QV_PARAMETER_INVALID) return QV_RESULT_NOT_FOUND;
  QvCameraInterface& c = *mCamera;
  const int32_t v = aValue.par.l;
  // Stays as the answer when no write below fits. An integer sent to a QV_PARAMETER_FLOAT
  // parameter, for instance, is refused and not converted.
  QvResult lResult = QV_RESULT_INVALID_ARGUMENT;
  if (aValue.type == HCPAR_LONG) {
    // The cast picks the SetParameter overload, so the value arrives in the width and signedness
    // of the camera's own type.
    switch (lType) {
      case QV_PARAMETER_INTEGER_5:
        lResult = c.SetParameter(aName, uint8_t(v), false);
        break;
      case QV_PARAMETER_INTEGER_6:
        lResult = c.SetParameter(aName, char(v), false);
        break;
      case QV_PARAMETER_INTEGER_7:
        lResult = c.SetParameter(aName, int16_t(v), false);
        break;
      case QV_PARAMETER_INTEGER_8:
        lResult = c.SetParameter(aName, uint16_t(v), false);
        break;
      case QV_PARAMETER_INTEGER:
        lResult = c.SetParameter(aName, int32_t(v), false);
        break;
      case QV_PARAMETER_INTEGER_9:
        lResult = c.SetParameter(aName, uint32_t(v), false);
        break;
      case QV_PARAMETER_INTEGER_10:
      case QV_PARAMETER_INTEGER_11:
        lResult = c.SetParameter(aName, int64_t(v), false);
        break;
      case QV_PARAMETER_BOOL:
        lResult = c.SetParameter(aName, v != 0, false);
        break;
      // An enumeration takes its number, the value a get by name gives; the repository checks it.
      case QV_PARAMETER_ENUM:
        lResult = c.SetParameter(aName, int64_t(v), false);
        break;
      default:
        break;
    }
  } else if (aValue.type == HCPAR_DOUBLE) {
    // The two float types differ in width: one is narrowed to float, the other takes the double as
    // it is.
    if (lType == QV_PARAMETER_FLOAT) lResult = c.SetParameter(aName, float(aValue.par.f), false);
    if (lType == QV_PARAMETER_FLOATING_POINT) lResult = c.SetParameter(aName, aValue.par.f, false);
  } else if (aValue.type == HCPAR_STRING && lType == QV_PARAMETER_STRING) {
    lResult = c.SetParameter(aName, QvString(aValue.par.s), false);
  }
  // A pairing of value and parameter types with no write is refused rather than reported as done: the
  // caller learns that the camera did not take the value.
  return Mark(lResult);
}

// Accepts a name from the tables or from the camera, tries GetTableParam first and falls back to
// GetCameraByName. A text result is a pointer into storage held elsewhere, so the caller must not
// free it.
QvResult FGInstance::GetParam(FGInstanceRecord* aFGInstance, const char* aParamName, Hcpar* aValue,
                              int32_t* aNum) {
  QV_ASSERT(aFGInstance != 0);
  QV_ASSERT(aParamName != 0);
  QV_ASSERT(aValue != 0);
  QV_ASSERT(aNum != 0);
  (void)aFGInstance;
  const QvString lName(aParamName);
  const bool lInTables = FGDefaultParameters().count(lName) != 0 || FGGenericParameters().count(lName) != 0;
  if (!lInTables && (mCamera == nullptr || mCamera->GetParameterType(lName) == QV_PARAMETER_INVALID))
    return QV_RESULT_INVALID_ARGUMENT;
  if (lInTables) {
    bool lHandled = false;
    const QvResult lResult = GetTableParam(lName, aValue, &lHandled);
    // A handled name reports one value even when its read failed, so the result must be checked
    // before the value is used. On the path by name, aNum is set only on success.
    if (lHandled) {
      *aNum = 1;
      return lResult;
    }
  }
  const QvResult lResult = GetCameraByName(lName, aValue);
  if (lResult == QV_RESULT_OK) *aNum = 1;
  return lResult;
}

// Answers from the staged members, the grabber or the device first, then from the camera. The
// comma expressions fill aValue and then return the result that follows the comma.
QvResult FGInstance::GetTableParam(const QvString& aName, Hcpar* aValue, bool* aHandled) {
  *aHandled = true;
  const std::string lName = aName.c_str();
  auto Is = [&](const char* aText) { return lName == aText; };
  QvDevice& lDevice = mGrabber.GetDevice();
  if (Is("pulse_gen_count")) return PutInt(aValue, int32_t(lDevice.GetPulseGeneratorCount())), QV_RESULT_OK;
  // Gives the staged delay, which matches the device only after pulse_gen_get or a successful
  // pulse_gen_set; the other pulse settings below behave the same way.
  if (Is("pulse_gen_delay")) return PutInt(aValue, mPulseDelay), QV_RESULT_OK;
  if (Is("pulse_gen_width")) return PutInt(aValue, mPulseWidth), QV_RESULT_OK;
  // Undoes the shift made when setting: a stored 0 reads as 1 and a stored 255 as 256.
  if (Is("pulse_gen_granularity")) return PutInt(aValue, int32_t(mPulseGranularity) + 1), QV_RESULT_OK;
  if (Is("pulse_gen_periodic")) return PutInt(aValue, mPulsePeriodic), QV_RESULT_OK;
  if (Is("pulse_gen_level_triggered")) return PutInt(aValue, mPulseLevelTriggered), QV_RESULT_OK;
  // The prefix has 13 characters, so the digit sits at position 13 of a 14-character name. The
  // digit test keeps the index within 0 to 7.
  if (lName.rfind("gpio_config_i", 0) == 0 && lName.size() == 14 && lName[13] >= '0' && lName[13] <= '7')
    return PutInt(aValue, mGPIOInputs[lName[13] - '0']), QV_RESULT_OK;
  // Same test for a 20-character prefix, with the digit at position 20 and the index limited to 0
  // to 3.
  if (lName.rfind("gpio_function_select", 0) == 0 && lName.size() == 21 && lName[20] >= '0' &&
      lName[20] <= '3')
    return PutInt(aValue, mGPIOFunctions[lName[20] - '0']), QV_RESULT_OK;
  auto GrabberBool = [&](uint32_t aID) {
    bool lValue = false;
    mGrabber.GetParameter(aID, lValue);
    PutInt(aValue, lValue);
    return QV_RESULT_OK;
  };
  if (Is("line_scan")) return GrabberBool(13);
  if (Is("force_single_shot")) return GrabberBool(64);
  if (Is("normalized")) return GrabberBool(15);
  if (Is("interlaced")) return GrabberBool(14);
  if (Is("frame_skip")) {
    uint16_t lValue = 0;
    mGrabber.GetParameter(grabber_parameter::FRAME_SKIP, lValue);
    return PutInt(aValue, lValue), QV_RESULT_OK;
  }
  if (Is("grabber_test_pattern")) {
    bool lValue = false;
    lDevice.GetParameter(device_parameter::DATA_GENERATOR, lValue);
    return PutInt(aValue, lValue), QV_RESULT_OK;
  }
  if (Is("continuous")) return PutInt(aValue, mContinuous), QV_RESULT_OK;
  if (Is("camera_gain_index")) return PutInt(aValue, mGainIndex), QV_RESULT_OK;
  if (Is("camera_offset_index")) return PutInt(aValue, mOffsetIndex), QV_RESULT_OK;
  // The rate measured by the grabber's performance monitor, unlike frame_rate, which is the
  // camera's own setting.
  if (Is("grab_frame_rate"))
    return PutFloat(aValue, mGrabber.GetPerformanceMonitor(FirstChannel()).GetFrameRate()), QV_RESULT_OK;
  if (mCamera == nullptr) {
    *aHandled = false;
    return QV_RESULT_INVALID_ARGUMENT;
  }
  QvCameraInterface& c = *mCamera;
  auto U16 = [&](uint32_t aID) {
    uint16_t lValue = 0;
    const QvResult lResult = c.GetParameter(aID, lValue);
    PutInt(aValue, lValue);
    return lResult;
  };
  // Reads 32 bits and keeps the low 16 as a signed number, so a raw 65531 is reported as -5.
  auto S16 = [&](uint32_t aID) {
    int32_t lValue = 0;
    const QvResult lResult = c.GetParameter(aID, lValue);
    PutInt(aValue, int16_t(lValue));
    return lResult;
  };
  if (Is("horizontal_binning")) return U16(8);
  if (Is("vertical_binning")) return U16(9);
  if (Is("black_level")) return U16(19);
  if (Is("digital_shift")) return U16(16);
  if (Is("camera_pattern")) return U16(17);
  if (Is("tap_quantity")) {
    uint8_t lValue = 0;
    const QvResult lResult = c.GetParameter(camera_parameter::TAP_QUANTITY, lValue);
    return PutInt(aValue, lValue), lResult;
  }
  if (Is("image_flip")) {
    bool lValue = false;
    const QvResult lResult = c.GetParameter(camera_parameter::IMAGE_FLIP, lValue);
    return PutInt(aValue, lValue), lResult;
  }
  if (Is("exposure_time")) {
    uint32_t lValue = 0;
    const QvResult lResult = c.GetParameter(camera_parameter::EXPOSURE_TIME, lValue);
    return PutInt(aValue, int32_t(lValue)), lResult;
  }
  if (Is("frame_rate")) {
    double lValue = 0;
    const QvResult lResult = c.GetParameter(camera_parameter::FRAME_RATE, lValue);
    return PutFloat(aValue, lValue), lResult;
  }
  // Uses the same ID sum as the set, so the index must be staged through camera_gain_index before
  // this read.
  if (Is("camera_gain")) return S16(64 + mGainIndex);
  if (Is("camera_offset")) return S16(96 + mOffsetIndex);
  if (Is("external_trigger_type")) {
    uint32_t lMode = 0;
    const QvResult lResult = c.GetParameter(camera_parameter::SYNCHRONIZATION_MODE, lMode);
    // Tells only the type, not whether the trigger is on: modes 1 and 4 both read as
    // edge_controlled, and modes other than 1, 2 and 4 read as programmable.
    PutText(aValue, lMode == kFreeRunEdge || lMode == kExSyncEdge ? sEdgeControlled
                    : lMode == kExSyncLevel                       ? sLevelControlled
                                                                  : sProgrammable);
    return lResult;
  }
  struct TextRow {
    const char* mName;
    uint32_t mID;
    QvString* mText;
  };
  // Each text is read into its own member, because aValue receives only a pointer. That pointer
  // stays usable after the return, until the same name is read again or the instance goes away.
  for (const TextRow& lRow :
       {TextRow{"camera_vendor", 20, &mVendor}, TextRow{"camera_model", 21, &mModel},
        TextRow{"camera_product_id", 22, &mProductID}, TextRow{"camera_serial_number", 23, &mSerialNumber}}) {
    if (Is(lRow.mName)) {
      const QvResult lResult = c.GetParameter(lRow.mID, *lRow.mText);
      PutText(aValue, *lRow.mText);
      return lResult;
    }
  }
  *aHandled = false;
  // Table names without a read above, such as image_width, end here; GetParam drops this result
  // and asks the camera by name.
  return QV_RESULT_INVALID_ARGUMENT;
}

// Asks the camera for the parameter's type and reads it through a variable of that type, then
// reports it as an integer, a double or a text.
QvResult FGInstance::GetCameraByName(const QvString& aName, Hcpar* aValue) {
  if (mCamera == nullptr) return QV_RESULT_NOT_FOUND;
  const QvCameraInterface& c = *mCamera;
  const uint32_t lType = c.GetParameterType(aName);
  // The argument's type selects the GetParameter overload and its value is only a start value. The
  // number is then converted to int32_t, which is what PutInt takes.
  auto Typed = [&](auto aValueOfType) {
    const QvResult lResult = c.GetParameter(aName, aValueOfType);
    PutInt(aValue, int32_t(aValueOfType));
    return lResult;
  };
  switch (lType) {
    case QV_PARAMETER_STRING: {
      // Keeps one stored text per parameter name, so reading a second name does not change the
      // text returned for the first.
      QvString& lText = mTexts[aName];
      const QvResult lResult = c.GetParameter(aName, lText);
      PutText(aValue, lText);
      return lResult;
    }
    case QV_PARAMETER_INTEGER_5:
      return Typed(uint8_t(0));
    case QV_PARAMETER_INTEGER_6:
      return Typed(char(0));
    case QV_PARAMETER_INTEGER_7:
      return Typed(int16_t(0));
    case QV_PARAMETER_INTEGER_8:
      return Typed(uint16_t(0));
    case QV_PARAMETER_INTEGER:
      return Typed(int32_t(0));
    case QV_PARAMETER_INTEGER_9:
      return Typed(uint32_t(0));
    case QV_PARAMETER_INTEGER_10:
    case QV_PARAMETER_INTEGER_11:
    case QV_PARAMETER_ENUM:  // an enumeration gives its number
      return Typed(int64_t(0));
    case QV_PARAMETER_BOOL: {
      // A flag is read through a 64-bit integer and reported as exactly 0 or 1.
      int64_t lFlag = 0;
      const QvResult lResult = c.GetParameter(aName, lFlag);
      PutInt(aValue, lFlag != 0);
      return lResult;
    }
    case QV_PARAMETER_FLOATING_POINT:
    case QV_PARAMETER_FLOAT: {
      // Both float types are read as double, so unlike the set path no separate case for the
      // narrower one is needed.
      double lNumber = 0;
      const QvResult lResult = c.GetParameter(aName, lNumber);
      PutFloat(aValue, lNumber);
      return lResult;
    }
    default:
      return QV_RESULT_NOT_FOUND;
  }
}
