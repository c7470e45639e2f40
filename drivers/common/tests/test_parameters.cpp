// The parameter reader over a profile file in a temporary installation root (clamping, defaults,
// times, IPv4 texts, unreadable values, the address table) and the text parser behind it.
#include <gtest/gtest.h>

#include <filesystem>

#include <qvp/module_load.h>

#include "ParameterList.h"
#include "driver_profile.h"
#include "temp_folder.h"

namespace {

using namespace FastNicParameters;

// Checks two layers: ParameterList, which reads typed rows or named values from a connected key,
// and KernelString, the lenient text parser. Each ParameterList test first builds a DriverProfile
// from section text, then connects a list to one key of it, then queries. A row query answers
// through two channels: the output receives a usable value even on failure, while the result tells
// whether a stored value had to be replaced. Tests therefore preload outputs with values that
// differ from the expected ones, so an output left unwritten shows up.
const Ethernet::EthAddress kMac = {{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}};

}  // namespace

TEST(ParameterList, NumbersAreClampedTimesScaledAndDefaultsTaken) {
  qvtest::DriverProfile lRegistry(
      "[Parameters/00-11-22-AA-BB-CC]\n"
      "RxBufferQty=int:5\n"
      "RxBufferSize=int:300\n"
      "TxBufferSize=int:20000\n"
      "IntThreshold=text:1\n"
      "Dma64KProtect=int:7\n"
      "[Parameters/00-11-22-aa-bb-cd]\n"
      "RxBufferQty=int:2000\n"
      "PollingDelay=int:40000\n"
      "DeviceSharing=text:yes\n"
      "HighMemoryEnabled=int:-1\n");
  ParameterList lRing(kRing, kRingRows);
  ASSERT_TRUE(lRing.Connect(kService, AdapterKey(kMac)));
  // mValue is expected in the output even where mTaken is false: a clamped or defaulted row still
  // yields a number the caller can use.
  struct Case {
    uint32_t mRow;
    uint32_t mValue;
    bool mTaken;
  };
  // The limits follow from the results: 5 is raised to 16 and 20000 lowered to 16384. The text "1"
  // is not converted, since that row ends up at 2.
  const Case kRingCases[] = {
      {.mRow = kRxBufferQty, .mValue = 16, .mTaken = false},      // below the minimum
      {.mRow = kRxBufferSize, .mValue = 300, .mTaken = true},     // as stored
      {.mRow = kTxBufferSize, .mValue = 16384, .mTaken = false},  // above the maximum
      {.mRow = kIntThreshold, .mValue = 2, .mTaken = false},      // a text where a number belongs
  };
  for (const Case& lCase : kRingCases) {
    SCOPED_TRACE(kRing[lCase.mRow].mName);
    // Zero is none of the expected values, so a Query that returns without writing fails the
    // second check.
    uint32_t lValue = 0;
    EXPECT_EQ(lCase.mTaken, lRing.Query(lCase.mRow, lValue));
    EXPECT_EQ(lCase.mValue, lValue);
  }
  bool lSwitch = false;
  EXPECT_TRUE(lRing.Query(kDma64KProtect, lSwitch));
  EXPECT_TRUE(lSwitch) << "any value but 0 is on";

  // The next adapter's key, named with lower-case digits.
  ParameterList lOther(kRing, kRingRows);
  // The section is written with "aa-bb-cd", while the same adapter is asked for with "AA-BB-CD"
  // further down, so key lookup must ignore the case of hex digits.
  ASSERT_TRUE(lOther.Connect(kService, AdapterKey({{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCD}})));
  uint32_t lQty = 0;
  // 2000 exceeds the row's maximum and comes back as 1024, with false as the sign that the stored
  // number was changed.
  EXPECT_FALSE(lOther.Query(kRxBufferQty, lQty));
  EXPECT_EQ(1024u, lQty);
  // An absent row counts as success: the default is written and true returned. False is kept for a
  // value that is present but cannot be used as it stands.
  EXPECT_TRUE(lOther.Query(kRxBufferSize, lQty)) << "absent";
  EXPECT_EQ(8192u, lQty);

  // The int64_t overload turns milliseconds into negative counts of 100 ns, the form of a relative
  // time in the Windows kernel: 10 ms * 10000 gives -100000.
  ParameterList lGeneral(kGeneral, kGeneralRows);
  ASSERT_TRUE(lGeneral.Connect(kService, "00-11-22-AA-BB-CC"));
  int64_t lTime = 0;
  EXPECT_TRUE(lGeneral.Query(kPollingDelay, lTime));
  EXPECT_EQ(-100000, lTime) << "10 ms when absent";
  // The same list is connected again and must now answer from the second adapter's key, not the
  // first.
  ASSERT_TRUE(lGeneral.Connect(kService, "00-11-22-AA-BB-CD"));
  EXPECT_FALSE(lGeneral.Query(kPollingDelay, lTime));
  // The stored 40000 ms is cut to 30000 before scaling, and 30000 * 10000 gives -300000000.
  EXPECT_EQ(-300000000, lTime);
  // Reset to the opposite of the expected default, because an earlier query left it true and would
  // hide a missing write.
  lSwitch = false;
  EXPECT_FALSE(lGeneral.Query(kDeviceSharing, lSwitch)) << "unreadable";
  EXPECT_TRUE(lSwitch) << "the default";
  EXPECT_FALSE(lGeneral.Query(kHighMemoryEnabled, lSwitch)) << "not a 32-bit value";
  EXPECT_FALSE(lSwitch);
}

