// The time-stamp counter and its trigger queue against the simulated device: the control word both
// ways, the set value and count asked of the device, the one-shot broadcast request, the slave's
// refusals, older documents, and the queue's checks, pushes and state read by a device with a queue.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "links/CmdLinkUDP.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "device/QvDeviceInternal.h"
#include "QvTimestamp.h"
#include "QvTimestampTriggers.h"
#include "QvXMLDocument.h"
#include "extension_bench.h"
#include "temp_folder.h"
#include "trigger_queue.h"

using extensiontest::Bench;
using extensiontest::ErrorCode;
using extensiontest::Profile;
using extensiontest::TriggerQueue;
namespace dp = device_parameter;

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// Register 240: valid (so the counter is there) with time-stamp triggers.
Profile Stamps() { return {.mRegisters = {{240, 0x80040000u}}}; }

// Keeps the flags of every exchange of the device and sends the command to the device itself: a
// broadcast here must not leave the loopback interface (the network test sends real ones).
class FlagLog : public CmdLinkUDP {
 public:
  // Opens a link of its own to the simulated device, then puts itself where the device keeps its
  // command link. The device has to be connected already, so that there is a working link to
  // remember, and this object has to go before the device does; the tests get that order by
  // declaring it after the setup.
  FlagLog(QvDevice& aDevice, const std::string& aAddress) : CmdLinkUDP(aDevice), mDevice(aDevice) {
    Connect(QvAdapterID(), ("[" + aAddress + "]").c_str());
    SetTimeout();
    mOriginal = aDevice.GetInternal()->mCmdLink;
    // From here on the device's commands pass through SendCommandAndWaitAnswer below.
    aDevice.GetInternal()->mCmdLink = this;
  }
  // Runs before the base class is destroyed, so the device has its own link back by the time this
  // one stops working.
  ~FlagLog() override { mDevice.GetInternal()->mCmdLink = mOriginal; }
  uint32_t SendCommandAndWaitAnswer(const uint8_t* aCmd, uint32_t aCmdSize, uint8_t* aAnswer,
                                    uint32_t aAnswerSize, uint32_t aFlags) override {
    // Recorded before the flag is removed below, so the log shows what the device asked for. Other
    // commands, such as register reads, are not logged. An entry is either FLAG_BROADCAST or 0.
    if (aCmd[0] == OPCODE_WRITE_REGISTERS) mWriteFlags.push_back(aFlags & CmdLinkFlags::FLAG_BROADCAST);
    return CmdLinkUDP::SendCommandAndWaitAnswer(aCmd, aCmdSize, aAnswer, aAnswerSize,
                                                aFlags & ~CmdLinkFlags::FLAG_BROADCAST);
  }
  // Hands over the log and leaves it empty, so the next call returns only later writes.
  std::vector<uint32_t> Take() { return std::exchange(mWriteFlags, {}); }

 private:
  QvDevice& mDevice;
  // Not owned: kept only to be put back.
  CmdLink* mOriginal = nullptr;
  std::vector<uint32_t> mWriteFlags;  // the broadcast flag of each register write
};

// A connected device, by default with both time-stamp extensions. They are reached through mBench,
// so the references returned below must not be used after this object is gone.
struct TimestampSetup {
  TimestampSetup(const char* aAddress, Profile aProfile = Stamps()) : mBench(aAddress, std::move(aProfile)) {
    EXPECT_EQ(QV_RESULT_OK, mBench.Device().Connect(0)) << qvtest::LastError(mBench.Device());
  }
  // Returned as the base class, so the tests work through the general parameter interface.
  QvDeviceExtension& Stamp() { return mBench.Extension<QvDeviceExtension>(QV_DEVICE_EXTENSION_TIMESTAMP); }
  QvDeviceExtension& Triggers() {
    return mBench.Extension<QvDeviceExtension>(QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS);
  }
  Bench mBench;
};

// One expected parameter, listed in declaration order. There is no minimum, because
// ExpectDeclarations demands 0 for each one.
struct Declared {
  uint32_t mID;
  const char* mName;
  uint32_t mType;
  uint32_t mAttributes;
  // 64 bits wide, so that UINT32_MAX fits without turning negative.
  int64_t mMaximum;
  int64_t mDefault;
};

