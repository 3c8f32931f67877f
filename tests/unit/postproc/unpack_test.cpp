/*
 * Tests the unpacking layer from the bottom up. SafeEntryPath and SafeLinkTarget judge raw entry
 * names, TEntryWriter creates files without following links already in the folder, and
 * UnpackArchive extracts archives. The archives are built either by WriteArchive through
 * libarchive, so entries can carry hostile names, links and device nodes, or by the real 7z and
 * zip programs for byte-exact and password cases. freeSpace callbacks return chosen sizes to drive
 * the out-of-space paths, and Tree lists what ended up below a folder so a whole result can be
 * compared at once.
 */
#include "postproc/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "postproc/entry_writer.h"
#include "unit/postproc/postproc_test_util.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::RandomBytes;
using test::ReadFile;
using test::RunTool;
using test::TTempDir;

TEST(EntryPath, Checks) {
  struct {
    const char* raw;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"a.txt", "a.txt"},
      {"dir/sub/a.txt", "dir/sub/a.txt"},
      {"./dir//a.txt", "dir/a.txt"},
      {"win\\style\\a.txt", "win/style/a.txt"},
      {"bell\x07name\n.txt", "bell_name_.txt"},
      {"del\x7f.txt", "del_.txt"},
      {"/etc/passwd", nullptr},
      {"\\server\\share", nullptr},
      {"C:evil", nullptr},
      {"../up.txt", nullptr},
      {"dir/../../up.txt", nullptr},
      {"dir\\..\\up.txt", nullptr},
      {"", nullptr},
      {"./", nullptr},
  };
  for (const auto& c : cases) {
    std::string out, why;
    const bool ok = SafeEntryPath(c.raw, &out, &why);
    EXPECT_EQ(ok, c.out != nullptr) << c.raw;
    // The cleaned name is checked only for accepted entries, since out is meaningless when
    // refused.
    if (c.out && ok) {
      EXPECT_EQ(out, c.out) << c.raw;
    }
    if (!c.out) {
      EXPECT_FALSE(why.empty()) << c.raw;
    }
  }
  EXPECT_TRUE(SafeLinkTarget("sub/file"));
  EXPECT_TRUE(SafeLinkTarget("file"));
  EXPECT_FALSE(SafeLinkTarget("/etc/passwd"));
  EXPECT_FALSE(SafeLinkTarget("../x"));
  EXPECT_FALSE(SafeLinkTarget("a/../../x"));
  EXPECT_FALSE(SafeLinkTarget(""));
}

TEST(EntryWriter, DoesNotWriteThroughALinkAlreadyInTheFolder) {
  TTempDir root("ewroot"), outside("ewout");
  // "link" in the output folder points at another folder, so creating "link/evil.txt" would land
  // outside unless the writer refuses to go through it.
  ASSERT_EQ(::symlink(outside.str().c_str(), (root.path() / "link").c_str()), 0);
  TEntryWriter writer(root.str());
  std::string why;
  EXPECT_LT(writer.CreateFile("link/evil.txt", &why), 0);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // A link in place of the file itself is replaced, not followed.
  test::WriteFile(outside.path() / "target", "keep");
  // Here the file name itself is a link to an outside file. Writing must replace the link with a
  // real file, so the outside target keeps "keep".
  ASSERT_EQ(::symlink((outside.path() / "target").c_str(), (root.path() / "file").c_str()), 0);
  const int fd = writer.CreateFile("file", &why);
  ASSERT_GE(fd, 0) << why;
  ASSERT_EQ(::write(fd, "new", 3), 3);
  ::close(fd);
  EXPECT_EQ(ReadFile(outside.path() / "target"), "keep");
  EXPECT_EQ(ReadFile(root.path() / "file"), "new");
}

// An archive written with libarchive, so that entries can carry any name
// and type.
struct TEntrySpec {
  // The type defaults to a regular file. link is used only for symlink entries, and data only for
  // regular ones.
  TEntrySpec(std::string n, std::string d, mode_t t = AE_IFREG, std::string l = {})
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)) {}
  std::string name;
  std::string data;
  mode_t type;
  std::string link;  // for AE_IFLNK
};

