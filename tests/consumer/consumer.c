/* A C program of a kit user, built against the installed kit: connects to the device at the address it
   is given through the device's flat functions, writes a register and reads it back.
     qv-consumer-c A.B.C.D */
#include <stdio.h>
#include <string.h>

#include "QvDevice.h"
#include "QvParameterRepository.h"

int main(int argc, char** argv) {
  char lAddress[32];
  uint32_t lValue = 0;
  void* lConfig;
  void* lDevice;
  QvResult lResult;
  if (argc != 2 || strlen(argv[1]) > 15) {
    fputs("usage: qv-consumer-c A.B.C.D\n", stderr);
    return 2;
  }
  snprintf(lAddress, sizeof(lAddress), "[%s]", argv[1]);
  lConfig = QvConfig_Init();
  lDevice = QvDevice_Init();
  if (lConfig == NULL || lDevice == NULL || QvConfig_AddDevice(lConfig) != QV_RESULT_OK ||
      QvParameterRepository_SetParameterStringByName(lConfig, "IP Address", lAddress, 0) != QV_RESULT_OK ||
      QvParameterRepository_SetParameterIntByName(lConfig, "Access Mode", 1, 0) != QV_RESULT_OK) {
    fputs("qv-consumer-c: the configuration could not be made\n", stderr);
    return 1;
  }
  lResult = QvDevice_Connect2(lDevice, lConfig, 0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-consumer-c: no connection to %s (result %u)\n", argv[1], (unsigned)lResult);
    return 1;
  }
  lResult = QvDevice_WriteRegister(lDevice, 0x2100, 0xC0FFEE21u, 0);
  if (lResult == QV_RESULT_OK) lResult = QvDevice_ReadRegister(lDevice, 0x2100, &lValue, 0);
  QvDevice_Disconnect(lDevice);
  QvDevice_Destroy(lDevice);
  QvConfig_Destroy(lConfig);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-consumer-c: register access failed (result %u)\n", (unsigned)lResult);
    return 1;
  }
  printf("qv-consumer-c: connected to %s, register 0x2100 = 0x%08X\n", argv[1], (unsigned)lValue);
  return lValue == 0xC0FFEE21u ? 0 : 1;
}
