// Building the socket filters: every jump goes forward to the next instruction or to one of the two
// closing returns, which keeps the offsets out of the programs' text.
#include "packet_filter.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

namespace qvp::nic {

namespace {

enum class To { Next, Drop, Take };

class Program {
 public:
  void Load(uint16_t aCode, uint32_t aWhere) {
    mSteps.push_back({BPF_STMT(aCode, aWhere), To::Next, To::Next});
  }
  void If(uint32_t aValue, To aTrue, To aFalse) {
    mSteps.push_back({BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, aValue, 0, 0), aTrue, aFalse});
  }
  std::vector<sock_filter> Finish() {
    std::vector<sock_filter> lCode;
    size_t lDrop = mSteps.size();
    for (size_t i = 0; i < mSteps.size(); ++i) {
      sock_filter lStep = mSteps[i].mStep;
      lStep.jt = Offset(i, lDrop, mSteps[i].mTrue);
      lStep.jf = Offset(i, lDrop, mSteps[i].mFalse);
      lCode.push_back(lStep);
    }
    lCode.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    lCode.push_back(BPF_STMT(BPF_RET | BPF_K, 0x40000));  // the whole frame
    return lCode;
  }

 private:
  static uint8_t Offset(size_t aAt, size_t aDrop, To aTarget) {
    if (aTarget == To::Next) return 0;
    return uint8_t((aTarget == To::Drop ? aDrop : aDrop + 1) - aAt - 1);
  }
  struct Step {
    sock_filter mStep;
    To mTrue;
    To mFalse;
  };
  std::vector<Step> mSteps;
};

constexpr uint16_t LOAD_BYTE = BPF_LD | BPF_B | BPF_ABS;
constexpr uint16_t LOAD_HALF = BPF_LD | BPF_H | BPF_ABS;
constexpr uint32_t PACKET_TYPE = uint32_t(SKF_AD_OFF + SKF_AD_PKTTYPE);
constexpr uint32_t VLAN_TAG_PRESENT = uint32_t(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT);
constexpr uint32_t ETHER_TYPE = 12;
constexpr uint32_t IP_PROTOCOL = ETH_HLEN + 9;

}  // namespace

std::vector<sock_filter> OwningFilter() {
  Program lProgram;
  // The adapter's address filter: frames for other hosts never arrive; nor do the port's own sends.
  lProgram.Load(LOAD_BYTE, PACKET_TYPE);
  lProgram.If(PACKET_OTHERHOST, To::Drop, To::Next);
  lProgram.If(PACKET_OUTGOING, To::Drop, To::Next);
  // The system takes a VLAN tag off before the socket sees the frame, and says so here.
  lProgram.Load(LOAD_BYTE, VLAN_TAG_PRESENT);
  lProgram.If(0, To::Next, To::Drop);
  lProgram.Load(LOAD_HALF, ETHER_TYPE);
  lProgram.If(ETH_P_ARP, To::Take, To::Next);
  lProgram.If(ETH_P_IP, To::Take, To::Drop);
  return lProgram.Finish();
}

std::vector<sock_filter> WatchingFilter(bool aLearning) {
  Program lProgram;
  lProgram.Load(LOAD_BYTE, PACKET_TYPE);
  lProgram.If(PACKET_OTHERHOST, To::Drop, To::Next);
  if (!aLearning) lProgram.If(PACKET_OUTGOING, To::Drop, To::Next);
  lProgram.Load(LOAD_HALF, ETHER_TYPE);
  lProgram.If(ETH_P_ARP, To::Take, To::Next);
  if (aLearning) {
    lProgram.If(ETH_P_IP, To::Take, To::Drop);
  } else {
    lProgram.If(ETH_P_IP, To::Next, To::Drop);
    lProgram.Load(LOAD_BYTE, IP_PROTOCOL);
    lProgram.If(IPPROTO_UDP, To::Take, To::Drop);
  }
  return lProgram.Finish();
}

}  // namespace qvp::nic
