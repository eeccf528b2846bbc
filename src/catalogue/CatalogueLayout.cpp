#include "catalogue/CatalogueLayout.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "catalogue/CatalogueOrder.h"

namespace tunorra {
namespace {

constexpr char kFamily[] = "DejaVu Sans";
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kPlaylistGrey = 0xFF505050;
constexpr QRgb kTagGrey = 0xFF606060;
constexpr QRgb kHeaderGrey = 0xFF404040;
constexpr QRgb kBandGrey = 0xFFE2E2E2;
constexpr QRgb kFrameGrey = 0xFFA0A0A0;

constexpr int kProgressStep = 2048;

// Fonts are used at many sizes once names shrink; each (weight, size) is made, and measured, once.
class TFonts {
 public:
  TFonts(const QPaintDevice* device, std::vector<QFont>& fonts) : Device_(device), Fonts_(fonts) {}

  uint16_t Get(bool bold, qreal size) {
    const auto key = std::make_pair(bold, static_cast<int>(std::lround(size * 100)));
    const auto found = Ids_.find(key);
    if (found != Ids_.end()) {
      return found->second;
    }
    QFont font(QString::fromLatin1(kFamily));
    font.setPointSizeF(size);
    font.setBold(bold);
    // Unhinted advances are the font's own at every size, so what is measured here is what the PDF shows.
    font.setHintingPreference(QFont::PreferNoHinting);
    // No ligatures where a script does not need them: a PDF viewer's search and pdftotext then find "fi" as two
    // letters, not as one ligature glyph. Scripts that need shaping keep it.
    font.setStyleStrategy(QFont::PreferNoShaping);
    const auto id = static_cast<uint16_t>(Fonts_.size());
    Fonts_.push_back(font);
    Metrics_.emplace_back(font, Device_);
    Ids_.emplace(key, id);
    return id;
  }

  const QFontMetricsF& Metrics(uint16_t id) const { return Metrics_[id]; }
  const QFont& Font(uint16_t id) const { return Fonts_[id]; }
  const QPaintDevice* Device() const { return Device_; }

 private:
  const QPaintDevice* Device_;
  std::vector<QFont>& Fonts_;
  std::deque<QFontMetricsF> Metrics_;
  std::map<std::pair<bool, int>, uint16_t> Ids_;
};

// How a text is to be fitted into its place.
struct rFitRule {
  bool Bold = false;
  qreal Size = 10;     // the size it has when it fits
  qreal MinSize = 10;  // the least it shrinks to
  int Lines = 1;       // lines it may take before it shrinks
  int MaxLines = 1;    // lines it may take at its least size; beyond that the last one is cut with an ellipsis
};

struct rFittedLine {
  QString Text;
  qreal Width = 0;
};

struct rFitted {
  uint16_t Font = 0;
  std::vector<rFittedLine> Lines;
};

class TFitter {
 public:
  explicit TFitter(TFonts& fonts) : Fonts_(fonts) {}

  rFitted Fit(const QString& text, const rFitRule& rule, qreal width) {
    width = std::max<qreal>(width, 1);
    for (qreal size = rule.Size; size > rule.MinSize + 0.01; size -= 0.5) {
      rFitted fitted;
      if (TryFit(text, Fonts_.Get(rule.Bold, size), width, rule.Lines, fitted)) {
        return fitted;
      }
    }
    rFitted fitted;
    if (TryFit(text, Fonts_.Get(rule.Bold, rule.MinSize), width, std::max(rule.MaxLines, 1), fitted)) {
      return fitted;
    }
    return Cut(text, fitted.Font, width, std::max(rule.MaxLines, 1));
  }

 private:
  struct rBreak {
    qsizetype Start;
    qsizetype Length;
  };

