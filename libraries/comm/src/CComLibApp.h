// The communication library's start-up object: names the library's profile.
#pragma once

#include <qvp/module_app.h>

class CComLibApp : public qvp::ModuleApp {
 public:
  CComLibApp();
  ~CComLibApp() override;
  bool InitInstance() override;
};

// The library's one instance while the library is loaded; null before and after.
CComLibApp* ComLibApp();
