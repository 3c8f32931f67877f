// quillet-cli serve as a media manager meets it: the JSON API over HTTP
// against the test news server. A job's whole life (version, get_config,
// addfile with either field name, the queue until the job leaves it, the
// history until "Completed", the files in their final folder, delete with
// the files), a job that fails, wrong keys, a stop with SIGTERM in the
// middle of a download and the start after it, and the watch folder.
// Every answer is read strictly: the fields the clients read, their types,
// the status words and the time format.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_run.h"
#include "controllers/api_server.h"
#include "support/encoders.h"
#include "support/fixture_posts.h"
#include "support/test_news_server.h"
#include "unit/postproc/postproc_test_util.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kGroup = "alt.binaries.quillet.service";
constexpr size_t kPartSize = 16000;

const std::set<std::string> kStatuses = {"Grabbing",  "Queued",    "Paused",     "Checking",  "Downloading",
                                         "QuickCheck", "Verifying", "Repairing",  "Fetching",  "Extracting",
                                         "Moving",     "Running",   "Completed",  "Failed",    "Deleted",
                                         "Propagating"};

// The field must be there, not null, and of the type.
void Field(const json& o, const char* key, json::value_t type) {
  ASSERT_TRUE(o.is_object()) << o.dump();
  ASSERT_TRUE(o.contains(key)) << key << " missing in " << o.dump();
  const json& v = o[key];
  if (type == json::value_t::number_integer) {
    EXPECT_TRUE(v.is_number_integer()) << key << " in " << o.dump();
  } else if (type == json::value_t::number_float) {
    EXPECT_TRUE(v.is_number()) << key << " in " << o.dump();
  } else {
    EXPECT_EQ(v.type(), type) << key << " in " << o.dump();
  }
}

void CheckQueue(const json& r) {
  Field(r, "queue", json::value_t::object);
  const json& q = r["queue"];
  Field(q, "paused", json::value_t::boolean);
  Field(q, "slots", json::value_t::array);
  static const std::regex timeleft(R"(^(\d+:)?\d+:\d\d:\d\d$)");
  for (const json& s : q["slots"]) {
    for (const char* k : {"nzo_id", "filename", "cat", "timeleft", "priority", "status"})
      Field(s, k, json::value_t::string);
    Field(s, "mb", json::value_t::number_float);
    Field(s, "mbleft", json::value_t::number_float);
    Field(s, "percentage", json::value_t::number_integer);
    if (::testing::Test::HasFailure()) return;
    EXPECT_TRUE(std::regex_match(s["timeleft"].get<std::string>(), timeleft)) << s.dump();
    EXPECT_TRUE(kStatuses.count(s["status"])) << s.dump();
    EXPECT_TRUE(std::set<std::string>({"Force", "High", "Normal", "Low", "Paused"}).count(s["priority"]))
        << s.dump();
    EXPECT_GE(s["percentage"].get<int>(), 0);
    EXPECT_LE(s["percentage"].get<int>(), 100);
    EXPECT_LE(s["mbleft"].get<double>(), s["mb"].get<double>());
  }
}

void CheckHistory(const json& r) {
  Field(r, "history", json::value_t::object);
  Field(r["history"], "slots", json::value_t::array);
  for (const json& s : r["history"]["slots"]) {
    for (const char* k : {"nzo_id", "name", "category", "status", "fail_message", "storage", "nzb_name"})
      Field(s, k, json::value_t::string);
    Field(s, "bytes", json::value_t::number_integer);
    Field(s, "download_time", json::value_t::number_integer);
    if (::testing::Test::HasFailure()) return;
    EXPECT_TRUE(kStatuses.count(s["status"])) << s.dump();
    // A folder only once the files are final; a failure says why.
    if (s["status"] != "Completed") {
      EXPECT_EQ(s["storage"], "") << s.dump();
    }
    if (s["status"] == "Failed") {
      EXPECT_NE(s["fail_message"], "") << s.dump();
    }
  }
}

class CliServeTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    server_.AddGroup(kGroup);
    ASSERT_EQ(Run({"config", "set", "hostname", "127.0.0.1:" + std::to_string(server_.Port())}).code, 0);
    ASSERT_EQ(Run({"config", "set", "apiPort", "1"}).code, 0);  // replaced by --port 0 below
    const auto key = Run({"config", "get", "apikey"});
    ASSERT_EQ(key.code, 0) << key.err;
    key_ = key.out.substr(0, key.out.find('\n'));
    ASSERT_EQ(key_.size(), 32u) << key.out;
  }
  void TearDown() override { StopServe(); }

  test::TCliResult Run(const std::vector<std::string>& args) { return test::RunCli(sandbox_.Dir(), args); }

  // Starts the service on a free port and waits until it answers.
  void StartServe() {
    serve_ = std::make_unique<test::TCliProcess>(sandbox_.Dir(), std::vector<std::string>{"serve", "--port", "0"});
    static const std::regex listening(R"(http://127\.0\.0\.1:(\d+)/api)");
    std::smatch m;
    ASSERT_TRUE(TTestNewsServer::WaitFor([&] {
      const std::string out = serve_->OutputSoFar();
      return std::regex_search(out, m, listening);
    })) << serve_->OutputSoFar();
    const std::string out = serve_->OutputSoFar();
    std::regex_search(out, m, listening);
    port_ = std::stoi(m[1]);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(30, 0);
  }
  test::TCliResult StopServe(int sig = SIGTERM) {
    test::TCliResult r;
    if (!serve_) return r;
    serve_->Signal(sig);
    r = serve_->Wait();
    serve_.reset();
    client_.reset();
    return r;
  }

  json Get(const std::string& query, const std::string& key = "") {
    auto res = client_->Get("/api?" + query + "&output=json&apikey=" + (key.empty() ? key_ : key));
    EXPECT_TRUE(res) << query;
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << query;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return json::parse(res->body);
  }
  json AddFile(const std::string& nzb, const std::string& fileName, const std::string& field = "name",
               const std::string& extra = "") {
    httplib::MultipartFormDataItems items{{field, nzb, fileName, "application/x-nzb"}};
    auto res = client_->Post("/api?mode=addfile&output=json&apikey=" + key_ + extra, items);
    EXPECT_TRUE(res);
    if (!res) return json();
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body);
  }
  // The job's history slot once its status is one of `until`.
  json WaitHistory(const std::string& id, const std::set<std::string>& until) {
    json found;
    EXPECT_TRUE(TTestNewsServer::WaitFor([&] {
      const json h = Get("mode=history&start=0&limit=0");
      CheckHistory(h);
      for (const json& s : h["history"]["slots"]) {
        if (s["nzo_id"] == id && until.count(s["status"])) {
          found = s;
          return true;
        }
      }
      return false;
    }, std::chrono::seconds(60)));
    return found;
  }

  // Posts files (name, data) to the server; the NZB lists them all, but
  // those named in `unposted` never reach the server.
  std::string PostFiles(const std::vector<std::pair<std::string, std::string>>& files,
                        const std::set<std::string>& unposted = {}) {
    std::vector<TFixtureFile> listed;
    for (const auto& [name, data] : files) {
      TFixtureFile fx;
      fx.name = name;
      fx.from = "poster@example.com";
      fx.data = data;
      const auto bodies = ref::YencMultiPart(name, data, kPartSize);
      const int total = static_cast<int>(bodies.size());
      ++serial_;
      for (int p = 1; p <= total; ++p) {
        TFixturePart part;
        part.part = p;
        part.messageId = "<svc." + std::to_string(serial_) + "." + std::to_string(p) + "@quillet.test>";
        part.subject = "\"" + name + "\" yEnc (" + std::to_string(p) + "/" + std::to_string(total) + ")";
        part.text = ref::Article({"From: " + fx.from, "Newsgroups: " + std::string(kGroup), "Subject: " + part.subject,
                                  "Message-ID: " + part.messageId},
                                 bodies[static_cast<size_t>(p - 1)]);
        fx.parts.push_back(std::move(part));
      }
      if (!unposted.count(name)) {
        std::vector<TFixtureFile> one{fx};
        PostToServer(server_, kGroup, one);
      }
      listed.push_back(std::move(fx));
    }
    return BuildFixtureNzb({kGroup}, listed);
  }
  std::string Complete() const { return sandbox_.Home() + "/complete"; }

  test::TSandbox sandbox_;
  TTestNewsServer server_;
  std::unique_ptr<test::TCliProcess> serve_;
  std::unique_ptr<httplib::Client> client_;
  std::string key_;
  int port_ = 0;
  int serial_ = 0;
};

