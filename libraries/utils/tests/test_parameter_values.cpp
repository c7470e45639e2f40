// Parameter values: checks and messages, hooks and callbacks, the re-entry guard, test-only writes and
// the accessors for the other scalar types.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "parameter_fixture.h"
#include "qv_test.h"

namespace {

// Reads parameter 1 through the accessor of T.
template <class T>
int64_t ReadAs(const QvParameterRepository& aRepository) {
  // Starts at zero, so a failed read is reported by the check below and then returns zero. The
  // result is widened to int64_t to give every T the same function signature, which lets the
  // conversion table further down hold readers of different types.
  T lValue{};
  EXPECT_EQ(0u, aRepository.GetParameter(1u, lValue));
  return int64_t(lValue);
}

// Identifiers of the camera below.
enum : uint32_t { kText = 1, kGain, kRatio, kMode, kLocked, kFlag, kSingle, kOffset };

// A camera with one parameter of each kind; the user callback logs into mLog too.
class Camera : public TestRepository {
 public:
  // The order matters: a parameter has to exist before enumeration texts are attached or the
  // read-only flag is set. Identifiers start at 1 while indexes start at 0, so the two differ by
  // one here. The tests depend on these starting values, such as Gain at 1 and Locked at 5.
  Camera() : TestRepository("Camera", 7) {
    AddParameter("Text", QV_PARAMETER_STRING, kText, QvString("abc"));
    AddParameter("Gain", QV_PARAMETER_INTEGER, I(0), I(3), kGain, I(1));
    AddParameter("Ratio", QV_PARAMETER_FLOATING_POINT, 0.0, 1.0, kRatio, 0.5);
    // Declared without limits or a useful text. The two texts added next give it the range 0-1 and
    // make "Off" at position 0 its current text.
    AddParameter("Mode", QV_PARAMETER_ENUM, kMode, QvString());
    AddEnumParameterValue(kMode, "Off");
    AddEnumParameterValue(kMode, "On");
    AddParameter("Locked", QV_PARAMETER_INTEGER, I(0), I(100), kLocked, I(5));
    SetReadOnly(kLocked, true);
    AddParameter("Flag", QV_PARAMETER_BOOL, I(0), I(1), kFlag, I(0));
    AddParameter("Single", QV_PARAMETER_FLOAT, -1.0, 1.0, kSingle, 0.0);
    // Both limits are negative, so the range message has to print a minus sign straight after the
    // dash, as in "-10--1".
    AddParameter("Offset", QV_PARAMETER_INTEGER, I(-10), I(-1), kOffset, I(-5));
    ClearErrorInfo();
  }

  // Kept apart from the constructor so that a test can look at the hooks alone. The context must
  // be this Camera, because LogCallback casts it back without a check.
  void RegisterLoggingCallbacks() {
    for (uint32_t lKind = 0; lKind < QV_PARAMETER_CALLBACK_QTY; ++lKind)
      RegisterCallback(lKind, &LogCallback, this);
  }

  // Returned by LogCallback for each kind of event. Zero accepts the access and another value
  // refuses it with that code.
  QvResult mCallbackResult = 0;

 private:
  // Static, so that it can be registered as a plain function; the object comes in through
  // aContext. The line is logged before the result is returned, so a refused access still leaves
  // its trace in mLog.
  static uint32_t LogCallback(uint32_t aKind, uint32_t, uint32_t, const char* aName, void* aContext,
                              int aTestOnly, const char* aValueS, int64_t aValueI, double aValueD) {
    auto* lSelf = static_cast<Camera*>(aContext);
    // Indexed by the callback kind, so the order must follow the kind values: 0 set, 1 get, 2
    // changed. A further kind would need an entry here before it is registered, or the lookup
    // would run past the end.
    const char* lKinds[] = {"callback set", "callback get", "callback changed"};
    lSelf->mLog.push_back(Line(lKinds[aKind], aName, aTestOnly != 0, aValueS, aValueI, aValueD));
    return lSelf->mCallbackResult;
  }
};

}  // namespace

