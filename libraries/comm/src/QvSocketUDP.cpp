// QvSocketUDP over a LinkUDP in access modes 1 and 3; in mode 0 it opens the performance driver for its
// adapter.
#include "QvSocketUDP.h"

#include "QvDevice.h"

#include <netinet/in.h>

#include <cstdio>
#include <memory>
#include <new>

#include "DriverAccess.h"
#include "LinkUDP.h"

namespace {

constexpr uint32_t kReceiveBufferSize = 8192;
constexpr uint32_t kReceiveTimeout = 1000;  // ms

std::string AddressText(const QvSocketUDP::Address& aAddress) {
  char lText[24];
  snprintf(lText, sizeof(lText), "[%u.%u.%u.%u]", aAddress.a, aAddress.b, aAddress.c, aAddress.d);
  return lText;
}

[[noreturn]] void DriverPortsMissing() {
  // The driver's own UDP ports are reached through requests the driver link does not offer yet.
  QV_THROW("The driver's UDP ports are not available", QV_RESULT_NOT_SUPPORTED);
}

}  // namespace

// Three marker values carry the socket's state: an invalid adapter ID means not initialised, and
// INVALID_PORT in mLocalPort or mPeer.port means not bound or not connected. A bound socket may
// still have no mLinkUDP, since Bind only records the port.
struct QvSocketUDPInternal : public QvObject {
  uint32_t mAccessMode = 0;
  QvAdapterID mAdapterID;  // invalid until initialised
  QvSocketUDP::Address mPeer = {0, 0, 0, 0, QvSocketUDP::INVALID_PORT};
  uint16_t mLocalPort = QvSocketUDP::INVALID_PORT;
  std::unique_ptr<DriverPort> mLinkDrv;  // mode 0
  std::unique_ptr<LinkUDP> mLinkUDP;     // modes 1 and 3
};

namespace {

// Runs a socket-style operation: failures are recorded and give -1.
template <class Body>
int Run(const QvSocketUDP* aSocket, Body&& aBody) noexcept {
  // Run is noexcept, so an exception that got past these handlers would end the process. That is
  // why the second one catches whatever is not a QvErrorInfo.
  try {
    return aBody();
  } catch (const QvErrorInfo& lError) {
    aSocket->SetErrorInfo(lError);
  } catch (...) {
    aSocket->SetErrorInfo("Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__, 0);
  }
  return -1;
}

void Require(bool aCondition, const char* aMessage) {
  if (!aCondition) QV_THROW(aMessage, QV_RESULT_STATE_ERROR);
}

// A buffer the system may write into must be there and have a size.
void RequireBuffer(const void* aBuffer, int aLength) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aLength > 0);
  // The length is cast to uint32_t further on, where -1 would turn into 4294967295, so zero and
  // negative lengths have to stop here.
  if (aBuffer == nullptr || aLength <= 0) QV_THROW("Invalid buffer", QV_RESULT_INVALID_ARGUMENT);
}

// What every transfer needs: a buffer, an initialised and bound socket, connected for Send and Recv and
// not connected for SendTo and RecvFrom, and a way to the network.
void RequireTransfer(const QvSocketUDP& aSocket, const QvSocketUDPInternal& aState, const void* aBuffer,
                     int aLength, bool aConnected) {
  RequireBuffer(aBuffer, aLength);
  Require(aSocket.IsInitialized(), "The socket must be initialized");
  Require(aSocket.IsBound(), "The socket must be bound");
  if (aConnected) {
    Require(aSocket.IsConnected(), "The socket must be connected");
  } else {
    Require(!aSocket.IsConnected(), "The socket must not be connected");
  }
  if (aState.mAccessMode == QvDeviceFinder::MODE_DRV) DriverPortsMissing();
}

// The local port the system gave the link: it becomes the socket's when none was asked for.
void TakeActualPort(QvSocketUDPInternal& aState) {
  // This reads through mLinkUDP, so a caller must store the opened link in the state first.
  uint16_t lActual = aState.mLinkUDP->GetHostPort();
  // After Bind(0), a link that was given port 50123 makes mLocalPort 50123. After Bind(5000), a
  // link that reports 5001 is an error instead.
  if (aState.mLocalPort == 0) {
    aState.mLocalPort = lActual;
  } else if (lActual != aState.mLocalPort) {
    QV_THROW("Port already in use", QV_RESULT_NETWORK_ERROR);
  }
}

