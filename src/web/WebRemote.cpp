#include "web/WebRemote.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkInterface>
#include <QSet>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <list>

#include "handset/KeyDispatcher.h"
#include "shell/TypingState.h"
#include "web/WebRequests.h"

namespace tunorra {
namespace {

// The reason phrase of each status the remote answers with.
QByteArray ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 507:
      return "Insufficient Storage";
    default:
      return "Unknown";
  }
}

// A whole HTTP/1.1 answer, with the headers every answer of the remote carries and the `more` given (whole lines).
// Nothing is kept by a browser but what says so in `cache`.
QByteArray HttpAnswer(int status, const QByteArray& contentType, const QByteArray& body, const QByteArray& csp,
                      const QByteArray& more, const QByteArray& cache = "no-store") {
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) + "\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nContent-Security-Policy: " + csp +
         "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: " + cache + "\r\nReferrer-Policy: no-referrer\r\n" +
         more + "\r\n" + body;
}

// Whether an If-None-Match header names `tag` (or is "*"): the browser holds the picture already.
bool TagMatches(const QByteArray& ifNoneMatch, const QByteArray& tag) {
  for (QByteArray one : ifNoneMatch.split(',')) {
    one = one.trimmed();
    if (one.startsWith("W/")) {
      one = one.mid(2);
    }
    if (one == "*" || one == tag) {
      return true;
    }
  }
  return false;
}

// A reference as an address gives it: one to nine decimal digits, else 0.
int32_t ReferenceInPath(QStringView text) {
  if (text.isEmpty() || text.size() > 9) {
    return 0;
  }
  int32_t value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') {
      return 0;
    }
    value = value * 10 + (c.unicode() - u'0');
  }
  return value;
}

QString Q(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// A header of the request, its name matched without regard to letter case.
QByteArray Header(const QHttpServerRequest& request, const QByteArray& name) {
  for (const auto& [key, value] : request.headers()) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      return value;
    }
  }
  return {};
}

bool HasHeader(const QHttpServerRequest& request, const QByteArray& name) {
  for (const auto& header : request.headers()) {
    if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
      return true;
    }
  }
  return false;
}

constexpr std::string_view kPairingPrefix = "Web Remote Pairing Code ";

// A year is not enough for a jukebox that plays at every party: the cookie lasts until it is forgotten.
constexpr const char* kCookieLife = "315360000";

// The listening socket. Each connection is held until its first request's head is in, then handed on: a WebSocket
// handshake to the WebSocket server, everything else to the HTTP server. (Qt HttpServer 6.4 passes the handshake
// to the request handler instead of upgrading it.) A connection that sends no head within kHeadWaitMs, or a head
// longer than kMostHeadBytes, is answered 431 and closed; so is one beyond kMostSortingPerPeer of one address, and
// when kMostSorting wait at once, the one waiting longest makes room for a new one. A request that announces a body
// over kMostBodyBytes, or a body of no announced length (chunked), is answered 413 and closed before any of its body is
// read: Qt's server would take the whole body into memory before the handler could refuse it. That holds for every
// request of a kept-alive connection, not only its first: the door follows each connection's requests as their bytes
// come in.
//
// A connection handed to the HTTP server stays open between requests for as long as its client keeps it, so the
// door also counts those: one beyond its peer address's limit is answered 503 and closed; when they are as many as
// the options allow in all, the one quiet the longest is closed for the new one; one without a byte either way for
// the options' idle time is closed, and so is one whose next request's head takes longer than kHeadWaitMs, so that
// no peer can hold the program's descriptors.
class TFrontDoor final : public QTcpServer {
 public:
  static constexpr int kHeadWaitMs = 5000;
  static constexpr int kCloseWaitMs = 2000;
  // What a connection may have waiting to be sent to a client that does not read, before it is closed.
  static constexpr qint64 kMostUnsentBytes = 256 * 1024;
  // What the socket reads at a time, so that one read of the kernel's bytes stays small.
  static constexpr qint64 kReadChunkBytes = 64 * 1024;
  static constexpr qint64 kWebSocketBurstBytes = 64 * 1024;
  static constexpr qint64 kWebSocketBytesPerSecond = 8 * 1024;

  static constexpr int kMostSorting = 64;
  static constexpr int kMostSortingPerPeer = 8;

