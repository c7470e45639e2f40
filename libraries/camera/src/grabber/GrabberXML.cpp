// The grabber in configuration documents: its "grabber" element inside the device's "camera" element,
// with the persistent parameters and "grabber_extensions", and the reader of the older layout (before
// version 2.2) with its one value element per setting.
#include <cstdio>
#include <optional>
#include <variant>
#include <vector>

#include "GrabberRegisters.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvGrabberExtension.h"
#include "QvGrabberInternal.h"
#include "QvXMLDocument.h"
#include "RepositoryValues.h"
#include "XMLCursorKeeper.h"
#include "XMLWriteAhead.h"

namespace gp = grabber_parameter;

namespace {

const QvString kGrabber("grabber");
const QvString kGrabberExtensions("grabber_extensions");
// InternalSave marks this layout with SetVersion(2, 2); here it is one number, 2 + 2/1000, to
// compare with what GetVersion delivers.
constexpr double kCurrentGrabberLayout = 2.002;

// The grabber, its extensions and the device's test pattern as they are before a load.
class GrabberSnapshot {
 public:
  // Reading the values can itself leave an error record, so the records of the grabber and of its
  // device are copied first and put back at the end. Taking a snapshot thus does not change what a
  // caller later reads as the last error.
  explicit GrabberSnapshot(QvGrabber& g) : mGrabber(g) {
    QvErrorInfo lRecord;
    // GetErrorInfo returns the recorded result itself, so anything but QV_RESULT_OK means that
    // there is a record to keep.
    const bool lHadRecord = g.GetErrorInfo(&lRecord) != QV_RESULT_OK;
    mValues.emplace_back(g);
    for (uint32_t i = 0; i < g.GetExtensionCount(); ++i) mValues.emplace_back(*g.GetExtensionByIndex(i));
    bool lPattern = false;
    QvErrorInfo lDeviceRecord;
    const bool lDeviceHadRecord = g.GetDevice().GetErrorInfo(&lDeviceRecord) != QV_RESULT_OK;
    // A device that cannot deliver the test pattern leaves mPattern empty, and Restore then does
    // not write it.
    if (g.GetDevice().GetParameter(device_parameter::DATA_GENERATOR, lPattern) == QV_RESULT_OK)
      mPattern = lPattern;
    if (lDeviceHadRecord)
      g.GetDevice().SetErrorInfo(lDeviceRecord);
    else
      g.GetDevice().ClearErrorInfo();
    if (lHadRecord)
      g.SetErrorInfo(lRecord);
    else
      g.ClearErrorInfo();
  }
  // Puts every value back; the grabber keeps the record of the failure.
  void Restore() {
    // The failure is copied before the values are written back, because those writes go through
    // the same grabber and could replace its record.
    QvErrorInfo lFailure;
    mGrabber.GetErrorInfo(&lFailure);
    for (RepositoryValues& lValues : mValues) lValues.Restore();
    if (mPattern) mGrabber.GetDevice().SetParameter(device_parameter::DATA_GENERATOR, *mPattern);
    mGrabber.SetErrorInfo(lFailure);
  }

