/*
 * Binds the filter to network interfaces. FilterDriver keeps a map from interface name to
 * PortBinding, and Rescan brings it in line with the interfaces present, once at start and again
 * whenever the follower calls. A PortBinding joins a watching packet port below to an Adapter
 * above: frames climb from the port's thread through OnFrame, while sends and drop rules come down
 * through the LowerBinding methods. The map is guarded by mLock, the drop rules of a binding by
 * its mRuleLock.
 */
#include "FilterDriver.h"

#include <net/if.h>
#include <poll.h>
#include <stddef.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <qvp/nic/packet_port.h>
#include <qvp/trace.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "FilterAdapter.h"
#include "FilterDevice.h"
#include "FilterEngine.h"
#include "ParameterList.h"

namespace corvel {

namespace {

// Whether a packet port owns the interface (the performance driver's): its owner's name is taken.
bool OwnedByAPort(const std::string& aInterface) {
  // The test is to try binding the owner's name: only "address in use" means that somebody holds
  // it. Any other failure, such as having no socket, counts as not owned.
  int lSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lSocket < 0) return false;
  sockaddr_un lAddress = {};
  lAddress.sun_family = AF_UNIX;
  std::string lName = "qv-packet-port-owner:" + aInterface;
  // The first byte of sun_path stays zero, which makes this a Linux abstract name with no file
  // behind it. Such names are compared over their full length, so the size passed must end with
  // the text: for eth0 that is 2 + 1 + 25 = 28 bytes.
  size_t lSize = std::min(lName.size(), sizeof(lAddress.sun_path) - 1);
  memcpy(lAddress.sun_path + 1, lName.data(), lSize);
  bool lOwned = bind(lSocket, reinterpret_cast<sockaddr*>(&lAddress),
                     socklen_t(offsetof(sockaddr_un, sun_path) + 1 + lSize)) != 0 &&
                errno == EADDRINUSE;
  close(lSocket);
  return lOwned;
}

std::string Trim(const std::string& aText) {
  size_t lBegin = aText.find_first_not_of(" \t");
  // Text of blanks alone ends here, so the search from the back always finds a character. " a b "
  // gives "a b".
  if (lBegin == std::string::npos) return "";
  size_t lEnd = aText.find_last_not_of(" \t");
  return aText.substr(lBegin, lEnd - lBegin + 1);
}

}  // namespace

// One bound interface: its watching port below, its adapter above.
class PortBinding : public LowerBinding, public qvp::nic::PacketPortUser {
 public:
  // The adapter receives this binding before mPort and the members after it are constructed, so
  // its constructor must not call back into the binding.
  explicit PortBinding(const std::string& aInterface) : mInterface(aInterface), mAdapter(*this) {}
  ~PortBinding() override {
    // The control device goes first (no request sends or sets rules after it), then the port.
    mAdapter.OnHalt();
    // Done here and not left to member destruction: mPortSeen and mFrameBuffers are declared after
    // mPort and would be destroyed before it, while the port's thread could still be using them.
    mPort.reset();
  }

  // Opens the port and initialises the adapter; the reason when either fails.
  std::string Open() {
    // When Open fails, Rescan destroys the binding, so the destructor's OnHalt can meet an adapter
    // that was never initialised.
    qvp::nic::InterfaceInfo lInfo;
    std::string lError = qvp::nic::ReadInterface(mInterface, lInfo);
    if (!lError.empty()) return lError;
    mInfo = lInfo;
    // An interface that is not Ethernet gets no port; mPort stays null, and the methods that use
    // it test for that. The adapter is still initialised and sees the medium as none.
    if (lInfo.mEthernet) {
      qvp::nic::PortSettings lSettings;
      lSettings.mInterface = mInterface;
      lSettings.mForm = qvp::nic::PortForm::Watching;
      std::string lNotice;
      mPort = qvp::nic::PacketPort::Open(lSettings, *this, lError, &lNotice);
      if (!mPort) return lError;
      mPortSeen.store(mPort.get());
      if (!lNotice.empty()) qvp::Trace("CorvelFilter: %s", lNotice.c_str());
      mInfo = mPort->Interface();
    }
    // Comes after mInfo is final, because the medium and address queries answer from it. Any
    // status but plain success refuses the interface.
    uint32_t lStatus = mAdapter.OnInitialize();
    if (lStatus != QV_STATUS_SUCCESS) {
      char lText[64];
      snprintf(lText, sizeof(lText), "%s: adapter refused (0x%08X)", mInterface.c_str(), lStatus);
      return lText;
    }
    return "";
  }

  const std::string& DeviceName() const { return mAdapter.DeviceName(); }

