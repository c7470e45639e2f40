// The medium grabber: its parameters, the connection and pairing of the two devices, the settings
// transfers and the grab control passed to both inner grabbers.
#include "QvGrabberMedium.h"

#include <qvp/assert.h>

#include <initializer_list>
#include <iterator>
#include <mutex>
#include <new>
#include <cstdio>
#include <utility>
#include <vector>

#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvGrabberDialogs.h"
#include "QvGrabberExtension.h"
#include "QvMediumInternal.h"

namespace {

constexpr uint32_t CAMERA_LINK_MEDIUM_DEVICE = 1027;
constexpr uint32_t GRABBER_MEDIUM_SIZE_X = 0;
const char kNotConnected[] = "Not connected";
const char kNoSelection[] = "No device is selected in configuration!";

// The settings of a configuration's selected entry that both devices must share, in the order they
// are compared; multicast counts as one setting.
bool SameConnection(const QvConfig& a, const QvConfig& b) {
  for (const char* lName : {"Access Mode", "Answer Timeout", "First Packet Timeout", "Packet Timeout",
                            "Request Timeout", "Packet Size"}) {
    int64_t lA = 0, lB = 0;
    a.GetParameter(QvString(lName), lA);
    b.GetParameter(QvString(lName), lB);
    if (lA != lB) return false;
  }
  auto lMulticast = [](const QvConfig& aConfig) {
    int64_t lMode = 0, lMaster = 0;
    aConfig.GetParameter(QvString("Data Sending Mode"), lMode);
    aConfig.GetParameter(QvString("Data Sending Mode Master"), lMaster);
    return std::pair<bool, bool>(lMode == 1, lMaster != 0);
  };
  return lMulticast(a) == lMulticast(b);
}

// How many medium grabbers of the process hold each synchronisation group. The drivers' receive engines
// keep one table of groups for the whole process: two grabbers in one group would use the same slots,
// and the halves of their grabs would take each other's images.
class GroupHolders {
 public:
  // The group the fewest grabbers hold, the lowest of those; counted from now on.
  uint32_t Take() {
    std::lock_guard<std::mutex> lLock(mLock);
    uint32_t lGroup = QvGrabberMedium::SYNCHRONIZATION_GROUP_MIN;
    for (uint32_t g = lGroup; g <= QvGrabberMedium::SYNCHRONIZATION_GROUP_MAX; ++g)
      if (mHolders[g] < mHolders[lGroup]) lGroup = g;
    ++mHolders[lGroup];
    return lGroup;
  }
  void Move(uint32_t aFrom, uint32_t aTo) {
    std::lock_guard<std::mutex> lLock(mLock);
    if (aFrom < std::size(mHolders) && mHolders[aFrom] > 0) --mHolders[aFrom];
    if (aTo != 0 && aTo < std::size(mHolders)) ++mHolders[aTo];
  }

 private:
  std::mutex mLock;
  uint32_t mHolders[QvGrabberMedium::SYNCHRONIZATION_GROUP_MAX + 1] = {};
};

GroupHolders& Holders() {
  static GroupHolders sHolders;
  return sHolders;
}

bool HasSelection(const QvConfig& aConfig) {
  int64_t lCurrent = -1;
  aConfig.GetParameter(ENTRY_CURRENT_INDEX, lCurrent);
  return lCurrent >= 0;
}

}  // namespace

QvMediumInternal::QvMediumInternal(QvGrabberMedium& aGrabber, QvGrabber* aFirst, QvGrabber* aSecond)
    : mWorker(aGrabber), mGrabber(aGrabber) {
  mGrabbers[0] = aFirst != nullptr ? aFirst : new QvGrabber(true, 0);
  mGrabbers[1] = aSecond != nullptr ? aSecond : new QvGrabber(true, 0);
  mWorker.StartThread();
}

QvMediumInternal::~QvMediumInternal() {
  mWorker.StopThread();
  mWorker.QvSynchro::WaitUntilSignaled();
  QV_ASSERT(!mGrabbers[0]->IsConnected());
  QV_ASSERT(!mGrabbers[1]->IsConnected());
  delete mGrabbers[1];
  delete mGrabbers[0];
}

