// The message reader's core: fetching the first part of a header's file into
// the work folder, splitting the article file into the header pane and the
// body pane, the four remembered headers, "Save As..." and the reply the
// composer opens with. A window draws TReaderText; quillet-cli prints it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/task.h"
#include "platform/messages.h"
#include "post/composer.h"

namespace quillet {

class THeaderRec;
class TNewsGroup;
class TTaskMaster;

struct TReaderText {
  static constexpr size_t kMaxLine = 1023;
  static constexpr size_t kReplyLines = 1000;

  std::vector<std::string> headerLines;
  std::vector<std::string> bodyLines;
  // Values of the Subject, From, Newsgroups and Message-ID lines (empty when
  // the article has none).
  std::string subject, from, newsgroups, messageId;

  // The panes' texts: lines joined with CR LF (the body pane ends in CR LF).
  std::string HeaderPane() const;
  std::string BodyPane() const;
  // What "Save As..." writes: the header pane, CR LF, the body pane.
  std::string SaveText() const;
};

// Splits an article (as the worker wrote it: headers, an empty line, body)
// into reader lines: a line longer than 1023 characters becomes several.
TReaderText ParseArticleText(std::string_view article);
// The same from a file; false when it cannot be read.
bool LoadArticleFile(const std::string& path, TReaderText& out);
// Writes SaveText() to path (through a temporary file); false on failure.
bool SaveReaderText(const TReaderText& text, const std::string& path);

// The composer's fields for "Reply": "Re: " before the subject unless it
// begins with "re:" in any case, the article's newsgroups, its Message-ID as
// References, two empty lines and the first 1000 body lines quoted.
TComposition BuildReply(const TReaderText& text);

// Where the article of a read goes: "<workDir>/<group>_<article>_read.msg".
std::string ReadFilePath(std::string_view workDir, std::string_view group, int64_t article);

// A fetch task for the first part of the header's file (message 1143 to the
// window). Null when the header has no part to read (an NZB record's parts
// are not in a store). outputPath receives the file's path.
TTask* StartReading(TTaskMaster& tasks, const THeaderRec& header, TNewsGroup& group, std::string_view workDir,
                    TWnd window, uint32_t msg, std::shared_ptr<TLogList> statusList, std::string& outputPath);
// The same for an article named by its message-id (without angle brackets).
TTask* StartReadingId(TTaskMaster& tasks, TNewsGroup& group, std::string_view messageId, std::string_view workDir,
                      TWnd window, uint32_t msg, std::shared_ptr<TLogList> statusList, std::string& outputPath);

}  // namespace quillet
