// The command link's exchange (send, wait, retry, answer checks) and the operations built on it.
#include "CmdLink.h"

#include <qvp/clock.h>

#include <cstring>
#include <string>

#include "DeviceParameterIDs.h"
#include "LittleEndian.h"
#include "QvDeviceRegisters.h"
#include "QvErrorInfo.h"

namespace dp = device_parameter;

namespace {

// An answer's request identifier is its bytes 2 and 3.
constexpr uint32_t kRequestIDEnd = 4;

constexpr uint32_t STATIC_SETTINGS = 4;
constexpr uint32_t STATIC_NAME_OUT_SIZE = StaticConfiguration::NAME_SIZE + 1;

// Whole milliseconds until aEnd on the kit's clock, rounded up; 0 once it has passed.
uint32_t RemainingMs(int64_t aEnd) {
  int64_t lLeft = aEnd - qvp::Now100ns();
  if (lLeft <= 0) return 0;
  int64_t lMs = (lLeft + 9999) / 10000;
  return lMs > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(lMs);
}

void CheckCount(uint16_t aCount, uint16_t aMax) {
  QV_ASSERT(aCount > 0);
  // A larger count would not fit one packet: refused in every build, not only by a debug check.
  if (aCount > aMax) QV_THROW("Too many values for one command", QV_RESULT_INVALID_ARGUMENT);
}

uint32_t EncodeHeader(const Hdr_Cmd& aCmd, uint8_t* aPacket) { return aCmd.Encode(0, aPacket, HDR_SIZE); }

// A zeroed static-configuration command whose mask names the settings flagged in aNamed.
StaticConfiguration StaticCommand(uint16_t aRequestID, uint16_t aDataSize, uint32_t aAction,
                                  const bool (&aNamed)[STATIC_SETTINGS]) {
  StaticConfiguration lCmd;
  memset(&lCmd, 0, sizeof(lCmd));
  lCmd.Opcode = OPCODE_ACTION;
  lCmd.Flags = CMD_FLAGS;
  lCmd.RequestID = aRequestID;
  lCmd.DataSize = aDataSize;
  lCmd.Address = aAction;
  for (uint32_t i = 0; i < STATIC_SETTINGS; ++i) {
    if (aNamed[i]) lCmd.Mask |= uint16_t(1u << i);
  }
  return lCmd;
}

// Both static-configuration commands are answered by the whole record; a device that has just started
// still reports its reset bits, which must not fail them.
void ExchangeStatic(CmdLink& aLink, const StaticConfiguration& aCmd, uint32_t aCmdSize,
                    uint8_t (&aAnswer)[sizeof(StaticConfiguration)]) {
  uint8_t lPacket[sizeof(StaticConfiguration)];
  aCmd.Encode(lPacket, sizeof(lPacket));
  aLink.SendCommandAndWaitAnswer(lPacket, aCmdSize, aAnswer, sizeof(aAnswer), CmdLink::FLAG_IGNORE_RESET);
}

}  // namespace

CmdLink::CmdLink(QvParameterRepository& aDevice) : mDevice(aDevice), mConnected(false), mRequestID(0) {}

CmdLink::~CmdLink() {}

uint32_t CmdLink::GetPacketSize() {
  uint32_t lValue = 0;
  ReadRegisters(REGISTER_PACKET_SIZE, &lValue, 1, 0);
  return lValue & PACKET_SIZE_MASK;
}

uint16_t CmdLink::GetNextRequestID() { return uint16_t(mRequestID.fetch_add(1) + 1); }

void CmdLink::ResetAck() {}

void CmdLink::ApplyPacketSize() {
  QV_ASSERT(mConnected);
  QvGateLock lLock(mGate);
  Flush();
  WriteConfig(CONFIG_PACKET_SIZE_ENABLE, 1, FLAG_IGNORE_RESET);
  uint32_t lPacketSize = mDevice.GetParameterInt(dp::PACKET_SIZE);
  // The check's text is kept as written.
  // clang-format off
  QV_ASSERT(( lPacketSize % 32 ) == 0);
  // clang-format on
  WritePacketSize(lPacketSize);
}

void CmdLink::WritePacketSize(uint32_t aPacketSize) {
  WriteRegister(REGISTER_PACKET_SIZE, aPacketSize & PACKET_SIZE_MASK, 0);
}

void CmdLink::ResetLink() { ApplyPacketSize(); }

void CmdLink::SetFastSerialMode(bool) {}

