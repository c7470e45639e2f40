// QvEnginePorts: an extension that gives a UDP engine working serial and I2C ports, for the simulated
// device. Both serial ports loop back: each byte written to a port's data register comes back as a
// received byte of the same port. A host that has set an interrupt mask with the port's bits gets the
// byte and the transmit-done event as interrupts; otherwise it polls the data register, whose first
// read after a write is the transmitter-idle check and whose later reads deliver the bytes. The I2C
// master (register 92) reaches register files of 256 bytes at the I2C addresses that were given one:
// a one-byte write sets the file's register pointer, a two-byte write stores a value there, a read
// gives the bytes from the pointer on; every transfer is recorded. An address without a file answers
// with the error bit, as a device that does not acknowledge. A serial peer attached to a port (a
// simulated camera) takes the port's written bytes instead and answers with bytes of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QvEngineExtension.h"

struct QvEnginePortsInternal;

// What sits at the far end of a serial port. Called on the engine's receive thread for each written
// byte; the bytes it returns are what the port receives next.
class QV_EXPORT QvEngineSerialPeer {
 public:
  virtual std::string OnSerialByte(uint8_t aByte) = 0;

 protected:
  ~QvEngineSerialPeer() = default;
};

class QV_EXPORT QvEnginePorts : public QvEngineExtension {
 public:
  // Registers of the ports, with the bits of their words. Register 72 holds both ports' settings.
  static constexpr uint32_t REGISTER_SERIAL_CONFIG = 72;
  static constexpr uint32_t REGISTER_SERIAL_DATA_0 = 76;
  static constexpr uint32_t REGISTER_SERIAL_DATA_1 = 80;
  static constexpr uint32_t REGISTER_I2C = 92;
  // Line errors in a data register word.
  static constexpr uint32_t SERIAL_FRAME_ERROR = 1u << 18;
  static constexpr uint32_t SERIAL_PARITY_ERROR = 1u << 19;
  static constexpr uint32_t SERIAL_OVERRUN = 1u << 20;

  // One I2C transfer as the master made it.
  struct I2CTransfer {
    uint8_t mAddress = 0;
    bool mRead = false;
    std::vector<uint8_t> mBytes;  // written, or read back
    bool operator==(const I2CTransfer&) const = default;
  };

  QvEnginePorts();
  ~QvEnginePorts() override;

  // 18 for an address above 127.
  QvResult SetI2CRegister(uint8_t aAddress, uint8_t aRegister, uint8_t aValue);
  QvResult GetI2CRegister(uint8_t aAddress, uint8_t aRegister, uint8_t* aValue) const;
  // The transfers since the last call.
  std::vector<I2CTransfer> TakeI2CTransfers();
  // aRegister: REGISTER_SERIAL_DATA_0 or _1; a null peer makes the port loop back again. The peer is
  // not owned and must outlive its attachment. 18 for another register.
  QvResult AttachSerialPeer(uint32_t aRegister, QvEngineSerialPeer* aPeer);
  // Bytes arriving on a polled port from its far end, readable from the next read of its data register
  // on, after what is already waiting; then, when aLineError has bits (SERIAL_FRAME_ERROR,
  // _PARITY_ERROR, _OVERRUN), one read that reports them without a byte, as a damaged frame does.
  // 18 for another register or other bits.
  QvResult QueueSerialInput(uint32_t aRegister, const std::string& aBytes, uint32_t aLineError = 0);
  // The reads of a serial port's data register so far (0 for another register).
  uint32_t GetSerialReadCount(uint32_t aRegister) const;

  QvResult Connect(QvEngine* aEngine) override;
  QvResult Disconnect() override;
  void OnRegisterRead(uint32_t aAddress) override;
  void OnRegisterWrite(uint32_t aAddress) override;

 private:
  QvEnginePortsInternal* mInternal;
};
