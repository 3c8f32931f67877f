// TFileDecoder: turns the downloaded articles of one queued file, given in
// part order, into output files. It finds the start of every encoded block
// (a UU/XX "begin" line, a yEnc "=ybegin" line, or a MIME part with base64
// transfer encoding), chooses and creates the output file, feeds the data
// lines to its TDecoder, follows a block into the next article, joins
// multi-part yEnc files part by part (checking every part's "=yend" size and
// CRC), and deletes incomplete output when asked to. Every step is reported
// as one line to the log sink.
//
// Its inputs are explicit (output directory, message-file paths in part
// order, options, a free-space source, a log sink), so it works on files
// alone. Decoder state carries over from one message file to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decoder.h"
#include "decode/part_crc.h"

namespace quillet {

class TYencAssembly;
struct TSunkArticle;

class TFileDecoder {
 public:
  // CheckOutputDir results.
  static constexpr int kDirReady = 1;
  static constexpr int kDirUnusable = 102;
  static constexpr int kDirFull = 106;
  static constexpr int64_t kMinFreeBytes = 16384;
  // Lines of this length or more are skipped.
  static constexpr size_t kMaxLineChars = 1024;
  static constexpr size_t kMaxText = 1023;
  static constexpr size_t kLogBufferSize = 32768;
  // How much of a message file a bulk yEnc decode looks at in one go.
  static constexpr size_t kBulkBytes = 128 * 1024;

  enum TState : int { kIdle = 0, kWaiting = 1, kDecoding = 2 };

  using TLogSink = std::function<void(std::string_view line)>;
  // Bytes free for an unprivileged user on the disk of a directory; -1 when
  // the system cannot tell (counts as enough).
  using TFreeSpace = std::function<int64_t(const std::string& dir)>;

  TFileDecoder(std::string outputDir, std::string subject, int64_t firstArticle, bool deleteIncomplete,
               TLogSink log);
  TFileDecoder(const TFileDecoder&) = delete;
  TFileDecoder& operator=(const TFileDecoder&) = delete;

  // Defaults to the platform's free-space query.
  void SetFreeSpaceSource(TFreeSpace freeSpace) { freeSpace_ = std::move(freeSpace); }
  // Receives the bytes written, once per message file: the caller adds them
  // to the bandwidth counters' fileOut (shared by every thread, so not per
  // line).
  using TFileBytesSink = std::function<void(uint64_t bytes)>;
  void SetFileBytesSink(TFileBytesSink sink) { fileBytesSink_ = std::move(sink); }

  // Creates the output directory; kDirReady, kDirUnusable or kDirFull.
  int CheckOutputDir();
  // Decodes one message file (one article: headers, an empty line, body);
  // false when it cannot be opened.
  bool DecodeMessageFile(const std::string& path);
  // The file the entry's yEnc parts were decoded into as they arrived (see
  // article_sink.h); it becomes the output file named after those parts.
  void SetAssembly(TYencAssembly* assembly) { assembly_ = assembly; }
  // Takes one such article as DecodeMessageFile would take its message file:
  // the same decisions, output and log lines.
  void DecodeSunkArticle(const TSunkArticle& article, int32_t partIndex);
  // After the last part.
  void Finish();
  // The full path of the last output file, when one was created.
  bool GetOutputPath(std::string& path) const;

  // An incomplete output file was deleted.
  bool DeletedIncomplete() const { return deletedIncomplete_; }
  // Finish found the last output file short: its block never ended, or a
  // multi-part yEnc file stopped below its "=ybegin" size. Set whether the
  // file was deleted or kept.
  bool Incomplete() const { return incomplete_; }
  // A yEnc part did not match its "=yend" size or CRC, or writing failed:
  // the output exists but its bytes are not what was posted.
  bool Damaged() const { return damaged_; }
  // Writing an output file failed (a full disk, a folder gone); Damaged too.
  bool WriteFailed() const { return writeFailed_; }
  // A block's output file could not be made: its name was unusable, or
  // creating or continuing the file failed. Its data went nowhere.
  bool OutputFailed() const { return outputFailed_; }
  const std::string& OutputDir() const { return outputDir_; }
  const std::string& OutputName() const { return outputName_; }
  // The parts of the last yEnc file as written: where each went and the
  // CRC-32 of its bytes (for the quick proof after the download); false
  // when the last output is no yEnc file.
  bool YencPartCrcs(std::string& name, std::vector<TPartCrc>& parts) const;
  int State() const { return state_; }
  TDecoder& Decoder() { return decoder_; }

