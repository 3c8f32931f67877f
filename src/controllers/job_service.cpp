/*
 * Keeps a list of download jobs, each built from one NZB document, and persists it as JSON in a
 * jobs folder. Each job is followed from the queue through post-processing to a completed folder.
 * Add, ResumeJob and the delete calls come from outside, and they hand their queue changes to the
 * main thread through CallOnMain. A thread started by Start runs Tick every 250 ms or on a wake.
 * Follow maps queue and history entries to jobs through fileJob_, ProbeArchives looks for
 * password-locked archives, Finish post-processes and moves one ready job, and the watch folder is
 * scanned about once a second. mutex_ guards the jobs and their maps, while saveMutex_ orders the
 * writers of the jobs file.
 */
#include "controllers/job_service.h"

#include <dirent.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "common/configuration.h"
#include "common/ps_table.h"
#include "controllers/core_context.h"
#include "controllers/message_download.h"
#include "controllers/post_service.h"
#include "engine/task.h"
#include "engine/thread_manager.h"
#include "platform/file_io.h"
#include "platform/main_thread.h"
#include "platform/paths.h"
#include "postproc/post_processor.h"
#include "postproc/unpack.h"
#include "queue/header_queue.h"
#include "queue/nzb.h"
#include "queue/nzb_store.h"
#include "store/header_rec.h"

namespace quillet {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr int kJobsFileVersion = 1;
// A watched file is imported once its size held between two looks and it
// was last written this long ago.
constexpr int64_t kWatchSettleSeconds = 2;
// Tick scans the watch folder once at least this many milliseconds have passed since lastWatch_.
constexpr uint64_t kWatchIntervalMs = 1000;

// Steady-clock milliseconds, used for intervals and rate samples, not for stored times.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Wall-clock seconds, used for the times stored in the jobs file and compared with file
// modification times.
int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// These words are what the jobs file stores; ParseState maps them back through this function, so
// both follow any change here.
const char* StateName(TJobService::TState s) {
  switch (s) {
    case TJobService::TState::kQueued: return "queued";
    case TJobService::TState::kPaused: return "paused";
    case TJobService::TState::kPostProcessing: return "postprocessing";
    case TJobService::TState::kCompleted: return "completed";
    case TJobService::TState::kFailed: return "failed";
  }
  return "queued";
}

// An unknown word returns false, and Load skips that job.
bool ParseState(const std::string& text, TJobService::TState* out) {
  for (auto s : {TJobService::TState::kQueued, TJobService::TState::kPaused, TJobService::TState::kPostProcessing,
                 TJobService::TState::kCompleted, TJobService::TState::kFailed}) {
    if (text == StateName(s)) {
      *out = s;
      return true;
    }
  }
  return false;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  // Only a stream failure counts; an empty file reads as an empty string and true.
  return !in.bad();
}

bool EndsWithNzb(std::string_view name) {
  // Compared without case; the name must be longer than the ending, so ".nzb" alone does not
  // count.
  return name.size() > 4 && strcasecmp(name.data() + name.size() - 4, ".nzb") == 0;
}

// The post-processor's stage as a status word media managers know.
std::string StageStatus(const std::string& stage) {
  if (stage == "Repairing") return "Repairing";
  if (stage == "Unpacking") return "Extracting";
  if (stage == "Moving") return "Moving";
  // Any other stage, including the empty one before the first progress report, reads as Verifying.
  return "Verifying";
}

// What a failed post-processing says, in the words media managers look for.
std::string FailMessage(const TPostResult& r) {
  const std::string& s = r.status;
  // The tests run in order, so a status naming free space, write or disk wins over the later ones:
  // "unpack: write error" gives the disk message.
  if (s.find("free space") != std::string::npos || s.find("write") != std::string::npos ||
      s.find("disk") != std::string::npos)
    return "Unpacking failed, write error or disk is full?";
  if (s == "password needed") return "Unpacking failed, archive requires a password";
  if (s.rfind("repair failed", 0) == 0) return "Repair failed, not enough repair blocks (" + s + ")";
  if (s.rfind("unpack", 0) == 0) return "Unpacking failed (" + s + ")";
  return "Post-processing failed: " + s;
}

// The file name in double quotes in a subject ("name.7z" yEnc (1/9)), when
// it is one name and no path.
std::string QuotedFileName(const std::string& subject) {
  // "\"a.rar\" yEnc (1/9)" gives a.rar; a missing closing quote, empty quotes, a name with a
  // slash, or "." or ".." give an empty string.
  const size_t open = subject.find('"');
  if (open == std::string::npos) return {};
  const size_t close = subject.find('"', open + 1);
  if (close == std::string::npos || close == open + 1) return {};
  std::string name = subject.substr(open + 1, close - open - 1);
  if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
  return name;
}

bool EndsWithNoCase(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && strcasecmp(s.c_str() + s.size() - tail.size(), tail.data()) == 0;
}

// The volumes to probe for a set's lock among the files come in: the first
// volume of a RAR, zip or 7z set (for a split 7z, whose index is in its last
// volume, every volume come in from the first on, in order). Empty: none.
std::vector<std::string> FirstVolumes(const std::vector<std::string>& names) {
  // Captures the volume number after .part with its leading zeros skipped, so name.part01.rar and
  // name.part1.rar both give 1.
  static const std::regex partRar(R"(\.part0*([0-9]+)\.rar$)", std::regex::icase);
  static const std::regex split7z(R"(^(.*\.7z)\.0*([0-9]+)$)", std::regex::icase);
  const std::set<std::string> have(names.begin(), names.end());
  for (const std::string& n : names) {
    std::smatch m;
    if (std::regex_search(n, m, partRar)) {
      // A later part is passed over, and the names after it are still looked at; this test comes
      // first because name.part02.rar also ends in .rar.
      if (m[1] == "1") return {n};
    } else if (EndsWithNoCase(n, ".rar") || EndsWithNoCase(n, ".zip") || EndsWithNoCase(n, ".7z")) {
      return {n};
    } else if (std::regex_match(n, m, split7z) && std::stoi(m[2].str().substr(0, 6)) == 1) {
      std::vector<std::string> volumes{n};
      // width is the digit count of the first volume's suffix: x.7z.001 gives 3, so the next names
      // are built as x.7z.002, x.7z.003 and so on.
      const int width = static_cast<int>(n.size() - m[1].length() - 1);
      for (int v = 2; v < 10000; ++v) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%0*d", width, v);
        const std::string next = m[1].str() + suffix;
        // The list stops at the first volume not yet come in, so only an unbroken run from the
        // first is probed.
        if (!have.count(next)) break;
        volumes.push_back(next);
      }
      return volumes;
    }
  }
  return {};
}

// The order of priorities: Force, High, Normal (also the default and a
// resumed paused job), Low.
int PriorityRank(int priority) { return priority == 2 ? 0 : priority == 1 ? 1 : priority == -1 ? 3 : 2; }

}  // namespace

