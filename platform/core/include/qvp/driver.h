// Kernel drivers as in-process engines: an engine publishes its device under the driver's device name
// (and, for drivers found by interface class, in that class's list, in order), and the kit opens it by
// name into a handle and sends it I/O controls. A request completes at once or stays pending and
// completes later from any thread into the caller's completion record; closing a handle ends its
// pending requests.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvp/waitable.h"

QV_INTERNAL_BEGIN
namespace qvp {

// Last-error values of the handle functions.
constexpr uint32_t kErrorIoPending = 997;  // the request stays pending; its completion record tells the end
// The status of a request that its handle's closing ended before the endpoint did.
constexpr uint32_t kStatusCancelled = 0xC0000120;
// A status word is a success when its two severity bits are 0 (success) or 1 (information).
constexpr bool IsSuccessStatus(uint32_t aStatus) { return (aStatus >> 30) < 2; }

// One request as the endpoint sees it. Input and output are the host's buffered copies: the output
// reaches the caller's buffer when the request completes (its first aInformation bytes), so an endpoint
// may keep a request past the call and past the caller's interest in it. A code whose transfer method
// (its two low bits) is not 0 has direct output: Output() is the caller's own buffer, written in place,
// which the caller keeps until the request completes.
//
// Besides controls, a handle sends reads and writes (Kind(), Code() 0): a read's buffer is direct
// output, as above; a write's data is its buffered input.
enum class RequestKind { kControl, kRead, kWrite };

class DriverRequest {
 public:
  virtual ~DriverRequest() = default;
  virtual uintptr_t File() const = 0;
  virtual RequestKind Kind() const { return RequestKind::kControl; }
  virtual uint32_t Code() const = 0;
  virtual const uint8_t* Input() const = 0;
  virtual uint32_t InputSize() const = 0;
  virtual uint8_t* Output() = 0;
  virtual uint32_t OutputSize() const = 0;
  // Ends the request once: a later call does nothing and returns false. With an output buffer,
  // aInformation is cut to its size.
  virtual bool Complete(uint32_t aStatus, uint32_t aInformation) = 0;
  virtual bool IsCompleted() const = 0;
};

class DriverEndpoint {
 public:
  virtual ~DriverEndpoint() = default;
  // One request with buffered input and output records, answered at once. False on failure, with
  // LastError set; *aBytesReturned receives the bytes written to aOut (0 on failure). The default
  // refuses every request (ENOSYS); engines that answer through Dispatch need not implement it.
  virtual bool IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                         uint32_t* aBytesReturned);

  // A handle opens: a failure status refuses it.
  virtual uint32_t Open(uintptr_t aFile);
  // A handle closes: the endpoint completes (aborts) what it still holds of the handle's requests;
  // the host ends any left with kStatusCancelled.
  virtual void Close(uintptr_t aFile);
  // One request of a handle: complete it now, or keep it and complete it later. The default answers
  // a control through IoControl at once and refuses reads and writes (kStatusInvalidDeviceRequest).
  virtual void Dispatch(const std::shared_ptr<DriverRequest>& aRequest);
  // A request of another driver in the process, not of a handle (a kind of its own, apart from the
  // handles' requests of the same code), answered at once: its status, and in *aInformation its
  // information value (an interface's address, for one). The default refuses it.
  virtual uint32_t InternalIoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut,
                                     uint32_t aOutSize, uintptr_t* aInformation);
};

// Status words of internal requests.
constexpr uint32_t kStatusInvalidDeviceRequest = 0xC0000010;
constexpr uint32_t kStatusObjectNameNotFound = 0xC0000034;
// Sends an internal request to the driver published under aDeviceName: its status, or
// kStatusObjectNameNotFound when no such driver is there.
uint32_t InternalDeviceIoControl(const std::string& aDeviceName, uint32_t aCode, const void* aIn,
                                 uint32_t aInSize, void* aOut, uint32_t aOutSize, uintptr_t* aInformation);

