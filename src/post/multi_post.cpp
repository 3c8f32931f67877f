/*
 * Works off the post queue one entry per cycle. RunCycle takes the next entry, marks it running
 * and publishes it under the lock. It posts the entry's parts through PostParts, then sets the
 * Success or Error flag, the final status and the hook before handing the entry back with Finish.
 * PostParts opens the file once, builds each enabled part in order, submits it to a free slot and
 * waits for room after each submit. BuildPart and BuildYencPart cut the file by part number, and
 * OnTaskFailed copies a failed task's status onto its entry.
 */
#include "post/multi_post.h"

#include <algorithm>

#include "common/config_snapshot.h"
#include "engine/task_master.h"
#include "engine/thread_manager.h"
#include "post/encoder.h"
#include "post/post_article.h"
#include "post/post_queue.h"
#include "post/yenc_encoder.h"
#include "store/news_group.h"

namespace quillet {

TMultiPost::TMultiPost(const TControllerEnv& env, TPostQueue& queue)
    : TBaseDownload(env, thread_number::multi_post, thread_kind::multipost), queue_(queue) {}

TMultiPost::~TMultiPost() {
  // TerminateAndWait runs before the members are destroyed, while the cycle may still be using
  // them.
  TerminateAndWait();
}

TPostEntry* TMultiPost::CurrentEntry() const {
  std::lock_guard guard(lock_);
  // The reference is taken while the lock is held, so it pairs with a current_ that RunCycle has
  // not yet cleared.
  if (current_) queue_.AddRef(current_);
  return current_;
}

int32_t TMultiPost::MaxInFlight() const {
  const TConfigSnapshotPtr cfg = Settings();
  // With numPostThreads 4 and numThreads 2, at most 2 parts are in flight.
  return std::min(cfg->numPostThreads, cfg->numThreads);
}

void TMultiPost::OnTaskFailed(TTask* task, int) {
  if (auto* entry = static_cast<TPostEntry*>(task->postEntry)) {
    // Only tasks that carry an entry are copied. The entry's status is then no longer running, so
    // RunCycle leaves it as it is.
    entry->status = task->status.load();
    entry->statusText.Set(FormatTaskStatus(*task));
  }
}

int TMultiPost::RunCycle() {
  // A graceful stop takes effect between posts: the one in hand was finished.
  if (TThreadRec* rec = ThreadRec()) threads_.HonourGracefulStop(rec);
  if (StopRequested()) return 0;
  TPostEntry* entry = queue_.TakeNext();
  if (!entry) return 0;
  entry->status = task_status::running;
  // Clears both result flags left from an earlier run before posting again.
  queue_.ChangeFlags(entry, 0, post_flag::Error | post_flag::Success);
  {
    std::lock_guard guard(lock_);
    current_ = entry;
  }
  if (Settings()->saveDebugLog) OpenDebugLog();
  const bool ok = PostParts(entry);
  queue_.ChangeFlags(entry, ok ? post_flag::Success : post_flag::Error, 0);
  CloseDebugLog();
  if (entry->status.load() == task_status::running) {
    // Failed without a failed task (the file could not be read, a stop):
    // the entry still must not read as a success.
    entry->status = ok ? task_status::success : task_status::error_postmessage;
  }
  // The hook runs while the entry is still current and before Finish.
  if (entryHook_) entryHook_(entry, ok);
  {
    std::lock_guard guard(lock_);
    current_ = nullptr;
  }
  // Every path past TakeNext reaches Finish and returns 1; 0 means no entry was taken.
  queue_.Finish(entry);
  return 1;
}

std::shared_ptr<PostArticle> TMultiPost::BuildPart(const TPostEntry& entry, int32_t p, TEncoder& encoder) {
  auto article = std::make_shared<PostArticle>();
  article->SetNewsgroups(entry.group ? entry.group->Name() : std::string());
  article->SetFrom(entry.from);
  article->SetSubject(entry.PartSubject(p));
  // Part 0 is the description only: its lines are copied and the encoder is not touched.
  if (p == 0) {
    for (size_t i = 0; i < entry.description.BodyLineCount(); ++i) article->AddLine(entry.description.BodyLine(i));
    return article;
  }
  encoder.SetSink(article.get());
  // Only part 1 carries the footer and the begin line, with the footer first.
  if (p == 1) {
    article->AddFooter();
    encoder.WriteBegin();
  }
  // Part p starts (p-1) × linesPerPart × 45 bytes in: with 1000 lines per part, part 3 starts at
  // 90000.
  encoder.Seek(static_cast<int64_t>(p - 1) * entry.linesPerPart * TEncoder::kBytesPerLine);
  // The workers count the part's data lines only, as the entry counts its
  // lines to post (PartLines): not the footer, begin, zero-length or end line.
  const size_t first = article->BodyLineCount();
  encoder.EncodeLines(entry.linesPerPart);
  // The counted range uses the expected PartLines(p), not the lines written; CountedLines clamps
  // the range to the body.
  article->SetCountedLines(first, first + static_cast<size_t>(entry.PartLines(p)));
  // Only the last part gets "end", together with the zero-length line if it is still missing.
  if (p == entry.partCount) encoder.WriteEnd();
  // The sink is detached so the encoder keeps no pointer into the returned article.
  encoder.SetSink(nullptr);
  return article;
}

std::shared_ptr<PostArticle> TMultiPost::BuildYencPart(const TPostEntry& entry, int32_t p,
                                                       TYencEncoder& encoder, int64_t* dataLines) {
  auto article = std::make_shared<PostArticle>();
  article->SetNewsgroups(entry.group ? entry.group->Name() : std::string());
  article->SetFrom(entry.from);
  article->SetSubject(entry.PartSubject(p));
  if (p == 0) {
    for (size_t i = 0; i < entry.description.BodyLineCount(); ++i)
      article->AddLine(entry.description.BodyLine(i));
    return article;
  }
  if (p == 1) article->AddFooter();
  encoder.SetSink(article.get());
  // The data lines come after "=ybegin" and "=ypart"; only they count as
  // sent, as the lines to post count them.
  const size_t first = article->BodyLineCount() + 2;
  const bool ok =
      encoder.WritePart(p, entry.partCount, entry.fileSize, entry.PartOffset(p), entry.PartBytes(p));
  encoder.SetSink(nullptr);
  // On failure the sink is already detached and no counted range is set.
  if (!ok) return nullptr;
  article->SetCountedLines(first, first + static_cast<size_t>(encoder.LinesWritten()));
  if (dataLines) *dataLines = encoder.LinesWritten();
  return article;
}

bool TMultiPost::PostParts(TPostEntry* entry) {
  if (TThreadRec* rec = ThreadRec()) threads_.SetState(rec, thread_state::running);
  Log("processing message: shortSubj=%s", entry->shortDescription.c_str());
  TEncoder encoder;
  TYencEncoder yenc;
  const bool inYenc = entry->encoding == TPostEncoding::kYenc;
  // A failed open ends the entry before any slot is reset or any part submitted.
  if (!(inYenc ? yenc.Open(entry->filePath) : encoder.Open(entry->filePath))) {
    Log("failed to encode file. Posts aborted.");
    return false;
  }
  ResetSlots();
  bool cancelled = false, stopped = false, readFailed = false;
  // Part 0 exists only with a description. The loop submits no further part once FailedCount is
  // above zero.
  for (int32_t p = entry->hasDescription ? 0 : 1; p <= entry->partCount && FailedCount() == 0; ++p) {
    if (StopRequested() || Terminated()) {
      stopped = true;
      break;
    }
    if (entry->HasFlag(post_flag::Cancel)) {
      Log("canceling post by user request");
      cancelled = true;
      break;
    }
    // A disabled part is skipped without a task.
    if (!entry->PartEnabled(p)) continue;
    std::shared_ptr<PostArticle> article;
    if (inYenc) {
      int64_t lines = 0;
      article = BuildYencPart(*entry, p, yenc, &lines);
      if (!article) {
        Log("failed to encode file. Posts aborted.");
        readFailed = true;
        break;
      }
      // The expected count of the part gives way to the one encoded.
      if (p > 0) entry->linesToPost += lines - entry->PartLines(p);
    }
    const int slot = FreeSlot();
    Log("launching message task partIndex=%d", p);
    TTask record;
    tasks_.InitTask(record, kNoWnd, 0, task_op::post, entry->group);
    TTaskMaster::CreateDoneSemaphore(record);
    // The yEnc article was built above; the UU article is read from the file here.
    record.post = inYenc ? std::move(article) : BuildPart(*entry, p, encoder);
    record.postEntry = entry;
    record.part = p;
    record.partIndex = p;
    SubmitToSlot(slot, record);
    WaitForRoom();
  }
  Log("all tasks have been submitted");
  // Every submitted part is waited for, even after a cancel or stop, before the result is judged.
  WaitAll();
  encoder.Close();
  yenc.Close();
  // Any failed or abandoned part, a cancel, a stop or a read failure makes the whole entry fail.
  if (FailedCount() > 0 || AbandonedCount() > 0 || cancelled || stopped || readFailed) {
    Log("Error: failed to post file");
    return false;
  }
  return true;
}

}  // namespace quillet
