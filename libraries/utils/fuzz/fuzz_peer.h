// Simulated peers for the fuzz targets that need a connected device: made once per run on an address
// of the run's own, and kept for every input, since connecting costs far more than reading one input.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

namespace qvfuzz {

// An address of aNetwork (its first two bytes and a dot) for this process and try: two runs of one target
// side by side (the sanitizer builds of one machine) take different ones, and a try after a taken one takes
// the next.
inline std::string ProcessAddress(const char* aNetwork, unsigned aTry) {
  const unsigned lSlot = (unsigned(getpid()) + aTry * 7919u) % (250u * 250u);
  return std::string(aNetwork) + std::to_string(lSlot / 250 + 1) + "." + std::to_string(lSlot % 250 + 1);
}

// Keeps aObject until this thread ends, and destroys it then. Called at the end of the first input: the
// slot is made after the per-thread state the libraries made for that input, so at exit the peers go
// first, while that state is still there for their last calls.
template <class T>
void KeepUntilThreadEnds(std::unique_ptr<T> aObject) {
  thread_local std::unique_ptr<T> tKept;
  tKept = std::move(aObject);
}

}  // namespace qvfuzz