// The cases are chosen so that one check alone can refuse each of them. Locked gets 6, which fits
// 0-100, so read-only is the only reason left; "1" for Gain is refused by type, as text is not
// parsed into a number; "on" differs from "On" by case only; index 99 lies past the eight
// parameters.
TEST(ParameterValues, RefusedWritesAndReadsKeepTheValueAndSayWhy) {
  Camera lCamera;
  int64_t lValue = 0;
  double lDouble = 0;
  QvString lText;
  struct Case {
    // Each access is held as a function and runs only inside the loop, so its error is checked
    // before the next access can record another one.
    std::function<QvResult()> mAccess;
    QvResult mCode;
    std::string mMessage;
  } lCases[] = {
      {[&] { return lCamera.SetParameter(kGain, I(5)); }, 18,
       "Value 5 does not fit in the range of 0-3 for property Gain"},
      {[&] { return lCamera.SetParameter(kOffset, I(0)); }, 18,
       "Value 0 does not fit in the range of -10--1 for property Offset"},
      {[&] { return lCamera.SetParameter(kRatio, 2.5); }, 18,
       "Value 2.500000 does not fit in the range of 0.000000-1.000000 for property Ratio"},
      {[&] { return lCamera.SetParameter(kFlag, I(2)); }, 18,
       "Value 2 does not fit in the range of 0-1 for property Flag"},
      {[&] { return lCamera.SetParameter(kMode, I(2)); }, 18,
       "Value 2 does not fit in the range of 0-1 for property Mode"},
      {[&] { return lCamera.SetParameter(kGain, "1"); }, 18,
       "Parameter type is not a string or enumeration!"},
      {[&] { return lCamera.GetParameter(kGain, lText); }, 18,
       "Parameter type is not a string or an enumeration!"},
      {[&] { return lCamera.SetParameter(kText, I(1)); }, 18, "Parameter type is not an integer!"},
      {[&] { return lCamera.GetParameter(kRatio, lValue); }, 18, "Parameter type is not an integer!"},
      {[&] { return lCamera.SetParameter(kGain, 1.0); }, 18, "Parameter type is not a floating point!"},
      {[&] { return lCamera.GetParameter(kText, lDouble); }, 18, "Parameter type is not a floating point!"},
      {[&] { return lCamera.SetParameter(kLocked, I(6)); }, 18, "Parameter is read-only!"},
      {[&] { return lCamera.SetParameter(kMode, "on"); }, 25,
       "Specified value was not found as an enumeration value!"},
      {[&] { return lCamera.SetParameterByIndex(99, I(1)); }, 25, "Parameter does not exists!"},
  };
  for (const Case& lCase : lCases) {
    ExpectFailure(lCamera, lCase.mAccess(), lCase.mCode, lCase.mMessage);
  }
  // The starting values must all be there still. A write that stored first and checked afterwards
  // would show up here, for instance as 5 in Gain.
  EXPECT_EQ(1u, lCamera.GetParameterInt(kGain));
  EXPECT_EQ(5u, lCamera.GetParameterInt(kLocked));
  EXPECT_EQ(0u, lCamera.GetParameter(kRatio, lDouble));
  EXPECT_EQ(0.5, lDouble);
  EXPECT_STREQ("abc", lCamera.GetParameterString(kText).c_str());
  // These reads may leave "hook get" lines in the log. In the loop below, rfind from position 0
  // gives 0 only when the line starts with that text, so a single "hook set" line from a refused
  // write fails the test.
  EXPECT_STREQ("Off", lCamera.GetParameterString(kMode).c_str());
  // Refused writes reach no hook.
  for (const std::string& lLine : lCamera.mLog) EXPECT_EQ(0u, lLine.rfind("hook get", 0)) << lLine;
}

TEST(ParameterValues, RangeMessageKeeps255Characters) {
  TestRepository lRepository("R", 1);
  // The text before the name takes 54 characters, so the full message would have 354. Cut at 255,
  // it keeps 201 of the 300 letters.
  std::string lName(300, 'n');
  ASSERT_EQ(0u, lRepository.AddParameter(lName.c_str(), QV_PARAMETER_INTEGER, I(0), I(3), 1, I(0)));
  // Reset here so that the count at the end covers the refused write only: shortening the message
  // must not raise an assertion.
  qvtest::ResetAssertions();
  EXPECT_EQ(18u, lRepository.SetParameter(1u, I(5)));
  std::string lExpected = "Value 5 does not fit in the range of 0-3 for property " + lName;
  EXPECT_EQ(lExpected.substr(0, 255), Message(lRepository));
  EXPECT_EQ(0, qvtest::Assertions().mCount);
}

// A text is looked up among the enumeration's texts and its position is stored; an integer is
// taken as the position itself. Either way, both the text and the position can be read afterwards.
TEST(ParameterValues, EnumerationsAreWrittenAsTextOrPosition) {
  Camera lCamera;
  EXPECT_EQ(0u, lCamera.SetParameter(kMode, "On"));
  // Starts outside the range 0-1, so a read that leaves the output alone cannot pass for a
  // position.
  int64_t lPosition = -1;
  EXPECT_EQ(0u, lCamera.GetParameter(kMode, lPosition));
  EXPECT_EQ(1, lPosition);
  EXPECT_STREQ("On", lCamera.GetParameterString(kMode).c_str());
  // Wrapping the name in QvString picks the form that looks a parameter up by name.
  EXPECT_EQ(0u, lCamera.SetParameter(QvString("Mode"), I(0)));
  EXPECT_STREQ("Off", lCamera.GetParameterString(kMode).c_str());
  // The same text form on a string parameter stores the text as it is, without a lookup.
  EXPECT_EQ(0u, lCamera.SetParameter(kText, "xyz"));
  EXPECT_STREQ("xyz", lCamera.GetParameterString(kText).c_str());
}

