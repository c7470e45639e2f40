// A grabber connected to a simulated decoder module on a test clock: every pause of the decoder
// access moves the clock by its length and is remembered, so that no test waits for real time.
#pragma once

#include <gtest/gtest.h>
#include <qvp/clock.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QvGrabber.h"
#include "decoders/VideoDecoderAccess.h"
#include "grabber/grabber_bench.h"

namespace decodertest {

using Access = QvEngineVideoDecoders::Access;

// The pauses taken since the last Forget, in milliseconds.
class Pauses {
 public:
  // The clock is set before the observer is installed, because Observe uses it without a check.
  // The state is static since the observer is a plain function, so only one instance may live at a
  // time.
  explicit Pauses(qvp::TestClock& aClock) {
    sClock = &aClock;
    Forget();
    SetDecoderPauseObserver(&Pauses::Observe);
  }
  // The reverse order: no pause can reach Observe once the clock is gone.
  ~Pauses() {
    SetDecoderPauseObserver(nullptr);
    sClock = nullptr;
  }
  static std::vector<uint32_t> Taken() {
    std::lock_guard<std::mutex> lLock(sMutex);
    return sTaken;
  }
  static void Forget() {
    std::lock_guard<std::mutex> lLock(sMutex);
    sTaken.clear();
  }

 private:
  // Pauses may come from several threads, hence the lock around the list. It is released before
  // the clock moves.
  static void Observe(uint32_t aMs) {
    {
      std::lock_guard<std::mutex> lLock(sMutex);
      sTaken.push_back(aMs);
    }
    sClock->AdvanceMs(aMs);
  }
  static inline std::mutex sMutex;
  static inline std::vector<uint32_t> sTaken;
  static inline qvp::TestClock* sClock = nullptr;
};

class DecoderBench {
 public:
  DecoderBench(const std::string& aAddress, grabbertest::Identity aIdentity)
      : mScoped(mClock), mPauses(mClock), mBench(aAddress, aIdentity) {}
  // Disconnects while the device, the pauses and the test clock still exist; there is no grabber
  // if Connect was not called.
  ~DecoderBench() {
    if (mGrabber) mGrabber->Disconnect();
  }

  // The master setting must be in the configuration before connecting. A failed connection is
  // reported but the grabber is still returned.
  QvGrabber& Connect(bool aMaster = true, bool aMultiChannel = false) {
    mBench.Config().SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, aMaster);  // "Data Sending Mode Master"
    mGrabber = std::make_unique<QvGrabber>(aMultiChannel, 0);
    const QvResult lResult = mGrabber->Connect(mBench.Config(), 0);
    EXPECT_EQ(QV_RESULT_OK, lResult) << qvtest::LastError(*mGrabber);
    return *mGrabber;
  }
  QvGrabber& Grabber() { return *mGrabber; }
  grabbertest::GrabberBench& Device() { return mBench; }
  QvEngineVideoDecoders& Decoders() { return mBench.Decoders(); }
  // Clears the commands, decoder accesses and pauses that connecting left behind, so that a test
  // sees only its own.
  void Forget() {
    mBench.Forget();
    Decoders().Forget();
    Pauses::Forget();
  }
  // The clock counts units of 100 ns, 10000 to the millisecond.
  int64_t NowMs() const { return mClock.Now100ns() / 10000; }
  void AdvanceMs(int64_t aMs) { mClock.AdvanceMs(aMs); }

 private:
  // Members are destroyed in reverse, so the clock must stay first and the grabber last.
  qvp::TestClock mClock;
  qvp::ScopedClock mScoped;
  Pauses mPauses;
  grabbertest::GrabberBench mBench;
  std::unique_ptr<QvGrabber> mGrabber;
};

// The channel comes last to have a default, though Access stores it second.
inline Access W(uint8_t aRegister, uint8_t aValue, uint8_t aChannel = 0) {
  return {true, aChannel, aRegister, aValue};
}
inline Access R(uint8_t aRegister, uint8_t aValue, uint8_t aChannel = 0) {
  return {false, aChannel, aRegister, aValue};
}

}  // namespace decodertest

// Lets a failed comparison print an access readably, for example "W ch0 0x0D=0x80".
inline std::ostream& operator<<(std::ostream& aOut, const QvEngineVideoDecoders::Access& aAccess) {
  char lText[48];
  snprintf(lText, sizeof(lText), "%s ch%u 0x%02X=0x%02X", aAccess.mWrite ? "W" : "R", aAccess.mChannel,
           aAccess.mRegister, aAccess.mValue);
  return aOut << lText;
}