  // Line breaks of `text` at `width`, at word boundaries where there are any; at most `limit` lines are made.
  std::vector<rBreak> Wrap(const QString& text, uint16_t font, qreal width, int limit) {
    QTextLayout layout(text, Fonts_.Font(font), Fonts_.Device());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<rBreak> breaks;
    layout.beginLayout();
    while (static_cast<int>(breaks.size()) < limit) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) {
        break;
      }
      line.setLineWidth(width);
      breaks.push_back({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return breaks;
  }

  rFittedLine Line(const QString& text, uint16_t font) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace()) {
      --end;
    }
    rFittedLine line{text.left(end), 0};
    line.Width = Fonts_.Metrics(font).horizontalAdvance(line.Text);
    return line;
  }

  bool TryFit(const QString& text, uint16_t font, qreal width, int lines, rFitted& fitted) {
    fitted.Font = font;
    fitted.Lines.clear();
    const qreal whole = Fonts_.Metrics(font).horizontalAdvance(text);
    if (whole <= width) {
      fitted.Lines.push_back(Line(text, font));
      return true;
    }
    if (lines <= 1) {
      return false;
    }
    const std::vector<rBreak> breaks = Wrap(text, font, width, lines + 1);
    if (static_cast<int>(breaks.size()) > lines) {
      return false;
    }
    for (const rBreak& b : breaks) {
      fitted.Lines.push_back(Line(text.mid(b.Start, b.Length), font));
      if (fitted.Lines.back().Width > width) {
        return false;  // a single character wider than the place
      }
    }
    return true;
  }

  // The first `lines` lines of the text, the last of them ending with an ellipsis.
  rFitted Cut(const QString& text, uint16_t font, qreal width, int lines) {
    rFitted fitted;
    fitted.Font = font;
    const std::vector<rBreak> breaks = Wrap(text, font, width, lines);
    for (size_t i = 0; i < breaks.size(); ++i) {
      const bool last = i + 1 == breaks.size();
      rFittedLine line = Line(last ? text.mid(breaks[i].Start) : text.mid(breaks[i].Start, breaks[i].Length), font);
      if (line.Width > width) {
        line.Text = Fonts_.Metrics(font).elidedText(line.Text, Qt::ElideRight, width);
        line.Width = Fonts_.Metrics(font).horizontalAdvance(line.Text);
      }
      fitted.Lines.push_back(std::move(line));
    }
    return fitted;
  }

  TFonts& Fonts_;
};

TStatus EnsureFont() {
  if (QFontDatabase::families().contains(QString::fromLatin1(kFamily))) {
    return {};
  }
  for (const char* file : kFontFiles) {
    QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  }
  if (!QFontDatabase::families().contains(QString::fromLatin1(kFamily))) {
    return Fail("the font DejaVu Sans is not installed (Debian package fonts-dejavu-core)");
  }
  return {};
}

QSizeF PaperSize(TCataloguePaper paper) {
  const QPageSize size(paper == TCataloguePaper::Letter ? QPageSize::Letter : QPageSize::A4);
  return size.sizePoints();
}

QString ReferenceText(int32_t reference) {
  return QString::number(reference);
}

// The first character of a name, as a capital, for the index's running header.
QString Initial(const QString& name) {
  if (name.isEmpty()) {
    return QString();
  }
  const qsizetype n = name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate() ? 2 : 1;
  return name.left(n).toUpper();
}

// Shared by both styles: the page list, the fonts and the plain box makers.
class TLayoutBase {
 public:
  TLayoutBase(rCatalogueLayout& out, const QPaintDevice* device, const TCatalogueProgress& progress)
      : Out_(out), Fonts_(device, out.Fonts), Fitter_(Fonts_), Progress_(progress) {}

