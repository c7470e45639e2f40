// Runs the C half of the flat repository tests (parameter_flat.c) and checks what only C++ can see.
#include <gtest/gtest.h>

#include <string>

#include "parameter_fixture.h"
#include "QvXMLDocument.h"
#include "parameter_flat.h"

namespace {

// Gives either fixture type the same five parameters. Identifiers run from 1 to 5 in order of
// declaration, so a parameter's index is its identifier minus one: "Count" is identifier 2 at
// index 1. The tests below rely on these values, such as the range 0-100 that refuses 500 and the
// five-character text that does not fit a two-byte buffer.
template <class Base>
void Declare(TestRepositoryOf<Base>& aRepository) {
  aRepository.AddParameter("Text", QV_PARAMETER_STRING, 1, QvString("abcde"));
  aRepository.AddParameter("Count", QV_PARAMETER_INTEGER, int64_t(0), int64_t(100), 2, int64_t(5));
  aRepository.SetParameterDescription(2u, "Number of frames");
  aRepository.AddParameter("Ratio", QV_PARAMETER_FLOATING_POINT, 0.0, 1.0, 3, 0.5);
  aRepository.AddParameter("Mode", QV_PARAMETER_ENUM, 4, QvString("Off"));
  aRepository.AddEnumParameterValue(4u, "Off");
  aRepository.AddEnumParameterValue(4u, "On");
  aRepository.AddParameter("Locked", QV_PARAMETER_INTEGER, int64_t(0), int64_t(100), 5, int64_t(9));
  aRepository.SetReadOnly(5, true);
}

}  // namespace

// The pointer is converted to QvParameterRepository* before it becomes void*, because void*
// forgets the type and the test that casts it back names exactly that class. The caller owns the
// object and releases it with QvParameterRepository_Destroy.
void* FlatFixture(void) {
  auto* lRepository = QV_NEW TestRepository("Flat", 21);
  Declare(*lRepository);
  return static_cast<QvParameterRepository*>(lRepository);
}

// Hands out the same base pointer as FlatFixture, not the persistent type, so one destroy function
// serves both fixtures.
void* PersistentFlatFixture(void) {
  auto* lRepository = QV_NEW TestPersistentRepository("Flat", 21);
  Declare(*lRepository);
  return static_cast<QvParameterRepository*>(lRepository);
}

namespace {

// Runs one C test on a fresh fixture and reports the C checks that failed.
void RunOnFixture(void (*aTest)(FlatReport*, void*)) {
  FlatReport lReport = {};
  void* lHandle = FlatFixture();
  aTest(&lReport, lHandle);
  QvParameterRepository_Destroy(lHandle);
  EXPECT_EQ(0, lReport.mFailures) << lReport.mText;
}

}  // namespace

TEST(ParameterFlat, NullHandlesAndNullArguments) {
  FlatReport lReport = {};
  FlatTest_NullHandles(&lReport);
  EXPECT_EQ(0, lReport.mFailures) << lReport.mText;
}

TEST(ParameterFlat, OwnRepositoryAndTypeGroups) {
  FlatReport lReport = {};
  FlatTest_OwnRepository(&lReport);
  EXPECT_EQ(0, lReport.mFailures) << lReport.mText;
}

TEST(ParameterFlat, Queries) { RunOnFixture(&FlatTest_Queries); }
TEST(ParameterFlat, Values) { RunOnFixture(&FlatTest_Values); }
TEST(ParameterFlat, TextBuffers) { RunOnFixture(&FlatTest_TextBuffers); }
TEST(ParameterFlat, Callbacks) { RunOnFixture(&FlatTest_Callbacks); }

TEST(ParameterFlat, Copy) {
  FlatReport lReport = {};
  // Both handles start with equal contents, so a difference between them has to be made by the C
  // test itself. The target goes first, as in QvParameterRepository::Copy.
  void* lTarget = FlatFixture();
  void* lSource = FlatFixture();
  FlatTest_Copy(&lReport, lTarget, lSource);
  EXPECT_EQ(0, lReport.mFailures) << lReport.mText;
  QvParameterRepository_Destroy(lSource);
  QvParameterRepository_Destroy(lTarget);
}

// A flat client reads the failure through the error-record functions on the same handle.
TEST(ParameterFlat, FailuresAreReadFromTheSameHandle) {
  void* lHandle = FlatFixture();
  auto* lErrors = static_cast<QvErrorInterface*>(static_cast<QvParameterRepository*>(lHandle));
  // One handle can serve both function families as long as the error interface lies at the same
  // address as the repository. If that changed, the calls below would work on the wrong address,
  // so the test stops here.
  ASSERT_EQ(lHandle, static_cast<void*>(lErrors));

  EXPECT_EQ(18u, QvParameterRepository_SetParameterIntByName(lHandle, "Count", 500, 0));
  QvErrorInfo lInfo;
  EXPECT_EQ(18u, QvErrorInterface_GetErrorInfo(lErrors, &lInfo));
  EXPECT_STREQ("Value 500 does not fit in the range of 0-100 for property Count", lInfo.mMessage);

  // The buffer check records nothing.
  QvErrorInterface_ClearErrorInfo(lErrors);
  char lBuffer[2];
  // "abcde" needs six bytes with its terminator and the buffer has two, so the call answers 4. The
  // record was cleared just before, so the 0 read next belongs to this call.
  EXPECT_EQ(4u, QvParameterRepository_GetParameterStringByID(lHandle, 1, lBuffer, sizeof(lBuffer)));
  EXPECT_EQ(0u, QvErrorInterface_GetErrorInfo(lErrors, nullptr));
  QvParameterRepository_Destroy(lHandle);
}

