#include "app/Grid.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <cstdio>

#include "library/Albums.h"
#include "library/DisplayName.h"
#include "library/EntryLine.h"

namespace tunorra {

TGridModel::TGridModel(QObject* parent) : QAbstractTableModel(parent) {}

int TGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(Rows_.size());
}

int TGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 1;
}

QVariant TGridModel::data(const QModelIndex&, int) const {
  return QVariant();
}  // every cell is drawn

void TGridModel::SetRows(std::vector<Block*> rows, std::vector<bool> belowAlbum) {
  beginResetModel();
  Rows_ = std::move(rows);
  BelowAlbum_ = std::move(belowAlbum);
  endResetModel();
}

void TGridModel::SetLoading(bool loading) {
  if (loading == Loading_) {
    return;
  }
  Loading_ = loading;
  if (!Rows_.empty()) {
    emit dataChanged(index(0, 0), index(0, 0));  // only a row without an entry shows it
  }
}

Block* TGridModel::Object(int32_t row) const {
  if (row < 1 || size_t(row) > Rows_.size()) {
    return nullptr;
  }
  return Rows_[size_t(row) - 1];
}

std::optional<Block> TGridModel::EntryCopy(int32_t row) const {
  const Block* object = Object(row);
  if (object == nullptr) {
    return std::nullopt;
  }
  if (Guard_ == nullptr) {
    return object->Detached();
  }
  std::lock_guard lock(*Guard_);
  return object->Detached();
}