 protected:
  rBox Text(TBoxRole role, uint16_t font, QRgb colour, qreal x, qreal baseline, QString text, qreal width) const {
    const QFontMetricsF& m = Fonts_.Metrics(font);
    rBox box;
    box.Role = role;
    box.Font = font;
    box.Colour = colour;
    box.Rect = QRectF(x, baseline - m.ascent(), width, m.ascent() + m.descent());
    box.Baseline = QPointF(x, baseline);
    box.Text = std::move(text);
    return box;
  }
  rBox Text(TBoxRole role, uint16_t font, QRgb colour, qreal x, qreal baseline, const QString& text) const {
    return Text(role, font, colour, x, baseline, text, Fonts_.Metrics(font).horizontalAdvance(text));
  }
  static rBox Line(TBoxRole role, QRgb colour, QPointF from, QPointF to) {
    rBox box;
    box.Role = role;
    box.Colour = colour;
    box.Rect = QRectF(from, to);
    return box;
  }
  static rBox Fill(TBoxRole role, QRgb colour, const QRectF& rect) {
    rBox box;
    box.Role = role;
    box.Colour = colour;
    box.Rect = rect;
    return box;
  }
  qreal MaxAdvance(uint16_t font, const std::vector<rCatalogueLine>& lines) const {
    qreal widest = Fonts_.Metrics(font).horizontalAdvance(QStringLiteral("00000"));
    for (const rCatalogueLine& l : lines) {
      widest = std::max(widest, Fonts_.Metrics(font).horizontalAdvance(ReferenceText(l.Entry->Reference)));
    }
    return widest;
  }
  void Tell(const char* what, size_t done, size_t total) const {
    if (Progress_ && (done % kProgressStep == 0 || done == total)) {
      Progress_(what, static_cast<int64_t>(done), static_cast<int64_t>(total));
    }
  }

  rCatalogueLayout& Out_;
  TFonts Fonts_;
  TFitter Fitter_;
  const TCatalogueProgress& Progress_;
};

// The book: a running header (title; the first and last reference of the page), rows of reference and name,
// albums as shaded headings with their tracks indented below, then an index of names in two columns, and the page
// number at the foot of every page.
class TBookLayout : public TLayoutBase {
 public:
  TBookLayout(rCatalogueLayout& out, const QPaintDevice* device, const TCatalogueProgress& progress)
      : TLayoutBase(out, device, progress) {
    const QSizeF page = Out_.PageSize;
    Left_ = 42;
    Right_ = page.width() - 42;
    HeaderFont_ = Fonts_.Get(false, 9);
    RangeFont_ = Fonts_.Get(true, 11);
    FooterFont_ = Fonts_.Get(false, 9);
    const QFontMetricsF& range = Fonts_.Metrics(RangeFont_);
    HeaderBaseline_ = 36 + range.ascent();
    RuleY_ = 36 + range.ascent() + range.descent() + 4;
    BodyTop_ = RuleY_ + 10;
    const QFontMetricsF& footer = Fonts_.Metrics(FooterFont_);
    FooterBaseline_ = page.height() - 30 - footer.descent();
    BodyBottom_ = FooterBaseline_ - footer.ascent() - 12;

    RefFont_ = Fonts_.Get(true, 16);
    AlbumRefFont_ = Fonts_.Get(true, 18);
    TagFont_ = Fonts_.Get(true, 7.5);
    IndexRefFont_ = Fonts_.Get(true, 9.5);
    const qreal tagWidth = std::max(Fonts_.Metrics(TagFont_).horizontalAdvance(QStringLiteral("PLAYLIST")),
                                    Fonts_.Metrics(TagFont_).horizontalAdvance(QStringLiteral("ALBUM")));
    TagColumn_ = tagWidth + 10;
  }

