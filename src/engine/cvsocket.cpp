/*
 * Implements TCVSocket, a non-blocking TCP client connection with optional TLS over OpenSSL, and
 * the names of its status codes. prepareConnect resolves the host and creates the first descriptor
 * and the TLS object. doConnect then tries each resolved address in turn and runs the handshake,
 * and reads go through the attached LineBuffer, which pulls bytes via ReadChunkThunk. Calls that
 * touch the connection hold a TUse counted under useLock_, so Close can refuse new users, shut the
 * descriptor down to wake blocked ones and wait for them before it frees TLS. tlsLock_ guards the
 * SSL object on its own, and WaitFor polls with a deadline and an optional cancel check.
 */
#include "engine/cvsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/host_spec.h"
#include "engine/cvsocket_tls.h"
#include "platform/text.h"

namespace quillet {

namespace {

// Writes the port in network byte order into an IPv4 or IPv6 address and leaves other families
// alone. getaddrinfo is asked with no service, so resolved addresses carry port 0 until this runs.
void SetPort(struct sockaddr_storage& addr, int port) {
  if (addr.ss_family == AF_INET) {
    reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port = htons(static_cast<uint16_t>(port));
  } else if (addr.ss_family == AF_INET6) {
    reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<uint16_t>(port));
  }
}

}  // namespace

const char* SocketStatusName(int code) {
  switch (code) {
    case kSocketOk:
      return "ok";
    case kSocketNotCreated:
      return "socket_not_created";
    case kSocketFailCreate:
      return "socket_fail_create";
    case kSocketFailHostLookup:
      return "socket_fail_host_lookup";
    case kSocketFailConnect:
      return "socket_fail_connect";
    case kSocketFailSend:
      return "socket_fail_send";
    case kSocketBufferNotCreated:
      return "socket_buffer_not_created";
    case kSocketHadTimeout:
      return "socket_had_timeout";
    case kSocketFailGetLine:
      return "socket_fail_get_line";
    case kSocketSslNotInit:
      return "socket_ssl_not_init";
    case kSocketFailSslConnect:
      return "socket_fail_ssl_connect";
    case kSocketFailSslWrite:
      return "socket_fail_ssl_write";
    case kSocketFailRecv:
      return "socket_fail_recv";
    case kSocketRecvClosed:
      return "socket_recv_closed";
    case kSocketFailSslRecv:
      return "socket_fail_ssl_recv";
    case kSocketNotSupported:
      return "socket_not_supported";
    case kSocketWouldBlock:
      return "socket_would_block";
    case kSocketRecvBufferEmpty:
      return "socket_recv_buffer_empty";
    case kSocketBlankHostname:
      return "socket_blank_hostname";
    case kSocketThreadTerminated:
      return "socket_thread_terminated";
    default: {
      // The per-thread buffer keeps the returned text valid until the same thread asks for another
      // unknown code; for example, 99 gives "socket_unknown(99)".
      thread_local char text[32];
      std::snprintf(text, sizeof text, "socket_unknown(%d)", code);
      return text;
    }
  }
}

TCVSocket::TCVSocket() = default;

// Registers a user unless a Close is in progress; ok() tells the caller whether it may touch the
// connection. A refused TUse never raised users_, so its destructor must not lower it.
TCVSocket::TUse::TUse(TCVSocket& socket) : socket_(socket) {
  std::lock_guard<std::mutex> guard(socket_.useLock_);
  ok_ = !socket_.closing_;
  if (ok_) ++socket_.users_;
}

TCVSocket::TUse::~TUse() {
  if (!ok_) return;
  std::lock_guard<std::mutex> guard(socket_.useLock_);
  // The last user to leave wakes Close, which waits on usersGone_ until users_ is zero.
  if (--socket_.users_ == 0) socket_.usersGone_.notify_all();
}

TCVSocket::~TCVSocket() {
  Close();
}

int TCVSocket::AttachLineBuffer(int recvSize) {
  // Created only once: a later call keeps the first buffer and its size.
  if (!lineBuffer_) lineBuffer_ = std::make_unique<LineBuffer>(&TCVSocket::ReadChunkThunk, this, recvSize);
  return 0;
}

