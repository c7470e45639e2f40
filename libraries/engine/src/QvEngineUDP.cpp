// QvEngineUDP: sockets on the device ports, a wake-up descriptor that ends the receive wait on a stop
// request, the raw-datagram hook and the interrupts sent on the device's initiative.
#include "QvEngineUDP.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <qvp/net_interfaces.h>

#include "EngineSendRecord.h"
#include "EngineSender.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDeviceRegisters.h"
#include "QvEngineSharedMemory.h"

namespace {

// Carries an engine's packets and images over UDP sockets, one for each port. Open creates the
// wake-up event, the sockets and the image senders before it connects the base engine;
// CloseTransport stops the senders before it closes the sockets they use. ReceivePacket waits on
// all sockets and passes a datagram by the interrupt-mask observer, the raw hook and the port's
// image sender, returning it to the engine only if none of them took it. Images go through
// SendChannelData to the sender of their channel, and interrupts go to the host that last sent an
// interrupt-mask packet. Ports and channels can be added only while the engine is not connected.
struct PortSocket {
  unsigned short mPort;
  int mSocket;
};

// The most sockets a receive wait watches: the three device ports, the wake-up and the added ports.
constexpr size_t kMaxPorts = 16;
// The receive wait ends at least once a second, as the receive loop expects.
constexpr int kReceiveWaitMs = 1000;

// Long enough for a receiver in user space to notice a missing packet and ask for it again.
constexpr uint32_t kDefaultResendWindowMs = 1000;
// The data socket's send buffer: room for bursts of the pacing.
constexpr int kDataSendBuffer = 4 << 20;

// The interrupt-mask sender, packed so that address and port are always read together.
constexpr uint64_t kPeerKnown = uint64_t(1) << 48;
// The port takes bits 0 to 15, the address bits 16 to 47, and bit 48 tells a known peer from the
// initial 0. Address 0x12345678 with port 0xC350 gives 0x112345678C350. The address stays in
// network byte order, the port is in host order.
uint64_t PackPeer(uint32_t aAddress, unsigned short aPort) {
  return kPeerKnown | (uint64_t(aAddress) << 16) | aPort;
}

}  // namespace

// Sockets, addresses and the added ports are set by Connect and Disconnect on the owner's thread while
// the receive thread does not run; the hook and the interrupt peer are shared with the receive thread.
struct QvEngineUDPInternal : public QvObject {
  // Kept over CloseTransport, so a later connection opens the same ports again.
  std::vector<unsigned short> mPorts;
  // The index here is also the place in ReceivePacket's poll list, shifted by one for the wake-up.
  std::vector<PortSocket> mSockets;
  // -1 when there is no event; CloseTransport and StopThread test for that.
  int mWake = -1;
  // Where the next receive starts its round. It may equal the number of sockets, which the modulo
  // in ReceivePacket turns into 0.
  size_t mNextSocket = 0;
  // In network byte order. INADDR_ANY when the sockets are bound to an interface by name.
  uint32_t mBoundAddress = INADDR_ANY;
  // Empty when the engine is bound to an address; GetAddresses chooses its lookup by this.
  std::string mInterface;

  std::mutex mHookMutex;
  QvEngineUDP::RawDatagramHook mHook;

  std::atomic<uint64_t> mInterruptPeer{0};
  // Has a meaning only once mInterruptPeer carries kPeerKnown.
  std::atomic<uint32_t> mInterruptMask{0};
  std::atomic<unsigned short> mInterruptRequestID{0};

  // The image path, made by Open and ended by CloseTransport while the receive thread does not run,
  // which then only reads the pointer. The mutex keeps an image send from meeting a change of it.
  mutable std::mutex mSenderMutex;
  std::unique_ptr<EngineSender> mSender;
  // The further data channels' senders, by channel; the channels are set before Connect.
  std::vector<uint32_t> mChannels;
  std::map<uint32_t, std::unique_ptr<EngineSender>> mChannelSenders;
  // This and mFaults are kept here as well as in the senders, so that senders made by a later
  // connection start with the same settings.
  uint32_t mResendWindowMs = kDefaultResendWindowMs;
  QvPacketFaults mFaults;
  // The status block of sends made without one.
  QvEngineSharedMemory mDefaultSharedMemory;
};

