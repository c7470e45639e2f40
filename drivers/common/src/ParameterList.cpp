// The parameter reader over the machine-wide profile, its text parser and the performance driver's
// tables.
#include "ParameterList.h"

#include <qvp/module_load.h>
#include <qvp/module_path.h>
#include <qvp/trace.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

// --- KernelString ---

bool KernelString::Connect(std::string_view aText) {
  // Parsing starts over even when the text is refused. A text that is too long is not cut: the
  // string is left empty, so later ParseChar calls fail.
  mPosition = 0;
  if (aText.size() > mCapacity) {
    mText.clear();
    return false;
  }
  mText.assign(aText);
  return true;
}

bool KernelString::Append(const Ethernet::EthAddress& aAddress) {
  char lName[18];
  snprintf(lName, sizeof(lName), "%02X-%02X-%02X-%02X-%02X-%02X", aAddress.mBytes[0], aAddress.mBytes[1],
           aAddress.mBytes[2], aAddress.mBytes[3], aAddress.mBytes[4], aAddress.mBytes[5]);
  // 17 characters are six pairs and five dashes; the buffer above has one more for the terminator.
  // Without room for the whole address the text stays as it was.
  if (mText.size() + 17 > mCapacity) return false;
  mText += lName;
  return true;
}

bool KernelString::ParseChar(char aChar) {
  if (mPosition >= mText.size() || mText[mPosition] != aChar) return false;
  ++mPosition;
  return true;
}

namespace {

int DigitValue(char aChar, uint32_t aBase) {
  int lValue = -1;
  if (aChar >= '0' && aChar <= '9') lValue = aChar - '0';
  if (aBase == 16 && aChar >= 'A' && aChar <= 'F') lValue = aChar - 'A' + 10;
  if (aBase == 16 && aChar >= 'a' && aChar <= 'f') lValue = aChar - 'a' + 10;
  return lValue;
}

// Reads digits from aPosition and leaves it on the first other character. Base 16 turns "1A-" into
// 1 * 16 + 10 = 26 and stops at the dash. Without a digit the result is 0 and the position does
// not move.
uint32_t ParseNumber(const std::string& aText, uint32_t& aPosition, uint32_t aBase) {
  uint32_t lValue = 0;
  while (aPosition < aText.size()) {
    int lDigit = DigitValue(aText[aPosition], aBase);
    if (lDigit < 0) break;
    lValue = lValue * aBase + uint32_t(lDigit);  // wraps, as a 32-bit register would
    ++aPosition;
  }
  return lValue;
}

}  // namespace

uint32_t KernelString::ParseDec() { return ParseNumber(mText, mPosition, 10); }
uint32_t KernelString::ParseHex() { return ParseNumber(mText, mPosition, 16); }

// aAddress is written only on success, but the read position stays where a failed parse stopped.
// Text after the sixth number is left for the next parse call.
bool KernelString::ParseEthernetAddress(Ethernet::EthAddress& aAddress) {
  Ethernet::EthAddress lAddress;
  for (int i = 0; i < 6; ++i) {
    if (i != 0 && !ParseChar('-')) return false;
    lAddress.mBytes[i] = uint8_t(ParseHex());
  }
  aAddress = lAddress;
  return true;
}

bool KernelString::ParseIPAddress(IP::IPAddress& aAddress) {
  IP::IPAddress lAddress;
  for (int i = 0; i < 4; ++i) {
    if (i != 0 && !ParseChar('.')) return false;
    lAddress.mBytes[i] = uint8_t(ParseDec());
  }
  aAddress = lAddress;
  return true;
}

// --- ParameterList ---

namespace {

// A tick is 100 ns.
constexpr int64_t kParameterListTicksPerMs = 10000;

// The defaults of the tables are written as the kernel parser reads them.
bool ParseAddress(std::string_view aText, IP::IPAddress& aAddress) {
  // The capacity is the length of the text itself, so Connect has room for it.
  KernelString lText(uint32_t(aText.size()));
  return lText.Connect(aText) && lText.ParseIPAddress(aAddress);
}

}  // namespace

