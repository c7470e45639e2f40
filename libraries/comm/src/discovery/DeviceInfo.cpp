// DeviceInfo: the parameters of a device entry, their checks, and the reader of the "connectivity"
// element in the current parameter layout and in the older element layout.
#include "DeviceInfo.h"

#include <initializer_list>

#include "QvAdapterID.h"
#include "QvXMLDocument.h"
#include "XMLCursorKeeper.h"

namespace {

// One row of the parameter table. mDefaultText decides which fields count: when it is not null,
// the row is declared with that text and its range and mDefault are not passed on; when it is
// null, the range and mDefault are used. A text row therefore needs at least an empty string
// there.
struct DeviceParameter {
  uint32_t mID;
  const char* mName;
  uint32_t mType;
  int64_t mMin;
  int64_t mMax;
  int64_t mDefault;
  const char* mDefaultText;  // text parameters
  bool mMandatory;
};

// DeclareDeviceParameters runs through these rows for both DeviceInfo and QvConfig, so a change to
// a default, a range or a flag reaches both. The range 0 to 4 of the data sending mode has to
// match the five names in kDataSendingModes.
const DeviceParameter kDeviceParameters[] = {
    {ENTRY_ANSWER_TIMEOUT, "Answer Timeout", QV_PARAMETER_INTEGER, 1, 32767, 1000, nullptr, false},
    {ENTRY_FIRST_PACKET_TIMEOUT, "First Packet Timeout", QV_PARAMETER_INTEGER, 0, 600000000, 0, nullptr,
     false},
    {ENTRY_PACKET_TIMEOUT, "Packet Timeout", QV_PARAMETER_INTEGER, 0, 600000000, 500, nullptr, false},
    {ENTRY_REQUEST_TIMEOUT, "Request Timeout", QV_PARAMETER_INTEGER, 1, 600000000, 5000, nullptr, false},
    {ENTRY_PACKET_SIZE, "Packet Size", QV_PARAMETER_INTEGER, packet_size::MIN, packet_size::MAX, 8128,
     nullptr, false},
    {ENTRY_COMMAND_RETRY_COUNT, "Command Retry Count", QV_PARAMETER_INTEGER, 1, 255, 3, nullptr, false},
    {ENTRY_ACCESS_MODE, "Access Mode", QV_PARAMETER_INTEGER, 0, 3, 0, nullptr, true},
    {ENTRY_ADAPTER_ID, "Adapter ID", QV_PARAMETER_STRING, 0, 0, 0, "", true},
    {ENTRY_IP_ADDRESS, "IP Address", QV_PARAMETER_STRING, 0, 0, 0, "[]", true},
    {ENTRY_MAC_ADDRESS, "MAC Address", QV_PARAMETER_STRING, 0, 0, 0, "", true},
    {ENTRY_DEVICE_NAME, "Device Name", QV_PARAMETER_STRING, 0, 0, 0, "", false},
    {ENTRY_DEVICE_TYPE, "Device Type", QV_PARAMETER_STRING, 0, 0, 0, "", false},
    {ENTRY_HEARTBEAT_INTERVAL, "Heartbeat Interval", QV_PARAMETER_INTEGER, 1, 134217727, 1000, nullptr,
     false},
    {ENTRY_HEARTBEAT_EXPIRATION, "Heartbeat Expiration", QV_PARAMETER_INTEGER, 0, 65535, 2000, nullptr,
     false},
    {ENTRY_DATA_SENDING_MODE, "Data Sending Mode", QV_PARAMETER_ENUM, 0, 4, 0, nullptr, false},
    {ENTRY_DATA_SENDING_MODE_MASTER, "Data Sending Mode Master", QV_PARAMETER_BOOL, 0, 1, 1, nullptr, false},
    {ENTRY_DATA_SENDING_MODE_ADDRESS, "Data Sending Mode Address", QV_PARAMETER_STRING, 0, 0, 0, "", false},
};

// Added to the enum parameter in this order. The order must stay the same as in
// kDataSendingModeTexts, because the older layout stores a position from that list as the value of
// this parameter.
const char* const kDataSendingModes[] = {"Unicast", "Multicast", "Multi-unicast", "Round Robin",
                                         "Trigger Queue"};

// The names of the older layout, matched exactly; the position is the value.
const char* const kAccessModeTexts[] = {"MODE_DRV", "MODE_UDP", "MODE_TCP", "MODE_FILTER"};
// Position 1 must stay "multicast": ReadDataSendingMode also writes a plain 1 for an enabled
// "multicast" element.
const char* const kDataSendingModeTexts[] = {"unicast", "multicast", "multi-unicast", "round robin",
                                             "trigger queue"};

// Leaves aValue unchanged when the text is none of the names.
template <size_t N>
bool TextToNumber(const char* const (&aNames)[N], const QvString& aText, uint32_t& aValue) {
  // N comes from the array itself, so the loop follows the list when names are added. With
  // kAccessModeTexts, "MODE_UDP" gives 1.
  for (size_t i = 0; i < N; ++i) {
    if (aText == aNames[i]) {
      aValue = uint32_t(i);
      return true;
    }
  }
  return false;
}

// Reads the older "connectivity" layout of documents below version 2.2 into a device entry. Every value
// goes through the entry's checks; the first failure ends the reading, recorded in the entry.
class OlderLayoutReader {
 public:
  OlderLayoutReader(DeviceInfo& aDevice, QvXMLDocument& aDocument) : mDevice(aDevice), mDocument(aDocument) {}

