// The worker's NNTP dialogue against a real server, INN 2 (set up by
// tests/support/inn/inn-ctl).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <sstream>

#include "support/inn_env.h"
#include "support/nntp_client.h"
#include "support/temp_dir.h"
#include "worker_harness.h"

namespace quillet {
namespace {

using test::FakeGroup;
using test::ReadFile;
using test::WorkerHarness;

// Group that the fixture article is posted into and that each test's FakeGroup names. INN must
// carry it, or the post fails, number_ stays 0 and every test stops in Prepare.
constexpr const char* kGroup = "quillet.test.a";
// Holds a lone dot, a double dot and a dot-led line, each ending in CRLF. The server sends these
// dot-stuffed, so a saved file that ends with exactly this text shows that the worker took the
// stuffing off again.
const std::string kBody = "first line\r\n.\r\n..two dots\r\n.x\r\nlast line\r\n";

// Joins the current time in seconds, the process id and a per-process counter. Calls within one
// run differ by the counter, and runs differ by time or pid, so ids and subjects do not match
// articles left on the server by earlier runs.
std::string UniqueToken(const char* what) {
  static int n = 0;
  return std::string(what) + std::to_string(std::time(nullptr)) + "x" + std::to_string(::getpid()) + "x" +
         std::to_string(++n);
}

// Finds the number of the article with this message-id among the group's
// latest articles; 0 when not found.
int64_t FindNumber(TNntpClient& c, const std::string& group, const std::string& messageId) {
  // GROUP must answer 211 (group selected) for info.high to be known; any other reply gives 0.
  TNntpGroupInfo info;
  if (c.Group(group, &info).code != 211) return 0;
  // Only the newest 201 articles are scanned, and the guard keeps the unsigned subtraction from
  // wrapping. For example, high 350 gives XOVER 150-350, while high 120 gives 1-120.
  const uint64_t from = info.high > 200 ? info.high - 200 : 1;
  // 224 means overview lines follow; they are read until the terminating dot line.
  if (c.Command("XOVER " + std::to_string(from) + "-" + std::to_string(info.high)).code != 224) return 0;
  std::vector<std::string> lines;
  if (!c.ReadDataLines(lines)) return 0;
  for (const auto& l : lines) {
    // Each overview line begins with the article number and then a tab, so stoll parses the digits
    // and stops at the tab.
    if (l.find(messageId) != std::string::npos) return std::stoll(l);
  }
  return 0;
}

// Every test in the suite shares the posted article's id and number through static members. Each
// test gets its own harness and FakeGroup, so the worker's connection and selected group start
// fresh in every test.
class WorkerInnTest : public ::testing::Test {
 protected:
  // One article with dot lines, posted once for the suite.
  static void SetUpTestSuite() {
    // With no INN environment nothing is posted. The QUILLET_REQUIRE_INN_OR_SKIP macro that each
    // test starts with introduces the `inn` used there.
    const TInnEnv* inn = InnEnv();
    if (!inn) return;
    // Kept with its angle brackets; tasks get it without them, and the worker is expected to put
    // them back when it sends "article <id>".
    messageId_ = "<" + UniqueToken("worker.") + "@quillet.test>";
    TNntpClient c;
    // Posts through the test client on the reader port rather than through the worker, so the
    // fixture does not rest on the code being tested.
    if (!c.Connect(inn->host, inn->readerPort)) return;
    const TNntpReply r =
        c.Post("From: Worker Test <worker@quillet.test>\r\nNewsgroups: " + std::string(kGroup) +
               "\r\nSubject: worker fixture\r\nMessage-ID: " + messageId_ + "\r\n\r\n" + kBody);
    // 240 means the article was accepted. POST does not return the article number, so the number
    // is looked up through XOVER; if either step fails, number_ stays 0.
    if (r.code == 240) number_ = FindNumber(c, kGroup, messageId_);
  }
  void Prepare(const TInnEnv& inn) {
    // Stops the test when the suite's one article is missing, because every check below compares
    // against number_.
    ASSERT_GT(number_, 0) << "the fixture article could not be posted";
    // The worker is pointed at inn.port, which differs from the reader port used to post the
    // fixture.
    h_.SetServer(inn.host + ":" + std::to_string(inn.port));
  }
  // Builds an ARTICLE task for the fixture: byId strips the brackets from the id, otherwise the
  // number is used. The output file lands in the harness directory.
  TTask Article(bool byId, const std::string& file) {
    TTask t = h_.MakeTask(task_op::get_msg, &group_);
    if (byId) {
      t.msgId = messageId_.substr(1, messageId_.size() - 2);
    } else {
      t.articleNum = number_;
    }
    t.outputPath = h_.Dir() + "/" + file;
    return t;
  }