QvEngineUDP::QvEngineUDP() : mInternal(QV_NEW QvEngineUDPInternal()) {
  if (mInternal == nullptr) throw std::bad_alloc();
  mInternal->mPorts = {GetCmdPort(), GetIrqPort(), GetDataPort()};
}

QvEngineUDP::~QvEngineUDP() {
  // The receive thread uses the sockets: they go only after it has ended.
  if (IsConnected() && Disconnect() != QV_RESULT_OK) {
    // Reached when Disconnect failed and so left the sockets open. Naming QvThread passes by the
    // StopThread below, so no wake-up is written and the wait may last until the poll times out.
    QvThread::StopThread();
    WaitUntilSignaled();
  }
  // Harmless after a successful Disconnect: the lists are empty by then and mWake is -1.
  CloseTransport();
  delete mInternal;
}

QvResult QvEngineUDP::Connect(uint32_t aIndex) {
  QvAdapterID lAdapterID;
  if (!QvAdapterID::GetIdentifier(1, aIndex, lAdapterID)) {
    return QV_FAIL(this, "Invalid adapter index", QV_RESULT_NOT_FOUND);
  }
  return Connect(lAdapterID);
}

QvResult QvEngineUDP::Connect(const QvAdapterID& aAdapterID) {
  unsigned char lMAC[6];
  for (unsigned int i = 0; i < 6; ++i) lMAC[i] = aAdapterID.GetIdentifier(i);
  std::vector<qvp::NetInterface> lList = qvp::ListNetInterfaces();
  const qvp::NetInterface* lInterface = qvp::FindByMAC(lList, lMAC);
  if (lInterface == nullptr) return QV_FAIL(this, "Invalid adapter ID", QV_RESULT_NOT_FOUND);
  // Bound by name and not to an address, so the sockets also take broadcasts and any other address
  // of the interface.
  return Open(INADDR_ANY, lInterface->mName.c_str());
}

QvResult QvEngineUDP::ConnectAddress(const char* aAddress) {
  // inet_pton accepts dotted decimal only and writes network byte order, the form in which Open
  // and mBoundAddress use the address.
  in_addr lAddress;
  if (aAddress == nullptr || inet_pton(AF_INET, aAddress, &lAddress) != 1) {
    return QV_FAIL(this, "Invalid IPv4 address", QV_RESULT_INVALID_ARGUMENT);
  }
  return Open(lAddress.s_addr, nullptr);
}

QvResult QvEngineUDP::ConnectInterface(const char* aInterface) {
  // IFNAMSIZ counts the terminating zero, so a name of exactly that length is already too long.
  if (aInterface == nullptr || *aInterface == '\0' || strlen(aInterface) >= IFNAMSIZ) {
    return QV_FAIL(this, "Invalid interface name", QV_RESULT_INVALID_ARGUMENT);
  }
  return Open(INADDR_ANY, aInterface);
}

// Common end of the Connect variants: either everything is open and the engine connected, or
// CloseTransport has taken back what was made.
QvResult QvEngineUDP::Open(uint32_t aAddress, const char* aInterface) {
  if (IsConnected()) return QV_FAIL(this, "The engine is already connected", QV_RESULT_STATE_ERROR);
  // Closes whatever an earlier connection left, so the socket list starts empty and no open
  // descriptor is overwritten.
  CloseTransport();
  mInternal->mBoundAddress = aAddress;
  mInternal->mInterface = aInterface != nullptr ? aInterface : "";
  mInternal->mWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (mInternal->mWake < 0) {
    // errno is saved at once here and below, because closing sockets or building the error could
    // change it.
    int lError = errno;
    return SetErrorInfo("Cannot create the engine's wake-up event", QV_RESULT_NETWORK_ERROR, __FILE__,
                        __LINE__, uint32_t(lError));
  }
  for (unsigned short lPort : mInternal->mPorts) {
    int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (lSocket < 0) {
      int lError = errno;
      CloseTransport();
      return SetErrorInfo("Cannot create a UDP socket", QV_RESULT_NETWORK_ERROR, __FILE__, __LINE__,
                          uint32_t(lError));
    }
    // Listed before the steps that can fail, so that CloseTransport closes this socket too.
    mInternal->mSockets.push_back(PortSocket{lPort, lSocket});
    // An interface-bound socket takes every address of the interface, broadcasts included.
    if (aInterface != nullptr && setsockopt(lSocket, SOL_SOCKET, SO_BINDTODEVICE, aInterface,
                                            socklen_t(strlen(aInterface) + 1)) != 0) {
      int lError = errno;
      CloseTransport();
      return SetErrorInfo("Cannot bind the engine to the interface", QV_RESULT_NETWORK_ERROR, __FILE__,
                          __LINE__, uint32_t(lError));
    }
    sockaddr_in lLocal = {};
    lLocal.sin_family = AF_INET;
    lLocal.sin_port = htons(lPort);
    lLocal.sin_addr.s_addr = aAddress;
    if (bind(lSocket, reinterpret_cast<const sockaddr*>(&lLocal), sizeof(lLocal)) != 0) {
      int lError = errno;
      CloseTransport();
      char lMessage[96];
      snprintf(lMessage, sizeof(lMessage), "Cannot bind the engine's UDP port %u", unsigned(lPort));
      return SetErrorInfo(lMessage, QV_RESULT_NETWORK_ERROR, __FILE__, __LINE__, uint32_t(lError));
    }
  }
  // A host known from an earlier connection is forgotten: SendInterrupt refuses until a new
  // interrupt-mask packet arrives.
  mInternal->mInterruptPeer = 0;
  // The senders must be in place before the engine receives, because ReceivePacket reads their
  // pointers without the mutex.
  QvResult lResult = StartSender();
  if (lResult == QV_RESULT_OK) lResult = QvEngine::Connect(0u);
  if (lResult != QV_RESULT_OK) CloseTransport();
  return lResult;
}