  // The steps DecodeMessageFile takes, for tests that feed lines directly.
  void BodyLine(std::string_view line);
  void EndOfMessage();

  // Appends "(1)", "(2)", ... before the last "." (or at the end) while
  // dir/name exists.
  static void MakeUnique(const std::string& dir, std::string& name);
  // The text after the last "/" or "\", lower-cased. false when that is
  // empty, "." or "..": such a name cannot be a file in the output directory.
  static bool ReduceName(std::string& name);
  // Room kept in a name for the "(n)" MakeUnique may add.
  static constexpr size_t kUniqueMarkRoom = 8;
  // Room kept for the ".debug" of a per-file debug log named after it.
  static constexpr size_t kDebugSuffixRoom = 6;
  // Cuts a name longer than maxBytes to fit, keeping its extension (the
  // text from its last ".", when that is short) and never splitting a UTF-8
  // character. false when it was already short enough.
  static bool FitName(std::string& name, size_t maxBytes);

 private:
  bool BulkReady();
  void StartUu(std::string_view line);
  void StartYenc(std::string_view line);
  void StartMime();
  void DecodeBodyLine(std::string_view line);
  void CheckYencTrailer(std::string_view line);
  void CloseFile();
  void FinishIncomplete();
  // A new file starts while the last yEnc file closed short of its size:
  // that one will not be continued, so it is incomplete.
  void DropShortYencFile();
  // Deletes the file at path when incomplete files are to be deleted.
  void DeleteIncompleteOutput(const std::string& path);
  bool CreateOutputDir();
  // The longest output name the output folder takes with room to spare for
  // MakeUnique and the debug log: within the file system's name limit and
  // the decoder's path limit.
  size_t NameRoom() const;
  // ReduceName, then FitName to NameRoom (logged when cut).
  bool UsableName(std::string& name);
  // Creates dir/name as a new file (base64: for MIME data) and makes it the
  // output; logs why when it cannot.
  bool OpenNewOutput(const std::string& name, bool base64, bool yenc = false);
  void SetOutput(const std::string& name);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One line of a message file (header or body), as DecodeMessageFile takes it.
  void MessageLine(std::string_view line, bool& body);
  // The data lines of an article decoded on arrival.
  void SunkData(const TSunkArticle& article, int32_t partIndex);
  // Continues (append) or creates a yEnc output; the assembly file stands
  // for the file of its name.
  bool OpenYencOutput(const std::string& name, bool append);
  void AttachAssembly(int64_t at);
  // Closes the output; the assembly file's length is kept when it was that.
  int64_t CloseOutput();

  std::string outputDir_;
  std::string subject_;
  int64_t firstArticle_;
  bool deleteIncomplete_;
  TLogSink log_;
  TFreeSpace freeSpace_;
  TFileBytesSink fileBytesSink_;

  int state_ = kIdle;
  std::string outputName_;
  std::string outputPath_;
  std::string yencName_;
  std::string yencOutputName_;
  std::vector<TPartCrc> yencParts_;  // the parts of yencOutputName_ as written
  int64_t yencWritten_ = 0;          // its bytes so far
  std::string yencOutputPath_;  // the yEnc file later parts continue
  int64_t yencSize_ = -1;
  int64_t yencLastPart_ = -1;
  int64_t yencTotal_ = -1;
  // The last yEnc file closed short of its "=ybegin" size (more parts due),
  // or reached it.
  bool yencMoreDue_ = false;
  bool yencComplete_ = false;
  bool deletedIncomplete_ = false;
  bool incomplete_ = false;
  bool damaged_ = false;
  bool writeFailed_ = false;
  bool outputFailed_ = false;
  int64_t pendingFileBytes_ = 0;
  TYencAssembly* assembly_ = nullptr;
  bool outputAssembly_ = false;  // the decoder's output is the assembly file
  int64_t assemblyLength_ = 0;   // the length it has as an output file
  bool assemblyDeleted_ = false;
  std::unique_ptr<char[]> logBuffer_;
  TDecoder decoder_;
};

}  // namespace quillet
