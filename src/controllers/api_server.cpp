/*
 * Serves an HTTP JSON API at /api and /sabnzbd/api on a port of its own, running in a background
 * thread from Start until Stop. Requests carrying a body must state a Content-Length, or they are
 * refused before routing. The handler reads the mode and its parameters from the query string or
 * from plain form parts. Each call other than version must present the API key, compared in
 * constant time. Each mode is answered by calling the job service: adding an uploaded or fetched
 * NZB file, listing, pausing and deleting queue and history entries, and reporting categories and
 * settings. Replies and errors alike are sent as JSON with HTTP status 200, errors carrying a
 * status of false.
 */
#include "controllers/api_server.h"

#include <arpa/inet.h>
#include <strings.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "controllers/job_service.h"

namespace quillet {

using json = nlohmann::json;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Media managers read the sizes as decimals with two places.
double Mib(int64_t bytes) { return std::round(static_cast<double>(bytes) / kMiB * 100.0) / 100.0; }

json Error(const std::string& words) { return json{{"status", false}, {"error", words}}; }

// Nine characters at most, so stoi cannot overflow: "999999999" and "-99999999" both fit an int.
// Only an optional leading '-' followed by digits is accepted, so "+5", "5x" and "-" are refused.
bool ParseInt(const std::string& text, int* out) {
  if (text.empty() || text.size() > 9) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  *out = std::stoi(text);
  return true;
}

// A parameter from the query string, or from a plain form part of a POST.
std::string Param(const httplib::Request& req, const std::string& key) {
  // The query string or a urlencoded field comes first. A multipart part counts only if it is not
  // a file upload, meaning it has no filename.
  if (req.has_param(key)) return req.get_param_value(key);
  if (req.has_file(key)) {
    const auto part = req.get_file_value(key);
    if (part.filename.empty()) return part.content;
  }
  return {};
}

// start and limit of a listing (limit 0: everything).
template <typename T>
std::vector<T> Page(const std::vector<T>& all, const httplib::Request& req) {
  // Values that are missing, malformed or negative fall back to 0.
  int start = 0, limit = 0;
  if (!ParseInt(Param(req, "start"), &start) || start < 0) start = 0;
  if (!ParseInt(Param(req, "limit"), &limit) || limit < 0) limit = 0;
  if (static_cast<size_t>(start) >= all.size()) return {};
  // Example: with 10 items, start 2 and limit 3 give items 2 to 4, while limit 0 gives items 2 to
  // 9. A start at or past the end gives nothing.
  const size_t end = limit == 0 ? all.size() : std::min(all.size(), static_cast<size_t>(start) + static_cast<size_t>(limit));
  return std::vector<T>(all.begin() + start, all.begin() + static_cast<std::ptrdiff_t>(end));
}

bool KeyMatches(const std::string& given, const std::string& key) {
  // The same work whatever the given key holds; only its length (public: keys
  // are 32 characters) decides early.
  if (given.size() != key.size() || key.empty()) return false;
  // An empty stored key matches nothing, so an unset key refuses every call that needs one.
  return CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

struct TUrl {
  std::string scheme, hostPort, path;
};

bool SplitUrl(const std::string& url, TUrl* out, std::string* why) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) {
    *why = "the URL has no scheme (http or https)";
    return false;
  }
  std::string scheme = url.substr(0, colon);
  // The scheme is compared case-insensitively, and the lower-case form is what builds the client
  // URL.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") {
    *why = "only http and https URLs are fetched";
    return false;
  }
  const size_t hostStart = colon + 3;
  // The host ends at the first '/', '?' or '#'. A URL that goes straight to '?' gets a '/' put in
  // front of its path.
  const size_t slash = url.find_first_of("/?#", hostStart);
  out->scheme = scheme;
  out->hostPort = url.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
  out->path = slash == std::string::npos ? "/" : url.substr(slash);
  if (const size_t hash = out->path.find('#'); hash != std::string::npos) out->path.resize(hash);
  if (out->path.empty() || out->path[0] != '/') out->path.insert(0, "/");
  // A '@' (user info) or whitespace in the host part is refused instead of being passed on to the
  // client.
  if (out->hostPort.empty() || out->hostPort.find('@') != std::string::npos ||
      out->hostPort.find_first_of(" \r\n\t") != std::string::npos) {
    *why = "the URL names no usable host";
    return false;
  }
  return true;
}

