// Flat functions of QvDevice. The handle is the device's parameter-repository address, so that the
// repository and error-record flat functions take it as well.
#include <cstring>

#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvDeviceInternal.h"
#include "QvXMLDocument.h"

namespace {

// Null for a null handle and for a repository that is no device.
QvDevice* Device(void* aHandle) {
  // The cast back must name the same type that QvDevice_Init and Handle turned into a void
  // pointer; going straight to QvDevice could give a wrong address if the repository base does not
  // sit at its start. The dynamic_cast then checks the real type at run time, which needs a live
  // object behind the handle.
  return dynamic_cast<QvDevice*>(static_cast<QvParameterRepository*>(aHandle));
}

// The device's member, or aNull for a null handle or any escaping exception; no assertion.
template <class R, class Member>
R Unasserted(void* aHandle, R aNull, Member&& aMember) noexcept {
  // Both a null handle and a repository of another kind, such as a configuration, come back as
  // null here and end the call before the member runs.
  QvDevice* lDevice = Device(aHandle);
  if (lDevice == nullptr) return aNull;
  // The function is noexcept, so an exception that got past the guard would end the process. The
  // written return type R makes the member's result convert to the type of aNull.
  return QvFlatGuard<R>(aNull, [&]() -> R { return aMember(*lDevice); });
}

// Same as Unasserted, with an assertion on the handle first. Only a null handle asserts; a handle
// of another repository type just yields aNull. As aNull also stands for an exception, a caller
// cannot tell it from a real result of the same value.
template <class R, class Member>
R Forward(void* aHandle, R aNull, Member&& aMember) noexcept {
  QV_ASSERT(aHandle != 0);
  return Unasserted(aHandle, aNull, aMember);
}

// The members that return a result: 18 for a null handle.
template <class Member>
QvResult Operation(void* aHandle, Member&& aMember) noexcept {
  QV_ASSERT(aHandle != 0);
  QvDevice* lDevice = Device(aHandle);
  if (lDevice == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // An exception gets a result of its own, so that a caller can tell it from a bad handle. The
  // functions built on Unasserted that return a result use the same code for both.
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return aMember(*lDevice); });
}

// A channel argument: its identifier, with no name.
QvChannel Channel(uint32_t aChannel) { return QvChannel(aChannel, QvString("")); }

// The handle a flat client uses for a repository of the library.
void* Handle(const QvParameterRepository* aRepository) {
  // Passing a derived object converts it to its repository base at the call, so the address that
  // leaves here is the one Device and the other casts from a handle expect. The const goes because
  // a handle is a plain void pointer.
  return const_cast<QvParameterRepository*>(aRepository);
}

}  // namespace

// The caller owns the new device and gives it up with QvDevice_Destroy. Null means that the
// construction threw.
void* QvDevice_Init(void) noexcept {
  // The conversion to the base comes before the one to void: the void pointer has to hold the
  // repository's address, since Device casts it back to that type.
  return QvFlatGuard<void*>(nullptr,
                            []() -> void* { return static_cast<QvParameterRepository*>(QV_NEW QvDevice()); });
}

void QvDevice_Destroy(void* aHandle) noexcept {
  // Deleting through the base relies on a virtual destructor to reach the QvDevice part. A null
  // handle does nothing, as deleting null has no effect, and there is no assertion. The 0 only
  // gives the guard a value to return.
  QvFlatGuard<int>(0, [&] {
    delete static_cast<QvParameterRepository*>(aHandle);
    return 0;
  });
}

bool QvDevice_IsConnected(void* aHandle) noexcept {
  return Forward(aHandle, false, [](QvDevice& aDevice) { return aDevice.IsConnected(); });
}

// The handle is the address of the configuration the device returns by reference, with no copy
// made here, so it is not the caller's to destroy. QvDevice_Connect2 accepts such a handle as its
// aConfig.
void* QvDevice_GetConfig(void* aHandle) noexcept {
  return Forward(aHandle, static_cast<void*>(nullptr),
                 [](QvDevice& aDevice) { return Handle(&aDevice.GetConfig()); });
}

bool QvDevice_GetChangedStatus(void* aHandle) noexcept {
  return Forward(aHandle, false, [](QvDevice& aDevice) { return aDevice.GetChangedStatus(); });
}

