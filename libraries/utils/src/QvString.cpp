// QvString: every operation is the standard string's on mString; wide arguments are converted to the
// narrow code page (UTF-8) first, wide characters are narrowed to their low 8 bits.
#include "QvString.h"

#include <cstring>
#include <new>
#include <string>

#include <qvp/unicode.h>

// The text and two scratch buffers for its conversions. mString alone holds the value; the buffers
// only keep the latest converted text alive for pointers handed out, so changing mString does not
// update them.
struct QvStringInternal : public QvObject {
  std::string mString;
  char* mNarrowBuffer = nullptr;
  uint32_t mNarrowCapacity = 0;
  QvWChar* mWideBuffer = nullptr;
  uint32_t mWideCapacity = 0;

  // The buffers come from QvObject::Allocate and so go back through QvObject::Free; mString
  // releases itself. A buffer that was never needed is passed as null.
  ~QvStringInternal() {
    QvObject::Free(mNarrowBuffer);
    QvObject::Free(mWideBuffer);
  }
};

namespace {

// Conversion buffers grow in steps of 16 elements: ((n + 1) with the low four bits cleared) + 16.
uint32_t BufferElements(size_t aLength) { return uint32_t(((aLength + 1) & ~size_t(0xF)) + 16); }

// Gives uninitialised memory for aElements values and throws instead of returning null, so callers
// use the result unchecked. The block must be released with QvObject::Free.
template <class T>
T* NewBuffer(uint32_t aElements) {
  void* lBlock = QvObject::Allocate(aElements * sizeof(T), __FILE__, __LINE__);
  if (lBlock == nullptr) throw std::bad_alloc();
  return static_cast<T*>(lBlock);
}

// Counts units up to the terminating zero, which must exist; a surrogate pair counts as two.
size_t WideLength(const QvWChar* aText) {
  size_t n = 0;
  while (aText[n] != 0) ++n;
  return n;
}

// Cuts rather than encodes: 0x0141 becomes 0x41, the letter 'A'. Only wide texts go through the
// UTF-8 conversion, single wide characters do not.
inline char Low8(QvWChar aChar) { return static_cast<char>(aChar & 0xFF); }

// Pos and Arg translate "not found" or "to the end" between the two types. Where size_t is wider
// than unsigned int the two npos values differ, and QvString::npos passed on untranslated would be
// an ordinary large position.
inline unsigned int Pos(size_t aPos) { return aPos == std::string::npos ? QvString::npos : unsigned(aPos); }
inline size_t Arg(unsigned int aPos) { return aPos == QvString::npos ? std::string::npos : size_t(aPos); }

}  // namespace

void QvString::Construct(const char* s) {
  QV_ASSERT(s != 0);
  mInternal = QV_NEW QvStringInternal();
  // Every constructor passes through a Construct, so a finished string has a record and the other
  // methods use mInternal without a check.
  if (mInternal == nullptr) throw std::bad_alloc();
  mInternal->mString = s;
}

void QvString::Construct(const QvWChar* s) {
  QV_ASSERT(s != 0);
  // The record must exist before Narrow is called, because Narrow keeps its result in the record's
  // buffer.
  mInternal = QV_NEW QvStringInternal();
  if (mInternal == nullptr) throw std::bad_alloc();
  unsigned int lLength = 0;
  const char* lNarrow = Narrow(s, &lLength);
  mInternal->mString.assign(lNarrow, lLength);
}