// Only the Parameters key exists here, so connecting to the adapter's key below it fails. The list
// must stay usable after that, with each row query succeeding on its default.
TEST(ParameterList, WithoutAKeyEveryRowIsItsDefault) {
  qvtest::DriverProfile lRegistry("[Parameters]\nBreakOnEntry=int:0\n");
  ParameterList lContexts(kContextList, kContextListRows);
  EXPECT_FALSE(lContexts.Connect(kService, AdapterKey(kMac)));
  for (uint32_t lRow = 0; lRow < kContextListRows; ++lRow) {
    uint32_t lValue = 12345;
    EXPECT_TRUE(lContexts.Query(lRow, lValue));
    EXPECT_EQ(kContextList[lRow].mDefault, lValue);
  }
  int64_t lTime = 0;
  // QueryDefault takes the row's default without looking at a key, scaled like a stored time:
  // -10000000 is one second in units of 100 ns.
  lContexts.QueryDefault(kAnswerTimeout, lTime);
  EXPECT_EQ(-10000000, lTime);
  // The Parameters key itself, read by name.
  ParameterList lDriver(nullptr, 0);
  // An empty key name selects Parameters itself. With no row table there are no defaults or
  // limits, so values can be reached by name only.
  ASSERT_TRUE(lDriver.Connect(kService, ""));
  uint32_t lBreak = 7;
  EXPECT_TRUE(lDriver.Query("BreakOnEntry", lBreak));
  EXPECT_EQ(0u, lBreak);
  std::string lText = "kept";
  EXPECT_FALSE(lDriver.Query("BreakOnEntry", lText)) << "a number is no text";
  // By name, a missing value is a failure, unlike an absent row, because there is no default to
  // fall back on.
  EXPECT_FALSE(lDriver.Query("Missing", lBreak));
  EXPECT_EQ("kept", lText);
}

