#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "library/EntryLine.h"
#include "library/Lists.h"

namespace tunorra {

class TSelectList;

// The grid's rows below its header: row r (from 1) holds a pointer to the r-th entry of the entry list, or none.
// The pointers are all the model keeps, so 100,000 entries cost one vector and no per-row objects; the texts are
// read through them when a cell is drawn. Window's thread only. Until the grid is first filled it holds one row
// without an entry, as the window comes up with two rows (the header and an empty one).
class TGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TGridModel(QObject* parent);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Replaces every row (a model reset); `belowAlbum` tells, row by row, which stand below their folder album
  // (GridRows), and may be empty when none do.
  void SetRows(std::vector<Block*> rows, std::vector<bool> belowAlbum = {});
  // Whether grid row `row` is a track standing below its folder album: named as it stands there
  // (ShownNameUnderAlbum).
  bool BelowAlbum(int32_t row) const {
    return row >= 1 && size_t(row) <= BelowAlbum_.size() && BelowAlbum_[size_t(row) - 1];
  }
  // The entry of grid row `row`; nullptr for the header, a row without an entry or a row that does not exist.
  Block* Object(int32_t row) const;
  // A copy of the entry of grid row `row`, taken with the rows' guard held (a scan may merge into the entry);
  // none where Object has none.
  std::optional<Block> EntryCopy(int32_t row) const;
  // The mutex of the list the rows point into, held while an entry is read; none while nothing guards them.
  void SetRowsGuard(std::mutex* guard) { Guard_ = guard; }
  // Rows of the grid, the header included.
  int32_t GridRowCount() const { return int32_t(Rows_.size()) + 1; }
  // Characters of the reference column (ReferenceColumnWidth of the list the rows come from): 5, or more when
  // some reference is wider. Set with the rows.
  int ReferenceWidth() const { return ReferenceWidth_; }
  void SetReferenceWidth(int width) { ReferenceWidth_ = width > 5 ? width : 5; }
  // How the rows' entries are named: a folder album under the folder that holds the library the rows come from
  // (TLists::CommonFolder()); a track by its own name, as it stands below its album. Set with the rows.
  const TNaming& Naming() const { return Naming_; }
  void SetLibraryFolder(std::string_view root) { Naming_ = TNaming(root); }
  // While the library is still being read, the row without an entry says so (kGridLoadingText) instead of
  // telling of an empty library.
  void SetLoading(bool loading);
  bool Loading() const { return Loading_; }

 private:
  std::vector<Block*> Rows_{nullptr};
  bool Loading_ = false;
  std::vector<bool> BelowAlbum_;
  std::mutex* Guard_ = nullptr;
  int ReferenceWidth_ = 5;
  TNaming Naming_;
};

// The text of the grid's one row while the library is still being read, and of an empty library.
inline constexpr const char* kGridLoadingText = "Loading Albums And Tracks ...";
inline constexpr const char* kGridEmptyText = "No Albums Or Tracks Available";

// The grid's rows of `list`: its entries in list order, except that each folder album is followed at once by its
// tracks in track order (SortTracks), which are not listed again at their own places. One walk of the list, and
// for a library with folder albums one look-up per track. The caller holds the list's lock; moves its cursor.
// `belowAlbum`, when given, is filled with a flag for each row: whether it is such a track.
std::vector<Block*> GridRows(TLists& list, std::vector<bool>* belowAlbum = nullptr);

// The reference column of a row: the reference at the x this returns and how far the "-" and the name after it
// move right. Five-digit columns are drawn as "%5d" at `left` + 5; a wider column grows by a digit's advance (in
// the grid's `columnFont`) for each further digit, and its references, drawn in `textFont`, are right-aligned on
// its right edge.
struct rReferenceCell {
  QString Text;
  int X = 0;
  int Shift = 0;
};
rReferenceCell ReferenceCell(const QFont& columnFont, const QFont& textFont, int left, int32_t reference, int width);

// Asks before the current cell moves, whatever moves it (keys, mouse, program), and lets it move only when
// CanSelect agrees; moving to the cell that is already current asks nothing.
class TVetoSelectionModel : public QItemSelectionModel {
  Q_OBJECT
 public:
  using QItemSelectionModel::QItemSelectionModel;
  std::function<bool(int32_t gridRow)> CanSelect;
  bool Bypass = false;  // while the grid restores its own position after a refill

  void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
};

// The grid's fixed header row, drawn by the grid's delegate like every other cell.
class TGridHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit TGridHeader(TSelectList& grid);
  QSize sizeHint() const override;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  const TSelectList& Grid_;
};

// Draws the grid's cells from its rows, font and palette.
class TGridDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TGridDelegate(TSelectList& grid);
  // Draws cell `row` of `grid` into `rect`: the header when `fixed`, the dotted frame of the current cell when
  // `selected` (and the row has an entry).
  static void DrawCell(QPainter& painter, const TSelectList& grid, int32_t row, const QRect& rect, bool selected,
                       bool fixed);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The grid's hint (its tool tip, set as the pointer moves) is shown wherever the pointer rests on it.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  const TSelectList& Grid_;
};

// Shows `grid`'s hint (its tool tip) at `globalPos` as plain text, or hides the hint when it is empty.
void ShowHint(QPoint globalPos, QWidget* grid);

// The album and track grid: one column of cells 476 pixels wide and 17 high, a fixed header row (row 0), a
// vertical scroll bar only. Rows are numbered as the window's handlers count them, the header being row 0; the
// grid's own positions (current row, top row) are in those numbers. Its coordinates ("grid points") start at the
// top-left corner of the header, so the header covers y 0 to 17 and row 1 begins at y 18.
//
// Pointer moves, double clicks and key presses are told through its signals (connected directly, so that they are
// handled before the grid goes on); the current row changes only with CanSelect's consent. Window's thread only.
class TSelectList : public QTableView {
  Q_OBJECT
 public:
  static constexpr int kCellWidth = 476;
  static constexpr int kCellHeight = 17;
  static constexpr int kGridLine = 1;

  explicit TSelectList(QWidget* parent);

  TGridModel& Model() const { return *Model_; }
  // Asked before the current row moves to grid row `row`; false keeps it where it is. Empty lets every move.
  std::function<bool(int32_t row)> CanSelect;

  int32_t CurrentRow() const;
  // Moves the current row, as a program sets the grid's row: the selection handler runs when the row changes
  // and may refuse; the grid scrolls to show the new row.
  void SetCurrentRow(int32_t row);
  int32_t TopRow() const;
  void SetTopRow(int32_t row);
  // Loads new rows, keeping the current and the top row where they were (as far as the new rows reach).
  void Reload(std::vector<Block*> rows, std::vector<bool> belowAlbum = {});

  // The grid row under a grid point: 0 for the header, -1 outside every cell.
  int32_t RowAt(QPoint gridPoint) const;
  // A position in `from` (the cells' viewport or the header's) as a grid point.
  QPoint ToGridPoint(const QWidget* from, QPoint pos) const;

 signals:
  // The pointer moved over the cells or the header, to grid point (x, y).
  void PointerMoved(Qt::KeyboardModifiers modifiers, int32_t x, int32_t y);
  // A double click on the cells or the header.
  void PointerDoubleClicked();
  // A key with a one-character text was pressed, or Enter (13).
  void KeyTyped(char key);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void PlaceCurrent(int32_t row);

  TGridModel* Model_;
  TVetoSelectionModel* Selection_;
  TGridHeader* Header_;
  int32_t PendingTopRow_ = 0;  // a top row set before the grid could scroll (not yet shown)
};

}  // namespace tunorra
