#include "queue/nzb.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ps_table.h"
#include "store/header_manager.h"
#include "store/header_rec.h"
#include "store/news_group.h"
#include "store/part_list.h"

namespace quillet {

namespace {

enum class TElem { Other, Nzb, File, Groups, Group, Segments, Segment, Meta };

// The element's local name (any namespace prefix dropped), compared without
// regard to case.
TElem Classify(const char* name) {
  if (const char* colon = std::strrchr(name, ':')) name = colon + 1;
  static constexpr struct {
    const char* name;
    TElem elem;
  } kNames[] = {{"nzb", TElem::Nzb},     {"file", TElem::File},         {"groups", TElem::Groups},
                {"group", TElem::Group}, {"segments", TElem::Segments}, {"segment", TElem::Segment},
                {"meta", TElem::Meta}};
  for (const auto& n : kNames) {
    if (strcasecmp(name, n.name) == 0) return n.elem;
  }
  return TElem::Other;
}

const char* Attribute(const char** atts, const char* name) {
  for (int i = 0; atts[i]; i += 2) {
    if (strcasecmp(atts[i], name) == 0) return atts[i + 1];
  }
  return nullptr;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leading and trailing white space dropped, inner runs collapsed to one space.
std::string Normalised(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (char c : s) {
    if (IsSpace(c)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  return out;
}

// A decimal integer with optional sign and surrounding white space; false
// for anything else (empty, letters, out of range).
bool ParseInt(const char* text, int64_t& out) {
  if (!text) return false;
  std::string_view s = text;
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

// The expat callbacks and what they remember between elements.
struct TNzbParser {
  TNzb& nzb;
  XML_Parser parser = nullptr;
  std::string_view input;
  TNzbFile* current = nullptr;
  // Empty-element tags are skipped whole: the depth of the one being skipped.
  int depth = 0;
  int skipEndAtDepth = -1;
  bool collecting = false;
  std::string text;
  int64_t segNumber = 0;
  bool segNumberOk = false;
  int64_t segBytes = 0;
  bool segBytesOk = false;
  bool metaPassword = false;  // the meta element being read is type="password"
  std::string failure;  // set by a handler that stopped the parser

  explicit TNzbParser(TNzb& n) : nzb(n) {}

  // Whether the start tag expat reports now ends in "/>". The whole document
  // is parsed from one buffer, so the byte index points into it.
  bool StartTagIsEmptyElement() const {
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    const int count = XML_GetCurrentByteCount(parser);
    if (at < 0 || count < 2) return false;
    const auto end = static_cast<size_t>(at) + static_cast<size_t>(count);
    return end <= input.size() && input[end - 2] == '/' && input[end - 1] == '>';
  }

  void Start(const char* name, const char** atts) {
    ++depth;
    if (skipEndAtDepth >= 0) return;
    if (StartTagIsEmptyElement()) {
      skipEndAtDepth = depth;
      return;
    }
    switch (Classify(name)) {
      case TElem::File: {
        auto file = std::make_unique<TNzbFile>();
        file->id = nzb.nextId_++;
        if (const char* s = Attribute(atts, "subject")) file->subject = std::string(s).substr(0, TNzb::kMaxText);
        if (const char* s = Attribute(atts, "poster")) file->poster = std::string(s).substr(0, TNzb::kMaxText);
        int64_t date = 0;
        if (ParseInt(Attribute(atts, "date"), date))
          file->date = std::clamp<int64_t>(date, 0, TNzb::kMaxDate);
        current = file.get();
        nzb.files_.push_back(std::move(file));
        break;
      }
      case TElem::Meta: {
        // <head><meta type="password">...</meta>: the first one outside the files counts.
        const char* type = Attribute(atts, "type");
        metaPassword = !current && type && strcasecmp(type, "password") == 0 && nzb.password_.empty();
        collecting = metaPassword;
        text.clear();
        break;
      }
      case TElem::Segment:
        segNumber = 0;
        segBytes = 0;
        segNumberOk = ParseInt(Attribute(atts, "number"), segNumber) || !Attribute(atts, "number");
        segBytesOk = ParseInt(Attribute(atts, "bytes"), segBytes) || !Attribute(atts, "bytes");
        [[fallthrough]];
      case TElem::Group:
        collecting = true;
        text.clear();
        break;
      default:
        break;
    }
  }

  void End(const char* name) {
    const int endingDepth = depth--;
    if (skipEndAtDepth >= 0) {
      if (endingDepth == skipEndAtDepth) skipEndAtDepth = -1;
      return;
    }
    switch (Classify(name)) {
      case TElem::Group:
        collecting = false;
        if (current) {
          std::string group = Normalised(text);
          if (!group.empty()) current->groups.push_back(std::move(group));
        }
        break;
      case TElem::Segment:
        collecting = false;
        if (current) AddSegment();
        break;
      case TElem::Meta:
        // Kept as written but for white space around it; one with a line
        // break or NUL is no password (it goes to an archiver's standard
        // input as one line).
        if (metaPassword) {
          std::string_view pw = text;
          while (!pw.empty() && IsSpace(pw.front())) pw.remove_prefix(1);
          while (!pw.empty() && IsSpace(pw.back())) pw.remove_suffix(1);
          if (pw.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos)
            nzb.password_ = std::string(pw.substr(0, TNzb::kMaxText));
        }
        metaPassword = false;
        collecting = false;
        break;
      case TElem::File:
        if (current) KeepOneSegmentPerNumber(*current);
        current = nullptr;
        break;
      default:
        break;
    }
  }

  // Sorts the segments by number and keeps one per number: a file has one
  // article per part, and a part listed twice would be fetched twice and
  // decoded twice. Of the copies the first usable one stays. Segments
  // without a number (0) all stay, in document order.
  static void KeepOneSegmentPerNumber(TNzbFile& file) {
    auto& segments = file.segments;
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TNzbSegment& a, const TNzbSegment& b) { return a.number < b.number; });
    std::vector<TNzbSegment> kept;
    kept.reserve(segments.size());
    for (size_t i = 0; i < segments.size();) {
      size_t end = i + 1;
      size_t pick = i;
      while (segments[i].number > 0 && end < segments.size() && segments[end].number == segments[i].number) {
        if (segments[pick].missing && !segments[end].missing) pick = end;
        ++end;
      }
      kept.push_back(std::move(segments[pick]));
      i = end;
    }
    segments = std::move(kept);
    file.totalBytes = 0;
    for (const TNzbSegment& seg : segments) file.totalBytes += seg.bytes;
  }

  void AddSegment() {
    TNzbSegment seg;
    seg.number = segNumberOk && segNumber >= INT32_MIN && segNumber <= INT32_MAX ? static_cast<int32_t>(segNumber) : 0;
    std::string id = Normalised(text);
    // Some writers keep the angle brackets; the command adds its own.
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    const bool bytesOk = segBytesOk && segBytes >= 0 && segBytes <= TNzb::kMaxSegmentBytes;
    if (!UsableMessageId(id) || !bytesOk || !segNumberOk) {
      seg.missing = true;
    } else {
      seg.messageId = std::move(id);
      seg.bytes = segBytes;
    }
    current->totalBytes += seg.bytes;
    current->segments.push_back(std::move(seg));
  }

  void Text(const char* s, int len) {
    if (collecting && skipEndAtDepth < 0 && text.size() < 4096) text.append(s, static_cast<size_t>(len));
  }

  void Fail(std::string why) {
    if (failure.empty()) failure = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
};

namespace {

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** atts) {
  static_cast<TNzbParser*>(user)->Start(name, atts);
}
void XMLCALL OnEnd(void* user, const XML_Char* name) { static_cast<TNzbParser*>(user)->End(name); }
void XMLCALL OnText(void* user, const XML_Char* s, int len) { static_cast<TNzbParser*>(user)->Text(s, len); }

// Any entity declaration ends the parse: only the predefined entities and
// character references are expanded, so nested entities cannot blow up.
void XMLCALL OnEntityDecl(void* user, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* p = static_cast<TNzbParser*>(user);
  p->Fail(std::string("the document declares the entity \"") + name + "\" (entities are not accepted)");
}

// References to undeclared entities (possible when the document names an
// external DTD, which is never loaded) fail as well.
void XMLCALL OnSkippedEntity(void* user, const XML_Char* name, int) {
  static_cast<TNzbParser*>(user)->Fail(std::string("undefined entity \"") + name + "\"");
}

}  // namespace

int32_t TNzbFile::MissingCount() const {
  return static_cast<int32_t>(std::count_if(segments.begin(), segments.end(), [](const TNzbSegment& s) { return s.missing; }));
}

bool TNzb::Parse(const std::string& path, std::string* bytes) {
  if (bytes) bytes->clear();
  files_.clear();
  nextId_ = 0;
  error_.clear();
  openError_.clear();
  std::string data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    openError_ = std::strerror(errno);
    return ParseBuffer({}, path);
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    openError_ = std::strerror(EISDIR);
    return ParseBuffer({}, path);
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      openError_ = std::strerror(errno);
      ::close(fd);
      data.clear();
      return ParseBuffer({}, path);
    }
    if (n == 0) break;
    if (static_cast<int64_t>(data.size()) + n > kMaxFileBytes) {
      ::close(fd);
      error_ = "the file is larger than 1 GiB";
      return false;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (data.empty()) openError_ = "the file is empty";
  const bool ok = ParseBuffer(data, path);
  if (bytes) *bytes = std::move(data);
  return ok;
}

bool TNzb::ParseBuffer(std::string_view text, const std::string& path) {
  files_.clear();
  nextId_ = 0;
  error_.clear();
  password_.clear();
  if (text.empty()) {  // nothing to read: a document without files
    path_ = path.substr(0, kMaxText);
    return true;
  }
  TNzbParser state(*this);
  state.input = text;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    error_ = "out of memory";
    return false;
  }
  state.parser = parser;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  XML_SetEntityDeclHandler(parser, OnEntityDecl);
  XML_SetSkippedEntityHandler(parser, OnSkippedEntity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  bool ok = true;
  // One call over the whole buffer (in slices below INT_MAX, which expat's
  // length argument is), so byte indexes point into it.
  size_t done = 0;
  constexpr size_t kSlice = size_t{1} << 30;
  do {
    const size_t len = std::min(kSlice, text.size() - done);
    const bool last = done + len == text.size();
    if (XML_Parse(parser, text.data() + done, static_cast<int>(len), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    done += len;
  } while (done < text.size());
  if (!ok) {
    const auto line = XML_GetCurrentLineNumber(parser);
    const auto column = XML_GetCurrentColumnNumber(parser);
    const std::string why = !state.failure.empty() ? state.failure : XML_ErrorString(XML_GetErrorCode(parser));
    error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + why;
  }
  XML_ParserFree(parser);
  if (!ok) {
    files_.clear();
    nextId_ = 0;
    password_.clear();
    return false;
  }
  path_ = path.substr(0, kMaxText);
  return true;
}

TNzbFile* TNzb::File(int32_t id) const {
  if (id < 0 || id >= FileCount()) return nullptr;
  return files_[static_cast<size_t>(id)].get();
}

std::string TNzb::FileName() const {
  const size_t cut = path_.find_last_of("/\\");
  return cut == std::string::npos ? path_ : path_.substr(cut + 1);
}

int64_t TNzb::TotalBytes() const {
  int64_t total = 0;
  for (const auto& f : files_) total += f->totalBytes;
  return total;
}

bool UsableMessageId(std::string_view id) {
  if (id.empty() || id.size() > TNzb::kMaxMessageId) return false;
  for (unsigned char c : id) {
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

std::unique_ptr<TPartList> BuildNzbPartList(const TNzbFile& file, TNewsGroups& groups, TTempGroups& temp) {
  auto list = std::make_unique<TPartList>(file.SegmentCount());
  list->nzbFile = &file;
  std::vector<bool> subscribed(file.groups.size(), false);
  for (size_t i = 0; i < file.groups.size(); ++i) {
    TNewsGroup* g = groups.FindByName(file.groups[i]);
    // A pseudo-group of an NZB import carries no articles of the server.
    if (g && !g->noHeaderDownload.load()) {
      subscribed[i] = true;
      list->AddGroup(g);
    }
  }
  for (size_t i = 0; i < file.groups.size(); ++i) {
    if (subscribed[i]) continue;
    if (list->GroupCount() >= TPartList::kMaxGroups) break;  // no temporary group for a dropped name
    if (TNewsGroup* g = temp.Get(file.groups[i])) list->AddGroup(g);
  }
  for (size_t i = 0; i < file.segments.size(); ++i) {
    TPartEntry& e = list->entries[i];
    e.articleNumber = 0;
    e.partNumber = file.segments[i].number;
    if (!file.segments[i].missing) e.messageId = file.segments[i].messageId;
  }
  return list;
}

std::unique_ptr<TPartList> BuildHeaderPartList(const THeaderRec& header, TNewsGroup& group, TNewsGroups& groups,
                                               TTempGroups& temp) {
  if (header.IsNzb()) return BuildNzbPartList(*header.ext.nzb, groups, temp);
  return BuildPartList(header, group);
}

bool PartFetchable(const TPartList& list, int32_t index) {
  if (index < 0 || index >= list.Count()) return false;
  const TPartEntry& e = list.entries[static_cast<size_t>(index)];
  return !e.messageId.empty() || e.articleNumber > 0;
}

TNzbHeaderInfo NzbHeaderInfo(const TNzbFile& file, TPSTable& strings) {
  TNzbHeaderInfo info;
  info.subject = strings.Intern(file.subject);
  info.poster = strings.Intern(file.poster);
  info.segments = file.SegmentCount();
  info.date = file.date;
  info.bytes = file.totalBytes;
  return info;
}

std::string NzbGroupName(const TNzb& nzb) {
  // A group name may hold no white space or control characters (it could end
  // up in a command line); those of the file name become underscores.
  std::string name = "nzb:" + nzb.FileName();
  for (char& c : name) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) c = '_';
  }
  return name;
}

}  // namespace quillet