uint32_t CmdLink::SendCommandAndWaitAnswer(const uint8_t* aCmd, uint32_t aCmdSize, uint8_t* aAnswer,
                                           uint32_t aAnswerSize, uint32_t aFlags) {
  // The checks' texts are kept as written.
  // clang-format off
  QV_ASSERT(aCmd != 0);
  QV_ASSERT(aCmdSize >= (10+(0)));
  QV_ASSERT(aCmdSize <= sizeof( Hdr_Cmd ));
  QV_ASSERT(aAnswer != 0);
  QV_ASSERT(aAnswerSize >= (10+(0)));
  QV_ASSERT(aAnswerSize <= sizeof( Hdr_Answer ));
  // clang-format on

  QvGateLock lLock(mGate);
  uint32_t lTries = mDevice.GetParameterInt(dp::COMMAND_RETRY_COUNT);
  if (lTries == 0) lTries = 1;
  const uint32_t lTimeout = mDevice.GetParameterInt(dp::ANSWER_TIMEOUT);
  // Taken under the gate: a caller that waited for it while another exchange found the device silent
  // sends its command once.
  const int64_t lBegun = qvp::Now100ns();
  const uint32_t lRequestTimeout =
      mDevice.HasParameter(dp::REQUEST_TIMEOUT) ? mDevice.GetParameterInt(dp::REQUEST_TIMEOUT) : 0;
  uint32_t lSends = lTries;
  uint32_t lLastWait = lTimeout;
  mSilence->Plan(lTries, lTimeout, lRequestTimeout, lSends, lLastWait);
  const uint16_t lRequestID = GetLE16(aCmd + 2);
  const bool lBroadcast = (aFlags & FLAG_BROADCAST) != 0;
  // The last answer that named another request: a device that answers, but never this request, is told
  // apart from a silent one.
  bool lOtherAnswer = false;
  uint16_t lOtherID = 0;

  for (uint32_t lTry = 0; lTry < lSends; ++lTry) {
    SendCommand(aCmd, aCmdSize, lBroadcast);
    // Each try ends one answer time-out after its send: answers to other requests are dropped without
    // counting a try, but they never extend it, so a stream of them cannot hold the exchange.
    const int64_t lEnd = qvp::Now100ns() + int64_t(lTry + 1 == lSends ? lLastWait : lTimeout) * 10000;
    for (;;) {
      uint32_t lLength = aAnswerSize;
      ReceiveAnswer(aAnswer, lLength, RemainingMs(lEnd));
      if (lLength == 0) break;
      QV_ASSERT(lLength <= aAnswerSize);
      mSilence->Heard();
      // Only the answer to this request is acted on. Any other datagram (an answer to an earlier request,
      // or one too short to name a request) is dropped before its status is looked at: anyone who can
      // send from the device's address could otherwise fail the exchange, a reset bit tearing the
      // connection down.
      if (lLength < kRequestIDEnd || GetLE16(aAnswer + 2) != lRequestID) {
        if (lLength >= kRequestIDEnd) {
          lOtherAnswer = true;
          lOtherID = GetLE16(aAnswer + 2);
        }
        if (qvp::Now100ns() >= lEnd) break;
        continue;
      }
      const char* lMessage = nullptr;
      QvResult lResult = CheckAnswer(aAnswer, lLength, aFlags, &lMessage);
      if (lResult == QV_RESULT_DEVICE_RESET) mRestarts.fetch_add(1, std::memory_order_acq_rel);
      if (lResult != QV_RESULT_OK) throw QvErrorInfo(lMessage, lResult, __FILE__, __LINE__, 0);
      if ((aFlags & FLAG_ANY_ANSWER_SIZE) != 0 || lLength == aAnswerSize) return lLength;
      QV_THROW("Bad answer size", QV_RESULT_UNEXPECTED_ERROR);
    }
  }
  mTriesOfLastTimeOut.store(lSends, std::memory_order_release);
  if (lOtherAnswer) {
    const std::string lWhy = "The device does not respond: it answers with another request identifier (" +
                             std::to_string(lOtherID) + " for " + std::to_string(lRequestID) + ")";
    QV_THROW(lWhy.c_str(), QV_RESULT_TIMEOUT);
  }
  mSilence->Found(lBegun, lTries, lTimeout);
  QV_THROW("The device does not respond", QV_RESULT_TIMEOUT);
}

