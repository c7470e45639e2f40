// The packet copiers: program validation, the programs' examples, packets in any order against a
// plain interpreter of the program, and packets at and past the buffer's end. Buffers and packets are
// exact-size heap blocks, so the sanitizer build catches any byte read or written past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "DataCopier.h"

namespace {

using Program = std::vector<DataReceiverSetting::Operation>;

// The length is the program's full size, while at most SEQUENCE_MAX entries are copied. A longer
// program would therefore give a record whose length exceeds its entries, not a silently shortened
// one.
DataReceiverSetting MakeSetting(const Program& aProgram) {
  DataReceiverSetting lSetting;
  lSetting.mSequenceLength = uint32_t(aProgram.size());
  for (size_t i = 0; i < aProgram.size() && i < DataReceiverSetting::SEQUENCE_MAX; ++i) {
    lSetting.mSequence[i] = aProgram[i];
  }
  return lSetting;
}

// An exact-size heap block filled with one value.
struct Block {
  // The fill 0xCC marks bytes that no copy has touched, so a test can tell a skipped or dropped
  // byte from a written one.
  explicit Block(uint32_t aSize, uint8_t aFill = 0xCC) : mData(new uint8_t[aSize]), mSize(aSize) {
    std::fill(mData.get(), mData.get() + aSize, aFill);
  }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(mData.get(), mData.get() + mSize); }
  std::unique_ptr<uint8_t[]> mData;
  uint32_t mSize;
};

Block Packet(const std::vector<uint8_t>& aBytes) {
  Block lBlock(uint32_t(aBytes.size()));
  std::copy(aBytes.begin(), aBytes.end(), lBlock.mData.get());
  return lBlock;
}

// Input byte i of the image is i + 1 (mod 256, never 0xCC's neighbour 0).
std::vector<uint8_t> Input(uint32_t aSize) {
  std::vector<uint8_t> lInput(aSize);
  // The values run from 1 to 200 and then start again, so no input byte equals the fill 0xCC
  // (204). A byte written where the program skips therefore shows up in the comparison.
  for (uint32_t i = 0; i < aSize; ++i) lInput[i] = uint8_t(1 + i % 200);
  return lInput;
}

// The program run literally, one byte at a time: where input byte i of a pass goes in the pass's
// output. Independent of the copier's own walk.
struct Reference {
  // Runs one pass and records the output position of each input byte. For {6, 2}, {4, 2}, {6, 2}
  // the position goes to 2, the two input bytes land at 1 and 0, and the last skip returns to 2:
  // mTarget is {1, 0} and mPassOutput is 2.
  explicit Reference(const Program& aProgram) {
    int64_t lPos = 0;
    for (size_t i = 0; i < aProgram.size(); ++i) {
      uint32_t lOp = aProgram[i].mOperation & 0xFF, lCount = aProgram[i].mCount;
      if (lOp == 7) {
        // Looks for the op 8 that closes the repetition. The search has no bound and knows no
        // nesting, so the constructor must be given only programs that the copier accepts.
        size_t lEnd = i + 1;
        while ((aProgram[lEnd].mOperation & 0xFF) != 8) ++lEnd;
        for (uint32_t lTime = 0; lTime < lCount; ++lTime) {
          for (size_t j = i + 1; j < lEnd; ++j) Run(aProgram[j].mOperation & 0xFF, aProgram[j].mCount, lPos);
        }
        // The loop's own increment then steps past the op 8.
        i = lEnd;
      } else {
        Run(lOp, lCount, lPos);
      }
    }
    mPassOutput = uint32_t(lPos);
  }
  void Run(uint32_t aOp, uint32_t aCount, int64_t& aPos) {
    for (uint32_t k = 0; k < aCount; ++k) {
      // Operations 0 to 3 all copy forwards one byte at a time. Their unit sizes matter to
      // validation, not to where a byte lands.
      if (aOp <= 3) mTarget.push_back(aPos++);
      // Moves back before placing the byte, so a run of op 4 writes its input in reverse order,
      // ending at the position it moved back to.
      if (aOp == 4) mTarget.push_back(--aPos);
      if (aOp == 5) --aPos;
      if (aOp == 6) ++aPos;
    }
  }
  // The output buffer after copying the whole input (bytes never written keep 0xCC).
  std::vector<uint8_t> Output(const std::vector<uint8_t>& aInput, uint32_t aBufferSize) const {
    std::vector<uint8_t> lOutput(aBufferSize, 0xCC);
    uint32_t lPassInput = uint32_t(mTarget.size());
    for (uint32_t i = 0; i < aInput.size(); ++i) {
      // Whole passes before this byte times the output of a pass, plus its place within the pass.
      // With copy 3 skip 1, input byte 4 is byte 1 of pass 1 and lands at 1 * 4 + 1 = 5. The sum
      // is 64-bit so that it cannot wrap back into the buffer.
      uint64_t lPos = uint64_t(i / lPassInput) * mPassOutput + mTarget[i % lPassInput];
      if (lPos < aBufferSize) lOutput[lPos] = aInput[i];
    }
    return lOutput;
  }
  std::vector<int64_t> mTarget;
  uint32_t mPassOutput;
};