 private:
  // Held by reference: the grabber must outlive the snapshot, which InternalLoad keeps on its
  // stack.
  QvGrabber& mGrabber;
  // The grabber's own values come first, then those of its extensions in index order; Restore
  // writes them back in that order.
  std::vector<RepositoryValues> mValues;
  std::optional<bool> mPattern;
};

// Inside a new "grabber": the persistent parameters, then "grabber_extensions".
QvResult WriteGrabber(const QvGrabber& g, QvXMLDocument& aDocument) {
  // The qualified name picks the base class's writer. QvGrabber's own SaveToXML would go through
  // InternalSave and come back here without end. A failure is already in the grabber's record, so
  // its code is returned as it is.
  if (g.QvPersistentRepository::SaveToXML(aDocument) != QV_RESULT_OK) return g.GetErrorInfo(nullptr);
  if (aDocument.CreateElement(kGrabberExtensions) != QV_RESULT_OK) return g.SetErrorInfo(aDocument);
  for (uint32_t i = 0; i < g.GetExtensionCount(); ++i) {
    const QvGrabberExtension& lExtension = *g.GetExtensionByIndex(i);
    if (lExtension.SaveToXML(aDocument) != QV_RESULT_OK) return g.SetErrorInfo(lExtension);
  }
  return QV_RESULT_OK;
}

// Reads the named child into every channel's parameter aBase + c; a missing child is skipped.
template <class T>
void ReadForEveryChannel(QvGrabber& g, QvXMLDocument& aDocument, const char* aName, uint32_t aBase) {
  // T chooses the type in which the document's text is read and the parameter is written, so it
  // has to fit the parameter.
  T lValue{};
  if (aDocument.GetValue(QvString(aName), lValue) != QV_RESULT_OK) return;
  const uint32_t lCount = g.GetParameterInt(gp::CHANNEL_COUNT);
  // A setting's channels have consecutive IDs: with two channels, FRAME_SKIP is written at
  // FRAME_SKIP + 0 and FRAME_SKIP + 1.
  for (uint32_t c = 0; c < lCount; ++c) g.SetParameter(aBase + c, lValue);
}

// An optional value with its default; stored as read, its result not examined (an older firmware may
// lack the parameter).
template <class T>
void ReadOptional(QvGrabber& g, QvXMLDocument& aDocument, const char* aName, uint32_t aID, T aDefault) {
  T lValue = aDefault;
  // The default is assigned again because a failed read may have changed lValue.
  if (aDocument.GetValue(QvString(aName), lValue) != QV_RESULT_OK) lValue = aDefault;
  g.SetParameter(aID, lValue);
}

// Reads in two passes: values directly under "grabber" go to all channels, then a "triggering"
// element with a channel's id overrides them for that channel. An error returns at once, with the
// cursor deep in the document and some parameters already written; InternalLoad's cursor keeper
// and snapshot take care of both.
QvResult LoadOlderGrabberLayout(QvGrabber& g, QvXMLDocument& aDocument) {
  if (aDocument.GotoElement(kGrabber) != QV_RESULT_OK)
    return QV_FAIL(&g, "No settings for grabber in XML", QV_RESULT_CORRUPTED_FILE);
  // Asked once for the whole load: a setting that this grabber lacks is neither looked for in the
  // document nor written.
  const bool lGPIO = g.HasParameter(gp::GPIO_TRIGGER);
  const bool lRetrigger = g.HasParameter(gp::AUTOMATIC_INTERNAL_RETRIGGER);
  ReadForEveryChannel<bool>(g, aDocument, "force_single_shot", gp::FORCE_SINGLE_SHOT);
  ReadForEveryChannel<unsigned short>(g, aDocument, "frame_skip", gp::FRAME_SKIP);
  if (lGPIO) ReadForEveryChannel<bool>(g, aDocument, "gpio_trigger", gp::GPIO_TRIGGER);
  if (lRetrigger)
    ReadForEveryChannel<bool>(g, aDocument, "auto_internal_retrigger", gp::AUTOMATIC_INTERNAL_RETRIGGER);

  const uint32_t lCount = g.GetParameterInt(gp::CHANNEL_COUNT);
  for (uint32_t c = 0; c < lCount; ++c) {
    char lID[16];
    snprintf(lID, sizeof(lID), "%d", int(c));
    // Without its own element a channel keeps what the first pass gave it, and its pipe count
    // stays as it was.
    if (aDocument.GotoElement(QvString("triggering"), QvString("id"), QvString(lID)) != QV_RESULT_OK)
      continue;
    bool lSingle = false, lGPIOValue = false, lRetriggerValue = false;
    unsigned short lSkip = 0;
    unsigned char lPipes = 2;
    // Inside "triggering" these values are mandatory, unlike in the first pass. All are read
    // before the first is written, so a broken element changes nothing of its channel.
    if (aDocument.GetValue(QvString("force_single_shot"), lSingle) != QV_RESULT_OK ||
        aDocument.GetValue(QvString("frame_skip"), lSkip) != QV_RESULT_OK ||
        (lGPIO && aDocument.GetValue(QvString("gpio_trigger"), lGPIOValue) != QV_RESULT_OK) ||
        (lRetrigger &&
         aDocument.GetValue(QvString("auto_internal_retrigger"), lRetriggerValue) != QV_RESULT_OK))
      return g.SetErrorInfo(aDocument);
    if (aDocument.GetValue(QvString("pipe_count"), lPipes) != QV_RESULT_OK) lPipes = 2;
    g.SetParameter(gp::FORCE_SINGLE_SHOT + c, lSingle);
    g.SetParameter(gp::FRAME_SKIP + c, lSkip);
    if (lGPIO) g.SetParameter(gp::GPIO_TRIGGER + c, lGPIOValue);
    if (lRetrigger) g.SetParameter(gp::AUTOMATIC_INTERNAL_RETRIGGER + c, lRetriggerValue);
    g.SetParameter(gp::PIPE_COUNT + c, lPipes);
    // Back to "grabber", where the search for the next channel's id has to start.
    if (aDocument.GotoParentElement() != QV_RESULT_OK) return g.SetErrorInfo(aDocument);
  }

  // Mandatory in this layout, unlike the optional values that follow, and stored in the device
  // instead of the grabber.
  bool lPattern = false;
  if (aDocument.GetValue(QvString("test_pattern"), lPattern) != QV_RESULT_OK)
    return g.SetErrorInfo(aDocument);
  g.GetDevice().SetParameter(device_parameter::DATA_GENERATOR, lPattern);

  if (g.HasParameter(gp::WATER_LEVEL))
    ReadOptional<unsigned char>(g, aDocument, "water_level", gp::WATER_LEVEL, 1);
  ReadOptional<unsigned char>(g, aDocument, "pixel_shifting", gp::PIXEL_SHIFTING, 0);
  ReadOptional<unsigned char>(g, aDocument, "port_mapping", gp::PORT_MAPPING, 0);
  ReadOptional<bool>(g, aDocument, "pixel_inversion", gp::PIXEL_INVERSION, false);
  ReadOptional<bool>(g, aDocument, "bad_images_passthrough", gp::BAD_IMAGE_PASSTHROUGH, false);
  ReadOptional<bool>(g, aDocument, "ignore_missing_packets", gp::IGNORE_MISSING_PACKETS, false);
  ReadOptional<unsigned int>(g, aDocument, "max_pending_resends", gp::MAXIMUM_PENDING_REQUESTS, 512u);
  ReadOptional<unsigned char>(g, aDocument, "interlaced_field_mode", gp::INTERLACED_FIELD_MODE, 0);
  ReadOptional<bool>(g, aDocument, "undefined_size_x", gp::UNDEFINED_SIZE_X, false);
  ReadOptional<bool>(g, aDocument, "undefined_size_Y", gp::UNDEFINED_SIZE_Y, false);
  if (g.HasParameter(gp::IMAGE_SEQUENCE_IN_DATA))
    ReadOptional<bool>(g, aDocument, "image_sequence_id_in_data", gp::IMAGE_SEQUENCE_IN_DATA, false);

  // In this layout the device reads with the cursor at "grabber"; the current layout loads it
  // before that element is entered.
  if (g.GetDevice().InternalLoad(aDocument) != QV_RESULT_OK) return g.SetErrorInfo(g.GetDevice());

  // Without "grabber_extensions" each extension still reads its settings at "grabber".
  const bool lEntered = aDocument.GotoElement(kGrabberExtensions) == QV_RESULT_OK;
  for (uint32_t i = 0; i < g.GetExtensionCount(); ++i) {
    QvGrabberExtension& lExtension = *g.GetExtensionByIndex(i);
    if (lExtension.LoadFromXML(aDocument) != QV_RESULT_OK) return g.SetErrorInfo(lExtension);
  }
  // One step up for "grabber_extensions" if it was entered, then one for "grabber": the number of
  // steps must match the elements entered.
  if (lEntered && aDocument.GotoParentElement() != QV_RESULT_OK) return g.SetErrorInfo(aDocument);
  if (aDocument.GotoParentElement() != QV_RESULT_OK) return g.SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}

// The device reads at its own element, so it is loaded before the cursor enters "grabber". Both
// "grabber" and "grabber_extensions" must be there: a missing one fails the load.
QvResult LoadCurrentGrabberLayout(QvGrabber& g, QvXMLDocument& aDocument) {
  if (g.GetDevice().InternalLoad(aDocument) != QV_RESULT_OK) return g.SetErrorInfo(g.GetDevice());
  if (aDocument.GotoElement(kGrabber) != QV_RESULT_OK) return g.SetErrorInfo(aDocument);
  // Qualified for the same reason as in WriteGrabber: QvGrabber's LoadFromXML would locate the
  // device again and end up back here.
  if (g.QvPersistentRepository::LoadFromXML(aDocument) != QV_RESULT_OK) return g.GetErrorInfo(nullptr);
  if (aDocument.GotoElement(kGrabberExtensions) != QV_RESULT_OK) return g.SetErrorInfo(aDocument);
  for (uint32_t i = 0; i < g.GetExtensionCount(); ++i) {
    QvGrabberExtension& lExtension = *g.GetExtensionByIndex(i);
    if (lExtension.LoadFromXML(aDocument) != QV_RESULT_OK) return g.SetErrorInfo(lExtension);
  }
  // Two levels up, out of "grabber_extensions" and then out of "grabber".
  if (aDocument.GotoParentElement() != QV_RESULT_OK || aDocument.GotoParentElement() != QV_RESULT_OK)
    return g.SetErrorInfo(aDocument);
  return QV_RESULT_OK;
}

}  // namespace

