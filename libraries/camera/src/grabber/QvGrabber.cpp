// QvGrabber: construction and parameters, the device link and its callback, the extension list, the
// camera link, and the operations that later parts of the library fill in.
#include "QvGrabber.h"

#include <qvp/assert.h>

#include <cstdio>
#include <initializer_list>

#include "GrabberRegisters.h"
#include "QvCameraInterface.h"
#include "QvCameraLinkExtension.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvGrabberExtension.h"
#include "QvGrabberInternal.h"
#include "camera/QvCameraInterfaceInternal.h"
#include "decoders/VideoDecoderExtensions.h"

namespace gp = grabber_parameter;
namespace gd = device_parameter;

namespace {

constexpr uint32_t kReadOnlyHidden = QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_HIDDEN;
// Shared by the methods that need a live device, so that they all report the same text.
const char kNotConnected[] = "Grabber is not connected";

// The device calls this at the end of every connection and automatic reconnection.
uint32_t GrabberDeviceCallback(void* aContext, uint32_t aKind) {
  QV_ASSERT(aContext != 0);
  if (aContext == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  if (aKind != QvDevice::CB_ON_CONNECT) {
    QV_ASSERT(false);
    return QV_RESULT_INTERNAL_ERROR;
  }
  // The context must be exactly the QvGrabberInternal pointer that the constructors pass to
  // RegisterCallback, since a void pointer carries no type to check.
  return static_cast<QvGrabberInternal*>(aContext)->OnDeviceReady();
}

// Stand-by object for GetPerformanceMonitor, which returns a reference and so needs something to
// refer to when the channel is invalid. One instance is shared by all grabbers.
QvPerfMonitor& SpareMonitor() {
  static QvPerfMonitor sMonitor;
  return sMonitor;
}

// Builds names such as "Frame Skip channel 2" or, with another kind, "Tap Right To Left tap 1".
// Text beyond 95 characters would be cut off.
QvString ChannelName(const char* aBase, uint32_t aChannel, const char* aKind = "channel") {
  char lName[96];
  snprintf(lName, sizeof(lName), "%s %s %u", aBase, aKind, aChannel);
  return QvString(lName);
}

}  // namespace

// Channel records.

ChannelInfo::ChannelInfo(QvGrabber& aGrabber, uint32_t aID)
    : QvChannel(aID, QvString()), mGrabber(&aGrabber), mPerfMonitor(std::make_unique<QvPerfMonitor>()) {}

// The grabbing thread is brought down before the monitor is stopped and the members are released,
// so the record outlives the thread that works with it.
ChannelInfo::~ChannelInfo() {
  DestroyGrabbingThread(mGrabbingThread);
  if (mPerfMonitor) mPerfMonitor->StopContinuous();
}

// The private record.

QvGrabberInternal::QvGrabberInternal(QvGrabber& aGrabber, QvDevice* aDevice, bool aOwnsDevice,
                                     bool aMultiChannel, uint32_t aSingleModeChannelID)
    : mGrabber(aGrabber), mOwnsDevice(aOwnsDevice), mDevice(aDevice) {
  // This runs while the grabber's own mInternal is still null, as the pointer is assigned only
  // after this constructor returns. Nothing called from here may use grabber methods that go
  // through mInternal. In multi-channel mode the single mode channel is always 0.
  RegisterParameters(aMultiChannel, aMultiChannel ? 0 : aSingleModeChannelID);
  // Every possible channel gets its record at once, whatever the channel count is, so the map does
  // not change when a device with more channels is connected.
  for (uint32_t c = 0; c < gp::CHANNEL_MAX; ++c) mChannels[c] = std::make_unique<ChannelInfo>(aGrabber, c);
}

// The extensions are held as raw pointers and need the grabber, so ~QvGrabber must have called
// ClearExtensions before this point.
QvGrabberInternal::~QvGrabberInternal() { QV_ASSERT(mExtensions.empty()); }

void QvGrabberInternal::RegisterParameters(bool aMultiChannel, uint32_t aChannelID) {
  QvGrabber& g = mGrabber;
  // Minimum, maximum and default are the same number, which pins the parameter to the mode chosen
  // at construction. The single mode channel below is pinned in the same way.
  g.AddParameter("Multi Channel", QV_PARAMETER_BOOL, int64_t(aMultiChannel), int64_t(aMultiChannel),
                 gp::MULTI_CHANNEL, int64_t(aMultiChannel));
  g.SetAttributes(uint32_t(gp::MULTI_CHANNEL), kReadOnlyHidden);
  g.AddParameter("Single Mode Channel ID", QV_PARAMETER_INTEGER, int64_t(aChannelID), int64_t(aChannelID),
                 gp::SINGLE_MODE_CHANNEL_ID, int64_t(aChannelID));
  g.SetAttributes(uint32_t(gp::SINGLE_MODE_CHANNEL_ID), kReadOnlyHidden);
  // Starts at 1 and is replaced by CreateExtensions once the device is known.
  g.AddParameter("Channel Count", QV_PARAMETER_INTEGER, int64_t(1), int64_t(4), gp::CHANNEL_COUNT,
                 int64_t(1));
  g.SetAttributes(uint32_t(gp::CHANNEL_COUNT), kReadOnlyHidden);

  auto lAdd = [&](uint32_t aID, const QvString& aName, uint32_t aType, int64_t aMin, int64_t aMax,
                  int64_t aDefault) {
    // An ID that is already registered keeps its parameter and value.
    if (!g.HasParameter(aID)) g.AddParameter(aName, aType, aMin, aMax, aID, aDefault);
  };
  auto lInt = [&](uint32_t aID, const char* aName, int64_t aMin, int64_t aMax, int64_t aDefault) {
    lAdd(aID, aName, QV_PARAMETER_INTEGER, aMin, aMax, aDefault);
  };
  auto lBool = [&](uint32_t aID, const char* aName) { lAdd(aID, aName, QV_PARAMETER_BOOL, 0, 1, 0); };
  lInt(gp::SIZE_X, "Size X", QvGrabber::SIZE_X_MIN, QvGrabber::SIZE_X_MAX, 640);
  lInt(gp::SIZE_Y, "Size Y", QvGrabber::SIZE_Y_MIN, QvGrabber::SIZE_Y_MAX, 480);
  lInt(gp::OFFSET_X, "Offset X", QvGrabber::OFFSET_X_MIN, QvGrabber::OFFSET_X_MAX, 0);
  lInt(gp::OFFSET_Y, "Offset Y", QvGrabber::OFFSET_Y_MIN, QvGrabber::OFFSET_Y_MAX, 0);
  lBool(gp::UNDEFINED_SIZE_X, "Undefined Size X");
  lBool(gp::UNDEFINED_SIZE_Y, "Undefined Size Y");
  lInt(gp::DECIMATION_X, "Decimation X", QvGrabber::DECIMATION_X_MIN, QvGrabber::DECIMATION_X_MAX, 1);
  lInt(gp::DECIMATION_Y, "Decimation Y", QvGrabber::DECIMATION_Y_MIN, QvGrabber::DECIMATION_Y_MAX, 1);
  lInt(gp::DECIMATION_BLOCK_X, "Decimation Block X", QvGrabber::DECIMATION_BLOCK_X_MIN,
       QvGrabber::DECIMATION_BLOCK_X_MAX, 1);
  lInt(gp::DECIMATION_BLOCK_Y, "Decimation Block Y", QvGrabber::DECIMATION_BLOCK_Y_MIN,
       QvGrabber::DECIMATION_BLOCK_Y_MAX, 1);
  lInt(gp::PIXEL_DEPTH, "Pixel Depth", QvGrabber::PIXEL_WIDTH_MIN, QvGrabber::PIXEL_WIDTH_MAX, 8);
  lInt(gp::TAP_QUANTITY, "Tap Quantity", QvGrabber::TAP_QTY_MIN, QvGrabber::TAP_QTY_MAX, 1);
  lBool(gp::LINE_SCAN, "Line Scan");
  lBool(gp::RGN_ENABLED, "RGN Enabled");
  lBool(gp::INTERLACED, "Interlaced");
  lBool(gp::NORMALIZED, "Normalized");
  lBool(gp::PACKED, "Packed");
  lInt(gp::INTERLACED_FIELD_MODE, "Interlaced Field Mode", 0, 3, 0);
  lBool(gp::BAD_IMAGE_PASSTHROUGH, "Bad Image Passthrough");
  lBool(gp::IGNORE_MISSING_PACKETS, "Ignore Missing Packets");
  // The default is that of a default receive setting's pending resend requests.
  lInt(gp::MAXIMUM_PENDING_REQUESTS, "maximum Pending Requests", 0, 4096, 512);
  // The default is the upper limit, the largest 32-bit number.
  lInt(gp::IMAGE_SIZE, "Image Size", 0, 0xFFFFFFFF, 0xFFFFFFFF);
  // Per-channel parameters take the base ID plus the channel number, so each base needs
  // CHANNEL_MAX consecutive IDs of its own. Channel 2 of the frame skip is FRAME_SKIP + 2.
  for (uint32_t c = 0; c < gp::CHANNEL_MAX; ++c) {
    lAdd(gp::FORCE_SINGLE_SHOT + c, ChannelName("Force Single Shot", c), QV_PARAMETER_BOOL, 0, 1, 0);
    lAdd(gp::FRAME_SKIP + c, ChannelName("Frame Skip", c), QV_PARAMETER_INTEGER, QvGrabber::FRAME_SKIP_MIN,
         QvGrabber::FRAME_SKIP_MAX, 0);
    lAdd(gp::PIPE_COUNT + c, ChannelName("Pipe Count", c), QV_PARAMETER_INTEGER, 0, 2, 2);
  }
  lInt(gp::GRABBING_BUFFER, "Grabbing Buffer", 0, 0x7FFFFFFFFFFFFFFF, 0);
  lInt(gp::GRABBING_FLAGS, "Grabbing Flags", 0, 0xFFFFFFFF, 0);
  // These two are kept out of stored configurations and out of view, unlike the settings above.
  for (uint32_t lID : {uint32_t(gp::GRABBING_BUFFER), uint32_t(gp::GRABBING_FLAGS)}) {
    g.SetPersistent(lID, false);
    g.SetHidden(lID, true);
  }
  lAdd(gp::SUPPORTS_SEPARATE_CHANNEL_WINDOWING, "Supports Separate Channel Windowing", QV_PARAMETER_BOOL, 0,
       0, 0);
  // Adds the read-only and hidden bits to the existing attributes and removes the persistent one,
  // leaving the others as they are. With a range of 0 to 0 the value stays false.
  g.SetAttributes(uint32_t(gp::SUPPORTS_SEPARATE_CHANNEL_WINDOWING),
                  (g.GetAttributes(uint32_t(gp::SUPPORTS_SEPARATE_CHANNEL_WINDOWING)) | kReadOnlyHidden) &
                      ~uint32_t(QV_PARAMETER_ATTRIBUTE_PERSISTENT));
}

// Throws for an ID without a record, so a caller must either check the channel first, as
// GetPerformanceMonitor does, or run inside QvGuard.
ChannelInfo& QvGrabberInternal::GetChannelInfo(const QvChannel& aChannel) const {
  QV_ASSERT(aChannel.GetID() < (unsigned short)mGrabber.GetParameterInt(gp::CHANNEL_COUNT));
  auto lFound = mChannels.find(aChannel.GetID());
  if (lFound == mChannels.end()) QV_THROW("Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  return *lFound->second;
}

// Deletes the extensions and empties the list, the ID index and the type counts together, since
// the index holds positions in the list. Pointers handed out by GetExtension are invalid
// afterwards.
void QvGrabberInternal::ClearExtensions() {
  for (QvGrabberExtension* lExtension : mExtensions) delete lExtension;
  mExtensions.clear();
  mExtensionIndex.clear();
  mExtensionTypeCount.clear();
}

// Takes ownership in every case: on success the list holds the extension until ClearExtensions,
// and a duplicate ID destroys it on return.
QvResult QvGrabberInternal::AddExtension(std::unique_ptr<QvGrabberExtension> aExtension) {
  QV_ASSERT(!mGrabber.HasExtension(aExtension->GetID()));
  if (mGrabber.HasExtension(aExtension->GetID())) {
    return QV_FAIL(&mGrabber, "Extension already exists!", QV_RESULT_INVALID_ARGUMENT);
  }
  // The current size is the position the extension is about to get, so this must come before
  // push_back. The first extension is filed under index 0.
  mExtensionIndex[aExtension->GetID()] = uint32_t(mExtensions.size());
  ++mExtensionTypeCount[aExtension->GetType()];
  mExtensions.push_back(aExtension.release());
  return QV_RESULT_OK;
}

// Expects a connected device, whose parameters decide the channel count and the kind of extension.
// Connect empties the list beforehand, so IDs do not collide with those of an earlier connection.
void QvGrabberInternal::CreateExtensions() {
  QvGrabber& g = mGrabber;
  const uint32_t lCount =
      g.GetParameterBool(gp::MULTI_CHANNEL) ? mDevice->GetParameterInt(gd::CHANNEL_COUNT) : 1;
  // The count is read-only for users of the grabber; the mark is lifted just for this store.
  g.SetReadOnly(gp::CHANNEL_COUNT, false);
  g.SetParameter(uint32_t(gp::CHANNEL_COUNT), lCount);
  g.SetReadOnly(gp::CHANNEL_COUNT, true);
  const uint32_t lModule = mDevice->GetParameterInt(gd::MODULE_ID);
  switch (lModule) {
    case 1:
    case 6:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 17:
    case 19:
    case 21: {
      // Module IDs that reach this line must also be known to FamilyOf in
      // QvCameraLinkExtension.cpp. The extension takes its values from the device before it is
      // handed to the list.
      auto lExtension = std::make_unique<QvCameraLinkExtension>(g, 0, 0, uint8_t(lModule));
      lExtension->LoadFromGrabber();
      AddExtension(std::move(lExtension));
      break;
    }
    case 8:
    case 10:
      // The decoder code creates the extensions and passes each one back through the lambda, so
      // they enter the list by the same path and the same duplicate check as the others.
      CreateVideoDecoderExtensions(g, lModule == 8, [this](std::unique_ptr<QvGrabberExtension> aExtension) {
        AddExtension(std::move(aExtension));
      });
      break;
    default:
      break;
  }
}

// The caller must keep the returned lock for as long as it needs the settings. On this grabber's
// own grabbing thread it comes back empty and does not wait, so ownership cannot be assumed there.
std::unique_lock<std::recursive_mutex> QvGrabberInternal::LockSettings() {
  if (IsGrabbingThreadOf(mGrabber)) return {};
  return std::unique_lock<std::recursive_mutex>(mCameraMutex);
}

// Runs at the end of each device connection and decides who restores the settings: nobody for a
// slave or during Connect, the linked camera if there is one, otherwise the grabber itself. During
// SaveConfig the camera is passed over and the registers are written directly.
QvResult QvGrabberInternal::OnDeviceReady() {
  const QvResult lResult = QvGuard(&mGrabber, [&]() -> QvResult {
    if (!mDevice->GetParameterBool(gd::DATA_SENDING_MODE_MASTER)) return QV_RESULT_OK;
    // A reconnected device streams nothing: the next grab of each channel asks for images again.
    for (auto& lChannel : mChannels) lChannel.second->mContinuous = false;
    // Connect and the constructor for a connected device handle the settings themselves, so
    // nothing is written here while they are at work.
    if (mConnecting) return QV_RESULT_OK;
    // A linked camera writes its settings and the grabber's; its SaveConfig comes back here with
    // saving set, and the grabber then writes the registers.
    if (!mSaving && mCamera != nullptr) {
      mCamera->UpdateToCamera(true);
      return QV_RESULT_OK;
    }
    return WriteGrabberSettings(mGrabber);
  });
  // SaveConfig picks the outcome up from here, as the device does not hand the callback's return
  // value on.
  if (mSaving) mSaveResult = lResult;
  return lResult;
}

// The grabber.

QvGrabber::QvGrabber(bool aMultiChannel, uint32_t aSingleModeChannelID)
    : QvPersistentRepository("Grabber", 0xFFFFFFFF), mInternal(nullptr) {
  // This grabber creates its device and, through the ownership flag, deletes it in the destructor.
  // The callback is registered last because its context is the finished private record.
  QvDevice* lDevice = new QvDevice();
  mInternal = new QvGrabberInternal(*this, lDevice, true, aMultiChannel, aSingleModeChannelID);
  GroupParametersInXML(false);
  lDevice->RegisterCallback(QvDevice::CB_ON_CONNECT, &GrabberDeviceCallback, mInternal);
}

QvGrabber::QvGrabber(QvDevice& aDevice, bool aMultiChannel, uint32_t aSingleModeChannelID)
    : QvPersistentRepository("Grabber", 0xFFFFFFFF), mInternal(nullptr) {
  // The device stays the caller's and must outlive the grabber, whose destructor still uses it to
  // withdraw the callback.
  mInternal = new QvGrabberInternal(*this, &aDevice, false, aMultiChannel, aSingleModeChannelID);
  GroupParametersInXML(false);
  aDevice.RegisterCallback(QvDevice::CB_ON_CONNECT, &GrabberDeviceCallback, mInternal);
  // The connection was made before the callback was registered, so its settings are read here. The
  // flag keeps the callback from writing registers in the meantime.
  if (aDevice.IsConnected()) {
    mInternal->mConnecting = true;
    LoadConfig();
    mInternal->mConnecting = false;
  }
}

QvGrabber::~QvGrabber() {
  // Withdrawn first: a disconnection or reconnection from here on must not reach this grabber.
  mInternal->mDevice->RegisterCallback(QvDevice::CB_ON_CONNECT, nullptr, nullptr);
  // Channels are stopped and the device is closed while the private record is still whole.
  if (IsConnected()) Disconnect();
  // Disconnect already clears the list; this covers a grabber that was not connected.
  mInternal->ClearExtensions();
  // Cameras still bound to this grabber (a caller that let the grabber go first) are left without
  // it: their destruction then skips the unlink and the stops it would have made here.
  {
    std::lock_guard<std::recursive_mutex> lLock(mInternal->mCameraMutex);
    for (QvCameraInterface* lCamera : mInternal->mBoundCameras) lCamera->GetInternal()->mGrabber = nullptr;
    mInternal->mBoundCameras.clear();
    mInternal->mCamera = nullptr;
  }
  // The channel records end their grabbing threads, so they must go before the device does.
  mInternal->mChannels.clear();
  if (mInternal->mOwnsDevice) delete mInternal->mDevice;
  mInternal->mDevice = nullptr;
  delete mInternal;
}

QvDevice& QvGrabber::GetDevice() const {
  QV_ASSERT(mInternal->mDevice != 0);
  return *mInternal->mDevice;
}

// Through GetDevice: a grabber over other grabbers answers for the device that leads them.
bool QvGrabber::IsConnected() const { return GetDevice().IsConnected(); }

bool QvGrabber::IsMulticastSlave() const {
  // Both conditions are needed: the sending mode must match and this side must not be the master.
  return GetDevice().GetParameterInt(gd::DATA_SENDING_MODE) == 1 &&
         !GetDevice().GetParameterBool(gd::DATA_SENDING_MODE_MASTER);
}

QvResult QvGrabber::Connect(const QvConfig& aConfig, uint32_t aFlags) {
  QV_ASSERT(!IsConnected());
  if (IsConnected()) return QV_FAIL(this, "Grabber is already connected", QV_RESULT_NOT_CONNECTED);
  // Starting below zero makes a configuration without the entry count as having no selected
  // device.
  int64_t lCurrent = -1;
  aConfig.GetParameter(ENTRY_CURRENT_INDEX, lCurrent);
  if (lCurrent < 0)
    return QV_FAIL(this, "No device is selected in QvConfig object", QV_RESULT_NO_SELECTED_ITEM);
  // The device runs the callback before its Connect returns. The flag makes OnDeviceReady leave
  // the registers alone, because the choice between saving and loading is made further down.
  mInternal->mConnecting = true;
  mInternal->ClearExtensions();
  // The grabber's own flag bits never reach the device.
  QvResult lResult = GetDevice().Connect(aConfig, aFlags & 0xFFFF);
  // Must be cleared before SaveConfig below, which depends on the callback to write the registers.
  mInternal->mConnecting = false;
  if (lResult != QV_RESULT_OK) return SetErrorInfo(GetDevice());
  if (RegisterConditionalParameters() != QV_RESULT_OK) {
    // The error is fetched before Disconnect, whose own calls could replace it.
    lResult = GetErrorInfo(nullptr);
    Disconnect();
    return lResult;
  }
  mInternal->CreateExtensions();
  // Reuse sends the grabber's present settings to the device; otherwise the device's settings
  // replace them. As SaveConfig refuses a non-master, reuse fails the whole connection in that
  // mode.
  lResult = (aFlags & FLAG_REUSE_SETTINGS) != 0 ? SaveConfig() : LoadConfig();
  if (lResult != QV_RESULT_OK) {
    // The error is copied aside because Disconnect may record another one, and is put back
    // afterwards for the caller.
    QvErrorInfo lError;
    GetErrorInfo(&lError);
    Disconnect();
    return SetErrorInfo(lError);
  }
  return QV_RESULT_OK;
}

// Matches the parameter set to the connected device, so it needs a live connection. Parameters the
// device supports are added if absent, and those it lacks are removed. One that stays keeps its
// value across reconnections.
QvResult QvGrabber::RegisterConditionalParameters() {
  return QvGuard(this, [&]() -> QvResult {
    const uint8_t lMajor = uint8_t(GetDevice().GetParameterInt(gd::VERSION_MAJOR));
    const uint8_t lMinor = uint8_t(GetDevice().GetParameterInt(gd::VERSION_MINOR));
    // True from the given firmware version onwards. With firmware 3.16, the check for 3.14 holds
    // and the one for 3.53 does not.
    auto lPresent = [&](uint8_t aMajor, uint8_t aMinor) {
      return CompareFirmwareVersion(lMajor, lMinor, aMajor, aMinor) >= 0;
    };
    auto lKeep = [&](bool aPresent, uint32_t aID, const QvString& aName, uint32_t aType, int64_t aMax,
                     int64_t aDefault) {
      if (aPresent && !HasParameter(aID)) AddParameter(aName, aType, int64_t(0), aMax, aID, aDefault);
      if (!aPresent && HasParameter(aID)) RemoveParameter(aID);
    };
    lKeep(lPresent(3, 53), gp::IMAGE_SEQUENCE_IN_DATA, "Image Sequence In Data", QV_PARAMETER_BOOL, 1, 0);
    lKeep(lPresent(3, 14), gp::WATER_LEVEL, "Water Level", QV_PARAMETER_INTEGER, 3, 1);
    const bool lPixelOptions = lPresent(3, 16);
    lKeep(lPixelOptions, gp::PIXEL_SHIFTING, "Pixel Shifting", QV_PARAMETER_INTEGER, 6, 0);
    lKeep(lPixelOptions, gp::PIXEL_INVERSION, "Pixel Inversion", QV_PARAMETER_BOOL, 1, 0);
    // An enumeration needs its texts added along with it, so it cannot go through lKeep. Adding
    // them only with a new parameter prevents duplicate texts on reconnection.
    if (lPixelOptions && !HasParameter(uint32_t(gp::PORT_MAPPING))) {
      AddParameter("Port Mapping", QV_PARAMETER_ENUM, int64_t(0), int64_t(0), gp::PORT_MAPPING, int64_t(0));
      for (const char* lText : {"C B A (default)", "C A B", "B C A", "B A C", "A C B", "A B C"})
        AddEnumParameterValue(uint32_t(gp::PORT_MAPPING), lText);
    }
    if (!lPixelOptions && HasParameter(uint32_t(gp::PORT_MAPPING)))
      RemoveParameter(uint32_t(gp::PORT_MAPPING));
    for (uint32_t c = 0; c < gp::CHANNEL_MAX; ++c) {
      lKeep(lPresent(1, 7), gp::GPIO_TRIGGER + c, ChannelName("GPIO Trigger", c), QV_PARAMETER_BOOL, 1, 0);
      lKeep(lPresent(3, 2), gp::AUTOMATIC_INTERNAL_RETRIGGER + c,
            ChannelName("Automatic Internal Retrigger", c), QV_PARAMETER_BOOL, 1, 0);
    }
    // The tap parameters follow the tap control register; a failed read counts as "no tap control".
    uint32_t lTap = 0;
    // The bit is tested only after a successful read.
    const bool lTaps =
        GetDevice().ReadRegisters(uint32_t(grabber_register::TAP_CONTROL), &lTap, 1, 0) == QV_RESULT_OK &&
        (lTap & grabber_register::TAP_CONTROL_PRESENT) != 0;
    // Register bits become defaults, which count only when a parameter is newly added.
    auto lBit = [&](uint32_t aBit) { return int64_t((lTap >> aBit) & 1); };
    lKeep(lTaps, gp::ENABLE_HARDWARE_TAP_RECONSTRUCTION, "Enable Hardware Tap Reconstruction",
          QV_PARAMETER_BOOL, 1, lBit(28));
    // The register bit has the opposite sense: a clear bit 26 gives a default of 1, a set one
    // gives 0.
    lKeep(lTaps, gp::TAP_RECONSTRUCTION_SEGMENTED, "Tap Reconstruction Segmented", QV_PARAMETER_BOOL, 1,
          1 - lBit(26));
    // True if either of the two top bits, 30 or 31, is set.
    lKeep(lTaps, gp::TAP_RECONSTRUCTION_TIME_MULTIPLEXED, "Tap Reconstruction Time Multiplexed",
          QV_PARAMETER_BOOL, 1, int64_t((lTap >> 30) != 0));
    // Like lKeep, but with a minimum of its own, since the sensor sizes start at -1 for "not
    // defined" and the tap counts at 1.
    auto lKeepRange = [&](uint32_t aID, const char* aName, int64_t aMin, int64_t aMax, int64_t aDefault) {
      if (lTaps && !HasParameter(aID)) AddParameter(aName, QV_PARAMETER_INTEGER, aMin, aMax, aID, aDefault);
      if (!lTaps && HasParameter(aID)) RemoveParameter(aID);
    };
    lKeepRange(gp::TAP_RECONSTRUCTION_TAPS_PER_ROW, "Tap Reconstruction Taps Per Row", 1, 4, 1);
    lKeepRange(gp::TAP_RECONSTRUCTION_TAPS_PER_COLUMN, "Tap Reconstruction Taps Per Column", 1, 4, 1);
    lKeepRange(gp::TAP_RECONSTRUCTION_SENSOR_WIDTH, "Tap Reconstruction Sensor Width", -1, 16383, -1);
    lKeepRange(gp::TAP_RECONSTRUCTION_SENSOR_HEIGHT, "Tap Reconstruction Sensor Height", -1, 16383, -1);
    // Each tap has one bit per direction, from bit 8 for right to left and from bit 16 for bottom
    // to top. A register with 0x00050200 set gives right to left for tap 1 and bottom to top for
    // taps 0 and 2.
    for (uint32_t t = 0; t < 4; ++t) {
      lKeep(lTaps, gp::TAP_RIGHT_TO_LEFT + t, ChannelName("Tap Right To Left", t, "tap"), QV_PARAMETER_BOOL,
            1, lBit(8 + t));
      lKeep(lTaps, gp::TAP_BOTTOM_TO_TOP + t, ChannelName("Tap Bottom To Top", t, "tap"), QV_PARAMETER_BOOL,
            1, lBit(16 + t));
    }
    return QV_RESULT_OK;
  });
}

// Running channels are stopped first, while the device is still connected, then the extensions are
// deleted. Extension pointers obtained earlier must not be used after this.
QvResult QvGrabber::Disconnect() {
  const uint32_t lCount = GetParameterInt(gp::CHANNEL_COUNT);
  for (uint32_t c = 0; c < lCount; ++c) {
    QvChannel lChannel(c, QvString());
    if (IsStarted(lChannel)) StopGrabbing(lChannel);
  }
  mInternal->ClearExtensions();
  return GetDevice().Disconnect();
}

QvPerfMonitor& QvGrabber::GetPerformanceMonitor(const QvChannel& aChannel) const {
  // Checked here because GetChannelInfo would assert or throw. The error is recorded in the
  // grabber, and the caller gets the shared spare monitor.
  if (aChannel.GetID() >= GetParameterInt(gp::CHANNEL_COUNT)) {
    QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
    return SpareMonitor();
  }
  return *mInternal->GetChannelInfo(aChannel).mPerfMonitor;
}

// Adds rules that a plain range cannot express; what passes goes on to the base class.
QvResult QvGrabber::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                   const QvString& aValueS, int64_t aValueI, double aValueD) {
  switch (aID) {
    case gp::SIZE_X:
      // A width of 640 passes, while 642 leaves a remainder of 2 and is refused.
      if (aValueI % 4 != 0)
        return QV_FAIL(this, "Value must be a multiple of 4!", QV_RESULT_INVALID_ARGUMENT);
      break;
    case gp::PIXEL_SHIFTING:
      if (aValueI % 2 != 0) {
        return QV_FAIL(this, "Pixel shifting must be a multiple of 2!", QV_RESULT_INVALID_ARGUMENT);
      }
      break;
    case gp::TAP_RECONSTRUCTION_SENSOR_WIDTH:
      // The registered range starts at -1, so this shuts out 0 to 3 and keeps -1 as the mark for
      // an undefined width.
      if (aValueI != -1 && aValueI < 4) {
        return QV_FAIL(this, "Sensor width must be -1 (not defined) or at least 4",
                       QV_RESULT_INVALID_ARGUMENT);
      }
      break;
    case gp::TAP_RECONSTRUCTION_SENSOR_HEIGHT:
      // Within the registered range, 0 is the one value refused here.
      if (aValueI != -1 && aValueI < 1) {
        return QV_FAIL(this, "Sensor height must be -1 (not defined) or higher than 0",
                       QV_RESULT_INVALID_ARGUMENT);
      }
      break;
    default:
      break;
  }
  return QvPersistentRepository::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

// Camera link.

QvResult QvGrabber::LinkTo(QvCameraInterface& aCamera) {
  // At most one camera can be linked. Linking the same one twice is also an error, with its own
  // message, so calls to LinkTo and UnlinkFrom must pair up.
  if (mInternal->mCamera == &aCamera) {
    return QV_FAIL(this, "Camera is already linked to this grabber", QV_RESULT_STATE_ERROR);
  }
  if (mInternal->mCamera != nullptr) {
    return QV_FAIL(this, "A camera is already linked to the grabber", QV_RESULT_STATE_ERROR);
  }
  // Only the address is kept: the camera remains the caller's, and OnDeviceReady calls it until it
  // is unlinked.
  mInternal->mCamera = &aCamera;
  return QV_RESULT_OK;
}

QvResult QvGrabber::UnlinkFrom(const QvCameraInterface& aCamera) {
  if (!IsLinkedTo(aCamera))
    return QV_FAIL(this, "Camera is not linked to this grabber", QV_RESULT_STATE_ERROR);
  mInternal->mCamera = nullptr;
  return QV_RESULT_OK;
}

bool QvGrabber::IsLinkedTo(const QvCameraInterface& aCamera) const { return mInternal->mCamera == &aCamera; }

// Extensions.

uint32_t QvGrabber::GetExtensionCount() const { return uint32_t(mInternal->mExtensions.size()); }

bool QvGrabber::HasExtensionByIndex(uint32_t aIndex) const { return aIndex < GetExtensionCount(); }

bool QvGrabber::HasExtension(uint32_t aExtensionID) const {
  return mInternal->mExtensionIndex.count(aExtensionID) != 0;
}

uint32_t QvGrabber::GetExtensionIndex(uint32_t aExtensionID) const {
  auto lFound = mInternal->mExtensionIndex.find(aExtensionID);
  // 0xFFFFFFFF stands for "not found"; HasExtensionByIndex rejects it like any index past the end.
  return lFound == mInternal->mExtensionIndex.end() ? 0xFFFFFFFF : lFound->second;
}

QvGrabberExtension* QvGrabber::GetExtensionByIndex(uint32_t aIndex) const {
  if (!HasExtensionByIndex(aIndex)) {
    QV_FAIL(this, "Invalid extension index!", QV_RESULT_NOT_FOUND);
    return nullptr;
  }
  // The grabber keeps ownership. The pointer is good until the next Connect, Disconnect or
  // destruction clears the list.
  return mInternal->mExtensions[aIndex];
}

QvGrabberExtension* QvGrabber::GetExtension(uint32_t aExtensionID) const {
  if (!HasExtension(aExtensionID)) {
    QV_FAIL(this, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
    return nullptr;
  }
  return GetExtensionByIndex(GetExtensionIndex(aExtensionID));
}

uint32_t QvGrabber::GetExtensionCountByType(uint32_t aExtensionID) const {
  // The argument is the ID of one extension, whose type is then counted. This check also ensures
  // that the GetExtension call below does not return null.
  if (!HasExtension(aExtensionID)) return 0;
  auto lFound = mInternal->mExtensionTypeCount.find(GetExtension(aExtensionID)->GetType());
  return lFound == mInternal->mExtensionTypeCount.end() ? 0 : lFound->second;
}

// Refreshes the given extension from the device and copies its error into the grabber on failure.
// It does not search the grabber's list, unlike the overload that takes an ID.
QvResult QvGrabber::GetExtension(QvGrabberExtension& aExtension) {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  if (aExtension.LoadFromGrabber() != QV_RESULT_OK) return SetErrorInfo(aExtension);
  return QV_RESULT_OK;
}

QvResult QvGrabber::SetExtension(const QvGrabberExtension& aExtension) {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  // Checked before the extension is asked to write, so the error names the grabber's mode.
  if (!GetDevice().GetParameterBool(gd::DATA_SENDING_MODE_MASTER)) {
    return QV_FAIL(this, "Cannot configure grabber in multicast slave mode", QV_RESULT_STATE_ERROR);
  }
  if (aExtension.SaveToGrabber() != QV_RESULT_OK) return SetErrorInfo(aExtension);
  return QV_RESULT_OK;
}

// Settings to and from the device.

QvResult QvGrabber::SaveConfig() {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  if (!GetDevice().GetParameterBool(gd::DATA_SENDING_MODE_MASTER)) {
    return QV_FAIL(this, "Cannot configure grabber in non-master mode", QV_RESULT_STATE_ERROR);
  }
  // Must be set before the reset. Without it OnDeviceReady would turn to a linked camera instead
  // of writing the registers, and would not record its result.
  mInternal->mSaving = true;
  mInternal->mSaveResult = QV_RESULT_OK;
  // The reset brings the device through the end of its connection again: the callback, on this
  // thread, writes the registers.
  const QvResult lResult = QvGuard(this, [&]() -> QvResult {
    if (GetDevice().ResetModule() != QV_RESULT_OK) return SetErrorInfo(GetDevice());
    // The device does not pass the callback's failure on; the write recorded it in the grabber.
    return mInternal->mSaveResult;
  });
  // Placed after QvGuard, which catches exceptions, so the flag is cleared on failure as well.
  mInternal->mSaving = false;
  return lResult;
}

QvResult QvGrabber::LoadConfig() {
  // Unlike SaveConfig there is no master check, so a non-master can still take over the device's
  // settings.
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  return QvGuard(this, [&] { return ReadGrabberSettings(*this); });
}
