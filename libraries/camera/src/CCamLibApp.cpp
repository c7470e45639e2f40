// The one start-up object of QvCamLib, made when the library is loaded.
#include "CCamLibApp.h"

namespace {
CCamLibApp* sApp = nullptr;
}

CCamLibApp::CCamLibApp() : qvp::ModuleApp("Ostrel Camera Library") { sApp = this; }

CCamLibApp::~CCamLibApp() { sApp = nullptr; }

bool CCamLibApp::InitInstance() {
  SetRegistryKey("Durnex Inc.");
  return qvp::ModuleApp::InitInstance();
}

CCamLibApp* CamLibApp() { return sApp; }

namespace {
CCamLibApp theApp;
// Runs right after the object is made: initialisation within one file follows declaration order.
[[maybe_unused]] const bool sStarted = theApp.InitInstance();
}  // namespace
