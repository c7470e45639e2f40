// The command link over UDP against the simulated device: registers and configuration words written
// through the link are the device's own, reads give them back, the identification query is answered
// with the device's identity and addresses. Each test has a device address of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "links/CmdLinkUDP.h"
#include "LittleEndian.h"
#include "QvSimulatedDevice.h"
#include "device_parameters.h"
#include "scripted_peer.h"

namespace dp = device_parameter;

namespace {

// A simulated device on aAddress and a command link connected to it through any adapter.
class SimulatedDeviceLink {
 public:
  explicit SimulatedDeviceLink(const QvSimulatedDevice::Settings& aSettings)
      : mDevice(aSettings), mLink(mParameters) {
    EXPECT_EQ(QV_RESULT_OK, mDevice.GetResult()) << "the simulated device does not serve";
    std::string lAddress = "[" + aSettings.mAddress + "]";
    mLink.Connect(QvAdapterID(), lAddress.c_str());
  }
  explicit SimulatedDeviceLink(const char* aAddress) : SimulatedDeviceLink(AddressOnly(aAddress)) {}
  ~SimulatedDeviceLink() { mLink.Disconnect(); }

  QvEngineUDP& Engine() { return mDevice.GetEngine(); }
  CmdLinkUDP& Link() { return mLink; }
  DeviceParameters& Parameters() { return mParameters; }

 private:
  static QvSimulatedDevice::Settings AddressOnly(const char* aAddress) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    return lSettings;
  }

  QvSimulatedDevice mDevice;
  DeviceParameters mParameters;
  CmdLinkUDP mLink;
};

}  // namespace

TEST(CmdLinkDevice, RegistersWrittenThroughTheLinkAreTheDevicesAndReadBack) {
  SimulatedDeviceLink lDevice("127.11.0.1");
  CmdLink& lLink = lDevice.Link();

  // The largest write fills one command; reads come back in answers of at most 16 registers.
  uint32_t lWritten[CmdLink::MAX_WRITE_REGISTERS];
  for (uint32_t i = 0; i < CmdLink::MAX_WRITE_REGISTERS; ++i) lWritten[i] = 0xA5000000u + i * 0x01010101u;
  lLink.WriteRegisters(0x1000, lWritten, CmdLink::MAX_WRITE_REGISTERS, 0);
  for (uint32_t lFirst = 0; lFirst < CmdLink::MAX_WRITE_REGISTERS; lFirst += CmdLink::MAX_READ_REGISTERS) {
    uint32_t lRead[CmdLink::MAX_READ_REGISTERS] = {};
    lLink.ReadRegisters(0x1000 + 4 * lFirst, lRead, CmdLink::MAX_READ_REGISTERS, 0);
    for (uint32_t i = 0; i < CmdLink::MAX_READ_REGISTERS; ++i) EXPECT_EQ(lWritten[lFirst + i], lRead[i]);
  }
  // Registers are 4 bytes apart on the device.
  uint32_t lStored = 0;
  EXPECT_EQ(QV_RESULT_OK, lDevice.Engine().ReadRegister(0x1000 + 4 * 63, &lStored));
  EXPECT_EQ(lWritten[63], lStored);

  // The list forms: one command per address, in order.
  const uint32_t lAddresses[] = {0x2000, 0x2100, 0x2008};
  const uint32_t lValues[] = {0x11111111, 0x22222222, 0x33333333};
  lLink.WriteRegisters(lAddresses, lValues, 3, 0);
  uint32_t lRead[3] = {};
  lLink.ReadRegisters(lAddresses, lRead, 3, 0);
  EXPECT_EQ(0x22222222u, lRead[1]);
  EXPECT_EQ(0x33333333u, lRead[2]);

  // The device's packet size register after start-up, then as the link applies "Packet Size".
  EXPECT_EQ(1440u, lLink.GetPacketSize());
  lDevice.Parameters().Set(dp::PACKET_SIZE, 8128);
  lLink.ApplyPacketSize();
  EXPECT_EQ(8128u, lLink.GetPacketSize());
  EXPECT_EQ(8128, lDevice.Engine().GetPacketSize());

  // The reset write is not answered; the next exchange on the same socket finds it done.
  lLink.Reset();
  lLink.ReadRegisters(4, lRead, 1, 0);
  EXPECT_EQ(0x40000000u, lRead[0]);
  lLink.ResetModule();
}

