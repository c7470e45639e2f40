// Result texts, error records and the per-object error holder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "QvErrorInfo.h"
#include "qv_test.h"

// Checks the error texts and the record that a failing object keeps. Result codes map to strings
// by number, QvErrorInfo carries message, result, source file, line and system error, and
// QvErrorInterface holds one such record, which the next set replaces. Set, get and clear all
// return a result code, so the tests compare return values as well as the copied record. The flat
// functions take the same holder as a handle and answer a null one with code 18. The assertion
// counter in qvtest is shared, so a test resets it before the calls it wants counted.
TEST(ResultCodes, EveryCodeHasItsNameAsText) {
  const char* lNames[] = {"OK",
                          "ABORTED",
                          "ARGUMENT_TOO_LONG",
                          "BAD_ADDRESS",
                          "BUFFER_TOO_SMALL",
                          "CANNOT_CREATE_EVENT",
                          "CANNOT_OPEN_FILE",
                          "CANNOT_SET_EVENT",
                          "CONSTRUCTOR_FAILED",
                          "CORRUPTED_FILE",
                          "D3D_ERROR",
                          "DD_ERROR",
                          "DEVICE_ERROR",
                          "DEVICE_RESET",
                          "DRIVER_ERROR",
                          "EMPTY_SEQUENCE",
                          "FILE_ERROR",
                          "INTERNAL_ERROR",
                          "INVALID_ARGUMENT",
                          "NETWORK_ERROR",
                          "NO_AVAILABLE_DATA",
                          "NO_MORE_ITEM",
                          "NO_SELECTED_ITEM",
                          "NOT_CONNECTED",
                          "NOT_ENOUGH_MEMORY",
                          "NOT_FOUND",
                          "NOT_SUPPORTED",
                          "OVERFLOW",
                          "STATE_ERROR",
                          "THREAD_ERROR",
                          "TIMEOUT",
                          "UNDERFLOW",
                          "UNEXPECTED_ERROR",
                          "UNEXPECTED_EXCEPTION",
                          "UNKNOWN_ERROR",
                          "UNSUPPORTED_CONVERSION",
                          "OPERATION_PENDING",
                          "IMAGE_ERROR",
                          "CORRUPTED_IMAGE",
                          "MISSING_PACKETS",
                          "NETWORK_LINK_DOWN"};
  // The loop below indexes the table up to 40, so a wrong length has to end the test here instead
  // of letting it read past the end.
  ASSERT_EQ(sizeof(lNames) / sizeof(lNames[0]), 41u);
  for (QvResult i = 0; i < 41; ++i) {
    EXPECT_EQ(std::string("QV_RESULT_") + lNames[i], OstrelStatusMessage(i)) << i;
  }
  // The table fixes the texts by position; these two fix the constants to the same numbers, so
  // entry 18 is INVALID_ARGUMENT both ways.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, 18u);
  EXPECT_EQ(QV_RESULT_TIMEOUT, 30u);
  // 41 is the first number after the table and 0xFFFFFFFF the largest 32-bit one; both get a
  // fallback text, not a null pointer.
  EXPECT_STREQ("Undefined status code", OstrelStatusMessage(41));
  EXPECT_STREQ("Undefined status code", OstrelStatusMessage(0xFFFFFFFF));
}

TEST(ErrorInfo, ConstructorsFillAndCutAt255) {
  QvErrorInfo lEmpty;
  EXPECT_STREQ("", lEmpty.mMessage);
  EXPECT_STREQ("", lEmpty.mSourceFile);
  EXPECT_EQ(0u, lEmpty.mResult + lEmpty.mLine + lEmpty.mOSError);

  std::string lLong(300, 'm');
  std::string lLongFile(400, 'f');
  // Both texts are longer than the limit, and each is cut on its own: 300 and 400 characters both
  // end at 255, while the numbers pass through unchanged.
  QvErrorInfo lInfo(lLong.c_str(), 12, lLongFile.c_str(), 77, 5);
  EXPECT_EQ(std::string(255, 'm'), lInfo.mMessage);
  EXPECT_EQ(std::string(255, 'f'), lInfo.mSourceFile);
  EXPECT_EQ(12u, lInfo.mResult);
  EXPECT_EQ(77u, lInfo.mLine);
  EXPECT_EQ(5u, lInfo.mOSError);
}