// Converts the whole zero-terminated text and returns a pointer into this object's narrow buffer.
// The next Narrow call on the same object frees it, so the result has to be used first. It is
// const, yet it replaces the buffer: comparing or searching with wide text changes the record too.
const char* QvString::Narrow(const QvWChar* aText, unsigned int* aLength) const {
  std::string lUtf8 = qvp::Utf16ToUtf8(aText, WideLength(aText));
  QvObject::Free(mInternal->mNarrowBuffer);
  // Cleared before the allocation below, which may throw: the destructor would otherwise free the
  // old block a second time.
  mInternal->mNarrowBuffer = nullptr;
  mInternal->mNarrowCapacity = 0;
  // Sized from the wide length; a multi-byte result longer than that gets a buffer that fits it.
  uint32_t lElements = BufferElements(WideLength(aText));
  // Ten wide characters give 16 elements at first. If each takes two bytes, the 20 bytes and the
  // terminator need 21, so the size is taken again from 20: (21 with the low four bits cleared) +
  // 16 = 32.
  if (lUtf8.size() + 1 > lElements) lElements = BufferElements(lUtf8.size());
  mInternal->mNarrowBuffer = NewBuffer<char>(lElements);
  mInternal->mNarrowCapacity = lElements;
  memcpy(mInternal->mNarrowBuffer, lUtf8.data(), lUtf8.size());
  // Terminated for use as a C string, while aLength spares callers from measuring it again.
  mInternal->mNarrowBuffer[lUtf8.size()] = '\0';
  *aLength = unsigned(lUtf8.size());
  return mInternal->mNarrowBuffer;
}

