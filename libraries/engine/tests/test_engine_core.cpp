// The engine without a network: its spaces and their bounds, identity and bandwidth, block IDs, the
// extension set and the order of its hooks, and the flat interface. Packets are fed to the dispatch
// directly and the answers caught where the transport would send them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QvCommandPackets.h"
#include "QvEngine.h"
#include "QvEngineExtension.h"
#include "qv_test.h"
#include "udp_client.h"

using qvtest::Bytes;
using qvtest::Command;
using qvtest::LE32;

namespace {

// Checks the engine in memory, with TestEngine in place of a transport. Feed passes a command to
// ProcessPacket, which updates the register and config spaces and calls the extension hooks;
// answers come out through SendPacket and collect in mSent. LogExtension writes its hooks as text
// lines into a vector that several extensions and the engine can share, so one comparison checks
// both which hooks ran and in what order. Most tests build their own engine, so no state passes
// between them.
class TestEngine : public QvEngine {
 public:
  using QvEngine::GetNextBlockID;
  using QvEngine::ProcessPacket;
  using QvEngine::SetFullCommandSizes;

  // One answer with its addressing. The bytes are copied, because the pointer given to SendPacket
  // need not stay valid after the call.
  struct Sent {
    Bytes mData;
    uint32_t mAddress;
    unsigned short mDstPort;
    unsigned short mSrcPort;
  };
  std::vector<Sent> mSent;
  // Null means no logging. Pointing it at the extensions' log puts the engine's own write hook in
  // sequence with theirs.
  std::vector<std::string>* mLog = nullptr;
  // Cleared by a test to make GetAddresses fail as if there were no link.
  bool mLink = true;

  // A fixed result that takes no part in networking; FlatInterface expects it back to show that
  // the flat function reaches this override.
  QvResult Connect(const QvAdapterID&) override { return QV_RESULT_NOT_SUPPORTED; }
  QvResult SendData(const void*, uint32_t, uint32_t, unsigned short, QvResultEvent*, QvEngineSharedMemory*,
                    bool) override {
    return QV_RESULT_NOT_SUPPORTED;
  }

  // A command from 127.0.0.9:40000 on the command port.
  void Feed(const Bytes& aPacket, unsigned short aPort = DEVICE_PORT_COMMAND) {
    // The answer, if there is one, is already in mSent when this returns, so tests can check it
    // without waiting.
    ProcessPacket(aPacket.data(), uint32_t(aPacket.size()), aPort, qvtest::AddressOf("127.0.0.9"), 40000);
  }

 protected:
  // The fixed addresses turn up again in the identification answer, where IdentificationNeedsALink
  // compares them byte by byte.
  QvResult GetAddresses(unsigned char* aEth, unsigned char* aIp) override {
    if (!mLink) return QV_RESULT_NOT_CONNECTED;
    const unsigned char kMAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const unsigned char kIP[4] = {127, 0, 0, 9};
    memcpy(aEth, kMAC, 6);
    memcpy(aIp, kIP, 4);
    return QV_RESULT_OK;
  }
  void OnRegisterWrite(uint32_t aAddress) override {
    // Runs before the extensions' write hooks, as the order expected in
    // HooksRunInSetOrderAroundTheStore shows.
    if (mLog != nullptr) mLog->push_back("engine write " + std::to_string(aAddress));
  }
  QvResult ReceivePacket(unsigned char*, uint32_t*, unsigned short*, uint32_t*, unsigned short*) override {
    return QV_RESULT_DRIVER_ERROR;
  }
  QvResult SendPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                      unsigned short aDstPort, unsigned short aSrcPort) override {
    mSent.push_back(Sent{Bytes(aData, aData + aDataSize), aAddress, aDstPort, aSrcPort});
    return QV_RESULT_OK;
  }
};

// Writes every hook it sees into a shared log, under its name; may take actions over.
class LogExtension : public QvEngineExtension {
 public:
  // The log is held by reference and must outlive the extension.
  LogExtension(std::vector<std::string>& aLog, std::string aName) : mLog(aLog), mName(std::move(aName)) {}
  // Disconnects while the overrides and their members still exist; in the base destructor they
  // would be gone. The result does not matter, since an extension that was not connected just
  // reports so.
  ~LogExtension() override { Disconnect(); }

