// The catalogue as tunorra-library writes it, read back by poppler-utils as a viewer or a printer reads it.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "CatalogueFixture.h"
#include "catalogue/CatalogueOrder.h"
#include "library/ReferencesFile.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace tunorra {
namespace {

using test::EnvironmentWith;
using test::MixedLibrary;
using test::rRunResult;
using test::RunProcess;
using test::Shown;
using test::TTempDir;

class CataloguePdfTest : public ::testing::Test {
 protected:
  // Writes `entries` as a references file, keeping their references.
  std::string Library(const std::vector<Block>& entries) {
    TLists list;
    for (const Block& e : entries) {
      list.AddEntry(e.Name, e.Path, e.Kind);
      list.SetCurrentReference(e.Reference);
    }
    const std::string refs = Dir / "lib.trf";
    EXPECT_TRUE(SaveReferences(list, refs));
    return refs;
  }

  rRunResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), TUNORRA_LIBRARY_BINARY);
    return RunProcess(args, Environment());
  }

  std::vector<std::string> Environment() const {
    return EnvironmentWith({{"HOME", Dir.Path()},
                            {"XDG_CONFIG_HOME", Dir / "config"},
                            {"XDG_DATA_HOME", Dir / "data"},
                            {"QT_QPA_PLATFORM", std::nullopt},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt}});
  }

  std::string Poppler(const std::vector<std::string>& argv) {
    const rRunResult r = RunProcess(argv, EnvironmentWith({}));
    EXPECT_EQ(r.Status, 0) << argv[0] << ": " << r.Err;
    return r.Out;
  }

  TTempDir Dir;
};

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\f' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// Finds each of `wanted` in `text` after the one before; returns the first that is missing (or empty).
std::string FirstMissing(const std::string& text, const std::vector<std::string>& wanted, size_t& at) {
  for (const std::string& w : wanted) {
    const size_t found = text.find(w, at);
    if (found == std::string::npos) {
      return w;
    }
    at = found + w.size();
  }
  return std::string();
}

// Scripts that pdftotext gives back in the order they were written (right-to-left text comes back in the order
// it is seen, and is checked on the rendered page instead).
std::vector<Block> LeftToRightLibrary() {
  std::vector<Block> entries;
  for (const Block& e : MixedLibrary(16)) {
    const std::string shown = Shown(e);
    if (shown.find("\xD9") == std::string::npos && shown.find("\xD7") == std::string::npos) {
      entries.push_back(e);
    }
  }
  return entries;
}

