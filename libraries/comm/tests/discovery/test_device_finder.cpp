// Device discovery without a network: the answer rule over crafted answers, the entry and list, the
// access-mode dispatch, the driver path over scripted drivers, the BOOTP reply's bytes, the checks of
// SetIP and the flat interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "discovery/DeviceDiscovery.h"
#include "links/DriverAccess.h"
#include "QvDeviceFinder.h"
#include "qv_test.h"
#include "temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Entry = QvDeviceFinder::DeviceEntry;
using List = QvDeviceFinder::DeviceList;

// A full identification answer of device 02-00-5E-10-20-30 at 10.0.0.2, cut to aLength bytes.
Bytes Answer(uint32_t aLength = 62) {
  // Offsets other tests patch: 0 opcode, 2 request identifier, 4 data size, 6 action code, 10 to
  // 13 the device, module, sub-module and vendor identifiers, 14 and 15 the version, 16 MAC, 22 IP
  // address, 26 multicast group, 28 channels, 29 sending mode, 30 to 61 the name. The data size 52
  // is the full length of 62 less 10 bytes of header. Moving a field here means changing the
  // offsets given to With as well.
  Bytes lAnswer(62, 0);
  const Bytes lHead = {9,    0,    1,    0,    52,   0,  0, 0, 0xAA, 0xBB, 1,    0x42, 3, 7,   4,   3,  0x02,
                       0x00, 0x5E, 0x10, 0x20, 0x30, 10, 0, 0, 2,    0x05, 0x06, 1,    2, 'S', 'i', 'm'};
  std::copy(lHead.begin(), lHead.end(), lAnswer.begin());
  // The cut leaves the data size at 52, so an answer shortened to 26 bytes still claims the full
  // size. The reader is thus tested on the received length.
  lAnswer.resize(aLength);
  return lAnswer;
}

// aAnswer with aBytes from aOffset on.
Bytes Padded(Bytes aAnswer, size_t aLength, uint8_t aFill) {
  // The fill byte goes only into bytes added behind the old end. A length below the current one
  // would cut the answer instead.
  aAnswer.resize(aLength, aFill);
  return aAnswer;
}

// The copy overwrites and never grows the buffer, so aOffset plus the size of aBytes must stay
// within aAnswer. Bytes behind the patch keep their value: {'B'} at offset 30 turns the name "Sim"
// into "Bim".
Bytes With(Bytes aAnswer, size_t aOffset, const Bytes& aBytes) {
  std::copy(aBytes.begin(), aBytes.end(), aAnswer.begin() + aOffset);
  return aAnswer;
}

// Returns a std::string so that EXPECT_EQ compares characters. Two plain C strings would be
// compared by address.
std::string FinderText(const QvString& aText) { return aText.c_str(); }

const QvAdapterID kAdapter(0x02, 0x51, 0, 0, 1, 1);

// Keeps the local name files of a test in a folder of its own.
class NameFolders {
 public:
  NameFolders()
      : mUser("XDG_CONFIG_HOME", mFolder.File("user").c_str()),
        mRoot("ORVEXGIGE_ROOT", mFolder.File("root").c_str()) {}

 private:
  // The folder must stay the first member: the initializers of mUser and mRoot call File on it,
  // and members are built in the order of declaration. They are destroyed in reverse, so the
  // folder goes last.
  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mUser;
  qvtest::ScopedEnv mRoot;
};

}  // namespace