// Below a day the hours are not wrapped, so 3725 gives 1:02:05; from a day on, days lead, so 90061
// gives 1:01:01:01; zero or less gives 0:00:00.
std::string FormatTimeLeft(int64_t seconds) {
  if (seconds <= 0) return "0:00:00";
  const int64_t days = seconds / 86400;
  const int64_t h = (seconds / 3600) % 24, m = (seconds / 60) % 60, s = seconds % 60;
  char buf[64];
  if (days > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld:%02lld", static_cast<long long>(days),
                  static_cast<long long>(h), static_cast<long long>(m), static_cast<long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(m), static_cast<long long>(s));
  }
  return buf;
}

// Any value not listed, 0 included, is Normal.
const char* PriorityName(int priority) {
  switch (priority) {
    case 2: return "Force";
    case 1: return "High";
    case -1: return "Low";
    case -2: return "Paused";
    default: return "Normal";
  }
}

// The fields down to archived, together with encrypted, are written to the jobs file; the others
// live only while the service runs.
struct TJobService::TJob {
  std::string id;
  std::string name;
  std::string nzbName;
  std::string category = TServiceSettings::kDefaultCategory;
  // 2 Force, 1 High, 0 Normal, -1 Low, -2 Paused, as PriorityName spells them.
  int priority = 0;
  std::string password;
  TState state = TState::kQueued;
  std::string stage;  // while post-processing
  std::string failMessage;
  // The completed folder, kept only once the job completed.
  std::string storage;
  // Always <downloadDir>/incomplete/<id>; Add and Load both set it that way.
  std::string workDir;
  int64_t bytes = 0;
  // Recomputed by Follow from the queue entries while the job is queued.
  int64_t bytesLeft = 0;
  int64_t added = 0;
  int64_t started = 0;     // first byte seen
  int64_t downloaded = 0;  // nothing left to fetch
  int64_t completed = 0;
  // Hidden from History but kept in the jobs file.
  bool archived = false;
  // Live, not stored.
  const TNzb* doc = nullptr;
  bool active = false;      // a file of it is being fetched
  int unfinished = 0;       // its files waiting in the queue
  bool ready = false;       // nothing of it waits: post-process it
  // When its files went into the queue (the service's count of that);
  // a look at the queue taken before then says nothing of it.
  uint64_t queuedSeq = 0;
  int failedFiles = 0;
  std::string firstError;
  // The archive check: the names of its files come in so far (by their
  // subjects), how many of them the last check saw, and whether it decided.
  bool encrypted = false;
  std::vector<std::string> doneNames;
  size_t probedNames = 0;
  bool lockKnown = false;
};

// The jobs folder lies under the program's own path.
TJobService::TJobService(TCoreContext& core, TLogHook log) : core_(core), log_(std::move(log)) {
  jobsDir_ = core_.config->ProgramPath("jobs");
}

TJobService::~TJobService() { Stop(); }

std::string TJobService::JobsDir() const { return jobsDir_; }
std::string TJobService::CopyPath(const std::string& id) const { return JoinPath(jobsDir_, id + ".nzb"); }

void TJobService::Log(const std::string& line) {
  if (log_) log_(line);
}

bool TJobService::DownloadConnected() const {
  return core_.threads->ActiveOfKind(thread_kind::msgdl) > 0;
}

void TJobService::WakeDownload() {
  // A connected download finds new entries itself when it next looks at the
  // queue; a wake from here would also undo a Disconnect in progress.
  if (waitForConnect_) return;
  core_.threads->Wake(thread_number::message_download);
}

