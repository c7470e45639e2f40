// QvEngine: a computer in the part of a device. It answers the device command protocol (registers,
// configuration words, actions, identification, module reset, interrupt packets) from its own register
// and configuration spaces; a derived class supplies the transport. Its extensions give it behaviour
// beyond the plain register store.
#pragma once

#include "QvAdapterID.h"
#include "QvEvent.h"
#include "QvThread.h"

class QvEngineExtension;
class QvEngineSharedMemory;
struct QvEngineInternal;

// IPv4 addresses passed to and from the transport are held as in a socket address: the bytes a, b, c,
// d of the dotted text a.b.c.d in memory order.
class QV_EXPORT QvEngine : public QvThread {
 public:
  static constexpr uint32_t MAX_BANDWIDTH = 120000000;  // bytes per second
  static constexpr uint32_t REGISTER_SPACE_SIZE = 32768;
  static constexpr uint32_t CONFIG_SPACE_SIZE = 128;

  QvEngine();
  // A derived class disconnects in its own destructor: the receive thread calls its transport.
  ~QvEngine() override;

  // The receive loop, on the engine's own thread.
  QvResult Run() override;
  virtual bool IsConnected() const;

  virtual QvResult SetMaximumBandwidth(uint32_t aMaxBandwidth);
  virtual uint32_t GetMaximumBandwidth() const;
  virtual void SetBlockID(uint32_t aBlockID);
  virtual uint32_t GetBlockID() const;
  virtual void SetModuleID(unsigned char aModuleID);
  virtual unsigned char GetModuleID() const;
  virtual void SetSubID(unsigned char aSubID);
  virtual unsigned char GetSubID() const;
  virtual void SetVersionMajor(unsigned char aVersion);
  virtual unsigned char GetVersionMajor() const;
  virtual void SetVersionMinor(unsigned char aVersion);
  virtual unsigned char GetVersionMinor() const;
  // Configuration word 6 and register 8.
  virtual unsigned short GetMulticastGroup() const;
  virtual unsigned short GetPacketSize() const;

  // The base form marks the engine connected and starts the receive thread; a derived class calls it
  // once its transport is open. The index is not used here.
  virtual QvResult Connect(uint32_t aIndex);
  virtual QvResult Connect(const QvAdapterID& aAdapterID) = 0;
  // Stops the receive thread and waits up to 3000 ms for its end.
  virtual QvResult Disconnect();
  virtual QvResult SendData(const void* aBuffer, uint32_t aBufferSize, uint32_t aAddress,
                            unsigned short aPort, QvResultEvent* aEvent, QvEngineSharedMemory* aSharedMemory,
                            bool aConcurrent) = 0;
  // The same for data channel aChannel; a transport with one data port sends every channel's images
  // from it (the base form), one with a port per channel from the channel's own.
  virtual QvResult SendChannelData(uint32_t aChannel, const void* aBuffer, uint32_t aBufferSize,
                                   uint32_t aAddress, unsigned short aPort, QvResultEvent* aEvent,
                                   QvEngineSharedMemory* aSharedMemory, bool aConcurrent);

  // After DisconnectExtension returns, the engine no longer calls the extension.
  virtual QvResult ConnectExtension(QvEngineExtension* aExtension);
  virtual QvResult DisconnectExtension(QvEngineExtension* aExtension);

  // Plain accesses to the spaces, without hooks. Outside the space: nothing stored, 0 read, result 26;
  // but a further data channel's grab-control word lies at REGISTER_GRAB_CONTROL | channel << 16
  // (channels 1 to 255, 32-bit accesses), where a device keeps it.
  virtual QvResult ReadConfig(uint32_t aAddress, unsigned short* aValue);
  virtual QvResult ReadConfig(uint32_t aAddress, uint32_t* aValue);
  virtual QvResult WriteConfig(uint32_t aAddress, unsigned short aValue);
  virtual QvResult WriteConfig(uint32_t aAddress, uint32_t aValue);
  virtual QvResult ReadRegister(uint32_t aAddress, unsigned short* aValue);
  virtual QvResult ReadRegister(uint32_t aAddress, uint32_t* aValue);
  virtual QvResult WriteRegister(uint32_t aAddress, unsigned short aValue);
  virtual QvResult WriteRegister(uint32_t aAddress, uint32_t aValue);

