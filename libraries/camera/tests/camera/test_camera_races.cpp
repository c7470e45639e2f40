// Cameras made and dropped on one grabber from several threads while the grabber grabs: continuous
// grabbing started and stopped, and single grabs from the caller's thread. The thread sanitizer watches
// the grabber's settings, its change callback and its grabbing thread; the checks say that every camera
// is linked or refused for its reason and that a grab is never stopped twice.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QvCameraInterface.h"
#include "QvImageBuffer.h"
#include "camera_bench.h"

using cameratest::SmallLimits;

namespace {

namespace gb = grabbertest;

// A grabber on a device that sends a 64 x 32 image for every grab control, its window the device's.
class CameraRaces : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Config(), 0)) << qvtest::LastError(mGrabber);
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetSizeX(gb::IMAGE_WIDTH));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetSizeY(gb::IMAGE_HEIGHT));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveConfig()) << qvtest::LastError(mGrabber);
  }
  // Makes and drops aRounds cameras; each is linked, or refused because another camera holds the
  // grabber or a channel grabs. Anything else counts as odd.
  void MakeAndDropCameras(int aRounds) {
    for (int i = 0; i < aRounds; ++i) {
      QvCameraInterface c(mGrabber, SmallLimits());
      const QvResult lResult = c.GetErrorInfo(nullptr);
      const std::string lWhy = lResult == QV_RESULT_OK ? std::string() : qvtest::LastError(c);
      ++mCameraRounds;
      if (lResult == QV_RESULT_OK && mGrabber.IsLinkedTo(c)) continue;
      if (lResult == QV_RESULT_STATE_ERROR &&
          (lWhy == "A camera is already linked to the grabber" || lWhy == "The acquisition is running"))
        continue;
      ++mOdd;
    }
  }
  // Every camera has gone: the grabber takes a new one, with the device's window.
  void ExpectTheGrabberTakesACamera() {
    QvCameraInterface c(mGrabber, SmallLimits());
    EXPECT_EQ(QV_RESULT_OK, c.GetErrorInfo(nullptr)) << qvtest::LastError(c);
    EXPECT_TRUE(mGrabber.IsLinkedTo(c));
    EXPECT_EQ(gb::IMAGE_WIDTH, mGrabber.GetSizeX());
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mProfile{"XDG_CONFIG_HOME", mFolder.Path().c_str()};
  gb::GrabberBench mBench{qvtest::OwnAddress("127.44."), gb::Identity{.mImages = true}};
  QvGrabber mGrabber{false, 0};
  QvImageBuffer mImages{gb::IMAGE_WIDTH, gb::IMAGE_HEIGHT, GRAYSCALE_8};
  const QvChannel mChannel{0, QvString()};
  std::atomic<int> mOdd{0};
  std::atomic<int> mCameraRounds{0};
  std::atomic<bool> mDone{false};
};

// One thread starts and stops the grab while two make and drop cameras: a linked camera that goes
// stops the grab itself, so the caller's stop that follows finds it stopped and says so, once.
TEST_F(CameraRaces, GrabsStartedAndStoppedWhileTwoThreadsMakeAndDropCameras) {
  std::atomic<int> lStarts{0}, lStops{0}, lFoundStopped{0}, lOther{0};
  std::thread lGrabs([&] {
    while (!mDone) {
      // A start and stop a camera: the grabs would otherwise hold the grabber most of the time.
      const int lRound = mCameraRounds;
      while (!mDone && mCameraRounds == lRound) std::this_thread::yield();
      if (mGrabber.StartGrabbing(mChannel, mImages, 0) != QV_RESULT_OK) {
        ++lOther;
        continue;
      }
      ++lStarts;
      const QvResult lStop = mGrabber.StopGrabbing(mChannel);
      if (lStop == QV_RESULT_OK)
        ++lStops;
      else if (lStop == QV_RESULT_STATE_ERROR &&
               qvtest::LastError(mGrabber) == "The acquisition is already stopped")
        ++lFoundStopped;
      else
        ++lOther;
    }
  });
  // Each round of the cameras' meets a start or a stop, many of them a linked camera's stop.
  std::thread lFirst([&] { MakeAndDropCameras(60); }), lSecond([&] { MakeAndDropCameras(60); });
  lFirst.join();
  lSecond.join();
  mDone = true;
  lGrabs.join();
  EXPECT_EQ(0, mOdd.load());
  EXPECT_EQ(0, lOther.load()) << qvtest::LastError(mGrabber);
  EXPECT_EQ(lStarts.load(), lStops.load() + lFoundStopped.load());
  EXPECT_GE(lStarts.load(), 1);
  EXPECT_FALSE(mGrabber.IsGrabbing(mChannel));
  ExpectTheGrabberTakesACamera();
}

// Single grabs from the caller's thread (a script's worker) while another thread makes and drops
// cameras, which write the settings the grab builds its word from: every grab brings a whole image.
TEST_F(CameraRaces, DirectGrabsAgainstCamerasBeingMade) {
  std::atomic<int> lGood{0}, lFailed{0};
  std::thread lGrabs([&] {
    while (!mDone) {
      if (mGrabber.Grab(mChannel, mImages, 0) == QV_RESULT_OK)
        ++lGood;
      else
        ++lFailed;
    }
  });
  MakeAndDropCameras(150);
  mDone = true;
  lGrabs.join();
  EXPECT_EQ(0, mOdd.load());
  EXPECT_EQ(0, lFailed.load()) << qvtest::LastError(mGrabber);
  EXPECT_GE(lGood.load(), 1);
  ExpectTheGrabberTakesACamera();
}

}  // namespace
