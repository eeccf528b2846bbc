#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <string>
#include <tuple>
#include <vector>

#include "AppTestSupport.h"
#include "app/Grid.h"

namespace tunorra::test {
namespace {

// What one text of a cell came out as: its words, left edge, top edge, weight and colour.
struct rText {
  std::string Text;
  int X;
  int Top;
  bool Bold;
  QColor Colour;
  bool operator==(const rText&) const = default;
};

std::ostream& operator<<(std::ostream& out, const rText& t) {
  return out << "'" << t.Text << "' at " << t.X << "," << t.Top << (t.Bold ? " bold " : " normal ")
             << t.Colour.name().toStdString();
}

std::vector<rText> TextsOf(const std::vector<rPaintOp>& ops) {
  std::vector<rText> texts;
  for (const rPaintOp& op : ops) {
    if (op.Kind == rPaintOp::kText) {
      const int top = int(op.Point.y()) - QFontMetrics(op.Font).ascent();
      texts.push_back({op.Text.toStdString(), int(op.Point.x()), top, op.Font.bold(), op.Pen.color()});
    }
  }
  return texts;
}

class GridTest : public TAppTest {
 protected:
  void Library() {
    WriteReferences(ReferenceFile(),
                    {{"The Band - Live - ", Music() + "/Band/", ekAlbum, 10100},
                     {"Party.m3u", Music() + "/", ekPlaylist, 10200},
                     {"Song.mp3", Music() + "/", ekTrack, 0},
                     {LongName, Music() + "/A Folder With A Long Name/And Another One Below It/", ekTrack, 10300}});
  }
  std::vector<rPaintOp> Draw(TZarvikTunorra& window, int32_t row, bool selected, bool fixed) {
    TRecordingDevice device;
    QPainter painter(&device);
    window.SelectListDrawCell(painter, 0, row, Cell, selected, fixed);
    painter.end();
    return device.Ops();
  }

  const QRect Cell{10, 20, 476, 17};  // bottom edge 37: texts begin at 22
  const std::string LongName =
      "Zebra - A Track Whose Name Is Much Too Long To Fit Into The Status Bar Of The Window - Remastered.mp3";
};

TEST_F(GridTest, CellsAreDrawnWithTheirTextsPositionsWeightsAndColours) {
  Library();
  TZarvikTunorra window;
  const QPalette palette = window.SelectList().palette();
  const QColor text = palette.color(QPalette::Text);
  const QColor grey = palette.color(QPalette::Disabled, QPalette::Text);
  ASSERT_NE(text, grey);
  struct rCase {
    const char* Label;
    int32_t Row;
    bool Fixed;
    std::vector<rText> Texts;
  };
  const rCase cases[] = {
      {"header", 0, true, {{"Ref.", 15, 22, false, text}, {"Albums & Tracks", 64, 22, false, text}}},
      {"album",
       1,
       false,
       {{"10100", 15, 22, true, text}, {"-", 54, 22, true, text}, {"Band - Live", 63, 22, true, text}}},
      {"playlist",
       2,
       false,
       {{"10200", 15, 22, true, grey}, {"-", 54, 22, true, grey}, {"Party (Play List)", 63, 22, true, grey}}},
      {"track with no reference yet",
       3,
       false,
       {{"    0", 15, 22, false, text}, {"-", 54, 22, false, text}, {"Song", 63, 22, false, text}}},
  };
  for (const rCase& c : cases) {
    const std::vector<rPaintOp> ops = Draw(window, c.Row, false, c.Fixed);
    EXPECT_EQ(TextsOf(ops), c.Texts) << c.Label;
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].Kind, rPaintOp::kRect) << c.Label;
    EXPECT_EQ(ops[0].Box, QRectF(Cell)) << c.Label;
    EXPECT_EQ(ops[0].Brush.color(), palette.color(c.Fixed ? QPalette::Button : QPalette::Base)) << c.Label;
  }
}

