/*
 * Cuts the camera's console text into the pieces the viewer shows and decides what a typed console
 * line must update. The functions share no changing state: they take text views and return copies
 * or fill the caller's structure. Most look for a marker and then cut at fixed distances from it,
 * with bounds checks so that short text yields empty or absent values. For a console line, a table
 * of command words picks the receivers, and the text handed to them comes from the line or from
 * the camera's reply.
 */
#include "ConfiguratorTexts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

constexpr size_t npos = std::string_view::npos;

// A cut that stops at the end of the text, and is empty from beyond it.
std::string Cut(std::string_view aText, size_t aStart, size_t aCount = npos) {
  // substr throws std::out_of_range for a start beyond the end, hence the check; a count that is
  // too large it shortens by itself.
  if (aStart >= aText.size()) return {};
  return std::string(aText.substr(aStart, aCount));
}

// Searches that start at a marker plus a fixed distance may begin past a short text; they then
// simply find nothing.
size_t Find(std::string_view aText, std::string_view aWhat, size_t aFrom = 0) {
  if (aFrom > aText.size()) return npos;
  return aText.find(aWhat, aFrom);
}

// A revision text ends before " CUST" when that follows something, else before its first
// carriage return; without either it is empty.
std::string RevisionPart(std::string_view aText) {
  // "v1.2 CUST7\r" and "v1.2\r\n" both give "v1.2".
  size_t lCust = aText.find(" CUST");
  if (lCust != npos && lCust > 0) return std::string(aText.substr(0, lCust));
  size_t lCr = aText.find('\r');
  if (lCr == npos) return {};
  return std::string(aText.substr(0, lCr));
}

// The text after "CUST" up to the carriage return that ends it; empty without a "CUST" that
// follows something, or without that carriage return.
std::string CustomPart(std::string_view aText) {
  // The 4 is the length of "CUST". A blank after it is kept, so "v1.2 CUST 7\r" gives " 7".
  size_t lCust = aText.find("CUST");
  if (lCust == npos || lCust == 0) return {};
  std::string_view lRest = aText.substr(lCust + 4);
  size_t lCr = lRest.find('\r');
  if (lCr == npos) return {};
  return std::string(lRest.substr(0, lCr));
}

// When the word is missing the whole text comes back, so nested calls carry on with what they had.
std::string_view FromFirst(std::string_view aText, std::string_view aWhat) {
  size_t lAt = aText.find(aWhat);
  return lAt == npos ? aText : aText.substr(lAt);
}

// Tells where a receiver's text comes from: nowhere, the typed line, the value cut by
// ExtractReplyValue, or all of the reply behind the word.
enum class Source { kNone, kArgument, kReply, kReplyAfterWord };

// One row ties a command word to the receivers to call and the values to read back. Matching is by
// substring and stops at the first hit, so a new word's place in the table matters as soon as a
// line can contain two of them.
struct ConsoleRule {
  const char* mWord;
  Source mSource;
  // None: the word leads to its read-backs only.
  std::optional<ConsoleReceiver> mFirst;
  // Called second; with kOffset2/kGain2 after "gao 0"/"gag 0" the value from its first blank.
  std::optional<ConsoleReceiver> mSecond;
  // This flag and the next are passed on even when the rule calls no receiver, as for "str".
  bool mSpeed;
  bool mExposure;
};

