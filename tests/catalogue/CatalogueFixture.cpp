#include "CatalogueFixture.h"

#include <algorithm>
#include <cstdio>

#include "library/DisplayName.h"

namespace tunorra::test {

Block Entry(int32_t reference, TEntryKind kind, std::string name, std::string path) {
  Block e;
  e.Name = std::move(name);
  e.Path = std::move(path);
  e.Kind = kind;
  e.Reference = reference;
  return e;
}

std::string Shown(const Block& e) {
  std::string display = StripThe(e.Name);
  DisplayName(display, e.Kind);
  return display;
}

std::vector<Block> MixedLibrary(int albums) {
  static const char* const kArtists[] = {
      "Alpha Quartet",    "Βαγγέλης",          "Кино", "فيروز", "שלום חנוך", "The Beatles", "坂本龍一", "Café Tacvba",
      "Ensemble Ŭnĭcode", "Sigur Ro\xCC\x81s",  // a combining acute
  };
  std::vector<Block> entries;
  int32_t reference = 10001;
  entries.push_back(Entry(reference++, ekTrack, "Loose Song.mp3", "/music/loose/"));
  entries.push_back(Entry(reference++, ekTrack,
                          "A very long name of a track that goes on and on and on, well beyond what fits on one line "
                          "of a page, and then some more, and more still, until a reader wonders whether it ever "
                          "ends; it does, but only after it has filled a fair part of the row it stands in.mp3",
                          "/music/loose/"));
  entries.push_back(Entry(reference++, ekTrack, std::string(160, 'W') + ".mp3", "/music/loose/"));
  for (int a = 0; a < albums; ++a) {
    const std::string artist = kArtists[a % 10];
    const std::string folder = "/music/" + std::to_string(a) + "/";
    const std::string album = artist + " - Record " + std::to_string(a) + " - ";
    reference = (reference + 99) / 100 * 100;
    entries.push_back(Entry(reference++, ekAlbum, album, folder));
    for (int t = 1; t <= 12; ++t) {
      char number[8];
      std::snprintf(number, sizeof number, "%02d", t);
      std::string title = album + number + " - Song " + number;
      if (t == 7 && a % 3 == 0) {
        title += " (the live version, recorded on a night that nobody who was there will ever forget)";
      }
      entries.push_back(Entry(reference++, ekTrack, title + ".mp3", folder));
    }
    if (a % 4 == 3) {
      entries.push_back(Entry(reference++, ekPlaylist, artist + " Best Of.m3u", folder));
    }
  }
  return entries;
}

namespace {

constexpr qreal kSlack = 0.01;
constexpr qreal kHalfPen = 0.4;

bool Overlap(const QRectF& a, const QRectF& b) {
  return a.left() < b.right() - kSlack && b.left() < a.right() - kSlack && a.top() < b.bottom() - kSlack &&
         b.top() < a.bottom() - kSlack;
}

QRectF LineArea(const rBox& line) {
  return line.Rect.normalized().adjusted(-kHalfPen, -kHalfPen, kHalfPen, kHalfPen);
}

std::string Describe(const rBox& box) {
  char where[96];
  const QRectF r = box.Rect.normalized();
  std::snprintf(where, sizeof where, " [%.1f,%.1f %.1fx%.1f]", r.x(), r.y(), r.width(), r.height());
  return std::string("'").append(box.Text.toStdString()).append("'").append(where);
}

}  // namespace

std::vector<std::string> LayoutFaults(const rCatalogueLayout& layout) {
  std::vector<std::string> faults;
  const QRectF pageRect(QPointF(0, 0), layout.PageSize);
  for (size_t p = 0; p < layout.Pages.size(); ++p) {
    const std::string page = "page " + std::to_string(p + 1) + ": ";
    const std::vector<rBox>& boxes = layout.Pages[p].Boxes;
    std::vector<const rBox*> texts;
    for (const rBox& b : boxes) {
      const QRectF r = b.Rect.normalized();
      if (r.left() < -kSlack || r.top() < -kSlack || r.right() > pageRect.right() + kSlack ||
          r.bottom() > pageRect.bottom() + kSlack) {
        faults.push_back(page + "outside the page " + Describe(b));
      }
      if (IsTextRole(b.Role)) {
        texts.push_back(&b);
      }
    }
    // Sorted by top edge, so that only boxes that can meet are compared.
    std::sort(texts.begin(), texts.end(), [](const rBox* a, const rBox* b) { return a->Rect.top() < b->Rect.top(); });
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = i + 1; j < texts.size() && texts[j]->Rect.top() < texts[i]->Rect.bottom(); ++j) {
        if (Overlap(texts[i]->Rect, texts[j]->Rect)) {
          faults.push_back(page + Describe(*texts[i]) + " overlaps " + Describe(*texts[j]));
        }
      }
    }
    for (const rBox& b : boxes) {
      if (IsTextRole(b.Role)) {
        continue;
      }
      for (const rBox* t : texts) {
        if (b.Role == TBoxRole::Band) {
          if (Overlap(b.Rect, t->Rect) && !b.Rect.contains(t->Rect)) {
            faults.push_back(page + Describe(*t) + " sticks out of a band");
          }
        } else if (Overlap(LineArea(b), t->Rect)) {
          faults.push_back(page + "a line " + Describe(b) + " crosses " + Describe(*t));
        }
      }
    }
  }
  return faults;
}

}  // namespace tunorra::test
