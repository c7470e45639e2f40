// QvCameraInterface in configuration documents: the grabber's elements and "camera_properties" inside
// the device's element, and the reader of the older layout (before version 2.2) with one element per
// setting and the models' "camera_specific".
#include <cinttypes>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "QvCameraInterface.h"
#include "QvCameraInterfaceInternal.h"
#include "QvDevice.h"
#include "QvGrabberExtension.h"
#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"
#include "QvXMLDocument.h"
#include "RepositoryValues.h"
#include "XMLCursorKeeper.h"
#include "XMLWriteAhead.h"

namespace {

const QvString kCameraProperties("camera_properties");
const QvString kPixelType("pixel_type");
// Version 2.2 in the number form that GetVersion is compared with; InternalSave writes it as
// SetVersion(2, 2).
constexpr double kCurrentLayout = 2.002;

// Elements under which older versions kept the device's settings: the device's own tag. Its aliases
// are not known here.
const char* const kDeviceTags[] = {"corvel"};

// The camera, its grabber and the grabber's extensions before a load; the objects' error records stay
// as they are while the snapshot is taken and restored.
class LoadSnapshot {
 public:
  // Must be built before the load changes anything. The camera's values come first, then the
  // grabber's, then those of each extension.
  explicit LoadSnapshot(QvCameraInterface& aCamera) : mCamera(aCamera) {
    Quietly([&] {
      mValues.emplace_back(aCamera, false);
      QvGrabber& g = aCamera.GetGrabber();
      mValues.emplace_back(g, false);
      for (uint32_t i = 0; i < g.GetExtensionCount(); ++i)
        mValues.emplace_back(*g.GetExtensionByIndex(i), false);
    });
  }
  // Writes the values back in the order they were taken. The error that made the load fail stays
  // readable, because the records are kept apart by Quietly.
  void Restore() {
    Quietly([&] {
      for (RepositoryValues& lValues : mValues) lValues.Restore();
    });
  }

