#include "app/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>
#include <utility>

namespace quillet::app {

namespace {

constexpr int kFrameHead = 8;

// The connecting process runs as this user (the socket's mode already keeps
// others out; this holds where the folder is shared, as /tmp is).
bool PeerIsThisUser(const QLocalSocket& socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  const int fd = static_cast<int>(socket.socketDescriptor());
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Options of the command line that take the next argument as their value.
bool TakesValue(const std::string& option) {
  return option == "-regkey" || option == "-groupdir" || option == "-delaystart";
}

}  // namespace

THandOverArgs ScanHandOverArgs(const std::vector<std::string>& args) {
  THandOverArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a.size() > 1 && a[0] == '-' && a[1] == '-') a.erase(0, 1);
    if (!a.empty() && a[0] == '-') {
      const std::string o = Lower(a);
      if (o == "-singleinstance") out.singleInstance = true;
      // The value of -regkey and the like is no file.
      else if (TakesValue(o) && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-')
        ++i;
      continue;
    }
    if (!a.empty()) out.file = a;
  }
  return out;
}

QString TSingleInstance::DefaultSocketPath() {
  const QString name = QStringLiteral("quillet-") + QString::number(::getuid());
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // The runtime folder belongs to the user alone.
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QLatin1Char('/') + name;
  // Else a folder of our own in the temporary folder, 0700 and ours, so no
  // one else can place or replace the socket.
  const QByteArray dir = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name);
  ::mkdir(dir.constData(), 0700);
  struct stat st {};
  if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return QFile::decodeName(dir) + QStringLiteral("/instance");
}

TSingleInstance::TSingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {
  // No socket options: with them Qt binds elsewhere and renames over the
  // name, which would take the socket from a running instance.
  connect(&server_, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
}

TSingleInstance::~TSingleInstance() {
  // QLocalServer removes its socket file on close.
  server_.close();
}

TSingleInstance::TClaim TSingleInstance::Claim() {
  if (path_.isEmpty()) return TClaim::kFailed;
  if (server_.listen(path_)) return TClaim::kFirst;
  if (server_.serverError() != QAbstractSocket::AddressInUseError) return TClaim::kFailed;
  QLocalSocket probe;
  probe.connectToServer(path_);
  if (probe.waitForConnected(1000)) {
    probe.disconnectFromServer();
    return TClaim::kOther;
  }
  // Nobody answers: the file was left by an instance that ended without
  // removing it.
  QLocalServer::removeServer(path_);
  return server_.listen(path_) ? TClaim::kFirst : TClaim::kFailed;
}

void TSingleInstance::SetTarget(std::function<void(const std::string&)> target) {
  target_ = std::move(target);
  if (!target_) return;
  std::vector<std::string> waiting;
  waiting.swap(waiting_);
  for (const std::string& p : waiting) target_(p);
}

void TSingleInstance::Deliver(const std::string& path) {
  if (target_)
    target_(path);
  else
    waiting_.push_back(path);
}

void TSingleInstance::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsThisUser(*socket)) {
      socket->abort();
      continue;
    }
    // A client that connects and says nothing is dropped after a while.
    QPointer<QLocalSocket> guard(socket);
    QTimer::singleShot(10000, socket, [guard] {
      if (guard) guard->abort();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() < kFrameHead) return;
      uchar head[kFrameHead];
      socket->peek(reinterpret_cast<char*>(head), kFrameHead);
      const quint32 id = qFromBigEndian<quint32>(head);
      const quint32 len = qFromBigEndian<quint32>(head + 4);
      if (id != kHandOverId || len == 0 || len > kMaxPathBytes + 1) {
        socket->abort();
        return;
      }
      if (socket->bytesAvailable() < kFrameHead + static_cast<qint64>(len)) return;
      socket->read(kFrameHead);
      const QByteArray data = socket->read(len);
      // The text ends at its zero byte.
      const int end = data.indexOf('\0');
      if (end < 0) {
        socket->abort();
        return;
      }
      std::string path(data.constData(), static_cast<size_t>(end));
      const char ok = 1;
      socket->write(&ok, 1);
      socket->flush();
      socket->disconnectFromServer();
      // Opened from the event loop: the file's window may be modal, and the
      // sender has its answer already.
      QTimer::singleShot(0, this, [this, path = std::move(path)] { Deliver(path); });
    });
  }
}

bool TSingleInstance::HandOver(const QString& socketPath, const std::string& path, int timeoutMs) {
  std::string absolute = path;
  if (!path.empty())
    absolute = QFile::encodeName(QFileInfo(QFile::decodeName(path.c_str())).absoluteFilePath()).toStdString();
  if (absolute.size() > kMaxPathBytes) return false;
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray frame(kFrameHead, '\0');
  qToBigEndian<quint32>(kHandOverId, frame.data());
  qToBigEndian<quint32>(static_cast<quint32>(absolute.size() + 1), frame.data() + 4);
  frame.append(absolute.data(), static_cast<qsizetype>(absolute.size()));
  frame.append('\0');
  socket.write(frame);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  }
  char answer = 0;
  return socket.read(&answer, 1) == 1 && answer == 1;
}

}  // namespace quillet::app
