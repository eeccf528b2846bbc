#include "catalogue/CatalogueLayout.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <map>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueOrder.h"

namespace tunorra {
namespace {

using test::Entry;
using test::LayoutFaults;
using test::MixedLibrary;

struct rStyleCase {
  TCatalogueStyle Style;
  TCataloguePaper Paper;
  QSizeF Size;
};

const rStyleCase kStyles[] = {
    {TCatalogueStyle::Book, TCataloguePaper::A4, {595, 842}},
    {TCatalogueStyle::Book, TCataloguePaper::Letter, {612, 792}},
    {TCatalogueStyle::Strips, TCataloguePaper::A4, {595, 842}},
    {TCatalogueStyle::Strips, TCataloguePaper::Letter, {612, 792}},
};

rCatalogueLayout LayOut(const std::vector<Block>& entries, TCatalogueStyle style,
                        TCataloguePaper paper = TCataloguePaper::A4) {
  rCatalogueOptions options;
  options.Style = style;
  options.Paper = paper;
  TResult<rCatalogueLayout> layout = LayOutCatalogue(entries, options);
  EXPECT_TRUE(layout) << layout.Error();
  return layout ? std::move(layout).value() : rCatalogueLayout();
}

std::vector<const rBox*> BoxesOf(const rCatalogueLayout& layout, TBoxRole role) {
  std::vector<const rBox*> out;
  for (const rCataloguePage& page : layout.Pages) {
    for (const rBox& b : page.Boxes) {
      if (b.Role == role) {
        out.push_back(&b);
      }
    }
  }
  return out;
}

QString WithoutBlanks(QString text) {
  return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

TEST(CatalogueLayoutTest, NoTextOverlapsAnotherInAnyStyleOrPaper) {
  // Long names, a long single word, right-to-left and CJK scripts, combining marks, and enough entries for many
  // pages, an index in two columns and full pages of strips.
  const std::vector<Block> entries = MixedLibrary(60);
  for (const rStyleCase& c : kStyles) {
    const rCatalogueLayout layout = LayOut(entries, c.Style, c.Paper);
    EXPECT_NEAR(layout.PageSize.width(), c.Size.width(), 0.5);
    EXPECT_NEAR(layout.PageSize.height(), c.Size.height(), 0.5);
    EXPECT_GT(layout.Pages.size(), 5u);
    const std::vector<std::string> faults = LayoutFaults(layout);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
    // Every entry's reference is placed once (twice in a book: once more in its index).
    EXPECT_EQ(BoxesOf(layout, TBoxRole::Reference).size(), entries.size());
  }
}

// The progress a large catalogue shows counts each entry once per pass: the book's rows, then its index, the
// strips; every pass ends at the number of entries.
TEST(CatalogueLayoutTest, ProgressCountsEachEntryOncePerPass) {
  const std::vector<Block> entries = MixedLibrary(60);
  for (const TCatalogueStyle style : {TCatalogueStyle::Book, TCatalogueStyle::Strips}) {
    std::map<std::string, std::pair<int64_t, int64_t>> passes;  // what: the last done, of total
    std::vector<std::string> order;
    rCatalogueOptions options;
    options.Style = style;
    const TResult<rCatalogueLayout> laid =
        LayOutCatalogue(entries, options, [&](std::string_view what, int64_t done, int64_t total) {
          const std::string name(what);
          if (passes.count(name) == 0) {
            order.push_back(name);
          }
          EXPECT_LE(done, total) << name;
          EXPECT_GE(done, passes[name].first) << name;
          passes[name] = {done, total};
        });
    ASSERT_TRUE(laid) << laid.Error();
    const std::vector<std::string> expected =
        style == TCatalogueStyle::Book ? std::vector<std::string>{"entries laid out", "index entries laid out"}
                                       : std::vector<std::string>{"entries laid out"};
    EXPECT_EQ(order, expected);
    for (const auto& [what, last] : passes) {
      EXPECT_EQ(last.first, static_cast<int64_t>(entries.size())) << what;
      EXPECT_EQ(last.second, static_cast<int64_t>(entries.size())) << what;
    }
  }
}

TEST(CatalogueLayoutTest, BookRowsFollowTheOrderWithRunningHeadersAndPageNumbers) {
  const std::vector<Block> entries = MixedLibrary(30);
  const rCatalogueLayout layout = LayOut(entries, TCatalogueStyle::Book);
  const std::vector<rCatalogueLine> lines = BookOrder(entries);
  size_t next = 0;
  const QString total = QString::number(layout.Pages.size());
  bool inIndex = false;
  int continuedPages = 0;
  for (size_t p = 0; p < layout.Pages.size(); ++p) {
    QString first;
    QString last;
    QString range;
    QString footer;
    QString continued;
    for (const rBox& b : layout.Pages[p].Boxes) {
      if (b.Role == TBoxRole::Continued) {
        continued += b.Text;
      }
      if (b.Role == TBoxRole::Reference && first.isEmpty() && next < lines.size() && lines[next].InAlbum) {
        // A page that begins inside an album's block names the album first.
        size_t album = next;
        while (lines[album].InAlbum) {
          --album;
        }
        EXPECT_EQ(continued, CatalogueText(lines[album].Display) + QStringLiteral(" (continued)")) << "page " << p + 1;
        ++continuedPages;
      }
      if (b.Role == TBoxRole::Reference) {
        ASSERT_LT(next, lines.size());
        EXPECT_EQ(b.Text, QString::number(lines[next++].Entry->Reference));
        if (first.isEmpty()) {
          first = b.Text;
        }
        last = b.Text;
      } else if (b.Role == TBoxRole::IndexTitle) {
        inIndex = true;
      } else if (b.Role == TBoxRole::Header && b.Text != QStringLiteral("Tunorra Catalogue")) {
        range = b.Text;
      } else if (b.Role == TBoxRole::Footer) {
        footer = b.Text;
      }
    }
    EXPECT_EQ(footer, QStringLiteral("Page %1 of %2").arg(p + 1).arg(total));
    if (inIndex) {
      EXPECT_TRUE(range.startsWith(QStringLiteral("Index"))) << range.toStdString();
    } else {
      EXPECT_EQ(range, first == last ? first : first + QStringLiteral(" \u2013 ") + last) << "page " << p + 1;
    }
  }
  EXPECT_EQ(next, lines.size());
  EXPECT_GT(continuedPages, 0);
  EXPECT_EQ(BoxesOf(layout, TBoxRole::Continued).size(), static_cast<size_t>(continuedPages));
  EXPECT_TRUE(inIndex);
  EXPECT_EQ(BoxesOf(layout, TBoxRole::IndexReference).size(), entries.size());
  // Albums are shaded headings with their tracks indented under them; playlists are marked.
  EXPECT_EQ(BoxesOf(layout, TBoxRole::Band).size(), 30u);
  const std::vector<const rBox*> tags = BoxesOf(layout, TBoxRole::Tag);
  EXPECT_EQ(std::count_if(tags.begin(), tags.end(), [](const rBox* b) { return b->Text == "PLAYLIST"; }), 7);
  std::map<double, int> referenceColumns;
  for (const rBox* b : BoxesOf(layout, TBoxRole::Reference)) {
    ++referenceColumns[std::round(b->Rect.left())];
  }
  ASSERT_EQ(referenceColumns.size(), 2u);  // top-level entries and, further in, album tracks
  EXPECT_EQ(referenceColumns.rbegin()->second, 30 * 12);
}

TEST(CatalogueLayoutTest, OverlongNamesWrapOrShrinkAndLoseNothingInTheBook) {
  const std::string longName(
      "An overlong name that wraps: it goes on and on and on, well beyond what fits on one line of the page, "
      "and further still, over several lines, until it finally ends here");
  const std::vector<Block> entries = {
      Entry(10001, ekTrack, "Fits.mp3"),
      Entry(10002, ekTrack, longName + ".mp3"),
      Entry(10003, ekTrack, std::string(300, 'W') + ".mp3"),  // one word: broken anywhere
      Entry(10004, ekTrack, std::string(40, 'M') + ".mp3"),   // a little too long: shrinks or wraps
      Entry(1234567, ekTrack, "Seven digits.mp3"),            // references grow past five digits
  };
  const rCatalogueLayout layout = LayOut(entries, TCatalogueStyle::Book);
  std::map<int, std::vector<const rBox*>> namesAfter;  // name lines by the reference before them
  int current = 0;
  for (const rBox& b : layout.Pages.front().Boxes) {
    if (b.Role == TBoxRole::Reference) {
      current = b.Text.toInt();
    } else if (b.Role == TBoxRole::Name) {
      namesAfter[current].push_back(&b);
    }
  }
  const qreal right = layout.PageSize.width() - 42 + 0.01;
  const QFont& baseFont = layout.Fonts[namesAfter[10001].front()->Font];
  for (const Block& e : entries) {
    const std::vector<const rBox*>& name = namesAfter[e.Reference];
    ASSERT_FALSE(name.empty());
    QString joined;
    for (const rBox* b : name) {
      EXPECT_LE(b->Rect.right(), right) << e.Name;
      joined += b->Text;
    }
    EXPECT_EQ(WithoutBlanks(joined), WithoutBlanks(CatalogueText(test::Shown(e)))) << e.Name;
  }
  EXPECT_EQ(namesAfter[10001].size(), 1u);
  EXPECT_GE(namesAfter[10002].size(), 2u);
  EXPECT_GE(namesAfter[10003].size(), 3u);
  const rBox& m = *namesAfter[10004].front();
  EXPECT_TRUE(namesAfter[10004].size() == 2 || layout.Fonts[m.Font].pointSizeF() < baseFont.pointSizeF());
  EXPECT_TRUE(LayoutFaults(layout).empty());
}

TEST(CatalogueLayoutTest, StripsHoldTwoEntriesEachTwentyToAPageWithCentredNames) {
  std::vector<Block> entries = MixedLibrary(12);
  entries.push_back(Entry(2000000, ekTrack, std::string(120, 'X') + " tail.mp3"));
  for (const rStyleCase& c : kStyles) {
    if (c.Style != TCatalogueStyle::Strips) {
      continue;
    }
    const rCatalogueLayout layout = LayOut(entries, c.Style, c.Paper);
    const size_t strips = (entries.size() + 1) / 2;
    size_t frames = 0;
    for (size_t p = 0; p < layout.Pages.size(); ++p) {
      std::map<long, std::vector<const rBox*>> namesByCentre;
      size_t pageFrames = 0;
      size_t marks = 0;
      for (const rBox& b : layout.Pages[p].Boxes) {
        pageFrames += b.Role == TBoxRole::Frame ? 1 : 0;
        marks += b.Role == TBoxRole::CutMark ? 1 : 0;
        if (b.Role == TBoxRole::Name) {
          namesByCentre[std::lround(b.Rect.center().x() * 100)].push_back(&b);
        }
      }
      EXPECT_GT(marks, 0u);
      if (p + 1 < layout.Pages.size()) {
        EXPECT_GE(pageFrames / 4, 10u) << "page " << p + 1;
      }
      frames += pageFrames;
      // Name lines are centred in their place: one centre per column of strips.
      const size_t columns = std::min<size_t>(2, pageFrames / 4);
      EXPECT_EQ(namesByCentre.size(), columns) << "page " << p + 1;
    }
    EXPECT_EQ(frames / 4, strips);
    EXPECT_EQ(BoxesOf(layout, TBoxRole::Reference).size(), entries.size());
    // A name too long for a strip's two lines is cut, visibly.
    const std::vector<const rBox*> names = BoxesOf(layout, TBoxRole::Name);
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const rBox* b) { return b->Text.endsWith(u'\u2026'); }));
    EXPECT_TRUE(LayoutFaults(layout).empty());
  }
}

TEST(CatalogueLayoutTest, AnEmptyLibraryGivesOnePageThatSaysSo) {
  for (const rStyleCase& c : kStyles) {
    const rCatalogueLayout layout = LayOut({}, c.Style, c.Paper);
    ASSERT_EQ(layout.Pages.size(), 1u);
    const std::vector<const rBox*> notice = BoxesOf(layout, TBoxRole::Notice);
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice.front()->Text, QStringLiteral("No Albums Or Tracks Available"));
  }
}

}  // namespace
}  // namespace tunorra
