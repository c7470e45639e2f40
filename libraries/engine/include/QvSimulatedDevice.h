// QvSimulatedDevice: the project's simulated device in one object, a UDP engine with an identity and,
// when asked for, images (an engine grabber and a pattern generator), started by the constructor on
// one address or interface and stopped by the destructor. Tests of every library use it as the device
// they talk to; qv-simdevice runs one as a program.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QvEngineGrabber.h"
#include "QvEngineIdentity.h"
#include "QvEngineLookUpTable.h"
#include "QvEngineUDP.h"
#include "QvEngineVideoDecoders.h"
#include "QvPatternGenerator.h"

class QV_EXPORT QvSimulatedDevice {
 public:
  // Every further channel listens on a port of its own: the transport's socket count bounds them.
  static constexpr uint32_t IMAGE_CHANNEL_MAX = 8;

  struct Settings {
    std::string mAddress;    // an IPv4 address ("127.0.0.2"), or
    std::string mInterface;  // an interface name, when no address is given
    QvEngineIdentity::Fields mIdentity;
    bool mFullCommandSizes = true;
    std::vector<unsigned short> mExtraPorts;  // served through the raw-datagram hook only
    // Images: sent per grab control (or streamed by channel 0 to the generator's destination). Each
    // announced channel (the identity's channel count, up to IMAGE_CHANNEL_MAX) takes grab control on
    // its own data port and sends its own frames.
    bool mImages = false;
    QvPatternGenerator::Settings mImage;
    uint16_t mPacketSize = 0;      // register 8; 0 keeps the engine's 1440
    uint32_t mMaxBandwidth = 0;    // bytes per second; 0 keeps the engine's
    uint32_t mResendWindowMs = 0;  // 0 keeps the transport's
    QvPacketFaults mFaults;
    // Modules 8 and 10 carry video decoders: their model is the module's, one per announced channel.
    bool mProgressiveSupported = false;
    // Register values the device reports from the start (its feature and block registers), written
    // in this order before it serves; an address outside the register space fails the start.
    std::vector<std::pair<uint32_t, uint32_t>> mRegisters;
  };

  // With the default identity and full command sizes.
  explicit QvSimulatedDevice(const char* aAddress);
  explicit QvSimulatedDevice(const Settings& aSettings);
  ~QvSimulatedDevice();
  // Stops the images, then the engine: the engine's Disconnect result.
  QvResult Stop();
  QvSimulatedDevice(const QvSimulatedDevice&) = delete;
  QvSimulatedDevice& operator=(const QvSimulatedDevice&) = delete;

  // 0 when the device serves; otherwise the failure, whose record the engine or the identity holds.
  QvResult GetResult() const { return mResult; }
  QvEngineUDP& GetEngine() { return mEngine; }
  QvEngineIdentity& GetIdentity() { return mIdentity; }
  QvEngineGrabber& GetGrabber() { return mGrabber; }
  // The GPIO look-up table that register 116 reaches.
  QvEngineLookUpTable& GetLookUpTable() { return mLookUpTable; }
  QvPatternGenerator& GetGenerator() { return mGenerator; }
  // The channels that send images (1 without images); channel 0 is GetGrabber's.
  uint32_t GetImageChannelCount() const { return uint32_t(mChannels.size()) + 1; }
  // Channel aChannel's grabber (its grab-control log, register and send switch); channel 0 and a
  // channel out of range give channel 0's.
  QvEngineGrabber& GetGrabber(uint32_t aChannel);
  // The video decoders of modules 8 and 10, or null.
  QvEngineVideoDecoders* GetVideoDecoders() { return mDecoders.get(); }

 private:
  // A further channel: its grabber and the generator that sends its frames.
  struct Channel {
    explicit Channel(QvEngineUDP& aEngine) : mGenerator(aEngine, mGrabber) {}
    QvEngineGrabber mGrabber;
    QvPatternGenerator mGenerator;
  };

  QvResult Start(const Settings& aSettings);
  QvResult StartImages(const Settings& aSettings);
  void StopImages();

  QvEngineUDP mEngine;
  QvEngineIdentity mIdentity;
  QvEngineLookUpTable mLookUpTable;
  QvEngineGrabber mGrabber;
  QvPatternGenerator mGenerator{mEngine, mGrabber};
  std::vector<std::unique_ptr<Channel>> mChannels;  // channels 1 and up
  std::unique_ptr<QvEngineVideoDecoders> mDecoders;
  QvResult mResult;
};