QvResult QvDevice_GetDeviceInfo(void* aHandle, uint8_t* aDeviceID, uint8_t* aModuleID, uint8_t* aSubModuleID,
                                uint8_t* aVendorID, uint8_t* aMac0, uint8_t* aMac1, uint8_t* aMac2,
                                uint8_t* aMac3, uint8_t* aMac4, uint8_t* aMac5, uint8_t* aIp0, uint8_t* aIp1,
                                uint8_t* aIp2, uint8_t* aIp3, uint8_t* aVersionMajor, uint8_t* aVersionMinor,
                                uint8_t* aChannelCount) noexcept {
  // The output pointers go on unchecked. QvDeviceInternal::ReadIdentity calls the same member with
  // null for the four IP bytes, so a null output is an argument the member has to cope with.
  return Operation(aHandle, [&](QvDevice& aDevice) {
    return aDevice.GetDeviceInfo(aDeviceID, aModuleID, aSubModuleID, aVendorID, aMac0, aMac1, aMac2, aMac3,
                                 aMac4, aMac5, aIp0, aIp1, aIp2, aIp3, aVersionMajor, aVersionMinor,
                                 aChannelCount);
  });
}

uint16_t QvDevice_GetNextRequestID(void* aHandle) noexcept {
  return Forward(aHandle, uint16_t(0), [](QvDevice& aDevice) { return aDevice.GetNextRequestID(); });
}

QvResult QvDevice_Connect2(void* aHandle, void* aConfig, uint32_t aFlags) noexcept {
  // Null for a null aConfig and also for a repository that is no configuration, for example a
  // device handle passed by mistake. The pointer form of dynamic_cast does not throw, so it can
  // stand outside the guard.
  const QvConfig* lConfig = dynamic_cast<QvConfig*>(static_cast<QvParameterRepository*>(aConfig));
  return Operation(aHandle, [&](QvDevice& aDevice) {
    // Tested inside the operation because QV_FAIL takes the device, which is known only once the
    // handle has been resolved. A bad handle is therefore reported before a bad configuration.
    if (lConfig == nullptr) return QV_FAIL(&aDevice, "No configuration", QV_RESULT_INVALID_ARGUMENT);
    return aDevice.Connect(*lConfig, aFlags);
  });
}

QvResult QvDevice_Disconnect(void* aHandle) noexcept {
  return Operation(aHandle, [](QvDevice& aDevice) { return aDevice.Disconnect(); });
}

QvResult QvDevice_ShowDialog(void* aHandle, void* aParent) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) { return aDevice.ShowDialog(aParent); });
}

// Single words.

QvResult QvDevice_ReadRegister(void* aHandle, uint32_t aAddress, uint32_t* aValue, uint32_t aFlags) noexcept {
  // Tested before the handle is looked at, so a null aValue gives this result whatever the handle
  // is, and without going through QV_FAIL.
  if (aValue == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // The constant is converted so that the template deduces R as QvResult and not as the constant's
  // own type. A single register is a block read of count 1 into the caller's word.
  return Unasserted(aHandle, QvResult(QV_RESULT_INVALID_ARGUMENT),
                    [&](QvDevice& aDevice) { return aDevice.ReadRegisters(aAddress, aValue, 1, aFlags); });
}

QvResult QvDevice_WriteRegister(void* aHandle, uint32_t aAddress, uint32_t aValue, uint32_t aFlags) noexcept {
  // The address is that of this function's own parameter, which lives until the return; the member
  // runs within the call, as a block write of count 1.
  return Unasserted(aHandle, QvResult(QV_RESULT_INVALID_ARGUMENT),
                    [&](QvDevice& aDevice) { return aDevice.WriteRegisters(aAddress, &aValue, 1, aFlags); });
}

QvResult QvDevice_ReadConfig(void* aHandle, uint16_t aAddress, uint16_t* aValue, uint32_t aFlags) noexcept {
  if (aValue == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // Same path as QvDevice_ReadRegister, but addresses and values in the configuration space are 16
  // bits wide.
  return Unasserted(aHandle, QvResult(QV_RESULT_INVALID_ARGUMENT),
                    [&](QvDevice& aDevice) { return aDevice.ReadConfigs(aAddress, aValue, 1, aFlags); });
}

QvResult QvDevice_WriteConfig(void* aHandle, uint16_t aAddress, uint16_t aValue, uint32_t aFlags) noexcept {
  return Unasserted(aHandle, QvResult(QV_RESULT_INVALID_ARGUMENT),
                    [&](QvDevice& aDevice) { return aDevice.WriteConfigs(aAddress, &aValue, 1, aFlags); });
}

// Ports.

bool QvDevice_IsPortAvailable(void* aHandle, uint32_t aPort) noexcept {
  return Forward(aHandle, false, [&](QvDevice& aDevice) { return aDevice.IsPortAvailable(aPort); });
}

bool QvDevice_IsPortUsingInterrupts(void* aHandle, uint32_t aPort) noexcept {
  return Forward(aHandle, false, [&](QvDevice& aDevice) { return aDevice.IsPortUsingInterrupts(aPort); });
}

QvResult QvDevice_ConfigPort(void* aHandle, uint32_t aPort, const char* aConfig) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    // Refused before the QvString is built from the pointer.
    if (aConfig == nullptr) return QV_FAIL(&aDevice, "No port configuration", QV_RESULT_INVALID_ARGUMENT);
    return aDevice.ConfigPort(aPort, QvString(aConfig));
  });
}