void TCVSocket::SetTls(bool on) {
  tlsEnabled_ = on;
  // Changes only the port used when the host spec names none; it takes effect at the next
  // prepareConnect.
  defaultPort_ = on ? kDefaultTlsPort : kDefaultPort;
}

int TCVSocket::ResetLineBuffer() {
  if (lineBuffer_) lineBuffer_->Reset();
  // Also clears the reason left by the last failed read.
  lastReadStatus_ = 0;
  return 0;
}

int TCVSocket::CreateHandle(int family) {
  // Swapped under the use lock, so that a Close from another thread shuts
  // down either the old descriptor or the new one, never a closed number.
  std::lock_guard<std::mutex> guard(useLock_);
  const int old = handle_.exchange(-1);
  if (old != -1) ::close(old);
  // While a Close is running, no new descriptor is made, so Close cannot miss one that appears
  // after its own exchange.
  if (closing_) {
    errorText_ = "the connection is being closed";
    return kSocketFailCreate;
  }
  // Non-blocking from the start, so connect, send and recv return at once and every wait goes
  // through WaitFor with its time-out and cancel check; SOCK_CLOEXEC keeps the descriptor out of
  // child processes.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    errorText_ = std::string("cannot create a socket: ") + std::strerror(errno);
    return kSocketFailCreate;
  }
  handle_ = fd;
  return kSocketOk;
}

// Starts from a closed socket with cleared state, so a failure at any step leaves no addresses and
// port_ at the default. On success the descriptor matches the first address's family only, and
// doConnect makes a new one if it moves on.
int TCVSocket::prepareConnect(std::string_view hostSpec) {
  Close();
  errorText_.clear();
  addresses_.clear();
  addressLengths_.clear();
  host_.clear();
  port_ = defaultPort_;
  const std::string_view spec = Trim(hostSpec);
  if (spec.empty()) {
    errorText_ = "no host name given";
    return kSocketBlankHostname;
  }
  const THostSpec split = SplitHostSpec(spec);
  const std::string& host = split.host;
  host_ = host;
  // A port that names nothing fails here with the reason: falling back to
  // the default port could reach another server and report it as this one.
  int port = defaultPort_;
  if (split.hasPort) {
    port = PortFromText(split.portText, &errorText_);
    if (port == 0) return kSocketFailHostLookup;
  }

  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* found = nullptr;
  // An empty host part is reported as a failed lookup without asking the resolver.
  const int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    errorText_ = "cannot resolve \"" + host + "\": " + gai_strerror(rc != 0 ? rc : EAI_NONAME);
    if (found) freeaddrinfo(found);
    return kSocketFailHostLookup;
  }
  port_ = port;
  for (const struct addrinfo* a = found; a; a = a->ai_next) {
    // Only IPv4 and IPv6 results are kept, in resolver order. Each address's length is kept beside
    // it, because connect needs the family's own size rather than the storage size.
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    struct sockaddr_storage addr {};
    // The min keeps the copy inside sockaddr_storage even for a longer address.
    std::memcpy(&addr, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof addr));
    SetPort(addr, port_);
    addresses_.push_back(addr);
    addressLengths_.push_back(a->ai_addrlen);
  }
  freeaddrinfo(found);
  if (addresses_.empty()) {
    errorText_ = "no IPv4 or IPv6 address for \"" + host + "\"";
    return kSocketFailHostLookup;
  }
  if (int e = CreateHandle(addresses_.front().ss_family); e != kSocketOk) return e;
  if (tlsEnabled_) {
    SSL_CTX* ctx = tls::ClientContext(tlsCaFile_, errorText_);
    // The TLS object is made now with the host name for verification, but it is bound to the
    // descriptor only after connect succeeds in doConnect.
    SSL* ssl = ctx ? tls::NewConnection(ctx, host, tlsVerify_, errorText_) : nullptr;
    if (!ssl) {
      // Close also drops the descriptor just created, so a TLS set-up failure leaves nothing open.
      Close();
      return kSocketSslNotInit;
    }
    std::lock_guard<std::mutex> guard(tlsLock_);
    tls_ = ssl;
  }
  return kSocketOk;
}

