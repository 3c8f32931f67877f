// The worker's NNTP dialogue against the project's test server, which can be
// told to misbehave in ways a real server will not.
#include <gtest/gtest.h>
#include <strings.h>

#include <array>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/newsrc.h"
#include "support/test_news_server.h"
#include "worker_harness.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using test::FakeGroup;
using test::FakeQueueEntry;
using test::WorkerHarness;

// Added to the test server in SetUp; tests that build their own server add it there too.
constexpr const char* kGroup = "alt.quillet.worker";

// Reads the file whole in binary and splits it on CRLF. A last piece without CRLF is kept behind a
// "<no CR LF>" marker, so a test sees it, e.g. "a\r\nb" gives {"a", "<no CR LF>b"}. A missing or
// empty file gives no lines, and a file ending in CRLF gives no empty last line.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back("<no CR LF>" + text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

class WorkerServerTest : public ::testing::Test {
 protected:
  // Each test gets a new server that is already started, so faults, articles and the command log
  // start empty. A failed start stops the test here.
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    server_.AddGroup(kGroup);
    h_.SetServer(Spec());
  }
  std::string Spec() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
  // Stores an article with the given body lines (and extra headers).
  uint64_t Store(const std::string& body, const std::vector<std::string>& headers = {}) {
    const std::string id = "<t" + std::to_string(++articles_) + "@quillet.test>";
    return server_.AddArticle(
        kGroup, TTestNewsServer::MakeArticleText(kGroup, "subject", "a@b.c", id, body, headers));
  }
  // An empty file name leaves outputPath empty rather than pointing into the harness directory.
  TTask Fetch(uint64_t number, const std::string& file) {
    TTask t = h_.MakeTask(task_op::get_msg, &group_);
    t.articleNum = static_cast<int64_t>(number);
    t.outputPath = file.empty() ? std::string() : h_.Dir() + "/" + file;
    return t;
  }

  TTestNewsServer server_;
  WorkerHarness h_;
  FakeGroup group_{kGroup};
  int articles_ = 0;
};

TEST_F(WorkerServerTest, ConnectionSetUpReplies) {
  struct Case {
    const char* name;
    TFaultRule fault;
    int32_t status;
    int32_t reply;
    const char* logged;
  };
  // Each rule swaps the server's reply to one command, or closes the connection after it.
  // "GREETING" stands for the server's opening line.
  const std::array cases = {
      Case{"greeting 400",
           {.command = "GREETING", .reply = "400 too busy"},
           task_status::error_connect,
           400,
           "Recv: 400 too busy"},
      Case{"greeting 201",
           {.command = "GREETING", .reply = "201 no posting"},
           task_status::success,
           -1,
           "Recv: 201 no posting"},
      Case{"mode reader 502",
           {.command = "MODE", .reply = "502 go away"},
           task_status::error_modereader,
           502,
           "Recv: 502 go away"},
      Case{"mode reader 500",
           {.command = "MODE", .reply = "500 what"},
           task_status::success,
           -1,
           "Note: This error can usually be ignored"},
      Case{"closed after mode reader",
           {.command = "MODE", .action = EFaultAction::Close},
           task_status::error_initconnection_socket,
           -1,
           "Error: BufferGetLine() failed"},
  };
  // The same harness runs every case; the faults are cleared before each one so only that case's
  // rule applies.
  for (const auto& [name, fault, status, reply, logged] : cases) {
    server_.ClearFaults();
    server_.AddFault(fault);
    TTask t = h_.MakeTask(task_op::con_test);
    h_.Run(t);
    EXPECT_EQ(t.status, status) << name << ": " << test::StatusLine(t);
    EXPECT_EQ(t.responseCode, reply) << name;
    EXPECT_TRUE(h_.Logged(logged)) << name;
    // The failed statuses are the negative ones: the socket must be closed and the last error row
    // must read "<status name> (<number>)".
    if (status < 0) {
      EXPECT_FALSE(h_.Worker().Socket().IsOpen()) << name << ": a failed set-up is not kept";
      EXPECT_EQ(h_.Logs().Errors().back().error,
                std::string(TaskStatusName(status)) + " (" + std::to_string(status) + ")")
          << name;
    }
  }
  // The 500 answer to MODE READER is the case that logs a note and carries on.
  EXPECT_TRUE(h_.Logged("Note: Syntax error while sending \"mode reader\""));
}

