// Where the kit is installed: the installation root named by "ORVEXGIGE_ROOT" and its "Binaries"
// folder, which holds the libraries and their XML files.
#pragma once

#include "QvTypes.h"

// Both take a buffer and its size in bytes and write a terminated path; they record nothing.
// OstrelSoftwareLocation: 25 when the variable is not set, 4 when it does not fit.
// OstrelBinariesLocation: the root's "Binaries" folder (4 when that does not fit, the buffer then
// holding the root); without a root that fits, the folder of the utilities library itself.
QV_FLAT QvResult OstrelSoftwareLocation(char* aLocation, uint32_t aSize) noexcept;
QV_FLAT QvResult OstrelBinariesLocation(char* aLocation, uint32_t aSize) noexcept;
