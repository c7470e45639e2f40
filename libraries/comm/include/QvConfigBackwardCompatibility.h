// The older plain getters and setters of QvConfig, kept for programs written before the configuration
// exposed its current device entry as parameters: each is an inline member, compiled into the program
// that calls it, built on the parameter repository's public operations only. QvConfig.h declares them
// and includes this header; including this header alone gives the whole configuration class as well.
#pragma once

#include <cstdint>
#include <cstring>

#include "QvAdapterID.h"
#include "QvConfig.h"
#include "QvErrorInfo.h"

// The current entry's parameters: 2 answer time-out, 3 first-packet time-out, 4 packet time-out,
// 5 request time-out, 6 packet size, 8 access mode, 9 adapter identity, 10 address, 12 name, 13 device
// type, 16 data sending mode (1 multicast), 17 data sending mode master, 18 multicast address.
namespace qvconfig_inline {

inline QvResult GetNumber(const QvConfig& aConfig, uint32_t aID, uint32_t* aValue) {
  QV_ASSERT(aValue != 0);
  if (aValue == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return aConfig.GetParameter(aID, *aValue);
}

}  // namespace qvconfig_inline

inline QvResult QvConfig::GetAnswerTimeOut(uint32_t* aValue) const {
  return qvconfig_inline::GetNumber(*this, 2, aValue);
}
inline QvResult QvConfig::GetFirstPacketTimeOut(uint32_t* aValue) const {
  return qvconfig_inline::GetNumber(*this, 3, aValue);
}
inline QvResult QvConfig::GetPacketTimeOut(uint32_t* aValue) const {
  return qvconfig_inline::GetNumber(*this, 4, aValue);
}
inline QvResult QvConfig::GetRequestTimeOut(uint32_t* aValue) const {
  return qvconfig_inline::GetNumber(*this, 5, aValue);
}
inline QvResult QvConfig::GetPacketSize(uint32_t* aValue) const {
  return qvconfig_inline::GetNumber(*this, 6, aValue);
}
inline QvResult QvConfig::GetAccessMode(uint32_t* aValue) const {
  return qvconfig_inline::GetNumber(*this, 8, aValue);
}

// The texts. Each member records its own "Buffer size is too small", so the record names its line.
#define QV_CONFIG_GET_TEXT(aMember, aID)                                                                    \
  inline QvResult QvConfig::aMember(char* aValue, uint32_t aValueSize) const {                              \
    QV_ASSERT(aValue != 0);                                                                                 \
    QV_ASSERT(aValueSize > 0);                                                                              \
    if (aValue == nullptr) return QV_RESULT_INVALID_ARGUMENT;                                               \
    QvString lText;                                                                                         \
    if (GetParameter(uint32_t(aID), lText) != QV_RESULT_OK) return GetErrorInfo(nullptr);                   \
    const size_t lLength = std::strlen(lText.c_str());                                                      \
    if (lLength > aValueSize) return QV_FAIL(this, "Buffer size is too small", QV_RESULT_BUFFER_TOO_SMALL); \
    std::memcpy(aValue, lText.c_str(), lLength + 1);                                                        \
    return QV_RESULT_OK;                                                                                    \
  }
QV_CONFIG_GET_TEXT(GetAddress, 10)
QV_CONFIG_GET_TEXT(GetName, 12)
QV_CONFIG_GET_TEXT(GetDeviceType, 13)
QV_CONFIG_GET_TEXT(GetMulticastAddress, 18)
#undef QV_CONFIG_GET_TEXT

inline QvResult QvConfig::GetAdapterID(QvAdapterID* aID) const {
  QV_ASSERT(aID != 0);
  if (aID == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  QvString lText;
  if (GetParameter(ENTRY_ADAPTER_ID, lText) != QV_RESULT_OK) return GetErrorInfo(nullptr);
  *aID = QvAdapterID(lText);
  return QV_RESULT_OK;
}

inline QvResult QvConfig::GetMulticast(bool* aEnabled, bool* aMaster) const {
  QV_ASSERT(aEnabled != 0);
  QV_ASSERT(aMaster != 0);
  if (aEnabled == nullptr || aMaster == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  *aEnabled = GetParameterInt(ENTRY_DATA_SENDING_MODE) == 1;
  *aMaster = GetParameterInt(ENTRY_DATA_SENDING_MODE_MASTER) != 0;
  return QV_RESULT_OK;
}

inline QvResult QvConfig::SetAnswerTimeOut(uint32_t aValue) {
  return SetParameter(ENTRY_ANSWER_TIMEOUT, aValue);
}
inline QvResult QvConfig::SetFirstPacketTimeOut(uint32_t aValue) {
  return SetParameter(ENTRY_FIRST_PACKET_TIMEOUT, aValue);
}
inline QvResult QvConfig::SetPacketTimeOut(uint32_t aValue) {
  return SetParameter(ENTRY_PACKET_TIMEOUT, aValue);
}
inline QvResult QvConfig::SetRequestTimeOut(uint32_t aValue) {
  return SetParameter(ENTRY_REQUEST_TIMEOUT, aValue);
}
inline QvResult QvConfig::SetPacketSize(uint32_t aValue) { return SetParameter(ENTRY_PACKET_SIZE, aValue); }
inline QvResult QvConfig::SetAccessMode(uint32_t aValue) { return SetParameter(ENTRY_ACCESS_MODE, aValue); }

inline QvResult QvConfig::SetAddress(const char* aValue) {
  return SetParameter(ENTRY_IP_ADDRESS, QvString(aValue));
}
inline QvResult QvConfig::SetName(const char* aValue) {
  return SetParameter(ENTRY_DEVICE_NAME, QvString(aValue));
}
inline QvResult QvConfig::SetDeviceType(const char* aValue) {
  return SetParameter(ENTRY_DEVICE_TYPE, QvString(aValue));
}
inline QvResult QvConfig::SetMulticastAddress(const char* aValue) {
  return SetParameter(ENTRY_DATA_SENDING_MODE_ADDRESS, QvString(aValue));
}

inline QvResult QvConfig::SetAdapterID(const QvAdapterID& aID) {
  return SetParameter(ENTRY_ADAPTER_ID, aID.GetIdentifier());
}

inline QvResult QvConfig::SetMulticast(bool aEnabled, bool aMaster) {
  if (SetParameter(ENTRY_DATA_SENDING_MODE, int32_t(aEnabled ? 1 : 0)) != QV_RESULT_OK)
    return GetErrorInfo(nullptr);
  if (SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, aEnabled ? aMaster : true) != QV_RESULT_OK)
    return GetErrorInfo(nullptr);
  return QV_RESULT_OK;
}
