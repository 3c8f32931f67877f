// Multi-part posts in yEnc: subjects in the form readers parse, each part one
// yEnc block of its slice (against the test suite's reference writer), the
// expected line counts made exact as parts are encoded, and a file that
// shrinks while it is posted ending the entry in "Error".
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/thread_manager.h"
#include "post/multi_post.h"
#include "post/post_queue.h"
#include "post/yenc_encoder.h"
#include "support/encoders.h"
#include "unit/controllers/controller_fixture.h"
#include "unit/post/post_test_util.h"

namespace quillet {
namespace {

using testing_controllers::TControllerRig;
using testing_controllers::TFakeWorker;
using testing_controllers::WaitUntil;
using testing_post::Lines;
using testing_post::TTempDir;

TEST(MultiPostYencTest, PartsAreYencBlocksOfTheirSlices) {
  TTempDir dir;
  const std::string data = ref::RandomBytes(45 * 30 * 2 + 500, 21);
  TPostEntry e;
  e.shortDescription = "Holiday";
  e.encoding = TPostEncoding::kYenc;
  ASSERT_TRUE(e.Prepare(dir.File("h 1.jpg", data), 30));
  ASSERT_EQ(e.partCount, 3);
  e.SetDescription("The pictures\nof the trip\n");
  // The slices are the ones UU would cut: LPP x 45 bytes.
  EXPECT_EQ(e.PartOffset(3), 2700);
  EXPECT_EQ(e.PartBytes(3), 500);
  EXPECT_EQ(e.PartSubject(0), "Holiday - \"h 1.jpg\" yEnc (0/3)");
  EXPECT_EQ(e.PartSubject(2), "Holiday - \"h 1.jpg\" yEnc (2/3)");

  const auto reference = ref::YencMultiPart("h 1.jpg", data, 1350);
  TYencEncoder enc;
  ASSERT_TRUE(enc.Open(e.filePath));
  for (int32_t p = 0; p <= 3; ++p) {
    SCOPED_TRACE("part " + std::to_string(p));
    int64_t dataLines = -1;
    const auto article = TMultiPost::BuildYencPart(e, p, enc, &dataLines);
    ASSERT_TRUE(article);
    EXPECT_EQ(*article->Subject(), e.PartSubject(p));
    std::vector<std::string> lines = Lines(*article);
    if (p == 0) {
      ASSERT_EQ(lines.size(), 2u + 5);
      EXPECT_EQ(lines[0], "The pictures");
      continue;
    }
    if (p == 1) {
      // The footer comes first, the yEnc block after it.
      ASSERT_GT(lines.size(), 4u);
      EXPECT_EQ(lines[0], std::string(kFooterRule));
      lines.erase(lines.begin(), lines.begin() + 4);
    }
    std::vector<std::string> want = reference[static_cast<size_t>(p - 1)];
    if (p < 3) want.back().erase(want.back().find(" crc32="));  // the whole file's CRC on the last part only
    EXPECT_EQ(lines, want);
    EXPECT_EQ(dataLines, static_cast<int64_t>(want.size()) - 3);
    // The expected count is near the real one (escapes are about 1 in 64).
    EXPECT_NEAR(static_cast<double>(e.PartLines(p)), static_cast<double>(dataLines), 1.0);
  }
}

TEST(MultiPostYencTest, EmptyFileIsOnePartWithAnEmptyBlock) {
  TTempDir dir;
  TPostEntry e;
  e.shortDescription = "nothing";
  e.encoding = TPostEncoding::kYenc;
  ASSERT_TRUE(e.Prepare(dir.File("empty.bin", ""), 30));
  EXPECT_EQ(e.partCount, 1);
  EXPECT_EQ(e.linesToPost.load(), 0);
  TYencEncoder enc;
  ASSERT_TRUE(enc.Open(e.filePath));
  std::vector<std::string> lines = Lines(*TMultiPost::BuildYencPart(e, 1, enc));
  lines.erase(lines.begin(), lines.begin() + 4);
  EXPECT_EQ(lines, (std::vector<std::string>{"=ybegin part=1 total=1 line=128 size=0 name=empty.bin",
                                             "=ypart begin=1 end=0",
                                             "=yend size=0 part=1 pcrc32=00000000 crc32=00000000"}));
}

class MultiPostYencRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.config.retryCount = 1;
    rig_.config.numPostThreads = 1;
    rig_.config.Publish();
  }
  TPostEntry* Queue(const std::string& data) {
    TPostEntry e;
    e.shortDescription = "s";
    e.from = "a@b";
    e.encoding = TPostEncoding::kYenc;
    EXPECT_TRUE(e.Prepare(dir_.File("y.bin", data), 30));
    TPostEntry* entry = queue_.AddEntry(e);
    queue_.AddRef(entry);
    return entry;
  }
  void RunUntilDone(TPostEntry* entry, TFakeWorker::TScript script) {
    TFakeWorker worker(rig_.tasks, std::move(script));
    worker.Start();
    TMultiPost poster(rig_.Env(), queue_);
    poster.Start();
    ASSERT_TRUE(WaitUntil([&] { return poster.ThreadRec() != nullptr; }));
    rig_.threads.Wake(thread_number::multi_post);
    EXPECT_TRUE(WaitUntil([&] { return entry->HasFlag(post_flag::Done); }));
    poster.TerminateAndWait();
    worker.TerminateAndWait();
  }

