// QvDeviceInternal: a device's private record. It owns the links, the ports, the extensions and the
// worker thread, and walks the device through its connection states; it also answers the interrupt
// link's questions about the device (the owner role), from values kept safe for the link's thread, and
// gives the ports, EEPROM and flash the command link and the port-operation bracket.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceOwner.h"
#include "links/DeviceSilence.h"
#include "links/IntLinkOwner.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceDialogs.h"
#include "QvGate.h"

class CmdLink;
class DataLinkList;
class DevicePort;
class IntLink;
class QvDeviceThread;

class QV_INTERNAL QvDeviceInternal final : public QvObject, public IntLinkOwner, public DeviceOwner {
 public:
  enum : uint32_t {
    STATE_INIT = 1,
    STATE_ADDRESS_OK = 2,
    STATE_CONNECTED = 4,
    STATE_CONFIG_SET = 8,
    STATE_DATA_PORT_SET = 16,
    STATE_DEVICE_OK = 32,
    STATE_FATAL_ERROR = 64,
    STATE_DELETED = 128,
  };
  // State masks of the operations.
  static constexpr uint32_t MASK_PORTS = STATE_DATA_PORT_SET | STATE_DEVICE_OK;
  static constexpr uint32_t MASK_DEVICE_OK = STATE_DEVICE_OK;
  static constexpr uint32_t MASK_CONNECTED = STATE_CONNECTED | STATE_CONFIG_SET | MASK_PORTS;

  struct CallbackEntry {
    QvDevice::Callback mFunction = nullptr;
    void* mContext = nullptr;
  };
  struct GPIOCallbackEntry {
    QvDevice::CallbackGPIO mFunction = nullptr;
    void* mContext = nullptr;
  };

  explicit QvDeviceInternal(QvDevice& aDevice);
  ~QvDeviceInternal();
  QvDeviceInternal(const QvDeviceInternal&) = delete;
  QvDeviceInternal& operator=(const QvDeviceInternal&) = delete;

  static const char* StateName(uint32_t aState);

  void SetState(uint32_t aState, bool aLock);
  // The fall-back of a failed operation. A port's own register access that fails must not delete the
  // port, or the command link, under the port: while a port operation runs, the fall-back waits for
  // its end (the earliest state asked for wins).
  void FallBack(uint32_t aState);
  // DeviceOwner.
  CmdLink* GetCommandLink() override { return mCmdLink; }
  void BeginPortOperation() override;
  void EndPortOperation() override;
  // The end of the port operation that makes the ports: true when a fall-back was held back, which is
  // then dropped for the caller to fail the pass.
  bool EndPortsPass();
  QvResult RequireState(uint32_t aMask, bool aAdvance);
  // Who found the device silent when its links were last torn down: nobody (the links went for another
  // reason), an operation of the connection, or a reconnection.
  enum Quiet { QUIET_NONE, QUIET_FOUND_BY_OPERATION, QUIET_FOUND_BY_RECONNECTION };
  // Ends the connection's links, under mGate. aQuiet: who made the failure that ends it; a command link
  // that found the device silent is then kept (mQuietLink).
  void TearDown(Quiet aQuiet = QUIET_NONE);
  // In the fatal state: releases whatever the connection still holds, failures swallowed; true then.
  bool ReleaseAfterFatalError();
  void DeleteExtensions();
  QvResult AddExtension(QvDeviceExtension& aExtension);
  // The device's extension lookups without their debug checks, for the flat interface, whose callers'
  // indexes and identifiers are input: the same failures, recorded in the device.
  static QvDeviceExtension* FindExtensionByIndex(const QvDevice& aDevice, uint32_t aIndex);
  static QvDeviceExtension* FindExtension(const QvDevice& aDevice, uint32_t aExtensionID);
  // The read-only mark of the parameters a connection fills or depends on.
  void SetReadOnlyList(bool aOn);

  // The handler of every interrupt type, on the interrupt link's thread.
  static bool OnDeviceInterrupt(void* aContext, uint32_t aType, const uint8_t* aData, uint32_t aCount);
  void OnPortData(uint32_t aPort, const uint8_t* aData, uint32_t aCount);
  void OnPortEvent(uint32_t aPort, uint32_t aEvent);

  // IntLinkOwner.
  bool IsMulticastSlave() override;
  uint32_t GetAnswerTimeout() override;
  uint32_t GetCommandRetryCount() override;
  uint32_t GetDataSendingMode() override;
  QvString GetDataSendingModeAddress() override;
  uint16_t GetInterruptPort() override;
  // Takes the values above from the device's parameters: before the interrupt link is made, and when
  // one of them changes.
  void RefreshOwnerValues();

