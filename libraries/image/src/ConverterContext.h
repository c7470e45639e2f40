// The calling thread's conversion context, for the library's own callers outside a converter.
#pragma once

#include <qvp/visibility.h>

#include "QvPixelConverter.h"

// One more reference to the calling thread's context; release it with ReleasePixelConverterContext.
QV_INTERNAL QvPixelConverterContext* TakePixelConverterContext();
