// Where the work after the download shows in the desktop program: the
// "Download Status" page's post-processing box (the set, its stage and how
// far, sets waiting) and the history's "Post-processing" column.
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <cstdlib>

#include "app/header_models.h"
#include "common/configuration.h"
#include "common/ps_table.h"
#include "controllers/post_service.h"
#include "gui/gui_fixture.h"
#include "queue/header_queue.h"
#include "queue/nzb.h"
#include "queue/nzb_store.h"
#include "support/temp_dir.h"
#include "unit/postproc/postproc_test_util.h"

namespace quillet::test {
namespace {

using app::TMainWindow;

class PostProcessingPagesTest : public TGuiSandbox {};

TEST_F(PostProcessingPagesTest, HistoryShowsEachSetsStatusAndTheStatusPageTheRunningSet) {
  auto& p = Start();
  TMainWindow& w = Window();
  ASSERT_NE(Core().postService, nullptr) << "the owner of the data folder post-processes";
  app::TDownloadStatusPage& status = w.DownloadStatus();
  EXPECT_TRUE(WaitUntil([&] { return status.PostSet()->text() == QStringLiteral("Idle"); }));

  // Two finished files of an NZB import in the history, one set.
  const std::string nzbPath = (dir_ / "set.nzb").string();
  WriteFile(nzbPath,
            "<nzb><head><meta type=\"password\">pw</meta></head>"
            "<file subject=\"&quot;a.rar&quot; yEnc (1/1)\" poster=\"p\"><groups><group>a.b</group></groups>"
            "<segments><segment number=\"1\" bytes=\"10\">a@x</segment></segments></file>"
            "<file subject=\"&quot;a.par2&quot; yEnc (1/1)\" poster=\"p\"><groups><group>a.b</group></groups>"
            "<segments><segment number=\"1\" bytes=\"10\">b@x</segment></segments></file></nzb>");
  std::string error;
  TNzb* nzb = Core().nzbs->Read(nzbPath, &error);
  ASSERT_NE(nzb, nullptr) << error;
  EXPECT_EQ(nzb->Password(), "pw");
  std::vector<const TNzbFile*> files{nzb->File(0), nzb->File(1)};
  ASSERT_TRUE(Core().nzbs->Queue(*Core().queue, *nzb, files, &error)) << error;
  for (int i = 0; i < 2; ++i) {
    TQueueEntry* e = Core().queue->TakeNext();
    ASSERT_NE(e, nullptr);
    Core().queue->Finish(e);
  }
  auto done = Core().history->Snapshot();
  ASSERT_EQ(done.size(), 2u);
  Core().history->SetPostStatus(done, Core().strings->Intern("repair failed: 7 blocks missing"));

  w.Pages()->setCurrentIndex(TMainWindow::kPageHistory);
  auto* model = w.History().Model();
  int column = -1;
  for (int c = 0; c < model->columnCount(); ++c)
    if (model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == QStringLiteral("Post-processing"))
      column = c;
  ASSERT_GE(column, 0) << "the history has a post-processing column";
  ASSERT_TRUE(WaitUntil([&] { return model->rowCount() == 2; }));
  EXPECT_TRUE(WaitUntil([&] {
    return model->index(1, column).data().toString() == QStringLiteral("repair failed: 7 blocks missing");
  }));

  // A set running: a zip of some megabytes in a folder, handed to the
  // service as a picked file whose par2 file is there. The page shows the
  // set and its stage while it runs (read here at every turn of the loop,
  // not only at its timer's), and "Idle" again after it.
  QUILLET_NEED_TOOLS();
  const std::filesystem::path folder = dir_ / "picked";
  std::filesystem::create_directories(folder);
  WriteFile(folder / "big.dat", RandomBytes(32 << 20, 5));
  ASSERT_EQ(RunTool({"zip", "-q", "-0", "big.zip", "big.dat"}, folder.string()), 0);
  std::filesystem::remove(folder / "big.dat");
  ASSERT_EQ(RunTool({"par2", "c", "-q", "-s1048576", "-c1", "big.par2", "big.zip"}, folder.string()), 0);
  Core().config->recycle = 0;
  Core().config->Publish();
  bool sawStage = false;
  Core().postService->FileDecoded({folder.string(), "big.zip", "\"big.zip\"", true, nullptr, {}});
  ASSERT_TRUE(WaitUntil(
      [&] {
        status.ShowPostProcessing();  // as its timer does, but at every turn
        if (status.PostSet()->text() == QStringLiteral("big") && !status.PostStage()->text().isEmpty())
          sawStage = true;
        return Core().postService->Idle() && !Core().postService->Results().empty();
      },
      120000));
  EXPECT_TRUE(sawStage) << "the set and its stage were shown while it ran";
  EXPECT_EQ(Core().postService->Results().back().result.status, "unpacked");
  EXPECT_TRUE(WaitUntil([&] { return status.PostSet()->text() == QStringLiteral("Idle"); }));
  if (const char* shots = std::getenv("QUILLET_TEST_SHOTS")) {
    w.Pages()->setCurrentIndex(TMainWindow::kPageHistory);
    Pump(200);
    w.grab().save(QString::fromStdString(std::string(shots) + "/history_post_processing.png"));
    w.Pages()->setCurrentIndex(TMainWindow::kPageStatus);
    Pump(200);
    w.grab().save(QString::fromStdString(std::string(shots) + "/download_status_post_processing.png"));
  }
  (void)p;
}

}  // namespace
}  // namespace quillet::test