  // Runs the steps in a fixed order. ReadAccessMode has to come before ReadAdapter, which looks up
  // an adapter number with the mode found there. Each step expects the cursor on "connectivity",
  // so a step that enters a section must leave it before it succeeds. Values set before a failing
  // step stay in the entry.
  QvResult Read() {
    QvResult lResult = QV_RESULT_OK;
    for (QvResult (OlderLayoutReader::*lStep)() :
         {&OlderLayoutReader::ReadMAC, &OlderLayoutReader::ReadAccessMode, &OlderLayoutReader::ReadAdapter,
          &OlderLayoutReader::ReadAddress, &OlderLayoutReader::ReadPacketSize,
          &OlderLayoutReader::ReadTimeouts, &OlderLayoutReader::ReadCommandRetryCount,
          &OlderLayoutReader::ReadHeartbeat, &OlderLayoutReader::ReadDataSendingMode}) {
      lResult = (this->*lStep)();
      if (lResult != QV_RESULT_OK) break;
    }
    return lResult;
  }

 private:
  // For required content that is missing or a text that matches no known name. DocumentFailure
  // instead passes on the error the document itself recorded.
  QvResult Corrupted(const char* aMessage) { return QV_FAIL(&mDevice, aMessage, QV_RESULT_CORRUPTED_FILE); }
  QvResult DocumentFailure() { return mDevice.SetErrorInfo(mDocument); }
  // Both overloads write through SetParameter, so that a value from an old file meets the same
  // checks as one set by a program.
  QvResult Set(uint32_t aID, int64_t aValue) { return mDevice.SetParameter(aID, aValue); }
  QvResult Set(uint32_t aID, const QvString& aValue) { return mDevice.SetParameter(aID, aValue); }

  // Back from a section to "connectivity".
  QvResult Leave() {
    if (mDocument.GotoParentElement() == QV_RESULT_OK) return QV_RESULT_OK;
    QvErrorInfo lError;
    // The entry gets a message of its own but keeps the document's result code.
    mDocument.GetErrorInfo(&lError);
    return QV_FAIL(&mDevice, "XML document error", lError.mResult);
  }

  // A required unsigned number: missing gives aMissing, unreadable the document's error.
  QvResult ReadRequired(const char* aChild, uint32_t aID, const char* aMissing) {
    uint32_t lValue = 0;
    QvResult lResult = mDocument.GetValue(aChild, lValue);
    if (lResult == QV_RESULT_NOT_FOUND) return Corrupted(aMissing);
    if (lResult != QV_RESULT_OK) return DocumentFailure();
    // Widened from unsigned 32 bits, so a number such as 4000000000 stays positive and cannot turn
    // into a negative one.
    return Set(aID, int64_t(lValue));
  }

