// QvEngineDriver: the engine over the performance driver. One object binds one adapter (the i-th
// device of the driver's interface class) while it is connected; the driver keeps the datagrams to the
// engine's three ports queued for it, sends its answers and sends its images (paced by the adapter).
// The image buffers and status blocks it hands the driver are named by tokens, kept until it
// disconnects; they stay untouched by the driver once their send has ended or the handle has closed.
#pragma once

#include "QvEngine.h"
#include "QvPacketFaults.h"

struct QvEngineDriverInternal;

class QV_EXPORT QvEngineDriver : public QvEngine {
 public:
  QvEngineDriver();
  ~QvEngineDriver() override;

  // The identity (MAC address) of adapter aIndex; no handle stays open. 25 when there is no such
  // adapter, 14 when it does not answer.
  static QvResult GetAdapterID(uint32_t aIndex, QvAdapterID* aId);
  // The first adapter index with that identity; 25 when none has it (each index asked once).
  static QvResult GetAdapterIndex(const QvAdapterID& aId, uint32_t* aIndex);

  // Opens the adapter, tells the driver the engine's ports (and waits for its answer), then starts the
  // receive thread. 25 "Cannot connect to driver" when the adapter cannot be opened.
  QvResult Connect(uint32_t aIndex) override;
  QvResult Connect(const QvAdapterID& aAdapterID) override;
  // Stops the receive thread, then closes the handle, which ends the sends still running or waiting.
  QvResult Disconnect() override;
  // The driver paces the adapter to the bandwidth with the current packet size; only when it accepts
  // is the engine's own limit checked and stored.
  QvResult SetMaximumBandwidth(uint32_t aMaxBandwidth) override;
  // Queued in the driver (0, the outcome on aEvent and in the shared memory), or the refusal.
  QvResult SendData(const void* aBuffer, uint32_t aBufferSize, uint32_t aAddress, unsigned short aPort,
                    QvResultEvent* aEvent, QvEngineSharedMemory* aSharedMemory, bool aConcurrent) override;
  // Addition for tests and the simulated device: faults that the driver's adapter injects into the
  // image packets of this engine's data port, from the next packet on (kept for later connections);
  // 14 when the driver refuses them while connected.
  QvResult SetPacketFaults(const QvPacketFaults& aFaults);
  // Addition for the simulated device: how long an image that has gone out still answers resend
  // requests, kept as the UDP engine keeps it (an image gives it up early when a newer one waits);
  // 0, the default, leaves the driver's own short window. For this engine's connections from now on.
  QvResult SetResendWindow(uint32_t aMilliseconds);
  // Register and configuration writes of every protocol size (see QvEngine).
  using QvEngine::GetFullCommandSizes;
  using QvEngine::SetFullCommandSizes;
  // The adapter's MAC and host address; 23 without link.
  QvResult GetAddresses(unsigned char* aEth, unsigned char* aIp) override;

 protected:
  // A new packet size (register 8) reaches the driver's pacing.
  void OnRegisterWrite(uint32_t aAddress) override;
  QvResult ReceivePacket(unsigned char* aData, uint32_t* aDataSize, unsigned short* aDstPort,
                         uint32_t* aSrcAddr, unsigned short* aSrcPort) override;
  QvResult SendPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                      unsigned short aDstPort, unsigned short aSrcPort) override;

 private:
  // One control on the handle: 0, or 14 "The driver reported an error" with the system's code. With
  // aEvent the request may stay pending (0).
  QvResult IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                     uint32_t* aBytes, QvResultEvent* aEvent = nullptr);
  void CloseHandle();
  // The window and faults to the driver (InternalEngineTransmitFaults).
  QvResult ApplyPacketFaults(const QvPacketFaults& aFaults, uint32_t aWindowMs);

  QvEngineDriverInternal* mInternal;
};

QV_FLAT QvEngineDriver* QvEngineDriver_Init() noexcept;
QV_FLAT QvResult QvEngineDriver_GetAdapterID(uint32_t aIndex, QvAdapterID* aId) noexcept;
QV_FLAT QvResult QvEngineDriver_GetAdapterIndex(const QvAdapterID* aId, uint32_t* aIndex) noexcept;
