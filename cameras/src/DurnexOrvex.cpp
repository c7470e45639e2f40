// DurnexOrvex: construction, the serial command exchange with the camera, the reads of single values,
// the two settings applied at once, setting spaces, reset and the parameter hooks.
#include "DurnexOrvex.h"

#include <qvp/clock.h>
#include <qvp/trace.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "DurnexOrvexTable.h"
#include "QvDevice.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvThread.h"

namespace {

// Both texts are matched byte for byte, line ends and closing colon included, and the same text is
// what the warning listener receives. They stay arrays, not pointers, because the cutting code
// takes their length with sizeof less one for the terminator.
const char kWarningSet[] = "\r\nWarning set - High temperature\r\n\r\n:";
const char kWarningCleared[] = "\r\nWarning cleared - High temperature\r\n\r\n:";
constexpr char kEscape = 27;
// The value of a get command starts this far after the echoed word.
constexpr size_t kValueOffset = 7;
constexpr uint32_t kSerialSelect = 1;

// Null means no hook. The hooks are atomics so that a test can swap them while another thread
// pauses or reads; users load the pointer once and call that copy, so it cannot turn null between
// check and call.
std::atomic<void (*)(uint32_t)> gPauseHook{nullptr};
std::atomic<void (*)(QvDevice&, uint32_t)> gBeforeReadHook{nullptr};
std::atomic<void (*)(QvDevice&)> gAfterReadHook{nullptr};

// Pauses run on the clock in force, as the serial port's waits do.
void Pause(uint32_t aMilliseconds) { qvp::PauseOnClock(aMilliseconds, gPauseHook.load()); }

// Holds a mutex for a scope, so that the many early returns below still leave it. Copying is
// deleted because a second object would leave the same mutex twice. Where both mutexes are needed,
// mCommandMutex is taken before mSerialMutex; keep that order.
class Hold {
 public:
  explicit Hold(QvMutex& aMutex) : mMutex(aMutex) { mMutex.Enter(); }
  ~Hold() { mMutex.Leave(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  QvMutex& mMutex;
};

bool Contains(const std::string& aText, const char* aPart) { return aText.find(aPart) != std::string::npos; }

// Numbers the camera sends are read the same whatever the process's locale: leading blanks skipped,
// the conversion stops at the first character that does not fit, no digits give 0.
const char* SkipBlanks(const std::string& aText) {
  // The result points into aText and is valid only while that string lives unchanged. The loop
  // needs no length check, since the terminating zero is not a blank.
  const char* lText = aText.c_str();
  while (*lText == ' ' || *lText == '\t' || *lText == '\r' || *lText == '\n') ++lText;
  return lText;
}

double ParseDecimal(const std::string& aText) {
  const char* lStart = SkipBlanks(aText);
  const char* lEnd = aText.c_str() + aText.size();
  double lValue = 0;
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over first:
  // "+34.5C" gives 34.5, where the conversion would otherwise fail and give 0.
  if (*lStart == '+') ++lStart;
  if (std::from_chars(lStart, lEnd, lValue).ec != std::errc()) return 0;
  return lValue;
}

// Works as ParseDecimal does: "1200\r\n" gives 1200 and "12.5" gives 12. A number too large for 64
// bits is reported as an error by the conversion and gives 0, not a clipped value.
int64_t ParseInteger(const std::string& aText) {
  const char* lStart = SkipBlanks(aText);
  const char* lEnd = aText.c_str() + aText.size();
  int64_t lValue = 0;
  if (*lStart == '+') ++lStart;
  if (std::from_chars(lStart, lEnd, lValue).ec != std::errc()) return 0;
  return lValue;
}

}  // namespace

// The leading :: is needed: a plain Pause in here would find this very function and recurse
// without end.
void orvex::Pause(uint32_t aMilliseconds) { ::Pause(aMilliseconds); }

void SetDurnexOrvexTestHooks(const DurnexOrvexTestHooks& aHooks) {
  gPauseHook = aHooks.mPause;
  gBeforeReadHook = aHooks.mBeforeRead;
  gAfterReadHook = aHooks.mAfterRead;
}

// aLimits may be null, in which case the base class gets default limits. Otherwise it must come
// from new and belongs to this object from here on, as the destructor deletes it.
DurnexOrvex::DurnexOrvex(QvGrabber* aGrabber, QvCameraLimits* aLimits)
    : QvCameraLink(aGrabber, aLimits != nullptr ? *aLimits : QvCameraLimits(), true, true, kSerialSelect,
                   true, false, true, false, true, false, true, false, true, false, true, false, 0, true, 0,
                   true),
      mHasFrameTime(false),
      mHasFlatFieldCorrection(false),
      mConsoleMuted(false),
      mShowTemperaturePoll(true),
      mShowCamSpeedPoll(true),
      mShowCamExpPoll(true),
      mSerialMutex(false),
      mCommandMutex(false),
      mDualTap(false),
      mBitDepth(8),
      mColorPixelType(false),
      mPixelType(0),
      mColorCamera(false),
      mInternalSet(false),
      mTempWarningListener(nullptr),
      mConsoleListener(nullptr),
      mLimits(aLimits) {
  // A "Starting Bayer Flag" of 0 is the family's own value for a window without a phase to name (a grey
  // camera, or a colour window that starts on the sensor's first phase): a saved configuration that
  // holds it is read back instead of being refused.
  AllowNoBayerPhase(true);
  SetParameter(camera_parameter::AUTO_PARAMETER_IMPLEMENTATION, true);
  DurnexOrvexFamily& lFamily = DurnexOrvexFamily::Get();
  // Each row of the family's table becomes one parameter, its range and default taken from the
  // family entry of the same name. The live kinds are added like their plain counterparts and
  // differ only in the attributes set in the second loop.
  for (const orvex::ParameterInfo& lInfo : orvex::kParameters) {
    const QvString lName(lInfo.mName);
    const DurnexOrvexValue& lValue = lFamily[lInfo.mName];
    switch (lInfo.mKind) {
      case orvex::Kind::kText:
        AddParameter(lName, QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString(""));
        break;
      case orvex::Kind::kFloating:
      case orvex::Kind::kLiveFloating:
        AddParameter(lName, QV_PARAMETER_FLOATING_POINT, lValue.mMinF, lValue.mMaxF,
                     QV_PARAMETER_INVALID_VALUE, lValue.mDefaultF);
        break;
      case orvex::Kind::kBool:
        AddParameter(lName, QV_PARAMETER_BOOL, lValue.mMin, lValue.mMax, QV_PARAMETER_INVALID_VALUE,
                     lValue.mDefault);
        break;
      case orvex::Kind::kInteger:
      case orvex::Kind::kLiveInteger:
        AddParameter(lName, QV_PARAMETER_INTEGER, lValue.mMin, lValue.mMax, QV_PARAMETER_INVALID_VALUE,
                     lValue.mDefault);
        break;
    }
  }
  // A second pass, because attributes can be set only on parameters that have been added. Live
  // values end with no attributes at all.
  for (const orvex::ParameterInfo& lInfo : orvex::kParameters) {
    if (lInfo.mKind == orvex::Kind::kText)
      SetAttributes(QvString(lInfo.mName), QV_PARAMETER_ATTRIBUTE_MULTILINE);
    if (lInfo.mKind == orvex::Kind::kLiveFloating || lInfo.mKind == orvex::Kind::kLiveInteger)
      SetAttributes(QvString(lInfo.mName), 0);
  }
  SetParameter(camera_parameter::IMAGE_TYPE, uint32_t(1));
  ClearErrorInfo();
  SetParameter(camera_parameter::ADJUST_BAYER_FLAG_WITH_OFFSETS, false);
}

DurnexOrvex::~DurnexOrvex() { delete mLimits; }

// The order matters: the port is configured and its old answers dropped before the first question,
// and the model name comes first because its reply also tells whether a camera is there. Settings
// are read before changed ones are sent. A multicast slave skips it all, as WriteCommand and
// ReadReply refuse to work for one.
void DurnexOrvex::StartSerial() {
  if (!IsSlave()) {
    QvDevice& lDevice = Device();
    lDevice.ConfigPort(SERIAL_PORT, QvString("8N1-9600"));
    lDevice.ResetAnswerQueue(SERIAL_PORT);
    ReadModelName();
    // Silence to the first question: no camera is behind the port. Its settings are neither read nor
    // sent, so that the window, taps and trigger routing of a camera that is not there reach neither
    // the grabber nor the device, and a caller that refuses it finds both as they were.
    if (mLastReply.empty()) {
      ClearErrorInfo();
      return;
    }
    ReadAllSettings();
    ReadManufacturerData();
    ReadSoftwareVersion();
    ReadFirmwareVersion();
    SendChangedSettings();
  }
  ClearErrorInfo();
}

QvDevice& DurnexOrvex::Device() const { return GetGrabber().GetDevice(); }

bool DurnexOrvex::IsSlave() const { return GetGrabber().IsMulticastSlave(); }

// Serial input.

std::string DurnexOrvexCollect(const std::function<uint32_t(uint8_t*, uint32_t)>& aRead, size_t aHeld) {
  std::string lText;
  const int64_t lStart = qvp::Now100ns();
  for (;;) {
    const size_t lHeld = aHeld + lText.size();
    if (lHeld >= DurnexOrvex::COLLECT_MAX_BYTES) {
      qvp::Trace("DurnexOrvex: serial input cut at %zu bytes, the camera does not fall silent\n", lHeld);
      break;
    }
    // The clock counts in units of 100 ns, so a millisecond is 10000 of them. The product is
    // formed in 64 bits.
    if (qvp::Now100ns() - lStart >= int64_t(DurnexOrvex::COLLECT_MAX_MS) * 10000) {
      qvp::Trace("DurnexOrvex: serial input cut after %u ms, the camera does not fall silent\n",
                 unsigned(DurnexOrvex::COLLECT_MAX_MS));
      break;
    }
    uint8_t lByte = 0;
    if (aRead(&lByte, 1) == 0) break;
    if (lByte != uint8_t(kEscape)) {
      lText.push_back(char(lByte));
      continue;
    }
    // ESC, "[" and four bytes is a terminal control sequence. Near the limit only the ESC is kept,
    // so that the input never grows past it.
    if (lHeld + 6 > DurnexOrvex::COLLECT_MAX_BYTES) {
      lText.push_back(kEscape);
      continue;
    }
    uint8_t lNext = 0;
    if (aRead(&lNext, 1) != 1 || lNext != '[') {
      lText.push_back(kEscape);
      continue;
    }
    uint8_t lRest[4] = {};
    const uint32_t lCount = aRead(lRest, 4);
    // Only a complete sequence is dropped. With fewer than four bytes after the bracket, what was
    // read is restored: ESC, "[" and two bytes put four bytes back into the text.
    if (lCount == 4) continue;
    lText.push_back(kEscape);
    lText.push_back('[');
    lText.append(reinterpret_cast<const char*>(lRest), lCount);
  }
  return lText;
}

// Removes each warning from aInput and reports it through aFound, which may be empty. The search
// restarts after every round because a removal can join the two halves of another warning that the
// first had split. It ends because each further round needs a removal, which shortens the text.
// Within a round a set warning is reported before a cleared one, whatever their order in the
// input.
void DurnexOrvexCutWarnings(std::string& aInput, const std::function<void(bool aSet)>& aFound) {
  for (;;) {
    bool lFound = false;
    size_t lAt = aInput.find(kWarningSet);
    if (lAt != std::string::npos) {
      aInput.erase(lAt, sizeof(kWarningSet) - 1);
      lFound = true;
      if (aFound) aFound(true);
    }
    lAt = aInput.find(kWarningCleared);
    if (lAt != std::string::npos) {
      aInput.erase(lAt, sizeof(kWarningCleared) - 1);
      lFound = true;
      if (aFound) aFound(false);
    }
    if (!lFound) return;
  }
}

// Both callers hold mSerialMutex, which guards mSerialInput. New text is appended to what is held
// rather than replacing it, so a warning that arrives in two parts is recognised once the second
// part is in.
void DurnexOrvex::CollectSerialInput() {
  QvDevice& lDevice = Device();
  const std::string lText = DurnexOrvexCollect(
      [&](uint8_t* aBuffer, uint32_t aSize) {
        if (auto lHook = gBeforeReadHook.load()) lHook(lDevice, aSize);
        uint32_t lCount = aSize;
        const QvResult lResult = lDevice.ReceiveAnswer(SERIAL_PORT, aBuffer, lCount, 0, 0);
        if (auto lHook = gAfterReadHook.load()) lHook(lDevice);
        // The byte count decides, not the result code: bytes delivered along with an error are
        // still used, and a count of 0 ends the collecting.
        return lResult != QV_RESULT_OK && lCount == 0 ? 0 : lCount;
      },
      mSerialInput.size());
  mSerialInput += lText;
  CutTemperatureWarnings();
  // The listener gets only the newly read text, with warnings still in it, since the cutting above
  // works on mSerialInput and not on lText.
  if (mConsoleListener != nullptr && !mConsoleMuted) mConsoleListener->OnConsoleText(QvString(lText.c_str()));
}

void DurnexOrvex::CutTemperatureWarnings() {
  DurnexOrvexCutWarnings(mSerialInput, [this](bool aSet) {
    if (mTempWarningListener == nullptr) return;
    if (aSet)
      mTempWarningListener->OnTemperatureWarningSet(QvString(kWarningSet));
    else
      mTempWarningListener->OnTemperatureWarningCleared(QvString(kWarningCleared));
  });
}

// Sends the command one byte at a time with a pause of 1 ms after each, so the seven bytes of "sbd
// 10\r" take at least 7 ms. Input that has come in meanwhile, such as the echo, is collected into
// mSerialInput before returning; ReadReply later adds the rest and hands over both.
QvResult DurnexOrvex::WriteCommand(const QvString& aCommand) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  Hold lHold(mSerialMutex);
  QvDevice& lDevice = Device();
  QvResult lResult = QV_RESULT_OK;
  const char* lText = aCommand.c_str();
  const size_t lLength = strlen(lText);
  for (size_t i = 0; i < lLength; ++i) {
    const uint8_t lByte = uint8_t(lText[i]);
    lResult = lDevice.SendCommand(SERIAL_PORT, &lByte, 1, 0);
    Pause(1);
  }
  CollectSerialInput();
  return lResult;
}

// Collects once more, then hands over everything held and empties the store, so a reply can be
// fetched only once. Silence is not an error: the result is QV_RESULT_OK with an empty text.
QvResult DurnexOrvex::ReadReply(QvString& aReply) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  Hold lHold(mSerialMutex);
  CollectSerialInput();
  aReply = QvString(mSerialInput.c_str());
  mSerialInput.clear();
  return QV_RESULT_OK;
}

