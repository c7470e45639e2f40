// QvEngineIdentity: an extension that answers the identification query with an identity of its own
// (device, module and sub-module IDs, vendor, version, channel count, sending mode, name), so that a
// simulated device can pose as any device. It answers through a QvEngineUDP; on another engine it
// leaves the query to the engine.
#pragma once

#include <string>

#include "QvEngineExtension.h"

struct QvEngineIdentityInternal;

class QV_EXPORT QvEngineIdentity : public QvEngineExtension {
 public:
  struct Fields {
    unsigned char mDeviceID = 0xFF;
    unsigned char mModuleID = 0xFF;
    unsigned char mSubModuleID = 0;
    unsigned char mVendorID = 0;
    unsigned char mVersionMajor = 2;
    unsigned char mVersionMinor = 1;
    uint32_t mChannelCount = 1;  // 1 to 256; hosts read it from version 3 on
    unsigned char mDataSendingMode = 0;
    bool mHasMACAddress = false;  // else the engine's adapter address
    unsigned char mMACAddress[6] = {};
    std::string mName;  // at most 32 characters
  };
  static constexpr uint32_t NAME_SIZE = 32;
  static constexpr uint32_t CHANNEL_MAX = 256;

  QvEngineIdentity();
  ~QvEngineIdentity() override;

  // 18 for a channel count outside 1 to 256 or a name over 32 characters; the fields stay.
  QvResult SetFields(const Fields& aFields);
  Fields GetFields() const;

  QvResult Connect(QvEngine* aEngine) override;
  QvResult Disconnect() override;
  // Action 0: the 62-byte identification from the command port, or nothing when the engine's adapter has no
  // link. Other actions are left to the engine.
  bool OnAction(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                unsigned short aPort) override;

 private:
  QvEngineIdentityInternal* mInternal;
};
