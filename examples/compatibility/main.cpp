// qv-compatibility: a program written against the kit's older plain members of QvDevice and QvConfig,
// as a program of before the device extensions would call them. It builds a configuration entry for the
// device at --address, connects, calls every member once and prints "<member> <result>" for each, then
// "<calls> calls, <failed> failed". It ends with 0 once connected, 1 when the device does not connect,
// 2 for bad arguments. The time-stamp and GPIO writes are never broadcast: they reach that device alone.
//   qv-compatibility --address A.B.C.D
//
// This file includes the device's backward-compatibility header first and alone, config_calls.cpp the
// configuration's: each must stand by itself.
#include "QvDeviceBackwardCompatibility.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "QvProgramOptions.h"
#include "config_calls.h"

namespace {

// Calls the older members of QvConfig and QvDevice for one device and tallies how they went. main
// reads the address, lets CallConfigMembers fill a QvConfig, connects a QvDevice with it and
// passes the device to CallDeviceMembers. That function hands results to Report and plain values
// to Show; both raise gCalls, and the counters are printed at the end. The configuration's
// failures come back as a return value and get a line of their own.
int gCalls = 0;
// Only Report raises this, because a plain value has no result to judge. Ten Report calls with one
// failure and five Show calls end as "15 calls, 1 failed".
int gFailed = 0;

void Report(const char* aMember, QvResult aResult) {
  ++gCalls;
  if (aResult != QV_RESULT_OK) ++gFailed;
  std::printf("%s %u\n", aMember, unsigned(aResult));
}

// A bool passed as aValue converts to 0 or 1, so a yes-or-no answer prints as "<member> = 1" or
// "<member> = 0".
void Show(const char* aMember, uint32_t aValue) {
  ++gCalls;
  std::printf("%s = %u\n", aMember, unsigned(aValue));
}

// Runs straight through without stopping at a failure: a call that the device refuses is counted
// and the next one follows. The getters share a few scratch variables, so a value lasts only until
// a later getter writes the same element.
void CallDeviceMembers(QvDevice& aDevice) {
  // The arrays are sized for the widest getters: GetDebouncing fills four words and
  // GetGPIOFunction sixteen bytes. A getter with more outputs needs a larger array.
  uint16_t w[4] = {};
  uint8_t b[16] = {};
  bool f[2] = {};
  uint32_t d = 0;
  double lFrequency = 0;

  Show("GetPulseGeneratorCount", aDevice.GetPulseGeneratorCount());
  Report("SetPulseGenerator", aDevice.SetPulseGenerator(0, 10, 20, 0, true, 0));  // trigger mode 0
  Report("SetPulseGenerator(level)", aDevice.SetPulseGenerator(1, 10, 20, 0, false, true));
  // The type of the last pointer selects the overload, a byte for the trigger mode and a bool for
  // the level. Generator 0 was set in the first form and generator 1 in the second, so each is
  // read back in the form it was written.
  Report("GetPulseGenerator", aDevice.GetPulseGenerator(0, &w[0], &w[1], &b[0], &f[0], &b[1]));
  Report("GetPulseGenerator(level)", aDevice.GetPulseGenerator(1, &w[0], &w[1], &b[0], &f[0], &f[1]));

  Report("SetGPIOLookUpTable", aDevice.SetGPIOLookUpTable("Q0 = I7"));
  Report("SetGPIOConfiguration", aDevice.SetGPIOConfiguration(0, 1, 2, 3, 4, 5, 6, 7));
  Report("GetGPIOConfiguration",
         aDevice.GetGPIOConfiguration(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]));

  Show("SupportsDebouncing", aDevice.SupportsDebouncing());
  Report("SetDebouncing", aDevice.SetDebouncing(1, 2, 3, 4));
  Report("GetDebouncing", aDevice.GetDebouncing(&w[0], &w[1], &w[2], &w[3]));
  Report("GetDebouncing(two)", aDevice.GetDebouncing(&w[0], &w[1]));

