/*
 * Turns one queued file's message files into output files, line by line. DecodeMessageFile and
 * DecodeSunkArticle feed each line through MessageLine: header lines go to the decoder until the
 * first empty line, then body lines go to BodyLine. BodyLine sends "begin", "=ybegin" and base64
 * MIME starts to StartUu, StartYenc and StartMime. Each of these ends any unfinished block, picks
 * a unique usable name and opens the output; data lines then go to DecodeBodyLine until an end
 * line closes the file. state_ (kIdle, kWaiting, kDecoding) and the yEnc fields persist across
 * message files, so a block or multi-part yEnc file continues into later articles. Finish runs
 * after the last part.
 */
#include "decode/file_decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "decode/article_sink.h"
#include "decode/guess_file_name.h"
#include "decode/message_file_reader.h"
#include "platform/paths.h"

namespace quillet {

namespace {

// Case-insensitive only for ASCII A–Z (adding 32 lowers them); every other byte, UTF-8 included,
// must match exactly, and differing lengths fail at once.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// lstat does not follow links, so a dangling symlink still counts as taken and MakeUnique will not
// reuse its name.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The value of "key=" on an "=yend" line: the key must start a word. Empty
// when absent.
std::string_view TrailerValue(std::string_view line, std::string_view key) {
  // A match is skipped unless a space or tab comes before it and "=" after it. For "=yend size=120
  // part=2 pcrc32=ab12cd34" with key "crc32", the hit inside "pcrc32" follows 'p' and is skipped.
  // With key "size", the value runs from after "=" to the next blank, giving "120".
  for (size_t at = 0; (at = line.find(key, at)) != std::string_view::npos; at += key.size()) {
    const bool wordStart = at > 0 && (line[at - 1] == ' ' || line[at - 1] == '\t');
    const size_t eq = at + key.size();
    if (!wordStart || eq >= line.size() || line[eq] != '=') continue;
    size_t end = eq + 1;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    return line.substr(eq + 1, end - eq - 1);
  }
  return {};
}

// Malformed values (empty, too long, stray characters) count as absent.
bool TrailerDecimal(std::string_view line, std::string_view key, int64_t& value) {
  const std::string_view text = TrailerValue(line, key);
  // At most 18 digits, so value*10 plus a digit stays below the int64 maximum and cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool TrailerHex(std::string_view line, std::string_view key, uint32_t& value) {
  const std::string_view text = TrailerValue(line, key);
  // Eight hex digits fill exactly 32 bits, so no shift loses a digit.
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    // Each digit shifts in four bits: "1f" gives 0x1, then (0x1<<4)|0xf = 0x1f.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

}  // namespace

TFileDecoder::TFileDecoder(std::string outputDir, std::string subject, int64_t firstArticle,
                           bool deleteIncomplete, TLogSink log)
    : outputDir_(std::move(outputDir)),
      subject_(std::move(subject)),
      firstArticle_(firstArticle),
      deleteIncomplete_(deleteIncomplete),
      log_(std::move(log)),
      freeSpace_([](const std::string& dir) { return DiskFreeBytes(dir); }) {
  // Keeps the directory within kMaxText bytes, the same cap ReduceName applies to names.
  if (outputDir_.size() > kMaxText) outputDir_.resize(kMaxText);
}

void TFileDecoder::Log(const char* format, ...) {
  if (!log_) return;
  // The buffer is allocated once, on the first message with a sink set, and reused afterwards.
  if (!logBuffer_) logBuffer_.reset(new char[kLogBufferSize]);
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(logBuffer_.get(), kLogBufferSize, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length it wanted to write. A 40000-character message leaves 32767 bytes
  // in the buffer, so only those are passed on.
  const size_t length = static_cast<size_t>(n) < kLogBufferSize ? static_cast<size_t>(n) : kLogBufferSize - 1;
  log_(std::string_view(logBuffer_.get(), length));
}

bool TFileDecoder::CreateOutputDir() {
  // 0777: new folders get what the user's umask allows.
  return MakeDirs(outputDir_.empty() ? std::string(".") : outputDir_, 0777);
}

// Creation comes first so the free-space query asks about an existing directory. A missing source
// or -1 counts as enough; only a known figure below kMinFreeBytes gives kDirFull.
int TFileDecoder::CheckOutputDir() {
  if (!CreateOutputDir()) {
    Log("Unable to access download path %s!", outputDir_.c_str());
    return kDirUnusable;
  }
  const int64_t free = freeSpace_ ? freeSpace_(outputDir_.empty() ? "." : outputDir_) : -1;
  if (free >= 0 && free < kMinFreeBytes) {
    Log("Download path %s is full or nearly full", outputDir_.c_str());
    return kDirFull;
  }
  return kDirReady;
}

// Cutting at the first NUL makes the string match what C calls see. Keeping only the text after
// the last "/" or "\" leaves a single component: "Dir\Sub/Photo.JPG" becomes "photo.jpg".
bool TFileDecoder::ReduceName(std::string& name) {
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (auto& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (name.size() > kMaxText) name.resize(kMaxText);
  return !(name.empty() || name == "." || name == "..");
}

// For a 300-byte "….mkv" and maxBytes 241, ext is ".mkv" and keep is 237, giving 241 bytes. A tail
// over 16 bytes, or a dot at position 0, keeps no extension.
bool TFileDecoder::FitName(std::string& name, size_t maxBytes) {
  if (name.size() <= maxBytes) return false;
  // A long tail after the last "." is no extension: it is cut with the rest.
  constexpr size_t kMaxExtension = 16;
  std::string ext;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtension &&
      name.size() - dot < maxBytes)
    ext = name.substr(dot);
  size_t keep = maxBytes - ext.size();
  // Back to the start of a character the cut would split.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  name = name.substr(0, keep) + ext;
  return true;
}

size_t TFileDecoder::NameRoom() const {
  const long nameMax = ::pathconf(outputDir_.empty() ? "." : outputDir_.c_str(), _PC_NAME_MAX);
  // pathconf failing or giving no limit falls back to 255.
  const size_t fsMax = nameMax > 0 ? static_cast<size_t>(nameMax) : 255;
  // With 255, fsRoom is 255-8-6 = 241. Both subtractions are guarded so that too small a limit
  // gives 0 rather than wrapping.
  const size_t fsRoom =
      fsMax > kUniqueMarkRoom + kDebugSuffixRoom ? fsMax - kUniqueMarkRoom - kDebugSuffixRoom : 0;
  const size_t pathUsed = outputDir_.size() + kUniqueMarkRoom;
  const size_t pathRoom = TDecoder::kMaxPathChars > pathUsed ? TDecoder::kMaxPathChars - pathUsed : 0;
  return std::min(fsRoom, pathRoom);
}

bool TFileDecoder::UsableName(std::string& name) {
  if (!ReduceName(name)) return false;
  if (FitName(name, NameRoom())) {
    // FitName can leave nothing only when there was no extension and no whole character fit.
    if (name.empty()) return false;
    Log("File name too long, cut to %s", name.c_str());
  }
  return true;
}

void TFileDecoder::MakeUnique(const std::string& dir, std::string& name) {
  const std::string original = name;
  const size_t dot = original.rfind('.');
  // Each candidate is built from the original, so marks replace rather than pile up: "a.tar.gz"
  // tries "a.tar(1).gz", then "a.tar(2).gz"; "readme" tries "readme(1)". The search gives up after
  // 100000 marks.
  for (int n = 1; n <= 100000 && Exists(JoinPath(dir, name)); ++n) {
    const std::string mark = "(" + std::to_string(n) + ")";
    name = dot == std::string::npos ? original + mark : original.substr(0, dot) + mark + original.substr(dot);
  }
}

bool TFileDecoder::OpenNewOutput(const std::string& name, bool base64, bool yenc) {
  // The directory is made again for every file, since it may have gone since CheckOutputDir.
  if (!CreateOutputDir()) {
    Log("Unable to access download path %s!", outputDir_.c_str());
    outputFailed_ = true;
    return false;
  }
  // The previous output is closed before a new one opens, so at most one file is the decoder's
  // output.
  CloseOutput();
  const bool opened = base64 ? decoder_.OpenBase64Output(outputDir_, name)
                      : yenc ? OpenYencOutput(name, false)
                             : decoder_.OpenOutput(outputDir_, name, false);
  // On failure state_ is left as it was and outputFailed_ records that a block's data had nowhere
  // to go.
  if (!opened) {
    Log("Decode init failed");
    outputFailed_ = true;
    return false;
  }
  SetOutput(name);
  return true;
}

void TFileDecoder::SetOutput(const std::string& name) {
  outputName_ = name;
  outputPath_ = JoinPath(outputDir_, name);
  // kDecoding makes BodyLine pass the following data lines to DecodeBodyLine.
  state_ = kDecoding;
}

bool TFileDecoder::YencPartCrcs(std::string& name, std::vector<TPartCrc>& parts) const {
  // Only when the current output is the file StartYenc named and at least one part was recorded by
  // CheckYencTrailer.
  if (yencOutputName_.empty() || yencOutputName_ != outputName_ || yencParts_.empty()) return false;
  name = yencOutputName_;
  parts = yencParts_;
  return true;
}

bool TFileDecoder::GetOutputPath(std::string& path) const {
  if (outputPath_.empty()) return false;
  path = outputPath_;
  return true;
}

bool TFileDecoder::DecodeMessageFile(const std::string& path) {
  struct stat st {};
  // A file that cannot be stat'ed is logged as size 0.
  const long long size = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  Log("Decoding file: %s [size %lld]", path.c_str(), size);
  TMessageFileReader reader;
  int lines = 0;
  const bool opened = reader.Open(path);
  if (!opened) {
    Log("Error: Failed to open %s", path.c_str());
  } else {
    bool body = false;
    size_t lineByLine = 0;
    for (;;) {
      // Bulk decoding is tried only in the body, when no lines are owed to the line-by-line path,
      // and when BulkReady holds.
      if (body && lineByLine == 0 && BulkReady()) {
        // yEnc data lines in bulk, straight from the file's bytes.
        const TDecoder::TYencBulk bulk = decoder_.DecodeYencLines(reader.Pending(kBulkBytes));
        reader.Skip(bulk.consumed);
        lines += static_cast<int>(bulk.lines);
        pendingFileBytes_ += bulk.produced;
        // Lines the bulk decode left to be taken one at a time; each ReadLine counts one off
        // before bulk may resume.
        lineByLine = bulk.lineByLine;
        // When the bulk step stopped or took nothing, one line is read normally, so the loop
        // always advances.
        if (!bulk.stopped && bulk.consumed > 0) continue;
      }
      if (!reader.ReadLine()) break;
      if (lineByLine > 0) --lineByLine;
      ++lines;
      MessageLine(reader.Line(), body);
    }
    reader.Close();
  }
  Log("processed %d lines", lines);
  // Runs even when the file could not be opened, so a waiting block still moves to kWaiting.
  EndOfMessage();
  // File bytes are reported once per message and then reset.
  if (fileBytesSink_ && pendingFileBytes_ > 0) fileBytesSink_(static_cast<uint64_t>(pendingFileBytes_));
  pendingFileBytes_ = 0;
  return opened;
}

void TFileDecoder::MessageLine(std::string_view line, bool& body) {
  // Skipped lines reach neither the header nor the body path.
  if (line.size() >= kMaxLineChars) {
    Log("Error: Line to long (%d)", static_cast<int>(line.size()));
    return;
  }
  if (body) {
    BodyLine(line);
  } else if (line.empty()) {
    decoder_.EndOfHeaders();
    body = true;
  } else {
    decoder_.HandleHeaderLine(line);
  }
}

void TFileDecoder::DecodeSunkArticle(const TSunkArticle& article, int32_t partIndex) {
  Log("Decoding file: %s [size %lld]", article.messagePath.c_str(), static_cast<long long>(article.storedSize));
  int lines = 0;
  bool body = false;
  for (const std::string& line : article.head) ++lines, MessageLine(line, body);
  // The empty line the stored head lacks, so headers end exactly as in a message file.
  ++lines, MessageLine({}, body);
  for (const std::string& line : article.before) ++lines, MessageLine(line, body);
  SunkData(article, partIndex);
  // Data lines count in the total so the logged figure matches the message-file path.
  lines += static_cast<int>(article.dataLines);
  for (const std::string& line : article.after) ++lines, MessageLine(line, body);
  Log("processed %d lines", lines);
  EndOfMessage();
  if (fileBytesSink_ && pendingFileBytes_ > 0) fileBytesSink_(static_cast<uint64_t>(pendingFileBytes_));
  pendingFileBytes_ = 0;
}

// The data lines were plain yEnc lines (nothing else reaches an article's
// data on arrival): what the message file's lines would have done.
void TFileDecoder::SunkData(const TSunkArticle& article, int32_t partIndex) {
  if (article.dataLines == 0) return;
  // The first line would start the MIME part its headers announced.
  if (decoder_.MimeState() == TDecoder::kMimeHeadersDone) StartMime();
  if (state_ == kDecoding && decoder_.Mode() == TDecoder::kModeYenc && decoder_.IsOpen()) {
    // Decoded in bulk: the bytes are those decoded on arrival, appended.
    pendingFileBytes_ += article.length;
    // When the assembly file is the output and this part already lies at the write position, the
    // decoder only moves past it.
    if (outputAssembly_ && assembly_->TakeInPlace(partIndex, decoder_.WritePosition())) {
      decoder_.SkipInPlace(article.length, article.crc);
    } else {
      std::string bytes;
      if (!assembly_ || !assembly_->TakeBytes(partIndex, bytes)) {
        Log("Error: failed to read %s", assembly_ ? assembly_->TempPath().c_str() : "");
        // Zeros of the part's length keep later parts at their offsets; the file is marked
        // damaged.
        bytes.assign(static_cast<size_t>(article.length), '\0');
        damaged_ = true;
      }
      decoder_.AppendDecoded(bytes);
    }
    decoder_.SetGuardState(article.guard);
  }
  // Otherwise no file takes them (a part skipped): they pass as lines that
  // start nothing.
  decoder_.AfterPlainLines(article.lastWhite, article.textLine);
}

bool TFileDecoder::OpenYencOutput(const std::string& name, bool append) {
  CloseOutput();
  const std::string path = JoinPath(outputDir_, name);
  const bool fits = outputDir_.size() + name.size() <= TDecoder::kMaxPathChars;
  // fits is compared with the decoder's path limit; a longer path always goes to an ordinary
  // output.
  if (assembly_ && fits) {
    // Appending resumes the bound assembly file at the length it had when last closed, unless it
    // was deleted as incomplete.
    if (append && assembly_->Bound() && !assemblyDeleted_ && path == assembly_->BoundPath()) {
      AttachAssembly(assemblyLength_);
      return true;
    }
    // The first file of the parts' name is the assembly file, renamed.
    if (!append && !assembly_->Bound() && !assembly_->Name().empty() && IEquals(name, assembly_->Name()) &&
        assembly_->Bind(path)) {
      // A freshly bound assembly file starts empty as an output.
      assemblyLength_ = 0;
      AttachAssembly(0);
      return true;
    }
  }
  return decoder_.OpenOutput(outputDir_, name, append);
}

void TFileDecoder::AttachAssembly(int64_t at) {
  TYencAssembly* assembly = assembly_;
  // Every write first passes its offset and byte count to BeforeWrite. The lambda holds the raw
  // pointer, so the assembly must outlive the attachment.
  decoder_.AttachOutput(assembly->Fd(), at, [assembly](int64_t from, size_t n) {
    return assembly->BeforeWrite(from, n);
  });
  outputAssembly_ = true;
}

int64_t TFileDecoder::CloseOutput() {
  const int64_t size = decoder_.CloseOutput();
  if (outputAssembly_) {
    // A negative size leaves the last known assembly length in place.
    if (size >= 0) assemblyLength_ = size;
    outputAssembly_ = false;
  }
  return size;
}

// Whether the next body lines may go to the decoder in bulk: what BodyLine
// would do with a plain yEnc data line is then just DecodeLine.
bool TFileDecoder::BulkReady() {
  // kMimeHeadersDone is excluded because the next line must first start the MIME part through
  // BodyLine.
  return state_ == kDecoding && decoder_.Mode() == TDecoder::kModeYenc && decoder_.IsOpen() &&
         decoder_.MimeState() != TDecoder::kMimeHeadersDone;
}

void TFileDecoder::BodyLine(std::string_view line) {
  // Header lines inside the body (MIME part headers) are consumed here first.
  if (decoder_.HandleHeaderLine(line)) return;
  const int cls = decoder_.LineType();
  if (cls == TDecoder::kClassBegin) {
    StartUu(line);
  } else if (cls == TDecoder::kClassYbegin) {
    StartYenc(line);
  } else if (!line.empty()) {
    if (decoder_.MimeState() == TDecoder::kMimeHeadersDone) StartMime();
    // kWaiting becomes kDecoding on a data line; this is how a UU or yEnc block continues into the
    // next article. In kIdle, data lines are dropped.
    if (state_ == kWaiting && decoder_.IsDataLine(line)) state_ = kDecoding;
    if (state_ == kDecoding) DecodeBodyLine(line);
  } else {
    decoder_.EndOfHeaders();
  }
}

void TFileDecoder::DecodeBodyLine(std::string_view line) {
  const int result = decoder_.DecodeLine(line);
  // Bytes are counted whatever the line's result, the bogus and ending lines included.
  pendingFileBytes_ += decoder_.LineBytes();
  switch (result) {
    case TDecoder::kLineBogus:
      Log("Decode bogus line (%.*s)", static_cast<int>(line.size()), line.data());
      break;
    case TDecoder::kLineStop:
      CloseFile();
      Log("Decode aborted (%.*s)", static_cast<int>(line.size()), line.data());
      break;
    case TDecoder::kLineEnd:
      if (decoder_.Mode() == TDecoder::kModeYenc) CheckYencTrailer(line);
      CloseFile();
      Log("\"end\" received. Decode completed.");
      break;
    case TDecoder::kLineJpegAttack:
      CloseFile();
      Log("Decode Aborted -- Jpeg Virus Detected");
      break;
    default:
      break;
  }
}

// Compares the part just decoded with its "=yend" line: "size=" always,
// "pcrc32=" when present, else "crc32=" for a file posted as one part.
void TFileDecoder::CheckYencTrailer(std::string_view line) {
  // A file without "part=" is treated as part 1 in messages.
  const int part = yencLastPart_ > 0 ? static_cast<int>(yencLastPart_) : 1;
  const int64_t got = decoder_.FileBytes();
  // Where the part's bytes went and what they are, whatever its trailer says.
  if (got > 0) yencParts_.push_back(TPartCrc{yencWritten_, got, decoder_.OpenedCrc()});
  yencWritten_ += got;
  int64_t size;
  if (TrailerDecimal(line, "size", size) && size != got) {
    Log("yEnc size mismatch (part %d): expected %lld, got %lld", part, static_cast<long long>(size),
        static_cast<long long>(got));
    damaged_ = true;
  }
  uint32_t crc;
  bool haveCrc = TrailerHex(line, "pcrc32", crc);
  // For part 2 of 3, singlePart is false, so a whole-file "crc32=" is never compared with one
  // part's CRC.
  const bool singlePart = yencLastPart_ <= 0 || yencTotal_ == 1;
  if (!haveCrc && singlePart) haveCrc = TrailerHex(line, "crc32", crc);
  if (haveCrc) {
    const uint32_t actual = decoder_.OpenedCrc();
    if (actual != crc) {
      Log("yEnc CRC mismatch (part %d): expected %08x, got %08x", part, crc, actual);
      damaged_ = true;
    }
  }
}

void TFileDecoder::CloseFile() {
  Log("DecodeDone");
  const int64_t fs = CloseOutput();
  if (decoder_.WriteFailed()) {
    Log("Error: failed to write %s", outputPath_.c_str());
    damaged_ = true;
    writeFailed_ = true;
  }
  state_ = kIdle;
  if (decoder_.Mode() == TDecoder::kModeYenc) {
    // With "=ybegin size=1000000", a close at 384000 bytes leaves more due; the part reaching
    // 1000000 completes it. An unknown size of -1 always counts as complete.
    yencMoreDue_ = fs < yencSize_;
    yencComplete_ = !yencMoreDue_;
    if (yencMoreDue_)
      Log("multipart yenc: more parts to come (fs=%lld, yfs=%lld)", static_cast<long long>(fs),
          static_cast<long long>(yencSize_));
    else
      Log("multipart yenc: file is complete (fs=%lld)", static_cast<long long>(fs));
  }
}

void TFileDecoder::EndOfMessage() {
  // A base64 MIME part never spans articles, so it closes at the end of its message.
  if (state_ == kDecoding && decoder_.Mode() == TDecoder::kModeBase64) {
    Log("EOM reached -- Mime finished?");
    CloseFile();
  }
  // UU and yEnc blocks wait instead, so the next article's data lines continue the same output.
  if (state_ == kWaiting || state_ == kDecoding) {
    Log("EOM reached; attempting to continue with next part");
    state_ = kWaiting;
  }
}

void TFileDecoder::FinishIncomplete() {
  // Called before any new block starts and from Finish: an open or waiting block then is
  // incomplete.
  if (state_ == kIdle) return;
  Log("Previous file incomplete");
  CloseFile();
  DeleteIncompleteOutput(outputPath_);
}

void TFileDecoder::DropShortYencFile() {
  // A yEnc file closed short is dropped only once nothing has opened since (kIdle).
  if (state_ != kIdle || !yencMoreDue_) return;
  Log("Previous file incomplete");
  yencMoreDue_ = false;
  DeleteIncompleteOutput(yencOutputPath_);
}

void TFileDecoder::DeleteIncompleteOutput(const std::string& path) {
  // The path is the file meant: the output opened last may be another one.
  if (!deleteIncomplete_ || path.empty() || !Exists(path)) return;
  Log("delete incomplete file %s", path.c_str());
  if (::unlink(path.c_str()) == 0) {
    // Marks the assembly file so it is neither appended to nor truncated by Finish.
    if (assembly_ && assembly_->Bound() && path == assembly_->BoundPath()) assemblyDeleted_ = true;
    deletedIncomplete_ = true;
    yencMoreDue_ = false;
  }
}

void TFileDecoder::Finish() {
  Log("Finished processing last part");
  if (state_ == kWaiting || state_ == kDecoding) {
    Log("No more parts to this file!");
    incomplete_ = true;
  } else if (yencMoreDue_) {
    // The last yEnc file closed short of its size and no part followed.
    Log("No more parts to this file!");
    incomplete_ = true;
    yencMoreDue_ = false;
    DeleteIncompleteOutput(yencOutputPath_);
  }
  // Runs after the flags above, so an open block is both flagged and deleted when asked.
  FinishIncomplete();
  // The assembly file ends where its last part as an output file ended.
  CloseOutput();
  // Truncates to the length the assembly file last had as an output file.
  if (assembly_ && assembly_->Bound() && !assemblyDeleted_) assembly_->Truncate(assemblyLength_);
}

void TFileDecoder::StartUu(std::string_view line) {
  FinishIncomplete();
  DropShortYencFile();
  std::string name;
  if (!TDecoder::ParseBeginName(line, name)) {
    Log("Unable to parse filename");
    return;
  }
  if (!UsableName(name)) {
    // A "begin" line with a name that cannot be a file here ("/", ".."):
    // its data has nowhere to go.
    Log("Unable to parse filename");
    outputFailed_ = true;
    return;
  }
  MakeUnique(outputDir_, name);
  Log("uudecode: %s", name.c_str());
  // yencMoreDue_ is cleared only when the file opened, so a failed open leaves a short yEnc file
  // still due.
  if (OpenNewOutput(name, false)) yencMoreDue_ = false;
  decoder_.SetMode(TDecoder::kModeUuXx);
}

void TFileDecoder::StartYenc(std::string_view line) {
  FinishIncomplete();
  std::string name;
  if (!TDecoder::ParseYencName(line, name) || !UsableName(name)) {
    // "=ybegin" always starts a file: one without a usable name is lost.
    Log("Unable to parse filename");
    outputFailed_ = true;
    return;
  }
  const int64_t part = TDecoder::YencNumber(line, "part=");
  yencSize_ = TDecoder::YencNumber(line, "size=");
  Log("yencDecode: %s part=%lld lastYencSize=%lld", name.c_str(), static_cast<long long>(part),
      static_cast<long long>(yencSize_));

  // yencName_ is the posted name, so later parts match even when MakeUnique gave the file a "(n)"
  // name.
  const bool sameFile = IEquals(name, yencName_);
  // Part 1 again of the multi-part file in hand (a segment listed twice) is
  // a repeat like any other, not the start of a second file.
  const bool repeatedFirst = part == 1 && sameFile && yencLastPart_ >= 1;
  // With yencLastPart_ 2, "movie.mkv": part 3 appends, part 2 again is skipped, and part 5 is a
  // hole. A part below 2 with another name starts a new file below.
  if (part > 1 || repeatedFirst) {
    const long long cur = part, last = yencLastPart_;
    if (part < yencLastPart_ + 1) {
      Log("multipart yenc: part out of sequence cur=%lld, last=%lld: skipping", cur, last);
      // A repeated part of a file that is already whole spoils nothing.
      if (sameFile && !yencComplete_) DeleteIncompleteOutput(yencOutputPath_);
      return;
    }
    if (part != yencLastPart_ + 1) {
      // A hole skips and deletes when incomplete files are deleted; otherwise the later part is
      // appended after the gap.
      if (deleteIncomplete_) {
        Log("multipart yenc: hole from %lld to %lld: skipping", last, cur);
        if (sameFile) DeleteIncompleteOutput(yencOutputPath_);
        return;
      }
      Log("multipart yenc: hole from %lld to %lld: continuing", last, cur);
    }
    if (!sameFile) {
      Log("multipart yenc: part is not current yenc file");
      return;
    }
    if (deleteIncomplete_ && !Exists(yencOutputPath_)) {
      // Its earlier parts were deleted as incomplete: continuing would make a
      // file of the later parts alone.
      Log("multipart yenc: file deleted as incomplete: skipping part %lld", cur);
      return;
    }
    if (OpenYencOutput(yencOutputName_, true)) {
      Log("multipart yenc: continue (part=%lld) %s", cur, yencOutputName_.c_str());
      yencLastPart_ = part;
      decoder_.SetMode(TDecoder::kModeYenc);
      SetOutput(yencOutputName_);
    } else {
      Log("multipart yenc: unable to continue (part %lld)", cur);
      outputFailed_ = true;
    }
    return;
  }

  // Only a new file, not a continued one, drops a short yEnc file before it.
  DropShortYencFile();
  std::string unique = name;
  MakeUnique(outputDir_, unique);
  OpenNewOutput(unique, false, true);
  // The part list and write offset restart for this file. yencOutputName_ keeps the name on disk:
  // "movie(1).mkv" when "movie.mkv" existed.
  yencParts_.clear();
  yencWritten_ = 0;
  yencOutputPath_ = JoinPath(outputDir_, unique);
  yencLastPart_ = part;
  yencTotal_ = TDecoder::YencNumber(line, "total=");
  yencName_ = name;
  yencOutputName_ = unique;
  yencMoreDue_ = false;
  yencComplete_ = false;
  decoder_.SetMode(TDecoder::kModeYenc);
}

void TFileDecoder::StartMime() {
  // The MIME state is reset first, so each part starts at most once; non-base64 parts open
  // nothing.
  decoder_.SetMimeState(TDecoder::kMimeNone);
  if (decoder_.TransferEncoding() != TDecoder::kTeBase64) return;
  FinishIncomplete();
  DropShortYencFile();
  std::string name = decoder_.MimeName();
  if (name.empty()) {
    // Without a MIME name, a name is guessed from the subject, else "u" plus the first article
    // number, e.g. "u4711". A JPEG or GIF type adds ".jpg" or ".gif" only when the name has no
    // dot.
    if (!GuessFileName(subject_, name)) name = "u" + std::to_string(firstArticle_);
    if (name.find('.') == std::string::npos) {
      if (IEquals(decoder_.ContentType(), "image/jpeg")) name += ".jpg";
      if (IEquals(decoder_.ContentType(), "image/gif")) name += ".gif";
    }
  }
  if (!UsableName(name)) {
    Log("Unable to parse filename");
    outputFailed_ = true;
    return;
  }
  MakeUnique(outputDir_, name);
  Log("mimeDecode: %s", name.c_str());
  if (OpenNewOutput(name, true)) yencMoreDue_ = false;
  decoder_.SetMode(TDecoder::kModeBase64);
}

}  // namespace quillet