  TFrontDoor(QObject* parent, const rWebRemoteOptions& options, std::function<void(QTcpSocket*)> webSocket)
      : QTcpServer(parent),
        MostServedPerPeer_(options.MostConnectionsPerPeer),
        MostServed_(options.MostConnections),
        IdleMs_(options.IdleConnectionMs),
        WebSocket_(std::move(webSocket)) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor) ||
        PerPeer_.value(socket->peerAddress().toString()) >= kMostSortingPerPeer) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    if (Waiting_.size() >= size_t(kMostSorting)) {
      // The oldest unfinished head gives way: a flood of slow heads cannot keep a new client out, only make the
      // slowest of it wait less.
      Drop(Waiting_.front());
    }
    Waiting_.push_back(socket);
    socket->setProperty("peer", socket->peerAddress().toString());
    ++PerPeer_[socket->property("peer").toString()];
    // Answers go out whole at once: without, a long answer's tail waits for the client's delayed ACK (40 ms).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [this, socket] { Drop(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Sort(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
    timer->start(kHeadWaitMs);
  }

 private:
  void Done(QTcpSocket* socket) {
    socket->disconnect(this);
    for (QTimer* timer : socket->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
      timer->stop();
      timer->deleteLater();
    }
    Waiting_.remove(socket);
    Uncount(PerPeer_, socket->property("peer").toString());
  }
  // One fewer of `peer`'s; a peer with none is forgotten.
  static void Uncount(QHash<QString, int>& counts, const QString& peer) {
    if (--counts[peer] <= 0) {
      counts.remove(peer);
    }
  }
  void Drop(QTcpSocket* socket) {
    Done(socket);
    socket->abort();
    socket->deleteLater();
  }
  void Sort(QTcpSocket* socket) {
    const QByteArray head = socket->peek(kMostHeadBytes + 1);
    const qsizetype end = RequestHeadEnd(head);
    if (end < 0) {
      if (head.size() > kMostHeadBytes) {
        Done(socket);
        AnswerAndClose(socket, 431, R"({"error":"request head too large"})");
      }
      return;
    }
    const rRequestHead facts = ReadRequestHead(head.left(end));
    Done(socket);
    if (!facts.BodyAllowed()) {
      AnswerAndClose(socket, 413, R"({"error":"request too large"})");
      return;
    }
    if (facts.Upgrade) {
      GuardWebSocket(socket);
      WebSocket_(socket);
      return;
    }
    const QString peer = socket->property("peer").toString();
    if (Served_.size() >= MostServed_ && ServedPerPeer_.value(peer) < MostServedPerPeer_) {
      // The connection quiet the longest gives way, so that a new client is not kept out by held ones.
      QTcpSocket* quiet = nullptr;
      for (QTcpSocket* served : Served_) {
        if (quiet == nullptr || served->property("active").toLongLong() < quiet->property("active").toLongLong()) {
          quiet = served;
        }
      }
      if (quiet != nullptr) {
        quiet->abort();
      }
    }
    if (Served_.size() >= MostServed_ || ServedPerPeer_.value(peer) >= MostServedPerPeer_) {
      AnswerAndClose(socket, 503, R"({"error":"too many connections"})");
      return;
    }
    Serve(socket, peer);
    addPendingConnection(socket);
    emit newConnection();
    // Connected after the HTTP server's: what it left unread, the framing has had already.
    connect(socket, &QIODevice::readyRead, this, [socket] { socket->setProperty("seen", socket->bytesAvailable()); });
    // The bytes are in already: the HTTP server reads them on the next turn of the loop.
    QMetaObject::invokeMethod(socket, &QTcpSocket::readyRead, Qt::QueuedConnection);
  }

  // Answers and closes without reading another byte for anyone: what is still coming is thrown away as it comes,
  // and a client that takes no answer is cut off after kCloseWaitMs.
  static void AnswerAndClose(QTcpSocket* socket, int status, const QByteArray& body) {
    if (socket->isTransactionStarted()) {
      socket->commitTransaction();
    }
    (void)socket->readAll();
    socket->setProperty("refused", true);
    const auto drain = [socket] {
      if (socket->isTransactionStarted()) {
        socket->commitTransaction();
      }
      (void)socket->readAll();
    };
    connect(socket, &QIODevice::readyRead, socket, drain);
    socket->write(HttpAnswer(status, "application/json", body, "default-src 'self'", "Connection: close\r\n"));
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseWaitMs, socket, [socket] { socket->abort(); });
    socket->disconnectFromHost();
  }
  // A WebSocket's page sends nothing but its close: what comes beyond a small budget of bytes is a flood (pings
  // each take a pong), and the socket is closed; so is one whose client does not take what is sent to it. This
  // slot runs before the WebSocket's own, on each chunk of at most kReadChunkBytes.
  static void GuardWebSocket(QTcpSocket* socket) {
    socket->setReadBufferSize(kReadChunkBytes);
    struct rBudget {
      double Bytes = kWebSocketBurstBytes;
      std::chrono::steady_clock::time_point At = std::chrono::steady_clock::now();
    };
    auto budget = std::make_shared<rBudget>();
    connect(socket, &QIODevice::readyRead, socket, [socket, budget] {
      const auto now = std::chrono::steady_clock::now();
      budget->Bytes = std::min<double>(
          kWebSocketBurstBytes,
          budget->Bytes + std::chrono::duration<double>(now - budget->At).count() * kWebSocketBytesPerSecond);
      budget->At = now;
      budget->Bytes -= double(socket->bytesAvailable());
      if (budget->Bytes < 0 || socket->bytesToWrite() > kMostUnsentBytes) {
        socket->abort();
      }
    });
  }

  // Counts the connection until it closes or goes, whichever comes first, and closes it when it idles.
  //
  // Each later request is checked as its bytes come in, before the HTTP server reads them (this slot is connected
  // first, so it runs first): Qt's server would read a body of any size into memory, and keep answers for a client
  // that never reads them.
  void Serve(QTcpSocket* socket, const QString& peer) {
    socket->setReadBufferSize(kReadChunkBytes);
    auto framing = std::make_shared<TRequestFraming>();
    // "seen": of the bytes waiting, those the framing has had.
    socket->setProperty("seen", qint64(0));
    connect(socket, &QIODevice::readyRead, this, [socket, framing] {
      if (socket->property("refused").toBool()) {
        // Thrown away here, before the HTTP server's slot could read it.
        if (socket->isTransactionStarted()) {
          socket->commitTransaction();
        }
        (void)socket->readAll();
        return;
      }
      const qint64 waiting = socket->bytesAvailable();
      const qint64 seen = std::min(waiting, socket->property("seen").toLongLong());
      if (waiting > seen) {
        const QByteArray fresh = socket->peek(waiting).mid(seen);
        socket->setProperty("seen", waiting);
        const int64_t before = framing->Requests();
        const TRequestFraming::TCheck check = framing->Feed(fresh.constData(), fresh.size());
        if (check != TRequestFraming::TCheck::Fine) {
          const int status = check == TRequestFraming::TCheck::HeadTooLarge ? 431 : 413;
          const QByteArray body = check == TRequestFraming::TCheck::HeadTooLarge
                                      ? R"({"error":"request head too large"})"
                                      : R"({"error":"request too large"})";
          if (framing->Requests() - before > 1) {
            // Whole requests came before it in this chunk: they are answered first (the server sees at most this
            // one chunk of the refused request, and refuses it itself).
            QTimer::singleShot(0, socket, [socket, status, body] {
              if (!socket->property("refused").toBool()) {
                AnswerAndClose(socket, status, body);
              }
            });
          } else {
            AnswerAndClose(socket, status, body);
            return;
          }
        }
      }
      if (socket->bytesToWrite() > kMostUnsentBytes) {
        socket->abort();
      }
    });
    Served_.insert(socket);
    ++ServedPerPeer_[peer];
    const auto gone = [this, socket, peer] {
      if (Served_.remove(socket)) {
        Uncount(ServedPerPeer_, peer);
      }
    };
    connect(socket, &QTcpSocket::disconnected, this, gone);
    connect(socket, &QObject::destroyed, this, gone);
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(IdleMs_);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    const auto busy = [idle, socket] {
      idle->start();
      socket->setProperty("active", qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count()));
    };
    connect(socket, &QIODevice::readyRead, idle, busy);
    connect(socket, &QIODevice::bytesWritten, idle, busy);
    busy();
    // A later request's head has kHeadWaitMs too, from its first byte.
    auto* head = new QTimer(socket);
    head->setSingleShot(true);
    head->setInterval(kHeadWaitMs);
    connect(head, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(socket, &QIODevice::readyRead, head, [head, framing] {
      if (!framing->InHead()) {
        head->stop();
      } else if (!head->isActive()) {
        head->start();
      }
    });
  }

  const int MostServedPerPeer_;
  const int MostServed_;
  const int IdleMs_;
  std::function<void(QTcpSocket*)> WebSocket_;
  std::list<QTcpSocket*> Waiting_;  // for their first head, oldest first
  QHash<QString, int> PerPeer_;
  QSet<QTcpSocket*> Served_;  // handed to the HTTP server and still open
  QHash<QString, int> ServedPerPeer_;
};

}  // namespace

