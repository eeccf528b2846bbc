#include "support/Doubles.h"

#include <algorithm>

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

bool TEventLog::Has(const std::string& event) const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return std::find(Events_.begin(), Events_.end(), event) != Events_.end();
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

std::string TRecordingStatus::FitToWidth(const std::string& text, int32_t width) const {
  std::lock_guard<std::mutex> lock(Mutex_);
  Widths_.push_back(width);
  if (KeepChars > 0 && text.size() > static_cast<size_t>(KeepChars)) {
    return "..." + text.substr(text.size() - static_cast<size_t>(KeepChars));
  }
  return text;
}

std::vector<std::string> TRecordingStatus::Texts() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  std::vector<std::string> texts;
  for (const rStatusPost& p : Posts_) {
    texts.push_back(p.Text);
  }
  return texts;
}

std::vector<int32_t> TRecordingStatus::Widths() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Widths_;
}

void TRecordingStatus::Clear() {
  std::lock_guard<std::mutex> lock(Mutex_);
  Posts_.clear();
  Taken_ = 0;
  Widths_.clear();
}

}  // namespace tunorra::test