// A stored server whose port names nothing fails the connection with the
// reason; it never falls back to port 119 (where another server may answer).
TEST_F(WorkerServerTest, ABadPortFailsTheConnectionWithTheReason) {
  // 99999 is above 65535, "abc" is not a number, 0 is below 1, and the empty port has its own
  // reason. None of them may open a connection.
  for (const char* port : {"99999", "abc", "0", ""}) {
    SCOPED_TRACE(port);
    WorkerHarness h;
    h.SetServer(std::string("127.0.0.1:") + port);
    TTask t = h.MakeTask(task_op::con_test);
    h.Run(t);
    EXPECT_EQ(t.status, task_status::error_lookup) << test::StatusLine(t);
    const std::string reason = *port ? std::string("the port \"") + port + "\" is neither a number from 1 to 65535"
                                     : std::string("no port after the colon");
    EXPECT_EQ(t.text.Get().rfind(reason, 0), 0u) << t.text.Get();
    EXPECT_FALSE(h.Logged("Connection open for"));
  }
}

TEST_F(WorkerServerTest, AuthenticationOutcomes) {
  struct Case {
    const char* name;
    bool authRequired;
    const char* user;
    const char* password;
    int sendAuthOnConnect;
    std::vector<TFaultRule> faults;
    int32_t status;
    int32_t reply;
    // A flag that makes the server log in on the user name alone with 281, so PASS must not be
    // sent.
    bool userOnly = false;  // the server logs in on the user name alone (281)
  };
  // authRequired false means the server never asks with 480; in those cases the login sent on
  // connect is what meets each rule.
  const std::array cases = {
      Case{"asked at GROUP", true, "joe", "secret", 0, {}, task_status::success, -1},
      // No PASS may follow: this server would refuse it (502).
      Case{"USER answered 281", true, "joe", "secret", 0, {}, task_status::success, -1, true},
      Case{"sent on connect", true, "joe", "secret", 1, {}, task_status::success, -1},
      Case{"wrong password", true, "joe", "wrong", 1, {}, task_status::error_authentication, 481},
      Case{"AUTHINFO refused",
           false,
           "joe",
           "secret",
           1,
           {{.command = "AUTHINFO", .reply = "502 no permission"}},
           task_status::error_authentication,
           502},
      Case{"480 again after AUTHINFO",
           false,
           "joe",
           "secret",
           1,
           {{.command = "GROUP", .times = 1, .reply = "480 once more"}},
           task_status::error_authentication_already_done,
           -1},
      Case{"480 without a user", true, "", "", 1, {}, task_status::error_authentication_no_username, -1},
      // Only 281 accepts the password; any other answer is no login.
      Case{"PASS answered 500",
           false,
           "joe",
           "secret",
           1,
           {{.command = "AUTHINFO", .contains = "AUTHINFO PASS", .reply = "500 what is PASS"}},
           task_status::error_authentication,
           500},
      Case{"PASS answered 403",
           false,
           "joe",
           "secret",
           1,
           {{.command = "AUTHINFO", .contains = "AUTHINFO PASS", .reply = "403 internal fault"}},
           task_status::error_authentication,
           403},
      Case{"PASS answered 381 again",
           false,
           "joe",
           "secret",
           1,
           {{.command = "AUTHINFO", .contains = "AUTHINFO PASS", .reply = "381 more please"}},
           task_status::error_authentication,
           381},
  };
  for (const auto& [name, authRequired, user, password, sendAuth, faults, status, reply, userOnly] : cases) {
    TTestNewsServer server;
    ASSERT_TRUE(server.Start());
    server.AddGroup(kGroup);
    // Only joe/secret is a valid account on every server; the last flag makes the server ask for a
    // login.
    server.SetAccount("joe", "secret", authRequired);
    server.SetUserOnlyLogin(userOnly);
    for (const auto& f : faults) server.AddFault(f);
    WorkerHarness h;
    h.SetServer("127.0.0.1:" + std::to_string(server.Port()), user, password);
    h.Config().sendAuthOnConnect = sendAuth;
    h.Config().Publish();
    FakeGroup group(kGroup);
    TTask t = h.MakeTask(task_op::get_range, &group);
    h.Run(t);
    EXPECT_EQ(t.status, status) << name << ": " << test::StatusLine(t);
    EXPECT_EQ(t.responseCode, reply) << name;
    if (status == task_status::success) {
      // On success the range was stored exactly once, even when a login came in between.
      EXPECT_EQ(group.RangeCalls(), 1) << name;
    }
    for (const auto& line : h.Log()) {
      // An empty password is skipped, because find("") matches at position 0 on every line.
      if (*password) {
        EXPECT_EQ(line.find(password), std::string::npos) << name << ": " << line;
      }
    }
    for (const auto& row : h.Logs().Errors()) EXPECT_EQ(row.msg.find("secret"), std::string::npos) << name;
    if (userOnly) {
      EXPECT_EQ(server.CountCommands("AUTHINFO USER"), 1) << name;
      EXPECT_EQ(server.CountCommands("AUTHINFO PASS"), 0) << name;
    } else if (*user && status != task_status::error_authentication_no_username) {
      // With a user name given, PASS is logged masked. The exception is the case where every
      // AUTHINFO is refused with 502, since there USER already fails and PASS may never go out.
      EXPECT_TRUE(h.Logged("Send: AUTHINFO PASS ****") || reply == 502) << name;
    }
  }
}

