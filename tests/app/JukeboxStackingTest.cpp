// The full-screen view stays above the window on a real X server (Xvfb), bare (no window manager: nothing but the
// program's own raises decides the stacking) and under openbox (`--openbox`: started on the test's display before
// the window): after a play typed on the real Linux handset, after status texts, after a play from the view's
// Enter, after a second start of the real program; and the window comes back above once the view is left. Each
// moment is checked twice: by the X server's stacking order and by the screen's own pixels. Screenshots of the
// screen are written for people to look at (TUNORRA_SHOT_DIR, default the working folder).
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/JukeboxScreen.h"
#include "app/SingleInstance.h"
#include "support/MpdServer.h"
#include "support/Process.h"
#include "support/PtyPair.h"
#include "support/TempDir.h"
#include "wiring/LinuxHandset.h"

namespace tunorra::test {
namespace {

bool gOpenbox = false;
pid_t gOpenboxPid = -1;

xcb_connection_t* Connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_window_t Root() {
  return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root;
}

xcb_atom_t Atom(const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(Connection(), xcb_intern_atom(Connection(), 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// The windows of property `name` of `window` (a list of window ids), empty when it has none.
std::vector<xcb_window_t> WindowList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
  std::vector<xcb_window_t> list;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  if (reply != nullptr && reply->format == 32) {
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    list.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return list;
}

// The top-level windows from the bottom up: the window manager's stacking list when one runs (its frames are
// what the root's children are then), else the root's children.
std::vector<xcb_window_t> Stacking() {
  if (gOpenbox) {
    return WindowList(Connection(), Root(), Atom("_NET_CLIENT_LIST_STACKING"));
  }
  std::vector<xcb_window_t> list;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(Connection(), xcb_query_tree(Connection(), Root()), nullptr);
  if (tree != nullptr) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    list.assign(children, children + xcb_query_tree_children_length(tree));
  }
  std::free(tree);
  return list;
}

// Openbox on the test's display, until the end of the program; returns once it manages the screen.
bool StartOpenbox() {
  // Its own folder for its settings (none: its defaults, whatever the user's own) and its messages.
  static TTempDir folder;
  gOpenboxPid = SpawnProcess({"openbox", "--sm-disable"}, EnvironmentWith({{"XDG_CONFIG_HOME", folder / "config"}}),
                             folder / "openbox.log");
  if (gOpenboxPid < 0) {
    return false;
  }
  // Its own connection: the application, and with it Qt's picture of the window manager, comes after.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_intern_atom_reply_t* check =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
  bool managed = false;
  for (int i = 0; i < 3000 && !managed && !ProcessEnded(gOpenboxPid); ++i) {
    managed = !WindowList(c, root, check->atom).empty();
    if (!managed) {
      ::usleep(10000);
    }
  }
  std::free(check);
  xcb_disconnect(c);
  return managed;
}

// Waits until the window manager has handled every request made before: a window of this connection asks it
// for its frame's extents, which it answers in its turn, after any raise asked before.
void SyncWithWindowManager() {
  xcb_connection_t* c = Connection();
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, Root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_client_message_event_t ask{};
  ask.response_type = XCB_CLIENT_MESSAGE;
  ask.format = 32;
  ask.window = w;
  ask.type = Atom("_NET_REQUEST_FRAME_EXTENTS");
  xcb_send_event(c, 0, Root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ask));
  xcb_flush(c);
  const xcb_atom_t extents = Atom("_NET_FRAME_EXTENTS");
  EXPECT_TRUE(WaitUntil([&] {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    const bool answered = reply != nullptr && xcb_get_property_value_length(reply) == 16;
    std::free(reply);
    return answered;
  })) << "the window manager did not answer";
  xcb_destroy_window(c, w);
  xcb_flush(c);
}

// The share of the pixels of `area` that the screen shows as `widget` draws them.
double ShownShare(const QImage& screen, QWidget& widget, const QRect& area) {
  const QImage drawn = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
  int same = 0;
  int all = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2) {
    for (int x = area.left(); x <= area.right(); x += 2) {
      const QPoint at = QPoint(x, y) - origin;
      if (!drawn.rect().contains(at) || !screen.rect().contains(x, y)) {
        continue;
      }
      ++all;
      same += screen.pixel(x, y) == drawn.pixel(at) ? 1 : 0;
    }
  }
  return all == 0 ? 0.0 : double(same) / all;
}

class JukeboxStackingTest : public TAppTest {
 protected:
  JukeboxStackingTest() : Mpd(Dir / "mpd") {
    ::setenv("MPD_HOST", Mpd.Socket().c_str(), 1);
    ::unsetenv("MPD_PORT");
  }
  ~JukeboxStackingTest() override { ::unsetenv("MPD_HOST"); }

