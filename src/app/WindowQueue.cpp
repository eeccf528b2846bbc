#include "app/WindowQueue.h"

#include <QMetaObject>

namespace tunorra {

void TWindowQueue::Post(std::function<void()> call) {
  std::lock_guard lock(Mutex_);
  if (Receiver_ == nullptr) {
    return;
  }
  Calls_.push_back(std::move(call));
  if (!DrainPosted_) {
    DrainPosted_ = true;
    QMetaObject::invokeMethod(Receiver_, "DrainWindowQueue", Qt::QueuedConnection);
  }
}

std::vector<std::function<void()>> TWindowQueue::Take() {
  std::lock_guard lock(Mutex_);
  DrainPosted_ = false;
  std::vector<std::function<void()>> calls;
  calls.swap(Calls_);
  return calls;
}

void TWindowQueue::Detach() {
  std::lock_guard lock(Mutex_);
  Receiver_ = nullptr;
  Calls_.clear();
}

}  // namespace tunorra
