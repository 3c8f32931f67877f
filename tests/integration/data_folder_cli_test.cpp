// Two quillet-cli processes on one data folder: while `download` works
// against the test server (one article slow in coming, so the first parts sit in
// the work folder), commands that only read run beside it and touch nothing,
// and commands that would change the lists refuse with the reason and leave
// every file as it was. The download then ends with the whole file. An
// imported NZB kept in the folder survives a download killed mid-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_sandbox.h"
#include "support/fixture_posts.h"
#include "support/temp_dir.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

using TResult = test::TShellResult;  // stdout and stderr together

// quillet-cli run in the background, its output going to a file (a pipe
// nobody reads would fill up and stall it); Wait() collects the output.
class TBackgroundRun {
 public:
  TBackgroundRun(const fs::path& cli, const std::vector<std::string>& args, const fs::path& log) : log_(log) {
    std::vector<std::string> words{cli.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string logPath = log.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = ::open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~TBackgroundRun() {
    if (pid_ > 0) {
      Kill();
      Wait();
    }
  }
  int Pid() const { return pid_; }
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // Waits at most two minutes; a run still going then is killed.
  TResult Wait() {
    TResult r;
    if (pid_ <= 0) return r;
    int status = 0;
    for (int i = 0; i < 1200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      Kill();
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    r.output = test::ReadFile(log_);
    return r;
  }

 private:
  fs::path log_;
  int pid_ = 0;
};

class DataFolderCliTest : public ::testing::Test {
 protected:
  static constexpr const char* kGroup = "alt.binaries.quillet.lock";

  void SetUp() override {
    cli_ = test::BuiltCliPath();
    ASSERT_TRUE(fs::exists(cli_)) << cli_ << " is missing: build the quillet-cli target";
    dir_ = test::MakeCliSandbox("lock");
    ASSERT_FALSE(dir_.empty());
    home_ = dir_ / "home";
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    server_.AddGroup(kGroup);
    files_ = BuildFixturePosts({.group = kGroup, .files = 1, .minParts = 3, .maxParts = 3, .partSize = 6000});
    PostToServer(server_, kGroup, files_);
    ASSERT_EQ(Run("config set hostname 127.0.0.1:" + std::to_string(server_.Port())).code, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Command(const std::string& args) const { return "timeout 120 " + cli_.string() + " " + args; }
  TResult Run(const std::string& args) { return test::RunShell(Command(args) + " 2>&1 </dev/null"); }
  static bool Has(const TResult& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
  }

  int MessageFiles() const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home_ / "work", ec)) n += e.path().extension() == ".msg";
    return n;
  }
  // Polls until the work folder holds n message files.
  bool WaitForMessageFiles(int n) const {
    for (int i = 0; i < 600; ++i) {
      if (MessageFiles() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The decoded file wherever the download folder put it (names compared
  // without regard to case, as the download folder may lower them); empty
  // when absent.
  std::string Downloaded(const std::string& name) const {
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(home_ / "download", ec)) {
      if (lower(e.path().filename().string()) == lower(name)) return test::ReadFile(e.path().string());
    }
    return {};
  }
  // The last part's ARTICLE is answered only after a while (long enough for
  // the commands run beside the download).
  void DelayLastPart() {
    TFaultRule slow;
    slow.command = "ARTICLE";
    slow.contains = "ARTICLE " + std::to_string(files_[0].parts.back().number);
    slow.action = EFaultAction::Stall;
    slow.delay = std::chrono::seconds(12);
    server_.AddFault(slow);
  }
  // Snapshot of every list file in the data folder, by name.
  std::vector<std::string> ListFiles() const {
    std::vector<std::string> out;
    for (const char* name : {"queue.txt", "history.txt", "blacklist.txt", "newsrc.txt"}) {
      const fs::path p = home_ / name;
      out.push_back(name + std::string(":") + (fs::exists(p) ? test::ReadFile(p.string()) : "(none)"));
    }
    return out;
  }

  fs::path cli_;
  fs::path dir_;
  fs::path home_;
  std::vector<TFixtureFile> files_;
  TTestNewsServer server_;  // last: it goes first, before what it was handed
};

TEST_F(DataFolderCliTest, ReadersWorkBesideADownloadAndWritersRefuse) {
  ASSERT_EQ(Run("subscribe " + std::string(kGroup)).code, 0);
  ASSERT_EQ(Run("headers").code, 0);
  TResult r = Run("pick " + std::string(kGroup) + " --all");
  ASSERT_EQ(r.code, 0) << r.output;
  DelayLastPart();

  TBackgroundRun download(cli_, {"download", "--no-headers"}, dir_ / "download.log");
  ASSERT_GT(download.Pid(), 0);
  // Two parts came, the third is on its way.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForMessageFiles(3)) << "the parts never reached the work folder";
  ASSERT_TRUE(fs::exists(home_ / "quillet.lock"));
  const std::vector<std::string> lists = ListFiles();

  // Reading commands list what is there and clean nothing up.
  for (const std::string& args : std::vector<std::string>{"queue", "history", "groups", "blacklist list",
                                                          "config", "list " + std::string(kGroup)}) {
    SCOPED_TRACE(args);
    r = Run(args);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(MessageFiles(), 3);
  }
  r = Run("queue");
  EXPECT_TRUE(Has(r, files_[0].name)) << r.output;

  // Commands that would change the lists say that the program is running.
  for (const std::string& args :
       std::vector<std::string>{"pick " + std::string(kGroup) + " 1", "queue remove 1", "blacklist add spam",
                                "subscribe alt.binaries.other", "unsubscribe " + std::string(kGroup),
                                "headers", "download", "grouplist --refresh", "search x --pick 1"}) {
    SCOPED_TRACE(args);
    r = Run(args);
    EXPECT_EQ(r.code, 4) << r.output;
    EXPECT_TRUE(Has(r, "Quillet is already running with this data folder (process " +
                           std::to_string(download.Pid()) + ")"))
        << r.output;
    EXPECT_TRUE(Has(r, "nothing was changed")) << r.output;
  }
  EXPECT_EQ(ListFiles(), lists);
  EXPECT_EQ(MessageFiles(), 3);
  // All of it happened while the last part was still on its way.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  r = download.Wait();
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Downloaded(files_[0].name), files_[0].data) << r.output;
  EXPECT_EQ(MessageFiles(), 0);

  // With the download gone the folder is free again.
  r = Run("blacklist add spam");
  EXPECT_EQ(r.code, 0) << r.output;
}

// An imported NZB outlives a run killed mid-way: the next `download` fetches
// what was left, the file finished before the kill is not fetched again, and
// every file ends byte-exact, once.
TEST_F(DataFolderCliTest, NzbEntriesOfAKilledRunComeBackAndFinishOnce) {
  const std::string group = "alt.binaries.quillet.nzbkill";
  server_.AddGroup(group);
  auto files = BuildFixturePosts({.group = group, .files = 3, .minParts = 3, .maxParts = 3, .partSize = 6000});
  PostToServer(server_, group, files);
  const fs::path nzb = dir_ / "post.nzb";
  {
    std::FILE* f = std::fopen(nzb.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = BuildFixtureNzb({group}, files);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // The second file's last part is held the first time: the run is killed
  // while it waits. The second file is taken only after the first was
  // finished, so the first is written and done by then.
  TFaultRule hold;
  hold.command = "ARTICLE";
  hold.contains = files[1].parts.back().messageId;
  hold.action = EFaultAction::Hold;
  hold.times = 1;
  server_.AddFault(hold);
  {
    TBackgroundRun run(cli_, {"nzb", nzb.string()}, dir_ / "nzb.log");
    ASSERT_GT(run.Pid(), 0);
    ASSERT_TRUE(TTestNewsServer::WaitFor([&] { return server_.Held() == 1; }, std::chrono::seconds(60)))
        << test::ReadFile(dir_ / "nzb.log");
    EXPECT_EQ(Downloaded(files[0].name), files[0].data);
    run.Kill();
    const TResult r = run.Wait();
    server_.ReleaseHeld();
    ASSERT_EQ(r.code, 128 + SIGKILL) << r.output;
  }

  // Each unfinished file is queued once again; the finished one is not.
  TResult r = Run("queue");
  EXPECT_EQ(r.code, 0) << r.output;
  for (size_t i = 0; i < files.size(); ++i) {
    const size_t first = r.output.find(files[i].name);
    const bool once = first != std::string::npos && r.output.find(files[i].name, first + 1) == std::string::npos;
    EXPECT_EQ(once, i != 0) << files[i].name << "\n" << r.output;
  }

  r = Run("download --no-headers");
  EXPECT_EQ(r.code, 0) << r.output;
  for (const auto& f : files) EXPECT_EQ(Downloaded(f.name), f.data) << f.name << "\n" << r.output;
  EXPECT_EQ(MessageFiles(), 0);
  // Nothing fetched twice: three files in the download folder, no "(1)".
  int outputs = 0;
  for (const auto& e : fs::recursive_directory_iterator(home_ / "download")) outputs += e.is_regular_file();
  EXPECT_EQ(outputs, 3) << r.output;

  // Done entries do not come back; the kept copy stays while the history
  // lists them, and goes with the history.
  r = Run("queue");
  for (const auto& f : files) EXPECT_FALSE(Has(r, f.name)) << r.output;
  r = Run("download --no-headers");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Has(r, "0 files downloaded")) << r.output;
  r = Run("history");
  // (The first one finished in the killed run, whose history was never saved.)
  for (size_t i = 1; i < files.size(); ++i) EXPECT_TRUE(Has(r, files[i].name)) << r.output;
  EXPECT_FALSE(fs::is_empty(home_ / "nzb"));
  fs::remove(home_ / "history.txt");
  r = Run("download --no-headers");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(fs::is_empty(home_ / "nzb"));
}

}  // namespace
}  // namespace quillet