  // Two tracks long enough to play through the test; COM1 is the pseudo-terminal, every key enabled.
  void WriteLibrary() {
    const std::string music = Music() + "/";
    WriteReferences(ReferenceFile(), {{"Ashes.mp3", music, ekTrack, 10101}, {"Breeze.mp3", music, ekTrack, 10102}});
    MakeMp3(music + "Ashes.mp3", 60);
    MakeMp3(music + "Breeze.mp3", 60);
    WriteFile(SettingsFile(), kStoreHead + "\"COM1 Device\"=\"" + Pty.SlavePath() +
                                  "\"\n\"COM Port Number\"=dword:00000001\n\"Run Settings\"=dword:0ffff7fe\n");
  }

  // The window as main() makes it, with the Linux handset raising it after each play as main() has it do.
  std::unique_ptr<TZarvikTunorra> StartWindow() {
    rWindowOptions options;
    options.HandsetFactory = [this](const rShellContext& shell) {
      rLinuxHandsetOptions handset;
      handset.BringToFront = [this] {
        if (QPointer<TZarvikTunorra> w = Shown_) {
          QMetaObject::invokeMethod(w.data(), "BringToFront", Qt::QueuedConnection);
        }
        ++Raises;
      };
      return MakeLinuxHandsetThread(shell, std::move(handset));
    };
    options.ErrorBox = [](const QString& message) { ADD_FAILURE() << "error box: " << message.toStdString(); };
    auto window = std::make_unique<TZarvikTunorra>(std::move(options));
    Shown_ = window.get();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(WaitUntil([&] { return Panel(*window, 0) == "Remote Handset On COM1"; })) << Panel(*window, 0);
    return window;
  }

  // Lets what was queued for the window's thread run and the X server (and the window manager) act on it.
  void Settle() {
    ProcessEvents();
    QTest::qWait(50);  // the view's own timer redraws what changed
    if (gOpenbox) {
      SyncWithWindowManager();
    }
    ProcessEvents();
  }

  // `top` is above `under`: in the X server's stacking, and on the screen where `under` lies.
  void ExpectAbove(QWidget& top, QWidget& under, const std::string& moment) {
    SCOPED_TRACE(moment);
    Settle();
    const std::vector<xcb_window_t> order = Stacking();
    const auto at = [&](QWidget& w) {
      return std::find(order.begin(), order.end(), xcb_window_t(w.winId())) - order.begin();
    };
    ASSERT_LT(at(top), std::ptrdiff_t(order.size())) << "not among the top-level windows";
    ASSERT_LT(at(under), std::ptrdiff_t(order.size())) << "not among the top-level windows";
    EXPECT_GT(at(top), at(under)) << top.objectName().toStdString() << " is below";
    const QImage screen = Shot(moment);
    const QRect area(under.mapToGlobal(QPoint(0, 0)), under.size());
    EXPECT_GT(ShownShare(screen, top, area), 0.9) << "the screen shows little of " << top.objectName().toStdString();
  }