  // An optional child: aFound false when it is missing; unreadable is the document's error.
  template <class T>
  QvResult ReadOptional(const char* aChild, T& aValue, bool& aFound) {
    QvResult lResult = mDocument.GetValue(aChild, aValue);
    // Set before a missing child is turned into success: the result alone would not tell the
    // caller whether a value was read.
    aFound = lResult == QV_RESULT_OK;
    if (lResult == QV_RESULT_NOT_FOUND) return QV_RESULT_OK;
    return lResult == QV_RESULT_OK ? QV_RESULT_OK : DocumentFailure();
  }

  QvResult ReadMAC() {
    QvString lText;
    // A missing attribute is no error here. Returning without Set leaves the entry's MAC address
    // as it is and keeps an empty text away from the format check.
    if (mDocument.GetAttribute("mac", lText) != QV_RESULT_OK) return QV_RESULT_OK;
    return Set(ENTRY_MAC_ADDRESS, lText);
  }

  QvResult ReadAccessMode() {
    QvString lText;
    if (mDocument.GetValue("mode", lText) != QV_RESULT_OK) return Corrupted("Access mode is not available");
    // The position is kept in mAccessMode for ReadAdapter as well as written to the entry. A known
    // name can still fail in Set, since CheckDeviceParameter refuses TCP.
    if (!TextToNumber(kAccessModeTexts, lText, mAccessMode)) return Corrupted("Invalid Access mode");
    return Set(ENTRY_ACCESS_MODE, int64_t(mAccessMode));
  }

  // "adapter_id" holds the identity; the oldest files name the adapter by its number in the access mode.
  QvResult ReadAdapter() {
    bool lFound = false;
    QvString lText;
    QvResult lResult = ReadOptional("adapter_id", lText, lFound);
    if (lResult != QV_RESULT_OK) return lResult;
    // An identity in the file wins; the adapter number is not even read then.
    if (lFound) return Set(ENTRY_ADAPTER_ID, lText);
    uint32_t lIndex = 0;
    lResult = ReadOptional("adapter", lIndex, lFound);
    if (lResult != QV_RESULT_OK) return lResult;
    QvAdapterID lAdapterID;
    if (lFound && QvAdapterID::GetIdentifier(mAccessMode, lIndex, lAdapterID))
      lText = lAdapterID.GetIdentifier();
    // Also reached when there is no adapter number or the lookup finds no adapter. The adapter
    // check behind Set then decides whether the text is accepted.
    return Set(ENTRY_ADAPTER_ID, lText);
  }

  QvResult ReadAddress() {
    bool lFound = false;
    QvString lText;
    QvResult lResult = ReadOptional("address", lText, lFound);
    // A missing address is no error, but Set is called all the same, so the entry's earlier
    // address does not survive the load.
    return lResult != QV_RESULT_OK ? lResult : Set(ENTRY_IP_ADDRESS, lText);
  }

  QvResult ReadPacketSize() {
    return ReadRequired("packet_size", ENTRY_PACKET_SIZE, "Packet size is not available");
  }

  QvResult ReadTimeouts() {
    // The section and its four children are all required. Each read depends on the success of the
    // one before, and the cursor goes back to "connectivity" only when all four succeed; after a
    // failure the keeper in LoadFromXML moves it back.
    if (mDocument.GotoElement("timeouts") != QV_RESULT_OK)
      return Corrupted("Timeouts section is not available");
    QvResult lResult = ReadRequired("answer", ENTRY_ANSWER_TIMEOUT, "Answer time-out is not available");
    if (lResult == QV_RESULT_OK)
      lResult =
          ReadRequired("first_packet", ENTRY_FIRST_PACKET_TIMEOUT, "First Packet time-out is not available");
    if (lResult == QV_RESULT_OK)
      lResult = ReadRequired("packet", ENTRY_PACKET_TIMEOUT, "Packet time-out is not available");
    if (lResult == QV_RESULT_OK)
      lResult = ReadRequired("request", ENTRY_REQUEST_TIMEOUT, "Request time-out is not available");
    return lResult != QV_RESULT_OK ? lResult : Leave();
  }

  QvResult ReadCommandRetryCount() {
    bool lFound = false;
    uint32_t lCount = 0;
    QvResult lResult = ReadOptional("command_retry_count", lCount, lFound);
    if (lResult != QV_RESULT_OK) return lResult;
    // A missing count writes the default explicitly, so a value the entry held before is replaced.
    return Set(ENTRY_COMMAND_RETRY_COUNT,
               lFound ? int64_t(lCount) : int64_t(QvConfig::DEFAULT_COMMAND_RETRY_COUNT));
  }