// Holds mCommandMutex from the first byte sent to the reply read, so that another command sent
// this way cannot take the answer. If the write or the read fails, mLastReply keeps the reply of
// an earlier command.
QvResult DurnexOrvex::ExecuteCommand(const char* aCommand, int aWaitMs) {
  Hold lHold(mCommandMutex);
  QvResult lResult = WriteCommand(QvString(aCommand));
  if (lResult != QV_RESULT_OK) return lResult;
  if (aWaitMs != 0) Pause(uint32_t(aWaitMs));
  QvString lReply;
  lResult = ReadReply(lReply);
  if (lResult != QV_RESULT_OK) return lResult;
  mLastReply = lReply.c_str();
  // Leaving out the first letter matches both "Error" and "error". The reply stays in mLastReply,
  // from where "Last Error String" is served.
  return Contains(mLastReply, "rror") ? QV_RESULT_INTERNAL_ERROR : QV_RESULT_OK;
}

// An empty command sends nothing and only fetches what the camera has said so far. Unlike
// ExecuteCommand, this neither searches the reply for an error nor touches mLastReply; judging the
// text is left to the caller.
QvResult DurnexOrvex::SendTerminalCmd(QvString aCommand, QvString& aReply, int aWaitMs) {
  Hold lHold(mCommandMutex);
  if (aCommand.length() != 0) {
    const QvResult lResult = WriteCommand(aCommand);
    if (lResult != QV_RESULT_OK) return lResult;
    if (aWaitMs != 0) Pause(uint32_t(aWaitMs));
  }
  return ReadReply(aReply);
}

