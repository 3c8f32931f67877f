// OpenSSL plumbing for TCVSocket: the shared client contexts and a socket BIO
// that never raises SIGPIPE.
#pragma once

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace quillet::tls {

// The process-wide client context for an extra CA file (empty: the system
// trust store only): TLS 1.2 or newer, peer verification on. Contexts are made
// once per CA file and live until the process ends. null with a reason in
// errorText when the context cannot be made (e.g. the CA file is unreadable).
SSL_CTX* ClientContext(const std::string& caFile, std::string& errorText);

// A new TLS state for a connection to host: SNI for host names, host name or
// address checked when verify is on. null with a reason.
SSL* NewConnection(SSL_CTX* ctx, const std::string& host, bool verify, std::string& errorText);

// Binds the TLS state to a connected descriptor. false with a reason.
bool AttachSocket(SSL* ssl, int fd, std::string& errorText);

// The oldest queued OpenSSL error as a readable reason, "" when none; clears
// the queue.
std::string TakeErrorText();

// Reason of a failed handshake: "certificate verify failed: <reason>" when the
// certificate check failed, else the library's reason.
std::string HandshakeFailureText(SSL* ssl);

}  // namespace quillet::tls
