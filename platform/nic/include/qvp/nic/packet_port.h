// The packet port: raw Ethernet frames to and from one interface over an AF_PACKET socket, received
// through a memory-mapped ring. The owning form takes the interface from the system (the performance
// driver); the watching form looks on beside it and can keep chosen frames from it (the filter).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "qvp/nic/interface_info.h"

namespace qvp::nic {

// One frame as it lies in the ring; valid during the call that hands it over.
struct Frame {
  const uint8_t* mData = nullptr;
  uint32_t mCaptured = 0;  // bytes in mData
  uint32_t mLength = 0;    // bytes on the wire
  bool mOutgoing = false;  // sent by the system (a watching port that asked for them)
  uint32_t mSlot = 0;      // owning: the ring slot it lies in (for Release)
  uint64_t mAgeNs = 0;     // owning: how long ago the kernel took it (0: just now or not known)
  // A frame captured shorter than it was (larger than a slot) is an errored frame.
  bool Errored() const { return mCaptured < mLength; }
};

// What the user did with a frame it was handed.
enum class FrameUse {
  Taken,  // done with it: its slot goes back to the kernel at once
  // Owning port: read in place later; the frame stays where it lies until the user gives its slot back
  // with Release (at the latest the port's close takes it back). The kernel fills the slots in turn, so
  // a slot kept while the ring comes round to it makes the kernel drop that frame.
  Kept,
  // Owning port: no room for it now; the port leaves it and those after it in its ring, where they wait
  // (the kernel drops what the ring cannot hold) until the user calls Wake.
  NoRoom,
};

// What a port tells its user; called on the port's thread, never after the port is closed.
class PacketPortUser {
 public:
  virtual ~PacketPortUser() = default;
  virtual FrameUse OnFrame(const Frame& aFrame) = 0;
  // After every pass over the ring that handed over frames, after a pass the user asked to hold for and
  // after a pass Wake asked for. Returns how long the port may leave new frames in its ring before its
  // next pass (zero: hand them over as they come). An adapter whose interrupt waits out a delay needs
  // no frame before the delay's next step, so the thread sleeps once per step instead of once a frame.
  virtual std::chrono::nanoseconds OnPassDone() { return {}; }
  // How long an owning port waits before it looks at its ring again while the socket cannot tell it of
  // new frames (it reads as ready as long as the last frame handed over is kept).
  virtual std::chrono::nanoseconds KeptPause() { return std::chrono::microseconds(250); }
  // The link or the addresses of the interface changed.
  virtual void OnInterfaceChange(const InterfaceInfo&) {}
  // An owning port gave the interface back to the system (its rules are gone); it hands over no more
  // frames and sends nothing.
  virtual void OnLetGo(const std::string&) {}
};

enum class PortForm { Owning, Watching };

struct PortSettings {
  std::string mInterface;
  PortForm mForm = PortForm::Owning;
  // Owning form: one ring slot per receive descriptor; a frame larger than a slot arrives cut short.
  uint32_t mSlotCount = 256;
  uint32_t mSlotSize = 2048;
  // Watching form: blocks of frames of any size up to the MTU, handed back after their last frame, a
  // block closed after mBlockTimeoutMs even when not full.
  uint32_t mBlockCount = 8;
  uint32_t mBlockSize = 256 * 1024;
  uint32_t mBlockTimeoutMs = 4;
  // The mark of the port's sends: the owned interface lets out only frames that carry it.
  uint32_t mMark = 0x51560001;
};

class PacketPort {
 public:
  // Opens the port and starts its thread; null with the reason (naming the interface) in aError.
  // A watching port that runs without the privilege for rules says so once in aNotice.
  static std::unique_ptr<PacketPort> Open(const PortSettings& aSettings, PacketPortUser& aUser,
                                          std::string& aError, std::string* aNotice = nullptr);
  ~PacketPort();
  PacketPort(const PacketPort&) = delete;
  PacketPort& operator=(const PacketPort&) = delete;

  // Gives the slot of a kept frame back to the kernel (any thread).
  void Release(uint32_t aSlot);

  // Runs a pass at once (the user's hold ends early: its clock moved; or it has room for frames again).
  void Wake();

  // The interface as the port last read it.
  InterfaceInfo Interface() const;
  bool Owning() const;

  // Sends one frame: aHeader, then aExternal read in place, then aTrailer (either may be empty).
  // Empty on success, else the reason.
  std::string Send(const void* aHeader, size_t aHeaderSize, const void* aExternal = nullptr,
                   size_t aExternalSize = 0, const void* aTrailer = nullptr, size_t aTrailerSize = 0);

  // Owning: multicast frames reach the user only for groups joined here (broadcasts always do).
  std::string JoinGroup(const uint8_t aMAC[6]);
  std::string LeaveGroup(const uint8_t aMAC[6]);

  // Watching: until the user knows the host's addresses the port also takes other IPv4 frames and the
  // frames the system sends; afterwards ARP and IPv4/UDP only.
  std::string SetLearning(bool aLearning);

  // Watching: drop rules that keep single flows from the system (it never sees them); a rule's handle,
  // or 0 with aError (no rules without the privilege for them).
  uint64_t DropUDPDestination(uint16_t aPort, std::string& aError);
  uint64_t DropUDPSource(const uint8_t aMAC[6], uint16_t aPort, std::string& aError);
  std::string RemoveRule(uint64_t aHandle);

  class Impl;

 private:
  explicit PacketPort(std::unique_ptr<Impl> aImpl);
  std::unique_ptr<Impl> mImpl;
};

}  // namespace qvp::nic