TEST(DeviceIdentification, AnswersAreReadByTheirLength) {
  NameFolders lNoNames;
  // With mValid false the remaining columns are placeholders that the loop does not compare.
  struct Case {
    const char* mWhat;
    Bytes mAnswer;
    bool mValid;
    uint8_t mChannels;
    const char* mMulticast;
    const char* mName;
    uint32_t mSendingMode;
  };
  // The channel byte holds the count less one: byte 28 is 1 in the full answer, giving 2 channels,
  // and 3 in the case without a group, giving 4. At 27 bytes only the first group byte, 5, has
  // arrived and the other counts as 0, hence 224.64.5.0. An answer with a group reports sending
  // mode 1 when the mode byte is 0 or was cut off. Of the data sizes, 16 is accepted and 15
  // refused, 16 being what a 26-byte answer carries behind its header.
  const Case kCases[] = {
      {"full answer", Answer(), true, 2, "[224.64.5.6]", "Sim", 2},
      {"26 bytes: one channel, no group, no name", Answer(26), true, 1, "", "", 0},
      {"27 bytes with a group: multicast", Answer(27), true, 1, "[224.64.5.0]", "", 1},
      {"30 bytes with a group", Answer(30), true, 2, "[224.64.5.6]", "", 1},
      {"full, group, sending mode 0 counts as multicast", With(Answer(), 29, {0}), true, 2, "[224.64.5.6]",
       "Sim", 1},
      {"full, no group", With(Answer(), 26, {0, 0, 3, 4}), true, 4, "", "Sim", 4},
      {"longer than 62 bytes", Padded(Answer(), 100, 0xFF), true, 2, "[224.64.5.6]", "Sim", 2},
      {"opcode 4", With(Answer(), 0, {4}), false, 0, "", "", 0},
      {"request identifier 2", With(Answer(), 2, {2}), false, 0, "", "", 0},
      {"data size 15", With(Answer(), 4, {15}), false, 0, "", "", 0},
      {"data size 16", With(Answer(), 4, {16}), true, 2, "[224.64.5.6]", "Sim", 2},
      {"action code not 0", With(Answer(), 6, {4, 0x20}), false, 0, "", "", 0},
      {"empty", Bytes(), false, 0, "", "", 0},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    const Bytes& lAnswer = lCase.mAnswer;
    Entry lEntry;
    ASSERT_EQ(lCase.mValid, ReadIdentification(lAnswer.data(), uint32_t(lAnswer.size()),
                                               QvDeviceFinder::MODE_UDP, kAdapter, lEntry));
    // After a refusal the test makes no claim about what the entry holds.
    if (!lCase.mValid) continue;
    EXPECT_EQ(lCase.mChannels, lEntry.mChannelCount);
    EXPECT_EQ(lCase.mMulticast, FinderText(lEntry.mMulticastAddress));
    EXPECT_EQ(lCase.mName, FinderText(lEntry.mName));
    EXPECT_EQ(lCase.mSendingMode, lEntry.mDataSendingMode);
    EXPECT_EQ("02-00-5E-10-20-30", FinderText(lEntry.mMACAddress));
    EXPECT_EQ("[10.0.0.2]", FinderText(lEntry.mIPAddress));
    EXPECT_EQ(kAdapter, lEntry.mAdapterID);
    EXPECT_EQ(QvDeviceFinder::MODE_UDP, lEntry.mMode);
    // The answer carries the minor version before the major one: bytes 14 and 15 are 4 and 3,
    // which must come out as version 3.4. Comparing all six bytes as one vector shows swapped
    // fields in a single message.
    EXPECT_EQ((Bytes{1, 0x42, 3, 7, 3, 4}),
              (Bytes{lEntry.mDeviceID, lEntry.mModuleID, lEntry.mSubModuleID, lEntry.mVendorID,
                     lEntry.mVersionMajor, lEntry.mVersionMinor}));
  }

  // A device at 0.0.0.0 has no address text.
  Entry lEntry;
  // Only the four address bytes at 22 are cleared, so the answer stays valid and just the address
  // text becomes empty. The mode 3 passed in the call below must come back unchanged in the entry.
  Bytes lNoAddress = With(Answer(), 22, {0, 0, 0, 0});
  ASSERT_TRUE(ReadIdentification(lNoAddress.data(), 62, 3, kAdapter, lEntry));
  EXPECT_EQ("", FinderText(lEntry.mIPAddress));
  EXPECT_EQ(3u, lEntry.mMode);
}

// The name field of a device that fills it has no terminator: the name ends with the field, not with
// whatever follows it in memory.
TEST(DeviceIdentification, NameIsBoundedToItsField) {
  // The 32 letters fill offsets 30 to 61 completely, and the X bytes start right behind them at
  // 62. A reader that looked only for a terminator would run on into the X bytes and return a
  // longer name.
  Bytes lAnswer = Padded(With(Answer(), 30, Bytes(32, 'N')), 200, 'X');
  Entry lEntry;
  ASSERT_TRUE(ReadIdentification(lAnswer.data(), uint32_t(lAnswer.size()), 1, kAdapter, lEntry));
  EXPECT_EQ(std::string(32, 'N'), FinderText(lEntry.mName));
}

