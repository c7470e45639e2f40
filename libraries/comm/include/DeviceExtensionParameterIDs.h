// The public vocabulary of the device extensions: the identifiers of each extension's parameters. Each
// extension class offers its own as members too (QvDelayer::DELAY is delayer_parameter::DELAY).
#pragma once

#ifdef __cplusplus
#include <cstdint>

// QvPulseGenerator.
namespace pulse_generator_parameter {
enum Id : uint32_t {
  WIDTH = 0,
  DELAY = 1,
  GRANULARITY = 2,
  PERIODIC = 3,
  TRIGGER_MODE = 4,
  PERIOD = 5,
  FREQUENCY = 6,
};
}  // namespace pulse_generator_parameter

// QvGPIOLookUpTable: the inputs' sources at INPUT_0 + i (0 to 7), the program text.
namespace gpio_look_up_table_parameter {
enum Id : uint32_t {
  INPUT_0 = 0,
  LUT_PROGRAM = 8,
};
}  // namespace gpio_look_up_table_parameter

// QvDebouncing: one per input, INPUT_0 + i (0 to 3).
namespace debouncing_parameter {
enum Id : uint32_t {
  INPUT_0 = 0,
};
}  // namespace debouncing_parameter

// QvGPIOFunctionSelect: the inputs 0-3 and outputs 4-7 at GPIO_0 + n, the synchronization mode, CC1 to CC4 at
// CC_1 + n.
namespace gpio_function_select_parameter {
enum Id : uint32_t {
  GPIO_0 = 0,
  SYNCHRONIZATION_MODE = 8,
  CC_1 = 9,
};
}  // namespace gpio_function_select_parameter

// QvRescaler.
namespace rescaler_parameter {
enum Id : uint32_t {
  GRANULARITY = 0,
  MULTIPLIER = 1,
  DIVIDER = 2,
  INPUT_SELECTION = 3,
  BACKUP_ENABLED = 4,
  BACKUP_WINDOW = 5,
  BACKUP_INPUT = 6,
  INPUT_FREQUENCY = 7,
  OUTPUT_FREQUENCY = 8,
  TARGET_FREQUENCY = 9,
  RECOMMENDED_GRANULARITY = 10,
  RECOMMENDED_MULTIPLIER = 11,
  RECOMMENDED_DIVIDER = 12,
  RESCALER_SIZE = 13,
};
}  // namespace rescaler_parameter

// QvDelayer.
namespace delayer_parameter {
enum Id : uint32_t {
  DELAY = 0,
  REFERENCE = 1,
  INPUT = 2,
};
}  // namespace delayer_parameter

// QvCounter.
namespace counter_parameter {
enum Id : uint32_t {
  UP_EVENT = 0,
  DOWN_EVENT = 1,
  CLEAR_EVENT = 2,
  INPUT = 3,
  COMPARE_VALUE = 4,
  CURRENT_VALUE = 5,
};
}  // namespace counter_parameter

// QvTimestamp: 6 is not used.
namespace timestamp_parameter {
enum Id : uint32_t {
  GRANULARITY = 0,
  SET_MODE = 1,
  SET_INPUT = 2,
  CLEAR_MODE = 3,
  CLEAR_INPUT = 4,
  COUNTER_SELECT = 5,
  BROADCAST = 7,
  SET_VALUE = 8,
  CURRENT_VALUE = 9,
};
}  // namespace timestamp_parameter

// QvTimestampTriggers.
namespace timestamp_triggers_parameter {
enum Id : uint32_t {
  FIFO_FULL = 0,
  FIFO_EMPTY = 1,
  TRIGGER_MASK = 2,
  COUNTER_SELECT = 3,
  TRIGGER_TIME = 4,
  TRIGGER_ARM = 5,
};
}  // namespace timestamp_triggers_parameter

// QvGPIOControlBits: control bit, current control bit and input n are the first of each plus n (0 to 3).
namespace gpio_control_bits_parameter {
enum Id : uint32_t {
  SET_BITS = 0,
  CLEAR_BITS = 1,
  BROADCAST = 2,
  WRITE_CURRENT_VALUES = 3,
  CURRENT_CONTROL_BITS = 4,
  CURRENT_INPUTS = 5,
  CONTROL_BIT_0 = 256,
  CURRENT_CONTROL_BIT_0 = 260,
  INPUT_0 = 264,
};
}  // namespace gpio_control_bits_parameter

// QvGPIOInterrupts: whether each interrupt source is enabled.
namespace gpio_interrupts_parameter {
enum Id : uint32_t {
  Q15_ENABLED = 0,
  Q3_ENABLED = 1,
  Q7_ENABLED = 2,
  Q10_ENABLED = 3,
};
}  // namespace gpio_interrupts_parameter

// QvFlowControl.
namespace flow_control_parameter {
enum Id : uint32_t {
  INTER_PACKET_DELAY = 0,
  INTER_PACKET_DELAY_NS = 1,
  EXPECTED_DATA_RATE = 2,
  LINK_SPEED = 3,
  RESULTING_INTER_PACKET_DELAY = 4,
};
}  // namespace flow_control_parameter

// QvStreamingInterfaceExtension.
namespace streaming_interface_parameter {
enum Id : uint32_t {
  SELECTION = 0,
};
}  // namespace streaming_interface_parameter

#endif  // __cplusplus
