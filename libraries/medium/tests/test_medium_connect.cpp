// Connecting the medium grabber to two simulated devices: the refusals in their order, the pairing
// register and the medium flag of both devices, the undoing by Disconnect (second device first), and
// the settings read or written at the connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QvDevice.h"
#include "QvGrabberMedium.h"
#include "medium_bench.h"

using mediumtest::MediumBench;

namespace {

// The tests read and write this register in the simulated devices directly, so they see what a
// device holds and not what the grabber believes.
constexpr uint32_t kPairing = QvGrabberMedium::REGISTER_MEDIUM_PAIRING;

// Asks the medium grabber and each device separately: a connection given up halfway could leave
// one device connected while the medium grabber itself reports none.
bool NothingConnected(QvGrabberMedium& aGrabber) {
  return !aGrabber.IsConnected() && !aGrabber.GetDevice(0).IsConnected() &&
         !aGrabber.GetDevice(1).IsConnected();
}

TEST(MediumConnect, RefusesBeforeConnectingAnything) {
  MediumBench lBench("127.57.1.", {.mImages = false});
  {
    SCOPED_TRACE("selected entry is the last one");
    QvGrabberMedium lGrabber;
    // With one configuration, the selected entry names the first device and the entry after it the
    // second. On the last entry the second is missing.
    lBench.Both().GoLast();
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lGrabber.Connect(lBench.Both(), 0));
    EXPECT_EQ("No device available after currently selected device", qvtest::LastError(lGrabber));
    EXPECT_TRUE(NothingConnected(lGrabber));
    // Both() promises its callers that the first entry is selected, so the selection is put back.
    lBench.Both().GoFirst();
  }
  {
    SCOPED_TRACE("no selected entry");
    QvGrabberMedium lGrabber;
    QvConfig lEmpty;
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lGrabber.Connect(lEmpty, 0));
    EXPECT_EQ("No device is selected in configuration!", qvtest::LastError(lGrabber));
    // The first configuration is usable here, so this refusal comes from the second one. It too
    // must be found before the first device is opened, which NothingConnected checks below.
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lGrabber.Connect(lBench.Single(0), lEmpty, 0));
    EXPECT_EQ("No device is selected in configuration!", qvtest::LastError(lGrabber));
    EXPECT_TRUE(NothingConnected(lGrabber));
  }
  struct Difference {
    const char* mName;
    int64_t mValue;
  };
  // Each row changes one parameter of the second configuration. Its value must differ from the one
  // the first configuration holds, or the pair would match and Connect would go on to the devices.
  const Difference kDifferences[] = {
      {.mName = "Access Mode", .mValue = 0},
      {.mName = "Answer Timeout", .mValue = 777},
      {.mName = "First Packet Timeout", .mValue = 777},
      {.mName = "Packet Timeout", .mValue = 777},
      {.mName = "Request Timeout", .mValue = 777},
      {.mName = "Packet Size", .mValue = 1024},
      {.mName = "Data Sending Mode", .mValue = 1},
      {.mName = "Data Sending Mode Master", .mValue = 0},
  };
  for (const Difference& d : kDifferences) {
    SCOPED_TRACE(d.mName);
    QvConfig lSecond;
    // A fresh copy each round keeps the rows independent. Single(1) already differs from Single(0)
    // in its address, which is no reason for a refusal.
    QvConfig::CopyConfig(lBench.Single(1), &lSecond);
    ASSERT_EQ(QV_RESULT_OK, lSecond.SetParameter(QvString(d.mName), d.mValue)) << qvtest::LastError(lSecond);
    // A new grabber each round, so the error text read below cannot be left over from the previous
    // row.
    QvGrabberMedium lGrabber;
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lGrabber.Connect(lBench.Single(0), lSecond, 0));
    EXPECT_EQ(
        "The connection parameters (timeouts, packet size or multicast mode) must be identical on both "
        "configurations!",
        qvtest::LastError(lGrabber));
    EXPECT_TRUE(NothingConnected(lGrabber));
  }
}

