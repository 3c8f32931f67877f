// yEnc parts decoded as they arrive against the same articles through message
// files: a whole core downloads the same posts from the project's test server
// both ways (random part and line sizes, a damaged part, a missing part, a
// part posted twice, parts out of order, a stray line in the data, a part
// larger than its place, overlapping places, a single-part file), with
// incomplete files kept and deleted, and the decoded files, the folder, the
// reports, the history and the controller's log must be the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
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

constexpr const char* kGroup = "alt.binaries.quillet.direct";

// Article text split at the blank line after its head.
std::pair<std::string, std::string> SplitArticle(const std::string& text) {
  const size_t at = text.find("\r\n\r\n");
  return {text.substr(0, at + 4), text.substr(at + 4)};
}

// The index of the n-th line of the text that starts with none of "=y"
// (a data line), and where it starts.
size_t DataLineAt(const std::string& text, int n) {
  size_t pos = text.find("=ypart");
  if (pos == std::string::npos) pos = text.find("=ybegin");
  for (int i = 0; i <= n; ++i) pos = text.find("\r\n", pos) + 2;
  return pos;
}

// Replaces the value of key= on the first line starting with lineStart.
void SetYencValue(std::string& text, const std::string& lineStart, const std::string& key, int64_t value) {
  const size_t line = text.find(lineStart);
  const size_t end = text.find("\r\n", line);
  const size_t at = text.find(" " + key + "=", line);
  ASSERT_LT(at, end);
  const size_t from = at + key.size() + 2;
  size_t to = from;
  while (text[to] >= '0' && text[to] <= '9') ++to;
  text.replace(from, to - from, std::to_string(value));
}

int64_t YencValue(const std::string& text, const std::string& lineStart, const std::string& key) {
  const size_t line = text.find(lineStart);
  const size_t at = text.find(" " + key + "=", line);
  return std::stoll(text.substr(at + key.size() + 2));
}

struct TOutcome {
  std::vector<std::string> reports;  // one line per file
  std::map<std::string, std::string> folder;  // the download folder: relative path -> bytes
  std::vector<std::string> history;
  std::vector<std::string> log;  // the controller's page, with the data folder as HOME
  int messageFilesLeft = 0;
};

class DirectWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    server_.AddGroup(kGroup);
  }

  // One file of `parts` parts in random sizes, changed by mangle before it is posted.
  void Post(int parts, const std::function<void(TFixtureFile&)>& mangle) {
    std::uniform_int_distribution<size_t> partSize(1500, 9000);
    std::uniform_int_distribution<int> lineLength(40, 200);
    auto files = BuildFixturePosts({.group = kGroup,
                                    .files = 1,
                                    .minParts = parts,
                                    .maxParts = parts,
                                    .partSize = partSize(rng_),
                                    .lineLength = lineLength(rng_),
                                    .seed = static_cast<uint32_t>(rng_()),
                                    .firstFile = static_cast<int>(names_.size())});
    if (mangle) mangle(files[0]);
    PostToServer(server_, kGroup, files);
    names_.push_back(files[0].name);
    posted_.push_back(files[0]);
  }

  // Downloads every posted file into a fresh data folder.
  TOutcome Run(bool direct, bool deleteIncomplete) {
    TOutcome out;
    auto rig = std::make_unique<TDownloadRig>();
    rig->SetServer(server_.Host(), server_.Port());
    TConfiguration& c = *rig->Core().config;
    c.deleteIncomplete = deleteIncomplete ? 1 : 0;
    c.postProcess = 0;  // its lines would come between ours at their own pace
    c.Publish();
    TNewsGroup* group = rig->Subscribe(kGroup);
    rig->RunPass();
    rig->StartAll();
    rig->Core().messageDownload->SetDirectMinArticle(direct ? 0 : -1);
    // A part posted twice may make a file of its own: every record is picked.
    size_t picked = 0;
    for (const std::string& name : names_) {
      for (THeaderRec* rec : rig->Records(group, name)) {
        THeaderRec* const one[] = {rec};
        picked += rig->Core().queue->AddHeaders(one, {}, group, 0) == 1 ? 1 : 0;
      }
    }
    EXPECT_GE(picked, names_.size());
    const std::string home = fs::path(rig->Core().config->downloadDir).parent_path().string();
    auto local = [&](std::string s) {
      for (size_t at; (at = s.find(home)) != std::string::npos;) s.replace(at, home.size(), "HOME");
      return s;
    };
    for (const auto& r : rig->Download(picked)) {
      out.reports.push_back(r.subject + " ok=" + std::to_string(r.ok) + " status=" + std::to_string(r.status) +
                            " error=" + r.error + " out=" + local(r.outputPath) +
                            " incomplete=" + std::to_string(r.incomplete) +
                            " deleted=" + std::to_string(r.deletedIncomplete));
    }
    for (TQueueEntry* e : rig->History()) {
      out.history.push_back(rig->Text(e->header->subject) + " flags=" + std::to_string(e->header->flags) +
                            " status=" + std::to_string(e->status) + " error=" + rig->Text(e->errorMessage) +
                            " name=" + rig->Text(e->fileName) + " path=" + local(rig->Text(e->path)));
    }
    const fs::path dl = rig->Core().config->downloadDir;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(dl, ec)) {
      if (f.is_regular_file()) out.folder[fs::relative(f.path(), dl).string()] = test::ReadFile(f.path().string());
    }
    // Every line the controller logged, once it reached its page.
    rig->Loop().RunUntil([] { return false; }, 200);
    for (const std::string& line :
         rig->Core().logs->Page(TLogRouter::PageForThread(thread_number::message_download)).Lines()) {
      if (line.find("qHdr") != std::string::npos) continue;  // an address
      // The order in which the workers return their parts varies.
      bool scheduling = false;
      for (const char* start : {"launching message task", "  task ", "Status: Task", "  return status"})
        scheduling = scheduling || line.starts_with(start);
      if (scheduling) continue;
      out.log.push_back(local(line));
    }
    out.messageFilesLeft = rig->MessageFiles();
    return out;
  }

  void Compare(bool deleteIncomplete) {
    SCOPED_TRACE(deleteIncomplete ? "incomplete files deleted" : "incomplete files kept");
    server_.ClearLog();
    const TOutcome files = Run(false, deleteIncomplete);
    const int fetchedOnce = server_.CountCommands("ARTICLE");
    server_.ClearLog();
    const TOutcome direct = Run(true, deleteIncomplete);
    EXPECT_EQ(direct.reports, files.reports);
    EXPECT_EQ(direct.history, files.history);
    EXPECT_EQ(direct.folder.size(), files.folder.size());
    for (const auto& [name, bytes] : files.folder) {
      const auto it = direct.folder.find(name);
      ASSERT_NE(it, direct.folder.end()) << name;
      EXPECT_TRUE(it->second == bytes) << name << ": " << it->second.size() << " bytes, not " << bytes.size();
    }
    EXPECT_EQ(direct.log.size(), files.log.size());
    for (size_t i = 0; i < std::min(direct.log.size(), files.log.size()); ++i) {
      if (direct.log[i] == files.log[i]) continue;
      ADD_FAILURE() << "log line " << i << " differs:\n  " << direct.log[i] << "\nnot\n  " << files.log[i];
      break;
    }
    EXPECT_EQ(direct.messageFilesLeft, 0);
    EXPECT_EQ(files.messageFilesLeft, 0);
    // The articles that could not be taken as they came were fetched again.
    EXPECT_EQ(server_.CountCommands("ARTICLE"), fetchedOnce + refetched_);
  }

  TTestNewsServer server_;
  std::mt19937 rng_{2512};
  std::vector<std::string> names_;
  std::vector<TFixtureFile> posted_;
  int refetched_ = 0;  // articles the direct way fetches twice
};