TEST(DeviceFinderList, EntriesCompareByEveryMemberAndListsCopyTheirEntries) {
  // The defaults matter to callers that fill in only part of an entry: UDP mode, an invalid
  // adapter, one channel, sending mode 0.
  Entry lEntry;
  EXPECT_EQ(QvDeviceFinder::MODE_UDP, lEntry.mMode);
  EXPECT_FALSE(lEntry.mAdapterID.IsValid());
  EXPECT_EQ(1, lEntry.mChannelCount);
  EXPECT_EQ(0u, lEntry.mDataSendingMode);
  Entry lOther = lEntry;
  EXPECT_TRUE(lOther == lEntry);
  lOther.mAdapterID = kAdapter;
  EXPECT_TRUE(lOther != lEntry);
  // Going back to the default entry first makes the name the only difference, so the next
  // comparison cannot pass because of the adapter.
  lOther = lEntry;
  lOther.mName = "x";
  EXPECT_FALSE(lOther == lEntry);

  List lList;
  EXPECT_TRUE(lList.empty());
  lList.push_back(lEntry);
  lList.push_back(lOther);
  List lCopy(lList);
  List lAssigned;
  // The target already holds an entry before the assignment. Ending with 2 entries instead of 3
  // shows that assignment replaces the old content.
  lAssigned.push_back(lOther);
  lAssigned = lList;
  // Clearing the source after both copies proves that they own their entries and do not share
  // storage with it.
  lList.clear();
  EXPECT_EQ(0u, lList.size());
  ASSERT_EQ(2u, lCopy.size());
  EXPECT_EQ("x", FinderText(lCopy[1].mName));
  EXPECT_EQ(2u, lAssigned.size());

  // Iterators: positions in order, both increments.
  List::Iterator lIterator = lCopy.begin();
  EXPECT_TRUE(lIterator < lCopy.end());
  // The postfix increment has to hand back the old position: the name read is the empty one of
  // entry 0, while the iterator already stands on entry 1.
  EXPECT_EQ("", FinderText((*lIterator++).mName));
  EXPECT_EQ("x", FinderText((*lIterator).mName));
  (*lIterator).mName = "y";
  EXPECT_EQ("y", FinderText(lCopy[1].mName));
  EXPECT_TRUE(++lIterator == lCopy.end());
  // The prefix increment can be called on a const Iterator and still moves it, since the next
  // check reads entry 1. Constness of the iterator therefore does not pin its position.
  const List::Iterator lConstant = lCopy.begin();
  ++lConstant;
  EXPECT_EQ("y", FinderText((*lConstant).mName));
  int lCount = 0;
  for (List::Iterator i = lAssigned.begin(); i != lAssigned.end(); ++i) ++lCount;
  EXPECT_EQ(2, lCount);
}

TEST(DeviceFinderRule, RepeatedAnswersGiveOneEntryAndTheCallbackDecidesOnListening) {
  NameFolders lNoNames;
  struct Seen {
    std::vector<std::string> mNames;
    bool mGoOn = true;
  } lSeen;
  // The lambda captures nothing so that it converts to a plain function pointer. Its state travels
  // through the context pointer, and its return value is what ApplyAnswerRule is expected to pass
  // on as "keep listening".
  auto lCallback = [](const Entry& aEntry, void* aContext) {
    Seen* lSeen = static_cast<Seen*>(aContext);
    lSeen->mNames.push_back(aEntry.mName.c_str());
    return lSeen->mGoOn;
  };
  List lList;
  Bytes lFirst = Answer();
  Bytes lSecond = With(Answer(), 30, {'T', 'w', 'o'});
  EXPECT_TRUE(ApplyAnswerRule(lFirst.data(), 62, 1, kAdapter, lList, lCallback, &lSeen));
  EXPECT_TRUE(ApplyAnswerRule(lFirst.data(), 62, 1, kAdapter, lList, lCallback, &lSeen))
      << "repeated: ignored";
  Bytes lBad = With(Answer(), 2, {2});
  EXPECT_TRUE(ApplyAnswerRule(lBad.data(), 62, 1, kAdapter, lList, lCallback, &lSeen)) << "invalid: ignored";
  // The same device through another adapter or mode is another connection.
  EXPECT_TRUE(ApplyAnswerRule(lFirst.data(), 62, 3, kAdapter, lList, lCallback, &lSeen));
  lSeen.mGoOn = false;
  EXPECT_FALSE(ApplyAnswerRule(lSecond.data(), 62, 1, kAdapter, lList, lCallback, &lSeen));
  // Five answers were applied, but the repeated and the invalid one never reached the callback,
  // which leaves three calls. "Sim" appears twice because mode 3 makes the same device a new
  // entry.
  EXPECT_EQ((std::vector<std::string>{"Sim", "Sim", "Two"}), lSeen.mNames);
  ASSERT_EQ(3u, lList.size()) << "an entry the callback stops at is still appended";
  EXPECT_EQ(3u, lList[1].mMode);
  EXPECT_EQ("Two", FinderText(lList[2].mName));
}

