/*
 * Splits, classifies and writes the TAB-separated lines of list files, and reads a whole file for
 * them. None of it keeps state. The fields and rest that SplitListFields and ParseListLine give
 * are views into the caller's line, so they are valid only while its buffer lives. Text is written
 * so that it splits back into the same fields.
 */
#include "queue/list_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace quillet {

// TABs before each field are skipped. Once maxFields is reached the rest of the line is dropped,
// so "Q\t\t5\tx" with maxFields 2 gives "Q" and "5".
std::vector<std::string_view> SplitListFields(std::string_view line, size_t maxFields) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (fields.size() < maxFields) {
    while (pos < line.size() && line[pos] == '\t') ++pos;
    if (pos >= line.size()) break;
    const size_t end = std::min(line.find('\t', pos), line.size());
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

bool LeadingInteger(std::string_view text, int64_t& value) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  // from_chars takes a '-' itself and stops at the first non-digit, so "  +42\tx" gives 42; a
  // value beyond int64 fails.
  const auto result = std::from_chars(first, last, value);
  return result.ec == std::errc() && result.ptr != first;
}

bool IsListVersionLine(std::string_view line) {
  int64_t version = 0;
  // Any positive number passes, not only kListFileVersion.
  return LeadingInteger(line, version) && version > 0;
}

TListLineKind ParseListLine(std::string_view line, TQueueLineFields& queue, std::string_view& rest) {
  size_t start = 0;
  while (start < line.size() && line[start] == '\t') ++start;
  if (start >= line.size()) return TListLineKind::Other;
  const char kind = line[start];
  // Only the first character is checked; rest is empty when no TAB follows it.
  if (kind == 'H' || kind == 'P' || kind == 'N') {
    size_t end = line.find('\t', start);
    rest = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    return kind == 'H'   ? TListLineKind::Header
           : kind == 'P' ? TListLineKind::PostStatus
                         : TListLineKind::NzbLink;
  }
  if (kind != 'Q') return TListLineKind::Other;
  const auto f = SplitListFields(line, 6);
  if (f.size() < 6) return TListLineKind::Other;
  int64_t id = 0;
  // f[0] is the kind field itself. A group id outside int32 makes the line Other, while bytes that
  // are not a number read as 0.
  if (!LeadingInteger(f[1], id) || id < INT32_MIN || id > INT32_MAX) return TListLineKind::Other;
  queue.groupId = static_cast<int32_t>(id);
  int64_t bytes = 0;
  queue.bytesDown = LeadingInteger(f[2], bytes) ? bytes : 0;
  queue.fileName = f[3];
  queue.path = f[4];
  queue.errorMessage = f[5];
  return TListLineKind::Queue;
}

void AppendListText(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += "(NULL)";
    return;
  }
  for (char c : text) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
}

void AppendQueueLine(std::string& out, int32_t groupId, int64_t bytesDown, std::string_view fileName,
                     std::string_view path, std::string_view errorMessage) {
  out += "Q\t";
  out += std::to_string(groupId);
  out += '\t';
  out += std::to_string(bytesDown);
  out += '\t';
  AppendListText(out, fileName);
  out += '\t';
  AppendListText(out, path);
  out += '\t';
  AppendListText(out, errorMessage);
  out += "\r\n";
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace quillet
