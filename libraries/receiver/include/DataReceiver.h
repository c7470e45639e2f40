// The receive engine of one data channel: a queue of four receive requests fed with the channel's data
// packets and a clock. It places each packet into the request it belongs to, asks the device to resend
// what is missing, ends requests on time-outs and reports them strictly in queue order. It has no
// socket or thread of its own and reports through result codes only.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "DataReceiverRequest.h"
#include "DataReceiverSetting.h"
#include "DriverSharedMemory.h"
#include "QvGate.h"
#include "QvTypes.h"
#include "RequestManager.h"
#include "RetryEngine.h"

class QV_INTERNAL DataReceiver {
 public:
  static constexpr uint32_t REQUEST_QUEUE_SIZE = 4;

  // Time-outs in milliseconds; 0 (TIMEOUT_AUTO) for the first-packet and packet time-outs derives them
  // from the request's buffer size.
  static constexpr uint32_t TIMEOUT_AUTO = 0;
  static constexpr uint32_t FIRST_PACKET_TIMEOUT_DEFAULT = 0;
  static constexpr uint32_t FIRST_PACKET_TIMEOUT_MIN = 0;
  static constexpr uint32_t FIRST_PACKET_TIMEOUT_MAX = 600000000;
  static constexpr uint32_t PACKET_TIMEOUT_DEFAULT = 500;
  static constexpr uint32_t PACKET_TIMEOUT_MIN = 0;
  static constexpr uint32_t PACKET_TIMEOUT_MAX = 60000000;
  static constexpr uint32_t REQUEST_TIMEOUT_DEFAULT = 60000;
  static constexpr uint32_t REQUEST_TIMEOUT_MIN = 1;
  static constexpr uint32_t REQUEST_TIMEOUT_MAX = 600000000;

  // aChannel travels with every resend request; aGroups: the synchronisation groups of a driver
  // engine, or none.
  explicit DataReceiver(uint32_t aChannel, SyncGroupTable* aGroups = nullptr);
  // Queued requests are dropped unreported: the host aborts them first when it wants them reported.
  ~DataReceiver();
  DataReceiver(const DataReceiver&) = delete;
  DataReceiver& operator=(const DataReceiver&) = delete;

  // Both are set before the first request.
  void SetRequestManager(RequestManager* aManager);
  void SetRetryEngine(RetryEngine* aEngine);

  // New values apply to requests queued afterwards.
  void SetFirstPacketTimeout(uint32_t aMs);
  void SetPacketTimeout(uint32_t aMs);
  void SetRequestTimeout(uint32_t aMs);

  // Queues the reception of one image of at most aSize bytes into aBuffer. aSharedMemory may be null
  // (the request then reports into a record of its own). Completed at once with QV_RESULT_OVERFLOW when
  // four requests are queued, with QV_RESULT_INVALID_ARGUMENT for a null buffer or an empty one.
  void PushRequest(DriverSharedMemory* aSharedMemory, uint8_t* aBuffer, uint32_t aSize, void* aContext,
                   const DataReceiverSetting& aSetting);
  // The default setting with option bit 0 from aBadImagePassthrough; keeps the slot's copier.
  void PushRequest(DriverSharedMemory* aSharedMemory, uint8_t* aBuffer, uint32_t aSize, void* aContext,
                   bool aBadImagePassthrough);
  // aBuffer starts with the 128-byte record (4-byte aligned), the image area follows it; keeps the
  // slot's setting and copier.
  void PushRequest(uint8_t* aBuffer, uint32_t aSize, void* aContext);

  // Offers one received datagram (Hdr_Data and payload, aSize bytes in all) to the queue. True when the
  // packet completed a request. Datagrams shorter than the header are ignored.
  bool ProcessPacket(const uint8_t* aPacket, uint32_t aSize);
  // Checks the head request's deadlines; the host calls it after every receive attempt.
  void VerifyTimeout();
  // The head request's next batch of resend requests.
  void SendResendRequests();
  // Completes every queued request with QV_RESULT_ABORTED, head first. The stream as the host knew it
  // ends: the images taken so far are forgotten, as a device may number its images afresh when the host
  // starts it again.
  void AbordPendingRequest();
  // The device has started again and waits for the host: the receptions still queued were asked of its
  // previous run, which took their grabs with it. Each ends with QV_RESULT_DEVICE_RESET, head first, and
  // the new run's images are taken afresh.
  void EndForRestart();
  // Completes with QV_RESULT_ABORTED every queued request whose context aMatch accepts, and reports each
  // at once, ahead of the requests before it, so that none of them is touched once the call returns
  // (their owner goes away). The other requests keep their order and the stream goes on; a request ended
  // so behind the head keeps its place, unreported, until the requests before it end. A request queued
  // by a report during the call is looked at too.
  void AbortRequests(const std::function<bool(void* aContext)>& aMatch);
  // The device has started again (its interrupt link was reset, a new heartbeat came, or its images
  // are numbered from 0 again): the receptions under way end with QV_RESULT_DEVICE_RESET, as a packet of
  // the new run must not complete an image of the old one, and the requests still waiting take the new
  // run's images at once.
  void DeviceRestarted();
  // Restarts the three time-outs of every queued request.
  void ResetTimeout();