QvResult QvDevice_GetPortConfig(void* aHandle, uint32_t aPort, char* aBuffer, uint32_t aSize) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) -> QvResult {
    if (aBuffer == nullptr) return QV_FAIL(&aDevice, "No buffer", QV_RESULT_INVALID_ARGUMENT);
    // The text lands in a local string that ends with this call, which is why it is copied out and
    // no pointer to it is returned.
    QvString lConfig;
    QvResult lResult = aDevice.GetPortConfig(aPort, lConfig);
    if (lResult != QV_RESULT_OK) return lResult;
    // Room for the text and its terminating zero, or nothing is copied.
    const size_t lLength = strlen(lConfig.c_str());
    // For a text of 6 characters aSize must be at least 7; with 6 the call ends here and the
    // buffer keeps its old content. The size needed is not reported.
    if (aSize < lLength + 1) return QV_RESULT_BUFFER_TOO_SMALL;
    memcpy(aBuffer, lConfig.c_str(), lLength + 1);
    return QV_RESULT_OK;
  });
}

QvResult QvDevice_ReceiveAnswer(void* aHandle, uint32_t aPort, uint8_t* aDst, uint32_t* aSize,
                                uint32_t aTimeout) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    // The order matters: aSize is tested before it is dereferenced. A null aDst is accepted only
    // with a size of 0.
    if (aSize == nullptr || (aDst == nullptr && *aSize != 0))
      return QV_FAIL(&aDevice, "No answer buffer", QV_RESULT_INVALID_ARGUMENT);
    return aDevice.ReceiveAnswer(aPort, aDst, *aSize, aTimeout, 0);
  });
}

QvResult QvDevice_ResetAnswerQueue(void* aHandle, uint32_t aPort) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) { return aDevice.ResetAnswerQueue(aPort); });
}

QvResult QvDevice_SendCommand(void* aHandle, uint32_t aPort, const uint8_t* aSrc, uint32_t aSize,
                              uint32_t aArgument) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    // An empty command may come with a null pointer; a null pointer with a size above 0 is
    // refused.
    if (aSrc == nullptr && aSize != 0) return QV_FAIL(&aDevice, "No command", QV_RESULT_INVALID_ARGUMENT);
    return aDevice.SendCommand(aPort, aSrc, aSize, aArgument);
  });
}

uint32_t QvDevice_GetAnswerQueueSize(void* aHandle, uint32_t aPort) noexcept {
  // A 0 can mean an empty queue, a bad handle or an exception.
  return Forward(aHandle, uint32_t(0), [&](QvDevice& aDevice) { return aDevice.GetAnswerQueueSize(aPort); });
}

QvResult QvDevice_EnableSystemSerialPort(void* aHandle, uint32_t aPort, uint16_t aSystemPort,
                                         const char* aConfig) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    // aConfig is passed on as it is, null included, whereas QvDevice_ConfigPort refuses a null
    // text itself.
    return aDevice.EnableSystemSerialPort(aPort, aSystemPort, aConfig);
  });
}

QvResult QvDevice_DisableSystemSerialPort(void* aHandle) noexcept {
  return Operation(aHandle, [](QvDevice& aDevice) { return aDevice.DisableSystemSerialPort(); });
}

bool QvDevice_IsSystemSerialPortEnabled(void* aHandle) noexcept {
  return Forward(aHandle, false, [](QvDevice& aDevice) { return aDevice.IsSystemSerialPortEnabled(); });
}

