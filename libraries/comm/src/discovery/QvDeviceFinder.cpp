// QvDeviceFinder: discovery through the system's sockets or a driver, IP assignment by BOOTP reply, and
// the local device names.
#include "QvDeviceFinder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <qvp/clock.h>
#include <qvp/trace.h>

#include "AdapterTable.h"
#include "AddressText.h"
#include "DeviceDiscovery.h"
#include "DeviceNames.h"
#include "links/DriverAccess.h"
#include "links/LinkUDP.h"
#include "QvCommandPackets.h"
#include "QvDeviceDialogs.h"
#include "QvThread.h"

namespace {

constexpr char kBroadcast[] = "[255.255.255.255]";
constexpr uint16_t kBootpClientPort = 68;
// Every device on a network answers the query at once, and a small receive buffer holds only a few
// datagrams: room for many answers, so that none is dropped before it is read.
constexpr uint32_t kAnswerBufferSize = 65536;
// The socket of the BOOTP reply only sends.
constexpr uint32_t kBootpBufferSize = 128;
// A driver returns an answer as an Ethernet frame: Ethernet, IPv4 and UDP headers, then the answer.
constexpr uint32_t kFrameSize = 104;
constexpr uint32_t kFrameHeaders = 14 + 20 + 8;
// The least time a search through a driver reads the answers queued.
constexpr unsigned int kLeastReadMs = 200;

bool KnownMode(uint32_t aMode) {
  return aMode == QvDeviceFinder::MODE_DRV || aMode == QvDeviceFinder::MODE_UDP ||
         aMode == QvDeviceFinder::MODE_FILTER;
}

struct Search {
  uint32_t mMode;
  unsigned int mTimeOut;
  QvDeviceFinder::DeviceList& mList;
  QvDeviceFinder::FindCallback mCallback;
  void* mContext;
};

// Listens on one adapter's socket until no answer comes within the time-out or the rule says stop.
void Listen(LinkUDP& aLink, const QvAdapterID& aAdapterID, const Search& aSearch) {
  for (;;) {
    uint8_t lAnswer[DeviceIdentification::SIZE] = {};
    uint32_t lLength = 0;
    try {
      lLength = aLink.Receive(lAnswer, sizeof(lAnswer), aSearch.mTimeOut);
    } catch (const QvErrorInfo& lError) {
      // An empty datagram is no answer; anyone may send one, and it must not end the search.
      if (lError.mResult == QV_RESULT_ABORTED) continue;
      throw;
    }
    if (lLength == 0) return;
    if (!ApplyAnswerRule(lAnswer, lLength, aSearch.mMode, aAdapterID, aSearch.mList, aSearch.mCallback,
                         aSearch.mContext)) {
      return;
    }
  }
}

void FindThroughSockets(const Search& aSearch) {
  AdapterTable lTable;
  QvAdapterID lAdapterID;
  for (uint32_t i = 0; lTable.GetAdapterID(i, lAdapterID); ++i) {
    // An adapter without an address cannot carry the query; the ones after it still can.
    uint32_t lAddress = 0;
    if (!lTable.GetAdapterAddress(lAdapterID, &lAddress) || lAddress == 0) continue;
    LinkUDP lLink(true, false);
    lLink.SetInterfaceBound(true);
    try {
      lLink.Connect(lAdapterID, kBroadcast, DEVICE_PORT_COMMAND, kAnswerBufferSize, 0);
    } catch (const QvErrorInfo& lError) {
      if (lError.mResult != QV_RESULT_NETWORK_ERROR) throw;
      qvp::Trace("device finder: adapter %s skipped: %s", lAdapterID.GetIdentifier().c_str(),
                 lError.mMessage);
      continue;
    }
    try {
      lLink.SendTo(IDENTIFY_QUERY, IDENTIFY_QUERY_SIZE, kBroadcast, DEVICE_PORT_COMMAND);
    } catch (const QvErrorInfo& lError) {
      // The system refuses to send through an interface that is down: nothing can answer there.
      qvp::Trace("device finder: adapter %s skipped: %s (%u)", lAdapterID.GetIdentifier().c_str(),
                 lError.mMessage, lError.mOSError);
      continue;
    }
    Listen(lLink, lAdapterID, aSearch);
  }
}

void FindThroughDriver(const Search& aSearch) {
  bool lFilter = aSearch.mMode == QvDeviceFinder::MODE_FILTER;
  DriverAccess& lDrivers = DriverAccess::Get();
  QvAdapterID lAdapterID;
  for (uint32_t i = 0; lDrivers.GetAdapterID(i, lFilter, lAdapterID); ++i) {
    std::unique_ptr<DriverPort> lPort;
    try {
      lPort = lDrivers.Connect(lAdapterID, lFilter);
    } catch (const QvErrorInfo& lError) {
      if (lError.mResult == QV_RESULT_DRIVER_ERROR) return;
      throw;
    }
    // Answers queued before the query are nobody's answer to it.
    lPort->DetectFlush();
    uint32_t lBytes = 0;
    if (!lPort->Detect(IDENTIFY_QUERY, IDENTIFY_QUERY_SIZE, nullptr, 0, &lBytes)) continue;
    QvThread::Sleep(aSearch.mTimeOut);
    // What the answers' time queued is read at once; a sender that keeps sending answers nobody asked
    // for does not hold the search beyond that.
    const int64_t lReadEnd = qvp::Now100ns() + int64_t(std::max(aSearch.mTimeOut, kLeastReadMs)) * 10000;
    while (qvp::Now100ns() < lReadEnd) {
      uint8_t lFrame[kFrameSize] = {};
      lBytes = 0;
      if (!lPort->Detect(nullptr, 0, lFrame, sizeof(lFrame), &lBytes)) break;
      if (!AnswerFromItsDevice(lFrame, std::min(lBytes, kFrameSize))) continue;
      // The driver's count is not trusted beyond the frame buffer.
      uint32_t lLength =
          lBytes > kFrameHeaders ? (lBytes < kFrameSize ? lBytes : kFrameSize) - kFrameHeaders : 0;
      if (!ApplyAnswerRule(lFrame + kFrameHeaders, lLength, aSearch.mMode, lAdapterID, aSearch.mList,
                           aSearch.mCallback, aSearch.mContext)) {
        break;
      }
    }
  }
}

// "[a.b.c.d]" into four bytes; false for any other form.
bool ReadBracketAddress(const QvString& aText, uint8_t aAddress[4]) {
  if (aText.empty() || aText.c_str()[0] != '[') return false;
  try {
    ParseNumericIPAddress(aText.c_str(), aAddress);
  } catch (const QvErrorInfo&) {
    return false;
  }
  return true;
}

// "AA-BB-CC-DD-EE-FF" or "AA:BB:CC:DD:EE:FF", either case, into six bytes.
bool ReadMACAddress(const QvString& aText, uint8_t aMAC[6]) {
  if (aText.empty()) return false;
  QvAdapterID lAddress(aText);
  if (!lAddress.IsValid()) return false;
  for (unsigned int i = 0; i < 6; ++i) aMAC[i] = lAddress.GetIdentifier(i);
  return true;
}

void SendThroughSockets(const QvAdapterID& aAdapterID, const uint8_t aMAC[6], const uint8_t aIP[4],
                        const uint8_t* aGateway, const uint8_t* aMask) {
  // The invalid identifier stands for any adapter, which has no address of its own: the server field
  // stays 0.
  uint32_t lServer = 0;
  bool lAnyAdapter = aAdapterID == QvAdapterID();
  if (!lAnyAdapter && (!LinkUDP::GetAdapterAddress(aAdapterID, &lServer) || lServer == 0)) {
    QV_THROW("Cannot get host address", QV_RESULT_NETWORK_ERROR);
  }
  uint8_t lReply[BOOTP_REPLY_SIZE];
  BuildBootpReply(aMAC, aIP, reinterpret_cast<const uint8_t*>(&lServer), aGateway, aMask, lReply);
  LinkUDP lLink(true, false);
  lLink.SetInterfaceBound(!lAnyAdapter);
  lLink.Connect(aAdapterID, kBroadcast, kBootpClientPort, kBootpBufferSize, 0);
  lLink.SendTo(lReply, sizeof(lReply), kBroadcast, kBootpClientPort);
}

void SendThroughDriver(const QvAdapterID& aAdapterID, const uint8_t aMAC[6], const uint8_t aIP[4],
                       const uint8_t* aGateway, const uint8_t* aMask) {
  DriverAccess& lDrivers = DriverAccess::Get();
  uint32_t lServer = 0;
  uint32_t lMask = 0;
  lDrivers.GetAdapterAddress(aAdapterID, false, &lServer, &lMask);
  uint8_t lReply[BOOTP_REPLY_SIZE];
  BuildBootpReply(aMAC, aIP, reinterpret_cast<const uint8_t*>(&lServer), aGateway, aMask, lReply);
  std::unique_ptr<DriverPort> lPort = lDrivers.Connect(aAdapterID, false);
  lPort->Bootp(lReply, sizeof(lReply));
}

}  // namespace

