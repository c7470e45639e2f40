// What the GPIO control page does, over any store of its controls: its control table, the first read,
// the timer's refresh of the read rows and the writes of the write row's check boxes.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <span>

#include <qvp/ui/controls.h>

class QvDevice;

namespace gpiocontrol {

// Bit n of each row is the row's first identifier plus n; the write row's bits 4 to 15 have a range
// of their own.
enum : int {
  IDD_GPIO_CONTROL = 159,
  IDC_INPUT_0 = 1075,
  IDC_READ_BIT_0 = 1091,
  IDC_WRITE_BIT_0 = 1107,
  IDC_WRITE_BIT_4 = 1123,
  IDC_BROADCAST = 1154,
};
inline constexpr int kBits = 16;
// Only the first four control bits are written from the page: the others are shown, not offered.
inline constexpr int kWritableBits = 4;
inline constexpr uint32_t kReadTimer = 1;
inline constexpr uint32_t kReadPeriodMs = 200;

constexpr int InputId(int aBit) { return IDC_INPUT_0 + aBit; }
constexpr int ReadBitId(int aBit) { return IDC_READ_BIT_0 + aBit; }
constexpr int WriteBitId(int aBit) {
  return aBit < kWritableBits ? IDC_WRITE_BIT_0 + aBit : IDC_WRITE_BIT_4 + aBit - kWritableBits;
}
// The bit of a write row box, -1 for any other control.
QV_INTERNAL int WriteBitOf(int aId);

// The controls of the page: groups "Read" and "Write", columns headed "0" to "F", bit 0 at the left.
QV_INTERNAL std::span<const qvp::ui::ControlSpec> Table();

class QV_INTERNAL GPIOControlLogic {
 public:
  explicit GPIOControlLogic(QvDevice& aDevice) : mDevice(aDevice) {}

  // The display-only boxes disabled; one read, whose control bits tick the write row (0 when it
  // fails).
  void Init(qvp::ui::Controls& aControls);
  // A successful read shows the inputs and the control bits in the read rows; a failed one leaves
  // them.
  void Refresh(qvp::ui::Controls& aControls);
  // A write row box clicked: its bit set when ticked, cleared when not, broadcast as the Broadcast
  // box says. False for other controls.
  bool OnCommand(qvp::ui::Controls& aControls, int aId);

 private:
  QvDevice& mDevice;
};

}  // namespace gpiocontrol
