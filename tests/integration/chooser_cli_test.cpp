// quillet-cli's chooser and queue commands against INN 2: headers fetched
// from the server, listed with filters and sorts, picked into the queue
// (with the incomplete question answered by --yes/--no, or refused without
// a terminal), reordered and removed; the blacklist hides what it names.
// Every subject carries a tag unique to the run, since other tests post to
// the same groups at the same time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/cli_sandbox.h"
#include "support/inn_env.h"
#include "support/nntp_client.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

class ChooserCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = test::BuiltCliPath();
    ASSERT_TRUE(fs::exists(cli_)) << cli_ << " is missing: build the quillet-cli target";
    dir_ = test::MakeCliSandbox("chooser");
    ASSERT_FALSE(dir_.empty());
    tag_ = "qchoose" + std::to_string(std::time(nullptr)) + "x" + std::to_string(::getpid());
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct TResult {
    int code = -1;
    std::string out;
  };
  // stdin is /dev/null unless input is given: never a terminal.
  TResult Run(const std::string& args) {
    test::TShellResult run = test::RunShell(cli_.string() + " " + args + " 2>&1 </dev/null");
    return TResult{run.code, std::move(run.output)};
  }
  static bool Has(const TResult& r, const std::string& text) { return r.out.find(text) != std::string::npos; }
  // The 1-based row of a listed text, or 0.
  static int RowOf(const TResult& r, const std::string& text) {
    size_t at = r.out.find(text);
    if (at == std::string::npos) return 0;
    const size_t start = r.out.rfind('\n', at) + 1;
    return std::atoi(r.out.c_str() + start);
  }

  void Post(TNntpClient& c, const std::string& group, const std::string& subject, const std::string& from,
            int bytes) {
    static int serial = 0;
    const std::string id = "<" + tag_ + "." + std::to_string(++serial) + "@quillet.test>";
    std::string text = "From: " + from + "\r\nNewsgroups: " + group + "\r\nSubject: " + subject +
                       "\r\nMessage-ID: " + id + "\r\n\r\n";
    for (int n = 0; n < bytes; n += 64) text += std::string(62, 'x') + "\r\n";
    ASSERT_EQ(c.Post(text).code, 240) << subject;
  }

  fs::path cli_;
  fs::path dir_;
  std::string tag_;
};

