// TWorker: the connection and the dialogue that sets it up (greeting,
// "mode reader", AUTHINFO) and selects the group.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "engine/bandwidth_counters.h"
#include "engine/worker.h"
#include "platform/text.h"

namespace quillet {

// Returns false only when no socket could be opened. When greeting, "mode reader" or login fails,
// the connection is closed, but true is still returned and the failure sits in the task status.
// The loop makes at most two passes: only the reset-retry branch continues, and it requires retry
// == 0.
bool TWorker::InitConn(int flags) {
  const TConfigSnapshot& cfg = *cfg_;
  for (int retry = 0;; retry = 1) {
    // Compares what the task wants against what the open connection was made with. Any difference
    // means the connection must be rebuilt.
    bool changed = wantHost_ != connHost_ || wantUser_ != connUser_ || wantPassword_ != connPassword_;
    bool needGroup = group_ != selectedGroup_;
    if (wantSsl_ != tlsSetting_) {
      tlsSetting_ = wantSsl_;
      changed = true;
    }
    // Trust settings only take effect in a TLS handshake, so they force a reconnect only while TLS
    // is on.
    if (cfg.tlsVerify != tlsVerifySetting_ || wantCaFile_ != tlsCaFileSetting_) {
      // Another trust setting applies to the next TLS handshake.
      tlsVerifySetting_ = cfg.tlsVerify;
      tlsCaFileSetting_ = wantCaFile_;
      if (tlsSetting_) changed = true;
    }
    LogLine("InitConn: SleepTime since last op: %d", sleepTime_);
    if (sleepTime_ > 60) {
      LogLine("InitConn: Forcing group select due to sleepTime");
      needGroup = true;
    }
    if (flags & kInitForceGroup) needGroup = true;
    // selectedHigh_ is the high mark from the last GROUP reply. A task asking beyond it needs a
    // fresh GROUP to learn the newer range.
    if (!needGroup && group_ != nullptr && TaskReachesPastSelectedHigh()) {
      LogLine("InitConn: Selecting the group again: the task reaches past article %" PRId64, selectedHigh_);
      needGroup = true;
    }
    // Closing also clears selectedGroup_ and authenticated_, so the code below treats the
    // connection as new.
    if (changed) CloseConnection();

    // Each unhealthy state closes the socket, so the IsOpen test that follows opens a fresh
    // connection for all of them.
    if (!socket_.IsOpen()) {
      LogLine("InitConn: Closed socket detected");
    } else if (socket_.HasTimedOut()) {
      LogLine("InitConn: Timed-out socket detected");
      CloseConnection();
    } else if (!socket_.IsAlive(true, 0)) {
      LogLine("InitConn: Errored socket detected");
      CloseConnection();
    }
    socket_.ResetLineBuffer();

    if (!socket_.IsOpen()) {
      OpenConnection();
      // Cleared for the new connection, so only a reset seen during this pass's group select can
      // trigger the retry.
      resetDetected_ = false;
      if (!socket_.IsOpen()) {
        SetTaskStatus(task_status::error_initconnection_socket);
        return false;
      }
      // Recording these makes the comparison at the top see no change on the next call while the
      // wants stay the same.
      connHost_ = wantHost_;
      connUser_ = wantUser_;
      connPassword_ = wantPassword_;
      selectedGroup_ = nullptr;
      // ModeReader and Authenticate return at once if Failed(), so the first failing step stops
      // the rest.
      ReadGreeting();
      ModeReader();
      if (cfg.sendAuthOnConnect) Authenticate(false);
      if (Failed()) {
        // A connection whose set-up failed is not reused half-made.
        CloseConnection();
        return true;
      }
      // A new connection has no group selected yet.
      needGroup = true;
    }
    // kInitNoGroup, or a task without a group, overrides every reason found above.
    if ((flags & kInitNoGroup) || group_ == nullptr) needGroup = false;
    if (needGroup) {
      DoGroupSelect();
      // On the first pass only, a reset found right after GROUP is retried. Task status, text and
      // response code are put back to a running state, and the next pass's socket checks decide on
      // the connection.
      if (resetDetected_ && task_->status == task_status::error_groupselect && retry == 0) {
        LogLine("InitConn: Retrying reset socket");
        task_->status = task_status::running;
        task_->text.Clear();
        task_->responseCode = -1;
        continue;
      }
    }
    return true;
  }
}

// Host lookup (prepareConnect) and connect are separate steps. A stop request is checked after
// each, and each failure closes the socket and sets a task status. Success leaves the connection
// unauthenticated.
bool TWorker::OpenConnection() {
  const TConfigSnapshot& cfg = *cfg_;
  const char* host = wantHost_.c_str();
  LogLine("Opening connection to %s", host);
  socket_.SetTls(tlsSetting_ != 0);
  socket_.SetTlsVerify(cfg.tlsVerify != 0);
  socket_.SetTlsCaFile(wantCaFile_);
  // Floor of 30: a configured timeout of 10 becomes 30, while 45 stays 45.
  socket_.SetTimeout(std::max(cfg.socketTimeout, 30));
  int e = socket_.prepareConnect(wantHost_);
  if (e != kSocketOk) {
    LogLine("socket prepareConnect error: %s", SocketStatusName(e));
    // Only a failure to create the socket is reported as such; every other prepareConnect error
    // counts as a lookup error.
    if (e == kSocketFailCreate) {
      SetTaskStatus(task_status::error_socket_create, socket_.ErrorText().c_str());
    } else {
      SetTaskStatus(task_status::error_lookup, socket_.ErrorText().c_str());
      LogLine("prepareConnect failed for %s", host);
    }
    CloseConnection();
    return false;
  }
  // Without this check, a stop requested during the lookup would still go on to connect.
  if (EndedByTerminate()) return false;
  OnBeforeConnect();
  e = socket_.doConnect();
  if (e != kSocketOk) {
    LogLine("socket doConnect error: %s", SocketStatusName(e));
    LogLine("Connection failed for %s", host);
    if (!socket_.ErrorText().empty()) LogLine("    %s", socket_.ErrorText().c_str());
    SetTaskStatus(task_status::error_connect, socket_.ErrorText().c_str());
    CloseConnection();
    return false;
  }
  if (EndedByTerminate()) return false;
  LogLine("Connection open for %s on port %d", host, socket_.Port());
  if (socket_.IsEncrypted()) {
    LogLine("Connection is encrypted/secure");
    if (!socket_.TlsVerify()) LogLine("Certificate not verified");
    if (task_->flags & kTaskFlagTlsDetails) {
      const TTlsInfo info = socket_.GetTlsInfo();
      LogLine("    SSL version: %s, cipher: %s", info.version.c_str(), info.cipher.c_str());
      LogLine("    SSL subject: %s", info.subject.c_str());
      LogLine("    SSL issuer: %s", info.issuer.c_str());
    }
  }
  authenticated_ = false;
  return true;
}

bool TWorker::EndedByTerminate() {
  if (!Terminated()) return false;
  SetTaskStatus(task_status::error_terminated);
  CloseConnection();
  return true;
}

// The send buffer is emptied so that commands queued for the old connection never reach the next
// one.
void TWorker::CloseConnection() {
  socket_.Close();
  selectedGroup_ = nullptr;
  authenticated_ = false;
  sendBuffer_.clear();
}

void TWorker::ReadGreeting() {
  OnBeforeGreeting();
  const int code = ReadReply();
  // A greeting with either 200 or 201 is accepted; any other code, -1 and malformed included,
  // fails the connection.
  if (code == 200 || code == 201) return;
  FailReply(task_status::error_connect, code);
}

void TWorker::ModeReader() {
  if (Failed()) return;
  OnBeforeModeReader();
  // kNoReply means the send or a login failed, and that step has already set the status.
  const int code = Exchange("mode reader", kSkipNone);
  switch (code) {
    case kNoReply:
      break;
    case -1:
      // The connection is gone: not a usable connection.
      SetTaskStatus(task_status::error_initconnection_socket, ReadFailureText().c_str());
      break;
    case kReplyMalformed:
      SetTaskStatus(task_status::error_modereader, ReadFailureText().c_str());
      break;
    // Only a dropped connection, a malformed reply or 502 fail the task. A 500 and any other code
    // leave the connection usable.
    case 500:
      LogLine("Note: Syntax error while sending \"mode reader\"");
      LogLine("Note: This error can usually be ignored");
      break;
    case 502:
      SetTaskStatus(task_status::error_modereader, ReplyText().c_str(), 502);
      break;
    default:
      break;
  }
}

// With report false, as InitConn calls it, a missing user name or an existing login returns false
// without touching the task status.
bool TWorker::Authenticate(bool report) {
  if (Failed()) return false;
  if (wantUser_.empty()) {
    if (report) SetTaskStatus(task_status::error_authentication_no_username, ReplyText().c_str());
    return false;
  }
  if (authenticated_) {
    if (report) SetTaskStatus(task_status::error_authentication_already_done, ReplyText().c_str());
    return false;
  }
  // 502 (not allowed) and 481/482 (refused, as servers answer a wrong
  // password) fail; 281 to the user name means no password is needed.
  auto refused = [this](int code) {
    // -1 means ReadReply could not read a line and has already closed the connection.
    if (code == -1) {
      SetTaskStatus(task_status::error_initconnection_socket, ReadFailureText().c_str());
      return true;
    }
    if (code == kReplyMalformed) {
      SetTaskStatus(task_status::error_authentication, ReadFailureText().c_str());
      return true;
    }
    if (code == 502 || code == 481 || code == 482) {
      SetTaskStatus(task_status::error_authentication, ReplyText().c_str(), code);
      return true;
    }
    return false;
  };
  // A failed send has already set error_send in FlushSend.
  if (!SendCommand("AUTHINFO USER " + std::string(Trim(wantUser_)))) return false;
  int code = ReadReply();
  if (refused(code)) return false;
  // Any code not refused and not 281 leads on to the password step.
  if (code != 281) {
    // The second argument is what gets logged, so the password never appears in the log.
    if (!SendCommand("AUTHINFO PASS " + wantPassword_, "AUTHINFO PASS ****")) return false;
    code = ReadReply();
    if (refused(code)) return false;
    if (code != 281) {
      // Only 281 accepts the login; a 4xx, 5xx or another 381 is no login.
      SetTaskStatus(task_status::error_authentication, ReplyText().c_str(), code);
      return false;
    }
  }
  authenticated_ = true;
  return true;
}

// A 211 reply records the group's range. A 411 moves on through task_->otherGroups in order. Every
// other code fails the task.
void TWorker::DoGroupSelect() {
  // Right after GROUP: a connection the server reset is found here, where a
  // fresh one can still be tried (InitConn).
  const auto alive = [this] {
    if (socket_.IsAlive(false, 120)) return true;
    if (Terminated()) {
      SetTaskStatus(task_status::error_terminated);
      return false;
    }
    resetDetected_ = true;
    LogLine("Reset socket detected in DoGroupSelect");
    SetTaskStatus(task_status::error_groupselect, "socket reset");
    return false;
  };
  for (;;) {
    if (Failed()) return;
    OnBeforeGroup();
    // Cleared before sending, so a failed or unreadable GROUP never leaves the previous group
    // marked as selected.
    selectedGroup_ = nullptr;
    const int code = Exchange("group " + GroupName(), kSkip200, alive);
    if (code == kNoReply) return;
    if (code == 211) {
      group_->SetOnServer(true);
      // selectedGroup_ is set only when the range parses; otherwise TakeGroupRange has already set
      // the error.
      if (TakeGroupRange(socket_.CurrentLineView())) selectedGroup_ = group_;
      return;
    }
    if (code == 411) {
      const bool alreadyKnown = !group_->SetOnServer(false);
      // nextOtherGroup_ only moves forward here, so each alternative is tried at most once. A null
      // entry ends the fallback.
      if (nextOtherGroup_ < task_->otherGroups.size() && task_->otherGroups[nextOtherGroup_]) {
        const std::string missing = GroupName();
        group_ = task_->otherGroups[nextOtherGroup_++];
        LogLine("Group %s is not on the server, trying %s", missing.c_str(), GroupName().c_str());
        continue;
      }
      // Said in words, and shown once a run: a later try of the same group
      // adds its row to the error list without bringing the list up.
      if (alreadyKnown) task_->quiet = 1;
      SetTaskStatus(task_status::error_groupselect, (GroupName() + " is not on the server: " + ReplyText()).c_str(),
                    code);
      return;
    }
    FailReply(task_status::error_groupselect, code);
    return;
  }
}

// Returns kNoReply when sending, the afterSend check or a login fails, each having set the task
// status. A 480 triggers a login and then resends the command.
int TWorker::Exchange(std::string_view command, TPreamble preamble, const std::function<bool()>& afterSend) {
  for (;;) {
    if (!SendCommand(command)) return kNoReply;
    if (afterSend && !afterSend()) return kNoReply;
    int code = ReadReply();
    // Skips greeting-like preamble lines. With kSkip211, the replies 211 then 220 return 220.
    // kSkip200 skips 200 and 201 only, and kSkipNone skips nothing.
    while (preamble != kSkipNone && (code == 200 || code == 201 || (preamble == kSkip211 && code == 211))) {
      code = ReadReply();
    }
    if (code != 480) return code;
    // Authenticate refuses a second login on one connection, so a server
    // that keeps answering 480 fails the task instead of looping.
    if (!Authenticate(true)) return kNoReply;
  }
}

int TWorker::ArticleExchange(const std::string& command) {
  const int code = Exchange(command, kSkip211);
  // The 412 retry happens only for fetches by message id when the task has a group. The group is
  // then selected and the command resent exactly once.
  if (code != 412 || task_->msgId.empty() || group_ == nullptr) return code;
  LogLine("Note: the server wants a group selected first");
  DoGroupSelect();
  if (Failed()) return kNoReply;
  return Exchange(command, kSkip211);
}

// ---- Sending and receiving ----

bool TWorker::SendCommand(std::string_view command, std::string_view shown) {
  // SendCommand flushes at once, so lines already batched by SendLine go out ahead of this
  // command.
  const std::string logged(shown.empty() ? command : shown);
  LogLine("Send: %s", logged.c_str());
  sendBuffer_.append(command);
  sendBuffer_.append("\r\n");
  return FlushSend();
}

bool TWorker::SendLine(std::string_view line) {
  sendBuffer_.append(line);
  sendBuffer_.append("\r\n");
  // Below kSendBatch bytes the line only waits in the buffer and true is returned without any
  // socket call.
  return sendBuffer_.size() < kSendBatch || FlushSend();
}

bool TWorker::FlushSend() {
  if (sendBuffer_.empty()) return true;
  const int rc = socket_.SendText(sendBuffer_);
  const size_t n = sendBuffer_.size();
  // The buffer is cleared even when the send fails. Bandwidth counts the n bytes only on success.
  sendBuffer_.clear();
  if (rc != kSocketOk) {
    SetTaskStatus(task_status::error_send, SocketStatusName(rc));
    return false;
  }
  CountBandwidth(bandwidth_kind::raw_out, n);
  return true;
}

bool TWorker::ReadLine() {
  // Reset so that RecvCount afterwards measures just this one line.
  socket_.ClearRecvCount();
  const int rc = socket_.GetLine();
  if (rc != kSocketOk) {
    lastFailureMalformed_ = false;
    // A timeout keeps its own code. Otherwise the socket's last read status is preferred when it
    // holds an error, and rc is used when that status is kSocketOk.
    lastReadError_ =
        rc == kSocketHadTimeout || socket_.LastReadStatus() == kSocketOk ? rc : socket_.LastReadStatus();
    if (rc == kSocketHadTimeout) LogLine("Error: Timeout");
    return false;
  }
  const int64_t n = socket_.RecvCount();
  if (n > 0) CountBandwidth(bandwidth_kind::raw_in, static_cast<uint64_t>(n));
  return true;
}

// Returns -1 on a read failure and kReplyMalformed on a bad code; both close the connection.
// Otherwise it returns the three-digit code.
int TWorker::ReadReply() {
  if (!ReadLine()) {
    CloseConnection();
    LogLine("Error: BufferGetLine() failed");
    return -1;
  }
  LogLine("Recv: %s", socket_.CurrentLine());
  const std::string_view line = socket_.CurrentLineView();
  // A code is exactly three digits, then a blank or the end of the line.
  const auto digit = [&line](size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  if (line.size() < 3 || !digit(0) || !digit(1) || !digit(2) ||
      (line.size() > 3 && line[3] != ' ' && line[3] != '\t')) {
    // Kept for the error text, capped at kTaskTextMax - 32 characters.
    malformedReply_.assign(line.substr(0, kTaskTextMax - 32));
    lastFailureMalformed_ = true;
    LogLine("Error: malformed reply");
    CloseConnection();
    return kReplyMalformed;
  }
  // For example, "211 5 1 5 alt.x" gives 211, while "2110" or "21" would already have been
  // rejected as malformed.
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Leading blanks are dropped even on failure, but s moves past the digits and value changes only
// on success. A trailing blank or the end of s must follow the digits.
bool ReadArticleNumber(std::string_view& s, int64_t& value) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  size_t i = 0;
  uint64_t v = 0;
  constexpr auto kMax = static_cast<uint64_t>(INT64_MAX);
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const auto d = static_cast<uint64_t>(s[i] - '0');
    // v * 10 + d fits within INT64_MAX exactly when v <= (kMax - d) / 10, so the test catches
    // overflow before it happens.
    if (v > (kMax - d) / 10) return false;
    v = v * 10 + d;
  }
  // Rejects "-5" (no digits) and "12a" (digits followed by a non-blank).
  if (i == 0 || (i < s.size() && s[i] != ' ' && s[i] != '\t')) return false;
  s.remove_prefix(i);
  value = static_cast<int64_t>(v);
  return true;
}

namespace {

// No group holds more articles than this; a wider range is a broken reply.
constexpr int64_t kMaxGroupSpan = int64_t{1} << 40;

}  // namespace

// Reads count, first and last after the three-character code. A readable and consistent range is
// stored on the group and becomes selectedHigh_.
bool TWorker::TakeGroupRange(std::string_view reply) {
  std::string_view rest = reply.substr(std::min<size_t>(reply.size(), 3));
  int64_t count = 0, first = 0, last = 0;
  const char* fault = nullptr;
  if (!ReadArticleNumber(rest, count) || !ReadArticleNumber(rest, first) || !ReadArticleNumber(rest, last)) {
    fault = "unreadable group range";
  } else if (last >= first && last - first >= kMaxGroupSpan) {
    fault = "group range too large";
  } else if ((count > 0 && first > last) || (last >= first && count - 1 > last - first)) {
    // The empty forms (count 0, low above high) are what an empty group says.
    fault = "group count contradicts its range";
  }
  if (fault != nullptr) {
    LogLine("Error: %s", fault);
    SetTaskStatus(task_status::error_groupselect,
                  (std::string(fault) + ": " + std::string(reply.substr(0, kTaskTextMax - 64))).c_str(), 211);
    return false;
  }
  group_->SetArticleRange(first, last);
  selectedHigh_ = last;
  return true;
}

// A fetch by message id never depends on the group range, so only numbered fetches and ranged
// listings count.
bool TWorker::TaskReachesPastSelectedHigh() const {
  if (!task_) return false;
  switch (task_->op) {
    case task_op::get_headers:
    case task_op::xpat:
      return task_->high > selectedHigh_;
    case task_op::get_msg:
    case task_op::val_message:
      return task_->msgId.empty() && task_->articleNum > selectedHigh_;
    default:
      return false;
  }
}

}  // namespace quillet