void DurnexOrvex::SetTempWarningListener(ITempWarningListener* aListener) {
  mTempWarningListener = aListener;
}
void DurnexOrvex::SetConsoleListener(IConsoleListener* aListener) { mConsoleListener = aListener; }
void DurnexOrvex::ShowTemperaturePoll(bool aShow) { mShowTemperaturePoll = aShow; }
void DurnexOrvex::ShowCamSpeedPoll(bool aShow) { mShowCamSpeedPoll = aShow; }
void DurnexOrvex::ShowCamExpPoll(bool aShow) { mShowCamExpPoll = aShow; }

// Single values.

QvResult DurnexOrvex::ReadValue(const char* aWord, std::string& aValue, bool aMuteAfterDrain) {
  // Old input is drained first, otherwise the search for the echoed word could hit an earlier
  // answer. The drained text is discarded here, though temperature warnings in it have already
  // been reported.
  QvString lScratch;
  ReadReply(lScratch);
  // Muting starts only after the drain, so the console still shows text that came before this
  // poll. Every way out from here on must lift the mute again, or the console would stay silent
  // for later commands.
  if (aMuteAfterDrain) mConsoleMuted = true;
  QvResult lResult = WriteCommand(QvString((std::string(aWord) + "\r").c_str()));
  if (lResult != QV_RESULT_OK) {
    mConsoleMuted = false;
    return lResult;
  }
  QvString lReply;
  lResult = ReadReply(lReply);
  mConsoleMuted = false;
  if (lResult != QV_RESULT_OK) return lResult;
  mLastReply = lReply.c_str();
  if (Contains(mLastReply, "rror")) return QV_RESULT_INTERNAL_ERROR;
  // The temperature's number ends at its unit: the reply itself stands in aValue.
  if (strcmp(aWord, "gct") == 0) {
    if (!Contains(mLastReply, "C")) return QV_RESULT_INTERNAL_ERROR;
    aValue = mLastReply;
    return QV_RESULT_OK;
  }
  const size_t lAt = mLastReply.find(aWord);
  if (lAt == std::string::npos) return QV_RESULT_INTERNAL_ERROR;
  // The offset counts from the first letter of the word, not from its end: with "gcs" found at
  // index 2 the value starts at index 9. A reply that ends sooner gives an empty value and still
  // counts as success.
  aValue = lAt + kValueOffset < mLastReply.size() ? mLastReply.substr(lAt + kValueOffset) : std::string();
  return QV_RESULT_OK;
}