using R = ConsoleReceiver;
// In the order the words are tested: the first word the line contains decides.
const ConsoleRule kConsoleRules[] = {
    {"lfu", Source::kArgument, R::kLoadUserSpace1, {}, false, false},
    {"lff", Source::kNone, R::kLoadFactory, {}, false, false},
    {"shm", Source::kArgument, R::kHorizontalMode, {}, true, true},
    {"shw", Source::kArgument, R::kHorizontalWindow, {}, false, false},
    {"ghm", Source::kReply, R::kHorizontalMode, {}, false, false},
    {"ghw", Source::kReply, R::kHorizontalWindow, {}, false, false},
    {"svm", Source::kArgument, R::kVerticalMode, {}, true, true},
    {"svw", Source::kArgument, R::kVerticalWindow, {}, true, true},
    {"gvm", Source::kReply, R::kVerticalMode, {}, false, false},
    {"gvw", Source::kReply, R::kVerticalWindow, {}, false, false},
    {"sst", Source::kArgument, R::kShutter, {}, false, true},
    {"gst", Source::kReply, R::kShutter, {}, false, false},
    {"sli", Source::kArgument, R::kLongIntegration, {}, true, true},
    {"gli", Source::kReply, R::kLongIntegration, {}, false, false},
    {"sfr", Source::kArgument, R::kFrameRate, {}, true, true},
    {"gfr", Source::kReply, R::kFrameRate, {}, false, false},
    {"sft", Source::kArgument, R::kFrameTime, {}, true, true},
    {"gft", Source::kReply, R::kFrameTime, {}, false, false},
    {"ssp", Source::kArgument, R::kStrobe, {}, false, false},
    {"gsp", Source::kReply, R::kStrobe, {}, false, false},
    // The trigger tab lives on the triggering page: these words reach no receiver here.
    {"std", Source::kNone, {}, {}, false, false},
    {"gtd", Source::kNone, {}, {}, false, false},
    {"spe", Source::kNone, {}, {}, false, false},
    {"gpe", Source::kNone, {}, {}, false, false},
    {"sde", Source::kNone, {}, {}, false, false},
    {"gde", Source::kNone, {}, {}, false, false},
    {"sao 0", Source::kArgument, R::kOffset1, R::kOffset2, false, false},
    {"gao 0", Source::kReply, R::kOffset1, R::kOffset2, false, false},
    {"sao 1", Source::kArgument, R::kOffset1, {}, false, false},
    {"gao 1", Source::kReply, R::kOffset1, {}, false, false},
    {"sao 2", Source::kArgument, R::kOffset2, {}, false, false},
    {"gao 2", Source::kReply, R::kOffset2, {}, false, false},
    {"sag 0", Source::kArgument, R::kGain1, R::kGain2, false, false},
    {"gag 0", Source::kReply, R::kGain1, R::kGain2, false, false},
    {"sag 1", Source::kArgument, R::kGain1, {}, false, false},
    {"gag 1", Source::kReply, R::kGain1, {}, false, false},
    {"sag 2", Source::kArgument, R::kGain2, {}, false, false},
    {"gag 2", Source::kReply, R::kGain2, {}, false, false},
    {"sdm", Source::kArgument, R::kTaps, {}, true, true},
    {"gdm", Source::kReply, R::kTaps, {}, false, false},
    {"sbd", Source::kArgument, R::kBitDepth, {}, false, false},
    {"gbd", Source::kReply, R::kBitDepth, {}, false, false},
    {"slt", Source::kArgument, R::kLut, {}, false, false},
    {"glt", Source::kReply, R::kLut, {}, false, false},
    {"snc", Source::kArgument, R::kNoiseCorrection, {}, false, false},
    {"gnc", Source::kReply, R::kNoiseCorrection, {}, false, false},
    {"sdc", Source::kArgument, R::kDefectCorrection, {}, false, false},
    {"gdc", Source::kReply, R::kDefectCorrection, {}, false, false},
    {"sfc", Source::kArgument, R::kLut, {}, false, false},
    {"gfc", Source::kReply, R::kLut, {}, false, false},
    {"sni", Source::kArgument, R::kNegativeImage, {}, false, false},
    {"gni", Source::kReply, R::kNegativeImage, {}, false, false},
    {"stm", Source::kArgument, R::kTestMode, {}, false, false},
    {"gtm", Source::kReply, R::kTestMode, {}, false, false},
    {"sir", Source::kArgument, R::kImageReversal, {}, false, false},
    {"gir", Source::kReply, R::kImageReversal, {}, false, false},
    {"str", Source::kNone, {}, {}, true, false},
    {"gtr", Source::kNone, {}, {}, false, false},
    {"sci", Source::kNone, {}, {}, false, false},
    {"gci", Source::kNone, {}, {}, false, false},
    {"sta", Source::kArgument, R::kTemperatureAlarm, {}, false, false},
    {"gta", Source::kReply, R::kTemperatureAlarm, {}, false, false},
    {"stt", Source::kArgument, R::kTemperatureLimits, {}, false, false},
    {"gtt", Source::kReply, R::kTemperatureLimits, {}, false, false},
    {"gct", Source::kReply, R::kTemperature, {}, false, false},
    {"sbf", Source::kArgument, R::kBootMode, {}, false, false},
    {"gbf", Source::kReply, R::kBootMode, {}, false, false},
    {"gce", Source::kReplyAfterWord, R::kExposure, {}, false, false},
    {"gcs", Source::kReplyAfterWord, R::kSpeed, {}, false, false},
    // Refreshes every tab; it takes no text.
    {"gws", Source::kNone, R::kRefreshTabs, {}, false, false},
    {"sai", Source::kArgument, R::kIris, {}, false, false},
    {"gai", Source::kReply, R::kIris, {}, false, false},
};

}  // namespace

