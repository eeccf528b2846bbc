#include "app/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/XdgPaths.h"

namespace tunorra {
namespace {

// The runtime folder exists, is a folder of this user's and no one else may write to it.
bool UsableRuntimeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  return (st.st_mode & 0022) == 0;
}

}  // namespace

std::string InstanceSocketFile() {
  return RuntimeDir() + "/tunorra.socket";
}

std::string InstanceLockFile() {
  return RuntimeDir() + "/tunorra.lock";
}

TSingleInstance::TSingleInstance() {
  if (!UsableRuntimeDir(RuntimeDir())) {
    return;
  }
  Lock_ = std::make_unique<QLockFile>(QString::fromStdString(InstanceLockFile()));
  Lock_->setStaleLockTime(0);  // only a lock whose process is gone is stale, never one merely old
  if (!Lock_->tryLock(0)) {
    AnotherRuns_ = Lock_->error() == QLockFile::LockFailedError;
  }
}

TInstanceServer::TInstanceServer(QObject* parent) : QObject(parent), Server_(new QLocalServer(this)) {
  Server_->setSocketOptions(QLocalServer::UserAccessOption);
  Server_->setMaxPendingConnections(4);
  connect(Server_, &QLocalServer::newConnection, this, &TInstanceServer::Accept);
}

TInstanceServer::~TInstanceServer() = default;

bool TInstanceServer::Listen(const std::string& socketFile) {
  const QString name = QString::fromStdString(socketFile);
  QLocalServer::removeServer(name);  // one left by a run that crashed: we hold the lock, so nobody else's
  if (!Server_->listen(name)) {
    std::fprintf(stderr, "tunorra: %s: %s\n", socketFile.c_str(), Server_->errorString().toLocal8Bit().constData());
    return false;
  }
  return true;
}

void TInstanceServer::Accept() {
  while (QLocalSocket* peer = Server_->nextPendingConnection()) {
    peer->setParent(this);
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(1000, peer, [peer] { peer->abort(); });  // a peer that never says its line
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
      if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > 64) {
          peer->abort();  // no line of ours is that long
        }
        return;
      }
      const QByteArray line = peer->readLine(64);
      if (line == kRaiseRequest) {
        emit RaiseRequested();
        peer->write("ok\n");
        peer->flush();
      }
      peer->disconnectFromServer();
    });
  }
}

bool AskRunningToRaise(const std::string& socketFile, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketFile));
  if (!socket.waitForConnected(timeoutMs)) {
    return false;
  }
  socket.write(kRaiseRequest);
  if (!socket.waitForBytesWritten(timeoutMs)) {
    return false;
  }
  // The answer tells that it was heard; without it the request may still have been, so it counts as sent.
  socket.waitForReadyRead(timeoutMs);
  return socket.readLine(16) == "ok\n";
}

}  // namespace tunorra
