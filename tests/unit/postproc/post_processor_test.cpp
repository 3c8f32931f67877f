/*
 * Runs PostProcess end to end on a folder built at test time. MakeSet uses 7z to split two files
 * into 40 KB volumes and par2 to write 4 KB-block recovery data over them. Each test then damages,
 * removes, renames, encrypts or starves that set of space, and checks the TPostResult, the files
 * left in the folder and the log. Run collects every log line into log_ so a failed assertion can
 * print it. MakeSet records volumes_ and before_ (the folder as downloaded), so fixture tests call
 * it before Run.
 */
#include "postproc/post_processor.h"

#include <gtest/gtest.h>

#include "unit/postproc/postproc_test_util.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::FilesIn;
using test::RandomBytes;
using test::ReadFile;
using test::RunTool;
using test::TTempDir;

// A downloaded set: a 7z archive of two files in 40 KB volumes and par2
// files over the volumes (4 KB blocks, `recovery` blocks).
class PostProcessTest : public ::testing::Test {
 protected:
  // The sources go into a "src" subfolder that is deleted after 7z runs, so the top folder holds
  // only volumes. volumes_ is read before par2 runs, so it names the 7z volumes alone. archiveArgs
  // are inserted before the archive name so that 7z reads them as switches.
  void MakeSet(int recovery, const std::vector<std::string>& archiveArgs = {}) {
    QUILLET_NEED_TOOLS();
    const fs::path src = dir_.path() / "src";
    fs::create_directories(src);
    test::WriteFile(src / "movie.bin", movie_);
    test::WriteFile(src / "notes.txt", notes_);
    std::vector<std::string> args{"7z", "a", "-v40k", "-mx=0"};
    args.insert(args.end(), archiveArgs.begin(), archiveArgs.end());
    args.insert(args.end(), {(dir_.path() / "show.7z").string(), "movie.bin", "notes.txt"});
    ASSERT_EQ(RunTool(args, src.string()), 0);
    fs::remove_all(src);
    volumes_ = FilesIn(dir_.path());
    // 100000 random bytes stored with -mx=0 (no compression) come to more than 80 KB, so 40 KB
    // volumes give at least three.
    ASSERT_GE(volumes_.size(), 3u);
    // -s4096 makes 4 KB blocks and -c sets the recovery block count, so a 40 KB volume spans 10
    // blocks.
    std::vector<std::string> par{"par2", "c", "-q", "-s4096", "-c" + std::to_string(recovery), "show.par2"};
    par.insert(par.end(), volumes_.begin(), volumes_.end());
    ASSERT_EQ(RunTool(par, dir_.str()), 0);
    // This snapshot includes the par2 files, so tests that expect nothing deleted compare the
    // whole folder against it.
    before_ = FilesIn(dir_.path());
  }

  // Any log callback already in o is replaced, so tests capture the log only through log_.
  TPostResult Run(TPostOptions o = {}) {
    o.log = [this](std::string_view line) { log_ += std::string(line) + "\n"; };
    return PostProcess(dir_.str(), {}, o);
  }

  void ExpectUnpacked() {
    EXPECT_EQ(ReadFile(dir_.path() / "show" / "movie.bin"), movie_);
    EXPECT_EQ(ReadFile(dir_.path() / "show" / "notes.txt"), notes_);
  }

  TTempDir dir_{"postproc"};
  // A fixed seed gives the same incompressible bytes on every run.
  const std::string movie_ = RandomBytes(100000, 11);
  const std::string notes_ = "the notes\n";
  std::vector<std::string> volumes_, before_;
  std::string log_;
};

TEST_F(PostProcessTest, IntactSetIsVerifiedUnpackedAndCleanedUp) {
  MakeSet(4);
  std::vector<std::string> stages;
  TPostOptions o;
  // Only changes of stage are recorded and the fraction is ignored, so many reports of one stage
  // count once.
  o.progress = [&](std::string_view stage, double) {
    if (stages.empty() || stages.back() != stage) stages.emplace_back(stage);
  };
  const TPostResult r = Run(o);
  ASSERT_TRUE(r.ok) << r.status << "\n" << log_;
  EXPECT_EQ(r.status, "unpacked");
  EXPECT_FALSE(r.repaired);
  ExpectUnpacked();
  // Archives and par2 files are gone; only the unpacked folder is left.
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
  // An intact set passes through no repair stage.
  EXPECT_EQ(stages, (std::vector<std::string>{"Verifying", "Unpacking"}));
  EXPECT_NE(log_.find("Verified: "), std::string::npos) << log_;
}

TEST_F(PostProcessTest, DamagedVolumeIsRepairedThenUnpacked) {
  MakeSet(8);
  // Flipping bytes 5000 to 7999 touches only block 1 of the second volume (4096 to 8191), well
  // within the 8 recovery blocks.
  test::Damage(dir_.path() / volumes_[1], 5000, 3000);
  const TPostResult r = Run();
  ASSERT_TRUE(r.ok) << r.status << "\n" << log_;
  EXPECT_TRUE(r.repaired);
  EXPECT_EQ(r.status, "unpacked");
  ExpectUnpacked();
  EXPECT_TRUE(FilesIn(dir_.path()).empty()) << "the damaged copy par2 kept goes too";
}

