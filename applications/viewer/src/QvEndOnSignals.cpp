#include "QvEndOnSignals.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QvMainSheet.h"

namespace {

int gPipe[2] = {-1, -1};
std::atomic<int> gReceived{0};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only what is safe in a signal handler: the event loop learns of the signal through the pipe.
void OnSignalReceived(int aSignal) {
  int lExpected = 0;
  if (!gReceived.compare_exchange_strong(lExpected, aSignal)) {
    // The second one: the first one's ending did not come through.
    _exit(128 + lExpected);
  }
  const char lByte = 1;
  [[maybe_unused]] const ssize_t lWritten = write(gPipe[1], &lByte, 1);
}

}  // namespace

QvEndOnSignals::QvEndOnSignals(QvMainSheet& aSheet) : mSheet(aSheet) {
  if (gPipe[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gPipe) != 0) return;
  mNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read);
  QObject::connect(mNotifier, &QSocketNotifier::activated, mNotifier, [this] { OnSignal(); });
  struct sigaction lAction {};
  lAction.sa_handler = OnSignalReceived;
  sigemptyset(&lAction.sa_mask);
  lAction.sa_flags = SA_RESTART;
  for (int lSignal : kSignals) sigaction(lSignal, &lAction, nullptr);
}

QvEndOnSignals::~QvEndOnSignals() {
  struct sigaction lAction {};
  lAction.sa_handler = SIG_DFL;
  sigemptyset(&lAction.sa_mask);
  for (int lSignal : kSignals) sigaction(lSignal, &lAction, nullptr);
  delete mNotifier;
}

int QvEndOnSignals::Received() const { return gReceived.load(); }

void QvEndOnSignals::OnSignal() {
  char lBytes[16];
  while (read(gPipe[0], lBytes, sizeof(lBytes)) > 0) {
  }
  // The dialogs open over the main window first, the last one opened first, then the main window as
  // its Exit closes it.
  while (QWidget* lModal = QApplication::activeModalWidget()) {
    auto* lDialog = qobject_cast<QDialog*>(lModal);
    if (lDialog == nullptr || lDialog == mSheet.GetWindow()) break;
    lDialog->reject();
  }
  mSheet.OnCommand(qv_cmd::ID_APP_EXIT);
}