  void Run(const std::vector<rCatalogueLine>& lines) {
    RefColumn_ = std::max(MaxAdvance(RefFont_, lines), MaxAdvance(AlbumRefFont_, lines)) + 12;
    TrackRefColumn_ = MaxAdvance(RefFont_, lines) + 12;
    if (lines.empty()) {
      NewPage();
      const uint16_t font = Fonts_.Get(true, 16);
      Page().Boxes.push_back(Text(TBoxRole::Notice, font, kBlack, Left_, BodyTop_ + Fonts_.Metrics(font).ascent(),
                                  QStringLiteral("No Albums Or Tracks Available")));
    }
    const rCatalogueLine* heading = nullptr;  // the album whose tracks are being placed
    for (size_t i = 0; i < lines.size(); ++i) {
      const rCatalogueLine& line = lines[i];
      Row row = EntryRow(line);
      qreal before = 2;
      if (line.Entry->Kind == ekAlbum && !line.InAlbum) {
        before = 8;
      } else if (!line.InAlbum && i > 0 && (lines[i - 1].InAlbum || lines[i - 1].Entry->Kind == ekAlbum)) {
        before = 8;  // the end of an album's block
      }
      qreal keep = row.Height;
      if (line.Entry->Kind == ekAlbum && !line.InAlbum && i + 1 < lines.size() && lines[i + 1].InAlbum) {
        keep += 2 + EntryRow(lines[i + 1]).Height;  // a heading never ends a page
      }
      if (line.Entry->Kind == ekAlbum && !line.InAlbum) {
        heading = &line;
      } else if (!line.InAlbum) {
        heading = nullptr;
      }
      Place(std::move(row), before, keep, line.Entry->Reference, line.InAlbum ? heading : nullptr);
      Tell("entries laid out", i + 1, lines.size());
    }
    const size_t bookPages = Out_.Pages.size();
    if (!lines.empty()) {
      Index(lines);
    }
    Decorate(bookPages);
  }

 private:
  struct Row {
    std::vector<rBox> Boxes;  // placed as though the row's top were at 0
    qreal Height = 0;
  };
  struct rPageInfo {
    QString First;
    QString Last;
  };

  rCataloguePage& Page() { return Out_.Pages.back(); }

  void NewPage() {
    Out_.Pages.emplace_back();
    Info_.emplace_back();
    Y_ = BodyTop_;
    Column_ = 0;
  }

  // The longest a row may be: the whole body of a page.
  int MaxLines(uint16_t font) const {
    return std::max(1, static_cast<int>((BodyBottom_ - BodyTop_ - 8) / Fonts_.Metrics(font).lineSpacing()));
  }

  Row EntryRow(const rCatalogueLine& line) {
    const Block& e = *line.Entry;
    const bool album = e.Kind == ekAlbum && !line.InAlbum;
    const bool playlist = e.Kind == ekPlaylist;
    const qreal indent = line.InAlbum ? 24 : 0;
    const qreal refX = Left_ + indent;
    const qreal nameX = refX + (line.InAlbum ? TrackRefColumn_ : RefColumn_);
    const bool tagged = album || playlist;
    const qreal nameWidth = Right_ - nameX - (tagged ? TagColumn_ : 0);
    const qreal pad = album ? 4 : 0;

    rFitRule rule;
    rule.Bold = album || playlist;
    rule.Size = album ? 14 : 13;
    rule.MinSize = album ? 10 : 9;
    rule.Lines = 2;
    rule.MaxLines = MaxLines(Fonts_.Get(rule.Bold, rule.MinSize));
    const rFitted name = Fitter_.Fit(CatalogueText(line.Display), rule, nameWidth);
    const uint16_t refFont = album ? AlbumRefFont_ : RefFont_;
    const QFontMetricsF& refM = Fonts_.Metrics(refFont);
    const QFontMetricsF& nameM = Fonts_.Metrics(name.Font);

    Row row;
    const qreal baseline = pad + std::max(refM.ascent(), nameM.ascent());
    row.Boxes.push_back(Text(TBoxRole::Reference, refFont, kBlack, refX, baseline, ReferenceText(e.Reference)));
    qreal bottom = baseline + refM.descent();
    for (size_t i = 0; i < name.Lines.size(); ++i) {
      const qreal y = baseline + static_cast<qreal>(i) * nameM.lineSpacing();
      row.Boxes.push_back(Text(TBoxRole::Name, name.Font, playlist ? kPlaylistGrey : kBlack, nameX, y,
                               name.Lines[i].Text, name.Lines[i].Width));
      bottom = std::max(bottom, y + nameM.descent());
    }
    if (tagged) {
      const QString tag = album ? QStringLiteral("ALBUM") : QStringLiteral("PLAYLIST");
      const qreal width = Fonts_.Metrics(TagFont_).horizontalAdvance(tag);
      row.Boxes.push_back(Text(TBoxRole::Tag, TagFont_, kTagGrey, Right_ - 4 - width, baseline, tag, width));
    }
    row.Height = bottom + pad;
    if (album) {
      row.Boxes.insert(row.Boxes.begin(),
                       Fill(TBoxRole::Band, kBandGrey, QRectF(Left_ - 4, 0, Right_ - Left_ + 8, row.Height)));
    }
    return row;
  }

