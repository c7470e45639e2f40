// The termios settings of a settings record.
#pragma once

#include <termios.h>

#include "ComPortBridge.h"

namespace comport {

// Changes aState (the port's current settings) to raw bytes with the record's line settings. 0 or
// EINVAL for a setting termios cannot carry (4 data bits, one and a half stop bits, an unknown code).
// *aCustomSpeed: the rate has no termios constant and goes to the port separately.
int MakeLineSettings(const SerialPortSettings& aSettings, termios* aState, bool* aCustomSpeed);

}  // namespace comport