  bool IsRequestPending();
  bool IsRequestQueueFull();
  // Milliseconds to the next deadline of queue position aIndex; 1000 when there is no request there.
  uint32_t GetNextTimeout(uint32_t aIndex);
  // Bytes the head request has delivered contiguously so far; 0 without a request.
  uint32_t GetReceived();
  // Microseconds the head request's remaining transfer should take; -1 without a request.
  int32_t ComputeRemainingTransferTime();

  // For a host that feeds datagrams in batches under a lock of its own (the data link's receive
  // thread): the engine's lock is taken once for the whole batch and the clock read once, so that the
  // calls made through the batch take no lock and read no clock of their own. Every deadline of the
  // batch is checked and started at that one reading. Completions are reported during the batch, as
  // from the calls above.
  class Batch {
   public:
    explicit Batch(DataReceiver& aReceiver);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    bool ProcessPacket(const uint8_t* aPacket, uint32_t aSize) {
      return mReceiver.ProcessPacketHeld(aPacket, aSize);
    }
    // VerifyTimeout and SendResendRequests in one step, as the host takes them after each datagram:
    // the head's synchronisation group is asked once, not once for each.
    void VerifyTimeoutAndResend() { mReceiver.VerifyTimeoutAndResendHeld(); }
    bool IsRequestPending() const { return mReceiver.mRequestCount > 0; }
    uint32_t GetNextTimeout(uint32_t aIndex) const { return mReceiver.GetNextTimeoutHeld(aIndex); }

   private:
    DataReceiver& mReceiver;
    QvGateLock mLock;
    int64_t mOuterNow;
  };

 private:
  // The calls above with the gate held.
  bool ProcessPacketHeld(const uint8_t* aPacket, uint32_t aSize);
  // True when something completed.
  bool DeviceRestartedHeld();
  // Whether the packet confirms that the device numbers its images from 0 again: two packets of image 0
  // in a row after a pause of the stream, while the channel has taken images beyond it and no reception
  // has taken image 0.
  bool NoteRestart(const DataPacket& aPacket);
  // Whether aPacket is to take the place of the one packet that a tentative reception holds: a packet
  // that could start a reception, of an image not yet taken before it, or of its own image but of
  // another geometry.
  bool TakesOver(const DataReceiverRequest& aRequest, const DataPacket& aPacket) const;
  // A tentative reception whose image lies just behind the newest one taken: the receptions behind it
  // took the images after it, and only the device's answers can make it whole.
  bool IsPassedBy(const DataReceiverRequest& aRequest) const;
  // Whether the stream goes on past aRequest's image: a newer image's packet came within a packet
  // time-out before aNow (a stream that paused, for a restart say, tells nothing).
  bool IsLeftBehind(const DataReceiverRequest& aRequest, int64_t aNow) const;
  // A packet that takes over from a tentative reception's: the first one is kept (false: it goes no
  // further); a second of the same image, another packet of it, makes the reception give its image up
  // and start again from the kept one (true: the walk goes on with the packet at hand).
  bool Challenge(DataReceiverRequest& aRequest, uint32_t aIndex, const DataPacket& aPacket, bool& aCompleted);
  // A packet was placed into the request's buffer: with the second one its image is taken.
  void Placed(DataReceiverRequest& aRequest);
  // What happens to a reception's resend list hold (RetryList::Hold) as the reception goes on: held when
  // one packet starts it, asking once a second packet of its image came (CONFIRMED), the stream paused
  // behind it (PAUSED) or a newer image began (NEXT_IMAGE). The one place that says when a held
  // reception asks.
  enum class HoldEvent { STARTED, CONFIRMED, PAUSED, NEXT_IMAGE };
  void FollowHold(DataReceiverRequest& aRequest, HoldEvent aEvent);
  // The tentative reception gives its image up and waits again.
  void GiveUp(DataReceiverRequest& aRequest);
  // Copies a datagram (header and payload) to replay it later.
  static void Keep(const DataPacket& aPacket, std::vector<uint8_t>& aCopy);
  // A datagram whose header announces more payload than it holds: dropped before anything reads it.
  static bool IsMalformed(const DataPacket& aPacket);
  // Whether the packet is refused for its form: a plain last packet in a trailer stream, or a whole
  // image in one packet in a stream of images of several packets.
  bool RefusesType(const DataPacket& aPacket) const;
  // The stream's form is learnt again from the next image taken whole.
  void ForgetStreamForm();
  void VerifyTimeoutHeld();
  // The head's deadlines, once its group's verdict left it as it was.
  void VerifyDeadlines();
  void SendResendRequestsHeld();
  void VerifyTimeoutAndResendHeld();
  void ResetTimeoutHeld();
  uint32_t GetNextTimeoutHeld(uint32_t aIndex) const;
  // The clock: the batch's reading while a batch holds the gate, else a fresh one.
  int64_t Now() const;