  bool mTakeActions = false;
  // Run from inside the reset dispatch, after the log line, so that a test can change the
  // extension set at that moment.
  std::function<void()> mOnReset;

  bool OnAction(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                unsigned short aPort) override {
    // Byte 6 is the low byte of the action code, so 0x2004 is logged as 4. The size counts the 10
    // header bytes, and the 1 or 0 after it tells whether the sender was 127.0.0.9.
    mLog.push_back(mName + " action " + std::to_string(aData[6]) + " " + std::to_string(aDataSize) + " " +
                   std::to_string(aAddress == qvtest::AddressOf("127.0.0.9")) + " " + std::to_string(aPort));
    // True ends the dispatch: later extensions and the engine's own handling do not see the
    // action.
    return mTakeActions;
  }
  void OnConfigRead(uint32_t aAddress) override {
    mLog.push_back(mName + " config read " + std::to_string(aAddress));
  }
  void OnConfigWrite(uint32_t aAddress) override {
    mLog.push_back(mName + " config write " + std::to_string(aAddress));
  }
  void OnModuleReset() override {
    mLog.push_back(mName + " reset");
    if (mOnReset) mOnReset();
  }
  void OnRegisterRead(uint32_t aAddress) override {
    mLog.push_back(mName + " read " + std::to_string(aAddress));
  }
  void OnRegisterWrite(uint32_t aAddress) override {
    mLog.push_back(mName + " write " + std::to_string(aAddress));
  }
  void OnUnknownAction(const unsigned char* aData, uint32_t aDataSize, uint32_t,
                       unsigned short aPort) override {
    mLog.push_back(mName + " unknown " + std::to_string(aData[6]) + " " + std::to_string(aDataSize) + " " +
                   std::to_string(aPort));
  }

 private:
  std::vector<std::string>& mLog;
  std::string mName;
};

// Three extensions named a, b, c in address order, which is the order of every dispatch.
struct ThreeExtensions {
  // Must stay declared before mArray: members are built in declaration order and destroyed in
  // reverse, so the log exists for as long as the extensions that refer to it.
  std::vector<std::string> mLog;
  LogExtension mArray[3] = {{mLog, "a"}, {mLog, "b"}, {mLog, "c"}};
  LogExtension& a = mArray[0];
  LogExtension& b = mArray[1];
  LogExtension& c = mArray[2];

  explicit ThreeExtensions(QvEngine& aEngine) {
    // Connected out of order: the set orders them.
    for (int i : {2, 0, 1}) EXPECT_EQ(QV_RESULT_OK, mArray[i].Connect(&aEngine));
  }
};

}  // namespace

// Pins the values that a new engine reports before anything is written.
TEST(EngineCore, ConstructionValues) {
  TestEngine lEngine;
  EXPECT_FALSE(lEngine.IsConnected());
  EXPECT_EQ(1440, lEngine.GetPacketSize());
  uint32_t lRegister = 0;
  // Register 8 is the store behind GetPacketSize, so both must show the same default.
  EXPECT_EQ(QV_RESULT_OK, lEngine.ReadRegister(8, &lRegister));
  EXPECT_EQ(1440u, lRegister);
  EXPECT_EQ(0, lEngine.GetMulticastGroup());
  EXPECT_EQ(255, lEngine.GetModuleID());
  EXPECT_EQ(0, lEngine.GetSubID());
  EXPECT_EQ(2, lEngine.GetVersionMajor());
  EXPECT_EQ(1, lEngine.GetVersionMinor());
  EXPECT_EQ(120000000u, lEngine.GetMaximumBandwidth());
  EXPECT_EQ(0u, lEngine.GetBlockID());
  // Everything else starts at zero.
  for (uint32_t lAddress : {0u, 4u, 12u, 32760u}) {
    EXPECT_EQ(QV_RESULT_OK, lEngine.ReadRegister(lAddress, &lRegister));
    EXPECT_EQ(0u, lRegister) << lAddress;
  }
  // Starts at 1 so that a read which stored nothing would not pass for a zero.
  unsigned short lConfig = 1;
  EXPECT_EQ(QV_RESULT_OK, lEngine.ReadConfig(124, &lConfig));
  EXPECT_EQ(0, lConfig);
}