void ExpectDeclarations(const QvParameterRepository& aRepository, const std::vector<Declared>& aExpected) {
  // The count comes first, since the loop uses positions in aExpected as indexes into the
  // repository. ASSERT leaves only this function; the calling test runs on.
  ASSERT_EQ(aExpected.size(), aRepository.GetParameterCount());
  for (uint32_t i = 0; i < aExpected.size(); ++i) {
    const Declared& lExpected = aExpected[i];
    SCOPED_TRACE(lExpected.mName);
    // Index and identifier are different things: in the counter's list, index 0 holds identifier
    // 5.
    EXPECT_EQ(lExpected.mID, aRepository.GetIdentifier(i));
    EXPECT_EQ(lExpected.mName, std::string(aRepository.GetParameterNameByIndex(i).c_str()));
    EXPECT_EQ(lExpected.mType, aRepository.GetParameterTypeByIndex(i));
    EXPECT_EQ(lExpected.mAttributes, aRepository.GetAttributesByIndex(i));
    // -1 lies outside each expected range, so a value the calls did not fill in would show.
    int64_t lMin = -1, lMax = -1, lDefault = -1;
    ASSERT_EQ(QV_RESULT_OK, aRepository.GetParameterRangeByIndex(i, lMin, lMax));
    EXPECT_EQ(0, lMin);
    EXPECT_EQ(lExpected.mMaximum, lMax);
    ASSERT_EQ(QV_RESULT_OK, aRepository.GetDefaultByIndex(i, lDefault));
    EXPECT_EQ(lExpected.mDefault, lDefault);
  }
}

// Wraps the keys in the older layout's camera and input_output elements and loads the result. The
// document is returned without moving into it; the caller goes to camera and then to input_output,
// because it hands the document straight to an extension.
std::unique_ptr<QvXMLDocument> Older(const qvtest::TempFolder& aFolder, const std::string& aInputOutput) {
  const std::string lFile = aFolder.File("older.xml");
  qvtest::WriteFile(lFile, "<configuration version=\"2.1\"><camera name=\"Line 3\"><input_output>" +
                               aInputOutput + "</input_output></camera></configuration>");
  auto lDocument = std::make_unique<QvXMLDocument>(lFile.c_str());
  EXPECT_EQ(QV_RESULT_OK, lDocument->LoadDocument());
  return lDocument;
}

}  // namespace

TEST(Timestamp, DeclaresItsParametersCounterSelectFirst) {
  TimestampSetup lSetup("127.51.1.1");
  QvDeviceExtension& lStamp = lSetup.Stamp();
  EXPECT_EQ("Timestamp Counter", std::string(lStamp.GetName().c_str()));
  EXPECT_EQ(4099u, lStamp.GetID());
  EXPECT_EQ(4099u, lStamp.GetType());
  constexpr uint32_t E = QV_PARAMETER_ENUM, I = QV_PARAMETER_INTEGER, B = QV_PARAMETER_BOOL;
  constexpr uint32_t A = QV_PARAMETER_ATTRIBUTE_ADVANCED, P = QV_PARAMETER_ATTRIBUTE_PERSISTENT;
  constexpr uint32_t kRead = A | QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE;
  // Only the six settings of the control word are declared persistent. The broadcast request, the
  // set value and the count are not.
  ExpectDeclarations(lStamp, {{5, "Counter Select", E, A | P, 1, 0},
                              {0, "Granularity", E, A | P, 3, 0},
                              {1, "Set Mode", E, A | P, 2, 0},
                              {2, "Set Input", E, A | P, 7, 0},
                              {3, "Clear Mode", E, A | P, 2, 0},
                              {4, "Clear Input", E, A | P, 7, 0},
                              {7, "Broadcast", B, A, 1, 0},
                              {8, "Set Value", I, A, UINT32_MAX, 0},
                              {9, "Current Value", I, kRead, UINT32_MAX, 0}});
  // The numbering has a gap: 6 belongs to no parameter.
  EXPECT_FALSE(lStamp.HasParameter(6u));
  QvString lText;
  ASSERT_EQ(QV_RESULT_OK, lStamp.GetParameter(QvString("Set Input"), lText));
  // Asked for as text, an enumeration gives the name of its value; value 0 of this one is "Q3".
  EXPECT_EQ("Q3", std::string(lText.c_str()));
}

