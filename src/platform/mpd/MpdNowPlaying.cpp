#include "platform/mpd/MpdNowPlaying.h"

#include <fcntl.h>
#include <mpd/client.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tunorra {
namespace {

rMpdSong SongOf(const mpd_song* song) {
  rMpdSong s;
  s.File = mpd_song_get_uri(song);
  if (const char* title = mpd_song_get_tag(song, MPD_TAG_TITLE, 0); title != nullptr) {
    s.Title = title;
  }
  if (const char* artist = mpd_song_get_tag(song, MPD_TAG_ARTIST, 0); artist != nullptr) {
    s.Artist = artist;
  }
  s.DurationMs = mpd_song_get_duration_ms(song);
  s.Id = static_cast<int32_t>(std::min<unsigned>(mpd_song_get_id(song), INT32_MAX));
  s.Pos = static_cast<int32_t>(std::min<unsigned>(mpd_song_get_pos(song), INT32_MAX));
  return s;
}

}  // namespace

uint32_t rNowPlaying::ElapsedAt(std::chrono::steady_clock::time_point now) const {
  if (State != 1 || now <= ReadAt) {
    return ElapsedMs;
  }
  const auto run = std::chrono::duration_cast<std::chrono::milliseconds>(now - ReadAt).count();
  uint64_t elapsed = uint64_t(ElapsedMs) + uint64_t(run);
  if (Song.DurationMs != 0 && elapsed > Song.DurationMs) {
    elapsed = Song.DurationMs;
  }
  return uint32_t(std::min<uint64_t>(elapsed, UINT32_MAX));
}

TMpdNowPlaying::TMpdNowPlaying(rMpdAddress address, std::function<void()> notice, int32_t next)
    : Address_(std::move(address)), Notice_(std::move(notice)), NextCount_(next) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    WakeRead_ = fds[0];
    WakeWrite_ = fds[1];
  }
}

TMpdNowPlaying::~TMpdNowPlaying() {
  Stop_ = true;
  if (WakeWrite_ >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(WakeWrite_, &b, 1);
  }
  {
    std::lock_guard lock(FdMutex_);
    if (Fd_ >= 0) {
      ::shutdown(Fd_, SHUT_RDWR);  // a read or write under way on it returns at once
    }
  }
  if (Thread_.joinable()) {
    Thread_.join();
  }
  if (WakeRead_ >= 0) {
    ::close(WakeRead_);
    ::close(WakeWrite_);
  }
}

void TMpdNowPlaying::Start() {
  if (!Thread_.joinable() && WakeRead_ >= 0) {
    Thread_ = std::thread([this] { Run(); });
  }
}

rNowPlaying TMpdNowPlaying::Snapshot() const {
  std::lock_guard lock(Mutex_);
  return Now_;
}

void TMpdNowPlaying::Publish(rNowPlaying now) {
  {
    std::lock_guard lock(Mutex_);
    now.Version = Now_.Version + 1;
    Now_ = std::move(now);
  }
  if (Notice_) {
    Notice_();
  }
}

bool TMpdNowPlaying::WaitStop(int ms) {
  pollfd p{WakeRead_, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0 || Stop_;
}

bool TMpdNowPlaying::ReadAll(mpd_connection* c) {
  rNowPlaying now;
  now.Connected = true;
  mpd_status* status = mpd_run_status(c);
  if (status == nullptr) {
    return false;
  }
  now.ReadAt = std::chrono::steady_clock::now();
  switch (mpd_status_get_state(status)) {
    case MPD_STATE_PLAY:
      now.State = 1;
      break;
    case MPD_STATE_PAUSE:
      now.State = 2;
      break;
    default:
      now.State = 0;
      break;
  }
  now.ElapsedMs = mpd_status_get_elapsed_ms(status);
  now.Volume = mpd_status_get_volume(status);
  const int pos = mpd_status_get_song_pos(status);
  const unsigned total = mpd_status_get_total_time(status);
  mpd_status_free(status);

  if (mpd_song* song = mpd_run_current_song(c); song != nullptr) {
    now.HasSong = true;
    now.Song = SongOf(song);
    mpd_song_free(song);
  } else if (mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) {
    return false;
  }
  if (now.Song.DurationMs == 0) {
    now.Song.DurationMs = total * 1000;
  }
  if (pos >= 0 && NextCount_ > 0) {
    if (!mpd_send_list_queue_range_meta(c, unsigned(pos) + 1, unsigned(pos) + 1 + unsigned(NextCount_))) {
      return false;
    }
    while (mpd_song* song = mpd_recv_song(c)) {
      now.Next.push_back(SongOf(song));
      mpd_song_free(song);
    }
    if (mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) {
      // A range past the end is refused on some servers: no next songs, the connection goes on.
      if (mpd_connection_get_error(c) != MPD_ERROR_SERVER || !mpd_connection_clear_error(c)) {
        return false;
      }
    } else if (!mpd_response_finish(c)) {
      return false;
    }
  }
  Publish(std::move(now));
  return true;
}

void TMpdNowPlaying::Run() {
  TSigPipeGuard guard;
  bool told = false;  // the absence has been published
  while (!Stop_) {
    TMpdConnection conn;
    if (!conn.Open(Address_.Host.empty() ? nullptr : Address_.Host.c_str(), Address_.Port, 2000)) {
      if (!told) {
        Publish({});
        told = true;
      }
      if (WaitStop(1000)) {
        return;
      }
      continue;
    }
    told = false;
    mpd_connection* c = conn.Get();
    {
      std::lock_guard lock(FdMutex_);
      Fd_ = mpd_connection_get_fd(c);
    }
    // Forgets the socket before the connection closes it, so that its number, taken again, is never cut.
    struct rForget {
      TMpdNowPlaying* Self;
      ~rForget() {
        std::lock_guard lock(Self->FdMutex_);
        Self->Fd_ = -1;
      }
    };
    rForget forget{this};
    while (!Stop_ && ReadAll(c)) {
      if (!mpd_send_idle_mask(c, mpd_idle(MPD_IDLE_PLAYER | MPD_IDLE_QUEUE | MPD_IDLE_MIXER | MPD_IDLE_OPTIONS))) {
        break;
      }
      pollfd p[2] = {{mpd_connection_get_fd(c), POLLIN, 0}, {WakeRead_, POLLIN, 0}};
      while (!Stop_ && ::poll(p, 2, -1) < 0) {
      }
      if (Stop_ || (p[1].revents & POLLIN) != 0) {
        return;  // the connection's close ends the idle on the server's side
      }
      if (mpd_recv_idle(c, false) == 0 && mpd_connection_get_error(c) != MPD_ERROR_SUCCESS) {
        break;
      }
    }
    if (Stop_) {
      return;
    }
    Publish({});
    told = true;
    if (WaitStop(1000)) {
      return;
    }
  }
}

}  // namespace tunorra
