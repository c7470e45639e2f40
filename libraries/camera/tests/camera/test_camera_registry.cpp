// The camera catalogue and the registry's cursor over it: registration, searches, walks and creation
// for a grabber connected to the simulated device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "QvCameraRegistry.h"
#include "camera_bench.h"
#include "qv_test.h"

namespace {

using cameratest::CameraBench;

// A camera whose constructor records a failure, as one whose sensor does not answer.
struct FailingCamera : QvCameraInterface {
  // The base constructor runs first and the failure is only recorded on the finished object, so
  // new still yields a non-null camera. Whoever asked for it must read its error to tell it from a
  // good one.
  explicit FailingCamera(QvGrabber* aGrabber) : QvCameraInterface(aGrabber, cameratest::SmallLimits()) {
    QV_FAIL(this, "The sensor does not answer", QV_RESULT_TIMEOUT);
  }
};

// One creator plays a good, a null or a failing camera model, chosen by its flags. Its entries
// leave the catalogue when it is destroyed, so a test that never calls RemoveCamera still cleans
// up at the end of its scope; the creator must live as long as its entries are needed.
struct TestCreator : QvCameraCreator {
  QvCameraInterface* Create(QvGrabber* aGrabber) override {
    // Counted before the flags are looked at, so attempts that give null or a failing camera count
    // too.
    ++mCreated;
    // mNull is tested before mFail and wins when both are set.
    if (mNull) return nullptr;
    if (mFail) return new FailingCamera(aGrabber);
    return new QvCameraInterface(aGrabber, cameratest::SmallLimits());
  }
  bool mNull = false;
  bool mFail = false;
  int mCreated = 0;
};

// Keeps the order and any duplicates as given. The caller owns the list and has to delete it; both
// callers put it straight into a unique_ptr.
QvCameraRegistry::CameraIDList* IDs(std::initializer_list<uint32_t> aIDs) {
  auto* lList = new QvCameraRegistry::CameraIDList;
  for (uint32_t lID : aIDs) lList->push_back(lID);
  return lList;
}

// Registers through the static AddCamera, so the entry shows up in every QvCameraRegistry object,
// even one made earlier. The list is freed on return; a registration must not hold on to it.
QvResult Add(std::initializer_list<uint32_t> aIDs, const char* aName, const char* aCompany,
             QvCameraCreator* aCreator) {
  std::unique_ptr<QvCameraRegistry::CameraIDList> lList(IDs(aIDs));
  return QvCameraRegistry::AddCamera(*lList, QvString(aName), QvString(aCompany), aCreator);
}

// A failed read comes back as the error text in angle brackets, so a comparison that fails prints
// the reason instead of an empty name.
std::string Name(const QvCameraRegistry& aRegistry) {
  QvString lName;
  // The two branches share the type std::string, so the characters are copied before lName is
  // destroyed.
  return aRegistry.GetName(lName) == QV_RESULT_OK ? lName.c_str() : "<" + qvtest::LastError(aRegistry) + ">";
}

}  // namespace

// The name is the key: {5, 3} and {3, 9} under "X" become one entry with 3, 5 and 9, while the
// company and the creator come from the later call.
TEST(CameraRegistry, SecondRegistrationMergesAndWins) {
  TestCreator lFirst, lSecond;
  QvCameraRegistry lRegistry;
  // The catalogue is shared by the whole process and already holds the built-in cameras, so counts
  // are compared with this starting value, not with fixed numbers.
  const uint32_t lCount = lRegistry.CountCameras();
  ASSERT_EQ(QV_RESULT_OK, Add({5, 3}, "X", "First Company", &lFirst));
  ASSERT_EQ(QV_RESULT_OK, Add({3, 9}, "X", "Second Company", &lSecond));
  EXPECT_EQ(lCount + 1, lRegistry.CountCameras());
  EXPECT_EQ(1u, lRegistry.CountCameras(QvString("X")));
  // Identifier 3 was in both lists and still counts once, since it leads to a single entry.
  for (uint32_t lID : {3u, 5u, 9u}) EXPECT_EQ(1u, lRegistry.CountCameras(lID)) << lID;
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(QvString("X")));
  QvString lCompany;
  ASSERT_EQ(QV_RESULT_OK, lRegistry.GetCompanyName(lCompany));
  EXPECT_STREQ("Second Company", lCompany.c_str());
  uint32_t lID = 0;
  // An entry with several identifiers reports the lowest: 3 out of 3, 5 and 9, though 5 was
  // registered first.
  ASSERT_EQ(QV_RESULT_OK, lRegistry.GetID(lID));
  EXPECT_EQ(3u, lID);
  // The first creator no longer owns the name; the second takes it with it.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvCameraRegistry::RemoveCamera(&lFirst));
  EXPECT_EQ(QV_RESULT_OK, QvCameraRegistry::RemoveCamera(&lSecond));
  EXPECT_EQ(lCount, lRegistry.CountCameras());
}

