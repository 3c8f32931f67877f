/*
 * Tests the reading of PAR2 recovery sets built by the par2 command-line tool. The index must
 * yield the block size, the recovery block count and each file's name, size and MD5 of the whole
 * file and of its first 16k, checked against Md5OfFile. A damaged description is dropped while an
 * intact copy in a volume is used. The parsing of volume file names into block counts and set
 * names is tested as well.
 */
#include "postproc/par2_index.h"

#include <gtest/gtest.h>

#include "unit/postproc/postproc_test_util.h"

namespace quillet {
namespace {

using test::RandomBytes;
using test::RunTool;
using test::TTempDir;

TEST(Par2Index, ReadsTheFilesOfASetMadeByPar2) {
  QUILLET_NEED_TOOLS();
  TTempDir dir("par2idx");
  dir.File("one.bin", RandomBytes(50000, 1));
  dir.File("two.bin", RandomBytes(20001, 2));
  // Builds the set with 4096-byte blocks and 5 recovery blocks.
  ASSERT_EQ(RunTool({"par2", "c", "-q", "-s4096", "-c5", "set.par2", "one.bin", "two.bin"}, dir.str()), 0);
  std::vector<std::string> paths;
  for (const auto& n : test::FilesIn(dir.path()))
    if (IsPar2Name(n)) paths.push_back(dir.str() + "/" + n);
  const TPar2Index index = ReadPar2Index(paths);
  EXPECT_EQ(index.blockSize, 4096u);
  EXPECT_EQ(index.recoveryBlocks, 5);
  ASSERT_EQ(index.files.size(), 2u);
  // 50000 bytes need 13 blocks of 4096 and 20001 bytes need 5, giving 18 data blocks.
  EXPECT_EQ(index.DataBlocks(), 13u + 5u);
  for (const auto& f : index.files) {
    const std::string path = dir.str() + "/" + f.name;
    TMd5 whole{}, head{};
    // A single call fills both the whole-file sum and the sum of the first 16k.
    ASSERT_TRUE(Md5OfFile(path, &whole, &head)) << f.name;
    EXPECT_EQ(whole, f.md5) << f.name;
    EXPECT_EQ(head, f.md5First16k) << f.name;
    EXPECT_EQ(f.size, f.name == "one.bin" ? 50000u : 20001u);
  }
}

TEST(Par2Index, SkipsADamagedPacketAndKeepsTheSoundCopies) {
  QUILLET_NEED_TOOLS();
  TTempDir dir("par2dmg");
  dir.File("data.bin", RandomBytes(30000, 3));
  ASSERT_EQ(RunTool({"par2", "c", "-q", "-s4096", "-c2", "-n1", "s.par2", "data.bin"}, dir.str()), 0);
  // The index file alone, its file description damaged: nothing is trusted.
  std::string index = test::ReadFile(dir.path() / "s.par2");
  const size_t at = index.find("data.bin");
  ASSERT_NE(at, std::string::npos);
  // One changed byte makes the packet fail its checksum, so the index file alone yields no files.
  index[at] = 'X';
  test::WriteFile(dir.path() / "s.par2", index);
  EXPECT_TRUE(ReadPar2Index({dir.str() + "/s.par2"}).Empty());
  // The volume carries its own copy of the description.
  std::string vol;
  for (const auto& n : test::FilesIn(dir.path()))
    if (n != "s.par2" && IsPar2Name(n)) vol = n;
  // With -n1 there is one recovery volume, and its intact copy of the description is used while
  // the damaged one is skipped.
  const TPar2Index both = ReadPar2Index({dir.str() + "/s.par2", dir.str() + "/" + vol});
  ASSERT_EQ(both.files.size(), 1u);
  EXPECT_EQ(both.files[0].name, "data.bin");
  EXPECT_EQ(both.recoveryBlocks, 2);
}

TEST(Par2Index, NamesOfVolumes) {
  struct {
    const char* name;
    int blocks;
    const char* set;
  } cases[] = {
      {"movie.par2", 0, "movie"},
      {"movie.vol00+01.par2", 1, "movie"},
      {"movie.vol07+08.PAR2", 8, "movie"},
      {"a.b.vol127+64.par2", 64, "a.b"},
      {"movie.vol+3.par2", 0, "movie.vol+3"},
      {"movie.volx+3.par2", 0, "movie.volx+3"},
      {"movie.rar", 0, "movie.rar"},
  };
  // The block count is the number after "+" in ".volNN+MM.par2", with the extension matched in any
  // case. A malformed vol part gives 0 blocks, and the set name is then the name without ".par2".
  for (const auto& c : cases) {
    EXPECT_EQ(Par2VolumeBlocks(c.name), c.blocks) << c.name;
    EXPECT_EQ(Par2SetName(c.name), c.set) << c.name;
  }
}

}  // namespace
}  // namespace quillet
