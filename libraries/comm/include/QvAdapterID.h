// QvAdapterID: a network adapter of the computer named by its MAC address, with its text form, its
// order, the adapter lookups per access mode and the flat interface.
#pragma once

#include "QvObject.h"
#include "QvString.h"

struct QvAdapterIDInternal;

class QV_EXPORT QvAdapterID : public QvObject {
 public:
  // The invalid identifier: FF:FF:FF:FF:FF:FF, not valid. Links take its bytes as "any adapter".
  QvAdapterID();
  QvAdapterID(const QvAdapterID& aAdapterID);
  QvAdapterID(unsigned char aByte0, unsigned char aByte1, unsigned char aByte2, unsigned char aByte3,
              unsigned char aByte4, unsigned char aByte5);
  // Six hexadecimal numbers joined by ':' or '-'; an empty text gives the invalid bytes, marked valid.
  QvAdapterID(const QvString& aText);
  ~QvAdapterID();

  QvAdapterID& operator=(const QvAdapterID& aAdapterID);
  QvAdapterID& operator=(const QvString& aText);

  bool IsValid() const;
  // "%02X:%02X:%02X:%02X:%02X:%02X".
  const QvString& GetIdentifier() const;
  // Byte aIndex (0 to 5); 0xFF beyond.
  unsigned char GetIdentifier(unsigned int aIndex) const;

  // By the six bytes, first byte first; validity and text take no part.
  int Compare(const QvAdapterID& aAdapterID) const;
  bool operator==(const QvAdapterID& aAdapterID) const { return Compare(aAdapterID) == 0; }
  bool operator!=(const QvAdapterID& aAdapterID) const { return Compare(aAdapterID) != 0; }
  bool operator<(const QvAdapterID& aAdapterID) const { return Compare(aAdapterID) < 0; }
  bool operator<=(const QvAdapterID& aAdapterID) const { return Compare(aAdapterID) <= 0; }
  bool operator>(const QvAdapterID& aAdapterID) const { return Compare(aAdapterID) > 0; }
  bool operator>=(const QvAdapterID& aAdapterID) const { return Compare(aAdapterID) >= 0; }
  // A text is read into an identifier first: one that holds no address compares as FF:FF:FF:FF:FF:FF.
  bool operator==(const QvString& aText) const { return *this == QvAdapterID(aText); }
  bool operator!=(const QvString& aText) const { return *this != QvAdapterID(aText); }
  bool operator<(const QvString& aText) const { return *this < QvAdapterID(aText); }
  bool operator<=(const QvString& aText) const { return *this <= QvAdapterID(aText); }
  bool operator>(const QvString& aText) const { return *this > QvAdapterID(aText); }
  bool operator>=(const QvString& aText) const { return *this >= QvAdapterID(aText); }

  // Access modes: 0 performance driver, 1 the system's network stack, 3 filter driver.
  // Adapter number aIndex of the access mode; false past the last one.
  static bool GetIdentifier(uint32_t aAccessMode, uint32_t aIndex, QvAdapterID& aAdapterID);
  // The adapter's IPv4 address or subnet mask as "[a.b.c.d]"; false when the adapter is not found.
  static bool GetAdapterIP(uint32_t aAccessMode, const QvAdapterID& aAdapterID, QvString& aText);
  static bool GetAdapterSubnetMask(uint32_t aAccessMode, const QvAdapterID& aAdapterID, QvString& aText);
  static bool GetAdapterIP(uint32_t aAccessMode, uint32_t aIndex, QvString& aText);
  static bool GetAdapterSubnetMask(uint32_t aAccessMode, uint32_t aIndex, QvString& aText);

 private:
  QvAdapterIDInternal* mInternal;
};

QV_FLAT QvAdapterID* QvAdapterID_Init() noexcept;
QV_FLAT QvAdapterID* QvAdapterID_Init2(const QvAdapterID* aAdapterID) noexcept;
QV_FLAT QvAdapterID* QvAdapterID_Init3(unsigned char aByte0, unsigned char aByte1, unsigned char aByte2,
                                       unsigned char aByte3, unsigned char aByte4,
                                       unsigned char aByte5) noexcept;
QV_FLAT QvAdapterID* QvAdapterID_Init4(const char* aText) noexcept;
QV_FLAT void QvAdapterID_Destroy(QvAdapterID* aHandle) noexcept;
QV_FLAT bool QvAdapterID_IsValid(QvAdapterID* aHandle) noexcept;
QV_FLAT void QvAdapterID_Copy(QvAdapterID* aHandle, const QvAdapterID* aSource) noexcept;
QV_FLAT int QvAdapterID_Compare(QvAdapterID* aHandle, const QvAdapterID* aOther) noexcept;
QV_FLAT const char* QvAdapterID_GetIdentifier(QvAdapterID* aHandle) noexcept;
QV_FLAT unsigned char QvAdapterID_GetIdentifier2(QvAdapterID* aHandle, unsigned int aIndex) noexcept;
QV_FLAT bool QvAdapterID_Enumerate(uint32_t aAccessMode, uint32_t aIndex, QvAdapterID* aHandle) noexcept;
// The buffer forms: false for a null buffer, a size of 0, a failed lookup or a text longer than
// aSize - 1; else the text and its terminator are copied.
QV_FLAT bool QvAdapterID_GetAdapterIP(uint32_t aAccessMode, uint32_t aIndex, char* aBuffer,
                                      uint32_t aSize) noexcept;
QV_FLAT bool QvAdapterID_GetAdapterIP2(uint32_t aAccessMode, const QvAdapterID* aAdapterID, char* aBuffer,
                                       uint32_t aSize) noexcept;
QV_FLAT bool QvAdapterID_GetAdapterSubnetMask(uint32_t aAccessMode, uint32_t aIndex, char* aBuffer,
                                              uint32_t aSize) noexcept;
QV_FLAT bool QvAdapterID_GetAdapterSubnetMask2(uint32_t aAccessMode, const QvAdapterID* aAdapterID,
                                               char* aBuffer, uint32_t aSize) noexcept;
