// Adapter identity: text forms, order, the adapter table in interface index order, the lookups per
// access mode and the flat interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include "AdapterTable.h"
#include "QvAdapterID.h"
#include "qv_sysfs_net.h"
#include "qv_test.h"

namespace {

// Checks adapter identity values, the table of the system's adapters and the flat handle interface
// against literal texts and a listing read separately from sysfs. SysInterfaces supplies the
// expected adapters in kernel index order, and LoopbackIndex finds the adapter whose address texts
// can be written down in advance. Tests that depend on the machine skip when the loopback or a
// usable sysfs is absent. Checks on debug assertions share one recorder, so it has to be reset
// before the calls whose reports are examined.
std::string IdentifierText(const QvAdapterID& aID) { return aID.GetIdentifier().c_str(); }

// An independent view of the system's Ethernet-sized interfaces, from sysfs, in index order.
struct SysInterface {
  // The kernel's interface index, used as the sort key; it can have gaps and is not the position
  // in the adapter table.
  int mIndex;
  std::string mAddress;  // "00:11:22:aa:bb:cc"
};

// Gives the first line without its newline, or an empty string when the file cannot be opened.
std::string ReadLine(const std::string& aPath) {
  std::ifstream lFile(aPath);
  std::string lLine;
  std::getline(lFile, lLine);
  return lLine;
}

// Returns an empty list when the directory cannot be opened, which the table test turns into a
// skip.
std::vector<SysInterface> SysInterfaces() {
  std::vector<SysInterface> lList;
  DIR* lDir = opendir("/sys/class/net");
  if (lDir == nullptr) return lList;
  while (dirent* lEntry = readdir(lDir)) {
    std::string lName = lEntry->d_name;
    if (lName == "." || lName == "..") continue;
    std::string lBase = "/sys/class/net/" + lName + "/";
    // Compared as text, so an entry without a readable addr_len is passed over as well. The
    // loopback has a six-byte address of zeros and therefore stays in the list.
    if (ReadLine(lBase + "addr_len") != "6") continue;
    lList.push_back({std::stoi(ReadLine(lBase + "ifindex")), ReadLine(lBase + "address")});
  }
  closedir(lDir);
  // readdir promises no order, while the table is compared position by position.
  std::sort(lList.begin(), lList.end(),
            [](const SysInterface& a, const SysInterface& b) { return a.mIndex < b.mIndex; });
  return lList;
}

// sysfs prints the hex digits in lower case and GetIdentifier in upper case, so one side must be
// converted before comparing.
std::string Upper(std::string aText) {
  for (char& c : aText) c = char(toupper(c));
  return aText;
}

const QvAdapterID kLoopbackAdapter(0, 0, 0, 0, 0, 0);

// The loopback's position in the table; GetCount () when there is none.
uint32_t LoopbackIndex(const AdapterTable& aTable) {
  // Valid positions end at GetCount() - 1, so the count itself can serve as the "not found"
  // answer.
  for (uint32_t i = 0; i < aTable.GetCount(); ++i) {
    QvAdapterID lID;
    if (aTable.GetAdapterID(i, lID) && lID == kLoopbackAdapter) return i;
  }
  return aTable.GetCount();
}

}  // namespace

