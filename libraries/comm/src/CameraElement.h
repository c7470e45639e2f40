// The names of the "camera" element that configuration documents hold per device: the configuration
// and the device both write into it.
#pragma once

#include "QvString.h"

inline const QvString kCamera("camera");
inline const QvString kNameAttribute("name");
inline const QvString kTypeAttribute("type");
