// Discovery and IP assignment through the system's sockets on real broadcast networks: simulated devices
// in network namespaces of their own, each joined by a veth pair to the namespace where the finder runs.
// Needs root; elsewhere the tests skip.
//
//   finder's namespace                       device namespaces
//   lo      down, no address (listed first)
//   hdown   10.18.9.1/24, down  ----------   ddown  (namespace 1, no device)
//   h1      10.18.1.1/24        ----------   d1     10.18.1.2/24 (namespace 1)
//   h2      10.18.2.1/24        ----------   d2     10.18.2.2/24 (namespace 2)
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QvDeviceFinder.h"
#include "QvSimulatedDevice.h"
#include "net_lab.h"
#include "qv_wait.h"
#include "temp_folder.h"
#include "qv_test.h"

namespace {

using Entry = QvDeviceFinder::DeviceEntry;
using List = QvDeviceFinder::DeviceList;
using qvtest::NetNamespace;

const uint8_t kHostDown[6] = {0x02, 0x51, 0, 0, 9, 1};
const uint8_t kPeerDown[6] = {0x02, 0x51, 0, 0, 9, 2};
const uint8_t kHost1[6] = {0x02, 0x51, 0, 0, 1, 1};
const uint8_t kDevice1[6] = {0x02, 0x51, 0, 0, 1, 2};
const uint8_t kHost2[6] = {0x02, 0x51, 0, 0, 2, 1};
const uint8_t kDevice2[6] = {0x02, 0x51, 0, 0, 2, 2};

// Long enough for any answer to arrive even in the sanitizer builds; every adapter waits this long after
// its last answer.
constexpr unsigned int kTimeOut = 500;

QvAdapterID Adapter(const uint8_t aMAC[6]) {
  return QvAdapterID(aMAC[0], aMAC[1], aMAC[2], aMAC[3], aMAC[4], aMAC[5]);
}

std::string DiscoveryText(const QvString& aText) { return aText.c_str(); }

QvEngineIdentity::Fields Identity(unsigned char aModuleID, uint32_t aChannels, const char* aName) {
  QvEngineIdentity::Fields lFields;
  lFields.mDeviceID = 1;
  lFields.mModuleID = aModuleID;
  lFields.mSubModuleID = 3;
  lFields.mVendorID = 7;
  lFields.mVersionMajor = 3;
  lFields.mVersionMinor = 4;
  lFields.mChannelCount = aChannels;
  lFields.mName = aName;
  return lFields;
}

class DiscoveryNetwork : public ::testing::Test {
 protected:
  DiscoveryNetwork()
      : mNames("XDG_CONFIG_HOME", mFolder.File("user").c_str()),
        mRoot("ORVEXGIGE_ROOT", mFolder.File("root").c_str()) {}

  void SetUp() override {
    for (NetNamespace* lNamespace : {&mHost, &mDevices1, &mDevices2}) {
      if (!lNamespace->Valid()) GTEST_SKIP() << "needs root: " << lNamespace->Error();
    }
    std::string lError;
    mHost.Run([&] {
      // Made in this order, the adapters keep it in the finder's list, after the loopback interface.
      lError = qvtest::AddVethPair("hdown", kHostDown, "ddown", kPeerDown, mDevices1);
      if (lError.empty()) lError = qvtest::AddVethPair("h1", kHost1, "d1", kDevice1, mDevices1);
      if (lError.empty()) lError = qvtest::AddVethPair("h2", kHost2, "d2", kDevice2, mDevices2);
      if (!lError.empty()) {
        lError = "cannot make veth pairs: " + lError;
        return;
      }
      if (lError.empty()) lError = qvtest::ConfigureInterface("hdown", "10.18.9.1", "255.255.255.0", false);
      if (lError.empty()) lError = qvtest::ConfigureInterface("h1", "10.18.1.1", "255.255.255.0", true);
      if (lError.empty()) lError = qvtest::ConfigureInterface("h2", "10.18.2.1", "255.255.255.0", true);
    });
    if (lError.rfind("cannot make veth pairs", 0) == 0) GTEST_SKIP() << lError;
    ASSERT_EQ("", lError);
    mDevices1.Run([&] {
      lError = qvtest::ConfigureInterface("d1", "10.18.1.2", "255.255.255.0", true);
      if (lError.empty()) lError = qvtest::WaitUntilRunning("d1");
    });
    ASSERT_EQ("", lError);
    mDevices2.Run([&] {
      lError = qvtest::ConfigureInterface("d2", "10.18.2.2", "255.255.255.0", true);
      if (lError.empty()) lError = qvtest::WaitUntilRunning("d2");
    });
    ASSERT_EQ("", lError);
    mHost.Run([&] {
      lError = qvtest::WaitUntilRunning("h1");
      if (lError.empty()) lError = qvtest::WaitUntilRunning("h2");
    });
    ASSERT_EQ("", lError);
  }