 protected:
  virtual unsigned short GetCmdPort() const;
  virtual unsigned short GetDataPort() const;
  virtual unsigned short GetIrqPort() const;
  // Returns the block ID and counts it up.
  virtual uint32_t GetNextBlockID() const;
  // The adapter's MAC address (6 bytes) and IPv4 address (4 bytes, first octet first).
  virtual QvResult GetAddresses(unsigned char* aEth, unsigned char* aIp) = 0;
  virtual void OnRegisterWrite(uint32_t aAddress);
  // One packet: 0, 14 when none came within the transport's wait (the loop goes on), else the loop ends.
  virtual QvResult ReceivePacket(unsigned char* aData, uint32_t* aDataSize, unsigned short* aDstPort,
                                 uint32_t* aSrcAddr, unsigned short* aSrcPort) = 0;
  virtual void ResetModule(unsigned short aRequestID, uint32_t aAddress, unsigned short aPort);
  virtual QvResult SendPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                              unsigned short aDstPort, unsigned short aSrcPort) = 0;

  // One received packet, handed to its handler by the local port it arrived on; the receive loop's
  // body, open to transports and tests that feed packets themselves.
  void ProcessPacket(const unsigned char* aData, uint32_t aDataSize, unsigned short aDstPort,
                     uint32_t aSrcAddr, unsigned short aSrcPort);

  // Off: register and configuration writes of 4 to 32 data bytes only. On: up to the protocol's
  // largest command (64 registers, 128 configuration words), as a device takes them.
  void SetFullCommandSizes(bool aEnable);
  bool GetFullCommandSizes() const;

 private:
  void ProcessCommand(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                      unsigned short aPort);
  // Reads and writes of the register space (aRegisters) or of the configuration space.
  void ProcessCmdRead(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress, unsigned short aPort,
                      bool aRegisters);
  void ProcessCmdWrite(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                       unsigned short aPort, bool aRegisters);
  void ProcessCmdAction(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                        unsigned short aPort);
  void ProcessIrqPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                        unsigned short aPort);
  void ProcessDataPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                         unsigned short aPort);
  void SendIdentification(unsigned short aRequestID, uint32_t aAddress, unsigned short aPort);
  // Visits the extensions in set order until aVisit returns true; true when one did.
  template <class Visit>
  bool VisitExtensions(Visit&& aVisit);

  QvEngineInternal* mInternal;
};

QV_FLAT void QvEngine_Destroy(QvEngine* aHandle) noexcept;
QV_FLAT bool QvEngine_IsConnected(QvEngine* aHandle) noexcept;
QV_FLAT QvResult QvEngine_SetMaximumBandwidth(QvEngine* aHandle, uint32_t aMaxBandwidth) noexcept;
QV_FLAT uint32_t QvEngine_GetMaximumBandwidth(QvEngine* aHandle) noexcept;
QV_FLAT void QvEngine_SetBlockID(QvEngine* aHandle, uint32_t aBlockID) noexcept;
QV_FLAT uint32_t QvEngine_GetBlockID(QvEngine* aHandle) noexcept;
QV_FLAT void QvEngine_SetModuleID(QvEngine* aHandle, unsigned char aModuleID) noexcept;
QV_FLAT unsigned char QvEngine_GetModuleID(QvEngine* aHandle) noexcept;
QV_FLAT void QvEngine_SetSubID(QvEngine* aHandle, unsigned char aSubID) noexcept;
QV_FLAT unsigned char QvEngine_GetSubID(QvEngine* aHandle) noexcept;
QV_FLAT void QvEngine_SetVersionMajor(QvEngine* aHandle, unsigned char aVersion) noexcept;
QV_FLAT unsigned char QvEngine_GetVersionMajor(QvEngine* aHandle) noexcept;
QV_FLAT void QvEngine_SetVersionMinor(QvEngine* aHandle, unsigned char aVersion) noexcept;
QV_FLAT unsigned char QvEngine_GetVersionMinor(QvEngine* aHandle) noexcept;
QV_FLAT unsigned short QvEngine_GetMulticastGroup(QvEngine* aHandle) noexcept;
QV_FLAT unsigned short QvEngine_GetPacketSize(QvEngine* aHandle) noexcept;
QV_FLAT QvResult QvEngine_Connect(QvEngine* aHandle, const QvAdapterID* aAdapterID) noexcept;
QV_FLAT QvResult QvEngine_ConnectIndex(QvEngine* aHandle, uint32_t aIndex) noexcept;
QV_FLAT QvResult QvEngine_Disconnect(QvEngine* aHandle) noexcept;
QV_FLAT QvResult QvEngine_SendData(QvEngine* aHandle, const void* aBuffer, uint32_t aBufferSize,
                                   uint32_t aAddress, unsigned short aPort, QvResultEvent* aEvent,
                                   QvEngineSharedMemory* aSharedMemory, bool aConcurrent) noexcept;
// These two are exported under their C++ names, which carry their signatures.
QV_EXPORT QvResult QvEngine_ConnectExtension(QvEngine* aHandle, QvEngineExtension* aExtension) noexcept;
QV_EXPORT QvResult QvEngine_DisconnectExtension(QvEngine* aHandle, QvEngineExtension* aExtension) noexcept;
