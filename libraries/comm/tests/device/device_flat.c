/* The device's flat functions used from C, as a C client uses them: a session with the simulated
   device, in which an image arrives in the client's own buffer and record, and a null handle. */
#include "device_flat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "DriverSharedMemory.h"
#include "QvDeviceExtension.h"
#include "QvEvent.h"

/* Runs the device's C functions in two tests: a table of calls on a null handle, and one connected
   session that goes from connecting through registers, a frame, ports, extensions and XML to
   disconnecting. A failed check does not stop a test; FlatFail adds a line to the caller's report
   and the run goes on, so one failure early in the session can bring others after it. CHECK picks
   up the report by the name aReport, which a function using it must therefore have in scope. */
static void FlatFail(DeviceFlatReport* aReport, int aLine, const char* aCheck) {
  /* New text starts at the present terminator, so the report must come in with a terminated text,
     such as an all-zero one. */
  size_t lUsed = strlen(aReport->mText);
  ++aReport->mFailures;
  /* The size passed is the room left, terminator included: with 4095 characters in place it is 1
     and no more text goes in, while mFailures still counts the failure. */
  snprintf(aReport->mText + lUsed, sizeof(aReport->mText) - lUsed, "device_flat.c:%d: %s\n", aLine, aCheck);
}

/* An expression that evaluates the condition once; #aCondition puts its source text into the
   report, with constants by name. */
#define CHECK(aCondition) ((aCondition) ? (void)0 : FlatFail(aReport, __LINE__, #aCondition))

/* A bound for every wait: a frame on loopback takes milliseconds. */
#define WAIT_MS 10000u

/* aContext must point to an int that outlives the registration. Identifiers other than 0 are not
   counted. */
static uint32_t CountConnect(void* aContext, uint32_t aId) {
  if (aId == 0) ++*(int*)aContext;
  return 0;
}

/* Gives RegisterCallback2 a function of the right type. */
static uint32_t IgnoreGPIO(void* aContext, uint32_t aId, uint32_t aValue, QvInterruptStatus aStatus) {
  (void)aContext;
  (void)aId;
  (void)aValue;
  (void)aStatus;
  return 0;
}

