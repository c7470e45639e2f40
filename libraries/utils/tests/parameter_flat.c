/* The flat functions of the parameter repository used from C, as a C client uses them. */
#include "parameter_flat.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Adds a line to the report and returns, so the checks after a failed one still run and a single
   run can show several failures. */
static void FlatFail(FlatReport* aReport, int aLine, const char* aCheck) {
  /* The report's text must be a terminated string before the first failure, because the new line
     is placed after what is already there. */
  size_t lUsed = strlen(aReport->mText);
  /* Counted apart from the text, so a failure is still recorded when the text has no room left for
     it. */
  ++aReport->mFailures;
  /* Writing starts on the old terminator. The size passed is what is left of the array, so a line
     that does not fit is cut and the text stays terminated. */
  snprintf(aReport->mText + lUsed, sizeof(aReport->mText) - lUsed, "parameter_flat.c:%d: %s\n", aLine,
           aCheck);
}

/* Needs a variable named aReport in the calling function. It is a single expression that evaluates
   the condition once. A comma outside parentheses in the condition would be taken as a second
   argument. */
#define CHECK(aCondition) ((aCondition) ? (void)0 : FlatFail(aReport, __LINE__, #aCondition))

/* One parameter by its three keys. */
typedef struct Key {
  /* Position in the repository, counted from zero. */
  uint32_t mIndex;
  /* Identifier given to the parameter, independent of its position. */
  uint32_t mID;
  const char* mName;
} Key;

/* These keys must agree with the fixtures' parameters. Index and identifier differ for each one,
   so a function that confuses them meets another parameter: Count has index 1, which is the
   identifier of Text. */
static const Key kText = {0, 1, "Text"};
static const Key kCount = {1, 2, "Count"};
static const Key kRatio = {2, 3, "Ratio"};
static const Key kMode = {3, 4, "Mode"};
static const Key kLocked = {4, 5, "Locked"};
/* Matches nothing by any key: with five parameters index 9 is out of range, and neither 99 nor
   "None" is in use. */
static const Key kNone = {9, 99, "None"};

