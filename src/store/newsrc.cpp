/*
 * Keeps the full list of group names a server offers, read from and written to a text file at
 * path_ with one name per line. Each name is tagged with category bits from ClassifyGroupName. A
 * download fills incoming_ through BeginDownload, AddServerLine and EndDownload, which swaps it in
 * only when the download is complete and then rewrites the file. A view filtered by mode and by a
 * lower-cased substring pattern, sorted by name, is rebuilt lazily whenever viewStale_ is set.
 */
#include "store/newsrc.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "store/news_group.h"

namespace quillet {

namespace {

struct TKeywordRule {
  uint32_t bit;
  // Words are matched as substrings of the group name.
  std::array<std::string_view, 11> words;  // unused entries stay empty
};

// Matching is case-sensitive. A rule adds its bit on its first matching word, and every rule is
// tried, so a name can carry several bits.
constexpr std::array<TKeywordRule, 8> kRules{{
    {kGroupAdult,
     {"erotic", "nude", "naked", "nudism", "pantyhose", "nylon", "lesbian", "bondage", "spanking",
      "voyeurism", "sex"}},
    {kGroupBinary, {"alt.binaries"}},
    {kGroupPictures, {".pictures", "binaries.images"}},
    {kGroupMovies,
     {".mpeg", ".multimedia", ".movies", ".svcd", ".vcd", ".dvd", "binaries.startrek", "binaries.stargate",
      "binaries.southpark", "binaries.starwars", "binaries.tv"}},
    {kGroupMusic, {".sounds", ".mp3", ".music"}},
    {kGroupSoftware, {".cd.image", ".cracks", ".warez"}},
    {kGroupEbooks, {".ebook", ".e-book"}},
    {kGroupGames, {"binaries.game", ".emulators"}},
}};

// FilterModeCaption indexes this array by mode number.
constexpr std::array<std::string_view, kFilterModeCount> kCaptions{"All Newsgroups (incl non-binary)",
                                                                   "All \"binary\" Newsgroups",
                                                                   "Pictures",
                                                                   "Movies & TV Shows",
                                                                   "Pictures (Adult)",
                                                                   "Movies (Adult)",
                                                                   "Music",
                                                                   "Software / Warez / CD-Img",
                                                                   "Electronic Books",
                                                                   "Games",
                                                                   "Other"};

// Adult and Binary are not in the mask: they describe a group but do not count as a category.
constexpr uint32_t kCategoryMask =
    kGroupPictures | kGroupMovies | kGroupMusic | kGroupSoftware | kGroupEbooks | kGroupGames;

}  // namespace

std::string_view FilterModeCaption(int mode) {
  if (mode < 0 || mode >= kFilterModeCount) return {};
  return kCaptions[static_cast<size_t>(mode)];
}

// Example: "alt.binaries.sounds.mp3" gives Binary|Music. "alt.binaries.nude" gives Adult|Binary,
// then Other because no category matched, and the next step turns that into Pictures.
uint32_t ClassifyGroupName(std::string_view name) {
  uint32_t bits = 0;
  for (const auto& [bit, words] : kRules) {
    for (std::string_view word : words) {
      if (!word.empty() && name.find(word) != std::string_view::npos) {
        bits |= bit;
        break;
      }
    }
  }
  // A name that matches no category word is Other.
  if ((bits & kCategoryMask) == 0) bits |= kGroupOther;
  // A binary adult group of no other category carries pictures.
  if ((bits & (kGroupOther | kGroupBinary | kGroupAdult)) == (kGroupOther | kGroupBinary | kGroupAdult)) {
    bits = (bits & ~kGroupOther) | kGroupPictures;
  }
  return bits;
}

bool PassesFilterMode(uint32_t c, int mode) {
  // Every mode except kFilterAll requires the Binary bit.
  const bool binary = (c & kGroupBinary) != 0;
  const bool adult = (c & kGroupAdult) != 0;
  switch (mode) {
    case kFilterAll:
      return true;
    case kFilterBinary:
      return binary;
    case kFilterPictures:
      // Pictures and movies are split by the Adult bit; music, software, ebooks, games and other
      // ignore it.
      return binary && (c & kGroupPictures) && !adult;
    case kFilterMovies:
      return binary && (c & kGroupMovies) && !adult;
    case kFilterAdultPictures:
      return binary && (c & kGroupPictures) && adult;
    case kFilterAdultMovies:
      return binary && (c & kGroupMovies) && adult;
    case kFilterMusic:
      return binary && (c & kGroupMusic);
    case kFilterSoftware:
      return binary && (c & kGroupSoftware);
    case kFilterEbooks:
      return binary && (c & kGroupEbooks);
    case kFilterGames:
      return binary && (c & kGroupGames);
    case kFilterOther:
      return binary && (c & kGroupOther);
    default:
      // An unknown mode shows nothing.
      return false;
  }
}

const char* NewsRcStatusName(TNewsRcStatus status) {
  switch (status) {
    case TNewsRcStatus::ok:
      return "ok";
    case TNewsRcStatus::missing:
      return "missing";
    case TNewsRcStatus::readError:
      return "read error";
    case TNewsRcStatus::writeError:
      return "write error";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

TNewsRc::TNewsRc(std::string path) : path_(std::move(path)) {}

void TNewsRc::AddNameTo(TNameSet& set, std::string_view name) {
  // The name is cut to kMaxText before the lookup, so names that agree in their first kMaxText
  // bytes collapse into one. The first one added keeps its classification.
  if (name.empty()) return;
  if (name.size() > kMaxText) name = name.substr(0, kMaxText);
  auto it = set.find(std::string(name));
  if (it != set.end()) return;
  set.emplace(std::string(name), ClassifyGroupName(name));
}

void TNewsRc::AddName(std::string_view name) {
  std::lock_guard guard(lock_);
  AddNameLocked(name);
  viewStale_ = true;
}

TNewsRcStatus TNewsRc::Load() {
  std::lock_guard guard(lock_);
  // Everything is reset even when the file cannot be opened.
  names_.clear();
  view_.clear();
  viewStale_ = true;
  modified_ = false;
  FILE* file = std::fopen(path_.c_str(), "rb");
  if (!file) {
    // loaded_ is set in every case, so a missing file counts as a loaded, empty list.
    loaded_ = true;
    // errno still holds fopen's failure here; only a missing file reports missing.
    return errno == ENOENT ? TNewsRcStatus::missing : TNewsRcStatus::readError;
  }
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, n);
  // A read error still keeps and parses what was read before it.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // The reserve is only a size estimate of about one name per 24 bytes.
  names_.reserve(data.size() / 24 + 16);
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string_view line(data.data() + pos, end - pos);
    // Strips the CR, so the CRLF lines WriteFile writes load back as plain names.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    AddNameLocked(line);
    // A final line without '\n' ends at data.size() and is still added; pos then passes the end
    // and the loop stops.
    pos = end + 1;
  }
  loaded_ = true;
  return failed ? TNewsRcStatus::readError : TNewsRcStatus::ok;
}

void TNewsRc::BeginDownload() {
  std::lock_guard guard(lock_);
  // Swapping with a fresh set releases the old storage, which clear would keep.
  TNameSet().swap(incoming_);
}

void TNewsRc::AddServerLine(std::string_view line) {
  // Only the text before the first space is taken as the name. A line with no space, or one
  // starting with a space, is ignored.
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || space == 0) return;
  std::lock_guard guard(lock_);
  AddNameTo(incoming_, line.substr(0, space));
}