// Returns 1 when the descriptor is ready (-1 if poll marks it invalid), 0 on time-out,
// kWaitCancelled when the cancel check fires, and -1 for a closed handle or a poll error. A
// negative timeoutMs waits without end; 0 polls once.
int TCVSocket::WaitFor(short events, int timeoutMs) const {
  const int fd = handle_.load();
  if (fd == -1) return -1;
  // With a cancel check the wait is cut into slices, so that a thread told to
  // end does not sit out a long time-out.
  constexpr int kSliceMs = 200;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (cancel_ && cancel_()) return kWaitCancelled;
    int wait = timeoutMs;
    // The time left is worked out again on each pass, so slices and EINTR restarts do not stretch
    // the total. With a cancel check and timeoutMs 1000, the loop polls in 200 ms slices until at
    // most 200 ms remain, then polls once for the rest.
    if (timeoutMs > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
    const bool sliced = cancel_ && (wait < 0 || wait > kSliceMs);
    struct pollfd p {
      fd, events, 0
    };
    const int rc = ::poll(&p, 1, sliced ? kSliceMs : wait);
    // POLLERR and POLLHUP also count as ready; the recv, send or getsockopt that follows reports
    // the actual error.
    if (rc > 0) return (p.revents & POLLNVAL) ? -1 : 1;
    if (rc == 0 && !sliced) return 0;
    if (rc < 0 && errno != EINTR) return -1;
  }
}

// Returns 0 when connected, otherwise an errno value: ETIMEDOUT on time-out, ECANCELED when
// cancelled, or the error SO_ERROR reports once the non-blocking connect has finished.
int TCVSocket::ConnectAddress(const struct sockaddr* addr, socklen_t len) {
  const int fd = handle_.load();
  if (::connect(fd, addr, len) == 0) return 0;
  // EINTR is treated like EINPROGRESS: the connect goes on, and its outcome is read from SO_ERROR
  // after the wait.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  const int w = WaitFor(POLLOUT, TimeoutMs());
  if (w == 0) return ETIMEDOUT;
  if (w == kWaitCancelled) return ECANCELED;
  if (w < 0) return errno ? errno : EIO;
  int err = 0;
  socklen_t errLen = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) return errno;
  return err;
}

// Runs with tlsLock_ held by doConnect. Each WANT_READ or WANT_WRITE waits up to the full time-out
// again, so the handshake as a whole has no single deadline.
int TCVSocket::TlsHandshake() {
  for (;;) {
    // Empties this thread's OpenSSL error queue, so that SSL_get_error judges this call alone.
    ERR_clear_error();
    const int r = SSL_connect(tls_);
    if (r == 1) return kSocketOk;
    const int e = SSL_get_error(tls_, r);
    int w = -1;
    if (e == SSL_ERROR_WANT_READ) {
      w = WaitFor(POLLIN, TimeoutMs());
    } else if (e == SSL_ERROR_WANT_WRITE) {
      w = WaitFor(POLLOUT, TimeoutMs());
    } else {
      errorText_ = tls::HandshakeFailureText(tls_);
      return kSocketFailSslConnect;
    }
    if (w <= 0) {
      errorText_ = w == 0                ? "TLS handshake timed out"
                   : w == kWaitCancelled ? "TLS handshake cancelled"
                                         : "TLS handshake failed: connection error";
      return kSocketFailSslConnect;
    }
  }
}

