#include "covers/CoverImages.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QRunnable>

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

bool TCoverImages::rCache::Find(const std::string& key, TCoverImagePtr& image) {
  const std::lock_guard lock(Mutex);
  const auto it = ByKey.find(key);
  if (it == ByKey.end()) {
    return false;
  }
  Order.splice(Order.begin(), Order, it->second);
  image = it->second->second;
  return true;
}

void TCoverImages::rCache::Keep(const std::string& key, TCoverImagePtr image) {
  const std::lock_guard lock(Mutex);
  if (const auto it = ByKey.find(key); it != ByKey.end()) {
    Order.erase(it->second);
    ByKey.erase(it);
  }
  Order.emplace_front(key, std::move(image));
  ByKey[key] = Order.begin();
  while (Order.size() > kCoversKept) {
    ByKey.erase(Order.back().first);
    Order.pop_back();
  }
}

TCoverImagePtr TCoverImages::Look(rCache& cache, const rCoverQuery& query) {
  for (const rCoverFile& where : CoverFilesOf(query)) {
    const std::string key = KeyOf(where);
    TCoverImagePtr image;
    if (!cache.Find(key, image)) {
      rPicture picture;
      if (ReadCover(where, picture)) {
        image = DecodeCover(picture);
      }
      cache.Keep(key, image);
    }
    if (image) {
      return image;
    }
  }
  return nullptr;
}

TCoverImages::TCoverImages(QObject* parent, int threads) : QObject(parent) {
  Pool_.setMaxThreadCount(std::max(1, threads));
}

TCoverImages::~TCoverImages() {
  Pool_.clear();
  Pool_.waitForDone();
}

void TCoverImages::Request(const rCoverQuery& query, QObject* context, TDone done) {
  QPointer<QObject> guard(context);
  const std::shared_ptr<rCache> cache = Cache_;
  Pool_.start([this, cache, query, guard, done = std::move(done)]() mutable {
    TCoverImagePtr image = Look(*cache, query);
    // Posted to this object, which outlives every job (its destructor waits for them); the context is looked at on
    // its own thread.
    QMetaObject::invokeMethod(
        this,
        [guard, done = std::move(done), image = std::move(image)] {
          if (guard) {
            done(image);
          }
        },
        Qt::QueuedConnection);
  });
}

}  // namespace tunorra
