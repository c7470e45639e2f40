// CmdLinkDrv: the command link through the performance driver. The driver owns the device connection,
// sends each command and queues the device's answers; the link's driver handle is shared with the
// device's interrupt link and driver data links.
#pragma once

#include <qvp/visibility.h>

#include "CmdLink.h"
#include "LinkDrv.h"

class QV_INTERNAL CmdLinkDrv : public CmdLink {
 public:
  static constexpr uint32_t FLUSH_TIMEOUT = 10;
  static constexpr uint32_t FLUSH_BUFFER_SIZE = 256;

  explicit CmdLinkDrv(QvParameterRepository& aDevice);
  ~CmdLinkDrv() override;

  // The driver's answer time-out from "Answer Timeout"; 12 when the driver refuses it. Never throws.
  QvResult SetTimeout() override;
  void ResetAck() override;
  void Connect(const QvAdapterID& aAdapter, const char* aAddress) override;
  void Disconnect() override;
  void Flush() override;
  void ReceiveAnswer(uint8_t* aAnswer, uint32_t& aSize, uint32_t aTimeout) override;
  void SendCommand(const uint8_t* aPacket, uint32_t aSize, bool aBroadcast) override;
  void SetFastSerialMode(bool aOn) override;

  // Any request of the device, under the link's gate: the first returns when the driver has completed
  // it, the second may complete later through aEvent (then *aPending is true and *aInfo tells nothing).
  bool IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                 uint32_t* aInfo, bool aThrow);
  bool IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                 uint32_t* aInfo, QvResultEvent* aEvent, uint32_t* aResult, bool aThrow,
                 bool* aPending = nullptr);

  // The 20-byte connect record for an address text and the device's multicast parameters (also built
  // by the filter data link).
  static void BuildConnectRecord(const char* aAddress, QvParameterRepository& aDevice, uint8_t* aRecord);

  // The shared handle, for the interrupt link and the data links (which take their own locks).
  LinkDrv& GetLinkDrv() { return mLink; }

 private:
  // Sets the driver's answer wait when it differs from the one it has; false when refused.
  bool SetAnswerTimeout(uint32_t aTimeout);

  LinkDrv mLink;
  uint32_t mDriverAnswerTimeout = 0;  // 0: not known
};
