#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/Volume.h"

namespace tunorra {

struct rPulseVolumeOptions {
  // The server to use ("unix:/path/native" and the like); empty for libpulse's own search (PULSE_SERVER, the
  // client configuration, the user's runtime folder). A server is never spawned.
  std::string Server;
  // The longest wait for the connection and for each answer; a server silent for longer counts as absent.
  int32_t TimeoutMs = 2000;
};

// The master volume on PulseAudio (or PipeWire's PulseAudio server): the volume of the server's default sink as it
// is when the object is made, with the bounds 0 and PA_VOLUME_NORM and the sink's index as the control id.
// Whenever that sink changes (its volume, from this program or any other) `onChange` is called with the index,
// on the backend's own event thread; it must hand the event on without waiting, and must not call back into
// this object there (GetVolume gives 0 and SetVolume does nothing on that thread).
//
// No server, no default sink, or no answer within the timeout: the volume is unavailable. A server that goes
// away later leaves the object available: GetVolume then gives 0 and SetVolume does nothing.
//
// Threads: any. GetVolume and SetVolume each work on a buffer of their own under the event loop's lock, so calls
// from two threads at once do not disturb each other. The destructor waits for a running change call to return.
std::unique_ptr<TVolume> CreatePulseVolume(TVolumeChangeHandler onChange, const rPulseVolumeOptions& options = {});

}  // namespace tunorra
