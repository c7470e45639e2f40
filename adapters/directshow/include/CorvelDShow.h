// The source filter module CorvelDShow.so: a video capture source over the grabber, one output pin per
// data channel of the device, each sample one synchronous grab in 24-bit or 32-bit RGB. Its classes
// are created through the class registry; these are the module's entry points and class identifiers.
#pragma once

#include <qvp/com/base.h>

constexpr qvp::com::CLSID CLSID_CorvelSourceFilter =
    qvp::com::MakeGuid("{66202209-714B-4F7E-9DD0-8A08016704D7}");
constexpr qvp::com::CLSID CLSID_CorvelSourcePropertyPage =
    qvp::com::MakeGuid("{77A7001D-8C7D-470B-BE3D-1F8CEC5269E1}");
// The filter's name in the registry and its merit with the filter mapper.
constexpr const char* kCorvelSourceFilterName = "Corvel Source Filter";
constexpr uint32_t kCorvelSourceFilterMerit = 0x200000;

extern "C" {
qvp::com::HRESULT DllGetClassObject(const qvp::com::CLSID& aClsid, const qvp::com::IID& aIid, void** aObject);
qvp::com::HRESULT DllCanUnloadNow();
qvp::com::HRESULT DllRegisterServer();
qvp::com::HRESULT DllUnregisterServer();
}