QvGrabberMedium::QvGrabberMedium() : QvGrabberMedium(nullptr, nullptr) {}

QvGrabberMedium::QvGrabberMedium(QvGrabber* aFirst, QvGrabber* aSecond)
    : QvGrabber(true, 0), mInternal(new QvMediumInternal(*this, aFirst, aSecond)) {
  AddParameter("Medium Mode", QV_PARAMETER_ENUM, int64_t(0), int64_t(0), MEDIUM_MODE, int64_t(1));
  for (const char* lText : {"Half-frame", "Half-line", "Interlaced"})
    AddEnumParameterValue(MEDIUM_MODE, lText);
  SetParameter(MEDIUM_MODE, int64_t(HALF_LINE));
  AddParameter("Synchronization Group", QV_PARAMETER_INTEGER, int64_t(SYNCHRONIZATION_GROUP_MIN),
               int64_t(SYNCHRONIZATION_GROUP_MAX), SYNCHRONIZATION_GROUP, int64_t(1));
  // A group no other medium grabber of the process holds, while there is one.
  const uint32_t lGroup = Holders().Take();
  mInternal->mHeldGroup = lGroup;
  SetParameter(SYNCHRONIZATION_GROUP, int64_t(lGroup));
  AddParameter("Second Grabber Port Mapping", QV_PARAMETER_ENUM, int64_t(0), int64_t(0),
               SECOND_GRABBER_PORT_MAPPING, int64_t(0));
  for (const char* lText : {"C B A (default)", "C A B", "B C A", "B A C", "A C B", "A B C"})
    AddEnumParameterValue(SECOND_GRABBER_PORT_MAPPING, lText);
}

QvGrabberMedium::~QvGrabberMedium() {
  if (IsConnected()) {
    // Pending halves end before the devices go, so that no reception outlives its work item.
    AbortGrab(QvChannel(0, QvString()));
    Disconnect();
  }
  Holders().Move(mInternal->mHeldGroup, 0);
  delete mInternal;
}

QvGrabber& QvGrabberMedium::GetGrabber(unsigned int aIndex) const {
  QV_ASSERT(aIndex < 2);
  return *mInternal->mGrabbers[aIndex < 2 ? aIndex : 1];
}

QvDevice& QvGrabberMedium::GetDevice(unsigned int aIndex) const { return GetGrabber(aIndex).GetDevice(); }

QvDevice& QvGrabberMedium::GetDevice() const { return GetDevice(0); }

QvPerfMonitor& QvGrabberMedium::GetPerformanceMonitor(const QvChannel& aChannel) const {
  return GetGrabber(0).GetPerformanceMonitor(aChannel);
}

bool QvGrabberMedium::IsConnectedAsTwoBase() const { return mInternal->mTwoBase != 0; }

QvResult QvGrabberMedium::Connect(const QvConfig& aConfig, uint32_t aFlags) {
  if (IsConnected()) return QV_FAIL(this, "Grabber is already connected", QV_RESULT_NOT_CONNECTED);
  QvConfig lFirst, lSecond;
  QvConfig::CopyConfig(aConfig, &lFirst);
  QvConfig::CopyConfig(aConfig, &lSecond);
  if (!HasSelection(lFirst)) return QV_FAIL(this, kNoSelection, QV_RESULT_INVALID_ARGUMENT);
  if (lSecond.GoNext() != QV_RESULT_OK || !HasSelection(lSecond)) {
    return QV_FAIL(this, "No device available after currently selected device", QV_RESULT_INVALID_ARGUMENT);
  }
  return Connect(lFirst, lSecond, aFlags);
}