// Data channels.

QvResult QvDevice_FlushData(void* aHandle, uint32_t aChannel) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) { return aDevice.FlushData(Channel(aChannel)); });
}

QvResult QvDevice_ReceiveData(void* aHandle, uint32_t aChannel, void* aDst, uint32_t aSize,
                              QvResultEvent* aEvent, DriverSharedMemory* aSharedMemory,
                              const uint32_t* aGrabControl, uint32_t aFlags) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    // The receiving side writes into the buffer and signals the event: neither may be missing.
    if (aDst == nullptr || aSize == 0 || aEvent == nullptr)
      return QV_FAIL(&aDevice, "No buffer or event", QV_RESULT_INVALID_ARGUMENT);
    // aSharedMemory and aGrabControl may be null as far as this function is concerned: they go on
    // unchecked. The last argument of the member is not offered to flat clients and is fixed to
    // null.
    return aDevice.ReceiveData(Channel(aChannel), aDst, aSize, aEvent, aSharedMemory, aGrabControl, aFlags,
                               nullptr);
  });
}

QvResult QvDevice_ReceiveDataToHighMemory(void* aHandle, uint32_t aChannel, uint32_t aBufferSize,
                                          uint32_t aFirstIndex, uint32_t aLastIndex, QvResultEvent* aEvent,
                                          uint32_t* aResult, const uint32_t* aGrabControl) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    // Nothing is tested here, unlike in QvDevice_ReceiveData: the indices, the event and the
    // result pointer reach the member as given.
    return aDevice.ReceiveDataToHighMemory(Channel(aChannel), aBufferSize, aFirstIndex, aLastIndex, aEvent,
                                           aResult, aGrabControl);
  });
}

QvResult QvDevice_SendData(void* aHandle, uint32_t aChannel, const void* aSrc, uint32_t aSize) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    if (aSrc == nullptr && aSize != 0) return QV_FAIL(&aDevice, "No data", QV_RESULT_INVALID_ARGUMENT);
    return aDevice.SendData(Channel(aChannel), aSrc, aSize);
  });
}

QvResult QvDevice_AbortReceiveData(void* aHandle, uint32_t aChannel) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) { return aDevice.AbortReceiveData(Channel(aChannel)); });
}

// Callbacks.

void QvDevice_RegisterCallback(void* aHandle, uint32_t aId, QvDeviceCallback aFunction,
                               void* aContext) noexcept {
  // Forward needs a value to return, so the lambda yields a 0 that is dropped. A caller hence does
  // not learn of a bad handle or an exception.
  Forward(aHandle, 0, [&](QvDevice& aDevice) {
    aDevice.RegisterCallback(aId, aFunction, aContext);
    return 0;
  });
}

void QvDevice_RegisterCallback2(void* aHandle, uint32_t aId, QvDeviceCallbackGPIO aFunction,
                                void* aContext) noexcept {
  Forward(aHandle, 0, [&](QvDevice& aDevice) {
    aDevice.RegisterCallback2(aId, aFunction, aContext);
    return 0;
  });
}

// Resets and the stored configuration.

QvResult QvDevice_Reset(void* aHandle) noexcept {
  return Operation(aHandle, [](QvDevice& aDevice) { return aDevice.Reset(); });
}

QvResult QvDevice_ResetLink(void* aHandle) noexcept {
  return Operation(aHandle, [](QvDevice& aDevice) { return aDevice.ResetLink(); });
}

QvResult QvDevice_ResetModule(void* aHandle) noexcept {
  return Operation(aHandle, [](QvDevice& aDevice) { return aDevice.ResetModule(); });
}

bool QvDevice_SupportsStaticConfiguration(void* aHandle) noexcept {
  return Forward(aHandle, false, [](QvDevice& aDevice) { return aDevice.SupportsStaticConfiguration(); });
}

QvResult QvDevice_SaveConfiguration(void* aHandle, uint32_t aS0, uint32_t aS1, uint32_t aS2,
                                    uint32_t aS3) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    // The switches are 32-bit words at the flat interface, and any value but 0 turns one on: 2
    // counts as true just like 1.
    return aDevice.SaveConfiguration(aS0 != 0, aS1 != 0, aS2 != 0, aS3 != 0);
  });
}

// GPIO control bits.

