// TMultiPost with the real workers against the test news server: cancelling
// or removing the entry being posted while one of its parts is on the wire
// (the server holds that POST) lets that part finish and posts no further
// part, the entry ends in "Error" and the queue goes on with the next entry;
// a connection lost half-way through a part's article is retried, and its
// lines count once; posted files decode back through the system's uudecode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/log_router.h"
#include "engine/thread_manager.h"
#include "integration/header_download_rig.h"
#include "post/encoder.h"
#include "post/multi_post.h"
#include "post/post_article.h"
#include "post/post_queue.h"
#include "support/cli_sandbox.h"
#include "support/encoders.h"
#include "support/temp_dir.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

constexpr const char* kGroup = "quillet.post.run";
constexpr int32_t kLpp = 30;

class MultiPostServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    server_.AddGroup(kGroup);
    rig_.SetServer("127.0.0.1", server_.Port());
    group_ = rig_.Subscribe(kGroup);
    TConfiguration& c = *rig_.Core().config;
    c.numPostThreads = 1;  // one part at a time: the held part is the only one in flight
    c.retryCount = 2;
    c.connectDelay = 0;
    c.Publish();
  }
  void TearDown() override {
    if (poster_) {
      rig_.Core().threads->RequestStop(thread_number::multi_post, false);
      poster_->TerminateAndWait();
    }
    for (TPostEntry* e : entries_) queue_.Release(e);
  }

  // Queues a file of `parts` full parts under the short description; the
  // test keeps a reference to the entry.
  TPostEntry* Queue(const std::string& name, int parts) {
    TPostEntry e;
    e.group = group_;
    e.from = "Tester <t@quillet.test>";
    e.shortDescription = name;
    EXPECT_TRUE(e.Prepare(dir_.File(name + ".bin", ref::RandomBytes(45 * kLpp * parts, 60 + parts)), kLpp));
    TPostEntry* entry = queue_.AddEntry(e);
    queue_.AddRef(entry);
    entries_.push_back(entry);
    return entry;
  }
  // Queues a file of `bytes` random bytes, with a part 0 when a description
  // is given.
  TPostEntry* QueueFile(const std::string& name, size_t bytes, const std::string& description,
                        TPostEncoding encoding = TPostEncoding::kUu) {
    TPostEntry e;
    e.encoding = encoding;
    e.group = group_;
    e.from = "Tester <t@quillet.test>";
    e.shortDescription = name;
    EXPECT_TRUE(e.Prepare(dir_.File(name + ".bin", ref::RandomBytes(bytes, static_cast<uint32_t>(bytes) + 7)), kLpp));
    e.SetDescription(description);
    TPostEntry* entry = queue_.AddEntry(e);
    queue_.AddRef(entry);
    entries_.push_back(entry);
    return entry;
  }
  // The bodies of the posted parts of an entry, in part order, one after the
  // other; empty when a part is not on the server.
  std::string PostedBodies(const TPostEntry& e) {
    const auto range = server_.GroupRange(kGroup);
    if (!range) return {};
    std::string all;
    for (int32_t p = e.hasDescription ? 0 : 1; p <= e.partCount; ++p) {
      bool found = false;
      for (uint64_t n = range->low; n <= range->high && !found; ++n) {
        auto a = server_.FindArticle(kGroup, n);
        if (a && a->subject == e.PartSubject(p)) {
          all += a->body;
          found = true;
        }
      }
      if (!found) return {};
    }
    return all;
  }
  // Starts the workers and the poster and wakes it.
  void StartPoster() {
    rig_.Core().StartWorkers();
    TCoreContext& core = rig_.Core();
    TControllerEnv env{&core.config->Published(), core.tasks.get(), core.threads.get(), core.logs.get(),
                       &core.mainThread};
    poster_ = std::make_unique<TMultiPost>(env, queue_);
    poster_->SetEntryHook([this](TPostEntry*, bool) { ++finished_; });
    poster_->Start();
    ASSERT_TRUE(rig_.Loop().RunUntil([&] { return poster_->ThreadRec() != nullptr; }, 10000));
    core.threads->Wake(thread_number::multi_post);
  }
  bool WaitFinished(int n) {
    return rig_.Loop().RunUntil([&] { return finished_.load() >= n; }, 60000);
  }
  // The part numbers of the posted articles whose subject holds the name.
  std::vector<int> PostedParts(const std::string& name) {
    std::vector<int> parts;
    const auto range = server_.GroupRange(kGroup);
    if (!range) return parts;
    for (uint64_t n = range->low; n <= range->high; ++n) {
      auto a = server_.FindArticle(kGroup, n);
      std::smatch m;
      if (a && a->subject.find(name) != std::string::npos &&
          std::regex_search(a->subject, m, std::regex("\\((\\d+)/\\d+\\)$"))) {
        parts.push_back(std::stoi(m[1]));
      }
    }
    return parts;
  }
  bool Logged(const std::string& text) {
    for (const std::string& l :
         rig_.Core().logs->Page(TLogRouter::PageForThread(thread_number::multi_post)).Lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  test::TTempDir dir_{"multipost"};
  TTestNewsServer server_;
  test::THeaderDownloadRig rig_;
  TPostQueue queue_;
  TNewsGroup* group_ = nullptr;
  std::unique_ptr<TMultiPost> poster_;
  std::atomic<int> finished_{0};
  std::vector<TPostEntry*> entries_;
};

// Posted files come back whole through the system's uudecode (which reads
// "end" as data when no zero-length line comes before it), and the lines the
// workers count as sent end exactly at the lines to post.
TEST_F(MultiPostServerTest, PostedFilesDecodeWithUudecodeAndCountTheirLinesToPost) {
  const struct {
    const char* name;
    size_t bytes;
    const char* description;
  } cases[] = {
      {"short", 100, ""},                                    // ends inside its only part
      {"one-exact", 45 * kLpp, ""},                          // ends exactly at the part's line count
      {"two-exact", 45 * kLpp * 2, ""},                      // the same in the last of two parts
      {"described", 45 * kLpp * 2, "The file\nin two parts"},  // with a part 0
      {"ragged", 45 * kLpp * 2 + 46, "About it"},            // a short last part
      {"empty", 0, ""},
  };
  const auto uudecode = test::RunShell("command -v uudecode");
  ASSERT_EQ(uudecode.code, 0) << "uudecode (sharutils) is needed: scripts/deps test";
  std::vector<TPostEntry*> queued;
  for (const auto& c : cases) {
    queued.push_back(QueueFile(c.name, c.bytes, c.description));
  }
  // The same count in yEnc: the data lines, not the =ybegin, =ypart and =yend lines.
  TPostEntry* yenc = QueueFile("in-yenc", 45 * kLpp * 2 + 46, "About it", TPostEncoding::kYenc);
  StartPoster();
  ASSERT_TRUE(WaitFinished(static_cast<int>(std::size(cases)) + 1));
  EXPECT_STREQ(yenc->StatusText(), "Success") << yenc->statusText.Get();
  EXPECT_EQ(yenc->linesSent.load(), yenc->linesToPost);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const TPostEntry& e = *queued[i];
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(e.StatusText(), "Success") << e.statusText.Get();
    EXPECT_EQ(e.linesSent.load(), e.linesToPost);
    const std::string posted = (dir_.path() / (std::string(c.name) + ".posted")).string();
    const std::string decoded = (dir_.path() / (std::string(c.name) + ".decoded")).string();
    test::WriteFile(posted, PostedBodies(e));
    const auto r = test::RunShell("uudecode -o '" + decoded + "' '" + posted + "' 2>&1");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::ReadFile(decoded), test::ReadFile(e.filePath));
  }
}