// Makes sixteen hex digits from eight random bytes after a fixed prefix; Load accepts only ids of
// this shape, since ids become file names.
std::string TJobService::NewId() {
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // If getrandom falls short, the process id shifted into the upper 32 bits, XORed with the
    // time, fills the bytes instead.
    const uint64_t t = NowMs() ^ static_cast<uint64_t>(::getpid()) << 32;
    std::memcpy(bytes, &t, sizeof bytes);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id = "quillet_nzo_";
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

// Linear search over jobs_; callers hold mutex_.
TJobService::TJob* TJobService::Find(std::string_view id) {
  for (auto& j : jobs_)
    if (j->id == id) return j.get();
  return nullptr;
}

// ---- starting and stopping --------------------------------------------------

bool TJobService::Load(std::string* error) {
  const std::string path = JoinPath(jobsDir_, "jobs.json");
  std::string text;
  // An absent or unreadable file means no jobs yet and is no error.
  if (!ReadFile(path, &text)) return true;  // no jobs yet
  json doc;
  try {
    doc = json::parse(text);
  } catch (const std::exception& e) {
    // Kept for a look by hand; the service starts without its jobs.
    const std::string aside = path + ".damaged";
    ::rename(path.c_str(), aside.c_str());
    // The damaged file is moved aside before the warning, so the next Save writes a fresh one
    // rather than overwriting it.
    Log("Warning: the jobs file " + path + " is damaged (" + e.what() + "); set aside as " + aside);
    return true;
  }
  // A file that parses but has no jobs array is an error, and Start fails with it.
  if (!doc.is_object() || !doc.contains("jobs") || !doc["jobs"].is_array()) {
    if (error) *error = "the jobs file " + path + " is not one this program wrote";
    return false;
  }
  paused_ = doc.value("paused", false);
  for (const json& j : doc["jobs"]) {
    if (!j.is_object()) continue;
    auto job = std::make_unique<TJob>();
    try {
      job->id = j.at("id").get<std::string>();
      job->name = SafeFolderName(j.at("name").get<std::string>(), "job");
      // Every field but id and name falls back to a default when absent.
      job->nzbName = j.value("nzbName", job->name + ".nzb");
      job->category = j.value("category", std::string(TServiceSettings::kDefaultCategory));
      job->priority = j.value("priority", 0);
      job->password = j.value("password", std::string());
      // An unknown state word skips the job.
      if (!ParseState(j.value("state", std::string("queued")), &job->state)) continue;
      job->failMessage = j.value("failMessage", std::string());
      job->storage = j.value("storage", std::string());
      job->workDir = j.value("workDir", std::string());
      job->bytes = j.value("bytes", int64_t{0});
      job->bytesLeft = j.value("bytesLeft", job->bytes);
      job->added = j.value("added", int64_t{0});
      job->started = j.value("started", int64_t{0});
      job->downloaded = j.value("downloaded", int64_t{0});
      job->completed = j.value("completed", int64_t{0});
      job->archived = j.value("archived", false);
      job->encrypted = j.value("encrypted", false);
      // A job known to be encrypted needs no more probing; an unlocked result is not stored, so
      // such a job is probed again after a restart.
      job->lockKnown = job->encrypted;
    } catch (const std::exception&) {
      // A missing id or name, or a field of the wrong type, skips only that job.
      continue;
    }
    // Ids become file names: only what NewId makes.
    if (job->id.rfind("quillet_nzo_", 0) != 0 ||
        job->id.find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") != std::string::npos || Find(job->id))
      continue;
    // The work folder is always the one this program gives a job.
    job->workDir = JoinPath(JoinPath(core_.config->downloadDir, "incomplete"), job->id);
    jobs_.push_back(std::move(job));
  }
  return true;
}

bool TJobService::Save() {
  // One writer at a time: each writes the picture it took, in order.
  std::lock_guard saving(saveMutex_);
  json list = json::array();
  {
    std::lock_guard guard(mutex_);
    for (const auto& j : jobs_) {
      list.push_back(json{{"id", j->id},
                          {"name", j->name},
                          {"nzbName", j->nzbName},
                          {"category", j->category},
                          {"priority", j->priority},
                          {"password", j->password},
                          {"state", StateName(j->state)},
                          {"failMessage", j->failMessage},
                          {"storage", j->storage},
                          {"workDir", j->workDir},
                          {"bytes", j->bytes},
                          {"bytesLeft", j->bytesLeft},
                          {"added", j->added},
                          {"started", j->started},
                          {"downloaded", j->downloaded},
                          {"completed", j->completed},
                          {"archived", j->archived},
                          {"encrypted", j->encrypted}});
    }
    // dirty_ is cleared while the picture is taken under mutex_, so a change made afterwards sets
    // it again and the next Tick saves once more.
    dirty_ = false;
  }
  // Paused() takes mutex_ itself, so it is called only after the inner lock is released.
  json doc{{"version", kJobsFileVersion}, {"paused", Paused()}, {"jobs", std::move(list)}};
  if (!MakeDirs(jobsDir_, 0700)) {
    Log("Error: the jobs folder " + jobsDir_ + " could not be made: " + std::strerror(errno));
    return false;
  }
  // Names are kept as given (replacing bytes that are not UTF-8).
  const std::string text = doc.dump(1, ' ', false, json::error_handler_t::replace);
  // On a failed write dirty_ is set again, and the next Tick tries once more.
  if (!ReplaceFileContents(JoinPath(jobsDir_, "jobs.json"), text, 0600)) {
    Log("Error: the jobs file could not be written: " + std::string(std::strerror(errno)));
    std::lock_guard guard(mutex_);
    dirty_ = true;
    return false;
  }
  return true;
}

bool TJobService::Start(std::string* error) {
  // A second Start does nothing.
  if (started_) return true;
  if (!MakeDirs(jobsDir_, 0700)) {
    if (error) *error = "the jobs folder " + jobsDir_ + " could not be made: " + std::strerror(errno);
    return false;
  }
  // A jobs file of an unknown shape stops the start.
  if (!Load(error)) return false;
  // The documents the NZB store queued again, matched to their jobs by bytes.
  std::set<const TNzbFile*> files;
  {
    THeaderQueue::TLock lock = core_.queue->Lock();
    for (const TQueueEntry* e : core_.queue->Snapshot())
      if (e->header && e->header->IsNzb() && e->header->ext.nzb) files.insert(e->header->ext.nzb);
  }
  std::set<const TNzb*> docs;
  for (const TNzbFile* f : files)
    if (const TNzb* d = core_.nzbs->DocumentOf(f)) docs.insert(d);
  // Documents are keyed by their whole bytes: a job is relinked to the document whose file matches
  // its kept copy byte for byte; each match is erased, so two jobs with the same bytes cannot
  // share one document.
  std::map<std::string, const TNzb*> byBytes;
  for (const TNzb* d : docs) {
    std::string bytes;
    if (ReadFile(d->Path(), &bytes)) byBytes.emplace(std::move(bytes), d);
  }
  {
    std::lock_guard guard(mutex_);
    for (auto& j : jobs_) {
      // Only queued jobs are linked; paused and finished ones have no files in the queue.
      if (j->state != TState::kQueued) continue;
      std::string bytes;
      if (!ReadFile(CopyPath(j->id), &bytes)) continue;
      const auto it = byBytes.find(bytes);
      if (it == byBytes.end()) continue;
      j->doc = it->second;
      // Restores fileJob_, so these files are written into the job's work folder and Follow counts
      // them for it.
      for (const auto& f : j->doc->Files()) fileJob_[f.get()] = j->id;
      NoteCategory(*j->doc, j->category);
      byBytes.erase(it);
    }
  }
  // The message download asks per file where to write; a file of no job gets an empty string.
  core_.messageDownload->SetOutputFolderHook([this](const TNzbFile* file) -> std::string {
    std::lock_guard guard(mutex_);
    const auto it = fileJob_.find(file);
    if (it == fileJob_.end()) return {};
    const TJob* job = Find(it->second);
    return job ? job->workDir : std::string();
  });
  if (core_.postService) {
    // Returns true when some job holds the document.
    core_.postService->SetClaimHook([this](const TNzb* doc) {
      std::lock_guard guard(mutex_);
      for (const auto& j : jobs_)
        if (j->doc == doc) return true;
      return false;
    });
  }
  // The queue and history ask for a file's category through this; the map has its own mutex, and
  // files of no job get an empty string.
  auto category = [this](const TNzbFile* file) -> std::string {
    std::lock_guard guard(categoryMutex_);
    const auto it = fileCategory_.find(file);
    return it == fileCategory_.end() ? std::string() : it->second;
  };
  core_.queue->SetCategoryHook(category);
  core_.history->SetCategoryHook(category);
  started_ = true;
  // Cleared before the thread starts, so Run's loop runs.
  closing_ = false;
  thread_ = std::thread([this] { Run(); });
  if (!Paused()) WakeDownload();
  return true;
}

// The thread is joined before the hooks come off, so no tick runs while they go; the final Save
// writes what the last tick left.
void TJobService::Stop() {
  if (!started_) return;
  closing_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  core_.messageDownload->SetOutputFolderHook(nullptr);
  if (core_.postService) core_.postService->SetClaimHook(nullptr);
  core_.queue->SetCategoryHook(nullptr);
  core_.history->SetCategoryHook(nullptr);
  started_ = false;
  Save();
}

bool TJobService::CallOnMain(const std::function<void()>& fn) {
  TMainThread& main = core_.mainThread;
  // On the main thread, fn runs at once rather than waiting on a post to itself.
  if (main.IsMainThread()) {
    fn();
    return true;
  }
  // Handed over and waited for, unless the service closes first: the main
  // thread may then be waiting for this thread, so the call is given up
  // (and does not run later) rather than waited for.
  struct TCall {
    std::mutex m;
    std::condition_variable cv;
    bool started = false, done = false, cancelled = false;
  };
  auto call = std::make_shared<TCall>();
  // Only a pointer to fn is captured, and fn lives on the caller's stack, so the posted call must
  // not run after this returns; cancelled sees to that.
  const std::function<void()>* body = &fn;
  // If Post refuses the call, nothing runs and false is returned.
  if (!main.Post([call, body] {
        {
          std::lock_guard guard(call->m);
          // A call given up by the waiter does nothing when it finally runs.
          if (call->cancelled) return;
          call->started = true;
        }
        (*body)();
        std::lock_guard guard(call->m);
        call->done = true;
        call->cv.notify_all();
      }))
    return false;
  std::unique_lock lock(call->m);
  for (;;) {
    // Wakes every 50 ms to notice a close even when done never comes.
    if (call->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return call->done; })) return true;
    // Once the call has started, it is waited for to its end, since it still uses fn.
    if ((closing_ || main.ShuttingDown()) && !call->started) {
      call->cancelled = true;
      return false;
    }
  }
}

// Maps each file of the document to the category the queue and history hooks report.
void TJobService::NoteCategory(const TNzb& doc, const std::string& category) {
  std::lock_guard guard(categoryMutex_);
  for (const auto& f : doc.Files()) fileCategory_[f.get()] = category;
}