TEST(ParameterValues, ChangedFlagFollowsStoredWritesAndTextReads) {
  Camera lCamera;
  EXPECT_EQ(0u, lCamera.SetParameter(kGain, I(2)));
  // Asking for the flag also clears it: the first call sees the change from 1 to 2, and the second
  // one, by name and with no write in between, gives false.
  EXPECT_TRUE(lCamera.HasParameterChanged(kGain));
  EXPECT_FALSE(lCamera.HasParameterChanged(QvString("Gain")));

  // The same value again: stored, flag cleared, no changed dispatch.
  EXPECT_EQ(0u, lCamera.SetParameter(kGain, I(3)));
  // Drops the lines of the first write of 3, which was a real change from 2, so that only the
  // repeated write is compared below.
  lCamera.mLog.clear();
  EXPECT_EQ(0u, lCamera.SetParameter(kGain, I(3)));
  // The write from 2 to 3 raised the flag and nothing has asked for it since. False here therefore
  // means that the repeated write cleared it, not an earlier query.
  EXPECT_FALSE(lCamera.HasParameterChangedByIndex(lCamera.GetIndex(kGain)));
  EXPECT_EQ(std::vector<std::string>{"hook set Gain 0 [] 3 0.000000"}, lCamera.mLog);

  // A text read clears it; 64-bit and double reads do not.
  EXPECT_EQ(0u, lCamera.SetParameter(kText, "new"));
  EXPECT_STREQ("new", lCamera.GetParameterString(kText).c_str());
  EXPECT_FALSE(lCamera.HasParameterChanged(kText));
  EXPECT_EQ(0u, lCamera.SetParameter(kRatio, 0.75));
  double lRatio = 0;
  EXPECT_EQ(0u, lCamera.GetParameter(kRatio, lRatio));
  // The double read just above leaves the flag raised, unlike the text read of Text before it.
  // Code that polls for changes can read numbers first, but has to ask for the flag before it
  // reads a text.
  EXPECT_TRUE(lCamera.HasParameterChanged(kRatio));
}

TEST(ParameterValues, HookThenCallbackForEachKindWithTheValueForms) {
  Camera lCamera;
  lCamera.RegisterLoggingCallbacks();
  QvString lText;
  int64_t lValue = 0;
  double lDouble = 0;

  EXPECT_EQ(0u, lCamera.SetParameter(kMode, "On"));
  EXPECT_EQ(0u, lCamera.SetParameter(kMode, I(0)));
  EXPECT_EQ(0u, lCamera.SetParameter(kRatio, 0.25));
  EXPECT_EQ(0u, lCamera.SetParameter(kText, "t", true));
  EXPECT_EQ(0u, lCamera.GetParameter(kGain, lValue));
  // A line holds the event, the name, the test-only flag, the text in brackets, the integer and
  // the double. Enumerations fill in both text and position, whichever form was written; the other
  // kinds fill in one. The test-only write shows 1 and has no changed lines. A read passes empty
  // values, as its dispatch comes before the value is fetched.
  std::vector<std::string> lExpected = {
      "hook set Mode 0 [On] 1 0.000000",
      "callback set Mode 0 [On] 1 0.000000",
      "hook changed Mode 0 [On] 1 0.000000",
      "callback changed Mode 0 [On] 1 0.000000",
      "hook set Mode 0 [Off] 0 0.000000",
      "callback set Mode 0 [Off] 0 0.000000",
      "hook changed Mode 0 [Off] 0 0.000000",
      "callback changed Mode 0 [Off] 0 0.000000",
      "hook set Ratio 0 [] 0 0.250000",
      "callback set Ratio 0 [] 0 0.250000",
      "hook changed Ratio 0 [] 0 0.250000",
      "callback changed Ratio 0 [] 0 0.250000",
      "hook set Text 1 [t] 0 0.000000",
      "callback set Text 1 [t] 0 0.000000",
      "hook get Gain",
      "callback get Gain 0 [] 0 0.000000",
  };
  EXPECT_EQ(lExpected, lCamera.mLog);

  // The previous callback comes back; a null one stops the calls.
  EXPECT_NE(nullptr, lCamera.RegisterCallback(QV_PARAMETER_CALLBACK_GET, nullptr, &lCamera));
  // Registering null removed the callback, so the read below leaves only the line of the hook,
  // which does not depend on a callback.
  EXPECT_EQ(nullptr, lCamera.GetCallback(QV_PARAMETER_CALLBACK_GET));
  lCamera.mLog.clear();
  EXPECT_EQ(0u, lCamera.GetParameter(kRatio, lDouble));
  EXPECT_EQ(std::vector<std::string>{"hook get Ratio"}, lCamera.mLog);

  qvtest::ResetAssertions();
  // Valid kinds end one below QV_PARAMETER_CALLBACK_QTY, so the quantity itself is the first value
  // refused.
  EXPECT_EQ(nullptr, lCamera.RegisterCallback(QV_PARAMETER_CALLBACK_QTY, nullptr, nullptr));
  // Registration returns a pointer and no result code, so 18 is passed for the code as well and
  // the recorded error is what counts.
  ExpectFailure(lCamera, 18, 18, "Invalid callback ID!");
  // Both failures record the same text. Without clearing, the next check could pass on the error
  // left by the registration.
  lCamera.ClearErrorInfo();
  EXPECT_EQ(nullptr, lCamera.GetCallback(3));
  ExpectFailure(lCamera, 18, 18, "Invalid callback ID!");
  // One assertion for each of the two invalid kinds where debug checks are built in, and none
  // otherwise.
  EXPECT_EQ(qvtest::kDebugChecks ? 2 : 0, qvtest::Assertions().mCount);
  EXPECT_EQ(0u, lCamera.ApplyChanges());
  (void)lText;
}

