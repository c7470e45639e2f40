// Thread identifiers are the kernel's: unique among live threads of the system, never 0.
// The id is kept per thread because gates ask for it on every enter and leave, which sits on the
// receive path; a forked child starts with a new id, so the copy is dropped there.
#include "qvp/thread_id.h"

#include <pthread.h>
#include <unistd.h>

namespace qvp {
namespace {

thread_local uint32_t tThreadId = 0;

void ForgetAfterFork() { tThreadId = 0; }

struct ForkHook {
  ForkHook() { pthread_atfork(nullptr, nullptr, &ForgetAfterFork); }
} gForkHook;

}  // namespace

uint32_t CurrentThreadId() {
  if (tThreadId == 0) tThreadId = static_cast<uint32_t>(::gettid());
  return tThreadId;
}

}  // namespace qvp