// ---- adding ------------------------------------------------------------------

bool TJobService::QueueDocument(TJob& job, std::string* error) {
  // Runs on the main thread (the NZB store's imports do).
  std::string why;
  // Read from the kept copy, so the store's document is the one Start can later match by bytes.
  TNzb* doc = core_.nzbs->Read(CopyPath(job.id), &why);
  if (!doc) {
    if (error) *error = "the NZB file could not be read: " + why;
    return false;
  }
  if (doc->FileCount() == 0) {
    if (error) *error = "the NZB file lists no files";
    return false;
  }
  std::vector<const TNzbFile*> files;
  for (const auto& f : doc->Files()) files.push_back(f.get());
  {
    std::lock_guard guard(mutex_);
    job.doc = doc;
    job.bytes = doc->TotalBytes();
    job.bytesLeft = job.bytes;
    // UINT64_MAX keeps Follow from marking the job ready while its files are being queued, since
    // no look's sequence reaches it.
    job.queuedSeq = UINT64_MAX;
    for (const TNzbFile* f : files) fileJob_[f] = job.id;
  }
  NoteCategory(*doc, job.category);
  int added = 0;
  if (!core_.nzbs->Queue(*core_.queue, *doc, files, &why, &added))
    Log("Warning: the entries of job \"" + job.name + "\" could not be kept for a restart (" + why + ")");
  {
    std::lock_guard guard(mutex_);
    // Stamped after Queue returns: a Follow look taken before this saw none of the job's entries
    // and must not count the job as fetched.
    job.queuedSeq = ++seq_;
  }
  if (added > 0) PlaceByPriority(job);
  // Nothing added means every file was in the queue already; the links made above are undone and
  // the job is not added.
  if (added == 0) {
    std::lock_guard guard(mutex_);
    for (const TNzbFile* f : files) fileJob_.erase(f);
    job.doc = nullptr;
    if (error) *error = "the files of this NZB file are in the download queue already";
    return false;
  }
  if (!Paused()) WakeDownload();
  if (waitForConnect_ && !DownloadConnected())
    Log("Job \"" + job.name + "\" waits for Connect: the message download is not connected");
  return true;
}

void TJobService::PlaceByPriority(const TJob& job) {
  // Runs on the main thread, right after the job's files were appended: what
  // ranks below the job moves behind it, in its order, as the user would move
  // it to the bottom by hand. Entries picked by hand count as Normal; the
  // file being fetched stays where it is.
  const int rank = PriorityRank(job.priority);
  // Low ranks last (3), so nothing ranks below it and its entries stay at the bottom where they
  // were appended.
  if (rank == PriorityRank(-1)) return;
  std::map<const TNzbFile*, int> rankOf;
  {
    std::lock_guard guard(mutex_);
    // The ranks are gathered under mutex_ before the queue lock is taken, so the two locks are not
    // held together here.
    for (const auto& [file, id] : fileJob_)
      if (const TJob* j = Find(id)) rankOf[file] = PriorityRank(j->priority);
  }
  TQueueSelection later;
  {
    THeaderQueue::TLock lock = core_.queue->Lock();
    for (TQueueEntry* e : core_.queue->Snapshot()) {
      // The entry being fetched and entries without a header stay where they are.
      if (e->status == task_status::running || !e->header) continue;
      const TNzbFile* file = e->header->IsNzb() ? e->header->ext.nzb : nullptr;
      // The job's own files are recognised by the document holding that very file under its id.
      if (file && job.doc && job.doc->File(file->id) == file) continue;
      const auto it = file ? rankOf.find(file) : rankOf.end();
      // Entries of no job count as Normal (rank 2): for a High job (rank 1), Normal and Low
      // entries move behind it, and Force ones stay.
      if ((it == rankOf.end() ? PriorityRank(0) : it->second) > rank) later.entries.push_back(e);
    }
  }
  if (!later.entries.empty()) core_.queue->MoveToBottom(later);
}

bool TJobService::Add(const TAddRequest& request, std::string* id, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  // Once the service is closing, no job is added.
  if (closing_) return fail("the service is shutting down");
  if (request.bytes.empty()) return fail("no NZB file was sent");
  // Checked before anything is kept: a document that does not parse is no job.
  {
    TNzb probe;
    if (!probe.ParseBuffer(request.bytes)) return fail("the NZB file could not be read: " + probe.Error());
    if (probe.FileCount() == 0) return fail("the NZB file lists no files");
  }
  auto job = std::make_unique<TJob>();
  job->id = NewId();
  // The name is taken from nzbName, or else fileName, without folders and without a .nzb ending:
  // "dl/My.Show.nzb" gives "My.Show" before SafeFolderName.
  std::string base = request.nzbName.empty() ? request.fileName : request.nzbName;
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base.erase(0, slash + 1);
  if (EndsWithNzb(base)) base.resize(base.size() - 4);
  job->name = SafeFolderName(base, "job");
  job->nzbName = request.fileName.empty() ? job->name + ".nzb" : SafeFolderName(request.fileName, "job.nzb");
  TCategory cat;
  TServiceSettings settings(core_.settings, core_.config->regKey);
  // An empty or unknown category falls back to the default one.
  job->category = !request.category.empty() && settings.FindCategory(request.category, &cat)
                      ? cat.name
                      : std::string(TServiceSettings::kDefaultCategory);
  job->priority = request.priority;
  job->password = request.password;
  job->added = NowSeconds();
  job->workDir = JoinPath(JoinPath(core_.config->downloadDir, "incomplete"), job->id);
  // Priority -2 makes a paused job, whose files are not queued until ResumeJob.
  job->state = request.priority == -2 ? TState::kPaused : TState::kQueued;
  // Not looked at by the service's thread until its files are in the queue
  // (a job with none there would count as fetched).
  job->queuedSeq = UINT64_MAX;
  // The copy is written before the job is listed, so QueueDocument can read it from CopyPath.
  if (!MakeDirs(jobsDir_, 0700) || !ReplaceFileContents(CopyPath(job->id), request.bytes, 0600))
    return fail("the NZB file could not be kept in " + jobsDir_ + ": " + std::strerror(errno));
  // raw keeps pointing at the job after its unique_ptr moves into jobs_.
  TJob* raw = job.get();
  {
    std::lock_guard guard(mutex_);
    jobs_.push_back(std::move(job));
    dirty_ = true;
  }
  bool ok = true;
  std::string why;
  if (raw->state == TState::kQueued) {
    // A false CallOnMain means the call did not run; it is reported as a shutdown.
    if (!CallOnMain([&] { ok = QueueDocument(*raw, &why); })) {
      ok = false;
      why = "the service is shutting down";
    }
  }
  if (!ok) {
    std::lock_guard guard(mutex_);
    // On failure the job is removed by id, along with its kept copy.
    const std::string failedId = raw->id;
    ::unlink(CopyPath(failedId).c_str());
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->id == failedId; }),
                jobs_.end());
    return fail(why);
  }
  if (id) *id = raw->id;
  Log("Job \"" + raw->name + "\" added (" + raw->id + ", category " + raw->category + ")");
  // Saved at once, and the thread is woken so the new job is followed without waiting for the next
  // tick.
  Save();
  wake_.notify_all();
  return true;
}

