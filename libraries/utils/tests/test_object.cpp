// Tagged allocation: header text, layout and freeing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QvObject.h"

namespace {
// Checks the allocation operators of QvObject, which put a text header with line and base file
// name 256 bytes before the object. Tracked counts its live instances, so a count back at 0 shows
// that each constructor was matched by a destructor.
struct Tracked : public QvObject {
  static int sLive;
  char mPayload[40];
  Tracked() { ++sLive; }
  ~Tracked() { --sLive; }
};
int Tracked::sLive = 0;

struct Throwing : public QvObject {
  Throwing() { throw 1; }
};
}  // namespace

TEST(TaggedAllocation, HeaderNamesLineAndBaseName) {
  struct Case {
    const char* mFile;
    int mLine;
    const char* mHeader;
  } lCases[] = {
      {"c:\\src\\lib\\module.x", 61, "61:module.x"},
      {"libraries/utils/src/thing.cpp", 7, "7:thing.cpp"},
      {"plain.cpp", 12, "12:plain.cpp"},
      {"mixed/dir\\name.h", -3, "-3:name.h"},
  };
  // Both kinds of slash end a folder name, so "mixed/dir\name.h" is reduced to "name.h".
  for (const Case& c : lCases) {
    Tracked* lObject = new (c.mFile, c.mLine) Tracked();
    ASSERT_NE(nullptr, lObject);
    EXPECT_STREQ(c.mHeader, QvObject::HeaderOf(lObject));
    EXPECT_EQ(reinterpret_cast<const char*>(lObject) - 256, QvObject::HeaderOf(lObject));
    delete lObject;
  }
  EXPECT_EQ(0, Tracked::sLive);
}

TEST(TaggedAllocation, UntaggedArraysAndEmptyBlocks) {
  Tracked* lPlain = new Tracked();
  EXPECT_STREQ("0:User Memory", QvObject::HeaderOf(lPlain));
  delete lPlain;

  Tracked* lArray = new (__FILE__, __LINE__) Tracked[3];
  EXPECT_EQ(3, Tracked::sLive);
  delete[] lArray;
  EXPECT_EQ(0, Tracked::sLive);

  // Called directly, the operators run no constructor, so the blocks go back through operator
  // delete. Even a size of 0 must give distinct blocks with their own headers.
  void* a = QvObject::operator new(0, "zero.cpp", 1);
  void* b = QvObject::operator new(0, "zero.cpp", 2);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  EXPECT_STREQ("2:zero.cpp", QvObject::HeaderOf(b));
  QvObject::operator delete(a);
  QvObject::operator delete(b);
}

TEST(TaggedAllocation, ThrowingConstructorFreesItsBlock) {
  // The tagged delete runs when the constructor throws; the sanitizer build would report a leak.
  EXPECT_ANY_THROW(new (__FILE__, __LINE__) Throwing());
}

TEST(TaggedAllocation, LeakCheckingFlag) {
  EXPECT_TRUE(QvObject::MemoryLeakCheckingEnabled());
  QvObject::EnableMemoryLeakChecking(false);
  EXPECT_FALSE(QvObject::MemoryLeakCheckingEnabled());
  // Objects are tagged even while leak checking is off.
  Tracked* lObject = QV_NEW Tracked();
  EXPECT_NE(nullptr, strstr(QvObject::HeaderOf(lObject), ":test_object.cpp"));
  delete lObject;
  // The flag is static and outlives this test, so it is switched on again.
  QvObject::EnableMemoryLeakChecking(true);
}
