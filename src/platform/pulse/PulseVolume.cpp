#include "platform/pulse/PulseVolume.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <pulse/volume.h>

#include <vector>

#include "player/VolumeArithmetic.h"
#include "util/TsanSuppressions.h"

namespace tunorra {
namespace {

// Holds the event loop's lock for a scope. The loop thread takes the same lock for every callback, so nothing
// of the context changes while it is held.
class TMainloopLock {
 public:
  explicit TMainloopLock(pa_threaded_mainloop* loop) : Loop_(loop) { pa_threaded_mainloop_lock(Loop_); }
  ~TMainloopLock() { pa_threaded_mainloop_unlock(Loop_); }
  TMainloopLock(const TMainloopLock&) = delete;
  TMainloopLock& operator=(const TMainloopLock&) = delete;

 private:
  pa_threaded_mainloop* Loop_;
};

struct rTimer {
  pa_threaded_mainloop* Loop;
  bool Expired = false;
};

struct rSinkQuery {
  bool Found = false;
  uint32_t Index = PA_INVALID_INDEX;
  pa_cvolume Volume{};
};

struct rServerQuery {
  bool Found = false;
  std::string DefaultSink;
};

class TPulseVolume final : public TVolume {
 public:
  TPulseVolume(TVolumeChangeHandler onChange, const rPulseVolumeOptions& options)
      : OnChange_(std::move(onChange)), TimeoutMs_(options.TimeoutMs > 0 ? options.TimeoutMs : 1) {
    if (!Connect(options.Server)) {
      TearDown();
    }
  }
  ~TPulseVolume() override { TearDown(); }
  TPulseVolume(const TPulseVolume&) = delete;
  TPulseVolume& operator=(const TPulseVolume&) = delete;

  bool Available() const override { return Available_; }
  bool OwnsControl(int32_t controlId) const override {
    return Available_ && static_cast<uint32_t>(controlId) == SinkIndex_;
  }

  int32_t GetVolume() override {
    if (!Available_ || pa_threaded_mainloop_in_thread(Loop_)) {
      return 0;
    }
    TMainloopLock lock(Loop_);
    rSinkQuery q;
    if (!Ready() || !WaitOperation(pa_context_get_sink_info_by_index(Context_, SinkIndex_, &SinkInfo, &q)) ||
        !q.Found) {
      return 0;
    }
    const std::vector<uint32_t> values(q.Volume.values, q.Volume.values + q.Volume.channels);
    return VolumePercent(values, PA_VOLUME_MUTED, static_cast<int32_t>(PA_VOLUME_NORM));
  }

  void SetVolume(int32_t percent) override {
    if (!Available_ || pa_threaded_mainloop_in_thread(Loop_)) {
      return;
    }
    const int32_t value = VolumeChannelValue(percent, PA_VOLUME_MUTED, static_cast<int32_t>(PA_VOLUME_NORM));
    pa_cvolume volume;
    pa_cvolume_set(&volume, Channels_, static_cast<pa_volume_t>(value));
    TMainloopLock lock(Loop_);
    if (Ready()) {
      // The result is not looked at, but the wait makes a GetVolume after this call see the new volume.
      WaitOperation(pa_context_set_sink_volume_by_index(Context_, SinkIndex_, &volume, nullptr, nullptr));
    }
  }

 private:
  bool Connect(const std::string& server) {
    Loop_ = pa_threaded_mainloop_new();
    if (Loop_ == nullptr) {
      return false;
    }
    Context_ = pa_context_new(pa_threaded_mainloop_get_api(Loop_), "Tunorra");
    if (Context_ == nullptr) {
      return false;
    }
    pa_context_set_state_callback(Context_, &Signal<pa_context>, this);
    if (pa_threaded_mainloop_start(Loop_) < 0) {
      return false;
    }
    TMainloopLock lock(Loop_);
    if (pa_context_connect(Context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return false;
    }
    WaitUntil([this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(Context_)) || Ready(); });
    if (!Ready()) {
      return false;
    }

    rServerQuery info;
    if (!WaitOperation(pa_context_get_server_info(Context_, &ServerInfo, &info)) || !info.Found ||
        info.DefaultSink.empty()) {
      return false;
    }
    rSinkQuery sink;
    if (!WaitOperation(pa_context_get_sink_info_by_name(Context_, info.DefaultSink.c_str(), &SinkInfo, &sink)) ||
        !sink.Found || sink.Volume.channels == 0) {
      return false;
    }
    SinkIndex_ = sink.Index;
    Channels_ = sink.Volume.channels;

    pa_context_set_subscribe_callback(Context_, &Subscribed, this);
    if (!WaitOperation(pa_context_subscribe(Context_, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))) {
      return false;
    }
    Available_ = true;
    return true;
  }

