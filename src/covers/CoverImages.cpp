#include "covers/CoverImages.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QImageWriter>

#include <mutex>

namespace tunorra {
namespace {

// A JPEG ends with its end-of-image marker, perhaps followed by a little padding; one without it was cut short, and
// the decoder would fill what is missing with grey.
bool JpegComplete(const std::string& bytes) {
  constexpr size_t kTail = 4096;
  const size_t from = bytes.size() > kTail ? bytes.size() - kTail : 0;
  return bytes.find("\xFF\xD9", from) != std::string::npos;
}

std::string KeyOf(const rCoverFile& where) {
  return (where.Embedded ? "e:" : "f:") + std::to_string(where.Size) + ':' + std::to_string(where.ModifiedNs) + ':' +
         where.Path;
}

}  // namespace

TCoverImagePtr DecodeCover(const rPicture& picture) {
  // The decoders' own bound, for what our size check cannot see (a header that lies): room for the largest picture
  // the check lets through (kMostCoverPixels at four bytes each) and no more. Process-wide, so set once, before the
  // first decode of any thread.
  static std::once_flag limit;
  std::call_once(limit, [] { QImageReader::setAllocationLimit(int(kMostCoverPixels * 4 / (1 << 20)) + 32); });
  if (picture.Bytes.empty() || picture.Bytes.size() > kMostPictureBytes) {
    return nullptr;
  }
  if (picture.Mime == "image/jpeg" && !JpegComplete(picture.Bytes)) {
    return nullptr;
  }
  QByteArray bytes = QByteArray::fromRawData(picture.Bytes.data(), qsizetype(picture.Bytes.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMostCoverSide || size.height() > kMostCoverSide ||
      qint64(size.width()) * size.height() > kMostCoverPixels) {
    return nullptr;
  }
  if (size.width() > kCoverSide || size.height() > kCoverSide) {
    // The JPEG reader decodes at a fraction of the size straight away; the others are scaled smoothly after.
    reader.setScaledSize(size.scaled(kCoverSide, kCoverSide, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull()) {
    return nullptr;
  }
  if (image.width() > kCoverSide || image.height() > kCoverSide) {
    image = image.scaled(kCoverSide, kCoverSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  auto cover = std::make_shared<rCoverImage>();
  const bool alpha = image.hasAlphaChannel();
  cover->Image = image.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  QBuffer out(&cover->Encoded);
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, alpha ? "png" : "jpeg");
  if (!alpha) {
    writer.setQuality(88);
  }
  if (!writer.write(cover->Image)) {
    return nullptr;
  }
  cover->Mime = alpha ? "image/png" : "image/jpeg";
  cover->Tag = '"' + QCryptographicHash::hash(cover->Encoded, QCryptographicHash::Sha256).toHex().left(32) + '"';
  return cover;
}

bool TCoverImages::TCache::Find(const std::string& key, TCoverImagePtr& image) {
  const auto it = ByKey_.find(key);
  if (it == ByKey_.end()) {
    return false;
  }
  Order_.splice(Order_.begin(), Order_, it->second);
  image = it->second->second;
  return true;
}

void TCoverImages::TCache::Keep(const std::string& key, TCoverImagePtr image) {
  if (const auto it = ByKey_.find(key); it != ByKey_.end()) {
    Order_.erase(it->second);
    ByKey_.erase(it);
  }
  Order_.emplace_front(key, std::move(image));
  ByKey_[key] = Order_.begin();
  while (Order_.size() > kCoversKept) {
    ByKey_.erase(Order_.back().first);
    Order_.pop_back();
  }
}

TCoverImagePtr TCoverImages::Look(const rCoverQuery& query) {
  for (const rCoverFile& where : CoverFilesOf(query)) {
    const std::string key = KeyOf(where);
    TCoverImagePtr image;
    bool kept = false;
    {
      const std::lock_guard lock(CacheMutex_);
      kept = Cache_.Find(key, image);
    }
    if (!kept) {
      rPicture picture;
      if (ReadCover(where, picture)) {
        image = DecodeCover(picture);
      }
      const std::lock_guard lock(CacheMutex_);
      Cache_.Keep(key, image);
    }
    if (image) {
      return image;
    }
  }
  return nullptr;
}

TCoverImages::TCoverImages(QObject* parent, int threads) : QObject(parent) {
  for (int i = 0; i < std::max(1, threads); ++i) {
    Workers_.emplace_back([this] { Work(); });
  }
}

TCoverImages::~TCoverImages() {
  {
    const std::lock_guard lock(Mutex_);
    Stop_ = true;
    Jobs_.clear();
  }
  Wake_.notify_all();
  for (std::thread& worker : Workers_) {
    worker.join();
  }
}

void TCoverImages::Work() {
  for (;;) {
    std::pair<uint64_t, rCoverQuery> job;
    {
      std::unique_lock lock(Mutex_);
      Wake_.wait(lock, [this] { return Stop_ || !Jobs_.empty(); });
      if (Stop_) {
        return;
      }
      job = std::move(Jobs_.front());
      Jobs_.pop_front();
    }
    TCoverImagePtr image = Look(job.second);
    const std::lock_guard lock(Mutex_);
    Answers_.emplace_back(job.first, std::move(image));
    if (!AnswersNoticed_) {
      AnswersNoticed_ = true;
      // Only a wake-up: the answers themselves are taken under the lock. This object outlives the notice's sender
      // (the destructor joins the workers), and a notice still queued when it goes is dropped with it.
      QMetaObject::invokeMethod(this, "TakeAnswers", Qt::QueuedConnection);
    }
  }
}

void TCoverImages::Request(const rCoverQuery& query, QObject* context, TDone done) {
  const uint64_t id = ++LastRequest_;
  Pending_.emplace(id, rPending{QPointer<QObject>(context), std::move(done)});
  {
    const std::lock_guard lock(Mutex_);
    Jobs_.emplace_back(id, query);
  }
  Wake_.notify_one();
}

void TCoverImages::TakeAnswers() {
  std::vector<std::pair<uint64_t, TCoverImagePtr>> answers;
  {
    const std::lock_guard lock(Mutex_);
    answers.swap(Answers_);
    AnswersNoticed_ = false;
  }
  for (const auto& [id, image] : answers) {
    const auto it = Pending_.find(id);
    if (it == Pending_.end()) {
      continue;
    }
    rPending pending = std::move(it->second);
    Pending_.erase(it);
    if (pending.Context) {
      pending.Done(image);
    }
  }
}

}  // namespace tunorra