// Whatever command the server first answers 480, the worker logs in and
// sends that command again; a second 480 after the login fails the task.
TEST_F(WorkerServerTest, EveryCommandAnsweredWith480LogsInAndIsSentAgain) {
  // One article is stored, and each case's server gets it again under the same message-id and
  // number, so ids and numbers stay valid across servers.
  const uint64_t n = Store("body line\r\n");
  const auto article = server_.FindArticle(kGroup, n);
  ASSERT_TRUE(article);
  const std::string id = article->messageId.substr(1, article->messageId.size() - 2);
  test::FakeListSink list;
  test::FakePost post;
  post.from = "poster@quillet.test";
  post.subject = "after a login";
  post.newsgroups = kGroup;
  post.body = {"one", "two"};
  struct Case {
    const char* command;  // the one the server wants a login for
    std::function<void(TTask&)> make;
    int32_t op;
  };
  // Both ARTICLE cases are listed, by id and by number. The lambdas capture by reference; POST
  // gets its own shared copy of post for each task.
  const Case cases[] = {
      {"STAT", [&](TTask& t) { t.msgId = id; }, task_op::val_message},
      {"ARTICLE", [&](TTask& t) { t.msgId = id; }, task_op::get_msg},
      {"ARTICLE", [&](TTask& t) { t.articleNum = static_cast<int64_t>(n); }, task_op::get_msg},
      {"XOVER", [&](TTask& t) { t.low = 1, t.high = static_cast<int64_t>(n); }, task_op::get_headers},
      {"XPAT",
       [&](TTask& t) {
         t.low = 1, t.high = static_cast<int64_t>(n), t.xpatHeader = "Subject", t.xpatPattern = "*";
         t.xpatResults = std::make_shared<test::FakeXpatSink>();
       },
       task_op::xpat},
      {"LIST", [&](TTask& t) { t.listSink = &list; }, task_op::get_newsrc},
      {"POST", [&](TTask& t) { t.post = std::make_shared<test::FakePost>(post); }, task_op::post},
      {"GROUP", [](TTask&) {}, task_op::get_range},
  };
  // In the second pass the server answers 480 again to the second sending of the command, which
  // must fail the task instead of logging in once more.
  for (bool again : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.command) + (again ? ", asked again after the login" : ""));
      TTestNewsServer server;
      ASSERT_TRUE(server.Start());
      server.AddGroup(kGroup);
      ASSERT_TRUE(server.AddArticle(kGroup, TTestNewsServer::MakeArticleText(kGroup, "subject", "a@b.c",
                                                                             article->messageId, "body line\r\n"),
                                    n));
      server.SetAccount("joe", "secret", true);
      // Only this command asks for a login, so the 480 comes exactly where the case means it to.
      server.SetAuthRequiredFor({c.command});
      // A server that asks again after the login.
      if (again) server.AddFault({.command = c.command, .occurrence = 2, .times = 1, .reply = "480 once more"});
      WorkerHarness h;
      h.SetServer("127.0.0.1:" + std::to_string(server.Port()), "joe", "secret");
      h.Config().sendAuthOnConnect = 0;
      h.Config().Publish();
      FakeGroup group(kGroup);
      TTask t = h.MakeTask(c.op, &group);
      c.make(t);
      h.Run(t);
      if (again) {
        EXPECT_EQ(t.status, task_status::error_authentication_already_done) << test::StatusLine(t);
      } else {
        EXPECT_EQ(t.status, task_status::success) << test::StatusLine(t);
      }
      // The command, the login, the same command again.
      std::vector<std::string> seen;
      for (const std::string& line : server.CommandLines()) {
        // Keeps only the tested command, in any case, and AUTHINFO lines, cut to 13 characters.
        // "AUTHINFO USER joe" thus becomes "AUTHINFO USER", and a GROUP before a numbered ARTICLE
        // is left out.
        const std::string word = line.substr(0, line.find(' '));
        if (strcasecmp(word.c_str(), c.command) == 0 || word == "AUTHINFO") seen.push_back(line.substr(0, 13));
      }
      const std::string cmd = std::string(c.command).substr(0, 13);
      // Exactly four lines: the command, USER, PASS and the command again. Even when it fails, the
      // second pass sends no second login.
      EXPECT_EQ(seen.size(), 4u) << testing::PrintToString(server.CommandLines());
      // Stops before indexing a list of the wrong length.
      if (seen.size() != 4u) continue;
      EXPECT_EQ(strcasecmp(seen[0].substr(0, cmd.size()).c_str(), cmd.c_str()), 0);
      EXPECT_EQ(seen[1], "AUTHINFO USER");
      EXPECT_EQ(seen[2], "AUTHINFO PASS");
      EXPECT_EQ(strcasecmp(seen[3].substr(0, cmd.size()).c_str(), cmd.c_str()), 0);
    }
  }
  // The LIST case filled the shared sink in at least one pass.
  EXPECT_FALSE(list.lines.empty());
}