// The first n narrow characters of a converted wide text; n may not exceed its converted length.
#define QV_NARROW_COUNTED(text, count, out)           \
  unsigned int out##Length = 0;                       \
  const char* out = Narrow((text), &out##Length);     \
  QV_ASSERT((count) <= out##Length);                  \
  if ((count) < out##Length) out##Length = (count);

QvString::QvString() { Construct(""); }

QvString::QvString(const QvString& aString, unsigned int aPos, unsigned int aCount) : QvObject() {
  Construct("");
  // The assignment throws std::out_of_range when aPos lies behind the end of aString. The
  // destructor does not run for an object whose constructor failed, so the record is deleted here.
  try {
    mInternal->mString.assign(aString.mInternal->mString, aPos, Arg(aCount));
  } catch (...) {
    delete mInternal;
    throw;
  }
}

QvString::QvString(const char* aText) { Construct(aText); }

QvString::QvString(const char* aText, unsigned int aCount) {
  Construct("");
  // Takes exactly aCount bytes, zero bytes included; aText needs no terminator.
  mInternal->mString.assign(aText, aCount);
}

QvString::QvString(const QvWChar* aText) { Construct(aText); }

// The text needs its terminating zero even though a count is given, since all of it is converted
// before the count is applied.
QvString::QvString(const QvWChar* aText, unsigned int aCount) {
  Construct("");
  // aCount counts converted bytes, not wide characters: from a two-byte character followed by 'b',
  // a count of 2 takes the first character only.
  QV_NARROW_COUNTED(aText, aCount, lNarrow);
  mInternal->mString.assign(lNarrow, lNarrowLength);
}

QvString::QvString(char aChar) {
  Construct("");
  mInternal->mString.assign(1, aChar);
}

QvString::QvString(char aChar, unsigned int aCount) {
  Construct("");
  mInternal->mString.assign(aCount, aChar);
}

QvString::QvString(QvWChar aChar) {
  Construct("");
  // One byte is stored whatever the character, so the length is 1.
  mInternal->mString.assign(1, Low8(aChar));
}

QvString::QvString(QvWChar aChar, unsigned int aCount) {
  Construct("");
  mInternal->mString.assign(aCount, Low8(aChar));
}

QvString::~QvString() { delete mInternal; }

// Size.
unsigned int QvString::size() const { return unsigned(mInternal->mString.size()); }
// Bytes, not characters: a character that UTF-8 writes with two bytes adds 2. Positions and counts
// in the other methods are measured the same way.
unsigned int QvString::length() const { return unsigned(mInternal->mString.length()); }
unsigned int QvString::max_size() const {
  size_t lMax = mInternal->mString.max_size();
  // Kept below npos, so that no permitted length can be mistaken for the "not found" value.
  return lMax > npos - 1 ? npos - 1 : unsigned(lMax);
}
unsigned int QvString::capacity() const { return unsigned(mInternal->mString.capacity()); }
bool QvString::empty() const { return mInternal->mString.empty(); }
// The text is held in narrow form even when it was built from wide characters.
bool QvString::IsUnicode() const { return false; }
void QvString::reserve(unsigned int aCount) { mInternal->mString.reserve(aCount); }

// Access.
const char* QvString::c_str_ascii() const { return mInternal->mString.c_str(); }
// Terminated as well, being the same pointer as c_str_ascii gives; it holds until the text is next
// changed.
const char* QvString::data_ascii() const { return mInternal->mString.c_str(); }

// Converts anew at each call. The pointer belongs to this object and is freed by the next call of
// this method or of data_unicode, or with the object; later changes of the text do not show in it.
const QvWChar* QvString::c_str_unicode() const {
  std::u16string lWide = qvp::Utf8ToUtf16(mInternal->mString.data(), mInternal->mString.size());
  QvObject::Free(mInternal->mWideBuffer);
  // As in Narrow, the freed pointer is cleared before an allocation that may throw.
  mInternal->mWideBuffer = nullptr;
  mInternal->mWideCapacity = 0;
  // The byte length is enough for the wide text: UTF-8 never needs fewer bytes than UTF-16 needs
  // units. Three bytes may become one unit, four bytes two.
  uint32_t lElements = BufferElements(mInternal->mString.size());
  mInternal->mWideBuffer = NewBuffer<QvWChar>(lElements);
  mInternal->mWideCapacity = lElements;
  memcpy(mInternal->mWideBuffer, lWide.data(), lWide.size() * sizeof(QvWChar));
  mInternal->mWideBuffer[lWide.size()] = 0;
  return mInternal->mWideBuffer;
}
const QvWChar* QvString::data_unicode() const { return c_str_unicode(); }

// Assignment.
QvString& QvString::operator=(const QvString& aString) {
  // Only the text is copied. The buffers stay with their own objects, so a wide pointer taken from
  // the target earlier still shows its old text.
  if (this != &aString) mInternal->mString = aString.mInternal->mString;
  return *this;
}
QvString& QvString::operator=(const char* aText) { return assign(aText); }
QvString& QvString::operator=(const QvWChar* aText) { return assign(aText); }
QvString& QvString::operator=(char aChar) { return assign(1, aChar); }
QvString& QvString::operator=(QvWChar aChar) { return assign(1, aChar); }

QvString& QvString::assign(const QvString& aString) { return *this = aString; }
QvString& QvString::assign(const QvString& aString, unsigned int aPos, unsigned int aCount) {
  // aPos behind the end of aString throws std::out_of_range; a count reaching past the end is cut
  // there.
  mInternal->mString.assign(aString.mInternal->mString, aPos, Arg(aCount));
  return *this;
}
QvString& QvString::assign(const char* aText, unsigned int aCount) {
  mInternal->mString.assign(aText, aCount);
  return *this;
}
QvString& QvString::assign(const char* aText) {
  // Reads up to the first zero byte; the overload with a count can take zero bytes into the text.
  mInternal->mString.assign(aText);
  return *this;
}
QvString& QvString::assign(unsigned int aCount, char aChar) {
  mInternal->mString.assign(aCount, aChar);
  return *this;
}
QvString& QvString::assign(const QvWChar* aText, unsigned int aCount) {
  QV_NARROW_COUNTED(aText, aCount, lNarrow);
  // The converted text lies in the narrow buffer, apart from mString, so the assignment does not
  // overwrite its own source.
  return assign(lNarrow, lNarrowLength);
}
QvString& QvString::assign(const QvWChar* aText) {
  unsigned int lLength = 0;
  const char* lNarrow = Narrow(aText, &lLength);
  return assign(lNarrow, lLength);
}
QvString& QvString::assign(unsigned int aCount, QvWChar aChar) { return assign(aCount, Low8(aChar)); }

// Comparison.
int QvString::compare(const QvString& aString) const {
  // Compares byte by byte as unsigned values, so case matters and no locale is used; a text that
  // is the beginning of the other is the smaller one.
  return mInternal->mString.compare(aString.mInternal->mString);
}
int QvString::compare(unsigned int aPos, unsigned int aCount, const QvString& aString) const {
  // Compares only the part from aPos: with "abcdef", position 1 and count 2, "bc" gives 0. A
  // position behind the end throws.
  return mInternal->mString.compare(aPos, Arg(aCount), aString.mInternal->mString);
}
int QvString::compare(unsigned int aPos, unsigned int aCount, const QvString& aString, unsigned int aPos2,
                      unsigned int aCount2) const {
  return mInternal->mString.compare(aPos, Arg(aCount), aString.mInternal->mString, aPos2, Arg(aCount2));
}
// aText ends at its first zero byte, so a string that contains one is never equal to it.
int QvString::compare(const char* aText) const { return mInternal->mString.compare(aText); }
int QvString::compare(const QvWChar* aText) const {
  unsigned int lLength = 0;
  const char* lNarrow = Narrow(aText, &lLength);
  // The standard string takes a text with a length only together with a range of its own, so the
  // range is the whole string.
  return mInternal->mString.compare(0, std::string::npos, lNarrow, lLength);
}
int QvString::compare(unsigned int aPos, unsigned int aCount, const char* aText, unsigned int aCount2) const {
  // aCount2 goes on without Arg because it is the exact number of bytes to read from aText, not a
  // range that is cut at an end.
  return mInternal->mString.compare(aPos, Arg(aCount), aText, aCount2);
}
int QvString::compare(unsigned int aPos, unsigned int aCount, const QvWChar* aText, unsigned int aCount2) const {
  QV_NARROW_COUNTED(aText, aCount2, lNarrow);
  return mInternal->mString.compare(aPos, Arg(aCount), lNarrow, lNarrowLength);
}

// The comparison operators all rest on compare, so the wide forms convert their argument at each
// use.
bool QvString::operator==(const QvString& aString) const { return compare(aString) == 0; }
bool QvString::operator==(const char* aText) const { return compare(aText) == 0; }
bool QvString::operator==(const QvWChar* aText) const { return compare(aText) == 0; }
bool QvString::operator!=(const QvString& aString) const { return compare(aString) != 0; }
bool QvString::operator!=(const char* aText) const { return compare(aText) != 0; }
bool QvString::operator!=(const QvWChar* aText) const { return compare(aText) != 0; }
bool QvString::operator<(const QvString& aString) const { return compare(aString) < 0; }
bool QvString::operator<(const char* aText) const { return compare(aText) < 0; }
bool QvString::operator<(const QvWChar* aText) const { return compare(aText) < 0; }

// Insertion.
QvString& QvString::insert(unsigned int aPos, const QvString& aString) {
  // aPos may equal the length, which appends; a greater one throws std::out_of_range and leaves
  // the text as it was.
  mInternal->mString.insert(aPos, aString.mInternal->mString);
  return *this;
}
QvString& QvString::insert(unsigned int aPos, const QvString& aString, unsigned int aPos2, unsigned int aCount) {
  mInternal->mString.insert(aPos, aString.mInternal->mString, aPos2, Arg(aCount));
  return *this;
}
QvString& QvString::insert(unsigned int aPos, const char* aText) {
  mInternal->mString.insert(aPos, aText);
  return *this;
}
QvString& QvString::insert(unsigned int aPos, const char* aText, unsigned int aCount) {
  mInternal->mString.insert(aPos, aText, aCount);
  return *this;
}
QvString& QvString::insert(unsigned int aPos, unsigned int aCount, char aChar) {
  // The casts match the overload that takes a position exactly, keeping it apart from the one that
  // takes an iterator.
  mInternal->mString.insert(size_t(aPos), size_t(aCount), aChar);
  return *this;
}
QvString& QvString::insert(unsigned int aPos, const QvWChar* aText) {
  unsigned int lLength = 0;
  const char* lNarrow = Narrow(aText, &lLength);
  // aPos is a byte position in the stored text, not a count of wide characters: behind one
  // two-byte character the next begins at 2.
  return insert(aPos, lNarrow, lLength);
}
QvString& QvString::insert(unsigned int aPos, const QvWChar* aText, unsigned int aCount) {
  QV_NARROW_COUNTED(aText, aCount, lNarrow);
  return insert(aPos, lNarrow, lNarrowLength);
}
QvString& QvString::insert(unsigned int aPos, unsigned int aCount, QvWChar aChar) {
  return insert(aPos, aCount, Low8(aChar));
}

// Appending.
QvString& QvString::append(const QvString& aString) {
  mInternal->mString.append(aString.mInternal->mString);
  return *this;
}
QvString& QvString::append(const QvString& aString, unsigned int aPos, unsigned int aCount) {
  // aPos and aCount choose the part of aString; the part goes to the end of this text.
  mInternal->mString.append(aString.mInternal->mString, aPos, Arg(aCount));
  return *this;
}
QvString& QvString::append(const char* aText) {
  mInternal->mString.append(aText);
  return *this;
}
QvString& QvString::append(const char* aText, unsigned int aCount) {
  mInternal->mString.append(aText, aCount);
  return *this;
}
QvString& QvString::append(unsigned int aCount, char aChar) {
  mInternal->mString.append(aCount, aChar);
  return *this;
}
QvString& QvString::append(const QvWChar* aText) {
  unsigned int lLength = 0;
  const char* lNarrow = Narrow(aText, &lLength);
  // The length is known from the conversion, so the bytes are not scanned again for the
  // terminator.
  return append(lNarrow, lLength);
}
QvString& QvString::append(const QvWChar* aText, unsigned int aCount) {
  QV_NARROW_COUNTED(aText, aCount, lNarrow);
  return append(lNarrow, lNarrowLength);
}
QvString& QvString::append(unsigned int aCount, QvWChar aChar) { return append(aCount, Low8(aChar)); }

QvString& QvString::operator+=(const QvString& aString) { return append(aString); }
QvString& QvString::operator+=(const char* aText) { return append(aText); }
QvString& QvString::operator+=(const QvWChar* aText) { return append(aText); }
QvString& QvString::operator+=(char aChar) { return append(1, aChar); }
// Adds one byte, the low 8 bits, whereas adding a wide text adds its UTF-8 form.
QvString& QvString::operator+=(QvWChar aChar) { return append(1, Low8(aChar)); }

// Removal and resizing.
QvString& QvString::erase(unsigned int aPos, unsigned int aCount) {
  // A count of npos, or one that is too large, removes everything from aPos on. aPos equal to the
  // length removes nothing, a greater one throws.
  mInternal->mString.erase(aPos, Arg(aCount));
  return *this;
}
// aChar only fills new places: "abc" resized to 5 with 'x' becomes "abcxx", resized to 2 it
// becomes "ab".
void QvString::resize(unsigned int aCount, char aChar) { mInternal->mString.resize(aCount, aChar); }
void QvString::resize(unsigned int aCount, QvWChar aChar) { mInternal->mString.resize(aCount, Low8(aChar)); }

// Replacement.
QvString& QvString::replace(unsigned int aPos, unsigned int aCount, const QvString& aString) {
  // The new text may be longer or shorter than the part it replaces; an empty part makes this an
  // insertion at aPos.
  mInternal->mString.replace(aPos, Arg(aCount), aString.mInternal->mString);
  return *this;
}
QvString& QvString::replace(unsigned int aPos, unsigned int aCount, const QvString& aString, unsigned int aPos2,
                            unsigned int aCount2) {
  mInternal->mString.replace(aPos, Arg(aCount), aString.mInternal->mString, aPos2, Arg(aCount2));
  return *this;
}
QvString& QvString::replace(unsigned int aPos, unsigned int aCount, const char* aText, unsigned int aCount2) {
  mInternal->mString.replace(aPos, Arg(aCount), aText, aCount2);
  return *this;
}
QvString& QvString::replace(unsigned int aPos, unsigned int aCount, const char* aText) {
  mInternal->mString.replace(aPos, Arg(aCount), aText);
  return *this;
}
QvString& QvString::replace(unsigned int aPos, unsigned int aCount, unsigned int aCount2, char aChar) {
  // aCount is the length of the part removed, aCount2 how often aChar is put in: "abcdef" with 1,
  // 2, 3 and 'x' becomes "axxxdef".
  mInternal->mString.replace(aPos, Arg(aCount), aCount2, aChar);
  return *this;
}
QvString& QvString::replace(unsigned int aPos, unsigned int aCount, const QvWChar* aText, unsigned int aCount2) {
  QV_NARROW_COUNTED(aText, aCount2, lNarrow);
  // aCount is still untranslated here; the narrow overload turns npos into the standard string's
  // value.
  return replace(aPos, aCount, lNarrow, lNarrowLength);
}
QvString& QvString::replace(unsigned int aPos, unsigned int aCount, const QvWChar* aText) {
  unsigned int lLength = 0;
  const char* lNarrow = Narrow(aText, &lLength);
  return replace(aPos, aCount, lNarrow, lLength);
}
QvString& QvString::replace(unsigned int aPos, unsigned int aCount, unsigned int aCount2, QvWChar aChar) {
  return replace(aPos, aCount, aCount2, Low8(aChar));
}

// Search.
#define QV_STRING_SEARCH_IMPL(name)                                                                  \
  unsigned int QvString::name(const QvString& aString, unsigned int aStart) const {                  \
    return Pos(mInternal->mString.name(aString.mInternal->mString, Arg(aStart)));                    \
  }                                                                                                  \
  unsigned int QvString::name(const char* aText, unsigned int aStart, unsigned int aCount) const {   \
    return Pos(mInternal->mString.name(aText, Arg(aStart), aCount));                                 \
  }                                                                                                  \
  unsigned int QvString::name(const char* aText, unsigned int aStart) const {                        \
    return Pos(mInternal->mString.name(aText, Arg(aStart)));                                         \
  }                                                                                                  \
  unsigned int QvString::name(char aChar, unsigned int aStart) const {                               \
    return Pos(mInternal->mString.name(aChar, Arg(aStart)));                                         \
  }                                                                                                  \
  unsigned int QvString::name(const QvWChar* aText, unsigned int aStart, unsigned int aCount) const { \
    QV_NARROW_COUNTED(aText, aCount, lNarrow);                                                       \
    return Pos(mInternal->mString.name(lNarrow, Arg(aStart), lNarrowLength));                        \
  }                                                                                                  \
  unsigned int QvString::name(const QvWChar* aText, unsigned int aStart) const {                     \
    unsigned int lLength = 0;                                                                        \
    const char* lNarrow = Narrow(aText, &lLength);                                                   \
    return Pos(mInternal->mString.name(lNarrow, Arg(aStart), lLength));                              \
  }                                                                                                  \
  unsigned int QvString::name(QvWChar aChar, unsigned int aStart) const {                            \
    return Pos(mInternal->mString.name(Low8(aChar), Arg(aStart)));                                   \
  }
// Each use defines the seven overloads of one search. Results and start positions are byte
// positions, and npos as start lets the backward searches begin at the end. The "of" searches
// treat the text as a set of single bytes, so a two-byte character in it matches wherever either
// of its bytes occurs.
QV_STRING_SEARCH_IMPL(find)
QV_STRING_SEARCH_IMPL(rfind)
QV_STRING_SEARCH_IMPL(find_first_of)
QV_STRING_SEARCH_IMPL(find_first_not_of)
QV_STRING_SEARCH_IMPL(find_last_of)
QV_STRING_SEARCH_IMPL(find_last_not_of)

QvString QvString::substr(unsigned int aPos, unsigned int aCount) {
  QvString lCopy(*this);
  // The constructor cuts the part out and does the range check: "abcdef" with 2 and 3 gives "cde",
  // a position equal to the length gives an empty string, a greater one throws.
  return QvString(lCopy, aPos, aCount);
}