 private:
  template <class Body>
  void Quietly(Body&& aBody) {
    // Both records are copied before the body runs. Afterwards an object that had an error gets it
    // back, and one that had none is cleared, so that nothing the body recorded remains on the
    // camera or the grabber.
    QvGrabber& g = mCamera.GetGrabber();
    QvErrorInfo lCamera, lGrabber;
    const bool lCameraHad = mCamera.GetErrorInfo(&lCamera) != QV_RESULT_OK;
    const bool lGrabberHad = g.GetErrorInfo(&lGrabber) != QV_RESULT_OK;
    aBody();
    lCameraHad ? void(mCamera.SetErrorInfo(lCamera)) : void(mCamera.ClearErrorInfo());
    lGrabberHad ? void(g.SetErrorInfo(lGrabber)) : void(g.ClearErrorInfo());
  }
  // Held by reference, so the camera must outlive the snapshot.
  QvCameraInterface& mCamera;
  std::vector<RepositoryValues> mValues;
};

// "camera_properties" at the cursor: the persistent parameters, and the pixel type for people.
QvResult WriteProperties(const QvCameraInterface& aCamera, QvXMLDocument& aDocument) {
  // The qualified call matters: the camera's own SaveToXML leads through InternalSave back to this
  // function and would not end.
  if (aCamera.QvPersistentRepository::SaveToXML(aDocument) != QV_RESULT_OK)
    return aCamera.GetErrorInfo(nullptr);
  // The type as the element holds it, so that its get hook runs once a save.
  if (aDocument.GotoElement(kPixelType) != QV_RESULT_OK) return QV_RESULT_OK;
  int64_t lType = 0;
  if (aDocument.GetValue(lType) != QV_RESULT_OK) return aCamera.SetErrorInfo(aDocument);
  // Sixteen digits and the terminator take 17 characters. The value 255 is written as
  // 00000000000000FF.
  char lHex[24];
  snprintf(lHex, sizeof(lHex), "%016" PRIX64, uint64_t(lType));
  if (aDocument.SetAttribute(QvString("hex"), lHex) != QV_RESULT_OK) return aCamera.SetErrorInfo(aDocument);
  // An identifier unknown to the factory keeps its number and hex form and gets no name.
  if (QvPixelTypeFactory::HasPixelType(lType) &&
      aDocument.SetAttribute(QvString("name"), QvPixelTypeFactory::GetPixelTypeName(lType)) != QV_RESULT_OK)
    return aCamera.SetErrorInfo(aDocument);
  // The base class's save left the cursor on the properties element, and it has to be there again
  // on return.
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return aCamera.SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}

// The children of the cursor named aName, by position among all its children.
std::vector<uint32_t> ChildrenNamed(QvXMLDocument& aDocument, const QvString& aName) {
  // Among children a, b, a the name a gives positions 0 and 2. A cursor without children gives an
  // empty list, which callers read as not found.
  std::vector<uint32_t> lFound;
  XMLCursorKeeper lKeeper(aDocument);
  if (aDocument.GotoFirstChild() != QV_RESULT_OK) return lFound;
  uint32_t i = 0;
  do {
    QvString lName;
    if (aDocument.GetName(lName) == QV_RESULT_OK && lName == aName) lFound.push_back(i);
    ++i;
  } while (aDocument.GotoNextElement() == QV_RESULT_OK);
  return lFound;
}

// Deletes the first child named aName of the cursor.
QvResult DeleteFirstChild(QvXMLDocument& aDocument, const QvString& aName) {
  // DeleteOlderDeviceTags calls this repeatedly from one parent, so the cursor has to be back
  // there after each deletion.
  XMLCursorKeeper lKeeper(aDocument);
  if (aDocument.GotoElement(aName) != QV_RESULT_OK) return aDocument.GetErrorInfo(nullptr);
  return aDocument.DeleteElement();
}

// Leaves one element of the device's own tag, the one its save just wrote last, and none of the
// aliases.
QvResult DeleteOlderDeviceTags(const QvCameraInterface& aCamera, QvXMLDocument& aDocument) {
  // The first entry of kDeviceTags is the device's own tag and keeps one element; later entries
  // would keep none. Deletion goes from the front, so with three elements the first two go and the
  // newest stays.
  bool lOwn = true;
  for (const char* lTag : kDeviceTags) {
    const QvString lName(lTag);
    size_t lCount = ChildrenNamed(aDocument, lName).size();
    const size_t lKeep = lOwn ? 1 : 0;
    lOwn = false;
    for (; lCount > lKeep; --lCount) {
      if (DeleteFirstChild(aDocument, lName) != QV_RESULT_OK) {
        // The camera's error takes over the document's result code under a message of its own.
        QvErrorInfo lInfo;
        aDocument.GetErrorInfo(&lInfo);
        return QV_FAIL(&aCamera, "Could not delete current the corvel tag", lInfo.mResult);
      }
    }
  }
  return QV_RESULT_OK;
}

// Reads a required child value, or records the document's failure.
template <class T>
QvResult Required(const QvCameraInterface& aCamera, QvXMLDocument& aDocument, const char* aName, T& aValue) {
  // The type of aValue decides how the text is read, so the callers' local types are part of the
  // format.
  if (aDocument.GetValue(QvString(aName), aValue) != QV_RESULT_OK) return aCamera.SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}

// Returns from the enclosing function, or from the enclosing lambda, at the first failure. The
// expression is evaluated once, and the loop form lets the macro stand as a single statement after
// an if. The document's cursor stays where the failure happened, so an outer function has to bring
// it back.
#define QV_TRY(aExpression)                    \
  do {                                         \
    const QvResult lTried = (aExpression);     \
    if (lTried != QV_RESULT_OK) return lTried; \
  } while (false)

// A position among texts, or -1.
int FindText(const QvString& aText, std::initializer_list<const char*> aTexts) {
  // Callers use the position as the setting's number, so the order of the texts in a call must not
  // change. The comparison is exact, including case.
  int i = 0;
  for (const char* lText : aTexts) {
    if (aText == QvString(lText)) return i;
    ++i;
  }
  return -1;
}

// The elements count from 0 and the taps from 1, so gain_0 goes to tap 1 and gain_3 to tap 4. The
// number of pairs comes from the document; a quantity of 0 reads none, while a missing pair fails
// the load.
QvResult LoadGainsAndOffsets(QvCameraInterface& c, QvXMLDocument& aDocument) {
  if (aDocument.GotoElement(QvString("gains_and_offsets")) != QV_RESULT_OK)
    return QV_FAIL(&c, "No settings for gains and offsets in XML", QV_RESULT_CORRUPTED_FILE);
  unsigned short lQuantity = 0;
  if (aDocument.GetAttribute(QvString("quantity"), lQuantity) != QV_RESULT_OK) {
    aDocument.GotoParentElement();
    return QV_FAIL(&c, "Not quantity attribute for gains and offsets in XML", QV_RESULT_CORRUPTED_FILE);
  }
  for (unsigned short t = 0; t < lQuantity; ++t) {
    char lGain[24], lOffset[24];
    snprintf(lGain, sizeof(lGain), "%s%d", "gain_", int(t));
    snprintf(lOffset, sizeof(lOffset), "%s%d", "offset_", int(t));
    short lGainValue = 0, lOffsetValue = 0;
    QV_TRY(Required(c, aDocument, lGain, lGainValue));
    QV_TRY(Required(c, aDocument, lOffset, lOffsetValue));
    QV_TRY(c.SetTapGain(uint16_t(t + 1), lGainValue));
    QV_TRY(c.SetTapOffset(uint16_t(t + 1), lOffsetValue));
  }
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return c.SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}

// Without the element the filter becomes neutral, with gains of 1.0 and offsets of 0, so that no
// values from before the load remain. LoadOlderSettings calls this after setting the pixel type,
// because GetRGBFilter chooses by that type.
QvResult LoadRGBFilter(QvCameraInterface& c, QvXMLDocument& aDocument) {
  double lGains[3] = {1.0, 1.0, 1.0};
  unsigned short lOffsets[3] = {0, 0, 0};
  if (aDocument.GotoElement(QvString("rgb_filter")) == QV_RESULT_OK) {
    QV_TRY(Required(c, aDocument, "red_gain", lGains[0]));
    QV_TRY(Required(c, aDocument, "green_gain", lGains[1]));
    QV_TRY(Required(c, aDocument, "blue_gain", lGains[2]));
    QV_TRY(Required(c, aDocument, "red_offset", lOffsets[0]));
    QV_TRY(Required(c, aDocument, "green_offset", lOffsets[1]));
    QV_TRY(Required(c, aDocument, "blue_offset", lOffsets[2]));
    c.GetRGBFilter().SetMultipliers(lGains[0], lGains[1], lGains[2], lOffsets[0], lOffsets[1], lOffsets[2]);
    if (aDocument.GotoParentElement() != QV_RESULT_OK) return c.SetErrorInfo(aDocument);
  } else {
    c.GetRGBFilter().SetMultipliers(lGains[0], lGains[1], lGains[2], lOffsets[0], lOffsets[1], lOffsets[2]);
  }
  // The parameters receive the same values as the filter, in the order red, green, blue: 35 to 37
  // are the gains and 38 to 40 the offsets.
  for (uint32_t i = 0; i < 3; ++i) c.SetParameter(35 + i, lGains[i]);
  for (uint32_t i = 0; i < 3; ++i) c.SetParameter(38 + i, lOffsets[i]);
  return QV_RESULT_OK;
}

// Every setting of the device tag, in the order of the older writer.
QvResult LoadOlderSettings(QvCameraInterface& c, QvXMLDocument& aDocument) {
  QvString lText;
  QV_TRY(Required(c, aDocument, "image_type", lText));
  // The position is the image type: 0 for line scan, 1 for area scan.
  const int lImageType = FindText(lText, {"line scan", "area scan"});
  if (lImageType < 0) return QV_FAIL(&c, "Invalid image type", QV_RESULT_INVALID_ARGUMENT);
  QV_TRY(c.SetImageType(uint32_t(lImageType)));

  // The window settings lie one level deeper; the cursor has to leave this element before
  // pixel_type_id can be found.
  if (aDocument.GotoElement(QvString("windowing")) != QV_RESULT_OK) return c.SetErrorInfo(aDocument);
  unsigned short lSizeX = 0, lSizeY = 0, lOffsetX = 0, lOffsetY = 0, lBinX = 0, lBinY = 0, lDecX = 0,
                 lDecY = 0;
  unsigned short lBlockX = 1, lBlockY = 1;
  QV_TRY(Required(c, aDocument, "size_x", lSizeX));
  QV_TRY(Required(c, aDocument, "size_y", lSizeY));
  QV_TRY(Required(c, aDocument, "offset_x", lOffsetX));
  QV_TRY(Required(c, aDocument, "offset_y", lOffsetY));
  QV_TRY(Required(c, aDocument, "binning_x", lBinX));
  QV_TRY(Required(c, aDocument, "binning_y", lBinY));
  QV_TRY(Required(c, aDocument, "decimation_x", lDecX));
  QV_TRY(Required(c, aDocument, "decimation_y", lDecY));
  // The block factors are optional. Setting 1 again after a failed read makes the result
  // independent of what the read did to the variable.
  if (aDocument.GetValue(QvString("decimation_block_x"), lBlockX) != QV_RESULT_OK) lBlockX = 1;
  if (aDocument.GetValue(QvString("decimation_block_y"), lBlockY) != QV_RESULT_OK) lBlockY = 1;
  QV_TRY(c.SetSizeX(lSizeX));
  QV_TRY(c.SetSizeY(lSizeY));
  QV_TRY(c.SetOffsetX(lOffsetX));
  QV_TRY(c.SetOffsetY(lOffsetY));
  QV_TRY(c.SetBinningX(lBinX));
  QV_TRY(c.SetBinningY(lBinY));
  QV_TRY(c.SetDecimationX(lDecX));
  QV_TRY(c.SetDecimationY(lDecY));
  QV_TRY(c.SetDecimationBlockX(lBlockX));
  QV_TRY(c.SetDecimationBlockY(lBlockY));
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return c.SetErrorInfo(aDocument);

  // Held unsigned so that an identifier with its top bit set stays positive when widened:
  // 0x80000000 becomes 2147483648.
  unsigned int lPixelType = 0;
  unsigned short lTaps = 0, lBlackLevel = 0;
  QV_TRY(Required(c, aDocument, "pixel_type_id", lPixelType));
  QV_TRY(Required(c, aDocument, "tap_quantity", lTaps));
  // Element names in XML are case-sensitive, so the capital letter belongs to the format.
  QV_TRY(Required(c, aDocument, "black_Level", lBlackLevel));
  QV_TRY(c.SetPixelType(int64_t(lPixelType)));
  QV_TRY(c.SetTapQuantity(uint8_t(lTaps & 0xFF)));
  QV_TRY(c.SetBlackLevel(lBlackLevel));
  unsigned int lBayer = QvPixelConverter::FLAG_BAYER_GRBG;
  bool lAdjust = true;
  if (aDocument.GetValue(QvString("starting_bayer_pattern"), lBayer) != QV_RESULT_OK)
    lBayer = QvPixelConverter::FLAG_BAYER_GRBG;
  if (aDocument.GetValue(QvString("adjust_bayer_pattern_with_offsets"), lAdjust) != QV_RESULT_OK)
    lAdjust = true;
  // Exactly one phase is accepted. A combination, or any other value, falls back to GRBG instead
  // of failing the load.
  if (lBayer != QvPixelConverter::FLAG_BAYER_GRBG && lBayer != QvPixelConverter::FLAG_BAYER_GBRG &&
      lBayer != QvPixelConverter::FLAG_BAYER_RGGB && lBayer != QvPixelConverter::FLAG_BAYER_BGGR)
    lBayer = QvPixelConverter::FLAG_BAYER_GRBG;
  c.SetBayerFlag(lBayer, lAdjust);

  QV_TRY(Required(c, aDocument, "synchronization_mode", lText));
  // The positions 0 to 4 are the mode numbers that ModeSupported and OnParameterSet work with.
  const int lMode =
      FindText(lText, {"free run programmable", "free run edge controlled", "ex sync level controlled",
                       "ex sync programmable", "ex sync edge controlled"});
  if (lMode < 0) return QV_FAIL(&c, "Invalid synchronization mode", QV_RESULT_INVALID_ARGUMENT);
  c.SetSynchronizationMode(uint32_t(lMode));
  unsigned int lExposure = 0;
  double lFrameRate = 0;
  QV_TRY(Required(c, aDocument, "exposure_time", lExposure));
  QV_TRY(c.SetExposureTime(lExposure));
  QV_TRY(Required(c, aDocument, "frame_rate", lFrameRate));
  QV_TRY(c.SetParameter(camera_parameter::FRAME_RATE, lFrameRate));

  QV_TRY(LoadGainsAndOffsets(c, aDocument));

  unsigned short lShift = 0, lPattern = 0;
  bool lFlip = false;
  QV_TRY(Required(c, aDocument, "digital_shift", lShift));
  QV_TRY(c.SetDigitalShift(lShift));
  QV_TRY(Required(c, aDocument, "test_pattern", lPattern));
  QV_TRY(c.SetTestPattern(lPattern));
  QV_TRY(Required(c, aDocument, "flip_image", lFlip));
  // A model without image flip gets false whatever the document says, so a stored true does not
  // stop the load.
  QV_TRY(c.SetImageFlip(c.GetLimits().mSupportsImageFlip != 0 ? lFlip : false));
  return LoadRGBFilter(c, aDocument);
}

// The element name of a model parameter in "camera_specific".
QvString SpecificElementName(const QvString& aName) {
  // Replaces characters that do not suit an element name, so "Gain, Max." is looked up as
  // "Gain__Max_". Names that differ only in these characters share an element.
  std::string lText(aName.c_str());
  for (char& lChar : lText)
    if (lChar == '"' || lChar == ' ' || lChar == ',' || lChar == '.' || lChar == '&' || lChar == '<' ||
        lChar == '>')
      lChar = '_';
  return QvString(lText.c_str());
}

// Walks the camera's parameters, not the document's elements: each parameter that passes the
// filters must have its element, and elements without a parameter are ignored.
QvResult LoadCameraSpecific(QvCameraInterface& c, QvXMLDocument& aDocument) {
  if (aDocument.GotoElement(QvString("camera_specific")) != QV_RESULT_OK) {
    QvErrorInfo lInfo;
    aDocument.GetErrorInfo(&lInfo);
    return QV_FAIL(&c, "Could not find camera specific tag", lInfo.mResult);
  }
  for (uint32_t i = 0; i < c.GetParameterCount(); ++i) {
    const QvString& lName = c.GetParameterNameByIndex(i);
    const uint32_t lType = c.GetParameterTypeByIndex(i);
    if (lName.length() == 0 || lType >= QV_PARAMETER_INVALID) continue;
    // Identifiers up to 4096 are not looked for in this element.
    if (c.GetIdentifier(i) <= 0x1000) continue;
    const std::string lText(lName.c_str());
    if (lText.find("camera_link") != std::string::npos || lText.find("camera_lvds") != std::string::npos)
      continue;
    const QvString lElement = SpecificElementName(lName);
    // The parameter's type chooses the type to read with; what is neither text, boolean nor
    // floating point goes through a 64-bit integer.
    if (lType == QV_PARAMETER_STRING) {
      QvString lValue;
      QV_TRY(Required(c, aDocument, lElement.c_str(), lValue));
      QV_TRY(c.SetParameter(lName, lValue));
    } else if (lType == QV_PARAMETER_BOOL) {
      bool lValue = false;
      QV_TRY(Required(c, aDocument, lElement.c_str(), lValue));
      QV_TRY(c.SetParameter(lName, lValue));
    } else if (QvParameterRepository::IsFloatingPoint(lType)) {
      double lValue = 0;
      QV_TRY(Required(c, aDocument, lElement.c_str(), lValue));
      QV_TRY(c.SetParameter(lName, lValue));
    } else {
      int64_t lValue = 0;
      QV_TRY(Required(c, aDocument, lElement.c_str(), lValue));
      QV_TRY(c.SetParameter(lName, lValue));
    }
  }
  aDocument.GotoParentElement();
  return QV_RESULT_OK;
}

// Loads in three steps: the camera's settings and then the grabber's, both inside the device's
// element, and at last the model's own parameters, whose element lies beside it.
QvResult LoadOlderCameraLayout(QvCameraInterface& c, QvXMLDocument& aDocument) {
  bool lFound = false;
  for (const char* lTag : kDeviceTags) {
    if (aDocument.GotoElement(QvString(lTag)) == QV_RESULT_OK) {
      lFound = true;
      break;
    }
  }
  if (!lFound) return QV_FAIL(&c, "No settings for the corvel in XML", QV_RESULT_CORRUPTED_FILE);
  QV_TRY(LoadOlderSettings(c, aDocument));
  QvGrabber& g = c.GetGrabber();
  if (g.InternalLoad(aDocument) != QV_RESULT_OK) return c.SetErrorInfo(g);
  // The cursor must be out of the device's element here, because camera_specific is looked up from
  // its parent.
  if (aDocument.GotoParentElement() != QV_RESULT_OK) {
    QvErrorInfo lInfo;
    aDocument.GetErrorInfo(&lInfo);
    return QV_FAIL(&c, "Could not exit the corvel tag", lInfo.mResult);
  }
  bool lAuto = false;
  c.GetAutoParameterImplementation(lAuto);
  // Cameras that do not report automatic parameters need no camera_specific element.
  if (lAuto) QV_TRY(LoadCameraSpecific(c, aDocument));
  return QV_RESULT_OK;
}

// The grabber reads its elements at the cursor first; the camera's parameters then come from their
// own element at the same level.
QvResult LoadCurrentCameraLayout(QvCameraInterface& c, QvXMLDocument& aDocument) {
  QvGrabber& g = c.GetGrabber();
  if (g.InternalLoad(aDocument) != QV_RESULT_OK) return c.SetErrorInfo(g);
  if (aDocument.GotoElement(kCameraProperties) != QV_RESULT_OK) return c.SetErrorInfo(aDocument);
  // Qualified, since the camera's own LoadFromXML would look for the device again and come back
  // here.
  if (c.QvPersistentRepository::LoadFromXML(aDocument) != QV_RESULT_OK) return c.GetErrorInfo(nullptr);
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return c.SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}

}  // namespace

