// The entry the imaging package calls when it loads the module, and the nine callbacks it then calls:
// opening and closing devices, the info queries, the synchronous and asynchronous grabs, and the
// parameters. None of the shared state is locked: the package calls one callback at a time.
#include "hfgentry.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "QvCameraRegistry.h"
#include "QvXMLDocument.h"
#include "qvp/clock.h"

namespace {

// The name the package's error reports and call traces show for these calls.
constexpr const char* kSourceName = "hfgrw2200cl";

constexpr Herror kErrorGrab = 5306;
constexpr Herror kErrorOpen = 5312;
constexpr Herror kErrorParameter = 5321;
constexpr Herror kErrorConfiguration = 5327;
constexpr int32_t kMemoryKind = -112;
// The trace switches of the package's run-time data: both on for calls to be traced.
constexpr size_t kTraceFlag1 = 21, kTraceFlag2 = 25;

struct SharedState {
  QvConfig mConfig;
  FGClassRecord* mClass = nullptr;
  std::map<QvString, FGInstance*> mInstances;
  FGInstance* mLastInstance = nullptr;
  // The instance holding each of the class record's slots, so that a slot freed by a close is handed
  // out again while others stay open.
  std::array<FGInstance*, FG_MAX_INSTANCES> mSlotOwners{};
  // Texts of the camera names and parameter names the info queries answer: the package reads them
  // after the call.
  std::vector<QvString> mCameraNames;
  std::vector<QvString> mParameterNames;
  const qvp::Clock* mClock = nullptr;

  ~SharedState() {
    for (auto& lEntry : mInstances) delete lEntry.second;
  }
};

SharedState& State() {
  static SharedState sState;
  return sState;
}

// A call the package may trace, whose failure goes to the package's error handler: the call's own
// result, unless the handler answers with another error.
template <class Call>
Herror GuardedCall(const char* aCallText, int32_t aLine, Call&& aCall) {
  if (HROInfo[kTraceFlag1] != 0 && HROInfo[kTraceFlag2] != 0) IOSpyProcCall(aCallText, aLine, kSourceName);
  const Herror lResult = aCall();
  if (lResult == H_MSG_TRUE) return lResult;
  const Herror lHandled = HProcessErr(aCallText, lResult, aLine, kSourceName);
  return lHandled == H_MSG_TRUE ? lResult : lHandled;
}

FGInstance* InstanceOf(FGInstanceRecord* aFGInstance) {
  return static_cast<FGInstance*>(aFGInstance->gen_pointer);
}

// Deletes the instance registered under the record's device name, if any, and frees its slot.
void DeleteRegistered(FGInstanceRecord* aFGInstance) {
  SharedState& s = State();
  auto lEntry = s.mInstances.find(QvString(aFGInstance->device));
  if (lEntry == s.mInstances.end()) return;
  for (FGInstance*& lOwner : s.mSlotOwners)
    if (lOwner == lEntry->second) lOwner = nullptr;
  if (s.mLastInstance == lEntry->second) s.mLastInstance = nullptr;
  delete lEntry->second;
  s.mInstances.erase(lEntry);
}

void CopyText(char* aField, const QvString& aText) {
  strncpy(aField, aText.c_str(), FG_TEXT_SIZE - 1);
  aField[FG_TEXT_SIZE - 1] = 0;
}

// Allocates aCount values in the package's memory, through the guarded call of that call text.
Herror AllocateValues(Hproc_handle aProcID, const char* aCallText, int32_t aLine, int32_t aCount,
                      Hcpar** aValues) {
  Hcpar* lValues = nullptr;
  const Herror lResult = GuardedCall(aCallText, aLine, [&] {
    return HXAlloc(aProcID, size_t(aCount) * sizeof(Hcpar), kSourceName, aLine, kMemoryKind, &lValues);
  });
  if (lResult == H_MSG_TRUE) *aValues = lValues;
  return lResult;
}

// Milliseconds from aStart to aNow, as the two stamps' fields give them.
int32_t AgeMs(const FGTimeStamp& aStart, const FGTimeStamp& aNow) {
  return (int32_t(aNow.mMilliseconds) - int32_t(aStart.mMilliseconds)) +
         (aNow.mSeconds - aStart.mSeconds) * 1000;
}

int32_t MaxDelayMs(double aMaxDelay) { return int32_t(aMaxDelay + 0.5); }

}  // namespace