TEST(DeviceFinder, ModesWithoutADriverFindNothingAndOtherModesAreRefused) {
  QvDeviceFinder lFinder;
  List lList;
  // An entry put in beforehand shows whether the refused call touched the list, which an empty
  // list could not.
  lList.push_back(Entry());
  // The count is shared by the whole test process, so it is reset just before the call whose
  // assertion is counted.
  qvtest::ResetAssertions();
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED,
            lFinder.Find(QvDeviceFinder::MODE_TCP, lList, 0, true, nullptr, nullptr));
  EXPECT_EQ(qvtest::kDebugChecks ? 1 : 0, qvtest::Assertions().mCount);
  EXPECT_EQ(1u, lList.size()) << "nothing done for a refused mode";

  // No driver on this system lists an adapter: nothing is found, and nothing failed.
  for (uint32_t lMode : {QvDeviceFinder::MODE_DRV, QvDeviceFinder::MODE_FILTER}) {
    // With the fourth argument false the list keeps this entry, and Find answers QV_RESULT_OK
    // although no device was found. With true the list is emptied first, and the same search gives
    // QV_RESULT_NO_AVAILABLE_DATA.
    lList.push_back(Entry());
    EXPECT_EQ(QV_RESULT_OK, lFinder.Find(lMode, lList, 0, false, nullptr, nullptr))
        << "the list holds an entry";
    EXPECT_EQ(QV_RESULT_NO_AVAILABLE_DATA, lFinder.Find(lMode, lList, 0, true, nullptr, nullptr));
    EXPECT_TRUE(lList.empty());
  }
  QvErrorInfo lInfo;
  // Finding nothing is a result but not a recorded error: the last Find returned
  // QV_RESULT_NO_AVAILABLE_DATA, yet the stored result is 0.
  lFinder.GetErrorInfo(&lInfo);
  EXPECT_EQ(0u, lInfo.mResult);
}

namespace {

// Drivers that follow a script: per adapter, how opening it, flushing and sending the query go, and the
// answers queued for it.
class ScriptedDrivers : public DriverAccess {
 public:
  // The defaults describe an adapter that works but has no answers: it opens, flushes and takes
  // the query, and its first read finds nothing. A nonzero mConnectFailure is the code thrown when
  // it is opened.
  struct Adapter {
    QvAdapterID mID;
    QvResult mConnectFailure = 0;
    bool mFlushFails = false;
    bool mQueryFails = false;
    std::deque<Bytes> mFrames;  // what each read returns
    Bytes mBootp;
  };

  // Construction makes this object the process-wide driver access and destruction takes it out
  // again. It must outlive every finder call meant to use it, and two of these must not overlap,
  // because the first one destroyed would unregister both.
  ScriptedDrivers() { DriverAccess::Set(this); }
  ~ScriptedDrivers() override { DriverAccess::Set(nullptr); }

  std::vector<Adapter> mAdapters;
  std::vector<std::string> mCalls;

  // The call is logged before the index is checked, so mCalls has an entry even without adapters.
  // Returning false is how the end of the list is reported.
  bool GetAdapterID(uint32_t aIndex, bool aFilter, QvAdapterID& aAdapterID) override {
    mCalls.push_back(std::string("list ") + (aFilter ? "filter" : "performance"));
    if (aIndex >= mAdapters.size()) return false;
    aAdapterID = mAdapters[aIndex].mID;
    return true;
  }
  bool GetAdapterAddress(const QvAdapterID& aAdapterID, bool, uint32_t* aAddress, uint32_t* aMask) override {
    if (Find(aAdapterID) == nullptr) return false;
    const uint8_t lAddress[4] = {192, 168, 1, 5};
    memcpy(aAddress, lAddress, 4);
    *aMask = 0x00FFFFFF;
    return true;
  }
  std::unique_ptr<DriverPort> Connect(const QvAdapterID& aAdapterID, bool) override {
    Adapter* lAdapter = Find(aAdapterID);
    if (lAdapter == nullptr) QV_THROW("Adapter ID does not exist", QV_RESULT_INVALID_ARGUMENT);
    if (lAdapter->mConnectFailure != 0) QV_THROW("Cannot connect to the driver", lAdapter->mConnectFailure);
    // The port keeps a reference into mAdapters. Adding or removing adapters while a port is open
    // would leave that reference dangling.
    return std::make_unique<Port>(*lAdapter);
  }