// Expects the cursor inside the device's element, where SaveToXML puts it.
QvResult QvCameraInterface::InternalSave(QvXMLDocument& aDocument) const {
  // "camera_properties" comes after the grabber's elements. It is written once, before the grabber's
  // save, and moved behind them afterwards: a failure in either takes the new element out again and
  // leaves the document as it was. The earlier element and the version change only at the end.
  XMLCursorKeeper lKeeper(aDocument);
  // Has to be found out before the new element is written, which would otherwise be counted too.
  const bool lEarlier = !ChildrenNamed(aDocument, kCameraProperties).empty();
  QV_TRY(WriteAheadOfNestedSave(
      *this, aDocument, kCameraProperties, [&] { return WriteProperties(*this, aDocument); },
      [&] {
        // The grabber records its failure on itself, so it is copied to the camera, where the
        // caller looks.
        return GetGrabber().InternalSave(aDocument) == QV_RESULT_OK ? QV_RESULT_OK
                                                                    : SetErrorInfo(GetGrabber());
      }));
  // The earlier "camera_properties" lies before the new one.
  if (lEarlier && DeleteFirstChild(aDocument, kCameraProperties) != QV_RESULT_OK)
    return SetErrorInfo(aDocument);
  QV_TRY(DeleteOlderDeviceTags(*this, aDocument));
  // InternalLoad picks its reader by this number, so it may change only once the new layout is
  // complete.
  if (aDocument.SetVersion(2, 2) != QV_RESULT_OK) return SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}

