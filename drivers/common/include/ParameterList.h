// The drivers' table-driven parameter reader and the text parser behind it. A driver's parameters
// live in the machine-wide profile of its service (<root>/Config/Services/<service>.ini): the key
// "Parameters" is the section of that name, an adapter's key the section "Parameters/<MAC>" and its
// address table "Parameters/<MAC>/Table". Numbers and switches are stored as int: values, texts as
// text: values; a value of the other type (or a number beyond 32 bits) cannot be read.
#pragma once

#include <qvp/visibility.h>

#include <qvp/profile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HeaderViews.h"

// A bounded text with a parse position; numbers wrap at 32 bits and address parts keep their low
// 8 bits, and a parser does not require the text to end after what it read.
class QV_INTERNAL KernelString {
 public:
  explicit KernelString(uint32_t aCapacity = 256) : mCapacity(aCapacity) {}

  // Takes a copy of aText (false, leaving the string empty, when it exceeds the capacity); parsing
  // starts again at its beginning.
  bool Connect(std::string_view aText);
  // Appends aAddress as the key name of an adapter: 00-11-22-AA-BB-CC.
  bool Append(const Ethernet::EthAddress& aAddress);
  const std::string& Text() const { return mText; }
  uint32_t Position() const { return mPosition; }

  bool ParseChar(char aChar);
  // Digits from the position on; none gives 0.
  uint32_t ParseDec();
  uint32_t ParseHex();
  bool ParseEthernetAddress(Ethernet::EthAddress& aAddress);
  bool ParseIPAddress(IP::IPAddress& aAddress);

 private:
  uint32_t mCapacity;
  std::string mText;
  uint32_t mPosition = 0;
};

class QV_INTERNAL ParameterList {
 public:
  struct ParameterDesc {
    const char* mName;
    const char* mUnit;  // the unit shown to people, or the default text of an IPv4 row
    uint32_t mDefault;
    uint32_t mMaximum;
    uint32_t mMinimum;
  };

  ParameterList(const ParameterDesc* aTable, uint32_t aRowCount);

  // Opens the key <aService>\Parameters\<aKey> (aKey empty: the Parameters key itself; "a/b" a key
  // below a key). False when it does not exist: every row then reads as its default.
  bool Connect(std::string_view aService, std::string_view aKey);

  // Each reads one row: true when the stored value was taken as it is or was absent (the default is
  // taken), false when it was corrected (clamped to the row's range, or unreadable and replaced by
  // the default).
  bool Query(uint32_t aRow, uint32_t& aNumber) const;
  bool Query(uint32_t aRow, bool& aSwitch) const;
  // A number of milliseconds as a relative time in negative 100-ns units.
  bool Query(uint32_t aRow, int64_t& aTime) const;
  // Four decimal numbers of 0 to 255 with dots between and nothing else; with aHost neither 0.0.0.0
  // nor 255.255.255.255. A text refused so is traced with its line and gives the row's default text.
  // Stricter than the text parser: a mistyped address such as 10.1.2.300 would otherwise be taken as
  // another host's (10.1.2.44) without a word, and the host would answer for an address not its own.
  bool Query(uint32_t aRow, IP::IPAddress& aAddress, bool aHost = false) const;
  // Why aText is no address as above, or empty with aAddress set.
  static std::string AddressProblem(std::string_view aText, bool aHost, IP::IPAddress& aAddress);
  // True, traced with the value's line, when the text stored as aName is refused as above.
  bool RefusedAddress(std::string_view aName, std::string_view aText, bool aHost,
                      IP::IPAddress& aAddress) const;
  bool Query(uint32_t aRow, std::string& aText) const;

  void QueryDefault(uint32_t aRow, uint32_t& aNumber) const;
  void QueryDefault(uint32_t aRow, bool& aSwitch) const;
  void QueryDefault(uint32_t aRow, int64_t& aTime) const;
  void QueryDefault(uint32_t aRow, IP::IPAddress& aAddress) const;

  // One value by name, outside the table: false, leaving the place unchanged, when it is absent or
  // unreadable.
  bool Query(std::string_view aName, uint32_t& aNumber) const;
  bool Query(std::string_view aName, bool& aSwitch) const;
  bool Query(std::string_view aName, std::string& aText) const;
  // The names of the key's values, in the order they are stored (an address table is read so).
  std::vector<std::string> ValueNames() const;

  uint32_t RowCount() const { return mRowCount; }
  const ParameterDesc& Row(uint32_t aRow) const { return mTable[aRow]; }

 private:
  enum class Read { kAbsent, kUnreadable, kValue };
  // One stored value as a number (uint32_t) or a text (std::string): aValue is set only when the
  // value is there and of that type.
  template <typename T>
  Read ReadValue(std::string_view aName, T& aValue) const;

  const ParameterDesc* mTable;
  uint32_t mRowCount;
  std::optional<qvp::Profile> mKey;
  std::string mSection;
};

// The performance driver's parameter tables, read from the adapter's key.
namespace FastNicParameters {

constexpr const char* kService = "FastNic";

enum GeneralRow : uint32_t {
  kAnswerReplyDelay,
  kDetectQueueSize,
  kDeviceSharing,
  kDhcpClientEnabled,
  kDHCPEnabled,
  kForceSpeed,
  kHighMemoryEnabled,
  kIntelFifoMode,
  kPollingDelay,
  kIntOnSmallPackets,
  kSmallPacketsSize,
  kEnableSseMemcpy,
  kEnableSseBlockSize,
  kEnableSsePrefetch,
  kEnableMmxMemcpy,
  kGeneralRows
};
enum RingRow : uint32_t {
  kDma64KProtect,
  kIntThreshold,
  kRxBufferQty,
  kRxBufferSize,
  kTxBufferSize,
  kRingRows
};
enum NameServerRow : uint32_t { kAddress, kDHCPFirst, kDHCPLast, kNetMask, kNameServerRows };
enum ContextListRow : uint32_t {
  kAnswerFifoSize,
  kAnswerTimeout,
  kFirstPacketTimeout,
  kMaxConnection,
  kMultiDevice,
  kRequestTimeout,
  kContextListRows
};
enum ArpRow : uint32_t { kARPRetryDelay, kARPRetryMax, kArpRows };
enum UdpRow : uint32_t { kUDPRxFifoSize, kUDPRxTimeout, kUdpRows };

extern const ParameterList::ParameterDesc kGeneral[kGeneralRows];
extern const ParameterList::ParameterDesc kRing[kRingRows];
extern const ParameterList::ParameterDesc kNameServer[kNameServerRows];
extern const ParameterList::ParameterDesc kContextList[kContextListRows];
extern const ParameterList::ParameterDesc kArp[kArpRows];
extern const ParameterList::ParameterDesc kUdp[kUdpRows];

// The adapter's key name: its MAC address as 00-11-22-AA-BB-CC.
QV_INTERNAL std::string AdapterKey(const Ethernet::EthAddress& aMac);

}  // namespace FastNicParameters
