/*
 * Runs the work after a download on one folder. Each PostProcess call builds a TRun that holds the
 * file names, the par2 index, the result and the files queued for cleanup, and drives the steps in
 * a fixed order. With a par2 index it renames matched files, joins indexed splits, then verifies
 * and repairs; the remaining splits are joined afterwards and the archives unpacked. Steps that
 * add or rename files update names_, so later steps see them. A failing step ends the run before
 * cleanup, so nothing queued is deleted.
 */
#include "postproc/post_processor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/paths.h"
#include "platform/trash.h"
#include "postproc/child_process.h"
#include "postproc/entry_writer.h"
#include "postproc/par2_index.h"
#include "postproc/quick_proof.h"

namespace quillet {
namespace {


// Uses lstat, so a link or folder counts as absent even when it points to a regular file. The size
// is filled only for regular files.
bool Exists(const std::string& path, uint64_t* size = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

class TRun {
 public:
  // An empty list means every regular file now in dir. o_ refers to the caller's options, which
  // hold for as long as PostProcess runs its TRun.
  TRun(const std::string& dir, const std::vector<std::string>& files, const TPostOptions& o)
      : dir_(dir), o_(o), names_(files.empty() ? ListRegularFiles(dir) : files) {}

  TPostResult Go() {
    Log("Post-processing " + dir_);
    std::vector<std::string> par2;
    for (const auto& n : names_)
      if (IsPar2Name(n)) par2.push_back(n);
    if (!par2.empty()) {
      r_.hadPar2 = true;
      std::vector<std::string> paths;
      for (const auto& n : par2) paths.push_back(Path(n));
      index_ = ReadPar2Index(paths);
      if (index_.Empty()) Log("The par2 files hold no file list: no verification");
    }
    if (!index_.Empty()) {
      Rename();
      // Splits that the index names as a whole are joined before verification, so the joined file
      // can be checked. All other splits wait until after it.
      JoinSplits(true);
      if (!VerifyAndRepair(par2)) return Finish();
    }
    JoinSplits(false);
    if (o_.unpack && !Unpack()) return Finish();
    r_.ok = true;
    // Unpacking ranks above repair, and repair above plain verification, so a repaired and
    // unpacked set reports "unpacked".
    r_.status = r_.unpacked > 0   ? "unpacked"
                : r_.repaired     ? "repaired"
                : !index_.Empty() ? "verified"
                                  : "nothing to do";
    // Par2 files go with the archives; joined parts and repair backups go
    // once the set is known whole (verified or unpacked).
    if (o_.deleteAfter && r_.unpacked > 0)
      for (const auto& n : par2) cleanup_.insert(n);
    // Par2 files are queued only when something was unpacked. A set that was only verified keeps
    // its par2 files, while its joined parts and repair backups go.
    if (o_.deleteAfter && (r_.unpacked > 0 || verified_)) CleanUp();
    return Finish();
  }

 private:
  std::string Path(const std::string& name) const { return JoinPath(dir_, name); }
  void Log(const std::string& line) const {
    if (o_.log) o_.log(line);
  }
  void Progress(std::string_view stage, double f) const {
    if (o_.progress) o_.progress(stage, f);
  }
  TPostResult Finish() {
    Log("Post-processing result: " + r_.status);
    return r_;
  }
  bool Fail(const std::string& status) {
    r_.ok = false;
    r_.status = status;
    return false;
  }
  bool Has(const std::string& name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  }
  // A negative value means the free space is unknown; JoinSplits then joins anyway.
  int64_t Free() const { return o_.freeSpace ? o_.freeSpace(dir_) : DiskFreeBytes(dir_); }

  // A name from the par2 index, usable as a file name in this folder.
  static bool UsableName(const std::string& name, std::string* out) {
    std::string why;
    return SafeEntryPath(name, out, &why) && out->find('/') == std::string::npos;
  }

  // Files whose names were obfuscated get the index's names, matched by the
  // MD5 of their first 16 KB and their size.
  void Rename() {
    std::set<std::string> indexNames;
    for (const auto& f : index_.files) {
      std::string n;
      if (UsableName(f.name, &n)) indexNames.insert(n);
    }
    std::vector<std::string> others;
    for (const auto& n : names_)
      if (!IsPar2Name(n) && indexNames.count(n) == 0) others.push_back(n);
    std::map<std::string, std::pair<TMd5, uint64_t>> sums;
    for (const auto& f : index_.files) {
      std::string target;
      if (!UsableName(f.name, &target) || Has(target)) continue;
      for (const auto& o : others) {
        if (!sums.count(o)) {
          TMd5 head{};
          uint64_t size = 0;
          // A candidate that cannot be read is not cached, so it is tried again for the next index
          // file.
          if (!Exists(Path(o), &size) || !Md5OfFirst16k(Path(o), &head)) continue;
          sums[o] = {head, size};
        }
        const auto& [head, size] = sums[o];
        if (head != f.md5First16k || size != f.size) continue;
        if (::rename(Path(o).c_str(), Path(target).c_str()) == 0) {
          Log("Renamed \"" + o + "\" to \"" + target + "\"");
          ++r_.renamed;
          std::replace(names_.begin(), names_.end(), o, target);
          others.erase(std::find(others.begin(), others.end(), o));
        }
        break;
      }
    }
  }

  // Joins x.001, x.002... into x. Before verification only the splits the
  // index names as a whole; after it, the others.
  void JoinSplits(bool indexed) {
    std::set<std::string> indexNames;
    for (const auto& f : index_.files) indexNames.insert(f.name);
    for (const TArchiveSet& s : FindSplitSets(names_)) {
      // The indexed pass takes only sets whose joined name is an index file, and the other pass
      // takes the rest. A set whose joined name already exists is skipped in both passes.
      if (indexed != (indexNames.count(s.name) > 0) || Has(s.name)) continue;
      // Parts the index covers one by one are verified as parts first.
      if (!indexed && indexNames.count(s.volumes.front()) > 0 && !verified_) continue;
      uint64_t total = 0;
      for (const auto& v : s.volumes) {
        uint64_t size = 0;
        Exists(Path(v), &size);
        total += size;
      }
      const int64_t free = Free();
      // Requires the parts' total plus 16384 bytes: 10 MB of parts need 10 MB + 16384 free.
      if (free >= 0 && static_cast<uint64_t>(free) < total + 16384) {
        Log("Not joined \"" + s.name + "\": not enough free space");
        continue;
      }
      if (JoinOne(s, total)) {
        Log("Joined " + std::to_string(s.volumes.size()) + " parts into \"" + s.name + "\"");
        ++r_.joined;
        // The joined file enters names_ so that Unpack can find it, and its parts are queued for
        // cleanup.
        names_.push_back(s.name);
        for (const auto& v : s.volumes) cleanup_.insert(v);
      }
    }
  }

  bool JoinOne(const TArchiveSet& s, uint64_t total) {
    const std::string out = Path(s.name);
    // O_EXCL refuses to overwrite an existing file, and a failed join unlinks its own output, so
    // no partial file is left behind.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string buf(1 << 20, '\0');
    uint64_t done = 0;
    bool ok = true;
    for (const auto& v : s.volumes) {
      const int in = ::open(Path(v).c_str(), O_RDONLY | O_CLOEXEC);
      if (in < 0) {
        ok = false;
        break;
      }
      ssize_t got;
      while (ok && (got = ::read(in, buf.data(), buf.size())) > 0) {
        // A short write counts as a failure.
        ok = ::write(fd, buf.data(), static_cast<size_t>(got)) == got;
        done += static_cast<uint64_t>(got);
        if (total) Progress("Joining", double(done) / double(total));
      }
      ::close(in);
      if (!ok) break;
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
      ::unlink(out.c_str());
      Log("Joining \"" + s.name + "\" failed: " + std::strerror(errno));
    }
    return ok;
  }

  // Every file of the index whole (size and MD5)? Repairs with par2 when not.
  bool VerifyAndRepair(const std::vector<std::string>& par2) {
    uint64_t total = 0, done = 0;
    for (const auto& f : index_.files) total += f.size;
    int bad = 0;
    for (const auto& f : index_.files) {
      std::string name;
      uint64_t size = 0;
      if (!UsableName(f.name, &name) || !Exists(Path(name), &size) || size != f.size) {
        Log("Missing or of the wrong size: \"" + f.name + "\"");
        ++bad;
        continue;
      }
      const auto parts = o_.partCrcs.find(name);
      if (parts != o_.partCrcs.end() && PartsProveFile(f, index_.blockSize, parts->second)) {
        ++r_.provenByParts;
        done += f.size;
        if (total) Progress("Verifying", double(done) / double(total));
        continue;
      }
      TMd5 whole{}, head{};
      if (!Md5OfFile(Path(name), &whole, &head) || whole != f.md5) {
        Log("Damaged: \"" + name + "\"");
        ++bad;
      }
      done += f.size;
      if (total) Progress("Verifying", double(done) / double(total));
    }
    if (r_.provenByParts > 0)
      Log("Proven intact by the checksums of their parts as downloaded: " + std::to_string(r_.provenByParts) +
          " files, not read again");
    if (bad == 0) {
      Log("Verified: " + std::to_string(index_.files.size()) + " files intact");
      verified_ = true;
      return true;
    }
    const std::string program = FindProgram(o_.par2Program);
    if (program.empty()) {
      Log("The par2 program was not found: repair is off");
      return Fail("repair failed: par2 is not installed");
    }
    // The index file to hand to par2: the smallest of the set.
    std::string main = par2.front();
    uint64_t best = UINT64_MAX;
    for (const auto& p : par2) {
      uint64_t size = 0;
      if (Exists(Path(p), &size) && size < best) best = size, main = p;
    }
    Log("Repairing " + std::to_string(bad) + " files with par2 (" + std::to_string(index_.recoveryBlocks) +
        " recovery blocks at hand)");
    // The "./" prefix keeps a name that begins with '-' from being read as a par2 option.
    std::vector<std::string> argv{program, "r", "./" + main};
    // This snapshot lets par2's new backups be told apart from files that were already there.
    std::set<std::string> before(names_.begin(), names_.end());
    // Files of other names may hold blocks (misnamed copies): par2 looks at them too.
    for (const auto& n : names_)
      if (!IsPar2Name(n)) argv.push_back("./" + n);
    int need = -1;
    TChildIo io;
    // "Repairing: 42.5%" reports 0.425 through atof, and "You need 12 ..." sets need to 12. need
    // stays -1 when no such line appears.
    io.onLine = [&](std::string_view line) {
      static constexpr std::string_view kRepairing = "Repairing: ";
      static constexpr std::string_view kNeed = "You need ";
      if (line.substr(0, kRepairing.size()) == kRepairing) {
        Progress("Repairing", std::atof(std::string(line.substr(kRepairing.size())).c_str()) / 100.0);
      } else if (line.substr(0, kNeed.size()) == kNeed) {
        need = std::atoi(std::string(line.substr(kNeed.size())).c_str());
      }
    };
    const TChildResult rc = RunChild(argv, dir_, io);
    if (!rc.started) return Fail("repair failed: par2 could not be started");
    if (rc.exitCode != 0) {
      // With need 8 and 10 held blocks, the run waits with wantedBlocks 8. With need 30 and 10
      // held, blocksMissing becomes 20.
      if (need > 0 && need <= o_.heldRecoveryBlocks) {
        r_.wantedBlocks = need;
        Log("The repair needs " + std::to_string(need) + " more recovery blocks");
        return Fail("waiting for " + std::to_string(need) + " recovery blocks");
      }
      // Blocks still to come are no help when they cannot cover the need.
      if (need > 0) need -= o_.heldRecoveryBlocks;
      r_.blocksMissing = need > 0 ? need : 0;
      Log("par2 could not repair the set (exit code " + std::to_string(rc.exitCode) + ")");
      return Fail(need > 0 ? "repair failed: " + std::to_string(need) + " blocks missing" : "repair failed");
    }
    // par2 keeps a damaged file as "name.1" beside the repaired one.
    for (const auto& f : index_.files) {
      std::string name;
      if (!UsableName(f.name, &name)) continue;
      // Only backups name.1 to name.9 that appeared during the repair are queued.
      for (int i = 1; i < 10; ++i) {
        const std::string backup = name + "." + std::to_string(i);
        if (!before.count(backup) && Exists(Path(backup))) cleanup_.insert(backup);
      }
    }
    // Listed again because par2 may have created or replaced files.
    names_ = ListRegularFiles(dir_);
    Log("Repaired");
    r_.repaired = true;
    verified_ = true;
    return true;
  }

  bool Unpack() {
    for (const TArchiveSet& s : FindArchiveSets(names_)) {
      std::string folder;
      // A set name that is unusable as a file name unpacks into "unpacked". When a non-folder
      // already holds that name, ".unpacked" is appended.
      if (!UsableName(s.name, &folder)) folder = "unpacked";
      std::string target = Path(folder);
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) target += ".unpacked";
      if (!MakeDirs(target)) return Fail("unpack failed: cannot make the folder " + target);
      Log("Unpacking \"" + s.volumes.front() + "\" (" + std::to_string(s.volumes.size()) + " volumes) into " +
          target);
      TUnpackOptions uo;
      uo.password = o_.password;
      uo.freeSpace = o_.freeSpace;
      uo.sevenZipProgram = o_.sevenZipProgram;
      uo.log = o_.log;
      uo.progress = [this](double f) { Progress("Unpacking", f); };
      std::vector<std::string> paths;
      for (const auto& v : s.volumes) paths.push_back(Path(v));
      const TUnpackResult u = UnpackArchive(paths, target, uo);
      // The first failing set stops the run. Sets unpacked before it stay unpacked, and nothing is
      // cleaned up.
      if (!u.ok()) {
        Log("Unpacking \"" + s.volumes.front() + "\" failed: " + u.reason);
        ::rmdir(target.c_str());  // only when nothing is left in it
        return Fail(u.reason);
      }
      Log("Unpacked " + std::to_string(u.files) + " files" +
          (u.refused ? ", " + std::to_string(u.refused) + " entries refused" : std::string()));
      ++r_.unpacked;
      for (const auto& v : s.volumes) cleanup_.insert(v);
    }
    return true;
  }

  void CleanUp() {
    for (const auto& n : cleanup_) {
      const std::string p = Path(n);
      // Names that are already gone, or no longer regular files, are skipped and not counted.
      if (!Exists(p)) continue;
      std::string reason;
      bool gone;
      if (o_.recycle) {
        gone = MoveToTrash(p, &reason);
      } else {
        gone = ::unlink(p.c_str()) == 0;
        if (!gone) reason = std::strerror(errno);
      }
      if (gone)
        ++r_.deleted;
      else
        Log("Could not " + std::string(o_.recycle ? "send to the trash" : "delete") + " \"" + n +
            "\": " + reason);
    }
    if (r_.deleted)
      Log(std::string(o_.recycle ? "Sent to the trash: " : "Deleted: ") + std::to_string(r_.deleted) +
          " files");
  }

  std::string dir_;
  const TPostOptions& o_;
  std::vector<std::string> names_;
  TPar2Index index_;
  TPostResult r_;
  bool verified_ = false;
  std::set<std::string> cleanup_;
};

}  // namespace

// One TRun per call, so no state carries over between folders.
TPostResult PostProcess(const std::string& dir, const std::vector<std::string>& files,
                        const TPostOptions& options) {
  return TRun(dir, files, options).Go();
}

std::vector<std::string> ListRegularFiles(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW keeps links out, and the regular-file test drops folders, including "."
    // and "..". Sorting makes the order independent of readdir.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      names.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillet
