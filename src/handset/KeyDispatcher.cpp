#include "handset/KeyDispatcher.h"

#include "handset/KeyDecoder.h"

namespace tunorra {

bool TKeyDispatcher::Enabled(uint8_t bit) const {
  return C_.State.RunSettingOn(bit) || IsSet(C_.State.OverrideActive);
}

int32_t TKeyDispatcher::ReferenceDigits() const {
  const int32_t digits = C_.State.ReferenceDigits.load();
  return digits >= kReferenceDigits && digits <= kMostReferenceDigits ? digits : kReferenceDigits;
}

void TKeyDispatcher::DispatchKey(uint8_t command, int32_t count) {
  Dispatch(command, count);
  // Every cycle, so that the views see a lapsed entry as soon as the dispatcher drops it; unchanged, it costs a
  // comparison under a mutex nobody holds for long.
  C_.State.Typing.PublishEntry(DigitCount, EnteredNumber, ReferenceDigits(), LastDigitTime,
                               IsSet(C_.State.OverrideActive));
}

void TKeyDispatcher::Dispatch(uint8_t command, int32_t count) {
  if (C_.Clock.NowMSecs() > LastDigitTime + kDigitTimeoutMs) {
    DigitCount = 0;
    EnteredNumber = 0;
  }
  if (C_.Clock.NowMSecs() > OverrideStart + kOverrideMs) {
    C_.State.OverrideActive = kFlagFalse;
  }
  if (command == 0) {
    return;
  }
  switch (command) {
    case kcPower:
      if (count > kPowerCount && Enabled(rsPower)) {
        WithPlayer([](TPlayerLink& player) {
          player.ClosePlayer();
          return true;
        });
        if (C_.State.RunSettingOn(rsShutdown)) {
          C_.State.ShutdownRequested = kFlagTrue;
        } else {
          C_.State.CloseRequested = kFlagTrue;
        }
      }
      return;

    case kcStop:
      if (Enabled(rsStop) && WithPlayer([count](TPlayerLink& player) {
            if (!player.FindPlayer()) {
              return false;
            }
            const int32_t state = player.PlayState();
            if (state == 0 && count == 1) {
              player.ClosePlayer();
            } else if (count == 0) {
              player.FadeStop();
            } else if (count == 2) {
              player.Stop();
            }
            return true;
          })) {
        DigitCount = 0;
      }
      return;

    case kcPlay:
      if (count == 1 && Enabled(rsPlay) && WithPlayer([](TPlayerLink& player) {
            if (!player.FindPlayer()) {
              return false;
            }
            if (player.PlayState() != 1) {
              player.Play();
            }
            return true;
          })) {
        DigitCount = 0;
      }
      return;

    case kcPause:
      if (count == kViewToggleCount) {
        C_.State.Typing.PublishViewToggle();
      }
      if (count == 1 && Enabled(rsPause) && WithPlayer([](TPlayerLink& player) {
            if (!player.FindPlayer()) {
              return false;
            }
            player.Pause();
            return true;
          })) {
        DigitCount = 0;
      }
      return;

    default:
      break;
  }

  struct rRepeating {
    uint8_t Command;
    uint8_t Bit;
    void (TPlayerLink::*Operation)();
    bool EveryFifth;  // acts on the counts 1, 6, 11 ... only
  };
  static constexpr rRepeating kRepeating[] = {
      {kcVolumeUp, rsVolume, &TPlayerLink::VolumeUp, false}, {kcVolumeDown, rsVolume, &TPlayerLink::VolumeDown, false},
      {kcForward, rsForward, &TPlayerLink::NextTrack, true}, {kcRewind, rsRewind, &TPlayerLink::PreviousTrack, true},
      {kcCue, rsCue, &TPlayerLink::WindForward, false},      {kcReview, rsReview, &TPlayerLink::WindBack, false},
  };
  for (const rRepeating& key : kRepeating) {
    if (key.Command != command) {
      continue;
    }
    const bool acts = !key.EveryFifth || count % 5 == 1;
    if (count > 0 && Enabled(key.Bit) && WithPlayer([acts, operation = key.Operation](TPlayerLink& player) {
          if (!player.FindPlayer()) {
            return false;
          }
          if (acts) {
            (player.*operation)();
          }
          return true;
        })) {
      DigitCount = 0;
    }
    return;
  }

  if (command >= kcDigit0 && command <= kcDigit9 && count == 1) {
    TakeDigit(command - kcDigit0);
  }
}

bool TKeyDispatcher::WithPlayer(std::function<bool(TPlayerLink&)> act) {
  if (!C_.Defer) {
    return act(C_.Player);
  }
  C_.Defer([there = PlayerThere_, &player = C_.Player, act = std::move(act)] { there->store(act(player)); });
  return PlayerThere_->load();
}

void TKeyDispatcher::TakeDigit(int32_t digit) {
  if (DigitCount == 0) {
    EnteredNumber = 0;
  }
  const int32_t digits = ReferenceDigits();
  int32_t weight = 1;
  for (int32_t i = DigitCount + 1; i < digits; ++i) {
    weight *= 10;
  }
  EnteredNumber += digit * weight;
  ++DigitCount;
  LastDigitTime = C_.Clock.NowMSecs();
  if (DigitCount < digits) {
    return;
  }
  DigitCount = 0;
  // Before the play, which holds this thread for as long as it takes: the whole number shows meanwhile.
  C_.State.Typing.PublishCompleted(EnteredNumber, digits);
  if (EnteredNumber == C_.State.OverrideCode.load()) {
    C_.State.OverrideActive = kFlagTrue;
    OverrideStart = C_.Clock.NowMSecs();
    C_.Status.SetStatus(1, kOverrideText, kOverrideTicks);
  } else if (Enabled(rsNumbers)) {
    C_.PlayReference(EnteredNumber);
  }
  EnteredNumber = 0;
}

}  // namespace tunorra
