// QvCameraLinkExtension: the signal register of a Camera Link or LVDS channel as parameters.
#include "QvCameraLinkExtension.h"

#include <qvp/assert.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "GrabberRegisters.h"
#include "ParameterAttributes.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvXMLDocument.h"
#include "XMLCursorKeeper.h"

using CL = QvCameraLinkExtension;

// Private record behind the mInternal pointer. Both constructors allocate it and the destructor
// deletes it; Build fills both fields once, and the other methods here read them without changing
// them.
struct QvCameraLinkExtensionInternal {
  bool mLVDS = false;
  uint32_t mRegisterAddress = grabber_register::SIGNAL;
};

namespace {

using namespace qv_attributes;
// Bit 31 is status, not a setting: OnParameterGet reads it, while LoadFromGrabber and
// SaveToGrabber leave it out.
constexpr uint32_t kClockPresent = 1u << 31;

// LVDS and LVDS_CHANNELS share the same parameters; they differ in that the latter may have a
// channel or index other than 0.
enum Family { CAMERA_LINK, LVDS, LVDS_CHANNELS };

// Every module ID for which CreateExtensions in QvGrabber.cpp builds this extension needs a case
// here. An ID without one trips the assert and is otherwise treated as Camera Link.
Family FamilyOf(uint8_t aModuleID) {
  switch (aModuleID) {
    case 1:
    case 6:
    case 11:
    case 15:
    case 19:
    case 21:
      return CAMERA_LINK;
    case 9:
    case 12:
    case 17:
      return LVDS;
    case 13:
    case 14:
      return LVDS_CHANNELS;
    default:
      QV_ASSERT(false);
      return CAMERA_LINK;
  }
}

QvString NameOf(uint8_t aModuleID, uint32_t aChannelID) {
  switch (FamilyOf(aModuleID)) {
    case CAMERA_LINK:
      return "Camera Link";
    case LVDS:
      return "Camera LVDS";
    default: {
      char lName[64];
      // The channel number keeps the names of several extensions apart, for example "Camera LVDS -
      // Channel 1".
      snprintf(lName, sizeof(lName), "%s - Channel %u", "Camera LVDS", aChannelID);
      return lName;
    }
  }
}

// The result serves as both identifying arguments of the base class. Camera Link always gets 0,
// whatever index is passed.
uint32_t IdentifierOf(uint8_t aModuleID, uint16_t aIndex) {
  return FamilyOf(aModuleID) == CAMERA_LINK ? 0 : aIndex;
}

uint32_t BitAt(uint32_t aWord, uint32_t aBit) { return (aWord >> aBit) & 1; }

// Indexed by parameter ID in Build, so a text must sit at the position of its ID, not at the place
// where Build adds the parameter. A new ID up to GPIO_OUTPUT_ENABLED needs its own entry here.
const char* const kDescriptions[] = {
    "Specifies which internal UART will be associated with the Corvel's serial port 0.",
    "Specifies that the Corvel will use the DVAL signal to grab pixels.",
    "Specifies that the Corvel will assume DVAL to be active when the signal is low (as opposed to HIGH.",
    "Specifies that the Corvel will assume LVAL to be active when the signal is low (as opposed to HIGH.",
    "Specifies that the Corvel will assume FVAL to be active when the signal is low (as opposed to HIGH.",
    "Specifies that the Corvel will start grabbing a frame on the rising edge of the signal and not on the "
    "level.",
    "Specifies that the Corvel will start grabbing a line on the rising edge of the signal and not on the "
    "level.",
    "Indicates that the Corvel detects a camera clock on the camera connector.",
    "Specifies the source of the FVAL signal for the Corvel.",
    "Specifies the source of the LVAL signal for the Corvel.",
    "Indicates that the GPIO Control Bits are outputs to camera connector. Refer to the User's Manual",
};

}  // namespace

// The record is allocated in the initializer list because Build writes the family flag and the
// register address into it.
CL::QvCameraLinkExtension(QvGrabber& aGrabber, uint16_t aIndex, uint32_t aChannelID, uint8_t aModuleID)
    : QvGrabberExtension(aGrabber, NameOf(aModuleID, aChannelID), IdentifierOf(aModuleID, aIndex),
                         IdentifierOf(aModuleID, aIndex)),
      mInternal(new QvCameraLinkExtensionInternal) {
  Build(aIndex, aChannelID, aModuleID);
  PostContruct();
}

// Makes an extension without a grabber, laid out as Camera Link through module ID 6. Register
// access then fails with "not connected" until Load or Save lends it a grabber.
CL::QvCameraLinkExtension()
    : QvGrabberExtension(nullptr, NameOf(6, 0), 0, 0), mInternal(new QvCameraLinkExtensionInternal) {
  Build(0, 0, 6);
}

CL::~QvCameraLinkExtension() { delete mInternal; }

