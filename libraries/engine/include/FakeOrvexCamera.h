// FakeOrvexCamera: a camera of the Orvex family at the far end of a serial port of the simulated
// device (QvEnginePorts::AttachSerialPeer). It echoes every byte, and at each carriage return answers
// the line: the get words with its texts and values, "gws" with one tagged line per setting, the
// setting words by changing those settings, and "Error" for a word it does not know or is told to
// refuse. Switches make it misbehave as a real camera may: bytes slipped into the next answer (escape
// sequences, temperature warnings), endless chatter, or no answer at all.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QvEnginePorts.h"

class QV_EXPORT FakeOrvexCamera : public QvEngineSerialPeer {
 public:
  // The texts the camera slips into its output when its temperature alarm changes.
  static const char* const WARNING_SET;
  static const char* const WARNING_CLEARED;

  explicit FakeOrvexCamera(const std::string& aModelName = "KVR-HT17--G");
  virtual ~FakeOrvexCamera();

  std::string OnSerialByte(uint8_t aByte) override;

  // The value of a "gws" line (tags as "st", "ao 1"); an empty value removes the line, as a camera
  // without that feature has none ("ft", "fc").
  void SetSetting(const std::string& aTag, const std::string& aValue);
  std::string GetSetting(const std::string& aTag) const;
  // The text a get word answers with ("gmn", "gmd", "gsv", "gfv", "dpm").
  void SetText(const std::string& aWord, const std::string& aText);
  // Answers "Error" to this word from now on.
  void Refuse(const std::string& aWord);
  // Bytes put into the next answer, right after the end of the echoed line, or (aAtEnd) after its
  // prompt, where silence follows them.
  void InsertIntoNextAnswer(const std::string& aBytes, bool aAtEnd = false);
  // After the echo of each received byte, this many bytes of chatter; 0 stops it.
  void SetChatter(uint32_t aBytesPerByte);
  // A silent camera neither echoes nor answers.
  void SetSilent(bool aSilent);

  // The lines received since the last call, without their carriage returns.
  std::vector<std::string> TakeCommands();
  // Every byte received so far.
  uint64_t GetReceivedBytes() const;

 private:
  std::string Answer(const std::string& aLine);
  void Remember(const std::string& aTag);

  mutable std::mutex mMutex;
  std::map<std::string, std::string> mSettings;
  std::vector<std::string> mOrder;  // the tags of "gws" in the camera's order
  std::map<std::string, std::string> mTexts;
  std::set<std::string> mRefused;
  std::string mInsert;
  std::string mAppend;
  uint32_t mChatter = 0;
  bool mSilent = false;
  std::string mLine;
  std::vector<std::string> mCommands;
  uint64_t mReceived = 0;
};