TEST_F(MultiPostServerTest, CancellingOrRemovingThePostBeingSentStopsAtTheNextPart) {
  struct Case {
    const char* what;
    bool remove;  // RemoveEntries (the status window's "Cancel"), else only the Cancel flag
  };
  for (const Case& c : {Case{"flag", false}, Case{"remove", true}}) {
    SCOPED_TRACE(c.what);
    server_.ClearFaults();
    const int postsBefore = server_.CountCommands("POST");
    // The second POST of this round waits until the test lets it go.
    server_.AddFault({.command = "POST", .occurrence = 2, .times = 1, .action = EFaultAction::Hold});
    const std::string name = std::string("stopped-") + c.what;
    TPostEntry* stopped = Queue(name, 5);
    TPostEntry* next = Queue(std::string("next-") + c.what, 2);
    const int finishedBefore = finished_.load();
    if (!poster_) {
      StartPoster();
    } else {
      rig_.Core().threads->Wake(thread_number::multi_post);
    }
    ASSERT_TRUE(TTestNewsServer::WaitFor([&] { return server_.Held() == 1; }));
    // The second part is on the wire now.
    if (c.remove) {
      queue_.RemoveEntries({stopped});
    } else {
      queue_.ChangeFlags(stopped, post_flag::Cancel, 0);
    }
    server_.ReleaseHeld();
    ASSERT_TRUE(WaitFinished(finishedBefore + 2));

    // The part in flight went out; nothing after it.
    EXPECT_EQ(PostedParts(name), (std::vector<int>{1, 2}));
    EXPECT_EQ(server_.CountCommands("POST") - postsBefore, 2 + 2);
    EXPECT_STREQ(stopped->StatusText(), "Error");
    EXPECT_TRUE(stopped->HasFlag(post_flag::Done));
    EXPECT_FALSE(stopped->HasFlag(post_flag::Posting));
    EXPECT_EQ(stopped->linesSent.load(), 2 * kLpp);  // the data of two slices
    EXPECT_TRUE(Logged("canceling post by user request"));
    // The queue went on with the next entry; a removed entry is no longer listed.
    EXPECT_STREQ(next->StatusText(), "Success");
    EXPECT_EQ(PostedParts(std::string("next-") + c.what), (std::vector<int>{1, 2}));
    const std::vector<TPostEntry*> listed = queue_.Snapshot();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), stopped) != listed.end(), !c.remove);
    EXPECT_NE(std::find(listed.begin(), listed.end(), next), listed.end());
  }
}