  // A page that begins inside an album's block says first whose tracks these are.
  Row ContinuedRow(const rCatalogueLine& album) {
    rFitRule rule;
    rule.Bold = true;
    rule.Size = 10;
    rule.MinSize = 8;
    rule.MaxLines = 2;
    const rFitted name =
        Fitter_.Fit(CatalogueText(album.Display) + QStringLiteral(" (continued)"), rule, Right_ - Left_);
    const QFontMetricsF& m = Fonts_.Metrics(name.Font);
    Row row;
    for (size_t i = 0; i < name.Lines.size(); ++i) {
      row.Boxes.push_back(Text(TBoxRole::Continued, name.Font, kTagGrey, Left_,
                               m.ascent() + static_cast<qreal>(i) * m.lineSpacing(), name.Lines[i].Text,
                               name.Lines[i].Width));
    }
    row.Height = static_cast<qreal>(name.Lines.size() - 1) * m.lineSpacing() + m.ascent() + m.descent() + 4;
    return row;
  }

  void PutRow(Row row, qreal y) {
    for (rBox& box : row.Boxes) {
      box.Rect.translate(0, y);
      box.Baseline += QPointF(0, y);
      Page().Boxes.push_back(std::move(box));
    }
    Y_ = y + row.Height;
  }

  void Place(Row row, qreal before, qreal keep, int32_t reference, const rCatalogueLine* album) {
    if (Out_.Pages.empty()) {
      NewPage();
    }
    const bool top = Page().Boxes.empty();
    if (!top && Y_ + before + keep > BodyBottom_) {
      NewPage();
      if (album != nullptr) {
        PutRow(ContinuedRow(*album), Y_);
      }
    }
    PutRow(std::move(row), Page().Boxes.empty() ? Y_ : Y_ + before);
    const QString ref = ReferenceText(reference);
    if (Info_.back().First.isEmpty()) {
      Info_.back().First = ref;
    }
    Info_.back().Last = ref;
  }

