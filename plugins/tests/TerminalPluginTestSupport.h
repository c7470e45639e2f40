// What the tests of the terminal plug-ins share: the module registered, a new plug-in through the
// class registry, and the objects its providers hand out.
#pragma once

#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvp/com/creation.h>
#include <qvp/com/registry.h>

#include "TerminalHost.h"

namespace terminal_test {

// The build registers the modules; a build without the registration tool (the thread-sanitizer
// build) has the module aModuleFile register itself here, as the tool would.
inline void RegisterPluginModule(const char* aProgId, const char* aModuleFile) {
  using namespace qvp::com;
  CLSID lClsid{};
  if (SUCCEEDED(CLSIDFromProgID(aProgId, &lClsid))) return;
  std::string lReason;
  void* lModule = LoadServerModule(ServerModulePath(aModuleFile), &lReason);
  ASSERT_NE(lModule, nullptr) << "the module does not load: " << lReason;
  auto lRegister = reinterpret_cast<DllRegisterServerFunction>(dlsym(lModule, "DllRegisterServer"));
  ASSERT_NE(lRegister, nullptr) << aModuleFile << " exports no DllRegisterServer";
  ASSERT_EQ(lRegister(), S_OK) << aModuleFile << " does not register";
}

// A new plug-in of the class aProgId names, created as a host creates it.
inline qvp::com::ComPtr<terminal::ITerminalPlugin> NewPlugin(const char* aProgId, const char* aModuleFile) {
  using namespace qvp::com;
  ComPtr<terminal::ITerminalPlugin> lPlugin;
  RegisterPluginModule(aProgId, aModuleFile);
  CLSID lClsid{};
  EXPECT_EQ(CLSIDFromProgID(aProgId, &lClsid), S_OK);
  EXPECT_EQ(CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, terminal::IID_ITerminalPlugin,
                             lPlugin.ReceiveVoid()),
            S_OK);
  return lPlugin;
}

// The objects of the plug-in's transport provider (aTransports) or page provider, as interface aIid;
// aCount of them expected.
template <class T>
std::vector<qvp::com::ComPtr<T>> ProvidedObjects(qvp::com::IUnknown* aPlugin, bool aTransports,
                                                 const qvp::com::IID& aIid, uint32_t aCount) {
  using namespace qvp::com;
  using namespace terminal;
  ObjectArray lArray{0, nullptr};
  if (aTransports) {
    ComPtr<ITransportProvider> lProvider;
    EXPECT_EQ(ComPtr<IUnknown>(aPlugin).As(IID_ITransportProvider, lProvider), S_OK);
    EXPECT_EQ(lProvider->GetTransports(&lArray), S_OK);
  } else {
    ComPtr<ISettingsPageProvider> lProvider;
    EXPECT_EQ(ComPtr<IUnknown>(aPlugin).As(IID_ISettingsPageProvider, lProvider), S_OK);
    EXPECT_EQ(lProvider->GetSettingsPages(&lArray), S_OK);
  }
  std::vector<ComPtr<T>> lObjects;
  EXPECT_EQ(lArray.Count, aCount);
  for (uint32_t i = 0; i < lArray.Count; ++i) {
    ComPtr<T> lObject;
    ComPtr<IUnknown>(lArray.Objects[i]).As(aIid, lObject);
    lObjects.push_back(lObject);
  }
  FreeObjectArray(lArray);
  return lObjects;
}

}  // namespace terminal_test