// Copies the whole input in packets of aPacketSize bytes, in the order given.
void CopyInPackets(DataCopier& aCopier, const std::vector<uint8_t>& aInput, uint32_t aPacketSize,
                   const std::vector<uint32_t>& aOrder) {
  for (uint32_t lPacket : aOrder) {
    uint32_t lOffset = lPacket * aPacketSize;
    // The last packet takes what is left: 111 input bytes in packets of 7 leave 6 for packet 15. A
    // packet number past the input would make the subtraction wrap, so the order may hold only
    // packets of the image.
    uint32_t lSize = std::min<uint32_t>(aPacketSize, uint32_t(aInput.size()) - lOffset);
    // Each packet gets a block of its own size, so a read past its last byte leaves the heap block
    // instead of reaching the next packet's bytes.
    Block lData = Packet(std::vector<uint8_t>(aInput.begin() + lOffset, aInput.begin() + lOffset + lSize));
    aCopier.CopyPacket(lData.mData.get(), lSize, lOffset);
  }
}

}  // namespace

TEST(DataCopier, ProgramValidation) {
  struct Case {
    const char* mName;
    Program mProgram;
    bool mAccepted;
    // The zeros also serve the refused programs, which are expected to report both lengths as 0.
    uint32_t mIn = 0, mOut = 0;  // the sequence lengths of an accepted program
  };
  // Some lengths traced: the repetition takes 3 * 1 + 2 = 5 bytes in and gives 3 * 2 + 2 = 8 out.
  // The one moving back goes from 4 to 3 to 2, so its second run comes closest to the start; from
  // 3 with steps of -2, the second run would end at -1 and is refused. In the last case each run
  // copies one byte forwards and one backwards, so the output stays at 1 while the input reaches
  // 2^32 + 1: the two lengths need separate overflow checks.
  const Case lCases[] = {
      {.mName = "copy 3 skip 1", .mProgram = {{0, 3}, {6, 1}}, .mAccepted = true, .mIn = 3, .mOut = 4},
      {.mName = "swap 16-bit words",
       .mProgram = {{6, 2}, {4, 2}, {6, 2}},
       .mAccepted = true,
       .mIn = 2,
       .mOut = 2},
      {.mName = "units", .mProgram = {{1, 1}, {2, 2}, {3, 4}}, .mAccepted = true, .mIn = 7, .mOut = 7},
      {.mName = "repetition",
       .mProgram = {{7, 3}, {0, 1}, {6, 1}, {8, 0}, {0, 2}},
       .mAccepted = true,
       .mIn = 5,
       .mOut = 8},
      {.mName = "only the low 8 bits of the operation",
       .mProgram = {{0x100, 2}},
       .mAccepted = true,
       .mIn = 2,
       .mOut = 2},
      {.mName = "back within the output",
       .mProgram = {{0, 2}, {5, 1}, {0, 1}},
       .mAccepted = true,
       .mIn = 3,
       .mOut = 2},
      {.mName = "repetition moving back, last run tightest",
       .mProgram = {{0, 4}, {7, 2}, {0, 1}, {5, 2}, {8, 0}},
       .mAccepted = true,
       .mIn = 6,
       .mOut = 2},
      {.mName = "no program", .mProgram = {}, .mAccepted = false},
      {.mName = "op 7 without op 8", .mProgram = {{7, 2}, {0, 1}}, .mAccepted = false},
      {.mName = "op 5 before any output", .mProgram = {{5, 1}, {0, 1}}, .mAccepted = false},
      {.mName = "op 4 beyond the output", .mProgram = {{0, 1}, {4, 2}}, .mAccepted = false},
      {.mName = "zero count", .mProgram = {{0, 0}}, .mAccepted = false},
      {.mName = "op 1 count 2", .mProgram = {{1, 2}}, .mAccepted = false},
      {.mName = "op 2 count 1", .mProgram = {{2, 1}}, .mAccepted = false},
      {.mName = "op 3 count 3", .mProgram = {{3, 3}}, .mAccepted = false},
      {.mName = "op 8 outside a repetition", .mProgram = {{0, 1}, {8, 0}}, .mAccepted = false},
      {.mName = "op 8 with a count", .mProgram = {{7, 2}, {0, 1}, {8, 1}}, .mAccepted = false},
      {.mName = "nested repetition",
       .mProgram = {{7, 2}, {7, 2}, {0, 1}, {8, 0}, {8, 0}},
       .mAccepted = false},
      {.mName = "repetition of zero", .mProgram = {{7, 0}, {0, 1}, {8, 0}}, .mAccepted = false},
      {.mName = "operation code above 8", .mProgram = {{9, 1}}, .mAccepted = false},
      {.mName = "no input", .mProgram = {{6, 4}}, .mAccepted = false},
      {.mName = "no output", .mProgram = {{0, 2}, {5, 2}}, .mAccepted = false},
      {.mName = "repetition moving back below the pass",
       .mProgram = {{0, 3}, {7, 2}, {0, 1}, {5, 3}, {8, 0}},
       .mAccepted = false},
      {.mName = "pass longer than 32 bits",
       .mProgram = {{0, 1}, {7, 0xFFFFFFFF}, {6, 2}, {8, 0}},
       .mAccepted = false},
      {.mName = "pass input longer than 32 bits",
       .mProgram = {{0, 1}, {7, 0x80000000}, {0, 1}, {4, 1}, {8, 0}},
       .mAccepted = false},
  };
  for (const Case& lCase : lCases) {
    DataReceiverSetting lSetting = MakeSetting(lCase.mProgram);
    DataCopierByte lByte(&lSetting);
    DataCopierDirect lDirect(&lSetting);
    EXPECT_EQ(lCase.mAccepted, lByte.Reset()) << lCase.mName;
    // The two copiers divide the programs between them: the direct one takes only an empty
    // program, which the byte copier refuses.
    EXPECT_EQ(lCase.mProgram.empty(), lDirect.Reset()) << lCase.mName;
    EXPECT_EQ(lCase.mIn, lByte.GetSeqInputLen()) << lCase.mName;
    EXPECT_EQ(lCase.mOut, lByte.GetSeqOutputLen()) << lCase.mName;
  }

  // A length above the 32 entries of the record is refused, not read past the record.
  DataReceiverSetting lSetting = MakeSetting({{0, 1}});
  lSetting.mSequenceLength = 33;
  EXPECT_FALSE(DataCopierByte(&lSetting).Reset());
  // The first entry still holds an operation, but the direct copier accepts the setting: the
  // length decides whether there is a program.
  lSetting.mSequenceLength = 0;
  EXPECT_TRUE(DataCopierDirect(&lSetting).Reset());
}

