// TDecoder: turns the encoded lines of one file (yEnc, UUencode, XXencode or
// MIME base64) back into bytes and appends them to one open output file, one
// line per call. It also recognises the lines that start an encoded block or
// describe a MIME part, keeps the MIME part's name, type and transfer
// encoding, and guards every file against the JPEG comment-length attack (a
// comment segment FF FE whose length field is 0 or 1).
//
// It knows nothing of articles, parts or naming: TFileDecoder drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "decode/yenc_bulk.h"
#include "decode/yenc_simd.h"

namespace quillet {

class TDecoder {
 public:
  // What DecodeLine made of a line.
  enum TLineResult : int {
    kLineDecoded = 1,  // decoded (in test mode: valid data), or a line to skip such as "=ypart"
    kLineBogus = 2,    // not data of this encoding; nothing written
    kLineStop = 3,     // no alphabet fits, a yEnc line too long, or the write failed
    kLineEnd = 4,      // "end", "=yend" or a MIME boundary
    kLineJpegAttack = 5,
  };
  enum TMode : int { kModeNone = 0, kModeBase64 = 1, kModeUuXx = 2, kModeYenc = 3 };
  // ClassifyLine's classes.
  enum TLineClass : int {
    kClassOther = 0,
    kClassBegin = 1,             // "begin "
    kClassContentType = 2,       // "Content-Type:"
    kClassTransferEncoding = 3,  // "Content-Transfer-Encoding:"
    kClassDisposition = 4,       // "Content-Disposition:"
    kClassContinuation = 5,      // starts with white space
    kClassYbegin = 6,            // "=ybegin "
  };
  enum TTransferEncoding : int { kTeOther = 0, kTeUu = 1, kTeXx = 2, kTeBase64 = 3 };
  enum TMimeState : int { kMimeNone = 0, kMimeHeaders = 1, kMimeHeadersDone = 2 };

  // The output's stream buffer (large, so a whole article goes out in a few
  // writes), and the longest directory + name accepted.
  static constexpr size_t kStreamBufferSize = 64 * 1024;
  static constexpr size_t kMaxPathChars = 250;
  static constexpr size_t kMaxYencLine = 510;
  // Base64 lines are decoded in pieces of this many bytes (a line may be longer).
  static constexpr size_t kMaxBase64LineBytes = 512;
  static constexpr size_t kMaxMimeText = 255;

  TDecoder();
  ~TDecoder();
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // Opens dir/name for appending or as a new file (an existing file is never
  // overwritten); false when dir and name together have 251 characters or
  // more or the file cannot be opened. Resets the JPEG guard and the per-open
  // counters; the next UU/XX data line chooses the alphabet.
  bool OpenOutput(std::string_view dir, std::string_view name, bool append);
  // Creates dir/name as a new file for base64 data.
  bool OpenBase64Output(std::string_view dir, std::string_view name);
  // Flushes and closes the output; returns the file's length in bytes, -1
  // when no file was open. A failed final write is reported by WriteFailed().
  int64_t CloseOutput();
  bool IsOpen() const { return fd_ >= 0; }
  void SetMode(int mode) { mode_ = mode; }
  int Mode() const { return mode_; }

  int DecodeLine(std::string_view line, bool test = false);

  // What DecodeYencLines did.
  struct TYencBulk {
    size_t consumed = 0;  // input bytes of the lines taken (ends after an LF)
    size_t lines = 0;
    int64_t produced = 0;  // bytes decoded
    // The next line must go through DecodeLine (it is not a plain data line,
    // or the output can take nothing more).
    bool stopped = false;
    // The JPEG guard tripped in the next lineByLine lines: they go through
    // DecodeLine, so that the trip happens at the same line.
    size_t lineByLine = 0;
  };
  // Decodes, in yEnc mode, the plain data lines (see yenc_bulk.h) at the start
  // of in, as DecodeLine would one by one with kLineDecoded each: the same
  // output bytes, CRC, JPEG guard and flushes, and afterwards the same line
  // classes as after such a line. Lines are taken whole, up to the first line
  // that is not plain or the end of in.
  TYencBulk DecodeYencLines(std::string_view in);
  bool IsDataLine(std::string_view line);

  static int ClassifyLine(std::string_view line, std::string_view* rest = nullptr);
  bool HandleHeaderLine(std::string_view line);
  void EndOfHeaders();

  static bool ParseBeginName(std::string_view line, std::string& name);
  static bool ParseYencName(std::string_view line, std::string& name);
  // The decimal number after the first occurrence of keyword (any case) before
  // "name=", white space skipped; -1 when the keyword is absent or no number
  // follows.
  static int64_t YencNumber(std::string_view line, std::string_view keyword);

