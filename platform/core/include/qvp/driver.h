// Kernel drivers as in-process engines: an engine publishes its device under the driver's device name,
// and the kit opens it by that name and sends it buffered, synchronous I/O controls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvp {

class DriverEndpoint {
 public:
  virtual ~DriverEndpoint() = default;
  // One request with buffered input and output records. False on failure, with LastError set;
  // *aBytesReturned receives the bytes written to aOut (0 on failure).
  virtual bool IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                         uint32_t* aBytesReturned) = 0;
};

// A device name may be published once at a time; publishing it again replaces the endpoint for later
// openers, while those that opened the old one keep it until they let go.
void PublishDriver(const std::string& aDeviceName, std::shared_ptr<DriverEndpoint> aEndpoint);
void WithdrawDriver(const std::string& aDeviceName);
// The endpoint published under the name, or null with LastError ENOENT (no such driver on this system).
std::shared_ptr<DriverEndpoint> OpenDriver(const std::string& aDeviceName);

}  // namespace qvp