// The read-only attribute is lifted for the write and set again whatever the result. It is added
// rather than restored, so a parameter that was not read-only before is so afterwards.
QvResult DurnexOrvex::SetReadOnlyText(uint32_t aID, const std::string& aText) {
  const uint32_t lAttributes = GetAttributes(aID);
  SetAttributes(aID, lAttributes & ~uint32_t(QV_PARAMETER_ATTRIBUTE_READ_ONLY));
  const QvResult lResult = QvParameterRepository::SetParameter(aID, QvString(aText.c_str()), false);
  SetAttributes(aID, lAttributes | QV_PARAMETER_ATTRIBUTE_READ_ONLY);
  return lResult;
}

QvResult DurnexOrvex::SetText(const char* aName, const std::string& aText) {
  // The base class is named on purpose: this class's own SetParameter for strings accepts a text
  // parameter of the table but stores nothing, so a value read from the camera would be lost.
  return QvParameterRepository::SetParameter(QvString(aName), QvString(aText.c_str()), false);
}

QvResult DurnexOrvex::ReadModelName() {
  std::string lValue;
  const QvResult lResult = ReadValue("gmn", lValue, false);
  if (lResult != QV_RESULT_OK) return lResult;
  // Only the first 100 characters are searched for a line end. If there is none, find_first_of
  // returns npos and the name is the whole value.
  const size_t lEnd = lValue.substr(0, 100).find_first_of("\r\n");
  mModelName = lValue.substr(0, lEnd);
  // The twelfth character marks a colour model. The length check comes first so that a short name
  // is not read past its end.
  if (mModelName.size() >= 12 && mModelName[11] == 'C') mColorCamera = true;
  return SetReadOnlyText(camera_parameter::CAMERA_MODEL, mModelName);
}