TEST_F(PostProcessTest, MissingVolumeRepairedWithoutUnpackIsReportedRepaired) {
  MakeSet(12);
  // The first volume spans 10 blocks of 4 KB, which the 12 recovery blocks can rebuild.
  fs::remove(dir_.path() / volumes_[0]);
  TPostOptions o;
  o.unpack = false;
  const TPostResult r = Run(o);
  ASSERT_TRUE(r.ok) << r.status << "\n" << log_;
  EXPECT_EQ(r.status, "repaired");
  // With unpacking off, the rebuilt volume comes back under its own name, so the listing matches
  // the one taken before the volume was removed.
  EXPECT_EQ(FilesIn(dir_.path()), before_) << "without unpacking, archives and par2 files stay";
}

TEST_F(PostProcessTest, NotEnoughRecoveryFailsAndDeletesNothing) {
  MakeSet(2);
  // Bytes 0 to 19999 cover blocks 0 to 4 because 4 × 4096 = 16384 is below 19999. Five bad blocks
  // against 2 recovery blocks leave 5 − 2 = 3 missing, which the status reports.
  test::Damage(dir_.path() / volumes_[0], 0, 20000);  // 5 blocks of 4 KB
  const auto damaged = ReadFile(dir_.path() / volumes_[0]);
  const TPostResult r = Run();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, "repair failed: 3 blocks missing") << log_;
  EXPECT_EQ(r.blocksMissing, 3);
  EXPECT_EQ(FilesIn(dir_.path()), before_);
  // A failed repair writes nothing back; the damaged volume stays byte for byte as it was.
  EXPECT_EQ(ReadFile(dir_.path() / volumes_[0]), damaged);
  EXPECT_FALSE(fs::exists(dir_.path() / "show"));
}

// The par2 index still holds the first names, so each renamed volume is matched to it by content
// and given its name back. That is why renamed equals the volume count and the listing equals
// before_.
TEST_F(PostProcessTest, ObfuscatedNamesAreRenamedFromTheIndex) {
  MakeSet(2);
  for (size_t i = 0; i < volumes_.size(); ++i)
    fs::rename(dir_.path() / volumes_[i], dir_.path() / ("a8f3c" + std::to_string(i) + "e1.bin"));
  TPostOptions o;
  o.unpack = false;
  const TPostResult r = Run(o);
  ASSERT_TRUE(r.ok) << r.status << "\n" << log_;
  EXPECT_EQ(r.status, "verified");
  EXPECT_EQ(r.renamed, static_cast<int>(volumes_.size()));
  EXPECT_EQ(FilesIn(dir_.path()), before_);
}

// The index is made over the whole file, which is then replaced by pieces of 30000, 30000 and
// 10000 bytes. The pieces must be joined back into video.mkv before it can verify.
TEST_F(PostProcessTest, SplitFilesAreJoinedAndVerifiedAsTheWhole) {
  QUILLET_NEED_TOOLS();
  const std::string whole = RandomBytes(70000, 12);
  dir_.File("video.mkv", whole);
  ASSERT_EQ(RunTool({"par2", "c", "-q", "-s4096", "-c2", "video.par2", "video.mkv"}, dir_.str()), 0);
  fs::remove(dir_.path() / "video.mkv");
  dir_.File("video.mkv.001", whole.substr(0, 30000));
  dir_.File("video.mkv.002", whole.substr(30000, 30000));
  dir_.File("video.mkv.003", whole.substr(60000));
  TPostOptions o;
  o.deleteAfter = false;
  const TPostResult r = Run(o);
  ASSERT_TRUE(r.ok) << r.status << "\n" << log_;
  EXPECT_EQ(r.status, "verified");
  EXPECT_EQ(r.joined, 1);
  EXPECT_EQ(ReadFile(dir_.path() / "video.mkv"), whole);
  EXPECT_TRUE(fs::exists(dir_.path() / "video.mkv.001")) << "kept with --no-delete";
}

// The par2 program path does not exist. An intact set still verifies, but a damaged one cannot be
// repaired.
TEST_F(PostProcessTest, WithoutThePar2ProgramADamagedSetFailsAndAnIntactOneIsVerified) {
  MakeSet(4);
  TPostOptions o;
  o.par2Program = "/nonexistent/par2";
  o.unpack = false;
  EXPECT_EQ(Run(o).status, "verified");
  test::Damage(dir_.path() / volumes_[0], 100, 10);
  // Cleared so the search below sees only the second run's log.
  log_.clear();
  const TPostResult r = Run(o);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, "repair failed: par2 is not installed");
  EXPECT_NE(log_.find("The par2 program was not found: repair is off"), std::string::npos) << log_;
  EXPECT_EQ(FilesIn(dir_.path()), before_);
}

