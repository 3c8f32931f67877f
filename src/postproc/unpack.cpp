/*
 * Unpacks archive volumes into a folder and probes, before unpacking, whether a password opens
 * them. `TUnpacker::Run` first reads all headers without a password to total the announced sizes
 * and detect encryption. It then checks free space and hands off either to libarchive with the
 * password or, for encrypted 7z only, to the external 7z program. Both paths write through
 * `TEntryWriter` and the shared `Write`, whose byte counters drive progress and periodic
 * free-space checks. On any failure the files written so far are removed.
 */
#include "postproc/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/paths.h"
#include "postproc/child_process.h"
#include "postproc/entry_writer.h"

namespace quillet {
namespace {

using TArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Returns an empty pointer when libarchive cannot open the volumes. The volumes are passed as a
// null-terminated name array and read in order as one stream, with a 64 KiB block size.
TArchivePtr OpenArchive(const std::vector<std::string>& volumes, const std::string& password) {
  TArchivePtr a(archive_read_new(), &archive_read_free);
  archive_read_support_format_all(a.get());
  archive_read_support_filter_all(a.get());
  if (!password.empty()) archive_read_add_passphrase(a.get(), password.c_str());
  std::vector<const char*> names;
  for (const auto& v : volumes) names.push_back(v.c_str());
  names.push_back(nullptr);
  if (archive_read_open_filenames(a.get(), names.data(), 1 << 16) != ARCHIVE_OK) a.reset();
  return a;
}

// The leading letter is left off each word so both capitalised and lower-case forms match.
bool MentionsEncryption(const char* error) {
  return error &&
         (std::strstr(error, "ncrypt") || std::strstr(error, "assphrase") || std::strstr(error, "assword"));
}

}  // namespace

// Walks headers, skipping plain entries; the first encrypted entry decides the answer.
TArchiveLock ProbeArchiveLock(const std::vector<std::string>& volumes, const std::string& password) {
  if (volumes.empty()) return TArchiveLock::kUnknown;
  TArchivePtr a = OpenArchive(volumes, password);
  if (!a) return TArchiveLock::kUnknown;
  archive_entry* e = nullptr;
  int rc;
  int entries = 0;
  while ((rc = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    ++entries;
    if (!archive_entry_is_encrypted(e)) {
      archive_read_data_skip(a.get());
      continue;
    }
    if (password.empty()) return TArchiveLock::kLocked;
    // Only zip is decrypted here; elsewhere the unpack tells.
    if (archive_format(a.get()) != ARCHIVE_FORMAT_ZIP) return TArchiveLock::kUnknown;
    char buf[4096];
    // Reading one buffer from the first encrypted zip entry tests the password; any non-negative
    // count means it worked.
    const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
    if (n >= 0) return TArchiveLock::kOpen;
    return MentionsEncryption(archive_error_string(a.get())) ? TArchiveLock::kLocked : TArchiveLock::kUnknown;
  }
  // A complete read with no entries tells nothing, so it returns unknown.
  if (rc == ARCHIVE_EOF) return entries > 0 ? TArchiveLock::kOpen : TArchiveLock::kUnknown;
  // Encrypted headers are refused with words about encryption.
  if (MentionsEncryption(archive_error_string(a.get())))
    return password.empty() ? TArchiveLock::kLocked : TArchiveLock::kUnknown;
  // A later volume missing: what was read was plain.
  return entries > 0 ? TArchiveLock::kOpen : TArchiveLock::kUnknown;
}

namespace {

class TUnpacker {
 public:
  // `o_` keeps a reference, so the options must outlive the unpacker.
  TUnpacker(const std::string& target, const TUnpackOptions& o) : o_(o), writer_(target), target_(target) {}

  TUnpackResult Run(const std::vector<std::string>& volumes) {
    if (!writer_.Ok()) return Fail(TUnpackResult::kWriteFailed, "cannot open the folder " + target_);
    // First pass: the sizes announced, whether anything is encrypted.
    uint64_t total = 0;
    bool encrypted = false, is7z = false;
    {
      TArchivePtr a = OpenArchive(volumes, "");
      if (!a) return Fail(TUnpackResult::kBroken, "not an archive that can be read");
      archive_entry* e = nullptr;
      int rc;
      while ((rc = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        // This records the format as reported after the most recent header.
        is7z = archive_format(a.get()) == ARCHIVE_FORMAT_7ZIP;
        if (archive_entry_is_encrypted(e)) encrypted = true;
        // Entries with an unknown or zero size add nothing, so `total` is only what the archive
        // announces.
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0)
          total += static_cast<uint64_t>(archive_entry_size(e));
        archive_read_data_skip(a.get());
      }
      if (rc != ARCHIVE_EOF) {
        const char* err = archive_error_string(a.get());
        if (MentionsEncryption(err)) {
          encrypted = true;
          // When encrypted headers stop the pass before any header is read, the first volume's
          // signature is checked instead.
          is7z = is7z || archive_format(a.get()) == ARCHIVE_FORMAT_7ZIP || IsSevenZipFile(volumes.front());
        } else {
          return Fail(TUnpackResult::kBroken, std::string("damaged archive: ") + (err ? err : "unreadable"));
        }
      }
    }
    if (encrypted && o_.password.empty()) return Fail(TUnpackResult::kPasswordNeeded, "password needed");
    total_ = total;
    if (!SpaceFor(total)) return Fail(TUnpackResult::kNoSpace, NoSpaceText(total));
    // Only encrypted 7z uses the external program; plain 7z and other encrypted formats go through
    // libarchive with the password.
    TUnpackResult r = encrypted && is7z ? RunSevenZip(volumes.front()) : RunLibarchive(volumes);
    if (!r.ok()) writer_.RemoveWritten();
    return r;
  }

 private:
  // Compares the file's first six bytes with `k7z`; a file shorter than six bytes gives false.
  static bool IsSevenZipFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char sig[6] = {};
    const size_t n = std::fread(sig, 1, 6, f);
    std::fclose(f);
    static const unsigned char k7z[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    return n == 6 && std::memcmp(sig, k7z, 6) == 0;
  }

  // `Fail` and `Done` copy the counters, so partial counts are reported even on failure.
  TUnpackResult Fail(TUnpackResult::TKind kind, std::string reason) {
    TUnpackResult r;
    r.kind = kind;
    r.reason = std::move(reason);
    r.files = files_;
    r.refused = refused_;
    return r;
  }
  TUnpackResult Done() {
    TUnpackResult r;
    r.kind = TUnpackResult::kDone;
    r.files = files_;
    r.refused = refused_;
    return r;
  }

  int64_t Free() const { return o_.freeSpace ? o_.freeSpace(target_) : DiskFreeBytes(target_); }
  bool SpaceFor(uint64_t bytes) const {
    const int64_t free = Free();
    // A negative free value, meaning unknown, counts as enough. Otherwise the bytes plus the
    // reserve must fit: with free 1000000, reserve 16384 and bytes 990000, the 1006384 needed
    // exceeds free, so the result is false.
    return free < 0 || static_cast<uint64_t>(free) >= bytes + static_cast<uint64_t>(o_.reserveBytes);
  }
  std::string NoSpaceText(uint64_t bytes) const {
    return "not enough free space (" + std::to_string(bytes) + " bytes needed, " + std::to_string(Free()) +
           " free)";
  }

  void Refuse(const std::string& name, const std::string& why) {
    ++refused_;
    if (o_.log) o_.log("Skipped \"" + name + "\": " + why);
  }

  // Appends data to the open file, asking for free space as it goes.
  bool Write(int fd, const char* p, size_t n, TUnpackResult* failure) {
    // `sinceCheck_` accumulates across files. Each check asks for `checkEveryBytes` more beyond
    // the reserve.
    sinceCheck_ += static_cast<int64_t>(n);
    if (sinceCheck_ >= o_.checkEveryBytes) {
      sinceCheck_ = 0;
      if (!SpaceFor(static_cast<uint64_t>(o_.checkEveryBytes))) {
        *failure = Fail(TUnpackResult::kNoSpace, "not enough free space: the disk filled up while unpacking");
        return false;
      }
    }
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      // A write interrupted by a signal is retried with the same data.
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const bool full = errno == ENOSPC || errno == EDQUOT;
        *failure = Fail(full ? TUnpackResult::kNoSpace : TUnpackResult::kWriteFailed,
                        full ? std::string("not enough free space: the disk filled up while unpacking")
                             : std::string("write failed: ") + std::strerror(errno));
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
      done_ += static_cast<uint64_t>(w);
    }
    // The fraction is capped at 1.0 because entries can write more than the first pass announced.
    if (o_.progress && total_ > 0) o_.progress(std::min(1.0, double(done_) / double(total_)));
    return true;
  }

  TUnpackResult RunLibarchive(const std::vector<std::string>& volumes) {
    TArchivePtr a = OpenArchive(volumes, o_.password);
    if (!a) return Fail(TUnpackResult::kBroken, "not an archive that can be read");
    archive_entry* e = nullptr;
    int rc;
    // A single 1 MiB buffer is reused for every entry.
    std::string buf(1 << 20, '\0');
    while ((rc = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
      const char* rawName = archive_entry_pathname(e);
      const std::string raw = rawName ? rawName : "";
      std::string rel, why;
      if (!SafeEntryPath(raw, &rel, &why)) {
        Refuse(raw, why);
        continue;
      }
      const mode_t type = archive_entry_filetype(e);
      const char* hard = archive_entry_hardlink(e);
      if (hard) {
        Refuse(rel, "hard link");
        continue;
      }
      if (type == AE_IFDIR) {
        if (!writer_.MakeDir(rel, &why)) Refuse(rel, why);
        continue;
      }
      if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(e);
        if (!writer_.MakeLink(rel, target ? target : "", &why)) Refuse(rel, why);
        continue;
      }
      // A file type of 0, meaning unset, is written as a regular file.
      if (type != AE_IFREG && type != 0) {
        Refuse(rel, "device, pipe or socket");
        continue;
      }
      // Asks for the entry's announced size, or 0 when none is set; larger-than-announced data is
      // caught later in `Write`.
      if (!SpaceFor(archive_entry_size_is_set(e)
                        ? static_cast<uint64_t>(std::max<int64_t>(0, archive_entry_size(e)))
                        : 0))
        return Fail(TUnpackResult::kNoSpace, NoSpaceText(static_cast<uint64_t>(archive_entry_size(e))));
      const int fd = writer_.CreateFile(rel, &why);
      if (fd < 0) {
        Refuse(rel, why);
        continue;
      }
      // The file is counted once it is created, even if its data later fails.
      ++files_;
      TUnpackResult failure;
      for (;;) {
        const la_ssize_t got = archive_read_data(a.get(), buf.data(), buf.size());
        if (got == 0) break;
        // A read error that mentions encryption means the password is wrong or missing; any other
        // error means the archive is damaged.
        if (got < 0) {
          ::close(fd);
          const char* err = archive_error_string(a.get());
          if (MentionsEncryption(err)) return Fail(TUnpackResult::kPasswordNeeded, "password needed");
          return Fail(TUnpackResult::kBroken, std::string("damaged archive: ") + (err ? err : "read error"));
        }
        if (!Write(fd, buf.data(), static_cast<size_t>(got), &failure)) {
          ::close(fd);
          return failure;
        }
      }
      // A failing close is reported as a write failure, since buffered data may not have reached
      // the disk.
      if (::close(fd) != 0)
        return Fail(TUnpackResult::kWriteFailed, std::string("write failed: ") + std::strerror(errno));
    }
    if (rc != ARCHIVE_EOF) {
      const char* err = archive_error_string(a.get());
      if (MentionsEncryption(err)) return Fail(TUnpackResult::kPasswordNeeded, "password needed");
      return Fail(TUnpackResult::kBroken, std::string("damaged archive: ") + (err ? err : "read error"));
    }
    return Done();
  }

  // One entry parsed from the 7z program's `-slt` listing.
  struct TListed {
    std::string path;
    uint64_t size = 0;
    bool folder = false;
    char unixType = '-';  // from the attributes' mode text: '-', 'd', 'l', 'c', ...
  };

  // Runs the 7z program twice. The first run lists the entries, parsing "Key = value" lines after
  // the "----------" line. The second run streams all contents to standard output, which is cut
  // into files by the listed sizes, in listing order.
  TUnpackResult RunSevenZip(const std::string& first) {
    const std::string program = FindProgram(o_.sevenZipProgram);
    // Without the program there is no other way to read encrypted 7z, so this is reported as a
    // password problem.
    if (program.empty())
      return Fail(TUnpackResult::kPasswordNeeded, "password needed (the 7z program is not installed)");
    TChildIo io;
    io.input = o_.password + "\n";
    std::vector<TListed> entries;
    bool inEntries = false;
    io.onLine = [&](std::string_view line) {
      if (line == "----------") {
        inEntries = true;
        return;
      }
      if (!inEntries) return;
      auto value = [&](std::string_view key) -> std::string_view {
        return line.substr(0, key.size()) == key ? line.substr(key.size()) : std::string_view();
      };
      // A "Path = " line starts a new entry; keys that follow fill in the newest one, and keys
      // before any path are ignored.
      if (line.substr(0, 7) == "Path = ") {
        entries.push_back({});
        entries.back().path = std::string(line.substr(7));
      } else if (entries.empty()) {
      } else if (auto v = value("Size = "); !v.empty()) {
        entries.back().size = std::strtoull(std::string(v).c_str(), nullptr, 10);
      } else if (value("Folder = ") == "+") {
        entries.back().folder = true;
      } else if (auto at = value("Attributes = "); !at.empty()) {
        // The character right after the first space is taken as the unix type; a 'D' before that
        // space also marks a folder.
        const size_t sp = at.find(' ');
        if (sp != std::string_view::npos && sp + 1 < at.size()) entries.back().unixType = at[sp + 1];
        if (at.find('D') != std::string_view::npos &&
            at.find('D') < (sp == std::string_view::npos ? at.size() : sp))
          entries.back().folder = true;
      }
    };
    // -p- would suppress asking; the password comes on standard input instead.
    const TChildResult listed = RunChild({program, "l", "-slt", "--", first}, "", io);
    if (!listed.started) return Fail(TUnpackResult::kBroken, "the 7z program could not be started");
    // A non-zero exit or an empty listing is taken as a wrong or missing password.
    if (listed.exitCode != 0 || entries.empty())
      return Fail(TUnpackResult::kPasswordNeeded, "password needed");

    size_t index = 0;
    uint64_t left = 0;
    int fd = -1;
    TUnpackResult failure;
    bool failed = false;
    // Even refused entries set `left` to their size, so their bytes are consumed from the stream
    // without being written. Folders take no bytes, so the loop moves past them; the lambda
    // returns at an entry with data or at an opened, possibly empty, file.
    auto next = [&]() {
      // Opens the next entry that has data; refused ones are read past.
      while (index < entries.size()) {
        const TListed& en = entries[index];
        std::string rel, why;
        if (!SafeEntryPath(en.path, &rel, &why)) {
          Refuse(en.path, why);
        } else if (en.folder || en.unixType == 'd') {
          if (!writer_.MakeDir(rel, &why)) Refuse(rel, why);
          ++index;
          continue;
        } else if (en.unixType != '-') {
          Refuse(rel, en.unixType == 'l' ? "link" : "device, pipe or socket");
        } else {
          fd = writer_.CreateFile(rel, &why);
          if (fd < 0)
            Refuse(rel, why);
          else
            ++files_;
        }
        left = en.size;
        ++index;
        if (left > 0 || fd >= 0) return;
      }
    };
    // The first entry is opened before the stream starts, so that `left` is already set.
    next();
    TChildIo x;
    x.input = o_.password + "\n";
    x.onOutput = [&](const char* p, size_t n) {
      while (n > 0 && !failed) {
        // When the current entry's bytes are used up, its file is closed and the next entry
        // opened; it returns false when the stream carries more bytes than the listing.
        while (left == 0 && index <= entries.size()) {
          if (fd >= 0) ::close(fd);
          fd = -1;
          if (index >= entries.size()) return false;  // more data than listed
          next();
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left, n));
        // After a write failure, `failed` ends the loop and the callback returns false.
        if (fd >= 0 && !Write(fd, p, take, &failure)) failed = true;
        p += take;
        n -= take;
        left -= take;
      }
      return !failed;
    };
    const TChildResult ran = RunChild({program, "x", "-so", "--", first}, "", x);
    if (fd >= 0) ::close(fd);
    fd = -1;
    // Empty files at the end have no bytes in the stream.
    while (!failed && ran.exitCode == 0 && index < entries.size()) {
      next();
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    // A write failure takes precedence over the program's exit status.
    if (failed) return failure;
    if (!ran.started) return Fail(TUnpackResult::kBroken, "the 7z program could not be started");
    if (ran.exitCode != 0) return Fail(TUnpackResult::kPasswordNeeded, "password needed");
    return Done();
  }

  const TUnpackOptions& o_;
  TEntryWriter writer_;
  std::string target_;
  // `total_` is the first pass's announced size, and `done_` is the bytes written across all
  // files; together they give the progress fraction.
  uint64_t total_ = 0, done_ = 0;
  int64_t sinceCheck_ = 0;
  int files_ = 0, refused_ = 0;
};

}  // namespace

TUnpackResult UnpackArchive(const std::vector<std::string>& volumes, const std::string& targetDir,
                            const TUnpackOptions& options) {
  TUnpacker unpacker(targetDir, options);
  // The result's kind stays at its default, kBroken, with this reason.
  if (volumes.empty()) {
    TUnpackResult r;
    r.reason = "no volumes";
    return r;
  }
  return unpacker.Run(volumes);
}

}  // namespace quillet
