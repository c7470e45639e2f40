// The scripted peer's socket and thread, compiled once for every test that uses it.
#include "scripted_peer.h"

// Port 0 lets the system choose, and getsockname reads the choice back before the thread starts.
// When binding fails there is no thread and Port stays 0.
ScriptedPeer::ScriptedPeer(Script aScript, const char* aAddress, uint16_t aPort)
    : mScript(std::move(aScript)), mAddress(aAddress) {
  mSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in lLocal = MakeAddress(aAddress, aPort);
  if (mSocket < 0 || bind(mSocket, reinterpret_cast<sockaddr*>(&lLocal), sizeof(lLocal)) != 0) {
    ADD_FAILURE() << "cannot bind the peer to " << aAddress << ": " << strerror(errno);
    return;
  }
  socklen_t lSize = sizeof(lLocal);
  getsockname(mSocket, reinterpret_cast<sockaddr*>(&lLocal), &lSize);
  mPort = ntohs(lLocal.sin_port);
  mThread = std::thread([this] { Run(); });
}

// The thread is joined before the close, since it polls the socket until then.
ScriptedPeer::~ScriptedPeer() {
  Stop();
  if (mSocket >= 0) close(mSocket);
}

uint16_t ScriptedPeer::Port() const { return mPort; }

std::string ScriptedPeer::AddressText() const { return "[" + mAddress + "]"; }

bool ScriptedPeer::Stopping() const { return mStop.load(); }

// Reads mLastSender without the lock, which holds on the peer's own thread, the one that writes
// it. Other threads combine LastSender with SendTo.
void ScriptedPeer::Reply(const Bytes& aDatagram) {
  sendto(mSocket, aDatagram.data(), aDatagram.size(), 0, reinterpret_cast<const sockaddr*>(&mLastSender),
         sizeof(mLastSender));
}

void ScriptedPeer::SendTo(const Bytes& aDatagram, const sockaddr_in& aTo) {
  sendto(mSocket, aDatagram.data(), aDatagram.size(), 0, reinterpret_cast<const sockaddr*>(&aTo),
         sizeof(aTo));
}

sockaddr_in ScriptedPeer::LastSender() {
  std::lock_guard<std::mutex> lLock(mMutex);
  return mLastSender;
}

// aCount is the total since construction, not the number of new datagrams.
bool ScriptedPeer::WaitForCommands(size_t aCount) {
  std::unique_lock<std::mutex> lLock(mMutex);
  bool lArrived = mChanged.wait_for(lLock, WAIT_BOUND, [&] { return mCommands.size() >= aCount; });
  EXPECT_TRUE(lArrived) << "the peer got " << mCommands.size() << " datagrams, expected " << aCount;
  return lArrived;
}

std::vector<Bytes> ScriptedPeer::Commands() {
  std::lock_guard<std::mutex> lLock(mMutex);
  return mCommands;
}

// Can be called again: the join is skipped and the same list returned.
std::vector<Bytes> ScriptedPeer::Stop() {
  mStop = true;
  if (mThread.joinable()) mThread.join();
  return Commands();
}

sockaddr_in ScriptedPeer::MakeAddress(const char* aAddress, uint16_t aPort) {
  sockaddr_in lAddress;
  memset(&lAddress, 0, sizeof(lAddress));
  lAddress.sin_family = AF_INET;
  lAddress.sin_port = htons(aPort);
  inet_pton(AF_INET, aAddress, &lAddress.sin_addr);
  return lAddress;
}

bool ScriptedPeer::ReceiveOne(int aTimeoutMs) {
  pollfd lPoll = {mSocket, POLLIN, 0};
  if (poll(&lPoll, 1, aTimeoutMs) <= 0) return false;
  // A longer datagram is cut to 2048 bytes.
  uint8_t lBuffer[2048];
  sockaddr_in lFrom;
  socklen_t lFromSize = sizeof(lFrom);
  ssize_t lLength =
      recvfrom(mSocket, lBuffer, sizeof(lBuffer), 0, reinterpret_cast<sockaddr*>(&lFrom), &lFromSize);
  if (lLength < 0) return false;
  Bytes lDatagram(lBuffer, lBuffer + lLength);
  {
    // The lock ends before the script runs, so a script may call LastSender or Commands without
    // deadlock.
    std::lock_guard<std::mutex> lLock(mMutex);
    mCommands.push_back(lDatagram);
    mLastSender = lFrom;
  }
  mChanged.notify_all();
  // After Stop a datagram is still recorded but no longer answered.
  if (!mStop && mScript) mScript(*this, lDatagram);
  return true;
}

// The 5 ms wait bounds how long an idle peer takes to notice mStop.
void ScriptedPeer::Run() {
  while (!mStop) ReceiveOne(5);
  // Drains the queue without waiting, ending at the first empty poll.
  while (ReceiveOne(0)) {
  }
}
