// Fixed-width types of the kit. Every 32-bit "unsigned long" of the device protocol, the records and
// the flat interface is uint32_t here, so layouts stay the same on 64-bit hosts.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>

#include <qvp/assert.h>
#else
// The flat headers are also read by C clients.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#include <qvp/visibility.h>

typedef uint32_t QvResult;
typedef uint16_t QvWChar;  // one UTF-16 code unit

// Flat functions are C functions that never let an exception out.
#ifdef __cplusplus
#define QV_FLAT extern "C" QV_EXPORT
#define QV_NOEXCEPT noexcept
#else
#define QV_FLAT QV_EXPORT
#define QV_NOEXCEPT
#endif
