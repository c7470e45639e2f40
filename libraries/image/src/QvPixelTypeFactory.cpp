/*
 * Keeps a shared catalogue of pixel types, their names and the converters between them in a single
 * Record. Registering a type stores a clone and a name and adds identity converters; other
 * converters are entered under a (source, destination) pair by registration, replacement or
 * cloning. The indexed lookups walk sorted maps, so an index is a position in key order and can
 * shift after a registration. Types are handed out as clones, apart from GetPixelType, which
 * returns the catalogue's own object.
 */
#include "QvPixelTypeFactory.h"

#include <map>
#include <new>
#include <utility>
#include <vector>

#include "QvIdentityConverter.h"
#include "QvPixelType.h"
#include "QvString.h"

namespace {

using Pair = std::pair<PixelTypeID, PixelTypeID>;

// mTypes and mOwned own what they point to. mConverters merely refers to its converters, so one
// registered from elsewhere must outlive its entry. Pairs sort by source first, which keeps the
// converters of one source side by side for the lower_bound walks below.
struct Record {
  std::map<Pair, const QvPixelConverter*> mConverters;
  std::vector<QvPixelConverter*> mOwned;
  std::map<PixelTypeID, QvPixelType*> mTypes;
  std::map<PixelTypeID, QvString> mNames;

  // Converters are deleted through mOwned and not through mConverters, since one converter can
  // stand under several pairs after ClonePixelConverters, and ReplacePixelConverter can take an
  // owned one out of the map.
  ~Record() {
    for (auto& lEntry : mTypes) delete lEntry.second;
    for (QvPixelConverter* lConverter : mOwned) delete lConverter;
  }
};

// Made by the first registration and destroyed at unload, after every converter built before it.
Record*& Slot() {
  // A static inside a function is built at the first call, so a registration made while another
  // unit's static objects are being built finds the slot ready.
  static struct Holder {
    Record* mRecord = nullptr;
    ~Holder() {
      delete mRecord;
      mRecord = nullptr;
    }
  } sHolder;
  return sHolder.mRecord;
}

Record* Existing() { return Slot(); }

// The nothrow form turns a failed allocation of the Record into null, which callers pass on as an
// error code, zero, false or null.
Record* Create() {
  Record*& lRecord = Slot();
  if (lRecord == nullptr) lRecord = new (std::nothrow) Record();
  return lRecord;
}

// Colour space and tap layout are compared with the masked bits in place, so a caller passes them
// unshifted, as they stand in a PixelTypeID. Flags must agree both ways: aPacked false excludes
// packed types rather than ignoring the flag.
bool Matches(const QvPixelType& aType, uint32_t aBitSize, int64_t aColorSpace, bool aNormalized, bool aPacked,
             bool aInterlaced, bool aPlanar, int64_t aTapLayout, bool aBayer) {
  const PixelTypeID lID = aType.GetTypeID();
  return aColorSpace == (lID & PIXEL_TYPE_COLORSPACE_MASK) && aBitSize == aType.GetPixelBitSize() &&
         aNormalized == ((lID & PIXEL_TYPE_NORMALIZED) != 0) && aPacked == ((lID & PIXEL_TYPE_PACKED) != 0) &&
         aInterlaced == ((lID & PIXEL_TYPE_INTERLACED) != 0) && aPlanar == ((lID & PIXEL_TYPE_PLANAR) != 0) &&
         aTapLayout == (lID & PIXEL_TYPE_TAP_MASK) && aBayer == aType.IsBayerPattern();
}

void AddIdentity(Record& aRecord, const PixelTypeID& aSource, const PixelTypeID& aDestination,
                 uint32_t aByteSize) {
  if (aRecord.mConverters.count({aSource, aDestination}) != 0) return;
  // Its constructor registers it.
  QvPixelConverter* lConverter = new QvIdentityConverter(aSource, aDestination, aByteSize, aByteSize);
  if (lConverter != nullptr) aRecord.mOwned.push_back(lConverter);
}

}  // namespace