// A load takes effect as a whole or not at all for the values in the snapshot: the version picks
// the reader, and any failure puts the earlier values back.
QvResult QvCameraInterface::InternalLoad(QvXMLDocument& aDocument) {
  LoadSnapshot lBefore(*this);
  double lVersion = 0;
  QvResult lResult = QV_RESULT_OK;
  if (aDocument.GetVersion(lVersion) != QV_RESULT_OK) {
    lResult = SetErrorInfo(aDocument);
  } else {
    XMLCursorKeeper lKeeper(aDocument);
    lResult = QvGuard(this, [&] {
      // 2.002 has no exact binary form, so a tiny tolerance keeps rounding from sending a current
      // document to the older reader. A version of 2.001 still goes there.
      return lVersion >= kCurrentLayout - 1e-9 ? LoadCurrentCameraLayout(*this, aDocument)
                                               : LoadOlderCameraLayout(*this, aDocument);
    });
  }
  // The result was taken before the restore, and the error record outlasts it, so the caller
  // learns the cause.
  if (lResult != QV_RESULT_OK) lBefore.Restore();
  return lResult;
}

QvResult QvCameraInterface::SaveToXML(QvXMLDocument& aDocument) const {
  return QvGuard(this, [&]() -> QvResult {
    XMLCursorKeeper lKeeper(aDocument);
    const QvDevice& lDevice = GetGrabber().GetDevice();
    // Must come first: it provides the device's element in which InternalSave writes.
    if (lDevice.CreateDeviceInXML(aDocument) != QV_RESULT_OK) return SetErrorInfo(lDevice);
    return InternalSave(aDocument);
  });
}

QvResult QvCameraInterface::LoadFromXML(QvXMLDocument& aDocument) {
  return QvGuard(this, [&]() -> QvResult {
    XMLCursorKeeper lKeeper(aDocument);
    const QvDevice& lDevice = GetGrabber().GetDevice();
    // If the device is not found, the load has not begun and the camera's settings are untouched.
    if (lDevice.LocateDeviceInXML(aDocument) != QV_RESULT_OK) return SetErrorInfo(lDevice);
    return InternalLoad(aDocument);
  });
}