  // A simulated device on the interface of a device namespace; its receive thread runs there. Null when
  // it does not serve.
  std::unique_ptr<QvSimulatedDevice> Start(NetNamespace& aNamespace, const char* aInterface,
                                           const QvEngineIdentity::Fields& aIdentity,
                                           std::vector<unsigned short> aExtraPorts = {}) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mInterface = aInterface;
    lSettings.mIdentity = aIdentity;
    lSettings.mExtraPorts = std::move(aExtraPorts);
    std::unique_ptr<QvSimulatedDevice> lDevice;
    aNamespace.Run([&] { lDevice = std::make_unique<QvSimulatedDevice>(lSettings); });
    if (lDevice != nullptr && lDevice->GetResult() != QV_RESULT_OK) {
      ADD_FAILURE() << "the device does not serve: " << qvtest::LastError(lDevice->GetEngine());
      lDevice.reset();
    }
    return lDevice;
  }

  // Runs aBody in the finder's namespace, where the adapters are the ones drawn above.
  template <class Body>
  void AtHost(Body&& aBody) {
    mHost.Run(aBody);
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mNames;
  qvtest::ScopedEnv mRoot;
  NetNamespace mHost;
  NetNamespace mDevices1;
  NetNamespace mDevices2;
};

}  // namespace