TWebRemote::TWebRemote(rWebRemoteContext context, rWebRemoteOptions options, QObject* parent)
    : QAbstractHttpServer(parent), C_(std::move(context)), Options_(std::move(options)), Store_(Options_.TokenFile) {
  WebSockets_ = new QWebSocketServer(QStringLiteral("Tunorra"), QWebSocketServer::NonSecureMode, this);
  connect(WebSockets_, &QWebSocketServer::newConnection, this, &TWebRemote::NewSocket);
  PairingTimer_ = new QTimer(this);
  PairingTimer_->setSingleShot(true);
  connect(PairingTimer_, &QTimer::timeout, this, &TWebRemote::ClosePairing);
  SocketCheck_ = new QTimer(this);
  SocketCheck_->setInterval(2000);
  connect(SocketCheck_, &QTimer::timeout, this, &TWebRemote::CheckSockets);
  Relay_->Remote = this;
  Covers_ = new TCoverImages(this);
}

TWebRemote::~TWebRemote() {
  {
    const std::lock_guard lock(Relay_->Mutex);
    Relay_->Remote = nullptr;
  }
  Watcher_.reset();  // its thread ends before anything it notifies goes
  // Every WebSocket, also those closed and not yet gone, goes while the list its notices edit still exists.
  for (QWebSocket* socket : findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
    socket->disconnect(this);
    socket->abort();
    delete socket;
  }
  Sockets_.clear();
}

bool TWebRemote::Start() {
  if (Started_) {
    return Port_ != 0;
  }
  Started_ = true;
  char text[1024];
  QHostAddress address;
  if (!address.setAddress(Q(Options_.Address))) {
    std::snprintf(text, sizeof text, kWebFailedFormat, ("\"" + Options_.Address + "\" is no address").c_str());
    C_.Status.SetStatus(0, text, -1);
    return false;
  }
  uint32_t probe = 0;
  if (!RandomBytes(&probe, sizeof probe)) {
    std::snprintf(text, sizeof text, kWebFailedFormat, "no random numbers to be had");
    C_.Status.SetStatus(0, text, -1);
    return false;
  }
  Store_.Refresh();
  if (!Store_.Readable()) {
    // Its devices would be lost were it replaced by the next pairing: the owner looks at it first.
    std::snprintf(text, sizeof text, kWebFailedFormat, Store_.Readable().Error().c_str());
    C_.Status.SetStatus(0, text, -1);
    return false;
  }
  auto* door = new TFrontDoor(this, Options_, [this](QTcpSocket* socket) {
    socket->setParent(nullptr);  // the WebSocket server takes it over
    WebSockets_->handleConnection(socket);
  });
  if (door->listen(address, Options_.Port)) {
    Port_ = door->serverPort();
    bind(door);
  } else {
    delete door;
  }
  if (Port_ == 0) {
    const QString where = address.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(Options_.Port)
                              : QStringLiteral("%1:%2").arg(address.toString()).arg(Options_.Port);
    std::snprintf(text, sizeof text, kWebFailedFormat,
                  ("cannot listen on " + where.toStdString() + " (in use, or not an address of this machine)").c_str());
    C_.Status.SetStatus(0, text, -1);
    return false;
  }
  const QByteArray machine = QSysInfo::machineHostName().toLower().toLatin1();
  HostNames_ = {"localhost"};
  if (!machine.isEmpty()) {
    HostNames_.insert(machine);
    HostNames_.insert(machine + ".local");
  }
  for (const std::string& name : Options_.HostNames) {
    HostNames_.insert(QByteArray::fromStdString(name).toLower());
  }
  Store_.Refresh();
  if (Options_.Player) {
    Watcher_ = std::make_unique<TMpdNowPlaying>(
        *Options_.Player,
        [this] {
          // From the watcher's thread: handed over by name, without waiting, and dropped once this object is gone.
          QMetaObject::invokeMethod(this, "NowPlayingChanged", Qt::QueuedConnection);
        },
        Options_.QueueListed);
    Watcher_->Start();
  }
  SocketCheck_->start();
  (void)Entries();
  if (!Options_.ControlSocket.empty()) {
    Control_ = new QLocalServer(this);
    Control_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(Q(Options_.ControlSocket));
    if (Control_->listen(Q(Options_.ControlSocket))) {
      connect(Control_, &QLocalServer::newConnection, this, &TWebRemote::ControlRequest);
    }
  }
  if (Store_.Count() == 0) {
    OpenPairing();  // a new jukebox: its first guest pairs without a trip to the command line
  }
  return true;
}

int32_t TWebRemote::OpenPairing() {
  if (!PairingOpen_) {
    uint32_t r = 0;
    // Rejection keeps every code equally likely: 4294000000 is the largest multiple of a million that fits.
    do {
      if (!RandomBytes(&r, sizeof r)) {
        r = 0;
        break;
      }
    } while (r >= 4294000000u);
    Code_ = int32_t(r % 1000000u);
    WrongCodes_ = 0;
    PairingOpen_ = true;
  }
  PairingTimer_->start(kPairingOpenMs);
  ShowCode();
  return Code_;
}

