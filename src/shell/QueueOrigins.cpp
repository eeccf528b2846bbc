#include "shell/QueueOrigins.h"

#include <unordered_set>

namespace tunorra {

const char* QueuedByName(TQueuedBy by) {
  switch (by) {
    case TQueuedBy::Device:
      return "device";
    case TQueuedBy::Handset:
      return "handset";
    case TQueuedBy::Grid:
      return "grid";
    case TQueuedBy::Idle:
      return "idle";
  }
  return "grid";
}

void TQueueOrigins::Record(const std::vector<int32_t>& ids, const rQueueOrigin& origin) {
  std::lock_guard lock(Mutex_);
  for (int32_t id : ids) {
    ById_[id] = origin;
  }
}

void TQueueOrigins::KeepOnly(const std::vector<int32_t>& present) {
  const std::unordered_set<int32_t> keep(present.begin(), present.end());
  std::lock_guard lock(Mutex_);
  std::erase_if(ById_, [&keep](const auto& entry) { return !keep.contains(entry.first); });
}

void TQueueOrigins::Forget(int32_t id) {
  std::lock_guard lock(Mutex_);
  ById_.erase(id);
}

std::optional<rQueueOrigin> TQueueOrigins::Find(int32_t id) const {
  std::lock_guard lock(Mutex_);
  const auto it = ById_.find(id);
  if (it == ById_.end()) {
    return std::nullopt;
  }
  return it->second;
}

size_t TQueueOrigins::Size() const {
  std::lock_guard lock(Mutex_);
  return ById_.size();
}

std::vector<int32_t> AddedIds(const std::vector<int32_t>& before, const std::vector<int32_t>& after) {
  const std::unordered_set<int32_t> old(before.begin(), before.end());
  std::vector<int32_t> added;
  for (int32_t id : after) {
    if (id >= 0 && !old.contains(id)) {
      added.push_back(id);
    }
  }
  return added;
}

}  // namespace tunorra
