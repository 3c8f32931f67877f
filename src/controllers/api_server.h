// TApiServer: the JSON API under /api that media managers (Sonarr, Radarr,
// Lidarr...) speak to a Usenet downloader, answered over TJobService.
// Every call is /api?mode=...&apikey=...&output=json; addfile is a POST with
// the NZB as a multipart part named "name" or "nzbfile".
//
// Safety: every mode but "version" needs the key, compared in constant
// time; a request line holds at most 8 KB, an upload at most 100 MB; addurl
// fetches http and https only, with a size limit and a time-out. Errors are
// HTTP 200 with {"status":false,"error":"..."}.
//
// The server runs its own listening thread and a small pool of handler
// threads; the handlers call the job service.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quillet {

class TJobService;

// The three-part version reported to clients (they want one of at least 2.0.0).
inline constexpr const char* kApiVersion = "4.5.0";

class TApiServer {
 public:
  static constexpr size_t kMaxUpload = size_t{100} * 1024 * 1024;
  static constexpr size_t kMaxQuery = 8192;

  struct TOptions {
    std::string bind = "127.0.0.1";
    int port = 8080;
    std::string apiKey;
    // Time-out and size limit of an addurl fetch.
    int urlTimeoutSeconds = 60;
    size_t maxUrlBytes = kMaxUpload;
  };
  using TLogHook = std::function<void(const std::string& line)>;

  TApiServer(TJobService& jobs, TOptions options, TLogHook log);
  ~TApiServer();
  TApiServer(const TApiServer&) = delete;
  TApiServer& operator=(const TApiServer&) = delete;

  // Binds and starts answering; false with the reason when the address or
  // port cannot be used. Logs where it listens, and a warning when that is
  // not the loopback address.
  bool Start(std::string* error);
  // Stops answering and waits for the handlers. Idempotent.
  void Stop();
  int Port() const { return port_; }

  // Whether an address only this machine reaches (127.0.0.0/8, ::1, localhost).
  static bool IsLoopback(const std::string& address);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  TJobService& jobs_;
  TOptions options_;
  TLogHook log_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace quillet