void TWebRemote::ClosePairing() {
  PairingTimer_->stop();
  if (!PairingOpen_) {
    return;
  }
  PairingOpen_ = false;
  WrongCodes_ = 0;
  C_.Status.SetStatus(0, kPairingClosedText, 30);
}

void TWebRemote::ShowCode() {
  if (!PairingOpen_) {
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, kPairingCodeFormat, int(Code_));
  C_.Status.SetStatus(0, text, -1);  // until the next text: the guest needs time to read it
}

void TWebRemote::RefreshStore() {
  const size_t before = Store_.Count();
  if (Store_.Refresh() && (Store_.Count() < before || Store_.Count() == 0)) {
    ClosePairing();
  }
}

// One line in, one line out: "pair" opens pairing and answers "code 123456"; "forget" closes it ("closed"). Only
// this user's processes may connect (the socket's mode, and the peer's user checked again).
void TWebRemote::ControlRequest() {
  while (QLocalSocket* socket = Control_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::getuid()) {
      socket->abort();
      continue;
    }
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > 64) {
          socket->abort();
        }
        return;
      }
      const QByteArray line = socket->readLine(64).trimmed();
      if (line == "pair") {
        char answer[32];
        std::snprintf(answer, sizeof answer, "code %06d\n", int(OpenPairing()));
        socket->write(answer);
      } else if (line == "forget") {
        ClosePairing();
        socket->write("closed\n");
      } else {
        socket->write("unknown\n");
      }
      socket->disconnectFromServer();
    });
  }
}

const TCoverIndex& TWebRemote::Covers() {
  if (!CoverIndexValid_) {
    TLists* list = C_.EntryList ? C_.EntryList() : nullptr;
    if (list != nullptr) {
      const std::lock_guard lock(list->Mutex());
      CoverIndex_.Build(*list);
    } else {
      CoverIndex_ = TCoverIndex();
    }
    CoverIndexValid_ = true;
  }
  return CoverIndex_;
}

TWebCatalogue& TWebRemote::Entries() {
  if (!CatalogueValid_) {
    TLists* list = C_.EntryList ? C_.EntryList() : nullptr;
    if (list != nullptr) {
      Catalogue_.Build(*list);
    } else {
      Catalogue_ = TWebCatalogue();
    }
    CatalogueValid_ = true;
  }
  return Catalogue_;
}

void TWebRemote::PanelText(int32_t panel, const std::string& text) {
  if (panel < 0 || panel > 1 || PanelText_[panel] == text) {
    return;
  }
  PanelText_[panel] = text;
  Push();
}

void TWebRemote::TypingChanged() {
  Push();
}

void TWebRemote::LibraryChanged() {
  CatalogueValid_ = false;
  CoverIndexValid_ = false;
  // The copy is made once the owner's refill is done, so that the next search finds it ready.
  QTimer::singleShot(0, this, [this] { (void)Entries(); });
  Push();
}

void TWebRemote::NowPlayingChanged() {
  if (Watcher_) {
    Now_ = Watcher_->Snapshot();
    Push();
  }
}

QByteArray TWebRemote::NowJson() {
  QJsonObject now;
  std::string status = PanelText_[0];
  const bool pairing = status.starts_with(kPairingPrefix);
  if (pairing) {
    // The code is for the eyes of those in the room, not for the devices already paired.
    status = std::string(kPairingPrefix) + "------";
  }
  now.insert(QStringLiteral("status"), Q(status));
  std::string playing;
  int32_t reference = 0;
  if (Now_.Connected && Now_.HasSong && Now_.State != 0) {
    playing = Entries().Describe(Now_.Song.File);
    reference = Covers().ReferenceOf(Now_.Song.File);
    if (playing.empty()) {
      if (!Now_.Song.Title.empty()) {
        playing = Now_.Song.Artist.empty() ? Now_.Song.Title : Now_.Song.Artist + " - " + Now_.Song.Title;
      } else {
        const size_t slash = Now_.Song.File.rfind('/');
        playing = slash == std::string::npos ? Now_.Song.File : Now_.Song.File.substr(slash + 1);
      }
    }
    if (Now_.State == 2) {
      playing += " (Paused)";
    }
  }
  now.insert(QStringLiteral("playing"), Q(playing));
  // The entry that plays, for its picture (/api/art/REFERENCE); null when what plays is no entry.
  now.insert(QStringLiteral("reference"), reference != 0 ? QJsonValue(int(reference)) : QJsonValue(QJsonValue::Null));
  now.insert(QStringLiteral("volume"),
             Now_.Connected && Now_.Volume >= 0 ? QJsonValue(int(Now_.Volume)) : QJsonValue(QJsonValue::Null));
  const rTypingSnapshot typing = C_.State.Typing.Snapshot();
  const int32_t digits = std::clamp(typing.Digits, kReferenceDigits, kMostReferenceDigits);
  std::string typed;
  std::string preview;
  if (typing.DigitCount > 0) {
    typed = TypedDigitsText(typing.EnteredNumber, typing.DigitCount, digits);
    preview = Entries().Preview(typing.EnteredNumber, typing.DigitCount, digits, C_.State.RunSettingOn(rsTracksOnly),
                                !IsSet(C_.State.ScanIdle));
  }
  now.insert(QStringLiteral("digits"), Q(typed));
  now.insert(QStringLiteral("preview"), Q(preview));
  now.insert(QStringLiteral("pairing"), pairing);
  return QJsonDocument(now).toJson(QJsonDocument::Compact);
}

// ---- requests

bool TWebRemote::Allow(QHash<QString, rBucket>& buckets, const QString& peer, double burst, double perSecond) {
  const auto now = std::chrono::steady_clock::now();
  if (buckets.size() > 4096) {
    // Peers that have been quiet long enough to be full again are as good as new: forget them.
    for (auto it = buckets.begin(); it != buckets.end();) {
      const double seconds = std::chrono::duration<double>(now - it->At).count();
      it = it->Tokens + seconds * perSecond >= burst ? buckets.erase(it) : std::next(it);
    }
  }
  auto it = buckets.find(peer);
  if (it == buckets.end()) {
    it = buckets.insert(peer, rBucket{burst, now});
  }
  const double seconds = std::chrono::duration<double>(now - it->At).count();
  it->Tokens = std::min(burst, it->Tokens + seconds * perSecond);
  it->At = now;
  if (it->Tokens < 1) {
    return false;
  }
  it->Tokens -= 1;
  return true;
}

