// Driver devices published by in-process engines: opening by name, replacing and withdrawing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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