// References past 99999 widen the column by a digit each; all of them end on its right edge.
TEST_F(GridTest, WiderReferencesAreRightAlignedInAWiderColumn) {
  WriteReferences(ReferenceFile(), {{"Alpha.mp3", Music() + "/", ekTrack, 1234567},
                                    {"Beta.mp3", Music() + "/", ekTrack, 10001},
                                    {"Gamma - ", Music() + "/", ekAlbum, 100}});
  TZarvikTunorra window;
  ASSERT_EQ(window.SelectList().Model().ReferenceWidth(), 7);
  const QFont normal = window.SelectList().font();
  QFont bold = normal;
  bold.setBold(true);
  const int digit = QFontMetrics(normal).horizontalAdvance(QLatin1Char('0'));
  const int rightEdge = Cell.x() + 5 + 7 * digit;
  const int shift = 2 * digit;
  const struct {
    int32_t Row;
    std::string Reference;
    std::string Name;
    QFont Font;
  } rows[] = {{1, "1234567", "Alpha", normal}, {2, "10001", "Beta", normal}, {3, "100", "Gamma", bold}};
  for (const auto& r : rows) {
    const std::vector<rText> texts = TextsOf(Draw(window, r.Row, false, false));
    ASSERT_EQ(texts.size(), 3u) << r.Row;
    EXPECT_EQ(texts[0].Text, r.Reference);
    EXPECT_EQ(texts[0].X + QFontMetrics(r.Font).horizontalAdvance(QString::fromStdString(r.Reference)), rightEdge)
        << r.Row;
    EXPECT_EQ(texts[1].X, Cell.x() + 44 + shift);
    EXPECT_EQ(texts[2].Text, r.Name);
    EXPECT_EQ(texts[2].X, Cell.x() + 53 + shift);
  }
  const std::vector<rText> header = TextsOf(Draw(window, 0, false, true));
  ASSERT_EQ(header.size(), 2u);
  EXPECT_EQ(header[1].X, Cell.x() + 54 + shift);  // above the names
}

TEST_F(GridTest, TheHeaderHasARaisedEdgeAndOnlyASelectedEntryGetsAFocusFrame) {
  Library();
  TZarvikTunorra window;
  const QPalette palette = window.SelectList().palette();
  std::vector<std::pair<QLineF, QColor>> lines;
  for (const rPaintOp& op : Draw(window, 0, false, true)) {
    if (op.Kind == rPaintOp::kLine) {
      lines.push_back({QLineF(op.Point, op.Point2), op.Pen.color()});
    }
  }
  const QColor light = palette.color(QPalette::Light);
  const QColor dark = palette.color(QPalette::Dark);
  EXPECT_EQ(lines, (std::vector<std::pair<QLineF, QColor>>{
                       {QLineF(10, 36, 10, 20), light},   // left, from the bottom up
                       {QLineF(10, 20, 485, 20), light},  // top, to the right edge
                       {QLineF(11, 36, 484, 36), dark},   // bottom
                       {QLineF(485, 36, 485, 21), dark},  // right, up to below the top
                   }));

  auto focusFrames = [](const std::vector<rPaintOp>& ops) {
    int n = 0;
    for (const rPaintOp& op : ops) {
      n += op.Kind == rPaintOp::kRect && op.Pen.style() == Qt::DotLine ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(focusFrames(Draw(window, 1, true, false)), 1);
  EXPECT_EQ(focusFrames(Draw(window, 1, false, false)), 0);
  EXPECT_EQ(focusFrames(Draw(window, 7, true, false)), 0);  // a row without an entry
}

TEST_F(GridTest, AnEmptyLibraryShowsItsOneRowAndRefusesToPlayIt) {
  TZarvikTunorra window;
  const QColor text = window.SelectList().palette().color(QPalette::Text);
  EXPECT_EQ(TextsOf(Draw(window, 1, true, false)),
            (std::vector<rText>{{"No Albums Or Tracks Available", 15, 22, true, text}}));

  ShowActive(window);
  Ticks(window, 1);
  TSelectList& grid = window.SelectList();
  MovePointer(grid.viewport(), RowCentre(window, 1));
  EXPECT_EQ(window.SelectedRow(), 1);
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, RowCentre(window, 1));
  grid.setFocus();
  QTest::keyClick(&grid, Qt::Key_Return);
  for (auto& slot : window.State().PlayRequests) {
    EXPECT_EQ(slot.load(), 0);
  }
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "");  // blank for one tick
  Ticks(window, 1);
  EXPECT_EQ(Panel(window, 0), "Total Album & Track Entries = 0");
  EXPECT_EQ(window.StatusLine().IdleCount(), 2);
}

