// Files whose bytes go missing on the way, through the real workers against
// the project's test server: a message file gone before it is decoded, an
// output name the file system cannot take. None of them may end "Success";
// a name that is merely too long is cut to fit and the file is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/log_router.h"
#include "engine/thread_manager.h"
#include "integration/download_rig.h"
#include "support/fixture_posts.h"
#include "support/test_news_server.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::TDownloadRig;

class MessageDownloadLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    rig_.SetServer(server_.Host(), server_.Port());
    server_.AddGroup(kGroup);
  }

  // Posts `count` yEnc files of `parts` parts; with yencName set, their
  // "=ybegin" lines carry that name instead of their own (the subjects keep
  // theirs, so each can still be picked).
  std::vector<TFixtureFile> Post(int count, int parts, const std::string& yencName = {}) {
    auto files = BuildFixturePosts({.group = kGroup,
                                    .files = count,
                                    .minParts = parts,
                                    .maxParts = parts,
                                    .partSize = 2000,
                                    .seed = ++seed_,
                                    .firstFile = posted_});
    posted_ += count;
    if (!yencName.empty()) {
      for (auto& f : files) {
        for (auto& p : f.parts) {
          const std::string from = "name=" + f.name + "\r\n";
          const size_t at = p.text.find(from);
          EXPECT_NE(at, std::string::npos);
          if (at != std::string::npos) p.text.replace(at, from.size(), "name=" + yencName + "\r\n");
        }
      }
    }
    PostToServer(server_, kGroup, files);
    return files;
  }
  TNewsGroup* Group() {
    if (!group_) group_ = rig_.Subscribe(kGroup);
    return group_;
  }
  std::vector<std::string> ControllerLog() {
    return rig_.Core().logs->Page(TLogRouter::PageForThread(thread_number::message_download)).Lines();
  }
  bool Logged(const std::string& line) {
    for (const auto& l : ControllerLog())
      if (l == line) return true;
    return false;
  }

  static constexpr const char* kGroup = "alt.binaries.quillet.losses";
  TTestNewsServer server_;
  TDownloadRig rig_;
  TNewsGroup* group_ = nullptr;
  uint32_t seed_ = 40;
  int posted_ = 0;
};

TEST_F(MessageDownloadLossTest, AMessageFileGoneBeforeDecodingFailsTheFile) {
  const auto files = Post(1, 3);
  Group();
  rig_.RunPass();
  TCoreContext& core = rig_.Core();
  core.config->numThreads = 1;  // the parts come one after the other
  core.config->Publish();
  // While the last part is slow in coming, the message files of the first
  // two are removed (as another program cleaning the work folder would).
  TFaultRule slow;
  slow.command = "ARTICLE";
  slow.contains = "ARTICLE " + std::to_string(files[0].parts[2].number);
  slow.action = EFaultAction::Stall;
  slow.delay = std::chrono::milliseconds(1000);
  slow.times = 1;
  server_.AddFault(slow);
  ASSERT_TRUE(rig_.Pick(Group(), files[0].name));
  int removed = -1;
  const auto reports = rig_.Download(1, 60000, [&] {
    if (removed >= 0 || server_.CountCommands(slow.contains) == 0) return;
    removed = 0;
    std::error_code ec;
    for (size_t i = 0; i < 2; ++i) {
      const fs::path file = fs::path(core.config->workDir) /
                            (std::string(kGroup) + "_" + std::to_string(files[0].parts[i].number) + ".msg");
      removed += fs::remove(file, ec) ? 1 : 0;
    }
  });
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(removed, 2);
  EXPECT_FALSE(reports[0].ok);
  EXPECT_EQ(reports[0].error, "the message file of part 1 could not be read");
  // The log lines reach their page through the main loop.
  EXPECT_TRUE(rig_.Loop().RunUntil(
      [&] { return Logged("Error: the message file of part 1 could not be read"); }, 10000));
  const auto history = rig_.History();
  ASSERT_EQ(history.size(), 1U);
  EXPECT_TRUE(TestFlags(*history[0]->header, header_flag::Error));
  EXPECT_FALSE(TestFlags(*history[0]->header, header_flag::Success));
  EXPECT_EQ(StatusText(*history[0]->header), "Error");
  EXPECT_EQ(rig_.MessageFiles(), 0);
}

