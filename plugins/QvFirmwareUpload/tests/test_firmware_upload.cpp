// The firmware upload's Kermit sender and boot-loader dialogue: golden packets, the encoder, the
// peer's parameters and the reception rules against scripted answers, then whole uploads on the
// view's worker thread against the simulated camera and boot loader, on a test clock.
#include <minizip/zip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qvp/clock.h>
#include <qvp/trace.h>

#include "FileConversions.h"
#include "FirmwareUpload.h"
#include "KermitTransfer.h"
#include "LoaderViewText.h"
#include "SimulatedBootLoader.h"
#include "qv_wait.h"
#include "temp_folder.h"

using namespace firmware;
using firmware::testing::BootLoaderLink;
using firmware::testing::LoaderFault;
using firmware::testing::LoaderParameters;
using firmware::testing::SimulatedBootLoader;

namespace {

// Trace lines captured for the life of the object.
class UploadTraceCapture {
 public:
  UploadTraceCapture() {
    // The sink keeps a pointer to this object, so the object has to stay in place while it is
    // installed. The lock is needed because the upload's worker thread can trace while the test
    // thread reads the text.
    qvp::SetTraceSink([this](const std::string& aLine) {
      std::lock_guard lGuard(mLock);
      mText += aLine;
    });
  }
  // Installs an empty sink and does not bring back an earlier one. Tests that make a capture of
  // their own within a loop therefore read that capture and not the fixture's.
  ~UploadTraceCapture() { qvp::SetTraceSink({}); }
  std::string Text() {
    std::lock_guard lGuard(mLock);
    return mText;
  }
  size_t Count(const std::string& aLine) {
    // Works on a copy, so the lock is not held during the search and tracing threads are not held
    // up.
    const std::string lText = Text();
    size_t lCount = 0;
    for (size_t lAt = lText.find(aLine); lAt != std::string::npos; lAt = lText.find(aLine, lAt + 1)) ++lCount;
    return lCount;
  }

 private:
  std::mutex mLock;
  std::string mText;
};

// Applied to the raw bytes a link has recorded, where the first characters of a packet tell how
// often it was sent.
size_t KermitCount(const std::string& aText, const std::string& aPart) {
  size_t lCount = 0;
  for (size_t lAt = aText.find(aPart); lAt != std::string::npos; lAt = aText.find(aPart, lAt + 1)) ++lCount;
  return lCount;
}

// File bytes with every byte value, runs of every length up to 200 and prefix characters.
std::string KermitContent(size_t aSize) {
  // 37 is odd, so 256 rounds of the loop run through all byte values, and 3000 bytes are enough
  // for that: the rounds add 256 single bytes, 2454 bytes of runs and 60 prefix characters, 2770
  // in all.
  std::string lBytes;
  for (size_t i = 0; lBytes.size() < aSize; ++i) {
    lBytes += char(i * 37);
    if (i % 9 == 0) lBytes.append(i % 200, char(i));
    if (i % 13 == 0) lBytes += "#&~";
  }
  // The last round may overshoot by a whole run, so the size asked for is cut here.
  lBytes.resize(aSize);
  return lBytes;
}

// The upload's use of a transfer: Send-Init, header, attributes, data by blocks of 1024, end.
bool KermitSendAll(KermitTransfer& aKermit, const std::string& aName, const std::string& aBytes) {
  // Options and packet length have to come before SendInit, because SendInit announces them to the
  // peer and SetOptions is refused afterwards. The order of the other calls is just as fixed: each
  // one fails outside its state.
  if (aKermit.SetOptions(kOptionSendAtOnce | kOptionUseRept) < 0 ||
      aKermit.SetParameter(kParameterPacketLength, "1024") < 0 || aKermit.SendInit() < 0 ||
      aKermit.SendFileHeader(aName.c_str()) < 0 || aKermit.SendAttributes(uint32_t(aBytes.size())) < 0)
    return false;
  // 3000 bytes go out as blocks of 1024, 1024 and 952. Empty content skips the loop and goes
  // straight to the end of the file.
  for (size_t lAt = 0; lAt < aBytes.size(); lAt += 1024) {
    uint32_t lCount = uint32_t(std::min<size_t>(1024, aBytes.size() - lAt));
    const uint32_t lHanded = lCount;
    // The count goes in as the bytes offered and comes back as the bytes taken, so a block taken
    // only in part counts as a failure here.
    if (aKermit.SendData(reinterpret_cast<const uint8_t*>(aBytes.data()) + lAt, &lCount) < 0 ||
        lCount != lHanded)
      return false;
  }
  return aKermit.SendEndOfFile() >= 0 && aKermit.SendEndOfTransmission() >= 0;
}

// Makes a connection current for the object's life.
class KermitCurrentLink {
 public:
  explicit KermitCurrentLink(BootLoaderLink& aLink) { SetCurrentConnection(&aLink); }
  // Leaves no connection current, not even the one of the fixture around it, so a test that uses
  // this class in a loop needs a new object for each round.
  ~KermitCurrentLink() { SetCurrentConnection(nullptr); }
  KermitCurrentLink(const KermitCurrentLink&) = delete;
  KermitCurrentLink& operator=(const KermitCurrentLink&) = delete;
};

// A transfer over the current connection, made current for the test's life.
class KermitLinkTest : public ::testing::Test {
 protected:
  KermitLinkTest() { SetCurrentConnection(&mLink); }
  // Runs before mLink is destroyed, so no pointer to a dead link stays current for the next test.
  ~KermitLinkTest() override { SetCurrentConnection(nullptr); }
  BootLoaderLink mLink;
  UploadTraceCapture mTrace;
};

TEST_F(KermitLinkTest, SendInitPacketOfTheFileTransferIsGolden) {
  // Without a loader the link records what is written and has nothing to read, so every reception
  // fails at once and the test sees the bare packet and its repeats.
  mLink.UseLoader(false);
  KermitTransfer lKermit;
  ASSERT_TRUE(lKermit.Valid());
  lKermit.SetOptions(kOptionSendAtOnce | kOptionUseRept);
  lKermit.SetParameter(kParameterPacketLength, "1024");
  EXPECT_EQ(lKermit.SendInit(), kKermitFailed);  // nobody answers
  // The length character 0 stands for 48 - 32 = 16: sequence, type, 13 fields and one check
  // character. The last two fields carry the long packet length, 10 x 95 + 74 = 1024. The check
  // adds the bytes from the length on to 995; its low 8 bits are 227, 227 + (227 >> 6) = 230, and
  // 230 & 63 = 38 becomes 38 + 32 = 70.
  const std::string lExpected = std::string("\x01") + "0 S" +
                                std::string{126, 47, 32, 64, 45, 35, 78, 49, 126, 42, 40, 42, 106} +
                                char(70) /* type-1 check */ + "\r";
  const std::string lWritten = mLink.Written();
  ASSERT_GE(lWritten.size(), lExpected.size());
  EXPECT_EQ(lWritten.substr(0, lExpected.size()), lExpected);
  // Sent once and re-sent after each failed reception until the retry limit of 3.
  EXPECT_EQ(lWritten, lExpected + lExpected + lExpected);
  EXPECT_EQ(mTrace.Count("There are no more retries available"), 1u);
}

TEST(KermitChecks, TypesOneToThreeAndTheHeaderCheck) {
  uint8_t lOut[3];
  const std::string lDigits = "123456789";
  const auto* lBytes = reinterpret_cast<const uint8_t*>(lDigits.data());
  // The 16-bit CRC of the digits is 0x2189: 0x2189 >> 12 = 2, (>> 6) & 63 = 6, & 63 = 9.
  ASSERT_EQ(BlockCheck('3', lBytes, lDigits.size(), lOut), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lOut), 3), "\"&)");
  // A Y packet's body: LEN, SEQ, TYPE and the digits (CRC 0x749F).
  const std::string lPacket = ",!Y123456789";
  // The comma is a length of 12: sequence, type, nine digits and one check character, although
  // type 3 sends three. 0x749F splits into 7, 18 and 31, which become the three characters
  // expected below.
  BlockCheck('3', reinterpret_cast<const uint8_t*>(lPacket.data()), lPacket.size(), lOut);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lOut), 3), "'2?");
  // Type 2 adds bytes above 127 as negative values: -128 - 1 + 65 = -64.
  const uint8_t lHigh[] = {0x80, 0xFF, 0x41};
  ASSERT_EQ(BlockCheck('2', lHigh, 3, lOut), 2u);
  // In 12 bits -64 is 0xFC0, so the upper six bits are 63 and the lower six are 0. Unsigned bytes
  // would give 128 + 255 + 65 = 448 and other characters.
  EXPECT_EQ(lOut[0], ToChar(63));
  EXPECT_EQ(lOut[1], ToChar(0));
  // Type 1: the 8-bit sum folded to 6 bits.
  const uint8_t lAck[] = {'#', ' ', 'Y'};
  ASSERT_EQ(BlockCheck('1', lAck, 3, lOut), 1u);
  // The three bytes add up to 35 + 32 + 89 = 156, and 156 >> 6 = 2 is folded back in: 158 & 63 =
  // 30.
  EXPECT_EQ(lOut[0], ToChar((156 + 2) & 63));
  // Header check of a long D packet with SEQ 3 and 1000 data bytes (n = 1006 = 7 x 127 + 117):
  // 1 + 32 + 35 + 68 + 39 + 149 = 324, 8 bits 68, folded 69 & 63 = 5.
  const uint8_t lHeader[] = {1, ' ', '#', 'D', ToChar(7), ToChar(117)};
  EXPECT_EQ(HeaderCheck(lHeader, sizeof(lHeader)), ToChar(5));
}

