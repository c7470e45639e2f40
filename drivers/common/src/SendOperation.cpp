// The image send operation: input checks, packet cutting, the frame of one data packet, the work
// passes by state, the resend ring and the in-flight count.
#include "SendOperation.h"

#include <cstring>

#include "DataPacket.h"
#include "QvResult.h"

namespace {

constexpr uint8_t kIcmpDestinationUnreachable = 3;

}  // namespace

void SendOperation::SetHostAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp) {
  mHostEthAddress = aEth;
  mHostIpAddress = aIp;
}

void SendOperation::SetWindow(uint32_t aMicroseconds, bool aKeep) {
  mWindow_us = aMicroseconds;
  mKeepWindow = aKeep;
}

// Refuses bad input before the operation takes over the image and the status block. Apart from
// multicast, the destination's Ethernet address has to be known to the ARP manager.
bool SendOperation::SetInput(const IoctlEngineSendDataInput& aInput, const SendMemory& aMemory) {
  const uint32_t lSize = aInput.mImageSize;
  const uint32_t lPacketSize = aInput.mSettings.mPacketSize;
  if (aMemory.mImage == nullptr || lSize == 0 || aMemory.mStatusBlock == nullptr) return false;
  if (lPacketSize < 32 || lPacketSize % 32 != 0) return false;
  // The memory must hold what the record asks to send.
  if (aMemory.mImageSize < lSize) return false;
  // The packet identifier is 16 bits wide: a larger image would be cut short, so it is refused.
  uint32_t lCount = lSize / lPacketSize + 1;
  // The last packet carries the remainder and exists even when that is zero: with packets of 1024
  // bytes, images of 4096 and 4100 bytes both make 5 packets, the last with 0 or 4 image bytes.
  if (lCount > PACKET_COUNT_MAX) return false;

  IP::IPAddress lDst = IP::IPAddress::FromValue(aInput.mSettings.mDstAddress);
  if (lDst.mBytes[0] == 224) {
    // The group's Ethernet address: 01:00:5E and the low 23 bits of the IPv4 address.
    const uint8_t lEth[6] = {0x01,           0x00,          0x5E, uint8_t(lDst.mBytes[1] & 0x7F),
                             lDst.mBytes[2], lDst.mBytes[3]};
    memcpy(mDstEthAddress.mBytes, lEth, 6);
  } else if (mARPManager == nullptr || !IsDriverSuccess(mARPManager->GetEthAddress(lDst, &mDstEthAddress))) {
    return false;
  }

  mImage = aMemory.mImage;
  mDstIpAddress = lDst;
  mBlockID = aInput.mSettings.mBlockID;
  mInput = aInput;
  mPacketCount = uint16_t(lCount);
  mStatus = SendStatusBlock(aMemory.mStatusBlock);
  mStatus.Start(mPacketCount);
  mSendTimeout.Set_ms(SEND_TIMEOUT_MS);
  mSendTimeout.Start();
  // Only set here; the window starts to run when everything is transmitted or a resend is asked
  // for.
  mWindowTimeout.Set_us(mWindow_us);
  return true;
}

void SendOperation::SetFrameSeqId(uint16_t aFrameID) {
  mFrameID = aFrameID;
  if (mStatus.IsValid()) mStatus.Set16(SendStatusBlock::OFFSET_FRAME_ID, aFrameID);
}

