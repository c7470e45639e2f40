// The driver link: opening a driver for an adapter, requests and their status words, adapter lists.
#include "LinkDrv.h"

#include <cerrno>
#include <cstdio>

#include "DriverIoctl.h"
#include "QvErrorInfo.h"
#include "qvp/driver.h"
#include "qvp/last_error.h"

QvString LinkDrv::FilterDeviceName(uint32_t aUnit) {
  char lName[32];
  // The longest name takes 21 of the 32 bytes: 4 for the device prefix, 6 letters, 10 digits for
  // the largest unit and the terminator.
  snprintf(lName, sizeof(lName), "\\\\.\\Ambrel%u", aUnit);
  return QvString(lName);
}

LinkDrv::LinkDrv() = default;

LinkDrv::~LinkDrv() { Disconnect(); }

// Returns null with the last error set to ENOENT when the index is past the end; when an open
// fails, the error is the one the open left. The performance driver's index is a position in the
// interface list, which is fetched afresh on each call.
std::unique_ptr<qvp::DriverFile> LinkDrv::OpenIndex(uint32_t aIndex, bool aFilter) {
  if (!aFilter) {
    std::vector<std::string> lDevices = qvp::DeviceInterfaces(FASTNIC_INTERFACE_CLASS);
    if (aIndex >= lDevices.size()) {
      qvp::SetLastError(ENOENT);
      return nullptr;
    }
    return qvp::DriverFile::Open(lDevices[aIndex]);
  }
  // The units that open are counted from 0; the others in between do not count.
  uint32_t lCount = 0;
  for (uint32_t lUnit = 0; lUnit < FILTER_UNIT_COUNT; ++lUnit) {
    std::unique_ptr<qvp::DriverFile> lFile = qvp::DriverFile::Open(FilterDeviceName(lUnit).c_str());
    if (lFile == nullptr) continue;
    // With units 0 and 2 present, index 1 gives unit 2: unit 0 raises the count to 1 and is
    // dropped, unit 1 does not open, and unit 2 matches.
    if (lCount++ == aIndex) return lFile;
  }
  qvp::SetLastError(ENOENT);
  return nullptr;
}

void LinkDrv::Open(const QvAdapterID& aAdapterID, bool aFilter) {
  // The old file goes first, so a link whose Open throws is left closed and not on its former
  // adapter.
  Disconnect();
  uint32_t lIndex = 0;
  if (!FindAdapterIndex(aAdapterID, aFilter, &lIndex))
    QV_THROW("Adapter ID does not exist", QV_RESULT_INVALID_ARGUMENT);
  mFile = OpenIndex(lIndex, aFilter);
  // LastError is read here because OpenIndex reports its reason only that way.
  if (mFile == nullptr) QV_THROW_OS("Cannot connect to the driver", QV_RESULT_DRIVER_ERROR, qvp::LastError());
}

void LinkDrv::Connect(const QvAdapterID& aAdapterID) { Open(aAdapterID, false); }

void LinkDrv::ConnectFilter(const QvAdapterID& aAdapterID) { Open(aAdapterID, true); }

// Does nothing without an open file, so Open and the destructor call it unconditionally.
void LinkDrv::Disconnect() {
  if (mFile != nullptr) mFile->Close();
  mFile.reset();
}

// Without aEvent the request is synchronous. With one, it runs on the event's completion and may
// still be under way on return: that counts as success, and aPending tells it apart from a
// finished request. Failures throw or return false, as aThrow says.
bool LinkDrv::IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                        uint32_t* aInfo, QvResultEvent* aEvent, uint32_t* aResult, bool aThrow,
                        bool* aPending) {
  QV_ASSERT(aInfo != 0);
  uint32_t lScratch = 0;
  if (aInfo == nullptr) aInfo = &lScratch;
  *aInfo = 0;
  if (aPending != nullptr) *aPending = false;
  bool lDone = false;
  // This error stands when no request is made at all: the link has no file, or the event gave no
  // completion.
  uint32_t lError = uint32_t(EBADF);
  if (mFile != nullptr) {
    qvp::Completion* lOverlapped = nullptr;
    if (aEvent != nullptr) {
      lOverlapped = aResult != nullptr ? aEvent->GetOverlapped(mFile->GetHandle(), aResult)
                                       : aEvent->GetOverlapped(mFile->GetHandle());
      QV_ASSERT(lOverlapped != 0);
    }
    if (aEvent == nullptr || lOverlapped != nullptr) {
      lDone = mFile->IoControl(aCode, aIn, aInSize, aOut, aOutSize, aInfo, lOverlapped);
      // Taken straight after the request, before another call can replace it.
      lError = qvp::LastError();
    }
  }
  if (lDone) return true;
  QvString lMessage("DeviceIoControl failed => ");
  QvResult lResult = MapDriverStatus(lError, &lMessage);
  // Pending is a success only with an event to complete it. *aInfo is then not yet the final byte
  // count.
  if (lError == qvp::kErrorIoPending && aEvent != nullptr) {
    if (aPending != nullptr) *aPending = true;
    return true;
  }
  QvErrorInfo lErrorInfo(lMessage.c_str(), lResult, __FILE__, __LINE__, lError);
  if (aThrow) throw lErrorInfo;
  return false;
}