TEST_F(KermitLinkTest, LongDataPacketCarriesItsHeaderCheck) {
  mLink.Loader().StartReceiving("loadb store");
  // Puts the loader into reception directly, without the commands that lead there in an upload.
  // BeginTransfer then routes its answers to Read, where the transfer looks for them, instead of
  // to the data sink.
  mLink.BeginTransfer();
  KermitTransfer lKermit;
  std::string lBytes;
  while (lBytes.size() < 1000) lBytes += "abcdefghij";
  // The text has no runs and no prefix characters, so its 1000 bytes encode to 1000 and the data
  // packet has exactly the length worked out in the header check test.
  ASSERT_TRUE(KermitSendAll(lKermit, "f", lBytes));
  const auto& lPackets = mLink.Loader().Packets();
  ASSERT_GE(lPackets.size(), 4u);
  // Packets 0 to 2 are the Send-Init, the file header and the attributes. The first data packet is
  // number 3, with a blank for a length of 0, which marks the long layout.
  const std::string& lData = lPackets[3];
  EXPECT_EQ(lData.substr(0, 7),
            std::string("\x01 #D") + char(ToChar(7)) + char(ToChar(117)) + char(ToChar(5)));
  EXPECT_EQ(mLink.Loader().Files().at(0).mBytes, lBytes);
}

struct KermitEncodingCase {
  const char* mName;
  EncodingRules mRules;
  std::string mSource;
  std::string mEncoded;
  size_t mRoom = 1000;
  size_t mTaken = std::string::npos;  // all of the source unless given
};

TEST(KermitEncoding, PrefixesRunsAndRoom) {
  const EncodingRules lPlain{};
  const EncodingRules lQbin{.mUseQbin = true};
  const EncodingRules lLocking{.mLockingShifts = true};
  const EncodingRules lNoRept{.mUseRept = false};
  // A run becomes the prefix, its length plus 32 and the byte: 5 gives a percent sign, and 200 is
  // split into 94 + 94 + 12. Runs of up to 4 stay as they are. Control characters are sent behind
  // the control prefix with bit 6 flipped, so 0x8D becomes 0xCD, or, with an 8th-bit prefix in
  // front, 0x0D becomes M. With locking shifts the bytes 0x0E to 0x10 get a quoted 0x10 in front,
  // which stands before the repeat prefix and is not itself repeated.
  const KermitEncodingCase lCases[] = {
      {.mName = "run of 4", .mRules = lPlain, .mSource = "AAAA", .mEncoded = "AAAA"},
      {.mName = "run of 5", .mRules = lPlain, .mSource = "AAAAA", .mEncoded = "~%A"},
      {.mName = "run of 200", .mRules = lPlain, .mSource = std::string(200, 'A'), .mEncoded = "~~A~~A~,A"},
      {.mName = "run without REPT", .mRules = lNoRept, .mSource = "AAAAA~", .mEncoded = "AAAAA~"},
      {.mName = "0x8D without QBIN", .mRules = lPlain, .mSource = "\x8D", .mEncoded = "#\xCD"},
      {.mName = "0x8D with QBIN", .mRules = lQbin, .mSource = "\x8D\xC1", .mEncoded = "&#M&A"},
      {.mName = "controls and DEL", .mRules = lPlain, .mSource = "\r\x7F\xFF", .mEncoded = "#M#?#\xBF"},
      {.mName = "prefix characters", .mRules = lQbin, .mSource = "#&~", .mEncoded = "###&#~"},
      {.mName = "QBIN character when unused", .mRules = lPlain, .mSource = "&", .mEncoded = "&"},
      {.mName = "locking shifts", .mRules = lLocking, .mSource = "\x0E\x0F\x10", .mEncoded = "#P#N#P#O#P#P"},
      {.mName = "run with locking shift",
       .mRules = lLocking,
       .mSource = std::string(6, '\x0E'),
       .mEncoded = "#P~&#N"},
      {.mName = "piece that does not fit",
       .mRules = lPlain,
       .mSource = "ABC#",
       .mEncoded = "ABC",
       .mRoom = 4,
       .mTaken = 3},
      {.mName = "run that does not fit",
       .mRules = lPlain,
       .mSource = "AAAAA",
       .mEncoded = "",
       .mRoom = 2,
       .mTaken = 0},
  };
  for (const auto& lCase : lCases) {
    // Larger than the default room of 1000, so a case may leave the room alone. A case with more
    // room needs a larger buffer here.
    uint8_t lOut[1100];
    size_t lEncoded = 0;
    // EncodeData stops before a piece that would not fit as a whole. With room 4 the prefix
    // character after ABC needs two places and finds one, so 3 source bytes are taken; a run that
    // needs three places with room 2 takes nothing. The caller has to offer the rest again from
    // the returned count.
    const size_t lTaken = EncodeData(lCase.mRules, reinterpret_cast<const uint8_t*>(lCase.mSource.data()),
                                     lCase.mSource.size(), lOut, lCase.mRoom, &lEncoded);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lOut), lEncoded), lCase.mEncoded) << lCase.mName;
    EXPECT_EQ(lTaken, lCase.mTaken == std::string::npos ? lCase.mSource.size() : lCase.mTaken) << lCase.mName;
  }
}

// The loader's settings and what the sender must make of them. The defaults are the results when
// the peer asks for nothing special, so a case names only what differs.
struct KermitPeerCase {
  const char* mName;
  LoaderParameters mParameters;
  uint32_t mMaxl;
  bool mLong;
  uint8_t mChkt = '1';
  bool mUseQbin = false;
  uint8_t mQbin = '&';
  bool mLocking = false;
  int mTime = 15;
};

TEST_F(KermitLinkTest, PeerParametersRuleTheTransfer) {
  // A setting counts only if the answer carries its field. With 12 fields the second half of the
  // long length is missing, so 94 applies; with one field the peer's time of 7 is not sent and 15
  // stays; with two it arrives. An answer without fields leaves a length of 80. The capability
  // value 42 is the usual 10 plus 32, which turns locking shifts on.
  const KermitPeerCase lCases[] = {
      {.mName = "thirteen fields", .mParameters = {}, .mMaxl = 1024, .mLong = true},
      {.mName = "twelve fields keep the extended length out",
       .mParameters = {.mFields = 12},
       .mMaxl = 94,
       .mLong = false},
      {.mName = "check type 3",
       .mParameters = {.mMaxl = 90, .mChkt = '3'},
       .mMaxl = 90,
       .mLong = false,
       .mChkt = '3'},
      {.mName = "check type 2, long",
       .mParameters = {.mChkt = '2'},
       .mMaxl = 1024,
       .mLong = true,
       .mChkt = '2'},
      {.mName = "QBIN Y", .mParameters = {.mQbin = 'Y'}, .mMaxl = 1024, .mLong = true, .mUseQbin = true},
      {.mName = "QBIN character",
       .mParameters = {.mQbin = '*'},
       .mMaxl = 1024,
       .mLong = true,
       .mUseQbin = true,
       .mQbin = '*'},
      {.mName = "locking shifts",
       .mParameters = {.mCapas = 42},
       .mMaxl = 1024,
       .mLong = true,
       .mLocking = true},
      {.mName = "padding and terminator",
       .mParameters = {.mNpad = 3, .mPadc = 0, .mEol = 10},
       .mMaxl = 1024,
       .mLong = true},
      {.mName = "no repeat prefix", .mParameters = {.mMaxl = 200, .mRept = 'N'}, .mMaxl = 200, .mLong = true},
      // A short answer: the fields left out take the protocol's defaults, the time-out stays the sender's.
      {.mName = "four fields",
       .mParameters = {.mNpad = 2, .mPadc = 1, .mEol = 10, .mFields = 4},
       .mMaxl = 94,
       .mLong = false},
      {.mName = "one field",
       .mParameters = {.mMaxl = 60, .mTime = 7, .mEol = 10, .mQctl = '$', .mFields = 1},
       .mMaxl = 60,
       .mLong = false},
      {.mName = "no fields", .mParameters = {.mTime = 7, .mFields = 0}, .mMaxl = 80, .mLong = false},
      {.mName = "two fields",
       .mParameters = {.mTime = 7, .mFields = 2},
       .mMaxl = 94,
       .mLong = false,
       .mTime = 7},
  };
  const std::string lBytes = KermitContent(3000);
  for (const auto& lCase : lCases) {
    // Each case gets its own link and its own transfer, because a transfer that has negotiated
    // refuses a second SendInit.
    BootLoaderLink lLink;
    const KermitCurrentLink lCurrent(lLink);
    lLink.Loader().mParameters = lCase.mParameters;
    lLink.Loader().StartReceiving("loadb store");
    lLink.BeginTransfer();
    KermitTransfer lKermit;
    ASSERT_TRUE(KermitSendAll(lKermit, "camera.srec", lBytes)) << lCase.mName;
    EXPECT_EQ(lKermit.MaxLength(), lCase.mMaxl) << lCase.mName;
    EXPECT_EQ((lKermit.Capas() & kCapasLongPackets) != 0, lCase.mLong) << lCase.mName;
    EXPECT_EQ(lKermit.CheckType(), lCase.mChkt) << lCase.mName;
    EXPECT_EQ(lKermit.Rules().mUseQbin, lCase.mUseQbin) << lCase.mName;
    // The prefix character has no meaning while 8th-bit prefixing is off, so it is compared only
    // when in use.
    if (lCase.mUseQbin) {
      EXPECT_EQ(lKermit.Rules().mQbin, lCase.mQbin) << lCase.mName;
    }
    EXPECT_EQ(lKermit.Rules().mLockingShifts, lCase.mLocking) << lCase.mName;
    EXPECT_EQ(lKermit.Time(), lCase.mTime) << lCase.mName;
    ASSERT_EQ(lLink.Loader().Files().size(), 1u) << lCase.mName;
    EXPECT_TRUE(lLink.Loader().Files()[0].mBytes == lBytes) << lCase.mName;
    EXPECT_EQ(lLink.Loader().Files()[0].mName, "camera.srec") << lCase.mName;
    // 3 kB, 3000 bytes, when the peer takes attribute packets.
    const bool lAttributes = (lKermit.Capas() & kCapasAttributes) != 0;
    // Two attributes, each a tag, its length plus 32 and its text: the first is 3, the size in kB
    // rounded up from 3000 / 1024, the second is 3000 with a length character of 4 + 32 = 36, the
    // dollar sign. Without the attribute capability no such packet is sent and the loader keeps an
    // empty string.
    EXPECT_EQ(lLink.Loader().Files()[0].mAttributes, lAttributes ? "!!31$3000" : "") << lCase.mName;
    // The end-of-transmission packet: LEN counts one check character whatever the type.
    const std::string& lLast = lLink.Loader().Packets().back();
    if (!lCase.mLong) {
      // The 3 covers sequence, type and one check character. The size below counts mark, length,
      // sequence and type, then the real number of check characters and the terminator, so type 3
      // gives 4 + 3 + 1 = 8.
      EXPECT_EQ(lLast[1], char(ToChar(3))) << lCase.mName;
      EXPECT_EQ(lLast.size(), 4u + (lCase.mChkt - '0') + 1) << lCase.mName;
    }
  }
}