// Sends one packet; false means not queued, and the callers try the same packet again later. For
// packet 4 of a 4100-byte image cut at 1024, the offset is 4096, the data 4 bytes and the padding
// 28, which fills up to a multiple of 32.
bool SendOperation::InternalSendDataPacket(uint16_t aPacketID, bool aResend) {
  const uint32_t lPacketSize = mInput.mSettings.mPacketSize;
  const bool lLast = aPacketID + 1u == mPacketCount;
  const uint32_t lOffset = uint32_t(aPacketID) * lPacketSize;
  const uint32_t lData = lLast ? mInput.mImageSize % lPacketSize : lPacketSize;
  const uint32_t lPadding = lData % 32 != 0 ? 32 - lData % 32 : 0;
  const uint32_t lTrailer = lLast ? ImageTrailer::SIZE : 0;
  // The image may still be filling up: a packet waits until the status block reports its last byte
  // as available. The 64-bit sum cannot wrap.
  if (mInput.mSettings.mConcurrent != 0 &&
      uint64_t(lOffset) + lData > mStatus.Get32(SendStatusBlock::OFFSET_BYTES_AVAILABLE)) {
    return false;
  }

  TxPacket* lPacket = mPacketList != nullptr ? mPacketList->Pop() : nullptr;
  if (lPacket != nullptr) {
    // Its constant headers are already built.
    lPacket->ResetExternalBuffer();
    UDP(lPacket->GetBufferVirtualAddress()).SetUdpCheckSum(0);
  } else {
    lPacket = mPacketEngine != nullptr ? mPacketEngine->AllocateTxPacket() : nullptr;
    if (lPacket == nullptr) return false;
    lPacket->SetOwner(mPacketList);
    UDP lFrame(lPacket->GetBufferVirtualAddress());
    lFrame.InitConstFields();
    lFrame.SetEthSrcAddress(mHostEthAddress);
    lFrame.SetIpSrcAddress(mHostIpAddress);
    lFrame.SetUdpSrcPort(DEVICE_PORT_DATA);
  }

  uint8_t* lBuffer = lPacket->GetBufferVirtualAddress();
  UDP lFrame(lBuffer);
  lFrame.SetEthDstAddress(mDstEthAddress);
  lFrame.SetIpDstAddress(mDstIpAddress);
  lFrame.SetUdpDstPort(mInput.mSettings.mDstPort);
  // The order counts: the size changes a field under the IP checksum, SetIpSequence clears the old
  // checksum of a reused packet, and only then is the new one computed.
  lFrame.SetUdpDataSize(Hdr_Data::SIZE + lData + lPadding + lTrailer);
  lFrame.SetIpSequence();
  lFrame.ComputeIpCheckSum();

  Hdr_Data lHeader;
  lHeader.Type = DATA_TYPE_TRAILER;
  lHeader.Flags = uint8_t((aResend ? DATA_FLAG_RESEND : 0) | (lLast ? DATA_FLAG_LAST : 0));
  lHeader.PacketID = aPacketID;
  // Padding is not counted here, although the UDP length above includes it.
  lHeader.DataSize = uint16_t(lData + lTrailer);
  lHeader.ImageID = mBlockID;
  lHeader.Encode(lBuffer + lFrame.GetUDPHeaderSize());
  // The packet's own buffer holds headers, padding and trailer. The image bytes are attached below
  // as an external buffer and are not copied, so they are missing from this size.
  lPacket->SetBufferSize(FRAME_HEADER_SIZE + lPadding + lTrailer);

  // Padding is not read by the receiver; it is zeroed so that nothing of an earlier frame goes out.
  memset(lBuffer + FRAME_HEADER_SIZE, 0, lPadding);
  if (lLast) {
    ImageTrailer lImageTrailer = {};
    lImageTrailer.ImageStatus = mInput.mSettings.mTrailerWord0;
    lImageTrailer.SubChannelID = mInput.mSettings.mTrailerByte;
    lImageTrailer.ImageID = mFrameID;
    lImageTrailer.Timestamp = mInput.mSettings.mTrailerWord1;
    for (uint32_t i = 0; i < 4; ++i) lImageTrailer.Check[i] = ImageTrailer::CHECK_PATTERN;
    lImageTrailer.Encode(lBuffer + FRAME_HEADER_SIZE + lPadding);
  }
  if (lData > 0) lPacket->SetExternalBuffer(FRAME_HEADER_SIZE, mImage, lOffset, lData, this);
  return lPacket->Send(false) == TxPacket::SEND_QUEUED;
}

void SendOperation::SendResendRing() {
  while (mResendRead != mResendWrite) {
    // The entry stays in the ring until its packet is queued.
    if (!InternalSendDataPacket(mResendRing[mResendRead], true)) return;  // tried again on a later pass
    mResendRead = uint16_t((mResendRead + 1) % RESEND_RING_SIZE);
  }
}

void SendOperation::Work(uint32_t aReason) {
  switch (mState) {
    case STATE_SENDING: {
      SendResendRing();
      // A poll cuts new packets only if the pass before it was a poll too; a receive pass serves
      // resends alone.
      bool lNewPackets = aReason == REASON_START || aReason == REASON_TRANSMIT ||
                         (aReason == REASON_POLL && mLastReason == REASON_POLL);
      if (!lNewPackets || mState != STATE_SENDING) break;
      while (mNextPacket < mPacketCount) {
        if (!InternalSendDataPacket(mNextPacket, false)) {
          // The send timeout is looked at only when a packet could not be sent.
          if (mSendTimeout.IsExpired()) SetState(STATE_DONE, QV_RESULT_TIMEOUT);
          break;
        }
        ++mNextPacket;
        mStatus.Set16(SendStatusBlock::OFFSET_PACKETS_SENT, mNextPacket);
      }
      if (mState == STATE_SENDING && mNextPacket == mPacketCount) {
        // A last packet without image data takes no external lock, so no later unlock would move
        // the operation on: with nothing in flight it is transmitted at once.
        SetState(mInFlight == 0 ? STATE_TRANSMITTED : STATE_QUEUED, mResult);
      }
      break;
    }
    case STATE_QUEUED:
      SendResendRing();
      break;
    case STATE_TRANSMITTED:
      SendResendRing();
      // A resend just sent may have moved the operation back to the queued state through Lock.
      if (mState != STATE_TRANSMITTED) break;
      if (aReason == REASON_POLL || aReason == REASON_RECEIVE) {
        if (mWindowTimeout.IsExpired()) SetState(STATE_DONE, 0);
      } else if (aReason == REASON_TRANSMIT && !mKeepWindow) {
        SetState(STATE_DONE, 0);
      }
      break;
    default:
      break;
  }
  mLastReason = aReason;
}