TEST_F(GridTest, TheWidgetPaintsThroughTheCellHandler) {
  Library();
  TZarvikTunorra window;
  ShowActive(window);
  TSelectList& grid = window.SelectList();
  const QImage image = grid.grab().toImage();
  const QPalette palette = grid.palette();
  const QRect header = grid.horizontalHeader()->geometry();
  EXPECT_EQ(image.pixel(header.left(), header.top()), palette.color(QPalette::Light).rgb());
  EXPECT_EQ(image.pixel(header.left() + 100, header.top() + 16), palette.color(QPalette::Dark).rgb());
  // The face between the bevels is the button colour wherever no text is drawn; which pixels the text covers
  // depends on the fonts installed, so most of the row, not one pixel, is asked.
  int facePixels = 0;
  for (int x = header.left() + 2; x < header.right() - 2; ++x) {
    facePixels += image.pixel(x, header.top() + 8) == palette.color(QPalette::Button).rgb() ? 1 : 0;
  }
  EXPECT_GT(facePixels, (header.width() - 4) * 3 / 4);
  // Row 1 is current: its dotted frame is drawn in the window's text colour, row 2 has none.
  const QRect row1 = grid.visualRect(grid.Model().index(0, 0)).translated(grid.viewport()->pos());
  const QRect row2 = grid.visualRect(grid.Model().index(1, 0)).translated(grid.viewport()->pos());
  auto darkPixelsOnTopEdge = [&](const QRect& r) {
    int n = 0;
    for (int x = r.left() + 300; x < r.left() + 400; ++x) {
      n += QColor(image.pixel(x, r.top())).lightness() < 100 ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(darkPixelsOnTopEdge(row1), 20);
  EXPECT_EQ(darkPixelsOnTopEdge(row2), 0);
}

TEST_F(GridTest, ThePointerSelectsTheRowUnderItAndShowsWhereItsEntryLives) {
  Library();
  TZarvikTunorra window;
  ShowActive(window);
  Ticks(window, 1);
  TSelectList& grid = window.SelectList();
  QWidget* cells = grid.viewport();

  MovePointer(cells, RowCentre(window, 1));
  EXPECT_EQ(window.SelectedRow(), 1);
  EXPECT_EQ(grid.CurrentRow(), 1);
  EXPECT_EQ(window.StatusLine().Slot(0).Text, "Path : " + Music() + "/Band/");
  EXPECT_EQ(window.StatusLine().Slot(0).Duration, 40);
  EXPECT_EQ(grid.toolTip(), "The Band - Live");  // the hint keeps "The"; the row does not

  struct rCase {
    const char* Label;
    int32_t Row;
    Qt::KeyboardModifiers Modifiers;
    std::string Status;
    QString Hint;
  };
  const std::string longPath = Music() + "/A Folder With A Long Name/And Another One Below It/";
  const rCase cases[] = {
      {"album, Shift", 1, Qt::ShiftModifier, "Album : The Band - Live", "The Band - Live"},
      {"playlist, Shift", 2, Qt::ShiftModifier, "Play-List : Party.m3u", "Party (Play List)"},
      {"track, Shift", 4, Qt::ShiftModifier, "Track : " + window.FitToWidth(LongName, 375),
       QString::fromStdString(LongName.substr(0, LongName.size() - 4))},
      {"track", 3, Qt::NoModifier, "Path : " + window.FitToWidth(Music() + "/", 360), "Song"},
      {"track in a deep folder", 4, Qt::NoModifier, "Path : " + window.FitToWidth(longPath, 360),
       QString::fromStdString(LongName.substr(0, LongName.size() - 4))},
  };
  for (const rCase& c : cases) {
    MovePointer(cells, RowCentre(window, c.Row == 1 ? 2 : 1));  // from another row
    MovePointer(cells, RowCentre(window, c.Row), c.Modifiers);
    EXPECT_EQ(window.StatusLine().Slot(0).Text, c.Status) << c.Label;
    EXPECT_EQ(grid.toolTip(), c.Hint) << c.Label;
    EXPECT_EQ(grid.CurrentRow(), c.Row) << c.Label;
  }
  const std::string fitted = window.FitToWidth(LongName, 375);
  EXPECT_EQ(fitted.substr(0, 3), "...");
  EXPECT_EQ(fitted.substr(fitted.size() - 4), ".mp3");
}

TEST_F(GridTest, MovesThatStayInARowOrComeBackToTheSelectedOneChangeNothing) {
  Library();
  TZarvikTunorra window;
  ShowActive(window);
  TSelectList& grid = window.SelectList();
  QWidget* cells = grid.viewport();
  MovePointer(cells, RowCentre(window, 2));
  Ticks(window, 1);  // the text is taken
  MovePointer(cells, RowCentre(window, 2) + QPoint(30, 3));
  EXPECT_EQ(window.StatusLine().Slot(0).Pending, 0);
  EXPECT_EQ(grid.toolTip(), "Party (Play List)");

  // Keys move the selection to row 3; the pointer then comes to row 3 from row 2.
  grid.setFocus();
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(window.SelectedRow(), 3);
  Ticks(window, 1);
  MovePointer(cells, RowCentre(window, 3));
  EXPECT_EQ(window.StatusLine().Slot(0).Pending, 0);
  EXPECT_EQ(grid.toolTip(), "");

  // The header clears the hint too.
  MovePointer(cells, RowCentre(window, 1));
  EXPECT_EQ(grid.toolTip(), "The Band - Live");
  MovePointer(grid.horizontalHeader()->viewport(), QPoint(100, 8));
  EXPECT_EQ(grid.toolTip(), "");
  EXPECT_EQ(window.SelectedRow(), 1);
}

TEST_F(GridTest, AnInactiveWindowDoesNotFollowThePointer) {
  Library();
  TZarvikTunorra window;
  ShowActive(window);
  Ticks(window, 1);
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(window.isActiveWindow());
  MovePointer(window.SelectList().viewport(), RowCentre(window, 3));
  EXPECT_EQ(window.SelectedRow(), 0);
  EXPECT_EQ(window.SelectList().CurrentRow(), 1);
  EXPECT_EQ(window.StatusLine().Slot(0).Pending, 0);
}

TEST_F(GridTest, DoubleClicksFillThePlayRequestsInOrderAndAFourthIsDropped) {
  Library();
  TZarvikTunorra window;
  ShowActive(window);
  QWidget* cells = window.SelectList().viewport();
  for (int32_t row : {1, 2, 4, 3}) {
    MovePointer(cells, RowCentre(window, row));
    QTest::mouseDClick(cells, Qt::LeftButton, {}, RowCentre(window, row));
  }
  TShellState& state = window.State();
  EXPECT_EQ(state.PlayRequests[0].load(), 10100);
  EXPECT_EQ(state.PlayRequests[1].load(), 10200);
  EXPECT_EQ(state.PlayRequests[2].load(), 10300);

  state.PlayRequests[1] = 0;  // served
  window.SelectList().setFocus();
  QTest::keyClick(&window.SelectList(), Qt::Key_Enter);  // the selected row, 3
  EXPECT_EQ(state.PlayRequests[1].load(), 0);            // its reference is 0: nothing to play
  MovePointer(cells, RowCentre(window, 2));
  QTest::keyClick(&window.SelectList(), Qt::Key_Return);
  EXPECT_EQ(state.PlayRequests[1].load(), 10200);
}

TEST_F(GridTest, KeysMoveTheSelectionThroughTheSelectionHandler) {
  Library();
  TZarvikTunorra window;
  ShowActive(window);
  TSelectList& grid = window.SelectList();
  grid.setFocus();
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(grid.CurrentRow(), 2);
  EXPECT_EQ(window.SelectedRow(), 2);
  EXPECT_EQ(window.StatusLine().Slot(0).Text, "Path : " + Music() + "/");
  EXPECT_EQ(grid.toolTip(), "Party (Play List)");
  QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(grid.CurrentRow(), 4);
  QTest::keyClick(&grid, Qt::Key_Return);
  EXPECT_EQ(window.State().PlayRequests[0].load(), 10300);

  // With Shift held the name is shown instead of the folder.
  QTest::keyPress(&grid, Qt::Key_Shift);
  QTest::keyClick(&grid, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyRelease(&grid, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(grid.CurrentRow(), 3);
  EXPECT_EQ(window.StatusLine().Slot(0).Text, "Track : Song.mp3");
}

TEST_F(GridTest, AHundredThousandEntriesFillTheGridAtOnce) {
  std::vector<rEntryRecord> entries;
  for (int i = 0; i < 100000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Track %06d.mp3", i);
    entries.push_back({name, "/music/", ekTrack, 10001 + i});
  }
  WriteReferences(ReferenceFile(), entries);
  TZarvikTunorra window;
  window.FinishLoading();  // a library this large is read behind the window
  TSelectList& grid = window.SelectList();
  ASSERT_EQ(grid.Model().GridRowCount(), 100001);
  ShowActive(window);
  grid.scrollToBottom();
  EXPECT_EQ(grid.TopRow() + (grid.viewport()->height() / 18) - 1, 100000);
  const Block* last = grid.Model().Object(100000);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Name, "Track 099999.mp3");
  grid.setFocus();
  QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(grid.CurrentRow(), 100000);
  EXPECT_FALSE(grid.grab().isNull());
}

TEST_F(GridTest, TheHeaderShowsTheHandCursorAsTheCellsDo) {
  Library();
  TZarvikTunorra window;
  TSelectList& grid = window.SelectList();
  EXPECT_EQ(grid.viewport()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(grid.horizontalHeader()->viewport()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(GridTest, TheHintShowsANameAsStoredEvenWhenItLooksLikeMarkup) {
  WriteReferences(ReferenceFile(), {{"<b>x</b> & <i>y</i>.mp3", Music() + "/", ekTrack, 10001},
                                    {"Plain.mp3", Music() + "/", ekTrack, 10002}});
  TZarvikTunorra window;
  ShowActive(window);
  TSelectList& grid = window.SelectList();
  MovePointer(grid.viewport(), RowCentre(window, 2));
  MovePointer(grid.viewport(), RowCentre(window, 1));
  ASSERT_EQ(grid.toolTip(), "<b>x</b> & <i>y</i>");
  QHelpEvent help(QEvent::ToolTip, RowCentre(window, 1), grid.viewport()->mapToGlobal(RowCentre(window, 1)));
  QApplication::sendEvent(grid.viewport(), &help);
  ASSERT_TRUE(QToolTip::isVisible());
  QTextDocument shown;
  shown.setHtml(QToolTip::text());
  EXPECT_EQ(shown.toPlainText(), "<b>x</b> & <i>y</i>");
  QToolTip::hideText();
}

TEST_F(GridTest, AGridWithoutAWindowTellsWhatIsAskedOfItAndDrawsItsOwnRows) {
  Block album;
  album.Name = "The Band - Live - ";
  album.Kind = ekAlbum;
  album.Reference = 10100;
  Block track;
  track.Name = "Song.mp3";
  track.Kind = ekTrack;
  track.Reference = 10101;
  TSelectList grid(nullptr);
  grid.Reload({&album, &track});
  std::vector<int32_t> asked;
  bool allow = false;
  grid.CanSelect = [&](int32_t row) {
    asked.push_back(row);
    return allow;
  };
  QSignalSpy moves(&grid, &TSelectList::PointerMoved);
  QSignalSpy doubleClicks(&grid, &TSelectList::PointerDoubleClicked);
  QSignalSpy keys(&grid, &TSelectList::KeyTyped);
  grid.resize(480, 220);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

  grid.SetCurrentRow(2);
  EXPECT_EQ(grid.CurrentRow(), 1);  // refused
  allow = true;
  grid.SetCurrentRow(2);
  EXPECT_EQ(grid.CurrentRow(), 2);
  EXPECT_EQ(asked, (std::vector<int32_t>{2, 2}));

  const QPoint row1 = grid.visualRect(grid.Model().index(0, 0)).center();
  QMouseEvent move(QEvent::MouseMove, row1, grid.viewport()->mapToGlobal(row1), Qt::NoButton, Qt::NoButton,
                   Qt::ShiftModifier);
  QApplication::sendEvent(grid.viewport(), &move);
  ASSERT_EQ(moves.count(), 1);
  EXPECT_EQ(moves[0][0].value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);
  EXPECT_EQ(grid.RowAt(QPoint(moves[0][1].toInt(), moves[0][2].toInt())), 1);
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, row1);
  EXPECT_EQ(doubleClicks.count(), 1);
  grid.setFocus();
  QTest::keyClick(&grid, Qt::Key_Return);
  QTest::keyClick(&grid, Qt::Key_7);
  ASSERT_EQ(keys.count(), 2);
  EXPECT_EQ(keys[0][0].value<char>(), 13);
  EXPECT_EQ(keys[1][0].value<char>(), '7');

  TRecordingDevice device;
  QPainter painter(&device);
  TGridDelegate::DrawCell(painter, grid, 1, Cell, false, false);
  painter.end();
  const std::vector<rText> texts = TextsOf(device.Ops());
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].Text, "10100");
  EXPECT_EQ(texts[2].Text, "Band - Live");
  EXPECT_TRUE(texts[2].Bold);
}

// The grid lists a folder album's tracks right below it, in track order, and nothing else moves: a prefix album,
// its tracks, playlists and singles (one of the same file name as an album's track among them) keep list order.
TEST(GridRows, EachFolderAlbumIsFollowedByItsTracksInTrackOrder) {
  TLists list;
  const std::string echo = "/m/Nova Lights/Midnight Echo/";
  for (const auto& [name, path, kind, reference] :
       std::vector<std::tuple<std::string, std::string, TEntryKind, int32_t>>{
           {"", echo, ekAlbum, 100},
           {"10 - Ten.mp3", echo, ekTrack, 103},
           {"02 - Two.mp3", echo, ekTrack, 102},
           {"1 - One.mp3", echo, ekTrack, 101},
           {"Bonus.mp3", echo, ekTrack, 104},
           {"01 - Disc Two.mp3", echo + "CD2/", ekTrack, 105},
           {"Guest - Mix - ", echo, ekAlbum, 300},
           {"Guest - Mix - 01 - Guest.mp3", echo, ekTrack, 301},
           {"Party.m3u", echo, ekPlaylist, 400},
           {"", "/m/Solo/", ekAlbum, 200},
           {"02 - Outro.mp3", "/m/Solo/", ekTrack, 202},
           {"01 - Intro.mp3", "/m/Solo/", ekTrack, 201},
           {"01 - Intro.mp3", "/m/Loose/", ekTrack, 500},
           {"Song.mp3", "/m/", ekTrack, 600}}) {
    list.AddEntry(name, path, kind);
    list.SetCurrentReference(reference);
  }
  auto references = [](const std::vector<Block*>& rows) {
    std::vector<int32_t> out;
    for (const Block* row : rows) {
      out.push_back(row->Reference);
    }
    return out;
  };
  std::vector<Block*> inListOrder;
  for (bool ok = list.GotoFirst(); ok; ok = list.GotoNext()) {
    inListOrder.push_back(list.GetCurrent());
  }
  ASSERT_EQ(references(inListOrder),
            (std::vector<int32_t>{100, 200, 105, 500, 201, 202, 102, 101, 103, 104, 300, 301, 400, 600}));
  std::vector<bool> belowAlbum;
  EXPECT_EQ(references(GridRows(list, &belowAlbum)),
            (std::vector<int32_t>{100, 101, 102, 103, 104, 105, 200, 201, 202, 500, 300, 301, 400, 600}));
  // The folder albums' tracks stand below them; a prefix album's tracks stay at their own places.
  EXPECT_EQ(belowAlbum, (std::vector<bool>{false, true, true, true, true, true, false, true, true, false, false, false,
                                           false, false}));

  TLists plain;  // no folder album: the list's order, prefix albums and all
  for (const char* name : {"Band - Live - ", "Band - Live - 02 - B.mp3", "01 - A.mp3", "Band - Live - 01 - A.mp3"}) {
    plain.AddEntry(name, "/m/", std::string_view(name).ends_with(".mp3") ? ekTrack : ekAlbum);
  }
  std::vector<Block*> plainOrder;
  for (bool ok = plain.GotoFirst(); ok; ok = plain.GotoNext()) {
    plainOrder.push_back(plain.GetCurrent());
  }
  EXPECT_EQ(GridRows(plain), plainOrder);
  TLists empty;
  EXPECT_TRUE(GridRows(empty).empty());
}

// The window's grid: a folder album row shows the album by its folders (only its own name where its parent holds
// the library), its tracks below it by their own names.
TEST_F(GridTest, AFolderAlbumShowsByItsFoldersWithItsTracksBelowIt) {
  const std::string echo = Music() + "/Nova Lights/Midnight Echo/";
  WriteReferences(ReferenceFile(), {{"", echo, ekAlbum, 10100},
                                    {"02 - Outro.mp3", echo, ekTrack, 10102},
                                    {"01 - Intro.mp3", echo, ekTrack, 10101},
                                    {"", Music() + "/Solo/", ekAlbum, 10200},
                                    {"01 - Intro.mp3", Music() + "/Solo/", ekTrack, 10201},
                                    {"Song.mp3", Music() + "/", ekTrack, 10001}});
  TZarvikTunorra window;
  TSelectList& grid = window.SelectList();
  ASSERT_EQ(grid.Model().GridRowCount(), 7);
  const QColor text = grid.palette().color(QPalette::Text);
  const struct {
    int32_t Row;
    std::string Reference;
    std::string Name;
    bool Bold;
  } rows[] = {{1, "10100", "Nova Lights - Midnight Echo", true},
              {2, "10101", "01 - Intro", false},
              {3, "10102", "02 - Outro", false},
              {4, "10200", "Solo", true},
              {5, "10201", "01 - Intro", false},
              {6, "10001", "Song", false}};
  for (const auto& r : rows) {
    EXPECT_EQ(TextsOf(Draw(window, r.Row, false, false)),
              (std::vector<rText>{
                  {r.Reference, 15, 22, r.Bold, text}, {"-", 54, 22, r.Bold, text}, {r.Name, 63, 22, r.Bold, text}}))
        << r.Row;
  }
}

}  // namespace
}  // namespace tunorra::test
