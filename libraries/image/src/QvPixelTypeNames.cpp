// The table of pixel type constants by name.
#include "QvPixelTypeNames.h"

#include <cstring>

namespace {

struct NamedType {
  const char* mName;
  PixelTypeID mTypeID;
  int mUses;
};

// The whole list; the lookups skip the names that are no pixel type of this library.
const NamedType kNamedTypes[] = {
#define QV_NAMED_TYPE(aName, aValue, aUses) {#aName, aName, aUses},
    QV_PIXEL_TYPES(QV_NAMED_TYPE)
#undef QV_NAMED_TYPE
};

}  // namespace

const char* QvPixelTypeNames_GetConstantName(PixelTypeID aTypeID) noexcept {
  for (const NamedType& lType : kNamedTypes) {
    if ((lType.mUses & QV_PIXEL_TYPE_NAMED) != 0 && lType.mTypeID == aTypeID) return lType.mName;
  }
  return nullptr;
}

int QvPixelTypeNames_FindConstant(const char* aName, PixelTypeID* aTypeID) noexcept {
  if (aName == nullptr || aTypeID == nullptr) return 0;
  for (const NamedType& lType : kNamedTypes) {
    if ((lType.mUses & QV_PIXEL_TYPE_NAMED) != 0 && strcmp(lType.mName, aName) == 0) {
      *aTypeID = lType.mTypeID;
      return 1;
    }
  }
  return 0;
}
