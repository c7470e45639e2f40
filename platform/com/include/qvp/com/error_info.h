// Error information: one record per thread that a failing member leaves for its caller, and the
// free-threaded marshaler that the servers aggregate.
#pragma once

#include <qvp/visibility.h>

#include <string>

#include <qvp/com/variant.h>

QV_INTERNAL_BEGIN
namespace qvp::com {

HRESULT CreateErrorInfo(ICreateErrorInfo** aInfo) noexcept;
// aReserved must be 0. A null record clears the thread's.
HRESULT SetErrorInfo(uint32_t aReserved, IErrorInfo* aInfo) noexcept;
// Hands over the thread's record and clears it; S_FALSE (and null) when there is none.
HRESULT GetErrorInfo(uint32_t aReserved, IErrorInfo** aInfo) noexcept;
// Records (guid, source, description) for the calling thread.
HRESULT SetErrorRecord(const GUID& aGuid, const char* aSource, const char* aDescription) noexcept;

// The inner object of a free-threaded marshaler aggregated on aOuter: it answers IMarshal for its
// outer object. There is no marshalling (every context is in process), so its methods answer
// E_NOTIMPL; what counts is that the object answers the interface.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* aOuter, IUnknown** aMarshaler) noexcept;

}  // namespace qvp::com
QV_INTERNAL_END