QByteArray TWebRemote::HashOf(const QByteArray& token) {
  return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

bool TWebRemote::Paired(const QByteArray& token) {
  if (!IsTokenText(token)) {
    return false;
  }
  RefreshStore();  // a stat of the file: web-forget counts from the next request on
  const QByteArray hash = HashOf(token);
  return Store_.Contains(std::string_view(hash.constData(), size_t(hash.size())));
}

bool TWebRemote::OurHost(const QByteArray& host) {
  const QByteArray name = HostName(host);
  if (name.isEmpty()) {
    return false;
  }
  if (HostNames_.contains(name)) {
    return true;
  }
  const QHostAddress address(QString::fromLatin1(name));
  if (address.isNull()) {
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (Addresses_.isEmpty() || now - AddressesAt_ > std::chrono::seconds(5)) {
    Addresses_ = QNetworkInterface::allAddresses();  // addresses come and go (DHCP, a cable plugged in)
    AddressesAt_ = now;
  }
  for (const QHostAddress& ours : Addresses_) {
    if (ours.isEqual(address, QHostAddress::TolerantConversion)) {
      return true;
    }
  }
  // A loopback address is this machine whichever of 127.0.0.0/8 it is.
  return address.isLoopback();
}

QByteArray TWebRemote::PairedToken(const QByteArray& cookie, const QByteArray& authorization) {
  for (const QByteArray& token : {BearerToken(authorization), CookieValue(cookie, "tunorra_token")}) {
    if (!token.isEmpty() && Paired(token)) {
      return token;
    }
  }
  return {};
}

TWebRemote::rReply TWebRemote::Error(int status, const char* text) {
  QJsonObject error;
  error.insert(QStringLiteral("error"), QString::fromUtf8(text));
  return Json(status, QJsonDocument(error).toJson(QJsonDocument::Compact));
}

TWebRemote::rReply TWebRemote::Json(int status, const QByteArray& json) {
  rReply reply;
  reply.Status = status;
  reply.Body = json;
  return reply;
}

TWebRemote::rReply TWebRemote::StaticFile(const QString& resource, const QByteArray& contentType) {
  QFile file(resource);
  if (!file.open(QIODevice::ReadOnly)) {
    return Error(404, "not found");
  }
  rReply reply;
  reply.Body = file.readAll();
  reply.ContentType = contentType;
  return reply;
}

TWebRemote::rReply TWebRemote::Route(const QHttpServerRequest& request) {
  const QString peer = request.remoteAddress().toString();
  if (!Allow(Requests_, peer, Options_.RequestBurst, Options_.RequestsPerSecond)) {
    return Error(429, "slow down");
  }
  if (!OurHost(Header(request, "host"))) {
    return Error(421, "not a name of this jukebox");
  }
  if (QueryCarriesToken(request.url().query(QUrl::FullyEncoded).toLatin1())) {
    return Error(400, "a token is sent in the cookie or the Authorization header, never in the address");
  }
  const QString path = request.url().path();
  const bool get = request.method() == QHttpServerRequest::Method::Get;
  const bool post = request.method() == QHttpServerRequest::Method::Post;
  const bool del = request.method() == QHttpServerRequest::Method::Delete;
  if (path == QLatin1String("/") || path == QLatin1String("/index.html")) {
    return get ? StaticFile(QStringLiteral(":/web/index.html"), "text/html; charset=utf-8")
               : Error(405, "method not allowed");
  }
  if (path == QLatin1String("/app.js")) {
    return get ? StaticFile(QStringLiteral(":/web/app.js"), "text/javascript; charset=utf-8")
               : Error(405, "method not allowed");
  }
  if (path == QLatin1String("/style.css")) {
    return get ? StaticFile(QStringLiteral(":/web/style.css"), "text/css; charset=utf-8")
               : Error(405, "method not allowed");
  }
  if (!path.startsWith(QLatin1String("/api/"))) {
    return Error(404, "not found");
  }
  if (path == QLatin1String("/api/pair")) {
    return post ? Pair(request) : Error(405, "method not allowed");
  }

  const QByteArray authorization = Header(request, "authorization");
  const QByteArray token = PairedToken(Header(request, "cookie"), authorization);
  if (token.isEmpty()) {
    if (path == QLatin1String("/api/session")) {
      ShowCode();  // a page that comes to pair: the code on the screen again
    }
    return Error(401, "not paired");
  }
  if (post || del) {
    const QByteArray host = Header(request, "host");
    if (HasHeader(request, "origin") && !OriginMatches(Header(request, "origin"), host)) {
      return Error(403, "bad origin");
    }
    // A script's Bearer header is one no other site can make a browser send; a page proves it read the token.
    const bool bearer = !BearerToken(authorization).isEmpty() && BearerToken(authorization) == token;
    const QByteArray csrf = Header(request, "x-tunorra-token");
    if (!bearer && !ConstantTimeEqual(std::string_view(csrf.constData(), size_t(csrf.size())),
                                      std::string_view(token.constData(), size_t(token.size())))) {
      return Error(403, "bad token header");
    }
  }
  if (post) {
    if (request.body().size() > kMostBodyBytes) {
      return Error(413, "request too large");
    }
    if (!IsJsonContentType(Header(request, "content-type"))) {
      return Error(415, "JSON expected");
    }
  }
  if (path == QLatin1String("/api/session")) {
    return get ? Json(200, QJsonDocument(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}})
                               .toJson(QJsonDocument::Compact))
               : Error(405, "method not allowed");
  }
  if (path == QLatin1String("/api/now")) {
    return get ? Json(200, NowJson()) : Error(405, "method not allowed");
  }
  if (path == QLatin1String("/api/catalogue")) {
    return get ? Catalogue(request) : Error(405, "method not allowed");
  }
  if (path == QLatin1String("/api/play")) {
    return post ? Play(request) : Error(405, "method not allowed");
  }
  if (path == QLatin1String("/api/key")) {
    return post ? Key(request) : Error(405, "method not allowed");
  }
  if (path == QLatin1String("/api/queue")) {
    return get ? Queue(HashOf(token)) : Error(405, "method not allowed");
  }
  if (path.startsWith(QLatin1String("/api/queue/"))) {
    return del ? RemoveFromQueue(path.mid(11), HashOf(token)) : Error(405, "method not allowed");
  }
  if (path == QLatin1String("/api/events")) {
    return Error(400, "WebSocket expected");
  }
  if (path.startsWith(QLatin1String("/api/art/"))) {
    return get ? Art(request, QStringView(path).mid(9)) : Error(405, "method not allowed");
  }
  return Error(404, "not found");
}

