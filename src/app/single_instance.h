// One desktop program per user: the first start listens on a per-user local
// socket; a later start with "-singleinstance" hands its file to it and ends.
// The socket lives in $XDG_RUNTIME_DIR (else in a folder of the user's own,
// mode 0700, in the system's temporary folder), and a peer of another user
// is refused. A socket file left by an instance that crashed is taken over.
//
// A hand-over is one frame: the identifier 136 and the length of the text
// that follows (both 32-bit, big-endian), then the file's absolute path
// ending in a zero byte. The running instance answers one byte (1) once it
// has the path, and opens the file right after; an empty path only brings
// the running window to the front.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <functional>
#include <string>
#include <vector>

namespace quillet::app {

class TSingleInstance final : public QObject {
  Q_OBJECT

 public:
  static constexpr quint32 kHandOverId = 136;
  // Longest path taken over; a longer frame is refused.
  static constexpr quint32 kMaxPathBytes = 64 * 1024;
  enum class TClaim { kFirst, kOther, kFailed };

  // "<runtime dir>/quillet-<uid>", else "<temp>/quillet-<uid>/instance";
  // empty when that folder is not the user's own.
  static QString DefaultSocketPath();

  explicit TSingleInstance(QString socketPath, QObject* parent = nullptr);
  ~TSingleInstance() override;

  // kFirst: this process listens now. kOther: another instance answers on
  // the socket. kFailed: neither (the folder cannot hold the socket); the
  // program then runs without a hand-over.
  TClaim Claim();
  bool Listening() const { return server_.isListening(); }
  const QString& SocketPath() const { return path_; }

  // Receives each handed-over path on the GUI thread. Paths that arrive
  // before a target is set wait and are given to it when it is set.
  void SetTarget(std::function<void(const std::string& path)> target);

  // Sends path (made absolute) to the instance on socketPath and waits up to
  // timeoutMs for its answer. False when none took it.
  static bool HandOver(const QString& socketPath, const std::string& path, int timeoutMs = 10000);

 private:
  void Accept();
  void Deliver(const std::string& path);

  QString path_;
  QLocalServer server_;
  std::function<void(const std::string&)> target_;
  std::vector<std::string> waiting_;
};

// What the command line says about a hand-over: "-singleinstance" (also
// "--singleinstance", any letter case) and the file (the last argument not
// beginning with "-" wins).
struct THandOverArgs {
  bool singleInstance = false;
  std::string file;
};
THandOverArgs ScanHandOverArgs(const std::vector<std::string>& args);

}  // namespace quillet::app
