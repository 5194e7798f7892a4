#include "single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QTimer>

namespace quillpost {

namespace {
constexpr int kWaitMs = 1000;
constexpr qsizetype kMaxMessage = 64 * 1024;
}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QString SingleInstance::defaultName() {
  QByteArray home = QDir::homePath().toUtf8();
  QByteArray tag = QCryptographicHash::hash(home, QCryptographicHash::Sha256).toHex().left(12);
  return QStringLiteral("app.quillpost.Quillpost-%1-%2")
      .arg(static_cast<qulonglong>(::getuid()))
      .arg(QString::fromLatin1(tag));
}

bool SingleInstance::handOff(const QStringList& links) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(kWaitMs)) return false;
  QByteArray message;
  for (const QString& link : links) message += link.toUtf8().replace('\n', ' ') + '\n';
  message += '\n';  // end of message: an empty line
  socket.write(message);
  socket.waitForBytesWritten(kWaitMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWaitMs);
  return true;
}

bool SingleInstance::listen() {
  if (server_.listen(name_)) return true;
  // A socket left behind by a crashed instance; nobody answered on it.
  QLocalServer::removeServer(name_);
  return server_.listen(name_);
}

void SingleInstance::release() { server_.close(); }

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    auto* buffer = new QByteArray;
    auto finish = [this, socket, buffer] {
      QStringList links;
      for (const QByteArray& line : buffer->split('\n'))
        if (!line.isEmpty()) links << QString::fromUtf8(line);
      delete buffer;
      socket->deleteLater();
      emit activationRequested(links);
    };
    auto done = std::make_shared<bool>(false);
    connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, done, finish] {
      if (*done) return;
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxMessage) buffer->truncate(0);
      if (buffer->endsWith("\n\n") || *buffer == "\n") {
        *done = true;
        finish();
      }
    });
    connect(socket, &QLocalSocket::disconnected, this, [done, finish] {
      if (*done) return;
      *done = true;
      finish();
    });
    // A peer that says nothing does not hold the socket for ever.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
  }
}

}  // namespace quillpost