  DataReceiverRequest& GetRequest(uint32_t aIndex) {
    return mRequests[(aIndex + mRequestIndex) % REQUEST_QUEUE_SIZE];
  }
  // Completes the request at once when it cannot be queued; true then.
  bool Refuse(const uint8_t* aBuffer, uint32_t aSize, void* aContext);
  void PushRequest0(DataReceiverRequest& aRequest, uint32_t aSize);
  void PushRequest1(DataReceiverRequest& aRequest, DriverSharedMemory* aSharedMemory, void* aContext);

  // The walk over the queue; each handler returns whether the packet goes on to the next request and
  // sets aCompleted when it completed one.
  bool Dispatch(const DataPacket& aPacket);
  bool ProcessPacket_INIT(DataReceiverRequest& aRequest, uint32_t aIndex, const DataPacket& aPacket,
                          bool& aCompleted);
  bool ProcessPacket_RECEIVING(DataReceiverRequest& aRequest, uint32_t aIndex, const DataPacket& aPacket,
                               bool& aCompleted);
  bool ProcessPacket_COMPLETING(DataReceiverRequest& aRequest, uint32_t aIndex, const DataPacket& aPacket,
                                bool& aCompleted);
  bool ProcessPacket_WHOLE(DataReceiverRequest& aRequest, uint32_t aIndex, const DataPacket& aPacket,
                           bool& aCompleted);
  // What following its synchronisation group's verdict did to a request: nothing (it goes on as it
  // was: still waiting for the group, or not yet whole), ended it, or sent it back to wait for the image
  // the group moved to.
  enum class Followed { KEPT, ENDED, SENT_BACK };
  // What the request's synchronisation group says of it (SyncContext::GetVerdict): a dropped image ends
  // it with QV_RESULT_STATE_ERROR; a whole image held for the group completes once the others took it,
  // or is given up for the image the group moved to.
  Followed FollowVerdict(uint32_t aIndex);
  // The request gives its image up for the newer one its group moved to, and waits for it as for a
  // first packet, from now on: the first-packet time-out started when it was queued may be spent on the
  // image it gave up, which came in time.
  void WaitForGroupImage(DataReceiverRequest& aRequest);
  // The answer of the request's synchronisation context for a packet, with a newer image taken as out
  // of synchronisation when the group has dropped the request's image.
  static SynchronizeResult GroupAnswer(const DataReceiverRequest& aRequest, SynchronizeResult aAnswer);
  // In a synchronisation group, another member named a newer image (aAnswer given for aPacket) while
  // the request was taking aTaken, the image it had named: the group takes the newer one. The packets of
  // the older image are dropped, and the request waits for the newer one, which aPacket may start. True
  // then: the packet went no further.
  bool FollowGroup(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket, uint32_t aTaken,
                   SynchronizeResult aAnswer, bool& aCompleted);
  // The packet size a packet gives the reception it would start; 0 when it cannot start one.
  uint32_t GetStartPacketSize(const DataPacket& aPacket) const;
  // A packet of the request's image beyond the last packet its buffer can hold, before the image's end
  // is known: the image is larger than the buffer, and the request ends, once the image's packets have
  // reached the buffer's end or a second packet beyond it came; a first one alone is set aside. True
  // when the request ended.
  bool EndBeyondBuffer(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket);
  // A packet beyond the buffer was set aside and the image's packets have now reached the buffer's
  // end: the request ends as above. True then.
  bool EndAtBufferEnd(uint32_t aIndex, DataReceiverRequest& aRequest);
  // Whether the last packet aPacket ends its image past the buffer of aCopier.
  static bool EndsPastBuffer(const DataCopier& aCopier, const DataPacket& aPacket);
  // Whether another packet than aPacketId was set aside beyond the buffer: two show the image larger.
  static bool IsBeyondShown(const DataReceiverRequest& aRequest, uint32_t aPacketId);
  // The following return true when they completed the request.
  // Ends the request and offers the packet to the queue again; true when that completed one.
  bool EndAndDispatch(uint32_t aIndex, QvResult aStatus, const DataPacket& aPacket);
  // A packet of the request's own image, new or resent: the device's error flag ends the request.
  bool TakePacket(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket, bool aResent);
  // Whether the packet fits the reception's geometry and is to be copied; a packet that disagrees with
  // it ends the request (aCompleted set).
  bool CheckGeometry(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket,
                     bool& aCompleted);
  bool SetRequestState_RECEIVING(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket);
  bool ReceivePacket(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket);
  bool ReceiveRetryPacket(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket);
  // Asks for the missing tail of the image; false when that completed the request.
  bool AddRetries(uint32_t aIndex, DataReceiverRequest& aRequest);
  // Keeps the missing tail of the image without asking for it; false when the request cannot go on
  // (it is then completed).
  bool KeepTail(uint32_t aIndex, DataReceiverRequest& aRequest);
  // Both: the tail from the next packet to the last one the buffer (or the packet ids) can hold goes
  // into the resend list, asked for (aAsk) or only kept, and counts as lost. False when the request
  // cannot go on: the buffer is full with no last packet, or the list overflowed (it is then completed).
  bool ListTail(uint32_t aIndex, DataReceiverRequest& aRequest, bool aAsk);
  // The image's end has come (aEnd: its last packet, or its last byte the buffer holds) or a missing
  // packet came after it: ids past the image's last packet are dropped, and the request completes when
  // nothing is missing, or when nothing is asked for and missing packets are let through. True then.
  bool Finish(uint32_t aIndex, DataReceiverRequest& aRequest, bool aEnd);
  // Counts the missing tail as lost without asking for it.
  void CountLostTail(DataReceiverRequest& aRequest);
  // The result of an image cut short with packets missing that will not be asked for.
  QvResult CutShortResult(const DataReceiverRequest& aRequest) const;
  void CompleteRequest(uint32_t aIndex, QvResult aStatus);
  // The head, still waiting for its image, ends on a time-out.
  void EndWaitingRequest();
  void Report(void* aContext, QvResult aStatus, uint32_t aSize);