QvConfig& FGSharedConfig() { return State().mConfig; }
FGClassRecord* FGSharedClass() { return State().mClass; }
const std::map<QvString, FGInstance*>& FGOpenInstances() { return State().mInstances; }
FGInstance* FGLastInstance() { return State().mLastInstance; }
void FGUseClock(const qvp::Clock* aClock) { State().mClock = aClock; }

FGTimeStamp FGNow() {
  const qvp::Clock* lClock = State().mClock;
  const int64_t lMs = (lClock != nullptr ? lClock->Now100ns() : qvp::Now100ns()) / 10000;
  FGTimeStamp lStamp;
  lStamp.mSeconds = int32_t(lMs / 1000);
  lStamp.mMilliseconds = uint16_t(lMs % 1000);
  return lStamp;
}

// The entry point the imaging package looks up in the module.
extern "C" QV_EXPORT Herror FGInit(Hproc_handle aProcID, FGClassRecord* aClass) {
  (void)aProcID;
  SharedState& s = State();
  {
    QvXMLDocument lDocument(QvString("Config.xml"));
    if (lDocument.LoadDocument() != QV_RESULT_OK) return kErrorConfiguration;
    if (s.mConfig.LoadFromXML(lDocument) != QV_RESULT_OK) return kErrorConfiguration;
  }
  if (s.mConfig.FindDeviceByName(QvString("Default")) != QV_RESULT_OK)
    s.mConfig.SetParameter(ENTRY_CURRENT_INDEX, int32_t(0));
  int32_t lCount = 0;
  s.mConfig.GetParameter(ENTRY_DEVICE_COUNT, lCount);

  aClass->interface_version = 2;
  aClass->available = 1;
  aClass->reserved_word = 0;
  // No more instances than the record has slots.
  aClass->instance_limit = lCount < int32_t(FG_MAX_INSTANCES) ? lCount : int32_t(FG_MAX_INSTANCES);
  aClass->open_request = FGOpenRequest;
  aClass->open = FGOpen;
  aClass->close = FGClose;
  aClass->grab = FGGrab;
  aClass->grab_start = FGGrabStart;
  aClass->grab_async = FGGrabAsync;
  aClass->info = FGInfo;
  aClass->set_param = FGSetParam;
  aClass->get_param = FGGetParam;

  const FGParameterTable& lDefaults = FGDefaultParameters();
  auto Int = [&](const char* aName) { return lDefaults.at(QvString(aName)).mInteger; };
  auto Text = [&](const char* aName) -> const QvString& { return lDefaults.at(QvString(aName)).mText; };
  aClass->horizontal_resolution = Int("horizontal_resolution");
  aClass->vertical_resolution = Int("vertical_resolution");
  aClass->image_width = Int("image_width");
  aClass->image_height = Int("image_height");
  aClass->start_row = Int("start_row");
  aClass->start_column = Int("start_column");
  aClass->field = Int("field");
  aClass->bits_per_channel = Int("bits_per_channel");
  CopyText(aClass->color_space, Text("color_space"));
  aClass->gain = 1.0f;
  aClass->external_trigger = uint8_t(Int("external_trigger"));
  CopyText(aClass->camera_type, Text("camera_type"));
  CopyText(aClass->device, Text("device"));
  aClass->port = Int("port");
  aClass->line_in = Int("line_in");
  s.mClass = aClass;
  return H_MSG_TRUE;
}