TEST(Timestamp, ControlWordBothWays) {
  TimestampSetup lSetup("127.51.1.2");
  QvDeviceExtension& lStamp = lSetup.Stamp();
  const std::pair<uint32_t, int64_t> kValues[] = {
      {QvTimestamp::GRANULARITY, 1}, {QvTimestamp::SET_MODE, 2},    {QvTimestamp::SET_INPUT, 3},
      {QvTimestamp::CLEAR_MODE, 1},  {QvTimestamp::CLEAR_INPUT, 7}, {QvTimestamp::COUNTER_SELECT, 1}};
  for (const auto& [lID, lValue] : kValues) ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(lID, lValue));
  // Drops what was recorded so far, so the log below holds the save alone.
  lSetup.mBench.Forget();
  ASSERT_EQ(QV_RESULT_OK, lStamp.SaveToDevice()) << qvtest::LastError(lStamp);
  // One write carries the six settings: 1 for granularity, 2 << 3 for set mode, 3 << 6 for set
  // input, 1 << 10 for clear mode, 7 << 13 for clear input and 1 << 17 for counter select add up
  // to 0x2E4D1.
  EXPECT_EQ((Writes{{220, 0x0002E4D1u}}), lSetup.mBench.RegisterWrites());

  // Unnamed bits are ignored when read; a field out of its range (Set Mode 3) keeps its value.
  ASSERT_EQ(QV_RESULT_OK, lSetup.mBench.Engine().WriteRegister(220, uint32_t(0xFFFD1B1Au)));
  ASSERT_EQ(QV_RESULT_OK, lStamp.LoadFromDevice());
  // Read with the same shifts, the lower half 0x1B1A gives granularity 2, set input 4, clear mode
  // 2 and clear input 0. Set mode reads as 3, beyond its maximum of 2, so the earlier 2 stays. Bit
  // 17 is clear in the upper half 0xFFFD, hence counter 0, while the ones around it have no
  // effect.
  const std::pair<uint32_t, int64_t> kLoaded[] = {
      {QvTimestamp::GRANULARITY, 2}, {QvTimestamp::SET_MODE, 2},    {QvTimestamp::SET_INPUT, 4},
      {QvTimestamp::CLEAR_MODE, 2},  {QvTimestamp::CLEAR_INPUT, 0}, {QvTimestamp::COUNTER_SELECT, 0}};
  for (const auto& [lID, lValue] : kLoaded) EXPECT_EQ(lValue, lStamp.GetParameterInt(lID)) << lID;
}

TEST(Timestamp, SetValueAndCountAreAskedOfTheDevice) {
  TimestampSetup lSetup("127.51.1.3");
  QvDeviceExtension& lStamp = lSetup.Stamp();
  FlagLog lFlags(lSetup.mBench.Device(), "127.51.1.3");
  lSetup.mBench.Forget();
  // Setting this parameter writes register 224 at once; no SaveToDevice is needed.
  ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::SET_VALUE), int64_t(5)));
  EXPECT_EQ((Writes{{224, 5}}), lSetup.mBench.RegisterWrites());
  EXPECT_EQ((std::vector<uint32_t>{0}), lFlags.Take()) << "to the device alone";

  // A check writes nothing and leaves the broadcast request for the real set.
  ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::BROADCAST), true));
  lSetup.mBench.Forget();
  // The third argument asks for a check only.
  ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::SET_VALUE), int64_t(6), true));
  EXPECT_TRUE(lSetup.mBench.RegisterWrites().empty());
  EXPECT_TRUE(lStamp.GetParameterBool(uint32_t(QvTimestamp::BROADCAST)));

  // Reading asks registers 224 and 228 and writes nothing back.
  ASSERT_EQ(QV_RESULT_OK, lSetup.mBench.Engine().WriteRegister(224, uint32_t(77)));
  ASSERT_EQ(QV_RESULT_OK, lSetup.mBench.Engine().WriteRegister(228, uint32_t(0xFFFFFFF0u)));
  lSetup.mBench.Forget();
  int64_t lValue = 0;
  ASSERT_EQ(QV_RESULT_OK, lStamp.GetParameter(uint32_t(QvTimestamp::SET_VALUE), lValue));
  EXPECT_EQ(77, lValue);
  ASSERT_EQ(QV_RESULT_OK, lStamp.GetParameter(uint32_t(QvTimestamp::CURRENT_VALUE), lValue));
  // The count is unsigned: 0xFFFFFFF0 arrives as 4294967280 and not as -16.
  EXPECT_EQ(0xFFFFFFF0, lValue);
  EXPECT_EQ(0u, lSetup.mBench.Writes());
  // The count is read-only, so a set is refused.
  EXPECT_NE(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::CURRENT_VALUE), int64_t(1)));
}

