#include "HandsetDoubles.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tunorra::test {

void TQueueLine::Record(std::string event) {
  if (Log_ != nullptr) {
    Log_->Add(std::move(event));
  }
}

void TQueueLine::Push(std::string_view hex) {
  std::lock_guard<std::mutex> lock(Mutex_);
  std::string digits;
  for (char ch : hex) {
    if (ch != ' ') {
      digits += ch;
    }
  }
  ASSERT_EQ(digits.size() % 2, 0u) << hex;
  for (size_t i = 0; i < digits.size(); i += 2) {
    Bytes_.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
}

size_t TQueueLine::Queued() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Bytes_.size();
}

bool TQueueLine::IsOpen() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Open_;
}

void TQueueLine::SetOpenResult(TPortOpen result) {
  std::lock_guard<std::mutex> lock(Mutex_);
  OpenResult_ = result;
}

void TQueueLine::SetLost(bool lost) {
  std::lock_guard<std::mutex> lock(Mutex_);
  Lost_ = lost;
}

void TQueueLine::LoseAfterReads(int reads) {
  std::lock_guard<std::mutex> lock(Mutex_);
  ReadsBeforeLoss_ = reads;
}

std::string TQueueLine::DeviceName() const noexcept {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Device_;
}

void TQueueLine::SetPhantomBytes(int32_t count) {
  std::lock_guard<std::mutex> lock(Mutex_);
  Phantom_ = count;
}

TPortOpen TQueueLine::Open(int32_t portNumber, int32_t baud) noexcept {
  Close();
  Record("Open COM" + std::to_string(portNumber) + " " + std::to_string(baud));
  std::lock_guard<std::mutex> lock(Mutex_);
  Device_ = "COM" + std::to_string(portNumber) + " device";
  if (OpenResult_ == poOpened) {
    Open_ = true;
    Lost_ = false;
    Bytes_.clear();
  }
  return OpenResult_;
}

int32_t TQueueLine::BytesWaiting() noexcept {
  std::lock_guard<std::mutex> lock(Mutex_);
  EXPECT_TRUE(Open_) << "BytesWaiting on a closed line";
  if (Lost_) {
    return -1;
  }
  return static_cast<int32_t>(Bytes_.size()) + Phantom_;
}

TLineRead TQueueLine::ReadByte(uint8_t& byte) noexcept {
  std::lock_guard<std::mutex> lock(Mutex_);
  EXPECT_TRUE(Open_) << "ReadByte on a closed line";
  if (Lost_) {
    return lrLost;
  }
  if (ReadsBeforeLoss_ == 0) {
    Lost_ = true;
    ReadsBeforeLoss_ = -1;
    return lrLost;
  }
  if (Bytes_.empty()) {
    return lrNothing;
  }
  if (ReadsBeforeLoss_ > 0) {
    --ReadsBeforeLoss_;
  }
  byte = Bytes_.front();
  Bytes_.pop_front();
  return lrByte;
}

void TQueueLine::Close() noexcept {
  bool wasOpen = false;
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    wasOpen = Open_;
    Open_ = false;
  }
  if (wasOpen) {
    Record("Close");
  }
}

}  // namespace tunorra::test