// A device name may be published once at a time; publishing it again replaces the endpoint for later
// openers, while those that opened the old one keep it until they let go. With an interface class,
// the name is also appended to that class's list (withdrawing takes it out).
void PublishDriver(const std::string& aDeviceName, std::shared_ptr<DriverEndpoint> aEndpoint,
                   const std::string& aInterfaceClass = std::string());
void WithdrawDriver(const std::string& aDeviceName);
// The endpoint published under the name, or null with LastError ENOENT (no such driver on this system).
std::shared_ptr<DriverEndpoint> OpenDriver(const std::string& aDeviceName);
// The device names of an interface class in the order they were published.
std::vector<std::string> DeviceInterfaces(const std::string& aInterfaceClass);

// Installed drivers: the driver modules the machine-wide profiles configure. At the first device listing
// or open (DeviceInterfaces, OpenDriver, DriverFile::Open), for each of kInstalledDrivers whose profile
// Services/<name> exists, the module <name>.so (<name>_Dbg.so in the debug form) is loaded from the
// binaries folder through the one module loader (qvp/module_load.h) and its entry kDriverEntryName is
// called with the service name. A missing module, a missing or failing entry, or (under secure
// execution) a configuration root does not own alone is traced and skipped. At process end each
// loaded driver's kDriverUnloadName, when it has one, stops its engines.
inline constexpr const char* kInstalledDrivers[] = {"FastNic", "CorvelFilter", "AmbrelHighMem"};
inline constexpr const char* kDriverEntryName = "QvDriverEntry";
inline constexpr const char* kDriverUnloadName = "QvDriverUnload";
using DriverEntryFunction = uint32_t (*)(const char* aServiceName);
using DriverUnloadFunction = void (*)();
// Loads them once; a call from a driver's own entry, or once done, returns at once.
void LoadInstalledDrivers();
// Stops the loaded drivers (their unload entries, last loaded first) and forgets them, so that the
// next listing or open loads again (the modules themselves stay mapped). Runs at process end.
void UnloadInstalledDrivers();
// The services whose entry succeeded, in load order.
std::vector<std::string> LoadedDrivers();

// One open handle to a published device.
class DriverFile {
 public:
  // Null with LastError ENOENT for an unknown name, or the endpoint's status when it refuses the open.
  static std::unique_ptr<DriverFile> Open(const std::string& aDeviceName);
  ~DriverFile();
  DriverFile(const DriverFile&) = delete;
  DriverFile& operator=(const DriverFile&) = delete;

  // A handle value for completion records bound to this handle's requests; never 0, never reused.
  Handle GetHandle() const { return mFile; }

  // Without aOverlapped the call returns when the request has completed: true on success with *aBytes,
  // false with LastError the failure status. With aOverlapped the record is completed (status 0 on
  // success, else the status word) and its event signalled when the request ends; a request the
  // endpoint completes on the calling thread before its dispatch returns also returns as above, one it
  // keeps returns false with kErrorIoPending, even when another thread has completed it meanwhile.
  bool IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                 uint32_t* aBytes, Completion* aOverlapped = nullptr);
  // A read into aBuffer (written in place) and a write of aData, completed as IoControl's requests.
  bool Read(void* aBuffer, uint32_t aSize, uint32_t* aBytes, Completion* aOverlapped = nullptr);
  bool Write(const void* aData, uint32_t aSize, uint32_t* aBytes, Completion* aOverlapped = nullptr);
  // Ends the handle: the endpoint's Close, then kStatusCancelled for every request still pending. Later
  // requests fail with EBADF.
  void Close();

  // The handle's requests that have not completed (the host's own record).
  struct Pending;

 private:
  DriverFile(std::shared_ptr<DriverEndpoint> aEndpoint, Handle aFile);
  bool Send(RequestKind aKind, uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut,
            uint32_t aOutSize, uint32_t* aBytes, Completion* aOverlapped);

  std::shared_ptr<DriverEndpoint> mEndpoint;
  Handle mFile;
  std::shared_ptr<Pending> mPending;
};

}  // namespace qvp
QV_INTERNAL_END