bool TJobService::ResumeJob(std::string_view id, std::string* error) {
  TJob* job = nullptr;
  {
    std::lock_guard guard(mutex_);
    job = Find(id);
    if (!job || job->state != TState::kPaused) {
      if (error) *error = "no paused job with that id";
      return false;
    }
    job->state = TState::kQueued;
    // As in QueueDocument, the job waits to be looked at until its files are in the queue.
    job->queuedSeq = UINT64_MAX;
  }
  bool ok = false;
  std::string why = "the service is shutting down";
  // why starts as the shutdown text, so a call that CallOnMain gave up reports that.
  CallOnMain([&] { ok = QueueDocument(*job, &why); });
  if (!ok) {
    std::lock_guard guard(mutex_);
    // On failure the job goes back to paused, and the caller gets the reason.
    job->state = TState::kPaused;
    if (error) *error = why;
    return false;
  }
  Save();
  return true;
}

// ---- reading -------------------------------------------------------------------

TJobService::TJobInfo TJobService::Info(const TJob& j) const {
  TJobInfo i;
  i.id = j.id;
  i.name = j.name;
  i.nzbName = j.nzbName;
  i.category = j.category;
  i.priority = j.priority;
  i.state = j.state;
  i.failMessage = j.failMessage;
  i.encrypted = j.encrypted;
  // A storage folder is reported only for a completed job.
  i.storage = j.state == TState::kCompleted ? j.storage : std::string();
  i.bytes = j.bytes;
  // Bytes left are reported only while the job waits; later it reads 0.
  i.bytesLeft = j.state == TState::kQueued || j.state == TState::kPaused ? j.bytesLeft : 0;
  i.added = j.added;
  i.completed = j.completed;
  // Zero unless both stamps are set and in order: started 100 and downloaded 160 give 60.
  i.downloadSeconds = j.started > 0 && j.downloaded >= j.started ? j.downloaded - j.started : 0;
  switch (j.state) {
    case TState::kQueued:
      // While the whole queue is paused, a queued job reads Paused even if a file of it is being
      // fetched.
      i.status = paused_ ? "Paused" : j.active ? "Downloading" : "Queued";
      break;
    case TState::kPaused: i.status = "Paused"; break;
    case TState::kPostProcessing: i.status = StageStatus(j.stage); break;
    case TState::kCompleted: i.status = "Completed"; break;
    case TState::kFailed: i.status = "Failed"; break;
  }
  return i;
}

std::vector<TJobService::TJobInfo> TJobService::Queue() {
  std::lock_guard guard(mutex_);
  std::vector<TJobInfo> out;
  for (const auto& j : jobs_)
    if (j->state == TState::kQueued || j->state == TState::kPaused) out.push_back(Info(*j));
  // Force and High first, Low last; otherwise in the order added.
  std::stable_sort(out.begin(), out.end(),
                   [](const TJobInfo& a, const TJobInfo& b) { return PriorityRank(a.priority) < PriorityRank(b.priority); });
  return out;
}

std::vector<TJobService::TJobInfo> TJobService::History() {
  std::lock_guard guard(mutex_);
  std::vector<TJobInfo> out;
  for (const auto& j : jobs_)
    if (!j->archived && (j->state == TState::kPostProcessing || j->state == TState::kCompleted ||
                         j->state == TState::kFailed))
      out.push_back(Info(*j));
  // Newest first, the ones still in work on top.
  std::stable_sort(out.begin(), out.end(), [](const TJobInfo& a, const TJobInfo& b) {
    const bool wa = a.state == TState::kPostProcessing, wb = b.state == TState::kPostProcessing;
    if (wa != wb) return wa;
    return a.completed > b.completed;
  });
  return out;
}

// Trailing slashes are dropped so that all paths are joined from one form; a lone "/" is kept.
std::string TJobService::CompleteDir() {
  std::string dir = core_.config->completeDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::vector<TCategory> TJobService::Categories() {
  return TServiceSettings(core_.settings, core_.config->regKey).Categories();
}

// Bytes a second, smoothed by Follow.
double TJobService::Rate() {
  std::lock_guard guard(mutex_);
  return rate_;
}

bool TJobService::Paused() {
  std::lock_guard guard(mutex_);
  return paused_;
}

void TJobService::Pause() {
  {
    std::lock_guard guard(mutex_);
    if (paused_) return;
    paused_ = true;
    dirty_ = true;
  }
  // Recorded so that Resume wakes the download only when it was connected at the pause, or when
  // the service does not wait for Connect.
  connectedAtPause_ = DownloadConnected();
  // The file in hand is finished, then the download waits.
  core_.threads->RequestStop(thread_number::message_download, true);
  Log("The queue is paused");
  Save();
}

void TJobService::Resume() {
  {
    std::lock_guard guard(mutex_);
    if (!paused_) return;
    paused_ = false;
    dirty_ = true;
  }
  // What the pause stopped starts again; a download the user had not
  // connected stays as it was.
  if (!waitForConnect_ || connectedAtPause_) core_.threads->Wake(thread_number::message_download);
  // Cleared so that an older pause does not decide the next Resume.
  connectedAtPause_ = false;
  Log("The queue is resumed");
  Save();
}

// ---- deleting -------------------------------------------------------------------

bool TJobService::DeleteTree(const std::string& path, const std::string& within) {
  // Only a folder strictly inside `within`, reached without a link.
  std::error_code ec;
  // weakly_canonical resolves links in the existing part of both paths; the relative path must not
  // be empty, ".", or start with "..": within /d/incomplete, /d/incomplete/x passes and /d/other
  // does not.
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path root = fs::weakly_canonical(within, ec);
  if (ec) return false;
  const auto rel = p.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return false;
  struct stat st {};
  // A path already gone counts as deleted; lstat does not follow a link, so a link or a regular
  // file is left in place.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  fs::remove_all(path, ec);
  return !ec;
}

namespace {

// Splits on commas, trims spaces and drops empty pieces: "a, ,b" gives a and b, and an empty
// string gives nothing.
std::vector<std::string> SplitIds(std::string_view ids) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= ids.size()) {
    const size_t comma = std::min(ids.find(',', pos), ids.size());
    std::string one(ids.substr(pos, comma - pos));
    while (!one.empty() && one.back() == ' ') one.pop_back();
    while (!one.empty() && one.front() == ' ') one.erase(0, 1);
    if (!one.empty()) out.push_back(one);
    pos = comma + 1;
  }
  return out;
}

}  // namespace