// Writes zip or restricted pax (tar) entries. Non-regular entries get size 0 and no data, and a
// character device gets a device number. An ASSERT failure returns from this function early, so
// callers see a broken archive rather than a stop.
void WriteArchive(const std::string& path, bool zip, const std::vector<TEntrySpec>& entries) {
  archive* a = archive_write_new();
  if (zip)
    archive_write_set_format_zip(a);
  else
    archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, e.type);
    archive_entry_set_perm(en, 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(en, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(en, makedev(1, 3));
    archive_entry_set_size(en, e.type == AE_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
    ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK) << e.name;
    if (e.type == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Every path below dir (relative), files and links, sorted.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory() || e.is_symlink()) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Unpack, HostileEntriesWriteNothingOutsideTheFolder) {
  TTempDir base("hostile");
  // The target is two levels below base, so "../../" from the target reaches base, where the
  // escape checks look.
  const fs::path target = base.path() / "set" / "inner";
  fs::create_directories(target);
  for (bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "tar");
    const std::string archivePath = base.str() + (zip ? "/h.zip" : "/h.tar");
    std::vector<TEntrySpec> entries = {
        {"../escaped.txt", "up"},
        {"sub/../../escaped2.txt", "up"},
        {base.str() + "/absolute.txt", "abs"},
        {"ok/good.txt", "good"},
        {"ctl\x01name\x1b.txt", "ctl"},
        {"linkout", "", AE_IFLNK, "../../"},
        {"linkabs", "", AE_IFLNK, "/etc"},
        {"linkin", "", AE_IFLNK, "ok/good.txt"},
    };
    // Only the tar format carries the character device entry.
    if (!zip) entries.push_back({"null-device", "", AE_IFCHR});
    // Had the link pointing out been made, this would go through it; it
    // goes into a real folder of that name instead.
    entries.push_back({"linkout/through.txt", "through"});
    WriteArchive(archivePath, zip, entries);
    fs::remove_all(target);
    fs::create_directories(target);
    std::vector<std::string> logged;
    TUnpackOptions o;
    o.log = [&](std::string_view l) { logged.emplace_back(l); };
    const TUnpackResult r = UnpackArchive({archivePath}, target.string(), o);
    ASSERT_TRUE(r.ok()) << r.reason;
    EXPECT_EQ(Tree(target),
              (std::vector<std::string>{"ctl_name_.txt", "linkin", "linkout/through.txt", "ok/good.txt"}));
    EXPECT_FALSE(fs::is_symlink(target / "linkout"));
    EXPECT_EQ(ReadFile(target / "ok/good.txt"), "good");
    EXPECT_EQ(fs::read_symlink(target / "linkin"), "ok/good.txt");
    // Files written: ok/good.txt, the renamed control-character file and linkout/through.txt; the
    // kept link "linkin" is not counted.
    EXPECT_EQ(r.files, 3);
    // The refused entries are the two ".." names, the absolute path and the links "../../" and
    // "/etc", which makes 5; tar adds the device, for 6. Each refusal logs one line.
    EXPECT_EQ(r.refused, zip ? 5 : 6);
    EXPECT_EQ(logged.size(), static_cast<size_t>(r.refused));
    // Nothing beside the target folder or above it.
    EXPECT_FALSE(fs::exists(base.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(base.path() / "set" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(base.path() / "set" / "escaped2.txt"));
    EXPECT_FALSE(fs::exists(base.path() / "absolute.txt"));
    EXPECT_FALSE(fs::exists(base.path() / "through.txt"));
  }
}

TEST(Unpack, ABombStopsAtTheFreeSpaceBeforeWriting) {
  TTempDir dir("bomb");
  // 64 MB of zeros packs into a few kilobytes.
  const std::string archivePath = dir.str() + "/bomb.zip";
  // 64 << 20 = 67108864 bytes of zeros, against 8 MB of reported free space.
  WriteArchive(archivePath, true, {{"zeros.bin", std::string(64 << 20, '\0')}});
  // The archive itself is under 1 MiB, so the refusal must come from the size the entries unpack
  // to, not from the archive's size.
  ASSERT_LT(fs::file_size(archivePath), 1u << 20);
  fs::create_directories(dir.path() / "out");
  TUnpackOptions o;
  o.freeSpace = [](const std::string&) -> int64_t { return 8 << 20; };
  const TUnpackResult r = UnpackArchive({archivePath}, (dir.path() / "out").string(), o);
  EXPECT_EQ(r.kind, TUnpackResult::kNoSpace);
  EXPECT_NE(r.reason.find("not enough free space"), std::string::npos) << r.reason;
  // Nothing at all was written, not even a partial file.
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

TEST(Unpack, TheDiskFillingUpWhileWritingRemovesWhatWasWritten) {
  TTempDir dir("full");
  const std::string archivePath = dir.str() + "/a.zip";
  WriteArchive(archivePath, true,
               {{"one.bin", RandomBytes(3 << 20, 1)}, {"two.bin", RandomBytes(3 << 20, 2)}});
  fs::create_directories(dir.path() / "out");
  // Plenty when asked before, then the disk is full.
  int calls = 0;
  TUnpackOptions o;
  // Two queries report 1 TiB and every later one 0, so the early checks pass and the disk seems to
  // fill during writing.
  o.freeSpace = [&](const std::string&) -> int64_t { return ++calls <= 2 ? int64_t(1) << 40 : 0; };
  const TUnpackResult r = UnpackArchive({archivePath}, (dir.path() / "out").string(), o);
  EXPECT_EQ(r.kind, TUnpackResult::kNoSpace);
  // More than two queries show that free space is checked again while writing, not only up front.
  EXPECT_GT(calls, 2);
  // The partly written file was removed, and the archive itself is kept.
  EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
  EXPECT_TRUE(fs::exists(archivePath));
}

TEST(Unpack, SevenZipVolumesAndZipByteExact) {
  QUILLET_NEED_TOOLS();
  TTempDir dir("exact");
  const std::string a = RandomBytes(150000, 4), b = RandomBytes(1000, 5);
  dir.File("a.bin", a);
  fs::create_directories(dir.path() / "sub");
  dir.File("sub/b.bin", b);
  ASSERT_EQ(RunTool({"7z", "a", "-v40k", "v.7z", "a.bin", "sub"}, dir.str()), 0);
  ASSERT_EQ(RunTool({"zip", "-q", "-r", "z.zip", "a.bin", "sub"}, dir.str()), 0);
  std::vector<std::string> volumes;
  for (const auto& n : test::FilesIn(dir.path()))
    if (n.rfind("v.7z.", 0) == 0) volumes.push_back(dir.str() + "/" + n);
  // 150000 random bytes in 40 KB (40960-byte) volumes need four volumes. FilesIn sorts, so they
  // are passed in order as full paths.
  ASSERT_GE(volumes.size(), 4u);
  struct {
    const char* out;
    std::vector<std::string> volumes;
  } cases[] = {{"out7z", volumes}, {"outzip", {dir.str() + "/z.zip"}}};
  for (const auto& c : cases) {
    const fs::path out = dir.path() / c.out;
    fs::create_directories(out);
    double last = 0;
    TUnpackOptions o;
    o.progress = [&](double f) { last = f; };
    const TUnpackResult r = UnpackArchive(c.volumes, out.string(), o);
    ASSERT_TRUE(r.ok()) << c.out << ": " << r.reason;
    EXPECT_EQ(ReadFile(out / "a.bin"), a) << c.out;
    EXPECT_EQ(ReadFile(out / "sub/b.bin"), b) << c.out;
    // The last progress report must be exactly 1.0 once unpacking ends.
    EXPECT_DOUBLE_EQ(last, 1.0) << c.out;
  }
}

TEST(Unpack, EncryptedSevenZipWithAndWithoutThePassword) {
  QUILLET_NEED_TOOLS();
  TTempDir dir("enc");
  const std::string a = RandomBytes(70000, 6);
  dir.File("secret.bin", a);
  dir.File("empty.txt", "");
  ASSERT_EQ(RunTool({"7z", "a", "-pCorrect horse", "e.7z", "secret.bin", "empty.txt"}, dir.str()), 0);
  // e.7z encrypts only the contents; h.7z with -mhe=on also encrypts the names.
  ASSERT_EQ(RunTool({"7z", "a", "-pCorrect horse", "-mhe=on", "h.7z", "secret.bin", "empty.txt"}, dir.str()),
            0);
  for (const char* name : {"e.7z", "h.7z"}) {
    struct {
      const char* password;
      bool ok;
    } cases[] = {{"", false}, {"wrong", false}, {"Correct horse", true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " with \"" + c.password + "\"");
      const fs::path out = dir.path() / "out";
      fs::remove_all(out);
      fs::create_directories(out);
      TUnpackOptions o;
      o.password = c.password;
      const TUnpackResult r = UnpackArchive({dir.str() + "/" + name}, out.string(), o);
      if (c.ok) {
        ASSERT_TRUE(r.ok()) << r.reason;
        EXPECT_EQ(ReadFile(out / "secret.bin"), a);
        // The empty file checks that a zero-length entry still comes out.
        EXPECT_TRUE(fs::exists(out / "empty.txt"));
      } else {
        EXPECT_EQ(r.kind, TUnpackResult::kPasswordNeeded);
        // Both an empty and a wrong password report that a password is needed, and nothing is left
        // in the output folder.
        EXPECT_EQ(r.reason.rfind("password needed", 0), 0u) << r.reason;
        EXPECT_TRUE(fs::is_empty(out));
      }
    }
  }
}

TEST(Unpack, TheLockOfAnArchiveIsToldFromItsFirstVolume) {
  QUILLET_NEED_TOOLS();
  TTempDir dir("lock");
  dir.File("secret.bin", RandomBytes(50000, 7));
  ASSERT_EQ(RunTool({"7z", "a", "-pRight", "e.7z", "secret.bin"}, dir.str()), 0);
  ASSERT_EQ(RunTool({"7z", "a", "-pRight", "-mhe=on", "h.7z", "secret.bin"}, dir.str()), 0);
  ASSERT_EQ(RunTool({"7z", "a", "p.7z", "secret.bin"}, dir.str()), 0);
  ASSERT_EQ(RunTool({"zip", "-q", "-P", "Right", "z.zip", "secret.bin"}, dir.str()), 0);
  ASSERT_EQ(RunTool({"zip", "-q", "plain.zip", "secret.bin"}, dir.str()), 0);
  dir.File("junk.rar", "no archive at all");
  const struct {
    const char* file;
    const char* password;
    TArchiveLock lock;
  } cases[] = {
      {"e.7z", "", TArchiveLock::kLocked},     {"h.7z", "", TArchiveLock::kLocked},
      // This library cannot decrypt 7z: the unpack's 7z run tells.
      {"e.7z", "Right", TArchiveLock::kUnknown}, {"h.7z", "Wrong", TArchiveLock::kUnknown},
      {"z.zip", "", TArchiveLock::kLocked},    {"z.zip", "Wrong", TArchiveLock::kLocked},
      {"z.zip", "Right", TArchiveLock::kOpen}, {"p.7z", "", TArchiveLock::kOpen},
      {"plain.zip", "", TArchiveLock::kOpen},  {"junk.rar", "", TArchiveLock::kUnknown},
      {"missing.rar", "", TArchiveLock::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with \"" + c.password + "\"");
    // A probe reads only the first volume and gives locked, open or unknown. Per the table, zip
    // tells right passwords from wrong ones, encrypted 7z with any password is unknown, and a
    // non-archive or missing file is unknown.
    EXPECT_EQ(ProbeArchiveLock({dir.str() + "/" + c.file}, c.password), c.lock);
  }
}

}  // namespace
}  // namespace quillet