// The adapters without an address or without a link come first; the search goes on past them.
TEST_F(DiscoveryNetwork, FindsTheDevicesOfEveryAdapterWithTheirIdentity) {
  auto lLeft = Start(mDevices1, "d1", Identity(0x42, 2, "Left"));
  auto lRight = Start(mDevices2, "d2", Identity(0x43, 4, ""));
  ASSERT_TRUE(lLeft && lRight);
  QvDeviceFinder lFinder;
  ASSERT_EQ(QV_RESULT_OK, lFinder.SetName("02-51-00-00-02-02", "Right from the name file"));

  List lList;
  std::vector<std::string> lSeen;
  auto lCallback = [](const Entry& aEntry, void* aContext) {
    static_cast<std::vector<std::string>*>(aContext)->push_back(aEntry.mMACAddress.c_str());
    return true;
  };
  QvResult lResult = 0;
  AtHost([&] { lResult = lFinder.Find(QvDeviceFinder::MODE_UDP, lList, kTimeOut, true, lCallback, &lSeen); });
  ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lFinder);
  ASSERT_EQ(2u, lList.size());
  EXPECT_EQ((std::vector<std::string>{"02-51-00-00-01-02", "02-51-00-00-02-02"}), lSeen);

  const Entry& lFirst = lList[0];
  EXPECT_EQ(QvDeviceFinder::MODE_UDP, lFirst.mMode);
  EXPECT_EQ(Adapter(kHost1), lFirst.mAdapterID);
  EXPECT_EQ("[10.18.1.2]", DiscoveryText(lFirst.mIPAddress));
  EXPECT_EQ("02-51-00-00-01-02", DiscoveryText(lFirst.mMACAddress));
  EXPECT_EQ((std::vector<int>{1, 0x42, 3, 7, 3, 4}),
            (std::vector<int>{lFirst.mDeviceID, lFirst.mModuleID, lFirst.mSubModuleID, lFirst.mVendorID,
                              lFirst.mVersionMajor, lFirst.mVersionMinor}));
  EXPECT_EQ(2, lFirst.mChannelCount);
  EXPECT_EQ("Left", DiscoveryText(lFirst.mName));
  EXPECT_EQ("", DiscoveryText(lFirst.mMulticastAddress));
  EXPECT_EQ(0u, lFirst.mDataSendingMode);

  const Entry& lSecond = lList[1];
  EXPECT_EQ(Adapter(kHost2), lSecond.mAdapterID) << "the device of the second adapter";
  EXPECT_EQ("[10.18.2.2]", DiscoveryText(lSecond.mIPAddress));
  EXPECT_EQ(0x43, lSecond.mModuleID);
  EXPECT_EQ(4, lSecond.mChannelCount);
  EXPECT_EQ("Right from the name file", DiscoveryText(lSecond.mName))
      << "a nameless device takes the local name";

  // Searching again into the same list adds nothing and calls nobody.
  lSeen.clear();
  AtHost(
      [&] { lResult = lFinder.Find(QvDeviceFinder::MODE_UDP, lList, kTimeOut, false, lCallback, &lSeen); });
  EXPECT_EQ(QV_RESULT_OK, lResult);
  EXPECT_EQ(2u, lList.size());
  EXPECT_TRUE(lSeen.empty());

  // The flat form reports the same devices as records.
  std::vector<QvDeviceFinderEntry> lRecords;
  auto lFlatCallback = [](QvDeviceFinderEntry* aEntry, void* aContext) -> uint32_t {
    static_cast<std::vector<QvDeviceFinderEntry>*>(aContext)->push_back(*aEntry);
    return 1;
  };
  AtHost([&] {
    lResult = QvDeviceFinder_Find(&lFinder, QvDeviceFinder::MODE_UDP, kTimeOut, lFlatCallback, &lRecords);
  });
  EXPECT_EQ(QV_RESULT_OK, lResult);
  ASSERT_EQ(2u, lRecords.size());
  EXPECT_EQ("02:51:00:00:01:01", std::string(lRecords[0].mAdapterID));
  EXPECT_EQ("[10.18.1.2]", std::string(lRecords[0].mIPAddress));
  EXPECT_EQ("Left", std::string(lRecords[0].mName));
  EXPECT_EQ(4, lRecords[1].mChannelCount);

  // Without devices nothing answers: 20.
  lLeft.reset();
  lRight.reset();
  AtHost([&] { lResult = lFinder.Find(QvDeviceFinder::MODE_UDP, lList, kTimeOut, true, nullptr, nullptr); });
  EXPECT_EQ(QV_RESULT_NO_AVAILABLE_DATA, lResult);
}

// Anyone may send an empty datagram to the finder's port; the search goes on and hears the answer after it.
TEST_F(DiscoveryNetwork, AnEmptyDatagramDoesNotEndTheSearch) {
  auto lDevice = Start(mDevices1, "d1", Identity(0x42, 1, "Left"));
  ASSERT_TRUE(lDevice);
  QvEngineUDP& lEngine = lDevice->GetEngine();
  std::atomic<int> lQueries{0};
  lEngine.SetRawDatagramHook([&](const unsigned char* aData, uint32_t aSize, unsigned short aPort,
                                 uint32_t aFrom, unsigned short aFromPort) {
    if (aPort != 20200 || aSize < 10 || aData[0] != 9) return false;
    ++lQueries;
    const unsigned char lNothing[1] = {0};
    lEngine.SendDatagram(lNothing, 0, aFrom, aFromPort, 20200);
    return false;  // the identity answers after the empty datagram
  });
  QvDeviceFinder lFinder;
  List lList;
  QvResult lResult = 0;
  AtHost([&] { lResult = lFinder.Find(QvDeviceFinder::MODE_UDP, lList, kTimeOut, true, nullptr, nullptr); });
  lEngine.SetRawDatagramHook(nullptr);
  EXPECT_EQ(1, lQueries.load());
  ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lFinder);
  ASSERT_EQ(1u, lList.size());
  EXPECT_EQ("Left", DiscoveryText(lList[0].mName));
}