// The address is first rounded down to the value's size, then the whole value must fit. Register
// 32763 becomes 32760 and fits as 32 bits, while 32764 does not; as 16 bits, 32765 becomes 32764
// and still fits, but 32766 does not. The config space behaves alike, with 16 bits fitting at 124
// and 32 bits only up to 120.
TEST(EngineCore, SpaceBounds) {
  enum Space { kRegister32, kRegister16, kConfig32, kConfig16 };
  struct Case {
    Space mSpace;
    uint32_t mAddress;
    QvResult mResult;
  };
  const Case kCases[] = {
      {kRegister32, 32760, QV_RESULT_OK},
      {kRegister32, 32763, QV_RESULT_OK},
      {kRegister32, 32764, QV_RESULT_NOT_SUPPORTED},
      {kRegister32, 0xFFFFFFFF, QV_RESULT_NOT_SUPPORTED},
      {kRegister16, 32765, QV_RESULT_OK},
      {kRegister16, 32766, QV_RESULT_NOT_SUPPORTED},
      {kConfig32, 123, QV_RESULT_OK},
      {kConfig32, 124, QV_RESULT_NOT_SUPPORTED},
      {kConfig16, 125, QV_RESULT_OK},
      {kConfig16, 126, QV_RESULT_NOT_SUPPORTED},
  };
  for (const Case& lCase : kCases) {
    // A fresh engine for each case keeps a value written by one from hiding a failed write in the
    // next.
    TestEngine lEngine;
    // Neither 7 is an expected value: a refused read must set its output to 0, and a 7 left over
    // would show that it did not.
    uint32_t lWide = 7;
    unsigned short lNarrow = 7;
    QvResult lWrite = 0, lRead = 0;
    uint32_t lValue = 0;
    switch (lCase.mSpace) {
      case kRegister32:
        // The cast chooses the 32-bit overload; the unsigned short casts below choose the 16-bit
        // one.
        lWrite = lEngine.WriteRegister(lCase.mAddress, uint32_t(0xCAFE0001));
        lRead = lEngine.ReadRegister(lCase.mAddress, &lWide);
        lValue = lWide;
        break;
      case kRegister16:
        lWrite = lEngine.WriteRegister(lCase.mAddress, (unsigned short)0xCA01);
        lRead = lEngine.ReadRegister(lCase.mAddress, &lNarrow);
        lValue = lNarrow;
        break;
      case kConfig32:
        lWrite = lEngine.WriteConfig(lCase.mAddress, uint32_t(0xCAFE0001));
        lRead = lEngine.ReadConfig(lCase.mAddress, &lWide);
        lValue = lWide;
        break;
      case kConfig16:
        lWrite = lEngine.WriteConfig(lCase.mAddress, (unsigned short)0xCA01);
        lRead = lEngine.ReadConfig(lCase.mAddress, &lNarrow);
        lValue = lNarrow;
        break;
    }
    SCOPED_TRACE(testing::Message() << "space " << lCase.mSpace << " address " << lCase.mAddress);
    EXPECT_EQ(lCase.mResult, lWrite);
    EXPECT_EQ(lCase.mResult, lRead);
    uint32_t lExpected = lCase.mSpace == kRegister16 || lCase.mSpace == kConfig16 ? 0xCA01u : 0xCAFE0001u;
    EXPECT_EQ(lCase.mResult == QV_RESULT_OK ? lExpected : 0u, lValue);
  }
}