/* The same call through the index, identifier and name functions, each expected to give aExpected. */
#define CHECK_FORMS(aHandle, aKey, aOperation, aExpected, ...)                                              \
  do {                                                                                                      \
    CHECK(QvParameterRepository_##aOperation##ByIndex(aHandle, (aKey).mIndex, __VA_ARGS__) == (aExpected)); \
    CHECK(QvParameterRepository_##aOperation##ByID(aHandle, (aKey).mID, __VA_ARGS__) == (aExpected));       \
    CHECK(QvParameterRepository_##aOperation##ByName(aHandle, (aKey).mName, __VA_ARGS__) == (aExpected));   \
  } while (0)

/* Calls the functions without a repository. Those that return a result code must refuse, and the
   queries must return a neutral 0, false or NULL. The outputs start as 7 and "keep", so that a
   write by a refused call shows up at the end. */
void FlatTest_NullHandles(FlatReport* aReport) {
  int64_t lMin = 7, lMax = 7, lValue = 7;
  double lMinD = 7, lMaxD = 7, lValueD = 7;
  char lBuffer[8] = "keep";

  CHECK(QvParameterRepository_GetName(NULL) == NULL);
  CHECK(QvParameterRepository_GetID(NULL) == 0);
  CHECK(QvParameterRepository_GetParameterCount(NULL) == 0);
  CHECK(!QvParameterRepository_HasParameterByID(NULL, 1));
  CHECK(!QvParameterRepository_HasParameterNyName(NULL, "Count"));
  /* Without a handle the index is 0, while a live repository answers an unknown name with
     QV_PARAMETER_INVALID_VALUE. */
  CHECK(QvParameterRepository_GetIndexByID(NULL, 1) == 0);
  CHECK(QvParameterRepository_GetIndexByName(NULL, "Count") == 0);
  CHECK(QvParameterRepository_GetIdentifierByIndex(NULL, 0) == 0);
  CHECK(QvParameterRepository_GetParameterTypeByIndex(NULL, 0) == 0);
  CHECK(QvParameterRepository_GetParameterTypeByID(NULL, 1) == 0);
  /* NULL marks the missing repository; a live one answers a bad index with an empty string. */
  CHECK(QvParameterRepository_GetParameterNameByIndex(NULL, 0) == NULL);
  CHECK(QvParameterRepository_GetParameterDescriptionByIndex(NULL, 0) == NULL);
  CHECK(QvParameterRepository_GetParameterDescriptionByID(NULL, 1) == NULL);
  CHECK(QvParameterRepository_GetParameterDescriptionByName(NULL, "Count") == NULL);
  CHECK(!QvParameterRepository_HasParameterChangedByIndex(NULL, 0));
  CHECK(!QvParameterRepository_HasParameterChangedByID(NULL, 1));
  CHECK(!QvParameterRepository_HasParameterChangedByName(NULL, "Count"));
  CHECK(QvParameterRepository_RegisterCallback(NULL, 0, NULL, NULL) == NULL);
  CHECK(QvParameterRepository_GetCallback(NULL, 0) == NULL);

  /* One such line makes three calls. They share a line number in the report, so the quoted
     condition is what tells which form failed. */
  CHECK_FORMS(NULL, kCount, GetParameterRangeInt, QV_RESULT_INVALID_ARGUMENT, &lMin, &lMax);
  CHECK_FORMS(NULL, kCount, GetParameterRangeDouble, QV_RESULT_INVALID_ARGUMENT, &lMinD, &lMaxD);
  CHECK_FORMS(NULL, kCount, GetDefaultString, QV_RESULT_INVALID_ARGUMENT, lBuffer, sizeof(lBuffer));
  CHECK_FORMS(NULL, kCount, GetDefaultInt, QV_RESULT_INVALID_ARGUMENT, &lValue);
  CHECK_FORMS(NULL, kCount, GetDefaultDouble, QV_RESULT_INVALID_ARGUMENT, &lValueD);
  CHECK_FORMS(NULL, kCount, SetParameterString, QV_RESULT_INVALID_ARGUMENT, "1", 0);
  CHECK_FORMS(NULL, kCount, GetParameterString, QV_RESULT_INVALID_ARGUMENT, lBuffer, sizeof(lBuffer));
  CHECK_FORMS(NULL, kCount, SetParameterInt, QV_RESULT_INVALID_ARGUMENT, 1, 0);
  CHECK_FORMS(NULL, kCount, GetParameterInt, QV_RESULT_INVALID_ARGUMENT, &lValue);
  CHECK_FORMS(NULL, kCount, SetParameterDouble, QV_RESULT_INVALID_ARGUMENT, 1.0, 0);
  CHECK_FORMS(NULL, kCount, GetParameterDouble, QV_RESULT_INVALID_ARGUMENT, &lValueD);
  CHECK_FORMS(NULL, kCount, GetEnumParameterValue, QV_RESULT_INVALID_ARGUMENT, 0, lBuffer, sizeof(lBuffer));
  CHECK_FORMS(NULL, kCount, FindEnumValue, QV_RESULT_INVALID_ARGUMENT, "On", &lValue);
  /* Written out because these functions take nothing after the key, and CHECK_FORMS would leave a
     trailing comma in the call. The refusal comes back in the same return value that otherwise
     carries the attribute bits. */
  CHECK(QvParameterRepository_GetAttributesByIndex(NULL, 0) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvParameterRepository_GetAttributesByID(NULL, 1) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvParameterRepository_GetAttributesByName(NULL, "Count") == QV_RESULT_INVALID_ARGUMENT);
  /* Covers the calls above together: none of them may have touched its outputs. */
  CHECK(lMin == 7 && lMax == 7 && lValue == 7 && lMinD == 7 && lMaxD == 7 && lValueD == 7);
  CHECK(strcmp(lBuffer, "keep") == 0);

  /* A live repository is needed to pass a null to one side of the copy at a time. */
  void* lHandle = FlatFixture();
  CHECK(QvParameterRepository_Copy(NULL, lHandle) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvParameterRepository_Copy(lHandle, NULL) == QV_RESULT_INVALID_ARGUMENT);
  /* Null texts and outputs on a live handle are refused the same way. */
  CHECK(QvParameterRepository_GetParameterIntByID(lHandle, 2, NULL) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvParameterRepository_SetParameterStringByID(lHandle, 1, NULL, 0) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvParameterRepository_GetParameterStringByName(lHandle, NULL, lBuffer, 8) ==
        QV_RESULT_INVALID_ARGUMENT);
  /* The size given is not zero, so it is the null buffer that is refused and not the lack of room. */
  CHECK(QvParameterRepository_GetParameterStringByID(lHandle, 1, NULL, 8) == QV_RESULT_INVALID_ARGUMENT);
  /* A null name is treated here like an unknown one, and the answer is the invalid index. */
  CHECK(QvParameterRepository_GetIndexByName(lHandle, NULL) == QV_PARAMETER_INVALID_VALUE);
  CHECK(!QvParameterRepository_HasParameterNyName(lHandle, NULL));
  QvParameterRepository_Destroy(lHandle);
  /* Destroying nothing must simply return; there is no result to check. */
  QvParameterRepository_Destroy(NULL);
}

/* Uses a repository made through the flat interface and not by the fixture, so it starts without
   parameters and index 0 is already out of range. */
void FlatTest_OwnRepository(FlatReport* aReport) {
  void* lHandle = QvParameterRepository_Init("Flat", 12);
  CHECK(lHandle != NULL);
  CHECK(strcmp(QvParameterRepository_GetName(lHandle), "Flat") == 0);
  CHECK(QvParameterRepository_GetID(lHandle) == 12);
  CHECK(QvParameterRepository_GetParameterCount(lHandle) == 0);
  /* A bad index on a live handle gives an empty string and not NULL, which is why strcmp can take
     the result directly. */
  CHECK(strcmp(QvParameterRepository_GetParameterNameByIndex(lHandle, 0), "") == 0);
  CHECK(QvParameterRepository_GetIdentifierByIndex(lHandle, 0) == QV_PARAMETER_INVALID_VALUE);
  QvParameterRepository_Destroy(lHandle);
  /* Without a name no repository is made, so there is no handle to destroy. */
  CHECK(QvParameterRepository_Init(NULL, 1) == NULL);

  /* The type predicates take only a type and need no handle. An enumeration counts as a string and
     a Boolean as an integer. */
  CHECK(QvParameterRepository_IsString(QV_PARAMETER_ENUM) &&
        !QvParameterRepository_IsString(QV_PARAMETER_INTEGER));
  CHECK(QvParameterRepository_IsInteger(QV_PARAMETER_BOOL) &&
        !QvParameterRepository_IsInteger(QV_PARAMETER_FLOAT));
  CHECK(QvParameterRepository_IsFloatingPoint(QV_PARAMETER_FLOAT) &&
        !QvParameterRepository_IsFloatingPoint(QV_PARAMETER_STRING));
}

/* Expects the five parameters as the fixture made them and writes nothing to the repository. */
void FlatTest_Queries(FlatReport* aReport, void* aHandle) {
  int64_t lMin = 0, lMax = 0, lValue = 0;
  double lMinD = 0, lMaxD = 0, lValueD = 0;

  CHECK(QvParameterRepository_GetParameterCount(aHandle) == 5);
  CHECK(QvParameterRepository_HasParameterByID(aHandle, 2));
  CHECK(QvParameterRepository_HasParameterNyName(aHandle, "Ratio"));
  CHECK(!QvParameterRepository_HasParameterByID(aHandle, 99));
  /* Identifier 4 stands at index 3, so returning the identifier itself would fail. */
  CHECK(QvParameterRepository_GetIndexByID(aHandle, 4) == 3);
  CHECK(QvParameterRepository_GetIndexByName(aHandle, "Locked") == 4);
  CHECK(QvParameterRepository_GetIndexByName(aHandle, "None") == QV_PARAMETER_INVALID_VALUE);
  CHECK(QvParameterRepository_GetIdentifierByIndex(aHandle, 2) == 3);
  CHECK(QvParameterRepository_GetParameterTypeByIndex(aHandle, 3) == QV_PARAMETER_ENUM);
  CHECK(QvParameterRepository_GetParameterTypeByID(aHandle, 3) == QV_PARAMETER_FLOATING_POINT);
  CHECK(QvParameterRepository_GetParameterTypeByID(aHandle, 99) == QV_PARAMETER_INVALID);
  CHECK(strcmp(QvParameterRepository_GetParameterNameByIndex(aHandle, 1), "Count") == 0);
  CHECK(strcmp(QvParameterRepository_GetParameterDescriptionByIndex(aHandle, 1), "Number of frames") == 0);
  CHECK(strcmp(QvParameterRepository_GetParameterDescriptionByID(aHandle, 2), "Number of frames") == 0);
  CHECK(strcmp(QvParameterRepository_GetParameterDescriptionByName(aHandle, "Count"), "Number of frames") ==
        0);
  CHECK(strcmp(QvParameterRepository_GetParameterDescriptionByName(aHandle, "None"), "") == 0);

  /* The three forms write to the same variables, so the comparison that follows sees what the last
     call, the one by name, left there. */
  CHECK_FORMS(aHandle, kCount, GetParameterRangeInt, QV_RESULT_OK, &lMin, &lMax);
  CHECK(lMin == 0 && lMax == 100);
  CHECK_FORMS(aHandle, kRatio, GetParameterRangeDouble, QV_RESULT_OK, &lMinD, &lMaxD);
  CHECK(lMinD == 0.0 && lMaxD == 1.0);
  /* Asking a floating-point parameter for an integer range is a state error, whereas writing a
     value of the wrong type is an invalid argument in FlatTest_Values. */
  CHECK_FORMS(aHandle, kRatio, GetParameterRangeInt, QV_RESULT_STATE_ERROR, &lMin, &lMax);
  CHECK_FORMS(aHandle, kNone, GetParameterRangeInt, QV_RESULT_NOT_FOUND, &lMin, &lMax);
  CHECK_FORMS(aHandle, kCount, GetDefaultInt, QV_RESULT_OK, &lValue);
  CHECK(lValue == 5);
  CHECK_FORMS(aHandle, kRatio, GetDefaultDouble, QV_RESULT_OK, &lValueD);
  CHECK(lValueD == 0.5);

  CHECK(QvParameterRepository_GetAttributesByIndex(aHandle, 1) == QV_PARAMETER_ATTRIBUTE_PERSISTENT);
  /* Attributes are bits and are compared as a whole, so an additional bit would fail the check as
     well as a missing one. */
  CHECK(QvParameterRepository_GetAttributesByID(aHandle, 5) ==
        (QV_PARAMETER_ATTRIBUTE_PERSISTENT | QV_PARAMETER_ATTRIBUTE_READ_ONLY));
  /* The return value carries attribute bits, so an unknown parameter is reported by the invalid
     value and not by QV_RESULT_NOT_FOUND. */
  CHECK(QvParameterRepository_GetAttributesByName(aHandle, "None") == QV_PARAMETER_INVALID_VALUE);
  CHECK(QvParameterRepository_GetAttributesByIndex(aHandle, 9) == QV_PARAMETER_INVALID_VALUE);
}

/* Changes the repository as it goes, and later checks build on earlier writes, so the order of the
   blocks matters. */
void FlatTest_Values(FlatReport* aReport, void* aHandle) {
  int64_t lValue = 0, lPosition = 0;
  double lValueD = 0;

  CHECK_FORMS(aHandle, kCount, SetParameterInt, QV_RESULT_OK, 41, 0);
  /* A different number written through the index form alone. Reading 42 back through all three
     forms shows that they reach the same parameter. */
  CHECK(QvParameterRepository_SetParameterIntByIndex(aHandle, 1, 42, 0) == QV_RESULT_OK);
  CHECK_FORMS(aHandle, kCount, GetParameterInt, QV_RESULT_OK, &lValue);
  CHECK(lValue == 42);
  /* Asking clears the mark: the first query reports the change and the next, by identifier, no
     longer does. The two forms therefore share one mark, and swapping these lines would fail. */
  CHECK(QvParameterRepository_HasParameterChangedByName(aHandle, "Count"));
  CHECK(!QvParameterRepository_HasParameterChangedByID(aHandle, 2));
  /* 500 lies outside the range of 0 to 100. */
  CHECK_FORMS(aHandle, kCount, SetParameterInt, QV_RESULT_INVALID_ARGUMENT, 500, 0);
  /* 5.0 is within the range and a whole number, but Count is an integer parameter and the double
     functions refuse it. */
  CHECK_FORMS(aHandle, kCount, SetParameterDouble, QV_RESULT_INVALID_ARGUMENT, 5.0, 0);
  CHECK_FORMS(aHandle, kNone, SetParameterInt, QV_RESULT_NOT_FOUND, 1, 0);
  /* The refused writes have left 42 in place. */
  CHECK(QvParameterRepository_GetParameterIntByID(aHandle, 2, &lValue) == 0 && lValue == 42);

  /* Read-only: refused, unless test-only, which stores nothing. */
  CHECK_FORMS(aHandle, kLocked, SetParameterInt, QV_RESULT_INVALID_ARGUMENT, 10, 0);
  /* The last argument makes the call test-only. The value would be acceptable, so the answer is OK
     even on a read-only parameter. */
  CHECK_FORMS(aHandle, kLocked, SetParameterInt, QV_RESULT_OK, 10, 1);
  /* Still the value of the fixture, 9 and not 10. */
  CHECK(QvParameterRepository_GetParameterIntByIndex(aHandle, 4, &lValue) == 0 && lValue == 9);
  CHECK(!QvParameterRepository_HasParameterChangedByIndex(aHandle, 4));

  /* 0.25 has an exact binary form, so the comparison with == below holds. */
  CHECK_FORMS(aHandle, kRatio, SetParameterDouble, QV_RESULT_OK, 0.25, 0);
  CHECK_FORMS(aHandle, kRatio, GetParameterDouble, QV_RESULT_OK, &lValueD);
  CHECK(lValueD == 0.25);
  /* NaN compares false with both bounds, so a test for "below or above" alone would let it
     through. It must be refused and the old value kept. */
  CHECK_FORMS(aHandle, kRatio, SetParameterDouble, QV_RESULT_INVALID_ARGUMENT, NAN, 0);
  CHECK_FORMS(aHandle, kRatio, GetParameterDouble, QV_RESULT_OK, &lValueD);
  CHECK(lValueD == 0.25);

  /* Enumerations by text and by position. */
  CHECK_FORMS(aHandle, kMode, SetParameterString, QV_RESULT_OK, "On", 0);
  /* Read as an integer, an enumeration gives the position of its current text. */
  CHECK_FORMS(aHandle, kMode, GetParameterInt, QV_RESULT_OK, &lValue);
  CHECK(lValue == 1);
  /* The comparison of enumeration texts is case sensitive. */
  CHECK_FORMS(aHandle, kMode, SetParameterString, QV_RESULT_NOT_FOUND, "on", 0);
  CHECK_FORMS(aHandle, kMode, FindEnumValue, QV_RESULT_OK, "Off", &lPosition);
  CHECK(lPosition == 0);
  CHECK_FORMS(aHandle, kMode, FindEnumValue, QV_RESULT_NOT_FOUND, "Auto", &lPosition);
  /* A text that is not found sets the position to -1. The variable held 0 from the search for
     "Off", so this shows that the failing call wrote it. */
  CHECK(lPosition == -1);
  /* A parameter that is no enumeration is refused as an invalid argument and not reported as not
     found. */
  CHECK_FORMS(aHandle, kCount, FindEnumValue, QV_RESULT_INVALID_ARGUMENT, "On", &lPosition);
  CHECK_FORMS(aHandle, kText, SetParameterString, QV_RESULT_OK, "xyz", 0);
}

/* Expects the fixture's first texts, "abcde" for Text and "Off" for Mode, so it cannot follow
   FlatTest_Values on the same repository. */
void FlatTest_TextBuffers(FlatReport* aReport, void* aHandle) {
  char lBuffer[16];

  /* "abcde" needs six characters with its zero. */
  memset(lBuffer, 'x', sizeof(lBuffer));
  CHECK_FORMS(aHandle, kText, GetParameterString, QV_RESULT_BUFFER_TOO_SMALL, lBuffer, 5);
  /* No part of the text may be copied when the room is short, and nothing may be written behind
     the five characters offered. */
  CHECK(lBuffer[0] == 'x' && lBuffer[5] == 'x');
  CHECK_FORMS(aHandle, kText, GetParameterString, QV_RESULT_OK, lBuffer, 6);
  CHECK(strcmp(lBuffer, "abcde") == 0);
  /* A size of zero is answered as too small even though the buffer itself is valid. */
  CHECK_FORMS(aHandle, kText, GetDefaultString, QV_RESULT_BUFFER_TOO_SMALL, lBuffer, 0);
  CHECK_FORMS(aHandle, kText, GetDefaultString, QV_RESULT_OK, lBuffer, sizeof(lBuffer));
  CHECK(strcmp(lBuffer, "abcde") == 0);

  /* A failing member: its code, and the buffer untouched. */
  memset(lBuffer, 'x', sizeof(lBuffer));
  /* Count is an integer parameter, so reading it as text is refused. */
  CHECK_FORMS(aHandle, kCount, GetParameterString, QV_RESULT_INVALID_ARGUMENT, lBuffer, sizeof(lBuffer));
  CHECK_FORMS(aHandle, kNone, GetParameterString, QV_RESULT_NOT_FOUND, lBuffer, sizeof(lBuffer));
  CHECK(lBuffer[0] == 'x');

  /* The 1 is the position of the enumeration text, counted from zero. */
  CHECK_FORMS(aHandle, kMode, GetEnumParameterValue, QV_RESULT_OK, 1, lBuffer, sizeof(lBuffer));
  CHECK(strcmp(lBuffer, "On") == 0);
  /* "On" needs three characters with its zero. */
  CHECK_FORMS(aHandle, kMode, GetEnumParameterValue, QV_RESULT_BUFFER_TOO_SMALL, 1, lBuffer, 2);
  /* The enumeration has positions 0 and 1 only, so 2 is one past the end. */
  CHECK_FORMS(aHandle, kMode, GetEnumParameterValue, QV_RESULT_INVALID_ARGUMENT, 2, lBuffer, sizeof(lBuffer));
  CHECK_FORMS(aHandle, kMode, GetParameterString, QV_RESULT_OK, lBuffer, sizeof(lBuffer));
  /* The buffer held "On" before, so "Off" must have come from the current value. */
  CHECK(strcmp(lBuffer, "Off") == 0);
}

/* What the callback saw, and what it answers. */
typedef struct Seen {
  /* Lets a test show that the callback was not called at all. */
  int mCalls;
  uint32_t mKind, mIndex, mID;
  /* Own copies of the texts; Remember cuts longer ones at 15 characters. */
  char mName[16], mValueS[16];
  int mTestOnly;
  int64_t mValueI;
  double mValueD;
  /* Set by the test before a call. Zero lets a write through, and another value refuses it. */
  uint32_t mAnswer;
} Seen;

/* The function registered by FlatTest_Callbacks. It records its arguments in the structure passed
   as context and returns the answer prepared there. */
static uint32_t Remember(uint32_t aCallbackID, uint32_t aIndex, uint32_t aID, const char* aName,
                         void* aContext, int aTestOnly, const char* aValueS, int64_t aValueI,
                         double aValueD) {
  /* The context is the pointer given at registration, so the structure must stay alive for as long
     as the callback is registered. */
  Seen* lSeen = (Seen*)aContext;
  ++lSeen->mCalls;
  lSeen->mKind = aCallbackID;
  lSeen->mIndex = aIndex;
  lSeen->mID = aID;
  /* The texts are copied and not kept as pointers, so the checks do not depend on how long the
     caller's strings live. */
  snprintf(lSeen->mName, sizeof(lSeen->mName), "%s", aName);
  snprintf(lSeen->mValueS, sizeof(lSeen->mValueS), "%s", aValueS);
  lSeen->mTestOnly = aTestOnly;
  lSeen->mValueI = aValueI;
  lSeen->mValueD = aValueD;
  return lSeen->mAnswer;
}

/* Registers, triggers, refuses and removes in that order. The call counter runs through the whole
   test, so another write put in between would upset the later counts. */
void FlatTest_Callbacks(FlatReport* aReport, void* aHandle) {
  Seen lSeen;
  int64_t lValue = 0;
  /* Also clears mAnswer, so the callback at first lets writes pass. */
  memset(&lSeen, 0, sizeof(lSeen));

  /* Registering returns the callback that was there before, which is none at this point. */
  CHECK(QvParameterRepository_RegisterCallback(aHandle, QV_PARAMETER_CALLBACK_SET, Remember, &lSeen) == NULL);
  CHECK(QvParameterRepository_GetCallback(aHandle, QV_PARAMETER_CALLBACK_SET) == Remember);
  /* A callback registered for writes does not appear under reads. */
  CHECK(QvParameterRepository_GetCallback(aHandle, QV_PARAMETER_CALLBACK_GET) == NULL);
  CHECK(QvParameterRepository_RegisterCallback(aHandle, QV_PARAMETER_CALLBACK_QTY, Remember, &lSeen) == NULL);

  /* A test-only write by text still runs the callback. */
  CHECK(QvParameterRepository_SetParameterStringByName(aHandle, "Mode", "On", 1) == QV_RESULT_OK);
  CHECK(lSeen.mCalls == 1 && lSeen.mKind == QV_PARAMETER_CALLBACK_SET && lSeen.mIndex == 3 && lSeen.mID == 4);
  CHECK(strcmp(lSeen.mName, "Mode") == 0 && strcmp(lSeen.mValueS, "On") == 0);
  /* Although the value was given as text, the callback also gets its position in the enumeration,
     1 for "On", while the double stays 0. */
  CHECK(lSeen.mTestOnly == 1 && lSeen.mValueI == 1 && lSeen.mValueD == 0.0);

  /* The callback's answer refuses the write. */
  lSeen.mAnswer = 3;
  /* The callback's answer comes back unchanged as the result of the write. */
  CHECK(QvParameterRepository_SetParameterIntByID(aHandle, 2, 77, 0) == 3);
  /* The value is still the fixture's 5, because the refusal came before 77 was stored. */
  CHECK(QvParameterRepository_GetParameterIntByID(aHandle, 2, &lValue) == QV_RESULT_OK && lValue == 5);
  /* The callback saw the proposed 77 even though it was never stored. */
  CHECK(lSeen.mCalls == 2 && lSeen.mValueI == 77 && lSeen.mTestOnly == 0);

  /* A null function removes the callback, and the one removed is returned. */
  CHECK(QvParameterRepository_RegisterCallback(aHandle, QV_PARAMETER_CALLBACK_SET, NULL, NULL) == Remember);
  CHECK(QvParameterRepository_SetParameterIntByID(aHandle, 2, 77, 0) == QV_RESULT_OK);
  /* mAnswer is still 3, so both the accepted write and the unchanged count show that the callback
     is gone. */
  CHECK(lSeen.mCalls == 2);
}

/* The source is changed first to values other than the fixture's, so the target cannot pass merely
   by having started out equal. */
void FlatTest_Copy(FlatReport* aReport, void* aTarget, void* aSource) {
  int64_t lValue = 0;
  double lValueD = 0;
  char lBuffer[16];

  CHECK(QvParameterRepository_SetParameterIntByName(aSource, "Count", 64, 0) == QV_RESULT_OK);
  CHECK(QvParameterRepository_SetParameterDoubleByName(aSource, "Ratio", 0.125, 0) == QV_RESULT_OK);
  CHECK(QvParameterRepository_SetParameterStringByName(aSource, "Text", "copied", 0) == QV_RESULT_OK);
  /* The target comes first and the source second. */
  CHECK(QvParameterRepository_Copy(aTarget, aSource) == 0);
  CHECK(QvParameterRepository_GetParameterIntByName(aTarget, "Count", &lValue) == QV_RESULT_OK &&
        lValue == 64);
  CHECK(QvParameterRepository_GetParameterDoubleByName(aTarget, "Ratio", &lValueD) == QV_RESULT_OK &&
        lValueD == 0.125);
  CHECK(QvParameterRepository_GetParameterStringByName(aTarget, "Text", lBuffer, sizeof(lBuffer)) ==
            QV_RESULT_OK &&
        strcmp(lBuffer, "copied") == 0);
}

void FlatTest_PersistentNullHandles(FlatReport* aReport) {
  void* lHandle = PersistentFlatFixture();
  /* Only its address is used, as a document pointer that is not null. The calls must refuse for
     the null handle before treating it as a document. */
  int lDocument = 0;

  CHECK(QvPersistentRepository_Init(NULL, 1) == NULL);
  CHECK(QvPersistentRepository_ParametersAreGroupedInXML(NULL) == 0);
  /* Returns nothing, so the check is that the call comes back. */
  QvPersistentRepository_GroupParametersInXML(NULL, 0);
  CHECK(QvPersistentRepository_SaveToXML(NULL, &lDocument) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvPersistentRepository_LoadFromXML(NULL, &lDocument) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvPersistentRepository_Copy(NULL, lHandle) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvPersistentRepository_Copy(lHandle, NULL) == QV_RESULT_INVALID_ARGUMENT);
  /* A null document is refused as well. */
  CHECK(QvPersistentRepository_SaveToXML(lHandle, NULL) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvPersistentRepository_LoadFromXML(lHandle, NULL) == QV_RESULT_INVALID_ARGUMENT);
  /* The fixture starts grouped, and the refused calls have not changed that. */
  CHECK(QvPersistentRepository_ParametersAreGroupedInXML(lHandle) == 1);
  /* Persistent repositories are destroyed through the function of the plain ones. */
  QvParameterRepository_Destroy(lHandle);
}

/* Saves, changes and reloads a repository, then tries the grouping flag and handles of the wrong
   kind. The handle and the document belong to the caller; the two repositories made here are
   destroyed at the end. */
void FlatTest_Persistent(FlatReport* aReport, void* aHandle, void* aDocument) {
  int64_t lValue = 0;
  void* lOwn = QvPersistentRepository_Init("Own", 3);
  void* lPlain = QvParameterRepository_Init("Plain", 4);

  /* The handle is a parameter-repository handle too. */
  CHECK(strcmp(QvParameterRepository_GetName(aHandle), "Flat") == 0);
  CHECK(QvParameterRepository_GetParameterCount(aHandle) == 5);
  CHECK(QvPersistentRepository_SaveToXML(aHandle, aDocument) == QV_RESULT_OK);
  /* Changed between saving and loading, so that the 5 found afterwards can only have come from the
     document. */
  CHECK(QvParameterRepository_SetParameterIntByName(aHandle, "Count", 77, 0) == QV_RESULT_OK);
  CHECK(QvPersistentRepository_LoadFromXML(aHandle, aDocument) == QV_RESULT_OK);
  CHECK(QvParameterRepository_GetParameterIntByName(aHandle, "Count", &lValue) == QV_RESULT_OK &&
        lValue == 5);

  QvPersistentRepository_GroupParametersInXML(aHandle, 0);
  CHECK(QvPersistentRepository_ParametersAreGroupedInXML(aHandle) == 0);
  /* Any value other than zero switches grouping on, and it is reported as 1 and not as the 2
     passed in. */
  QvPersistentRepository_GroupParametersInXML(aHandle, 2);
  CHECK(QvPersistentRepository_ParametersAreGroupedInXML(aHandle) == 1);

  /* A repository made here has nothing persistent: nothing to save. */
  CHECK(lOwn != NULL && QvParameterRepository_GetID(lOwn) == 3);
  CHECK(QvPersistentRepository_SaveToXML(lOwn, aDocument) == QV_RESULT_OK);
  /* Switched off just before the copy, to show that the copy carries the flag along with the
     parameters. */
  QvPersistentRepository_GroupParametersInXML(aHandle, 0);
  CHECK(QvPersistentRepository_Copy(lOwn, aHandle) == 0);
  CHECK(QvPersistentRepository_ParametersAreGroupedInXML(lOwn) == 0);

  /* A plain repository is no persistent one. */
  CHECK(QvPersistentRepository_SaveToXML(lPlain, aDocument) == QV_RESULT_INVALID_ARGUMENT);
  /* A plain repository as the target is refused even though the source is a persistent one. */
  CHECK(QvPersistentRepository_Copy(lPlain, aHandle) == QV_RESULT_INVALID_ARGUMENT);
  /* The query has no result code, so a plain handle gets the same 0 as a null one. */
  CHECK(QvPersistentRepository_ParametersAreGroupedInXML(lPlain) == 0);

  QvParameterRepository_Destroy(lPlain);
  QvParameterRepository_Destroy(lOwn);
}
