// CmdLink: the command channel of one device. It numbers requests, sends a command and waits for the
// answer with the same request identifier, repeats unanswered commands, checks the answer, and offers
// register, configuration-word, action and static-configuration operations. Transports supply the raw
// send and receive. Failures are thrown as QvErrorInfo.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>

#include "DeviceSilence.h"
#include "QvAdapterID.h"
#include "QvCommandPackets.h"
#include "QvGate.h"
#include "QvParameterRepository.h"

class QV_INTERNAL CmdLink : public QvObject, public CmdLinkFlags {
 public:
  // One read answer carries at most 64 data bytes, one write command at most 256.
  static constexpr uint16_t MAX_READ_REGISTERS = Hdr_Answer::DATA_MAX / 4;
  static constexpr uint16_t MAX_READ_CONFIGS = Hdr_Answer::DATA_MAX / 2;
  static constexpr uint16_t MAX_WRITE_REGISTERS = Hdr_Cmd::DATA_MAX / 4;
  static constexpr uint16_t MAX_WRITE_CONFIGS = Hdr_Cmd::DATA_MAX / 2;

  // aDevice holds "Answer Timeout" (6), "Command Retry Count" (10) and "Packet Size" (11), read at each
  // use, and outlives the link.
  explicit CmdLink(QvParameterRepository& aDevice);
  CmdLink(const CmdLink&) = delete;
  CmdLink& operator=(const CmdLink&) = delete;

  virtual ~CmdLink();
  // The low 14 bits of register 8.
  virtual uint32_t GetPacketSize();
  // The first identifier is 1; after 65535 comes 0. Safe from any thread.
  virtual uint16_t GetNextRequestID();
  // Gives the current answer time-out to the transport.
  virtual QvResult SetTimeout() = 0;
  virtual void ResetAck();
  // Flush, configuration word 0 = 1, then WritePacketSize of "Packet Size"; needs a connected link.
  virtual void ApplyPacketSize();
  // Register 8 = the low 14 bits of aPacketSize: the one place the device's packet size is written.
  void WritePacketSize(uint32_t aPacketSize);
  virtual void Connect(const QvAdapterID& aAdapter, const char* aAddress) = 0;
  virtual void Disconnect() = 0;
  // Discards answers that are waiting.
  virtual void Flush() = 0;
  virtual void ResetLink();
  // One answer of at most aSize bytes, waiting at most aTimeout ms; aSize becomes its length, 0 when none
  // came in time.
  virtual void ReceiveAnswer(uint8_t* aAnswer, uint32_t& aSize, uint32_t aTimeout) = 0;
  virtual void SendCommand(const uint8_t* aPacket, uint32_t aSize, bool aBroadcast) = 0;
  virtual void SetFastSerialMode(bool aOn);
  // Sends aCmd and waits for its answer, resending up to "Command Retry Count" times (at least once);
  // the whole exchange lasts at most that many answer time-outs. A datagram that does not carry aCmd's
  // request identifier is dropped unchecked and costs no try. Returns the answer's length: aAnswerSize,
  // or with FLAG_ANY_ANSWER_SIZE any length of at least 6 bytes. An exchange that begins moments after
  // another found the device silent, nothing having come from it since, is sent once (see
  // DeviceSilence::Plan, which "Request Timeout" (9) also rules when aDevice has it).
  virtual uint32_t SendCommandAndWaitAnswer(const uint8_t* aCmd, uint32_t aCmdSize, uint8_t* aAnswer,
                                            uint32_t aAnswerSize, uint32_t aFlags);

