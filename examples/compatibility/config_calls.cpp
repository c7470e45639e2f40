// Includes the configuration's backward-compatibility header first and alone: it must stand by itself.
#include "QvConfigBackwardCompatibility.h"

#include <cstdio>
#include <string>

#include "config_calls.h"

namespace {

int Report(const char* aMember, QvResult aResult) {
  std::printf("%s %u\n", aMember, unsigned(aResult));
  return aResult == QV_RESULT_OK ? 0 : 1;
}

}  // namespace

int CallConfigMembers(QvConfig& aConfig, const std::string& aAddress) {
  int lFailed = Report("AddDevice", aConfig.AddDevice());
  lFailed += Report("SetAddress", aConfig.SetAddress(("[" + aAddress + "]").c_str()));
  lFailed += Report("SetAccessMode", aConfig.SetAccessMode(QvConfig::MODE_UDP));
  lFailed += Report("SetName", aConfig.SetName("Compatibility"));
  lFailed += Report("SetDeviceType", aConfig.SetDeviceType("Corvel"));
  lFailed += Report("SetMulticastAddress", aConfig.SetMulticastAddress("239.1.2.3"));
  lFailed += Report("SetMulticast", aConfig.SetMulticast(false, false));
  lFailed += Report("SetAdapterID", aConfig.SetAdapterID(QvConfig::DEFAULT_ADAPTER_ID));
  lFailed += Report("SetAnswerTimeOut", aConfig.SetAnswerTimeOut(1000));
  lFailed += Report("SetFirstPacketTimeOut", aConfig.SetFirstPacketTimeOut(0));
  lFailed += Report("SetPacketTimeOut", aConfig.SetPacketTimeOut(500));
  lFailed += Report("SetRequestTimeOut", aConfig.SetRequestTimeOut(5000));
  lFailed += Report("SetPacketSize", aConfig.SetPacketSize(1440));

  uint32_t lValue = 0;
  lFailed += Report("GetAnswerTimeOut", aConfig.GetAnswerTimeOut(&lValue));
  lFailed += Report("GetFirstPacketTimeOut", aConfig.GetFirstPacketTimeOut(&lValue));
  lFailed += Report("GetPacketTimeOut", aConfig.GetPacketTimeOut(&lValue));
  lFailed += Report("GetRequestTimeOut", aConfig.GetRequestTimeOut(&lValue));
  lFailed += Report("GetPacketSize", aConfig.GetPacketSize(&lValue));
  lFailed += Report("GetAccessMode", aConfig.GetAccessMode(&lValue));
  char lText[64];
  lFailed += Report("GetAddress", aConfig.GetAddress(lText, sizeof(lText) - 1));
  lFailed += Report("GetName", aConfig.GetName(lText, sizeof(lText) - 1));
  std::printf("name %s\n", lText);
  lFailed += Report("GetDeviceType", aConfig.GetDeviceType(lText, sizeof(lText) - 1));
  lFailed += Report("GetMulticastAddress", aConfig.GetMulticastAddress(lText, sizeof(lText) - 1));
  QvAdapterID lAdapter;
  lFailed += Report("GetAdapterID", aConfig.GetAdapterID(&lAdapter));
  bool lEnabled = true, lMaster = false;
  lFailed += Report("GetMulticast", aConfig.GetMulticast(&lEnabled, &lMaster));
  std::printf("multicast %d master %d\n", int(lEnabled), int(lMaster));
  return lFailed;
}
