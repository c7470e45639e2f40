// QvSocketUDP over a LinkUDP in access modes 1 and 3; in mode 0 over the performance driver's own UDP
// ports: each datagram travels behind a 16-byte header naming the peer and the local port.
#include "QvSocketUDP.h"

#include "QvDevice.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "discovery/DeviceInfo.h"
#include "DeviceParameterIDs.h"
#include "DriverIoctl.h"
#include "LinkDrv.h"
#include "LinkUDP.h"

namespace dp = device_parameter;

namespace {

constexpr uint32_t kReceiveBufferSize = 8192;
// Passed to the receive calls of modes 1 and 3; in mode 0 the wait is the driver's.
constexpr uint32_t kReceiveTimeout = 1000;  // ms

std::string AddressText(const QvSocketUDP::Address& aAddress) {
  char lText[24];
  snprintf(lText, sizeof(lText), "[%u.%u.%u.%u]", aAddress.a, aAddress.b, aAddress.c, aAddress.d);
  return lText;
}

}  // namespace

// The fields themselves hold the socket's state: a valid mAdapterID means initialised, an
// mLocalPort other than INVALID_PORT means bound, and an mPeer.port other than INVALID_PORT means
// connected. A failing Initialize or Connect therefore has to reset the field it set.
struct QvSocketUDPInternal : public QvObject {
  uint32_t mAccessMode = 0;
  QvAdapterID mAdapterID;  // invalid until initialised
  QvSocketUDP::Address mPeer = {0, 0, 0, 0, QvSocketUDP::INVALID_PORT};
  uint16_t mLocalPort = QvSocketUDP::INVALID_PORT;
  std::unique_ptr<LinkDrv> mLinkDrv;  // mode 0
  std::unique_ptr<LinkUDP> mLinkUDP;  // modes 1 and 3
};

namespace {

// Runs a socket-style operation: failures are recorded and give -1.
template <class Body>
int Run(const QvSocketUDP* aSocket, Body&& aBody) noexcept {
  // The handlers run from specific to general. Nothing thrown by aBody reaches the caller, who
  // sees -1 and finds the cause in the socket's error info.
  try {
    return aBody();
  } catch (const QvErrorInfo& lError) {
    aSocket->SetErrorInfo(lError);
  } catch (const std::bad_alloc&) {
    aSocket->SetErrorInfo("Not enough memory", QV_RESULT_NOT_ENOUGH_MEMORY, __FILE__, __LINE__, 0);
  } catch (...) {
    aSocket->SetErrorInfo("Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__, 0);
  }
  return -1;
}

// Throws, so it belongs inside a Run body, which turns the state error into -1.
void Require(bool aCondition, const char* aMessage) {
  if (!aCondition) QV_THROW(aMessage, QV_RESULT_STATE_ERROR);
}

// A buffer the system may write into must be there and have a size.
void RequireBuffer(const void* aBuffer, int aLength) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aLength > 0);
  // Turns the asserted conditions into an error the caller can see. A zero length is refused too,
  // so empty datagrams cannot be sent through this class.
  if (aBuffer == nullptr || aLength <= 0) QV_THROW("Invalid buffer", QV_RESULT_INVALID_ARGUMENT);
}

// What every transfer needs: a buffer, an initialised and bound socket, connected for Send and Recv and
// not connected for SendTo and RecvFrom, and a way to the network.
void RequireTransfer(const QvSocketUDP& aSocket, const void* aBuffer, int aLength, bool aConnected) {
  RequireBuffer(aBuffer, aLength);
  Require(aSocket.IsInitialized(), "The socket must be initialized");
  Require(aSocket.IsBound(), "The socket must be bound");
  // Connected and unconnected transfers exclude each other because both use mLinkUDP, which is
  // either tied to the peer or open to any sender.
  if (aConnected) {
    Require(aSocket.IsConnected(), "The socket must be connected");
  } else {
    Require(!aSocket.IsConnected(), "The socket must not be connected");
  }
}

