// The local device-name file "device_names.xml": names for devices that do not report one, keyed by MAC
// address. It is read from the user's own copy in the profile folder when there is one, else from the
// binaries folder; writes always go to the user's copy, which the first write seeds with the entries of
// the binaries folder's file. One process-wide gate covers the whole of every access.
#pragma once

#include <qvp/visibility.h>

#include <string>

#include "QvErrorInfo.h"
#include "QvString.h"

namespace DeviceNames {

// The user's copy and the binaries folder's file; empty when the folder is unknown.
QV_INTERNAL std::string UserFile();
QV_INTERNAL std::string BinariesFile();

// Failures are recorded in aRecord when it is given. aMAC is taken with every '-' as ':'.
QvResult Get(const QvErrorInterface* aRecord, const QvString& aMAC, QvString& aName);
// An empty name removes the device's entry. The file is written only when every step before succeeded.
QvResult Set(const QvErrorInterface* aRecord, const QvString& aMAC, const QvString& aName);

}  // namespace DeviceNames
