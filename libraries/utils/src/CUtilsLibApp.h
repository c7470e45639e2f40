// The utilities library's start-up object: names the library's profile, and knows the library file.
#pragma once

#include <qvp/visibility.h>

#include <qvp/module_app.h>

class CUtilsLibApp : public qvp::ModuleApp {
 public:
  CUtilsLibApp();
  ~CUtilsLibApp() override;
  bool InitInstance() override;
};

// The library's one instance while the library is loaded; null before and after.
QV_INTERNAL CUtilsLibApp* UtilsLibApp();