bool DriverMode(const QvSocketUDPInternal& aState) { return aState.mAccessMode == QvDeviceFinder::MODE_DRV; }

// Mode 0: asks the driver for a host UDP port (0: one it chooses) and gives the port it opened.
uint16_t OpenDriverPort(LinkDrv& aLink, uint16_t aPort) {
  // The second field tells the driver whether a port is asked for: port 5000 gives {5000, 1}, port
  // 0 gives {0, 0}.
  IoctlOpenUDPPortRecord lRecord{aPort, uint16_t(aPort != 0 ? 1 : 0)};
  uint8_t lBytes[IoctlOpenUDPPortRecord::SIZE];
  lRecord.Encode(lBytes);
  uint32_t lInfo = 0;
  // The same bytes serve as input and output, so the request must be encoded before the call and
  // the opened port decoded after it.
  aLink.IoControl(IoctlOpenUDPPort, lBytes, sizeof(lBytes), lBytes, sizeof(lBytes), &lInfo, nullptr, nullptr,
                  true);
  lRecord.Decode(lBytes, sizeof(lBytes));
  return lRecord.mPort;
}

// Mode 0: one datagram from the local port to aTo.
void DriverSendTo(QvSocketUDPInternal& aState, const void* aData, int aLength,
                  const QvSocketUDP::Address& aTo) {
  IoctlDatagramHeader lHeader;
  lHeader.mPeerAddress =
      uint32_t(aTo.a) | uint32_t(aTo.b) << 8 | uint32_t(aTo.c) << 16 | uint32_t(aTo.d) << 24;
  lHeader.mPeerPort = aTo.port;
  lHeader.mLocalPort = aState.mLocalPort;
  // Header and data must lie in one block for the driver, hence the copy: 1400 data bytes make a
  // block of 1416.
  std::vector<uint8_t> lBlock(IoctlDatagramHeader::SIZE + size_t(aLength));
  lHeader.Encode(lBlock.data());
  memcpy(lBlock.data() + IoctlDatagramHeader::SIZE, aData, size_t(aLength));
  uint32_t lInfo = 0;
  aState.mLinkDrv->IoControl(IoctlSendTo, lBlock.data(), uint32_t(lBlock.size()), nullptr, 0, &lInfo, nullptr,
                             nullptr, true);
}

// Mode 0: the next datagram on the local port, cut to aLength; its sender into aFrom. The driver waits
// and fails with its time-out.
int DriverReceiveFrom(QvSocketUDPInternal& aState, void* aBuffer, int aLength, QvSocketUDP::Address& aFrom) {
  // The local port goes in low byte first, 5000 (0x1388) as 0x88, 0x13; any bytes after it are
  // zero.
  uint8_t lInput[IoctlReceiveFromInput::SIZE] = {uint8_t(aState.mLocalPort), uint8_t(aState.mLocalPort >> 8)};
  std::vector<uint8_t> lBlock(IoctlDatagramHeader::SIZE + size_t(aLength));
  uint32_t lInfo = 0;
  aState.mLinkDrv->IoControl(IoctlReceiveFrom, lInput, sizeof(lInput), lBlock.data(), uint32_t(lBlock.size()),
                             &lInfo, nullptr, nullptr, true);
  IoctlDatagramHeader lHeader;
  lHeader.Decode(lBlock.data(), uint32_t(lBlock.size()));
  aFrom = QvSocketUDP::Address{uint8_t(lHeader.mPeerAddress), uint8_t(lHeader.mPeerAddress >> 8),
                               uint8_t(lHeader.mPeerAddress >> 16), uint8_t(lHeader.mPeerAddress >> 24),
                               lHeader.mPeerPort};
  // The driver's count never reaches past the block it was given.
  uint32_t lBytes = std::min<uint32_t>(lInfo, uint32_t(lBlock.size()));
  // lInfo counts the header too: 116 bytes mean 100 of data, and 16 or fewer mean none. As the
  // block holds aLength bytes after the header, the copy cannot overrun aBuffer.
  uint32_t lData = lBytes > IoctlDatagramHeader::SIZE ? lBytes - IoctlDatagramHeader::SIZE : 0;
  memcpy(aBuffer, lBlock.data() + IoctlDatagramHeader::SIZE, lData);
  return int(lData);
}