// Each text goes through both the constructor and the assignment, which must agree on validity and
// bytes.
TEST(QvAdapterID, TextForms) {
  struct Case {
    const char* mText;
    bool mValid;
    const char* mCanonical;
  } lCases[] = {
      {"00-11-22-aa-bb-cc", true, "00:11:22:AA:BB:CC"},
      {"0:1:2:3:4:5", true, "00:01:02:03:04:05"},
      {"00:11:22:33:44:55", true, "00:11:22:33:44:55"},
      {"aa:Bb:cC:dd:ee:ff", true, "AA:BB:CC:DD:EE:FF"},
      {"00:11:22:33:44:55:66 and more", true, "00:11:22:33:44:55"},  // after the sixth: ignored
      {"", true, "FF:FF:FF:FF:FF:FF"},                               // the invalid bytes, but marked valid
      {"00:11:22:33:44", false, "FF:FF:FF:FF:FF:FF"},
      {"00-11-22-33-44", false, "FF:FF:FF:FF:FF:FF"},
      {"00-11:22-33-44-55", false, "FF:FF:FF:FF:FF:FF"},
      {"001:1:2:3:4:5", false, "FF:FF:FF:FF:FF:FF"},  // at most two digits per number
      {"garbage", false, "FF:FF:FF:FF:FF:FF"},
  };
  for (const Case& c : lCases) {
    QvAdapterID lID{QvString(c.mText)};
    EXPECT_EQ(c.mValid, lID.IsValid()) << c.mText;
    EXPECT_EQ(c.mCanonical, IdentifierText(lID)) << c.mText;
    // Starts valid and with other bytes, so a refused text must clear the flag and overwrite the
    // address; a leftover 01:02:03:04:05:06 would fail the comparison.
    QvAdapterID lAssigned(1, 2, 3, 4, 5, 6);
    lAssigned = QvString(c.mText);
    EXPECT_EQ(c.mValid, lAssigned.IsValid()) << c.mText;
    EXPECT_EQ(c.mCanonical, IdentifierText(lAssigned)) << c.mText;
  }

  // Bytes to text and back.
  QvAdapterID lBytes(0x00, 0x1B, 0x2C, 0xA0, 0xFE, 0x7F);
  EXPECT_EQ("00:1B:2C:A0:FE:7F", IdentifierText(lBytes));
  QvAdapterID lBack{lBytes.GetIdentifier()};
  EXPECT_TRUE(lBack.IsValid());
  EXPECT_EQ(lBytes, lBack);
  for (unsigned int i = 0; i < 6; ++i) EXPECT_EQ(lBytes.GetIdentifier(i), lBack.GetIdentifier(i));
}

