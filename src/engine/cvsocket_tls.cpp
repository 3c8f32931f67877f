/*
 * Builds the OpenSSL pieces a TCVSocket connection uses: a cached client context per CA file, a
 * per-connection TLS state with SNI and name checks, and a socket BIO whose writes use send with
 * MSG_NOSIGNAL. Callers take a context from ClientContext, make a state from it with
 * NewConnection, then bind it to a connected descriptor with AttachSocket. TakeErrorText and
 * HandshakeFailureText turn the OpenSSL error queue into the reason texts these return. The
 * context map and the BIO method are function-local statics built on first use, and the map is
 * guarded by its mutex.
 */
#include "engine/cvsocket_tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <map>
#include <mutex>

namespace quillet::tls {

namespace {

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE when the peer
// is gone. This method is the socket BIO with send(MSG_NOSIGNAL) as its write.
int NoSignalWrite(BIO* bio, const char* data, int len) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  // When send fails with a retryable errno such as EAGAIN, the retry flag makes OpenSSL report a
  // want-write on the non-blocking descriptor instead of a fatal error.
  if (n <= 0 && BIO_sock_should_retry(static_cast<int>(n))) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

struct SocketMethod {
  BIO_METHOD* method = nullptr;
  SocketMethod() {
    // Every callback except write is copied from the stock socket method, so BIO_set_fd,
    // BIO_get_fd and reads behave as they do for the socket BIO. If BIO_meth_new fails, method
    // stays null and AttachSocket reports it.
    const BIO_METHOD* base = BIO_s_socket();
    method = BIO_meth_new(BIO_TYPE_SOCKET, "quillet socket");
    if (!method) return;
    BIO_meth_set_write(method, NoSignalWrite);
    BIO_meth_set_read(method, BIO_meth_get_read(base));
    BIO_meth_set_puts(method, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(method, BIO_meth_get_create(base));
    BIO_meth_set_destroy(method, BIO_meth_get_destroy(base));
    BIO_meth_set_callback_ctrl(method, BIO_meth_get_callback_ctrl(base));
  }
  ~SocketMethod() {
    if (method) BIO_meth_free(method);
  }
};

const BIO_METHOD* NoSignalSocketMethod() {
  static SocketMethod m;
  return m.method;
}

struct ContextCache {
  std::mutex lock;
  std::map<std::string, SSL_CTX*> contexts;
  ~ContextCache() {
    for (auto& [file, ctx] : contexts) SSL_CTX_free(ctx);
  }
};

ContextCache& Cache() {
  static ContextCache cache;
  return cache;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

std::string TakeErrorText() {
  // Only the oldest error becomes the reason; the rest of the queue is cleared so stale entries
  // cannot show up in a later failure's text.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return {};
  const char* reason = ERR_reason_error_string(e);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

SSL_CTX* ClientContext(const std::string& caFile, std::string& errorText) {
  ContextCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  // An empty caFile is its own key, meaning the system store only. A failed build is never cached,
  // so the next call tries again.
  if (auto it = cache.contexts.find(caFile); it != cache.contexts.end()) return it->second;
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    errorText = "cannot create TLS context: " + TakeErrorText();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Servers often close without a close_notify; treat that as a plain end.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A write retried after want-write may come from a different buffer address, as long as its
  // content is the same.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Verification is on for the shared context; NewConnection turns it off per connection when
  // verify is false.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();  // no system store: only caFile
  if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
    errorText = "cannot load CA file " + caFile + ": " + TakeErrorText();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  cache.contexts.emplace(caFile, ctx);
  return ctx;
}

bool AttachSocket(SSL* ssl, int fd, std::string& errorText) {
  ERR_clear_error();
  const BIO_METHOD* method = NoSignalSocketMethod();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) {
    errorText = "cannot create TLS transport: " + TakeErrorText();
    return false;
  }
  // With BIO_NOCLOSE, freeing the TLS state leaves the descriptor open for the socket to close.
  // Since one BIO serves both directions, ssl takes ownership of it.
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  return true;
}

SSL* NewConnection(SSL_CTX* ctx, const std::string& host, bool verify, std::string& errorText) {
  ERR_clear_error();
  SSL* ssl = SSL_new(ctx);
  if (!ssl) {
    errorText = "cannot create TLS state: " + TakeErrorText();
    return nullptr;
  }
  // SNI is sent only for names, because address literals are not allowed in SNI.
  const bool literal = IsAddressLiteral(host);
  if (!literal) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (verify) {
    const int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())
                           : SSL_set1_host(ssl, host.c_str());
    if (ok != 1) {
      errorText = "cannot set the name to verify: " + TakeErrorText();
      SSL_free(ssl);
      return nullptr;
    }
  } else {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  }
  return ssl;
}

std::string HandshakeFailureText(SSL* ssl) {
  const long result = SSL_get_verify_result(ssl);
  // The queue is drained even when the certificate reason wins. An empty queue with a good verify
  // result means the server closed the connection during the handshake.
  std::string library = TakeErrorText();
  if (result != X509_V_OK)
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(result);
  if (library.empty()) return "TLS handshake failed: connection closed by the server";
  return "TLS handshake failed: " + library;
}

}  // namespace quillet::tls