  // Bytes written since the output was opened, and by the last line.
  int64_t FileBytes() const { return fileBytes_; }
  int64_t LineBytes() const { return lineBytes_; }
  // CRC-32 of the bytes written since the output was opened.
  uint32_t OpenedCrc();
  // A write to the output failed since it was opened.
  bool WriteFailed() const { return writeFailed_; }

  const std::string& AlphabetName() const { return alphabetName_; }
  int MimeState() const { return mimeState_; }
  void SetMimeState(int state) { mimeState_ = state; }
  const std::string& ContentType() const { return contentType_; }
  int TransferEncoding() const { return transferEncoding_; }
  const std::string& MimeName() const { return mimeName_; }
  int LineType() const { return lineType_; }
  int HeaderType() const { return headerType_; }

  // ---- A file assembled part by part ----
  // Told of every range [at, at + n) about to be written to an attached
  // output; false refuses the write (it then counts as failed).
  using TBeforeWrite = std::function<bool(int64_t at, size_t n)>;
  // Makes fd (not owned: it is never closed here) the output, written from
  // offset at on, as OpenOutput would a file opened at that length. Its
  // CloseOutput flushes and returns where the next byte would go.
  void AttachOutput(int fd, int64_t at, TBeforeWrite beforeWrite = {});
  bool Attached() const { return attached_; }
  // Where the next byte goes in an attached output (after what is buffered).
  int64_t WritePosition() const { return writeAt_ + static_cast<int64_t>(bufferLength_); }
  // n bytes with CRC-32 crc are already in place at WritePosition(): counted
  // as written without writing them.
  void SkipInPlace(int64_t n, uint32_t crc);
  // Appends bytes decoded elsewhere (the JPEG guard is not run over them).
  bool AppendDecoded(std::string_view bytes);
  // The JPEG guard's state, to carry it over from a decoder that saw the
  // same bytes since the same start.
  struct TGuardState {
    unsigned count = 0;
    uint32_t first = 0;
    uint32_t window = 0x11111111u;
    bool off = false;
  };
  TGuardState GuardState() const { return {guardCount_, guardFirst_, guardWindow_, guardOff_}; }
  void SetGuardState(const TGuardState& g) {
    guardCount_ = g.count, guardFirst_ = g.first, guardWindow_ = g.window, guardOff_ = g.off;
  }
  // The line classes after plain yEnc data lines (see DecodeYencLines).
  void AfterPlainLines(bool lastWhite, bool textLine) {
    lineType_ = lastWhite ? kClassContinuation : kClassOther;
    if (textLine) headerType_ = kClassOther;
  }

  // Chooses the yEnc line decoder (tests run every variant through here).
  void SetYencIsa(TYencIsa isa) {
    yencLine_ = YencLineDecoder(isa);
    yencRun_ = YencRunDecoder(isa);
  }

 private:
  bool OpenPath(std::string_view dir, std::string_view name, bool append);
  static const int8_t* UuTable();
  static const int8_t* XxTable();
  static int DecodeSixBit(std::string_view line, const int8_t* table, bool strict, uint8_t* out, size_t& n);
  int DecodeUuXx(std::string_view line, bool test);
  int DecodeBase64(std::string_view line, bool test);
  int DecodeYenc(std::string_view line);
  // Room for n more bytes at Tail(); flushes when needed. false: write failed.
  bool Reserve(size_t n);
  uint8_t* Tail() { return buffer_.get() + bufferLength_; }
  // Runs the guard over, and then keeps, the n bytes decoded at Tail().
  int Commit(size_t n);
  bool JpegGuardTrips(const uint8_t* p, size_t n);
  void ResetJpegGuard();
  // A fresh output: nothing buffered, written or summed, the guard reset.
  void ResetOutputState();
  bool Flush();
  void ApplyParameters(std::string_view rest);
  void StartPartHeaders();

  int mode_ = kModeNone;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferLength_ = 0;
  size_t crcMark_ = 0;  // bytes of the buffer already in crc_
  uint32_t crc_ = 0;
  bool writeFailed_ = false;
  bool attached_ = false;
  int64_t writeAt_ = 0;
  TBeforeWrite beforeWrite_;

  bool detectAlphabet_ = false;
  std::string alphabetName_;
  int fullLineChar_ = -1;
  const int8_t* table_;  // the chosen alphabet's decode table
  TYencLineFn yencLine_;
  TYencRunFn yencRun_;

  int64_t fileBytes_ = 0;
  int64_t lineBytes_ = 0;

  unsigned guardCount_ = 0;
  uint32_t guardFirst_ = 0;
  uint32_t guardWindow_ = 0;
  bool guardOff_ = false;

  int mimeState_ = kMimeNone;
  std::string contentType_ = "unknown";
  int transferEncoding_ = kTeOther;
  std::string mimeName_;
  int lineType_ = kClassOther;
  int headerType_ = kClassOther;

  uint8_t scratch_[kMaxBase64LineBytes + 64];
};

}  // namespace quillet
