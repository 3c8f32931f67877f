/*
 * Turns a fetched article into header and body lines for a reading pane, saves it back, builds a
 * reply from it, and queues fetches of an article into a file under the work directory.
 * ParseArticleText splits the text at LF, dropping a CR before it, and ends the headers at the
 * first empty line. It also cuts long lines into pieces of kMaxLine and picks the From, Subject,
 * Message-ID and Newsgroups values out of the headers. StartReading and StartReadingId choose the
 * output file, return its path to the caller and submit a get_msg task through SubmitRead.
 */
#include "post/reader.h"

#include <strings.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "engine/task_master.h"
#include "platform/file_io.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "store/part_list.h"

namespace quillet {

namespace {

// Case-insensitive prefix test; a string shorter than the prefix never matches.
bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// One article line into reader lines of at most 1023 characters.
template <typename F>
void SplitLong(std::string_view line, F add) {
  // An empty line still yields one empty piece, so blank body lines survive.
  if (line.empty()) {
    add(line);
    return;
  }
  // A line of 2 × kMaxLine + 10 characters becomes two full pieces and one of 10.
  for (size_t i = 0; i < line.size(); i += TReaderText::kMaxLine) add(line.substr(i, TReaderText::kMaxLine));
}

std::string Join(const std::vector<std::string>& lines, bool trailing) {
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) {
    s += lines[i];
    // For lines {"a","b"}, trailing gives "a\r\nb\r\n" and otherwise "a\r\nb".
    if (trailing || i + 1 < lines.size()) s += "\r\n";
  }
  return s;
}

}  // namespace

std::string TReaderText::HeaderPane() const {
  return Join(headerLines, false);
}

std::string TReaderText::BodyPane() const {
  return Join(bodyLines, true);
}

std::string TReaderText::SaveText() const {
  return HeaderPane() + "\r\n" + BodyPane();
}

TReaderText ParseArticleText(std::string_view article) {
  TReaderText t;
  bool inHeaders = true;
  size_t pos = 0;
  while (pos < article.size()) {
    size_t end = article.find('\n', pos);
    if (end == std::string_view::npos) end = article.size();
    std::string_view line = article.substr(pos, end - pos);
    pos = end + 1;
    // The loop stops at the end of the text, so a final LF adds no empty line, and a last line
    // without LF is still read.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first empty line is the separator, and it is dropped; later empty lines belong to
    // the body.
    if (inHeaders && line.empty()) {
      inHeaders = false;
      continue;
    }
    SplitLong(line, [&](std::string_view piece) {
      if (!inHeaders) {
        t.bodyLines.emplace_back(piece);
        return;
      }
      t.headerLines.emplace_back(piece);
      static constexpr std::pair<std::string_view, std::string TReaderText::*> kKept[] = {
          {"from: ", &TReaderText::from},
          {"subject: ", &TReaderText::subject},
          {"message-id: ", &TReaderText::messageId},
          {"newsgroups: ", &TReaderText::newsgroups},
      };
      for (const auto& [prefix, field] : kKept) {
        // The prefixes include the space after the colon, so "Subject:x" is not picked up; a
        // repeated header overwrites the earlier value.
        if (StartsNoCase(piece, prefix)) t.*field = std::string(piece.substr(prefix.size()));
      }
    });
  }
  return t;
}

bool LoadArticleFile(const std::string& path, TReaderText& out) {
  std::ifstream in(path, std::ios::binary);
  // This returns false only when the file cannot be opened; any content, even empty, parses.
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ParseArticleText(ss.str());
  return true;
}

bool SaveReaderText(const TReaderText& text, const std::string& path) {
  return ReplaceFileContents(path, text.SaveText(), 0644);
}

TComposition BuildReply(const TReaderText& text) {
  TComposition c;
  if (!text.subject.empty()) {
    // "re:" in any case keeps the subject as it is; Newsgroups is copied only when a subject
    // exists.
    c.subject = StartsNoCase(text.subject, "re:") ? text.subject : "Re: " + text.subject;
    c.newsgroups = text.newsgroups;
  }
  c.references = text.messageId;
  // The quote follows two empty lines; only the first kReplyLines body lines are quoted, each cut
  // to kMaxLine.
  c.body = "\r\n\r\n";
  const size_t n = std::min(text.bodyLines.size(), TReaderText::kReplyLines);
  for (size_t i = 0; i < n; ++i) {
    c.body += "> " + text.bodyLines[i].substr(0, TReaderText::kMaxLine) + "\r\n";
  }
  return c;
}

std::string ReadFilePath(std::string_view workDir, std::string_view group, int64_t article) {
  std::string name(group);
  for (char& ch : name) {
    // Slashes would otherwise make a subdirectory. Group "alt.test" with article 42 gives
    // "<workDir>/alt.test_42_read.msg".
    if (ch == '/') ch = '_';
  }
  return std::string(workDir) + "/" + name + "_" + std::to_string(article) + "_read.msg";
}

namespace {
TTask* SubmitRead(TTaskMaster& tasks, TNewsGroup& group, int64_t article, std::string_view messageId,
                  TWnd window, uint32_t msg, std::shared_ptr<TLogList> statusList, const std::string& outputPath) {
  TTask record;
  tasks.InitTask(record, window, msg, task_op::get_msg, &group);
  record.part = 0;
  record.partIndex = 0;
  record.articleNum = article;
  record.msgId = std::string(messageId);
  record.logList = std::move(statusList);
  // The worker's progress goes to the reading window too.
  record.statusWnd = window;
  record.quiet = 1;
  record.outputPath = outputPath;
  return tasks.SubmitTask(record);
}
}  // namespace

TTask* StartReading(TTaskMaster& tasks, const THeaderRec& header, TNewsGroup& group, std::string_view workDir,
                    TWnd window, uint32_t msg, std::shared_ptr<TLogList> statusList, std::string& outputPath) {
  const std::unique_ptr<TPartList> parts = BuildPartList(header, group);
  // A missing or empty part list submits no task and returns null, leaving outputPath untouched.
  if (!parts || parts->Count() == 0) return nullptr;
  // Only the first part of a file is read.
  const int64_t article = PartArticleNumber(*parts, 0);
  const std::string* id = PartMessageId(*parts, 0);
  outputPath = ReadFilePath(workDir, group.Name(), article);
  return SubmitRead(tasks, group, article, id ? std::string_view(*id) : std::string_view(), window, msg, std::move(statusList),
                    outputPath);
}

TTask* StartReadingId(TTaskMaster& tasks, TNewsGroup& group, std::string_view messageId, std::string_view workDir,
                      TWnd window, uint32_t msg, std::shared_ptr<TLogList> statusList, std::string& outputPath) {
  // Angle brackets are stripped only when both are present, so "<abc>" becomes "abc".
  if (messageId.size() >= 2 && messageId.front() == '<' && messageId.back() == '>') {
    messageId = messageId.substr(1, messageId.size() - 2);
  }
  // Every read by message id writes to this same file, so a later read replaces an earlier one.
  outputPath = std::string(workDir) + "/msgid_read.msg";
  return SubmitRead(tasks, group, 0, messageId, window, msg, std::move(statusList), outputPath);
}

}  // namespace quillet