TEST(DataCopier, SizesAndLastPacketId) {
  // Copy 3, skip 1: 3 input bytes per 4 output bytes.
  DataReceiverSetting lSetting = MakeSetting({{0, 3}, {6, 1}});
  DataCopierByte lByte(&lSetting);
  ASSERT_TRUE(lByte.Reset());
  // 300 input bytes are 100 passes of 3, each giving 4 output bytes; the next line goes the
  // opposite way.
  EXPECT_EQ(400u, lByte.ComputeOutputSize(300));
  EXPECT_EQ(300u, lByte.ComputeInputSize(400));
  Block lBuffer(400);
  lByte.SetBuffer(lBuffer.mData.get(), lBuffer.mSize);
  lByte.SetPacketSize(100);
  // No input size has been set yet: SetBuffer derived it from the 400 bytes of the buffer.
  EXPECT_EQ(300u, lByte.GetInputSize());
  EXPECT_EQ(3u, lByte.GetLastPacketId());  // (300 + 32) / 100 rounded up, less 1
  // A smaller image brings the other sizes down with it: 50 passes give 200 output bytes, and 150
  // + 32 bytes need 2 packets, so the last id is 1.
  lByte.SetInputSize(150);
  EXPECT_EQ(200u, lByte.GetOutputSize());
  EXPECT_EQ(1u, lByte.GetLastPacketId());

  // Input offset 150 starts at output offset 200.
  lByte.SetInputSize(300);
  Block lData = Packet({1, 2, 3, 4});
  // Offset 150 is the start of pass 50, hence output 50 * 4 = 200. The bytes 1, 2, 3 go to 200 to
  // 202, 203 is skipped and 4 goes to 204. The result is false because the output still has room.
  EXPECT_FALSE(lByte.CopyPacket(lData.mData.get(), 4, 150));
  std::vector<uint8_t> lOut = lBuffer.Bytes();
  EXPECT_EQ(0xCC, lOut[199]);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 0xCC, 4, 0xCC}), std::vector<uint8_t>(&lOut[200], &lOut[206]));

  // Reset is not called, as the direct copier would refuse this program. Only its size arithmetic
  // is tested here, and that takes input and output as equal.
  DataCopierDirect lDirect(&lSetting);
  Block lDirectBuffer(1000);
  lDirect.SetBuffer(lDirectBuffer.mData.get(), lDirectBuffer.mSize);
  lDirect.SetPacketSize(400);
  EXPECT_EQ(2u, lDirect.GetLastPacketId());  // 1000 + 32 bytes in 3 packets
  // The 32 bytes of a trailer may spill into one more packet.
  const std::pair<uint32_t, uint32_t> lLastIds[] = {{768, 1}, {769, 2}, {1168, 2}, {1169, 3}};
  // With packets of 400, 768 + 32 fills 2 packets exactly and one more byte starts a third; 1168
  // and 1169 do the same one packet later. The last two sizes exceed the 1000-byte buffer, and
  // 1169 still gives id 3: the id follows the image size that was set, not the buffer.
  for (auto [lInput, lLast] : lLastIds) {
    lDirect.SetInputSize(lInput);
    EXPECT_EQ(lLast, lDirect.GetLastPacketId()) << lInput;
  }
  lDirect.SetPacketSize(1);
  lDirect.SetInputSize(0xFFFFFFFF);
  // The exact last id would be 2^32 + 30, which cut to 32 bits is 30. Packets after that id would
  // then look as if they lay past the image.
  EXPECT_EQ(0xFFFFFFFFu, lDirect.GetLastPacketId());  // saturates, never wraps to a small id
}