TEST_F(KermitLinkTest, UnacceptableParametersSendAnErrorPacket) {
  struct Case {
    const char* mName;
    LoaderParameters mParameters;
    bool mBadCheckType;
  };
  // The at sign is no valid prefix character. From the peer it ends the negotiation, whereas the
  // sender's own SetParameter takes the same character as a wish to turn 8th-bit prefixing off.
  const Case lCases[] = {
      {.mName = "check type 7", .mParameters = {}, .mBadCheckType = true},
      {.mName = "QBIN field", .mParameters = {.mQbin = '@'}, .mBadCheckType = false},
      {.mName = "REPT field", .mParameters = {.mRept = '@'}, .mBadCheckType = false},
      // The error packet goes out behind the peer's padding, which outgrows the first buffers.
      {.mName = "long padding", .mParameters = {.mNpad = 200}, .mBadCheckType = true},
  };
  for (const auto& lCase : lCases) {
    UploadTraceCapture lTrace;
    BootLoaderLink lLink;
    const KermitCurrentLink lCurrent(lLink);
    lLink.Loader().mParameters = lCase.mParameters;
    // Index 0 is the packet that carries the Send-Init, so the answer with the unknown check type
    // is the first one the sender sees.
    if (lCase.mBadCheckType) lLink.Loader().mFaults[0] = LoaderFault::kBadParameters;
    lLink.Loader().StartReceiving("updateb");
    lLink.BeginTransfer();
    KermitTransfer lKermit;
    lKermit.SetOptions(kOptionSendAtOnce | kOptionUseRept);
    lKermit.SetParameter(kParameterPacketLength, "1024");
    EXPECT_EQ(lKermit.SendInit(), kKermitFailed) << lCase.mName;
    EXPECT_EQ(lTrace.Count("Can't initialize Kermit\n"), 1u) << lCase.mName;
    const std::string& lLast = lLink.Loader().Packets().back();
    // Length 3, sequence 1, type E: the error packet takes the number after the Send-Init's 0.
    // Packets are stored from their mark on, so even 200 bytes of padding do not move these
    // positions.
    EXPECT_EQ(lLast.substr(0, 4), std::string("\x01#!E")) << lCase.mName;  // normal layout, no data
    EXPECT_FALSE(lLink.Loader().Receiving()) << lCase.mName;
  }
}

// Scripted answers after a Send-Init that negotiated one NUL of padding.
class KermitReceptionTest : public KermitLinkTest {
 protected:
  // The Send-Init's answer: MAXL 1024 (or 80 without long packets), TIME 15, one NUL of padding.
  void Negotiate(bool aLong) {
    mLink.UseLoader(false);
    // Both answers ask for one byte of padding, the character after the slash. The long one ends
    // in 10 x 95 + 74 = 1024; in the short one the first field is 80 and the last two are 0, so no
    // long length is offered.
    const std::string lFields = aLong ? "~/!@-#N1~* *j" : "p/!@-#N1~*   ";
    mLink.mAnswers.push_back(SimulatedBootLoader::BuildPacket('Y', 0, lFields, '1'));
    mKermit.SetOptions(kOptionSendAtOnce | kOptionUseRept);
    mKermit.SetParameter(kParameterPacketLength, "1024");
    ASSERT_EQ(mKermit.SendInit(), kKermitInitSent);
    // Takes the Send-Init out of the record, so the tests count only what they send themselves.
    mLink.Written();
  }
  static std::string Answer(uint8_t aType, uint8_t aSeq) {
    // One NUL goes in front because the sender expects the negotiated padding from now on. The
    // answer to the Send-Init itself is built without it, as nothing is agreed at that time.
    return SimulatedBootLoader::BuildPacket(aType, aSeq, "", '1', 1, 0, 13);
  }
  KermitTransfer mKermit;
};

TEST_F(KermitReceptionTest, EachFailedReceptionIsTracedAndRetried) {
  const std::string lGood = Answer('Y', 1);
  // The header check includes the padding byte, so the array starts with the 0 in front of the
  // mark and all 7 bytes go into HeaderCheck. In the next array 15 x 127 + 95 = 2000.
  const uint8_t lLongHeader[] = {0, 1, ' ', '!', 'Y', ToChar(0), ToChar(6)};
  const uint8_t lTooLong[] = {0, 1, ' ', '!', 'Y', ToChar(15), ToChar(95)};  // 2000 > MAXL
  struct Case {
    const char* mTrace;
    std::string mAnswer;
    bool mLong = true;
  };
  // Each answer is good up to the field its case is about and then stops or goes wrong there. The
  // length character & in the data case means 6, hence three data bytes, but only two follow. The
  // check character of a good answer is the one before its last byte, and flipping its lowest bit
  // makes it wrong.
  const Case lCases[] = {
      {.mTrace = "Invalid packet padding\n", .mAnswer = "x"},
      {.mTrace = "Invalid packet start\n", .mAnswer = std::string("\0x", 2)},
      {.mTrace = "Invalid packet length\n", .mAnswer = std::string("\0\x01!", 3)},
      {.mTrace = "Invalid packet sequence\n", .mAnswer = std::string("\0\x01#", 3)},
      {.mTrace = "Invalid packet type\n", .mAnswer = std::string("\0\x01#!", 4)},
      {.mTrace = "Invalid header check sum\n",
       .mAnswer = std::string(reinterpret_cast<const char*>(lLongHeader), 7) +
                  char(HeaderCheck(lLongHeader, 7) ^ 1)},
      {.mTrace = "Invalid packet length\n",
       .mAnswer = std::string(reinterpret_cast<const char*>(lTooLong), 7) + char(HeaderCheck(lTooLong, 7))},
      {.mTrace = "Invalid packet length\n", .mAnswer = std::string("\0\x01 !Y", 5), .mLong = false},
      {.mTrace = "Invalid packet data\n", .mAnswer = std::string("\0\x01&!Yab", 7)},
      {.mTrace = "Invalid check sum\n",
       .mAnswer = lGood.substr(0, lGood.size() - 2) + char(lGood[lGood.size() - 2] ^ 1)},
      {.mTrace = "Invalid packet terminator\n", .mAnswer = lGood.substr(0, lGood.size() - 1) + "x"},
  };
  for (const auto& lCase : lCases) {
    BootLoaderLink lLink;
    const KermitCurrentLink lCurrent(lLink);
    UploadTraceCapture lTrace;
    KermitTransfer lKermit;
    lLink.UseLoader(false);
    lLink.mAnswers.push_back(
        SimulatedBootLoader::BuildPacket('Y', 0, lCase.mLong ? "~/!@-#N1~* *j" : "p/!@-#N1~*   ", '1'));
    lKermit.SetOptions(kOptionSendAtOnce | kOptionUseRept);
    lKermit.SetParameter(kParameterPacketLength, "1024");
    ASSERT_EQ(lKermit.SendInit(), kKermitInitSent) << lCase.mTrace;
    // The first answer meets the packet and the second meets its repeat, because the link hands
    // out one answer per write.
    lLink.mAnswers = {lCase.mAnswer, lGood};
    EXPECT_EQ(lKermit.SendFileHeader("f"), kKermitHeaderSent) << lCase.mTrace;
    EXPECT_EQ(lTrace.Count(lCase.mTrace), 1u) << lCase.mTrace << lTrace.Text();
    // Exactly one complaint in all: the bad answer is reported once, and nothing of it is left
    // over to spoil the good one.
    EXPECT_EQ(lTrace.Count("Invalid"), 1u) << lCase.mTrace << lTrace.Text();
  }
}

