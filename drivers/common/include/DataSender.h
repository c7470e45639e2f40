// The data sender of one engine connection: runs the engine's image sends one after another (at most
// three running and three waiting), routes the receivers' resend requests and ICMP errors to them, and
// completes the engine's send requests. PushRequest runs on the engine's thread; everything else runs
// in the transmitter's work passes, which the caller serialises (one pass at a time).
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <mutex>

#include "RequestManager.h"
#include "SendOperation.h"

class QV_INTERNAL DataSender {
 public:
  static constexpr uint32_t LIST_SIZE = 3;
  static constexpr uint16_t ACTION_RESEND = 0x1D;
  static constexpr uint32_t RESEND_REQUEST_SIZE = 18;

  // The resend window of a send whose packets have all gone out. The driver's lasts 200 us and ends
  // at any transmit pass, and the newest send ends as soon as it is transmitted. With mKeepWindow
  // every send keeps its window until it expires, except that the oldest gives way when the running
  // list is full and a newer send waits for its place.
  struct Settings {
    uint32_t mWindow_us = SendOperation::WINDOW_TIMEOUT_US;
    bool mKeepWindow = false;
  };

  DataSender() = default;
  // Gives the packets of its list back to the packet engine; sends still there are dropped unreported
  // (the owner aborts them first).
  ~DataSender();
  DataSender(const DataSender&) = delete;
  DataSender& operator=(const DataSender&) = delete;

  void SetARPManager(ARPManager* aManager) { mARPManager = aManager; }
  void SetPacketEngine(ITxPacketEngine* aEngine) { mPacketEngine = aEngine; }
  // Completes the engine's send requests: once per request, with the send's result and 0 bytes.
  void SetRequestManager(RequestManager* aManager) { mRequestManager = aManager; }
  void SetHostAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp);
  void SetDataPort(uint16_t aPort) { mDataPort = aPort; }
  void SetSettings(const Settings& aSettings);

  // 0 when the send is queued (StartRequest follows); otherwise the result with which the request has
  // already been completed: 18 for an input that SetInput refuses, 27 when three sends wait already,
  // 24 without memory.
  uint32_t PushRequest(const IoctlEngineSendDataInput& aInput, const SendMemory& aMemory, void* aRequest);
  void StartRequest();
  // StartRequest's move of the oldest waiting send to the running list, without its pass: for a
  // transport that queues on the caller's thread and runs the passes on its own, so that the waiting
  // list only ever holds sends that cannot run yet. Serialised with the passes.
  void MoveToRunning() { InternalStartRequest(); }
  // A pass: 0 polling, 1 receive, 3 transmit-complete (2 is StartRequest's).
  void Work(uint32_t aReason);
  // Ends the running sends as aborted; each completion starts the next waiting send.
  void AbortRequests();
  // Ends every send, running or waiting, as aborted: for a transmitter that goes away.
  void AbortAll();
  // A resend request (action 0x1D, at least 18 bytes of UDP data, to the data port) is taken, whether
  // or not a running send matches it.
  bool ProcessPacket(const UDP& aPacket);
  bool ProcessPacket(const ICMP& aPacket);
  bool SendDataPacket(uint32_t aBlockID, uint16_t aPacketID);
  // Whether ProcessPacket (UDP) would take the packet: lets a transport hand it over to the passes.
  static bool IsResendRequest(const UDP& aPacket, uint16_t aDataPort);

  // For the transport that runs the passes.
  uint32_t GetRunningCount() const { return mRunningCount; }
  uint16_t GetRunningState(uint32_t aIndex) const { return mRunning[aIndex]->GetState(); }
  uint32_t GetWaitingCount() const;
  uint16_t GetFrameCounter() const { return mFrameCounter; }
  // The frame counter the next operation to start takes.
  void SetFrameCounter(uint16_t aCounter) {
    std::lock_guard<std::mutex> lLock(mLock);
    mFrameCounter = aCounter;
  }

 private:
  void InternalStartRequest();
  void RunRequest(uint32_t aReason);
  void CompleteRequest();

  mutable std::mutex mLock;  // over the waiting list and the settings
  ARPManager* mARPManager = nullptr;
  uint16_t mFrameCounter = 0;
  ITxPacketEngine* mPacketEngine = nullptr;
  TxPacketList mPacketList;
  RequestManager* mRequestManager = nullptr;
  uint32_t mRunningCount = 0;
  SendOperation* mRunning[LIST_SIZE] = {};
  Ethernet::EthAddress mHostEthAddress = {};
  IP::IPAddress mHostIpAddress = {};
  uint16_t mDataPort = 0;
  uint32_t mWaitingCount = 0;
  SendOperation* mWaiting[LIST_SIZE] = {};
  Settings mSettings;
};
