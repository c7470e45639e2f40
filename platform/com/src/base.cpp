// Result codes, identifiers and task memory.
#include <qvp/com/base.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qvp::com {

// Supplies three independent basics: a translation from errno to Win32 error numbers, GUIDs to and
// from text, and task memory on top of malloc. ParseGuid reads what GuidText writes; it accepts
// hex digits in either case, while GuidText writes capitals.
uint32_t Win32FromErrno(int aErrno) {
  struct Pair {
    int mErrno;
    uint32_t mError;
  };
  // Several errno values share one result, so the mapping cannot be reversed: ENOENT and ESRCH
  // both give 2.
  static constexpr Pair kPairs[] = {
      {0, 0},
      {EPERM, 5},
      {ENOENT, 2},
      {ESRCH, 2},
      {EINTR, 995},
      {EIO, 1117},
      {ENXIO, 55},
      {E2BIG, 1639},
      {ENOEXEC, 193},
      {EBADF, 6},
      {EAGAIN, 997},
      {ENOMEM, 8},
      {EACCES, 5},
      {EFAULT, 487},
      {EBUSY, 170},
      {EEXIST, 183},
      {ENODEV, 55},
      {ENOTDIR, 3},
      {EISDIR, 5},
      {EINVAL, 87},
      {ENFILE, 4},
      {EMFILE, 4},
      {ENOSPC, 112},
      {EFBIG, 223},
      {EROFS, 19},
      {EPIPE, 109},
      {ERANGE, 87},
      {ENAMETOOLONG, 206},
      {ENOSYS, 50},
      {ENOTSUP, 50},
      {ETIMEDOUT, 1460},
      {ECANCELED, 995},
      {ECONNREFUSED, 1225},
      {EADDRINUSE, 10048},
      {ENOTCONN, 1229},
      {EISCONN, 1230},
  };
  for (const Pair& lPair : kPairs)
    if (lPair.mErrno == aErrno) return lPair.mError;
  return 31;  // ERROR_GEN_FAILURE
}

std::optional<GUID> ParseGuid(std::string_view aText) {
  // The fixed length checked here keeps the later reads by index within the text.
  if (aText.size() != 38 || aText[0] != '{' || aText[37] != '}') return std::nullopt;
  uint8_t lBytes[16];
  size_t lAt = 1;
  for (int i = 0; i < 16; ++i) {
    // Hyphens stand at 9, 14, 19 and 24. Since lAt starts at 1 and moves two digits per byte, four
    // bytes lead to 9, and after the last byte it stands at 37, the closing brace.
    if (lAt == 9 || lAt == 14 || lAt == 19 || lAt == 24) {
      if (aText[lAt] != '-') return std::nullopt;
      ++lAt;
    }
    int lValue = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = aText[lAt++];
      int lDigit = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
      if (lDigit < 0) return std::nullopt;
      // "7F" gives 7, then 7 * 16 + 15 = 127.
      lValue = lValue << 4 | lDigit;
    }
    lBytes[i] = static_cast<uint8_t>(lValue);
  }
  GUID lGuid{};
  // The text has the most significant byte first, so the fields are put together by shifts,
  // whatever the machine's byte order: 00 02 04 00 becomes 0x00020400.
  lGuid.Data1 = uint32_t(lBytes[0]) << 24 | uint32_t(lBytes[1]) << 16 | uint32_t(lBytes[2]) << 8 | lBytes[3];
  lGuid.Data2 = static_cast<uint16_t>(lBytes[4] << 8 | lBytes[5]);
  lGuid.Data3 = static_cast<uint16_t>(lBytes[6] << 8 | lBytes[7]);
  for (int i = 0; i < 8; ++i) lGuid.Data4[i] = lBytes[8 + i];
  return lGuid;
}

std::string GuidText(const GUID& aGuid) {
  char lText[40];
  // Writes 38 characters and a terminator, which fit the 40 bytes.
  snprintf(lText, sizeof(lText), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", aGuid.Data1,
           aGuid.Data2, aGuid.Data3, aGuid.Data4[0], aGuid.Data4[1], aGuid.Data4[2], aGuid.Data4[3],
           aGuid.Data4[4], aGuid.Data4[5], aGuid.Data4[6], aGuid.Data4[7]);
  return lText;
}

// A request for no bytes gets one, so null can only mean a lack of memory.
void* CoTaskMemAlloc(size_t aSize) noexcept { return malloc(aSize == 0 ? 1 : aSize); }
void* CoTaskMemRealloc(void* aBlock, size_t aSize) noexcept {
  // A size of zero could make realloc free the block; asking for one byte keeps it valid.
  return realloc(aBlock, aSize == 0 ? 1 : aSize);
}
void CoTaskMemFree(void* aBlock) noexcept { free(aBlock); }

}  // namespace qvp::com
