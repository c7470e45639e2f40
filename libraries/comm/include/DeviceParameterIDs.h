// The public vocabulary of the device and of the configuration: the identifiers of a device's parameters,
// of a configuration's device entry, and the packet size limits that both check.
#pragma once

#ifdef __cplusplus
#include <cstdint>

namespace device_parameter {
enum : uint32_t {
  DEVICE_ID = 0,
  MODULE_ID = 1,
  SUB_MODULE_ID = 2,
  VENDOR_ID = 3,
  VERSION_MAJOR = 4,
  VERSION_MINOR = 5,
  ANSWER_TIMEOUT = 6,
  FIRST_PACKET_TIMEOUT = 7,
  PACKET_TIMEOUT = 8,
  REQUEST_TIMEOUT = 9,
  COMMAND_RETRY_COUNT = 10,
  PACKET_SIZE = 11,
  ADAPTER_ID = 12,
  IP_ADDRESS = 13,
  MAC_ADDRESS = 14,
  DEVICE_MODE = 15,
  DEVICE_NAME = 16,
  DEVICE_TYPE = 17,
  ENABLE_HEARTBEAT = 19,
  HEARTBEAT_INTERVAL = 20,
  HEARTBEAT_EXPIRATION = 21,
  DATA_SENDING_MODE = 23,
  DATA_SENDING_MODE_MASTER = 24,
  DATA_SENDING_MODE_ADDRESS = 25,
  CHANNEL_COUNT = 26,
  DATA_GENERATOR = 27,
  RECEIVE_ANSWER_BEHAVIOUR = 28,
  UDP_COMMAND_PORT = 32,
  UDP_INTERRUPT_PORT = 33,
  UDP_DATA_PORT = 34,
  MULTICAST_MASTER_JOINS_GROUP = 1024,
  SUPPORTS_MULTITARGET = 1025,
  SUPPORTS_HEARTBEAT = 1026,
  CAMERA_LINK_MEDIUM_DEVICE = 1027,
  SERIAL_PORT_COUNT = 1028,
  I2C_PORT_COUNT = 1029,
  BULK_PORT_COUNT = 1030,
  BUS_PORT_COUNT = 1031,
  BULK_PORT_0_CAPABILITIES = 1032,  // one per bulk port, 0 to 3
  BULK_PORT_1_CAPABILITIES = 1033,
  BULK_PORT_2_CAPABILITIES = 1034,
  BULK_PORT_3_CAPABILITIES = 1035,
  FAST_SERIAL_MODE = 1036,
  SUPPORTS_STATIC_CONFIGURATION = 1037,
  PACKET_SIZE_INCREMENTS = 1038,
};
}  // namespace device_parameter

// Parameter identifiers of a configuration's device entry; the configuration adds "Device Count" and
// "Current Index".
enum EntryParameterID : uint32_t {
  ENTRY_DEVICE_COUNT = 0,
  ENTRY_CURRENT_INDEX = 1,
  ENTRY_ANSWER_TIMEOUT = 2,
  ENTRY_FIRST_PACKET_TIMEOUT = 3,
  ENTRY_PACKET_TIMEOUT = 4,
  ENTRY_REQUEST_TIMEOUT = 5,
  ENTRY_PACKET_SIZE = 6,
  ENTRY_COMMAND_RETRY_COUNT = 7,
  ENTRY_ACCESS_MODE = 8,
  ENTRY_ADAPTER_ID = 9,
  ENTRY_IP_ADDRESS = 10,
  ENTRY_MAC_ADDRESS = 11,
  ENTRY_DEVICE_NAME = 12,
  ENTRY_DEVICE_TYPE = 13,
  ENTRY_HEARTBEAT_INTERVAL = 14,
  ENTRY_HEARTBEAT_EXPIRATION = 15,
  ENTRY_DATA_SENDING_MODE = 16,
  ENTRY_DATA_SENDING_MODE_MASTER = 17,
  ENTRY_DATA_SENDING_MODE_ADDRESS = 18,
};

// The packet size a device takes, in bytes: a multiple of the step within the limits, the same for the
// device, the configuration's entries and every dialog that edits one (the largest is 16224, not 16384).
namespace packet_size {
inline constexpr uint32_t MIN = 32;
inline constexpr uint32_t MAX = 16224;
inline constexpr uint32_t STEP = 32;
}  // namespace packet_size

#endif  // __cplusplus