// The local port the system gave the link: it becomes the socket's when none was asked for.
void TakeActualPort(QvSocketUDPInternal& aState) {
  uint16_t lActual = aState.mLinkUDP->GetHostPort();
  // Bound to 0, the socket takes the link's port and keeps it for later links. Bound to 5000, it
  // accepts 5000 and fails on any other port.
  if (aState.mLocalPort == 0) {
    aState.mLocalPort = lActual;
  } else if (lActual != aState.mLocalPort) {
    QV_THROW("Port already in use", QV_RESULT_NETWORK_ERROR);
  }
}

// The unconnected link of SendTo and RecvFrom, made on first use.
LinkUDP& UnconnectedLink(QvSocketUDPInternal& aState) {
  // SendTo and RecvFrom share this one link, so replies to a sent datagram arrive on the port it
  // left from.
  if (aState.mLinkUDP == nullptr) {
    auto lLink = std::make_unique<LinkUDP>(false, true);
    lLink->Open(aState.mAdapterID, kReceiveBufferSize, aState.mLocalPort);
    // The link is stored after Open has succeeded; if Open throws, the next transfer tries again.
    aState.mLinkUDP = std::move(lLink);
    TakeActualPort(aState);
  }
  return *aState.mLinkUDP;
}

}  // namespace

QvSocketUDP::QvSocketUDP() : mInternal(QV_NEW QvSocketUDPInternal()) {
  // A null result of QV_NEW becomes an exception here, so the other methods use mInternal without
  // testing it.
  if (mInternal == nullptr) throw std::bad_alloc();
}

QvSocketUDP::~QvSocketUDP() {
  // Must come before the delete, as it works on mInternal. The driver link is freed with mInternal
  // itself.
  CloseSocket();
  delete mInternal;
}

bool QvSocketUDP::IsInitialized() const { return mInternal->mAdapterID.IsValid(); }

bool QvSocketUDP::IsBound() const { return mInternal->mLocalPort != INVALID_PORT; }

bool QvSocketUDP::IsConnected() const { return mInternal->mPeer.port != INVALID_PORT; }

// Allowed once per object: no method here clears the adapter ID after success, not even
// CloseSocket. The other overloads find a mode and adapter and end here.
QvResult QvSocketUDP::Initialize(uint32_t aAccessMode, const QvAdapterID& aAdapterID) {
  return QvGuard(this, [&]() -> QvResult {
    if (IsInitialized()) QV_THROW("The socket must not be initialized", QV_RESULT_STATE_ERROR);
    try {
      mInternal->mAccessMode = aAccessMode;
      mInternal->mAdapterID = aAdapterID;
      if (aAccessMode == QvDeviceFinder::MODE_DRV) {
        auto lLink = std::make_unique<LinkDrv>();
        lLink->Connect(aAdapterID);
        // Stored once Connect has succeeded, so a failed attempt leaves no driver link behind.
        mInternal->mLinkDrv = std::move(lLink);
      } else if (aAccessMode != QvDeviceFinder::MODE_UDP && aAccessMode != QvDeviceFinder::MODE_FILTER) {
        QV_THROW("Invalid access mode", QV_RESULT_INVALID_ARGUMENT);
      }
    } catch (...) {
      // The ID was set before the mode was judged and the driver connected. Without this reset a
      // failed call would leave the socket counted as initialised, and a second try would be
      // refused.
      mInternal->mAdapterID = QvAdapterID();
      throw;
    }
    return QV_RESULT_OK;
  });
}

