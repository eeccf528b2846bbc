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

bool TMpdConnection::Open(const char* host, unsigned port, unsigned timeoutMs, bool* timedOut) {
  TSigPipeGuard guard;
  // libmpdclient 2.20 keeps only the whole seconds of a timeout (the rest becomes microseconds), so anything
  // below a second would time out at once: round up to whole seconds.
  const unsigned seconds = timeoutMs == 0 ? 1 : (timeoutMs + 999) / 1000;
  Conn_.reset(mpd_connection_new(host, port, seconds * 1000));
  if (timedOut != nullptr) {
    *timedOut = false;
  }
  if (!Conn_) {
    return false;
  }
  if (mpd_connection_get_error(Conn_.get()) != MPD_ERROR_SUCCESS) {
    if (timedOut != nullptr) {
      *timedOut = mpd_connection_get_error(Conn_.get()) == MPD_ERROR_TIMEOUT;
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