 private:
  class Port : public DriverPort {
   public:
    explicit Port(Adapter& aAdapter) : mAdapter(aAdapter) {}
    void DetectFlush() override {
      if (mAdapter.mFlushFails) QV_THROW("DeviceIoControl failed => QV_RESULT_INTERNAL_ERROR", 17);
    }
    bool Detect(const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize, uint32_t* aBytes) override {
      // Detect serves two purposes: with input it sends the query, without input it reads one
      // queued frame. The query must be exactly the first 10 bytes of IDENTIFY_QUERY; a difference
      // is recorded as a test failure, but the script goes on.
      if (aIn != nullptr) {
        EXPECT_EQ(Bytes(IDENTIFY_QUERY, IDENTIFY_QUERY + 10),
                  Bytes(static_cast<const uint8_t*>(aIn), static_cast<const uint8_t*>(aIn) + aInSize));
        return !mAdapter.mQueryFails;
      }
      if (mAdapter.mFrames.empty()) return false;
      Bytes lFrame = mAdapter.mFrames.front();
      mAdapter.mFrames.pop_front();
      // The copy stops at the caller's buffer, yet the size reported afterwards is that of the
      // whole frame. For the 400-byte frame the finder thus sees a size beyond its buffer and has
      // to cope with it.
      memcpy(aOut, lFrame.data(), std::min<size_t>(lFrame.size(), aOutSize));
      *aBytes = uint32_t(lFrame.size());
      return true;
    }
    void Bootp(const void* aReply, uint32_t aSize) override {
      mAdapter.mBootp.assign(static_cast<const uint8_t*>(aReply),
                             static_cast<const uint8_t*>(aReply) + aSize);
    }

   private:
    Adapter& mAdapter;
  };

  // The pointer leads into mAdapters, so changes made through it, such as taking a frame from the
  // queue, are visible to the test.
  Adapter* Find(const QvAdapterID& aAdapterID) {
    for (Adapter& lAdapter : mAdapters) {
      if (lAdapter.mID == aAdapterID) return &lAdapter;
    }
    return nullptr;
  }
};

// An answer as a driver queues it: behind Ethernet, IPv4 and UDP headers, from aPort of aSource (by
// default the device's command port at the address the answer names, 10.0.0.2).
Bytes Frame(const Bytes& aAnswer, uint16_t aPort = 20200, const Bytes& aSource = {10, 0, 0, 2}) {
  // 42 is 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP header. The source address is at 14 + 12 =
  // 26 and the source port at 14 + 20 = 34, high byte first: 20200 becomes 0x4E 0xE8. Header bytes
  // not set here stay 0xEE, so a reader that looks at the wrong offset does not meet a convenient
  // zero.
  Bytes lFrame(42 + aAnswer.size(), 0xEE);
  std::copy(aSource.begin(), aSource.end(), lFrame.begin() + 26);
  lFrame[34] = uint8_t(aPort >> 8);
  lFrame[35] = uint8_t(aPort);
  std::copy(aAnswer.begin(), aAnswer.end(), lFrame.begin() + 42);
  return lFrame;
}

// The adapters differ only in the last byte, so a test can build the same identifier again to
// compare it or to pass it on.
ScriptedDrivers::Adapter DriverAdapter(uint8_t aLast) {
  ScriptedDrivers::Adapter lAdapter;
  lAdapter.mID = QvAdapterID(0x02, 0x99, 0, 0, 0, aLast);
  return lAdapter;
}

}  // namespace

