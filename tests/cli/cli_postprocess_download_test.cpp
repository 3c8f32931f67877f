// The whole road after the download: sets made at test time with par2, 7z
// and zip, posted to the test server as yEnc articles, listed in an NZB file
// and fetched with quillet-cli nzb, which waits for the set's post-processing
// before it ends. Intact, damaged, missing and obfuscated files, split files,
// 7z volumes, zip, an encrypted 7z with and without the NZB's password, not
// enough recovery, no par2 program, post-processing switched off.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "decode/par2_name.h"
#include "support/encoders.h"
#include "support/fixture_posts.h"
#include "support/test_news_server.h"
#include "unit/postproc/postproc_test_util.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = "alt.binaries.quillet.sets";
constexpr size_t kPartSize = 16000;

// One file of a set as it goes to the server.
struct TSetFile {
  std::string name;    // the name in the subject and the yEnc header
  std::string data;    // what is posted
  bool posted = true;  // false: listed in the NZB, never on the server
};

// Makes the set's files in a scratch folder with the real tools: `make` runs
// in that folder and leaves the files to post there.
class CliPostDownloadTest : public ::testing::Test {
 public:
  void SetUp() override {
    QUILLET_NEED_TOOLS();
    ASSERT_TRUE(server_.Start()) << server_.LastError();
    server_.AddGroup(kGroup);
    auto r = Run({"config", "set", "hostname", "127.0.0.1:" + std::to_string(server_.Port())});
    ASSERT_EQ(r.code, 0) << r.err;
    fs::create_directories(work_);
  }
  test::TCliResult Run(const std::vector<std::string>& args) { return test::RunCli(sandbox_.Dir(), args); }
  int Tool(const std::vector<std::string>& argv) { return test::RunTool(argv, work_.string()); }
  fs::path Out() const { return fs::path(sandbox_.Home()) / "download" / "quillet.sets"; }

  // Every regular file of the scratch folder, as posted unless changed.
  std::map<std::string, TSetFile> Made() {
    std::map<std::string, TSetFile> files;
    for (const auto& n : test::FilesIn(work_)) files[n] = TSetFile{n, test::ReadFile(work_ / n)};
    return files;
  }

  // Posts the files and writes the NZB listing them (with a password meta
  // when one is given); returns its path.
  std::string Post(const std::map<std::string, TSetFile>& files, const std::string& password = "") {
    std::vector<TFixtureFile> listed;
    int f = 0;
    for (const auto& [key, file] : files) {
      TFixtureFile fx;
      fx.name = file.name;
      fx.from = "poster@example.com";
      fx.data = file.data;
      const auto bodies = ref::YencMultiPart(file.name, file.data, kPartSize);
      const int total = static_cast<int>(bodies.size());
      for (int p = 1; p <= total; ++p) {
        TFixturePart part;
        part.part = p;
        part.messageId = "<set." + std::to_string(++serial_) + "." + std::to_string(f) + "." + std::to_string(p) +
                         "@quillet.test>";
        fileOf_[part.messageId] = file.name;
        part.subject = "[" + std::to_string(f + 1) + "/" + std::to_string(files.size()) + "] - \"" + file.name +
                       "\" yEnc (" + std::to_string(p) + "/" + std::to_string(total) + ")";
        part.text = ref::Article({"From: " + fx.from, "Newsgroups: " + std::string(kGroup),
                                  "Subject: " + part.subject, "Message-ID: " + part.messageId},
                                 bodies[static_cast<size_t>(p - 1)]);
        fx.parts.push_back(std::move(part));
      }
      if (file.posted) {
        std::vector<TFixtureFile> one{fx};
        PostToServer(server_, kGroup, one);
      }
      listed.push_back(std::move(fx));
      ++f;
    }
    std::string nzb = BuildFixtureNzb({kGroup}, listed);
    if (!password.empty()) {
      const size_t at = nzb.find("<file");
      nzb.insert(at, "<head><meta type=\"password\">" + password + "</meta></head>\n");
    }
    const std::string path = sandbox_.Dir() + "/set" + std::to_string(serial_) + ".nzb";
    test::WriteFile(path, nzb);
    return path;
  }

  // The names of the files the server was asked for an article of since
  // the log was last cleared.
  std::set<std::string> Fetched() const {
    std::set<std::string> names;
    for (const auto& line : server_.CommandLines()) {
      const size_t at = line.find('<');
      if (strncasecmp(line.c_str(), "ARTICLE ", 8) != 0 || at == std::string::npos) continue;
      const auto it = fileOf_.find(line.substr(at));
      if (it != fileOf_.end()) names.insert(it->second);
    }
    return names;
  }

  test::TSandbox sandbox_;
  TTestNewsServer server_;
  std::map<std::string, std::string> fileOf_;  // message-id -> file name
  fs::path work_ = fs::path(sandbox_.Dir()) / "making";
  int serial_ = 0;
};

