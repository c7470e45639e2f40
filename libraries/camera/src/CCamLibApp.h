// The camera library's start-up object: names the library's profile.
#pragma once

#include <qvp/module_app.h>

class CCamLibApp : public qvp::ModuleApp {
 public:
  CCamLibApp();
  ~CCamLibApp() override;
  bool InitInstance() override;
};

// The library's one instance while the library is loaded; null before and after.
CCamLibApp* CamLibApp();