  // Every name with its reference, sorted by name (a folder album's tracks named with their album), in two
  // columns; the reference stands at the right of the column, joined to the end of the name by a dotted leader.
  void Index(const std::vector<rCatalogueLine>& lines) {
    NewPage();
    const uint16_t titleFont = Fonts_.Get(true, 16);
    const QFontMetricsF& title = Fonts_.Metrics(titleFont);
    Page().Boxes.push_back(
        Text(TBoxRole::IndexTitle, titleFont, kBlack, Left_, Y_ + title.ascent(), QStringLiteral("Index")));
    Y_ += title.ascent() + title.descent() + 8;
    ColumnTop_ = Y_;

    const qreal gutter = 20;
    const qreal columnWidth = (Right_ - Left_ - gutter) / 2;
    const qreal refWidth = MaxAdvance(IndexRefFont_, lines);
    const QFontMetricsF& refM = Fonts_.Metrics(IndexRefFont_);
    rFitRule rule;
    rule.Size = 9.5;
    rule.MinSize = 7.5;
    rule.Lines = 3;
    rule.MaxLines = MaxLines(Fonts_.Get(false, rule.MinSize));

    const std::vector<size_t> order = IndexOrder(lines);
    for (size_t n = 0; n < order.size(); ++n) {
      const rCatalogueLine& line = lines[order[n]];
      const QString display = CatalogueText(line.IndexName());
      const rFitted name = Fitter_.Fit(display, rule, columnWidth - refWidth - 12);
      const QFontMetricsF& nameM = Fonts_.Metrics(name.Font);
      const qreal first = std::max(nameM.ascent(), refM.ascent());
      const qreal last = first + static_cast<qreal>(name.Lines.size() - 1) * nameM.lineSpacing();
      const qreal height = last + std::max(nameM.descent(), refM.descent());
      if (Y_ + height > BodyBottom_ && Y_ > ColumnTop_) {
        if (Column_ == 0) {
          Column_ = 1;
          Y_ = ColumnTop_;
        } else {
          NewPage();
          ColumnTop_ = Y_;
        }
      }
      const qreal x = Left_ + Column_ * (columnWidth + gutter);
      for (size_t i = 0; i < name.Lines.size(); ++i) {
        Page().Boxes.push_back(Text(TBoxRole::IndexName, name.Font, kBlack, x,
                                    Y_ + first + static_cast<qreal>(i) * nameM.lineSpacing(), name.Lines[i].Text,
                                    name.Lines[i].Width));
      }
      const QString ref = ReferenceText(line.Entry->Reference);
      const qreal refAdvance = refM.horizontalAdvance(ref);
      const qreal refX = x + columnWidth - refAdvance;
      const qreal leaderFrom = x + name.Lines.back().Width + 4;
      if (refX - 4 - leaderFrom >= 6) {
        Page().Boxes.push_back(
            Line(TBoxRole::Leader, kTagGrey, QPointF(leaderFrom, Y_ + last), QPointF(refX - 4, Y_ + last)));
      }
      Page().Boxes.push_back(Text(TBoxRole::IndexReference, IndexRefFont_, kBlack, refX, Y_ + last, ref, refAdvance));
      Y_ += height + 1.5;
      const QString initial = Initial(display);
      if (!initial.isEmpty()) {
        if (Info_.back().First.isEmpty()) {
          Info_.back().First = initial;
        }
        Info_.back().Last = initial;
      }
      Tell("index entries laid out", n + 1, order.size());  // each entry once more, in the index
    }
  }

  // The running header and the page number, once the number of pages is known.
  void Decorate(size_t bookPages) {
    const QString total = QString::number(Out_.Pages.size());
    for (size_t p = 0; p < Out_.Pages.size(); ++p) {
      std::vector<rBox>& boxes = Out_.Pages[p].Boxes;
      const rPageInfo& info = Info_[p];
      boxes.push_back(Text(TBoxRole::Header, HeaderFont_, kHeaderGrey, Left_, HeaderBaseline_,
                           QStringLiteral("Tunorra Catalogue")));
      QString range = info.First;
      if (!info.Last.isEmpty() && info.Last != info.First) {
        range += QStringLiteral(" \u2013 ") + info.Last;
      }
      if (p >= bookPages) {
        range = range.isEmpty() ? QStringLiteral("Index") : QStringLiteral("Index  ") + range;
      }
      if (!range.isEmpty()) {
        const qreal width = Fonts_.Metrics(RangeFont_).horizontalAdvance(range);
        boxes.push_back(Text(TBoxRole::Header, RangeFont_, kBlack, Right_ - width, HeaderBaseline_, range, width));
      }
      boxes.push_back(Line(TBoxRole::Rule, kFrameGrey, QPointF(Left_, RuleY_), QPointF(Right_, RuleY_)));
      const QString number = QStringLiteral("Page %1 of %2").arg(p + 1).arg(total);
      const qreal width = Fonts_.Metrics(FooterFont_).horizontalAdvance(number);
      boxes.push_back(Text(TBoxRole::Footer, FooterFont_, kHeaderGrey, (Out_.PageSize.width() - width) / 2,
                           FooterBaseline_, number, width));
    }
  }