struct TCase {
  const char* what;
  // Makes the set in the scratch folder (the current folder of the tools)
  // and changes what is posted; returns the NZB password ("" : none).
  std::function<std::string(CliPostDownloadTest&, std::map<std::string, TSetFile>&)> post;
  const char* status;  // the set's post-processing status
  int code;            // quillet-cli's exit code (about the downloads: 1 when a file failed)
  // The files in the download folder afterwards (sorted), "dir/name" for unpacked ones.
  std::vector<std::string> after;
  // The recovery blocks of the par2 volumes the server was asked for: the
  // volumes wait in the queue until a repair needs them, and then only
  // enough of them are fetched.
  int fetchedBlocks = 0;
};

const std::string kA = test::RandomBytes(90000, 1);
const std::string kB = test::RandomBytes(50000, 2);

// Two plain files (23 and 13 blocks of 4 KB) and their par2 index with
// `recovery` blocks in volumes.
void PlainSet(CliPostDownloadTest& t, int recovery = 10) {
  test::WriteFile(t.work_ / "a.bin", kA);
  test::WriteFile(t.work_ / "b.bin", kB);
  EXPECT_EQ(t.Tool({"par2", "c", "-q", "-s4096", "-c" + std::to_string(recovery), "set.par2", "a.bin", "b.bin"}),
            0);
}

std::string Damaged(std::string data, size_t at, size_t n) {
  for (size_t i = at; i < at + n && i < data.size(); ++i) data[i] = static_cast<char>(~data[i]);
  return data;
}