// A write goes through the set hook, the set callback, the store, the changed hook and then the
// changed callback. The first non-zero code ends it, so what has happened by then depends on the
// stage.
TEST(ParameterValues, TheFirstRefusalEndsTheAccess) {
  Camera lCamera;
  // A hook that refuses, without a callback: its code, nothing stored, nothing recorded.
  lCamera.mSetResult = 7;
  EXPECT_EQ(7u, lCamera.SetParameter(kGain, I(2)));
  // With null for the details, GetErrorInfo just gives the recorded code. Zero means that the
  // refusal is visible in the return value alone, so a caller cannot rely on the error
  // information.
  EXPECT_EQ(0u, lCamera.GetErrorInfo(nullptr));
  // A callback that would accept cannot overturn it, and is not asked.
  lCamera.RegisterLoggingCallbacks();
  // The first refused write logged its hook line too, so the log is emptied to compare the second
  // write alone.
  lCamera.mLog.clear();
  EXPECT_EQ(7u, lCamera.SetParameter(kGain, I(2)));
  EXPECT_EQ(std::vector<std::string>{"hook set Gain 0 [] 2 0.000000"}, lCamera.mLog);
  lCamera.mSetResult = 0;
  EXPECT_EQ(1u, lCamera.GetParameterInt(kGain));

  // A callback that refuses a read: its code and the dispatch's message; the output stays.
  lCamera.mCallbackResult = 9;
  // Outside the range 0-1 of Ratio, so it shows whether the refused read touched the output.
  double lRatio = -1;
  ExpectFailure(
      lCamera, lCamera.GetParameter(kRatio, lRatio), 9,
      "Non-successful error code returned by user callback or derived OnParameter[Set/Get/Restart]!");
  EXPECT_EQ(-1, lRatio);

  // A failing changed dispatch: the value stays stored, the write reports the failure.
  lCamera.mCallbackResult = 0;
  lCamera.mChangedResult = 5;
  // Gain goes from 1 to 3, a real change, so the changed dispatch runs. It comes after the store,
  // which is why a failed write can leave the new value in place.
  EXPECT_EQ(5u, lCamera.SetParameter(kGain, I(3)));
  lCamera.mChangedResult = 0;
  EXPECT_EQ(3u, lCamera.GetParameterInt(kGain));
}

TEST(ParameterValues, ExceptionsFromHooksAreRecordedAndReleaseTheGuard) {
  Camera lCamera;
  // QV_THROW carries its own code and text, and both come back unchanged: 12 and "register write
  // failed".
  lCamera.mOnSet = [] { QV_THROW("register write failed", 12); };
  ExpectFailure(lCamera, lCamera.SetParameter(kGain, I(2)), 12, "register write failed");
  // An exception of another type has no such code. It becomes 33 with a fixed text, and its own
  // "no" is not passed on.
  lCamera.mOnSet = [] { throw std::runtime_error("no"); };
  ExpectFailure(lCamera, lCamera.SetParameter(kGain, I(2)), 33,
                "Unexpected exception from user callback or derived OnParameter[Set/Get/Restart]!");
  lCamera.mOnSet = nullptr;
  lCamera.mLog.clear();
  // If a throw had left the guard set, this write would count as one made from inside a hook: it
  // would be stored, but with no line in the log. Both failed writes stored nothing, so 2 still
  // differs from 1 and the changed hook runs as well.
  EXPECT_EQ(0u, lCamera.SetParameter(kGain, I(2)));
  EXPECT_EQ(2u, lCamera.mLog.size());  // set and changed hooks ran again
  EXPECT_EQ(2u, lCamera.GetParameterInt(kGain));
}