  Show("SupportsGPIOFunctionSelect", aDevice.SupportsGPIOFunctionSelect());
  Report("SetGPIOFunction", aDevice.SetGPIOFunction(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  Report("GetGPIOFunction",
         aDevice.GetGPIOFunction(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10],
                                 &b[11], &b[12], &b[13], &b[14], &b[15]));
  Report("GetGPIOFunction(four)", aDevice.GetGPIOFunction(&b[0], &b[1], &b[2], &b[3]));

  // The count is printed but does not steer the calls below. They use index 0 whatever it is, so a
  // device that reports 0 still gets them and their results are reported. The delayer and counter
  // blocks work the same way.
  Show("GetRescalerCount", aDevice.GetRescalerCount());
  Show("GetRescalerSize", aDevice.GetRescalerSize());
  Report("SetRescaler", aDevice.SetRescaler(0, 0, 1, 100, 0, false, 0, 10));
  Report("GetRescaler", aDevice.GetRescaler(0, &b[0], &b[1], &w[0], &b[2], &f[0], &b[3], &w[1]));
  Report("GetRescalerInputFrequency", aDevice.GetRescalerInputFrequency(0, &lFrequency));
  Report("GetBestRescalerSettings", aDevice.GetBestRescalerSettings(0, 1000.0, &b[0], &b[1], &d));

  Show("GetDelayerCount", aDevice.GetDelayerCount());
  Report("SetDelayer", aDevice.SetDelayer(0, 5, 0, 0));
  Report("GetDelayer", aDevice.GetDelayer(0, &w[0], &b[0], &b[1]));

  Show("GetCounterCount", aDevice.GetCounterCount());
  Report("SetCounter", aDevice.SetCounter(0, 1, 0, 0, 0));
  Report("GetCounter", aDevice.GetCounter(0, &b[0], &b[1], &b[2], &b[3]));
  Report("SetCounterCompareValue", aDevice.SetCounterCompareValue(0, 100));
  Report("GetCounterCompareValue", aDevice.GetCounterCompareValue(0, &d));
  Report("GetCurrentCounterValue", aDevice.GetCurrentCounterValue(0, &d));

  Show("SupportsTimestampCounter", aDevice.SupportsTimestampCounter());
  // The last argument here, in SetTimestampCounterSetValue and in WriteGPIO is the broadcast
  // choice. It has to stay false, or the write would no longer be confined to the connected
  // device.
  Report("SetTimestampCounter", aDevice.SetTimestampCounter(0, 0, 0, 0, 0, 0, false));
  Report("GetTimestampCounter", aDevice.GetTimestampCounter(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]));
  Report("SetTimestampCounterSetValue", aDevice.SetTimestampCounterSetValue(1000, false));
  Report("GetTimestampCounterSetValue", aDevice.GetTimestampCounterSetValue(&d));
  Report("GetTimestampCounterCurrentValue", aDevice.GetTimestampCounterCurrentValue(&d));

  Show("SupportsTimestampTriggers", aDevice.SupportsTimestampTriggers());
  Show("IsTimestampTriggerFIFOFull", aDevice.IsTimestampTriggerFIFOFull());
  Show("IsTimestampTriggerFIFOEmpty", aDevice.IsTimestampTriggerFIFOEmpty());
  Report("SetTimestampTrigger", aDevice.SetTimestampTrigger(1, 0, 5000));
  Report("ClearTimestampTriggers", aDevice.ClearTimestampTriggers());

  Report("WriteGPIO", aDevice.WriteGPIO(1, 2, false));
  Report("ReadGPIO", aDevice.ReadGPIO(&w[0], &w[1]));

  Show("CanEnableGPIOInterrupts", aDevice.CanEnableGPIOInterrupts());
  Report("SetGPIOInterrupts", aDevice.SetGPIOInterrupts(0x5));
  Report("GetGPIOInterrupts", aDevice.GetGPIOInterrupts(&w[0]));
  // Prints the mask that GetGPIOInterrupts has just stored, so it must come before
  // GetInterPacketDelay reuses w[0]. If the device returns the 0x5 set above, the line reads
  // "interrupt mask = 5". It raises gCalls by one as well.
  Show("interrupt mask", w[0]);

  Report("SetInterPacketDelay", aDevice.SetInterPacketDelay(100));
  Report("GetInterPacketDelay", aDevice.GetInterPacketDelay(&w[0]));

