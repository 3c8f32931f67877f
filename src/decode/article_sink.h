// Articles decoded as they arrive: a yEnc part whose "=ybegin"/"=ypart" lines
// tell where its bytes belong is decoded by the worker straight from the
// receive buffer and written once, at that place, into the file being
// assembled for the queue entry (TYencAssembly). What the file decoder needs
// to treat the article as if it had read its message file is kept beside it
// (TSunkArticle: the header and every line that is not plain data, the data's
// line count, length, CRC and place). TFileDecoder::DecodeSunkArticle later
// takes it in the file's part order, with the same decisions, log lines and
// result as for the message file.
//
// An article that is not such a part (another encoding, a yEnc part without
// its place, MIME headers, a name that is not the entry's) goes into its
// message file as before. One found irregular only within its data (a line
// that is not plain yEnc, more bytes than its place holds, the JPEG guard)
// is fetched once more into its message file.
//
// A download the program's end (or a crash) cuts off keeps its assembly file
// and a small record of the parts finished in it (".quillet-<key>.resume",
// replaced whole: temp file, fsync, rename). The next start reads the record
// back, checks each part's bytes against its CRC and fetches only the rest.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoder.h"
#include "engine/task.h"
#include "engine/worker_output.h"

namespace quillet {

// One article decoded on arrival.
struct TSunkArticle {
  std::string messagePath;  // the message file it stands for
  int64_t storedSize = 0;   // the bytes that file would have held
  // Header lines, body lines before the data, and from the first line after
  // it, each as the message file reader would give it.
  std::vector<std::string> head;
  std::vector<std::string> before;
  std::vector<std::string> after;
  int64_t dataLines = 0;
  bool lastWhite = false;  // what the data lines leave for the line classes
  bool textLine = false;
  int64_t offset = 0;  // where its bytes lie in the assembly file
  int64_t length = 0;
  uint32_t crc = 0;
  TDecoder::TGuardState guard;  // the JPEG guard after the data
};

// The file one queue entry's yEnc parts are written into while they arrive:
// a hidden file in the output folder, ".quillet-<key>.part", renamed to the
// decoded file's name when the file decoder creates that file.
class TYencAssembly {
 public:
  TYencAssembly(std::string dir, std::string key);
  ~TYencAssembly();
  TYencAssembly(const TYencAssembly&) = delete;
  TYencAssembly& operator=(const TYencAssembly&) = delete;

  const std::string& TempPath() const { return tempPath_; }
  const std::string& RecordPath() const { return recordPath_; }
  // Removes what a download cut off left under that key (the assembly file
  // and its record), for a file that is now fetched another way.
  static void Forget(const std::string& dir, const std::string& key);

  // ---- The record of finished parts
  // What the record must name to be taken back (the queue entry's subject,
  // first article and part count): a record of another entry is ignored.
  void SetIdentity(std::string identity) { identity_ = std::move(identity); }
  // Reads the record left by a download cut off, and takes back each part
  // that `wanted` accepts (its index and message file name) and whose bytes
  // in the assembly file still have the CRC recorded. Returns the parts taken
  // back. Without a usable record, what lies there is removed.
  using TWantedPart = std::function<bool(int32_t partIndex, const std::string& messagePath)>;
  std::vector<int32_t> Resume(const TWantedPart& wanted);
  // Writes the record of the parts finished so far while the parts arrive: at
  // most once per interval (zero: no wait, negative: never), and only once
  // the parts finished since the last record hold kBytesPerRecordByte times
  // its size (the record grows with the parts; rewriting it must stay a small
  // share of what is written).
  static constexpr int64_t kBytesPerRecordByte = 32;
  void SetSaveInterval(std::chrono::milliseconds every) { saveEvery_ = every; }
  bool SaveRecord();
  // The download is cut off: the record is written and the files stay for
  // the next start (unless nothing was written; then they go).
  void Keep();

  // ---- While the parts arrive (worker threads)
  // Claims [offset, offset + length) of the file for a part named name (the
  // reduced "=ybegin" name): the descriptor to write it into, or -1 when the
  // part must go to its message file (another name than the entry's, a
  // range another part holds, no file). A part may claim its own range again.
  int Claim(int32_t partIndex, const std::string& name, int64_t offset, int64_t length);
  void Release(int32_t partIndex);
  void Done(int32_t partIndex, TSunkArticle article);

