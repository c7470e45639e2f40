/* The names of the pixel type constants of QvPixelTypeID.h as text, for programs that take a pixel type
   from their user ("BAYER_RGGB_8"). Includable from C. */
#pragma once

#include "QvPixelTypeID.h"

/* The constant's name of an identifier, or null when no constant names it. Static text. */
QV_FLAT const char* QvPixelTypeNames_GetConstantName(PixelTypeID aTypeID) QV_NOEXCEPT;
/* The identifier of a constant's name (exact, upper case): 1 and *aTypeID set, or 0 and *aTypeID
   untouched. */
QV_FLAT int QvPixelTypeNames_FindConstant(const char* aName, PixelTypeID* aTypeID) QV_NOEXCEPT;
