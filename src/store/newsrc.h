// The server's group directory: every group name the news server carries,
// kept in memory and in "newsrc.txt", classified by keywords into categories,
// and served as a filtered, sorted view (the add-group dialog and
// `quillet-cli grouplist` read it). Workers fill it from a LIST reply.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/task.h"

namespace quillet {

// Classification bits of a group name.
enum : uint32_t {
  kGroupAdult = 0x01,
  kGroupBinary = 0x02,
  kGroupPictures = 0x04,
  kGroupMovies = 0x08,
  kGroupMusic = 0x10,
  kGroupSoftware = 0x20,
  kGroupEbooks = 0x40,
  kGroupGames = 0x80,
  // No category of 0x04..0x80: kept in its own byte.
  kGroupOther = 0x100,
};

// The category filters, in the order the add-group dialog offers them.
enum TNewsRcFilter : int {
  kFilterAll = 0,
  kFilterBinary = 1,
  kFilterPictures = 2,
  kFilterMovies = 3,
  kFilterAdultPictures = 4,
  kFilterAdultMovies = 5,
  kFilterMusic = 6,
  kFilterSoftware = 7,
  kFilterEbooks = 8,
  kFilterGames = 9,
  kFilterOther = 10,
  kFilterModeCount = 11,
};

// Caption of a filter mode ("Pictures (Adult)"), empty for an unknown mode.
std::string_view FilterModeCaption(int mode);

// The classification of a group name. The keyword tests are case-sensitive.
uint32_t ClassifyGroupName(std::string_view name);

// Whether a name of this classification passes the filter mode; an unknown
// mode passes nothing.
bool PassesFilterMode(uint32_t classification, int mode);

enum class TNewsRcStatus {
  ok,
  missing,     // Load: no file yet; the directory is empty
  readError,   // Load: the file exists but could not be read
  writeError,  // Write: the temporary file could not be written or renamed
};
const char* NewsRcStatusName(TNewsRcStatus status);

class TNewsRc final : public TListSink {
 public:
  static constexpr size_t kMaxText = 1023;

  explicit TNewsRc(std::string path);
  TNewsRc(const TNewsRc&) = delete;
  TNewsRc& operator=(const TNewsRc&) = delete;

  const std::string& Path() const { return path_; }

  // Replaces the set with the file's names (LF or CR LF line ends). A missing
  // file leaves the set empty.
  TNewsRcStatus Load();
  // Interns the name and classifies it; empty names are ignored.
  void AddName(std::string_view name);

  // A LIST download: BeginDownload starts a new set, every reply line goes
  // into it with AddServerLine, and EndDownload(true) puts it in place of the
  // old one and writes the file (true when written). The set shown meanwhile
  // is the old one; an incomplete download (false) is dropped and changes
  // nothing.
  void BeginDownload() override;
  void AddServerLine(std::string_view line) override;
  bool EndDownload(bool complete) override;
  // Writes every name, one per CR LF line, to a temporary file that is then
  // renamed over the old one: the old file is never missing.
  TNewsRcStatus WriteFile();

  void SetPattern(std::string_view text);
  // Returns false (and keeps the current mode) for a mode outside 0..10.
  bool SetFilter(int mode);
  int Filter() const;
  std::string Pattern() const;

  // The filtered, sorted view; rebuilt by the first reader after a change.
  int ViewCount();
  // The name at that index, or empty outside the view.
  std::string ViewName(int index);
  // A copy of the whole view, for callers that print it all.
  std::vector<std::string> ViewNames();

  int TotalCount() const;
  uint32_t Classification(std::string_view name) const;  // 0 when absent
  bool Loaded() const;
  bool Modified() const;

 private:
  using TNameSet = std::unordered_map<std::string, uint32_t>;  // name -> classification bits
  static void AddNameTo(TNameSet& set, std::string_view name);
  void AddNameLocked(std::string_view name) { AddNameTo(names_, name); }
  void RebuildViewLocked();

  mutable std::mutex lock_;
  const std::string path_;
  TNameSet names_;
  TNameSet incoming_;  // a LIST download under way
  std::string pattern_;
  int filterMode_ = kFilterAll;
  std::vector<const std::string*> view_;
  bool viewStale_ = true;
  bool loaded_ = false;
  bool modified_ = false;
};

}  // namespace quillet