  TTempDir dir_;
  TControllerRig rig_;
  TPostQueue queue_;
  std::mutex mutex_;
  std::vector<int32_t> parts_;
  int64_t dataLines_ = 0;
};

TEST_F(MultiPostYencRunTest, LinesToPostBecomeTheEncodedCount) {
  // Every fourth byte encodes to "=": far more escapes than the estimate assumes.
  std::string data = ref::RandomBytes(45 * 30 * 3 + 77, 22);
  for (size_t i = 0; i < data.size(); i += 4) data[i] = static_cast<char>(19);
  TPostEntry* e = Queue(data);
  const int64_t expected = e->linesToPost.load();
  RunUntilDone(e, [&](TTask& t, int) {
    std::lock_guard g(mutex_);
    parts_.push_back(t.part);
    EXPECT_EQ(*t.post->Subject(), e->PartSubject(t.part));
    for (size_t i = 0; i < t.post->BodyLineCount(); ++i) {
      const std::string_view l = t.post->BodyLine(i);
      if (!l.starts_with("=y") && !l.starts_with(kFooterRule) && !l.starts_with(kFooterPosted) &&
          !l.starts_with(kFooterAddress))
        ++dataLines_;
    }
    t.status = task_status::success;
  });
  EXPECT_EQ(parts_, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_STREQ(e->StatusText(), "Success");
  EXPECT_GT(e->linesToPost.load(), expected);
  EXPECT_EQ(e->linesToPost.load(), dataLines_);
  queue_.Release(e);
}

TEST_F(MultiPostYencRunTest, AFileThatShrinksWhilePostedEndsInError) {
  TPostEntry* e = Queue(ref::RandomBytes(45 * 30 * 3, 23));
  RunUntilDone(e, [&](TTask& t, int) {
    std::lock_guard g(mutex_);
    parts_.push_back(t.part);
    if (t.part == 1) {
      EXPECT_EQ(truncate(e->filePath.c_str(), 45 * 30 + 10), 0);
    }
    t.status = task_status::success;
  });
  // One part in flight at a time: part 2 is read after part 1 went out, finds
  // its bytes gone and is not posted, nor anything after it.
  EXPECT_EQ(parts_, (std::vector<int32_t>{1}));
  EXPECT_STREQ(e->StatusText(), "Error");
  const auto page = rig_.Page(thread_number::multi_post);
  bool logged = false;
  for (const auto& l : page)
    logged = logged || l.find("failed to encode file. Posts aborted.") != std::string::npos;
  EXPECT_TRUE(logged);
  queue_.Release(e);
}

}  // namespace
}  // namespace quillet
