// The download run over a whole core: when it is over (the queue holds
// nothing to download once a message cycle found nothing to do) and how a
// connection the server refuses stops it, leaving the file queued.
#include "controllers/download_run.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/configuration.h"
#include "engine/task.h"
#include "integration/header_download_rig.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/news_group.h"

namespace quillet {
namespace {

// Runs the loop like quillet-cli's download command until the run is over;
// false when it did not end in time.
bool RunToTheEnd(test::THeaderDownloadRig& rig, TDownloadRun& run, int rounds = 240) {
  for (int i = 0; i < rounds; ++i) {
    const int mark = run.Mark();
    rig.Loop().RunUntil([&] { return run.ChangedSince(mark); }, 500);
    if (run.Over(mark)) return true;
  }
  return false;
}

// A local port nothing listens on: bound, never listened to, then closed.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(DownloadRunTest, IsConnectionFailureTellsTheServerFromTheWork) {
  using namespace task_status;
  for (int32_t status : {error_connect, error_lookup, error_authentication, error_socket_create})
    EXPECT_TRUE(IsConnectionFailure(status)) << status;
  for (int32_t status : {success, error_groupselect, error_dogetmessage, error_create_file})
    EXPECT_FALSE(IsConnectionFailure(status)) << status;
}

TEST(DownloadRunTest, ARunOverAnEmptyQueueIsOverWithoutAConnection) {
  test::THeaderDownloadRig rig;
  TDownloadRun run(rig.Core(), TDownloadRun::TOptions{false});
  run.Start();
  EXPECT_TRUE(RunToTheEnd(rig, run));
  run.Finish();
  EXPECT_FALSE(run.Stopping());
  EXPECT_FALSE(run.ConnectionFailed());
  EXPECT_TRUE(run.Files().empty());
}

TEST(DownloadRunTest, ARefusedConnectionStopsTheRunAndTheFileStaysQueued) {
  test::THeaderDownloadRig rig;
  TCoreContext& core = rig.Core();
  core.config->connectRetryCount = 0;
  core.config->Publish();
  rig.SetServer("127.0.0.1", static_cast<uint16_t>(ClosedPort()));
  TNewsGroup* g = rig.Subscribe("alt.binaries.run");
  THeaderRec* rec = g->Headers().AddOverviewLine(
      "100\tfile.bin (1/1)\tposter@example.com\t11 Dec 2012 23:40:12 GMT\t<100@run>\t\t5000\t10");
  ASSERT_NE(rec, nullptr);
  THeaderRec* const recs[] = {rec};
  ASSERT_EQ(core.queue->AddHeaders(recs, {}, g, 0), 1);
  TDownloadRun run(core, TDownloadRun::TOptions{false});
  run.Start();
  ASSERT_TRUE(RunToTheEnd(rig, run));
  run.Finish();
  EXPECT_TRUE(run.Stopping());
  EXPECT_TRUE(run.ConnectionFailed());
  EXPECT_FALSE(run.ConnectionStatus().empty());
  EXPECT_EQ(core.queue->Count(), 1);
}

}  // namespace
}  // namespace quillet
