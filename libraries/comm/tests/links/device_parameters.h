// The owning device's parameters that the command link reads, for the link tests.
#pragma once

#include <gtest/gtest.h>

#include "DeviceParameterIDs.h"
#include "QvParameterRepository.h"

class DeviceParameters : public QvParameterRepository {
 public:
  DeviceParameters() : QvParameterRepository("Device", 0) {
    AddParameter("Answer Timeout", QV_PARAMETER_INTEGER, int64_t(0), int64_t(60000),
                 device_parameter::ANSWER_TIMEOUT, int64_t(1000));
    AddParameter("Command Retry Count", QV_PARAMETER_INTEGER, int64_t(0), int64_t(100),
                 device_parameter::COMMAND_RETRY_COUNT, int64_t(3));
    AddParameter("Packet Size", QV_PARAMETER_INTEGER, int64_t(0), int64_t(16383),
                 device_parameter::PACKET_SIZE, int64_t(1024));
    AddParameter("Network Stack UDP Command Port", QV_PARAMETER_INTEGER, int64_t(0), int64_t(65535),
                 device_parameter::UDP_COMMAND_PORT, int64_t(0));
    // None by default: only the tests of a silence's question set it.
    AddParameter("Request Timeout", QV_PARAMETER_INTEGER, int64_t(0), int64_t(600000),
                 device_parameter::REQUEST_TIMEOUT, int64_t(0));
  }
  void Set(uint32_t aID, int64_t aValue) { EXPECT_EQ(0u, SetParameter(aID, aValue)) << aID; }
};
