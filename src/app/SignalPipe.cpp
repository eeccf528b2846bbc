#include "app/SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace tunorra {
namespace {

int ReadEnd = -1;
int WriteEnd = -1;

extern "C" void WriteSignal(int signalNumber) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // A full pipe drops the signal: hundreds of the same request are still waiting to be read.
  [[maybe_unused]] const ssize_t n = ::write(WriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

bool TSignalPipe::Install(std::initializer_list<int> signalNumbers) {
  if (ReadEnd < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      return false;
    }
    ReadEnd = ends[0];
    WriteEnd = ends[1];
  }
  struct sigaction action {};
  action.sa_handler = WriteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : signalNumbers) {
    ::sigaction(signalNumber, &action, nullptr);
  }
  return true;
}

TSignalPipe::TSignalPipe(QObject* parent) : QObject(parent) {
  if (ReadEnd < 0) {
    return;
  }
  Notifier_ = std::make_unique<QSocketNotifier>(ReadEnd, QSocketNotifier::Read);
  connect(Notifier_.get(), &QSocketNotifier::activated, this, &TSignalPipe::Drain);
}

TSignalPipe::~TSignalPipe() = default;

void TSignalPipe::Drain() {
  unsigned char bytes[64];
  while (true) {
    const ssize_t n = ::read(ReadEnd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      emit Raised(bytes[i]);
    }
  }
}

}  // namespace tunorra