bool TNewsRc::EndDownload(bool complete) {
  {
    std::lock_guard guard(lock_);
    // An incomplete download is discarded and the previous names stay.
    if (!complete) {
      TNameSet().swap(incoming_);
      return false;
    }
    names_.swap(incoming_);
    TNameSet().swap(incoming_);
    view_.clear();
    viewStale_ = true;
    modified_ = true;
  }
  // WriteFile takes the lock itself and runs after the block. On a write error it returns false,
  // while the new names are already in place and modified_ stays true.
  return WriteFile() == TNewsRcStatus::ok;
}

TNewsRcStatus TNewsRc::WriteFile() {
  std::lock_guard guard(lock_);
  std::string out;
  size_t total = 0;
  // Each name takes its length plus the two bytes of "\r\n".
  for (const auto& entry : names_) total += entry.first.size() + 2;
  out.reserve(total);
  for (const auto& entry : names_) {
    out += entry.first;
    out += "\r\n";
  }
  if (!ReplaceFileContents(path_, out, 0644)) return TNewsRcStatus::writeError;
  // modified_ is cleared only after the file was replaced.
  modified_ = false;
  return TNewsRcStatus::ok;
}

void TNewsRc::SetPattern(std::string_view text) {
  std::lock_guard guard(lock_);
  if (text.size() > kMaxText) text = text.substr(0, kMaxText);
  // Lower-cased so that, with the names lowered in RebuildViewLocked, matching ignores ASCII case.
  pattern_ = LowerGroupName(text);
  viewStale_ = true;
}