// Narrow and wide accesses share the same bytes, low byte first, and misaligned addresses are
// rounded down.
TEST(EngineCore, SpacesAreByteAddressedLittleEndian) {
  TestEngine lEngine;
  ASSERT_EQ(QV_RESULT_OK, lEngine.WriteRegister(12, uint32_t(0x11223344)));
  unsigned short lHalf = 0;
  lEngine.ReadRegister(12, &lHalf);
  EXPECT_EQ(0x3344, lHalf);
  lEngine.ReadRegister(13, &lHalf);  // low bit cleared
  EXPECT_EQ(0x3344, lHalf);
  // 0x11223344 at 12 is stored as 44 33 22 11, so the half word at 14 is made of 22 11 and reads
  // 0x1122.
  lEngine.ReadRegister(14, &lHalf);
  EXPECT_EQ(0x1122, lHalf);
  // Address 15 is rounded down to 14, so this replaces the upper half of the word at 12 and leaves
  // 0x3344 below it.
  ASSERT_EQ(QV_RESULT_OK, lEngine.WriteRegister(15, (unsigned short)0xABCD));
  uint32_t lWord = 0;
  lEngine.ReadRegister(13, &lWord);  // two low bits cleared
  EXPECT_EQ(0xABCD3344u, lWord);

  ASSERT_EQ(QV_RESULT_OK, lEngine.WriteConfig(6, (unsigned short)0x0102));
  // The multicast group is config 6, which is also the upper half of the 32-bit word at 4.
  EXPECT_EQ(0x0102, lEngine.GetMulticastGroup());
  lEngine.ReadConfig(4, &lWord);
  EXPECT_EQ(0x01020000u, lWord);
  // Register 8 is written as 32 bits and read as 16.
  ASSERT_EQ(QV_RESULT_OK, lEngine.WriteRegister(8, uint32_t(0x00018000)));
  // Only the low 16 bits count: 0x00018000 gives a packet size of 0x8000.
  EXPECT_EQ(0x8000, lEngine.GetPacketSize());
}

// A command that covers several values must not step past the top of the 32-bit range and come out
// at address 0.
TEST(EngineCore, CommandAddressesDoNotWrapIntoTheSpace) {
  TestEngine lEngine;
  lEngine.WriteRegister(0, uint32_t(0x55));
  lEngine.WriteConfig(0, (unsigned short)0x66);
  // Eight bytes from 0xFFFFFFFC are two words, and 0xFFFFFFFC + 4 wraps to 0. If the second were
  // stored there, register 0 would hold 2 instead of 0x55.
  lEngine.Feed(Command(OPCODE_WRITE_REGISTERS, 1, 8, 0xFFFFFFFC, {1, 0, 0, 0, 2, 0, 0, 0}));
  // The same with 16-bit values: 0xFFFFFFFE + 2 wraps to 0, where 0x66 must survive.
  lEngine.Feed(Command(OPCODE_WRITE_CONFIGS, 2, 4, 0xFFFFFFFE, {1, 0, 2, 0}));
  lEngine.Feed(Command(OPCODE_READ_REGISTERS, 3, 8, 0xFFFFFFFC));
  lEngine.Feed(Command(OPCODE_READ_CONFIGS, 4, 4, 0xFFFFFFFE));
  uint32_t lRegister = 0;
  unsigned short lConfig = 0;
  lEngine.ReadRegister(0, &lRegister);
  lEngine.ReadConfig(0, &lConfig);
  EXPECT_EQ(0x55u, lRegister);
  EXPECT_EQ(0x66, lConfig);
  // Commands out of range are still answered, the two writes as well as the two reads.
  ASSERT_EQ(4u, lEngine.mSent.size());
  // The data after the 10-byte header must be all zeros; a wrapped read would show 0x55 in its
  // second word.
  EXPECT_EQ(Bytes(8, 0), Bytes(lEngine.mSent[2].mData.begin() + 10, lEngine.mSent[2].mData.end()));
  EXPECT_EQ(Bytes(4, 0), Bytes(lEngine.mSent[3].mData.begin() + 10, lEngine.mSent[3].mData.end()));
}

TEST(EngineCore, BandwidthLimitAndBlockIDs) {
  TestEngine lEngine;
  EXPECT_EQ(QV_RESULT_OK, lEngine.SetMaximumBandwidth(1000));
  // The limit itself is allowed and one more is refused, with the earlier value kept.
  EXPECT_EQ(QV_RESULT_OK, lEngine.SetMaximumBandwidth(120000000));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lEngine.SetMaximumBandwidth(120000001));
  EXPECT_EQ(120000000u, lEngine.GetMaximumBandwidth());
  QvErrorInfo lInfo;
  lEngine.GetErrorInfo(&lInfo);
  EXPECT_STREQ("The maximum bandwidth value must not exceed 120000000.", lInfo.mMessage);

  EXPECT_EQ(0u, lEngine.GetNextBlockID());
  EXPECT_EQ(1u, lEngine.GetNextBlockID());
  EXPECT_EQ(2u, lEngine.GetNextBlockID());
  lEngine.SetBlockID(100);
  // GetNextBlockID returns the current ID and then advances it, so SetBlockID names the next one
  // handed out. After 100 and 101 GetBlockID shows 102 without using it up.
  EXPECT_EQ(100u, lEngine.GetNextBlockID());
  EXPECT_EQ(101u, lEngine.GetNextBlockID());
  EXPECT_EQ(102u, lEngine.GetBlockID());
}