// "Broadcast" goes with the next write, whichever it is, and is spent by it.
TEST(Timestamp, BroadcastIsOneShot) {
  struct Case {
    const char* mName;
    bool mSave;  // else a set of "Set Value"
  };
  const Case kCases[] = {{.mName = "save", .mSave = true}, {.mName = "set value", .mSave = false}};
  TimestampSetup lSetup("127.51.1.4");
  QvDeviceExtension& lStamp = lSetup.Stamp();
  FlagLog lFlags(lSetup.mBench.Device(), "127.51.1.4");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // The same write is made twice in each case, once with the request pending and once without.
    auto lWrite = [&] {
      return c.mSave ? lStamp.SaveToDevice()
                     : lStamp.SetParameter(uint32_t(QvTimestamp::SET_VALUE), int64_t(9));
    };
    ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::BROADCAST), true));
    // Discards earlier entries, so the log holds exactly the two writes that follow.
    lFlags.Take();
    ASSERT_EQ(QV_RESULT_OK, lWrite());
    EXPECT_FALSE(lStamp.GetParameterBool(uint32_t(QvTimestamp::BROADCAST)));
    ASSERT_EQ(QV_RESULT_OK, lWrite());
    // Each call makes one register write. The second entry shows that the request is gone from the
    // command itself and not only from the parameter.
    EXPECT_EQ((std::vector<uint32_t>{CmdLinkFlags::FLAG_BROADCAST, 0}), lFlags.Take());
  }
}

// A write that fails still spends the request; a set value that cannot be written is refused.
TEST(Timestamp, FailedWritesClearBroadcast) {
  TimestampSetup lSetup("127.51.1.5");
  QvDeviceExtension& lStamp = lSetup.Stamp();
  // Succeeds while the device still answers, so the failures below come from stopping it.
  ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::SET_VALUE), int64_t(3)));
  lSetup.mBench.Stop();
  // The request itself needs no device and is accepted with the device stopped.
  ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::BROADCAST), true));
  const QvResult lSaved = lStamp.SaveToDevice();
  EXPECT_NE(QV_RESULT_OK, lSaved);
  EXPECT_EQ(lSaved, ErrorCode(lStamp)) << "the device's record is copied";
  EXPECT_FALSE(lStamp.GetParameterBool(uint32_t(QvTimestamp::BROADCAST)));

  // Needed again, because the failed save has spent the first request.
  ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::BROADCAST), true));
  const QvResult lSet = lStamp.SetParameter(uint32_t(QvTimestamp::SET_VALUE), int64_t(4));
  EXPECT_NE(QV_RESULT_OK, lSet);
  EXPECT_FALSE(lStamp.GetParameterBool(uint32_t(QvTimestamp::BROADCAST)));
  int64_t lValue = 0;
  EXPECT_NE(QV_RESULT_OK, lStamp.GetParameter(uint32_t(QvTimestamp::SET_VALUE), lValue)) << "nor read";
  lSetup.mBench.Device().Disconnect();
}

TEST(Timestamp, SlaveStoresAndRefuses) {
  // Bench is used directly, because TimestampSetup connects in its constructor and the mode has to
  // be chosen before that.
  Bench lBench("127.51.1.6", Stamps());
  QvDevice& lDevice = lBench.Device();
  lDevice.SetParameter(dp::DATA_SENDING_MODE_MASTER, false);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastError(lDevice);
  // A slave is given no extensions, so the two below are built by hand to reach their own checks.
  ASSERT_EQ(0u, lDevice.GetExtensionCount());
  QvTimestamp lStamp(lDevice);
  QvTimestampTriggers lTriggers(lDevice);
  ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::BROADCAST), true));
  lBench.Forget();
  // The refusal comes before any write is tried, which is why the request survives here but not a
  // write that fails on the way.
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lStamp.SaveToDevice());
  EXPECT_EQ("Cannot set Timestamp in multicast slave mode!", qvtest::LastError(lStamp));
  EXPECT_EQ("timestampextension", qvtest::LastErrorSource(lStamp));
  EXPECT_TRUE(lStamp.GetParameterBool(uint32_t(QvTimestamp::BROADCAST))) << "kept for a later write";
  EXPECT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::SET_VALUE), int64_t(8))) << "stored only";
  EXPECT_EQ(QV_RESULT_OK, lTriggers.SetParameter(uint32_t(QvTimestampTriggers::TRIGGER_MASK), int64_t(1)));
  // Arming is accepted as well, although mask 1 would push a trigger on a master.
  EXPECT_EQ(QV_RESULT_OK, lTriggers.SetParameter(uint32_t(QvTimestampTriggers::TRIGGER_ARM), true));
  // Covers the calls since Forget: neither the counter's registers nor the trigger queue were
  // written.
  EXPECT_EQ(0u, lBench.Writes());
}

