// The look-up-table program compiler: accepted and refused texts with the entries they give, the
// nesting limit, and a comparison with a direct evaluator on many random programs.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QvPulseGeneratorParser.h"

namespace {

using Map = std::array<uint32_t, QvPulseGeneratorParser::ENTRY_COUNT>;

// Copies the 256 entries out by value, so a test can parse again with the same parser and still
// compare against the earlier map.
Map MapOf(const QvPulseGeneratorParser& aParser) {
  Map lMap{};
  for (uint32_t i = 0; i < lMap.size(); ++i) lMap[i] = aParser.GetSignalMap()[i];
  return lMap;
}

// Bit 0 in every entry whose index makes aFunction true.
template <typename F>
Map Q0Where(F aFunction) {
  Map lMap{};
  for (uint32_t i = 0; i < lMap.size(); ++i) lMap[i] = aFunction(i) ? 1u : 0u;
  return lMap;
}

// The shift binds tighter than the mask, so this reads (aWord >> aBit) & 1: Bit(0x80, 7) is true
// and Bit(0x7F, 7) is false.
bool Bit(uint32_t aWord, int aBit) { return (aWord >> aBit & 1) != 0; }

// Nested(2) gives "Q0=((I0))". The parentheses do not change the value, so an accepted text of
// this form has bit 0 of the index as its entry.
std::string Nested(size_t aLevels) {
  return "Q0=" + std::string(aLevels, '(') + "I0" + std::string(aLevels, ')');
}

// The grammar written out directly, one input word at a time: ordered choices, no match taken back.
class DirectEvaluator {
 public:
  // The 256 entries, or nothing for a refused text.
  static std::optional<Map> Compile(const std::string& aText) {
    // Spaces go before anything is matched, which is why "LOC KED" and "Q 1" read as whole words.
    // Tabs stay in the text and match nothing, not even inside a comment.
    std::string lText;
    for (char c : aText)
      if (c != ' ') lText.push_back(c);
    Map lMap{};
    // The text is matched afresh for each input word, where bit n of w is the level of input n.
    // Matching never looks at the values, so a refused text already fails at w = 0.
    for (uint32_t w = 0; w < lMap.size(); ++w) {
      DirectEvaluator lEvaluator(lText, w);
      std::optional<uint32_t> lEntry = lEvaluator.Program();
      if (!lEntry) return std::nullopt;
      lMap[w] = *lEntry;
    }
    return lMap;
  }

 private:
  // The text is held by reference: the string must outlive the evaluator, as the local one in
  // Compile does.
  DirectEvaluator(const std::string& aText, uint32_t aWord) : mText(aText), mWord(aWord) {}

  std::optional<uint32_t> Program() {
    // The prefix decides alone. Once a text starts with LOCKED, one more character, even a line
    // end, refuses it instead of trying it as ordinary lines.
    if (mText.compare(0, 6, "LOCKED") == 0) {
      if (mText.size() == 6) return 0u;
      return std::nullopt;
    }
    // An output that no line assigns stays without a value and counts as low below.
    std::array<std::optional<bool>, 18> lOutputs;
    // A true Line has moved mPos by at least one character, so the loop ends. A false one leaves
    // mPos where matching stopped, and text left over there means refusal.
    while (mPos < mText.size() && Line(lOutputs)) {
    }
    if (mPos != mText.size()) return std::nullopt;
    uint32_t lEntry = 0;
    // Output n goes to bit n: with Q0 and Q3 high the entry is 0x9.
    for (int n = 0; n < 18; ++n)
      if (lOutputs[n].value_or(false)) lEntry |= 1u << n;
    return lEntry;
  }

  // One assignment with the line ends that follow it, or a single line end standing alone. The
  // output is written only after the whole assignment has matched, so a broken line sets nothing.
  bool Line(std::array<std::optional<bool>, 18>& aOutputs) {
    const size_t lStart = mPos;
    int lOutput = 0;
    bool lValue = false;
    if (Output(lOutput) && Take('=') && Expression(lValue)) {
      // A later line for the same output overwrites the earlier one: "Q0=1\nQ0=I0" leaves Q0
      // following I0.
      aOutputs[lOutput] = lValue;
      // There may be no line end at all, so "Q0=I1Q1=I2" is two assignments.
      while (LineEnd()) {
      }
      return true;
    }
    // Output and Expression may have moved mPos before the match failed. The line end has to be
    // tried from the start of the line.
    mPos = lStart;
    return LineEnd();
  }