TEST(ErrorInterface, RecordsGetsAndClears) {
  QvErrorInterface lObject;
  // A null target is accepted: the stored code is returned and nothing is copied. A new object
  // returns 0.
  EXPECT_EQ(0u, lObject.GetErrorInfo(nullptr));

  // A null message is recorded as an empty text, and the code, file and line are stored all the
  // same.
  EXPECT_EQ(30u, lObject.SetErrorInfo(nullptr, 30, "a.cpp", 3, 0));
  QvErrorInfo lRead;
  EXPECT_EQ(30u, lObject.GetErrorInfo(&lRead));
  EXPECT_STREQ("", lRead.mMessage);
  EXPECT_STREQ("a.cpp", lRead.mSourceFile);

  // A message beyond 255 characters is cut (debug builds also report the broken precondition).
  qvtest::ResetAssertions();
  std::string lLong(300, 'x');
  EXPECT_EQ(19u, lObject.SetErrorInfo(lLong.c_str(), 19, "b.cpp", 9, 104));
  EXPECT_EQ(qvtest::kDebugChecks ? 1 : 0, qvtest::Assertions().mCount);
  EXPECT_EQ(19u, lObject.GetErrorInfo(&lRead));
  EXPECT_EQ(std::string(255, 'x'), lRead.mMessage);
  EXPECT_EQ(104u, lRead.mOSError);

  // Clearing returns the code it removes, here 19, so a second clear finds nothing and returns 0.
  EXPECT_EQ(19u, lObject.ClearErrorInfo());
  EXPECT_EQ(0u, lObject.GetErrorInfo(&lRead));
  EXPECT_STREQ("", lRead.mMessage);
  EXPECT_EQ(0u, lObject.ClearErrorInfo());
}

TEST(ErrorInterface, CopiesOwnTheirRecordAndPassErrorsUpward) {
  auto* lInner = new QvErrorInterface();
  lInner->SetErrorInfo("inner failed", 25, "inner.cpp", 10, 0);

  auto* lCopy = new QvErrorInterface(*lInner);
  // Changing the copy to 12 must leave the source at 25; with a shared record the source would
  // read 12 as well.
  lCopy->SetErrorInfo("copy failed", 12, "copy.cpp", 11, 0);
  EXPECT_EQ(25u, lInner->GetErrorInfo(nullptr));

  QvErrorInterface lOuter;
  lOuter = *lCopy;
  EXPECT_EQ(12u, lOuter.GetErrorInfo(nullptr));
  // Taking over another object's error replaces the 12 with the whole inner record, file and line
  // included, so the outer object names the place where the inner one failed.
  EXPECT_EQ(25u, lOuter.SetErrorInfo(*lInner));
  QvErrorInfo lRead;
  lOuter.GetErrorInfo(&lRead);
  EXPECT_STREQ("inner failed", lRead.mMessage);
  EXPECT_STREQ("inner.cpp", lRead.mSourceFile);
  EXPECT_EQ(10u, lRead.mLine);
  delete lInner;
  delete lCopy;
}

TEST(ErrorInterface, GuardRecordsThrownErrorsAndForeignExceptions) {
  QvErrorInterface lObject;
  // QvGuard runs the callable, stores a thrown QvErrorInfo in the object and returns its code, so
  // no exception gets out to the caller.
  EXPECT_EQ(24u, QvGuard(&lObject, []() -> QvResult { QV_THROW("out of memory", 24); }));
  QvErrorInfo lRead;
  lObject.GetErrorInfo(&lRead);
  EXPECT_STREQ("out of memory", lRead.mMessage);
  // Only part of the path is compared, because the folder in front of the file name depends on how
  // the build names its sources.
  EXPECT_NE(nullptr, strstr(lRead.mSourceFile, "test_errors.cpp"));

  // An int carries no result code, so the guard records and returns the fixed code for foreign
  // exceptions.
  EXPECT_EQ(QV_RESULT_UNEXPECTED_EXCEPTION, QvGuard(&lObject, []() -> QvResult { throw 42; }));
  // Success returns 0 but does not clear the record: the next line still reads the code of the
  // exception before it.
  EXPECT_EQ(0u, QvGuard(&lObject, []() -> QvResult { return 0; }));
  EXPECT_EQ(QV_RESULT_UNEXPECTED_EXCEPTION, lObject.GetErrorInfo(nullptr));
}