std::vector<std::string> DownloadedFiles(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CliPostDownloadTest, EverySetEndsAsItsFilesAllow) {
  const std::vector<TCase> cases = {
      {"intact: verified only",
       [](auto& t, auto& files) {
         PlainSet(t);
         files = t.Made();
         return std::string();
       },
       "verified",
       0,
       {"a.bin", "b.bin"},
       0},
      {"one file damaged: repaired",
       [](auto& t, auto& files) {
         PlainSet(t);
         files = t.Made();
         files["a.bin"].data = Damaged(kA, 5000, 3000);
         return std::string();
       },
       "repaired",
       0,
       {"a.bin", "b.bin"},
       1},
      {"one file not on the server: repaired from the volumes",
       [](auto& t, auto& files) {
         PlainSet(t, 16);
         files = t.Made();
         files["b.bin"].posted = false;  // 13 blocks
         return std::string();
       },
       "repaired",
       1,
       {"a.bin", "b.bin"},
       13},
      {"a volume fetched for the repair is not on the server: others are fetched in a second round",
       [](auto& t, auto& files) {
         PlainSet(t, 24);  // volumes of 1, 2, 4, 8 and 9 blocks
         files = t.Made();
         files["b.bin"].posted = false;             // 13 blocks: 4 + 9 are fetched
         files["set.vol15+9.par2"].posted = false;  // then 9 more: 1 + 8
         return std::string();
       },
       "repaired",
       1,
       {"a.bin", "b.bin"},
       22},
      {"not enough recovery: repair failed, nothing deleted",
       [](auto& t, auto& files) {
         PlainSet(t, 10);
         files = t.Made();
         files["a.bin"].data = Damaged(kA, 100, 10);  // 1 block
         files["b.bin"].posted = false;               // 13 blocks
         return std::string();
       },
       "repair failed: 4 blocks missing",
       1,
       {"a.bin"},
       0},
      {"obfuscated names: renamed by the index",
       [](auto& t, auto& files) {
         PlainSet(t);
         files = t.Made();
         files["a.bin"].name = "f3b1c2d9e8a7.dat";
         files["b.bin"].name = "0x77aa55.dat";
         return std::string();
       },
       "verified",
       0,
       {"a.bin", "b.bin"},
       0},
      {"split files: joined and verified as the whole",
       [](auto& t, auto& files) {
         test::WriteFile(t.work_ / "movie.mkv", kA + kB);
         EXPECT_EQ(t.Tool({"par2", "c", "-q", "-s4096", "-c5", "movie.par2", "movie.mkv"}), 0);
         const std::string whole = kA + kB;
         test::WriteFile(t.work_ / "movie.mkv.001", whole.substr(0, 60000));
         test::WriteFile(t.work_ / "movie.mkv.002", whole.substr(60000, 60000));
         test::WriteFile(t.work_ / "movie.mkv.003", whole.substr(120000));
         fs::remove(t.work_ / "movie.mkv");
         files = t.Made();
         return std::string();
       },
       "verified",
       0,
       {"movie.mkv"},
       0},
      {"7z volumes: unpacked",
       [](auto& t, auto& files) {
         test::WriteFile(t.work_ / "payload.dat", kA);
         EXPECT_EQ(t.Tool({"7z", "a", "-bd", "-mx=0", "-v40k", "pack.7z", "payload.dat"}), 0);
         fs::remove(t.work_ / "payload.dat");
         EXPECT_EQ(t.Tool({"par2", "c", "-q", "-s4096", "-c4", "pack.par2", "pack.7z.001", "pack.7z.002",
                           "pack.7z.003"}),
                   0);
         files = t.Made();
         return std::string();
       },
       "unpacked",
       0,
       {"pack/payload.dat"},
       0},
      {"zip: unpacked",
       [](auto& t, auto& files) {
         test::WriteFile(t.work_ / "payload.dat", kB);
         EXPECT_EQ(t.Tool({"zip", "-q", "-0", "pack.zip", "payload.dat"}), 0);
         fs::remove(t.work_ / "payload.dat");
         EXPECT_EQ(t.Tool({"par2", "c", "-q", "-s4096", "-c2", "pack.par2", "pack.zip"}), 0);
         files = t.Made();
         return std::string();
       },
       "unpacked",
       0,
       {"pack/payload.dat"},
       0},
      {"encrypted 7z with the NZB's password: unpacked",
       [](auto& t, auto& files) {
         test::WriteFile(t.work_ / "payload.dat", kB);
         EXPECT_EQ(t.Tool({"7z", "a", "-bd", "-mx=0", "-mhe=on", "-pSecret 1", "enc.7z", "payload.dat"}), 0);
         fs::remove(t.work_ / "payload.dat");
         files = t.Made();
         return std::string("Secret 1");
       },
       "unpacked",
       0,
       {"enc/payload.dat"},
       0},
      {"encrypted 7z with a wrong password: password needed, nothing deleted",
       [](auto& t, auto& files) {
         test::WriteFile(t.work_ / "payload.dat", kB);
         EXPECT_EQ(t.Tool({"7z", "a", "-bd", "-mx=0", "-pSecret", "enc.7z", "payload.dat"}), 0);
         fs::remove(t.work_ / "payload.dat");
         files = t.Made();
         return std::string("wrong");
       },
       "password needed",
       0,
       {"enc.7z"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work_);
    fs::remove_all(Out());
    fs::create_directories(work_);
    std::map<std::string, TSetFile> files;
    std::string password;
    password = c.post(*this, files);
    if (HasFatalFailure()) return;
    const std::string nzb = Post(files, password);
    server_.ClearLog();
    const auto r = Run({"nzb", nzb});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find(": post-processing " + std::string(c.status)), std::string::npos) << r.out << r.err;
    const std::set<std::string> fetched = Fetched();
    int blocks = 0;
    for (const auto& name : fetched) blocks += Par2VolumeBlocks(name);
    EXPECT_EQ(blocks, c.fetchedBlocks) << r.out;
    // Each set ends once: the run waited for the volumes it let go.
    EXPECT_EQ(r.out.find(": post-processing ", r.out.find(": post-processing ") + 1), std::string::npos)
        << r.out;
    std::vector<std::string> got, par2;
    for (const auto& n : DownloadedFiles(Out())) (n.ends_with(".par2") ? par2 : got).push_back(n);
    for (const auto& want : c.after) {
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want << "\n" << r.out;
    }
    const bool whole = std::string(c.status) != "password needed" && c.code == 0;
    if (whole) {
      // A whole success leaves only the result; par2 files go with the archives.
      EXPECT_EQ(got, c.after) << r.out;
      if (std::string(c.status) == "unpacked") {
        EXPECT_TRUE(par2.empty()) << r.out;
      }
    } else {
      // A failure keeps every file that came (volumes never asked for did not).
      for (const auto& [key, f] : files)
        if (f.posted && (Par2VolumeBlocks(f.name) == 0 || fetched.count(f.name))) {
          EXPECT_TRUE(fs::exists(Out() / f.name)) << f.name << "\n" << r.out;
        }
    }
    for (const auto& name : c.after) {
      if (!whole && std::string(c.status) != "repaired") break;  // kept as they came
      const fs::path p = Out() / name;
      if (!fs::exists(p)) continue;
      const std::string data = test::ReadFile(p);
      const std::string base = p.filename().string();
      const std::map<std::string, std::string> expected = {
          {"a.bin", kA}, {"b.bin", kB}, {"movie.mkv", kA + kB}, {"payload.dat", data == kA ? kA : kB}};
      if (expected.count(base)) {
        EXPECT_TRUE(data == expected.at(base)) << name << " differs from what was posted";
      }
    }
  }
}