const std::string kA = test::RandomBytes(90000, 11);
const std::string kB = test::RandomBytes(50000, 12);

TEST_F(CliServeTest, AMediaManagerCarriesJobsFromAddfileToTheirFolders) {
  ASSERT_EQ(Run({"category", "add", "tv", "Series"}).code, 0);
  StartServe();
  // The connection test: version without a key, get_config three times.
  auto version = client_->Get("/api?mode=version&output=json");
  ASSERT_TRUE(version);
  EXPECT_EQ(json::parse(version->body), json({{"version", "4.5.0"}}));
  for (int i = 0; i < 3; ++i) {
    const json c = Get("mode=get_config");
    Field(c, "config", json::value_t::object);
    const json& misc = c["config"]["misc"];
    Field(misc, "complete_dir", json::value_t::string);
    EXPECT_EQ(misc["complete_dir"], Complete());
    for (const char* k : {"pre_check", "enable_tv_sorting", "enable_movie_sorting", "enable_date_sorting"})
      Field(misc, k, json::value_t::number_integer);
    for (const char* k : {"tv_categories", "movie_categories", "date_categories"}) Field(misc, k, json::value_t::array);
    EXPECT_EQ(misc["history_retention_option"], "all");
    const json& cats = c["config"]["categories"];
    ASSERT_EQ(cats.size(), 2u) << cats.dump();
    EXPECT_EQ(cats[0], json({{"name", "*"}, {"dir", ""}, {"priority", 0}, {"pp", "3"}, {"script", "None"}}));
    EXPECT_EQ(cats[1]["name"], "tv");
    EXPECT_EQ(cats[1]["dir"], "Series");
  }
  const json status = Get("mode=fullstatus");
  EXPECT_EQ(status["status"]["completedir"], Complete());

  // Keys: missing, wrong, right but a letter off.
  for (const auto& [query, words] : std::vector<std::pair<std::string, std::string>>{
           {"/api?mode=queue&output=json", "API Key Required"},
           {"/api?mode=queue&output=json&apikey=0123", "API Key Incorrect"},
           {"/api?mode=get_config&output=json&apikey=" + std::string(key_.rbegin(), key_.rend()), "API Key Incorrect"},
       }) {
    auto res = client_->Get(query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body), json({{"status", false}, {"error", words}})) << query;
  }

  // Two jobs: one by the field "name" into tv, one by "nzbfile" into *.
  const std::string first = PostFiles({{"ep01.mkv", kA}, {"ep01.nfo", kB}});
  const std::string second = PostFiles({{"film.bin", kB}});
  json added = AddFile(first, "Show.S01E01.nzb", "name", "&cat=tv&priority=-100");
  ASSERT_EQ(added["status"], true) << added.dump();
  ASSERT_EQ(added["nzo_ids"].size(), 1u);
  const std::string id1 = added["nzo_ids"][0];
  added = AddFile(second, "Some Film (2020).nzb", "nzbfile");
  ASSERT_EQ(added["status"], true) << added.dump();
  const std::string id2 = added["nzo_ids"][0];
  // Not an NZB file at all.
  const json refused = AddFile("this is no xml", "junk.nzb");
  EXPECT_EQ(refused["status"], false);
  EXPECT_FALSE(refused["error"].get<std::string>().empty());

  // The queue, polled until both jobs left it.
  bool sawJob = false;
  ASSERT_TRUE(TTestNewsServer::WaitFor([&] {
    const json q = Get("mode=queue&start=0&limit=0");
    CheckQueue(q);
    for (const json& s : q["queue"]["slots"]) {
      if (s["nzo_id"] == id1) {
        sawJob = true;
        EXPECT_EQ(s["filename"], "Show.S01E01");
        EXPECT_EQ(s["cat"], "tv");
        EXPECT_EQ(s["priority"], "Normal");
      }
    }
    return q["queue"]["slots"].empty();
  }, std::chrono::seconds(60)));
  EXPECT_TRUE(sawJob);

  const std::vector<std::tuple<std::string, std::string, fs::path, std::map<std::string, std::string>>> jobs = {
      {id1, "Show.S01E01", fs::path(Complete()) / "Series" / "Show.S01E01", {{"ep01.mkv", kA}, {"ep01.nfo", kB}}},
      {id2, "Some Film (2020)", fs::path(Complete()) / "Some Film (2020)", {{"film.bin", kB}}},
  };
  for (const auto& [id, name, folder, files] : jobs) {
    SCOPED_TRACE(name);
    const json slot = WaitHistory(id, {"Completed", "Failed"});
    ASSERT_EQ(slot["status"], "Completed") << slot.dump();
    EXPECT_EQ(slot["name"], name);
    EXPECT_EQ(slot["fail_message"], "");
    const fs::path storage = slot["storage"].get<std::string>();
    EXPECT_TRUE(storage.is_absolute());
    EXPECT_EQ(storage, folder);
    EXPECT_EQ(storage.filename(), slot["name"].get<std::string>());
    ASSERT_TRUE(fs::is_directory(storage));
    EXPECT_EQ(test::FilesIn(storage).size(), files.size());
    for (const auto& [file, data] : files) EXPECT_EQ(test::ReadFile(storage / file), data) << file;
  }
  // History filtered by category.
  const json tv = Get("mode=history&category=tv");
  CheckHistory(tv);
  ASSERT_EQ(tv["history"]["slots"].size(), 1u);
  EXPECT_EQ(tv["history"]["slots"][0]["nzo_id"], id1);

  // Deleted with its files: the folder goes, the other job stays.
  EXPECT_EQ(Get("mode=history&name=delete&value=" + id1 + "&del_files=1&archive=0")["status"], true);
  EXPECT_FALSE(fs::exists(std::get<2>(jobs[0])));
  EXPECT_TRUE(fs::exists(std::get<2>(jobs[1])));
  const json left = Get("mode=history");
  ASSERT_EQ(left["history"]["slots"].size(), 1u);
  EXPECT_EQ(left["history"]["slots"][0]["nzo_id"], id2);
  // An id that is not there is an error in words.
  const json unknown = Get("mode=history&name=delete&value=quillet_nzo_nothere&del_files=1");
  EXPECT_EQ(unknown["status"], false);
  EXPECT_FALSE(unknown["error"].get<std::string>().empty());

  const auto r = StopServe();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// Sends a request head and then `bodyBytes` bytes of body (in chunked