TWebRemote::rReply TWebRemote::Pair(const QHttpServerRequest& request) {
  RefreshStore();
  if (!PairingOpen_) {
    return Error(403, "pairing closed");
  }
  if (!Allow(Pairs_, request.remoteAddress().toString(), Options_.PairBurst, Options_.PairsPerSecond)) {
    return Error(429, "slow down");
  }
  if (HasHeader(request, "origin") && !OriginMatches(Header(request, "origin"), Header(request, "host"))) {
    return Error(403, "bad origin");
  }
  if (request.body().size() > kMostBodyBytes) {
    return Error(413, "request too large");
  }
  if (!IsJsonContentType(Header(request, "content-type"))) {
    return Error(415, "JSON expected");
  }
  std::string code;
  if (const std::string error = ParsePairRequest(request.body(), code); !error.empty()) {
    return Error(400, error.c_str());
  }
  char expected[8];
  std::snprintf(expected, sizeof expected, "%06d", int(Code_));
  if (!ConstantTimeEqual(code, expected)) {
    if (++WrongCodes_ >= kMostWrongCodes) {
      ClosePairing();  // a guesser's tries are used up: someone at the jukebox opens it again
    }
    return Error(401, "wrong code");
  }
  unsigned char bytes[32];
  if (!RandomBytes(bytes, sizeof bytes)) {
    return Error(500, "no random numbers to be had");
  }
  const QByteArray token = QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex();
  const QByteArray hash = HashOf(token);
  if (const TStatus added = Store_.Add(hash.toStdString()); !added) {
    char text[256];
    std::snprintf(text, sizeof text, "Web Remote Device Not Paired : %s", added.Error().c_str());
    C_.Status.SetStatus(0, text, 50);
    if (Store_.Count() >= TTokenStore::kMostDevices) {
      return Error(507, "the list of paired devices is full: forget them with tunorra-library web-forget");
    }
    return Error(500, "the paired devices cannot be saved");
  }
  rReply reply = Json(
      200,
      QJsonDocument(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)}}).toJson(QJsonDocument::Compact));
  reply.Headers.emplace_back("Set-Cookie", "tunorra_token=" + token + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
                                               QByteArray(kCookieLife));
  C_.Status.SetStatus(0, "Web Remote Device Paired", 30);
  return reply;
}

TWebRemote::rReply TWebRemote::Catalogue(const QHttpServerRequest& request) {
  const QByteArray q = request.query().queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).toUtf8();
  if (q.size() > 256) {
    return Error(400, "query too long");
  }
  bool truncated = false;
  const auto rows = Entries().Search(std::string_view(q.constData(), size_t(q.size())), kMostCatalogueRows, truncated);
  QJsonArray list;
  for (const rCatalogueRow* row : rows) {
    list.append(QJsonObject{{QStringLiteral("reference"), int(row->Reference)},
                            {QStringLiteral("kind"), QString::fromLatin1(CatalogueKindName(row->Kind))},
                            {QStringLiteral("name"), Q(row->Name)}});
  }
  rReply reply = Json(200, QJsonDocument(list).toJson(QJsonDocument::Compact));
  if (truncated) {
    reply.Headers.emplace_back("X-Tunorra-Truncated", "1");
  }
  return reply;
}

TWebRemote::rReply TWebRemote::Play(const QHttpServerRequest& request) {
  int32_t reference = 0;
  if (const std::string error = ParsePlayRequest(request.body(), reference); !error.empty()) {
    return Error(400, error.c_str());
  }
  if (Entries().Find(reference) == nullptr) {
    return Error(404, "no such reference");
  }
  // The double-click's way: the handset thread plays it by its rules, as soon as it looks.
  rReply reply;
  reply.Play = reference;
  reply.Device = HashOf(PairedToken(Header(request, "cookie"), Header(request, "authorization")));
  return reply;
}

TWebRemote::rReply TWebRemote::Art(const QHttpServerRequest& request, QStringView text) {
  const int32_t reference = ReferenceInPath(text);
  if (reference == 0) {
    return Error(400, "bad reference");
  }
  if (Entries().Find(reference) == nullptr) {
    return Error(404, "no such reference");
  }
  rReply reply;
  reply.Art = reference;
  reply.IfNoneMatch = Header(request, "if-none-match");
  return reply;
}

TWebRemote::rReply TWebRemote::ArtReply(const TCoverImagePtr& image, const QByteArray& ifNoneMatch) {
  if (!image) {
    return Error(404, "no picture");
  }
  rReply reply;
  reply.CacheControl = "private, max-age=86400";
  reply.Headers.emplace_back("ETag", image->Tag);
  if (TagMatches(ifNoneMatch, image->Tag)) {
    reply.Status = 304;
    reply.ContentType = image->Mime;
    return reply;
  }
  reply.Body = image->Encoded;
  reply.ContentType = image->Mime;
  return reply;
}

void TWebRemote::QueueArt(QTcpSocket* socket, const QByteArray& host, int32_t reference,
                          const QByteArray& ifNoneMatch) {
  const uint64_t wait = ++LastWait_;
  Await(socket, host, wait, "the picture took too long to read");
  Covers_->Request(Covers().QueryOf(reference), this,
                   [this, wait, ifNoneMatch](TCoverImagePtr image) { Made(wait, ArtReply(image, ifNoneMatch)); });
}

void TWebRemote::Await(QTcpSocket* socket, const QByteArray& host, uint64_t wait, const char* late) {
  Answers_[socket].push_back({wait, host, {}});
  if (!socket->property("answersWatched").toBool()) {
    // Once for the connection's life, however many of its answers wait in turn.
    socket->setProperty("answersWatched", true);
    connect(socket, &QObject::destroyed, this, [this, socket] { Answers_.remove(socket); });
  }
  QTimer::singleShot(Options_.PlayAnswerMs, this, [this, wait, late] { Made(wait, Error(504, late)); });
}

