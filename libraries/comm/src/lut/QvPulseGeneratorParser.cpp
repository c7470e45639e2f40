// The look-up-table program grammar. Every subexpression's attribute is its truth table over the
// 256 input words, combined as the rules match: a failed alternative leaves nothing behind, nothing
// is shared between parses, and neither evaluation nor clean-up recurses over long operator chains.
#include "QvPulseGeneratorParser.h"

#include <array>
#include <bitset>
#include <boost/fusion/include/at_c.hpp>
#include <boost/spirit/home/x3.hpp>
#include <cstring>
#include <optional>
#include <string>

namespace {

namespace x3 = boost::spirit::x3;

// Bit w is the expression's value for the input word w.
using Table = std::bitset<QvPulseGeneratorParser::ENTRY_COUNT>;

Table InputTable(unsigned aInput) {
  Table lTable;
  for (unsigned w = 0; w < QvPulseGeneratorParser::ENTRY_COUNT; ++w) lTable[w] = (w >> aInput & 1) != 0;
  return lTable;
}

const std::array<Table, 8>& InputTables() {
  static const std::array<Table, 8> kTables = [] {
    std::array<Table, 8> lTables;
    for (unsigned i = 0; i < lTables.size(); ++i) lTables[i] = InputTable(i);
    return lTables;
  }();
  return kTables;
}

// What the assignments and the locked marker leave; a later assignment of an output wins.
struct ProgramState {
  std::array<std::optional<Table>, QvPulseGeneratorParser::OUTPUT_COUNT> mOutputs;
  bool mLocked = false;
};
struct StateTag;

// Actions.
const auto kCopy = [](auto& aCtx) { x3::_val(aCtx) = x3::_attr(aCtx); };
const auto kNegate = [](auto& aCtx) { x3::_val(aCtx) = ~x3::_attr(aCtx); };
const auto kFalse = [](auto& aCtx) { x3::_val(aCtx).reset(); };
const auto kTrue = [](auto& aCtx) { x3::_val(aCtx).set(); };
const auto kAnd = [](auto& aCtx) { x3::_val(aCtx) &= x3::_attr(aCtx); };
const auto kOr = [](auto& aCtx) { x3::_val(aCtx) |= x3::_attr(aCtx); };
const auto kXor = [](auto& aCtx) { x3::_val(aCtx) ^= x3::_attr(aCtx); };
const auto kInput = [](auto& aCtx) {
  x3::_val(aCtx) = InputTables()[static_cast<unsigned>(x3::_attr(aCtx) - '0')];
};
const auto kOutputOne = [](auto& aCtx) { x3::_val(aCtx) = 1u; };
const auto kOutputDigit = [](auto& aCtx) { x3::_val(aCtx) = static_cast<unsigned>(x3::_attr(aCtx) - '0'); };
const auto kOutputTen = [](auto& aCtx) {
  x3::_val(aCtx) = 10u + static_cast<unsigned>(x3::_attr(aCtx) - '0');
};
const auto kStore = [](auto& aCtx) {
  ProgramState* lState = x3::get<StateTag>(aCtx);
  const auto& lAttribute = x3::_attr(aCtx);
  lState->mOutputs[boost::fusion::at_c<0>(lAttribute)] = boost::fusion::at_c<1>(lAttribute);
};
const auto kLocked = [](auto& aCtx) { x3::get<StateTag>(aCtx)->mLocked = true; };

const x3::rule<class InputNameRule, Table> kInputName = "input-name";
const x3::rule<class OutputNameRule, unsigned> kOutputName = "output-name";
const x3::rule<class OperandRule, Table> kOperand = "operand";
const x3::rule<class ExpressionRule, Table> kExpression = "expression";
const x3::rule<class AssignmentRule> kAssignment = "assignment";
const x3::rule<class LineEndRule> kLineEnd = "line-end";
const x3::rule<class LineRule> kLine = "line";
const x3::rule<class ProgramRule> kProgram = "program";

const auto kInputName_def = (x3::lit('I') | x3::lit('i')) >> x3::char_('0', '7')[kInput];
// Q10 to Q17 are tried before Q1, so that Q17 is one name.
const auto kOutputName_def = (x3::lit('Q') | x3::lit('q')) >>
                             (x3::char_('0')[kOutputDigit] | x3::char_('2', '9')[kOutputDigit] |
                              (x3::lit('1') >> x3::char_('0', '7'))[kOutputTen] | x3::lit('1')[kOutputOne]);
const auto kFalseConstant = x3::lit('0') | x3::lit("false") | x3::lit("FALSE");
const auto kTrueConstant = x3::lit('1') | x3::lit("true") | x3::lit("TRUE");
// Negation binds to a name, a constant or a parenthesis only: "!!I0" is no operand.
const auto kOperand_def = kInputName[kCopy] | (x3::lit('!') >> kInputName)[kNegate] | kFalseConstant[kFalse] |
                          kTrueConstant[kTrue] | (x3::lit('!') >> kFalseConstant)[kTrue] |
                          (x3::lit('!') >> kTrueConstant)[kFalse] |
                          (x3::lit('(') >> kExpression >> x3::lit(')'))[kCopy] |
                          (x3::lit('!') >> x3::lit('(') >> kExpression >> x3::lit(')'))[kNegate];
// The three operators share one precedence and group from the left.
const auto kExpression_def = kOperand[kCopy] >>
                             *((x3::lit('&') >> kOperand)[kAnd] | (x3::lit('|') >> kOperand)[kOr] |
                               (x3::lit('^') >> kOperand)[kXor]);
const auto kAssignment_def = (kOutputName >> x3::lit('=') >> kExpression)[kStore];
const auto kComment = x3::lit("//") >> x3::omit[*x3::char_('\x20', '\x7E')];
const auto kBreak = x3::lit("\r\n") | x3::lit("\n\r") | x3::lit('\r') | x3::lit('\n');
const auto kLineEnd_def = kBreak | (kComment >> -kBreak);
const auto kLine_def = (kAssignment >> *kLineEnd) | kLineEnd;
const auto kProgram_def = x3::lit("LOCKED")[kLocked] | *kLine;

BOOST_SPIRIT_DEFINE(kInputName, kOutputName, kOperand, kExpression, kAssignment, kLineEnd, kLine, kProgram)

// The deepest parenthesis nesting outside comments; the grammar admits parentheses nowhere else.
size_t Nesting(const std::string& aText) {
  size_t lDepth = 0, lDeepest = 0;
  for (size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '/' && i + 1 < aText.size() && aText[i + 1] == '/') {
      for (i += 2; i < aText.size() && aText[i] >= 0x20 && aText[i] <= 0x7E; ++i) {
      }
      if (i == aText.size()) break;
    }
    if (aText[i] == '(') {
      lDeepest = std::max(lDeepest, ++lDepth);
    } else if (aText[i] == ')' && lDepth > 0) {
      --lDepth;
    }
  }
  return lDeepest;
}

}  // namespace

