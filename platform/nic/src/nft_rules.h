// The port's nftables side. Every table here carries the owner flag: the kernel deletes it when the
// netlink socket that made it closes, that is when its context is freed or the process ends in any
// way, so no rule outlives the port that needed it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qvp/nic/interface_info.h"

struct nft_ctx;

namespace qvp::nic {

// A libnftables context kept open for the life of its tables; made in the calling thread's namespace.
class NftSession {
 public:
  NftSession();
  ~NftSession();
  NftSession(const NftSession&) = delete;
  NftSession& operator=(const NftSession&) = delete;

  // Runs commands; empty on success, else the reason. With aOutput, the echoed commands (handles).
  std::string Run(const std::string& aCommands, std::string* aOutput = nullptr);

 private:
  std::mutex mLock;
  nft_ctx* mContext = nullptr;
};

// Keeps the system off the interface: its ingress drops every frame (a packet socket saw it before
// that hook), its egress every frame that does not carry aMark.
std::string TakeInterface(NftSession& aSession, const InterfaceInfo& aInterface, uint32_t aMark);

// The drop rules of the watching ports of this process in one network namespace: one owned table, a
// chain per interface. Shared by the ports of that namespace and gone with the last of them.
class WatchRules {
 public:
  // The rules of the calling thread's namespace; null with aError when they cannot be made.
  static std::shared_ptr<WatchRules> ForThisNamespace(std::string& aError);
  ~WatchRules();

  std::string AddChain(const InterfaceInfo& aInterface);
  void RemoveChain(int aIndex);
  // Adds "<aMatch> drop" to the interface's chain; the rule's handle, or 0 with aError.
  uint64_t AddRule(int aIndex, const std::string& aMatch, std::string& aError);
  std::string RemoveRule(int aIndex, uint64_t aHandle);

 private:
  WatchRules(uint64_t aNamespace, std::string aTable);
  uint64_t mNamespace;
  std::string mTable;
  NftSession mSession;
};

}  // namespace qvp::nic
