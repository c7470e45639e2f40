// Address texts: every accepted and refused form, with the bytes each gives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

#include "AddressText.h"
#include "QvErrorInfo.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Case {
  const char* mText;
  Bytes mBytes;          // empty: refused
  const char* mMessage;  // the message when refused
};

// Runs one parse into an output prefilled with 0xEE; a refusal must leave it untouched.
template <class Parse>
void Check(const Case& c, size_t aSize, Parse aParse) {
  SCOPED_TRACE(std::string("text \"") + c.mText + "\"");
  Bytes lOut(aSize, 0xEE);
  try {
    aParse(c.mText, lOut.data());
    EXPECT_FALSE(c.mBytes.empty()) << "accepted";
    EXPECT_EQ(c.mBytes, lOut);
  } catch (const QvErrorInfo& lError) {
    EXPECT_TRUE(c.mBytes.empty()) << "refused: " << lError.mMessage;
    EXPECT_STREQ(c.mMessage, lError.mMessage);
    EXPECT_EQ(3u, lError.mResult);
    EXPECT_EQ(0u, lError.mOSError);
    EXPECT_NE(0u, lError.mLine);
    EXPECT_NE('\0', lError.mSourceFile[0]);
    EXPECT_EQ(Bytes(aSize, 0xEE), lOut);
  }
}

const char* const kBadIP = "Invalid numerical IP address";
const char* const kUnresolved = "Cannot resolve name to address";

bool LocalhostIsLoopback() {
  addrinfo lHints = {};
  lHints.ai_family = AF_INET;
  addrinfo* lList = nullptr;
  if (getaddrinfo("localhost", nullptr, &lHints, &lList) != 0) return false;
  bool lLoopback = reinterpret_cast<sockaddr_in*>(lList->ai_addr)->sin_addr.s_addr == htonl(0x7F000001);
  freeaddrinfo(lList);
  return lLoopback;
}

}  // namespace

TEST(AddressText, ParseNumericIPAddress) {
  const Case lCases[] = {
      {"[10.0.0.1]", {10, 0, 0, 1}, nullptr},
      {"[192.168.100.200]", {192, 168, 100, 200}, nullptr},
      {"[300.1.2.3]", {44, 1, 2, 3}, nullptr},                // low 8 bits of each number
      {"[10.0.0.1", {10, 0, 0, 1}, nullptr},                  // the closing bracket is not verified
      {"[10.0.0.1]:20200 trailing", {10, 0, 0, 1}, nullptr},  // nor what follows the fourth number
      {"(10.0.0.1]", {10, 0, 0, 1}, nullptr},  // the first character is skipped, whatever it is
      {"[10.0.0]", {}, kBadIP},
      {"[10.0.0.]", {}, kBadIP},
      {"[a.b.c.d]", {}, kBadIP},
      {"[10,0,0,1]", {}, kBadIP},
      {"[]", {}, kBadIP},
      {"[", {}, kBadIP},
      {"", {}, kBadIP},  // nothing to skip: refused without reading past the text
  };
  for (const Case& c : lCases) Check(c, 4, ParseNumericIPAddress);
}

// A name that the resolver refuses before asking any server (an empty label cannot be put in a query):
// the tests never reach the machine's name servers, nor wait for their time-outs.
constexpr const char* kUnresolvable = "no-such-host..invalid";

TEST(AddressText, ParseIPAddressAndResolveHostName) {
  const Case lCases[] = {
      {"[127.0.0.1]", {127, 0, 0, 1}, nullptr},
      {"[127.0.0]", {}, kBadIP},               // bracketed: never sent to the resolver
      {"127.0.0.1", {127, 0, 0, 1}, nullptr},  // numeric without brackets: the resolver reads it
      {kUnresolvable, {}, kUnresolved},
      {"", {}, kUnresolved},
  };
  for (const Case& c : lCases) Check(c, 4, ParseIPAddress);
  Check({kUnresolvable, {}, kUnresolved}, 4, ResolveHostName);
  Check({"127.0.0.1", {127, 0, 0, 1}, nullptr}, 4, ResolveHostName);

  if (!LocalhostIsLoopback()) GTEST_SKIP() << "the system does not resolve localhost to 127.0.0.1";
  Check({"localhost", {127, 0, 0, 1}, nullptr}, 4, ParseIPAddress);
}

TEST(AddressText, ParseMACAddress) {
  const Case lCases[] = {
      {"{0-1-2-a-b-c", {0, 1, 2, 10, 11, 12}, nullptr},
      {"{00-11-22-33-44-55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, nullptr},
      {"{AA-bb-CC-dd-EE-ff", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, nullptr},
      {"{00-11-22-33-44-55};[10.0.0.1]", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, nullptr},  // rest not read
      {"{100-1-2-3-4-1ff", {0x00, 1, 2, 3, 4, 0xFF}, nullptr},               // low 8 bits of each number
      {"00-11-22-33-44-55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, nullptr},  // first character skipped
      {"{00:11:22:33:44:55", {}, kBadIP},
      {"{00-11-22-33-44", {}, kBadIP},
      {"{00-11-22-33-44-", {}, kBadIP},
      {"{zz-11-22-33-44-55", {}, kBadIP},
      {"{", {}, kBadIP},
      {"", {}, kBadIP},
  };
  for (const Case& c : lCases) Check(c, 6, ParseMACAddress);
}

TEST(AddressText, MakeSocketAddress) {
  sockaddr_in lAddress;
  memset(&lAddress, 0xAB, sizeof(lAddress));
  MakeSocketAddress("[192.168.0.5]", 20200, &lAddress);
  EXPECT_EQ(2, lAddress.sin_family);
  const uint8_t* lPort = reinterpret_cast<const uint8_t*>(&lAddress.sin_port);
  EXPECT_EQ(0x4E, lPort[0]);
  EXPECT_EQ(0xE8, lPort[1]);
  EXPECT_EQ(Bytes({192, 168, 0, 5}), Bytes(reinterpret_cast<uint8_t*>(&lAddress.sin_addr),
                                           reinterpret_cast<uint8_t*>(&lAddress.sin_addr) + 4));
  EXPECT_EQ(Bytes(8, 0xAB), Bytes(lAddress.sin_zero, lAddress.sin_zero + 8));  // left as given

  MakeSocketAddress("127.0.0.1", 0, &lAddress);
  EXPECT_EQ(htonl(0x7F000001), lAddress.sin_addr.s_addr);
  EXPECT_EQ(0, lAddress.sin_port);

  // A refused text leaves the whole record as it was.
  sockaddr_in lBefore = lAddress;
  EXPECT_THROW(MakeSocketAddress("[1.2]", 20200, &lAddress), QvErrorInfo);
  EXPECT_THROW(MakeSocketAddress(kUnresolvable, 20200, &lAddress), QvErrorInfo);
  EXPECT_EQ(0, memcmp(&lBefore, &lAddress, sizeof(lAddress)));
}