TEST(Timestamp, OlderDocuments) {
  struct Case {
    const char* mName;
    const char* mInputOutput;
    QvResult mResult;
    std::vector<int64_t> mValues;  // granularity, set mode, set input, clear mode, clear input, counter
    bool mBroadcast;
  };
  // In the order of kIDs. These are set before each load, so the values a failed load leaves
  // behind are known.
  const std::vector<int64_t> kBefore = {0, 1, 2, 0, 5, 0};
  // The rows separate two kinds of failure. With a key missing nothing changes, not even
  // granularity, which was present with 3: the keys are read before the first value is set. With
  // set mode 3 the values are set in turn until one is refused, so granularity is already 1 and
  // the rest keep kBefore. The request is cleared only by a load that finds the element and
  // succeeds.
  const Case kCases[] = {
      {.mName = "every key",
       .mInputOutput = "<timestamp><granularity>3</granularity><set_mode>2</set_mode><set_input>6</set_input>"
                       "<clear_mode>1</clear_mode><clear_input>7</clear_input>"
                       "<counter_select>1</counter_select></timestamp>",
       .mResult = QV_RESULT_OK,
       .mValues = {3, 2, 6, 1, 7, 1},
       .mBroadcast = false},
      {.mName = "no element",
       .mInputOutput = "<pulse_generator id=\"0\"><width>5</width></pulse_generator>",
       .mResult = QV_RESULT_OK,
       .mValues = kBefore,
       .mBroadcast = true},
      {.mName = "a key missing",
       .mInputOutput = "<timestamp><granularity>3</granularity><set_mode>2</set_mode></timestamp>",
       .mResult = QV_RESULT_NOT_FOUND,
       .mValues = kBefore,
       .mBroadcast = true},
      {.mName = "a mode out of range",
       .mInputOutput = "<timestamp><granularity>1</granularity><set_mode>3</set_mode><set_input>6</set_input>"
                       "<clear_mode>1</clear_mode><clear_input>7</clear_input>"
                       "<counter_select>1</counter_select></timestamp>",
       .mResult = QV_RESULT_INVALID_ARGUMENT,
       .mValues = {1, 1, 2, 0, 5, 0},
       .mBroadcast = true},
  };
  const uint32_t kIDs[] = {QvTimestamp::GRANULARITY, QvTimestamp::SET_MODE,    QvTimestamp::SET_INPUT,
                           QvTimestamp::CLEAR_MODE,  QvTimestamp::CLEAR_INPUT, QvTimestamp::COUNTER_SELECT};
  TimestampSetup lSetup("127.51.1.7");
  qvtest::TempFolder lFolder;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // Built for the row rather than taken from the device, so no state passes from one row to the
    // next.
    QvTimestamp lStamp(lSetup.mBench.Device());
    for (size_t i = 0; i < std::size(kIDs); ++i)
      ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(kIDs[i], kBefore[i]));
    ASSERT_EQ(QV_RESULT_OK, lStamp.SetParameter(uint32_t(QvTimestamp::BROADCAST), true));
    auto lDocument = Older(lFolder, c.mInputOutput);
    // The extension looks for its element from the document's current position, so the document
    // has to stand at input_output first.
    ASSERT_EQ(QV_RESULT_OK, lDocument->GotoElement(QvString("camera")));
    ASSERT_EQ(QV_RESULT_OK, lDocument->GotoElement(QvString("input_output")));
    const QvResult lResult = lStamp.LoadFromXML(*lDocument);
    // For a missing key only the failure is checked, not which code it has.
    if (c.mResult == QV_RESULT_NOT_FOUND) {
      EXPECT_NE(QV_RESULT_OK, lResult);
    } else {
      EXPECT_EQ(c.mResult, lResult) << qvtest::LastError(lStamp);
    }
    for (size_t i = 0; i < std::size(kIDs); ++i)
      EXPECT_EQ(c.mValues[i], lStamp.GetParameterInt(kIDs[i])) << i;
    EXPECT_EQ(c.mBroadcast, lStamp.GetParameterBool(uint32_t(QvTimestamp::BROADCAST)));
  }
}

