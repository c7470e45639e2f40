// A pseudo-terminal for the serial bridge tests: the slave side stands for a system serial port, the
// test types on and reads from the master side.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace qvtest {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    if (openpty(&mMaster, &mSlave, nullptr, nullptr, nullptr) != 0) return;
    termios lRaw;
    tcgetattr(mMaster, &lRaw);
    cfmakeraw(&lRaw);
    tcsetattr(mMaster, TCSANOW, &lRaw);
  }
  ~PseudoTerminal() {
    if (mSlave >= 0) close(mSlave);
    if (mMaster >= 0) close(mMaster);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool IsOpen() const { return mMaster >= 0; }
  int Master() const { return mMaster; }
  // The path that names the system port.
  const char* SlavePath() const { return ttyname(mSlave); }

  bool Type(const std::string& aText) const {
    return write(mMaster, aText.data(), aText.size()) == ssize_t(aText.size());
  }
  // What the master side reads within 10 s, until aExpected bytes have come.
  std::string ReadUntil(size_t aExpected) const {
    std::string lRead;
    for (int lTurn = 0; lTurn < 100 && lRead.size() < aExpected; ++lTurn) {
      pollfd lFd = {mMaster, POLLIN, 0};
      if (poll(&lFd, 1, 100) <= 0) continue;
      char lBuffer[4096];
      ssize_t lCount = read(mMaster, lBuffer, sizeof(lBuffer));
      if (lCount > 0) lRead.append(lBuffer, size_t(lCount));
    }
    return lRead;
  }

 private:
  int mMaster = -1;
  int mSlave = -1;
};

}  // namespace qvtest