QvResult QvDevice_WriteGPIO(void* aHandle, uint16_t aSetBits, uint16_t aClearBits,
                            uint32_t aBroadcast) noexcept {
  return Operation(
      aHandle, [&](QvDevice& aDevice) { return aDevice.WriteGPIO(aSetBits, aClearBits, aBroadcast != 0); });
}

QvResult QvDevice_ReadGPIO(void* aHandle, uint16_t* aControlBits, uint16_t* aInputs) noexcept {
  // Asserted here as well as in Operation, because the pointer test below can return before
  // Operation is reached.
  QV_ASSERT(aHandle != 0);
  if (aControlBits == nullptr || aInputs == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return Operation(aHandle, [&](QvDevice& aDevice) { return aDevice.ReadGPIO(aControlBits, aInputs); });
}

// Configuration documents.

QvResult QvDevice_SaveToXML(void* aHandle, void* aDocument) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    if (aDocument == nullptr) return QV_FAIL(&aDevice, "No document", QV_RESULT_INVALID_ARGUMENT);
    // A document handle is no repository handle: it must have been made from a QvXMLDocument
    // pointer. A cast from void cannot check that, so only null is caught.
    return aDevice.SaveToXML(*static_cast<QvXMLDocument*>(aDocument));
  });
}

QvResult QvDevice_LoadFromXML(void* aHandle, void* aDocument) noexcept {
  return Operation(aHandle, [&](QvDevice& aDevice) {
    if (aDocument == nullptr) return QV_FAIL(&aDevice, "No document", QV_RESULT_INVALID_ARGUMENT);
    return aDevice.LoadFromXML(*static_cast<QvXMLDocument*>(aDocument));
  });
}

// Extensions.

uint32_t QvDevice_GetExtensionCount(void* aHandle) noexcept {
  return Forward(aHandle, uint32_t(0), [](QvDevice& aDevice) { return aDevice.GetExtensionCount(); });
}

uint32_t QvDevice_GetExtensionCountByType(void* aHandle, uint32_t aType) noexcept {
  return Forward(aHandle, uint32_t(0),
                 [&](QvDevice& aDevice) { return aDevice.GetExtensionCountByType(aType); });
}

uint32_t QvDevice_GetExtensionIndex(void* aHandle, uint32_t aExtensionID) noexcept {
  // The 0 returned for a bad handle or an exception is also the index of the first extension,
  // since QvDeviceInternal::AddExtension stores the list size minus 1. QvDevice_HasExtension gives
  // an answer that does not mix the two.
  return Forward(aHandle, uint32_t(0),
                 [&](QvDevice& aDevice) { return aDevice.GetExtensionIndex(aExtensionID); });
}

bool QvDevice_HasExtensionByIndex(void* aHandle, uint32_t aIndex) noexcept {
  return Forward(aHandle, false, [&](QvDevice& aDevice) { return aDevice.HasExtensionByIndex(aIndex); });
}

bool QvDevice_HasExtension(void* aHandle, uint32_t aExtensionID) noexcept {
  return Forward(aHandle, false, [&](QvDevice& aDevice) { return aDevice.HasExtension(aExtensionID); });
}

void* QvDevice_GetExtensionByIndex(void* aHandle, uint32_t aIndex) noexcept {
  // No assertion here, so a null handle quietly gives null, as does an index for which nothing is
  // found.
  return Unasserted(aHandle, static_cast<void*>(nullptr), [&](QvDevice& aDevice) -> void* {
    QvDeviceExtension* lExtension = QvDeviceInternal::FindExtensionByIndex(aDevice, aIndex);
    // The extension is handed out as its repository address, so the repository functions take it
    // too. The pointer is the one the look-up found, not a copy, and it dies when
    // QvDeviceInternal::DeleteExtensions deletes the extension.
    return lExtension != nullptr ? Handle(lExtension) : nullptr;
  });
}

void* QvDevice_GetExtension(void* aHandle, uint32_t aExtensionID) noexcept {
  // As by index, but looked up by the extension's identifier, with the same rules for null and for
  // the lifetime of the handle.
  return Unasserted(aHandle, static_cast<void*>(nullptr), [&](QvDevice& aDevice) -> void* {
    QvDeviceExtension* lExtension = QvDeviceInternal::FindExtension(aDevice, aExtensionID);
    return lExtension != nullptr ? Handle(lExtension) : nullptr;
  });
}
