#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tunorra {

// The system's master volume in percent.
//
// Threads: Available, OwnsControl and GetVolume are called on the window's thread; SetVolume there and on the
// handset thread. Implementations keep concurrent GetVolume and SetVolume from disturbing each other.
// An unavailable volume stays usable: GetVolume gives 0, SetVolume does nothing, OwnsControl is false.
class TVolume {
 public:
  virtual ~TVolume() = default;
  virtual bool Available() const = 0;
  // True when available and `controlId` names the volume control this object works on.
  virtual bool OwnsControl(int32_t controlId) const = 0;
  virtual int32_t GetVolume() = 0;
  virtual void SetVolume(int32_t percent) = 0;
};

// Called, on a thread of the backend's own, with the control id whenever the master volume changes. The receiver
// hands it to its own thread without waiting (the window queues a MixerControlChange).
using TVolumeChangeHandler = std::function<void(int32_t controlId)>;

// A volume with no mixer behind it.
class TNoVolume final : public TVolume {
 public:
  bool Available() const override { return false; }
  bool OwnsControl(int32_t) const override { return false; }
  int32_t GetVolume() override { return 0; }
  void SetVolume(int32_t) override {}
};

}  // namespace tunorra
