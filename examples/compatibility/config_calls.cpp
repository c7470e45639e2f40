// Includes the configuration's backward-compatibility header first and alone: it must stand by itself.
#include "QvConfigBackwardCompatibility.h"

#include <cstdio>
#include <string>

#include "config_calls.h"

namespace {

// Builds one device entry in a QvConfig, reads it back, prints a line for each call and counts the
// failures. ConfigCallsReport prints a call's result beside its name and turns it into 0 or 1, and
// CallConfigMembers adds these up: two failed calls make it return 2. AddDevice runs first,
// because the setters fill in the entry and the getters then read it. A failed call does not stop
// the run.
int ConfigCallsReport(const char* aMember, QvResult aResult) {
  std::printf("%s %u\n", aMember, unsigned(aResult));
  return aResult == QV_RESULT_OK ? 0 : 1;
}

}  // namespace

int CallConfigMembers(QvConfig& aConfig, const std::string& aAddress) {
  int lFailed = ConfigCallsReport("AddDevice", aConfig.AddDevice());
  // The address goes in between square brackets, so A.B.C.D is passed as "[A.B.C.D]". The joined
  // string is a temporary that lives to the end of the statement, so the pointer stays valid
  // during the call.
  lFailed += ConfigCallsReport("SetAddress", aConfig.SetAddress(("[" + aAddress + "]").c_str()));
  lFailed += ConfigCallsReport("SetAccessMode", aConfig.SetAccessMode(QvConfig::MODE_UDP));
  lFailed += ConfigCallsReport("SetName", aConfig.SetName("Compatibility"));
  lFailed += ConfigCallsReport("SetDeviceType", aConfig.SetDeviceType("Corvel"));
  lFailed += ConfigCallsReport("SetMulticastAddress", aConfig.SetMulticastAddress("239.1.2.3"));
  lFailed += ConfigCallsReport("SetMulticast", aConfig.SetMulticast(false, false));
  lFailed += ConfigCallsReport("SetAdapterID", aConfig.SetAdapterID(QvConfig::DEFAULT_ADAPTER_ID));
  lFailed += ConfigCallsReport("SetAnswerTimeOut", aConfig.SetAnswerTimeOut(1000));
  lFailed += ConfigCallsReport("SetFirstPacketTimeOut", aConfig.SetFirstPacketTimeOut(0));
  lFailed += ConfigCallsReport("SetPacketTimeOut", aConfig.SetPacketTimeOut(500));
  lFailed += ConfigCallsReport("SetRequestTimeOut", aConfig.SetRequestTimeOut(5000));
  lFailed += ConfigCallsReport("SetPacketSize", aConfig.SetPacketSize(1440));

  uint32_t lValue = 0;
  lFailed += ConfigCallsReport("GetAnswerTimeOut", aConfig.GetAnswerTimeOut(&lValue));
  lFailed += ConfigCallsReport("GetFirstPacketTimeOut", aConfig.GetFirstPacketTimeOut(&lValue));
  lFailed += ConfigCallsReport("GetPacketTimeOut", aConfig.GetPacketTimeOut(&lValue));
  lFailed += ConfigCallsReport("GetRequestTimeOut", aConfig.GetRequestTimeOut(&lValue));
  lFailed += ConfigCallsReport("GetPacketSize", aConfig.GetPacketSize(&lValue));
  lFailed += ConfigCallsReport("GetAccessMode", aConfig.GetAccessMode(&lValue));
  char lText[64];
  lFailed += ConfigCallsReport("GetAddress", aConfig.GetAddress(lText, sizeof(lText) - 1));
  lFailed += ConfigCallsReport("GetName", aConfig.GetName(lText, sizeof(lText) - 1));
  // Four getters share lText, so the name has to be printed before GetDeviceType reuses the
  // buffer.
  std::printf("name %s\n", lText);
  lFailed += ConfigCallsReport("GetDeviceType", aConfig.GetDeviceType(lText, sizeof(lText) - 1));
  lFailed += ConfigCallsReport("GetMulticastAddress", aConfig.GetMulticastAddress(lText, sizeof(lText) - 1));
  QvAdapterID lAdapter;
  lFailed += ConfigCallsReport("GetAdapterID", aConfig.GetAdapterID(&lAdapter));
  // lEnabled starts as true, the opposite of what SetMulticast was given, so "multicast 0" shows
  // that GetMulticast wrote the flag.
  bool lEnabled = true, lMaster = false;
  lFailed += ConfigCallsReport("GetMulticast", aConfig.GetMulticast(&lEnabled, &lMaster));
  std::printf("multicast %d master %d\n", int(lEnabled), int(lMaster));
  return lFailed;
}
