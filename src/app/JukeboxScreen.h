#pragma once

#include <QLabel>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "covers/CoverImages.h"
#include "library/Albums.h"
#include "library/Covers.h"
#include "library/Lists.h"
#include "platform/mpd/MpdNowPlaying.h"
#include "shell/TypingState.h"

class QTimer;

namespace tunorra {

class TZarvikTunorra;

// How long a finished entry stays on the screen with its play text, and how long a key name or a volume
// change stays as an overlay.
inline constexpr int32_t kCompletedShowMs = 3000;
inline constexpr int32_t kOverlayMs = 1500;
// The pointer hides after this long without moving.
inline constexpr int32_t kPointerHideMs = 3000;
// Selections shown after the one playing, each with its reference and name.
inline constexpr int32_t kNextShown = 5;

// What the typed digits lead to: the one entry they can still become or name, else how many they can.
struct rTypedPreview {
  int32_t Matches = 0;  // entries whose reference the digits typed so far can still become
  Block Entry;          // the one entry when Matches is 1 (or the first, when Matches is more)
  std::string Name;     // that entry's name as the view shows it
  int32_t Lowest = 0;   // the references the typed digits can still become: Lowest to Highest
  int32_t Highest = 0;
  int32_t Row = 0;  // the grid row of Entry, 0 when none
};

// The full-screen view for the television or the jukebox cabinet, beside the window, read from across the room:
// the digits typed on the handset as they come with what they will play, the timeout of the entry running out,
// the play texts, what MPD is playing with its cover and the next songs, the cover of what the digits will play, a
// page of the catalogue around the selection (or around what the typed digits can still become), and key names
// and volume changes as short overlays over the status line. While it shows, the window's raises (after a play,
// on a second start) raise it instead.
//
// It covers the screen the window is on, hides the pointer after kPointerHideMs without movement, and reads what
// other threads publish (the handset's digit entry, MPD's now-playing) on the window's thread from queued
// notices and its own timer: it never calls into the handset thread or waits for it.
//
// Keys: Escape and F11 return to the window; the arrow and page keys move the selection, Enter plays it (as a
// double-click on the grid does); P opens the web remote's pairing (as the window's "Pair A Phone"), whose code the
// status line here shows; digits and the media keys go to the handset thread as in the window. The
// navigation keys of the remotes arrive through Navigate.
//
// Window's thread only. Made by the window, which it belongs to and reads: the grid's rows, the entry list, the
// shared state.
class TJukeboxScreen : public QWidget {
  Q_OBJECT
 public:
  explicit TJukeboxScreen(TZarvikTunorra& window);
  ~TJukeboxScreen() override;

  // Shows the view full-screen on the window's screen, with the selection of the grid.
  void Open();
  // Back to the window.
  void Return();

  // A navigation key of a remote (TNavigationKey).
  void Navigate(uint8_t key);
  // A status text the window showed on a panel; `idle` for the idle texts.
  void PanelText(int32_t panel, const QString& text, bool idle);
  // The grid's rows were replaced: the look-ups built over them are stale.
  void RowsChanged();

  // The grid row selected here (1 for the first entry). An entry typed to its end becomes the selection.
  int32_t Selection() const { return Selected_; }
  // The grid row the catalogue page shows highlighted: while digits are typed, the entry they can still become
  // (the lowest reference of those they can), else the selection.
  int32_t PageFocus() const;
  // Rows of the catalogue page.
  int32_t PageRows() const { return int32_t(Rows_.size()); }
  // The view as it stands, for tests and benchmarks: labels by object name.
  QLabel* Label(const char* name) const;
  // The preview of the digits typed (refreshed with each change of the entry).
  const rTypedPreview& Preview() const { return Preview_; }

 public slots:
  // The handset published a change of its digit entry or navigation keys.
  void TypingChanged();
  // The MPD watcher published a new reading.
  void NowPlayingChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* MakeLabel(const char* name, Qt::Alignment alignment);
  void LayOut();
  void Tick();
  void ShowTyping();
  void ShowNowPlaying();
  void ShowPage();
  void ShowStatusLine();
  void MoveSelection(int32_t by);
  void PlaySelection();
  void BuildReferenceIndex();
  void BuildPathIndex();
  rTypedPreview PreviewOf(int32_t number, int32_t typed, int32_t digits);
  // An entry's name as the view shows it: a folder album by its folders' names (FolderAlbumName); a track of the
  // folder album `album` (its album, or nullptr) with the album's name before its own, since among the rows in
  // name order its own numbered name ("01 - Intro") would look like many others. EntryText puts the reference
  // before it. The caller holds the list's lock and has the path index built.
  std::string NameOf(const Block& entry, const Block* album = nullptr) const;
  // `belowAlbum`: the entry stands indented below its album, and is named as it stands there (ShownNameUnderAlbum).
  std::string EntryText(const Block& entry, const Block* album = nullptr, bool belowAlbum = false) const;
  void PointerMoved();
  // The pictures: asked for when the entry shown changes, shown when they come (a later entry's request wins); a
  // missing picture leaves its place empty.
  struct rCoverPlace {
    QLabel* Label = nullptr;
    int32_t Reference = 0;  // the entry whose picture it shows or waits for; 0: none; -1: to be asked again
    TCoverImagePtr Image;
  };
  void ShowCover(rCoverPlace& place, int32_t reference);
  static void PaintCover(rCoverPlace& place);
  const TCoverIndex& Covers();

  TZarvikTunorra& Window_;
  rTypingSnapshot Typing_;
  rTypedPreview Preview_;
  std::unique_ptr<TMpdNowPlaying> Watcher_;
  rNowPlaying Now_;
  int32_t Selected_ = 1;
  // Look-ups over the grid's rows, built when first needed after the rows changed.
  struct rReferenceRow {
    int32_t Reference;
    int32_t Row;
    const Block* Entry;
  };
  std::vector<rReferenceRow> ByReference_;
  bool ReferenceIndexValid_ = false;
  std::unordered_map<std::string, const Block*> ByPath_;
  TAlbumIndex Albums_;
  std::string Root_;  // the list's CommonFolder(), below which folder albums are named
  bool PathIndexValid_ = false;
  TCoverIndex CoverIndex_;
  bool CoverIndexValid_ = false;
  TCoverImages* CoverImages_ = nullptr;
  rCoverPlace NowCover_;
  rCoverPlace PreviewCover_;
  std::chrono::steady_clock::time_point OverlayUntil_{};

  QLabel* Top_ = nullptr;
  QLabel* Digits_ = nullptr;
  QWidget* Countdown_ = nullptr;
  double CountdownLeft_ = 0;  // 0 to 1
  QLabel* PreviewRef_ = nullptr;
  QLabel* PreviewName_ = nullptr;
  QLabel* Message_ = nullptr;
  QLabel* NowHeading_ = nullptr;
  QLabel* NowName_ = nullptr;
  QLabel* NowTime_ = nullptr;
  std::vector<QLabel*> NextRows_;
  std::vector<QLabel*> Rows_;
  QLabel* Overlay_ = nullptr;
  QTimer* Timer_ = nullptr;
  QTimer* PointerTimer_ = nullptr;
  int32_t RowCount_ = 0;  // rows the page has room for
};

}  // namespace tunorra
