#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "covers/CoverImages.h"
#include "library/Covers.h"
#include "library/Lists.h"
#include "library/StatusSink.h"
#include "platform/mpd/MpdNowPlaying.h"
#include "shell/KeyInput.h"
#include "shell/ShellState.h"
#include "web/WebCatalogue.h"
#include "web/WebStore.h"

class QLocalServer;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace tunorra {

// What the web remote works on; all of it outlives the remote.
struct rWebRemoteContext {
  TShellState& State;
  TStatusSink& Status;  // the pairing code and the remote's own texts go here
  TKeyInbox& Keys;      // read by the handset thread's TWebKeySource
  // The library, on the remote's thread; null while there is none.
  std::function<TLists*()> EntryList;
};

struct rWebRemoteOptions {
  std::string Address = "127.0.0.1";
  uint16_t Port = 8451;  // 0: any free port (Port() tells which)
  std::string TokenFile;
  // The user-only socket on which `tunorra-library web-pair` asks for pairing; empty: none.
  std::string ControlSocket;
  // Names the jukebox answers to beyond its addresses, "localhost", its host name and HOSTNAME.local (lower case).
  std::vector<std::string> HostNames;
  // The MPD whose playing the remote shows; none: nothing shows as playing.
  std::optional<rMpdAddress> Player;
  // Requests per peer address: a burst of this many, then this many a second.
  double RequestBurst = 60;
  double RequestsPerSecond = 20;
  // Pairing attempts per peer address, on top.
  double PairBurst = 10;
  double PairsPerSecond = 1.0 / 6;
  // Connections the HTTP server holds (kept alive between requests): at most this many of one peer address and in
  // all, each closed after this long without a byte either way; a browser opens another when it needs one.
  int MostConnectionsPerPeer = 16;
  int MostConnections = 256;
  int IdleConnectionMs = 60000;
  // How long a play's answer waits for the play: longer than a play that launches the player takes.
  int PlayAnswerMs = 30000;
  // Songs after the current one that /api/queue lists, at most.
  int32_t QueueListed = 100;
};

// The status texts of the web remote.
inline constexpr const char* kPairingCodeFormat = "Web Remote Pairing Code %06d";
inline constexpr const char* kWebFailedFormat = "Web Remote Not Started : %s";
inline constexpr const char* kPairingClosedText = "Web Remote Pairing Closed";
// Wrong pairing codes, from all addresses together, after which pairing closes until it is opened again.
inline constexpr int32_t kMostWrongCodes = 20;
// How long pairing stays open once opened.
inline constexpr int kPairingOpenMs = 10 * 60 * 1000;
// Answers of the catalogue, at most.
inline constexpr size_t kMostCatalogueRows = 500;

// The web remote: an HTTP server (Qt HttpServer) on one address and port that serves the remote's page and its JSON
// API, and pushes what changes to the pages over WebSockets at /api/events.
//
// Pairing opens only from the jukebox itself: for kPairingOpenMs when the remote starts with no device paired, and
// whenever OpenPairing is called (`tunorra-library web-pair` over the user-only ControlSocket). While open there is
// one random six-digit code, on the status line; a browser that sends it gets a token
// (32 random bytes in hex) as an HttpOnly, SameSite=Strict cookie and in the answer, and pairing stays open for the
// next guest. Wrong codes never change the code: kMostWrongCodes of them, from all addresses together, close
// pairing, so a guesser gets that many tries per opening and a stranger cannot keep the code on the screen stale.
// While closed, a pairing is answered 403. Only the token's SHA-256 is stored (TTokenStore), and the store is read
// again whenever its file changed, so `tunorra-library web-forget` takes effect at the next request (and closes
// pairing); open WebSockets of forgotten devices are closed within two seconds.
//
// Only requests whose Host names this machine (its addresses, "localhost", its host name, HOSTNAME.local, and the
// options' HostNames) are served; any other is answered 421. A token is taken only from the cookie or the
// Authorization header: a request whose address carries one ("?token=") is refused, on every route and on the
// WebSocket, since addresses end up in histories and logs.
//
// Every /api request but the pairing needs a token (cookie or "Authorization: Bearer"); a POST needs the token
// again in "X-Tunorra-Token" (or Bearer), an Origin, when sent, equal to "http://" + Host, a JSON body of at most
// kMostBodyBytes. Each peer address has a budget of requests and of pairing attempts, and of connections held open;
// a connection held open without traffic is closed. Errors are JSON.
//
// Keys go to the handset thread's key path through the key inbox, plays to the play slots (as a double-click on
// the grid), so every rule of the handset holds. The remote never waits for the handset thread: a play's answer
// is sent once the handset thread says what the play came to (200 played; 502 the player failed; 409 nothing to
// play, as a scan runs or the file is gone; 504 when no answer came within the options' PlayAnswerMs), and the answers
// of a connection's later requests wait behind it, in order.
//
// GET /api/art/REFERENCE answers the entry's picture (TCoverImages: its file's own, else its folder's; at most
// kCoverSide pixels, JPEG or PNG, with an ETag, kept by the browser for a day, 304 for an If-None-Match that names
// it, 404 when there is none) once it is read and decoded off this thread, in turn with the connection's other
// answers. /api/now names the entry that plays by its "reference" (null when what plays is none).
//
// The queue: GET /api/queue lists the songs after the current one as MPD holds them, each with its MPD id, the
// library's reference and name for its file (null and the player's name for a file the library does not hold),
// who queued it (State.Queue: "device", "handset", "grid", "idle"; null for another client of MPD) and whether the
// asking device did. DELETE /api/queue/ID (the token again, as a POST needs it) takes out a song the device queued:
// the handset thread, which owns the player, judges and removes it, and the answer waits for it as a play's does
// (200 removed; 403 another's; 404 not in the queue after the current song; 502 the player did not answer).
//
// Threads: the thread that made it (the window's, or the headless mode's event loop) for everything; the MPD
// watcher's notice is queued onto it.
class TWebRemote : public QAbstractHttpServer {
  Q_OBJECT
 public:
  TWebRemote(rWebRemoteContext context, rWebRemoteOptions options, QObject* parent = nullptr);
  ~TWebRemote() override;

