// QvEngineVideoDecoders: the analog video side of a simulated device with decoder modules (module 8,
// 7115-type decoders; module 10, 7113-type): one decoder per announced channel on the I2C port
// (register 92), the video controller of register 0x68 with channel 0's decoder behind it, channel 0's
// channel settings register and an announced I2C port. Tests choose how many status polls a controller
// transfer takes, a register whose transfer never reports done and a register whose transfers fail,
// and read back every decoder access in order.
#pragma once

#include <cstdint>
#include <vector>

#include "QvEngineExtension.h"

struct QvEngineVideoDecodersInternal;

class QV_EXPORT QvEngineVideoDecoders : public QvEngineExtension {
 public:
  static constexpr uint32_t REGISTER_I2C = 92;
  static constexpr uint32_t REGISTER_CONTROLLER = 0x68;
  static constexpr uint32_t REGISTER_CHANNEL_SETTINGS = 0x7C;  // channel 0's; others at + channel << 16
  static constexpr uint32_t CHANNEL_SETTINGS_PROGRESSIVE_SUPPORTED = 1u << 24;
  static constexpr uint32_t DECODER_MAX = 4;
  // The decoders' I2C addresses by model (0: 7113-type, 1: 7115-type) and channel.
  static const uint8_t ADDRESSES[2][DECODER_MAX];
  // What the status registers hold: a locked, 50 Hz, interlaced input, ready for capture.
  static constexpr uint8_t STATUS_1E = 0x02, STATUS_1F = 0x81;

  struct Settings {
    uint8_t mModel = 1;
    uint32_t mChannels = 1;
    bool mProgressiveSupported = false;
  };
  // One access to a decoder register, whichever path carried it.
  struct Access {
    bool mWrite;
    uint8_t mChannel;
    uint8_t mRegister;
    uint8_t mValue;
    bool operator==(const Access&) const = default;
  };

  explicit QvEngineVideoDecoders(const Settings& aSettings);
  ~QvEngineVideoDecoders() override;

  // Announces the I2C port in the capability register and sets channel 0's settings register.
  QvResult Connect(QvEngine* aEngine) override;
  void OnRegisterWrite(uint32_t aAddress) override;

  // Status reads of the controller before a transfer reports done (1: the first).
  void SetPollsPerTransfer(uint32_t aPolls);
  // A controller transfer of this decoder register never reports done (-1: none).
  void SetNeverDone(int aRegister);
  // Transfers of this decoder register fail: status 0x10 on the controller, the error bit on I2C.
  void SetFailing(int aRegister);

  std::vector<Access> Accesses() const;
  void Forget();
  uint8_t GetDecoderRegister(uint32_t aChannel, uint8_t aRegister) const;
  void SetDecoderRegister(uint32_t aChannel, uint8_t aRegister, uint8_t aValue);
  // Writes of register 0x68 with the decoder reset bit, and status reads, since the start.
  uint32_t GetResetCount() const;
  uint32_t GetStatusPollCount() const;

 private:
  QvEngineVideoDecodersInternal* mInternal;
};