// An article named by its message-id is fetched without GROUP, so the file's
// groups need not be on the server; one that wants a group selected all the
// same (412) gets the first of the task's groups that it carries.
TEST_F(WorkerServerTest, ArticleByMessageIdNeedsNoGroupOrTakesTheNextGroupOn411) {
  const uint64_t n = Store("found it\r\n");
  const std::string id = server_.FindArticle(kGroup, n)->messageId;
  // The task's own group and the first of its other groups are not carried, so a GROUP for them
  // gets 411.
  FakeGroup missing("alt.quillet.not.carried"), alsoMissing("alt.quillet.gone"), carried(kGroup);
  struct Case {
    const char* name;
    bool groupForIds;
    std::vector<TTaskGroup*> others;
    int32_t status;
    std::vector<std::string> groups;  // GROUP commands expected
  };
  const Case cases[] = {
      {"no group wanted", false, {&alsoMissing, &carried}, task_status::success, {}},
      {"the third group carried", true, {&alsoMissing, &carried}, task_status::success,
       {"group alt.quillet.not.carried", "group alt.quillet.gone", std::string("group ") + kGroup}},
      {"none carried", true, {&alsoMissing}, task_status::error_groupselect,
       {"group alt.quillet.not.carried", "group alt.quillet.gone"}},
  };
  // Each case gets a new harness on the one server, and the server log is cleared so only that
  // connection's commands are counted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // When set, the server wants a group selected before it serves a message-id. The worker then
    // tries the task's group and its other groups in order until one is carried.
    server_.SetGroupNeededForMessageId(c.groupForIds);
    server_.ClearLog();
    WorkerHarness h;  // a new connection, with no group selected
    h.SetServer(Spec());
    TTask t = h.MakeTask(task_op::get_msg, &missing);
    t.msgId = id.substr(1, id.size() - 2);
    t.otherGroups = c.others;
    t.outputPath = h.Dir() + "/by-id.msg";
    h.Run(t);
    EXPECT_EQ(t.status, c.status) << test::StatusLine(t);
    std::vector<std::string> groups;
    for (const std::string& line : server_.CommandLines()) {
      if (line.rfind("group ", 0) == 0) groups.push_back(line);
    }
    EXPECT_EQ(groups, c.groups);
    if (c.status == task_status::success) {
      const auto lines = FileLines(t.outputPath);
      EXPECT_EQ(lines.empty() ? std::string("<no file>") : lines.back(), "found it");
    } else {
      // After every listed group is refused, the task fails with the 411 from the last GROUP.
      EXPECT_EQ(t.responseCode, 411);
    }
  }
}

TEST_F(WorkerServerTest, ArticleGoesToTheFileUnstuffedWithPercentFromLines) {
  // Stored as the poster meant it; the server stuffs the dots on the wire.
  const uint64_t n = Store("first\r\n..x\r\n.\r\n..\r\nlast\r\n", {"Lines: 5"});
  FakeQueueEntry entry;
  TTask t = Fetch(n, "a.msg");
  t.queueEntry = &entry;
  h_.Run(t);
  ASSERT_EQ(t.status, task_status::success) << test::StatusLine(t);
  const auto lines = FileLines(t.outputPath);
  ASSERT_GE(lines.size(), 6u);
  // The last six lines are the blank line after the headers and the five body lines, unchanged
  // after unstuffing.
  const std::vector<std::string> body(lines.end() - 6, lines.end());
  EXPECT_EQ(body, (std::vector<std::string>{"", "first", "..x", ".", "..", "last"}));
  EXPECT_EQ(static_cast<int64_t>(lines.size()), t.progress);
  // Percent counts all lines received, header lines included, against the Lines: value. With 11
  // lines in the file, for example, this gives 11*100/5 = 220.
  EXPECT_EQ(h_.Worker().ShownStatus().percent, t.progress * 100 / 5) << "header lines count too";
  const auto served = server_.FindArticle(kGroup, n);
  // The queue entry is credited with the article's size as sent, dot-stuffed, not as saved.
  EXPECT_EQ(entry.bytes.load(), static_cast<int64_t>(served->wireArticle.size()));
  EXPECT_TRUE(h_.Logged("lines received"));
}