namespace {

// A folder album's track on its way below its album: its place in the album, taken as the list is walked (the
// walk reads the names in the order a list loaded from its file keeps them in memory).
struct rAlbumTrack {
  int32_t Album;
  rTrackPlace Place;
  Block* Track;
};

// Whether SortTracks would leave `tracks` as they are because their places alone order them: each on a later
// disc than the one before, or on the same disc with a greater number. An album's files mostly come so in list
// order, and this costs no sort.
bool InTrackOrder(const rAlbumTrack* first, const rAlbumTrack* last) {
  for (const rAlbumTrack* t = first; t != last && t + 1 != last; ++t) {
    const rTrackPlace& a = t->Place;
    const rTrackPlace& b = (t + 1)->Place;
    if (!(b.Disc > a.Disc || (b.Disc == a.Disc && a.Number >= 0 && b.Number > a.Number))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Block*> GridRows(TLists& list, std::vector<bool>* belowAlbum) {
  std::vector<Block*> rows;
  std::vector<const Block*> albums;
  const int32_t n = list.Count();
  rows.reserve(size_t(std::max(n, 0)));
  if (list.GotoFirst()) {
    for (int32_t i = 0; i < n; ++i) {
      Block* e = list.GetCurrent();
      rows.push_back(e);
      if (e->Kind == ekAlbum) {
        albums.push_back(e);
      }
      list.GotoNext();
    }
  }
  if (std::none_of(albums.begin(), albums.end(), [](const Block* a) { return IsFolderAlbum(*a); })) {
    return rows;
  }
  TNaming naming = TNaming::ForList(list);
  for (const Block* album : albums) {
    naming.AddAlbum(*album);
  }
  // Each folder album's tracks, taken from their places (left empty), then grouped by album in list order.
  const Block anyFolderAlbum{{}, {}, ekAlbum};  // a folder album's tracks are placed alike in every one
  std::vector<rAlbumTrack> found;
  std::vector<uint32_t> starts(naming.FolderAlbumCount() + 1, 0);
  for (Block*& row : rows) {
    if (const int32_t album = naming.FolderAlbumIndexOf(*row); album >= 0) {
      found.push_back({album, TrackPlaceOf(*row, anyFolderAlbum), row});
      ++starts[size_t(album) + 1];
      row = nullptr;
    }
  }
  for (size_t a = 1; a < starts.size(); ++a) {
    starts[a] += starts[a - 1];
  }
  std::vector<rAlbumTrack> grouped(found.size());
  {
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (const rAlbumTrack& t : found) {
      grouped[next[size_t(t.Album)]++] = t;
    }
  }
  std::vector<const Block*> tracks;
  for (size_t a = 0; a + 1 < starts.size(); ++a) {
    rAlbumTrack* first = grouped.data() + starts[a];
    rAlbumTrack* last = grouped.data() + starts[a + 1];
    if (!InTrackOrder(first, last)) {
      tracks.clear();
      for (const rAlbumTrack* t = first; t != last; ++t) {
        tracks.push_back(t->Track);
      }
      SortTracks(tracks, naming.FolderAlbum(a));
      for (size_t i = 0; i < tracks.size(); ++i) {
        first[i].Track = const_cast<Block*>(tracks[i]);  // the list's own entries, as the rows are
      }
    }
  }
  std::vector<Block*> ordered;
  ordered.reserve(rows.size());
  if (belowAlbum != nullptr) {
    belowAlbum->clear();
    belowAlbum->reserve(rows.size());
  }
  size_t album = 0;  // the folder albums were added in list order
  for (Block* row : rows) {
    if (row == nullptr) {
      continue;
    }
    ordered.push_back(row);
    if (belowAlbum != nullptr) {
      belowAlbum->push_back(false);
    }
    if (album < naming.FolderAlbumCount() && &naming.FolderAlbum(album) == row) {
      for (uint32_t t = starts[album]; t < starts[album + 1]; ++t) {
        ordered.push_back(grouped[t].Track);
        if (belowAlbum != nullptr) {
          belowAlbum->push_back(true);
        }
      }
      ++album;
    }
  }
  return ordered;
}

rReferenceCell ReferenceCell(const QFont& columnFont, const QFont& textFont, int left, int32_t reference, int width) {
  rReferenceCell cell;
  if (width <= 5) {
    char text[16];
    std::snprintf(text, sizeof text, "%5d", reference);
    cell.Text = QString::fromLatin1(text);
    cell.X = left + 5;
    return cell;
  }
  const int digit = QFontMetrics(columnFont).horizontalAdvance(QLatin1Char('0'));
  cell.Text = QString::number(reference);
  cell.Shift = (width - 5) * digit;
  cell.X = left + 5 + width * digit - QFontMetrics(textFont).horizontalAdvance(cell.Text);
  return cell;
}

void TVetoSelectionModel::setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) {
  if (!Bypass && index.isValid() && index != currentIndex() && CanSelect && !CanSelect(index.row() + 1)) {
    return;
  }
  QItemSelectionModel::setCurrentIndex(index, command);
}

TGridHeader::TGridHeader(TSelectList& grid) : QHeaderView(Qt::Horizontal, &grid), Grid_(grid) {}

QSize TGridHeader::sizeHint() const {
  return QSize(TSelectList::kCellWidth + TSelectList::kGridLine, TSelectList::kCellHeight + TSelectList::kGridLine);
}

void TGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (logicalIndex != 0) {
    return;
  }
  painter->save();
  const QRect cell(rect.x(), rect.y(), rect.width() - TSelectList::kGridLine, rect.height() - TSelectList::kGridLine);
  TGridDelegate::DrawCell(*painter, Grid_, 0, cell, false, true);
  // The grid lines of the fixed cell, to the right and below it.
  painter->setPen(palette().color(QPalette::Shadow));
  painter->drawLine(cell.right() + 1, rect.top(), cell.right() + 1, rect.bottom());
  painter->drawLine(rect.left(), cell.bottom() + 1, rect.right(), cell.bottom() + 1);
  painter->restore();
}

TGridDelegate::TGridDelegate(TSelectList& grid) : QStyledItemDelegate(&grid), Grid_(grid) {}

void TGridDelegate::DrawCell(QPainter& p, const TSelectList& grid, int32_t row, const QRect& rect, bool selected,
                             bool fixed) {
  const QPalette& palette = grid.palette();
  // The rectangle's right and bottom edges lie just outside it.
  const int left = rect.x();
  const int top = rect.y();
  const int right = rect.x() + rect.width();
  const int bottom = rect.y() + rect.height();
  p.setRenderHint(QPainter::Antialiasing, false);
  if (fixed) {
    p.fillRect(rect, palette.color(QPalette::Button));
    p.setPen(QPen(palette.color(QPalette::Light), 0));
    p.drawLine(left, bottom - 1, left, top);
    p.drawLine(left, top, right - 1, top);
    p.setPen(QPen(palette.color(QPalette::Dark), 0));
    p.drawLine(left + 1, bottom - 1, right - 2, bottom - 1);
    p.drawLine(right - 1, bottom - 1, right - 1, top + 1);
  } else {
    p.fillRect(rect, palette.color(QPalette::Base));
  }

  const std::optional<Block> copy = grid.Model().EntryCopy(row);
  const Block* object = copy ? &*copy : nullptr;
  const Block entry = copy ? *copy : Block();
  if (selected && object != nullptr) {
    p.setPen(QPen(palette.color(QPalette::Text), 0, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(left, top, rect.width() - 1, rect.height() - 1);
  }
  QFont font = grid.font();
  font.setBold(object != nullptr && entry.Kind != ekTrack);
  const QColor colour = object != nullptr && entry.Kind == ekPlaylist
                            ? palette.color(QPalette::Disabled, QPalette::Text)
                            : palette.color(QPalette::Text);
  const int textTop = bottom - 15;
  auto textOut = [&](int x, const QString& text) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QPoint(x, textTop + QFontMetrics(font).ascent()), text);
  };
  const rReferenceCell reference =
      ReferenceCell(grid.font(), font, left, entry.Reference, grid.Model().ReferenceWidth());
  if (object != nullptr) {
    textOut(reference.X, reference.Text);
    textOut(left + 44 + reference.Shift, QStringLiteral("-"));
    textOut(left + 53 + reference.Shift,
            QString::fromStdString(grid.Model().BelowAlbum(row) ? ShownNameUnderAlbum(entry)
                                                                : ShownName(entry, grid.Model().Naming())));
  } else if (fixed) {
    textOut(left + 5, QStringLiteral("Ref."));
    textOut(left + 54 + reference.Shift, QStringLiteral("Albums & Tracks"));
  } else {
    font.setBold(true);
    textOut(left + 5, QString::fromLatin1(grid.Model().Loading() ? kGridLoadingText : kGridEmptyText));
  }
}

void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const bool selected = view != nullptr && view->currentIndex() == index;
  painter->save();
  DrawCell(*painter, Grid_, index.row() + 1, option.rect, selected, false);
  painter->restore();
}

bool TGridDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem&,
                              const QModelIndex&) {
  if (event->type() != QEvent::ToolTip) {
    return false;
  }
  ShowHint(event->globalPos(), view);
  return true;
}

