// The service's names and settings: outside names made into one folder
// name, the API key made once and kept in a 0600 file, the categories.
#include "common/service_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/settings_store.h"
#include "unit/platform/settings_test_env.h"

namespace quillet {
namespace {

TEST(SafeFolderName, NoNameLeavesItsFolder) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Show.S01E01", "Show.S01E01"},
      {"../../etc", "_.._etc"},
      {"..", "job"},
      {".", "job"},
      {"", "job"},
      {"a/b\\c", "a_b_c"},
      {" .hidden. ", "hidden"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"tab\there\x7f", "tab_here_"},
      {"Film (2020) [1080p]", "Film (2020) [1080p]"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFolderName(c.in, "job"), c.out) << c.in;
  // Long names are cut on a character boundary: 150 two-byte characters.
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "\xC3\xA9";
  const std::string cut = SafeFolderName(longName, "job");
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_EQ(cut, longName.substr(0, 200));
  const std::string odd = "x" + longName;  // the 200th byte would split a character
  EXPECT_EQ(SafeFolderName(odd, "job").size(), 199u);
}

TEST(ServiceSettings, TheApiKeyIsMadeOnceAndKeptPrivate) {
  test::TSandbox sandbox;
  TSettingsStore store(sandbox.ConfigDir());
  TServiceSettings settings(store, "qlt");
  EXPECT_EQ(settings.ApiKey(false), "");
  bool ok = false;
  const std::string key = settings.ApiKey(true, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The same key from another store over the same folder, never a new one.
  TSettingsStore again(sandbox.ConfigDir());
  EXPECT_EQ(TServiceSettings(again, "qlt").ApiKey(true), key);
  // Another program key makes its own.
  EXPECT_NE(TServiceSettings(again, "other").ApiKey(true), key);
  struct stat st {};
  ASSERT_EQ(::stat(store.FilePath("qlt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServiceSettings, CategoriesKeepTheirNamesAndStayInsideTheCompleteFolder) {
  test::TSandbox sandbox;
  TSettingsStore store(sandbox.ConfigDir());
  TServiceSettings settings(store, "qlt");
  std::string why;
  EXPECT_TRUE(settings.AddCategory({"TV", "Series"}, &why)) << why;
  EXPECT_TRUE(settings.AddCategory({"movies", ""}, &why)) << why;
  for (const TCategory& bad : {TCategory{"*", "x"}, TCategory{"", "x"}, TCategory{"x", "../up"},
                               TCategory{"x", "a/b"}, TCategory{"x", ".."}, TCategory{"x\n", "x"}}) {
    EXPECT_FALSE(settings.AddCategory(bad, &why)) << bad.name << " " << bad.dir;
    EXPECT_FALSE(why.empty());
  }
  const auto cats = settings.Categories();
  ASSERT_EQ(cats.size(), 3u);
  EXPECT_EQ(cats[0].name, "*");
  EXPECT_EQ(cats[1].name, "TV");
  EXPECT_EQ(cats[2].name, "movies");
  TCategory found;
  ASSERT_TRUE(settings.FindCategory("tv", &found));
  EXPECT_EQ(found.name, "TV");  // as stored, whatever case was asked
  EXPECT_EQ(TServiceSettings::CategoryFolder(found), "Series");
  EXPECT_EQ(TServiceSettings::CategoryFolder(cats[2]), "movies");
  EXPECT_EQ(TServiceSettings::CategoryFolder(cats[0]), "");
  EXPECT_FALSE(settings.RemoveCategory("*", &why));
  EXPECT_FALSE(settings.RemoveCategory("none", &why));
  EXPECT_TRUE(settings.RemoveCategory("TV", &why)) << why;
  EXPECT_EQ(settings.Categories().size(), 2u);
}

}  // namespace
}  // namespace quillet