TEST(DeviceFinder, DriverModeReadsQueuedFramesPerAdapter) {
  NameFolders lNoNames;
  ScriptedDrivers lDrivers;
  lDrivers.mAdapters = {DriverAdapter(1), DriverAdapter(2), DriverAdapter(3)};
  // Adapter 1: two devices, and frames too short to hold an answer or longer than the buffer.
  lDrivers.mAdapters[0].mFrames = {Frame(Answer()), Bytes(20, 0), Frame(With(Answer(), 30, {'B'})),
                                   Padded(Frame(With(Answer(), 30, {'C'})), 400, 0xFF)};
  // Adapter 2 cannot send the query: skipped. Adapter 3: a 26-byte answer.
  lDrivers.mAdapters[1].mQueryFails = true;
  // This answer is queued so that skipping shows: were adapter 2 read despite the failed query,
  // the list below would hold five entries.
  lDrivers.mAdapters[1].mFrames = {Frame(Answer())};
  lDrivers.mAdapters[2].mFrames = {Frame(Answer(26))};

  QvDeviceFinder lFinder;
  List lList;
  ASSERT_EQ(QV_RESULT_OK, lFinder.Find(QvDeviceFinder::MODE_FILTER, lList, 0, true, nullptr, nullptr));
  EXPECT_EQ("list filter", lDrivers.mCalls.front());
  // Three entries come from adapter 1 and one from adapter 3. The 20-byte frame gives none, and it
  // does not end the reading, as "Bim" and "Cim" were queued behind it.
  ASSERT_EQ(4u, lList.size());
  EXPECT_EQ("Sim", FinderText(lList[0].mName));
  EXPECT_EQ("Bim", FinderText(lList[1].mName));
  EXPECT_EQ("Cim", FinderText(lList[2].mName));
  EXPECT_EQ(DriverAdapter(3).mID, lList[3].mAdapterID);
  EXPECT_EQ(1, lList[3].mChannelCount);
  for (uint32_t i = 0; i < lList.size(); ++i) EXPECT_EQ(QvDeviceFinder::MODE_FILTER, lList[i].mMode);

  // A callback that says stop ends the adapter: the next answer of adapter 1 stays queued.
  lDrivers.mAdapters[0].mFrames = {Frame(Answer()), Frame(With(Answer(), 30, {'B'}))};
  lDrivers.mAdapters[2].mFrames = {Frame(Answer(26))};
  auto lStop = [](const Entry&, void*) { return false; };
  ASSERT_EQ(QV_RESULT_OK, lFinder.Find(QvDeviceFinder::MODE_DRV, lList, 0, true, lStop, nullptr));
  EXPECT_EQ("list performance", lDrivers.mCalls.back());
  // One entry is from adapter 1 and one from adapter 3: the stop ends only the current adapter,
  // and the search moves on to the next.
  EXPECT_EQ(2u, lList.size());
  EXPECT_EQ(1u, lDrivers.mAdapters[0].mFrames.size());

  // A flush that fails ends the search with its error; what was found stays.
  lDrivers.mAdapters[0].mFrames = {Frame(Answer())};
  // Adapter 2 still has mQueryFails set, which alone would only skip it. That the error comes
  // through shows that the flush happens before the query.
  lDrivers.mAdapters[1].mFlushFails = true;
  EXPECT_EQ(17u, lFinder.Find(QvDeviceFinder::MODE_DRV, lList, 0, true, nullptr, nullptr));
  EXPECT_EQ("DeviceIoControl failed => QV_RESULT_INTERNAL_ERROR", qvtest::LastError(lFinder));
  EXPECT_EQ(1u, lList.size());

  // A driver that cannot be opened ends the search without an error; any other open failure is one.
  lDrivers.mAdapters[0].mConnectFailure = QV_RESULT_DRIVER_ERROR;
  EXPECT_EQ(QV_RESULT_NO_AVAILABLE_DATA,
            lFinder.Find(QvDeviceFinder::MODE_DRV, lList, 0, true, nullptr, nullptr));
  lDrivers.mAdapters[0].mConnectFailure = QV_RESULT_NETWORK_ERROR;
  EXPECT_EQ(QV_RESULT_NETWORK_ERROR,
            lFinder.Find(QvDeviceFinder::MODE_DRV, lList, 0, true, nullptr, nullptr));
}

// Anyone can send an answer: only one from a device's command port, from the address it names, lists a
// device. An answer naming no address (a device without one) may come from any.
TEST(DeviceFinder, DriverModeTakesAnswersOnlyFromTheDeviceTheyName) {
  struct Case {
    const char* mWhat;
    Bytes mFrame;
    bool mTaken;
  };
  const Case kCases[] = {
      {"the device's command port and address", Frame(Answer()), true},
      {"another port of the device's address", Frame(Answer(), 20299), false},
      {"the command port of another address", Frame(Answer(), 20200, {10, 0, 0, 99}), false},
      {"naming no address", Frame(With(Answer(), 22, {0, 0, 0, 0}), 20200, {10, 0, 0, 99}), true},
      {"naming no address, from another port", Frame(With(Answer(), 22, {0, 0, 0, 0}), 20299), false},
      {"too short to name an address", Frame(Bytes(23, 0)), false},
  };
  NameFolders lNoNames;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    // The rule is checked first by itself and then through Find, so that a failure tells whether
    // the rule or its use in the driver path is at fault.
    EXPECT_EQ(lCase.mTaken, AnswerFromItsDevice(lCase.mFrame.data(), uint32_t(lCase.mFrame.size())));
    ScriptedDrivers lDrivers;
    lDrivers.mAdapters = {DriverAdapter(1)};
    lDrivers.mAdapters[0].mFrames = {lCase.mFrame};
    QvDeviceFinder lFinder;
    List lList;
    lFinder.Find(QvDeviceFinder::MODE_DRV, lList, 0, true, nullptr, nullptr);
    EXPECT_EQ(lCase.mTaken ? 1u : 0u, lList.size());
  }
}