// The order of the codes matters: a name with "HT26W" also contains "HT26", so the longer code is
// tested first and gives 3, not 2. A name without a known code leaves the previous index standing.
int ModelIndexFromName(std::string_view aName, int aPrevious) {
  static constexpr std::pair<std::string_view, int> kCodes[] = {
      {"RQ7700", 8}, {"RQ6600", 7}, {"HT17", 1}, {"HT26W", 3}, {"HT26", 2}, {"HT39", 4}, {"HT54", 5}};
  for (const auto& [lCode, lIndex] : kCodes)
    if (aName.find(lCode) != npos) return lIndex;
  return aPrevious;
}

// The fields are filled together or not at all: they are cleared first, and a missing "ASSY" or
// colon returns before the first cut, so no values of an earlier text remain.
void CutManufacturerData(std::string_view aData, CameraInfoTexts& aTexts) {
  aTexts.mAssemblyPartNumber.clear();
  aTexts.mAssemblySerialNumber.clear();
  aTexts.mCcdSerialNumber.clear();
  aTexts.mManufactureDate.clear();
  size_t lAssy = aData.find("ASSY");
  if (lAssy == npos) return;
  // Each search starts past the field that precedes it, so a colon inside a value is not taken for
  // the next separator. With "ASSY" at 0 the part number is characters 0 to 18 and the search
  // starts at 20; a colon at 25 puts the serial number at 27 to 32 and the next search at 34.
  size_t lC1 = Find(aData, ":", lAssy + 20);
  size_t lC2 = lC1 == npos ? npos : Find(aData, ":", lC1 + 9);
  size_t lC3 = lC2 == npos ? npos : Find(aData, ":", lC2 + 14);
  if (lC3 == npos) return;
  aTexts.mAssemblyPartNumber = Cut(aData, lAssy, 19);
  aTexts.mAssemblySerialNumber = Cut(aData, lC1 + 2, 6);
  aTexts.mCcdSerialNumber = Cut(aData, lC2 + 7, 6);
  aTexts.mManufactureDate = Cut(aData, lC3 + 8, 8);
}

void CutFirmwareVersion(std::string_view aText, CameraInfoTexts& aTexts) {
  // The revision starts at the last lower-case "v", so "FW v1.0 v2.3\r" gives "v2.3". The custom
  // part is searched in the whole text, not from that letter on.
  size_t lV = aText.rfind('v');
  aTexts.mFirmwareRevision = RevisionPart(lV == npos ? aText : aText.substr(lV));
  aTexts.mCustomFirmware = CustomPart(aText);
}

