// TNzb and TNzbFile: an NZB document (the XML listing of posted files with
// their groups and the message-ids of their segments) read into records the
// queue, the validator and NZB pseudo-groups point into; and the part list of
// one NZB file (its segments fetched by message-id, from the subscribed
// groups it names first, then from temporary groups of the others).
//
// NZB files are outside input. The reader takes the standard safe form: no
// entity other than the five predefined ones and character references is
// expanded (a document that declares entities fails), nothing outside the
// document is loaded, and a segment whose message-id could not be sent in a
// command line, or whose byte count is absurd, is kept but marked missing, so
// its file fails cleanly when it is downloaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TNewsGroup;
class TNewsGroups;
class TPartList;
class TPSTable;
class TTempGroups;
struct THeaderRec;
struct TNzbHeaderInfo;

struct TNzbSegment {
  int32_t number = 0;
  int64_t bytes = 0;      // 0 for a missing segment
  std::string messageId;  // without angle brackets; empty for a missing segment
  bool missing = false;   // no usable message-id, or an absurd byte count
};

struct TNzbFile {
  int32_t id = 0;  // 0-based position in the document
  std::string subject;
  std::string poster;
  int64_t date = 0;  // seconds since 1970 (0..TNzb::kMaxDate); 0 when absent or not a number
  std::vector<std::string> groups;
  std::vector<TNzbSegment> segments;  // sorted by number, one per number, once the file element ended
  int64_t totalBytes = 0;

  int32_t SegmentCount() const { return static_cast<int32_t>(segments.size()); }
  int32_t MissingCount() const;
};

class TNzb {
 public:
  // A segment larger than this is not an article anyone posts; its byte
  // count is taken as damage, not as a size.
  static constexpr int64_t kMaxSegmentBytes = int64_t{1} << 30;
  // Longest message-id a server takes in a command (RFC 3977).
  static constexpr size_t kMaxMessageId = 250;
  // A file's date is kept within 1970 .. the end of the year 9999: outside
  // it is no posting date, and later arithmetic on it could overflow.
  static constexpr int64_t kMaxDate = int64_t{253402300799};
  // Longest attribute text kept (subject, poster).
  static constexpr size_t kMaxText = 1023;
  // Largest NZB file read (far above real ones; keeps a bogus path from
  // swallowing the memory).
  static constexpr int64_t kMaxFileBytes = int64_t{1} << 30;

  TNzb() = default;
  TNzb(const TNzb&) = delete;
  TNzb& operator=(const TNzb&) = delete;

  // Reads the file. A file that cannot be opened or is empty gives a
  // document without files and still succeeds (OpenError() says why it
  // could not be read); a parse error anywhere fails the whole file, which
  // then holds no files, and Error() says where and why. bytes, when given,
  // receives the file as read.
  bool Parse(const std::string& path, std::string* bytes = nullptr);
  // Parses a document held in memory (path is recorded on success).
  bool ParseBuffer(std::string_view text, const std::string& path = {});

  const std::vector<std::unique_ptr<TNzbFile>>& Files() const { return files_; }
  int32_t FileCount() const { return static_cast<int32_t>(files_.size()); }
  TNzbFile* File(int32_t id) const;
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }
  const std::string& OpenError() const { return openError_; }
  // The document's file name: the path after its last slash or backslash.
  std::string FileName() const;
  int64_t TotalBytes() const;
  // The archive password the document's head gives (<meta type="password">),
  // "" when none.
  const std::string& Password() const { return password_; }

 private:
  friend struct TNzbParser;
  std::vector<std::unique_ptr<TNzbFile>> files_;  // records never move
  int32_t nextId_ = 0;
  std::string path_;
  std::string error_;
  std::string openError_;
  std::string password_;
};

// Whether a text can be sent as a message-id in "ARTICLE <%s>": printable
// ASCII without white space or angle brackets, 1..kMaxMessageId bytes.
bool UsableMessageId(std::string_view id);

// The part list of an NZB file: one part per segment in segment order
// (article number 0, part number = segment number, the segment's
// message-id; a missing segment has none), groups = the subscribed groups it
// names in NZB order, then temporary groups for the others, at most ten.
std::unique_ptr<TPartList> BuildNzbPartList(const TNzbFile& file, TNewsGroups& groups, TTempGroups& temp);

// The part list of any header: from its NZB file record for a FromNzb
// header, else from its group's store.
std::unique_ptr<TPartList> BuildHeaderPartList(const THeaderRec& header, TNewsGroup& group, TNewsGroups& groups,
                                               TTempGroups& temp);

// Whether a part of a list can be fetched at all: it has a message-id or an
// article number. Parts of NZB segments marked missing cannot.
bool PartFetchable(const TPartList& list, int32_t index);

// What the file contributes to a header record (subject and poster interned).
TNzbHeaderInfo NzbHeaderInfo(const TNzbFile& file, TPSTable& strings);

// The name of the pseudo-group an NZB document is imported as: "NZB: <file name>".
std::string NzbGroupName(const TNzb& nzb);

}  // namespace quillet