  qreal Left_ = 0, Right_ = 0;
  qreal HeaderBaseline_ = 0, RuleY_ = 0, BodyTop_ = 0, BodyBottom_ = 0, FooterBaseline_ = 0;
  qreal RefColumn_ = 0, TrackRefColumn_ = 0, TagColumn_ = 0;
  uint16_t HeaderFont_ = 0, RangeFont_ = 0, FooterFont_ = 0, RefFont_ = 0, AlbumRefFont_ = 0, TagFont_ = 0,
           IndexRefFont_ = 0;
  qreal Y_ = 0;
  qreal ColumnTop_ = 0;
  int Column_ = 0;
  std::vector<rPageInfo> Info_;
};

// Title strips of 3 by 1 inches as a jukebox takes them, two entries to a strip (one above the centre line, one
// below), each with its reference at the left and its name centred in the rest; a light frame round every strip
// and cut marks in the margins in line with the strips' edges.
class TStripLayout : public TLayoutBase {
 public:
  static constexpr qreal kStripWidth = 216;
  static constexpr qreal kStripHeight = 72;
  static constexpr qreal kMargin = 36;

  using TLayoutBase::TLayoutBase;

  void Run(const std::vector<rCatalogueLine>& lines) {
    const QSizeF page = Out_.PageSize;
    Columns_ = std::max(1, static_cast<int>((page.width() - 2 * kMargin) / kStripWidth));
    Rows_ = std::max(1, static_cast<int>((page.height() - 2 * kMargin) / kStripHeight));
    GridX_ = (page.width() - Columns_ * kStripWidth) / 2;
    GridY_ = (page.height() - Rows_ * kStripHeight) / 2;
    RefFont_ = Fonts_.Get(true, 12);
    RefColumn_ = MaxAdvance(RefFont_, lines);

    if (lines.empty()) {
      Out_.Pages.emplace_back();
      const uint16_t font = Fonts_.Get(true, 16);
      Out_.Pages.back().Boxes.push_back(Text(TBoxRole::Notice, font, kBlack, GridX_,
                                             GridY_ + Fonts_.Metrics(font).ascent(),
                                             QStringLiteral("No Albums Or Tracks Available")));
      return;
    }
    const size_t perPage = static_cast<size_t>(Columns_) * static_cast<size_t>(Rows_);
    const size_t strips = (lines.size() + 1) / 2;
    for (size_t s = 0; s < strips; ++s) {
      if (s % perPage == 0) {
        if (s > 0) {
          CutMarks(perPage);
        }
        Out_.Pages.emplace_back();
      }
      const size_t slot = s % perPage;
      const qreal x = GridX_ + static_cast<qreal>(slot % static_cast<size_t>(Columns_)) * kStripWidth;
      const qreal y = GridY_ + static_cast<qreal>(slot / static_cast<size_t>(Columns_)) * kStripHeight;
      Strip(x, y, lines[2 * s], 2 * s + 1 < lines.size() ? &lines[2 * s + 1] : nullptr);
      Tell("entries laid out", std::min(2 * s + 2, lines.size()), lines.size());
    }
    CutMarks(strips % perPage == 0 ? perPage : strips % perPage);
  }

 private:
  void Strip(qreal x, qreal y, const rCatalogueLine& upper, const rCatalogueLine* lower) {
    std::vector<rBox>& boxes = Out_.Pages.back().Boxes;
    const QPointF corners[] = {
        {x, y}, {x + kStripWidth, y}, {x + kStripWidth, y + kStripHeight}, {x, y + kStripHeight}};
    for (int i = 0; i < 4; ++i) {
      boxes.push_back(Line(TBoxRole::Frame, kFrameGrey, corners[i], corners[(i + 1) % 4]));
    }
    const qreal middle = y + kStripHeight / 2;
    boxes.push_back(Line(TBoxRole::Rule, kFrameGrey, QPointF(x + 10, middle), QPointF(x + kStripWidth - 10, middle)));
    Half(x, y, upper);
    if (lower != nullptr) {
      Half(x, middle, *lower);
    }
  }