  // Does not put mPos back on failure; Line does that for the whole assignment.
  bool Output(int& aOutput) {
    if (!Take('Q') && !Take('q')) return false;
    const char c = Peek(), d = Peek(1);
    // The two-digit names are tried first, so Q17 is 10 + 7 and not Q1 followed by a 7. For Q18
    // the second digit does not fit: Q1 is taken, the 8 is left where '=' must stand, and the line
    // fails.
    if (c == '1' && d >= '0' && d <= '7') {
      aOutput = 10 + (d - '0');
      mPos += 2;
    } else if (c >= '0' && c <= '9') {
      aOutput = c - '0';
      ++mPos;
    } else {
      return false;
    }
    return true;
  }

  // Folds from left to right with no precedence among the operators. I0|I1&I2 with only I0 high is
  // (1|0)&0, which is low; giving & precedence would make it high.
  bool Expression(bool& aValue) {
    if (!Operand(aValue)) return false;
    for (;;) {
      const size_t lStart = mPos;
      const char c = Peek();
      bool lRight = false;
      // The operator is consumed only together with a right operand. If the operand fails, mPos
      // returns to before the operator: "I1&" matches as I1, and the '&' left over refuses the
      // text later.
      if ((c == '&' || c == '|' || c == '^') && (++mPos, Operand(lRight))) {
        aValue = c == '&' ? (aValue && lRight) : c == '|' ? (aValue || lRight) : (aValue != lRight);
      } else {
        mPos = lStart;
        return true;
      }
    }
  }

  // Takes at most one '!'. A second one matches none of the alternatives, so both "!!I0" and
  // "!!(I0)" fail. On failure aValue may hold a partial result; the callers read it only after
  // true.
  bool Operand(bool& aValue) {
    const size_t lStart = mPos;
    const bool lNot = Take('!');
    int lInput = 0;
    if (Input(lInput)) {
      // Comparing with lNot inverts the value when a '!' was taken and leaves it alone otherwise.
      aValue = Bit(mWord, lInput) != lNot;
      return true;
    }
    if (Constant(aValue)) {
      aValue = aValue != lNot;
      return true;
    }
    if (Take('(') && Expression(aValue) && Take(')')) {
      aValue = aValue != lNot;
      return true;
    }
    // Puts back the '!' and any opening parenthesis as well, so that the caller can go on from
    // before the operand.
    mPos = lStart;
    return false;
  }

  bool Input(int& aInput) {
    const char c = Peek(), d = Peek(1);
    if ((c != 'I' && c != 'i') || d < '0' || d > '7') return false;
    aInput = d - '0';
    mPos += 2;
    return true;
  }

  // No word in the list is the start of another, so their order does not matter. Mixed case such
  // as "True" is not listed and fails.
  bool Constant(bool& aValue) {
    for (auto [lWord, lValue] : {std::pair{"0", false},
                                 {"false", false},
                                 {"FALSE", false},
                                 {"1", true},
                                 {"true", true},
                                 {"TRUE", true}}) {
      const std::string lText = lWord;
      // compare throws when the position lies beyond the end of the string. mPos can reach the
      // size but not pass it, and at the end the comparison is just unequal.
      if (mText.compare(mPos, lText.size(), lText) == 0) {
        mPos += lText.size();
        aValue = lValue;
        return true;
      }
    }
    return false;
  }

  bool Break() {
    // The pairs come before the single characters, otherwise CR LF would be taken as two breaks.
    for (const char* lBreak : {"\r\n", "\n\r", "\r", "\n"}) {
      const std::string lText = lBreak;
      if (mText.compare(mPos, lText.size(), lText) == 0) {
        mPos += lText.size();
        return true;
      }
    }
    return false;
  }

  // A break, or a comment with an optional break after it. A comment runs over printable ASCII
  // only, so a tab ends it early and the rest must then match as a new line.
  bool LineEnd() {
    if (Break()) return true;
    if (mText.compare(mPos, 2, "//") != 0) return false;
    mPos += 2;
    while (mPos < mText.size() && mText[mPos] >= 0x20 && mText[mPos] <= 0x7E) ++mPos;
    Break();
    return true;
  }

  // Past the end it gives '\0', which no rule of the grammar accepts, so the callers need no
  // length checks.
  char Peek(size_t aAhead = 0) const { return mPos + aAhead < mText.size() ? mText[mPos + aAhead] : '\0'; }
  bool Take(char aChar) {
    if (Peek() != aChar) return false;
    ++mPos;
    return true;
  }

  const std::string& mText;
  const uint32_t mWord;
  size_t mPos = 0;
};

// Random programs from the language's elements, some of them spoilt.
class ProgramMaker {
 public:
  // A fixed seed repeats the same programs with one standard library. The distributions may give
  // other numbers from the same engine with another library.
  explicit ProgramMaker(uint32_t aSeed) : mRandom(aSeed) {}

