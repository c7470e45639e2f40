// Helpers of the user-interface tests: a script run inside the modal loop of the window about to open.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <qvp/ui/application.h>

namespace qvtest {

// Call just before DoModal: aScript runs once the window shows. A window the script leaves open
// fails the test and is closed, so that a broken test ends instead of waiting for a user.
inline void WhileModal(std::function<void()> aScript) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  QTimer::singleShot(0, [aScript] {
    aScript();
    if (auto* lOpen = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ADD_FAILURE() << "the script left the window open";
      lOpen->done(-2);
    }
  });
}

}  // namespace qvtest
