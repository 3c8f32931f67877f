// A window's place in the window table, and the one adapter between the
// core's messages and Qt: the handle threads post to (directly, or through
// the reflector once subscribed), and for every message that reaches it one
// typed Qt signal per message kind, emitted on the GUI thread. Windows and
// pages connect to the signals they react to (with themselves as context, so
// a destroyed receiver is disconnected). Closing the port, or destroying it
// with its window, drops whatever is still on its way.
#pragma once

#include <QObject>
#include <cstdint>

#include "controllers/message_val.h"
#include "engine/task.h"
#include "engine/thread_manager.h"
#include "engine/worker.h"
#include "platform/messages.h"
#include "queue/header_queue.h"
#include "store/header_rec.h"
#include "store/news_group.h"

namespace quillet {
class TMsgReflector;
}

namespace quillet::app {

class TMessagePort final : public QObject {
  Q_OBJECT

 public:
  // Opens a handle; the port is a child of parent (null: owned by the caller).
  TMessagePort(TWindowTable& windows, QObject* parent);
  ~TMessagePort() override;
  TMessagePort(const TMessagePort&) = delete;
  TMessagePort& operator=(const TMessagePort&) = delete;

  TWnd Handle() const { return handle_; }
  TWindowTable& Windows() const { return windows_; }
  // Registers the handle with the reflector for each number, in order; the
  // port withdraws them when it closes.
  void Subscribe(TMsgReflector& reflector, std::initializer_list<uint32_t> msgs);
  // Withdraws the subscriptions and the handle; nothing arrives afterwards.
  void Close();

  // Emits the signal of the message's kind; a message whose value is not of
  // its kind's type emits only Received. Runs on the main thread (the table
  // delivers there); tests may call it directly.
  void Dispatch(const TMessage& m);

 signals:
  void WorkerStatus(const quillet::TWorkerStatusNotice& notice);             // 1125
  void ConnTestResult(const quillet::TTaskNotice& notice);                   // 1126
  void HeaderDownloadState(const quillet::TThreadStateNotice& notice);       // 1127
  void GroupChanged(const quillet::TGroupChange& change);                    // 1129
  void GroupListChanged();                                                   // 1130
  void ThreadStateChanged();                                                 // 1131
  void QueueEntryChanged(int row);                                           // 1132
  void QueueListChanged();                                                   // 1133
  void MessageDownloadState(const quillet::TThreadStateNotice& notice);      // 1134
  void QueueActiveChanged(int row);                                          // 1135
  void HeaderChanged(const quillet::THeaderChange& change);                  // 1136
  void NewsrcResult(const quillet::TTaskNotice& notice);                     // 1137
  void HistoryListChanged();                                                 // 1138
  void HistoryEntryChanged(int row);                                         // 1139
  void HistoryActiveChanged(int row);                                        // 1140
  void AfterCreate();                                                        // 1141
  void GroupListReordered();                                                 // 1142
  void ReaderResult(const quillet::TTaskNotice& notice);                     // 1143
  void PostResult(const quillet::TTaskNotice& notice);                       // 1144
  void PostItemFlags(int item);                                              // 1145
  void MultiPostState(const quillet::TThreadStateNotice& notice);            // 1146
  void PostQueueEntryChanged(int item);                                      // 1147
  void PostQueueListChanged();                                               // 1148
  void PostQueueActiveChanged(int item);                                     // 1149
  void ValidateResult(const quillet::TValidateResult& result);               // 1152
  void SearchDone();                                                         // 1153
  void SearchProgress(int percent);                                          // 1154
  void QueueStats();                                                         // 1159
  void CopyData(const quillet::TCopyDataValue& data);                        // 1161
  void QueueViewChanged(qint64 view);                                        // 1163
  // Every message that reached the port, after its own signal.
  void Received(quint32 msg);

 private:
  TWindowTable& windows_;
  TMsgReflector* reflector_ = nullptr;
  TWnd handle_ = kNoWnd;
};

}  // namespace quillet::app