TEST_F(MessageDownloadLossTest, AnOutputThatCannotBeWrittenFailsTheFile) {
  // Files of this process may grow to 100 KB: the message files (about
  // 62 KB each) fit, the decoded file of 120 to 180 KB does not.
  auto files = BuildFixturePosts(
      {.group = kGroup, .files = 1, .minParts = 3, .maxParts = 3, .partSize = 60000, .seed = 51});
  PostToServer(server_, kGroup, files);
  Group();
  rig_.RunPass();
  ASSERT_TRUE(rig_.Pick(Group(), files[0].name));
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = before;
  small.rlim_cur = 100000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto reports = rig_.Download(1);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_FALSE(reports[0].ok);
  EXPECT_EQ(reports[0].error, "failed to write the decoded file");
  const auto history = rig_.History();
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(StatusText(*history[0]->header), "Error");
}

TEST_F(MessageDownloadLossTest, OutputNamesTheFileSystemCannotTakeFailTheFile) {
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"a slash", "/"},
      {"the parent folder", "../.."},
      {"a folder and nothing", "dir/"},
  };
  std::vector<std::vector<TFixtureFile>> posted;
  for (const auto& c : cases) posted.push_back(Post(1, 2, c.name));
  Group();
  rig_.RunPass();
  for (const auto& files : posted) ASSERT_TRUE(rig_.Pick(Group(), files[0].name));
  const auto reports = rig_.Download(std::size(cases));
  ASSERT_EQ(reports.size(), std::size(cases));
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_FALSE(reports[i].ok);
    EXPECT_EQ(reports[i].error, "the decoded file could not be created");
    EXPECT_TRUE(reports[i].outputPath.empty()) << reports[i].outputPath;
  }
  for (TQueueEntry* e : rig_.History()) EXPECT_EQ(StatusText(*e->header), "Error");
  // Nothing was written into the download folder or beside it.
  std::error_code ec;
  const fs::path downloads = rig_.Core().config->downloadDir;
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(downloads, ec)) {
    if (e.is_regular_file()) written.push_back(e.path().string());
  }
  EXPECT_TRUE(written.empty()) << written.front();
  EXPECT_FALSE(fs::exists(downloads.parent_path() / "dir"));
}

TEST_F(MessageDownloadLossTest, ANameTooLongIsCutToFitKeepingItsExtensionAndRoomForACopy) {
  // The same over-long name twice: the second copy gets its "(1)".
  const std::string name = std::string(300, 'x') + "-holiday.mkv";
  const auto first = Post(1, 2, name);
  const auto second = Post(1, 2, name);
  Group();
  rig_.RunPass();
  ASSERT_TRUE(rig_.Pick(Group(), first[0].name));
  ASSERT_TRUE(rig_.Pick(Group(), second[0].name));
  const auto reports = rig_.Download(2);
  ASSERT_EQ(reports.size(), 2U);
  const std::vector<const std::vector<TFixtureFile>*> files = {&first, &second};
  std::vector<std::string> names;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(reports[i].ok) << reports[i].error;
    ASSERT_FALSE(reports[i].outputPath.empty());
    const fs::path out = reports[i].outputPath;
    names.push_back(out.filename().string());
    EXPECT_EQ(out.extension(), ".mkv");
    EXPECT_LT(out.filename().string().size(), 255U);
    // The decoder's path limit holds for the copy's name as well.
    EXPECT_LE(out.string().size(), 251U);
    EXPECT_EQ(test::ReadFile(out), (*files[i])[0].data);
  }
  ASSERT_EQ(names.size(), 2U);
  const std::string stem = names[0].substr(0, names[0].size() - 4);
  EXPECT_EQ(stem.find_first_not_of('x'), std::string::npos) << names[0];
  EXPECT_EQ(names[1], stem + "(1).mkv");
}

}  // namespace
}  // namespace quillet
