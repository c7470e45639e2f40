// The I/O control interface of both drivers: control codes, driver status words and the request
// records byte by byte (little-endian, packed). Address fields carry tokens of the process-wide token
// table (qvp/token.h), never raw pointers. The send-data record lives in EngineSendData.h.
#pragma once

#include <qvp/visibility.h>

#include <array>
#include <cstdint>

#include "QvTypes.h"

// Codes are built the Windows way: device type 0x22, any access, function from 0x800, transfer method.
constexpr uint32_t METHOD_BUFFERED = 0;
constexpr uint32_t METHOD_OUT_DIRECT = 2;
constexpr uint32_t DriverIoctlCode(uint32_t aFunction, uint32_t aMethod = METHOD_BUFFERED) {
  return 0x220000u | (aFunction << 2) | aMethod;
}

constexpr uint32_t IoctlPacket = DriverIoctlCode(0x800);
constexpr uint32_t IoctlResetDriver = DriverIoctlCode(0x801);
constexpr uint32_t IoctlResetRing = DriverIoctlCode(0x802);
constexpr uint32_t IoctlRead = DriverIoctlCode(0x803);
constexpr uint32_t IoctlResetAck = DriverIoctlCode(0x804);
constexpr uint32_t IoctlReadToHighMem = DriverIoctlCode(0x805);
constexpr uint32_t IoctlConnect = DriverIoctlCode(0x806);
constexpr uint32_t IoctlDetect = DriverIoctlCode(0x807);
constexpr uint32_t IoctlDetectFlush = DriverIoctlCode(0x808);
constexpr uint32_t IoctlSetTimeout = DriverIoctlCode(0x809);
constexpr uint32_t IoctlReadData3 = DriverIoctlCode(0x80A);
constexpr uint32_t IoctlPacketIrq = DriverIoctlCode(0x80B);
constexpr uint32_t IoctlBootp = DriverIoctlCode(0x80C);
constexpr uint32_t IoctlPacketData = DriverIoctlCode(0x80D);
constexpr uint32_t IoctlReadData = DriverIoctlCode(0x80F, METHOD_OUT_DIRECT);
constexpr uint32_t IoctlOutputChannel = DriverIoctlCode(0x810);
constexpr uint32_t IoctlGetICMPPacket = DriverIoctlCode(0x811);
constexpr uint32_t IoctlOpenUDPPort = DriverIoctlCode(0x812);
constexpr uint32_t IoctlReceiveFrom = DriverIoctlCode(0x813);
constexpr uint32_t IoctlSendTo = DriverIoctlCode(0x814);
constexpr uint32_t IoctlDeviceInfo = DriverIoctlCode(0x815);
constexpr uint32_t IoctlReadData2 = DriverIoctlCode(0x819);
constexpr uint32_t IoctlEngineConnect = DriverIoctlCode(0x81A);
constexpr uint32_t IoctlEnginePacketReceive = DriverIoctlCode(0x81B);
constexpr uint32_t IoctlEnginePacketSend = DriverIoctlCode(0x81C);
constexpr uint32_t IoctlEngineSendData = DriverIoctlCode(0x81D);
constexpr uint32_t IoctlEngineAbort = DriverIoctlCode(0x81E);
constexpr uint32_t IoctlReceiverAbort = DriverIoctlCode(0x81F);
constexpr uint32_t IoctlFastSerialMode = DriverIoctlCode(0x820);
constexpr uint32_t IoctlEngineSetMaxBandwidth = DriverIoctlCode(0x821);
constexpr uint32_t IoctlDumpRegisters = DriverIoctlCode(0x822);
constexpr uint32_t IoctlPacketBroadcast = DriverIoctlCode(0x825);

static_assert(IoctlPacket == 0x222000 && IoctlReadData == 0x22203E && IoctlDeviceInfo == 0x222054);
static_assert(IoctlReadData2 == 0x222064 && IoctlDumpRegisters == 0x222088 &&
              IoctlPacketBroadcast == 0x222094);

// The performance driver's internal request (of the process, not of a handle) for the simulated device
// and tests: the image stream of the engine connections of one data port answers resend requests for
// a window of its own, kept as the UDP engine keeps it (0: the driver's own), and gets faults injected
// on purpose on the adapter. Input: the data port (2 bytes), the window in ms (4 bytes), then the
// faults' record (QvPacketFaults::Encode); no faults stop them.
constexpr uint32_t InternalEngineTransmitFaults = DriverIoctlCode(0xA00);