TEST(CmdLinkDevice, ConfigurationWordsAreAddressedByTheirByteAddress) {
  SimulatedDeviceLink lDevice("127.11.0.2");
  CmdLink& lLink = lDevice.Link();

  // Consecutive words of one command sit 2 bytes apart: the address names the word's first byte.
  const uint16_t lWritten[] = {0x1111, 0x2222, 0x3333, 0x4444};
  lLink.WriteConfigs(0x10, lWritten, 4, 0);
  for (uint16_t i = 0; i < 4; ++i) {
    unsigned short lStored = 0;
    EXPECT_EQ(QV_RESULT_OK, lDevice.Engine().ReadConfig(0x10 + 2u * i, &lStored));
    EXPECT_EQ(lWritten[i], lStored) << "word " << i;
  }
  uint16_t lRead[4] = {};
  lLink.ReadConfigs(0x12, lRead, 3, 0);
  EXPECT_EQ(0x2222, lRead[0]);
  EXPECT_EQ(0x4444, lRead[2]);

  // Word 6 is the multicast group for host and device alike.
  lLink.WriteConfig(6, 0x2801, 0);
  EXPECT_EQ(0x2801, lDevice.Engine().GetMulticastGroup());
  lLink.ReadConfigs(6, lRead, 1, 0);
  EXPECT_EQ(0x2801, lRead[0]);

  // The largest read; words past the device's space read 0 without an error.
  uint16_t lWords[CmdLink::MAX_READ_CONFIGS];
  memset(lWords, 0xFF, sizeof(lWords));
  lLink.ReadConfigs(0x70, lWords, CmdLink::MAX_READ_CONFIGS, 0);
  EXPECT_EQ(0, lWords[0]);
  EXPECT_EQ(0, lWords[CmdLink::MAX_READ_CONFIGS - 1]);

  // The largest write: 128 words, more than the device's space holds; what fits is stored.
  uint16_t lMany[CmdLink::MAX_WRITE_CONFIGS];
  for (uint16_t i = 0; i < CmdLink::MAX_WRITE_CONFIGS; ++i) lMany[i] = uint16_t(0x0100 + i);
  lLink.WriteConfigs(0, lMany, CmdLink::MAX_WRITE_CONFIGS, 0);
  lLink.ReadConfigs(0x7C, lRead, 1, 0);
  EXPECT_EQ(0x0100 + 0x7C / 2, lRead[0]);
}

TEST(CmdLinkDevice, IdentificationQueryIsAnsweredWithTheDevicesIdentity) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.11.0.3";
  lSettings.mIdentity.mModuleID = 0x42;
  lSettings.mIdentity.mSubModuleID = 7;
  lSettings.mIdentity.mVersionMajor = 3;
  lSettings.mIdentity.mVersionMinor = 5;
  lSettings.mIdentity.mChannelCount = 2;
  lSettings.mIdentity.mName = "Line camera 3";
  SimulatedDeviceLink lDevice(lSettings);
  CmdLink& lLink = lDevice.Link();

  uint8_t lPacket[HDR_SIZE];
  uint16_t lRequestID = lLink.GetNextRequestID();
  MakeCommand(OPCODE_ACTION, lRequestID, 0, ACTION_IDENTIFY).Encode(0, lPacket, HDR_SIZE);
  uint8_t lAnswer[sizeof(Hdr_Answer)] = {};
  // The identification of a connected device is taken at whatever length it comes.
  ASSERT_EQ(62u, lLink.SendCommandAndWaitAnswer(lPacket, HDR_SIZE, lAnswer, sizeof(lAnswer),
                                                CmdLink::FLAG_ANY_ANSWER_SIZE));
  EXPECT_EQ(OPCODE_ACTION, lAnswer[0]);
  EXPECT_EQ(0, lAnswer[1]);
  EXPECT_EQ(lRequestID, GetLE16(lAnswer + 2));
  EXPECT_EQ(ACTION_IDENTIFY, GetLE32(lAnswer + 6));
  EXPECT_EQ(0x42, lAnswer[11]);
  EXPECT_EQ(7, lAnswer[12]);
  EXPECT_EQ(5, lAnswer[14]) << "minor version first";
  EXPECT_EQ(3, lAnswer[15]);
  in_addr lAddress;
  memcpy(&lAddress, lAnswer + 22, 4);
  EXPECT_STREQ("127.11.0.3", inet_ntoa(lAddress));
  EXPECT_EQ(1, lAnswer[28]) << "channel count less one";
  EXPECT_EQ("Line camera 3", std::string(reinterpret_cast<const char*>(lAnswer + 30)));

  // Without the flag the 62-byte answer does not match the 74 bytes asked for.
  lRequestID = lLink.GetNextRequestID();
  MakeCommand(OPCODE_ACTION, lRequestID, 0, ACTION_IDENTIFY).Encode(0, lPacket, HDR_SIZE);
  ExpectFailure(
      FailureOf([&] { lLink.SendCommandAndWaitAnswer(lPacket, HDR_SIZE, lAnswer, sizeof(lAnswer), 0); }),
      QV_RESULT_UNEXPECTED_ERROR, "Bad answer size");
}