TEST_F(CataloguePdfTest, BookHoldsEveryReferenceAndNameInOrderThenTheIndex) {
  const std::vector<Block> entries = LeftToRightLibrary();
  const rRunResult r = Tool({"catalogue", "--refs", Library(entries), "--out", Dir / "book.pdf"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");  // quick work prints no progress
  const std::string text = WithoutBlanks(Poppler({"pdftotext", "-raw", "-enc", "UTF-8", Dir / "book.pdf", "-"}));

  const std::vector<rCatalogueLine> lines = BookOrder(entries);
  std::vector<std::string> book;
  for (const rCatalogueLine& l : lines) {
    book.push_back(std::to_string(l.Entry->Reference));
    book.push_back(WithoutBlanks(l.Display));
  }
  size_t at = 0;
  EXPECT_EQ(FirstMissing(text, book, at), "");
  std::vector<std::string> index = {"Index"};
  for (size_t i : IndexOrder(lines)) {
    index.push_back(WithoutBlanks(lines[i].IndexName()));
    index.push_back(std::to_string(lines[i].Entry->Reference));
  }
  EXPECT_EQ(FirstMissing(text, index, at), "");
}

// A library of Artist/Album/NN - Title folders as a reader of the printed book meets it: each album under its
// folders' names with its tracks in order, and in the index each track with its album's name, so that the many
// "01 - Intro" tell their albums apart.
TEST_F(CataloguePdfTest, FolderAlbumsHeadTheirTracksAndNameThemInTheIndex) {
  std::vector<Block> entries;
  int32_t reference = 10100;
  for (const char* folder : {"/m/Nova Lights/Midnight Echo/", "/m/Harbour Lane/Tidal Glass/"}) {
    entries.push_back(test::Entry(reference, ekAlbum, "", folder));
    int32_t track = reference + 3;
    for (const char* name : {"03 - Drift.mp3", "01 - Intro.mp3", "02 - Neon.mp3"}) {
      entries.push_back(test::Entry(track--, ekTrack, name, folder));  // references against the numbers
    }
    reference += 100;
  }
  const rRunResult r = Tool({"catalogue", "--refs", Library(entries), "--out", Dir / "book.pdf"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string text = WithoutBlanks(Poppler({"pdftotext", "-raw", "-enc", "UTF-8", Dir / "book.pdf", "-"}));
  const std::vector<std::string> wanted = {
      "10100", "NovaLights-MidnightEcho",
      "10102", "01-Intro",
      "10101", "02-Neon",
      "10103", "03-Drift",
      "10200", "HarbourLane-TidalGlass",
      "10202", "01-Intro",
      "10201", "02-Neon",
      "10203", "03-Drift",
      "Index", "HarbourLane-TidalGlass",
      "10200", "HarbourLane-TidalGlass-01-Intro",
      "10202", "HarbourLane-TidalGlass-02-Neon",
      "10201", "HarbourLane-TidalGlass-03-Drift",
      "10203", "NovaLights-MidnightEcho",
      "10100", "NovaLights-MidnightEcho-01-Intro",
      "10102",
  };
  size_t at = 0;
  EXPECT_EQ(FirstMissing(text, wanted, at), "") << text;
}

TEST_F(CataloguePdfTest, StripsHoldEveryReferenceAndNameInOrder) {
  std::vector<Block> entries = LeftToRightLibrary();
  entries.resize(60);  // short names only: a strip cuts what its two lines cannot hold
  const rRunResult r = Tool({"catalogue", "--refs", Library(entries), "--out", Dir / "strips.pdf", "--style=strips"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string text = WithoutBlanks(Poppler({"pdftotext", "-raw", "-enc", "UTF-8", Dir / "strips.pdf", "-"}));
  std::vector<std::string> wanted;
  for (const rCatalogueLine& l : BookOrder(entries)) {
    wanted.push_back(std::to_string(l.Entry->Reference));
    if (l.Display.size() < 40) {
      wanted.push_back(WithoutBlanks(l.Display));
    }
  }
  size_t at = 0;
  EXPECT_EQ(FirstMissing(text, wanted, at), "");
}

TEST_F(CataloguePdfTest, PageCountAndPaperSizeAreAsLaidOutWithEveryFontEmbedded) {
  const std::vector<Block> entries = MixedLibrary(20);
  const std::string refs = Library(entries);
  struct rCase {
    std::vector<std::string> Options;
    rCatalogueOptions Layout;
    std::string Size;
  };
  const rCase cases[] = {
      {{}, {TCatalogueStyle::Book, TCataloguePaper::A4}, "595 x 842 pts (A4)"},
      {{"--paper", "letter"}, {TCatalogueStyle::Book, TCataloguePaper::Letter}, "612 x 792 pts (letter)"},
      {{"--style", "strips", "--paper", "A4"}, {TCatalogueStyle::Strips, TCataloguePaper::A4}, "595 x 842 pts (A4)"},
      {{"--paper=letter", "--style=Strips"},
       {TCatalogueStyle::Strips, TCataloguePaper::Letter},
       "612 x 792 pts (letter)"},
  };
  for (const rCase& c : cases) {
    std::vector<std::string> args = {"catalogue", "--refs", refs, "--out", Dir / "c.pdf"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const rRunResult r = Tool(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    TLists list;
    ASSERT_TRUE(LoadReferences(list, refs));
    std::vector<Block> loaded;
    for (bool more = list.GotoFirst(); more; more = list.GotoNext()) {
      loaded.push_back(list.GetCurrent()->Detached());
    }
    const size_t pages = LayOutCatalogue(loaded, c.Layout).value().Pages.size();
    const std::string info = Poppler({"pdfinfo", Dir / "c.pdf"});
    EXPECT_NE(info.find("\nPages:           " + std::to_string(pages) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nPage size:       " + c.Size + "\n"), std::string::npos) << info;

    std::istringstream fonts(Poppler({"pdffonts", Dir / "c.pdf"}));
    std::string line;
    std::getline(fonts, line);
    std::getline(fonts, line);  // the heading and its underline
    std::vector<std::string> names;
    while (std::getline(fonts, line)) {
      std::istringstream fields(line);
      std::string name, type1, type2, encoding, embedded;
      fields >> name >> type1 >> type2 >> encoding >> embedded;
      names.push_back(name);
      EXPECT_EQ(embedded, "yes") << line;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "DejaVuSans"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "DejaVuSans-Bold"), names.end());
  }
}

// Every dark pixel of a rendered page lies inside a box the layout placed (so nothing is drawn where the layout
// does not know of it, and no text runs out of its box into another), every text box has ink in it, and every
// album heading's band is painted in its grey wherever nothing else lies on it (a band is too light to count as
// ink).
TEST_F(CataloguePdfTest, RenderedPagesHaveInkOnlyInsideTheLayoutsBoxes) {
  int bandsSeen = 0;
  const std::vector<Block> entries = MixedLibrary(16);
  const std::string refs = Library(entries);
  TLists list;
  ASSERT_TRUE(LoadReferences(list, refs));
  std::vector<Block> loaded;
  for (bool more = list.GotoFirst(); more; more = list.GotoNext()) {
    loaded.push_back(list.GetCurrent()->Detached());
  }
  constexpr int kDpi = 144;
  constexpr qreal kScale = kDpi / 72.0;
  for (const TCatalogueStyle style : {TCatalogueStyle::Book, TCatalogueStyle::Strips}) {
    const rCatalogueLayout layout = LayOutCatalogue(loaded, {style, TCataloguePaper::A4}).value();
    const rRunResult r = Tool({"catalogue", "--refs", refs, "--out", Dir / "ink.pdf", "--style",
                               style == TCatalogueStyle::Book ? "book" : "strips"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // The first page, one from the middle and the last (in the book: the index).
    for (const size_t page : {size_t{1}, layout.Pages.size() / 2, layout.Pages.size()}) {
      const std::string stem = Dir / ("page" + std::to_string(page));
      Poppler({"pdftoppm", "-r", std::to_string(kDpi), "-f", std::to_string(page), "-l", std::to_string(page), "-png",
               "-singlefile", Dir / "ink.pdf", stem});
      const QImage rendered = QImage(QString::fromStdString(stem + ".png")).convertToFormat(QImage::Format_Grayscale8);
      ASSERT_FALSE(rendered.isNull());
      QImage allowed(rendered.size(), QImage::Format_Grayscale8);
      allowed.fill(0);
      {
        QPainter paint(&allowed);
        paint.scale(kScale, kScale);
        for (const rBox& b : layout.Pages[page - 1].Boxes) {
          // Glyphs may reach a little past their advance and their font's ascent; lines are as thick as their pen.
          const QRectF area = IsTextRole(b.Role) ? b.Rect.adjusted(-1.5, -1, 1.5, 1)
                                                 : b.Rect.normalized().adjusted(-1.5, -1.5, 1.5, 1.5);
          paint.fillRect(area, Qt::white);
        }
      }
      int stray = 0;
      QPoint firstStray;
      for (int y = 0; y < rendered.height(); ++y) {
        const uchar* ink = rendered.constScanLine(y);
        const uchar* ok = allowed.constScanLine(y);
        for (int x = 0; x < rendered.width(); ++x) {
          if (ink[x] < 160 && ok[x] == 0) {
            if (stray++ == 0) {
              firstStray = QPoint(x, y);
            }
          }
        }
      }
      EXPECT_EQ(stray, 0) << "page " << page << ": dark pixels outside every box, the first at " << firstStray.x()
                          << "," << firstStray.y();
      for (const rBox& b : layout.Pages[page - 1].Boxes) {
        if (!IsTextRole(b.Role) || b.Text.trimmed().isEmpty()) {
          continue;
        }
        const QRect area = QRectF(b.Rect.topLeft() * kScale, b.Rect.bottomRight() * kScale).toAlignedRect();
        int dark = 0;
        for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), rendered.height() - 1); ++y) {
          for (int x = std::max(area.left(), 0); x <= std::min(area.right(), rendered.width() - 1); ++x) {
            dark += rendered.pixelColor(x, y).value() < 160 ? 1 : 0;
          }
        }
        EXPECT_GT(dark, 0) << "page " << page << ": no ink in '" << b.Text.toStdString() << "'";
      }
      // What lies on the bands (their texts, any line), as widely as ink may reach past its box.
      QImage covered(rendered.size(), QImage::Format_Grayscale8);
      covered.fill(0);
      {
        QPainter paint(&covered);
        paint.scale(kScale, kScale);
        for (const rBox& b : layout.Pages[page - 1].Boxes) {
          if (b.Role != TBoxRole::Band) {
            paint.fillRect(b.Rect.normalized().adjusted(-1.5, -1.5, 1.5, 1.5), Qt::white);
          }
        }
      }
      for (const rBox& b : layout.Pages[page - 1].Boxes) {
        if (b.Role != TBoxRole::Band) {
          continue;
        }
        ++bandsSeen;
        const int grey = qGray(b.Colour);
        // Inside its edges, where the rendering's smoothing does not reach.
        const QRect area =
            QRectF(b.Rect.topLeft() * kScale, b.Rect.bottomRight() * kScale).toAlignedRect().adjusted(2, 2, -2, -2);
        int checked = 0;
        int wrong = 0;
        QPoint firstWrong;
        for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), rendered.height() - 1); ++y) {
          const uchar* shade = rendered.constScanLine(y);
          const uchar* other = covered.constScanLine(y);
          for (int x = std::max(area.left(), 0); x <= std::min(area.right(), rendered.width() - 1); ++x) {
            if (other[x] != 0) {
              continue;
            }
            ++checked;
            if (std::abs(int(shade[x]) - grey) > 2 && wrong++ == 0) {
              firstWrong = QPoint(x, y);
            }
          }
        }
        EXPECT_GT(checked, area.width() * area.height() / 4) << "page " << page << ": a band hidden under its texts";
        EXPECT_EQ(wrong, 0) << "page " << page << ": " << wrong << " of " << checked << " pixels of a band not grey "
                            << grey << ", the first at " << firstWrong.x() << "," << firstWrong.y() << " ("
                            << int(rendered.constScanLine(firstWrong.y())[firstWrong.x()]) << ")";
      }
    }
  }
  EXPECT_GT(bandsSeen, 0) << "no page rendered holds an album heading";
}

TEST_F(CataloguePdfTest, GoesToTheDesktopOrWhereverOutSaysAndAFailureLeavesNoFile) {
  const std::string refs = Library(MixedLibrary(1));
  const std::string library = test::ReadFile(refs);
  rRunResult r = Tool({"catalogue", "--refs", refs});  // the desktop folder is made, as for the report
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(test::ReadFile(Dir / "Desktop/Tunorra Catalogue.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(std::filesystem::directory_iterator(Dir / "Desktop")->path().filename(), "Tunorra Catalogue.pdf");
  EXPECT_EQ(r.Out, "catalogue written to " + Dir / "Desktop/Tunorra Catalogue.pdf" + "\n");

  r = Tool({"catalogue", "--refs", refs, "--out", "/dev/stdout"});  // to a pipe, as into `lp`
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.substr(0, 5), "%PDF-");
  EXPECT_NE(r.Out.find("%%EOF"), std::string::npos);
  EXPECT_EQ(r.Out.find("catalogue written"), std::string::npos);  // the pipe holds the PDF alone

  struct rCase {
    std::vector<std::string> Args;
    std::string Unwritten;
  };
  const std::string cut = Dir / "cut.trf";
  test::WriteFile(cut, library.substr(0, library.size() - 3));
  const rCase failures[] = {
      {{"--refs", refs, "--out", Dir / "no/such/folder/c.pdf"}, Dir / "no/such/folder/c.pdf"},
      {{"--refs", cut, "--out", Dir / "cut.pdf"}, Dir / "cut.pdf"},                 // a references file cut short
      {{"--refs", Dir / "none.trf", "--out", Dir / "none.pdf"}, Dir / "none.pdf"},  // none at all
  };
  for (const rCase& c : failures) {
    std::vector<std::string> args = {"catalogue"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    r = Tool(args);
    EXPECT_EQ(r.Status, 1) << c.Unwritten;
    EXPECT_EQ(r.Err.rfind("tunorra-library: ", 0), 0u) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(c.Unwritten));
  }
  r = Tool({"catalogue", "--refs", refs, "--out", refs});  // never over the library itself
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(test::ReadFile(refs), library);
}

TEST_F(CataloguePdfTest, NeedsNoDisplayWhateverPlatformTheSessionNames) {
  const std::string refs = Library(MixedLibrary(1));
  std::vector<std::string> env = Environment();
  env.push_back("QT_QPA_PLATFORM=xcb");  // a desktop session's setting, here without any display
  const rRunResult r = RunProcess({TUNORRA_LIBRARY_BINARY, "catalogue", "--refs", refs, "--out", Dir / "c.pdf"}, env);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(test::ReadFile(Dir / "c.pdf").substr(0, 5), "%PDF-");
}

TEST_F(CataloguePdfTest, BadOptionsAreUsageErrors) {
  const std::string refs = Library(MixedLibrary(1));
  const std::vector<std::vector<std::string>> cases = {
      {"catalogue", "--refs", refs, "--paper", "a5"},  {"catalogue", "--refs", refs, "--style"},
      {"catalogue", "--refs", refs, "--style=poster"}, {"catalogue", "--refs", refs, "--lf"},
      {"catalogue", "--refs", refs, "extra"},          {"report", "--refs", refs, "--paper", "a4"},
      {"list", "--refs", refs, "--style", "book"},
  };
  for (const auto& args : cases) {
    const rRunResult r = Tool(args);
    EXPECT_EQ(r.Status, 2) << args.back();
    EXPECT_NE(r.Err.find("Try 'tunorra-library --help'"), std::string::npos) << r.Err;
  }
}

}  // namespace
}  // namespace tunorra
