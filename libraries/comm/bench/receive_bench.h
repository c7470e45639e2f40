// What the receive benchmarks share: the device parameters the data link reads, and the run time of
// one of the process's threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "DeviceParameterIDs.h"
#include "QvParameterRepository.h"

namespace receive_bench {

// The device parameters the data link reads, with the device's defaults.
class Device : public QvParameterRepository {
 public:
  Device() : QvParameterRepository("Corvel", 0) {
    namespace dp = device_parameter;
    AddParameter("First Packet Timeout", QV_PARAMETER_INTEGER, int64_t(0), int64_t(600000000),
                 dp::FIRST_PACKET_TIMEOUT, int64_t(0));
    AddParameter("Packet Timeout", QV_PARAMETER_INTEGER, int64_t(0), int64_t(4294967295), dp::PACKET_TIMEOUT,
                 int64_t(500));
    AddParameter("Request Timeout", QV_PARAMETER_INTEGER, int64_t(1), int64_t(600000000), dp::REQUEST_TIMEOUT,
                 int64_t(5000));
    AddParameter("Data Sending Mode", QV_PARAMETER_INTEGER, int64_t(0), int64_t(4), dp::DATA_SENDING_MODE,
                 int64_t(0));
    AddParameter("Network Stack UDP Data Port", QV_PARAMETER_INTEGER, int64_t(0), int64_t(65535),
                 dp::UDP_DATA_PORT, int64_t(0));
  }
};

// Nanoseconds the thread with system identifier aThread has run, from the scheduler's account.
inline uint64_t ThreadRunTime(uint32_t aThread) {
  std::string lPath = "/proc/self/task/" + std::to_string(aThread) + "/schedstat";
  unsigned long long lRunTime = 0;
  if (FILE* lFile = fopen(lPath.c_str(), "r")) {
    if (fscanf(lFile, "%llu", &lRunTime) != 1) lRunTime = 0;
    fclose(lFile);
  }
  return lRunTime;
}

}  // namespace receive_bench