TEST_F(KermitReceptionTest, EscapeOrCtrlCInPlaceOfPaddingOrMarkAbortsAtOnce) {
  // The first two answers stand where the padding byte is expected, the other two where the mark
  // is expected after good padding.
  for (const std::string& lAnswer :
       {std::string("\x1B"), std::string("\x03"), std::string("\0\x1B", 2), std::string("\0\x03", 2)}) {
    BootLoaderLink lLink;
    const KermitCurrentLink lCurrent(lLink);
    UploadTraceCapture lTrace;
    KermitTransfer lKermit;
    lLink.UseLoader(false);
    lLink.mAnswers.push_back(SimulatedBootLoader::BuildPacket('Y', 0, "~/!@-#N1~* *j", '1'));
    lKermit.SetOptions(kOptionSendAtOnce | kOptionUseRept);
    lKermit.SetParameter(kParameterPacketLength, "1024");
    ASSERT_EQ(lKermit.SendInit(), kKermitInitSent);
    lLink.Written();
    // A good answer waits behind the abort character, so a sender that tried again would succeed
    // and the test would notice.
    lLink.mAnswers = {lAnswer, Answer('Y', 1)};
    EXPECT_EQ(lKermit.SendFileHeader("f"), kKermitFailed);
    // The blank after the mark is the length 0 of the long layout, which the file header uses too
    // once long packets are agreed. The exclamation mark is sequence 1.
    EXPECT_EQ(KermitCount(lLink.Written(), "\x01 !F"), 1u) << "no resend after an abort";
    EXPECT_EQ(lTrace.Count("Operation aborted\n"), 1u);
  }
}

TEST_F(KermitReceptionTest, RetryLimitAndNaks) {
  Negotiate(true);
  // Nothing comes back: sent three times, then no more retries.
  EXPECT_EQ(mKermit.SendFileHeader("f"), kKermitFailed);
  // The limit of 3 counts transmissions, the first one included: one packet and two repeats.
  EXPECT_EQ(KermitCount(mLink.Written(), "\x01 !F"), 3u);
  EXPECT_EQ(mTrace.Count("There are no more retries available\n"), 1u);
}

TEST_F(KermitReceptionTest, NakWithTheExpectedSequenceIsNoRetry) {
  Negotiate(true);
  // Two failed receptions and a NAK between them: below the limit of 3 only when the NAK is not counted.
  mLink.mAnswers = {"x", Answer('N', 1), "x", Answer('Y', 1)};
  EXPECT_EQ(mKermit.SendFileHeader("f"), kKermitHeaderSent);
  // One transmission and a repeat after each of the three answers that are not an acknowledgement.
  // Were the NAK counted as a failure, the third would use up the limit and the good answer would
  // not be read.
  EXPECT_EQ(KermitCount(mLink.Written(), "\x01 !F"), 4u);
  // The Send-Init and the file header. The repeats do not add to the count.
  EXPECT_EQ(mKermit.PacketsAcknowledged(), 2u);
}

TEST_F(KermitReceptionTest, NakWithAnotherSequenceOrAnErrorPacketEndsTheTransfer) {
  Negotiate(true);
  // The file header has sequence 1, so a NAK for 5 fits no packet under way and ends the transfer
  // without a repeat.
  mLink.mAnswers = {Answer('N', 5)};
  EXPECT_EQ(mKermit.SendFileHeader("f"), kKermitFailed);
  EXPECT_EQ(mTrace.Count("Unexpected packet type or invalid sequence number\n"), 1u);
  // The first transfer is over after its failure, so the second half needs a new one. It
  // negotiates again, which is why its first answer comes without padding.
  KermitTransfer lSecond;
  mLink.mAnswers = {SimulatedBootLoader::BuildPacket('Y', 0, "~/!@-#N1~* *j", '1'), Answer('E', 1)};
  lSecond.SetOptions(kOptionSendAtOnce | kOptionUseRept);
  lSecond.SetParameter(kParameterPacketLength, "1024");
  ASSERT_EQ(lSecond.SendInit(), kKermitInitSent);
  EXPECT_EQ(lSecond.SendFileHeader("f"), kKermitFailed);
  EXPECT_EQ(mTrace.Count("Operation aborted\n"), 1u);
}

TEST_F(KermitReceptionTest, OperationsOutOfTheirStateSendNothing) {
  uint32_t lCount = 1;
  const uint8_t lByte = 'a';
  // Before a Send-Init none of the sending steps is allowed. After the negotiation the reverse
  // holds: the options are fixed and a second Send-Init is refused.
  EXPECT_EQ(mKermit.SendFileHeader("f"), kKermitFailed);
  EXPECT_EQ(mKermit.SendData(&lByte, &lCount), kKermitFailed);
  EXPECT_EQ(mKermit.SendEndOfFile(), kKermitFailed);
  EXPECT_EQ(mKermit.SendEndOfTransmission(), kKermitFailed);
  Negotiate(true);
  EXPECT_EQ(mKermit.SetOptions(0), kKermitFailed);
  EXPECT_EQ(mKermit.SendInit(), kKermitFailed);
  EXPECT_EQ(mLink.Written(), "");
}

TEST(KermitParameters, SetParameterRulesAndBuffers) {
  KermitTransfer lKermit;
  // Half of the buffer holds the longest packet plus 16 bytes, so it has to grow with the packet
  // length: 110 at the start, 9135 after the largest length accepted.
  EXPECT_EQ(lKermit.BufferHalf(), 94u + 16u);
  EXPECT_EQ(lKermit.SetParameter(kParameterPacketLength, "2"), kKermitFailed);
  EXPECT_EQ(lKermit.SetParameter(kParameterPacketLength, "9120"), kKermitFailed);
  ASSERT_EQ(lKermit.SetParameter(kParameterPacketLength, "9119"), kKermitDone);
  EXPECT_EQ(lKermit.BufferHalf(), 9119u + 16u);  // re-allocated as the length grew
  EXPECT_NE(lKermit.Capas() & kCapasLongPackets, 0);
  ASSERT_EQ(lKermit.SetParameter(kParameterPacketLength, "94"), kKermitDone);
  // The long-packet capability follows the length: a value above 94 sets it, and going back to 94,
  // the most a normal packet can announce, takes it away.
  EXPECT_EQ(lKermit.Capas() & kCapasLongPackets, 0);
  lKermit.SetParameter(kParameterQbin, "*");
  EXPECT_TRUE(lKermit.Rules().mUseQbin);
  EXPECT_EQ(lKermit.Rules().mQbin, '*');
  lKermit.SetParameter(kParameterQbin, "@");
  EXPECT_FALSE(lKermit.Rules().mUseQbin);
  lKermit.SetParameter(kParameterRept, "N");
  EXPECT_FALSE(lKermit.Rules().mUseRept);
  lKermit.SetParameter(kParameterCheckType, "3");
  lKermit.SetParameter(kParameterCheckType, "4");
  // The refused value 4 leaves the earlier 3 in force instead of falling back to a default.
  EXPECT_EQ(lKermit.CheckType(), '3');
}

// ---- the marker scanner ----

TEST(UploadMarkers, EscapesAreTakenOutAndMarkersQueued) {
  MarkerQueue lQueue;
  MarkerScanner lScanner(lQueue);
  // The lengths are given by hand because the markers contain NULs, at which a plain literal would
  // end. An escape that is not followed by a bracket is dropped together with its next character,
  // so only c and d remain of the middle part, and the last marker is cut after two of its four
  // bytes.
  const std::string lText = std::string("ab\x1B[\xA2\0\0\0", 8) + "c\x1Bxd" +
                            std::string("\x1B[\xA5\0\0\0", 6) + std::string("\x1B[\xA4\0", 4);
  EXPECT_EQ(lScanner.Feed(reinterpret_cast<const uint8_t*>(lText.data()), lText.size()), "abcd");
  EXPECT_EQ(lScanner.Feed(reinterpret_cast<const uint8_t*>("\0\0e"), 3),
            "e");  // a marker split over two reads
  uint32_t lMarker = 0;
  ASSERT_EQ(lQueue.Take(0, 0, &lMarker), MarkerQueue::Taken::kMarker);
  // The first byte after the bracket is the highest of the value, and markers come out in the
  // order in which they arrived.
  EXPECT_EQ(lMarker, 0xA2000000u);
  ASSERT_EQ(lQueue.Take(0, 0, &lMarker), MarkerQueue::Taken::kMarker);
  EXPECT_EQ(lMarker, 0xA4000000u);  // 0xA5000000 lies outside the marker range
  // With no time to wait, an empty queue answers at once with a time-out, which makes this a check
  // that nothing else was queued.
  EXPECT_EQ(lQueue.Take(0, 0, &lMarker), MarkerQueue::Taken::kTimeout);
  lQueue.Push(0xA1000000);
  lQueue.Clear();
  EXPECT_EQ(lQueue.Take(0, 0, &lMarker), MarkerQueue::Taken::kTimeout);
}

// ---- whole uploads on the worker thread ----