TEST(ParameterValues, AccessesFromInsideAHookGoWithoutHooks) {
  Camera lCamera;
  // A second repository, used from inside the first one's hook, shows that the guard belongs to
  // one repository and is not shared by all of them.
  TestRepository lOther("Other", 8);
  ASSERT_EQ(0u, lOther.AddParameter("Value", QV_PARAMETER_INTEGER, I(0), I(100), 1, I(0)));
  // Only the camera gets callbacks, so the lines expected from the other repository below are hook
  // lines alone.
  lCamera.RegisterLoggingCallbacks();
  // A status refreshed when it is read: the write inside the hook is stored without set dispatch.
  lCamera.mOnGet = [&] {
    EXPECT_EQ(0u, lCamera.SetParameter(kGain, I(3)));
    EXPECT_EQ(0u, lOther.SetParameter(1u, I(50)));
  };
  int64_t lValue = 0;
  EXPECT_EQ(0u, lCamera.GetParameter(kGain, lValue));
  // The read gives 3, the value written by its own hook, because the value is fetched after the
  // dispatch. Fetching it first would give the old 1.
  EXPECT_EQ(3, lValue);
  EXPECT_EQ((std::vector<std::string>{"hook get Gain", "callback get Gain 0 [] 0 0.000000"}), lCamera.mLog);
  // Another repository dispatches as usual.
  EXPECT_EQ(
      (std::vector<std::string>{"hook set Value 0 [] 50 0.000000", "hook changed Value 0 [] 50 0.000000"}),
      lOther.mLog);
  // The write stored from inside still marked the change.
  EXPECT_TRUE(lCamera.HasParameterChanged(kGain));
}

TEST(ParameterValues, TestOnlyWritesAreCheckedButNotStored) {
  Camera lCamera;
  lCamera.RegisterLoggingCallbacks();
  // The third argument marks the write as test-only, which lifts the read-only check: 6 fits 0-100
  // and is accepted, while the same write without it fails.
  EXPECT_EQ(0u, lCamera.SetParameter(kLocked, I(6), true));
  EXPECT_EQ(
      (std::vector<std::string>{"hook set Locked 1 [] 6 0.000000", "callback set Locked 1 [] 6 0.000000"}),
      lCamera.mLog);
  EXPECT_EQ(5u, lCamera.GetParameterInt(kLocked));
  // Nothing was stored, so the flag stays down and no changed event appears in the log above.
  EXPECT_FALSE(lCamera.HasParameterChanged(kLocked));

  // Every other check still applies, and so does a refusal of the hook.
  ExpectFailure(lCamera, lCamera.SetParameter(kLocked, I(101), true), 18,
                "Value 101 does not fit in the range of 0-100 for property Locked");
  ExpectFailure(lCamera, lCamera.SetParameter(kMode, "Auto", true), 25,
                "Specified value was not found as an enumeration value!");
  // The code of the hook comes back although the write would store nothing, so a hook can turn
  // down a value while it is only being tried.
  lCamera.mSetResult = 4;
  EXPECT_EQ(4u, lCamera.SetParameter(kMode, "On", true));
  lCamera.mSetResult = 0;
  EXPECT_EQ(0u, lCamera.SetParameter(kMode, "On", true));
  EXPECT_STREQ("Off", lCamera.GetParameterString(kMode).c_str());
}

TEST(ParameterValues, HooksThatChangeTheDeclarationsDoNotBreakTheWrite) {
  Camera lCamera;
  // Many new parameters while a write is under way (the entries move in memory).
  int lAdded = 0;
  // A reference or pointer to the entry held across this hook would dangle once the additions make
  // the storage grow. The write has to find its parameter again after the dispatch.
  lCamera.mOnSet = [&] {
    for (int i = 0; i < 64; ++i) {
      // The counter lives outside the hook, so names stay distinct if it runs more than once. They
      // need to, as all these parameters are given the same identifier value.
      std::string lName = "Extra" + std::to_string(lAdded++);
      lCamera.AddParameter(lName.c_str(), QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString());
    }
  };
  EXPECT_EQ(0u, lCamera.SetParameter(kText, "kept after growth"));
  EXPECT_STREQ("kept after growth", lCamera.GetParameterString(kText).c_str());

  // The parameter removed by its own set hook: the write fails and stores nothing elsewhere.
  lCamera.mOnSet = [&] { lCamera.RemoveParameter(kText); };
  // A position remembered from before the hook could now belong to another parameter. The lookup
  // after the dispatch fails instead, with the message of the index check.
  ExpectFailure(lCamera, lCamera.SetParameter(kText, "gone"), 25, "Parameter does not exists!");
  EXPECT_FALSE(lCamera.HasParameter(kText));
  lCamera.mOnSet = nullptr;
  lCamera.mOnGet = [&] { lCamera.RemoveParameter(kGain); };
  int64_t lValue = -1;
  ExpectFailure(lCamera, lCamera.GetParameter(kGain, lValue), 25, "Parameter does not exists!");
  // The read was given up after its hook removed Gain, so the output keeps the value it had before
  // the call.
  EXPECT_EQ(-1, lValue);
}