TEST_F(DirectWriteTest, TheSameArticlesGiveTheSameFilesStatesAndLogsBothWays) {
  Post(4, nullptr);  // whole, in order
  Post(1, nullptr);  // one part, "=ybegin" with its size and no "=ypart"
  Post(3, [](TFixtureFile& f) {  // a byte of part 2 changed: a CRC error
    std::string& t = f.parts[1].text;
    size_t at = DataLineAt(t, 3) + 4;
    while (t[at] == '=' || t[at - 1] == '=' || t[at] == '.') ++at;
    t[at] = t[at] == 'a' ? 'b' : 'a';
  });
  Post(4, [](TFixtureFile& f) { f.parts.erase(f.parts.begin() + 1); });  // part 2 never posted: a hole
  Post(3, [](TFixtureFile& f) {  // the last part never posted: the file stops short
    f.parts.pop_back();
  });
  Post(3, [](TFixtureFile& f) {  // part 2 posted twice
    TFixturePart again = f.parts[1];
    const size_t at = again.text.find(again.messageId);
    again.messageId.insert(1, "again.");
    again.text.replace(at, f.parts[1].messageId.size(), again.messageId);
    f.parts.push_back(again);
  });
  Post(4, [](TFixtureFile& f) {  // the articles of parts 2 and 3 carry each other's data
    auto [head2, body2] = SplitArticle(f.parts[1].text);
    auto [head3, body3] = SplitArticle(f.parts[2].text);
    f.parts[1].text = head2 + body3;
    f.parts[2].text = head3 + body2;
  });
  Post(3, [this](TFixtureFile& f) {  // a stray "=y" line inside part 2's data
    std::string& t = f.parts[1].text;
    t.insert(DataLineAt(t, 2), "=yjunk stray line\r\n");
    ++refetched_;
  });
  Post(3, [this](TFixtureFile& f) {  // part 2 decodes to more than its "=ypart" place
    std::string& t = f.parts[1].text;
    SetYencValue(t, "=ypart", "end", YencValue(t, "=ypart", "begin") + 10);
    ++refetched_;
  });
  Post(3, [](TFixtureFile& f) {  // part 3 claims the place of part 2
    std::string& t3 = f.parts[2].text;
    const std::string& t2 = f.parts[1].text;
    SetYencValue(t3, "=ypart", "begin", YencValue(t2, "=ypart", "begin"));
  });
  for (bool deleteIncomplete : {false, true}) Compare(deleteIncomplete);
}

}  // namespace
}  // namespace quillet