void CL::Build(uint16_t aIndex, uint32_t aChannelID, uint8_t aModuleID) {
  const Family lFamily = FamilyOf(aModuleID);
  // Modules outside LVDS_CHANNELS have a single signal register, so their index and channel must
  // both be 0.
  if (lFamily != LVDS_CHANNELS) {
    QV_ASSERT(aIndex == 0);
    (void)aIndex;
    QV_ASSERT(aChannelID == 0);
  }
  const bool lLVDS = lFamily != CAMERA_LINK;
  mInternal->mLVDS = lLVDS;
  // The signal registers of successive channels lie 0x10000 apart: channel 0 uses SIGNAL itself,
  // channel 2 uses SIGNAL + 0x20000.
  mInternal->mRegisterAddress = aChannelID * 0x10000 + grabber_register::SIGNAL;
  // The spare camera line that can be combined with FVAL and LVAL has a different name in each
  // family; only the texts change, not the encoding.
  const char* lOther = lLVDS ? "D23" : "SPARE";
  // Attributes can be set only once the parameter exists, hence the pair of calls. Enumerations
  // pass 0 as maximum and receive their choices afterwards through AddEnumParameterValue.
  auto lAdd = [&](uint32_t aID, const char* aName, uint32_t aType, int64_t aMax, int64_t aDefault,
                  uint32_t aAttributes) {
    AddParameter(aName, aType, int64_t(0), aMax, aID, aDefault);
    SetAttributes(aID, aAttributes);
  };
  // The default is 1, the second text in both families. On Camera Link the first one, "unused", is
  // refused in OnParameterSet.
  lAdd(SERIAL_SELECT, "Serial Select", QV_PARAMETER_ENUM, 0, 1, lLVDS ? P | A : P | A | A40);
  if (lLVDS) {
    AddEnumParameterValue(uint32_t(SERIAL_SELECT), "UART0 (GPIO Connector)");
    AddEnumParameterValue(uint32_t(SERIAL_SELECT), "UART0 (Camera Connector)");
  } else {
    AddEnumParameterValue(uint32_t(SERIAL_SELECT), "unused");
    AddEnumParameterValue(uint32_t(SERIAL_SELECT), "UART0");
  }
  lAdd(DATA_VALID_ENABLED, "Data Valid Enabled", QV_PARAMETER_BOOL, 1, 0, P | A40);
  lAdd(DATA_VALID_POLARITY, "Data Valid Polarity", QV_PARAMETER_BOOL, 1, 0, P | A | A40);
  lAdd(LINE_VALID_POLARITY, "Line Valid Polarity", QV_PARAMETER_BOOL, 1, 0, P | A | A40);
  lAdd(FRAME_VALID_POLARITY, "Frame Valid Polarity", QV_PARAMETER_BOOL, 1, 0, P | A | A40);
  lAdd(LINE_VALID_EDGE_SENSITIVE, "Line Valid Edge Sensitive", QV_PARAMETER_BOOL, 1, 0, P | A | A40);
  lAdd(FRAME_VALID_EDGE_SENSITIVE, "Frame Valid Edge Sensitive", QV_PARAMETER_BOOL, 1, 0, P | A | A40);
  lAdd(CLOCK_PRESENT, "Clock Present", QV_PARAMETER_BOOL, 1, 0, lLVDS ? RO | V : RO | V | A40);
  // The order of the texts is the register encoding, because load and save move the three-bit
  // field as a plain number. Inserting a text in the middle would change the meaning of the values
  // behind it.
  lAdd(FRAME_VALID_FUNCTION_SELECT, "Frame Valid Function Select", QV_PARAMETER_ENUM, 0, 0, P | A | A40);
  for (const char* lText : {"FVAL from camera", "FVAL from camera AND GPIO_FVAL (Q12)",
                            "FVAL from camera OR GPIO_FVAL (Q12)", "GPIO_FVAL (Q12)"})
    AddEnumParameterValue(uint32_t(FRAME_VALID_FUNCTION_SELECT), lText);
  AddEnumParameterValue(uint32_t(FRAME_VALID_FUNCTION_SELECT),
                        (std::string("FVAL from camera AND ") + lOther + " from camera").c_str());
  AddEnumParameterValue(uint32_t(FRAME_VALID_FUNCTION_SELECT),
                        (std::string("FVAL from camera OR ") + lOther + " from camera").c_str());
  lAdd(LINE_VALID_FUNCTION_SELECT, "Line Valid Function Select", QV_PARAMETER_ENUM, 0, 0, P | A | A40);
  for (const char* lText : {"LVAL from camera", "LVAL from camera AND GPIO_LVAL (Q13)",
                            "LVAL from camera OR GPIO_LVAL (Q13)", "GPIO_LVAL (Q13)"})
    AddEnumParameterValue(uint32_t(LINE_VALID_FUNCTION_SELECT), lText);
  AddEnumParameterValue(uint32_t(LINE_VALID_FUNCTION_SELECT),
                        (std::string("LVAL from camera AND ") + lOther + " from camera").c_str());
  AddEnumParameterValue(uint32_t(LINE_VALID_FUNCTION_SELECT),
                        (std::string("LVAL from camera OR ") + lOther + " from camera").c_str());
  // Camera Link has no such parameter, so load, save and the description loop below ask
  // HasParameter before they touch it.
  if (lLVDS) lAdd(GPIO_OUTPUT_ENABLED, "GPIO Output Enabled", QV_PARAMETER_BOOL, 1, 0, P | A | A40);
  for (uint32_t lID = 0; lID <= GPIO_OUTPUT_ENABLED; ++lID) {
    if (HasParameter(lID)) SetParameterDescription(lID, kDescriptions[lID]);
  }
}

