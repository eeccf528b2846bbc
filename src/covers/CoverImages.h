#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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
// Threads: made, asked and destroyed on one thread (the owner's), on which every answer comes, queued. Its workers
// hand their pictures over under a lock of ours, the queued notice only waking the owner. The destructor waits for
// the pictures being decoded (at most one on each of `threads`) and drops the requests not yet begun.
class TCoverImages : public QObject {
  Q_OBJECT
 public:
  explicit TCoverImages(QObject* parent = nullptr, int threads = 2);
  ~TCoverImages() override;

  using TDone = std::function<void(TCoverImagePtr)>;
  // Looks for the picture of `query` (CoverFilesOf, in its order: a place whose picture is refused gives way to the
  // next) and calls `done` later, never from within the call, with it or null when there is none; not at all when
  // `context` is destroyed before. Requests begin in the order made.
  void Request(const rCoverQuery& query, QObject* context, TDone done);

 private slots:
  // Calls the callbacks of the pictures the workers have handed over.
  void TakeAnswers();

 private:
  // The last pictures read, by their place and its stamp (KeyOf), most recently used first.
  class TCache {
   public:
    bool Find(const std::string& key, TCoverImagePtr& image);
    void Keep(const std::string& key, TCoverImagePtr image);

   private:
    std::list<std::pair<std::string, TCoverImagePtr>> Order_;
    std::unordered_map<std::string, std::list<std::pair<std::string, TCoverImagePtr>>::iterator> ByKey_;
  };
  TCoverImagePtr Look(const rCoverQuery& query);
  void Work();

  // The requests not yet answered, by number; on the owner's thread only.
  struct rPending {
    QPointer<QObject> Context;
    TDone Done;
  };
  std::unordered_map<uint64_t, rPending> Pending_;
  uint64_t LastRequest_ = 0;

  // Shared with the workers, under Mutex_.
  std::mutex Mutex_;
  std::condition_variable Wake_;
  bool Stop_ = false;
  std::deque<std::pair<uint64_t, rCoverQuery>> Jobs_;
  std::vector<std::pair<uint64_t, TCoverImagePtr>> Answers_;
  bool AnswersNoticed_ = false;  // a notice is on its way to the owner
  TCache Cache_;                 // its own lock below: a worker reading a file holds neither
  std::mutex CacheMutex_;
  std::vector<std::thread> Workers_;
};

}  // namespace tunorra