TEST_F(WorkerServerTest, OverlongLineArrivesAs16383BytesAndTheRest) {
  // A 20000-byte line arrives as one line of 16383 bytes and one of 20000 - 16383 = 3617, with
  // CRLF written between them.
  const uint64_t n = Store("before\r\n" + std::string(20000, 'y') + "\r\nafter\r\n");
  TTask t = Fetch(n, "long.msg");
  h_.Run(t);
  ASSERT_EQ(t.status, task_status::success) << test::StatusLine(t);
  const auto lines = FileLines(t.outputPath);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "before");
  EXPECT_EQ(lines[lines.size() - 3], std::string(16383, 'y'));
  EXPECT_EQ(lines[lines.size() - 2], std::string(20000 - 16383, 'y'));
  EXPECT_EQ(lines.back(), "after");
}

TEST_F(WorkerServerTest, DroppedArticleTakesItsBytesBackAndTheNextTaskReconnects) {
  std::string body;
  // Lines of 127 bytes plus CRLF are added until the body reaches 300000 bytes, which takes 2326
  // lines.
  for (int i = 0; body.size() < 300000; ++i)
    body += std::string(127, static_cast<char>('a' + i % 26)) + "\r\n";
  const uint64_t n = Store(body);
  // The first ARTICLE reply is cut off after 150000 bytes, far past the 16384 checked as already
  // credited.
  server_.AddFault({.command = "ARTICLE", .times = 1, .action = EFaultAction::Truncate, .bytes = 150000});
  FakeQueueEntry entry;
  TTask t = Fetch(n, "drop.msg");
  t.queueEntry = &entry;
  h_.Run(t);
  EXPECT_EQ(t.status, task_status::error_readmessage_getline) << test::StatusLine(t);
  EXPECT_EQ(t.text.Get(), "socket_recv_closed");
  EXPECT_GT(entry.maxBytes.load(), 16384) << "bytes were credited while the article came in";
  // Bytes credited during the failed fetch are taken back to 0, and the socket is closed.
  EXPECT_EQ(entry.bytes.load(), 0) << "and taken back when it failed";
  EXPECT_FALSE(h_.Worker().Socket().IsOpen());

  TTask again = Fetch(n, "drop.msg");
  again.queueEntry = &entry;
  h_.Run(again);
  EXPECT_EQ(again.status, task_status::success) << test::StatusLine(again);
  // The retry finds the socket closed and opens a second connection. It credits the full size
  // afresh, not on top of what was taken back.
  EXPECT_EQ(server_.ConnectionsAccepted(), 2);
  EXPECT_TRUE(h_.Logged("InitConn: Closed socket detected"));
  EXPECT_EQ(entry.bytes.load(), static_cast<int64_t>(server_.FindArticle(kGroup, n)->wireArticle.size()));
}

TEST_F(WorkerServerTest, StopInTheMiddleOfTheDataIsNoSuccess) {
  std::string body;
  // Long enough lines that bytes are credited before the stop is seen.
  for (int i = 0; i < 500; ++i) body += "line " + std::to_string(i) + " " + std::string(400, 'x') + "\r\n";
  const uint64_t n = Store(body);
  // A first fetch with no stop requested checks that the article can be fetched whole.
  TTask first = Fetch(n, "");
  h_.Run(first);
  ASSERT_EQ(first.status, task_status::success) << test::StatusLine(first);
  // With a stop requested for thread 0, the next fetch must end as error_terminated.
  h_.Threads().RequestStop(0, false);
  FakeQueueEntry entry;
  TTask t = Fetch(n, "stopped.msg");
  t.queueEntry = &entry;
  h_.Run(t);
  EXPECT_EQ(t.status, task_status::error_terminated) << test::StatusLine(t);
  // The closed socket drops the unread rest of the article, so nothing of it is left for the next
  // command.
  EXPECT_FALSE(h_.Worker().Socket().IsOpen()) << "the rest of the article is still in flight";
  EXPECT_GT(entry.maxBytes.load(), 16384) << "bytes were credited before the stop";
  EXPECT_EQ(entry.bytes.load(), 0) << "a part cut short is not counted as received";
  // After Wake(0) the same fetch succeeds again.
  h_.Threads().Wake(0);
  TTask again = Fetch(n, "");
  h_.Run(again);
  EXPECT_EQ(again.status, task_status::success) << test::StatusLine(again);
}