TEST(DataCopier, SwapProgramExample) {
  DataReceiverSetting lSetting = MakeSetting({{6, 2}, {4, 2}, {6, 2}});
  DataCopierByte lCopier(&lSetting);
  ASSERT_TRUE(lCopier.Reset());
  Block lBuffer(4);
  lCopier.SetBuffer(lBuffer.mData.get(), 4);
  Block lData = Packet({0x01, 0x02, 0x03, 0x04});
  // Returns true because the two passes reach the end of the 4-byte buffer exactly. In pass 0 the
  // byte 0x01 goes to position 1 and 0x02 to 0; pass 1 does the same from position 2.
  EXPECT_TRUE(lCopier.CopyPacket(lData.mData.get(), 4, 0));
  EXPECT_EQ((std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03}), lBuffer.Bytes());
}

TEST(DataCopier, PacketsInAnyOrderMatchTheProgram) {
  // In each of these programs no two input bytes share an output position, so the result cannot
  // depend on the order of the packets. A program that overwrites its own output would not suit
  // this test.
  const Program lPrograms[] = {
      {{0, 3}, {6, 1}},
      {{6, 2}, {4, 2}, {6, 2}},
      {{6, 4}, {4, 4}, {6, 4}},
      {{1, 1}, {6, 1}, {2, 2}, {3, 4}},
      {{7, 3}, {0, 1}, {6, 1}, {8, 0}, {0, 2}},
      {{6, 3}, {4, 3}, {6, 3}, {7, 2}, {6, 1}, {4, 1}, {6, 1}, {8, 0}},
      {{0, 2}, {6, 3}, {5, 1}, {0, 1}},
  };
  for (size_t lProgramIndex = 0; lProgramIndex < std::size(lPrograms); ++lProgramIndex) {
    const Program& lProgram = lPrograms[lProgramIndex];
    DataReceiverSetting lSetting = MakeSetting(lProgram);
    DataCopierByte lCopier(&lSetting);
    ASSERT_TRUE(lCopier.Reset()) << lProgramIndex;
    Reference lReference(lProgram);
    // These two lengths must agree before the outputs are compared, as both sides use them to find
    // the start of each pass.
    ASSERT_EQ(lReference.mTarget.size(), lCopier.GetSeqInputLen()) << lProgramIndex;
    ASSERT_EQ(lReference.mPassOutput, lCopier.GetSeqOutputLen()) << lProgramIndex;

    // Packet sizes that split operations and passes anywhere; the last packet is short.
    for (uint32_t lPacketSize : {1u, 3u, 7u, 16u, 61u}) {
      // 37 whole passes, so that packet boundaries fall at many different places within a pass.
      const uint32_t lInputSize = lCopier.GetSeqInputLen() * 37 + 0;
      std::vector<uint8_t> lInput = Input(lInputSize);
      uint32_t lOutputSize = lCopier.ComputeOutputSize(lInputSize);
      std::vector<uint32_t> lOrder((lInputSize + lPacketSize - 1) / lPacketSize);
      std::iota(lOrder.begin(), lOrder.end(), 0);
      // Seeding with the packet size gives the same order on every run, so a failure can be
      // repeated.
      std::shuffle(lOrder.begin(), lOrder.end(), std::mt19937(lPacketSize));

      Block lBuffer(lOutputSize);
      // The copier is reset once per program and only gets a new buffer for each packet size,
      // which also checks that nothing from the previous image carries over.
      lCopier.SetBuffer(lBuffer.mData.get(), lBuffer.mSize);
      CopyInPackets(lCopier, lInput, lPacketSize, lOrder);
      EXPECT_EQ(lReference.Output(lInput, lOutputSize), lBuffer.Bytes())
          << "program " << lProgramIndex << " packet size " << lPacketSize;
    }
  }
}