TEST_F(PostProcessTest, EncryptedSetNeedsItsPassword) {
  // -p sets the password and -mhe=on also encrypts the headers, so the file names are hidden as
  // well.
  MakeSet(2, {"-pletmein", "-mhe=on"});
  const TPostResult without = Run();
  EXPECT_FALSE(without.ok);
  EXPECT_EQ(without.status, "password needed");
  EXPECT_EQ(FilesIn(dir_.path()), before_);
  TPostOptions o;
  o.password = "letmein";
  const TPostResult with = Run(o);
  ASSERT_TRUE(with.ok) << with.status << "\n" << log_;
  ExpectUnpacked();
}

TEST_F(PostProcessTest, FullDiskDuringUnpackKeepsTheArchives) {
  MakeSet(2);
  int calls = 0;
  TPostOptions o;
  // The first two queries report 1 TiB and later ones 1000 bytes, so the early checks pass and a
  // later check, made while unpacking, fails.
  o.freeSpace = [&](const std::string&) -> int64_t { return ++calls <= 2 ? int64_t(1) << 40 : 1000; };
  const TPostResult r = Run(o);
  EXPECT_FALSE(r.ok);
  // rfind at position 0 returns 0 only when the status starts with that text.
  EXPECT_EQ(r.status.rfind("not enough free space", 0), 0u) << r.status;
  EXPECT_EQ(FilesIn(dir_.path()), before_);
  EXPECT_FALSE(fs::exists(dir_.path() / "show" / "movie.bin"));
}

// Only the downloaded archives are unpacked: a zip that comes out of one is
// a file of the result like any other.
TEST_F(PostProcessTest, AnArchiveInsideTheUnpackedFilesIsNotUnpackedAgain) {
  // Both zips are made with -0 (stored). outer.zip is the downloaded archive and holds inner.zip,
  // which must come out untouched.
  QUILLET_NEED_TOOLS();
  const fs::path src = dir_.path() / "src";
  fs::create_directories(src);
  test::WriteFile(src / "movie.bin", movie_);
  ASSERT_EQ(RunTool({"zip", "-q", "-0", "inner.zip", "movie.bin"}, src.string()), 0);
  ASSERT_EQ(RunTool({"zip", "-q", "-0", (dir_.path() / "outer.zip").string(), "inner.zip"}, src.string()), 0);
  const std::string inner = ReadFile(src / "inner.zip");
  fs::remove_all(src);
  ASSERT_EQ(RunTool({"par2", "c", "-q", "-s4096", "-c2", "outer.par2", "outer.zip"}, dir_.str()), 0);
  const TPostResult r = Run();
  ASSERT_TRUE(r.ok) << r.status << "\n" << log_;
  EXPECT_EQ(r.status, "unpacked");
  // The unpack folder is named after the archive set, here "outer".
  EXPECT_EQ(FilesIn(dir_.path() / "outer"), (std::vector<std::string>{"inner.zip"}));
  EXPECT_EQ(ReadFile(dir_.path() / "outer" / "inner.zip"), inner);
  EXPECT_FALSE(fs::exists(dir_.path() / "outer" / "inner"));
  EXPECT_FALSE(fs::exists(dir_.path() / "outer" / "movie.bin"));
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

TEST(ArchiveNames, VolumesInOrder) {
  const std::vector<std::string> names = {
      "b.part10.rar", "b.part02.rar", "b.part1.rar", "old.r01",  "old.rar",  "old.r00",
      "z.zip",        "s.7z.002",     "s.7z.001",    "s.7z.003", "lone.7z",  "x.7z.002",
      "cut.001",      "cut.002",      "cut.004",     "film.001", "film.002", "other.txt"};
  // Per the expected lines, rar parts sort by number (part1, part02, part10), a .rar comes before
  // its .r00 and .r01, and sets sort by name. x.7z.002, with no .001, forms no set.
  const auto sets = FindArchiveSets(names);
  std::vector<std::string> got;
  for (const auto& s : sets) {
    std::string line = s.name + ":";
    for (const auto& v : s.volumes) line += " " + v;
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"b: b.part1.rar b.part02.rar b.part10.rar", "lone: lone.7z",
                                           "old: old.rar old.r00 old.r01", "s: s.7z.001 s.7z.002 s.7z.003",
                                           "z: z.zip"}));
  const auto splits = FindSplitSets(names);
  // Only runs numbered from .001 with no gap count as split files. cut.001, cut.002 and cut.004
  // lack .003, so film is the only one.
  ASSERT_EQ(splits.size(), 1u) << "cut has a gap";
  EXPECT_EQ(splits[0].name, "film");
  EXPECT_EQ(splits[0].volumes, (std::vector<std::string>{"film.001", "film.002"}));
}

}  // namespace
}  // namespace quillet
