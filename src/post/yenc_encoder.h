// TYencEncoder: turns a file, or one slice of it, into a yEnc 1.3 block and
// appends its lines to a PostArticle, the yEnc counterpart of TEncoder.
//
// One part of a multi-part post:
//   =ybegin part=P total=N line=128 size=FILESIZE name=NAME
//   =ypart begin=B end=E                (1-based, both inclusive)
//   data lines
//   =yend size=PARTSIZE part=P pcrc32=xxxxxxxx [crc32=xxxxxxxx on the last part]
// The whole file in one article (an attachment):
//   =ybegin line=128 size=FILESIZE name=NAME
//   data lines
//   =yend size=FILESIZE crc32=xxxxxxxx
// The data lines come from the fastest encoder this processor runs
// (yenc_encode.h); a line starts with neither a dot nor white space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "post/yenc_encode.h"

namespace quillet {

class PostArticle;

class TYencEncoder {
 public:
  explicit TYencEncoder(int lineLength = kYencLineLength, TYencEncodeFn encode = YencBestEncoder());
  ~TYencEncoder() { Close(); }
  TYencEncoder(const TYencEncoder&) = delete;
  TYencEncoder& operator=(const TYencEncoder&) = delete;

  // Opens the file for reading and remembers its path, name (as
  // TEncoder::FileNameOf keeps it) and size. False when it cannot be opened.
  bool Open(std::string_view path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  void SetSink(PostArticle* sink) { sink_ = sink; }

  // Appends part `part` of `total`: the bytes [offset, offset + size) of a
  // file of fileSize bytes (the size the post was prepared with). The last
  // part carries the whole file's CRC as well. False, and nothing appended,
  // when the file cannot give those bytes (a read error, or it has become
  // shorter): a part whose size and CRC would not match is not posted.
  bool WritePart(int32_t part, int32_t total, int64_t fileSize, int64_t offset, int64_t size);
  // Appends the whole file as one block; false as above.
  bool WriteWhole();

  // Data lines of the last block written.
  int64_t LinesWritten() const { return linesWritten_; }
  // CRC-32 of the data of the last block written.
  uint32_t LastCrc() const { return lastCrc_; }
  int64_t FileSize() const { return fileSize_; }
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }

 private:
  // Encodes the bytes [offset, offset + size) into out as "\n"-separated
  // lines; their CRC into crc. False when they cannot all be read.
  bool EncodeRange(int64_t offset, int64_t size, std::string& out, uint32_t& crc);
  // The CRC-32 of the first size bytes: from the parts encoded so far when
  // they ran from the start in order, else read from the file.
  bool WholeCrc(int64_t size, uint32_t& crc);
  // Reads exactly n bytes at offset; false on a read error or an early end.
  bool ReadAt(int64_t offset, size_t n, uint8_t* into);
  void AppendLines(std::string_view header, std::string_view second, const std::string& data,
                   std::string_view trailer);

  int lineLength_;
  TYencEncodeFn encode_;
  int fd_ = -1;
  PostArticle* sink_ = nullptr;
  std::string path_, name_;
  int64_t fileSize_ = 0;
  int64_t linesWritten_ = 0;
  uint32_t lastCrc_ = 0;
  // CRC of the bytes [0, crcEnd_), kept while parts come in order.
  uint32_t runningCrc_ = 0;
  int64_t crcEnd_ = 0;
  std::string buffer_;  // input block
};

}  // namespace quillet