  // Spelled "hearbeat" in these files.
  QvResult ReadHeartbeat() {
    // The same defaults as in kDeviceParameters, written when the section is absent. A section
    // that is present must hold both children.
    uint32_t lInterval = 1000;
    uint32_t lExpiration = 2000;
    if (mDocument.GotoElement("hearbeat") == QV_RESULT_OK) {
      if (mDocument.GetValue("interval", lInterval) != QV_RESULT_OK ||
          mDocument.GetValue("expiration", lExpiration) != QV_RESULT_OK) {
        return DocumentFailure();
      }
      QvResult lResult = Leave();
      if (lResult != QV_RESULT_OK) return lResult;
    }
    QvResult lResult = Set(ENTRY_HEARTBEAT_INTERVAL, int64_t(lInterval));
    return lResult != QV_RESULT_OK ? lResult : Set(ENTRY_HEARTBEAT_EXPIRATION, int64_t(lExpiration));
  }

  QvResult ReadDataSendingMode() {
    // Without either element below, these values are written: unicast, master, empty address.
    // "data_sending_mode" takes precedence, and "multicast" is looked for only when it is not
    // found.
    uint32_t lMode = 0;
    bool lMaster = true;
    QvString lAddress;
    if (mDocument.GotoElement("data_sending_mode") == QV_RESULT_OK) {
      QvString lText;
      if (mDocument.GetValue("mode", lText) != QV_RESULT_OK) return DocumentFailure();
      if (!TextToNumber(kDataSendingModeTexts, lText, lMode))
        return Corrupted("Invalid data sending mode from XML configuration file!");
      if (mDocument.GetValue("master", lMaster) != QV_RESULT_OK ||
          mDocument.GetValue("address", lAddress) != QV_RESULT_OK) {
        return DocumentFailure();
      }
      QvResult lResult = Leave();
      if (lResult != QV_RESULT_OK) return lResult;
    } else if (mDocument.GotoElement("multicast") == QV_RESULT_OK) {
      // The multicast address is the element's text; a unicast device is always its own master.
      bool lEnabled = false;
      // Both attributes and the text are required, even when multicast is disabled.
      if (mDocument.GetAttribute("enabled", lEnabled) != QV_RESULT_OK ||
          mDocument.GetAttribute("master", lMaster) != QV_RESULT_OK ||
          mDocument.GetValue(lAddress) != QV_RESULT_OK) {
        return DocumentFailure();
      }
      lMode = lEnabled ? 1 : 0;
      // Overrides what the file says: enabled false with master false is stored as mode 0 and
      // master 1.
      if (lMode == 0) lMaster = true;
      QvResult lResult = Leave();
      if (lResult != QV_RESULT_OK) return lResult;
    }
    QvResult lResult = Set(ENTRY_DATA_SENDING_MODE, int64_t(lMode));
    if (lResult == QV_RESULT_OK) lResult = Set(ENTRY_DATA_SENDING_MODE_MASTER, int64_t(lMaster ? 1 : 0));
    return lResult != QV_RESULT_OK ? lResult : Set(ENTRY_DATA_SENDING_MODE_ADDRESS, lAddress);
  }

  DeviceInfo& mDevice;
  QvXMLDocument& mDocument;
  // Set by ReadAccessMode and used by ReadAdapter.
  uint32_t mAccessMode = 0;
};

}  // namespace

// Defined in this source file, so a further repository type needs its own explicit instantiation
// below.
template <class Repository>
void DeclareDeviceParameters(Repository& aRepository) {
  for (const DeviceParameter& lParameter : kDeviceParameters) {
    if (lParameter.mDefaultText != nullptr) {
      aRepository.AddParameter(lParameter.mName, lParameter.mType, lParameter.mID,
                               QvString(lParameter.mDefaultText));
    } else {
      aRepository.AddParameter(lParameter.mName, lParameter.mType, lParameter.mMin, lParameter.mMax,
                               lParameter.mID, lParameter.mDefault);
    }
    // The names go in by identifier, after the parameter has been added.
    if (lParameter.mType == QV_PARAMETER_ENUM) {
      for (const char* lText : kDataSendingModes) aRepository.AddEnumParameterValue(lParameter.mID, lText);
    }
    // Every row becomes persistent and writable; only the mandatory flag differs from row to row.
    aRepository.SetPersistent(lParameter.mID, true);
    aRepository.SetMandatory(lParameter.mID, lParameter.mMandatory);
    aRepository.SetReadOnly(lParameter.mID, false);
    aRepository.SetHidden(lParameter.mID, false);
    aRepository.SetVolatile(lParameter.mID, false);
    aRepository.SetAdvanced(lParameter.mID, false);
  }
}