  // Inline statics give a single definition per program, shared by all tests; number_ 0 means the
  // fixture was not posted.
  static inline std::string messageId_;
  static inline int64_t number_ = 0;
  WorkerHarness h_;
  FakeGroup group_{kGroup};
};

// A range task on a new connection must send MODE READER after the greeting, select the group,
// store a range that covers the fixture, and leave the worker remembering this FakeGroup as the
// selected one.
TEST_F(WorkerInnTest, GreetingModeReaderAndGroupRange) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Prepare(inn);
  TTask t = h_.MakeTask(task_op::get_range, &group_);
  h_.Run(t);
  ASSERT_EQ(t.status, task_status::success) << test::StatusLine(t);
  EXPECT_TRUE(h_.Logged("Send: mode reader"));
  EXPECT_TRUE(h_.Logged("Recv: 200"));
  EXPECT_LE(group_.First(), number_);
  EXPECT_GE(group_.Last(), number_);
  EXPECT_EQ(h_.Worker().SelectedGroup(), &group_);
}

TEST_F(WorkerInnTest, Authentication) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  // sendAuthOnConnect 1 logs in right after connecting, while 0 waits until GROUP is answered 480.
  // A responseCode of -1 is what a successful task carries here.
  struct Case {
    const char* name;
    bool rightPassword;
    int sendAuthOnConnect;
    int32_t status;
    int32_t reply;
  };
  constexpr std::array cases = {
      Case{"sent on connect", true, 1, task_status::success, -1},
      Case{"asked for by GROUP", true, 0, task_status::success, -1},
      Case{"wrong password", false, 1, task_status::error_authentication, 481},
  };
  for (const auto& [name, rightPassword, sendAuth, status, reply] : cases) {
    // A harness of its own per case, on the server's separate auth port, so no login or connection
    // carries over between cases.
    WorkerHarness h;
    // A wrong password is the right one plus "x", so it is checked below against the log as well.
    const std::string password = rightPassword ? inn.password : inn.password + "x";
    h.SetServer(inn.authHost + ":" + std::to_string(inn.authPort), inn.user, password);
    h.Config().sendAuthOnConnect = sendAuth;
    h.Config().Publish();
    FakeGroup group(kGroup);
    TTask t = h.MakeTask(task_op::get_range, &group);
    h.Run(t);
    EXPECT_EQ(t.status, status) << name << ": " << test::StatusLine(t);
    EXPECT_EQ(t.responseCode, reply) << name;
    // The PASS line is logged with the password masked, and no log line may hold the password in
    // full.
    EXPECT_TRUE(h.Logged("Send: AUTHINFO PASS ****")) << name;
    for (const auto& line : h.Log())
      EXPECT_EQ(line.find(password), std::string::npos) << name << ": " << line;
  }
}

TEST_F(WorkerInnTest, XoverIntoTheSink) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Prepare(inn);
  TTask t = h_.MakeTask(task_op::get_headers, &group_);
  // low equal to high asks for exactly one overview line, the fixture's.
  t.low = number_;
  t.high = number_;
  h_.Run(t);
  ASSERT_EQ(t.status, task_status::success) << test::StatusLine(t);
  ASSERT_EQ(group_.Lines().size(), 1u);
  // rfind with position 0 is a starts-with test: the number, a tab, then the subject.
  EXPECT_EQ(group_.Lines()[0].rfind(std::to_string(number_) + "\tworker fixture\t", 0), 0u)
      << group_.Lines()[0];
  EXPECT_NE(group_.Lines()[0].find(messageId_), std::string::npos);
  EXPECT_TRUE(h_.Logged("1 headers received"));
}