class UploadWindowRecord final : public UploadWindow {
 public:
  void PostReport(uint32_t aCode, uint32_t aValue) override {
    // Whoever hears of the end may take the connection away: the worker must have let go of it.
    if (aCode >= kReportFinished) {
      // CurrentConnection hands out a reference, so it is released again here; otherwise this
      // check itself would keep the link's count up.
      if (terminal::ITerminalConnection* lHeld = CurrentConnection()) {
        lHeld->Release();
        mHeldAtEnd = true;
      }
    }
    // Reports arrive on the worker's thread while the test polls them, hence the lock. The flag
    // above is set outside it and is atomic for that reason.
    std::lock_guard lGuard(mLock);
    mReports.push_back({aCode, aValue});
  }
  bool HeldAtEnd() const { return mHeldAtEnd; }
  void DisableCancel() override {
    std::lock_guard lGuard(mLock);
    mCancelDisabled = true;
  }
  void ShowError(const std::string& aText) override {
    std::lock_guard lGuard(mLock);
    mErrors.push_back(aText);
  }
  std::vector<std::pair<uint32_t, uint32_t>> Reports() {
    std::lock_guard lGuard(mLock);
    return mReports;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lGuard(mLock);
    return mErrors;
  }
  // Whether a report that ends an upload came after the first aFrom reports.
  bool Ended(size_t aFrom = 0) {
    std::lock_guard lGuard(mLock);
    // Relies on the order of the report codes: those that end an upload, 2 to 4, are not below
    // kReportFinished, while start and progress are. Looking at the last report is enough as an
    // upload posts nothing after its end.
    return mReports.size() > aFrom && mReports.back().first >= kReportFinished;
  }

 private:
  std::mutex mLock;
  std::vector<std::pair<uint32_t, uint32_t>> mReports;
  std::vector<std::string> mErrors;
  bool mCancelDisabled = false;
  std::atomic<bool> mHeldAtEnd = false;
};

// The worker's connection for the object's life, then the fixture's again.
class UploadLinkInUse {
 public:
  UploadLinkInUse(UploadWorker& aWorker, BootLoaderLink& aLink, BootLoaderLink& aAfter)
      : mWorker(aWorker), mAfter(aAfter) {
    mWorker.SetConnection(&aLink);
  }
  // An object of this class has to be declared after its link. It is then destroyed first, and the
  // worker is back on the fixture's link before the other one goes away.
  ~UploadLinkInUse() { mWorker.SetConnection(&mAfter); }
  UploadLinkInUse(const UploadLinkInUse&) = delete;
  UploadLinkInUse& operator=(const UploadLinkInUse&) = delete;

 private:
  UploadWorker& mWorker;
  BootLoaderLink& mAfter;
};

// The pause hook is a plain function pointer and cannot carry a fixture along, so the clock has to
// be reached through a global.
qvp::TestClock* gUploadTestClock = nullptr;
// Moves the test clock over the whole pause as soon as it starts, so the pauses of an upload take
// no real time.
void UploadPauseStarted(uint32_t aMilliseconds) { gUploadTestClock->AdvanceMs(aMilliseconds); }

class FirmwareUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gUploadTestClock = &mClock;
    // The hook and the clock behind it are in place before the worker is made, because its thread
    // starts with it and may pause at any time after.
    UploadWorker::SetPauseStarted(&UploadPauseStarted);
    mWorker = std::make_unique<UploadWorker>(mWindow);
    ASSERT_TRUE(mWorker->Started());
    mWorker->SetConnection(&mLink);
    // The loader answers within the write, so during an upload this runs on the worker's thread.
    // The log has a lock because the test thread reads it.
    mLink.SetSink([this](const uint8_t* aBytes, size_t aCount) {
      const std::string lShown = mWorker->OnData(aBytes, aCount);
      std::lock_guard lGuard(mLogLock);
      mLog += lShown;
    });
    mContent = KermitContent(5000);
    mPath = mFolder.File("camera.srec");
    qvtest::WriteFile(mPath, mContent);
  }
  void TearDown() override {
    // The worker goes first: its thread uses the hook, the clock, the window and the link, all of
    // which must outlive it.
    mWorker.reset();
    UploadWorker::SetPauseStarted(nullptr);
    gUploadTestClock = nullptr;
  }
  // Runs an upload to its last report; whenever the worker waits for a marker, aOnWait runs (by
  // default the clock moves past the wait's time-out). Returns the last report's code.
  uint32_t RunUpload(UploadType aKind, const std::string& aPath, std::function<void()> aOnWait = {}) {
    if (!aOnWait) aOnWait = [this] { mClock.AdvanceMs(kMarkerWaitMs); };
    // The window collects the reports of every upload in a test. Counting from here keeps the end
    // of an earlier one from being taken for the end of this one.
    const size_t lFrom = mWindow.Reports().size();
    EXPECT_TRUE(mWorker->Begin(aKind, aPath));
    const bool lEnded = qvtest::Eventually([&] {
      // A waiting worker means that the marker is not coming, since the loader would have sent it
      // within the write. Moving the clock at this point therefore cannot cut off a late answer.
      if (qvp::WaitingCount(mWorker->Markers().Semaphore()) > 0) aOnWait();
      return mWindow.Ended(lFrom);
    });
    EXPECT_TRUE(lEnded) << "the upload never reported its end";
    EXPECT_FALSE(mWindow.HeldAtEnd()) << "the end was reported while the connection was still in use";
    // The end is reported before the worker is idle again, and Begin is refused until it is, so an
    // upload started right after the report could fail.
    EXPECT_TRUE(qvtest::Eventually([&] { return mWorker->State() == kStateIdle; }))
        << "the worker stayed busy";
    // 99 matches none of the report codes, so a missing end fails the caller's comparison as well.
    return lEnded ? mWindow.Reports().back().first : 99;
  }
  std::vector<std::string> Commands() { return mLink.Loader().Commands(); }

  qvp::TestClock mClock;
  qvp::ScopedClock mScopedClock{mClock};
  UploadTraceCapture mTrace;
  UploadWindowRecord mWindow;
  BootLoaderLink mLink;
  qvtest::TempFolder mFolder;
  std::unique_ptr<UploadWorker> mWorker;
  std::mutex mLogLock;
  std::string mLog;
  std::string mContent;
  std::string mPath;
};

TEST_F(FirmwareUploadTest, SoftwareAndBootLoaderGoToTheBootLoaderUnchanged) {
  struct Case {
    UploadType mKind;
    const char* mCommand;
  };
  for (const Case& lCase : {Case{kUploadSoftware, "loadb store"}, Case{kUploadBootLoader, "updateb"}}) {
    BootLoaderLink lLink;
    lLink.SetSink([this](const uint8_t* aBytes, size_t aCount) { mWorker->OnData(aBytes, aCount); });
    const UploadLinkInUse lInUse(*mWorker, lLink, mLink);
    const size_t lBefore = mWindow.Reports().size();
    EXPECT_EQ(RunUpload(lCase.mKind, mPath), kReportFinished) << lCase.mCommand;
    const std::vector<std::string> lExpected = {"rc x", "setenv markers, on", "setenv echo, on",
                                                lCase.mCommand, "run"};
    // The order is what the test is after: markers are turned on before echo, and run comes last,
    // after the transfer is over.
    EXPECT_EQ(lLink.Loader().Commands(), lExpected);
    EXPECT_EQ(lLink.Loader().Files().size(), 1u);
    // A loop instead of an index, so a missing file leaves a failed count above and no access past
    // the end.
    for (const auto& lFile : lLink.Loader().Files()) {
      EXPECT_TRUE(lFile.mBytes == mContent);
      EXPECT_EQ(lFile.mName, "camera.srec");
      EXPECT_EQ(lFile.mAttributes, "!!51$5000");
    }
    EXPECT_EQ(lLink.Transfers(), 1);
    // Reports: the start with the size, progress of every block of 100 bytes and more, the end.
    const auto lReports = mWindow.Reports();
    EXPECT_GT(lReports.size(), lBefore + 2);
    // The checks below index from lBefore, which needs at least a start, one progress and an end
    // report.
    if (lReports.size() <= lBefore + 2) continue;
    EXPECT_EQ(lReports[lBefore], std::make_pair(uint32_t(kReportStart), uint32_t(5000)));
    uint32_t lProgress = 0;
    for (size_t i = lBefore + 1; i + 1 < lReports.size(); ++i) {
      EXPECT_EQ(lReports[i].first, uint32_t(kReportProgress));
      EXPECT_GT(lReports[i].second, 99u);
      lProgress += lReports[i].second;
    }
    // The progress values are increments and must add up to the file size, so a block reported
    // twice or left out shows here.
    EXPECT_EQ(lProgress, 5000u);
    EXPECT_EQ(lReports.back().first, uint32_t(kReportFinished));
    // The capture belongs to the fixture and spans both rounds, hence one line after the first and
    // two after the second.
    EXPECT_EQ(mTrace.Count("Everything was OK, calling run to back into camera\n"), lBefore == 0 ? 1u : 2u);
  }
  EXPECT_EQ(mWorker->FirmwareFailures(), 0u);
  EXPECT_TRUE(mWindow.Errors().empty());
}

TEST_F(FirmwareUploadTest, EchoAndBannerReachTheLogWithoutTheMarkers) {
  ASSERT_EQ(RunUpload(kUploadSoftware, mPath), kReportFinished);
  std::lock_guard lGuard(mLogLock);
  EXPECT_NE(mLog.find("Boot loader ready\r\n"), std::string::npos) << mLog;
  // The command can be in the log only as the loader's echo, so this also shows that echo was on
  // by then and that echoed text passes the marker scanner.
  EXPECT_NE(mLog.find("loadb store\r\n"), std::string::npos) << mLog;
  EXPECT_EQ(mLog.find('\x1B'), std::string::npos);
}