bool TJobService::DeleteQueued(std::string_view ids, bool delFiles, std::string* error) {
  std::vector<std::string> chosen;
  {
    std::lock_guard guard(mutex_);
    // "all" chooses every queued or paused job.
    if (ids == "all") {
      for (const auto& j : jobs_)
        if (j->state == TState::kQueued || j->state == TState::kPaused) chosen.push_back(j->id);
    } else {
      for (const std::string& id : SplitIds(ids)) {
        const TJob* j = Find(id);
        if (j && (j->state == TState::kQueued || j->state == TState::kPaused)) chosen.push_back(id);
      }
    }
  }
  if (chosen.empty()) {
    if (error) *error = "no job in the queue with that id";
    return false;
  }
  // Each job is looked up again under the lock, as it may have gone since chosen was built.
  for (const std::string& id : chosen) {
    const TNzb* doc = nullptr;
    std::string workDir, name;
    {
      std::lock_guard guard(mutex_);
      TJob* j = Find(id);
      if (!j) continue;
      doc = j->doc;
      workDir = j->workDir;
      name = j->name;
    }
    if (doc) {
      // Its entries leave the queue; one being fetched is dropped by the download.
      const bool ran = CallOnMain([&] {
        TQueueSelection selection;
        {
          THeaderQueue::TLock lock = core_.queue->Lock();
          for (TQueueEntry* e : core_.queue->Snapshot())
            if (e->header && e->header->IsNzb() && e->header->ext.nzb &&
                doc->File(e->header->ext.nzb->id) == e->header->ext.nzb && !TestFlags(*e->header, header_flag::Finished))
              selection.entries.push_back(e);
        }
        if (!selection.entries.empty()) core_.queue->RemoveEntries(selection);
        // The queue is saved at once so that removed entries do not come back after a restart.
        core_.queue->Save(true);
      });
      // When the main thread could not be reached, this job stays and the remaining ids are not
      // handled.
      if (!ran) {
        if (error) *error = "the service is shutting down";
        return false;
      }
    }
    {
      std::lock_guard guard(mutex_);
      // The job's file links go with it, so the output folder hook no longer sends those files to
      // its work folder.
      for (auto it = fileJob_.begin(); it != fileJob_.end();) it = it->second == id ? fileJob_.erase(it) : std::next(it);
      jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->id == id; }),
                  jobs_.end());
      dirty_ = true;
    }
    ::unlink(CopyPath(id).c_str());
    // The work folder is deleted only when it lies inside downloadDir/incomplete.
    if (delFiles) DeleteTree(workDir, JoinPath(core_.config->downloadDir, "incomplete"));
    Log("Job \"" + name + "\" removed from the queue" + (delFiles ? " with its files" : ""));
  }
  Save();
  return true;
}

bool TJobService::DeleteHistory(std::string_view ids, bool delFiles, bool archive, std::string* error) {
  std::vector<std::string> chosen;
  {
    std::lock_guard guard(mutex_);
    auto finished = [](const TJob& j) { return j.state == TState::kCompleted || j.state == TState::kFailed; };
    // "all" takes every completed or failed job, and "failed" only the failed ones; jobs still
    // post-processing are never chosen.
    if (ids == "all" || ids == "failed") {
      for (const auto& j : jobs_)
        if (finished(*j) && (ids == "all" || j->state == TState::kFailed)) chosen.push_back(j->id);
    } else {
      for (const std::string& id : SplitIds(ids)) {
        const TJob* j = Find(id);
        if (j && finished(*j)) chosen.push_back(id);
      }
    }
  }
  // With "all" or "failed", finding nothing still counts as success.
  if (chosen.empty() && ids != "all" && ids != "failed") {
    if (error) *error = "no finished job in the history with that id";
    return false;
  }
  for (const std::string& id : chosen) {
    std::string storage, workDir, name;
    {
      std::lock_guard guard(mutex_);
      TJob* j = Find(id);
      if (!j) continue;
      storage = j->storage;
      workDir = j->workDir;
      name = j->name;
      // Archiving without deleting files keeps the job and its NZB copy, hidden from History.
      if (archive && !delFiles) {
        j->archived = true;
      } else {
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [&](const auto& x) { return x->id == id; }),
                    jobs_.end());
      }
      dirty_ = true;
    }
    if (!archive || delFiles) ::unlink(CopyPath(id).c_str());
    if (delFiles) {
      // The completed folder is deleted only when it lies inside the complete folder.
      if (!storage.empty() && !DeleteTree(storage, CompleteDir()))
        Log("Warning: the folder " + storage + " of job \"" + name + "\" was not deleted");
      DeleteTree(workDir, JoinPath(core_.config->downloadDir, "incomplete"));
    }
    Log("Job \"" + name + "\" removed from the history" + (delFiles ? " with its files" : ""));
  }
  Save();
  return true;
}

// ---- the service's thread ------------------------------------------------------

void TJobService::Run() {
  // Tick runs at least every 250 ms; Add and Stop wake it early, and the wait holds mutex_ only
  // while it sleeps.
  while (!closing_) {
    Tick();
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return closing_.load(); });
  }
}

void TJobService::ScanWatchFolderNow() {
  // Resetting the stamp restarts the once-a-second interval from this scan.
  lastWatch_ = 0;
  ScanWatchFolder();
}

void TJobService::Tick() {
  // Follow brings readiness and names up to date before the probe and the pick below use them.
  Follow();
  ProbeArchives();
  std::string ready;
  {
    std::lock_guard guard(mutex_);
    for (const auto& j : jobs_) {
      // A job left in post-processing, for instance loaded from a file saved during its work, is
      // taken up again.
      if (j->state == TState::kPostProcessing || (j->state == TState::kQueued && j->ready)) {
        ready = j->id;
        break;
      }
    }
  }
  // At most one job is finished per tick; Finish is called after mutex_ is released, since it
  // takes the lock itself.
  if (!ready.empty()) Finish(ready);
  if (NowMs() - lastWatch_ >= kWatchIntervalMs) ScanWatchFolder();
  bool dirty = false;
  {
    std::lock_guard guard(mutex_);
    dirty = dirty_;
  }
  // Saves only when something changed since the last save.
  if (dirty) Save();
}