// Makes the main sender and one for each further channel, all or none. They are collected in local
// variables and put in place together under the mutex once the last one has started.
QvResult QvEngineUDP::StartSender() {
  QvResult lResult = QV_RESULT_OK;
  std::unique_ptr<EngineSender> lSender = MakeSender(GetDataPort(), &lResult);
  if (!lSender) return lResult;
  std::map<uint32_t, std::unique_ptr<EngineSender>> lChannelSenders;
  for (uint32_t lChannel : mInternal->mChannels) {
    std::unique_ptr<EngineSender> lChannelSender =
        MakeSender((unsigned short)(GetDataPort() + lChannel), &lResult);
    if (!lChannelSender) {
      // Senders already started are stopped here; the sockets stay open until Open calls
      // CloseTransport.
      lSender->Stop();
      for (auto& lMade : lChannelSenders) lMade.second->Stop();
      return lResult;
    }
    lChannelSenders[lChannel] = std::move(lChannelSender);
  }
  std::lock_guard<std::mutex> lLock(mInternal->mSenderMutex);
  mInternal->mSender = std::move(lSender);
  mInternal->mChannelSenders = std::move(lChannelSenders);
  return QV_RESULT_OK;
}

void QvEngineUDP::SetBlockID(uint32_t aBlockID) {
  QvEngine::SetBlockID(aBlockID);
  std::lock_guard<std::mutex> lLock(mInternal->mSenderMutex);
  // The sender's counter has 16 bits, so 0x12345 becomes 0x2345. The further channels' senders are
  // not touched.
  if (mInternal->mSender) mInternal->mSender->SetFrameCounter(uint16_t(aBlockID));
}

