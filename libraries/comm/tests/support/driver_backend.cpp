/*
 * Builds the network a driver test runs against and places host and device code on its two sides.
 * Start comes first: the endpoint kind publishes an in-process adapter and leaves mEngine null,
 * while the engine kind joins two network namespaces by a veth pair and, if asked, loads the
 * driver in the host's one. AtHost and AtDevice look at mEngine alone, so without an engine the
 * body simply runs in the caller's own namespace. StartDevice and SetModeZero then point the
 * simulated device and the library's device at the same address.
 */
#include "driver_backend.h"

#include <cstring>

#include "DeviceParameterIDs.h"
#include "QvDevice.h"
#include "links/LinkDrv.h"
#include "net_lab.h"
#include "qv_address.h"
#include "qvp/driver.h"
#include "temp_folder.h"

namespace {

const uint8_t kBackendHostMac[6] = {0x02, 0x83, 0x00, 0x00, 0x02, 0x01};
const uint8_t kBackendDeviceMac[6] = {0x02, 0x83, 0x00, 0x00, 0x02, 0x02};
// The engine's default host address; the device on its subnet.
constexpr const char* kBackendEngineHost = "192.168.2.1";
constexpr const char* kBackendEngineDevice = "192.168.2.20";
// Jumbo frames: the library's packets of 8128 bytes go unfragmented (the driver takes no fragments).
constexpr int kBackendMtu = 9000;

}  // namespace

// The engine as a machine runs it: the driver module in an installation root of the backend's own, its
// profile binding the host's interface, loaded by the driver host in the host's namespace.
struct DriverBackend::Engine {
  // Members are destroyed in reverse order: the namespaces first, then mEnv, and last the folder
  // whose path mEnv was given.
  qvtest::TempFolder mRoot;
  std::unique_ptr<qvtest::ScopedEnv> mEnv;
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mDevice;
  bool mLoaded = false;
};

DriverBackend::DriverBackend(Kind aKind)
    : mKind(aKind),
      mEndpointHost(qvtest::OwnAddress("127.83.", 0, 2)),
      mEndpointDevice(qvtest::OwnAddress("127.83.", 1, 2)) {}

DriverBackend::~DriverBackend() {
  if (mEndpoint) mEndpoint->Withdraw();
  // The driver goes before its namespaces.
  if (mEngine && mEngine->mLoaded) qvp::UnloadInstalledDrivers();
}

std::string DriverBackend::Start(bool* aSkip, bool aLoadDriver) {
  *aSkip = false;
  if (mKind == Kind::kEndpoint) {
    ConformanceDriver::Adapter lAdapter;
    std::copy(std::begin(kBackendHostMac), std::end(kBackendHostMac), lAdapter.mMAC.begin());
    lAdapter.mHostAddress = mEndpointHost;
    lAdapter.mBroadcastAddress = mEndpointDevice;
    mEndpoint = ConformanceDriver::PublishPerformance("FastNicDeviceBackend", lAdapter);
    return "";
  }
  mEngine = std::make_unique<Engine>();
  for (qvtest::NetNamespace* lNamespace : {&mEngine->mHost, &mEngine->mDevice}) {
    if (!lNamespace->Valid()) {
      *aSkip = true;
      return "the engine needs root for network namespaces: " + lNamespace->Error();
    }
  }
  std::string lError;
  // The bodies report through lError, and each step runs only while it is empty, so the first
  // error is the one returned.
  mEngine->mHost.Run([&] {
    lError = qvtest::AddVethPair("qv83h", kBackendHostMac, "qv83d", kBackendDeviceMac, mEngine->mDevice);
    if (lError.empty()) lError = qvtest::BringUp("qv83h", kBackendMtu);
  });
  // Tested before the plain error check below, which would otherwise report a machine that cannot
  // make the pair as a failure instead of a skip.
  if (qvtest::MachineCannotJoin(lError)) {
    *aSkip = true;
    return "cannot make veth pairs: " + lError;
  }
  if (!lError.empty()) return lError;
  mEngine->mDevice.Run([&] {
    lError = qvtest::BringUp("qv83d", kBackendMtu);
    if (lError.empty())
      lError = qvtest::ConfigureInterface("qv83d", kBackendEngineDevice, "255.255.255.0", true);
    // A veth end has a carrier only once both ends are up, so the two waits come after both
    // BringUp calls.
    if (lError.empty()) lError = qvtest::WaitUntilRunning("qv83d");
  });
  if (!lError.empty()) return lError;
  mEngine->mHost.Run([&] { lError = qvtest::WaitUntilRunning("qv83h"); });
  if (!lError.empty()) return lError;
  const std::string& lRoot = mEngine->mRoot.Path();
  qvtest::InstallDriverModule(lRoot, QV_FASTNIC_MODULE);
  qvtest::WriteFile(lRoot + "/Config/Services/FastNic.ini", "[Parameters]\nInterfaces=text:qv83h\n");
  // Set before a driver is loaded and kept in mEngine to outlast Start, because with aLoadDriver
  // false a later program still needs the variable.
  mEngine->mEnv = std::make_unique<qvtest::ScopedEnv>("ORVEXGIGE_ROOT", lRoot.c_str());
  if (!aLoadDriver) return "";
  qvp::UnloadInstalledDrivers();
  std::vector<std::string> lListed;
  // Set before the listing, so that the destructor unloads the driver even when the check below
  // ends Start with a skip.
  mEngine->mLoaded = true;
  mEngine->mHost.Run([&] { lListed = qvp::DeviceInterfaces(LinkDrv::FASTNIC_INTERFACE_CLASS); });
  // The profile names one interface, qv83h, so exactly one entry means that the driver took it.
  if (lListed.size() != 1) {
    *aSkip = true;
    return "the kernel cannot own an interface here";
  }
  return "";
}