TEST_F(WorkerServerTest, ReadTimeOutFailsTheTaskAndTheNextOneStartsAfresh) {
  const uint64_t n = Store("body\r\n");
  // Opens the connection and selects the group before the timeout is lowered.
  TTask range = h_.MakeTask(task_op::get_range, &group_);
  h_.Run(range);
  ASSERT_EQ(range.status, task_status::success);
  h_.Worker().Socket().SetTimeout(1);  // the configured floor is 30 s
  // The server gives no reply to the next ARTICLE, so the read runs into the one-second timeout.
  server_.AddFault({.command = "ARTICLE", .times = 1, .action = EFaultAction::Stall});
  TTask t = Fetch(n, "");
  h_.Run(t);
  EXPECT_EQ(t.status, task_status::error_dogetmessage) << test::StatusLine(t);
  EXPECT_EQ(t.text.Get(), "socket_had_timeout");
  EXPECT_TRUE(h_.Logged("Error: Timeout"));
  EXPECT_FALSE(h_.Worker().Socket().IsOpen());

  TTask again = Fetch(n, "");
  h_.Run(again);
  EXPECT_EQ(again.status, task_status::success) << test::StatusLine(again);
  // The failed connection is dropped, and the next task opens a second one.
  EXPECT_EQ(server_.ConnectionsAccepted(), 2);
}

TEST_F(WorkerServerTest, ResetFoundAfterGroupIsRetriedOnceOnAFreshConnection) {
  // GROUP is reset on the first connection only, so the single retry on a new connection succeeds.
  server_.AddFault({.command = "GROUP", .connection = 1, .action = EFaultAction::Reset});
  TTask t = h_.MakeTask(task_op::get_range, &group_);
  h_.Run(t);
  EXPECT_EQ(t.status, task_status::success) << test::StatusLine(t);
  EXPECT_TRUE(h_.Logged("Reset socket detected in DoGroupSelect"));
  EXPECT_TRUE(h_.Logged("InitConn: Retrying reset socket"));
  EXPECT_EQ(server_.ConnectionsAccepted(), 2);
  EXPECT_EQ(group_.RangeCalls(), 1);
  EXPECT_EQ(t.text.Get(), "");

  server_.ClearFaults();
  // With no connection number, every GROUP is reset. The retry is also reset, and the task fails
  // with no reply code.
  server_.AddFault({.command = "GROUP", .action = EFaultAction::Reset});
  FakeGroup other(kGroup);
  TTask twice = h_.MakeTask(task_op::get_range, &other);
  h_.Run(twice);
  EXPECT_EQ(twice.status, task_status::error_groupselect);
  EXPECT_EQ(twice.text.Get(), "socket reset");
  EXPECT_EQ(twice.responseCode, -1);
}

TEST_F(WorkerServerTest, ConnectionAndGroupAreReusedUntilSomethingChanges) {
  auto headers = [this] {
    TTask t = h_.MakeTask(task_op::get_headers, &group_);
    t.low = 1;
    t.high = 1;
    h_.Run(t);
    EXPECT_EQ(t.status, task_status::success) << test::StatusLine(t);
  };
  // One article, so that XOVER 1-1 has something to return.
  Store("x\r\n");
  headers();
  headers();
  // The second task reuses both the connection and the selected group.
  EXPECT_EQ(server_.CountCommands("GROUP"), 1);
  EXPECT_EQ(server_.ConnectionsAccepted(), 1);

  // A sleep time of 61 forces GROUP again on the same connection.
  h_.Worker().SetSleepTime(61);
  headers();
  EXPECT_TRUE(h_.Logged("InitConn: Forcing group select due to sleepTime"));
  EXPECT_EQ(server_.CountCommands("GROUP"), 2);
  EXPECT_EQ(server_.ConnectionsAccepted(), 1);

  // The sleep time is put back to 0 so that only the password change is in play. A changed and
  // published config makes the worker open a new connection and select the group again.
  h_.Worker().SetSleepTime(0);
  h_.Config().password = "changed";
  h_.Config().Publish();
  headers();
  EXPECT_EQ(server_.ConnectionsAccepted(), 2);
  EXPECT_EQ(server_.CountCommands("GROUP"), 3);
}