void ShowHint(QPoint globalPos, QWidget* grid) {
  if (grid->toolTip().isEmpty()) {
    QToolTip::hideText();
  } else {
    // The hint is a file's name: a name that looks like markup ("<b>x</b>.mp3") is shown as it is stored.
    QToolTip::showText(globalPos, Qt::convertFromPlainText(grid->toolTip(), Qt::WhiteSpaceNoWrap), grid);
  }
}

TSelectList::TSelectList(QWidget* parent) : QTableView(parent), Model_(new TGridModel(this)) {
  Header_ = new TGridHeader(*this);
  setHorizontalHeader(Header_);
  setModel(Model_);
  Selection_ = new TVetoSelectionModel(Model_, this);
  Selection_->CanSelect = [this](int32_t row) { return !CanSelect || CanSelect(row); };
  QItemSelectionModel* old = selectionModel();
  setSelectionModel(Selection_);
  delete old;

  Header_->setMinimumSectionSize(1);
  Header_->setSectionResizeMode(QHeaderView::Fixed);
  Header_->setStretchLastSection(false);
  Header_->setSectionsClickable(false);
  Header_->setHighlightSections(false);
  Header_->resizeSection(0, kCellWidth + kGridLine);
  Header_->setMouseTracking(true);
  Header_->viewport()->setMouseTracking(true);
  Header_->viewport()->setCursor(Qt::PointingHandCursor);
  Header_->viewport()->installEventFilter(this);

  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setMinimumSectionSize(1);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(kCellHeight + kGridLine);

  setItemDelegate(new TGridDelegate(*this));
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  verticalScrollBar()->setTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::PointingHandCursor);
  viewport()->setMouseTracking(true);
  viewport()->installEventFilter(this);

  Selection_->Bypass = true;
  setCurrentIndex(Model_->index(0, 0));  // the design-time current cell, row 1
  Selection_->Bypass = false;
}