uint32_t CL::GetRegisterAddress() const { return mInternal->mRegisterAddress; }

bool CL::IsLVDS() const { return mInternal->mLVDS; }

// Reports failure by throwing, both for a missing grabber and for a failed device read. Its
// callers therefore run it inside QvGuard, which turns the exception into a result.
uint32_t CL::ReadSignalRegister() const {
  if (GetGrabberPointer() == nullptr) QV_THROW("Grabber is not connected", QV_RESULT_NOT_CONNECTED);
  QvDevice& lDevice = GetGrabber().GetDevice();
  uint32_t lValue = 0;
  if (lDevice.ReadRegisters(mInternal->mRegisterAddress, &lValue, 1, 0) != QV_RESULT_OK) {
    QvErrorInfo lError;
    lDevice.GetErrorInfo(&lError);
    throw lError;
  }
  return lValue;
}

// Unpacks one register word into the parameters. For example, 0x00310801 has bits 0, 11, 16, 20
// and 21 set: serial select 1, data valid enabled, data and line polarity set, and line function
// 2. The clock is left out, as OnParameterGet reads it on demand.
QvResult CL::LoadFromGrabber() {
  return QvGuard(this, [&] {
    const uint32_t lValue = ReadSignalRegister();
    SetParameter(uint32_t(DATA_VALID_ENABLED), BitAt(lValue, 16) != 0);
    SetParameter(uint32_t(SERIAL_SELECT), BitAt(lValue, 0));
    SetParameter(uint32_t(DATA_VALID_POLARITY), BitAt(lValue, 20) != 0);
    SetParameter(uint32_t(LINE_VALID_POLARITY), BitAt(lValue, 21) != 0);
    SetParameter(uint32_t(FRAME_VALID_POLARITY), BitAt(lValue, 22) != 0);
    SetParameter(uint32_t(LINE_VALID_EDGE_SENSITIVE), BitAt(lValue, 25) != 0);
    SetParameter(uint32_t(FRAME_VALID_EDGE_SENSITIVE), BitAt(lValue, 26) != 0);
    // Two neighbouring three-bit fields, bits 10 to 12 for the line and 13 to 15 for the frame. A
    // word of 0x6400 gives line function 1 and frame function 3.
    SetParameter(uint32_t(LINE_VALID_FUNCTION_SELECT), (lValue >> 10) & 0x7);
    SetParameter(uint32_t(FRAME_VALID_FUNCTION_SELECT), (lValue >> 13) & 0x7);
    if (HasParameter(uint32_t(GPIO_OUTPUT_ENABLED)))
      SetParameter(uint32_t(GPIO_OUTPUT_ENABLED), BitAt(lValue, 19) != 0);
    return QvResult(QV_RESULT_OK);
  });
}

// The reverse of LoadFromGrabber; the bit positions in the two must stay the same. The word is
// built from zero without reading the register first, so bits that have no parameter are written
// as 0.
QvResult CL::SaveToGrabber() const {
  return QvGuard(this, [&]() -> QvResult {
    if (GetGrabberPointer() == nullptr) QV_THROW("Grabber is not connected", QV_RESULT_NOT_CONNECTED);
    QvDevice& lDevice = GetGrabber().GetDevice();
    // Only the master of the data stream may configure the device, so a slave is turned away
    // before anything is written.
    if (!lDevice.GetParameterBool(device_parameter::DATA_SENDING_MODE_MASTER)) {
      QV_THROW("Cannot configure video decoder as multi-target slave!", QV_RESULT_STATE_ERROR);
    }
    uint32_t lWord = GetParameterInt(DATA_VALID_ENABLED) << 16;
    lWord |= GetParameterInt(SERIAL_SELECT) & 0x1;
    lWord |= GetParameterInt(DATA_VALID_POLARITY) << 20;
    lWord |= GetParameterInt(LINE_VALID_POLARITY) << 21;
    lWord |= GetParameterInt(FRAME_VALID_POLARITY) << 22;
    lWord |= GetParameterInt(LINE_VALID_EDGE_SENSITIVE) << 25;
    lWord |= GetParameterInt(FRAME_VALID_EDGE_SENSITIVE) << 26;
    // The mask keeps a value inside its three bits so that it cannot spill into the next field.
    // Line function 2 and frame function 4 together give 0x800 | 0x8000 = 0x8800.
    lWord |= (GetParameterInt(LINE_VALID_FUNCTION_SELECT) & 0x7) << 10;
    lWord |= (GetParameterInt(FRAME_VALID_FUNCTION_SELECT) & 0x7) << 13;
    if (HasParameter(uint32_t(GPIO_OUTPUT_ENABLED))) lWord |= GetParameterInt(GPIO_OUTPUT_ENABLED) << 19;
    if (lDevice.WriteRegister(mInternal->mRegisterAddress, lWord, 0) != QV_RESULT_OK)
      return SetErrorInfo(lDevice);
    return QV_RESULT_OK;
  });
}