QvDeviceFinder::QvDeviceFinder() = default;

QvDeviceFinder::~QvDeviceFinder() = default;

QvResult QvDeviceFinder::SelectDevice(DeviceEntry& aEntry, void* aParentWindow, const char* aText) {
  // The dialog lives in the user-interface library, which this library loads at the first call.
  QvDeviceDialogProvider* lProvider = QvGetDeviceDialogProvider(nullptr);
  if (lProvider == nullptr)
    return QV_FAIL(this, "User interface library is not available", QV_RESULT_NOT_SUPPORTED);
  const char* lCaption = aText != nullptr && aText[0] != '\0' ? aText : nullptr;
  return QvGuard(this, [&] { return lProvider->SelectDevice(*this, aEntry, aParentWindow, lCaption); });
}

QvResult QvDeviceFinder::Find(uint32_t aMode, DeviceList& aList, unsigned int aTimeOut, bool aFlushList,
                              FindCallback aCallback, void* aContext) const {
  if (!KnownMode(aMode)) {
    QV_ASSERT(false);
    return QV_RESULT_NOT_SUPPORTED;
  }
  return QvGuard(this, [&]() -> QvResult {
    if (aFlushList) aList.clear();
    Search lSearch{aMode, aTimeOut, aList, aCallback, aContext};
    if (aMode == MODE_UDP) {
      FindThroughSockets(lSearch);
    } else {
      FindThroughDriver(lSearch);
    }
    return aList.empty() ? QV_RESULT_NO_AVAILABLE_DATA : QV_RESULT_OK;
  });
}

