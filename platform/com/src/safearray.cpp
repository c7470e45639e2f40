// Safe arrays: a descriptor with bounds (last dimension first) over data of fixed-size elements. Each
// descriptor is allocated behind a small header that keeps its element type.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <qvp/com/variant.h>

namespace qvp::com {
namespace {
// Every descriptor from SafeArrayAllocDescriptor starts this far into its block, and
// SafeArrayDestroyDescriptor steps back by the same amount to free it. 16 bytes also keep the
// descriptor as well aligned as the block.
constexpr size_t kHeader = 16;  // the element type sits in the last 4 bytes before the descriptor

// The arrays over foreign memory that are still alive.
struct ForeignArrays {
  std::mutex mLock;
  std::unordered_set<SAFEARRAY*> mArrays;
};
ForeignArrays& Foreign() {
  static auto* lArrays = new ForeignArrays();  // outlives every static object that destroys an array
  return *lArrays;
}

// 0 means the type cannot be an array element; SafeArrayAllocDescriptorEx refuses it on that
// ground.
uint32_t ElementSize(VARTYPE aType) {
  switch (aType) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// Marks the element types that own something; ReleaseElements and SafeArrayCopy go by these flags,
// not by the stored type. Plain numbers get none.
uint16_t TypeFeatures(VARTYPE aType) {
  switch (aType) {
    case VT_BSTR:
      return FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_VARIANT;
    default:
      return 0;
  }
}

// The bounds trail the fixed part of the descriptor, one for each dimension.
size_t DescriptorSize(uint32_t aDims) {
  return offsetof(SAFEARRAY, rgsabound) + aDims * sizeof(SAFEARRAYBOUND);
}

// 0 when the count does not fit.
bool ElementCount(const SAFEARRAY* aArray, size_t* aCount) {
  size_t lCount = 1;
  for (uint32_t i = 0; i < aArray->cDims; ++i) {
    // Bounds of 3 and 4 give 12 elements; a dimension of 0 gives none. The check matters because a
    // wrapped product would allocate too little for the indices the bounds allow.
    if (__builtin_mul_overflow(lCount, aArray->rgsabound[i].cElements, &lCount)) return false;
  }
  *aCount = lCount;
  return true;
}

void ReleaseElements(SAFEARRAY* aArray) {
  size_t lCount = 0;
  // Missing data or a count that does not fit means there is nothing to walk.
  if (aArray->pvData == nullptr || !ElementCount(aArray, &lCount)) return;
  for (size_t i = 0; i < lCount; ++i) {
    void* lElement = static_cast<uint8_t*>(aArray->pvData) + i * aArray->cbElements;
    if (aArray->fFeatures & FADF_BSTR) {
      SysFreeString(*static_cast<BSTR*>(lElement));
    } else if (aArray->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      // Null interface pointers are normal, since new data is zero-filled.
      if (auto* lObject = *static_cast<IUnknown**>(lElement)) lObject->Release();
    } else if (aArray->fFeatures & FADF_VARIANT) {
      VariantClear(static_cast<VARIANT*>(lElement));
    }
  }
}
}  // namespace

HRESULT SafeArrayAllocDescriptor(uint32_t aDims, SAFEARRAY** aArray) noexcept {
  if (aArray == nullptr) return E_POINTER;
  *aArray = nullptr;
  // cDims has 16 bits, so a larger number would be cut off.
  if (aDims == 0 || aDims > 0xFFFF) return E_INVALIDARG;
  // Zeroed memory gives an array with no locks, no flags and no data, which
  // SafeArrayDestroyDescriptor can free at once.
  auto* lBlock = static_cast<uint8_t*>(calloc(1, kHeader + DescriptorSize(aDims)));
  if (lBlock == nullptr) return E_OUTOFMEMORY;
  *aArray = reinterpret_cast<SAFEARRAY*>(lBlock + kHeader);
  (*aArray)->cDims = static_cast<uint16_t>(aDims);
  return S_OK;
}

// Adds what the plain allocation leaves out: the type in the header, the flag saying it is there,
// and the element size that SafeArrayAllocData needs.
HRESULT SafeArrayAllocDescriptorEx(VARTYPE aType, uint32_t aDims, SAFEARRAY** aArray) noexcept {
  if (ElementSize(aType) == 0) {
    if (aArray != nullptr) *aArray = nullptr;
    return DISP_E_BADVARTYPE;
  }
  HRESULT lResult = SafeArrayAllocDescriptor(aDims, aArray);
  if (FAILED(lResult)) return lResult;
  SAFEARRAY* lArray = *aArray;
  uint32_t lType = aType;
  memcpy(reinterpret_cast<uint8_t*>(lArray) - sizeof(uint32_t), &lType, sizeof(lType));
  lArray->fFeatures = FADF_HAVEVARTYPE | TypeFeatures(aType);
  lArray->cbElements = ElementSize(aType);
  return S_OK;
}

// The bounds and cbElements must be set before this call, since both determine the size.
HRESULT SafeArrayAllocData(SAFEARRAY* aArray) noexcept {
  size_t lCount = 0;
  if (aArray == nullptr || aArray->cbElements == 0 || !ElementCount(aArray, &lCount)) return E_INVALIDARG;
  size_t lBytes = 0;
  if (__builtin_mul_overflow(lCount, aArray->cbElements, &lBytes)) return E_OUTOFMEMORY;
  // Zero bytes are a valid start for every element type: null strings and pointers, empty
  // VARIANTs. An empty array still gets one byte, so its pvData is not null and a null result
  // means only lack of memory.
  void* lData = calloc(1, lBytes == 0 ? 1 : lBytes);
  if (lData == nullptr) return E_OUTOFMEMORY;
  aArray->pvData = lData;
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE aType, uint32_t aDims, const SAFEARRAYBOUND* aBounds) noexcept {
  if (aBounds == nullptr) return nullptr;
  SAFEARRAY* lArray = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(aType, aDims, &lArray))) return nullptr;
  // The caller lists the first dimension first, the descriptor keeps it last: bounds {3, 4} are
  // stored as {4, 3}. The bound getters and SafeArrayPtrOfIndex undo this.
  for (uint32_t i = 0; i < aDims; ++i) lArray->rgsabound[aDims - 1 - i] = aBounds[i];
  if (FAILED(SafeArrayAllocData(lArray))) {
    SafeArrayDestroyDescriptor(lArray);
    return nullptr;
  }
  return lArray;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE aType, int32_t aLowerBound, uint32_t aCount) noexcept {
  const SAFEARRAYBOUND lBound{aCount, aLowerBound};
  return SafeArrayCreate(aType, 1, &lBound);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* aArray) noexcept {
  if (aArray == nullptr) return E_INVALIDARG;
  // A lock means someone may hold a pointer into the data.
  if (aArray->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  // Static data belongs to the array's maker: neither its elements nor its memory are ours.
  if (aArray->fFeatures & (FADF_STATIC | FADF_AUTO | FADF_EMBEDDED)) return S_OK;
  ReleaseElements(aArray);
  free(aArray->pvData);
  // Makes a second call harmless: no elements are found and freeing null does nothing.
  aArray->pvData = nullptr;
  return S_OK;
}

// Does not look at pvData, so owned data has to be destroyed first; SafeArrayDestroy keeps that
// order.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* aArray) noexcept {
  if (aArray == nullptr) return E_INVALIDARG;
  if (aArray->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  // Such a descriptor lies in someone else's storage and has no block of its own to free.
  if (aArray->fFeatures & (FADF_AUTO | FADF_EMBEDDED)) return S_OK;
  if (aArray->fFeatures & FADF_STATIC) {
    ForeignArrays& lForeign = Foreign();
    std::lock_guard<std::mutex> lLock(lForeign.mLock);
    // Must come before the free: a later array could get the same address and would then be
    // emptied in place of this one.
    lForeign.mArrays.erase(aArray);
  }
  free(reinterpret_cast<uint8_t*>(aArray) - kHeader);
  return S_OK;
}

void SafeArrayMarkForeign(SAFEARRAY* aArray) noexcept {
  // Only static arrays are accepted, because SafeArrayDestroyDescriptor removes only those from
  // the set.
  if (aArray == nullptr || (aArray->fFeatures & FADF_STATIC) == 0) return;
  ForeignArrays& lForeign = Foreign();
  std::lock_guard<std::mutex> lLock(lForeign.mLock);
  try {
    lForeign.mArrays.insert(aArray);
  } catch (...) {
    // Not marked: the array then outlives its memory unnoticed, as an unmarked one always did.
  }
}

// For the owner of borrowed memory that is about to go away: cuts a surviving array off from it.
// Returns false if the array was not marked, was emptied before or is already destroyed.
bool SafeArrayEmptyForeign(SAFEARRAY* aArray) noexcept {
  ForeignArrays& lForeign = Foreign();
  std::lock_guard<std::mutex> lLock(lForeign.mLock);
  // The pointer is only looked up here, not followed, so it may belong to an array already freed.
  // The lock is held to the end, so a marked array cannot be freed while it is being emptied.
  if (lForeign.mArrays.erase(aArray) == 0) return false;
  aArray->pvData = nullptr;
  // With no elements in any dimension, SafeArrayPtrOfIndex rejects every index, and code that
  // counts elements finds none.
  for (uint32_t i = 0; i < aArray->cDims; ++i) aArray->rgsabound[i].cElements = 0;
  return true;
}

// Null is accepted here, unlike in the two steps it calls. For a static array the first step
// leaves the data alone and the second still frees the descriptor.
HRESULT SafeArrayDestroy(SAFEARRAY* aArray) noexcept {
  if (aArray == nullptr) return S_OK;
  if (aArray->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  HRESULT lResult = SafeArrayDestroyData(aArray);
  if (FAILED(lResult)) return lResult;
  return SafeArrayDestroyDescriptor(aArray);
}

HRESULT SafeArrayLock(SAFEARRAY* aArray) noexcept {
  if (aArray == nullptr) return E_INVALIDARG;
  // One more lock would wrap the 16-bit count to 0 and make a locked array look free to destroy.
  if (aArray->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++aArray->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* aArray) noexcept {
  if (aArray == nullptr) return E_INVALIDARG;
  if (aArray->cLocks == 0) return E_UNEXPECTED;
  --aArray->cLocks;
  return S_OK;
}

// A successful call takes a lock, which must be given back with SafeArrayUnaccessData before the
// array can be destroyed.
HRESULT SafeArrayAccessData(SAFEARRAY* aArray, void** aData) noexcept {
  if (aData == nullptr) return E_INVALIDARG;
  HRESULT lResult = SafeArrayLock(aArray);
  *aData = SUCCEEDED(lResult) ? aArray->pvData : nullptr;
  return lResult;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* aArray) noexcept { return SafeArrayUnlock(aArray); }

uint32_t SafeArrayGetDim(SAFEARRAY* aArray) noexcept { return aArray != nullptr ? aArray->cDims : 0; }
uint32_t SafeArrayGetElemsize(SAFEARRAY* aArray) noexcept {
  return aArray != nullptr ? aArray->cbElements : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* aArray, uint32_t aDim, int32_t* aBound) noexcept {
  if (aArray == nullptr || aBound == nullptr) return E_INVALIDARG;
  if (aDim == 0 || aDim > aArray->cDims) return DISP_E_BADINDEX;
  *aBound = aArray->rgsabound[aArray->cDims - aDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* aArray, uint32_t aDim, int32_t* aBound) noexcept {
  if (aArray == nullptr || aBound == nullptr) return E_INVALIDARG;
  if (aDim == 0 || aDim > aArray->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& lBound = aArray->rgsabound[aArray->cDims - aDim];
  *aBound = static_cast<int32_t>(static_cast<int64_t>(lBound.lLbound) + lBound.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* aArray, VARTYPE* aType) noexcept {
  if (aArray == nullptr || aType == nullptr) return E_INVALIDARG;
  if (!(aArray->fFeatures & FADF_HAVEVARTYPE)) {
    // A descriptor filled by hand: its element kind still tells what it holds.
    if (aArray->fFeatures & FADF_BSTR)
      *aType = VT_BSTR;
    else if (aArray->fFeatures & FADF_DISPATCH)
      *aType = VT_DISPATCH;
    else if (aArray->fFeatures & FADF_UNKNOWN)
      *aType = VT_UNKNOWN;
    else if (aArray->fFeatures & FADF_VARIANT)
      *aType = VT_VARIANT;
    else
      return E_INVALIDARG;
    return S_OK;
  }
  uint32_t lType;
  // Reads the type that SafeArrayAllocDescriptorEx put in front of the descriptor; the flag
  // checked above is what says it is there.
  memcpy(&lType, reinterpret_cast<uint8_t*>(aArray) - sizeof(uint32_t), sizeof(lType));
  *aType = static_cast<VARTYPE>(lType);
  return S_OK;
}

// aIndices starts with the first dimension, which varies fastest in memory. With bounds 3 and 4
// from 0, indices {2, 1} give 2 + 1 * 3 = element 5, at byte 20 for 4-byte elements.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* aArray, const int32_t* aIndices, void** aElement) noexcept {
  if (aArray == nullptr || aIndices == nullptr || aElement == nullptr) return E_INVALIDARG;
  *aElement = nullptr;
  size_t lOffset = 0;
  size_t lStride = 1;
  for (uint32_t i = 0; i < aArray->cDims; ++i) {
    const SAFEARRAYBOUND& lBound = aArray->rgsabound[aArray->cDims - 1 - i];
    // Widened to 64 bits so that a large index less a negative lower bound cannot overflow.
    const int64_t lIndex = static_cast<int64_t>(aIndices[i]) - lBound.lLbound;
    if (lIndex < 0 || lIndex >= static_cast<int64_t>(lBound.cElements)) return DISP_E_BADINDEX;
    lOffset += static_cast<size_t>(lIndex) * lStride;
    lStride *= lBound.cElements;
  }
  if (aArray->pvData == nullptr) return E_UNEXPECTED;
  *aElement = static_cast<uint8_t*>(aArray->pvData) + lOffset * aArray->cbElements;
  return S_OK;
}

// Makes a deep copy: strings and VARIANTs are duplicated, interface pointers are shared with a
// reference added. A null array copies to null with S_OK.
HRESULT SafeArrayCopy(SAFEARRAY* aArray, SAFEARRAY** aCopy) noexcept {
  if (aCopy == nullptr) return E_INVALIDARG;
  *aCopy = nullptr;
  if (aArray == nullptr) return S_OK;
  SAFEARRAY* lCopy = nullptr;
  HRESULT lResult = SafeArrayAllocDescriptor(aArray->cDims, &lCopy);
  if (FAILED(lResult)) return lResult;
  memcpy(reinterpret_cast<uint8_t*>(lCopy) - sizeof(uint32_t),
         reinterpret_cast<uint8_t*>(aArray) - sizeof(uint32_t), sizeof(uint32_t));
  memcpy(lCopy->rgsabound, aArray->rgsabound, aArray->cDims * sizeof(SAFEARRAYBOUND));
  lCopy->cbElements = aArray->cbElements;
  // The copy owns its data, whatever the original borrowed.
  lCopy->fFeatures = aArray->fFeatures & ~(FADF_STATIC | FADF_AUTO | FADF_EMBEDDED | FADF_FIXEDSIZE);
  size_t lCount = 0;
  if (!ElementCount(aArray, &lCount) || FAILED(lResult = SafeArrayAllocData(lCopy))) {
    SafeArrayDestroyDescriptor(lCopy);
    // If the count was what failed, lResult still holds success, so an error has to be supplied
    // here.
    return FAILED(lResult) ? lResult : E_INVALIDARG;
  }
  // A source without data gives a copy whose elements stay zero.
  if (aArray->pvData != nullptr) {
    for (size_t i = 0; i < lCount; ++i) {
      const size_t lAt = i * aArray->cbElements;
      const auto* lFrom = static_cast<const uint8_t*>(aArray->pvData) + lAt;
      auto* lTo = static_cast<uint8_t*>(lCopy->pvData) + lAt;
      if (aArray->fFeatures & FADF_BSTR) {
        // The copy goes by byte length, so zeros inside the text survive, and a null string stays
        // null.
        BSTR lText = *reinterpret_cast<const BSTR*>(lFrom);
        *reinterpret_cast<BSTR*>(lTo) =
            lText == nullptr
                ? nullptr
                : SysAllocStringByteLen(reinterpret_cast<const char*>(lText), SysStringByteLen(lText));
      } else if (aArray->fFeatures & FADF_VARIANT) {
        VariantInit(reinterpret_cast<VARIANT*>(lTo));
        VariantCopy(reinterpret_cast<VARIANT*>(lTo), reinterpret_cast<const VARIANT*>(lFrom));
      } else {
        // Copies the raw bytes, which for an interface is the pointer itself; the AddRef that
        // follows pays for the Release that ReleaseElements will make on the copy.
        memcpy(lTo, lFrom, aArray->cbElements);
        if (aArray->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH))
          if (auto* lObject = *reinterpret_cast<IUnknown* const*>(lFrom)) lObject->AddRef();
      }
    }
  }
  *aCopy = lCopy;
  return S_OK;
}

}  // namespace qvp::com
