#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "library/Lists.h"
#include "library/StatusSink.h"
#include "player/Volume.h"
#include "shell/KeyInput.h"
#include "shell/ShellState.h"

namespace tunorra {

// What the window needs of the handset thread (TThreadControl). The window creates it at the first tick of its
// timer and calls Start at once; at close it calls Terminate first and WaitFor later (after the settings are
// saved). The thread sets State.ControlStarted itself when it begins to run.
//
// Threads: all three calls come from the window's thread. WaitFor must return without the window's thread doing
// anything more: the thread may post status texts and set flags, but never wait for the window.
//
// While nothing is pending the thread sleeps up to a second: whoever sets State.PortChanged once the thread runs
// signals State.HandsetWake afterwards. QueuePlayRequest, the key inbox and Terminate wake it by themselves.
class THandsetThread {
 public:
  virtual ~THandsetThread() = default;
  virtual void Start() = 0;
  virtual void Terminate() = 0;
  virtual void WaitFor() = 0;
};

// A thread that does nothing: the handset of a window or headless run made without a handset factory (tests that
// drive no remote).
class TNullHandsetThread final : public THandsetThread {
 public:
  void Start() override {}
  void Terminate() override {}
  void WaitFor() override {}
};

// What the window shares with the handset thread; all of it outlives the thread (the window awaits the thread
// before it releases the entry list and the mixer).
struct rShellContext {
  TShellState& State;
  TLists& EntryList;    // walk it with EntryList.Mutex() held
  TStatusSink& Status;  // SetStatus and FitToWidth from the handset thread
  TVolume& Mixer;
  // The window's keyboard: keys it posts here are handset keys. Null for none.
  TKeyInbox* Keys = nullptr;
  // The web remote's keys (TWebKeySource: presses, holds kept alive, releases). Null for none.
  TKeyInbox* WebKeys = nullptr;
  // Told, on the handset thread, the device a failed open of the chosen port tried, or "" once the port opened;
  // must hand it over to the window's thread without waiting. Empty for nobody.
  std::function<void(const std::string& failedDevice)> PortHint = {};
};

using THandsetThreadFactory = std::function<std::unique_ptr<THandsetThread>(const rShellContext& context)>;

// Makes the window's mixer; the handler is to be called on the backend's own thread whenever the master volume
// changes, and never after the mixer has been destroyed.
using TVolumeFactory = std::function<std::unique_ptr<TVolume>(TVolumeChangeHandler onChange)>;

// The mixer `factory` makes, for the window's and the headless mode's start. A mixer that cannot be had (no
// factory, a factory that gives none or fails) is no mixer: a TNoVolume, whose volume operations do nothing.
inline std::unique_ptr<TVolume> MakeMixer(const TVolumeFactory& factory, TVolumeChangeHandler onChange) {
  std::unique_ptr<TVolume> mixer;
  try {
    mixer = factory ? factory(std::move(onChange)) : nullptr;
  } catch (const std::exception&) {
    mixer = nullptr;
  }
  if (!mixer) {
    mixer = std::make_unique<TNoVolume>();
  }
  return mixer;
}

}  // namespace tunorra