std::unique_ptr<EngineSender> QvEngineUDP::MakeSender(unsigned short aPort, QvResult* aResult) {
  // The sender shares the socket that also receives on its port, so images leave with that port as
  // their source.
  int lDataSocket = -1;
  for (const PortSocket& lSocket : mInternal->mSockets) {
    if (lSocket.mPort == aPort) lDataSocket = lSocket.mSocket;
  }
  // A request and no condition: the system may grant a smaller buffer, and the sender is started
  // all the same.
  setsockopt(lDataSocket, SOL_SOCKET, SO_SNDBUF, &kDataSendBuffer, sizeof(kDataSendBuffer));
  // Multicast images leave through the interface of the bound address.
  if (mInternal->mBoundAddress != INADDR_ANY) {
    in_addr lInterface = {};
    lInterface.s_addr = mInternal->mBoundAddress;
    setsockopt(lDataSocket, IPPROTO_IP, IP_MULTICAST_IF, &lInterface, sizeof(lInterface));
  }
  // The addresses of the frames the sender builds; on this transport the system writes the real ones.
  Ethernet::EthAddress lEth = {};
  IP::IPAddress lIp = {};
  // Fails for example when the interface is down or has no address. The MAC address is then zero,
  // and the IP address is the bound one.
  if (GetAddresses(lEth.mBytes, lIp.mBytes) != QV_RESULT_OK) {
    lEth = {};
    lIp = IP::IPAddress::FromValue(mInternal->mBoundAddress);
  }
  std::unique_ptr<EngineSender> lSender(QV_NEW EngineSender(*this));
  if (!lSender) {
    *aResult = QV_FAIL(this, "Not enough memory for the image sender", QV_RESULT_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Set before Start, so both settings already hold for the first image.
  lSender->SetWindow(mInternal->mResendWindowMs);
  lSender->SetFaults(mInternal->mFaults);
  QvResult lResult = lSender->Start(lDataSocket, lEth, lIp, aPort);
  if (lResult != QV_RESULT_OK) {
    *aResult = SetErrorInfo(*lSender);
    return nullptr;
  }
  return lSender;
}

// Safe to call repeatedly and on a half-built transport, as each part is closed only if present
// and then marked as gone. The receive thread must not be running.
void QvEngineUDP::CloseTransport() {
  // The sender uses the data socket: it ends first, with every image it still had.
  std::unique_ptr<EngineSender> lSender;
  std::map<uint32_t, std::unique_ptr<EngineSender>> lChannelSenders;
  {
    // Once the pointers are moved out, a concurrent SendChannelData finds no sender and reports
    // that the engine is not connected. Stop then runs without the mutex, so such a call need not
    // wait for it.
    std::lock_guard<std::mutex> lLock(mInternal->mSenderMutex);
    lSender = std::move(mInternal->mSender);
    lChannelSenders.swap(mInternal->mChannelSenders);
  }
  if (lSender) lSender->Stop();
  for (auto& lChannelSender : lChannelSenders) lChannelSender.second->Stop();
  lSender.reset();
  lChannelSenders.clear();
  for (const PortSocket& lSocket : mInternal->mSockets) close(lSocket.mSocket);
  mInternal->mSockets.clear();
  mInternal->mNextSocket = 0;
  if (mInternal->mWake >= 0) close(mInternal->mWake);
  mInternal->mWake = -1;
}

QvResult QvEngineUDP::Disconnect() {
  QvResult lResult = QvEngine::Disconnect();
  // If the engine did not disconnect, its receive thread may still use the sockets, so they stay
  // open.
  if (lResult == QV_RESULT_OK) CloseTransport();
  return lResult;
}

QvResult QvEngineUDP::SendData(const void* aBuffer, uint32_t aBufferSize, uint32_t aAddress,
                               unsigned short aPort, QvResultEvent* aEvent,
                               QvEngineSharedMemory* aSharedMemory, bool aConcurrent) {
  return SendChannelData(0, aBuffer, aBufferSize, aAddress, aPort, aEvent, aSharedMemory, aConcurrent);
}

QvResult QvEngineUDP::AddDataChannel(uint32_t aChannel) {
  // Channel 0 is the main data port and needs no adding. Channel 2, for example, uses the data
  // port plus 2.
  if (aChannel == 0 || aChannel >= 256)
    return QV_FAIL(this, "Invalid data channel", QV_RESULT_INVALID_ARGUMENT);
  QvResult lResult = AddPort((unsigned short)(GetDataPort() + aChannel));
  std::vector<uint32_t>& lChannels = mInternal->mChannels;
  // AddPort also reports success for a port it already has. Without this search a repeated channel
  // would get two senders in StartSender, the second replacing the first in the map.
  if (lResult == QV_RESULT_OK && std::find(lChannels.begin(), lChannels.end(), aChannel) == lChannels.end())
    lChannels.push_back(aChannel);
  return lResult;
}

// Queues one image on the sender of its channel and returns without waiting for the transmission.
// Without an event the call fails at once; the later checks made here signal the event with the
// same code they return.
QvResult QvEngineUDP::SendChannelData(uint32_t aChannel, const void* aBuffer, uint32_t aBufferSize,
                                      uint32_t aAddress, unsigned short aPort, QvResultEvent* aEvent,
                                      QvEngineSharedMemory* aSharedMemory, bool aConcurrent) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aEvent != 0);
  if (aEvent == nullptr) return QV_FAIL(this, "No event", QV_RESULT_INVALID_ARGUMENT);
  // Sends without a block of their own all share the default one.
  void* lSharedMemory =
      aSharedMemory != nullptr ? aSharedMemory->GetInternal() : mInternal->mDefaultSharedMemory.GetInternal();
  QV_ASSERT(lSharedMemory != 0);
  if (aBuffer == nullptr || lSharedMemory == nullptr) {
    aEvent->Signal(QV_RESULT_INVALID_ARGUMENT);
    return QV_FAIL(this, "No image buffer", QV_RESULT_INVALID_ARGUMENT);
  }
  uint32_t lPacketSize = 0;
  QvResult lResult = ReadRegister(REGISTER_PACKET_SIZE, &lPacketSize);
  QV_ASSERT(lResult == (0));
  (void)lResult;
  const IoctlEngineSendDataInput lInput = qv_engine::MakeSendRecord({.mAddress = aAddress,
                                                                     .mPort = aPort,
                                                                     .mMulticastGroup = GetMulticastGroup(),
                                                                     .mPacketSizeRegister = lPacketSize,
                                                                     .mBlockID = GetNextBlockID()},
                                                                    aBufferSize, aConcurrent);
  // Takes pointers only; neither the image nor the status words are copied here.
  SendMemory lMemory;
  lMemory.mImage = static_cast<const uint8_t*>(aBuffer);
  lMemory.mImageSize = aBufferSize;
  lMemory.mStatusBlock = static_cast<std::atomic<uint32_t>*>(lSharedMemory);

  // As for an asynchronous call: the event is reset, and signalled when the send ends.
  aEvent->Reset();
  // Held until Push returns, so that CloseTransport cannot take the sender away in between.
  std::lock_guard<std::mutex> lLock(mInternal->mSenderMutex);
  EngineSender* lSender = mInternal->mSender.get();
  auto lChannelSender = mInternal->mChannelSenders.find(aChannel);
  // Channel 0 has no entry in the map and keeps mSender.
  if (lChannelSender != mInternal->mChannelSenders.end()) lSender = lChannelSender->second.get();
  if (lSender == nullptr) {
    aEvent->Signal(QV_RESULT_NOT_CONNECTED);
    return QV_FAIL(this, "The engine is not connected", QV_RESULT_NOT_CONNECTED);
  }
  // The event has to be reset before this call: a send that ended quickly could otherwise have its
  // signal wiped out.
  uint32_t lPushed = lSender->Push(lInput, lMemory, aEvent);
  switch (lPushed) {
    case 0:
      return QV_RESULT_OK;
    case QV_RESULT_OVERFLOW:
      return QV_FAIL(this, "Three images are already waiting to be sent", QV_RESULT_OVERFLOW);
    case QV_RESULT_INVALID_ARGUMENT:
      return QV_FAIL(this, "The image cannot be sent with this size and packet size",
                     QV_RESULT_INVALID_ARGUMENT);
    default:
      return QV_FAIL(this, "The image cannot be sent", lPushed);
  }
}