QvResult QvGrabberMedium::Connect(const QvConfig& aConfig1, const QvConfig& aConfig2, uint32_t aFlags) {
  if (IsConnected()) return QV_FAIL(this, "Grabber is already connected", QV_RESULT_NOT_CONNECTED);
  if (!HasSelection(aConfig1) || !HasSelection(aConfig2))
    return QV_FAIL(this, kNoSelection, QV_RESULT_INVALID_ARGUMENT);
  if (!SameConnection(aConfig1, aConfig2)) {
    return QV_FAIL(this,
                   "The connection parameters (timeouts, packet size or multicast mode) must be identical on "
                   "both configurations!",
                   QV_RESULT_INVALID_ARGUMENT);
  }
  QvGrabber& g0 = GetGrabber(0);
  QvGrabber& g1 = GetGrabber(1);
  if (g1.Connect(aConfig2, aFlags) != QV_RESULT_OK) return SetErrorInfo(g1);
  if (g0.Connect(aConfig1, aFlags) != QV_RESULT_OK) {
    // Unpaired and let go again: a half-connected pair is of no use to anyone.
    const QvResult lResult = SetErrorInfo(g0);
    g1.GetDevice().WriteRegister(REGISTER_MEDIUM_PAIRING, 0, 0);
    g1.Disconnect();
    return lResult;
  }
  mInternal->mTwoBase = (aFlags & FLAG_CONNECT_AS_TWO_BASE) != 0 ? 1 : 0;
  GetDevice(0).WriteRegister(REGISTER_MEDIUM_PAIRING, mInternal->mTwoBase ? 0 : 3, 0);
  GetDevice(1).WriteRegister(REGISTER_MEDIUM_PAIRING, mInternal->mTwoBase ? 0 : 1, 0);
  QvResult lResult = RegisterConditionalParameters();
  if (lResult == QV_RESULT_OK) lResult = (aFlags & FLAG_REUSE_SETTINGS) != 0 ? SaveConfig() : LoadConfig();
  if (lResult != QV_RESULT_OK) {
    QvErrorInfo lError;
    GetErrorInfo(&lError);
    Disconnect();
    SetErrorInfo(lError);
    return lResult;
  }
  GetDevice(0).SetParameter(CAMERA_LINK_MEDIUM_DEVICE, true);
  GetDevice(1).SetParameter(CAMERA_LINK_MEDIUM_DEVICE, true);
  return QV_RESULT_OK;
}

QvResult QvGrabberMedium::Disconnect() {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  // Its grabbing threads end before the devices go, as a grabber's do: none grabs through a device
  // being let go of.
  const uint32_t lChannels = GetParameterInt(grabber_parameter::CHANNEL_COUNT);
  for (uint32_t c = 0; c < lChannels; ++c) {
    const QvChannel lChannel(c, QvString());
    if (IsStarted(lChannel)) StopGrabbing(lChannel);
  }
  for (unsigned int i : {1u, 0u}) {
    GetDevice(i).WriteRegister(REGISTER_MEDIUM_PAIRING, 0, 0);
    if (GetGrabber(i).Disconnect() != QV_RESULT_OK) return SetErrorInfo(GetGrabber(i));
  }
  // The grabber's own part: its extensions go; the device it then lets go of is the first one, already
  // disconnected.
  return QvGrabber::Disconnect();
}

QvResult QvGrabberMedium::LoadConfig() {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  for (unsigned int i : {1u, 0u})
    if (GetGrabber(i).LoadConfig() != QV_RESULT_OK) return SetErrorInfo(GetGrabber(i));
  return mInternal->Merge();
}

QvResult QvGrabberMedium::SaveConfig() {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  const QvResult lResult = mInternal->Split();
  if (lResult != QV_RESULT_OK) return lResult;
  for (unsigned int i : {1u, 0u})
    if (GetGrabber(i).SaveConfig() != QV_RESULT_OK) return SetErrorInfo(GetGrabber(i));
  return QV_RESULT_OK;
}