TEST_F(ChooserCliTest, ListPickQueueAndBlacklistOnHeadersFromInn) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  const std::string group = "quillet.test.bin2";
  {
    TNntpClient c;
    ASSERT_TRUE(c.Connect(inn.host, inn.readerPort)) << c.LastError();
    Post(c, group, tag_ + " alpha.jpg", "Ann <ann@example.com>", 3000);
    Post(c, group, tag_ + " bravo.rar (1/2)", "Bob <bob@example.com>", 9000);  // part 2 never comes
    Post(c, group, tag_ + " charlie.zip", "Spammer <spam@example.com>", 6000);
    Post(c, group, tag_ + " delta \xc2\x9b" "2Jclear.bin", "Dee <dee@example.com>", 1000);
  }
  ASSERT_EQ(Run("config set hostname " + inn.host + ":" + std::to_string(inn.readerPort)).code, 0);
  ASSERT_EQ(Run("subscribe " + group).code, 0);
  TResult r = Run("headers");
  ASSERT_EQ(r.code, 0) << r.out;

  r = Run("list " + group + " --search " + tag_ + " --sort subject");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(RowOf(r, "alpha.jpg"), 1) << r.out;
  EXPECT_EQ(RowOf(r, "bravo.rar"), 2) << r.out;
  EXPECT_EQ(RowOf(r, "charlie.zip"), 3) << r.out;
  EXPECT_TRUE(Has(r, "1/2")) << r.out;
  EXPECT_TRUE(Has(r, "Incomplete")) << r.out;
  // The escape sequence from the server is shown, not obeyed.
  EXPECT_FALSE(Has(r, "\xc2\x9b")) << r.out;
  EXPECT_TRUE(Has(r, "\\xc2\\x9b2Jclear.bin")) << r.out;
  EXPECT_TRUE(Has(r, " filtered]")) << r.out;

  r = Run("list " + group + " --search " + tag_ + " --sort size --desc --hide-incomplete --min-size 2000");
  EXPECT_EQ(RowOf(r, "charlie.zip"), 1) << r.out;
  EXPECT_EQ(RowOf(r, "alpha.jpg"), 2) << r.out;
  EXPECT_EQ(RowOf(r, "bravo.rar"), 0) << r.out;

  // The incomplete file: without a terminal nobody can answer, so the pick
  // is cancelled; --no leaves that file out.
  r = Run("pick " + group + " 1 2 --search " + tag_ + " --sort subject");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(Has(r, "Confirm incomplete message: The message '" + tag_ + " bravo.rar' is incomplete.")) << r.out;
  EXPECT_TRUE(Has(r, "Cancelled: nothing was queued")) << r.out;
  r = Run("pick " + group + " 1 2 --no --search " + tag_ + " --sort subject");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(Has(r, "Queued: " + tag_ + " alpha.jpg")) << r.out;
  EXPECT_TRUE(Has(r, "Left out: " + tag_ + " bravo.rar")) << r.out;
  r = Run("pick " + group + " 2 3 --yes --top --search " + tag_ + " --sort subject");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(Has(r, "2 of 2 files queued; the queue holds 3")) << r.out;
  r = Run("pick " + group + " --all --no --search " + tag_);
  EXPECT_TRUE(Has(r, "Already queued: " + tag_ + " alpha.jpg")) << r.out;

  r = Run("queue");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(RowOf(r, "bravo.rar"), 1) << r.out;
  EXPECT_EQ(RowOf(r, "charlie.zip"), 2) << r.out;
  EXPECT_EQ(RowOf(r, "alpha.jpg"), 3) << r.out;
  EXPECT_TRUE(Has(r, "In Queue")) << r.out;
  EXPECT_TRUE(Has(r, group)) << r.out;
  EXPECT_TRUE(Has(r, "4 files, ")) << r.out;  // --all also took delta
  r = Run("queue move bottom 1");
  EXPECT_EQ(RowOf(r, "bravo.rar"), 4) << r.out;
  r = Run("queue remove 1");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(RowOf(r, "charlie.zip"), 0) << r.out;
  r = Run("queue redownload 1");  // waiting entries are not re-armed
  EXPECT_FALSE(Has(r, "Re-download")) << r.out;
  EXPECT_EQ(Run("queue remove 9").code, 2);
  EXPECT_TRUE(fs::exists(dir_ / "home" / "queue.txt"));
  EXPECT_EQ(Run("history").code, 0);

  // Blacklisted authors disappear from the list.
  r = Run("blacklist add --scope author spam*@example");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(Has(r, "Black list disabled")) << r.out;
  EXPECT_EQ(Run("blacklist enable").code, 0);
  r = Run("list " + group + " --search " + tag_);
  EXPECT_EQ(RowOf(r, "charlie.zip"), 0) << r.out;
  EXPECT_NE(RowOf(r, "alpha.jpg"), 0) << r.out;
  r = Run("blacklist list");
  EXPECT_TRUE(Has(r, "Author       spam*@example")) << r.out;
  EXPECT_EQ(Run("blacklist remove nothing-like-this").code, 1);
  EXPECT_EQ(Run("blacklist remove SPAM*@example").code, 0);
  r = Run("list " + group + " --search " + tag_);
  EXPECT_NE(RowOf(r, "charlie.zip"), 0) << r.out;
  EXPECT_EQ(Run("list not.subscribed").code, 1);
  EXPECT_EQ(Run("pick " + group).code, 2);
}

}  // namespace
}  // namespace quillet
