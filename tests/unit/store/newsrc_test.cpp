/*
 * Tests how group names are classified into category bits and filter modes, and then the newsrc
 * store itself: loading a name list from disk, replacing it from a server download, and building a
 * filtered, sorted view. Classification is checked by mapping each name both to its bits and to
 * the set of filter modes that accept those bits. File tests run in a fresh temporary directory
 * per test and read back the written bytes directly. A download is staged through BeginDownload,
 * AddServerLine and EndDownload, and only a completed one replaces the set and rewrites the file.
 */
#include "store/newsrc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Which filter modes a name shows under, as a bit per mode (bit 0 = mode 0).
uint32_t ModesOf(std::string_view name) {
  // Builds the mask by asking PassesFilterMode about every mode from 0 to kFilterModeCount - 1;
  // comp.lang.c, classified as kGroupOther, gets only the kFilterAll bit.
  uint32_t modes = 0;
  const uint32_t c = ClassifyGroupName(name);
  for (int mode = 0; mode < kFilterModeCount; ++mode) {
    if (PassesFilterMode(c, mode)) modes |= 1u << mode;
  }
  return modes;
}

// A mask with just one mode's bit, in the same layout ModesOf returns, so expected mode sets read
// as unions such as M(kFilterAll) | M(kFilterBinary).
constexpr uint32_t M(int mode) {
  return 1u << mode;
}

TEST(NewsRcClassification, NamesShowUnderTheirFilters) {
  struct Case {
    std::string_view name;
    uint32_t bits;
    uint32_t modes;
  };
  // Each case pins the exact bits ClassifyGroupName returns and the exact set of modes; every
  // binary name also shows under kFilterAll and kFilterBinary, while a non-binary name shows only
  // under kFilterAll.
  constexpr std::array cases{
      Case{"alt.binaries.pictures.nude", kGroupBinary | kGroupPictures | kGroupAdult,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterAdultPictures)},
      // Binary and adult without a category: reclassified as pictures, not "other".
      Case{"alt.binaries.erotica", kGroupBinary | kGroupPictures | kGroupAdult,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterAdultPictures)},
      Case{"alt.binaries.sounds.mp3", kGroupBinary | kGroupMusic,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterMusic)},
      Case{"comp.lang.c", kGroupOther, M(kFilterAll)},
      // Keyword tests are case-sensitive.
      Case{"Alt.Binaries.Pictures", kGroupOther, M(kFilterAll)},
      Case{"alt.binaries.movies.divx", kGroupBinary | kGroupMovies,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterMovies)},
      Case{"alt.binaries.dvd.erotica", kGroupBinary | kGroupMovies | kGroupAdult,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterAdultMovies)},
      Case{"alt.binaries.cd.image", kGroupBinary | kGroupSoftware,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterSoftware)},
      Case{"alt.binaries.e-book.technical", kGroupBinary | kGroupEbooks,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterEbooks)},
      Case{"alt.binaries.games.xbox", kGroupBinary | kGroupGames,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterGames)},
      Case{"alt.binaries.boneless", kGroupBinary | kGroupOther,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterOther)},
      // Two categories at once show under both.
      Case{"alt.binaries.multimedia.music", kGroupBinary | kGroupMovies | kGroupMusic,
           M(kFilterAll) | M(kFilterBinary) | M(kFilterMovies) | M(kFilterMusic)},
  };
  for (const auto& [name, bits, modes] : cases) {
    EXPECT_EQ(ClassifyGroupName(name), bits) << name;
    EXPECT_EQ(ModesOf(name), modes) << name;
  }
  // A mode outside 0 to kFilterModeCount - 1 passes nothing, and the caption of an out-of-range
  // mode is empty rather than an error.
  EXPECT_FALSE(PassesFilterMode(kGroupOther, -1));
  EXPECT_FALSE(PassesFilterMode(kGroupOther, kFilterModeCount));
  EXPECT_EQ(FilterModeCaption(kFilterAdultPictures), "Pictures (Adult)");
  EXPECT_EQ(FilterModeCaption(kFilterModeCount), "");
}

