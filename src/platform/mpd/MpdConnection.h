#pragma once

#include <memory>
#include <string>

struct mpd_connection;

namespace tunorra {

// Owns one libmpdclient connection. Move-only; closed on destruction.
//
// Writes to a socket whose server has gone raise SIGPIPE, which would end the process: TSigPipeGuard keeps that
// signal from the calling thread for as long as it lives, and every call on a connection runs under one.
class TMpdConnection {
 public:
  TMpdConnection() = default;

  // Connects to `host` (a host name, a socket path, "password@host", or null for libmpdclient's reading of
  // MPD_HOST) and `port` (0 for the default), waiting at most `timeoutMs` (rounded up to whole seconds) for the
  // server's greeting and, later, for each answer. False, with no connection held, when the server does not answer;
  // `timedOut` (optional) tells whether it was silent rather than absent.
  bool Open(const char* host, unsigned port, unsigned timeoutMs, bool* timedOut = nullptr);
  void Close() { Conn_.reset(); }

  mpd_connection* Get() const { return Conn_.get(); }
  explicit operator bool() const { return Conn_ != nullptr; }

 private:
  struct TFree {
    void operator()(mpd_connection* c) const;
  };
  std::unique_ptr<mpd_connection, TFree> Conn_;
};

// Blocks SIGPIPE on the calling thread while it lives and swallows one raised meanwhile; restores the thread's
// signal mask on destruction. Not for use across threads.
class TSigPipeGuard {
 public:
  TSigPipeGuard();
  ~TSigPipeGuard();
  TSigPipeGuard(const TSigPipeGuard&) = delete;
  TSigPipeGuard& operator=(const TSigPipeGuard&) = delete;

 private:
  bool WasBlocked_ = false;
};

}  // namespace tunorra
