// The assembly file's claims: a part gets the range it asks for unless
// another part holds bytes of it; a part may ask for its own range again.
#include "decode/article_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "decode/crc32.h"
#include "support/temp_dir.h"

namespace quillet {
namespace {

TEST(YencAssemblyTest, ARangeIsRefusedWhileAnotherPartHoldsBytesOfIt) {
  test::TTempDir dir;
  TYencAssembly a(dir.str(), "claims");
  struct TStep {
    const char* what;
    int32_t part;
    int64_t offset, length;
    bool taken;
  };
  const TStep steps[] = {
      {"the first range", 0, 0, 100, true},
      {"right after it", 1, 100, 100, true},
      {"inside the first", 2, 50, 10, false},
      {"over the second's end", 2, 150, 100, false},
      {"the second's last byte", 2, 199, 1, false},
      {"across both", 2, 90, 20, false},
      {"over every range", 2, 0, 1000, false},
      {"after both", 2, 200, 50, true},
      {"its own range again", 0, 0, 100, true},
      {"its own range, grown into the next", 0, 0, 120, false},
      {"its own range, shrunk", 1, 120, 40, true},
      {"the place it left", 3, 100, 20, true},
      {"nothing at a taken place", 4, 50, 0, true},
      {"before every range", 5, 0, 0, true},
  };
  for (const TStep& s : steps) {
    EXPECT_EQ(a.Claim(s.part, "f.bin", s.offset, s.length) >= 0, s.taken) << s.what;
  }
  EXPECT_LT(a.Claim(6, "other.bin", 1000, 10), 0) << "another name than the parts'";
  a.Release(1);
  EXPECT_GE(a.Claim(6, "f.bin", 130, 30), 0) << "a released range is free";
  a.Discard();
}

// Many claims and releases against a plain list of what is held.
TEST(YencAssemblyTest, ClaimsAgreeWithEveryRangeHeld) {
  test::TTempDir dir;
  TYencAssembly a(dir.str(), "random");
  std::map<int32_t, std::pair<int64_t, int64_t>> held;
  std::mt19937 rng(25);
  std::uniform_int_distribution<int32_t> part(0, 60);
  std::uniform_int_distribution<int64_t> offset(0, 5000), length(0, 300);
  for (int i = 0; i < 4000; ++i) {
    const int32_t p = part(rng);
    if (rng() % 4 == 0) {
      a.Release(p);
      held.erase(p);
      continue;
    }
    const int64_t at = offset(rng), n = length(rng);
    bool clash = false;
    for (const auto& [other, range] : held) {
      const auto [o, l] = range;
      clash = clash || (other != p && n > 0 && l > 0 && at < o + l && o < at + n);
    }
    ASSERT_EQ(a.Claim(p, "f.bin", at, n) >= 0, !clash) << "claim " << i << ": part " << p << " at " << at << "+" << n;
    if (!clash) held[p] = {at, n};
  }
  a.Discard();
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Writes n bytes for the part at offset and marks it done, as the sink does.
void FinishPart(TYencAssembly& a, int32_t part, int64_t offset, int64_t n) {
  const int fd = a.Claim(part, "f.bin", offset, n);
  ASSERT_GE(fd, 0);
  const std::string bytes(static_cast<size_t>(n), static_cast<char>('a' + part));
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), n);
  TSunkArticle done;
  done.messagePath = "part" + std::to_string(part) + ".msg";
  done.head = {"Subject: f.bin (" + std::to_string(part + 1) + "/9)", "Message-ID: <p@x>"};
  done.before = {"=ybegin part=1 line=128 size=9000 name=f.bin", "=ypart begin=1 end=10"};
  done.offset = offset;
  done.length = n;
  done.crc = Crc32Update(0, bytes.data(), bytes.size());
  a.Done(part, std::move(done));
}

// The parts a new start takes back from what lies in the folder.
std::vector<int32_t> Resumed(const std::string& dir) {
  TYencAssembly again(dir, "rec");
  again.SetIdentity("entry");
  auto parts = again.Resume([](int32_t, const std::string&) { return true; });
  again.Keep();  // what it found stays for the next look
  return parts;
}

TEST(YencAssemblyTest, TheRecordIsWrittenAgainOnlyWhenThePartsSinceOutweighIt) {
  test::TTempDir dir;
  std::vector<int32_t> seen;
  {
    TYencAssembly a(dir.str(), "rec");
    a.SetIdentity("entry");
    a.SetSaveInterval(std::chrono::milliseconds(0));
    FinishPart(a, 0, 0, 100);  // the first part: nothing written before
    EXPECT_EQ(Resumed(dir.str()), std::vector<int32_t>{0});
    FinishPart(a, 1, 100, 100);  // far less than the record's size times 32
    EXPECT_EQ(Resumed(dir.str()), std::vector<int32_t>{0});
    const int64_t record = static_cast<int64_t>(std::filesystem::file_size(a.RecordPath()));
    FinishPart(a, 2, 200, TYencAssembly::kBytesPerRecordByte * record);
    EXPECT_EQ(Resumed(dir.str()), (std::vector<int32_t>{0, 1, 2}));
    a.Discard();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a discarded download leaves nothing";
}

}  // namespace
}  // namespace quillet
