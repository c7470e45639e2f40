// Length-prefixed UTF-16 strings.
#include <cstdlib>
#include <cstring>
#include <new>

#include <qvp/com/variant.h>
#include <qvp/unicode.h>

namespace qvp::com {
namespace {
// Stores a string in one malloc block: four bytes of length, the characters, then zero bytes. A
// BSTR points behind the length, and SysFreeString and SysStringByteLen step back four bytes to
// find it, so they must be given null or a pointer made by these functions. The Sys functions
// report a lack of memory as null, whereas BstrFromUtf8 throws.
constexpr uint32_t kMaxBytes = 0x7FFFFFF0u;

BSTR AllocBytes(const void* aBytes, uint32_t aLength) noexcept {
  if (aLength > kMaxBytes) return nullptr;
  // Three characters take 4 + 6 + 2 + 1 = 13 bytes.
  auto* lBlock = static_cast<uint8_t*>(malloc(sizeof(uint32_t) + aLength + sizeof(OLECHAR) + 1));
  if (lBlock == nullptr) return nullptr;
  memcpy(lBlock, &aLength, sizeof(aLength));
  // Without source bytes the string is zero-filled, ready for the caller to write into.
  if (aBytes != nullptr) {
    memcpy(lBlock + sizeof(uint32_t), aBytes, aLength);
  } else {
    memset(lBlock + sizeof(uint32_t), 0, aLength);
  }
  // Two or three zero bytes: a terminating character even after an odd byte length.
  memset(lBlock + sizeof(uint32_t) + aLength, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(lBlock + sizeof(uint32_t));
}
}  // namespace

BSTR SysAllocString(const OLECHAR* aText) noexcept {
  if (aText == nullptr) return nullptr;
  uint32_t lLength = 0;
  while (aText[lLength] != 0) ++lLength;
  return SysAllocStringLen(aText, lLength);
}

BSTR SysAllocStringLen(const OLECHAR* aText, uint32_t aLength) noexcept {
  // Checked before the multiplication, which would otherwise wrap: 0x80000001 characters would
  // come out as 2 bytes.
  if (aLength > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(aText, aLength * static_cast<uint32_t>(sizeof(OLECHAR)));
}

// The length counts bytes, may be odd, and the bytes are stored without conversion.
BSTR SysAllocStringByteLen(const char* aBytes, uint32_t aLength) noexcept {
  return AllocBytes(aBytes, aLength);
}

void SysFreeString(BSTR aText) noexcept {
  if (aText != nullptr) free(reinterpret_cast<uint8_t*>(aText) - sizeof(uint32_t));
}

uint32_t SysStringByteLen(BSTR aText) noexcept {
  // A null string counts as empty.
  if (aText == nullptr) return 0;
  uint32_t lLength;
  memcpy(&lLength, reinterpret_cast<uint8_t*>(aText) - sizeof(uint32_t), sizeof(lLength));
  return lLength;
}

// An odd trailing byte is not counted: 5 bytes give 2 characters.
uint32_t SysStringLen(BSTR aText) noexcept { return SysStringByteLen(aText) / sizeof(OLECHAR); }

BSTR BstrFromUtf8(std::string_view aText) {
  const std::u16string lWide = Utf8ToUtf16(aText.data(), aText.size());
  BSTR lText = SysAllocStringLen(lWide.data(), static_cast<uint32_t>(lWide.size()));
  if (lText == nullptr) throw std::bad_alloc();
  return lText;
}

BSTR BstrFromUtf8(const char* aText) {
  // Null stays null, while an empty text becomes an allocated string of length zero.
  return aText == nullptr ? nullptr : BstrFromUtf8(std::string_view(aText));
}

std::string BstrToUtf8(BSTR aText) {
  return Utf16ToUtf8(reinterpret_cast<const uint16_t*>(aText), SysStringLen(aText));
}

}  // namespace qvp::com