void CmdLink::ReadRequest(uint8_t aOpcode, uint32_t aAddress, uint8_t* aData, uint32_t aDataSize,
                          uint32_t aFlags) {
  uint8_t lPacket[HDR_SIZE];
  EncodeHeader(MakeCommand(aOpcode, GetNextRequestID(), uint16_t(aDataSize), aAddress), lPacket);
  uint8_t lAnswer[sizeof(Hdr_Answer)];
  uint32_t lLength = SendCommandAndWaitAnswer(lPacket, HDR_SIZE, lAnswer, HDR_SIZE + aDataSize, aFlags);
  // FLAG_ANY_ANSWER_SIZE lets a short answer through the exchange, but a read must not hand out values
  // that never arrived.
  if (lLength < HDR_SIZE + aDataSize) QV_THROW("Bad answer size", QV_RESULT_UNEXPECTED_ERROR);
  memcpy(aData, lAnswer + HDR_SIZE, aDataSize);
}

void CmdLink::WriteRequest(uint8_t aOpcode, uint32_t aAddress, const uint8_t* aData, uint32_t aDataSize,
                           uint32_t aFlags) {
  Hdr_Cmd lCmd = MakeCommand(aOpcode, GetNextRequestID(), uint16_t(aDataSize), aAddress);
  memcpy(lCmd.Data, aData, aDataSize);
  uint8_t lPacket[sizeof(Hdr_Cmd)];
  uint32_t lSize = lCmd.Encode(aDataSize, lPacket, sizeof(lPacket));
  if ((aFlags & FLAG_NO_ACKNOWLEDGE) != 0) {
    SendCommand(lPacket, lSize, (aFlags & FLAG_BROADCAST) != 0);
    return;
  }
  uint8_t lAnswer[HDR_SIZE];
  SendCommandAndWaitAnswer(lPacket, lSize, lAnswer, HDR_SIZE, aFlags);
}

void CmdLink::ReadRegisters(uint32_t aAddress, uint32_t* aValues, uint16_t aCount, uint32_t aFlags) {
  QV_ASSERT(aValues != 0);
  CheckCount(aCount, MAX_READ_REGISTERS);
  uint8_t lData[Hdr_Answer::DATA_MAX];
  ReadRequest(OPCODE_READ_REGISTERS, aAddress, lData, 4u * aCount, aFlags);
  for (uint16_t i = 0; i < aCount; ++i) aValues[i] = GetLE32(lData + 4 * i);
}

void CmdLink::ReadConfigs(uint16_t aAddress, uint16_t* aValues, uint16_t aCount, uint32_t aFlags) {
  QV_ASSERT(aValues != 0);
  CheckCount(aCount, MAX_READ_CONFIGS);
  uint8_t lData[Hdr_Answer::DATA_MAX];
  ReadRequest(OPCODE_READ_CONFIGS, aAddress, lData, 2u * aCount, aFlags);
  for (uint16_t i = 0; i < aCount; ++i) aValues[i] = GetLE16(lData + 2 * i);
}

void CmdLink::WriteRegisters(uint32_t aAddress, const uint32_t* aValues, uint16_t aCount, uint32_t aFlags) {
  QV_ASSERT(aValues != 0);
  CheckCount(aCount, MAX_WRITE_REGISTERS);
  uint8_t lData[Hdr_Cmd::DATA_MAX];
  for (uint16_t i = 0; i < aCount; ++i) PutLE32(lData + 4 * i, aValues[i]);
  WriteRequest(OPCODE_WRITE_REGISTERS, aAddress, lData, 4u * aCount, aFlags);
}

void CmdLink::WriteConfigs(uint16_t aAddress, const uint16_t* aValues, uint16_t aCount, uint32_t aFlags) {
  QV_ASSERT(aValues != 0);
  CheckCount(aCount, MAX_WRITE_CONFIGS);
  uint8_t lData[Hdr_Cmd::DATA_MAX];
  for (uint16_t i = 0; i < aCount; ++i) PutLE16(lData + 2 * i, aValues[i]);
  WriteRequest(OPCODE_WRITE_CONFIGS, aAddress, lData, 2u * aCount, aFlags);
}

void CmdLink::ReadRegisters(const uint32_t* aAddresses, uint32_t* aValues, uint16_t aCount, uint32_t aFlags) {
  QV_ASSERT(aAddresses != 0);
  QV_ASSERT(aValues != 0);
  QV_ASSERT(aCount > 0);
  for (uint16_t i = 0; i < aCount; ++i) ReadRegisters(aAddresses[i], aValues + i, 1, aFlags);
}

void CmdLink::WriteRegisters(const uint32_t* aAddresses, const uint32_t* aValues, uint16_t aCount,
                             uint32_t aFlags) {
  QV_ASSERT(aAddresses != 0);
  QV_ASSERT(aValues != 0);
  QV_ASSERT(aCount > 0);
  for (uint16_t i = 0; i < aCount; ++i) WriteRegisters(aAddresses[i], aValues + i, 1, aFlags);
}

