#include "app/single_instance.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <functional>

namespace quillon {

TPreviousInstance::TPreviousInstance(const std::string& argv0, const std::string& dataDir)
    : title(argv0.substr(argv0.rfind('/') == std::string::npos ? 0 : argv0.rfind('/') + 1)),
      lock(dataDir + "quillon.lock") {
  if (title.find(".EXE") != std::string::npos) title.resize(title.size() - 4);
  exists = lock.HeldElsewhere();
}

QString InstanceServerName(const std::string& dataDir) {
  // Local socket names must stay short; a hash of the folder keeps portable installs apart.
  const auto hash = std::hash<std::string>{}(dataDir);
  return QStringLiteral("quillon-%1-%2").arg(::getuid()).arg(static_cast<qulonglong>(hash), 16, 16, QChar('0'));
}

namespace {

// Requests are lines: "show", or "open " and a file name in UTF-8.
constexpr char kShowRequest[] = "show\n";
constexpr char kOpenRequest[] = "open ";

bool SendRequest(const QString& serverName, const QByteArray& request, int timeoutMs) {
  // The first copy may still be starting and not yet listening: try until the deadline.
  QDeadlineTimer deadline(timeoutMs);
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
      socket.write(request);
      const bool sent = socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
      socket.disconnectFromServer();
      return sent;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
}

}  // namespace

bool AskFirstCopyToShow(const QString& serverName, int timeoutMs) {
  return SendRequest(serverName, kShowRequest, timeoutMs);
}

bool AskFirstCopyToOpen(const QString& serverName, const QString& faxFile, int timeoutMs) {
  QString name = faxFile;
  name.replace(QLatin1Char('\n'), QLatin1Char(' '));  // a line break cannot be part of the request
  return SendRequest(serverName, kOpenRequest + name.toUtf8() + '\n', timeoutMs);
}

TJustOne::TJustOne(const TPreviousInstance& instance, QString serverName, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
  if (instance.exists) return;
  // We hold the lock, so a socket left by a copy that crashed is ours to remove.
  QLocalServer::removeServer(serverName);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(serverName)) return;
  connect(server_, &QLocalServer::newConnection, this, &TJustOne::AcceptConnections);
}

TJustOne::~TJustOne() = default;

void TJustOne::AcceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // A request is carried out once this handler is done with the socket: opening a fax shows
      // a modal window, and the asking copy hangs up meanwhile, which deletes the socket.
      while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().chopped(1);
        if (line == "show") {
          QMetaObject::invokeMethod(this, &TJustOne::showRequested, Qt::QueuedConnection);
        } else if (line.startsWith(kOpenRequest)) {
          const QString file = QString::fromUtf8(line.mid(int(sizeof kOpenRequest) - 1));
          QMetaObject::invokeMethod(this, [this, file] { emit openRequested(file); }, Qt::QueuedConnection);
        }
      }
    });
  }
}

}  // namespace quillon
