// The kernel's arrival time of each image's last data packet from a device, for the benchmarks that
// time a reception's completion: a packet socket on the receiving interface (root only; Valid() is false
// otherwise). It takes every protocol, so that it sees the frames before the rules that keep the system
// off an interface the performance driver owns, and a socket filter lets only the images' last packets
// through (IPv4 with a plain header, UDP, the data header's last-packet flag), so that it adds little to
// the receiver's cores.
#pragma once

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "DataPacket.h"

namespace bench {

class LastPacketClock {
 public:
  LastPacketClock(const char* aInterface, const std::string& aDeviceAddress) {
    inet_pton(AF_INET, aDeviceAddress.c_str(), &mDevice);
    mSocket = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (mSocket < 0) return;
    sock_filter lCode[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, uint32_t(SKF_AD_OFF + SKF_AD_PROTOCOL)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 6, ETH_P_IP},
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 0},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0x45},
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 9},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 2, IPPROTO_UDP},
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 20 + 8 + 1},
        {BPF_JMP | BPF_JSET | BPF_K, 1, 0, DATA_FLAG_LAST},
        {BPF_RET | BPF_K, 0, 0, 0},
        {BPF_RET | BPF_K, 0, 0, 96},
    };
    sock_fprog lProgram = {uint16_t(sizeof(lCode) / sizeof(lCode[0])), lCode};
    setsockopt(mSocket, SOL_SOCKET, SO_ATTACH_FILTER, &lProgram, sizeof(lProgram));
    int lOn = 1;
    setsockopt(mSocket, SOL_SOCKET, SO_TIMESTAMPNS, &lOn, sizeof(lOn));
    timeval lWait{0, 50000};
    setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &lWait, sizeof(lWait));
    int lBuffer = 8 << 20;
    setsockopt(mSocket, SOL_SOCKET, SO_RCVBUFFORCE, &lBuffer, sizeof(lBuffer));
    sockaddr_ll lLink{};
    lLink.sll_family = AF_PACKET;
    lLink.sll_protocol = htons(ETH_P_ALL);
    lLink.sll_ifindex = int(if_nametoindex(aInterface));
    if (bind(mSocket, reinterpret_cast<sockaddr*>(&lLink), sizeof(lLink)) != 0) {
      close(mSocket);
      mSocket = -1;
      return;
    }
    mThread = std::thread([this] { Run(); });
  }
  ~LastPacketClock() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
    if (mSocket >= 0) close(mSocket);
  }
  LastPacketClock(const LastPacketClock&) = delete;
  LastPacketClock& operator=(const LastPacketClock&) = delete;

  bool Valid() const { return mSocket >= 0; }
  // The arrival of image aImage's last packet, 0 when it was not seen.
  int64_t LastOf(uint32_t aImage) {
    std::lock_guard<std::mutex> lGuard(mLock);
    auto lFound = mLast.find(aImage);
    return lFound == mLast.end() ? 0 : lFound->second;
  }

 private:
  void Run() {
    constexpr uint32_t kBatch = 64, kHead = 64;
    uint8_t lHeads[kBatch][kHead];
    uint8_t lControls[kBatch][64];
    sockaddr_ll lFrom[kBatch];
    iovec lVectors[kBatch];
    mmsghdr lMessages[kBatch];
    while (!mStop) {
      for (uint32_t i = 0; i < kBatch; ++i) {
        lVectors[i] = {lHeads[i], kHead};
        lMessages[i] = {};
        lMessages[i].msg_hdr.msg_iov = &lVectors[i];
        lMessages[i].msg_hdr.msg_iovlen = 1;
        lMessages[i].msg_hdr.msg_name = &lFrom[i];
        lMessages[i].msg_hdr.msg_namelen = sizeof(lFrom[i]);
        lMessages[i].msg_hdr.msg_control = lControls[i];
        lMessages[i].msg_hdr.msg_controllen = sizeof(lControls[i]);
      }
      const int lCount = recvmmsg(mSocket, lMessages, kBatch, MSG_WAITFORONE, nullptr);
      for (int i = 0; i < lCount; ++i) {
        // Loopback shows each datagram leaving and arriving: the arrival counts.
        if (lFrom[i].sll_pkttype == PACKET_OUTGOING || lFrom[i].sll_protocol != htons(ETH_P_IP)) continue;
        const uint8_t* lIp = lHeads[i];
        const uint32_t lIpSize = (lIp[0] & 15) * 4;
        if (lMessages[i].msg_len < lIpSize + 8 + Hdr_Data::SIZE || lIpSize + 8 + Hdr_Data::SIZE > kHead ||
            lIp[9] != IPPROTO_UDP || memcmp(lIp + 12, &mDevice, 4) != 0)
          continue;
        const Hdr_Data lHeader = Hdr_Data::Decode(lIp + lIpSize + 8);
        if ((lHeader.Flags & DATA_FLAG_LAST) == 0) continue;
        int64_t lStamp = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&lMessages[i].msg_hdr); c != nullptr;
             c = CMSG_NXTHDR(&lMessages[i].msg_hdr, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec lTime;
            memcpy(&lTime, CMSG_DATA(c), sizeof(lTime));
            lStamp = int64_t(lTime.tv_sec) * 1000000000 + lTime.tv_nsec;
          }
        }
        std::lock_guard<std::mutex> lGuard(mLock);
        mLast[lHeader.ImageID] = lStamp;
        if (mLast.size() > 4096) mLast.erase(mLast.begin());
      }
    }
  }

  int mSocket = -1;
  in_addr mDevice{};
  std::atomic<bool> mStop{false};
  std::mutex mLock;
  std::map<uint32_t, int64_t> mLast;
  std::thread mThread;
};

}  // namespace bench