bool TNewsRc::SetFilter(int mode) {
  // An out-of-range mode is refused and the current filter is kept.
  if (mode < 0 || mode >= kFilterModeCount) return false;
  std::lock_guard guard(lock_);
  filterMode_ = mode;
  viewStale_ = true;
  return true;
}

int TNewsRc::Filter() const {
  std::lock_guard guard(lock_);
  return filterMode_;
}

std::string TNewsRc::Pattern() const {
  std::lock_guard guard(lock_);
  return pattern_;
}

void TNewsRc::RebuildViewLocked() {
  view_.clear();
  std::string lowered;
  for (const auto& [name, bits] : names_) {
    if (!PassesFilterMode(bits, filterMode_)) continue;
    // An empty pattern matches every name that passes the filter.
    if (!pattern_.empty()) {
      lowered = LowerGroupName(name);
      if (lowered.find(pattern_) == std::string::npos) continue;
    }
    // The view holds pointers to the keys in names_. Load and EndDownload clear view_ whenever
    // they replace names_.
    view_.push_back(&name);
  }
  // Plain byte order, so upper-case names sort before lower-case ones.
  std::sort(view_.begin(), view_.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  viewStale_ = false;
}

int TNewsRc::ViewCount() {
  std::lock_guard guard(lock_);
  // The rebuild happens only on the first read after a change.
  if (viewStale_) RebuildViewLocked();
  return static_cast<int>(view_.size());
}

std::string TNewsRc::ViewName(int index) {
  std::lock_guard guard(lock_);
  if (viewStale_) RebuildViewLocked();
  // An out-of-range index gives an empty string.
  if (index < 0 || static_cast<size_t>(index) >= view_.size()) return {};
  return *view_[static_cast<size_t>(index)];
}

std::vector<std::string> TNewsRc::ViewNames() {
  std::lock_guard guard(lock_);
  if (viewStale_) RebuildViewLocked();
  std::vector<std::string> out;
  out.reserve(view_.size());
  for (const std::string* name : view_) out.push_back(*name);
  return out;
}

int TNewsRc::TotalCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(names_.size());
}

uint32_t TNewsRc::Classification(std::string_view name) const {
  std::lock_guard guard(lock_);
  auto it = names_.find(std::string(name));
  // ClassifyGroupName never returns 0, so 0 here means only that the name is unknown.
  return it == names_.end() ? 0 : it->second;
}

bool TNewsRc::Loaded() const {
  std::lock_guard guard(lock_);
  return loaded_;
}

bool TNewsRc::Modified() const {
  std::lock_guard guard(lock_);
  return modified_;
}

}  // namespace quillet
