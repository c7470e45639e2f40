// The GPIO control page's controls and rules.
#include "GPIOControlLogic.h"

#include <string>
#include <vector>

#include "QvDevice.h"

namespace gpiocontrol {
namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;

// The group boxes: the layout's own identifiers, which nobody else refers to.
enum : int { IDC_READ_GROUP = 1200, IDC_WRITE_GROUP = 1201 };

const char* const kHeadings[kBits] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                      "8", "9", "A", "B", "C", "D", "E", "F"};

// The two groups come first, then the controls that name them in mGroup. Rows count anew within
// each group: row 0 holds the headings, and column 0 is left to the row captions, so bit n stands
// in column n + 1.
std::vector<ControlSpec> MakeTable() {
  std::vector<ControlSpec> lTable;
  lTable.push_back({.mId = IDC_READ_GROUP, .mKind = ControlKind::kGroup, .mText = "Read", .mRow = 0});
  lTable.push_back({.mId = IDC_WRITE_GROUP, .mKind = ControlKind::kGroup, .mText = "Write", .mRow = 1});
  for (int lGroup : {IDC_READ_GROUP, IDC_WRITE_GROUP}) {
    for (int n = 0; n < kBits; ++n) {
      lTable.push_back({.mId = qvp::ui::IDC_STATIC,
                        .mKind = ControlKind::kLabel,
                        .mText = kHeadings[n],
                        .mRow = 0,
                        .mColumn = 1 + n,
                        .mGroup = lGroup});
    }
  }
  // mId is a plain function pointer, which the lambdas below convert to because they capture
  // nothing.
  struct Row {
    int mGroup;
    int mRow;
    const char* mLabel;
    int (*mId)(int);
  };
  const Row kRows[] = {
      {.mGroup = IDC_READ_GROUP,
       .mRow = 1,
       .mLabel = "GPIO Input values",
       .mId = [](int n) { return InputId(n); }},
      {.mGroup = IDC_READ_GROUP,
       .mRow = 2,
       .mLabel = "GPIO Control Bits",
       .mId = [](int n) { return ReadBitId(n); }},
      {.mGroup = IDC_WRITE_GROUP,
       .mRow = 1,
       .mLabel = "GPIO Control Bits",
       .mId = [](int n) { return WriteBitId(n); }},
  };
  for (const Row& lRow : kRows) {
    lTable.push_back({.mId = qvp::ui::IDC_STATIC,
                      .mKind = ControlKind::kLabel,
                      .mText = lRow.mLabel,
                      .mRow = lRow.mRow,
                      .mGroup = lRow.mGroup});
    for (int n = 0; n < kBits; ++n) {
      lTable.push_back({.mId = lRow.mId(n),
                        .mKind = ControlKind::kCheck,
                        .mRow = lRow.mRow,
                        .mColumn = 1 + n,
                        .mGroup = lRow.mGroup});
    }
  }
  // Row 2 of the write group, directly beneath its check boxes.
  lTable.push_back({.mId = IDC_BROADCAST,
                    .mKind = ControlKind::kCheck,
                    .mText = "Broadcast",
                    .mRow = 2,
                    .mColumnSpan = 4,
                    .mGroup = IDC_WRITE_GROUP});
  return lTable;
}

// Bit n decides box n in both directions: 0x0005 ticks boxes 0 and 2 and clears the other
// fourteen.
void ShowBits(qvp::ui::Controls& aControls, int (*aId)(int), uint16_t aBits) {
  for (int n = 0; n < kBits; ++n) aControls.SetCheck(aId(n), (aBits >> n & 1) != 0);
}

}  // namespace

// Searches rather than subtracts because the identifiers fall in two ranges: 1107 to 1110 for bits
// 0 to 3 and 1123 to 1134 for bits 4 to 15. So 1124 gives bit 5, and 1111 gives -1.
int WriteBitOf(int aId) {
  for (int n = 0; n < kBits; ++n) {
    if (WriteBitId(n) == aId) return n;
  }
  return -1;
}

// Built on the first call and kept for the life of the program, so the returned span stays valid.
std::span<const ControlSpec> Table() {
  static const std::vector<ControlSpec> kTable = MakeTable();
  return kTable;
}

void GPIOControlLogic::Init(qvp::ui::Controls& aControls) {
  for (int n = 0; n < kBits; ++n) {
    aControls.Enable(InputId(n), false);
    aControls.Enable(ReadBitId(n), false);
    // Boxes 4 to 15 of the write row still show their bits but cannot be clicked.
    if (n >= kWritableBits) aControls.Enable(WriteBitId(n), false);
  }
  uint16_t lControlBits = 0;
  uint16_t lInputs = 0;
  mDevice.ReadGPIO(&lControlBits, &lInputs);
  // The write row is loaded from the device only here. Refresh leaves it alone, so the periodic
  // reads do not overwrite the user's ticks; the inputs read above are not shown until the first
  // Refresh.
  ShowBits(
      aControls, [](int n) { return WriteBitId(n); }, lControlBits);
}

void GPIOControlLogic::Refresh(qvp::ui::Controls& aControls) {
  uint16_t lControlBits = 0;
  uint16_t lInputs = 0;
  if (mDevice.ReadGPIO(&lControlBits, &lInputs) != QV_RESULT_OK) return;
  ShowBits(
      aControls, [](int n) { return ReadBitId(n); }, lControlBits);
  ShowBits(
      aControls, [](int n) { return InputId(n); }, lInputs);
}

bool GPIOControlLogic::OnCommand(qvp::ui::Controls& aControls, int aId) {
  const int lBit = WriteBitOf(aId);
  // The Broadcast box also ends here: clicking it writes nothing, and its state is looked up at
  // the next click on a write box.
  if (lBit < 0) return false;
  const bool lBroadcast = aControls.GetCheck(IDC_BROADCAST);
  const uint16_t lMask = uint16_t(1u << lBit);
  // The outcome is not shown: the next refresh shows what the device holds.
  if (aControls.GetCheck(aId)) {
    mDevice.WriteGPIO(lMask, 0, lBroadcast);
  } else {
    mDevice.WriteGPIO(0, lMask, lBroadcast);
  }
  return true;
}

}  // namespace gpiocontrol