int32_t TSelectList::CurrentRow() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() + 1 : 1;
}

void TSelectList::SetCurrentRow(int32_t row) {
  const QModelIndex index = Model_->index(row - 1, 0);
  if (index.isValid()) {
    setCurrentIndex(index);
  }
}

int32_t TSelectList::TopRow() const {
  if (PendingTopRow_ != 0) {
    return PendingTopRow_;
  }
  return verticalScrollBar()->value() + 1;
}

void TSelectList::SetTopRow(int32_t row) {
  if (!isVisible()) {
    PendingTopRow_ = row;
    return;
  }
  verticalScrollBar()->setValue(row - 1);
}

void TSelectList::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  if (PendingTopRow_ != 0) {
    const int32_t top = PendingTopRow_;
    PendingTopRow_ = 0;
    executeDelayedItemsLayout();
    updateGeometries();
    verticalScrollBar()->setValue(top - 1);
  }
}

void TSelectList::PlaceCurrent(int32_t row) {
  Selection_->Bypass = true;
  const QModelIndex index = Model_->index(std::min(row, Model_->rowCount()) - 1, 0);
  Selection_->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  Selection_->Bypass = false;
}

void TSelectList::Reload(std::vector<Block*> rows, std::vector<bool> belowAlbum) {
  const int32_t current = CurrentRow();
  const int32_t top = TopRow();
  const int32_t pending = PendingTopRow_;
  Model_->SetRows(std::move(rows), std::move(belowAlbum));
  PlaceCurrent(current);
  if (pending != 0 || !isVisible()) {
    PendingTopRow_ = top;
  } else {
    executeDelayedItemsLayout();
    updateGeometries();
    verticalScrollBar()->setValue(top - 1);
  }
}

int32_t TSelectList::RowAt(QPoint p) const {
  const int headerHeight = Header_->height();
  if (p.x() < 0 || p.y() < 0 || p.x() >= viewport()->width() || p.y() >= headerHeight + viewport()->height()) {
    return -1;
  }
  if (columnAt(p.x()) != 0) {
    return -1;
  }
  if (p.y() < headerHeight) {
    return 0;
  }
  const int row = rowAt(p.y() - headerHeight);
  return row < 0 ? -1 : row + 1;
}

QPoint TSelectList::ToGridPoint(const QWidget* from, QPoint pos) const {
  if (from == viewport()) {
    return pos + QPoint(0, Header_->height());
  }
  return pos;  // the header's viewport starts where the grid's cells do
}

void TSelectList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    emit KeyTyped(13);
    event->accept();
    return;
  }
  const QByteArray text = event->text().toLatin1();
  if (text.size() == 1) {
    emit KeyTyped(text[0]);
  }
  QTableView::keyPressEvent(event);
}

bool TSelectList::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    ShowHint(static_cast<QHelpEvent*>(event)->globalPos(), this);
    return true;
  }
  return QTableView::event(event);
}

bool TSelectList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport() || watched == Header_->viewport()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::MouseMove) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint p = ToGridPoint(widget, mouse->position().toPoint());
      emit PointerMoved(mouse->modifiers(), p.x(), p.y());
    } else if (event->type() == QEvent::MouseButtonDblClick) {
      emit PointerDoubleClicked();
    }
  }
  return QTableView::eventFilter(watched, event);
}

}  // namespace tunorra
