// A camera with its boot loader for the upload tests: the camera takes "rc x" and reboots into the
// boot loader, which answers its commands with markers, echoes when asked, and receives files with a
// Kermit receiver that follows the same packet rules as the sender (LEN counting one check character,
// base-127 extended length, header check from the first padding byte, signed type-2 sums). Faults are
// scripted per received packet and per command. It answers within the write that reaches it, so a
// connection over it never needs to wait: what is not there when read never comes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TerminalHost.h"

namespace firmware::testing {

// What the boot loader does with the packet of a given index in a transfer (0 is the Send-Init).
enum class LoaderFault {
  kNone,
  kCorruptAnswer,  // the acknowledgement goes out with a wrong check
  kNak,            // a NAK with the packet's sequence number
  kNakOtherSeq,    // a NAK with another sequence number
  kSilent,         // no answer (three in a row and the loader gives the transfer up)
  kErrorPacket,    // an E packet, and the transfer is over
  kBadParameters,  // (Send-Init only) an acknowledgement with a block check type "7"
};

// The boot loader's side of the Send-Init.
struct LoaderParameters {
  uint32_t mMaxl = 1024;
  uint8_t mTime = 15;
  uint8_t mNpad = 0;
  uint8_t mPadc = 0;
  uint8_t mEol = 13;
  uint8_t mQctl = '#';
  uint8_t mQbin = 'N';  // 'Y' or a prefix character turns 8th-bit prefixing on
  uint8_t mChkt = '1';
  uint8_t mRept = '~';
  uint8_t mCapas = 10;
  uint32_t mFields = 13;  // how many fields the acknowledgement carries
};

struct ReceivedFile {
  std::string mCommand;
  std::string mName;
  std::string mAttributes;
  std::string mBytes;
};

class SimulatedBootLoader {
 public:
  using Output = std::function<void(const std::string&)>;
  explicit SimulatedBootLoader(Output aOutput) : mOutput(std::move(aOutput)) {}

  void Input(const uint8_t* aBytes, size_t aCount);
  // Starts in the boot loader (as after a failed programming) instead of the camera.
  void StartInLoader() { mInLoader = true; }
  // Waits for a Kermit transfer at once, with markers on, as after aCommand.
  void StartReceiving(const std::string& aCommand);

  LoaderParameters mParameters;
  std::map<int, LoaderFault> mFaults;
  // Markers sent for a command instead of its own; an empty list sends none.
  std::map<std::string, std::vector<uint32_t>> mMarkersFor;
  // Called with each received packet's index before the loader answers it.
  std::function<void(int)> mOnPacket;

  const std::vector<std::string>& Commands() const { return mCommands; }
  const std::vector<ReceivedFile>& Files() const { return mFiles; }
  // Every packet the loader parsed, raw from its mark to its terminator.
  const std::vector<std::string>& Packets() const { return mPackets; }
  bool Receiving() const { return mReceiving; }

  static std::string Marker(uint32_t aValue);
  // A packet as the loader builds it (normal layout).
  static std::string BuildPacket(uint8_t aType, uint8_t aSeq, const std::string& aData, uint8_t aCheckType,
                                 uint8_t aNpad = 0, uint8_t aPadc = 0, uint8_t aEol = 13);

 private:
  void Line(const std::string& aLine);
  void Emit(const std::string& aText) { mOutput(aText); }
  void EmitMarker(uint32_t aValue);
  void ParsePackets();
  void Packet(uint8_t aType, uint8_t aSeq, const std::string& aData);
  void Answer(uint8_t aType, uint8_t aSeq, const std::string& aData);
  std::string Decode(const std::string& aData) const;
  void EndTransfer(bool aDone);

  Output mOutput;
  bool mInLoader = false;
  bool mMarkers = false;
  bool mEcho = false;
  std::string mLine;
  std::vector<std::string> mCommands;
  std::vector<ReceivedFile> mFiles;
  std::vector<std::string> mPackets;
  // Kermit reception
  bool mReceiving = false;
  bool mNegotiated = false;
  bool mUseQbin = false;
  uint8_t mQbinChar = '&';
  std::string mInput;
  int mPacketIndex = 0;
  int mSilences = 0;
  int mLastSeq = -1;
  ReceivedFile mFile;
  bool mCorruptNext = false;
};

// The host's connection over the simulated boot loader: lines and bytes written go to the loader;
// what the loader sends goes to the view's data sink, or between BeginTransfer and EndTransfer to
// Read, and whatever Read has not taken goes to the sink at EndTransfer. Without a loader, writes
// are recorded and Read serves what the test queued.
class BootLoaderLink final : public terminal::ITerminalConnection {
 public:
  using Sink = std::function<void(const uint8_t*, size_t)>;
  BootLoaderLink();

  SimulatedBootLoader& Loader() { return mLoader; }
  void SetSink(Sink aSink) { mSink = std::move(aSink); }
  void UseLoader(bool aUse) { mUseLoader = aUse; }
  void Queue(const std::string& aBytes);
  std::string Written();  // without a loader: everything written, taken out
  // The loader's commands so far, safe to read while another thread writes.
  std::vector<std::string> LoaderCommands();
  int Locks() const { return mLocks; }
  int Transfers() const { return mTransfers; }
  uint32_t References() const { return mRefs.Count(); }
  bool mFailWriteString = false;
  // Without a loader: each write puts the next of these answers where Read finds it.
  std::deque<std::string> mAnswers;

  qvp::com::HRESULT QueryInterface(const qvp::com::IID& aIid, void** aObject) override;
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override { return mRefs.Drop(); }  // owned by the test
  qvp::com::HRESULT HostSlot3() override { return qvp::com::S_OK; }
  qvp::com::HRESULT HostSlot4() override { return qvp::com::S_OK; }
  qvp::com::HRESULT HostSlot5() override { return qvp::com::S_OK; }
  qvp::com::HRESULT HostSlot6() override { return qvp::com::S_OK; }
  qvp::com::HRESULT WriteChar(uint8_t aChar) override;
  qvp::com::HRESULT WriteString(const char* aText) override;
  qvp::com::HRESULT HostSlot9() override { return qvp::com::S_OK; }
  qvp::com::HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort,
                          uint32_t aTimeoutMs) override;
  qvp::com::HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
                         int16_t aWaitForFull) override;
  qvp::com::HRESULT Lock() override;
  qvp::com::HRESULT Unlock() override;
  qvp::com::HRESULT EndTransfer() override;
  qvp::com::HRESULT BeginTransfer() override;

 private:
  void FromLoader(const std::string& aBytes);
  void Deliver(const std::string& aBytes);

  std::recursive_mutex mLock;
  qvp::com::RefCount mRefs;
  SimulatedBootLoader mLoader;
  bool mUseLoader = true;
  bool mInTransfer = false;
  std::deque<uint8_t> mReadQueue;
  std::string mWritten;
  Sink mSink;
  int mLocks = 0;
  int mTransfers = 0;
};

}  // namespace firmware::testing