TEST_F(WorkerInnTest, ArticleByNumberAndByMessageIdIsUnstuffedIntoTheFile) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Prepare(inn);
  TTask byNumber = Article(false, "n.msg");
  h_.Run(byNumber);
  ASSERT_EQ(byNumber.status, task_status::success) << test::StatusLine(byNumber);
  TTask byId = Article(true, "id.msg");
  h_.Run(byId);
  ASSERT_EQ(byId.status, task_status::success) << test::StatusLine(byId);
  // By id, the worker sends the message-id with its brackets and no group is needed.
  EXPECT_TRUE(h_.Logged("Send: article " + messageId_));

  const std::string file = ReadFile(byNumber.outputPath);
  // The body follows the blank line after the headers, and it must equal kBody byte for byte, with
  // the dots unstuffed.
  EXPECT_TRUE(file.ends_with("\r\n\r\n" + kBody)) << file;
  EXPECT_NE(file.find("Message-ID: " + messageId_ + "\r\n"), std::string::npos);
  // Fetching by number and by id must give identical files.
  EXPECT_EQ(ReadFile(byId.outputPath), file);
}

TEST_F(WorkerInnTest, StatPresentAndMissing) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Prepare(inn);
  struct Case {
    const char* name;
    int64_t number;
    std::string msgId;
    int32_t status;
    int32_t reply;
  };
  // 430 answers an unknown message-id and 423 an unknown number in the selected group; adding a
  // million keeps the number well past the group's high mark.
  const std::array cases = {
      Case{"id present", 0, messageId_.substr(1, messageId_.size() - 2), task_status::success, -1},
      Case{"id missing", 0, "no-such-article@quillet.test", task_status::error_dovalmessage, 430},
      Case{"number present", number_, "", task_status::success, -1},
      Case{"number missing", number_ + 1000000, "", task_status::error_dovalmessage, 423},
  };
  for (const auto& [name, number, msgId, status, reply] : cases) {
    TTask t = h_.MakeTask(task_op::val_message, &group_);
    t.articleNum = number;
    t.msgId = msgId;
    h_.Run(t);
    EXPECT_EQ(t.status, status) << name << ": " << test::StatusLine(t);
    EXPECT_EQ(t.responseCode, reply) << name;
  }
}

TEST_F(WorkerInnTest, ListFillsTheGroupDirectory) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Prepare(inn);
  test::FakeListSink sink;
  TTask t = h_.MakeTask(task_op::get_newsrc);
  t.listSink = &sink;
  h_.Run(t);
  ASSERT_EQ(t.status, task_status::success) << test::StatusLine(t);
  // The whole list reaches the sink through one begin and one write, and progress counts the lines
  // received.
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.writes, 1);
  EXPECT_EQ(t.progress, static_cast<int32_t>(sink.lines.size()));
  for (const auto& g : inn.groups) {
    bool found = false;
    // Active-list lines start with the group name followed by a space, so the name plus a space is
    // matched at the start of each line.
    for (const auto& l : sink.lines) found = found || l.rfind(g + " ", 0) == 0;
    EXPECT_TRUE(found) << g;
  }
}

