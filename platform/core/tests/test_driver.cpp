// Driver devices published by in-process engines: opening by name, replacing and withdrawing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <algorithm>

#include <qvp/driver.h>
#include <qvp/last_error.h>

namespace {

class Echo : public qvp::DriverEndpoint {
 public:
  explicit Echo(uint32_t aTag) : mTag(aTag) {}
  bool IoControl(uint32_t aCode, const void*, uint32_t, void* aOut, uint32_t aOutSize,
                 uint32_t* aBytesReturned) override {
    if (aOutSize < 8) return false;
    uint32_t lWords[2] = {mTag, aCode};
    memcpy(aOut, lWords, 8);
    *aBytesReturned = 8;
    return true;
  }

 private:
  uint32_t mTag;
};

uint32_t TagOf(qvp::DriverEndpoint& aDevice) {
  uint32_t lOut[2] = {};
  uint32_t lReturned = 0;
  EXPECT_TRUE(aDevice.IoControl(0x220000, nullptr, 0, lOut, sizeof(lOut), &lReturned));
  EXPECT_EQ(8u, lReturned);
  EXPECT_EQ(0x220000u, lOut[1]);
  return lOut[0];
}

}  // namespace

TEST(DriverDevices, OpenedByNameUntilWithdrawn) {
  const std::string lName = "\\\\.\\QvTestDriver";
  qvp::SetLastError(0);
  EXPECT_EQ(nullptr, qvp::OpenDriver(lName));
  EXPECT_EQ(uint32_t(ENOENT), qvp::LastError());

  qvp::PublishDriver(lName, std::make_shared<Echo>(1));
  std::shared_ptr<qvp::DriverEndpoint> lFirst = qvp::OpenDriver(lName);
  ASSERT_NE(nullptr, lFirst);
  EXPECT_EQ(1u, TagOf(*lFirst));

  // A new engine under the same name serves later openers; the earlier one keeps its device.
  qvp::PublishDriver(lName, std::make_shared<Echo>(2));
  EXPECT_EQ(2u, TagOf(*qvp::OpenDriver(lName)));
  qvp::WithdrawDriver(lName);
  EXPECT_EQ(nullptr, qvp::OpenDriver(lName));
  EXPECT_EQ(1u, TagOf(*lFirst));
}

namespace {

// Buffered codes (transfer method 0), and one with direct output (method 2).
constexpr uint32_t kAtOnce = 0x220004;
constexpr uint32_t kKept = 0x220008;
constexpr uint32_t kKeptDirect = 0x22000E;
constexpr uint32_t kHandedOn = 0x220010;

// Completes requests of kAtOnce at once (echoing the input, status word in the first input word),
// keeps all others until told, and refuses handles once told to.
class Keeper : public qvp::DriverEndpoint {
 public:
  uint32_t Open(uintptr_t) override { return mRefuse; }
  void Close(uintptr_t aFile) override {
    std::lock_guard<std::mutex> lLock(mLock);
    mClosed.push_back(aFile);
  }
  void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override {
    if (aRequest->Code() == kAtOnce) {
      uint32_t lStatus = 0;
      if (aRequest->InputSize() >= 4) memcpy(&lStatus, aRequest->Input(), 4);
      uint32_t lCount = std::min(aRequest->InputSize(), aRequest->OutputSize());
      if (lCount != 0) memcpy(aRequest->Output(), aRequest->Input(), lCount);
      aRequest->Complete(lStatus, lCount + 100);  // more than the output holds: cut
      return;
    }
    if (aRequest->Code() == kHandedOn) {
      // Kept, and completed by another thread (lost data) before the dispatch returns, as a receive
      // thread ends a read it was just given.
      std::thread([aRequest] { aRequest->Complete(0xE8010002, 0); }).join();
      return;
    }
    std::lock_guard<std::mutex> lLock(mLock);
    mKept.push_back(aRequest);
  }
  std::shared_ptr<qvp::DriverRequest> TakeKept() {
    std::lock_guard<std::mutex> lLock(mLock);
    if (mKept.empty()) return nullptr;
    auto lRequest = mKept.front();
    mKept.erase(mKept.begin());
    return lRequest;
  }