QvResult DurnexOrvex::ReadManufacturerData() {
  std::string lValue;
  const QvResult lResult = ReadValue("gmd", lValue, false);
  if (lResult != QV_RESULT_OK) return lResult;
  mManufacturerData.clear();
  for (char lChar : lValue) {
    // Carriage returns are dropped and line feeds kept, so lines in the stored text end in a
    // single "\n".
    if (lChar != '\r') mManufacturerData.push_back(lChar);
  }
  static const char kLabel[] = "Assembly Serial #: ";
  const size_t lAt = mManufacturerData.find(kLabel);
  // Without the label the serial number keeps its former value. With it, the number is what
  // follows on the same line: "Assembly Serial #: 123\n" gives "123".
  if (lAt != std::string::npos) {
    const std::string lRest = mManufacturerData.substr(lAt + sizeof(kLabel) - 1);
    mSerialNumber = lRest.substr(0, lRest.find_first_of("\r\n"));
  }
  SetReadOnlyText(GetIdentifier(QvString("Serial Number")), mSerialNumber);
  return SetText("Manufacturer data", mManufacturerData);
}

QvResult DurnexOrvex::ReadSoftwareVersion() {
  std::string lValue;
  const QvResult lResult = ReadValue("gsv", lValue, false);
  if (lResult != QV_RESULT_OK) return lResult;
  mSoftwareVersion = lValue;
  return SetText("Camera Software Version", mSoftwareVersion);
}

QvResult DurnexOrvex::ReadFirmwareVersion() {
  std::string lValue;
  const QvResult lResult = ReadValue("gfv", lValue, false);
  if (lResult != QV_RESULT_OK) return lResult;
  mFirmwareVersion = lValue;
  return SetText("Camera Firmware Version", mFirmwareVersion);
}

QvResult DurnexOrvex::ReadDefectivePixelsMap() {
  std::string lValue;
  const QvResult lResult = ReadValue("dpm", lValue, false);
  if (lResult != QV_RESULT_OK) return lResult;
  mDefectivePixelsMap = lValue;
  return SetText("Defective Pixels Map", mDefectivePixelsMap);
}

QvResult DurnexOrvex::ReadTemperature() {
  // Here the mute is on before ReadValue drains, so text already waiting is kept from the console
  // too; the speed and exposure polls mute only after the drain.
  if (!mShowTemperaturePoll) mConsoleMuted = true;
  std::string lReply;
  const QvResult lResult = ReadValue("gct", lReply, false);
  mConsoleMuted = false;
  if (lResult != QV_RESULT_OK) return lResult;
  // The number runs from the start of the line that holds the unit up to the unit.
  const size_t lUnit = lReply.find('C');
  // ReadValue has made sure that the reply holds a "C", so lUnit is a real position. For
  // "gct\r\n+34.5C" the line feed is at 4 and the unit at 10, which leaves "+34.5".
  const size_t lLineFeed = lReply.rfind('\n', lUnit);
  const size_t lStart = lLineFeed == std::string::npos ? 1 : lLineFeed + 1;
  const std::string lNumber = lStart < lUnit ? lReply.substr(lStart, lUnit - lStart) : std::string();
  return QvParameterRepository::SetParameter(QvString("Current Temperature"),
                                             double(float(ParseDecimal(lNumber))), false);
}