  // Held for a whole exchange; callers take it to keep several exchanges together.
  QvGate& GetLock() { return mGate; }
  // How often an answer to one of the link's own requests said that the device has started again (its
  // reset status, where that fails the exchange): whoever holds state of the device's previous run
  // compares it with the count it saw last. Safe from any thread.
  uint32_t GetRestartCount() const { return mRestarts.load(std::memory_order_acquire); }
  bool IsConnected() const { return mConnected; }
  // True while the last exchange brought no answer at all in all its tries and nothing came from the
  // device since: the device is known silent, and whoever would only take leave of it (an interrupt
  // mask cleared at disconnect) need not ask it again. Safe from any thread.
  bool IsSilent() const { return mSilence->IsSilent(); }
  // The tries of the last exchange that timed out: it may have been given fewer than a question takes
  // (see SendCommandAndWaitAnswer). Safe from any thread.
  uint32_t GetTriesOfLastTimeOut() const { return mTriesOfLastTimeOut.load(std::memory_order_acquire); }
  // Something came from the device on one of its links (an interrupt, an image's datagram): it is not
  // silent. Safe from any thread.
  void HeardFromDevice() { mSilence->Heard(); }
  // The record of the device's silence that the link keeps from now on: one that outlives the link (the
  // device object's, over its reconnections) instead of the link's own. Before the link is used.
  void UseSilenceRecord(DeviceSilence& aSilence) { mSilence = &aSilence; }

  // One command for aCount consecutive registers or configuration words. Counts beyond one command
  // (MAX_READ_..., MAX_WRITE_...) are refused with QV_RESULT_INVALID_ARGUMENT before anything is sent.
  void ReadRegisters(uint32_t aAddress, uint32_t* aValues, uint16_t aCount, uint32_t aFlags);
  void ReadConfigs(uint16_t aAddress, uint16_t* aValues, uint16_t aCount, uint32_t aFlags);
  void WriteRegisters(uint32_t aAddress, const uint32_t* aValues, uint16_t aCount, uint32_t aFlags);
  void WriteConfigs(uint16_t aAddress, const uint16_t* aValues, uint16_t aCount, uint32_t aFlags);
  // One single-register command per address, in order; the first failure ends the list.
  void ReadRegisters(const uint32_t* aAddresses, uint32_t* aValues, uint16_t aCount, uint32_t aFlags);
  void WriteRegisters(const uint32_t* aAddresses, const uint32_t* aValues, uint16_t aCount, uint32_t aFlags);
  void WriteRegister(uint32_t aAddress, uint32_t aValue, uint32_t aFlags);
  void WriteConfig(uint16_t aAddress, uint16_t aValue, uint32_t aFlags);

  // Register 4 = 0x40000000, no answer awaited.
  void Reset();
  // The module reset action, acknowledged by a bare header.
  void ResetModule();

  // The device's start-up settings S0 (IP address) to S3. Every active output is required and written
  // whatever was asked for; aIpAddr (4 bytes) and aName (at least 33 bytes, always terminated) may be null.
  void GetStaticConfiguration(bool aGetS0, bool* aS0Active, bool aGetS1, bool* aS1Active, bool aGetS2,
                              bool* aS2Active, bool aGetS3, bool* aS3Active, uint8_t* aIpAddr, char* aName);
  // Sets the settings named by the aSet... flags; aIpAddr is needed with S0 and aName (at most 32
  // characters are sent) with S1.
  void SetStaticConfiguration(bool aSetS0, bool aS0Active, bool aSetS1, bool aS1Active, bool aSetS2,
                              bool aS2Active, bool aSetS3, bool aS3Active, const uint8_t* aIpAddr,
                              const char* aName);

 protected:
  QvParameterRepository& mDevice;
  bool mConnected;

 private:
  // Sends the read command and copies the aDataSize data bytes of its answer into aData; an answer that
  // carries fewer fails, so aData never holds bytes that did not arrive.
  void ReadRequest(uint8_t aOpcode, uint32_t aAddress, uint8_t* aData, uint32_t aDataSize, uint32_t aFlags);
  void WriteRequest(uint8_t aOpcode, uint32_t aAddress, const uint8_t* aData, uint32_t aDataSize,
                    uint32_t aFlags);

  std::atomic<uint16_t> mRequestID;
  std::atomic<uint32_t> mRestarts{0};
  // See IsSilent: the link's own record, unless it was given another.
  DeviceSilence mOwnSilence;
  DeviceSilence* mSilence = &mOwnSilence;
  std::atomic<uint32_t> mTriesOfLastTimeOut{0};
  // Recursive; held for a whole exchange with its retries. Lock order: this gate, then the transport's.
  QvGate mGate;
};
