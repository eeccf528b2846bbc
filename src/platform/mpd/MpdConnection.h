#pragma once

#include <memory>
#include <string>

#include <cstdint>

struct mpd_connection;

namespace tunorra {

// How an attempt to reach a server failed.
enum TMpdFailure : uint8_t {
  mfNone,      // it answered
  mfAbsent,    // nobody listens there (no socket, connection refused, network unreachable): cheap to ask again
  mfFaulty,    // something listens but does not answer as MPD does: silent past the timeout, a greeting or reply
               // that is not MPD's, the connection closed before the greeting, a name that does not resolve
  mfPassword,  // MPD answered and refused the password given (Open only)
};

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
  // `failure` (optional) tells how.
  bool Open(const char* host, unsigned port, unsigned timeoutMs, TMpdFailure* failure = nullptr);
  void Close() { Conn_.reset(); }

  mpd_connection* Get() const { return Conn_.get(); }
  explicit operator bool() const { return Conn_ != nullptr; }

 private:
  struct TFree {
    void operator()(mpd_connection* c) const;
  };
  std::unique_ptr<mpd_connection, TFree> Conn_;
};

// How the last call on `c` failed: mfAbsent when the server went (closed, reset, gone), mfFaulty when it answered
// out of time or not as MPD does (garbage, "unknown command" to a command MPD has), mfNone for a refusal (MPD's
// own error answer, a bad argument) after which the connection stays usable.
TMpdFailure FailureOf(mpd_connection* c);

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