// The camera models register with a trailing -1; the registration is the same.
TEST(CameraRegistry, ModelFormRegistersAlike) {
  TestCreator lCreator;
  QvCameraRegistry lRegistry;
  const uint32_t lCount = lRegistry.CountCameras();
  std::unique_ptr<QvCameraRegistry::CameraIDList> lList(IDs({0x2A07, 0x2A01}));
  ASSERT_EQ(QV_RESULT_OK,
            QvCameraRegistry::AddCamera(*lList, QvString("Model"), QvString("Maker"), &lCreator, -1));
  // Made before the count is checked, so a refused registration that left an entry behind would
  // show up as lCount + 2.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvCameraRegistry::AddCamera(*lList, QvString(""), QvString("Maker"), &lCreator, -1));
  EXPECT_EQ(lCount + 1, lRegistry.CountCameras());
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(0x2A07u));
  EXPECT_EQ("Model", Name(lRegistry));
  uint32_t lID = 0;
  // The search was for 0x2A07, yet GetID gives 0x2A01: it reports the entry's lowest identifier,
  // neither the one searched for nor the first in the list.
  ASSERT_EQ(QV_RESULT_OK, lRegistry.GetID(lID));
  EXPECT_EQ(0x2A01u, lID);
  EXPECT_EQ(QV_RESULT_OK, QvCameraRegistry::RemoveCamera(&lCreator));
}

TEST(CameraRegistry, RefusedRegistrationsChangeNothing) {
  TestCreator lCreator;
  QvCameraRegistry lRegistry;
  const uint32_t lCount = lRegistry.CountCameras();
  // Each call has one fault and is otherwise valid: no identifiers, no name, no creator. The count
  // that follows shows that none of them left an entry.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, Add({}, "Empty", "C", &lCreator));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, Add({1}, "", "C", &lCreator));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, Add({1}, "No Creator", "C", nullptr));
  EXPECT_EQ(lCount, lRegistry.CountCameras());
  // The short forms register under "Camera Modules".
  ASSERT_EQ(QV_RESULT_OK, QvCameraRegistry::AddCamera(0x4711, QvString("Short"), &lCreator));
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(uint32_t(0x4711)));
  QvString lCompany;
  lRegistry.GetCompanyName(lCompany);
  EXPECT_STREQ("Camera Modules", lCompany.c_str());
  uint8_t lModule = 0, lSub = 0;
  // The identifier is read as two bytes: 0x4711 gives module 0x47 from the high byte and submodule
  // 0x11 from the low one.
  ASSERT_EQ(QV_RESULT_OK, lRegistry.GetModuleID(lModule));
  ASSERT_EQ(QV_RESULT_OK, lRegistry.GetSubModuleID(lSub));
  EXPECT_EQ(0x47, lModule);
  EXPECT_EQ(0x11, lSub);
}