QvResult DurnexOrvex::ReadCameraSpeed() {
  std::string lValue;
  const QvResult lResult = ReadValue("gcs", lValue, !mShowCamSpeedPoll);
  if (lResult != QV_RESULT_OK) return lResult;
  return QvParameterRepository::SetParameter(QvString("Camera Speed"), double(float(ParseDecimal(lValue))),
                                             false);
}

QvResult DurnexOrvex::ReadCameraExposure() {
  std::string lValue;
  const QvResult lResult = ReadValue("gce", lValue, !mShowCamExpPoll);
  if (lResult != QV_RESULT_OK) return lResult;
  // The cast keeps the low 32 bits and makes the result non-negative: a reply of -1 would be
  // stored as 4294967295.
  const int64_t lExposure = int64_t(uint32_t(ParseInteger(lValue)));
  return QvParameterRepository::SetParameter(QvString("Camera Exposure"), lExposure, false);
}

// Settings applied at once.

QvResult DurnexOrvex::ApplyTapQuantity(int64_t aValue) {
  // Only the low byte counts, and any value other than 1 in it selects dual tap: 2 sends "sdm on",
  // while 257 has a low byte of 1 and sends "sdm off".
  if ((aValue & 0xFF) == 1) {
    mDualTap = false;
    return ExecuteCommand("sdm off\r", 0);
  }
  mDualTap = true;
  return ExecuteCommand("sdm on\r", 0);
}

QvResult DurnexOrvex::ApplyPixelType(int64_t aValue) {
  std::unique_ptr<QvPixelType> lType(QvPixelTypeFactory::CreatePixelType(aValue));
  // An unknown type changes nothing and sends nothing.
  if (!lType) return QV_RESULT_INVALID_ARGUMENT;
  const int32_t lBits = int32_t(lType->GetPixelBitSize());
  lType.reset();
  QvResult lResult = QV_RESULT_OK;
  // The camera is told only of a depth of 8, 10 or 12 bits that differs from the current one. A
  // type with any other pixel size, such as 24 bits, leaves the depth alone but still updates the
  // colour state and the Bayer flags below.
  if ((lBits == 8 || lBits == 10 || lBits == 12) && lBits != mBitDepth) {
    const char* lCommand = lBits == 8 ? "sbd 8\r" : (lBits == 10 ? "sbd 10\r" : "sbd 12\r");
    lResult = ExecuteCommand(lCommand, 0);
    mBitDepth = lBits;
  }
  mPixelType = aValue;
  mColorPixelType = (aValue & PIXEL_TYPE_RGB) != 0;
  UpdateBayerFlags();
  return lResult;
}

// Works out which phase of the Bayer pattern the window starts on, from the parity of its first
// column and row. It uses the family's mLastSent values, not the parameters' present ones.
// Positions count from 1, so 1 is taken off; a window mode of 0 means the full sensor, which
// starts at column or row 0.
QvResult DurnexOrvex::UpdateBayerFlags() {
  DurnexOrvexFamily& lFamily = DurnexOrvexFamily::Get();
  const int32_t lLeft = int32_t(lFamily["Horizontal Window Position Left"].mLastSent);
  const int32_t lRight = int32_t(lFamily["Horizontal Window Position Right"].mLastSent);
  const int32_t lTop = int32_t(lFamily["Vertical Window Top Lines"].mLastSent);
  int32_t lWidth = lRight - lLeft + 1;
  int32_t lColumn = lLeft - 1;
  if (lFamily["Horizontal Window Mode"].mLastSent == 0) {
    lColumn = 0;
    lWidth = int32_t(GetLimits().mSizeXMax);
  }
  int32_t lRow = lTop - 1;
  if (lFamily["Vertical Window Mode"].mLastSent == 0) lRow = 0;
  const uint32_t lAttributes = GetAttributes(camera_parameter::CONVERSION_FLAGS);
  SetAttributes(camera_parameter::CONVERSION_FLAGS,
                lAttributes & ~uint32_t(QV_PARAMETER_ATTRIBUTE_READ_ONLY));
  // Mirroring makes the last column the first. Its parity differs from that of the old first
  // column only when the width is even: columns 1 to 640 swap an odd start for an even one,
  // columns 1 to 641 do not.
  if (lFamily["Image Reversal Enable"].mLastSent != 0 && lWidth % 2 == 0) ++lColumn;
  QvResult lResult = QV_RESULT_OK;
  if (!mColorPixelType) {
    SetParameter(camera_parameter::STARTING_BAYER_FLAG, uint32_t(0));
    lResult = SetParameter(camera_parameter::CONVERSION_FLAGS, uint32_t(0));
  } else {
    const bool lColumnOdd = (lColumn & 1) != 0, lRowOdd = (lRow & 1) != 0;
    // Even column and even row give 0, even column and odd row 0x80, odd column and even row 0x40,
    // both odd 0x20. A window from left 2 and top 1, not mirrored, has column 1 and row 0 and so
    // gets 0x40.
    const uint32_t lFlag = !lColumnOdd ? (lRowOdd ? 0x80u : 0u) : (lRowOdd ? 0x20u : 0x40u);
    SetParameter(camera_parameter::STARTING_BAYER_FLAG, lFlag);
    SetParameter(camera_parameter::CONVERSION_FLAGS, lFlag);
    lResult = SetParameter(camera_parameter::ADJUST_BAYER_FLAG_WITH_OFFSETS, false);
  }
  UpdateToCamera(false);
  SetAttributes(camera_parameter::CONVERSION_FLAGS, lAttributes | QV_PARAMETER_ATTRIBUTE_READ_ONLY);
  return lResult;
}