TEST_F(FirmwareUploadTest, FaultsInTheTransferAreRetriedOrEndTheUpload) {
  struct Case {
    const char* mName;
    std::map<int, LoaderFault> mFaults;
    uint32_t mReport;
  };
  // The index counts packets as received, repeats included: 0 is the Send-Init, 1 the file header,
  // 2 the attributes and 3 the first data packet. Silence at 3, 4 and 5 therefore hits the same
  // data packet three times and uses up the retry limit, whereas a single silence is made good by
  // the repeat.
  const Case lCases[] = {
      {.mName = "corrupt answer", .mFaults = {{3, LoaderFault::kCorruptAnswer}}, .mReport = kReportFinished},
      {.mName = "NAK", .mFaults = {{2, LoaderFault::kNak}}, .mReport = kReportFinished},
      {.mName = "one silence", .mFaults = {{4, LoaderFault::kSilent}}, .mReport = kReportFinished},
      {.mName = "silence",
       .mFaults = {{3, LoaderFault::kSilent}, {4, LoaderFault::kSilent}, {5, LoaderFault::kSilent}},
       .mReport = kReportAborted},
      {.mName = "E packet", .mFaults = {{4, LoaderFault::kErrorPacket}}, .mReport = kReportAborted},
      {.mName = "NAK of another packet",
       .mFaults = {{1, LoaderFault::kNakOtherSeq}},
       .mReport = kReportAborted},
      {.mName = "bad parameters", .mFaults = {{0, LoaderFault::kBadParameters}}, .mReport = kReportAborted},
  };
  for (const auto& lCase : lCases) {
    BootLoaderLink lLink;
    lLink.SetSink([this](const uint8_t* aBytes, size_t aCount) { mWorker->OnData(aBytes, aCount); });
    lLink.Loader().mFaults = lCase.mFaults;
    const UploadLinkInUse lInUse(*mWorker, lLink, mLink);
    EXPECT_EQ(RunUpload(kUploadSoftware, mPath), lCase.mReport) << lCase.mName;
    // The camera has left its normal operation by then, so run has to follow a failed transfer as
    // well as a good one.
    EXPECT_EQ(lLink.Loader().Commands().back(), "run") << lCase.mName;
    EXPECT_EQ(lLink.Loader().Files().size(), lCase.mReport == kReportFinished ? 1u : 0u) << lCase.mName;
    for (const auto& lFile : lLink.Loader().Files()) EXPECT_TRUE(lFile.mBytes == mContent) << lCase.mName;
  }
  // The four cases that expect an abort: three silences, the E packet, the NAK of another packet
  // and the bad parameters.
  EXPECT_EQ(mTrace.Count("Problem with download, but calling run command\n"), 4u);
}

TEST_F(FirmwareUploadTest, CommandsWithoutTheirMarkerEndWithRun) {
  struct Case {
    const char* mName;
    std::string mCommand;
    std::vector<uint32_t> mMarkers;
    uint32_t mReport;
  };
  // One 0xA1000000 ahead of the expected marker is passed over; a second one ends the upload, and
  // so does any other unexpected marker at once. After a pass-over the wait goes on and can still
  // time out. The marker that answers the setenv commands is not enough for loadb, which needs one
  // of its own.
  const Case lCases[] = {
      {.mName = "wrong marker",
       .mCommand = "setenv echo, on",
       .mMarkers = {0xA3000000},
       .mReport = kReportAborted},
      {.mName = "passed over once",
       .mCommand = "setenv markers, on",
       .mMarkers = {0xA1000000, 0xA2000000},
       .mReport = kReportFinished},
      {.mName = "passed over only once",
       .mCommand = "setenv markers, on",
       .mMarkers = {0xA1000000, 0xA1000000, 0xA2000000},
       .mReport = kReportAborted},
      {.mName = "time-out", .mCommand = "setenv markers, on", .mMarkers = {}, .mReport = kReportAborted},
      {.mName = "time-out after a pass-over",
       .mCommand = "loadb store",
       .mMarkers = {0xA1000000},
       .mReport = kReportAborted},
      {.mName = "transfer marker expected",
       .mCommand = "loadb store",
       .mMarkers = {0xA2000000},
       .mReport = kReportAborted},
  };
  for (const auto& lCase : lCases) {
    BootLoaderLink lLink;
    lLink.SetSink([this](const uint8_t* aBytes, size_t aCount) { mWorker->OnData(aBytes, aCount); });
    lLink.Loader().mMarkersFor[lCase.mCommand] = lCase.mMarkers;
    const UploadLinkInUse lInUse(*mWorker, lLink, mLink);
    EXPECT_EQ(RunUpload(kUploadSoftware, mPath), lCase.mReport) << lCase.mName;
    const auto lCommands = lLink.Loader().Commands();
    EXPECT_GE(lCommands.size(), 3u) << lCase.mName;
    // The count is checked with EXPECT so that the remaining cases still run, and the guard keeps
    // the accesses within the list.
    if (lCommands.size() >= 3) {
      EXPECT_EQ(lCommands.back(), "run") << lCase.mName;
      EXPECT_EQ(lCommands[0], "rc x") << lCase.mName;
    }
  }
}

TEST_F(FirmwareUploadTest, CancelBeforeTheTransferEndsWithRunAndAbort) {
  mLink.Loader().mMarkersFor["loadb store"] = {};
  // An empty list means no marker at all, so the worker is certain to be waiting when the cancel
  // arrives. The callback may cancel more than once until the end is reported.
  EXPECT_EQ(RunUpload(kUploadSoftware, mPath, [this] { mWorker->Cancel(); }), kReportAborted);
  const std::vector<std::string> lExpected = {"rc x", "setenv markers, on", "setenv echo, on", "loadb store",
                                              "run"};
  EXPECT_EQ(Commands(), lExpected);
  // The command has gone out, but without its marker the worker does not take the connection into
  // a transfer.
  EXPECT_EQ(mLink.Transfers(), 0);
}

TEST_F(FirmwareUploadTest, CancelDuringTheTransferSendsAnErrorPacket) {
  // Bytes without runs: every block fills a packet of its own.
  std::string lPlain;
  for (size_t i = 0; i < 5000; ++i) lPlain += char('a' + i % 26);
  qvtest::WriteFile(mPath, lPlain);
  // The loader calls this within the write that delivers the packet, so the cancel falls in the
  // middle of sending a block, before that block is acknowledged.
  mLink.Loader().mOnPacket = [this](int aIndex) {
    if (aIndex == 3) mWorker->Cancel();  // while the first data packet goes out
  };
  EXPECT_EQ(RunUpload(kUploadSoftware, mPath), kReportAborted);
  // Position 3 is the packet type, behind mark, length and sequence. The error packet tells the
  // loader to give up its reception, so that it takes run as a command again.
  EXPECT_EQ(mLink.Loader().Packets().back()[3], 'E');
  EXPECT_TRUE(mLink.Loader().Files().empty());
  EXPECT_EQ(Commands().back(), "run");
  EXPECT_EQ(mTrace.Count("Operation aborted\n"), 1u);
}

TEST_F(FirmwareUploadTest, MissingFileFailsBeforeTheReboot) {
  EXPECT_EQ(RunUpload(kUploadBootLoader, mFolder.File("absent.srec")), kReportAborted);
  // The file is opened before the first command that changes the camera's state, so no rc x is
  // sent. The closing run goes out all the same.
  EXPECT_EQ(Commands(), std::vector<std::string>{"run"});
  EXPECT_EQ(mWindow.Errors(), std::vector<std::string>{"No such file or directory"});
  EXPECT_EQ(mTrace.Count("Rebooting camera into boot loader\n"), 0u);
}

TEST_F(FirmwareUploadTest, StopEndsTheUploadAndReturnsOnceIdle) {
  mLink.Loader().mMarkersFor["setenv echo, on"] = {};
  // Several rounds, each on a worker just made: a Begin that meets the worker's thread as it starts
  // or goes idle must neither be lost nor find the signal that started it taken for a Stop.
  for (int lRound = 0; lRound < 20; ++lRound) {
    if (lRound > 0) {
      mWorker = std::make_unique<UploadWorker>(mWindow);
      mWorker->SetConnection(&mLink);
    }
    const size_t lFrom = mWindow.Reports().size();
    ASSERT_TRUE(mWorker->Begin(kUploadSoftware, mPath));
    // The stop has to meet a worker that is blocked on the marker, so the test first waits until
    // one thread is counted at the queue's semaphore.
    ASSERT_TRUE(qvtest::Eventually([&] { return qvp::WaitingCount(mWorker->Markers().Semaphore()) > 0; }))
        << "round " << lRound << ": the worker never waited for the echo command's marker";
    EXPECT_EQ(Commands().back(), "setenv echo, on");
    mWorker->Stop();
    // Read without polling: Stop must not return before the worker is idle and the end has been
    // reported.
    EXPECT_EQ(mWorker->State(), kStateIdle);
    EXPECT_TRUE(mWindow.Ended(lFrom));
    EXPECT_EQ(mWindow.Reports().back().first, uint32_t(kReportAborted));
    EXPECT_EQ(Commands().back(), "run");
  }
}

