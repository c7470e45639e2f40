// The digitizer functions: the table of digitizers, the translation of the MIL-style channel, control
// and inquiry values, and the warnings.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "MILDriver.h"
#include "QvCameraLinkExtension.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvMILDriver.h"
#include "QvXMLDocument.h"

namespace {

// The table holds shared owners: a look-up takes one, so that a digitizer freed on another thread
// lives until its last call has returned.
using DriverPtr = std::shared_ptr<MILDriver>;

// The gate guards the table, the next ID and the buffer count alike, so code that reads or changes
// one of them takes it first. IDs start at 1, which leaves 0 free as the answer of a failed
// allocation.
struct Library {
  QvGate mGate;
  std::map<int32_t, DriverPtr> mDigitizers;
  int32_t mNextID = 1;
  uint32_t mBufferCount = 32;
};

// Built at first use and never destroyed: a digitizer the program has not freed is left alone when the
// library unloads, rather than stopped from a static destructor.
Library& TheLibrary() {
  static Library* sLibrary = new Library;
  return *sLibrary;
}

// The channel values, index = channel number.
constexpr uint32_t kChannelValues[24] = {0x10000000, 0x40000000, 0x80000000, 0x1000000, 0x2000000, 0x4000000,
                                         0x8000000,  0x200000,   0x10000,    0x20000,   0x40000,   0x80000,
                                         0x1000,     0x2000,     0x4000,     0x8000,    0x100,     0x200,
                                         0x400,      0x800,      0x10,       0x20,      0x40,      0x80};

// The channel number of a channel value, or -1.
int32_t ChannelOf(uint32_t aValue) {
  // A second value for channel 0. Item 4000 of the inquiry answers 0x10000000 for that channel,
  // whichever of the two values selected it.
  if (aValue == 0x20000000) return 0;
  for (uint32_t i = 0; i < 24; ++i) {
    // Only an exact match counts: 0x1000000 stands at index 3 and gives channel 3, while two
    // values or-ed together match no entry and end at -1.
    if (kChannelValues[i] == aValue) return int32_t(i);
  }
  return -1;
}

// The owner is copied while the gate is held, so QvMdigFree cannot drop the last one between the
// look-up and the copy. The gate is released on return, and the caller then works on the digitizer
// without blocking the table.
DriverPtr Find(int32_t aDigitizer) {
  Library& l = TheLibrary();
  QvGateLock lLock(l.mGate);
  auto lFound = l.mDigitizers.find(aDigitizer);
  if (lFound == l.mDigitizers.end()) {
    ShowMilWarning("Invalid device ID!");
    return nullptr;
  }
  return lFound->second;
}

// The digitizer, or null after both warnings.
DriverPtr Lookup(int32_t aDigitizer) {
  DriverPtr lDriver = Find(aDigitizer);
  if (lDriver == nullptr) ShowMilWarning("Digiter ID is Invalid!");
  return lDriver;
}

// A caller's buffer given as a control value: the address in a double, exact for user addresses.
uint8_t* BufferOf(double aValue) { return reinterpret_cast<uint8_t*>(uintptr_t(aValue)); }

// The path is built from the working directory at the time of the call, so a program that changes
// folders between two allocations reads two different files. If the directory cannot be had, or
// does not fit the 4096 bytes, the bare file name is used instead.
std::string ConfigurationPath() {
  std::string lFolder(4096, '\0');
  if (getcwd(lFolder.data(), lFolder.size()) == nullptr) return "config.xml";
  // getcwd ends the path with a zero inside the buffer; cutting there removes the padding, which
  // would otherwise stand between the folder and the file name.
  lFolder.resize(lFolder.find('\0'));
  return lFolder + "/config.xml";
}

// Returns the new ID, or 0 after a warning; *aDigitizer is written only on success. The gate is
// held from reading the file to the entry in the table, so look-ups and other allocations wait
// while the device connects.
int32_t Allocate(int32_t aSystem, int32_t aDeviceNumber, int32_t* aDigitizer) {
  Library& l = TheLibrary();
  QvGateLock lLock(l.mGate);
  QV_ASSERT(l.mNextID > 0);
  if (aDeviceNumber == QV_MDIG_DEFAULT) aDeviceNumber = 0;
  const std::string lPath = ConfigurationPath();
  QvXMLDocument lDocument(QvString(lPath.c_str()));
  if (lDocument.LoadDocument() != QV_RESULT_OK)
    return ShowMilWarning(("Could not load " + lPath + " configuration file!").c_str(), 0);
  QvConfig lConfig;
  if (lConfig.LoadFromXML(lDocument) != QV_RESULT_OK)
    return ShowMilWarning(("Configuration file " + lPath + " is not valid!").c_str(), 0);
  // Starts at 0, so that a count that cannot be read refuses every device number. With a count of
  // 2, the numbers 0 and 1 pass and 2 is refused.
  uint32_t lCount = 0;
  lConfig.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  if (aDeviceNumber < 0 || uint32_t(aDeviceNumber) >= lCount) {
    return ShowMilWarning(
        ("Required device number is invalid, only " + std::to_string(lCount) + "available!").c_str(), 0);
  }
  // Makes the wanted device the current entry of the configuration, which must happen before
  // Connect is handed that configuration.
  const QvResult lResult = lConfig.SetParameter(ENTRY_CURRENT_INDEX, aDeviceNumber);
  QV_ASSERT(lResult == (0));
  (void)lResult;
  const int32_t lID = l.mNextID;
  DriverPtr lDriver;
  try {
    lDriver = std::make_shared<MILDriver>(aSystem, lID);
  } catch (const std::bad_alloc&) {
    return ShowMilWarning("Not enough memory to create digitizer!", 0);
  }
  // On failure the driver is not yet in the table: its only owner is the local one, so returning
  // destroys it, and the ID stays available for the next allocation.
  if (lDriver->Connect(lConfig, lDocument, l.mBufferCount) != QV_RESULT_OK)
    return ShowMilWarning("Could not initialize grabber and camera!", 0);
  l.mDigitizers[lID] = lDriver;
  if (aDigitizer != nullptr) *aDigitizer = lID;
  // Wraps from INT32_MAX to 1 instead of overflowing, which keeps the ID positive as the assertion
  // above demands.
  l.mNextID = l.mNextID == INT32_MAX ? 1 : l.mNextID + 1;
  return lID;
}

// Answers through *aValue and returns the same number, so aValue must not be null. Item 1010, and
// item 4000 with a channel above 23, write nothing: the result is then what the variable held
// before the call.
int32_t Inquire(MILDriver& d, int32_t aItem, int32_t* aValue) {
  const QvImageBuffer& lBuffer = d.GetImageBuffer();
  const int64_t lType = lBuffer.GetFormat().GetTypeID();
  const bool lRGB = (lType & PIXEL_TYPE_RGB) != 0;
  const bool lInterlaced = (lType & PIXEL_TYPE_INTERLACED) != 0;
  switch (aItem) {
    case 1002:
    case 4022:
      *aValue = int32_t(lBuffer.GetSizeX());
      break;
    case 1003:
    case 4023:
      *aValue = int32_t(lBuffer.GetSizeY());
      break;
    case 1005:
      *aValue = lRGB ? 3 : 1;
      break;
    // Only the low 16 bits of the format's bit size are answered.
    case 1007:
      *aValue = int32_t(lBuffer.GetFormat().GetPixelBitSize() & 0xFFFF);
      break;
    case 1010:
      ShowMilWarning("QvMdigInquire: Parameter 2 is not supported");
      break;
    case 1014:
    case 4020:
      *aValue = 0;
      break;
    // The condition covers both kinds: RGB or YUV gives 8, anything else 0. A value is written
    // although the warning is given too.
    case 1018:
      *aValue = lRGB || (lType & PIXEL_TYPE_YUV) != 0 ? 8 : 0;
      ShowMilWarning("QvMdigInquire: Parameter 2 is not supported");
      break;
    case 4000: {
      const uint32_t lChannel = d.GetChannelNumber();
      if (lChannel > 23) {
        ShowMilWarning("Invalid channel!");
      } else {
        *aValue = int32_t(kChannelValues[lChannel]);
      }
      break;
    }
    case 4001:
      *aValue = int32_t(d.GetGrabber().GetDevice().GetChannelCount());
      break;
    case 4018:
      *aValue = lInterlaced ? 2 : 1;
      break;
    case 4021:
      *aValue = lInterlaced ? 0 : 1;
      break;
    // Item 4024 reads grabber parameter 4 and item 4025 parameter 5; a failed read answers 0, not
    // an error.
    case 4024:
    case 4025: {
      uint32_t lOffset = 0;
      if (d.GetGrabber().GetParameter(uint32_t(aItem == 4024 ? 4 : 5), lOffset) != QV_RESULT_OK) lOffset = 0;
      *aValue = int32_t(lOffset);
      break;
    }
    case 4128:
      *aValue = d.GetPendingCount() > 0 ? 1 : 0;
      break;
    case 5007:
      *aValue = d.HasSerialBytes() ? 1 : 0;
      break;
    case 5009:
      *aValue = int32_t(d.GetWriteLength());
      break;
    case 5011:
      *aValue = int32_t(d.GetReadLength());
      break;
    case 5012:
      *aValue = int32_t(d.GetReadMaximum());
      break;
    case 5013:
      *aValue = d.GetDelimiter();
      break;
    // Answers 1 only if the extension loads, the parameter can be read and the clock is present.
    // The tests run in that order and stop at the first failure, so an extension that did not load
    // is not asked.
    case 5315: {
      QvCameraLinkExtension lExtension;
      bool lClock = false;
      *aValue =
          lExtension.Load(d.GetGrabber()) == QV_RESULT_OK &&
                  lExtension.GetParameter(QvCameraLinkExtension::CLOCK_PRESENT, lClock) == QV_RESULT_OK &&
                  lClock
              ? 1
              : 0;
      break;
    }
    default:
      ShowMilWarning("QvMdigInquire: Parameter 2 is not supported");
      *aValue = QV_MDIG_DEFAULT;
      break;
  }
  return *aValue;
}

}  // namespace