TEST_F(WorkerServerTest, ARangeTaskAlwaysAsksTheServerAgain) {
  // A worker kept busy in one group must still see the articles posted
  // since its last GROUP when it is asked for the range.
  Store("one\r\n");
  TTask first = h_.MakeTask(task_op::get_range, &group_);
  h_.Run(first);
  ASSERT_EQ(first.status, task_status::success) << test::StatusLine(first);
  const int64_t before = group_.Last();
  const uint64_t newer = Store("two\r\n");
  TTask again = h_.MakeTask(task_op::get_range, &group_);
  h_.Run(again);
  ASSERT_EQ(again.status, task_status::success) << test::StatusLine(again);
  // The second range ends at the article stored after the first GROUP, which shows GROUP was sent
  // again on the same connection.
  EXPECT_EQ(group_.Last(), static_cast<int64_t>(newer));
  EXPECT_GT(group_.Last(), before);
  EXPECT_EQ(server_.CountCommands("GROUP"), 2);
  EXPECT_EQ(server_.ConnectionsAccepted(), 1);
}

TEST_F(WorkerServerTest, AListCutShortKeepsTheGroupDirectoryAndItsFile) {
  // 60 more groups plus kGroup from SetUp make 61.
  for (int i = 0; i < 60; ++i) server_.AddGroup("alt.quillet.list." + std::to_string(i));
  const std::string path = h_.Dir() + "/newsrc.txt";
  TNewsRc rc(path);
  TTask full = h_.MakeTask(task_op::get_newsrc);
  full.listSink = &rc;
  h_.Run(full);
  ASSERT_EQ(full.status, task_status::success) << test::StatusLine(full);
  ASSERT_EQ(rc.TotalCount(), 61);
  // The file as written by the full list, for comparison after the cut one.
  std::ifstream before(path, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());

  // The connection drops in the middle of the list.
  server_.AddFault({.command = "LIST", .times = 1, .action = EFaultAction::Truncate, .bytes = 400});
  TTask cut = h_.MakeTask(task_op::get_newsrc);
  cut.listSink = &rc;
  h_.Run(cut);
  EXPECT_EQ(cut.status, task_status::error_readnewsrc_getline) << test::StatusLine(cut);
  EXPECT_EQ(rc.TotalCount(), 61) << "the names held are kept";
  std::ifstream after(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), saved);
}

TEST_F(WorkerServerTest, ArticleNumbersAbove2To32) {
  // 5,000,000,000 lies above 2^32 = 4,294,967,296, so a number stored in 32 bits would wrap.
  constexpr uint64_t kLow = 5'000'000'000ull, kHigh = 5'000'000'040ull;
  TSyntheticGroup big;
  big.name = "alt.quillet.big";
  big.low = kLow;
  big.high = kHigh;
  // The synthetic group builds each article from its number on request, so none has to be stored.
  big.article = [](uint64_t number) -> std::optional<std::string> {
    return "Subject: n\r\nFrom: a@b.c\r\nMessage-ID: <" + std::to_string(number) + "@big>\r\n\r\nnumber " +
           std::to_string(number) + "\r\n";
  };
  server_.AddSyntheticGroup(big);
  FakeGroup group("alt.quillet.big");
  TTask range = h_.MakeTask(task_op::get_range, &group);
  h_.Run(range);
  ASSERT_EQ(range.status, task_status::success) << test::StatusLine(range);
  EXPECT_EQ(group.First(), static_cast<int64_t>(kLow));
  EXPECT_EQ(group.Last(), static_cast<int64_t>(kHigh));

  TTask over = h_.MakeTask(task_op::get_headers, &group);
  // kHigh - 4 to kHigh is 5,000,000,036 to 5,000,000,040, which gives five overview lines.
  over.low = static_cast<int64_t>(kHigh - 4);
  over.high = static_cast<int64_t>(kHigh);
  h_.Run(over);
  ASSERT_EQ(over.status, task_status::success) << test::StatusLine(over);
  ASSERT_EQ(group.Lines().size(), 5u);
  // Ten digits and a tab make 11 characters.
  EXPECT_EQ(group.Lines().back().substr(0, 11), "5000000040\t");

  TTask article = h_.MakeTask(task_op::get_msg, &group);
  article.articleNum = static_cast<int64_t>(kHigh - 1);
  article.outputPath = h_.Dir() + "/big.msg";
  h_.Run(article);
  ASSERT_EQ(article.status, task_status::success) << test::StatusLine(article);
  EXPECT_EQ(FileLines(article.outputPath).back(), "number 5000000039");
  EXPECT_TRUE(h_.Logged("Send: article 5000000039"));
}