TEST(ParameterValues, EnumerationPositionWithoutTextReadsAsEmptyText) {
  TestRepository lRepository("R", 1);
  ASSERT_EQ(0u, lRepository.AddParameter("NoTexts", QV_PARAMETER_ENUM, 1, QvString("stale")));
  ASSERT_EQ(0u, lRepository.AddParameter("Beyond", QV_PARAMETER_ENUM, I(0), I(100), 2, I(20)));
  ASSERT_EQ(0u, lRepository.AddEnumParameterValue(2u, "A"));
  // Position 20, and 25 used further down, are inside 0-30, while only position 0 has a text.
  ASSERT_EQ(0u, lRepository.SetParameterRange(2u, I(0), I(30)));
  ASSERT_EQ(0u, lRepository.AddParameter("Negative", QV_PARAMETER_ENUM, I(-5), I(5), 3, I(-3)));

  for (uint32_t lID : {1u, 2u, 3u}) {
    // Filled beforehand, so that a read which reports success without writing the output would be
    // noticed: here the text must really be emptied.
    QvString lText("previous");
    EXPECT_EQ(0u, lRepository.GetParameter(lID, lText)) << lID;
    EXPECT_STREQ("", lText.c_str()) << lID;
  }
  // Within the range but past the texts: no text to give, so the caller's stays as it was, while the
  // parameter's own text read above is empty; the write below passes an empty text.
  QvString lText("previous");
  EXPECT_EQ(0u, lRepository.GetEnumParameterValue(2u, 25, lText));
  EXPECT_STREQ("previous", lText.c_str());
  EXPECT_EQ(0u, lRepository.GetEnumParameterValue(1u, 0, lText));
  EXPECT_STREQ("previous", lText.c_str()) << "an enumeration without texts";
  // A write of such a position passes an empty text.
  std::string lSeen = "unset";
  // Only a lambda without captures converts to a plain function pointer, so lSeen is handed over
  // as the context. Copying the text into a std::string needs a pointer that is not null, so an
  // empty text has to arrive as "".
  lRepository.RegisterCallback(
      QV_PARAMETER_CALLBACK_SET,
      [](uint32_t, uint32_t, uint32_t, const char*, void* aContext, int, const char* aValueS, int64_t,
         double) {
        *static_cast<std::string*>(aContext) = aValueS;
        return 0u;
      },
      &lSeen);
  EXPECT_EQ(0u, lRepository.SetParameter(2u, I(25)));
  EXPECT_EQ("", lSeen);
  EXPECT_EQ(0u, lRepository.SetParameter(2u, I(0)));
  EXPECT_EQ("A", lSeen);
}

// Every comparison with NaN is false, so a check that refuses values below the minimum or above
// the maximum would let it in. The check has to accept only what is shown to lie inside.
TEST(ParameterValues, NaNFailsEveryFloatingRangeCheck) {
  TestRepository lRepository("R", 1);
  // The widest finite range, where the limits alone cannot catch much: NaN and infinity are what
  // remains outside it.
  ASSERT_EQ(0u, lRepository.AddParameter("Full", QV_PARAMETER_FLOATING_POINT, -DBL_MAX, DBL_MAX, 1, 1.0));
  ASSERT_EQ(0u, lRepository.AddParameter("Unit", QV_PARAMETER_FLOATING_POINT, 0.0, 1.0, 2, 1.0));
  ASSERT_EQ(0u, lRepository.AddParameter("Single", QV_PARAMETER_FLOAT, 3, QvString()));
  for (uint32_t lID : {1u, 2u, 3u}) {
    lRepository.ClearErrorInfo();
    EXPECT_EQ(18u, lRepository.SetParameter(lID, std::nan(""))) << lID;
    // Only the start is compared, since the limits after it differ between the three parameters.
    EXPECT_EQ(0u, Message(lRepository).rfind("Value nan does not fit in the range of ", 0))
        << Message(lRepository);
    // A float NaN takes the float form and must still be NaN when it reaches the check. The next
    // line adds the sign and the test-only flag, and neither gets past it.
    EXPECT_EQ(18u, lRepository.SetParameter(lID, std::nanf(""))) << lID;
    EXPECT_EQ(18u, lRepository.SetParameter(lID, -std::nan(""), true)) << lID;
    double lValue = -1;
    EXPECT_EQ(0u, lRepository.GetParameter(lID, lValue));
    EXPECT_FALSE(std::isnan(lValue));
  }
  // Infinity stays outside even the full range.
  EXPECT_EQ(18u, lRepository.SetParameter(1u, INFINITY));
}