// Which driver answers a code: the performance driver all of the table, the filter driver twelve.
QV_INTERNAL bool IsPerformanceDriverCode(uint32_t aCode);
QV_INTERNAL bool IsFilterDriverCode(uint32_t aCode);

// Driver status words: Windows status layout, customer bit set, facility 0x801. Where two names are
// in use for one word, the second is an alias.
constexpr uint32_t QV_STATUS_SUCCESS = 0x28010000;
constexpr uint32_t QV_STATUS_BUFFER_TOO_SMALL = 0xE8010001;
constexpr uint32_t QV_STATUS_LOST_DATA = 0xE8010002;
constexpr uint32_t QV_STATUS_DEVICE_RESET = 0xE8010003;
constexpr uint32_t QV_STATUS_INTERNAL_ERROR = 0xE8010004;
constexpr uint32_t QV_STATUS_INVALID_ARGUMENT = 0xE8010005;
constexpr uint32_t QV_STATUS_NOT_ENOUGH_MEMORY = 0xE8010006;
constexpr uint32_t QV_STATUS_NOT_IMPLEMENTED = 0xE8010007;
constexpr uint32_t QV_STATUS_NOT_SUPPORTED = QV_STATUS_NOT_IMPLEMENTED;
constexpr uint32_t QV_STATUS_TIMEOUT = 0xE8010008;
constexpr uint32_t QV_STATUS_UNEXPECTED_ERROR = 0xE8010009;
constexpr uint32_t QV_STATUS_ABORTED = 0xE801000A;
constexpr uint32_t QV_STATUS_ALREADY_IN_USE = 0xE801000B;
constexpr uint32_t QV_STATUS_DEVICE_IN_USE = QV_STATUS_ALREADY_IN_USE;
constexpr uint32_t QV_STATUS_INVALID_PARAMETER = 0xE801000C;
constexpr uint32_t QV_STATUS_NO_DEVICE_AVAILABLE = 0xE801000D;
constexpr uint32_t QV_STATUS_NO_MORE_CONTEXT = 0xE801000E;
constexpr uint32_t QV_STATUS_NO_CONTEXT_AVAILABLE = QV_STATUS_NO_MORE_CONTEXT;
constexpr uint32_t QV_STATUS_NO_IP_ADDRESS_AVAILABLE = 0xE801000F;
constexpr uint32_t QV_STATUS_NOT_CONNECTED = 0xE8010010;
constexpr uint32_t QV_STATUS_DEVICE_ERROR = 0xE8010011;
constexpr uint32_t QV_STATUS_NETWORK_ERROR = 0xE8010012;
constexpr uint32_t QV_STATUS_OVERFLOW = 0xE8010013;
constexpr uint32_t QV_STATUS_IMAGE_ERROR = 0xE8010014;
constexpr uint32_t QV_STATUS_CORRUPTED_IMAGE = 0xE8010015;
constexpr uint32_t QV_STATUS_LINK_DOWN = 0xE8010016;

// The user-mode result of a failed request's status word, and the text that goes with it: a text of its
// own for some words, else the result code's name.
QV_INTERNAL QvResult DriverStatusToResult(uint32_t aStatus, const char** aText = nullptr);
// The driver's completion of a deferred receive or send: the status for the engine's internal result,
// and in *aInformation the bytes that count (aBytes for the outcomes that carry an image, else 0).
QV_INTERNAL uint32_t CompletionStatus(QvResult aResult, uint32_t aBytes, uint32_t* aInformation);

// IoctlConnect input: 20 bytes; the performance driver takes 14 or more.
struct QV_INTERNAL IoctlConnectInput {
  static constexpr uint32_t SIZE = 20;
  static constexpr uint32_t MINIMUM_SIZE = 14;
  static constexpr uint32_t OFFSET_IP_ADDRESS = 7;
  static constexpr uint32_t OFFSET_MASTER_JOINS_GROUP = 16;
  static_assert(OFFSET_MASTER_JOINS_GROUP + 4 == SIZE);