// framing when asked) over a socket of its own, and returns the answer's body.
std::string RawRequest(int port, const std::string& head, size_t bodyBytes, bool chunked) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  auto put = [&](const char* p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n); };
  bool ok = put(head.data(), head.size());
  // The body streams from one small buffer.
  const std::string block(64 * 1024, '<');
  for (size_t sent = 0; ok && sent < bodyBytes;) {
    const size_t n = std::min(block.size(), bodyBytes - sent);
    if (chunked) {
      char size[32];
      const int k = std::snprintf(size, sizeof size, "%zx\r\n", n);
      ok = put(size, static_cast<size_t>(k)) && put(block.data(), n) && put("\r\n", 2);
    } else {
      ok = put(block.data(), n);
    }
    sent += n;
  }
  if (ok && chunked) put("0\r\n\r\n", 5);
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    const size_t headEnd = answer.find("\r\n\r\n");
    const size_t lengthAt = answer.find("Content-Length: ");
    if (headEnd != std::string::npos && lengthAt != std::string::npos && lengthAt < headEnd &&
        answer.size() >= headEnd + 4 + std::stoul(answer.substr(lengthAt + 16)))
      break;
  }
  ::close(fd);
  const size_t headEnd = answer.find("\r\n\r\n");
  const size_t lengthAt = answer.find("Content-Length: ");
  if (answer.rfind("HTTP/1.1 200 ", 0) != 0 || headEnd == std::string::npos || lengthAt > headEnd)
    return "bad answer: " + answer;
  // Only the first answer (the service may answer the rest of a refused
  // body as more requests before it closes).
  return answer.substr(headEnd + 4, std::stoul(answer.substr(lengthAt + 16)));
}