// The strict check for addresses from the profile. Returns the reason for a refusal, or an empty
// string once aAddress is set. At most three digits are taken per number, so the value stays below
// 1000 and cannot overflow before the test against 255.
std::string ParameterList::AddressProblem(std::string_view aText, bool aHost, IP::IPAddress& aAddress) {
  IP::IPAddress lAddress;
  size_t lAt = 0;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) {
      if (lAt >= aText.size() || aText[lAt] != '.') return "not four numbers with dots between";
      ++lAt;
    }
    uint32_t lValue = 0;
    size_t lDigits = 0;
    while (lAt < aText.size() && aText[lAt] >= '0' && aText[lAt] <= '9') {
      if (++lDigits > 3) return "a number of more than three digits";
      lValue = lValue * 10 + uint32_t(aText[lAt++] - '0');
    }
    if (lDigits == 0) return "not four numbers with dots between";
    if (lValue > 255) return "a number above 255";
    lAddress.mBytes[i] = uint8_t(lValue);
  }
  if (lAt != aText.size()) return "text after the address";
  if (aHost && (lAddress.Value() == 0 || lAddress.Value() == 0xFFFFFFFF)) return "no host address";
  aAddress = lAddress;
  return {};
}

// False means that the address was accepted and stored in aAddress; true means that it was
// refused, with the reason traced and aAddress unchanged.
bool ParameterList::RefusedAddress(std::string_view aName, std::string_view aText, bool aHost,
                                   IP::IPAddress& aAddress) const {
  const std::string lProblem = AddressProblem(aText, aHost, aAddress);
  if (lProblem.empty()) return false;
  const std::string lName(aName), lText(aText);
  qvp::Trace("%s [%s] %s=text:%s refused: %s", mKey ? mKey->FileName().c_str() : "", mSection.c_str(),
             lName.c_str(), lText.c_str(), lProblem.c_str());
  return true;
}

ParameterList::ParameterList(const ParameterDesc* aTable, uint32_t aRowCount)
    : mTable(aTable), mRowCount(aRowCount) {}

// Drops the old connection first. After a failure ReadValue therefore reports values as absent,
// and the row queries give the table defaults. A key selects a subsection: "A" leads to
// "Parameters/A". Section names are compared without regard to case.
bool ParameterList::Connect(std::string_view aService, std::string_view aKey) {
  mKey.reset();
  mSection = "Parameters";
  if (!aKey.empty()) mSection.append(1, '/').append(aKey);
  qvp::Profile lProfile = qvp::Profile::Machine("Services", aService);
  // A privileged program reads only a configuration that root alone can write.
  if (qvp::SecureExecution()) {
    // The folder is tested as well as the file, because whoever can write to the folder can
    // replace the file.
    for (const std::string& lCheck : {lProfile.FileName(), qvp::ParentFolder(lProfile.FileName())}) {
      if (!qvp::UntrustedReason(lCheck).empty()) return false;
    }
  }
  for (const std::string& lSection : lProfile.Sections()) {
    if (strcasecmp(lSection.c_str(), mSection.c_str()) == 0) {
      mKey = std::move(lProfile);
      return true;
    }
  }
  return false;
}

// Keeps three cases apart: no such value, a value of the wrong type or range, and a usable one.
// aValue changes only in the last case. Integers have to fit 32 bits without sign.
template <typename T>
ParameterList::Read ParameterList::ReadValue(std::string_view aName, T& aValue) const {
  static_assert(std::is_same_v<T, uint32_t> || std::is_same_v<T, std::string>);
  if (!mKey) return Read::kAbsent;
  std::optional<qvp::ProfileValue> lValue = mKey->Get(mSection, aName);
  if (!lValue) return Read::kAbsent;
  if constexpr (std::is_same_v<T, std::string>) {
    if (lValue->mType != qvp::ProfileType::Text) return Read::kUnreadable;
    aValue = lValue->mText;
  } else {
    if (lValue->mType != qvp::ProfileType::Integer || lValue->mInteger < 0 || lValue->mInteger > 0xFFFFFFFF) {
      return Read::kUnreadable;
    }
    aValue = uint32_t(lValue->mInteger);
  }
  return Read::kValue;
}