TEST(ParameterValues, TypedAccessorsConvertToAndFromTheCarriers) {
  TestRepository lRepository("R", 1);
  // Declared without limits, so the conversions below are not cut short by a range. It is also the
  // first parameter, which is why the index forms use 0.
  ASSERT_EQ(0u, lRepository.AddParameter("Wide", QV_PARAMETER_INTEGER, 1, QvString()));
  ASSERT_EQ(0u, lRepository.AddParameter("Narrow", QV_PARAMETER_INTEGER, I(0), I(100), 2, I(0)));
  ASSERT_EQ(0u, lRepository.AddParameter("Double", QV_PARAMETER_FLOATING_POINT, 3, QvString()));
  int64_t lValue = 0;
  // Reads back through the 64-bit form, so the checks see what was really stored and not a value
  // narrowed again on the way out.
  auto lStored = [&] {
    EXPECT_EQ(0u, lRepository.GetParameter(1u, lValue));
    return lValue;
  };

  EXPECT_EQ(0u, lRepository.SetParameter(1u, char(-1)));
  EXPECT_EQ(-1, lStored());
  EXPECT_EQ(0u, lRepository.SetParameter(QvString("Wide"), uint8_t(255)));
  EXPECT_EQ(255, lStored());
  EXPECT_EQ(0u, lRepository.SetParameterByIndex(0, true));
  EXPECT_EQ(1, lStored());
  EXPECT_EQ(0u, lRepository.SetParameter(1u, int16_t(-2)));
  EXPECT_EQ(-2, lStored());
  EXPECT_EQ(0u, lRepository.SetParameter(1u, uint16_t(65535)));
  EXPECT_EQ(65535, lStored());
  EXPECT_EQ(0u, lRepository.SetParameter(1u, int32_t(-3)));
  EXPECT_EQ(-3, lStored());
  // Widened as an unsigned value, so it is stored as 4294967295. Going through a signed 32-bit
  // type would give -1.
  EXPECT_EQ(0u, lRepository.SetParameter(1u, uint32_t(0xFFFFFFFF)));
  EXPECT_EQ(4294967295, lStored());

  // Reads keep the low bits without a check.
  struct Read {
    int64_t mStored;
    // One pointer type fits every instance of ReadAs. Expected values come from the low bits:
    // 70000 - 65536 = 4464, 300 - 256 = 44, and -32769 has 0x7FFF in its low 16 bits, which is
    // 32767. For bool the test is for non-zero: 2 has a zero low bit and still reads as 1.
    int64_t (*mRead)(const QvParameterRepository&);
    int64_t mExpected;
  } lReads[] = {
      {70000, &ReadAs<uint16_t>, 4464},
      {300, &ReadAs<uint8_t>, 44},
      {300, &ReadAs<char>, 44},
      {-1, &ReadAs<uint32_t>, 4294967295},
      {0x100000005, &ReadAs<int32_t>, 5},
      {-32769, &ReadAs<int16_t>, 32767},
      {2, &ReadAs<bool>, 1},
  };
  for (const Read& lRead : lReads) {
    ASSERT_EQ(0u, lRepository.SetParameter(1u, lRead.mStored));
    EXPECT_EQ(lRead.mExpected, lRead.mRead(lRepository)) << lRead.mStored;
  }
  // The index and name forms read the same way.
  uint16_t lShort = 0;
  char lChar = 0;
  // 65537 is 0x10001, so the low 16 bits and the low 8 bits both give 1.
  ASSERT_EQ(0u, lRepository.SetParameter(1u, I(65537)));
  EXPECT_EQ(0u, lRepository.GetParameterByIndex(0, lShort));
  EXPECT_EQ(0u, lRepository.GetParameter(QvString("Wide"), lChar));
  EXPECT_EQ(1, lShort);
  EXPECT_EQ(1, lChar);
  ASSERT_EQ(0u, lRepository.SetParameter(1u, I(0x100000007)));
  EXPECT_EQ(7u, lRepository.GetParameterInt(1));
  EXPECT_TRUE(lRepository.GetParameterBool(1));

  // The range applies to the converted value.
  ExpectFailure(lRepository, lRepository.SetParameter(2u, uint8_t(255)), 18,
                "Value 255 does not fit in the range of 0-100 for property Narrow");

  EXPECT_EQ(0u, lRepository.SetParameter(3u, 0.1f));
  double lDouble = 0;
  EXPECT_EQ(0u, lRepository.GetParameter(3u, lDouble));
  // 0.1f widened to double is not the double 0.1, so the expected value has to take the same path.
  // The other way round, 0.1 narrowed to float is exactly 0.1f.
  EXPECT_EQ(double(0.1f), lDouble);
  EXPECT_EQ(0u, lRepository.SetParameter(3u, 0.1));
  float lFloat = 0;
  EXPECT_EQ(0u, lRepository.GetParameter(3u, lFloat));
  EXPECT_EQ(0.1f, lFloat);

  // Unknown keys: the typed forms end in the index check, the carriers name the key.
  int32_t lInt = 77;
  qvtest::ResetAssertions();
  // A typed read turns the identifier into an index first and reads by index, hence the general
  // message. The 64-bit read below names the identifier, and so does the typed write at the end,
  // which goes to the 64-bit form directly.
  ExpectFailure(lRepository, lRepository.GetParameter(42u, lInt), 25, "Parameter does not exists!");
  EXPECT_EQ(77, lInt);
  ExpectFailure(lRepository, lRepository.GetParameter(42u, lValue), 25,
                "Parameter with given identifier does not exists");
  bool lBool = true;
  ExpectFailure(lRepository, lRepository.GetParameter(42u, lBool), 25, "Parameter does not exists!");
  EXPECT_TRUE(lBool);
  ExpectFailure(lRepository, lRepository.SetParameter(42u, int16_t(1)), 25,
                "Parameter with given identifier does not exists");
}