QvResult QvPixelTypeFactory::RegisterPixelType(const PixelTypeID& aTypeID, const QvPixelType* aType,
                                               const char* aName) {
  Record* lRecord = Create();
  if (lRecord == nullptr) return QV_RESULT_NOT_ENOUGH_MEMORY;
  if (aType == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // The first registration stands. References from GetPixelType point at the stored object, and
  // deleting it for a replacement would leave them dangling.
  if (lRecord->mTypes.count(aTypeID) != 0) return QV_RESULT_INVALID_ARGUMENT;
  QvPixelType* lClone = aType->Clone();
  if (lClone == nullptr) return QV_RESULT_NOT_ENOUGH_MEMORY;
  lRecord->mTypes[aTypeID] = lClone;
  QvString& lName = lRecord->mNames[aTypeID];
  if (aName != nullptr) {
    lName = aName;
  } else {
    BuildPixelTypeName(aTypeID, *aType, aType->IsBayerPattern(), lName);
  }
  const uint32_t lByteSize = aType->GetPixelByteSize();
  AddIdentity(*lRecord, aTypeID, aTypeID, lByteSize);
  // An interlaced type also gets an identity converter to the same identifier without the
  // interlaced bit. For a type without that bit this would be the pair added just above.
  if ((aTypeID & PIXEL_TYPE_INTERLACED) != 0) {
    AddIdentity(*lRecord, aTypeID, aTypeID & ~PIXEL_TYPE_INTERLACED, lByteSize);
  }
  return QV_RESULT_OK;
}

QvPixelType* QvPixelTypeFactory::CreatePixelType(const PixelTypeID& aTypeID) {
  Record* lRecord = Existing();
  if (lRecord == nullptr) return nullptr;
  auto lFound = lRecord->mTypes.find(aTypeID);
  // The catalogue keeps no pointer to the clone, so deleting it falls to the caller.
  return lFound == lRecord->mTypes.end() ? nullptr : lFound->second->Clone();
}

// The type must be registered beforehand, which HasPixelType can tell. The reference stays valid
// as long as the Record does, since types are not removed one by one.
const QvPixelType& QvPixelTypeFactory::GetPixelType(const PixelTypeID& aTypeID) {
  Record* lRecord = Existing();
  QV_ASSERT(lRecord != nullptr && lRecord->mTypes.count(aTypeID) != 0);
  return *lRecord->mTypes.find(aTypeID)->second;
}

bool QvPixelTypeFactory::HasPixelType(const PixelTypeID& aTypeID) {
  Record* lRecord = Create();
  return lRecord != nullptr && lRecord->mTypes.count(aTypeID) != 0;
}

const char* QvPixelTypeFactory::GetPixelTypeName(const PixelTypeID& aTypeID) {
  // Answered without adding an entry, so that the catalogue stays read-only for concurrent readers.
  Record* lRecord = Existing();
  if (lRecord != nullptr) {
    auto lFound = lRecord->mNames.find(aTypeID);
    if (lFound != lRecord->mNames.end()) return lFound->second.c_str();
  }
  return "Unregistered pixel type";
}

// Counts the types that the indexed CreatePixelType can return for the same arguments: valid
// indexes run from 0 to one below this result.
uint32_t QvPixelTypeFactory::CountPixelTypes(uint32_t aBitSize, int64_t aColorSpace, bool aNormalized,
                                             bool aPacked, bool aInterlaced, bool aPlanar, int64_t aTapLayout,
                                             bool aBayer) {
  Record* lRecord = Create();
  if (lRecord == nullptr) return 0;
  uint32_t lCount = 0;
  for (const auto& lEntry : lRecord->mTypes) {
    if (Matches(*lEntry.second, aBitSize, aColorSpace, aNormalized, aPacked, aInterlaced, aPlanar, aTapLayout,
                aBayer)) {
      ++lCount;
    }
  }
  return lCount;
}

QvPixelType* QvPixelTypeFactory::CreatePixelType(uint32_t aBitSize, int64_t aColorSpace, bool aNormalized,
                                                 bool aPacked, bool aInterlaced, bool aPlanar,
                                                 int64_t aTapLayout, bool aBayer, uint32_t aIndex) {
  Record* lRecord = Create();
  if (lRecord == nullptr) return nullptr;
  for (const auto& lEntry : lRecord->mTypes) {
    // The index is counted down by matching types alone, because && stops before it on a mismatch.
    // With aIndex 2, two matches bring it to 0 and the third is cloned.
    if (Matches(*lEntry.second, aBitSize, aColorSpace, aNormalized, aPacked, aInterlaced, aPlanar, aTapLayout,
                aBayer) &&
        aIndex-- == 0) {
      return lEntry.second->Clone();
    }
  }
  return nullptr;
}

QvResult QvPixelTypeFactory::RegisterPixelConverter(const PixelTypeID& aSource,
                                                    const PixelTypeID& aDestination,
                                                    const QvPixelConverter* aConverter) {
  Record* lRecord = Create();
  if (lRecord == nullptr) return QV_RESULT_NOT_ENOUGH_MEMORY;
  // emplace leaves an existing entry untouched, so the first converter of a pair wins; overriding
  // it takes ReplacePixelConverter.
  return lRecord->mConverters.emplace(Pair{aSource, aDestination}, aConverter).second
             ? QV_RESULT_OK
             : QV_RESULT_INVALID_ARGUMENT;
}

QvResult QvPixelTypeFactory::RegisterPixelConverter(const QvPixelConverter& aConverter) {
  return RegisterPixelConverter(aConverter.GetSourceType(), aConverter.GetDestinationType(), &aConverter);
}

QvResult QvPixelTypeFactory::ReplacePixelConverter(const QvPixelConverter& aConverter,
                                                   const QvPixelConverter** aPrevious) {
  Record* lRecord = Create();
  if (lRecord == nullptr) return QV_RESULT_NOT_ENOUGH_MEMORY;
  // A pair not seen before gets a null entry here, so *aPrevious then becomes null. The converter
  // replaced is not deleted, and a caller can put it back with another call.
  const QvPixelConverter*& lEntry =
      lRecord->mConverters[Pair{aConverter.GetSourceType(), aConverter.GetDestinationType()}];
  if (aPrevious != nullptr) *aPrevious = lEntry;
  lEntry = &aConverter;
  return QV_RESULT_OK;
}

// Enters the same converter objects under a second source, so they must suit the pixel layout of
// aNew as well. Destinations aNew already has are left alone, and QV_RESULT_NOT_FOUND also comes
// back when nothing was left to add.
QvResult QvPixelTypeFactory::ClonePixelConverters(const PixelTypeID& aExisting, const PixelTypeID& aNew) {
  Record* lRecord = Existing();
  if (lRecord == nullptr) return QV_RESULT_NOT_FOUND;
  std::vector<std::pair<PixelTypeID, const QvPixelConverter*>> lFrom;
  // INT64_MIN as the destination makes the search land on the first pair of this source.
  // Collecting the pairs first means the loop below adds to mConverters without walking it.
  for (auto lIt = lRecord->mConverters.lower_bound({aExisting, INT64_MIN});
       lIt != lRecord->mConverters.end() && lIt->first.first == aExisting; ++lIt) {
    lFrom.emplace_back(lIt->first.second, lIt->second);
  }
  bool lAdded = false;
  for (const auto& lEntry : lFrom) {
    if (!HasConverter(aNew, lEntry.first) &&
        RegisterPixelConverter(aNew, lEntry.first, lEntry.second) == QV_RESULT_OK) {
      lAdded = true;
    }
  }
  return lAdded ? QV_RESULT_OK : QV_RESULT_NOT_FOUND;
}

bool QvPixelTypeFactory::HasConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination) {
  Record* lRecord = Create();
  return lRecord != nullptr && lRecord->mConverters.count(Pair{aSource, aDestination}) != 0;
}