// Reaches the running senders at once, and through the stored value those of a later connection.
void QvEngineUDP::SetResendWindow(uint32_t aMilliseconds) {
  std::lock_guard<std::mutex> lLock(mInternal->mSenderMutex);
  mInternal->mResendWindowMs = aMilliseconds;
  if (mInternal->mSender) mInternal->mSender->SetWindow(aMilliseconds);
  for (auto& lChannelSender : mInternal->mChannelSenders) lChannelSender.second->SetWindow(aMilliseconds);
}

uint32_t QvEngineUDP::GetResendWindow() const {
  std::lock_guard<std::mutex> lLock(mInternal->mSenderMutex);
  return mInternal->mResendWindowMs;
}

void QvEngineUDP::SetPacketFaults(const QvPacketFaults& aFaults) {
  std::lock_guard<std::mutex> lLock(mInternal->mSenderMutex);
  mInternal->mFaults = aFaults;
  if (mInternal->mSender) mInternal->mSender->SetFaults(aFaults);
  for (auto& lChannelSender : mInternal->mChannelSenders) lChannelSender.second->SetFaults(aFaults);
}

QvEngineUDP::SendCounters QvEngineUDP::GetSendCounters() const {
  std::lock_guard<std::mutex> lLock(mInternal->mSenderMutex);
  // Counts the main data channel only; without a connection the result is a fresh SendCounters.
  return mInternal->mSender ? mInternal->mSender->GetCounters() : SendCounters();
}

