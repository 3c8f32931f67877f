// TMessageDownload: works off the download queue. For the entry at the top it
// checks the work and download folders and their free space, builds the
// file's part list, has the workers fetch every part into a message file in
// the work folder (one get_msg task per part, several at once), hands the
// message files to a file decoder that writes the decoded file into the
// download folder (optionally one subfolder per group), records success or
// failure on the header and the entry, deletes the message files and
// finishes the entry (the queue copies it into the history).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "controllers/base_download.h"
#include "decode/file_decoder.h"

namespace quillet {

class THeaderFlagLock;
class THeaderQueue;
class TNewsGroup;
class TNewsGroups;
class TPartList;
class TPSTable;
class TTempGroups;
class TYencAssembly;
struct THeaderRec;
struct TNzbFile;
struct TQueueEntry;

// What the controller works with besides the engine; all of it outlives it.
struct TMessageDownloadEnv {
  THeaderQueue* queue = nullptr;
  TNewsGroups* groups = nullptr;
  TTempGroups* tempGroups = nullptr;
  TPSTable* strings = nullptr;
  THeaderFlagLock* flagLock = nullptr;
};

class TMessageDownload final : public TBaseDownload {
 public:
  static constexpr int32_t kNumber = 121;
  static constexpr int32_t kKind = 2;  // "msgdl"
  // Room kept free beyond the file itself.
  static constexpr int64_t kSpareBytes = 16384;

  // The error texts an entry can carry besides a server's reply.
  static constexpr const char* kAbortedByUser = "aborted by user";
  static constexpr const char* kYencCrcError = "yEnc CRC error";

  // ProcessQueue results.
  static constexpr int kHandled = 1;
  static constexpr int kNothing = 0;
  static constexpr int kFolderProblem = -1;

  // One file, as front ends report it: at its start (finished false) and at
  // its end.
  struct TFileReport {
    std::string subject;
    int32_t parts = 0;
    int64_t size = 0;        // the header's size
    bool finished = false;
    bool ok = false;         // Success
    int32_t status = 0;      // the entry's status at the end
    std::string error;       // the entry's error message
    std::string outputPath;  // the decoded file, when one was written
    bool incomplete = false;         // the decoder found the file short
    bool deletedIncomplete = false;  // and deleted it
  };
  using TFileHook = std::function<void(const TFileReport& report)>;
  // After each cycle, with ProcessQueue's result.
  using TCycleHook = std::function<void(int result)>;
  // A file is finished and in the history (ok or not): what the work after
  // the download needs to know of it.
  struct TDecodedNotice {
    std::string dir;   // the folder written to ("" : nothing written)
    std::string name;  // the decoded file's name
    std::string subject;
    bool ok = false;
    const TNzbFile* nzbFile = nullptr;  // an NZB import's file record
    const THeaderRec* header = nullptr;  // the file's header (finds its queue entry)
    // Of a yEnc file: each part's place and the CRC-32 of the bytes written
    // there (empty: not known), for the quick proof after the download.
    std::vector<TPartCrc> parts;
  };
  using TDecodedHook = std::function<void(const TDecodedNotice& notice)>;

  TMessageDownload(const TControllerEnv& env, const TMessageDownloadEnv& parts);
  ~TMessageDownload() override;

  // Called on the controller's thread; may be set at any time.
  void SetFileHook(TFileHook hook);
  void SetCycleHook(TCycleHook hook);
  void SetDecodedHook(TDecodedHook hook);
  // The folder a file of an NZB import is written to instead of the download
  // folder ("" : the usual folder); the service's jobs each have their own.
  using TOutputFolderHook = std::function<std::string(const TNzbFile* file)>;
  void SetOutputFolderHook(TOutputFolderHook hook);
  // Free space of a folder (defaults to the platform's query); -1: unknown,
  // counts as enough. Used for the folder checks and by the decoder.
  void SetFreeSpaceSource(TFileDecoder::TFreeSpace source) { freeSpace_ = std::move(source); }
  // Files whose articles average at least this many bytes have their yEnc
  // parts decoded as they arrive, straight into the file being assembled
  // (see decode/article_sink.h); smaller ones, and every file while debug
  // logs are saved, go through message files. Negative: never.
  static constexpr int64_t kDirectMinArticle = 128 * 1024;
  void SetDirectMinArticle(int64_t bytes) { directMinArticle_ = bytes; }
  // Receives the bytes of decoded files written (the bandwidth counters).
  void SetFileBytesSink(TFileDecoder::TFileBytesSink sink) { fileBytes_ = std::move(sink); }

  // The entry being downloaded (or null), with the lock held until
  // UnlockCurrentEntry: the main thread reads it for its progress display.
  TQueueEntry* LockCurrentEntry();
  void UnlockCurrentEntry();

  // One file from the queue: kHandled, kNothing (empty queue or a stop) or
  // kFolderProblem (the controller idled with the problem as its text).
  int ProcessQueue();
  // The folders exist and have room for the next entry: 1, else -1 after
  // idling with the reason.
  int CheckDirectories();
  // Whether a file of that size in that many articles is decoded as its
  // articles arrive (into the file assembled in the output folder) rather
  // than through message files in the work folder.
  bool DecodesOnArrival(int64_t size, int32_t parts, const TConfigSnapshot& cfg) const;

  // The folder a file of that group goes to: the download folder, or a
  // subfolder named after the group (classifyMode 2), or after the group
  // without its usual hierarchy prefix (classifyMode 1).
  static std::string OutputDirectory(const std::string& downloadDir, int classifyMode, std::string_view group);
  // Whether two folders (or their nearest existing parents) lie on one file
  // system, so the message files and the decoded file share its space.
  static bool SameFileSystem(const std::string& a, const std::string& b);

 protected:
  int RunCycle() override;
  void OnTaskFailed(TTask* task, int slot) override;
  // The entry being downloaded was removed from the queue.
  bool CancelRequested() const override;

 private:
  void SetCurrentEntry(TQueueEntry* entry);
  bool DownloadParts();
  bool AssembleParts();
  // keepAssembly: the program is ending; the assembly file and the record of
  // its finished parts stay for the next start.
  void DeletePartFiles(bool keepAssembly = false);
  // Ends an entry removed from the queue while it downloaded: no decoding,
  // no output file, no history entry.
  void DropRemovedEntry(TQueueEntry* entry);
  int64_t FreeBytes(const std::string& dir) const;
  void Report(bool finished);

  THeaderQueue& queue_;
  TNewsGroups& groups_;
  TTempGroups& tempGroups_;
  TPSTable& strings_;
  THeaderFlagLock& flagLock_;
  std::mutex hookMutex_;
  TFileHook fileHook_;
  TCycleHook cycleHook_;
  TDecodedHook decodedHook_;
  TOutputFolderHook outputFolderHook_;
  TFileDecoder::TFreeSpace freeSpace_;
  TFileDecoder::TFileBytesSink fileBytes_;

  std::recursive_mutex entryLock_;  // guards currentEntry_ and partList_
  TQueueEntry* currentEntry_ = nullptr;
  std::unique_ptr<TPartList> partList_;
  std::unique_ptr<TFileDecoder> decoder_;
  // ---- articles decoded on arrival: the entry's assembly file, when used
  std::shared_ptr<TYencAssembly> assembly_;
  std::atomic<int64_t> directMinArticle_{kDirectMinArticle};
  std::string outputPath_;
  std::vector<TPartCrc> partCrcs_;  // of the entry's decoded file, for its notice
  bool incomplete_ = false;
  bool deletedIncomplete_ = false;
};

}  // namespace quillet
