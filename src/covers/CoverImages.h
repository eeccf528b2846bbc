#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "library/Covers.h"
#include "platform/tags/Pictures.h"

namespace tunorra {

// The longest side of a picture as shown and served.
inline constexpr int kCoverSide = 600;
// Pictures larger than this, on either side or in all, are refused before they are decoded.
inline constexpr int kMostCoverSide = 8000;
inline constexpr qint64 kMostCoverPixels = 40'000'000;
// Pictures kept decoded.
inline constexpr size_t kCoversKept = 48;

// A picture made ready to show and to serve.
struct rCoverImage {
  QImage Image;        // at most kCoverSide pixels on its longest side
  QByteArray Encoded;  // Image as JPEG, or as PNG when it has an alpha channel
  QByteArray Mime;     // "image/jpeg" or "image/png"
  QByteArray Tag;      // a strong HTTP entity tag of Encoded, quoted
};
using TCoverImagePtr = std::shared_ptr<const rCoverImage>;

// Turns a picture's bytes into a rCoverImage; null when they are refused: more than kMostPictureBytes, a size that
// the header gives beyond kMostCoverSide or kMostCoverPixels (nothing is decoded then), a JPEG cut short (no end
// marker near its end), or bytes no reader can decode. Threads: any.
TCoverImagePtr DecodeCover(const rPicture& picture);

// Finds, reads and decodes the pictures of entries on threads of its own, and keeps the last kCoversKept of them
// (and what was refused, so that a broken picture is not read again until its file changes), so that neither the
// window's thread, nor the handset's, nor the web remote's ever waits for a disk or a decoder.
//
// Threads: made, asked and destroyed on one thread (the owner's), on which every answer comes, queued. The
// destructor waits for the pictures being decoded (at most one each of `threads`).
class TCoverImages : public QObject {
  Q_OBJECT
 public:
  explicit TCoverImages(QObject* parent = nullptr, int threads = 2);
  ~TCoverImages() override;

  using TDone = std::function<void(TCoverImagePtr)>;
  // Looks for the picture of `query` (CoverFilesOf, in its order: a place whose picture is refused gives way to the
  // next) and calls `done` later, never from within the call, with it or null when there is none; not at all when
  // `context` is destroyed before.
  void Request(const rCoverQuery& query, QObject* context, TDone done);

 private:
  struct rCache {
    std::mutex Mutex;
    std::list<std::pair<std::string, TCoverImagePtr>> Order;  // most recently used first
    std::unordered_map<std::string, std::list<std::pair<std::string, TCoverImagePtr>>::iterator> ByKey;
    bool Find(const std::string& key, TCoverImagePtr& image);
    void Keep(const std::string& key, TCoverImagePtr image);
  };
  static TCoverImagePtr Look(rCache& cache, const rCoverQuery& query);

  QThreadPool Pool_;
  std::shared_ptr<rCache> Cache_ = std::make_shared<rCache>();
};

}  // namespace tunorra
