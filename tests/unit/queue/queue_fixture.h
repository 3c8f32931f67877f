// A fresh set of the objects a queue works with, over a temporary folder:
// string table, flag lock, a group list with two groups whose stores hold
// records made from overview lines, a reflector whose posts are recorded,
// and a scripted user interface.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ps_table.h"
#include "engine/msg_reflector.h"
#include "platform/main_thread.h"
#include "platform/messages.h"
#include "platform/settings_store.h"
#include "queue/header_queue.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace quillet::test {

namespace fs = std::filesystem;

// An overview line of a one-part post of `bytes` bytes.
inline std::string OverviewLine(int64_t article, const std::string& subject, int64_t bytes = 1000,
                                const std::string& from = "poster@example.com") {
  return std::to_string(article) + "\t" + subject + "\t" + from + "\tTue, 11 Dec 2012 18:40:12 -0500\t<" +
         std::to_string(article) + "@x>\t\t" + std::to_string(bytes) + "\t10";
}

class QueueFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("queue");
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "groups");
    settings_ = std::make_unique<TSettingsStore>((dir_ / "config").string());
    window_ = windows_.Open([this](const TMessage& m) { posted.push_back(m); });
    for (uint32_t msg : {UM_QUEUE_ENTRY_CHANGED, UM_QUEUE_LIST_CHANGED, UM_QUEUE_ACTIVE_CHANGED, UM_QUEUE_STATS,
                         UM_HISTORY_ENTRY_CHANGED, UM_HISTORY_LIST_CHANGED, UM_HISTORY_ACTIVE_CHANGED}) {
      reflector_.Subscribe(window_, msg);
    }
    groups = MakeGroups();
    one = groups->AddGroup("g.one");
    two = groups->AddGroup("g.two");
    MakeQueues();
  }

  void TearDown() override {
    queue.reset();
    history.reset();
    groups.reset();
    loop_.Shutdown();
    fs::remove_all(dir_);
  }

  std::unique_ptr<TNewsGroups> MakeGroups() {
    return std::make_unique<TNewsGroups>(*settings_, "qlt\\groups", (dir_ / "groups").string(), strings, flagLock);
  }

  TQueueEnv Env() { return TQueueEnv{strings, flagLock, groups.get(), &reflector_, &ui}; }

  // A fresh queue and history over the same files.
  void MakeQueues() {
    queue = std::make_unique<THeaderQueue>(Env(), false, QueuePath());
    history = std::make_unique<THeaderQueue>(Env(), true, HistoryPath());
    queue->SetHistory(history.get());
    queue->SetMessages(UM_QUEUE_ENTRY_CHANGED, UM_QUEUE_LIST_CHANGED, UM_QUEUE_ACTIVE_CHANGED, UM_QUEUE_STATS);
    history->SetMessages(UM_HISTORY_ENTRY_CHANGED, UM_HISTORY_LIST_CHANGED, UM_HISTORY_ACTIVE_CHANGED, kNoMessage);
  }

  std::string QueuePath() const { return (dir_ / "queue.txt").string(); }
  std::string HistoryPath() const { return (dir_ / "history.txt").string(); }

  // A record of a one-part post in the group's store.
  THeaderRec* Record(TNewsGroup* g, int64_t article, const std::string& subject, int64_t bytes = 1000) {
    THeaderRec* rec = g->Headers().AddOverviewLine(OverviewLine(article, subject, bytes));
    EXPECT_NE(rec, nullptr);
    return rec;
  }
  std::vector<THeaderRec*> Records(TNewsGroup* g, int n, int64_t firstArticle = 100) {
    std::vector<THeaderRec*> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(Record(g, firstArticle + i, "file" + std::to_string(firstArticle + i) + ".bin"));
    }
    return out;
  }

  // The subjects of a list in list order.
  std::vector<std::string> Subjects(THeaderQueue& q) {
    std::vector<std::string> out;
    for (TQueueEntry* e : q.Snapshot()) out.push_back(strings.GetText(e->header->subject));
    return out;
  }
  std::string Subject(const THeaderRec* rec) { return strings.GetText(rec->subject); }

  // Delivers the posted messages and returns how many of msg came.
  int CountPosted(uint32_t msg) {
    loop_.ProcessPending();
    int n = 0;
    for (const TMessage& m : posted) n += m.msg == msg ? 1 : 0;
    return n;
  }

  TQueueSelection Select(THeaderQueue& q, std::vector<int32_t> rows) {
    TViewSelection view;
    view.rowCount = q.Count();
    view.selectedRows = std::move(rows);
    TQueueSelection sel;
    q.GetSelection(&view, sel, false);
    return sel;
  }

  fs::path dir_;
  THeadlessMainLoop loop_;
  TWindowTable windows_{loop_};
  TMsgReflector reflector_{windows_};
  TWnd window_ = kNoWnd;
  std::unique_ptr<TSettingsStore> settings_;
  TPSTable strings;
  THeaderFlagLock flagLock;
  TScriptedUi ui;
  std::vector<TMessage> posted;
  std::unique_ptr<TNewsGroups> groups;
  TNewsGroup* one = nullptr;
  TNewsGroup* two = nullptr;
  std::unique_ptr<THeaderQueue> queue;
  std::unique_ptr<THeaderQueue> history;
};

}  // namespace quillet::test