void TJobService::Follow() {
  struct TFileState {
    const TNzbFile* file;
    bool finished;
    bool running;
    int64_t size;
    int64_t down;
  };
  uint64_t seqAtLook = 0;
  {
    std::lock_guard guard(mutex_);
    // seq_ is read before the queue is looked at, so a job stamped after this may have files the
    // look missed and is not judged by it.
    seqAtLook = seq_;
  }
  std::vector<TFileState> queued;
  {
    // The queue, then the history, are copied under their own locks, and mutex_ is taken only
    // after both are released.
    THeaderQueue::TLock lock = core_.queue->Lock();
    for (const TQueueEntry* e : core_.queue->Snapshot()) {
      if (!e->header || !e->header->IsNzb() || !e->header->ext.nzb) continue;
      queued.push_back(TFileState{e->header->ext.nzb, TestFlags(*e->header, header_flag::Finished),
                                  e->status == task_status::running, e->header->size, e->bytesDown});
    }
  }
  struct TDone {
    const TNzbFile* file;
    bool ok;
    std::string error;
    std::string name;  // the file name its subject gives, if any
  };
  std::vector<TDone> done;
  {
    THeaderQueue::TLock lock = core_.history->Lock();
    for (const TQueueEntry* e : core_.history->Snapshot()) {
      if (!e->header || !e->header->IsNzb() || !e->header->ext.nzb) continue;
      done.push_back(TDone{e->header->ext.nzb, TestFlags(*e->header, header_flag::Success),
                           core_.strings->GetText(e->errorMessage), QuotedFileName(e->header->ext.nzb->subject)});
    }
  }
  std::lock_guard guard(mutex_);
  std::map<std::string, int64_t> left;
  std::map<std::string, int> waiting;
  std::set<std::string> active;
  for (const TFileState& f : queued) {
    const auto it = fileJob_.find(f.file);
    // Finished entries and files of no job do not count as waiting.
    if (it == fileJob_.end() || f.finished) continue;
    // A file never counts negative bytes: 100 bytes with 120 down counts 0.
    left[it->second] += std::max<int64_t>(0, f.size - f.down);
    ++waiting[it->second];
    if (f.running) active.insert(it->second);
  }
  int64_t doneBytes = 0;
  for (auto& j : jobs_) {
    if (j->state != TState::kQueued) continue;
    j->active = active.count(j->id) != 0;
    j->unfinished = waiting[j->id];
    // A job without a document has nothing left.
    j->bytesLeft = j->doc ? left[j->id] : 0;
    // Fetched bytes of all queued jobs, summed for the rate.
    doneBytes += j->bytes - j->bytesLeft;
    if (j->active && j->started == 0) {
      j->started = NowSeconds();
      dirty_ = true;
    }
    // Until the archive check decides, the names are rebuilt on each look from successful history
    // entries whose subject gives a quoted name.
    if (j->doc && !j->lockKnown) {
      j->doneNames.clear();
      for (const TDone& d : done) {
        const auto it = fileJob_.find(d.file);
        if (it != fileJob_.end() && it->second == j->id && d.ok && !d.name.empty()) j->doneNames.push_back(d.name);
      }
    }
    // A job becomes ready when none of its files wait and it was stamped no later than this look;
    // a job still inside QueueDocument carries UINT64_MAX and waits.
    if (j->unfinished == 0 && !j->ready && j->queuedSeq <= seqAtLook) {
      j->ready = true;
      j->failedFiles = 0;
      j->firstError.clear();
      if (j->doc) {
        for (const TDone& d : done) {
          const auto it = fileJob_.find(d.file);
          if (it == fileJob_.end() || it->second != j->id || d.ok) continue;
          // Every failed file is counted, but only the first one's error is kept.
          if (++j->failedFiles == 1) j->firstError = d.error;
        }
      }
    }
  }
  const uint64_t now = NowMs();
  // rate_ 1000, with 2,000,000 more bytes done in 500 ms, gives recent 4,000,000 and rate_
  // 0.7*1000 + 0.3*4,000,000 = 1,200,700; a drop in doneBytes counts as 0.
  if (lastDone_ >= 0 && now > lastSample_) {
    const double recent = static_cast<double>(std::max<int64_t>(0, doneBytes - lastDone_)) * 1000.0 /
                          static_cast<double>(now - lastSample_);
    rate_ = 0.7 * rate_ + 0.3 * recent;
  }
  lastDone_ = doneBytes;
  lastSample_ = now;
}

void TJobService::ProbeArchives() {
  struct TProbe {
    std::string id, name, workDir, password;
    std::vector<std::string> volumes;
    size_t names = 0;
  };
  std::vector<TProbe> probes;
  {
    std::lock_guard guard(mutex_);
    for (const auto& j : jobs_) {
      // Only queued jobs with a document, no decision yet and names added since the last probe are
      // looked at.
      if (j->state != TState::kQueued || !j->doc || j->lockKnown || j->doneNames.size() == j->probedNames) continue;
      // The job's own password is used; otherwise the document's.
      TProbe p{j->id, j->name, j->workDir, j->password.empty() ? j->doc->Password() : j->password,
               FirstVolumes(j->doneNames), j->doneNames.size()};
      // With no first volume among the names, the count is recorded so that the same names are not
      // looked at again.
      if (p.volumes.empty()) {
        j->probedNames = p.names;
        continue;
      }
      probes.push_back(std::move(p));
    }
  }
  for (TProbe& p : probes) {
    // The names as written, which may differ in case from the subjects'.
    const std::vector<std::string> onDisk = ListRegularFiles(p.workDir);
    std::vector<std::string> paths;
    for (const std::string& v : p.volumes) {
      const auto it = std::find_if(onDisk.begin(), onDisk.end(),
                                   [&](const std::string& f) { return strcasecmp(f.c_str(), v.c_str()) == 0; });
      if (it != onDisk.end()) paths.push_back(JoinPath(p.workDir, *it));
    }
    // When a volume is not on disk yet, the names count as seen, and the probe waits for new
    // names.
    if (paths.size() != p.volumes.size()) {
      std::lock_guard guard(mutex_);
      if (TJob* j = Find(p.id)) j->probedNames = p.names;
      continue;
    }
    // The probe opens files, so it runs without mutex_.
    const TArchiveLock lock = ProbeArchiveLock(paths, p.password);
    {
      std::lock_guard guard(mutex_);
      TJob* j = Find(p.id);
      if (!j) continue;
      j->probedNames = p.names;
      // An undecided probe leaves the job to be probed again once more names come in.
      if (lock == TArchiveLock::kUnknown) continue;
      j->lockKnown = true;
      j->encrypted = lock == TArchiveLock::kLocked;
      // Only a locked result needs a save; an unlocked one is kept in memory only.
      dirty_ = dirty_ || j->encrypted;
    }
    if (lock == TArchiveLock::kLocked)
      Log("Job \"" + p.name + "\": its archive " + p.volumes.front() + " needs a password" +
          (p.password.empty() ? " and none was given" : ", and the one given does not open it"));
  }
}

