/*
 * A blocking NNTP client used by tests. Connect and ConnectTls both go through Open, which
 * resolves the host, keeps the first address that accepts, optionally runs a verified TLS
 * handshake and reads the greeting. Every read passes through ReadLine, FillBuffer and
 * WaitReadable with timeout_, into in_, where inPos_ marks what has been consumed. Commands send
 * one CR LF line and read one reply, and data blocks are read up to "." with dot-stuffing undone.
 * Failures record a message in lastError_ and give replies with code -1.
 */
#include "support/nntp_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "support/take_line.h"

namespace quillet {

// Owns the OpenSSL context and connection. The connection is freed before the context it came
// from.
struct TNntpClient::TTls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~TTls() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// Formats the oldest queued OpenSSL error and then clears the whole error queue.
std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  if (!e) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Only the first three characters are parsed. A shorter line, or one whose first three characters
// are not entirely a number, gives 0.
int ReplyCode(std::string_view line) {
  int code = 0;
  if (line.size() < 3) return 0;
  auto [p, ec] = std::from_chars(line.data(), line.data() + 3, code);
  return ec == std::errc() && p == line.data() + 3 ? code : 0;
}

}  // namespace

TNntpClient::TNntpClient() = default;
TNntpClient::~TNntpClient() {
  Close();
}

void TNntpClient::Close() {
  // close_notify is attempted only while the socket is still open. Clearing in_ keeps stale bytes
  // from reaching a later connection, and Close is safe to call repeatedly.
  if (tls_ && tls_->ssl && fd_ >= 0) SSL_shutdown(tls_->ssl);
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
  inPos_ = 0;
}

bool TNntpClient::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  Close();
  return Open(host, port, timeout);
}

bool TNntpClient::ConnectTls(const std::string& host, std::uint16_t port, const std::string& caFile,
                             std::chrono::milliseconds timeout) {
  Close();
  auto tls = std::make_unique<TTls>();
  tls->ctx = SSL_CTX_new(TLS_client_method());
  if (!tls->ctx) {
    lastError_ = OpenSslError();
    return false;
  }
  // Requires TLS 1.2 or newer and peer verification. An empty caFile loads no extra CA. tls_ is
  // set only once the context is ready, so Open knows to run the handshake.
  SSL_CTX_set_min_proto_version(tls->ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(tls->ctx, SSL_VERIFY_PEER, nullptr);
  if (!caFile.empty() && SSL_CTX_load_verify_locations(tls->ctx, caFile.c_str(), nullptr) != 1) {
    lastError_ = "cannot load CA file " + caFile + ": " + OpenSslError();
    return false;
  }
  tls_ = std::move(tls);
  return Open(host, port, timeout);
}

bool TNntpClient::Open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  timeout_ = timeout;
  timedOut_ = false;
  greeting_ = {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
    lastError_ = std::string("resolve ") + host + ": " + ::gai_strerror(rc);
    Close();
    return false;
  }
  // Tries each resolved address until one connects. lastError_ keeps the most recent connect
  // failure.
  for (addrinfo* ai = res; ai && fd_ < 0; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      fd_ = fd;
    } else {
      lastError_ = std::string("connect: ") + std::strerror(errno);
      ::close(fd);
    }
  }
  ::freeaddrinfo(res);
  if (fd_ < 0) {
    Close();
    return false;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (tls_) {
    tls_->ssl = SSL_new(tls_->ctx);
    SSL_set_fd(tls_->ssl, fd_);
    // SNI and the expected host name are set before the handshake. A failed certificate check is
    // reported in preference to the generic OpenSSL error.
    SSL_set_tlsext_host_name(tls_->ssl, host.c_str());
    SSL_set1_host(tls_->ssl, host.c_str());
    if (SSL_connect(tls_->ssl) != 1) {
      long v = SSL_get_verify_result(tls_->ssl);
      lastError_ = v != X509_V_OK
                       ? std::string("certificate verify failed: ") + X509_verify_cert_error_string(v)
                       : OpenSslError();
      SSL_free(tls_->ssl);
      // The connection is freed and nulled first, so Close does not try SSL_shutdown on it.
      tls_->ssl = nullptr;
      Close();
      return false;
    }
  }
  greeting_ = ReadReply();
  // Any parsed code counts as success, including a 400 or 500 greeting.
  return greeting_.code > 0;
}

std::string TNntpClient::TlsVersionAndCipher() const {
  if (!tls_ || !tls_->ssl) return {};
  return std::string(SSL_get_version(tls_->ssl)) + " " + SSL_get_cipher_name(tls_->ssl);
}

std::string TNntpClient::TlsPeerSubject() const {
  if (!tls_ || !tls_->ssl) return {};
  // The get1 call takes a reference, so the certificate is freed here. The subject is truncated to
  // the 512-byte buffer.
  X509* cert = SSL_get1_peer_certificate(tls_->ssl);
  if (!cert) return {};
  char buf[512];
  X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
  X509_free(cert);
  return buf;
}

bool TNntpClient::WaitReadable() {
  // Data already decrypted inside OpenSSL does not show on the socket, so polling alone could wait
  // out the whole timeout.
  if (tls_ && tls_->ssl && SSL_pending(tls_->ssl) > 0) return true;
  pollfd p{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  } while (n < 0 && errno == EINTR);
  // A poll error returns false without changing lastError_.
  if (n == 0) {
    timedOut_ = true;
    lastError_ = "timed out";
  }
  return n > 0;
}