// Expects the cursor at the device's element, where SaveToXML has put it.
QvResult QvGrabber::InternalSave(QvXMLDocument& aDocument) const {
  return QvGuard(this, [&]() -> QvResult {
    // The device's element comes first, the grabber's after it. The grabber's element is written once,
    // before the device's element is replaced, and moved behind it afterwards: a failure in either
    // takes the new element out again and leaves the document as it was. The earlier "grabber" and
    // the version change only at the end.
    XMLCursorKeeper lKeeper(aDocument);
    // Remembered now, since after the write a "grabber" is found in either case. The search enters
    // the element, hence the step back to the parent.
    const bool lEarlier = aDocument.GotoElement(kGrabber) == QV_RESULT_OK;
    if (lEarlier && aDocument.GotoParentElement() != QV_RESULT_OK) return SetErrorInfo(aDocument);
    const QvResult lResult = WriteAheadOfNestedSave(
        *this, aDocument, kGrabber, [&] { return WriteGrabber(*this, aDocument); },
        [&] {
          return GetDevice().InternalSave(aDocument) == QV_RESULT_OK ? QV_RESULT_OK
                                                                     : SetErrorInfo(GetDevice());
        });
    if (lResult != QV_RESULT_OK) return lResult;
    // The earlier "grabber" lies before the new one.
    if (lEarlier &&
        (aDocument.GotoElement(kGrabber) != QV_RESULT_OK || aDocument.DeleteElement() != QV_RESULT_OK))
      return SetErrorInfo(aDocument);
    // InternalLoad chooses its reader by this number, so it may change only once the new layout is
    // complete.
    if (aDocument.SetVersion(2, 2) != QV_RESULT_OK) return SetErrorInfo(aDocument);
    return QV_RESULT_OK;
  });
}

