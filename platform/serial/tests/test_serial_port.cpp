// System serial ports over pseudo-terminals: the device path from the profile, exclusive opening, line
// settings, a read that completes its record, and a write larger than the terminal takes at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <qvp/last_error.h>
#include <qvp/profile.h>
#include <qvp/serial_port.h>

#include "temp_folder.h"

namespace {

// Tests the port against a pseudo-terminal pair: the port opens the slave by its path, and the
// test plays the far end of the line on the master. Raw mode lets bytes through unchanged and
// without waiting for a line end. The pair keeps a slave descriptor of its own, so closing the
// port does not hang up the master.
class Pty {
 public:
  Pty() {
    EXPECT_EQ(0, openpty(&mMaster, &mSlave, nullptr, nullptr, nullptr));
    termios lRaw;
    tcgetattr(mMaster, &lRaw);
    cfmakeraw(&lRaw);
    tcsetattr(mMaster, TCSANOW, &lRaw);
  }
  ~Pty() {
    close(mMaster);
    close(mSlave);
  }
  std::string SlavePath() const { return ttyname(mSlave); }
  int mMaster = -1;
  int mSlave = -1;
};

}  // namespace

TEST(SerialPort, DevicePathComesFromTheProfileElseTheSystemsPort) {
  qvtest::TempFolder lFolder;
  // Points the profile at an empty folder, so the first lookup finds no entry and the user's own
  // settings stay out of the test.
  qvtest::ScopedEnv lHome("XDG_CONFIG_HOME", lFolder.Path().c_str());
  EXPECT_EQ("/dev/ttyS0", qvp::SerialPort::DevicePath("Key", "Profile", 1));
  ASSERT_TRUE(qvp::Profile::User("Key", "Profile").SetText("Serial Ports", "COM2", "/dev/pts/77"));
  EXPECT_EQ("/dev/pts/77", qvp::SerialPort::DevicePath("Key", "Profile", 2));
}

TEST(SerialPort, OpensExclusivelyTakesSettingsAndCompletesAReadWhenBytesCome) {
  Pty lPty;
  qvp::SerialPort lPort;
  ASSERT_TRUE(lPort.Open(lPty.SlavePath()));
  qvp::SerialPort lSecond;
  // A privileged user gets past the terminal's exclusive mode and fails at the lock instead, which
  // holds between two opens even within one process.
  EXPECT_FALSE(lSecond.Open(lPty.SlavePath()));
  // 28800 is not among the rates of Speed, so it is refused before the line is touched.
  EXPECT_FALSE(lPort.Configure(qvp::SerialSettings{28800, 8, 'N', 1}));
  EXPECT_EQ(uint32_t(EINVAL), qvp::LastError());
  // 14400 has no termios constant and goes through termios2.
  EXPECT_TRUE(lPort.Configure(qvp::SerialSettings{14400, 8, 'N', 1}));
  EXPECT_EQ(14400u, lPort.GetBaudRate());
  // Going from 14400 to 19200 also shows that a standard rate replaces one set through termios2.
  EXPECT_TRUE(lPort.Configure(qvp::SerialSettings{19200, 7, 'E', 2}));
  EXPECT_EQ(19200u, lPort.GetBaudRate());

  qvp::Handle lEvent = qvp::CreateEvent(false, false);
  qvp::Completion lRecord{};
  lRecord.mEvent = lEvent;
  char lBuffer[16] = {};
  ASSERT_TRUE(lPort.StartRead(lBuffer, sizeof(lBuffer), lRecord));
  EXPECT_EQ(qvp::WaitStatus::kTimeout, qvp::WaitForObject(lEvent, 0).mStatus);
  ASSERT_EQ(3, write(lPty.mMaster, "abc", 3));
  EXPECT_EQ(qvp::WaitStatus::kSignaled, qvp::WaitForObject(lEvent, 10000, qvp::WaitClock::kSystem).mStatus);
  uint32_t lBytes = 0;
  EXPECT_TRUE(qvp::GetIoResult(lRecord, &lBytes));
  EXPECT_EQ(3u, lBytes);
  EXPECT_EQ("abc", std::string(lBuffer, 3));

  // A read cancelled before anything came leaves its record incomplete.
  ASSERT_TRUE(lPort.StartRead(lBuffer, sizeof(lBuffer), lRecord));
  // The record was completed by the read before, so the false answer below also depends on
  // StartRead having cleared it.
  lPort.CancelIo();
  EXPECT_FALSE(qvp::GetIoResult(lRecord, &lBytes));
  lPort.Close();
  // Closed after the port, when no reader is left that could signal it.
  qvp::CloseHandle(lEvent);
}

TEST(SerialPort, AWriteLargerThanTheTerminalTakesGoesOutWhole) {
  Pty lPty;
  qvp::SerialPort lPort;
  ASSERT_TRUE(lPort.Open(lPty.SlavePath()));
  ASSERT_TRUE(lPort.Configure(qvp::SerialSettings{}));
  const std::string lData(256 * 1024, 'z');
  std::string lRead;
  // The master has to be drained while Write runs, or the terminal fills and Write times out. The
  // reader's own 10 second limit keeps the join from hanging if bytes stop coming.
  std::thread lReader([&] {
    while (lRead.size() < lData.size()) {
      pollfd lFd = {lPty.mMaster, POLLIN, 0};
      if (poll(&lFd, 1, 10000) <= 0) break;
      char lBuffer[8192];
      ssize_t lCount = read(lPty.mMaster, lBuffer, sizeof(lBuffer));
      if (lCount <= 0) break;
      lRead.append(lBuffer, size_t(lCount));
    }
  });
  uint32_t lWritten = 0;
  EXPECT_TRUE(lPort.Write(lData.data(), uint32_t(lData.size()), &lWritten, 10000));
  // The thread appends to lRead, so it is compared only after the join.
  lReader.join();
  EXPECT_EQ(lData.size(), lWritten);
  EXPECT_TRUE(lRead == lData) << "read " << lRead.size() << " bytes";

  // Nobody reads: the write stops after the wait and says how far it got.
  EXPECT_FALSE(lPort.Write(lData.data(), uint32_t(lData.size()), &lWritten, 50));
  // The terminal may take some bytes before it is full, so the count has only an upper bound.
  EXPECT_LT(lWritten, lData.size());
  EXPECT_EQ(uint32_t(ETIMEDOUT), qvp::LastError());
}
