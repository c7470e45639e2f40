// QvFlowControl: the delay goes to configuration word 4 as it is set and comes from it as it is read;
// the suggested delay is worked out as it is read.
#include "QvFlowControl.h"

#include <cmath>

#include "DeviceParameterIDs.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"

namespace dp = device_parameter;

namespace {

constexpr int64_t kTickNs = 30;
constexpr int64_t kDelayMax = 65535;

// Nanoseconds per byte on the link, by "Link Speed" item.
double NsPerByte(int64_t aLinkSpeed) {
  switch (aLinkSpeed) {
    case 0:
      return 1000;
    case 1:
      return 100;
    default:
      return 10;
  }
}

}  // namespace

QvFlowControl::QvFlowControl(QvDevice& aDevice)
    : QvDeviceExtension(aDevice, "Flow Control", QV_DEVICE_EXTENSION_FLOW_CONTROL,
                        QV_DEVICE_EXTENSION_FLOW_CONTROL) {
  auto lAdd = [&](uint32_t aID, const char* aName, uint32_t aType, int64_t aMax, int64_t aDefault,
                  uint32_t aAttributes) {
    AddParameter(aName, aType, int64_t(0), aMax, aID, aDefault);
    SetAttributes(aID, aAttributes);
  };
  constexpr uint32_t RO = QV_PARAMETER_ATTRIBUTE_READ_ONLY;
  constexpr uint32_t V = QV_PARAMETER_ATTRIBUTE_VOLATILE;
  constexpr uint32_t H = QV_PARAMETER_ATTRIBUTE_HIGHLIGHTED;
  lAdd(INTER_PACKET_DELAY, "Inter Packet Delay", QV_PARAMETER_INTEGER, kDelayMax, 0,
       QV_PARAMETER_ATTRIBUTE_PERSISTENT);
  lAdd(INTER_PACKET_DELAY_NS, "Inter Packet Delay (ns)", QV_PARAMETER_INTEGER, kDelayMax * kTickNs, 0,
       RO | V);
  lAdd(EXPECTED_DATA_RATE, "Expected Data Rate (bytes/s)", QV_PARAMETER_INTEGER, 120000000, 100000000, H);
  lAdd(LINK_SPEED, "Link Speed", QV_PARAMETER_ENUM, 2, 2, H);
  AddEnumParameterValue(uint32_t(LINK_SPEED), "10 MBits/seconds");
  AddEnumParameterValue(uint32_t(LINK_SPEED), "100 MBits/seconds");
  AddEnumParameterValue(uint32_t(LINK_SPEED), "1000 MBits/seconds");
  SetParameter(uint32_t(LINK_SPEED), int64_t(2));
  lAdd(RESULTING_INTER_PACKET_DELAY, "Resulting Inter-Packet Delay", QV_PARAMETER_INTEGER, kDelayMax, 0,
       RO | V | H);
  PostContruct();
}

QvFlowControl::~QvFlowControl() {}

uint32_t QvFlowControl::SuggestedDelay(double aRate, double aNsPerByte, double aPacketSize) {
  // The packet on the link with 64 bytes of framing, and the period between packet starts.
  const double lOnLink = (aPacketSize + 64) * aNsPerByte;
  const double lPeriod = 1000000000.0 / (aRate / aPacketSize);
  const double lDelay = std::ceil((lPeriod - lOnLink) / double(kTickNs));
  if (!(lDelay > 0)) return 0;
  if (lDelay > double(kDelayMax)) return uint32_t(kDelayMax);
  return uint32_t(lDelay);
}

QvResult QvFlowControl::OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                                       const QvString& aValueS, int64_t aValueI, double aValueD) {
  if (aID != INTER_PACKET_DELAY)
    return QvDeviceExtension::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  if (IsSlave())
    return QV_FAIL(this, "Cannot set flow control in multicast slave mode!", QV_RESULT_STATE_ERROR);
  // A check of the value alone reaches no device.
  if (aTestOnly) return QV_RESULT_OK;
  if (GetDevice().WriteConfig(CONFIG_INTER_PACKET_DELAY, uint16_t(aValueI & 0xFFFF), 0) != QV_RESULT_OK)
    return DeviceFailure();
  SetReadOnlyValue(INTER_PACKET_DELAY_NS, aValueI * kTickNs);
  return QV_RESULT_OK;
}

QvResult QvFlowControl::OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) {
  if (aID == INTER_PACKET_DELAY) {
    uint16_t lWord = 0;
    if (GetDevice().ReadConfigs(CONFIG_INTER_PACKET_DELAY, &lWord, 1, 0) != QV_RESULT_OK)
      return DeviceFailure();
    // Stored only: the repository runs no hook from inside a hook, so nothing is written back.
    SetParameter(uint32_t(INTER_PACKET_DELAY), int64_t(lWord));
    SetReadOnlyValue(INTER_PACKET_DELAY_NS, int64_t(lWord) * kTickNs);
    return QV_RESULT_OK;
  }
  if (aID == RESULTING_INTER_PACKET_DELAY) {
    int64_t lRate = 0;
    int64_t lLink = 2;
    GetParameter(uint32_t(EXPECTED_DATA_RATE), lRate);
    GetParameter(uint32_t(LINK_SPEED), lLink);
    if (lRate != 0) {
      const double lPacketSize = double(GetDevice().GetParameterInt(dp::PACKET_SIZE));
      SetReadOnlyValue(RESULTING_INTER_PACKET_DELAY,
                       int64_t(SuggestedDelay(double(lRate), NsPerByte(lLink), lPacketSize)));
    }
  }
  return QvDeviceExtension::OnParameterGet(aIndex, aID, aName);
}