// Setting spaces and reset.

QvResult DurnexOrvex::LoadFrom(uint32_t aSpace) {
  static const char* const kCommands[] = {"lff\r", "lfu 1\r", "lfu 2\r"};
  if (aSpace > 2) return QV_RESULT_INVALID_ARGUMENT;
  const QvResult lResult = ExecuteCommand(kCommands[aSpace], 300);
  ReadAllSettings();
  if (lResult != QV_RESULT_OK) return lResult;
  return SendChangedSettings();
}

// Takes the same space numbers as LoadFrom. Nothing is read back, as saving leaves the camera's
// current settings as they are.
QvResult DurnexOrvex::SaveTo(uint32_t aSpace) {
  static const char* const kCommands[] = {"stf\r", "stu 1\r", "stu 2\r"};
  if (aSpace > 2) return QV_RESULT_INVALID_ARGUMENT;
  const QvResult lResult = ExecuteCommand(kCommands[aSpace], 300);
  if (lResult != QV_RESULT_OK) return lResult;
  return SendChangedSettings();
}

// The camera asks for a confirmation, so "y" follows "rc" as a command of its own. The call then
// blocks for ten seconds while the camera restarts, and only afterwards reads the settings again.
QvResult DurnexOrvex::ResetCamera() {
  // A failed step ends the reset with its code: no confirmation follows a refused "rc", and nothing
  // waits for a camera that is not restarting.
  QvResult lResult = ExecuteCommand("rc\r", 0);
  if (lResult != QV_RESULT_OK) return lResult;
  Pause(10);
  lResult = ExecuteCommand("y\r", 0);
  if (lResult != QV_RESULT_OK) return lResult;
  Pause(10000);
  ReadAllSettings();
  return QV_RESULT_OK;
}

// Parameters.

QvResult DurnexOrvex::GetParameter(const QvString& aName, QvString& aValue) const {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  if (strcmp(aName.c_str(), "Last Error String") == 0) {
    // Reading the last reply by name also clears it, although the method is const: a second read
    // gives an empty text until another command has been answered. OnParameterGet copies the reply
    // without clearing it.
    aValue = QvString(mLastReply.c_str());
    mLastReply.clear();
    return QV_RESULT_OK;
  }
  return QvCameraLink::GetParameter(aName, aValue);
}

QvResult DurnexOrvex::SetParameter(const QvString& aName, const QvString& aValue, bool aTestOnly) {
  if (IsSlave()) return QV_RESULT_NETWORK_ERROR;
  // A write to a text parameter of the table is reported as successful but changes nothing, as
  // these texts come from the camera. SetText and SetReadOnlyText get past this by calling the
  // repository directly.
  for (size_t i = 0; i < orvex::PARAMETER_COUNT; ++i) {
    if (orvex::kParameters[i].mKind == orvex::Kind::kText &&
        strcmp(aName.c_str(), orvex::kParameters[i].mName) == 0)
      return QV_RESULT_OK;
  }
  return QvCameraLink::SetParameter(aName, aValue, aTestOnly);
}

QvResult DurnexOrvex::LocalUpdate(bool aFlag) const {
  (void)aFlag;
  return const_cast<DurnexOrvex*>(this)->SendChangedSettings();
}

QvResult DurnexOrvex::InternalUpdate(bool aFlag) const {
  // The camera's settings go out first; if that fails, the base class's update is not run and the
  // caller gets the error.
  const QvResult lResult = LocalUpdate(aFlag);
  if (lResult != QV_RESULT_OK) return lResult;
  return QvCameraInterface::InternalUpdate(aFlag);
}