TEST(ParameterValues, TypedReadReportsAHookRefusalThatRecordedNothing) {
  Camera lCamera;
  // The hook refuses without recording an error. A typed read that judged success by the error
  // information would miss this and hand out a converted value.
  lCamera.mGetResult = 7;
  lCamera.ClearErrorInfo();
  int32_t lInt = 55;
  bool lBool = false;
  EXPECT_EQ(7u, lCamera.GetParameter(kGain, lInt));
  EXPECT_EQ(55, lInt);
  EXPECT_EQ(7u, lCamera.GetParameter(kFlag, lBool));
  EXPECT_FALSE(lBool);
  EXPECT_EQ(0u, lCamera.GetErrorInfo(nullptr));
}

TEST(ParameterValues, HeaderShortcutsReadByIdentifierAndIndexAndGiveZeroForUnknownKeys) {
  Camera lCamera;
  ASSERT_EQ(0u, lCamera.SetParameter(kGain, I(2)));
  ASSERT_EQ(0u, lCamera.SetParameter(kRatio, 0.25));
  const uint32_t lGain = lCamera.GetIndex(uint32_t(kGain));
  const uint32_t lRatio = lCamera.GetIndex(uint32_t(kRatio));
  constexpr uint32_t kUnknown = 42;
  struct Case {
    const char* mRead;
    // Booleans are turned into doubles so that one table holds both kinds. Gain is 2, so its bool
    // reads give 1; 0.25 is exact in binary, so plain equality is enough.
    std::function<double()> mValue;
    double mExpected;
  } lCases[] = {
      {"bool by identifier", [&] { return double(lCamera.GetParameterBool(kGain)); }, 1},
      {"bool by index", [&] { return double(lCamera.GetParameterBoolByIndex(lGain)); }, 1},
      {"bool of an unknown identifier", [&] { return double(lCamera.GetParameterBool(kUnknown)); }, 0},
      {"bool of an unknown index", [&] { return double(lCamera.GetParameterBoolByIndex(99)); }, 0},
      {"double by identifier", [&] { return lCamera.GetParameterDouble(kRatio); }, 0.25},
      {"double by index", [&] { return lCamera.GetParameterDoubleByIndex(lRatio); }, 0.25},
      {"double of an unknown identifier", [&] { return lCamera.GetParameterDouble(kUnknown); }, 0.0},
      {"double of an unknown index", [&] { return lCamera.GetParameterDoubleByIndex(99); }, 0.0},
  };
  for (const Case& lCase : lCases) EXPECT_EQ(lCase.mExpected, lCase.mValue()) << lCase.mRead;

  // The bool read of an unknown identifier gives the recorded code and leaves the output alone.
  bool lOut = true;
  const QvResult lResult = lCamera.GetParameter(kUnknown, lOut);
  QvErrorInfo lInfo;
  lCamera.GetErrorInfo(&lInfo);
  // Checked first, because two zeros would also satisfy the comparison on the next line.
  EXPECT_NE(0u, lResult);
  EXPECT_EQ(lInfo.mResult, lResult);
  EXPECT_TRUE(lOut);
}

TEST(ParameterValues, AttributeSetterChangesOnlyItsBit) {
  TestRepository lRepository("R", 1);
  ASSERT_EQ(0u, lRepository.AddParameter("P", QV_PARAMETER_INTEGER, I(0), I(1), 5, I(0)));
  // 0x0B is 0x01 + 0x02 + 0x08. Clearing hidden takes away 0x02 and leaves 0x09; setting advanced
  // then adds 0x20 and gives 0x29. An assignment in place of a bit change would lose the other
  // flags.
  ASSERT_EQ(0u, lRepository.SetAttributes(5u, 0x0B));  // read-only, hidden, persistent
  EXPECT_EQ(0u, lRepository.SetHidden(5, false));
  EXPECT_EQ(0x09u, lRepository.GetAttributes(5u));
  EXPECT_EQ(0u, lRepository.SetAdvancedByIndex(0, true));
  EXPECT_EQ(0x29u, lRepository.GetAttributes(5u));
}

TEST(ParameterValues, IntegerDeclarationsKeepSignedAndUnsigned32BitLimits) {
  // The kit declares integers through the 64-bit form: a signed 32-bit minimum sign-extends, an
  // unsigned 32-bit maximum stays positive.
  TestRepository lRepository("R", 1);
  const int32_t lMin = -10;
  // As a signed 32-bit value this would be -1, and the range would shrink to -10 up to -1.
  // Widening it from an unsigned type keeps 4294967295.
  const uint32_t lMax = 0xFFFFFFFF;
  ASSERT_EQ(0u, lRepository.AddParameter("P", QV_PARAMETER_INTEGER, int64_t(lMin), int64_t(lMax), 5, I(0)));
  int64_t lLow = 0, lHigh = 0;
  ASSERT_EQ(0u, lRepository.GetParameterRange(5u, lLow, lHigh));
  EXPECT_EQ(-10, lLow);
  EXPECT_EQ(4294967295, lHigh);
  // The upper limit itself is accepted, so the range includes its ends.
  EXPECT_EQ(0u, lRepository.SetParameter(5u, lMax));
  EXPECT_EQ(0xFFFFFFFFu, lRepository.GetParameterInt(5));
}