// The unconnected link of SendTo and RecvFrom, made on first use.
LinkUDP& UnconnectedLink(QvSocketUDPInternal& aState) {
  // SendTo and RecvFrom share this one link, so answers to a datagram sent by SendTo arrive at the
  // port RecvFrom reads.
  if (aState.mLinkUDP == nullptr) {
    auto lLink = std::make_unique<LinkUDP>(false, true);
    // The new link is still a local here: if Open throws, it is destroyed, mLinkUDP stays null and
    // the next transfer tries again.
    lLink->Open(aState.mAdapterID, kReceiveBufferSize, aState.mLocalPort);
    aState.mLinkUDP = std::move(lLink);
    TakeActualPort(aState);
  }
  return *aState.mLinkUDP;
}

}  // namespace

QvSocketUDP::QvSocketUDP() : mInternal(QV_NEW QvSocketUDPInternal()) {
  if (mInternal == nullptr) throw std::bad_alloc();
}

QvSocketUDP::~QvSocketUDP() {
  // This drops only the UDP link and the ports. A driver port in mLinkDrv goes with mInternal,
  // which has to outlive this call.
  CloseSocket();
  delete mInternal;
}

bool QvSocketUDP::IsInitialized() const { return mInternal->mAdapterID.IsValid(); }

bool QvSocketUDP::IsBound() const { return mInternal->mLocalPort != INVALID_PORT; }

bool QvSocketUDP::IsConnected() const { return mInternal->mPeer.port != INVALID_PORT; }

QvResult QvSocketUDP::Initialize(uint32_t aAccessMode, const QvAdapterID& aAdapterID) {
  return QvGuard(this, [&]() -> QvResult {
    // The check stands outside the inner try on purpose: its handler clears the adapter ID, so a
    // second Initialize would otherwise undo the first one.
    if (IsInitialized()) QV_THROW("The socket must not be initialized", QV_RESULT_STATE_ERROR);
    try {
      mInternal->mAccessMode = aAccessMode;
      mInternal->mAdapterID = aAdapterID;
      if (aAccessMode == QvDeviceFinder::MODE_DRV) {
        mInternal->mLinkDrv = DriverAccess::Get().Connect(aAdapterID, false);
      } else if (aAccessMode != QvDeviceFinder::MODE_UDP && aAccessMode != QvDeviceFinder::MODE_FILTER) {
        QV_THROW("Invalid access mode", QV_RESULT_INVALID_ARGUMENT);
      }
    } catch (...) {
      // Mode and adapter are stored before the mode is checked and the driver opened. Clearing the
      // adapter ID makes IsInitialized false again, so Initialize can be called anew after a
      // failure.
      mInternal->mAdapterID = QvAdapterID();
      throw;
    }
    return QV_RESULT_OK;
  });
}

QvResult QvSocketUDP::Initialize(const QvDeviceFinder::DeviceEntry& aEntry) {
  return Initialize(aEntry.mMode, aEntry.mAdapterID);
}

QvResult QvSocketUDP::Initialize(const QvSocketUDP& aSocket) {
  // Only the mode and the adapter are taken over, not the port, the peer or the link. In mode 0
  // the new socket opens its own driver port.
  return Initialize(aSocket.mInternal->mAccessMode, aSocket.mInternal->mAdapterID);
}

QvResult QvSocketUDP::Initialize(const QvConfig& aConfig) {
  uint32_t lMode = 0;
  QvAdapterID lAdapter;
  if (aConfig.GetAccessMode(&lMode) != QV_RESULT_OK || aConfig.GetAdapterID(&lAdapter) != QV_RESULT_OK) {
    // The configuration's error becomes this socket's error and result, and the socket's state is
    // left as it was.
    return SetErrorInfo(aConfig);
  }
  return Initialize(lMode, lAdapter);
}

