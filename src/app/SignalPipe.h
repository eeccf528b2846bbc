#pragma once

#include <QObject>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace tunorra {

// Signals as events of the event loop: the handler only writes the signal's number into a pipe (the one thing a
// handler may safely do), and a socket notifier on the loop's thread reads it and emits Raised. So SIGTERM or
// SIGINT can close the program the way its own close does, with everything saved, instead of killing it.
//
// Install the handlers first thing in main: a signal that comes before the notifier exists waits in the pipe and
// is raised once the event loop runs. Window's (or event loop's) thread only, apart from the handler itself.
class TSignalPipe : public QObject {
  Q_OBJECT
 public:
  // Once per process, before any thread is started. False when the pipe cannot be made (the signals then keep
  // their default actions).
  static bool Install(std::initializer_list<int> signalNumbers);

  // Needs a QCoreApplication and Install.
  explicit TSignalPipe(QObject* parent = nullptr);
  ~TSignalPipe() override;

 signals:
  void Raised(int signalNumber);

 private:
  void Drain();

  std::unique_ptr<QSocketNotifier> Notifier_;
};

}  // namespace tunorra