TEST(CameraRegistry, SearchesAndTheCursor) {
  TestCreator lCreator;
  QvCameraRegistry lRegistry;
  ASSERT_EQ(QV_RESULT_OK, Add({0x7701}, "Zeta A", "C", &lCreator));
  ASSERT_EQ(QV_RESULT_OK, Add({0x7701, 0x7702}, "Zeta B", "C", &lCreator));
  // Identifier 0 walks like GotoFirstCamera and GotoNextCamera, but counts literally.
  ASSERT_EQ(QV_RESULT_OK, lRegistry.GotoFirstCamera());
  const std::string lFirst = Name(lRegistry);
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(uint32_t(0)));
  EXPECT_EQ(lFirst, Name(lRegistry));
  // Needs a second entry in the catalogue; the two registered above guarantee it.
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindNextCamera(uint32_t(0)));
  const std::string lSecond = Name(lRegistry);
  ASSERT_EQ(QV_RESULT_OK, lRegistry.GotoFirstCamera());
  ASSERT_EQ(QV_RESULT_OK, lRegistry.GotoNextCamera());
  EXPECT_EQ(lSecond, Name(lRegistry));
  // No entry is registered under 0, so the literal count is zero although a search for 0 finds a
  // camera.
  EXPECT_EQ(0u, lRegistry.CountCameras(uint32_t(0)));

  // Both entries carry 0x7701, so the search stops at "Zeta A", then "Zeta B", in name order, and
  // then runs out.
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(uint32_t(0x7701)));
  EXPECT_EQ("Zeta A", Name(lRegistry));
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindNextCamera(uint32_t(0x7701)));
  EXPECT_EQ("Zeta B", Name(lRegistry));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lRegistry.FindNextCamera(uint32_t(0x7701)));
  EXPECT_EQ("No more camera matching the given ID was found", qvtest::LastError(lRegistry));
  // By name: unique, so the next search after a hit fails.
  ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(QvString("Zeta B")));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lRegistry.FindNextCamera(QvString("Zeta B")));
  EXPECT_EQ("No more camera matching the given name was found", qvtest::LastError(lRegistry));

  struct Case {
    const char* mWhat;
    // A plain function pointer is enough because the lambdas capture nothing; the registry comes
    // in as the argument.
    QvResult (*mFind)(QvCameraRegistry&);
    const char* mMessage;
  };
  // The name case differs from "Zeta A" only in its capitals, which shows that the search by name
  // is case-sensitive.
  const Case kCases[] = {
      {.mWhat = "by identifier",
       .mFind = [](QvCameraRegistry& r) { return r.FindCamera(uint32_t(0x7799)); },
       .mMessage = "No camera matching the given ID was found"},
      {.mWhat = "by name",
       .mFind = [](QvCameraRegistry& r) { return r.FindCamera(QvString("zeta a")); },
       .mMessage = "No camera matching the given name was found"},
  };
  for (const Case& lCase : kCases) {
    // Puts the cursor on a real entry first, so the refusals below prove that the failed search
    // dropped it.
    ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(QvString("Zeta A")));
    EXPECT_EQ(QV_RESULT_NOT_FOUND, lCase.mFind(lRegistry)) << lCase.mWhat;
    EXPECT_EQ(lCase.mMessage, qvtest::LastError(lRegistry)) << lCase.mWhat;
    // A failed search leaves no cursor: the getters refuse, and so do the next-steps.
    QvString lName;
    EXPECT_EQ(QV_RESULT_NOT_FOUND, lRegistry.GetName(lName)) << lCase.mWhat;
    EXPECT_EQ("Invalid camera, need to parse or search for camera first", qvtest::LastError(lRegistry));
    EXPECT_EQ(QV_RESULT_NOT_FOUND, lRegistry.GotoNextCamera()) << lCase.mWhat;
    EXPECT_EQ("No more in the registry", qvtest::LastError(lRegistry));
    // Two entries do carry 0x7701. The message is the one for a missing cursor, not the one for a
    // search that ran out of matches.
    EXPECT_EQ(QV_RESULT_NOT_FOUND, lRegistry.FindNextCamera(uint32_t(0x7701))) << lCase.mWhat;
    EXPECT_EQ("No more in the registry", qvtest::LastError(lRegistry));
  }
}

// The registry object outlives the creator on purpose: the inner block ends while the cursor still
// stands on the creator's entry. From then on the cursor behaves as if no search had succeeded.
TEST(CameraRegistry, CursorOnARemovedEntryIsInvalid) {
  QvCameraRegistry lRegistry;
  {
    TestCreator lCreator;
    ASSERT_EQ(QV_RESULT_OK, Add({0x7801}, "Gone Soon", "C", &lCreator));
    ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(QvString("Gone Soon")));
  }
  uint32_t lID = 0;
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lRegistry.GetID(lID));
  EXPECT_EQ("Invalid camera, need to parse or search for camera first", qvtest::LastError(lRegistry));
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lRegistry.GotoNextCamera());
  EXPECT_EQ("No more in the registry", qvtest::LastError(lRegistry));
}

