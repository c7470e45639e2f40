// QvString: the standard string's behaviour, the wide forms and the conversion buffers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "QvString.h"

namespace {
// Copies the units before the terminating zero, so comparing the vectors also checks the length.
// The pointer must not be null, and a zero inside the text ends the copy early.
std::vector<QvWChar> Units(const QvWChar* p) {
  std::vector<QvWChar> v;
  for (; *p != 0; ++p) v.push_back(*p);
  return v;
}
const QvWChar kWideAbc[] = {'a', 'b', 'c', 0};
}  // namespace

TEST(QvString, EmptyCopyAndFill) {
  QvString lEmpty;
  EXPECT_TRUE(lEmpty.empty());
  EXPECT_EQ(0u, lEmpty.size());
  EXPECT_STREQ("", lEmpty.c_str_ascii());
  EXPECT_FALSE(lEmpty.IsUnicode());

  QvString lSource("hello");
  QvString lCopy(lSource);
  // Appending to the copy must leave lSource as it was; storage shared by the two would show up in
  // the next expectation.
  lCopy += " world";
  EXPECT_EQ(lSource, "hello");
  EXPECT_EQ(lCopy, "hello world");

  EXPECT_EQ(QvString('x', 3u), "xxx");
  // A single wide unit is cut to its low 8 bits: 0x141 becomes 0x41, which is 'A'.
  EXPECT_EQ(QvString(QvWChar(0x141), 2u), "AA");
  EXPECT_EQ(QvString('q'), "q");
}

TEST(QvString, PositionsOutOfRangeThrowAndLeaveTheObject) {
  QvString lText("abcdef");
  EXPECT_EQ(QvString(lText, 2), "cdef");
  // A position equal to the size is valid and yields an empty string; for six characters, 7 is the
  // first position that throws.
  EXPECT_EQ(QvString(lText, 6), "");
  EXPECT_THROW(QvString(lText, 7), std::out_of_range);
  EXPECT_THROW(lText.insert(7, "x"), std::out_of_range);
  EXPECT_THROW(lText.erase(9), std::out_of_range);
  EXPECT_THROW(lText.substr(10), std::out_of_range);
  EXPECT_EQ(lText, "abcdef");
  // Counts beyond what is there are cut.
  EXPECT_EQ(lText.substr(4, 100), "ef");
  // This erase succeeds and changes lText itself, so it comes after the checks that need the full
  // text.
  EXPECT_EQ(lText.erase(3, 100), "abc");
}

TEST(QvString, SearchResults) {
  QvString lText("one two one");
  EXPECT_EQ(QvString::npos, lText.find("three"));
  EXPECT_EQ(4u, lText.find("two"));
  EXPECT_EQ(8u, lText.rfind("one"));
  EXPECT_EQ(8u, lText.rfind(QvString("one")));
  EXPECT_EQ(3u, lText.find(' '));
  EXPECT_EQ(3u, lText.find_first_of(" w"));
  EXPECT_EQ(10u, lText.find_last_not_of(" "));
  EXPECT_EQ(7u, lText.find_last_of(QvWChar(' ')));
  const QvWChar lTwo[] = {'t', 'w', 'o', 0};
  EXPECT_EQ(4u, lText.find(lTwo));
  // The count limits the pattern to its first two units, "tw", which also starts at index 4.
  EXPECT_EQ(4u, lText.find(lTwo, 0, 2));
}

TEST(QvString, WideArgumentsAreConvertedOrNarrowed) {
  QvString lText("abc");
  EXPECT_TRUE(lText == kWideAbc);
  EXPECT_EQ(0, lText.compare(kWideAbc));

  lText += QvWChar(0x0141);  // the low 8 bits: 'A'
  EXPECT_EQ(lText, "abcA");

  const QvWChar lEuro[] = {0x20AC, 0};
  QvString lMoney(lEuro);
  // A whole wide string is converted to UTF-8, so one unit becomes three bytes, whereas the single
  // unit appended above was narrowed to one.
  EXPECT_EQ(lMoney, "\xE2\x82\xAC");
  EXPECT_EQ(std::vector<QvWChar>({0x20AC}), Units(lMoney.c_str_unicode()));

  QvString lAssigned;
  lAssigned.assign(kWideAbc, 2);
  EXPECT_EQ(lAssigned, "ab");
  // Traced: "ab" becomes "aabcb" by the insert and "aabcbzzz" by the append; the replace then puts
  // an 'a' over the leading 'a'.
  lAssigned.insert(1, kWideAbc).append(3u, QvWChar('z')).replace(0, 1, kWideAbc, 1);
  EXPECT_EQ(lAssigned, "aabcbzzz");
}

TEST(QvString, UnicodeFormFollowsTheText) {
  QvString lText("abc");
  const QvWChar* lFirst = lText.c_str_unicode();
  EXPECT_EQ(std::vector<QvWChar>({0x61, 0x62, 0x63}), Units(lFirst));
  EXPECT_EQ(0, lFirst[3]);
  // The wide form was already produced once, so this checks that an edit refreshes it. lFirst is
  // not read again after the edit.
  lText += "d";
  EXPECT_EQ(std::vector<QvWChar>({0x61, 0x62, 0x63, 0x64}), Units(lText.data_unicode()));

  // Longer texts need larger conversion buffers; ill-formed UTF-8 becomes U+FFFD.
  QvString lLong(std::string(40, 'k').c_str());
  EXPECT_EQ(40u, Units(lLong.c_str_unicode()).size());
  // The literal is split because "\xFFb" would read the 'b' as another hex digit of the escape.
  QvString lBad("a\xFF" "b");
  EXPECT_EQ(std::vector<QvWChar>({'a', 0xFFFD, 'b'}), Units(lBad.c_str_unicode()));
  const QvWChar lPair[] = {0xD83D, 0xDE00, 0xD800, 0};  // a surrogate pair and a lone surrogate
  QvString lFromPair(lPair);
  // The pair encodes U+1F600, four bytes in UTF-8; the lone surrogate becomes U+FFFD, the bytes EF
  // BF BD.
  EXPECT_EQ(lFromPair, "\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(std::vector<QvWChar>({0xD83D, 0xDE00, 0xFFFD}), Units(lFromPair.c_str_unicode()));
}

TEST(QvString, EditingOperations) {
  QvString lText("hello");
  lText.resize(7, '!');
  EXPECT_EQ(lText, "hello!!");
  lText.resize(2);
  EXPECT_EQ(lText, "he");
  lText.insert(2, 3u, '-');
  EXPECT_EQ(lText, "he---");
  lText.replace(2, 3, QvString("llo"));
  EXPECT_EQ(lText, "hello");
  EXPECT_EQ(lText.compare(1, 3, "ell", 3), 0);
  // The texts first differ at index 3, where 'l' sorts before 'p'.
  EXPECT_LT(lText.compare("help"), 0);
  EXPECT_TRUE(QvString("a") < "b");
  EXPECT_TRUE(lText != QvString("world"));
  QvString lZero("ab", 2);
  // The size counts the embedded zero, 2 + 1 + 1 = 4, while reading c_str() as a C string stops at
  // it.
  lZero.append(1u, '\0').append("c");
  EXPECT_EQ(4u, lZero.size());
  EXPECT_STREQ("ab", lZero.c_str());
}