TEST_F(WorkerInnTest, PostRoundTripFoundByXpat) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Prepare(inn);
  const std::string subject = UniqueToken("round trip ");
  auto post = std::make_shared<test::FakePost>();
  post->from = "Round Trip <rt@quillet.test>";
  post->subject = subject;
  post->newsgroups = "quillet.test.post";
  // Dot-led lines in the body check stuffing on the way out and unstuffing on the way back.
  post->body = {"alpha", ".", "..beta", ".gamma", "omega"};
  FakeGroup postGroup("quillet.test.post");
  TTask t = h_.MakeTask(task_op::post, &postGroup);
  t.post = post;
  h_.Run(t);
  ASSERT_EQ(t.status, task_status::success) << test::StatusLine(t);
  // The task's text carries the server's reply, which must start with 240.
  EXPECT_EQ(t.text.Get().rfind("240", 0), 0u) << t.text.Get();

  TTask range = h_.MakeTask(task_op::get_range, &postGroup);
  // A sleep time of 61 makes the next task send GROUP again, so the range includes the new post.
  h_.Worker().SetSleepTime(61);  // GROUP again for the new range
  h_.Run(range);
  ASSERT_EQ(range.status, task_status::success);
  auto results = std::make_shared<test::FakeXpatSink>();
  TTask search = h_.MakeTask(task_op::xpat, &postGroup);
  search.xpatHeader = "Subject";
  search.low = postGroup.First();
  search.high = postGroup.Last();
  // "round trip " is 11 characters, so the pattern wraps only the unique token, with no spaces in
  // it.
  search.xpatPattern = "*" + subject.substr(11) + "*";
  search.xpatResults = results;
  h_.Run(search);
  ASSERT_EQ(search.status, task_status::success) << test::StatusLine(search);
  ASSERT_EQ(results->numbers.size(), 1u);
  EXPECT_TRUE(h_.Logged("1 results received"));

  TTask fetch = h_.MakeTask(task_op::get_msg, &postGroup);
  fetch.articleNum = results->numbers[0];
  fetch.outputPath = h_.Dir() + "/posted.msg";
  h_.Run(fetch);
  ASSERT_EQ(fetch.status, task_status::success) << test::StatusLine(fetch);
  const std::string file = ReadFile(fetch.outputPath);
  EXPECT_TRUE(file.ends_with("\r\n\r\nalpha\r\n.\r\n..beta\r\n.gamma\r\nomega\r\n")) << file;
  EXPECT_NE(file.find("Subject: " + subject), std::string::npos);
}

// INN's reader answers for the range of the connection's last GROUP until
// the group is selected again: what was posted since (by another connection,
// or by this one) must still be reached by number on the same connection.
TEST_F(WorkerInnTest, ArticlesPostedSinceTheGroupWasSelectedAreReachedOnTheSameConnection) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  Prepare(inn);
  TTask range = h_.MakeTask(task_op::get_range, &group_);
  h_.Run(range);
  ASSERT_EQ(range.status, task_status::success) << test::StatusLine(range);
  struct Case {
    const char* name;
    int32_t op;
  };
  // Four operations that each address an article by number; each must reach an article posted
  // after the worker's last GROUP.
  constexpr std::array cases = {Case{"xover", task_op::get_headers}, Case{"xpat", task_op::xpat},
                                Case{"article", task_op::get_msg}, Case{"stat", task_op::val_message}};
  // A second connection posts, so the worker's own connection still holds the range from its
  // earlier GROUP.
  TNntpClient poster;
  ASSERT_TRUE(poster.Connect(inn.host, inn.readerPort)) << poster.LastError();
  for (const auto& [name, op] : cases) {
    const std::string subject = UniqueToken("posted since ");
    const std::string id = "<" + UniqueToken("since.") + "@quillet.test>";
    ASSERT_EQ(poster
                  .Post("From: Worker Test <worker@quillet.test>\r\nNewsgroups: " + std::string(kGroup) +
                        "\r\nSubject: " + subject + "\r\nMessage-ID: " + id + "\r\n\r\nbody\r\n")
                  .code,
              240)
        << name;
    const int64_t number = FindNumber(poster, kGroup, id);
    // The new number lies past the range the worker saw, so only a fresh GROUP lets the worker's
    // connection reach it.
    ASSERT_GT(number, group_.Last()) << name << ": past the range the worker's connection saw";
    const size_t linesBefore = group_.Lines().size();
    auto results = std::make_shared<test::FakeXpatSink>();
    // Every field is filled for each case, and each operation uses only the ones it reads; only
    // ARTICLE gets an output file.
    TTask t = h_.MakeTask(op, &group_);
    t.low = number;
    t.high = number;
    t.articleNum = number;
    t.xpatHeader = "Subject";
    // "posted since " is 13 characters, so the pattern wraps only the token.
    t.xpatPattern = "*" + subject.substr(13) + "*";  // the token, without spaces
    t.xpatResults = results;
    if (op == task_op::get_msg) t.outputPath = h_.Dir() + "/since.msg";
    h_.Run(t);
    ASSERT_EQ(t.status, task_status::success) << name << ": " << test::StatusLine(t);
    EXPECT_GE(group_.Last(), number) << name << ": the range the new GROUP gave";
    if (op == task_op::get_headers) {
      ASSERT_EQ(group_.Lines().size(), linesBefore + 1) << name;
      EXPECT_EQ(group_.Lines().back().rfind(std::to_string(number) + "\t" + subject + "\t", 0), 0u) << name;
    } else if (op == task_op::xpat) {
      EXPECT_EQ(results->numbers, std::vector<int64_t>{number}) << name;
    } else if (op == task_op::get_msg) {
      EXPECT_NE(ReadFile(t.outputPath).find("Message-ID: " + id + "\r\n"), std::string::npos) << name;
    }
  }
  // Within the range already seen, nothing is selected again.
  const auto groupsSent = [this] {
    const std::vector<std::string> log = h_.Log();
    return std::count(log.begin(), log.end(), "Send: group " + std::string(kGroup));
  };
  const auto sentBefore = groupsSent();
  TTask again = h_.MakeTask(task_op::val_message, &group_);
  // number_ lies within the range already seen, so STAT must go out with no new GROUP.
  again.articleNum = number_;
  h_.Run(again);
  ASSERT_EQ(again.status, task_status::success) << test::StatusLine(again);
  EXPECT_EQ(groupsSent(), sentBefore);
}

