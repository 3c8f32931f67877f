// Running one task from a quillet-cli command: submit it with a window of its
// own, run the headless loop until the task master reports it done, then
// read its outcome. The workers' own time-outs end a task; the limit here
// only guards against a configuration under which no worker takes work.
#pragma once

#include <algorithm>
#include <cstdint>

#include "cli/cli_session.h"
#include "engine/task.h"
#include "engine/task_master.h"
#include "platform/messages.h"

namespace quillet::cli {

class TTaskWindow {
 public:
  TTaskWindow(TCliSession& session, uint32_t msg) : session_(session), msg_(msg) {
    window_ = session.core->windows->Open([this](const TMessage& m) {
      const auto* notice = m.Value<TTaskNotice>();
      if (m.msg == msg_ && notice != nullptr && notice->listState == task_list::done) done_ = true;
    });
  }
  ~TTaskWindow() { session_.core->windows->Close(window_); }
  TTaskWindow(const TTaskWindow&) = delete;
  TTaskWindow& operator=(const TTaskWindow&) = delete;

  TWnd Window() const { return window_; }
  uint32_t Msg() const { return msg_; }
  // True when the task came back in time.
  bool Wait() {
    const int timeoutSec = std::max(session_.core->config->socketTimeout, 30) * 4 + 60;
    return session_.loop.RunUntil([this] { return done_; }, static_cast<uint32_t>(timeoutSec) * 1000u);
  }

 private:
  TCliSession& session_;
  uint32_t msg_;
  TWnd window_ = kNoWnd;
  bool done_ = false;
};

}  // namespace quillet::cli
