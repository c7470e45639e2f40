// The string of every interface of the kit: 8-bit text (UTF-8 is the code page here) behind one
// pointer, with narrow and UTF-16 forms of the standard string's operations.
#pragma once

#include "QvObject.h"

// Mirrors the operations of std::string with 32-bit positions and counts, so that callers can mix
// narrow text, UTF-16 text and other string objects in one call family. The static type of the
// argument picks the overload. On the way in, Narrow turns a wide argument into narrow text plus a
// length; on the way out, the ascii and unicode accessors hand back pointers that the caller only
// borrows. The contents sit behind one pointer to a struct that is only declared here, so code
// using the header does not depend on its layout.
struct QvStringInternal;

// Both character pointer types convert implicitly, so a bare nullptr is ambiguous between them and
// does not compile. QvWChar is uint16_t, not char16_t, so a u"..." literal needs a cast to reach
// the wide overloads.
class QV_EXPORT QvString : public QvObject {
 public:
  // The largest unsigned int, used as "up to the end" for counts and "from the end" for backward
  // searches. Where size_t has 64 bits it differs from std::string::npos, so the two must not be
  // compared.
  static constexpr unsigned int npos = 0xFFFFFFFFu;

  QvString();
  // With its defaults this is also the copy constructor. The second argument is a position here
  // but a count in the text forms: from "hello" and 2, this one gives "llo" and the const char*
  // one gives "he".
  QvString(const QvString& aString, unsigned int aPos = 0, unsigned int aCount = npos);
  QvString(const char* aText);
  QvString(const char* aText, unsigned int aCount);
  QvString(const QvWChar* aText);
  QvString(const QvWChar* aText, unsigned int aCount);
  explicit QvString(char aChar);
  // The character comes before the count, the reverse of assign, append and insert.
  QvString(char aChar, unsigned int aCount);
  explicit QvString(QvWChar aChar);
  QvString(QvWChar aChar, unsigned int aCount);
  ~QvString();

  // Size.
  unsigned int size() const;
  unsigned int length() const;
  unsigned int max_size() const;
  unsigned int capacity() const;
  bool empty() const;
  bool IsUnicode() const;
  void reserve(unsigned int aCount = 0);

  // Access. The UTF-16 pointer stays valid until the next UTF-16 access or the object's end.
  const char* c_str_ascii() const;
  const char* data_ascii() const;
  // A second call, or one to data_unicode, ends the life of the pointer from the first, so copy
  // the text before asking again, even on a const string.
  const QvWChar* c_str_unicode() const;
  const QvWChar* data_unicode() const;
  const char* c_str() const { return c_str_ascii(); }

  // Assignment.
  QvString& operator=(const QvString& aString);
  QvString& operator=(const char* aText);
  QvString& operator=(const QvWChar* aText);
  // Lets s = 'a' work although the matching constructor is explicit. An int such as 65 converts
  // equally well to char and QvWChar, so s = 65 is ambiguous and needs a cast.
  QvString& operator=(char aChar);
  QvString& operator=(QvWChar aChar);

  QvString& assign(const QvString& aString);
  QvString& assign(const QvString& aString, unsigned int aPos, unsigned int aCount);
  QvString& assign(const char* aText, unsigned int aCount);
  QvString& assign(const char* aText);
  QvString& assign(unsigned int aCount, char aChar);
  QvString& assign(const QvWChar* aText, unsigned int aCount);
  QvString& assign(const QvWChar* aText);
  QvString& assign(unsigned int aCount, QvWChar aChar);

  // Comparison.
  int compare(const QvString& aString) const;
  // Also serves compare(0, 3, "abc"): no text overload takes three arguments, so the text becomes
  // a temporary QvString first.
  int compare(unsigned int aPos, unsigned int aCount, const QvString& aString) const;
  int compare(unsigned int aPos, unsigned int aCount, const QvString& aString, unsigned int aPos2,
              unsigned int aCount2) const;
  int compare(const char* aText) const;
  int compare(const QvWChar* aText) const;
  int compare(unsigned int aPos, unsigned int aCount, const char* aText, unsigned int aCount2) const;
  int compare(unsigned int aPos, unsigned int aCount, const QvWChar* aText, unsigned int aCount2) const;

  bool operator==(const QvString& aString) const;
  bool operator==(const char* aText) const;
  bool operator==(const QvWChar* aText) const;
  bool operator!=(const QvString& aString) const;
  bool operator!=(const char* aText) const;
  bool operator!=(const QvWChar* aText) const;
  bool operator<(const QvString& aString) const;
  bool operator<(const char* aText) const;
  bool operator<(const QvWChar* aText) const;