// The failed call also leaves its message in the engine's error info.
TEST(EngineCore, DisconnectWhenNotConnected) {
  TestEngine lEngine;
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lEngine.Disconnect());
  QvErrorInfo lInfo;
  lEngine.GetErrorInfo(&lInfo);
  EXPECT_STREQ("The engine is not connected", lInfo.mMessage);
}

TEST(EngineCore, ExtensionSetResults) {
  TestEngine lEngine;
  std::vector<std::string> lLog;
  LogExtension lExtension(lLog, "x");
  // The same situation has two results: the engine does not find the extension in its set, while
  // the extension itself knows that it has no engine.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, lEngine.DisconnectExtension(&lExtension));
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lExtension.Disconnect());
  EXPECT_EQ(QV_RESULT_OK, lExtension.Connect(&lEngine));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lExtension.Connect(&lEngine));
  // Connected twice, held once.
  EXPECT_EQ(QV_RESULT_OK, lEngine.ConnectExtension(&lExtension));
  lEngine.Feed(Command(OPCODE_READ_REGISTERS, 1, 4, 0));
  EXPECT_EQ((std::vector<std::string>{"x read 0"}), lLog);
  EXPECT_EQ(QV_RESULT_OK, lExtension.Disconnect());
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lExtension.Disconnect());
  lEngine.Feed(Command(OPCODE_READ_REGISTERS, 2, 4, 0));
  // Still the one line from before: the second read was fed after the disconnect.
  EXPECT_EQ(1u, lLog.size());
}

// For a register write the engine's hook comes first, then the extensions in set order. Config
// writes show no engine line because TestEngine overrides the register hook only.
TEST(EngineCore, HooksRunInSetOrderAroundTheStore) {
  TestEngine lEngine;
  ThreeExtensions lExt(lEngine);
  lEngine.mLog = &lExt.mLog;
  lEngine.Feed(Command(OPCODE_READ_REGISTERS, 1, 4, 16));
  lEngine.Feed(Command(OPCODE_WRITE_REGISTERS, 2, 4, 20, LE32(5)));
  lEngine.Feed(Command(OPCODE_READ_CONFIGS, 3, 2, 6));
  lEngine.Feed(Command(OPCODE_WRITE_CONFIGS, 4, 2, 8, {1, 0}));
  EXPECT_EQ((std::vector<std::string>{"a read 16", "b read 16", "c read 16", "engine write 20", "a write 20",
                                      "b write 20", "c write 20", "a config read 6", "b config read 6",
                                      "c config read 6", "a config write 8", "b config write 8",
                                      "c config write 8"}),
            lExt.mLog);
  EXPECT_EQ(4u, lEngine.mSent.size());
}

// Actions are offered to the extensions in order until one takes them, even those the engine would
// otherwise answer itself.
TEST(EngineCore, AnActionTakenByAnExtensionGoesNoFurther) {
  TestEngine lEngine;
  ThreeExtensions lExt(lEngine);
  lExt.b.mTakeActions = true;
  // The log has a and b for each code but not c, and neither reset nor unknown hooks follow. The
  // second code, 0x2004, appears as 4 because only its low byte is logged.
  for (uint32_t lCode : {0u, 0x2004u, 28u}) lEngine.Feed(Command(OPCODE_ACTION, 1, 0, lCode));
  EXPECT_EQ(
      (std::vector<std::string>{"a action 0 10 1 40000", "b action 0 10 1 40000", "a action 4 10 1 40000",
                                "b action 4 10 1 40000", "a action 28 10 1 40000", "b action 28 10 1 40000"}),
      lExt.mLog);
  // With the action taken, the engine sends no answer of its own.
  EXPECT_TRUE(lEngine.mSent.empty());
}

