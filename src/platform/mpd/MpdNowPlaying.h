#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mpd/MpdPlayerLink.h"

namespace tunorra {

// One song as MPD names it.
struct rMpdSong {
  std::string File;   // MPD's URI: an absolute path for a file added by its path, else relative to its music folder
  std::string Title;  // the tag, "" without one
  std::string Artist;
  uint32_t DurationMs = 0;  // 0 when MPD does not know it
  int32_t Id = -1;          // MPD's id of the song in its queue, -1 for none
  int32_t Pos = -1;         // its place in the queue
};

// What MPD plays, as last read.
struct rNowPlaying {
  uint64_t Version = 0;    // one more with every reading published
  bool Connected = false;  // a server answered the last reading
  int32_t State = 0;       // 0 stopped, 1 playing, 2 paused
  bool HasSong = false;    // Song is the current one (playing, paused, or the one play would start)
  rMpdSong Song;
  uint32_t ElapsedMs = 0;  // at ReadAt
  std::chrono::steady_clock::time_point ReadAt{};
  int32_t Volume = -1;         // MPD's own volume, -1 without a mixer
  std::vector<rMpdSong> Next;  // the songs queued after the current one, in order, as many as the watcher reads

  // The elapsed time at `now`: while playing it runs on from ReadAt, so a view shows it by the second without
  // asking the server.
  uint32_t ElapsedAt(std::chrono::steady_clock::time_point now) const;
};

// Watches an MPD on a connection of its own, on a thread of its own: reads the status, the current song and the
// next few of the queue, publishes that, and then waits on MPD's idle command until the player, the queue, the
// mixer or the options change, and reads again. Nobody polls: between changes the thread sleeps in poll(). A
// server that is absent or goes away is tried again every second, quietly.
//
// Threads: the constructor, Start and the destructor on one thread; Snapshot on any; the notice runs on the
// watcher's thread after each publication, so it must queue its work and return at once.
class TMpdNowPlaying {
 public:
  // `next` songs after the current one are read.
  TMpdNowPlaying(rMpdAddress address, std::function<void()> notice, int32_t next = 4);
  ~TMpdNowPlaying();
  TMpdNowPlaying(const TMpdNowPlaying&) = delete;
  TMpdNowPlaying& operator=(const TMpdNowPlaying&) = delete;

  void Start();
  rNowPlaying Snapshot() const;

 private:
  void Run();
  bool ReadAll(struct mpd_connection* c);
  void Publish(rNowPlaying now);
  // Waits up to `ms` for the stop request; true when it came.
  bool WaitStop(int ms);

  rMpdAddress Address_;
  std::function<void()> Notice_;
  int32_t NextCount_;
  mutable std::mutex Mutex_;
  rNowPlaying Now_;
  std::atomic<bool> Stop_{false};
  int WakeRead_ = -1;
  int WakeWrite_ = -1;
  // The connection's socket while one is held, so that the destructor can cut short a call waiting on a server
  // that went silent (it would otherwise hold the close for the connection's timeout per call).
  std::mutex FdMutex_;
  int Fd_ = -1;
  std::thread Thread_;
};

}  // namespace tunorra