  // Automatic time-outs; the packet and transfer times are in microseconds.
  uint32_t ComputePacketTime() const;
  uint32_t ComputeTransfertTime(uint32_t aSize) const;
  uint32_t ComputeFirstPacketTimeout(uint32_t aSize) const;
  uint32_t ComputePacketTimeout(uint32_t aSize) const;

  QvGate mGate;
  // The reading of the clock of the batch in progress; 0 outside a batch.
  int64_t mBatchNow;
  uint32_t mPacketSize;  // payload of a full packet, learnt from the last image started by one
  SyncHistory mHistory;  // before the requests, whose contexts use it
  // The last first-sent packet of an image newer than the head's: its image, and when it came (the
  // kit's clock).
  uint32_t mGoesOnImage = 0;
  int64_t mGoesOnAt = 0;
  // Trailer or plain, from the last image completed whole (TYPE_UNKNOWN before), and whether that image
  // spanned several packets; whether a packet of another form was refused since the last image was
  // taken.
  uint8_t mStreamType;
  bool mStreamMultiPacket;
  bool mTypeRefused;
  // A packet of image 0 came while the channel had taken images beyond it: the device may have started
  // again. Its packet id: a second packet of image 0 with another id confirms the restart.
  bool mRestartCandidate;
  uint32_t mRestartPacketId;
  std::vector<uint8_t> mRestartPacket;  // that packet, header and payload
  int64_t mLastStreamPacket;            // when the last first-sent packet of an image other than 0 came
  // The packet that challenged the tentative reception of mChallenged (whose image was then
  // mChallengedFrameId), header and payload.
  std::vector<uint8_t> mChallenger;
  const DataReceiverRequest* mChallenged;
  uint32_t mChallengedFrameId;
  DataReceiverRequest mRequests[REQUEST_QUEUE_SIZE];
  uint32_t mRequestCount;
  uint32_t mRequestIndex;  // ring slot of the head
  // Heads that left the queue, counted: a step tells by it that the head it began with has gone.
  uint32_t mHeadsLeft;
  RequestManager* mRequestManager;
  // Set without the gate, read when a request is queued.
  std::atomic<uint32_t> mFirstPacketTimeout;
  std::atomic<uint32_t> mPacketTimeout;
  std::atomic<uint32_t> mRequestTimeout;
};
