#include "platform/mpd/MpdConnection.h"

#include <mpd/client.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace tunorra {

void TMpdConnection::TFree::operator()(mpd_connection* c) const {
  TSigPipeGuard guard;
  mpd_connection_free(c);
}

TMpdFailure FailureOf(mpd_connection* c) {
  switch (mpd_connection_get_error(c)) {
    case MPD_ERROR_SUCCESS:
    case MPD_ERROR_ARGUMENT:
      return mfNone;
    case MPD_ERROR_SERVER:
      // MPD knows every command sent here: "unknown command", or an error answer that is not in MPD's form, comes
      // from something else.
      switch (mpd_connection_get_server_error(c)) {
        case MPD_SERVER_ERROR_UNKNOWN_CMD:
        case MPD_SERVER_ERROR_UNK:
          return mfFaulty;
        default:
          return mfNone;
      }
    case MPD_ERROR_CLOSED:
      return mfAbsent;
    case MPD_ERROR_SYSTEM:
      switch (mpd_connection_get_system_error(c)) {
        case ENOENT:
        case ECONNREFUSED:
        case ECONNRESET:
        case EPIPE:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENOTDIR:
          return mfAbsent;
        default:
          return mfFaulty;
      }
    default:
      return mfFaulty;  // timeout, malformed answer, resolver failure, out of memory, a state libmpdclient refuses
  }
}

bool TMpdConnection::Open(const char* host, unsigned port, unsigned timeoutMs, TMpdFailure* failure) {
  TSigPipeGuard guard;
  // libmpdclient 2.20 keeps only the whole seconds of a timeout (the rest becomes microseconds), so anything
  // below a second would time out at once: round up to whole seconds.
  const unsigned seconds = timeoutMs == 0 ? 1 : (timeoutMs + 999) / 1000;
  Conn_.reset(mpd_connection_new(host, port, seconds * 1000));
  if (failure != nullptr) {
    *failure = mfNone;
  }
  if (!Conn_) {
    if (failure != nullptr) {
      *failure = mfFaulty;
    }
    return false;
  }
  if (mpd_connection_get_error(Conn_.get()) != MPD_ERROR_SUCCESS) {
    if (failure != nullptr) {
      // Closed before the greeting is no MPD either: a real one greets every client it accepts.
      TMpdFailure f = FailureOf(Conn_.get());
      if (mpd_connection_get_error(Conn_.get()) == MPD_ERROR_SERVER &&
          mpd_connection_get_server_error(Conn_.get()) == MPD_SERVER_ERROR_PASSWORD) {
        f = mfPassword;  // MPD itself, greeting and all: only the password it was sent is wrong
      }
      *failure = f == mfAbsent && mpd_connection_get_error(Conn_.get()) == MPD_ERROR_CLOSED ? mfFaulty : f;
      if (*failure == mfNone) {
        *failure = mfFaulty;  // an error answer in place of the greeting
      }
    }
    Conn_.reset();
    return false;
  }
  return true;
}

TSigPipeGuard::TSigPipeGuard() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  WasBlocked_ = sigismember(&old, SIGPIPE) == 1;
}

TSigPipeGuard::~TSigPipeGuard() {
  if (WasBlocked_) {
    return;
  }
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

}  // namespace tunorra
