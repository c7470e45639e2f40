// FakeOrvexCamera: the command set of the camera family, answered from a table of settings.
#include "FakeOrvexCamera.h"

#include <utility>

const char* const FakeOrvexCamera::WARNING_SET = "\r\nWarning set - High temperature\r\n\r\n:";
const char* const FakeOrvexCamera::WARNING_CLEARED = "\r\nWarning cleared - High temperature\r\n\r\n:";

namespace {

// Every answer starts with the line feed after the echoed carriage return and a blank line, so that a
// value stands seven characters after the start of its echoed word; it ends with the prompt.
const char kStart[] = "\n\r\n";
const char kPrompt[] = "\r\n:";
const char kError[] = "Error - invalid command";

// The settings a fresh camera reports, in the order of its "gws" lines.
const std::pair<const char*, const char*> kSettings[] = {
    {"hm", "n"},    {"hw", "1 1000"},    {"vm", "n"},     {"vw", "1 1000"}, {"st", "off"}, {"li", "off"},
    {"sp", "off"},  {"td", "1"},         {"pe", "10"},    {"de", "10"},     {"lt", "off"}, {"ao 1", "16"},
    {"ao 2", "16"}, {"ag 1", "6.0"},     {"ag 2", "6.0"}, {"dm", "off"},    {"bd", "8"},   {"nc", "off"},
    {"dc", "off"},  {"tm", "off"},       {"ir", "off"},   {"tr", "off"},    {"ni", "off"}, {"ai", "off"},
    {"fr", "off"},  {"ft", "off"},       {"cs", "29.97"}, {"ce", "20000"},  {"ci", "off"}, {"bf", "f"},
    {"ta", "off"},  {"tt", "80 C 75 C"}, {"ct", "45.5"},  {"fc", "off"},
};

// Setting words: "s" and the tag they set; "sao" and "sag" take the channel into the tag.
bool IsSettingWord(const std::string& aWord) {
  static const char* const kTags[] = {"hm", "hw", "vm", "vw", "st", "li", "sp", "td", "pe", "de",
                                      "lt", "fc", "ao", "ag", "nc", "dc", "tm", "ir", "tr", "ci",
                                      "ni", "ai", "fr", "ft", "bf", "ta", "tt", "dm", "bd"};
  if (aWord.size() != 3 || aWord[0] != 's') return false;
  for (const char* lTag : kTags) {
    if (aWord.compare(1, 2, lTag) == 0) return true;
  }
  return false;
}

}  // namespace

FakeOrvexCamera::FakeOrvexCamera(const std::string& aModelName) {
  for (const auto& [lTag, lValue] : kSettings) {
    mSettings[lTag] = lValue;
    mOrder.push_back(lTag);
  }
  mTexts["gmn"] = aModelName;
  // The assembly's part number, then three labelled fields in columns: the serial number after its
  // label, the sensor's serial number and the date each at a fixed distance from their colons.
  mTexts["gmd"] = "Durnex Inc.\r\nModel: " + aModelName +
                  "\r\nASSY 200-0117-03 RA\r\nAssembly Serial #: 00112233\r\nCCD Serial #:      334455\r\n"
                  "Manufacture Date:       20260101";
  mTexts["gsv"] = "Software 1.07";
  mTexts["gfv"] = "Firmware 2.31";
  mTexts["dpm"] = "0 defective pixels";
}

FakeOrvexCamera::~FakeOrvexCamera() = default;

void FakeOrvexCamera::SetSetting(const std::string& aTag, const std::string& aValue) {
  std::lock_guard<std::mutex> lLock(mMutex);
  if (aValue.empty()) {
    mSettings.erase(aTag);
    return;
  }
  Remember(aTag);
  mSettings[aTag] = aValue;
}

std::string FakeOrvexCamera::GetSetting(const std::string& aTag) const {
  std::lock_guard<std::mutex> lLock(mMutex);
  auto lFound = mSettings.find(aTag);
  return lFound == mSettings.end() ? std::string() : lFound->second;
}

void FakeOrvexCamera::SetText(const std::string& aWord, const std::string& aText) {
  std::lock_guard<std::mutex> lLock(mMutex);
  mTexts[aWord] = aText;
}

void FakeOrvexCamera::Refuse(const std::string& aWord) {
  std::lock_guard<std::mutex> lLock(mMutex);
  mRefused.insert(aWord);
}

