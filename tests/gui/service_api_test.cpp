// The desktop program answering media managers: with desktopApi on it runs
// the job service and the API beside its windows. A job added over HTTP
// waits in the queue until the user connects (the download is the user's to
// start here), then is downloaded and filed like under quillet-cli serve,
// and the history list shows the job's category in its own column.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPushButton>
#include <QTableView>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "app/header_models.h"
#include "app/queue_pages.h"
#include "app/status_strip.h"
#include "common/configuration.h"
#include "common/service_settings.h"
#include "controllers/api_server.h"
#include "controllers/job_service.h"
#include "engine/thread_manager.h"
#include "gui/gui_fixture.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "support/encoders.h"
#include "support/fixture_posts.h"
#include "support/temp_dir.h"
#include "support/test_news_server.h"
#include "unit/postproc/postproc_test_util.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using app::TMainWindow;
using json = nlohmann::json;

// A port nothing listens on right now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

class ServiceApiTest : public TGuiSandbox {
 protected:
  // One API call from a thread of its own: the handlers hand some work to
  // this (the main) thread, whose loop keeps turning meanwhile. The parsed
  // answer, or null when there was none.
  json Call(const std::function<httplib::Result(httplib::Client&)>& request) {
    auto reply = std::async(std::launch::async, [&] {
      httplib::Client client("127.0.0.1", port_);
      client.set_read_timeout(30, 0);
      auto res = request(client);
      return res && res->status == 200 ? res->body : std::string();
    });
    EXPECT_TRUE(WaitUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          30000));
    const std::string body = reply.get();
    return body.empty() ? json() : json::parse(body);
  }
  json Get(const std::string& query) {
    return Call([&](httplib::Client& c) { return c.Get("/api?" + query + "&output=json&apikey=" + key_); });
  }

  int port_ = 0;
  std::string key_;
};

