// Owned nftables tables through libnftables: the owning port's table and the watching ports' rules.
#include "nft_rules.h"

#include <nftables/libnftables.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace qvp::nic {

// Buffering makes libnftables keep its output and errors for Run to fetch instead of writing them
// to the process's standard streams.
NftSession::NftSession() {
  mContext = nft_ctx_new(NFT_CTX_DEFAULT);
  if (mContext != nullptr) {
    nft_ctx_buffer_output(mContext);
    nft_ctx_buffer_error(mContext);
  }
}

NftSession::~NftSession() {
  if (mContext != nullptr) nft_ctx_free(mContext);
}

// The lock spans the run and the reading of both buffers: they belong to the context, and another
// thread's run would replace them. Both texts are copied before it is let go.
std::string NftSession::Run(const std::string& aCommands, std::string* aOutput) {
  std::lock_guard<std::mutex> lGuard(mLock);
  if (mContext == nullptr) return "no nftables context";
  // Echo repeats what was added and the handle flag appends "# handle N", which AddRule parses.
  // The flags stay set in the context, so a run without aOutput clears them.
  nft_ctx_output_set_flags(mContext, aOutput ? NFT_CTX_OUTPUT_HANDLE | NFT_CTX_OUTPUT_ECHO : 0);
  int lResult = nft_run_cmd_from_buffer(mContext, aCommands.c_str());
  const char* lOutput = nft_ctx_get_output_buffer(mContext);
  const char* lError = nft_ctx_get_error_buffer(mContext);
  if (aOutput != nullptr) *aOutput = lOutput ? lOutput : "";
  if (lResult == 0) return "";
  std::string lText = lError && *lError ? lError : "nftables refused the rules";
  // The first line says why; the rest repeats the command.
  return lText.substr(0, lText.find('\n'));
}

namespace {

std::string Quoted(const std::string& aName) { return "\"" + aName + "\""; }

// Names go into the command text between double quotes; a quote, backslash or newline could end or
// alter the quoted string.
bool Quotable(const std::string& aName) { return aName.find_first_of("\"\\\n") == std::string::npos; }

}  // namespace

// All commands go to nftables in one run, which it applies as a whole or not at all, so no
// half-built table remains. The ingress chain has no rules, so its drop policy takes every frame;
// the egress chain lets frames pass except those its one rule drops.
std::string TakeInterface(NftSession& aSession, const InterfaceInfo& aInterface, uint32_t aMark) {
  if (!Quotable(aInterface.mName)) return aInterface.mName + ": a name nftables cannot take";
  char lMark[16];
  // Eight hex digits with the prefix make ten characters, such as 0x51560001, and fit the buffer
  // with their terminator.
  snprintf(lMark, sizeof(lMark), "0x%08x", aMark);
  std::string lTable = "qv_own_" + std::to_string(aInterface.mIndex);
  std::string lDevice = Quoted(aInterface.mName);
  // The earliest priority, so that no other table of the netdev hooks sees the frames first.
  std::string lCommands = "add table netdev " + lTable + " { flags owner; }\n" + "add chain netdev " +
                          lTable + " in { type filter hook ingress device " + lDevice +
                          " priority -500; policy drop; }\n" + "add chain netdev " + lTable +
                          " out { type filter hook egress device " + lDevice + " priority -500; }\n" +
                          "add rule netdev " + lTable + " out meta mark != " + lMark + " drop\n";
  std::string lError = aSession.Run(lCommands);
  return lError.empty() ? "" : aInterface.mName + ": cannot keep the system off it: " + lError;
}

namespace {

// The inode number of the namespace file identifies the namespace. thread-self matters because
// each thread can be in a namespace of its own.
uint64_t ThisNamespace() {
  struct stat lStatus = {};
  if (stat("/proc/thread-self/ns/net", &lStatus) != 0) return 0;
  return uint64_t(lStatus.st_ino);
}

std::mutex gRulesLock;
// Weak entries let the ports alone decide how long a table lives; a strong one would keep it until
// the process ends.
std::map<uint64_t, std::weak_ptr<WatchRules>> gRules;

// Built from the index, so it needs no quoting and stays the same if the interface is renamed:
// index 3 gives "if3".
std::string ChainName(int aIndex) { return "if" + std::to_string(aIndex); }

}  // namespace

WatchRules::WatchRules(uint64_t aNamespace, std::string aTable)
    : mNamespace(aNamespace), mTable(std::move(aTable)) {}

// An expired entry of the list stays until the namespace's next rules replace it.
WatchRules::~WatchRules() = default;

// The lock is held from lookup to entry, so two ports opening together share one table. The
// process ID in the table's name keeps processes apart. An entry is stored only once the table
// exists, so a later call tries again after a failure.
std::shared_ptr<WatchRules> WatchRules::ForThisNamespace(std::string& aError) {
  uint64_t lNamespace = ThisNamespace();
  std::lock_guard<std::mutex> lGuard(gRulesLock);
  std::shared_ptr<WatchRules> lRules = gRules[lNamespace].lock();
  if (lRules) return lRules;
  std::string lTable = "qv_watch_" + std::to_string(getpid());
  lRules.reset(new WatchRules(lNamespace, lTable));
  aError = lRules->mSession.Run("add table netdev " + lTable + " { flags owner; }\n");
  if (!aError.empty()) return nullptr;
  gRules[lNamespace] = lRules;
  return lRules;
}

// Must come before AddRule for the same interface. Without a policy the chain accepts, so only
// frames matching a rule are dropped.
std::string WatchRules::AddChain(const InterfaceInfo& aInterface) {
  if (!Quotable(aInterface.mName)) return aInterface.mName + ": a name nftables cannot take";
  return mSession.Run("add chain netdev " + mTable + " " + ChainName(aInterface.mIndex) +
                      " { type filter hook ingress device " + Quoted(aInterface.mName) +
                      " priority -500; }\n");
}

void WatchRules::RemoveChain(int aIndex) {
  mSession.Run("delete chain netdev " + mTable + " " + ChainName(aIndex) + "\n");
}

uint64_t WatchRules::AddRule(int aIndex, const std::string& aMatch, std::string& aError) {
  std::string lOutput;
  aError = mSession.Run("add rule netdev " + mTable + " " + ChainName(aIndex) + " " + aMatch + " drop\n",
                        &lOutput);
  if (!aError.empty()) return 0;
  uint64_t lHandle = 0;
  // For an echoed line ending in "drop # handle 5" this finds the marker and reads 5.
  size_t lAt = lOutput.find("# handle ");
  if (lAt == std::string::npos || sscanf(lOutput.c_str() + lAt, "# handle %" SCNu64, &lHandle) != 1) {
    aError = "nftables did not say the rule's handle";
    return 0;
  }
  return lHandle;
}

// Handles are looked up within a chain, so aIndex must be the one the rule was added under.
std::string WatchRules::RemoveRule(int aIndex, uint64_t aHandle) {
  return mSession.Run("delete rule netdev " + mTable + " " + ChainName(aIndex) + " handle " +
                      std::to_string(aHandle) + "\n");
}

}  // namespace qvp::nic
