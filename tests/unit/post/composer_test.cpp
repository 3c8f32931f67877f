/*
 * Tests the post composer. BuildPost checks the groups, subject and author, and sends its
 * questions and messages to a scripted UI. It builds a body with a footer and uuencoded or yEnc
 * attachments. The file also tests the attachment size limit and the signature and request
 * templates. Each fixture test gets its own temporary folder, holding a settings store and a group
 * list built over that store.
 */
#include "post/composer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/ps_table.h"
#include "platform/settings_store.h"
#include "post/post_article.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "support/encoders.h"
#include "support/scripted_ui.h"
#include "unit/post/post_test_util.h"

namespace quillet {
namespace {

using testing_post::Lines;

class ComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings store and the groups live in the fixture's own folder, so each test starts with
    // no groups.
    settings_ = std::make_unique<TSettingsStore>((dir_.path() / "config").string());
    groups_ = std::make_unique<TNewsGroups>(*settings_, "qlt\\groups", (dir_.path() / "groups").string(), strings_,
                                            flagLock_);
  }
  TComposition Compose(const std::string& groups) {
    TComposition c;
    c.newsgroups = groups;
    c.from = "joe@example.com";
    c.subject = "hello";
    return c;
  }

  testing_post::TTempDir dir_;
  TPSTable strings_;
  THeaderFlagLock flagLock_;
  std::unique_ptr<TSettingsStore> settings_;
  std::unique_ptr<TNewsGroups> groups_;
  // Answers No unless a test scripts other answers.
  test::TScriptedUi ui_{TAnswer::No};
};

TEST_F(ComposerTest, GroupChecks) {
  // No groups are configured yet, so the post is refused with a message and no question is asked.
  EXPECT_FALSE(BuildPost(Compose("a.b"), *groups_, ui_).article);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "Please configure some groups before posting");
  EXPECT_FALSE(BuildPost(Compose(""), *groups_, ui_).article);
  EXPECT_EQ(ui_.messages.back().text, "Please choose a group");

  TNewsGroup* listed = groups_->AddGroup("quillet.listed");
  ASSERT_NE(listed, nullptr);
  // A single group not in the list asks; No stops, Yes posts via the first group.
  EXPECT_FALSE(BuildPost(Compose("other.group"), *groups_, ui_).article);
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0].caption, "Confirm");
  EXPECT_EQ(ui_.questions[0].text, "The group other.group is not one in your download list. Post to it anyway?");
  ui_.Script({TAnswer::Yes});
  TBuiltPost yes = BuildPost(Compose("other.group"), *groups_, ui_);
  ASSERT_TRUE(yes.article);
  // The article goes through the first listed group, but its Newsgroups header keeps the typed
  // name.
  EXPECT_EQ(yes.group, listed);
  EXPECT_EQ(*yes.article->Newsgroups(), "other.group");
  // A list of groups and a listed group do not ask.
  ui_.Reset();
  // Neither name here is listed, yet no question is asked when more than one group is given.
  EXPECT_TRUE(BuildPost(Compose("a.b,c.d"), *groups_, ui_).article);
  EXPECT_EQ(BuildPost(Compose("quillet.listed"), *groups_, ui_).group, listed);
  EXPECT_TRUE(ui_.questions.empty());
}

TEST_F(ComposerTest, BlankSubjectOrAuthorIsRefusedBeforeAnyQuestion) {
  groups_->AddGroup("quillet.listed");
  struct TCase {
    const char* subject;
    const char* from;
    const char* message;
  };
  const TCase cases[] = {
      {"", "joe@example.com", "Please enter a subject"},
      {" \t ", "joe@example.com", "Please enter a subject"},
      {"hello", "", "Please enter the author (From:)"},
      {"hello", "  ", "Please enter the author (From:)"},
  };
  for (const TCase& k : cases) {
    ui_.Reset();
    TComposition c = Compose("not.listed");  // would ask, were the texts there
    c.subject = k.subject;
    c.from = k.from;
    EXPECT_FALSE(BuildPost(c, *groups_, ui_).article) << k.message;
    ASSERT_EQ(ui_.messages.size(), 1u) << k.message;
    EXPECT_EQ(ui_.messages[0].caption, "Error");
    EXPECT_EQ(ui_.messages[0].text, k.message);
    // The text checks run before the group check, so no question is ever raised.
    EXPECT_TRUE(ui_.questions.empty()) << k.message;
  }
}