QvResult QvDeviceFinder::SetIP(uint32_t aMode, const QvAdapterID& aAdapterID, const QvString& aMACAddress,
                               const QvString& aIPAddress, const QvString& aSubnetMask,
                               const QvString& aGateway) const {
  return QvGuard(this, [&]() -> QvResult {
    uint8_t lMask[4];
    uint8_t lGateway[4];
    uint8_t lMAC[6];
    uint8_t lIP[4];
    if (!aSubnetMask.empty() && !ReadBracketAddress(aSubnetMask, lMask)) {
      QV_THROW("Subnet mask should be in the form [aaa.bbb.ccc.ddd]!", QV_RESULT_INVALID_ARGUMENT);
    }
    if (!aGateway.empty() && !ReadBracketAddress(aGateway, lGateway)) {
      QV_THROW("Gateway should be in the form [aaa.bbb.ccc.ddd]!", QV_RESULT_INVALID_ARGUMENT);
    }
    if (!ReadMACAddress(aMACAddress, lMAC)) {
      QV_THROW("MAC address should be in the form AA:BB:CC:DD:EE:FF or AA-BB-CC-DD-EE-FF!",
               QV_RESULT_INVALID_ARGUMENT);
    }
    if (!ReadBracketAddress(aIPAddress, lIP)) {
      QV_THROW("IP address should be in the form [aaa.bbb.ccc.ddd]!", QV_RESULT_INVALID_ARGUMENT);
    }
    const uint8_t* lGivenMask = aSubnetMask.empty() ? nullptr : lMask;
    const uint8_t* lGivenGateway = aGateway.empty() ? nullptr : lGateway;
    if (aMode == MODE_UDP || aMode == MODE_FILTER) {
      // The filter driver takes no part: the reply goes through the system's sockets.
      SendThroughSockets(aAdapterID, lMAC, lIP, lGivenGateway, lGivenMask);
    } else if (aMode == MODE_DRV) {
      SendThroughDriver(aAdapterID, lMAC, lIP, lGivenGateway, lGivenMask);
    } else {
      QV_THROW("Specified device mode is not available!", QV_RESULT_INVALID_ARGUMENT);
    }
    return QV_RESULT_OK;
  });
}

QvResult QvDeviceFinder::SetName(const QvString& aMACAddress, const QvString& aName) const {
  return QvGuard(this, [&] { return DeviceNames::Set(this, aMACAddress, aName); });
}

QvResult QvDeviceFinder::GetName(const QvString& aMACAddress, QvString& aName) const {
  return QvGuard(this, [&] { return DeviceNames::Get(this, aMACAddress, aName); });
}