QvResult QvEngineUDP::StopThread() {
  QvResult lResult = QvEngine::StopThread();
  // The stop request is made first and the wake-up second. In the other order the thread could use
  // up the wake-up, find no request and wait again for up to a second.
  if (lResult == QV_RESULT_OK && mInternal->mWake >= 0) {
    uint64_t lOne = 1;
    ssize_t lWritten = write(mInternal->mWake, &lOne, sizeof(lOne));
    (void)lWritten;  // a full counter already wakes the thread
  }
  return lResult;
}

QvResult QvEngineUDP::AddPort(unsigned short aPort) {
  if (IsConnected()) return QV_FAIL(this, "The engine is already connected", QV_RESULT_STATE_ERROR);
  std::vector<unsigned short>& lPorts = mInternal->mPorts;
  // A port that is already listed counts as success, as a second socket on it could not be bound.
  if (std::find(lPorts.begin(), lPorts.end(), aPort) != lPorts.end()) return QV_RESULT_OK;
  // One place is reserved for the wake-up: at most 15 ports fit, which leaves 12 beside the three
  // device ports.
  if (lPorts.size() + 1 >= kMaxPorts) return QV_FAIL(this, "Too many UDP ports", QV_RESULT_OVERFLOW);
  lPorts.push_back(aPort);
  return QV_RESULT_OK;
}

void QvEngineUDP::SetRawDatagramHook(RawDatagramHook aHook) {
  std::lock_guard<std::mutex> lLock(mInternal->mHookMutex);
  // ReceivePacket holds the same mutex while it runs the hook. When this returns, the old hook is
  // no longer running, and a hook must not call this method itself.
  mInternal->mHook = std::move(aHook);
}

QvResult QvEngineUDP::SendDatagram(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                                   unsigned short aDstPort, unsigned short aSrcPort) {
  return SendPacket(aData, aDataSize, aAddress, aDstPort, aSrcPort);
}

// Sends one interrupt from the interrupt port to the last known peer. Nothing here compares
// aStatusMask with the host's mask; a caller that cares asks GetInterruptMask first, as
// QvEnginePorts does.
QvResult QvEngineUDP::SendInterrupt(uint32_t aStatusMask, const unsigned char* aPayload,
                                    uint32_t aPayloadSize) {
  if (aPayloadSize > InterruptPacket::PAYLOAD_MAX || (aPayloadSize > 0 && aPayload == nullptr)) {
    return QV_FAIL(this, "Invalid interrupt payload", QV_RESULT_INVALID_ARGUMENT);
  }
  // Read once, so the check, the address and the port all belong to the same peer even if a new
  // mask packet arrives meanwhile.
  uint64_t lPeer = mInternal->mInterruptPeer;
  if ((lPeer & kPeerKnown) == 0) {
    return QV_FAIL(this, "No interrupt-mask command has been received", QV_RESULT_STATE_ERROR);
  }
  InterruptPacket lPacket = {};
  lPacket.Opcode = OPCODE_INTERRUPT;
  // A fresh identifier each time: a repeated one marks the same interrupt sent again.
  unsigned short lRequestID = ++mInternal->mInterruptRequestID;
  // The 16-bit counter goes from 65535 to 0, and 0 is skipped, so the identifier after 65535 is 1.
  if (lRequestID == 0) lRequestID = ++mInternal->mInterruptRequestID;
  lPacket.RequestID = lRequestID;
  // Counts the four bytes of the status mask as well: a payload of 8 bytes gives 12.
  lPacket.DataSize = uint16_t(4 + aPayloadSize);
  lPacket.StatusMask = aStatusMask;
  if (aPayloadSize > 0) memcpy(lPacket.Payload, aPayload, aPayloadSize);
  unsigned char lWire[InterruptPacket::MAX_SIZE];
  uint32_t lLength = lPacket.Encode(aPayloadSize, lWire, sizeof(lWire));
  // The shift moves kPeerKnown to bit 32, where the conversion to 32 bits drops it and leaves the
  // bare address.
  return SendPacket(lWire, lLength, uint32_t(lPeer >> 16), (unsigned short)(lPeer & 0xFFFF), GetIrqPort());
}

bool QvEngineUDP::GetInterruptMask(uint32_t* aMask) const {
  // Until an interrupt-mask packet has arrived there is no mask, and *aMask is left unchanged.
  if ((mInternal->mInterruptPeer.load() & kPeerKnown) == 0) return false;
  if (aMask != nullptr) *aMask = mInternal->mInterruptMask;
  return true;
}

