// FastNicDevice: the performance driver's device for one adapter, as handles reach it through the
// driver host. An open makes the handle's connection context; closing cleans it up (its interrupt
// queues' readers return) and lets it go; reads and writes check the connection; the diagnostic
// controls answer at once, any other control is refused. Requests the receive engine ends come back
// through CompleteRequest, which turns the engine's result into the request's status.
//
// Start and Stop put the adapter to work (its engine thread, passes and receive dispatch) and take it
// out again. A read of data is carried into the controller as the start of one request and becomes a
// receive request on the connection's data channel 0. The dispatch hands the device what belongs to
// its parts: datagrams of connected devices to their connections, open UDP ports' datagrams to the
// UDP manager, the engine connections' datagrams and ICMP messages to their table, discovery answers
// and other ICMP messages to their queues. The controls of the connection, packet and engine paths
// are in FastNicControls.cpp and FastNicEngineControls.cpp.
#pragma once

#include <qvp/driver.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "ARPManager.h"
#include "Card.h"
#include "Context.h"
#include "DriverIoctl.h"
#include "EngineConnections.h"
#include "Fifo.h"
#include "FastNicAdapter.h"
#include "FastNicRing.h"
#include "FastStats.h"
#include "HighMemoryManager.h"
#include "MulticastSlotTable.h"
#include "NameServer.h"
#include "QvPacketFaults.h"
#include "RegisterWindow.h"
#include "RequestManager.h"
#include "SerialTracer.h"
#include "UDPManager.h"

class FastNicDevice : public qvp::DriverEndpoint, public RequestManager {
 public:
  // The interface class the devices are published in while they run.
  static constexpr const char* kInterfaceClass = "{68C401CF-7965-4FC1-A2E8-715443F6D475}";

  // The device of unit aUnit ("\Device\FastNicDevice<aUnit>") over the adapter's register window.
  FastNicDevice(uint32_t aUnit, std::unique_ptr<RegisterWindow> aWindow);
  ~FastNicDevice() override;

  const std::string& Name() const { return mName; }
  // The name its event-log entries carry: "FastNicDevice<unit>".
  std::string ShortName() const { return mName.substr(8); }