  std::string Program() {
    std::string lText;
    const int lLines = Pick(0, 5);
    for (int i = 0; i < lLines; ++i) {
      const int lKind = Pick(0, 9);
      if (lKind == 0) {
        lText += Comment();
      } else if (lKind == 1) {
        lText += LineEnd();
      } else {
        // Output numbers run up to 19 although 17 is the highest accepted, so some programs are
        // refused for their names.
        lText += Spaced(Name("Qq", 19)) + Spaced("=") + Expression(0);
        // One assignment in five gets no line end and runs straight into the next line.
        if (Pick(0, 4) != 0) lText += LineEnd();
      }
    }
    if (Pick(0, 40) == 0) lText = Pick(0, 1) ? "LOCKED" : "LOCKED\n";
    if (Pick(0, 3) == 0) Spoil(lText);
    return lText;
  }

 private:
  // Both bounds are included, and aLow must not exceed aHigh.
  int Pick(int aLow, int aHigh) { return std::uniform_int_distribution<int>(aLow, aHigh)(mRandom); }
  template <typename T>
  T Choose(std::initializer_list<T> aChoices) {
    return *(aChoices.begin() + Pick(0, static_cast<int>(aChoices.size()) - 1));
  }

  // Puts spaces before characters, also inside a name, as in "Q 1".
  std::string Spaced(const std::string& aText) {
    std::string lText;
    for (char c : aText) {
      if (Pick(0, 5) == 0) lText += ' ';
      lText += c;
    }
    return lText;
  }

  std::string Name(const char* aLetters, int aHighest) {
    return std::string(1, aLetters[Pick(0, 1)]) + std::to_string(Pick(0, aHighest));
  }

  // Half the operands are inputs, including the refused I8. From depth 4 on no parenthesis is
  // opened, which ends the recursion and keeps these programs far below the nesting limit.
  std::string Operand(int aDepth) {
    std::string lText = Pick(0, 2) == 0 ? "!" : "";
    const int lKind = Pick(0, 5);
    if (lKind <= 2) return lText + Spaced(Name("Ii", 8));
    if (lKind == 3 || aDepth > 3) return lText + Choose({"0", "1", "true", "false", "TRUE", "FALSE", "True"});
    return lText + "(" + Expression(aDepth + 1) + ")";
  }

  std::string Expression(int aDepth) {
    std::string lText = Operand(aDepth);
    const int lCount = Pick(0, 3);
    for (int i = 0; i < lCount; ++i) lText += Spaced(Choose({"&", "|", "^"})) + Operand(aDepth);
    return lText;
  }

  std::string LineEnd() {
    if (Pick(0, 4) == 0) return Comment();
    return Choose({"\r\n", "\n\r", "\r", "\n"});
  }

  // With the empty ending the comment swallows what follows it up to the next break, so "Q0=I1"
  // right after it is no assignment.
  std::string Comment() {
    return "// note (I0 & Q1)" + std::string(Choose({"", "\r\n", "\n", "\r", "\n\r"}));
  }

  // Removes or inserts one character. The result can still be a valid program, for instance after
  // a change inside a comment, so the test takes its expectation from DirectEvaluator.
  void Spoil(std::string& aText) {
    const size_t lAt = aText.empty() ? 0 : static_cast<size_t>(Pick(0, static_cast<int>(aText.size()) - 1));
    if (Pick(0, 1) == 0 && !aText.empty()) {
      aText.erase(lAt, 1);
    } else {
      aText.insert(lAt, 1, Choose({'!', '(', ')', '&', '=', 'Q', 'I', '8', '\t', '/', 'x', '\n'}));
    }
  }

  std::mt19937 mRandom;
};

}  // namespace