  void TearDown() {
    if (Loop_ == nullptr) {
      return;
    }
    {
      TMainloopLock lock(Loop_);
      if (Context_ != nullptr) {
        pa_context_set_subscribe_callback(Context_, nullptr, nullptr);
        pa_context_set_state_callback(Context_, nullptr, nullptr);
        pa_context_disconnect(Context_);
        pa_context_unref(Context_);
        Context_ = nullptr;
      }
    }
    // Joins the event thread, so no change call runs after this.
    pa_threaded_mainloop_stop(Loop_);
    pa_threaded_mainloop_free(Loop_);
    Loop_ = nullptr;
  }

  bool Ready() const { return Context_ != nullptr && pa_context_get_state(Context_) == PA_CONTEXT_READY; }

  // With the lock held: waits until `done` holds or the timeout has passed; the loop signals on every change of
  // the context and of the operations waited for.
  template <class TDone>
  bool WaitUntil(TDone done) {
    rTimer timer{Loop_};
    pa_time_event* event = pa_context_rttime_new(
        Context_, pa_rtclock_now() + static_cast<pa_usec_t>(TimeoutMs_) * PA_USEC_PER_MSEC, &TimerFired, &timer);
    if (event == nullptr) {
      return done();  // without a timer the wait could not end
    }
    while (!done() && !timer.Expired) {
      pa_threaded_mainloop_wait(Loop_);
    }
    pa_threaded_mainloop_get_api(Loop_)->time_free(event);
    return done();
  }

  // With the lock held: waits for `op` and releases it; an operation still running at the timeout is cancelled,
  // so that its callback never sees the caller's finished stack frame.
  bool WaitOperation(pa_operation* op) {
    if (op == nullptr) {
      return false;
    }
    pa_operation_set_state_callback(op, &Signal<pa_operation>, this);
    WaitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      pa_operation_cancel(op);
    }
    pa_operation_unref(op);
    return done;
  }

  template <class T>
  static void Signal(T*, void* self) {
    pa_threaded_mainloop_signal(static_cast<TPulseVolume*>(self)->Loop_, 0);
  }

  static void TimerFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* timer = static_cast<rTimer*>(userdata);
    timer->Expired = true;
    pa_threaded_mainloop_signal(timer->Loop, 0);
  }

  static void ServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* q = static_cast<rServerQuery*>(userdata);
    if (info != nullptr) {
      q->Found = true;
      q->DefaultSink = info->default_sink_name != nullptr ? info->default_sink_name : "";
    }
  }

  static void SinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<rSinkQuery*>(userdata);
    if (eol == 0 && info != nullptr && !q->Found) {
      q->Found = true;
      q->Index = info->index;
      q->Volume = info->volume;
    }
  }

  static void Subscribed(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
    auto* v = static_cast<TPulseVolume*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK &&
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE && index == v->SinkIndex_ &&
        v->OnChange_) {
      v->OnChange_(static_cast<int32_t>(index));
    }
  }

  TVolumeChangeHandler OnChange_;
  int32_t TimeoutMs_;
  pa_threaded_mainloop* Loop_ = nullptr;
  pa_context* Context_ = nullptr;
  bool Available_ = false;
  uint32_t SinkIndex_ = PA_INVALID_INDEX;
  uint8_t Channels_ = 0;
};

}  // namespace

std::unique_ptr<TVolume> CreatePulseVolume(TVolumeChangeHandler onChange, const rPulseVolumeOptions& options) {
  return std::make_unique<TPulseVolume>(std::move(onChange), options);
}

}  // namespace tunorra

#if defined(__SANITIZE_THREAD__)
// Weak, so that a program with suppressions of its own keeps them.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
  return TUNORRA_TSAN_PULSE;
}
#endif