QvResult QvSocketUDP::Initialize(const QvDeviceFinder::DeviceEntry& aEntry) {
  return Initialize(aEntry.mMode, aEntry.mAdapterID);
}

// Takes over the mode and adapter, but neither port, peer nor links: the new socket must be bound
// on its own.
QvResult QvSocketUDP::Initialize(const QvSocketUDP& aSocket) {
  return Initialize(aSocket.mInternal->mAccessMode, aSocket.mInternal->mAdapterID);
}

QvResult QvSocketUDP::Initialize(const QvConfig& aConfig) {
  uint32_t lMode = 0;
  QvAdapterID lAdapter;
  if (aConfig.GetAccessMode(&lMode) != QV_RESULT_OK || aConfig.GetAdapterID(&lAdapter) != QV_RESULT_OK) {
    // The error was recorded in aConfig, so it is copied to this socket, where the caller looks
    // for it.
    return SetErrorInfo(aConfig);
  }
  return Initialize(lMode, lAdapter);
}

QvResult QvSocketUDP::Initialize(QvDevice& aDevice) {
  const QvConfig& lConfig = aDevice.GetConfig();
  // Starts at -1 so that, if no index is delivered, the device's own parameters are used below.
  int64_t lCurrent = -1;
  lConfig.GetParameter(uint32_t(ENTRY_CURRENT_INDEX), lCurrent);
  if (lCurrent >= 0) return Initialize(lConfig);
  // Device Mode and Adapter ID: what a configuration would have given the device.
  return Initialize(aDevice.GetParameterInt(dp::DEVICE_MODE),
                    QvAdapterID(aDevice.GetParameterString(dp::ADAPTER_ID)));
}

// Port 0 asks for a free one. In mode 0 the driver's choice is known on return; in modes 1 and 3
// mLocalPort stays 0 until the first link is made. Either way the socket counts as bound.
int QvSocketUDP::Bind(uint16_t aPort) {
  QV_ASSERT(aPort != INVALID_PORT);
  return Run(this, [&] {
    Require(IsInitialized(), "The socket must be initialized");
    Require(!IsBound(), "The socket must not be bound");
    if (DriverMode(*mInternal)) {
      mInternal->mLocalPort = OpenDriverPort(*mInternal->mLinkDrv, aPort);
      return 0;
    }
    // The system's socket is made by Connect, SendTo or RecvFrom, which bind it to this port.
    mInternal->mLocalPort = aPort;
    return 0;
  });
}

// Needs Bind first. In mode 0 the peer is just remembered: Send names it in each datagram's header
// and Recv filters by it. In modes 1 and 3 a link to the peer is made here.
int QvSocketUDP::Connect(const Address& aAddress) {
  QV_ASSERT(aAddress.port != INVALID_PORT);
  return Run(this, [&] {
    Require(IsInitialized(), "The socket must be initialized");
    Require(IsBound(), "The socket must be bound");
    Require(!IsConnected(), "The socket must not be connected");
    mInternal->mPeer = aAddress;
    try {
      if (DriverMode(*mInternal)) return 0;
      auto lLink = std::make_unique<LinkUDP>(false, true);
      lLink->Connect(mInternal->mAdapterID, AddressText(aAddress).c_str(), aAddress.port, kReceiveBufferSize,
                     mInternal->mLocalPort);
      mInternal->mLinkUDP = std::move(lLink);
      // Stands inside the try so that a port mismatch also undoes the connection.
      TakeActualPort(*mInternal);
    } catch (...) {
      // Drops the link and marks the peer invalid, so IsConnected is false again and Connect may
      // be repeated. The port stays bound.
      mInternal->mLinkUDP.reset();
      mInternal->mPeer.port = INVALID_PORT;
      throw;
    }
    return 0;
  });
}