const QvString QvPulseGeneratorParser::LOCKED("LOCKED");

QvPulseGeneratorParser::QvPulseGeneratorParser() : mSignalMap{}, mLocked(false) {}

QvPulseGeneratorParser::QvPulseGeneratorParser(const QvPulseGeneratorParser& aOther)
    : mLocked(aOther.mLocked) {
  std::memcpy(mSignalMap, aOther.mSignalMap, sizeof(mSignalMap));
}

QvPulseGeneratorParser& QvPulseGeneratorParser::operator=(const QvPulseGeneratorParser& aOther) {
  if (this != &aOther) {
    std::memcpy(mSignalMap, aOther.mSignalMap, sizeof(mSignalMap));
    mLocked = aOther.mLocked;
  }
  return *this;
}

QvPulseGeneratorParser::~QvPulseGeneratorParser() = default;

QvResult QvPulseGeneratorParser::Parse(const char* aData) {
  if (aData == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // Spaces mean nothing anywhere, also inside names and comments.
  std::string lText;
  for (const char* p = aData; *p != '\0'; ++p) {
    if (*p != ' ') lText.push_back(*p);
  }
  if (Nesting(lText) > MAX_NESTING) return QV_RESULT_INVALID_ARGUMENT;

  ProgramState lState;
  auto lFirst = lText.cbegin();
  const auto lLast = lText.cend();
  const bool lMatched = x3::parse(lFirst, lLast, x3::with<StateTag>(&lState)[kProgram]);
  if (!lMatched || lFirst != lLast) return QV_RESULT_INVALID_ARGUMENT;

  for (uint32_t w = 0; w < ENTRY_COUNT; ++w) {
    uint32_t lEntry = 0;
    for (uint32_t n = 0; n < OUTPUT_COUNT; ++n) {
      if (lState.mOutputs[n] && (*lState.mOutputs[n])[w]) lEntry |= 1u << n;
    }
    mSignalMap[w] = lEntry;
  }
  mLocked = lState.mLocked;
  return QV_RESULT_OK;
}

const uint32_t* QvPulseGeneratorParser::GetSignalMap() const { return mSignalMap; }

bool QvPulseGeneratorParser::IsLocked() const { return mLocked; }