QvResult QvGrabberMedium::SetExtension(const QvGrabberExtension& aExtension) {
  if (QvGrabber::SetExtension(aExtension) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  if (GetGrabber(1).SetExtension(aExtension) != QV_RESULT_OK) return SetErrorInfo(GetGrabber(1));
  return QV_RESULT_OK;
}

namespace {

// Runs aCall on the inner grabbers in the given order, stopping at the first failure, whose record
// the medium grabber takes.
template <typename Call>
QvResult OnBoth(QvGrabberMedium& aMedium, std::initializer_list<unsigned int> aOrder, Call&& aCall) {
  for (unsigned int i : aOrder) {
    QvGrabber& lGrabber = aMedium.GetGrabber(i);
    if (aCall(lGrabber) != QV_RESULT_OK) return aMedium.SetErrorInfo(lGrabber);
  }
  return QV_RESULT_OK;
}

}  // namespace

QvResult QvGrabberMedium::AbortGrab(const QvChannel& aChannel) {
  return OnBoth(*this, {1u, 0u}, [&](QvGrabber& g) { return g.AbortGrab(aChannel); });
}

QvResult QvGrabberMedium::StartContinuous(const QvChannel& aChannel, bool aStartNow, uint32_t aFlags) {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  return OnBoth(*this, {1u, 0u},
                [&](QvGrabber& g) { return g.StartContinuous(aChannel, aStartNow, aFlags); });
}

QvResult QvGrabberMedium::StopContinuous(const QvChannel& aChannel) {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  return OnBoth(*this, {0u, 1u}, [&](QvGrabber& g) { return g.StopContinuous(aChannel); });
}

QvResult QvGrabberMedium::Trigger(const QvChannel& aChannel, uint32_t aFlags, uint8_t aQuantity) {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  // The grabbing thread asks for its images itself: a trigger beside it is refused, as by the grabber.
  if (IsGrabbing(aChannel))
    return QV_FAIL(this, "Cannot call Grab while worker thread is running", QV_RESULT_THREAD_ERROR);
  return OnBoth(*this, {1u, 0u}, [&](QvGrabber& g) { return g.Trigger(aChannel, aFlags, aQuantity); });
}

QvResult QvGrabberMedium::StartRecording(const QvChannel& aChannel, uint32_t aFlags) {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  return OnBoth(*this, {1u, 0u}, [&](QvGrabber& g) { return g.StartRecording(aChannel, aFlags); });
}

QvResult QvGrabberMedium::StopRecording(const QvChannel& aChannel) {
  if (!IsConnected()) return QV_FAIL(this, kNotConnected, QV_RESULT_NOT_CONNECTED);
  return OnBoth(*this, {1u, 0u}, [&](QvGrabber& g) { return g.StopRecording(aChannel); });
}

bool QvGrabberMedium::IsRecording(const QvChannel& aChannel) const {
  return IsConnected() && GetGrabber(0).IsRecording(aChannel);
}

QvResult QvGrabberMedium::InternalSave(QvXMLDocument& aDocument) const {
  return QvGrabber::InternalSave(aDocument);
}

QvResult QvGrabberMedium::InternalLoad(QvXMLDocument& aDocument) {
  // Documents of the time when the group took 1 to 255, of which only the low four bits counted: such a
  // group loads as the group it was (17 as 1), and one that was none at all (16, 32 ...) leaves the
  // grabber's own group as it is.
  const int64_t lBefore = GetParameterInt(SYNCHRONIZATION_GROUP);
  SetParameterRange(SYNCHRONIZATION_GROUP, int64_t(SYNCHRONIZATION_GROUP_MIN), int64_t(255));
  const QvResult lResult = QvGrabber::InternalLoad(aDocument);
  const int64_t lLoaded = GetParameterInt(SYNCHRONIZATION_GROUP);
  if (lLoaded > int64_t(SYNCHRONIZATION_GROUP_MAX))
    SetParameter(SYNCHRONIZATION_GROUP, (lLoaded & 0xF) != 0 ? lLoaded & 0xF : lBefore);
  SetParameterRange(SYNCHRONIZATION_GROUP, int64_t(SYNCHRONIZATION_GROUP_MIN),
                    int64_t(SYNCHRONIZATION_GROUP_MAX));
  return lResult;
}

QvResult QvGrabberMedium::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                         const QvString& aValueS, int64_t aValueI, double aValueD) {
  // Two widths that together pass the largest width merge into the largest one, which is no multiple
  // of 4.
  if (aID == GRABBER_MEDIUM_SIZE_X && aValueI == int64_t(SIZE_X_MAX)) {
    return QvPersistentRepository::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  }
  return QvGrabber::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

QvResult QvGrabberMedium::OnParameterChanged(uint32_t aIndex, uint32_t aID, const QvString& aName,
                                             const QvString& aValueS, int64_t aValueI, double aValueD) {
  // A group the user chose counts as this grabber's: a new grabber then takes another one.
  if (aID == SYNCHRONIZATION_GROUP && mInternal != nullptr && uint32_t(aValueI) != mInternal->mHeldGroup &&
      aValueI >= int64_t(SYNCHRONIZATION_GROUP_MIN) && aValueI <= int64_t(SYNCHRONIZATION_GROUP_MAX)) {
    Holders().Move(mInternal->mHeldGroup, uint32_t(aValueI));
    mInternal->mHeldGroup = uint32_t(aValueI);
  }
  return QvGrabber::OnParameterChanged(aIndex, aID, aName, aValueS, aValueI, aValueD);
}

// Flat interface.

void* QvGrabberMedium_Init(void) noexcept {
  try {
    return static_cast<QvGrabber*>(new QvGrabberMedium());
  } catch (...) {
    return nullptr;
  }
}

QvResult QvGrabberMedium_Connect(void* aHandle, void* aConfig1, void* aConfig2, uint32_t aFlags) noexcept {
  if (aHandle == nullptr || aConfig1 == nullptr || aConfig2 == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  try {
    QvGrabberMedium* lGrabber = dynamic_cast<QvGrabberMedium*>(static_cast<QvGrabber*>(aHandle));
    if (lGrabber == nullptr) return QV_RESULT_INVALID_ARGUMENT;
    return lGrabber->Connect(*static_cast<QvConfig*>(aConfig1), *static_cast<QvConfig*>(aConfig2), aFlags);
  } catch (...) {
    return QV_RESULT_INTERNAL_ERROR;
  }
}

void QvGrabberMedium_Destroy(void* aHandle) noexcept {
  try {
    delete static_cast<QvGrabber*>(aHandle);
  } catch (...) {
  }
}

QvResult QvGrabberMedium::AddPropertyPage(void* aPropertySheet) {
  if (QvGrabber::AddPropertyPage(aPropertySheet) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  QvGrabberDialogProvider* lProvider = QvGetGrabberDialogProvider(this);
  if (lProvider == nullptr) return QV_RESULT_NOT_SUPPORTED;
  char lTitle[64];
  for (unsigned int i = 1; i <= 2; ++i) {
    const QvGrabber& lGrabber = GetGrabber(i - 1);
    std::vector<QvParameterRepository*> lRepositories;
    for (uint32_t k = 0; k < lGrabber.GetExtensionCount(); ++k)
      if (QvGrabberExtension* lExtension = lGrabber.GetExtensionByIndex(k))
        lRepositories.push_back(lExtension);
    snprintf(lTitle, sizeof(lTitle), "Grabber #%u Features", i);
    lProvider->AddRepositoryPage(aPropertySheet, lTitle, lRepositories);
  }
  for (unsigned int i = 1; i <= 2; ++i) {
    const QvDevice& lDevice = GetDevice(i - 1);
    std::vector<QvParameterRepository*> lRepositories;
    for (uint32_t k = 0; k < lDevice.GetExtensionCount(); ++k)
      if (QvDeviceExtension* lExtension = lDevice.GetExtensionByIndex(k)) lRepositories.push_back(lExtension);
    snprintf(lTitle, sizeof(lTitle), "Device #%u Features", i);
    lProvider->AddRepositoryPage(aPropertySheet, lTitle, lRepositories);
  }
  return QV_RESULT_OK;
}
