// Ctrl-C in the terminal (SIGINT), SIGTERM and a closed terminal (SIGHUP) end the application as its
// Exit does: the windows it shows close, the acquisition stops, the program returns. Taken also where
// the program was started with the signal ignored (a job started in the background of a script), so
// that a Ctrl-C that ends the run's other programs never leaves the application behind. A second
// signal while the first one's ending is under way ends the program at once.
#pragma once

class QSocketNotifier;
class QvMainSheet;

class QvEndOnSignals {
 public:
  explicit QvEndOnSignals(QvMainSheet& aSheet);
  ~QvEndOnSignals();
  QvEndOnSignals(const QvEndOnSignals&) = delete;
  QvEndOnSignals& operator=(const QvEndOnSignals&) = delete;

  // The signal that ended the application, 0 for none.
  int Received() const;
  // The exit status for a program that was ended by a signal: 128 + its number; aStatus otherwise.
  int Status(int aStatus) const { return Received() != 0 ? 128 + Received() : aStatus; }

 private:
  void OnSignal();
  QvMainSheet& mSheet;
  QSocketNotifier* mNotifier = nullptr;
};