TEST_F(ServiceApiTest, AMediaManagersJobWaitsForConnectThenIsFiledAndListedWithItsCategory) {
  TTestNewsServer server;
  ASSERT_TRUE(server.Start()) << server.LastError();
  const std::string group = "alt.binaries.quillet.desktop";
  server.AddGroup(group);
  const std::string data = RandomBytes(60000, 21);
  TFixtureFile fx;
  fx.name = "episode.mkv";
  fx.from = "poster@example.com";
  fx.data = data;
  const auto bodies = ref::YencMultiPart(fx.name, data, 16000);
  for (size_t p = 1; p <= bodies.size(); ++p) {
    TFixturePart part;
    part.part = static_cast<int>(p);
    part.messageId = "<desk." + std::to_string(p) + "@quillet.test>";
    part.subject = "\"episode.mkv\" yEnc (" + std::to_string(p) + "/" + std::to_string(bodies.size()) + ")";
    part.text = ref::Article({"From: " + fx.from, "Newsgroups: " + group, "Subject: " + part.subject,
                              "Message-ID: " + part.messageId},
                             bodies[p - 1]);
    fx.parts.push_back(std::move(part));
  }
  std::vector<TFixtureFile> posted{fx};
  PostToServer(server, group, posted);
  const std::string nzb = BuildFixtureNzb({group}, posted);

  // The settings as a user leaves them before starting the program.
  port_ = FreePort();
  ASSERT_GT(port_, 0);
  {
    TSettingsStore store(ConfigDirPath());
    TConfiguration cfg(store, EnsureProgramDir());
    cfg.Load();
    std::string why;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"hostname", "127.0.0.1:" + std::to_string(server.Port())},
             {"desktopApi", "1"},
             {"apiPort", std::to_string(port_)}}) {
      ASSERT_TRUE(cfg.SetByName(name, value, &why)) << why;
      ASSERT_TRUE(cfg.SaveOne(*TConfiguration::FindSetting(name)));
    }
    TServiceSettings service(store, cfg.regKey);
    ASSERT_TRUE(service.AddCategory({"tv", "Series"}, &why)) << why;
    key_ = service.ApiKey(true);
    ASSERT_EQ(key_.size(), 32u);
  }
  auto& p = Start();
  ASSERT_NE(p.Jobs(), nullptr);
  ASSERT_NE(p.Api(), nullptr);
  TMainWindow& w = Window();
  const std::string complete = p.Jobs()->CompleteDir();

  // The client's connection test: version without a key, then get_config.
  const json version =
      Call([](httplib::Client& c) { return c.Get("/api?mode=version&output=json"); });
  EXPECT_EQ(version, json({{"version", "4.5.0"}}));
  for (int i = 0; i < 3; ++i) {
    const json config = Get("mode=get_config");
    ASSERT_TRUE(config.contains("config")) << config.dump();
    EXPECT_EQ(config["config"]["misc"]["complete_dir"], complete);
    ASSERT_EQ(config["config"]["categories"].size(), 2u) << config.dump();
    EXPECT_EQ(config["config"]["categories"][1]["name"], "tv");
    EXPECT_EQ(config["config"]["categories"][1]["dir"], "Series");
  }
  EXPECT_EQ(Call([](httplib::Client& c) { return c.Get("/api?mode=queue&output=json&apikey=x"); }),
            json({{"status", false}, {"error", "API Key Incorrect"}}));

  const json added = Call([&](httplib::Client& c) {
    httplib::MultipartFormDataItems items{{"name", nzb, "Desktop.Show.S01E02.nzb", "application/x-nzb"}};
    return c.Post("/api?mode=addfile&cat=tv&output=json&apikey=" + key_, items);
  });
  ASSERT_EQ(added["status"], true) << added.dump();
  const std::string id = added["nzo_ids"][0];

  // Not connected: the job is queued and nothing is fetched.
  EXPECT_EQ(Core().threads->ActiveOfKind(thread_kind::msgdl), 0);
  Pump(300);
  json queue = Get("mode=queue");
  ASSERT_EQ(queue["queue"]["slots"].size(), 1u) << queue.dump();
  EXPECT_EQ(queue["queue"]["slots"][0]["nzo_id"], id);
  EXPECT_EQ(queue["queue"]["slots"][0]["status"], "Queued");
  EXPECT_EQ(queue["queue"]["slots"][0]["filename"], "Desktop.Show.S01E02");
  EXPECT_EQ(queue["queue"]["slots"][0]["cat"], "tv");
  EXPECT_EQ(server.CountCommands("ARTICLE"), 0);
  EXPECT_EQ(Core().threads->ActiveOfKind(thread_kind::msgdl), 0);
  if (const char* shots = std::getenv("QUILLET_TEST_SHOTS"))
    w.grab().save(QString::fromStdString(std::string(shots) + "/queue_service_job_waiting.png"));

  // The user connects: the queue is polled until the job leaves it, the
  // history until it is Completed.
  QPushButton* connect = nullptr;
  for (auto* b : w.Strip().findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Connect")) connect = b;
  ASSERT_NE(connect, nullptr);
  ASSERT_TRUE(connect->isEnabled());
  connect->click();
  static const std::regex timeleft(R"(^(\d+:)?\d+:\d\d:\d\d$)");
  ASSERT_TRUE(WaitUntil(
      [&] {
        queue = Get("mode=queue&start=0&limit=0");
        for (const json& s : queue["queue"]["slots"]) {
          EXPECT_TRUE(std::regex_match(s["timeleft"].get<std::string>(), timeleft)) << s.dump();
          EXPECT_TRUE(std::set<std::string>({"Queued", "Downloading"}).count(s["status"])) << s.dump();
        }
        return queue.contains("queue") && queue["queue"]["slots"].empty();
      },
      60000))
      << queue.dump();
  json slot;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const json history = Get("mode=history&start=0&limit=0");
        for (const json& s : history["history"]["slots"]) {
          if (s["nzo_id"] == id && (s["status"] == "Completed" || s["status"] == "Failed")) slot = s;
          if (s["status"] != "Completed") {
            EXPECT_EQ(s["storage"], "") << s.dump();
          }
        }
        return !slot.is_null();
      },
      60000));
  ASSERT_EQ(slot["status"], "Completed") << slot.dump();
  EXPECT_EQ(slot["name"], "Desktop.Show.S01E02");
  EXPECT_EQ(slot["category"], "tv");
  const fs::path storage = slot["storage"].get<std::string>();
  EXPECT_EQ(storage, fs::path(complete) / "Series" / "Desktop.Show.S01E02");
  EXPECT_EQ(storage.filename(), slot["name"].get<std::string>());
  EXPECT_EQ(FilesIn(storage).size(), 1u);
  EXPECT_EQ(ReadFile(storage / "episode.mkv"), data);

  // The history page lists the file with the job's category.
  w.Pages()->setCurrentIndex(TMainWindow::kPageHistory);
  auto* model = w.History().Model();
  int column = -1;
  for (int c = 0; c < model->columnCount(); ++c)
    if (model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == QStringLiteral("Category")) column = c;
  ASSERT_GE(column, 0) << "the history has a category column";
  EXPECT_TRUE(WaitUntil([&] { return model->rowCount() == 1 && model->index(0, column).data().toString() == "tv"; }));
  if (const char* shots = std::getenv("QUILLET_TEST_SHOTS")) {
    Pump(200);
    w.grab().save(QString::fromStdString(std::string(shots) + "/history_service_job.png"));
  }

  // Deleted with its files, as the client does after importing.
  EXPECT_EQ(Get("mode=history&name=delete&value=" + id + "&del_files=1&archive=0")["status"], true);
  EXPECT_FALSE(fs::exists(storage));
  EXPECT_TRUE(Get("mode=history")["history"]["slots"].empty());
}

}  // namespace
}  // namespace quillet::test