void CmdLink::WriteRegister(uint32_t aAddress, uint32_t aValue, uint32_t aFlags) {
  WriteRegisters(aAddress, &aValue, 1, aFlags);
}

void CmdLink::WriteConfig(uint16_t aAddress, uint16_t aValue, uint32_t aFlags) {
  WriteConfigs(aAddress, &aValue, 1, aFlags);
}

void CmdLink::Reset() { WriteRegister(REGISTER_CONTROL, CONTROL_RESET, FLAG_NO_ACKNOWLEDGE); }

void CmdLink::ResetModule() {
  uint8_t lPacket[HDR_SIZE];
  EncodeHeader(MakeCommand(OPCODE_ACTION, GetNextRequestID(), 0, ACTION_MODULE_RESET), lPacket);
  uint8_t lAnswer[HDR_SIZE];
  SendCommandAndWaitAnswer(lPacket, HDR_SIZE, lAnswer, HDR_SIZE, 0);
}

void CmdLink::GetStaticConfiguration(bool aGetS0, bool* aS0Active, bool aGetS1, bool* aS1Active, bool aGetS2,
                                     bool* aS2Active, bool aGetS3, bool* aS3Active, uint8_t* aIpAddr,
                                     char* aName) {
  QV_ASSERT(aS0Active != 0);
  QV_ASSERT(aS1Active != 0);
  QV_ASSERT(aS2Active != 0);
  QV_ASSERT(aS3Active != 0);
  const bool lGet[STATIC_SETTINGS] = {aGetS0, aGetS1, aGetS2, aGetS3};
  StaticConfiguration lCmd = StaticCommand(GetNextRequestID(), StaticConfiguration::GET_DATA_SIZE,
                                           ACTION_GET_STATIC_CONFIGURATION, lGet);
  uint8_t lAnswer[sizeof(StaticConfiguration)];
  ExchangeStatic(*this, lCmd, StaticConfiguration::GET_COMMAND_SIZE, lAnswer);

  StaticConfiguration lRecord;
  lRecord.Decode(lAnswer, sizeof(lAnswer));
  // A setting is active when bit 0 of its word is clear; all four are reported whatever was asked.
  const uint16_t lWords[STATIC_SETTINGS] = {lRecord.S0, lRecord.S1, lRecord.S2, lRecord.S3};
  bool* const lActive[STATIC_SETTINGS] = {aS0Active, aS1Active, aS2Active, aS3Active};
  for (uint32_t i = 0; i < STATIC_SETTINGS; ++i) {
    if (lActive[i] != nullptr) *lActive[i] = (lWords[i] & 1) == 0;
  }
  if (aIpAddr != nullptr) memcpy(aIpAddr, lRecord.IPAddress, sizeof(lRecord.IPAddress));
  if (aName != nullptr) {
    memset(aName, 0, STATIC_NAME_OUT_SIZE);
    lRecord.GetName(aName);
  }
}

void CmdLink::SetStaticConfiguration(bool aSetS0, bool aS0Active, bool aSetS1, bool aS1Active, bool aSetS2,
                                     bool aS2Active, bool aSetS3, bool aS3Active, const uint8_t* aIpAddr,
                                     const char* aName) {
  if (aSetS0) QV_ASSERT(aIpAddr != 0);
  if (aSetS1) QV_ASSERT(aName != 0);
  const bool lSet[STATIC_SETTINGS] = {aSetS0, aSetS1, aSetS2, aSetS3};
  StaticConfiguration lCmd = StaticCommand(GetNextRequestID(), StaticConfiguration::SET_DATA_SIZE,
                                           ACTION_SET_STATIC_CONFIGURATION, lSet);
  // Word Sn is 1 for an inactive setting; settings not named stay 0.
  lCmd.S0 = (aSetS0 && !aS0Active) ? 1 : 0;
  lCmd.S1 = (aSetS1 && !aS1Active) ? 1 : 0;
  lCmd.S2 = (aSetS2 && !aS2Active) ? 1 : 0;
  lCmd.S3 = (aSetS3 && !aS3Active) ? 1 : 0;
  if (aSetS0 && aIpAddr != nullptr) memcpy(lCmd.IPAddress, aIpAddr, sizeof(lCmd.IPAddress));
  if (aSetS1) lCmd.SetName(aName);
  uint8_t lAnswer[sizeof(StaticConfiguration)];
  ExchangeStatic(*this, lCmd, sizeof(StaticConfiguration), lAnswer);
}
