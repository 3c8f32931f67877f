/*
 * Bridges the window table's message delivery to Qt signals. The constructor opens a handle in the
 * table whose callback forwards each message to Dispatch. Subscribe registers that handle with a
 * reflector for chosen message numbers, and Close withdraws the subscriptions and then the handle,
 * clearing both afterwards. Dispatch switches on the message number, unpacks the typed value when
 * the kind carries one, emits the matching signal and then emits Received. The destructor calls
 * Close, so the table and the reflector must outlive the port.
 */
#include "app/message_port.h"

#include <QPointer>

#include "engine/msg_reflector.h"

namespace quillet::app {

namespace {

// Calls fire(value) when the message carries a T.
template <typename T, typename Fire>
void WithValue(const TMessage& m, Fire fire) {
  // Value<T> yields a null pointer when the message's value is of another type, so a mismatched
  // message fires nothing and only Received goes out.
  if (const T* v = m.Value<T>()) fire(*v);
}

}  // namespace

TMessagePort::TMessagePort(TWindowTable& windows, QObject* parent) : QObject(parent), windows_(windows) {
  // The QPointer clears itself when the port is destroyed, so a callback the table still holds
  // afterwards does nothing instead of calling into a dead object.
  QPointer<TMessagePort> guard(this);
  // The table delivers on the main thread; the signals go out at once.
  handle_ = windows_.Open([guard](const TMessage& m) {
    if (guard) guard->Dispatch(m);
  });
}

TMessagePort::~TMessagePort() {
  Close();
}

void TMessagePort::Subscribe(TMsgReflector& reflector, std::initializer_list<uint32_t> msgs) {
  // Only the reflector from the latest call is remembered, and Close withdraws the handle from
  // that one.
  reflector_ = &reflector;
  // Each number is registered by its own call, in the order given.
  for (uint32_t msg : msgs) reflector.Subscribe(handle_, msg);
}

void TMessagePort::Close() {
  // Withdraws the whole window from the reflector in one call rather than number by number, and
  // only while the handle is still open.
  if (reflector_ != nullptr && IsWnd(handle_)) reflector_->UnsubscribeWindow(handle_);
  reflector_ = nullptr;
  // Closing the handle in the table is what stops further deliveries to the callback.
  if (IsWnd(handle_)) windows_.Close(handle_);
  handle_ = kNoWnd;
}

void TMessagePort::Dispatch(const TMessage& m) {
  // These helpers take a pointer to a signal member, so kinds that share a payload type share one
  // unpacking; for example, UM_QUEUE_ENTRY_CHANGED and UM_HISTORY_ENTRY_CHANGED both pass
  // TRowValue::row.
  auto row = [&](void (TMessagePort::*signal)(int)) {
    WithValue<TRowValue>(m, [&](const TRowValue& v) { emit(this->*signal)(v.row); });
  };
  auto task = [&](void (TMessagePort::*signal)(const TTaskNotice&)) {
    WithValue<TTaskNotice>(m, [&](const TTaskNotice& v) { emit(this->*signal)(v); });
  };
  auto thread = [&](void (TMessagePort::*signal)(const TThreadStateNotice&)) {
    WithValue<TThreadStateNotice>(m, [&](const TThreadStateNotice& v) { emit(this->*signal)(v); });
  };
  // A number without a case falls to default and emits only Received.
  switch (m.msg) {
    case UM_WORKER_STATUS:
      WithValue<TWorkerStatusNotice>(m, [&](const auto& v) { emit WorkerStatus(v); });
      break;
    case UM_CONNTEST_RESULT:
      task(&TMessagePort::ConnTestResult);
      break;
    case UM_HEADDL_STATE:
      thread(&TMessagePort::HeaderDownloadState);
      break;
    case UM_GROUP_CHANGED:
      WithValue<TGroupChange>(m, [&](const auto& v) { emit GroupChanged(v); });
      break;
    case UM_GROUP_LIST_CHANGED:
      emit GroupListChanged();
      break;
    case UM_THREAD_STATE:
      emit ThreadStateChanged();
      break;
    case UM_QUEUE_ENTRY_CHANGED:
      row(&TMessagePort::QueueEntryChanged);
      break;
    case UM_QUEUE_LIST_CHANGED:
      emit QueueListChanged();
      break;
    case UM_MSGDL_STATE:
      thread(&TMessagePort::MessageDownloadState);
      break;
    case UM_QUEUE_ACTIVE_CHANGED:
      row(&TMessagePort::QueueActiveChanged);
      break;
    case UM_HEADER_CHANGED:
      WithValue<THeaderChange>(m, [&](const auto& v) { emit HeaderChanged(v); });
      break;
    case UM_NEWSRC_RESULT:
      task(&TMessagePort::NewsrcResult);
      break;
    case UM_HISTORY_LIST_CHANGED:
      emit HistoryListChanged();
      break;
    case UM_HISTORY_ENTRY_CHANGED:
      row(&TMessagePort::HistoryEntryChanged);
      break;
    case UM_HISTORY_ACTIVE_CHANGED:
      row(&TMessagePort::HistoryActiveChanged);
      break;
    case UM_AFTER_CREATE:
      emit AfterCreate();
      break;
    case UM_GROUP_LIST_REORDERED:
      emit GroupListReordered();
      break;
    case UM_READER_RESULT:
      task(&TMessagePort::ReaderResult);
      break;
    case UM_POST_RESULT:
      task(&TMessagePort::PostResult);
      break;
    case UM_POSTITEM_FLAGS:
      row(&TMessagePort::PostItemFlags);
      break;
    case UM_MULTIPOST_STATE:
      thread(&TMessagePort::MultiPostState);
      break;
    case UM_POSTQUEUE_ENTRY_CHANGED:
      row(&TMessagePort::PostQueueEntryChanged);
      break;
    case UM_POSTQUEUE_LIST_CHANGED:
      emit PostQueueListChanged();
      break;
    case UM_POSTQUEUE_ACTIVE_CHANGED:
      row(&TMessagePort::PostQueueActiveChanged);
      break;
    case UM_VALIDATE_RESULT:
      WithValue<TValidateResult>(m, [&](const auto& v) { emit ValidateResult(v); });
      break;
    case UM_SEARCH_DONE:
      emit SearchDone();
      break;
    case UM_SEARCH_PROGRESS:
      WithValue<TPercentValue>(m, [&](const auto& v) { emit SearchProgress(v.percent); });
      break;
    case UM_QUEUE_STATS:
      emit QueueStats();
      break;
    case UM_IPC_COPYDATA:
      WithValue<TCopyDataValue>(m, [&](const auto& v) { emit CopyData(v); });
      break;
    case UM_QUEUE_VIEW_CHANGED:
      WithValue<TViewValue>(m, [&](const auto& v) { emit QueueViewChanged(v.view); });
      break;
    default:
      break;
  }
  // Goes out after the kind's own signal, even when the value did not match or the number has no
  // case, so a listener here sees every delivery.
  emit Received(m.msg);
}

}  // namespace quillet::app