  // Listens and shows the pairing code; false, with the reason on the status line, when the address cannot be
  // had. Once.
  bool Start();
  uint16_t Port() const { return Port_; }
  // The code while pairing is open, else -1.
  int32_t PairingCode() const { return PairingOpen_ ? Code_ : -1; }
  bool PairingOpen() const { return PairingOpen_; }
  // Opens pairing for kPairingOpenMs (from now on, when it is open already, with the same code) and shows the
  // code; gives the code.
  int32_t OpenPairing();
  // Closes pairing: the code is dead.
  void ClosePairing();

  // What the owner's status step put on a panel.
  void PanelText(int32_t panel, const std::string& text);
  // The handset thread published a change of its digit entry.
  void TypingChanged();
  // The library was replaced or refilled.
  void LibraryChanged();

  // The JSON of /api/now as it stands.
  QByteArray NowJson();

 public slots:
  void NowPlayingChanged();
  // Answers the plays whose end the handset thread has reported.
  void PlaysOver();

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  struct rReply {
    int Status = 200;
    QByteArray Body;
    QByteArray ContentType = "application/json";
    std::vector<std::pair<QByteArray, QByteArray>> Headers;
    int32_t Play = 0;     // a play to queue: the answer is made once it is over
    int32_t Remove = -1;  // a song to take out of the queue (its MPD id)
    QByteArray Device;    // the asking device's token hash, of a play or a removal
    int32_t Art = 0;      // an entry whose picture to answer with, once it is read
    QByteArray IfNoneMatch;
    QByteArray CacheControl = "no-store";
  };
  // The answers of one connection not yet sent, in the order of its requests; only the first may still wait.
  struct rAnswer {
    uint64_t Waits = 0;  // the play or picture it waits for; 0 once made
    QByteArray Host;     // of its request, for the answer's headers
    QByteArray Bytes;
  };
  // How a play's end, on the thread that played it, reaches the remote on its own thread, or nothing once the
  // remote is gone.
  struct rPlayOver {
    uint64_t Play;
    TShellState::TPlayEnd End;
    std::string Text;
  };
  struct rPlayRelay {
    std::mutex Mutex;
    TWebRemote* Remote = nullptr;
    std::vector<rPlayOver> Over;  // plays ended, for the remote's thread to answer
    std::vector<std::pair<uint64_t, TShellState::TRemoveEnd>> Removed;  // removals judged, likewise
  };
  struct rBucket {
    double Tokens = 0;
    std::chrono::steady_clock::time_point At{};
  };