  enum : uint8_t { IOCTL_CONNECT_ETH_ANY = 0, IOCTL_CONNECT_ETH_KNOWN = 1, IOCTL_CONNECT_ETH_UNKNOWN = 2 };
  enum : uint8_t { IOCTL_CONNECT_IP_KNOWN = 0, IOCTL_CONNECT_IP_UNKNOWN = 1 };

  std::array<uint8_t, 6> mEthAddress = {};      // 0
  uint8_t mEthAddressState = 0;                 // 6
  std::array<uint8_t, 4> mIPAddress = {};       // 7, network order, unaligned
  uint8_t mIPAddressState = 0;                  // 11
  std::array<uint8_t, 2> mMulticastGroup = {};  // 12: third and fourth octet of 224.64.x.y; 0 unicast
  uint32_t mMasterJoinsGroup = 0;               // 16

  void Encode(uint8_t* aOut) const;
  // Missing bytes read as zero, a missing mMasterJoinsGroup as 1; false below 14 bytes.
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

struct IoctlConnectOutput {
  static constexpr uint32_t SIZE = 4;
  uint32_t mShared = 0;
};

// IoctlSetTimeout input: five signed words in milliseconds, 16 bytes without the interrupt word.
struct QV_INTERNAL IoctlSetTimeoutInput {
  static constexpr uint32_t SIZE = 20;
  static constexpr uint32_t MINIMUM_SIZE = 16;
  static constexpr int32_t KEEP = -1;
  static constexpr int32_t MAXIMUM = -2;
  static constexpr int32_t DEFAULT = -4;

  int32_t mAnswerTimeout = KEEP;       // 0
  int32_t mFirstPacketTimeout = KEEP;  // 4
  int32_t mPacketTimeout = KEEP;       // 8
  int32_t mRequestTimeout = KEEP;      // 12
  int32_t mInterruptTimeout = KEEP;    // 16

  // Writes 16 or 20 bytes; returns the count.
  uint32_t Encode(uint8_t* aOut, bool aWithInterrupt) const;
  // Words past aLength keep -1; false below 16 bytes.
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// A connection's time-outs in milliseconds as a driver keeps them.
struct QV_INTERNAL DriverTimeouts {
  uint32_t mAnswerTimeout = 1000;
  uint32_t mFirstPacketTimeout = 0;
  uint32_t mPacketTimeout = 500;
  uint32_t mRequestTimeout = 60000;
  uint32_t mInterruptTimeout = 1000;