  uint32_t Open(uintptr_t aFile) override;
  void Close(uintptr_t aFile) override;
  void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override;
  // InternalEngineTransmitFaults: the faults reach the adapter's transmitter, which applies them to
  // the image packets that leave from the given data port.
  uint32_t InternalIoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                             uintptr_t* aInformation) override;

  // A host request kept for the receive engine: the context it queues requests with, and the record
  // that carries it through the controller. It holds its connection and channel for a read into
  // high memory, which goes on into the next buffer.
  struct EngineRequest : ControllerRequest {
    EngineRequest() = default;
    explicit EngineRequest(std::shared_ptr<qvp::DriverRequest> aRequest) : mRequest(std::move(aRequest)) {}
    std::shared_ptr<qvp::DriverRequest> mRequest;
    ContextPtr mContext;
    uint32_t mChannel = 0;
    // The channel a read into high memory goes on in (found before, not inside, its completions,
    // which run under the channel's receiver).
    ChannelContext* mChannelContext = nullptr;
    // An engine connection's step inside the controller: its sends started, its running sends
    // aborted, or every send ended for its handle's close (which waits on mDone); or, for a handle's
    // close, the receive requests of handle mFile on connection mContext ended (every request of the
    // connection with mLastHandle).
    enum Step : uint32_t { kNoStep, kStartSends, kAbortSends, kCloseSends, kCloseReceives };
    Step mStep = kNoStep;
    EngineConnectionPtr mEngine;
    std::shared_ptr<std::promise<void>> mDone;
    // A close's step: set before mDone when sends are left whose frames the transmitter still holds.
    bool* mSendsLeft = nullptr;
    uintptr_t mFile = 0;
    bool mLastHandle = false;
  };
  // The completion step: a read into high memory hands its buffer back and goes on into the next one
  // while there is one (no completion then); a read into the caller's buffers lets their record go;
  // then the engine's result selects the status and the information (the byte count or 0). aContext
  // is an EngineRequest made with new, deleted here once the request completes.
  void CompleteRequest(void* aContext, QvResult aResult, uint32_t aSize) override;

  // The general table's values, as the last start read them.
  struct GeneralParameters {
    uint32_t mAnswerReplyDelay = 0;
    uint32_t mDetectQueueSize = 0;
    bool mDeviceSharing = false;
    bool mDhcpClientEnabled = false;
    bool mDHCPEnabled = false;
    uint32_t mForceSpeed = 0;
    bool mHighMemoryEnabled = false;
    uint32_t mIntelFifoMode = 0;
    int64_t mPollingDelay = 0;  // relative, in 100-ns units
    bool mIntOnSmallPackets = false;
    uint32_t mSmallPacketsSize = 0;
    bool mSseMemcpy = false;
    uint32_t mSseBlockSize = 0;
    uint32_t mSsePrefetch = 0;
    bool mMmxMemcpy = false;
  };
  // Every parameter from the adapter's key, at each start: the ARP manager's, the context list's, the
  // name server's, the rings' and the UDP manager's tables, each corrected one reported by an entry
  // "A parameter is invalid (...)" naming its table; then the general table row by row, with the
  // name server's fixed table when DHCPEnabled is on ("DHCP table" when an entry does not parse) and
  // one entry "general parameters" when any row was corrected. No key: the defaults, no entry.
  void LoadParameters(std::string_view aAdapterKey);
  const GeneralParameters& General() const { return mGeneral; }

  // The adapter's start: the parameters of its key, then the adapter and its engine thread; the
  // driver publishes the device only when it succeeds. QV_STATUS_SUCCESS or the failing status.
  uint32_t Start();
  // The adapter stops (the interface went, or the driver unloads).
  void Stop();
  bool Started() const { return mAdapter != nullptr && mAdapter->Started(); }
  FastNicAdapter* Adapter() { return mAdapter.get(); }

  // Some connection has a receive request pending (the poll pass drains the ring only then).
  bool IsRxRequestPending();
  // Every connection with a request pending has its data channels check their time-outs.
  void VerifyRxRequest();
  // The connection's data channels send their pending resend requests.
  static void SendResendRequests(Context& aContext);

  // The rules for a datagram from the device of a connection: image data to its channels, answers to
  // its answer queue, interrupt packets to its handles' queues, discovery answers to the discovery
  // queue; the open ports, the engine connections and then a port-unreachable for the rest.
  ReceiveDispatch::ConnectionResult ProcessConnectionUdp(const UDP& aDatagram);
  // Image data of aContext's channel aChannel (aFound: the channel exists); true when a reception
  // completed. Within a walk over the receive ring, the packets of one channel in a row are a run,
  // processed under one hold of the channel's receiver: one lock and one reading of the clock for the
  // run instead of one per packet. The run ends with the walk, with a completed reception, or at the
  // next datagram that is not its own.
  bool ProcessData(const ContextPtr& aContext, uint32_t aChannel, const UDP& aDatagram, bool* aFound);
  void EndDataRun();
  // Completes the connection's device addresses before a send: the link must be up; a known MAC
  // without an address gets one from the name server (not with the DHCP client on); an unknown MAC is
  // asked for by ARP (which may wait) and entered into the name server. A driver status.
  uint32_t VerifyDeviceEthernetAddress(Context& aContext);
  // A device asks for its address (it has just started): its connection, or one waiting for any
  // device, takes its MAC and an address from the name server; the connection is reset. The address to
  // answer with (none with the DHCP client on, or when none can be given).
  std::optional<IP::IPAddress> ProcessBootpRequest(const Bootp& aRequest);
  // The connection's device restarted: receive controls fail until acknowledged, pending receive
  // requests end aborted, answer readers are woken.
  static void OnDeviceReset(Context& aContext);

  // The host address and mask the device information reports.
  void SetHostAddress(const IP::IPAddress& aAddress, const IP::IPAddress& aMask);

  ContextList& Contexts() { return mContexts; }
  UDPManager& Udp() { return mUdp; }
  EngineConnectionTable& Engines() { return mEngines; }
  HighMemoryManager& HighMemory() { return mHighMemory; }
  // Whole frames of discovery answers (host port 5), and ICMP messages nobody took; made at a start.
  Fifo& DiscoveryQueue() { return mDiscovery; }
  Fifo& IcmpQueue() { return mIcmp; }
  ARPManager& Arp() { return mArp; }
  MulticastSlotTable& MulticastFilter() { return mMulticast; }
  RegisterWindow& Window() { return *mWindow; }
  const SerialTracer& Tracer() const { return mTracer; }
  // The trace point a read or receive control leaves once its receive request is queued and the ring
  // was looked at.
  static constexpr uint16_t kTraceReadStarted = 133;

  // The device's diagnostic counters (one block for every device).
  static constexpr uint32_t kCounters = 100;
  enum Counter : uint32_t {
    kCompletionSuccess,
    kCompletionAborted,
    kCompletionDeviceError,
    kCompletionInternalError,
    kCompletionNetworkError,
    kCompletionOverflow,
    kCompletionTimeout,
    kCompletionImageError,
    kCompletionCorruptedImage,
    kCompletionLostData,
    kCompletionUnexpected,
  };
  static FastStats<kCounters>& Stats();

 private:
  // The handle's context, or null after the internal-error entry naming aHandler.
  Context* FindContext(uintptr_t aFile, const char* aHandler, uint32_t aPlace);
  void ReadOrWrite(const std::shared_ptr<qvp::DriverRequest>& aRequest);
  void DeviceControl(const std::shared_ptr<qvp::DriverRequest>& aRequest);

  // What a control handler did with its request: completed with a status and information, or kept
  // pending for the controller (a deferred step completes it).
  struct Reply {
    uint32_t mStatus = QV_STATUS_SUCCESS;
    uint32_t mInformation = 0;
    bool mPending = false;
  };
  using Request = std::shared_ptr<qvp::DriverRequest>;
  // The connection and receive controls.
  Reply OnConnect(const Request& aRequest);
  uint32_t Connect(uint32_t aKey, Context& aOwn, const IoctlConnectInput& aInput,
                   IoctlConnectOutput* aOutput);
  uint32_t Reconnect(Context& aContext, const IoctlConnectInput& aInput);
  uint32_t ShareConnection(uint32_t aKey, IoctlConnectOutput* aOutput, Context& aOwn, Context& aFound);
  Reply OnSetTimeout(const Request& aRequest);
  Reply OnResetAck(const Request& aRequest);
  Reply OnResetDriver(const Request& aRequest);
  Reply OnResetRing(const Request& aRequest);
  Reply OnFastSerialMode(const Request& aRequest);
  Reply OnOutputChannel(const Request& aRequest);
  Reply OnReadData(const Request& aRequest);
  Reply OnReadUserBuffers(const Request& aRequest);
  Reply OnReadToHighMem(const Request& aRequest);
  Reply OnReceiverAbort(const Request& aRequest);
  // The packet and datagram controls.
  Reply OnPacket(const Request& aRequest, bool aBroadcast);
  Reply OnPacketIrq(const Request& aRequest);
  Reply OnPacketData(const Request& aRequest);
  Reply OnBootp(const Request& aRequest);
  Reply OnDetect(const Request& aRequest);
  Reply OnDetectFlush(const Request& aRequest);
  Reply OnGetIcmpPacket(const Request& aRequest);
  Reply OnOpenUdpPort(const Request& aRequest);
  Reply OnReceiveFrom(const Request& aRequest);
  Reply OnSendTo(const Request& aRequest);
  // The engine controls.
  Reply OnEngineConnect(const Request& aRequest);
  Reply OnEnginePacketReceive(const Request& aRequest);
  Reply OnEnginePacketSend(const Request& aRequest);
  Reply OnEngineSendData(const Request& aRequest);
  Reply OnEngineAbort(const Request& aRequest);
  Reply OnEngineSetMaxBandwidth(const Request& aRequest);
  // An engine step inside the controller (aStep made with new, deleted here).
  void EngineStep(EngineRequest* aStep);
  // Ends every send of the engine connection, running or waiting, as aborted before it returns.
  void EndEngineSends(EngineConnectionPtr aEngine);
  // A handle of the connection closes: its receive requests (all of them when it was the last handle)
  // end aborted before it returns, also those whose start is still queued in the controller, so that
  // nothing is written into the caller's memory afterwards. The connection's other handles go on.
  void EndReceives(const ContextPtr& aContext, uintptr_t aFile, bool aLastHandle);
  static void EndReceivesNow(Context& aContext, uintptr_t aFile, bool aLastHandle);

 public:
  // The longest frame an image send of aInput puts on the wire: a full packet's, or the last one's
  // with its padding and trailer.
  static uint32_t LargestImageFrame(const IoctlEngineSendDataInput& aInput);
  // The adapter's inter-packet delay in ns for a bandwidth in bytes per second and a packet size:
  // QV_STATUS_INVALID_ARGUMENT for a packet size of 0, a bandwidth below it, or a packet no wire
  // carries within a second.
  static uint32_t InterPacketDelay(uint32_t aMaxBandwidth, uint32_t aPacketSize, uint32_t* aDelay);

 private:
  // One UDP datagram from the adapter and the host address, unicast to aDstMac and aDstIp or, with
  // aDstMac null, broadcast; waits for a transmit buffer. QV_STATUS_INVALID_ARGUMENT when the payload
  // does not fit one, QV_STATUS_NOT_CONNECTED without a host address (unless aCheckLease is off: the
  // DHCP client's address as it stands), QV_STATUS_LINK_DOWN without a buffer.
  uint32_t SendUdp(const Ethernet::EthAddress* aDstMac, const IP::IPAddress* aDstIp, uint16_t aSrcPort,
                   uint16_t aDstPort, const uint8_t* aPayload, uint32_t aSize, bool aRestartIdle,
                   bool aCheckLease = true);
  // One datagram to the connection's device (its MAC verified first), broadcast with aBroadcast, the
  // idle timer restarted: QV_STATUS_INVALID_ARGUMENT when the payload does not fit a transmit buffer,
  // the verification's status when it fails, else SendUdp's.
  uint32_t SendToDevice(Context& aContext, uint16_t aSrcPort, uint16_t aDstPort, const uint8_t* aPayload,
                        uint32_t aSize, bool aBroadcast, bool aCheckLease);
  // The receive pass once, from the caller's thread, so that an answer already in the ring is queued.
  void RunReceiveOnce();
  // The membership report a connection owes before it receives.
  void SendReportIfDue(Context& aContext);
  // Queues the request as the start of one request (entry 4): the pending reply.
  Reply Defer(const Request& aRequest, uint32_t aChannel);
  // The deferred steps of the controls, inside the controller.
  void ControlDpc(EngineRequest* aRequest);
  // Ends a deferred request at once (not through the receive engine).
  static void Finish(EngineRequest* aRequest, uint32_t aStatus, uint32_t aInformation = 0);
  // Entry 4 of the controller: a request's start.
  void StartIoControlled(ControllerRequest* aRequest);
  // A read's start: a receive request for data channel 0 into the read buffer (its status record
  // first), then the frames already in the ring.
  void ReadDpc(EngineRequest* aRequest);

  std::string mName;
  std::unique_ptr<RegisterWindow> mWindow;
  // The faults injected into the image packets on their way out (shared with the window's filter,
  // which may run on after the device has let go of it).
  std::shared_ptr<QvPacketFaultChooser> mFaults = std::make_shared<QvPacketFaultChooser>();
  Card mCard;
  FastNicRing mRing;
  MulticastSlotTable mMulticast;
  ContextList mContexts;
  // The run of image data under way (on the controller's passes only).
  struct DataRun {
    ContextPtr mContext;
    DataReceiver* mReceiver = nullptr;
    std::optional<DataReceiver::Batch> mBatch;
    Ethernet::EthAddress mMac = {};
    uint32_t mIp = 0;
    uint32_t mPort = 0;
    uint32_t mSourcePort = 0;
  };
  bool mInReceiveWalk = false;
  DataRun mRun;
  ARPManager mArp;
  UDPManager mUdp;
  Fifo mIcmp;
  Fifo mDiscovery;
  HighMemoryManager mHighMemory;
  EngineConnectionTable mEngines;
  NameServer mNameServer;
  GeneralParameters mGeneral;
  SerialTracer mTracer{"FastNicDevice"};
  std::unique_ptr<FastNicAdapter> mAdapter;
  std::mutex mAddressLock;
  IP::IPAddress mHostIp = {};
  IP::IPAddress mNetMask = {};
};
