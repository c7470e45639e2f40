// QvInterPacketDelayDialog: "Compute Inter-Packet Delay". From the total data rate the user wants the
// device to send, the packet size and the link speed it computes the delay, in units of 30 ns, that
// spreads the device's packets over time. The data rate is kept in the application's profile.
#pragma once

#include <cstdint>
#include <string>

#include <qvp/ui/dialog.h>

class QvImageBuffer;

// One computation of the dialog: what it reads and what it shows.
struct InterPacketDelayInput {
  int32_t mDataRate = 0;
  uint32_t mFrameBytes = 0;
  uint32_t mPacketSize = 0;
  // Index of the link-speed list: 10, 100 or 1000 Mbit/s.
  int mLinkSpeed = 2;
};
struct InterPacketDelayResult {
  // False: a data rate of 0 or no link speed, and nothing changes.
  bool mComputed = false;
  double mFramesPerSecond = 0.0;
  double mPacketTransmitTime = 0.0;
  double mPacketsPerSecond = 0.0;
  double mTimePerPacket = 0.0;
  uint16_t mInterPacketDelay = 0;
  std::string mText;
};
InterPacketDelayResult ComputeInterPacketDelay(const InterPacketDelayInput& aInput);

class QvInterPacketDelayDialog : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 148;
  enum : int {
    IDC_DATA_RATE = 1132,
    IDC_FRAMES_PER_SECOND = 1134,
    IDC_PACKET_SIZE = 1052,
    IDC_PACKETS_PER_SECOND = 1053,
    IDC_LINK_SPEED = 1126,
    IDC_TIME_PER_PACKET = 1054,
    IDC_PACKET_TRANSMIT_TIME = 1055,
    IDC_INTER_PACKET_DELAY = 1130,
  };
  static constexpr const char* kSection = "QvInterPacketDelayDialog";

  // The access mode is not used.
  QvInterPacketDelayDialog(QvImageBuffer* aImageBuffer, uint32_t aPacketSize, uint32_t aAccessMode,
                           QWidget* aParent);
  ~QvInterPacketDelayDialog() override;

  bool OnInitDialog() override;
  // Text change of the data rate and selection change of the link speed.
  void Compute();

  int32_t mDataRateVal = 0;
  double mFramesPerSecond = 0.0;
  uint32_t mPacketSize = 0;
  double mPacketTransmitTime = 0.0;
  double mPacketsPerSecond = 0.0;
  double mTimePerPacket = 0.0;
  int mLinkSpeed = 2;
  uint16_t mInterPacketDelay = 0;
  QvImageBuffer* mImageBuffer = nullptr;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnCommand(int aId) override;
};