  // Insertion.
  QvString& insert(unsigned int aPos, const QvString& aString);
  QvString& insert(unsigned int aPos, const QvString& aString, unsigned int aPos2, unsigned int aCount);
  QvString& insert(unsigned int aPos, const char* aText);
  QvString& insert(unsigned int aPos, const char* aText, unsigned int aCount);
  QvString& insert(unsigned int aPos, unsigned int aCount, char aChar);
  QvString& insert(unsigned int aPos, const QvWChar* aText);
  QvString& insert(unsigned int aPos, const QvWChar* aText, unsigned int aCount);
  QvString& insert(unsigned int aPos, unsigned int aCount, QvWChar aChar);

  // Appending.
  QvString& append(const QvString& aString);
  QvString& append(const QvString& aString, unsigned int aPos, unsigned int aCount);
  QvString& append(const char* aText);
  QvString& append(const char* aText, unsigned int aCount);
  QvString& append(unsigned int aCount, char aChar);
  QvString& append(const QvWChar* aText);
  QvString& append(const QvWChar* aText, unsigned int aCount);
  QvString& append(unsigned int aCount, QvWChar aChar);

  QvString& operator+=(const QvString& aString);
  QvString& operator+=(const char* aText);
  QvString& operator+=(const QvWChar* aText);
  QvString& operator+=(char aChar);
  QvString& operator+=(QvWChar aChar);

  // Removal and resizing.
  QvString& erase(unsigned int aPos = 0, unsigned int aCount = npos);
  // Only the narrow form has a default fill character; a default on the wide one too would make
  // resize(n) ambiguous.
  void resize(unsigned int aCount, char aChar = '\0');
  void resize(unsigned int aCount, QvWChar aChar);

  // Replacement.
  QvString& replace(unsigned int aPos, unsigned int aCount, const QvString& aString);
  QvString& replace(unsigned int aPos, unsigned int aCount, const QvString& aString, unsigned int aPos2,
                    unsigned int aCount2);
  QvString& replace(unsigned int aPos, unsigned int aCount, const char* aText, unsigned int aCount2);
  QvString& replace(unsigned int aPos, unsigned int aCount, const char* aText);
  QvString& replace(unsigned int aPos, unsigned int aCount, unsigned int aCount2, char aChar);
  QvString& replace(unsigned int aPos, unsigned int aCount, const QvWChar* aText, unsigned int aCount2);
  QvString& replace(unsigned int aPos, unsigned int aCount, const QvWChar* aText);
  QvString& replace(unsigned int aPos, unsigned int aCount, unsigned int aCount2, QvWChar aChar);

  // Search. Each family: string and start; text, start and count; text and start; character and start.
#define QV_STRING_SEARCH(name, start)                                                  \
  unsigned int name(const QvString& aString, unsigned int aStart = start) const;       \
  unsigned int name(const char* aText, unsigned int aStart, unsigned int aCount) const; \
  unsigned int name(const char* aText, unsigned int aStart = start) const;             \
  unsigned int name(char aChar, unsigned int aStart = start) const;                    \
  unsigned int name(const QvWChar* aText, unsigned int aStart, unsigned int aCount) const; \
  unsigned int name(const QvWChar* aText, unsigned int aStart = start) const;          \
  unsigned int name(QvWChar aChar, unsigned int aStart = start) const;
  // Each use declares seven overloads. The forms with a count give the start no default, which
  // keeps them distinct from the two-argument text forms. Forward searches start at 0, backward
  // ones at npos.
  QV_STRING_SEARCH(find, 0)
  QV_STRING_SEARCH(rfind, npos)
  QV_STRING_SEARCH(find_first_of, 0)
  QV_STRING_SEARCH(find_first_not_of, 0)
  QV_STRING_SEARCH(find_last_of, npos)
  QV_STRING_SEARCH(find_last_not_of, npos)
#undef QV_STRING_SEARCH

  // Not const: copies the object, then takes the range.
  QvString substr(unsigned int aPos = 0, unsigned int aCount = npos);

 private:
  void Construct(const char* s);
  void Construct(const QvWChar* s);
  // Converts a wide argument into the narrow conversion buffer; returns it and its length.
  const char* Narrow(const QvWChar* aText, unsigned int* aLength) const;

  // The copy constructor and assignment must stay user-defined: compiler-made ones would copy this
  // raw pointer and leave two objects on one internal struct. Const methods can still change what
  // it points to, since constness covers only the pointer.
  QvStringInternal* mInternal;
};