FGInstanceRecord** FGOpenRequest(Hproc_handle aProcID, FGInstanceRecord* aFGInstance) {
  (void)aProcID;
  SharedState& s = State();
  const QvString lName(aFGInstance->device);
  if (s.mConfig.FindDeviceByName(lName) != QV_RESULT_OK) return nullptr;
  if (s.mInstances.count(lName) != 0) return nullptr;
  // The first slot no open instance holds, within the limit the class record announces.
  const int32_t lLimit = s.mClass != nullptr ? s.mClass->instance_limit : 0;
  int32_t lSlot = 0;
  while (lSlot < lLimit && s.mSlotOwners[size_t(lSlot)] != nullptr) ++lSlot;
  if (lSlot >= lLimit) return nullptr;
  FGInstance* lInstance = new FGInstance(&s.mConfig, lName, 1);
  s.mLastInstance = lInstance;
  s.mInstances[lName] = lInstance;
  s.mSlotOwners[size_t(lSlot)] = lInstance;
  aFGInstance->gen_pointer = lInstance;
  return &s.mClass->instance[lSlot];
}

Herror FGOpen(Hproc_handle aProcID, FGInstanceRecord* aFGInstance) {
  SharedState& s = State();
  FGInstance* lInstance = InstanceOf(aFGInstance);
  s.mLastInstance = lInstance;
  if (lInstance->Open(aFGInstance) != QV_RESULT_OK) {
    DeleteRegistered(aFGInstance);
    s.mLastInstance = nullptr;
    return kErrorOpen;
  }
  lInstance->mGrabPending = false;
  int32_t lError = kErrorParameter;
  bool lFailed = false;
  auto SetInt = [&](const char* aName, int32_t aValue) {
    if (!lFailed) lFailed = lInstance->SetParamInt(aFGInstance, aName, aValue, &lError) != QV_RESULT_OK;
  };
  SetInt("image_width", aFGInstance->width_max);
  SetInt("image_height", aFGInstance->height_max);
  SetInt("vertical_resolution", aFGInstance->vertical_resolution);
  SetInt("horizontal_resolution", aFGInstance->horizontal_resolution);
  SetInt("start_row", aFGInstance->start_row);
  SetInt("start_column", aFGInstance->start_column);
  if (!lFailed) {
    // The record's own text is the value: copy it, as the set writes the same field.
    const std::string lSpace(aFGInstance->color_space, strnlen(aFGInstance->color_space, FG_TEXT_SIZE));
    lFailed = lInstance->SetParamText(aFGInstance, "color_space", lSpace.c_str(), &lError) != QV_RESULT_OK;
  }
  SetInt("bits_per_channel", aFGInstance->bits_per_channel);
  const FGParameterTable& lGeneric = FGGenericParameters();
  for (const char* lName :
       {"force_single_shot", "grabber_test_pattern", "line_scan", "frame_skip", "normalized", "interlaced"})
    SetInt(lName, lGeneric.at(QvString(lName)).mInteger);
  if (!lFailed) lFailed = lInstance->ApplySettings(aFGInstance) != QV_RESULT_OK;
  if (lFailed) {
    s.mLastInstance = nullptr;
    FGClose(aProcID, aFGInstance);
    return lError;
  }
  aFGInstance->async_grab = 0;
  return H_MSG_TRUE;
}

Herror FGClose(Hproc_handle aProcID, FGInstanceRecord* aFGInstance) {
  (void)aProcID;
  SharedState& s = State();
  FGInstance* lInstance = InstanceOf(aFGInstance);
  if (lInstance == s.mLastInstance) s.mLastInstance = nullptr;
  if (lInstance != nullptr && lInstance->mGrabPending) {
    lInstance->DropPendingGrab();
    lInstance->mGrabPending = false;
  }
  DeleteRegistered(aFGInstance);
  return H_MSG_TRUE;
}

