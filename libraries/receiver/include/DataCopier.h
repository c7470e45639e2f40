// Packet copiers: they place the payload of each data packet into the caller's image buffer, by the
// packet's input offset alone, so that packets may arrive in any order (resends).
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

#include "DataReceiverSetting.h"

class QV_INTERNAL DataCopier {
 public:
  explicit DataCopier(const DataReceiverSetting* aSetting);
  virtual ~DataCopier() {}

  virtual uint32_t GetBufferSize() const { return mBufferSize; }
  // Input bytes (as the device sends them) of the image expected so far.
  virtual uint32_t GetInputSize() const = 0;
  // Prepares the copier for the setting's program; false when this copier cannot run it.
  virtual bool Reset() = 0;
  // The last packet told the real input size.
  virtual void SetInputSize(uint32_t aInputSize) = 0;
  virtual uint32_t ComputeOutputSize(uint32_t aInputSize) const = 0;
  // Copies aSize payload bytes that start at aInputOffset of the image. True when the output is full
  // (the image is complete as far as the copier can tell), false when the bytes are used up. Nothing
  // is ever written outside the buffer, whatever the offset.
  virtual bool CopyPacket(const uint8_t* aData, uint32_t aSize, uint32_t aInputOffset) = 0;

  void SetBuffer(uint8_t* aBuffer, uint32_t aSize);
  // The buffer as given, the image size unknown again.
  void Restart() { SetBuffer(mBuffer, mBufferSize); }
  void SetPacketSize(uint32_t aPacketSize);
  uint32_t GetPacketSize() const { return mPacketSize; }
  // The highest packet id that can belong to the image (room is left for an image trailer).
  uint32_t GetLastPacketId() const { return mLastPacketId; }
  uint32_t GetOutputSize() const { return mOutSize; }

 protected:
  void UpdateLastPacketId();
  // Where writing must stop: the expected output, at most the buffer.
  uint32_t GetEnd() const { return mOutSize < mBufferSize ? mOutSize : mBufferSize; }

  uint8_t* mBuffer;
  uint32_t mOutSize;  // the buffer size until the last packet sets the real size
  uint32_t mBufferSize;
  uint32_t mLastPacketId;
  uint32_t mPacketSize;
  const DataReceiverSetting* mSetting;
};

// Copies the input unchanged.
class QV_INTERNAL DataCopierDirect : public DataCopier {
 public:
  explicit DataCopierDirect(const DataReceiverSetting* aSetting) : DataCopier(aSetting) {}

  uint32_t GetInputSize() const override { return mOutSize; }
  // Only for a setting without a program.
  bool Reset() override;
  void SetInputSize(uint32_t aInputSize) override;
  uint32_t ComputeOutputSize(uint32_t aInputSize) const override { return aInputSize; }
  bool CopyPacket(const uint8_t* aData, uint32_t aSize, uint32_t aInputOffset) override;
};

// Runs the setting's byte-sequence program over every pass of input bytes: copy, reverse, skip and
// move back, with one level of repetition.
class QV_INTERNAL DataCopierByte : public DataCopier {
 public:
  explicit DataCopierByte(const DataReceiverSetting* aSetting);

  uint32_t GetInputSize() const override { return ComputeInputSize(mOutSize); }
  // Validates the program and measures one pass of it; false when it cannot be run.
  bool Reset() override;
  void SetInputSize(uint32_t aInputSize) override;
  uint32_t ComputeOutputSize(uint32_t aInputSize) const override;
  bool CopyPacket(const uint8_t* aData, uint32_t aSize, uint32_t aInputOffset) override;

  uint32_t ComputeInputSize(uint32_t aOutputSize) const;
  uint32_t GetSeqInputLen() const { return mSeqInputLen; }
  uint32_t GetSeqOutputLen() const { return mSeqOutputLen; }

 private:
  struct Op {
    uint8_t mOperation;
    uint32_t mCount;  // the part of the count still to do
  };

  // Places the program for a packet starting at aInputOffset; returns the output offset (64-bit: with
  // a large ratio of output to input it may lie far past any buffer).
  uint64_t ComputeOutputOffset(uint32_t aInputOffset);
  void LoadNextOp();
  // Operations 7 and 8: open the repetition, or end one run of it.
  void StepRepetition();

  Op mOpCur;
  uint32_t mOpEnd;  // number of operations
  uint32_t mOpPtr;  // next operation
  uint32_t mSeqInputLen;
  uint32_t mSeqOutputLen;
  uint32_t mSubCnt;  // repetitions left
  uint32_t mSubPtr;  // first operation of the repeated part
};
