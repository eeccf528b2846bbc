#include "HandsetDoubles.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tunorra::test {

void TEventLog::Add(std::string event) {
  std::lock_guard<std::mutex> lock(Mutex_);
  Events_.push_back(std::move(event));
}

std::vector<std::string> TEventLog::Events() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Events_;
}

std::vector<std::string> TEventLog::Take() {
  std::lock_guard<std::mutex> lock(Mutex_);
  std::vector<std::string> events(Events_.begin() + static_cast<ptrdiff_t>(Taken_), Events_.end());
  Taken_ = Events_.size();
  return events;
}

size_t TEventLog::Size() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Events_.size();
}

void TRecordingPlayer::SetPresent(bool present) {
  std::lock_guard<std::mutex> lock(Mutex_);
  Present_ = present;
}

void TRecordingPlayer::SetState(int32_t state) {
  std::lock_guard<std::mutex> lock(Mutex_);
  State_ = state;
}

void TRecordingPlayer::SetDeaf(bool deaf) {
  std::lock_guard<std::mutex> lock(Mutex_);
  Deaf_ = deaf;
}

bool TRecordingPlayer::FindPlayer() {
  Record("FindPlayer");
  std::lock_guard<std::mutex> lock(Mutex_);
  return Present_;
}

void TRecordingPlayer::Play() {
  Record("Play");
  std::lock_guard<std::mutex> lock(Mutex_);
  Started_ = !Deaf_;
}

void TRecordingPlayer::ClosePlayer() {
  Record("ClosePlayer");
  std::lock_guard<std::mutex> lock(Mutex_);
  Present_ = false;
}

void TRecordingPlayer::ClearList() {
  Record("ClearList");
  std::lock_guard<std::mutex> lock(Mutex_);
  Listed_ = 0;
}

void TRecordingPlayer::AddFile(const std::string& file) {
  Record("AddFile " + file);
  std::lock_guard<std::mutex> lock(Mutex_);
  if (!Deaf_) {
    ++Listed_;
  }
}

int32_t TRecordingPlayer::PlayState() {
  Record("PlayState");
  std::lock_guard<std::mutex> lock(Mutex_);
  return Present_ ? State_ : kAbsentPlayState;
}

int32_t TRecordingPlayer::ListLength() {
  Record("ListLength");
  std::lock_guard<std::mutex> lock(Mutex_);
  return Listed_;
}

int32_t TRecordingPlayer::GetOutputTime() {
  Record("GetOutputTime");
  std::lock_guard<std::mutex> lock(Mutex_);
  return Started_ ? 1 : 0;
}

void TRecordingStatus::SetStatus(int32_t panel, const std::string& text, int32_t duration) {
  std::lock_guard<std::mutex> lock(Mutex_);
  Posts_.push_back({panel, text, duration});
}

std::vector<rStatusPost> TRecordingStatus::Posts() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Posts_;
}

std::vector<rStatusPost> TRecordingStatus::Take() {
  std::lock_guard<std::mutex> lock(Mutex_);
  std::vector<rStatusPost> posts(Posts_.begin() + static_cast<ptrdiff_t>(Taken_), Posts_.end());
  Taken_ = Posts_.size();
  return posts;
}

bool TRecordingStatus::Posted(int32_t panel, std::string_view text) const {
  std::lock_guard<std::mutex> lock(Mutex_);
  for (const rStatusPost& p : Posts_) {
    if (p.Panel == panel && p.Text == text) {
      return true;
    }
  }
  return false;
}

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

std::string FrameHex(uint8_t code, uint8_t end) {
  char text[32];
  std::snprintf(text, sizeof text, "D5AAEE%02X%02X", code, end);
  return text;
}

}  // namespace tunorra::test