TEST(ParameterList, AddressesAndTheFixedTable) {
  qvtest::DriverProfile lRegistry(
      "[Parameters/00-11-22-AA-BB-CC]\n"
      "Address=text:192.168.2\n"
      "NetMask=text:10.1.2.300\n"
      "DHCPEnabled=int:1\n"
      "[Parameters/00-11-22-AA-BB-CC/Table]\n"
      "00-11-22-33-44-55=text:192.168.2.20\n"
      "00-0c-de-01-02-Xx=text:192.168.2.21\n");
  ParameterList lNameServer(kNameServer, kNameServerRows);
  ASSERT_TRUE(lNameServer.Connect(kService, AdapterKey(kMac)));
  IP::IPAddress lAddress;
  EXPECT_FALSE(lNameServer.Query(kAddress, lAddress)) << "does not parse";
  EXPECT_EQ((IP::IPAddress{{192, 168, 2, 1}}), lAddress);
  // The lenient parser would keep only the low byte and turn 300 into 44. The row query refuses
  // the text instead and falls back to the default mask.
  EXPECT_FALSE(lNameServer.Query(kNetMask, lAddress)) << "an octet above 255";
  EXPECT_EQ((IP::IPAddress{{255, 255, 255, 0}}), lAddress);

  ParameterList lGeneral(kGeneral, kGeneralRows);
  ASSERT_TRUE(lGeneral.Connect(kService, AdapterKey(kMac)));
  bool lDhcp = false;
  EXPECT_TRUE(lGeneral.Query(kDHCPEnabled, lDhcp));
  EXPECT_TRUE(lDhcp);

  // The table: value names are MAC addresses, data IPv4 texts, read in order.
  ParameterList lTable(nullptr, 0);
  ASSERT_TRUE(lTable.Connect(kService, AdapterKey(kMac) + "/Table"));
  // Names come in the order of the file, not sorted: "00-0c-..." would otherwise precede
  // "00-11-...", and the indexes below rely on this.
  std::vector<std::string> lNames = lTable.ValueNames();
  ASSERT_EQ(2u, lNames.size());
  std::string lData;
  ASSERT_TRUE(lTable.Query(lNames[0], lData));
  KernelString lName;
  ASSERT_TRUE(lName.Connect(lNames[0]));
  Ethernet::EthAddress lMac;
  ASSERT_TRUE(lName.ParseEthernetAddress(lMac));
  EXPECT_EQ((Ethernet::EthAddress{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}), lMac);
  KernelString lValue;
  ASSERT_TRUE(lValue.Connect(lData));
  ASSERT_TRUE(lValue.ParseIPAddress(lAddress));
  EXPECT_EQ((IP::IPAddress{{192, 168, 2, 20}}), lAddress);
  // "Xx": the number stops at the X, and the address ends there without a complaint.
  ASSERT_TRUE(lName.Connect(lNames[1]));
  EXPECT_TRUE(lName.ParseEthernetAddress(lMac));
  EXPECT_EQ((Ethernet::EthAddress{{0x00, 0x0C, 0xDE, 0x01, 0x02, 0x00}}), lMac);
}

// AddressProblem is the strict counterpart of ParseIPAddress. It limits digits as well as values,
// so 4294967297, which wraps to 1 in 32 bits, is refused by its length, and so is 0001 although
// its value is 1.
TEST(ParameterList, AddressTextsAreWholeAndInRange) {
  struct Case {
    const char* mText;
    bool mHost;
    const char* mProblem;  // empty: taken
  };
  const Case kCases[] = {
      {"192.168.2.1", true, ""},
      {"255.255.255.0", false, ""},
      {"999.1.1.1", false, "a number above 255"},
      {"256.1.1.1", false, "a number above 255"},
      {"0001.1.1.1", false, "a number of more than three digits"},
      {"4294967297.1.1.1", false, "a number of more than three digits"},
      {"1.2.3.4xyz", false, "text after the address"},
      {"1.2.3.4 ", false, "text after the address"},
      {"1..3.4", false, "not four numbers with dots between"},
      {"192.168.2", false, "not four numbers with dots between"},
      {"", false, "not four numbers with dots between"},
      {"0.0.0.0", true, "no host address"},
      {"255.255.255.255", true, "no host address"},
      {"0.0.0.0", false, ""},
  };
  for (const Case& lCase : kCases) {
    // A marker address that no case contains, to prove that a refused text leaves the caller's
    // address untouched.
    IP::IPAddress lAddress{{9, 9, 9, 9}};
    EXPECT_EQ(lCase.mProblem, ParameterList::AddressProblem(lCase.mText, lCase.mHost, lAddress))
        << lCase.mText;
    if (*lCase.mProblem != '\0') {
      EXPECT_EQ((IP::IPAddress{{9, 9, 9, 9}}), lAddress) << lCase.mText;
    }
  }
}