class NewsRcFile : public ::testing::Test {
 protected:
  // A fresh directory per test keeps file state from leaking between tests; the ASSERT stops the
  // test before path_ is set if the directory could not be made.
  void SetUp() override {
    dir_ = test::MakeTempDir("newsrc");
    ASSERT_FALSE(dir_.empty());
    path_ = (dir_ / "newsrc.txt").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteFile(const std::string& content) {
    // Binary mode writes CR LF bytes exactly as given, with no line-end translation; ReadFile does
    // the same, so stored line ends can be compared byte for byte.
    std::ofstream out(path_, std::ios::binary);
    out << content;
  }
  std::string ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(NewsRcFile, LoadAcceptsLfAndCrLfAndAMissingFile) {
  TNewsRc rc(path_);
  // A missing file is not an error: Load reports missing, yet the store counts as loaded and is
  // empty.
  EXPECT_EQ(rc.Load(), TNewsRcStatus::missing);
  EXPECT_TRUE(rc.Loaded());
  EXPECT_EQ(rc.TotalCount(), 0);

  // Mixed line ends, an empty line, a duplicate, and a last line without a line end.
  WriteFile("comp.lang.c\r\nalt.binaries.tv\n\nalt.binaries.tv\r\nalt.test");
  // The empty line is skipped and the second alt.binaries.tv is dropped as a duplicate, which
  // leaves 3 names; ViewNames comes back sorted rather than in file order, and loading does not
  // set Modified.
  EXPECT_EQ(rc.Load(), TNewsRcStatus::ok);
  EXPECT_FALSE(rc.Modified());
  EXPECT_EQ(rc.TotalCount(), 3);
  EXPECT_EQ(rc.ViewNames(), (std::vector<std::string>{"alt.binaries.tv", "alt.test", "comp.lang.c"}));
  EXPECT_EQ(rc.Classification("alt.binaries.tv"), kGroupBinary | kGroupMovies);
}

TEST_F(NewsRcFile, ACompleteDownloadReplacesTheSetAndIsStoredWithCrLf) {
  WriteFile("old.group\r\n");
  TNewsRc rc(path_);
  ASSERT_EQ(rc.Load(), TNewsRcStatus::ok);
  rc.BeginDownload();
  // Only the name before the first space is kept; "nospace" and " leading.space" are rejected and
  // the second alt.binaries.test is a duplicate, so two names remain.
  for (std::string_view line : {"alt.binaries.test 0000012345 0000000001 y", "comp.lang.c 10 1 m", "nospace",
                                " leading.space 1 1 y", "alt.binaries.test 5 1 y"}) {
    rc.AddServerLine(line);
  }
  // Until the list has arrived whole, the old one is what there is.
  EXPECT_EQ(rc.ViewNames(), (std::vector<std::string>{"old.group"}));
  EXPECT_FALSE(rc.Modified());
  // EndDownload(true) swaps in the staged names and saves them; on success Modified is cleared and
  // the .tmp file used for the save is gone.
  ASSERT_TRUE(rc.EndDownload(true));
  EXPECT_EQ(rc.TotalCount(), 2);
  EXPECT_FALSE(rc.Modified());
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  const std::string text = ReadFile();
  // The size check and the two find checks together pin the file to exactly these two CR LF lines,
  // without relying on their order.
  EXPECT_EQ(text.size(), std::string("alt.binaries.test\r\ncomp.lang.c\r\n").size());
  EXPECT_NE(text.find("alt.binaries.test\r\n"), std::string::npos);
  EXPECT_NE(text.find("comp.lang.c\r\n"), std::string::npos);

  // A second store reading the same file shows that the saved form round-trips through Load.
  TNewsRc again(path_);
  ASSERT_EQ(again.Load(), TNewsRcStatus::ok);
  EXPECT_EQ(again.ViewNames(), (std::vector<std::string>{"alt.binaries.test", "comp.lang.c"}));
}

TEST_F(NewsRcFile, AnIncompleteDownloadChangesNeitherTheSetNorTheFile) {
  WriteFile("kept.one\r\nkept.two\r\n");
  TNewsRc rc(path_);
  ASSERT_EQ(rc.Load(), TNewsRcStatus::ok);
  rc.BeginDownload();
  rc.AddServerLine("a.few 1 1 y");
  rc.AddServerLine("names.only 1 1 y");
  // EndDownload(false) returns false and drops the staged names; it neither touches the file nor
  // sets Modified.
  EXPECT_FALSE(rc.EndDownload(false));
  EXPECT_EQ(rc.ViewNames(), (std::vector<std::string>{"kept.one", "kept.two"}));
  EXPECT_FALSE(rc.Modified());
  EXPECT_EQ(ReadFile(), "kept.one\r\nkept.two\r\n");
  // What the cut download brought does not leak into the next one.
  rc.BeginDownload();
  rc.AddServerLine("fresh.group 1 1 y");
  ASSERT_TRUE(rc.EndDownload(true));
  EXPECT_EQ(rc.ViewNames(), (std::vector<std::string>{"fresh.group"}));
}

TEST_F(NewsRcFile, WriteFailureKeepsTheOldFileAndTheModifiedMark) {
  WriteFile("kept.group\r\n");
  // The store's path lies in a directory that does not exist, so the save in EndDownload fails;
  // the new set is still taken in memory (TotalCount is 1) and Modified stays set, so the change
  // is not lost.
  TNewsRc rc((dir_ / "no-such-dir" / "newsrc.txt").string());
  rc.BeginDownload();
  rc.AddServerLine("a.b 1 1 y");
  EXPECT_FALSE(rc.EndDownload(true));
  EXPECT_TRUE(rc.Modified());
  EXPECT_EQ(rc.TotalCount(), 1);
  EXPECT_EQ(ReadFile(), "kept.group\r\n");
}

TEST(NewsRcView, FilterAndLowerCasedPatternGiveASortedView) {
  // A path that cannot exist keeps this test in memory; AddName fills the set without any Load.
  TNewsRc rc("/nonexistent/newsrc.txt");
  for (std::string_view name : {"alt.binaries.pictures.nude", "alt.binaries.erotica", "Alt.Binaries.Pictures",
                                "alt.binaries.sounds.mp3", "comp.lang.c", "alt.binaries.pictures.art"}) {
    rc.AddName(name);
  }
  EXPECT_EQ(rc.ViewCount(), 6);
  // Names sort byte-wise, so the capitalised one comes before every lower-case one; an index
  // outside 0 to ViewCount - 1 gives an empty name.
  EXPECT_EQ(rc.ViewName(0), "Alt.Binaries.Pictures");  // byte-wise order: upper case first
  EXPECT_EQ(rc.ViewName(6), "");
  EXPECT_EQ(rc.ViewName(-1), "");

  // erotica shows here because it is reclassified as adult pictures; the capitalised name is
  // absent because keyword matching is case-sensitive.
  ASSERT_TRUE(rc.SetFilter(kFilterAdultPictures));
  EXPECT_EQ(rc.ViewNames(), (std::vector<std::string>{"alt.binaries.erotica", "alt.binaries.pictures.nude"}));
  // The adult picture groups do not show under the plain pictures filter.
  ASSERT_TRUE(rc.SetFilter(kFilterPictures));
  EXPECT_EQ(rc.ViewNames(), (std::vector<std::string>{"alt.binaries.pictures.art"}));
  // An unknown mode is refused and the previous filter stays in place.
  EXPECT_FALSE(rc.SetFilter(11));
  EXPECT_EQ(rc.Filter(), kFilterPictures);

  // The pattern is lowered and matches the lowered name.
  ASSERT_TRUE(rc.SetFilter(kFilterAll));
  // The pattern is stored lowered and matched against the lowered name, so the capitalised group
  // matches too; comp.lang.c, sounds.mp3 and erotica do not contain it.
  rc.SetPattern("PICTURES");
  EXPECT_EQ(rc.Pattern(), "pictures");
  EXPECT_EQ(rc.ViewNames(), (std::vector<std::string>{"Alt.Binaries.Pictures", "alt.binaries.pictures.art",
                                                      "alt.binaries.pictures.nude"}));
  // A change of content makes the view stale again.
  rc.AddName("alt.pictures.new");
  // Adding a name makes the cached view stale, so ViewCount is recomputed under the current
  // pattern and includes alt.pictures.new, giving 4.
  EXPECT_EQ(rc.ViewCount(), 4);
}

TEST(NewsRcView, OverlongNamesAreCut) {
  TNewsRc rc("/nonexistent/newsrc.txt");
  // A name longer than kMaxText is cut to exactly kMaxText characters when added, not rejected.
  rc.AddName(std::string(2000, 'a'));
  ASSERT_EQ(rc.ViewCount(), 1);
  EXPECT_EQ(rc.ViewName(0).size(), TNewsRc::kMaxText);
}

}  // namespace
}  // namespace quillet
