// QvPulseGeneratorParser: compiles a look-up-table program, Boolean equations of the outputs Q0-Q17
// over the inputs I0-I7 such as "Q1 = I5\r\nQ17 = I0 & !I2\r\n", into the 256-entry signal map that
// the GPIO look-up table writes to the device. Entry i is the output word for the input word i: bit
// n of the entry is the level of Qn when bit m of i is the level of Im.
#pragma once

#include <cstdint>

#include "QvResult.h"
#include "QvString.h"

class QV_EXPORT QvPulseGeneratorParser {
 public:
  // The program that stands for a table this system did not compile: the device keeps its table.
  static const QvString LOCKED;
  static constexpr uint32_t OUTPUT_COUNT = 18;
  static constexpr uint32_t ENTRY_COUNT = 256;
  // Deeper parenthesis nesting is refused: the grammar recurses once per level.
  static constexpr uint32_t MAX_NESTING = 64;

  static constexpr uint32_t OUTPUT_Q0_BIT = 1u << 0, OUTPUT_Q1_BIT = 1u << 1, OUTPUT_Q2_BIT = 1u << 2,
                            OUTPUT_Q3_BIT = 1u << 3, OUTPUT_Q4_BIT = 1u << 4, OUTPUT_Q5_BIT = 1u << 5,
                            OUTPUT_Q6_BIT = 1u << 6, OUTPUT_Q7_BIT = 1u << 7, OUTPUT_Q8_BIT = 1u << 8,
                            OUTPUT_Q9_BIT = 1u << 9, OUTPUT_Q10_BIT = 1u << 10, OUTPUT_Q11_BIT = 1u << 11,
                            OUTPUT_Q12_BIT = 1u << 12, OUTPUT_Q13_BIT = 1u << 13, OUTPUT_Q14_BIT = 1u << 14,
                            OUTPUT_Q15_BIT = 1u << 15, OUTPUT_Q16_BIT = 1u << 16, OUTPUT_Q17_BIT = 1u << 17;
  static constexpr uint16_t INPUT_I0_BIT = 1u << 0, INPUT_I1_BIT = 1u << 1, INPUT_I2_BIT = 1u << 2,
                            INPUT_I3_BIT = 1u << 3, INPUT_I4_BIT = 1u << 4, INPUT_I5_BIT = 1u << 5,
                            INPUT_I6_BIT = 1u << 6, INPUT_I7_BIT = 1u << 7;

  QvPulseGeneratorParser();
  QvPulseGeneratorParser(const QvPulseGeneratorParser& aOther);
  QvPulseGeneratorParser& operator=(const QvPulseGeneratorParser& aOther);
  virtual ~QvPulseGeneratorParser();

  // Compiles a null-terminated program. QV_RESULT_INVALID_ARGUMENT when it is no valid program (or
  // nests parentheses deeper than MAX_NESTING); the map and the locked flag then keep their values.
  // Parses share nothing: any thread may call it, one object at a time.
  QvResult Parse(const char* aData);
  // The 256 entries, valid while the object lives.
  const uint32_t* GetSignalMap() const;
  // True when the last successful parse read LOCKED.
  bool IsLocked() const;

 private:
  uint32_t mSignalMap[ENTRY_COUNT];
  bool mLocked;
};