// Restarts the window, so the receiver can ask again. The ring is worked off first to make room,
// and once more to send the new entry at once if possible.
void SendOperation::SendDataPacket(uint16_t aPacketID) {
  if (aPacketID >= mPacketCount) return;
  mWindowTimeout.Start();
  mStatus.Add32(SendStatusBlock::OFFSET_RESEND_REQUESTS, 1);
  SendResendRing();
  uint16_t lNext = uint16_t((mResendWrite + 1) % RESEND_RING_SIZE);
  // One slot stays free, because equal read and write positions mean an empty ring. A full ring
  // refuses the request and counts it.
  if (lNext == mResendRead) {
    mStatus.Add32(SendStatusBlock::OFFSET_RESEND_REFUSED, 1);
  } else {
    mResendRing[mResendWrite] = aPacketID;
    mResendWrite = lNext;
  }
  SendResendRing();
}

// Ends the operation with a network error if the ICMP message reports one of its own packets as
// undeliverable. True means that the message belonged to this operation.
bool SendOperation::ProcessPacket(const ICMP& aPacket) {
  if (!aPacket.IsValid()) return false;
  if (!(aPacket.GetEthDstAddress() == mHostEthAddress) || !(aPacket.GetEthSrcAddress() == mDstEthAddress) ||
      !(aPacket.GetIPDstAddress() == mHostIpAddress) || !(aPacket.GetIPSrcAddress() == mDstIpAddress)) {
    return false;
  }
  if (aPacket.GetICMPType() != kIcmpDestinationUnreachable) return false;
  // The quoted datagram: its IPv4 and UDP headers at least, all within the message.
  const uint8_t* lQuote = aPacket.GetIPData() + ICMP::ICMP_HEADER_SIZE;
  const uint32_t lQuoted = aPacket.GetIPDataSize() - ICMP::ICMP_HEADER_SIZE;
  if (lQuoted < IP::IP_HEADER_SIZE) return false;
  const uint32_t lQuotedHeader = uint32_t(lQuote[0] & 0x0F) * 4;
  if ((lQuote[0] >> 4) != 4 || lQuotedHeader < IP::IP_HEADER_SIZE ||
      lQuoted < lQuotedHeader + UDP::UDP_HEADER_SIZE || lQuote[9] != IP::PROTOCOL_UDP)
    return false;
  if (memcmp(lQuote + 12, mHostIpAddress.mBytes, 4) != 0 || memcmp(lQuote + 16, mDstIpAddress.mBytes, 4) != 0)
    return false;
  const uint8_t* lUdp = lQuote + lQuotedHeader;
  if (GetBE16(lUdp) != DEVICE_PORT_DATA || GetBE16(lUdp + 2) != mInput.mSettings.mDstPort) return false;
  // An ICMP error may quote as little as 8 bytes after the IP header. Then addresses and ports
  // decide alone; the block and packet numbers are compared only if the data header was quoted
  // whole.
  if (lQuoted >= lQuotedHeader + UDP::UDP_HEADER_SIZE + Hdr_Data::SIZE) {
    const Hdr_Data lHeader = Hdr_Data::Decode(lUdp + UDP::UDP_HEADER_SIZE);
    if (lHeader.ImageID != mBlockID || lHeader.PacketID >= mPacketCount) return false;
  }
  SetState(STATE_DONE, QV_RESULT_NETWORK_ERROR);
  return true;
}

// aResult counts only for the done state. It is stored before the state, so that the status block
// does not show the end without its result. Entering the transmitted state starts the window
// afresh.
void SendOperation::SetState(uint16_t aState, uint32_t aResult) {
  if (aState == STATE_DONE) {
    mResult = aResult;
    if (mStatus.IsValid()) mStatus.Set32(SendStatusBlock::OFFSET_RESULT, aResult);
  } else if (aState == STATE_TRANSMITTED) {
    mWindowTimeout.Set_us(mWindow_us);
    mWindowTimeout.Start();
  }
  mState = aState;
  if (mStatus.IsValid()) mStatus.Set16(SendStatusBlock::OFFSET_STATE, aState);
}

void SendOperation::Lock() {
  ++mInFlight;
  // A resend that starts after everything was transmitted.
  if (mState == STATE_TRANSMITTED) SetState(STATE_QUEUED, mResult);
}

// The last buffer to come back moves a queued operation on to transmitted. While packets are still
// being cut the state stays, and Work makes that step itself.
void SendOperation::Unlock() {
  if (mInFlight > 0) --mInFlight;
  if (mInFlight == 0 && mState == STATE_QUEUED) SetState(STATE_TRANSMITTED, mResult);
}

// The packet code places padding and trailer by this constant, which has no room for IP options.
static_assert(SendOperation::FRAME_HEADER_SIZE ==
              Ethernet::ETH_HEADER_SIZE + IP::IP_HEADER_SIZE + UDP::UDP_HEADER_SIZE + Hdr_Data::SIZE);
