// A one-connection loopback server for socket tests: it accepts a single
// client (optionally over TLS) and runs a script against it on its own thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace quillet::test {

class PeerConnection {
 public:
  PeerConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  bool Send(std::string_view data);
  // A line without its line end; nullopt when the client closed first.
  std::optional<std::string> ReadLine();
  // Reads until the client closes (or timeoutMs passes); true when closed.
  bool WaitClosed(int timeoutMs);
  void Close();
  bool Tls() const { return ssl_ != nullptr; }

 private:
  int fd_;
  SSL* ssl_;
  std::string pending_;
};

class TestPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;
  // Starts listening on 127.0.0.1 (or ::1 with ipv6) and accepts one client.
  // With tls set the connection is TLS (a failed handshake ends the script).
  explicit TestPeer(Script script, SSL_CTX* tls = nullptr, bool ipv6 = false);
  ~TestPeer();
  int Port() const { return port_; }
  std::string HostSpec() const;
  // Waits for the script to end.
  void Join();

 private:
  void Run();
  Script script_;
  SSL_CTX* tls_;
  bool ipv6_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A server context with the given certificate and key; maxVersion 0 for the
// library's default, or e.g. TLS1_1_VERSION to play an outdated server.
SSL_CTX* MakeServerContext(const std::string& cert, const std::string& key, int maxVersion = 0);

// A port on 127.0.0.1 that nobody listens on (bound, then released).
int UnusedPort();

}  // namespace quillet::test