// Tries the addresses in resolver order until one connects. The first reuses the descriptor from
// prepareConnect, later ones get a fresh descriptor of their own family, and a failed creation
// skips that address. lastError keeps the errno of the latest attempt for the message.
int TCVSocket::doConnect() {
  int status = kSocketOk;
  {
    TUse use(*this);
    // While this TUse is held, a concurrent Close must wait for this attempt or shut it down; it
    // cannot close the descriptor underneath it.
    if (!use.ok() || handle_.load() == -1 || addresses_.empty()) return kSocketNotCreated;
    int lastError = 0;
    bool connected = false;
    for (size_t i = 0; i < addresses_.size() && !connected; ++i) {
      if (i > 0 && CreateHandle(addresses_[i].ss_family) != kSocketOk) continue;
      lastError =
          ConnectAddress(reinterpret_cast<const struct sockaddr*>(&addresses_[i]), addressLengths_[i]);
      connected = lastError == 0;
    }
    if (!connected) {
      errorText_ = "cannot connect to " + host_ + " port " + std::to_string(port_) + ": " +
                   std::strerror(lastError ? lastError : ECONNREFUSED);
      status = kSocketFailConnect;
    } else if (tls_) {
      std::lock_guard<std::mutex> guard(tlsLock_);
      status = tls::AttachSocket(tls_, handle_.load(), errorText_) ? TlsHandshake() : kSocketFailSslConnect;
      // tlsActive_ marks a finished handshake. FreeTls sends close_notify, and GetTlsInfo reports
      // details, only when it is set.
      if (status == kSocketOk) tlsActive_ = true;
    }
  }
  // Close runs only after the TUse has ended. Close waits for users_ to reach zero, so calling it
  // inside the block would wait on this call itself.
  if (status != kSocketOk) Close();
  return status;
}

