/*
 * Checks the desktop association helpers in four parts: the quoted launch command, the desktop
 * entry and NZB type file against the packaged copies, the section-aware edit of mimeapps.list
 * text, and whole associate and unassociate rounds in a temporary folder. The file tests build a
 * TAssocPlaces of a data folder and a config folder plus a TSettingsStore. They pass a
 * TAssocMemory over the store's "qlt\\associations" group, and after Unassociate the test expects
 * the default that Associate displaced to be back.
 */
#include "platform/associations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; if the file cannot be opened the result is an empty string,
// which is why callers assert non-empty where the file must exist.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AssociationsTest, ExecCommandQuotesTheProgramPath) {
  struct TCase {
    const char* path;
    const char* command;
  };
  // The path is wrapped in double quotes and followed by the single-instance flag and %f. Inside
  // it, $, backquote and double quote each get two backslashes in front, a backslash becomes four,
  // and % is doubled so it is not read as a field code. A path with a newline gives an empty
  // command.
  const TCase cases[] = {
      {"/usr/bin/quillet", "\"/usr/bin/quillet\" -singleinstance %f"},
      {"/opt/my apps/quillet", "\"/opt/my apps/quillet\" -singleinstance %f"},
      {"/o/$x`y\"z/q", "\"/o/\\\\$x\\\\`y\\\\\"z/q\" -singleinstance %f"},
      {"/o/a\\b/q", "\"/o/a\\\\\\\\b/q\" -singleinstance %f"},
      {"/o/100%/q", "\"/o/100%%/q\" -singleinstance %f"},
      {"/o/line\nbreak/q", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AssociationCommand(c.path), c.command) << c.path;
}

// The package's desktop entry is the one the program writes for a user, with
// the installed command and search words added; its NZB type file is the
// program's byte for byte. A user's own entry (same id) shadows the package's,
// so a difference would change the menu once files are associated.
TEST(AssociationsTest, PackagedFilesAgreeWithTheProgramsOwn) {
  // Reads the shipped entry from the folder QUILLET_PACKAGING_DIR names; an empty read means the
  // file is not there.
  const std::string packaged = Slurp(fs::path(QUILLET_PACKAGING_DIR) / "quillet.desktop");
  ASSERT_FALSE(packaged.empty());
  // The program's entry is rendered with the command an installed package uses, so the two texts
  // can differ only where the package adds lines.
  std::string expected = DesktopEntryText("quillet -singleinstance %f");
  EXPECT_NE(expected.find("\nIcon=quillet\n"), std::string::npos) << expected;
  std::istringstream lines(expected);
  // Every line the program writes must appear whole in the packaged entry; searching with the
  // trailing newline keeps a line from matching the start of a longer one.
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(packaged.find(line + "\n"), std::string::npos) << "missing from the packaged entry: " << line;
  std::istringstream extra(packaged);
  // The converse: any packaged line the program does not write must start with Keywords=, the
  // search words only the package adds.
  for (std::string line; std::getline(extra, line);)
    if (expected.find(line + "\n") == std::string::npos) {
      EXPECT_EQ(line.rfind("Keywords=", 0), 0u) << line;
    }
  // The NZB type file has to match exactly, byte for byte.
  EXPECT_EQ(Slurp(fs::path(QUILLET_PACKAGING_DIR) / "quillet-nzb.xml"), NzbTypeXml());
}