TEST_F(CliServeTest, OversizedRequestsAreRefusedInWordsAndNothingIsKept) {
  StartServe();
  const std::string multipart = "Content-Type: multipart/form-data; boundary=quilletboundary\r\n";
  const std::string post = "POST /api?mode=addfile&output=json&apikey=" + key_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string nzb = PostFiles({{"never.bin", kB}});
  const std::string part = "--quilletboundary\r\nContent-Disposition: form-data; name=\"name\"; filename=\"Never.nzb\"\r\n"
                           "Content-Type: application/x-nzb\r\n\r\n" + nzb + "\r\n--quilletboundary--\r\n";
  struct TCase {
    const char* what;
    std::function<std::string()> send;
    std::string error;
  };
  const std::vector<TCase> cases = {
      {"a request line above 8 KB",
       [&] {
         auto res = client_->Get("/api?mode=version&output=json&pad=" + std::string(9000, 'a'));
         return res && res->status == 200 ? res->body : std::string("no answer");
       },
       "the request line is longer than 8 KB"},
      // Stated first, streamed after: the service reads and drops it.
      {"an upload above 100 MB",
       [&] {
         const size_t size = TApiServer::kMaxUpload + 1024 * 1024;
         return RawRequest(port_, post + multipart + "Content-Length: " + std::to_string(size) + "\r\n\r\n", size,
                           false);
       },
       "the upload is larger than 100 MB"},
      // A body of no stated length could grow without end in memory.
      {"a chunked upload",
       [&] { return RawRequest(port_, post + multipart + "Transfer-Encoding: chunked\r\n\r\n", 2 * part.size(), true); },
       "the upload must state its length (Content-Length); it may be at most 100 MB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = c.send();
    json answer;
    ASSERT_NO_THROW(answer = json::parse(body)) << body;
    EXPECT_EQ(answer, json({{"status", false}, {"error", c.error}}));
    // The service is still there.
    auto version = client_->Get("/api?mode=version&output=json");
    ASSERT_TRUE(version);
    EXPECT_EQ(json::parse(version->body), json({{"version", "4.5.0"}}));
  }
  // No job came of any of them, and no file was kept.
  EXPECT_TRUE(Get("mode=queue")["queue"]["slots"].empty());
  EXPECT_TRUE(Get("mode=history")["history"]["slots"].empty());
  for (const auto& e : fs::recursive_directory_iterator(sandbox_.Home()))
    EXPECT_NE(e.path().extension(), ".nzb") << e.path();
  EXPECT_FALSE(fs::exists(fs::path(sandbox_.Home()) / "download" / "incomplete"));
  EXPECT_EQ(server_.CountCommands("ARTICLE"), 0);
  // And a proper upload over the same kind of socket is taken.
  const json taken = json::parse(RawRequest(
      port_, post + multipart + "Content-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part, 0, false));
  EXPECT_EQ(taken["status"], true) << taken.dump();
}

TEST_F(CliServeTest, HigherPriorityJobsAreFetchedFirst) {
  // One connection, busy with a first job held at the server while the
  // others are added: then the order of the ARTICLE commands is the queue's.
  ASSERT_EQ(Run({"config", "set", "numthreads", "1"}).code, 0);
  StartServe();
  const std::string blocker = PostFiles({{"blocker.bin", kB}});
  TFaultRule hold;
  hold.command = "ARTICLE";
  hold.contains = "<svc." + std::to_string(serial_) + ".";
  hold.action = EFaultAction::Hold;
  hold.times = 1;
  server_.AddFault(hold);
  ASSERT_EQ(AddFile(blocker, "Blocker.nzb")["status"], true);
  ASSERT_TRUE(TTestNewsServer::WaitFor([&] { return server_.Held() == 1; }));

  // Added in this order, fetched by priority, the same priorities in the
  // order added; a paused job waits until it is resumed.
  struct TJob {
    std::string name;
    std::string priority;
    int serial = 0;
    std::string id{};
  };
  std::vector<TJob> jobs = {{"Low.One", "-1"},  {"Normal.One", "-100"}, {"High.One", "1"}, {"Held.One", "-2"},
                            {"Normal.Two", "0"}, {"Force.One", "2"},     {"High.Two", "1"}};
  for (TJob& j : jobs) {
    const std::string nzb = PostFiles({{j.name + ".bin", kB}});
    j.serial = serial_;
    const json added = AddFile(nzb, j.name + ".nzb", "name", "&priority=" + j.priority);
    ASSERT_EQ(added["status"], true) << added.dump();
    j.id = added["nzo_ids"][0];
  }
  const json q = Get("mode=queue");
  CheckQueue(q);
  std::vector<std::string> shown;
  for (const json& s : q["queue"]["slots"]) shown.push_back(s["priority"].get<std::string>() + " " + s["filename"].get<std::string>());
  EXPECT_EQ(shown, (std::vector<std::string>{"Force Force.One", "High High.One", "High High.Two", "Normal Blocker",
                                             "Normal Normal.One", "Paused Held.One", "Normal Normal.Two",
                                             "Low Low.One"}));
  server_.ReleaseHeld();
  for (const TJob& j : jobs) {
    if (j.priority != "-2") {
      EXPECT_EQ(WaitHistory(j.id, {"Completed", "Failed"})["status"], "Completed") << j.name;
    }
  }

  // The jobs in the order their first article was asked for.
  std::vector<std::string> fetched;
  for (const std::string& line : server_.CommandLines()) {
    if (strncasecmp(line.c_str(), "ARTICLE ", 8) != 0) continue;
    for (const TJob& j : jobs)
      if (line.find("<svc." + std::to_string(j.serial) + ".") != std::string::npos &&
          std::find(fetched.begin(), fetched.end(), j.name) == fetched.end())
        fetched.push_back(j.name);
  }
  EXPECT_EQ(fetched, (std::vector<std::string>{"Force.One", "High.One", "High.Two", "Normal.One", "Normal.Two",
                                               "Low.One"}));
  // The paused job was never fetched; resumed, it is.
  const auto held = std::find_if(jobs.begin(), jobs.end(), [](const TJob& j) { return j.priority == "-2"; });
  EXPECT_EQ(Get("mode=queue&name=resume&value=" + held->id)["status"], true);
  EXPECT_EQ(WaitHistory(held->id, {"Completed", "Failed"})["status"], "Completed");
}

TEST_F(CliServeTest, AJobWhoseArchiveNeedsAPasswordIsMarkedWhileItDownloads) {
  QUILLET_NEED_TOOLS();
  ASSERT_EQ(Run({"config", "set", "numthreads", "1"}).code, 0);
  const fs::path make = fs::path(sandbox_.Dir()) / "make";
  fs::create_directories(make);
  const std::string secret = test::RandomBytes(40000, 31);
  std::ofstream(make / "secret.bin", std::ios::binary) << secret;
  ASSERT_EQ(test::RunTool({"7z", "a", "-mx=0", "-pOpen sesame", "locked.7z", "secret.bin"}, make.string()), 0);
  const std::string archive = test::ReadFile(make / "locked.7z");
  StartServe();
  const struct {
    const char* job;
    const char* password;
    bool marked;
  } cases[] = {{"Locked.Job", "", true}, {"Unlocked.Job", "Open sesame", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    // The job's second file waits at the server: the job is still in the
    // queue once its archive came in.
    const std::string nzb = PostFiles({{std::string(c.job) + ".7z", archive}, {"tail.bin", kB}});
    TFaultRule hold;
    hold.command = "ARTICLE";
    hold.contains = "<svc." + std::to_string(serial_) + ".1@";
    hold.action = EFaultAction::Hold;
    hold.times = 1;
    server_.AddFault(hold);
    const json added = AddFile(nzb, std::string(c.job) + ".nzb", "name",
                               std::string("&password=") + httplib::detail::encode_query_param(c.password));
    ASSERT_EQ(added["status"], true) << added.dump();
    const std::string id = added["nzo_ids"][0];
    ASSERT_TRUE(TTestNewsServer::WaitFor([&] { return server_.Held() == 1; }));
    const std::string marked = "ENCRYPTED / " + std::string(c.job);
    json slot;
    auto look = [&] {
      const json q = Get("mode=queue");
      CheckQueue(q);
      for (const json& s : q["queue"]["slots"])
        if (s["nzo_id"] == id) slot = s;
      return slot.value("filename", "") == marked;
    };
    if (c.marked) {
      EXPECT_TRUE(TTestNewsServer::WaitFor(look, std::chrono::seconds(10))) << slot.dump();
      // Still in the queue, its download going on (the status word may be
      // either between two looks at the file in hand).
      EXPECT_TRUE(slot["status"] == "Downloading" || slot["status"] == "Queued") << slot.dump();
    } else {
      // The check runs on the service's next looks: a few of them pass unmarked.
      EXPECT_FALSE(TTestNewsServer::WaitFor(look, std::chrono::milliseconds(1500))) << slot.dump();
      EXPECT_EQ(slot["filename"], c.job);
    }
    server_.ReleaseHeld();
    const json done = WaitHistory(id, {"Completed", "Failed"});
    if (c.marked) {
      EXPECT_EQ(done["status"], "Failed") << done.dump();
      EXPECT_EQ(done["fail_message"], "Unpacking failed, archive requires a password");
    } else {
      ASSERT_EQ(done["status"], "Completed") << done.dump();
      // Unpacked into a folder of the set's name.
      std::string unpacked;
      for (const auto& e : fs::recursive_directory_iterator(done["storage"].get<std::string>()))
        if (e.path().filename() == "secret.bin") unpacked = test::ReadFile(e.path());
      EXPECT_TRUE(unpacked == secret) << "secret.bin unpacked, " << unpacked.size() << " bytes";
    }
  }
}

TEST_F(CliServeTest, AJobWhoseFilesAreMissingFailsWithItsReason) {
  StartServe();
  const std::string nzb = PostFiles({{"gone.bin", kA}}, {"gone.bin"});
  const json added = AddFile(nzb, "Gone.nzb");
  ASSERT_EQ(added["status"], true) << added.dump();
  const json slot = WaitHistory(added["nzo_ids"][0], {"Completed", "Failed"});
  EXPECT_EQ(slot["status"], "Failed") << slot.dump();
  EXPECT_NE(slot["fail_message"].get<std::string>().find("Download failed"), std::string::npos) << slot.dump();
  EXPECT_EQ(slot["storage"], "");
  EXPECT_FALSE(fs::exists(fs::path(Complete()) / "Gone"));
}

TEST_F(CliServeTest, AStopMidDownloadKeepsTheJobAndTheNextStartFinishesIt) {
  // One connection, and the second file's second part slow: the stop comes
  // while it is being fetched.
  ASSERT_EQ(Run({"config", "set", "numthreads", "1"}).code, 0);
  const std::string nzb = PostFiles({{"part1.bin", kA}, {"part2.bin", kA + kB}});
  const std::string slowId = "<svc." + std::to_string(serial_) + ".2@quillet.test>";
  const std::string firstId = "<svc." + std::to_string(serial_ - 1) + ".1@quillet.test>";
  TFaultRule slow;
  slow.command = "ARTICLE";
  slow.contains = slowId;
  slow.action = EFaultAction::Stall;
  slow.delay = std::chrono::milliseconds(2500);
  slow.times = 1;
  server_.AddFault(slow);
  StartServe();
  const json added = AddFile(nzb, "Restarted.nzb");
  ASSERT_EQ(added["status"], true) << added.dump();
  const std::string id = added["nzo_ids"][0];
  ASSERT_TRUE(TTestNewsServer::WaitFor([&] { return server_.CountCommands("ARTICLE " + slowId) > 0; }));
  // The queue shows it being fetched, part of it done.
  json q;
  EXPECT_TRUE(TTestNewsServer::WaitFor([&] {
    q = Get("mode=queue");
    CheckQueue(q);
    return q["queue"]["slots"].size() == 1 && q["queue"]["slots"][0]["status"] == "Downloading" &&
           q["queue"]["slots"][0]["percentage"].get<int>() > 0;
  }, std::chrono::seconds(5))) << q.dump();
  auto r = StopServe(SIGTERM);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Stopping (SIGTERM)"), std::string::npos) << r.out;

  StartServe();
  // The job is back in the queue (or already done), nothing of it lost.
  const json back = Get("mode=queue");
  CheckQueue(back);
  const json h0 = Get("mode=history");
  bool present = false;
  for (const json& s : back["queue"]["slots"]) present = present || s["nzo_id"] == id;
  for (const json& s : h0["history"]["slots"]) present = present || s["nzo_id"] == id;
  EXPECT_TRUE(present) << back.dump() << h0.dump();
  const json slot = WaitHistory(id, {"Completed", "Failed"});
  ASSERT_EQ(slot["status"], "Completed") << slot.dump();
  const fs::path storage = slot["storage"].get<std::string>();
  EXPECT_EQ(test::ReadFile(storage / "part1.bin"), kA);
  EXPECT_EQ(test::ReadFile(storage / "part2.bin"), kA + kB);
  // The first file came in before the stop and was not fetched again.
  EXPECT_EQ(server_.CountCommands("ARTICLE " + firstId), 1);
  // A finished job survives the next restart too.
  StopServe();
  StartServe();
  const json after = Get("mode=history");
  CheckHistory(after);
  ASSERT_EQ(after["history"]["slots"].size(), 1u);
  EXPECT_EQ(after["history"]["slots"][0]["status"], "Completed");
  EXPECT_EQ(after["history"]["slots"][0]["storage"], storage.string());
}

TEST_F(CliServeTest, TheWatchFolderImportsAFileWrittenInPiecesOnce) {
  const fs::path watch = fs::path(sandbox_.Dir()) / "watch";
  fs::create_directories(watch / "tv");
  ASSERT_EQ(Run({"config", "set", "watchDir", watch.string()}).code, 0);
  ASSERT_EQ(Run({"category", "add", "tv"}).code, 0);
  StartServe();
  const std::string nzb = PostFiles({{"watched.bin", kA}});
  const fs::path file = watch / "tv" / "Watched.Show.nzb";
  {
    // Written in four pieces with pauses between them, as a slow copy does.
    std::ofstream out(file, std::ios::binary);
    const size_t piece = nzb.size() / 4 + 1;
    for (size_t at = 0; at < nzb.size(); at += piece) {
      out.write(nzb.data() + at, static_cast<std::streamsize>(std::min(piece, nzb.size() - at)));
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
  }
  json slot;
  ASSERT_TRUE(TTestNewsServer::WaitFor([&] {
    const json h = Get("mode=history");
    CheckHistory(h);
    for (const json& s : h["history"]["slots"])
      if (s["status"] == "Completed" || s["status"] == "Failed") slot = s;
    return !slot.is_null();
  }, std::chrono::seconds(60)));
  EXPECT_EQ(slot["status"], "Completed") << slot.dump();
  EXPECT_EQ(slot["category"], "tv");
  EXPECT_EQ(slot["name"], "Watched.Show");
  EXPECT_EQ(test::ReadFile(fs::path(Complete()) / "tv" / "Watched.Show" / "watched.bin"), kA);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(file.string() + ".imported"));
  // Only one job came of it, and no other appears on later looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Get("mode=history")["history"]["slots"].size(), 1u);
  EXPECT_TRUE(Get("mode=queue")["queue"]["slots"].empty());
}

TEST_F(CliServeTest, AddurlFetchesOverHttpOnly) {
  StartServe();
  const std::string nzb = PostFiles({{"fetched.bin", kB}});
  // A web server of the test's own serves the NZB file.
  httplib::Server web;
  web.Get("/get/file.nzb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(nzb, "application/x-nzb");
    res.set_header("Content-Disposition", "attachment; filename=\"From.The.Web.nzb\"");
  });
  const int webPort = web.bind_to_any_port("127.0.0.1");
  std::thread webThread([&] { web.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(webPort) + "/get/file.nzb";
  const json added = Get("mode=addurl&name=" + httplib::detail::encode_query_param(url));
  for (const std::string bad : {"file:///etc/passwd", "ftp://127.0.0.1/x.nzb", "gopher://x"}) {
    const json r = Get("mode=addurl&name=" + httplib::detail::encode_query_param(bad));
    EXPECT_EQ(r["status"], false) << bad;
    EXPECT_EQ(r["error"], "only http and https URLs are fetched") << bad;
  }
  const json missing = Get("mode=addurl&name=" + httplib::detail::encode_query_param(
                                                     "http://127.0.0.1:" + std::to_string(webPort) + "/nothing"));
  EXPECT_EQ(missing["status"], false);
  web.stop();
  webThread.join();
  ASSERT_EQ(added["status"], true) << added.dump();
  const json slot = WaitHistory(added["nzo_ids"][0], {"Completed", "Failed"});
  EXPECT_EQ(slot["status"], "Completed") << slot.dump();
  EXPECT_EQ(slot["name"], "From.The.Web");
  EXPECT_EQ(test::ReadFile(fs::path(slot["storage"].get<std::string>()) / "fetched.bin"), kB);
}

}  // namespace
}  // namespace quillet