// All three extensions decline both actions, so the engine goes on itself: the reset runs the
// reset hooks and is answered, while grab control, which the bare engine does not handle, ends in
// the unknown hooks.
TEST(EngineCore, ModuleResetAndUnknownActions) {
  TestEngine lEngine;
  ThreeExtensions lExt(lEngine);
  lEngine.WriteRegister(12, uint32_t(77));
  lEngine.Feed(Command(OPCODE_ACTION, 0x0102, 0, ACTION_MODULE_RESET));
  // Four bytes of data after the 10-byte header make the size of 14 seen in the log.
  lEngine.Feed(Command(OPCODE_ACTION, 0x0103, 4, ACTION_GRAB_CONTROL, LE32(3)));
  EXPECT_EQ(
      (std::vector<std::string>{"a action 4 10 1 40000", "b action 4 10 1 40000", "c action 4 10 1 40000",
                                "a reset", "b reset", "c reset", "a action 28 14 1 40000",
                                "b action 28 14 1 40000", "c action 28 14 1 40000", "a unknown 28 14 40000",
                                "b unknown 28 14 40000", "c unknown 28 14 40000"}),
      lExt.mLog);
  // One answer, to the module reset, from the command port to the sender; no register reset.
  ASSERT_EQ(1u, lEngine.mSent.size());
  // The answer repeats the command's ID 0x0102 as 02 01 and the action code 0x2004 as 04 20 00 00,
  // low byte first.
  EXPECT_EQ((Bytes{0x09, 0x00, 0x02, 0x01, 0x00, 0x00, 0x04, 0x20, 0x00, 0x00}), lEngine.mSent[0].mData);
  EXPECT_EQ(DEVICE_PORT_COMMAND, lEngine.mSent[0].mSrcPort);
  EXPECT_EQ(40000, lEngine.mSent[0].mDstPort);
  EXPECT_EQ(qvtest::AddressOf("127.0.0.9"), lEngine.mSent[0].mAddress);
  uint32_t lValue = 0;
  lEngine.ReadRegister(12, &lValue);
  EXPECT_EQ(77u, lValue);
}

TEST(EngineCore, ExtensionsMayChangeTheSetDuringADispatch) {
  TestEngine lEngine;
  ThreeExtensions lExt(lEngine);
  // a takes b out while the reset is being dispatched: b is not called, c still is.
  lExt.a.mOnReset = [&] { lExt.b.Disconnect(); };
  lEngine.Feed(Command(OPCODE_ACTION, 1, 0, ACTION_MODULE_RESET));
  std::vector<std::string> lResets;
  // The action lines logged by all three before the reset hooks are left out, b's included, since
  // b was still connected then.
  for (const std::string& lLine : lExt.mLog) {
    if (lLine.find("reset") != std::string::npos) lResets.push_back(lLine);
  }
  EXPECT_EQ((std::vector<std::string>{"a reset", "c reset"}), lResets);
}

// The answer carries the device's addresses, so without them there is nothing to send.
TEST(EngineCore, IdentificationNeedsALink) {
  TestEngine lEngine;
  lEngine.SetModuleID(0x42);
  lEngine.SetSubID(3);
  lEngine.SetVersionMajor(4);
  lEngine.SetVersionMinor(5);
  lEngine.Feed(Command(OPCODE_ACTION, 7, 0, ACTION_IDENTIFY));
  ASSERT_EQ(1u, lEngine.mSent.size());
  // 10 header bytes and 52 of data; whatever the head below does not cover must be zero.
  Bytes lExpected(62, 0);
  // The IDs set above are at bytes 11 and 12, and the version follows with the minor number before
  // the major, at 14 and 15. Then come the six MAC bytes and the four IP bytes from GetAddresses.
  Bytes lHead = {0x09, 0x00, 0x07, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x42, 0x03, 0x00, 0x05,
                 0x04, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 127,  0,    0,    9,    0,    0,    1};
  std::copy(lHead.begin(), lHead.end(), lExpected.begin());
  EXPECT_EQ(lExpected, lEngine.mSent[0].mData);

  lEngine.mLink = false;
  lEngine.Feed(Command(OPCODE_ACTION, 8, 0, ACTION_IDENTIFY));
  // The count stays at 1: without a link the command is dropped without an error answer.
  EXPECT_EQ(1u, lEngine.mSent.size());
}