// Runs the whole cycle for both connection kinds: connect, refuse a second Connect, disconnect,
// refuse a second Disconnect.
TEST(MediumConnect, PairsBothDevicesAndUnpairsThemOnDisconnect) {
  struct Case {
    const char* mName;
    uint32_t mFlags;
    uint32_t mFirst, mSecond;  // register 52 while connected
  };
  const Case kCases[] = {
      {.mName = "medium", .mFlags = 0, .mFirst = 3, .mSecond = 1},
      {.mName = "two base", .mFlags = QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE, .mFirst = 0, .mSecond = 0},
  };
  MediumBench lBench("127.57.2.", {.mImages = false});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // 7 is none of the expected values. In the "two base" case, a 0 read back therefore proves
    // that Connect wrote the register and did not merely leave it alone.
    lBench.Device(0).GetEngine().WriteRegister(kPairing, uint32_t(7));
    lBench.Device(1).GetEngine().WriteRegister(kPairing, uint32_t(7));
    QvGrabberMedium lGrabber;
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Both(), c.mFlags)) << qvtest::LastError(lGrabber);
    EXPECT_TRUE(lGrabber.IsConnected());
    EXPECT_EQ(c.mFirst, lBench.Register(0, kPairing));
    EXPECT_EQ(c.mSecond, lBench.Register(1, kPairing));
    EXPECT_EQ(c.mFlags != 0, lGrabber.IsConnectedAsTwoBase());
    // The medium flag is expected with both connection kinds, although "two base" leaves the
    // pairing registers at 0.
    for (unsigned int i : {0u, 1u})
      EXPECT_TRUE(lGrabber.GetDevice(i).GetParameterBool(device_parameter::CAMERA_LINK_MEDIUM_DEVICE))
          << "device " << i;
    // The refusal carries the code QV_RESULT_NOT_CONNECTED although a connection exists, so the
    // text is what tells the cases apart. The existing connection must survive it, as the
    // Disconnect below still succeeds.
    EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lGrabber.Connect(lBench.Both(), c.mFlags));
    EXPECT_EQ("Grabber is already connected", qvtest::LastError(lGrabber));

    ASSERT_EQ(QV_RESULT_OK, lGrabber.Disconnect()) << qvtest::LastError(lGrabber);
    EXPECT_TRUE(NothingConnected(lGrabber));
    // This tells something for the "medium" case, where the registers go from 3 and 1 to 0. For
    // "two base" they were 0 before.
    EXPECT_EQ(0u, lBench.Register(0, kPairing));
    EXPECT_EQ(0u, lBench.Register(1, kPairing));
    EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lGrabber.Disconnect());
    EXPECT_EQ("Not connected", qvtest::LastError(lGrabber));
    EXPECT_FALSE(lGrabber.IsRecording(QvChannel(0, QvString())));
  }
}

TEST(MediumConnect, AFirstDeviceThatFailsLeavesTheSecondUnpairedAndDisconnected) {
  MediumBench lBench("127.57.3.", {.mImages = false});
  QvConfig lNowhere;
  mediumtest::SelectUDP(lNowhere, "127.57.3.250");  // nobody answers there
  lNowhere.SetParameter(QvString("Answer Timeout"), int64_t(50));
  QvConfig lSecond;
  QvConfig::CopyConfig(lBench.Single(1), &lSecond);
  // Both configurations need the same timeout. Otherwise Connect would refuse the pair for its
  // differing parameters, and the test would pass without the first device being tried.
  lSecond.SetParameter(QvString("Answer Timeout"), int64_t(50));
  QvGrabberMedium lGrabber;
  EXPECT_NE(QV_RESULT_OK, lGrabber.Connect(lNowhere, lSecond, 0));
  EXPECT_TRUE(NothingConnected(lGrabber));
  EXPECT_EQ(0u, lBench.Register(1, kPairing));
}

TEST(MediumConnect, ReadsTheDevicesSettingsOrWritesItsOwn) {
  MediumBench lBench("127.57.4.", {.mImages = true});
  {
    SCOPED_TRACE("read: the half-lines of two 64 x 32 images");
    QvGrabberMedium lGrabber;
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Both(), 0)) << qvtest::LastError(lGrabber);
    // Half-lines lie side by side, so the widths add up, 2 x 64 = 128, while the height stays at
    // 32.
    EXPECT_EQ(2 * mediumtest::WIDTH, lGrabber.GetSizeX());
    EXPECT_EQ(mediumtest::HEIGHT, lGrabber.GetSizeY());
  }
  {
    SCOPED_TRACE("reused: the grabber's own half-frame settings go to both devices");
    QvGrabberMedium lGrabber;
    // The mode and sizes are set before connecting; FLAG_REUSE_SETTINGS then makes Connect write
    // them to the devices instead of replacing them with what the devices hold.
    ASSERT_EQ(QV_RESULT_OK, lGrabber.SetParameter(QvGrabberMedium::MEDIUM_MODE, int64_t(0)));
    ASSERT_EQ(QV_RESULT_OK, lGrabber.SetUndefinedSizeX(false));
    ASSERT_EQ(QV_RESULT_OK, lGrabber.SetUndefinedSizeY(false));
    ASSERT_EQ(QV_RESULT_OK, lGrabber.SetSizeX(48));
    ASSERT_EQ(QV_RESULT_OK, lGrabber.SetSizeY(20));
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Both(), QvGrabber::FLAG_REUSE_SETTINGS))
        << qvtest::LastError(lGrabber);
    for (unsigned int i : {0u, 1u}) {
      QvGrabber& lInner = lGrabber.GetGrabber(i);
      // Loads the settings back from the device, so the sizes checked are those that arrived there
      // and not values left in the inner grabber.
      ASSERT_EQ(QV_RESULT_OK, lInner.LoadConfig()) << qvtest::LastError(lInner);
      EXPECT_EQ(48u, lInner.GetSizeX()) << i;
      // A half-frame split keeps the full width of 48 and divides the 20 lines, 10 for each
      // device.
      EXPECT_EQ(10u, lInner.GetSizeY()) << i;
    }
  }
}