  uint32_t mRefuse = 0;
  std::mutex mLock;
  std::vector<std::shared_ptr<qvp::DriverRequest>> mKept;
  std::vector<uintptr_t> mClosed;
};

}  // namespace

TEST(DriverDevices, InterfaceClassesListDevicesInOrder) {
  qvp::PublishDriver("QvTestIfA", std::make_shared<Keeper>(), "QvTestClass");
  qvp::PublishDriver("QvTestIfB", std::make_shared<Keeper>(), "QvTestClass");
  qvp::PublishDriver("QvTestIfC", std::make_shared<Keeper>(), "QvTestClass");
  qvp::WithdrawDriver("QvTestIfB");
  EXPECT_EQ((std::vector<std::string>{"QvTestIfA", "QvTestIfC"}), qvp::DeviceInterfaces("QvTestClass"));
  EXPECT_TRUE(qvp::DeviceInterfaces("QvNoSuchClass").empty());
  qvp::WithdrawDriver("QvTestIfA");
  qvp::WithdrawDriver("QvTestIfC");
}

TEST(DriverDevices, RequestsCompleteAtOnceOrLaterOrAreEndedByClose) {
  auto lEndpoint = std::make_shared<Keeper>();
  qvp::PublishDriver("QvTestKeeper", lEndpoint);
  EXPECT_EQ(nullptr, qvp::DriverFile::Open("QvTestNoSuchDevice"));
  EXPECT_EQ(uint32_t(ENOENT), qvp::LastError());
  lEndpoint->mRefuse = 0xE801000D;
  EXPECT_EQ(nullptr, qvp::DriverFile::Open("QvTestKeeper"));
  EXPECT_EQ(0xE801000Du, qvp::LastError());
  lEndpoint->mRefuse = 0;

  std::unique_ptr<qvp::DriverFile> lFile = qvp::DriverFile::Open("QvTestKeeper");
  ASSERT_NE(nullptr, lFile);
  ASSERT_NE(0u, lFile->GetHandle());

  // At once: success with the bytes cut to the output, and failure with the status as last error.
  uint32_t lIn[2] = {0x28010000, 7};
  uint32_t lOut[2] = {};
  uint32_t lBytes = 99;
  EXPECT_TRUE(lFile->IoControl(kAtOnce, lIn, 8, lOut, 8, &lBytes));
  EXPECT_EQ(8u, lBytes);
  EXPECT_EQ(7u, lOut[1]);
  lIn[0] = 0xE8010005;
  EXPECT_FALSE(lFile->IoControl(kAtOnce, lIn, 8, nullptr, 0, &lBytes));
  EXPECT_EQ(0xE8010005u, qvp::LastError());
  EXPECT_EQ(0u, lBytes);

  // Pending: the call returns 997 at once; the completion fills the record and signals its event,
  // and only then do the output bytes reach the caller's buffer.
  qvp::Completion lRecord{};
  lRecord.mEvent = qvp::CreateEvent(true, false);
  uint8_t lLate[4] = {};
  EXPECT_FALSE(lFile->IoControl(kKept, nullptr, 0, lLate, 4, &lBytes, &lRecord));
  EXPECT_EQ(qvp::kErrorIoPending, qvp::LastError());
  auto lKept = lEndpoint->TakeKept();
  ASSERT_NE(nullptr, lKept);
  lKept->Output()[0] = 0x5A;
  EXPECT_EQ(0, lLate[0]);
  EXPECT_TRUE(lKept->Complete(0x28010000, 1));
  EXPECT_FALSE(lKept->Complete(0xE801000A, 0));  // once only
  EXPECT_EQ(qvp::WaitStatus::kSignaled, qvp::WaitForObject(lRecord.mEvent, 0).mStatus);
  EXPECT_TRUE(qvp::GetIoResult(lRecord, &lBytes));
  EXPECT_EQ(1u, lBytes);
  EXPECT_EQ(0x5A, lLate[0]);

  // Direct output: the endpoint writes into the caller's buffer in place, before the completion and
  // past the count it reports.
  qvp::ResetEvent(lRecord.mEvent);
  uint8_t lDirect[8] = {};
  EXPECT_FALSE(lFile->IoControl(kKeptDirect, nullptr, 0, lDirect, sizeof(lDirect), &lBytes, &lRecord));
  lKept = lEndpoint->TakeKept();
  ASSERT_NE(nullptr, lKept);
  EXPECT_EQ(lDirect, lKept->Output());
  lKept->Output()[7] = 0x77;
  EXPECT_EQ(0x77, lDirect[7]);
  EXPECT_TRUE(lKept->Complete(0x28010000, 100));
  EXPECT_TRUE(qvp::GetIoResult(lRecord, &lBytes));
  EXPECT_EQ(8u, lBytes) << "the count is cut to the buffer";

  // A synchronous call on a request the endpoint keeps waits until another thread completes it.
  std::thread lCompleter([&] {
    std::shared_ptr<qvp::DriverRequest> lRequest;
    while ((lRequest = lEndpoint->TakeKept()) == nullptr) std::this_thread::yield();
    lRequest->Complete(0xE8010008, 0);
  });
  EXPECT_FALSE(lFile->IoControl(kKept, nullptr, 0, nullptr, 0, &lBytes));
  EXPECT_EQ(0xE8010008u, qvp::LastError());
  lCompleter.join();

  // A request kept and completed elsewhere while the dispatch still ran is pending for the caller:
  // its failure comes through the record only. Without a record the call reports it.
  qvp::ResetEvent(lRecord.mEvent);
  EXPECT_FALSE(lFile->IoControl(kHandedOn, nullptr, 0, nullptr, 0, &lBytes, &lRecord));
  EXPECT_EQ(qvp::kErrorIoPending, qvp::LastError());
  EXPECT_EQ(qvp::WaitStatus::kSignaled, qvp::WaitForObject(lRecord.mEvent, 0).mStatus);
  EXPECT_FALSE(qvp::GetIoResult(lRecord, &lBytes));
  EXPECT_EQ(0xE8010002u, qvp::LastError());
  EXPECT_FALSE(lFile->IoControl(kHandedOn, nullptr, 0, nullptr, 0, &lBytes));
  EXPECT_EQ(0xE8010002u, qvp::LastError());
  // One completed on the calling thread ended at once, record or not.
  lIn[0] = 0xE8010005;
  EXPECT_FALSE(lFile->IoControl(kAtOnce, lIn, 8, nullptr, 0, &lBytes, &lRecord));
  EXPECT_EQ(0xE8010005u, qvp::LastError());

  // Close ends what is still pending with the cancel status; later requests fail.
  qvp::ResetEvent(lRecord.mEvent);
  lRecord = qvp::Completion{0, 0, 0, 0, lRecord.mEvent, 0};
  EXPECT_FALSE(lFile->IoControl(kKept, nullptr, 0, nullptr, 0, &lBytes, &lRecord));
  lFile->Close();
  EXPECT_EQ(1u, lEndpoint->mClosed.size());
  EXPECT_FALSE(qvp::GetIoResult(lRecord, &lBytes));
  EXPECT_EQ(qvp::kStatusCancelled, qvp::LastError());
  EXPECT_FALSE(lEndpoint->TakeKept()->Complete(0x28010000, 0));
  EXPECT_FALSE(lFile->IoControl(kAtOnce, lIn, 8, nullptr, 0, &lBytes));
  EXPECT_EQ(uint32_t(EBADF), qvp::LastError());
  qvp::CloseHandle(lRecord.mEvent);
  qvp::WithdrawDriver("QvTestKeeper");
}

