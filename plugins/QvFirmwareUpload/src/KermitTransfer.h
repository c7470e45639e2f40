// The sending side of the Kermit file transfer that carries every file to the camera's boot loader:
// one file per transfer, stop-and-wait, long packets, block checks 1 to 3. The boot loader shares
// this kit's variant of the packet layout: LEN always counts one check character, the extended length
// is written in base 127, the header check starts at the first padding byte and type 2 adds bytes
// above 127 as negative values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TerminalHost.h"

namespace firmware {

constexpr int kKermitFailed = -2;

// Result codes of the operations that succeed.
constexpr int kKermitDone = 1, kKermitInitSent = 2, kKermitHeaderSent = 3, kKermitAttributesSent = 4,
              kKermitDataSent = 5, kKermitEndOfFileSent = 6, kKermitEndOfTransmissionSent = 7;

// Option bits and parameter codes.
constexpr uint32_t kOptionSendAtOnce = 1, kOptionUseQbin = 2, kOptionUseRept = 4;
constexpr uint32_t kParameterSendAtOnce = 1, kParameterQbin = 2, kParameterRept = 4, kParameterCheckType = 8,
                   kParameterTime = 16, kParameterPacketLength = 32, kParameterRetryLimit = 64;
// Capability bits.
constexpr uint8_t kCapasLongPackets = 2, kCapasAttributes = 8, kCapasLockingShifts = 32;

constexpr uint8_t kSoh = 1, kCtrlC = 3, kEsc = 27;
constexpr uint32_t kMinimumPacketLength = 3, kMaximumPacketLength = 9119;

inline uint8_t ToChar(uint32_t aValue) { return static_cast<uint8_t>(aValue + 32); }
inline int UnChar(uint8_t aChar) { return int(aChar) - 32; }
inline uint8_t Ctl(uint8_t aChar) { return aChar ^ 64; }
bool IsPrefixCharacter(uint8_t aChar);

// Block checks over aBytes: writes 1, 2 or 3 characters for the type ('1' to '3') and returns their count.
uint32_t BlockCheck(uint8_t aType, const uint8_t* aBytes, size_t aCount, uint8_t* aOut);
// The header check of a long packet over everything before it.
uint8_t HeaderCheck(const uint8_t* aBytes, size_t aCount);

// How data bytes are prefixed.
struct EncodingRules {
  uint8_t mQctl = '#';
  uint8_t mQbin = '&';
  bool mUseQbin = false;
  uint8_t mRept = '~';
  bool mUseRept = true;
  bool mLockingShifts = false;
};
// Encodes from aSource into at most aRoom bytes of aOut; returns the source bytes taken and stores the
// encoded length. A byte whose pieces do not fit stops the encoding before it.
size_t EncodeData(const EncodingRules& aRules, const uint8_t* aSource, size_t aCount, uint8_t* aOut,
                  size_t aRoom, size_t* aEncoded);

// The host connection the transfer reads and writes: one process-wide counted reference, current
// during one upload.
void SetCurrentConnection(terminal::ITerminalConnection* aConnection);
terminal::ITerminalConnection* CurrentConnection();  // a new reference, or null

// A byte read from the connection, with how the read went kept apart from the byte itself.
enum class ByteStatus { kByte, kNoByte, kFailed };
struct ByteRead {
  ByteStatus mStatus;
  uint8_t mByte;
};

class KermitTransfer {
 public:
  struct Packet {
    uint8_t* mData = nullptr;
    uint32_t mLength = 0;  // bytes of the data field
    int32_t mLen = 0;      // the LEN value
    uint8_t mType = 'N';
    uint8_t mSeq = 0;
  };

  // The record with its initial values; Valid() tells whether the buffers could be allocated.
  KermitTransfer();
  ~KermitTransfer();
  KermitTransfer(const KermitTransfer&) = delete;
  KermitTransfer& operator=(const KermitTransfer&) = delete;
  bool Valid() const { return mBuffer != nullptr; }

  int SetOptions(uint32_t aBits);
  int SetParameter(uint32_t aCode, const char* aValue);
  int SendInit();
  int SendFileHeader(const char* aName);
  int SendAttributes(uint32_t aSize);
  int SendData(const uint8_t* aBytes, uint32_t* aCount);
  int SendEndOfFile();
  int SendEndOfTransmission();
  void Cancel();

  // What the peer and the exchange decided, for the tests and the fuzz target.
  uint32_t MaxLength() const { return mMaxl; }
  uint8_t Capas() const { return mCapas; }
  uint8_t CheckType() const { return mChkt; }
  int Time() const { return mTime; }
  uint32_t PacketsAcknowledged() const { return mAcknowledged; }
  int State() const { return mState; }
  EncodingRules Rules() const;
  // Half of the buffer allocation (receive half first).
  size_t BufferHalf() const { return mHalf; }

  // Receives one packet into the record's received packet.
  enum class Reception { kPacket, kFailed, kAborted };
  Reception ReceivePacket();
  const Packet& Received() const { return mReceived; }

 private:
  bool EnsureBuffers();
  bool UseLong(uint8_t aType) const;
  uint8_t* SendField(bool aLong) const;
  size_t Room(bool aLong) const;
  void BuildPacket(uint8_t aType, uint32_t aLength, bool aLong);
  void Resend();
  bool Exchange(bool aHeldBack);
  bool ReadPeerParameters(const uint8_t* aField, uint32_t aLength);
  bool SendDataPackets(bool aFlush, size_t* aSent);
  uint32_t WaitMs() const;

  uint8_t* mBuffer = nullptr;
  size_t mHalf = 0;
  Packet mReceived;
  Packet mSend;
  size_t mSendTotal = 0;          // bytes of the packet last built, for re-sending it
  std::vector<uint8_t> mPending;  // data handed over, kept until a packet fills or the file ends
  uint32_t mMaxl = 94;
  int mRetryLimit = 3;
  int mRetries = 0;
  uint32_t mAcknowledged = 0;
  int mTime = 15;
  uint32_t mNpad = 0;
  uint8_t mPadc = 0;
  uint8_t mWindo = 8;
  uint8_t mExpectedSeq = 0;
  uint8_t mEol = 13;
  uint8_t mQctl = '#';
  uint8_t mQbin = '&';
  uint8_t mChkt = '1';
  uint8_t mRept = '~';
  uint8_t mCapas = 0;
  uint32_t mOptions = kOptionUseRept;
  int mState = 0;
};

}  // namespace firmware
