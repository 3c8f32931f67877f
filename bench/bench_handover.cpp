// The synchronous hand-over to the main thread (every worker log line and
// status block goes through it) and a posted message's delivery, each beside
// the floor: a bare mutex + condition-variable ping-pong between two threads.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench_util.h"
#include "platform/main_thread.h"
#include "platform/messages.h"
#include "platform/semaphore.h"

namespace quillet {
namespace {

// Floor: one round trip between two threads with nothing else in the way.
void BM_Floor_PingPong(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;  // 0: caller's, 1: peer's, -1: stop
  std::thread peer([&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return turn != 0; });
      if (turn < 0) return;
      turn = 0;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock lock(m);
    turn = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return turn == 0; });
  }
  {
    std::lock_guard lock(m);
    turn = -1;
  }
  cv.notify_all();
  peer.join();
}
BENCHMARK(BM_Floor_PingPong)->UseRealTime();

// A worker's hand-over: RunSync from this thread, the loop on another.
void BM_HandOver(benchmark::State& state) {
  std::unique_ptr<THeadlessMainLoop> loop;
  TSemaphore ready;
  std::thread mainThread([&] {
    loop = std::make_unique<THeadlessMainLoop>();
    ready.Release();
    loop->Run();
  });
  ready.Wait();
  int64_t n = 0;
  const std::function<void()> work = [&n] { ++n; };
  for (auto _ : state) loop->RunSync(work);
  loop->Quit();
  mainThread.join();
  if (n != state.iterations()) state.SkipWithError("a hand-over did not run");
}
BENCHMARK(BM_HandOver)->UseRealTime();

// A posted message: Post from this thread, delivered on the loop's thread;
// each iteration waits for its delivery, so it is a round trip like the floor.
void BM_PostedMessage(benchmark::State& state) {
  std::unique_ptr<THeadlessMainLoop> loop;
  std::unique_ptr<TWindowTable> table;
  TSemaphore ready, delivered;
  TWnd target = kNoWnd;
  std::thread mainThread([&] {
    loop = std::make_unique<THeadlessMainLoop>();
    table = std::make_unique<TWindowTable>(*loop);
    target = table->Open([&](const TMessage&) { delivered.Release(); });
    ready.Release();
    loop->Run();
  });
  ready.Wait();
  for (auto _ : state) {
    table->Post(target, UM_QUEUE_ENTRY_CHANGED, TRowValue{1});
    delivered.Wait();
  }
  loop->Quit();
  mainThread.join();
}
BENCHMARK(BM_PostedMessage)->UseRealTime();

}  // namespace
}  // namespace quillet

QUILLET_BENCHMARK_MAIN()