namespace {

// Answers reads with its pattern written in place (or keeps them when told) and writes with their
// size; records the kind and data of every request.
class ReadWriteEndpoint : public qvp::DriverEndpoint {
 public:
  void Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) override {
    std::lock_guard<std::mutex> lLock(mLock);
    mKinds.push_back(aRequest->Kind());
    EXPECT_EQ(0u, aRequest->Code());
    if (aRequest->Kind() == qvp::RequestKind::kWrite) {
      mWritten.assign(aRequest->Input(), aRequest->Input() + aRequest->InputSize());
      aRequest->Complete(0, aRequest->InputSize());
    } else if (mKeepReads) {
      mKept = aRequest;
    } else {
      for (uint32_t i = 0; i < aRequest->OutputSize(); ++i) aRequest->Output()[i] = uint8_t(0xA0 + i);
      aRequest->Complete(0, aRequest->OutputSize());
    }
  }

  std::mutex mLock;
  bool mKeepReads = false;
  std::vector<qvp::RequestKind> mKinds;
  std::vector<uint8_t> mWritten;
  std::shared_ptr<qvp::DriverRequest> mKept;
};

}  // namespace

TEST(DriverDevices, ReadsAndWritesAreRequestsOfTheirOwnKind) {
  auto lEndpoint = std::make_shared<ReadWriteEndpoint>();
  qvp::PublishDriver("QvTestReadWrite", lEndpoint);
  qvp::PublishDriver("QvTestPlain", std::make_shared<qvp::DriverEndpoint>());
  std::unique_ptr<qvp::DriverFile> lFile = qvp::DriverFile::Open("QvTestReadWrite");
  ASSERT_NE(nullptr, lFile);

  uint8_t lData[3] = {1, 2, 3};
  uint32_t lBytes = 0;
  EXPECT_TRUE(lFile->Write(lData, 3, &lBytes));
  EXPECT_EQ(3u, lBytes);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), lEndpoint->mWritten);
  EXPECT_TRUE(lFile->Write(nullptr, 0, &lBytes));
  EXPECT_EQ(0u, lBytes);
  uint8_t lBuffer[4] = {};
  EXPECT_TRUE(lFile->Read(lBuffer, 4, &lBytes));
  EXPECT_EQ(4u, lBytes);
  EXPECT_EQ(0xA3, lBuffer[3]);
  EXPECT_TRUE(lFile->Read(lBuffer, 0, &lBytes));
  EXPECT_EQ(0u, lBytes);

  // A kept read is the caller's own buffer, filled before it completes; closing would end it.
  lEndpoint->mKeepReads = true;
  qvp::Completion lRecord{};
  lRecord.mEvent = qvp::CreateEvent(true, false);
  uint8_t lLate[2] = {};
  EXPECT_FALSE(lFile->Read(lLate, 2, &lBytes, &lRecord));
  EXPECT_EQ(qvp::kErrorIoPending, qvp::LastError());
  ASSERT_NE(nullptr, lEndpoint->mKept);
  EXPECT_EQ(lLate, lEndpoint->mKept->Output());
  lEndpoint->mKept->Output()[1] = 0x42;
  EXPECT_EQ(0x42, lLate[1]);
  EXPECT_TRUE(lEndpoint->mKept->Complete(0, 2));
  EXPECT_TRUE(qvp::GetIoResult(lRecord, &lBytes));
  EXPECT_EQ(2u, lBytes);
  EXPECT_EQ((std::vector<qvp::RequestKind>{qvp::RequestKind::kWrite, qvp::RequestKind::kWrite,
                                           qvp::RequestKind::kRead, qvp::RequestKind::kRead,
                                           qvp::RequestKind::kRead}),
            lEndpoint->mKinds);
  qvp::CloseHandle(lRecord.mEvent);

  // An endpoint that answers only controls refuses both.
  std::unique_ptr<qvp::DriverFile> lPlain = qvp::DriverFile::Open("QvTestPlain");
  ASSERT_NE(nullptr, lPlain);
  EXPECT_FALSE(lPlain->Read(lBuffer, 4, &lBytes));
  EXPECT_EQ(qvp::kStatusInvalidDeviceRequest, qvp::LastError());
  EXPECT_FALSE(lPlain->Write(lData, 3, &lBytes));
  EXPECT_EQ(qvp::kStatusInvalidDeviceRequest, qvp::LastError());
  qvp::WithdrawDriver("QvTestReadWrite");
  qvp::WithdrawDriver("QvTestPlain");
}