void TJobService::Finish(const std::string& id) {
  std::string workDir, name, password, category, nzbPassword;
  int failedFiles = 0;
  std::string firstError;
  bool hadDoc = false;
  {
    std::lock_guard guard(mutex_);
    TJob* j = Find(id);
    if (!j) return;
    // The stamps are set only when a job leaves the queue; a job taken up again in post-processing
    // keeps its own.
    if (j->state == TState::kQueued) {
      j->downloaded = NowSeconds();
      if (j->started == 0) j->started = j->downloaded;
    }
    j->state = TState::kPostProcessing;
    j->stage.clear();
    workDir = j->workDir;
    name = j->name;
    password = j->password;
    category = j->category;
    failedFiles = j->failedFiles;
    firstError = j->firstError;
    hadDoc = j->doc != nullptr;
    if (j->doc) nzbPassword = j->doc->Password();
    dirty_ = true;
  }
  // The new state is saved before the long work begins.
  Save();
  // Ends the job either way: its file links are dropped and its document released, so Follow and
  // the hooks no longer see it.
  auto end = [&](bool ok, const std::string& message, const std::string& storage) {
    {
      std::lock_guard guard(mutex_);
      TJob* j = Find(id);
      if (!j) return;
      j->state = ok ? TState::kCompleted : TState::kFailed;
      j->failMessage = ok ? std::string() : message;
      j->storage = ok ? storage : std::string();
      j->completed = NowSeconds();
      j->stage.clear();
      j->ready = false;
      for (auto it = fileJob_.begin(); it != fileJob_.end();) it = it->second == id ? fileJob_.erase(it) : std::next(it);
      j->doc = nullptr;
      dirty_ = true;
    }
    Log(ok ? "Job \"" + name + "\" completed: " + storage : "Job \"" + name + "\" failed: " + message);
    Save();
  };
  std::vector<std::string> files = ListRegularFiles(workDir);
  // An empty work folder means nothing was fetched, and the job fails without post-processing.
  if (files.empty()) {
    end(false,
        "Download failed: no file of the job could be fetched" + (firstError.empty() ? "" : " (" + firstError + ")"),
        "");
    return;
  }
  const TConfigSnapshotPtr cfg = core_.config->Snapshot();
  TPostResult result;
  result.ok = true;
  // Without a configuration snapshot, every post-processing option counts as on.
  if (!cfg || cfg->postProcess) {
    Log("Post-processing job \"" + name + "\"");
    TPostOptions o;
    o.unpack = !cfg || cfg->postUnpack;
    o.deleteAfter = !cfg || cfg->postDeleteAfter;
    o.recycle = false;  // the job's folder moves on: nothing of it goes to the trash
    o.password = password.empty() ? nzbPassword : password;
    o.log = [this, name](std::string_view line) { Log("\"" + name + "\": " + std::string(line)); };
    o.progress = [this, id](std::string_view stage, double) {
      std::lock_guard guard(mutex_);
      if (TJob* j = Find(id)) j->stage = std::string(stage);
    };
    result = PostProcess(workDir, {}, o);
    if (!result.ok) {
      end(false, FailMessage(result), "");
      return;
    }
  }
  // Files that could not be fetched are made good only by a repair.
  if (failedFiles > 0 && !(result.hadPar2 && (!cfg || cfg->postProcess))) {
    end(false,
        "Download failed: " + std::to_string(failedFiles) + " files could not be fetched" +
            (firstError.empty() ? "" : " (" + firstError + ")"),
        "");
    return;
  }
  (void)hadDoc;
  {
    std::lock_guard guard(mutex_);
    if (TJob* j = Find(id)) j->stage = "Moving";
  }
  // <complete>/<category folder>/<job name>, a number added when it is taken.
  TCategory cat{category, ""};
  // An unknown category keeps its own name, with no folder.
  TServiceSettings(core_.settings, core_.config->regKey).FindCategory(category, &cat);
  std::string parent = CompleteDir();
  const std::string folder = TServiceSettings::CategoryFolder(cat);
  if (!folder.empty()) parent = JoinPath(parent, folder);
  if (!MakeDirs(parent)) {
    end(false, "Moving failed: the folder " + parent + " could not be made: " + std::strerror(errno), "");
    return;
  }
  std::string finalName = name;
  std::string target = JoinPath(parent, finalName);
  // A taken name gets .1, .2 and so on, up to .999: with Show and Show.1 present, the job goes to
  // Show.2.
  for (int n = 1; n < 1000; ++n) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) break;
    finalName = name + "." + std::to_string(n);
    target = JoinPath(parent, finalName);
  }
  // rename fails with EXDEV across file systems, and only then is the folder copied; a failed copy
  // removes what it made.
  if (::rename(workDir.c_str(), target.c_str()) != 0) {
    if (errno != EXDEV) {
      end(false, "Moving failed: " + std::string(std::strerror(errno)), "");
      return;
    }
    // Another file system: copied, then the work folder deleted.
    std::error_code ec;
    fs::copy(workDir, target, fs::copy_options::recursive, ec);
    if (ec) {
      fs::remove_all(target);
      end(false, "Moving failed: " + ec.message(), "");
      return;
    }
    fs::remove_all(workDir, ec);
  }
  {
    std::lock_guard guard(mutex_);
    // The job takes the name of its final folder.
    if (TJob* j = Find(id)) j->name = finalName;
  }
  name = finalName;
  end(true, "", target);
}

// ---- the watch folder -----------------------------------------------------------

void TJobService::ScanWatchFolder() {
  // Stamped first, so even a scan with no watch folder resets the interval.
  lastWatch_ = NowMs();
  const std::string dir = core_.config->watchDir;
  if (dir.empty()) return;
  TServiceSettings settings(core_.settings, core_.config->regKey);
  struct TFound {
    std::string path, name, category;
  };
  std::vector<TFound> found;
  // Lists .nzb files in the folder and, at the top level only, subfolders as categories; lstat
  // reports links as links, so they are neither followed nor imported.
  auto list = [&](const std::string& folder, const std::string& category) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (const dirent* de = ::readdir(d)) {
      const std::string name = de->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = JoinPath(folder, name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISREG(st.st_mode) && EndsWithNzb(name)) {
        found.push_back(TFound{path, name, category});
      } else if (S_ISDIR(st.st_mode) && category.empty()) {
        TCategory cat;
        // A subfolder names the category; one that names none counts as "*".
        const std::string c = settings.FindCategory(name, &cat) ? cat.name : std::string("*");
        found.push_back(TFound{path, "", c});
      }
    }
    ::closedir(d);
  };
  // Subfolders are listed one level deep; inside them, category is set, so their own subfolders
  // are skipped.
  list(dir, "");
  std::vector<TFound> subfolders;
  for (const auto& f : found)
    if (f.name.empty()) subfolders.push_back(f);
  for (const auto& s : subfolders) list(s.path, s.category);
  std::map<std::string, TSeen> seen;
  const int64_t now = NowSeconds();
  for (const TFound& f : found) {
    if (f.name.empty()) continue;
    struct stat st {};
    if (::lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const TSeen current{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
    // The mark holds path, size and time, so a file that could not be moved aside is skipped until
    // it changes.
    const std::string mark = f.path + "\n" + std::to_string(current.size) + "\n" + std::to_string(current.mtime);
    if (watchDone_.count(mark)) continue;
    seen[f.path] = current;
    // A file seen at 10 s with 500 bytes and mtime 7, and again at 11 s with the same size and
    // time, is imported, since 11 - 7 = 4 is at least 2; an empty file keeps waiting.
    const auto before = watchSeen_.find(f.path);
    // Complete: the same size and time as at the last look, and written
    // a while ago (a file still being written changes between looks).
    if (before == watchSeen_.end() || before->second.size != current.size ||
        before->second.mtime != current.mtime || now - current.mtime < kWatchSettleSeconds || current.size == 0)
      continue;
    seen.erase(f.path);
    TAddRequest request;
    request.fileName = f.name;
    // A file at the top level goes to the "*" category.
    request.category = f.category.empty() ? std::string("*") : f.category;
    std::string id, why;
    if (!ReadFile(f.path, &request.bytes)) continue;
    const bool ok = Add(request, &id, &why);
    if (!ok) Log("The watched file " + f.path + " was not imported: " + why);
    // Moved aside either way, so it is taken only once.
    std::string aside = f.path + (ok ? ".imported" : ".failed");
    for (int n = 1; n < 1000; ++n) {
      struct stat a {};
      if (::lstat(aside.c_str(), &a) != 0) break;
      aside = f.path + (ok ? ".imported." : ".failed.") + std::to_string(n);
    }
    if (::rename(f.path.c_str(), aside.c_str()) != 0) {
      Log("Warning: the watched file " + f.path + " could not be moved aside: " + std::strerror(errno));
      // Only a file left in place is remembered as done.
      watchDone_.insert(mark);
    }
  }
  // Only this look's files are kept, so a file that vanished is forgotten.
  watchSeen_ = std::move(seen);
}

}  // namespace quillet