bool TNntpClient::FillBuffer() {
  if (fd_ < 0 || !WaitReadable()) return false;
  if (inPos_ > 0) {
    in_.erase(0, inPos_);
    inPos_ = 0;
  }
  std::size_t old = in_.size();
  in_.resize(old + 65536);
  long n;
  if (tls_) {
    n = SSL_read(tls_->ssl, in_.data() + old, 65536);
  } else {
    do {
      n = ::recv(fd_, in_.data() + old, 65536, 0);
    } while (n < 0 && errno == EINTR);
  }
  if (n <= 0) {
    in_.resize(old);
    // The exact "connection closed" text is what ReadToEnd treats as an orderly end.
    lastError_ = n == 0 ? "connection closed" : std::string("read: ") + std::strerror(errno);
    return false;
  }
  in_.resize(old + static_cast<std::size_t>(n));
  return true;
}

bool TNntpClient::ReadLine(std::string& line) {
  for (;;) {
    if (TakeLine(in_, inPos_, line)) return true;
    if (!FillBuffer()) return false;
  }
}

// Appends everything not yet consumed, then keeps reading. It returns true only on a clean EOF,
// and a timeout or error gives false.
bool TNntpClient::ReadToEnd(std::string& data) {
  for (;;) {
    data.append(in_, inPos_);
    in_.clear();
    inPos_ = 0;
    if (!FillBuffer()) return lastError_ == "connection closed";
  }
}

TNntpReply TNntpClient::ReadReply() {
  TNntpReply r;
  if (!ReadLine(r.line)) return r;
  r.code = ReplyCode(r.line);
  return r;
}

bool TNntpClient::SendAll(const char* data, std::size_t len) {
  if (fd_ < 0) return false;
  while (len > 0) {
    long n;
    if (tls_) {
      // The length is capped at 1 MiB per call because SSL_write takes an int length.
      n = SSL_write(tls_->ssl, data, static_cast<int>(std::min<std::size_t>(len, 1 << 20)));
    } else {
      n = ::send(fd_, data, len, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) {
      lastError_ = std::string("write: ") + std::strerror(errno);
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool TNntpClient::SendRaw(std::string_view data) {
  return SendAll(data.data(), data.size());
}

bool TNntpClient::SendLine(std::string_view line) {
  // The CR LF is appended to a copy so the whole line goes out in one send.
  std::string l(line);
  l += "\r\n";
  return SendAll(l.data(), l.size());
}

TNntpReply TNntpClient::Command(std::string_view line) {
  if (!SendLine(line)) return {};
  return ReadReply();
}

// Appends to lines without clearing them, while ReadData clears text first. Both return false if
// the connection ends before the "." line.
bool TNntpClient::ReadDataLines(std::vector<std::string>& lines) {
  std::string line;
  while (ReadLine(line)) {
    if (line == ".") return true;
    if (line.starts_with("..")) line.erase(0, 1);
    lines.push_back(line);
  }
  return false;
}

bool TNntpClient::ReadData(std::string& text) {
  std::string line;
  text.clear();
  while (ReadLine(line)) {
    if (line == ".") return true;
    text.append(line.starts_with("..") ? std::string_view(line).substr(1) : std::string_view(line));
    text += "\r\n";
  }
  return false;
}

TNntpReply TNntpClient::Authenticate(const std::string& user, const std::string& password) {
  TNntpReply r = Command("AUTHINFO USER " + user);
  // PASS is sent only after 381, so a user-only 281 or an error is returned as it is.
  if (r.code != 381) return r;
  return Command("AUTHINFO PASS " + password);
}

TNntpReply TNntpClient::Group(const std::string& name, TNntpGroupInfo* info) {
  TNntpReply r = Command("GROUP " + name);
  if (r.code == 211 && info) {
    unsigned long long c = 0, l = 0, h = 0;
    // info is filled only when all three numbers parse, and is otherwise left untouched.
    if (std::sscanf(r.line.c_str(), "211 %llu %llu %llu", &c, &l, &h) == 3) *info = {c, l, h};
  }
  return r;
}

// Converts LF or CR LF line ends to CR LF and doubles any leading dot. "a\n.b" becomes
// "a\r\n..b\r\n.\r\n". A trailing LF adds no empty line, and empty text sends only ".\r\n".
TNntpReply TNntpClient::Post(std::string_view articleText) {
  TNntpReply r = Command("POST");
  if (r.code != 340) return r;
  std::string wire;
  wire.reserve(articleText.size() + articleText.size() / 64 + 16);
  std::size_t pos = 0;
  while (pos < articleText.size()) {
    std::size_t nl = articleText.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? articleText.size() : nl;
    std::size_t stop = end > pos && articleText[end - 1] == '\r' ? end - 1 : end;
    if (articleText[pos] == '.') wire += '.';
    wire.append(articleText.substr(pos, stop - pos));
    wire += "\r\n";
    pos = end + 1;
  }
  wire += ".\r\n";
  if (!SendRaw(wire)) return {};
  return ReadReply();
}

TNntpReply TNntpClient::Fetch(std::string_view command, std::string_view spec, std::string* text) {
  std::string line(command);
  if (!spec.empty()) {
    line += ' ';
    line += spec;
  }
  TNntpReply r = Command(line);
  // Only 220 to 222 carry a data block. Without text the block is read into a scratch string so
  // the connection stays in step. A failed read sets code -1 and keeps the reply line.
  if (r.code >= 220 && r.code <= 222) {
    std::string sink;
    if (!ReadData(text ? *text : sink)) r.code = -1;
  }
  return r;
}

}  // namespace quillet
