// The binary snapshot of a group's header file, "<header file>.snap": the
// records a load of the text file made, written while that load reads it,
// and read instead of the text at the next load as long as it still matches
// the text file (its size, its modification time and a checksum of all its
// bytes). The text file stays the truth: a snapshot that does not match it,
// is cut short, damaged, of another version or from a machine of another
// byte order is never used, and the text is read as usual.
//
// Layout: the body, then a fixed trailer (THeaderSnapshotTrailer). The body
// is one entry per record in the order the load made them:
//   TSnapshotRecord (48 bytes), then each of its texts that is new to the
//   snapshot (a subject or author index equal to the count of texts so far)
//   as a 16-bit length and the bytes, then partCount part pairs (12 bytes).
// A text seen before is named by its index, so an author shared by many
// records is stored once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/header_rec.h"
#include "store/replace_file.h"

namespace quillet {

// A 64-bit checksum of a byte stream fed in pieces of any size; the same
// bytes give the same value however they were split. Catches damage, not
// tampering.
class TSnapshotChecksum {
 public:
  TSnapshotChecksum();
  void Update(const void* data, std::size_t size);
  uint64_t Value() const;

 private:
  void Block(const unsigned char* p);
  uint64_t lanes_[4];
  unsigned char tail_[32];
  std::size_t tailSize_ = 0;
  uint64_t total_ = 0;
};

inline constexpr char kSnapshotMagic[8] = {'Q', 'H', 'D', 'R', 'S', 'N', 'A', 'P'};
inline constexpr uint32_t kSnapshotVersion = 1;
inline constexpr uint32_t kSnapshotByteOrder = 0x01020304;

struct THeaderSnapshotTrailer {
  char magic[8] = {};
  uint32_t version = 0;
  uint32_t byteOrder = 0;
  uint64_t textSize = 0;
  int64_t textMtimeNs = 0;
  uint64_t textChecksum = 0;
  uint64_t records = 0;      // entries in the body
  uint64_t lineRecords = 0;  // record lines the text load counted (a repeated key counts again)
  uint64_t texts = 0;  // texts announced in the body
  uint64_t bodyBytes = 0;
  uint64_t bodyChecksum = 0;
};
static_assert(sizeof(THeaderSnapshotTrailer) == 80);

struct TSnapshotRecord {
  int64_t keyArticle = 0;  // the article number of the record's key (0 for a multi-part post)
  int64_t date = -1;
  int64_t size = 0;
  uint32_t flags = 0;
  int32_t partTotal = 0;
  int32_t dupIndex = 0;
  int32_t partCount = 0;
  uint32_t subject = 0;  // text index in the snapshot
  uint32_t author = 0;
};
static_assert(sizeof(TSnapshotRecord) == 48);

// Receives what ParseHeaderSnapshot finds, in order.
class THeaderSnapshotVisitor {
 public:
  virtual ~THeaderSnapshotVisitor() = default;
  // A text new to the snapshot; texts are numbered from 0 in this order.
  virtual void Text(std::string_view text) = 0;
  // A record; its texts were announced before it.
  virtual void Record(const TSnapshotRecord& rec, std::span<const TPartPair> pairs) = 0;
};

// Walks a snapshot body of `records` entries. False (and the visitor may
// have seen a part of it) when it is not well formed: an entry running past
// the end, bytes left over, a text index not yet announced, a text longer
// than the string table keeps, a part number below 0 or an article number
// below 1, parts out of order, an NZB record.
// texts: the count the trailer gives, which the body must announce exactly.
bool ParseHeaderSnapshot(std::span<const char> body, uint64_t records, uint64_t texts,
                         THeaderSnapshotVisitor* visitor);

// Writes a snapshot through a temporary file (flushed, then renamed over
// the old one). Records are added as the load makes them; nothing is
// visible at the path until Commit.
class THeaderSnapshotWriter {
 public:
  explicit THeaderSnapshotWriter(std::string path);
  THeaderSnapshotWriter(const THeaderSnapshotWriter&) = delete;
  THeaderSnapshotWriter& operator=(const THeaderSnapshotWriter&) = delete;

  bool Open();
  // subjectId, authorId: the texts' ids in the string table (for sharing);
  // subject, author: the texts as the table holds them.
  void Add(const TSnapshotRecord& fields, uint32_t subjectId, std::string_view subject, uint32_t authorId,
           std::string_view author, std::span<const TPartPair> pairs);
  // Appends the trailer and puts the file in place.
  bool Commit(uint64_t textSize, int64_t textMtimeNs, uint64_t textChecksum, uint64_t lineRecords);
  bool Failed() const { return failed_; }
  uint64_t Records() const { return records_; }

 private:
  uint32_t TextIndex(uint32_t id, std::string_view text);
  void Put(const void* data, std::size_t size);
  void Flush();

  TReplaceFile file_;
  std::string buffer_;
  TSnapshotChecksum sum_;
  uint64_t bodyBytes_ = 0;
  uint64_t records_ = 0;
  uint32_t texts_ = 0;
  bool failed_ = false;
  // Recently written texts by table id: a direct-mapped cache, so a text
  // shared by many records (an author) is written once or a few times.
  struct TSlot {
    uint32_t id = 0;
    uint32_t index = 0;
  };
  std::vector<TSlot> recent_;
};

}  // namespace quillet