// Inner grabbers that note, each time one lets its device go, what both pairing registers hold.
class NotingGrabber : public QvGrabber {
 public:
  explicit NotingGrabber(std::function<void()> aNote) : QvGrabber(true, 0), mNote(std::move(aNote)) {}
  QvResult Disconnect() override {
    // The note comes before the base class lets the device go, so it shows the registers as they
    // stand at that moment.
    mNote();
    return QvGrabber::Disconnect();
  }

 private:
  std::function<void()> mNote;
};

// Hands noting grabbers to the medium grabber in place of its usual inner ones; their order in the
// constructor decides which is first and which second.
class NotingMedium : public QvGrabberMedium {
 public:
  NotingMedium(MediumBench& aBench, std::vector<std::string>& aNotes)
      : QvGrabberMedium(new NotingGrabber(Note(aBench, aNotes, "first")),
                        new NotingGrabber(Note(aBench, aNotes, "second"))) {}

 private:
  // Static, because it is called while the base class is being initialised, before this object is
  // usable.
  static std::function<void()> Note(MediumBench& aBench, std::vector<std::string>& aNotes, const char* aWho) {
    // The bench and the notes are captured by reference and must outlive the grabber; the test
    // declares both before it.
    return [&aBench, &aNotes, aWho] {
      aNotes.push_back(std::string(aWho) + " goes; pairing " + std::to_string(aBench.Register(0, kPairing)) +
                       " and " + std::to_string(aBench.Register(1, kPairing)));
    };
  }
};

// Each device is unpaired just before it is let go, the second device first.
TEST(MediumConnect, DisconnectUnpairsAndLetsGoOfTheSecondDeviceFirst) {
  MediumBench lBench("127.57.9.", {.mImages = false});
  std::vector<std::string> lNotes;
  {
    NotingMedium lGrabber(lBench, lNotes);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Both(), 0)) << qvtest::LastError(lGrabber);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Disconnect()) << qvtest::LastError(lGrabber);
    EXPECT_TRUE(NothingConnected(lGrabber));
  }
  // Connected, the registers hold 3 and 1. The second is cleared before its device goes, giving 3
  // and 0, then the first, giving 0 and 0. As the comparison follows the grabber's destruction, a
  // further Disconnect through the override would show as a third note.
  const std::vector<std::string> kExpected = {"second goes; pairing 3 and 0", "first goes; pairing 0 and 0"};
  EXPECT_EQ(kExpected, lNotes);
}

// An inner grabber let go of on its own (GetGrabber gives it to anyone) is passed over: the other
// device is still unpaired and let go, by Disconnect and by the destructor.
TEST(MediumConnect, AHalfLetGoOfOnItsOwnDoesNotKeepTheOtherConnected) {
  MediumBench lBench("127.57.11.", {.mImages = false});
  for (bool lDestroy : {false, true}) {
    SCOPED_TRACE(lDestroy ? "destroyed" : "disconnected");
    {
      QvGrabberMedium lGrabber;
      ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Both(), 0)) << qvtest::LastError(lGrabber);
      ASSERT_EQ(QV_RESULT_OK, lGrabber.GetGrabber(1).Disconnect());
      // In the other round the destructor at the end of this scope has to do the same work.
      if (!lDestroy) {
        EXPECT_EQ(QV_RESULT_OK, lGrabber.Disconnect()) << qvtest::LastError(lGrabber);
        EXPECT_TRUE(NothingConnected(lGrabber));
      }
    }
    // The second register is left out, because that device was let go without the medium grabber's
    // Disconnect.
    EXPECT_EQ(0u, lBench.Register(0, kPairing));
    // The first device is free again: a new pair connects.
    QvGrabberMedium lNext;
    // lNext is still connected when the round ends, so its destructor must free both devices for
    // the next round.
    EXPECT_EQ(QV_RESULT_OK, lNext.Connect(lBench.Both(), 0)) << qvtest::LastError(lNext);
  }
}

}  // namespace
