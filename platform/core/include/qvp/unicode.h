// UTF-8 <-> UTF-16, the stand-in for the ANSI code page conversions. Ill-formed input becomes U+FFFD.
#pragma once

#include <qvp/visibility.h>

#include <cstddef>
#include <cstdint>
#include <string>

QV_INTERNAL_BEGIN
namespace qvp {
std::string Utf16ToUtf8(const uint16_t* aText, size_t aLength);
std::u16string Utf8ToUtf16(const char* aText, size_t aLength);
}  // namespace qvp
QV_INTERNAL_END