template void DeclareDeviceParameters<QvConfig>(QvConfig&);
template void DeclareDeviceParameters<DeviceInfo>(DeviceInfo&);

// Each case looks at one of the two values: the number for packet size and access mode, the text
// for the adapter and MAC address. Identifiers without a case pass.
QvResult CheckDeviceParameter(const QvErrorInterface& aRepository, uint32_t aID, const QvString& aValueS,
                              int64_t aValueI) {
  switch (aID) {
    case ENTRY_PACKET_SIZE:
      // With the step of 32 named in the message, the default 8128 is 254 steps and passes, while
      // 8130 leaves 2 and is refused.
      if (aValueI % packet_size::STEP != 0)
        return QV_FAIL(&aRepository, "Packet size must be a multiple of 32!", QV_RESULT_INVALID_ARGUMENT);
      break;
    case ENTRY_ACCESS_MODE:
      if (aValueI == QvConfig::MODE_TCP) {
        return QV_FAIL(&aRepository, "Invalid access mode, TCP is not supported.",
                       QV_RESULT_INVALID_ARGUMENT);
      }
      break;
    case ENTRY_ADAPTER_ID:
      if (!QvAdapterID(aValueS).IsValid())
        return QV_FAIL(&aRepository, "Adapter ID parameter string is malformed!", QV_RESULT_INVALID_ARGUMENT);
      break;
    case ENTRY_MAC_ADDRESS:
      // Uses the same parser as the adapter ID, so both accept the same texts; only the message
      // differs.
      if (!QvAdapterID(aValueS).IsValid()) {
        return QV_FAIL(&aRepository, "Invalid format for MAC address, must be AA-BB-CC-DD-EE-FF",
                       QV_RESULT_INVALID_ARGUMENT);
      }
      break;
    default:
      break;
  }
  return QV_RESULT_OK;
}

DeviceInfo::DeviceInfo(QvConfig* aConfig)
    : QvPersistentRepository("DeviceInfo", 0xFFFFFFFFu), mConfig(aConfig) {
  GroupParametersInXML(false);
  DeclareDeviceParameters(*this);
}

DeviceInfo::~DeviceInfo() = default;

QvResult DeviceInfo::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                    const QvString& aValueS, int64_t aValueI, double aValueD) {
  // Comes before the base class hook, so a refused value does not get that far. aTestOnly is not
  // consulted, so a mere test runs the same checks and records the same failure.
  QvResult lResult = CheckDeviceParameter(*this, aID, aValueS, aValueI);
  if (lResult != QV_RESULT_OK) return lResult;
  return QvPersistentRepository::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
}

QvResult DeviceInfo::LoadFromXML(QvXMLDocument& aDocument) {
  return QvGuard(this, [&]() -> QvResult {
    unsigned char lMajor = 0;
    unsigned char lMinor = 0;
    // Major and minor are compared separately: 3.0 takes the parameter layout although its minor
    // number is below 2, and 1.9 takes the older one although its minor number is above 2.
    if (aDocument.GetVersion(lMajor, lMinor) != QV_RESULT_OK) return SetErrorInfo(aDocument);
    // Covers both layouts, including a failure of the older reader while the cursor is still
    // inside a section.
    XMLCursorKeeper lKeeper(aDocument);
    // Version 2.2 (2.002 as one number) brought the parameter layout.
    if (lMajor > 2 || (lMajor == 2 && lMinor >= 2)) return QvPersistentRepository::LoadFromXML(aDocument);
    // The reader records its failures in this entry, so the result can be returned as it is.
    return OlderLayoutReader(*this, aDocument).Read();
  });
}