  // ---- Once every part is in (the controller's thread)
  const TSunkArticle* Sunk(int32_t partIndex) const;
  // The reduced "=ybegin" name the parts were written under ("": none).
  const std::string& Name() const { return name_; }
  // Renames the file to path (never over an existing file); false when it
  // is bound already, or the rename fails.
  bool Bind(const std::string& path);
  bool Bound() const { return !boundPath_.empty(); }
  const std::string& BoundPath() const { return boundPath_; }
  int Fd() const { return fd_; }
  // Before [at, at + n) of the file is written: the parts there that were not
  // taken yet are read into memory first.
  bool BeforeWrite(int64_t at, size_t n);
  // Takes a part whose bytes lie at `at` still: true, and nothing to copy.
  bool TakeInPlace(int32_t partIndex, int64_t at);
  // Takes a part's bytes (from memory or the file); false when unreadable.
  bool TakeBytes(int32_t partIndex, std::string& bytes);
  // The decoded file ends at length (what lies beyond is not part of it).
  void Truncate(int64_t length);
  // Removes the unbound file (a failed, stopped or removed download, or no
  // part was used).
  void Discard();

 private:
  struct TRange {
    int64_t offset = 0;
    int64_t length = 0;
    bool pending = true;  // not taken by the file decoder yet
    bool saved = false;   // read into memory before being overwritten
    std::string bytes;
  };

  // The record's bytes for the parts finished (mutex_ held).
  std::string RecordBytes() const;
  bool ParseRecord(std::string_view bytes, std::string& name, std::map<int32_t, TSunkArticle>& parts) const;

  mutable std::mutex mutex_;
  std::mutex saveMutex_;  // one record write at a time; taken before mutex_
  std::string dir_;
  std::string tempPath_;
  std::string recordPath_;
  std::string identity_;
  std::chrono::milliseconds saveEvery_{1000};
  std::chrono::steady_clock::time_point lastSave_{};
  int64_t sinceSave_ = 0;   // bytes of the parts finished since the last record
  int64_t recordBytes_ = 0;  // the size of the last record written
  bool kept_ = false;
  std::string boundPath_;
  std::string name_;
  int fd_ = -1;
  bool openFailed_ = false;
  bool discarded_ = false;
  // Whether [offset, offset + length) meets a range claimed by another part
  // than partIndex (mutex_ held).
  bool ClashesLocked(int32_t partIndex, int64_t offset, int64_t length) const;
  void IndexLocked(int32_t partIndex);
  void UnindexLocked(int32_t partIndex);

  std::map<int32_t, TRange> claims_;
  // The claimed ranges that hold bytes, by their offset (they never overlap),
  // so that a claim looks at its two neighbours instead of every part.
  std::map<int64_t, int32_t> byOffset_;
  std::map<int32_t, TSunkArticle> sunk_;
};

// The sink of one part (one get_msg task).
class TYencArticleSink final : public TArticleSink {
 public:
  // Lines before the "=ybegin" line beyond these limits: not a yEnc part.
  static constexpr size_t kMaxLinesBefore = 64;
  static constexpr size_t kMaxBytesBefore = 16384;

  TYencArticleSink(std::shared_ptr<TYencAssembly> assembly, int32_t partIndex, std::string messagePath);
  ~TYencArticleSink() override;

  void BeginArticle() override;
  void HeaderLine(std::string_view line) override;
  void HeaderEnd() override;
  void BodyLine(std::string_view line) override;
  void BodyRun(std::string_view bytes) override;
  TEnd EndArticle() override;
  void ArticleFailed() override;
  std::string Error() const override { return error_; }

 private:
  enum TMode { kHead, kBefore, kData, kAfter, kFile, kBroken };
  // Decides at a body line before the data whether the part is decoded here.
  void Decide(std::string_view line);
  // The article goes to its message file from here on (what came is written).
  void ToFile();
  void StartData();
  // The data ended ("=yend" or the article's end): false when its bytes did
  // not all get written.
  bool EndData();
  // Decodes whole data lines (CR LF ended); the rest from the first line
  // that is not plain.
  void DecodeData(std::string_view bytes);
  void AddAfter(std::string_view bytes);
  static std::string ReaderLine(std::string_view line);
  void Reset();

  std::shared_ptr<TYencAssembly> assembly_;
  int32_t partIndex_;
  std::string messagePath_;
  TMode mode_ = kHead;
  bool fileNext_ = false;  // the article is fetched again into its message file
  bool mimeSeen_ = false;
  bool yencBegun_ = false;
  std::string yencName_;
  int64_t yencPart_ = -1;
  int64_t yencSize_ = -1;
  size_t bytesBefore_ = 0;
  std::string raw_;  // the article as its message file would start
  TSunkArticle article_;
  int64_t claimEnd_ = 0;
  bool overflow_ = false;
  std::unique_ptr<TDecoder> decoder_;
  TArticleWriter file_;
  std::string error_;
};

}  // namespace quillet
