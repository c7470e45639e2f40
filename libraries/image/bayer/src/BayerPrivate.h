// What the library's own code and tests see of a Bayer area conversion.
#pragma once

#include <qvp/visibility.h>

#include "QvPixelConverter.h"

// Fills aState for an area conversion of source width aWidth and aLines lines with aFlags (which hold a
// phase flag by then): phase numbers and the neighbour offset table.
QV_INTERNAL void PrepareBayerState(QvBayerState& aState, uint32_t aFlags, uint32_t aWidth, uint32_t aLines);

// The state the last Bayer area conversion of the calling thread prepared.
QV_INTERNAL const QvBayerState& LastPreparedBayerState();