  // The port object of a port number, or null; SetPort replaces (and deletes) the one before.
  DevicePort* FindPort(uint32_t aPort);
  void SetPort(uint32_t aPort, DevicePort* aObject);
  void DeletePorts();

  // Channel Count as the worker thread reads it, kept in step with the parameter.
  uint32_t GetChannelCount() const { return mChannelCount; }
  void RefreshChannelCount();

  QvDevice& mDevice;
  uint32_t mState;
  bool mChangedStatus;
  CmdLink* mCmdLink;
  DataLinkList* mDataLinkList;
  IntLink* mIntLink;
  uint32_t mFlags;
  bool mReconnect;
  QvConfig mConfig;
  QvGate mGate;
  std::map<uint32_t, DevicePort*> mPorts;
  // Guards mPorts against the interrupt link's thread, which hands bytes to the ports. Taken after mGate.
  std::mutex mPortsMutex;
  // Guards the callbacks, which the worker thread reads. Never held while one runs.
  std::mutex mCallbackMutex;
  CallbackEntry mCallbacks[QvDevice::CB_QTY];
  GPIOCallbackEntry mGPIOCallback;
  // Calls under way, under mCallbackMutex: a change of callback waits for them to return (unless it is
  // made from inside one), so that whoever withdraws a callback may free its context at once.
  uint32_t mCallbacksRunning = 0;
  std::condition_variable mCallbacksIdle;
  QvDeviceThread* mDeviceThread;
  // Set once the interrupt handlers are registered with the current interrupt link.
  bool mHandlersRegistered;
  // Port operations under way (nested through the device's recursive gate) and the fall-back they hold
  // back, 0 for none; both under mGate.
  uint32_t mPortOperations;
  uint32_t mDeferredFallBack;
  // What the command links found of the device's silence, kept over the links a fall-back tears down:
  // a reconnection moments after the device was found silent asks it once, not with all the tries. A
  // new Connect forgets it.
  DeviceSilence mSilence;
  // The links went because the device was found silent (mQuietBy), and the command link that found it,
  // kept open, unused, to hear a late answer. Under mGate.
  std::unique_ptr<CmdLink> mQuietLink;
  Quiet mQuietBy = QUIET_NONE;
  std::vector<QvDeviceExtension*> mExtensions;
  std::map<uint32_t, uint32_t> mExtensionIndex;
  std::map<uint32_t, uint32_t> mExtensionTypeCount;

  // Kept between dialogs; used on the user interface's thread only.
  QvDeviceDialogState mDialogState;

 private:
  // Under mGate, before a reconnection: true when it is not to ask the device, as a reconnection or more
  // than one command found it silent moments ago and nothing came from it since (on the kept command
  // link). A device that one command of the connection found silent is asked once: it may only have
  // ignored or lost that command. Every advancing call that comes meanwhile (the stops and aborts that
  // end a stream and a connection) would otherwise wait out another question.
  bool StaysQuiet();
  void ForgetQuiet();
  // The connecting steps; each writes its next state when it succeeds and throws when it fails.
  void ConnectLinks();
  void ConfigureDevice();
  void CreatePorts();
  void CompleteConnection();
  // ConnectLinks' steps. The links it makes stay with the record: a failure after CreateLinks is
  // undone by ConnectLinks' tear-down.
  // FLAG_SET_IP_ON_CONNECT: gives the device at "MAC Address" the address aAddress before connecting.
  void AssignAddress(uint32_t aMode, const QvAdapterID& aAdapter, const QvString& aAddress);
  // The command link of the access mode and, when the creator accepts the device, the interrupt link.
  void CreateLinks(uint32_t aMode);
  // Connects the command link and checks that the device answers it.
  void OpenCommandLink(const QvAdapterID& aAdapter, const QvString& aAddress);
  // What made the first read of the device at aAddress fail: no answer in the tries' time, or the
  // system's or the device's reason.
  std::string FirstReadFailure(const std::string& aAddress, const QvErrorInfo& aError) const;
  // The device's identification into its read-only parameters; "MAC Address" is filled when empty and
  // must match the device's otherwise.
  void ReadIdentity();
  void OpenInterruptAndDataLinks(const QvAdapterID& aAdapter, const QvString& aAddress);
  void AssertInvariant() const;
  void Trace(uint32_t aState) const;

  std::atomic<uint32_t> mChannelCount;
  // The interrupt link's view of the device.
  std::atomic<bool> mOwnerSlave;
  std::atomic<uint32_t> mOwnerAnswerTimeout;
  std::atomic<uint32_t> mOwnerRetryCount;
  std::atomic<uint32_t> mOwnerDataSendingMode;
  std::atomic<uint16_t> mOwnerInterruptPort;
  std::mutex mOwnerMutex;
  QvString mOwnerDataSendingModeAddress;
};
