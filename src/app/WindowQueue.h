#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

namespace tunorra {

// The hand-over of work from other threads to the window's thread. Post never waits for the window's thread: it
// stores the call under a mutex of its own and, when no drain is on its way, posts one queued invocation of the
// receiver's slot "DrainWindowQueue()" (Qt::QueuedConnection, by name, so nothing of the call itself travels
// through Qt's event queue). The receiver's slot calls Take and runs what it gets, in posting order.
//
// Threads: Post on any thread; Take and Detach on the receiver's thread. After Detach (the receiver is going
// away), Post drops its calls, so no invocation can reach a destroyed receiver.
class TWindowQueue {
 public:
  explicit TWindowQueue(QObject* receiver) : Receiver_(receiver) {}

  void Post(std::function<void()> call);
  std::vector<std::function<void()>> Take();
  void Detach();

 private:
  std::mutex Mutex_;
  QObject* Receiver_;
  std::vector<std::function<void()>> Calls_;
  bool DrainPosted_ = false;
};

}  // namespace tunorra