std::unique_ptr<QvSimulatedDevice> DriverBackend::StartDevice(QvSimulatedDevice::Settings aSettings) {
  std::unique_ptr<QvSimulatedDevice> lDevice;
  if (mKind == Kind::kEndpoint) {
    aSettings.mAddress = mEndpointDevice;
  } else {
    // The engine's device is chosen by its interface, which got its address in Start; an address
    // set by the caller is dropped.
    aSettings.mAddress.clear();
    aSettings.mInterface = "qv83d";
  }
  // Constructed inside the namespace because a Linux socket stays in the network namespace it was
  // created in, whichever thread uses it later.
  AtDevice([&] { lDevice = std::make_unique<QvSimulatedDevice>(aSettings); });
  if (lDevice && lDevice->GetResult() != QV_RESULT_OK) lDevice.reset();
  return lDevice;
}

void DriverBackend::AtDevice(const std::function<void()>& aBody) {
  if (mEngine) {
    mEngine->mDevice.Run(aBody);
  } else {
    aBody();
  }
}

void DriverBackend::AtHost(const std::function<void()>& aBody) {
  if (mEngine) {
    mEngine->mHost.Run(aBody);
  } else {
    aBody();
  }
}

const uint8_t* DriverBackend::DeviceMac() { return kBackendDeviceMac; }

QvAdapterID DriverBackend::Adapter() const {
  const uint8_t* m = kBackendHostMac;
  return QvAdapterID(m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Decided by mKind, not by mEngine, so the answer is already right before Start.
std::string DriverBackend::DeviceAddress() const {
  return mKind == Kind::kEndpoint ? mEndpointDevice : kBackendEngineDevice;
}

std::string DriverBackend::HostAddress() const {
  return mKind == Kind::kEndpoint ? mEndpointHost : kBackendEngineHost;
}

void DriverBackend::SetModeZero(QvDevice& aDevice) const {
  aDevice.SetParameter(device_parameter::IP_ADDRESS, DeviceAddressText().c_str());
  aDevice.SetParameter(device_parameter::DEVICE_MODE, uint32_t(0));
  aDevice.SetParameter(device_parameter::ADAPTER_ID, Adapter().GetIdentifier().c_str());
}

namespace qvtest {

QvSimulatedDevice::Settings PatternImageSettings(uint32_t aWidth, uint32_t aHeight) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mImages = true;
  lSettings.mImage.mWidth = aWidth;
  lSettings.mImage.mHeight = aHeight;
  lSettings.mImage.mFramesPerSecond = 0;
  return lSettings;
}

std::vector<uint8_t> PatternFrameOf(const std::vector<uint8_t>& aImage, uint32_t aWidth,
                                    QvPatternGenerator::Pattern aPattern) {
  uint32_t lCounter = 0;
  // The counter is read in the host's byte order: on a little-endian host the bytes 05 00 00 00
  // select frame 5. An image shorter than four bytes keeps counter 0. As the counter comes from
  // the image itself, a match shows that the content is whole, not that it is the frame a test
  // expected next.
  if (aImage.size() >= sizeof(lCounter)) memcpy(&lCounter, aImage.data(), sizeof(lCounter));
  std::vector<uint8_t> lFrame(aImage.size());
  QvPatternGenerator::FillFrame(lFrame.data(), uint32_t(lFrame.size()), aWidth, 1, aPattern, lCounter);
  return lFrame;
}

}  // namespace qvtest