// Returns false when the setting could not be taken as written: unreadable gives the default, out
// of range the nearest limit. For RxBufferQty 2000 becomes 1024 with false; an absent value gives
// 256 with true.
bool ParameterList::Query(uint32_t aRow, uint32_t& aNumber) const {
  const ParameterDesc& lRow = mTable[aRow];
  uint32_t lValue = 0;
  switch (ReadValue(lRow.mName, lValue)) {
    case Read::kAbsent:
      aNumber = lRow.mDefault;
      return true;
    case Read::kUnreadable:
      aNumber = lRow.mDefault;
      return false;
    case Read::kValue:
      break;
  }
  aNumber = std::clamp(lValue, lRow.mMinimum, lRow.mMaximum);
  return aNumber == lValue;
}

// Any nonzero number switches on; the limits of the row are not applied.
bool ParameterList::Query(uint32_t aRow, bool& aSwitch) const {
  const ParameterDesc& lRow = mTable[aRow];
  uint32_t lValue = 0;
  Read lRead = ReadValue(lRow.mName, lValue);
  aSwitch = lRead == Read::kValue ? lValue != 0 : lRow.mDefault != 0;
  return lRead != Read::kUnreadable;
}

bool ParameterList::Query(uint32_t aRow, int64_t& aTime) const {
  uint32_t lMs = 0;
  bool lTaken = Query(aRow, lMs);
  // Times are negative tick counts: 10 ms become -100000. The widening comes before the product,
  // as 600000000 ms would not fit 32 bits in ticks.
  aTime = -int64_t(lMs) * kParameterListTicksPerMs;
  return lTaken;
}

// The default address stands as text in the mUnit column. An absent value takes it and returns
// true; an unreadable or refused one takes it and returns false, so the caller can tell a bad
// setting from none.
bool ParameterList::Query(uint32_t aRow, IP::IPAddress& aAddress, bool aHost) const {
  const ParameterDesc& lRow = mTable[aRow];
  std::string lText;
  Read lRead = ReadValue(lRow.mName, lText);
  if (lRead == Read::kValue && !RefusedAddress(lRow.mName, lText, aHost, aAddress)) return true;
  if (lRead == Read::kAbsent && ParseAddress(lRow.mUnit, aAddress)) return true;
  QueryDefault(aRow, aAddress);
  return false;
}

bool ParameterList::Query(uint32_t aRow, std::string& aText) const {
  const ParameterDesc& lRow = mTable[aRow];
  Read lRead = ReadValue(lRow.mName, aText);
  if (lRead != Read::kValue) aText = lRow.mUnit;
  return lRead != Read::kUnreadable;
}

void ParameterList::QueryDefault(uint32_t aRow, uint32_t& aNumber) const { aNumber = mTable[aRow].mDefault; }
void ParameterList::QueryDefault(uint32_t aRow, bool& aSwitch) const { aSwitch = mTable[aRow].mDefault != 0; }
void ParameterList::QueryDefault(uint32_t aRow, int64_t& aTime) const {
  aTime = -int64_t(mTable[aRow].mDefault) * kParameterListTicksPerMs;
}
void ParameterList::QueryDefault(uint32_t aRow, IP::IPAddress& aAddress) const {
  // Cleared first, so that a default text that does not parse leaves an empty address and not the
  // caller's old one.
  aAddress = IP::IPAddress{};
  ParseAddress(mTable[aRow].mUnit, aAddress);
}

// The queries by name have no table row behind them: no default and no limits. False leaves the
// caller's value as it was.
bool ParameterList::Query(std::string_view aName, uint32_t& aNumber) const {
  return ReadValue(aName, aNumber) == Read::kValue;
}