  uint32_t Medium() const override { return mInfo.mEthernet ? NDIS_MEDIUM_802_3 : NDIS_MEDIUM_NONE; }
  bool QueryCurrentAddress(uint8_t aMAC[6]) override {
    memcpy(aMAC, mInfo.mMAC, 6);
    return true;
  }
  // The first IPv4 address in network byte order, or 0 when the interface has none. It is the
  // address read during Open.
  uint32_t QueryIPv4Address() override { return mInfo.mIPv4.empty() ? 0 : mInfo.mIPv4[0].s_addr; }
  bool SendDown(const Packet& aPacket) override {
    if (mPort) {
      // The port takes one contiguous frame, so the packet's pieces are gathered first. The copy
      // dies with this block, so Send must be done with the bytes when it returns. An error is
      // only traced.
      std::vector<uint8_t> lFrame(aPacket.TotalLength());
      aPacket.CopyData(lFrame.data(), uint32_t(lFrame.size()));
      std::string lError = mPort->Send(lFrame.data(), lFrame.size());
      if (!lError.empty()) qvp::Trace("CorvelFilter: %s", lError.c_str());
    }
    return false;
  }
  void KeepDiscoveryFromSystem(bool aTake) override {
    std::lock_guard<std::mutex> lGuard(mRuleLock);
    if (!mPort) return;
    // A nonzero mDiscoveryRule means the rule is in place, so repeated calls with the same value
    // do nothing. If adding fails it stays 0, and the next call with true tries again.
    if (aTake && mDiscoveryRule == 0) {
      std::string lError;
      mDiscoveryRule = mPort->DropUDPDestination(Engine::DISCOVERY_HOST_PORT, lError);
      if (mDiscoveryRule == 0 && !lError.empty()) qvp::Trace("CorvelFilter: %s", lError.c_str());
    } else if (!aTake && mDiscoveryRule != 0) {
      mPort->RemoveRule(mDiscoveryRule);
      mDiscoveryRule = 0;
    }
  }

  // The result is the handle the caller must keep for LetDataToSystem. It is 0 when no rule was
  // made, and LetDataToSystem ignores 0.
  uint64_t KeepDataFromSystem(const uint8_t aSource[6], uint16_t aPort) override {
    std::lock_guard<std::mutex> lGuard(mRuleLock);
    if (!mPort) return 0;
    std::string lError;
    uint64_t lRule = mPort->DropUDPSource(aSource, aPort, lError);
    if (lRule == 0 && !lError.empty()) qvp::Trace("CorvelFilter: %s", lError.c_str());
    return lRule;
  }
  void LetDataToSystem(uint64_t aRule) override {
    std::lock_guard<std::mutex> lGuard(mRuleLock);
    if (mPort && aRule != 0) mPort->RemoveRule(aRule);
  }

  qvp::nic::FrameUse OnFrame(const qvp::nic::Frame& aFrame) override {
    if (aFrame.Errored()) return qvp::nic::FrameUse::Taken;
    // The entry points into the port's frame and is overwritten by the next one, so the adapter
    // must not keep the list after OnSend or OnReceive returns.
    mFrameBuffers[0] = {aFrame.mData, aFrame.mCaptured};
    if (aFrame.mOutgoing) {
      mAdapter.OnSend(mFrameBuffers);
    } else {
      mAdapter.OnReceive(mFrameBuffers);
    }
    return qvp::nic::FrameUse::Taken;
  }
  std::chrono::nanoseconds OnPassDone() override {
    // Once the engine knows the host's addresses the port need not show it the system's frames.
    qvp::nic::PacketPort* lPort = mPortSeen.load();
    // Learning is switched off once and never on again. While the port is not yet published or the
    // addresses are unknown, nothing changes and a later pass checks again.
    if (mLearning && lPort != nullptr && mAdapter.ReceiverKnowsHostAddresses()) {
      lPort->SetLearning(false);
      mLearning = false;
    }
    return {};
  }

 private:
  std::string mInterface;
  qvp::nic::InterfaceInfo mInfo;
  Adapter mAdapter;
  std::unique_ptr<qvp::nic::PacketPort> mPort;
  // The port as its own thread sees it: set once it is open (the thread may run before that).
  std::atomic<qvp::nic::PacketPort*> mPortSeen{nullptr};
  bool mLearning = true;  // the port's thread alone
  // The hooks' one-buffer list, made once: a frame costs no allocation. The port's thread alone.
  std::vector<std::pair<const uint8_t*, uint32_t>> mFrameBuffers{1};
  // Guards mDiscoveryRule and keeps the adding and removing of rules from overlapping.
  std::mutex mRuleLock;
  uint64_t mDiscoveryRule = 0;
};