  void Half(qreal x, qreal y, const rCatalogueLine& line) {
    std::vector<rBox>& boxes = Out_.Pages.back().Boxes;
    const qreal half = kStripHeight / 2;
    const qreal centre = y + half / 2;
    const QFontMetricsF& refM = Fonts_.Metrics(RefFont_);
    boxes.push_back(Text(TBoxRole::Reference, RefFont_, kBlack, x + 6, centre + (refM.ascent() - refM.descent()) / 2,
                         ReferenceText(line.Entry->Reference)));

    const bool playlist = line.Entry->Kind == ekPlaylist;
    rFitRule rule;
    rule.Bold = line.Entry->Kind == ekAlbum || playlist;
    rule.Size = 10;
    rule.MinSize = 6.5;
    rule.Lines = 2;
    rule.MaxLines = 2;
    const qreal left = x + 6 + RefColumn_ + 6;
    const qreal width = x + kStripWidth - 6 - left;
    const rFitted name = Fitter_.Fit(CatalogueText(line.Display), rule, width);
    const QFontMetricsF& m = Fonts_.Metrics(name.Font);
    const qreal height = static_cast<qreal>(name.Lines.size() - 1) * m.lineSpacing() + m.ascent() + m.descent();
    const qreal top = centre - height / 2;
    for (size_t i = 0; i < name.Lines.size(); ++i) {
      const rFittedLine& l = name.Lines[i];
      boxes.push_back(Text(TBoxRole::Name, name.Font, playlist ? kPlaylistGrey : kBlack, left + (width - l.Width) / 2,
                           top + m.ascent() + static_cast<qreal>(i) * m.lineSpacing(), l.Text, l.Width));
    }
  }

  // Marks in the margins where the page's strips are to be cut: in line with every edge of a row and of a column
  // of strips, a short way off the strips so that no cut runs through them.
  void CutMarks(size_t strips) {
    std::vector<rBox>& boxes = Out_.Pages.back().Boxes;
    const int columns = static_cast<int>(std::min<size_t>(strips, static_cast<size_t>(Columns_)));
    const int rows = static_cast<int>((strips + static_cast<size_t>(Columns_) - 1) / static_cast<size_t>(Columns_));
    const qreal gap = 6;
    const qreal length = 14;
    const qreal right = GridX_ + columns * kStripWidth;
    const qreal bottom = GridY_ + rows * kStripHeight;
    for (int c = 0; c <= columns; ++c) {
      const qreal x = GridX_ + c * kStripWidth;
      boxes.push_back(Line(TBoxRole::CutMark, kBlack, QPointF(x, GridY_ - gap - length), QPointF(x, GridY_ - gap)));
      boxes.push_back(Line(TBoxRole::CutMark, kBlack, QPointF(x, bottom + gap), QPointF(x, bottom + gap + length)));
    }
    for (int r = 0; r <= rows; ++r) {
      const qreal y = GridY_ + r * kStripHeight;
      boxes.push_back(Line(TBoxRole::CutMark, kBlack, QPointF(GridX_ - gap - length, y), QPointF(GridX_ - gap, y)));
      boxes.push_back(Line(TBoxRole::CutMark, kBlack, QPointF(right + gap, y), QPointF(right + gap + length, y)));
    }
  }

  int Columns_ = 1, Rows_ = 1;
  qreal GridX_ = 0, GridY_ = 0;
  uint16_t RefFont_ = 0;
  qreal RefColumn_ = 0;
};

}  // namespace

bool IsTextRole(TBoxRole role) {
  return role < TBoxRole::Rule;
}

TResult<rCatalogueLayout> LayOutCatalogue(const std::vector<Block>& entries, const rCatalogueOptions& options,
                                          const TCatalogueProgress& progress) {
  if (const TStatus font = EnsureFont(); !font) {
    return Fail(font.Error());
  }
  rCatalogueLayout layout;
  layout.PageSize = PaperSize(options.Paper);
  // Measured on the kind of device the catalogue is drawn on, at one dot per point.
  QBuffer sink;
  sink.open(QIODevice::WriteOnly);
  QPdfWriter device(&sink);
  device.setResolution(72);
  const std::vector<rCatalogueLine> lines = BookOrder(entries);
  if (options.Style == TCatalogueStyle::Strips) {
    TStripLayout(layout, &device, progress).Run(lines);
  } else {
    TBookLayout(layout, &device, progress).Run(lines);
  }
  return layout;
}

}  // namespace tunorra
