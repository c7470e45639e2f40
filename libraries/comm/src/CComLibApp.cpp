// The one start-up object of QvComLib, made when the library is loaded.
#include "CComLibApp.h"

namespace {
CComLibApp* sApp = nullptr;
}

CComLibApp::CComLibApp() : qvp::ModuleApp("Ostrel Communication Library") { sApp = this; }

CComLibApp::~CComLibApp() { sApp = nullptr; }

bool CComLibApp::InitInstance() {
  SetRegistryKey("Durnex Inc.");
  return qvp::ModuleApp::InitInstance();
}

CComLibApp* ComLibApp() { return sApp; }

namespace {
CComLibApp theApp;
// Runs right after the object is made: initialisation within one file follows declaration order.
[[maybe_unused]] const bool sStarted = theApp.InitInstance();
}  // namespace