Herror FGInfo(Hproc_handle aProcID, int32_t aQuery, char** aInfo, Hcpar** aValues, int32_t* aNumValues) {
  SharedState& s = State();
  QvCameraRegistry lRegistry;
  *aValues = nullptr;
  *aNumValues = 0;
  auto Answer = [&](const char* aText) { *aInfo = const_cast<char*>(aText); };
  auto PutTexts = [&](const std::vector<QvString>& aTexts, Hcpar* aTo) {
    for (size_t i = 0; i < aTexts.size(); ++i) {
      aTo[i] = Hcpar{};
      aTo[i].type = HCPAR_STRING;
      aTo[i].par.s = const_cast<char*>(aTexts[i].c_str());
    }
  };
  switch (aQuery) {
    case 0:
      Answer("No ports to set on this frame grabber");
      return H_MSG_TRUE;
    case 1: {
      Answer("Supported camera types");
      s.mCameraNames.clear();
      for (QvResult lAt = lRegistry.GotoFirstCamera(); lAt == QV_RESULT_OK;
           lAt = lRegistry.GotoNextCamera()) {
        QvString lName;
        lRegistry.GetName(lName);
        s.mCameraNames.push_back(lName);
      }
      const int32_t lCount = int32_t(lRegistry.CountCameras());
      Hcpar* lValues = nullptr;
      const Herror lResult =
          AllocateValues(aProcID, "HAlloc ( aProcID, lReg.CountCameras() * sizeof(Hcpar), &lVal )", __LINE__,
                         lCount, &lValues);
      if (lResult != H_MSG_TRUE) return lResult;
      // The registry's walk and its count agree; a shorter walk leaves the rest as empty texts.
      s.mCameraNames.resize(size_t(lCount));
      PutTexts(s.mCameraNames, lValues);
      *aValues = lValues;
      *aNumValues = lCount;
      return H_MSG_TRUE;
    }
    case 2:
      *aInfo = const_cast<char*>(FGDefaultParameters().at(QvString("name")).mText.c_str());
      return H_MSG_TRUE;
    case 3: {
      Answer("Default values (as used for open_framegrabber).");
      return GuardedCall("HFgGetDefaults( aProcID, sFGClass, aValues, aNumValues )", __LINE__,
                         [&] { return HFgGetDefaults(aProcID, s.mClass, aValues, aNumValues); });
    }
    case 4: {
      Answer(
          "Additional parameters for this frame grabber.  Some other depends on camera_type, refer to "
          "documentation.");
      s.mParameterNames.clear();
      for (const auto& lEntry : FGGenericParameters()) s.mParameterNames.push_back(lEntry.first);
      if (s.mLastInstance != nullptr && s.mLastInstance->GetCamera() != nullptr) {
        const uint32_t lCount = s.mLastInstance->GetCameraParameterCount();
        for (uint32_t i = 0; i < lCount; ++i) {
          QvString lName;
          s.mLastInstance->GetCameraParameterName(i, lName);
          s.mParameterNames.push_back(lName);
        }
      }
      const int32_t lNumParams = int32_t(s.mParameterNames.size());
      Hcpar* lValues = nullptr;
      const Herror lResult =
          AllocateValues(aProcID, "HAlloc (aProcID,(size_t)( lNumParams * sizeof(Hcpar)), &lVal )", __LINE__,
                         lNumParams, &lValues);
      if (lResult != H_MSG_TRUE) return lResult;
      PutTexts(s.mParameterNames, lValues);
      *aValues = lValues;
      *aNumValues = lNumParams;
      return H_MSG_TRUE;
    }
    case 5:
      Answer("No boards to install: the devices are reached over the network, as Config.xml lists them");
      return H_MSG_TRUE;
    case 6:
      // No values go with the revision text, so the count says none.
      Answer("Current interface revision.");
      return H_MSG_TRUE;
    default:
      Answer("Unsupported query!");
      return H_MSG_TRUE;
  }
}