TEST_F(ComposerTest, BodyFooterAndAttachments) {
  groups_->AddGroup("quillet.listed");
  TComposition c = Compose("quillet.listed");
  TBuiltPost empty = BuildPost(c, *groups_, ui_);
  ASSERT_TRUE(empty.article);
  // An empty body still gives a blank line followed by the four footer lines.
  EXPECT_EQ(Lines(*empty.article),
            (std::vector<std::string>{"", std::string(kFooterRule), std::string(kFooterPosted),
                                      std::string(kFooterAddress), std::string(kFooterRule)}));
  EXPECT_EQ(empty.article->References(), nullptr);

  c.body = "line one\r\nline two";
  c.references = "<id@host>";
  c.attachments = {dir_.File("empty.bin", ""), dir_.File("three.bin", "abc")};
  TBuiltPost full = BuildPost(c, *groups_, ui_);
  ASSERT_TRUE(full.article);
  ASSERT_NE(full.article->References(), nullptr);
  EXPECT_EQ(*full.article->References(), "<id@host>");
  const auto lines = Lines(*full.article);
  // Two body lines, then the blank line and four footer lines. Then three lines for the empty file
  // (begin, the zero-length line, end) and four for the three-byte file (begin, one data line, the
  // zero-length line, end).
  ASSERT_EQ(lines.size(), 2u + 5 + 3 + 4);
  EXPECT_EQ(lines[7], "begin 666 empty.bin");
  // The zero-length line that ends uuencoded data.
  EXPECT_EQ(lines[8], "`");
  EXPECT_EQ(lines[9], "end");
  EXPECT_EQ(lines[10], "begin 666 three.bin");

  c.attachments.push_back((dir_.path() / "missing.bin").string());
  // One unreadable attachment aborts the whole post.
  EXPECT_FALSE(BuildPost(c, *groups_, ui_).article);
  EXPECT_EQ(ui_.messages.back().text, "Failed to encode file " + c.attachments.back() + ". Post Aborted.");
}

TEST_F(ComposerTest, AttachmentsInYencAreOneBlockEach) {
  groups_->AddGroup("quillet.listed");
  TComposition c = Compose("quillet.listed");
  c.encoding = TPostEncoding::kYenc;
  const std::string data = ref::RandomBytes(3000, 31);
  c.attachments = {dir_.File("empty.bin", ""), dir_.File("two words.bin", data)};
  TBuiltPost built = BuildPost(c, *groups_, ui_);
  ASSERT_TRUE(built.article);
  std::vector<std::string> want = {"", std::string(kFooterRule), std::string(kFooterPosted),
                                   std::string(kFooterAddress), std::string(kFooterRule)};
  // Each attachment is one complete yEnc block after the footer, as the reference encoder writes
  // it.
  ref::Append(want, ref::YencSinglePart("empty.bin", ""));
  ref::Append(want, ref::YencSinglePart("two words.bin", data));
  EXPECT_EQ(Lines(*built.article), want);
  c.attachments.push_back((dir_.path() / "missing.bin").string());
  EXPECT_FALSE(BuildPost(c, *groups_, ui_).article);
  EXPECT_EQ(ui_.messages.back().text, "Failed to encode file " + c.attachments.back() + ". Post Aborted.");
}

TEST_F(ComposerTest, AttachmentSizeRule) {
  TAttachmentList list;
  // 524289 bytes is 512 KiB plus one, so two such files go over the 1 MiB total.
  const std::string half = ref::RandomBytes(524289, 1);  // just over half a megabyte
  EXPECT_EQ(list.Add(dir_.File("a", half)), TAttachmentList::TAdd::Added);
  EXPECT_EQ(list.Add(dir_.File("b", half)), TAttachmentList::TAdd::TooLarge);
  EXPECT_EQ(list.Add((dir_.path() / "none").string()), TAttachmentList::TAdd::Unreadable);
  // 524287 more bytes bring the total to exactly 1048576, which is still accepted, so the limit is
  // inclusive.
  EXPECT_EQ(list.Add(dir_.File("c", std::string(1048576 - 524289, 'x'))), TAttachmentList::TAdd::Added);
  EXPECT_EQ(list.Total(), 1048576);
  ui_.Script({TAnswer::Cancel});
  // At the limit any further byte is too much, so AddAsking asks. The scripted Cancel makes it
  // return false.
  EXPECT_FALSE(list.AddAsking(dir_.File("d", "x"), ui_));  // Cancel skips the rest
  EXPECT_NE(ui_.questions.back().text.find("Attachments are too large ( > 1 MB)"), std::string::npos);
}

TEST(ComposerTemplates, SignatureAndRequest) {
  // $HANDLE$ becomes the part of the From address before '@'.
  EXPECT_EQ(MakeSignature("--$HANDLE$", "s", "joe@example.com"), "--joe");
  EXPECT_EQ(MakeSignature("$FROM$ on $SUBJ$", "s", "joe@example.com"), "joe@example.com on s");
  // Without an '@', the whole text is the handle.
  EXPECT_EQ(SignatureHandle("no at sign"), "no at sign");
  // A CRLF goes between the two texts unless the text before the caret is empty or already ends in
  // a newline.
  EXPECT_EQ(InsertAtCaret("body", 4, "--joe"), "body\r\n--joe");
  EXPECT_EQ(InsertAtCaret("body\n", 5, "--joe"), "body\n--joe");
  EXPECT_EQ(InsertAtCaret("", 0, "--joe"), "--joe");
  const TRequest r = MakeRequest("REQ: $SUBJ$", "Please post \"$SUBJ$\". \r\n\r\nThank You!", "the file");
  EXPECT_EQ(r.subject, "REQ: the file");
  EXPECT_EQ(r.body, "Please post \"the file\". \r\n\r\nThank You!");
  // A value that contains the placeholder leaves both texts as they were.
  const TRequest same = MakeRequest("REQ: $SUBJ$", "b $SUBJ$", "$SUBJ$");
  EXPECT_EQ(same.subject, "REQ: $SUBJ$");
  EXPECT_EQ(same.body, "b $SUBJ$");
}

}  // namespace
}  // namespace quillet