TEST(ParameterList, ABadValueLeavesTheOthersOfTheFile) {
  // A value that does not parse and an address that is refused: the others are read as they are.
  qvtest::DriverProfile lRegistry(
      "[Parameters/00-11-22-AA-BB-CC]\n"
      "Address=text:999.1.1.1\n"
      "DHCPFirst=int:nine\n"
      "NetMask=text:255.255.0.0\n"
      "DHCPEnabled=int:1\n"
      "[Parameters/00-11-22-AA-BB-CC/Table]\n"
      "00-11-22-33-44-55=text:255.255.255.255\n"
      "00-11-22-33-44-56=text:192.168.2.21\n");
  ParameterList lNameServer(kNameServer, kNameServerRows);
  ASSERT_TRUE(lNameServer.Connect(kService, AdapterKey(kMac)));
  IP::IPAddress lAddress;
  EXPECT_FALSE(lNameServer.Query(kAddress, lAddress, true));
  EXPECT_EQ((IP::IPAddress{{192, 168, 2, 1}}), lAddress) << "the default, not 231.1.1.1";
  // This row stands after both the refused address and the unparsable number in the file, so
  // reading it shows that neither ends the loading of the section.
  EXPECT_TRUE(lNameServer.Query(kNetMask, lAddress));
  EXPECT_EQ((IP::IPAddress{{255, 255, 0, 0}}), lAddress);
  ParameterList lGeneral(kGeneral, kGeneralRows);
  ASSERT_TRUE(lGeneral.Connect(kService, AdapterKey(kMac)));
  bool lDhcp = false;
  EXPECT_TRUE(lGeneral.Query(kDHCPEnabled, lDhcp));
  EXPECT_TRUE(lDhcp);
  ParameterList lTable(nullptr, 0);
  ASSERT_TRUE(lTable.Connect(kService, AdapterKey(kMac) + "/Table"));
  ASSERT_EQ(2u, lTable.ValueNames().size());
  std::string lData;
  // Query by name hands back the raw text without judging it as an address; that is left to
  // RefusedAddress.
  ASSERT_TRUE(lTable.Query(lTable.ValueNames()[0], lData));
  // The sense is the reverse of Query: true means refused. On false the parsed address has been
  // written to the last argument.
  EXPECT_TRUE(lTable.RefusedAddress(lTable.ValueNames()[0], lData, true, lAddress));
  ASSERT_TRUE(lTable.Query(lTable.ValueNames()[1], lData));
  EXPECT_FALSE(lTable.RefusedAddress(lTable.ValueNames()[1], lData, true, lAddress));
  EXPECT_EQ((IP::IPAddress{{192, 168, 2, 21}}), lAddress);
}

TEST(ParameterList, APrivilegedProgramReadsNoConfigurationFromTheRootVariable) {
  qvtest::DriverProfile lRegistry("[Parameters]\nPollingDelay=int:7\n");
  ParameterList lParameters(FastNicParameters::kGeneral, FastNicParameters::kGeneralRows);
  // Connecting first shows that the key can be reached, so the later failure comes from secure
  // execution alone.
  ASSERT_TRUE(lParameters.Connect(FastNicParameters::kService, ""));
  // Under secure execution the root is the kit's own, whose configuration root alone may write.
  qvp::SetSecureExecution(true);
  // The result is held in a local so that the override is lifted before any check and does not
  // reach into later tests.
  const bool lConnected = lParameters.Connect(FastNicParameters::kService, "");
  qvp::SetSecureExecution(std::nullopt);
  EXPECT_FALSE(lConnected);
  uint32_t lDelay = 0;
  // The failed Connect must also let go of the key opened before. If it were still held, this
  // query would work from the stored 7 instead of the default.
  lParameters.Query(FastNicParameters::kPollingDelay, lDelay);
  EXPECT_EQ(FastNicParameters::kGeneral[FastNicParameters::kPollingDelay].mDefault, lDelay);
}