  // The whole screen as it shows, also written as a file.
  static QImage Shot(const std::string& moment) {
    const QImage screen = qGuiApp->primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const char* dir = std::getenv("TUNORRA_SHOT_DIR");
    const std::string file =
        std::string(dir != nullptr ? dir : ".") + "/stacking-" + (gOpenbox ? "openbox-" : "bare-") + moment + ".png";
    EXPECT_TRUE(screen.save(QString::fromStdString(file))) << file;
    return screen;
  }

  TPtyPair Pty;
  TMpdServer Mpd;
  std::atomic<int> Raises{0};

 private:
  QPointer<TZarvikTunorra> Shown_;
};

TEST_F(JukeboxStackingTest, TheViewStaysAboveTheWindowThroughPlaysTextsAndASecondStart) {
  WriteLibrary();
  TSingleInstance instance;  // a second start finds this one running and knocks
  ASSERT_TRUE(instance.HoldsLock());
  TInstanceServer knocks;
  ASSERT_TRUE(knocks.Listen());
  std::unique_ptr<TZarvikTunorra> window = StartWindow();
  ASSERT_FALSE(HasFailure());
  QObject::connect(&knocks, &TInstanceServer::RaiseRequested, window.get(), &TZarvikTunorra::RaiseOnRequest);
  window->OpenJukebox();
  TJukeboxScreen& view = *window->Jukebox();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ExpectAbove(view, *window, "1-opened");

  // A reference typed on the handset plays, and the handset raises the program after the play.
  Pty.Type(10101);
  ASSERT_TRUE(WaitUntil([&] { return Raises.load() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return view.Label("JukeboxNowName")->text().startsWith(QStringLiteral("10101")); }));
  ExpectAbove(view, *window, "2-typed-play");

  window->SetStatus(0, "Invalid Track Reference - 10999", 30);
  window->SetStatus(1, "Volume 40%", 15);
  ExpectAbove(view, *window, "3-status-texts");

  // Enter on the view plays its selection through the handset thread, which raises again.
  QTest::keyClick(&view, Qt::Key_Down);
  QTest::keyClick(&view, Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return Raises.load() == 2; }));
  ExpectAbove(view, *window, "4-enter-play");

  // The program started again: it knocks and ends; this one raises what shows.
  const pid_t second = SpawnProcess({TUNORRA_BINARY}, EnvironmentWith({}), Dir / "second-start.log");
  ASSERT_GT(second, 0);
  const bool ended = WaitUntil([&] { return ProcessEnded(second); });
  if (!ended) {
    StopProcess(second);  // it did not find this one: it runs as a program of its own
  }
  ASSERT_TRUE(ended) << ReadFile(Dir / "second-start.log");
  ExpectAbove(view, *window, "5-second-start");

  // Left with Escape: the window shows again, whole, and has the keyboard.
  QTest::keyClick(&view, Qt::Key_Escape);
  ASSERT_TRUE(WaitUntil([&] { return !view.isVisible(); }));
  Settle();
  const QImage screen = Shot("6-view-left");
  EXPECT_GT(ShownShare(screen, *window, QRect(window->mapToGlobal(QPoint(0, 0)), window->size())), 0.9);
  EXPECT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }));
  window->close();
}

}  // namespace
}  // namespace tunorra::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    tunorra::test::gOpenbox = tunorra::test::gOpenbox || std::strcmp(argv[i], "--openbox") == 0;
  }
  if (tunorra::test::gOpenbox && !tunorra::test::StartOpenbox()) {
    std::fprintf(stderr, "openbox did not start\n");
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QT_ACCESSIBILITY", "0", 1);
  QCoreApplication::setApplicationName(QStringLiteral("tunorra"));  // the instance lock names the program
  int result = 0;
  {
    QApplication app(argc, argv);  // the X server xvfb-run gives
    result = RUN_ALL_TESTS();
  }
  if (tunorra::test::gOpenboxPid > 0) {
    tunorra::test::StopProcess(tunorra::test::gOpenboxPid);
  }
  return result;
}