TEST(DataCopier, DirectCopyAtTheBufferEnd) {
  struct Case {
    // mOffset and mSize describe the packet, mCopied the bytes that must reach the buffer. mFull
    // is the expected result of CopyPacket: true once the packet reaches or passes the end, even
    // if it fits exactly, as 600 + 400 does.
    uint32_t mOffset, mSize, mCopied;
    bool mFull;
  };
  // Buffer of 1000 bytes.
  const Case lCases[] = {
      {.mOffset = 0, .mSize = 400, .mCopied = 400, .mFull = false},
      {.mOffset = 800, .mSize = 400, .mCopied = 200, .mFull = true},
      {.mOffset = 600, .mSize = 400, .mCopied = 400, .mFull = true},
      {.mOffset = 1000, .mSize = 400, .mCopied = 0, .mFull = true},
      {.mOffset = 0xFFFF * 400u, .mSize = 400, .mCopied = 0, .mFull = true},
      {.mOffset = 0xFFFFFFF0u, .mSize = 400, .mCopied = 0, .mFull = true},
  };
  // A default setting has no program, which is what the direct copier needs for Reset to succeed.
  DataReceiverSetting lSetting;
  for (const Case& lCase : lCases) {
    DataCopierDirect lCopier(&lSetting);
    ASSERT_TRUE(lCopier.Reset());
    Block lBuffer(1000);
    lCopier.SetBuffer(lBuffer.mData.get(), lBuffer.mSize);
    Block lData(lCase.mSize, 0x5A);
    // The offset 0xFFFFFFF0 tests the end check itself: adding 400 in 32 bits wraps to 384, which
    // would look like a packet inside the buffer.
    EXPECT_EQ(lCase.mFull, lCopier.CopyPacket(lData.mData.get(), lCase.mSize, lCase.mOffset))
        << lCase.mOffset;
    std::vector<uint8_t> lOut = lBuffer.Bytes();
    EXPECT_EQ(lCase.mCopied, uint32_t(std::count(lOut.begin(), lOut.end(), 0x5A))) << lCase.mOffset;
  }

  // The last packet set a smaller image: nothing is written past it.
  DataCopierDirect lCopier(&lSetting);
  Block lBuffer(1000);
  lCopier.SetBuffer(lBuffer.mData.get(), lBuffer.mSize);
  // Set after SetBuffer, which derives the input size from the whole buffer.
  lCopier.SetInputSize(500);
  Block lData(400, 0x5A);
  EXPECT_TRUE(lCopier.CopyPacket(lData.mData.get(), 400, 400));
  std::vector<uint8_t> lOut = lBuffer.Bytes();
  // The packet covers 400 to 799 and the image ends at 500, so 100 bytes are written although the
  // buffer has room for all 400.
  EXPECT_EQ(100, std::count(lOut.begin(), lOut.end(), 0x5A));
  EXPECT_EQ(0xCC, lOut[500]);
}

