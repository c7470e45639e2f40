// UTF-8 <-> UTF-16 conversions. Ill-formed sequences and lone surrogates become U+FFFD, one per
// offending unit, as the system's code-page conversions do without flags.
#include "qvp/unicode.h"

namespace qvp {
namespace {

// Converts text between UTF-8 and UTF-16 by explicit length, so embedded zeros pass through as
// ordinary characters. Each direction decodes one code point at a time and re-encodes it, with
// PutUtf8 writing the UTF-8 side. Bad input does not stop a conversion.
void PutUtf8(std::string& aOut, uint32_t aCode) {
  if (aCode < 0x80) {
    aOut += char(aCode);
  } else if (aCode < 0x800) {
    aOut += char(0xC0 | (aCode >> 6));
    aOut += char(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    // U+20AC takes this branch and becomes E2 82 AC.
    aOut += char(0xE0 | (aCode >> 12));
    aOut += char(0x80 | ((aCode >> 6) & 0x3F));
    aOut += char(0x80 | (aCode & 0x3F));
  } else {
    aOut += char(0xF0 | (aCode >> 18));
    aOut += char(0x80 | ((aCode >> 12) & 0x3F));
    aOut += char(0x80 | ((aCode >> 6) & 0x3F));
    aOut += char(0x80 | (aCode & 0x3F));
  }
}

}  // namespace

std::string Utf16ToUtf8(const uint16_t* aText, size_t aLength) {
  std::string lOut;
  lOut.reserve(aLength);
  for (size_t i = 0; i < aLength; ++i) {
    uint32_t lUnit = aText[i];
    if (lUnit >= 0xD800 && lUnit <= 0xDBFF && i + 1 < aLength && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      PutUtf8(lOut, 0x10000 + ((lUnit - 0xD800) << 10) + (aText[i + 1] - 0xDC00));
      ++i;
    } else if (lUnit >= 0xD800 && lUnit <= 0xDFFF) {
      PutUtf8(lOut, 0xFFFD);
    } else {
      PutUtf8(lOut, lUnit);
    }
  }
  return lOut;
}

std::u16string Utf8ToUtf16(const char* aText, size_t aLength) {
  std::u16string lOut;
  lOut.reserve(aLength);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText);
  size_t i = 0;
  while (i < aLength) {
    unsigned char c = p[i];
    uint32_t lCode;
    size_t lMore;
    if (c < 0x80) {
      lOut += char16_t(c);
      ++i;
      // C0 and C1 could only begin overlong forms, so they end in the last branch with stray
      // continuation bytes and F5 to FF.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      lCode = c & 0x1F;
      lMore = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      lCode = c & 0x0F;
      lMore = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      lCode = c & 0x07;
      lMore = 3;
    } else {
      lOut += char16_t(0xFFFD);
      ++i;
      continue;
    }
    // The last continuation byte must lie inside the text: E2 82 at the very end needs index i + 2
    // and fails here, before p is read past its end.
    bool lGood = i + lMore < aLength;
    for (size_t k = 1; lGood && k <= lMore; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) lGood = false;
      else lCode = (lCode << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are ill-formed.
    if (lGood && ((lMore == 2 && lCode < 0x800) || (lMore == 3 && lCode < 0x10000) || lCode > 0x10FFFF ||
                  (lCode >= 0xD800 && lCode <= 0xDFFF))) {
      lGood = false;
    }
    if (!lGood) {
      lOut += char16_t(0xFFFD);
      // Only the lead byte is skipped, so what follows is examined afresh: E2 41 gives U+FFFD and
      // then A, and a cut-off E2 82 gives U+FFFD twice.
      ++i;
      continue;
    }
    if (lCode >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give D83D DE00.
      lCode -= 0x10000;
      lOut += char16_t(0xD800 + (lCode >> 10));
      lOut += char16_t(0xDC00 + (lCode & 0x3FF));
    } else {
      lOut += char16_t(lCode);
    }
    i += lMore + 1;
  }
  return lOut;
}

}  // namespace qvp
