// A small blocking NNTP client for test fixtures: post articles into INN or
// the test news server and fetch them back to check. Plain TCP or implicit
// TLS (verified against a given CA file). It is test scaffolding only; the
// program speaks NNTP through its own worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct TNntpReply {
  int code = -1;     // -1: no reply (connection failed, closed or timed out)
  std::string line;  // the whole reply line without CR LF
  bool Ok() const { return code >= 100 && code < 400; }
};

struct TNntpGroupInfo {
  std::uint64_t count = 0, low = 0, high = 0;
};

class TNntpClient {
 public:
  TNntpClient();
  ~TNntpClient();
  TNntpClient(const TNntpClient&) = delete;
  TNntpClient& operator=(const TNntpClient&) = delete;

  // Connects and reads the greeting (Greeting()). With a CA file the
  // connection is implicit TLS and the certificate and host name are verified.
  bool Connect(const std::string& host, std::uint16_t port,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool ConnectTls(const std::string& host, std::uint16_t port, const std::string& caFile,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const TNntpReply& Greeting() const { return greeting_; }
  const std::string& LastError() const { return lastError_; }
  bool TimedOut() const { return timedOut_; }
  // The read time-out from now on.
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  // After ConnectTls: "TLSv1.3 TLS_AES_256_GCM_SHA384", subject and issuer.
  std::string TlsVersionAndCipher() const;
  std::string TlsPeerSubject() const;

  // Sends one command line and reads one reply line.
  TNntpReply Command(std::string_view line);
  bool SendLine(std::string_view line);
  bool SendRaw(std::string_view data);
  bool ReadLine(std::string& line);  // CR LF stripped
  TNntpReply ReadReply();
  // Reads a data block up to "." and undoes dot-stuffing; lines joined with CR LF.
  bool ReadData(std::string& text);
  bool ReadDataLines(std::vector<std::string>& lines);
  // Everything the server sends until it closes; true on an orderly close,
  // false on a time-out, a reset or another error (LastError()).
  bool ReadToEnd(std::string& data);

  TNntpReply ModeReader() { return Command("MODE READER"); }
  // AUTHINFO USER, then PASS when asked; returns the final reply.
  TNntpReply Authenticate(const std::string& user, const std::string& password);
  TNntpReply Group(const std::string& name, TNntpGroupInfo* info = nullptr);
  // POST with dot-stuffing; text is head, blank line, body (LF or CR LF).
  TNntpReply Post(std::string_view articleText);
  // ARTICLE/HEAD/BODY by number or <message-id>; the data into *text.
  TNntpReply Fetch(std::string_view command, std::string_view spec, std::string* text);
  TNntpReply Article(std::string_view spec, std::string* text) { return Fetch("ARTICLE", spec, text); }

 private:
  bool Open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
  bool WaitReadable();
  bool FillBuffer();
  bool SendAll(const char* data, std::size_t len);

  struct TTls;
  std::unique_ptr<TTls> tls_;
  int fd_ = -1;
  std::chrono::milliseconds timeout_{30000};
  TNntpReply greeting_;
  std::string lastError_;
  bool timedOut_ = false;
  std::string in_;
  std::size_t inPos_ = 0;
};

}  // namespace quillet