QvResult QvSocketUDP::Initialize(QvDevice& aDevice) {
  const QvConfig& lConfig = aDevice.GetConfig();
  // Starting at -1 means that a GetParameter call that leaves the value alone leads to the
  // device's own parameters below.
  int64_t lCurrent = -1;
  lConfig.GetParameter(uint32_t(1), lCurrent);
  if (lCurrent >= 0) return Initialize(lConfig);
  // Device Mode (15) and Adapter ID (12): what a configuration would have given the device.
  return Initialize(aDevice.GetParameterInt(15), QvAdapterID(aDevice.GetParameterString(12)));
}

int QvSocketUDP::Bind(uint16_t aPort) {
  QV_ASSERT(aPort != INVALID_PORT);
  return Run(this, [&] {
    Require(IsInitialized(), "The socket must be initialized");
    Require(!IsBound(), "The socket must not be bound");
    if (mInternal->mAccessMode == QvDeviceFinder::MODE_DRV) DriverPortsMissing();
    // The system's socket is made by Connect, SendTo or RecvFrom, which bind it to this port.
    mInternal->mLocalPort = aPort;
    return 0;
  });
}

int QvSocketUDP::Connect(const Address& aAddress) {
  QV_ASSERT(aAddress.port != INVALID_PORT);
  return Run(this, [&] {
    Require(IsInitialized(), "The socket must be initialized");
    Require(IsBound(), "The socket must be bound");
    Require(!IsConnected(), "The socket must not be connected");
    // The peer is set before the link exists, so IsConnected is already true during the attempt;
    // the handler below has to take it back.
    mInternal->mPeer = aAddress;
    try {
      if (mInternal->mAccessMode == QvDeviceFinder::MODE_DRV) DriverPortsMissing();
      auto lLink = std::make_unique<LinkUDP>(false, true);
      lLink->Connect(mInternal->mAdapterID, AddressText(aAddress).c_str(), aAddress.port, kReceiveBufferSize,
                     mInternal->mLocalPort);
      mInternal->mLinkUDP = std::move(lLink);
      TakeActualPort(*mInternal);
    } catch (...) {
      // TakeActualPort can throw after the link was stored, so the link is dropped here too.
      // mLocalPort is kept: the socket stays bound and Connect can be tried again without another
      // Bind.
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
    RequireTransfer(*this, *mInternal, aData, aLength, true);
    mInternal->mLinkUDP->Send(aData, uint32_t(aLength));
    return aLength;
  });
}

int QvSocketUDP::SendTo(const void* aData, int aLength, int aFlags, const Address& aAddress) {
  QV_ASSERT(aFlags == 0);
  (void)aFlags;
  return Run(this, [&] {
    RequireTransfer(*this, *mInternal, aData, aLength, false);
    UnconnectedLink(*mInternal)
        .SendTo(aData, uint32_t(aLength), AddressText(aAddress).c_str(), aAddress.port);
    return aLength;
  });
}

int QvSocketUDP::Recv(void* aBuffer, int aLength, int aFlags) {
  QV_ASSERT(aFlags == 0);
  (void)aFlags;
  return Run(this, [&] {
    RequireTransfer(*this, *mInternal, aBuffer, aLength, true);
    // The link gets kReceiveTimeout, so a call asks it to wait up to 1000 ms for data.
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
    RequireTransfer(*this, *mInternal, aBuffer, aLength, false);
    sockaddr_in lFrom = {};
    uint32_t lLength =
        UnconnectedLink(*mInternal).ReceiveFrom(aBuffer, uint32_t(aLength), kReceiveTimeout, &lFrom);
    // With a length of 0 the caller's aAddress keeps its old content, so it is meaningful only
    // after a positive result.
    if (lLength > 0) {
      const uint8_t* lBytes = reinterpret_cast<const uint8_t*>(&lFrom.sin_addr.s_addr);
      aAddress = Address{lBytes[0], lBytes[1], lBytes[2], lBytes[3], ntohs(lFrom.sin_port)};
    }
    return int(lLength);
  });
}

int QvSocketUDP::CloseSocket() {
  // Mode and adapter are kept, so the socket can be bound again without Initialize. Closing twice
  // does no harm.
  mInternal->mLinkUDP.reset();
  mInternal->mPeer.port = INVALID_PORT;
  mInternal->mLocalPort = INVALID_PORT;
  return 0;
}
