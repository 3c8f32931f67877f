/*
 * Tests the actions on received files in the history list: joining a folder and file name, opening
 * a received file, and deleting or trashing received files after a confirmation question. Every
 * fixture test starts from a history holding three records of group `one`. The first has a file on
 * disk, the second names a file that was never written, and the third has no file name. A scripted
 * user interface records every message and question, so the tests check their exact texts and
 * counts, and scripted answers decide each confirmation.
 */
#include "queue/queue_actions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/trash.h"
#include "queue_fixture.h"

namespace quillet::test {
namespace {

namespace hf = header_flag;

class QueueActionsTest : public QueueFixture {
 protected:
  void SetUp() override {
    QueueFixture::SetUp();
    downloads_ = dir_ / "downloads";
    fs::create_directories(downloads_);
    recs_ = Records(one, 3);
    history->AddHeaders(recs_, {}, one, 0);
    auto entries = history->Snapshot();
    // Two received files (one of them already gone), one entry never decoded.
    entries[0]->fileName = strings.Intern("one.bin");
    entries[0]->path = strings.Intern(downloads_.string());
    entries[1]->fileName = strings.Intern("gone.bin");
    // The trailing slash here exercises the other branch of the slash joining checked in
    // JoinsWithOneSlash.
    entries[1]->path = strings.Intern(downloads_.string() + "/");
    std::ofstream(downloads_ / "one.bin") << "data";
  }
  // Selects all three rows; the last value names a row, as in the single-row selections below, and
  // is -1 when nothing is selected.
  TViewSelection All() { return TViewSelection{3, {0, 1, 2}, 0}; }

  fs::path downloads_;
  std::vector<THeaderRec*> recs_;
};

TEST(ReceivedPathTest, JoinsWithOneSlash) {
  EXPECT_EQ(JoinReceivedPath("/d", "f"), "/d/f");
  EXPECT_EQ(JoinReceivedPath("/d/", "f"), "/d/f");
  EXPECT_EQ(JoinReceivedPath("/d", "/f"), "/d/f");
  // An empty folder still gets the separator, so the result is a root path.
  EXPECT_EQ(JoinReceivedPath("", "f"), "/f");
}

TEST_F(QueueActionsTest, OpenHandsOverOnlyAFileThatExists) {
  std::string opened;
  auto open = [&](const std::string& path) { opened = path; };
  EXPECT_TRUE(OpenReceivedFile(*history, TViewSelection{3, {0}, 0}, open));
  EXPECT_EQ(opened, (downloads_ / "one.bin").string());
  opened.clear();
  // Each refused open adds exactly one message, in the order checked below, and never calls the
  // opener.
  EXPECT_FALSE(OpenReceivedFile(*history, TViewSelection{3, {1}, 1}, open));
  EXPECT_FALSE(OpenReceivedFile(*history, TViewSelection{3, {2}, 2}, open));
  EXPECT_FALSE(OpenReceivedFile(*history, TViewSelection{3, {}, -1}, open));
  EXPECT_TRUE(opened.empty());
  ASSERT_EQ(ui.messages.size(), 3u);
  EXPECT_EQ(ui.messages[0].text, "The file does not exist (deleted?)");
  EXPECT_EQ(ui.messages[1].text, "You cannot view the file because it has not been downloaded");
  EXPECT_EQ(ui.messages[2].text, "Please select a header first");
}

TEST_F(QueueActionsTest, KillAsksThenDeletesAndMarksDeleted) {
  // The scripted No answers the confirmation, so nothing is touched; the question is asked even
  // with a null selection.
  ui.Script({TAnswer::No});
  TKillResult r = KillReceivedFiles(*history, nullptr, false);
  EXPECT_FALSE(r.confirmed);
  EXPECT_TRUE(fs::exists(downloads_ / "one.bin"));
  EXPECT_FALSE(TestFlags(*recs_[0], hf::Deleted));
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.questions[0].caption, "Confirm");
  EXPECT_EQ(ui.questions[0].text, "Selected files will be permanently deleted. Continue ?");

  const TViewSelection all = All();
  // With the single scripted answer used up, this second call still comes back confirmed.
  r = KillReceivedFiles(*history, &all, false);
  EXPECT_TRUE(r.confirmed);
  // Only the file actually deleted is counted; the already missing one is marked but not counted.
  EXPECT_EQ(r.removed, 1);
  EXPECT_TRUE(r.failed.empty());
  EXPECT_FALSE(fs::exists(downloads_ / "one.bin"));
  EXPECT_TRUE(TestFlags(*recs_[0], hf::Deleted));
  EXPECT_TRUE(TestFlags(*recs_[1], hf::Deleted));   // already gone: marked all the same
  EXPECT_FALSE(TestFlags(*recs_[2], hf::Deleted));  // never decoded: skipped
  EXPECT_EQ(StatusText(*recs_[0]), "Deleted");
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(QueueActionsTest, KillSendsToTheTrashAndReportsWhatStayed) {
  if (!TrashAvailable()) GTEST_SKIP() << "built without GIO";
  // The trash of a data folder on the same file system as the files.
  const fs::path data = dir_ / "xdg-data";
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ui.Script({TAnswer::Yes});
  const TViewSelection first{3, {0}, 0};
  TKillResult r = KillReceivedFiles(*history, &first, true);
  EXPECT_EQ(ui.questions.back().text, "Selected files will be sent to the recycle bin. Continue ?");
  // Skips rather than fails where the environment refuses to trash the file.
  if (!r.failed.empty()) GTEST_SKIP() << "no usable trash here: " << r.failed[0];
  EXPECT_EQ(r.removed, 1);
  EXPECT_FALSE(fs::exists(downloads_ / "one.bin"));
  EXPECT_TRUE(TestFlags(*recs_[0], hf::Deleted));
}

TEST_F(QueueActionsTest, AFileThatCannotBeTrashedIsReportedAndKept) {
  if (!TrashAvailable()) GTEST_SKIP() << "built without GIO";
  // A file under /proc can never go to a trash (nor be deleted).
  auto entries = history->Snapshot();
  entries[0]->path = strings.Intern("/proc/self");
  entries[0]->fileName = strings.Intern("status");
  const TViewSelection first{3, {0}, 0};
  TKillResult r = KillReceivedFiles(*history, &first, true);
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.removed, 0);
  ASSERT_EQ(ui.messages.size(), 1u);
  // The message lists each failed path after its heading; `find` leaves room for the system's
  // error text after the path.
  EXPECT_NE(ui.messages[0].text.find("could not be sent to the trash:\n/proc/self/status: "), std::string::npos);
  EXPECT_TRUE(TestFlags(*recs_[0], hf::Deleted));  // marked all the same
}

}  // namespace
}  // namespace quillet::test