TEST(KernelString, Parsers) {
  struct Case {
    const char* mText;
    const char* mParser;  // dec, hex, mac, ip
    bool mParsed;
    std::vector<uint32_t> mValues;
  };
  // Numbers wrap silently: 4294967297 is 2^32 + 1 and gives 1, hex 100 keeps its low byte 0x00,
  // and 256.257 becomes 0.1. An empty octet reads as 0 and trailing text is ignored, but a missing
  // or wrong separator fails the parse.
  const Case kCases[] = {
      {.mText = "4294967297", .mParser = "dec", .mParsed = true, .mValues = {1}},  // wraps
      {.mText = "x12", .mParser = "dec", .mParsed = true, .mValues = {0}},         // no digit
      {.mText = "fF09", .mParser = "hex", .mParsed = true, .mValues = {0xFF09}},
      {.mText = "00-11-22-aa-BB-cc",
       .mParser = "mac",
       .mParsed = true,
       .mValues = {0, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
      {.mText = "100-1-2-3-4-5", .mParser = "mac", .mParsed = true, .mValues = {0x00, 1, 2, 3, 4, 5}},
      {.mText = "00-11-22-33-44", .mParser = "mac", .mParsed = false, .mValues = {}},
      {.mText = "00:11:22:33:44:55", .mParser = "mac", .mParsed = false, .mValues = {}},
      {.mText = "1.2.3.4xyz", .mParser = "ip", .mParsed = true, .mValues = {1, 2, 3, 4}},
      {.mText = "1..3.4", .mParser = "ip", .mParsed = true, .mValues = {1, 0, 3, 4}},
      {.mText = "256.257.2.3", .mParser = "ip", .mParsed = true, .mValues = {0, 1, 2, 3}},
      {.mText = "192.168.2", .mParser = "ip", .mParsed = false, .mValues = {}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mText);
    KernelString lText;
    ASSERT_TRUE(lText.Connect(lCase.mText));
    std::string lParser = lCase.mParser;
    std::vector<uint32_t> lValues;
    // ParseDec and ParseHex report no failure, so this stays true for them; text without a digit
    // simply gives 0.
    bool lParsed = true;
    if (lParser == "dec") lValues.push_back(lText.ParseDec());
    if (lParser == "hex") lValues.push_back(lText.ParseHex());
    if (lParser == "mac") {
      Ethernet::EthAddress lMac;
      lParsed = lText.ParseEthernetAddress(lMac);
      // Bytes are copied only after success, since a failed case expects an empty list.
      if (lParsed) lValues.assign(lMac.mBytes, lMac.mBytes + 6);
    }
    if (lParser == "ip") {
      IP::IPAddress lIp;
      lParsed = lText.ParseIPAddress(lIp);
      if (lParsed) lValues.assign(lIp.mBytes, lIp.mBytes + 4);
    }
    EXPECT_EQ(lCase.mParsed, lParsed);
    EXPECT_EQ(lCase.mValues, lValues);
  }

  // The prefix takes 11 characters and an address 17, so 28 of the 32 are used and a second
  // address would need 45.
  KernelString lKey(32);
  ASSERT_TRUE(lKey.Connect("Parameters\\"));
  ASSERT_TRUE(lKey.Append(kMac));
  EXPECT_EQ("Parameters\\00-11-22-AA-BB-CC", lKey.Text());
  EXPECT_FALSE(lKey.Append(kMac)) << "past the capacity";
  // ParseChar moves on only when the character matches. The second call faces "a", fails, and
  // leaves the position at 1.
  EXPECT_TRUE(lKey.ParseChar('P'));
  EXPECT_FALSE(lKey.ParseChar('P'));
  EXPECT_EQ(1u, lKey.Position());
  // Text longer than the capacity is refused whole rather than cut.
  EXPECT_FALSE(KernelString(4).Connect("12345"));
}