// "SW v2.1 BL v1.0\r" gives the software revision "v2.1 ", with its trailing blank, and the
// bootloader revision "v1.0". Without "BL" the software revision is empty and the bootloader's is
// read from the first "v" of the whole text.
void CutSoftwareVersion(std::string_view aText, CameraInfoTexts& aTexts) {
  size_t lSw = aText.find("SW");
  // Without "SW" the search starts at the second character. The min keeps the start inside an
  // empty text, where substr would otherwise throw.
  std::string_view lSoftware = aText.substr(std::min(aText.size(), lSw == npos ? size_t{1} : lSw + 2));
  lSoftware = FromFirst(lSoftware, "v");
  size_t lBl = lSoftware.find("BL");
  aTexts.mSoftwareRevision = lBl == npos ? std::string() : std::string(lSoftware.substr(0, lBl));
  aTexts.mBootloaderRevision = RevisionPart(FromFirst(FromFirst(aText, "BL"), "v"));
  aTexts.mCustomSoftware = CustomPart(aText);
}

// The value starts two characters behind the word, which steps over a line end: "gfr\r\n60" with
// "gfr" starts at 5 and gives "60". Without the word it starts at 2, or behind the blank line and
// colon that follow a warning. Nothing is returned when the start lies past the end, while a start
// exactly at the end gives an empty value.
std::optional<std::string> ExtractReplyValue(std::string_view aReply, std::string_view aWord) {
  size_t lStart = 2;
  if (size_t lWord = aReply.find(aWord); lWord != npos) {
    lStart = lWord + aWord.size() + 2;
  } else if (aReply.find("Warning") != npos) {
    size_t lBlank = aReply.find("\r\n\r\n:");
    if (lBlank == npos) return std::nullopt;
    lStart = lBlank + 5;
  }
  if (lStart > aReply.size()) return std::nullopt;
  return std::string(aReply.substr(lStart, kReplyValueMax));
}