TEST(CameraRegistry, WalkInByteOrderEndsWithNoMore) {
  TestCreator lCreator;
  // Byte order puts capitals before small letters, so this name must come after "Standard
  // CameraLink Camera"; an order that ignored case would put it before "LVDS Camera".
  ASSERT_EQ(QV_RESULT_OK, Add({0x7901}, "lower case", "C", &lCreator));
  QvCameraRegistry lRegistry;
  std::vector<std::string> lNames;
  QvResult lResult = lRegistry.GotoFirstCamera();
  while (lResult == QV_RESULT_OK) {
    lNames.push_back(Name(lRegistry));
    lResult = lRegistry.GotoNextCamera();
  }
  // The loop stops on whatever is not OK; this and the message tell the regular end from another
  // failure.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lResult);
  EXPECT_EQ("No more in the registry", qvtest::LastError(lRegistry));
  EXPECT_EQ(lRegistry.CountCameras(), lNames.size());
  EXPECT_TRUE(std::is_sorted(lNames.begin(), lNames.end()));
  const std::vector<std::string> kBuiltIn = {"Brannic Receiver", "LVDS Camera", "LVDS Camera (RS422)",
                                             "Standard CameraLink Camera", "lower case"};
  std::vector<std::string> lSeen;
  // Keeps only the expected names, in the order of the walk, so other registered cameras do no
  // harm. Comparing the two lists then checks presence and order at once.
  for (const std::string& lName : lNames) {
    if (std::find(kBuiltIn.begin(), kBuiltIn.end(), lName) != kBuiltIn.end()) lSeen.push_back(lName);
  }
  EXPECT_EQ(kBuiltIn, lSeen);
}

// Takes every name over with one creator and lets it go: the catalogue goes with it. The number of
// failed checks, each named on stderr.
int EmptyTheCatalogue() {
  int lFailures = 0;
  // Counts failures by hand because the outcome has to leave the child process as an exit code.
  auto lCheck = [&](bool aOk, const char* aWhat) {
    if (aOk) return;
    std::cerr << "failed: " << aWhat << "\n";
    ++lFailures;
  };
  QvCameraRegistry lRegistry;
  {
    TestCreator lCreator;
    // Registering a name again changes its entry in place, so the walk can go on from the cursor.
    // Each entry now belongs to lCreator, and the end of the block removes them all.
    for (QvResult r = lRegistry.GotoFirstCamera(); r == QV_RESULT_OK; r = lRegistry.GotoNextCamera()) {
      QvString lName;
      lRegistry.GetName(lName);
      Add({1}, lName.c_str(), "C", &lCreator);
    }
  }
  lCheck(lRegistry.CountCameras() == 0, "empty");
  lCheck(lRegistry.CountCameras(uint32_t(1)) == 0, "count by identifier");
  lCheck(lRegistry.GotoFirstCamera() == QV_RESULT_NOT_FOUND, "GotoFirstCamera");
  lCheck(qvtest::LastError(lRegistry) == "No camera exists in the registry", "message");
  lCheck(lRegistry.FindCamera(uint32_t(1)) == QV_RESULT_NOT_FOUND, "FindCamera");
  TestCreator lNext;
  lCheck(QvCameraRegistry::RemoveCamera(&lNext) == QV_RESULT_NOT_FOUND, "remove from none");
  lCheck(Add({2}, "Again", "C", &lNext) == QV_RESULT_OK, "a new catalogue");
  lCheck(lRegistry.CountCameras() == 1, "one entry");
  return lFailures;
}