TEST(TimestampTriggers, DeclaresHiddenWorkingValues) {
  TimestampSetup lSetup("127.51.2.1");
  QvDeviceExtension& lTriggers = lSetup.Triggers();
  EXPECT_EQ("Timestamp Triggers", std::string(lTriggers.GetName().c_str()));
  EXPECT_EQ(4100u, lTriggers.GetID());
  EXPECT_EQ(4100u, lTriggers.GetType());
  constexpr uint32_t I = QV_PARAMETER_INTEGER, B = QV_PARAMETER_BOOL;
  constexpr uint32_t H = QV_PARAMETER_ATTRIBUTE_HIDDEN | QV_PARAMETER_ATTRIBUTE_ADVANCED;
  constexpr uint32_t kRead = H | QV_PARAMETER_ATTRIBUTE_READ_ONLY | QV_PARAMETER_ATTRIBUTE_VOLATILE;
  // None of these is persistent. Only "Trigger Fifo Empty" defaults to 1, which matches a queue
  // with nothing in it.
  ExpectDeclarations(lTriggers, {{0, "Trigger Fifo Full", B, kRead, 1, 0},
                                 {1, "Trigger Fifo Empty", B, kRead, 1, 1},
                                 {2, "Trigger Mask", I, H, 15, 0},
                                 {3, "Counter Select", I, H, 1, 0},
                                 {4, "Trigger Time", I, H, UINT32_MAX, 0},
                                 {5, "Trigger Arm", B, H, 1, 0}});
  // Loading and saving touch nothing.
  lSetup.mBench.Forget();
  EXPECT_EQ(QV_RESULT_OK, lTriggers.LoadFromDevice());
  EXPECT_EQ(QV_RESULT_OK, lTriggers.SaveToDevice());
  EXPECT_TRUE(lSetup.mBench.RegisterWrites().empty());
}

