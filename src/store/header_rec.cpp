/*
 * Turns a header record's flag bits into status text and an image index, counts its held parts,
 * and changes its flags atomically while limiting how often changes are posted. StatusText and
 * ImageIndex test bits in a fixed order, so the first set bit wins. THeaderFlagLock's set, clear
 * and update calls post only when the flags actually change, and each post goes through
 * NotifyChanged.
 */
#include "store/header_rec.h"

#include "engine/msg_reflector.h"

namespace quillet {

std::string_view StatusText(const THeaderRec& rec) {
  using namespace header_flag;
  const uint32_t f = rec.Flags();
  // Order decides the text: a record both Downloading and Deleted reads "Downloading".
  if (f & Downloading) return "Downloading";
  if (f & DelIncomplete) return "Deleted-Incomplete";
  if (f & Deleted) return "Deleted";
  if (f & Error) return "Error";
  if (f & Success) return "Success";
  if (f & Done) return "Done";
  if (f & ReDownload) return "Re-download";
  if (f & InQueue) return "In Queue";
  if (f & Incomplete) return "Incomplete";
  if (f & PartZero) return "Desc (read)";
  return "";
}

int ImageIndex(const THeaderRec& rec) {
  const uint32_t f = rec.Flags();
  if (f & header_flag::InQueue) return 3;
  if (f & header_flag::Incomplete) return 2;
  return -1;
}

int32_t HeldPartCount(const THeaderRec& rec) {
  // One fewer when PartZero is set.
  return rec.partCount - (TestFlags(rec, header_flag::PartZero) ? 1 : 0);
}

THeaderChangedPoster PostThroughReflector(TMsgReflector& reflector) {
  return [&reflector](const THeaderRec* rec) {
    reflector.Reflect(UM_HEADER_CHANGED, THeaderChange{rec});
  };
}

THeaderFlagLock::THeaderFlagLock(THeaderChangedPoster poster, TTickClock clock)
    : poster_(std::move(poster)), clock_(clock) {}

bool THeaderFlagLock::SetFlags(THeaderRec& rec, uint32_t mask) {
  const uint32_t before = rec.flags.fetch_or(mask, std::memory_order_acq_rel);
  // True only if no bit of mask was set before.
  const bool changed = (before & mask) == 0;
  if (changed) NotifyChanged(rec);
  return changed;
}

bool THeaderFlagLock::ClearFlags(THeaderRec& rec, uint32_t mask) {
  const uint32_t before = rec.flags.fetch_and(~mask, std::memory_order_acq_rel);
  const bool changed = (before & mask) != 0;
  if (changed) NotifyChanged(rec);
  return changed;
}

bool THeaderFlagLock::UpdateFlags(THeaderRec& rec, uint32_t set, uint32_t clear) {
  uint32_t before = rec.flags.load(std::memory_order_relaxed);
  uint32_t after;
  do {
    after = (before | set) & ~clear;
    // When set and clear leave the flags as they were, nothing is posted; a failed exchange
    // reloads before, so the loop recomputes after.
    if (after == before) return false;
  } while (!rec.flags.compare_exchange_weak(before, after, std::memory_order_acq_rel));
  NotifyChanged(rec);
  return true;
}

void THeaderFlagLock::NotifyChanged(const THeaderRec& rec) {
  bool postAll = false;
  bool postRecord = false;
  {
    std::lock_guard lock(mutex_);
    // Counts posts per clock_.Now() / 1000 bucket; in a new bucket the counter restarts and, if
    // the last bucket suppressed any, nullptr is posted once.
    const uint32_t second = clock_.Now() / 1000;
    if (second != second_) {
      postAll = suppressed_;
      suppressed_ = false;
      counter_ = 0;
      second_ = second;
    }
    if (++counter_ > kMessagesPerSecond) {
      suppressed_ = true;
    } else {
      postRecord = true;
    }
  }
  // Posts are made after mutex_ is released.
  if (!poster_) return;
  if (postAll) poster_(nullptr);
  if (postRecord) poster_(&rec);
}

}  // namespace quillet