// The built-in cameras stay in this process: the catalogue is emptied in a child process.
TEST(CameraRegistry, LastCreatorRemovesTheCatalogue) {
  // The count is reduced to 0 or 1 because an exit status may keep only the low eight bits: 256
  // failures would look like success.
  EXPECT_EXIT(std::exit(EmptyTheCatalogue() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}

class CameraRegistryCreate : public CameraBench {};

// The table follows the order of the checks: camera pointer, grabber present, grabber connected,
// cursor, and last the creator's result. The disconnected grabber is paired with a missing cursor,
// so its message shows which check comes first.
TEST_F(CameraRegistryCreate, ChecksInOrderAndHandsOutOnlyGoodCameras) {
  TestCreator lGood;
  TestCreator lNull;
  lNull.mNull = true;
  TestCreator lFailing;
  lFailing.mFail = true;
  ASSERT_EQ(QV_RESULT_OK, Add({0x7a01}, "Good", "C", &lGood));
  ASSERT_EQ(QV_RESULT_OK, Add({0x7a02}, "Null", "C", &lNull));
  ASSERT_EQ(QV_RESULT_OK, Add({0x7a03}, "Failing", "C", &lFailing));

  QvGrabber lDisconnected(false, 0);
  QvCameraRegistry lRegistry;
  QvCameraInterface* lCamera = reinterpret_cast<QvCameraInterface*>(1);
  struct Case {
    const char* mWhat;
    const char* mSelect;  // null: no valid cursor
    // False passes a null pointer for the place where the camera is returned.
    bool mCameraPointer;
    QvGrabber* mGrabber;
    QvResult mResult;
    const char* mMessage;
  };
  const Case kCases[] = {
      {.mWhat = "no camera pointer",
       .mSelect = "Good",
       .mCameraPointer = false,
       .mGrabber = &mGrabber,
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Invalid parameter ( aCamera )"},
      {.mWhat = "no grabber",
       .mSelect = "Good",
       .mCameraPointer = true,
       .mGrabber = nullptr,
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Invalid parameter ( aGrabber )"},
      {.mWhat = "the grabber before the cursor",
       .mSelect = nullptr,
       .mCameraPointer = true,
       .mGrabber = &lDisconnected,
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Grabber must be connected"},
      {.mWhat = "no cursor",
       .mSelect = nullptr,
       .mCameraPointer = true,
       .mGrabber = &mGrabber,
       .mResult = QV_RESULT_NOT_FOUND,
       .mMessage = "Invalid camera, need to parse or search for camera first"},
      {.mWhat = "a null camera",
       .mSelect = "Null",
       .mCameraPointer = true,
       .mGrabber = &mGrabber,
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mMessage = "Could not create camera"},
  };
  for (const Case& lCase : kCases) {
    if (lCase.mSelect != nullptr) {
      ASSERT_EQ(QV_RESULT_OK, lRegistry.FindCamera(QvString(lCase.mSelect)));
    } else {
      // Nothing is registered under this identifier. The search is meant to fail, since that
      // clears the cursor left by the case before.
      lRegistry.FindCamera(uint32_t(0x7aff));
    }
    EXPECT_EQ(lCase.mResult,
              lRegistry.CreateCamera(lCase.mCameraPointer ? &lCamera : nullptr, lCase.mGrabber))
        << lCase.mWhat;
    EXPECT_EQ(lCase.mMessage, qvtest::LastError(lRegistry)) << lCase.mWhat;
  }

  // A camera whose constructor recorded an error is deleted; its message stays readable.
  lCamera = reinterpret_cast<QvCameraInterface*>(1);
  const QvResult lResult = lRegistry.CreateCamera(QvString("Failing"), &lCamera, &mGrabber);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lResult);
  // The pointer held 1 before the call, so null here means that CreateCamera overwrote it and did
  // not just leave it alone.
  EXPECT_EQ(nullptr, lCamera);
  // The creator was asked exactly once; a failure is not tried again.
  EXPECT_EQ(1, lFailing.mCreated);
  EXPECT_EQ("The sensor does not answer", qvtest::LastError(lRegistry));

  ASSERT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString("Good"), &lCamera, &mGrabber))
      << qvtest::LastError(lRegistry);
  ASSERT_NE(nullptr, lCamera);
  // The failed camera was built on this same grabber, and a grabber takes one camera at a time, so
  // the link also shows that the failed one let go.
  EXPECT_TRUE(mGrabber.IsLinkedTo(*lCamera));
  // The caller owns a camera it was handed, and deletes it here while the grabber still exists.
  delete lCamera;
}
