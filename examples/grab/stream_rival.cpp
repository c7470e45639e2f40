// qv-stream-rival: for the tests, a program that holds a simulated device's stream of channel 0 the way
// qv-receive does (a grab-control word for one image at a time, the word in force looked at before each)
// and loses the race the device cannot prevent at a chosen moment: the first time another program's
// word is in force, it sends its own word once without looking, as a program does whose look came just
// before the other's start. From then on it keeps the rule: it leaves the stream once the word in force
// is another's. It does not take the images; it says "rival: took the stream back" and "rival: left the
// stream", and ends after the seconds given (status 0), or with 1 when the device does not answer.
//   qv-stream-rival ADDRESS SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "QvChannel.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvResult.h"

namespace {

constexpr uint32_t kOwnWord = 1;  // one image
constexpr auto kPeriod = std::chrono::milliseconds(33);

bool ReadWord(QvDevice& aDevice, uint32_t& aWord) {
  return aDevice.ReadRegisters(REGISTER_GRAB_CONTROL, &aWord, 1, 0) == QV_RESULT_OK;
}

bool SendWord(QvDevice& aDevice, uint32_t aWord) {
  const GrabControlCommand lCommand = GrabControlCommand::Make(aDevice.GetNextRequestID(), aWord);
  return aDevice.SendData(QvChannel(0, QvString()), &lCommand, GrabControlCommand::SIZE) == QV_RESULT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv-stream-rival ADDRESS SECONDS\n");
    return 2;
  }
  QvDevice lDevice;
  const std::string lAddress = std::string("[") + argv[1] + "]";
  if (lDevice.SetParameter(QvString("IP Address"), QvString(lAddress.c_str())) != QV_RESULT_OK ||
      lDevice.SetParameter(QvString("Device Mode"), uint32_t(1)) != QV_RESULT_OK ||
      lDevice.Connect(0) != QV_RESULT_OK) {
    std::fprintf(stderr, "rival: cannot connect to %s\n", argv[1]);
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point lEnd = Clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  Clock::time_point lNextRequest = Clock::now();
  bool lRaced = false, lHolding = true;
  int lStatus = 0;
  std::printf("rival: holding the stream\n");
  std::fflush(stdout);
  while (Clock::now() < lEnd) {
    uint32_t lWord = 0;
    if (!ReadWord(lDevice, lWord)) {
      std::fprintf(stderr, "rival: the device does not answer\n");
      lStatus = 1;
      break;
    }
    const bool lForeign = GrabControlAsksForImages(lWord) && lWord != kOwnWord;
    if (lHolding && lForeign && !lRaced) {
      // The look that came just before the other's start said the stream was still this one's.
      lRaced = true;
      SendWord(lDevice, kOwnWord);
      std::printf("rival: took the stream back\n");
      std::fflush(stdout);
      lNextRequest = Clock::now() + kPeriod;
    } else if (lHolding && lForeign) {
      lHolding = false;
      std::printf("rival: left the stream\n");
      std::fflush(stdout);
    } else if (lHolding && Clock::now() >= lNextRequest) {
      SendWord(lDevice, kOwnWord);
      lNextRequest += kPeriod;
    }
    // Until the race, the word is watched closely, so that the other's start is taken back at once;
    // then the rule's look comes with each request.
    std::this_thread::sleep_for(lRaced ? kPeriod : std::chrono::milliseconds(1));
  }
  lDevice.Disconnect();
  return lStatus;
}