void TWebRemote::AnswerInTurn(QTcpSocket* socket, const QByteArray& host, const rReply& reply) {
  if (Answers_.contains(socket)) {
    // An earlier request's answer is still to come: this one goes after it.
    Answers_[socket].push_back({0, host, AnswerBytes(host, reply)});
    SendAnswers(socket);
    return;
  }
  socket->write(AnswerBytes(host, reply));
}

void TWebRemote::QueuePlay(QTcpSocket* socket, const QByteArray& host, int32_t reference, const QByteArray& device) {
  const uint64_t play = ++LastWait_;
  const std::shared_ptr<rPlayRelay> relay = Relay_;
  const bool queued = C_.State.QueuePlayRequest(
      reference,
      [relay, play](TShellState::TPlayEnd end, const std::string& text) {
        const std::lock_guard lock(relay->Mutex);
        if (relay->Remote == nullptr) {
          return;
        }
        // The end is handed over under the relay's lock; the notice only wakes the remote, which takes it there.
        relay->Over.push_back({play, end, text});
        QMetaObject::invokeMethod(relay->Remote, "PlaysOver", Qt::QueuedConnection);
      },
      rQueueOrigin{TQueuedBy::Device, device.toStdString()});
  if (!queued) {
    AnswerInTurn(socket, host, Error(503, "busy"));
    return;
  }
  Await(socket, host, play, "the jukebox did not finish the play in time");
}

void TWebRemote::PlaysOver() {
  std::vector<rPlayOver> over;
  std::vector<std::pair<uint64_t, TShellState::TRemoveEnd>> removed;
  {
    const std::lock_guard lock(Relay_->Mutex);
    over.swap(Relay_->Over);
    removed.swap(Relay_->Removed);
  }
  for (const auto& [answer, end] : removed) {
    using TEnd = TShellState::TRemoveEnd;
    switch (end) {
      case TEnd::Removed:
        Made(answer, Json(200, R"({"removed":true})"));
        break;
      case TEnd::NotYours:
        Made(answer, Error(403, "queued by another"));
        break;
      case TEnd::NotQueued:
        Made(answer, Error(404, "no such song in the queue"));
        break;
      case TEnd::PlayerFailed:
        Made(answer, Error(502, "the player did not answer"));
        break;
    }
  }
  for (const rPlayOver& o : over) {
    const QString shown = Q(o.Text);
    if (o.End == TShellState::TPlayEnd::Played) {
      Made(o.Play,
           Json(200, QJsonDocument(QJsonObject{{QStringLiteral("played"), true}, {QStringLiteral("text"), shown}})
                         .toJson(QJsonDocument::Compact)));
    } else {
      const int status = o.End == TShellState::TPlayEnd::PlayerFailed ? 502 : 409;
      Made(o.Play,
           Json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), shown}}).toJson(QJsonDocument::Compact)));
    }
  }
}

void TWebRemote::Made(uint64_t wait, const rReply& reply) {
  for (auto it = Answers_.begin(); it != Answers_.end(); ++it) {
    for (rAnswer& answer : it.value()) {
      if (answer.Waits == wait) {
        answer.Waits = 0;
        answer.Bytes = AnswerBytes(answer.Host, reply);
        SendAnswers(it.key());
        return;
      }
    }
  }
}

void TWebRemote::SendAnswers(QTcpSocket* socket) {
  const auto it = Answers_.find(socket);
  if (it == Answers_.end()) {
    return;
  }
  std::deque<rAnswer>& answers = it.value();
  while (!answers.empty() && answers.front().Waits == 0) {
    if (socket->state() == QAbstractSocket::ConnectedState) {
      socket->write(answers.front().Bytes);
    }
    answers.pop_front();
  }
  if (answers.empty()) {
    Answers_.erase(it);
  }
}

TWebRemote::rReply TWebRemote::Queue(const QByteArray& hash) {
  // The watcher's latest reading, not the one last pushed: a page asks right after its play was answered.
  const rNowPlaying now = Watcher_ ? Watcher_->Snapshot() : rNowPlaying{};
  const std::string device(hash.constData(), size_t(hash.size()));
  QJsonArray list;
  for (const rMpdSong& song : now.Connected ? now.Next : std::vector<rMpdSong>{}) {
    QJsonObject row;
    row.insert(QStringLiteral("id"), int(song.Id));
    bool ofAlbum = false;
    if (const rCatalogueRow* entry = Entries().RowOfFile(song.File, ofAlbum); entry != nullptr) {
      row.insert(QStringLiteral("reference"), int(entry->Reference));
      row.insert(QStringLiteral("name"),
                 Q(ofAlbum ? entry->Name + "  \u00b7  " + song.File.substr(song.File.rfind('/') + 1) : entry->Name));
    } else {
      row.insert(QStringLiteral("reference"), QJsonValue(QJsonValue::Null));
      std::string name = song.Title;
      if (name.empty()) {
        name = song.File.substr(song.File.rfind('/') + 1);
      } else if (!song.Artist.empty()) {
        name = song.Artist + " - " + name;
      }
      row.insert(QStringLiteral("name"), Q(name));
    }
    const std::optional<rQueueOrigin> origin = C_.State.Queue.Find(song.Id);
    row.insert(QStringLiteral("by"),
               origin ? QJsonValue(QString::fromLatin1(QueuedByName(origin->By))) : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("mine"), origin && origin->By == TQueuedBy::Device && origin->Device == device);
    list.append(row);
  }
  return Json(200, QJsonDocument(list).toJson(QJsonDocument::Compact));
}

TWebRemote::rReply TWebRemote::RemoveFromQueue(const QString& id, const QByteArray& hash) {
  bool ok = false;
  const int value = id.toInt(&ok);
  // Digits only: toInt takes a sign and blanks too, which no id of MPD's has.
  if (!ok || value < 0 || id.isEmpty() || id.size() > 10 ||
      !std::all_of(id.begin(), id.end(), [](QChar ch) { return ch >= u'0' && ch <= u'9'; })) {
    return Error(404, "no such song in the queue");
  }
  rReply reply;
  reply.Remove = value;
  reply.Device = hash;
  return reply;
}