TEST(DataCopier, ByteProgramsAtTheBufferEnd) {
  struct Case {
    const char* mName;
    Program mProgram;
    uint32_t mBufferSize;
    std::vector<uint8_t> mPacket;
    // An offset in the input, not in the buffer; the program turns it into an output position.
    uint32_t mOffset;
    bool mFull;
    // The whole buffer after the copy, with 0xCC wherever nothing may be written.
    std::vector<uint8_t> mExpected;
  };
  // In the first case input offset 2 starts pass 1 at output 2: the byte 3 belongs at 3, past the
  // buffer, and 4 at 2, which fits. In copy 1 skip 3 the byte 2 lands at 4 and its skip ends at 8,
  // past 6, so the output counts as full although byte 5 was left alone. For the large ratio the
  // output position is about 4001 times the offset and needs more than 32 bits, or it could wrap
  // to a place inside the buffer.
  const Case lCases[] = {
      // The last pair lies across the end: the byte that fits is written, the other dropped.
      {.mName = "swap, odd buffer",
       .mProgram = {{6, 2}, {4, 2}, {6, 2}},
       .mBufferSize = 3,
       .mPacket = {3, 4},
       .mOffset = 2,
       .mFull = true,
       .mExpected = {0xCC, 0xCC, 4}},
      {.mName = "swap, pair past the end",
       .mProgram = {{6, 2}, {4, 2}, {6, 2}},
       .mBufferSize = 3,
       .mPacket = {5, 6},
       .mOffset = 4,
       .mFull = true,
       .mExpected = {0xCC, 0xCC, 0xCC}},
      // A trailing skip that does not fit reports the output full.
      {.mName = "copy 1 skip 3",
       .mProgram = {{0, 1}, {6, 3}},
       .mBufferSize = 6,
       .mPacket = {1, 2},
       .mOffset = 0,
       .mFull = true,
       .mExpected = {1, 0xCC, 0xCC, 0xCC, 2, 0xCC}},
      // A 4-byte unit with 2 bytes of room: 2 bytes written.
      {.mName = "unit at the end",
       .mProgram = {{3, 4}},
       .mBufferSize = 6,
       .mPacket = {1, 2, 3, 4, 5, 6, 7, 8},
       .mOffset = 0,
       .mFull = true,
       .mExpected = {1, 2, 3, 4, 5, 6}},
      // A packet that ends inside a unit: only its own bytes are read.
      {.mName = "packet ends inside a unit",
       .mProgram = {{3, 4}},
       .mBufferSize = 8,
       .mPacket = {1, 2, 3},
       .mOffset = 0,
       .mFull = false,
       .mExpected = {1, 2, 3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}},
      {.mName = "next packet starts inside a unit",
       .mProgram = {{3, 4}},
       .mBufferSize = 8,
       .mPacket = {4, 5},
       .mOffset = 3,
       .mFull = false,
       .mExpected = {0xCC, 0xCC, 0xCC, 4, 5, 0xCC, 0xCC, 0xCC}},
      // Packet ids from the network far past the image: nothing is written, whatever the program.
      {.mName = "identity, offset past the end",
       .mProgram = {{0, 4}},
       .mBufferSize = 100,
       .mPacket = {1, 2, 3, 4},
       .mOffset = 200,
       .mFull = true,
       .mExpected = std::vector<uint8_t>(100, 0xCC)},
      {.mName = "swap, offset past the end",
       .mProgram = {{6, 2}, {4, 2}, {6, 2}},
       .mBufferSize = 100,
       .mPacket = {1, 2},
       .mOffset = 0xFFFF * 1400u,
       .mFull = true,
       .mExpected = std::vector<uint8_t>(100, 0xCC)},
      {.mName = "large ratio, offset past the end",
       .mProgram = {{0, 1}, {6, 4000}},
       .mBufferSize = 100,
       .mPacket = {1},
       .mOffset = 0xFFFFFFFFu,
       .mFull = true,
       .mExpected = std::vector<uint8_t>(100, 0xCC)},
  };
  for (const Case& lCase : lCases) {
    DataReceiverSetting lSetting = MakeSetting(lCase.mProgram);
    DataCopierByte lCopier(&lSetting);
    ASSERT_TRUE(lCopier.Reset()) << lCase.mName;
    Block lBuffer(lCase.mBufferSize);
    lCopier.SetBuffer(lBuffer.mData.get(), lBuffer.mSize);
    Block lData = Packet(lCase.mPacket);
    // The result and the bytes are checked separately, since a packet can be written in full, in
    // part or not at all and still report the output full.
    EXPECT_EQ(lCase.mFull, lCopier.CopyPacket(lData.mData.get(), lData.mSize, lCase.mOffset)) << lCase.mName;
    EXPECT_EQ(lCase.mExpected, lBuffer.Bytes()) << lCase.mName;
  }
}

