// The one start-up object of QvUtilsLib, made when the library is loaded.
#include "CUtilsLibApp.h"

namespace {
CUtilsLibApp* sApp = nullptr;
}

CUtilsLibApp::CUtilsLibApp() : qvp::ModuleApp("Ostrel Utilities Library") { sApp = this; }

CUtilsLibApp::~CUtilsLibApp() { sApp = nullptr; }

bool CUtilsLibApp::InitInstance() {
  SetRegistryKey("Durnex Inc.");
  return qvp::ModuleApp::InitInstance();
}

CUtilsLibApp* UtilsLibApp() { return sApp; }

namespace {
CUtilsLibApp theApp;
// Runs right after the object is made: initialisation within one file follows declaration order.
[[maybe_unused]] const bool sStarted = theApp.InitInstance();
}  // namespace