Herror GrabImg(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, Himage* aImage, int32_t* aNumImage) {
  FGInstance& i = *InstanceOf(aFGInstance);
  const bool lAsync = aFGInstance->async_grab != 0;
  bool lFresh = true;
  if (i.mGrabPending) {
    i.mGrabPending = false;
    if (!lAsync) {
      // A synchronous grab while an asynchronous one is pending.
      i.DropPendingGrab();
    } else {
      lFresh = AgeMs(i.mGrabStart, FGNow()) > i.mMaxDelay;
      // Too old to wait for: a fresh image replaces it rather than come behind it.
      if (lFresh) i.DropPendingGrab();
      // A queued grab that failed (the device gone) left no frame: its failure is this grab's.
      if (!lFresh && i.mPendingResult != QV_RESULT_OK) return kErrorGrab;
    }
  }
  if (lFresh && i.Grab(aFGInstance, QvGrabber::FLAG_NO_FLUSH) != QV_RESULT_OK) return kErrorGrab;
  const uint16_t lIndex = i.NextBufferIndex();
  if (lAsync) {
    i.mPendingResult = i.Grab(aFGInstance, QvGrabber::FLAG_NO_WAIT | QvGrabber::FLAG_NO_FLUSH);
    i.mGrabStart = FGNow();
    i.mGrabPending = true;
  }
  if (i.CopyToHalcon(aProcID, aFGInstance, aImage, aNumImage, lIndex) != QV_RESULT_OK) return kErrorGrab;
  return H_MSG_TRUE;
}

Herror FGGrab(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, Himage* aImage, int32_t* aNumImage) {
  const Herror lResult = GuardedCall("GrabImg( aProcID, aFGInstance, aImage, aNumImage )", __LINE__,
                                     [&] { return GrabImg(aProcID, aFGInstance, aImage, aNumImage); });
  if (lResult != H_MSG_TRUE) return lResult;
  aFGInstance->async_grab = 0;
  return H_MSG_TRUE;
}

Herror FGGrabStart(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, double aMaxDelay) {
  (void)aProcID;
  FGInstance& i = *InstanceOf(aFGInstance);
  i.mMaxDelay = MaxDelayMs(aMaxDelay);
  if (i.mGrabPending) {
    i.DropPendingGrab();
    i.mGrabPending = false;
  }
  // A start that fails shows at the next asynchronous grab.
  i.mPendingResult = i.Grab(aFGInstance, QvGrabber::FLAG_NO_WAIT);
  i.mGrabStart = FGNow();
  i.mGrabPending = true;
  return H_MSG_TRUE;
}

Herror FGGrabAsync(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, double aMaxDelay, Himage* aImage,
                   int32_t* aNumImage) {
  FGInstance& i = *InstanceOf(aFGInstance);
  i.mMaxDelay = MaxDelayMs(aMaxDelay);
  aFGInstance->async_grab = 1;
  return GuardedCall("FGGrab( aProcID, aFGInstance, aImage, aNumImage )", __LINE__,
                     [&] { return FGGrab(aProcID, aFGInstance, aImage, aNumImage); });
}

Herror FGSetParam(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, const char* aParamName, Hcpar* aValue,
                  int32_t aNum) {
  (void)aProcID;
  int32_t lError = kErrorParameter;
  if (InstanceOf(aFGInstance)->SetParam(aFGInstance, aParamName, aValue, aNum, &lError) != QV_RESULT_OK)
    return lError;
  return H_MSG_TRUE;
}

Herror FGGetParam(Hproc_handle aProcID, FGInstanceRecord* aFGInstance, const char* aParamName, Hcpar* aValue,
                  int32_t* aNum) {
  (void)aProcID;
  if (InstanceOf(aFGInstance)->GetParam(aFGInstance, aParamName, aValue, aNum) != QV_RESULT_OK)
    return kErrorParameter;
  return H_MSG_TRUE;
}