bool ParameterList::Query(std::string_view aName, bool& aSwitch) const {
  uint32_t lValue = 0;
  if (ReadValue(aName, lValue) != Read::kValue) return false;
  aSwitch = lValue != 0;
  return true;
}

bool ParameterList::Query(std::string_view aName, std::string& aText) const {
  return ReadValue(aName, aText) == Read::kValue;
}

std::vector<std::string> ParameterList::ValueNames() const {
  std::vector<std::string> lNames;
  if (!mKey) return lNames;
  for (const qvp::ProfileValue& lValue : mKey->Values(mSection)) lNames.push_back(lValue.mName);
  return lNames;
}

// --- The performance driver's tables ---

namespace FastNicParameters {

// The columns are name, unit, default, maximum and minimum. Query finds a row by its index alone,
// so a row that is moved or inserted changes what the existing indexes mean. The minimum must not
// exceed the maximum, or the clamp in Query is undefined.
const ParameterList::ParameterDesc kGeneral[kGeneralRows] = {
    {"AnswerReplyDelay", "us", 32, 128, 1},
    {"DetectQueueSize", "byte", 16384, 60000, 4096},
    {"DeviceSharing", "", 1, 1, 0},
    {"DhcpClientEnabled", "", 0, 1, 0},
    {"DHCPEnabled", "", 0, 1, 0},
    {"ForceSpeed", "", 0, 3, 0},
    {"HighMemoryEnabled", "", 0, 1, 0},
    {"IntelFifoMode", "", 0, 2, 0},
    {"PollingDelay", "ms", 10, 30000, 1},
    {"IntOnSmallPackets", "", 1, 1, 0},
    {"SmallPacketsSize", "bytes", 512, 4095, 1},
    {"Enable SSE memcpy", "", 0, 1, 0},
    {"Enable SSE Block Size", "", 0, 2, 0},
    {"Enable SSE Prefetch", "", 0, 7, 0},
    {"Enable MMX memcpy", "", 0, 1, 0},
};

const ParameterList::ParameterDesc kRing[kRingRows] = {
    {"Dma64KProtect", "", 0, 1, 0},
    {"IntThreshold", "", 2, 2, 0},
    {"RxBufferQty", "", 256, 1024, 16},
    {"RxBufferSize", "byte", 8192, 16384, 256},
    {"TxBufferSize", "byte", 4096, 16384, 1024},
};

// For the addresses the second column holds the default text and the numbers are not used. The two
// DHCP rows are clamped one by one, not against each other.
const ParameterList::ParameterDesc kNameServer[kNameServerRows] = {
    {"Address", "192.168.2.1", 0, 0, 0},
    {"DHCPFirst", "", 16, 253, 1},
    {"DHCPLast", "", 31, 254, 2},
    {"NetMask", "255.255.255.0", 0, 0, 0},
};

const ParameterList::ParameterDesc kContextList[kContextListRows] = {
    {"AnswerFifoSize", "byte", 8192, 60000, 4096},
    {"AnswerTimeout", "ms", 1000, 30000, 1},
    {"FirstPacketTimeout", "ms", 0, 600000000, 0},
    {"MaxConnection", "", 64, 512, 1},
    {"MultiDevice", "", 1, 1, 0},
    {"RequestTimeout", "ms", 60000, 600000000, 1},
};

const ParameterList::ParameterDesc kArp[kArpRows] = {
    {"ARPRetryDelay", "ms", 1000, 30000, 0},
    {"ARPRetryMax", "", 8, 16, 2},
};

const ParameterList::ParameterDesc kUdp[kUdpRows] = {
    {"UDPRxFifoSize", "byte", 8192, 60000, 4096},
    {"UDPRxTimeout", "ms", 1000, 30000, 1},
};

std::string AdapterKey(const Ethernet::EthAddress& aMac) {
  // Exactly the length of a written address, such as 02-00-00-00-00-0A, so Append has room.
  KernelString lName(17);
  lName.Append(aMac);
  return lName.Text();
}

}  // namespace FastNicParameters