TEST_F(WorkerServerTest, StatAddressesByNumberOrMessageId) {
  const uint64_t n = Store("x\r\n");
  struct Case {
    const char* name;
    int64_t number;
    const char* msgId;
    int32_t status;
    int32_t reply;
    int groups;  // GROUP commands sent so far
  };
  const std::array cases = {
      Case{"by id, no group", 0, "t1@quillet.test", task_status::success, -1, 0},
      Case{"missing id", 0, "none@quillet.test", task_status::error_dovalmessage, 430, 0},
      Case{"by number", static_cast<int64_t>(n), "", task_status::success, -1, 1},
      // Past the group's last article: selected again in case it came since.
      Case{"missing number", 999, "", task_status::error_dovalmessage, 423, 2},
  };
  for (const auto& [name, number, msgId, status, reply, groups] : cases) {
    TTask t = h_.MakeTask(task_op::val_message, &group_);
    t.articleNum = number;
    t.msgId = msgId;
    h_.Run(t);
    EXPECT_EQ(t.status, status) << name << ": " << test::StatusLine(t);
    EXPECT_EQ(t.responseCode, reply) << name;
    EXPECT_EQ(server_.CountCommands("GROUP"), groups) << name;
  }
}

TEST_F(WorkerServerTest, UncreatableOutputFileFailsAfterTheGroupWasSelected) {
  const uint64_t n = Store("x\r\n");
  // The directory does not exist, so creating the file fails. GROUP has already gone out, but no
  // ARTICLE is sent.
  TTask t = Fetch(n, "missing-dir/a.msg");
  h_.Run(t);
  EXPECT_EQ(t.status, task_status::error_create_file);
  EXPECT_EQ(t.text.Get(), t.outputPath);
  EXPECT_EQ(server_.CountCommands("GROUP"), 1);
  EXPECT_EQ(server_.CountCommands("ARTICLE"), 0);
}

TEST_F(WorkerServerTest, ArticleThatCannotBeWrittenWholeIsNoSuccess) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const uint64_t n = Store("some body\r\n");
  TTask t = Fetch(n, "");
  // On /dev/full every write fails with no space left.
  t.outputPath = "/dev/full";  // every write fails: no space left
  h_.Run(t);
  EXPECT_EQ(t.status, task_status::error_create_file) << test::StatusLine(t);
  EXPECT_EQ(t.text.Get().rfind("write failed: /dev/full: ", 0), 0u) << t.text.Get();
}

TEST_F(WorkerServerTest, PostStuffsDotLinesAndCreditsTheLines) {
  test::FakePost post;
  post.from = "poster@quillet.test";
  post.subject = "dots";
  post.newsgroups = kGroup;
  // ".", ".x" and "..y" must be stuffed on the way out and unstuffed by the server, and the
  // 3000-character line must be sent whole.
  post.body = {"first", ".", ".x", "..y", std::string(3000, 'z')};
  test::FakePostEntry entry;
  TTask t = h_.MakeTask(task_op::post, &group_);
  t.post = std::make_shared<test::FakePost>(post);
  t.postEntry = &entry;
  h_.Run(t);
  ASSERT_EQ(t.status, task_status::success) << test::StatusLine(t);
  EXPECT_EQ(t.text.Get(), "240 Article received OK");
  // Both the post entry and progress count the five body lines.
  EXPECT_EQ(entry.lines.load(), 5);
  EXPECT_EQ(t.progress, 5);
  const auto range = server_.GroupRange(kGroup);
  ASSERT_TRUE(range);
  // The posted article is the group's newest, so the high mark finds it.
  const auto stored = server_.FindArticle(kGroup, range->high);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->body, "first\r\n.\r\n.x\r\n..y\r\n" + std::string(3000, 'z') + "\r\n");
  EXPECT_TRUE(h_.Logged("Send: Subject: dots"));
}

TEST_F(WorkerServerTest, LongCommandIsSentWhole) {
  TTask t = h_.MakeTask(task_op::xpat, &group_);
  t.xpatHeader = "Subject";
  t.low = 1;
  t.high = 10;
  // A pattern of 1502 characters makes the command line over 1500 characters long. The check is
  // only on what the server received, not on the task's status.
  t.xpatPattern = "*" + std::string(1500, 'p') + "*";
  t.xpatResults = std::make_shared<test::FakeXpatSink>();
  h_.Run(t);
  const std::string expected = "xpat Subject 1-10 " + t.xpatPattern;
  bool seen = false;
  for (const auto& line : server_.CommandLines()) seen = seen || line == expected;
  EXPECT_TRUE(seen) << "a command longer than 1021 characters arrives uncut";
}

}  // namespace
}  // namespace quillet