TEST(ParameterFlat, PersistentRepository) {
  FlatReport lReport = {};
  FlatTest_PersistentNullHandles(&lReport);
  EXPECT_EQ(0, lReport.mFailures) << lReport.mText;

  QvXMLDocument* lDocument = QvXMLDocument_Init("unused.xml");
  ASSERT_EQ(QV_RESULT_OK, QvXMLDocument_CreateDocument(lDocument, "Settings"));
  void* lHandle = PersistentFlatFixture();
  // Starts from an empty report again, so that failures already reported by the null-handle part
  // are not reported a second time.
  lReport = {};
  FlatTest_Persistent(&lReport, lHandle, lDocument);
  EXPECT_EQ(0, lReport.mFailures) << lReport.mText;
  QvParameterRepository_Destroy(lHandle);
  QvXMLDocument_Destroy(lDocument);
}

// An enumeration whose range reaches past its texts: a position that names no text leaves the caller's
// buffer as it was, in all three forms, while a text that is empty is still written.
TEST(ParameterFlat, EnumerationPositionWithoutTextLeavesTheBuffer) {
  TestRepository lRepository("Flat", 21);
  lRepository.AddParameter("Mode", QV_PARAMETER_ENUM, 4, QvString("Off"));
  lRepository.AddEnumParameterValue(4u, "Off");
  lRepository.AddEnumParameterValue(4u, "Blank");
  // An empty text cannot be added directly, since AddEnumParameterValue refuses it with 18, so a
  // placeholder is added first and then replaced.
  lRepository.ReplaceEnumParameterValue(4u, 1, "");
  // Two texts alone give the range 0-1. Widening it to 0-3 makes positions 2 and 3 valid values
  // that have no text.
  ASSERT_EQ(QV_RESULT_OK, lRepository.SetParameterRange(4u, int64_t(0), int64_t(3)));
  void* lHandle = static_cast<QvParameterRepository*>(&lRepository);

  struct Case {
    int64_t mPosition;
    const char* mExpected;
  };
  for (const Case& lCase : {Case{0, "Off"}, Case{1, ""}, Case{2, "previous"}, Case{3, "previous"}}) {
    for (int lForm = 0; lForm < 3; ++lForm) {
      // Filled afresh for each form, so that an untouched buffer reads "previous" whatever the
      // form before it wrote.
      char lBuffer[16] = "previous";
      const QvResult lResult = lForm == 0 ? QvParameterRepository_GetEnumParameterValueByIndex(
                                                lHandle, 0, lCase.mPosition, lBuffer, sizeof(lBuffer))
                               : lForm == 1 ? QvParameterRepository_GetEnumParameterValueByID(
                                                  lHandle, 4, lCase.mPosition, lBuffer, sizeof(lBuffer))
                                            : QvParameterRepository_GetEnumParameterValueByName(
                                                  lHandle, "Mode", lCase.mPosition, lBuffer, sizeof(lBuffer));
      EXPECT_EQ(QV_RESULT_OK, lResult) << lCase.mPosition << " form " << lForm;
      EXPECT_STREQ(lCase.mExpected, lBuffer) << lCase.mPosition << " form " << lForm;
    }
  }
  // Past the range it still fails, the buffer untouched.
  char lBuffer[16] = "previous";
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvParameterRepository_GetEnumParameterValueByID(lHandle, 4, 4, lBuffer, sizeof(lBuffer)));
  EXPECT_STREQ("previous", lBuffer);
  // The member tells the two apart itself, in one read.
  for (const Case& lCase : {Case{0, "Off"}, Case{1, ""}, Case{3, "previous"}}) {
    QvString lText("previous");
    bool lNamed = true;
    EXPECT_EQ(QV_RESULT_OK,
              lRepository.GetEnumParameterValue(QvString("Mode"), lCase.mPosition, lText, lNamed));
    // Position 1 holds an empty text and still counts as named. Position 3 has no text, so the
    // flag turns false although the call returns QV_RESULT_OK.
    EXPECT_EQ(lCase.mPosition < 2, lNamed) << lCase.mPosition;
    EXPECT_STREQ(lCase.mExpected, lText.c_str()) << lCase.mPosition;
  }
}
