#include "support/PtyPair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace tunorra::test {

std::string FrameHex(uint8_t code, uint8_t end) {
  char text[32];
  std::snprintf(text, sizeof text, "D5AAEE%02X%02X", code, end);
  return text;
}

TPtyPair::TPtyPair() {
  char name[256] = {};
  if (::openpty(&Master_, &Slave_, name, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return;
  }
  SlavePath_ = name;
  termios t{};
  ::tcgetattr(Slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(Slave_, TCSANOW, &t);
}

TPtyPair::~TPtyPair() {
  HangUp();
  if (Slave_ >= 0) {
    ::close(Slave_);
  }
}

void TPtyPair::Write(std::string_view hex) {
  std::vector<unsigned char> bytes;
  std::string digits;
  for (char ch : hex) {
    if (ch != ' ') {
      digits += ch;
    }
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  ASSERT_EQ(::write(Master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool TPtyPair::TryWriteBytes(std::string_view bytes) {
  const int flags = ::fcntl(Master_, F_GETFL);
  ::fcntl(Master_, F_SETFL, flags | O_NONBLOCK);
  const ssize_t n = ::write(Master_, bytes.data(), bytes.size());
  ::fcntl(Master_, F_SETFL, flags);
  return n == static_cast<ssize_t>(bytes.size());
}

int TPtyPair::Queued() const {
  int n = -1;
  ::ioctl(Slave_, FIONREAD, &n);
  return n;
}

bool TPtyPair::WaitForQueued(int count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Queued() == count) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void TPtyPair::HangUp() {
  if (Master_ >= 0) {
    ::close(Master_);
    Master_ = -1;
  }
}

void TPtyPair::Press(uint8_t code) {
  for (int frame = 0; frame < 2; ++frame) {
    Write(FrameHex(code));
    ASSERT_TRUE(WaitForQueued(0)) << "the program does not read the port";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

void TPtyPair::Type(int32_t reference) {
  for (char digit : std::to_string(reference)) {
    Press(kDigitCodes[digit - '0']);
  }
}

}  // namespace tunorra::test