// The snapshot is taken before the document is read, and Restore runs after the guarded part, so
// one place handles a failure from either reader.
QvResult QvGrabber::InternalLoad(QvXMLDocument& aDocument) {
  GrabberSnapshot lBefore(*this);
  const QvResult lResult = QvGuard(this, [&]() -> QvResult {
    double lVersion = 0;
    if (aDocument.GetVersion(lVersion) != QV_RESULT_OK) return SetErrorInfo(aDocument);
    XMLCursorKeeper lKeeper(aDocument);
    // The tolerance absorbs rounding in the version's fraction: 2.002 passes even if it arrives
    // slightly smaller, while 2.001 is a whole thousandth lower and goes to the older reader.
    if (lVersion >= kCurrentGrabberLayout - 1e-9) return LoadCurrentGrabberLayout(*this, aDocument);
    return LoadOlderGrabberLayout(*this, aDocument);
  });
  if (lResult != QV_RESULT_OK) lBefore.Restore();
  return lResult;
}

QvResult QvGrabber::SaveToXML(QvXMLDocument& aDocument) const {
  XMLCursorKeeper lKeeper(aDocument);
  if (GetDevice().CreateDeviceInXML(aDocument) != QV_RESULT_OK) return SetErrorInfo(GetDevice());
  return InternalSave(aDocument);
}

QvResult QvGrabber::LoadFromXML(QvXMLDocument& aDocument) {
  XMLCursorKeeper lKeeper(aDocument);
  // A document without this device fails here, before any parameter is touched, so no snapshot is
  // needed yet.
  if (GetDevice().LocateDeviceInXML(aDocument) != QV_RESULT_OK) return SetErrorInfo(GetDevice());
  return InternalLoad(aDocument);
}