TEST(ErrorInterfaceFlat, ForwardsAndRefusesNullHandles) {
  QvErrorInterface* lHandle = QvErrorInterface_Init();
  ASSERT_NE(nullptr, lHandle);
  EXPECT_EQ(7u, QvErrorInterface_SetErrorInfo(lHandle, "m", 7, "f.c", 1, 2));

  QvErrorInfo lByValue("by value", 9, "v.c", 3, 0);
  EXPECT_EQ(9u, QvErrorInterface_SetErrorInfo3(lHandle, lByValue));
  QvErrorInfo lRead;
  EXPECT_EQ(9u, QvErrorInterface_GetErrorInfo(lHandle, &lRead));
  EXPECT_STREQ("by value", lRead.mMessage);

  QvErrorInterface* lOther = QvErrorInterface_Init();
  // lOther has no error yet, so copying from it overwrites the 9 with 0. That is why the clear on
  // the next line returns 0.
  EXPECT_EQ(0u, QvErrorInterface_SetErrorInfo2(lHandle, lOther));
  EXPECT_EQ(0u, QvErrorInterface_ClearErrorInfo(lHandle));

  qvtest::ResetAssertions();
  EXPECT_EQ(18u, QvErrorInterface_SetErrorInfo(nullptr, "m", 7, "f.c", 1, 2));
  EXPECT_EQ(18u, QvErrorInterface_SetErrorInfo2(nullptr, lOther));
  EXPECT_EQ(18u, QvErrorInterface_SetErrorInfo3(nullptr, lByValue));
  EXPECT_EQ(18u, QvErrorInterface_GetErrorInfo(nullptr, &lRead));
  EXPECT_EQ(18u, QvErrorInterface_ClearErrorInfo(nullptr));
  QvErrorInterface_Destroy(nullptr);
  // The expression text is available only when debug checks are on; the returned codes above hold
  // in every build.
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aHandle != 0", qvtest::Assertions().mLastExpression);
  }

  QvErrorInterface_Destroy(lOther);
  QvErrorInterface_Destroy(lHandle);

  // These functions fill storage that the caller owns: null gives null back, otherwise the same
  // pointer is returned. Init empties a record already in use, and InitEx cuts at 255 as the
  // constructor does.
  EXPECT_EQ(nullptr, QvErrorInfo_InitEx(nullptr, "x", 1, "y", 2, 3));
  QvErrorInfo lFilled("old", 4, "old.c", 5, 6);
  EXPECT_EQ(&lFilled, QvErrorInfo_Init(&lFilled));
  EXPECT_STREQ("", lFilled.mMessage);
  EXPECT_EQ(0u, lFilled.mResult);
  std::string lLong(300, 'z');
  QvErrorInfo_InitEx(&lFilled, lLong.c_str(), 4, "g.c", 5, 6);
  EXPECT_EQ(std::string(255, 'z'), lFilled.mMessage);
  EXPECT_EQ(4u, lFilled.mResult);
}

// An object fails on two threads at once (an application thread and a grabbing thread) while a third
// reads: every record read is one of the two written, never a mix (and no race under the thread
// sanitizer).
TEST(ErrorInterface, RecordsFromSeveralThreadsStayWhole) {
  // Recording works on a const object, so const methods can report failures too.
  const QvErrorInterface lObject;
  std::atomic<bool> lMixed{false};
  auto Writer = [&](const char* aMessage, QvResult aResult) {
    // Both writers pass the same file and line, so only the pairing of message and code can show a
    // mix, such as code 30 with "second failure".
    for (int i = 0; i < 2000; ++i) lObject.SetErrorInfo(aMessage, aResult, "here.cpp", 1, 0);
  };
  std::thread lFirst(Writer, "first failure", QV_RESULT_TIMEOUT);
  std::thread lSecond(Writer, "second failure", QV_RESULT_STATE_ERROR);
  std::thread lReader([&] {
    for (int i = 0; i < 2000; ++i) {
      QvErrorInfo lInfo;
      const QvResult lResult = lObject.GetErrorInfo(&lInfo);
      const std::string lMessage = lInfo.mMessage;
      // The reader may run before the first write, so an empty record with code 0 counts as whole.
      const bool lWhole = (lResult == 0 && lMessage.empty()) ||
                          (lResult == QV_RESULT_TIMEOUT && lMessage == "first failure") ||
                          (lResult == QV_RESULT_STATE_ERROR && lMessage == "second failure");
      if (!lWhole) lMixed = true;
    }
  });
  // All three threads use locals of this test by reference, so they must have ended before the
  // flag is judged and the locals go away.
  lFirst.join();
  lSecond.join();
  lReader.join();
  EXPECT_FALSE(lMixed);
}