  // Judges the words one by one: every acceptable word is applied, and the status is that of the last
  // refused word (invalid argument for a refused value, internal error above the range) or success.
  uint32_t Apply(const IoctlSetTimeoutInput& aInput);
  // The filter driver's reading: only the first-packet and request words count, -3 sets the maximum like
  // -2, 0 is allowed in both; the first word above its range stops the reading with invalid argument
  // (what was applied before it stays), and aRefused, when given, names that word ("FirstPacketTimeout"
  // or "RequestTimeout").
  uint32_t ApplyFilter(const IoctlSetTimeoutInput& aInput, const char** aRefused = nullptr);
};

// IoctlReadData input (20 bytes); the output is a 128-byte status record followed by the image.
struct QV_INTERNAL IoctlReadDataInput {
  static constexpr uint32_t SIZE = 20;
  static constexpr uint32_t OUTPUT_HEADER_SIZE = 128;
  uint32_t mChannelKey = 0;
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// The request of a read into the caller's buffers: IoctlReadData2 (20 bytes, an option word) and
// IoctlReadData3 (288 bytes, a whole receive settings record).
struct QV_INTERNAL IoctlReadData2Input {
  static constexpr uint32_t SIZE = 20;
  uint32_t mChannelKey = 0;    // 0
  uint32_t mSharedMemory = 0;  // 4: token of the 128-byte status record
  uint32_t mBuffer = 0;        // 8: token of the image buffer
  uint32_t mBufferSize = 0;    // 12
  uint32_t mOption = 0;        // 16
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

struct QV_INTERNAL IoctlReadData3Input {
  static constexpr uint32_t SIZE = 288;
  static constexpr uint32_t SETTINGS_OFFSET = 16;
  static constexpr uint32_t SETTINGS_SIZE = 272;
  static_assert(SETTINGS_OFFSET + SETTINGS_SIZE == SIZE);
  uint32_t mChannelKey = 0;                           // 0
  uint32_t mSharedMemory = 0;                         // 4: token
  uint32_t mBuffer = 0;                               // 8: token
  uint32_t mBufferSize = 0;                           // 12
  std::array<uint8_t, SETTINGS_SIZE> mSettings = {};  // 16: the receive settings record, unchanged
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// IoctlReadToHighMem input: the word at 4 is the size of each high-memory buffer.
struct QV_INTERNAL IoctlReadToHighMemInput {
  static constexpr uint32_t SIZE = 16;
  uint32_t mChannelKey = 0;
  uint32_t mBufferSize = 0;
  uint32_t mFirstIndex = 0;
  uint32_t mLastIndex = 0;
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

struct QV_INTERNAL IoctlReceiverAbortInput {
  static constexpr uint32_t SIZE = 16;
  uint32_t mChannelKey = 0;
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

struct QV_INTERNAL IoctlFastSerialModeInput {
  static constexpr uint32_t SIZE = 16;
  uint8_t mEnable = 0;
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// IoctlPacketData: the channel word, then the payload.
struct IoctlPacketDataInput {
  static constexpr uint32_t HEADER_SIZE = 4;
  uint32_t mChannel = 0;
};

struct QV_INTERNAL IoctlOutputChannelRecord {
  static constexpr uint32_t SIZE = 16;
  uint32_t mValue = 0;    // 0
  uint32_t mSetFlag = 0;  // 4
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

struct QV_INTERNAL IoctlOpenUDPPortRecord {
  static constexpr uint32_t SIZE = 4;
  uint16_t mPort = 0;
  uint16_t mFlag = 0;
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

struct IoctlReceiveFromInput {
  static constexpr uint32_t SIZE = 2;
  uint16_t mLocalPort = 0;
};

// In front of the datagram of IoctlSendTo and IoctlReceiveFrom.
struct QV_INTERNAL IoctlDatagramHeader {
  static constexpr uint32_t SIZE = 16;
  uint32_t mPeerAddress = 0;  // 0: first octet in the lowest byte
  uint16_t mPeerPort = 0;     // 4
  uint16_t mLocalPort = 0;    // 6
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

struct QV_INTERNAL IoctlDeviceInfoOutput {
  static constexpr uint32_t SIZE = 32;
  static constexpr uint32_t MAC_SIZE = 6;
  static constexpr uint32_t OFFSET_HOST_ADDRESS = 7;  // unaligned
  static constexpr uint32_t OFFSET_SUBNET_MASK = 12;
  std::array<uint8_t, 6> mAdapterMAC = {};
  uint8_t mLink = 0;
  uint32_t mHostAddress = 0;  // first octet in the lowest byte
  uint32_t mSubnetMask = 0;
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

struct QV_INTERNAL IoctlEngineConnectInput {
  static constexpr uint32_t SIZE = 32;
  uint16_t mCommandPort = 0;
  uint16_t mDataPort = 0;
  uint16_t mInterruptPort = 0;
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// One engine datagram. As send input: payload token, size, peer address, destination and source ports.
// As receive input: buffer token, size, wait in ms. As receive output: datagram size, peer address,
// peer port and local port (the words at 8 and 10).
struct QV_INTERNAL IoctlEnginePacket {
  static constexpr uint32_t SIZE = 32;
  uint32_t mWord0 = 0;   // 0
  uint32_t mWord1 = 0;   // 4
  uint32_t mWord2 = 0;   // 8
  uint16_t mPort12 = 0;  // 12
  uint16_t mPort14 = 0;  // 14
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

struct QV_INTERNAL IoctlEngineSetMaxBandwidthInput {
  static constexpr uint32_t SIZE = 16;
  uint32_t mMaxBandwidth = 0;  // bytes per second
  uint32_t mPacketSize = 0;
  void Encode(uint8_t* aOut) const;
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// IoctlDetect: the answer frame (Ethernet, IPv4 and UDP headers, then the answer) and the output
// size the discovery reads with.
constexpr uint32_t IOCTL_DETECT_ANSWER_OFFSET = 42;
constexpr uint32_t IOCTL_DETECT_OUTPUT_SIZE = 104;
