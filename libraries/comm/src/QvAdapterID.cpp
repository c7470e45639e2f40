// QvAdapterID: bytes, text form, order, the adapter lookups per access mode and the flat interface.
#include "QvAdapterID.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "AdapterTable.h"
#include "links/LinkDrv.h"
#include "QvErrorInfo.h"

// The state behind one QvAdapterID, owned by it alone. mText is the printed form of mAddress, so
// the two must change together; mValid is separate and cannot be derived from the bytes.
struct QvAdapterIDInternal : public QvObject {
  unsigned char mAddress[6];
  QvString mText;
  bool mValid;
};

namespace {

constexpr uint32_t MODE_DRV = 0;
constexpr uint32_t MODE_UDP = 1;
constexpr uint32_t MODE_FILTER = 3;

// Sets the bytes and their text in one step but leaves mValid to the caller.
void SetBytes(QvAdapterIDInternal& aInternal, const unsigned char* aBytes) {
  memcpy(aInternal.mAddress, aBytes, 6);
  // Six pairs of digits and five colons make 17 characters, plus the terminator.
  char lText[18];
  snprintf(lText, sizeof(lText), "%02X:%02X:%02X:%02X:%02X:%02X", aBytes[0], aBytes[1], aBytes[2], aBytes[3],
           aBytes[4], aBytes[5]);
  aInternal.mText = lText;
}

// Every constructor starts here, with six bytes of 0xFF marked invalid, so a constructor that
// finds nothing better can simply stop.
QvAdapterIDInternal* NewInternal() {
  QvAdapterIDInternal* lInternal = QV_NEW QvAdapterIDInternal();
  // A null result becomes an exception, so no QvAdapterID exists with a null mInternal and the
  // methods need not test for it.
  if (lInternal == nullptr) throw std::bad_alloc();
  static const unsigned char kInvalid[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  SetBytes(*lInternal, kInvalid);
  lInternal->mValid = false;
  return lInternal;
}

// Six numbers of at most two hexadecimal digits joined by aSeparator; what follows the sixth is ignored.
bool ReadBytes(const char* aText, char aSeparator, unsigned char* aBytes) {
  // A local array, not a pointer to the literal, because the separators are replaced in place:
  // with '-' it becomes "%02X-%02X-%02X-%02X-%02X-%02X".
  char lFormat[] = "%02X:%02X:%02X:%02X:%02X:%02X";
  for (char& c : lFormat) {
    if (c == ':') c = aSeparator;
  }
  unsigned int n[6];
  if (sscanf(aText, lFormat, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) return false;
  // Written only after all six numbers were read, so a failed attempt with one separator leaves
  // nothing behind for the next.
  for (int i = 0; i < 6; ++i) aBytes[i] = static_cast<unsigned char>(n[i]);
  return true;
}

// "[a.b.c.d]" from an address held in network order.
QvString AddressText(uint32_t aAddress) {
  // Going through memory keeps the order of the bytes independent of the host: the first byte in
  // memory is the first number printed.
  unsigned char b[4];
  memcpy(b, &aAddress, 4);
  char lText[20];
  snprintf(lText, sizeof(lText), "[%d.%d.%d.%d]", b[0], b[1], b[2], b[3]);
  return QvString(lText);
}

// Besides asserting, it returns the answer, so that callers can refuse a mode such as 2 with a
// plain false.
bool KnownMode(uint32_t aAccessMode) {
  bool lKnown = aAccessMode == MODE_DRV || aAccessMode == MODE_UDP || aAccessMode == MODE_FILTER;
  QV_ASSERT(lKnown && "Invalid access mode");
  return lKnown;
}

// The system's table serves the socket mode and also the filter driver's addresses, which are those of
// the system adapter with the same identifier; the performance driver reports its adapters' own.
bool LookupAddress(uint32_t aAccessMode, const QvAdapterID& aAdapterID, bool aMask, QvString& aText) {
  if (!KnownMode(aAccessMode)) return false;
  uint32_t lValue = 0;
  bool lFound = false;
  if (aAccessMode == MODE_DRV) {
    uint32_t lAddress = 0;
    uint32_t lMask = 0;
    // The driver hands out address and mask together; aMask then picks the one to print.
    lFound = LinkDrv::GetAdapterAddress(aAdapterID, false, &lAddress, &lMask);
    lValue = aMask ? lMask : lAddress;
  } else {
    // A new snapshot for each lookup: it reflects the adapters present now, at the cost of listing
    // the system's interfaces every time.
    AdapterTable lTable;
    lFound = aMask ? lTable.GetAdapterSubnetMask(aAdapterID, &lValue)
                   : lTable.GetAdapterAddress(aAdapterID, &lValue);
  }
  if (lFound) aText = AddressText(lValue);
  return lFound;
}

// Turns the index into an identifier first, then looks that up, so both forms share one path. In
// socket mode this loads the table twice, and an adapter that vanishes in between gives false.
bool LookupAddress(uint32_t aAccessMode, uint32_t aIndex, bool aMask, QvString& aText) {
  QvAdapterID lAdapterID;
  return QvAdapterID::GetIdentifier(aAccessMode, aIndex, lAdapterID) &&
         LookupAddress(aAccessMode, lAdapterID, aMask, aText);
}

// The flat buffer forms: the text with its terminator, when the lookup found it and it fits.
template <class Lookup>
bool CopyLookup(char* aBuffer, uint32_t aSize, Lookup aLookup) noexcept {
  // The flat functions are noexcept, so an exception leaving one would end the program; work that
  // may throw runs inside the guard, which is given the value to fall back on.
  return QvFlatGuard<bool>(false, [&] {
    QvString lText;
    if (aBuffer == nullptr || aSize == 0 || !aLookup(lText) || lText.size() > aSize - 1) return false;
    memcpy(aBuffer, lText.c_str(), lText.size() + 1);
    return true;
  });
}

}  // namespace

QvAdapterID::QvAdapterID() : mInternal(NewInternal()) {}

// The assignment writes into an existing mInternal, so one is allocated first; the copy shares
// nothing with its source.
QvAdapterID::QvAdapterID(const QvAdapterID& aAdapterID) : mInternal(NewInternal()) { *this = aAdapterID; }

QvAdapterID::QvAdapterID(unsigned char aByte0, unsigned char aByte1, unsigned char aByte2,
                         unsigned char aByte3, unsigned char aByte4, unsigned char aByte5)
    : mInternal(NewInternal()) {
  const unsigned char lBytes[6] = {aByte0, aByte1, aByte2, aByte3, aByte4, aByte5};
  SetBytes(*mInternal, lBytes);
  // Valid whatever the bytes are: six times 0xFF given here differs from a default object only in
  // this flag.
  mInternal->mValid = true;
}

QvAdapterID::QvAdapterID(const QvString& aText) : mInternal(NewInternal()) {
  // An empty text counts as valid yet keeps the 0xFF bytes and their text from NewInternal.
  if (aText.empty()) {
    mInternal->mValid = true;
    return;
  }
  unsigned char lBytes[6];
  // "00-11-22-33-44-55" fails the first attempt at its first dash and succeeds in the second. A
  // text that fits neither form raises no error; the object just stays invalid.
  if (ReadBytes(aText.c_str(), ':', lBytes) || ReadBytes(aText.c_str(), '-', lBytes)) {
    SetBytes(*mInternal, lBytes);
    mInternal->mValid = true;
  }
}

QvAdapterID::~QvAdapterID() { delete mInternal; }

QvAdapterID& QvAdapterID::operator=(const QvAdapterID& aAdapterID) {
  // memcpy must not be given overlapping memory, which self-assignment would do.
  if (this == &aAdapterID) return *this;
  memcpy(mInternal->mAddress, aAdapterID.mInternal->mAddress, 6);
  mInternal->mText = aAdapterID.mInternal->mText;
  mInternal->mValid = aAdapterID.mInternal->mValid;
  return *this;
}

// The text is parsed into a temporary, so an unreadable one makes this object invalid rather than
// keeping its former value.
QvAdapterID& QvAdapterID::operator=(const QvString& aText) { return *this = QvAdapterID(aText); }

bool QvAdapterID::IsValid() const { return mInternal->mValid; }

const QvString& QvAdapterID::GetIdentifier() const { return mInternal->mText; }

// An index past 5 answers 0xFF, which a real byte may also be.
unsigned char QvAdapterID::GetIdentifier(unsigned int aIndex) const {
  QV_ASSERT(aIndex < 6);
  return aIndex < 6 ? mInternal->mAddress[aIndex] : 0xFF;
}

// Orders by the bytes as unsigned values, the first one weighing most. Validity plays no part: a
// default object equals one made from an empty text.
int QvAdapterID::Compare(const QvAdapterID& aAdapterID) const {
  int lOrder = memcmp(mInternal->mAddress, aAdapterID.mInternal->mAddress, 6);
  // memcmp promises only a sign, so the result is brought to -1, 0 or 1.
  return lOrder < 0 ? -1 : (lOrder > 0 ? 1 : 0);
}

bool QvAdapterID::GetIdentifier(uint32_t aAccessMode, uint32_t aIndex, QvAdapterID& aAdapterID) {
  if (!KnownMode(aAccessMode)) return false;
  // The driver modes list the drivers' own adapters, in each driver's order.
  if (aAccessMode != MODE_UDP) return LinkDrv::GetAdapterID(aIndex, aAccessMode == MODE_FILTER, aAdapterID);
  // The temporary table lives until the end of this statement, long enough for the identifier to
  // be copied out.
  return AdapterTable().GetAdapterID(aIndex, aAdapterID);
}

bool QvAdapterID::GetAdapterIP(uint32_t aAccessMode, const QvAdapterID& aAdapterID, QvString& aText) {
  return LookupAddress(aAccessMode, aAdapterID, false, aText);
}

bool QvAdapterID::GetAdapterSubnetMask(uint32_t aAccessMode, const QvAdapterID& aAdapterID, QvString& aText) {
  return LookupAddress(aAccessMode, aAdapterID, true, aText);
}

bool QvAdapterID::GetAdapterIP(uint32_t aAccessMode, uint32_t aIndex, QvString& aText) {
  return LookupAddress(aAccessMode, aIndex, false, aText);
}

bool QvAdapterID::GetAdapterSubnetMask(uint32_t aAccessMode, uint32_t aIndex, QvString& aText) {
  return LookupAddress(aAccessMode, aIndex, true, aText);
}

QvAdapterID* QvAdapterID_Init() noexcept {
  // The caller owns the object and releases it with QvAdapterID_Destroy; the same holds for the
  // other Init functions.
  return QvFlatGuard<QvAdapterID*>(nullptr, [] { return QV_NEW QvAdapterID(); });
}

QvAdapterID* QvAdapterID_Init2(const QvAdapterID* aAdapterID) noexcept {
  QV_ASSERT(aAdapterID != 0);
  if (aAdapterID == nullptr) return nullptr;
  return QvFlatGuard<QvAdapterID*>(nullptr, [&] { return QV_NEW QvAdapterID(*aAdapterID); });
}

QvAdapterID* QvAdapterID_Init3(unsigned char aByte0, unsigned char aByte1, unsigned char aByte2,
                               unsigned char aByte3, unsigned char aByte4, unsigned char aByte5) noexcept {
  return QvFlatGuard<QvAdapterID*>(
      nullptr, [&] { return QV_NEW QvAdapterID(aByte0, aByte1, aByte2, aByte3, aByte4, aByte5); });
}

QvAdapterID* QvAdapterID_Init4(const char* aText) noexcept {
  QV_ASSERT(aText != 0);
  if (aText == nullptr) return nullptr;
  // An unreadable text still returns an object, not null; QvAdapterID_IsValid tells the two cases
  // apart.
  return QvFlatGuard<QvAdapterID*>(nullptr, [&] { return QV_NEW QvAdapterID(QvString(aText)); });
}

void QvAdapterID_Destroy(QvAdapterID* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

bool QvAdapterID_IsValid(QvAdapterID* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr && aHandle->IsValid();
}

void QvAdapterID_Copy(QvAdapterID* aHandle, const QvAdapterID* aSource) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr || aSource == nullptr) return;
  // Copying the text may allocate and throw, hence the guard; the 0 is returned only because the
  // guard needs a value.
  QvFlatGuard<int>(0, [&] {
    *aHandle = *aSource;
    return 0;
  });
}

int QvAdapterID_Compare(QvAdapterID* aHandle, const QvAdapterID* aOther) noexcept {
  QV_ASSERT(aHandle != 0);
  // A null on either side gives 0, the same answer as for equal identifiers.
  if (aHandle == nullptr || aOther == nullptr) return 0;
  return aHandle->Compare(*aOther);
}

const char* QvAdapterID_GetIdentifier(QvAdapterID* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  // The pointer leads into the object's own text: it holds only until the object is assigned to or
  // destroyed, and the caller must not free it.
  return aHandle == nullptr ? "" : aHandle->GetIdentifier().c_str();
}

unsigned char QvAdapterID_GetIdentifier2(QvAdapterID* aHandle, unsigned int aIndex) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? 0xFF : aHandle->GetIdentifier(aIndex);
}