// The file name a download names: Content-Disposition's filename, else the
// path's last part.
std::string UrlFileName(const httplib::Result& res, const std::string& path) {
  const std::string cd = res->get_header_value("Content-Disposition");
  const size_t at = cd.find("filename=");
  if (at != std::string::npos) {
    // A quoted value ends at the next quote, an unquoted one at ';'. Example: `attachment;
    // filename="a.nzb"; size=1` gives "a.nzb".
    std::string name = cd.substr(at + 9);
    if (!name.empty() && name[0] == '"') {
      name.erase(0, 1);
      name.resize(std::min(name.size(), name.find('"')));
    } else {
      name.resize(std::min(name.size(), name.find(';')));
    }
    if (!name.empty()) return name;
  }
  // Otherwise the query is dropped and the last path segment used: "/x/y.nzb?k=1" gives "y.nzb". A
  // path ending in '/' gives "".
  std::string p = path.substr(0, path.find('?'));
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

struct TApiServer::TImpl {
  httplib::Server server;
};

TApiServer::TApiServer(TJobService& jobs, TOptions options, TLogHook log)
    : impl_(std::make_unique<TImpl>()), jobs_(jobs), options_(std::move(options)), log_(std::move(log)) {}

TApiServer::~TApiServer() { Stop(); }

bool TApiServer::IsLoopback(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr a {};
  if (::inet_pton(AF_INET, address.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

bool TApiServer::Start(std::string* error) {
  httplib::Server& s = impl_->server;
  // The multipart framing around an upload of the largest size.
  s.set_payload_max_length(kMaxUpload + 64 * 1024);
  s.set_read_timeout(30, 0);
  s.set_write_timeout(30, 0);
  // The HTTP library holds the size limit only against a stated
  // Content-Length (a larger body is read and thrown away, then refused);
  // a chunked body, or one running to the end of the connection, it would
  // keep in memory whatever its size. Such uploads are refused before
  // anything of them is read.
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const bool body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    // A body request passes only with Content-Length and without Transfer-Encoding. That means a
    // header naming both is refused too.
    if (!body || (req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 200;
    // The connection is closed because the unread body is still on it and would otherwise be read
    // as the next request.
    res.set_header("Connection", "close");
    res.set_content(Error("the upload must state its length (Content-Length); it may be at most 100 MB").dump(),
                    "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  // What the library refuses itself is answered in words, as every error.
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    std::string words;
    if (res.status == 413) words = "the upload is larger than 100 MB";
    else if (res.status == 414) words = "the request line is longer than 8 KB";
    else if (res.status == 400) words = "the request could not be read";
    else return httplib::Server::HandlerResponse::Unhandled;
    // Errors are sent with status 200 and a JSON body, like every reply from the handler.
    res.status = 200;
    res.set_content(Error(words).dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));

  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    json reply;
    const std::string mode = Param(req, "mode");
    const std::string name = Param(req, "name");
    const std::string value = Param(req, "value");
    auto flag = [&](const char* key) { return Param(req, key) == "1"; };
    // version is the only mode answered without a key. For every other mode a missing key and a
    // wrong key get different messages.
    if (mode == "version") {
      reply = json{{"version", kApiVersion}};
    } else if (Param(req, "apikey").empty()) {
      reply = Error("API Key Required");
    } else if (!KeyMatches(Param(req, "apikey"), options_.apiKey)) {
      reply = Error("API Key Incorrect");
    } else if (mode == "get_config") {
      json cats = json::array();
      for (const TCategory& c : jobs_.Categories())
        cats.push_back(json{{"name", c.name}, {"dir", c.dir}, {"priority", 0}, {"pp", "3"}, {"script", "None"}});
      reply = json{{"config",
                    {{"misc",
                      {{"complete_dir", jobs_.CompleteDir()},
                       {"pre_check", 0},
                       {"enable_tv_sorting", 0},
                       {"enable_movie_sorting", 0},
                       {"enable_date_sorting", 0},
                       {"tv_categories", json::array()},
                       {"movie_categories", json::array()},
                       {"date_categories", json::array()},
                       {"history_retention_option", "all"}}},
                     {"categories", cats},
                     {"sorters", json::array()},
                     {"servers", json::array()}}}};
    } else if (mode == "get_cats") {
      json cats = json::array();
      for (const TCategory& c : jobs_.Categories()) cats.push_back(c.name);
      reply = json{{"categories", cats}};
    } else if (mode == "fullstatus") {
      reply = json{{"status", {{"completedir", jobs_.CompleteDir()}, {"paused", jobs_.Paused()}}}};
    } else if (mode == "addfile" || mode == "addurl") {
      TJobService::TAddRequest add;
      std::string why;
      bool have = false;
      if (mode == "addfile") {
        // The part named "name" is checked before "nzbfile", and the first one present is used.
        for (const char* field : {"name", "nzbfile"}) {
          if (req.has_file(field)) {
            const auto part = req.get_file_value(field);
            add.fileName = part.filename.empty() ? std::string("upload.nzb") : part.filename;
            add.bytes = part.content;
            have = true;
            break;
          }
        }
        if (!have) why = "no NZB file in the request (a multipart part named \"name\" or \"nzbfile\")";
      } else {
        TUrl url;
        if (name.empty()) {
          why = "no URL given";
        } else if (SplitUrl(name, &url, &why)) {
          httplib::Client client(url.scheme + "://" + url.hostPort);
          // The connection timeout is capped at 30 seconds. The read timeout is taken as
          // configured.
          client.set_connection_timeout(std::min(options_.urlTimeoutSeconds, 30), 0);
          client.set_read_timeout(options_.urlTimeoutSeconds, 0);
          client.set_follow_location(true);
          client.enable_server_certificate_verification(true);
          std::string body;
          bool tooBig = false;
          // Returning false from the receiver stops the download once the next piece would pass
          // maxUrlBytes, so at most that much is ever held in body.
          auto result = client.Get(url.path, [&](const char* data, size_t n) {
            if (body.size() + n > options_.maxUrlBytes) {
              tooBig = true;
              return false;
            }
            body.append(data, n);
            return true;
          });
          // tooBig is checked before the result, because stopping the download also turns the
          // result into a failure.
          if (tooBig) {
            why = "the NZB file at the URL is larger than " + std::to_string(options_.maxUrlBytes / (1024 * 1024)) +
                  " MB";
          } else if (!result) {
            why = "the URL could not be fetched: " + httplib::to_string(result.error());
          } else if (result->status != 200) {
            why = "the URL could not be fetched: HTTP status " + std::to_string(result->status);
          } else {
            add.fileName = UrlFileName(result, url.path);
            if (add.fileName.empty()) add.fileName = "download.nzb";
            add.bytes = std::move(body);
            have = true;
          }
        }
      }
      // A missing or unreadable priority becomes -100, which the job service receives as is.
      int priority = -100;
      if (!Param(req, "priority").empty() && !ParseInt(Param(req, "priority"), &priority)) priority = -100;
      add.priority = priority;
      add.category = Param(req, "cat");
      add.nzbName = Param(req, "nzbname");
      add.password = Param(req, "password");
      std::string id;
      // have is false when no file was obtained, and why then already explains the reason.
      if (have && jobs_.Add(add, &id, &why)) {
        reply = json{{"status", true}, {"nzo_ids", json::array({id})}};
      } else {
        reply = Error(why.empty() ? std::string("the NZB file was not added") : why);
      }
    } else if (mode == "queue") {
      std::string why;
      if (name == "delete") {
        // The reply echoes the given id as the one deleted.
        reply = jobs_.DeleteQueued(value, flag("del_files"), &why) ? json{{"status", true}, {"nzo_ids", json::array({value})}}
                                                                   : Error(why);
      } else if (name == "pause") {
        jobs_.Pause();
        reply = json{{"status", true}};
      } else if (name == "resume") {
        if (!value.empty()) {
          reply = jobs_.ResumeJob(value, &why) ? json{{"status", true}} : Error(why);
        } else {
          jobs_.Resume();
          reply = json{{"status", true}};
        }
      } else if (!name.empty()) {
        reply = Error("not implemented: queue name=" + name);
      } else {
        std::string category = Param(req, "category");
        if (category.empty()) category = Param(req, "cat");
        std::vector<TJobService::TJobInfo> all;
        for (auto& j : jobs_.Queue())
          if (category.empty() || strcasecmp(category.c_str(), j.category.c_str()) == 0) all.push_back(j);
        const double rate = jobs_.Rate();
        int64_t ahead = 0;
        json slots = json::array();
        std::map<std::string, std::string> timeleft;
        for (const auto& j : all) {
          // Time left is worked out over the whole filtered queue before paging, so each job
          // includes the bytes of every job ahead of it. Example: 100 MB and 50 MB left at 10 MB/s
          // give 10 s and 15 s. A paused job still counts toward the later jobs but shows 0:00:00
          // itself.
          ahead += j.bytesLeft;
          timeleft[j.id] = rate >= 1.0 && j.bytesLeft > 0 && j.status != "Paused"
                               ? FormatTimeLeft(static_cast<int64_t>(static_cast<double>(ahead) / rate))
                               : "0:00:00";
        }
        for (const auto& j : Page(all, req)) {
          const int percentage =
              j.bytes > 0 ? static_cast<int>((j.bytes - j.bytesLeft) * 100 / j.bytes) : 0;
          slots.push_back(json{{"nzo_id", j.id},
                               // A warning the clients know: the job goes on downloading.
                               {"filename", (j.encrypted ? "ENCRYPTED / " : "") + j.name},
                               {"cat", j.category},
                               {"mb", Mib(j.bytes)},
                               {"mbleft", Mib(j.bytesLeft)},
                               {"percentage", std::clamp(percentage, 0, 100)},
                               {"timeleft", timeleft[j.id]},
                               {"priority", PriorityName(j.priority)},
                               {"status", j.status}});
        }
        // noofslots counts the filtered jobs before paging, not the slots returned.
        reply = json{{"queue", {{"paused", jobs_.Paused()}, {"noofslots", all.size()}, {"slots", slots}}}};
      }
    } else if (mode == "history") {
      std::string why;
      if (name == "delete") {
        reply = jobs_.DeleteHistory(value, flag("del_files"), flag("archive"), &why) ? json{{"status", true}}
                                                                                      : Error(why);
      } else if (!name.empty()) {
        reply = Error("not implemented: history name=" + name);
      } else {
        const std::string category = Param(req, "category");
        std::vector<TJobService::TJobInfo> all;
        for (auto& j : jobs_.History())
          if (category.empty() || strcasecmp(category.c_str(), j.category.c_str()) == 0) all.push_back(j);
        json slots = json::array();
        for (const auto& j : Page(all, req)) {
          slots.push_back(json{{"nzo_id", j.id},
                               {"name", j.name},
                               {"category", j.category},
                               {"bytes", j.bytes},
                               {"status", j.status},
                               {"fail_message", j.failMessage},
                               {"storage", j.storage},
                               {"download_time", j.downloadSeconds},
                               {"nzb_name", j.nzbName},
                               {"completed", j.completed}});
        }
        // noofslots is again the filtered count before paging.
        reply = json{{"history", {{"noofslots", all.size()}, {"slots", slots}}}};
      }
    } else if (mode == "pause") {
      jobs_.Pause();
      reply = json{{"status", true}};
    } else if (mode == "resume") {
      jobs_.Resume();
      reply = json{{"status", true}};
    } else if (mode.empty()) {
      reply = Error("no mode given");
    } else {
      reply = Error("not implemented: mode " + mode);
    }
    res.status = 200;
    // replace puts the replacement character in for invalid UTF-8 in names, so dump does not throw
    // and the client still gets a reply.
    res.set_content(reply.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  };
  // The same handler serves both paths and both GET and POST, since Param reads the query and form
  // parts alike.
  s.Get("/api", handler);
  s.Post("/api", handler);
  s.Get("/sabnzbd/api", handler);
  s.Post("/sabnzbd/api", handler);

  if (options_.port == 0) {
    // Port 0 lets the system pick a free port. Its number is kept in port_ for the log line and
    // for callers.
    port_ = s.bind_to_any_port(options_.bind);
    if (port_ <= 0) {
      if (error) *error = "cannot listen on " + options_.bind;
      return false;
    }
  } else {
    if (!s.bind_to_port(options_.bind, options_.port)) {
      if (error)
        *error = "cannot listen on " + options_.bind + " port " + std::to_string(options_.port) +
                 " (in use, or not an address of this machine)";
      return false;
    }
    port_ = options_.port;
  }
  // Binding happens before the thread starts, so Start can report a failed bind. The thread only
  // accepts connections.
  thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
  if (log_) {
    log_("The API answers on http://" + options_.bind + ":" + std::to_string(port_) + "/api");
    if (!IsLoopback(options_.bind))
      log_("Warning: the API is reachable from the network at " + options_.bind + ":" + std::to_string(port_) +
           " (every call but version needs the API key)");
  }
  return true;
}

void TApiServer::Stop() {
  // An unjoinable thread means Start never got as far as starting it, or Stop already ran, so
  // calling Stop again or from the destructor does nothing.
  if (!thread_.joinable()) return;
  impl_->server.stop();
  thread_.join();
}

}  // namespace quillet