extern "C" {

int32_t QvMdigAlloc(int32_t aSystem, int32_t aDeviceNumber, int32_t, int32_t, int32_t* aDigitizer) {
  return Allocate(aSystem, aDeviceNumber, aDigitizer);
}

void QvMdigAverage(int32_t, int32_t, int32_t, int32_t, int32_t) {
  ShowMilWarning("QvMdigAverage is not supported");
}

void QvMdigChannel(int32_t aDigitizer, int32_t aChannel) {
  DriverPtr d = Lookup(aDigitizer);
  if (d == nullptr) return;
  const int32_t lChannel = ChannelOf(uint32_t(aChannel));
  if (lChannel < 0) {
    ShowMilWarning("Invalid channel!");
    return;
  }
  d->SetChannel(uint32_t(lChannel));
}

// One double carries both numbers and addresses. Items 5006, 5008 and 5010 take the address of a
// caller's buffer from aValue itself; the others use the 32-bit lValue, and 5005 and 5013 keep
// just its low byte, so 300 becomes 44.
void QvMdigControl(int32_t aDigitizer, int32_t aItem, double aValue) {
  DriverPtr d = Lookup(aDigitizer);
  if (d == nullptr) return;
  // The value as an integer, truncated; a buffer's address needs all 64 bits.
  const uint32_t lValue = uint32_t(int64_t(aValue));
  switch (aItem) {
    case 5005:
      d->WriteByte(uint8_t(lValue));
      break;
    case 5006:
      d->ReadByte(BufferOf(aValue));
      break;
    case 5008:
      d->WriteString(BufferOf(aValue));
      break;
    case 5009:
      d->SetWriteLength(lValue);
      break;
    case 5010:
      d->ReadString(BufferOf(aValue));
      break;
    case 5011:
      d->SetReadLength(lValue);
      break;
    case 5012:
      d->SetReadMaximum(lValue);
      break;
    case 5013:
      d->SetDelimiter(uint8_t(lValue));
      break;
    default:
      ShowMilWarning("QvMdigControl: Parameter 2 is not supported");
      break;
  }
}

void QvMdigFocus(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                 int32_t) {
  ShowMilWarning("QvMdigFocus is not supported");
}

// An unknown ID is ignored without a warning, unlike in the look-ups. The owner is moved out of
// the table under the gate, but the halt comes after the gate is released, so calls for other
// digitizers need not wait for it.
void QvMdigFree(int32_t aDigitizer) {
  DriverPtr lDriver;
  {
    Library& l = TheLibrary();
    QvGateLock lLock(l.mGate);
    auto lFound = l.mDigitizers.find(aDigitizer);
    if (lFound == l.mDigitizers.end()) return;
    lDriver = std::move(lFound->second);
    l.mDigitizers.erase(lFound);
  }
  // A run still going is halted; the last user of the digitizer deletes it.
  lDriver->Halt(false);
}

uint32_t QvMdigGetBufferCount(void) {
  Library& l = TheLibrary();
  QvGateLock lLock(l.mGate);
  return l.mBufferCount;
}

// The pointer is not owned by the caller: the digitizer deletes its camera when it is destroyed,
// so it must not be used after QvMdigFree.
void* QvMdigGetCamera(int32_t aDigitizer) {
  DriverPtr d = Lookup(aDigitizer);
  return d == nullptr ? nullptr : d->GetCamera();
}

void QvMdigGrab(int32_t aDigitizer, int32_t aDestination) {
  DriverPtr d = Lookup(aDigitizer);
  if (d == nullptr) return;
  if (aDestination == 0) {
    ShowMilWarning("Destination Image ID is Invalid!");
    return;
  }
  if (d->Grab(aDestination) != QV_RESULT_OK) ShowMilWarning("Could not grab!");
}

void QvMdigGrabContinuous(int32_t aDigitizer, int32_t aDestination) {
  DriverPtr d = Lookup(aDigitizer);
  if (d == nullptr) return;
  if (d->GrabContinuous(aDestination) != QV_RESULT_OK) ShowMilWarning("Continuous grab is already running!");
}

void QvMdigGrabWait(int32_t aDigitizer, int32_t) {
  DriverPtr d = Lookup(aDigitizer);
  if (d != nullptr) d->GrabWait();
}

void QvMdigHalt(int32_t aDigitizer) {
  DriverPtr d = Lookup(aDigitizer);
  if (d != nullptr) d->Halt();
}

void QvMdigHookFunction(int32_t aDigitizer, int32_t aHookType, QvMdigHookPtr aFunction, void* aUser) {
  DriverPtr d = Lookup(aDigitizer);
  if (d == nullptr) return;
  // The remove flag is masked off to get the plain hook type; function and user pointer are
  // ignored on this path.
  if ((aHookType & QV_MDIG_HOOK_REMOVE) != 0) {
    d->ClearHook(aHookType & ~QV_MDIG_HOOK_REMOVE);
  } else {
    d->SetHook(aHookType, aFunction, aUser);
  }
}

// An unknown digitizer answers QV_MDIG_DEFAULT and leaves *aValue untouched.
int32_t QvMdigInquire(int32_t aDigitizer, int32_t aItem, int32_t* aValue) {
  DriverPtr d = Lookup(aDigitizer);
  if (d == nullptr) return QV_MDIG_DEFAULT;
  // Without a variable of the caller's the value goes to one of ours; an item that writes nothing
  // then answers the default.
  int32_t lOwn = QV_MDIG_DEFAULT;
  return Inquire(*d, aItem, aValue != nullptr ? aValue : &lOwn);
}

void QvMdigLut(int32_t, int32_t) { ShowMilWarning("QvMdigLut is not supported"); }

void QvMdigReference(int32_t, int32_t, int32_t) { ShowMilWarning("QvMdigReference is not supported"); }

// Takes effect for later allocations, as the count is handed to Connect there. A count of 2 is
// stored as 4, and QvMdigGetBufferCount then answers 4.
void QvMdigSetBufferCount(uint32_t aCount) {
  Library& l = TheLibrary();
  QvGateLock lLock(l.mGate);
  // A count below 4 is the caller's value to raise, not a fault to stop a debug build on: no assertion.
  l.mBufferCount = aCount < 4 ? 4 : aCount;
}

}  // extern "C"