TEST(DeviceFinderBootp, ReplyBytes) {
  const uint8_t kMAC[6] = {0x00, 0x50, 0xC2, 0x1A, 0x2B, 0x3C};
  const uint8_t kIP[4] = {192, 168, 1, 20};
  const uint8_t kServer[4] = {192, 168, 1, 5};
  const uint8_t kGateway[4] = {192, 168, 1, 1};
  const uint8_t kMask[4] = {255, 255, 255, 0};
  uint8_t lReply[BOOTP_REPLY_SIZE];
  // The fill shows that the function writes the whole reply: any byte it left alone would stay
  // 0xCC, where zero is expected.
  memset(lReply, 0xCC, sizeof(lReply));
  BuildBootpReply(kMAC, kIP, kServer, nullptr, nullptr, lReply);
  Bytes lExpected(BOOTP_REPLY_SIZE, 0);
  // Bytes 4 to 7 are the last four of the MAC address, used as transaction number. The new address
  // is at 16, the server at 20, the gateway at 24 and the full MAC address at 28. Without a
  // gateway and a mask their places stay zero.
  const Bytes kHead = {2,    1,    6,    0,    0xC2, 0x1A, 0x2B, 0x3C, 0, 0, 0, 0, 0, 0,
                       0,    0,    192,  168,  1,    20,   192,  168,  1, 5, 0, 0, 0, 0,
                       0x00, 0x50, 0xC2, 0x1A, 0x2B, 0x3C, 0,    0,    0, 0, 0, 0, 0, 0};
  std::copy(kHead.begin(), kHead.end(), lExpected.begin());
  EXPECT_EQ(lExpected, Bytes(lReply, lReply + BOOTP_REPLY_SIZE));

  BuildBootpReply(kMAC, kIP, kServer, kGateway, kMask, lReply);
  std::copy(kGateway, kGateway + 4, lExpected.begin() + 24);
  // The mask is written as an option: tag 1, length 4, then its four bytes.
  const Bytes kVendor = {1, 4, 255, 255, 255, 0};
  std::copy(kVendor.begin(), kVendor.end(), lExpected.begin() + 236);
  EXPECT_EQ(lExpected, Bytes(lReply, lReply + BOOTP_REPLY_SIZE));

  // Through the performance driver: the same reply, with the driver's address of the adapter.
  ScriptedDrivers lDrivers;
  lDrivers.mAdapters = {DriverAdapter(1)};
  QvDeviceFinder lFinder;
  // SetIP takes the mask before the gateway, while BuildBootpReply takes the gateway before the
  // mask. Both parameters have the same type in each function, so the compiler does not notice a
  // swap. The lower-case MAC address with colons must give the same bytes as kMAC.
  ASSERT_EQ(QV_RESULT_OK, lFinder.SetIP(QvDeviceFinder::MODE_DRV, DriverAdapter(1).mID, "00:50:c2:1a:2b:3c",
                                        "[192.168.1.20]", "[255.255.255.0]", "[192.168.1.1]"));
  EXPECT_EQ(lExpected, lDrivers.mAdapters[0].mBootp);
}

TEST(DeviceFinderBootp, TextsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    uint32_t mMode;
    const char* mMAC;
    const char* mIP;
    const char* mMask;
    const char* mGateway;
    QvResult mResult;
    const char* mMessage;
  };
  const char* kMaskMessage = "Subnet mask should be in the form [aaa.bbb.ccc.ddd]!";
  const char* kGatewayMessage = "Gateway should be in the form [aaa.bbb.ccc.ddd]!";
  const char* kMACMessage = "MAC address should be in the form AA:BB:CC:DD:EE:FF or AA-BB-CC-DD-EE-FF!";
  const char* kIPMessage = "IP address should be in the form [aaa.bbb.ccc.ddd]!";
  // Rows with several bad texts fix the order of the checks. With everything bad the mask is
  // reported; with an empty mask, which is allowed, the gateway comes next, ahead of the MAC and
  // IP address. The rows with well-formed texts get past these checks and fail on the mode, the
  // adapter or the host address.
  const Case kCases[] = {
      {1, "00-50-C2-1A-2B-3C", "192.168.1.20", "", "", 18, kIPMessage},
      {1, "00-50-C2-1A-2B", "[192.168.1.20]", "", "", 18, kMACMessage},
      {1, "", "[192.168.1.20]", "", "", 18, kMACMessage},
      {1, "00-50-C2-1A-2B-3C", "[192.168.1]", "", "", 18, kIPMessage},
      {1, "nothing", "bad", "", "bad", 18, kGatewayMessage},
      {1, "nothing", "bad", "255.255.255.0", "bad", 18, kMaskMessage},
      {2, "00-50-C2-1A-2B-3C", "[192.168.1.20]", "", "", 18, "Specified device mode is not available!"},
      // No driver lists this adapter; the socket mode does not know it either.
      {0, "00-50-C2-1A-2B-3C", "[192.168.1.20]", "", "", 18, "Adapter ID does not exist"},
      {1, "00-50-C2-1A-2B-3C", "[192.168.1.20]", "", "", 19, "Cannot get host address"},
      {3, "00:50:C2:1A:2B:3C", "[192.168.1.20]", "[255.255.0.0]", "[10.0.0.1]", 19,
       "Cannot get host address"},
  };
  QvDeviceFinder lFinder;
  const QvAdapterID kUnknown(0x02, 0x99, 0x99, 0x99, 0x99, 0x99);
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(std::string(lCase.mMAC) + " " + lCase.mIP);
    EXPECT_EQ(lCase.mResult,
              lFinder.SetIP(lCase.mMode, kUnknown, lCase.mMAC, lCase.mIP, lCase.mMask, lCase.mGateway));
    EXPECT_EQ(lCase.mMessage, qvtest::LastError(lFinder));
  }
}