TEST(TimestampTriggers, ArmingChecksThenPushes) {
  const char* const kOtherCounter =
      "New trigger must be using the same counter as other triggers in FIFO!  Can change counter when FIFO "
      "is "
      "empty!";
  using Entry = TriggerQueue::Entry;
  // mMask, mCounter and mTime have no default, so each row names them. The other defaults describe
  // an empty queue of four and an arming that succeeds.
  struct Case {
    const char* mName;
    size_t mDepth = 4;
    size_t mQueued = 0;  // entries on counter 1 before the arming
    size_t mFired = 0;   // of which the device has fired so many already
    int64_t mMask, mCounter, mTime;
    bool mCheckOnly = false;
    QvResult mResult = QV_RESULT_OK;
    const char* mText = nullptr;
    Writes mWrites = {};
    std::vector<Entry> mQueue = {};  // after
  };
  // A push is two writes, the time to 236 and then the command to 232. The command has the mask
  // from bit 8, bit 4 set and the counter in bit 0: mask 5 on counter 1 is 0x500 + 0x10 + 1 =
  // 0x511. Mask 0 writes 8 alone, and neither a full queue nor another counter stops it. In the
  // status, bit 1 means empty and bit 0 is the counter last used, so 1 blocks counter 0 and 3 does
  // not.
  const Case kCases[] = {
      {.mName = "mask 5, counter 1, time 1000 on an empty queue",
       .mMask = 5,
       .mCounter = 1,
       .mTime = 1000,
       .mWrites = {{236, 1000}, {232, 0x511}},
       .mQueue = {{1, 5, 1000}}},
      {.mName = "mask 0 on a full queue of the other counter",
       .mDepth = 1,
       .mQueued = 1,
       .mMask = 0,
       .mCounter = 0,
       .mTime = 7,
       .mWrites = {{232, 8}},
       .mQueue = {{1, 1, 0}}},
      {.mName = "a full queue",
       .mDepth = 2,
       .mQueued = 2,
       .mMask = 1,
       .mCounter = 1,
       .mTime = 7,
       .mResult = QV_RESULT_STATE_ERROR,
       .mText = "Timestamp trigger FIFO is full!",
       .mQueue = {{1, 1, 0}, {1, 1, 0}}},
      {.mName = "status 1: counter 0 behind entries of counter 1",
       .mQueued = 1,
       .mMask = 3,
       .mCounter = 0,
       .mTime = 7,
       .mResult = QV_RESULT_STATE_ERROR,
       .mText = kOtherCounter,
       .mQueue = {{1, 1, 0}}},
      {.mName = "status 3: the queue emptied, the counter may change",
       .mQueued = 1,
       .mFired = 1,
       .mMask = 3,
       .mCounter = 0,
       .mTime = 0xFFFFFFFF,
       .mWrites = {{236, 0xFFFFFFFF}, {232, 0x310}},
       .mQueue = {{0, 3, 0xFFFFFFFF}}},
      {.mName = "same counter behind queued entries",
       .mQueued = 2,
       .mMask = 15,
       .mCounter = 1,
       .mTime = 12,
       .mWrites = {{236, 12}, {232, 0xF11}},
       .mQueue = {{1, 1, 0}, {1, 1, 0}, {1, 15, 12}}},
      {.mName = "check only, free queue", .mMask = 5, .mCounter = 1, .mTime = 1000, .mCheckOnly = true},
      {.mName = "check only, full queue",
       .mDepth = 1,
       .mQueued = 1,
       .mMask = 5,
       .mCounter = 1,
       .mTime = 1000,
       .mCheckOnly = true,
       .mResult = QV_RESULT_STATE_ERROR,
       .mText = "Timestamp trigger FIFO is full!",
       .mQueue = {{1, 1, 0}}},
      {.mName = "check only, other counter",
       .mQueued = 1,
       .mMask = 5,
       .mCounter = 0,
       .mTime = 1000,
       .mCheckOnly = true,
       .mResult = QV_RESULT_STATE_ERROR,
       .mText = kOtherCounter,
       .mQueue = {{1, 1, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // A new device for each row, because the trigger parameters and the armed state would
    // otherwise carry over.
    TimestampSetup lSetup("127.51.2.2");
    // Has to be in place before the arming, since it supplies the status that is checked and takes
    // the pushes.
    TriggerQueue lQueue(lSetup.mBench.Engine(), c.mDepth);
    lQueue.Fill(1, c.mQueued);
    // Firing takes entries off again: one queued and one fired leaves an empty queue whose last
    // counter was 1.
    for (size_t i = 0; i < c.mFired; ++i) lQueue.Fire();
    QvDeviceExtension& lTriggers = lSetup.Triggers();
    ASSERT_EQ(QV_RESULT_OK, lTriggers.SetParameter(uint32_t(QvTimestampTriggers::TRIGGER_MASK), c.mMask));
    ASSERT_EQ(QV_RESULT_OK,
              lTriggers.SetParameter(uint32_t(QvTimestampTriggers::COUNTER_SELECT), c.mCounter));
    ASSERT_EQ(QV_RESULT_OK, lTriggers.SetParameter(uint32_t(QvTimestampTriggers::TRIGGER_TIME), c.mTime));
    // The log starts here, so it shows only what the arming writes.
    lSetup.mBench.Forget();
    EXPECT_EQ(c.mResult,
              lTriggers.SetParameter(uint32_t(QvTimestampTriggers::TRIGGER_ARM), true, c.mCheckOnly));
    if (c.mText != nullptr) {
      EXPECT_EQ(c.mText, qvtest::LastError(lTriggers));
      EXPECT_EQ("timestamptriggersextension", qvtest::LastErrorSource(lTriggers));
    }
    // A refused or check-only arming expects an empty list, so the time must not be written before
    // the checks have passed.
    EXPECT_EQ(c.mWrites, lSetup.mBench.RegisterWrites());
    EXPECT_EQ(c.mQueue, lQueue.Entries());
    // The parameter reads true only after an arming that was carried out. Mask 0 counts as one; a
    // check does not.
    const bool lArmed = c.mResult == QV_RESULT_OK && !c.mCheckOnly;
    EXPECT_EQ(lArmed, lTriggers.GetParameterBool(uint32_t(QvTimestampTriggers::TRIGGER_ARM)));
  }
}

TEST(TimestampTriggers, FullAndEmptyAreReadFromTheQueue) {
  struct Case {
    size_t mQueued;
    bool mFull, mEmpty;
  };
  const Case kCases[] = {{.mQueued = 0, .mFull = false, .mEmpty = true},
                         {.mQueued = 1, .mFull = false, .mEmpty = false},
                         {.mQueued = 2, .mFull = true, .mEmpty = false}};
  TimestampSetup lSetup("127.51.2.3");
  QvDeviceExtension& lTriggers = lSetup.Triggers();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mQueued);
    // With a depth of 2 the three rows cover empty, partly filled and full. Each queue ends with
    // its row, so none is left when the register is written directly after the loop.
    TriggerQueue lQueue(lSetup.mBench.Engine(), 2);
    lQueue.Fill(0, c.mQueued);
    // Start from the opposite of the expected values, so a read that left them alone would fail.
    bool lFull = !c.mFull, lEmpty = !c.mEmpty;
    ASSERT_EQ(QV_RESULT_OK, lTriggers.GetParameter(uint32_t(QvTimestampTriggers::FIFO_FULL), lFull));
    ASSERT_EQ(QV_RESULT_OK, lTriggers.GetParameter(uint32_t(QvTimestampTriggers::FIFO_EMPTY), lEmpty));
    EXPECT_EQ(c.mFull, lFull);
    EXPECT_EQ(c.mEmpty, lEmpty);
  }
  // Status 2 read straight from the register: empty.
  ASSERT_EQ(QV_RESULT_OK, lSetup.mBench.Engine().WriteRegister(232, uint32_t(2)));
  bool lEmpty = false;
  ASSERT_EQ(QV_RESULT_OK, lTriggers.GetParameter(uint32_t(QvTimestampTriggers::FIFO_EMPTY), lEmpty));
  EXPECT_TRUE(lEmpty);
}

// Arming without the queue's state queues nothing and says why, rather than storing the value as if
// the trigger had been queued.
TEST(TimestampTriggers, AnUnreadableStatusFailsTheArming) {
  struct Case {
    const char* mName;
    int64_t mMask;
    bool mArm;  // else "Trigger Fifo Full" is read
  };
  // Mask 0 is exempt from the checks for a full queue and for the counter, yet its arming must
  // fail here as well: it too depends on the status read.
  const Case kCases[] = {{.mName = "arming mask 5", .mMask = 5, .mArm = true},
                         {.mName = "arming mask 0", .mMask = 0, .mArm = true},
                         {.mName = "reading full", .mMask = 5, .mArm = false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // A device error takes the connection down: a fresh one for each case.
    TimestampSetup lSetup("127.51.2.4");
    TriggerQueue lQueue(lSetup.mBench.Engine(), 4);
    QvDeviceExtension& lTriggers = lSetup.Triggers();
    ASSERT_EQ(QV_RESULT_OK, lTriggers.SetParameter(uint32_t(QvTimestampTriggers::TRIGGER_MASK), c.mMask));
    // Set after the connection and the mask, so that those still succeed and the status read is
    // what fails.
    lSetup.mBench.RefuseReads(232);
    lSetup.mBench.Forget();
    bool lFull = false;
    const QvResult lResult = c.mArm ? lTriggers.SetParameter(uint32_t(QvTimestampTriggers::TRIGGER_ARM), true)
                                    : lTriggers.GetParameter(uint32_t(QvTimestampTriggers::FIFO_FULL), lFull);
    EXPECT_EQ(QV_RESULT_DEVICE_ERROR, lResult);
    EXPECT_EQ(lResult, ErrorCode(lTriggers)) << "the device's record is copied";
    EXPECT_FALSE(lTriggers.GetParameterBool(uint32_t(QvTimestampTriggers::TRIGGER_ARM)));
    // Only the two registers of the trigger queue are ruled out; a write elsewhere, as when the
    // connection goes down, does not matter here.
    for (const auto& [lAddress, lValue] : lSetup.mBench.RegisterWrites()) {
      EXPECT_NE(232u, lAddress);
      EXPECT_NE(236u, lAddress);
    }
    // The device's side has to agree: no command reached the queue.
    EXPECT_TRUE(lQueue.Commands().empty());
  }
}