TEST_F(MultiPostServerTest, AConnectionLostHalfWayThroughAPartsArticleIsRetried) {
  // The server takes 600 bytes of the second part's article, then closes
  // without an answer.
  server_.AddFault(
      {.command = "POST", .occurrence = 2, .times = 1, .action = EFaultAction::DropInData, .bytes = 600});
  TPostEntry* e = Queue("dropped", 3);
  StartPoster();
  ASSERT_TRUE(WaitFinished(1));
  EXPECT_STREQ(e->StatusText(), "Success") << e->statusText.Get();
  EXPECT_EQ(server_.CountCommands("POST"), 4);
  std::vector<int> parts = PostedParts("dropped");
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<int>{1, 2, 3}));
  // Every part arrived whole: the bodies are the poster's own slices.
  TEncoder encoder;
  ASSERT_TRUE(encoder.Open(e->filePath));
  const auto range = server_.GroupRange(kGroup);
  ASSERT_TRUE(range);
  int64_t lines = 0;
  for (int32_t p = 1; p <= 3; ++p) {
    std::string expected;
    const auto article = TMultiPost::BuildPart(*e, p, encoder);
    const auto [first, end] = article->CountedLines();
    lines += static_cast<int64_t>(end - first);
    for (size_t i = 0; i < article->BodyLineCount(); ++i) expected.append(article->BodyLine(i)).append("\r\n");
    bool found = false;
    for (uint64_t n = range->low; n <= range->high; ++n) {
      auto a = server_.FindArticle(kGroup, n);
      if (a && a->subject == e->PartSubject(p)) {
        EXPECT_EQ(a->body, expected) << "part " << p;
        found = true;
      }
    }
    EXPECT_TRUE(found) << "part " << p;
  }
  // The lines of the lost attempt were taken back: each part counts once.
  EXPECT_EQ(e->linesSent.load(), lines);
  EXPECT_EQ(e->linesSent.load(), e->linesToPost);
}

}  // namespace
}  // namespace quillet