QvResult DurnexOrvex::InternalLoad(QvXMLDocument& aDocument) {
  QvResult lResult = QvCameraInterface::InternalLoad(aDocument);
  if (lResult != QV_RESULT_OK) return lResult;
  // Pixel type and tap quantity are written back with the values just loaded, so that
  // OnParameterSet passes them on to ApplyPixelType and ApplyTapQuantity. A refused pixel type
  // ends the load before the taps are touched.
  int64_t lPixelType = 0;
  GetParameter(camera_parameter::PIXEL_TYPE, lPixelType);
  lResult = SetParameter(camera_parameter::PIXEL_TYPE, lPixelType, false);
  if (lResult != QV_RESULT_OK) return lResult;
  uint8_t lTaps = 0;
  GetParameter(camera_parameter::TAP_QUANTITY, lTaps);
  return SetParameter(camera_parameter::TAP_QUANTITY, lTaps, false);
}

// Values the camera holds are asked for over the serial line at each read, so such a read costs a
// whole command exchange and can fail. The model name is asked for only while none is known.
QvResult DurnexOrvex::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  const std::string lName = aName.c_str();
  if (lName == "Current Temperature") return ReadTemperature();
  if (lName == "Camera Speed") return ReadCameraSpeed();
  if (lName == "Camera Exposure") return ReadCameraExposure();
  if (lName == "Manufacturer data") return ReadManufacturerData();
  if (lName == "Camera Software Version") return ReadSoftwareVersion();
  if (lName == "Camera Firmware Version") return ReadFirmwareVersion();
  if (lName == "Last Error String") return SetText("Last Error String", mLastReply);
  if (lName == "Defective Pixels Map") return ReadDefectivePixelsMap();
  if ((lName == "Orvex Frame Time" && !mHasFrameTime) ||
      (lName == "Flat Field Correction" && !mHasFlatFieldCorrection))
    return QV_RESULT_NOT_SUPPORTED;
  if (aID == camera_parameter::CAMERA_MODEL && mModelName.empty()) ReadModelName();
  return QvCameraLink::OnParameterGet(aIndex, aID, aName);
}

QvResult DurnexOrvex::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                     const QvString& aValueS, int64_t aValueI, double aValueD) {
  // Set while this method itself switches off the look-up table or the flat field correction.
  // Without it, that inner write would come back here and switch off the setting just being
  // stored.
  if (mInternalSet) return QV_RESULT_OK;
  // The camera interface's own checks first: a value it refuses reaches the camera neither.
  QvResult lResult = QvCameraLink::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  if (lResult != QV_RESULT_OK) return lResult;
  if (aID == camera_parameter::PIXEL_TYPE) return ApplyPixelType(aValueI);
  if (aID == camera_parameter::TAP_QUANTITY) return ApplyTapQuantity(aValueI);
  const std::string lName = aName.c_str();
  if ((lName == "Orvex Frame Time" && !mHasFrameTime) ||
      (lName == "Flat Field Correction" && !mHasFlatFieldCorrection))
    return QV_RESULT_NOT_SUPPORTED;
  DurnexOrvexFamily& lFamily = DurnexOrvexFamily::Get();
  // Flat field correction and a user look-up table exclude each other: storing one switches the other
  // off in the camera at once. A check-only try stores and sends nothing.
  if (lName == "Flat Field Correction" && !aTestOnly && aValueI != 0) {
    mInternalSet = true;
    // The entry is set by hand, since the camera drops the look-up table by itself; mLastSent then
    // agrees with what the camera has.
    lFamily["User LUT"].mLastSent = 0;
    QvParameterRepository::SetParameter(QvString("User LUT"), int64_t(0), false);
    UpdateToCamera(false);
    mInternalSet = false;
    return QV_RESULT_OK;
  }
  if (lName == "User LUT" && !aTestOnly && mHasFlatFieldCorrection) {
    mInternalSet = true;
    lFamily["Flat Field Correction"].mLastSent = 0;
    QvParameterRepository::SetParameter(QvString("Flat Field Correction"), false, false);
    UpdateToCamera(false);
    mInternalSet = false;
    return QV_RESULT_OK;
  }
  if (lName == "Trigger Type") {
    // Type 1 goes with synchronization mode 3, types 0 and 2 with mode 0. Any other type leaves
    // the mode as it is.
    if (aValueI == 1) SetParameter(camera_parameter::SYNCHRONIZATION_MODE, uint32_t(3));
    if (aValueI == 0 || aValueI == 2) SetParameter(camera_parameter::SYNCHRONIZATION_MODE, uint32_t(0));
  }
  return QV_RESULT_OK;
}

// Inside this function Pause means orvex::Pause, which leads to the file's own Pause, so a test's
// pause hook applies here as well.
void orvex::CameraPause(uint32_t aMilliseconds) { Pause(aMilliseconds); }
