// TPartList: the parts of one file to download (article numbers or
// message-ids, and the groups to fetch them from), a snapshot built on demand
// and owned by its creator; and the names of the message files in which
// downloaded parts wait until they are decoded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TNewsGroup;
struct THeaderRec;
struct TNzbFile;

struct TPartEntry {
  int64_t articleNumber = 0;  // in the first group; 0 for NZB parts
  int32_t partNumber = 0;
  std::string messageId;  // without angle brackets; empty for parts from the header store
  int32_t checkResult = 0;
};

class TPartList {
 public:
  static constexpr int32_t kMaxGroups = 10;

  // A list of `count` zero-filled entries.
  explicit TPartList(int32_t count);

  int32_t Count() const { return static_cast<int32_t>(entries.size()); }
  // Appends a group to fetch from; groups past kMaxGroups are ignored.
  bool AddGroup(TNewsGroup* group);
  int32_t GroupCount() const { return groupCount; }

  std::vector<TPartEntry> entries;
  const TNzbFile* nzbFile = nullptr;  // the NZB file record for a list built from one
  std::array<TNewsGroup*, kMaxGroups> groups{};
  int32_t groupCount = 0;
};

// The parts of a record from its group's header store, in ascending part
// order; the group is the list's only group. The pairs are copied under the
// store's record lock, so later parts do not appear in the list. FromNzb
// records take their parts from the NZB file record: their list is built by
// the NZB reader, and this returns nullptr for them.
std::unique_ptr<TPartList> BuildPartList(const THeaderRec& rec, TNewsGroup& group);

// Entry fields by index; -1 (nullptr for the message-id) outside 0..Count()-1.
int64_t PartArticleNumber(const TPartList& list, int32_t index);
int32_t PartNumber(const TPartList& list, int32_t index);
const std::string* PartMessageId(const TPartList& list, int32_t index);
// Ignored outside 0..Count()-1.
void SetCheckResult(TPartList& list, int32_t index, int32_t value);
TNewsGroup* FirstGroup(const TPartList& list);

// The message file of a part in the work directory:
//   <workDir>/msgid_<sha-256 of the message-id in hex>.msg   for a part with
//       a message-id (any id gives a short name; distinct ids, distinct names);
//   <workDir>/<first group>_<article>.msg   otherwise ("/" in the group
//       name becomes "_" as well, so a name cannot leave the folder).
// Outside 0..Count()-1, or without a group for a part without a message-id,
// the path is "bogus" and the result false.
bool MessageFileName(const TPartList& list, int32_t index, std::string_view workDir, std::string& path);

}  // namespace quillet
