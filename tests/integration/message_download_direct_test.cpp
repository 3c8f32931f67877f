// yEnc parts decoded as they arrive against the same articles through message
// files: a whole core downloads the same posts from the project's test server
// both ways (random part and line sizes, a damaged part, a missing part, a
// part posted twice, parts out of order, a stray line in the data, a part
// larger than its place, overlapping places, a single-part file), with
// incomplete files kept and deleted, and the decoded files, the folder, the
// reports, the history and the controller's log must be the same. A file cut
// off by the program's end resumes from the parts in place.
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
  int inPlace = 0;  // parts a restart found in place and did not fetch
};

// The files a cut-off download keeps in the folder (name ending -> path).
std::map<std::string, fs::path> KeptFiles(const fs::path& dir) {
  std::map<std::string, fs::path> kept;
  std::error_code ec;
  for (const auto& f : fs::recursive_directory_iterator(dir, ec)) {
    const std::string name = f.path().filename().string();
    if (!name.starts_with(".quillet-")) continue;
    kept[f.path().extension().string()] = f.path();
  }
  return kept;
}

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

  // Downloads every posted file into a fresh data folder. cut, when given,
  // runs once the files are queued, with the threads started, and may end
  // the program and start it again (the core is set up again after it).
  TOutcome Run(bool direct, bool deleteIncomplete, const std::function<void(TDownloadRig&)>& cut = nullptr) {
    TOutcome out;
    auto rig = std::make_unique<TDownloadRig>();
    auto configure = [&] {
      rig->SetServer(server_.Host(), server_.Port());
      TConfiguration& c = *rig->Core().config;
      c.deleteIncomplete = deleteIncomplete ? 1 : 0;
      c.postProcess = 0;  // its lines would come between ours at their own pace
      if (connections_ > 0) c.numThreads = connections_;
      c.Publish();
      rig->StartAll();
      rig->Core().messageDownload->SetDirectMinArticle(direct ? 0 : -1);
    };
    rig->SetServer(server_.Host(), server_.Port());
    TNewsGroup* group = rig->Subscribe(kGroup);
    rig->RunPass();
    configure();
    // A part posted twice may make a file of its own: every record is picked.
    size_t picked = 0;
    for (const std::string& name : names_) {
      for (THeaderRec* rec : rig->Records(group, name)) {
        THeaderRec* const one[] = {rec};
        picked += rig->Core().queue->AddHeaders(one, {}, group, 0) == 1 ? 1 : 0;
      }
    }
    EXPECT_GE(picked, names_.size());
    if (cut) {
      cut(*rig);
      configure();
    }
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
      // Where the record came from (the server, or the queue file after a
      // restart) is not the download's doing.
      const uint32_t flags = e->header->flags & ~(restartInTest_ ? header_flag::kOrigin | header_flag::Countable : 0u);
      out.history.push_back(rig->Text(e->header->subject) + " flags=" + std::to_string(flags) +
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
      if (line.find("is in place from an earlier start") != std::string::npos) {
        ++out.inPlace;  // only a download cut off says it
        continue;
      }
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
    ExpectSame(direct, files);
    // The articles that could not be taken as they came were fetched again.
    EXPECT_EQ(server_.CountCommands("ARTICLE"), fetchedOnce + refetched_);
  }

  static void ExpectSame(const TOutcome& direct, const TOutcome& files) {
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
  }

  TTestNewsServer server_;
  std::mt19937 rng_{2512};
  std::vector<std::string> names_;
  std::vector<TFixtureFile> posted_;
  int refetched_ = 0;  // articles the direct way fetches twice
  int connections_ = 0;  // 0: the rig's
  bool restartInTest_ = false;  // the history's records come from the queue file in one run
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

namespace quillet {
namespace {

// The program ends while a file downloads (a part held on the server) and
// starts again: the parts already written are not fetched again, unless
// their bytes or the record of them were damaged meanwhile, and the result
// is the message files' one.
TEST_F(DirectWriteTest, AFileCutOffByTheProgramsEndResumesWithoutFetchingWhatIsInPlace) {
  constexpr int kParts = 8;
  constexpr int kHeldAt = 4;  // one connection: parts 1-3 are in when the 4th is asked for
  Post(kParts, nullptr);
  connections_ = 1;
  restartInTest_ = true;
  server_.ClearLog();
  const TOutcome files = Run(false, false);
  ASSERT_EQ(server_.CountCommands("ARTICLE"), kParts);

  struct TCase {
    const char* what;
    // Harms what the cut left (the assembly file, the record); returns the
    // parts it costs.
    std::function<int(const fs::path& assembly, const fs::path& record)> harm;
  };
  const TCase cases[] = {
      {"left as it was", [](const fs::path&, const fs::path&) { return 0; }},
      {"a byte of the first part changed on disk",
       [](const fs::path& assembly, const fs::path&) {
         std::string bytes = test::ReadFile(assembly.string());
         bytes[10] = static_cast<char>(bytes[10] ^ 0x20);
         test::WriteFile(assembly.string(), bytes);
         return 1;
       }},
      {"the assembly file cut inside the last part in",
       [](const fs::path& assembly, const fs::path&) {
         fs::resize_file(assembly, fs::file_size(assembly) - 1);
         return 1;
       }},
      {"the record damaged",
       [](const fs::path&, const fs::path& record) {
         std::string bytes = test::ReadFile(record.string());
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
         test::WriteFile(record.string(), bytes);
         return kHeldAt - 1;
       }},
      {"the record gone (a crash before it was written)",
       [](const fs::path&, const fs::path& record) {
         fs::remove(record);
         return kHeldAt - 1;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    server_.ClearLog();
    server_.AddFault({.command = "ARTICLE", .occurrence = kHeldAt, .times = 1, .action = EFaultAction::Hold});
    int lost = -1;
    const TOutcome resumed = Run(true, false, [&](TDownloadRig& rig) {
      rig.Core().threads->Wake(thread_number::message_download);
      ASSERT_TRUE(rig.Loop().RunUntil([&] { return server_.Held() == 1; }, 30000));
      rig.Restart();
      server_.ClearFaults();
      server_.ReleaseHeld();
      const auto kept = KeptFiles(rig.Core().config->downloadDir);
      ASSERT_EQ(kept.size(), 2U) << "the assembly file and its record stay";
      lost = c.harm(kept.at(".part"), kept.at(".resume"));
    });
    ASSERT_GE(lost, 0);
    // The first start asked for kHeldAt articles; the second only for the rest.
    EXPECT_EQ(resumed.inPlace, kHeldAt - 1 - lost);
    EXPECT_EQ(server_.CountCommands("ARTICLE"), kHeldAt + kParts - resumed.inPlace);
    ExpectSame(resumed, files);
  }
}

}  // namespace
}  // namespace quillet