QvResult CL::Reset() {
  if (GetGrabberPointer() == nullptr)
    return QV_FAIL(this, "Grabber is not connected", QV_RESULT_NOT_CONNECTED);
  return QvGrabberExtension::Reset();
}

// Borrows another grabber for one read. LoadFromGrabber returns its errors instead of throwing
// them, so the previous owner is put back on failure too. The register address remains the one
// Build computed for this extension.
QvResult CL::Load(QvGrabber& aGrabber) {
  QvGrabber* lPrevious = GetGrabberPointer();
  SetGrabber(&aGrabber);
  const QvResult lResult = LoadFromGrabber();
  RestoreGrabber(lPrevious);
  return lResult;
}

QvResult CL::Save(QvGrabber& aGrabber) const {
  // The owner is the extension's configuration, not its value: lending another one for one write
  // leaves the extension as it was.
  auto* lSelf = const_cast<QvCameraLinkExtension*>(this);
  QvGrabber* lPrevious = GetGrabberPointer();
  lSelf->SetGrabber(&aGrabber);
  const QvResult lResult = SaveToGrabber();
  lSelf->RestoreGrabber(lPrevious);
  return lResult;
}

QvResult CL::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                            const QvString& aValueS, int64_t aValueI, double aValueD) {
  // The value 0 is refused only in the test pass and only on Camera Link; with aTestOnly false it
  // goes on to the base class. On LVDS both values are valid choices.
  if (aID == SERIAL_SELECT && aValueI == 0 && !mInternal->mLVDS && aTestOnly) {
    return QV_FAIL(this, "Specified serial select value is not supported!", QV_RESULT_INVALID_ARGUMENT);
  }
  return QvGrabberExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

// Reading the clock parameter goes to the device each time: the stored value is refreshed first,
// then the base class carries on as for any other parameter.
QvResult CL::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  if (aID == CLOCK_PRESENT) {
    uint32_t lValue = 0;
    const QvResult lResult = QvGuard(this, [&] {
      lValue = ReadSignalRegister();
      return QvResult(QV_RESULT_OK);
    });
    // A failed read ends here, before the stored value or the read-only mark has been touched.
    if (lResult != QV_RESULT_OK) return lResult;
    // The device is the only authority on the clock: the read-only mark is lifted for this one store.
    SetReadOnlyByIndex(aIndex, false);
    SetParameterByIndex(aIndex, (lValue & kClockPresent) != 0, false);
    SetReadOnlyByIndex(aIndex, true);
  }
  return QvGrabberExtension::OnParameterGet(aIndex, aID, aName);
}

QvResult CL::LoadFromXML_214(QvXMLDocument& aDocument) {
  XMLCursorKeeper lKeeper(aDocument);
  // The element is looked up two levels above the current one. The conditions run left to right
  // and stop at the first failure, whose error is taken over from the document.
  if (aDocument.GotoParentElement() != QV_RESULT_OK || aDocument.GotoParentElement() != QV_RESULT_OK ||
      aDocument.GotoElement("camera_link") != QV_RESULT_OK) {
    return SetErrorInfo(aDocument);
  }
  for (uint32_t i = 0; i < GetParameterCount(); ++i) {
    // Skips what is not a stored setting, such as the clock status, which carries no persistent
    // attribute.
    if (!IsPersistentByIndex(i)) continue;
    QV_ASSERT(QvParameterRepository::IsInteger(GetParameterTypeByIndex(i)));
    // The older layout keeps one number in the element itself.
    int64_t lValue = 0;
    // When no number can be read, the parameter falls back to its default instead of failing the
    // load.
    if (aDocument.GetValue(lValue) != QV_RESULT_OK) GetDefaultByIndex(i, lValue);
    if (SetParameterByIndex(i, lValue) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  }
  return QV_RESULT_OK;
}