namespace {

// The converter of every pair without one. A null reference would be undefined behaviour: an optimiser
// may take its address for non-null and drop the caller's test. This one refuses every conversion and
// writes nothing, so a caller that did not test converts nothing rather than crashing.
class NoConverter final : public QvPixelConverter {
 public:
  NoConverter() : QvPixelConverter(Unlisted{}, 0, 0) {}

  QvResult Convert(const QvRGBFilter&, const void*, uint32_t, uint32_t, void*, uint32_t, uint32_t, uint32_t,
                   uint32_t, uint32_t, uint32_t) const override {
    return QV_RESULT_UNSUPPORTED_CONVERSION;
  }
  QvResult Convert(const void*, uint32_t, uint32_t, void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                   uint32_t) const override {
    return QV_RESULT_UNSUPPORTED_CONVERSION;
  }
  QvResult Convert(const void*, void*, uint32_t) const override { return QV_RESULT_UNSUPPORTED_CONVERSION; }
  QvResult Convert(const void*, void*) const override { return QV_RESULT_UNSUPPORTED_CONVERSION; }
};

const QvPixelConverter& SharedNoConverter() {
  static const NoConverter sNone;
  return sNone;
}

}  // namespace

const QvPixelConverter* QvPixelTypeFactory::FindConverter(const PixelTypeID& aSource,
                                                          const PixelTypeID& aDestination) {
  Record* lRecord = Existing();
  if (lRecord == nullptr) return nullptr;
  // Null stands alike for an unknown pair and for a pair registered with a null converter.
  const auto lFound = lRecord->mConverters.find(Pair{aSource, aDestination});
  return lFound == lRecord->mConverters.end() ? nullptr : lFound->second;
}

// The result can be called without a test. A caller that must know whether the pair has a
// converter asks FindConverter instead.
const QvPixelConverter& QvPixelTypeFactory::GetConverter(const PixelTypeID& aSource,
                                                         const PixelTypeID& aDestination) {
  const QvPixelConverter* lFound = FindConverter(aSource, aDestination);
  return lFound != nullptr ? *lFound : SharedNoConverter();
}

// Calling with 0, 1, 2 and so on until the answer is false lists the destinations of one source,
// provided none is registered meanwhile. On false, aDestination is left unchanged.
bool QvPixelTypeFactory::EnumConverterFrom(uint32_t aIndex, const PixelTypeID& aSource,
                                           PixelTypeID& aDestination) {
  Record* lRecord = Existing();
  if (lRecord == nullptr) return false;
  for (auto lIt = lRecord->mConverters.lower_bound({aSource, INT64_MIN});
       lIt != lRecord->mConverters.end() && lIt->first.first == aSource; ++lIt) {
    if (aIndex-- == 0) {
      aDestination = lIt->first.second;
      return true;
    }
  }
  return false;
}

bool QvPixelTypeFactory::EnumConverterTo(uint32_t aIndex, const PixelTypeID& aDestination,
                                         PixelTypeID& aSource) {
  Record* lRecord = Existing();
  if (lRecord == nullptr) return false;
  // Pairs of one destination lie scattered, because the map sorts by source, so the walk starts
  // from the first entry. The destination is tested before the index so that other pairs do not
  // use it up.
  for (const auto& lEntry : lRecord->mConverters) {
    if (lEntry.first.second == aDestination && aIndex-- == 0) {
      aSource = lEntry.first.first;
      return true;
    }
  }
  return false;
}