void QvEngineUDP::ObserveInterruptMask(const unsigned char* aData, uint32_t aDataSize, uint32_t aSrcAddr,
                                       unsigned short aSrcPort) {
  // Only looks at the packet; it still goes on to the hook and the engine. The length is tested
  // first, since the opcode and mask are read straight from the buffer.
  if (aDataSize < InterruptPacket::MIN_SIZE || aData[0] != OPCODE_INTERRUPT) return;
  // Stored before the peer, so that a thread which sees kPeerKnown also finds a received mask.
  mInternal->mInterruptMask = GetLE32(aData + 10);
  mInternal->mInterruptPeer = PackPeer(aSrcAddr, aSrcPort);
}

QvResult QvEngineUDP::GetAddresses(unsigned char* aEth, unsigned char* aIp) {
  QV_ASSERT(aEth != 0);
  QV_ASSERT(aIp != 0);
  if (aEth == nullptr || aIp == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  std::vector<qvp::NetInterface> lList = qvp::ListNetInterfaces();
  if (!mInternal->mInterface.empty()) {
    const qvp::NetInterface* lInterface = qvp::FindByName(lList, mInternal->mInterface);
    // By interface name the lookup is strict: the interface must be running and have an address.
    if (lInterface == nullptr || !lInterface->mRunning || !lInterface->mHasAddress)
      return QV_RESULT_NOT_CONNECTED;
    memcpy(aEth, lInterface->mMAC, 6);
    memcpy(aIp, &lInterface->mAddress, 4);
    return QV_RESULT_OK;
  }
  if (mInternal->mBoundAddress == INADDR_ANY) return QV_RESULT_NOT_CONNECTED;
  const qvp::NetInterface* lInterface = qvp::FindByAddress(lList, mInternal->mBoundAddress);
  // For a bound address a missing interface is no error: the MAC address stays zero, and the bound
  // address is reported.
  memset(aEth, 0, 6);
  if (lInterface != nullptr) memcpy(aEth, lInterface->mMAC, 6);
  memcpy(aIp, &mInternal->mBoundAddress, 4);
  return QV_RESULT_OK;
}

// Waits for one datagram. *aDataSize is the buffer's size on entry and the packet's length on
// success; the output values are written only then. QV_RESULT_DRIVER_ERROR means that there is
// nothing for the engine this time, be it a timeout, a stop request or a datagram taken by the
// hook or a sender.
QvResult QvEngineUDP::ReceivePacket(unsigned char* aData, uint32_t* aDataSize, unsigned short* aDstPort,
                                    uint32_t* aSrcAddr, unsigned short* aSrcPort) {
  QV_ASSERT(aData != 0);
  QV_ASSERT(aDataSize != 0);
  std::vector<PortSocket>& lSockets = mInternal->mSockets;
  pollfd lPoll[kMaxPorts + 1];
  nfds_t lCount = 0;
  // The wake-up is always entry 0, so socket i stands at entry i + 1.
  lPoll[lCount++] = pollfd{mInternal->mWake, POLLIN, 0};
  for (const PortSocket& lSocket : lSockets) lPoll[lCount++] = pollfd{lSocket.mSocket, POLLIN, 0};
  int lReady = poll(lPoll, lCount, kReceiveWaitMs);
  if (lReady < 0) {
    int lError = errno;
    if (lError == EINTR) return QV_RESULT_DRIVER_ERROR;
    return SetErrorInfo("The engine cannot wait for packets", QV_RESULT_NETWORK_ERROR, __FILE__, __LINE__,
                        uint32_t(lError));
  }
  if (lReady == 0) return QV_RESULT_DRIVER_ERROR;
  // Looked at before the sockets, so a stop request gets through even when datagrams are waiting.
  if (lPoll[0].revents != 0) {
    uint64_t lCounter;
    // Reading sets the event's counter back to 0; without it each later poll would return at once.
    ssize_t lRead = read(mInternal->mWake, &lCounter, sizeof(lCounter));
    (void)lRead;
    return QV_RESULT_DRIVER_ERROR;
  }
  // One datagram per call, the sockets taken in turn so that a busy port does not starve the others.
  for (size_t k = 0; k < lSockets.size(); ++k) {
    // With three sockets and mNextSocket at 1 the order is 1, 2, 0.
    size_t lIndex = (mInternal->mNextSocket + k) % lSockets.size();
    if (lPoll[lIndex + 1].revents == 0) continue;
    mInternal->mNextSocket = lIndex + 1;
    sockaddr_in lFrom = {};
    socklen_t lFromSize = sizeof(lFrom);
    // MSG_TRUNC makes the call return the datagram's full length: 2000 bytes arriving in a
    // 1500-byte buffer return 2000 and are dropped by the size test below. MSG_DONTWAIT keeps the
    // thread from blocking if the datagram reported by poll is gone.
    ssize_t lSize = recvfrom(lSockets[lIndex].mSocket, aData, *aDataSize, MSG_DONTWAIT | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&lFrom), &lFromSize);
    if (lSize < 0) {
      int lError = errno;
      // These errors concern the descriptor or the arguments and would come back on each call, so
      // they are reported.
      if (lError == EBADF || lError == ENOTSOCK || lError == EFAULT || lError == EINVAL) {
        return SetErrorInfo("The engine cannot receive packets", QV_RESULT_NETWORK_ERROR, __FILE__, __LINE__,
                            uint32_t(lError));
      }
      return QV_RESULT_DRIVER_ERROR;  // passing trouble: wait again
    }
    // Empty datagrams and datagrams larger than the buffer (cut by the system) are no packets.
    if (lSize == 0 || uint64_t(lSize) > *aDataSize || lFrom.sin_family != AF_INET)
      return QV_RESULT_DRIVER_ERROR;
    uint32_t lDataSize = uint32_t(lSize);
    unsigned short lDstPort = lSockets[lIndex].mPort;
    uint32_t lSrcAddr = lFrom.sin_addr.s_addr;
    unsigned short lSrcPort = ntohs(lFrom.sin_port);
    // Comes before the hook, so the mask and its sender are learnt even if the hook takes the
    // packet.
    if (lDstPort == GetIrqPort()) ObserveInterruptMask(aData, lDataSize, lSrcAddr, lSrcPort);
    {
      std::lock_guard<std::mutex> lLock(mInternal->mHookMutex);
      // A hook that returns true has taken the datagram; neither a sender nor the engine sees it.
      if (mInternal->mHook && mInternal->mHook(aData, lDataSize, lDstPort, lSrcAddr, lSrcPort)) {
        return QV_RESULT_DRIVER_ERROR;
      }
    }
    // Resend requests reach the image sender before the engine.
    EngineSender* lSender = lDstPort == GetDataPort() ? mInternal->mSender.get() : nullptr;
    if (lDstPort > GetDataPort()) {
      // The distance from the data port is the channel number. A higher port that is no channel
      // has no entry and goes on to the engine.
      auto lChannelSender = mInternal->mChannelSenders.find(uint32_t(lDstPort - GetDataPort()));
      if (lChannelSender != mInternal->mChannelSenders.end()) lSender = lChannelSender->second.get();
    }
    if (lSender != nullptr && lSender->Offer(aData, lDataSize, lSrcAddr, lSrcPort)) {
      return QV_RESULT_DRIVER_ERROR;
    }
    *aDataSize = lDataSize;
    *aDstPort = lDstPort;
    *aSrcAddr = lSrcAddr;
    *aSrcPort = lSrcPort;
    return QV_RESULT_OK;
  }
  return QV_RESULT_DRIVER_ERROR;
}

QvResult QvEngineUDP::SendPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                                 unsigned short aDstPort, unsigned short aSrcPort) {
  QV_ASSERT(aData != 0);
  if (aData == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // The socket is chosen by source port, so the packet leaves from aSrcPort. That port must be one
  // this engine has opened, or the call ends with QV_RESULT_NOT_CONNECTED.
  for (const PortSocket& lSocket : mInternal->mSockets) {
    if (lSocket.mPort != aSrcPort) continue;
    sockaddr_in lTo = {};
    lTo.sin_family = AF_INET;
    lTo.sin_port = htons(aDstPort);
    lTo.sin_addr.s_addr = aAddress;
    if (sendto(lSocket.mSocket, aData, aDataSize, 0, reinterpret_cast<const sockaddr*>(&lTo), sizeof(lTo)) <
        0) {
      int lError = errno;
      return SetErrorInfo("The engine cannot send a packet", QV_RESULT_NETWORK_ERROR, __FILE__, __LINE__,
                          uint32_t(lError));
    }
    return QV_RESULT_OK;
  }
  return QV_FAIL(this, "The engine has no socket on this port", QV_RESULT_NOT_CONNECTED);
}