// Finds the first rule whose word the line contains, notes its read-backs, then gets the text and
// queues the calls. The calls are only listed in the result, for the caller to carry out.
ConsoleFollowUp DecideConsoleFollowUp(std::string_view aLine, std::string_view aReply, bool aFromScript) {
  ConsoleFollowUp lResult;
  // An error reply ends the matter for a typed line; a line from a script is still followed up.
  if (!aFromScript && aReply.find("Error") != npos) {
    lResult.mIgnored = true;
    return lResult;
  }
  // The table's words are in lower case, so the line is lowered before matching. The lambda takes
  // unsigned char because tolower is undefined for negative values other than EOF.
  std::string lCopy(aLine.substr(0, kConsoleLineMax));
  std::transform(lCopy.begin(), lCopy.end(), lCopy.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // This comes before the table, so a line with "rc" anywhere in it is ignored even if it also
  // holds a command word.
  if (lCopy.starts_with("h ") || lCopy.find("rc") != npos) {
    lResult.mIgnored = true;
    return lResult;
  }
  for (const ConsoleRule& lRule : kConsoleRules) {
    std::string_view lWord = lRule.mWord;
    if (lCopy.find(lWord) == npos) continue;
    lResult.mWord = lWord;
    lResult.mSpeedReadback = lRule.mSpeed;
    lResult.mExposureReadback = lRule.mExposure;
    if (!lRule.mFirst) return lResult;
    std::optional<std::string> lText;
    switch (lRule.mSource) {
      case Source::kNone:
        // An empty string, not an absent one: the receiver is still called, just without text.
        lText.emplace();
        break;
      case Source::kArgument:
        // The argument is counted from the start of the line, not from the match. Words such as
        // "sao 0" include the channel, so "sao 0 12" is cut at 5 and "sfr 30" at 3, giving " 12"
        // and " 30".
        lText = Cut(lCopy, lWord.size() == 5 ? 5 : 3);
        break;
      case Source::kReply:
        lText = ExtractReplyValue(aReply, lWord);
        break;
      case Source::kReplyAfterWord: {
        size_t lAt = aReply.find(lWord);
        std::string lValue(lAt == npos ? aReply : aReply.substr(lAt + lWord.size()));
        // Two blanks replace the two characters of a line end, so the length stays the same and
        // the search can go on at i + 2.
        for (size_t i = lValue.find("\r\n"); i != npos; i = lValue.find("\r\n", i + 2))
          lValue.replace(i, 2, "  ");
        lText = std::move(lValue);
        break;
      }
    }
    // Without a value no receiver is called, but the word and the read-back flags already set are
    // still returned.
    if (!lText) return lResult;
    ConsoleReceiver lFirst = *lRule.mFirst;
    // atoi skips the leading blank, so "lfu 1" keeps the first user space. Any other number, or
    // none, which reads as 0, selects the second.
    if (lFirst == R::kLoadUserSpace1 && std::atoi(lText->c_str()) != 1) lFirst = R::kLoadUserSpace2;
    lResult.mCalls.push_back({lFirst, *lText});
    if (lRule.mSecond) {
      // For a reply of "10 20" the first receiver gets the whole "10 20" and the second " 20". A
      // typed argument goes to both channels unchanged.
      if (lRule.mSource == Source::kReply) {
        // The second channel's value follows the first after a blank; without one it gets none.
        size_t lBlank = lText->find(' ');
        if (lBlank != npos) lResult.mCalls.push_back({*lRule.mSecond, lText->substr(lBlank)});
      } else {
        lResult.mCalls.push_back({*lRule.mSecond, *lText});
      }
    }
    return lResult;
  }
  return lResult;
}

// Reads a caption line and then rows of three cells. The text is shortened to kDefectMapTextMax
// first, so a row that loses its line end there is left out, and longer cells are cut to
// kDefectMapCellMax.
DefectMapListing ParseDefectMap(std::string_view aText) {
  std::string_view lText = aText.substr(0, kDefectMapTextMax);
  DefectMapListing lResult;
  size_t lStart = 0;
  size_t lEnd = Find(lText, "\r\n", 2);
  // Lines too short to be a caption are skipped. As lStart moves to the line end itself, the
  // caption keeps it: "\r\n\r\nMap\r\n" gives "\r\nMap".
  while (lEnd != npos && lEnd - lStart < 3) {
    lStart = lEnd;
    lEnd = Find(lText, "\r\n", lEnd + 2);
  }
  // Without a further line end the rest is all caption and there are no rows.
  if (lEnd == npos) {
    lResult.mCaption = Cut(lText, lStart, kDefectMapCellMax);
    return lResult;
  }
  lResult.mCaption = Cut(lText.substr(0, lEnd), lStart, kDefectMapCellMax);
  for (size_t lLine = lEnd + 2;;) {
    // The marks are sought in a fixed order, each behind the one before. "1: x=12\ty=34\r\n" gives
    // the cells "1", "12" and "34". The first mark not found makes the later ones npos too and
    // ends the loop, so an incomplete last row is dropped.
    size_t lColon = Find(lText, ":", lLine);
    size_t lEq1 = lColon == npos ? npos : Find(lText, "=", lColon + 1);
    size_t lTab = lEq1 == npos ? npos : Find(lText, "\t", lEq1 + 1);
    size_t lEq2 = lTab == npos ? npos : Find(lText, "=", lTab + 1);
    size_t lCrLf = lEq2 == npos ? npos : Find(lText, "\r\n", lEq2 + 1);
    if (lCrLf == npos) break;
    lResult.mRows.push_back(
        {std::string(lText.substr(lLine, std::min(lColon - lLine, kDefectMapCellMax))),
         std::string(lText.substr(lEq1 + 1, std::min(lTab - lEq1 - 1, kDefectMapCellMax))),
         std::string(lText.substr(lEq2 + 1, std::min(lCrLf - lEq2 - 1, kDefectMapCellMax)))});
    lLine = lCrLf + 2;
  }
  return lResult;
}