// An unreadable setting and an empty one both give an empty list, which Start reports as no
// interfaces configured.
std::vector<std::string> ConfiguredInterfaces(const std::string& aService) {
  std::vector<std::string> lNames;
  ParameterList lParameters(nullptr, 0);
  std::string lText;
  if (!lParameters.Connect(aService, "") || !lParameters.Query("Interfaces", lText)) return lNames;
  size_t lAt = 0;
  // The bound is inclusive so that text ending in a comma still yields its empty last piece, which
  // is dropped. "eth0, eth1," has 11 characters: the pieces start at 0, 5 and 11, and lAt = 12
  // ends the loop.
  while (lAt <= lText.size()) {
    size_t lComma = lText.find(',', lAt);
    if (lComma == std::string::npos) lComma = lText.size();
    std::string lName = Trim(lText.substr(lAt, lComma - lAt));
    if (!lName.empty()) lNames.push_back(lName);
    lAt = lComma + 1;
  }
  return lNames;
}

std::unique_ptr<FilterDriver> FilterDriver::Start(const std::string& aService, std::string& aError) {
  std::vector<std::string> lNames = ConfiguredInterfaces(aService);
  if (lNames.empty()) {
    aError = aService + ": no interfaces configured";
    return nullptr;
  }
  return StartOn(lNames, aError);
}

std::unique_ptr<FilterDriver> FilterDriver::StartOn(const std::vector<std::string>& aInterfaces,
                                                    std::string& aError) {
  std::unique_ptr<FilterDriver> lDriver(new FilterDriver());
  for (const std::string& lName : aInterfaces) {
    // One "*" anywhere in the list is enough: Wanted then no longer looks at the names given
    // beside it.
    if (lName == "*") {
      lDriver->mAll = true;
    } else {
      lDriver->mInterfaces.push_back(lName);
    }
  }
  // The first scan runs before the follower starts, so the bindings exist when StartOn returns. An
  // interface that fails to open is traced and does not fail the start.
  lDriver->Rescan();
  FilterDriver* lRaw = lDriver.get();
  if (!lDriver->mFollower.Start([lRaw] { lRaw->Rescan(); })) {
    aError = std::string("CorvelFilter: eventfd: ") + strerror(errno);
    return nullptr;
  }
  return lDriver;
}

FilterDriver::~FilterDriver() {
  // Stopped before mLock is taken, because a rescan under way needs that lock to finish. It also
  // ends the use of the raw pointer that StartOn gave the follower.
  mFollower.Stop();
  std::lock_guard<std::mutex> lGuard(mLock);
  mBindings.clear();
}

bool FilterDriver::Wanted(const std::string& aInterface) const {
  // With "*" the interface is read afresh and must be Ethernet, not loopback and not owned by a
  // port. Interfaces listed by name skip these tests.
  if (mAll) {
    qvp::nic::InterfaceInfo lInfo;
    if (!qvp::nic::ReadInterface(aInterface, lInfo).empty()) return false;
    return lInfo.mEthernet && !lInfo.mLoopback && !OwnedByAPort(aInterface);
  }
  for (const std::string& lName : mInterfaces) {
    if (lName == aInterface) return true;
  }
  return false;
}

// Holds mLock while ports open and close, so Devices waits for a running scan. Names are compared
// exactly.
void FilterDriver::Rescan() {
  const std::vector<std::string> lPresent = InterfaceFollower::InterfaceNames();
  std::lock_guard<std::mutex> lGuard(mLock);
  // Gone interfaces first, so that their units are free when all adapters went.
  for (auto lAt = mBindings.begin(); lAt != mBindings.end();) {
    bool lThere = false;
    for (const std::string& lName : lPresent) lThere = lThere || lName == lAt->first;
    // Erasing destroys the binding, which halts its adapter and closes its port, and yields the
    // next entry to look at.
    lAt = lThere ? std::next(lAt) : mBindings.erase(lAt);
  }
  for (const std::string& lName : lPresent) {
    // The map is asked first, so an interface already bound is not tested again and keeps its
    // binding until it disappears.
    if (mBindings.count(lName) != 0 || !Wanted(lName)) continue;
    // Lives on the heap because the adapter and the port refer to it by address; moving the
    // pointer into the map leaves the object where it is.
    auto lBinding = std::make_unique<PortBinding>(lName);
    std::string lError = lBinding->Open();
    if (!lError.empty()) {
      qvp::Trace("CorvelFilter: %s", lError.c_str());
      // A binding that failed is not kept, so the next scan tries the interface again.
      continue;
    }
    mBindings.emplace(lName, std::move(lBinding));
  }
}

// Returns a copy made under the lock, which later scans do not change.
std::map<std::string, std::string> FilterDriver::Devices() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  std::map<std::string, std::string> lDevices;
  for (const auto& lBinding : mBindings) lDevices[lBinding.first] = lBinding.second->DeviceName();
  return lDevices;
}

}  // namespace corvel
