// Helpers that several of the application's test files share.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <string>

#include "QvErrorInfo.h"
#include "qv_test.h"

namespace viewertest {

// Runs the Qt events until the condition holds, at most 10 s of real time.
inline bool PumpUntil(const std::function<bool()>& aCondition) {
  QElapsedTimer lTimer;
  lTimer.start();
  while (!aCondition()) {
    if (lTimer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace viewertest