// Validity is a flag kept beside the bytes: FF in all six places can be a valid address or the
// invalid default, and only IsValid tells them apart.
TEST(QvAdapterID, InvalidIdentifierCopiesAndBytes) {
  QvAdapterID lDefault;
  EXPECT_FALSE(lDefault.IsValid());
  EXPECT_EQ("FF:FF:FF:FF:FF:FF", IdentifierText(lDefault));
  QvAdapterID lAllFF(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
  EXPECT_TRUE(lAllFF.IsValid());
  EXPECT_TRUE(lAllFF == lDefault);  // validity takes no part in comparisons

  // Source and target hold the same bytes in these copies, so only the flag shows that it was
  // carried over, first as valid and then as invalid.
  QvAdapterID lCopy(lAllFF);
  EXPECT_TRUE(lCopy.IsValid());
  lCopy = lDefault;
  EXPECT_FALSE(lCopy.IsValid());
  // The reference makes the next line a self-assignment, which must keep both flag and bytes.
  QvAdapterID& lSame = lAllFF;
  lAllFF = lSame;
  EXPECT_TRUE(lAllFF.IsValid());
  EXPECT_EQ("FF:FF:FF:FF:FF:FF", IdentifierText(lAllFF));

  QvAdapterID lID(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(6, lID.GetIdentifier(5u));
  qvtest::ResetAssertions();
  // Index 5 is the last byte. Index 6 yields 0xFF in every build, and debug builds also record the
  // failed condition.
  EXPECT_EQ(0xFF, lID.GetIdentifier(6u));
  EXPECT_EQ(qvtest::kDebugChecks ? "aIndex < 6" : "", qvtest::Assertions().mLastExpression);
}

// The two values differ in the last two bytes: 00:01 against 01:00. The fifth byte decides, 0
// before 1, so a is smaller although its last byte is larger; comparing from the end would reverse
// the result.
TEST(QvAdapterID, OrderByBytesFirstByteFirst) {
  QvAdapterID a(0, 0, 0, 0, 0, 1);
  QvAdapterID b(0, 0, 0, 0, 1, 0);
  EXPECT_EQ(-1, a.Compare(b));
  EXPECT_EQ(1, b.Compare(a));
  EXPECT_EQ(0, a.Compare(QvAdapterID(0, 0, 0, 0, 0, 1)));
  EXPECT_TRUE(a < b && a <= b && b > a && b >= a && a != b && !(a == b));
  EXPECT_TRUE(a <= a && a >= a && !(a < a));
  // Bytes compare as unsigned numbers.
  EXPECT_LT(QvAdapterID(0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF), QvAdapterID(0x80, 0, 0, 0, 0, 0));

  // Texts are read first; one that holds no address compares as FF:FF:FF:FF:FF:FF.
  EXPECT_TRUE(a == QvString("00-00-00-00-00-01"));
  EXPECT_TRUE(a < QvString("0:0:0:0:1:0"));
  EXPECT_TRUE(a != QvString("garbage"));
  EXPECT_TRUE(a < QvString("garbage"));
  EXPECT_TRUE(a <= QvString("garbage"));
  EXPECT_FALSE(a > QvString("garbage") || a >= QvString("garbage"));
  // A refused text and a default object hold the same FF bytes, so they compare equal.
  EXPECT_TRUE(QvAdapterID() == QvString("garbage"));
}

TEST(AdapterTable, ListsTheSystemInterfacesInIndexOrder) {
  if (const std::string lMismatch = qvtest::SysfsNetMismatch(); !lMismatch.empty()) GTEST_SKIP() << lMismatch;
  std::vector<SysInterface> lExpected = SysInterfaces();
  if (lExpected.empty()) GTEST_SKIP() << "no /sys/class/net to compare with";
  AdapterTable lTable;
  // Must stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(lExpected.size(), lTable.GetCount());
  for (uint32_t i = 0; i < lExpected.size(); ++i) {
    QvAdapterID lID;
    ASSERT_TRUE(lTable.GetAdapterID(i, lID));
    EXPECT_TRUE(lID.IsValid());
    EXPECT_EQ(Upper(lExpected[i].mAddress), IdentifierText(lID)) << "index " << lExpected[i].mIndex;
  }
  QvAdapterID lPast;
  EXPECT_FALSE(lTable.GetAdapterID(lTable.GetCount(), lPast));
  EXPECT_FALSE(lPast.IsValid());

  uint32_t lAddress = 0, lMask = 0;
  // The return value says whether the adapter is known, not whether it has an address: a loopback
  // that is down still succeeds and gives 0.
  if (!lTable.GetAdapterAddress(kLoopbackAdapter, &lAddress)) GTEST_SKIP() << "no loopback interface";
  // A namespace's loopback has no address until it is up: the table then holds none for it.
  bool lLoopbackAddress = false;
  ifaddrs* lAll = nullptr;
  ASSERT_EQ(0, getifaddrs(&lAll));
  // The list can hold several entries per interface, and ifa_addr may be null, so it is tested
  // before the family is read.
  for (const ifaddrs* lAt = lAll; lAt != nullptr; lAt = lAt->ifa_next)
    lLoopbackAddress = lLoopbackAddress || (lAt->ifa_addr != nullptr && lAt->ifa_addr->sa_family == AF_INET &&
                                            strcmp(lAt->ifa_name, "lo") == 0);
  freeifaddrs(lAll);
  // Addresses are held in network byte order: htonl(0x7F000001) lies in memory as 127, 0, 0, 1.
  EXPECT_EQ(lLoopbackAddress ? htonl(0x7F000001) : 0u, lAddress);
  ASSERT_TRUE(lTable.GetAdapterSubnetMask(kLoopbackAdapter, &lMask));
  EXPECT_EQ(lLoopbackAddress ? htonl(0xFF000000) : 0u, lMask);
}

TEST(AdapterTable, LaterAdapterWithTheSameIdentifierReplacesItsAddresses) {
  // With false the table starts without the system's adapters, so the count of 3 below comes from
  // the three Add calls alone.
  AdapterTable lTable(false);
  QvAdapterID a(2, 0, 0, 0, 0, 1);
  QvAdapterID b(2, 0, 0, 0, 0, 2);
  lTable.Add(a, 0x0100000A, 0x00FFFFFF);
  lTable.Add(b, 0x0200000A, 0x00FFFFFF);
  lTable.Add(a, 0x0300000A, 0x0000FFFF);
  // The repeated identifier still gets a position of its own. Lookups by position see a, b, a,
  // while lookups by identifier give the address and mask of the last Add.
  ASSERT_EQ(3u, lTable.GetCount());
  QvAdapterID lID;
  ASSERT_TRUE(lTable.GetAdapterID(2, lID));
  EXPECT_EQ(a, lID);
  uint32_t lValue = 0;
  ASSERT_TRUE(lTable.GetAdapterAddress(a, &lValue));
  EXPECT_EQ(0x0300000Au, lValue);
  ASSERT_TRUE(lTable.GetAdapterSubnetMask(a, &lValue));
  EXPECT_EQ(0x0000FFFFu, lValue);
  // A marker value: failed lookups must leave the output as it was.
  lValue = 7;
  EXPECT_FALSE(lTable.GetAdapterAddress(QvAdapterID(2, 0, 0, 0, 0, 3), &lValue));
  EXPECT_FALSE(lTable.GetAdapterSubnetMask(QvAdapterID(), &lValue));
  EXPECT_EQ(7u, lValue);
}

// The access mode selects the source: 1 reads the system's table, 0 and 3 list the driver's
// adapters, and 3 still takes addresses by identifier from the system.
TEST(QvAdapterID, LookupsPerAccessMode) {
  AdapterTable lTable;
  uint32_t lLoopbackIndex = LoopbackIndex(lTable);
  if (lLoopbackIndex == lTable.GetCount()) GTEST_SKIP() << "no loopback interface";

  // Socket mode: the system's table, by index and by identifier.
  QvAdapterID lID;
  ASSERT_TRUE(QvAdapterID::GetIdentifier(1, lLoopbackIndex, lID));
  EXPECT_EQ(kLoopbackAdapter, lID);
  EXPECT_FALSE(QvAdapterID::GetIdentifier(1, lTable.GetCount(), lID));
  QvString lText;
  ASSERT_TRUE(QvAdapterID::GetAdapterIP(1, kLoopbackAdapter, lText));
  EXPECT_EQ(QvString("[127.0.0.1]"), lText);
  ASSERT_TRUE(QvAdapterID::GetAdapterSubnetMask(1, kLoopbackAdapter, lText));
  EXPECT_EQ(QvString("[255.0.0.0]"), lText);
  ASSERT_TRUE(QvAdapterID::GetAdapterIP(1, lLoopbackIndex, lText));
  EXPECT_EQ(QvString("[127.0.0.1]"), lText);
  ASSERT_TRUE(QvAdapterID::GetAdapterSubnetMask(1, lLoopbackIndex, lText));
  EXPECT_EQ(QvString("[255.0.0.0]"), lText);
  lText = "unchanged";
  EXPECT_FALSE(QvAdapterID::GetAdapterIP(1, lTable.GetCount(), lText));
  // A default identifier holds FF bytes, which match no adapter here, so the lookup fails and the
  // text stays as set.
  EXPECT_FALSE(QvAdapterID::GetAdapterIP(1, QvAdapterID(), lText));
  EXPECT_EQ(QvString("unchanged"), lText);

  // Filter mode: the addresses are the system adapter's; its adapter list is the driver's.
  ASSERT_TRUE(QvAdapterID::GetAdapterIP(3, kLoopbackAdapter, lText));
  EXPECT_EQ(QvString("[127.0.0.1]"), lText);
  ASSERT_TRUE(QvAdapterID::GetAdapterSubnetMask(3, kLoopbackAdapter, lText));
  EXPECT_EQ(QvString("[255.0.0.0]"), lText);
  // No driver is reachable yet: the driver lists are empty.
  EXPECT_FALSE(QvAdapterID::GetIdentifier(0, 0, lID));
  EXPECT_FALSE(QvAdapterID::GetIdentifier(3, 0, lID));
  EXPECT_FALSE(QvAdapterID::GetAdapterIP(0, kLoopbackAdapter, lText));
  // By position, mode 3 goes through the driver's empty list and fails, although the same mode
  // found the loopback by identifier above.
  EXPECT_FALSE(QvAdapterID::GetAdapterIP(3, 0u, lText));

  // Other modes are a programming error.
  for (uint32_t lMode : {2u, 4u, 0xFFFFFFFFu}) {
    // Reset for each mode, so the count covers just the three calls that follow, one report from
    // each.
    qvtest::ResetAssertions();
    EXPECT_FALSE(QvAdapterID::GetIdentifier(lMode, 0, lID)) << lMode;
    EXPECT_FALSE(QvAdapterID::GetAdapterIP(lMode, kLoopbackAdapter, lText)) << lMode;
    EXPECT_FALSE(QvAdapterID::GetAdapterSubnetMask(lMode, 0u, lText)) << lMode;
    EXPECT_EQ(qvtest::kDebugChecks ? 3 : 0, qvtest::Assertions().mCount);
    if (qvtest::kDebugChecks) {
      EXPECT_NE(std::string::npos, qvtest::Assertions().mLastExpression.find("Invalid access mode"));
    }
  }
}

// Each Init call hands out an object that the test must give back through QvAdapterID_Destroy.
TEST(QvAdapterID, FlatInterface) {
  QvAdapterID* lDefault = QvAdapterID_Init();
  QvAdapterID* lBytes = QvAdapterID_Init3(0, 0x11, 0x22, 0xAA, 0xBB, 0xCC);
  QvAdapterID* lText = QvAdapterID_Init4("00-11-22-aa-bb-cc");
  QvAdapterID* lCopy = QvAdapterID_Init2(lBytes);
  ASSERT_TRUE(lDefault && lBytes && lText && lCopy);
  EXPECT_FALSE(QvAdapterID_IsValid(lDefault));
  EXPECT_TRUE(QvAdapterID_IsValid(lText));
  EXPECT_STREQ("00:11:22:AA:BB:CC", QvAdapterID_GetIdentifier(lText));
  EXPECT_EQ(0xAA, QvAdapterID_GetIdentifier2(lCopy, 3));
  EXPECT_EQ(0, QvAdapterID_Compare(lBytes, lText));
  // Has to run before the copy below, while lDefault still holds FF bytes: 00 against FF in the
  // first byte gives -1.
  EXPECT_EQ(-1, QvAdapterID_Compare(lBytes, lDefault));
  // The target comes first; bytes and validity both move, so the invalid handle becomes valid.
  QvAdapterID_Copy(lDefault, lText);
  EXPECT_TRUE(QvAdapterID_IsValid(lDefault));
  EXPECT_EQ(0, QvAdapterID_Compare(lDefault, lText));

  // Enumerate fills the handle's object with the socket mode's first adapter.
  AdapterTable lTable;
  QvAdapterID lFirst;
  // On a machine without adapters the table is empty and there is no first adapter to compare.
  if (lTable.GetAdapterID(0, lFirst)) {
    EXPECT_TRUE(QvAdapterID_Enumerate(1, 0, lCopy));
    EXPECT_EQ(lFirst, *lCopy);
  }
  EXPECT_FALSE(QvAdapterID_Enumerate(1, lTable.GetCount(), lCopy));

  // Null handles: the fixed values, nothing done; debug builds report each.
  qvtest::ResetAssertions();
  EXPECT_FALSE(QvAdapterID_IsValid(nullptr));
  EXPECT_EQ(0, QvAdapterID_Compare(nullptr, lText));
  EXPECT_STREQ("", QvAdapterID_GetIdentifier(nullptr));
  EXPECT_EQ(0xFF, QvAdapterID_GetIdentifier2(nullptr, 0));
  QvAdapterID_Copy(nullptr, lText);
  EXPECT_FALSE(QvAdapterID_Enumerate(1, 0, nullptr));
  QvAdapterID_Destroy(nullptr);
  // One report for each of the seven calls since the reset, including Copy and Destroy, which
  // return nothing to check.
  EXPECT_EQ(qvtest::kDebugChecks ? 7 : 0, qvtest::Assertions().mCount);

  for (QvAdapterID* h : {lDefault, lBytes, lText, lCopy}) QvAdapterID_Destroy(h);
}

TEST(QvAdapterID, FlatBufferFormsNeedRoomForTextAndTerminator) {
  AdapterTable lTable;
  uint32_t lLoopbackIndex = LoopbackIndex(lTable);
  if (lLoopbackIndex == lTable.GetCount()) GTEST_SKIP() << "no loopback interface";

  // "[127.0.0.1]" has 11 characters: it needs 12 bytes; the mask text "[255.0.0.0]" as well.
  char lBuffer[32];
  // The filler shows whether a refused call wrote anything: the first byte must still be 'x' after
  // the attempt with 11 bytes.
  memset(lBuffer, 'x', sizeof(lBuffer));
  EXPECT_FALSE(QvAdapterID_GetAdapterIP2(1, &kLoopbackAdapter, lBuffer, 11));
  EXPECT_EQ('x', lBuffer[0]);
  ASSERT_TRUE(QvAdapterID_GetAdapterIP2(1, &kLoopbackAdapter, lBuffer, 12));
  EXPECT_STREQ("[127.0.0.1]", lBuffer);
  EXPECT_FALSE(QvAdapterID_GetAdapterSubnetMask2(1, &kLoopbackAdapter, lBuffer, 11));
  ASSERT_TRUE(QvAdapterID_GetAdapterSubnetMask2(1, &kLoopbackAdapter, lBuffer, 12));
  EXPECT_STREQ("[255.0.0.0]", lBuffer);
  ASSERT_TRUE(QvAdapterID_GetAdapterIP(1, lLoopbackIndex, lBuffer, sizeof(lBuffer)));
  EXPECT_STREQ("[127.0.0.1]", lBuffer);
  ASSERT_TRUE(QvAdapterID_GetAdapterSubnetMask(1, lLoopbackIndex, lBuffer, sizeof(lBuffer)));
  EXPECT_STREQ("[255.0.0.0]", lBuffer);

  // A null buffer is refused even with a size that would be enough, and so is a real buffer of
  // size 0.
  EXPECT_FALSE(QvAdapterID_GetAdapterIP(1, lLoopbackIndex, nullptr, 32));
  EXPECT_FALSE(QvAdapterID_GetAdapterIP(1, lLoopbackIndex, lBuffer, 0));
  EXPECT_FALSE(QvAdapterID_GetAdapterIP(1, lTable.GetCount(), lBuffer, sizeof(lBuffer)));
  QvAdapterID lUnknown;
  EXPECT_FALSE(QvAdapterID_GetAdapterIP2(1, &lUnknown, lBuffer, sizeof(lBuffer)));
  // The buffer is large enough here; the call fails because mode 0 looks up position 0 in the
  // driver's empty list.
  EXPECT_FALSE(QvAdapterID_GetAdapterSubnetMask(0, 0, lBuffer, sizeof(lBuffer)));
}
