// TCVSocket: the program's TCP client connection to a news server, with
// optional TLS and a LineBuffer for reading replies and data line by line.
//
// Every operation returns a socket status (0 or one of the negative codes
// below, named by SocketStatusName). A worker owns one socket for its whole
// life and reopens it as often as needed: prepareConnect resolves the host
// setting ("host", "host:port", "host:service", "[v6addr]:port"),
// doConnect connects to the first address that answers and runs the TLS
// handshake. The descriptor is non-blocking once connected; reads wait for
// data at most timeoutSec seconds (0: without limit), and a read that waited
// that long marks the line buffer timed out, so every later GetLine fails with
// socket_had_timeout until ResetLineBuffer.
//
// TLS: 1.2 or newer; the server certificate and host name are verified
// against the system trust store plus an optional extra CA file unless
// verification is turned off. SNI is sent for host names.
#pragma once

#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_buffer.h"

typedef struct ssl_st SSL;

namespace quillet {

enum SocketStatus : int {
  kSocketOk = 0,
  kSocketNotCreated = -1,
  kSocketFailCreate = -2,
  kSocketFailHostLookup = -3,
  kSocketFailConnect = -4,
  kSocketFailSend = -5,
  kSocketBufferNotCreated = -6,
  kSocketHadTimeout = -7,
  kSocketFailGetLine = -8,
  kSocketSslNotInit = -9,
  kSocketFailSslConnect = -10,
  kSocketFailSslWrite = -11,
  kSocketFailRecv = -12,
  kSocketRecvClosed = -13,
  kSocketFailSslRecv = -14,
  kSocketNotSupported = -15,
  kSocketWouldBlock = -16,
  kSocketRecvBufferEmpty = -17,
  kSocketBlankHostname = -18,
  kSocketThreadTerminated = -19,
};

// "ok", "socket_not_created", ...; "socket_unknown(%d)" for other codes (in a
// per-thread buffer, valid until the next call on the same thread).
const char* SocketStatusName(int code);

struct TTlsInfo {
  std::string version;  // as OpenSSL names it, e.g. "TLSv1.3"
  std::string cipher;
  std::string subject;  // one-line distinguished names
  std::string issuer;
};

class TCVSocket {
 public:
  static constexpr int kDefaultPort = 119;
  static constexpr int kDefaultTlsPort = 563;

  TCVSocket();
  ~TCVSocket();
  TCVSocket(const TCVSocket&) = delete;
  TCVSocket& operator=(const TCVSocket&) = delete;

  int AttachLineBuffer(int recvSize = LineBuffer::kDefaultRecvSize);
  void SetTls(bool on);
  bool TlsEnabled() const { return tlsEnabled_; }
  void SetTlsVerify(bool on) { tlsVerify_ = on; }
  bool TlsVerify() const { return tlsVerify_; }
  // An extra trusted CA file (PEM); empty for none.
  void SetTlsCaFile(std::string path) { tlsCaFile_ = std::move(path); }
  void SetTimeout(int seconds) { timeoutSec_ = seconds; }
  // Checked at least every 200 ms while a connect, read, write or alive check
  // waits; when it returns true the wait ends as failed (a read with
  // socket_thread_terminated). Set before the socket is used.
  void SetCancelCheck(std::function<bool()> check) { cancel_ = std::move(check); }
  int Timeout() const { return timeoutSec_; }

  int prepareConnect(std::string_view hostSpec);
  int doConnect();

  // Sends the whole text; an empty text sends nothing.
  int SendText(std::string_view text);

  int GetLine();
  // The last line GetLine returned (CRs and LF removed), valid until the next.
  const char* CurrentLine() const { return lineBuffer_ ? lineBuffer_->Line() : ""; }
  std::string_view CurrentLineView() const {
    return lineBuffer_ ? lineBuffer_->LineView() : std::string_view();
  }

  bool IsOpen() const { return handle_.load() != -1; }
  bool IsEncrypted() const { return tlsActive_.load(); }
  bool HasTimedOut() const { return lineBuffer_ && lineBuffer_->TimedOut(); }
  void ClearRecvCount() {
    if (lineBuffer_) lineBuffer_->ClearRecvCount();
  }
  int64_t RecvCount() const { return lineBuffer_ ? lineBuffer_->RecvCount() : 0; }
  int LineBytes() const { return lineBuffer_ ? lineBuffer_->LineBytes() : 0; }
  int ResetLineBuffer();
  LineBuffer* GetLineBuffer() { return lineBuffer_.get(); }

  // Whether the connection still looks usable. drain: throw away whatever the
  // peer sent unasked (used before reusing a connection, wait 0); otherwise
  // wait up to waitSec for data and peek at one byte (used after GROUP).
  bool IsAlive(bool drain, int waitSec);

  // Shuts the connection down and frees it. Safe from another thread while
  // the owner waits in a read, write or alive check: the connection is shut
  // down to wake it, and the descriptor is closed only after it has let go,
  // so its number cannot be reused under a running call.
  int Close();

  TTlsInfo GetTlsInfo() const;

  int Port() const { return port_; }
  const std::string& Host() const { return host_; }
  // A readable reason for the last connect failure (lookup, connect, TLS).
  const std::string& ErrorText() const { return errorText_; }
  // The status of the last failed refill (-7, -12, -13, -14), 0 if none.
  int LastReadStatus() const { return lastReadStatus_; }

 private:
  static int ReadChunkThunk(void* self, char* buf, int size);
  int ReadChunk(char* buf, int size);
  int PlainRead(char* buf, int size);
  int TlsRead(char* buf, int size);
  int CreateHandle(int family);
  int ConnectAddress(const struct sockaddr* addr, socklen_t len);
  int TlsHandshake();
  // Waits for readability (POLLIN) or writability; 1 ready, 0 time-out, -1 error.
  int WaitFor(short events, int timeoutMs) const;
  static constexpr int kWaitCancelled = -2;
  int TimeoutMs() const { return timeoutSec_ > 0 ? timeoutSec_ * 1000 : -1; }
  void FreeTls();

  // Marks a call that uses the descriptor or the TLS state; Close waits until
  // none is left. ok() is false while a Close is under way.
  class TUse {
   public:
    explicit TUse(TCVSocket& socket);
    ~TUse();
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
    bool ok() const { return ok_; }

   private:
    TCVSocket& socket_;
    bool ok_;
  };

  std::unique_ptr<LineBuffer> lineBuffer_;
  std::atomic<int> handle_{-1};
  int port_ = 0;
  std::string host_;
  std::vector<struct sockaddr_storage> addresses_;
  std::vector<socklen_t> addressLengths_;
  SSL* tls_ = nullptr;
  std::atomic<bool> tlsActive_{false};
  mutable std::mutex tlsLock_;
  std::mutex closeLock_;
  std::mutex useLock_;  // guards users_ and closing_
  std::condition_variable usersGone_;
  int users_ = 0;
  bool closing_ = false;
  bool tlsEnabled_ = false;
  bool tlsVerify_ = true;
  std::string tlsCaFile_;
  int defaultPort_ = kDefaultPort;
  int timeoutSec_ = 120;
  std::function<bool()> cancel_;
  int lastReadStatus_ = 0;
  std::string errorText_;
};

}  // namespace quillet