TEST_F(FirmwareUploadTest, BeginOnlyWhileIdleAndDataOnlyWhileRunning) {
  const uint8_t lMarker[] = {27, '[', 0xA2, 0, 0, 0, 'x'};
  // Even the ordinary x is swallowed while no upload runs, and the marker in front of it must not
  // be queued, where it could satisfy the first wait of the next upload.
  EXPECT_EQ(mWorker->OnData(lMarker, sizeof(lMarker)), "");  // idle: ignored
  uint32_t lTaken = 0;
  EXPECT_EQ(mWorker->Markers().Take(0, 0, &lTaken), MarkerQueue::Taken::kTimeout);
  mLink.Loader().mMarkersFor["setenv markers, on"] = {};
  ASSERT_TRUE(mWorker->Begin(kUploadSoftware, mPath));
  EXPECT_FALSE(mWorker->Begin(kUploadSoftware, mPath));
  // Accepts an early end as well, so a failure shows up in the checks instead of as a wait that
  // runs out.
  ASSERT_TRUE(qvtest::Eventually(
      [&] { return mWindow.Ended() || qvp::WaitingCount(mWorker->Markers().Semaphore()) > 0; }));
  // Lets the wait for the missing marker time out, so the upload ends before the fixture is taken
  // down.
  mClock.AdvanceMs(kMarkerWaitMs);
  ASSERT_TRUE(qvtest::Eventually([&] { return mWindow.Ended(); }));
}

// ---- converted files and archives ----

TEST_F(FirmwareUploadTest, TablesAndDefectMapsGoOutConvertedWithTheirCommand) {
  struct Case {
    UploadType mKind;
    const char* mCommand;
    uint32_t mTag;  // 0: a defect map
  };
  const Case lCases[] = {
      {kUploadLookupTable2, "fillb 0x1000:0x70000, range", kLookupTableTag},
      {kUploadLookupTable1, "fillb 0x1000:0x60000, range", kLookupTableTag},
      {kUploadDefectMap, "fillb 0x1000:0x50000, range", 0},
      {kUploadFlatField, "fillb 0x1000:0x70000, range", kFlatFieldTag},
  };
  const std::string lTable = mFolder.File("table.lut");
  qvtest::WriteFile(lTable, ":Table\n5,100\n");
  for (const auto& lCase : lCases) {
    BootLoaderLink lLink;
    lLink.SetSink([this](const uint8_t* aBytes, size_t aCount) { mWorker->OnData(aBytes, aCount); });
    const UploadLinkInUse lInUse(*mWorker, lLink, mLink);
    EXPECT_EQ(RunUpload(lCase.mKind, lTable), kReportFinished) << lCase.mCommand;
    const std::vector<std::string> lExpected = {"rc x", "setenv markers, on", "setenv echo, on",
                                                lCase.mCommand, "run"};
    EXPECT_EQ(lLink.Loader().Commands(), lExpected);
    EXPECT_EQ(lLink.Loader().Files().size(), 1u);
    for (const auto& lFile : lLink.Loader().Files()) {
      // The expected bytes are built from zeros. In a table record entry 5 lies at 4 + 256 + 4 x 5
      // = 280. A defect map holds 5 << 16 | 100 in its first word, which puts 100 at byte 0 and 5
      // at byte 2.
      std::string lRecord(lCase.mTag != 0 ? kTableRecordSize : kDefectMapSize, '\0');
      if (lCase.mTag != 0) {
        for (int i = 0; i < 4; ++i) lRecord[size_t(i)] = char(lCase.mTag >> (8 * i));
        lRecord[4 + 256 + 4 * 5] = 100;
      } else {
        lRecord[0] = 100;  // x 5, y 100
        lRecord[2] = 5;
      }
      EXPECT_TRUE(lFile.mBytes == lRecord) << lCase.mCommand;
    }
  }
}

