/*
 * A one-connection test server. The TestPeer constructor binds a loopback listener on a port the
 * kernel picks, then starts a thread that accepts a single client. That thread does a TLS
 * handshake when a context was given, runs the script on a PeerConnection, and then closes the
 * connection. PeerConnection reads and writes through SSL when it has one, otherwise through the
 * raw descriptor, and keeps unread bytes in pending_ between ReadLine calls. The destructor shuts
 * the listener down so a blocked accept returns, then joins the thread. MakeServerContext and
 * UnusedPort are standalone helpers for the tests.
 */
#include "cvsocket_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillet::test {

bool PeerConnection::Send(std::string_view data) {
  // A single write may take only part of the data, so this loops until everything is sent. It
  // returns false on an error or a closed peer. MSG_NOSIGNAL stops a plain send to a closed peer
  // from raising SIGPIPE.
  while (!data.empty()) {
    const int n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                       : static_cast<int>(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> PeerConnection::ReadLine() {
  for (;;) {
    // A line ends at LF, and a trailing CR is stripped. A partial line left when the peer closes
    // stays in pending_ and is never returned.
    const auto lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char buf[4096];
    const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool PeerConnection::WaitClosed(int timeoutMs) {
  for (;;) {
    // Bytes SSL has already decrypted do not make the socket readable, so poll runs only when SSL
    // holds nothing. Returns false on timeout or a poll error, and true once a read sees the end.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      struct pollfd p {
        fd_, POLLIN, 0
      };
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
    }
    char buf[4096];
    const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
    if (n <= 0) return true;
  }
}

void PeerConnection::Close() {
  if (ssl_) {
    // SSL_shutdown sends the TLS close alert before the SSL object is freed.
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  // Setting fd_ to -1 keeps a second Close from closing the descriptor again.
  fd_ = -1;
}

TestPeer::TestPeer(Script script, SSL_CTX* tls, bool ipv6)
    : script_(std::move(script)), tls_(tls), ipv6_(ipv6) {
  listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address has port 0, so the kernel chooses the port, and getsockname then reads it
  // back.
  struct sockaddr_storage addr {};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<struct sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<struct sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  // port_ is set only when bind, listen and getsockname all succeed.
  if (::bind(listenFd_, reinterpret_cast<struct sockaddr*>(&addr), len) == 0 && ::listen(listenFd_, 4) == 0 &&
      ::getsockname(listenFd_, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(ipv6 ? reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port
                       : reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port);
  }
  // The thread starts after listen, so a client that connects right away waits in the backlog.
  thread_ = std::thread([this] { Run(); });
}

TestPeer::~TestPeer() {
  // Unblocks an accept that never got a client.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  // Joined before the listener is closed, so the thread is finished with the descriptor by then.
  Join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string TestPeer::HostSpec() const {
  return (ipv6_ ? std::string("[::1]:") : std::string("127.0.0.1:")) + std::to_string(port_);
}

void TestPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

void TestPeer::Run() {
  // OpenSSL's own socket BIO writes with write(): a peer that already left
  // would raise SIGPIPE here. Only this thread blocks it, so a SIGPIPE from
  // the code under test still ends the test run.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Only the first client is accepted; a failed accept, as after the destructor's shutdown, ends
  // the thread.
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    // When the handshake fails, the script never runs and the connection is closed at once. This
    // is what the client sees in the certificate failure cases.
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  PeerConnection conn(fd, ssl);
  script_(conn);
  conn.Close();
  // The OpenSSL error queue belongs to this thread, so it is emptied before the thread ends.
  ERR_clear_error();
}

SSL_CTX* MakeServerContext(const std::string& cert, const std::string& key, int maxVersion) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return nullptr;
  // A maxVersion of 0 keeps the library defaults. Any other value lowers the security level and
  // removes the minimum, so an old version such as TLS 1.1 can be the cap.
  if (maxVersion) {
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, 0);
    SSL_CTX_set_max_proto_version(ctx, maxVersion);
  }
  if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Binds to port 0, reads back the assigned port, and closes. The port is free when this returns,
// but nothing keeps it free. Returns 0 if bind or getsockname fail.
int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&a), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace quillet::test