bool QvAdapterID_Enumerate(uint32_t aAccessMode, uint32_t aIndex, QvAdapterID* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return false;
  // Callers count aIndex up from 0 until false. In socket mode each call takes a new snapshot, so
  // positions can shift if adapters change during the loop.
  return QvFlatGuard<bool>(false, [&] { return QvAdapterID::GetIdentifier(aAccessMode, aIndex, *aHandle); });
}

bool QvAdapterID_GetAdapterIP(uint32_t aAccessMode, uint32_t aIndex, char* aBuffer, uint32_t aSize) noexcept {
  // The integer index selects the GetAdapterIP overload that first resolves it to an identifier.
  return CopyLookup(aBuffer, aSize,
                    [&](QvString& aText) { return QvAdapterID::GetAdapterIP(aAccessMode, aIndex, aText); });
}

bool QvAdapterID_GetAdapterIP2(uint32_t aAccessMode, const QvAdapterID* aAdapterID, char* aBuffer,
                               uint32_t aSize) noexcept {
  QV_ASSERT(aAdapterID != 0);
  if (aAdapterID == nullptr) return false;
  // Here the overload for an identifier is used, which skips the enumeration by index.
  return CopyLookup(aBuffer, aSize, [&](QvString& aText) {
    return QvAdapterID::GetAdapterIP(aAccessMode, *aAdapterID, aText);
  });
}

bool QvAdapterID_GetAdapterSubnetMask(uint32_t aAccessMode, uint32_t aIndex, char* aBuffer,
                                      uint32_t aSize) noexcept {
  return CopyLookup(aBuffer, aSize, [&](QvString& aText) {
    return QvAdapterID::GetAdapterSubnetMask(aAccessMode, aIndex, aText);
  });
}

bool QvAdapterID_GetAdapterSubnetMask2(uint32_t aAccessMode, const QvAdapterID* aAdapterID, char* aBuffer,
                                       uint32_t aSize) noexcept {
  QV_ASSERT(aAdapterID != 0);
  if (aAdapterID == nullptr) return false;
  return CopyLookup(aBuffer, aSize, [&](QvString& aText) {
    return QvAdapterID::GetAdapterSubnetMask(aAccessMode, *aAdapterID, aText);
  });
}
