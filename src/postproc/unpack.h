// Unpacks one archive (RAR, 7z, zip; one or several volumes in order) into a
// folder with libarchive, in process, every entry going through
// TEntryWriter's checks. Free space is asked before (the sizes the archive
// announces) and again while writing, so an entry bigger than it claims is
// stopped too. Encrypted 7z, which libarchive cannot read, goes through the
// 7z program: it lists the entries and streams their contents to us, and
// this side still checks and writes every entry; the password reaches it on
// its standard input.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

using TFreeSpaceSource = std::function<int64_t(const std::string& dir)>;

struct TUnpackOptions {
  std::string password;                       // "" : none
  TFreeSpaceSource freeSpace;                 // empty: the platform's query
  int64_t reserveBytes = 16384;               // left free at all times
  int64_t checkEveryBytes = 1 << 20;          // free space asked again after this much
  std::string sevenZipProgram = "7z";         // for encrypted 7z
  std::function<void(std::string_view)> log;  // one line per refused entry
  std::function<void(double fraction)> progress;
};

struct TUnpackResult {
  enum TKind { kDone, kPasswordNeeded, kNoSpace, kBroken, kWriteFailed };
  TKind kind = kBroken;
  std::string reason;  // for the failures
  int files = 0;       // files written
  int refused = 0;     // entries not written (unsafe names, links out, devices)
  bool ok() const { return kind == kDone; }
};

// Whether an archive can be opened with the password at hand, from its
// first volume (or the volumes come in so far) and before the rest of the
// set is there: kLocked when entries or headers are encrypted and there is no
// password, or a password that fails on an archive this library decrypts
// (zip); kOpen when nothing is encrypted, or the password reads the first
// encrypted entry; kUnknown when the volumes do not tell (not an archive, a
// volume missing, or a format whose encryption only the unpack can check).
enum class TArchiveLock { kUnknown, kOpen, kLocked };
TArchiveLock ProbeArchiveLock(const std::vector<std::string>& volumes, const std::string& password);

TUnpackResult UnpackArchive(const std::vector<std::string>& volumes, const std::string& targetDir,
                            const TUnpackOptions& options);

}  // namespace quillet
