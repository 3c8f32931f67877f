// TWorker: the operations run over a ready connection (LIST, XOVER, XPAT,
// ARTICLE, STAT, POST) and the article hooks.
#include <strings.h>

#include <cinttypes>
#include <cstdlib>

#include "engine/article_data.h"
#include "engine/task_master.h"
#include "engine/worker.h"

namespace quillet {

bool TWorker::EndedEarly(uint32_t lines) {
  if (!Terminated() && ((lines & 63) != 0 || !StopSeen())) return false;
  // The rest of the data is still on its way, so the connection is out of
  // step; and what arrived is not all there is, so this is no success.
  CloseConnection();
  SetTaskStatus(task_status::error_terminated, "stopped before the end of the data");
  return true;
}

template <typename Fn>
bool TWorker::ReadData(Fn&& fn) {
  progress_ = 0;
  ResetPercent();
  task_->progress = 0;
  for (uint32_t n = 1;; ++n) {
    if (EndedEarly(n)) return true;
    if (!ReadLine()) return false;
    std::string_view line = socket_.CurrentLineView();
    if (line == ".") return true;
    // Undoes dot-stuffing: "..x" becomes ".x". A bare "." has already ended the data above.
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    fn(line);
  }
}

void TWorker::DoList() {
  if (Failed()) return;
  const int code = Exchange("LIST", kSkip200);
  if (code == kNoReply) return;
  if (code != 215) {
    FailReply(task_status::error_downloadnewsrc, code);
    return;
  }
  TListSink* sink = task_->listSink;
  if (sink) sink->BeginDownload();
  const bool ok = ReadData([this, sink](std::string_view line) {
    if (sink) sink->AddServerLine(line);
    task_->progress = static_cast<int32_t>(++progress_);
    // The task owner is notified every 100 lines, not on each one.
    if (progress_ % 100 == 0 && env_.taskMaster) env_.taskMaster->NotifyTaskOwner(task_);
  });
  if (!ok) {
    CloseConnection();
    SetTaskStatus(task_status::error_readnewsrc_getline, ReadFailureText().c_str());
  }
  // A list cut short (dropped connection, stop) must not replace the whole one.
  if (sink) sink->EndDownload(ok && !Failed());
}

template <typename Fn>
void TWorker::RunRangeListing(const std::string& command, int32_t replyError, int32_t readError,
                              const char* received, Fn&& fn) {
  // For example, low 100 and high 199 expect 100 entries.
  expectedCount_ = task_->high - task_->low + 1;
  const int code = Exchange(command, kSkip211);
  if (code == kNoReply) return;
  if (code != 204 && code != 221 && code != 224) return FailReply(replyError, code);
  const bool ok = ReadData([this, &fn](std::string_view line) {
    AccountBytes(static_cast<int64_t>(line.size()));
    AccountLine();
    fn(line);
    task_->progress = static_cast<int32_t>(++progress_);
    UpdatePercent();
  });
  // The flushes run whether or not the read succeeded, before any read error is recorded.
  FlushPercent();
  FlushAccounting();
  if (!ok) {
    CloseConnection();
    SetTaskStatus(readError, ReadFailureText().c_str());
    return;
  }
  LogLine("%" PRId64 " %s received", progress_, received);
}

void TWorker::DoXover() {
  if (Failed()) return;
  char command[96];
  // Two 64-bit numbers take at most 20 characters each, so the command fits within 96 bytes.
  std::snprintf(command, sizeof command, "xover %" PRId64 "-%" PRId64, task_->low, task_->high);
  // A reply that lets the data follow leaves the selected group as it was.
  TTaskGroup* group = selectedGroup_ ? selectedGroup_ : group_;
  TOverviewSink* sink = group ? group->OverviewSink() : nullptr;
  const int64_t low = task_->low, high = task_->high;
  int64_t outside = 0;
  RunRangeListing(command, task_status::error_doxover, task_status::error_readxover_getline, "headers",
                  [sink, low, high, &outside](std::string_view line) {
                    // A line for an article that was not asked for would put
                    // records outside the range the store believes it holds.
                    int64_t number = 0;
                    std::string_view rest = line;
                    // Only lines with a readable leading number outside low-high are dropped;
                    // unreadable lines still reach the sink.
                    if (ReadArticleNumber(rest, number) && (number < low || number > high)) {
                      ++outside;
                      return;
                    }
                    if (sink) sink->AddOverviewLine(line);
                  });
  if (outside > 0) {
    LogLine("%" PRId64 " overview lines outside %" PRId64 "-%" PRId64 " skipped", outside, low, high);
  }
}

void TWorker::DoXpat() {
  if (Failed()) return;
  TXpatSink* results = task_->xpatResults.get();
  RunRangeListing(
      "xpat " + task_->xpatHeader + " " + std::to_string(task_->low) + "-" + std::to_string(task_->high) +
          " " + task_->xpatPattern,
      task_status::error_doxpat, task_status::error_readxpat_getline, "results",
      [results](std::string_view line) {
        if (results)
          results->AddArticleNumber(std::strtoll(std::string(line.substr(0, 24)).c_str(), nullptr, 10));
      });
}

void TWorker::DoArticle() {
  if (Failed()) return;
  const std::string command = task_->msgId.empty() ? "article " + std::to_string(task_->articleNum)
                                                   : "article <" + task_->msgId + ">";
  const int code = ArticleExchange(command);
  if (code == kNoReply) return;
  if (code != 220) {
    FailReply(task_status::error_dogetmessage, code);
    return;
  }
  // The counters are reset before any data is read, so the take-back calls below only undo this
  // article's own credit.
  bytesCredited_ = bytesPending_ = 0;
  linesPending_ = 0;
  progress_ = 0;
  ResetPercent();
  expectedCount_ = 0;
  task_->progress = 0;
  OnArticleBegin();
  // Adapts the worker to ReadArticleData. As a local class of a member function it can reach the
  // worker's private members.
  struct Receiver {
    TWorker& w;
    bool ReadLine() { return w.ReadLine(); }
    bool EndedEarly(uint32_t n) { return w.EndedEarly(n); }
    void Account(int64_t bytes, int64_t lines) {
      w.AccountBytes(bytes);
      w.AccountLines(lines);
    }
    void Progress(int64_t lines) {
      w.progress_ += lines;
      w.task_->progress = static_cast<int32_t>(w.progress_);
      w.UpdatePercent();
    }
    void HeaderLine(std::string_view line) { w.OnHeaderLine(line); }
    void HeaderEnd() {
      w.OnHeaderEnd();
      w.OnBodyBegin();
    }
    void BodyLine(std::string_view line) { w.OnBodyLine(line); }
    void BodyRun(std::string_view bytes) { w.OnBodyRun(bytes); }
  } receiver{*this};
  switch (ReadArticleData(*socket_.GetLineBuffer(), receiver)) {
    case TArticleDataEnd::complete:
      LogLine("%" PRId64 " lines received", progress_);
      OnArticleEnd();
      break;
    case TArticleDataEnd::stopped:
      // Cut short: the part is no more received than after a failed read.
      TakeBackArticleBytes();
      if (task_->articleSink) task_->articleSink->ArticleFailed();
      break;
    case TArticleDataEnd::failed:
      TakeBackArticleBytes();
      CloseConnection();
      SetTaskStatus(task_status::error_readmessage_getline, ReadFailureText().c_str());
      OnArticleFailed();
      return;
  }
  // Only the complete and stopped cases get here; a failed read returned above.
  FlushPercent();
  FlushAccounting();
}

void TWorker::DoStat() {
  if (Failed()) return;
  const std::string command =
      task_->msgId.empty() ? "stat " + std::to_string(task_->articleNum) : "stat <" + task_->msgId + ">";
  const int code = ArticleExchange(command);
  if (code == kNoReply) return;
  if (code != 223) {
    FailReply(task_status::error_dovalmessage, code);
  }
}

void TWorker::DoPost() {
  if (Failed()) return;
  if (!task_->post) {
    SetTaskStatus(task_status::error_postmessage, "nothing to post");
    return;
  }
  if (PostAborted()) return;
  // The abort is checked before POST and again after the 340 reply, so a cancelled post never
  // sends article data.
  const int code = Exchange("post", kSkipNone);
  if (code == kNoReply) return;
  if (code != 340) {
    FailReply(task_status::error_postmessage, code);
    return;
  }
  if (PostAborted()) return;
  SendPostArticle();
  // After a failure, lines already credited for this post are taken back.
  if (Failed()) TakeBackPostedLines();
}

void TWorker::SendPostArticle() {
  const TPostSource& post = *task_->post;
  bytesCredited_ = bytesPending_ = 0;
  linesPending_ = 0;
  linesCredited_ = 0;
  progress_ = 0;
  ResetPercent();
  task_->progress = 0;
  expectedCount_ = static_cast<int64_t>(post.BodyLineCount());
  const std::pair<const char*, const std::string*> headers[] = {
      {"From: ", post.From()},
      {"Subject: ", post.Subject()},
      {"Newsgroups: ", post.Newsgroups()},
      {"References: ", post.References()},
  };
  for (const auto& [name, value] : headers) {
    // Headers without a value are skipped. Each header is sent and flushed on its own.
    if (value && !SendCommand(name + *value)) return;
  }
  for (const std::string& header : post.ExtraHeaders()) {
    if (!SendCommand(header)) return;
  }
  // The empty line separates the headers from the body.
  if (!SendCommand("")) return;
  std::string stuffed;
  const auto [countedFirst, countedEnd] = post.CountedLines();
  for (size_t i = 0; i < post.BodyLineCount(); ++i) {
    const std::string_view line = post.BodyLine(i);
    bool sent;
    if (!line.empty() && line.front() == '.') {
      // A body line "." must not end the article early.
      stuffed.assign(".").append(line);
      sent = SendLine(stuffed);
    } else {
      sent = SendLine(line);
    }
    if (!sent) return;
    if (PostAborted()) return;
    // Bytes counted are the unstuffed line without CRLF. Only lines inside the CountedLines range
    // add to the line count.
    AccountBytes(static_cast<int64_t>(line.size()));
    if (i >= countedFirst && i < countedEnd) AccountLine();
    task_->progress = static_cast<int32_t>(++progress_);
    UpdatePercent();
  }
  // This flush also sends any body lines still waiting in the batch.
  if (!SendCommand(".")) return;
  FlushPercent();
  FlushAccounting();
  const int code = ReadReply();
  if (code == 240) {
    task_->text.Set(ReplyText());
  } else {
    FailReply(task_status::error_dopostmessage, code);
  }
}

bool TWorker::PostAborted() {
  if (!env_.taskMaster || !env_.taskMaster->AbortRequested(task_)) return false;
  // Without the closing "." the server drops what it has of the article.
  CloseConnection();
  // The user asked for it: listed, but the error window does not pop up.
  task_->quiet = 1;
  SetTaskStatus(task_status::error_terminated, "post cancelled");
  return true;
}

void TWorker::TakeBackPostedLines() {
  // Only lines already credited are subtracted; the pending ones were never credited, and both
  // counters reset.
  if (task_->postEntry && linesCredited_ > 0) task_->postEntry->AddLinesSent(static_cast<int32_t>(-linesCredited_));
  linesCredited_ = linesPending_ = 0;
}

void TWorker::TakeBackArticleBytes() {
  if (task_->queueEntry && bytesCredited_ > 0) task_->queueEntry->AddBytes(-bytesCredited_);
  bytesCredited_ = bytesPending_ = 0;
}

// ---- Article hooks ----
// The article goes to the task's sink when it has one, else into the message
// file opened for it.

void TWorker::OnArticleBegin() {
  if (task_->articleSink) task_->articleSink->BeginArticle();
}

void TWorker::OnHeaderLine(std::string_view line) {
  // The "Lines:" header is matched in any case, and the text after the colon sets the expected
  // count.
  if (line.size() >= 6 && strncasecmp(line.data(), "lines:", 6) == 0) {
    expectedCount_ = LinesHeaderValue(line.substr(6));
  }
  if (TArticleSink* sink = task_->articleSink.get()) {
    sink->HeaderLine(line);
  } else if (articleFile_.IsOpen()) {
    articleFile_.WriteLine(line);
  }
}

void TWorker::OnBodyLine(std::string_view line) {
  if (TArticleSink* sink = task_->articleSink.get()) {
    sink->BodyLine(line);
  } else if (articleFile_.IsOpen()) {
    articleFile_.WriteLine(line);
  }
}

void TWorker::OnBodyRun(std::string_view bytes) {
  if (TArticleSink* sink = task_->articleSink.get()) {
    sink->BodyRun(bytes);
  } else if (articleFile_.IsOpen()) {
    articleFile_.Write(bytes);
  }
}

void TWorker::OnHeaderEnd() {
  if (TArticleSink* sink = task_->articleSink.get()) {
    sink->HeaderEnd();
  } else if (articleFile_.IsOpen()) {
    // The blank line keeps the header and body apart in the message file.
    articleFile_.WriteLine({});
  }
}

void TWorker::OnArticleEnd() {
  // The sink's result is kept in sinkEnd_.
  if (task_->articleSink) sinkEnd_ = task_->articleSink->EndArticle();
}

void TWorker::OnArticleFailed() {
  if (task_->articleSink) task_->articleSink->ArticleFailed();
}

}  // namespace quillet