TEST(PulseGeneratorParser, ProgramsGiveTheirEntries) {
  // mMap compares the whole map and mEntries only single entries. For a refused text neither is
  // looked at; the earlier map must still be there instead.
  struct Case {
    const char* mName;
    std::string mText;
    QvResult mResult = QV_RESULT_OK;
    std::vector<std::pair<uint32_t, uint32_t>> mEntries = {};  // index, value
    std::optional<Map> mMap = std::nullopt;
    bool mLocked = false;
  };
  const Map kZero{};
  // In "five outputs" the index 0x0A has I1 and I3 high and I6 low, which raises Q4, Q17 and Q10:
  // 0x10 + 0x20000 + 0x400 = 0x20410. Index 0x21 has I0 and I5, giving Q11 and Q1: 0x802.
  const Case kCases[] = {
      {.mName = "empty", .mText = "", .mMap = kZero},
      {.mName = "locked", .mText = "LOCKED", .mMap = kZero, .mLocked = true},
      {.mName = "locked, spaced", .mText = " LOC KED ", .mMap = kZero, .mLocked = true},
      {.mName = "locked and CR LF", .mText = "LOCKED\r\n", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "one input", .mText = "Q0 = I7\r\n", .mEntries = {{0x80, 1}, {0x7F, 0}}},
      {.mName = "negated input", .mText = "Q0 = !I2\r\n", .mMap = Q0Where([](uint32_t i) {
                                                            return !Bit(i, 2);
                                                          })},
      {.mName = "five outputs",
       .mText = "Q1 = I5\r\nQ4 = I1\r\nQ11 = I0\r\nQ17 = I1\r\nQ10=I3 & !I6",
       .mEntries = {{0x0A, 0x20410}, {0x21, 0x802}}},
      {.mName = "left to right", .mText = "Q0=I0|I1&I2", .mMap = Q0Where([](uint32_t i) {
                                                           return (Bit(i, 0) || Bit(i, 1)) && Bit(i, 2);
                                                         })},
      {.mName = "xor", .mText = "Q0=I0^I1", .mMap = Q0Where([](uint32_t i) {
                                              return Bit(i, 0) != Bit(i, 1);
                                            })},
      {.mName = "lower case", .mText = "q3=i2", .mEntries = {{0x04, 0x8}, {0x03, 0}}},
      {.mName = "True", .mText = "Q0=True", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "False", .mText = "Q0=False", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "constant 1", .mText = "Q0=1", .mMap = Q0Where([](uint32_t) { return true; })},
      {.mName = "TRUE and false", .mText = "Q0=TRUE&!false", .mMap = Q0Where([](uint32_t) { return true; })},
      {.mName = "negated 1", .mText = "Q0=!1", .mMap = kZero},
      {.mName = "second wins", .mText = "Q0=1\nQ0=I0", .mMap = Q0Where([](uint32_t i) { return Bit(i, 0); })},
      {.mName = "tab", .mText = "Q0=I0\t", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "tab in a comment", .mText = "// a\tb\nQ0=I0", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "Q17 one name", .mText = "Q17=I0", .mEntries = {{1, 0x20000}}},
      {.mName = "Q18", .mText = "Q18=I0", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "I8", .mText = "Q0=I8", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "double negation", .mText = "Q0=!!I0", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "double negation of a parenthesis",
       .mText = "Q0=!!(I0)",
       .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "negated parenthesis", .mText = "Q0=!(I0)", .mMap = Q0Where([](uint32_t i) {
                                                              return !Bit(i, 0);
                                                            })},
      {.mName = "no line end between",
       .mText = "Q0=I1Q1=I2",
       .mEntries = {{0x2, 0x1}, {0x4, 0x2}, {0x6, 0x3}}},
      {.mName = "comment at the end", .mText = "Q0=I0 // high with I0", .mEntries = {{1, 1}}},
      {.mName = "comment lines", .mText = "// first\r\n\r\n// second\nQ2=I2//x\n\r", .mEntries = {{4, 4}}},
      {.mName = "LF CR and lone CR", .mText = "Q0=I0\n\rQ1=I1\rQ2=I2\n", .mEntries = {{7, 7}}},
      {.mName = "spaces inside names", .mText = "Q 1 = I 5", .mEntries = {{0x20, 2}}},
      {.mName = "open parenthesis", .mText = "Q0=I1&(I2", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "dangling operator", .mText = "Q0=I1&", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "no expression", .mText = "Q0=", .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "40 levels", .mText = Nested(40), .mEntries = {{1, 1}, {2, 0}}},
      {.mName = "64 levels", .mText = Nested(64), .mEntries = {{1, 1}}},
      {.mName = "65 levels", .mText = Nested(65), .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "100000 levels", .mText = Nested(100000), .mResult = QV_RESULT_INVALID_ARGUMENT},
      {.mName = "parentheses in a comment",
       .mText = "// " + std::string(100, '(') + "\nQ0=I0",
       .mEntries = {{1, 1}}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    QvPulseGeneratorParser lParser;
    // A known map first: a refused text keeps it.
    ASSERT_EQ(lParser.Parse("Q5=I5"), QV_RESULT_OK);
    // This map is not all zero, so a refused text that cleared the entries would show.
    const Map lBefore = MapOf(lParser);
    EXPECT_EQ(lParser.Parse(lCase.mText.c_str()), lCase.mResult);
    if (lCase.mResult != QV_RESULT_OK) {
      EXPECT_EQ(MapOf(lParser), lBefore);
      EXPECT_FALSE(lParser.IsLocked());
      continue;
    }
    EXPECT_EQ(lParser.IsLocked(), lCase.mLocked);
    if (lCase.mMap) {
      EXPECT_EQ(MapOf(lParser), *lCase.mMap);
    }
    for (auto [lIndex, lValue] : lCase.mEntries) EXPECT_EQ(lParser.GetSignalMap()[lIndex], lValue) << lIndex;
  }
}

TEST(PulseGeneratorParser, LongOperatorChainsAndCopies) {
  std::string lText = "Q0=I0";
  // The chain is long but not nested, so the nesting limit must not count its operators. I0
  // combined with itself stays I0, which makes the expected map simple.
  for (int i = 0; i < 100000; ++i) lText += "&I0";
  QvPulseGeneratorParser lParser;
  ASSERT_EQ(lParser.Parse(lText.c_str()), QV_RESULT_OK);
  EXPECT_EQ(MapOf(lParser), Q0Where([](uint32_t i) { return Bit(i, 0); }));

  QvPulseGeneratorParser lLocked;
  ASSERT_EQ(lLocked.Parse(QvPulseGeneratorParser::LOCKED.c_str()), QV_RESULT_OK);
  QvPulseGeneratorParser lCopy(lParser);
  EXPECT_EQ(MapOf(lCopy), MapOf(lParser));
  EXPECT_FALSE(lCopy.IsLocked());
  // Assigns over a copy that already holds an unlocked program: both the map and the flag must be
  // replaced.
  lCopy = lLocked;
  EXPECT_EQ(MapOf(lCopy), Map{});
  EXPECT_TRUE(lCopy.IsLocked());
  // A failure after a locked program keeps the flag.
  EXPECT_EQ(lCopy.Parse("Q0="), QV_RESULT_INVALID_ARGUMENT);
  EXPECT_TRUE(lCopy.IsLocked());
}

TEST(PulseGeneratorParser, AgreesWithADirectEvaluator) {
  ProgramMaker lMaker(4049);
  int lAccepted = 0, lRefused = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string lText = lMaker.Program();
    // The printed form shows line breaks as escapes, so a failing program can be pasted back into
    // a test.
    SCOPED_TRACE(testing::PrintToString(lText));
    const std::optional<Map> lExpected = DirectEvaluator::Compile(lText);
    QvPulseGeneratorParser lParser;
    const QvResult lResult = lParser.Parse(lText.c_str());
    ASSERT_EQ(lResult == QV_RESULT_OK, lExpected.has_value());
    if (!lExpected) {
      ++lRefused;
      continue;
    }
    ++lAccepted;
    ASSERT_EQ(MapOf(lParser), *lExpected);
  }
  // Both kinds must be well represented, or the comparison proves little.
  EXPECT_GT(lAccepted, 500);
  EXPECT_GT(lRefused, 500);
}

