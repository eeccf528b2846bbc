#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tunorra {

// Who put a selection into the player's list.
enum class TQueuedBy : uint8_t { Device, Handset, Grid, Idle };

struct rQueueOrigin {
  TQueuedBy By = TQueuedBy::Grid;
  // The web remote device's token hash (SHA-256 in hex), for TQueuedBy::Device; else empty.
  std::string Device;
  bool operator==(const rQueueOrigin&) const = default;
};

// "device", "handset", "grid" or "idle".
const char* QueuedByName(TQueuedBy by);

// Who queued each song of the player's list, by the player's id of the song. The handset thread's plays write it
// as they hand songs over, and forget the ids the list no longer holds; the web remote and the views read it.
// Songs another client of the player queued have no origin here.
//
// Threads: any; every call takes the object's own lock for its length only.
class TQueueOrigins {
 public:
  void Record(const std::vector<int32_t>& ids, const rQueueOrigin& origin);
  // Forgets every id that `present` (the whole list as the player has it now) does not hold.
  void KeepOnly(const std::vector<int32_t>& present);
  void Forget(int32_t id);
  std::optional<rQueueOrigin> Find(int32_t id) const;
  size_t Size() const;

 private:
  mutable std::mutex Mutex_;
  std::unordered_map<int32_t, rQueueOrigin> ById_;
};

// The ids of `after` that `before` does not hold, in the order of `after`: the songs a play added.
std::vector<int32_t> AddedIds(const std::vector<int32_t>& before, const std::vector<int32_t>& after);

}  // namespace tunorra