TEST(DeviceFinderFlat, NullHandlesAndArguments) {
  qvtest::ResetAssertions();
  QvDeviceFinderEntry lRecord;
  auto lCallback = [](QvDeviceFinderEntry*, void*) -> uint32_t { return 1; };
  QvAdapterID lAdapter;
  char lBuffer[8] = {};
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceFinder_SelectDevice(nullptr, &lRecord, nullptr));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceFinder_Find(nullptr, 1, 0, lCallback, nullptr));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceFinder_SetIP(nullptr, 1, &lAdapter, "", "", "", ""));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceFinder_SetName(nullptr, "", ""));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceFinder_GetName(nullptr, "", lBuffer, sizeof(lBuffer)));
  // Only the last failed expression is kept, so this confirms the check of QvDeviceFinder_GetName.
  // The calls before it are covered by their results.
  EXPECT_EQ(qvtest::kDebugChecks ? "aHandle != 0" : "", qvtest::Assertions().mLastExpression);
  // Destroying a null handle has to be harmless; the test only needs the call to return.
  QvDeviceFinder_Destroy(nullptr);

  QvDeviceFinder* lFinder = QvDeviceFinder_Init();
  ASSERT_NE(nullptr, lFinder);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceFinder_Find(lFinder, 1, 0, nullptr, nullptr));
  EXPECT_EQ(qvtest::kDebugChecks ? "aCallback != 0" : "", qvtest::Assertions().mLastExpression);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDeviceFinder_SelectDevice(lFinder, nullptr, nullptr));
  EXPECT_EQ(qvtest::kDebugChecks ? "aEntry != 0" : "", qvtest::Assertions().mLastExpression);

  // A null MAC text is reported as malformed text with the usual message, not as a null argument.
  // The null mask and gateway raise no complaint of their own.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvDeviceFinder_SetIP(lFinder, 1, &lAdapter, nullptr, "[1.2.3.4]", nullptr, nullptr));
  EXPECT_EQ("MAC address should be in the form AA:BB:CC:DD:EE:FF or AA-BB-CC-DD-EE-FF!",
            qvtest::LastError(*lFinder));
  EXPECT_EQ(QV_RESULT_NO_AVAILABLE_DATA, QvDeviceFinder_Find(lFinder, 0, 0, lCallback, nullptr));
  QvDeviceFinder_Destroy(lFinder);
}

// Without a display (or without the user-interface library, in builds that leave it out) the dialog
// cannot run: 26 and a zeroed record, where Qt would end the process. A fresh process, so that the
// environment is its own.
TEST(DeviceFinderFlat, SelectDeviceWithoutADisplayIsNotSupported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports its verdict through the exit code: 0 only if the result, the cleared record
  // and one of the two messages all fit. Filling the record with 0x55 beforehand makes the
  // clearing visible. _Exit ends the child without running exit handlers or static destructors.
  EXPECT_EXIT(
      {
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        QvDeviceFinder* lFinder = QvDeviceFinder_Init();
        QvDeviceFinderEntry lRecord;
        memset(&lRecord, 0x55, sizeof(lRecord));
        const bool lRefused =
            QvDeviceFinder_SelectDevice(lFinder, &lRecord, nullptr) == QV_RESULT_NOT_SUPPORTED &&
            lRecord.mMode == 0 && lRecord.mName[0] == '\0' &&
            (qvtest::LastError(*lFinder) == "No display is available for the user interface" ||
             qvtest::LastError(*lFinder).starts_with("User interface library is not available"));
        QvDeviceFinder_Destroy(lFinder);
        std::_Exit(lRefused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