// The device hears the BOOTP reply on port 68 and takes the address and mask it gives.
TEST_F(DiscoveryNetwork, SetIPMakesTheDeviceTakeTheAddress) {
  auto lDevice = Start(mDevices1, "d1", Identity(0x42, 1, "Left"), {68});
  ASSERT_TRUE(lDevice);
  std::mutex lMutex;
  std::vector<uint8_t> lReply;
  std::string lTaken;
  lDevice->GetEngine().SetRawDatagramHook(
      [&](const unsigned char* aData, uint32_t aSize, unsigned short aPort, uint32_t, unsigned short) {
        if (aPort != 68) return false;
        // Only a reply for this device's hardware address counts; the hook runs in the device's namespace.
        if (aSize != 300 || aData[0] != 2 || memcmp(aData + 28, kDevice1, 6) != 0) return true;
        char lAddress[16];
        char lMask[16];
        snprintf(lAddress, sizeof(lAddress), "%u.%u.%u.%u", aData[16], aData[17], aData[18], aData[19]);
        snprintf(lMask, sizeof(lMask), "%u.%u.%u.%u", aData[238], aData[239], aData[240], aData[241]);
        std::string lError = qvtest::ConfigureInterface("d1", lAddress, lMask, true);
        std::lock_guard<std::mutex> lLock(lMutex);
        lReply.assign(aData, aData + aSize);
        lTaken = lError.empty() ? lAddress : lError;
        return true;
      });

  QvDeviceFinder lFinder;
  QvResult lResult = 0;
  AtHost([&] {
    lResult = lFinder.SetIP(QvDeviceFinder::MODE_UDP, Adapter(kHost1), "02-51-00-00-01-02", "[10.18.1.77]",
                            "[255.255.255.0]", "");
  });
  ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lFinder);
  ASSERT_TRUE(qvtest::Eventually([&] {
    std::lock_guard<std::mutex> lLock(lMutex);
    return !lTaken.empty();
  })) << "the device never got the reply";
  {
    std::lock_guard<std::mutex> lLock(lMutex);
    EXPECT_EQ("10.18.1.77", lTaken);
    EXPECT_EQ((std::vector<uint8_t>{10, 18, 1, 1}),
              std::vector<uint8_t>(lReply.begin() + 20, lReply.begin() + 24))
        << "the server field holds the sending adapter's address";
  }
  lDevice->GetEngine().SetRawDatagramHook(nullptr);

  List lList;
  AtHost([&] { lResult = lFinder.Find(QvDeviceFinder::MODE_UDP, lList, kTimeOut, true, nullptr, nullptr); });
  ASSERT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(lFinder);
  ASSERT_EQ(1u, lList.size());
  EXPECT_EQ("[10.18.1.77]", DiscoveryText(lList[0].mIPAddress));

  // The loopback interface here has no address: nothing to send from.
  AtHost([&] {
    lResult = lFinder.SetIP(QvDeviceFinder::MODE_UDP, QvAdapterID(0, 0, 0, 0, 0, 0), "02-51-00-00-01-02",
                            "[10.18.1.78]", "", "");
  });
  EXPECT_EQ(QV_RESULT_NETWORK_ERROR, lResult);
  EXPECT_EQ("Cannot get host address", qvtest::LastError(lFinder));
}
