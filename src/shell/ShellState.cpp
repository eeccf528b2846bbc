#include "shell/ShellState.h"

namespace tunorra {

TShellState::TShellState() {
  for (auto& slot : PlayRequests) {
    slot.store(0);
  }
}

void TShellState::SetRunSetting(uint8_t bit) {
  RunSettings.fetch_or(int32_t(uint32_t{1} << (bit % 32)));
}

void TShellState::ClearRunSetting(uint8_t bit) {
  RunSettings.fetch_and(int32_t(~(uint32_t{1} << (bit % 32))));
}

bool TShellState::RunSettingOn(uint8_t bit) const {
  return (uint32_t(RunSettings.load()) & (uint32_t{1} << (bit % 32))) != 0;
}

bool TShellState::QueuePlayRequest(int32_t reference) {
  return QueuePlayRequest(reference, nullptr);
}

bool TShellState::QueuePlayRequest(int32_t reference, TPlayReply reply) {
  return QueuePlayRequest(reference, std::move(reply), rQueueOrigin{});
}

bool TShellState::QueuePlayRequest(int32_t reference, TPlayReply reply, rQueueOrigin origin) {
  std::lock_guard lock(RepliesMutex_);
  for (size_t i = 0; i < size_t(kPlayRequestSlots); ++i) {
    int32_t expected = 0;
    if (PlayRequests[i].compare_exchange_strong(expected, reference)) {
      Replies_[i] = std::move(reply);
      Origins_[i] = std::move(origin);
      HandsetWake.Signal();
      return true;
    }
  }
  return false;
}

rQueueOrigin TShellState::PlayRequestOrigin(int slot) {
  std::lock_guard lock(RepliesMutex_);
  return Origins_[slot];
}

bool TShellState::QueueRemoveRequest(rRemoveRequest request) {
  {
    std::lock_guard lock(RepliesMutex_);
    if (Removes_.size() >= kMostRemoveRequests) {
      return false;
    }
    Removes_.push_back(std::move(request));
    RemovesWaiting_.store(int32_t(Removes_.size()));
  }
  HandsetWake.Signal();
  return true;
}

std::vector<TShellState::rRemoveRequest> TShellState::TakeRemoveRequests() {
  std::lock_guard lock(RepliesMutex_);
  std::vector<rRemoveRequest> taken;
  taken.swap(Removes_);
  RemovesWaiting_.store(0);
  return taken;
}

TShellState::TPlayReply TShellState::EndPlayRequest(int slot) {
  std::lock_guard lock(RepliesMutex_);
  TPlayReply reply = std::move(Replies_[slot]);
  Replies_[slot] = nullptr;
  Origins_[slot] = {};
  PlayRequests[slot].store(0);
  return reply;
}

void TShellState::ResetForStart() {
  CloseRequested = kFlagFalse;
  ShutdownRequested = kFlagFalse;
  PortChanged = kFlagTrue;
  MasterVolume = 0;
  for (auto& slot : PlayRequests) {
    slot = 0;
  }
  ScanIdle = kFlagTrue;
  ControlStarted = kFlagFalse;
}

}  // namespace tunorra