void DeviceFlatTest_NullHandles(DeviceFlatReport* aReport) {
  /* These starting values are marks: they are compared after the calls, and a changed one shows
     that a refused call wrote through its pointer. */
  uint8_t lByte = 7;
  uint32_t lWord = 7;
  uint16_t lHalf = 7;
  uint32_t lSize = 4;
  char lText[8] = "keep";
  uint8_t lData[4] = {0};
  DriverSharedMemory lRecord;
  QvResultEvent* lEvent = QvResultEvent_Init(1, 0);
  void* lConfig = QvConfig_Init();
  memset(&lRecord, 0, sizeof(lRecord));

  /* The calls run while the array is being initialized, in an order C does not fix, so no row may
     depend on another. Functions that return a pointer are compared with NULL in the row, where 1
     means that null came back. */
  const struct {
    const char* mCall;
    uint32_t mGot;
    uint32_t mWant;
  } kCases[] = {
      {"IsConnected", QvDevice_IsConnected(NULL), 0},
      {"GetConfig", QvDevice_GetConfig(NULL) == NULL, 1},
      {"GetChangedStatus", QvDevice_GetChangedStatus(NULL), 0},
      {"GetDeviceInfo",
       QvDevice_GetDeviceInfo(NULL, &lByte, &lByte, &lByte, &lByte, &lByte, &lByte, &lByte, &lByte, &lByte,
                              &lByte, &lByte, &lByte, &lByte, &lByte, &lByte, &lByte, &lByte),
       QV_RESULT_INVALID_ARGUMENT},
      {"GetNextRequestID", QvDevice_GetNextRequestID(NULL), 0},
      {"Connect2", QvDevice_Connect2(NULL, lConfig, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Disconnect", QvDevice_Disconnect(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"ReadRegister", QvDevice_ReadRegister(NULL, 0, &lWord, 0), QV_RESULT_INVALID_ARGUMENT},
      {"WriteRegister", QvDevice_WriteRegister(NULL, 0, 1, 0), QV_RESULT_INVALID_ARGUMENT},
      {"ReadConfig", QvDevice_ReadConfig(NULL, 0, &lHalf, 0), QV_RESULT_INVALID_ARGUMENT},
      {"WriteConfig", QvDevice_WriteConfig(NULL, 0, 1, 0), QV_RESULT_INVALID_ARGUMENT},
      {"IsPortAvailable", QvDevice_IsPortAvailable(NULL, QV_DEVICE_PORT_SERIAL_0), 0},
      {"IsPortUsingInterrupts", QvDevice_IsPortUsingInterrupts(NULL, QV_DEVICE_PORT_SERIAL_0), 0},
      {"ConfigPort", QvDevice_ConfigPort(NULL, 1, "8N1-9600"), QV_RESULT_INVALID_ARGUMENT},
      {"GetPortConfig", QvDevice_GetPortConfig(NULL, 1, lText, sizeof(lText)), QV_RESULT_INVALID_ARGUMENT},
      {"ReceiveAnswer", QvDevice_ReceiveAnswer(NULL, 1, lData, &lSize, 0), QV_RESULT_INVALID_ARGUMENT},
      {"ResetAnswerQueue", QvDevice_ResetAnswerQueue(NULL, 1), QV_RESULT_INVALID_ARGUMENT},
      {"SendCommand", QvDevice_SendCommand(NULL, 1, lData, sizeof(lData), 0), QV_RESULT_INVALID_ARGUMENT},
      {"GetAnswerQueueSize", QvDevice_GetAnswerQueueSize(NULL, 1), 0},
      {"EnableSystemSerialPort", QvDevice_EnableSystemSerialPort(NULL, 1, 3, NULL),
       QV_RESULT_INVALID_ARGUMENT},
      {"DisableSystemSerialPort", QvDevice_DisableSystemSerialPort(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"IsSystemSerialPortEnabled", QvDevice_IsSystemSerialPortEnabled(NULL), 0},
      {"FlushData", QvDevice_FlushData(NULL, 0), QV_RESULT_INVALID_ARGUMENT},
      {"ReceiveData", QvDevice_ReceiveData(NULL, 0, lData, sizeof(lData), lEvent, &lRecord, NULL, 0),
       QV_RESULT_INVALID_ARGUMENT},
      {"ReceiveDataToHighMemory", QvDevice_ReceiveDataToHighMemory(NULL, 0, 4096, 0, 1, lEvent, &lWord, NULL),
       QV_RESULT_INVALID_ARGUMENT},
      {"SendData", QvDevice_SendData(NULL, 0, lData, sizeof(lData)), QV_RESULT_INVALID_ARGUMENT},
      {"AbortReceiveData", QvDevice_AbortReceiveData(NULL, 0), QV_RESULT_INVALID_ARGUMENT},
      {"Reset", QvDevice_Reset(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"ResetLink", QvDevice_ResetLink(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"ResetModule", QvDevice_ResetModule(NULL), QV_RESULT_INVALID_ARGUMENT},
      {"SupportsStaticConfiguration", QvDevice_SupportsStaticConfiguration(NULL), 0},
      {"SaveConfiguration", QvDevice_SaveConfiguration(NULL, 1, 0, 0, 0), QV_RESULT_INVALID_ARGUMENT},
      {"SaveToXML", QvDevice_SaveToXML(NULL, lConfig), QV_RESULT_INVALID_ARGUMENT},
      {"LoadFromXML", QvDevice_LoadFromXML(NULL, lConfig), QV_RESULT_INVALID_ARGUMENT},
      {"GetExtensionCount", QvDevice_GetExtensionCount(NULL), 0},
      {"GetExtensionCountByType", QvDevice_GetExtensionCountByType(NULL, 0x1005), 0},
      /* 0, not the 0xFFFFFFFF of an identifier that is not in the table */
      {"GetExtensionIndex", QvDevice_GetExtensionIndex(NULL, 0x1005), 0},
      {"HasExtensionByIndex", QvDevice_HasExtensionByIndex(NULL, 0), 0},
      {"HasExtension", QvDevice_HasExtension(NULL, 0x1005), 0},
      {"GetExtensionByIndex", QvDevice_GetExtensionByIndex(NULL, 0) == NULL, 1},
      {"GetExtension", QvDevice_GetExtension(NULL, 0x1005) == NULL, 1},
      {"QvDeviceExtension_GetType", QvDeviceExtension_GetType(NULL), 0},
      /* the one without a debug check */
      {"QvDeviceExtension_GetDevice", QvDeviceExtension_GetDevice(NULL) == NULL, 1},
      {"QvDeviceExtension_LoadFromDevice", QvDeviceExtension_LoadFromDevice(NULL),
       QV_RESULT_INVALID_ARGUMENT},
      {"QvDeviceExtension_SaveToDevice", QvDeviceExtension_SaveToDevice(NULL), QV_RESULT_INVALID_ARGUMENT},
  };
  size_t i;
  for (i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    /* FlatFail is called directly because the line number is the same for all rows; the row's name
       tells which call failed. */
    if (kCases[i].mGot != kCases[i].mWant) FlatFail(aReport, __LINE__, kCases[i].mCall);
  }
  /* These three calls have no result to compare; the test is that they return. With its null
     context, CountConnect would write through a null pointer if it were called with identifier 0. */
  QvDevice_RegisterCallback(NULL, 0, CountConnect, NULL);
  QvDevice_RegisterCallback2(NULL, 1, IgnoreGPIO, NULL);
  QvDevice_Destroy(NULL);

  /* Nothing was written through the pointers handed in. */
  CHECK(lByte == 7 && lWord == 7 && lHalf == 7 && lSize == 4 && strcmp(lText, "keep") == 0);
  /* The refused receptions returned QV_RESULT_INVALID_ARGUMENT, but the event must not have taken
     on that result, nor the record a size. */
  CHECK(lRecord.Size == 0 && QvResultEvent_GetResult(lEvent) == QV_RESULT_INTERNAL_ERROR);
  QvConfig_Destroy(lConfig);
  QvResultEvent_Destroy(lEvent);
}

/* One frame into the client's buffer: 2048 bytes and its record; the rest of the buffer untouched. */
static void ReceiveOneFrame(DeviceFlatReport* aReport, void* aDevice) {
  /* FRAME is 64 * 32 = 2048 bytes and BUFFER 4096, so the upper half serves as a guard area behind
     the frame. */
  enum { FRAME = 64 * 32, BUFFER = 2 * FRAME };
  uint8_t* lBuffer = (uint8_t*)malloc(BUFFER);
  DriverSharedMemory lRecord;
  QvResultEvent* lEvent = QvResultEvent_Init(1, 0);
  /* The grab control word that asks the device for a frame; the session's later reception passes
     NULL instead and stays unanswered. */
  const uint32_t lGrab = 1;
  size_t i;
  int lTouched = 0;
  int lPast = 0;
  memset(lBuffer, 0xA5, BUFFER);
  /* With all bits set, the record holds neither the size 2048 nor the lost count 0 checked below,
     so both must have been written by the reception. */
  memset(&lRecord, 0xFF, sizeof(lRecord));

  CHECK(QvDevice_ReceiveData(aDevice, 0, lBuffer, BUFFER, lEvent, &lRecord, &lGrab, 0) == QV_RESULT_OK);
  /* ReceiveData returns before the frame is there, so the buffer and the record are looked at
     after this wait. */
  CHECK(QvSynchro_WaitUntilSignaledEx((QvSynchro*)lEvent, WAIT_MS) == QV_RESULT_OK);
  CHECK(QvResultEvent_GetResult(lEvent) == QV_RESULT_OK);
  CHECK(lRecord.Size == FRAME);
  CHECK(lRecord.LostPacketCount == 0);
  /* One byte that differs from the fill is enough, since a pixel may itself have the value 0xA5. */
  for (i = 0; i < FRAME; ++i) lTouched |= lBuffer[i] != 0xA5;
  /* Here a single changed byte at offset 2048 or above is a failure. */
  for (i = FRAME; i < BUFFER; ++i) lPast |= lBuffer[i] != 0xA5;
  CHECK(lTouched);
  CHECK(!lPast);
  free(lBuffer);
  QvResultEvent_Destroy(lEvent);
}

void DeviceFlatTest_Session(DeviceFlatReport* aReport, const char* aAddress, void* aDocument) {
  char lAddress[32];
  uint8_t lInfo[17];
  uint32_t lValue = 0;
  uint16_t lHalf = 0;
  char lText[16];
  int lConnects = 0;
  uint8_t lData[16];
  void* lConfig = QvConfig_Init();
  void* lDevice = QvDevice_Init();
  QvResultEvent* lEvent = QvResultEvent_Init(1, 0);
  /* The parameter takes the address in brackets. The longest dotted address has 15 characters,
     which with two brackets and the terminator makes 18 of the 32 bytes. */
  snprintf(lAddress, sizeof(lAddress), "[%s]", aAddress);
  CHECK(lConfig != NULL && lDevice != NULL && lEvent != NULL);

  /* Connected through a configuration, as an application does. */
  CHECK(QvConfig_AddDevice(lConfig) == QV_RESULT_OK);
  /* The settings go into the entry just added; a configuration without a current entry is refused
     at connection. */
  CHECK(QvParameterRepository_SetParameterStringByName(lConfig, "IP Address", lAddress, 0) == QV_RESULT_OK);
  CHECK(QvParameterRepository_SetParameterIntByName(lConfig, "Access Mode", 1, 0) == QV_RESULT_OK);
  CHECK(QvParameterRepository_SetParameterStringByName(lConfig, "Device Name", "Flat", 0) == QV_RESULT_OK);
  /* Neither null nor a handle of another kind passes as a configuration. The connection that
     follows on the same handle shows that the refusals did it no harm. */
  CHECK(QvDevice_Connect2(lDevice, NULL, 0) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvDevice_Connect2(lDevice, lDevice, 0) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvDevice_Connect2(lDevice, lConfig, 0) == QV_RESULT_OK);
  CHECK(QvDevice_IsConnected(lDevice));
  /* Reading the status also clears it, so a second read here would give false. */
  CHECK(QvDevice_GetChangedStatus(lDevice));
  CHECK(QvParameterRepository_GetParameterStringByName(QvDevice_GetConfig(lDevice), "Device Name", lText,
                                                       sizeof(lText)) == QV_RESULT_OK &&
        strcmp(lText, "Flat") == 0);
  /* The handle is a repository handle too. */
  CHECK(strcmp(QvParameterRepository_GetName(lDevice), "Corvel") == 0);

  CHECK(QvDevice_GetDeviceInfo(lDevice, &lInfo[0], &lInfo[1], &lInfo[2], &lInfo[3], &lInfo[4], &lInfo[5],
                               &lInfo[6], &lInfo[7], &lInfo[8], &lInfo[9], &lInfo[10], &lInfo[11], &lInfo[12],
                               &lInfo[13], &lInfo[14], &lInfo[15], &lInfo[16]) == QV_RESULT_OK);
  /* The channel count comes last, after 4 identity bytes, 6 of the MAC address, 4 of the IP
     address and 2 of the version: index 16. */
  CHECK(lInfo[16] == 1);
  /* The order in which the two calls run is not fixed, so the check asks for different values, not
     for rising ones. */
  CHECK(QvDevice_GetNextRequestID(lDevice) != QvDevice_GetNextRequestID(lDevice));

  /* One word at a time. */
  CHECK(QvDevice_WriteRegister(lDevice, 0x2100, 0xC0FFEE21u, 0) == QV_RESULT_OK);
  /* The value stays in the register and is read again after the high memory refusal. */
  CHECK(QvDevice_ReadRegister(lDevice, 0x2100, &lValue, 0) == QV_RESULT_OK && lValue == 0xC0FFEE21u);
  CHECK(QvDevice_ReadRegister(lDevice, 0x2100, NULL, 0) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvDevice_ReadConfig(lDevice, 0, &lHalf, 0) == QV_RESULT_OK);
  CHECK(QvDevice_ReadConfig(lDevice, 0, NULL, 0) == QV_RESULT_INVALID_ARGUMENT);

  ReceiveOneFrame(aReport, lDevice);
  /* The device has one channel; a reception needs a buffer and an event. */
  CHECK(QvDevice_ReceiveData(lDevice, 1, lData, sizeof(lData), lEvent, NULL, NULL, 0) ==
        QV_RESULT_INVALID_ARGUMENT);
  /* Apart from the null buffer, this is the call that succeeds below, so the refusal can be put
     down to that argument; the next check does the same with the event. */
  CHECK(QvDevice_ReceiveData(lDevice, 0, NULL, sizeof(lData), lEvent, NULL, NULL, 0) ==
        QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvDevice_ReceiveData(lDevice, 0, lData, sizeof(lData), NULL, NULL, NULL, 0) ==
        QV_RESULT_INVALID_ARGUMENT);
  /* A reception nobody answers ends when it is aborted. */
  CHECK(QvDevice_ReceiveData(lDevice, 0, lData, sizeof(lData), lEvent, NULL, NULL, 0) == QV_RESULT_OK);
  CHECK(QvDevice_AbortReceiveData(lDevice, 0) == QV_RESULT_OK);
  /* The wait returns the result the event was completed with, so an abort shows up as
     QV_RESULT_ABORTED, not as a plain success. */
  CHECK(QvSynchro_WaitUntilSignaledEx((QvSynchro*)lEvent, WAIT_MS) == QV_RESULT_ABORTED);
  CHECK(QvDevice_FlushData(lDevice, 0) == QV_RESULT_OK);
  /* High memory needs the performance driver: refused, and the connection stays as it was. */
  CHECK(QvDevice_ReceiveDataToHighMemory(lDevice, 0, 4096, 0, 0, lEvent, NULL, NULL) ==
        QV_RESULT_NOT_SUPPORTED);
  CHECK(QvDevice_ReadRegister(lDevice, 0x2100, &lValue, 0) == QV_RESULT_OK && lValue == 0xC0FFEE21u);
  CHECK(QvDevice_SendData(lDevice, 0, lData, 3) == QV_RESULT_OK);

  /* A port's configuration text needs room for its terminating zero. */
  CHECK(QvDevice_IsPortAvailable(lDevice, QV_DEVICE_PORT_SERIAL_0));
  CHECK(!QvDevice_IsPortAvailable(lDevice, QV_DEVICE_PORT_BULK_3));
  CHECK(QvDevice_ConfigPort(lDevice, QV_DEVICE_PORT_SERIAL_0, "8E1-19200") == QV_RESULT_OK);
  CHECK(QvDevice_ConfigPort(lDevice, QV_DEVICE_PORT_SERIAL_0, NULL) == QV_RESULT_INVALID_ARGUMENT);
  /* The fill makes any write by the refused call below visible. */
  memset(lText, 'x', sizeof(lText));
  /* "8E1-19200" has 9 characters and needs 10 bytes, so 9 is the largest size that must be
     refused. */
  CHECK(QvDevice_GetPortConfig(lDevice, QV_DEVICE_PORT_SERIAL_0, lText, 9) == QV_RESULT_BUFFER_TOO_SMALL);
  CHECK(lText[0] == 'x' && lText[8] == 'x');
  CHECK(QvDevice_GetPortConfig(lDevice, QV_DEVICE_PORT_SERIAL_0, lText, 10) == QV_RESULT_OK);
  CHECK(strcmp(lText, "8E1-19200") == 0);
  CHECK(QvDevice_GetPortConfig(lDevice, QV_DEVICE_PORT_SERIAL_0, NULL, 10) == QV_RESULT_INVALID_ARGUMENT);

  /* This device has flow control alone, and no GPIO control bits. */
  CHECK(QvDevice_GetExtensionCount(lDevice) == 1);
  CHECK(QvDevice_GetExtensionIndex(lDevice, 0x1007) == 0);
  /* An identifier that is not found gives 0xFFFFFFFF, because 0 is the index of a real entry, as
     the line above shows. */
  CHECK(QvDevice_GetExtensionIndex(lDevice, 0x1005) == 0xFFFFFFFFu);
  CHECK(!QvDevice_HasExtension(lDevice, 0x1005) && !QvDevice_HasExtensionByIndex(lDevice, 1));
  CHECK(QvDevice_GetExtension(lDevice, 0x1005) == NULL && QvDevice_GetExtensionByIndex(lDevice, 1) == NULL);
  CHECK(QvDevice_GetExtensionByIndex(lDevice, 0) == QvDevice_GetExtension(lDevice, 0x1007));
  {
    /* The extension is not destroyed here, and it is used while connected: disconnecting empties
       the device's extension table. */
    void* lFlow = QvDevice_GetExtension(lDevice, QV_DEVICE_EXTENSION_FLOW_CONTROL);
    CHECK(QvDeviceExtension_GetType(lFlow) == QV_DEVICE_EXTENSION_FLOW_CONTROL);
    CHECK(QvDeviceExtension_GetDevice(lFlow) == lDevice);
    CHECK(QvDeviceExtension_LoadFromDevice(lFlow) == QV_RESULT_OK);
    CHECK(QvDeviceExtension_SaveToDevice(lFlow) == QV_RESULT_OK);
  }

  /* Saved and loaded back through the document. */
  CHECK(QvDevice_SaveToXML(lDevice, aDocument) == QV_RESULT_OK);
  /* Changed after saving, so that the load has something to undo: 5000 read back means the saved
     value returned, 7000 that the load did not reach the parameter. */
  CHECK(QvParameterRepository_SetParameterIntByName(lDevice, "Request Timeout", 7000, 0) == QV_RESULT_OK);
  CHECK(QvDevice_LoadFromXML(lDevice, aDocument) == QV_RESULT_OK);
  {
    int64_t lTimeout = 0;
    CHECK(QvParameterRepository_GetParameterIntByName(lDevice, "Request Timeout", &lTimeout) ==
              QV_RESULT_OK &&
          lTimeout == 5000);
  }
  CHECK(QvDevice_SaveToXML(lDevice, NULL) == QV_RESULT_INVALID_ARGUMENT);

  /* A module reset runs the whole connection again, and the connect callback with it. */
  QvDevice_RegisterCallback(lDevice, 0, CountConnect, &lConnects);
  CHECK(QvDevice_ResetModule(lDevice) == QV_RESULT_OK);
  /* The callback was registered after the first connection, so this one call belongs to the reset. */
  CHECK(lConnects == 1);
  /* Taken off before the tear-down, since the context points to a local variable of this function. */
  QvDevice_RegisterCallback(lDevice, 0, NULL, NULL);

  CHECK(QvDevice_Disconnect(lDevice) == QV_RESULT_OK);
  QvDevice_Destroy(lDevice);
  QvConfig_Destroy(lConfig);
  QvResultEvent_Destroy(lEvent);
}