TEST_F(CliPostDownloadTest, AnImportsHistoryKeepsItsPostProcessingStatusInLaterRuns) {
  PlainSet(*this);
  auto files = Made();
  files["a.bin"].data = Damaged(kA, 5000, 3000);
  const auto r = Run({"nzb", Post(files)});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  ASSERT_NE(r.out.find(": post-processing repaired"), std::string::npos) << r.out;
  // Every quillet-cli run is a new process: the history comes from the data folder.
  for (int run = 0; run < 2; ++run) {
    const auto h = Run({"history"});
    EXPECT_EQ(h.code, 0) << h.err;
    for (const char* name : {"a.bin", "b.bin", "set.par2", "set.vol00+1.par2"}) {
      const size_t at = h.out.find("\"" + std::string(name) + "\"");
      ASSERT_NE(at, std::string::npos) << name << "\n" << h.out;
      const std::string line = h.out.substr(at, h.out.find('\n', at) - at);
      EXPECT_NE(line.find("[post-processing: repaired]"), std::string::npos) << line;
    }
    // The volumes the repair did not need never came and left the queue.
    EXPECT_EQ(h.out.find("set.vol01+2.par2"), std::string::npos) << h.out;
  }
  const auto q = Run({"queue"});
  EXPECT_NE(q.out.find("0 files"), std::string::npos) << q.out;
}

TEST_F(CliPostDownloadTest, FilesWhosePartsMatchTheBlocksAreNotReadAgain) {
  // Blocks of two 16000-byte parts: each block's checksum comes from the
  // checksums of the parts as they were written.
  test::WriteFile(work_ / "a.bin", kA);
  test::WriteFile(work_ / "b.bin", kB);
  ASSERT_EQ(Tool({"par2", "c", "-q", "-s32000", "-c2", "set.par2", "a.bin", "b.bin"}), 0);
  const auto r = Run({"nzb", Post(Made())});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Proven intact by the checksums of their parts as downloaded: 2 files"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(": post-processing verified"), std::string::npos) << r.out;
  EXPECT_TRUE(test::ReadFile(Out() / "a.bin") == kA);

  // Blocks that do not fall on part boundaries are read as before.
  fs::remove_all(work_);
  fs::remove_all(Out());
  fs::create_directories(work_);
  test::WriteFile(work_ / "a.bin", kA);
  ASSERT_EQ(Tool({"par2", "c", "-q", "-s24000", "-c2", "set.par2", "a.bin"}), 0);
  const auto again = Run({"nzb", Post(Made())});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("Proven intact"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(": post-processing verified"), std::string::npos) << again.out;
}

TEST_F(CliPostDownloadTest, WithoutThePar2ProgramASetIsStillVerifiedAndUnpacked) {
  test::WriteFile(work_ / "payload.dat", kB);
  ASSERT_EQ(Tool({"zip", "-q", "-0", "pack.zip", "payload.dat"}), 0);
  fs::remove(work_ / "payload.dat");
  ASSERT_EQ(Tool({"par2", "c", "-q", "-s4096", "-c2", "pack.par2", "pack.zip"}), 0);
  const std::string nzb = Post(Made());
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", (sandbox_.Dir() + "/no-programs-here").c_str(), 1);
  const auto r = Run({"nzb", nzb});
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("The par2 program was not found: repair is off"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": post-processing unpacked"), std::string::npos) << r.out;
  EXPECT_TRUE(test::ReadFile(Out() / "pack" / "payload.dat") == kB);
}

TEST_F(CliPostDownloadTest, SwitchedOffTheFilesStayAsDownloaded) {
  test::WriteFile(work_ / "payload.dat", kB);
  ASSERT_EQ(Tool({"zip", "-q", "-0", "pack.zip", "payload.dat"}), 0);
  fs::remove(work_ / "payload.dat");
  ASSERT_EQ(Tool({"par2", "c", "-q", "-s4096", "-c2", "pack.par2", "pack.zip"}), 0);
  ASSERT_EQ(Run({"config", "set", "postProcess", "0"}).code, 0);
  const auto r = Run({"nzb", Post(Made())});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("post-processing"), std::string::npos) << r.out;
  EXPECT_EQ(DownloadedFiles(Out()), test::FilesIn(work_)) << r.out;
}

TEST_F(CliPostDownloadTest, UnpackWithoutDeletingKeepsTheArchives) {
  test::WriteFile(work_ / "payload.dat", kA);
  ASSERT_EQ(Tool({"zip", "-q", "-0", "pack.zip", "payload.dat"}), 0);
  fs::remove(work_ / "payload.dat");
  ASSERT_EQ(Run({"config", "set", "postDeleteAfter", "0"}).code, 0);
  const auto r = Run({"nzb", Post(Made())});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("post-processing unpacked"), std::string::npos) << r.out;
  EXPECT_TRUE(test::ReadFile(Out() / "pack" / "payload.dat") == kA);
  EXPECT_TRUE(fs::exists(Out() / "pack.zip"));
}

}  // namespace
}  // namespace quillet