// An archive of the given entries, written with the zip library.
void UploadArchive(const std::string& aPath,
                   const std::vector<std::pair<std::string, std::string>>& aEntries) {
  // The function returns void because ASSERT needs that. A failed ASSERT ends only this helper,
  // and the calling test goes on with whatever was written.
  zipFile lZip = zipOpen64(aPath.c_str(), 0);
  ASSERT_NE(lZip, nullptr);
  for (const auto& [lName, lBytes] : aEntries) {
    ASSERT_EQ(zipOpenNewFileInZip64(lZip, lName.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(lZip, lBytes.data(), unsigned(lBytes.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(lZip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(lZip, nullptr), ZIP_OK);
}

// Configuration data of 64 bytes: 0xFF, three fill bytes, 0x6A, four more, the bit count 512.
std::string UploadFirmwareFile() {
  // The count bytes 00 02 00 00 are 512 bits, or 64 bytes. The four bytes of junk are not part of
  // them, so the data is filled up to 4 + 64, and the trailer must not reach the image.
  std::string lData =
      std::string("junk") + "\xFF\x11\x11\x11\x6A\x22\x22\x22\x22" + std::string("\x00\x02\0\0", 4);
  while (lData.size() < 4 + 64) lData += char(lData.size() * 3);
  return lData + "trailer";
}

// One record with four bytes for address 0x1000 and the closing record. The first checksum follows
// from 07 + 10 + 00 + 42 + 4F + 4F + 54 = 14B, whose low byte 4B has the complement B4.
const char kUploadBootRecords[] = "S1071000424F4F54B4\r\nS9031000EC\r\n";

TEST_F(FirmwareUploadTest, ArchivesSendTheirPartsByDirections) {
  struct Case {
    const char* mName;
    std::vector<std::pair<std::string, std::string>> mEntries;
    std::vector<std::string> mCommands;
  };
  const std::string lSoftware = KermitContent(3000);
  // In the first archive each part has a transfer and a command of its own. In the second the boot
  // loader's records are appended to the firmware image, so there is one transfer, and the upload
  // ends with reset in place of run. The backslash in the directions has to find the entry stored
  // with a slash.
  const Case lCases[] = {
      {.mName = "software and boot loader",
       .mEntries = {{"Directions.ini", "[Files]\r\nSoftware=sw.srec\r\nBootLoader=bl.srec\r\n"},
                    {"sw.srec", lSoftware},
                    {"bl.srec", kUploadBootRecords}},
       .mCommands = {"rc x", "setenv markers, on", "setenv echo, on", "loadb store", "updateb", "run"}},
      {.mName = "firmware in a folder, named with a backslash",
       .mEntries = {{"Directions.ini", "[Files]\nFirmware=parts\\fw.pof\nBootLoader=bl.srec\n"},
                    {"parts/fw.pof", UploadFirmwareFile()},
                    {"bl.srec", kUploadBootRecords}},
       .mCommands = {"rc x", "setenv markers, on", "setenv echo, on", "fillb epcs:0, unpack, direct, range",
                     "reset"}},
  };
  for (const auto& lCase : lCases) {
    BootLoaderLink lLink;
    lLink.SetSink([this](const uint8_t* aBytes, size_t aCount) { mWorker->OnData(aBytes, aCount); });
    const UploadLinkInUse lInUse(*mWorker, lLink, mLink);
    const std::string lArchive = mFolder.File("camera.zip");
    UploadArchive(lArchive, lCase.mEntries);
    EXPECT_EQ(RunUpload(kUploadFirmwareArchive, lArchive), kReportFinished) << lCase.mName;
    EXPECT_EQ(lLink.Loader().Commands(), lCase.mCommands) << lCase.mName;
    const auto& lFiles = lLink.Loader().Files();
    if (lCase.mCommands.back() == "run") {
      ASSERT_EQ(lFiles.size(), 2u);
      EXPECT_TRUE(lFiles[0].mBytes == lSoftware);
      EXPECT_EQ(lFiles[1].mBytes, kUploadBootRecords);
    } else {
      ASSERT_EQ(lFiles.size(), 1u);
      // The image's totals: 64 data bytes, then one segment of 4 bytes and the closing pair.
      EXPECT_EQ(uint8_t(lFiles[0].mBytes.at(0)), 64 + 8 + 4 + 8);
      EXPECT_EQ(lFiles[0].mName, "camera.zip");
    }
  }
  EXPECT_EQ(mWorker->FirmwareFailures(), 0u);
}

TEST_F(FirmwareUploadTest, BadArchivesFailBeforeTheReboot) {
  struct Case {
    const char* mName;
    std::vector<std::pair<std::string, std::string>> mEntries;
    std::string mRaw;  // written as the archive instead of entries
    bool mInvalid;
  };
  const std::string lDirections = "[Files]\nSoftware=sw.srec\n";
  // A good archive whose first entry's data then changes on the disk: its check fails as it is read.
  const std::string lGood = mFolder.File("good.zip");
  // Noise hardly compresses, so the first entry's packed data stays close to 2000 bytes and byte
  // 1000 of the archive lies well inside it. With text that packs well the changed byte could hit
  // another part of the file.
  std::string lNoise;
  for (uint32_t i = 0, lState = 1; i < 2000; ++i)
    lNoise += char((lState = lState * 1103515245 + 12345) >> 16);
  UploadArchive(lGood, {{"sw.srec", lNoise}, {"Directions.ini", lDirections}});
  std::string lDamaged = qvtest::ReadFile(lGood);
  ASSERT_GT(lDamaged.size(), 2000u);
  lDamaged[1000] = char(lDamaged[1000] ^ 0x55);
  // An archive without directions is refused too, but no error text is shown for it, which
  // mInvalid tells apart. Two entries that differ only in their folder count as the same name.
  const Case lCases[] = {
      {.mName = "entry changed", .mEntries = {}, .mRaw = lDamaged, .mInvalid = true},
      {.mName = "damaged", .mEntries = {}, .mRaw = "PK\x03\x04 not really an archive", .mInvalid = true},
      {.mName = "no Directions.ini", .mEntries = {{"sw.srec", "x"}}, .mRaw = "", .mInvalid = false},
      {.mName = "escaping name",
       .mEntries = {{"Directions.ini", lDirections}, {"a/..", "x"}},
       .mRaw = "",
       .mInvalid = true},
      {.mName = "same name twice",
       .mEntries = {{"Directions.ini", lDirections}, {"a/sw.srec", "x"}, {"b/sw.srec", "y"}},
       .mRaw = "",
       .mInvalid = true},
      // A small archive whose part would unpack beyond the largest image: refused, not unpacked.
      {.mName = "part too large",
       .mEntries = {{"Directions.ini", lDirections},
                    {"sw.srec", std::string(firmware::kMaxArchivePart + 1, '\0')}},
       .mRaw = "",
       .mInvalid = true},
  };
  for (const auto& lCase : lCases) {
    BootLoaderLink lLink;
    lLink.SetSink([this](const uint8_t* aBytes, size_t aCount) { mWorker->OnData(aBytes, aCount); });
    const UploadLinkInUse lInUse(*mWorker, lLink, mLink);
    const std::string lArchive = mFolder.File(std::string(lCase.mName) + ".zip");
    if (lCase.mRaw.empty()) {
      UploadArchive(lArchive, lCase.mEntries);
    } else {
      qvtest::WriteFile(lArchive, lCase.mRaw);
    }
    // The window keeps the errors of all cases, so each case compares with the number before its
    // own upload.
    const size_t lErrors = mWindow.Errors().size();
    EXPECT_EQ(RunUpload(kUploadFirmwareArchive, lArchive), kReportAborted) << lCase.mName;
    EXPECT_EQ(lLink.Loader().Commands(), std::vector<std::string>{"run"}) << lCase.mName;
    const auto lShown = mWindow.Errors();
    EXPECT_EQ(lShown.size(), lErrors + (lCase.mInvalid ? 1 : 0)) << lCase.mName;
    if (lCase.mInvalid && lShown.size() > lErrors) {
      EXPECT_EQ(lShown.back(), "Invalid ZIP archive") << lCase.mName;
    }
  }
}

TEST_F(FirmwareUploadTest, FailedProgrammingIsCountedAndSkipsTheReboot) {
  const std::string lArchive = mFolder.File("firmware.zip");
  UploadArchive(lArchive,
                {{"Directions.ini", "[Files]\nFirmware=fw.pof\n"}, {"fw.pof", UploadFirmwareFile()}});
  const std::string lProgram = "fillb epcs:0, unpack, direct, range";
  std::vector<uint32_t> lReports, lCounts;
  std::vector<bool> lRebooted;
  for (int lAttempt = 0; lAttempt < 6; ++lAttempt) {
    BootLoaderLink lLink;
    lLink.SetSink([this](const uint8_t* aBytes, size_t aCount) { mWorker->OnData(aBytes, aCount); });
    // After a failed attempt no run was sent and the camera is still in its boot loader, so the
    // simulation has to start there as well.
    if (mWorker->FirmwareFailures() != 0) lLink.Loader().StartInLoader();
    // The first five attempts fail while the flash is written; the sixth succeeds.
    if (lAttempt < 5) lLink.Loader().mFaults[3] = LoaderFault::kErrorPacket;
    const UploadLinkInUse lInUse(*mWorker, lLink, mLink);
    lReports.push_back(RunUpload(kUploadFirmwareArchive, lArchive));
    lCounts.push_back(mWorker->FirmwareFailures());
    const auto lCommands = lLink.Loader().Commands();
    lRebooted.push_back(!lCommands.empty() && lCommands[0] == "rc x");
    // Neither a failed nor a finished firmware upload may send run; the finished one ends with
    // reset.
    EXPECT_TRUE(std::find(lCommands.begin(), lCommands.end(), "run") == lCommands.end()) << lAttempt;
  }
  // Aborted while the count is below 4 (each failure adds 1), failed for good from 4 on.
  EXPECT_EQ(lReports, (std::vector<uint32_t>{3, 3, 3, 3, 4, 2}));
  // The first four failures raise the count from 0 to 4 and report an abort. The fifth finds it at
  // 4, reports the final failure and leaves it there, and the success sets it back to 0. Only the
  // first attempt starts from 0, so it is the only one that reboots the camera.
  EXPECT_EQ(lCounts, (std::vector<uint32_t>{1, 2, 3, 4, 4, 0}));
  EXPECT_EQ(lRebooted, (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_EQ(mTrace.Count("Problem with download, but calling run command\n"), 0u);
}

// ---- the view's texts ----

TEST(LoaderViewTexts, LogKeepsPrintablesAndLineEndsAndTakesMarkersOut) {
  struct Case {
    const char* mName;
    std::string mInput;
    std::string mShown;
  };
  // A lone LF becomes CR LF, and a CR and an LF next to each other in either order make a single
  // line end. In the case with high bytes the literal is split because the hex escape would
  // otherwise take in the letter a that follows.
  const Case lCases[] = {
      {.mName = "backspaces", .mInput = "AB\b\bC", .mShown = "C"},
      {.mName = "CR LF CR LF", .mInput = "\r\n\r\n", .mShown = "\r\n\r\n"},
      {.mName = "LF LF", .mInput = "\n\n", .mShown = "\r\n\r\n"},
      {.mName = "CR LF", .mInput = "a\r\nb", .mShown = "a\r\nb"},
      {.mName = "LF CR", .mInput = "\n\r", .mShown = "\r\n"},
      {.mName = "marker", .mInput = std::string("\x1B[\xA2\0\0\0", 6), .mShown = ""},
      {.mName = "other escape", .mInput = "\x1Bx", .mShown = ""},
      {.mName = "controls and high bytes",
       .mInput = "\x01\x80"
                 "a\tb\x7F",
       .mShown = "a\tb"},
      {.mName = "backspace at the start", .mInput = "\b\ba", .mShown = "a"},
  };
  for (const auto& lCase : lCases) {
    MarkerQueue lQueue;
    TerminalLog lLog(lQueue);
    lLog.Add(reinterpret_cast<const uint8_t*>(lCase.mInput.data()), lCase.mInput.size(), false);
    EXPECT_EQ(lLog.Text(), lCase.mShown) << lCase.mName;
  }
  MarkerQueue lQueue;
  TerminalLog lLog(lQueue);
  lLog.Add(reinterpret_cast<const uint8_t*>("abc"), 3, false);
  // The two backspaces remove the b and c of the call before, so the log has to edit text it
  // already holds and not just the new input.
  lLog.Add(reinterpret_cast<const uint8_t*>("\b\bd"), 3, false);
  EXPECT_EQ(lLog.Text(), "ad") << "a backspace takes a character already shown";
  lLog.Add(reinterpret_cast<const uint8_t*>("new"), 3, true);
  EXPECT_EQ(lLog.Text(), "new") << "the flag replaces the log";
  uint32_t lMarker = 0;
  const std::string lMarked = std::string("\x1B[\xA4\0\0\0", 6);
  // The log has a marker scanner of its own that feeds the queue it was given, so markers are
  // found there although none of their bytes are shown.
  lLog.Add(reinterpret_cast<const uint8_t*>(lMarked.data()), lMarked.size(), false);
  ASSERT_EQ(lQueue.Take(0, 0, &lMarker), MarkerQueue::Taken::kMarker);
  EXPECT_EQ(lMarker, 0xA4000000u);
}

TEST(LoaderViewTexts, ProgressTextsAtMostOnceASecond) {
  UploadProgress lProgress;
  lProgress.Start(3000, 5000);
  // The digits after the point are the bytes left over, not a decimal fraction: 3000 = 2 x 1024 +
  // 952. In the same way 1536 bytes are shown as 1.512 kb.
  EXPECT_EQ(lProgress.Bytes(), "0 b of 2.952 kb");
  EXPECT_EQ(lProgress.Elapsed(), "00:00:00");
  EXPECT_EQ(lProgress.Throughput(), "");  // no rate before the first second
  // 999 ms after the start the texts stay as they are, but the bytes are kept: the next call adds
  // 512 to these 1024 and shows 1536.
  EXPECT_FALSE(lProgress.Advance(1024, 5999));
  EXPECT_EQ(lProgress.Bytes(), "0 b of 2.952 kb");
  ASSERT_TRUE(lProgress.Advance(512, 7000));
  EXPECT_EQ(lProgress.Bytes(), "1.512 kb of 2.952 kb");
  EXPECT_EQ(lProgress.Elapsed(), "00:00:02");
  // 1536 bytes in the 2 seconds since the start. The remaining 1464 bytes would take 1.9 seconds,
  // which is cut to 1.
  EXPECT_EQ(lProgress.Throughput(), "768 bps");
  EXPECT_EQ(lProgress.Remaining(), "00:00:01");  // 1464 bytes at 768 per second
  lProgress.Start(10'000'000, 0);
  ASSERT_TRUE(lProgress.Advance(4096, 2000));
  EXPECT_EQ(lProgress.Throughput(), "2.0 kbps");
  // 4880 seconds are 1 hour, 21 minutes and 20 seconds.
  EXPECT_EQ(lProgress.Remaining(), "01:21:20");  // 9995904 / 2048, 4880 whole seconds
  lProgress.Start(100, 0);
  ASSERT_TRUE(lProgress.Advance(0, 1000));
  // With no bytes sent the rate is 0 and there is nothing to divide by, so the remaining time is
  // shown as unknown.
  EXPECT_EQ(lProgress.Remaining(), "?");
  EXPECT_EQ(lProgress.Throughput(), "0 bps");
  EXPECT_EQ(ClockText(3 * 3600 + 62), "03:01:02");
}

}  // namespace