int QvSocketUDP::Send(const void* aData, int aLength, int aFlags) {
  QV_ASSERT(aFlags == 0);
  QV_ASSERT(IsInitialized());
  QV_ASSERT(IsBound());
  QV_ASSERT(IsConnected());
  (void)aFlags;
  return Run(this, [&] {
    RequireTransfer(*this, aData, aLength, true);
    if (DriverMode(*mInternal)) {
      DriverSendTo(*mInternal, aData, aLength, mInternal->mPeer);
      return aLength;
    }
    // The link exists here, because outside mode 0 a successful Connect sets it together with the
    // peer.
    mInternal->mLinkUDP->Send(aData, uint32_t(aLength));
    return aLength;
  });
}

int QvSocketUDP::SendTo(const void* aData, int aLength, int aFlags, const Address& aAddress) {
  QV_ASSERT(aFlags == 0);
  (void)aFlags;
  return Run(this, [&] {
    RequireTransfer(*this, aData, aLength, false);
    if (DriverMode(*mInternal)) {
      DriverSendTo(*mInternal, aData, aLength, aAddress);
      return aLength;
    }
    UnconnectedLink(*mInternal)
        .SendTo(aData, uint32_t(aLength), AddressText(aAddress).c_str(), aAddress.port);
    return aLength;
  });
}

int QvSocketUDP::Recv(void* aBuffer, int aLength, int aFlags) {
  QV_ASSERT(aFlags == 0);
  (void)aFlags;
  return Run(this, [&] {
    RequireTransfer(*this, aBuffer, aLength, true);
    if (DriverMode(*mInternal)) {
      // Datagrams from anyone but the peer are dropped.
      const Address& lPeer = mInternal->mPeer;
      // Ends with a datagram whose address and port both match the peer, or with an exception from
      // DriverReceiveFrom, such as the one for a time-out, which Run turns into -1.
      for (;;) {
        Address lFrom = {};
        int lBytes = DriverReceiveFrom(*mInternal, aBuffer, aLength, lFrom);
        if (lFrom.a == lPeer.a && lFrom.b == lPeer.b && lFrom.c == lPeer.c && lFrom.d == lPeer.d &&
            lFrom.port == lPeer.port) {
          return lBytes;
        }
      }
    }
    return int(mInternal->mLinkUDP->Receive(aBuffer, uint32_t(aLength), kReceiveTimeout));
  });
}

int QvSocketUDP::RecvFrom(void* aBuffer, int aLength, int aFlags, Address& aAddress) {
  QV_ASSERT(aFlags == 0);
  QV_ASSERT(IsInitialized());
  QV_ASSERT(IsBound());
  QV_ASSERT(!IsConnected());
  (void)aFlags;
  return Run(this, [&] {
    RequireTransfer(*this, aBuffer, aLength, false);
    if (DriverMode(*mInternal)) return DriverReceiveFrom(*mInternal, aBuffer, aLength, aAddress);
    sockaddr_in lFrom = {};
    uint32_t lLength =
        UnconnectedLink(*mInternal).ReceiveFrom(aBuffer, uint32_t(aLength), kReceiveTimeout, &lFrom);
    // With no bytes received, aAddress keeps the caller's value.
    if (lLength > 0) {
      // s_addr is in network byte order, so its first byte in memory is the first part of the
      // address on any host; the port needs ntohs for the same reason.
      const uint8_t* lBytes = reinterpret_cast<const uint8_t*>(&lFrom.sin_addr.s_addr);
      aAddress = Address{lBytes[0], lBytes[1], lBytes[2], lBytes[3], ntohs(lFrom.sin_port)};
    }
    return int(lLength);
  });
}

// Returns the socket to initialised but unbound: the adapter ID and the driver link stay, so the
// next step is Bind, not Initialize. Calling it twice does no harm.
int QvSocketUDP::CloseSocket() {
  mInternal->mLinkUDP.reset();
  mInternal->mPeer.port = INVALID_PORT;
  mInternal->mLocalPort = INVALID_PORT;
  return 0;
}