void TWebRemote::QueueRemove(QTcpSocket* socket, const QByteArray& host, const rReply& reply) {
  const uint64_t answer = ++LastWait_;
  const std::shared_ptr<rPlayRelay> relay = Relay_;
  TShellState::rRemoveRequest request;
  request.Id = reply.Remove;
  request.Device = reply.Device.toStdString();
  request.Reply = [relay, answer](TShellState::TRemoveEnd end) {
    const std::lock_guard lock(relay->Mutex);
    if (relay->Remote == nullptr) {
      return;
    }
    relay->Removed.emplace_back(answer, end);
    QMetaObject::invokeMethod(relay->Remote, "PlaysOver", Qt::QueuedConnection);
  };
  if (!C_.State.QueueRemoveRequest(std::move(request))) {
    AnswerInTurn(socket, host, Error(503, "busy"));
    return;
  }
  Await(socket, host, answer, "the jukebox did not answer in time");
}

TWebRemote::rReply TWebRemote::Key(const QHttpServerRequest& request) {
  uint8_t code = 0;
  TWebKeyAction action = TWebKeyAction::Press;
  if (const std::string error = ParseKeyRequest(request.body(), code, action); !error.empty()) {
    return Error(400, error.c_str());
  }
  switch (action) {
    case TWebKeyAction::Press:
      C_.Keys.Post({code, kaPress});
      C_.Keys.Post({code, kaRelease});
      break;
    case TWebKeyAction::Down:
      C_.Keys.Post({code, kaPress});
      break;
    case TWebKeyAction::Hold:
      C_.Keys.Post({code, kaRepeat});
      break;
    case TWebKeyAction::Up:
      C_.Keys.Post({code, kaRelease});
      break;
  }
  return Json(202, R"({"ok":true})");
}

QByteArray TWebRemote::AnswerBytes(const QByteArray& host, const rReply& reply) {
  QByteArray csp = "default-src 'self'; connect-src 'self'";
  if (IsPlainHost(host)) {
    csp += " ws://" + host;
  }
  QByteArray more = "X-Frame-Options: DENY\r\n";
  for (const auto& [name, value] : reply.Headers) {
    more += name + ": " + value + "\r\n";
  }
  return HttpAnswer(reply.Status, reply.ContentType, reply.Body, csp, more, reply.CacheControl);
}

void TWebRemote::Write(const QHttpServerRequest& request, QTcpSocket* socket, const rReply& reply) {
  const QByteArray host = Header(request, "host");
  if (reply.Play != 0) {
    QueuePlay(socket, host, reply.Play, reply.Device);
    return;
  }
  if (reply.Remove >= 0) {
    QueueRemove(socket, host, reply);
    return;
  }
  if (reply.Art != 0) {
    QueueArt(socket, host, reply.Art, reply.IfNoneMatch);
    return;
  }
  AnswerInTurn(socket, host, reply);
}

bool TWebRemote::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  Write(request, socket, Route(request));
  return true;
}

void TWebRemote::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  Write(request, socket, Error(404, "not found"));
}

// ---- live push

void TWebRemote::NewSocket() {
  while (WebSockets_->hasPendingConnections()) {
    QWebSocket* socket = WebSockets_->nextPendingConnection();
    if (socket == nullptr) {
      continue;
    }
    socket->setParent(this);
    // The page sends nothing on it: a message of any size is more than it needs.
    socket->setMaxAllowedIncomingFrameSize(kMostBodyBytes);
    socket->setMaxAllowedIncomingMessageSize(kMostBodyBytes);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
      Sockets_.erase(
          std::remove_if(Sockets_.begin(), Sockets_.end(), [socket](const rSocket& s) { return s.Socket == socket; }),
          Sockets_.end());
      socket->deleteLater();
    });
    const QNetworkRequest handshake = socket->request();
    QByteArray host = handshake.rawHeader("Host");
    if (host.isEmpty()) {
      host = socket->requestUrl().authority().toLatin1();
    }
    const QByteArray origin = socket->origin().toLatin1();
    const bool allowed =
        Allow(Requests_, socket->peerAddress().toString(), Options_.RequestBurst, Options_.RequestsPerSecond);
    if (!allowed || !OurHost(host)) {
      socket->close(QWebSocketProtocol::CloseCode(4421), QStringLiteral("not a name of this jukebox"));
      continue;
    }
    if (QueryCarriesToken(socket->requestUrl().query(QUrl::FullyEncoded).toLatin1())) {
      socket->close(QWebSocketProtocol::CloseCode(4400), QStringLiteral("token in the address"));
      continue;
    }
    const QByteArray token = PairedToken(handshake.rawHeader("Cookie"), handshake.rawHeader("Authorization"));
    if (!allowed || token.isEmpty() || (!origin.isEmpty() && !OriginMatches(origin, host)) || Sockets_.size() >= 64) {
      socket->close(QWebSocketProtocol::CloseCode(4401), QStringLiteral("not paired"));
      continue;
    }
    Sockets_.push_back({socket, HashOf(token)});
    QByteArray now = NowJson();
    now.insert(1, R"("type":"now",)");
    socket->sendTextMessage(QString::fromUtf8(now));
  }
}

void TWebRemote::Push() {
  if (Sockets_.empty()) {
    LastPushed_.clear();
    return;
  }
  QByteArray now = NowJson();
  if (now == LastPushed_) {
    return;
  }
  LastPushed_ = now;
  now.insert(1, R"("type":"now",)");
  const QString text = QString::fromUtf8(now);
  for (const rSocket& s : std::vector<rSocket>(Sockets_)) {
    if (s.Socket->bytesToWrite() > TFrontDoor::kMostUnsentBytes) {
      s.Socket->abort();  // a page that does not read what it is sent
    } else {
      s.Socket->sendTextMessage(text);
    }
  }
}

void TWebRemote::CheckSockets() {
  RefreshStore();
  if (Sockets_.empty()) {
    return;
  }
  for (const rSocket& s : std::vector<rSocket>(Sockets_)) {
    if (!Store_.Contains(std::string_view(s.Hash.constData(), size_t(s.Hash.size())))) {
      s.Socket->close(QWebSocketProtocol::CloseCode(4401), QStringLiteral("device forgotten"));
    }
  }
}

}  // namespace tunorra
