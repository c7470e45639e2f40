// What the library's tests see of the catalogue it builds at load.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <vector>

#include "QvPixelConverter.h"

struct CatalogueCounts {
  uint32_t mObjects;  // converters the catalogue built, chains included
  uint32_t mChains;
  std::vector<QvPixelConverter*> mConverters;  // all of them, in load order
};

QV_INTERNAL CatalogueCounts GetCatalogueCounts();