// Opens a file of its own for the query and leaves mFile alone, so adapters can be listed whether
// or not the link is connected. False means the end of the list as well as a failed request, and
// the search loops below stop at the first one.
bool LinkDrv::GetAdapterInfo(uint32_t aIndex, bool aFilter, QvAdapterID* aAdapterID, uint32_t* aAddress,
                             uint32_t* aMask) {
  try {
    std::unique_ptr<qvp::DriverFile> lFile = OpenIndex(aIndex, aFilter);
    if (lFile == nullptr) return false;
    uint8_t lOut[IoctlDeviceInfoOutput::SIZE] = {};
    uint32_t lBytes = 0;
    if (!lFile->IoControl(IoctlDeviceInfo, nullptr, 0, lOut, sizeof(lOut), &lBytes)) return false;
    // A driver that gives fewer bytes than the record leaves the rest zero.
    IoctlDeviceInfoOutput lInfo;
    lInfo.Decode(lOut, sizeof(lOut));
    if (aAdapterID != nullptr) {
      *aAdapterID = QvAdapterID(lInfo.mAdapterMAC[0], lInfo.mAdapterMAC[1], lInfo.mAdapterMAC[2],
                                lInfo.mAdapterMAC[3], lInfo.mAdapterMAC[4], lInfo.mAdapterMAC[5]);
    }
    if (aAddress != nullptr) *aAddress = lInfo.mHostAddress;
    if (aMask != nullptr) *aMask = lInfo.mSubnetMask;
    return true;
  } catch (...) {
    // Enumeration reports failure only by false, so an exception from the open or the decoding is
    // turned into that.
    return false;
  }
}

bool LinkDrv::GetAdapterID(uint32_t aIndex, bool aFilter, QvAdapterID& aAdapterID) {
  return GetAdapterInfo(aIndex, aFilter, &aAdapterID, nullptr, nullptr);
}

// Counts with the same numbering as OpenIndex, which lets Open pass the index found straight on.
// *aIndex is written only on a match.
bool LinkDrv::FindAdapterIndex(const QvAdapterID& aAdapterID, bool aFilter, uint32_t* aIndex) {
  QvAdapterID lAdapterID;
  for (uint32_t lIndex = 0; GetAdapterID(lIndex, aFilter, lAdapterID); ++lIndex) {
    if (lAdapterID.Compare(aAdapterID) == 0) {
      if (aIndex != nullptr) *aIndex = lIndex;
      return true;
    }
  }
  return false;
}

bool LinkDrv::GetAdapterAddress(const QvAdapterID& aAdapterID, bool aFilter, uint32_t* aAddress,
                                uint32_t* aMask) {
  QvAdapterID lAdapterID;
  // Each adapter's values land in locals first, so the caller's variables stay untouched unless
  // the wanted adapter is found.
  uint32_t lAddress = 0;
  uint32_t lMask = 0;
  for (uint32_t lIndex = 0; GetAdapterInfo(lIndex, aFilter, &lAdapterID, &lAddress, &lMask); ++lIndex) {
    if (lAdapterID.Compare(aAdapterID) == 0) {
      if (aAddress != nullptr) *aAddress = lAddress;
      if (aMask != nullptr) *aMask = lMask;
      return true;
    }
  }
  return false;
}

QvResult LinkDrv::MapDriverStatus(uint32_t aStatus, QvString* aMessage) {
  const char* lText = nullptr;
  QvResult lResult = DriverStatusToResult(aStatus, &lText);
  // Appends, so the caller's prefix stays in front: IoControl's message reads "DeviceIoControl
  // failed => " followed by the status text.
  if (aMessage != nullptr) *aMessage += lText;
  return lResult;
}
