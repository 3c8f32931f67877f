/*
 * Runs validation requests one at a time on the controller's thread. ProcessRequest pops the
 * oldest request and publishes it as current_, so that CancelForWindow and the task callbacks can
 * reach it. ValidateMessage then submits one val_message task per part to the worker slots and
 * waits for all of them, and the finished request is handed to its window or to the done hook.
 * queueLock_ guards the waiting deque and currentLock_ guards the running-request pointer; neither
 * lock is held while validation runs.
 */
#include "controllers/message_val.h"

#include "common/configuration.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "queue/nzb.h"
#include "store/news_group.h"
#include "store/part_list.h"

namespace quillet {

TMessageVal::TMessageVal(const TControllerEnv& env, TWindowTable* windows)
    : TBaseDownload(env, kNumber, kKind), windows_(windows) {}

TMessageVal::~TMessageVal() { TerminateAndWait(); }

// The request keeps a pointer to file, so the NZB record must outlive the request and its answer.
void TMessageVal::EnqueueNzbFile(const TNzbFile& file, TNewsGroups& groups, TTempGroups& temp, TWnd window,
                                 uint32_t msg) {
  auto request = std::make_unique<TValRequest>();
  request->parts = BuildNzbPartList(file, groups, temp);
  request->nzbFile = &file;
  Enqueue(std::move(request), window, msg);
}

void TMessageVal::Enqueue(std::unique_ptr<TValRequest> request, TWnd window, uint32_t msg) {
  request->notifyWnd = window;
  request->notifyMsg = msg;
  // Reset on every enqueue, so a request object that is queued again does not arrive already
  // cancelled.
  request->cancelled = 0;
  std::lock_guard guard(queueLock_);
  queue_.push_back(std::move(request));
}

// Cancelling only sets a flag. A queued request is still popped later but skips validation, and a
// running one stops at its next part because the loop checks the flag; both are answered with the
// cancelled result.
void TMessageVal::CancelForWindow(TWnd window) {
  {
    std::lock_guard guard(queueLock_);
    for (auto& r : queue_) {
      if (r->notifyWnd == window) r->cancelled = 1;
    }
  }
  std::lock_guard guard(currentLock_);
  if (current_ && current_->notifyWnd == window) current_->cancelled = 1;
}

int32_t TMessageVal::Waiting() const {
  std::lock_guard guard(queueLock_);
  return static_cast<int32_t>(queue_.size());
}

int TMessageVal::ProcessRequest() {
  std::unique_ptr<TValRequest> request;
  {
    std::lock_guard guard(queueLock_);
    if (queue_.empty()) return 0;
    request = std::move(queue_.front());
    queue_.pop_front();
  }
  {
    std::lock_guard guard(currentLock_);
    current_ = request.get();
  }
  Log("ProcessQueue: got partlist %p", static_cast<void*>(request->parts.get()));
  if (!request->cancelled) ValidateMessage(*request);
  // A cancel that arrives during or after the checks overrides whatever result they left, so the
  // receiver always sees cancelled for it.
  if (request->cancelled) request->result = val_result::cancelled;
  {
    std::lock_guard guard(currentLock_);
    // Cleared before Answer moves the request away, so task callbacks that read current_
    // afterwards find null and do nothing.
    current_ = nullptr;
  }
  Answer(std::move(request));
  return 1;
}

void TMessageVal::Answer(std::unique_ptr<TValRequest> request) {
  // With both a window and a window table the request is posted. Otherwise it goes to the done
  // hook, and with no hook the request is freed when this function returns.
  if (request->notifyWnd != kNoWnd && windows_) {
    const TWnd window = request->notifyWnd;
    const uint32_t msg = request->notifyMsg;
    // A window that closed meanwhile never takes it: the last holder frees it.
    windows_->Post(window, msg, TValidateResult{std::shared_ptr<TValRequest>(std::move(request))});
    return;
  }
  if (doneHook_) doneHook_(std::move(request));
}

bool TMessageVal::ValidateMessage(TValRequest& request) {
  if (TThreadRec* rec = ThreadRec()) threads_.SetState(rec, thread_state::running);
  Log("ValidateMessage: curPartList=%p", static_cast<void*>(request.parts.get()));
  ResetSlots();
  request.result = val_result::running;
  request.errorText.clear();
  TPartList& parts = *request.parts;
  TNewsGroup* group = FirstGroup(parts);
  for (int32_t i = 0; i < parts.Count() && !StopRequested() && !request.cancelled && !Terminated(); ++i) {
    // Without continueValErrors, submission stops after the first failure; tasks already submitted
    // still finish in WaitAll.
    if (FailedCount() > 0 && !Settings()->continueValErrors) break;
    const std::string* msgId = PartMessageId(parts, i);
    Log("launching message task partIndex=%d, part=%d, num=%lld, msgId=%s", i, PartNumber(parts, i),
        static_cast<long long>(PartArticleNumber(parts, i)), msgId ? msgId->c_str() : "(none)");
    TTask record;
    tasks_.InitTask(record, kNoWnd, 0, task_op::val_message, group);
    record.partIndex = i;
    record.part = PartNumber(parts, i);
    record.articleNum = PartArticleNumber(parts, i);
    if (msgId) {
      record.msgId = *msgId;
      AddOtherGroups(parts, record);
      record.route = task_route::level;
    }
    record.quiet = 1;
    record.priority = kPriority;
    // The text depends only on the group. A part that is not fetchable but has a group gets the
    // message-id text, and a part with a message-id but no group is still checked.
    if (!PartFetchable(parts, i) || (!group && !msgId)) {  // by message-id no group is needed
      record.status = task_status::error_dovalmessage;
      record.text.Set(!group ? "no newsgroup to look the article up in" : "no message-id for this part in the NZB file");
      FailUnsent(record);
      continue;
    }
    TTaskMaster::CreateDoneSemaphore(record);
    SubmitToSlot(FreeSlot(), record);
    // Blocks until a slot is free, so there are never more tasks in flight than slots before the
    // next part is taken.
    WaitForRoom();
  }
  Log("all tasks have been submitted");
  WaitAll();
  // Valid needs both no failed and no abandoned task.
  if (FailedCount() < 1 && AbandonedCount() == 0) {
    request.result = val_result::valid;
    return true;
  }
  Log("Error: failed to validate message");
  // A result that is still running means no failure callback wrote a status, for example when only
  // abandoned tasks remain. Otherwise the failing task's status stays as the result.
  if (request.result == val_result::running) request.result = task_status::error_terminated;
  return false;
}

// Each failed part gets its own checkResult, but the request's result and errorText keep only the
// last failure that was reported.
void TMessageVal::OnTaskFailed(TTask* task, int) {
  TValRequest* request;
  {
    std::lock_guard guard(currentLock_);
    request = current_;
  }
  if (!request) return;
  request->result = task->status;
  SetCheckResult(*request->parts, task->partIndex, task->status);
  request->errorText = task->text.Get();
}

void TMessageVal::OnTaskSucceeded(TTask* task, int) {
  TValRequest* request;
  {
    std::lock_guard guard(currentLock_);
    request = current_;
  }
  if (request) SetCheckResult(*request->parts, task->partIndex, task->status);
}

}  // namespace quillet
