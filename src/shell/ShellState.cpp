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
  std::lock_guard lock(RepliesMutex_);
  for (size_t i = 0; i < size_t(kPlayRequestSlots); ++i) {
    int32_t expected = 0;
    if (PlayRequests[i].compare_exchange_strong(expected, reference)) {
      Replies_[i] = std::move(reply);
      HandsetWake.Signal();
      return true;
    }
  }
  return false;
}

TShellState::TPlayReply TShellState::EndPlayRequest(int slot) {
  std::lock_guard lock(RepliesMutex_);
  TPlayReply reply = std::move(Replies_[slot]);
  Replies_[slot] = nullptr;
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
