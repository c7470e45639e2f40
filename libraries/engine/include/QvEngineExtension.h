// QvEngineExtension: the base of the hooks attached to an engine. The engine calls them on its
// receive thread for every command they concern; an extension may take over actions.
#pragma once

#include "QvErrorInfo.h"

class QvEngine;
struct QvEngineExtensionInternal;

class QV_EXPORT QvEngineExtension : public QvErrorInterface {
 public:
  QvEngineExtension();
  // Disconnects from a connected engine. A derived class disconnects in its own destructor, so that
  // the engine never calls a half-destroyed object.
  ~QvEngineExtension() override = 0;

  virtual bool IsValid() const;
  // 28 when already connected, else the engine's ConnectExtension.
  virtual QvResult Connect(QvEngine* aEngine);
  // 23 when not connected, else the engine's DisconnectExtension; the engine is forgotten either way.
  virtual QvResult Disconnect();

  // aData starts with the 10-byte command header; aAddress and aPort are the sender's.
  // True: the action is handled, the engine and the extensions after this one do nothing with it.
  virtual bool OnAction(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                        unsigned short aPort);
  virtual void OnConfigRead(uint32_t aAddress);
  virtual void OnConfigWrite(uint32_t aAddress);
  virtual void OnModuleReset();
  // Before the registers are read, so that the extension can refresh them.
  virtual void OnRegisterRead(uint32_t aAddress);
  virtual void OnRegisterWrite(uint32_t aAddress);
  virtual void OnUnknownAction(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                               unsigned short aPort);
  // An action that reached the data port of channel aChannel (1 and up; channel 0's data port carries
  // its actions to OnAction and OnUnknownAction as the command port does).
  virtual void OnChannelAction(uint32_t aChannel, const unsigned char* aData, uint32_t aDataSize,
                               uint32_t aAddress, unsigned short aPort);

 protected:
  QvEngine* mEngine;

 private:
  QvEngineExtensionInternal* mInternal;  // none in the base
};

QV_FLAT void QvEngineExtension_Destroy(QvEngineExtension* aHandle) noexcept;
QV_FLAT bool QvEngineExtension_IsValid(QvEngineExtension* aHandle) noexcept;
QV_FLAT QvResult QvEngineExtension_Connect(QvEngineExtension* aHandle, QvEngine* aEngine) noexcept;
QV_FLAT QvResult QvEngineExtension_Disconnect(QvEngineExtension* aHandle) noexcept;
