// The calling thread's conversion context, for the library's own callers outside a converter.
#pragma once

#include "QvPixelConverter.h"

// One more reference to the calling thread's context; release it with ReleasePixelConverterContext.
QvPixelConverterContext* TakePixelConverterContext();