TEST(AssociationsTest, IniEditKeepsEverythingElse) {
  struct TCase {
    const char* before;
    const char* value;
    const char* after;
  };
  // Only the named section is edited. It is appended after a blank line when absent, an existing
  // key is replaced in place, and a missing key goes after the section's last entry rather than
  // after the blank line before the next section. The same key in another section is left alone,
  // and an empty value removes the key or changes nothing.
  const TCase cases[] = {
      {"", "quillet.desktop;", "[Default Applications]\nimage/gif=quillet.desktop;\n"},
      {"[Added Associations]\nimage/gif=a.desktop;\n", "quillet.desktop;",
       "[Added Associations]\nimage/gif=a.desktop;\n\n[Default Applications]\nimage/gif=quillet.desktop;\n"},
      {"[Default Applications]\ntext/plain=ed.desktop\nimage/gif=b.desktop;\n\n[Other]\nx=1\n",
       "quillet.desktop;",
       "[Default Applications]\ntext/plain=ed.desktop\nimage/gif=quillet.desktop;\n\n[Other]\nx=1\n"},
      {"[Default Applications]\ntext/plain=ed.desktop\n\n[Other]\nimage/gif=z\n", "q;",
       "[Default Applications]\ntext/plain=ed.desktop\nimage/gif=q;\n\n[Other]\nimage/gif=z\n"},
      {"[Default Applications]\nimage/gif=b.desktop;\ntext/plain=ed.desktop\n", "",
       "[Default Applications]\ntext/plain=ed.desktop\n"},
      {"[Default Applications]\ntext/plain=ed.desktop\n", "",
       "[Default Applications]\ntext/plain=ed.desktop\n"},
  };
  for (const auto& c : cases) {
    const std::string after = IniWithValue(c.before, "Default Applications", "image/gif", c.value);
    EXPECT_EQ(after, c.after) << c.before;
    // Reading back gives the value just written, or an empty string where the key was removed or
    // never present.
    EXPECT_EQ(IniValue(after, "Default Applications", "image/gif"), c.value) << c.before;
  }
}

class AssociationsFileTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder holding the data and config places and the settings
  // store file; TearDown removes it all.
  void SetUp() override {
    dir_ = test::MakeTempDir("assoc");
    ASSERT_FALSE(dir_.empty());
    places_ = {(dir_ / "data").string(), (dir_ / "config").string()};
    store_ = std::make_unique<TSettingsStore>((dir_ / "store").string());
  }
  void TearDown() override { test::RemoveTree(dir_); }
  // Built afresh on each call over the same store and group, so what Associate records is still
  // there for Unassociate.
  TAssocMemory Memory() { return {*store_, "qlt\\associations"}; }

  fs::path dir_;
  TAssocPlaces places_;
  std::unique_ptr<TSettingsStore> store_;
};

TEST_F(AssociationsFileTest, AssociatingAndRemovingRestoresThePreviousDefault) {
  fs::create_directories(dir_ / "config");
  // One added association and two defaults, one of them a two-item list for image/jpeg; removal
  // must bring back exactly these bytes.
  const std::string before =
      "[Added Associations]\nimage/png=viewer.desktop;\n\n"
      "[Default Applications]\nimage/jpeg=org.gnome.eog.desktop;gimp.desktop;\ntext/plain=ed.desktop\n";
  test::WriteFile(dir_ / "config" / "mimeapps.list", before);
  const std::string command = AssociationCommand("/opt/quillet dir/quillet");
  ASSERT_FALSE(IsAssociated(places_, "image/jpeg", command));

  std::string error;
  ASSERT_TRUE(Associate(places_, "image/jpeg", command, Memory(), &error)) << error;
  EXPECT_TRUE(IsAssociated(places_, "image/jpeg", command));
  EXPECT_FALSE(IsAssociated(places_, "image/jpeg", AssociationCommand("/elsewhere/quillet")));
  EXPECT_FALSE(IsAssociated(places_, "image/gif", command));
  // The user default now names the program's desktop id while other types keep theirs.
  EXPECT_EQ(UserDefaultApplication(places_, "image/jpeg"), kDesktopFileId);
  EXPECT_EQ(UserDefaultApplication(places_, "text/plain"), "ed.desktop");
  // Associating again keeps the first remembered default.
  ASSERT_TRUE(Associate(places_, "image/jpeg", command, Memory(), &error)) << error;

  ASSERT_TRUE(Unassociate(places_, "image/jpeg", Memory(), &error)) << error;
  // A byte-for-byte restore, including the list default and the untouched section.
  EXPECT_EQ(Slurp(dir_ / "config" / "mimeapps.list"), before);
  TSettingsValue left;
  // The remembered previous default is dropped once it has been put back.
  EXPECT_FALSE(store_->GetValue("qlt\\associations", "image/jpeg", &left));
  // The entry stays for "Open with".
  EXPECT_TRUE(fs::exists(dir_ / "data" / "applications" / "quillet.desktop"));
}

