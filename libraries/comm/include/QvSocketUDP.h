// QvSocketUDP: a UDP socket in the calling style of the system's socket functions (bind, connect, send,
// receive; -1 on failure, the failure recorded in the object) for an application's own datagrams on the
// adapter a device uses. In access modes 1 and 3 it runs over the system's sockets; in mode 0 the
// adapter belongs to the performance driver and the datagrams go through the driver's own UDP ports.
#pragma once

#include "QvAdapterID.h"
#include "QvConfig.h"
#include "QvDeviceFinder.h"
#include "QvErrorInfo.h"

class QvDevice;
struct QvSocketUDPInternal;

class QV_EXPORT QvSocketUDP : public QvErrorInterface {
 public:
  static constexpr uint16_t INVALID_PORT = 0xFFFF;

  struct Address {
    unsigned char a, b, c, d;  // a.b.c.d
    uint16_t port;             // host byte order
  };

  QvSocketUDP();
  ~QvSocketUDP() override;
  QvSocketUDP(const QvSocketUDP&) = delete;
  QvSocketUDP& operator=(const QvSocketUDP&) = delete;

  // Access mode 0 (performance driver), 1 or 3 (system sockets) and the adapter; once per object.
  QvResult Initialize(uint32_t aAccessMode, const QvAdapterID& aAdapterID);
  // The entry's access mode and adapter.
  QvResult Initialize(const QvDeviceFinder::DeviceEntry& aEntry);
  // The other socket's access mode and adapter.
  QvResult Initialize(const QvSocketUDP& aSocket);
  // The access mode and adapter of the configuration's current device entry.
  QvResult Initialize(const QvConfig& aConfig);
  // Those of the configuration the device was connected with; a device connected without one gives
  // its own "Device Mode" and "Adapter ID".
  QvResult Initialize(QvDevice& aDevice);

  // Port 0: one the system (or the driver) chooses.
  int Bind(uint16_t aPort);
  int Connect(const Address& aAddress);
  // aFlags must be 0. Send and Recv on a connected socket, SendTo and RecvFrom on an unconnected one.
  int Send(const void* aData, int aLength, int aFlags);
  int SendTo(const void* aData, int aLength, int aFlags, const Address& aAddress);
  // 0 when nothing came within a second (modes 1 and 3).
  int Recv(void* aBuffer, int aLength, int aFlags);
  int RecvFrom(void* aBuffer, int aLength, int aFlags, Address& aAddress);
  // Closes the socket; the initialisation stays. Always 0.
  int CloseSocket();

  bool IsInitialized() const;
  bool IsBound() const;
  bool IsConnected() const;

 private:
  QvSocketUDPInternal* mInternal;
};