// Sends all of text or fails. Over TLS the lock is held for the whole send, waits included; a
// WANT_READ during a write waits for input, as OpenSSL asks.
int TCVSocket::SendText(std::string_view text) {
  TUse use(*this);
  if (!use.ok() || handle_.load() == -1) return kSocketNotCreated;
  if (text.empty()) return kSocketOk;
  const char* data = text.data();
  size_t left = text.size();
  if (tls_) {
    std::lock_guard<std::mutex> guard(tlsLock_);
    while (left > 0) {
      ERR_clear_error();
      // SSL_write takes an int length, so longer text goes out in pieces of at most INT_MAX bytes.
      const int n = SSL_write(tls_, data, static_cast<int>(std::min<size_t>(left, INT_MAX)));
      if (n > 0) {
        data += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      const int e = SSL_get_error(tls_, n);
      const int w = e == SSL_ERROR_WANT_WRITE  ? WaitFor(POLLOUT, TimeoutMs())
                    : e == SSL_ERROR_WANT_READ ? WaitFor(POLLIN, TimeoutMs())
                                               : -1;
      if (w <= 0) return kSocketFailSslWrite;
    }
    return kSocketOk;
  }
  while (left > 0) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE.
    const ssize_t n = ::send(handle_.load(), data, left, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer waits for room; a time-out, a cancel or a poll error ends the send as
    // failed.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLOUT, TimeoutMs()) > 0) continue;
    return kSocketFailSend;
  }
  return kSocketOk;
}

// A time-out that ReadChunk flagged on the buffer is reported before any further read is tried.
// After a failed read, it is told apart from other failures.
int TCVSocket::GetLine() {
  if (!lineBuffer_) return kSocketBufferNotCreated;
  if (lineBuffer_->TimedOut()) return kSocketHadTimeout;
  if (lineBuffer_->GetLine()) return kSocketOk;
  return lineBuffer_->TimedOut() ? kSocketHadTimeout : kSocketFailGetLine;
}

int TCVSocket::ReadChunkThunk(void* self, char* buf, int size) {
  return static_cast<TCVSocket*>(self)->ReadChunk(buf, size);
}

// The LineBuffer's refill: returns the bytes read, or -1 with the reason kept in lastReadStatus_;
// a clean end of stream is stored as kSocketRecvClosed. Only a time-out is also flagged on the
// buffer, so that GetLine can return kSocketHadTimeout.
int TCVSocket::ReadChunk(char* buf, int size) {
  if (!lineBuffer_) return -1;
  TUse use(*this);
  if (!use.ok() || handle_.load() == -1) {
    lastReadStatus_ = kSocketNotCreated;
    return -1;
  }
  const int n = tls_ ? TlsRead(buf, size) : PlainRead(buf, size);
  if (n > 0) return n;
  lastReadStatus_ = n < 0 ? n : kSocketRecvClosed;
  if (n == kSocketHadTimeout) lineBuffer_->SetTimedOut();
  return -1;
}

// Loops until data, end of stream or failure. EINTR retries, and a would-block waits for input;
// the outcome of that wait maps to kSocketHadTimeout, kSocketThreadTerminated or kSocketFailRecv.
int TCVSocket::PlainRead(char* buf, int size) {
  for (;;) {
    const ssize_t n = ::recv(handle_.load(), buf, static_cast<size_t>(size), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return kSocketRecvClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kSocketFailRecv;
    const int w = WaitFor(POLLIN, TimeoutMs());
    if (w == 0) return kSocketHadTimeout;
    if (w == kWaitCancelled) return kSocketThreadTerminated;
    if (w < 0) return kSocketFailRecv;
  }
}

int TCVSocket::TlsRead(char* buf, int size) {
  std::unique_lock<std::mutex> guard(tlsLock_);
  if (!tls_) return kSocketNotCreated;
  int got = 0;
  for (;;) {
    ERR_clear_error();
    // got builds up over several records in one call. For example, with size 65536 and a first
    // record of 16384 bytes, 49152 bytes of room remain, so it reads again at once.
    const int n = SSL_read(tls_, buf + got, size - got);
    if (n > 0) {
      got += n;
      // Take whatever further records are already here, without waiting.
      if (size - got >= 16384) continue;
      return got;
    }
    const int e = SSL_get_error(tls_, n);
    if (got > 0) {
      // Hand over what arrived; a lasting failure shows again on the next read.
      ERR_clear_error();
      return got;
    }
    short events;
    if (e == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (e == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      ERR_clear_error();
      return e == SSL_ERROR_ZERO_RETURN ? kSocketRecvClosed : kSocketFailSslRecv;
    }
    // Wait without the TLS lock, so that GetTlsInfo (the padlock, the
    // connection test) is not held up for the whole read time-out. The TLS
    // object stays: Close frees it only after this call has let go.
    guard.unlock();
    const int w = WaitFor(events, TimeoutMs());
    guard.lock();
    if (!tls_) return kSocketNotCreated;
    if (w == 0) return kSocketHadTimeout;
    if (w == kWaitCancelled) return kSocketThreadTerminated;
    if (w < 0) return kSocketFailSslRecv;
  }
}

// Without drain it only peeks: buffered bytes, pending TLS data or silence for the whole wait
// count as alive, and only an end of stream, an error or a close_notify count as dead. With drain
// it reads and discards whatever arrives until a wait passes with nothing.
bool TCVSocket::IsAlive(bool drain, int waitSec) {
  TUse use(*this);
  if (!use.ok() || handle_.load() == -1) return false;
  // waitSec is capped at INT_MAX / 1000 before the multiply, so the milliseconds fit an int; zero
  // or negative means a single poll with no wait.
  const int waitMs = waitSec > 0 ? std::min(waitSec, INT_MAX / 1000) * 1000 : 0;
  char scratch[256];
  if (tls_) {
    // A close_notify already read (by an earlier peek) ends the connection,
    // whether or not the TCP end has arrived yet.
    std::lock_guard<std::mutex> guard(tlsLock_);
    if (SSL_get_shutdown(tls_) & SSL_RECEIVED_SHUTDOWN) return false;
  }
  if (!drain) {
    if (lineBuffer_ && lineBuffer_->Unread() > 0) return true;
    if (tls_) {
      std::lock_guard<std::mutex> guard(tlsLock_);
      if (SSL_pending(tls_) > 0) return true;
    }
    const int w = WaitFor(POLLIN, waitMs);
    // Nothing arriving within the wait means the connection is idle but open.
    if (w == 0) return true;
    if (w < 0) return false;
    if (tls_) {
      // Look through the TLS layer: the bytes may be a close_notify.
      std::lock_guard<std::mutex> guard(tlsLock_);
      ERR_clear_error();
      const int n = SSL_peek(tls_, scratch, 1);
      const int e = n > 0 ? SSL_ERROR_NONE : SSL_get_error(tls_, n);
      ERR_clear_error();
      return n > 0 || e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
    }
    const ssize_t n = ::recv(handle_.load(), scratch, 1, MSG_PEEK | MSG_DONTWAIT);
    // One peeked byte means data is waiting, and a would-block means nothing is readable after
    // all; end of stream (0) or any other error means dead.
    return n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  for (;;) {
    if (tls_) {
      std::lock_guard<std::mutex> guard(tlsLock_);
      while (SSL_pending(tls_) > 0) {
        ERR_clear_error();
        // Already decrypted data is discarded first, so the poll below sees only new bytes on the
        // socket.
        if (SSL_read(tls_, scratch, 255) <= 0) return false;
      }
    }
    const int w = WaitFor(POLLIN, waitMs);
    if (w == 0) return true;
    if (w < 0) return false;
    if (tls_) {
      // Readable: either unasked data, protocol records (TLS 1.3 session
      // tickets arrive after the handshake), or the end of the connection.
      std::lock_guard<std::mutex> guard(tlsLock_);
      ERR_clear_error();
      const int n = SSL_read(tls_, scratch, 255);
      if (n > 0) continue;
      const int e = SSL_get_error(tls_, n);
      ERR_clear_error();
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
      return false;
    }
    const ssize_t n = ::recv(handle_.load(), scratch, 255, MSG_DONTWAIT);
    if (n > 0) continue;
    // With nothing left to read the drain is over; EINTR is also taken as alive here and not
    // retried.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;
  }
}

// Called under tlsLock_ from Close. It sends close_notify only after a completed handshake and
// never waits for the peer's reply.
void TCVSocket::FreeTls() {
  if (!tls_) return;
  if (tlsActive_) {
    ERR_clear_error();
    SSL_shutdown(tls_);  // one non-blocking try to send close_notify
  }
  SSL_free(tls_);
  ERR_clear_error();
  tls_ = nullptr;
  tlsActive_ = false;
}

int TCVSocket::Close() {
  // Only one Close runs at a time, so two threads cannot both free the TLS object or close the
  // same descriptor.
  std::lock_guard<std::mutex> closeGuard(closeLock_);
  {
    std::unique_lock<std::mutex> use(useLock_);
    // closing_ stays set until the end, so every TUse made meanwhile is refused and CreateHandle
    // makes no new descriptor.
    closing_ = true;
    if (users_ > 0) {
      // Another thread is inside a call. Over TLS give it a moment to finish,
      // so that the close_notify can still be sent; then wake it by shutting
      // the connection down, and wait until it has let go.
      if (tls_) usersGone_.wait_for(use, std::chrono::seconds(2), [this] { return users_ == 0; });
      const int fd = handle_.load();
      if (users_ > 0 && fd != -1) ::shutdown(fd, SHUT_RDWR);
      usersGone_.wait(use, [this] { return users_ == 0; });
    }
  }
  // No other call uses the connection now.
  {
    std::lock_guard<std::mutex> guard(tlsLock_);
    FreeTls();
  }
  // From here on the handle reads as -1, so calls that check handle_ fail as not created instead
  // of using a closed number.
  const int fd = handle_.exchange(-1);
  if (fd != -1) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
  std::lock_guard<std::mutex> use(useLock_);
  // Cleared last so the object can be connected again: prepareConnect calls Close and then
  // CreateHandle, which refuses while closing_ is set.
  closing_ = false;
  return kSocketOk;
}

// Empty unless a handshake has completed. It takes tlsLock_, which TlsRead releases while waiting,
// so it can answer during a blocked read.
TTlsInfo TCVSocket::GetTlsInfo() const {
  TTlsInfo info;
  std::lock_guard<std::mutex> guard(tlsLock_);
  if (!tls_ || !tlsActive_) return info;
  info.version = SSL_get_version(tls_);
  const char* cipher = SSL_get_cipher_name(tls_);
  info.cipher = cipher ? cipher : "";
  // The get1 call takes a reference of its own, which the X509_free below returns; subject and
  // issuer texts are cut to the 1024-byte buffer.
  X509* cert = SSL_get1_peer_certificate(tls_);
  if (cert) {
    char name[1024];
    if (X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name)) info.subject = name;
    if (X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof name)) info.issuer = name;
    X509_free(cert);
  }
  return info;
}

}  // namespace quillet