TEST_F(AssociationsFileTest, TheNzbTypeIsRegisteredAndALineOfOurOwnGoesAgain) {
  const std::string command = AssociationCommand("/usr/bin/quillet");
  std::string error;
  // Associating the NZB type also writes a type package under data/mime/packages carrying a *.nzb
  // glob.
  ASSERT_TRUE(Associate(places_, kNzbMimeType, command, Memory(), &error)) << error;
  EXPECT_TRUE(IsAssociated(places_, kNzbMimeType, command));
  const fs::path mime = dir_ / "data" / "mime";
  EXPECT_NE(Slurp(mime / "packages" / "quillet-nzb.xml").find("<glob pattern=\"*.nzb\"/>"),
            std::string::npos);
  // The database rebuilt from it knows the type by its extension.
  EXPECT_NE(Slurp(mime / "globs2").find("application/x-nzb:*.nzb"), std::string::npos);

  ASSERT_TRUE(Unassociate(places_, kNzbMimeType, Memory(), &error)) << error;
  // There was no earlier default to restore, so the type is left with no user default.
  EXPECT_EQ(UserDefaultApplication(places_, kNzbMimeType), "");
  EXPECT_FALSE(IsAssociated(places_, kNzbMimeType, command));
}

TEST_F(AssociationsFileTest, ADefaultChosenSinceStaysOnRemoval) {
  const std::string command = AssociationCommand("/usr/bin/quillet");
  std::string error;
  ASSERT_TRUE(Associate(places_, "image/gif", command, Memory(), &error)) << error;
  // The user picks another default between the two calls; the test expects Unassociate to leave
  // that choice instead of writing the remembered one over it.
  test::WriteFile(dir_ / "config" / "mimeapps.list", "[Default Applications]\nimage/gif=other.desktop;\n");
  ASSERT_TRUE(Unassociate(places_, "image/gif", Memory(), &error)) << error;
  EXPECT_EQ(UserDefaultApplication(places_, "image/gif"), "other.desktop");
}

TEST_F(AssociationsFileTest, TheDesktopEntryPassesDesktopFileValidate) {
  std::string error;
  // A path with a space, a dollar and a double quote drives the escaping through a real validator
  // run on the written entry.
  ASSERT_TRUE(
      Associate(places_, "image/bmp", AssociationCommand("/opt/my $apps/q\"uillet"), Memory(), &error))
      << error;
  const fs::path entry = dir_ / "data" / "applications" / "quillet.desktop";
  ASSERT_TRUE(fs::exists(entry));
  // Single quotes keep the shell from reading the temporary paths; both output streams go to a
  // file so they can be shown on failure.
  const std::string cmd =
      "desktop-file-validate '" + entry.string() + "' > '" + (dir_ / "out").string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  // std::system returns a wait status; 127 is the shell's code for a command it cannot find,
  // reported apart from a validation failure.
  ASSERT_TRUE(WIFEXITED(rc));
  ASSERT_NE(WEXITSTATUS(rc), 127) << "desktop-file-validate is not installed (scripts/deps test)";
  EXPECT_EQ(WEXITSTATUS(rc), 0) << Slurp(dir_ / "out");
  // Warnings count too: the validator must print nothing at all.
  EXPECT_EQ(Slurp(dir_ / "out"), "");
}

}  // namespace
}  // namespace quillet