TEST(DataCopier, ByteCopyStopsAtTheImageSizeOfTheLastPacket) {
  // The image turned out shorter than the buffer: the output ends at its converted size.
  DataReceiverSetting lSetting = MakeSetting({{0, 3}, {6, 1}});
  DataCopierByte lCopier(&lSetting);
  ASSERT_TRUE(lCopier.Reset());
  Block lBuffer(40);
  lCopier.SetBuffer(lBuffer.mData.get(), lBuffer.mSize);
  lCopier.SetInputSize(6);  // 8 output bytes
  Block lData = Packet({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The 9 input bytes make three passes, but the image has only two. Byte 7 would land at output
  // 8, the first position past the image, so it and the two after it are dropped even though the
  // buffer goes on to 40.
  EXPECT_TRUE(lCopier.CopyPacket(lData.mData.get(), 9, 0));
  std::vector<uint8_t> lExpected(40, 0xCC);
  for (uint32_t i : {0u, 1u, 2u}) lExpected[i] = uint8_t(1 + i);
  // In pass 1 the values 4, 5 and 6 happen to equal their output positions. Positions 3 and 7 are
  // the skipped bytes and keep the fill.
  for (uint32_t i : {4u, 5u, 6u}) lExpected[i] = uint8_t(i);
  EXPECT_EQ(lExpected, lBuffer.Bytes());
}
