/*
 * Keeps the list of subscribed groups in memory and mirrors it into the settings store. Each group
 * is a numbered subkey under groupsKey_ holding id, name, enabled, article range and pointer, and
 * the key itself holds a count and an id counter. TNewsGroups owns every TNewsGroup it creates
 * through owned_ and keeps the visible order in order_. Most edits run under lock_, renumber the
 * indexes, call SaveLocked and post group-changed, list-changed or order-changed messages through
 * the reflector. SaveLocked compares each group with the stored_ snapshot from the last Load or
 * save and writes only the slots that differ. TTempGroups hands out unlisted, unsaved groups keyed
 * by lower-cased name.
 */
#include "store/news_group.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "engine/msg_reflector.h"
#include "platform/paths.h"
#include "platform/settings_store.h"
#include "store/header_loader.h"
#include "store/header_manager.h"

namespace quillet {

namespace {

// Shared bound for ReadText, LowerGroupName and ValidGroupName, so a stored or typed name longer
// than 1023 bytes is either cut or refused.
constexpr size_t kMaxName = 1023;

// A stored integer of either width (DWORD or QWORD); def when missing.
int64_t ReadNumber(TSettingsStore& store, const std::string& path, std::string_view name, int64_t def) {
  TSettingsValue v;
  if (!store.GetValue(path, name, &v)) return def;
  // Read as int32_t, so a DWORD is sign-extended: a stored 0xFFFFFFFF comes back as -1, matching
  // the signed value Dword() wrote.
  if (v.type == TValueType::kDword && v.data.size() == 4) {
    int32_t n;
    std::memcpy(&n, v.data.data(), 4);  // little-endian, as the store keeps it
    return n;
  }
  if (v.type == TValueType::kQword && v.data.size() == 8) {
    int64_t n;
    std::memcpy(&n, v.data.data(), 8);
    return n;
  }
  // Any other type, or a value of the wrong size, gives def just as a missing value does.
  return def;
}

std::string ReadText(TSettingsStore& store, const std::string& path, std::string_view name) {
  TSettingsValue v;
  // Anything but a string value reads as empty, which ValidGroupName later refuses; the text is
  // cut to kMaxName bytes.
  if (!store.GetValue(path, name, &v) || v.type != TValueType::kSz) return {};
  return v.data.substr(0, kMaxName);
}

TSettingsChange Dword(const char* name, int32_t value) {
  // The int32 bit pattern is kept unchanged, so ReadNumber's signed read returns the same number.
  return {name, false, TSettingsValue::Dword(static_cast<uint32_t>(value))};
}
TSettingsChange Qword(const char* name, int64_t value) {
  return {name, false, TSettingsValue::Qword(static_cast<uint64_t>(value))};
}

bool NameLess(const TNewsGroup* a, const TNewsGroup* b) {
  // strcasecmp ignores ASCII case only; SortByName uses this ordering.
  return strcasecmp(a->Name().c_str(), b->Name().c_str()) < 0;
}

// A group name ends up in a protocol command line ("group %s"): no control
// characters, no white space.
bool ValidGroupName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  for (unsigned char c : name) {
    // 0x20 is the space; every byte below it is a control character, and 0x7F is DEL. Bytes above
    // 0x7F pass.
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

// Only A-Z change and bytes above 0x7F are kept. The copy is cut to kMaxName first, so two names
// that differ only after byte 1023 lower to the same string, which is why AddGroup checks the
// length before calling this.
std::string LowerGroupName(std::string_view name) {
  std::string out(name.substr(0, kMaxName));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- TNewsGroup --------------------------------------------------------------

TNewsGroup::TNewsGroup(TPSTable& strings, THeaderFlagLock& flagLock, std::string_view name)
    : name_(name), headers_(std::make_unique<THeaderManager>(strings, flagLock, this)) {
  // The group row follows a long load or download every 1001 lines.
  headers_->SetGroupChangedHook([this] { NotifyChanged(); });
}

TNewsGroup::~TNewsGroup() = default;

void TNewsGroup::SetId(int32_t id, const std::string& groupDir) {
  id_.store(id);
  headers_->SetPath(JoinPath(groupDir, std::to_string(id) + ".hdr"));
}

int TNewsGroup::LoadedPercent() const {
  const int64_t first = firstArt.load(), last = lastArt.load();
  // A reversed range shows 0. With both ends at the default -1 the range is 1, and a group with no
  // parts still gives 0.
  if (last < first) return 0;
  // In unsigned arithmetic the span of any two int64 numbers fits; a range
  // from 0 to the largest number must not overflow.
  const uint64_t range = static_cast<uint64_t>(last) - static_cast<uint64_t>(first) + 1;
  const int64_t parts = headers_->PartsHeld();
  // range is 0 only when the span wraps, i.e. first = INT64_MIN and last = INT64_MAX, where the
  // count of 2^64 does not fit.
  if (parts <= 0 || range == 0) return 0;
  // The >= test caps at 100 and avoids multiplying a huge parts count by 100. Example: 250 parts
  // of a range of 1000 gives 25.
  const uint64_t percent =
      static_cast<uint64_t>(parts) >= range ? 100 : static_cast<uint64_t>(parts) * 100 / range;
  return static_cast<int>(std::min<uint64_t>(percent, 100));
}

const char* TNewsGroup::StatusText() const {
  return enabled.load() ? "enabled" : "disabled";
}

void TNewsGroup::SetArticleRange(int64_t first, int64_t last) {
  firstArt.store(first);
  lastArt.store(last);
}

bool TNewsGroup::SetOnServer(bool onServer) {
  // exchange stores the new flag and returns the old one, so wasOn is the state before this call.
  // The row is refreshed only when the state flips.
  const bool wasOn = notOnServer.exchange(onServer ? 0 : 1) == 0;
  if (wasOn != onServer) NotifyChanged();
  return wasOn;
}

TOverviewSink* TNewsGroup::OverviewSink() {
  return &headers_->OverviewSink();
}

void TNewsGroup::NotifyChanged() const {
  // A group with no owner, such as one from TTempGroups, posts nothing.
  if (TNewsGroups* owner = owner_) owner->NotifyGroupChanged(this);
}

// ---- TNewsGroups -------------------------------------------------------------

TNewsGroups::TNewsGroups(TSettingsStore& settings, std::string groupsKey, std::string groupDir,
                         TPSTable& strings, THeaderFlagLock& flagLock, TMsgReflector* reflector,
                         THeaderLoader* loader)
    : settings_(settings),
      groupsKey_(std::move(groupsKey)),
      groupDir_(std::move(groupDir)),
      strings_(strings),
      flagLock_(flagLock),
      reflector_(reflector),
      loader_(loader) {}

TNewsGroups::~TNewsGroups() = default;

void TNewsGroups::SetMessages(uint32_t groupChanged, uint32_t listChanged, uint32_t orderChanged) {
  // Until this is called every message is kNoMessage, and Post drops it.
  msgGroupChanged_ = groupChanged;
  msgListChanged_ = listChanged;
  msgOrderChanged_ = orderChanged;
}

std::string GroupColumnText(const TNewsGroup* group, int code) {
  if (group == nullptr) return "(null)";
  switch (code) {
    case 0:
      return group->Name();
    case 1:
      // Once the server refused the group, the status reads "not on the server" and columns 2 and
      // 3 hide the article numbers.
      return group->notOnServer.load() != 0 ? "not on the server" : group->StatusText();
    case 2:
      return group->notOnServer.load() != 0 ? std::string() : std::to_string(group->firstArt.load());
    case 3:
      return group->notOnServer.load() != 0 ? std::string() : std::to_string(group->lastArt.load());
    case 4: {
      // A pending reload outranks the loaded share.
      if (group->reloadRequested.load() != 0) return "reload";
      const int percent = group->LoadedPercent();
      return percent > 0 ? std::to_string(percent) + "%" : std::string();
    }
    default:
      return {};
  }
}

void TNewsGroups::AnnounceListChanged() const {
  Post(msgListChanged_);
}

void TNewsGroups::Post(uint32_t msg, const std::any& value) const {
  // Nothing is posted without a reflector or for kNoMessage.
  if (reflector_ && msg != kNoMessage) reflector_->Reflect(msg, value);
}

void TNewsGroups::NotifyGroupChanged(const TNewsGroup* group) const {
  // The index is read at posting time, so a message sent after a move carries the new position.
  Post(msgGroupChanged_, TGroupChange{group->index.load(), group->Name()});
}

void TNewsGroups::NotifyEveryGroupChanged() const {
  for (const TNewsGroup* g : order_) NotifyGroupChanged(g);
}

TNewsGroup* TNewsGroups::NewGroupLocked(std::string_view name) {
  // The group stays in owned_ for the life of the list, so pointers remain valid after removal.
  // owner_ lets RemoveGroups and Next reject groups of another list.
  owned_.push_back(std::make_unique<TNewsGroup>(strings_, flagLock_, name));
  TNewsGroup* g = owned_.back().get();
  g->owner_ = this;
  return g;
}

void TNewsGroups::RenumberLocked() {
  // Must follow every change to order_. InListOrder, Next and the move methods trust index as the
  // group's position.
  for (size_t i = 0; i < order_.size(); ++i) order_[i]->index.store(static_cast<int32_t>(i));
}

// Expects an already lower-cased name; the comparison is exact and linear in the list size.
TNewsGroup* TNewsGroups::FindByNameLocked(std::string_view lowered) const {
  for (TNewsGroup* g : order_) {
    if (g->Name() == lowered) return g;
  }
  return nullptr;
}

void TNewsGroups::Load() {
  {
    std::lock_guard guard(lock_);
    // Old groups are only flagged as removed, not freed, so a thread still holding one sees
    // Removed() and keeps a valid object.
    for (TNewsGroup* g : order_) g->removed_ = true;
    order_.clear();
    stored_.clear();
    // A negative or missing count reads no slots.
    const int64_t count = ReadNumber(settings_, groupsKey_, "count", 0);
    const int64_t idCounter = ReadNumber(settings_, groupsKey_, "idcounter", 0);
    storedCount_ = static_cast<int32_t>(count);
    storedIdCounter_ = static_cast<int32_t>(idCounter);
    int64_t maxId = -1;
    // Slots are read as "<groupsKey>\<i>" from 0 to count-1, and stored_ gets one entry per slot,
    // damaged or not, so its index stays equal to the slot number.
    for (int64_t i = 0; i < count && i < INT32_MAX; ++i) {
      const std::string path = groupsKey_ + "\\" + std::to_string(i);
      TStoredGroup s;
      s.id = static_cast<int32_t>(ReadNumber(settings_, path, "id", 0));
      s.name = ReadText(settings_, path, "name");
      s.enabled = static_cast<int32_t>(ReadNumber(settings_, path, "enabled", 1));
      s.firstArt = ReadNumber(settings_, path, "firstArt", -1);
      s.lastArt = ReadNumber(settings_, path, "lastArt", -1);
      s.pointer = ReadNumber(settings_, path, "pointer", -1);
      stored_.push_back(s);
      // A damaged entry (no name, a bad name, a name twice) is left out
      // rather than becoming a group that can never be fetched.
      const std::string name = LowerGroupName(s.name);
      // FindByNameLocked sees only groups loaded so far, so the first of two equal names wins.
      if (!ValidGroupName(name) || FindByNameLocked(name)) {
        stored_.back().name = "\n";  // matches no group: the slot is rewritten by the next save
        continue;
      }
      TNewsGroup* g = NewGroupLocked(name);
      // SetId also points the header store at "<id>.hdr" in groupDir_.
      g->SetId(s.id, groupDir_);
      g->enabled = s.enabled;
      g->firstArt = s.firstArt;
      g->lastArt = s.lastArt;
      g->pointer = s.pointer;
      // Kept apart from pointer, which later updates move, so the value read at start-up stays
      // available.
      g->pointerAtLoad = s.pointer;
      order_.push_back(g);
      maxId = std::max<int64_t>(maxId, s.id);
    }
    // Ids name header files: a new group must never get the id of a stored
    // one, even when "idcounter" was lost or is behind.
    idCounter_ = static_cast<int32_t>(std::clamp<int64_t>(std::max(idCounter, maxId + 1), 0, INT32_MAX));
    RenumberLocked();
  }
  // Posted after the lock is released.
  Post(msgListChanged_);
}

bool TNewsGroups::SaveLocked() {
  bool ok = true;
  // j counts only groups that are saved. A temporary group takes no slot, and the groups after it
  // shift down one slot.
  size_t j = 0;
  for (const TNewsGroup* g : order_) {
    if (g->notSaved.load()) continue;
    TStoredGroup cur{g->Id(),           g->Name(),        g->enabled.load(), g->firstArt.load(),
                     g->lastArt.load(), g->pointer.load()};
    // A slot is written only when it is new or differs from the snapshot. A slot marked "\n" never
    // matches a real group, so it is always rewritten.
    if (j >= stored_.size() || stored_[j] != cur) {
      const std::string path = groupsKey_ + "\\" + std::to_string(j);
      std::vector<TSettingsChange> changes{
          Dword("id", cur.id),           {"name", false, TSettingsValue::Text(cur.name)},
          Dword("enabled", cur.enabled), Qword("firstArt", cur.firstArt),
          Qword("lastArt", cur.lastArt), Qword("pointer", cur.pointer)};
      // Grows stored_ with a placeholder first, so a failed write leaves a slot that still differs
      // and is retried by the next save.
      if (stored_.size() <= j) stored_.resize(j + 1, TStoredGroup{0, "\n"});
      if (settings_.Apply(path, changes, true) == kSettingsOk) {
        // The snapshot changes only after a successful write.
        stored_[j] = std::move(cur);
      } else {
        ok = false;
      }
    }
    ++j;
  }
  const auto count = static_cast<int32_t>(j);
  // count and idcounter are written together when either differs. The initial -1 values force the
  // first save before any Load to write them. Slots at or above the new count stay in the store,
  // but Load reads only below count.
  if (count != storedCount_ || idCounter_ != storedIdCounter_) {
    if (settings_.Apply(groupsKey_, {Dword("count", count), Dword("idcounter", idCounter_)}, true) ==
        kSettingsOk) {
      storedCount_ = count;
      storedIdCounter_ = idCounter_;
    } else {
      ok = false;
    }
  }
  return ok;
}

bool TNewsGroups::Save() {
  std::lock_guard guard(lock_);
  return SaveLocked();
}

TNewsGroup* TNewsGroups::AddGroup(std::string_view name, int flags) {
  if (name.size() > kMaxName) return nullptr;  // cut, it would name another group
  const std::string lowered = LowerGroupName(name);
  if (!ValidGroupName(lowered)) return nullptr;
  TNewsGroup* g;
  {
    std::lock_guard guard(lock_);
    // An existing group is returned unchanged; the flags are ignored for it.
    if (TNewsGroup* found = FindByNameLocked(lowered)) return found;
    g = NewGroupLocked(lowered);
    g->SetId(idCounter_, groupDir_);
    // Advances the counter so the next group gets its own header file name; the counter stops at
    // INT32_MAX.
    if (idCounter_ < INT32_MAX) ++idCounter_;
    if (flags & kGroupTemporary) g->notSaved = 1;
    if (flags & kGroupNoHeaderDownload) g->noHeaderDownload = 1;
    order_.push_back(g);
    RenumberLocked();
    // The save happens before the list-changed message, so a view reacting to it sees stored
    // state.
    SaveLocked();
  }
  Post(msgListChanged_);
  return g;
}

void TNewsGroups::RemoveGroups(std::span<TNewsGroup* const> groups) {
  std::vector<TNewsGroup*> removed;
  {
    std::lock_guard guard(lock_);
    for (TNewsGroup* g : groups) {
      // Skips null pointers, groups of another list and groups already removed, so repeated or
      // stale pointers are harmless.
      if (!g || g->owner_ != this || g->removed_) continue;
      auto it = std::find(order_.begin(), order_.end(), g);
      if (it == order_.end()) continue;
      order_.erase(it);
      g->removed_ = true;
      removed.push_back(g);
    }
    RenumberLocked();
    SaveLocked();
  }
  // Outside the list lock: deleting waits for a load or save of the same
  // group, which for a big group takes seconds; with a loader that wait is
  // on a thread of its own, not the caller's (the main window's).
  for (TNewsGroup* g : removed) {
    if (loader_ != nullptr) {
      // The loader deletes the header file on its own thread; without one the caller deletes it
      // here.
      loader_->StartDelete(g);
    } else {
      g->Headers().DeleteFile();
    }
  }
  Post(msgListChanged_);
}

void TNewsGroups::SetEnabled(std::span<TNewsGroup* const> groups, int value) {
  std::lock_guard guard(lock_);
  for (TNewsGroup* g : groups) {
    // Any nonzero value enables. Messages are posted under the lock, one per group.
    g->enabled = value ? 1 : 0;
    NotifyGroupChanged(g);
  }
  SaveLocked();
}

void TNewsGroups::RequestReload(std::span<TNewsGroup* const> groups) {
  std::lock_guard guard(lock_);
  for (TNewsGroup* g : groups) {
    // A reload also sets the update request, so the next update pass picks the group up.
    g->reloadRequested = 1;
    g->updateRequested = 1;
    NotifyGroupChanged(g);
  }
  SaveLocked();
}

void TNewsGroups::RequestScan(std::span<TNewsGroup* const> groups) {
  std::lock_guard guard(lock_);
  for (TNewsGroup* g : groups) {
    g->updateRequested = 1;
    NotifyGroupChanged(g);
  }
  SaveLocked();
}

void TNewsGroups::RequestUpdateAll(int value) {
  std::lock_guard guard(lock_);
  // The value is stored as given.
  for (TNewsGroup* g : order_) g->updateRequested = value;
}

namespace {
// The given groups that are in the list, in list order.
std::vector<TNewsGroup*> InListOrder(std::span<TNewsGroup* const> groups,
                                     const std::vector<TNewsGroup*>& order) {
  std::vector<TNewsGroup*> out;
  for (TNewsGroup* g : groups) {
    if (!g || g->Removed()) continue;
    // The index check rejects a group of another list or one whose index is stale, and the find
    // removes duplicates. Example: passing C twice yields C once.
    const auto i = static_cast<size_t>(g->index.load());
    if (i < order.size() && order[i] == g && std::find(out.begin(), out.end(), g) == out.end())
      out.push_back(g);
  }
  // Sorting by the current index gives list order.
  std::sort(out.begin(), out.end(),
            [](const TNewsGroup* a, const TNewsGroup* b) { return a->index < b->index; });
  return out;
}
}  // namespace

void TNewsGroups::MoveUp(std::span<TNewsGroup* const> groups) {
  std::lock_guard guard(lock_);
  const auto selected = InListOrder(groups, order_);
  // If the selection already holds the top group, nothing moves, not even its later members.
  if (!selected.empty() && selected.front() != order_.front()) {
    for (TNewsGroup* g : selected) {
      const auto i = static_cast<size_t>(g->index.load());
      // Runs in ascending order, so each swap moves one group up one place, and later selected
      // groups sit at higher positions that earlier swaps do not touch. Example: A B C D with C
      // and D selected becomes A C D B.
      std::swap(order_[i - 1], order_[i]);
      // Renumbered at every step because the next group's index is read from the field.
      RenumberLocked();
      NotifyGroupChanged(order_[i - 1]);
      NotifyGroupChanged(order_[i]);
    }
    Post(msgOrderChanged_);
  }
  SaveLocked();
}

void TNewsGroups::MoveDown(std::span<TNewsGroup* const> groups) {
  std::lock_guard guard(lock_);
  const auto selected = InListOrder(groups, order_);
  if (!selected.empty() && selected.back() != order_.back()) {
    // Runs in descending order, mirroring MoveUp, so a lower selected group never lands on a slot
    // a higher one still has to leave.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
      const auto i = static_cast<size_t>((*it)->index.load());
      std::swap(order_[i], order_[i + 1]);
      RenumberLocked();
      NotifyGroupChanged(order_[i]);
      NotifyGroupChanged(order_[i + 1]);
    }
    Post(msgOrderChanged_);
  }
  SaveLocked();
}

void TNewsGroups::MoveToEnd(std::span<TNewsGroup* const> groups, bool top) {
  std::lock_guard guard(lock_);
  const auto selected = InListOrder(groups, order_);
  // Nothing moves when the selection already starts (ends) the list.
  if (!selected.empty() && (top ? selected.front() != order_.front() : selected.back() != order_.back())) {
    // erase_if and insert both keep relative order. Example: A B C D with B and D selected, moved
    // to the top, gives B D A C.
    std::erase_if(order_, [&](TNewsGroup* g) { return std::ranges::count(selected, g) > 0; });
    order_.insert(top ? order_.begin() : order_.end(), selected.begin(), selected.end());
    RenumberLocked();
    // Any index may have changed, so every row is refreshed.
    NotifyEveryGroupChanged();
    Post(msgOrderChanged_);
  }
  SaveLocked();
}

void TNewsGroups::MoveToTop(std::span<TNewsGroup* const> groups) {
  MoveToEnd(groups, true);
}

void TNewsGroups::MoveToBottom(std::span<TNewsGroup* const> groups) {
  MoveToEnd(groups, false);
}

void TNewsGroups::SortByName() {
  std::lock_guard guard(lock_);
  // stable_sort keeps list order among names equal without regard to case. Only group-changed
  // messages are posted here; no order message is sent and nothing is saved.
  std::stable_sort(order_.begin(), order_.end(), NameLess);
  RenumberLocked();
  NotifyEveryGroupChanged();
}

TNewsGroup* TNewsGroups::FindByName(std::string_view name) const {
  const std::string lowered = LowerGroupName(name);
  std::lock_guard guard(lock_);
  return FindByNameLocked(lowered);
}

TNewsGroup* TNewsGroups::FindById(int32_t id) const {
  std::lock_guard guard(lock_);
  for (TNewsGroup* g : order_) {
    if (g->Id() == id) return g;
  }
  return nullptr;
}

TNewsGroup* TNewsGroups::GetAt(int position) {
  std::lock_guard guard(lock_);
  if (position < 0 || static_cast<size_t>(position) >= order_.size()) return nullptr;
  return order_[static_cast<size_t>(position)];
}

TNewsGroup* TNewsGroups::First() const {
  std::lock_guard guard(lock_);
  return order_.empty() ? nullptr : order_.front();
}

TNewsGroup* TNewsGroups::Next(const TNewsGroup* group) const {
  std::lock_guard guard(lock_);
  if (!group || group->owner_ != this || group->removed_) return nullptr;
  // Relies on index being current, which RenumberLocked keeps under the same lock.
  const auto next = static_cast<size_t>(group->index.load()) + 1;
  return next < order_.size() ? order_[next] : nullptr;
}

int TNewsGroups::Count() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(order_.size());
}

int32_t TNewsGroups::IdCounter() const {
  std::lock_guard guard(lock_);
  return idCounter_;
}

std::vector<TNewsGroup*> TNewsGroups::Groups() const {
  std::lock_guard guard(lock_);
  // A copy taken under the lock. The pointers stay valid afterwards because groups are never freed
  // while the list lives.
  return order_;
}

void TNewsGroups::LoadAllHeaders() {
  if (!loader_) return;
  std::lock_guard guard(lock_);
  for (TNewsGroup* g : order_) {
    // Each store is marked as not loaded before it is queued, so the row shows it as pending until
    // the loader finishes.
    g->Headers().SetLoaded(false);
    loader_->QueueLoad(g);
    NotifyGroupChanged(g);
  }
}

TNewsGroup* TNewsGroups::ReplaceForNzb(std::string_view name, const TNzbFile* file,
                                       const TNzbHeaderInfo& info, int64_t article, bool replace) {
  // Each call takes the lock on its own.
  TNewsGroup* g = FindByName(name);
  if (g && replace) {
    TNewsGroup* const one[] = {g};
    // After removal, AddGroup makes a fresh group with the next id, so the replaced group's header
    // file is not reused.
    RemoveGroups(one);
    g = nullptr;
  }
  if (!g) g = AddGroup(name, kGroupTemporary | kGroupNoHeaderDownload);
  // AddGroup returns null for a name that cannot be a group; then no record is added and null is
  // returned.
  if (g) g->Headers().AddNzbHeader(file, info, article);
  return g;
}

// ---- TTempGroups -------------------------------------------------------------

TNewsGroup* TTempGroups::Get(std::string_view name) {
  // Lower-cased and checked outside the lock; the map is keyed by the lowered name.
  std::string lowered = LowerGroupName(name);
  if (!ValidGroupName(lowered)) return nullptr;
  std::lock_guard guard(lock_);
  auto it = groups_.find(lowered);
  // The same name always returns the same object for the life of this TTempGroups.
  if (it != groups_.end()) return it->second.get();
  auto g = std::make_unique<TNewsGroup>(strings_, flagLock_, lowered);
  g->notSaved = 1;
  g->noHeaderDownload = 1;
  // With removed_ set, Next and RemoveGroups reject the group. owner_ stays null, so NotifyChanged
  // posts nothing, and SetId is never called, so the id stays -1.
  g->removed_ = true;  // in no list
  TNewsGroup* out = g.get();
  groups_.emplace(std::move(lowered), std::move(g));
  return out;
}

int TTempGroups::Count() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(groups_.size());
}

}  // namespace quillet