TEST_F(WorkerInnTest, TlsVerifiedWithTheTestCaAndRefusedWithoutIt) {
  QUILLET_REQUIRE_INN_OR_SKIP();
  struct Case {
    const char* name;
    bool trustCa;
    int verify;
    int32_t status;
    const char* logged;
  };
  constexpr std::array cases = {
      Case{"trusted", true, 1, task_status::success, "    SSL subject: "},
      Case{"CA not trusted", false, 1, task_status::error_connect,
           "socket doConnect error: socket_fail_ssl_connect"},
      Case{"not verified", false, 0, task_status::success, "Certificate not verified"},
  };
  for (const auto& [name, trustCa, verify, status, logged] : cases) {
    WorkerHarness h;
    h.SetServer("localhost:" + std::to_string(inn.tlsPort));
    h.Config().useSsl = 1;
    h.Config().tlsVerify = verify;
    h.Config().tlsCaFile = trustCa ? inn.caFile : "";
    h.Config().Publish();
    TTask t = h.MakeTask(task_op::con_test);
    // The flag is set in every case; the successful ones must log the subject, TLS version and
    // issuer lines.
    t.flags = kTaskFlagTlsDetails;
    h.Run(t);
    EXPECT_EQ(t.status, status) << name << ": " << test::StatusLine(t);
    EXPECT_TRUE(h.Logged(logged)) << name;
    if (status == task_status::success) {
      EXPECT_TRUE(h.Logged("Connection is encrypted/secure")) << name;
      EXPECT_TRUE(h.Logged("    SSL version: TLSv1.")) << name;
      EXPECT_TRUE(h.Logged("CN=localhost")) << name;
      EXPECT_TRUE(h.Logged("    SSL issuer: ")) << name;
      EXPECT_EQ(h.Worker().ShownStatus().encrypted, 1) << name;
    } else {
      // On a failed handshake the task text starts with the verification reason.
      EXPECT_EQ(t.text.Get().rfind("certificate verify failed: ", 0), 0u) << t.text.Get();
    }
  }
}

}  // namespace
}  // namespace quillet