void FakeOrvexCamera::InsertIntoNextAnswer(const std::string& aBytes, bool aAtEnd) {
  std::lock_guard<std::mutex> lLock(mMutex);
  (aAtEnd ? mAppend : mInsert) += aBytes;
}

void FakeOrvexCamera::SetChatter(uint32_t aBytesPerByte) {
  std::lock_guard<std::mutex> lLock(mMutex);
  mChatter = aBytesPerByte;
}

void FakeOrvexCamera::SetSilent(bool aSilent) {
  std::lock_guard<std::mutex> lLock(mMutex);
  mSilent = aSilent;
}

std::vector<std::string> FakeOrvexCamera::TakeCommands() {
  std::lock_guard<std::mutex> lLock(mMutex);
  return std::exchange(mCommands, {});
}

uint64_t FakeOrvexCamera::GetReceivedBytes() const {
  std::lock_guard<std::mutex> lLock(mMutex);
  return mReceived;
}

std::string FakeOrvexCamera::OnSerialByte(uint8_t aByte) {
  std::lock_guard<std::mutex> lLock(mMutex);
  ++mReceived;
  std::string lOut;
  if (!mSilent) lOut.push_back(char(aByte));
  if (mChatter > 0) {
    static const char kChatter[] = "lorem ipsum dolor sit amet ";
    for (uint32_t i = 0; i < mChatter; ++i) lOut.push_back(kChatter[i % (sizeof(kChatter) - 1)]);
  }
  if (aByte != '\r') {
    if (aByte != '\n') mLine.push_back(char(aByte));
    return lOut;
  }
  const std::string lLine = std::exchange(mLine, std::string());
  mCommands.push_back(lLine);
  if (mSilent) return lOut;
  std::string lAnswer = Answer(lLine);
  // Slipped in after the line feed that follows the echo.
  lOut += lAnswer.substr(0, 1) + std::exchange(mInsert, std::string()) + lAnswer.substr(1) +
          std::exchange(mAppend, std::string());
  return lOut;
}

void FakeOrvexCamera::Remember(const std::string& aTag) {
  for (const std::string& lTag : mOrder) {
    if (lTag == aTag) return;
  }
  mOrder.push_back(aTag);
}

std::string FakeOrvexCamera::Answer(const std::string& aLine) {
  const size_t lBlank = aLine.find(' ');
  const std::string lWord = aLine.substr(0, lBlank);
  std::string lArguments = lBlank == std::string::npos ? std::string() : aLine.substr(lBlank + 1);
  auto Reply = [](const std::string& aBody) { return kStart + aBody + kPrompt; };
  if (lWord.empty()) return std::string("\n") + ":";
  if (mRefused.count(lWord) != 0) return Reply(kError);
  if (lWord == "gws") {
    std::string lBody = "Settings";
    for (const std::string& lTag : mOrder) {
      auto lFound = mSettings.find(lTag);
      if (lFound != mSettings.end()) lBody += "\r\n" + lTag + " " + lFound->second;
    }
    return Reply(lBody);
  }
  if (lWord == "gct") return Reply(mSettings["ct"] + " C");
  if (lWord == "gcs") return Reply(mSettings["cs"]);
  if (lWord == "gce") return Reply(mSettings["ce"]);
  auto lText = mTexts.find(lWord);
  if (lText != mTexts.end()) return Reply(lText->second);
  if (lWord == "lff" || lWord == "lfu" || lWord == "stf" || lWord == "stu" || lWord == "y")
    return Reply("OK");
  if (lWord == "rc") return Reply("Reset camera? (y/n)");
  if (!IsSettingWord(lWord) || lArguments.empty()) return Reply(kError);
  std::string lTag = lWord.substr(1);
  if (lTag == "ao" || lTag == "ag") {
    const size_t lSecond = lArguments.find(' ');
    if (lSecond == std::string::npos) return Reply(kError);
    lTag += " " + lArguments.substr(0, lSecond);
    lArguments = lArguments.substr(lSecond + 1);
  }
  // A camera without frame time or flat field correction knows neither word.
  if ((lTag == "ft" || lTag == "fc") && mSettings.count(lTag) == 0) return Reply(kError);
  // The thresholds come back with their unit, as the camera reports them.
  if (lTag == "tt") {
    const size_t lSecond = lArguments.find(' ');
    if (lSecond == std::string::npos) return Reply(kError);
    lArguments = lArguments.substr(0, lSecond) + " C " + lArguments.substr(lSecond + 1) + " C";
  }
  Remember(lTag);
  mSettings[lTag] = lArguments;
  return Reply("OK");
}
