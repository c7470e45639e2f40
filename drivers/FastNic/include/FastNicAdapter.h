// FastNicAdapter: one adapter at work. A start resets and programs the adapter through its register
// window, sets up the rings and starts the engine thread; from then on the interrupt line wakes the
// thread, which runs the interrupt routine and the passes (an interrupt the receive delay raises on the
// packet port's thread runs its pass there, unless one is under way: no thread is woken for the frames
// the port has just handed over): the receive pass hands every frame of the ring to the receive
// dispatch, the transmit pass gives finished transmit descriptors back, the poll pass does both. The
// poll timer and the transmit idle timer are deadlines of the same thread. What the passes do beyond the
// rings (receive requests' time-outs, resend requests, the engine connections' senders, the start of
// one request) is the device's, reached through the work hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Card.h"
#include "DeviceWork.h"
#include "DhcpClient.h"
#include "EngineThread.h"
#include "FastNicRing.h"
#include "NameServer.h"
#include "ReceiveDispatch.h"
#include "RegisterWindow.h"

class FastNicAdapter : public DeviceWork {
 public:
  struct Options {
    int64_t mPoll100ns = 1000000;  // the poll timer's period
    // The host address from the adapter's own DHCP client (else the name server's Address).
    bool mDhcpClient = false;
    // Frames shorter than mSmallPacketSize raise their interrupt at once, without the receive delay.
    bool mSmallPackets = false;
    uint32_t mSmallPacketSize = 0;
  };

  // The device's share of the passes. Each is optional; without mRxPending the poll pass always drains
  // the ring.
  struct WorkHooks {
    // Some connection waits for data: the poll pass drains the ring only then.
    std::function<bool()> mRxPending = {};
    // A walk over the receive ring starts (true) or ends (false): the frames handed to the dispatch in
    // between come from one pass.
    std::function<void(bool aStarting)> mReceiveWalk = {};
    // The receive requests' time-outs are checked (every pass).
    std::function<void()> mVerifyRx = {};
    // The connections with a request pending send their resend requests (the transmit pass).
    std::function<void()> mSendResends = {};
    // The engine connections' senders run a pass: 0 poll, 1 receive, 3 transmit-complete.
    std::function<void(uint32_t aReason)> mSenders = {};
    // One request queued with kStartIo, run inside the controller.
    std::function<void(ControllerRequest* aRequest)> mStartIo = {};
    // A connection wants its serial answers fast: without small-packet interrupts the poll runs
    // every millisecond.
    std::function<bool()> mFastSerial = {};
    // The DHCP client's lease changed the host address (on the engine thread).
    std::function<void(const IP::IPAddress& aHost, const IP::IPAddress& aMask)> mAddressChanged = {};
  };

  // The parts are the device's and outlive the adapter. aHooks: where the dispatch hands what is not
  // its own (its send hook is the adapter's; a DHCP answer hook left empty reaches the DHCP client).
  FastNicAdapter(RegisterWindow& aWindow, Card& aCard, FastNicRing& aRing, NameServer& aNames,
                 std::string aAdapterKey, Options aOptions, ReceiveDispatch::Hooks aHooks = {});
  ~FastNicAdapter() override;

  // The adapter's text key ("02-81-00-00-00-01") of a station address.
  static std::string KeyOf(const uint8_t aMac[6]);

  // Programs the adapter and starts the engine thread: QV_STATUS_SUCCESS, or the rings' status.
  uint32_t Start();
  // Set before Start.
  void SetWorkHooks(WorkHooks aHooks) { mWork = std::move(aHooks); }
  // Frames already in the ring reach a request that has just started: the ring drained and the
  // requests' time-outs checked, inside the controller (a request's start runs there).
  void StartRxRequest();
  // Stops the thread, resets the adapter and frees the rings (also done on destruction).
  void Stop();
  bool Started() const { return mStarted; }

  const Ethernet::EthAddress& Mac() const { return mMac; }
  RegisterWindow& Window() { return mWindow; }
  FastNicRing& Ring() { return mRing; }
  NameServer& Names() { return mNames; }
  ReceiveDispatch& Dispatch() { return mDispatch; }
  EngineThread& Engine() { return mEngine; }
  // The host address: false while the DHCP client is on and holds no lease.
  bool GetHostAddr(IP::IPAddress* aAddress, IP::IPAddress* aMask) const;
  // Frames the receive passes handed to the dispatch.
  uint64_t FramesReceived() const { return mFramesReceived; }

 protected:
  void WorkPoll() override;
  void WorkRx() override;
  void WorkTx() override;
  void StartIoControlled(ControllerRequest* aRequest) override;

 private:
  bool SendFrame(const uint8_t* aFrame, uint32_t aSize);
  void ReceiveFrames();
  void PollExpired();

  // The DHCP client of the adapter: a new lease becomes the host address.
  class AdapterDhcp : public DhcpClient {
   public:
    explicit AdapterDhcp(FastNicAdapter& aOwner) : mOwner(aOwner) {}
    void OnAddrChange() override { mOwner.OnAddrChange(); }

   private:
    FastNicAdapter& mOwner;
  };
  void OnAddrChange();

  // The interrupt line as the window's handler holds it: the window may still call a handler it took
  // just before the adapter stopped, which then reaches no engine.
  struct Line {
    std::mutex mLock;
    EngineThread* mEngine = nullptr;
  };
  std::shared_ptr<Line> mLine = std::make_shared<Line>();

  RegisterWindow& mWindow;
  std::string mKey;
  Options mOptions;
  AdapterDhcp mDhcp{*this};
  FastNicRing& mRing;
  NameServer& mNames;
  ReceiveDispatch mDispatch;
  Ethernet::EthAddress mMac = {};
  int64_t mPollDue = EngineThread::kNever;
  std::atomic<uint64_t> mFramesReceived{0};
  bool mStarted = false;
  WorkHooks mWork;
  EngineThread mEngine;
};