  Report("GetPacketSize(out)", aDevice.GetPacketSize(&d));
  Show("GetPacketSize", aDevice.GetPacketSize());
  Show("GetAnswerTimeOut", aDevice.GetAnswerTimeOut());
  Show("GetFirstPacketTimeOut", aDevice.GetFirstPacketTimeOut());
  Show("GetPacketTimeOut", aDevice.GetPacketTimeOut());
  Show("GetRequestTimeOut", aDevice.GetRequestTimeOut());
  Show("GetCommandRetryCount", aDevice.GetCommandRetryCount());
  // Writes back the size the device reports now, so the setter is exercised without asking for a
  // different size. The inner GetPacketSize does not pass through Show and adds nothing to gCalls.
  Report("SetPacketSize", aDevice.SetPacketSize(aDevice.GetPacketSize()));
  // These time-outs, 1000, 0 and 500, are the ones CallConfigMembers put into the entry, so the
  // calls ask for nothing other than what the connection was configured with. Change both places
  // together.
  Report("SetAnswerTimeOut", aDevice.SetAnswerTimeOut(1000));
  Report("SetFirstPacketTimeOut", aDevice.SetFirstPacketTimeOut(0));
  Report("SetPacketTimeOut", aDevice.SetPacketTimeOut(500));
  Report("SetCommandRetryCount", aDevice.SetCommandRetryCount(3));
  Report("GetDataGenEnable", aDevice.GetDataGenEnable(&f[0]));
  // Puts back the state read on the line before, so a successful pair leaves the setting as it
  // was. The read must stay first, because f[0] also served earlier getters.
  Report("SetDataGenEnable", aDevice.SetDataGenEnable(f[0]));
  Show("GetChannelCount", aDevice.GetChannelCount());
}

}  // namespace

const char kUsage[] =
    "usage: qv-compatibility --address A.B.C.D\n"
    "  --address A.B.C.D  the device to connect to; every member is called once and printed with its\n"
    "                     result\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 once connected, 1 when the device does not connect, 2 for bad arguments\n";

int main(int aCount, char** aArguments) {
  const qv_program_options::Program lProgram{
      "qv-compatibility", kUsage, {{"address", true, 0, 1, "A.B.C.D, a device's IPv4 address"}}};
  qv_program_options::Arguments lGiven;
  // A status of 0 or more means that the run ends here with that exit status; a negative one means
  // carry on.
  if (const int lStatus = qv_program_options::Parse(aCount, aArguments, lProgram, lGiven); lStatus >= 0)
    return lStatus;
  // The test for an empty list also protects the back() calls below, which are undefined on an
  // empty vector.
  if (!qv_program_options::NoOperands(lProgram.mName, lGiven) || lGiven.mOptions.empty())
    return qv_program_options::UsageError(lProgram.mName, "--address is needed");
  // The table declares no option besides --address, so the last one given is taken as the address
  // without looking at its name.
  const std::string lAddress = lGiven.mOptions.back().mValue;
  if (!qv_program_options::IsDeviceAddress(lAddress))
    return qv_program_options::InvalidValue(lProgram, lGiven.mOptions.back());
  QvConfig lConfig;
  // Runs before the connection, because Connect needs the finished entry. The failure count is
  // kept for the summary, and a failure here does not prevent the attempt to connect.
  const int lConfigFailed = CallConfigMembers(lConfig, lAddress.c_str());
  QvDevice lDevice;
  // Created right before Connect, so that the elapsed time in the failure message leaves out the
  // configuration calls.
  const qv_program_options::Stopwatch lConnecting;
  const QvResult lResult = lDevice.Connect(lConfig, 0);
  if (lResult != QV_RESULT_OK) {
    QvErrorInfo lInfo;
    lDevice.GetErrorInfo(&lInfo);
    // A device that gave no answer: what happened, in the time the entry gives each of its tries.
    // The kit's text names the address where it can; then the words leave it out.
    std::string lWhat = qv_program_options::CannotConnectBefore(lInfo.mMessage, lAddress);
    // Only these two results get the text with time-out, tries and elapsed time. Any other failure
    // keeps the general wording from above, since waiting does not explain it.
    if (lResult == QV_RESULT_NETWORK_ERROR || lResult == QV_RESULT_TIMEOUT) {
      // Both start at the kit's defaults, so the message has figures to work with before the entry
      // is asked for its own.
      uint32_t lTimeout = QvConfig::DEFAULT_ANSWER_TIMEOUT, lTries = QvConfig::DEFAULT_COMMAND_RETRY_COUNT;
      lConfig.GetParameter(QvString("Answer Timeout"), lTimeout);
      lConfig.GetParameter(QvString("Command Retry Count"), lTries);
      lWhat = qv_program_options::ConnectionProblemBefore(lInfo.mMessage, lAddress, lTimeout, lTries,
                                                          lConnecting.ElapsedMs());
    }
    std::fprintf(stderr, "qv-compatibility: %s: %u %s\n", lWhat.c_str(), unsigned(lResult), lInfo.mMessage);
    return 1;
  }
  CallDeviceMembers(lDevice);
  lDevice.Disconnect();
  std::printf("configuration: %d failed\n", lConfigFailed);
  // Failed members show up in these totals only; the exit status stays 0 because the device did
  // connect.
  std::printf("device: %d calls, %d failed\n", gCalls, gFailed);
  return 0;
}