// Parses share no state: programs compiled on several threads at once each give their own map.
TEST(PulseGeneratorParser, ThreadsCompileTheirOwnPrograms) {
  constexpr int kThreads = 4;
  // Each thread writes only the elements at its own index, and the vectors keep their size while
  // the threads run, so no lock is needed.
  std::vector<Map> lMaps(kThreads);
  std::vector<QvResult> lResults(kThreads, QV_RESULT_OK);
  {
    // A jthread joins when it is destroyed. This block ends before the results are read, so the
    // threads are finished by then.
    std::vector<std::jthread> lThreads;
    for (int t = 0; t < kThreads; ++t) {
      lThreads.emplace_back([t, &lMaps, &lResults] {
        const std::string lText = "Q" + std::to_string(t) + "=I" + std::to_string(t) + "&(I7|!I6)";
        QvPulseGeneratorParser lParser;
        for (int i = 0; i < 200 && lResults[t] == QV_RESULT_OK; ++i)
          lResults[t] = lParser.Parse(lText.c_str());
        lMaps[t] = MapOf(lParser);
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(lResults[t], QV_RESULT_OK);
    for (uint32_t i = 0; i < QvPulseGeneratorParser::ENTRY_COUNT; ++i) {
      // For t = 2, index 0x04 gives 4, since I6 is low. Index 0x44 gives 0, because I6 is high
      // without I7, and 0xC4 gives 4 again.
      const bool lHigh = Bit(i, t) && (Bit(i, 7) || !Bit(i, 6));
      ASSERT_EQ(lMaps[t][i], lHigh ? 1u << t : 0u) << i;
    }
  }
}