  rReply Route(const QHttpServerRequest& request);
  rReply Pair(const QHttpServerRequest& request);
  rReply Catalogue(const QHttpServerRequest& request);
  rReply Play(const QHttpServerRequest& request);
  rReply Key(const QHttpServerRequest& request);
  rReply Queue(const QByteArray& hash);
  rReply RemoveFromQueue(const QString& id, const QByteArray& hash);
  rReply Art(const QHttpServerRequest& request, QStringView reference);
  static rReply ArtReply(const TCoverImagePtr& image, const QByteArray& ifNoneMatch);
  static rReply Error(int status, const char* text);
  static rReply Json(int status, const QByteArray& json);
  rReply StaticFile(const QString& resource, const QByteArray& contentType);
  void Write(const QHttpServerRequest& request, QTcpSocket* socket, const rReply& reply);
  static QByteArray AnswerBytes(const QByteArray& host, const rReply& reply);
  // Queues the play of `reply` with its answer waiting in `socket`'s answers.
  void QueuePlay(QTcpSocket* socket, const QByteArray& host, int32_t reference, const QByteArray& device);
  // Queues the removal of `reply` with its answer waiting in `socket`'s answers, as QueuePlay does.
  void QueueRemove(QTcpSocket* socket, const QByteArray& host, const rReply& reply);
  // Queues the answer with the picture of `reference` in `socket`'s answers, made once the picture is read.
  void QueueArt(QTcpSocket* socket, const QByteArray& host, int32_t reference, const QByteArray& ifNoneMatch);
  // Puts a place for the answer that `wait` will make in `socket`'s answers; a 504 saying `late` (a literal) takes
  // it when no answer came within the options' PlayAnswerMs.
  void Await(QTcpSocket* socket, const QByteArray& host, uint64_t wait, const char* late);
  // Writes `reply` at once, or after the answers of `socket` still to come.
  void AnswerInTurn(QTcpSocket* socket, const QByteArray& host, const rReply& reply);
  // The answer that `wait` waited for is made (a later one for the same wait is dropped).
  void Made(uint64_t wait, const rReply& reply);
  // Sends the answers of `socket` that are made, up to the first that waits.
  void SendAnswers(QTcpSocket* socket);

  // The token a request carries (cookie or Bearer) when it is a paired device's, else empty.
  QByteArray PairedToken(const QByteArray& cookie, const QByteArray& authorization);
  // Whether a Host header names this machine: another name is a page of another site that a name server pointed
  // at us (DNS rebinding), whose Origin would match its Host.
  bool OurHost(const QByteArray& host);
  bool Paired(const QByteArray& token);
  static QByteArray HashOf(const QByteArray& token);
  bool Allow(QHash<QString, rBucket>& buckets, const QString& peer, double burst, double perSecond);
  void ShowCode();
  // Reads the devices file again when it changed; a forget (the file holds fewer devices, or none, when someone
  // else wrote it) closes pairing.
  void RefreshStore();
  void ControlRequest();
  TWebCatalogue& Entries();
  const TCoverIndex& Covers();

  void NewSocket();
  void Push();
  void CheckSockets();

  rWebRemoteContext C_;
  rWebRemoteOptions Options_;
  TTokenStore Store_;
  std::unique_ptr<TMpdNowPlaying> Watcher_;
  rNowPlaying Now_;
  TWebCatalogue Catalogue_;
  bool CatalogueValid_ = false;
  uint16_t Port_ = 0;
  bool Started_ = false;
  int32_t Code_ = 0;
  bool PairingOpen_ = false;
  int32_t WrongCodes_ = 0;  // of this opening, from all addresses
  QTimer* PairingTimer_ = nullptr;
  QLocalServer* Control_ = nullptr;
  QSet<QByteArray> HostNames_;  // the fixed ones
  QList<QHostAddress> Addresses_;
  std::chrono::steady_clock::time_point AddressesAt_{};
  QHash<QString, rBucket> Requests_;
  QHash<QString, rBucket> Pairs_;
  std::string PanelText_[2];
  struct rSocket {
    QWebSocket* Socket;
    QByteArray Hash;  // of its device's token
  };
  std::vector<rSocket> Sockets_;
  QWebSocketServer* WebSockets_ = nullptr;  // the handshakes of /api/events, handed over by the front door
  QTimer* SocketCheck_ = nullptr;
  QByteArray LastPushed_;
  std::shared_ptr<rPlayRelay> Relay_ = std::make_shared<rPlayRelay>();
  QHash<QTcpSocket*, std::deque<rAnswer>> Answers_;
  uint64_t LastWait_ = 0;
  TCoverImages* Covers_ = nullptr;
  TCoverIndex CoverIndex_;
  bool CoverIndexValid_ = false;
};

}  // namespace tunorra