// Each value goes in and out through the flat functions, so a setter wired to the wrong field
// would show as a wrong number; the values differ for that reason.
TEST(EngineCore, FlatInterface) {
  // Created with new because QvEngine_Destroy disposes of it at the end of the test.
  TestEngine* lEngine = new TestEngine();
  QvEngine_SetModuleID(lEngine, 9);
  EXPECT_EQ(9, QvEngine_GetModuleID(lEngine));
  QvEngine_SetSubID(lEngine, 8);
  EXPECT_EQ(8, QvEngine_GetSubID(lEngine));
  QvEngine_SetVersionMajor(lEngine, 7);
  EXPECT_EQ(7, QvEngine_GetVersionMajor(lEngine));
  QvEngine_SetVersionMinor(lEngine, 6);
  EXPECT_EQ(6, QvEngine_GetVersionMinor(lEngine));
  QvEngine_SetBlockID(lEngine, 55);
  EXPECT_EQ(55u, QvEngine_GetBlockID(lEngine));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvEngine_SetMaximumBandwidth(lEngine, 120000001));
  EXPECT_EQ(QV_RESULT_OK, QvEngine_SetMaximumBandwidth(lEngine, 5000));
  EXPECT_EQ(5000u, QvEngine_GetMaximumBandwidth(lEngine));
  EXPECT_EQ(1440, QvEngine_GetPacketSize(lEngine));
  EXPECT_EQ(0, QvEngine_GetMulticastGroup(lEngine));
  EXPECT_FALSE(QvEngine_IsConnected(lEngine));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, QvEngine_Disconnect(lEngine));
  QvAdapterID lAdapter;
  // The adapter ID can stay unset, since the override ignores it.
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, QvEngine_Connect(lEngine, &lAdapter));
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, QvEngine_SendData(lEngine, nullptr, 0, 0, 0, nullptr, nullptr, false));
  std::vector<std::string> lLog;
  LogExtension lExtension(lLog, "x");
  EXPECT_EQ(QV_RESULT_OK, QvEngine_ConnectExtension(lEngine, &lExtension));
  EXPECT_EQ(QV_RESULT_OK, QvEngine_DisconnectExtension(lEngine, &lExtension));
  // The second removal finds nothing, which shows that the first really took the extension out of
  // the set.
  EXPECT_EQ(QV_RESULT_NOT_FOUND, QvEngine_DisconnectExtension(lEngine, &lExtension));
  EXPECT_EQ(QV_RESULT_OK, QvEngineExtension_Connect(&lExtension, lEngine));
  EXPECT_TRUE(QvEngineExtension_IsValid(&lExtension));
  // The extension must be out of the set before the engine is destroyed, as it outlives the engine
  // in this scope.
  EXPECT_EQ(QV_RESULT_OK, QvEngineExtension_Disconnect(&lExtension));
  QvEngine_Destroy(lEngine);
}

// A null handle must be harmless everywhere: setters and destroy functions return quietly, getters
// give 0 or false, and functions with a result report an invalid argument.
TEST(EngineCore, FlatInterfaceWithoutHandle) {
  // Forgets assertions recorded by earlier tests, so that the check at the end sees only those
  // raised here.
  qvtest::ResetAssertions();
  QvEngine_Destroy(nullptr);
  QvEngineExtension_Destroy(nullptr);
  QvEngine_SetModuleID(nullptr, 1);
  QvEngine_SetBlockID(nullptr, 1);
  EXPECT_FALSE(QvEngine_IsConnected(nullptr));
  EXPECT_EQ(0u, QvEngine_GetMaximumBandwidth(nullptr));
  EXPECT_EQ(0, QvEngine_GetModuleID(nullptr));
  EXPECT_EQ(0, QvEngine_GetPacketSize(nullptr));
  EXPECT_FALSE(QvEngineExtension_IsValid(nullptr));
  const QvResult kResults[] = {
      QvEngine_SetMaximumBandwidth(nullptr, 1),
      QvEngine_ConnectIndex(nullptr, 0),
      QvEngine_Disconnect(nullptr),
      QvEngine_SendData(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, false),
      QvEngine_ConnectExtension(nullptr, nullptr),
      QvEngine_DisconnectExtension(nullptr, nullptr),
      QvEngineExtension_Connect(nullptr, nullptr),
      QvEngineExtension_Disconnect(nullptr),
  };
  for (QvResult lResult : kResults) EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lResult);
  // The handle check is recorded as an assertion only where debug checks are on; other builds have
  // just the results above to go by.
  if (qvtest::kDebugChecks) {
    EXPECT_EQ("aHandle != 0", qvtest::Assertions().mLastExpression);
  }
}
